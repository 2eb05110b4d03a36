/*
 * Tests how TBtrTableShortcut stores, orders, finds and refuses shortcuts, on an SQLite catalog
 * that each test gets anew. SetUp creates the KS5.dat table and then opens Table on it; the test
 * bodies write through Table and look at the outcome either through Table again, with Scan or with
 * Read2 and a cursor, or past it with plain SQL on the global CatalogSqlDb. A call reports through
 * Table.FRawResult and Table.FAlreadyExists, which belong to the table and not to the call, so
 * they are tested right after the call they concern.
 */
#include "ZuS/Tables/BtrTableShortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// Sets just the four values of the folder key; the remaining fields keep the defaults of
// TDbDataShortcut. Ids are passed on unchanged, even those too wide to be stored, which the
// refusal test relies on.
TDbDataShortcut MakeShortcut(int32_t FolderId, TrZuShortcutSortKey SortKey, int32_t MessageId,
                             uint16_t AttachmentId = 0) {
  TDbDataShortcut S;
  S.FolderId = FolderId;
  S.SortKey = SortKey;
  S.MessageId = MessageId;
  S.AttachmentId = AttachmentId;
  return S;
}

// The bytes are given most significant first: Key(1, 2, 3, 4) is stored in KS5_SK as 0x01020304,
// so the numeric order of the column is the byte order of the key.
TrZuShortcutSortKey Key(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  TrZuShortcutSortKey K;
  K.Bytes = {b0, b1, b2, b3};
  return K;
}

// Counts the rows of all folders, so a row that landed under an unexpected id is counted too.
int64_t RowCount() { return CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KS5.dat\""); }

class TBtrTableShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TBtrTableShortcut::CreateTable(&Catalog.Session(), "KS5.dat", false));
    Catalog.OpenTable(Table, dbTableIdShortcut);
  }

  // A shortcut that exists already also gives FRawResult 0, so passing here does not prove that a
  // row was inserted. Tests for which that matters look at FAlreadyExists or RowCount.
  void Add(TDbDataShortcut S) {
    Table.Add(S, dbShortcutFolderKey);
    EXPECT_EQ(Table.FRawResult, 0) << "message " << S.MessageId;
  }

  // The message ids a scan finds: forward from the first read, or backward from the last.
  std::vector<int32_t> Scan(TDbDataShortcut Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            bool bForward) {
    // Row carries the key values the first read starts from; ties are told apart by giving each
    // shortcut of a folder its own message id.
    return ScanRows(Table, Row, eKeyId, eReadMode, bForward,
                    [](const TDbDataShortcut& R) { return R.MessageId; });
  }


  // Declared before Table so that it is destroyed after it: the table never outlives the catalog
  // it was opened on.
  TTableTestCatalog Catalog{"shortcut"};
  TBtrTableShortcut Table;
};

TEST_F(TBtrTableShortcutTest, CreatesTableAndUniqueMessageIndexOnce) {
  std::vector<std::u16string> Names;
  // The automatic index that SQLite makes for the primary key is left out because its name is
  // SQLite's own choice. Sorting by name puts the table first, as "." sorts before "_".
  CatalogSqlDb->GetTableStrings(
      "SELECT name FROM sqlite_master WHERE tbl_name = 'KS5.dat' AND name NOT LIKE "
      "'sqlite_autoindex%' ORDER BY name",
      Names);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"KS5.dat", u"KS5_dbShortcutMessageKey"}));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT \"unique\" FROM pragma_index_list('KS5.dat') "
                                        "WHERE name = 'KS5_dbShortcutMessageKey'"),
            1);
  Add(MakeShortcut(5, Key(1, 2, 3, 4), 77));
  // With a row in the table, a second creation must succeed and leave the row; a drop and rebuild
  // would show as a count of 0.
  EXPECT_TRUE(TBtrTableShortcut::CreateTable(&Catalog.Session(), "KS5.dat", false));
  EXPECT_EQ(RowCount(), 1);
}

TEST_F(TBtrTableShortcutTest, StoresKeyColumnsAndThePackedRecord) {
  Add(MakeShortcut(5, Key(0x01, 0x02, 0x03, 0x04), 77));
  TSQLiteUniTable T(*CatalogSqlDb, "SELECT KS5_FId, KS5_SK, KS5_MId, KS5_AId, FField FROM \"KS5.dat\"");
  ASSERT_FALSE(T.Eof());
  EXPECT_EQ(T.FieldAsInteger(0), 5);
  EXPECT_EQ(T.FieldAsInteger(1), 0x01020304);
  EXPECT_EQ(T.FieldAsInteger(2), 77);
  EXPECT_EQ(T.FieldAsInteger(3), 0);
  const TSQLiteBlob Record = T.FieldAsBlob(4);
  ASSERT_EQ(Record.size(), 23u);
  const TSQLiteBlob Start(Record.begin(), Record.begin() + 11);
  // Ids are packed big-endian in three bytes: folder 5 is 00 00 05, then come the four key bytes,
  // then message 77 as 00 00 4D, then one byte for the attachment, 3 + 4 + 3 + 1 = 11 bytes.
  EXPECT_EQ(Start, (TSQLiteBlob{0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x4D, 0x00}));
}

