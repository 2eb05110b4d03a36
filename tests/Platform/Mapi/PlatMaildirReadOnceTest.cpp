// A message is read with as few file system and lock calls as its answers allow: its parse
// reads the file whole in one go and keeps the status of the file it read; the side database
// answers a message's own data in one read transaction, which never outlives the call.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiAskedAt.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiSideDb.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// The file's size decides how it is read (its status sizes the first read, one byte more to
// see its end): sizes around the buffers' and the pages' edges, and an empty file, whose
// status says nothing about its bytes.
TEST(TPlatMaildirReadOnce, TheParseReadsTheWholeFileAndTellsWhichFileItRead) {
  const std::string Head = "Subject: s\n\n";
  const std::filesystem::path Dir = KfTestEnv::MakeTempDir("readonce");
  const size_t Sizes[] = {0, Head.size(), Head.size() + 1, 4095, 4096, 4097, 16384, 65535, 65536, 65537,
                          (size_t{1} << 20) + 3};
  for (size_t Size : Sizes) {
    SCOPED_TRACE("file of " + std::to_string(Size) + " bytes");
    std::string Body;
    for (size_t I = 0; Size > Head.size() && Body.size() < Size - Head.size(); ++I)
      Body += (Body.size() % 64 == 63) ? '\n' : static_cast<char>('a' + I % 26);
    const std::filesystem::path P = Dir / ("m" + std::to_string(Size));
    std::ofstream(P, std::ios::binary) << (Size == 0 ? std::string() : Head + Body);
    struct stat St {};
    ASSERT_EQ(::stat(P.c_str(), &St), 0);
    ASSERT_EQ(static_cast<size_t>(St.st_size), Size);

    TPlatMaildirHeaders H;
    TPlatMaildirBody B;
    TPlatMaildirFileStat Read;
    std::string Error;
    ASSERT_TRUE(TPlatMaildirMessage::ParseFile(P.string(), H, B, Error, &Read)) << Error;
    EXPECT_EQ(B.Text, Body);
    ASSERT_TRUE(Read.Valid);
    EXPECT_EQ(Read.St.st_ino, St.st_ino);
    EXPECT_EQ(Read.St.st_size, St.st_size);

    TPlatMaildirBody Again;
    TPlatMaildirFileStat ReadAgain;
    ASSERT_TRUE(TPlatMaildirMessage::ParseBody(P.string(), Again, Error, &ReadAgain)) << Error;
    EXPECT_EQ(Again.Text, Body);
    ASSERT_TRUE(ReadAgain.Valid);
    EXPECT_EQ(ReadAgain.St.st_ino, St.st_ino);
  }
  // A file gone: no bytes, and no status of another file.
  TPlatMaildirHeaders H;
  TPlatMaildirBody B;
  TPlatMaildirFileStat Read;
  std::string Error;
  EXPECT_FALSE(TPlatMaildirMessage::ParseFile((Dir / "gone").string(), H, B, Error, &Read));
  EXPECT_FALSE(Read.Valid);
  EXPECT_FALSE(TPlatMaildirMessage::ParseBody((Dir / "gone").string(), B, Error, &Read));
  EXPECT_FALSE(Read.Valid);
}

// One message's properties and receipt, both at once, are what the two single reads answer.
// The read transaction ends with the call: another connection's writes (another process of
// the same profile) are seen by the next call, a checkpoint to the end of the log is not held
// back, and this connection's own writes still begin their transactions.
TEST(TPlatMaildirReadOnce, AMessagesSideDataIsReadInOneTransactionThatEndsWithTheCall) {
  const std::string File = (KfTestEnv::MakeTempDir("sidedata") / "side.sqlite").string();
  TPlatMapiSideDb A(File), B(File);
  std::string Error;
  ASSERT_TRUE(A.Open(Error)) << Error;
  ASSERT_TRUE(B.Open(Error)) << Error;
  const ULONG Tag = PROP_TAG(PT_LONG, 0x8005);
  struct TCase {
    const char* Name;
    bool Props, Receipt;
  };
  const TCase Cases[] = {{"none", false, false}, {"props", true, false}, {"receipt", false, true}, {"both", true, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<SPropValue> Props;
    bool bReceipt = true;
    A.MessageSideData(C.Name, Props, bReceipt);
    EXPECT_TRUE(Props.empty());
    EXPECT_FALSE(bReceipt);
    // Written by the other connection after this one read.
    if (C.Props) {
      ASSERT_TRUE(B.SetMessageProps(C.Name, {SPropValue::Long(Tag, 7)}));
    }
    if (C.Receipt) {
      ASSERT_TRUE(B.SetReceiptSent(C.Name));
    }
    A.MessageSideData(C.Name, Props, bReceipt);
    ASSERT_EQ(Props.size(), C.Props ? 1u : 0u);
    if (C.Props) {
      EXPECT_EQ(Props[0].l, 7);
    }
    EXPECT_EQ(bReceipt, C.Receipt);
    EXPECT_EQ(Props.size(), A.MessagePropsOf(C.Name).size());
    EXPECT_EQ(bReceipt, A.ReceiptSent(C.Name));

    sqlite3* Raw = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &Raw), SQLITE_OK);
    int Log = -1, Done = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(Raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &Log, &Done), SQLITE_OK)
        << "a reader of the side database still holds its snapshot";
    sqlite3_close(Raw);
    EXPECT_TRUE(A.SetMessageProps(C.Name, {SPropValue::Long(Tag, 8)}));
    EXPECT_EQ(B.MessagePropsOf(C.Name).size(), 1u);
  }
}

