#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ZuS/Db/SQLiteWalAppends.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// A connection; Vfs null for the process's default (the gathering one), "unix" for SQLite's
// own Unix files, which read what is in the file and nothing else.
struct TConn {
  TConn(const std::string& Path, const char* Vfs) {
    EXPECT_EQ(sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Vfs),
              SQLITE_OK);
    Exec("PRAGMA journal_mode = wal");
  }
  ~TConn() { sqlite3_close_v2(Db); }
  int Run(const std::string& Sql) {
    return sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr);
  }
  void Exec(const std::string& Sql) {
    ASSERT_EQ(Run(Sql), SQLITE_OK) << Sql << ": " << sqlite3_errmsg(Db);
  }
  int64_t Value(const std::string& Sql) {
    sqlite3_stmt* Stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr), SQLITE_OK) << Sql;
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
  // Rows rows of Bytes random bytes each, with the index on them.
  int Insert(int Rows, int Bytes) {
    return Run("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " +
               std::to_string(Rows) + ") INSERT INTO T(Pad) SELECT randomblob(" +
               std::to_string(Bytes) + ") FROM N");
  }
  sqlite3* Db = nullptr;
};

// The writes that reach a log file, counted (or refused as a full disk) at the system call:
// SQLite's Unix files let a test replace the calls they make.
struct TWalWriteSpy {
  static inline std::atomic<int> Writes{0};
  static inline std::atomic<bool> DiskFull{false};

  TWalWriteSpy() {
    Writes = 0;
    DiskFull = false;
    for (const char* Name : {"pwrite", "pwrite64"})
      if (Unix->xGetSystemCall(Unix, Name))
        Unix->xSetSystemCall(Unix, Name, reinterpret_cast<sqlite3_syscall_ptr>(&Pwrite));
  }
  ~TWalWriteSpy() {
    for (const char* Name : {"pwrite", "pwrite64"})
      if (Unix->xGetSystemCall(Unix, Name)) Unix->xSetSystemCall(Unix, Name, nullptr);
  }
  static bool IsWal(int Fd) {
    std::error_code Ec;
    const std::string Target =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(Fd), Ec).string();
    return !Ec && Target.size() > 4 && Target.compare(Target.size() - 4, 4, "-wal") == 0;
  }
  static ssize_t Pwrite(int Fd, const void* Data, size_t Bytes, off_t Offset) {
    if (IsWal(Fd)) {
      if (DiskFull) {
        errno = ENOSPC;
        return -1;
      }
      ++Writes;
    }
    return ::pwrite(Fd, Data, Bytes, Offset);
  }
  sqlite3_vfs* Unix = sqlite3_vfs_find("unix");
};

int64_t WalFrames(const std::string& Path) {
  std::error_code Ec;
  const uintmax_t Bytes = std::filesystem::file_size(Path + "-wal", Ec);
  return Ec ? 0 : static_cast<int64_t>(Bytes / (4096 + 24));
}

class SQLiteWalAppendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SQLiteInstallWalAppends());
    ASSERT_STREQ(sqlite3_vfs_find(nullptr)->zName, "kepfind-wal");
    Path = (KfTestEnv::MakeTempDir("walappends") / "Catalog.db").string();
  }
  std::string Path;
};

}  // namespace

// Whatever the shape of a transaction, each commit is in the file when it returns: a reader
// on SQLite's own files (another descriptor, as another process has) sees its rows at once,
// and the log takes far fewer writes than two a page.
TEST_F(SQLiteWalAppendsTest, EveryCommitIsInTheFileWhenItReturns) {
  struct TCase {
    const char* Name;
    int Rows, Bytes;  // of the committed transaction
    int CacheKb;  // the writer's page cache: a small one spills pages before the commit; a large
                  // one (20 MB) holds every page the transaction touches
    bool SpillAndRollBackFirst;
  };
  const TCase Cases[] = {
      {"a commit of a page or two", 3, 100, 20000, false},
      {"a commit of many times what is gathered", 400, 1000, 20000, false},
      {"pages spilled before the commit and read back", 600, 1500, 64, false},
      {"a spilled transaction rolled back, then a commit", 50, 800, 64, true},
      {"rows that run over many overflow pages", 2, 300000, 20000, false},
  };
  TWalWriteSpy Spy;
  TConn Writer(Path, nullptr);
  Writer.Exec("CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB)");
  Writer.Exec("CREATE INDEX TPad ON T(Pad)");
  TConn Reader(Path, "unix");
  int64_t Expected = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Writer.Exec("PRAGMA cache_size = -" + std::to_string(C.CacheKb));
    if (C.SpillAndRollBackFirst) {
      Writer.Exec("BEGIN");
      ASSERT_EQ(Writer.Insert(500, 1500), SQLITE_OK);
      Writer.Exec("ROLLBACK");
    }
    const int64_t FramesBefore = WalFrames(Path);
    Spy.Writes = 0;
    Writer.Exec("BEGIN");
    ASSERT_EQ(Writer.Insert(C.Rows, C.Bytes), SQLITE_OK);
    Writer.Exec("COMMIT");
    Expected += C.Rows;
    EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), Expected);
    EXPECT_EQ(Reader.Value("SELECT SUM(LENGTH(Pad)) FROM T WHERE Id > " +
                           std::to_string(Expected - C.Rows)),
              int64_t{C.Rows} * C.Bytes);
    // A transaction that spills rewrites its frames in place and reads them back, each a
    // write of its own as before; one that does not goes out in a few large writes.
    const int64_t Frames = WalFrames(Path) - FramesBefore;
    if (C.CacheKb > 1000 && Frames > 100) {
      EXPECT_LT(Spy.Writes * 10, 2 * Frames)
          << Frames << " frames took " << Spy.Writes << " writes";
    }
  }
  EXPECT_EQ(Reader.Integrity(), "ok");
}

