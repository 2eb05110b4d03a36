#pragma once
#include <functional>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/Txn.h"

// The requests on the catalog as a whole: the migration of a catalog kept in the older record
// files, and the second phase of a rebuild.

// Copies the addresses, folders and subjects of a catalog kept in the older record files
// (KAD.dat, KFLv620.dat, KSB.dat, read through the record-file engine) into the catalog's
// SQLite tables, each table in its primary-key order and every row with its own id; a row of
// the new catalog with the same id (its standard folders) is replaced. Batch mode.
//
// All or nothing: the three tables are copied in one transaction of the request's session,
// which any failure rolls back, so the catalog never holds an address whose folder was not
// copied. A close of the program during the copy (bKEPClosingDown, looked at after every row)
// is a failure too, as is a record file that cannot be opened. A failure raises ELumMessage
// (FailureText) saying why and that the older files are unchanged; the caller then writes no
// migration marker.
//
// REQUIRES: ActiveBtrieveDLL was set when the session was made (its record-call object reads
// the record files).
class TTxnCatalogMigrate : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnCatalogMigrate"; }

  // The text a failed migration gives the user: the reason, and that the older files are
  // unchanged. The client uses it too for a failure before the request ran (the new catalog
  // could not be opened), so that every failure reads alike.
  static std::string FailureText(const std::string& sReason);

  // Called after every row copied (the program lets its window messages through here).
  std::function<void()> FProcessMessages;
};

// Runs the second phase of a catalog rebuild of the kind asked for (batch mode: the phase
// commits row by row on the request's session).
class TTxnCatalogRebuildPhase2 : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnCatalogRebuildPhase2"; }

  TeZuCatalogRebuild CatalogRebuild = zuCatalogRebuildAll;
};