// A name the side database holds nothing for is answered without reading its tables while
// the file is as it was; whatever is written after such an answer, by this object, by another
// object of the same file or by another connection (another process of the profile), is seen
// by the next call, for the name asked before and for one never asked.
TEST(TPlatMaildirReadOnce, WhatIsWrittenAfterAnAnswerOfNothingIsSeenByTheNextCall) {
  const ULONG Tag = PROP_TAG(PT_LONG, 0x8005);
  enum class EWriter { Self, OtherObject, OtherConnection };
  struct TCase {
    const char* Name;
    EWriter Writer;
    bool Receipt;  // else a property
  };
  const TCase Cases[] = {{"property by itself", EWriter::Self, false},
                         {"receipt by itself", EWriter::Self, true},
                         {"property by another object", EWriter::OtherObject, false},
                         {"receipt by another object", EWriter::OtherObject, true},
                         {"property by another connection", EWriter::OtherConnection, false},
                         {"receipt by another connection", EWriter::OtherConnection, true}};
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File =
        (KfTestEnv::MakeTempDir("sidenames") / ("case" + std::to_string(++N) + ".sqlite")).string();
    TPlatMapiSideDb A(File), B(File);
    std::string Error;
    ASSERT_TRUE(A.Open(Error)) << Error;
    ASSERT_TRUE(B.Open(Error)) << Error;
    sqlite3* Raw = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &Raw), SQLITE_OK);
    sqlite3_busy_timeout(Raw, 5000);
    auto Write = [&](const std::string& Name, int Value) -> bool {
      if (C.Writer != EWriter::OtherConnection) {
        TPlatMapiSideDb& W = C.Writer == EWriter::Self ? A : B;
        return C.Receipt ? W.SetReceiptSent(Name)
                         : W.SetMessageProps(Name, {SPropValue::Long(Tag, Value)});
      }
      sqlite3_stmt* S = nullptr;
      sqlite3_prepare_v2(
          Raw,
          C.Receipt ? "INSERT INTO Receipts(UniqueName) VALUES(?1)"
                    : "INSERT INTO MessageProps(UniqueName, PropTag, Value) VALUES(?1, ?2, ?3)",
          -1, &S, nullptr);
      sqlite3_bind_text(S, 1, Name.data(), static_cast<int>(Name.size()), SQLITE_TRANSIENT);
      if (!C.Receipt) {
        sqlite3_bind_int64(S, 2, Tag);
        sqlite3_bind_int64(S, 3, Value);
      }
      const bool bDone = sqlite3_step(S) == SQLITE_DONE;
      sqlite3_finalize(S);
      return bDone;
    };
    // What A answers for a name, against what the name should hold (-1: nothing).
    auto Expect = [&](const std::string& Name, int Value) {
      SCOPED_TRACE("name " + Name);
      std::vector<SPropValue> Props;
      bool bReceipt = true;
      A.MessageSideData(Name, Props, bReceipt);
      const bool bHas = Value >= 0;
      EXPECT_EQ(bReceipt, bHas && C.Receipt);
      ASSERT_EQ(Props.size(), bHas && !C.Receipt ? 1u : 0u);
      if (!Props.empty()) {
        EXPECT_EQ(Props[0].l, Value);
      }
    };
    // Nothing yet, asked twice: the second answer comes from the names known.
    Expect("m", -1);
    Expect("m", -1);
    ASSERT_TRUE(Write("m", 7));
    Expect("m", 7);
    Expect("other", -1);
    // Now that the file holds a name, a write for a name not among those known.
    ASSERT_TRUE(Write("n", 9));
    Expect("n", 9);
    Expect("m", 7);
    Expect("other", -1);
    sqlite3_close(Raw);
  }
}

