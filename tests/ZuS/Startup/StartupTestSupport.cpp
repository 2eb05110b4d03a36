/*
 * Supplies the start-up tests with their fixture, a runner for child processes that may be killed,
 * a catalog opened through the program's classes, and small SQLite and file helpers.
 * AddCorrespondent, ReadAllFolders and ReadAllAddresses each build a TStartupCatalog and close it
 * on return, so the caller must not hold one open meanwhile. QueryStrings and ExecSql use a
 * separate connection and close it before they return or report an SQLite error.
 */
#include "tests/ZuS/Startup/StartupTestSupport.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Zu/ZuConfiguration.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteTable.h"

namespace fs = std::filesystem;

TeChildEnd RunStartupChild(const std::function<void()>& Action, TDbStartup::TfDbStepPoint Hook,
                           std::chrono::microseconds KillAfter) {
  const pid_t Pid = fork();
  if (Pid < 0) return eFailed;
  if (Pid == 0) {
    // Installed after the fork, so the hook exists only in the child and the parent's start-up
    // code runs without it.
    if (Hook) TDbStartup::SetStepPointHook(std::move(Hook));
    try {
      Action();
    } catch (...) {
      // An exception must not travel on, or the child would continue running the parent's tests.
      // Leaving through _exit also skips exit handlers and static destructors inherited from the
      // parent; the code 3 is read as eFailed below.
      _exit(3);
    }
    _exit(0);
  }
  if (KillAfter.count() > 0) {
    std::this_thread::sleep_for(KillAfter);
    // If the child has already ended, its process id stays reserved until waitpid, so the signal
    // cannot hit another process and the child's own exit status is kept.
    kill(Pid, SIGKILL);
  }
  int Status = 0;
  if (waitpid(Pid, &Status, 0) != Pid) return eFailed;
  // Only SIGKILL counts as the planned kill. A crash by another signal, such as SIGSEGV, ends up
  // as eFailed.
  if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) return eKilled;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? eCompleted : eFailed;
}

void TStartupTest::SetUp() {
  SqlMigratedTable = true;
  ActiveBtrieveDLL = false;
  bKepFullLogging = false;
  bSqlTxnIsManaged = false;
  if (CatalogSqlDb) CloseCatalogSqlDb();
}

void TStartupTest::TearDown() {
  if (CatalogSqlDb) CloseCatalogSqlDb();
  // Handlers installed by a test may refer to its local variables or to the fixture, so they must
  // be gone before the next test runs.
  TDbStartup::SetNewCatalogHandler({});
  TDbStartup::SetCatalogConfigQuery({});
  TDbStartup::SetStepPointHook({});
  TDbStartup::AbandonRebuild();
  sRebuildHotList.reset();
  TZuConfiguration::FreeInstance();
}

TStartupCatalog::TStartupCatalog(const fs::path& Folder) : FFolder(Folder) {
  TDbStartup::RegisterTableClasses();
  // Appending an empty part gives the path a trailing separator: "/tmp/c" becomes "/tmp/c/".
  FDatabase = std::make_unique<TBtrDatabase>((Folder / "").string());
  FSession = std::make_unique<TBtrSession>(FDatabase.get(), 1, dbOpenSharedReadWrite, "DbControl");
  FStartupSession = std::make_unique<TDbStartupDbSession>(*FSession);
}

TStartupCatalog::~TStartupCatalog() {
  // Each object goes before the one it was built on: the start-up session refers to the session,
  // which was given the database's pointer.
  FStartupSession.reset();
  FSession.reset();
  FDatabase.reset();
}

void TStartupCatalog::UseTables(TDbTables& Tables) {
  Tables.Folder = FSession->UseTable(dbTableIdFolder);
  Tables.Address = FSession->UseTable(dbTableIdAddress);
  Tables.Subject = FSession->UseTable(dbTableIdSubject);
}

int32_t AddCorrespondent(const fs::path& Folder, const std::u16string& Name) {
  TStartupCatalog Catalog(Folder);
  TDbTables Tables;
  Catalog.UseTables(Tables);
  Catalog.Session().BeginTransaction();
  TDbDataFolder F;
  F.ParentFolderId = zuCorrespNewSystemFolder;
  F.FolderType = zuCorrespFolder;
  F.LastName = Name;
  F.HotType = zuHot;
  F.EntryId = "E-" + Utf16ToUtf8(Name);
  // A fixed number, not computed from the entry id above, so tests can recognise it.
  F.EntryIdCrc = 77;
  F.VisibleShortcuts = 5;
  F.UnreadShortcuts = 2;
  TAppFolder::Add(Tables, F, appNoDuplicateSiblings, {zuCorrespFolder});
  // The folder has to be added first, because its id links the address and the subject rule to it.
  AddAddress(Tables, F.FolderId, "smith@example.com");
  TDbDataSubject S;
  S.FolderId = F.FolderId;
  S.Subject = u"Quarterly report";
  Tables.Subject->Add(S, dbSubjectPrimaryKey);
  Tables.Subject->CheckResult();
  Catalog.Session().EndTransaction();
  return F.FolderId;
}

