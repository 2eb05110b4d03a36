/*
 * Tests the quick file singleton, which keeps the recently used folders and two default folders:
 * list order and the limit of fifteen, writing and reading the two XML texts, freezing, menu
 * building and entry id comparison. The fixture puts twenty folders in the folder cache; the tests
 * push them in with AddMruFolder and read FMruList directly, newest first. An entry holds both an
 * entry id and a catalog folder id, and several tests turn on how the two relate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zu/ZuConfiguration.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

class TCltQuickFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetZuCClientState();
    // Index 5 becomes folder 3005 with the entry id bytes 01 02 46, which the XML writes as
    // 010246.
    for (int I = 0; I < 20; ++I) AddFolder(3000 + I, std::string("\x01\x02", 2) + char('A' + I));
  }
  void TearDown() override {
    ResetZuCClientState();
    // Only the menu test creates the configuration, so the other tests have nothing to finalize.
    if (Configuration) FinalizeZuConfiguration();
  }
  // The cache takes over the folder, so the raw pointer is fetched before the move. The name's
  // letter comes from Id minus 3000: 3005 gives Folder F.
  TCltFolder* AddFolder(int32_t Id, const std::string& EntryId) {
    auto F = std::make_unique<TCltFolder>();
    F->FolderId = Id;
    F->ParentFolderId = 1;
    F->FolderType = zuSyncUserFolder;
    F->StoreId = 7;
    F->EntryId = EntryId;
    F->FolderName = u"Folder " + std::u16string(1, char16_t(u'A' + (Id - 3000)));
    TCltFolder* Raw = F.get();
    TCltFolders::Instance().DataLoadCallback(std::move(F));
    return Raw;
  }
  static TCltFolder* Folder(int I) { return TCltFolders::Instance().HashFindFolder(3000 + I, 0); }
  static TCltQuickFile& Quick() { return TCltQuickFile::Instance(); }
  static std::vector<uint32_t> MruIds() {
    std::vector<uint32_t> Ids;
    for (const auto& E : Quick().FMruList) Ids.push_back(E->FFolderId);
    return Ids;
  }
};

TEST_F(TCltQuickFileTest, XmlRoundTripsAndTheListKeepsFifteen) {
  Quick().SetDefaultFolder(Folder(0), false);
  Quick().SetDefaultFolderDoLater(Folder(1), false);
  // Each add goes to the head, so folders 0 to 15 leave 3015 down to 3001, and 3000, added first,
  // drops out.
  for (int I = 0; I < 16; ++I) Quick().AddMruFolder(Folder(I));
  ASSERT_EQ(Quick().FMruList.size(), 15u) << "the sixteenth pushes the oldest out";
  EXPECT_EQ(Quick().FMruList.front()->FFolderId, 3015u);
  EXPECT_EQ(Quick().FMruList.back()->FFolderId, 3001u);
  Quick().AddMruFolder(Folder(5));
  EXPECT_EQ(Quick().FMruList.front()->FFolderId, 3005u) << "a known folder moves to the head";
  EXPECT_EQ(Quick().FMruList.size(), 15u);

  const std::string Xml = Quick().GetAsXml();
  const std::string DoLater = Quick().GetAsXmlDoLater();
  // rfind limited to position 0 is a prefix test. The text is checked up to the first list entry,
  // folder 5, which was just moved to the head.
  EXPECT_EQ(Xml.rfind("<?xml version=\"1.0\"?><quickfile><default><folder><store>7</store>"
                      "<entryid>010241</entryid></folder></default><isfrozen>false</isfrozen>"
                      "<mrulist><folder><store>7</store><entryid>010246</entryid></folder>",
                      0),
            0u)
      << Xml;
  EXPECT_EQ(DoLater,
            "<?xml version=\"1.0\"?><SnoozedItemsFile><default><folder><store>7</store>"
            "<entryid>010242</entryid></folder></default></SnoozedItemsFile>");

  // Copied before the singleton is freed, so that the entries read back below can come only from
  // the XML.
  std::vector<std::string> EntryIds;
  for (const auto& E : Quick().FMruList) EntryIds.push_back(E->FEntryIdString);
  TCltQuickFile::FreeSingleton();
  Quick().SetAsXml(Xml);
  Quick().SetAsXmlDoLater(DoLater);
  std::vector<std::string> Read;
  for (const auto& E : Quick().FMruList) {
    Read.push_back(E->FEntryIdString);
    EXPECT_EQ(E->FStoreId, 7u);
    EXPECT_EQ(E->FFolderId, 0u) << "the catalog folder id is never stored";
    EXPECT_EQ(E->FEntryId.cb, E->FEntryIdString.size());
  }
  EXPECT_EQ(Read, EntryIds);
  EXPECT_EQ(Quick().FDefaultFolder.FEntryIdString, Folder(0)->EntryId);
  EXPECT_EQ(Quick().FDefaultFolderDoLater.FEntryIdString, Folder(1)->EntryId);
  EXPECT_EQ(Quick().GetAsXml(), Xml);
  // Resolved through the folder cache by entry id.
  EXPECT_EQ(Quick().FDefaultFolder.Resolve(), Folder(0));
  // Resolve also stores the catalog id it found in the entry; the XML does not carry it.
  EXPECT_EQ(Quick().FDefaultFolder.FFolderId, 3000u);
}

TEST_F(TCltQuickFileTest, StoredTextsReadLeniently) {
  struct Case {
    const char* Xml;
    size_t MruCount;
    bool Frozen;
    bool HasDefault;
    const char* Why;
  };
  const Case Cases[] = {
      {"", 0, false, false, "an empty text gives empty settings"},
      {"<quickfile><mrulist>", 0, false, false, "unparseable"},
      {"<other><isfrozen>TRUE</isfrozen><junk/><mrulist><folder><store>2</store>"
       "<entryid>0A0b</entryid><color>red</color></folder><x/></mrulist></other>",
       1, true, false, "unknown elements ignored, the root's name not checked"},
      {"<quickfile><isfrozen>1</isfrozen><default><folder><entryid>01</entryid></folder>"
       "<folder><entryid>02</entryid></folder></default></quickfile>",
       0, true, true, "the last default folder wins"},
      {"<quickfile><isfrozen>yes</isfrozen></quickfile>", 0, false, false, "only 1 or true"},
  };
  // The cases run in order on one object, so they also show that reading replaces old settings:
  // the third leaves one list entry and the fourth a default folder, and the case after each
  // expects none. The frozen flag is cleared by hand, so a true must come from the case's own
  // text.
  for (const Case& C : Cases) {
    Quick().SetIsFrozen(false);
    Quick().SetAsXml(C.Xml);
    EXPECT_EQ(Quick().FMruList.size(), C.MruCount) << C.Why;
    EXPECT_EQ(Quick().IsFrozen(), C.Frozen) << C.Why;
    EXPECT_EQ(!Quick().FDefaultFolder.IsEmpty(), C.HasDefault) << C.Why;
  }
  Quick().SetAsXml(Cases[3].Xml);
  EXPECT_EQ(Quick().FDefaultFolder.FEntryIdString, std::string(1, '\x02'));
  Quick().SetAsXml("<q><mrulist><folder><store>2</store><entryid>0A0b</entryid></folder></mrulist></q>");
  EXPECT_EQ(Quick().FMruList[0]->FEntryIdString, std::string("\x0A\x0B", 2));
}

TEST_F(TCltQuickFileTest, FrozenListDoesNotChange) {
  Quick().AddMruFolder(Folder(0));
  Quick().SetIsFrozen(true);
  Quick().AddMruFolder(Folder(1));
  EXPECT_EQ(MruIds(), std::vector<uint32_t>{3000});
  EXPECT_NE(Quick().GetAsXml().find("<isfrozen>true</isfrozen>"), std::string::npos);
}

TEST_F(TCltQuickFileTest, MenuNumbersOnlyResolvingFoldersAndDropsTheRest) {
  InitializeZuConfiguration();
  for (int I : {2, 1, 0}) Quick().AddMruFolder(Folder(I));  // 0, 1, 2
  // The entry id still names folder B while the folder id names folder T. The two disagree, so the
  // entry does not resolve and is left out of the menu.
  Quick().FMruList[1]->FFolderId = 3019;                     // its folder now has another id
  std::vector<std::string> Items;
  Quick().PopulateMenuItems(Items);
  EXPECT_EQ(Items, (std::vector<std::string>{"&Folder A", "&Folder C"})) << "QFFL on by default";

  Configuration->QFFL().SetAsBoolean(false);
  Configuration->QFFL().Write();
  Quick().AddMruFolder(Folder(1));  // 1, 0, 2
  // The first menu call removed the old entry for folder 1, so the list is now 1, 0, 2 and this is
  // folder 0. With neither id matching a folder it is dropped, and folder C is numbered 2, not 3.
  Quick().FMruList[1]->FEntryIdString = "gone";
  Quick().FMruList[1]->FFolderId = 0;
  Quick().PopulateMenuItems(Items);
  EXPECT_EQ(Items, (std::vector<std::string>{"&1 Folder B", "&2 Folder C"}));
  EXPECT_EQ(MruIds(), (std::vector<uint32_t>{3001, 3002}));
  EXPECT_EQ(Quick().GetMruListItem(2), nullptr);
}

TEST_F(TCltQuickFileTest, EntryIdsCompareTheMapiWay) {
  // MAPI may call two different byte strings the same folder.
  TCltQuickFile::SetEntryIdComparer([](const std::string& A, const std::string& B) {
    // Ignores the first byte, so 01 02 41 and 09 02 41 count as one folder. Both ids must have at
    // least one byte, or substr throws.
    return A.substr(1) == B.substr(1);
  });
  Quick().AddMruFolder(Folder(0));
  auto Twin = std::make_unique<TCltFolder>();
  Twin->FolderId = 4000;
  // The literal is split because "\x02A" would be read as the single escape 2A.
  Twin->EntryId = "\x09\x02" "A";
  Quick().AddMruFolder(Twin.get());
  EXPECT_EQ(MruIds(), std::vector<uint32_t>{4000});
}

}  // namespace
