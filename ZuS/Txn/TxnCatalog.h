#pragma once
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/Txn.h"

// The requests on the catalog as a whole. The migration of a catalog kept in the older record
// files needs the record-file engine, which this platform does not have; only the second phase
// of a rebuild is a request here.

// Runs the second phase of a catalog rebuild of the kind asked for (batch mode: the phase
// commits row by row on the request's session).
class TTxnCatalogRebuildPhase2 : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnCatalogRebuildPhase2"; }

  TeZuCatalogRebuild CatalogRebuild = zuCatalogRebuildAll;
};
