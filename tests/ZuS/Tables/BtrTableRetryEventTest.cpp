/*
 * Exercises a SQLite-backed queue of events waiting for a retry, which can be read by id or in
 * order of retry time. Events go in through Add and come back through ReadById and Scan, while raw
 * SQL shows the stored bytes. The four entry ids are binary strings that live in the variable
 * part, apart from the fixed record. A fixed read or update leaves them alone, and a full update
 * requires that they were loaded first.
 */
#include "ZuS/Tables/BtrTableRetryEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// Entry ids hold any byte.
std::string AllBytes(uint8_t First, size_t Count) {
  // The value wraps at 256, so AllBytes(0, 256) yields each byte value once, starting with a zero
  // byte. Code that treated an entry id as a C string would cut it to nothing.
  std::string s;
  for (size_t i = 0; i < Count; ++i) s.push_back(static_cast<char>(uint8_t(First + i)));
  return s;
}

TDbDataRetryEvent MakeEvent(int32_t RetryId, double RetryDateTime) {
  TDbDataRetryEvent E;
  E.RetryId = RetryId;
  E.RetryDateTime = RetryDateTime;
  E.EntryId = AllBytes(0, 256);
  // The length is given explicitly, because a string built from the bare literal would end at its
  // leading zero byte.
  E.ParentEntryId = std::string("\x00\xFF\x00", 3);
  E.OldEntryId = "old";
  E.OldParentEntryId = "";
  return E;
}

class TBtrTableRetryEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableRetryEvent::CreateTable(&Catalog.Session(), "KRE.dat", false));
    Catalog.OpenTable(Table, dbTableIdRetryEvent);
  }

  // Returns no id, since the table does not write the assigned one back into the row. Tests that
  // need a known id pass a nonzero one.
  void Add(TDbDataRetryEvent E) {
    Table.Add(E, dbRetryEventPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
  }

  TDbDataRetryEvent ReadById(int32_t RetryId) {
    TDbDataRetryEvent R;
    R.RetryId = RetryId;
    TSQLiteTable Cursor;
    Table.Read2(R, dbRetryEventPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
    EXPECT_EQ(Table.FRawResult, 0) << "event " << RetryId;
    return R;
  }

  // The ids a scan finds: forward from the first read, or backward from the last.
  std::vector<int32_t> Scan(TDbDataRetryEvent Row, TeDbKeyId eKeyId, bool bForward) {
    // dbReadLast still respects the lower bound in Row: a backward scan from 45000.5 ends at that
    // time and does not run on to earlier events.
    return ScanRows(Table, Row, eKeyId, bForward ? dbReadGreaterOrEqual : dbReadLast, bForward,
                    [](const TDbDataRetryEvent& R) { return R.RetryId; });
  }


  TTableTestCatalog Catalog{"retryevent"};
  TBtrTableRetryEvent Table;
};

TEST_F(TBtrTableRetryEventTest, CreatesTableAndIndexOnce) {
  const std::vector<std::u16string> Names = SchemaNames("KRE.dat");
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"KRE.dat", u"KRE_RetryDateTime"}));
  Add(MakeEvent(0, 45000));
  EXPECT_TRUE(TBtrTableRetryEvent::CreateTable(&Catalog.Session(), "KRE.dat", false));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KRE.dat\""), 1);
}

TEST_F(TBtrTableRetryEventTest, EventRoundTripsWithEntryIdsScrambledOnDisk) {
  TDbDataRetryEvent E = MakeEvent(0, 45321.6875);
  E.RetryCount = 51;
  E.StoreId = -2;
  E.ObjectType = 5;
  E.EventType = 0x100;
  E.EventProps = {zuEventPropsFolderName, zuEventPropsOther};
  E.IsSimulated = true;
  Table.Add(E, dbRetryEventPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_TRUE(E.HasVData);
  EXPECT_EQ(E.RetryId, 0) << "the id the table gave is not written back";

  TSQLiteUniTable T(*CatalogSqlDb, "SELECT KRE_RId, KRE_Rdt, FField, VField FROM \"KRE.dat\"");
  ASSERT_FALSE(T.Eof());
  // The id has to be fetched from the table, as E still holds 0.
  const int32_t Id = int32_t(T.FieldAsInteger(0));
  EXPECT_EQ(T.FieldAsDouble(1), 45321.6875);
  const TSQLiteBlob FField = T.FieldAsBlob(2);
  const TSQLiteBlob VField = T.FieldAsBlob(3);
  // The fixed record is 36 bytes. The set of two event properties is stored as a bit mask, 2 + 4 =
  // 0x06, and the final four bytes give the length of VField, so both blobs must be written
  // together when the entry ids change.
  ASSERT_EQ(FField.size(), 36u);
  EXPECT_EQ(TBtrRecBytes::GetU16(FField.data() + 12), 51u) << "RetryCount at offset 12";
  EXPECT_EQ(FField[14], 0x06) << "EventProps: bits 1 and 2";
  EXPECT_EQ(TBtrRecBytes::GetU32(FField.data() + 32), VField.size()) << "VLength at offset 32";
  TDbVRec VRec;
  // The stored order is EntryId, OldEntryId, ParentEntryId, OldParentEntryId, which differs from
  // the order in which MakeEvent sets them. The empty OldParentEntryId is not stored as a field;
  // its bit 3 is clear, and it reads back as an empty string.
  std::vector<const uint8_t*> P(4);
  std::vector<uint16_t> L(4);
  VRec.SeparateFields("KRE.dat", VField.data(), int32_t(VField.size()), P, L);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[0]), L[0]), aEnDeCrypt(E.EntryId));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[1]), L[1]), aEnDeCrypt("old"))
      << "OldEntryId is the second field";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(P[2]), L[2]), aEnDeCrypt(E.ParentEntryId));
  EXPECT_FALSE(VRec.BitSet(3));

  const TDbDataRetryEvent R = ReadById(Id);
  EXPECT_EQ(R.RetryId, Id);
  EXPECT_EQ(R.RetryDateTime, 45321.6875);
  EXPECT_EQ(R.RetryCount, 51);
  EXPECT_EQ(R.StoreId, -2);
  EXPECT_EQ(R.ObjectType, 5u);
  EXPECT_EQ(R.EventType, 0x100u);
  EXPECT_TRUE(R.EventProps == E.EventProps);
  EXPECT_TRUE(R.IsSimulated);
  EXPECT_EQ(R.EntryId, E.EntryId);
  EXPECT_EQ(R.ParentEntryId, E.ParentEntryId);
  EXPECT_EQ(R.OldEntryId, "old");
  EXPECT_EQ(R.OldParentEntryId, "");
  EXPECT_TRUE(R.HasVData);

  // Dup has the stored id but retry time 1. Reading 45321.6875 afterwards shows that the insert
  // was dropped and did not overwrite the row.
  TDbDataRetryEvent Dup = MakeEvent(Id, 1);
  Table.Add(Dup, dbRetryEventPrimaryKey);
  EXPECT_TRUE(Table.FAlreadyExists) << "an existing id keeps its row";
  EXPECT_EQ(ReadById(Id).RetryDateTime, 45321.6875);
}

