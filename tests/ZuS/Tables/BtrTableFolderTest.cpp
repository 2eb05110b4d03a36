/*
 * Tests the folder table of the SQLite catalog: creation and index repair, the stored bytes of a
 * row, key reads, updates, the load of all folders, and tracing. A stored folder has key columns,
 * a fixed part in FField and its complemented texts in VField. HasVData links the read and write
 * paths: a read that decoded the texts sets it, and Update refuses a row without it, so that texts
 * which were not read are not replaced by empty ones. Plain SQL on the same database looks at the
 * stored bytes and plants damage that the table class must then cope with.
 */
#include "ZuS/Tables/BtrTableFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// A folder id of 0 lets the table assign one; a chosen id such as 1000 is kept. The checksums stay
// at their defaults, so a folder made here has no entry id and lies outside the entry-id index.
TDbDataFolder MakeFolder(int32_t FolderId, int32_t ParentFolderId, const std::u16string& Name,
                         TeZuFolderType eType = zuCorrespFolder) {
  TDbDataFolder F;
  F.FolderId = FolderId;
  F.ParentFolderId = ParentFolderId;
  F.FolderType = eType;
  F.FolderName = Name;
  return F;
}

// A folder with every stored field set to something other than its default.
TDbDataFolder FullFolder() {
  // The last character lies outside the 16-bit range and takes two UTF-16 units, so the name also
  // tests surrogate pairs.
  TDbDataFolder F = MakeFolder(0, 7, u"M\u00fcller & S\u00f6hne \U0001F4E7", zuBulkFolder);
  F.RowVersion = 3;
  F.SourceFolderType = mdoFolderMail;
  F.FolderNameKeyCrc = -123456789;
  F.StoreId = 0xF0000001u;
  F.EntryIdCrc = 0x7EADBEEF;
  F.OriginalFolderType = zuCorrespFolder;
  F.HotType = zuHotDormant;
  F.IsPending = true;
  F.CountDisplay = zuDisplayBothCounts;
  F.SummaryNameDisplay = zuSummaryDisplayBothNames;
  F.SummarySortColumn = zuscSubject;
  F.SummarySortDirection = zuSortDescending;
  F.DeleteWhenEmpty = true;
  F.DisableContactSync = true;
  F.SummaryColor = 9;
  F.AutoCreate = {zuAutoCreateOutlookContact, zuAutoCreateFoldersInGroup};
  F.PromotionState = zuStateDormant;
  F.AutoCleanup = zuAutoCleanupItemsDelete;
  F.AutoCleanupDays = 45;
  F.HotSortKey = 2.5f;
  F.MruDateTime = 45321.5;
  F.OldestDateTime = 40000.25;
  F.ModifyDateTime = 45322.125;
  F.NewSinceDateTime = 45300.75;
  F.VisibleShortcuts = 11;
  F.UnreadShortcuts = 12;
  F.CorrespondentShortcuts = 13;
  F.UnreadCorrespShortcuts = 14;
  F.ActiveShortcuts = 15;
  // The length is passed because the bytes begin with a zero, where a plain literal would end: 4
  // bytes and " entry" make 10.
  F.EntryId = std::string("\x00\x01\xFF\x80 entry", 10);
  F.FolderSortPrefix = "0042";
  F.FirstName = u"Hans";
  F.MiddleName = u"J.";
  F.LastName = u"M\u00fcller";
  F.NamePrefix = u"Dr.";
  F.NameSuffix = u"Jr.";
  F.OrganizationName = u"M\u00fcller AG";
  F.FolderNameKey = u"mueller";
  F.BusinessPhone = u"+49 30 1";
  F.HomePhone = u"+49 30 2";
  F.MobilePhone = u"+49 170 3";
  F.SearchCriteria = "subject:report";
  F.IcsState = std::string("\x01\x02\x00\x03", 4);
  return F;
}

