// The store and folder pickers' rules over a fake session: Maildir stores whose kinds
// (delegate mailbox, Exchange mailbox, online archive, IMAP) the test sets by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumMainThread.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "ZuD/WizPickers.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Logs on to a profile of five Maildir stores and gives each the kind a test needs. A
// TWizStorePicker reads the stores from that session and applies the check rules; its selected
// stores are handed to a TWizFolderPicker, which shows their folders. Both write their choices
// into a TSrvCatalogConfig, the store picker first, because the folder lists belong to the store
// entries it creates. The session is freed in TearDown, before the directory trees are destroyed.
class WizPickersTest : public testing::Test {
 protected:
  void SetUp() override {
    TLumMainThread::Initialize();
    PlatMapiSetLogHandler([](const std::string&) {});
    // The order fixes the indexes into FTrees that the profile below uses: 0 is mail, 1 boss, 2
    // work, 3 archive and 4 imap.
    for (const char* Name : {"mail", "boss", "work", "archive", "imap"}) {
      FTrees.push_back(std::make_unique<TMapiTestStore>(Name));
      // A dot separates the levels of a folder name, so ".Projects.Old" becomes the folder Old
      // inside Projects.
      for (const char* Dir : {".Sent", ".Junk", ".Projects", ".Projects.Old"}) FTrees.back()->MakeFolder(Dir);
    }
    // The profile lists the default store last: the picker shows it first all the same.
    WriteMapiTestProfile("Pickers", {{FTrees[1]->Root().string(), "Boss"},
                                     {FTrees[2]->Root().string(), "Work"},
                                     {FTrees[3]->Root().string(), "Archive"},
                                     {FTrees[4]->Root().string(), "Imap"},
                                     {FTrees[0]->Root().string(), "Mail", true}});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("Pickers", false, true);
    ASSERT_EQ(S.GetStoreCount(), 5);
    const std::pair<std::u16string, TeMdoStoreType> Kinds[] = {{u"Boss", mdoExchangeMailboxDelegate},
                                                                {u"Work", mdoExchangeMailbox},
                                                                {u"Archive", mdoOnlineArchiveStore},
                                                                {u"Imap", mdoImapStore},
                                                                {u"Mail", mdoPersonalStore}};
    // Opened as the Maildir stores they are; the kinds are the fake part.
    for (int i = 0; i < 5; ++i) S.GetStore(i)->SetIsActive(true);
    // Kinds are assigned by name, so the setup does not depend on the order in which the session
    // lists its stores.
    for (int i = 0; i < 5; ++i)
      for (const auto& [Name, Kind] : Kinds)
        if (S.GetStore(i)->FName == Name) S.GetStore(i)->FStoreType = Kind;
    FConfigFolder = KfTestEnv::MakeTempDir("pickers-catalog");
  }
  void TearDown() override {
    TMdoSession::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
    TLumMainThread::Finalize();
  }

  // Finds a row by store name, as rows are not in profile order. It gives -1 for an unknown name,
  // and callers pass the result straight to Row, so the name must be one from the profile.
  static int32_t RowOf(const TWizStorePicker& P, const std::u16string& Name) {
    for (int32_t i = 0; i < P.RowCount(); ++i)
      if (P.Row(i).Store->FName == Name) return i;
    return -1;
  }
  // Finds a folder's node below the named store, or null if the store or the folder is not there.
  // The search goes depth first and tests a node before its children, so the first match wins if a
  // name occurs twice in one store.
  static TWizFolderNode* NodeOf(TWizFolderPicker& P, const std::u16string& Store, const std::u16string& Folder) {
    // A std::function rather than a plain lambda, because the search calls itself by name.
    std::function<TWizFolderNode*(TWizFolderNode&)> Find = [&](TWizFolderNode& N) -> TWizFolderNode* {
      for (auto& C : N.Children) {
        // Folder may be null, so it is tested before its name is read.
        if (C->Folder && C->Folder->GetName() == Folder) return C.get();
        if (TWizFolderNode* Deeper = Find(*C)) return Deeper;
      }
      return nullptr;
    };
    for (auto& Row : P.FStoreRows)
      if (Row->Store->FName == Store) return Find(*Row);
    return nullptr;
  }

  std::vector<std::unique_ptr<TMapiTestStore>> FTrees;
  fs::path FConfigFolder;
};

}  // namespace

