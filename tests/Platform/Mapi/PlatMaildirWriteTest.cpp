/*
 * Checks what writes to a maildir store do to the files on disk: tests change messages through the
 * MAPI interfaces, then look at file names, bytes and freshly opened objects. A test builds its
 * own tree, logs on through the fixture and finds entry ids with FolderIds and Messages. Reopening
 * a message matters, because it shows what was stored and not what the changed object remembers.
 * The final test goes below MAPI: a forked child calls TPlatMaildirWrite directly, a step hook
 * kills it part way, and the parent examines the folders left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMaildirWrite.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace fs = std::filesystem;

namespace {

// Together with the string name "Keywords" this set identifies the category property; the same
// name under another set would be a different property.
constexpr GUID C_PS_PUBLIC_STRINGS = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class TPlatMaildirWriteTest : public TMapiEntryTest {
 protected:
  // The fault plan, the log handler and the write step hook belong to the whole process, so they
  // are reset here as well as in TearDown: a test must not start with a fault or hook that an
  // earlier one left set.
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    PlatMaildirSetWriteStepHook(nullptr);
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    // MAPI is shut down first, while the silent log handler is still in place; the handlers and
    // the fault plan are reset after that.
    MAPIUninitialize();
    PlatMaildirSetWriteStepHook(nullptr);
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }

  std::shared_ptr<IMsgStore> Logon(const TMapiTestStore& Tree, const std::string& Profile) {
    return LogonMapiTestStore(Tree, Profile, FSession);
  }

  // Folder entry ids by display name ("" the Inbox).
  std::map<std::string, std::string> FolderIds(IMsgStore& Store) {
    std::map<std::string, std::string> Out;
    auto Top = Open<IMAPIFolder>(Store, Get(Store, PR_IPM_SUBTREE_ENTRYID).bin);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Top->GetHierarchyTable(0, Table), S_OK);
    // The rows carry their values in this column order: lpProps[0] is the entry id and lpProps[1]
    // the name.
    SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (auto& R : Rows.aRow) Out[R.lpProps[1].lpszA()] = R.lpProps[0].bin;
    SBinary Inbox;
    std::string Class;
    // An empty message class asks for the default receive folder, which is how the Inbox is found
    // without knowing its name.
    EXPECT_EQ(Store.GetReceiveFolder("", 0, Inbox, Class), S_OK);
    Out[""] = Inbox;
    return Out;
  }

  // The file names in a folder's cur/ and new/ ("cur/name").
  static std::set<std::string> Files(const fs::path& Folder) {
    std::set<std::string> Out;
    for (const char* Sub : {"cur", "new"})
      for (const auto& E : fs::directory_iterator(Folder / Sub)) Out.insert(std::string(Sub) + "/" + E.path().filename().string());
    return Out;
  }

  std::shared_ptr<IMAPISession> FSession;
};

TEST_F(TPlatMaildirWriteTest, ReadStateAndFollowUpFlagAreFlagLettersOfTheFileName) {
  TMapiTestStore Tree("flags");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("One"), "R");
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("Two"), "", true);
  auto Store = Logon(Tree, "Flags");
  auto Inbox = FolderIds(*Store)[""];
  auto Ids = Messages(*Store, Inbox);

  auto One = Open<IMessage>(*Store, Ids["One"]);
  // SetReadFlag renames the file at once, without SaveChanges: "R" gains S and becomes "RS".
  ASSERT_EQ(One->SetReadFlag(0), S_OK);
  EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,RS")));
  EXPECT_EQ(Get(*One, PR_MESSAGE_FLAGS).l & MSGFLAG_READ, static_cast<int32_t>(MSGFLAG_READ));
  // A property change waits for SaveChanges. Status 2 then adds F, and the letters stay in ASCII
  // order, so "RS" becomes "FRS" and not "RSF".
  ASSERT_EQ(One->SetProps({SPropValue::Long(PR_FLAG_STATUS, 2)}), S_OK);
  ASSERT_EQ(One->SaveChanges(0), S_OK);
  EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,FRS")));
  // Two steps lead back to the first name: clearing the read state takes S from "FRS", then saving
  // status 1 takes F, which leaves "R".
  ASSERT_EQ(One->SetReadFlag(CLEAR_READ_FLAG), S_OK);
  ASSERT_EQ(One->SetProps({SPropValue::Long(PR_FLAG_STATUS, 1)}), S_OK);  // completed: no letter
  ASSERT_EQ(One->SaveChanges(0), S_OK);
  EXPECT_EQ(Files(Tree.Root()), (std::set<std::string>{"cur/" + TMapiTestStore::UniqueName(1) + ":2,R",
                                                       "new/" + TMapiTestStore::UniqueName(2)}));
  // The completed state is kept beside the message; a fresh object sees all of it.
  auto Again = Open<IMessage>(*Store, Ids["One"]);
  EXPECT_EQ(Get(*Again, PR_FLAG_STATUS).l, 1);
  EXPECT_EQ(Get(*Again, PR_MESSAGE_FLAGS).l & MSGFLAG_READ, 0);

  // A new message marked read moves to cur/; its entry id stays.
  auto Two = Open<IMessage>(*Store, Ids["Two"]);
  // Suppressing the receipt still marks the message read. The file in new/ had no flag part, so it
  // gains the whole ":2,S" on its way to cur/.
  ASSERT_EQ(Two->SetReadFlag(SUPPRESS_RECEIPT), S_OK);
  EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(2) + ":2,S")));
  EXPECT_EQ(Messages(*Store, Inbox)["Two"], Ids["Two"]);
}

TEST_F(TPlatMaildirWriteTest, WritesToAMessageThatChangedMeanwhileAnswerObjectChanged) {
  TMapiTestStore Tree("changed");
  fs::path File = Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("One"));
  auto Store = Logon(Tree, "Changed");
  auto Ids = Messages(*Store, FolderIds(*Store)[""]);
  auto One = Open<IMessage>(*Store, Ids["One"]);
  // Another program flags it first.
  fs::rename(File, Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,F"));
  // The object was opened while the file had no flags, and the rename happened behind its back.
  // The call must report this and not overwrite the other program's F.
  EXPECT_EQ(One->SetReadFlag(0), MAPI_E_OBJECT_CHANGED);
  // Setting the property still succeeds because nothing is written yet; the conflict shows only
  // when SaveChanges reaches the file.
  ASSERT_EQ(One->SetProps({SPropValue::Long(PR_FLAG_STATUS, 0)}), S_OK);
  EXPECT_EQ(One->SaveChanges(0), MAPI_E_OBJECT_CHANGED);
  EXPECT_EQ(Files(Tree.Root()), (std::set<std::string>{"cur/" + TMapiTestStore::UniqueName(1) + ":2,F"}));
  // Opened again, the object writes.
  auto Fresh = Open<IMessage>(*Store, Ids["One"]);
  // The new object starts from the name with F, so marking it read gives "FS" and keeps the other
  // program's flag.
  EXPECT_EQ(Fresh->SetReadFlag(0), S_OK);
  EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,FS")));
}

TEST_F(TPlatMaildirWriteTest, CategoriesAndOwnPropertiesLiveInTheSideDatabaseOnly) {
  TMapiTestStore Tree("categories");
  std::string Text = TMapiTestStore::Message("One");
  fs::path File = Tree.AddMessage("", TMapiTestStore::UniqueName(1), Text);
  auto Store = Logon(Tree, "Categories");
  auto Ids = Messages(*Store, FolderIds(*Store)[""]);
  auto One = Open<IMessage>(*Store, Ids["One"]);
  MAPINAMEID Keywords;
  Keywords.lpguid = C_PS_PUBLIC_STRINGS;
  Keywords.ulKind = MNID_STRING;
  Keywords.lpwstrName = u"Keywords";
  SPropTagArray Tags;
  ASSERT_EQ(One->GetIDsFromNames({Keywords}, MAPI_CREATE, Tags), S_OK);
  // GetIDsFromNames returns a tag without a property type, so the type has to be put in before the
  // tag can carry a value.
  ULONG Tag = CHANGE_PROP_TYPE(Tags[0], PT_MV_UNICODE);
  SPropValue V;
  V.ulPropTag = Tag;
  V.MVszW = {u"Red", u"Blue"};
  // The second property is set by its number alone. It is there to show later that deleting the
  // categories leaves other stored properties in place.
  ASSERT_EQ(One->SetProps({V, SPropValue::Long(PROP_TAG(PT_LONG, 0x8123), 7)}), S_OK);
  ASSERT_EQ(One->SaveChanges(0), S_OK);

  auto Read = Open<IMessage>(*Store, Ids["One"]);
  SPropValue Got = Get(*Read, Tag);
  ASSERT_EQ(PROP_TYPE(Got.ulPropTag), PT_MV_UNICODE);
  EXPECT_EQ(Got.MVszW, (std::vector<std::u16string>{u"Red", u"Blue"}));
  EXPECT_EQ(Get(*Read, PROP_TAG(PT_LONG, 0x8123)).l, 7);
  // The mail file is untouched: same name, same bytes.
  std::ifstream In(File, std::ios::binary);
  // The file is opened by the path it had at the start, so a rename would fail this check just as
  // changed bytes would.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), Text);

  ASSERT_EQ(Read->DeleteProps({Tag}), S_OK);
  ASSERT_EQ(Read->SaveChanges(0), S_OK);
  auto After = Open<IMessage>(*Store, Ids["One"]);
  // A property that is absent comes back with the type PT_ERROR in its tag, so the type is tested
  // and not the value.
  EXPECT_EQ(PROP_TYPE(Get(*After, Tag).ulPropTag), PT_ERROR);
  EXPECT_EQ(Get(*After, PROP_TAG(PT_LONG, 0x8123)).l, 7);
}

TEST_F(TPlatMaildirWriteTest, MarkingReadRecordsAPendingReceiptAsSentWithoutSendingIt) {
  TMapiTestStore Tree("receipt");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  TMapiTestStore::Message("Wants", "Ann <ann@example.org>", "Bob <bob@example.org>",
                                          "Disposition-Notification-To: ann@example.org\n"));
  Tree.AddMessage("", TMapiTestStore::UniqueName(2),
                  TMapiTestStore::Message("Cleared", "Ann <ann@example.org>", "Bob <bob@example.org>",
                                          "Disposition-Notification-To: ann@example.org\n"));
  auto Store = Logon(Tree, "Receipt");
  auto Ids = Messages(*Store, FolderIds(*Store)[""]);
  auto Wants = Open<IMessage>(*Store, Ids["Wants"]);
  // The header asking for a receipt, on an unread message, is what makes the receipt pending.
  EXPECT_NE(Get(*Wants, PR_MESSAGE_FLAGS).l & MSGFLAG_NRN_PENDING, 0);
  ASSERT_EQ(Wants->SetReadFlag(0), S_OK);
  // Both bits are masked and only the read bit may remain, so this checks in one step that the
  // message is read and that nothing is pending any more.
  EXPECT_EQ(Get(*Open<IMessage>(*Store, Ids["Wants"]), PR_MESSAGE_FLAGS).l & (MSGFLAG_NRN_PENDING | MSGFLAG_READ),
            static_cast<int32_t>(MSGFLAG_READ));
  // Clearing the pending receipt leaves the message unread.
  auto Cleared = Open<IMessage>(*Store, Ids["Cleared"]);
  ASSERT_EQ(Cleared->SetReadFlag(CLEAR_RN_PENDING | CLEAR_NRN_PENDING), S_OK);
  EXPECT_EQ(Get(*Open<IMessage>(*Store, Ids["Cleared"]), PR_MESSAGE_FLAGS).l & (MSGFLAG_NRN_PENDING | MSGFLAG_READ), 0);
}

TEST_F(TPlatMaildirWriteTest, MoveKeepsTheEntryIdCopyGetsANewOneDeleteRemoves) {
  TMapiTestStore Tree("move");
  Tree.MakeFolder(".Archive");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("One"), "S");
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("Two"), "", true);
  Tree.AddMessage("", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("Three"));
  auto Store = Logon(Tree, "Move");
  auto Folders = FolderIds(*Store);
  auto Ids = Messages(*Store, Folders[""]);
  {
    auto One = Open<IMessage>(*Store, Ids["One"]);
    // This value is not part of the mail file, so finding the 5 again after the move and after the
    // copy shows that the stored properties go along with the message.
    ASSERT_EQ(One->SetProps({SPropValue::Long(PROP_TAG(PT_LONG, 0x8123), 5)}), S_OK);
    ASSERT_EQ(One->SaveChanges(0), S_OK);
  }
  auto Inbox = Open<IMAPIFolder>(*Store, Folders[""]);
  auto Archive = Open<IMAPIFolder>(*Store, Folders["Archive"]);
  ASSERT_EQ(Inbox->CopyMessages({Ids["One"], Ids["Two"]}, Archive.get(), MESSAGE_MOVE), S_OK);
  auto Moved = Messages(*Store, Folders["Archive"]);
  EXPECT_EQ(Moved["One"], Ids["One"]);
  EXPECT_EQ(Moved["Two"], Ids["Two"]);
  EXPECT_EQ(Get(*Open<IMessage>(*Store, Ids["One"]), PR_PARENT_ENTRYID).bin, Folders["Archive"]);
  EXPECT_EQ(Get(*Open<IMessage>(*Store, Ids["One"]), PROP_TAG(PT_LONG, 0x8123)).l, 5);
  // "One" keeps its S. "Two" came from new/ and arrives in cur/ with an empty flag list, still
  // unread.
  EXPECT_EQ(Files(Tree.Root() / ".Archive"),
            (std::set<std::string>{"cur/" + TMapiTestStore::UniqueName(1) + ":2,S",
                                   "cur/" + TMapiTestStore::UniqueName(2) + ":2,"}));
  // A message that is no longer here is refused; the others of the batch still go.
  EXPECT_EQ(Inbox->CopyMessages({Ids["One"], Ids["Three"]}, Archive.get(), MESSAGE_MOVE), MAPI_E_NOT_FOUND);
  EXPECT_EQ(Messages(*Store, Folders["Archive"]).size(), 3u);

  // A copy is a new message with the properties of its original.
  ASSERT_EQ(Archive->CopyMessages({Ids["One"]}, Inbox.get(), 0), S_OK);
  // The moves have emptied the Inbox, so a "One" listed here can only be the copy.
  auto Copies = Messages(*Store, Folders[""]);
  ASSERT_EQ(Copies.count("One"), 1u);
  EXPECT_NE(Copies["One"], Ids["One"]);
  EXPECT_EQ(Get(*Open<IMessage>(*Store, Copies["One"]), PROP_TAG(PT_LONG, 0x8123)).l, 5);
  // The Inbox is the root of the tree, so a file left over from writing the copy would lie in this
  // tmp/.
  EXPECT_TRUE(fs::is_empty(Tree.Root() / "tmp"));

  ASSERT_EQ(Inbox->DeleteMessages({Copies["One"]}, 0), S_OK);
  EXPECT_TRUE(Messages(*Store, Folders[""]).empty());
  Open<IMessage>(*Store, Copies["One"], MAPI_E_NOT_FOUND);
  // The id of the deleted copy must not be taken for its original, which is still in this folder.
  EXPECT_EQ(Archive->DeleteMessages({Copies["One"]}, 0), MAPI_E_NOT_FOUND);
}

// ---- crash trials ------------------------------------------------------------------------

std::atomic<int> GStepsLeft{-1};

void KillAtStep(const char*) {
  // fetch_sub returns the value before the subtraction, so 0 kills at the first step and 3 at the
  // fourth. SIGKILL cannot be caught, so no cleanup code runs, as in a real crash.
  if (GStepsLeft.fetch_sub(1) == 0) ::raise(SIGKILL);
}

// The unique names of the messages under a folder's cur/ and new/, with how often each is there.
std::map<std::string, int> Holdings(const std::vector<fs::path>& Folders) {
  std::map<std::string, int> Out;
  for (const auto& F : Folders)
    for (const char* Sub : {"cur", "new"})
      for (const auto& E : fs::directory_iterator(F / Sub)) {
        std::string Name = E.path().filename().string();
        // The name is cut at the colon, so a message counts as the same one whatever its flags. A
        // name without a colon is kept whole, since substr then gets npos.
        ++Out[Name.substr(0, Name.find(':'))];
      }
  return Out;
}

// A child process moves (or copies) every message of the Inbox and is killed at a step chosen
// by the seed; afterwards every message is whole, once (moved) or in both folders (copied, the
// copy whole), and never anywhere twice.
TEST_F(TPlatMaildirWriteTest, KillingABatchMoveOrCopyNeverLosesOrDuplicatesAMessage) {
  constexpr int C_Messages = 12;
  int Killed = 0;
  for (bool Copy : {false, true})
    for (unsigned Seed = 1; Seed <= 25; ++Seed) {
      TMapiTestStore Tree("crash");
      fs::path Archive = Tree.MakeFolder(".Archive");
      std::map<std::string, std::string> Texts;
      for (int N = 1; N <= C_Messages; ++N) {
        // The padding is 200000, 400000 or 0 bytes in turn, so that kills can fall inside large
        // files as well as between small ones. The number in "M1", "M2" and so on keeps the texts
        // distinct.
        std::string Text = TMapiTestStore::Message("M" + std::to_string(N)) + std::string(200000 * (N % 3), 'x');
        // Odd numbers are read, 4, 8 and 12 lie in new/, and 2, 6 and 10 are unread in cur/.
        Tree.AddMessage("", TMapiTestStore::UniqueName(N), Text, N % 2 ? "S" : "", N % 4 == 0);
        Texts[TMapiTestStore::UniqueName(N)] = Text;
      }
      // A fixed seed per trial lets a failure be repeated with the same kill step; the messages
      // below name the seed.
      std::mt19937 Random(Seed);
      // Each move has two steps, each copy of up to 600 kB a dozen.
      int KillAt = std::uniform_int_distribution<int>(0, Copy ? C_Messages * 8 : C_Messages * 2)(Random);
      pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        // Set only after the fork, so the parent's own counter and hook stay off.
        GStepsLeft = KillAt;
        PlatMaildirSetWriteStepHook(KillAtStep);
        for (const char* Sub : {"cur", "new"})
          for (const auto& E : fs::directory_iterator(Tree.Root() / Sub)) {
            TPlatMaildirFile File, Out;
            File.FileName = E.path().filename().string();
            File.InNew = Sub[0] == 'n';
            std::string Error;
            HRESULT Hr = Copy ? TPlatMaildirWrite::Copy(Tree.Root().string(), File, Archive.string(), Out, Error)
                              : TPlatMaildirWrite::Move(Tree.Root().string(), File, Archive.string(), Out, Error);
            // _exit ends the child without running the destructors and exit handlers it shares
            // with the parent's test run. Status 2 marks a failed write, which the parent does not
            // accept.
            if (FAILED(Hr)) ::_exit(2);
          }
        ::_exit(0);
      }
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      ASSERT_TRUE(WIFSIGNALED(Status) || (WIFEXITED(Status) && WEXITSTATUS(Status) == 0)) << "seed " << Seed;
      Killed += WIFSIGNALED(Status);

      std::map<std::string, int> Inbox = Holdings({Tree.Root()}), Archived = Holdings({Archive});
      if (!Copy) {
        std::map<std::string, int> All = Holdings({Tree.Root(), Archive});
        // The size catches a lost message, the counts below a duplicated one: a message present in
        // both folders would count 2.
        ASSERT_EQ(All.size(), static_cast<size_t>(C_Messages)) << "seed " << Seed;
        for (const auto& [Name, Count] : All) EXPECT_EQ(Count, 1) << Name << " seed " << Seed;
      } else {
        // Copying must leave the source alone, so all twelve are still in the Inbox wherever the
        // kill fell.
        EXPECT_EQ(Inbox.size(), static_cast<size_t>(C_Messages)) << "seed " << Seed;
      }
      // Every file in a folder is a whole message.
      for (const auto& Folder : {Tree.Root(), Archive})
        for (const char* Sub : {"cur", "new"})
          for (const auto& E : fs::directory_iterator(Folder / Sub)) {
            std::ifstream In(E.path(), std::ios::binary);
            std::string Bytes((std::istreambuf_iterator<char>(In)), {});
            bool Known = false;
            // A file cut short equals none of the texts. Only cur/ and new/ are read, so an
            // unfinished file in tmp/ does not count against the trial.
            for (const auto& [Name, Text] : Texts) Known |= Bytes == Text;
            EXPECT_TRUE(Known) << E.path() << " seed " << Seed;
          }
    }
  // The trial means something only when most children die mid-batch.
  EXPECT_GT(Killed, 30);
}

}  // namespace