// FolderId, HasVData, VLength and CountDisplayPreset are left out and must be checked by the
// caller. A newly stored field has to be added both here and in FullFolder, or its loss would go
// unnoticed.
void ExpectSameStoredFields(const TDbDataFolder& A, const TDbDataFolder& B) {
  EXPECT_EQ(A.RowVersion, B.RowVersion);
  EXPECT_EQ(A.FolderType, B.FolderType);
  EXPECT_EQ(A.SourceFolderType, B.SourceFolderType);
  EXPECT_EQ(A.ParentFolderId, B.ParentFolderId);
  EXPECT_EQ(A.FolderNameKeyCrc, B.FolderNameKeyCrc);
  EXPECT_EQ(A.StoreId, B.StoreId);
  EXPECT_EQ(A.EntryIdCrc, B.EntryIdCrc);
  EXPECT_EQ(A.OriginalFolderType, B.OriginalFolderType);
  EXPECT_EQ(A.HotType, B.HotType);
  EXPECT_EQ(A.IsPending, B.IsPending);
  EXPECT_EQ(A.CountDisplay, B.CountDisplay);
  EXPECT_EQ(A.SummaryNameDisplay, B.SummaryNameDisplay);
  EXPECT_EQ(A.SummarySortColumn, B.SummarySortColumn);
  EXPECT_EQ(A.SummarySortDirection, B.SummarySortDirection);
  EXPECT_EQ(A.DeleteWhenEmpty, B.DeleteWhenEmpty);
  EXPECT_EQ(A.DisableContactSync, B.DisableContactSync);
  EXPECT_EQ(A.SummaryColor, B.SummaryColor);
  EXPECT_TRUE(A.AutoCreate == B.AutoCreate);
  EXPECT_EQ(A.PromotionState, B.PromotionState);
  EXPECT_EQ(A.AutoCleanup, B.AutoCleanup);
  EXPECT_EQ(A.AutoCleanupDays, B.AutoCleanupDays);
  EXPECT_EQ(A.HotSortKey, B.HotSortKey);
  EXPECT_EQ(A.MruDateTime, B.MruDateTime);
  EXPECT_EQ(A.OldestDateTime, B.OldestDateTime);
  EXPECT_EQ(A.ModifyDateTime, B.ModifyDateTime);
  EXPECT_EQ(A.NewSinceDateTime, B.NewSinceDateTime);
  EXPECT_EQ(A.VisibleShortcuts, B.VisibleShortcuts);
  EXPECT_EQ(A.UnreadShortcuts, B.UnreadShortcuts);
  EXPECT_EQ(A.CorrespondentShortcuts, B.CorrespondentShortcuts);
  EXPECT_EQ(A.UnreadCorrespShortcuts, B.UnreadCorrespShortcuts);
  EXPECT_EQ(A.ActiveShortcuts, B.ActiveShortcuts);
  EXPECT_EQ(A.FolderName, B.FolderName);
  EXPECT_EQ(A.EntryId, B.EntryId);
  EXPECT_EQ(A.FolderSortPrefix, B.FolderSortPrefix);
  EXPECT_EQ(A.FirstName, B.FirstName);
  EXPECT_EQ(A.MiddleName, B.MiddleName);
  EXPECT_EQ(A.LastName, B.LastName);
  EXPECT_EQ(A.NamePrefix, B.NamePrefix);
  EXPECT_EQ(A.NameSuffix, B.NameSuffix);
  EXPECT_EQ(A.OrganizationName, B.OrganizationName);
  EXPECT_EQ(A.FolderNameKey, B.FolderNameKey);
  EXPECT_EQ(A.BusinessPhone, B.BusinessPhone);
  EXPECT_EQ(A.HomePhone, B.HomePhone);
  EXPECT_EQ(A.MobilePhone, B.MobilePhone);
  EXPECT_EQ(A.SearchCriteria, B.SearchCriteria);
  EXPECT_EQ(A.IcsState, B.IcsState);
}

// Keeps a copy of each row in the order the load delivers them, so the tests can check order,
// count and content afterwards. NameFormat holds the text of the latest call and stays empty if no
// folder arrives.
class TFolderLoadRecorder : public TBtrFolderLoadTarget {
 public:
  void DataLoadFolder(const TDbDataFolder& Row, const std::string& sNameFormat) override {
    Rows.push_back(Row);
    NameFormat = sNameFormat;
  }
  std::vector<TDbDataFolder> Rows;
  std::string NameFormat;
};

class TBtrTableFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableFolder::CreateTable(&Catalog.Session(), "KFLv620.dat", false));
    Catalog.OpenTable(Table, dbTableIdFolder);
  }

  // F is a copy, so the assigned id reaches the caller only through the return value. Tests that
  // look at the row object after an add call Table.Add directly.
  int32_t Add(TDbDataFolder F) {
    Table.Add(F, dbFolderPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
    return F.FolderId;
  }

  TDbDataFolder ReadById(int32_t FolderId) {
    TDbDataFolder R;
    R.FolderId = FolderId;
    TSQLiteTable Cursor;
    Table.Read2(R, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
    EXPECT_EQ(Table.FRawResult, 0) << "folder " << FolderId;
    return R;
  }

  // The ids a scan by the key finds: forward from the first read, or backward from the last.
  std::vector<int32_t> Scan(TDbDataFolder Key, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            bool bForward) {
    // A backward scan replaces the read mode with dbReadLast, so eReadMode matters only forward.
    // Key stays the lower bound either way.
    return ScanRows(Table, Key, eKeyId, bForward ? eReadMode : dbReadLast, bForward,
                    [](const TDbDataFolder& Row) { return Row.FolderId; });
  }


  TTableTestCatalog Catalog{"folder"};
  TBtrTableFolder Table;
};

TEST_F(TBtrTableFolderTest, CreatesTableAndIndexesOnceAndRepairsAMissingIndex) {
  EXPECT_EQ(SchemaNames("KFLv620.dat"),
            (std::vector<std::u16string>{u"KFLv620.dat", u"KFLv620_dbEntryIdKey",
                                         u"KFLv620_dbFolderNameKey",
                                         u"KFLv620_dbParentFolderKey"}));
  // The index is partial: a folder without an entry id has NULL in EcrcId and takes no entry.
  EXPECT_EQ(CatalogSqlDb->GetTableString(
                "SELECT sql FROM sqlite_master WHERE name = 'KFLv620_dbEntryIdKey'"),
            u"CREATE INDEX KFLv620_dbEntryIdKey ON \"KFLv620.dat\" ( EcrcId ) WHERE EcrcId IS "
            u"NOT NULL");

  // A second creation finds the table (by its plain name) and leaves its rows alone.
  const int32_t Id = Add(MakeFolder(0, 1, u"Kept"));
  EXPECT_TRUE(TBtrTableFolder::CreateTable(&Catalog.Session(), "KFLv620.dat", false));
  EXPECT_EQ(ReadById(Id).FolderName, u"Kept");

  // A table that lost an index gets it back: the key reads depend on it.
  CatalogSqlDb->ExecSQL("DROP INDEX KFLv620_dbFolderNameKey");
  // The table exists here and only an index is gone, so the creation has to look for the indexes
  // even after it has found the table. The kept row shows that the table was not made anew.
  EXPECT_TRUE(TBtrTableFolder::CreateTable(&Catalog.Session(), "KFLv620.dat", false));
  EXPECT_EQ(SchemaNames("KFLv620.dat").size(), 4u);
  EXPECT_EQ(ReadById(Id).FolderName, u"Kept");
}

TEST_F(TBtrTableFolderTest, CreationThatFailsRaisesAndLeavesNoHalfMadeTable) {
  // An index name taken by another table makes the creation fail after the CREATE TABLE.
  CatalogSqlDb->ExecSQL("DROP TABLE \"KFLv620.dat\"");
  CatalogSqlDb->ExecSQL("CREATE TABLE Other ( x INTEGER )");
  CatalogSqlDb->ExecSQL("CREATE INDEX KFLv620_dbEntryIdKey ON Other ( x )");
  EXPECT_THROW(TBtrTableFolder::CreateTable(&Catalog.Session(), "KFLv620.dat", false), EDbError);
  // The table was created before the index failed, so its absence shows that the creation was
  // undone as a whole.
  EXPECT_FALSE(CatalogSqlDb->TableExists("KFLv620.dat"));
  EXPECT_NE(StartupLog().find("TBtrTableFolder \"KFLv620.dat\" Create ERROR"), std::string::npos);

  // Inside an open transaction the failure undoes only the creation's own statements.
  CatalogSqlDb->BeginTransaction();
  // This row belongs to the caller's transaction. A full rollback on the failure would close that
  // transaction and lose the row; instead it stays open, and the commit keeps a count of 1.
  CatalogSqlDb->ExecSQL("INSERT INTO Other VALUES ( 1 )");
  EXPECT_THROW(TBtrTableFolder::CreateTable(&Catalog.Session(), "KFLv620.dat", false), EDbError);
  EXPECT_TRUE(CatalogSqlDb->IsTransactionOpen());
  CatalogSqlDb->Commit();
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM Other"), 1);
  EXPECT_FALSE(CatalogSqlDb->TableExists("KFLv620.dat"));

  CloseCatalogSqlDb();
  EXPECT_THROW(TBtrTableFolder::CreateTable(&Catalog.Session(), "KFLv620.dat", false), EDbError);
  EXPECT_NE(StartupLog().find("TBtrTableFolder CatalogSqlDb not assigned"), std::string::npos);
}

TEST_F(TBtrTableFolderTest, RowRoundTripsWithItsTextsScrambledOnDisk) {
  TDbDataFolder F = FullFolder();
  // Written as true and read into a row that starts with false: had the flag been stored, it would
  // come back true.
  F.CountDisplayPreset = true;
  Table.Add(F, dbFolderPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  ASSERT_GT(F.FolderId, 0) << "a row added with id 0 gets the id the table assigned";
  EXPECT_TRUE(F.HasVData);

  // The key columns hold the signed readings of their fields.
  TSQLiteUniTable T(*CatalogSqlDb,
                    "SELECT FId, PFKId, FNKId, EcrcId, FField, VField FROM \"KFLv620.dat\"");
  ASSERT_FALSE(T.Eof());
  EXPECT_EQ(T.FieldAsInteger(0), F.FolderId);
  EXPECT_EQ(T.FieldAsInteger(1), 7);
  EXPECT_EQ(T.FieldAsInteger(2), -123456789);
  EXPECT_EQ(T.FieldAsInteger(3), 0x7EADBEEF);
  const TSQLiteBlob FField = T.FieldAsBlob(4);
  const TSQLiteBlob VField = T.FieldAsBlob(5);
  // The offsets below pin the stored layout, which rows already on disk depend on. VLength, for
  // one, takes the last four of the 108 bytes, 104 to 107.
  ASSERT_EQ(FField.size(), 108u);
  EXPECT_EQ(FField[6], zuBulkFolder) << "FolderType at offset 6";
  EXPECT_EQ(TBtrRecBytes::GetU32(FField.data() + 8), 7u) << "ParentFolderId at offset 8";
  EXPECT_EQ(TBtrRecBytes::GetF64(FField.data() + 44), 45321.5) << "MruDateTime at offset 44";
  EXPECT_EQ(TBtrRecBytes::GetU32(FField.data() + 92), 15u) << "ActiveShortcuts at offset 92";
  EXPECT_EQ(TBtrRecBytes::GetU32(FField.data() + 104), VField.size()) << "VLength";

  // The texts are stored complemented, UTF-16 low byte first; fields 3 and 4 stay empty.
  TDbVRec VRec;
  // One slot per field. The lengths count bytes, not characters, so the three characters of "Jr."
  // take 6.
  std::vector<const uint8_t*> P(TBtrTableFolder::C_VFields);
  std::vector<uint16_t> L(TBtrTableFolder::C_VFields);
  VRec.SeparateFields("KFLv620.dat", VField.data(), int32_t(VField.size()), P, L);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[0]), L[0]),
            TBtrRecBytes::U16ToBytes(wEnDeCrypt(F.FolderName)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[1]), L[1]), aEnDeCrypt(F.EntryId));
  // An empty field only leaves its bit clear and keeps its number, so the fields behind it do not
  // move up: NameSuffix is still number 9.
  EXPECT_FALSE(VRec.BitSet(3));
  EXPECT_FALSE(VRec.BitSet(4));
  EXPECT_EQ(TBtrRecBytes::BytesToU16(P[9], L[9]), wEnDeCrypt(u"Jr.")) << "NameSuffix";
  const std::string Blob(VField.begin(), VField.end());
  EXPECT_EQ(Blob.find("subject:report"), std::string::npos) << "no plain text on disk";

  TDbDataFolder R;
  R.FolderId = F.FolderId;
  R.CountDisplayPreset = false;
  TSQLiteTable Cursor;
  Table.Read2(R, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.FolderId, F.FolderId);
  ExpectSameStoredFields(F, R);
  EXPECT_TRUE(R.HasVData);
  EXPECT_EQ(R.VLength, int32_t(VField.size()));
  EXPECT_FALSE(R.CountDisplayPreset) << "not stored, so a read leaves it as it was";

  // The fixed read leaves the texts as they were.
  TDbDataFolder Fixed;
  Fixed.FolderId = F.FolderId;
  Fixed.FolderName = u"untouched";
  Fixed.CountDisplayPreset = true;
  TSQLiteTable Cursor2;
  Table.ReadFixed2(Fixed, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor2);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Fixed.FolderName, u"untouched");
  EXPECT_EQ(Fixed.ParentFolderId, 7);
  EXPECT_FALSE(Fixed.HasVData);
  EXPECT_TRUE(Fixed.CountDisplayPreset);
}

