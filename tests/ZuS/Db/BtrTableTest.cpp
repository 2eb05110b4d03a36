#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "tests/ZuS/Db/BtrTestCatalog.h"

using ::testing::HasSubstr;

namespace {

using BtrTableTest = BtrCatalogTest;

std::vector<uint8_t> BlobOf(const TSQLiteTable& T, int Column) {
  int32_t Code = 0;
  const TSQLiteBlob* B = T.FieldAsBlob(Column, Code);
  return B ? *B : std::vector<uint8_t>();
}

std::string CaughtMessage(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return std::string(E.ClassName()) + ": " + E.Message();
  }
  return "<nothing raised>";
}

}  // namespace

TEST_F(BtrTableTest, StoresThePackedPartsAndReadsThemBack) {
  AddRow(*Table, 7, 3, -2, "abc", "");

  auto Raw = CatalogSqlDb->GetTable("SELECT TT_Id, TT_Grp, TT_Key, FField, VField FROM \"KRE.dat\"");
  ASSERT_EQ(Raw->Count(), 1u);
  EXPECT_EQ(Raw->FieldAsIntegerCore(0), 7);
  EXPECT_EQ(Raw->FieldAsIntegerCore(2), -2);
  // Fixed part: Id, Grp, Key, VLength, each 32-bit little-endian, written byte by byte.
  EXPECT_EQ(BlobOf(*Raw, 3), (std::vector<uint8_t>{7, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,
                                                    7, 0, 0, 0}));
  // Variable part: two slots, only the first present.
  EXPECT_EQ(BlobOf(*Raw, 4), (std::vector<uint8_t>{2, 1, 3, 0, 'a', 'b', 'c'}));

  TDbDataTest Row;
  ASSERT_TRUE(ReadRow(*Table, 7, Row));
  EXPECT_EQ(Row.Id, 7);
  EXPECT_EQ(Row.Grp, 3);
  EXPECT_EQ(Row.Key, -2);
  EXPECT_EQ(Row.Name, "abc");
  EXPECT_EQ(Row.Note, "");
  EXPECT_TRUE(Row.HasVData);
}

TEST_F(BtrTableTest, DuplicateAddReportsAlreadyExistsAndNoRowId) {
  EXPECT_EQ(AddRow(*Table, 0, 0, 0, "first"), 1) << "id 0 takes the next row id";
  AddRow(*Table, 5, 0, 0, "five");
  AddRow(*Table, 9, 0, 0, "nine");

  TDbDataTest Dup;
  Dup.Id = 5;
  Dup.Name = "other";
  Table->Add(Dup, dbRetryEventPrimaryKey);
  EXPECT_TRUE(Table->FAlreadyExists);
  EXPECT_EQ(Table->FRawResult, SQLITE_CONSTRAINT);
  EXPECT_EQ(Table->GetLastInsertRowId(), 0) << "not the row id of the insert before it (9)";
  EXPECT_FALSE(Dup.HasVData);
  EXPECT_THROW(Table->CheckResult(), EDbError) << "a duplicate never reads as success";

  TDbDataTest Stored;
  ASSERT_TRUE(ReadRow(*Table, 5, Stored));
  EXPECT_EQ(Stored.Name, "five");

  // The next add starts with clean flags and gets its own row id.
  EXPECT_EQ(AddRow(*Table, 0), 10);
  EXPECT_FALSE(Table->FAlreadyExists);
}

TEST_F(BtrTableTest, DeleteWithoutConditionDeletesNothingAndFails) {
  for (int32_t Id : {1, 2, 3}) AddRow(*Table, Id);

  Table->FSqlDeleteCondition.clear();
  Table->Delete(true, false);
  EXPECT_NE(Table->FRawResult, 0);
  EXPECT_THROW(Table->CheckResult(), EDbError);
  EXPECT_EQ(RowCount(), 3);

  Table->FSqlDeleteCondition = " WHERE (TT_Id = 2)";
  Table->Delete(true, false);
  EXPECT_EQ(Table->FRawResult, 0);
  EXPECT_EQ(RowCount(), 2);
  TDbDataTest Row;
  EXPECT_FALSE(ReadRow(*Table, 2, Row));
}

