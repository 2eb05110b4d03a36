/*
 * Runs word-index updates in the background, each on its own worker thread, and keeps them
 * recurring. Run starts the worker; its Execute processes the index request, passes progress to
 * the status panel, reports completion, frees the task and then calls ScheduleNextWordIndex, so
 * each run sets up its successor. Cancelling works through the worker's terminate flag, which the
 * progress callback turns into a cancel state for the request.
 */
#include "ZuC/CltWordIndex.h"

#include <memory>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumRegIni.h"
#include "Lum/LumStRegIni.h"
#include "Lum/LumEnvironment.h"
#include "Mdo/MdoSession.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltGlobal.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/TxnWordIndex.h"

namespace {

// Protects the callbacks and the worker slot. Callbacks are copied under it and called without it,
// so they may use the setters here without blocking themselves.
std::mutex GLock;
std::function<void(double)> GArchiveSyncQueuer;
std::function<void(const std::string&, int32_t, bool)> GStatusPanel;
std::function<int32_t()> GIndexMaxTimeoutQuery;
// The worker most recently started; a worker cannot free itself, so the next start (or
// WaitForWorker) frees the finished one.
std::unique_ptr<TCltWordIndexThread> GLastWorker;
// Lets the static WordIndexNotify find the worker it is running on. It is null on every thread
// that is not inside Execute.
thread_local TCltWordIndexThread* MyWordIndexThread = nullptr;

// Times are in days, so 60 minutes are 60 / 1440, about 0.0417.
constexpr double C_OneMinute = 1.0 / 1440.0;
constexpr double C_OneSecond = 1.0 / 86400.0;

void ShowStatus(const std::string& sMessage, int32_t iPercent, bool bCompleted) {
  std::function<void(const std::string&, int32_t, bool)> Panel;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Panel = GStatusPanel;
  }
  if (Panel) Panel(sMessage, iPercent, bCompleted);
}

int32_t IndexMaxTimeout() {
  std::function<int32_t()> Query;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Query = GIndexMaxTimeoutQuery;
  }
  // A registered query replaces the stored option entirely, even when it returns 0, which stops
  // the periodic runs.
  if (Query) return Query();
  TStRegIni Store(TStRegIni::RICUser, false);
  TLumRegIniEntry Entry(C_ZuRegistryKey "\\Options", "IndexMaxTimeout", varInteger,
                        TLumRegIniValue::Integer(60), &Store);
  return Entry.AsInteger();
}

}  // namespace

TCltWordIndexTask::TCltWordIndexTask(TZuSession* Session) : FSession(Session) {
  FName = C_TaskName;
  FCanCancel = true;
}

void TCltWordIndexTask::Run() {
  TCltTaskManager::Instance().SetLastLogFile(TAppIndexEngine::LogFileName());
  TAppIndexEngine::SetTaskYield([](TZuTask* Task, const std::function<void()>& ReleaseCatalog) {
    // The callback stays registered after this run, so it checks that the manager still exists
    // when it is called.
    if (TCltTaskManager::Exists())
      TCltTaskManager::Instance().YieldBackgroundTask(Task, ReleaseCatalog);
  });
  std::lock_guard<std::mutex> Guard(GLock);
  if (GLastWorker) {
    // Only one task runs at a time: the last worker has ended or is ending.
    GLastWorker->WaitFor();
    GLastWorker.reset();
  }
  GLastWorker = std::make_unique<TCltWordIndexThread>(this);
  FThread = GLastWorker.get();
  // Nothing may touch this task after Start: the worker deletes it at the end of Execute, possibly
  // before Start returns.
  FThread->Start();
}

void TCltWordIndexTask::Cancel() {
  try {
    if (FThread) FThread->Terminate();
  } catch (...) {
  }
}

void TCltWordIndexTask::WaitForWorker() {
  std::unique_ptr<TCltWordIndexThread> Worker;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Worker = std::move(GLastWorker);
  }
  // Waited for without GLock, because the worker needs that lock to show its status and to
  // schedule the next run.
  if (Worker) Worker->WaitFor();
}

void TCltWordIndexTask::RunBackground(TZuSession* Session, double Time) {
  auto* Task = new TCltWordIndexTask(Session);
  try {
    if (Time > TCltTaskManager::Now()) TCltTaskManager::Instance().ScheduleTask(Task, Time);
    else TCltTaskManager::Instance().QueueTask(Task, false);
  } catch (...) {
    delete Task;
    throw;
  }
}