// GLib's slice allocator is set to malloc before GLib's constructor sets it up: a setting made
// any later is refused (and the G_SLICE variable set from within comes too late), so this is
// what shows that every program that parses messages gets it.
TEST(TPlatMaildirReadOnce, GLibSlicesComeFromMalloc) {
  if (glib_check_version(2, 76, 0) == nullptr) {
    GTEST_SKIP() << "GLib 2.76 and later take every slice from malloc and keep no setting";
  }
  TPlatMaildirMessage::InitializeGMime();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(g_slice_get_config(G_SLICE_CONFIG_ALWAYS_MALLOC));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Everything a parse gives, as one text, so that two parses can be compared whole.
std::string ParseResult(const std::string& File) {
  TPlatMaildirHeaders H;
  TPlatMaildirBody B;
  std::string Error, Out;
  if (!TPlatMaildirMessage::ParseFile(File, H, B, Error)) return "error " + Error;
  for (const SPropValue& P : H.Props)
    Out += std::to_string(P.ulPropTag) + "=" + std::to_string(P.l) + "/" + std::to_string(P.li) +
           "/" + P.bin + "\n";
  for (const TPlatMaildirRecipient& R : H.Recipients)
    Out += "to " + R.Name + " <" + R.Address + ">\n";
  Out += "parsed " + std::to_string(H.Parsed) + " from " + H.FromAddress + "\ntext " +
         std::to_string(B.HasText) + ":" + B.Text + "\nhtml " + std::to_string(B.HasHtml) + ":" +
         B.Html + "\n";
  for (const TPlatMaildirAttachment& A : B.Attachments)
    Out += "attachment " + A.FileName + " " + A.MimeType + " " + std::to_string(A.IsMessage) + ":" +
           A.Data + "\n";
  return Out;
}

// Each reading thread keeps one GMime parser for all the messages it reads: a message must read
// the same after any other as on a thread of its own (a fresh parser), also after one that
// leaves the parser in the middle of something (a multipart cut inside a part, a header block
// that never ends, an empty file, a message nested in a message).
TEST(TPlatMaildirReadOnce, AMessageReadsTheSameWhateverTheThreadReadBefore) {
  const std::filesystem::path Dir = KfTestEnv::MakeTempDir("threadparser");
  const std::string Cut =
      "From: a@x.org\nSubject: cut\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
      "boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: text/plain\n\nfirst\n--XYZ\nContent-Type: application/octet-stream\n"
      "Content-Disposition: attachment; filename=\"a.bin\"\nContent-Transfer-Encoding: "
      "base64\n\naGVsbG8gd29y";
  const std::string Files[] = {
      Cut,
      // Lines like the cut message's boundary, which mean nothing here.
      "From: b@x.org\nTo: c@x.org\nSubject: plain\n\nbefore\n--XYZ\nContent-Type: "
      "text/html\n\nafter\n--XYZ--\n",
      "From: d@x.org\nSubject: no end to the headers\nX-Long: abc",
      "",
      "From: e@x.org\r\nSubject: nested\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"O\"\r\n\r\n"
      "--O\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nouter "
      "\xc3\xa9\r\n--O\r\nContent-Type: message/rfc822\r\n\r\n"
      "From: f@x.org\r\nSubject: inner\r\nContent-Type: multipart/alternative; "
      "boundary=\"I\"\r\n\r\n--I\r\n"
      "Content-Type: text/plain\r\n\r\ninner text\r\n--I\r\nContent-Type: "
      "text/html\r\n\r\n<p>inner</p>\r\n",
      "Subject: base64\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
      "base64\n\naGVsbG8=\n",
  };
  std::vector<std::string> Paths, Alone;
  for (size_t I = 0; I < std::size(Files); ++I) {
    Paths.push_back((Dir / ("m" + std::to_string(I))).string());
    std::ofstream(Paths.back(), std::ios::binary) << Files[I];
    std::string Result;
    std::thread([&] { Result = ParseResult(Paths.back()); }).join();
    Alone.push_back(Result);
  }
  ASSERT_NE(Alone[0].find("attachment a.bin"), std::string::npos) << Alone[0];
  // On one thread, every message after every other (and after itself).
  std::thread([&] {
    for (size_t Before = 0; Before < Paths.size(); ++Before)
      for (size_t I = 0; I < Paths.size(); ++I) {
        SCOPED_TRACE("message " + std::to_string(I) + " after message " + std::to_string(Before));
        ParseResult(Paths[Before]);
        EXPECT_EQ(ParseResult(Paths[I]), Alone[I]);
      }
  }).join();
}

class TPlatMaildirReadOnceStore : public TMapiEntryTest {
 protected:
  void SetUp() override {
    PlatMapiSetLogHandler([this](const std::string& Line) { Log += Line + "\n"; });
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
  }
  std::string Log;
};

// A message's size and last change come from the status of the file read for it: the
// contents table's read of the header block (when its columns need the headers) or the
// message object's read of the whole file give the same answers as the file's own status,
// whatever the columns; a file gone after the listing still has neither, and is reported.
TEST_F(TPlatMaildirReadOnceStore, SizeAndTimesAreTheStatusOfTheFileRead) {
  TMapiTestStore Tree("readonce-store");
  std::string Big = TMapiTestStore::Message("big", "Ann <ann@example.org>", "Bob <bob@example.org>",
                                            "X-Long: " + std::string(40000, 'x') + "\n");
  const std::filesystem::path Files[] = {
      Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("small")),
      Tree.AddMessage("", TMapiTestStore::UniqueName(2), Big, "S"),
      Tree.AddMessage("", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("gone"))};
  // Modified long ago: the last change is the status change (the later of both).
  for (const auto& F : Files) {
    const struct timespec Times[2] = {{1600000000, 0}, {1600000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, F.c_str(), Times, 0), 0);
  }
  std::shared_ptr<IMAPISession> Session;
  auto Store = LogonMapiTestStore(Tree, "ReadOnce", Session);
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  const auto Ids = Messages(*Store, Inbox);
  ASSERT_EQ(Ids.size(), 3u);
  auto Expected = [](const std::filesystem::path& F, int64_t& Size, int64_t& Modified) {
    struct stat St {};
    ASSERT_EQ(::stat(F.c_str(), &St), 0);
    Size = St.st_size;
    Modified = std::max(FileTimeFromUnix(St.st_mtim.tv_sec, St.st_mtim.tv_nsec),
                        FileTimeFromUnix(St.st_ctim.tv_sec, St.st_ctim.tv_nsec));
  };
  int64_t Sizes[2], Times[2];
  for (int I = 0; I < 2; ++I) Expected(Files[I], Sizes[I], Times[I]);
  const std::string Subjects[] = {"small", "big"};

  for (const bool bHeaders : {true, false}) {
    SCOPED_TRACE(bHeaders ? "columns that need the headers" : "file columns only");
    auto Folder = Open<IMAPIFolder>(*Store, Inbox);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(Folder->GetContentsTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_SIZE, PR_LAST_MODIFICATION_TIME};
    if (bHeaders) Cols.push_back(PR_SUBJECT_A);
    ASSERT_EQ(Table->SetColumns(Cols, 0), S_OK);
    if (!bHeaders) std::filesystem::remove(Files[2]);  // listed, then gone before its row is read
    SRowSet Rows;
    ASSERT_EQ(Table->QueryRows(10, 0, Rows), S_OK);
    ASSERT_EQ(Rows.aRow.size(), 3u);
    for (size_t I = 0; I < 2; ++I) {
      const auto& P = Rows.aRow[I].lpProps;
      EXPECT_EQ(P[0].bin, Ids.at(Subjects[I]));
      EXPECT_EQ(P[1].l, Sizes[I]) << Subjects[I];
      EXPECT_EQ(P[2].li, Times[I]) << Subjects[I];
    }
    if (!bHeaders) {
      EXPECT_EQ(PROP_TYPE(Rows.aRow[2].lpProps[1].ulPropTag), PT_ERROR);
      EXPECT_EQ(PROP_TYPE(Rows.aRow[2].lpProps[2].ulPropTag), PT_ERROR);
    }
  }
  for (size_t I = 0; I < 2; ++I) {
    auto Message = Open<IMessage>(*Store, Ids.at(Subjects[I]));
    ASSERT_TRUE(Message);
    EXPECT_EQ(Get(*Message, PR_SUBJECT_A).lpszA(), Subjects[I]);
    EXPECT_EQ(Get(*Message, PR_MESSAGE_SIZE).l, Sizes[I]);
    EXPECT_EQ(Get(*Message, PR_LAST_MODIFICATION_TIME).li, Times[I]);
  }
  Open<IMessage>(*Store, Ids.at("gone"), MAPI_E_NOT_FOUND);
}

