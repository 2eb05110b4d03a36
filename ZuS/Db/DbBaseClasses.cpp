/*
 * Supplies the shared behaviour beneath the Btrieve and SQLite table forms: result flags, default
 * read and update variants, session teardown and the bundle of table pointers given to a request.
 * A table operation records its outcome in the flags and FRawResult, and the caller then asks the
 * table, which goes through its session to the database for a translation. A session owns its
 * table objects, while the bundle only borrows them, so a bundle's table pointers must not be used
 * after their session is gone.
 */
#include "ZuS/Db/DbBaseClasses.h"

#include "Lum/LumLog.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"

// Indexed by TeDbTableId, so the order must match that enum: dbTableIdFolder is 6 and gives
// "KFLv620.dat". A new id needs its name at the same position and a higher C_DbTableIdCount; too
// few names would leave null pointers at the end, which GetFileNames cannot turn into strings.
const std::array<const char*, C_DbTableIdCount> acDbTableName = {
    "KAD.dat", "KAT.dat", "KDT.dat", "KFL.dat",     "KFLv5.dat", "KFLv6.dat", "KFLv620.dat",
    "KIA.dat", "KIX.dat", "KRE.dat", "KS5.dat",     "KSB.dat",   "KSM.dat",   "KSMv6.dat",
    "KSMv620.dat", "KTM.dat", "KWD.dat", "KWQ.dat", "KWA.dat",   "KWB.dat",   "KW1.dat",
    "KW2.dat", "KW3.dat", "KWX.dat", "CONVLST.dat",
};

std::atomic<bool> ActiveBtrieveDLL{false};
// Tables copy this at construction, so a later change leaves existing table objects in their old
// form.
std::atomic<bool> SqlMigratedTable{true};
std::atomic<bool> SqlMigrationChecked{false};

// ---- TDbDatabase ---------------------------------------------------------------------------------

std::string TDbDatabase::GetDrive() const { return ::GetDrive(FName); }

// ---- TDbTable ------------------------------------------------------------------------------------

TDbTable::TDbTable() = default;
// Defined here because the header only forward-declares TSQLiteTable, and freeing FCatalogSqlTable
// needs the complete type.
TDbTable::~TDbTable() = default;

// A flag left over from an earlier read would make CheckResultEofNotFound return true and hide a
// new failure.
void TDbTable::InitializeResultFlags() {
  FEOF = false;
  FNotFound = false;
  FAlreadyExists = false;
  FLocked = false;
  FRawResult = 0;
}

bool TDbTable::CheckResultEofNotFound() {
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax(std::string("TDbTable.CheckResultEofNotFound EOF: ") +
                               (FEOF ? "True" : "False") +
                               "; NotFound: " + (FNotFound ? "True" : "False"));
  // The flags are tested before CheckResult so that an ordinary end of data or missing row is
  // answered with true instead of being judged as an error.
  if (FEOF || FNotFound) return true;
  CheckResult();
  return false;
}

TeDbResult TDbTable::GetDbResult(bool bSql) {
  // Needs a table already attached to a session, since FDbSession starts as null.
  return FDbSession->FDatabase->TranslateResult(FRawResult, bSql);
}

void TDbTable::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                          TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                          TSQLiteTable& SqlTable) {
  Read2(DataObject, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
}

void TDbTable::ReadKey2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                        TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  Read2(DataObject, eKeyId, eReadMode, dbNoLock, eReadModeSql, SqlTable);
}

void TDbTable::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) { Update(DataObject, eKeyId); }

// ---- TDbSession ----------------------------------------------------------------------------------

TDbSession::TDbSession(TDbDatabase* Database, uint16_t wSessionId, TeDbOpenMode eOpenMode,
                       const std::string& sOwnerId)
    : FDatabase(Database), FSessionId(wSessionId), FOpenMode(eOpenMode), FOwnerId(sOwnerId) {}

TDbSession::~TDbSession() {
  // Every table object is freed with its session, whatever its form: a table object holds its
  // cursor state and buffers, and nothing outside the session keeps it. Only the Btrieve form
  // has an open file to close.
  for (std::unique_ptr<TDbTable>& Table : FTables) {
    if (Table && !Table->FIsSqlEnabled) {
      try {
        Table->Close();
      } catch (...) {
        // A failing close of one file must not keep the others open or leak them.
      }
    }
    // Stands outside the try block, so a table whose Close threw is still freed.
    Table.reset();
  }
}

// ---- TDbTables -----------------------------------------------------------------------------------

TDbTables::TDbTables() : Timestamp(std::make_unique<TLumTimestamp>()) {}
TDbTables::~TDbTables() = default;

void TDbTables::UseCoreTables(TDbSession* DbSession) {
  // The word index registers its table classes when it is built into the program; until
  // then its tables are neither created nor used, as at the catalog's start-up.
  auto UseWordIndexTable = [DbSession](TeDbTableId eTableId) -> TDbTable* {
    // A null result means the class is not registered, so users of the Index pointers must test
    // them first.
    return TBtrSession::HasTableClass(eTableId) ? DbSession->UseTable(eTableId) : nullptr;
  };
  Address = DbSession->UseTable(dbTableIdAddress);
  Attach = DbSession->UseTable(dbTableIdAttach);
  Detail = DbSession->UseTable(dbTableIdDetail);
  Folder = DbSession->UseTable(dbTableIdFolder);
  ItemAddress = DbSession->UseTable(dbTableIdItemAddress);
  ItemIndex = DbSession->UseTable(dbTableIdItemIndex);
  RetryEvent = DbSession->UseTable(dbTableIdRetryEvent);
  Shortcut = DbSession->UseTable(dbTableIdShortcut);
  Subject = DbSession->UseTable(dbTableIdSubject);
  Summary = DbSession->UseTable(dbTableIdSummary);
  Timer = DbSession->UseTable(dbTableIdTimer);
  IndexDoc = UseWordIndexTable(dbTableIdIndexDoc);
  IndexQueue = UseWordIndexTable(dbTableIdIndexQueue);
  IndexWordA = UseWordIndexTable(dbTableIdIndexWordA);
  IndexWordB = UseWordIndexTable(dbTableIdIndexWordB);
  IndexSlot1 = UseWordIndexTable(dbTableIdIndexSlot1);
  IndexSlot2 = UseWordIndexTable(dbTableIdIndexSlot2);
  IndexSlot3 = UseWordIndexTable(dbTableIdIndexSlot3);
  IndexXref = UseWordIndexTable(dbTableIdIndexXref);
}

void TDbTables::GetFileNames(std::vector<std::string>& NameList) {
  NameList.clear();
  for (const char* Name : {"CatalogConfig.xml", "CatalogState.ini", "SContact.dat", "SBulk.dat",
                           "SIndex.dat", "IndexQ.dat", "Catalog.db", "Catalog_old.db"})
    NameList.emplace_back(Name);
  // Takes the whole array, so the old tables and CONVLST.dat are listed although UseCoreTables
  // never opens them.
  for (const char* Name : acDbTableName) NameList.emplace_back(Name);
}
