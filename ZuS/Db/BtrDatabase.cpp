/*
 * Opens the storage behind one catalog folder and turns raw status numbers into program results or
 * exceptions. Construction opens the SQLite file first; only while the Btrieve engine is active
 * does it go on to load that engine, ask its version and point it at the folder, and a failed step
 * stops the ones after it. CheckResult builds a message and passes it to RaiseDbError, which picks
 * the help text and exception class, while TranslateResult hands back a value and raises nothing.
 * The site used in help links is shared by the whole process and guarded by a mutex.
 */
#include "ZuS/Db/BtrDatabase.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrWrapper.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

// The placeholders are numbered because the order differs from the arguments: CheckResult passes
// code, path, text, and the message shows code, text, path.
constexpr char rsDbDatabaseError[] = "Database error %0:d: %2:s\r\n\r\nPath: \"%1:s\".";
constexpr char rsDbInvalidEngineVersion[] =
    "Invalid Microkernel Database Engine version (%0:d.%1:d).";
constexpr char C_DbErrorName[] = "Database Error";
constexpr char C_CatalogDbFileName[] = "Catalog.db";

constexpr char rsKbError2or54CoreFiles[] =
    "For resolution of this problem see Support Knowledge Base topic 'Database Error 2 or 54 - "
    "on files KFL.DAT, KAD.DAT'.";
constexpr char rsKbError2or54OtherFiles[] =
    "This problem can be fixed by rebuilding the KEP catalog. See Support Knowledge Base topic "
    "'Database Error 2 or 54 - on files other than KFL.DAT, KAD.DAT'.";
constexpr char rsKbError5[] =
    "This problem can be fixed by rebuilding the KEP catalog. See Support Knowledge Base topic "
    "'Database Error 5 - the record has a key field with a duplicate value'.";
constexpr char rsKbError84[] =
    "For resolution of this problem see Support Knowledge Base topic 'Database Error 84 - the "
    "record or page is locked'.";
constexpr char rsKbError86or87[] =
    "For resolution of this problem see Support Knowledge Base topic 'Database Errors 86, "
    "87...'.";
constexpr char rsKbError96[] =
    "For resolution of this problem see Support Knowledge Base topic 'Database Error 96 - A "
    "communications environment error occurred'.";

std::mutex GKbSiteMutex;
std::string GKbSite;

// The page name is appended without a separator, so the site must bring its own trailing slash.
// The leading line break belongs to the link, so a help text without a site does not end in an
// empty line.
std::string KbLink(const char* Page) {
  std::lock_guard<std::mutex> Guard(GKbSiteMutex);
  return GKbSite.empty() ? std::string() : "\r\n" + GKbSite + Page;
}

}  // namespace

void TBtrDatabase::SetKnowledgeBaseSite(const std::string& Url) {
  std::lock_guard<std::mutex> Guard(GKbSiteMutex);
  GKbSite = Url;
}

TBtrDatabase::TBtrDatabase(const std::string& DatabasePath) : TDbDatabase(DatabasePath) {
  TraceStartup("Enter Database.Create");
  // The empty test must come first, as back() on an empty string is undefined.
  if (FName.empty() || FName.back() != '/') FName += '/';

  TraceStartup("--> LoadSQL");
  int32_t iResult = 0;
  OpenCatalogSqlDb((std::filesystem::path(DatabasePath) / C_CatalogDbFileName).string(), iResult);
  CheckResult(iResult);

  if (ActiveBtrieveDLL) {
    // An old catalog is being migrated: its record files are read through the bridge.
    TraceStartup("--> LoadBtrieve");
    CheckResult(TBtrWrapper::LoadDLL("w64btrv.dll"));
  }
  if (ActiveBtrieveDLL) {
    // Owned from here on: a failure below must not leave it behind (no destructor runs).
    auto Own = std::make_unique<TBtrWrapper>(FName, 0);
    Btrieve = Own.get();
    // Declared after Own and therefore destroyed before it: when a check below throws, Field is
    // cleared first and the wrapper deleted second, so the member never points at a dead object.
    // After Own.release() the guard finds Own null and leaves the member set.
    struct TRelease {
      std::unique_ptr<TBtrWrapper>& Own;
      TBtrWrapper*& Field;
      ~TRelease() {
        if (Own) Field = nullptr;
      }
    } Release{Own, Btrieve};
    int32_t iVersion = 0, iRevision = 0;
    char cEngine = 0;
    CheckResult(Btrieve->Version(iVersion, iRevision, cEngine));
    TraceStartup("--> GetBtrieveVersion: " + std::to_string(iVersion) + "." +
                 std::to_string(iRevision));
    CheckBtrieveVersion(iVersion, iRevision);
    // A zero engine letter is left out, since it would put a NUL character in the text: 6, 15 and
    // 'W' give "6.15W", 6, 15 and 0 give "6.15".
    TLumEnvironment::Instance().AddUserInfo(
        "Btrieve DB engine",
        std::to_string(iVersion) + "." + std::to_string(iRevision) +
            (cEngine ? std::string(1, cEngine) : std::string()),
        true);
    CheckResult(Btrieve->SetDirectory(FName));
    Own.release();
  } else {
    const std::string Version = TSQLiteDatabase::Version();
    TraceStartup("--> GetSQLVersion: " + Version);
    TLumEnvironment::Instance().AddUserInfo("SQL DB engine", Version, true);
  }
  TraceStartup("Exit Database.Create");
}

