#include "ZuS/Startup/DbStartup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuUtils.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrTable.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbTableClasses.h"

namespace fs = std::filesystem;

namespace {

// ---- Names and texts ------------------------------------------------------------------------

constexpr char C_CatalogDb[] = "Catalog.db";
constexpr char C_CatalogOldDb[] = "Catalog_old.db";
constexpr char C_CatalogConfig[] = "CatalogConfig.xml";
constexpr char C_BackupFolder[] = "Backup";
// The tables that backup, restore and rebuild carry over; everything else is filled again by
// synchronisation.
constexpr std::array<TeDbTableId, 3> C_CoreTables = {dbTableIdAddress, dbTableIdFolder,
                                                     dbTableIdSubject};
constexpr int C_Generations = 3;
constexpr double C_BackupIntervalDays = 3.0;

constexpr char rsRestoreInUse[] = "Cannot restore catalog.\r\n\r\nFile \"%0:s\" is in use";
constexpr char rsRestoreNoBackup[] =
    "Unable to restore catalog from backup.\r\n\r\nNo backup files were found that were older "
    "than the the current files in the catalog.";
constexpr char rsRestoreMightBeInUse[] =
    "Cannot restore catalog.\r\n\r\nFile \"%0:s\" might be in use";
constexpr char rsRestoreRolledBack[] =
    "Cannot restore previous version of catalog.\r\nOriginal catalog restored.\r\n\r\nFile "
    "\"%0:s\" might be inaccessible. ";
// The same roll-back, with what made the restore fail (%0:s), when it is not the backup file.
constexpr char rsRestoreRolledBackCause[] =
    "Cannot restore previous version of catalog.\r\nOriginal catalog restored.\r\n\r\n%0:s";
constexpr char rsRestoreCannotWrite[] = "File \"%0:s\" could not be written: %1:s.";
constexpr char rsRestoreBackupDamaged[] =
    "Unable to restore catalog from backup.\r\n\r\nThe backup file \"%0:s\" is damaged.";
constexpr char rsRebuildNoPrevious[] =
    "Cannot rebuild catalog.\r\nPrevious catalog files not available\r\n\r\nRebuild catalog "
    "using \"%0:s\"";
constexpr char rsResetFolders[] = "Reset Folders";
constexpr char rsRebuildDeleteFailed[] =
    "Cannot rebuild catalog.\r\n\r\nFile \"%0:s\" delete failed";
constexpr char rsRebuildInUse[] = "Cannot rebuild catalog.\r\n\r\nFile \"%0:s\" is in use";
constexpr char rsRebuildSqlInUse[] =
    "Cannot rebuild catalog.\r\nRebuild catalog using 'Reset Folders' \r\n\r\nFile \"%0:s\" is "
    "in use";
constexpr char rsAssertionFailure[] = "Assertion failure";
// A damaged catalog whose write-ahead log still holds pages is set aside under this name (with
// a number from the second on), its log beside it: neither is ever deleted by a step.
constexpr char C_CatalogDamagedStem[] = "Catalog_damaged";

std::string Quoted(TeDbTableId eTableId) {
  return std::string("\"") + acDbTableName[eTableId] + "\"";
}

bool IsWordIndexTable(TeDbTableId eTableId) {
  return eTableId >= dbTableIdIndexDoc && eTableId <= dbTableIdIndexXref;
}

// ---- Seams ----------------------------------------------------------------------------------

TDbStartup::TfDbNewCatalog& NewCatalogHandler() {
  static TDbStartup::TfDbNewCatalog Handler;
  return Handler;
}

TDbStartup::TfDbCatalogConfigQuery& CatalogConfigQuery() {
  static TDbStartup::TfDbCatalogConfigQuery Query;
  return Query;
}

TDbStartup::TfDbStepPoint& StepPointHook() {
  static TDbStartup::TfDbStepPoint Hook;
  return Hook;
}

void StepPoint(const char* sPoint) {
  if (const TDbStartup::TfDbStepPoint& Hook = StepPointHook()) Hook(sPoint);
}

// ---- Files ----------------------------------------------------------------------------------

fs::path FileIn(const std::string& sCatalogPath, const std::string& sName) {
  return fs::path(sCatalogPath) / sName;
}

bool FileExists(const fs::path& Path) {
  std::error_code Ec;
  return fs::is_regular_file(Path, Ec);
}

bool SameFile(const std::string& A, const fs::path& B) {
  std::error_code Ec;
  return fs::equivalent(fs::path(A), B, Ec);
}

bool CatalogSqlDbIsOn(const fs::path& DbFile) {
  return CatalogSqlDb && SameFile(CatalogSqlDb->FileName(), DbFile);
}

// Renames without ever replacing an existing target (a plain rename would silently replace
// a stale Catalog_old.db or a backup generation). False with errno set on failure.
bool RenameNoReplace(const fs::path& From, const fs::path& To) {
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: test first (the catalog folder is this user's).
  std::error_code Ec;
  if (fs::exists(fs::symlink_status(To, Ec))) {
    errno = EEXIST;
    return false;
  }
  return ::rename(From.c_str(), To.c_str()) == 0;
}

// Removes an SQLite file with its side files. False when the database file itself is still
// there afterwards.
bool RemoveDbFile(const fs::path& DbFile) {
  std::error_code Ec;
  for (const char* Suffix : {"-wal", "-shm", "-journal"})
    fs::remove(fs::path(DbFile.string() + Suffix), Ec);
  fs::remove(DbFile, Ec);
  return !fs::exists(fs::symlink_status(DbFile, Ec));
}

// Makes the folder's entries (a rename, a new or removed file) durable.
void SyncFolder(const fs::path& Folder) {
  const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

bool RemoveFile(const fs::path& File) {
  std::error_code Ec;
  fs::remove(File, Ec);
  return !fs::exists(fs::symlink_status(File, Ec));
}

// Copies Source to Target through a temporary file beside Target, so that a failed copy never
// leaves Target cut short. False on failure (Target unchanged then).
bool CopyFileSafely(const fs::path& Source, const fs::path& Target) {
  const fs::path Temp(Target.string() + ".tmp");
  std::error_code Ec;
  fs::copy_file(Source, Temp, fs::copy_options::overwrite_existing, Ec);
  if (Ec) {
    RemoveFile(Temp);
    return false;
  }
  fs::rename(Temp, Target, Ec);
  if (Ec) {
    RemoveFile(Temp);
    return false;
  }
  return true;
}

// ---- Direct SQLite access -------------------------------------------------------------------
//
// Probes and checks of files that are not the open catalog go through a connection of their
// own, opened without the adapter: the adapter creates missing files and switches the
// journal to WAL, which a probe or a check must not do.
class TDirectDb {
 public:
  TDirectDb() = default;
  ~TDirectDb() { Close(); }
  TDirectDb(const TDirectDb&) = delete;
  TDirectDb& operator=(const TDirectDb&) = delete;

  // Opens an existing file (never creating one); false when it cannot be opened.
  bool Open(const fs::path& File, bool bReadOnly) {
    Close();
    int Flags = bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(File.c_str(), &FDb, Flags, nullptr) != SQLITE_OK) {
      Close();
      return false;
    }
    sqlite3_extended_result_codes(FDb, 1);
    return true;
  }
  void Close() {
    if (FDb) sqlite3_close_v2(FDb);
    FDb = nullptr;
  }
  sqlite3* Db() const { return FDb; }

  // Runs a statement without a result; false on failure.
  bool Exec(const char* SQL) {
    return FDb && sqlite3_exec(FDb, SQL, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Whether a table of that name exists (the name is bound). Raises ESQLiteException when the
  // file cannot be read.
  bool TableExists(const std::string& Name) {
    sqlite3_stmt* Stmt = nullptr;
    const char* SQL =
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE";
    int Rc = sqlite3_prepare_v2(FDb, SQL, -1, &Stmt, nullptr);
    if (Rc == SQLITE_OK) {
      sqlite3_bind_text(Stmt, 1, Name.c_str(), int(Name.size()), SQLITE_TRANSIENT);
      Rc = sqlite3_step(Stmt);
    }
    sqlite3_finalize(Stmt);
    if (Rc == SQLITE_ROW) return true;
    if (Rc == SQLITE_DONE) return false;
    throw ESQLiteException(std::string("Failed to read database: ") + sqlite3_errstr(Rc), Rc);
  }
  // Whether "PRAGMA integrity_check" answers exactly one row "ok".
  bool IntegrityOk() {
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, "PRAGMA integrity_check", -1, &Stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(Stmt);
      return false;
    }
    bool bOk = false;
    if (sqlite3_step(Stmt) == SQLITE_ROW) {
      const unsigned char* Text = sqlite3_column_text(Stmt, 0);
      bOk = Text && std::string(reinterpret_cast<const char*>(Text)) == "ok" &&
            sqlite3_step(Stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(Stmt);
    return bOk;
  }

 private:
  sqlite3* FDb = nullptr;
};

// Whether File is a complete backup of the core tables: it opens, passes SQLite's integrity
// check and holds every core table.
bool IsCompleteCoreBackup(const fs::path& File) {
  if (!FileExists(File)) return false;
  TDirectDb Db;
  if (!Db.Open(File, true)) return false;
  try {
    if (!Db.IntegrityOk()) return false;
    for (TeDbTableId Id : C_CoreTables)
      if (!Db.TableExists(acDbTableName[Id])) return false;
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// SQLite's primary answer to BEGIN EXCLUSIVE on the file, asked at once (a lock it gets is let
// go again, and the connection is closed on return); -1 when the file cannot be opened.
int TryExclusiveLock(const fs::path& DbFile) {
  TDirectDb Db;
  if (!Db.Open(DbFile, false)) return -1;
  sqlite3_busy_timeout(Db.Db(), 0);
  const int Rc = sqlite3_exec(Db.Db(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) & 0xff;
  if (Rc == SQLITE_OK) Db.Exec("ROLLBACK");
  return Rc;
}

// What a restore or a rebuild may do with a Catalog.db that is there.
enum TeDbFileRelease : uint8_t {
  eDbFileReleased,      // nobody uses it and no log remains: it may be moved or removed alone
  eDbFileInUse,         // a connection uses it (or it cannot be told): it stays as it is
  eDbFileDamagedLog,    // nobody uses it, SQLite cannot read it, and its log holds pages
};

bool LogHoldsPages(const fs::path& DbFile) {
  std::error_code Ec;
  const uintmax_t Size = fs::file_size(fs::path(DbFile.string() + "-wal"), Ec);
  return !Ec && Size != 0;
}

// Whether any connection, of this process or another, holds a lock on the database file that
// SQLite's exclusive lock would meet (SQLite's connections in WAL mode keep a shared one for as
// long as they are open). Asked through SQLite's own file layer, which takes the lock without
// reading the file or its log, and whose close keeps the locks of this process's other
// connections on the same file (a plain close would drop them all). Also true when the file
// cannot be opened or asked: a file is never taken for free on a guess.
bool DbFileLockedByAnyone(const fs::path& DbFile) {
  sqlite3_vfs* Vfs = sqlite3_vfs_find(nullptr);
  if (!Vfs) return true;
  // The layer reads a database's name as a list of strings ending in an empty one.
  std::string Name = DbFile.string();
  Name.append(4, '\0');
  std::vector<unsigned char> Space(size_t(Vfs->szOsFile), 0);
  auto* File = reinterpret_cast<sqlite3_file*>(Space.data());
  int OutFlags = 0;
  int Rc = Vfs->xOpen(Vfs, Name.c_str(), File, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB,
                      &OutFlags);
  if (Rc == SQLITE_OK) {
    Rc = File->pMethods->xLock(File, SQLITE_LOCK_SHARED);
    if (Rc == SQLITE_OK) Rc = File->pMethods->xLock(File, SQLITE_LOCK_EXCLUSIVE);
    File->pMethods->xUnlock(File, SQLITE_LOCK_NONE);
  }
  if (File->pMethods) File->pMethods->xClose(File);
  return Rc != SQLITE_OK;
}

// Whether a process other than this one holds a lock on a file that no connection of this
// process has open (F_GETLK never answers with the asking process's own locks; closing the
// descriptor it needs would drop them).
bool OtherProcessLocks(const fs::path& File) {
  const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno != ENOENT;
  struct flock Lock {};
  Lock.l_type = F_WRLCK;
  Lock.l_whence = SEEK_SET;
  const bool bLocked = ::fcntl(Fd, F_GETLK, &Lock) != 0 || Lock.l_type != F_UNLCK;
  ::close(Fd);
  return bLocked;
}

// What a look at a database file whose log holds pages found, made without ever writing the
// log back into the file (or removing it).
enum TeDbLogProbe : uint8_t { eLogProbeSound, eLogProbeDamaged, eLogProbeInUse };

// Opens the file in SQLite's exclusive locking mode, set before anything is read: the log is
// then read only under an exclusive lock of the file, which any other connection (of this
// process too, even one that only reads) refuses. Damage: SQLITE_CORRUPT or SQLITE_NOTADB from
// the schema or, for a file of at most 64 MB, the quick check, or a file cut shorter than
// SQLite's own checkpoint accepts (shorter than its pages less the log and one lock page:
// then no connection can ever write the log back).
TeDbLogProbe ProbeDbFileKeepingLog(const fs::path& DbFile) {
  TDirectDb Db;
  if (!Db.Open(DbFile, false)) return eLogProbeInUse;
  sqlite3_db_config(Db.Db(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(Db.Db(), 0);
  auto Answer = [](int Rc) {
    Rc &= 0xff;
    if (Rc == SQLITE_CORRUPT || Rc == SQLITE_NOTADB) return eLogProbeDamaged;
    return eLogProbeInUse;  // busy, locked, or not known: never taken for free
  };
  if (!Db.Exec("PRAGMA locking_mode = EXCLUSIVE")) return eLogProbeInUse;
  int Rc = sqlite3_exec(Db.Db(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  if (Rc != SQLITE_OK) return Answer(Rc);
  Db.Exec("ROLLBACK");
  Rc = sqlite3_exec(Db.Db(), "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (Rc != SQLITE_OK) return Answer(Rc);
  sqlite3_stmt* Stmt = nullptr;
  int64_t Bytes = -1;
  Rc = sqlite3_prepare_v2(Db.Db(),
                          "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size",
                          -1, &Stmt, nullptr);
  if (Rc == SQLITE_OK && (Rc = sqlite3_step(Stmt)) == SQLITE_ROW)
    Bytes = sqlite3_column_int64(Stmt, 0);
  sqlite3_finalize(Stmt);
  if (Bytes < 0) return Answer(Rc);
  std::error_code Ec;
  const int64_t FileBytes = int64_t(fs::file_size(DbFile, Ec));
  const int64_t LogBytes = Ec ? 0 : int64_t(fs::file_size(fs::path(DbFile.string() + "-wal"), Ec));
  if (!Ec && FileBytes + 65536 + LogBytes < Bytes) return eLogProbeDamaged;
  if (Bytes > 64 * 1024 * 1024) return eLogProbeSound;
  if (sqlite3_prepare_v2(Db.Db(), "PRAGMA quick_check", -1, &Stmt, nullptr) != SQLITE_OK)
    return Answer(sqlite3_errcode(Db.Db()));
  Rc = sqlite3_step(Stmt);
  const unsigned char* Text = Rc == SQLITE_ROW ? sqlite3_column_text(Stmt, 0) : nullptr;
  const bool bOk = Text && std::string(reinterpret_cast<const char*>(Text)) == "ok";
  if (Rc != SQLITE_ROW) Rc = sqlite3_errcode(Db.Db());
  sqlite3_finalize(Stmt);
  if (bOk) return eLogProbeSound;
  return Rc == SQLITE_ROW ? eLogProbeDamaged : Answer(Rc);
}

// Whether no other connection uses the database file, so that it may be moved or removed:
// nothing else holds SQLite's lock on it (BEGIN EXCLUSIVE is not answered SQLITE_BUSY or
// SQLITE_LOCKED), and after this check's connection closes no write-ahead log remains
// (closing the last connection writes the log back into the file, so the file can then be
// moved alone).
// A file SQLite finds damaged (SQLITE_CORRUPT, SQLITE_NOTADB) is free too: it is what a
// restore or a rebuild replaces, and the catalog's connection that met the damage has been
// closed. SQLite never reads the log of such a file, so an empty log beside it (the one the
// failed open made) is only left over and goes with its index.
// A log that holds pages is looked at first without writing it back: a file SQLite cannot
// read (a file cut short cannot even take its log back) that no connection has open is
// eDbFileDamagedLog, and the log must go wherever the file goes (left here it would be read
// into the next file of this name; removed, its pages would be lost).
TeDbFileRelease ReleaseDbFile(const fs::path& DbFile) {
  if (CatalogSqlDbIsOn(DbFile)) return eDbFileInUse;
  std::error_code Ec;
  if (LogHoldsPages(DbFile)) {
    // SQLite takes an empty file for a new database and deletes a log beside it unread: no
    // connection may read it, so only the locks held on it tell whether it is used (the
    // index's only once no connection of this process holds the file).
    if (fs::file_size(DbFile, Ec) == 0 && !Ec) {
      if (DbFileLockedByAnyone(DbFile) || OtherProcessLocks(DbFile.string() + "-shm"))
        return eDbFileInUse;
      return eDbFileDamagedLog;
    }
    switch (ProbeDbFileKeepingLog(DbFile)) {
      case eLogProbeDamaged:
        return eDbFileDamagedLog;
      case eLogProbeInUse:
        return eDbFileInUse;
      case eLogProbeSound:
        break;
    }
  }
  const int Rc = TryExclusiveLock(DbFile);
  const bool bDamaged = Rc == SQLITE_CORRUPT || Rc == SQLITE_NOTADB;
  if (Rc != SQLITE_OK && !bDamaged) return eDbFileInUse;
  const fs::path Log(DbFile.string() + "-wal");
  if (!fs::exists(fs::symlink_status(Log, Ec))) return eDbFileReleased;
  if (!bDamaged || LogHoldsPages(DbFile)) return eDbFileInUse;
  return RemoveFile(Log) && RemoveFile(fs::path(DbFile.string() + "-shm")) ? eDbFileReleased
                                                                          : eDbFileInUse;
}

// Sets a damaged Catalog.db aside with its log (see C_CatalogDamagedStem): the log goes first,
// so that a log is never left under the name of a file it does not belong to, then the
// file; the index goes (SQLite makes it again from the log). The new name, or empty when a
// rename failed (then nothing has moved).
fs::path SetDamagedCatalogAside(const fs::path& DbFile) {
  const fs::path Folder = DbFile.parent_path();
  std::error_code Ec;
  fs::path Aside;
  for (int N = 1; N < 1000 && Aside.empty(); ++N) {
    const fs::path Name =
        Folder / (std::string(C_CatalogDamagedStem) + (N == 1 ? "" : "_" + std::to_string(N)) + ".db");
    if (!fs::exists(fs::symlink_status(Name, Ec)) &&
        !fs::exists(fs::symlink_status(fs::path(Name.string() + "-wal"), Ec)))
      Aside = Name;
  }
  if (Aside.empty()) return {};
  const fs::path Log(DbFile.string() + "-wal");
  const fs::path AsideLog(Aside.string() + "-wal");
  if (!RenameNoReplace(Log, AsideLog)) return {};
  RemoveFile(fs::path(DbFile.string() + "-shm"));
  if (!RenameNoReplace(DbFile, Aside)) {
    RenameNoReplace(AsideLog, Log);
    return {};
  }
  SyncFolder(Folder);
  TLumLog::WriteLogFileNoMax("TDbStartup: the damaged catalog \"" + DbFile.string() +
                             "\" and its write-ahead log were set aside as \"" + Aside.string() +
                             "\"");
  StepPoint("damaged catalog set aside");
  return Aside;
}

// Puts a damaged catalog set aside back in place of a missing Catalog.db: the file first,
// then its log. False when it stays aside (logged).
bool PutDamagedCatalogBack(const fs::path& Aside, const fs::path& DbFile) {
  const bool bBack = RenameNoReplace(Aside, DbFile) &&
                     RenameNoReplace(fs::path(Aside.string() + "-wal"),
                                     fs::path(DbFile.string() + "-wal"));
  SyncFolder(DbFile.parent_path());
  if (!bBack)
    TLumLog::WriteLogFileNoMax("TDbStartup: the damaged catalog set aside as \"" +
                               Aside.string() + "\" could not be put back");
  return bBack;
}

// Whether a record file can be opened for exclusive reading and writing.
bool CanOpenExclusive(const fs::path& File) {
  int Fd = ::open(File.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool bLocked = ::flock(Fd, LOCK_EX | LOCK_NB) == 0;
  ::close(Fd);
  return bLocked;
}

// Whether another connection works on the database file: its write lock cannot be taken at
// once, or a write-ahead log stays after this check's connection closes. A file that is no
// database at all is in nobody's use.
bool DbFileInUse(const fs::path& DbFile) {
  const int Rc = TryExclusiveLock(DbFile);
  if (Rc == SQLITE_BUSY || Rc == SQLITE_LOCKED) return true;
  if (Rc != SQLITE_OK) return false;
  std::error_code Ec;
  return fs::exists(fs::path(DbFile.string() + "-wal"), Ec);
}

void FullLog(const std::string& Text) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(Text);
}

// ---- Interrupted restores and rebuilds ------------------------------------------------------
//
// A restore or a rebuild moves Catalog.db aside to Catalog_old.db and fills a fresh catalog;
// a process that dies in between leaves the user's data in Catalog_old.db. The step file
// beside it says that the move belongs to a step, and its lock says whether that step is
// still running: a lock (flock) goes with the process that holds it, however it ends. The
// file's first line is the step's state, rewritten in place (same length) when the copy
// into the fresh catalog has committed, so the lock stays on the same file throughout.

constexpr char C_StepFile[] = "Catalog_old.db.step";
constexpr char C_StepFileNew[] = "Catalog_old.db.step.new";
constexpr char C_StateMoved[] = "state=moved \n";
constexpr char C_StateCopied[] = "state=copied\n";
static_assert(sizeof(C_StateMoved) == sizeof(C_StateCopied));

enum TeCatalogStepKind : uint8_t { eStepRestore, eStepRebuild };

bool WriteAt(int Fd, const std::string& Text, off_t Offset) {
  size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = ::pwrite(Fd, Text.data() + Done, Text.size() - Done, off_t(Offset + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += size_t(N);
  }
  return true;
}

// Whether the descriptor is still the file at Path (nobody removed or replaced it).
bool IsFileAt(int Fd, const fs::path& Path) {
  struct stat Open;
  struct stat Named;
  return ::fstat(Fd, &Open) == 0 && ::stat(Path.c_str(), &Named) == 0 &&
         Open.st_dev == Named.st_dev && Open.st_ino == Named.st_ino;
}

// Opens File and takes its lock without waiting; -1 when it cannot be opened, is locked by
// a running step, or was removed or replaced meanwhile.
int LockStepFile(const fs::path& File) {
  const int Fd = ::open(File.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) return -1;
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 || !IsFileAt(Fd, File)) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

// A running step: its step file, locked for as long as the object lives.
class TCatalogStep {
 public:
  // Writes and locks the step file of a step that is about to move Catalog.db aside. The
  // file is complete and durable before it appears under its name. nullptr when a step
  // file is in the way or cannot be written.
  static std::unique_ptr<TCatalogStep> Begin(const std::string& sCatalogPath,
                                             TeCatalogStepKind eKind, int iGeneration) {
    const fs::path Folder(sCatalogPath);
    const fs::path Temp = Folder / C_StepFileNew;
    const int Fd = ::open(Temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Fd < 0) return nullptr;
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 || !IsFileAt(Fd, Temp)) {
      ::close(Fd);
      return nullptr;
    }
    const std::string Text = std::string(C_StateMoved) + "kind=" +
                             (eKind == eStepRestore ? "restore" : "rebuild") +
                             "\ngeneration=" + std::to_string(iGeneration) + "\n";
    if (::ftruncate(Fd, 0) != 0 || !WriteAt(Fd, Text, 0) || ::fsync(Fd) != 0 ||
        !RenameNoReplace(Temp, Folder / C_StepFile)) {
      ::unlink(Temp.c_str());
      ::close(Fd);
      return nullptr;
    }
    SyncFolder(Folder);
    return std::unique_ptr<TCatalogStep>(new TCatalogStep(sCatalogPath, Fd));
  }

  // Gives the step up: the lock goes, the step file stays for the next opening to recover.
  ~TCatalogStep() {
    if (FFd >= 0) ::close(FFd);
  }
  TCatalogStep(const TCatalogStep&) = delete;
  TCatalogStep& operator=(const TCatalogStep&) = delete;

  // The copy into the fresh catalog has committed: from now on the step is finished, never
  // undone.
  void MarkCopied() {
    if (!WriteAt(FFd, C_StateCopied, 0) || ::fdatasync(FFd) != 0)
      TLumLog::WriteLogFileNoMax("TDbStartup: the step file could not be marked: " +
                                 (fs::path(FCatalogPath) / C_StepFile).string());
  }

  // The step is complete (or wholly undone): the step file goes, after the step's own
  // renames and removals are durable.
  void End() {
    SyncFolder(FCatalogPath);
    ::unlink((fs::path(FCatalogPath) / C_StepFile).c_str());
    SyncFolder(FCatalogPath);
    ::close(FFd);
    FFd = -1;
  }

  bool IsFor(const std::string& sCatalogPath) const {
    std::error_code Ec;
    return fs::equivalent(fs::path(FCatalogPath), fs::path(sCatalogPath), Ec);
  }

 private:
  TCatalogStep(std::string sCatalogPath, int Fd) : FCatalogPath(std::move(sCatalogPath)), FFd(Fd) {}

  std::string FCatalogPath;
  int FFd = -1;
};

// The rebuild this process runs, from its phase 1 to the end of its SQL phase.
std::unique_ptr<TCatalogStep>& HeldRebuildStep() {
  static std::unique_ptr<TCatalogStep> Step;
  return Step;
}

// A step file's record. An unreadable one counts as not copied: undoing never loses the data
// in Catalog_old.db.
struct TrCatalogStepRecord {
  bool bCopied = false;
  TeCatalogStepKind eKind = eStepRebuild;
  int iGeneration = -1;
};

TrCatalogStepRecord ReadStepRecord(int Fd) {
  TrCatalogStepRecord Record;
  std::string Text(512, '\0');
  const ssize_t N = ::pread(Fd, Text.data(), Text.size(), 0);
  Text.resize(N > 0 ? size_t(N) : 0);
  Record.bCopied = Text.rfind(C_StateCopied, 0) == 0;
  if (Text.find("\nkind=restore\n") != std::string::npos) Record.eKind = eStepRestore;
  const size_t At = Text.find("\ngeneration=");
  if (At != std::string::npos) {
    const char Digit = At + 12 < Text.size() ? Text[At + 12] : '\0';
    if (Digit >= '0' && Digit <= '9') Record.iGeneration = Digit - '0';
  }
  return Record;
}

// Aborts the session's transaction after a failure; the failure itself is what the caller
// reports, so an abort that fails too is only logged.
void AbortQuietly(TDbStartupSession& Session) {
  try {
    Session.AbortTransaction();
  } catch (const std::exception& E) {
    TLumLog::WriteLogFileNoMax(std::string("TDbStartup AbortTransaction failed: ") + E.what());
  }
}

// ---- Existence probes -----------------------------------------------------------------------

// Counts found and missing tables of one folder. In SQL mode a table is found as a file of
// its name or as a table of the folder's database (when the folder has one).
class TTableProbe {
 public:
  TTableProbe(const std::string& sCatalogPath, TSQLiteDatabase* SqlDb, TDirectDb* DirectDb)
      : FCatalogPath(sCatalogPath), FSqlDb(SqlDb), FDirectDb(DirectDb) {}

  bool Probe(TeDbTableId eTableId) {
    const std::string Name = acDbTableName[eTableId];
    bool bFound = FileExists(FileIn(FCatalogPath, Name));
    if (!bFound && SqlMigratedTable) {
      if (FSqlDb)
        bFound = FSqlDb->TableExists(Name);
      else if (FDirectDb)
        bFound = FDirectDb->TableExists(Name);
    }
    ++(bFound ? FFound : FMissing);
    return bFound;
  }

  int32_t FFound = 0;
  int32_t FMissing = 0;

 private:
  std::string FCatalogPath;
  TSQLiteDatabase* FSqlDb;
  TDirectDb* FDirectDb;
};

// The catalog's connection settings of the existence check, and their start-up trace.
void ApplyStartupPragmas(TSQLiteDatabase& Db) {
  if (!Db.IsTransactionOpen()) {
    const int64_t iSync = Db.GetTableValue("PRAGMA synchronous");
    auto ExecIgnoringErrors = [&Db](const char* SQL) {
      try {
        Db.ExecSQL(SQL);
      } catch (const std::exception&) {
      }
    };
    // NORMAL, not OFF: in WAL mode a power loss then costs at most the last commits, never
    // the catalog, at nearly the same speed.
    if (iSync != 1) ExecIgnoringErrors("PRAGMA synchronous = NORMAL");
    ExecIgnoringErrors("PRAGMA locking_mode=NORMAL");
    ExecIgnoringErrors("PRAGMA journal_mode = wal");
    ExecIgnoringErrors("PRAGMA foreign_keys = ON");
  }
  const int64_t iSync = Db.GetTableValue("PRAGMA synchronous");
  const std::string sLock = Utf16ToUtf8(Db.GetTableString("PRAGMA locking_mode"));
  const std::string sJournal = Utf16ToUtf8(Db.GetTableString("PRAGMA journal_mode"));
  const std::string sForeignKeys = Utf16ToUtf8(Db.GetTableString("PRAGMA foreign_keys"));
  TraceStartup("DbStartup; pragma sync/lock/journal/foreign_keys: " + std::to_string(iSync) +
               " / " + sLock + " / " + sJournal + " / " + sForeignKeys);
  Db.SetSynchronised(false);
}

void CopyIgnoringErrors(const fs::path& From, const fs::path& To) {
  std::error_code Ec;
  fs::copy_file(From, To, fs::copy_options::overwrite_existing, Ec);
}

// ---- Backup and restore helpers -------------------------------------------------------------

// "<backup folder>/<stem>_<n><extension>".
fs::path GenerationFile(const fs::path& BackupFolder, const std::string& sFileName,
                        const std::string& sGeneration) {
  const fs::path Name(sFileName);
  return BackupFolder / (Name.stem().string() + "_" + sGeneration + Name.extension().string());
}

fs::path GenerationFile(const fs::path& BackupFolder, const std::string& sFileName,
                        int iGeneration) {
  return GenerationFile(BackupFolder, sFileName, std::to_string(iGeneration));
}

// Copies the core tables of the catalog into a new database file Target (rows and columns
// only), leaves it in the rollback-journal mode so that it is one self-contained file, and
// checks it. Raises the adapter's error when a statement fails.
bool BuildCoreBackup(const fs::path& Source, const fs::path& Target) {
  int32_t iResults = 0;
  {
    TSQLiteDatabase Backup(Target.string());
    Backup.ExecSQL("ATTACH DATABASE ? AS Catalog", {Source.string()});
    try {
      if (!Backup.IsTransactionOpen()) Backup.BeginTransaction();
      for (TeDbTableId Id : C_CoreTables)
        iResults += Backup.ExecSQL("CREATE TABLE " + Quoted(Id) + " AS SELECT * FROM Catalog." +
                                   Quoted(Id));
      iResults += Backup.Commit();
    } catch (...) {
      if (Backup.IsTransactionOpen()) {
        try {
          Backup.Rollback();
        } catch (const std::exception&) {
        }
      }
      try {
        Backup.ExecSQL("DETACH Catalog");
      } catch (const std::exception&) {
      }
      throw;
    }
    Backup.ExecSQL("DETACH Catalog");
    Backup.ExecSQL("PRAGMA journal_mode = DELETE");
  }
  if (iResults != 0) {
    TLumLog::WriteLogFileNoMax(
        "TDbStartup.BackupCoreFilesBeforeDbOpen - Failed to create new tables");
    return false;
  }
  if (!IsCompleteCoreBackup(Target)) {
    TLumLog::WriteLogFileNoMax(
        "TDbStartup.BackupCoreFilesBeforeDbOpen - New backup failed its check");
    return false;
  }
  return true;
}

// Copies the core tables of the attached database OldCatalog over those of Db. Raises
// rsRebuildNoPrevious when the statements report a failure; the adapter's errors propagate.
// The attachment and the transaction this opened are ended on every path.
void CopyCoreTablesFrom(TSQLiteDatabase& Db, const fs::path& OldFile) {
  Db.ExecSQL("ATTACH DATABASE ? AS OldCatalog", {OldFile.string()});
  int32_t iResults = 0;
  bool bBegun = false;
  try {
    if (!Db.IsTransactionOpen()) {
      Db.BeginTransaction();
      bBegun = true;
    }
    for (TeDbTableId Id : C_CoreTables)
      iResults += Db.ExecSQL("INSERT OR REPLACE INTO " + Quoted(Id) + " SELECT * FROM OldCatalog." +
                             Quoted(Id));
    iResults += Db.Commit();
    bBegun = false;
    iResults += Db.ExecSQL("DETACH OldCatalog");
  } catch (...) {
    if (bBegun && Db.IsTransactionOpen()) {
      try {
        Db.Rollback();
      } catch (const std::exception&) {
      }
    }
    try {
      Db.ExecSQL("DETACH OldCatalog");
    } catch (const std::exception&) {
    }
    throw;
  }
  if (iResults != 0) throw ELumMessage(Format(rsRebuildNoPrevious, {rsResetFolders}));
}

// One file of one generation. Usable when the backup exists and is older than the current
// file (or the current file is missing). With bCommit the file is restored; with
// bSetDamagedAside a damaged Catalog.db whose log holds pages is set aside with its log (and
// put back if the restore fails) instead of being moved to Catalog_old.db and removed.
bool RestoreFile(const std::string& sCatalogPath, const fs::path& BackupFolder,
                 const std::string& sFileName, int iGeneration, bool bCommit,
                 bool bSetDamagedAside = false) {
  const fs::path Backup = GenerationFile(BackupFolder, sFileName, iGeneration);
  const fs::path Current = FileIn(sCatalogPath, sFileName);
  const double BackupDate = TDbStartup::GetFileDate(Backup.string());
  if (BackupDate == 0) return false;
  const double CurrentDate = TDbStartup::GetFileDate(Current.string());
  if (CurrentDate != 0 && !(CurrentDate > BackupDate)) return false;
  if (!bCommit) return true;

  if (sFileName != C_CatalogDb) {
    CopyFileSafely(Backup, Current);
    return true;
  }

  const fs::path OldFile = FileIn(sCatalogPath, C_CatalogOldDb);
  fs::path DamagedAside;
  if (bSetDamagedAside && FileExists(Current)) {
    DamagedAside = SetDamagedCatalogAside(Current);
    if (DamagedAside.empty()) throw ELumMessage(Format(rsRestoreInUse, {Current.string()}));
  }
  // A missing Catalog.db has nothing to move aside; the fresh catalog takes its place.
  const bool bMoved = FileExists(Current);
  std::unique_ptr<TCatalogStep> Step;
  if (bMoved) {
    // A Catalog_old.db still here could not be recovered: it may hold the user's data, so it
    // is never replaced, and the message names it.
    std::error_code Ec;
    if (fs::exists(fs::symlink_status(OldFile, Ec)))
      throw ELumMessage(Format(rsRestoreInUse, {OldFile.string()}));
    Step = TCatalogStep::Begin(sCatalogPath, eStepRestore, iGeneration);
    if (!Step)
      throw ELumMessage(Format(rsRestoreInUse, {FileIn(sCatalogPath, C_StepFile).string()}));
    StepPoint("step file written");
    if (!RenameNoReplace(Current, OldFile)) {
      const bool bOldInTheWay = fs::exists(fs::symlink_status(OldFile, Ec));
      Step->End();
      throw ELumMessage(Format(rsRestoreInUse, {(bOldInTheWay ? OldFile : Current).string()}));
    }
    StepPoint("catalog moved");
  }

  std::unique_ptr<TSQLiteDatabase> OwnConnection;
  try {
    const TDbStartup::TfDbNewCatalog& Handler = NewCatalogHandler();
    if (Handler)
      Handler(sCatalogPath);
    else
      TDbStartup::CreateNewCatalog(sCatalogPath);
    StepPoint("fresh catalog made");

    TSQLiteDatabase* Db = nullptr;
    if (CatalogSqlDbIsOn(Current)) {
      Db = CatalogSqlDb;
    } else {
      OwnConnection = std::make_unique<TSQLiteDatabase>(Current.string());
      Db = OwnConnection.get();
    }
    try {
      CopyCoreTablesFrom(*Db, Backup);
    } catch (const ESQLiteException& E) {
      const int32_t Code = E.FErrorCode & 0xff;
      if (Code == SQLITE_CANTOPEN || Code == SQLITE_BUSY || Code == SQLITE_NOTADB)
        throw ELumMessage(Format(rsRestoreMightBeInUse, {Backup.string()}));
      throw;
    }
    OwnConnection.reset();
    StepPoint("core tables copied");
  } catch (...) {
    // Put the original catalog back; the fresh one goes. The message says what failed: the
    // backup that could not be read, or the cause itself (a full disk, a folder that may not
    // be written, ...), which is otherwise only in the log.
    std::string sReason = "unknown error";
    std::string sMessage = Format(rsRestoreRolledBack, {Backup.string()});
    try {
      throw;
    } catch (const ESQLiteException& E) {
      sReason = E.what();
      if (const char* Words = sqlite3_errstr(E.FErrorCode & 0xff); Words && E.FErrorCode != 0)
        sMessage = Format(rsRestoreRolledBackCause,
                          {Format(rsRestoreCannotWrite, {Current.string(), std::string(Words)})});
    } catch (const ELumMessage& E) {
      sReason = E.what();
      // The backup itself could not be attached: the message above names it.
      if (E.Message() != Format(rsRestoreMightBeInUse, {Backup.string()}))
        sMessage = Format(rsRestoreRolledBackCause, {E.Message()});
    } catch (const std::exception& E) {
      sReason = E.what();
      sMessage = Format(rsRestoreRolledBackCause, {sReason});
    } catch (...) {
    }
    TLumLog::WriteLogFileNoMax("TDbStartup.RestoreCoreFilesFromBackup failed: " + sReason);
    OwnConnection.reset();
    if (CatalogSqlDbIsOn(Current)) CloseCatalogSqlDb();
    RemoveDbFile(Current);
    if (bMoved) {
      if (RenameNoReplace(OldFile, Current))
        Step->End();
      else  // the step file stays: the next opening puts the catalog back
        TLumLog::WriteLogFileNoMax("TDbStartup.RestoreCoreFilesFromBackup: \"" +
                                   OldFile.string() + "\" could not be put back");
    }
    if (!DamagedAside.empty()) PutDamagedCatalogBack(DamagedAside, Current);
    throw ELumMessage(sMessage);
  }

  // The fresh catalog holds the backup's core tables: from here on the restore is finished,
  // never undone. The configuration file belongs to the same step.
  if (Step) {
    Step->MarkCopied();
    StepPoint("copy marked");
  }
  RestoreFile(sCatalogPath, BackupFolder, C_CatalogConfig, iGeneration, true);
  StepPoint("configuration restored");
  if (bMoved) {
    RemoveDbFile(OldFile);
    StepPoint("old catalog removed");
  }
  if (Step) Step->End();
  return true;
}

// The newest generation that a restore takes: both its files exist, its Catalog.db is older
// than the current one (any, when Catalog.db is missing) and is a complete backup. -1 when
// none is; sDamaged then names the newest generation's Catalog.db that qualified but is not
// a complete backup (empty when there was none). With bOpenCatalog the catalog may be open:
// its latest changes may still be in its log, whose time then counts as the catalog's (closing
// it writes them into Catalog.db).
int RestorableGeneration(const std::string& sCatalogPath, const fs::path& BackupFolder,
                         std::string& sDamaged, bool bOpenCatalog = false) {
  sDamaged.clear();
  const fs::path Current = FileIn(sCatalogPath, C_CatalogDb);
  double CurrentDate = TDbStartup::GetFileDate(Current.string());
  if (bOpenCatalog && CurrentDate != 0)
    CurrentDate = std::max(CurrentDate, TDbStartup::GetFileDate(Current.string() + "-wal"));
  for (int iGeneration = 0; iGeneration < C_Generations; ++iGeneration) {
    const fs::path Db = GenerationFile(BackupFolder, C_CatalogDb, iGeneration);
    if (!FileExists(Db) || !FileExists(GenerationFile(BackupFolder, C_CatalogConfig, iGeneration)))
      continue;
    // As RestoreFile asks: a backup older than the catalog (any, without one).
    const double BackupDate = TDbStartup::GetFileDate(Db.string());
    if (BackupDate == 0 || (CurrentDate != 0 && !(CurrentDate > BackupDate))) continue;
    if (IsCompleteCoreBackup(Db)) return iGeneration;
    TLumLog::WriteLogFileNoMax("TDbStartup.RestoreCoreFilesFromBackup - incomplete backup " +
                               Db.string());
    if (sDamaged.empty()) sDamaged = Db.string();
  }
  return -1;
}

// The message of a restore that found no generation to take.
std::string NoRestorableGenerationText(const std::string& sDamaged) {
  return sDamaged.empty() ? std::string(rsRestoreNoBackup)
                          : Format(rsRestoreBackupDamaged, {sDamaged});
}

// ---- Creation of a new catalog --------------------------------------------------------------
//
// A new catalog is built whole under a temporary name beside Catalog.db and takes the name
// Catalog.db only once every table and the default folders are in it and on disk: a process
// that dies while creating a catalog leaves either no catalog, which the next opening creates
// again, or a complete one, never a folder table without its folders. The builder holds a lock
// (flock) on the temporary file for as long as it builds, so a temporary catalog that nobody
// holds belongs to a process that died and is removed by the next opening or creation.

constexpr char C_CatalogDbNew[] = "Catalog.db.new";
constexpr char rsCreateInUse[] = "Cannot create catalog.\r\n\r\nFile \"%0:s\" is in use";

// Removes the side files SQLite keeps beside a database file (never the file itself).
void RemoveDbSideFiles(const fs::path& DbFile) {
  std::error_code Ec;
  for (const char* Suffix : {"-wal", "-shm", "-journal"})
    fs::remove(fs::path(DbFile.string() + Suffix), Ec);
}

// Removes the folder's unfinished new catalog when no process is building it. False when one
// is building it now.
bool RemoveUnfinishedCatalog(const std::string& sCatalogPath) {
  const fs::path Temp = FileIn(sCatalogPath, C_CatalogDbNew);
  std::error_code Ec;
  if (!fs::exists(fs::symlink_status(Temp, Ec))) return true;
  const int Fd = ::open(Temp.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) return errno == ENOENT;  // removed meanwhile
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 || !IsFileAt(Fd, Temp)) {
    ::close(Fd);
    return false;
  }
  // Its side files go before it: a log left without its file would be read as part of the
  // next file of that name.
  const bool bRemoved = RemoveDbFile(Temp);
  ::close(Fd);
  SyncFolder(fs::path(sCatalogPath));
  if (!bRemoved) return false;
  TLumLog::WriteLogFileNoMax("TDbStartup: removed the unfinished new catalog \"" + Temp.string() +
                             "\" of a process that ended while creating it");
  StepPoint("recovery: unfinished catalog removed");
  return true;
}

// Whether the folder has no catalog yet: no Catalog.db, or the empty one that opening the
// database made (no schema at all), with no transaction open on it.
bool IsNewCatalog(const fs::path& DbFile) {
  if (!FileExists(DbFile)) return true;
  if (!CatalogSqlDbIsOn(DbFile) || CatalogSqlDb->IsAnyTransactionOpen()) return false;
  return CatalogSqlDb->GetTableValue("SELECT count(*) FROM sqlite_master") == 0;
}

// One new catalog being built: while the object lives CatalogSqlDb is the connection to the
// temporary file, which this process holds locked. Complete gives it the name Catalog.db and
// opens CatalogSqlDb on it; an object destroyed before that (a failed creation) removes it.
class TNewCatalogBuild {
 public:
  // Replaces the empty Catalog.db that opening the database made (and a temporary catalog of
  // a process that died) by a locked temporary file, and opens CatalogSqlDb on that. Raises
  // ELumMessage naming the file in the way when another connection uses the empty catalog
  // or another process builds a catalog in the folder now.
  static std::unique_ptr<TNewCatalogBuild> Begin(const std::string& sCatalogPath) {
    const fs::path DbFile = FileIn(sCatalogPath, C_CatalogDb);
    const fs::path Temp = FileIn(sCatalogPath, C_CatalogDbNew);
    if (CatalogSqlDbIsOn(DbFile)) CloseCatalogSqlDb();
    if (FileExists(DbFile)) {
      if (DbFileInUse(DbFile)) throw ELumMessage(Format(rsCreateInUse, {DbFile.string()}));
      if (!RemoveDbFile(DbFile)) throw ELumMessage(Format(rsCreateInUse, {DbFile.string()}));
      StepPoint("creation: empty catalog removed");
    }
    if (!RemoveUnfinishedCatalog(sCatalogPath))
      throw ELumMessage(Format(rsCreateInUse, {Temp.string()}));
    const int Fd = ::open(Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Fd < 0) throw ELumMessage(Format(rsCreateInUse, {Temp.string()}));
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 || !IsFileAt(Fd, Temp)) {
      ::close(Fd);
      throw ELumMessage(Format(rsCreateInUse, {Temp.string()}));
    }
    std::unique_ptr<TNewCatalogBuild> Build(new TNewCatalogBuild(DbFile, Temp, Fd));
    // Side files of an earlier file of this name would be read as part of the new one.
    RemoveDbSideFiles(Temp);
    int32_t iResult = 0;
    TSQLiteDatabase* Db = OpenCatalogSqlDb(Temp.string(), iResult);
    // Nothing of the build needs to be durable before it is complete: Complete syncs the whole
    // file once.
    Db->ExecSQL("PRAGMA synchronous = OFF");
    StepPoint("creation: temporary catalog made");
    return Build;
  }

  ~TNewCatalogBuild() {
    if (FFd < 0) return;
    try {
      if (CatalogSqlDbIsOn(FTemp)) CloseCatalogSqlDb();
    } catch (const std::exception& E) {
      TLumLog::WriteLogFileNoMax(std::string("TDbStartup: closing an unfinished new catalog: ") +
                                 E.what());
    }
    RemoveDbFile(FTemp);
    ::close(FFd);
  }
  TNewCatalogBuild(const TNewCatalogBuild&) = delete;
  TNewCatalogBuild& operator=(const TNewCatalogBuild&) = delete;

  // Every creation step has run: the temporary catalog is closed (its write-ahead log written
  // back into the file), synced, renamed to Catalog.db, and CatalogSqlDb opened on that.
  void Complete() {
    // Closing the last connection writes the log back and removes it; a log that stayed
    // would not follow the file to its new name.
    CloseCatalogSqlDb();
    std::error_code Ec;
    const fs::path Log(FTemp.string() + "-wal");
    if (fs::exists(fs::symlink_status(Log, Ec)) && fs::file_size(Log, Ec) != 0)
      throw ELumError("The new catalog \"" + FTemp.string() + "\" could not be completed.");
    RemoveDbSideFiles(FTemp);
    if (::fsync(FFd) != 0)
      throw ELumError("The new catalog \"" + FTemp.string() + "\" could not be written.");
    StepPoint("creation: temporary catalog closed");
    if (!RenameNoReplace(FTemp, FDbFile))
      throw ELumMessage(Format(rsCreateInUse, {FDbFile.string()}));
    SyncFolder(FDbFile.parent_path());
    StepPoint("creation: catalog in place");
    ::close(FFd);
    FFd = -1;

    // The settings every later opening gives the catalog (the existence check's). The empty
    // file may never have had them: the database object opens Catalog.db, making it, before
    // the tables are made, and SQLite's default (synchronous FULL) syncs the log at every
    // commit, some thousands of them in the first synchronisation and word index.
    int32_t iResult = 0;
    ApplyStartupPragmas(*OpenCatalogSqlDb(FDbFile.string(), iResult));
  }

 private:
  TNewCatalogBuild(fs::path DbFile, fs::path Temp, int Fd)
      : FDbFile(std::move(DbFile)), FTemp(std::move(Temp)), FFd(Fd) {}

  fs::path FDbFile;
  fs::path FTemp;
  int FFd = -1;
};

// ---- Recovery -------------------------------------------------------------------------------

// Before the old catalog is made Catalog.db again, its side files go: it had no
// write-ahead log when it was moved and has only been read since, so a log beside it is
// empty. False (nothing removed) when the log holds anything.
bool RemoveEmptyLogOf(const fs::path& DbFile) {
  const fs::path Log(DbFile.string() + "-wal");
  std::error_code Ec;
  if (fs::exists(fs::symlink_status(Log, Ec)) && fs::file_size(Log, Ec) != 0) return false;
  return RemoveFile(Log) && RemoveFile(fs::path(DbFile.string() + "-shm"));
}

// See TDbStartup::RecoverInterruptedStep.
void RecoverStep(const std::string& sCatalogPath) {
  const fs::path Folder(sCatalogPath);
  std::error_code Ec;
  // A creation that died, also the fresh catalog of a restore or rebuild, left no catalog.
  RemoveUnfinishedCatalog(sCatalogPath);
  // A step that died while writing its step file had moved nothing yet.
  const fs::path Temp = Folder / C_StepFileNew;
  if (fs::exists(fs::symlink_status(Temp, Ec))) {
    const int Fd = LockStepFile(Temp);
    if (Fd >= 0) {
      ::unlink(Temp.c_str());
      ::close(Fd);
    }
  }

  const fs::path File = Folder / C_StepFile;
  if (!fs::exists(fs::symlink_status(File, Ec))) return;
  const int Fd = LockStepFile(File);
  if (Fd < 0) return;  // the step is still running
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } Closer{Fd};
  const TrCatalogStepRecord Record = ReadStepRecord(Fd);
  const std::string sStep = std::string(Record.eKind == eStepRestore ? "restore" : "rebuild") +
                            " of \"" + sCatalogPath + "\"";
  auto Leave = [&](const fs::path& Blocking, const char* Why) {
    TLumLog::WriteLogFileNoMax("TDbStartup: interrupted " + sStep + " not recovered yet: \"" +
                               Blocking.string() + "\" " + Why);
  };

  const fs::path DbFile = FileIn(sCatalogPath, C_CatalogDb);
  const fs::path OldFile = FileIn(sCatalogPath, C_CatalogOldDb);
  if (FileExists(OldFile)) {
    if (Record.bCopied && FileExists(DbFile)) {
      // The copy committed: finish the step.
      if (Record.eKind == eStepRestore && Record.iGeneration >= 0) {
        RestoreFile(sCatalogPath, fs::path(TDbStartup::GetBackupPath(sCatalogPath)),
                    C_CatalogConfig, Record.iGeneration, true);
        StepPoint("recovery: configuration restored");
      }
      if (!RemoveDbFile(OldFile)) return Leave(OldFile, "cannot be removed");
      SyncFolder(Folder);
      StepPoint("recovery: old catalog removed");
      TLumLog::WriteLogFileNoMax("TDbStartup: finished the interrupted " + sStep);
    } else {
      // Undo: the fresh catalog goes, the old one is the catalog again.
      if (CatalogSqlDbIsOn(DbFile) || DbFileInUse(DbFile)) return Leave(DbFile, "is in use");
      if (!RemoveDbFile(DbFile)) return Leave(DbFile, "cannot be removed");
      StepPoint("recovery: fresh catalog removed");
      if (!RemoveEmptyLogOf(OldFile)) return Leave(OldFile.string() + "-wal", "is not empty");
      if (!RenameNoReplace(OldFile, DbFile)) return Leave(OldFile, "cannot be moved back");
      SyncFolder(Folder);
      StepPoint("recovery: old catalog put back");
      TLumLog::WriteLogFileNoMax("TDbStartup: undid the interrupted " + sStep +
                                 "; the previous catalog is back");
    }
  }
  ::unlink(File.c_str());
  SyncFolder(Folder);
}

// ---- Default folders ------------------------------------------------------------------------

class TFolderPopulator {
 public:
  explicit TFolderPopulator(TDbTables& Tables) : FTables(Tables) {}

  void RunOriginal();
  void RunAppend();

 private:
  static std::unique_ptr<TDbDataFolder> CreateFolder(TeZuFolderType eParent, TeZuFolderType eType,
                                                     const char16_t* Name,
                                                     TeZuCountDisplay eCountDisplay) {
    auto Folder = std::make_unique<TDbDataFolder>();
    Folder->FolderId = eType;
    Folder->ParentFolderId = eParent;
    Folder->FolderType = eType;
    Folder->FolderName = Name;
    Folder->CountDisplay = eCountDisplay;
    Folder->CountDisplayPreset = eCountDisplay != zuDisplayUnreadCount;
    if (teZuCorrespFolders.Contains(eType) || teZuBulkFolders.Contains(eType))
      Folder->OrganizationName = Name;
    return Folder;
  }

  // A folder that exists already (its name of its type anywhere, or its id) stays as it is.
  void AddFolder(TDbDataFolder& Folder) {
    try {
      TAppFolder::Add(FTables, Folder, appNoDuplicatesAnywhere, TteZuFolderType{Folder.FolderType});
    } catch (const EZuErrorDuplicateFolderName&) {
    }
  }

  void Add(TeZuFolderType eParent, TeZuFolderType eType, const char16_t* Name,
           TeZuCountDisplay eCount = zuDisplayUnreadCount) {
    AddFolder(*CreateFolder(eParent, eType, Name, eCount));
  }

  void AddPromoted(TeZuFolderType eParent, TeZuFolderType eType, const char16_t* Name,
                   TeZuPromotionState eState, TeZuAutoCleanup eCleanup, uint16_t wDays) {
    auto Folder = CreateFolder(eParent, eType, Name, zuDisplayUnreadCount);
    Folder->PromotionState = eState;
    Folder->AutoCleanup = eCleanup;
    Folder->AutoCleanupDays = wDays;
    AddFolder(*Folder);
  }
  void AddNewFolder(TeZuFolderType eParent, TeZuFolderType eType, const char16_t* Name) {
    AddPromoted(eParent, eType, Name, zuStateNew, zuAutoPromoteNewToCurrent, 30);
  }
  void AddCurrentFolder(TeZuFolderType eParent, TeZuFolderType eType, const char16_t* Name) {
    AddPromoted(eParent, eType, Name, zuStateCurrent, zuAutoPromoteCurrentToDormant, 365);
  }
  void AddDormantFolder(TeZuFolderType eParent, TeZuFolderType eType, const char16_t* Name) {
    AddPromoted(eParent, eType, Name, zuStateDormant, zuAutoPromoteDormantToCurrent, 0);
  }

  void AddUnsortedBulkFolder() {
    auto Folder = CreateFolder(zuBulkNewSystemFolder, zuBulkUnsortedFolder, u"Unsorted Bulk Mail",
                               zuDisplayUnreadCount);
    Folder->OrganizationName = Folder->FolderName;
    Folder->SummaryNameDisplay = zuSummaryDisplayOriginalName;
    AddFolder(*Folder);
  }

  // A date folder sorts by its type number, three digits.
  void AddDateFolder(TeZuFolderType eType, const char16_t* Name) {
    auto Folder = CreateFolder(zuDateRootFolder, eType, Name, zuDisplayUnreadCount);
    Folder->FolderSortPrefix = Format("%.3d", {int32_t(eType)});
    AddFolder(*Folder);
  }

  void AddSorted(TeZuFolderType eParent, TeZuFolderType eType, const char16_t* Name,
                 TeZuCountDisplay eCount, TeZuSummaryColumn eColumn) {
    auto Folder = CreateFolder(eParent, eType, Name, eCount);
    Folder->SummarySortColumn = eColumn;
    Folder->SummarySortDirection = zuSortAscending;
    AddFolder(*Folder);
  }

  void AddStatusFoldersOf31To33() {
    Add(zuStatusRootFolder, zuNotedFolder, u"Noted", zuDisplayTotalCount);
    Add(zuStatusRootFolder, zuNoCategoryFolder, u"No Category", zuDisplayTotalCount);
    Add(zuStatusRootFolder, zuAllItemsFolder, u"All Items", zuDisplayTotalCount);
  }

  void SetFolderHot(int32_t iFolderId, TeZuHotType eHotType) {
    TDbDataFolder Folder;
    Folder.FolderId = iFolderId;
    TAppFolder::ReadPK(FTables, Folder, dbLockWait, appException);
    Folder.HotType = eHotType;
    TAppFolder::Update(FTables, Folder, dbFolderPrimaryKey, false);
  }

  TDbTables& FTables;
};

void TFolderPopulator::RunOriginal() {
  Add(zuNoFolder, zuRootFolder, u"Root");
  Add(zuRootFolder, zuCommonViewFolder, u"Common View");
  Add(zuRootFolder, zuFolderViewFolder, u"Folder View");
  Add(zuRootFolder, zuFinderFolder, u"Finder");
  Add(zuRootFolder, zuNameIdFolder, u"MapiNameId");
  Add(zuRootFolder, zuVisibleSubtreeFolder, u"Organizer");
  Add(zuVisibleSubtreeFolder, zuStatusRootFolder, u"Status Folders");
  Add(zuStatusRootFolder, zuUnreadFolder, u"Unread");
  Add(zuStatusRootFolder, zuFlaggedFolder, u"Flagged", zuDisplayTotalCount);
  Add(zuStatusRootFolder, zuKeptFolder, u"Kept", zuDisplayTotalCount);
  AddSorted(zuStatusRootFolder, zuDoNowFolder, u"To Do", zuDisplayTotalCount, zuscToDo);
  {
    auto Folder =
        CreateFolder(zuStatusRootFolder, zuNewSinceFolder, u"Active Mail", zuDisplayBothCounts);
    Folder->NewSinceDateTime = UTCNow();
    AddFolder(*Folder);
  }
  Add(zuVisibleSubtreeFolder, zuCorrespRootFolder, u"Correspondent Folders");
  AddNewFolder(zuCorrespRootFolder, zuCorrespNewSystemFolder, u"New");
  AddCurrentFolder(zuCorrespRootFolder, zuCorrespCurrentSystemFolder, u"Current");
  AddDormantFolder(zuCorrespRootFolder, zuCorrespDormantSystemFolder, u"Dormant");
  Add(zuVisibleSubtreeFolder, zuBulkRootFolder, u"Bulk Mail Folders");
  AddNewFolder(zuBulkRootFolder, zuBulkNewSystemFolder, u"New");
  Add(zuBulkRootFolder, zuBulkSpamSystemFolder, u"Spam");
  AddCurrentFolder(zuBulkRootFolder, zuBulkCurrentSystemFolder, u"Current");
  AddDormantFolder(zuBulkRootFolder, zuBulkDormantSystemFolder, u"Dormant");
  AddUnsortedBulkFolder();
  {
    auto Folder = CreateFolder(zuBulkSpamSystemFolder, zuBulkSpamSendersFolder, u"Spam Senders",
                               zuDisplayUnreadCount);
    Folder->OrganizationName = Folder->FolderName;
    Folder->SummaryNameDisplay = zuSummaryDisplayOriginalName;
    Folder->PromotionState = zuStateSpam;
    AddFolder(*Folder);
  }
  Add(zuVisibleSubtreeFolder, zuDateRootFolder, u"Date Folders");
  AddDateFolder(zuTodayFolder, u"Today");
  AddDateFolder(zuYesterdayFolder, u"Yesterday");
  AddDateFolder(zuThisWeekFolder, u"This Week");
  AddDateFolder(zuLastWeekFolder, u"Last Week");
  AddDateFolder(zuLast30DaysFolder, u"Last 30 Days");
  AddStatusFoldersOf31To33();
  Add(zuVisibleSubtreeFolder, zuAttachRootFolder, u"Attachment Folders");
  Add(zuAttachRootFolder, zuAttachAllFolder, u"All Attachments");
  Add(zuAttachRootFolder, zuAttachMessageFolder, u"Attached Messages");
  Add(zuVisibleSubtreeFolder, zuCategoryRootFolder, u"Category Folders");
  AddNewFolder(zuCategoryRootFolder, zuCategoryNewSystemFolder, u"New");
  AddCurrentFolder(zuCategoryRootFolder, zuCategoryCurrentSystemFolder, u"Current");
  AddDormantFolder(zuCategoryRootFolder, zuCategoryDormantSystemFolder, u"Dormant");
  Add(zuVisibleSubtreeFolder, zuSearchRootFolder, u"Search Folders", zuDisplayTotalCount);
  Add(zuSearchRootFolder, zuCurrentSearchFolder, u"Current Search Results", zuDisplayTotalCount);
  Add(zuVisibleSubtreeFolder, zuOutlookRootFolder, u"Outlook Folders");
  Add(zuVisibleSubtreeFolder, zuHotRootFolder, u"Hot Folders");
  AddCurrentFolder(zuHotRootFolder, zuHotCurrentSystemFolder, u"Current");
  AddDormantFolder(zuHotRootFolder, zuHotDormantSystemFolder, u"Dormant");
  {
    // The last default folder: every folder added later gets an id above it.
    auto Folder =
        CreateFolder(zuRootFolder, zuPlaceholderFolder, u"Placeholder", zuDisplayUnreadCount);
    Folder->FolderId = 999;
    AddFolder(*Folder);
  }
  for (TeZuFolderType eHot : {zuDoNowFolder, zuUnreadFolder, zuFlaggedFolder, zuTodayFolder,
                              zuThisWeekFolder, zuLast30DaysFolder, zuNotedFolder})
    SetFolderHot(eHot, zuHot);
}

void TFolderPopulator::RunAppend() {
  AddUnsortedBulkFolder();
  Add(zuStatusRootFolder, zuImportantFolder, u"Important", zuDisplayTotalCount);
  AddStatusFoldersOf31To33();
  AddDateFolder(zuLast30DaysFolder, u"Last 30 Days");
  Add(zuStatusRootFolder, zuRecycledFolder, u"Deleted Items (All)", zuDisplayTotalCount);
  AddSorted(zuStatusRootFolder, zuDoLaterFolder, u"Snoozed Items", zuDisplayTotalCount,
            zuscDateTime);
  SetFolderHot(zuDoLaterFolder, zuHot);
  Add(zuStatusRootFolder, zuDoLaterFinishedFolder, u"Snooze elapsed Items", zuDisplayTotalCount);
}

}  // namespace

// ---- Existence check ------------------------------------------------------------------------

TeZuCatalogExists TDbStartup::GetCatalogExists(const std::string& sCatalogPath,
                                               bool& bRebuildNeeded) {
  bRebuildNeeded = false;
  // A restore or rebuild that died would otherwise show the fresh catalog it left.
  if (!CatalogSqlDbIsOn(FileIn(sCatalogPath, C_CatalogDb))) RecoverInterruptedStep(sCatalogPath);
  const bool bConfigExists = FileExists(FileIn(sCatalogPath, C_CatalogConfig));

  TSQLiteDatabase* SqlDb = nullptr;
  TDirectDb DirectDb;
  bool bDirect = false;
  if (SqlMigratedTable) {
    const fs::path DbFile = FileIn(sCatalogPath, C_CatalogDb);
    if (CatalogSqlDbIsOn(DbFile)) {
      SqlDb = CatalogSqlDb;
    } else if (FileExists(DbFile)) {
      if (!CatalogSqlDb) {
        int32_t iResult = 0;
        SqlDb = OpenCatalogSqlDb(DbFile.string(), iResult);
        ApplyStartupPragmas(*SqlDb);
      } else {
        // Another catalog is open: probe this one without disturbing its connection (opened
        // for writing, never created: a read-only connection would leave the write-ahead
        // log's side files behind).
        if (!DirectDb.Open(DbFile, false))
          throw ESQLiteException("Failed to open database \"" + DbFile.string() + "\"");
        bDirect = true;
      }
    }
    // Without Catalog.db nothing is opened (opening would create the file): only files are
    // found.
  }

  TTableProbe Probe(sCatalogPath, SqlDb, bDirect ? &DirectDb : nullptr);
  const bool bAddressFound = Probe.Probe(dbTableIdAddress);

  // Folder files of older layouts are copied into place only outside SQL mode.
  const fs::path FolderFile = FileIn(sCatalogPath, acDbTableName[dbTableIdFolder]);
  if (!Probe.Probe(dbTableIdFolder) && Probe.Probe(dbTableIdFolderv5) && !SqlMigratedTable) {
    CopyIgnoringErrors(FileIn(sCatalogPath, acDbTableName[dbTableIdFolderv5]), FolderFile);
  } else if (!Probe.Probe(dbTableIdFolder) && Probe.Probe(dbTableIdFolderv4) && !SqlMigratedTable) {
    CopyIgnoringErrors(FileIn(sCatalogPath, acDbTableName[dbTableIdFolderv4]), FolderFile);
    bRebuildNeeded = true;
  }
  const bool bFolderFound = Probe.Probe(dbTableIdFolder);

  for (TeDbTableId eTableId :
       {dbTableIdAttach, dbTableIdDetail, dbTableIdItemAddress, dbTableIdItemIndex,
        dbTableIdShortcut, dbTableIdSubject, dbTableIdSummary, dbTableIdTimer, dbTableIdIndexDoc,
        dbTableIdIndexQueue, dbTableIdIndexWordA, dbTableIdIndexWordB, dbTableIdIndexSlot1,
        dbTableIdIndexSlot2, dbTableIdIndexSlot3, dbTableIdIndexXref}) {
    // The word index's tables come with its table classes; a build without them neither
    // makes nor expects them.
    if (IsWordIndexTable(eTableId) && !HasTableClass(eTableId)) continue;
    Probe.Probe(eTableId);
  }

  if (bConfigExists && Probe.FMissing == 0) return zuCatalogExists;
  if (!bConfigExists && Probe.FFound == 0) return zuCatalogEmpty;
  if (bConfigExists && Probe.FFound == 0) return zuCatalogConfigExists;
  if (bConfigExists && bFolderFound && bAddressFound) return zuCatalogCoreFilesExist;
  return zuCatalogMissingFiles;
}

TteZuCatalogUpgrade TDbStartup::GetCatalogUpgrade(const std::string& sCatalogPath) {
  TteZuCatalogUpgrade Result;
  const TfDbCatalogConfigQuery& Query = CatalogConfigQuery();
  int32_t iVersion = 0;
  int32_t iPhase = 0;
  if (!Query || !Query(iVersion, iPhase)) return Result;
  if (iVersion == 1 && FileExists(FileIn(sCatalogPath, C_CatalogConfig))) {
    if (iPhase < 1) Result.Include(zuCatalogUpgradeToV2_Phase1);
    if (iPhase < 2) Result.Include(zuCatalogUpgradeToV2_Phase2);
    if (iPhase < 3) Result.Include(zuCatalogUpgradeToV2_Phase3);
    if (iPhase < 4) Result.Include(zuCatalogUpgradeToV2_Phase4);
  }
  return Result;
}

void TDbStartup::RecoverInterruptedStep(const std::string& sCatalogPath) {
  try {
    RecoverStep(sCatalogPath);
  } catch (const std::exception& E) {
    TLumLog::WriteLogFileNoMax("TDbStartup.RecoverInterruptedStep of \"" + sCatalogPath +
                               "\" failed: " + E.what());
  }
}

void TDbStartup::AbandonRebuild() { HeldRebuildStep().reset(); }

void TDbStartup::SetStepPointHook(TfDbStepPoint Hook) { StepPointHook() = std::move(Hook); }

void TDbStartup::SetCatalogConfigQuery(TfDbCatalogConfigQuery Query) {
  CatalogConfigQuery() = std::move(Query);
}

// ---- Table creation -------------------------------------------------------------------------

void TDbStartup::CreateTables(const std::string& sCatalogPath, TDbStartupSession& Session) {
  RegisterTableClasses();
  const fs::path DbFile = FileIn(sCatalogPath, C_CatalogDb);
  if (!CatalogSqlDbIsOn(DbFile)) RecoverInterruptedStep(sCatalogPath);
  if (SqlMigratedTable && !CatalogSqlDbIsOn(DbFile) && FileExists(DbFile)) {
    int32_t iResult = 0;
    OpenCatalogSqlDb(DbFile.string(), iResult)->SetSynchronised(false);
  }
  // A new catalog is built aside and appears complete or not at all (a missing table of an
  // existing catalog is made in place).
  std::unique_ptr<TNewCatalogBuild> Build;
  if (SqlMigratedTable && IsNewCatalog(DbFile)) Build = TNewCatalogBuild::Begin(sCatalogPath);
  auto CreationPoint = [&Build](const char* sPoint) {
    if (Build) StepPoint(sPoint);
  };

  TDbTables Tables;
  // Found by its plain name: the SQLite table of "KAD.dat" is named KAD.dat.
  auto TableExists = [&](TeDbTableId eTableId) {
    const std::string Name = acDbTableName[eTableId];
    if (SqlMigratedTable && IsSqlTable(eTableId)) return CatalogSqlDb->TableExists(Name);
    return FileExists(FileIn(sCatalogPath, Name));
  };
  // True when the table was created here.
  auto CreateMissing = [&](TeDbTableId eTableId) {
    const TfDbCreateTable CreateTable = DbTableClassCreateTable(eTableId);
    if (!CreateTable || TableExists(eTableId)) return false;
    if (!CreateTable(&Session.DbSession(), acDbTableName[eTableId], false))
      throw ELumException(
          Format("The catalog table \"%0:s\" could not be created.", {acDbTableName[eTableId]}));
    return true;
  };
  auto Populate = [&](TePopulatePhase ePhase, const char* sAbortLog) {
    Session.BeginTransaction();
    try {
      PopulateFolderTable(Tables, Session, ePhase);
      Session.EndTransaction();
    } catch (...) {
      if (sAbortLog) TLumLog::WriteLogFileNoMax(sAbortLog);
      AbortQuietly(Session);
      throw;
    }
  };

  for (TeDbTableId eTableId : {dbTableIdAddress, dbTableIdAttach, dbTableIdDetail})
    CreateMissing(eTableId);
  if (CreateMissing(dbTableIdFolder)) {
    Populate(ePopulateOriginal, " TDbStartup.CreateTables Folder table AbortTransaction");
    CreationPoint("creation: default folders filed");
  }
  Populate(ePopulateAppend, nullptr);
  CreationPoint("creation: folders appended");
  for (TeDbTableId eTableId :
       {dbTableIdItemAddress, dbTableIdItemIndex, dbTableIdRetryEvent, dbTableIdShortcut,
        dbTableIdSubject, dbTableIdSummary, dbTableIdTimer, dbTableIdIndexDoc, dbTableIdIndexQueue,
        dbTableIdIndexWordA, dbTableIdIndexWordB, dbTableIdIndexSlot1, dbTableIdIndexSlot2,
        dbTableIdIndexSlot3, dbTableIdIndexXref})
    CreateMissing(eTableId);
  CreationPoint("creation: tables made");
  if (Build) Build->Complete();
}

void PopulateFolderTable(TDbTables& Tables, TDbStartupSession& Session, TePopulatePhase ePhase) {
  Tables.Folder = Session.DbSession().UseTable(dbTableIdFolder);
  TFolderPopulator Populator(Tables);
  switch (ePhase) {
    case ePopulateOriginal:
      Populator.RunOriginal();
      break;
    case ePopulateAppend:
      Populator.RunAppend();
      break;
    default:
      throw ELumException(rsAssertionFailure);
  }
}

// ---- Backup ---------------------------------------------------------------------------------

double TDbStartup::GetFileDate(const std::string& sFileName) {
  std::error_code Ec;
  const fs::file_time_type Time = fs::last_write_time(fs::path(sFileName), Ec);
  if (Ec) return 0;
  time_t Seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(Time)));
  Seconds -= Seconds % 2;
  struct tm Local {};
  if (!localtime_r(&Seconds, &Local)) return 0;
  // The local clock time, counted as if it were UTC, in days since 1899-12-30.
  return double(timegm(&Local)) / 86400.0 + 25569.0;
}

void TDbStartup::GetBackupFileNames(std::vector<std::string>& NameList) {
  NameList.clear();
  for (const char* sFileName : {C_CatalogDb, C_CatalogConfig}) {
    std::vector<std::string> Generations;
    for (int iGeneration = 0; iGeneration < C_Generations; ++iGeneration)
      Generations.push_back(std::to_string(iGeneration));
    Generations.push_back("new");
    for (const std::string& Generation : Generations) {
      const std::string Name = GenerationFile(fs::path(), sFileName, Generation).string();
      NameList.push_back(Name);
      if (std::string(sFileName) == C_CatalogDb)
        for (const char* Suffix : {"-wal", "-shm", "-journal"}) NameList.push_back(Name + Suffix);
    }
  }
}

std::string TDbStartup::GetBackupPath(const std::string& sCatalogPath) {
  TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
  auto Normal = [](const std::string& Path) {
    std::string S = fs::path(Path).lexically_normal().string();
    while (S.size() > 1 && S.back() == '/') S.pop_back();
    return WideLower(Utf8ToUtf16(S));
  };
  std::vector<std::string> Names;
  Registry.GetCatalogNames(Names);
  for (const std::string& Name : Names) {
    if (Normal(Registry.GetCatalogPath(Name)) != Normal(sCatalogPath)) continue;
    const std::string Backup = Registry.GetCatalogPathBackup(Name);
    if (!Backup.empty()) return Backup;
    break;
  }
  return (fs::path(sCatalogPath) / C_BackupFolder).string();
}

bool TDbStartup::BackupFile(const std::string& sCatalogPath, const std::string& sFileName,
                            bool bForce) {
  const fs::path Source = FileIn(sCatalogPath, sFileName);
  const fs::path BackupFolder(GetBackupPath(sCatalogPath));
  const fs::path Newest = GenerationFile(BackupFolder, sFileName, 0);

  const double NewestDate = GetFileDate(Newest.string());
  if (NewestDate == 0) {
    std::error_code Ec;
    fs::create_directories(BackupFolder, Ec);
    if (Ec) throw ELumError("Cannot create the backup folder \"" + BackupFolder.string() + "\".");
  }
  const double SourceDate = GetFileDate(Source.string());
  if (!bForce && (SourceDate == 0 || !(SourceDate - NewestDate > C_BackupIntervalDays)))
    return false;
  // Nothing to back up (attaching a missing catalog would even create it).
  if (!FileExists(Source)) return false;
  if (GetFileSize(Source.string()) >= GetDiskFreeSpace(Source.string())) return false;

  // Build the new generation beside the others; the old ones stay until it is complete.
  const fs::path Temp = GenerationFile(BackupFolder, sFileName, "new");
  RemoveDbFile(Temp);
  bool bBuilt = false;
  try {
    if (sFileName == C_CatalogDb)
      bBuilt = BuildCoreBackup(Source, Temp);
    else
      bBuilt = CopyFileSafely(Source, Temp);
  } catch (...) {
    RemoveDbFile(Temp);
    throw;
  }
  if (!bBuilt) {
    RemoveDbFile(Temp);
    return false;
  }

  // Rotate, never replacing a generation that could not be moved on.
  RemoveFile(GenerationFile(BackupFolder, sFileName, 2));
  RenameNoReplace(GenerationFile(BackupFolder, sFileName, 1),
                  GenerationFile(BackupFolder, sFileName, 2));
  RenameNoReplace(Newest, GenerationFile(BackupFolder, sFileName, 1));
  if (!RenameNoReplace(Temp, Newest)) {
    TLumLog::WriteLogFileNoMax("TDbStartup.BackupFile - generation 0 could not be replaced: " +
                               Newest.string());
    RemoveDbFile(Temp);
    return false;
  }
  return true;
}

void TDbStartup::BackupCoreFilesBeforeDbOpen(const std::string& sCatalogPath, bool bForce) {
  // Before anything reads Catalog.db: a backup of the fresh catalog that an interrupted step
  // left would push a good generation out.
  if (!CatalogSqlDbIsOn(FileIn(sCatalogPath, C_CatalogDb))) RecoverInterruptedStep(sCatalogPath);
  if (BackupFile(sCatalogPath, C_CatalogDb, bForce))
    BackupFile(sCatalogPath, C_CatalogConfig, true);
}

// ---- Restore --------------------------------------------------------------------------------

void TDbStartup::SetNewCatalogHandler(TfDbNewCatalog Handler) {
  NewCatalogHandler() = std::move(Handler);
}

void TDbStartup::CreateNewCatalog(const std::string& sCatalogPath) {
  RegisterTableClasses();
  TBtrDatabase Database((fs::path(sCatalogPath) / "").string());
  TBtrSession Session(&Database, 0, dbOpenSharedReadWrite, "NewCatalog");
  TDbStartupDbSession StartupSession(Session);
  CreateTables(sCatalogPath, StartupSession);
}

void TDbStartup::RestoreCoreFilesFromBackup(const std::string& sCatalogPath) {
  // A rebuild of this process that never reached its SQL phase has been given up.
  AbandonRebuild();
  RecoverInterruptedStep(sCatalogPath);
  const fs::path DbFile = FileIn(sCatalogPath, C_CatalogDb);
  const TeDbFileRelease eRelease = FileExists(DbFile) ? ReleaseDbFile(DbFile) : eDbFileReleased;
  if (eRelease == eDbFileInUse) throw ELumMessage(Format(rsRestoreInUse, {DbFile.string()}));
  const fs::path BackupFolder(GetBackupPath(sCatalogPath));
  std::string sDamaged;
  const int iGeneration = RestorableGeneration(sCatalogPath, BackupFolder, sDamaged);
  if (iGeneration < 0) throw ELumMessage(NoRestorableGenerationText(sDamaged));
  // The configuration file is restored with Catalog.db.
  RestoreFile(sCatalogPath, BackupFolder, C_CatalogDb, iGeneration, true,
              eRelease == eDbFileDamagedLog);
}

void TDbStartup::CheckRestorable(const std::string& sCatalogPath) {
  std::string sDamaged;
  if (RestorableGeneration(sCatalogPath, fs::path(GetBackupPath(sCatalogPath)), sDamaged, true) < 0)
    throw ELumMessage(NoRestorableGenerationText(sDamaged));
}

void TDbStartup::GetSetAsideFileNames(const std::string& sCatalogPath,
                                      std::vector<std::string>& NameList) {
  NameList.clear();
  std::error_code Ec;
  for (fs::directory_iterator It(fs::path(sCatalogPath), Ec), End; !Ec && It != End;
       It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    if (Name.rfind(C_CatalogDamagedStem, 0) == 0) NameList.push_back(Name);
  }
}

// ---- Rebuild --------------------------------------------------------------------------------

void TDbStartup::RebuildWordIndexPhase1(const std::string& /*sCatalogPath*/) {}

void TDbStartup::RebuildWordIndexPhase1_GetFiles(std::vector<std::string>& SqlTables,
                                                 std::vector<std::string>& BtrTables,
                                                 std::vector<std::string>& /*SideFiles*/) {
  for (TeDbTableId eTableId :
       {dbTableIdIndexSlot1, dbTableIdIndexSlot2, dbTableIdIndexSlot3, dbTableIdIndexWordA,
        dbTableIdIndexWordB, dbTableIdIndexDoc, dbTableIdIndexQueue, dbTableIdIndexXref})
    AddFilesPerDatabase(SqlTables, BtrTables, eTableId);
}

void TDbStartup::RebuildCatalogPhase1(const std::string& sCatalogPath, TeZuCatalogRebuild eRebuild,
                                      bool bResetFolders) {
  switch (eRebuild) {
    case zuCatalogRebuildWordIndex:
      RebuildWordIndexPhase1(sCatalogPath);
      return;
    case zuCatalogRebuildAll: {
      // An earlier rebuild of this process that never reached its SQL phase has been given
      // up; the recovery then puts its catalog back.
      AbandonRebuild();
      RecoverInterruptedStep(sCatalogPath);
      std::vector<std::string> SqlTables, BtrTables;
      AddFilesPerDatabase(SqlTables, BtrTables, dbTableIdAttach);
      AddFilesPerDatabase(SqlTables, BtrTables, dbTableIdDetail);
      if (bResetFolders) {
        AddFilesPerDatabase(SqlTables, BtrTables, dbTableIdAddress);
        AddFilesPerDatabase(SqlTables, BtrTables, dbTableIdFolder);
        AddFilesPerDatabase(SqlTables, BtrTables, dbTableIdSubject);
      }
      for (TeDbTableId eTableId : {dbTableIdItemAddress, dbTableIdItemIndex, dbTableIdRetryEvent,
                                   dbTableIdShortcut, dbTableIdSummary, dbTableIdTimer})
        AddFilesPerDatabase(SqlTables, BtrTables, eTableId);
      std::vector<std::string> SideFiles = {"/SBulk.dat", "/CatalogState.ini", "/SIndex.dat",
                                            "/IndexQ.dat"};
      RebuildWordIndexPhase1_GetFiles(SqlTables, BtrTables, SideFiles);
      RebuildDeleteFiles(SqlTables, BtrTables, SideFiles, sCatalogPath, bResetFolders);
      return;
    }
    default:
      throw ELumException(rsAssertionFailure);
  }
}

void TDbStartup::RebuildDeleteFiles(const std::vector<std::string>& /*SqlTables*/,
                                    const std::vector<std::string>& BtrTables,
                                    const std::vector<std::string>& SideFiles,
                                    const std::string& sCatalogPath, bool bResetFolders) {
  // Everything that could stop this phase is checked before anything is deleted: a rebuild
  // that cannot go on leaves the catalog folder as it found it (SBulk.dat, the word index's
  // queue and the catalog's state among it).
  const fs::path DbFile = FileIn(sCatalogPath, C_CatalogDb);
  const fs::path OldFile = FileIn(sCatalogPath, C_CatalogOldDb);
  const bool bDbExists = FileExists(DbFile);
  std::error_code Ec;
  TeDbFileRelease eRelease = eDbFileReleased;
  if (bDbExists) {
    // A catalog still open elsewhere must not lose its file under it.
    eRelease = ReleaseDbFile(DbFile);
    if (eRelease == eDbFileInUse) throw ELumMessage(Format(rsRebuildInUse, {DbFile.string()}));
    // A damaged file whose pages are partly in its log cannot give its folders; reading it
    // with its log would only bring those pages into the fresh catalog. Resetting the folders
    // sets both aside.
    if (eRelease == eDbFileDamagedLog && !bResetFolders)
      throw ELumMessage(Format(rsRebuildNoPrevious, {rsResetFolders}));
    // A Catalog_old.db still here could not be recovered: it may hold the user's data, so it
    // is never replaced, and the message names it.
    if (!bResetFolders && fs::exists(fs::symlink_status(OldFile, Ec)))
      throw ELumMessage(Format(rsRebuildInUse, {OldFile.string()}));
  }
  if (ActiveBtrieveDLL) {
    for (const std::string& Name : BtrTables) {
      const fs::path File = FileIn(sCatalogPath, Name);
      if (FileExists(File) && !CanOpenExclusive(File))
        throw ELumMessage(Format(rsRebuildInUse, {File.string()}));
    }
  }

  for (const std::string& Entry : SideFiles) {
    if (Entry.empty() || Entry.front() != '/') continue;
    const fs::path File(sCatalogPath + Entry);
    if (FileExists(File) && !RemoveFile(File))
      throw ELumMessage(Format(rsRebuildDeleteFailed, {File.string()}));
  }

  if (bDbExists) {
    if (eRelease == eDbFileDamagedLog) {
      if (SetDamagedCatalogAside(DbFile).empty())
        throw ELumMessage(Format(rsRebuildInUse, {DbFile.string()}));
    } else if (bResetFolders) {
      if (!RemoveDbFile(DbFile))
        throw ELumMessage(Format(rsRebuildDeleteFailed, {DbFile.string()}));
    } else {
      std::unique_ptr<TCatalogStep> Step =
          TCatalogStep::Begin(sCatalogPath, eStepRebuild, -1);
      if (!Step)
        throw ELumMessage(Format(rsRebuildInUse, {FileIn(sCatalogPath, C_StepFile).string()}));
      StepPoint("step file written");
      if (!RenameNoReplace(DbFile, OldFile)) {
        const bool bOldInTheWay = fs::exists(fs::symlink_status(OldFile, Ec));
        Step->End();
        throw ELumMessage(Format(rsRebuildInUse, {(bOldInTheWay ? OldFile : DbFile).string()}));
      }
      StepPoint("catalog moved");
      // Held until the SQL phase has copied the core tables into the fresh catalog.
      HeldRebuildStep() = std::move(Step);
    }
  }

  // The SQL tables went with Catalog.db; record files exist only for the older engine.
  if (!ActiveBtrieveDLL) return;
  for (const std::string& Name : BtrTables) {
    const fs::path File = FileIn(sCatalogPath, Name);
    if (FileExists(File) && !RemoveFile(File))
      throw ELumMessage(Format(rsRebuildDeleteFailed, {File.string()}));
  }
}

void TDbStartup::RebuildCatalogPhaseSql(const std::string& sCatalogPath) {
  const fs::path DbFile = FileIn(sCatalogPath, C_CatalogDb);
  const fs::path OldFile = FileIn(sCatalogPath, C_CatalogOldDb);
  // Phase 1's step ends here: complete, or, on any failure, given up (the lock goes with this
  // object), so that the next opening puts the old catalog back.
  std::unique_ptr<TCatalogStep> Step = std::move(HeldRebuildStep());
  if (Step && !Step->IsFor(sCatalogPath)) Step.reset();
  if (!CatalogSqlDbIsOn(DbFile))
    throw ELumException("TDbStartup.RebuildCatalogPhaseSql: the catalog is not open");

  TSQLiteDatabase& Db = *CatalogSqlDb;
  const bool bWasInTransaction = Db.IsTransactionOpen();
  if (bWasInTransaction) Db.Commit();

  // Attaching a missing file would create an empty one.
  if (!FileExists(OldFile)) throw ELumMessage(Format(rsRebuildNoPrevious, {rsResetFolders}));
  try {
    CopyCoreTablesFrom(Db, OldFile);
  } catch (const ESQLiteException& E) {
    // A previous catalog that SQLite finds damaged cannot give its core tables: the way on
    // is a rebuild that resets the folders (this one is given up, the step's recovery puts
    // the old catalog back). Only a failure to open or lock it is "in use"; the copy's other
    // errors are the SQL layer's.
    const int32_t Code = E.FErrorCode & 0xff;
    if (Code == SQLITE_CORRUPT || Code == SQLITE_NOTADB)
      throw ELumMessage(Format(rsRebuildNoPrevious, {rsResetFolders}));
    if (Code == SQLITE_CANTOPEN || Code == SQLITE_BUSY || Code == SQLITE_LOCKED)
      throw ELumMessage(Format(rsRebuildSqlInUse, {OldFile.string()}));
    throw;
  }
  StepPoint("core tables copied");
  if (Step) {
    Step->MarkCopied();
    StepPoint("copy marked");
  }
  RemoveDbFile(OldFile);
  StepPoint("old catalog removed");
  if (Step) Step->End();
  if (bWasInTransaction && !Db.IsTransactionOpen()) Db.BeginTransaction();
}

void TDbStartup::RebuildCatalogPhase2(TDbTables& Tables, TDbStartupSession& Session,
                                      TeZuCatalogRebuild eRebuild) {
  FullLog(" TDbStartup.RebuildCatalogPhase2 ENTERED ");
  if (eRebuild != zuCatalogRebuildAll) throw ELumException(rsAssertionFailure);
  RegisterTableClasses();

  // Folder pass: the Outlook mirror folders go (synchronisation makes them again); every
  // other folder's counters start from zero.
  Tables.Folder = Session.DbSession().UseTable(dbTableIdFolder);
  TDbTable& FolderTable = *Tables.Folder;
  {
    TSQLiteTable Cursor;
    TDbDataFolder Folder;
    Folder.FolderId = 0;
    TeDbReadSql eReadSql = dbReadSqlFirst;
    for (;;) {
      Session.BeginTransaction();
      try {
        FolderTable.Read2(Folder, dbFolderPrimaryKey, dbReadGreater, dbLockWait, eReadSql, Cursor);
        eReadSql = dbReadSqlNext;
        FullLog("TDbStartup.RebuildCatalogPhase2 Read Folder.FolderId: " +
                std::to_string(Folder.FolderId));
        if (FolderTable.CheckResultEofNotFound()) {
          Session.EndTransaction();
          break;
        }
        if (teZuHotOn.Contains(Folder.HotType) && sRebuildHotList) {
          try {
            sRebuildHotList->push_back(Folder.EntryId);
          } catch (const std::exception&) {
          }
        }
        if (teZuSyncFolders.Contains(Folder.FolderType)) {
          FullLog("TDbStartup.RebuildCatalogPhase2 Delete; Folder.FolderId: " +
                  std::to_string(Folder.FolderId));
          if (FolderTable.FIsSqlEnabled) {
            FolderTable.FSqlDeleteCondition = Format(" WHERE (FId = %d)", {Folder.FolderId});
            FolderTable.Delete(true, true);
          } else {
            FolderTable.Delete(false, false);
          }
          FolderTable.CheckResult();
        } else {
          // A folder whose texts could not be decoded was read with empty ones. The rebuild
          // writes it back whole: its texts are lost either way, and the catalog then holds
          // a sound row again, kept in the tree with its place and settings.
          if (!Folder.HasVData)
            FullLog("TDbStartup.RebuildCatalogPhase2 Repair; Folder.FolderId: " +
                    std::to_string(Folder.FolderId));
          Folder.HasVData = true;
          TAppFolder::ClearFolderShortcutCounts(Tables, Folder);
          FolderTable.Update(Folder, dbFolderPrimaryKey);
          FolderTable.CheckResult();
          FullLog("TDbStartup.RebuildCatalogPhase2 Update; Folder.FolderId: " +
                  std::to_string(Folder.FolderId));
        }
        Session.EndTransaction();
      } catch (...) {
        TLumLog::WriteLogFileNoMax(" TDbStartup.RebuildCatalogPhase2 (1) AbortTransaction");
        AbortQuietly(Session);
        throw;
      }
    }
  }
  FullLog("TDbStartup.RebuildCatalogPhase2 **Cleanup all folders** FINISHED ");

  // Address pass: addresses of folders that no longer exist go.
  Tables.Address = Session.DbSession().UseTable(dbTableIdAddress);
  TDbTable& AddressTable = *Tables.Address;
  {
    TSQLiteTable Cursor;
    TDbDataAddress Address;
    Address.AddressId = 0;
    TeDbReadSql eReadSql = dbReadSqlFirst;
    for (;;) {
      FullLog("Address.Read2 BEFORE dbReadGreater: " + std::to_string(Address.AddressId));
      AddressTable.Read2(Address, dbAddressPrimaryKey, dbReadGreater, dbNoLock, eReadSql, Cursor);
      eReadSql = dbReadSqlNext;
      if (AddressTable.CheckResultEofNotFound()) break;
      FullLog("Address.Read2 dbReadGreater: " + std::to_string(Address.AddressId) +
              "; FolderId: " + std::to_string(Address.FolderId));

      TDbDataFolder Folder;
      Folder.FolderId = Address.FolderId;
      TSQLiteTable FolderCursor;
      FolderTable.Read2(Folder, dbFolderPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                        FolderCursor);
      // An address whose texts could not be decoded goes too: without its address it can
      // neither be matched nor shown.
      if (!FolderTable.CheckResultEofNotFound() && Address.HasVData) continue;

      FullLog("Tables.Folder.CheckResultEofNotFound");
      Session.BeginTransaction();
      try {
        TDbDataAddress Current;
        Current.AddressId = Address.AddressId;
        TSQLiteTable CurrentCursor;
        FullLog("Address.Read2 dbReadEqual: " + std::to_string(Current.AddressId));
        AddressTable.Read2(Current, dbAddressPrimaryKey, dbReadEqual, dbLockWait, dbReadSqlCurrent,
                           CurrentCursor);
        if (!AddressTable.CheckResultEofNotFound()) {
          FullLog("going into Tables.Address.Delete: " + std::to_string(Current.AddressId));
          if (AddressTable.FIsSqlEnabled) {
            AddressTable.FSqlDeleteCondition = Format(" WHERE (AId = %d)", {Current.AddressId});
            AddressTable.Delete(true, false);
          } else {
            AddressTable.Delete(false, false);
          }
          AddressTable.CheckResult();
        }
        Session.EndTransaction();
      } catch (...) {
        TLumLog::WriteLogFileNoMax(" TDbStartup.RebuildCatalogPhase2 (2) AbortTransaction");
        AbortQuietly(Session);
        throw;
      }
    }
  }
  FullLog("TDbStartup.RebuildCatalogPhase2 - Finished");
  FullLog("");
}
