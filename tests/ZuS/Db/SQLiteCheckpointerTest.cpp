#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteCheckpointer.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// A raw connection in WAL mode, as the catalog's are.
struct TRawDb {
  explicit TRawDb(const std::string& Path) {
    EXPECT_EQ(
        sqlite3_open_v2(Path.c_str(), &Db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
        SQLITE_OK);
    Exec("PRAGMA journal_mode = wal");
  }
  ~TRawDb() {
    if (Db) sqlite3_close_v2(Db);
  }
  void Exec(const std::string& Sql) {
    char* Error = nullptr;
    ASSERT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error), SQLITE_OK)
        << Sql << ": " << (Error ? Error : "");
  }
  int64_t Value(const std::string& Sql) { return Column(Sql, 0); }
  int64_t Column(const std::string& Sql, int Index) {
    sqlite3_stmt* Stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr), SQLITE_OK) << Sql;
    int64_t V = -1;
    if (sqlite3_step(Stmt) == SQLITE_ROW) V = sqlite3_column_int64(Stmt, Index);
    sqlite3_finalize(Stmt);
    return V;
  }
  // One transaction of Rows rows of about 1 kB each (a page a row, with the index).
  void WriteBatch(int First, int Rows) {
    Exec("BEGIN");
    for (int I = First; I < First + Rows; ++I)
      Exec("INSERT INTO T(Id, Pad) VALUES (" + std::to_string(I) + ", randomblob(1000))");
    Exec("COMMIT");
  }
  sqlite3* Db = nullptr;
};

uintmax_t WalPages(const std::string& Path) {
  std::error_code Ec;
  const uintmax_t Bytes = std::filesystem::file_size(Path + "-wal", Ec);
  return Ec ? 0 : Bytes / (4096 + 24);
}

class SQLiteCheckpointerTest : public ::testing::Test {
 protected:
  void SetUp() override { Path = (KfTestEnv::MakeTempDir("checkpointer") / "Catalog.db").string(); }
  std::string Path;
};

}  // namespace

// A writer committing back to back never copies pages itself, yet its WAL stays bounded: the
// checkpointer's thread copies them, and at the limit a commit waits for it so that the WAL
// starts again. Every row is in the file afterwards, and the file is sound.
TEST_F(SQLiteCheckpointerTest, TheWalStaysBoundedWhileEveryCommitReachesTheFile) {
  constexpr int Start = 100, Limit = 400, Batch = 60, Batches = 60;
  {
    TRawDb Writer(Path);
    Writer.Exec("CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB)");
    TSQLiteCheckpointer Checkpointer(Writer.Db, Path, Start, Limit);
    uintmax_t Largest = 0;
    for (int B = 0; B < Batches; ++B) {
      Writer.WriteBatch(B * Batch, Batch);
      Largest = std::max(Largest, WalPages(Path));
    }
    // A batch is about Batch + a few pages: the WAL may pass the limit by one batch, and
    // by the batch written while the last checkpoint ran.
    EXPECT_LT(Largest, static_cast<uintmax_t>(Limit + 3 * Batch)) << "the WAL kept growing";
    EXPECT_GT(Checkpointer.Checkpoints(), 0u);
    EXPECT_GT(Checkpointer.Waits(), 0u) << "the limit was reached, so some commit waited";
  }
  // Closed (checkpointer first, then the writer): the WAL is gone, every row is in the file.
  EXPECT_FALSE(std::filesystem::exists(Path + "-wal"));
  TRawDb Reader(Path);
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), Batch * Batches);
  sqlite3_stmt* Stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(Reader.Db, "PRAGMA integrity_check", -1, &Stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(Stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 0)), "ok");
  sqlite3_finalize(Stmt);
}

