/*
 * Sorts SQLite failures into damaged file, unwritable file or neither, checks a catalog file as a
 * whole, and passes damage met by running statements to one process-wide hook. The check throws
 * its own findings under SQLite's damage code, so the fault functions classify them like SQLite's
 * errors. The hook has its own mutex and can be replaced while other threads report.
 */
#include "ZuS/Db/SQLiteCatalogCheck.h"

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {
std::mutex GDamageHookLock;
TfSQLiteDamageHook GDamageHook;
}  // namespace

void SQLiteSetDamageHook(TfSQLiteDamageHook Hook) {
  std::lock_guard<std::mutex> Guard(GDamageHookLock);
  GDamageHook = std::move(Hook);
}

void SQLiteTellDamage(const TSQLiteDatabase& Db, const std::string& SQL, const std::string& Detail) {
  TfSQLiteDamageHook Hook;
  {
    // Only the copy is made under the mutex; a hook that sets another hook would otherwise
    // deadlock on it.
    std::lock_guard<std::mutex> Guard(GDamageHookLock);
    Hook = GDamageHook;
  }
  if (!Hook) return;
  // An exception from the hook ends here, so the caller still raises SQLite's error.
  try {
    Hook(Db, SQL, Detail);
  } catch (...) {
  }
}

TeSQLiteFileFault SQLiteFileFaultOfCode(int32_t Code) {
  // The low byte is the primary code: 267 (SQLITE_CORRUPT_VTAB) & 0xFF gives 11, SQLITE_CORRUPT.
  switch (Code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return sqlFileDamaged;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
      return sqlFileNotWritable;
    default:
      return sqlFileNoFault;
  }
}

TeSQLiteFileFault SQLiteFileFault(const std::exception& E) {
  if (const auto* Sql = dynamic_cast<const ESQLiteException*>(&E))
    return SQLiteFileFaultOfCode(Sql->FErrorCode);
  if (const auto* Db = dynamic_cast<const EDbError*>(&E))
    return SQLiteFileFaultOfCode(Db->FErrorNumber);
  return sqlFileNoFault;
}

void SQLiteCheckCatalogFile(TSQLiteDatabase& Db, int64_t WholeCheckBytes) {
  // Reading the schema reads the header and every page of the schema's table; SQLite raises
  // its own failure for a damaged one.
  Db.GetTableValue("SELECT COUNT(*) FROM sqlite_master");
  const int64_t Bytes =
      Db.GetTableValue("PRAGMA page_count") * Db.GetTableValue("PRAGMA page_size");
  // 16,384 pages of 4,096 bytes equal the default limit exactly and are still checked.
  if (Bytes > WholeCheckBytes) return;
  // Its rows are "ok", or one finding each (at most the 100 SQLite gives by default).
  std::vector<std::u16string> Findings;
  Db.GetTableStrings("PRAGMA quick_check", Findings);
  if (Findings.size() == 1 && Findings[0] == u"ok") return;
  const std::string First = Findings.empty() ? std::string("no answer") : Utf16ToUtf8(Findings[0]);
  // Thrown directly rather than through RaiseError, so the damage hook is not told of these
  // findings.
  throw ESQLiteException("The quick check of \"" + Db.FileName() + "\" found damage: " + First +
                             (Findings.size() > 1
                                  ? " (and " + std::to_string(Findings.size() - 1) + " more)"
                                  : std::string()),
                         SQLITE_CORRUPT);
}