TEST_F(TBtrTableShortcutTest, EveryFieldRoundTrips) {
  // The folder and attachment ids are the largest that fit their 24 and 8 bits; the three
  // different bytes of 0xABCDEF would reveal a swapped byte order.
  TDbDataShortcut S = MakeShortcut(0xFFFFFF, IntegerToSortKey(-42), 0xABCDEF, 255);
  S.DateTimeKey = DateTimeToKey(45321.5, zuSortDescending);
  S.SortColumn = zuscConversation;
  S.SortDirection = zuSortDescending;
  S.MailClass = zuMailClassBulk;
  S.Direction = mdoDirectionReceive;
  S.IsUnread = true;
  S.Active = mdoActiveDisabled;
  S.ToDo = mdoDoLaterFinished;
  S.Flag = mdoFlagPurple;
  S.Keep = true;
  S.RecipientType = zuRecipientBcc;
  S.HasAttachment = true;
  S.Importance = mdoImportanceHigh;
  S.IsFiled = true;
  S.Sensitivity = mdoSensitivityConfidential;
  S.IsUserShortcut = true;
  S.Identity = -3;
  S.ConversationCrc = -1;
  S.ActionTrigger = 17;
  Add(S);

  // Holds no more than the folder key, which is what an equal read needs; the other values
  // compared below have to come from the stored record.
  TDbDataShortcut R = MakeShortcut(S.FolderId, S.SortKey, S.MessageId, S.AttachmentId);
  TSQLiteTable Cursor;
  Table.Read2(R, dbShortcutFolderKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.ActionTrigger, 0u) << "not stored: the read leaves it";
  // Evened out by hand, so that the comparison of whole records speaks only of what is stored.
  R.ActionTrigger = S.ActionTrigger;
  EXPECT_TRUE(R.IsSameAs(S));
  EXPECT_EQ(R.SortKey, S.SortKey);
  EXPECT_EQ(R.DateTimeKey, S.DateTimeKey);
  EXPECT_EQ(R.SortColumn, zuscConversation);
  EXPECT_EQ(R.SortDirection, zuSortDescending);
  EXPECT_EQ(R.Identity, -3);
  EXPECT_EQ(R.ConversationCrc, -1);
}

TEST_F(TBtrTableShortcutTest, IdsOrFlagsThatDoNotFitAreRefusedNotCut) {
  struct Case {
    TDbDataShortcut Row;
    const char* Why;
  };
  TDbDataShortcut WideFlag = MakeShortcut(5, Key(0, 0, 0, 1), 9);
  // 16 is binary 10000 and needs a fifth bit; cut to four bits it would silently become 0.
  WideFlag.Flag = static_cast<TeMdoFlag>(16);
  // 16777216 is 2 to the 24th, so the low 24 bits of 16777216 + 77 are 77. Without the range test,
  // such an Update could hit the real message 77.
  const Case Cases[] = {
      {MakeShortcut(5, Key(0, 0, 0, 1), 16777216), "message id one past 24 bits"},
      {MakeShortcut(5, Key(0, 0, 0, 1), 16777216 + 77), "would be stored as message 77"},
      {MakeShortcut(0x1000000, Key(0, 0, 0, 1), 9), "folder id past 24 bits"},
      {MakeShortcut(-1, Key(0, 0, 0, 1), 9), "negative folder id"},
      {MakeShortcut(5, Key(0, 0, 0, 1), 9, 256), "attachment id past 8 bits"},
      {WideFlag, "a flag value wider than its four bits"},
  };
  // Message 77 has to exist first, otherwise a cut id would have no row to collide with.
  Add(MakeShortcut(5, Key(0, 0, 0, 1), 77));
  for (const Case& C : Cases) {
    // The cases are const, while Add and Update take a row they may write to.
    TDbDataShortcut Row = C.Row;
    EXPECT_THROW(Table.Add(Row, dbShortcutFolderKey), ELumException) << C.Why;
    EXPECT_THROW(Table.Update(Row, dbShortcutMessageKey), ELumException) << C.Why;
  }
  EXPECT_EQ(RowCount(), 1);
  // The largest ids that fit are kept as they are.
  Add(MakeShortcut(0xFFFFFF, Key(0, 0, 0, 1), 0xFFFFFF, 255));
  TDbDataShortcut R = MakeShortcut(0xFFFFFF, Key(0, 0, 0, 1), 0xFFFFFF, 255);
  TSQLiteTable Cursor;
  Table.Read2(R, dbShortcutMessageKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.MessageId, 0xFFFFFF);
  EXPECT_EQ(R.FolderId, 0xFFFFFF);
  EXPECT_EQ(R.AttachmentId, 255);
}

