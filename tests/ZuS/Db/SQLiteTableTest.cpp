/*
 * Runs the SQLite layer (connection, catalog lock, result table, reused statements) against real
 * database files in temporary folders and compares what callers can observe: values, exact
 * messages, SQL sent and lock depth. Most tests share a fixture that opens one connection with a
 * table t. Helpers turn exceptions and result rows into text, so that two ways of running the same
 * SQL can be compared as strings. The lock, the default busy timeout and the statement cache limit
 * are shared by the whole process, so a test that changes one sets it again before later code
 * relies on it, and the fixture checks at the end that the lock is free.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Turns a raise into a value that can be compared. When Action returns normally the marker text
// comes back, which matches none of the expected messages, so a missing exception fails the
// comparison. An exception of another type passes through and fails the test by itself.
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ESQLiteException& E) {
    return E.Message();
  }
  return "<no ESQLiteException>";
}

// Waits, without sleeping, until a thread is parked in the catalog lock.
void WaitUntilSomeoneWaitsForTheLock() {
  while (TSQLiteLock::WaitingThreads() == 0) std::this_thread::yield();
}

// Gives each test its own folder, file and open connection, so rows and settings stored in the
// file do not carry over from one test to the next.
class SQLiteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = KfTestEnv::MakeTempDir("sqlite");
    Path = (Dir / "Catalog.db").string();
    Db = std::make_unique<TSQLiteDatabase>(Path);
    Db->ExecSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
  }
  void TearDown() override {
    // The connection closes before the depth is read, because closing ends a transaction that is
    // still open and gives back its lock level. A test may have closed Db itself; a second reset
    // does nothing.
    Db.reset();
    EXPECT_EQ(TSQLiteLock::Depth(), 0u) << "a test left the catalog lock held";
  }

  // COUNT(*) yields one row even for an empty table, so the cell can be read without looking at
  // the row count first. The connection is a parameter because some tests must count through
  // another one than Db.
  int64_t Count(TSQLiteDatabase& On) {
    TSQLiteTable T(On, "SELECT COUNT(*) FROM t");
    return T.FieldAsIntegerCore(0);
  }

  std::filesystem::path Dir;
  std::string Path;
  std::unique_ptr<TSQLiteDatabase> Db;
};

}  // namespace

// ---- Opening --------------------------------------------------------------------------------

TEST_F(SQLiteTableTest, EveryConnectionGetsTheCatalogSettings) {
  // Settings are per connection (foreign keys) or must be set once the file exists (WAL):
  // a second connection opened by anyone gets them as well.
  TSQLiteDatabase Other(Path);
  // WAL mode is recorded in the file, but foreign_keys starts at SQLite's default on each
  // connection, so the second connection shows that opening sets it and does not inherit it.
  for (TSQLiteDatabase* C : {Db.get(), &Other}) {
    EXPECT_EQ(Utf16ToUtf8(C->GetTableString("PRAGMA journal_mode")), "wal");
    EXPECT_EQ(C->GetTableValue("PRAGMA foreign_keys"), 1);
  }
}

TEST_F(SQLiteTableTest, OpeningInAMissingFolderRaisesWithSQLitesReason) {
  // SQLite creates a missing file but not a missing folder, so this path fails at opening.
  const std::string Missing = (Dir / "no such folder" / "Catalog.db").string();
  // Although the constructor raises, the code is passed out through this reference, so a caller
  // that catches the exception can still tell the reason.
  int32_t iResult = 0;
  EXPECT_EQ(MessageOf([&] { TSQLiteDatabase Bad(Missing, iResult); }),
            "Failed to open database \"" + Missing + "\" : unable to open database file");
  EXPECT_EQ(iResult, SQLITE_CANTOPEN);
}

// ---- Statements and their errors ------------------------------------------------------------

TEST_F(SQLiteTableTest, StatementErrorsRaiseWithCodeTextSqlAndSQLitesMessage) {
  // Takes id 1, so that the first case below breaks the primary key.
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (1, 'a')");
  struct Case { std::string Sql; std::string Message; const char* Why; };
  // The messages are compared character for character, with their carriage returns and spelling.
  // 19 is SQLITE_CONSTRAINT, met while stepping, and 1 is SQLITE_ERROR, met while preparing. Blank
  // text prepares without an error but gives no statement, and so has a message of its own without
  // a code.
  const Case Cases[] = {
    {"INSERT INTO t (id, name) VALUES (1, 'b')",
     "Error executing SQL statement; result: 19.\rError [19]: Abort due to contraint "
     "violation.\r\"INSERT INTO t (id, name) VALUES (1, 'b')\": UNIQUE constraint failed: t.id",
     "a failing step"},
    {"SELEC 1",
     "Error executing SQL.\rError [1]: SQL error or missing database.\r\"SELEC 1\": near "
     "\"SELEC\": syntax error",
     "SQLite refuses the text"},
    {"  ", "Could not prepare SQL statement", "no statement at all"},
  };
  for (const Case& C : Cases) {
    try {
      Db->ExecSQL(C.Sql);
      // Reached only when ExecSQL returned, since a raise jumps straight to the handler.
      ADD_FAILURE() << C.Why << ": no exception";
    } catch (const ESQLiteException& E) {
      EXPECT_EQ(E.Message(), C.Message) << C.Why;
      EXPECT_STREQ(E.ClassName(), "ESQLiteException");
    }
  }
}

TEST_F(SQLiteTableTest, ExecSqlRunsOnlyTheFirstStatementAndDiscardsRows) {
  EXPECT_EQ(Db->ExecSQL("SELECT 1"), 0);
  // SQLite prepares one statement at a time and leaves the rest of the text unread. The second
  // INSERT therefore has no effect and no error reports it: the count is 1, not 2.
  EXPECT_EQ(Db->ExecSQL("INSERT INTO t (id) VALUES (1); INSERT INTO t (id) VALUES (2)"), 0);
  EXPECT_EQ(Count(*Db), 1);
}

TEST_F(SQLiteTableTest, BlobStatements) {
  // Zero bytes inside both values show that the length is carried along and that no value ends at
  // its first zero.
  const std::vector<uint8_t> Fixed = {1, 0, 2, 0, 255};
  const std::vector<uint8_t> Variable = {'x', 0, 'y'};
  // The blobs go to the question marks in order: Fixed to name, Variable to data. The read below
  // sees just the data column, so it would show the two swapped.
  EXPECT_EQ(Db->UpdateTwoBlob("INSERT INTO t (id, name, data) VALUES (1, ?, ?)", Fixed, Variable),
            0);
  EXPECT_EQ(Db->UpdateBlob("INSERT INTO t (id, data) VALUES (2, ?)", std::vector<uint8_t>{}), 0);

  TSQLiteTable T(*Db, "SELECT data FROM t ORDER BY id");
  // Starts at a value that means neither success nor SQLITE_NOTFOUND, so the 0 checked below must
  // have been written by the call.
  int32_t Code = -1;
  const TSQLiteBlob* Blob = T.FieldAsBlob(0, Code);
  ASSERT_NE(Blob, nullptr);
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(*Blob, Variable);
  ASSERT_EQ(T.Next(), 0);
  EXPECT_EQ(T.FieldAsBlob(0, Code), nullptr) << "a blob of 0 bytes is stored as NULL";
  EXPECT_EQ(Code, SQLITE_NOTFOUND);

  // These two statements have no place for a blob and are refused before they run, so row 3 does
  // not appear in the final count.
  EXPECT_THAT(MessageOf([&] { Db->UpdateBlob("INSERT INTO t (id) VALUES (3)", Fixed); }),
              StartsWith("SQL must include a ? parameter"));
  EXPECT_THAT(MessageOf([&] { Db->UpdateTwoBlob("INSERT INTO t (id) VALUES (3)", Fixed, Fixed); }),
              StartsWith("SQL must include at least one ? parameter"));
  // 100 is SQLITE_ROW: the SELECT delivers a row where a write is expected to finish at once, and
  // that counts as a failure.
  EXPECT_THAT(MessageOf([&] { Db->UpdateBlob("SELECT ?", Fixed); }),
              StartsWith("Error executing SQL statement; result: 100"));
  EXPECT_EQ(Count(*Db), 2);
}

TEST_F(SQLiteTableTest, BoundArgumentsAndNamedParametersReachTheStatement) {
  // Integers and UTF-16 text can be mixed in one argument list. The umlaut and the sharp s must
  // come back unchanged after their way through the database.
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (?, ?)", {7, std::u16string(u"Grüße")});
  // Named values are collected on the connection first and matched to the names in the next
  // statement that runs.
  Db->AddParamInt(":id", 8);
  Db->AddParamText(":name", "it's");
  Db->AddParamNull(":absent");  // a name the statement lacks is skipped
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (:id, :name)");
  std::vector<std::u16string> Names;
  Db->GetTableStrings("SELECT name FROM t ORDER BY id", Names);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Grüße", u"it's"}));
  EXPECT_EQ(Db->GetTableValue("SELECT id FROM t WHERE name = ?", {"it's"}), 8);
  // A query without a row gives 0, the same as a stored 0, so a caller that must tell them apart
  // has to ask in another way.
  EXPECT_EQ(Db->GetTableValue("SELECT id FROM t WHERE id > 100"), 0) << "no row";
}

// ---- Page caches ----------------------------------------------------------------------------

TEST_F(SQLiteTableTest, PageCachesFillTheSlotBlockAndTheHeapAndReadBackIntact) {
  // About 1,000 pages of rows whose bytes tell their id: two connections' caches together
  // hold more than the block's slots, so pages live in both the block and the heap, and a
  // slot a closed connection gave back is taken by the next.
  constexpr int C_Rows = 2000;
  // zeroblob(1000) in hex is 2000 zeros, which are 1000 pairs; each pair becomes the two hex
  // digits of id % 251, and the text is cut to 1800 characters. Row 252 gives 252 % 251 = 1, so it
  // holds "01" 900 times. A page that was mixed up with another one therefore shows as a wrong
  // row.
  const std::string Expected =
      "substr(replace(hex(zeroblob(1000)), '00', printf('%02X', id % 251)), 1, 1800)";
  Db->ExecSQL("BEGIN");
  for (int i = 1; i <= C_Rows; ++i)
    Db->ExecSQL("INSERT INTO t (id, name) VALUES (" + std::to_string(i) + ", 'n')");
  Db->ExecSQL("UPDATE t SET data = " + Expected);
  Db->ExecSQL("COMMIT");
  // IS NOT also counts a row whose data is NULL. With <> such a row would compare to NULL and drop
  // out of the count.
  const std::string Wrong = "SELECT COUNT(*) FROM t WHERE data IS NOT " + Expected;
  auto ReadAll = [&](TSQLiteDatabase& On, const std::string& What) {
    // A negative cache_size is in KiB. 8000 KiB hold the whole table of about 1,000 pages, so the
    // pages read stay in the cache and keep their slots.
    On.ExecSQL("PRAGMA cache_size = -8000");
    EXPECT_EQ(On.GetTableValue(Wrong), 0) << What;
    EXPECT_EQ(Utf16ToUtf8(On.GetTableString("PRAGMA integrity_check")), "ok") << What;
  };
  ReadAll(*Db, "the writer");
  // Taken while the writer's cache is full. It is the level to which the count must return once
  // the second connection has closed.
  const size_t WithOne = SQLitePageSlotsInUse();
  EXPECT_GT(WithOne, 100u) << "the cache's pages come from the block first";
  {
    // Lives in a block of its own, so its cache is given back before the slots are counted again.
    TSQLiteDatabase Second(Path);
    ReadAll(Second, "a second connection beside it");
    // Reads the writer's pages once more while the second cache is full, so a slot handed to both
    // connections would show as wrong data.
    ReadAll(*Db, "the writer again");
  }
  EXPECT_LE(SQLitePageSlotsInUse(), WithOne) << "the closed connection's slots came back";
  TSQLiteDatabase Third(Path);
  ReadAll(Third, "a third connection after the second closed");
  EXPECT_EQ(Count(Third), C_Rows);
}

// ---- TableExists ----------------------------------------------------------------------------

TEST_F(SQLiteTableTest, TableExistsComparesTheBoundNameInEitherCase) {
  // Both names need quotes in the CREATE: one has a dot, which SQL would read as schema and table,
  // the other an apostrophe.
  Db->ExecSQL("CREATE TABLE \"KAD.dat\" (k INTEGER)");
  Db->ExecSQL("CREATE TABLE \"it's\" (k INTEGER)");
  struct Case { std::u16string Name; bool Exists; const char* Why; };
  const Case Cases[] = {
    {u"KAD.dat", true, "as created"},
    {u"kad.DAT", true, "letter case does not matter"},
    {u"\"KAD.dat\"", false, "the name is not unquoted"},
    {u"it's", true, "a quote in the name is data, not SQL"},
    {u"x' or '1'='1", false, "an injection attempt matches no table"},
    {u"x' or 1=1 --", false, "an injection attempt matches no table"},
    {u"KSM.dat", false, "missing table"},
  };
  // The lookup takes UTF-16 names here and UTF-8 below, where "T" must find the table created as
  // "t".
  for (const Case& C : Cases) EXPECT_EQ(Db->TableExists(C.Name), C.Exists) << C.Why;
  EXPECT_TRUE(Db->TableExists(std::string("T")));
}

// ---- SetSynchronised ------------------------------------------------------------------------

TEST_F(SQLiteTableTest, SetSynchronisedSendsOnlyChanges) {
  std::vector<std::string> Sent;
  Db->SetOnQuery([&](const std::string& Sql) { Sent.push_back(Sql); });
  // A new connection counts as not synchronised, so this call changes nothing and sends nothing.
  Db->SetSynchronised(false);
  EXPECT_TRUE(Sent.empty());
  Db->SetSynchronised(true);
  Db->SetSynchronised(true);
  EXPECT_EQ(Sent, std::vector<std::string>{"PRAGMA synchronous = ON;"});
  EXPECT_TRUE(Db->Synchronised());
}

// ---- Transactions on one thread -------------------------------------------------------------

TEST_F(SQLiteTableTest, TransactionCallsSendOnlyWhatIsNeeded) {
  std::vector<std::string> Sent;
  Db->SetOnQuery([&](const std::string& Sql) { Sent.push_back(Sql); });
  EXPECT_EQ(Db->Commit(), 0) << "no transaction: nothing to send";
  // Commit and Rollback differ when no transaction is open: Commit returns 0 quietly, while
  // Rollback lets SQLite's error through.
  EXPECT_THAT(MessageOf([&] { Db->Rollback(); }), HasSubstr("no transaction is active"));
  // Drops what the failed rollback may have sent, so the final list covers just the calls below.
  Sent.clear();

  EXPECT_EQ(Db->BeginTransaction(), 0);
  // The second call succeeds without sending anything, and calls are not counted: the one Commit
  // below ends the transaction, however often it was begun.
  EXPECT_EQ(Db->BeginTransaction(), 0);
  EXPECT_TRUE(Db->IsTransactionOpen());
  EXPECT_EQ(Db->Commit(), 0);
  EXPECT_FALSE(Db->IsTransactionOpen());
  EXPECT_EQ(Sent, (std::vector<std::string>{"BEGIN TRANSACTION", "COMMIT"}));
}

// Follows the lock depth through nested use: 1 for the guard, 2 with the transaction, still 2
// after the second begin, 1 after the commit, still 1 after a commit with nothing open, and 0 once
// the guard is gone. A level too many would block other threads for good; one too few would let
// them in while the guard still stands.
TEST_F(SQLiteTableTest, NestedUseOnOneThreadKeepsTheLockCountRight) {
  {
    TSQLiteLockGuard Outer;  // as the record layer holds it around an insert
    EXPECT_EQ(TSQLiteLock::Depth(), 1u);
    Db->BeginTransaction();
    EXPECT_EQ(TSQLiteLock::Depth(), 2u) << "the transaction keeps a level";
    Db->ExecSQL("INSERT INTO t (id) VALUES (1)");
    EXPECT_EQ(Db->GetLastInsertRowID(), 1);
    EXPECT_EQ(Db->GetRowsChanged(), 1);
    Db->BeginTransaction();  // re-entrant: no second BEGIN, no second level
    EXPECT_EQ(TSQLiteLock::Depth(), 2u);
    EXPECT_TRUE(Db->TableExists(std::string("t")));
    EXPECT_EQ(Count(*Db), 1) << "the owner reads its own writes";
    Db->Commit();
    EXPECT_EQ(TSQLiteLock::Depth(), 1u);
    // No transaction is open any more, so this must not give back a level. The one that is left
    // belongs to the guard.
    Db->Commit();
    EXPECT_EQ(TSQLiteLock::Depth(), 1u);
  }
  EXPECT_EQ(TSQLiteLock::Depth(), 0u);

  // A failing BEGIN gives its level back.
  Db->ExecSQL("BEGIN");  // behind the object's back
  // The object believes that no transaction is open, takes its level and sends BEGIN, which SQLite
  // refuses. The depth of 0 below shows that the level was returned on the way out.
  EXPECT_THAT(MessageOf([&] { Db->BeginTransaction(); }),
              HasSubstr("cannot start a transaction within a transaction"));
  EXPECT_EQ(TSQLiteLock::Depth(), 0u);
  // Sent as plain SQL, because the object did not open this transaction.
  Db->ExecSQL("ROLLBACK");
}

TEST_F(SQLiteTableTest, AFailedCommitEndsTheTransaction) {
  // A deferred foreign key fails the COMMIT itself, and SQLite keeps the transaction open.
  Db->ExecSQL("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  // DEFERRABLE INITIALLY DEFERRED moves the foreign key check from the INSERT to the COMMIT.
  // Without it the INSERT below would raise and the commit would not be reached.
  Db->ExecSQL("CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY "
              "DEFERRED)");
  Db->BeginTransaction();
  Db->ExecSQL("INSERT INTO child (pid) VALUES (42)");
  // The caller gets the commit's own error, although the transaction has to be rolled back as well
  // to leave the connection usable.
  EXPECT_THAT(MessageOf([&] { Db->Commit(); }), HasSubstr("FOREIGN KEY constraint failed"));
  EXPECT_FALSE(Db->IsAnyTransactionOpen());
  EXPECT_EQ(TSQLiteLock::Depth(), 0u);
  // sqlite3_get_autocommit is nonzero outside a transaction. It asks SQLite itself, so it would
  // notice a transaction that the object had merely forgotten.
  EXPECT_NE(sqlite3_get_autocommit(Db->DB()), 0) << "nothing left open behind the flag";
  EXPECT_EQ(Db->GetTableValue("SELECT COUNT(*) FROM child"), 0);
  Db->BeginTransaction();  // and the next one starts cleanly
  Db->Commit();
}

TEST_F(SQLiteTableTest, RollbackOfATransactionSQLiteAlreadyEndedDoesNotRaise) {
  Db->BeginTransaction();
  Db->ExecSQL("INSERT INTO t (id) VALUES (1)");
  Db->ExecSQL("ROLLBACK");  // as SQLite does itself after a full disk or an I/O error
  // Here the object still holds its flag and lock level while SQLite has nothing to roll back.
  // Both are released and SQLite's complaint is not passed on, unlike a Rollback without a
  // transaction begun through the object.
  EXPECT_EQ(Db->Rollback(), 0);
  EXPECT_FALSE(Db->IsAnyTransactionOpen());
  EXPECT_EQ(TSQLiteLock::Depth(), 0u);
}

TEST_F(SQLiteTableTest, ClosingWithAnOpenTransactionRollsItBack) {
  Db->ExecSQL("INSERT INTO t (id) VALUES (1)");
  Db->BeginTransaction();
  Db->ExecSQL("INSERT INTO t (id) VALUES (2)");
  // The delete makes the two outcomes differ: rolled back, the table holds row 1; committed, it
  // would hold row 2. A row count would be 1 both times, which is why the ids are read below.
  Db->ExecSQL("DELETE FROM t WHERE id = 1");
  Db.reset();
  EXPECT_EQ(TSQLiteLock::Depth(), 0u);
  TSQLiteDatabase Again(Path);
  EXPECT_EQ(Again.GetTableString("SELECT group_concat(id) FROM t"), u"1");
}

// ---- Busy -----------------------------------------------------------------------------------

TEST_F(SQLiteTableTest, BusyIsReportedAsBusy) {
  // A connection takes the default timeout when it opens. It is lowered to 10 ms for Second alone
  // and put back at once, so that the expected failures come quickly and connections opened later
  // wait as usual.
  const int32_t Saved = TSQLiteDatabase::DefaultBusyTimeout();
  TSQLiteDatabase::SetDefaultBusyTimeout(10);
  TSQLiteDatabase Second(Path);
  TSQLiteDatabase::SetDefaultBusyTimeout(Saved);

  // Both connections are used on one thread, which may enter the catalog lock again. Second
  // therefore gets past that lock and meets the lock on the file, which is the case under test.
  Db->BeginTransaction();
  // A plain BEGIN takes no write lock; the first write does. Without this row Second could write
  // without hindrance.
  Db->ExecSQL("INSERT INTO t (id) VALUES (1)");  // holds the file's write lock
  struct Case { std::function<void()> Action; const char* Why; };
  // A statement that is run and one that fills a result table are both tried, because each must
  // report the failure as busy. The RETURNING clause lets an INSERT fill a table.
  const Case Cases[] = {
    {[&] { Second.ExecSQL("INSERT INTO t (id) VALUES (2)"); }, "a statement"},
    {[&] { TSQLiteTable T(Second, "INSERT INTO t (id) VALUES (3) RETURNING id"); },
     "a result-table fill"},
  };
  for (const Case& C : Cases) {
    try {
      C.Action();
      ADD_FAILURE() << C.Why << ": no exception";
    } catch (const ESQLiteException& E) {
      EXPECT_TRUE(E.IsBusy()) << C.Why;
      // 5 is SQLITE_BUSY. The message holds the layer's own text for the code and SQLite's text as
      // well.
      EXPECT_THAT(E.Message(), HasSubstr("Error [5]: The database file is locked.")) << C.Why;
      EXPECT_THAT(E.Message(), HasSubstr("database is locked")) << C.Why;
    }
  }
  Db->Commit();
  EXPECT_EQ(Second.ExecSQL("INSERT INTO t (id) VALUES (2)"), 0) << "free again";
}

// ---- Transactions across threads ------------------------------------------------------------

TEST_F(SQLiteTableTest, OtherThreadsWaitForATransactionAndSeeOnlyCommittedRows) {
  // With a commit the other thread sees rows 1 and 2 and adds 10, which makes 3 rows. With a
  // rollback it sees none and its own row is the one left.
  for (bool bCommit : {true, false}) {
    Db->ExecSQL("DELETE FROM t");
    Db->BeginTransaction();
    Db->ExecSQL("INSERT INTO t (id) VALUES (1)");

    // Atomic because this thread reads it while the other one may be running. The two variables
    // below are read after join, which orders the accesses, so they can be plain.
    std::atomic<bool> Done{false};
    // Starts as the opposite of what is expected, so a thread that did not set it would fail the
    // check.
    bool bOtherSawOpen = true;
    int64_t Seen = -1;
    std::thread Other([&] {
      bOtherSawOpen = Db->IsTransactionOpen();  // not this thread's transaction
      Seen = Count(*Db);
      Db->ExecSQL("INSERT INTO t (id) VALUES (10)");  // never part of the other transaction
      Done = true;
    });
    // Fixes the order of events: the other thread is parked before row 2 is written. Seeing 2 rows
    // after a commit then proves that it waited for the end of the transaction and not just for
    // one statement.
    WaitUntilSomeoneWaitsForTheLock();
    EXPECT_FALSE(Done) << "the other thread ran inside the open transaction";
    Db->ExecSQL("INSERT INTO t (id) VALUES (2)");
    if (bCommit)
      Db->Commit();
    else
      Db->Rollback();
    Other.join();

    EXPECT_FALSE(bOtherSawOpen);
    EXPECT_EQ(Seen, bCommit ? 2 : 0) << "commit " << bCommit;
    EXPECT_EQ(Count(*Db), bCommit ? 3 : 1) << "the other thread's row stays either way";
  }
}

TEST_F(SQLiteTableTest, ASecondThreadsTransactionWaitsAndIsItsOwn) {
  Db->BeginTransaction();
  Db->ExecSQL("INSERT INTO t (id) VALUES (1)");
  std::thread Other([&] {
    // Both threads use the same connection, so this must not be taken for the re-entrant call that
    // returns at once on the owner's thread.
    Db->BeginTransaction();  // waits, then owns a transaction of its own
    Db->ExecSQL("INSERT INTO t (id) VALUES (2)");
    Db->Rollback();
  });
  WaitUntilSomeoneWaitsForTheLock();
  // Frees the lock for the other thread. Joining first would hang, since that thread waits for
  // this commit.
  Db->Commit();
  Other.join();
  EXPECT_EQ(Db->GetTableString("SELECT group_concat(id) FROM t"), u"1")
      << "each thread's end touched only its own writes";
}

// ---- The catalog's connection ---------------------------------------------------------------

TEST_F(SQLiteTableTest, CatalogConnectionBelongsToOnePath) {
  // Closes the fixture's connection, so that the file is reached through the catalog's connection
  // alone.
  Db.reset();
  const std::filesystem::path OtherDir = KfTestEnv::MakeTempDir("sqlite-other");
  int32_t iResult = -1;
  TSQLiteDatabase* First = OpenCatalogSqlDb(Path, iResult);
  EXPECT_EQ(iResult, 0);
  EXPECT_EQ(CatalogSqlDb, First);
  // The extra "." gives another string for the same file. Comparing the raw strings would open the
  // catalog a second time and drop the connection in use.
  EXPECT_EQ(OpenCatalogSqlDb((Dir / "." / "Catalog.db").string(), iResult), First)
      << "the same file, spelled differently, keeps its connection";

  // Left open on purpose, so that switching to the other path below has to end it.
  First->BeginTransaction();
  First->ExecSQL("INSERT INTO t (id) VALUES (1)");
  // Replaces the catalog's connection, so First is not used after this line.
  TSQLiteDatabase* Second = OpenCatalogSqlDb((OtherDir / "Catalog.db").string(), iResult);
  EXPECT_EQ(CatalogSqlDb, Second);
  EXPECT_EQ(Second->FileName(), (OtherDir / "Catalog.db").string());
  EXPECT_FALSE(Second->TableExists(std::string("t"))) << "never the first catalog's file";
  EXPECT_EQ(TSQLiteLock::Depth(), 0u) << "the first connection's transaction ended";
  CloseCatalogSqlDb();
  EXPECT_EQ(CatalogSqlDb, nullptr);

  // A connection of its own reads what reached the file. A count of 1 would mean that the switch
  // had committed the open insert.
  TSQLiteDatabase Check(Path);
  EXPECT_EQ(Check.GetTableValue("SELECT COUNT(*) FROM t"), 0) << "rolled back, not committed";
}

// ---- Result table ---------------------------------------------------------------------------

TEST_F(SQLiteTableTest, EmptyAndOneRowResults) {
  // An empty result stands at its beginning and its end at once. The readers that take a code
  // answer with a neutral value and SQLITE_EOF, while FieldAsString and FieldIndex, which have no
  // code to set, raise.
  TSQLiteTable Empty(*Db, "SELECT id, data FROM t");
  int32_t Code = 0;
  EXPECT_EQ(Empty.Count(), 0u);
  EXPECT_TRUE(Empty.Eof());
  EXPECT_TRUE(Empty.Bof());
  EXPECT_EQ(Empty.Next(), SQLITE_EOF);
  EXPECT_EQ(Empty.Previous(), SQLITE_EOF);
  EXPECT_FALSE(Empty.MoveLast());
  EXPECT_EQ(Empty.FieldAsBlob(1, Code), nullptr);
  EXPECT_EQ(Code, SQLITE_EOF);
  EXPECT_EQ(Empty.FieldAsInteger(0, Code), 0);
  EXPECT_EQ(Code, SQLITE_EOF);
  EXPECT_EQ(MessageOf([&] { Empty.FieldAsString(0); }), "Table is at End of File");
  EXPECT_EQ(MessageOf([&] { Empty.FieldIndex("id"); }), "Field id Not found. Empty dataset");

  Db->ExecSQL("INSERT INTO t (id, name) VALUES (1, 'one')");
  TSQLiteTable One(*Db, "SELECT id, name FROM t");
  // Eof means "on the last row", not "past it". A loop that runs while Eof is false would skip the
  // last row; the loops in these tests read first and go on while Next returns 0.
  EXPECT_TRUE(One.Eof()) << "on its last row at once";
  EXPECT_EQ(One.Next(), SQLITE_EOF);
  // The failed Next leaves the cursor on row 0, so the row can still be read.
  EXPECT_EQ(One.Row(), 0u);
  EXPECT_EQ(One.FieldAsString(1), u"one");
}

TEST_F(SQLiteTableTest, ColumnTypesAndCells) {
  // The declared types decide how most columns are read: REAL and NUMERIC give dtNumeric, while
  // the mixed-case Boolean is not recognised and falls back to text.
  Db->ExecSQL("CREATE TABLE c (i INTEGER, li Boolean, r REAL, s TEXT, b BLOB, n NUMERIC)");
  Db->ExecSQL("INSERT INTO c VALUES (7, 8, 2.5, 'Grüße', x'00ff', -3.75)");
  Db->ExecSQL("INSERT INTO c VALUES (NULL, NULL, NULL, NULL, x'', NULL)");
  // The computed column has no declared type, yet it is expected to come out as dtInt.
  TSQLiteTable T(*Db, "SELECT i, li, r, s, b, n, i * 2 AS twice FROM c ORDER BY rowid");
  EXPECT_EQ(T.Columns(), (std::vector<std::string>{"I", "LI", "R", "S", "B", "N", "TWICE"}));
  const TeSQLiteDataType Types[] = {dtInt, dtStr, dtNumeric, dtStr, dtBlob, dtNumeric, dtInt};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(T.ColumnType(c), Types[c]) << "column " << c;

  int32_t Code = -1;
  EXPECT_EQ(T.FieldAsInteger(0, Code), 7);
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(T.Fields(1), u"8") << "type names compare in exact case: Boolean is text";
  // The cell holds 8 but its column counts as text, so the integer reader gives 0 with
  // SQLITE_NOTFOUND. The code has to be looked at before such a 0 is believed.
  EXPECT_EQ(T.FieldAsInteger(1, Code), 0);
  EXPECT_EQ(Code, SQLITE_NOTFOUND);
  EXPECT_DOUBLE_EQ(T.FieldAsDouble(2), 2.5);
  // -3.75 becomes -3; rounding down would give -4.
  EXPECT_EQ(T.FieldAsInteger(5, Code), -3) << "truncated toward zero";
  EXPECT_EQ(T.Fields(5), u"-3.75");
  EXPECT_EQ(T.FieldAsString(3), u"Grüße");
  // The length is given because the value begins with a zero byte; without it the string would be
  // empty.
  EXPECT_EQ(T.FieldAsBlobText(4), std::string("\0\xff", 2));
  EXPECT_EQ(T.FieldAsIntegerCore(6), 14);
  EXPECT_EQ(MessageOf([&] { T.FieldAsDouble(3); }), "Not an integer or numeric field");
  // The columns are listed in upper case, but a field is found by its lower-case name too.
  EXPECT_EQ(T.FieldByName("s"), u"Grüße");
  EXPECT_EQ(MessageOf([&] { T.FieldIndex("nope"); }), "Field not found in dataset: nope");

  ASSERT_EQ(T.Next(), 0);
  for (int c = 0; c < 6; ++c) EXPECT_TRUE(T.FieldIsNull(c)) << "column " << c;
  EXPECT_EQ(T.FieldAsString(0), u"");
  EXPECT_EQ(T.FieldAsInteger(0, Code), 0);
  EXPECT_EQ(Code, SQLITE_NOTFOUND);
  EXPECT_EQ(T.FieldAsBlob(4, Code), nullptr) << "an empty blob is an absent cell";
  EXPECT_EQ(Code, SQLITE_NOTFOUND);
  // This reader has no code to set, so NULL and a stored 0 look the same here; FieldIsNull tells
  // them apart.
  EXPECT_EQ(T.FieldAsDouble(2), 0);
}

// Large results hand their storage to the thread's keeper and the next large fill takes it
// over in the middle, with the rows it already holds: every cell must come out as stored,
// whichever results came before (larger, smaller, several at once, the same table refilled).
TEST_F(SQLiteTableTest, LargeResultsReadTheSameWhateverCameBefore) {
  // 9000 rows of three cells make 27,000 cells.
  constexpr int C_Rows = 9000;  // three cells a row: past the cells a table keeps by itself
  Db->ExecSQL("BEGIN");
  // The blobs are 1 to 37 bytes long: row 36 gets 37 bytes and row 37 gets 1. The uneven lengths
  // make a cell read from the wrong position visible.
  for (int i = 1; i <= C_Rows; ++i)
    Db->ExecSQL("INSERT INTO t (id, name, data) VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
                "', randomblob(" + std::to_string(1 + i % 37) + "))");
  Db->ExecSQL("COMMIT");
  // The expected rows, read one at a time.
  std::vector<std::u16string> Names(C_Rows + 1);
  // One entry more than there are rows, so that ids from 1 can be used as the index directly.
  std::vector<std::string> Blobs(C_Rows + 1);
  for (int i = 1; i <= C_Rows; ++i) {
    // One-row results are far below the size at which storage is passed on, so the expected values
    // do not depend on the mechanism under test.
    TSQLiteTable One(*Db, "SELECT name, data FROM t WHERE id = " + std::to_string(i));
    Names[i] = One.FieldAsString(0);
    Blobs[i] = One.FieldAsBlobText(1);
  }
  // Row R must hold the id From + R * Step: for the descending query row 8999 is 9000 - 8999 = 1,
  // for the odd ids row 4499 is 1 + 2 * 4499 = 8999. A failed ASSERT leaves this lambda, not the
  // test, so the later results are still checked.
  auto Check = [&](TSQLiteTable& T, const std::string& What, int From, int Step, int Rows) {
    ASSERT_EQ(T.Count(), uint32_t(Rows)) << What;
    for (int R = 0; R < Rows; ++R) {
      ASSERT_TRUE(T.MoveTo(uint32_t(R)));
      const int Id = From + R * Step;
      ASSERT_EQ(T.FieldAsIntegerCore(0), Id) << What << ", row " << R;
      ASSERT_EQ(T.FieldAsString(1), Names[size_t(Id)]) << What << ", row " << R;
      ASSERT_EQ(T.FieldAsBlobText(2), Blobs[size_t(Id)]) << What << ", row " << R;
    }
  };
  const std::string Up = "SELECT id, name, data FROM t ORDER BY id";
  const std::string Down = "SELECT id, name, data FROM t ORDER BY id DESC";
  const std::string Odd = "SELECT id, name, data FROM t WHERE id % 2 = 1 ORDER BY id";
  { TSQLiteTable First(*Db, Up); Check(First, "first", 1, 1, C_Rows); }
  { TSQLiteTable Reversed(*Db, Down); Check(Reversed, "after a result of other blob sizes", C_Rows, -1, C_Rows); }
  {
    // Two at once, then a third while both are gone.
    auto A = Db->GetTable(Up);
    // Filled while A still holds its rows. A is checked afterwards, so rows of A overwritten by
    // this fill would be noticed.
    auto B = Db->GetTable(Odd);
    Check(*A, "two at once, the first", 1, 1, C_Rows);
    Check(*B, "two at once, the second", 1, 2, C_Rows / 2);
  }
  { TSQLiteTable Smaller(*Db, Odd); Check(Smaller, "a smaller one", 1, 2, C_Rows / 2); }
  TSQLiteTable Refilled;
  Refilled.GetTable(*Db, Down);
  Check(Refilled, "refilled, first", C_Rows, -1, C_Rows);
  // Three rows after 9000: the count and cells must come from the new fill, with nothing left over
  // from the large one.
  Refilled.GetTable(*Db, "SELECT id, name, data FROM t WHERE id <= 3 ORDER BY id");
  Check(Refilled, "refilled, small", 1, 1, 3);
  Refilled.GetTable(*Db, Up);
  Check(Refilled, "refilled, large again", 1, 1, C_Rows);
}

TEST_F(SQLiteTableTest, CursorAndPagingFields) {
  for (int i = 1; i <= 3; ++i) Db->ExecSQL("INSERT INTO t (id) VALUES (" + std::to_string(i) + ")");
  TSQLiteTable T;
  T.SetSqlWhereCondition(" WHERE id > 0 ORDER BY id");
  T.SetSqlLimitOffsetCondition(" LIMIT 500 OFFSET 0");
  // The paging fields are carried for the caller and do not change the query text given to
  // GetTable. If an offset of 500 were applied, the three rows below would not come back.
  T.SetSqlOffset(500);
  T.SetInitialTotalTableCount(3);
  T.GetTable(*Db, "SELECT id FROM t ORDER BY id");
  EXPECT_EQ(T.Count(), 3u);
  EXPECT_TRUE(T.Bof());
  EXPECT_EQ(T.Previous(), SQLITE_EOF);
  EXPECT_TRUE(T.MoveLast());
  EXPECT_EQ(T.FieldAsIntegerCore(0), 3);
  EXPECT_EQ(T.Next(), SQLITE_EOF);
  // The failed Next stayed on the last row, so one step back leads to id 2 and not to id 3.
  EXPECT_EQ(T.Previous(), 0);
  EXPECT_EQ(T.FieldAsIntegerCore(0), 2);
  // Rows are numbered from 0, so 3 is one past the last of three rows.
  EXPECT_FALSE(T.MoveTo(3));
  EXPECT_TRUE(T.MoveTo(0));

  // A refill replaces the rows and keeps the paging fields.
  T.GetTable(*Db, "SELECT id FROM t WHERE id = 2");
  EXPECT_EQ(T.Count(), 1u);
  EXPECT_EQ(T.FieldAsIntegerCore(0), 2);
  // false drops the rows and keeps the paging fields; true, further down, clears those as well.
  T.Empty(false);
  EXPECT_EQ(T.Count(), 0u);
  EXPECT_EQ(T.SqlWhereCondition(), " WHERE id > 0 ORDER BY id");
  EXPECT_EQ(T.SqlOffset(), 500);
  T.Empty(true);
  EXPECT_EQ(T.SqlWhereCondition(), "");
  EXPECT_EQ(T.SqlLimitOffsetCondition(), "");
  EXPECT_EQ(T.SqlOffset(), 0);
  EXPECT_EQ(T.InitialTotalTableCount(), 0);
}

// ---- Reused statements ----------------------------------------------------------------------

namespace {

// Everything a caller can see of a statement: column names, rows as text, or the error.
std::string Outcome(TSQLiteDatabase& Db, const std::string& Sql) {
  // The fill stands inside the try, so a statement that SQLite refuses gives its message as the
  // outcome and can be compared like a result. NULL is written out as a word, because an absent
  // cell would otherwise look like an empty text.
  try {
    TSQLiteTable T(Db, Sql);
    std::string Text;
    for (const std::string& Name : T.Columns()) Text += Name + "|";
    for (uint32_t r = 0; r < T.Count(); ++r) {
      T.MoveTo(r);
      Text += "\n";
      for (uint32_t c = 0; c < T.ColCount(); ++c)
        Text += (T.FieldIsNull(int(c)) ? "NULL" : Utf16ToUtf8(T.Fields(int(c)))) + "|";
    }
    return Text;
  } catch (const ESQLiteException& E) {
    return "error: " + E.Message();
  }
}

}  // namespace

TEST(TSQLiteTableKey, AKeyOrderBelongsToTheWhereTextItWasGivenWith) {
  // The table gives back this very object's address, so the key order must outlive the tables that
  // refer to it; static storage ensures that.
  static constexpr TrSQLiteKeyOrder C_Order{{"a", "b"}, true};
  struct Case {
    const char* Where;
    size_t ConditionPos;  // where the condition starts, behind "WHERE"
  };
  // The position counts the leading blanks and the five letters of WHERE: 1 + 5 = 6, 0 + 5 = 5, 2
  // + 5 = 7. The blank or tab behind the word stays with the condition. An empty text is accepted
  // as a query without a condition.
  const Case Accepted[] = {{"", 0}, {" WHERE (a = 1)", 6}, {"where (a = 1)", 5}, {"  WHERE\ta > 1", 7}};
  for (const Case& C : Accepted) {
    TSQLiteTable T;
    T.SetSqlKey(C.Where, C_Order);
    EXPECT_EQ(T.SqlWhereCondition(), C.Where);
    EXPECT_EQ(T.SqlKeyOrder(), &C_Order) << C.Where;
    EXPECT_EQ(T.SqlKeyConditionPos(), C.ConditionPos) << C.Where;
  }
  // The further pages put their own condition in front of the key's, so the key's must be
  // found behind a plain WHERE; an ORDER BY of its own would contradict the key order.
  for (const char* Refused : {" (a = 1)", " WHEREVER", " ORDER BY a", "WHERE"}) {
    TSQLiteTable T;
    // The refused texts lack the word WHERE, merely begin with its letters, start with an ORDER
    // BY, or have nothing behind it.
    EXPECT_THROW(T.SetSqlKey(Refused, C_Order), ESQLiteException) << Refused;
    // A refused text leaves no order behind, so a caller that catches the exception does not go on
    // with half a key.
    EXPECT_EQ(T.SqlKeyOrder(), nullptr) << Refused;
  }

  // A text changed by hand is read as written: the order given with another text is gone.
  TSQLiteTable T;
  T.SetSqlKey(" WHERE (a = 1)", C_Order);
  // The field is assigned directly, without a setter that could clear the order. The order must
  // therefore be seen to be stale when it is asked for.
  T.FSqlWhereCondition = " WHERE (a = 2)";
  EXPECT_EQ(T.SqlKeyOrder(), nullptr);
  T.SetSqlKey(" WHERE (a = 2)", C_Order);
  EXPECT_EQ(T.SqlKeyOrder(), &C_Order);
  T.Empty(false);
  EXPECT_EQ(T.SqlKeyOrder(), &C_Order) << "emptying the rows keeps the query's texts";
  T.Empty(true);
  EXPECT_EQ(T.SqlKeyOrder(), nullptr);

  // The values of a text's "?" belong to it as its order does.
  T.SetSqlKey(" WHERE (a = ?) AND (b > ?)", C_Order, {7, "x"});
  // Stops the test on a wrong count, because the next lines index into the arguments.
  ASSERT_EQ(T.SqlKeyArgs().size(), 2u);
  EXPECT_EQ(T.SqlKeyArgs()[0].FInt, 7);
  EXPECT_EQ(T.SqlKeyArgs()[1].FText, "x");
  T.Empty(false);
  EXPECT_EQ(T.SqlKeyArgs().size(), 2u) << "emptying the rows keeps the query's values";
  T.FSqlWhereCondition = " WHERE (a = 2)";
  EXPECT_TRUE(T.SqlKeyArgs().empty()) << "a text changed by hand has no values";
  T.SetSqlKey(" WHERE (a = 2)", C_Order);
  // The text is the one just assigned by hand, but it is now given as a key without arguments. The
  // earlier 7 and "x" must not come back with it.
  EXPECT_TRUE(T.SqlKeyArgs().empty()) << "a new key without values";
  T.SetSqlKey(" WHERE (a = ?)", C_Order, {1});
  T.Empty(true);
  EXPECT_TRUE(T.SqlKeyArgs().empty());
}

TEST_F(SQLiteTableTest, ReusedStatementsGiveTheSameOutcomeAsFreshOnes) {
  // The list is run from top to bottom on both databases, and its order matters: the first three
  // rows feed the queries, and the later UPDATE and DELETE change what follows. Neighbouring
  // entries often differ in one literal, so a reused statement that kept the previous value,
  // column name or error would give another outcome than a fresh one.
  const std::vector<std::string> Statements = {
    "INSERT INTO t (id, name) VALUES (1, 'x1')",
    "INSERT INTO t (id, name) VALUES (2, 'x2')",
    "INSERT INTO t (id, name) VALUES (3, 'x2')",
    "INSERT INTO t (id, name) VALUES (3, 'dup')",  // the same shape, failing
    "SELECT 1, 2 AS two, id FROM t WHERE id = 2",  // literals name result columns
    "SELECT 1, 2 AS two, id FROM t WHERE id = 3",
    "SELECT 3, 2 AS two, id FROM t WHERE id = 2",  // remembered texts of one key, told apart
    "SELECT 1, 4 AS two, id FROM t WHERE id = 2",
    "SELECT id FROM t WHERE id = 02",              // a leading zero: the same shape
    "SELECT id FROM t WHERE id = 2e0",             // a number token that is no integer
    "SELECT id FROM t WHERE id = 2 AND name = 'x2'",
    "SELECT id FROM t WHERE id = 3 AND name = 'x23'",
    "SELECT id FROM t WHERE id = 0x3 AND name = 'x2'",
    "SELECT id, name FROM t ORDER BY 2 DESC, 1",  // column numbers
    "SELECT id, name FROM t ORDER BY 1 DESC, 2",
    "SELECT name, COUNT(*) FROM t GROUP BY 1 HAVING COUNT(*) > 1",
    "SELECT id FROM t WHERE id IN (1, 3) ORDER BY id LIMIT 1 OFFSET 1",
    "SELECT id FROM t WHERE id IN (1, 2) ORDER BY id LIMIT 1 OFFSET 0",
    "SELECT CAST(id AS VARCHAR(10)) FROM t WHERE id = 3",  // a literal SQLite needs written
    "SELECT id FROM t WHERE name = 'x1' AND id > 0",
    "SELECT id FROM t WHERE id = 0x2",
    "SELECT id FROM t WHERE id = 0X0000000000000000003",  // 1 significant digit
    "SELECT 0x2, id FROM t WHERE id = 0x1+0x1",           // the result list's stays written
    "SELECT id FROM t WHERE id = -0xFFFFFFFFFFFFFFFF",    // -(-1)
    "SELECT id FROM t WHERE id = 0x10000000000000000",    // too big: SQLite refuses it
    "SELECT id FROM t WHERE id = -0x8000000000000000",    // refused after a minus only
    "SELECT id FROM t WHERE id = 0x8000000000000000",
    "SELECT id FROM t WHERE id = 0x2g",
    "SELECT id FROM t WHERE id = 0x",
    "SELECT id FROM t WHERE id = 2.0",
    "SELECT id FROM t WHERE id = 9223372036854775808",
    "SELECT id FROM t WHERE id = -3",
    "SELECT id FROM t WHERE id = 1; SELECT 5",
    "SELECT id FROM t WHERE id = 2 -- = 5\n",
    "SELECT (SELECT COUNT(*) FROM t WHERE id > 1), 7 FROM t WHERE id = 1",
    "SELECT id FROM \"t\" WHERE [id] = 3 AND `name` = \"x2\"",
    "UPDATE t SET name = 'y' WHERE id = 2 RETURNING id, 5",
    "SELECT name FROM t WHERE id = 2",
    "DELETE FROM t WHERE id = 1 RETURNING id",
    "SELECT id FROM t WHERE id = ?1",
    "SELECT id FROM t WHERE id = 3 AND id = :x",
    "PRAGMA user_version = 3",
  };
  std::vector<std::string> Fresh, Reused;
  // With a limit of 0 nothing is kept, so this run gives the outcomes of freshly prepared
  // statements. The hit count of 0 below confirms it.
  TSQLiteDatabase::SetStatementCacheLimit(0);
  {
    TSQLiteDatabase A((KfTestEnv::MakeTempDir("fresh") / "a.db").string());
    A.ExecSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
    for (const std::string& Sql : Statements) Fresh.push_back(Outcome(A, Sql));
    EXPECT_EQ(A.StatementCacheHits(), 0u);
  }
  // The limit belongs to the class and not to a connection, so it is raised again here, also for
  // the tests that run later.
  TSQLiteDatabase::SetStatementCacheLimit(64);
  TSQLiteDatabase B((KfTestEnv::MakeTempDir("reused") / "b.db").string());
  B.ExecSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
  // Uses a file of its own with the same table. On the first one the rows already inserted would
  // make the outcomes differ.
  for (const std::string& Sql : Statements) Reused.push_back(Outcome(B, Sql));
  for (size_t i = 0; i < Statements.size(); ++i)
    EXPECT_EQ(Reused[i], Fresh[i]) << Statements[i];
  EXPECT_GE(B.StatementCacheHits(), 2u) << "shapes were shared";
}

TEST_F(SQLiteTableTest, EveryCachedStatementsTextIsFoundByItsShape) {
  // The filing and the word index use several dozen statements in turn; a store that kept the
  // sixteen texts used last found none of them again when more than sixteen took turns.
  constexpr int C_Forms = 40;
  // The value changes from round to round, so the texts of one form differ while their shape stays
  // the same. The quoted name, and for some forms the number of blanks, keep the 40 forms apart.
  auto Text = [](int Form, int Value) {
    return "SELECT id, name FROM t WHERE id = " + std::to_string(Value) + " AND " +
           std::string(size_t(Form % 7 + 1), ' ') + "name <> 'f" + std::to_string(Form) + "'";
  };
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (1, 'f1'), (2, 'f2'), (3, 'x')");
  const uint64_t HitsBefore = Db->StatementShapeHits();
  for (int Round = 0; Round < 3; ++Round)
    for (int Form = 0; Form < C_Forms; ++Form) {
      // Form 0 asks for ids 0, 1 and 2 in its three rounds, so a statement that kept its first
      // value would return the wrong number of rows.
      const int Id = (Form + Round) % 4;  // 0 finds nothing; 1 and 2 are two forms' own rows
      TSQLiteTable T(*Db, Text(Form, Id));
      // Row 1 is named 'f1' and row 2 'f2', so form 1 excludes row 1 and form 2 excludes row 2.
      // Row 3 is named 'x' and passes for every form.
      const bool bRow = (Id == 1 && Form != 1) || (Id == 2 && Form != 2) || Id == 3;
      EXPECT_EQ(T.Count(), bRow ? 1u : 0u) << Text(Form, Id);
    }
  // Of 120 runs the first 40 meet a new shape, which leaves 80 hits.
  EXPECT_EQ(Db->StatementShapeHits() - HitsBefore, uint64_t(2 * C_Forms))
      << "every text after its first round found by its shape";
}

TEST_F(SQLiteTableTest, SQLiteKeepsNoMemoryCountsBehindItsMutex) {
  // Counting took a process-wide mutex at every allocation of every connection's thread.
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (1, 'a')");
  // Holds a result while the memory is asked for. SQLite certainly has memory in use then, so a 0
  // can only mean that it does not count.
  TSQLiteTable T(*Db, "SELECT name FROM t WHERE id = 1");
  ASSERT_EQ(T.Count(), 1u);
  EXPECT_EQ(sqlite3_memory_used(), 0) << "the counts are off from the process's start";
}

TEST_F(SQLiteTableTest, HexadecimalLiteralsShareOneStatement) {
  // The shortcut rows carry their sort keys as hexadecimal literals: a statement per key
  // pushed every other statement out of the cache while a store was filed.
  const int64_t Keys[] = {0x0102030405060708, -1, 0x7FFFFFFFFFFFFFFF, 0x10, 0};
  // The texts vary in the case of the prefix and the digits, in length, and in leading zeros that
  // take one past 16 digits without making it too large.
  const char* Texts[] = {"0x0102030405060708", "0xFFFFFFFFFFFFFFFF", "0x7fffffffffffffff",
                         "0x0000000000000000010", "0X0"};
  const uint64_t HitsBefore = Db->StatementCacheHits();
  for (int i = 0; i < 5; ++i)
    Db->UpdateBlob("INSERT INTO t (id, data) VALUES (" + std::string(Texts[i]) + ", ?)",
                   std::vector<uint8_t>{uint8_t(0x30 + i)});
  // The first of the five runs prepares the statement and the other four find it.
  EXPECT_EQ(Db->StatementCacheHits() - HitsBefore, 4u) << "one prepared form for the five texts";
  for (int i = 0; i < 5; ++i) {
    // Reads back with decimal ids, a path that does not depend on how hexadecimal literals are
    // bound. The blob of text i is the byte 0x30 + i, so i = 4 reads as "34".
    TSQLiteTable T(*Db, "SELECT hex(data) FROM t WHERE id = " + std::to_string(Keys[i]));
    ASSERT_EQ(T.Count(), 1u) << Texts[i];
    EXPECT_EQ(T.Fields(0), u"3" + std::u16string(1, char16_t(u'0' + i))) << Texts[i];
  }
}

TEST_F(SQLiteTableTest, ReusedStatementsBindLiteralsAndBlobsInTheirPlaces) {
  // Different values and different lengths, so that swapped or stale blobs show up in the hex
  // text.
  const std::vector<uint8_t> A = {1, 2}, B = {3};
  Db->UpdateBlob("INSERT INTO t (id, data, name) VALUES (5, ?, 'five')", A);
  Db->UpdateBlob("INSERT INTO t (id, data, name) VALUES (6, ?, 'six')", B);
  // The literal 7 stands between the caller's two question marks. If it becomes a bound value as
  // well, the second blob must still reach name and not the literal's place; the next line repeats
  // the shape with the blobs exchanged.
  Db->UpdateTwoBlob("INSERT INTO t (data, id, name) VALUES (?, 7, CAST(? AS TEXT))", A, B);
  Db->UpdateTwoBlob("INSERT INTO t (data, id, name) VALUES (?, 8, CAST(? AS TEXT))", B, A);
  TSQLiteTable T(*Db, "SELECT id, hex(data), hex(name) FROM t ORDER BY id");
  std::vector<std::u16string> Rows;
  // Reads before it moves, because a filled table starts on its first row. This needs at least one
  // row, which the inserts above provide.
  do Rows.push_back(T.Fields(0) + u" " + T.Fields(1) + u" " + T.Fields(2));
  while (T.Next() == 0);
  EXPECT_EQ(Rows, (std::vector<std::u16string>{u"5 0102 66697665", u"6 03 736978",
                                               u"7 0102 03", u"8 03 0102"}));
}

TEST_F(SQLiteTableTest, ReusedStatementsFollowSchemaChanges) {
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (1, 'a')");
  EXPECT_EQ(Outcome(*Db, "SELECT * FROM t WHERE id = 1"), "ID|NAME|DATA|\n1|a|NULL|");
  Db->ExecSQL("ALTER TABLE t ADD COLUMN extra INTEGER");
  // The same text now yields four columns. A reused statement must be compiled again and its
  // column names read again, or the new column would be missing.
  EXPECT_EQ(Outcome(*Db, "SELECT * FROM t WHERE id = 1"), "ID|NAME|DATA|EXTRA|\n1|a|NULL|NULL|");
  Db->ExecSQL("DROP TABLE t");
  // A statement kept from before the DROP must fail as a fresh one would, not return the old row.
  EXPECT_THAT(Outcome(*Db, "SELECT * FROM t WHERE id = 1"), HasSubstr("no such table: t"));
}

namespace {

// The rows of a result table as text, or the error it raised.
std::string RowsOf(const std::function<void(TSQLiteTable&)>& Fill) {
  // Takes the fill as a function, so that a query given as text and one given as a slot go through
  // the same formatting. Column names are left out, unlike in Outcome.
  try {
    TSQLiteTable T;
    Fill(T);
    std::string Text;
    for (uint32_t r = 0; r < T.Count(); ++r) {
      T.MoveTo(r);
      for (uint32_t c = 0; c < T.ColCount(); ++c)
        Text += (T.FieldIsNull(int(c)) ? "NULL" : Utf16ToUtf8(T.Fields(int(c)))) + "|";
      Text += "\n";
    }
    return Text;
  } catch (const ESQLiteException& E) {
    return "error: " + E.Message();
  }
}

}  // namespace

TEST_F(SQLiteTableTest, ACallSitesStatementGivesWhatItsTextGives) {
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
  struct Case {
    const char* Text;
    TSQLiteArgs Args;
  };
  // Each text is run by its slot with several values, in turn with the other slots, so that
  // the later runs find their statements by the slot. The literals of a text (the LIMIT, the
  // 0) are bound at every run, not only when the text was first found.
  const std::vector<Case> Cases = {
      {"SELECT id, name FROM t WHERE id >= ? ORDER BY id LIMIT 2", {1}},
      {"SELECT name FROM t WHERE id = ?", {4}},
      {"SELECT id, name FROM t WHERE id >= ? ORDER BY id LIMIT 2", {4}},
      {"SELECT id FROM t WHERE name = ? AND id > 0", {"c"}},
      {"SELECT name FROM t WHERE id = ?", {9}},
      {"SELECT id FROM t WHERE name = ? AND id > 0", {"e"}},
      {"SELECT id, name FROM t WHERE id >= ? ORDER BY id LIMIT 2", {5}},
      {"SELECT name FROM t WHERE id = ?", {"x"}},
      {"SELECT nothere FROM t WHERE id = ?", {1}},
      {"SELECT name FROM t WHERE id = ?", {2}},
  };
  std::vector<std::string> Expected;  // each text prepared afresh
  // The limit also takes effect on a connection that is already open, so Db itself supplies the
  // expected rows.
  TSQLiteDatabase::SetStatementCacheLimit(0);
  for (const Case& C : Cases)
    Expected.push_back(RowsOf([&](TSQLiteTable& T) { T.GetTable(*Db, C.Text, C.Args); }));
  TSQLiteDatabase::SetStatementCacheLimit(64);
  std::map<std::string, TSQLiteStatementSlot> Slots;
  const uint64_t SlotHitsBefore = Db->StatementSlotHits();
  for (int Round = 0; Round < 2; ++Round)
    for (size_t i = 0; i < Cases.size(); ++i) {
      const Case& C = Cases[i];
      // try_emplace builds a slot just for a text not met before; later cases with the same text
      // get the same slot. The ten cases share four slots.
      auto [It, bNew] = Slots.try_emplace(C.Text, C.Text);
      EXPECT_EQ(RowsOf([&](TSQLiteTable& T) { T.GetTable(*Db, It->second, C.Args); }), Expected[i])
          << C.Text << " round " << Round;
    }
  // Of the 20 runs, 2 name a missing column and fail, and 3 are the first use of a slot, which
  // leaves 15 that can find their statement. The bound of 10 leaves some room.
  EXPECT_GE(Db->StatementSlotHits() - SlotHitsBefore, 10u) << "the slots found their statements";
  EXPECT_THAT(Expected[8], HasSubstr("no such column: nothere"));
  // Fixed results for a few cases, because two runs that fail in the same way would also agree
  // with each other.
  EXPECT_EQ(Expected[0], "1|a|\n2|b|\n");
  EXPECT_EQ(Expected[6], "5|e|\n");
}

TEST_F(SQLiteTableTest, ACallSitesStatementSurvivesEvictionLoansAndOtherConnections) {
  Db->ExecSQL("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')");
  TSQLiteStatementSlot Slot("SELECT name FROM t WHERE id = ?");
  // Uses one slot for whichever connection is passed in, so what the slot remembers from the last
  // call may belong to another connection.
  auto Read = [&](TSQLiteDatabase& On, int Id) {
    return RowsOf([&](TSQLiteTable& T) { T.GetTable(On, Slot, {Id}); });
  };
  EXPECT_EQ(Read(*Db, 1), "a|\n");

  // Pushed out of a small cache by other statements: found by its text again.
  TSQLiteDatabase::SetStatementCacheLimit(2);
  // Four statements against a limit of 2 leave no room for the slot's own statement, so what the
  // slot remembers is out of date at the next read.
  for (int i = 0; i < 4; ++i)
    Db->ExecSQL("SELECT COUNT(*) FROM t WHERE name <> 'k" + std::to_string(i) + "'");
  EXPECT_EQ(Read(*Db, 2), "b|\n");
  EXPECT_EQ(Read(*Db, 1), "a|\n");
  TSQLiteDatabase::SetStatementCacheLimit(0);
  EXPECT_EQ(Read(*Db, 2), "b|\n") << "no cache";
  // Turned on again, because the case below needs a cached statement that is in use.
  TSQLiteDatabase::SetStatementCacheLimit(64);

  // On loan (a callback runs the same call site while its statement is being set up): the
  // inner run gets a statement of its own, and both read their own rows.
  std::string Inner;
  bool bInside = false;
  Db->SetOnQuery([&](const std::string& Sql) {
    // The inner read reports its query to this same callback. Without the flag it would call
    // itself without end; the comparison of the text keeps other statements out.
    if (bInside || Sql != Slot.Text()) return;
    bInside = true;
    Inner = Read(*Db, 2);
    bInside = false;
  });
  EXPECT_EQ(Read(*Db, 1), "a|\n");
  EXPECT_EQ(Inner, "b|\n");
  // The callback refers to local variables of this test, while the connection lives on until
  // TearDown. Removing it also keeps the reads below from starting another inner run.
  Db->SetOnQuery({});

  // Another connection (another file, other rows) never gets this connection's statement.
  TSQLiteDatabase Other((KfTestEnv::MakeTempDir("other") / "o.db").string());
  Other.ExecSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
  Other.ExecSQL("INSERT INTO t (id, name) VALUES (1, 'other')");
  // Id 1 has a different name in each file, and the reads alternate between the connections, so a
  // statement taken from the wrong one would return the wrong name.
  EXPECT_EQ(Read(Other, 1), "other|\n");
  EXPECT_EQ(Read(*Db, 1), "a|\n");
  EXPECT_EQ(Read(Other, 1), "other|\n");
}

TEST_F(SQLiteTableTest, ACallSitesWriteBindsItsValuesAndFailsAsItsText) {
  TSQLiteStatementSlot Insert("INSERT INTO t (id, name, data) VALUES (?, ?, ?)");
  const std::vector<uint8_t> Bytes = {1, 2, 3};
  for (int Id : {1, 2}) {
    const TSQLiteArg Values[] = {Id, "n" + std::to_string(Id), std::span<const uint8_t>(Bytes)};
    EXPECT_EQ(Db->RunStatement(Insert, Values), 0);
  }
  // nullptr and an empty span both end up as NULL, one for the text and one for the blob.
  const TSQLiteArg Empty[] = {3, nullptr, std::span<const uint8_t>()};
  EXPECT_EQ(Db->RunStatement(Insert, Empty), 0);
  // hex of NULL gives an empty text, and a NULL cell reads as empty too, so the last column is
  // needed to tell NULL from an empty blob.
  TSQLiteTable T(*Db, "SELECT id, name, hex(data), data IS NULL FROM t ORDER BY id");
  std::string Rows;
  do
    Rows +=
        Utf16ToUtf8(T.Fields(0) + u" " + T.Fields(1) + u" " + T.Fields(2) + u" " + T.Fields(3)) +
        "\n";
  while (T.Next() == 0);
  EXPECT_EQ(Rows, "1 n1 010203 0\n2 n2 010203 0\n3   1\n") << "a blob of 0 bytes stores NULL";

  // Id 2 is already stored, so the same slot that has just succeeded now fails, and the error must
  // name the SQL text that the slot stands for.
  const TSQLiteArg Again[] = {2, "dup", std::span<const uint8_t>(Bytes)};
  const std::string Failure = MessageOf([&] { Db->RunStatement(Insert, Again); });
  EXPECT_THAT(Failure, HasSubstr("UNIQUE constraint failed: t.id"));
  EXPECT_THAT(Failure, HasSubstr(Insert.Text()));
  // The failed insert added no row: ids 1, 2 and 3 remain.
  EXPECT_EQ(Count(*Db), 3);
}