TBtrDatabase::~TBtrDatabase() {
  delete Btrieve;
  Btrieve = nullptr;
  if (SqlMigratedTable) {
    // A destructor is noexcept by default, so an exception escaping from the close would end the
    // process; it is traced and dropped instead.
    try {
      CloseCatalogSqlDb();
    } catch (...) {
      TraceStartup("TBtrDatabase.Destroy SQL EXCEPT clause");
    }
  }
}

void TBtrDatabase::CheckBtrieveVersion(int32_t iVersion, int32_t iRevision) {
  // The revision counts only for major version 6: 6.14 is refused, 6.15 and 7.0 pass, 5.99 is
  // refused.
  if (iVersion < 6 || (iVersion == 6 && iRevision < 15))
    throw ELumLoggedError(Format(rsDbInvalidEngineVersion, {iVersion, iRevision}));
}

// SQLITE_ROW (100) is not a success here, so a step that returned a row must not be checked with
// this method. Status 990 has no row in the status table and reads "Database error 990: <Error
// text not available>".
void TBtrDatabase::CheckResult(int32_t RawResult) {
  if (RawResult == SQLITE_OK || RawResult == SQLITE_DONE) return;
  RaiseDbError(Format(rsDbDatabaseError, {RawResult, FName, ErrorText(RawResult)}), RawResult,
               "");
}

TeDbResult TBtrDatabase::TranslateResult(int32_t RawResult, bool bSql) {
  // The two number ranges overlap, so bSql must name the back end that produced the value: 5 is
  // dbFileLocked from SQLite but dbDuplicateKey from Btrieve, and 4 means dbNotFound only from
  // Btrieve.
  if (bSql) {
    switch (RawResult) {
      case SQLITE_OK: return dbSuccess;
      case SQLITE_EOF: return dbEOF;
      case SQLITE_NOTFOUND: return dbNotFound;
      case SQLITE_PERM: return dbAccessDenied;
      case SQLITE_LOCKED: return dbDeadlock;
      case SQLITE_BUSY: return dbFileLocked;
      // SQLITE_DONE and SQLITE_ROW end up here too, although CheckResult accepts the first of
      // them.
      default: return dbNoTranslation;
    }
  }
  switch (RawResult) {
    case 0: return dbSuccess;
    case BTR_ErrEndOfFile: return dbEOF;
    case BTR_ErrKeyValueNotFound: return dbNotFound;
    case BTR_ErrDuplicateKeyValue: return dbDuplicateKey;
    case BTR_ErrAccessToFileDenied: return dbAccessDenied;
    case BTR_ErrDeadlock: return dbDeadlock;
    case BTR_ErrRecordLocked: return dbRecordLocked;
    case BTR_ErrFileLocked: return dbFileLocked;
    case BTR_ErrOffsetTooBig: return dbReadOffsetTooBig;
    default: return dbNoTranslation;
  }
}

std::string TBtrDatabase::ErrorText(int32_t RawResult) { return BtrErrorText(RawResult); }

void TBtrDatabase::RaiseDbError(const std::string& sMessage, int32_t iRawError,
                                const std::string& sFileName) {
  std::string Location;
  std::string KbArticle;
  switch (iRawError) {
    case BTR_ErrIOError:
    case BTR_ErrVariablePageError:
      // CheckResult passes no file name; the table name has to come from a caller that knows which
      // file failed. The location letter records which branch was taken.
      if (LumSameTextAscii(sFileName, acDbTableName[dbTableIdAddress]) ||
          LumSameTextAscii(sFileName, acDbTableName[dbTableIdFolder])) {
        Location = "A";
        KbArticle = rsKbError2or54CoreFiles + KbLink("database-error-2-or-54-core-files");
      } else {
        Location = "B";
        KbArticle = rsKbError2or54OtherFiles + KbLink("database-error-2-or-54-other-files");
      }
      break;
    case BTR_ErrDuplicateKeyValue:
      // 5 is a duplicate key only for Btrieve. Without the Btrieve engine every raw result
      // comes from SQLite, where 5 means that the file is busy: rebuilding the catalog would
      // not help, and the message already says "locked or busy".
      if (ActiveBtrieveDLL) KbArticle = rsKbError5 + KbLink("database-error-5");
      break;
    case BTR_ErrRecordLocked:
      KbArticle = rsKbError84 + KbLink("database-error-84");
      break;
    case BTR_ErrFileTableFull:
    case BTR_ErrHandleTableFull:
      KbArticle = rsKbError86or87 + KbLink("database-errors-86-87");
      break;
    case BTR_ErrCommunicationError:
      KbArticle = rsKbError96 + KbLink("database-error-96");
      break;
    default:
      break;
  }
  // The class is chosen by raw number alone. A deadlock (78) has no case above and carries no help
  // text, whereas a locked record (84) does. SQLite's 6 raises the plain EDbError, even though
  // TranslateResult maps it to dbDeadlock.
  if (iRawError == BTR_ErrDeadlock)
    throw EDbErrorDeadlock(sMessage, C_DbErrorName, iRawError, Location, KbArticle);
  if (iRawError == BTR_ErrRecordLocked)
    throw EDbErrorRecordLocked(sMessage, C_DbErrorName, iRawError, Location, KbArticle);
  throw EDbError(sMessage, C_DbErrorName, iRawError, Location, KbArticle);
}
