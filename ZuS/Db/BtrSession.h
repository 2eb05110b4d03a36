#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZuS/Db/DbBaseClasses.h"

class TBtrWrapper;
class TBtrTable;

// The session of the record interface: it gives its owner one table object per table id,
// created and opened on first use and freed with the session, and the transaction calls
// that bracket a request.
//
// Transactions. The process has one SQLite connection (CatalogSqlDb) and one transaction on
// it, and that transaction belongs to one thread: BeginTransaction takes the catalog lock and
// the thread keeps it until its COMMIT or ROLLBACK (TSQLiteLock). A session that begins while
// another thread's transaction is open waits for it to end and then begins its own, so no
// session runs, commits or rolls back inside another thread's transaction. A session that
// begins while its own thread already has the transaction open (another session of the same
// request, say) runs inside it without owning it: only the session that began it commits or
// rolls it back. While bSqlTxnIsManaged is set the transaction belongs to the request router
// and the sessions leave it alone.
//
// A thread that holds the transaction must never wait for the main thread (a dialog, say)
// while the main thread may be waiting for the catalog: hand such work over after the
// transaction ends.
class TBtrSession : public TDbSession {
 public:
  // Constructs the table object of one table id (in the form SqlMigratedTable gives now).
  using TfBtrTableFactory = std::function<std::unique_ptr<TBtrTable>()>;

  // Stores the values. While bSqlTxnIsManaged is set and no transaction is open, begins the
  // managed transaction (on this thread) without owning it.
  TBtrSession(TDbDatabase* Database, uint16_t wSessionId, TeDbOpenMode eOpenMode,
              const std::string& sOwnerId);
  // Rolls back a transaction this session began and left open (never commits it), detaches
  // the tables from the Btrieve object and frees every table object.
  ~TBtrSession() override;

  // 0 and 101 pass; any other value raises "Database error <code>: <text>\r\n\r\nPath:
  // "<catalog folder>"." through the database.
  void CheckResult(int32_t iRawResult) override;
  void BeginTransaction() override;
  // Commits the transaction when this session began it.
  void EndTransaction() override;
  // Rolls the transaction back when this session began it.
  void AbortTransaction() override;
  uint32_t GetDatabaseMSec() override;
  void ResetDatabaseMSec() override;
  // The cached object when its form equals SqlMigratedTable, else a new one of the id's class
  // (replacing, and freeing, the cached one); then opened when not open. An id without a
  // class raises ELumException "Software error.".
  TDbTable* UseTable(TeDbTableId eTableId, void* ServerSessionObject = nullptr) override;
  // Opens the table when it is not open and hands it the session's Btrieve object.
  void OpenTable(TDbTable* Table, const std::string& sTableName);

  // The table classes register their constructors here (the catalog start-up does it for
  // the catalog's classes; tests register their own). Replaces an earlier registration;
  // an empty function removes it.
  static void RegisterTableClass(TeDbTableId eTableId, TfBtrTableFactory Factory);
  static bool HasTableClass(TeDbTableId eTableId);

  // The session's record-call object for the Btrieve form: made when the session is created
  // while ActiveBtrieveDLL is set (a migration), else none (the Btrieve form then answers
  // "not loaded").
  TBtrWrapper* FBtrieve = nullptr;

 private:
  std::unique_ptr<TBtrWrapper> FBtrieveOwned;
  // The table object of each id as UseTable made it, as the table class it is: every request
  // asks for some twenty tables, and a dynamic_cast at each cost more than the rest of the
  // call. Used only while it is still the object FTables holds.
  std::array<TBtrTable*, C_DbTableIdCount> FBtrTables{};
};
