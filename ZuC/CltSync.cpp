/*
 * Synchronises a catalog with its mail stores as a task of the task manager. CreateContext gathers
 * the run's settings, counters and store list in a context, a TCltSyncTask owns that context, and
 * its Run starts a TCltSyncThread that works through the store steps and then the catalog-wide
 * ones. The context is the shared state: steps count and log into it, StatusChanged passes
 * progress on, and its cancel flag is polled between pieces of work. After a background run the
 * worker deletes the task; after a foreground run, Run waits for the worker and deletes it.
 * Windows, panel and session are set from outside as hooks under one lock.
 */
#include "ZuC/CltSync.h"

#include "ZuC/CltCatalogDamage.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltMapiEvents.h"
#include "ZuC/CltProviderLog.h"
#include "ZuC/CltSyncStores.h"
#include "ZuC/CltWordIndex.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolderMessages.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "ZuW/AppIndexTextHandOff.h"
#include "ZuW/TxnWordIndex.h"

namespace {

constexpr double C_OneSecond = 1.0 / 86400.0;
constexpr const char* C_SyncLogMutex = "CltSyncTask-SyncLogMutex";
constexpr const char* C_ProductName = "KEP Vazo";
const std::string C_Indent(8, ' ');

// Guards the hooks, the session and the worker list. It is not recursive, so hooks are copied out
// with Copy and called after the lock is released; a hook called under it could deadlock by
// setting another.
std::mutex GLock;
// Around each change of a catalog's last-sync time: a run's end and a clock set back.
std::mutex GLastSyncLock;
// Null means that no session was set here; SyncSession then falls back to TaskSession.
TZuSession* GSession = nullptr;
std::function<std::string()> GCatalogNameQuery;
TCltSyncTask::TfStatusFormRunner GStatusFormRunner;
std::function<bool(TCltSyncContext*)> GSyncDialog;
std::function<int64_t(const std::string&)> GFreeDiskSpace;
std::function<void(const std::string&, bool, TCltSyncContext*)> GMessageBox;
std::function<void(const std::string&, int32_t, bool)> GStatusPanel;
// Started workers; a worker cannot free itself, so the next start (or WaitForWorkers) frees
// the finished ones.
std::vector<std::unique_ptr<TCltSyncThread>> GWorkers;
// Raised before a worker starts and lowered near the end of its Execute, so IsSyncRunning covers
// the worker's closing work too.
std::atomic<int32_t> GRunning{0};

// The context of the run whose catalog-wide step is running (one worker at a time).
std::atomic<TCltSyncContext*> MySyncContext{nullptr};

template <typename T>
T Copy(const T& Hook) {
  // The returned copy is made while the guard is still held, so a setter on another thread cannot
  // change the hook halfway.
  std::lock_guard<std::mutex> Guard(GLock);
  return Hook;
}

// The count wraps after about 49.7 days, so use it for unsigned differences and not for comparing
// which is later: from 4294967000 to 704 the 32-bit subtraction still gives 1000 ms.
uint32_t TickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string TimeStamp() { return LumFormatDateTime("yyyy-mm-dd hh:mm:ss", TCltTaskManager::Now()); }

// The query hook has precedence over the catalog configuration. An empty name means that no
// configuration is loaded, and StatusChanged then records no last-sync time.
std::string CatalogNameNow() {
  if (auto Query = Copy(GCatalogNameQuery)) return Query();
  TSrvCatalogConfigLock Lock;
  return Lock.Config() ? Utf16ToUtf8(Lock.Config()->FCatalogName) : std::string();
}

std::string CatalogPathNow() {
  TSrvCatalogConfigLock Lock;
  return Lock.Config() ? Lock.Config()->FCatalogPath : std::string();
}

// Switches a session's event queue on or off (a foreground run drops its events).
void SetSessionEvents(TZuSession* Session, bool bEnabled) {
  // A missing session or one without a queue is passed over, so callers need not test for it.
  if (Session && Session->FServerSessionId.EventQueue)
    Session->FServerSessionId.EventQueue->FEnabled = bEnabled;
}

bool IsFinal(TeCltSyncStatus e) {
  return e == cltSyncCompleted || e == cltSyncCancelled || e == cltSyncFailed;
}

}  // namespace

std::string SyncTypeDisplayName(TeZuSyncType eSyncType) {
  switch (eSyncType) {
    case zuSyncFull: return "Full synchronize";
    case zuSyncFast: return "Fast synchronize";
    case zuSyncEvent: return "Synchronize event";
    case zuResyncFolder: return "Resynchronize folder";
    case zuSyncNewCatalog: return "Synchronize new catalog";
    case zuSyncRebuildCatalog: return "Rebuild catalog";
    case zuSyncRebuildWordIndex: return "Rebuild word index";
  }
  return "";
}

// ---- TCltSyncContext ---------------------------------------------------------------------------

TCltSyncContext::TCltSyncContext() = default;
TCltSyncContext::~TCltSyncContext() = default;

// Turns the raised flag into a status and reports it. A failed run stays failed: too many errors
// also raise the flag, and that outcome must not be overwritten by a plain cancellation.
bool TCltSyncContext::IsThreadCancelled() {
  if (ThreadCancelled) {
    if (SyncStatus != cltSyncFailed) SyncStatus = cltSyncCancelled;
    StatusChanged(false);
  }
  return ThreadCancelled;
}

// A polling point for long work: a background run keeps giving way as long as the manager asks for
// it. The flag is tested before each round, so a cancel request ends the waiting.
bool TCltSyncContext::YieldIsThreadCancelled() {
  if (BackgroundSync && SyncTask && TCltTaskManager::Exists()) {
    while (!ThreadCancelled &&
           TCltTaskManager::Instance().YieldBackgroundTask(SyncTask, ReleaseCatalog)) {
    }
  }
  return IsThreadCancelled();
}

void TCltSyncContext::ClearDescriptionInfo() {
  FolderPath.clear();
  ItemDescription.clear();
}

