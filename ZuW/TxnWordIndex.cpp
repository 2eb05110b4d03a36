/*
 * Runs one indexing run on the caller's session and passes its outcome back.
 */
#include "ZuW/TxnWordIndex.h"

#include "ZuS/Srv/SrvSession.h"
#include "ZuW/AppIndexEngine.h"

TTxnWordIndexUpdate::TTxnWordIndexUpdate() {
  FTxnProcessing = false;
  FCanShowProgress = true;
  FShowUIProgress = false;
}

void TTxnWordIndexUpdate::ProcessServer(TSrvSession* Session) {
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppIndexEngine Engine;
  Engine.ProcessQueue(*Session, Tables, Task, Step, FProgressNotify);
  // Copied out because the engine ends with this method.
  Status = Engine.FStatus;
  ErrorCount = Engine.FErrorCount;
}
