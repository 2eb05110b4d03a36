/*
 * Runs TDbStartup against real catalog folders made in temporary directories. Most tests build a
 * folder with NewCatalog, change it on purpose, let the start-up code probe or open it, and then
 * read the outcome back. Reading goes two ways: plain SQLite queries on Catalog.db, which do not
 * depend on the program's table classes, and TStartupCatalog or ReadAllFolders, which go through
 * them. The tests share process-wide state, above all CatalogSqlDb and SqlMigratedTable, which the
 * fixture puts back before each test. Within a test, a TStartupCatalog sits in its own block where
 * another opening follows, because the catalog must be closed first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Startup/StartupTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Adds nothing to the shared fixture; it gives these tests their own suite name while the reset of
// the start-up globals comes from TStartupTest.
class TDbStartupTest : public TStartupTest {};

// Puts a comma before each item once the text is no longer empty, so {"a", "b"} gives "a,b" and an
// empty list gives "". Comparing joined text makes a failed expectation show both whole lists,
// order included.
std::string Join(const std::vector<std::string>& Items) {
  std::string S;
  for (const std::string& I : Items) S += (S.empty() ? "" : ",") + I;
  return S;
}

// A new catalog folder with Catalog.db made as the server makes it and a configuration file.
fs::path NewCatalog(const std::string& Hint, bool bWithConfig = true) {
  fs::path Folder = KfTestEnv::MakeTempDir(Hint);
  TDbStartup::CreateNewCatalog(Folder.string());
  // The probe reports zuCatalogMissingFiles for a full Catalog.db without this file, so a test
  // that expects zuCatalogExists needs it. Its content plays no part here.
  if (bWithConfig) WriteFile(Folder / "CatalogConfig.xml", "<catalog/>");
  return Folder;
}

// Reads the schema back from SQLite itself and compares it as text, in both directions: what is
// listed must exist, and what exists must be listed.
TEST_F(TDbStartupTest, NewCatalogHoldsEveryTableWithItsColumnsAndIndexes) {
  const fs::path Folder = NewCatalog("schema");
  const fs::path Db = Folder / "Catalog.db";
  ASSERT_EQ(CatalogSqlDb, nullptr) << "the catalog is closed again";

  // Columns holds the key columns in key order, joined by commas; bPartial marks an index with a
  // WHERE clause.
  struct Index {
    const char* Name;
    const char* Columns;
    bool bUnique;
    bool bPartial;
  };
  // Columns follows the order of declaration. Indexes names only those made by CREATE INDEX, not
  // the ones SQLite adds by itself for a key.
  struct Table {
    const char* Name;
    const char* Columns;
    std::vector<Index> Indexes;
  };
  // The rows must stay sorted by table name in byte order, because they are compared with the
  // sorted result of TableNames. A digit sorts before a letter, so "KS5.dat" comes before
  // "KSB.dat".
  const Table Tables[] = {
      {"KAD.dat",
       "Aid,DcrcId1,McrcId2,AcrcId3,AFFId1,APId,FField,VField",
       {{"KAD_dbAddressCrcKey", "DcrcId1,McrcId2,AcrcId3", false, false},
        {"KAD_dbAddressFolderKey", "AFFId1,Aid", true, false},
        {"KAD_dbAddressPatternKey", "APId", false, false}}},
      {"KAT.dat", "MId,AId,FField,VField", {}},
      {"KDT.dat",
       "MId,Tcrc,Rdt,FField,VField",
       {{"KDT_dbDetailTopicKey", "Tcrc", false, false},
        {"KDT_dbDetailRetryKey", "Rdt", false, true}}},
      {"KFLv620.dat",
       "FId,PFKId,FNKId,EcrcId,FField,VField",
       {{"KFLv620_dbParentFolderKey", "PFKId", false, false},
        {"KFLv620_dbFolderNameKey", "FNKId", false, false},
        {"KFLv620_dbEntryIdKey", "EcrcId", false, true}}},
      {"KIA.dat",
       "KIA_AId,KIA_Acrc,KIA_MId,FField,VField",
       {{"KIA_AddressCrcKey", "KIA_Acrc", false, false},
        {"KIA_AddressMessageKey", "KIA_MId,KIA_AId", true, false}}},
      {"KIX.dat",
       "KIX_IId,KIX_MId,KIX_SId,KIX_Ddt,FField",
       {{"KIX_dbItemIndexMessageKey", "KIX_MId", false, false},
        {"KIX_dbItemIndexDeleteKey", "KIX_Ddt", false, false}}},
      {"KRE.dat",
       "KRE_RId,KRE_Rdt,FField,VField",
       {{"KRE_RetryDateTime", "KRE_Rdt", false, false}}},
      {"KS5.dat",
       "KS5_FId,KS5_SK,KS5_MId,KS5_AId,FField",
       {{"KS5_dbShortcutMessageKey", "KS5_MId,KS5_AId,KS5_FId", true, false}}},
      {"KSB.dat", "SId,FField,VField", {}},
      {"KSMv620.dat",
       "KSM_MId,KSM_IId,KSM_SId,KSM_EIdCrc,KSM_ICrc,FField,VField",
       {{"KSMv620_dbSummaryIndexKey", "KSM_IId", false, false},
        {"KSMv620_dbSummaryEntryIdKey", "KSM_SId,KSM_EIdCrc", false, false},
        {"KSMv620_dbSummaryIdentityKey", "KSM_ICrc", false, false}}},
      {"KTM.dat",
       "KTM_MId,KTM_FId,KTM_AId,KTM_Tac,KTM_Adt,FField",
       {{"KTM_dbTimerDateTimeKey", "KTM_Adt", false, false}}},
  };

  std::vector<std::string> Expected;
  for (const Table& T : Tables) Expected.push_back(T.Name);
  // Comparing the complete lists catches an extra table as well as a missing one.
  EXPECT_EQ(Join(TableNames(Db)), Join(Expected));

  for (const Table& T : Tables) {
    EXPECT_EQ(
        Join(QueryStrings(Db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {T.Name})),
        T.Columns)
        << T.Name;
    std::vector<std::string> Names;
    for (const Index& I : T.Indexes) {
      Names.push_back(I.Name);
      // Key order matters, not just the set of columns: KIA_AddressMessageKey starts with KIA_MId
      // although the table declares KIA_AId first. The seqno column is the position within the
      // key.
      EXPECT_EQ(
          Join(QueryStrings(Db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno", {I.Name})),
          I.Columns)
          << I.Name;
      // Both flags come back as one text, such as "1/0" for a unique full index and "0/1" for
      // KDT_dbDetailRetryKey. The word unique is an SQL keyword and has to be quoted as a column
      // name.
      EXPECT_EQ(Join(QueryStrings(Db,
                                  "SELECT \"unique\" || '/' || partial FROM pragma_index_list(?) "
                                  "WHERE name = ?",
                                  {T.Name, I.Name})),
                std::string(I.bUnique ? "1" : "0") + "/" + (I.bPartial ? "1" : "0"))
          << I.Name;
    }
    // The query below returns its rows by name while the table above lists indexes in another
    // order: for KFLv620.dat the entry id index is last above but first once sorted.
    std::sort(Names.begin(), Names.end());
    // Origin 'c' selects indexes made by CREATE INDEX and leaves out those SQLite creates for
    // PRIMARY KEY or UNIQUE. The loop above finds missing indexes; this comparison also finds
    // surplus ones.
    EXPECT_EQ(Join(QueryStrings(Db,
                                "SELECT name FROM pragma_index_list(?) WHERE origin = 'c' "
                                "ORDER BY name",
                                {T.Name})),
              Join(Names))
        << T.Name;
  }
  // The expected text is a single row, so a second foreign key on the table would fail too. SQLite
  // applies the cascade only on connections where foreign_keys is on, which the connection test
  // further down checks.
  EXPECT_EQ(Join(QueryStrings(Db,
                              "SELECT \"table\" || '/' || \"from\" || '/' || \"to\" || '/' || "
                              "on_update || '/' || on_delete FROM pragma_foreign_key_list(?)",
                              {"KDT.dat"})),
            "KSMv620.dat/MId/KSM_MId/CASCADE/CASCADE")
      << "deleting a summary deletes its detail";
}

// Reads the tree through the program's own folder table, so this covers both what was written and
// how it is read back.
TEST_F(TDbStartupTest, NewCatalogHoldsTheDefaultFolderTree) {
  const fs::path Folder = NewCatalog("folders");
  const std::map<int32_t, TDbDataFolder> Folders = ReadAllFolders(Folder);

  constexpr auto U = zuDisplayUnreadCount;
  constexpr auto T = zuDisplayTotalCount;
  struct Expect {
    int32_t Id;
    TeZuFolderType eType;
    int32_t Parent;
    const char16_t* Name;
    TeZuCountDisplay eCount;
    TeZuPromotionState eState;
    TeZuHotType eHot;
  };
  // Each parent stands before its children, and parent 0 means that there is none. Names repeat
  // under different parents ("New" is 41, 51 and 91), so the comparison has to go by id.
  const Expect Tree[] = {
      {1, zuRootFolder, 0, u"Root", U, zuStateNone, zuNotHot},
      {3, zuCommonViewFolder, 1, u"Common View", U, zuStateNone, zuNotHot},
      {4, zuFolderViewFolder, 1, u"Folder View", U, zuStateNone, zuNotHot},
      {5, zuFinderFolder, 1, u"Finder", U, zuStateNone, zuNotHot},
      {6, zuNameIdFolder, 1, u"MapiNameId", U, zuStateNone, zuNotHot},
      {15, zuVisibleSubtreeFolder, 1, u"Organizer", U, zuStateNone, zuNotHot},
      {20, zuStatusRootFolder, 15, u"Status Folders", U, zuStateNone, zuNotHot},
      {22, zuUnreadFolder, 20, u"Unread", U, zuStateNone, zuHot},
      {23, zuFlaggedFolder, 20, u"Flagged", T, zuStateNone, zuHot},
      {24, zuKeptFolder, 20, u"Kept", T, zuStateNone, zuNotHot},
      {25, zuNewSinceFolder, 20, u"Active Mail", zuDisplayBothCounts, zuStateNone, zuNotHot},
      {26, zuImportantFolder, 20, u"Important", T, zuStateNone, zuNotHot},
      {27, zuDoNowFolder, 20, u"To Do", T, zuStateNone, zuHot},
      {28, zuDoLaterFolder, 20, u"Snoozed Items", T, zuStateNone, zuHot},
      {30, zuRecycledFolder, 20, u"Deleted Items (All)", T, zuStateNone, zuNotHot},
      {31, zuNotedFolder, 20, u"Noted", T, zuStateNone, zuHot},
      {32, zuNoCategoryFolder, 20, u"No Category", T, zuStateNone, zuNotHot},
      {33, zuAllItemsFolder, 20, u"All Items", T, zuStateNone, zuNotHot},
      {34, zuDoLaterFinishedFolder, 20, u"Snooze elapsed Items", T, zuStateNone, zuNotHot},
      {40, zuCorrespRootFolder, 15, u"Correspondent Folders", U, zuStateNone, zuNotHot},
      {41, zuCorrespNewSystemFolder, 40, u"New", U, zuStateNew, zuNotHot},
      {42, zuCorrespCurrentSystemFolder, 40, u"Current", U, zuStateCurrent, zuNotHot},
      {43, zuCorrespDormantSystemFolder, 40, u"Dormant", U, zuStateDormant, zuNotHot},
      {50, zuBulkRootFolder, 15, u"Bulk Mail Folders", U, zuStateNone, zuNotHot},
      {51, zuBulkNewSystemFolder, 50, u"New", U, zuStateNew, zuNotHot},
      {52, zuBulkSpamSystemFolder, 50, u"Spam", U, zuStateNone, zuNotHot},
      {53, zuBulkCurrentSystemFolder, 50, u"Current", U, zuStateCurrent, zuNotHot},
      {54, zuBulkDormantSystemFolder, 50, u"Dormant", U, zuStateDormant, zuNotHot},
      {56, zuBulkUnsortedFolder, 51, u"Unsorted Bulk Mail", U, zuStateNew, zuNotHot},
      {57, zuBulkSpamSendersFolder, 52, u"Spam Senders", U, zuStateSpam, zuNotHot},
      {70, zuDateRootFolder, 15, u"Date Folders", U, zuStateNone, zuNotHot},
      {72, zuTodayFolder, 70, u"Today", U, zuStateNone, zuHot},
      {73, zuYesterdayFolder, 70, u"Yesterday", U, zuStateNone, zuNotHot},
      {74, zuThisWeekFolder, 70, u"This Week", U, zuStateNone, zuHot},
      {75, zuLastWeekFolder, 70, u"Last Week", U, zuStateNone, zuNotHot},
      {77, zuLast30DaysFolder, 70, u"Last 30 Days", U, zuStateNone, zuHot},
      {80, zuAttachRootFolder, 15, u"Attachment Folders", U, zuStateNone, zuNotHot},
      {82, zuAttachAllFolder, 80, u"All Attachments", U, zuStateNone, zuNotHot},
      {83, zuAttachMessageFolder, 80, u"Attached Messages", U, zuStateNone, zuNotHot},
      {90, zuCategoryRootFolder, 15, u"Category Folders", U, zuStateNone, zuNotHot},
      {91, zuCategoryNewSystemFolder, 90, u"New", U, zuStateNew, zuNotHot},
      {92, zuCategoryCurrentSystemFolder, 90, u"Current", U, zuStateCurrent, zuNotHot},
      {93, zuCategoryDormantSystemFolder, 90, u"Dormant", U, zuStateDormant, zuNotHot},
      {100, zuSearchRootFolder, 15, u"Search Folders", T, zuStateNone, zuNotHot},
      {104, zuCurrentSearchFolder, 100, u"Current Search Results", T, zuStateNone, zuNotHot},
      {110, zuOutlookRootFolder, 15, u"Outlook Folders", U, zuStateNone, zuNotHot},
      {130, zuHotRootFolder, 15, u"Hot Folders", U, zuStateNone, zuNotHot},
      {131, zuHotCurrentSystemFolder, 130, u"Current", U, zuStateCurrent, zuNotHot},
      {132, zuHotDormantSystemFolder, 130, u"Dormant", U, zuStateDormant, zuNotHot},
      {999, zuPlaceholderFolder, 1, u"Placeholder", U, zuStateNone, zuNotHot},
  };
  // The ids in the table are distinct, so equal sizes together with finding each id below prove
  // that the catalog holds no other folder.
  ASSERT_EQ(Folders.size(), std::size(Tree)) << "46 default folders and 4 appended ones";
  for (const Expect& E : Tree) {
    // Looking the id up with find lets a missing folder stop the test with its id in the message,
    // where at() would end it with a bare exception.
    auto It = Folders.find(E.Id);
    ASSERT_NE(It, Folders.end()) << "folder " << E.Id;
    const TDbDataFolder& F = It->second;
    EXPECT_EQ(F.FolderType, E.eType) << E.Id;
    EXPECT_EQ(F.ParentFolderId, E.Parent) << E.Id;
    // Both sides are turned into UTF-8 so that a mismatch prints as readable text.
    EXPECT_EQ(Utf16ToUtf8(F.FolderName), Utf16ToUtf8(E.Name)) << E.Id;
    EXPECT_EQ(F.CountDisplay, E.eCount) << E.Id;
    EXPECT_EQ(F.PromotionState, E.eState) << E.Id;
    EXPECT_EQ(F.HotType, E.eHot) << E.Id;
    // One value holds for the whole tree, so it is checked here and has no column in the table.
    EXPECT_EQ(F.SummaryNameDisplay, zuSummaryDisplayOriginalName) << E.Id;
  }

  // Settings in which only some folders differ are checked one by one. Folders 27 and 28 sort
  // ascending, by to-do and by date; folder 24 stands for the default, date descending.
  const auto& ToDo = Folders.at(27);
  EXPECT_EQ(ToDo.SummarySortColumn, zuscToDo);
  EXPECT_EQ(ToDo.SummarySortDirection, zuSortAscending);
  const auto& Snoozed = Folders.at(28);
  EXPECT_EQ(Snoozed.SummarySortColumn, zuscDateTime);
  EXPECT_EQ(Snoozed.SummarySortDirection, zuSortAscending);
  EXPECT_EQ(Folders.at(24).SummarySortColumn, zuscDateTime) << "the default sort";
  EXPECT_EQ(Folders.at(24).SummarySortDirection, zuSortDescending);
  // Any positive value passes, so the test does not depend on the clock.
  EXPECT_GT(Folders.at(25).NewSinceDateTime, 0);
  // In both folders checked the prefix is the id padded to three digits, 72 giving "072". Padding
  // keeps text order equal to number order.
  EXPECT_EQ(Folders.at(72).FolderSortPrefix, "072");
  EXPECT_EQ(Folders.at(77).FolderSortPrefix, "077");
  // The three correspondent stages form a cycle: New (41) goes to Current with 30 days, Current
  // (42) to Dormant with 365, and Dormant (43) back to Current. No day count is asserted for the
  // last step.
  EXPECT_EQ(Folders.at(41).AutoCleanup, zuAutoPromoteNewToCurrent);
  EXPECT_EQ(Folders.at(41).AutoCleanupDays, 30);
  EXPECT_EQ(Folders.at(42).AutoCleanup, zuAutoPromoteCurrentToDormant);
  EXPECT_EQ(Folders.at(42).AutoCleanupDays, 365);
  EXPECT_EQ(Folders.at(43).AutoCleanup, zuAutoPromoteDormantToCurrent);
  // Both of these bulk folders carry their own folder name as organization name as well.
  EXPECT_EQ(Folders.at(56).OrganizationName, u"Unsorted Bulk Mail");
  EXPECT_EQ(Folders.at(57).OrganizationName, u"Spam Senders");
}

// Takes a snapshot of the schema, edits three folders as a user would, opens the catalog twice
// more and checks which edits survive.
TEST_F(TDbStartupTest, OpeningAnExistingCatalogAgainCreatesNothingTwice) {
  const fs::path Folder = NewCatalog("reopen");
  const fs::path Db = Folder / "Catalog.db";
  // An automatic index has no SQL text, and joining NULL to a string gives NULL. Without ifnull
  // such a row would come back as "" and lose its type and name.
  const std::string SchemaSql =
      "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name";
  const std::vector<std::string> Schema = QueryStrings(Db, SchemaSql);

  // The user renames an appended folder and takes "Unread" and "Snoozed Items" off the hot
  // list.
  {
    // The block ends the catalog's life before the openings below, which create their own catalog
    // object for the same folder.
    TStartupCatalog Catalog(Folder);
    TDbTables Tables;
    Catalog.UseTables(Tables);
    for (int32_t Id : {22, 26, 28}) {
      TDbDataFolder F;
      F.FolderId = Id;
      // Reads the whole row by the id set just before, so that Update writes the untouched fields
      // back with their old values.
      ASSERT_TRUE(TAppFolder::ReadPK(Tables, F, dbNoLock, appException));
      if (Id == 26) F.FolderName = u"Urgent";
      if (Id == 22 || Id == 28) F.HotType = zuNotHot;
      TAppFolder::Update(Tables, F, dbFolderPrimaryKey, false);
    }
  }

  // The second round starts from what the first one left behind, so a step that adds something on
  // each opening would show up in the counts below.
  for (int Opening = 0; Opening < 2; ++Opening) {
    // Starts as true so that the expectation passes only if the check itself writes false.
    bool bRebuildNeeded = true;
    EXPECT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogExists);
    EXPECT_FALSE(bRebuildNeeded);
    TStartupCatalog Catalog(Folder);
    Catalog.CreateTables();
  }
  EXPECT_EQ(QueryStrings(Db, SchemaSql), Schema) << "no table or index was made again";
  const std::map<int32_t, TDbDataFolder> Folders = ReadAllFolders(Folder);
  // 50 is the size of the default tree. If the renamed folder 26 were looked up by its old name
  // "Important" and added again, there would be 51.
  EXPECT_EQ(Folders.size(), 50u) << "no folder was added twice";
  EXPECT_EQ(Folders.at(26).FolderName, u"Urgent") << "a renamed folder keeps its name and id";
  // Folders 28 and 22 got the same edit above. Their different results separate what is written on
  // each opening from what is written only when the catalog is new.
  EXPECT_EQ(Folders.at(28).HotType, zuHot) << "every opening marks Snoozed Items hot";
  EXPECT_EQ(Folders.at(22).HotType, zuNotHot) << "the default tree is written once only";
}

// Builds each folder state from three switches, in a fixed order: create the catalog, drop tables
// from it, then add the configuration.
TEST_F(TDbStartupTest, ExistenceCheckTellsWhatTheFolderHolds) {
  struct Case {
    const char* Why;
    bool bCatalog;
    bool bConfig;
    std::vector<std::string> Drop;
    TeZuCatalogExists eExpected;
  };
  // Nine of the eleven tables; what remains is KAD.dat and KFLv620.dat, the addresses and folders
  // that make up the core.
  const std::vector<std::string> AllButCore = {"KAT.dat",     "KDT.dat", "KIA.dat",
                                               "KIX.dat",     "KS5.dat", "KSB.dat",
                                               "KSMv620.dat", "KTM.dat", "KRE.dat"};
  // The missing table decides the answer. Without KRE.dat alone the catalog still counts as
  // complete, without the nine tables only the core is reported, and without the folder table
  // files are missing.
  const Case Cases[] = {
      {"an empty folder", false, false, {}, zuCatalogEmpty},
      {"only the configuration", false, true, {}, zuCatalogConfigExists},
      {"a complete catalog", true, true, {}, zuCatalogExists},
      {"a catalog without its retry-event table", true, true, {"KRE.dat"}, zuCatalogExists},
      {"a catalog without its configuration", true, false, {}, zuCatalogMissingFiles},
      {"addresses and folders only", true, true, AllButCore, zuCatalogCoreFilesExist},
      {"a catalog without its folders", true, true, {"KFLv620.dat"}, zuCatalogMissingFiles},
  };
  for (const Case& C : Cases) {
    const fs::path Folder = KfTestEnv::MakeTempDir("exists");
    if (C.bCatalog) TDbStartup::CreateNewCatalog(Folder.string());
    // ExecSql raises when there is no Catalog.db, so a case without a catalog must leave Drop
    // empty. The table names contain a dot and therefore need the quotes.
    for (const std::string& Table : C.Drop)
      ExecSql(Folder / "Catalog.db", "DROP TABLE \"" + Table + "\"");
    if (C.bConfig) WriteFile(Folder / "CatalogConfig.xml", "<catalog/>");

    bool bRebuildNeeded = true;
    EXPECT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), C.eExpected) << C.Why;
    EXPECT_FALSE(bRebuildNeeded) << C.Why;
    EXPECT_EQ(fs::exists(Folder / "Catalog.db"), C.bCatalog)
        << C.Why << ": a probe makes no catalog";
    // The check may leave the global connection open on this case's folder. Closing it gives the
    // next case the same start that SetUp gave the first.
    if (CatalogSqlDb) CloseCatalogSqlDb();
  }
}

TEST_F(TDbStartupTest, ExistenceCheckSetsTheConnectionUpOnceAndCreateTablesMakesWhatIsMissing) {
  const fs::path Folder = NewCatalog("pragmas");
  // The check accepts a catalog without this table, so it is left to CreateTables to make it
  // again.
  ExecSql(Folder / "Catalog.db", "DROP TABLE \"KRE.dat\"");

  bool bRebuildNeeded = false;
  ASSERT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogExists);
  ASSERT_NE(CatalogSqlDb, nullptr) << "the check opens the catalog's connection";
  EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA synchronous"), 1)
      << "NORMAL: safe in WAL mode against a power loss";
  EXPECT_EQ(Utf16ToUtf8(CatalogSqlDb->GetTableString("PRAGMA journal_mode")), "wal");
  // In SQLite this setting belongs to the connection, not to the file, and is normally off.
  // Without it, deleting a summary would leave its detail row behind.
  EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA foreign_keys"), 1);

  // A second check on the open connection sets nothing again.
  CatalogSqlDb->ExecSQL("PRAGMA synchronous = 2");
  ASSERT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogExists);
  EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA synchronous"), 2);

  {
    TStartupCatalog Catalog(Folder);
    Catalog.CreateTables();
    // Asked inside the block, while the catalog object that works on this connection is still
    // alive.
    EXPECT_TRUE(CatalogSqlDb->TableExists(std::string("KRE.dat")));
  }
}

// Probes a complete folder and an empty one while a third is open, then compares the global
// connection with the one remembered before.
TEST_F(TDbStartupTest, ExistenceCheckOfAnotherFolderLeavesTheOpenCatalogAlone) {
  const fs::path Open = NewCatalog("open");
  const fs::path Other = NewCatalog("other");
  TStartupCatalog Catalog(Open);
  TSQLiteDatabase* Connection = CatalogSqlDb;
  ASSERT_NE(Connection, nullptr);

  bool bRebuildNeeded = false;
  EXPECT_EQ(TDbStartup::GetCatalogExists(Other.string(), bRebuildNeeded), zuCatalogExists);
  const fs::path Empty = KfTestEnv::MakeTempDir("empty");
  EXPECT_EQ(TDbStartup::GetCatalogExists(Empty.string(), bRebuildNeeded), zuCatalogEmpty);
  EXPECT_EQ(CatalogSqlDb, Connection);
  // The pointer alone could match by chance if a connection were closed and a new one placed at
  // the same address, so the file is compared too. Using equivalent compares the files themselves,
  // not the spelling of their paths.
  EXPECT_TRUE(fs::equivalent(CatalogSqlDb->FileName(), Open / "Catalog.db"));
  // SQLite keeps this file beside a database in WAL mode while it is in use and normally removes
  // it when the last connection closes.
  EXPECT_FALSE(fs::exists(Other / "Catalog.db-wal")) << "the probe leaves no side files";
}

// Fills a table bundle from a session and checks that each core table is present, has the right
// name and is open, then reads one row through it.
TEST_F(TDbStartupTest, TheProgramsTableClassesServeEveryCoreTable) {
  const fs::path Folder = NewCatalog("coretables");
  TStartupCatalog Catalog(Folder);  // the start-up's own registration of the table classes
  TDbTables Tables;
  // The bundle is declared after the catalog and so goes out of scope first, while the session it
  // was filled from still exists.
  ASSERT_NO_THROW(Tables.UseCoreTables(&Catalog.Session()));

  struct Case {
    TDbTable* Table;
    const char* Name;
  };
  const Case Catalogs[] = {
      {Tables.Address, "KAD.dat"},     {Tables.Attach, "KAT.dat"},    {Tables.Detail, "KDT.dat"},
      {Tables.Folder, "KFLv620.dat"},  {Tables.ItemAddress, "KIA.dat"},
      {Tables.ItemIndex, "KIX.dat"},   {Tables.RetryEvent, "KRE.dat"},
      {Tables.Shortcut, "KS5.dat"},    {Tables.Subject, "KSB.dat"},
      {Tables.Summary, "KSMv620.dat"}, {Tables.Timer, "KTM.dat"},
  };
  for (const Case& C : Catalogs) {
    ASSERT_NE(C.Table, nullptr) << C.Name;
    EXPECT_EQ(C.Table->FName, C.Name);
    EXPECT_TRUE(C.Table->FOpened) << C.Name;
  }
  // The word index has no table classes in the program yet: its tables stay empty.
  for (TDbTable* Table : {Tables.IndexDoc, Tables.IndexQueue, Tables.IndexWordA,
                          Tables.IndexWordB, Tables.IndexSlot1, Tables.IndexSlot2,
                          Tables.IndexSlot3, Tables.IndexXref})
    EXPECT_EQ(Table, nullptr);

  // Setting the id and reading by primary key shows that the folder table really works on the new
  // catalog, beyond being marked as open.
  TDbDataFolder Root;
  Root.FolderId = zuRootFolder;
  EXPECT_TRUE(TAppFolder::ReadPK(Tables, Root, dbNoLock, appException));
  EXPECT_EQ(Root.FolderName, u"Root");
}

// Sets up folders of separate record files with the folder table under an older name, and runs the
// check both outside and in SQL mode.
TEST_F(TDbStartupTest, OldFolderFilesAreCopiedOnlyOutsideSqlMode) {
  // The record files that accompany the folder file. With these in place, the result of a case
  // depends on what happens to the folder file.
  const std::vector<std::string> Others = {"KAD.dat", "KAT.dat",     "KDT.dat",
                                           "KIA.dat", "KIX.dat",     "KS5.dat",
                                           "KSB.dat", "KSMv620.dat", "KTM.dat"};
  struct Case {
    const char* Why;
    bool bSql;
    const char* OldFile;
    bool bCopied;
    bool bRebuildNeeded;
    TeZuCatalogExists eExpected;
  };
  // Outside SQL mode both old names are copied to KFLv620.dat, and only KFL.dat asks for a
  // rebuild. In SQL mode neither is copied, no rebuild is asked for, and files count as missing.
  const Case Cases[] = {
      {"version 5 folders", false, "KFLv5.dat", true, false, zuCatalogCoreFilesExist},
      {"version 4 folders need a rebuild", false, "KFL.dat", true, true, zuCatalogCoreFilesExist},
      {"SQL mode copies nothing", true, "KFLv5.dat", false, false, zuCatalogMissingFiles},
      {"SQL mode copies nothing (version 4)", true, "KFL.dat", false, false, zuCatalogMissingFiles},
  };
  for (const Case& C : Cases) {
    // Has to be set before the check, which acts on it. The change lasts beyond this test, but
    // SetUp sets it to true again for the next one.
    SqlMigratedTable = C.bSql;
    const fs::path Folder = KfTestEnv::MakeTempDir("oldfolders");
    WriteFile(Folder / "CatalogConfig.xml", "<catalog/>");
    for (const std::string& Name : Others) WriteFile(Folder / Name, "record file");
    WriteFile(Folder / C.OldFile, "old folders");

    // Starts as the opposite of the expected value, so a check that never writes the flag fails in
    // both directions.
    bool bRebuildNeeded = !C.bRebuildNeeded;
    EXPECT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), C.eExpected) << C.Why;
    EXPECT_EQ(bRebuildNeeded, C.bRebuildNeeded) << C.Why;
    EXPECT_EQ(fs::exists(Folder / "KFLv620.dat"), C.bCopied) << C.Why;
    if (C.bCopied) {
      // The content is compared as well, which shows a plain copy of the old file under the new
      // name, even when a rebuild is still needed.
      EXPECT_EQ(ReadFile(Folder / "KFLv620.dat"), "old folders") << C.Why;
    }
    EXPECT_FALSE(fs::exists(Folder / "Catalog.db")) << C.Why;
  }
}

// The fixture starts in SQL mode, so the first call adds to the SQL list. After the switch is
// turned off the second call adds to the other list and leaves the first as it was.
TEST_F(TDbStartupTest, TablesAreSqlTablesListedByForm) {
  std::vector<std::string> Sql, Btr;
  TDbStartup::AddFilesPerDatabase(Sql, Btr, dbTableIdFolder);
  SqlMigratedTable = false;
  TDbStartup::AddFilesPerDatabase(Sql, Btr, dbTableIdAddress);
  EXPECT_EQ(Join(Sql), "KFLv620.dat");
  EXPECT_EQ(Join(Btr), "KAD.dat");
}

// Replaces the configuration query with one that reports a chosen version and phase, and counts
// the upgrade steps that remain.
TEST_F(TDbStartupTest, UpgradeStepsFollowTheConfigurationsPhase) {
  const fs::path Folder = KfTestEnv::MakeTempDir("upgrade");
  EXPECT_TRUE(TDbStartup::GetCatalogUpgrade(Folder.string()).Empty()) << "no configuration";

  struct Case {
    int32_t Version;
    int32_t Phase;
    bool bConfigFile;
    size_t Steps;
  };
  // For version 1 the remaining steps are 4 minus the phase: phase 0 gives 4, phase 2 gives 2,
  // phase 4 gives none. Version 2 needs none, and without a configuration file there are none
  // whatever the query would report.
  const Case Cases[] = {
      {1, 0, true, 4}, {1, 2, true, 2}, {1, 4, true, 0}, {2, 0, true, 0}, {1, 0, false, 0}};
  for (const Case& C : Cases) {
    // Captures the case by value, because the query stays installed after this round of the loop,
    // until the next one replaces it or TearDown removes it.
    TDbStartup::SetCatalogConfigQuery([C](int32_t& Version, int32_t& Phase) {
      Version = C.Version;
      Phase = C.Phase;
      return true;
    });
    std::error_code Ec;
    // All cases share one folder, so the file of the previous case has to go first. With an error
    // code the call does not throw.
    fs::remove(Folder / "CatalogConfig.xml", Ec);
    if (C.bConfigFile) WriteFile(Folder / "CatalogConfig.xml", "<catalog/>");
    const TteZuCatalogUpgrade Steps = TDbStartup::GetCatalogUpgrade(Folder.string());
    EXPECT_EQ(Steps.Count(), C.Steps) << "version " << C.Version << " phase " << C.Phase;
    // After phase 2 the steps left must be exactly phases 3 and 4; the count alone would not tell
    // which ones remain.
    if (C.Steps == 2) {
      EXPECT_TRUE(Steps.Contains(zuCatalogUpgradeToV2_Phase3));
      EXPECT_TRUE(Steps.Contains(zuCatalogUpgradeToV2_Phase4));
    }
  }
}

}  // namespace
