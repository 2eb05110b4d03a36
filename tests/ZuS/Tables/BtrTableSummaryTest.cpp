/*
 * Tests TBtrTableSummary, which stores each message summary as a row of key columns, a fixed
 * record (FField) and scrambled variable texts (VField). Most tests use a fixture that creates
 * KSMv620.dat in a catalog of its own and opens Table; those of creation set up their own catalog,
 * and one works on a record in memory alone. Rows come from MakeSummary, go in through AddRow and
 * are read back by key, as raw cells, or as a transfer record with ReadTxnSummary2. HasVData tells
 * whether a row's texts were loaded, and a full Update requires it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumMemoryManager.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "ZuS/Srv/TxnData.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// The values a cursor's WHERE text binds (integers only), in order.
std::vector<int64_t> BoundValues(const TSQLiteTable& Cursor) {
  // An argument that is no integer is shown as INT64_MIN, so it makes the comparison fail instead
  // of shifting the values behind it.
  std::vector<int64_t> Values;
  for (const TSQLiteArg& A : Cursor.SqlKeyArgs())
    Values.push_back(A.FKind == TSQLiteArg::akInt ? A.FInt : INT64_MIN);
  return Values;
}

// A summary with every stored field set to something other than its default.
TDbDataSummary MakeSummary(int32_t MessageId, int32_t IndexId, uint32_t StoreId,
                           int32_t EntryIdCrc, int32_t IdentityCrc) {
  // The parameters are the message id and the four indexed values; everything else is the same in
  // every summary. Tests rely on that when they call MakeSummary again just to get the expected
  // texts.
  TDbDataSummary S;
  S.MessageId = MessageId;
  S.IndexId = IndexId;
  S.StoreId = StoreId;
  S.EntryIdCrc = EntryIdCrc;
  S.IdentityCrc = IdentityCrc;
  S.MdnState = zuMdnStateCorrelated;
  S.ItemType = mdoItemMessage;
  S.MessageType = mdoMessageNormal;
  S.Direction = mdoDirectionReceive;
  S.RawDirection = mdoDirectionSend;
  S.IsHidden = true;
  S.IsRecycled = true;
  S.IsUnread = true;
  S.IsUnsent = true;
  S.Submitted = true;
  S.Replied = true;
  S.Forwarded = true;
  S.Priority = mdoPriorityUrgent;
  S.Importance = mdoImportanceHigh;
  S.Sensitivity = mdoSensitivityConfidential;
  S.Flag = mdoFlagPurple;
  S.Color = 200;
  S.Keep = true;
  S.HasAttachment = true;
  S.MailClass = zuMailClassBulk;
  S.AttachNotAvailable = true;
  S.Active = mdoActiveDisabled;
  S.IsSigned = true;
  S.IsEncrypted = true;
  S.SpamType = zuSpamFolder;
  S.RemoteDownload = mdoRemoteMessageDownloaded;
  S.RemoteDelete = mdoRemoteDeleteMarked;
  S.ContactType = mdoContactOrganization;
  S.IsFiled = true;
  S.SourceFolderId = -77;
  S.ToDo = mdoDoLater;
  S.ToDoImportance = mdoToDoImportant;
  S.ToDoFolderId = 1234567;
  // The fractions of this and the other times are sums of powers of two, such as .25 and .03125.
  // They are exact in a double, so the times can be compared with EXPECT_EQ after the round trip.
  S.ToDoDateTime = 45321.25;
  S.RequestedMdns = {zuDeliveryMdnRequested, zuReadMdnRequested};
  S.SendDateTime = 45300.125;
  S.ReceiveDateTime = 45300.5;
  S.SourceModifyDateTime = 45301.75;
  S.ReadDateTime = 45302.0625;
  S.CreateDateTime = 45299.03125;
  S.Size = 987654;
  // Counts "RE: " with its space, the first four characters of the subject below.
  S.SubjectPrefixLength = 4;
  S.NoteId = 31;
  // Two 32-bit ids, low byte first: 1 and 0x3E8, which is 1000. The length 8 must be given,
  // because the text would otherwise end at the first zero byte.
  S.CombinedFolderIds = std::string("\x01\x00\x00\x00\xE8\x03\x00\x00", 8);
  S.CombinedNames = u"Zoë Müller; 山田";
  S.Subject = u"RE: Quarterly ✓ figures";
  S.FlagText = u"Follow up";
  S.Categories = u"Red\nBlue";
  // Zero bytes inside the value and the explicit length 10 show that entry ids are handled as
  // bytes and not as C strings.
  S.EntryId = std::string("\x00\x00\x00\x00\xAB\xCD\xEF\x10\x00\x7F", 10);
  S.FolderEntryId = std::string("\x00\x01\x02\xFF", 4);
  S.FromAddress = "sender@example.com";
  return S;
}

// Leaves out MessageId, because the original of a comparison often still has id 0 while the row
// read back has the id SQLite chose. EXPECT rather than ASSERT lets one run report each field that
// differs.
void ExpectSameStoredFields(const TDbDataSummary& A, const TDbDataSummary& B) {
  EXPECT_EQ(A.IndexId, B.IndexId);
  EXPECT_EQ(A.StoreId, B.StoreId);
  EXPECT_EQ(A.EntryIdCrc, B.EntryIdCrc);
  EXPECT_EQ(A.IdentityCrc, B.IdentityCrc);
  EXPECT_EQ(A.MdnState, B.MdnState);
  EXPECT_EQ(A.ItemType, B.ItemType);
  EXPECT_EQ(A.MessageType, B.MessageType);
  EXPECT_EQ(A.Direction, B.Direction);
  EXPECT_EQ(A.RawDirection, B.RawDirection);
  EXPECT_EQ(A.IsHidden, B.IsHidden);
  EXPECT_EQ(A.IsRecycled, B.IsRecycled);
  EXPECT_EQ(A.IsUnread, B.IsUnread);
  EXPECT_EQ(A.IsUnsent, B.IsUnsent);
  EXPECT_EQ(A.Submitted, B.Submitted);
  EXPECT_EQ(A.Replied, B.Replied);
  EXPECT_EQ(A.Forwarded, B.Forwarded);
  EXPECT_EQ(A.Priority, B.Priority);
  EXPECT_EQ(A.Importance, B.Importance);
  EXPECT_EQ(A.Sensitivity, B.Sensitivity);
  EXPECT_EQ(A.Flag, B.Flag);
  EXPECT_EQ(A.Color, B.Color);
  EXPECT_EQ(A.Keep, B.Keep);
  EXPECT_EQ(A.HasAttachment, B.HasAttachment);
  EXPECT_EQ(A.MailClass, B.MailClass);
  EXPECT_EQ(A.AttachNotAvailable, B.AttachNotAvailable);
  EXPECT_EQ(A.Active, B.Active);
  EXPECT_EQ(A.IsSigned, B.IsSigned);
  EXPECT_EQ(A.IsEncrypted, B.IsEncrypted);
  EXPECT_EQ(A.SpamType, B.SpamType);
  EXPECT_EQ(A.RemoteDownload, B.RemoteDownload);
  EXPECT_EQ(A.RemoteDelete, B.RemoteDelete);
  EXPECT_EQ(A.ContactType, B.ContactType);
  EXPECT_EQ(A.IsFiled, B.IsFiled);
  EXPECT_EQ(A.SourceFolderId, B.SourceFolderId);
  EXPECT_EQ(A.ToDo, B.ToDo);
  EXPECT_EQ(A.ToDoImportance, B.ToDoImportance);
  EXPECT_EQ(A.ToDoFolderId, B.ToDoFolderId);
  EXPECT_EQ(A.ToDoDateTime, B.ToDoDateTime);
  EXPECT_TRUE(A.RequestedMdns == B.RequestedMdns);
  EXPECT_EQ(A.SendDateTime, B.SendDateTime);
  EXPECT_EQ(A.ReceiveDateTime, B.ReceiveDateTime);
  EXPECT_EQ(A.SourceModifyDateTime, B.SourceModifyDateTime);
  EXPECT_EQ(A.ReadDateTime, B.ReadDateTime);
  EXPECT_EQ(A.CreateDateTime, B.CreateDateTime);
  EXPECT_EQ(A.Size, B.Size);
  EXPECT_EQ(A.SubjectPrefixLength, B.SubjectPrefixLength);
  EXPECT_EQ(A.NoteId, B.NoteId);
}

// Covers what is stored in VField; after a fixed read these fields do not come from the row, so it
// is only used after a full one.
void ExpectSameTexts(const TDbDataSummary& A, const TDbDataSummary& B) {
  EXPECT_EQ(A.CombinedFolderIds, B.CombinedFolderIds);
  EXPECT_EQ(A.CombinedNames, B.CombinedNames);
  EXPECT_EQ(A.Subject, B.Subject);
  EXPECT_EQ(A.FlagText, B.FlagText);
  EXPECT_EQ(A.Categories, B.Categories);
  EXPECT_EQ(A.EntryId, B.EntryId);
  EXPECT_EQ(A.FolderEntryId, B.FolderEntryId);
  EXPECT_EQ(A.FromAddress, B.FromAddress);
}

// Low byte first, the way the texts lie on disk before scrambling: "H" becomes 48 00. A character
// beyond the BMP would give two units, hence four bytes.
std::string Utf16LeBytes(const std::u16string& S) {
  std::string B;
  for (char16_t C : S) {
    B += static_cast<char>(C & 0xFF);
    B += static_cast<char>(C >> 8);
  }
  return B;
}

// Flips each bit, which is the scramble of the stored texts: 48 becomes B7. Applied twice it gives
// the original again.
std::string Complement(std::string S) {
  for (char& C : S) C = static_cast<char>(~static_cast<unsigned char>(C));
  return S;
}

// The length comes from std::string, so zero bytes in either argument, which UTF-16 text is full
// of, do not end the search.
bool Contains(const std::string& Haystack, const std::string& Needle) {
  return Haystack.find(Needle) != std::string::npos;
}

class BtrTableSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableSummary::CreateTable(&Catalog.Session(), "KSMv620.dat", false));
    Catalog.OpenTable(Table, dbTableIdSummary);
  }

  // Adds the row and returns its message id; the add must succeed.
  int32_t AddRow(TDbDataSummary Row) {
    // Row is a copy. With an id of 0 the add writes the id SQLite chose into it, which is why the
    // id is returned.
    Table.Add(Row, dbSummaryPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
    return Row.MessageId;
  }

  // A stored cell as bytes (empty for NULL).
  std::string Cell(int32_t MessageId, const std::string& Column) {
    // A column name cannot be bound as a parameter and is put into the text; the id is bound.
    TSQLiteTable T(*CatalogSqlDb,
                   "SELECT " + Column + " FROM \"KSMv620.dat\" WHERE KSM_MId = ?", {MessageId});
    int32_t Code = 0;
    const TSQLiteBlob* Blob = T.FieldAsBlob(0, Code);
    // The bytes are copied out because the blob belongs to the cursor, which ends with this
    // method. NULL and an empty blob look the same here; CellIsNull tells NULL apart.
    return Blob ? std::string(Blob->begin(), Blob->end()) : std::string();
  }
  bool CellIsNull(int32_t MessageId, const std::string& Column) {
    TSQLiteTable T(*CatalogSqlDb,
                   "SELECT " + Column + " FROM \"KSMv620.dat\" WHERE KSM_MId = ?", {MessageId});
    return T.FieldIsNull(0);
  }

  // The message ids a scan returns: forward from the key (>= reads) or backward from the last
  // row the key selects.
  std::vector<int32_t> Scan(const TDbDataSummary& Key, TeDbKeyId eKeyId, bool bForward) {
    // Both directions start from the same key and select the same rows, so a backward scan is
    // expected to be the exact reverse of the forward one.
    return ScanRows(Table, Key, eKeyId, bForward ? dbReadGreaterOrEqual : dbReadLast, bForward,
                    [](const TDbDataSummary& Row) { return Row.MessageId; });
  }


  // The message id an equal read by the key finds, or 0.
  int32_t ReadEqual(const TDbDataSummary& Key, TeDbKeyId eKeyId) {
    TSQLiteTable Cursor;
    TDbDataSummary Row = Key;
    Row.MessageId = Key.MessageId;
    Table.Read2(Row, eKeyId, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
    // 0 can stand for "nothing found" because the rows get positive ids from SQLite. If several
    // rows match, this is the first in the order of the read.
    return Table.CheckResultEofNotFound() ? 0 : Row.MessageId;
  }

  TTableTestCatalog Catalog{"summary"};
  TBtrTableSummary Table;
};

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------

TEST_F(BtrTableSummaryTest, CreatesTheTableWithItsIndexesOnce) {
  // Compares the exact text SQLite keeps, so any change of a column, its order or its type shows
  // up here. A single INTEGER primary key is the row id itself, which lets SQLite choose an id.
  EXPECT_EQ(SchemaSql("KSMv620.dat"),
            u"CREATE TABLE \"KSMv620.dat\" ( KSM_MId INTEGER NOT NULL, KSM_IId INTEGER, "
            u"KSM_SId INTEGER, KSM_EIdCrc INTEGER, KSM_ICrc INTEGER, FField BLOB, VField BLOB, "
            u"PRIMARY KEY (KSM_MId) )");
  EXPECT_EQ(SchemaSql("KSMv620_dbSummaryIndexKey"),
            u"CREATE INDEX KSMv620_dbSummaryIndexKey ON \"KSMv620.dat\" ( KSM_IId )");
  // The store comes first in this index, so that it also serves the scans that select by the store
  // alone.
  EXPECT_EQ(SchemaSql("KSMv620_dbSummaryEntryIdKey"),
            u"CREATE INDEX KSMv620_dbSummaryEntryIdKey ON \"KSMv620.dat\" ( KSM_SId, KSM_EIdCrc )");
  EXPECT_EQ(SchemaSql("KSMv620_dbSummaryIdentityKey"),
            u"CREATE INDEX KSMv620_dbSummaryIdentityKey ON \"KSMv620.dat\" ( KSM_ICrc )");

  // A second creation (the catalog is opened again) finds the table and leaves it alone.
  const int32_t Id = AddRow(MakeSummary(0, 1, 1, 1, 1));
  const int64_t Objects = CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM sqlite_master");
  // The other file name has no effect: the number of schema objects stays the same, so no table of
  // that name was made.
  EXPECT_TRUE(TBtrTableSummary::CreateTable(&Catalog.Session(), "ignored.dat", false));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM sqlite_master"), Objects);
  EXPECT_EQ(ReadEqual(MakeSummary(Id, 0, 0, 0, 0), dbSummaryPrimaryKey), Id);
}

TEST(BtrTableSummaryCreate, AFailedCreationRaisesAndLeavesNoHalfTable) {
  TTableTestCatalog Catalog("summary-fail");
  // An index of that name on another table makes the table's second statement fail.
  CatalogSqlDb->ExecSQL("CREATE TABLE other ( x INTEGER )");
  CatalogSqlDb->ExecSQL("CREATE INDEX KSMv620_dbSummaryIndexKey ON other ( x )");
  EXPECT_THROW(TBtrTableSummary::CreateTable(&Catalog.Session(), "KSMv620.dat", false), EDbError);
  EXPECT_FALSE(CatalogSqlDb->TableExists(std::string("KSMv620.dat")))
      << "a table without its indexes would pass the next existence check";

  // Once the obstacle is gone the next start creates the table whole.
  CatalogSqlDb->ExecSQL("DROP INDEX KSMv620_dbSummaryIndexKey");
  EXPECT_TRUE(TBtrTableSummary::CreateTable(&Catalog.Session(), "KSMv620.dat", false));
  // Exactly its own three indexes: the message id is the row id and so adds no automatic one.
  EXPECT_EQ(CatalogSqlDb->GetTableValue(
                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ?",
                {std::string("KSMv620.dat")}),
            3);
}

TEST(BtrTableSummaryCreate, RaisesWhereItCannotCreate) {
  // The switch is global and has to be true here, so that the missing connection is what raises
  // and not the old file format.
  SqlMigratedTable = true;
  // No catalog may be open yet, which is why the catalog of this test is declared further down.
  ASSERT_EQ(CatalogSqlDb, nullptr);
  EXPECT_THROW(TBtrTableSummary::CreateTable(nullptr, "KSMv620.dat", false), EDbError)
      << "no catalog connection";

  // The record files of old catalogs are only read; this build cannot make one.
  TTableTestCatalog Catalog("summary-btrieve");
  SqlMigratedTable = false;
  EXPECT_THROW(TBtrTableSummary::CreateTable(&Catalog.Session(), "KSMv620.dat", false), EDbError);
  // Set back at once, as the tests that run later in the same process share this switch.
  SqlMigratedTable = true;
  EXPECT_FALSE(CatalogSqlDb->TableExists(std::string("KSMv620.dat")));
}

// ---- Rows -------------------------------------------------------------------------------------

TEST_F(BtrTableSummaryTest, RowsRoundTripWithTheirTextsScrambledOnDisk) {
  const TDbDataSummary Original = MakeSummary(0, 7, 3, -99, -1234);
  // Add changes its row, giving it the id and HasVData, so the untouched original is kept for the
  // comparisons.
  TDbDataSummary Added = Original;
  Table.Add(Added, dbSummaryPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  ASSERT_GT(Added.MessageId, 0) << "SQLite chooses the id of a row added with id 0";
  EXPECT_TRUE(Added.HasVData);

  // On disk: the key columns, the fixed record byte for byte, and no plain text in VField.
  const std::string FField = Cell(Added.MessageId, "FField");
  ASSERT_EQ(FField.size(), 129u);
  // Read as unsigned bytes: 200, the colour, would be negative in a signed char.
  const auto* F = reinterpret_cast<const uint8_t*>(FField.data());
  // The low byte of the value comes first, so a small number shows in the first byte of its field.
  EXPECT_EQ(F[4], 7) << "IndexId at offset 4";
  EXPECT_EQ(F[8], 3) << "StoreId at offset 8";
  EXPECT_EQ(F[117], 31) << "NoteId at offset 117";
  // Both requests are set, bits 1 and 2, which makes 3 in the low byte; the high byte of the
  // 16-bit field stays 0.
  EXPECT_EQ(F[69], 3) << "RequestedMdns at offset 69";
  EXPECT_EQ(F[70], 0);
  EXPECT_EQ(F[36], 200) << "Color at offset 36";
  // The record is built before SQLite has chosen the id, so its first four bytes are still 0. The
  // id that counts is in KSM_MId.
  EXPECT_EQ(std::memcmp(F, "\0\0\0\0", 4), 0) << "the fixed record keeps the id it was given";
  // The checksum column is signed: -1234 comes back as such and not as a large unsigned number.
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT KSM_ICrc FROM \"KSMv620.dat\""), -1234);

  const std::string VField = Cell(Added.MessageId, "VField");
  struct Text { std::string Plain; const char* Name; };
  const Text Scrambled[] = {
      {Utf16LeBytes(Original.CombinedNames), "names"},
      {Utf16LeBytes(Original.Subject), "subject"},
      {Utf16LeBytes(Original.FlagText), "flag text"},
      {Utf16LeBytes(Original.Categories), "categories"},
      {Original.FromAddress, "sender address"},
  };
  for (const Text& T : Scrambled) {
    // Two tests for each text: its plain bytes must not occur, and its complemented bytes must, so
    // that a text that was left out altogether does not pass as scrambled.
    EXPECT_FALSE(Contains(VField, T.Plain)) << T.Name << " stored plain";
    EXPECT_TRUE(Contains(VField, Complement(T.Plain))) << T.Name << " not stored scrambled";
  }
  EXPECT_TRUE(Contains(VField, Original.EntryId)) << "entry ids are stored as they are";

  TDbDataSummary Read = MakeSummary(Added.MessageId, 0, 0, 0, 0);
  // Read starts out with the same texts as the original; emptying the subject means its match
  // below must come from the row.
  Read.Subject.clear();
  TSQLiteTable Cursor;
  Table.Read2(Read, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_FALSE(Table.CheckResultEofNotFound());
  EXPECT_EQ(Read.MessageId, Added.MessageId) << "the id comes from KSM_MId, not from FField";
  EXPECT_TRUE(Read.HasVData);
  EXPECT_EQ(Read.VLength, Added.VLength);
  // The five values passed to MakeSummary for Read differ from the original's, so the four indexed
  // ones have to be filled by the read.
  ExpectSameStoredFields(Read, Original);
  ExpectSameTexts(Read, Original);
}

TEST_F(BtrTableSummaryTest, AFixedReadLeavesTheTextsAlone) {
  const int32_t Id = AddRow(MakeSummary(0, 7, 3, 5, 6));
  TDbDataSummary Read;
  Read.MessageId = Id;
  // A marker that is in no stored row: it stays only if the fixed read does not touch the texts.
  Read.Subject = u"kept";
  TSQLiteTable Cursor;
  Table.ReadFixed2(Read, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_FALSE(Table.CheckResultEofNotFound());
  EXPECT_EQ(Read.MessageId, Id);
  // Marks the row as incomplete, so that a later full Update of it is refused.
  EXPECT_FALSE(Read.HasVData);
  EXPECT_EQ(Read.Subject, u"kept");
  ExpectSameStoredFields(Read, MakeSummary(Id, 7, 3, 5, 6));
}

TEST_F(BtrTableSummaryTest, AddingAnExistingIdReportsItAndKeepsTheRow) {
  const int32_t First = AddRow(MakeSummary(0, 1, 1, 1, 1));
  AddRow(MakeSummary(0, 2, 2, 2, 2));  // a later insert: its id must not leak into the next add

  // Each indexed value differs from the stored one, so a row that was overwritten would show
  // IndexId 9 instead of 1.
  TDbDataSummary Again = MakeSummary(First, 9, 9, 9, 9);
  Again.Subject = u"other";
  Table.Add(Again, dbSummaryPrimaryKey);
  EXPECT_TRUE(Table.FAlreadyExists);
  // This differs from the shortcut table, where adding a row that exists already counts as
  // success.
  EXPECT_NE(Table.FRawResult, 0) << "an ignored insert must not read as success";
  EXPECT_EQ(Again.MessageId, First) << "the row keeps the id it named";

  TDbDataSummary Stored;
  Stored.MessageId = First;
  TSQLiteTable Cursor;
  Table.Read2(Stored, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_FALSE(Table.CheckResultEofNotFound());
  EXPECT_EQ(Stored.IndexId, 1);
  EXPECT_EQ(Stored.Subject, MakeSummary(0, 0, 0, 0, 0).Subject);
}

TEST_F(BtrTableSummaryTest, UpdatesRewriteTheRowAndFixedUpdatesKeepItsTexts) {
  const int32_t Id = AddRow(MakeSummary(0, 1, 3, 10, 20));
  TDbDataSummary Row;
  Row.MessageId = Id;
  TSQLiteTable Cursor;
  // The whole row is read first, because Update writes the texts too and wants them loaded.
  Table.Read2(Row, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_FALSE(Table.CheckResultEofNotFound());

  Row.Subject = u"changed subject";
  // A text made empty has to be stored as empty, not skipped as if it were unchanged; the last
  // read checks that.
  Row.Categories.clear();
  Row.IndexId = 2;
  Table.Update(Row, dbSummaryPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);

  // A fixed update moves the row to new key values; its texts stay in VField.
  TDbDataSummary Fixed;
  Fixed.MessageId = Id;
  // Cursor can be used again, as dbReadSqlFirst starts a new read in it.
  Table.ReadFixed2(Fixed, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_FALSE(Table.CheckResultEofNotFound());
  Fixed.IndexId = 3;
  Fixed.IsUnread = false;
  // The index key is named, but the row is found by its message id: the stored index id is still
  // 2, so a condition on the new value 3 would match nothing.
  Table.UpdateFixed(Fixed, dbSummaryIndexKey);
  ASSERT_EQ(Table.FRawResult, 0);

  // The row must be gone from its old place in the index; only the new value may find it.
  EXPECT_EQ(ReadEqual(MakeSummary(0, 2, 0, 0, 0), dbSummaryIndexKey), 0);
  TDbDataSummary Read;
  Read.IndexId = 3;
  Table.Read2(Read, dbSummaryIndexKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_FALSE(Table.CheckResultEofNotFound());
  EXPECT_EQ(Read.MessageId, Id);
  EXPECT_FALSE(Read.IsUnread);
  EXPECT_EQ(Read.Subject, u"changed subject");
  EXPECT_EQ(Read.Categories, u"");
  EXPECT_EQ(Read.CombinedNames, MakeSummary(0, 0, 0, 0, 0).CombinedNames);
  EXPECT_EQ(Read.VLength, 0) << "the fixed record written alone carries no variable length";
}

// The write after an add names only the id columns that changed since, and leaves the row as
// Update would: the same cells, found by every key under its new values only.
TEST_F(BtrTableSummaryTest, AnUpdateOfTheChangedIdsWritesTheRowAsUpdateDoes) {
  struct TCase {
    int32_t IndexId;
    uint32_t StoreId;
    int32_t EntryIdCrc, IdentityCrc;
    // The exact part of the SET clause for the changed id columns. It is empty when none changed;
    // FField and VField are written in any case.
    const char* Set;
  } const Cases[] = {
      {1, 3, 10, 20, ""},
      {7, 3, 10, 20, "KSM_IId = 7, "},
      {1, 4, 10, 20, "KSM_SId = 4, "},
      {1, 3, 0, 20, "KSM_EIdCrc = 0, "},
      {1, 3, 10, -5, "KSM_ICrc = -5, "},
      {8, 3000000000u, -11, 0,
       "KSM_IId = 8, KSM_SId = 3000000000, KSM_EIdCrc = -11, KSM_ICrc = 0, "},
  };
  // Each stored column except the message id, which is the condition of the update and does not
  // change.
  const std::vector<std::string> Columns = {"KSM_IId",  "KSM_SId", "KSM_EIdCrc",
                                            "KSM_ICrc", "FField",  "VField"};
  for (const TCase& C : Cases) {
    const int32_t Id = AddRow(MakeSummary(0, 1, 3, 10, 20));
    TDbDataSummary Row = MakeSummary(Id, 1, 3, 10, 20);
    // Set by hand, because AddRow completed only its own copy. The texts are all present, as
    // MakeSummary filled them.
    Row.HasVData = true;
    // Taken before the ids are changed: it records what the add wrote, and UpdateChangedIds writes
    // those columns in which the row now differs from it. Taken later, it would find no difference
    // and leave the old keys in place.
    const TBtrTableSummary::TrIdColumns Added = TBtrTableSummary::IdColumnsOf(Row);
    Row.IndexId = C.IndexId;
    Row.StoreId = C.StoreId;
    Row.EntryIdCrc = C.EntryIdCrc;
    Row.IdentityCrc = C.IdentityCrc;
    Row.Subject = u"filed subject";
    Row.IsUnread = false;
    {
      // Has to come before Logged is constructed, since a table takes over the trace switch at
      // that moment. The block ends the logging before the plain comparison starts.
      TFullLogging Logging;
      TBtrTableSummary Logged;
      Catalog.OpenTable(Logged, dbTableIdSummary);
      Logged.UpdateChangedIds(Row, Added);
      ASSERT_EQ(Logged.FRawResult, 0) << C.Set;
      // The last case also shows the number forms: store 3000000000 is beyond a signed 32-bit
      // value and must be written unsigned, and a checksum of 0 is written as 0.
      EXPECT_TRUE(Contains(
          FullLog(), "UPDATE \"KSMv620.dat\" SET " + std::string(C.Set) +
                         "FField = ?, VField = ? WHERE (KSM_MId = " + std::to_string(Id) + ");"))
          << C.Set;
    }
    // The cells are saved before Update runs on the same row, because Update overwrites them. Its
    // result then serves as the measure for each saved cell.
    std::vector<std::string> Written;
    for (const std::string& Column : Columns) Written.push_back(Cell(Id, Column));
    Table.Update(Row, dbSummaryPrimaryKey);
    ASSERT_EQ(Table.FRawResult, 0);
    for (size_t I = 0; I < Columns.size(); ++I)
      EXPECT_EQ(Written[I], Cell(Id, Columns[I])) << C.Set << Columns[I];

    // The indexes must know the row by its new values; the cell comparison alone would not show
    // that the reads find it.
    EXPECT_EQ(ReadEqual(Row, dbSummaryIndexKey), Id) << C.Set;
    EXPECT_EQ(ReadEqual(Row, dbSummaryEntryIdKey), Id) << C.Set;
    EXPECT_EQ(ReadEqual(Row, dbSummaryIdentityKey), Id) << C.Set;
    TDbDataSummary Read;
    Read.MessageId = Id;
    TSQLiteTable Cursor;
    Table.Read2(Read, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
    ASSERT_FALSE(Table.CheckResultEofNotFound());
    EXPECT_EQ(Read.Subject, u"filed subject");
    EXPECT_FALSE(Read.IsUnread);
    // Remove the row, so the next case's keys find only its own.
    CatalogSqlDb->ExecSQL("DELETE FROM \"KSMv620.dat\" WHERE KSM_MId = " + std::to_string(Id));
  }
}

// Add wrote a zero checksum as 0 and Update as NULL, so an equal read for checksum 0 lost the
// row as soon as it was updated.
TEST_F(BtrTableSummaryTest, AZeroChecksumIsFoundAfterAnUpdateAsAfterAnAdd) {
  // Both checksums are 0, a valid value and not a sign for "none".
  const int32_t Id = AddRow(MakeSummary(0, 1, 5, 0, 0));
  const TDbDataSummary Key = MakeSummary(0, 0, 5, 0, 0);
  ASSERT_EQ(ReadEqual(Key, dbSummaryEntryIdKey), Id);
  ASSERT_EQ(ReadEqual(Key, dbSummaryIdentityKey), Id);

  TDbDataSummary Row;
  Row.MessageId = Id;
  TSQLiteTable Cursor;
  Table.Read2(Row, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  Row.IsUnread = false;
  Table.Update(Row, dbSummaryPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(ReadEqual(Key, dbSummaryEntryIdKey), Id) << "after Update";
  EXPECT_EQ(ReadEqual(Key, dbSummaryIdentityKey), Id) << "after Update";
  // An SQL comparison with NULL is never true, so a NULL here would hide the row from an equal
  // read for 0.
  EXPECT_FALSE(CellIsNull(Id, "KSM_EIdCrc"));
  EXPECT_FALSE(CellIsNull(Id, "KSM_ICrc"));

  // UpdateFixed writes the key columns as well, so it is tested apart from Update with the same
  // row.
  Table.UpdateFixed(Row, dbSummaryPrimaryKey);
  EXPECT_EQ(ReadEqual(Key, dbSummaryEntryIdKey), Id) << "after UpdateFixed";
  EXPECT_EQ(ReadEqual(Key, dbSummaryIdentityKey), Id) << "after UpdateFixed";
}

TEST_F(BtrTableSummaryTest, RefusesWhatItCannotDo) {
  TDbDataSummary NoTexts;
  NoTexts.MessageId = AddRow(MakeSummary(0, 1, 1, 1, 1));
  // Only the id is real; the flag says that the texts were not loaded.
  NoTexts.HasVData = false;
  EXPECT_THROW(Table.Update(NoTexts, dbSummaryPrimaryKey), ELumException)
      << "writing a row whose texts were never read would blank them";
  // A key of another table is refused both when it is set directly and when it comes with a read.
  EXPECT_THROW(Table.SetKeyNumber(dbDetailPrimaryKey), ELumException);
  TSQLiteTable Cursor;
  EXPECT_THROW(Table.Read2(NoTexts, dbDetailTopicKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor),
               ELumException);
  // A record of another table's type fails in the cast to a summary before anything is written,
  // which std::bad_cast shows.
  TDbDataDetail Wrong;
  EXPECT_THROW(Table.Add(Wrong, dbSummaryPrimaryKey), std::bad_cast);
}

// ---- Keys and reads ------------------------------------------------------------------------------

TEST_F(BtrTableSummaryTest, SetKeyBufferWritesTheKeysWhereAndPageTexts) {
  TDbDataSummary Key = MakeSummary(42, 7, 3, -5, -1234);
  // Each case gives a key, a read mode and a kind of SQL read, and the texts they must produce.
  // The kind decides on the page: only dbReadSqlFirst gets a LIMIT, the others used here get an
  // empty text. The mode decides on the comparison: dbReadEqual gives "=", while dbReadFirst and
  // dbReadLast give ">=". With the entry-id key a read that is not equal selects by the store
  // alone, so the checksum -5 does not appear in its text.
  struct Case {
    TeDbKeyId KeyId;
    TeDbReadMode Mode;
    TeDbReadSql Kind;
    const char* Where;
    const char* Page;
    uint8_t KeyNumber;
    std::vector<int64_t> Bound;  // the values of the text's "?"
  };
  // The exact reads by message id and by entry id (the word index's and the filing's, per
  // message) bind their values.
  const Case Cases[] = {
      {dbSummaryPrimaryKey,
       dbReadEqual,
       dbReadSqlFirst,
       " WHERE (KSM_MId = ?)",
       " LIMIT 500 OFFSET 0",
       0,
       {42}},
      {dbSummaryPrimaryKey,
       dbReadGreaterOrEqual,
       dbReadSqlCurrent,
       " WHERE (KSM_MId >= 42)",
       "",
       0,
       {}},
      {dbSummaryIndexKey, dbReadEqual, dbReadSqlPK, " WHERE (KSM_IId = 7)", "", 1, {}},
      {dbSummaryIndexKey,
       dbReadFirst,
       dbReadSqlFirst,
       " WHERE (KSM_IId >= 7)",
       " LIMIT 500 OFFSET 0",
       1,
       {}},
      {dbSummaryEntryIdKey,
       dbReadEqual,
       dbReadSqlFirst,
       " WHERE (KSM_SId = ?) AND (KSM_EIdCrc = ?) ",
       " LIMIT 500 OFFSET 0",
       2,
       {3, -5}},
      {dbSummaryEntryIdKey, dbReadGreater, dbReadSqlLast, " WHERE (KSM_SId = 3) ", "", 2, {}},
      {dbSummaryIdentityKey,
       dbReadEqual,
       dbReadSqlFirst,
       " WHERE (KSM_ICrc = -1234)",
       " LIMIT 500 OFFSET 0",
       4,
       {}},
      {dbSummaryIdentityKey, dbReadLast, dbReadSqlLast, " WHERE (KSM_ICrc >= -1234)", "", 4, {}},
  };
  for (const Case& C : Cases) {
    TSQLiteTable Cursor;
    // A leftover from an earlier read, which must be replaced even when the new page text is
    // empty.
    Cursor.FSqlLimitOffsetCondition = "stale";
    Table.SetKeyBuffer(Key, C.KeyId, C.Mode, C.Kind, Cursor);
    EXPECT_EQ(Cursor.FSqlWhereCondition, C.Where) << C.Where;
    EXPECT_EQ(BoundValues(Cursor), C.Bound) << C.Where;
    EXPECT_EQ(Cursor.FSqlLimitOffsetCondition, C.Page) << C.Where;
    EXPECT_EQ(Table.FKeyNumber, C.KeyNumber) << C.Where;
  }

  // The modes that walk on keep the scan's texts; no currency change keeps the WHERE text.
  TSQLiteTable Cursor;
  Table.SetKeyBuffer(Key, dbSummaryIndexKey, dbReadEqual, dbReadSqlFirst, Cursor);
  // This call and the next one name another key on purpose. dbReadNext as the mode, or
  // dbReadSqlNext as the kind, is each enough to leave the texts alone, so the scan stays on index
  // id 7.
  Table.SetKeyBuffer(Key, dbSummaryPrimaryKey, dbReadNext, dbReadSqlFirst, Cursor);
  Table.SetKeyBuffer(Key, dbSummaryPrimaryKey, dbReadGreater, dbReadSqlNext, Cursor);
  EXPECT_EQ(Cursor.FSqlWhereCondition, " WHERE (KSM_IId = 7)");
  EXPECT_EQ(Cursor.FSqlLimitOffsetCondition, " LIMIT 500 OFFSET 0");
  // Here the page text is cleared while the WHERE text stays, and the key number becomes 255,
  // which is none of the numbers of the real keys above.
  Table.SetKeyBuffer(Key, dbKeyNoCurrencyChange, dbReadEqual, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Cursor.FSqlWhereCondition, " WHERE (KSM_IId = 7)");
  EXPECT_EQ(Cursor.FSqlLimitOffsetCondition, "");
  EXPECT_EQ(Table.FKeyNumber, 255);
}

TEST_F(BtrTableSummaryTest, ReadsByEveryKeyInBothDirections) {
  // id: index id, store, entry-id crc, identity crc
  const int32_t A = AddRow(MakeSummary(0, 30, 2, 500, -7));
  const int32_t B = AddRow(MakeSummary(0, 10, 1, 100, 40));
  const int32_t C = AddRow(MakeSummary(0, 20, 1, -50, 40));
  const int32_t D = AddRow(MakeSummary(0, 20, 1, 100, 12));
  const int32_t E = AddRow(MakeSummary(0, 5, 3, 100, -100));

  // For index id 20 the scan gives C and D, which both have 20, by row id, then A with 30; B with
  // 10 and E with 5 lie below the key. For identity checksum 12 it gives D, then B and C with 40
  // each. In store 1 the order is B, C, D by row id, although C has the smallest checksum.
  struct Case {
    TeDbKeyId KeyId;
    TDbDataSummary Key;
    int32_t Equal;                  // what an equal read finds
    std::vector<int32_t> Forward;   // what a scan from the key returns, in order
    const char* Why;
  };
  const Case Cases[] = {
      {dbSummaryPrimaryKey, MakeSummary(C, 0, 0, 0, 0), C, {C, D, E}, "message id"},
      {dbSummaryIndexKey, MakeSummary(0, 20, 0, 0, 0), C, {C, D, A}, "index id, ties by row id"},
      {dbSummaryEntryIdKey, MakeSummary(0, 0, 1, 100, 0), B, {B, C, D},
       "every row of the store, whatever the entry-id crc"},
      {dbSummaryIdentityKey, MakeSummary(0, 0, 0, 0, 12), D, {D, B, C}, "identity crc"},
  };
  for (const Case& K : Cases) {
    // Where two rows match, as C and D do for index id 20, the one with the lower row id is found.
    EXPECT_EQ(ReadEqual(K.Key, K.KeyId), K.Equal) << K.Why;
    EXPECT_EQ(Scan(K.Key, K.KeyId, true), K.Forward) << K.Why;
    std::vector<int32_t> Backward(K.Forward.rbegin(), K.Forward.rend());
    EXPECT_EQ(Scan(K.Key, K.KeyId, false), Backward) << K.Why;
  }
  // Store 2 exists with checksum 500 and checksum 100 exists in other stores, so a read that
  // looked at only one of the two values would find a row.
  EXPECT_EQ(ReadEqual(MakeSummary(0, 0, 2, 100, 0), dbSummaryEntryIdKey), 0)
      << "an equal entry-id read needs store and crc";
}

TEST_F(BtrTableSummaryTest, ScansCrossPagesInBothDirections) {
  // More rows than a page under one index id: the pages must follow one another by the key
  // and then the row id, so every row comes exactly once.
  std::vector<int32_t> Expected;
  CatalogSqlDb->BeginTransaction();
  // 1100 rows make two full pages of 500 and one of 100. All have the same index id, so only the
  // row id can tell where one page ends and the next one begins.
  for (int32_t I = 0; I < 1100; ++I) Expected.push_back(AddRow(MakeSummary(0, 8, 1, I, I)));
  AddRow(MakeSummary(0, 7, 1, 0, 0));  // below the key: never read
  CatalogSqlDb->Commit();

  const TDbDataSummary Key = MakeSummary(0, 8, 0, 0, 0);
  // Comparing the whole list shows rows that are missing at a page border as well as rows that
  // come twice.
  EXPECT_EQ(Scan(Key, dbSummaryIndexKey, true), Expected);
  std::vector<int32_t> Backward(Expected.rbegin(), Expected.rend());
  EXPECT_EQ(Scan(Key, dbSummaryIndexKey, false), Backward);
}

TEST_F(BtrTableSummaryTest, AReadThatFindsNothingLeavesTheRowAlone) {
  AddRow(MakeSummary(0, 1, 1, 1, 1));
  // The row is filled in advance, so that a read which cleared it or copied part of another row
  // would be noticed.
  TDbDataSummary Row = MakeSummary(999, 0, 0, 0, 0);
  TSQLiteTable Cursor;
  Table.Read2(Row, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_TRUE(Table.CheckResultEofNotFound());
  EXPECT_TRUE(Table.FNotFound);
  EXPECT_EQ(Row.MessageId, 999);
  EXPECT_EQ(Row.Subject, MakeSummary(0, 0, 0, 0, 0).Subject);
}

TEST(BtrTableSummaryRecord, RequestedMdnsReadsTheLowByteOnly) {
  uint8_t Record[TBtrTableSummary::C_FixedLength] = {};
  // Fills the whole record validly first, so that the two bytes changed by hand are all that is
  // unusual in it.
  TBtrTableSummary::BuildFixedRec(MakeSummary(1, 2, 3, 4, 5), Record);
  Record[69] = 0x02;  // RequestedMdns, 16 bits
  // The bits of the high byte must not appear as requests: of 02 FF only the 2 counts, which is
  // the read request.
  Record[70] = 0xFF;
  TDbDataSummary Row;
  TBtrTableSummary::BuildFixedData(Record, Row);
  EXPECT_TRUE(Row.RequestedMdns == TteZuRequestedMdns({zuReadMdnRequested}));
  // A record decoded without its VField has no texts, so the row must not claim to have them.
  EXPECT_FALSE(Row.HasVData);
}

// ---- Transfer reader ---------------------------------------------------------------------------------

TEST_F(BtrTableSummaryTest, TheTransferReaderFillsOneBlockOfPlainTexts) {
  const TDbDataSummary Original = MakeSummary(0, 7, 3, 9, 9);
  const int32_t Id = AddRow(Original);
  // Declared outside the loop, so that it lives longer than the transfer record that points into
  // its memory.
  TLumOneWayMemoryManager Manager;

  for (TLumOneWayMemoryManager* MM : {static_cast<TLumOneWayMemoryManager*>(nullptr), &Manager}) {
    const char* Why = MM ? "from the memory manager" : "from the heap";
    TTxnDataSummary Txn;
    // The transfer record is also the input: the message id in its ShortcutCid says which row to
    // read.
    Txn.ShortcutCid.MessageId = Id;
    // Receives the fixed part of the row on the way to the transfer record.
    TDbDataSummary Scratch;
    Table.ReadTxnSummary2(Txn, Scratch, MM);
    ASSERT_EQ(Table.FRawResult, 0) << Why;
    EXPECT_EQ(Scratch.MessageId, Id) << Why;
    // pcFieldBuffer is set only for a heap block, which the record then has to free. A block from
    // the memory manager belongs to the manager, so the pointer stays null and nothing is freed
    // twice.
    EXPECT_EQ(Txn.pcFieldBuffer != nullptr, MM == nullptr) << "the record owns only a heap block";

    // The count is in ids, not bytes: 8 bytes hold two ids of 4 bytes each.
    EXPECT_EQ(Txn.CombinedFolderIdCount, 2) << Why;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Txn.pcCombinedFolderIds), 8),
              Original.CombinedFolderIds) << Why;
    struct Text { const char16_t* P; uint16_t Length; std::u16string Expected; };
    const Text Texts[] = {{Txn.pcwCombinedNames, Txn.CombinedNamesLength, Original.CombinedNames},
                          {Txn.pcwSubject, Txn.SubjectLength, Original.Subject},
                          {Txn.pcwFlagText, Txn.FlagTextLength, Original.FlagText},
                          {Txn.pcwCategories, Txn.CategoriesLength, Original.Categories}};
    for (const Text& T : Texts) {
      // The lengths of these texts are in UTF-16 units and leave out the terminator, whereas cb of
      // an entry id below is in bytes.
      EXPECT_EQ(std::u16string(T.P, T.Length), T.Expected) << Why;
      EXPECT_EQ(std::u16string(T.P), T.Expected) << Why << ": a NUL ends every text";
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Txn.rEntryId.p), Txn.rEntryId.cb),
              Original.EntryId) << Why;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Txn.rFolderEntryId.p),
                          Txn.rFolderEntryId.cb),
              Original.FolderEntryId) << Why;

    // The fixed fields, as the message list shows them.
    EXPECT_EQ(Txn.StoreId, 3u);
    EXPECT_EQ(Txn.NoteId, 31);
    EXPECT_EQ(Txn.Size, Original.Size);
    // The values compared here are worked out from several fields by the summary's own methods, so
    // the transfer record must agree with what the summary itself would give.
    EXPECT_EQ(Txn.MessageDateTime, Original.GetMessageDateTime());
    EXPECT_EQ(Txn.ImageStatus, Original.GetImageStatus());
    EXPECT_EQ(Txn.ImageKeep, Original.GetImageKeep());
    EXPECT_EQ(Txn.Flag, mdoFlagPurple);
    EXPECT_EQ(Txn.SpamType, zuSpamFolder);
  }
}

TEST_F(BtrTableSummaryTest, TheTransferReaderOfARowWithoutTextsPointsAtOneTerminator) {
  TDbDataSummary Empty = MakeSummary(0, 1, 1, 1, 1);
  Empty.CombinedFolderIds.clear();
  Empty.CombinedNames.clear();
  Empty.Subject.clear();
  Empty.FlagText.clear();
  Empty.Categories.clear();
  Empty.EntryId.clear();
  Empty.FolderEntryId.clear();
  const int32_t Id = AddRow(Empty);

  TTxnDataSummary Txn;
  Txn.ShortcutCid.MessageId = Id;
  TDbDataSummary Scratch;
  Table.ReadTxnSummary2(Txn, Scratch, nullptr);
  ASSERT_EQ(Table.FRawResult, 0);
  // Without texts the block is still allocated and begins with two zero bytes, one UTF-16
  // terminator. Each pointer leads there, so a user of the record can read any text without
  // testing for null.
  const uint8_t* Block = Txn.pcFieldBuffer;
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(Block[0], 0);
  EXPECT_EQ(Block[1], 0);
  EXPECT_EQ(Txn.pcCombinedFolderIds, Block);
  for (const char16_t* P : {Txn.pcwCombinedNames, Txn.pcwSubject, Txn.pcwFlagText, Txn.pcwCategories})
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(P), Block);
  EXPECT_EQ(Txn.rEntryId.p, Block);
  EXPECT_EQ(Txn.rFolderEntryId.p, Block);
  // The lengths are unsigned, so the sum is 0 only if each of them is.
  EXPECT_EQ(Txn.CombinedFolderIdCount + Txn.CombinedNamesLength + Txn.SubjectLength +
                Txn.FlagTextLength + Txn.CategoriesLength + Txn.rEntryId.cb + Txn.rFolderEntryId.cb,
            0u);
}

// Every slot of the block is padded to an even length, so that every slot behind it starts on
// a whole UTF-16 unit, even when a stored length is odd (byte lists, or a damaged or foreign row).
TEST_F(BtrTableSummaryTest, TheTransferReaderPadsEverySlotToAnEvenLength) {
  const int32_t Id = AddRow(MakeSummary(0, 1, 1, 1, 1));
  // Slots 0 to 6 as stored: folder ids, names, subject, flag text, categories, entry ids. The
  // UTF-16 slots are stored scrambled (every byte complemented).
  auto Scrambled = [](std::string s) {
    for (char& c : s) c = static_cast<char>(~c);
    return s;
  };
  // The lengths are 5, 3, 4, 0, 2, 3 and 3 bytes. The odd ones would push the following text to an
  // odd address if the slots were laid end to end.
  const std::string Slots[] = {std::string("\x01\x02\x03\x04\x05"),
                               Scrambled(std::string("N\0o", 3)),
                               Scrambled(std::string("H\0i\0", 4)),
                               std::string(),
                               Scrambled(std::string("C\0", 2)),
                               std::string("abc"),
                               std::string("xyz")};
  std::vector<const void*> Pointers;
  std::vector<uint16_t> Lengths;
  for (const std::string& Slot : Slots) {
    // Only pointers are collected, so Slots has to stay in place until CombineFields has read
    // them.
    Pointers.push_back(Slot.data());
    Lengths.push_back(static_cast<uint16_t>(Slot.size()));
  }
  std::unique_ptr<uint8_t[]> VField;
  int32_t VLength = 0;
  // Joins the slots in the same format the table stores, so that the reader takes the row apart in
  // its usual way.
  TDbVRec().CombineFields(VField, VLength, Pointers, Lengths);
  // Written with SQL past the table, because Update builds the slots from whole UTF-16 units and
  // so could not store a name of 3 bytes.
  CatalogSqlDb->ExecSQL(
      "UPDATE \"KSMv620.dat\" SET VField = ? WHERE KSM_MId = " + std::to_string(Id),
      {std::span<const uint8_t>(VField.get(), size_t(VLength))});

  TTxnDataSummary Txn;
  Txn.ShortcutCid.MessageId = Id;
  TDbDataSummary Scratch;
  Table.ReadTxnSummary2(Txn, Scratch, nullptr);
  ASSERT_EQ(Table.FRawResult, 0);
  const uint8_t* Block = Txn.pcFieldBuffer;
  ASSERT_NE(Block, nullptr);
  struct Slot { const void* P; size_t Bytes; const char* Name; };
  // The number of stored bytes for each slot, before padding. The empty flag text is left out, as
  // it has no bytes of its own to look at.
  const Slot Read[] = {{Txn.pcCombinedFolderIds, 5, "folder ids"},
                       {Txn.pcwCombinedNames, 3, "names"},
                       {Txn.pcwSubject, 4, "subject"},
                       {Txn.pcwCategories, 2, "categories"},
                       {Txn.rEntryId.p, 3, "entry id"},
                       {Txn.rFolderEntryId.p, 3, "folder entry id"}};
  for (const Slot& S : Read) {
    const size_t Offset = static_cast<const uint8_t*>(S.P) - Block;
    EXPECT_EQ(Offset % 2, 0u) << S.Name << " starts at an even offset";
    // The names have 3 bytes and are padded to 4, so bytes 3, 4 and 5 must be 0: one of padding
    // and two of terminator. The subject with 4 bytes needs no padding, just bytes 4 and 5.
    const size_t Padded = S.Bytes + S.Bytes % 2;
    for (size_t i = S.Bytes; i < Padded + 2; ++i)
      EXPECT_EQ(Block[Offset + i], 0) << S.Name << ": padding and terminator";
  }
  // 5 bytes hold one whole id of 4 bytes; the byte left over is not counted.
  EXPECT_EQ(Txn.CombinedFolderIdCount, 1);
  // "Hi" starts after two slots of odd length, so it reads correctly only if both were padded.
  EXPECT_EQ(std::u16string(Txn.pcwSubject, Txn.SubjectLength), u"Hi");
  EXPECT_EQ(Txn.CombinedNamesLength, 1) << "an odd last byte is no UTF-16 unit";
  // Read without a length, up to the terminator, which therefore has to follow the text directly.
  EXPECT_EQ(std::u16string(Txn.pcwCategories), u"C");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Txn.rFolderEntryId.p), Txn.rFolderEntryId.cb),
            "xyz");
}

TEST_F(BtrTableSummaryTest, TheTransferReaderLeavesTheRecordAloneWhenTheMessageIsGone) {
  TTxnDataSummary Txn;
  // The table is empty, so any id is missing.
  Txn.ShortcutCid.MessageId = 4711;
  // A marker: it must still be 3 afterwards, which shows that the record is not filled, nor reset,
  // before the row is found.
  Txn.SubjectLength = 3;
  TDbDataSummary Scratch;
  Table.ReadTxnSummary2(Txn, Scratch, nullptr);
  EXPECT_TRUE(Table.CheckResultEofNotFound());
  EXPECT_EQ(Txn.pcFieldBuffer, nullptr);
  EXPECT_EQ(Txn.pcwSubject, nullptr);
  EXPECT_EQ(Txn.SubjectLength, 3);
}