TEST_F(WizPickersTest, ListsTheDefaultStoreFirstAndChecksOnlyPlainAvailableStores) {
  TWizStorePicker Picker;
  // The result says whether an online archive was found, not whether loading succeeded.
  EXPECT_TRUE(Picker.LoadSessionStores()) << "the profile holds an online archive";
  ASSERT_EQ(Picker.RowCount(), 5);
  EXPECT_EQ(Picker.Row(0).Store->FName, u"Mail");
  struct Case {
    const char16_t* Name;
    bool bChecked;
    const char* Why;
  };
  const Case Cases[] = {{u"Mail", true, "the default personal store"},
                        {u"Boss", false, "a delegate mailbox is never checked by itself"},
                        {u"Work", true, "an Exchange mailbox"},
                        {u"Archive", false, "an online archive waits for the user"},
                        {u"Imap", true, "an IMAP store"}};
  // CheckRow has not been called yet, so these are the defaults that loading sets.
  for (const Case& C : Cases) EXPECT_EQ(Picker.Row(RowOf(Picker, C.Name)).bChecked, C.bChecked) << C.Why;
}

TEST_F(WizPickersTest, RefusesADelegateMailboxBesideAnotherMailbox) {
  TLumDialogScript Script;
  TWizStorePicker Picker;
  Picker.LoadSessionStores();
  const int32_t Boss = RowOf(Picker, u"Boss"), Work = RowOf(Picker, u"Work");
  EXPECT_FALSE(Picker.CheckRow(Boss)) << "the Exchange mailbox Work is checked";
  ASSERT_EQ(Script.Messages().size(), 1u);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("Delegate mailboxes require a separate catalog."), std::string::npos);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("KEP Vazo does not support"), std::string::npos);
  EXPECT_FALSE(Picker.Row(Boss).bChecked);

  // Leaves Mail and Imap checked, so the next call shows that neither of them stands in the way of
  // a delegate mailbox.
  Picker.UncheckRow(Work);
  EXPECT_TRUE(Picker.CheckRow(Boss)) << "a delegate mailbox beside personal stores only";
  EXPECT_EQ(Picker.GetSelectedDelegateMailbox(), Picker.Row(Boss).Store);
  // The rule holds in the other direction too: Work, which was checked by default, is refused now
  // that Boss has its place.
  EXPECT_FALSE(Picker.CheckRow(Work)) << "and no second mailbox of either kind then";
  // One message for each of the two refusals; the successful check raised none.
  EXPECT_EQ(Script.Messages().size(), 2u);
}

TEST_F(WizPickersTest, AnUnavailableStoreCannotBeChecked) {
  TWizStorePicker Picker;
  Picker.LoadSessionStores();
  const int32_t Archive = RowOf(Picker, u"Archive");
  TMdoStore* Store = Picker.Row(Archive).Store;
  // The store goes offline after the picker has loaded it, so CheckRow has to look at the store's
  // present state rather than at what it saw while loading.
  Store->FIsAvailable = false;
  Store->FMsgStoreError = "The server is offline.";
  // Caught by hand instead of with EXPECT_THROW, because the text is checked too: the general
  // sentence, a blank line, then the store's own error.
  try {
    Picker.CheckRow(Archive);
    // Reached only if CheckRow returns normally; without it the test would pass when nothing is
    // thrown.
    ADD_FAILURE() << "an unavailable store was checked";
  } catch (const ELumMessage& E) {
    EXPECT_EQ(E.Message(), "The message store is not available.\r\n\r\nThe server is offline.");
  }
  EXPECT_FALSE(Picker.Row(Archive).bChecked);
}

TEST_F(WizPickersTest, ConfirmingAnOnlineArchiveMayLeaveItOut) {
  TLumDialogScript Script;
  TWizStorePicker Picker;
  Picker.LoadSessionStores();
  const int32_t Archive = RowOf(Picker, u"Archive");
  ASSERT_TRUE(Picker.CheckRow(Archive));
  // The answer is queued first, because GetSelectedStores(true) asks its question during the call.
  Script.PushMessageAnswer(mrCancel);
  std::vector<TMdoStore*> Chosen = Picker.GetSelectedStores(true);
  EXPECT_EQ(std::count(Chosen.begin(), Chosen.end(), Picker.Row(Archive).Store), 0);
  EXPECT_FALSE(Picker.Row(Archive).bChecked) << "Cancel unchecks the archive";
  // Cancel took the check mark away, so the archive has to be checked again before the second
  // round.
  ASSERT_TRUE(Picker.CheckRow(Archive));
  Script.PushMessageAnswer(mrOk);
  Chosen = Picker.GetSelectedStores(true);
  EXPECT_EQ(std::count(Chosen.begin(), Chosen.end(), Picker.Row(Archive).Store), 1);
  EXPECT_EQ(Picker.GetSelectedStores(false).size(), Chosen.size()) << "without confirmation nothing is asked";
  // One question for each of the two confirming calls. The call with false in between added none,
  // yet still returned the archive.
  EXPECT_EQ(Script.Messages().size(), 2u);
}

