/*
 * Runs a recurring background task that starts a worker thread for each run. The worker calls the
 * installed runner or the TTxnFolderPromote transaction, reports the outcome, hands the task back
 * to the task manager and deletes it, stores the time of the run and then schedules the next one,
 * so the chain renews itself. A worker object outlives its thread and is freed by the next Run or
 * by WaitForWorker. The callbacks and the last worker are file-wide and guarded by one lock; the
 * callbacks are copied out and called after it is released.
 */
#include "ZuC/CltFolderPromote.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumRegIni.h"
#include "Mdo/MdoSession.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/App/AppFolderPromote.h"
#include "ZuS/Txn/TxnFolderMessages.h"

namespace {

std::mutex GLock;
std::function<void(const std::string&, int32_t, bool)> GStatusPanel;
std::function<void(TCltFolderPromoteTask*)> GRequestRunner;
std::function<std::string()> GCatalogNameQuery;
// The worker most recently started; a worker cannot free itself, so the next start (or
// WaitForWorker) frees the finished one.
std::unique_ptr<TCltFolderPromoteThread> GLastWorker;
// The running worker, for the progress callback (which is given no thread).
thread_local TCltFolderPromoteThread* MyFolderPromoteThread = nullptr;

constexpr double C_OneHour = 1.0 / 24.0;
constexpr double C_RunTimeOfDay = 0.5125;  // 12:18

void ShowStatus(const std::string& sMessage, int32_t iPercent, bool bCompleted) {
  std::function<void(const std::string&, int32_t, bool)> Panel;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Panel = GStatusPanel;
  }
  if (Panel) Panel(sMessage, iPercent, bCompleted);
}

}  // namespace

TCltFolderPromoteTask::TCltFolderPromoteTask(TZuSession* Session) : FSession(Session) {
  FName = C_TaskName;
  FCanCancel = true;
  FCatalogName = CurrentCatalogName();
}

std::string TCltFolderPromoteTask::GuidText() const { return FGuid.ToString(); }

void TCltFolderPromoteTask::Yield(const std::function<void()>& ReleaseCatalog) {
  if (TCltTaskManager::Exists())
    TCltTaskManager::Instance().YieldBackgroundTask(this, ReleaseCatalog);
}

void TCltFolderPromoteTask::Run() {
  TCltTaskManager::Instance().SetLastLogFile(TAppFolderPromote::LogFileName());
  std::lock_guard<std::mutex> Guard(GLock);
  if (GLastWorker) {
    // Only one task runs at a time: the last worker has ended or is ending.
    GLastWorker->WaitFor();
    GLastWorker.reset();
  }
  GLastWorker = std::make_unique<TCltFolderPromoteThread>(this);
  FThread = GLastWorker.get();
  // The worker deletes this task when it ends, which can be soon after it starts, so FThread is
  // set before Start and nothing of the task is touched afterwards.
  FThread->Start();
}

void TCltFolderPromoteTask::Cancel() {
  try {
    if (FThread) FThread->Terminate();
  } catch (...) {
  }
}

void TCltFolderPromoteTask::WaitForWorker() {
  std::unique_ptr<TCltFolderPromoteThread> Worker;
  {
    // The worker is moved out under the lock but awaited without it, because a worker that is
    // ending takes the same lock for the status panel and the catalog name.
    std::lock_guard<std::mutex> Guard(GLock);
    Worker = std::move(GLastWorker);
  }
  if (Worker) Worker->WaitFor();
}

void TCltFolderPromoteTask::RunBackground(TZuSession* Session, double ScheduleTime) {
  auto* Task = new TCltFolderPromoteTask(Session);
  try {
    if (ScheduleTime > TCltTaskManager::Now())
      TCltTaskManager::Instance().ScheduleTask(Task, ScheduleTime);
    else
      TCltTaskManager::Instance().QueueTask(Task, false);
  } catch (...) {
    delete Task;
    throw;
  }
}

// Times are days with the time of day as the fraction. At 100.25 with the last run at 99.5125 the
// result is 100.5125, today. At 100.75 with the last run at 100.5125 only 0.2375 days have passed,
// so it is 101.5125. At 100.75 with the last run at 99, today's 100.5125 is already past and is
// raised to one hour from now, about 100.7917.
double TCltFolderPromoteTask::NextRunTime(double Last, double Now) {
  double Next = std::floor(Now) + C_RunTimeOfDay;
  if (Now - Last < 0.5) Next = std::floor(Now) + 1 + C_RunTimeOfDay;
  if (Next < Now + C_OneHour) Next = Now + C_OneHour;
  return Next;
}