TEST_F(TBtrTableFolderTest, AddOfAnExistingIdIsAlreadyExistsNeverAnotherRowsId) {
  const int32_t First = Add(MakeFolder(0, 1, u"First"));
  const int32_t Second = Add(MakeFolder(0, 1, u"Second"));
  ASSERT_NE(First, Second);
  EXPECT_EQ(Add(MakeFolder(1000, 1, u"Chosen id")), 1000);

  // The insert is an INSERT OR IGNORE, and after an ignored one SQLite's last insert id is still
  // that of the row before, here 1000. Taking it over would give this row another folder's id, so
  // FolderId must stay at First.
  TDbDataFolder Again = MakeFolder(First, 1, u"Duplicate");
  Table.Add(Again, dbFolderPrimaryKey);
  EXPECT_NE(Table.FRawResult, 0);
  EXPECT_TRUE(Table.FAlreadyExists);
  EXPECT_EQ(Again.FolderId, First) << "the row keeps its own id";
  EXPECT_FALSE(Again.HasVData);
  EXPECT_EQ(ReadById(First).FolderName, u"First") << "the stored row is untouched";
}

TEST_F(TBtrTableFolderTest, KeyColumnsFindRowsAsTheChecksumsSay) {
  TDbDataFolder NoEntry = MakeFolder(0, 1, u"No entry id");
  NoEntry.FolderNameKeyCrc = -1;  // a CRC with all 32 bits set
  const int32_t NoEntryId = Add(NoEntry);
  TDbDataFolder WithEntry = MakeFolder(0, 1, u"With entry id");
  WithEntry.EntryIdCrc = -5;
  const int32_t WithEntryId = Add(WithEntry);

  // An EntryIdCrc of 0 means no entry id and goes to disk as NULL, which reads as an empty text.
  EXPECT_TRUE(CatalogSqlDb->GetTableString(
                  "SELECT EcrcId FROM \"KFLv620.dat\" WHERE FId = ?", {NoEntryId})
                  .empty())
      << "no entry id is NULL";
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT FNKId FROM \"KFLv620.dat\" WHERE FId = ?",
                                        {NoEntryId}),
            -1);

  struct Case {
    TeDbKeyId Key;
    int32_t Value;
    std::vector<int32_t> Ids;
    const char* Why;
  };
  const Case Cases[] = {
      {dbFolderNameKey, -1, {NoEntryId}, "a name CRC with bit 31 set is found as -1"},
      {dbFolderEntryIdKey, -5, {WithEntryId}, "an entry-id CRC is found"},
      {dbFolderEntryIdKey, 0, {}, "a folder without entry id is never found by it"},
  };
  for (const Case& C : Cases) {
    // Both checksum fields get the value, and C.Key decides which one the read uses. A read for
    // entry-id checksum 0 finds nothing even though NoEntry has 0 in memory, because its column is
    // NULL.
    TDbDataFolder Key;
    Key.FolderNameKeyCrc = C.Value;
    Key.EntryIdCrc = C.Value;
    EXPECT_EQ(Scan(Key, C.Key, dbReadEqual, true), C.Ids) << C.Why;
  }
  // Nor by a scan over every entry id.
  TDbDataFolder From;
  // The lowest 32-bit value, so every stored checksum lies at or above it; a NULL column satisfies
  // no comparison and stays out.
  From.EntryIdCrc = INT32_MIN;
  EXPECT_EQ(Scan(From, dbFolderEntryIdKey, dbReadGreaterOrEqual, true),
            std::vector<int32_t>{WithEntryId});
}

