#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class TSQLiteDatabase;

// What a failure of a catalog's database says of its file, apart from the statement that met it.
enum TeSQLiteFileFault : uint8_t {
  sqlFileNoFault,      // the statement's own failure, or no SQLite failure at all
  sqlFileDamaged,      // SQLITE_CORRUPT or SQLITE_NOTADB: the file is not a sound database
  sqlFileNotWritable,  // SQLITE_READONLY or SQLITE_CANTOPEN: the file, or a side file SQLite
                       // makes beside it (-wal, -shm, -journal), cannot be written or made
};

// The fault of a result code (extended codes count as their primary code).
TeSQLiteFileFault SQLiteFileFaultOfCode(int32_t Code);
// The fault an exception reports: ESQLiteException's code, or the record layer's EDbError
// with SQLite's code as its error number; sqlFileNoFault for anything else.
TeSQLiteFileFault SQLiteFileFault(const std::exception& E);

// A catalog file up to this size is checked page by page at every open (about a tenth of a
// second for a file this size, read from the disk cache).
constexpr int64_t C_SQLiteWholeCheckBytes = int64_t(64) << 20;

// The check of a catalog's database at open, before anything reads or writes its tables:
// SQLite reads the header (a file that is no database fails with SQLITE_NOTADB, one cut
// shorter than its header says with SQLITE_CORRUPT) and the whole schema; a file of at most
// WholeCheckBytes also gets SQLite's quick check of every page ("PRAGMA quick_check"), which
// finds a page of random bytes wherever it lies. A larger file is not read whole at every
// open: damage in its other pages shows when they are read. Raises ESQLiteException with
// SQLITE_CORRUPT (the quick check's first finding in its text) or SQLite's own failure.
void SQLiteCheckCatalogFile(TSQLiteDatabase& Db, int64_t WholeCheckBytes = C_SQLiteWholeCheckBytes);

// Told of every statement of a TSQLiteDatabase that meets SQLite's damage codes
// (SQLITE_CORRUPT, SQLITE_NOTADB), just before its exception is raised, with the connection,
// the statement's text (or the step that failed, e.g. "BindData") and SQLite's words: damage in
// a page that no check at open read shows first here, wherever the statement runs. Called on
// the statement's thread while it holds the catalog lock, so it only notes the damage and
// hands any work on (it never waits for another thread). None: nothing.
using TfSQLiteDamageHook = std::function<void(const TSQLiteDatabase& Db, const std::string& SQL,
                                              const std::string& Detail)>;
void SQLiteSetDamageHook(TfSQLiteDamageHook Hook);
// Tells the registered hook (SQLiteTable's error path calls it).
void SQLiteTellDamage(const TSQLiteDatabase& Db, const std::string& SQL, const std::string& Detail);
