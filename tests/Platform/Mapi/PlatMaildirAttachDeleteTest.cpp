/*
 * Checks what deleting attachments from an open message and saving it does to the message's
 * Maildir file. A test writes a raw mail into a temporary tree, logs on to a store over it, calls
 * DeleteAttach by attachment number, then SaveChanges, and compares the bytes on disk with what
 * the message reads back. DeleteAttach changes only the open object; the file is rewritten at the
 * save, under the same name. Failed saves are provoked through the process-wide fault plan or by
 * changing the file behind the object, and a killed rewrite through the process-wide write step
 * hook, so the fixture resets both around each test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMaildirWrite.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace fs = std::filesystem;

namespace {

// Headers with a folded line and an unusual spelling, so that a rewrite that re-formats them
// shows.
const std::string C_Headers =
    "Return-Path: <ann@example.org>\n"
    "From: Ann <ann@example.org>\n"
    "To: Bob <bob@example.org>\n"
    "Subject: Files\n"
    "Date: Mon, 12 Jan 2004 10:20:30 +0100\n"
    "Message-ID: <files@example.org>\n"
    "X-Note:   kept as\n"
    "\twritten\n"
    "MIME-Version: 1.0\n";

// A text and an HTML body, the HTML showing an inline image (multipart/related), then two
// files: the image and both files are the attachment table's.
const std::string C_WithFiles =
    C_Headers +
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Gr=C3=BC=C3=9Fe, see the files.\n"
    "--alt\n"
    "Content-Type: multipart/related; boundary=\"rel\"\n"
    "\n"
    "--rel\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>See the files <img src=\"cid:logo@example.org\"></p>\n"
    "--rel\n"
    "Content-Type: image/png\n"
    "Content-ID: <logo@example.org>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
    "--rel--\n"
    "--alt--\n"
    "--outer\n"
    "Content-Type: application/pdf; name=\"report.pdf\"\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\n"
    "--outer\n"
    "Content-Type: text/plain; name=\"notes.txt\"\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\n"
    "\n"
    "the notes\n"
    "--outer--\n";

// The open helpers and property reads come from TMapiEntryTest; this fixture adds the tree on
// disk, the logged-on store and byte-level reads of the message's file. GoogleTest makes a new
// fixture for each test, so each one starts with its own empty tree.
class TPlatMaildirAttachDeleteTest : public TMapiEntryTest {
 protected:
  // The fault plan, log handler and step hook belong to the process, not to the fixture: a setting
  // left by an earlier test would otherwise act in this one. They are reset before MAPIInitialize,
  // so that it already runs without planned faults.
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    PlatMaildirSetWriteStepHook(nullptr);
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  // MAPIUninitialize goes first, while the silent log handler is still installed; the process-wide
  // settings are put back after it.
  void TearDown() override {
    MAPIUninitialize();
    PlatMaildirSetWriteStepHook(nullptr);
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }

  // One message in the Inbox of a new tree, opened for change.
  std::shared_ptr<IMessage> OpenOne(const std::string& Text, const std::string& Flags = "RS") {
    // Leaves File, Store, Session and EntryId set for the test. Precondition: "cur" holds no other
    // message, since exactly one is expected below; a test that calls this twice must empty the
    // folder in between. With the default flags the name is "1700000001.M1P1.test:2,RS".
    File = Tree.AddMessage("", Unique, Text, Flags);
    Store = LogonMapiTestStore(Tree, "AttachDelete", Session);
    SBinary Inbox;
    std::string Class;
    EXPECT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
    auto Ids = Messages(*Store, Inbox);
    EXPECT_EQ(Ids.size(), 1u);
    EntryId = Ids.begin()->second;
    return Open<IMessage>(*Store, EntryId);
  }

  // (number, file name) of the attachment table's rows.
  static std::vector<std::pair<int32_t, std::string>> Rows(IMessage& Message) {
    // A table that cannot be had is reported as a failure and gives an empty list, so a test that
    // expects no rows still fails.
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Message.GetAttachmentTable(0, Table), S_OK);
    std::vector<std::pair<int32_t, std::string>> Out;
    if (!Table) return Out;
    SPropTagArray Cols{PR_ATTACH_NUM, PROP_TAG(PT_STRING8, 0x3707), PROP_TAG(PT_STRING8, 0x370E)};
    SRowSet Set;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Set), S_OK);
    // The name is the second column, or the third when the second is an error value or empty. The
    // inline image of C_WithFiles has no file name and so is listed as "image/png", while the PDF
    // is "report.pdf".
    for (auto& R : Set.aRow)
      Out.push_back({R.lpProps[0].l, PROP_TYPE(R.lpProps[1].ulPropTag) == PT_ERROR || R.lpProps[1].lpszA().empty()
                                         ? R.lpProps[2].lpszA()
                                         : R.lpProps[1].lpszA()});
    return Out;
  }

  // Binary mode and no line splitting: the tests compare exact bytes, line ends included.
  static std::string ReadAll(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // Ends with the line feed of the last header and leaves out the empty line. When there is no
  // empty line, npos + 1 wraps to 0 and the result is empty.
  static std::string HeaderBlock(const std::string& Bytes) { return Bytes.substr(0, Bytes.find("\n\n") + 1); }
  // Full file names with the flag suffix, so that a lost flag, a renamed message or a second copy
  // each makes the set differ.
  std::set<std::string> CurFiles() const {
    std::set<std::string> Out;
    for (const auto& E : fs::directory_iterator(Tree.Root() / "cur")) Out.insert(E.path().filename().string());
    return Out;
  }

  TMapiTestStore Tree{"attach-delete"};
  const std::string Unique = TMapiTestStore::UniqueName(1);
  // The path as first written. Tests read it again after the save, which works only because a
  // rewrite keeps both the unique name and the flags.
  fs::path File;
  std::shared_ptr<IMAPISession> Session;
  std::shared_ptr<IMsgStore> Store;
  std::string EntryId;
};

// Takes all three attachments away and follows the message through the whole cycle: table, file
// before the save, file after it, and both the old object and a new one reading the result.
TEST_F(TPlatMaildirAttachDeleteTest, SavingWithoutEveryAttachmentKeepsNameFlagsHeadersAndBodies) {
  auto Message = OpenOne(C_WithFiles);
  const auto Before = Rows(*Message);
  ASSERT_EQ(Before, (std::vector<std::pair<int32_t, std::string>>{{0, "image/png"}, {1, "report.pdf"}, {2, "notes.txt"}}));
  const std::string Body = Get(*Message, PR_BODY_A).lpszA();
  const std::string Html = Get(*Message, PROP_TAG(PT_STRING8, 0x1013)).lpszA();
  ASSERT_EQ(Body, "Grüße, see the files.");
  // Deleting 0, 1, 2 in rising order works because the remaining numbers do not move up before the
  // save: with 0 gone, 1 is still report.pdf.
  for (const auto& [Num, Name] : Before) ASSERT_EQ(Message->DeleteAttach(static_cast<ULONG>(Num), 0, nullptr, 0), S_OK) << Name;
  // Gone from the table at once, numbers kept until the save.
  EXPECT_TRUE(Rows(*Message).empty());
  std::shared_ptr<IMAPIProp> Attach;
  EXPECT_EQ(Message->OpenAttach(1, 0, Attach), MAPI_E_NOT_FOUND);
  EXPECT_EQ(Message->DeleteAttach(1, 0, nullptr, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(ReadAll(File), C_WithFiles) << "nothing is written before the save";

  ASSERT_EQ(Message->SaveChanges(0), S_OK);
  EXPECT_EQ(CurFiles(), (std::set<std::string>{Unique + ":2,RS"})) << "same name, same flags";
  EXPECT_TRUE(fs::is_empty(Tree.Root() / "tmp")) << "the old message does not linger";
  const std::string After = ReadAll(File);
  // The block includes the folded X-Note header with its odd spacing and the multipart/mixed
  // Content-Type, so the outer multipart must stay even though just one part is left in it.
  EXPECT_EQ(HeaderBlock(After), HeaderBlock(C_WithFiles));
  EXPECT_EQ(After.find("report.pdf"), std::string::npos);
  EXPECT_EQ(After.find("the notes"), std::string::npos);
  EXPECT_EQ(After.find("iVBORw0KGgo"), std::string::npos);
  // The text is looked for in its quoted-printable form: a part decoded and encoded again could
  // read the same through MAPI and still differ here.
  EXPECT_NE(After.find("Gr=C3=BC=C3=9Fe, see the files.\n"), std::string::npos) << "the body part as it was";

  // The same object and a fresh one (same entry id) read the new file.
  EXPECT_TRUE(Rows(*Message).empty());
  // Opening by the entry id taken before the save also shows that the id survives the rewrite.
  auto Fresh = Open<IMessage>(*Store, EntryId);
  ASSERT_TRUE(Fresh);
  EXPECT_TRUE(Rows(*Fresh).empty());
  EXPECT_EQ(Get(*Fresh, PR_BODY_A).lpszA(), Body);
  EXPECT_EQ(Get(*Fresh, PROP_TAG(PT_STRING8, 0x1013)).lpszA(), Html);
  EXPECT_EQ(Get(*Fresh, PR_SUBJECT_A).lpszA(), "Files");
  EXPECT_EQ(Get(*Fresh, PR_MESSAGE_FLAGS).l & MSGFLAG_HASATTACH, 0);
}

// The same mail with CR LF line ends: the rewrite has to keep the file's own kind of line end,
// also in any line it writes itself.
TEST_F(TPlatMaildirAttachDeleteTest, AFileOfCrLfLinesStaysOne) {
  std::string CrLf;
  for (char C : C_WithFiles) CrLf += C == '\n' ? std::string("\r\n") : std::string(1, C);
  auto Message = OpenOne(CrLf);
  ASSERT_EQ(Message->DeleteAttach(1, 0, nullptr, 0), S_OK);
  ASSERT_EQ(Message->SaveChanges(0), S_OK);
  const std::string After = ReadAll(File);
  EXPECT_EQ(After.substr(0, After.find("\r\n\r\n")), CrLf.substr(0, CrLf.find("\r\n\r\n")));
  EXPECT_EQ(After.find("report.pdf"), std::string::npos);
  size_t BareLf = 0;
  // Counts each line feed without a carriage return before it; one at the very start of the file
  // counts too.
  for (size_t I = 0; I < After.size(); ++I) BareLf += After[I] == '\n' && (I == 0 || After[I - 1] != '\r');
  EXPECT_EQ(BareLf, 0u);
  // A doubled carriage return would show that a line already ending in CR LF had been converted
  // once more.
  EXPECT_EQ(After.find("\r\r"), std::string::npos);
}

// Deletes some or all attachments of differently built messages and compares the attachment table
// of a newly opened object, where numbering starts again at 0 without gaps.
TEST_F(TPlatMaildirAttachDeleteTest, WhatIsLeftIsTheTablesOwnRestNumberedAfresh) {
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<ULONG> Delete;
    std::vector<std::pair<int32_t, std::string>> Left;
    std::string Body;  // PR_BODY afterwards
  } Cases[] = {
      {"one file of three", C_WithFiles, {1}, {{0, "image/png"}, {1, "notes.txt"}}, "Grüße, see the files."},
      {"a whole message of one attached file",
       C_Headers + "Content-Type: application/pdf; name=\"only.pdf\"\nContent-Disposition: attachment; "
                   "filename=\"only.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n",
       {0}, {}, ""},
      {"an attached message and a multipart left empty",
       C_Headers + "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: text/plain\n\nbody\n"
                   "--m\nContent-Type: multipart/mixed; boundary=\"n\"\n\n"
                   "--n\nContent-Type: message/rfc822\n\nSubject: Inner\n\ninner\n"
                   "--n\nContent-Type: application/zip; name=\"a.zip\"\n\nPK\n--n--\n--m--\n",
       {0, 1}, {}, "body"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    Tree.AddMessage("", TMapiTestStore::UniqueName(100 + ++N), C.Text, "S");
  }
  Store = LogonMapiTestStore(Tree, "AttachTable", Session);
  SBinary Inbox;
  std::string Class;
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  // Every message has the subject "Files": the rows come in the order of the unique names.
  std::shared_ptr<IMAPIFolder> Folder = Open<IMAPIFolder>(*Store, Inbox);
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(Folder->GetContentsTable(0, Table), S_OK);
  SPropTagArray Cols{PR_ENTRYID};
  SRowSet Set;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Set), S_OK);
  // Checked before the loop, because the loop uses one index for both the rows and the cases.
  ASSERT_EQ(Set.aRow.size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE(C.Name);
    auto Message = Open<IMessage>(*Store, Set.aRow[I].lpProps[0].bin);
    ASSERT_TRUE(Message);
    for (ULONG Num : C.Delete) ASSERT_EQ(Message->DeleteAttach(Num, 0, nullptr, 0), S_OK);
    ASSERT_EQ(Message->SaveChanges(0), S_OK);
    auto Fresh = Open<IMessage>(*Store, Set.aRow[I].lpProps[0].bin);
    ASSERT_TRUE(Fresh);
    EXPECT_EQ(Rows(*Fresh), C.Left);
    EXPECT_EQ(Get(*Fresh, PR_SUBJECT_A).lpszA(), "Files");
    SPropValue Body = Get(*Fresh, PR_BODY_A);
    // A message without any text left may answer PR_BODY with an error value; that counts as an
    // empty body here, as in the case of the single attached file.
    EXPECT_EQ(PROP_TYPE(Body.ulPropTag) == PT_ERROR ? std::string() : Body.lpszA(), C.Body);
  }
  // What is left of a file keeps its data.
  auto First = Open<IMessage>(*Store, Set.aRow[0].lpProps[0].bin);
  std::shared_ptr<IMAPIProp> Notes;
  // notes.txt was number 2 before the save and is number 1 now that report.pdf is gone; its data
  // must have moved with it.
  ASSERT_EQ(First->OpenAttach(1, 0, Notes), S_OK);
  EXPECT_EQ(Get(*Notes, PR_ATTACH_DATA_BIN).bin, "the notes");
  EXPECT_TRUE(fs::is_empty(Tree.Root() / "tmp"));
}

// Each case steps in between DeleteAttach and SaveChanges. The save must return the expected
// error, leave the file as the case requires and leave nothing behind in "tmp".
TEST_F(TPlatMaildirAttachDeleteTest, AFailedSaveLeavesTheFileAsItWas) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path&)> Meanwhile;
    HRESULT Result;
    bool FileKept;  // else what another program made of it stays
  } Cases[] = {
      {"the swap fails",
       [](const fs::path& F) {
         // The plan is keyed by the file's name and the operation, here the swap of the new file
         // for the old; the error given is the one SaveChanges must return.
         TPlatMapiFaultPlan::Instance().Fail("File:" + F.filename().string(), "replace", E_FAIL);
       },
       E_FAIL, true},
      {"the file cannot be read",
       [](const fs::path& F) {
         TPlatMapiFaultPlan::Instance().Fail("File:" + F.filename().string(), "open", E_ACCESSDENIED);
       },
       E_ACCESSDENIED, true},
      {"another program removed it", [](const fs::path& F) { fs::remove(F); },
       MAPI_E_OBJECT_CHANGED, false},
      // Same parts, one header more: only the file's identity tells.
      {"another program wrote it anew",
       [](const fs::path& F) { std::ofstream(F, std::ios::binary) << "X-Label: work\n" << C_WithFiles; },
       MAPI_E_OBJECT_CHANGED, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPlatMapiFaultPlan::Instance().Clear();
    // Empties the folder of the previous case's message, since OpenOne expects to find just one.
    fs::remove_all(Tree.Root() / "cur");
    fs::create_directories(Tree.Root() / "cur");
    auto Message = OpenOne(C_WithFiles);
    ASSERT_EQ(Message->DeleteAttach(0, 0, nullptr, 0), S_OK);
    C.Meanwhile(File);
    // Taken after the interference and before the save. For the removed file it is the empty
    // string, so the comparison below also demands that the save does not bring the file back.
    const std::string Now = fs::exists(File) ? ReadAll(File) : std::string();
    EXPECT_EQ(Message->SaveChanges(0), C.Result);
    EXPECT_EQ(fs::exists(File) ? ReadAll(File) : std::string(), C.FileKept ? C_WithFiles : Now);
    EXPECT_TRUE(fs::is_empty(Tree.Root() / "tmp"));
    TPlatMapiFaultPlan::Instance().Clear();
  }
}

TEST_F(TPlatMaildirAttachDeleteTest, EncryptedMessagesAndWrongNumbersAreRefused) {
  auto Message = OpenOne(C_Headers +
                         "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\n"
                         "Content-Transfer-Encoding: base64\n\nMIAGCSqGSIb3DQEHA6CAMIACAQAx\n");
  EXPECT_EQ(Message->DeleteAttach(0, 0, nullptr, 0), MAPI_E_NOT_AVAILABLE);
  // The second message gets the same unique name and OpenOne expects one message, so the encrypted
  // one has to go first.
  fs::remove(File);
  auto Other = OpenOne(C_WithFiles);
  // C_WithFiles has the numbers 0 to 2, so 3 is the first that does not exist. The refused call
  // must leave no pending change: the save after it succeeds and the bytes stay the same.
  EXPECT_EQ(Other->DeleteAttach(3, 0, nullptr, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(Other->SaveChanges(0), S_OK);
  EXPECT_EQ(ReadAll(File), C_WithFiles) << "nothing deleted, nothing written";
}

// A child process deletes the attachments and is killed at each step of the rewrite in turn:
// the message's file is always there under its name, either the old message or the new one.
TEST_F(TPlatMaildirAttachDeleteTest, AKilledRewriteLeavesTheOldOrTheNewMessageWhole) {
  // Static, so that the lambda below can use it without a capture; only a lambda without captures
  // converts to the plain function pointer that the hook is given.
  static std::atomic<int> StepsLeft{-1};
  static auto Kill = [](const char*) {
    // fetch_sub returns the value before the subtraction: set to 2, the calls see 2, 1, 0 and the
    // third one kills. Below zero it never matches again, so a count larger than the number of
    // steps lets the save finish.
    if (StepsLeft.fetch_sub(1) == 0) ::raise(SIGKILL);
  };
  auto Message = OpenOne(C_WithFiles);
  for (ULONG Num : {0u, 1u, 2u}) ASSERT_EQ(Message->DeleteAttach(Num, 0, nullptr, 0), S_OK);
  std::string NewText;
  std::set<std::string> Seen;
  // Each round kills one step later; the first round in which the child exits by itself has passed
  // every step and ends the loop.
  for (int KillAt = 0;; ++KillAt) {
    // Puts the old message back, as the previous round may have left the new one. The object is
    // then opened again, because a save through one opened earlier would be refused with
    // MAPI_E_OBJECT_CHANGED.
    std::ofstream(File, std::ios::binary) << C_WithFiles;
    auto Again = Open<IMessage>(*Store, EntryId);
    ASSERT_TRUE(Again);
    for (ULONG Num : {0u, 1u, 2u}) ASSERT_EQ(Again->DeleteAttach(Num, 0, nullptr, 0), S_OK);
    // The child inherits the open message with its pending deletions; the counter and the hook are
    // set only in the child, so the kill cannot hit the test process. _exit skips destructors and
    // exit handlers that belong to the parent's run.
    pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      StepsLeft = KillAt;
      PlatMaildirSetWriteStepHook(+Kill);
      ::_exit(Again->SaveChanges(0) == S_OK ? 0 : 2);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    // Exactly one file under the old name after every kill: never none, never two. "tmp" is not
    // checked here, since a killed rewrite has no chance to tidy up.
    ASSERT_EQ(CurFiles(), (std::set<std::string>{Unique + ":2,RS"})) << "kill at " << KillAt;
    const std::string Bytes = ReadAll(File);
    if (WIFEXITED(Status)) {
      ASSERT_EQ(WEXITSTATUS(Status), 0);
      NewText = Bytes;
      break;
    }
    // The whole content is kept, because the finished new text is not known until the last round;
    // a half-written file would become an entry of its own and fail the comparison below.
    Seen.insert(Bytes == C_WithFiles ? "old" : "new:" + Bytes);
    ASSERT_LT(KillAt, 20) << "the rewrite ends";
  }
  ASSERT_NE(NewText, C_WithFiles);
  // Comparing whole texts relies on the rewrite giving the same bytes each time for the same
  // message and deletions.
  for (const std::string& S : Seen) EXPECT_TRUE(S == "old" || S == "new:" + NewText) << S;
  // Both outcomes must have been seen, which needs at least one hook step before the swap and one
  // after it; otherwise the loop would have tested only one side.
  EXPECT_TRUE(Seen.count("old")) << "a kill before the swap keeps the old message";
  EXPECT_TRUE(Seen.count("new:" + NewText)) << "a kill after the swap has the new one";
}

}  // namespace