TEST_F(TBtrTableFolderTest, ReadsByEachKeyInBothDirections) {
  // Parent, name CRC and entry-id CRC each put the rows in an order other than their ids.
  struct Row {
    int32_t Parent, NameCrc, EntryCrc;
  };
  // The folders get rising ids in this order. The last one has entry-id checksum 0, stored as
  // NULL, so the entry-id scan returns four rows instead of five.
  const Row Rows[] = {{9, 30, 300}, {7, 10, 100}, {8, -20, -200}, {7, 40, 400}, {6, 50, 0}};
  std::vector<int32_t> Ids;
  for (const Row& R : Rows) {
    TDbDataFolder F = MakeFolder(0, R.Parent, u"F");
    F.FolderNameKeyCrc = R.NameCrc;
    F.EntryIdCrc = R.EntryCrc;
    Ids.push_back(Add(F));
  }

  struct Case {
    TeDbKeyId Key;
    int32_t From;
    std::vector<int32_t> Forward;
    const char* Why;
  };
  // From parent 7 the scan meets the second and fourth rows, both 7 and in id order, then 8 and 9;
  // the fifth, with 6, lies below. By name checksum -20 comes before 10, which holds only if the
  // column is compared as signed.
  const Case Cases[] = {
      {dbFolderPrimaryKey, Ids[1], {Ids[1], Ids[2], Ids[3], Ids[4]}, "by id from the second"},
      {dbFolderParentFolderKey, 7, {Ids[1], Ids[3], Ids[2], Ids[0]}, "parents 7, 7, 8, 9"},
      {dbFolderNameKey, -100, {Ids[2], Ids[1], Ids[0], Ids[3], Ids[4]}, "negative CRC first"},
      {dbFolderEntryIdKey, -1000, {Ids[2], Ids[1], Ids[0], Ids[3]}, "no entry id left out"},
  };
  for (const Case& C : Cases) {
    TDbDataFolder Key;
    Key.FolderId = C.From;
    Key.ParentFolderId = C.From;
    Key.FolderNameKeyCrc = C.From;
    Key.EntryIdCrc = C.From;
    EXPECT_EQ(Scan(Key, C.Key, dbReadGreaterOrEqual, true), C.Forward) << C.Why;
    std::vector<int32_t> Backward(C.Forward.rbegin(), C.Forward.rend());
    EXPECT_EQ(Scan(Key, C.Key, dbReadGreaterOrEqual, false), Backward) << C.Why;
  }

  // The cursor texts of a read from parent 7.
  TDbDataFolder Key;
  Key.ParentFolderId = 7;
  TSQLiteTable Cursor;
  Table.Read2(Key, dbFolderParentFolderKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst,
              Cursor);
  EXPECT_EQ(Cursor.FSqlWhereCondition, " WHERE (PFKId >= 7)");
  EXPECT_EQ(Cursor.FSqlLimitOffsetCondition, " LIMIT 500 OFFSET 0");

  TDbDataFolder Bad;
  // The key id is not one of this table's keys; it is refused instead of being read as some folder
  // key.
  EXPECT_THROW(Table.Read2(Bad, dbShortcutFolderKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor),
               ELumException);
}