TEST_F(TBtrTableRetryEventTest, ReadsByEachKeyInBothDirections) {
  // Ids and times run in different orders: by time the events are 3, 2, 4, 1. A scan that followed
  // the wrong key would therefore be noticed.
  Add(MakeEvent(1, 45000.75));
  Add(MakeEvent(2, 45000.25));
  Add(MakeEvent(3, 0));
  Add(MakeEvent(4, 45000.5));

  TDbDataRetryEvent From = MakeEvent(0, 0);
  TSQLiteTable Cursor;
  Table.Read2(From, dbRetryEventRetryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  // The bound is inclusive, so a start time of 0 also finds event 3, whose retry time is 0.
  EXPECT_EQ(Cursor.FSqlWhereCondition, " WHERE (KRE_Rdt >= 0)");
  EXPECT_EQ(Cursor.FSqlLimitOffsetCondition, " LIMIT 500 OFFSET 0");

  struct Case {
    TeDbKeyId Key;
    int32_t FromId;
    double FromTime;
    std::vector<int32_t> Forward;
    const char* Why;
  };
  const Case Cases[] = {
      {dbRetryEventRetryKey, 0, 0, {3, 2, 4, 1}, "in retry-time order"},
      {dbRetryEventRetryKey, 0, 45000.5, {4, 1}, "due at or after a time"},
      {dbRetryEventPrimaryKey, 2, 0, {2, 3, 4}, "by id"},
  };
  for (const Case& C : Cases) {
    TDbDataRetryEvent Key = MakeEvent(C.FromId, C.FromTime);
    EXPECT_EQ(Scan(Key, C.Key, true), C.Forward) << C.Why;
    EXPECT_EQ(Scan(Key, C.Key, false), std::vector<int32_t>(C.Forward.rbegin(), C.Forward.rend()))
        << C.Why;
  }
  // Equality on a floating-point column works here because .25 is exact in binary and the same
  // double was stored.
  TDbDataRetryEvent Exact = MakeEvent(0, 45000.25);
  TSQLiteTable Cursor2;
  Table.Read2(Exact, dbRetryEventRetryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor2);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Exact.RetryId, 2);

  EXPECT_THROW(Table.Read2(Exact, dbItemIndexPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst,
                           Cursor2),
               ELumException);
}

TEST_F(TBtrTableRetryEventTest, UpdateFixedKeepsTheEntryIds) {
  Add(MakeEvent(7, 45000));
  TDbDataRetryEvent Fixed;
  Fixed.RetryId = 7;
  TSQLiteTable Cursor;
  // Loads the fixed record alone. UpdateFixed can write such a row back without losing the stored
  // entry ids, but Update would have to write them too and throws.
  Table.ReadFixed2(Fixed, dbRetryEventPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_FALSE(Fixed.HasVData);
  EXPECT_TRUE(Fixed.EntryId.empty()) << "the fixed read leaves the entry ids";

  Fixed.RetryDateTime = 45001.5;
  Fixed.RetryCount = 2;
  Table.UpdateFixed(Fixed, dbRetryEventPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_THROW(Table.Update(Fixed, dbRetryEventPrimaryKey), ELumException)
      << "Update without the entry ids it would write";

  TDbDataRetryEvent R = ReadById(7);
  EXPECT_EQ(R.RetryDateTime, 45001.5);
  EXPECT_EQ(R.RetryCount, 2);
  EXPECT_EQ(R.EntryId, AllBytes(0, 256));
  // This search uses the KRE_Rdt column, whereas the packed record has its own fields; it fails if
  // the update leaves the column at 45000.
  EXPECT_EQ(Scan(MakeEvent(0, 45001.5), dbRetryEventRetryKey, true), std::vector<int32_t>{7})
      << "the retry-time column moved with the record";

  // R comes from a full read, so Update accepts it. Changing one entry id rewrites the variable
  // part as a whole, and EntryId is checked again below to show that the unchanged ids survive.
  R.OldEntryId = AllBytes(200, 30);
  R.RetryDateTime = 45002;
  Table.Update(R, dbRetryEventPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TDbDataRetryEvent After = ReadById(7);
  EXPECT_EQ(After.OldEntryId, AllBytes(200, 30));
  EXPECT_EQ(After.EntryId, AllBytes(0, 256));
  EXPECT_EQ(After.RetryDateTime, 45002);
}

}  // namespace
