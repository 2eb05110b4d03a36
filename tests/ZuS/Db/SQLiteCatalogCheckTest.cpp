/*
 * Checks that a damaged SQLite catalog file is recognised when it is opened, and that its damage
 * is told apart from other failures. The file tests build a real database, close it, rewrite its
 * bytes and open it again through CatCheckAnswer, which turns the outcome into a string. A size
 * bound decides whether the whole file is checked or only its header and schema. The last test
 * needs no file: it maps result codes and exceptions straight to a fault.
 */
#include "ZuS/Db/SQLiteCatalogCheck.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact; the damage functions work with page offsets and the result is
// written back as a database.
std::string CatCheckRead(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// A closed database of a table and its index, a few hundred pages of 1,024 bytes.
fs::path CatCheckMakeDatabase() {
  const fs::path File = KfTestEnv::MakeTempDir("catcheck") / "Catalog.db";
  // Db is closed when the function returns, so callers read and overwrite a file that no
  // connection holds.
  TSQLiteDatabase Db(File.string());
  Db.ExecSQL("PRAGMA page_size = 1024");
  // SQLite applies a changed page size to an existing database only when it is rebuilt, which
  // VACUUM does.
  Db.ExecSQL("VACUUM");
  Db.ExecSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  Db.ExecSQL("CREATE INDEX t_name ON t (name)");
  Db.BeginTransaction();
  // 3001 is prime and does not divide 7919, so the 3000 names are all different but out of order:
  // 0, 1917, 833 and so on. The index is thus filled at scattered places, not just at its end.
  for (int i = 0; i < 3000; ++i)
    Db.ExecSQL("INSERT INTO t (name) VALUES (?)", {"name number " + std::to_string(i * 7919 % 3001)});
  Db.Commit();
  return File;
}

// The check's answer for the file: "" when it passes, else what it raised and its fault.
std::string CatCheckAnswer(const fs::path& File, int64_t WholeCheckBytes = C_SQLiteWholeCheckBytes) {
  try {
    // Opening is inside the try because a damaged file may already fail there, and that counts as
    // an answer too.
    TSQLiteDatabase Db(File.string());
    SQLiteCheckCatalogFile(Db, WholeCheckBytes);
    return "";
  } catch (const std::exception& E) {
    return std::string(SQLiteFileFault(E) == sqlFileDamaged ? "damaged: " : "other: ") + E.what();
  }
}

// Each kind of damage the trials met is found at open, as the file's damage (not as another
// failure); a sound file passes.
TEST(SQLiteCatalogCheck, FindsEachKindOfDamageAtOpen) {
  struct Case {
    const char* Why;
    std::function<std::string(const std::string&)> Damage;  // the damaged file's bytes
    bool bDamaged;
  };
  auto RandomPage = [](double Where) {
    return [Where](const std::string& Db) {
      const size_t Pages = Db.size() / 1024;
      // Where is a fraction below 1: of 300 pages, 0.1 picks page 30, at byte 30720. Page 0 is
      // spared, since it holds the header, which other cases damage.
      const size_t Page = std::max<size_t>(1, size_t(double(Pages) * Where));
      // Seeding with the page number makes the same page receive the same noise in each run.
      std::mt19937 Rng{static_cast<unsigned>(Page)};
      std::string Damaged = Db;
      for (size_t i = 0; i < 1024; ++i) Damaged[Page * 1024 + i] = char(Rng() & 0xff);
      return Damaged;
    };
  };
  const Case Cases[] = {
      {"sound", [](const std::string& Db) { return Db; }, false},
      {"cut to its first pages", [](const std::string& Db) { return Db.substr(0, 3 * 1024); }, true},
      {"cut inside a page", [](const std::string& Db) { return Db.substr(0, Db.size() / 2 + 100); },
       true},
      {"cut inside its header", [](const std::string& Db) { return Db.substr(0, 60); }, true},
      {"replaced by text", [](const std::string&) { return std::string("not a catalog\n"); }, true},
      {"a random page near its start", RandomPage(0.1), true},
      {"a random page in its middle", RandomPage(0.5), true},
      {"a random page near its end", RandomPage(0.95), true},
  };
  for (const Case& C : Cases) {
    const fs::path File = CatCheckMakeDatabase();
    const std::string Damaged = C.Damage(CatCheckRead(File));
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the check opens it.
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Damaged;
    const std::string Answer = CatCheckAnswer(File);
    if (C.bDamaged)
      EXPECT_EQ(Answer.rfind("damaged: ", 0), 0u) << C.Why << ": " << Answer;
    else
      EXPECT_EQ(Answer, "") << C.Why;
  }
}

// A file past the bound is not read whole at every open: only its header and schema.
TEST(SQLiteCatalogCheck, ALargeFileHasOnlyItsHeaderAndSchemaChecked) {
  const fs::path File = CatCheckMakeDatabase();
  std::string Bytes = CatCheckRead(File);
  const size_t Size = Bytes.size();
  // Overwrites 1,024 bytes in the middle, far from the header, so only a check of the whole file
  // can find them.
  for (size_t i = Size / 2; i < Size / 2 + 1024; ++i) Bytes[i] = 'x';
  std::ofstream(File, std::ios::binary | std::ios::trunc) << Bytes;
  // The bound is inclusive: one byte below the file's size skips the whole check and the damage
  // goes unseen, while a bound equal to the size finds it.
  EXPECT_EQ(CatCheckAnswer(File, int64_t(Size) - 1), "");
  EXPECT_EQ(CatCheckAnswer(File, int64_t(Size)).rfind("damaged: ", 0), 0u);
  std::ofstream(File, std::ios::binary | std::ios::trunc) << "not a catalog\n";
  // Even a bound of 0 leaves the header check in place, which is enough to tell that text is no
  // database.
  EXPECT_EQ(CatCheckAnswer(File, 0).rfind("damaged: ", 0), 0u);
}

TEST(SQLiteCatalogCheck, FaultsOfResultCodesAndExceptions) {
  struct Case {
    int32_t Code;
    TeSQLiteFileFault Fault;
  };
  // Extended codes must count as their primary code, held in the low byte: SQLITE_CORRUPT_INDEX is
  // 779, and 779 & 0xFF is 11, SQLITE_CORRUPT.
  const Case Cases[] = {
      {SQLITE_CORRUPT, sqlFileDamaged},          {SQLITE_CORRUPT_INDEX, sqlFileDamaged},
      {SQLITE_NOTADB, sqlFileDamaged},           {SQLITE_READONLY, sqlFileNotWritable},
      {SQLITE_READONLY_CANTINIT, sqlFileNotWritable}, {SQLITE_CANTOPEN, sqlFileNotWritable},
      {SQLITE_FULL, sqlFileNoFault},             {SQLITE_BUSY, sqlFileNoFault},
      {SQLITE_CONSTRAINT, sqlFileNoFault},       {0, sqlFileNoFault},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(SQLiteFileFaultOfCode(C.Code), C.Fault) << C.Code;
    EXPECT_EQ(SQLiteFileFault(ESQLiteException("x", C.Code)), C.Fault) << C.Code;
    EDbError Db("x");
    Db.FErrorNumber = C.Code;
    EXPECT_EQ(SQLiteFileFault(Db), C.Fault) << C.Code;
  }
  // The text is SQLite's own for a corrupt file, yet an exception without a result code gives no
  // fault: the message is not consulted.
  EXPECT_EQ(SQLiteFileFault(std::runtime_error("database disk image is malformed")), sqlFileNoFault);
}

}  // namespace