// Passes a change on in up to three ways: the first final status is recorded in the configuration,
// progress goes to the status form or else to the panel of a background run, and a new status goes
// to OnStatusChange. Errors in the first and last are swallowed, so reporting does not break the
// run.
void TCltSyncContext::StatusChanged(bool bForceUpdate) {
  ForceUpdate = bForceUpdate;
  const TeCltSyncStatus eStatus = SyncStatus;
  // The finish time doubles as the mark that the end was recorded, so repeated reports of a final
  // status do this once. The finish tick must be set before LastSyncUtcAtEnd is called, which
  // computes the elapsed time from it.
  if (IsFinal(eStatus) && FinishDateTime == 0) {
    FinishDateTime = TCltTaskManager::Now();
    FinishTickCount = TickCount();
    try {
      TZuConfiguration& Config = TZuConfiguration::Instance();
      Config.SyncLastStatus().SetAsInteger(eStatus);
      // A cancelled or failed run leaves the last-sync time where it was, so that the next fast
      // run covers the same span again.
      if (eStatus == cltSyncCompleted && !CatalogName.empty()) {
        std::lock_guard<std::mutex> Guard(GLastSyncLock);
        // Zero means that this run may not move the recorded time.
        if (const double Utc = LastSyncUtcAtEnd(); Utc > 0)
          TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(CatalogName, Utc);
      }
      Config.Write();
    } catch (...) {
    }
  }
  if (StatusForm) {
    StatusForm->UpdateProgress(this);
  } else if (BackgroundSync) {
    if (auto Panel = Copy(GStatusPanel)) {
      // Unforced progress reaches the panel at most about every 200 ms, since steps may report
      // item by item; a final status bypasses this limit so that it is not lost.
      const uint32_t Now = TickCount();
      if (IsFinal(eStatus)) {
        Panel(FinalStatusBarText(), 100, true);
      } else if (bForceUpdate || Now - LastPanelTick > 200) {
        LastPanelTick = Now;
        std::string sStep;
        int32_t iPercent = 0;
        if (SyncTask && SyncTask->FActiveStep) {
          TCltTaskStep* Step = SyncTask->FActiveStep;
          sStep = Step->Caption;
          // The processed count may outrun the announced total. With a total of 50 and 80
          // processed the divisor becomes 80, which gives 100 percent and not 160. Both at zero
          // give 0 percent without a division.
          const int32_t iTotal = std::max(Step->TotalCount, static_cast<int32_t>(Step->ProcessCount));
          iPercent = iTotal > 0 ? static_cast<int32_t>(std::lround(Step->ProcessCount * 100 / iTotal)) : 0;
        }
        Panel(sStep, iPercent, false);
      }
    }
  }
  if (OnStatusChange && eStatus != FPrevNotifySyncStatus) {
    // Remembered before the call, so a handler that throws, or that leads back here, is not told
    // the same status a second time.
    FPrevNotifySyncStatus = eStatus;
    try {
      OnStatusChange(SyncTask, eStatus);
    } catch (...) {
    }
  }
}

// A foreground run has its events switched off, so there is nothing to hand over. While the
// program closes down the run is cancelled and its events stay where they are.
void TCltSyncContext::SynchronizeEventsWithGui() {
  if (!BackgroundSync) return;
  if (bKEPClosingDown) {
    ThreadCancelled = true;
    return;
  }
  if (SyncThread) SyncThread->PublicSynchronizeEvents(Session);
}

std::string TCltSyncContext::GetStatusAsString() const {
  const TeCltSyncStatus eStatus = SyncStatus;
  switch (eStatus) {
    case cltSyncInitialized: return "";
    case cltSyncStarted: return "Synchronizing...";
    case cltSyncCancelRequested: return "Cancelling synchronize...";
    case cltSyncCompleted:
      if (ErrorCount > 0) return Format("Complete - %d errors", {static_cast<int32_t>(ErrorCount)});
      return "Complete";
    case cltSyncCancelled: return "Cancelled";
    case cltSyncFailed: return "Failed";
  }
  return Format("Unknown status %d", {static_cast<int32_t>(eStatus)});
}

// Counts of zero are left out and one item is worded in the singular: a complete run with 1 added,
// 3 changed and 0 removed gives "Synchronize complete, 1 item added, 3 items changed".
std::string TCltSyncContext::FinalStatusBarText() const {
  std::string sText = "Synchronize " + LumLowerAscii(GetStatusAsString());
  const auto Part = [&](int32_t iCount, const char* sWord) {
    if (iCount == 1) sText += Format(", %d item %s", {iCount, sWord});
    else if (iCount > 1) sText += Format(", %d items %s", {iCount, sWord});
  };
  Part(ItemAddCount, "added");
  Part(ItemUpdateCount, "changed");
  Part(ItemDeleteCount, "removed");
  return sText;
}

// Lines are collected in memory; LogTaskComplete writes them to the file in one go, so a line
// added after it does not reach the file.
void TCltSyncContext::AddToLog(const std::string& sText) {
  // The store provider's problems met meanwhile (on the worker or a reader thread) come first.
  for (const std::string& Line : TCltProviderLog::TakeRunReports())
    SyncLog.push_back(TimeStamp() + " [WARNING] " + Line);
  SyncLog.push_back(TimeStamp() + " " + sText);
}

void TCltSyncContext::LogTaskStart() {
  std::string sVersion;
  try {
    sVersion = TZuConfiguration::Instance().FileVersion();
  } catch (...) {
  }
  const std::string sHeader =
      Format("[Start] %0:s%1:s %2:s (%3:s %4:s)",
             {SyncTask ? SyncTask->FName : SyncTypeDisplayName(SyncType),
              BackgroundSync ? " (background)" : "",
              SyncTask ? SyncTask->FGuid.ToString() : "", C_ProductName, sVersion});
  AddToLog(std::string(sHeader.size(), '='));
  AddToLog(sHeader);
  AddToLog(std::string(sHeader.size(), '='));
}

void TCltSyncContext::LogStepStart(const std::string& sCaption) {
  AddToLog(Format("[Start] %0:s", {sCaption}));
}

void TCltSyncContext::LogStepComplete(TCltTaskStep* Step) {
  if (!Step) return;
  AddToLog(Format("        %0:d items processed, %1:d errors",
                  {static_cast<int32_t>(std::lround(Step->ProcessCount)),
                   static_cast<int32_t>(Step->ErrorCount)}));
}

void TCltSyncContext::LogFolder(const std::string& sFolderPath, const std::string& sExcluded) {
  AddToLog(Format("        (Folder) %0:s %1:s", {sFolderPath, sExcluded}));
}

