#pragma once
#include <cstdint>
#include <string>

#include "ZuS/Db/DbBaseClasses.h"

class TBtrWrapper;

// The database of one open catalog: created by the catalog server when it opens a catalog
// folder and reached by every session and table through TDbDatabase. It makes sure that the
// process-wide connection CatalogSqlDb is open on the folder's Catalog.db, and it is the one
// place where raw results of either back end are judged.
//
// CheckResult, TranslateResult, ErrorText and RaiseDbError keep no state and may be called
// from any thread; construction and destruction run on the thread that opens and closes
// catalogs.
class TBtrDatabase : public TDbDatabase {
 public:
  // Opens CatalogSqlDb on DatabasePath + "Catalog.db" (a connection to another catalog's file
  // is closed first; one to this file stays in use) and records the engine in the user
  // information of error reports. While the Btrieve engine is in use (ActiveBtrieveDLL) the
  // bridge is started and must load the engine, the engine must be 6.15 or later, and it is
  // pointed at the folder; a bridge that does not answer shows as status 990. Raises EDbError
  // (or the connection's ESQLiteException, or ELumLoggedError for an old engine).
  explicit TBtrDatabase(const std::string& DatabasePath);
  // When the catalog lives in Catalog.db (SqlMigratedTable), closes CatalogSqlDb. A
  // transaction still open is rolled back, never committed: it belongs to a request that did
  // not finish.
  ~TBtrDatabase() override;

  // Returns for 0 and 101; raises "Database error <code>: <text>\r\n\r\nPath: "<FName>"."
  // through RaiseDbError for every other value.
  void CheckResult(int32_t RawResult) override;
  TeDbResult TranslateResult(int32_t RawResult, bool bSql) override;
  // The status table's text.
  std::string ErrorText(int32_t RawResult) override;
  // Raises EDbErrorDeadlock (78), EDbErrorRecordLocked (84) or EDbError, named "Database
  // Error", with the code, a location and the knowledge-base text for the code.
  [[noreturn]] void RaiseDbError(const std::string& sMessage, int32_t iRawError,
                                 const std::string& sFileName) override;

  // Refuses a Btrieve engine older than 6.15 with ELumLoggedError "Invalid Microkernel
  // Database Engine version (<version>.<revision>)."; a major version above 6 passes.
  static void CheckBtrieveVersion(int32_t iVersion, int32_t iRevision);

  // The maker's support site, which the knowledge-base texts link to (the page name is
  // appended). Empty by default: then the texts carry no link.
  static void SetKnowledgeBaseSite(const std::string& Url);

  // The database's own Btrieve record-call object (session id 0), owned.
  TBtrWrapper* Btrieve = nullptr;
};
