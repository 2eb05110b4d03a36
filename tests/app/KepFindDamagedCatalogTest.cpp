// The KepFind executable started on a catalog whose Catalog.db is damaged: it says so once, in
// words that name the catalog and its ways on, opens nothing and synchronises nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatProcess.h"
#include "tests/app/KepFindCatalogFixture.h"
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

class KepFindDamagedCatalogTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FConfig = KfTestEnv::MakeTempDir("kfdamcat-config");
    FData = KfTestEnv::MakeTempDir("kfdamcat-data");
    FMaildir = KfTestEnv::MakeTempDir("kfdamcat-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FMaildir / Sub);
    fs::copy_file(fs::path(KEPFIND_CORPORA) / "default" / "cur/31:2,",
                  FMaildir / "cur" / "1700000000.M1P1.kf:2,S");
    SetVar("XDG_CONFIG_HOME", FConfig.string());
    SetVar("XDG_DATA_HOME", FData.string());
    SetVar("MAILDIR", FMaildir.string());
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "2");
    TPlatRegistry::ResetCache();
  }

  std::string Log(const char* FileName) const {
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FData, Ec), End; !Ec && It != End; It.increment(Ec)) {
      if (It->path().filename() != FileName) continue;
      std::ifstream In(It->path(), std::ios::binary);
      std::stringstream S;
      S << In.rdbuf();
      return S.str();
    }
    return {};
  }

  fs::path FConfig;
  fs::path FData;
  fs::path FMaildir;
};

size_t DamCatOccurrences(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}

std::string DamCatReadFile(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

void DamCatWriteFile(const fs::path& File, const std::string& Bytes) {
  std::ofstream(File, std::ios::binary | std::ios::trunc) << Bytes;
}

// The page size the header of a database file gives (bytes 16-17, big-endian; 1 means 65536).
size_t DamCatPageSize(const std::string& Db) {
  const size_t Size = (size_t(uint8_t(Db[16])) << 8) | uint8_t(Db[17]);
  return Size == 1 ? 65536 : Size;
}

// The pages of the database file that hold nothing (SQLite reads them only to reuse them).
int64_t DamCatFreePages(const fs::path& File) {
  sqlite3* Db = nullptr;
  int64_t Free = -1;
  if (sqlite3_open_v2(File.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(Db, "PRAGMA freelist_count", -1, &Statement, nullptr) == SQLITE_OK &&
        sqlite3_step(Statement) == SQLITE_ROW)
      Free = sqlite3_column_int64(Statement, 0);
    sqlite3_finalize(Statement);
  }
  sqlite3_close(Db);
  return Free;
}

std::string DamCatRandomBytes(size_t Count, unsigned Seed) {
  std::mt19937 Rng(Seed);
  std::string Bytes(Count, '\0');
  for (char& C : Bytes) C = char(Rng() & 0xff);
  return Bytes;
}

}  // namespace