// A message counts as one error however many lines it has. Both line-end characters split it and
// empty pieces are dropped, so "a\r\nb" gives two lines, the second indented by the eight
// characters of the prefix. The current item's description comes last.
void TCltSyncContext::LogError(const std::string& sErrorMessage) {
  ++ErrorCount;
  // Task.log adds up the steps' counts: an error outside every step counts for the task, so
  // both logs tell the same number.
  if (SyncTask && SyncTask->FActiveStep) ++SyncTask->FActiveStep->ErrorCount;
  else if (SyncTask) ++SyncTask->FErrorCount;
  std::vector<std::string> Lines;
  std::string Line;
  for (char c : sErrorMessage) {
    if (c == '\r' || c == '\n') {
      if (!Line.empty()) Lines.push_back(Line);
      Line.clear();
    } else {
      Line += c;
    }
  }
  if (!Line.empty()) Lines.push_back(Line);
  const std::string sPrefix = "[ERROR] ";
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (i == 0) {
      AddToLog(sPrefix + Lines[i]);
    } else if (!LumTrim(Lines[i]).empty()) {
      AddToLog(std::string(sPrefix.size(), ' ') + Lines[i]);
    }
  }
  // An empty message still leaves a line with the prefix, so the error just counted can be found
  // in the log.
  if (Lines.empty()) AddToLog(sPrefix);
  if (!ItemDescription.empty()) AddToLog(std::string(sPrefix.size(), ' ') + ItemDescription);
}

// Must be called from within a catch handler: it looks at the exception being handled and throws
// it again to read its text. It ends in one of three ways: stop for a damaged catalog, log and go
// on, or stop for too many errors.
void TCltSyncContext::LogException() {
  // The catalog's database is damaged: the run stops at once (its next items would meet the
  // same damage), logs it, and shows no box of its own; the user is told once, by the catalog.
  if (CltIsNoticedCatalogDamage(std::current_exception())) {
    // The flag set below makes later calls skip the logging, so the damage is not written again
    // for each item that meets it.
    if (!ThreadCancelled) {
      std::string sText;
      try {
        throw;
      } catch (const std::exception& E) {
        sText = E.what();
      } catch (...) {
      }
      LogError(sText);
      LogError("Cancelling synchronize - the catalog is damaged");
    }
    ThreadCancelled = true;
    SyncStatus = cltSyncFailed;
    return;
  }
  // Used when the configured limit cannot be read.
  int32_t iMaxErrors = 500;
  try {
    iMaxErrors = TZuConfiguration::Instance().SyncMaxErrors().AsInteger();
  } catch (...) {
  }
  // The count is compared before this error is added. With a limit of 3, the exceptions that find
  // counts 0, 1 and 2 are logged and the run goes on; the one that finds 3 ends it.
  if (ErrorCount < iMaxErrors) {
    std::string sText;
    try {
      if (SyncThread) {
        sText = SyncThread->HandleException(lumLogException, lumResultMessage);
      } else {
        // Without a worker the text comes from the exception itself; one that is not derived from
        // std::exception falls through to the outer handler and its fixed text.
        try {
          throw;
        } catch (const std::exception& E) {
          sText = E.what();
        }
      }
    } catch (...) {
      sText = "Unknown error";
    }
    LogError(sText);
    return;
  }
  ThreadCancelled = true;
  // Tells Execute that the user gets a box from here: it then shows no second one and keeps the
  // failed status when the abort arrives.
  TooManyErrors = true;
  SyncStatus = cltSyncFailed;
  ClearDescriptionInfo();
  LogError("Cancelling synchronize - TOO MANY ERRORS");
  if (SyncThread) {
    // Comes before the message box, which stays up until the user answers; the catalog must not be
    // held for that long.
    try {
      // A failed commit ends the batch's transaction too: the catalog is free either way.
      if (ReleaseCatalog) ReleaseCatalog();
    } catch (...) {
    }
    SyncThread->AbortOnTooManyErrors(ErrorCount);
  }
}

// Gives the time from which the next fast run has to look, or 0 to leave the recorded one alone.
// Of the candidate times the earliest wins: reading some items twice is accepted, passing one over
// is not.
double TCltSyncContext::LastSyncUtcAtEnd() const {
  if (ItemsUnseen || PartialRun) return 0;
  double Utc = UtcStartDateTime;
  // The clock may have been set back while the run went on (a wrong clock corrected): the
  // start as the clock now counts it, from how long the run took on a clock that never goes
  // back. Recorded as the clock said at the start, it would lie after the mail that arrives
  // next, and a fast run would pass that mail over.
  const double Elapsed = double(uint32_t(FinishTickCount - StartTickCount)) / 86400000.0;
  // A run starts at 10:00 and takes 20 minutes while the clock is set back one hour: it ends at
  // 9:20, and less 20 minutes that gives 9:00, which replaces 10:00. A clock set forward gives a
  // later time and is ignored.
  const double StartNow = UTCNow() - Elapsed;
  if (StartNow < Utc) Utc = StartNow;
  // A run with failed items keeps the starting point before the earliest of them, so that
  // the next fast sync reads them again.
  if (FailedItemModifyUtc > 0 && FailedItemModifyUtc < Utc) Utc = FailedItemModifyUtc;
  return Utc;
}

// Keeps the earliest modification time of the failed items, with 0 meaning that none has failed
// yet. An item without a usable time counts with the run's start, which does not move the recorded
// time further back.
void TCltSyncContext::NoteFailedItem(double ModifyUtcDateTime) {
  if (ModifyUtcDateTime <= 0) ModifyUtcDateTime = UtcStartDateTime;
  if (FailedItemModifyUtc == 0 || ModifyUtcDateTime < FailedItemModifyUtc)
    FailedItemModifyUtc = ModifyUtcDateTime;
}

