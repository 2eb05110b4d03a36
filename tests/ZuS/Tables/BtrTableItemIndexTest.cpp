/*
 * Exercises a SQLite-backed index of stored items in which a row is either live or marked with a
 * deletion time. Rows go in through Add and are then read back by id, message or deletion time, or
 * through raw SQL on CatalogSqlDb. Zero stands for an absent message or deletion time in memory
 * and becomes NULL in the key columns, which decides the scans a row appears in. The last test
 * checks ReadMap, which condenses the live ids of a store into a bit map.
 */
#include "ZuS/Tables/BtrTableItemIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

TDbDataItemIndex MakeItem(int32_t IndexId, int32_t MessageId, uint32_t StoreId,
                          double DeleteDateTime = 0) {
  TDbDataItemIndex I;
  I.IndexId = IndexId;
  I.MessageId = MessageId;
  I.StoreId = StoreId;
  I.DeleteDateTime = DeleteDateTime;
  return I;
}

// The set bits of a map.
std::vector<int32_t> SetBits(const TBtrItemIndexBits& Bits) {
  // Bit i stands for IndexId i, so the ids come out in ascending order and can be compared with a
  // list built by counting up.
  std::vector<int32_t> Ids;
  for (size_t i = 0; i < Bits.size(); ++i)
    if (Bits[i]) Ids.push_back(int32_t(i));
  return Ids;
}

class TBtrTableItemIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableItemIndex::CreateTable(&Catalog.Session(), "KIX.dat", false));
    Catalog.OpenTable(Table, dbTableIdItemIndex);
  }

  int32_t Add(TDbDataItemIndex I) {
    Table.Add(I, dbItemIndexPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
    return I.IndexId;
  }

  // The ids a scan finds: forward from the first read, or backward from the last.
  std::vector<int32_t> Scan(TDbDataItemIndex Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            bool bForward) {
    return ScanRows(Table, Row, eKeyId, eReadMode, bForward,
                    [](const TDbDataItemIndex& R) { return R.IndexId; });
  }


  TTableTestCatalog Catalog{"itemindex"};
  TBtrTableItemIndex Table;
};

TEST_F(TBtrTableItemIndexTest, CreatesTableAndIndexesOnce) {
  const std::vector<std::u16string> Names = SchemaNames("KIX.dat");
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"KIX.dat", u"KIX_dbItemIndexDeleteKey",
                                                u"KIX_dbItemIndexMessageKey"}));
  Add(MakeItem(0, 5, 1));
  EXPECT_TRUE(TBtrTableItemIndex::CreateTable(&Catalog.Session(), "KIX.dat", false));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KIX.dat\""), 1);
}