// A message opened for a read asked for ahead (inside a TPlatMapiAskedAt scope) is read from
// the file its open found, opened once: its open is the check that the file may be read. It
// reads that file even when the file is renamed between the open and the read (a flag change
// by another program); an object never read, or read, keeps no descriptor open; a file the
// fault plan makes unreadable still fails to open. Outside a scope, as before.
TEST_F(TPlatMaildirReadOnceStore, AMessageOpenedForAReadAskedAheadReadsTheFileItsOpenFound) {
  TMapiTestStore Tree("readonce-held");
  const std::filesystem::path One = Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("one"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("two"));
  std::shared_ptr<IMAPISession> Session;
  auto Store = LogonMapiTestStore(Tree, "ReadOnceHeld", Session);
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  const auto Ids = Messages(*Store, Inbox);
  ASSERT_EQ(Ids.size(), 2u);
  auto OpenFiles = [] {
    size_t N = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
    return N;
  };
  for (const bool bAhead : {false, true}) {
    SCOPED_TRACE(bAhead ? "asked ahead" : "asked as it runs");
    std::optional<TPlatMapiAskedAt> Scope;
    if (bAhead) Scope.emplace(TPlatMapiAskedAt::Now());
    const size_t Before = OpenFiles();
    {
      auto Message = Open<IMessage>(*Store, Ids.at("one"));
      ASSERT_TRUE(Message);
      EXPECT_EQ(Get(*Message, PR_SUBJECT_A).lpszA(), "one");
      auto Unread = Open<IMessage>(*Store, Ids.at("two"));
      ASSERT_TRUE(Unread);
    }
    EXPECT_EQ(OpenFiles(), Before) << "a descriptor left open";
    TPlatMapiFaultPlan::Instance().Fail("File:" + One.filename().string(), "open", E_ACCESSDENIED);
    Open<IMessage>(*Store, Ids.at("one"), E_ACCESSDENIED);
    TPlatMapiFaultPlan::Instance().Clear();
    EXPECT_EQ(OpenFiles(), Before);
  }
  // Renamed between the open and the read: the file opened is the one read.
  const TPlatMapiAskedAt Scope(TPlatMapiAskedAt::Now());
  auto Message = Open<IMessage>(*Store, Ids.at("one"));
  ASSERT_TRUE(Message);
  std::filesystem::rename(One, One.parent_path() / (TMapiTestStore::UniqueName(1) + ":2,S"));
  EXPECT_EQ(Get(*Message, PR_SUBJECT_A).lpszA(), "one");
}

}  // namespace

