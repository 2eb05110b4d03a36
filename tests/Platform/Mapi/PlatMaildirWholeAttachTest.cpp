#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t C_WholeBound = 64 * 1024;

// Bytes that repeat nowhere, so that a copy cut anywhere differs from the whole.
std::string KnownBytes(size_t N, uint32_t Seed) {
  std::string Out(N, '\0');
  uint32_t X = Seed;
  for (char& C : Out) {
    X = X * 1664525u + 1013904223u;
    C = static_cast<char>(X >> 24);
  }
  return Out;
}

std::string Base64Lines(const std::string& Data) {
  std::string Out(Data.size() / 3 * 4 + 16 + (Data.size() / 3 * 4 + 16) / 60, '\0');
  gint State = 0, Save = 0;
  size_t N = g_base64_encode_step(reinterpret_cast<const guchar*>(Data.data()), Data.size(), TRUE, Out.data(), &State,
                                  &Save);
  N += g_base64_encode_close(TRUE, Out.data() + N, &State, &Save);
  Out.resize(N);
  return Out;
}

std::string Uuencoded(const std::string& Data) {
  auto Char = [](unsigned V) { return static_cast<char>(V ? V + 32 : '`'); };
  std::string Out = "begin 644 data.bin\n";
  for (size_t At = 0; At < Data.size(); At += 45) {
    const size_t N = std::min<size_t>(45, Data.size() - At);
    Out += Char(static_cast<unsigned>(N));
    for (size_t I = 0; I < N; I += 3) {
      unsigned char B[3] = {};
      for (size_t J = 0; J < 3 && I + J < N; ++J) B[J] = static_cast<unsigned char>(Data[At + I + J]);
      Out += Char(B[0] >> 2);
      Out += Char(((B[0] & 3) << 4) | (B[1] >> 4));
      Out += Char(((B[1] & 15) << 2) | (B[2] >> 6));
      Out += Char(B[2] & 63);
    }
    Out += '\n';
  }
  return Out + "`\nend\n";
}

// A text, then the part (headers and body as given), then a small file: the part is cut when
// it passes the bound.
std::string MessageWith(const std::string& PartHeaders, const std::string& PartBody) {
  return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Survey\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nThe data is attached.\n"
         "--b\n" + PartHeaders + "\n" + PartBody + "\n--b\nContent-Type: text/plain; name=\"notes.txt\"\n"
         "Content-Disposition: attachment; filename=\"notes.txt\"\n\nthe notes\n--b--\n";
}

class TPlatMaildirWholeAttachTest : public TMapiEntryTest {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([this](const std::string& Line) { Log.push_back(Line); });
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    TPlatMapiFaultPlan::Instance().Clear();
    TPlatMaildirMessage::SetMaxMessageBytes(0);
    Store.reset();
    Session.reset();
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
  }

  // The one message Text in the Inbox of a new store, opened; File is its file.
  std::shared_ptr<IMessage> OpenOnly(const std::string& Text, fs::path& File) {
    const std::string Name = "whole-attach-" + std::to_string(Trees.size() + 1);
    Trees.push_back(std::make_unique<TMapiTestStore>(Name));
    File = Trees.back()->AddMessage("", TMapiTestStore::UniqueName(1), Text, "S");
    Store = LogonMapiTestStore(*Trees.back(), Name, Session);
    SBinary Inbox;
    std::string Class;
    EXPECT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
    const auto Ids = Messages(*Store, Inbox);
    EXPECT_EQ(Ids.size(), 1u);
    return Ids.empty() ? nullptr : Open<IMessage>(*Store, Ids.begin()->second);
  }

  struct TRow {
    std::string Name;
    int32_t Size = 0;
    bool Cut = false;
  };
  static std::vector<TRow> Rows(IMessage& Message) {
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Message.GetAttachmentTable(0, Table), S_OK);
    std::vector<TRow> Out;
    if (!Table) return Out;
    SPropTagArray Cols{PROP_TAG(PT_STRING8, 0x3001), PR_ATTACH_SIZE, PR_ATTACH_READ_CUT};
    SRowSet Set;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Set), S_OK);
    for (auto& R : Set.aRow)
      Out.push_back({R.lpProps[0].lpszA(), R.lpProps[1].l,
                     R.lpProps[2].ulPropTag == PR_ATTACH_READ_CUT && R.lpProps[2].b});
    return Out;
  }
  // The attachment's data through its stream, as a save copies it; false when a read fails.
  static bool StreamData(IMAPIProp& Attach, std::string& Data) {
    std::shared_ptr<IStream> Stream;
    if (FAILED(Attach.OpenProperty(PR_ATTACH_DATA_BIN, 0, Stream)) || !Stream) return false;
    Data.clear();
    char Buffer[10000];
    for (;;) {
      ULONG Done = 0;
      if (FAILED(Stream->Read(Buffer, sizeof Buffer, Done))) return false;
      if (Done == 0) return true;
      Data.append(Buffer, Done);
    }
  }
  static std::string LastError(IMAPIProp& Object, HRESULT Hr) {
    MAPIERROR E;
    Object.GetLastError(Hr, 0, E);
    return E.lpszError;
  }

  std::vector<std::unique_ptr<TMapiTestStore>> Trees;
  std::shared_ptr<IMAPISession> Session;
  std::shared_ptr<IMsgStore> Store;
  std::vector<std::string> Log;
};

}  // namespace

