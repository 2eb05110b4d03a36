/*
 * Checks what MAPI folder calls do to a Maildir++ tree on disk: creating, renaming, copying,
 * moving and deleting folders, and filing messages into a folder that has no directory. The
 * session tests build a tree, log on to it through the fixture, map folder paths to entry ids,
 * make their calls and then look at the map and the directories again. Entry ids are the main
 * measure: a rename or a move within a store must keep them, while a copy must get new ones. The
 * last test opens no session; it forks children that run the tree operations directly, kills them
 * at a chosen step through a process-wide hook, and inspects what is left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "Platform/Mapi/PlatMaildirFolderWrite.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMaildirWrite.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace fs = std::filesystem;

namespace {

// The property set that holds the "Keywords" named property, under which MAPI keeps a message's
// categories; CategoriesTag looks the name up in it.
constexpr GUID C_PS_PUBLIC_STRINGS = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// C_OpenIfExists and C_FolderMove share the value 1 because they belong to different calls: the
// first goes to CreateFolder, the second to CopyFolder.
constexpr ULONG C_OpenIfExists = 0x1, C_FolderMove = 0x1, C_CopySubfolders = 0x10;
constexpr ULONG C_DelMessages = 0x1, C_DelFolders = 0x4;
// What DeleteFolder must return when the folder has subfolders and the caller did not pass
// C_DelFolders.
constexpr HRESULT C_HasFolders = MakeHResult(0x80040609);

// Brings MAPI up and down around each test and resets the process-wide state (fault plan, log
// handler, step hook) on both sides, so that nothing set by one test reaches the next.
class TPlatMaildirFolderWriteTest : public TMapiEntryTest {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    // An empty handler drops log lines, since several tests provoke errors on purpose; TearDown
    // puts nullptr back.
    PlatMapiSetLogHandler([](const std::string&) {});
    PlatMaildirSetFolderStepHook(nullptr);
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    // The session has to go before MAPIUninitialize. Stores and folders are locals of the test
    // body, so they are already released by the time this runs.
    FSession.reset();
    MAPIUninitialize();
    PlatMaildirSetFolderStepHook(nullptr);
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }

  // Logs on to the trees (each a store of one profile); the stores in the trees' order.
  std::vector<std::shared_ptr<IMsgStore>> Logon(const std::vector<const TMapiTestStore*>& Trees,
                                                const std::string& Profile) {
    // Each store is named after the profile plus its index, so profile "Move" with two trees gives
    // "Move0" and "Move1". The names must differ, because the stores are found again by them
    // below.
    std::vector<TMapiTestProfileStore> Entries;
    for (size_t I = 0; I < Trees.size(); ++I)
      Entries.emplace_back(Trees[I]->Root().string(), Profile + std::to_string(I), I == 0);
    WriteMapiTestProfile(Profile, Entries);
    EXPECT_EQ(MAPILogonEx(0, Profile, "", MAPI_EXTENDED | MAPI_NEW_SESSION, FSession), S_OK);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(FSession->GetMsgStoresTable(0, Table), S_OK);
    // The values in each row come in the order of these columns: lpProps[0] is the entry id and
    // lpProps[1] the display name.
    SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    // Going through a map by name makes the result follow the order of Trees, whatever order the
    // stores table has.
    std::map<std::string, std::string> ByName;
    for (auto& R : Rows.aRow) ByName[R.lpProps[1].lpszA()] = R.lpProps[0].bin;
    std::vector<std::shared_ptr<IMsgStore>> Stores;
    for (size_t I = 0; I < Trees.size(); ++I) {
      std::shared_ptr<IMsgStore> Store;
      EXPECT_EQ(FSession->OpenMsgStore(ByName[Profile + std::to_string(I)], nullptr, MAPI_BEST_ACCESS, Store), S_OK);
      Stores.push_back(Store);
    }
    return Stores;
  }
  // Shorthand for a profile with a single store, which is therefore named Profile + "0".
  std::shared_ptr<IMsgStore> Logon(const TMapiTestStore& Tree, const std::string& Profile) {
    return Logon(std::vector<const TMapiTestStore*>{&Tree}, Profile)[0];
  }

  // Every folder's entry id by its path of display names ("Work/Sub"); "" is the top.
  std::map<std::string, std::string> Tree(IMsgStore& Store) {
    // Walks the hierarchy with a work list instead of recursion. A path is pushed only after its
    // entry id is in Out, so the lookup when it is popped always finds it. Each call reads the
    // store anew, which is what lets tests compare a map from before a change with one from after
    // it.
    std::map<std::string, std::string> Out;
    Out[""] = Get(Store, PR_IPM_SUBTREE_ENTRYID).bin;
    std::vector<std::string> Todo{""};
    while (!Todo.empty()) {
      // Taken by value, because pop_back destroys the element and Path is still needed for the
      // children's names.
      const std::string Path = Todo.back();
      Todo.pop_back();
      auto Folder = Open<IMAPIFolder>(Store, Out[Path]);
      std::shared_ptr<IMAPITable> Table;
      EXPECT_EQ(Folder->GetHierarchyTable(0, Table), S_OK);
      SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
      SRowSet Rows;
      EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
      for (auto& R : Rows.aRow) {
        // Children of the top get no leading slash: "Work" under "" stays "Work", and "Sub" under
        // it becomes "Work/Sub". Two siblings that show the same name would share one key, and the
        // later row would win.
        const std::string Child = Path.empty() ? R.lpProps[1].lpszA() : Path + "/" + R.lpProps[1].lpszA();
        Out[Child] = R.lpProps[0].bin;
        Todo.push_back(Child);
      }
    }
    return Out;
  }

  static ULONG CategoriesTag(IMAPIProp& Object) {
    // A named property has no fixed id, so the object is asked for one, and MAPI_CREATE assigns it
    // when the name is new. The tag that comes back does not carry the type, so PT_MV_UNICODE (a
    // list of strings) is set on it before use.
    MAPINAMEID Keywords;
    Keywords.lpguid = C_PS_PUBLIC_STRINGS;
    Keywords.ulKind = MNID_STRING;
    Keywords.lpwstrName = u"Keywords";
    SPropTagArray Tags;
    EXPECT_EQ(Object.GetIDsFromNames({Keywords}, MAPI_CREATE, Tags), S_OK);
    return CHANGE_PROP_TYPE(Tags[0], PT_MV_UNICODE);
  }

  // Kept in the fixture so that the session outlives the call to Logon and stays open while the
  // test uses its stores.
  std::shared_ptr<IMAPISession> FSession;
};

// A store with "Work" (two messages, one with categories) holding "Sub" (one message), and an
// empty "Archive".
struct TWorkTree {
  // Maildir++ keeps all folders side by side in the root and writes nesting with dots, so
  // ".Work.Sub" is the folder "Sub" inside "Work", not a directory within ".Work".
  explicit TWorkTree(const std::string& Hint) : Tree(Hint) {
    Tree.MakeFolder(".Work");
    Tree.MakeFolder(".Work.Sub");
    Tree.MakeFolder(".Archive");
    Tree.AddMessage(".Work", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("W1"), "S");
    Tree.AddMessage(".Work", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("W2"), "", true);
    Tree.AddMessage(".Work.Sub", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("S1"));
  }
  TMapiTestStore Tree;
};

}  // namespace

TEST_F(TPlatMaildirFolderWriteTest, CreatesFoldersWholeAndRefusesTakenOrBadNames) {
  TWorkTree W("create");
  auto Store = Logon(W.Tree, "Create");
  auto Top = Open<IMAPIFolder>(*Store, Tree(*Store)[""]);
  std::shared_ptr<IMAPIFolder> Made;
  // The first argument, 1, is the MAPI folder type for an ordinary folder.
  ASSERT_EQ(Top->CreateFolder(1, u"Projects", u"", MAPI_UNICODE, Made), S_OK);
  ASSERT_TRUE(Made);
  EXPECT_EQ(Get(*Made, PR_DISPLAY_NAME_A).lpszA(), "Projects");
  for (const char* Sub : {"cur", "new", "tmp"}) EXPECT_TRUE(fs::is_directory(W.Tree.Root() / ".Projects" / Sub));
  EXPECT_TRUE(fs::is_empty(W.Tree.Root() / "tmp")) << "nothing is left behind in tmp/";

  std::shared_ptr<IMAPIFolder> Again;
  // A taken name is refused by default; with C_OpenIfExists the same call succeeds and hands back
  // the existing folder, shown by the equal entry ids.
  EXPECT_EQ(Top->CreateFolder(1, u"Projects", u"", MAPI_UNICODE, Again), MAPI_E_COLLISION);
  EXPECT_EQ(Top->CreateFolder(1, u"Projects", u"", MAPI_UNICODE | C_OpenIfExists, Again), S_OK);
  EXPECT_EQ(Get(*Again, PR_ENTRYID).bin, Get(*Made, PR_ENTRYID).bin);

  std::shared_ptr<IMAPIFolder> Inner;
  // The dot is also the separator between levels in a directory name, so "Q1.2024" must not come
  // back as a folder "Q1" holding "2024".
  ASSERT_EQ(Made->CreateFolder(1, u"Q1.2024", u"", MAPI_UNICODE, Inner), S_OK);
  EXPECT_TRUE(Tree(*Store).count("Projects/Q1.2024")) << "a dot inside a name stays a name";

  // A slash would split the path, "." and ".." are special directory entries, \x07 is a control
  // character, and the last name is empty. Each must be refused as an argument error.
  for (const char16_t* Bad : {u"a/b", u"..", u".", u"bell\x07", u""}) {
    std::shared_ptr<IMAPIFolder> None;
    EXPECT_EQ(Top->CreateFolder(1, Bad, u"", MAPI_UNICODE, None), E_INVALIDARG)
        << TPlatMapiValue::ToUtf8(Bad);
  }
}

TEST_F(TPlatMaildirFolderWriteTest, RenameKeepsEntryIdsAndTakesSubfoldersAlong) {
  TWorkTree W("rename");
  auto Store = Logon(W.Tree, "Rename");
  // Ids and messages are taken before the rename, as the later checks compare against them.
  auto Before = Tree(*Store);
  auto Msgs = Messages(*Store, Before["Work/Sub"]);
  auto Work = Open<IMAPIFolder>(*Store, Before["Work"]);
  // Setting the display name on a folder is the rename itself. The refused rename further down
  // gets its collision from SetProps, not from SaveChanges.
  ASSERT_EQ(Work->SetProps({SPropValue::Text(PR_DISPLAY_NAME, "Office")}), S_OK);
  ASSERT_EQ(Work->SaveChanges(0), S_OK);
  auto After = Tree(*Store);
  EXPECT_EQ(After["Office"], Before["Work"]) << "the folder keeps its entry id";
  EXPECT_EQ(After["Office/Sub"], Before["Work/Sub"]);
  EXPECT_FALSE(After.count("Work"));
  EXPECT_EQ(Messages(*Store, After["Office/Sub"]), Msgs) << "messages keep their entry ids";
  // The subfolder's directory carries its parent's name, so renaming "Work" has to rename
  // ".Work.Sub" as well; if it stayed behind, "Sub" would hang under a "Work" that has no
  // directory.
  EXPECT_EQ(W.Tree.FolderDirs(), (std::set<std::string>{".Archive", ".Office", ".Office.Sub"}));

  auto Office = Open<IMAPIFolder>(*Store, After["Office"]);
  // "Archive" already exists beside "Office". The whole map is compared afterwards, so a rename
  // that moved only some of the directories before failing would show up.
  EXPECT_EQ(Office->SetProps({SPropValue::Text(PR_DISPLAY_NAME, "Archive")}), MAPI_E_COLLISION);
  EXPECT_EQ(Tree(*Store), After) << "a refused rename changes nothing";
}

TEST_F(TPlatMaildirFolderWriteTest, CopyMakesNewMessagesWithTheirSideDataAndLeavesTheOriginal) {
  TWorkTree W("copy");
  auto Store = Logon(W.Tree, "Copy");
  auto Ids = Tree(*Store);
  auto W1 = Open<IMessage>(*Store, Messages(*Store, Ids["Work"])["W1"]);
  // The tag is fetched once and used for both the original and the copy, which works here because
  // both are in the same store.
  const ULONG Cat = CategoriesTag(*W1);
  SPropValue V;
  V.ulPropTag = Cat;
  V.MVszW = {u"Red"};
  ASSERT_EQ(W1->SetProps({V}), S_OK);
  // The category has to be saved before the folder is copied, because the copy is made from what
  // is stored, not from this open message object.
  ASSERT_EQ(W1->SaveChanges(0), S_OK);

  auto Top = Open<IMAPIFolder>(*Store, Ids[""]);
  auto Archive = Open<IMAPIFolder>(*Store, Ids["Archive"]);
  ASSERT_EQ(Top->CopyFolder(Ids["Work"], Archive.get(), u"Work 2024", MAPI_UNICODE | C_CopySubfolders), S_OK);
  auto After = Tree(*Store);
  ASSERT_TRUE(After.count("Archive/Work 2024/Sub"));
  // Both the folder and its messages must get ids of their own. If a copy shared an id with its
  // original, opening by that id could reach either of them.
  EXPECT_NE(After["Archive/Work 2024"], Ids["Work"]);
  auto Copies = Messages(*Store, After["Archive/Work 2024"]);
  auto Originals = Messages(*Store, Ids["Work"]);
  ASSERT_EQ(Copies.size(), 2u);
  EXPECT_EQ(Originals.size(), 2u) << "the original stays";
  EXPECT_NE(Copies["W1"], Originals["W1"]) << "a copy is a new message";
  EXPECT_EQ(Messages(*Store, After["Archive/Work 2024/Sub"]).size(), 1u);
  auto CopyW1 = Open<IMessage>(*Store, Copies["W1"]);
  EXPECT_EQ(Get(*CopyW1, Cat).MVszW, std::vector<std::u16string>{u"Red"}) << "categories go with the copy";
  EXPECT_TRUE(fs::is_empty(W.Tree.Root() / "tmp"));

  // The first copy already took the name "Work 2024" in Archive, so a second one must be refused
  // rather than merged into it.
  EXPECT_EQ(Top->CopyFolder(Ids["Work"], Archive.get(), u"Work 2024", MAPI_UNICODE), MAPI_E_COLLISION);
  auto Work = Open<IMAPIFolder>(*Store, Ids["Work"]);
  // The target is the source folder itself. The copy would become ".Work.Again", part of the very
  // tree being copied.
  EXPECT_EQ(Top->CopyFolder(Ids["Work"], Work.get(), u"Again", MAPI_UNICODE | C_CopySubfolders), E_INVALIDARG)
      << "never into its own subtree";
}

TEST_F(TPlatMaildirFolderWriteTest, MoveKeepsEveryEntryIdWithinAStoreAndCarriesDataAcrossStores) {
  TWorkTree W("move");
  TMapiTestStore Other("move-other");
  // Both trees are stores of one profile, so a folder of the second can be given as the target to
  // a folder of the first within one session.
  auto Stores = Logon({&W.Tree, &Other}, "Move");
  IMsgStore& Store = *Stores[0];
  auto Ids = Tree(Store);
  auto SubMsgs = Messages(Store, Ids["Work/Sub"]);
  auto Top = Open<IMAPIFolder>(Store, Ids[""]);
  auto Archive = Open<IMAPIFolder>(Store, Ids["Archive"]);
  // An empty name means the folder keeps its own, so "Work" arrives as "Archive/Work".
  ASSERT_EQ(Top->CopyFolder(Ids["Work"], Archive.get(), u"", MAPI_UNICODE | C_FolderMove | C_CopySubfolders), S_OK);
  auto After = Tree(Store);
  EXPECT_EQ(After["Archive/Work"], Ids["Work"]);
  EXPECT_EQ(After["Archive/Work/Sub"], Ids["Work/Sub"]);
  EXPECT_EQ(Messages(Store, After["Archive/Work/Sub"]), SubMsgs);
  EXPECT_FALSE(After.count("Work"));

  // To another store: the folder arrives whole and leaves the first store.
  auto OtherTop = Open<IMAPIFolder>(*Stores[1], Tree(*Stores[1])[""]);
  // C_CopySubfolders is left out here, yet "Work/Sub" must still arrive: a move takes the
  // subfolders along in any case, as they could not stay behind without their parent. Entry ids
  // are not compared this time, only the messages' counts.
  ASSERT_EQ(Archive->CopyFolder(After["Archive/Work"], OtherTop.get(), u"", MAPI_UNICODE | C_FolderMove), S_OK);
  auto There = Tree(*Stores[1]);
  ASSERT_TRUE(There.count("Work/Sub"));
  EXPECT_EQ(Messages(*Stores[1], There["Work"]).size(), 2u);
  EXPECT_EQ(Messages(*Stores[1], There["Work/Sub"]).size(), 1u);
  EXPECT_FALSE(Tree(Store).count("Archive/Work"));
}

// A directory name that another program wrote in bytes that are not UTF-8 is shown with
// U+FFFD for them, and the folder is still its directory: opened by its entry id it lists its
// messages, and moved or copied under the name it shows, its directory keeps its own bytes.
TEST_F(TPlatMaildirFolderWriteTest, AFolderNameThatIsNotUtf8IsShownWithReplacementsAndKeepsItsBytes) {
  // U+FFFD written as UTF-8, which is what the display name shows in place of the byte 0xFF.
  const std::string Fffd = "\xEF\xBF\xBD";
  TMapiTestStore T("raw-name");
  // The byte 0xFF never occurs in UTF-8, so this name cannot be decoded as it stands.
  T.MakeFolder(".Bad\xFF");
  T.MakeFolder(".Archive");
  T.AddMessage(".Bad\xFF", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("R1"));
  auto Store = Logon(T, "RawName");
  auto Ids = Tree(*Store);
  ASSERT_TRUE(Ids.count("Bad" + Fffd));
  // Converting to UTF-16 and back leaves only valid UTF-8 unchanged, so a raw byte that slipped
  // into a display name would make the two strings differ.
  for (const auto& [Path, Id] : Ids)
    EXPECT_EQ(TPlatMapiValue::ToUtf8(TPlatMapiValue::ToUtf16(Path)), Path) << "not UTF-8: " << Path;
  const std::string BadId = Ids["Bad" + Fffd];
  EXPECT_EQ(Messages(*Store, BadId).size(), 1u);

  // Moved as the program moves a folder: under the name it shows.
  auto Top = Open<IMAPIFolder>(*Store, Ids[""]);
  auto Archive = Open<IMAPIFolder>(*Store, Ids["Archive"]);
  // The shown name has lost the original byte. Encoding it as a new name would give a directory
  // with the three bytes of U+FFFD, so the move has to notice that this is the folder's current
  // name and reuse the bytes on disk.
  const std::u16string Shown = TPlatMapiValue::ToUtf16("Bad" + Fffd);
  ASSERT_EQ(Top->CopyFolder(BadId, Archive.get(), Shown, MAPI_UNICODE | C_FolderMove), S_OK);
  EXPECT_EQ(T.FolderDirs(), (std::set<std::string>{".Archive", ".Archive.Bad\xFF"}));
  auto After = Tree(*Store);
  EXPECT_EQ(After["Archive/Bad" + Fffd], BadId);
  EXPECT_EQ(Messages(*Store, BadId).size(), 1u);

  // Copied back without a new name, and renamed to its own shown name: the bytes stay.
  ASSERT_EQ(Archive->CopyFolder(BadId, Top.get(), u"", MAPI_UNICODE), S_OK);
  // The copy at the top carries the raw byte too, and the source in Archive is untouched.
  EXPECT_EQ(T.FolderDirs(), (std::set<std::string>{".Archive", ".Archive.Bad\xFF", ".Bad\xFF"}));
  // BadId still opens the folder that was moved into Archive, not the new copy at the top, because
  // the move kept its id.
  auto Moved = Open<IMAPIFolder>(*Store, BadId);
  ASSERT_EQ(Moved->SetProps({SPropValue::Text(PR_DISPLAY_NAME_W, "Bad" + Fffd)}), S_OK);
  EXPECT_EQ(T.FolderDirs(), (std::set<std::string>{".Archive", ".Archive.Bad\xFF", ".Bad\xFF"}));
  // A new name is the program's own, encoded as every other.
  ASSERT_EQ(Moved->SetProps({SPropValue::Text(PR_DISPLAY_NAME_W, "Good")}), S_OK);
  // Only the folder in Archive is renamed. The copy at the top is a separate folder and keeps its
  // raw name.
  EXPECT_EQ(T.FolderDirs(), (std::set<std::string>{".Archive", ".Archive.Good", ".Bad\xFF"}));
}

TEST_F(TPlatMaildirFolderWriteTest, DeleteAsksForTheFlagsAndRemovesTheWholeTree) {
  TWorkTree W("delete");
  auto Store = Logon(W.Tree, "Delete");
  auto Ids = Tree(*Store);
  auto Top = Open<IMAPIFolder>(*Store, Ids[""]);
  // Permission to delete messages does not cover subfolders. "Work" holds "Sub", so the call must
  // refuse and leave the tree as it is for the next steps.
  EXPECT_EQ(Top->DeleteFolder(Ids["Work"], C_DelMessages), C_HasFolders);
  // "Work/Sub" exists, but it is a grandchild of Top, and DeleteFolder looks only at direct
  // children.
  EXPECT_EQ(Top->DeleteFolder(Ids["Work/Sub"], C_DelMessages | C_DelFolders), MAPI_E_NOT_FOUND)
      << "only a folder's own subfolders";
  ASSERT_EQ(Top->DeleteFolder(Ids["Work"], C_DelMessages | C_DelFolders), S_OK);
  EXPECT_EQ(W.Tree.FolderDirs(), std::set<std::string>{".Archive"});
  EXPECT_TRUE(fs::is_empty(W.Tree.Root() / "tmp"));
  // The third argument is the result expected from opening: the old entry id must no longer lead
  // to a folder.
  Open<IMAPIFolder>(*Store, Ids["Work"], MAPI_E_NOT_FOUND);
}

namespace {

// A store whose "Work" has no directory of its own: ".Work.2025.Q4" and ".Work.2026.Q4" (one
// message each), an empty "Archive", and two messages in the Inbox.
struct TMissingParentTree {
  // "Work/2025" and "Work/2026" have no directories either. All three exist only as parts of the
  // longer names, and the store must still show them as folders with entry ids.
  explicit TMissingParentTree(const std::string& Hint) : Tree(Hint) {
    Tree.MakeFolder(".Work.2025.Q4");
    Tree.MakeFolder(".Work.2026.Q4");
    Tree.MakeFolder(".Archive");
    Tree.AddMessage(".Work.2025.Q4", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Q25"));
    Tree.AddMessage(".Work.2026.Q4", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("Q26"));
    // An empty directory name stands for the root itself, whose messages Maildir++ treats as the
    // Inbox.
    Tree.AddMessage("", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("I1"));
    Tree.AddMessage("", TMapiTestStore::UniqueName(4), TMapiTestStore::Message("I2"));
  }
  TMapiTestStore Tree;
};

}  // namespace

// Filing a message into a folder that has no directory makes the directory, as a Maildir++
// server does when the first message arrives; the folder stays the same folder.
TEST_F(TPlatMaildirFolderWriteTest, AMessageFiledIntoAMissingParentMakesItsDirectory) {
  // One way the name ".Work" can be occupied before the message is filed, with the result expected
  // from the move.
  struct Case {
    const char* Before;  // what holds the name ".Work" before
    HRESULT Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {"nothing", S_OK, "the directory is made whole"},
      {"bare directory", S_OK, "a directory of the name without cur/ and new/ gets them"},
      {"file", E_FAIL, "a file holds the name: the message stays where it was"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    TMissingParentTree W("file-into-missing" + std::to_string(++N));
    const fs::path Work = W.Tree.Root() / ".Work";
    // The obstacle is put in place before the logon, so the store meets it from the start.
    if (std::string(C.Before) == "bare directory") fs::create_directory(Work);
    if (std::string(C.Before) == "file") std::ofstream(Work) << "not a folder";
    auto Store = Logon(W.Tree, "FileIntoMissing" + std::to_string(N));
    const auto Ids = Tree(*Store);
    ASSERT_TRUE(Ids.count("Work/2025/Q4"));
    const auto Inbox = Messages(*Store, Ids.at("Inbox"));
    auto InboxFolder = Open<IMAPIFolder>(*Store, Ids.at("Inbox"));
    auto WorkFolder = Open<IMAPIFolder>(*Store, Ids.at("Work"));
    // MESSAGE_MOVE makes this a move, so on failure the message must still be in the Inbox, and on
    // success it must appear in "Work" with its old id.
    EXPECT_EQ(InboxFolder->CopyMessages({Inbox.at("I1")}, WorkFolder.get(), MESSAGE_MOVE),
              C.Expected);
    // Checked for the failing case too: even with a file in the way, "Work" stays visible as a
    // folder because its subfolders' names imply it.
    EXPECT_EQ(Tree(*Store), Ids) << "every folder keeps its entry id";
    if (FAILED(C.Expected)) {
      MAPIERROR Error;
      // The error is asked of the folder the call was made on, and its text must name the path
      // that is blocked, so that a user can find the file.
      InboxFolder->GetLastError(C.Expected, 0, Error);
      EXPECT_NE(Error.lpszError.find(Work.string()), std::string::npos) << Error.lpszError;
      EXPECT_EQ(Messages(*Store, Ids.at("Inbox")), Inbox);
      EXPECT_TRUE(fs::is_regular_file(Work));
      continue;
    }
    for (const char* Sub : {"cur", "new", "tmp"}) EXPECT_TRUE(fs::is_directory(Work / Sub)) << Sub;
    EXPECT_EQ(Messages(*Store, Ids.at("Work")),
              (std::map<std::string, std::string>{{"I1", Inbox.at("I1")}}))
        << "the moved message keeps its entry id";
    // Once made, the directory is the folder's: a copy goes there like into any folder.
    ASSERT_EQ(InboxFolder->CopyMessages({Inbox.at("I2")}, WorkFolder.get(), 0), S_OK);
    EXPECT_EQ(Messages(*Store, Ids.at("Work")).size(), 2u);
    // The message further down was there before "Work" got its directory and must still be found
    // afterwards.
    EXPECT_EQ(Messages(*Store, Ids.at("Work/2026/Q4")).size(), 1u);
    EXPECT_TRUE(fs::is_empty(W.Tree.Root() / "tmp")) << "nothing is left behind in tmp/";
  }
}

// A folder without a directory is written through its subfolders' directories, as a folder's
// subfolders go along with it: created in, renamed, moved, copied and deleted.
TEST_F(TPlatMaildirFolderWriteTest, AMissingParentIsRenamedMovedCopiedAndDeletedWithItsSubfolders) {
  TMissingParentTree W("missing-writes");
  auto Store = Logon(W.Tree, "MissingWrites");
  const auto Ids = Tree(*Store);
  const auto Q25 = Messages(*Store, Ids.at("Work/2025/Q4"));
  auto Top = Open<IMAPIFolder>(*Store, Ids.at(""));
  auto Archive = Open<IMAPIFolder>(*Store, Ids.at("Archive"));
  auto Work = Open<IMAPIFolder>(*Store, Ids.at("Work"));

  std::shared_ptr<IMAPIFolder> Made;
  ASSERT_EQ(Work->CreateFolder(1, u"New", u"", MAPI_UNICODE, Made), S_OK);
  EXPECT_TRUE(fs::is_directory(W.Tree.Root() / ".Work.New" / "cur"));
  EXPECT_FALSE(fs::exists(W.Tree.Root() / ".Work"))
      << "a subfolder makes no directory for its parent";
  // The name counts as taken although no ".Work" exists on disk, because the subfolders imply the
  // folder. With C_OpenIfExists that implied folder is returned, again without making a directory.
  EXPECT_EQ(Top->CreateFolder(1, u"Work", u"", MAPI_UNICODE, Made), MAPI_E_COLLISION)
      << "its name is taken";
  ASSERT_EQ(Top->CreateFolder(1, u"Work", u"", MAPI_UNICODE | C_OpenIfExists, Made), S_OK);
  EXPECT_EQ(Get(*Made, PR_ENTRYID).bin, Ids.at("Work"));
  EXPECT_FALSE(fs::exists(W.Tree.Root() / ".Work"));
  // Taken again here because "Work/New" was added after Ids was read.
  const auto Before = Tree(*Store);

  ASSERT_EQ(Work->SetProps({SPropValue::Text(PR_DISPLAY_NAME, "Job")}), S_OK);
  auto Renamed = Tree(*Store);
  // The suffixes cover all levels, with "" for the folder itself: "Job/2025/Q4" must have the id
  // that "Work/2025/Q4" had. "Job/2025" has no directory on either side of the rename, and its id
  // must survive all the same.
  for (const char* Path : {"", "/2025", "/2025/Q4", "/2026", "/2026/Q4", "/New"})
    EXPECT_EQ(Renamed[std::string("Job") + Path], Before.at(std::string("Work") + Path))
        << "Job" << Path;
  EXPECT_FALSE(Renamed.count("Work"));
  // No plain ".Job" appears; only the directories that existed are renamed, each with the new
  // first part.
  EXPECT_EQ(W.Tree.FolderDirs(),
            (std::set<std::string>{".Archive", ".Job.2025.Q4", ".Job.2026.Q4", ".Job.New"}));
  EXPECT_EQ(Messages(*Store, Renamed["Job/2025/Q4"]), Q25) << "messages keep their entry ids";
  // The Work object opened before the rename is still usable, since its entry id did not change.
  EXPECT_EQ(Work->SetProps({SPropValue::Text(PR_DISPLAY_NAME, "Archive")}), MAPI_E_COLLISION);
  EXPECT_EQ(Tree(*Store), Renamed) << "a refused rename changes nothing";

  ASSERT_EQ(Top->CopyFolder(Renamed["Job"], Archive.get(), u"",
                            MAPI_UNICODE | C_FolderMove | C_CopySubfolders),
            S_OK);
  auto Moved = Tree(*Store);
  EXPECT_EQ(Moved["Archive/Job"], Before.at("Work"));
  EXPECT_EQ(Moved["Archive/Job/2026"], Before.at("Work/2026"));
  EXPECT_EQ(Moved["Archive/Job/2026/Q4"], Before.at("Work/2026/Q4"));
  EXPECT_EQ(W.Tree.FolderDirs(),
            (std::set<std::string>{".Archive", ".Archive.Job.2025.Q4", ".Archive.Job.2026.Q4",
                                   ".Archive.Job.New"}));

  // A copy with its subfolders is what it copies: a parent without a directory.
  ASSERT_EQ(Archive->CopyFolder(Moved["Archive/Job"], Top.get(), u"Copy",
                                MAPI_UNICODE | C_CopySubfolders),
            S_OK);
  auto Copied = Tree(*Store);
  EXPECT_NE(Copied["Copy"], Before.at("Work"));
  EXPECT_EQ(Messages(*Store, Copied["Copy/2025/Q4"]).size(), 1u);
  // "New" holds no messages, and an empty folder must be copied all the same.
  EXPECT_TRUE(Copied.count("Copy/New"));
  EXPECT_FALSE(fs::exists(W.Tree.Root() / ".Copy"));

  EXPECT_EQ(Archive->DeleteFolder(Moved["Archive/Job"], C_DelMessages), C_HasFolders);
  ASSERT_EQ(Archive->DeleteFolder(Moved["Archive/Job"], C_DelMessages | C_DelFolders), S_OK);
  // Deleting "Archive/Job" must take only the names below ".Archive.Job" and leave ".Archive"
  // itself and the copies at the top.
  EXPECT_EQ(W.Tree.FolderDirs(),
            (std::set<std::string>{".Archive", ".Copy.2025.Q4", ".Copy.2026.Q4", ".Copy.New"}));
  EXPECT_FALSE(Tree(*Store).count("Archive/Job"));
  Open<IMAPIFolder>(*Store, Before.at("Work"), MAPI_E_NOT_FOUND);
  EXPECT_TRUE(fs::is_empty(W.Tree.Root() / "tmp"));
}

namespace {

// Steps the child may still pass before it dies. At -1 the counter never meets zero on its way
// down, so nothing is killed until a test sets it.
std::atomic<int> GFolderStepsLeft{-1};
void StopAtStep(const char*) {
  // fetch_sub returns the value before the subtraction: starting from 2, the calls see 2, 1 and 0,
  // so the third step is the fatal one. SIGKILL cannot be caught, so no destructor or cleanup code
  // runs, as in a real crash.
  if (GFolderStepsLeft.fetch_sub(1) == 0) ::raise(SIGKILL);
}

// Unique name -> how many files of it the folders of a root hold (tmp/ is not a folder).
std::map<std::string, int> Holdings(const fs::path& Root) {
  std::map<std::string, int> Out;
  // The root is counted as a folder as well, since its own cur/ and new/ are the Inbox.
  std::vector<fs::path> Folders{Root};
  // Only names that start with a dot are folders, which leaves out the root's cur/, new/ and tmp/.
  for (const auto& E : fs::directory_iterator(Root))
    if (E.is_directory() && E.path().filename().string()[0] == '.') Folders.push_back(E.path());
  for (const auto& F : Folders)
    for (const char* Sub : {"cur", "new"})
      if (fs::is_directory(F / Sub))
        for (const auto& E : fs::directory_iterator(F / Sub)) {
          std::string Name = E.path().filename().string();
          // A Maildir file name carries its flags after a colon, as in "name:2,S". Cutting there
          // counts the same message once per file, whatever its flags; a name without a colon is
          // kept whole.
          ++Out[Name.substr(0, Name.find(':'))];
        }
  return Out;
}

}  // namespace

TEST_F(TPlatMaildirFolderWriteTest, KillingAFolderCopyMoveOrDeleteNeverLosesOrHalfWritesAMessage) {
  constexpr int C_Messages = 6;
  // Children that died by the signal, out of 24 trials: three kinds with eight seeds each.
  int Killed = 0;
  enum TKind { kCopy, kMove, kDelete };
  for (TKind Kind : {kCopy, kMove, kDelete})
    for (unsigned Seed = 1; Seed <= 8; ++Seed) {
      TMapiTestStore Tree("folder-crash");
      Tree.MakeFolder(".Work");
      Tree.MakeFolder(".Work.A");
      Tree.MakeFolder(".Work.A.B");
      Tree.MakeFolder(".Archive");
      std::set<std::string> Texts;
      for (int N = 1; N <= C_Messages; ++N) {
        // N % 3 spreads the six messages evenly: 3 and 6 go to ".Work", 1 and 4 to ".Work.A", 2
        // and 5 to ".Work.A.B". The delete check relies on these two per folder.
        const char* Dirs[] = {".Work", ".Work.A", ".Work.A.B"};
        std::string Text = TMapiTestStore::Message("M" + std::to_string(N)) + std::string(50000 * N, 'x');
        Tree.AddMessage(Dirs[N % 3], TMapiTestStore::UniqueName(N), Text, N % 2 ? "S" : "");
        Texts.insert(Text);
      }
      const std::string Root = Tree.Root().string();
      // Seeding with the trial's own number makes the kill point repeatable, so the seed printed
      // with a failure is enough to run it again.
      std::mt19937 Random(Seed);
      // A copy reports two steps per folder, a move one per directory, a delete one per folder.
      const int KillAt = std::uniform_int_distribution<int>(0, Kind == kCopy ? 5 : 2)(Random);
      pid_t Child = ::fork();
      ASSERT_GE(Child, 0);
      // The counter and hook are set only in the child, so the parent's copies stay untouched. The
      // child leaves through _exit, so it never returns into the test framework or runs the
      // fixture's TearDown.
      if (Child == 0) {
        GFolderStepsLeft = KillAt;
        PlatMaildirSetFolderStepHook(StopAtStep);
        std::string Error;
        std::vector<std::string> Gone;
        HRESULT Hr = Kind == kCopy   ? TPlatMaildirFolderWrite::CopyTree(Root, ".Work", Root, ".Archive.Work", true,
                                                                         nullptr, Error)
                     : Kind == kMove ? TPlatMaildirFolderWrite::MoveTree(Root, ".Work", ".Archive.Work", Error)
                                     : TPlatMaildirFolderWrite::DeleteTree(Root, ".Work", Gone, Error);
        ::_exit(FAILED(Hr) ? 2 : 0);
      }
      int Status = 0;
      ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
      // A child may be killed or may finish with success. Exit code 2 means the operation itself
      // failed, which no trial allows.
      ASSERT_TRUE(WIFSIGNALED(Status) || (WIFEXITED(Status) && WEXITSTATUS(Status) == 0)) << "seed " << Seed;
      Killed += WIFSIGNALED(Status);
      const std::map<std::string, int> Held = Holdings(Tree.Root());
      if (Kind == kMove) {
        // A move must leave each message exactly once: a size below six would mean a lost message,
        // and a count of 2 one that is in both the old and the new place.
        EXPECT_EQ(Held.size(), static_cast<size_t>(C_Messages)) << "seed " << Seed;
        for (const auto& [Name, Count] : Held) EXPECT_EQ(Count, 1) << Name << " seed " << Seed;
      } else if (Kind == kCopy) {
        // The originals all stay; a copy is in place whole or not at all, folder by folder.
        size_t Originals = 0;
        for (const char* D : {".Work", ".Work.A", ".Work.A.B"})
          for (const char* Sub : {"cur", "new"}) Originals += std::distance(fs::directory_iterator(Tree.Root() / D / Sub), {});
        EXPECT_EQ(Originals, static_cast<size_t>(C_Messages)) << "seed " << Seed;
      } else {
        // A folder is either still there with all its messages or gone with all of them.
        for (int D = 0; D < 3; ++D) {
          const char* Dirs[] = {".Work", ".Work.A", ".Work.A.B"};
          // A folder that is gone was deleted completely, which is allowed; only those still
          // present are checked, and each must hold its two messages.
          if (!fs::exists(Tree.Root() / Dirs[D])) continue;
          size_t Here = 0;
          for (const char* Sub : {"cur", "new"}) Here += std::distance(fs::directory_iterator(Tree.Root() / Dirs[D] / Sub), {});
          EXPECT_EQ(Here, static_cast<size_t>(C_Messages / 3)) << Dirs[D] << " seed " << Seed;
        }
        for (const auto& [Name, Count] : Held) EXPECT_EQ(Count, 1) << Name << " seed " << Seed;
      }
      // Every file in a folder is a whole message.
      for (const auto& E : fs::recursive_directory_iterator(Tree.Root())) {
        const std::string P = E.path().string();
        if (!E.is_regular_file() || P.find("/tmp/") != std::string::npos) continue;
        if (P.find("/cur/") == std::string::npos && P.find("/new/") == std::string::npos) continue;
        std::ifstream In(E.path(), std::ios::binary);
        EXPECT_TRUE(Texts.count(std::string(std::istreambuf_iterator<char>(In), {}))) << P << " seed " << Seed;
      }
    }
  EXPECT_GT(Killed, 10) << "the trial means something only when most children die mid-write";
}