TEST_F(TBtrTableItemIndexTest, RowRoundTripsWithNullsForAbsentValues) {
  // Store id 0xFFFFFFF0 is 4294967280, above the int32_t range. It must come back unsigned both
  // from the column and from the table class, not as -16.
  TDbDataItemIndex Live = MakeItem(0, 0, 0xFFFFFFF0u);
  Live.ReceiveDateSortKey = {124, 2, 29, 23, 59, 119};
  Table.Add(Live, dbItemIndexPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  ASSERT_GT(Live.IndexId, 0) << "a row added with id 0 gets the next row id";
  // This row keeps message 77 although it has a deletion time, so the two NULL rules are checked
  // separately. The fraction .640625 is 41/64, exact in binary, which makes the equality check on
  // the double valid.
  const int32_t Deleted = Add(MakeItem(0, 77, 3, 45321.640625));
  EXPECT_EQ(Deleted, Live.IndexId + 1);

  // Asking for IS NULL in SQL tells a NULL from a stored 0, which reading the value as a number
  // would not.
  TSQLiteUniTable T(*CatalogSqlDb,
                    "SELECT KIX_IId, KIX_MId IS NULL, KIX_SId, KIX_Ddt IS NULL, KIX_Ddt, FField "
                    "FROM \"KIX.dat\" ORDER BY KIX_IId");
  ASSERT_TRUE(!T.Eof());
  EXPECT_EQ(T.FieldAsInteger(1), 1) << "message 0 is NULL";
  EXPECT_EQ(T.FieldAsInteger(2), int64_t(0xFFFFFFF0u));
  EXPECT_EQ(T.FieldAsInteger(3), 1) << "a live row has no deletion time";
  const TSQLiteBlob Record = T.FieldAsBlob(5);
  ASSERT_EQ(Record.size(), 26u);
  // The record is 26 bytes long and its last six, from offset 20, are the sort key in unchanged
  // order.
  EXPECT_EQ(TSQLiteBlob(Record.begin() + 20, Record.end()),
            (TSQLiteBlob{124, 2, 29, 23, 59, 119}));
  ASSERT_TRUE(T.Next());
  EXPECT_EQ(T.FieldAsInteger(1), 0);
  EXPECT_EQ(T.FieldAsDouble(4), 45321.640625);

  TDbDataItemIndex R;
  R.IndexId = Live.IndexId;
  TSQLiteTable Cursor;
  Table.Read2(R, dbItemIndexPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.IndexId, Live.IndexId);
  EXPECT_EQ(R.MessageId, 0);
  EXPECT_EQ(R.StoreId, 0xFFFFFFF0u);
  EXPECT_EQ(R.DeleteDateTime, 0);
  EXPECT_EQ(R.ReceiveDateSortKey, Live.ReceiveDateSortKey);
}

TEST_F(TBtrTableItemIndexTest, AddOfAnExistingIdIsAlreadyExistsNeverAnotherRowsId) {
  const int32_t First = Add(MakeItem(0, 10, 1));
  const int32_t Second = Add(MakeItem(0, 20, 1));
  TDbDataItemIndex Again = MakeItem(First, 30, 1);
  Table.Add(Again, dbItemIndexPrimaryKey);
  EXPECT_NE(Table.FRawResult, 0);
  EXPECT_TRUE(Table.FAlreadyExists);
  // SQLite's last insert row id still names Second after the refused insert. Taking the id from
  // there would hand the caller a different row.
  EXPECT_EQ(Again.IndexId, First) << "not the id of the row added last (" << Second << ")";
  TDbDataItemIndex Key = MakeItem(0, 10, 0);
  // Message 10 still leads to First, so the refused row with message 30 replaced nothing.
  EXPECT_EQ(Scan(Key, dbItemIndexMessageKey, dbReadEqual, true), std::vector<int32_t>{First});
}

TEST_F(TBtrTableItemIndexTest, ReadsByEachKeyInBothDirections) {
  const int32_t A = Add(MakeItem(0, 30, 1));
  const int32_t B = Add(MakeItem(0, 10, 1, 45000.5));
  const int32_t C = Add(MakeItem(0, 20, 2));
  const int32_t D = Add(MakeItem(0, 0, 0, 44000.25));  // deleted: no message

  struct Case {
    TDbDataItemIndex From;
    TeDbKeyId Key;
    TeDbReadMode Mode;
    std::vector<int32_t> Forward;
    const char* Why;
  };
  // Whether deleted rows appear depends on key and mode. From B on, the primary key with
  // dbReadGreaterOrEqual returns B and D too, while dbReadAll leaves A and C. The message scan
  // from 15 skips B, whose message is 10, and D, whose message is NULL. The delete key orders by
  // time, so D at 44000.25 precedes B at 45000.5.
  const Case Cases[] = {
      {MakeItem(B, 0, 0), dbItemIndexPrimaryKey, dbReadGreaterOrEqual, {B, C, D}, "from B"},
      {MakeItem(0, 0, 0), dbItemIndexPrimaryKey, dbReadAll, {A, C}, "the live rows"},
      {MakeItem(0, 0, 2), dbItemIndexPrimaryKey, dbReadAll_2, {C}, "the live rows of store 2"},
      {MakeItem(0, 15, 0), dbItemIndexMessageKey, dbReadGreaterOrEqual, {C, A}, "messages 20, 30"},
      {MakeItem(0, 0, 0), dbItemIndexDeleteKey, dbReadFirst, {D, B}, "deleted rows only"},
  };
  for (const Case& Cs : Cases) {
    EXPECT_EQ(Scan(Cs.From, Cs.Key, Cs.Mode, true), Cs.Forward) << Cs.Why;
    if (Cs.Key == dbItemIndexPrimaryKey) continue;  // its last read pages by the map's window
    EXPECT_EQ(Scan(Cs.From, Cs.Key, Cs.Mode, false),
              std::vector<int32_t>(Cs.Forward.rbegin(), Cs.Forward.rend()))
        << Cs.Why;
  }
  // A deleted row is found by its deletion time.
  EXPECT_EQ(Scan(MakeItem(0, 0, 0, 45000.5), dbItemIndexDeleteKey, dbReadEqual, true),
            std::vector<int32_t>{B});

  TSQLiteTable Cursor;
  TDbDataItemIndex Bad;
  EXPECT_THROW(Table.Read2(Bad, dbSubjectPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor),
               ELumException);
}

TEST_F(TBtrTableItemIndexTest, UpdateMarksARowDeletedAndLiveAgain) {
  const int32_t Id = Add(MakeItem(0, 30, 1));
  // The new message is 0 while the stored one is 30, yet the update passed with the message key
  // reaches the row. It is therefore found by IndexId, not by message.
  TDbDataItemIndex Row = MakeItem(Id, 0, 0, 45001.5);
  Table.Update(Row, dbItemIndexMessageKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Scan(MakeItem(0, 0, 0), dbItemIndexDeleteKey, dbReadFirst, true),
            std::vector<int32_t>{Id});
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT KIX_MId IS NULL FROM \"KIX.dat\""), 1);

  // A zero DeleteDateTime takes the row out of the delete key again, and the new message 31 makes
  // it reachable by the message key.
  Row = MakeItem(Id, 31, 2);
  Table.Update(Row, dbItemIndexPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_TRUE(Scan(MakeItem(0, 0, 0), dbItemIndexDeleteKey, dbReadFirst, true).empty());
  EXPECT_EQ(Scan(MakeItem(0, 31, 0), dbItemIndexMessageKey, dbReadEqual, true),
            std::vector<int32_t>{Id});
}

