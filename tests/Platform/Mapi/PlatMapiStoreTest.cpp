/*
 * Checks a MAPI layer served from Maildir trees by building a real tree on disk, reading it
 * through the MAPI calls and comparing the answers with what was put there. The usual path is to
 * fill a TMapiTestStore, write a profile naming its root, log on, open the store by display name,
 * map folder paths to entry ids, and read tables or objects through those ids. The profile must
 * exist before the logon that names it. Several tests then rename or re-date files behind an open
 * store, as another mail program would. The fault plan and log handler are shared by the whole
 * process, so the fixture resets both around each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatRegistry.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// Fixture that brings MAPI up and down around each test and holds the shared reading helpers.
// Helpers that return a value use EXPECT rather than ASSERT, because a fatal gtest assertion can
// only stand in a function returning void. A helper that fails therefore records the failure and
// still returns, perhaps with a null pointer or an empty result.
class TPlatMapiTest : public testing::Test {
 protected:
  // The order matters: old fault rules go first, so that none can hit the start-up, and the log
  // handler is in place before MAPIInitialize, so that lines logged by it are kept. The ASSERT at
  // the end keeps the test body from running when MAPI did not start.
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    // Set anew for each test, so that a test gets four parse threads whatever the one before it
    // used.
    PlatMapiSetParseThreads(4);
    FLog.clear();
    // The handler holds a pointer to this fixture. It must be taken off again before the fixture
    // is destroyed, which TearDown does.
    PlatMapiSetLogHandler([this](const std::string& Line) { FLog.push_back(Line); });
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    MAPIUninitialize();
    // Taken off only after MAPIUninitialize, so that lines logged while shutting down still reach
    // FLog, and before the fixture goes, since the handler writes into it.
    PlatMapiSetLogHandler(nullptr);
    // A test that stopped at an ASSERT may have left rules behind. They would fail calls in
    // whichever test runs next in this process.
    TPlatMapiFaultPlan::Instance().Clear();
  }

  // Opens a session of its own at each call: MAPI_NEW_SESSION keeps MAPI from handing back one
  // that is already open. Tests rely on this to stand for a second run of the program, by logging
  // on again to the same profile and comparing ids. A failed logon is reported with the profile's
  // name.
  std::shared_ptr<IMAPISession> Logon(const std::string& Profile) {
    std::shared_ptr<IMAPISession> S;
    EXPECT_EQ(MAPILogonEx(0, Profile, "", MAPI_EXTENDED | MAPI_NEW_SESSION, S), S_OK) << Profile;
    return S;
  }

  // The stores as the session's Part reads them: not of the excluded provider, by name.
  SRowSet StoreRows(IMAPISession& Session) {
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Session.GetMsgStoresTable(0, Table), S_OK);
    // Callers pick values by position, so this order is fixed: 0 is the entry id, 1 the name, 2
    // the default flag, 3 the provider id and 4 the resource flags. A new column belongs at the
    // end.
    SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEFAULT_STORE, PR_MDB_PROVIDER, PR_RESOURCE_FLAGS};
    // Not-equal keeps the rows of other providers and drops those whose provider has this display
    // name. The profile test gives one of its stores that name to see it vanish.
    SRestriction R = SRestriction::Property(RELOP_NE, SPropValue::Text(PR_PROVIDER_DISPLAY_A, "Morva Sarnet"));
    SSortOrderSet Sort;
    Sort.aSort.push_back({PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND});
    SRowSet Rows;
    // A row limit of 0 asks HrQueryAllRows for all rows. The columns, restriction and sort are
    // applied by that one call, so the table needs no set-up of its own.
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, &R, &Sort, 0, Rows), S_OK);
    return Rows;
  }

  // Finds a store by display name through StoreRows, so a store of the excluded provider cannot be
  // opened this way, and the first of two equal names wins. Callers often pass a session that
  // lives only for the calling statement, so the store has to go on working after the caller's
  // session pointer is gone. Without a match the test is marked failed and null comes back.
  std::shared_ptr<IMsgStore> OpenStore(IMAPISession& Session, const std::string& Name) {
    for (auto& Row : StoreRows(Session).aRow)
      if (Row.lpProps[1].lpszA() == Name) {
        std::shared_ptr<IMsgStore> Store;
        EXPECT_EQ(Session.OpenMsgStore(Row.lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, Store), S_OK);
        return Store;
      }
    ADD_FAILURE() << "no store " << Name;
    return nullptr;
  }

  // Reads one property and never fails by itself: an error comes back as a value of type PT_ERROR
  // carrying the code. A test can thus check for a property that should be absent with PROP_TYPE,
  // and an unexpected error shows as a mismatch in the comparison that follows.
  static SPropValue Get(IMAPIProp& Object, ULONG Tag) {
    SPropValue V;
    HRESULT Hr = HrGetOneProp(&Object, Tag, V);
    // Only failures are replaced. A success code that carries a warning leaves the value as it was
    // read.
    if (FAILED(Hr)) V = SPropValue::Error(Tag, Hr);
    return V;
  }

  // Opens an entry id and casts the object to the interface the test expects. The cast gives null
  // when the id belongs to another kind of object, so a message id opened as a folder is caught by
  // the caller and not here.
  template <class T>
  static std::shared_ptr<T> Open(IMsgStore& Store, const std::string& EntryId) {
    ULONG Type = 0;
    LPUNKNOWN Object;
    // MAPI_DEFERRED_ERRORS allows a provider to report a problem at a later call. Tests that check
    // the error of the opening itself therefore call OpenEntry with flags of 0 instead of using
    // this helper.
    HRESULT Hr = Store.OpenEntry(EntryId, nullptr, MAPI_DEFERRED_ERRORS, Type, Object);
    EXPECT_EQ(Hr, S_OK);
    return std::dynamic_pointer_cast<T>(Object);
  }

  // Every folder below the IPM subtree, by path ("Archive/2019"), with its entry id.
  std::map<std::string, std::string> FolderIds(IMsgStore& Store) {
    std::map<std::string, std::string> Out;
    // The lambda gets itself as its first argument, since a lambda has no name to call itself by.
    // The written return type is needed twice over: the recursive call stands before any type
    // could be deduced, and the ASSERTs inside need a void function.
    auto Walk = [&](auto& Self, const std::string& EntryId, const std::string& Path) -> void {
      auto Folder = Open<IMAPIFolder>(Store, EntryId);
      std::shared_ptr<IMAPITable> Table;
      // A failed ASSERT leaves only this level of the walk. The folders below it are then missing
      // from the map, while the rest of the tree is still listed.
      ASSERT_EQ(Folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Table), S_OK);
      SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_W};
      SRowSet Rows;
      ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
      for (auto& R : Rows.aRow) {
        std::string Name = TPlatMapiValue::ToUtf8(R.lpProps[1].lpszW);
        // At the top Path is empty and the name stands alone, which avoids a leading slash. Below
        // that the levels are joined: with Path "Archive" and the name "2019" the key becomes
        // "Archive/2019".
        std::string Sub = Path.empty() ? Name : Path + "/" + Name;
        // Two folders that came out with the same path would share one entry here, the later
        // replacing the earlier. Tests that compare the map's size or its set of paths notice that
        // as a missing folder.
        Out[Sub] = R.lpProps[0].bin;
        Self(Self, R.lpProps[0].bin, Sub);
      }
    };
    // The walk begins at the IPM subtree, whose own id is not put into the map. Tests that need it
    // read PR_IPM_SUBTREE_ENTRYID from the store.
    Walk(Walk, Get(Store, PR_IPM_SUBTREE_ENTRYID).bin, "");
    return Out;
  }

  // Asks for a new contents table at each call, with no columns, restriction or position left over
  // from an earlier read. Tests that change files on disk call it again to see the new state.
  std::shared_ptr<IMAPITable> Contents(IMsgStore& Store, const std::string& FolderId) {
    auto Folder = Open<IMAPIFolder>(Store, FolderId);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Folder->GetContentsTable(MAPI_DEFERRED_ERRORS, Table), S_OK);
    return Table;
  }

  // Gives the entry ids of a folder's messages in the table's own order, as no sort is asked for.
  // That order follows the time stamps in the unique names, so after adding UniqueName(1) to
  // UniqueName(3) the ids at 0, 1 and 2 are those messages in turn.
  std::vector<std::string> ContentsIds(IMsgStore& Store, const std::string& FolderId) {
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    // The table is a temporary held by the shared pointer that Contents returns. It lives until
    // this whole statement ends, so the raw pointer stays valid during the read.
    EXPECT_EQ(HrQueryAllRows(Contents(Store, FolderId).get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    std::vector<std::string> Ids;
    for (auto& R : Rows.aRow) Ids.push_back(R.lpProps[0].bin);
    return Ids;
  }

  // The lines logged since SetUp, in order of arrival. FilesSharingAUniqueNameGetDistinctStableIds
  // reads it to see that the clash of names was logged.
  std::vector<std::string> FLog;
};

TEST_F(TPlatMapiTest, ProfileListsItsStoresByNameWithoutTheExcludedProvider) {
  TMapiTestStore B("b"), A("a"), C("c");
  // The stores are written as Bravo, Charlie, Alpha, so the expected order Alpha, Bravo can come
  // neither from the profile's order nor from the order in which the trees were made. The third
  // value marks the default store and the fourth, where given, names the provider.
  WriteMapiTestProfile("Three", {{B.Root().string(), "Bravo", true},
                                 {C.Root().string(), "Charlie", false, "Morva Sarnet"},
                                 {A.Root().string(), "Alpha", false}});
  auto Session = Logon("Three");
  SRowSet Rows = StoreRows(*Session);
  // Three stores less the one of the excluded provider. This is an ASSERT because the lines below
  // index both rows.
  ASSERT_EQ(Rows.cRows(), 2u);
  EXPECT_EQ(Rows.aRow[0].lpProps[1].lpszA(), "Alpha");
  EXPECT_EQ(Rows.aRow[1].lpProps[1].lpszA(), "Bravo");
  EXPECT_FALSE(Rows.aRow[0].lpProps[2].b);
  EXPECT_TRUE(Rows.aRow[1].lpProps[2].b);
  // Only this one bit is compared, so the store may carry other resource flags. The cast is there
  // because the value is a signed long while the constant is unsigned.
  EXPECT_EQ(Rows.aRow[1].lpProps[4].l & STATUS_PRIMARY_IDENTITY, static_cast<int32_t>(STATUS_PRIMARY_IDENTITY));
  // A Maildir store is a personal store to the program.
  EXPECT_EQ(Rows.aRow[0].lpProps[3].bin.substr(0, 4), std::string("\x4E\x49\x54\x41"));

  // The profile keeps the stores' GUIDs: a second logon gives the same store ids.
  auto Again = Logon("Three");
  SRowSet Rows2 = StoreRows(*Again);
  ASSERT_EQ(Rows2.cRows(), 2u);
  // The ids are taken from two separate sessions. An id made up at each logon would differ here,
  // and ids saved by the program would stop working after a restart.
  EXPECT_EQ(Rows2.aRow[0].lpProps[0].bin, Rows.aRow[0].lpProps[0].bin);

  // The status table names the profile and the identity.
  std::shared_ptr<IMAPITable> Status;
  ASSERT_EQ(Session->GetStatusTable(0, Status), S_OK);
  SPropTagArray Cols{PR_DISPLAY_NAME_A, PR_IDENTITY_ENTRYID, PR_IDENTITY_SEARCH_KEY, PR_RESOURCE_FLAGS, PR_RESOURCE_TYPE};
  SRowSet StatusRows;
  ASSERT_EQ(HrQueryAllRows(Status.get(), &Cols, nullptr, nullptr, 0, StatusRows), S_OK);
  // Row 0 is expected to be the MAPI subsystem, which carries the profile's name, and row 1 the
  // one that carries the identity. The checks below depend on that order.
  ASSERT_EQ(StatusRows.cRows(), 2u);
  EXPECT_EQ(StatusRows.aRow[0].lpProps[0].lpszA(), "Three");
  EXPECT_EQ(StatusRows.aRow[0].lpProps[4].l, static_cast<int32_t>(MAPI_SUBSYSTEM));
  const std::string IdentityId = StatusRows.aRow[1].lpProps[1].bin;
  EXPECT_EQ(StatusRows.aRow[1].lpProps[2].bin, std::string("SMTP:ANN@EXAMPLE.ORG") + '\0');

  std::shared_ptr<IAddrBook> Book;
  ASSERT_EQ(Session->OpenAddressBook(0, Book), S_OK);
  ULONG Type = 0;
  LPUNKNOWN User;
  // The identity's id from the status table has to be one that the address book can open. It leads
  // to a mail user with the name and the address in their normal spelling, not in the capitals of
  // the search key.
  ASSERT_EQ(Book->OpenEntry(IdentityId, nullptr, 0, Type, User), S_OK);
  EXPECT_EQ(Type, MAPI_MAILUSER);
  auto MailUser = std::dynamic_pointer_cast<IMailUser>(User);
  EXPECT_EQ(Get(*MailUser, PR_DISPLAY_NAME_A).lpszA(), "Ann Example");
  EXPECT_EQ(Get(*MailUser, PR_SMTP_ADDRESS_A).lpszA(), "ann@example.org");
}

// Follows account settings from the profile's ini file to the registry keys a logon writes for
// them. The logon has to mirror the file: sections become subkeys, and a section that has gone
// takes its subkey with it.
TEST_F(TPlatMapiTest, LogonPublishesTheAccountsWhereTheSessionReadsThem) {
  TMapiTestStore S("accounts");
  WriteMapiTestProfile("Accounts", {{S.Root().string(), "Accounts", true}});
  {
    // Added to the profile after WriteMapiTestProfile made it. The block ends the ini object's
    // life before the logon, so that nothing is still held by it when the profile is read.
    TPlatIniFile Ini(TPlatMapiProfile::ProfileFileName("Accounts"));
    Ini.WriteString("Account1", "DisplayName", "Ann at work");
    Ini.WriteString("Account1", "EMail", "ann@work.example");
    Ini.WriteString("Account2", "DisplayName", "Ann at home");
    Ini.WriteString("Account2", "AccountName", "ann.home");
  }
  auto Session = Logon("Accounts");
  // The path is the profiles key, the profile's name and the accounts subkey, under the current
  // user.
  const std::string Key = std::string(C_PlatMapiProfilesKey) + "\\Accounts\\" + C_PlatMapiAccountsSubKey;
  auto Subs = TPlatRegistry::SubKeyNames(prrCurrentUser, Key);
  ASSERT_EQ(Subs.size(), 2u);
  // Subs[0] must be Account1 and Subs[1] Account2, so the subkeys have to list in the order of the
  // sections. The ini key AccountName is published under the name "Account Name", with a space.
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, Key + "\\" + Subs[0], "EMail")->Text, "ann@work.example");
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, Key + "\\" + Subs[1], "Account Name")->Text, "ann.home");
  // Neither section names a store, yet the account must carry a delivery store id. Only its length
  // is checked.
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, Key + "\\" + Subs[1], "Delivery Store EntryID")->Data.size(), 37u);
  {
    TPlatIniFile Ini(TPlatMapiProfile::ProfileFileName("Accounts"));
    Ini.EraseSection("Account2");
  }
  // The session itself is not needed; the logon is made for its effect on the registry. One subkey
  // must remain, which shows that a logon clears away what an earlier one published and does not
  // merely add to it.
  Logon("Accounts");
  EXPECT_EQ(TPlatRegistry::SubKeyNames(prrCurrentUser, Key).size(), 1u);
}

TEST_F(TPlatMapiTest, MissingStoreFolderAndMissingProfileAreErrorsNotCrashes) {
  // The temporary directory exists but the Maildir inside it does not, so it is the store's own
  // folder that is missing.
  std::string Gone = (KfTestEnv::MakeTempDir("gone") / "NoSuchMaildir").string();
  WriteMapiTestProfile("Gone", {{Gone, "Gone", true}});
  auto Session = Logon("Gone");
  SRowSet Rows = StoreRows(*Session);
  // A profile whose store is missing still logs on and still lists the store. The error belongs to
  // the opening of that one store, so other stores in a profile would not be lost with it.
  ASSERT_EQ(Rows.cRows(), 1u);
  std::shared_ptr<IMsgStore> Store;
  // MAPI_DEFERRED_ERRORS would allow the error to come later. The test wants MAPI_E_NOT_FOUND from
  // this call all the same, before anyone works with the store.
  HRESULT Hr = Session->OpenMsgStore(Rows.aRow[0].lpProps[0].bin, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, Store);
  EXPECT_EQ(Hr, MAPI_E_NOT_FOUND);
  MAPIERROR Error;
  Session->GetLastError(Hr, 0, Error);
  // The text must contain the missing path, so that a user can tell which folder the profile
  // points to.
  EXPECT_NE(Error.lpszError.find(Gone), std::string::npos) << Error.lpszError;

  std::shared_ptr<IMAPISession> None;
  EXPECT_EQ(MAPILogonEx(0, "NoSuchProfile", "", MAPI_EXTENDED, None), MAPI_E_LOGON_FAILED);
  // A profile name that holds a path gets the same answer as one that does not exist.
  EXPECT_EQ(MAPILogonEx(0, "../Escape", "", MAPI_EXTENDED, None), MAPI_E_LOGON_FAILED);
}

TEST_F(TPlatMapiTest, DefaultProfileIsMadeFromMaildir) {
  TMapiTestStore S("default");
  // A Default profile left by an earlier run would be used as it is, and the making of one from
  // MAILDIR would go untested. Removing a file that is not there is no error.
  std::filesystem::remove(TPlatMapiProfile::ProfileFileName("Default"));
  // The variable is set only around the one logon, because the environment belongs to the whole
  // process and later tests would see it too.
  setenv("MAILDIR", S.Root().c_str(), 1);
  std::shared_ptr<IMAPISession> Session;
  // The empty profile name together with MAPI_USE_DEFAULT asks for the default profile. The logon
  // further down leaves that flag out and must fail with the same empty name, so an empty name
  // alone never picks a profile.
  ASSERT_EQ(MAPILogonEx(0, "", "", MAPI_EXTENDED | MAPI_USE_DEFAULT, Session), S_OK);
  unsetenv("MAILDIR");
  SRowSet Rows = StoreRows(*Session);
  ASSERT_EQ(Rows.cRows(), 1u);
  EXPECT_EQ(Rows.aRow[0].lpProps[1].lpszA(), "Maildir");
  EXPECT_TRUE(Rows.aRow[0].lpProps[2].b);
  std::shared_ptr<IMAPISession> NoDefault;
  EXPECT_EQ(MAPILogonEx(0, "", "", MAPI_EXTENDED, NoDefault), MAPI_E_LOGON_FAILED);
  // A Default profile left here would go on naming this test's tree.
  std::filesystem::remove(TPlatMapiProfile::ProfileFileName("Default"));
}

TEST_F(TPlatMapiTest, DefaultFoldersAreFoundByTheirUsualNamesOrByTheProfile) {
  TMapiTestStore S("folders");
  // Directories of a Maildir++ tree lie side by side under the root. The leading dot marks a
  // folder and each further dot a level, so ".Archive.2019" is Archive/2019, while the encoded dot
  // in ".a&AC4-b" stays part of the single name a.b.
  for (const char* Dir : {".Sent Items", ".Drafts", ".Deleted Messages", ".Spam", ".Outbox", ".Contacts", ".Archive",
                          ".Archive.2019", ".a&AC4-b"})
    S.MakeFolder(Dir);
  WriteMapiTestProfile("Folders", {{S.Root().string(), "Mine", true}});
  // The same tree under a second profile, whose last field sends the Sent role to Archive/2019.
  // The provider is written out only because it stands before that field.
  WriteMapiTestProfile("Override", {{S.Root().string(), "Mine", true, "Maildir", "Sent=Archive/2019"}});
  auto Session = Logon("Folders");
  auto Store = OpenStore(*Session, "Mine");
  auto Ids = FolderIds(*Store);
  // Inbox is in this list but not in the list of directories made: it is the root of the tree
  // itself, shown as a folder beside the others.
  for (const char* Path : {"Inbox", "Sent Items", "Drafts", "Deleted Messages", "Spam", "Outbox", "Contacts", "Archive",
                           "Archive/2019", "a.b"})
    EXPECT_EQ(Ids.count(Path), 1u) << Path;

  EXPECT_EQ(Get(*Store, PR_IPM_SENTMAIL_ENTRYID).bin, Ids["Sent Items"]);
  EXPECT_EQ(Get(*Store, PR_IPM_WASTEBASKET_ENTRYID).bin, Ids["Deleted Messages"]);
  EXPECT_EQ(Get(*Store, PR_IPM_OUTBOX_ENTRYID).bin, Ids["Outbox"]);
  // The mask says which of the store's special folder ids can be relied on. 0x1F has the five
  // lowest flags set: subtree, inbox, outbox, wastebasket and sent mail. The flags for views and
  // search folders stay clear.
  EXPECT_EQ(Get(*Store, PR_VALID_FOLDER_MASK).l, 0x1F);
  SBinary Inbox;
  std::string Class;
  // The empty message class asks for the folder that takes mail no other class has claimed, which
  // is the Inbox.
  ASSERT_EQ(Store->GetReceiveFolder("", 0, Inbox, Class), S_OK);
  EXPECT_EQ(Inbox, Ids["Inbox"]);
  auto InboxFolder = Open<IMAPIFolder>(*Store, Inbox);
  // The ids of Drafts and Contacts are read from the Inbox folder, while those of Sent, Deleted
  // and Outbox are read from the store. MAPI clients look for them in these two places.
  EXPECT_EQ(Get(*InboxFolder, PR_IPM_DRAFTS_ENTRYID).bin, Ids["Drafts"]);
  EXPECT_EQ(Get(*InboxFolder, PR_IPM_CONTACT_ENTRYID).bin, Ids["Contacts"]);
  EXPECT_EQ(Get(*Open<IMAPIFolder>(*Store, Ids["Contacts"]), PR_CONTAINER_CLASS_A).lpszA(), "IPF.Contact");
  EXPECT_EQ(Get(*Open<IMAPIFolder>(*Store, Ids["Archive/2019"]), PR_PARENT_ENTRYID).bin, Ids["Archive"]);
  EXPECT_TRUE(Get(*Open<IMAPIFolder>(*Store, Ids["Archive"]), PR_SUBFOLDERS).b);
  EXPECT_EQ(Get(*Store, PR_STORE_SUPPORT_MASK).l & (STORE_HTML_OK | STORE_UNICODE_OK),
            static_cast<int32_t>(STORE_HTML_OK | STORE_UNICODE_OK));

  auto Overridden = OpenStore(*Logon("Override"), "Mine");
  // (another profile on the same tree is another store: other GUID, other ids)
  EXPECT_EQ(Get(*Overridden, PR_IPM_SENTMAIL_ENTRYID).bin, FolderIds(*Overridden)["Archive/2019"]);
}

TEST_F(TPlatMapiTest, EntryIdsStayTheSameAcrossRunsAndFolderRenames) {
  TMapiTestStore S("stable");
  S.MakeFolder(".Archive");
  S.MakeFolder(".Archive.2019");
  // The message gets the S (seen) flag, so its file in cur/ ends in ":2,S". The renames below
  // spell that name out and would fail if the flags here were changed alone.
  S.AddMessage(".Archive.2019", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("old one"), "S");
  S.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("inbox one"));
  WriteMapiTestProfile("Stable", {{S.Root().string(), "Stable", true}});
  auto First = OpenStore(*Logon("Stable"), "Stable");
  auto Ids1 = FolderIds(*First);
  auto Msgs1 = ContentsIds(*First, Ids1["Archive/2019"]);
  ASSERT_EQ(Msgs1.size(), 1u);

  auto Second = OpenStore(*Logon("Stable"), "Stable");
  // The whole maps are compared, so a folder that appeared, vanished or got a new id in the second
  // session is a failure.
  EXPECT_EQ(FolderIds(*Second), Ids1);
  EXPECT_EQ(ContentsIds(*Second, Ids1["Archive/2019"]), Msgs1);

  // Renaming a Maildir++ folder renames its subfolders' directories too.
  std::filesystem::rename(S.Root() / ".Archive.2019", S.Root() / ".Old.2019");
  std::filesystem::rename(S.Root() / ".Archive", S.Root() / ".Old");
  // A flag change renames the message file.
  std::filesystem::path Msg = S.Root() / ".Old.2019/cur" / (TMapiTestStore::UniqueName(1) + ":2,S");
  std::filesystem::rename(Msg, S.Root() / ".Old.2019/cur" / (TMapiTestStore::UniqueName(1) + ":2,FS"));
  auto Third = OpenStore(*Logon("Stable"), "Stable");
  auto Ids3 = FolderIds(*Third);
  // The id has to follow the directory and not its name: what was Archive is now Old with the same
  // id, and Archive must be gone, not listed beside it.
  EXPECT_EQ(Ids3["Old"], Ids1["Archive"]);
  EXPECT_EQ(Ids3["Old/2019"], Ids1["Archive/2019"]);
  EXPECT_EQ(Ids3.count("Archive"), 0u);
  EXPECT_EQ(ContentsIds(*Third, Ids3["Old/2019"]), Msgs1);

  // The message opens by its id after the rename, and knows its new flags.
  auto Message = Open<IMessage>(*Third, Msgs1[0]);
  ASSERT_TRUE(Message);
  EXPECT_EQ(Get(*Message, PR_SUBJECT_A).lpszA(), "old one");
  // The F added to the file name shows as flag status 2, the MAPI value for a flagged message. It
  // was set by the rename alone, as the file's content has not changed.
  EXPECT_EQ(Get(*Message, PR_FLAG_STATUS).l, 2);
  EXPECT_EQ(Get(*Message, PR_PARENT_ENTRYID).bin, Ids1["Archive/2019"]);

  // A moved message (same unique name, other folder) keeps its id.
  std::filesystem::rename(S.Root() / ".Old.2019/cur" / (TMapiTestStore::UniqueName(1) + ":2,FS"),
                          S.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,FS"));
  // The store opened before the move is used on purpose, so a new table has to show the moved file
  // without a new logon. The Inbox holds two messages by now, hence the search for the id.
  auto Inbox = ContentsIds(*Third, Ids3["Inbox"]);
  EXPECT_NE(std::find(Inbox.begin(), Inbox.end(), Msgs1[0]), Inbox.end());
  EXPECT_EQ(Get(*Open<IMessage>(*Third, Msgs1[0]), PR_PARENT_ENTRYID).bin, Ids1["Inbox"]);
}

// IMAP servers and synchronisation tools leave Maildir++ trees whose parents have no directory
// (".Work.2026.Q4" alone). Each missing parent is a folder of its own, empty, so that folders of
// one last name stay apart; listing and reading them makes no directory.
TEST_F(TPlatMapiTest, ParentsWithoutADirectoryAreListedAsEmptyFoldersOfTheirOwn) {
  struct Case {
    std::vector<std::string> Dirs;
    std::set<std::string> Paths;    // every folder below the top
    std::set<std::string> Missing;  // those listed without a directory
    const char* Why;
  };
  // In the first row ".Work.2026.Q4" splits at its dots into Work, 2026 and Q4. Only the full name
  // has a directory, so Work and Work/2026 must be listed as missing parents. Inbox is in each
  // expected set because the root of the tree is always there.
  const Case Cases[] = {
      {{".Work.2026.Q4"},
       {"Inbox", "Work", "Work/2026", "Work/2026/Q4"},
       {"Work", "Work/2026"},
       "one deep folder alone"},
      {{".Work.2025.Q4", ".Work.2026.Q4"},
       {"Inbox", "Work", "Work/2025", "Work/2025/Q4", "Work/2026", "Work/2026/Q4"},
       {"Work", "Work/2025", "Work/2026"},
       "two folders of one last name stay apart, under one parent"},
      {{".Work", ".Work.2026.Q4"},
       {"Inbox", "Work", "Work/2026", "Work/2026/Q4"},
       {"Work/2026"},
       "a missing parent below one that exists"},
      {{".Gr&APwA3w-e.R&-D.Q4"},
       {"Inbox", "Grüße", "Grüße/R&D", "Grüße/R&D/Q4"},
       {"Grüße", "Grüße/R&D"},
       "missing parents' names are decoded as folder names are"},
      {{".a&AC4-b.c"}, {"Inbox", "a.b", "a.b/c"}, {"a.b"}, "an encoded dot does not nest"},
      {{".A..B"}, {"Inbox", "A", "A/B"}, {"A"}, "an empty name between two dots is no folder"},
  };
  // Unique runs on through all the cases, so no two messages in this test share a unique name.
  int N = 0, Unique = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    TMapiTestStore S("missing" + std::to_string(++N));
    for (const std::string& Dir : C.Dirs) {
      S.MakeFolder(Dir);
      // One unread message goes into each directory that really exists. A missing parent that
      // wrongly gathered its subfolders' mail would then show a count other than 0.
      S.AddMessage(Dir, TMapiTestStore::UniqueName(++Unique), TMapiTestStore::Message(Dir));
    }
    const std::string Profile = "Missing" + std::to_string(N);
    WriteMapiTestProfile(Profile, {{S.Root().string(), Profile, true}});
    auto Store = OpenStore(*Logon(Profile), Profile);
    auto Ids = FolderIds(*Store);
    std::set<std::string> Paths;
    for (const auto& [Path, Id] : Ids) Paths.insert(Path);
    // Stops the test when the paths differ. The loop below looks ids up with operator[], which
    // would quietly insert an empty id for a path that is not there.
    ASSERT_EQ(Paths, C.Paths);
    const std::string Top = Get(*Store, PR_IPM_SUBTREE_ENTRYID).bin;
    for (const std::string& Path : C.Paths) {
      SCOPED_TRACE(Path);
      auto Folder = Open<IMAPIFolder>(*Store, Ids[Path]);
      // The parent's path is what stands before the last slash: Work/2026 for Work/2026/Q4. A path
      // without a slash lies directly below the IPM subtree, whose id is Top.
      const size_t Slash = Path.rfind('/');
      EXPECT_EQ(Get(*Folder, PR_PARENT_ENTRYID).bin,
                Slash == std::string::npos ? Top : Ids[Path.substr(0, Slash)]);
      const bool HasSubfolders =
          std::any_of(C.Paths.begin(), C.Paths.end(), [&](const std::string& P) {
            // The slash is part of the comparison, so that only real subfolders count. For the
            // path Work the first five characters must be "Work/", which Work/2026 has and a
            // folder named Workshop would not.
            return P.size() > Path.size() && P.compare(0, Path.size() + 1, Path + "/") == 0;
          });
      EXPECT_EQ(Get(*Folder, PR_SUBFOLDERS).b, HasSubfolders);
      const bool Missing = C.Missing.count(Path) > 0;
      // The Inbox got no message in these cases, so the counts below do not fit it. Its parent and
      // its subfolder flag have been checked by now.
      if (Path == "Inbox") continue;
      // A missing parent holds none of its subfolders' messages.
      EXPECT_EQ(ContentsIds(*Store, Ids[Path]).size(), Missing ? 0u : 1u);
      EXPECT_EQ(Get(*Folder, PR_CONTENT_COUNT).l, Missing ? 0 : 1);
      EXPECT_EQ(Get(*Folder, PR_CONTENT_UNREAD).l, Missing ? 0 : 1);
    }
    // Compared after all the listing and reading above, so a directory made by any of those steps
    // would show up here as an extra name.
    EXPECT_EQ(S.FolderDirs(), std::set<std::string>(C.Dirs.begin(), C.Dirs.end()))
        << "listing made no directory";
  }
}

// A missing parent is known by its name: the same id at every listing and run while a folder
// below it exists, and still when its own directory is made.
TEST_F(TPlatMapiTest, AMissingParentKeepsItsEntryIdAcrossRunsAndWhenItsDirectoryIsMade) {
  TMapiTestStore S("missing-ids");
  S.MakeFolder(".Work.2026.Q4");
  S.AddMessage(".Work.2026.Q4", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("q4"));
  WriteMapiTestProfile("MissingIds", {{S.Root().string(), "MissingIds", true}});
  auto First = OpenStore(*Logon("MissingIds"), "MissingIds");
  const auto Ids = FolderIds(*First);
  // Inbox, Work, Work/2026 and Work/2026/Q4, the two in the middle without directories.
  ASSERT_EQ(Ids.size(), 4u);
  EXPECT_EQ(FolderIds(*First), Ids) << "listed again";

  // Adds a second branch below the missing parent Work. Two folders are new, Work/2025 and
  // Work/2025/Q4, which makes six, and the four known ones must keep their ids.
  S.MakeFolder(".Work.2025.Q4");
  auto Again = FolderIds(*OpenStore(*Logon("MissingIds"), "MissingIds"));
  EXPECT_EQ(Again.size(), 6u);
  for (const auto& [Path, Id] : Ids)
    EXPECT_EQ(Again[Path], Id) << Path << ": another run, the tree grown";

  // Another program makes the parent's directory and files a message there: the same folder.
  S.MakeFolder(".Work");
  S.AddMessage(".Work", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("work"));
  auto Store = OpenStore(*Logon("MissingIds"), "MissingIds");
  // Making the directory adds no folder and changes no id. If the missing parent and the real one
  // were identified in different ways, Work would come back here with a new id.
  EXPECT_EQ(FolderIds(*Store), Again);
  // Work now has its own message, and the one in Q4 is still found only there.
  EXPECT_EQ(ContentsIds(*Store, Again["Work"]).size(), 1u);
  EXPECT_EQ(ContentsIds(*Store, Again["Work/2026/Q4"]).size(), 1u);
}

// A message with neither a Date nor a Received header (a draft, a file made by hand) was
// delivered when its file was: its name's time stamp, or the file's time for a name without
// one. Without it a reader showed the moment it looked, another at every look.
TEST_F(TPlatMapiTest, AMessageWithoutDatesWasDeliveredWhenItsFileWas) {
  TMapiTestStore S("no-dates");
  // Neither Date nor Received, so the delivery time has to come from the file and not from its
  // headers.
  const std::string NoDates = "From: Ann <ann@example.org>\nSubject: undated\n\nbody\n";
  S.AddMessage("", TMapiTestStore::UniqueName(1), NoDates);
  const auto Stampless = S.AddMessage("", "draft-without-stamp", NoDates);
  const std::time_t FileTime = 1600000000;
  // The first entry is the access time and the second the modification time. Both are set years
  // before the test runs, so the expected time cannot be confused with the moment the file was
  // made.
  const struct timespec Times[2] = {{FileTime, 0}, {FileTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Stampless.c_str(), Times, 0), 0);
  S.AddMessage("", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("dated"));
  S.AddMessage("", TMapiTestStore::UniqueName(4),
               "From: a@example.org\nSubject: received\nReceived: from x by y; Tue, 13 Jan 2004 08:00:00 +0000\n\nb\n");
  WriteMapiTestProfile("NoDates", {{S.Root().string(), "NoDates", true}});
  auto Store = OpenStore(*Logon("NoDates"), "NoDates");
  auto Table = Contents(*Store, FolderIds(*Store)["Inbox"]);
  // The columns are set on the table itself, and the read below then passes no column list, so it
  // uses these.
  ASSERT_EQ(Table->SetColumns({PR_SUBJECT_A, PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME}, TBL_BATCH), S_OK);
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), nullptr, nullptr, nullptr, 0, Rows), S_OK);
  ASSERT_EQ(Rows.cRows(), 4u);
  struct Case {
    const char* Subject;
    std::optional<int64_t> Delivered;  // none: not found
  };
  // The dated message keeps no delivery time (a reader takes its Date), as before.
  const Case Cases[] = {{"undated", FileTimeFromUnix(1700000001)}, {"undated", FileTimeFromUnix(FileTime)},
                        {"dated", std::nullopt}, {"received", FileTimeFromUnix(1073980800)}};
  // A multiset of pairs, because two rows share the subject "undated" and the order of the rows is
  // not part of the test. A delivery time that was not found is entered as -1, which no expected
  // time equals.
  std::multiset<std::pair<std::string, int64_t>> Got, Want;
  for (auto& R : Rows.aRow) {
    const auto Delivered = [](const SPropValue& V) {
      return PROP_TYPE(V.ulPropTag) == PT_ERROR ? int64_t(-1) : int64_t(V.li);
    };
    Got.insert({R.lpProps[0].lpszA(), Delivered(R.lpProps[2])});
    // The message object answers as its row does.
    auto Message = Open<IMessage>(*Store, R.lpProps[1].bin);
    // Rows and message objects must agree. A program that sorts by the table and then shows the
    // opened message would otherwise present two times for one mail.
    EXPECT_EQ(Delivered(Get(*Message, PR_MESSAGE_DELIVERY_TIME)), Delivered(R.lpProps[2])) << R.lpProps[0].lpszA();
  }
  for (const Case& C : Cases) Want.insert({C.Subject, C.Delivered.value_or(-1)});
  EXPECT_EQ(Got, Want);
}

// A time the catalog cannot hold (past 9999, in UTC or in local time; before 1601) is no time:
// the message falls back as one without that header does, to its Date, or to its name's time
// stamp and then its file's time. Kept, such a time failed the message's filing at every
// synchronisation. The tests run in CET, an hour east of UTC.
TEST_F(TPlatMapiTest, ATimeTheCatalogCannotHoldCountsAsNone) {
  TMapiTestStore S("far-dates");
  const std::time_t FileTime = 1600000000;
  constexpr int64_t C_Dated = 1073899230;     // Mon, 12 Jan 2004 10:20:30 +0100
  constexpr int64_t C_Received = 1073980800;  // Tue, 13 Jan 2004 08:00:00 +0000
  // 20:00 five hours behind UTC is 01:00 UTC on the next day, so a date written with the year 9999
  // lies in the year 10000.
  const std::string Far = "Fri, 31 Dec 9999 20:00:00 -0500";  // 10000-01-01 01:00 UTC
  struct Case {
    std::string Subject, Headers;
    std::optional<int64_t> Sent, Delivered;  // seconds since 1970; none: not found
    const char* Why;
    std::string Unique = "";  // the file's unique name; empty: UniqueName(row)
  };
  const int64_t Stamp = 1700000000;  // + the row: UniqueName's time stamp
  std::vector<Case> Cases = {
      {"last-second", "Date: Fri, 31 Dec 9999 23:59:59 +0100\n", 253402297199, std::nullopt,
       "9999-12-31 23:59:59 local time: the last second held"},
      {"west", "Date: " + Far + "\n", std::nullopt, Stamp + 1, "10000-01-01 01:00 UTC"},
      {"east-local", "Date: Fri, 31 Dec 9999 23:30:00 +0000\n", std::nullopt, Stamp + 2,
       "held in UTC, 10000-01-01 00:30 local time"},
      {"year-10000", "Date: Sat, 1 Jan 10000 00:00:00 +0000\n", std::nullopt, Stamp + 3, "a five-digit year"},
      {"year-1600", "Date: Sun, 31 Dec 1600 12:00:00 +0000\n", std::nullopt, Stamp + 4, "before 1601"},
      {"first-day-1601", "Date: Mon, 1 Jan 1601 00:00:00 +0000\n", std::nullopt, Stamp + 5,
       "the header parser reads no year before 1969: none, as one before 1601"},
      {"received-far", "Date: Mon, 12 Jan 2004 10:20:30 +0100\nReceived: from a by b; " + Far + "\n", C_Dated,
       std::nullopt, "a far Received header: as without one (a reader takes the Date)"},
      {"received-only-far", "Received: from a by b; " + Far + "\n", std::nullopt, Stamp + 7,
       "a far Received header and no Date: the name's time stamp"},
      {"date-far", "Date: " + Far + "\nReceived: from a by b; Tue, 13 Jan 2004 08:00:00 +0000\n", std::nullopt,
       C_Received, "a far Date and a Received header held"},
      {"both-far", "Date: " + Far + "\nReceived: from a by b; " + Far + "\n", std::nullopt, Stamp + 9,
       "both far: the name's time stamp"},
      {"stamp-far", "Date: " + Far + "\n", std::nullopt, FileTime, "a name stamped in the year 33658: the file's time",
       "999999999999.M10P1.test"},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    Case& C = Cases[I];
    if (C.Unique.empty()) C.Unique = TMapiTestStore::UniqueName(int(I));
    const auto Path = S.AddMessage("", C.Unique, "From: a@example.org\nSubject: " + C.Subject + "\n" + C.Headers + "\nb\n");
    // Each file is dated 1600000000, well before the stamps in the names. A fall-back that skipped
    // the name and went to the file would therefore show a clearly different time.
    const struct timespec Times[2] = {{FileTime, 0}, {FileTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
  }
  WriteMapiTestProfile("FarDates", {{S.Root().string(), "FarDates", true}});
  auto Store = OpenStore(*Logon("FarDates"), "FarDates");
  auto Table = Contents(*Store, FolderIds(*Store)["Inbox"]);
  ASSERT_EQ(Table->SetColumns({PR_SUBJECT_A, PR_ENTRYID, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_CREATION_TIME},
                              TBL_BATCH),
            S_OK);
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), nullptr, nullptr, nullptr, 0, Rows), S_OK);
  ASSERT_EQ(Rows.cRows(), Cases.size());
  // Turns a value of type PT_ERROR into "none", so that found and missing times can be compared in
  // one step with what the case expects.
  const auto Time = [](const SPropValue& V) -> std::optional<int64_t> {
    if (PROP_TYPE(V.ulPropTag) == PT_ERROR) return std::nullopt;
    return V.li;
  };
  // Passes "none" through unchanged and turns seconds since 1970 into the file time that the table
  // serves.
  const auto FileTimeOf = [](std::optional<int64_t> Unix) -> std::optional<int64_t> {
    if (!Unix) return std::nullopt;
    return FileTimeFromUnix(*Unix);
  };
  for (auto& R : Rows.aRow) {
    const std::string Subject = R.lpProps[0].lpszA();
    // Rows are matched by subject, not by position, as the order of the table need not be that of
    // the cases. The subjects must therefore differ from each other.
    const auto Found = std::find_if(Cases.begin(), Cases.end(), [&](const Case& C) { return C.Subject == Subject; });
    ASSERT_NE(Found, Cases.end()) << Subject;
    const Case& C = *Found;
    // The creation time comes from the name's stamp whatever the headers say: "received-far", in
    // row 6, was made at 1700000006 although its Date is from 2004. Only "stamp-far" has a name
    // whose stamp cannot be held, and it takes the file's time.
    const int64_t Made = C.Subject == "stamp-far" ? FileTime : Stamp + (Found - Cases.begin());
    EXPECT_EQ(Time(R.lpProps[2]), FileTimeOf(C.Sent)) << C.Subject << ": " << C.Why;
    EXPECT_EQ(Time(R.lpProps[3]), FileTimeOf(C.Delivered)) << C.Subject << ": " << C.Why;
    EXPECT_EQ(Time(R.lpProps[4]), FileTimeFromUnix(Made)) << C.Subject << ": created when its file was made";
    // The message object, which parses the whole file, answers as its row does.
    auto Message = Open<IMessage>(*Store, R.lpProps[1].bin);
    EXPECT_EQ(Time(Get(*Message, PR_CLIENT_SUBMIT_TIME)), FileTimeOf(C.Sent)) << C.Subject << ": " << C.Why;
    EXPECT_EQ(Time(Get(*Message, PR_MESSAGE_DELIVERY_TIME)), FileTimeOf(C.Delivered)) << C.Subject << ": " << C.Why;
  }
}

// The edges of the times the catalog holds, in UTC and in local time (CET, an hour east).
TEST(PlatMaildirTimeInRange, HoldsFrom1601To9999InUtcAndInLocalTime) {
  struct Case {
    int64_t Unix;
    bool InRange;
    const char* Why;
  };
  // One edge is set by UTC and the other by local time. An hour east, 1601 in local time begins
  // before 1601 in UTC, so UTC decides the lower end. At the upper end local time reaches the year
  // 10000 first, which puts the last good second 3600 below the end of 9999 in UTC: 253402300799 -
  // 3600 = 253402297199.
  const Case Cases[] = {
      {-11644473600LL, true, "1601-01-01 00:00:00 UTC (01:00 local)"},
      {-11644473601LL, false, "1600-12-31 23:59:59 UTC"},
      {0, true, "1970"},
      {253402297199LL, true, "9999-12-31 22:59:59 UTC, 23:59:59 local"},
      {253402297200LL, false, "9999-12-31 23:00:00 UTC, 10000-01-01 local"},
      {253402300799LL, false, "9999-12-31 23:59:59 UTC, past 9999 local"},
      {253402300800LL, false, "10000-01-01 UTC"},
      {999999999999LL, false, "a name's time stamp of twelve nines"},
  };
  for (const Case& C : Cases) EXPECT_EQ(PlatMaildirTimeInRange(C.Unix), C.InRange) << C.Why;
}

TEST_F(TPlatMapiTest, ContentsAreReadInPagesOf500) {
  TMapiTestStore S("paging");
  // 1001 messages fill two pages of 500 and leave one over, so a partly filled last page is read
  // as well. Odd numbers are marked as seen, which makes 500 read messages and 501 unread ones,
  // from 0 to 1000.
  for (int N = 0; N < 1001; ++N)
    S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("Message " + std::to_string(N)),
                 N % 2 ? "S" : "");
  WriteMapiTestProfile("Paging", {{S.Root().string(), "Paging", true}});
  auto Store = OpenStore(*Logon("Paging"), "Paging");
  auto Table = Contents(*Store, FolderIds(*Store)["Inbox"]);
  // The list holds two columns these messages cannot fill: a delivery time, as there is no
  // Received header, and a property with an id from the named range. A row must still have a value
  // at each position, or the positions used below would shift.
  ASSERT_EQ(Table->SetColumns({PR_ENTRYID, PR_LONGTERM_ENTRYID_FROM_TABLE, PR_CLIENT_SUBMIT_TIME,
                               PR_LAST_MODIFICATION_TIME, PR_MESSAGE_CLASS_A, PR_MESSAGE_DELIVERY_TIME,
                               PR_MESSAGE_FLAGS, PROP_TAG(PT_LONG, 0x8001), PR_SUBJECT_A, PR_MSG_STATUS},
                              TBL_BATCH),
            S_OK);
  std::vector<ULONG> Pages;
  std::set<std::string> Ids;
  int Unread = 0;
  for (;;) {
    SRowSet Rows;
    ASSERT_EQ(Table->QueryRows(500, 0, Rows), S_OK);
    // An empty page with a good result marks the end of the table. A short page does not, so the
    // loop asks once more after the page with one row.
    if (!Rows.cRows()) break;
    Pages.push_back(Rows.cRows());
    for (auto& R : Rows.aRow) {
      Ids.insert(R.lpProps[0].bin);
      EXPECT_EQ(R.lpProps[1].bin, R.lpProps[0].bin);
      EXPECT_EQ(R.lpProps[4].lpszA(), "IPM.Note");
      EXPECT_EQ(PROP_TYPE(R.lpProps[5].ulPropTag), PT_ERROR);  // no Received header
      // A missing value keeps the property's id but has its type replaced by PT_ERROR, and the
      // reason is stored as the value.
      EXPECT_EQ(R.lpProps[7].ulPropTag, PROP_TAG(PT_ERROR, 0x8001));
      EXPECT_EQ(R.lpProps[7].err(), MAPI_E_NOT_FOUND);
      if (!(R.lpProps[6].l & MSGFLAG_READ)) ++Unread;
    }
    // Rows come in the order of the unique names' time stamps.
    if (Pages.size() == 1) {
      EXPECT_EQ(Rows.aRow[0].lpProps[8].lpszA(), "Message 0");
    }
  }
  EXPECT_EQ(Pages, (std::vector<ULONG>{500, 500, 1}));
  // The set drops repeated ids, so 1001 entries show that no message was served twice or left out
  // where one page meets the next.
  EXPECT_EQ(Ids.size(), 1001u);
  EXPECT_EQ(Unread, 501);
  ULONG Count = 0;
  // Asked when the reading position is at the end. The count is that of the whole table, not of
  // the rows still to come.
  ASSERT_EQ(Table->GetRowCount(0, Count), S_OK);
  EXPECT_EQ(Count, 1001u);
}

// Waits until the file clock has passed a time, so that later changes carry later times. The
// file system's clock is coarse: two changes in a row may carry the same time.
void WaitForFileClockPast(const std::filesystem::path& Probe, int64_t FileTime) {
  // Rewrites the probe file until its own change time is later than the given one. The number of
  // tries is limited so that a clock that stands still cannot hang the test; the function then
  // returns without having reached the time. Callers put the probe into tmp/, so cur/ and new/
  // keep their directory times.
  for (int I = 0; I < 1000000; ++I) {
    { std::ofstream(Probe) << I; }
    struct stat St {};
    ::stat(Probe.c_str(), &St);
    // The status change time is used because the system sets it by its own clock at each write.
    // The comparison is strict: an equal time would leave the next change indistinguishable from
    // the last one.
    if (FileTimeFromUnix(St.st_ctim.tv_sec, St.st_ctim.tv_nsec) > FileTime) return;
  }
}

TEST_F(TPlatMapiTest, RestrictionOnModificationTimeReturnsOnlyRenamedAndNewMessages) {
  TMapiTestStore S("modtime");
  for (int N = 0; N < 20; ++N) S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("m" + std::to_string(N)));
  WriteMapiTestProfile("ModTime", {{S.Root().string(), "ModTime", true}});
  auto Store = OpenStore(*Logon("ModTime"), "ModTime");
  std::string Inbox = FolderIds(*Store)["Inbox"];
  SPropTagArray Cols{PR_SUBJECT_A, PR_LAST_MODIFICATION_TIME};
  SRowSet All;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, Inbox).get(), &Cols, nullptr, nullptr, 0, All), S_OK);
  // Becomes the newest modification time the table reports, so none of the first 20 messages lies
  // after it. What is changed once the file clock has passed it must carry a later time.
  int64_t Since = 0;
  for (auto& R : All.aRow) Since = std::max(Since, R.lpProps[1].li);
  WaitForFileClockPast(S.Root() / "tmp" / "probe", Since);
  // Marking a message as read only renames its file and does not touch its content. The message
  // must count as modified all the same, or a synchronisation would miss the new flag.
  std::filesystem::rename(S.Root() / "cur" / (TMapiTestStore::UniqueName(3) + ":2,"),
                          S.Root() / "cur" / (TMapiTestStore::UniqueName(3) + ":2,S"));
  S.AddMessage("", TMapiTestStore::UniqueName(99), TMapiTestStore::Message("added"), "", true);
  // File times count in units of 100 nanoseconds, so this is the smallest step past Since. With
  // "greater or equal" it leaves out the message that was changed exactly at Since.
  int64_t After = Since + 1;

  SRestriction R = SRestriction::Property(RELOP_GE, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, After));
  SRowSet Changed;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, Inbox).get(), &Cols, &R, nullptr, 0, Changed), S_OK);
  std::set<std::string> Subjects;
  for (auto& Row : Changed.aRow) Subjects.insert(Row.lpProps[0].lpszA());
  EXPECT_EQ(Subjects, (std::set<std::string>{"m3", "added"}));

  // An item changed exactly at the time is in (greater or equal).
  SRestriction AtTime = SRestriction::Property(RELOP_GE, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, Since));
  SRowSet AtLeast;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, Inbox).get(), &Cols, &AtTime, nullptr, 0, AtLeast), S_OK);
  // The two later changes and the message whose time gave Since. More are allowed, as several
  // files may have been written within one tick of the file system's clock.
  EXPECT_GE(AtLeast.cRows(), 3u);
}

// A message file written where it was made (not moved in from tmp/) is changed after its
// directory was, by as long as its writer takes: the directory's time alone dropped it from a
// restriction at its own change time (seen as a test that failed on a busy machine, where the
// write and the creation fell on two clock ticks). Here the file's time is a second later.
TEST_F(TPlatMapiTest, RestrictionOnModificationTimeKeepsAFileWrittenAfterItsDirectoryChanged) {
  TMapiTestStore S("modtime-late");
  S.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("early"));
  const auto Late = S.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("late"));
  struct timespec Times[2] {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &Times[0]), 0);
  // Puts the file's own times a second ahead of the clock and so after the last change of cur/.
  // Only the file's inode changes here, so the directory keeps its earlier time.
  Times[0].tv_sec += 1;
  Times[1] = Times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, Late.c_str(), Times, 0), 0);
  struct stat St {};
  ASSERT_EQ(::stat(Late.c_str(), &St), 0);
  // Read back from the file and not taken from Times, since a file system may store times more
  // coarsely than they were given. The restriction below has to name exactly the time that the
  // store will see.
  const int64_t Written = FileTimeFromUnix(St.st_mtim.tv_sec, St.st_mtim.tv_nsec);
  WriteMapiTestProfile("ModTimeLate", {{S.Root().string(), "ModTimeLate", true}});
  auto Store = OpenStore(*Logon("ModTimeLate"), "ModTimeLate");
  SPropTagArray Cols{PR_SUBJECT_A};
  SRestriction R = SRestriction::Property(RELOP_GE, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, Written));
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, FolderIds(*Store)["Inbox"]).get(), &Cols, &R, nullptr, 0, Rows), S_OK);
  // Only the late file qualifies. Nothing would be found if the folder were skipped on its
  // directory's time alone.
  ASSERT_EQ(Rows.cRows(), 1u);
  EXPECT_EQ(Rows.aRow[0].lpProps[0].lpszA(), "late");
}

// The fast synchronisation's restriction on the modification time drops nearly every row: the
// rows it drops are never parsed, read in one go or a row at a time (each batch prepares the
// next one ahead), and the rows that pass hold every column.
TEST_F(TPlatMapiTest, RestrictionOnModificationTimeNeverOpensTheMessagesItDrops) {
  TMapiTestStore S("modtime-drop");
  for (int N = 0; N < 30; ++N) S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("m" + std::to_string(N)));
  WriteMapiTestProfile("ModTimeDrop", {{S.Root().string(), "ModTimeDrop", true}});
  auto Store = OpenStore(*Logon("ModTimeDrop"), "ModTimeDrop");
  const std::string Inbox = FolderIds(*Store)["Inbox"];
  SPropTagArray Cols{PR_SUBJECT_A, PR_LAST_MODIFICATION_TIME, PR_MESSAGE_FLAGS, PR_SENDER_NAME_A};
  SRowSet All;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, Inbox).get(), &Cols, nullptr, nullptr, 0, All), S_OK);
  int64_t Since = 0;
  for (auto& R : All.aRow) Since = std::max(Since, R.lpProps[1].li);
  WaitForFileClockPast(S.Root() / "tmp" / "probe", Since);
  // Two of the 30 messages get the S flag by a rename. With the new message below, three rows pass
  // the restriction and 28 are dropped.
  for (int N : {4, 17})
    std::filesystem::rename(S.Root() / "cur" / (TMapiTestStore::UniqueName(N) + ":2,"),
                            S.Root() / "cur" / (TMapiTestStore::UniqueName(N) + ":2,S"));
  S.AddMessage("", TMapiTestStore::UniqueName(99), TMapiTestStore::Message("added"), "", true);
  const std::set<std::string> Changed{"m4", "m17", "added"};

  // A file opened by a restricted read takes up its rule's first use, and the unrestricted
  // read after it then finds the file unreadable (no subject).
  auto Trap = [&] {
    TPlatMapiFaultPlan::Instance().Clear();
    // One rule for each file that the restriction drops, by its full name in cur/. The rule lets
    // the first opening through and fails from the second on. Messages 4 and 17 are left out
    // because they pass and have to be opened.
    for (int N = 0; N < 30; ++N)
      if (N != 4 && N != 17)
        TPlatMapiFaultPlan::Instance().Fail("File:" + TMapiTestStore::UniqueName(N) + ":2,", "open", E_ACCESSDENIED, 2);
  };
  SRestriction R = SRestriction::Property(RELOP_GE, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, Since + 1));
  // Batch 0 reads all rows with one call; 1 and 2 read that many rows at a time and so go through
  // the preparing of the next batch.
  for (int32_t Batch : {0, 1, 2}) {
    SCOPED_TRACE("batch " + std::to_string(Batch));
    // Set afresh for each batch size, because the unrestricted read at the end of a round uses up
    // the one opening that each rule allows.
    Trap();
    std::set<std::string> Subjects;
    if (Batch == 0) {
      SRowSet Rows;
      ASSERT_EQ(HrQueryAllRows(Contents(*Store, Inbox).get(), &Cols, &R, nullptr, 0, Rows), S_OK);
      for (auto& Row : Rows.aRow) Subjects.insert(Row.lpProps[0].lpszA());
    } else {
      auto Table = Contents(*Store, Inbox);
      // Columns first, then the restriction. The restriction tests the modification time, which is
      // one of these columns.
      ASSERT_EQ(Table->SetColumns(Cols, 0), S_OK);
      ASSERT_EQ(Table->Restrict(&R, 0), S_OK);
      for (;;) {
        SRowSet Rows;
        ASSERT_EQ(Table->QueryRows(Batch, 0, Rows), S_OK);
        if (!Rows.cRows()) break;
        for (auto& Row : Rows.aRow) {
          Subjects.insert(Row.lpProps[0].lpszA());
          // The sender stands in the mail's headers, so a filled value shows that rows which pass
          // are parsed in full. The read flag is set for the two renamed messages and clear for
          // the new one.
          EXPECT_EQ(Row.lpProps[3].lpszA(), "Ann");
          EXPECT_EQ((Row.lpProps[2].l & MSGFLAG_READ) != 0, Row.lpProps[0].lpszA() != "added");
        }
      }
    }
    EXPECT_EQ(Subjects, Changed);
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Contents(*Store, Inbox).get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    // The 30 first messages and the added one. If the restricted read had opened a dropped file,
    // this would be its second opening, which the rule fails, and its subject would come back as
    // an error and not as text.
    ASSERT_EQ(Rows.cRows(), 31u);
    for (auto& Row : Rows.aRow) EXPECT_EQ(PROP_TYPE(Row.lpProps[0].ulPropTag), PT_STRING8) << "opened by the restricted read";
  }
}

// The later of a directory's (or a file's) modification and status change times, as a file time.
int64_t DirChanged(const std::filesystem::path& Dir) {
  // Zeroed first, so a path that cannot be read gives the start of 1970, which never wins against
  // a real time in the callers' max.
  struct stat St {};
  ::stat(Dir.c_str(), &St);
  return std::max(FileTimeFromUnix(St.st_mtim.tv_sec, St.st_mtim.tv_nsec),
                  FileTimeFromUnix(St.st_ctim.tv_sec, St.st_ctim.tv_nsec));
}

// A directory (cur/ or new/) that has not changed since a restriction's time is not read at
// all: no file came, went or was renamed (a flag change) there since. A file whose times moved
// on in place (which Maildir never does) shows that its row was not looked at: new mail, which
// changes new/ alone, leaves cur/ unread; a flag change in cur/ has its rows read again.
TEST_F(TPlatMapiTest, ADirectoryUnchangedSinceTheRestrictionsTimeIsNotRead) {
  TMapiTestStore S("modtime-dirs");
  for (int N = 0; N < 5; ++N)
    S.AddMessage("", TMapiTestStore::UniqueName(N),
                 TMapiTestStore::Message("m" + std::to_string(N)));
  // Lies in new/ while messages 0 to 4 lie in cur/, so that each directory has something to leave
  // unread.
  S.AddMessage("", TMapiTestStore::UniqueName(7), TMapiTestStore::Message("m7"), "", true);
  WriteMapiTestProfile("ModTimeDirs", {{S.Root().string(), "ModTimeDirs", true}});
  auto Store = OpenStore(*Logon("ModTimeDirs"), "ModTimeDirs");
  const std::string Inbox = FolderIds(*Store)["Inbox"];
  // After the last change of the directories and of every file in them: a file's change time
  // can fall on a later clock tick than its directory's (a rename into new/ on a busy machine).
  // A directory that changed within 2 s before the time may hold a file written after it and
  // is read: the time is past that margin.
  int64_t Latest = std::max(DirChanged(S.Root() / "cur"), DirChanged(S.Root() / "new"));
  for (const char* Sub : {"cur", "new"})
    for (const auto& File : std::filesystem::directory_iterator(S.Root() / Sub))
      Latest = std::max(Latest, DirChanged(File.path()));
  // Two seconds are 2 x 10000000 units of 100 nanoseconds. The extra unit puts the time just
  // beyond the margin and not on it.
  const int64_t Since = Latest + 2LL * 10000000 + 1;
  // Since lies about two seconds ahead of the last change, so this wait takes that long. Without
  // it the message added further down could carry a time before Since and be left out.
  WaitForFileClockPast(S.Root() / "tmp" / "probe", Since);
  // Message 2's file is dated a day ahead in place: its own times pass any restriction.
  const std::filesystem::path Touched = S.Root() / "cur" / (TMapiTestStore::UniqueName(2) + ":2,");
  // UTIME_OMIT leaves the access time alone, and the modification time moves 86400 seconds, one
  // day, ahead. This changes the file's inode only; cur/ keeps its time, so message 2 works as a
  // marker that appears as soon as the rows of cur/ are looked at.
  struct timespec Ahead[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Touched.c_str(), Ahead, 0), 0);

  SPropTagArray Cols{PR_SUBJECT_A, PR_LAST_MODIFICATION_TIME};
  // Runs a restriction on a new table and gives the subjects that pass. The row count is taken
  // before the rows and has to agree with them, since both must follow the same decision about
  // which directories to read.
  auto Subjects = [&](const SRestriction& R) {
    auto Table = Contents(*Store, Inbox);
    std::set<std::string> Out;
    EXPECT_EQ(Table->SetColumns(Cols, 0), S_OK);
    EXPECT_EQ(Table->Restrict(&R, 0), S_OK);
    // A start value that the few messages here can never reach, so a call that left Count
    // untouched would be noticed.
    ULONG Count = 99;
    EXPECT_EQ(Table->GetRowCount(0, Count), S_OK);
    SRowSet Rows;
    EXPECT_EQ(Table->QueryRows(100, 0, Rows), S_OK);
    for (auto& Row : Rows.aRow) Out.insert(Row.lpProps[0].lpszA());
    EXPECT_EQ(Count, Out.size());
    return Out;
  };
  const SRestriction AtOrAfter =
      SRestriction::Property(RELOP_GE, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, Since));
  const SRestriction After =
      SRestriction::Property(RELOP_GT, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, Since));
  // The time limit stands inside an AND with another condition. Both have to hold for a row, so
  // the limit still allows an unchanged directory to be skipped.
  const SRestriction WithAnother =
      SRestriction::And({SRestriction::Exist(PR_SUBJECT_A), AtOrAfter});
  // Earlier times are just what an unchanged directory holds, so here it has to be read. Message 2
  // is missing from the expected result because its file is dated a day ahead.
  const SRestriction Before =
      SRestriction::Property(RELOP_LT, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, Since));
  for (const SRestriction* R : {&AtOrAfter, &After, &WithAnother})
    EXPECT_TRUE(Subjects(*R).empty());
  // Other restrictions read the rows as before.
  EXPECT_EQ(Subjects(Before), (std::set<std::string>{"m0", "m1", "m3", "m4", "m7"}));

  // Changes new/ only. The result has no m2, so cur/ was left unread; m7 is read again along with
  // its directory and dropped for its own, earlier time.
  S.AddMessage("", TMapiTestStore::UniqueName(9), TMapiTestStore::Message("arrived"), "", true);
  for (const SRestriction* R : {&AtOrAfter, &WithAnother})
    EXPECT_EQ(Subjects(*R), (std::set<std::string>{"arrived"}));

  // The rename changes cur/, so its rows are read again: m3 passes by its new change time, and the
  // marker m2 now shows up as well.
  std::filesystem::rename(S.Root() / "cur" / (TMapiTestStore::UniqueName(3) + ":2,"),
                          S.Root() / "cur" / (TMapiTestStore::UniqueName(3) + ":2,S"));
  for (const SRestriction* R : {&AtOrAfter, &WithAnother})
    EXPECT_EQ(Subjects(*R), (std::set<std::string>{"m2", "m3", "arrived"}));
}

// A message is found by its entry id whatever another program did to its file since the last
// look-up: the store's index of files is not read again for every look-up, so each case here
// is one where that index is out of date.
TEST_F(TPlatMapiTest, AMessageChangedByAnotherProgramIsFoundByItsEntryIdAgain) {
  struct Case {
    const char* What;
    // Done to the Inbox's cur/<unique>:2, file (P) of the tree (S) by another program.
    std::function<void(TMapiTestStore& S, const std::filesystem::path& P, const std::string& Unique)> Act;
    HRESULT Open;          // of the message's entry id afterwards
    const char* Folder;    // its folder then
    bool Read;             // its read flag then
  };
  // Each action works on the file of message 1 while the store stays open. The S at the end of the
  // new name is what sets the read flag; a file in new/ has no flag part in its name and counts as
  // unread.
  const Case Cases[] = {
      {"flags changed (renamed in cur/)",
       [](TMapiTestStore&, const std::filesystem::path& P, const std::string&) {
         std::filesystem::rename(P, P.string() + "S");
       },
       S_OK, "Inbox", true},
      {"moved to another folder",
       [](TMapiTestStore& S, const std::filesystem::path& P, const std::string& U) {
         std::filesystem::rename(P, S.Root() / ".Archive" / "cur" / (U + ":2,S"));
       },
       S_OK, "Archive", true},
      {"moved to a folder made since (looked up in the tree read anew)",
       [](TMapiTestStore& S, const std::filesystem::path& P, const std::string& U) {
         S.MakeFolder(".Later");
         std::filesystem::rename(P, S.Root() / ".Later" / "cur" / (U + ":2,S"));
       },
       S_OK, "Later", true},
      {"moved back to new/",
       [](TMapiTestStore& S, const std::filesystem::path& P, const std::string& U) {
         std::filesystem::rename(P, S.Root() / "new" / U);
       },
       S_OK, "Inbox", false},
      {"deleted",
       [](TMapiTestStore&, const std::filesystem::path& P, const std::string&) {
         std::filesystem::remove(P);
       },
       MAPI_E_NOT_FOUND, nullptr, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // The position of the case in the array gives each one its own tree and, further down, its own
    // profile.
    TMapiTestStore S(std::string("stale-") + std::to_string(&C - Cases));
    S.MakeFolder(".Archive");
    for (int N = 0; N < 3; ++N) S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("m" + std::to_string(N)));
    S.AddMessage(".Archive", TMapiTestStore::UniqueName(10), TMapiTestStore::Message("archived"));
    const std::string Profile = "Stale" + std::to_string(&C - Cases);
    WriteMapiTestProfile(Profile, {{S.Root().string(), Profile, true}});
    auto Store = OpenStore(*Logon(Profile), Profile);
    auto Folders = FolderIds(*Store);
    // Taken before the action. Ids[1] belongs to message 1, because the rows come in the order of
    // the stamps.
    const std::vector<std::string> Ids = ContentsIds(*Store, Folders["Inbox"]);
    ASSERT_EQ(Ids.size(), 3u);
    // Every message looked up once: the index is up to date.
    for (const auto& Id : Ids) ASSERT_TRUE(Open<IMessage>(*Store, Id));
    const std::string U = TMapiTestStore::UniqueName(1);
    C.Act(S, S.Root() / "cur" / (U + ":2,"), U);
    ULONG Type = 0;
    LPUNKNOWN Object;
    // Flags of 0, so the result has to be known at this call. For the deleted file the answer must
    // be MAPI_E_NOT_FOUND and not an object that fails later.
    ASSERT_EQ(Store->OpenEntry(Ids[1], nullptr, 0, Type, Object), C.Open);
    if (C.Open != S_OK) continue;
    auto Message = std::dynamic_pointer_cast<IMessage>(Object);
    ASSERT_TRUE(Message);
    EXPECT_EQ(Get(*Message, PR_SUBJECT_A).lpszA(), "m1");
    // The folders are listed again after the action, as one case files the message in a folder
    // that did not exist before.
    EXPECT_EQ(Get(*Message, PR_PARENT_ENTRYID).bin, FolderIds(*Store)[C.Folder]);
    EXPECT_EQ((Get(*Message, PR_MESSAGE_FLAGS).l & MSGFLAG_READ) != 0, C.Read);
    // The others are where they were.
    EXPECT_EQ(Get(*Open<IMessage>(*Store, Ids[2]), PR_SUBJECT_A).lpszA(), "m2");
  }
}

TEST_F(TPlatMapiTest, NamedPropertyIdsArePerStoreAndPersist) {
  TMapiTestStore S("named"), T("named2");
  WriteMapiTestProfile("Named", {{S.Root().string(), "One", true}, {T.Root().string(), "Two", false}});
  const GUID Common{0x00062008, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const GUID Own{0x6F562571, 0x7A03, 0x11D4, {0x81, 0x62, 0x00, 0x50, 0x04, 0x87, 0xB7, 0xE9}};
  // One name given by number and two given by text, so both kinds are looked up in the same call.
  std::vector<MAPINAMEID> Names(3);
  Names[0].lpguid = Common;
  Names[0].ulKind = MNID_ID;
  Names[0].lID = 0x8578;
  Names[1].lpguid = Own;
  Names[1].ulKind = MNID_STRING;
  Names[1].lpwstrName = u"Keep";
  Names[2].lpguid = Own;
  Names[2].ulKind = MNID_STRING;
  Names[2].lpwstrName = u"StoreGuid";

  auto Store = OpenStore(*Logon("Named"), "One");
  SPropTagArray Unknown;
  // Without MAPI_CREATE a name the store does not know is not added. The call still succeeds, with
  // a warning, and puts an error tag in that name's place, so the tags stay in step with the
  // names.
  EXPECT_EQ(Store->GetIDsFromNames(Names, 0, Unknown), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(Unknown, (SPropTagArray{PT_ERROR_TAG, PT_ERROR_TAG, PT_ERROR_TAG}));
  SPropTagArray Tags;
  ASSERT_EQ(Store->GetIDsFromNames(Names, MAPI_CREATE, Tags), S_OK);
  ASSERT_EQ(Tags.size(), 3u);
  std::set<ULONG> Distinct;
  for (ULONG T : Tags) {
    // Named properties live in the id range from 0x8000 up. Below that lie the ids that MAPI
    // assigns itself, and a named property there would hide one of them.
    EXPECT_GE(PROP_ID(T), 0x8000u);
    Distinct.insert(PROP_ID(T));
  }
  EXPECT_EQ(Distinct.size(), 3u);

  auto Again = OpenStore(*Logon("Named"), "One");
  SPropTagArray Tags2;
  // A new session, and no MAPI_CREATE: the three names must now be known, with the ids given
  // before. The tags can then be kept by a program from one run to the next.
  ASSERT_EQ(Again->GetIDsFromNames(Names, 0, Tags2), S_OK);
  EXPECT_EQ(Tags2, Tags);
  // The IPM subtree answers the program's store-GUID property with the store's GUID.
  auto Subtree = Open<IMAPIFolder>(*Again, Get(*Again, PR_IPM_SUBTREE_ENTRYID).bin);
  // The tag that belongs to a name does not say which type the property has, so the type wanted is
  // put in before reading. Here that is a GUID, whose value is 16 bytes long.
  SPropValue Guid = Get(*Subtree, CHANGE_PROP_TYPE(Tags[2], PT_CLSID));
  ASSERT_EQ(PROP_TYPE(Guid.ulPropTag), PT_CLSID);
  EXPECT_EQ(Guid.bin.size(), 16u);
  EXPECT_EQ(Get(*Subtree, CHANGE_PROP_TYPE(Tags[2], PT_CLSID)).bin, Guid.bin);

  // The second store of the same profile was never asked to create these names. It must report
  // them as unknown, which shows that the table of names belongs to the store and not to the
  // profile or the process.
  auto Other = OpenStore(*Logon("Named"), "Two");
  SPropTagArray Fresh;
  EXPECT_EQ(Other->GetIDsFromNames(Names, 0, Fresh), MAPI_W_ERRORS_RETURNED);
}

TEST_F(TPlatMapiTest, MessagePropertiesComeFromTheMailFile) {
  TMapiTestStore S("props");
  S.MakeFolder(".Sent");
  const std::string Html = KEPFIND_CORPORA "/html/embedded-image";
  S.CopyCorpusMessage("", TMapiTestStore::UniqueName(1), Html, "S");
  S.AddMessage("", TMapiTestStore::UniqueName(2),
               TMapiTestStore::Message("Grüße", "=?utf-8?q?J=C3=BCrgen?= <j@example.org>", "ann@example.org",
                                       "Disposition-Notification-To: j@example.org\n"
                                       "Received: from x by y; Tue, 13 Jan 2004 08:00:00 +0000\n"));
  // A delivery report whose body says "Action: delivered". That makes its class
  // REPORT.IPM.Note.DR, while MessageClass, which sees only the content type, answers NDR for such
  // a report.
  S.AddMessage("", TMapiTestStore::UniqueName(3),
               TMapiTestStore::Message("receipt", "Postmaster <pm@example.org>", "ann@example.org",
                                       "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\n") +
                   "--b\nContent-Type: message/delivery-status\n\nAction: delivered\n--b--\n");
  S.AddMessage(".Sent", TMapiTestStore::UniqueName(4), TMapiTestStore::Message("sent", "Ann <ann@example.org>"), "S");
  WriteMapiTestProfile("Props", {{S.Root().string(), "Props", true}});
  auto Store = OpenStore(*Logon("Props"), "Props");
  auto Folders = FolderIds(*Store);
  auto Ids = ContentsIds(*Store, Folders["Inbox"]);
  ASSERT_EQ(Ids.size(), 3u);

  auto HtmlMsg = Open<IMessage>(*Store, Ids[0]);
  // Editor format 2 stands for HTML and 1 for plain text, which the next message has. Programs
  // choose the body to read by this value.
  EXPECT_EQ(Get(*HtmlMsg, PR_MSG_EDITOR_FORMAT).l, 2);
  EXPECT_EQ(Get(*HtmlMsg, PR_MESSAGE_FLAGS).l & MSGFLAG_READ, static_cast<int32_t>(MSGFLAG_READ));
  EXPECT_EQ(PROP_TYPE(Get(*HtmlMsg, PR_RTF_IN_SYNC).ulPropTag), PT_ERROR);
  EXPECT_EQ(PROP_TYPE(Get(*HtmlMsg, PR_HTML).ulPropTag), PT_BINARY);

  auto Greeting = Open<IMessage>(*Store, Ids[1]);
  // The 8-bit form of a text is served in UTF-8 and the wide form in UTF-16, and both must give
  // the same word. The sender's name was written as an encoded word, whose bytes C3 BC are the ü
  // in Jürgen.
  EXPECT_EQ(Get(*Greeting, PR_SUBJECT_A).lpszA(), "Grüße");
  EXPECT_EQ(Get(*Greeting, PR_SUBJECT).lpszW, u"Grüße");
  EXPECT_EQ(Get(*Greeting, PR_SENDER_NAME_A).lpszA(), "Jürgen");
  EXPECT_EQ(Get(*Greeting, PR_SENDER_EMAIL_ADDRESS_A).lpszA(), "j@example.org");
  EXPECT_EQ(Get(*Greeting, PR_MSG_EDITOR_FORMAT).l, 1);
  EXPECT_EQ(Get(*Greeting, PR_INTERNET_CPID).l, 65001) << "bodies are served in UTF-8";
  const int32_t Flags = Get(*Greeting, PR_MESSAGE_FLAGS).l;
  // Both bits are tested at once: the message is unread, and the Disposition-Notification-To
  // header leaves a receipt to be answered.
  EXPECT_EQ(Flags & (MSGFLAG_READ | MSGFLAG_NRN_PENDING), static_cast<int32_t>(MSGFLAG_NRN_PENDING));
  // Three times from three sources: delivery from the Received header, submission from the Date
  // header (10:20:30 +0100, thus 09:20:30 UTC) and creation from the stamp in the file's name,
  // 1700000000 + 2.
  EXPECT_EQ(Get(*Greeting, PR_MESSAGE_DELIVERY_TIME).li, FileTimeFromUnix(1073980800));
  EXPECT_EQ(Get(*Greeting, PR_CLIENT_SUBMIT_TIME).li, FileTimeFromUnix(1073899230));
  EXPECT_EQ(Get(*Greeting, PR_CREATION_TIME).li, FileTimeFromUnix(1700000002));
  EXPECT_EQ(PROP_TYPE(Get(*Greeting, PR_SENTMAIL_ENTRYID).ulPropTag), PT_ERROR);
  // A search that may only match at position 0, so this checks that the headers begin with the
  // From line.
  EXPECT_EQ(Get(*Greeting, PR_TRANSPORT_MESSAGE_HEADERS_A).lpszA().rfind("From: ", 0), 0u);
  std::shared_ptr<IMAPITable> Recipients;
  ASSERT_EQ(Greeting->GetRecipientTable(0, Recipients), S_OK);
  SRowSet RecipientRows;
  SPropTagArray RecipientCols{PR_RECIPIENT_TYPE, PR_SMTP_ADDRESS_A};
  ASSERT_EQ(HrQueryAllRows(Recipients.get(), &RecipientCols, nullptr, nullptr, 0, RecipientRows), S_OK);
  ASSERT_EQ(RecipientRows.cRows(), 1u);
  EXPECT_EQ(RecipientRows.aRow[0].lpProps[1].lpszA(), "ann@example.org");

  auto Report = Open<IMessage>(*Store, Ids[2]);
  EXPECT_EQ(Get(*Report, PR_MESSAGE_CLASS_A).lpszA(), "REPORT.IPM.Note.DR");

  auto Sent = Open<IMessage>(*Store, ContentsIds(*Store, Folders["Sent"])[0]);
  // The sent-mail id is present for a message in the Sent folder and absent, as checked above, for
  // one in the Inbox. MSGFLAG_FROMME marks the message as the user's own.
  EXPECT_EQ(Get(*Sent, PR_SENTMAIL_ENTRYID).bin, Folders["Sent"]);
  EXPECT_EQ(Get(*Sent, PR_MESSAGE_FLAGS).l & MSGFLAG_FROMME, static_cast<int32_t>(MSGFLAG_FROMME));

  // A sub-object restriction on the recipients.
  SRestriction ToAnn = SRestriction::SubRestriction(
      PR_MESSAGE_RECIPIENTS,
      SRestriction::Content(FL_FULLSTRING | FL_IGNORECASE, SPropValue::Text(PR_SMTP_ADDRESS_A, "ANN@example.org")));
  SPropTagArray Cols{PR_SUBJECT_A};
  SRowSet ToAnnRows;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, Folders["Inbox"]).get(), &Cols, &ToAnn, nullptr, 0, ToAnnRows), S_OK);
  ASSERT_EQ(ToAnnRows.cRows(), 2u);

  // Sorting by subject, descending.
  SSortOrderSet Sort;
  Sort.aSort.push_back({PR_SUBJECT_A, TABLE_SORT_DESCEND});
  SRowSet Sorted;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, Folders["Inbox"]).get(), &Cols, nullptr, &Sort, 0, Sorted), S_OK);
  ASSERT_EQ(Sorted.cRows(), 3u);
  EXPECT_EQ(Sorted.aRow[0].lpProps[0].lpszA(), "receipt");
}

// Every column of the recipient table, in every form it can be asked for, for recipients of
// each kind: with a name, with a name in UTF-8, and without one (whose display name is the
// address). Each row answers each column alone, as it is asked.
TEST_F(TPlatMapiTest, RecipientRowsAnswerEachColumnInTheTypeAsked) {
  TMapiTestStore S("recipients");
  S.AddMessage("", TMapiTestStore::UniqueName(1),
               TMapiTestStore::Message(
                   "to many", "Ann <ann@example.org>", "Bob <Bob@Example.org>, carl@example.org",
                   "Cc: =?utf-8?q?J=C3=BCrgen?= <j@example.org>\nBcc: <dora@example.org>\n"));
  WriteMapiTestProfile("Recipients", {{S.Root().string(), "Recipients", true}});
  auto Store = OpenStore(*Logon("Recipients"), "Recipients");
  auto Ids = ContentsIds(*Store, FolderIds(*Store)["Inbox"]);
  ASSERT_EQ(Ids.size(), 1u);
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(Open<IMessage>(*Store, Ids[0])->GetRecipientTable(0, Table), S_OK);
  struct TRecipient {
    ULONG Type;
    std::string Name, Address, Shown;
  };
  // In the order of the table: To, Cc, Bcc. Shown is the name, or the address when there is no
  // name. Name stays empty in that case, since the entry id is built from the name as it was
  // given. The capitals in Bob's address must survive.
  const TRecipient Expected[] = {{MAPI_TO, "Bob", "Bob@Example.org", "Bob"},
                                 {MAPI_TO, "", "carl@example.org", "carl@example.org"},
                                 {MAPI_CC, "Jürgen", "j@example.org", "Jürgen"},
                                 {MAPI_BCC, "", "dora@example.org", "dora@example.org"}};
  // Each column with what row I's value is (nullopt: not found, as an error of the tag asked).
  struct TColumn {
    ULONG Tag;
    std::function<std::optional<SPropValue>(size_t, const TRecipient&)> Value;
  };
  auto Text = [](ULONG Tag, const std::string& V) {
    return std::optional<SPropValue>(SPropValue::Text(Tag, V));
  };
  // Texts are asked for in 8-bit, wide and unspecified form. An unspecified type must come back
  // with the real one, wide for a name. A name asked for as a number, and a property that
  // recipients do not have, must give "not found" for that column alone.
  const TColumn Columns[] = {
      {PR_ROWID,
       [](size_t I, const TRecipient&) {
         return std::optional(SPropValue::Long(PR_ROWID, int32_t(I)));
       }},
      {PR_RECIPIENT_TYPE,
       [](size_t, const TRecipient& R) {
         return std::optional(SPropValue::Long(PR_RECIPIENT_TYPE, int32_t(R.Type)));
       }},
      {CHANGE_PROP_TYPE(PR_RECIPIENT_TYPE, PT_UNSPECIFIED),
       [](size_t, const TRecipient& R) {
         return std::optional(SPropValue::Long(PR_RECIPIENT_TYPE, int32_t(R.Type)));
       }},
      {PR_DISPLAY_NAME_A,
       [&](size_t, const TRecipient& R) { return Text(PR_DISPLAY_NAME_A, R.Shown); }},
      {PR_DISPLAY_NAME,
       [&](size_t, const TRecipient& R) { return Text(PR_DISPLAY_NAME, R.Shown); }},
      {CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_UNSPECIFIED),
       [&](size_t, const TRecipient& R) { return Text(PR_DISPLAY_NAME, R.Shown); }},
      {CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_LONG),
       [](size_t, const TRecipient&) { return std::optional<SPropValue>(); }},
      {PR_EMAIL_ADDRESS_A,
       [&](size_t, const TRecipient& R) { return Text(PR_EMAIL_ADDRESS_A, R.Address); }},
      {PR_ADDRTYPE_A, [&](size_t, const TRecipient&) { return Text(PR_ADDRTYPE_A, "SMTP"); }},
      {PR_ADDRTYPE, [&](size_t, const TRecipient&) { return Text(PR_ADDRTYPE, "SMTP"); }},
      {PR_SMTP_ADDRESS_A,
       [&](size_t, const TRecipient& R) { return Text(PR_SMTP_ADDRESS_A, R.Address); }},
      {PR_ENTRYID,
       [](size_t, const TRecipient& R) {
         return std::optional(
             SPropValue::Binary(PR_ENTRYID, TPlatMapiEntryId::OneOff(R.Name, R.Address)));
       }},
      {PR_SEARCH_KEY,
       [](size_t, const TRecipient& R) {
         // The search key needs the address in capitals. The character is made unsigned first,
         // because toupper is undefined for negative values, which a plain char may hold.
         std::string Upper;
         for (char C : R.Address)
           Upper += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
         return std::optional(
             SPropValue::Binary(PR_SEARCH_KEY, "SMTP:" + Upper + std::string(1, '\0')));
       }},
      {PR_OBJECT_TYPE,
       [](size_t, const TRecipient&) {
         return std::optional(SPropValue::Long(PR_OBJECT_TYPE, MAPI_MAILUSER));
       }},
      {PR_SUBJECT_A, [](size_t, const TRecipient&) { return std::optional<SPropValue>(); }},
  };
  SPropTagArray Tags;
  // The tags are taken in the order of Columns, so the value at position C of a row belongs to
  // Columns[C].
  for (const TColumn& C : Columns) Tags.push_back(C.Tag);
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Tags, nullptr, nullptr, 0, Rows), S_OK);
  ASSERT_EQ(Rows.cRows(), std::size(Expected));
  for (size_t I = 0; I < std::size(Expected); ++I)
    for (size_t C = 0; C < std::size(Columns); ++C) {
      SCOPED_TRACE("row " + std::to_string(I) + ", column " + std::to_string(C));
      const SPropValue& Got = Rows.aRow[I].lpProps[C];
      const std::optional<SPropValue> Want = Columns[C].Value(I, Expected[I]);
      if (!Want) {
        // The error carries the id of the column asked for, so a reader can still tell which
        // property is missing.
        EXPECT_EQ(Got.ulPropTag, CHANGE_PROP_TYPE(Columns[C].Tag, PT_ERROR));
        EXPECT_EQ(Got.err(), MAPI_E_NOT_FOUND);
        continue;
      }
      EXPECT_EQ(Got.ulPropTag, Want->ulPropTag);
      // The number, the bytes and the wide text are all compared whatever the column's type. A
      // value left over in a field that the type does not use would be found as well.
      EXPECT_EQ(Got.l, Want->l);
      EXPECT_EQ(Got.bin, Want->bin);
      EXPECT_EQ(Got.lpszW, Want->lpszW);
    }
}

TEST_F(TPlatMapiTest, BrokenMessagesAreServedAsFarAsTheyCanBeRead) {
  TMapiTestStore S("broken");
  // Counts the files as they are added and gives each its own unique name. The expected number of
  // rows follows from it, so samples can be added to the corpus without changing this test.
  int N = 0;
  for (const auto& E : std::filesystem::recursive_directory_iterator(KEPFIND_CORPORA "/broken"))
    if (E.is_regular_file()) S.CopyCorpusMessage("", TMapiTestStore::UniqueName(++N), E.path());
  S.AddMessage("", TMapiTestStore::UniqueName(++N), "");                        // empty file
  S.AddMessage("", TMapiTestStore::UniqueName(++N), "no colon at all\n\n\n");  // not a header
  // A single line of 300000 characters, without the empty line that would end the headers. The
  // reader has to cope with a header part that never closes.
  S.AddMessage("", TMapiTestStore::UniqueName(++N), std::string(300000, 'x'));  // no header end
  WriteMapiTestProfile("Broken", {{S.Root().string(), "Broken", true}});
  auto Store = OpenStore(*Logon("Broken"), "Broken");
  std::string Inbox = FolderIds(*Store)["Inbox"];
  SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_A, PR_SENDER_NAME_A, PR_MESSAGE_FLAGS};
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Contents(*Store, Inbox).get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  // Each file has its row, however badly it can be read. A message that was dropped would be
  // invisible to the user.
  ASSERT_EQ(Rows.cRows(), static_cast<ULONG>(N));
  for (auto& R : Rows.aRow) {
    // Only the start is compared, as a damaged mail may still be recognised as one of the special
    // kinds, such as IPM.Note.SMIME.
    EXPECT_EQ(R.lpProps[1].lpszA().rfind("IPM.Note", 0), 0u);
    auto Message = Open<IMessage>(*Store, R.lpProps[0].bin);
    ASSERT_TRUE(Message);
    std::vector<SPropValue> Values;
    // Warnings are accepted, because single properties may be missing from such a mail. The
    // attachment table must open without any, even when there is nothing to list.
    EXPECT_TRUE(SUCCEEDED(Message->GetProps({}, 0, Values)));
    std::shared_ptr<IMAPITable> Attachments;
    EXPECT_EQ(Message->GetAttachmentTable(0, Attachments), S_OK);
  }
}

TEST_F(TPlatMapiTest, FilesSharingAUniqueNameGetDistinctStableIds) {
  TMapiTestStore S("dupes");
  S.MakeFolder(".Copy");
  const std::string U = TMapiTestStore::UniqueName(7);
  auto Original = S.AddMessage("", U, TMapiTestStore::Message("original"));
  // Dates the original to 2001, so that it is clearly the oldest of the three files. Its age must
  // decide who keeps the plain id, not the order in which the folders are read.
  struct timespec Old[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, Original.c_str(), Old, 0);
  S.AddMessage(".Copy", U, TMapiTestStore::Message("copy"));
  // Goes into new/ of the same folder as the copy in cur/, so the name is shared within one folder
  // as well as between two.
  S.AddMessage(".Copy", U, TMapiTestStore::Message("second copy"), "", true);
  WriteMapiTestProfile("Dupes", {{S.Root().string(), "Dupes", true}});
  std::set<std::string> All;
  std::vector<std::string> First;
  for (int Run = 0; Run < 2; ++Run) {
    auto Store = OpenStore(*Logon("Dupes"), "Dupes");
    auto Folders = FolderIds(*Store);
    // Listing the copy first must not take the plain id from the older original.
    auto Copy = ContentsIds(*Store, Folders["Copy"]);
    auto Inbox = ContentsIds(*Store, Folders["Inbox"]);
    ASSERT_EQ(Copy.size(), 2u);
    ASSERT_EQ(Inbox.size(), 1u);
    // The first run only fills First; the comparison gains its meaning in the second run, where
    // the ids must come out the same after a new logon.
    std::vector<std::string> Ids{Inbox[0], Copy[0], Copy[1]};
    if (Run == 0) First = Ids;
    EXPECT_EQ(Ids, First);
    All.insert(Ids.begin(), Ids.end());
    EXPECT_EQ(Get(*Open<IMessage>(*Store, Inbox[0]), PR_SUBJECT_A).lpszA(), "original");
    EXPECT_EQ(Get(*Open<IMessage>(*Store, Copy[0]), PR_SUBJECT_A).lpszA(), "copy");
    EXPECT_EQ(Get(*Open<IMessage>(*Store, Copy[1]), PR_SUBJECT_A).lpszA(), "second copy");
  }
  // Six ids were entered over the two runs. Three remain when the three files have different ids
  // and each keeps its own.
  EXPECT_EQ(All.size(), 3u);
  EXPECT_FALSE(FLog.empty());
}

TEST_F(TPlatMapiTest, FolderNamesAreEncodedForMaildirPlusPlus) {
  struct Case {
    const char* Name;
    const char* Encoded;  // nullptr: refused
    const char* Why;
  };
  // A character that cannot stand as it is becomes "&", the base64 form of its UTF-16 code, and
  // "-". The dot is 00 2E, whose bits in groups of six are 0, 2 and 56 after filling up with
  // zeros, written A, C, 4: "&AC4-". The escape character is written "&-".
  const Case Cases[] = {
      {"Sent", "Sent", "plain ASCII stays"},
      {"a.b", "a&AC4-b", "a dot would nest"},
      {"R&D", "R&-D", "the escape character itself"},
      {"Grüße", "Gr&APwA3w-e", "non-ASCII as modified UTF-7"},
      {"a/b", nullptr, "a slash is refused"},
      {"tab\there", nullptr, "control bytes are refused"},
      {".", nullptr, "dot"},
      {"..", nullptr, "dot dot"},
      {"", nullptr, "empty"},
  };
  for (const Case& C : Cases) {
    std::string Out;
    bool Ok = TPlatMaildirNames::Encode(C.Name, Out);
    EXPECT_EQ(Ok, C.Encoded != nullptr) << C.Why;
    // For a refused name there is no encoded form to compare or to decode.
    if (!C.Encoded) continue;
    EXPECT_EQ(Out, C.Encoded) << C.Why;
    // Encoding and decoding have to undo each other, or a folder would be listed under another
    // name than the one it was created with.
    EXPECT_EQ(TPlatMaildirNames::Decode(Out), C.Name) << C.Why;
    EXPECT_EQ(Out.find('.'), std::string::npos) << C.Why;
  }
}

TEST_F(TPlatMapiTest, MessageClassesFollowTheContentType) {
  struct Case {
    const char* Media;
    const char* Sub;
    const char* ReportType;
    const char* SmimeType;
    const char* Protocol;
    const char* Class;
  };
  // The report type, S/MIME type or signature protocol decides within a media type. The last row
  // shows that a signed mail is not always S/MIME: a PGP signature leaves the class at IPM.Note.
  const Case Cases[] = {
      {"text", "plain", "", "", "", "IPM.Note"},
      {"multipart", "report", "delivery-status", "", "", "REPORT.IPM.Note.NDR"},
      {"multipart", "report", "disposition-notification", "", "", "REPORT.IPM.Note.IPNRN"},
      {"application", "pkcs7-mime", "", "enveloped-data", "", "IPM.Note.SMIME"},
      {"application", "x-pkcs7-mime", "", "signed-data", "", "IPM.Note.SMIME.MultipartSigned"},
      {"multipart", "signed", "", "", "application/pkcs7-signature", "IPM.Note.SMIME.MultipartSigned"},
      {"multipart", "signed", "", "", "application/pgp-signature", "IPM.Note"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TPlatMaildirMessage::MessageClass(C.Media, C.Sub, C.ReportType, C.SmimeType, C.Protocol), C.Class)
        << C.Media << "/" << C.Sub;
}

TEST_F(TPlatMapiTest, FaultPlanFailsANamedCallFromItsNthUse) {
  TMapiTestStore S("faults");
  S.MakeFolder(".Sent");
  WriteMapiTestProfile("Faults", {{S.Root().string(), "Faults", true}});
  auto Store = OpenStore(*Logon("Faults"), "Faults");
  auto Ids = FolderIds(*Store);
  // The last number is the first use that fails. This folder's first GetContentsTable works and
  // the second fails, as do those after it; for the rule below, the third QueryRows is the first
  // to fail.
  TPlatMapiFaultPlan::Instance().Fail("Folder:Sent", "GetContentsTable", MAPI_E_NETWORK_ERROR, 2);
  TPlatMapiFaultPlan::Instance().Fail("ContentsTable", "QueryRows", MAPI_E_NO_SUPPORT, 3);
  auto Sent = Open<IMAPIFolder>(*Store, Ids["Sent"]);
  auto Inbox = Open<IMAPIFolder>(*Store, Ids["Inbox"]);
  std::shared_ptr<IMAPITable> T;
  EXPECT_EQ(Sent->GetContentsTable(0, T), S_OK);
  EXPECT_EQ(Inbox->GetContentsTable(0, T), S_OK);  // another folder: not counted
  EXPECT_EQ(Sent->GetContentsTable(0, T), MAPI_E_NETWORK_ERROR);
  MAPIERROR Error;
  // A planned failure has to leave a text for GetLastError just as a real one does, since programs
  // show it to the user.
  Sent->GetLastError(MAPI_E_NETWORK_ERROR, 0, Error);
  EXPECT_FALSE(Error.lpszError.empty());
  EXPECT_EQ(Sent->GetContentsTable(0, T), MAPI_E_NETWORK_ERROR);  // and on
  SRowSet Rows;
  // The failed calls on Sent must leave T as it was, so this is still the Inbox's table. Reading
  // an empty folder succeeds with no rows and counts as a use: two reads pass and the third fails.
  EXPECT_EQ(T->QueryRows(10, 0, Rows), S_OK);
  EXPECT_EQ(T->QueryRows(10, 0, Rows), S_OK);
  EXPECT_EQ(T->QueryRows(10, 0, Rows), MAPI_E_NO_SUPPORT);
  TPlatMapiFaultPlan::Instance().Clear();
  // Clearing the plan works at once, also for objects that were opened while its rules were in
  // force.
  EXPECT_EQ(Sent->GetContentsTable(0, T), S_OK);
}

TEST_F(TPlatMapiTest, EveryOtherCallAnswersNoSupport) {
  TMapiTestStore S("nosupport");
  WriteMapiTestProfile("NoSupport", {{S.Root().string(), "NoSupport", true}});
  auto Store = OpenStore(*Logon("NoSupport"), "NoSupport");
  auto Inbox = Open<IMAPIFolder>(*Store, FolderIds(*Store)["Inbox"]);
  // Folder writes are served (PlatMaildirFolderWriteTest); a bad folder id is refused.
  EXPECT_EQ(Inbox->DeleteFolder("x", 0), MAPI_E_INVALID_ENTRYID);
  EXPECT_EQ(Inbox->EmptyFolder(0), MAPI_E_NO_SUPPORT);
  // Properties of a folder cannot be set. The answer is a plain "no support", so a caller can tell
  // this from a fault in the store.
  EXPECT_EQ(Inbox->SetProps({SPropValue::Long(PR_RESOLVE_METHOD, 1)}), MAPI_E_NO_SUPPORT);
  ULONG Type = 0;
  LPUNKNOWN Object;
  // An id that does not have the form of an entry id is told apart from a well-formed one whose
  // message has gone, which gives MAPI_E_NOT_FOUND.
  EXPECT_EQ(Store->OpenEntry("garbage", nullptr, 0, Type, Object), MAPI_E_INVALID_ENTRYID);
}

}  // namespace