namespace {

// A read asked for earlier (a synchronisation's reading threads run a window behind the asks)
// sees whatever was committed before it was asked for; it may be answered from a check of the
// file made after the ask, so a commit of another connection after that check is not seen yet,
// and is by the next read asked for after it. This connection's own writes are always seen.
TEST(TPlatMaildirReadOnce, AReadAskedForEarlierSeesWhatWasCommittedBeforeTheAsk) {
  const ULONG Tag = PROP_TAG(PT_LONG, 0x8005);
  enum class EOrder {
    CommitThenAsk,          // committed before the ask: seen
    AskThenCommit,          // no check since the ask: the read checks and sees it
    AskCheckThenCommit,     // a check after the ask, then the commit: answered from that check
    AskCheckThenOwnWrite,   // as above, written by this connection: seen
  };
  struct TCase {
    const char* Name;
    EOrder Order;
    bool Seen;
  };
  const TCase Cases[] = {{"committed before the ask", EOrder::CommitThenAsk, true},
                         {"committed after the ask, no check since", EOrder::AskThenCommit, true},
                         {"committed after a check that came after the ask", EOrder::AskCheckThenCommit, false},
                         {"written by this connection after that check", EOrder::AskCheckThenOwnWrite, true}};
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File =
        (KfTestEnv::MakeTempDir("sideasked") / ("case" + std::to_string(++N) + ".sqlite")).string();
    TPlatMapiSideDb A(File), B(File);
    std::string Error;
    ASSERT_TRUE(A.Open(Error)) << Error;
    ASSERT_TRUE(B.Open(Error)) << Error;
    auto Has = [&](const std::string& Name) {
      std::vector<SPropValue> Props;
      bool bReceipt = false;
      A.MessageSideData(Name, Props, bReceipt);
      return !Props.empty();
    };
    ASSERT_FALSE(Has("seed"));  // the names are known, checked before any ask below
    uint64_t Asked = 0;
    switch (C.Order) {
      case EOrder::CommitThenAsk:
        ASSERT_TRUE(B.SetMessageProps("m", {SPropValue::Long(Tag, 7)}));
        Asked = TPlatMapiAskedAt::Now();
        break;
      case EOrder::AskThenCommit:
        Asked = TPlatMapiAskedAt::Now();
        ASSERT_TRUE(B.SetMessageProps("m", {SPropValue::Long(Tag, 7)}));
        break;
      case EOrder::AskCheckThenCommit:
      case EOrder::AskCheckThenOwnWrite:
        Asked = TPlatMapiAskedAt::Now();
        ASSERT_FALSE(Has("other"));  // a read asked for as it runs: checks the file
        ASSERT_TRUE((C.Order == EOrder::AskCheckThenCommit ? B : A).SetMessageProps("m", {SPropValue::Long(Tag, 7)}));
        break;
    }
    {
      const TPlatMapiAskedAt Scope(Asked);
      EXPECT_EQ(Has("m"), C.Seen);
    }
    EXPECT_TRUE(Has("m")) << "a read asked for now sees every commit";
    const TPlatMapiAskedAt Later(TPlatMapiAskedAt::Now());
    EXPECT_TRUE(Has("m"));
  }
}

}  // namespace