// Small transactions (a search's results written a hundred at a time, say) each leave a WAL
// past the start threshold, since it does not start again while commits follow each other:
// a checkpoint, with its two syncs, is asked for only once enough frames are new since the
// last one copied, not after every commit.
TEST_F(SQLiteCheckpointerTest, SmallCommitsAskForACheckpointPerThresholdOfNewFrames) {
  constexpr int Start = 100, Commits = 300, Rows = 4;
  TRawDb Writer(Path);
  Writer.Exec("CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB)");
  {
    TSQLiteCheckpointer Checkpointer(Writer.Db, Path, Start, 1 << 20);
    for (int C = 0; C < Commits; ++C) {
      Writer.WriteBatch(C * Rows, Rows);
      // As a program does between its small transactions: the checkpoint asked for gets
      // the time to finish, so the count does not depend on the machine's speed.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // About two frames a commit (a leaf page, now and then a second): some 600 frames in
    // all, so a handful of checkpoints; one a commit would be nearly 300. (The first may still
    // be running on a loaded machine: it is waited for.)
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Checkpointer.Checkpoints() == 0 && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::yield();
    EXPECT_GT(Checkpointer.Checkpoints(), 0u);
    EXPECT_LE(Checkpointer.Checkpoints(), 2u * Commits * 3 / Start) << "a checkpoint a commit";
  }
  EXPECT_EQ(Writer.Value("SELECT COUNT(*) FROM T"), Commits * Rows);
}

// A reader that holds an old snapshot keeps the pages it needs in the WAL: the writer must
// not wait for a checkpoint that cannot complete (each commit waits at most for one run),
// and once the reader lets go the next commits bring the WAL down again.
TEST_F(SQLiteCheckpointerTest, AReaderHoldingASnapshotNeitherBlocksTheWriterNorLosesItsRows) {
  constexpr int Start = 50, Limit = 200, Batch = 40;
  TRawDb Writer(Path);
  Writer.Exec("CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB)");
  TSQLiteCheckpointer Checkpointer(Writer.Db, Path, Start, Limit);
  Writer.WriteBatch(0, Batch);
  TRawDb Reader(Path);
  Reader.Exec("BEGIN");
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), Batch);
  for (int B = 1; B <= 20; ++B) Writer.WriteBatch(B * Batch, Batch);
  EXPECT_GT(WalPages(Path), static_cast<uintmax_t>(Limit)) << "the old snapshot pins the WAL";
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), Batch) << "the snapshot is unchanged";
  Reader.Exec("COMMIT");
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), 21 * Batch);
  // The next commit waits for a checkpoint that can now copy everything, so the one after
  // it starts the WAL from its beginning again.
  for (int B = 21; B < 24; ++B) Writer.WriteBatch(B * Batch, Batch);
  EXPECT_LT(Writer.Column("PRAGMA wal_checkpoint(PASSIVE)", 1), Limit + 2 * Batch)
      << "frames in the WAL";
}

// The catalog's connection uses the checkpointer; closing it leaves no WAL behind, and the
// next connection reads every row.
TEST_F(SQLiteCheckpointerTest, TheCatalogConnectionChecksOutItsPagesAndClosesClean) {
  int32_t Result = 0;
  TSQLiteDatabase* Db = OpenCatalogSqlDb(Path, Result);
  ASSERT_EQ(Result, SQLITE_OK);
  ASSERT_NE(Db->Checkpointer(), nullptr);
  Db->ExecSQL("CREATE TABLE T(Id INTEGER PRIMARY KEY, Pad BLOB)");
  for (int B = 0; B < 5; ++B) {
    Db->BeginTransaction();
    for (int I = 0; I < 1000; ++I)
      Db->ExecSQL("INSERT INTO T(Id, Pad) VALUES (" + std::to_string(B * 1000 + I) +
                  ", randomblob(1000))");
    Db->Commit();
  }
  // The commits (past the 1,000 frames of SQLite's own automatic checkpoint) asked for
  // checkpoints without waiting for them.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Db->Checkpointer()->Checkpoints() == 0 && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::yield();
  EXPECT_GT(Db->Checkpointer()->Checkpoints(), 0u);
  CloseCatalogSqlDb();
  EXPECT_FALSE(std::filesystem::exists(Path + "-wal"));
  TRawDb Reader(Path);
  EXPECT_EQ(Reader.Value("SELECT COUNT(*) FROM T"), 5000);
}