void TCltSyncContext::LogTaskComplete() {
  double Duration = 0;
  int32_t iYieldMs = 0;
  std::string sName = SyncTypeDisplayName(SyncType), sGuid;
  if (SyncTask) {
    Duration = SyncTask->FEndTime - SyncTask->FStartTime;
    iYieldMs = SyncTask->FYieldMs;
    sName = SyncTask->FName;
    sGuid = SyncTask->FGuid.ToString();
  }
  // The duration is in days and the yield time in milliseconds. Ten minutes are 600000 ms; with
  // 150000 ms of yielding, 25 percent was spent waiting and 75 percent busy. A duration of zero
  // counts as fully busy and avoids the division.
  const int32_t iBusy =
      Duration > 0 ? 100 - static_cast<int32_t>(std::lround(iYieldMs / (Duration * 86400000.0) * 100))
                   : 100;
  const std::string sStatusLine = Format("[%0:s] %1:s %2:s", {GetStatusAsString(), sName, sGuid});
  AddToLog(std::string(sStatusLine.size(), '-'));
  AddToLog(sStatusLine);
  AddToLog(Format("           Items:   %0:d added, %1:d changed, %2:d removed, %3:d unchanged",
                  {static_cast<int32_t>(ItemAddCount), static_cast<int32_t>(ItemUpdateCount),
                   static_cast<int32_t>(ItemDeleteCount), static_cast<int32_t>(ItemUnchangedCount)}));
  if (ItemSkippedCount > 0)
    AddToLog(Format("           Skipped: %0:d items of a kind that is not filed",
                    {static_cast<int32_t>(ItemSkippedCount)}));
  if (ItemFailedCount > 0)
    AddToLog(Format("           Failed:  %0:d items could not be filed",
                    {static_cast<int32_t>(ItemFailedCount)}));
  AddToLog(Format("           Folders: %0:d added, %1:d changed, %2:d removed, %3:d unchanged",
                  {static_cast<int32_t>(FolderAddCount), static_cast<int32_t>(FolderUpdateCount),
                   static_cast<int32_t>(FolderDeleteCount),
                   static_cast<int32_t>(FolderUnchangedCount)}));
  AddToLog(Format("           Errors:  %0:d", {static_cast<int32_t>(ErrorCount)}));
  AddToLog(Format("           Active:  %0:s, %1:d%% busy", {FormatDateTimeDelta(Duration), iBusy}));
  AddToLog("");
  // A log file that cannot be written does not change the outcome of the run, so errors here are
  // dropped.
  try {
    TZuConfiguration& Config = TZuConfiguration::Instance();
    const std::string sFile = Config.FilesSyncLog();
    std::filesystem::create_directories(std::filesystem::path(sFile).parent_path());
    TLumLog Log(sFile, Config.FilesSyncLogOld(), Config.SyncMaxLogSize().AsInteger(),
                C_SyncLogMutex);
    Log.WriteStrings(SyncLog);
    Log.Close();
  } catch (...) {
  }
}

// ---- TCltSyncTask ------------------------------------------------------------------------------

TCltSyncTask::TCltSyncTask(std::unique_ptr<TCltSyncContext> Context)
    : FSyncContext(Context.get()), FOwnedContext(std::move(Context)) {
  // The initialisers read the raw pointer before the owning one is moved from. Members are
  // initialised in the order of their declaration, so FSyncContext must stay declared ahead of
  // FOwnedContext, or it would be null here.
  FSyncContext->SyncTask = this;
  FName = SyncTypeDisplayName(FSyncContext->SyncType);
  FCanCancel = true;
}

TCltSyncTask::~TCltSyncTask() {
  // The stores object was created with a pointer to the context, so it is destroyed first, while
  // the context is still whole.
  if (FSyncContext) FSyncContext->SyncStoresObject.reset();
  FOwnedContext.reset();
}

void TCltSyncTask::SetSession(TZuSession* Session) {
  std::lock_guard<std::mutex> Guard(GLock);
  GSession = Session;
}

TZuSession* TCltSyncTask::SyncSession() {
  std::lock_guard<std::mutex> Guard(GLock);
  return GSession ? GSession : TaskSession;
}

void TCltSyncTask::SetCatalogNameQuery(std::function<std::string()> Query) {
  std::lock_guard<std::mutex> Guard(GLock);
  GCatalogNameQuery = std::move(Query);
}

void TCltSyncTask::SetStatusFormRunner(TfStatusFormRunner Runner) {
  std::lock_guard<std::mutex> Guard(GLock);
  GStatusFormRunner = std::move(Runner);
}

void TCltSyncTask::SetSyncDialog(std::function<bool(TCltSyncContext*)> Dialog) {
  std::lock_guard<std::mutex> Guard(GLock);
  GSyncDialog = std::move(Dialog);
}

void TCltSyncTask::SetStatusPanel(std::function<void(const std::string&, int32_t, bool)> Panel) {
  std::lock_guard<std::mutex> Guard(GLock);
  GStatusPanel = std::move(Panel);
}

void TCltSyncTask::SetFreeDiskSpaceQuery(std::function<int64_t(const std::string&)> Query) {
  std::lock_guard<std::mutex> Guard(GLock);
  GFreeDiskSpace = std::move(Query);
}

int64_t TCltSyncTask::FreeDiskSpace(const std::string& sPath) {
  if (auto Query = Copy(GFreeDiskSpace)) return Query(sPath);
  struct statvfs Info {};
  // When the file system cannot be asked, the largest value is returned, so a test for too little
  // space does not stop the run on a mere lack of information.
  if (::statvfs(sPath.empty() ? "." : sPath.c_str(), &Info) != 0) return INT64_MAX;
  // Counts the blocks open to ordinary users, without those reserved for root. Both factors are
  // widened before multiplying: 1000000 blocks of 4096 bytes give 4096000000, which would not fit
  // into 32 bits.
  return static_cast<int64_t>(Info.f_bavail) * static_cast<int64_t>(Info.f_frsize);
}

void TCltSyncTask::SetMessageBox(
    std::function<void(const std::string&, bool, TCltSyncContext*)> Box) {
  std::lock_guard<std::mutex> Guard(GLock);
  GMessageBox = std::move(Box);
}

void TCltSyncTask::ShowMessageBox(const std::string& sHtml, bool bError,
                                  TCltSyncContext* Context) {
  auto Box = Copy(GMessageBox);
  if (!Box) {
    // The dialog service shows it on the main thread (a worker waits for the answer).
    TLumDialogService::HtmlMessageDlg(sHtml, bError ? mtError : mtWarning, TMsgDlgButtons{mbOK});
    return;
  }
  // The lambda captures by reference, so it relies on Synchronize returning only after the box has
  // run.
  if (TLumMainThread::IsMainThread()) Box(sHtml, bError, Context);
  else TLumThread::Synchronize([&] { Box(sHtml, bError, Context); });
}

std::unique_ptr<TCltSyncContext> TCltSyncTask::CreateContext(TeZuSyncType eSyncType,
                                                              bool bBackground) {
  auto Context = std::make_unique<TCltSyncContext>();
  Context->SyncType = eSyncType;
  Context->BackgroundSync = bBackground;
  Context->Session = SyncSession();
  Context->CatalogName = CatalogNameNow();
  Context->CatalogPath = CatalogPathNow();
  // Created last, when the session and the catalog's name and path are already in the context it
  // is given.
  Context->SyncStoresObject = std::make_unique<TCltSyncStores>(Context.get());
  return Context;
}