int32_t AddAddress(TDbTables& Tables, int32_t FolderId, const std::string& Address) {
  TDbDataAddress A;
  A.FolderId = FolderId;
  A.FolderType = zuCorrespFolder;
  A.SetAddress("SMTP", Address);
  Tables.Address->Add(A, dbAddressPrimaryKey);
  Tables.Address->CheckResult();
  return A.AddressId;
}

std::map<int32_t, TDbDataFolder> ReadAllFolders(const fs::path& Folder) {
  std::map<int32_t, TDbDataFolder> Result;
  TStartupCatalog Catalog(Folder);
  TDbTable* Table = Catalog.Session().UseTable(dbTableIdFolder);
  TSQLiteTable Cursor;
  TDbDataFolder Row;
  // Starts beyond the key of a default row and then steps on with the same cursor and row object;
  // the loop ends when a read reports end of file or not found.
  Table->Read2(Row, dbFolderPrimaryKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table->CheckResultEofNotFound()) {
    Result[Row.FolderId] = Row;
    Table->Read2(Row, dbFolderPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  return Result;
}

std::map<int32_t, int32_t> ReadAllAddresses(const fs::path& Folder) {
  std::map<int32_t, int32_t> Result;
  TStartupCatalog Catalog(Folder);
  TDbTable* Table = Catalog.Session().UseTable(dbTableIdAddress);
  TSQLiteTable Cursor;
  TDbDataAddress Row;
  Table->Read2(Row, dbAddressPrimaryKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table->CheckResultEofNotFound()) {
    Result[Row.AddressId] = Row.FolderId;
    Table->Read2(Row, dbAddressPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  return Result;
}

std::vector<std::string> QueryStrings(const fs::path& DbFile, const std::string& SQL,
                                      const std::vector<std::string>& Args) {
  sqlite3* Db = nullptr;
  // Without the create flag, a missing file is an error and no empty database appears in its
  // place.
  if (sqlite3_open_v2(DbFile.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and that handle has to be closed
    // as well.
    sqlite3_close_v2(Db);
    throw std::runtime_error("cannot open " + DbFile.string());
  }
  sqlite3_stmt* Stmt = nullptr;
  if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &Stmt, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the connection is closed.
    std::string Error = sqlite3_errmsg(Db);
    sqlite3_close_v2(Db);
    throw std::runtime_error(Error + ": " + SQL);
  }
  for (size_t I = 0; I < Args.size(); ++I)
    sqlite3_bind_text(Stmt, int(I + 1), Args[I].c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> Rows;
  while (sqlite3_step(Stmt) == SQLITE_ROW) {
    // A NULL column comes back as a null pointer and is returned as an empty string.
    const unsigned char* Text = sqlite3_column_text(Stmt, 0);
    Rows.emplace_back(Text ? reinterpret_cast<const char*>(Text) : "");
  }
  sqlite3_finalize(Stmt);
  sqlite3_close_v2(Db);
  return Rows;
}

void ExecSql(const fs::path& DbFile, const std::string& SQL) {
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(DbFile.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(Db);
    throw std::runtime_error("cannot open " + DbFile.string());
  }
  char* Error = nullptr;
  const int Rc = sqlite3_exec(Db, SQL.c_str(), nullptr, nullptr, &Error);
  // Copied before sqlite3_free releases the text that SQLite allocated.
  const std::string Message = Error ? Error : "";
  sqlite3_free(Error);
  sqlite3_close_v2(Db);
  if (Rc != SQLITE_OK) throw std::runtime_error(Message + ": " + SQL);
}

std::vector<std::string> TableNames(const fs::path& DbFile) {
  std::vector<std::string> Names = QueryStrings(
      DbFile, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  std::sort(Names.begin(), Names.end());
  return Names;
}

void WriteFile(const fs::path& File, const std::string& Text) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out << Text;
}

std::string ReadFile(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

void SetFileAge(const fs::path& File, double Days) {
  // Converts fractional days to the file clock's unit: -1.5 days is -129600 seconds, a time in the
  // past.
  const auto Offset = std::chrono::duration_cast<fs::file_time_type::duration>(
      std::chrono::duration<double, std::ratio<86400>>(Days));
  fs::last_write_time(File, fs::file_time_type::clock::now() + Offset);
}