TEST_F(WizPickersTest, WritesStoreIdsFromOneAndMarksVanishedStoresForRemoval) {
  auto Config = TSrvCatalogConfig::CreateCopy(FConfigFolder.string());
  // An entry of a store that is no longer in the profile.
  TSrvStoreConfig* Gone = Config->CreateStore(0);
  Gone->FEntryId = "no such store";
  Gone->FStoreState = srvStoreEnabled;
  // The later ids rest on this: with 1 taken, the stores written next start at 2.
  ASSERT_EQ(Gone->FId, 1u);

  TWizStorePicker Picker;
  Picker.LoadSessionStores();
  Picker.UpdateCatalogConfig(*Config);
  // Saves the state in which Work is enabled. The second update below is not saved, and the reload
  // at the end depends on that difference.
  Config->Save();

  // Mail, Work and Imap were checked: in row order they take ids 2, 3, 4 after the vanished
  // store's 1, and the MAPI stores take their catalog ids.
  std::vector<std::u16string> Checked, Enabled;
  uint32_t Expected = 2;
  for (int32_t i = 0; i < Picker.RowCount(); ++i) {
    if (!Picker.Row(i).bChecked) continue;
    Checked.push_back(Picker.Row(i).Store->FName);
    // The id is also set on the session's store, and the folder test and the later lookups find
    // the catalog entry through it.
    EXPECT_EQ(Picker.Row(i).Store->FStoreId, Expected++);
  }
  for (int32_t i = 0; i < Config->GetStoreCount(); ++i) {
    const TSrvStoreConfig* S = Config->GetStore(i);
    if (S->FStoreState == srvStoreEnabled) Enabled.push_back(S->FName);
  }
  // Compares names in order, so the catalog must list its enabled stores in the picker's row
  // order. The vanished store drops out because it is no longer enabled.
  EXPECT_EQ(Enabled, Checked);
  EXPECT_EQ(Checked.size(), 3u);
  EXPECT_EQ(Gone->FStoreState, srvStoreMarkedForRemoval);
  // Boss and Archive are not counted: they are unchecked and had no entry in the catalog that
  // could change.
  EXPECT_EQ(Picker.FChangedStores.size(), 4u) << "three new stores and the vanished one";

  std::ifstream In(FConfigFolder / "CatalogConfig.xml");
  std::stringstream Text;
  Text << In.rdbuf();
  for (const char* Id : {"<store id=\"1\">", "<store id=\"2\">", "<store id=\"3\">", "<store id=\"4\">"})
    EXPECT_NE(Text.str().find(Id), std::string::npos) << Id;

  // Unchecking a store marks its entry; it is listed again for the caller's synchronisation.
  Picker.UncheckRow(RowOf(Picker, u"Work"));
  Picker.UpdateCatalogConfig(*Config);
  // The entry can still be found by its id, so unchecking marks it and does not delete it.
  EXPECT_EQ(Config->FindStore(Picker.Row(RowOf(Picker, u"Work")).Store->FStoreId)->FStoreState,
            srvStoreMarkedForRemoval);
  // A second configuration read from the folder, independent of the one changed in memory.
  auto Again = TSrvCatalogConfig::CreateCopy(FConfigFolder.string());
  Again->Load();
  TWizStorePicker Reloaded;
  Reloaded.LoadSessionStores();
  Reloaded.ApplyPrevConfig(Again.get());
  EXPECT_TRUE(Reloaded.Row(RowOf(Reloaded, u"Work")).bChecked) << "the saved file still has Work enabled";
  EXPECT_FALSE(Reloaded.Row(RowOf(Reloaded, u"Archive")).bChecked);
}