namespace {

// Called after a run was queued. A fast run brings the word index forward when its frequency is
// set to -1, a full run when the option for it is on. An unreadable configuration is ignored, as
// the run itself is already queued.
void ApplyWordIndexRule(TeZuSyncType eSyncType) {
  try {
    TZuConfiguration& Config = TZuConfiguration::Instance();
    if ((eSyncType == zuSyncFast && Config.OptionsIndexFrequency().AsInteger() == -1) ||
        (eSyncType == zuSyncFull && Config.UpdateWordAfterFullSync().AsBoolean()))
      TCltWordIndexTask::ScheduleNextWordNow();
  } catch (...) {
  }
}

}  // namespace

void TCltSyncTask::QueueSyncBackground(TeZuSyncType eSyncType, double ScheduleTime,
                                       bool bOfflineOnly) {
  auto Context = CreateContext(eSyncType, true);
  Context->SyncStoresObject->AddSyncGroup(bOfflineOnly ? 2 : 1);
  // Nothing to synchronise: the context is freed on return, no task is made and the word index is
  // not brought forward.
  if (Context->SyncStoresObject->FIsEmpty) return;
  auto* Task = new TCltSyncTask(std::move(Context));
  try {
    // A time that has already come, such as 0, queues the task at once.
    if (ScheduleTime > TCltTaskManager::Now())
      TCltTaskManager::Instance().ScheduleTask(Task, ScheduleTime);
    else
      TCltTaskManager::Instance().QueueTask(Task, true);
  } catch (...) {
    // The manager did not take the task over, so it is still owned here and freed before the error
    // goes on to the caller.
    delete Task;
    throw;
  }
  ApplyWordIndexRule(eSyncType);
}

void TCltSyncTask::QueueSyncFolderBackground(TSrvStoreConfig* StoreConfig,
                                             const TCltFolder& Folder) {
  auto Context = CreateContext(zuResyncFolder, true);
  Context->SyncStoresObject->AddStore(StoreConfig, &Folder);
  auto* Task = new TCltSyncTask(std::move(Context));
  try {
    TCltTaskManager::Instance().QueueTask(Task, true);
  } catch (...) {
    delete Task;
    throw;
  }
}

// Given stores limit the run to them; without a list the sync type picks the group. Unlike the
// background variants this one keeps errors to itself: the caller sees no exception, and the word
// index rule is not applied.
void TCltSyncTask::QueueSyncForeground(
    TeZuSyncType eSyncType, const std::vector<TSrvStoreConfig*>* Stores,
    std::function<void(TCltSyncTask*, TeCltSyncStatus)> OnStatusChange) {
  TCltSyncTask* Task = nullptr;
  try {
    auto Context = CreateContext(eSyncType, false);
    Context->MsgStoreChanged = false;
    Context->OnStatusChange = std::move(OnStatusChange);
    if (Stores) {
      for (TSrvStoreConfig* Store : *Stores) Context->SyncStoresObject->AddStore(Store, nullptr);
      Context->MsgStoreChanged = true;
    } else if (eSyncType == zuSyncNewCatalog || eSyncType == zuSyncRebuildCatalog) {
      Context->SyncStoresObject->AddSyncGroup(-1);
    } else {
      Context->SyncStoresObject->AddSyncGroup(1);
    }
    Task = new TCltSyncTask(std::move(Context));
    TCltTaskManager::Instance().QueueTask(Task, true);
  } catch (...) {
    if (Task && Task->FState == cltTaskNew) delete Task;
    return;
  }
  ApplyWordIndexRule(eSyncType);
}

void TCltSyncTask::SyncDialog() {
  auto Context = CreateContext(zuSyncFast, true);
  auto Dialog = Copy(GSyncDialog);
  // Without a dialog, or when it returns false, the context is freed here and nothing is queued.
  if (!Dialog || !Dialog(Context.get())) return;
  auto* Task = new TCltSyncTask(std::move(Context));
  Task->FName = SyncTypeDisplayName(Task->FSyncContext->SyncType);
  try {
    TCltTaskManager::Instance().QueueTask(Task, true);
  } catch (...) {
    delete Task;
    throw;
  }
}

// The task must have been made with new, because it does not outlive its run: it is deleted here
// for a damaged catalog or a foreground run, and in the worker's Execute for a background run.
// Whoever calls Run must not use the task afterwards.
void TCltSyncTask::Run() {
  // A catalog whose database was found damaged in this open is not written to any more: the
  // user has been told to restore or rebuild it.
  if (CltCatalogDamageNoticed()) {
    FEndTime = TCltTaskManager::Now();
    TCltTaskManager::Instance().TaskCompleted(this);
    delete this;
    return;
  }
  TCltTaskManager::Instance().SetLastLogFile(TZuConfiguration::Instance().FilesSyncLog());
  TCltSyncContext* Context = FSyncContext;
  auto Runner = Copy(GStatusFormRunner);
  if (Context->BackgroundSync) {
    if (auto Panel = Copy(GStatusPanel)) Panel(FName, 0, false);
    if (Runner) Runner(this, false);
    else StartSyncThread();
    // The worker may have finished and deleted the task by now, so no member is touched after
    // starting it.
    return;
  }
  // Foreground: the run's requests drop their events; the views reload once at the end.
  TZuSession* Session = Context->Session;
  // Stays off until the worker has ended and is switched on again below, on the same session if
  // that is still the current one.
  SetSessionEvents(Session, false);
  // Store notifications wait while the run files everything.
  if (TCltMapiEvents::Exists()) TCltMapiEvents::Instance().NotifyBeginSync();
  try {
    if (Runner) {
      Runner(this, true);
    } else {
      StartSyncThread();
    }
    // The runner may return while the worker is still busy. The lines below delete the task and
    // its context, which the worker uses until its end.
    WaitForSyncThread();
  } catch (...) {
  }
  // A catalog that closed while the run's window was up took the session with it.
  if (Session != SyncSession()) Session = nullptr;
  try {
    SetSessionEvents(Session, true);
    if (Session && Session->FServerSessionId.EventQueue && Router) {
      // The pair encloses no events of its own: it stands in for those the run dropped, and
      // ProcessEventQueue delivers it straight away.
      Session->FServerSessionId.EventQueue->QueueEvent(zuEventBatchUpdateBegin);
      Session->FServerSessionId.EventQueue->QueueEvent(zuEventBatchUpdateEnd);
      Router->ProcessEventQueue(Session, nullptr);
    }
  } catch (...) {
  }
  if (TCltMapiEvents::Exists()) TCltMapiEvents::Instance().NotifyEndSync();
  FEndTime = TCltTaskManager::Now();
  TCltTaskManager::Instance().TaskCompleted(this);
  delete this;
}