TEST_F(TBtrTableItemIndexTest, ReadMapSetsTheLiveIdsOfAStore) {
  EXPECT_EQ(Table.ReadMap(1), TBtrItemIndexBits(1, false)) << "an empty table: one bit, none set";

  std::vector<int32_t> Store1, All;
  for (int32_t Id = 1; Id <= 40; ++Id) {
    // Ids 5, 10 and so on up to 40 are deleted. Of the 32 live rows, the 16 with even ids belong
    // to store 1 and the 16 with odd ids to store 2.
    const bool bDeleted = Id % 5 == 0;
    const uint32_t Store = Id % 2 == 0 ? 1 : 2;
    Add(MakeItem(Id, bDeleted ? 0 : 100 + Id, bDeleted ? 0 : Store, bDeleted ? 45000.0 + Id : 0));
    if (bDeleted) continue;
    All.push_back(Id);
    if (Store == 1) Store1.push_back(Id);
  }
  const TBtrItemIndexBits Map1 = Table.ReadMap(1);
  // The size is the highest id plus one, because bit 0 exists as well. Id 40 counts towards it
  // although that row is deleted and its bit stays clear.
  EXPECT_EQ(Map1.size(), 41u) << "highest id 40";
  EXPECT_EQ(SetBits(Map1), Store1);
  // Store 0 selects the live rows of all stores.
  EXPECT_EQ(SetBits(Table.ReadMap(0)), All);
  EXPECT_TRUE(SetBits(Table.ReadMap(9)).empty());

  // Larger than one page of the map's scan.
  CatalogSqlDb->BeginTransaction();
  // Adds 10010 live rows, ids 41 to 10050. One transaction around the loop spares SQLite a commit
  // for each insert.
  for (int32_t Id = 41; Id <= 10050; ++Id) Add(MakeItem(Id, Id, 1));
  CatalogSqlDb->Commit();
  const TBtrItemIndexBits Big = Table.ReadMap(1);
  EXPECT_EQ(Big.size(), 10051u);
  // 16 earlier rows of store 1 plus 10010 new ones give 10026 set bits; a scan that stopped after
  // its first page would find fewer.
  EXPECT_EQ(SetBits(Big).size(), Store1.size() + 10010);
}

}  // namespace