// Each kind of damage the trials met: the start tells it once, in one warning that names the
// catalog and the commands that help (Restore from Backup, Rebuild Catalog), instead of raw SQL
// errors; it neither opens the catalog nor runs its start-up synchronisation, and ends normally.
TEST_F(KepFindDamagedCatalogTest, ADamagedCatalogIsNamedOnceAndNeitherOpenedNorSynchronised) {
  struct Case {
    const char* Why;
    std::string (*Damage)(const std::string& Db);
  };
  const Case Cases[] = {
      {"cut to its first pages",
       [](const std::string& Db) { return Db.substr(0, 3 * DamCatPageSize(Db)); }},
      {"cut inside its header", [](const std::string& Db) { return Db.substr(0, 60); }},
      {"replaced by text",
       [](const std::string&) {
         return std::string("This is not a catalog: a text file put in its place.\n");
       }},
      {"a page of random bytes in its middle",
       [](const std::string& Db) {
         const size_t Page = DamCatPageSize(Db);
         const size_t Pages = Db.size() / Page;
         std::string Damaged = Db;
         Damaged.replace((Pages / 2) * Page, Page, DamCatRandomBytes(Page, 11));
         return Damaged;
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    // A fresh data folder each time: its logs are this start's alone.
    FData = KfTestEnv::MakeTempDir("kfdamcat-data");
    SetVar("XDG_DATA_HOME", FData.string());
    const fs::path Folder = KfMakeTestCatalog("Damaged", true);
    const fs::path DbFile = Folder / "Catalog.db";
    const std::string Sound = DamCatReadFile(DbFile);
    ASSERT_GT(Sound.size(), 8 * DamCatPageSize(Sound));
    ASSERT_EQ(DamCatFreePages(DbFile), 0) << "every page, the damaged one too, holds the catalog";
    const std::string Damaged = C.Damage(Sound);
    DamCatWriteFile(DbFile, Damaged);

    EXPECT_EQ(TPlatProcess::Run({"timeout", "60", KEPFIND_EXE, "-o", "Damaged"}), 0);

    const std::string Errors = Log("Error.log");
    EXPECT_EQ(DamCatOccurrences(Errors, "Dialog without a user interface"), 1u) << Errors;
    EXPECT_EQ(DamCatOccurrences(Errors, "is damaged"), 1u) << Errors;
    EXPECT_NE(Errors.find("The catalog 'Damaged' is damaged"), std::string::npos) << Errors;
    EXPECT_NE(Errors.find(DbFile.string()), std::string::npos) << Errors;
    for (const char* Way : {"Restore from Backup", "Rebuild Catalog"})
      EXPECT_NE(Errors.find(Way), std::string::npos) << Way << "\n" << Errors;
    for (const char* Raw : {"Error executing SQL", "malformed", "not a database", "Access violation"})
      EXPECT_EQ(Errors.find(Raw), std::string::npos) << Raw << "\n" << Errors;

    const std::string Startup = Log("Startup.log");
    EXPECT_NE(Startup.find("Startup completed"), std::string::npos) << Startup;
    EXPECT_EQ(Startup.find("Exit CreateViews"), std::string::npos)
        << "the damaged catalog was opened\n" << Startup;
    EXPECT_EQ(Log("Synchronize.log"), "");
    // The catalog is left as it was for the ways on to work with.
    EXPECT_EQ(DamCatReadFile(DbFile), Damaged);
  }
}

// A catalog whose folder cannot be written (no -wal beside it can be made) is named as such,
// not as damaged nor as raw SQL errors.
TEST_F(KepFindDamagedCatalogTest, ACatalogInAReadOnlyFolderIsSaidToBeReadOnly) {
  const fs::path Folder = KfMakeTestCatalog("Locked", true);
  // Root writes into a folder without write permission: the folder is made immutable then.
  const bool bRoot = geteuid() == 0;
  if (bRoot) {
    if (TPlatProcess::Run({"chattr", "+i", Folder.string()}) != 0)
      GTEST_SKIP() << "root writes into read-only folders, and chattr is not allowed here";
  } else {
    fs::permissions(Folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  EXPECT_EQ(TPlatProcess::Run({"timeout", "60", KEPFIND_EXE, "-o", "Locked"}), 0);
  if (bRoot)
    TPlatProcess::Run({"chattr", "-i", Folder.string()});
  else
    fs::permissions(Folder, fs::perms::owner_write, fs::perm_options::add);

  const std::string Errors = Log("Error.log");
  EXPECT_EQ(DamCatOccurrences(Errors, "Dialog without a user interface"), 1u) << Errors;
  EXPECT_NE(Errors.find("The catalog 'Locked' cannot be opened: the catalog folder \"" +
                        Folder.string() + "\" is read-only"),
            std::string::npos)
      << Errors;
  EXPECT_EQ(Errors.find("is damaged"), std::string::npos) << Errors;
  EXPECT_EQ(Errors.find("Error executing SQL"), std::string::npos) << Errors;
  EXPECT_EQ(Log("Synchronize.log"), "");
}

// A catalog too large to be checked page by page at every open, whose message tables are
// damaged: the open finds nothing, and the damage shows where the session first reads those
// pages (the start-up synchronisation, the message list). It is told once, in the same words
// and with the same ways on; no raw SQL box follows, and the synchronisation stops.
TEST_F(KepFindDamagedCatalogTest, DamageMetAfterTheOpenOfALargeCatalogIsToldOnceAndStopsTheSync) {
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const fs::path Folder = KfMakeTestCatalog("Large", true);
  const fs::path DbFile = Folder / "Catalog.db";
  std::vector<int64_t> Roots;
  {
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(DbFile.c_str(), &Db), SQLITE_OK);
    // Past the size that the open checks whole: rows of a table of its own, written back into
    // the file.
    ASSERT_EQ(sqlite3_exec(Db,
                           "CREATE TABLE Padding (B BLOB);"
                           "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N "
                           "WHERE I < 70) INSERT INTO Padding SELECT zeroblob(1048576) FROM N;"
                           "PRAGMA wal_checkpoint(TRUNCATE);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* Stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(Db,
                                 "SELECT rootpage FROM sqlite_master WHERE rootpage > 1 AND "
                                 "tbl_name NOT IN ('KAD.dat', 'KFLv620.dat', 'KSB.dat', 'Padding')",
                                 -1, &Stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(Stmt) == SQLITE_ROW) Roots.push_back(sqlite3_column_int64(Stmt, 0));
    sqlite3_finalize(Stmt);
    sqlite3_close(Db);
  }
  ASSERT_FALSE(Roots.empty());
  std::string Bytes = DamCatReadFile(DbFile);
  ASSERT_GT(Bytes.size(), size_t(64) << 20);
  const size_t Page = DamCatPageSize(Bytes);
  for (int64_t Root : Roots)
    Bytes.replace(size_t(Root - 1) * Page, Page, DamCatRandomBytes(Page, unsigned(Root)));
  DamCatWriteFile(DbFile, Bytes);

  // Without a display to show them on, the boxes of exceptions go to the standard error.
  std::string Console;
  EXPECT_EQ(TPlatProcess::Run({"timeout", "120", "sh", "-c", "exec \"$0\" -o Large 2>&1",
                               KEPFIND_EXE},
                              &Console),
            0);
  EXPECT_EQ(Console.find("ESQLiteException"), std::string::npos)
      << "a box of the raw SQL error\n" << Console;
  EXPECT_EQ(Console.find("malformed"), std::string::npos) << Console;

  const std::string Errors = Log("Error.log");
  EXPECT_EQ(DamCatOccurrences(Errors, "Dialog without a user interface"), 1u) << Errors;
  EXPECT_EQ(DamCatOccurrences(Errors, "is damaged"), 1u) << Errors;
  EXPECT_NE(Errors.find("The catalog 'Large' is damaged"), std::string::npos) << Errors;
  EXPECT_NE(Errors.find("cannot be read as a catalog any more"), std::string::npos)
      << "the open found nothing: the damage was met in use\n" << Errors;
  EXPECT_NE(Errors.find(DbFile.string()), std::string::npos) << Errors;
  for (const char* Way : {"Restore from Backup", "Rebuild Catalog"})
    EXPECT_NE(Errors.find(Way), std::string::npos) << Way << "\n" << Errors;
  const std::string Sync = Log("Synchronize.log");
  EXPECT_EQ(Sync.find("TOO MANY ERRORS"), std::string::npos) << Sync;
  EXPECT_EQ(Sync.find("[Complete] "), std::string::npos) << Sync;
}
