#include "ZuS/Db/BtrSession.h"

#include <array>
#include <atomic>
#include <mutex>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrTable.h"
#include "ZuS/Db/BtrWrapper.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

constexpr char rsBtrSessionDatabaseError[] = "Database error %0:d: %2:s\r\n\r\nPath: \"%1:s\".";
constexpr char rsSoftwareError[] = "Software error.";

struct TTableClassRegistry {
  std::mutex Lock;
  std::array<TBtrSession::TfBtrTableFactory, C_DbTableIdCount> Factories;
  // Whether each id has a factory, read without the lock: every request asks for the word
  // index's tables.
  std::array<std::atomic<bool>, C_DbTableIdCount> Registered{};
};

TTableClassRegistry& Registry() {
  static TTableClassRegistry R;
  return R;
}

TBtrSession::TfBtrTableFactory FactoryOf(TeDbTableId eTableId) {
  TTableClassRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  return size_t(eTableId) < C_DbTableIdCount ? R.Factories[eTableId]
                                             : TBtrSession::TfBtrTableFactory();
}

}  // namespace

void TBtrSession::RegisterTableClass(TeDbTableId eTableId, TfBtrTableFactory Factory) {
  if (size_t(eTableId) >= C_DbTableIdCount) throw ELumException(rsSoftwareError);
  TTableClassRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Factories[eTableId] = std::move(Factory);
  R.Registered[eTableId] = static_cast<bool>(R.Factories[eTableId]);
}

bool TBtrSession::HasTableClass(TeDbTableId eTableId) {
  return size_t(eTableId) < C_DbTableIdCount && Registry().Registered[eTableId].load();
}

TBtrSession::TBtrSession(TDbDatabase* Database, uint16_t wSessionId, TeDbOpenMode eOpenMode,
                         const std::string& sOwnerId)
    : TDbSession(Database, wSessionId, eOpenMode, sOwnerId) {
  // The record-call object serves the Btrieve form, which only a migration uses.
  if (ActiveBtrieveDLL)
    FBtrieveOwned = std::make_unique<TBtrWrapper>(Database ? Database->FName : std::string(),
                                                  wSessionId);
  FBtrieve = FBtrieveOwned.get();
  // A session made while the request router manages the transaction joins one from the
  // start; the router, not the session, ends it.
  if (bSqlTxnIsManaged && CatalogSqlDb && !CatalogSqlDb->IsAnyTransactionOpen())
    CatalogSqlDb->BeginTransaction();
}

TBtrSession::~TBtrSession() {
  // A transaction this session began and never ended belongs to a request that did not
  // finish: roll it back, so that its writes are not committed by whoever comes next and the
  // catalog lock it holds is given back.
  if (FTransactionActiveSql && !bSqlTxnIsManaged && CatalogSqlDb &&
      CatalogSqlDb->IsTransactionOpen()) {
    FTransactionActiveSql = false;
    try {
      CatalogSqlDb->Rollback();
    } catch (const std::exception& E) {
      TLumLog::WriteLogFileNoMax(std::string("TBtrSession.Destroy Rollback EXCEPT: ") + E.what());
    }
  }
  // The outside engine's processes are stopped here where they run; none do on this platform
  // (GetMkdeProcessId and GetPervasiveProcessId answer 0). The record files the session
  // opened are closed while its record-call object still exists, so the engine keeps none.
  for (std::unique_ptr<TDbTable>& Table : FTables)
    if (auto* BtrTable = dynamic_cast<TBtrTable*>(Table.get())) {
      if (!BtrTable->FIsSqlEnabled && BtrTable->FOpened) BtrTable->Close();
      BtrTable->SetBtrieve(nullptr);
    }
  FBtrieve = nullptr;
  FBtrieveOwned.reset();
  // The base destructor frees every table object.
}

void TBtrSession::CheckResult(int32_t iRawResult) {
  if (iRawResult == 0 || iRawResult == SQLITE_DONE) return;
  std::string Path = FDatabase ? FDatabase->FName : std::string();
  std::string Text = FDatabase ? FDatabase->ErrorText(iRawResult) : BtrErrorText(iRawResult);
  std::string Message = Format(rsBtrSessionDatabaseError, {iRawResult, Path, Text});
  if (!FDatabase)
    throw EDbError(Message, "Database Error", iRawResult, std::string(), std::string());
  FDatabase->RaiseDbError(Message, iRawResult, std::string());
}

