#pragma once
#include <cstdint>
#include <string>

#include "ZuS/Srv/Txn.h"

class TZuTask;
class TCltTaskStep;

// The word-index request: runs one indexing run (TAppIndexEngine) inside the catalog server on
// the request's session. The engine manages its own transactions, so the server wraps none
// around it.
class TTxnWordIndexUpdate : public TTxn {
 public:
  TTxnWordIndexUpdate();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnWordIndexUpdate"; }

  TZuTask* Task = nullptr;
  TCltTaskStep* Step = nullptr;
  // Results: the run's status ("Complete", "Cancelled", "Failed") and its error count, as
  // WordIndex.log reports them (the run never raises).
  std::string Status;
  int32_t ErrorCount = 0;
};
