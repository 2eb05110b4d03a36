#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

// A commit that returned is in the catalog, whatever the process does next: these tests kill a
// child process with SIGKILL right after its last commit returned and read the file back through
// SQLite's own Unix files. The children open the catalog as the program does (TSQLiteDatabase,
// so the process's SQLite set-up is the program's, and the log copied into the file on a thread
// of its own, not inside the commits) with synchronous = OFF, as the catalog runs: nothing but
// the writes themselves carries a commit to the file.

namespace {

// A plain reader on SQLite's own Unix files: it sees what is in the files and nothing else.
struct TReader {
  explicit TReader(const std::string& Path) {
    EXPECT_EQ(sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
  }
  ~TReader() { sqlite3_close_v2(Db); }
  int64_t Value(const std::string& Sql) {
    sqlite3_stmt* Stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr), SQLITE_OK)
        << Sql << ": " << sqlite3_errmsg(Db);
    const int64_t V = sqlite3_step(Stmt) == SQLITE_ROW ? sqlite3_column_int64(Stmt, 0) : -1;
    sqlite3_finalize(Stmt);
    return V;
  }
  std::string Integrity() {
    sqlite3_stmt* Stmt = nullptr;
    sqlite3_prepare_v2(Db, "PRAGMA integrity_check", -1, &Stmt, nullptr);
    std::string R = sqlite3_step(Stmt) == SQLITE_ROW
                        ? reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 0))
                        : "";
    sqlite3_finalize(Stmt);
    return R;
  }
  sqlite3* Db = nullptr;
};

// In the child: runs Sql on Db or leaves with exit code 2 (the parent then reports it).
void MustRun(TSQLiteDatabase& Db, const std::string& Sql) {
  TSQLiteLockGuard Lock;
  if (sqlite3_exec(Db.DB(), Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
}

[[noreturn]] void KillNow() {
  raise(SIGKILL);
  _exit(4);
}

// Rows rows of about 1.2 kB each, numbered from First, in the open transaction.
std::string InsertRows(int First, int Rows) {
  return "WITH RECURSIVE N(I) AS (SELECT " + std::to_string(First) +
         " UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(First + Rows - 1) +
         ") INSERT INTO T(Id, Pad) SELECT I, randomblob(1200) FROM N";
}

// Runs Work in a child process, which must end by KillNow() while its connections are open
// (a connection that closes copies its log into the file); true when the child came to the kill.
testing::AssertionResult RunAndKill(const std::function<void()>& Work) {
  const pid_t Child = fork();
  if (Child < 0) return testing::AssertionFailure() << "fork failed";
  if (Child == 0) {
    Work();
    _exit(3);
  }
  int Status = 0;
  if (waitpid(Child, &Status, 0) != Child) return testing::AssertionFailure() << "waitpid failed";
  if (!WIFSIGNALED(Status) || WTERMSIG(Status) != SIGKILL)
    return testing::AssertionFailure() << "the child's work failed (status " << Status << ")";
  return testing::AssertionSuccess();
}

class SQLiteDurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { Path = (KfTestEnv::MakeTempDir("durability") / "Catalog.db").string(); }
  std::string Path;
};

}  // namespace

// The shapes of transaction a filing batch takes: pages spilled into the log before the commit
// (a page cache far smaller than the transaction) and pages written again after they spilled,
// which makes SQLite rewrite frames of the log in place and their checksums after the commit
// frame. Each ends with the process killed right after COMMIT returned.
TEST_F(SQLiteDurabilityTest, AKilledProcessKeepsEveryCommitThatReturned) {
  struct TCase {
    const char* Name;
    int CacheKb;    // the writer's page cache
    bool bRewrite;  // rows of the transaction's first pages changed again before the commit
  };
  const TCase Cases[] = {
      {"a transaction that fits the page cache", 20000, false},
      {"pages spilled into the log before the commit", 64, false},
      {"spilled pages written again before the commit", 64, true},
  };
  constexpr int Rows = 2000;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path + Suffix);
    ASSERT_TRUE(RunAndKill([&] {
      TSQLiteDatabase Db(Path);
      Db.UseBackgroundCheckpoints();
      MustRun(Db, "PRAGMA synchronous = OFF; PRAGMA cache_size = -" + std::to_string(C.CacheKb));
      MustRun(Db, "CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB, Note TEXT)");
      MustRun(Db, "BEGIN");
      MustRun(Db, InsertRows(1, Rows));
      if (C.bRewrite) MustRun(Db, "UPDATE T SET Note = 'again' WHERE Id <= 20");
      MustRun(Db, "COMMIT");
      KillNow();
    }));
    TReader Reader(Path);
    EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), Rows);
    EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T WHERE Note = 'again'"), C.bRewrite ? 20 : 0);
    EXPECT_EQ(Reader.Integrity(), "ok");
  }
}

// Two connections of one process write in turn, as the program's filing and its other writers
// do, and the log is checkpointed and restarted between them: each one's commits survive the
// kill, and a transaction that was still open when the process died leaves nothing.
TEST_F(SQLiteDurabilityTest, TwoConnectionsAndARestartedLogKeepEveryCommit) {
  constexpr int Rows = 2000;
  ASSERT_TRUE(RunAndKill([&] {
    TSQLiteDatabase First(Path);
    First.UseBackgroundCheckpoints();
    MustRun(First, "PRAGMA synchronous = OFF; PRAGMA cache_size = -64");
    MustRun(First, "CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB, Note TEXT)");
    TSQLiteDatabase Second(Path);
    MustRun(Second, "PRAGMA synchronous = OFF; PRAGMA cache_size = -64");
    MustRun(First, "BEGIN");
    MustRun(First, InsertRows(1, Rows));
    MustRun(First, "UPDATE T SET Note = 'again' WHERE Id <= 20");
    MustRun(First, "COMMIT");
    // The log's frames are copied into the database; the next writer starts the log afresh.
    MustRun(Second, "PRAGMA wal_checkpoint(TRUNCATE)");
    MustRun(Second, "BEGIN");
    MustRun(Second, InsertRows(Rows + 1, Rows));
    MustRun(Second, "UPDATE T SET Note = 'again' WHERE Id BETWEEN 2001 AND 2020");
    MustRun(Second, "COMMIT");
    MustRun(First, "BEGIN");
    MustRun(First, InsertRows(2 * Rows + 1, 500));
    KillNow();
  }));
  TReader Reader(Path);
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), 2 * Rows);
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T WHERE Note = 'again'"), 40);
  EXPECT_EQ(Reader.Integrity(), "ok");
}