// A side database in a folder the user may not write (settings made read-only, say) is still
// read: the folders keep their ids and the messages their properties, and a write fails as a
// write, instead of the store being "not available". The user is an ordinary account: root
// writes anything, so as root the check runs in a child process as nobody.
TEST(TPlatMaildirReadOnce, ASideDatabaseInAFolderTheUserMayNotWriteIsReadAsItStands) {
  char Template[] = "/tmp/kf-sidedb-ro-XXXXXX";  // a place an ordinary account can reach
  ASSERT_NE(::mkdtemp(Template), nullptr);
  const std::filesystem::path Dir = Template;
  const std::string File = (Dir / "side%?#.sqlite").string();  // characters a URI must escape
  const ULONG Tag = PROP_TAG(PT_LONG, 0x8005);
  const std::vector<TPlatMapiSideDb::TFolderDir> Dirs = {{"", 1, 10, 0}, {".Work", 1, 11, 0}};
  std::vector<GUID> Kept;
  {
    TPlatMapiSideDb Db(File);
    std::string Error;
    ASSERT_TRUE(Db.Open(Error)) << Error;
    Kept = Db.FolderUuids(Dirs);
    ASSERT_TRUE(Db.SetMessageProps("1700000000.M1P1.test", {SPropValue::Long(Tag, 7)}));
  }
  const std::string Before = KfReadFile(File);
  struct TCase {
    const char* What;
    mode_t FileMode, DirMode;
  };
  const TCase Cases[] = {{"file and folder read-only", 0444, 0555}, {"folder read-only", 0644, 0555}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_EQ(::chmod(File.c_str(), C.FileMode), 0);
    ASSERT_EQ(::chmod(Dir.c_str(), C.DirMode), 0);
    // 0: read as it stands; otherwise the number of the check that failed.
    auto Check = [&]() -> int {
      TPlatMapiSideDb Db(File);
      std::string Error;
      if (!Db.Open(Error)) return 1;
      if (!Db.ReadOnly()) return 2;
      if (Db.FolderUuids(Dirs) != Kept) return 3;
      const std::vector<SPropValue> Props = Db.MessagePropsOf("1700000000.M1P1.test");
      if (Props.size() != 1 || Props[0].l != 7) return 4;
      if (Db.SetMessageProps("1700000000.M1P1.test", {SPropValue::Long(Tag, 8)})) return 5;
      return 0;
    };
    int Result = -1;
    if (::geteuid() != 0) {
      Result = Check();
    } else {
      const pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(Check());
      }
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      ASSERT_TRUE(WIFEXITED(Status));
      Result = WEXITSTATUS(Status);
    }
    EXPECT_EQ(Result, 0) << "1 not opened, 2 not read-only, 3 folder ids, 4 properties, 5 a write went through";
    ::chmod(Dir.c_str(), 0755);
    ::chmod(File.c_str(), 0644);
    EXPECT_EQ(KfReadFile(File), Before) << "the file is as it was";
  }
  std::filesystem::remove_all(Dir);
}
