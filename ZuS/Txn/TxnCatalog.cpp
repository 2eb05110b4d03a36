#include "ZuS/Txn/TxnCatalog.h"

#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Startup/DbStartup.h"

void TTxnCatalogRebuildPhase2::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbStartup::RebuildCatalogPhase2(Tables, *Session, CatalogRebuild);
}