TEST_F(WizPickersTest, TheSpamPickerChecksJunkByNameAndRefusesSpecialFolders) {
  TLumDialogScript Script;
  TWizStorePicker Stores;
  Stores.LoadSessionStores();
  TWizFolderPicker Spam(ftsSpamFolder);
  Spam.Initialize();
  // Holds Mail, Work and Imap, the stores checked by default; false skips the question about
  // online archives.
  const std::vector<TMdoStore*> Chosen = Stores.GetSelectedStores(false);
  Spam.ShowSelectedStores(Chosen);
  TWizFolderNode* Junk = NodeOf(Spam, u"Mail", u"Junk");
  TWizFolderNode* Projects = NodeOf(Spam, u"Mail", u"Projects");
  TWizFolderNode* Old = NodeOf(Spam, u"Mail", u"Old");
  TWizFolderNode* Sent = NodeOf(Spam, u"Mail", u"Sent");
  // Stops the test here if a folder was not found, as the pointers are used without a check from
  // now on.
  ASSERT_TRUE(Junk && Projects && Old && Sent);
  EXPECT_TRUE(Junk->bChecked) << "a junk folder is left out by default";
  EXPECT_FALSE(Projects->bChecked);
  EXPECT_EQ(Old->Parent, Projects) << "folders keep their tree";
  EXPECT_FALSE(Spam.CheckNode(*Sent));
  ASSERT_EQ(Script.Messages().size(), 1u);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("Special folders, such as the Inbox, cannot be excluded."),
            std::string::npos);
  // An ordinary folder can be excluded, even one whose parent is not checked.
  EXPECT_TRUE(Spam.CheckNode(*Old));

  auto Config = TSrvCatalogConfig::CreateCopy(FConfigFolder.string());
  // Runs before the folder picker's update, so that the entry for Mail exists when the spam
  // folders are written to it.
  Stores.UpdateCatalogConfig(*Config);
  Spam.UpdateCatalogConfig(*Config);
  TSrvStoreConfig* Mail = Config->FindStoreByEntryId(Junk->Store->FEntryIdString);
  ASSERT_TRUE(Mail);
  // Junk was checked by default and Old by hand, and both are written. The refused Sent and the
  // unchecked Projects are not.
  EXPECT_EQ(Mail->FSpamFolders.Items(), (std::vector<std::string>{Junk->Folder->FEntryIdString, Old->Folder->FEntryIdString}));

  // A configuration's own choice replaces the defaults by name.
  Mail->SetSpamFolders({Projects->Folder->FEntryIdString});
  Spam.ApplyPrevConfig(Config.get());
  EXPECT_FALSE(Junk->bChecked);
  EXPECT_TRUE(Projects->bChecked);
  EXPECT_FALSE(Old->bChecked);
}

TEST_F(WizPickersTest, TheSentAndAllMailPickersShowOnlyOpenImapStores) {
  TWizStorePicker Stores;
  Stores.LoadSessionStores();
  const std::vector<TMdoStore*> Chosen = Stores.GetSelectedStores(false);
  TWizFolderPicker Sent(ftsSentFolder);
  Sent.Initialize();
  TMdoStore* Imap = Stores.Row(RowOf(Stores, u"Imap")).Store;
  // Closed after the stores were chosen, so Chosen still contains it and only FIsActive differs
  // between the two calls.
  Imap->FIsActive = false;
  Sent.ShowSelectedStores(Chosen);
  EXPECT_FALSE(Sent.FHasIMAP) << "a store counts as IMAP only once it is open";
  Imap->FIsActive = true;
  // The same list is shown again, so the picker must work out FHasIMAP afresh on each call.
  Sent.ShowSelectedStores(Chosen);
  EXPECT_TRUE(Sent.FHasIMAP);
  for (auto& Row : Sent.FStoreRows) {
    // Rows of the other stores stay in FStoreRows and are hidden through bVisible, so code that
    // walks the rows has to look at that flag.
    EXPECT_EQ(Row->bVisible, Row->Store == Imap) << std::string(Row->Store->FName.begin(), Row->Store->FName.end());
    if (Row->Store == Imap) {
      EXPECT_TRUE(Row->bExpanded);
    }
  }
  // The lists of stores it does not show stay as they were.
  auto Config = TSrvCatalogConfig::CreateCopy(FConfigFolder.string());
  Stores.UpdateCatalogConfig(*Config);
  // Finding the entry by FStoreId works only after the store picker's update, which assigns the
  // ids.
  TSrvStoreConfig* Mail = Config->FindStore(Stores.Row(RowOf(Stores, u"Mail")).Store->FStoreId);
  // A marker in a store the picker hides: if the update wrote hidden rows too, their empty
  // selection would replace it.
  Mail->SetSentItems({"kept"});
  TWizFolderNode* ImapSent = NodeOf(Sent, u"Imap", u"Sent");
  ASSERT_TRUE(ImapSent);
  // Set directly on the node, without CheckNode and its rules, since only the writing is tested
  // here.
  ImapSent->bChecked = true;
  Sent.UpdateCatalogConfig(*Config);
  EXPECT_EQ(Mail->FSentItemsFolders.Items(), std::vector<std::string>{"kept"});
  EXPECT_EQ(Config->FindStore(Imap->FStoreId)->FSentItemsFolders.Items(),
            std::vector<std::string>{ImapSent->Folder->FEntryIdString});
}