TEST_F(TBtrTableShortcutTest, AFolderReadsInSortKeyOrderBothWays) {
  // Inserted out of order; integer keys are offset binary, so -5 sorts before 3, and a key
  // whose first byte is FF sorts after every smaller first byte.
  Add(MakeShortcut(5, IntegerToSortKey(1000), 1));
  Add(MakeShortcut(5, Key(0xFF, 0, 0, 0), 2));
  Add(MakeShortcut(5, IntegerToSortKey(-5), 3));
  Add(MakeShortcut(5, IntegerToSortKey(3), 4));
  Add(MakeShortcut(5, IntegerToSortKey(3), 5));  // ties sort by message id
  Add(MakeShortcut(6, IntegerToSortKey(0), 6));  // another folder

  TDbDataShortcut Folder5 = MakeShortcut(5, TrZuShortcutSortKey(), 0);
  // In offset binary -5 is 7FFFFFFB, 3 is 80000003 and 1000 is 800003E8, followed by FF000000.
  // That gives messages 3, then 4 and 5 by their tie, then 1, then 2; message 6 belongs to folder
  // 6 and stays out.
  const std::vector<int32_t> Order{3, 4, 5, 1, 2};
  EXPECT_EQ(Scan(Folder5, dbShortcutFolderKey, dbReadGreaterOrEqual, true), Order);
  EXPECT_EQ(Scan(Folder5, dbShortcutFolderKey, dbReadLast, false),
            std::vector<int32_t>(Order.rbegin(), Order.rend()));

  // dbReadLess stops at the key given.
  TDbDataShortcut UpTo = MakeShortcut(5, IntegerToSortKey(3), 0);
  // Messages 5 and 4 have the very sort key given and are still returned, although UpTo names
  // message 0: the limit is the sort key, not the full key. Messages 1 and 2 lie above it.
  EXPECT_EQ(Scan(UpTo, dbShortcutFolderKey, dbReadLess, false), (std::vector<int32_t>{5, 4, 3}));
}

TEST_F(TBtrTableShortcutTest, ReadsByMessageKey) {
  Add(MakeShortcut(9, IntegerToSortKey(1), 30));
  Add(MakeShortcut(8, IntegerToSortKey(2), 10, 1));
  Add(MakeShortcut(7, IntegerToSortKey(3), 10));
  Add(MakeShortcut(7, IntegerToSortKey(4), 20));

  const TDbDataShortcut All = MakeShortcut(0, TrZuShortcutSortKey(), 0);
  TDbDataShortcut First = All;
  TSQLiteTable Cursor;
  Table.Read2(First, dbShortcutMessageKey, dbReadAll, dbNoLock, dbReadSqlFirst, Cursor);
  // Tests for a prefix, as rfind from position 0 can match only there. Reading all is written as a
  // lower bound on the message id, taken from the 0 in the row.
  EXPECT_EQ(Cursor.FSqlWhereCondition.rfind(" WHERE (KS5_MId >= 0)", 0), 0u)
      << Cursor.FSqlWhereCondition;
  EXPECT_EQ(Scan(All, dbShortcutMessageKey, dbReadAll, true),
            (std::vector<int32_t>{10, 10, 20, 30}));
  EXPECT_EQ(Scan(All, dbShortcutMessageKey, dbReadAll, false),
            (std::vector<int32_t>{30, 20, 10, 10}));

  // The message's shortcuts: attachment 0 first, then attachment 1.
  std::vector<int32_t> Folders;
  TDbDataShortcut Row = MakeShortcut(0, TrZuShortcutSortKey(), 10);
  TSQLiteTable Cursor2;
  // The read stays within message 10: message 20 also lies in folder 7 and would add a third
  // entry. The two rows were added with attachment 1 first, so the order found is the key's and
  // not that of insertion.
  Table.Read2(Row, dbShortcutMessageKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor2);
  while (!Table.CheckResultEofNotFound()) {
    Folders.push_back(Row.FolderId);
    Table.Read2(Row, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor2);
  }
  EXPECT_EQ(Folders, (std::vector<int32_t>{7, 8}));
}