TEST_F(TBtrTableFolderTest, UpdatesMoveKeysAndKeepTextsAsAsked) {
  const int32_t Id = Add(FullFolder());

  // UpdateFixed: a new parent and counters; the stored texts stay.
  TDbDataFolder Fixed;
  Fixed.FolderId = Id;
  TSQLiteTable Cursor;
  Table.ReadFixed2(Fixed, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  // The parent and the entry-id checksum are also key columns, so a fixed update must rewrite
  // these columns along with FField; otherwise reads by key would still find the folder in its old
  // place.
  Fixed.ParentFolderId = 70;
  Fixed.UnreadShortcuts = 99;
  Fixed.EntryIdCrc = 0;
  Table.UpdateFixed(Fixed, dbFolderPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  TDbDataFolder R = ReadById(Id);
  EXPECT_EQ(R.ParentFolderId, 70);
  EXPECT_EQ(R.UnreadShortcuts, 99);
  EXPECT_EQ(R.FolderName, FullFolder().FolderName);
  EXPECT_EQ(R.NameSuffix, u"Jr.");
  TDbDataFolder ByParent;
  ByParent.ParentFolderId = 70;
  EXPECT_EQ(Scan(ByParent, dbFolderParentFolderKey, dbReadEqual, true), std::vector<int32_t>{Id});
  EXPECT_TRUE(CatalogSqlDb->GetTableString("SELECT EcrcId FROM \"KFLv620.dat\" WHERE FId = ?",
                                           {Id})
                  .empty());

  // Update needs the texts it would write; without them nothing is written.
  EXPECT_THROW(Table.Update(Fixed, dbFolderPrimaryKey), ELumException);
  // R came from a full read and carries all texts, so HomePhone survives the update while the
  // cleared MobilePhone is stored empty.
  R.FolderName = u"Renamed";
  R.MobilePhone.clear();
  Table.Update(R, dbFolderPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  TDbDataFolder After = ReadById(Id);
  EXPECT_EQ(After.FolderName, u"Renamed");
  EXPECT_EQ(After.MobilePhone, u"");
  EXPECT_EQ(After.HomePhone, u"+49 30 2");
}

TEST_F(TBtrTableFolderTest, FullLoadDecodesWhatTheTreeNeedsInIdOrder) {
  // More folders than one page holds.
  TDbDataFolder Bulk = FullFolder();
  // The ids are added out of order, 700, 72 and then 1000 to 1599, so the order of adding cannot
  // pass for id order. The 602 rows are more than one page of 500.
  Bulk.FolderId = 700;
  Add(Bulk);
  TDbDataFolder Date = FullFolder();
  Date.FolderId = 72;
  Date.FolderType = zuTodayFolder;
  Add(Date);
  CatalogSqlDb->BeginTransaction();
  for (int32_t Id = 1000; Id < 1600; ++Id) Add(MakeFolder(Id, 1, u"Folder"));
  CatalogSqlDb->Commit();

  TFolderLoadRecorder Folders;
  Table.TxnFolderLoadAll(Folders, "+2, 0 1 - 3");
  ASSERT_EQ(Folders.Rows.size(), 602u);
  EXPECT_EQ(Folders.NameFormat, "+2, 0 1 - 3");
  // Strictly rising ids also rule out a folder delivered twice where two pages meet.
  for (size_t i = 1; i < Folders.Rows.size(); ++i)
    ASSERT_LT(Folders.Rows[i - 1].FolderId, Folders.Rows[i].FolderId) << "at " << i;

  const TDbDataFolder& D = Folders.Rows[0];
  const TDbDataFolder& B = Folders.Rows[1];
  ASSERT_EQ(D.FolderId, 72);
  ASSERT_EQ(B.FolderId, 700);
  // Both folders were stored with every text set. The load decodes the name, entry id and sort
  // prefix and leaves the texts checked as empty undecoded, so a loaded row is not the full
  // folder.
  for (const TDbDataFolder* F : {&D, &B}) {
    EXPECT_EQ(F->FolderName, Bulk.FolderName);
    EXPECT_EQ(F->EntryId, Bulk.EntryId);
    EXPECT_EQ(F->FolderSortPrefix, "0042");
    EXPECT_EQ(F->FolderNameKey, u"");
    EXPECT_EQ(F->BusinessPhone, u"");
    EXPECT_EQ(F->HomePhone, u"");
    EXPECT_EQ(F->MobilePhone, u"");
    EXPECT_EQ(F->SearchCriteria, "");
    EXPECT_EQ(F->IcsState, "");
  }
  // Both folders hold the same name parts on disk; the folder type alone decides whether the load
  // decodes them.
  EXPECT_EQ(B.LastName, u"M\u00fcller") << "a bulk folder is a name folder";
  EXPECT_EQ(B.NameSuffix, u"Jr.");
  EXPECT_EQ(D.LastName, u"") << "a date folder is not";
  EXPECT_EQ(D.OrganizationName, u"");
}

// One folder whose texts cannot be decoded must neither hide the folders behind it from the
// tree nor be written back with the empty texts it reads with.
TEST_F(TBtrTableFolderTest, ADamagedFolderReadsWithEmptyTextsAndTheLoadGoesOn) {
  // Reports of damage are remembered beyond one load, so they are cleared before the count of log
  // lines below.
  TDbVRec::ForgetDamageReports();
  CatalogSqlDb->BeginTransaction();
  for (int32_t Id = 1; Id <= 600; ++Id) Add(MakeFolder(Id, 7, u"Folder"));
  CatalogSqlDb->Commit();
  // Folder 500 ends the first page of a load and begins the second, which overlaps it.
  const std::set<int32_t> Damaged = {3, 500};
  const std::vector<uint8_t> CutShort = {19, 1, 0, 0, 12, 0, 'F', 0};  // 12 bytes promised
  for (int32_t Id : Damaged)
    CatalogSqlDb->ExecSQL("UPDATE \"KFLv620.dat\" SET VField = ? WHERE FId = " +
                              std::to_string(Id),
                          {std::span<const uint8_t>(CutShort)});

  for (int Pass = 1; Pass <= 2; ++Pass) {
    TFolderLoadRecorder Folders;
    Table.TxnFolderLoadAll(Folders, "");
    ASSERT_EQ(Folders.Rows.size(), 600u) << "load " << Pass << ": no folder goes missing";
    for (size_t i = 0; i < Folders.Rows.size(); ++i) {
      const TDbDataFolder& F = Folders.Rows[i];
      ASSERT_EQ(F.FolderId, int32_t(i + 1));
      EXPECT_EQ(F.ParentFolderId, 7) << "the fixed fields of every folder";
      const bool bDamaged = Damaged.count(F.FolderId) > 0;
      // HasVData is what sets a damaged folder apart from one whose texts are really empty.
      EXPECT_EQ(F.HasVData, !bDamaged) << "folder " << F.FolderId;
      EXPECT_EQ(F.FolderName, bDamaged ? u"" : u"Folder") << "folder " << F.FolderId;
    }
  }

  // Two loads read each damaged folder twice; the log names each once.
  const std::string Log = FullLog();
  const std::string Line =
      "TBtrTable.DoReadVariable2.SeparateFields - EXCEPT ERROR from: KFLv620.dat";
  size_t Count = 0;
  // Each search starts one past the last hit. The count must be 2, one line for folder 3 and one
  // for folder 500, although there were two loads and folder 500 lies in two pages.
  for (size_t At = Log.find(Line); At != std::string::npos; At = Log.find(Line, At + 1)) ++Count;
  EXPECT_EQ(Count, Damaged.size());

  // A row object that held a sound folder reads the damaged one as not whole (result 0), and
  // writing it back is refused: the stored bytes stay for the rebuild to deal with.
  TDbDataFolder Row = ReadById(2);
  ASSERT_TRUE(Row.HasVData);
  // The object still holds the name and HasVData of folder 2. The read has to clear both, or an
  // update would store folder 2's texts under id 3.
  Row.FolderId = 3;
  TSQLiteTable Cursor;
  Table.Read2(Row, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  // The result does not show the damage; a caller has to look at HasVData before using the texts.
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Row.FolderId, 3);
  EXPECT_EQ(Row.FolderName, u"");
  EXPECT_FALSE(Row.HasVData);
  // A try block instead of EXPECT_THROW, because the message is checked as well: the refusal must
  // come from the missing texts.
  try {
    Table.Update(Row, dbFolderPrimaryKey);
    ADD_FAILURE() << "the damaged folder was written back";
  } catch (const ELumException& E) {
    EXPECT_THAT(E.what(), ::testing::HasSubstr("variable data missing"));
  }
  TSQLiteUniTable Stored(*CatalogSqlDb, "SELECT VField FROM \"KFLv620.dat\" WHERE FId = 3");
  const TSQLiteBlob VField = Stored.FieldAsBlob(0);
  EXPECT_EQ(std::vector<uint8_t>(VField.begin(), VField.end()), CutShort);

  // The next sound row read into the same object is whole again.
  Row.FolderId = 4;
  TSQLiteTable Cursor2;
  Table.Read2(Row, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor2);
  EXPECT_TRUE(Row.HasVData);
  EXPECT_EQ(Row.FolderName, u"Folder");
}

TEST_F(TBtrTableFolderTest, TracesItsStatementsWhileFullLoggingIsOn) {
  // A table object takes its trace switch when it is constructed.
  bKepFullLogging = true;
  // The switch goes back to false right after this, so the traces below show that the object keeps
  // the setting it was built with.
  TBtrTableFolder Traced;
  bKepFullLogging = false;
  Catalog.OpenTable(Traced, dbTableIdFolder);

  TDbDataFolder F = MakeFolder(0, 1, u"Traced");
  Traced.Add(F, dbFolderPrimaryKey);
  ASSERT_EQ(Traced.FRawResult, 0);
  F.ParentFolderId = 2;
  F.EntryIdCrc = -9;
  Traced.Update(F, dbFolderPrimaryKey);
  ASSERT_EQ(Traced.FRawResult, 0);
  TFolderLoadRecorder Folders;
  Traced.TxnFolderLoadAll(Folders, "-0 1 2 - 3");
  bSqlLogic = false;

  const std::string Log = FullLog();
  // An id of 0 and a missing entry id appear as NULL in the INSERT, so SQLite assigns the id; the
  // two blobs appear as ?, not as bytes. All entries have to be std::string for the braced list to
  // have one element type, hence the explicit wrapping of plain literals.
  for (const std::string& Line : {
           std::string("TBtrTableFolder.Add sQueryBlob: INSERT OR IGNORE INTO \"KFLv620.dat\" "
                       "VALUES ( NULL, 1, 0, NULL, ?, ? );"),
           "TBtrTableFolder.Add; FolderId BEFORE add: 0; FolderId AFTER add: " +
               std::to_string(F.FolderId),
           "TBtrTableFolder.Update sUpdateQueryBlob: UPDATE \"KFLv620.dat\" SET PFKId = 2, "
           "FNKId = 0, EcrcId = -9, FField = ?, VField = ? WHERE (FId = " +
               std::to_string(F.FolderId) + ");",
           std::string("TBtrTableFolder.TxnFolderLoadAll ENTERED"),
       })
    EXPECT_NE(Log.find(Line), std::string::npos) << Line;
}

}  // namespace