void TCltWordIndexTask::ScheduleNextWordIndex() {
  TCltTaskManager& Manager = TCltTaskManager::Instance();
  // The search goes by name, so a waiting run from ScheduleNextWordNow also prevents a second one.
  if (Manager.FindQueuedTask(C_TaskName)) return;
  const int32_t Minutes = IndexMaxTimeout();
  // Zero or less breaks the chain: no later run is set up until something calls this again.
  if (Minutes <= 0) return;
  const double Now = TCltTaskManager::Now();
  std::function<void(double)> Queuer;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Queuer = GArchiveSyncQueuer;
  }
  // Both times come from the same Now. With 60 minutes at 10:00, the archive synchronisation is
  // set for 11:00 and the index run for 11:02.
  if (Queuer) Queuer(Now + Minutes * C_OneMinute);
  RunBackground(TaskSession, Now + (Minutes + 2) * C_OneMinute);
}

void TCltWordIndexTask::ScheduleNextWordNow() {
  // The second's delay normally makes RunBackground schedule the task rather than queue it at
  // once. Waiting tasks are not looked for here.
  RunBackground(TaskSession, TCltTaskManager::Now() + C_OneSecond);
}

void TCltWordIndexTask::SetArchiveSyncQueuer(std::function<void(double Time)> Queuer) {
  std::lock_guard<std::mutex> Guard(GLock);
  GArchiveSyncQueuer = std::move(Queuer);
}

void TCltWordIndexTask::SetStatusPanel(
    std::function<void(const std::string&, int32_t, bool)> Panel) {
  std::lock_guard<std::mutex> Guard(GLock);
  GStatusPanel = std::move(Panel);
}

void TCltWordIndexTask::SetIndexMaxTimeoutQuery(std::function<int32_t()> Query) {
  std::lock_guard<std::mutex> Guard(GLock);
  GIndexMaxTimeoutQuery = std::move(Query);
}

void TCltWordIndexTask::WordIndexNotify(int32_t iTotalCount, float fProcessCount,
                                        const std::string& sMessage, TeZuCancel& eCancelState) {
  // An empty total counts as done, which also avoids dividing by zero. Fractions are cut off: 50
  // of 200 gives 25, and 1 of 3 gives 33.
  const int32_t Percent =
      iTotalCount == 0 ? 100 : static_cast<int32_t>(fProcessCount / iTotalCount * 100);
  ShowStatus(sMessage, Percent, false);
  // Cancels only while the request allows it; in any other state the terminate flag waits until a
  // later call finds cancelling enabled.
  if (eCancelState == zuCancelEnabled && MyWordIndexThread && MyWordIndexThread->Terminated())
    eCancelState = zuCancelled;
}

void TCltWordIndexThread::Execute() {
  TCltWordIndexTask* Task = FWordIndexTask;
  bool bMapi = false;
  try {
    TMdoSession::InitializeThread("WordIndex");
    // Remembers that the session was set up, so only a successful InitializeThread is paired with
    // UninitializeThread. A failure here does not stop the run.
    bMapi = true;
  } catch (...) {
  }
  SetName("TCltWordIndexThread");
  // Has to be set before the request starts, or WordIndexNotify could not see a cancel.
  MyWordIndexThread = this;
  try {
    ShowStatus("Update word index", 0, false);
    TTxnWordIndexUpdate Txn;
    Txn.Task = Task;
    Txn.FProgressNotify = TCltWordIndexTask::WordIndexNotify;
    CltProcessAndHandOver(Txn, Task->FSession, [this, Task] { SynchronizeEvents(Task->FSession); });
    if (Task->FErrorCount != 0)
      ShowStatus(Format("Word index updated, %d errors", {static_cast<int32_t>(Task->FErrorCount)}),
                 100, true);
    else
      ShowStatus("Word index updated", 100, true);
  } catch (const EAbort&) {
    // A cancelled run is kept apart from a failed one: it is shown to the user but not logged as
    // an error.
    ShowStatus("Word index cancelled", 100, true);
  } catch (...) {
    ShowStatus("Word index failed", 100, true);
    HandleException(lumLogException, lumResultNone);
  }
  try {
    // These steps follow every outcome above. The task is reported before it is deleted, and the
    // next run is scheduled last, on TaskSession rather than on the deleted task's session.
    Task->FEndTime = TCltTaskManager::Now();
    TCltTaskManager::Instance().TaskCompleted(Task);
    delete Task;
    FWordIndexTask = nullptr;
    if (bMapi) TMdoSession::UninitializeThread();
    MyWordIndexThread = nullptr;
    TCltWordIndexTask::ScheduleNextWordIndex();
  } catch (...) {
    HandleException(lumLogException, lumResultNone);
  }
}