void TCltFolderPromoteTask::ScheduleNextFolderPromote() {
  TCltTaskManager& Manager = TCltTaskManager::Instance();
  if (Manager.FindQueuedTask(C_TaskName)) return;
  const std::string Name = CurrentCatalogName();
  const double Last =
      Name.empty() ? 0 : TZuCatalogRegistry::Instance().GetCatalogLastFolderOrganizeTime(Name);
  RunBackground(TaskSession, NextRunTime(Last, TCltTaskManager::Now()));
}

void TCltFolderPromoteTask::FolderPromoteNotify(int32_t iTotalCount, float fProcessCount,
                                                const std::string& sMessage,
                                                TeZuCancel& eCancelState) {
  // The fraction is cut off, so 3 of 8 shows 37; a total of 0 counts as done and avoids the
  // division.
  const int32_t Percent =
      iTotalCount == 0 ? 100 : static_cast<int32_t>(fProcessCount / iTotalCount * 100);
  ShowStatus(sMessage, Percent, false);
  // The state changes only while cancelling is enabled; on a thread other than a worker the
  // pointer is null and no cancel is raised.
  if (eCancelState == zuCancelEnabled && MyFolderPromoteThread &&
      MyFolderPromoteThread->Terminated())
    eCancelState = zuCancelled;
}

void TCltFolderPromoteTask::SetStatusPanel(
    std::function<void(const std::string&, int32_t, bool)> Panel) {
  std::lock_guard<std::mutex> Guard(GLock);
  GStatusPanel = std::move(Panel);
}

void TCltFolderPromoteTask::SetRequestRunner(std::function<void(TCltFolderPromoteTask*)> Runner) {
  std::lock_guard<std::mutex> Guard(GLock);
  GRequestRunner = std::move(Runner);
}

void TCltFolderPromoteTask::SetCatalogNameQuery(std::function<std::string()> Query) {
  std::lock_guard<std::mutex> Guard(GLock);
  GCatalogNameQuery = std::move(Query);
}

std::string TCltFolderPromoteTask::CurrentCatalogName() {
  std::function<std::string()> Query;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Query = GCatalogNameQuery;
  }
  if (Query) return Query();
  return Catalog ? Catalog->CatalogName() : std::string();
}

void TCltFolderPromoteThread::Execute() {
  TCltFolderPromoteTask* Task = FFolderPromoteTask;
  // A failed InitializeThread does not stop the run; the flag makes sure that UninitializeThread
  // is called only after a successful start.
  bool bMapi = false;
  try {
    TMdoSession::InitializeThread("FolderPromote");
    bMapi = true;
  } catch (...) {
  }
  SetName("TCltFolderPromoteThread");
  MyFolderPromoteThread = this;
  // The name is copied because the task is deleted before the time of the run is stored.
  const std::string CatalogName = Task->FCatalogName;
  try {
    std::function<void(TCltFolderPromoteTask*)> Runner;
    {
      std::lock_guard<std::mutex> Guard(GLock);
      Runner = GRequestRunner;
    }
    if (Runner) {
      Runner(Task);
    } else {
      TTxnFolderPromote Txn;
      Txn.Task = Task;
      Txn.FProgressNotify = TCltFolderPromoteTask::FolderPromoteNotify;
      CltProcessAndHandOver(Txn, Task->FSession, [this, Task] { SynchronizeEvents(Task->FSession); });
    }
    if (Task->FErrorCount != 0)
      ShowStatus(Format("Organize folders complete, %d errors",
                        {static_cast<int32_t>(Task->FErrorCount)}),
                 100, true);
    else
      ShowStatus("Organize folders complete", 100, true);
  } catch (const EAbort&) {
    ShowStatus("Organize folders cancelled", 100, true);
  } catch (...) {
    ShowStatus("Organize folders failed", 100, true);
    HandleException(lumLogException, lumResultNone);
  }
  try {
    Task->FEndTime = TCltTaskManager::Now();
    TCltTaskManager::Instance().TaskCompleted(Task);
    delete Task;
    FFolderPromoteTask = nullptr;
    if (bMapi) TMdoSession::UninitializeThread();
    MyFolderPromoteThread = nullptr;
    // The time is stored before scheduling, also after a cancelled or failed run: with the last
    // run just now, NextRunTime picks tomorrow instead of an hour from now.
    if (!CatalogName.empty())
      TZuCatalogRegistry::Instance().SetCatalogLastFolderOrganizeTime(CatalogName,
                                                                      TCltTaskManager::Now());
    TCltFolderPromoteTask::ScheduleNextFolderPromote();
  } catch (...) {
  }
}

void InitializeCltFolderPromote() {
  TCltCatalog::SetFolderPromoteScheduler(&TCltFolderPromoteTask::ScheduleNextFolderPromote);
}

void FinalizeCltFolderPromote() {
  TCltCatalog::SetFolderPromoteScheduler(nullptr);
  TCltFolderPromoteTask::WaitForWorker();
}