// A row whose variable part cannot be decoded reads with its fixed part and empty texts, so a
// scan goes on past it; the row is not whole, so it can never be written back over the
// stored bytes.
TEST_F(BtrTableTest, DamagedVariablePartReadsEmptyAndCannotBeWrittenBack) {
  struct Case {
    std::vector<uint8_t> VField;
    const char* Why;
  };
  const Case Cases[] = {
      {{2, 1, 0xFF, 0x7F, 'a'}, "a field length runs past the end"},
      {{2, 3, 3, 0, 'a', 'b', 'c'}, "a present field whose length word is missing"},
      {{2, 1, 9}, "a length word cut in half"},
      {{2}, "presence bits missing"},
  };
  AddRow(*Table, 1, 5, 6, "sound", "row");
  AddRow(*Table, 2, 7, 8, "keep me", "and me");
  AddRow(*Table, 3, 5, 6, "after", "it");
  for (const Case& C : Cases) {
    CatalogSqlDb->ExecSQL("UPDATE \"KRE.dat\" SET VField = ? WHERE TT_Id = 2",
                          {std::span<const uint8_t>(C.VField)});
    // The row object held a whole row before: the damaged one must not look whole.
    TDbDataTest Row;
    ASSERT_TRUE(ReadRow(*Table, 1, Row));
    ASSERT_TRUE(Row.HasVData);
    TSQLiteTable Cursor;
    Row.Id = 2;
    Table->Read2(Row, dbRetryEventPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    EXPECT_EQ(Table->FRawResult, 0) << C.Why;
    EXPECT_FALSE(Table->CheckResultEofNotFound()) << C.Why;
    EXPECT_TRUE(Table->FVDataDamaged) << C.Why;
    EXPECT_EQ(Row.Id, 2) << C.Why;
    EXPECT_EQ(Row.Grp, 7) << C.Why << ": the fixed part is read";
    EXPECT_EQ(Row.Name, "") << C.Why;
    EXPECT_EQ(Row.Note, "") << C.Why;
    EXPECT_FALSE(Row.HasVData) << C.Why;
    EXPECT_THAT(CaughtMessage([&] { Table->Update(Row, dbRetryEventPrimaryKey); }),
                HasSubstr("variable data missing"))
        << C.Why;
    auto Raw = CatalogSqlDb->GetTable("SELECT VField FROM \"KRE.dat\" WHERE TT_Id = 2");
    EXPECT_EQ(BlobOf(*Raw, 0), C.VField) << C.Why << ": the stored bytes stay";

    // A scan reads every row, the damaged one included.
    std::vector<int32_t> Ids;
    TDbDataTest Scan;
    TSQLiteTable ScanCursor;
    TeDbReadSql eReadSql = dbReadSqlFirst;
    for (;;) {
      Table->Read2(Scan, dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbNoLock, eReadSql,
                   ScanCursor);
      if (Table->CheckResultEofNotFound()) break;
      Ids.push_back(Scan.Id);
      EXPECT_EQ(Scan.HasVData, Scan.Id != 2) << C.Why;
      eReadSql = dbReadSqlNext;
    }
    EXPECT_EQ(Ids, (std::vector<int32_t>{1, 2, 3})) << C.Why;
  }
}

TEST_F(BtrTableTest, ReadsReportNotFoundAndEndOfData) {
  TDbDataTest Row;
  TSQLiteTable Cursor;
  Table->Read2(Row, dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Table->FRawResult, SQLITE_NOTFOUND);
  EXPECT_TRUE(Table->FNotFound);
  EXPECT_TRUE(Table->CheckResultEofNotFound());

  for (int32_t Id : {1, 2, 3}) AddRow(*Table, Id);
  Row.Id = 0;
  Table->Read2(Row, dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Row.Id, 1);
  for (int32_t Expected : {2, 3}) {
    Table->Read2(Row, dbRetryEventPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
    EXPECT_FALSE(Table->CheckResultEofNotFound());
    EXPECT_EQ(Row.Id, Expected);
  }
  Table->Read2(Row, dbRetryEventPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  EXPECT_EQ(Table->FRawResult, SQLITE_EOF);
  EXPECT_TRUE(Table->FEOF);
  EXPECT_TRUE(Table->CheckResultEofNotFound());

  // A key-only read establishes the result set and leaves its current row alone.
  TSQLiteTable KeyCursor;
  KeyCursor.FSqlWhereCondition = " WHERE (TT_Id = 99)";
  Table->DoReadKey2(dbReadSqlPK, dbReadEqual, KeyCursor);
  EXPECT_EQ(Table->FRawResult, SQLITE_NOTFOUND);
  KeyCursor.FSqlWhereCondition = " WHERE (TT_Id >= 2)";
  Table->DoReadKey2(dbReadSqlPK, dbReadGreaterOrEqual, KeyCursor);
  EXPECT_EQ(Table->FRawResult, 0);
  EXPECT_EQ(KeyCursor.Row(), 0u);
  EXPECT_EQ(KeyCursor.Count(), 2u);
}

TEST_F(BtrTableTest, ResultChecksNameTheFileAndTheSession) {
  for (int32_t Passing : {0, 101}) {
    Table->FRawResult = Passing;
    EXPECT_NO_THROW(Table->CheckResult()) << Passing;
  }
  Table->FRawResult = SQLITE_EOF;
  EXPECT_EQ(CaughtMessage([&] { Table->CheckResult(); }),
            "EDbError: Database error 9929: Dbtable EOF\r\n\r\nFile: KRE.dat, Session: Tester");

  for (int32_t Passing : {0, 59, 101})
    EXPECT_NO_THROW(TBtrTable::CheckTableCreateResult(Session.get(), Passing, "KRE.dat")) << Passing;
  EXPECT_THAT(CaughtMessage([&] { TBtrTable::CheckTableCreateResult(Session.get(), 2, "KRE.dat"); }),
              HasSubstr("Database create error 2: "));

  EXPECT_EQ(CaughtMessage([&] { Table->SetKeyNumber(dbAddressPrimaryKey); }),
            "ELumException: Invalid key id \"1\" specified for table \"" + Database->FName +
                "KRE.dat\".");
}

TEST_F(BtrTableTest, CountsMatchingRows) {
  for (int32_t Id = 1; Id <= 5; ++Id) AddRow(*Table, Id, Id % 2);
  EXPECT_EQ(Table->GetRecordCount(true, ""), 5);
  EXPECT_EQ(Table->GetRecordCount(true, " WHERE (TT_Grp = 1)"), 3);
  EXPECT_EQ(Table->GetRecordCount(true, " WHERE (TT_Grp = 1) ORDER BY TT_Key DESC"), 3);
  EXPECT_EQ(Table->GetRecordCount(true, " WHERE (TT_Grp = 7)"), 0);
}

TEST_F(BtrTableTest, ScansOfEveryLengthAroundThePageSize) {
  // Lengths where a page ends exactly at, just before or just after the end of the data.
  const int32_t Lengths[] = {0, 1, 2, 499, 500, 501, 999, 1000, 1001};
  int32_t Added = 0;
  Session->BeginTransaction();
  for (int32_t Length : Lengths) {
    while (Added < Length) AddRow(*Table, ++Added);
    for (bool bForward : {true, false}) {
      TSQLiteTable Cursor;
      TDbDataTest Row;
      Table->V_ReadRows = C_ReadRows;
      Table->V_ReadOffset = uint32_t(std::max(Length - C_ReadRows, 0));
      if (bForward)
        Table->Read2(Row, dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
      else
        Table->Read2(Row, dbRetryEventPrimaryKey, dbReadLast, dbNoLock, dbReadSqlLast, Cursor);
      int32_t Expected = bForward ? 1 : Length;
      while (!Table->CheckResultEofNotFound()) {
        ASSERT_EQ(Row.Id, Expected) << Length << (bForward ? " forward" : " backward");
        Expected += bForward ? 1 : -1;
        Table->Read2(Row, dbRetryEventPrimaryKey, bForward ? dbReadNext : dbReadPrevious, dbNoLock,
                     bForward ? dbReadSqlNext : dbReadSqlPrevious, Cursor);
      }
      EXPECT_EQ(Expected, bForward ? Length + 1 : 0) << Length << (bForward ? " forward" : " backward");
      EXPECT_TRUE(Length == 0 ? Table->FNotFound : Table->FEOF) << Length;
    }
  }
  Session->AbortTransaction();
}

// ---- Paged scans ----------------------------------------------------------------------------------
//
// A scan larger than three pages, while other code deletes and adds rows before and after its
// position, returns its rows in order and each at most once; every row that exists from the
// start until the scan reaches it is returned. A page is a snapshot: a row added or deleted
// inside the page the scan stands on shows from the next page on, so such a row may or may
// not be returned; a row added or deleted far beyond the page the scan holds must (not) be.

namespace {

constexpr int32_t C_Rows = 1600;  // more than three pages of 500
constexpr int32_t C_Far = 6005;   // beyond the page held: a page spans about 500 rows 10 apart

struct TrScanModel {
  std::set<int32_t> Must;   // rows the scan must return
  std::set<int32_t> Ever;   // rows the scan may return
  std::set<int32_t> Added;  // rows added during the scan
};

// A far change is beyond the page the scan holds only while the data still runs well past it
// (the last page, not being full, holds everything to the end).
bool FarFromTheEnd(int32_t Id) { return Id >= C_Far + 10 && Id <= C_Rows * 10 - C_Far; }

// What happens to the table right after the scan read row Id (the K-th row read); Ahead is
// +1 for a forward scan and -1 for a backward one.
using TfScanChange =
    std::function<void(TBtrTableTest& T, int32_t Id, int K, int Ahead, TrScanModel& M)>;

bool ChangePoint(int K) { return K % 100 == 99 || K % 500 == 0 || K % 500 == 498 || K % 500 == 499; }

void DeleteId(TBtrTableTest& T, int32_t Id, TrScanModel& M, bool bFar) {
  if (!M.Ever.count(Id) || !M.Must.count(Id)) return;
  T.FSqlDeleteCondition = " WHERE (TT_Id = " + std::to_string(Id) + ")";
  T.Delete(true, true);
  ASSERT_EQ(T.FRawResult, 0);
  M.Must.erase(Id);
  if (bFar && FarFromTheEnd(Id)) M.Ever.erase(Id);
}

void AddId(TBtrTableTest& T, int32_t Id, TrScanModel& M, bool bFar) {
  if (Id <= 0 || M.Ever.count(Id)) return;
  TDbDataTest Row;
  Row.Id = Id;
  Row.Name = "added";
  T.Add(Row, dbRetryEventPrimaryKey);
  ASSERT_EQ(T.FRawResult, 0);
  M.Ever.insert(Id);
  M.Added.insert(Id);
  if (bFar && FarFromTheEnd(Id)) M.Must.insert(Id);
}

struct TrScanCase {
  const char* Why;
  TfScanChange Change;
};

const std::vector<TrScanCase>& ScanCases() {
  static const std::vector<TrScanCase> Cases = {
      {"unchanged", nullptr},
      {"each row deleted after it is read",
       [](TBtrTableTest& T, int32_t Id, int, int, TrScanModel&) {
         T.FSqlDeleteCondition = " WHERE (TT_Id = " + std::to_string(Id) + ")";
         T.Delete(true, true);
         ASSERT_EQ(T.FRawResult, 0);
       }},
      {"rows deleted before and after the position",
       [](TBtrTableTest& T, int32_t Id, int K, int Ahead, TrScanModel& M) {
         if (!ChangePoint(K)) return;
         for (int32_t D : {-30, -10, 10, 20, 40}) DeleteId(T, Id + Ahead * D, M, false);
         DeleteId(T, Id + Ahead * (C_Far + 5), M, true);
       }},
      {"rows added before and after the position",
       [](TBtrTableTest& T, int32_t Id, int K, int Ahead, TrScanModel& M) {
         if (!ChangePoint(K)) return;
         for (int32_t D : {-25, -5, 5, 15, 35}) AddId(T, Id + Ahead * D, M, false);
         AddId(T, Id + Ahead * C_Far, M, true);
       }},
      {"rows added and deleted on both sides",
       [](TBtrTableTest& T, int32_t Id, int K, int Ahead, TrScanModel& M) {
         if (!ChangePoint(K)) return;
         for (int32_t D : {-20, 10, 30}) DeleteId(T, Id + Ahead * D, M, false);
         for (int32_t D : {-15, 5, 25}) AddId(T, Id + Ahead * D, M, false);
         AddId(T, Id + Ahead * C_Far, M, true);
         DeleteId(T, Id + Ahead * (C_Far + 15), M, true);
       }},
  };
  return Cases;
}

class BtrTablePagingTest : public BtrCatalogTest {
 protected:
  void SetUp() override {
    BtrCatalogTest::SetUp();
    Session->BeginTransaction();
    for (int32_t I = 1; I <= C_Rows; ++I) AddRow(*Table, I * 10, I % 3, I % 7, "row");
    Session->EndTransaction();
  }

  // Runs a scan by the primary key, forward or backward, with the read kinds given, changing
  // the table as it goes, and checks the rows read against the model. Returns the number of
  // rows read. The changes are rolled back afterwards.
  int Scan(bool bForward, TeDbReadSql FirstKind, TeDbReadSql NextKind, const TfScanChange& Change,
           const std::string& Why) {
    TrScanModel M;
    for (int32_t I = 1; I <= C_Rows; ++I) M.Must.insert(I * 10);
    M.Ever = M.Must;
    std::vector<int32_t> Read;
    TSQLiteTable Cursor;
    TDbDataTest Row;
    Session->BeginTransaction();
    if (bForward) {
      Table->V_ReadRows = 128;  // the window of the windowed kinds
      Table->V_ReadOffset = 0;
      Table->Read2(Row, dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbNoLock, FirstKind, Cursor);
    } else {
      Table->V_ReadRows = C_ReadRows;
      Table->V_ReadOffset = C_Rows - C_ReadRows;
      Table->Read2(Row, dbRetryEventPrimaryKey, dbReadLast, dbNoLock, FirstKind, Cursor);
    }
    const int Ahead = bForward ? 1 : -1;
    int K = 0;
    while (!Table->CheckResultEofNotFound()) {
      if (!Read.empty()) {
        EXPECT_GT(Ahead * Row.Id, Ahead * Read.back()) << Why << ": read " << K << " out of order";
        if (Ahead * Row.Id <= Ahead * Read.back()) break;
      }
      EXPECT_TRUE(M.Ever.count(Row.Id)) << Why << ": row " << Row.Id << " never existed";
      EXPECT_EQ(Row.Name, M.Added.count(Row.Id) ? "added" : "row") << Why;
      Read.push_back(Row.Id);
      if (Change) Change(*Table, Row.Id, K, Ahead, M);
      ++K;
      Table->Read2(Row, dbRetryEventPrimaryKey, bForward ? dbReadNext : dbReadPrevious, dbNoLock,
                   NextKind, Cursor);
    }
    std::set<int32_t> ReadSet(Read.begin(), Read.end());
    for (int32_t Id : M.Must) {
      EXPECT_TRUE(ReadSet.count(Id)) << Why << ": row " << Id << " was skipped";
      if (!ReadSet.count(Id)) break;
    }
    Session->AbortTransaction();
    return K;
  }

  void ScanEveryCase(bool bForward, TeDbReadSql FirstKind, TeDbReadSql NextKind) {
    for (const TrScanCase& C : ScanCases()) Scan(bForward, FirstKind, NextKind, C.Change, C.Why);
  }
};

}  // namespace

TEST_F(BtrTablePagingTest, ForwardScanReadsEveryRowOnceWhileRowsChange) {
  EXPECT_EQ(Scan(true, dbReadSqlFirst, dbReadSqlNext, nullptr, "unchanged"), C_Rows);
  ScanEveryCase(true, dbReadSqlFirst, dbReadSqlNext);
}

TEST_F(BtrTablePagingTest, BackwardScanReadsEveryRowOnceWhileRowsChange) {
  EXPECT_EQ(Scan(false, dbReadSqlLast, dbReadSqlPrevious, nullptr, "unchanged"), C_Rows);
  ScanEveryCase(false, dbReadSqlLast, dbReadSqlPrevious);
}

TEST_F(BtrTablePagingTest, WindowedAndOuterScansPageTheSameWay) {
  EXPECT_EQ(Scan(true, dbReadSqlFirst_VValues, dbReadSqlNext_VValues, nullptr, "windows"), C_Rows);
  ScanEveryCase(true, dbReadSqlFirst_VValues, dbReadSqlNext_VValues);
  ScanEveryCase(true, dbReadSqlFirst, dbReadSqlOuterNext);
}

TEST_F(BtrTablePagingTest, ScanInTheKeysOrderBreaksTiesByRowId) {
  // Group 1 sorted by TT_Key descending: 7 distinct keys, so most rows tie on the key; ties
  // come in descending row id, the key order's direction.
  struct TrKey {
    int32_t Key, Id;
    bool operator<(const TrKey& O) const { return Key != O.Key ? Key > O.Key : Id > O.Id; }
  };
  std::vector<TrKey> Expected;
  for (int32_t I = 1; I <= C_Rows; ++I)
    if (I % 3 == 1) Expected.push_back({I % 7, I * 10});
  std::sort(Expected.begin(), Expected.end());
  ASSERT_GT(Expected.size(), size_t(C_ReadRows));

  TSQLiteTable Cursor;
  TDbDataTest Row;
  Row.Grp = 1;
  Table->Read2(Row, dbRetryEventRetryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  size_t K = 0;
  while (!Table->CheckResultEofNotFound()) {
    ASSERT_LT(K, Expected.size());
    ASSERT_EQ(Row.Id, Expected[K].Id) << "read " << K;
    EXPECT_EQ(Row.Grp, 1);
    ++K;
    Table->Read2(Row, dbRetryEventRetryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  EXPECT_EQ(K, Expected.size());
}

TEST_F(BtrTablePagingTest, ScansWithBoundKeysReadEveryRowOnceWhileRowsChange) {
  // The key's value bound to the WHERE text's "?" goes with every page: the further pages put
  // their position's values before it.
  Table->FBindKeys = true;
  EXPECT_EQ(Scan(true, dbReadSqlFirst, dbReadSqlNext, nullptr, "bound, unchanged"), C_Rows);
  EXPECT_EQ(Scan(false, dbReadSqlLast, dbReadSqlPrevious, nullptr, "bound, back"), C_Rows);
  ScanEveryCase(true, dbReadSqlFirst, dbReadSqlNext);
  ScanEveryCase(false, dbReadSqlLast, dbReadSqlPrevious);
  ScanEveryCase(true, dbReadSqlFirst_VValues, dbReadSqlNext_VValues);
}

TEST_F(BtrTablePagingTest, BoundKeysReadTheRowsOfWrittenOnes) {
  struct Case {
    TeDbKeyId Key;
    TeDbReadMode First;
    TeDbReadSql FirstKind;
    TeDbReadSql NextKind;
    int32_t Id, Grp, Key2;
    const char* Why;
  };
  const Case Cases[] = {
      {dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbReadSqlFirst, dbReadSqlNext, 2005, 0, 0,
       "from an id on, over pages"},
      {dbRetryEventPrimaryKey, dbReadEqual, dbReadSqlPK, dbReadSqlNext, 770, 0, 0, "one id"},
      {dbRetryEventPrimaryKey, dbReadEqual, dbReadSqlPK, dbReadSqlNext, 775, 0, 0, "no such id"},
      {dbRetryEventRetryKey, dbReadGreaterOrEqual, dbReadSqlFirst, dbReadSqlNext, 0, 1, 0,
       "a group in its key order, over pages"},
      {dbRetryEventRetryKey, dbReadLast, dbReadSqlLast, dbReadSqlPrevious, 0, 2, 0,
       "a group from its end, back over pages"},
      {dbRetryEventRetryKey, dbReadEqual, dbReadSqlPK, dbReadSqlNext, 0, 1, 3,
       "a group and key, ties by row id"},
  };
  auto Read = [&](const Case& C, bool bBind) {
    Table->FBindKeys = bBind;
    Table->V_ReadRows = C_ReadRows;
    Table->V_ReadOffset = 0;
    if (C.First == dbReadLast) {
      const int64_t Selected =
          CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KRE.dat\" WHERE TT_Grp = ?", {C.Grp});
      Table->V_ReadOffset = uint32_t(std::max<int64_t>(Selected - C_ReadRows, 0));
    }
    std::vector<int32_t> Ids;
    TSQLiteTable Cursor;
    TDbDataTest Row;
    Row.Id = C.Id;
    Row.Grp = C.Grp;
    Row.Key = C.Key2;
    Table->Read2(Row, C.Key, C.First, dbNoLock, C.FirstKind, Cursor);
    while (!Table->CheckResultEofNotFound()) {
      Ids.push_back(Row.Id);
      Table->Read2(Row, C.Key, C.NextKind == dbReadSqlPrevious ? dbReadPrevious : dbReadNext,
                   dbNoLock, C.NextKind, Cursor);
    }
    return std::make_pair(Ids, std::make_pair(Table->FEOF, Table->FNotFound));
  };
  for (const Case& C : Cases) {
    const auto Written = Read(C, false);
    const auto Bound = Read(C, true);
    EXPECT_EQ(Bound.first, Written.first) << C.Why;
    EXPECT_EQ(Bound.second, Written.second) << C.Why;
    if (C.FirstKind != dbReadSqlPK) {
      EXPECT_GT(Written.first.size(), size_t(C_ReadRows)) << C.Why << ": the read spans pages";
    }
  }
  EXPECT_EQ(Read(Cases[1], true).first, std::vector<int32_t>{770});
  EXPECT_TRUE(Read(Cases[2], true).first.empty());
}

TEST_F(BtrTablePagingTest, FirstPagesOfManyKeysInTurnReadTheirOwnRows) {
  // A table object keeps the first-page statements of the reads it made last; more keys than
  // it keeps, read in turn with written and with bound values, with and without the page
  // text, exact and from a key on, each find their own rows.
  TSQLiteTable Cursor;
  TDbDataTest Row;
  for (int Round = 0; Round < 3; ++Round)
    for (int32_t i = 1; i <= 9; ++i)
      for (const bool bBind : {false, true})
        for (const TeDbReadSql Kind : {dbReadSqlPK, dbReadSqlFirst}) {
          const int32_t Id = 10 * (i + 3 * Round);
          Table->FBindKeys = bBind;
          Row.Id = Id;
          Table->Read2(Row, dbRetryEventPrimaryKey, dbReadEqual, dbNoLock, Kind, Cursor);
          ASSERT_FALSE(Table->CheckResultEofNotFound()) << Id;
          EXPECT_EQ(Row.Id, Id) << "exact, bound " << bBind << ", kind " << Kind;
          Row.Id = Id + 5;
          Table->Read2(Row, dbRetryEventPrimaryKey, dbReadGreaterOrEqual, dbNoLock, Kind, Cursor);
          ASSERT_FALSE(Table->CheckResultEofNotFound()) << Id;
          EXPECT_EQ(Row.Id, Id + 10) << "from a key on, bound " << bBind << ", kind " << Kind;
          Row.Grp = i % 3;
          Row.Key = i % 7;
          Table->Read2(Row, dbRetryEventRetryKey, dbReadEqual, dbNoLock, Kind, Cursor);
          ASSERT_FALSE(Table->CheckResultEofNotFound()) << Id;
          EXPECT_EQ(Row.Grp, i % 3);
          EXPECT_EQ(Row.Key, i % 7);
          Row.Id = 775;
          Table->Read2(Row, dbRetryEventPrimaryKey, dbReadEqual, dbNoLock, Kind, Cursor);
          EXPECT_TRUE(Table->FNotFound) << "no such id, bound " << bBind;
        }
}

// The plan SQLite makes for each page query after the first of a scan by Key.
std::vector<std::string> NextPagePlans(TBtrTableTest& Table, TeDbKeyId Key, int32_t Grp,
                                       bool bForward) {
  std::vector<std::string> Queries;
  CatalogSqlDb->SetOnQuery([&](const std::string& SQL) {
    if (SQL.find("\"KRE.dat\"") != std::string::npos && SQL.rfind("SELECT *", 0) == 0)
      Queries.push_back(SQL);
  });
  TSQLiteTable Cursor;
  TDbDataTest Row;
  Row.Grp = Grp;
  // Going back, the scan starts with the last window of the rows the key selects.
  const int64_t Selected = CatalogSqlDb->GetTableValue(
      Key == dbRetryEventRetryKey ? "SELECT COUNT(*) FROM \"KRE.dat\" WHERE TT_Grp = " + std::to_string(Grp)
                                  : std::string("SELECT COUNT(*) FROM \"KRE.dat\""));
  Table.V_ReadRows = C_ReadRows;
  Table.V_ReadOffset = uint32_t(std::max<int64_t>(Selected - C_ReadRows, 0));
  Table.Read2(Row, Key, bForward ? dbReadGreaterOrEqual : dbReadLast, dbNoLock,
              bForward ? dbReadSqlFirst : dbReadSqlLast, Cursor);
  int Rows = 0;
  while (!Table.CheckResultEofNotFound()) {
    ++Rows;
    Table.Read2(Row, Key, bForward ? dbReadNext : dbReadPrevious, dbNoLock,
                bForward ? dbReadSqlNext : dbReadSqlPrevious, Cursor);
  }
  CatalogSqlDb->SetOnQuery({});
  EXPECT_GT(Rows, C_ReadRows) << "the scan spans pages";
  std::vector<std::string> Plans;
  for (size_t I = 1; I < Queries.size(); ++I) {
    auto Plan = CatalogSqlDb->GetTable("EXPLAIN QUERY PLAN " + Queries[I]);
    std::string Text;
    for (uint32_t R = 0; R < Plan->Count(); ++R, Plan->Next())
      Text += Utf16ToUtf8(Plan->FieldAsString(3)) + "\n";
    Plans.push_back(Text);
  }
  return Plans;
}

TEST_F(BtrTablePagingTest, EveryNextPageSeeksInTheKeysIndex) {
  // A further page starts where the last one ended, by an index seek to the last row's values,
  // the columns the WHERE text holds to one value outside the comparison: never a walk from
  // the first row of the group (which makes a long scan cost the square of its length).
  struct Case {
    TeDbKeyId Key;
    bool bForward;
    const char* Seek;
    const char* Why;
  };
  const Case Cases[] = {
      {dbRetryEventPrimaryKey, true, "USING INTEGER PRIMARY KEY (rowid>?)", "by row id"},
      {dbRetryEventPrimaryKey, false, "USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)",
       "by row id, back (the key's own condition is the lower bound)"},
      {dbRetryEventRetryKey, true, "USING INDEX KRE_dbRetryEventRetryKey (TT_Grp=? AND TT_Key<?)",
       "a group by descending key"},
      {dbRetryEventRetryKey, false, "USING INDEX KRE_dbRetryEventRetryKey (TT_Grp=? AND TT_Key>?)",
       "a group by descending key, back"},
  };
  CatalogSqlDb->ExecSQL("ANALYZE");
  for (const Case& C : Cases) {
    const std::vector<std::string> Plans = NextPagePlans(*Table, C.Key, 1, C.bForward);
    ASSERT_FALSE(Plans.empty()) << C.Why;
    for (const std::string& Plan : Plans) {
      EXPECT_THAT(Plan, HasSubstr("SEARCH")) << C.Why;
      EXPECT_THAT(Plan, HasSubstr(C.Seek)) << C.Why;
      EXPECT_THAT(Plan, ::testing::Not(HasSubstr("SCAN \"KRE.dat\""))) << C.Why;
      EXPECT_THAT(Plan, ::testing::Not(HasSubstr("SCAN KRE.dat"))) << C.Why;
    }
  }
}

// ---- Texts without a key order ---------------------------------------------------------------------
//
// A WHERE text written by hand (no key order given with it) is read as written, and its further
// pages come by offset, corrected by the number of matching rows added or deleted meanwhile.

namespace {

class BtrTableOffsetPagingTest : public BtrCatalogTest {
 protected:
  void SetUp() override {
    BtrCatalogTest::SetUp();
    Session->BeginTransaction();
    for (int32_t Id = 1; Id <= 1200; ++Id) AddRow(*Table, Id * 10);
    Session->EndTransaction();
  }

  // One forward read through a cursor whose texts were written by hand; the row's id, or 0 at
  // the end.
  int32_t ReadNext(TSQLiteTable& Cursor, TeDbReadSql Kind) {
    std::array<uint8_t, TBtrTableTest::C_BufferLength> Record{};
    int32_t Id = 0;
    Table->DoReadFixed2(Kind, Id, Record.data(), dbReadNext, dbNoLock, Cursor);
    return Table->CheckResultEofNotFound() ? 0 : Id;
  }

  static void StartCursor(TSQLiteTable& Cursor) {
    Cursor.FSqlWhereCondition = " WHERE (TT_Id >= 0)";
    Cursor.FSqlLimitOffsetCondition = " LIMIT 500 OFFSET 0";
  }
};

}  // namespace

TEST_F(BtrTableOffsetPagingTest, PagesStartOneRowBeforeTheNextUnreadRow) {
  TSQLiteTable Cursor;
  StartCursor(Cursor);
  std::vector<int32_t> Read;
  std::vector<std::string> Pages{Cursor.FSqlLimitOffsetCondition};
  for (int32_t Id = ReadNext(Cursor, dbReadSqlFirst); Id != 0; Id = ReadNext(Cursor, dbReadSqlNext)) {
    Read.push_back(Id);
    if (Pages.back() != Cursor.FSqlLimitOffsetCondition) Pages.push_back(Cursor.FSqlLimitOffsetCondition);
  }
  EXPECT_EQ(Pages, (std::vector<std::string>{" LIMIT 500 OFFSET 0", " LIMIT 500 OFFSET 499",
                                              " LIMIT 500 OFFSET 998"}));
  ASSERT_EQ(Read.size(), 1200u);
  for (size_t I = 0; I < Read.size(); ++I) ASSERT_EQ(Read[I], int32_t(I + 1) * 10) << I;
  EXPECT_TRUE(Table->FEOF);
}

TEST_F(BtrTableOffsetPagingTest, DeletedAndAddedRowsShiftTheNextOffset) {
  // Every row deleted after it is read: the next offset falls to 0 + 500 - 500 - 1 = -1, the
  // page starts at the first remaining row, and that row is read, not skipped.
  {
    TSQLiteTable Cursor;
    StartCursor(Cursor);
    Session->BeginTransaction();
    std::vector<int32_t> Read;
    for (int32_t Id = ReadNext(Cursor, dbReadSqlFirst); Id != 0;
         Id = ReadNext(Cursor, dbReadSqlNext)) {
      Read.push_back(Id);
      Table->FSqlDeleteCondition = " WHERE (TT_Id = " + std::to_string(Id) + ")";
      Table->Delete(true, true);
      ASSERT_EQ(Table->FRawResult, 0);
    }
    EXPECT_EQ(Read.size(), 1200u) << "every row once";
    EXPECT_EQ(RowCount(), 0);
    Session->AbortTransaction();
  }
  // Three rows added before the position during the first page: the next page starts at
  // 0 + 500 + 3 - 1 = 502, at the last row read.
  {
    TSQLiteTable Cursor;
    StartCursor(Cursor);
    Session->BeginTransaction();
    std::vector<int32_t> Read;
    for (int32_t Id = ReadNext(Cursor, dbReadSqlFirst); Id != 0;
         Id = ReadNext(Cursor, dbReadSqlNext)) {
      Read.push_back(Id);
      if (Read.size() == 100) {
        for (int32_t Added : {1, 2, 3}) AddRow(*Table, Added);
      }
      if (Read.size() == 501) {
        EXPECT_EQ(Cursor.FSqlLimitOffsetCondition, " LIMIT 500 OFFSET 502");
      }
    }
    ASSERT_EQ(Read.size(), 1200u);
    for (size_t I = 0; I < Read.size(); ++I) ASSERT_EQ(Read[I], int32_t(I + 1) * 10) << I;
    Session->AbortTransaction();
  }
}

TEST(TBtrTableNames, TraceLinesNameKeyIdsAndReadModes) {
  EXPECT_EQ(TBtrTable::KeyIdText(dbKeyNoCurrencyChange), "dbKeyNoCurrencyChange");
  EXPECT_EQ(TBtrTable::KeyIdText(dbShortcutFolderKey), "dbShortcutFolderKey");
  EXPECT_EQ(TBtrTable::KeyIdText(dbIndexXrefPrimaryKey), "dbIndexXrefPrimaryKey");
  EXPECT_EQ(TBtrTable::KeyIdText(dbSubjectPrimaryKey), "dbSubjectPrimaryKey");
  EXPECT_EQ(TBtrTable::KeyIdText(TeDbKeyId(77)), "77");
  EXPECT_EQ(TBtrTable::ReadModeText(dbReadEqual), "dbReadEqual");
  EXPECT_EQ(TBtrTable::ReadModeText(dbReadAll_2), "dbReadAll_2");
  EXPECT_EQ(TBtrTable::ReadSqlText(dbReadSqlFirst_VValues), "dbReadSqlFirst_VValues");
  EXPECT_EQ(TBtrTable::ReadSqlText(dbReadSqlOuterNext), "dbReadSqlOuterNext");
  EXPECT_EQ(TBtrTable::ReadSqlText(TeDbReadSql(40)), "40");
}