// With 64 kB pages a frame's page is written straight to the file, not gathered: the frame's
// header gathered before it must reach the file with it, before the commit returns. A process
// killed right after the commit keeps it (no sync writes anything out on the way).
TEST_F(SQLiteWalAppendsTest, ACommitOfPagesTooLargeToGatherIsWholeInTheFile) {
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    sqlite3* Db = nullptr;
    sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const int Rc = sqlite3_exec(Db,
                                "PRAGMA page_size = 65536; PRAGMA journal_mode = wal;"
                                "PRAGMA synchronous = OFF; CREATE TABLE T(Id INTEGER PRIMARY KEY, "
                                "Pad BLOB); INSERT INTO T(Pad) VALUES (randomblob(1000))",
                                nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK) _exit(2);
    raise(SIGKILL);
    _exit(3);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL)
      << "the child's status " << Status;
  TConn Reader(Path, "unix");
  EXPECT_EQ(Reader.Value("PRAGMA page_size"), 65536);
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), 1);
  EXPECT_EQ(Reader.Integrity(), "ok");
}

// A process killed after a commit returned has lost nothing of it, and one killed inside a
// transaction that had spilled pages into the log leaves the last commit's state, whole.
TEST_F(SQLiteWalAppendsTest, AKilledProcessKeepsEveryCommitThatReturned) {
  for (const bool bKillInsideATransaction : {false, true}) {
    SCOPED_TRACE(bKillInsideATransaction ? "killed inside a transaction"
                                         : "killed right after a commit");
    std::filesystem::remove(Path);
    std::filesystem::remove(Path + "-wal");
    std::filesystem::remove(Path + "-shm");
    constexpr int Commits = 4, Rows = 150;
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      sqlite3* Db = nullptr;
      sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      sqlite3_exec(Db,
                   "PRAGMA journal_mode = wal; PRAGMA synchronous = OFF; PRAGMA cache_size = -64;"
                   "CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB)",
                   nullptr, nullptr, nullptr);
      const std::string Batch =
          "BEGIN; WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " +
          std::to_string(Rows) + ") INSERT INTO T(Pad) SELECT randomblob(1200) FROM N;";
      for (int I = 0; I < Commits; ++I)
        if (sqlite3_exec(Db, (Batch + "COMMIT").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
          _exit(2);
      if (bKillInsideATransaction) sqlite3_exec(Db, Batch.c_str(), nullptr, nullptr, nullptr);
      raise(SIGKILL);
      _exit(3);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL)
        << "the child's status " << Status;
    TConn Reader(Path, "unix");
    EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), Commits * Rows);
    EXPECT_EQ(Reader.Integrity(), "ok");
  }
}

// A full disk met while the gathered frames are written out fails the transaction that
// wrote them, which rolls back whole; once there is room again the next commits go on.
TEST_F(SQLiteWalAppendsTest, AFullDiskFailsTheTransactionAndLosesNothingCommitted) {
  TWalWriteSpy Spy;
  TConn Writer(Path, nullptr);
  Writer.Exec("CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB)");
  Writer.Exec("BEGIN");
  ASSERT_EQ(Writer.Insert(100, 500), SQLITE_OK);
  Writer.Exec("COMMIT");
  for (const int Rows : {2, 300}) {  // written out at the commit; written out as gathering fills
    SCOPED_TRACE(Rows);
    Writer.Exec("BEGIN");
    TWalWriteSpy::DiskFull = true;
    int Rc = Writer.Insert(Rows, 1000);
    if (Rc == SQLITE_OK) Rc = Writer.Run("COMMIT");
    TWalWriteSpy::DiskFull = false;
    EXPECT_EQ(Rc, SQLITE_FULL) << sqlite3_errmsg(Writer.Db);
    if (!sqlite3_get_autocommit(Writer.Db)) Writer.Exec("ROLLBACK");
    TConn Reader(Path, "unix");
    EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), 100);
    EXPECT_EQ(Writer.Value("SELECT COUNT(*) FROM T"), 100);
  }
  Writer.Exec("BEGIN");
  ASSERT_EQ(Writer.Insert(20, 500), SQLITE_OK);
  Writer.Exec("COMMIT");
  TConn Reader(Path, "unix");
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), 120);
  EXPECT_EQ(Reader.Integrity(), "ok");
}
