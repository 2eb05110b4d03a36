/*
 * Runs the timer table against an SQLite catalog and checks both what its methods report and what
 * really lands in the database. The fixture creates KTM.dat and opens the table on it, so a test
 * starts with an empty table. Rows go in through Add, come back through Read2 or a scan, and are
 * checked separately with plain SQL on CatalogSqlDb. A timer is stored twice over, in key and
 * date-time columns and in a packed record in FField, and the tests expect the two to agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableTimer.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

TDbDataTimer MakeTimer(int32_t MessageId, int32_t FolderId, uint16_t AttachmentId,
                       TeZuTimerAction eAction, double When) {
  TDbDataTimer T;
  T.MessageId = MessageId;
  T.FolderId = FolderId;
  T.AttachmentId = AttachmentId;
  T.TimerAction = eAction;
  T.ActionDateTime = When;
  return T;
}

// A timer by its four key values: message, folder, attachment, action.
using TTimerKey = std::tuple<int32_t, int32_t, int, int>;
// The date-time is left out on purpose: a timer keeps its identity when it is rescheduled, so scan
// results compare by key alone.
TTimerKey KeyOf(const TDbDataTimer& T) {
  return {T.MessageId, T.FolderId, T.AttachmentId, T.TimerAction};
}

// The date-time column of one timer; -1 when there is no such timer.
double StoredDateTime(const TDbDataTimer& T) {
  // Plain SQL bypasses the table class and its packed record, so this sees the column itself. The
  // date-time inside T is ignored, which is why callers may pass 0 there.
  TSQLiteUniTable U(*CatalogSqlDb,
                    "SELECT KTM_Adt FROM \"KTM.dat\" WHERE KTM_MId = ? AND KTM_FId = ? AND "
                    "KTM_AId = ? AND KTM_Tac = ?",
                    {T.MessageId, T.FolderId, int(T.AttachmentId), int(T.TimerAction)});
  return U.Eof() ? -1 : U.FieldAsDouble(0);
}

class TBtrTableTimerTest : public ::testing::Test {
 protected:
  // The table must exist before it is opened; a failed ASSERT here also keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(TBtrTableTimer::CreateTable(&Catalog.Session(), "KTM.dat", false));
    Catalog.OpenTable(Table, dbTableIdTimer);
  }

  // A result of 0 does not prove that a row was inserted, since adding a duplicate key gives 0 as
  // well.
  void Add(TDbDataTimer T) {
    Table.Add(T, dbTimerPrimaryKey);
    EXPECT_EQ(Table.FRawResult, 0);
  }

  std::vector<TTimerKey> Scan(TDbDataTimer Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                         bool bForward) {
    return ScanRows(Table, Row, eKeyId, eReadMode, bForward, KeyOf);
  }


  // Declared before Table, so the catalog is constructed first and destroyed last.
  TTableTestCatalog Catalog{"timer"};
  TBtrTableTimer Table;
};

TEST_F(TBtrTableTimerTest, CreatesTableAndIndexOnce) {
  std::vector<std::u16string> Names;
  CatalogSqlDb->GetTableStrings(
      "SELECT name FROM sqlite_master WHERE tbl_name = 'KTM.dat' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name",
      Names);
  // The LIKE filter drops the indexes SQLite makes by itself, leaving the table and its one named
  // index.
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"KTM.dat", u"KTM_dbTimerDateTimeKey"}));
  Add(MakeTimer(42, 74, 0, zuTimerShortcutDelete, 45321.25));
  EXPECT_TRUE(TBtrTableTimer::CreateTable(&Catalog.Session(), "KTM.dat", false));
  EXPECT_EQ(StoredDateTime(MakeTimer(42, 74, 0, zuTimerShortcutDelete, 0)), 45321.25);

  // Has to come last: with the connection closed, no further query on the catalog can work.
  CloseCatalogSqlDb();
  EXPECT_THROW(TBtrTableTimer::CreateTable(&Catalog.Session(), "KTM.dat", false), EDbError);
}

TEST_F(TBtrTableTimerTest, TimerRoundTrips) {
  // A date-time with a time of day: more digits than the SQL text carries.
  const double When = 45321.0 + 13.0 / 24 + 7.0 / 1440 + 11.0 / 86400;
  // Edge values: a negative message id must keep its sign, and 65535, the largest uint16_t, must
  // not turn into -1.
  const TDbDataTimer T = MakeTimer(-3, 74, 65535, zuTimerItemDeleteIfSpam, When);
  Add(T);

  TSQLiteUniTable U(*CatalogSqlDb, "SELECT FField FROM \"KTM.dat\"");
  ASSERT_FALSE(U.Eof());
  TSQLiteBlob FField = U.FieldAsBlob(0);
  ASSERT_EQ(FField.size(), 28u);
  EXPECT_EQ(FField[10], zuTimerItemDeleteIfSpam);
  TrBtrRecTimer Rec = TrBtrRecTimer::Unpack(FField.data());
  EXPECT_EQ(Rec.MessageId, -3);
  EXPECT_EQ(Rec.AttachmentId, 65535);
  // Exact equality holds because the record keeps the binary double, not its shortened text.
  EXPECT_EQ(Rec.ActionDateTime, When);

  // Read back by each key; every field comes from the record, exactly.
  for (TeDbKeyId eKeyId : {dbTimerPrimaryKey, dbTimerDateTimeKey}) {
    TDbDataTimer R = T;
    // The date-time is the search value for one key and must stay. For the primary key it is
    // zeroed, so finding When afterwards proves that the read filled it in.
    R.ActionDateTime = eKeyId == dbTimerDateTimeKey ? When : 0;
    TSQLiteTable Cursor;
    Table.Read2(R, eKeyId, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
    ASSERT_EQ(Table.FRawResult, 0) << int(eKeyId);
    EXPECT_EQ(KeyOf(R), KeyOf(T));
    EXPECT_EQ(R.ActionDateTime, When);
    EXPECT_EQ(Table.CalculateLength(R), 28);
  }
}

TEST_F(TBtrTableTimerTest, ReadsByEveryKeyInBothDirections) {
  // T1 and T4 share a date-time, and T3 sits at 0, so date order is T3, T2, T1, T4.
  const TDbDataTimer T1 = MakeTimer(42, 74, 0, zuTimerShortcutDelete, 45000.5);
  const TDbDataTimer T2 = MakeTimer(42, 75, 0, zuTimerShortcutDelete, 44000);
  const TDbDataTimer T3 = MakeTimer(43, 74, 1, zuTimerItemDeleteIfRecycled, 0);
  const TDbDataTimer T4 = MakeTimer(42, 74, 2, zuTimerItemDeleteIfSpam, 45000.5);
  for (const TDbDataTimer& T : {T1, T2, T3, T4}) Add(T);

  struct Case {
    TDbDataTimer Key;
    TeDbKeyId eKeyId;
    TeDbReadMode eReadMode;
    std::vector<TTimerKey> Found;
    const char* Why;
  };
  // Found lists the forward order. A range read by primary key narrows by message only: starting
  // from T4 still yields T1 and T2, and leaves out T3 of message 43.
  const Case Cases[] = {
      {T4, dbTimerPrimaryKey, dbReadEqual, {KeyOf(T4)}, "one timer"},
      {T4,
       dbTimerPrimaryKey,
       dbReadGreaterOrEqual,
       {KeyOf(T1), KeyOf(T2), KeyOf(T4)},
       "every timer of the message"},
      {TDbDataTimer(),
       dbTimerDateTimeKey,
       dbReadFirst,
       {KeyOf(T3), KeyOf(T2), KeyOf(T1), KeyOf(T4)},
       "a fresh row: every timer from date-time 0 on, in date order"},
      {MakeTimer(0, 0, 0, zuTimerNone, 45000.5),
       dbTimerDateTimeKey,
       dbReadEqual,
       {KeyOf(T1), KeyOf(T4)},
       "the timers of one date-time"},
      {MakeTimer(0, 0, 0, zuTimerNone, 44500),
       dbTimerDateTimeKey,
       dbReadGreaterOrEqual,
       {KeyOf(T1), KeyOf(T4)},
       "the timers due from a date-time on"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Scan(C.Key, C.eKeyId, C.eReadMode, true), C.Found) << C.Why << " (forward)";
    std::vector<TTimerKey> Back(C.Found.rbegin(), C.Found.rend());
    EXPECT_EQ(Scan(C.Key, C.eKeyId, C.eReadMode, false), Back) << C.Why << " (backward)";
  }

  // The timer request pages from FSqlOffsetRows on.
  Table.FSqlOffsetRows = 1;
  // An offset of 1 skips the earliest timer, T3, and the other three follow in date order.
  EXPECT_EQ(Scan(TDbDataTimer(), dbTimerDateTimeKey, dbReadFirst, true),
            (std::vector<TTimerKey>{KeyOf(T2), KeyOf(T1), KeyOf(T4)}));
}

TEST_F(TBtrTableTimerTest, UpdateChangesOnlyItsOwnTimerWhicheverKeyItIsGiven) {
  const TDbDataTimer T1 = MakeTimer(42, 74, 0, zuTimerShortcutDelete, 45000.5);
  const TDbDataTimer T2 = MakeTimer(43, 74, 0, zuTimerShortcutDelete, 45000.5);
  const TDbDataTimer T3 = MakeTimer(44, 74, 0, zuTimerShortcutDelete, 46000);
  for (const TDbDataTimer& T : {T1, T2, T3}) Add(T);

  // The timer request reads by date-time and reschedules the timer it read.
  TDbDataTimer R = T1;
  TSQLiteTable Cursor;
  // T1 and T2 both match 45000.5; the first row read is T1, and R now carries its full key.
  Table.Read2(R, dbTimerDateTimeKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  ASSERT_EQ(KeyOf(R), KeyOf(T1));
  R.ActionDateTime = 45001;
  // No row has date-time 45001 yet, so the update must find its row by the four key columns even
  // though the date-time key is named. Matching on the old 45000.5 would have moved T2 too.
  EXPECT_NO_THROW(Table.Update(R, dbTimerDateTimeKey));
  EXPECT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(StoredDateTime(T1), 45001);
  EXPECT_EQ(StoredDateTime(T2), 45000.5) << "the other timer of the same date-time stays";
  EXPECT_EQ(StoredDateTime(T3), 46000);

  // By the primary key only the date-time changes.
  R.ActionDateTime = 45002;
  Table.UpdateFixed(R, dbTimerPrimaryKey);
  EXPECT_EQ(StoredDateTime(T1), 45002);
  EXPECT_EQ(StoredDateTime(T2), 45000.5);
  TDbDataTimer Back = T1;
  // Back starts with 45000.5, so 45002 can only come from the stored row.
  Table.Read2(Back, dbTimerPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  EXPECT_EQ(Back.ActionDateTime, 45002) << "the record follows the column";
}

TEST_F(TBtrTableTimerTest, AddingAnExistingTimerKeepsItsDateTime) {
  Add(MakeTimer(42, 74, 0, zuTimerShortcutDelete, 45000));
  TDbDataTimer Again = MakeTimer(42, 74, 0, zuTimerShortcutDelete, 47000);
  // The insert ignores a row whose key exists, so 47000 is dropped and 45000 stays. FAlreadyExists
  // is the way to tell this from a real insert.
  Table.Add(Again, dbTimerPrimaryKey);
  EXPECT_TRUE(Table.FAlreadyExists);
  EXPECT_EQ(Table.FRawResult, 0) << "a timer that is there already is success";
  EXPECT_NO_THROW(Table.CheckResult());
  EXPECT_EQ(StoredDateTime(Again), 45000);
  // Another action on the same message and folder is another timer.
  Add(MakeTimer(42, 74, 0, zuTimerItemDeleteIfRecycled, 47000));
  EXPECT_EQ(StoredDateTime(MakeTimer(42, 74, 0, zuTimerItemDeleteIfRecycled, 0)), 47000);
}

TEST_F(TBtrTableTimerTest, WritesTheWhereAndPageTextsOfEachKey) {
  const TDbDataTimer K = MakeTimer(42, -74, 2, zuTimerItemDeleteIfSpam, 45321.25);
  Table.FSqlOffsetRows = 1000;
  struct Case {
    TeDbKeyId eKeyId;
    TeDbReadMode eReadMode;
    const char* Where;
    const char* Page;
  };
  // The row offset of 1000 reaches only the date-time key; primary key reads stay at OFFSET 0.
  // dbReadFirst still uses the row's date-time as a lower bound, so only a row with 0 there starts
  // at the beginning.
  const Case Cases[] = {
      {dbTimerPrimaryKey, dbReadEqual,
       " WHERE (KTM_MId = 42) AND (KTM_FId = -74) AND (KTM_AId = 2) AND (KTM_Tac = 3) ",
       " LIMIT 500 OFFSET 0"},
      {dbTimerPrimaryKey, dbReadGreater, " WHERE (KTM_MId = 42) ", " LIMIT 500 OFFSET 0"},
      {dbTimerDateTimeKey, dbReadEqual, " WHERE (KTM_Adt = 45321.25)", " LIMIT 500 OFFSET 1000"},
      {dbTimerDateTimeKey, dbReadFirst, " WHERE (KTM_Adt >= 45321.25)", " LIMIT 500 OFFSET 1000"},
  };
  for (const Case& C : Cases) {
    TDbDataTimer Row = K;
    TSQLiteTable Cursor;
    Table.SetKeyBuffer(Row, C.eKeyId, C.eReadMode, dbReadSqlFirst, Cursor);
    EXPECT_EQ(Cursor.SqlWhereCondition(), C.Where) << int(C.eKeyId) << "/" << int(C.eReadMode);
    EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), C.Page) << int(C.eKeyId);
    // In dbReadSqlPK mode the page text must be empty, even on a cursor that has just been given
    // one.
    Table.SetKeyBuffer(Row, C.eKeyId, C.eReadMode, dbReadSqlPK, Cursor);
    EXPECT_EQ(Cursor.SqlLimitOffsetCondition(), "");
  }
}

TEST_F(TBtrTableTimerTest, TracesItsStatementsWhenFullLoggingIsOn) {
  TFullLogging Logging;
  TBtrTableTimer Logged;
  Catalog.OpenTable(Logged, dbTableIdTimer);
  TDbDataTimer T = MakeTimer(42, 74, 0, zuTimerShortcutDelete, 45321.25);
  Logged.Add(T, dbTimerPrimaryKey);
  ASSERT_EQ(Logged.FRawResult, 0);
  TSQLiteTable Cursor;
  Logged.Read2(T, dbTimerPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  T.ActionDateTime = 45322.5;
  Logged.Update(T, dbTimerDateTimeKey);

  const std::string Log = FullLog();
  // The record is bound as a parameter and shows as a question mark, while the other values appear
  // as text. The search is for substrings, so spacing must match exactly, including the double
  // space before one AND.
  for (const char* Statement : {
           "INSERT OR IGNORE INTO \"KTM.dat\" VALUES ( 42, 74, 0, 1, 45321.25, ? );",
           "UPDATE \"KTM.dat\" SET KTM_MId = 42, KTM_FId = 74, KTM_AId = 0, KTM_Tac = 1, "
           "KTM_Adt = 45322.5, FField = ? WHERE (KTM_MId = 42) AND (KTM_FId = 74)  AND "
           "(KTM_AId = 0) AND (KTM_Tac = 1);",
       })
    EXPECT_NE(Log.find(Statement), std::string::npos) << Statement;
}

TEST_F(TBtrTableTimerTest, RefusesOtherKeysAndRowClasses) {
  TDbDataTimer T;
  TSQLiteTable Cursor;
  // The row is of the right class here, so the key id of another table is what gets refused.
  EXPECT_THROW(Table.Read2(T, dbAttachPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor),
               ELumException);
  EXPECT_THROW(Table.Update(T, dbAddressPrimaryKey), ELumException);
  TDbDataAttach Other;
  // The reverse case: a valid key with a row of another class, which fails as a bad cast instead
  // of an ELumException.
  EXPECT_THROW(Table.Add(Other, dbTimerPrimaryKey), std::bad_cast);
}

}  // namespace
