#pragma once

// Small pieces every request's server side shares: its trace line, the configured folder-name
// format, progress reporting and the own transaction of a batch-mode body.

#include <string>

#include "Lum/LumLog.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/Txn.h"

inline std::string ConfiguredFolderNameFormat() {
  return TZuConfiguration::Instance().FormatFolderNames().AsString();
}

inline void TraceProcessServer(const std::string& sClassName) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" " + sClassName + ".ProcessServer ENTERED ");
}

inline void ShowProgressReports(TTxn& Txn) {
  Txn.FCanShowProgress = true;
  Txn.FShowUIProgress = true;
}

// One transaction of a batch-mode body: committed at the end; on a failure the abort line is
// logged, the transaction aborted and the failure passed on.
template <typename F>
void InOwnTransaction(TSrvSession* Session, const std::string& sAbortLine, F&& Body) {
  Session->BeginTransaction();
  try {
    Body();
    Session->EndTransaction();
  } catch (...) {
    TLumLog::WriteLogFileNoMax(sAbortLine);
    try {
      Session->AbortTransaction();
    } catch (...) {
    }
    throw;
  }
}