void TBtrSession::BeginTransaction() {
  // Only a session that has no transaction of its thread to run in begins one. Beginning
  // waits while another thread's transaction is open.
  if (CatalogSqlDb && !bSqlTxnIsManaged && !CatalogSqlDb->IsTransactionOpen()) {
    FTransactionActiveSql = true;
    CheckResult(CatalogSqlDb->BeginTransaction());
  }
  if (ActiveBtrieveDLL) {
    CheckResult(FBtrieve ? FBtrieve->BeginTransaction() : BTR_ErrBtrieveNotLoaded);
    FTransactionActive = true;
  }
}

void TBtrSession::EndTransaction() {
  if (FTransactionActiveSql && !bSqlTxnIsManaged) {
    if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) {
      FTransactionActiveSql = false;
      CheckResult(CatalogSqlDb->Commit());
    } else {
      // Already ended (a failed commit ends it too): nothing of this session is open.
      FTransactionActiveSql = false;
    }
  }
  if (ActiveBtrieveDLL) {
    FTransactionActive = false;
    CheckResult(FBtrieve ? FBtrieve->EndTransaction() : BTR_ErrBtrieveNotLoaded);
  }
}

void TBtrSession::AbortTransaction() {
  TLumLog::WriteLogFileNoMax("Within TBtrSession.Abort Transaction");
  FTransactionActive = false;
  if (FTransactionActiveSql && !bSqlTxnIsManaged) {
    FTransactionActiveSql = false;
    if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) {
      int32_t iRawResultSql = CatalogSqlDb->Rollback();
      TLumLog::WriteLogFileNoMax("RawResultSql TBtrSession.Abort Transaction: " +
                                 std::to_string(iRawResultSql));
      CheckResult(iRawResultSql);
      TLumLog::WriteLogFileNoMax(
          "Within TBtrSession.Abort Transaction (Sql Rollback); iRawResultSql: " +
          std::to_string(iRawResultSql));
    }
  }
  if (ActiveBtrieveDLL) {
    CheckResult(FBtrieve ? FBtrieve->AbortTransaction() : BTR_ErrBtrieveNotLoaded);
    TLumLog::WriteLogFileNoMax(std::string("Exiting TBtrSession.Abort Transaction (Btrieve); "
                                           "FTransactionActive: ") +
                               (FTransactionActive ? "True" : "False"));
  }
}

uint32_t TBtrSession::GetDatabaseMSec() { return FBtrieve ? FBtrieve->DatabaseMSec() : 0; }

void TBtrSession::ResetDatabaseMSec() {
  if (FBtrieve) FBtrieve->SetDatabaseMSec(0);
}

TDbTable* TBtrSession::UseTable(TeDbTableId eTableId, void* /*ServerSessionObject*/) {
  if (size_t(eTableId) >= C_DbTableIdCount) throw ELumException(rsSoftwareError);
  std::unique_ptr<TDbTable>& Slot = FTables[eTableId];
  TBtrTable* Cached = FBtrTables[eTableId];
  if (!Cached || Cached != Slot.get()) Cached = dynamic_cast<TBtrTable*>(Slot.get());
  FBtrTables[eTableId] = Cached;
  if (!Cached || Cached->FIsSqlTable != SqlMigratedTable) {
    TfBtrTableFactory Factory = FactoryOf(eTableId);
    if (!Factory) throw ELumException(rsSoftwareError);
    std::unique_ptr<TBtrTable> Table = Factory();
    if (!Table) throw ELumException(rsSoftwareError);
    // The object of the other form is closed and freed: nothing else refers to it.
    if (Slot && !Slot->FIsSqlEnabled) Slot->Close();
    FBtrTables[eTableId] = Table.get();
    Slot = std::move(Table);
  }
  OpenTable(Slot.get(), acDbTableName[eTableId]);
  return Slot.get();
}

void TBtrSession::OpenTable(TDbTable* Table, const std::string& sTableName) {
  if (!Table->FOpened) Table->Open(this, sTableName, FOpenMode);
  // Hand over the session's Btrieve object when it has one; the SQL form needs none.
  if (FBtrieve) dynamic_cast<TBtrTable&>(*Table).SetBtrieve(FBtrieve);
}