// A message file larger than the store reads lists the attachment its read ended in with the
// size read and says so; the attachment itself is read whole from the file, whatever its
// encoding, as the file read without a bound gives it: a copy of it is never the cut one.
TEST_F(TPlatMaildirWholeAttachTest, AnAttachmentCutByTheBoundIsServedWholeFromTheFile) {
  const std::string Binary = KnownBytes(4 * C_WholeBound, 7);
  std::string Lines;
  for (int I = 0; Lines.size() < 4 * C_WholeBound; ++I) Lines += "line " + std::to_string(I) + " caf=C3=A9 =3D x=\n y\n";
  std::string Plain;
  for (int I = 0; Plain.size() < 4 * C_WholeBound; ++I) Plain += "plain line " + std::to_string(I) + "\n";
  struct Case {
    const char* Why;
    std::string Headers, Body, Name;
  };
  const Case Cases[] = {
      {"base 64",
       "Content-Type: application/octet-stream; name=\"survey.bin\"\nContent-Disposition: attachment; "
       "filename=\"survey.bin\"\nContent-Transfer-Encoding: base64\n",
       Base64Lines(Binary), "survey.bin"},
      {"quoted-printable",
       "Content-Type: text/plain; charset=utf-8; name=\"lines.txt\"\nContent-Disposition: attachment; "
       "filename=\"lines.txt\"\nContent-Transfer-Encoding: quoted-printable\n",
       Lines, "lines.txt"},
      {"not encoded",
       "Content-Type: text/plain; name=\"plain.txt\"\nContent-Disposition: attachment; filename=\"plain.txt\"\n",
       Plain, "plain.txt"},
      {"uuencoded",
       "Content-Type: application/octet-stream; name=\"data.bin\"\nContent-Disposition: attachment; "
       "filename=\"data.bin\"\nContent-Transfer-Encoding: x-uuencode\n",
       Uuencoded(Binary), "data.bin"},
      {"an attached message", "Content-Type: message/rfc822\nContent-Disposition: attachment\n",
       "From: Cy <cy@example.org>\nSubject: Inner\n\n" + Plain, "Inner"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    fs::path File;
    auto Message = OpenOnly(MessageWith(C.Headers, C.Body), File);
    ASSERT_TRUE(Message);
    // What the file gives read whole.
    TPlatMaildirMessage::SetMaxMessageBytes(size_t{1} << 30);
    TPlatMaildirBody Whole;
    std::string Error;
    ASSERT_TRUE(TPlatMaildirMessage::ParseBody(File.string(), Whole, Error)) << Error;
    ASSERT_EQ(Whole.Attachments.size(), 2u);
    const std::string Expected = Whole.Attachments[0].Data;
    ASSERT_GT(Expected.size(), C_WholeBound);
    TPlatMaildirMessage::SetMaxMessageBytes(C_WholeBound);

    const std::vector<TRow> Listed = Rows(*Message);
    ASSERT_EQ(Listed.size(), 1u) << "what lies past the bound is not listed";
    EXPECT_EQ(Listed[0].Name, C.Name);
    EXPECT_TRUE(Listed[0].Cut) << "the size listed is what was read";
    EXPECT_LT(static_cast<size_t>(Listed[0].Size), Expected.size());

    std::shared_ptr<IMAPIProp> Attach;
    ASSERT_EQ(Message->OpenAttach(0, 0, Attach), S_OK) << LastError(*Message, E_FAIL);
    std::string Data;
    ASSERT_TRUE(StreamData(*Attach, Data));
    EXPECT_EQ(Data.size(), Expected.size());
    EXPECT_TRUE(Data == Expected) << "the whole attachment, byte for byte";
    EXPECT_TRUE(StreamData(*Attach, Data) && Data == Expected) << "read again from its start";
    std::vector<SPropValue> V;
    Attach->GetProps({PR_ATTACH_SIZE, PR_ATTACH_READ_CUT, PR_ATTACH_DATA_BIN}, 0, V);
    ASSERT_EQ(V.size(), 3u);
    EXPECT_EQ(static_cast<size_t>(V[0].l), Expected.size()) << "the attachment tells its whole size";
    EXPECT_EQ(V[1].ulPropTag, PR_ATTACH_READ_CUT);
    EXPECT_FALSE(V[1].b);
    EXPECT_TRUE(V[2].bin == Expected) << "its data as a property too";
  }
}

// The whole file is read only when it is the file the listing read and holds the same part
// under the number, and only when GMime may read it as it is; otherwise nothing is served and
// the reason is given.
TEST_F(TPlatMaildirWholeAttachTest, AnAttachmentThatCannotBeReadWholeIsRefusedWithItsReason) {
  TPlatMaildirMessage::SetMaxMessageBytes(C_WholeBound);
  const std::string Part =
      "Content-Type: application/octet-stream; name=\"survey.bin\"\nContent-Disposition: attachment; "
      "filename=\"survey.bin\"\nContent-Transfer-Encoding: base64\n";
  const std::string Text = MessageWith(Part, Base64Lines(KnownBytes(4 * C_WholeBound, 3)));
  // An attached message past the bound whose sender field nests groups as deep as GMime's
  // parser cannot follow safely.
  std::string Hostile = Text;
  std::string Nested;
  for (int I = 0; I < 40; ++I) Nested += "g:";
  Hostile.insert(Hostile.rfind("--b--"), "--b\nContent-Type: message/rfc822\n\nFrom: " + Nested + " x@y" +
                                             std::string(40, ';') + "\nSubject: deep\n\nx\n");
  struct Case {
    const char* Why;
    std::string Text;
    std::function<void(const fs::path&)> Meanwhile;
    HRESULT Result;
    std::string Said;
  };
  const Case Cases[] = {
      {"the file was replaced by another version", Text,
       [](const fs::path& F) {
         std::ofstream(F, std::ios::binary | std::ios::trunc)
             << MessageWith("Content-Type: text/plain; name=\"other.txt\"\n", std::string(5 * C_WholeBound, 'o'));
       },
       MAPI_E_OBJECT_CHANGED, "The message changed meanwhile: "},
      {"the file was removed", Text, [](const fs::path& F) { fs::remove(F); }, MAPI_E_NOT_AVAILABLE, "Cannot open "},
      {"address headers past the bound", Hostile, [](const fs::path&) {}, MAPI_E_NOT_AVAILABLE,
       "holds address headers that are only read shortened"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    fs::path File;
    auto Message = OpenOnly(C.Text, File);
    ASSERT_TRUE(Message);
    ASSERT_EQ(Rows(*Message).size(), 1u);
    C.Meanwhile(File);
    std::shared_ptr<IMAPIProp> Attach;
    EXPECT_EQ(Message->OpenAttach(0, 0, Attach), C.Result);
    EXPECT_FALSE(Attach) << "no attachment object, so no data";
    const std::string Said = LastError(*Message, C.Result);
    EXPECT_EQ(Said.rfind("The attachment cannot be read whole (the message file is larger than 65536 bytes): ", 0), 0u)
        << Said;
    EXPECT_NE(Said.find(C.Said), std::string::npos) << Said;
  }
}

// A file cut in place while its attachment is read (the same file, shorter) ends the part's
// slice early, as the part's end would: the read fails instead of ending there, and the size
// is not told.
TEST_F(TPlatMaildirWholeAttachTest, AFileCutInPlaceWhileItIsReadFailsTheRead) {
  TPlatMaildirMessage::SetMaxMessageBytes(C_WholeBound);
  const std::string Part =
      "Content-Type: application/octet-stream; name=\"survey.bin\"\nContent-Disposition: attachment; "
      "filename=\"survey.bin\"\nContent-Transfer-Encoding: base64\n";
  fs::path File;
  auto Message = OpenOnly(MessageWith(Part, Base64Lines(KnownBytes(4 * C_WholeBound, 5))), File);
  ASSERT_TRUE(Message);
  ASSERT_EQ(Rows(*Message).size(), 1u);
  std::shared_ptr<IMAPIProp> Attach;
  ASSERT_EQ(Message->OpenAttach(0, 0, Attach), S_OK);
  fs::resize_file(File, 2 * C_WholeBound);
  std::string Data;
  EXPECT_FALSE(StreamData(*Attach, Data)) << "read " << Data.size() << " bytes as if they were all";
  std::vector<SPropValue> V;
  Attach->GetProps({PR_ATTACH_READ_CUT}, 0, V);
  ASSERT_EQ(V.size(), 1u);
  EXPECT_TRUE(V[0].b) << "the size is still the one read";
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.back().rfind("The message file changed while it was read: ", 0), 0u) << Log.back();
  EXPECT_TRUE(Log.back().ends_with("/cur/" + File.filename().string())) << Log.back();
}

// A read of the file that fails while a cut attachment is opened (the opener's first read, part
// way through its parse) or read (part way through its bytes) answers the read failure with the
// message file's name and the reason, never an attachment that ends where the read stopped;
// once the file reads again, the attachment is read whole.
TEST_F(TPlatMaildirWholeAttachTest, AReadThatFailsWhileACutAttachmentIsReadIsAReadFailure) {
  TPlatMaildirMessage::SetMaxMessageBytes(C_WholeBound);
  const std::string Part =
      "Content-Type: application/octet-stream; name=\"survey.bin\"\nContent-Disposition: attachment; "
      "filename=\"survey.bin\"\nContent-Transfer-Encoding: base64\n";
  const std::string Expected = KnownBytes(4 * C_WholeBound, 9);
  const std::string Text = MessageWith(Part, Base64Lines(Expected));
  auto& Plan = TPlatMapiFaultPlan::Instance();
  auto RuleOn = [](const fs::path& File) { return "File:" + File.filename().string(); };

  // The reads each step takes, counted by a rule that never fails.
  int Listed = 0, Opened = 0, AllRead = 0;
  {
    fs::path File;
    auto Message = OpenOnly(Text, File);
    ASSERT_TRUE(Message);
    Plan.Fail(RuleOn(File), "read", STG_E_READFAULT, 1 << 30);
    ASSERT_EQ(Rows(*Message).size(), 1u);
    Listed = Plan.Uses(RuleOn(File), "read");
    std::shared_ptr<IMAPIProp> Attach;
    ASSERT_EQ(Message->OpenAttach(0, 0, Attach), S_OK);
    Opened = Plan.Uses(RuleOn(File), "read");
    std::string Data;
    ASSERT_TRUE(StreamData(*Attach, Data));
    ASSERT_TRUE(Data == Expected);
    AllRead = Plan.Uses(RuleOn(File), "read");
    Plan.Clear();
  }
  ASSERT_GT(Opened - Listed, 4) << "the opener reads the file in pieces";
  ASSERT_GT(AllRead - Opened, 4) << "the attachment is read in pieces";

  struct Case {
    const char* Why;
    int FailFrom;  // the file's reads fail from this one on
    bool bAtOpen;  // the open fails, else a read of the attachment's bytes
  };
  const Case Cases[] = {
      {"the opener's first read", Listed + 1, true},
      {"part way through the opener's parse", Opened - (Opened - Listed) / 3, true},
      {"part way through the attachment's bytes", Opened + (AllRead - Opened) / 2, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    fs::path File;
    auto Message = OpenOnly(Text, File);
    ASSERT_TRUE(Message);
    ASSERT_EQ(Rows(*Message).size(), 1u);
    Plan.Fail(RuleOn(File), "read", STG_E_READFAULT, C.FailFrom);
    const std::string Said = "Cannot read the message file " + File.string() + ": Input/output error";
    std::shared_ptr<IMAPIProp> Attach;
    const HRESULT Hr = Message->OpenAttach(0, 0, Attach);
    if (C.bAtOpen) {
      EXPECT_EQ(Hr, STG_E_READFAULT);
      EXPECT_FALSE(Attach) << "no attachment object, so no data";
      EXPECT_EQ(LastError(*Message, Hr), Said);
      Plan.Clear();
      ASSERT_EQ(Message->OpenAttach(0, 0, Attach), S_OK) << "opened again, it is read again";
    } else {
      ASSERT_EQ(Hr, S_OK);
      std::shared_ptr<IStream> Stream;
      ASSERT_EQ(Attach->OpenProperty(PR_ATTACH_DATA_BIN, 0, Stream), S_OK);
      char Buffer[10000];
      std::string Got;
      auto ReadOn = [&] {
        for (;;) {
          ULONG Done = 0;
          if (const HRESULT Read = Stream->Read(Buffer, sizeof Buffer, Done); FAILED(Read)) return Read;
          if (Done == 0) return S_OK;
          Got.append(Buffer, Done);
        }
      };
      EXPECT_EQ(ReadOn(), STG_E_READFAULT) << "read " << Got.size() << " bytes as if they were all";
      EXPECT_EQ(ReadOn(), STG_E_READFAULT) << "read on, it fails still: no end";
      ASSERT_FALSE(Log.empty());
      EXPECT_EQ(Log.back().rfind("Cannot read the message file ", 0), 0u) << Log.back();
      EXPECT_TRUE(Log.back().ends_with("/cur/" + File.filename().string() + ": Input/output error")) << Log.back();
      Plan.Clear();
      EXPECT_EQ(ReadOn(), S_OK) << "read on once the file reads again";
      EXPECT_TRUE(Got == Expected) << "on from where the read stopped, nothing lost: " << Got.size() << " bytes";
      Plan.Fail(RuleOn(File), "read", STG_E_READFAULT);
      std::vector<SPropValue> V;
      Attach->GetProps({PR_ATTACH_DATA_BIN}, 0, V);
      ASSERT_EQ(V.size(), 1u);
      EXPECT_EQ(V[0].ulPropTag, CHANGE_PROP_TYPE(PR_ATTACH_DATA_BIN, PT_ERROR));
      EXPECT_EQ(V[0].err(), STG_E_READFAULT) << "its data as a property";
      Plan.Clear();
    }
    std::string Data;
    ASSERT_TRUE(StreamData(*Attach, Data)) << "read again from its start";
    EXPECT_TRUE(Data == Expected) << "the whole attachment once the file reads again";
  }
}

// A file shortened by another program after the opener read its status (which once sized a
// mapping of it) is refused as a changed message, never a signal.
TEST_F(TPlatMaildirWholeAttachTest, AFileShortenedBeforeTheOpenerReadsItIsRefused) {
  TPlatMaildirMessage::SetMaxMessageBytes(C_WholeBound);
  const std::string Part =
      "Content-Type: application/octet-stream; name=\"survey.bin\"\nContent-Disposition: attachment; "
      "filename=\"survey.bin\"\nContent-Transfer-Encoding: base64\n";
  fs::path File;
  auto Message = OpenOnly(MessageWith(Part, Base64Lines(KnownBytes(4 * C_WholeBound, 11))), File);
  ASSERT_TRUE(Message);
  ASSERT_EQ(Rows(*Message).size(), 1u);
  auto& Plan = TPlatMapiFaultPlan::Instance();
  const std::string Rule = "File:" + File.filename().string();
  Plan.Do(Rule, "read", [&File] { fs::resize_file(File, 2 * C_WholeBound); });
  std::shared_ptr<IMAPIProp> Attach;
  const HRESULT Hr = Message->OpenAttach(0, 0, Attach);
  EXPECT_EQ(Hr, MAPI_E_OBJECT_CHANGED);
  EXPECT_FALSE(Attach);
  EXPECT_NE(LastError(*Message, Hr).find("The message changed meanwhile: "), std::string::npos) << LastError(*Message, Hr);
}

// The opener looks at the address headers of a file far larger than what it holds a piece at a
// time, and finds what a look at the whole file finds: a field that runs across the end of a
// piece, a field after a line longer than a piece, a harmless field across a piece's end. An
// address field longer than a message's read is not looked into: it is refused.
TEST_F(TPlatMaildirWholeAttachTest, TheOpenerFindsAddressHeadersAcrossThePiecesItReads) {
  TPlatMaildirMessage::SetMaxMessageBytes(C_WholeBound);
  constexpr size_t C_Piece = size_t{1} << 20;  // what the opener reads at once
  const std::string Part =
      "Content-Type: application/octet-stream; name=\"survey.bin\"\nContent-Disposition: attachment; "
      "filename=\"survey.bin\"\nContent-Transfer-Encoding: base64\n";
  const std::string Text = MessageWith(Part, Base64Lines(KnownBytes(2 * C_WholeBound, 13)));
  std::string Deep = "From: ";
  for (int I = 0; I < 10; ++I) Deep += "g:g:g:g:\n ";
  Deep += "x@y" + std::string(40, ';') + "\n";
  std::string LongHarmless = "To: a@b.example";
  while (LongHarmless.size() < 300 * 1024) LongHarmless += ",\n c@d.example";
  std::string LongerThanARead = "To: a@b.example";
  while (LongerThanARead.size() < C_Piece + 1024) LongerThanARead += ",\n c@d.example";
  // The message with a text part that fills it to At, then an attached message whose header
  // block is Header, then what follows.
  auto With = [&](size_t At, const std::string& Header, const std::string& After = "") {
    std::string Out = Text.substr(0, Text.rfind("--b--"));
    const std::string Attached = "--b\nContent-Type: message/rfc822\n\n";
    Out += "--b\nContent-Type: text/plain\n\n";
    while (Out.size() + 64 + Attached.size() < At) Out += std::string(63, 'p') + "\n";
    return Out + Attached + Header + "Subject: inner\n\nx\n" + After + "--b--\n";
  };
  std::string LongLine = "--b\nContent-Type: text/plain\n\n" + std::string(3 * C_Piece, 'x') + "\n";
  struct Case {
    const char* Why;
    std::string Text;
    bool bRefused;
    bool bAsTheWholeFile;  // the answer a look at the whole file gives
  };
  const Case Cases[] = {
      {"a nested field across the end of the first pieces", With(2 * C_Piece - 40, Deep), true, true},
      {"a nested field after a line longer than a piece",
       With(0, "From: a@b.example\n", LongLine + "--b\nContent-Type: message/rfc822\n\n" + Deep + "\nx\n"), true, true},
      {"a line longer than a piece, nothing nested", With(0, "From: a@b.example\n", LongLine), false, true},
      {"a long harmless field across the end of the first pieces", With(2 * C_Piece - 1000, LongHarmless + "\n"), false,
       true},
      {"an address field longer than a message's read", With(C_Piece, LongerThanARead + "\n"), true, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    ASSERT_GT(C.Text.size(), 2 * C_Piece);
    if (C.bAsTheWholeFile) {
      std::string Whole = C.Text;
      bool InBlock = false, AfterBlock = false;
      TPlatMaildirMessage::BoundAddressHeaders(Whole, C.Text.find("\n\n") + 2, &InBlock, &AfterBlock);
      ASSERT_EQ(InBlock || AfterBlock, C.bRefused) << "what the whole file's look finds";
    }
    fs::path File;
    auto Message = OpenOnly(C.Text, File);
    ASSERT_TRUE(Message);
    ASSERT_EQ(Rows(*Message).size(), 1u);
    std::shared_ptr<IMAPIProp> Attach;
    const HRESULT Hr = Message->OpenAttach(0, 0, Attach);
    if (C.bRefused) {
      EXPECT_EQ(Hr, MAPI_E_NOT_AVAILABLE);
      EXPECT_NE(LastError(*Message, Hr).find("holds address headers that are only read shortened"), std::string::npos)
          << LastError(*Message, Hr);
    } else {
      EXPECT_EQ(Hr, S_OK) << LastError(*Message, Hr);
    }
  }
}