// Raises the flag and returns at once; the run ends when the worker next polls it.
void TCltSyncTask::Cancel() { FSyncContext->ThreadCancelled = true; }

void TCltSyncTask::StartSyncThread() {
  std::lock_guard<std::mutex> Guard(GLock);
  // Only one run works at a time: the workers before this one have ended or are ending.
  for (auto It = GWorkers.begin(); It != GWorkers.end();) {
    if ((*It)->Finished()) {
      (*It)->WaitFor();
      // erase already returns the worker that follows, so the iterator is advanced by hand only
      // when nothing was removed.
      It = GWorkers.erase(It);
    } else {
      ++It;
    }
  }
  GWorkers.push_back(std::make_unique<TCltSyncThread>(this));
  // Counted before the start, since a short run could otherwise lower the counter before it was
  // raised.
  ++GRunning;
  GWorkers.back()->Start();
}

void TCltSyncTask::WaitForSyncThread() {
  TCltSyncThread* Worker = nullptr;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    for (auto& W : GWorkers)
      if (W->FSyncTask == this) Worker = W.get();
  }
  // The lock is released before waiting: the worker takes it itself when it copies a hook, and
  // would otherwise never come to its end.
  if (Worker) Worker->WaitFor();
}

void TCltSyncTask::WaitForWorkers() {
  std::vector<std::unique_ptr<TCltSyncThread>> Workers;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    // Taking the whole list out lets the waiting happen without the lock, which the workers still
    // need. They are freed when the local list goes out of scope.
    Workers.swap(GWorkers);
  }
  for (auto& W : Workers) W->WaitFor();
}

bool TCltSyncTask::IsSyncRunning() { return GRunning > 0; }

// ---- TCltSyncThread ----------------------------------------------------------------------------

TCltSyncThread::TCltSyncThread(TCltSyncTask* ASyncTask)
    : FSyncTask(ASyncTask), FSyncContext(ASyncTask->FSyncContext) {
  // Lets code that knows just the context reach the worker, as LogException and
  // SynchronizeEventsWithGui do.
  FSyncContext->SyncThread = this;
}

// Destroying a worker blocks until it has ended, so its Execute does not run on in a destroyed
// object.
TCltSyncThread::~TCltSyncThread() { WaitFor(); }

void TCltSyncThread::AbortOnTooManyErrors(int32_t) {
  TCltSyncTask::ShowMessageBox(
      "<B>Synchronize cancelled - too many errors.</B><BR><BR>The synchronize cannot complete "
      "reliably because too many errors occurred.<BR><BR><A href=\"here\">Click here</A> to view "
      "the synchronize log.",
      true, FSyncContext);
}

// Requests call this plain function without saying which run they belong to, so it finds the run
// through MySyncContext. A cancel is passed on only from the enabled state; a request that does
// not allow cancelling at the moment goes on undisturbed.
void TCltSyncThread::StepNotify(int32_t iTotalCount, float fProcessCount, const std::string&,
                                TeZuCancel& eCancelState) {
  TCltSyncContext* Context = MySyncContext;
  if (!Context || !Context->SyncTask) return;
  if (TCltTaskStep* Step = Context->SyncTask->FActiveStep) {
    Step->TotalCount = iTotalCount;
    Step->ProcessCount = fProcessCount;
  }
  Context->StatusChanged(false);
  if (eCancelState == zuCancelEnabled && Context->ThreadCancelled) eCancelState = zuCancelled;
}

namespace {

std::string MarkerPath(TCltSyncContext* Context, const char* sName) {
  return (std::filesystem::path(Context->CatalogPath) / sName).string();
}

// Without a catalog path the marker counts as absent, and WriteMarker then writes nothing, so the
// step is offered again in the next run.
bool MarkerExists(TCltSyncContext* Context, const char* sName) {
  std::error_code Ec;
  return !Context->CatalogPath.empty() &&
         std::filesystem::exists(MarkerPath(Context, sName), Ec);
}

void WriteMarker(TCltSyncContext* Context, const char* sName) {
  if (Context->CatalogPath.empty()) return;
  // The file stays empty, because its existence is the whole message.
  std::ofstream(MarkerPath(Context, sName), std::ios::binary | std::ios::trunc).flush();
}

// Runs a catalog-wide request; true when it ended without error and without cancellation (its
// one-time marker may then be written). EAbort passes on. Its events (the organising pass moves
// hundreds of folders) reach the folder pane and the list on the main thread, batch by batch.
bool RunStepRequest(TCltSyncContext* Context, TTxn& Txn) {
  // Set before the request starts, since StepNotify depends on it, and cleared on each way out, so
  // that no late progress call reaches a context that may be gone.
  MySyncContext = Context;
  Context->StatusChanged(false);
  Txn.FProgressNotify = TCltSyncThread::StepNotify;
  // Errors may be logged during the request without an exception reaching this function; comparing
  // the counts catches those as well.
  const int32_t iErrorsBefore = Context->ErrorCount;
  try {
    CltProcessAndHandOver(Txn, Context->Session, [Context] { Context->SynchronizeEventsWithGui(); });
  } catch (const EAbort&) {
    MySyncContext = nullptr;
    throw;
  } catch (...) {
    MySyncContext = nullptr;
    Context->LogException();
    return false;
  }
  MySyncContext = nullptr;
  return !Context->ThreadCancelled && Context->ErrorCount == iErrorsBefore;
}

}  // namespace

// Like the two methods after it, this one has two modes: as a query it tells whether the step is
// needed and changes nothing, otherwise it does the work. In either mode a cancelled run gets
// false.
bool TCltSyncThread::ReprocessUnsortedBulk(TCltSyncContext* Context, TCltTaskStep*, bool bQuery) {
  if (Context->ThreadCancelled) return false;
  if (bQuery) return !MarkerExists(Context, C_BulkMarker);
  TTxnNameFolderReprocess Txn;
  Txn.FolderCid = BuildFolderCid(zuBulkUnsortedFolder);
  if (RunStepRequest(Context, Txn)) WriteMarker(Context, C_BulkMarker);
  return true;
}

