/*
 * Tests the detail table of the SQLite catalog: creation, the stored form of a row, refused rows,
 * updates, and reads by each key. A detail shares its id with a summary row and needs that row to
 * exist, so the fixture opens both tables and adds the summary first. Writes go through the table
 * object and are then checked by plain SQL on the same database or by a read through a cursor. The
 * table object keeps the outcome of its last call, so it must be checked before the next call on
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableDetail.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// The values a cursor's WHERE text binds (integers only), in order.
std::vector<int64_t> DetailBoundValues(const TSQLiteTable& Cursor) {
  std::vector<int64_t> Values;
  // A non-integer argument becomes INT64_MIN instead of being dropped, so the list keeps its
  // length and a wrongly typed binding fails the comparison.
  for (const TSQLiteArg& A : Cursor.SqlKeyArgs())
    Values.push_back(A.FKind == TSQLiteArg::akInt ? A.FInt : INT64_MIN);
  return Values;
}

// Only the key values vary, so two details made with different keys have the same texts. HasVData
// is not set here: Add sets it, but a caller that passes the row straight to Update must set it
// first.
TDbDataDetail MakeDetail(int32_t MessageId, int32_t TopicCrc, double RetryDateTime) {
  TDbDataDetail D;
  D.MessageId = MessageId;
  D.TopicCrc = TopicCrc;
  D.RetryDateTime = RetryDateTime;
  D.RetryCount = 3;
  D.RetryReadAttach = true;
  D.RetrySetActive = true;
  D.AttachCount = 2;
  D.RowVersion = 9;
  D.MessageType = mdoMessageMeetingRequest;
  D.IsHidden = true;
  D.AddressRoles = "FTC";
  D.NameSpaces = "SMTP\nEX\nSMTP";
  D.Addresses = "a@example.com\n/o=Org/cn=b\nc@example.org";
  D.Names = u"Ann\nBjörn\n佐藤";
  D.Notes = u"Call back on Monday";
  D.AttachmentInfo = u"report.pdf\nplan.xlsx";
  D.MessageClass = "IPM.Schedule.Meeting.Request";
  D.Topic = u"Budget 2024 ✓";
  return D;
}

// Shifts and masks work on the value, so the low byte comes first on any host: U+00F6 gives F6 00.
std::string Utf16LeBytes(const std::u16string& S) {
  std::string B;
  for (char16_t C : S) {
    B += static_cast<char>(C & 0xFF);
    B += static_cast<char>(C >> 8);
  }
  return B;
}

// Flips every bit and keeps the length: "FTC", bytes 46 54 43, becomes B9 AB BC. Doing it twice
// gives the input back.
std::string Complement(std::string S) {
  for (char& C : S) C = static_cast<char>(~static_cast<unsigned char>(C));
  return S;
}

class BtrTableDetailTest : public ::testing::Test {
 protected:
  // The foreign key of the detail table points at the summary table, so that one is created first.
  // A failed ASSERT in SetUp keeps gtest from running the test body on missing tables.
  void SetUp() override {
    ASSERT_TRUE(TBtrTableSummary::CreateTable(&Catalog.Session(), "KSMv620.dat", false));
    ASSERT_TRUE(TBtrTableDetail::CreateTable(&Catalog.Session(), "KDT.dat", false));
    Catalog.OpenTable(Summaries, dbTableIdSummary);
    Catalog.OpenTable(Table, dbTableIdDetail);
  }

  // A summary row, so that a detail may be added under its id.
  int32_t AddSummary() {
    TDbDataSummary S;
    S.Subject = u"subject";
    Summaries.Add(S, dbSummaryPrimaryKey);
    EXPECT_EQ(Summaries.FRawResult, 0);
    return S.MessageId;
  }

  // A summary with this detail (under the summary's id); returns the id.
  int32_t AddMessage(int32_t TopicCrc, double RetryDateTime) {
    TDbDataDetail D = MakeDetail(AddSummary(), TopicCrc, RetryDateTime);
    Table.Add(D, dbDetailPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
    return D.MessageId;
  }

  int64_t Value(const std::string& Sql, int32_t MessageId) {
    return CatalogSqlDb->GetTableValue(Sql, {MessageId});
  }

  // Key is the lower bound both ways: forward begins at it, backward begins at the last row and
  // ends at it.
  std::vector<int32_t> Scan(const TDbDataDetail& Key, TeDbKeyId eKeyId, bool bForward) {
    return ScanRows(Table, Key, eKeyId, bForward ? dbReadGreaterOrEqual : dbReadLast, bForward,
                    [](const TDbDataDetail& Row) { return Row.MessageId; });
  }


  // Returns 0 for no match, which cannot be mistaken for a row because Add refuses ids of 0 and
  // below. Among rows with equal keys it gives the one with the lowest id.
  int32_t ReadEqual(const TDbDataDetail& Key, TeDbKeyId eKeyId) {
    TSQLiteTable Cursor;
    TDbDataDetail Row = Key;
    Table.Read2(Row, eKeyId, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
    return Table.CheckResultEofNotFound() ? 0 : Row.MessageId;
  }

  // Only the id is needed for a primary key read. A missing row is an EXPECT failure, since ASSERT
  // cannot be used in a function that returns a value.
  TDbDataDetail ReadById(int32_t MessageId) {
    TDbDataDetail Row;
    Row.MessageId = MessageId;
    TSQLiteTable Cursor;
    Table.Read2(Row, dbDetailPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
    EXPECT_FALSE(Table.CheckResultEofNotFound()) << "no detail " << MessageId;
    return Row;
  }

  TTableTestCatalog Catalog{"detail"};
  TBtrTableSummary Summaries;
  TBtrTableDetail Table;
};

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------

TEST_F(BtrTableDetailTest, CreatesTheTableWithItsForeignKeyAndIndexesOnce) {
  // The schema is compared as whole text. The two CASCADE clauses are what later make a detail
  // follow its summary when that is deleted or changes its id.
  EXPECT_EQ(SchemaSql("KDT.dat"),
            u"CREATE TABLE \"KDT.dat\" ( MId INTEGER NOT NULL, Tcrc INTEGER, Rdt REAL, "
            u"FField BLOB, VField BLOB, PRIMARY KEY (MId), FOREIGN KEY ('MId') REFERENCES "
            u"'KSMv620.dat'('KSM_MId') ON UPDATE CASCADE ON DELETE CASCADE )");
  EXPECT_EQ(SchemaSql("KDT_dbDetailTopicKey"),
            u"CREATE INDEX KDT_dbDetailTopicKey ON \"KDT.dat\" ( Tcrc )");
  // A partial index: a detail without a retry has NULL in Rdt and takes no entry.
  EXPECT_EQ(SchemaSql("KDT_dbDetailRetryKey"),
            u"CREATE INDEX KDT_dbDetailRetryKey ON \"KDT.dat\" ( Rdt ) WHERE Rdt IS NOT NULL");

  const int64_t Objects = CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM sqlite_master");
  EXPECT_TRUE(TBtrTableDetail::CreateTable(&Catalog.Session(), "ignored.dat", false));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM sqlite_master"), Objects);
}

TEST(BtrTableDetailCreate, AFailedCreationRaisesAndLeavesNoHalfTable) {
  // A catalog of its own, because the fixture would already have created the table. SQLite index
  // names are unique in the whole schema, so the index on the unrelated table makes the creation
  // fail at its retry index, and the table must be gone afterwards.
  TTableTestCatalog Catalog("detail-fail");
  CatalogSqlDb->ExecSQL("CREATE TABLE other ( x INTEGER )");
  CatalogSqlDb->ExecSQL("CREATE INDEX KDT_dbDetailRetryKey ON other ( x )");
  EXPECT_THROW(TBtrTableDetail::CreateTable(&Catalog.Session(), "KDT.dat", false), EDbError);
  EXPECT_FALSE(CatalogSqlDb->TableExists(std::string("KDT.dat")));
}

// ---- Rows -------------------------------------------------------------------------------------

TEST_F(BtrTableDetailTest, RowsRoundTripWithEveryTextScrambledOnDisk) {
  const int32_t Id = AddSummary();
  const TDbDataDetail Original = MakeDetail(Id, -99, 45321.5);
  TDbDataDetail Added = Original;
  Table.Add(Added, dbDetailPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Added.MessageId, Id);
  EXPECT_TRUE(Added.HasVData);

  EXPECT_EQ(Value("SELECT Tcrc FROM \"KDT.dat\" WHERE MId = ?", Id), -99);
  EXPECT_EQ(CatalogSqlDb->GetTableString("SELECT Rdt FROM \"KDT.dat\" WHERE MId = ?", {Id}),
            u"45321.5");
  TSQLiteTable Raw(*CatalogSqlDb, "SELECT VField FROM \"KDT.dat\" WHERE MId = ?", {Id});
  int32_t Code = 0;
  const TSQLiteBlob* Blob = Raw.FieldAsBlob(0, Code);
  ASSERT_NE(Blob, nullptr);
  const std::string Stored(Blob->begin(), Blob->end());
  struct Text { std::string Plain; const char* Name; };
  const Text Texts[] = {
      {Original.AddressRoles, "roles"},        {Original.NameSpaces, "name spaces"},
      {Original.Addresses, "addresses"},       {Utf16LeBytes(Original.Names), "names"},
      {Utf16LeBytes(Original.Notes), "notes"}, {Utf16LeBytes(Original.AttachmentInfo), "attachments"},
      {Original.MessageClass, "message class"}, {Utf16LeBytes(Original.Topic), "topic"},
  };
  // Each text must be absent in plain form and present complemented. The second check keeps the
  // first from passing just because a text was not stored at all.
  for (const Text& T : Texts) {
    EXPECT_EQ(Stored.find(T.Plain), std::string::npos) << T.Name << " stored plain";
    EXPECT_NE(Stored.find(Complement(T.Plain)), std::string::npos) << T.Name << " not scrambled";
  }

  const TDbDataDetail Read = ReadById(Id);
  EXPECT_EQ(Read.MessageId, Id);
  EXPECT_EQ(Read.TopicCrc, -99);
  EXPECT_EQ(Read.RetryDateTime, 45321.5);
  EXPECT_EQ(Read.RetryCount, 3);
  EXPECT_TRUE(Read.RetryReadAttach);
  EXPECT_TRUE(Read.RetrySetActive);
  EXPECT_EQ(Read.AttachCount, 2);
  EXPECT_EQ(Read.RowVersion, 9);
  EXPECT_EQ(Read.MessageType, mdoMessageMeetingRequest);
  EXPECT_TRUE(Read.IsHidden);
  EXPECT_TRUE(Read.HasVData);
  EXPECT_EQ(Read.AddressRoles, Original.AddressRoles);
  EXPECT_EQ(Read.NameSpaces, Original.NameSpaces);
  EXPECT_EQ(Read.Addresses, Original.Addresses);
  EXPECT_EQ(Read.Names, Original.Names);
  EXPECT_EQ(Read.Notes, Original.Notes);
  EXPECT_EQ(Read.AttachmentInfo, Original.AttachmentInfo);
  EXPECT_EQ(Read.MessageClass, Original.MessageClass);
  EXPECT_EQ(Read.Topic, Original.Topic);
}

TEST_F(BtrTableDetailTest, StoresTheRetryCountAtItsCeiling) {
  TDbDataDetail D = MakeDetail(AddSummary(), 1, 0);
  // More than 16 bits hold: cutting it off would give 70000 - 65536 = 4464, while the stored count
  // must stop at 65535.
  D.RetryCount = 70000;
  Table.Add(D, dbDetailPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(ReadById(D.MessageId).RetryCount, 65535);
}

TEST_F(BtrTableDetailTest, RefusesADetailWithoutItsSummary) {
  struct Case { int32_t MessageId; const char* Why; };
  // The table class itself refuses ids of 0 and below, since a detail takes its id from a summary
  // and none can be assigned. An unknown positive id gets as far as SQLite, whose foreign key
  // check raises the other exception.
  for (const Case& C : {Case{0, "no id"}, Case{-5, "a negative id"}}) {
    TDbDataDetail D = MakeDetail(C.MessageId, 1, 0);
    EXPECT_THROW(Table.Add(D, dbDetailPrimaryKey), ELumException) << C.Why;
  }
  TDbDataDetail Orphan = MakeDetail(12345, 1, 0);
  EXPECT_THROW(Table.Add(Orphan, dbDetailPrimaryKey), ESQLiteException)
      << "the foreign key refuses a detail whose summary does not exist";
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KDT.dat\""), 0);

  const int32_t Id = AddMessage(1, 0);
  // Adding a second detail under one id is not an error: FRawResult stays 0 and CheckResult does
  // not raise. Only FAlreadyExists tells the caller that the new values, here topic 2, were not
  // stored.
  TDbDataDetail Again = MakeDetail(Id, 2, 0);
  Table.Add(Again, dbDetailPrimaryKey);
  EXPECT_TRUE(Table.FAlreadyExists);
  EXPECT_EQ(Table.FRawResult, 0) << "a detail that is there already is success";
  EXPECT_NO_THROW(Table.CheckResult());
  EXPECT_EQ(Again.MessageId, Id);
  EXPECT_EQ(ReadById(Id).TopicCrc, 1) << "the first detail stays";
}

TEST_F(BtrTableDetailTest, DeletingASummaryDeletesItsDetail) {
  const int32_t Kept = AddMessage(1, 0);
  const int32_t Gone = AddMessage(2, 0);

  // Delete is given no row and works on this condition, so it has to be set first. Nothing is
  // called on the detail table; its row goes by the cascade.
  Summaries.FSqlDeleteCondition = " WHERE (KSM_MId = " + std::to_string(Gone) + ")";
  Summaries.Delete(true, false);
  Summaries.CheckResult();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM \"KDT.dat\" WHERE MId = ?", Gone), 0);
  EXPECT_EQ(ReadEqual(MakeDetail(Gone, 0, 0), dbDetailPrimaryKey), 0);
  EXPECT_EQ(ReadEqual(MakeDetail(Kept, 0, 0), dbDetailPrimaryKey), Kept);

  // A summary that changes its id takes its detail along.
  CatalogSqlDb->ExecSQL("UPDATE \"KSMv620.dat\" SET KSM_MId = 9000 WHERE KSM_MId = ?", {Kept});
  EXPECT_EQ(ReadEqual(MakeDetail(9000, 0, 0), dbDetailPrimaryKey), 9000);
}

TEST_F(BtrTableDetailTest, UpdatesRewriteTheRowAndFixedUpdatesKeepItsTexts) {
  const int32_t Id = AddMessage(1, 45000.25);
  TDbDataDetail Row = ReadById(Id);
  Row.Notes = u"new notes";
  Row.RetryDateTime = 0;  // retry done
  Table.Update(Row, dbDetailPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  // A retry time of 0 is stored as NULL, which takes the row out of the retry index.
  EXPECT_EQ(Value("SELECT Rdt IS NULL FROM \"KDT.dat\" WHERE MId = ?", Id), 1);

  TDbDataDetail Fixed;
  Fixed.MessageId = Id;
  TSQLiteTable Cursor;
  Table.ReadFixed2(Fixed, dbDetailPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_FALSE(Table.CheckResultEofNotFound());
  EXPECT_FALSE(Fixed.HasVData);
  EXPECT_TRUE(Fixed.Notes.empty());
  Fixed.TopicCrc = 77;
  Fixed.RetryDateTime = 45001.5;
  // The row is found by its message id although the topic key is passed: Fixed already holds topic
  // 77 while the stored row still has 1.
  Table.UpdateFixed(Fixed, dbDetailTopicKey);
  ASSERT_EQ(Table.FRawResult, 0);

  const TDbDataDetail Read = ReadById(Id);
  EXPECT_EQ(Read.TopicCrc, 77);
  EXPECT_EQ(Read.RetryDateTime, 45001.5);
  EXPECT_EQ(Read.Notes, u"new notes") << "a fixed update leaves VField alone";
  EXPECT_EQ(Read.Topic, MakeDetail(0, 0, 0).Topic);
  EXPECT_EQ(ReadEqual(MakeDetail(0, 77, 0), dbDetailTopicKey), Id);
  EXPECT_EQ(ReadEqual(MakeDetail(0, 0, 45001.5), dbDetailRetryKey), Id);

  // Fixed holds no texts, so a full update would overwrite the stored ones with nothing; it raises
  // instead.
  TDbDataDetail NoTexts = Fixed;
  EXPECT_THROW(Table.Update(NoTexts, dbDetailPrimaryKey), ELumException);
  EXPECT_THROW(Table.SetKeyNumber(dbSummaryIndexKey), ELumException);
  TDbDataSummary Wrong;
  EXPECT_THROW(Table.Update(Wrong, dbDetailPrimaryKey), std::bad_cast);
}

TEST_F(BtrTableDetailTest, EveryWriteStoresTheWholeFixedPartAsAnAddWouldHave) {
  // The writes build only the fixed part of a record: each must store all of it, byte for byte
  // what an add of the same row stores.
  const int32_t Reference = AddMessage(5, 45100.75);
  auto FixedBytes = [&](int32_t MessageId) {
    TSQLiteTable Raw(*CatalogSqlDb, "SELECT FField FROM \"KDT.dat\" WHERE MId = ?", {MessageId});
    int32_t Code = 0;
    const TSQLiteBlob* Blob = Raw.FieldAsBlob(0, Code);
    return Blob ? std::string(Blob->begin(), Blob->end()) : std::string();
  };
  const std::string Added = FixedBytes(Reference);
  ASSERT_EQ(Added.size(), size_t(TBtrTableDetail::C_FixedLength));
  // The message id is part of the fixed part: the rewritten rows are compared with it masked,
  // and a fixed update, which leaves the texts alone, with the variable part's length masked.
  auto Masked = [](std::string Bytes, bool bLength) {
    // The id is masked for both writes, as the rows have different ids. The test against the size
    // keeps a short record from being written past its end.
    for (size_t i = 0; i < 4 && TBtrTableDetail::C_OfsMessageId + i < Bytes.size(); ++i)
      Bytes[TBtrTableDetail::C_OfsMessageId + i] = 0;
    for (size_t i = 0; !bLength && i < 4 && TBtrTableDetail::C_OfsVLength + i < Bytes.size(); ++i)
      Bytes[TBtrTableDetail::C_OfsVLength + i] = 0;
    return Bytes;
  };

  struct Case {
    const char* Write;
    bool bLength;  // whether the write stores the variable part's length
    void (*Run)(TBtrTableDetail& Table, TDbDataDetail& Row);
  };
  const Case Cases[] = {
      {"update", true,
       [](TBtrTableDetail& T, TDbDataDetail& R) { T.Update(R, dbDetailPrimaryKey); }},
      {"fixed update", false,
       [](TBtrTableDetail& T, TDbDataDetail& R) { T.UpdateFixed(R, dbDetailPrimaryKey); }},
  };
  for (const Case& C : Cases) {
    // Another row, then rewritten with the reference's values under its own id.
    const int32_t Id = AddMessage(6, 45200.5);
    // The row was added with topic 6 and 45200.5, so matching bytes can come only from the write
    // under test.
    TDbDataDetail Row = MakeDetail(Id, 5, 45100.75);
    Row.HasVData = true;
    C.Run(Table, Row);
    ASSERT_EQ(Table.FRawResult, 0) << C.Write;
    const std::string Stored = FixedBytes(Id);
    EXPECT_EQ(Stored.size(), size_t(TBtrTableDetail::C_FixedLength)) << C.Write;
    EXPECT_EQ(Masked(Stored, C.bLength), Masked(Added, C.bLength)) << C.Write;
    EXPECT_EQ(ReadById(Id).TopicCrc, 5) << C.Write;
  }
}

// ---- Keys and reads ------------------------------------------------------------------------------

TEST_F(BtrTableDetailTest, SetKeyBufferWritesTheKeysWhereAndPageTexts) {
  // The retry time has more digits than the WHERE text keeps; nine decimals remain,
  // 45321.123456789.
  const TDbDataDetail Key = MakeDetail(42, -99, 45321.123456789012345);
  // An equal read gives =, the other modes here give >=, even dbReadGreater, so the row at 42 is
  // still among those found. Only dbReadSqlFirst adds the page text.
  struct Case {
    TeDbKeyId KeyId;
    TeDbReadMode Mode;
    TeDbReadSql Kind;
    const char* Where;
    const char* Page;
    uint8_t KeyNumber;
    std::vector<int64_t> Bound;  // the values of the text's "?"
  };
  // The exact read by message id (the word index reads one per message) binds its value.
  const Case Cases[] = {
      {dbDetailPrimaryKey,
       dbReadEqual,
       dbReadSqlFirst,
       " WHERE (MId = ?)",
       " LIMIT 500 OFFSET 0",
       0,
       {42}},
      {dbDetailPrimaryKey, dbReadGreater, dbReadSqlPK, " WHERE (MId >= 42)", "", 0, {}},
      {dbDetailTopicKey, dbReadEqual, dbReadSqlCurrent, " WHERE (Tcrc = -99)", "", 1, {}},
      {dbDetailTopicKey,
       dbReadFirst,
       dbReadSqlFirst,
       " WHERE (Tcrc >= -99)",
       " LIMIT 500 OFFSET 0",
       1,
       {}},
      {dbDetailRetryKey,
       dbReadEqual,
       dbReadSqlFirst,
       " WHERE (Rdt = 45321.123456789)",
       " LIMIT 500 OFFSET 0",
       2,
       {}},
      {dbDetailRetryKey, dbReadLast, dbReadSqlLast, " WHERE (Rdt >= 45321.123456789)", "", 2, {}},
  };
  for (const Case& C : Cases) {
    TSQLiteTable Cursor;
    TDbDataDetail Row = Key;
    Table.SetKeyBuffer(Row, C.KeyId, C.Mode, C.Kind, Cursor);
    EXPECT_EQ(Cursor.FSqlWhereCondition, C.Where) << C.Where;
    EXPECT_EQ(DetailBoundValues(Cursor), C.Bound) << C.Where;
    EXPECT_EQ(Cursor.FSqlLimitOffsetCondition, C.Page) << C.Where;
    EXPECT_EQ(Table.FKeyNumber, C.KeyNumber) << C.Where;
  }
}

TEST_F(BtrTableDetailTest, ReadsByEveryKeyInBothDirections) {
  // Ids rise from A to E, while topics and retry times put the rows in other orders, so a scan by
  // the wrong key gives a different list.
  const int32_t A = AddMessage(30, 45010.5);
  const int32_t B = AddMessage(10, 0);  // no retry pending: never in the retry key
  const int32_t C = AddMessage(20, 45005.25);
  const int32_t D = AddMessage(20, 45020.75);
  const int32_t E = AddMessage(-4, 0);

  struct Case {
    TeDbKeyId KeyId;
    TDbDataDetail Key;
    int32_t Equal;
    std::vector<int32_t> Forward;
    const char* Why;
  };
  // From topic 20 the scan meets C and D, both 20, then A with 30; B with 10 and E with -4 lie
  // below the key.
  const Case Cases[] = {
      {dbDetailPrimaryKey, MakeDetail(B, 0, 0), B, {B, C, D, E}, "message id"},
      {dbDetailTopicKey, MakeDetail(0, 20, 0), C, {C, D, A}, "topic crc, ties by row id"},
      {dbDetailRetryKey, MakeDetail(0, 0, 45005.25), C, {C, A, D}, "retry time"},
      {dbDetailRetryKey, MakeDetail(0, 0, -1), 0, {C, A, D}, "rows without a retry never come"},
  };
  for (const Case& K : Cases) {
    EXPECT_EQ(ReadEqual(K.Key, K.KeyId), K.Equal) << K.Why;
    EXPECT_EQ(Scan(K.Key, K.KeyId, true), K.Forward) << K.Why;
    // The exact reverse, ties included: topic 20 backward gives A, D, C.
    std::vector<int32_t> Backward(K.Forward.rbegin(), K.Forward.rend());
    EXPECT_EQ(Scan(K.Key, K.KeyId, false), Backward) << K.Why;
  }
  EXPECT_EQ(ReadEqual(MakeDetail(0, -4, 0), dbDetailTopicKey), E);
}