TEST_F(TBtrTableShortcutTest, SortKeyChangesGoThroughTheMessageKey) {
  Add(MakeShortcut(5, IntegerToSortKey(1), 1));
  Add(MakeShortcut(5, IntegerToSortKey(2), 2));
  const TDbDataShortcut Folder5 = MakeShortcut(5, TrZuShortcutSortKey(), 0);

  // Through the folder key the new sort key is part of the condition: no row changes.
  TDbDataShortcut Moved = MakeShortcut(5, IntegerToSortKey(3), 1);
  // The stored sort key is 1 and the condition asks for 3, so nothing matches and message 1 keeps
  // its place before message 2.
  Table.Update(Moved, dbShortcutFolderKey);
  EXPECT_EQ(Scan(Folder5, dbShortcutFolderKey, dbReadGreaterOrEqual, true),
            (std::vector<int32_t>{1, 2}));

  // Through the message key it moves the shortcut in its folder's order.
  Moved.IsUnread = true;
  Table.Update(Moved, dbShortcutMessageKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(Scan(Folder5, dbShortcutFolderKey, dbReadGreaterOrEqual, true),
            (std::vector<int32_t>{2, 1}));
  // An equal read with sort key 3 shows that the key column moved, and IsUnread shows that the
  // packed record was rewritten along with it.
  TDbDataShortcut R = MakeShortcut(5, IntegerToSortKey(3), 1);
  TSQLiteTable Cursor;
  Table.Read2(R, dbShortcutFolderKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_TRUE(R.IsUnread);
}

TEST_F(TBtrTableShortcutTest, TheSameShortcutTwiceIsOneRow) {
  Add(MakeShortcut(5, IntegerToSortKey(1), 1));
  TDbDataShortcut Again = MakeShortcut(5, IntegerToSortKey(1), 1);
  Table.Add(Again, dbShortcutFolderKey);
  EXPECT_TRUE(Table.FAlreadyExists);
  EXPECT_EQ(Table.FRawResult, 0) << "a shortcut that is there already is success";
  EXPECT_NO_THROW(Table.CheckResult());
  // Nor can a message have two shortcuts in one folder under different sort keys.
  TDbDataShortcut OtherKey = MakeShortcut(5, IntegerToSortKey(9), 1);
  // The sort key is part of the primary key, so that one would let this row in; it is the unique
  // message index that turns it down.
  Table.Add(OtherKey, dbShortcutFolderKey);
  EXPECT_TRUE(Table.FAlreadyExists);
  EXPECT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(RowCount(), 1);

  TSQLiteTable Cursor;
  // A key id of another table raises instead of being mapped to some key of this one.
  EXPECT_THROW(Table.Read2(Again, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlFirst,
                           Cursor),
               ELumException);
}

TEST_F(TBtrTableShortcutTest, WritesItsTraceLinesOnlyWhileFullLoggingIsOn) {
  // The lines are built only when they are written: the same adds and updates with the
  // switch off write none of them.
  const std::vector<std::string> Lines = {
      "TBtrTableShortcut.Add; Shortcut.MessageId: 7; FolderId: 5",
      "TBtrTableShortcut.Add sQueryBlob: INSERT OR IGNORE INTO \"KS5.dat\" VALUES ( 5, ",
      "TBtrTableShortcut.Update DbData.MessageId: 7",
  };
  // Takes the table as a parameter because a table picks up the trace switch when it is
  // constructed. An ASSERT in here leaves only the lambda, not the test.
  auto Run = [&](TBtrTableShortcut& T, int32_t FolderId) {
    TDbDataShortcut S = MakeShortcut(FolderId, IntegerToSortKey(1), 7);
    T.Add(S, dbShortcutFolderKey);
    ASSERT_EQ(T.FRawResult, 0);
    S.IsUnread = true;
    T.Update(S, dbShortcutMessageKey);
    ASSERT_EQ(T.FRawResult, 0);
  };
  // Table was built by the fixture before full logging began, so it stays silent. It uses folder
  // 6, so that the traced run can add message 7 to folder 5 as a new row.
  const size_t Before = FullLog().size();
  Run(Table, 6);
  EXPECT_EQ(FullLog().size(), Before);

  // Must come before Traced is constructed, or that table would not see the switch.
  TFullLogging Logging;
  TBtrTableShortcut Traced;
  Catalog.OpenTable(Traced, dbTableIdShortcut);
  Run(Traced, 5);
  const std::string Log = FullLog();
  for (const std::string& Line : Lines) EXPECT_NE(Log.find(Line), std::string::npos) << Line;
}

}  // namespace