bool TCltSyncThread::DoOrganizeFolders(TCltSyncContext* Context, TCltTaskStep*, bool bQuery) {
  if (Context->ThreadCancelled) return false;
  if (bQuery) {
    // One step other than removing a store or resynchronising a folder is enough. The query sees
    // the steps queued so far, so a cleanup step added just before it also brings this one in,
    // while a run that just resynchronises a folder does without.
    for (const auto& Step : Context->SyncTask->FSteps) {
      auto* S = dynamic_cast<TCltSyncStep*>(Step.get());
      if (!S || (S->StepId != cltSyncStepRemoveStore && S->StepId != cltSyncStepResyncFolder))
        return true;
    }
    return false;
  }
  // Every folder is considered (no list of candidates).
  TTxnFolderPromote Txn;
  return RunStepRequest(Context, Txn);
}

bool TCltSyncThread::BuildWordIndex(TCltSyncContext* Context, TCltTaskStep* Step, bool bQuery) {
  if (Context->ThreadCancelled) return false;
  if (bQuery) return !MarkerExists(Context, C_IndexMarker);
  TTxnWordIndexUpdate Txn;
  // Task and step go along so that the request can report against them; the errors it counts for
  // itself are added to the run's count below.
  Txn.Task = Context->SyncTask;
  Txn.Step = Step;
  // The run never raises: its errors and a failure are in WordIndex.log, and in the step's
  // error count, which Task.log adds up. The run's own count and log say the same, so a
  // failed run is no "Complete" run here either.
  const bool bRequestDone = RunStepRequest(Context, Txn);
  if (Txn.ErrorCount > 0) {
    Context->ErrorCount += Txn.ErrorCount;
    Context->AddToLog(Format("[ERROR] Update word index: %0:s, %1:d errors; see WordIndex.log",
                             {Txn.Status.empty() ? std::string("Failed") : Txn.Status,
                              Txn.ErrorCount}));
  }
  // A failed or cancelled first build runs again next time.
  if (bRequestDone && Txn.ErrorCount == 0 && Txn.Status == "Complete")
    WriteMarker(Context, C_IndexMarker);
  return true;
}

// Runs the steps and then closes the run in stages. Each stage has its own handler, so a failure
// in one does not keep the later ones from running, and the counter at the end is lowered in any
// case.
void TCltSyncThread::Execute() {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TCltSyncThread.Execute ENTERED");
  TCltSyncContext* Context = FSyncContext;
  TCltSyncTask* Task = FSyncTask;
  bool bMapi = false;
  try {
    TMdoSession::InitializeThread("SyncThread");
    // Remembers that the initialisation succeeded, so that the matching call at the end is made
    // only then. A failure does not stop the run here.
    bMapi = true;
  } catch (...) {
  }
  SetName("TCltSyncThread");
  // Workers run below normal priority so that the user's work goes first.
  setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
  TCltProviderLog::BeginRun();
  try {
    SyncThreadMain_GuardedLogic();
  } catch (const EAbort&) {
    // After too many errors the status is already failed, and the abort that follows from it must
    // not turn it into cancelled.
    if (!Context->TooManyErrors) Context->SyncStatus = cltSyncCancelled;
    Context->StatusChanged(false);
  } catch (...) {
    Context->LogException();
    Context->SyncStatus = cltSyncFailed;
    Context->StatusChanged(false);
  }
  try {
    Task->SummarizeStepStatistics();
    // Must precede LogTaskComplete, which takes the run's duration from it.
    Task->FEndTime = TCltTaskManager::Now();
  } catch (...) {
  }
  try {
    Context->LogTaskComplete();
  } catch (...) {
  }
  TCltProviderLog::EndRun();
  const bool bBackground = Context->BackgroundSync;
  try {
    // Left out when the user has already been told, by the box for too many errors or by the
    // catalog's notice of damage.
    if (bBackground && Context->ErrorCount > 0 && !Context->TooManyErrors &&
        !CltCatalogDamageNoticed())
      TCltSyncTask::ShowMessageBox(
          Format("<B>%0:d errors occurred during synchronizing.</B><BR><BR> <A href=\"here\">Click "
                 "here</A> to view the synchronize log.",
                 {static_cast<int32_t>(Context->ErrorCount)}),
          false, Context);
  } catch (...) {
  }
  // No one waits for a background run, so the worker reports it as completed and frees the task
  // together with its context. For a foreground run Run does both after the wait.
  if (bBackground) {
    try {
      TCltTaskManager::Instance().TaskCompleted(Task);
    } catch (...) {
    }
    try {
      delete Task;
    } catch (...) {
    }
    // The thread object stays in the worker list until a later start frees it. WaitForSyncThread
    // compares this pointer with its own task, so it must not keep the address of a deleted one.
    FSyncTask = nullptr;
    FSyncContext = nullptr;
  }
  try {
    // The event thread's next error is shown again.
    if (TCltMapiEvents::Exists()) TCltMapiEvents::Instance().ResetOutOfSyncFlag();
  } catch (...) {
  }
  if (bMapi) {
    try {
      TMdoSession::UninitializeThread();
    } catch (...) {
    }
  }
  --GRunning;
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TCltSyncThread.Execute FINISHED");
}

// Fixes the start values, queues the store steps, appends the catalog-wide steps and then works
// through the list. Cancellation leaves as EAbort and is turned into a status by Execute.
void TCltSyncThread::SyncThreadMain_GuardedLogic() {
  TCltSyncContext* Context = FSyncContext;
  TCltSyncTask* Task = FSyncTask;
  Context->SyncStatus = cltSyncInitialized;
  Context->StartDateTime = TCltTaskManager::Now();
  Context->UtcStartDateTime = UTCNow();
  // Taken together with the UTC start, because LastSyncUtcAtEnd sets the two against each other.
  Context->StartTickCount = TickCount();
  if (Task->FStartTime == 0) Task->FStartTime = Context->StartDateTime;
  Context->LogTaskStart();
  Context->SyncStoresObject->QueueSyncSteps();
  // A run over some stores or one folder leaves the others' new items to the next fast sync.
  Context->PartialRun = !Context->SyncStoresObject->WalksSyncGroup();

  // Appends behind the store steps queued above, so the catalog-wide work comes after the filing
  // it builds on.
  auto AddStep = [&](const char* sCaption, TeCltSyncStepId eId) {
    auto Step = std::make_unique<TCltSyncStep>();
    Step->Caption = sCaption;
    Step->StepId = eId;
    Task->FSteps.push_back(std::move(Step));
  };
  if (Context->SyncType == zuSyncNewCatalog && ReprocessUnsortedBulk(Context, nullptr, true)) {
    // A new catalog files every message under the rules of today: there is nothing filed
    // under earlier rules to file again.
    WriteMarker(Context, C_BulkMarker);
  } else if (Context->SyncType != zuSyncRebuildWordIndex &&
             ReprocessUnsortedBulk(Context, nullptr, true)) {
    AddStep("Cleanup catalog", cltSyncStepReprocessBulk);
  }
  if (DoOrganizeFolders(Context, nullptr, true)) AddStep("Organize folders", cltSyncStepOrganizeFolders);
  // Kept for the scope further down, which needs to know whether this run has a word index step at
  // all.
  const bool bWordIndexStep = BuildWordIndex(Context, nullptr, true);
  if (bWordIndexStep) AddStep("Update word index", cltSyncStepWordIndex);
  AddStep("Rebuild conversation index", cltSyncStepRebuildConversationList);
  // Called when the list is complete, so that the form can lay out the steps in one go.
  if (Context->StatusForm) Context->StatusForm->InitializeSteps(Context);

  try {
    TZuConfiguration& Config = TZuConfiguration::Instance();
    // Stores the initialized status until a final one replaces it, so a run that is cut off does
    // not leave an earlier "completed" behind.
    Config.SyncLastStatus().SetAsInteger(Context->SyncStatus);
    Config.Write();
  } catch (...) {
  }
  Context->SyncStatus = cltSyncStarted;
  Context->StatusChanged(false);

  // The word index of this run takes the index texts the store steps made while filing,
  // instead of reading every message again (ZuW/AppIndexTextHandOff).
  TAppIndexTextHandOff::TScope IndexTexts(bWordIndexStep, Context->CatalogPath);
  for (;;) {
    TCltTaskStep* Next = Task->GetNextStep();
    if (!Next) {
      Task->SetActiveStep(nullptr);
      break;
    }
    // Steps owned by the stores object are worked through by that object. The loop asks for the
    // next step again afterwards, so it relies on Synchronize having dealt with this one.
    if (Next->Owner == Context->SyncStoresObject.get()) {
      Context->SyncStoresObject->Synchronize();
      continue;
    }
    // Steps that do not belong to the stores object were made by AddStep above, so the cast
    // without a check holds. A step of another class added to the list would break it.
    auto* Step = static_cast<TCltSyncStep*>(Next);
    Task->SetActiveStep(Step);
    Context->ClearDescriptionInfo();
    Context->LogStepStart(Step->Caption);
    try {
      switch (Step->StepId) {
        case cltSyncStepOrganizeFolders: DoOrganizeFolders(Context, Step, false); break;
        case cltSyncStepReprocessBulk: ReprocessUnsortedBulk(Context, Step, false); break;
        case cltSyncStepWordIndex: BuildWordIndex(Context, Step, false); break;
        case cltSyncStepRebuildConversationList: break;
        default: throw EAbort("Assertion failure");
      }
      // The step methods return quietly when cancelled; the exception leaves the loop so that the
      // step is not logged as done.
      if (Context->ThreadCancelled) throw EAbort("Operation aborted");
      // Brings the step to 100 percent even if the request reported fewer items than it had
      // announced.
      Step->ProcessCount = static_cast<float>(Step->TotalCount);
      Context->StatusChanged(true);
      Context->LogStepComplete(Step);
    } catch (const EAbort&) {
      throw;
    } catch (...) {
      // Other errors cost this step only, and the loop goes on. If LogException raised the cancel
      // flag, the next step returns without working and the test after it ends the run.
      Context->LogException();
    }
  }
  // A failure recorded by LogException stands; single logged errors still leave the run completed,
  // with their number shown in the status text.
  if (Context->SyncStatus != cltSyncFailed) Context->SyncStatus = cltSyncCompleted;
  Context->StatusChanged(false);
}

// ---- Registration -------------------------------------------------------------------------------

namespace {

// Lets the catalog start runs through an interface without knowing the task class. No store list
// is passed on, so the sync type decides what is covered.
class TCltSyncCatalogAdapter : public ICltCatalogSync {
 public:
  void QueueSyncForeground(TeZuSyncType eSyncType) override {
    TCltSyncTask::QueueSyncForeground(eSyncType, nullptr, nullptr);
  }
  void QueueSyncForegroundWithStatus(TeZuSyncType eSyncType,
                                     TfCltSyncStatusChange OnStatusChange) override {
    TCltSyncTask::QueueSyncForeground(eSyncType, nullptr, std::move(OnStatusChange));
  }
  void QueueSyncBackground(TeZuSyncType eSyncType, double ScheduleTime) override {
    TCltSyncTask::QueueSyncBackground(eSyncType, ScheduleTime, false);
  }
  void WaitForWorkers() override { TCltSyncTask::WaitForWorkers(); }
};

}  // namespace

ICltCatalogSync& CltSyncCatalogAdapter() {
  // Created on the first call and kept until the program ends, so the returned reference may be
  // stored.
  static TCltSyncCatalogAdapter Adapter;
  return Adapter;
}

// Moves the recorded time by as much as the clock was set back: 46000.5 less 0.25 days gives
// 46000.25. Left alone it would lie ahead of mail arriving under the corrected clock, and a fast
// run would pass that mail over.
void TCltSyncTask::ClockSetBack(double Days) {
  try {
    const std::string Name = CatalogNameNow();
    if (Name.empty() || Days <= 0) return;
    // Reading, changing and writing happen under the lock that a run's end takes too, so neither
    // overwrites the other's result.
    std::lock_guard<std::mutex> Guard(GLastSyncLock);
    TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
    const double Last = Registry.GetCatalogLastSyncUtcTime(Name);
    // A catalog without a recorded time keeps none; subtracting would make it look as if it had
    // been synchronised.
    if (Last > 0) Registry.SetCatalogLastSyncUtcTime(Name, Last - Days);
  } catch (...) {
    // The time stays as it was: the idle turn that checks the clock goes on.
  }
}

void InitializeCltSync() {
  // The store provider's problems go to the running synchronisation's log, else Error.log.
  TCltProviderLog::Initialize();
  TCltTaskManager::SetClockSetBackHook([](double Days) { TCltSyncTask::ClockSetBack(Days); });
  // Before a periodic word index, the online archives are brought in by a full run.
  TCltWordIndexTask::SetArchiveSyncQueuer(
      [](double Time) { TCltSyncTask::QueueSyncBackground(zuSyncFull, Time, true); });
}

// Takes the two hooks back before closing the provider log, so that the task manager and the word
// index no longer call into this unit.
void FinalizeCltSync() {
  TCltTaskManager::SetClockSetBackHook(nullptr);
  TCltWordIndexTask::SetArchiveSyncQueuer(nullptr);
  TCltProviderLog::Finalize();
}
