#include "ZuC/CltTaskManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltThread.h"
#include "ZuS/Srv/ZuRouter.h"

const char* const asCltTaskState[6] = {"New",    "Scheduled", "Queued",
                                       "Active", "Cancelled", "Completed"};

namespace {

constexpr int32_t C_TaskLogMaxSize = 8000;
constexpr char C_TaskLogMutex[] = "CltTask-LogMutex";
constexpr char rsTaskQueued[] =
    "<B>Your request has been queued.</B> Click OK to continue working while the tasks run.";

std::mutex GInstanceLock;
std::atomic<TCltTaskManager*> GInstance{nullptr};

std::mutex GHookLock;
std::function<double()> GClock;
std::function<double()> GSteadyClock;
std::function<void(int64_t)> GFutureTimerHook;
std::function<void(double)> GClockSetBackHook;
std::function<void(const std::string&)> GTasksWindow;
std::function<bool()> GApplicationActive;
std::function<bool()> GUserActive;

template <typename F>
F CopyHook(const F& Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  return Hook;
}

// To the microsecond: a clock of whole seconds reads a task scheduled a few seconds ahead as not
// due yet for up to a second after its timer has fired.
double SystemLocalNow() {
  timespec Ts{};
  clock_gettime(CLOCK_REALTIME, &Ts);
  const std::time_t T = Ts.tv_sec;
  std::tm Local{};
  localtime_r(&T, &Local);
  return (double(T) + double(Local.tm_gmtoff) + double(Ts.tv_nsec / 1000) / 1e6) / 86400.0 + 25569.0;
}

constexpr double C_SteadyMargin = 1.0 / 86400.0;  // one second
// A date-time clock that falls behind the steady one by more than this was set back: the
// network time's slow corrections stay below it.
constexpr double C_ClockSetBackDays = 60.0 / 86400.0;

double SystemSteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() / 86400.0;
}

// Due when either of its times is reached.
bool CltTaskIsDue(const TCltTask* Task, double At, double SteadyAt) {
  return Task->FScheduleTime <= At || Task->FScheduleSteady <= SteadyAt;
}

}  // namespace

// ---- TCltTask ---------------------------------------------------------------------------------

TCltTask::TCltTask() {
  TCltTaskManager::Instance().SetLastLogFile(TCltTaskManager::TaskLogFileName());
}

TCltTask::~TCltTask() = default;

void TCltTask::SetActiveStep(TCltTaskStep* Step) {
  if (Step && Step == FActiveStep) return;
  if (FActiveStep) {
    FActiveStep->IsActive = false;
    FActiveStep->IsComplete = true;
  }
  FActiveIndex = -1;
  for (size_t I = 0; Step && I < FSteps.size(); ++I)
    if (FSteps[I].get() == Step) FActiveIndex = int32_t(I);
  FActiveStep = Step;
  if (Step) Step->IsActive = true;
}

TCltTaskStep* TCltTask::GetNextStep() const {
  const size_t Next = size_t(FActiveIndex + 1);
  return Next < FSteps.size() ? FSteps[Next].get() : nullptr;
}

void TCltTask::SummarizeStepStatistics() {
  for (const auto& Step : FSteps) {
    FTotalCount += Step->TotalCount;
    FProcessCount += int32_t(std::nearbyint(Step->ProcessCount));  // halves to even
    FErrorCount += int32_t(Step->ErrorCount);
  }
}

// ---- TCltTaskManager --------------------------------------------------------------------------

TCltTaskManager& TCltTaskManager::Instance() {
  TCltTaskManager* Manager = GInstance.load();
  if (Manager) return *Manager;
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  Manager = GInstance.load();
  if (!Manager) {
    Manager = new TCltTaskManager();
    GInstance.store(Manager);
    Manager->WriteLog("");
    Manager->WriteLog("[Started] Task Manager");
  }
  return *Manager;
}

bool TCltTaskManager::Exists() { return GInstance.load() != nullptr; }

void TCltTaskManager::FreeSingleton() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  delete GInstance.exchange(nullptr);
}

TCltTaskManager::TCltTaskManager() : FYieldTimer(std::make_unique<TZuStopwatch>()) {
  if (Configuration) {
    try {
      FInactiveYieldPercent = uint32_t(Configuration->OptionsInactiveYieldPercent().AsInteger());
    } catch (...) {
      FInactiveYieldPercent = 200;
    }
  }
}

TCltTaskManager::~TCltTaskManager() {
  // Waiting tasks are the manager's; the active one is its worker's.
  for (TCltTask* Task : FActiveQueue) delete Task;
  for (TCltTask* Task : FFutureQueue) delete Task;
}

std::string TCltTaskManager::TaskLogFileName() {
  return TLumEnvironment::Instance().FLogDataPath + "/Task.log";
}

void TCltTaskManager::SetClock(std::function<double()> Clock) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GClock = std::move(Clock);
}

double TCltTaskManager::Now() {
  auto Clock = CopyHook(GClock);
  return Clock ? Clock() : SystemLocalNow();
}

void TCltTaskManager::SetSteadyClock(std::function<double()> Clock) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GSteadyClock = std::move(Clock);
}

double TCltTaskManager::SteadyNow() {
  std::function<double()> Steady, Clock;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Steady = GSteadyClock;
    Clock = GClock;
  }
  if (Steady) return Steady();
  return Clock ? Clock() : SystemSteadyNow();
}

double TCltTaskManager::SteadyDueTime(double Time, double Now) {
  // A second more: the time the caller took for now was read a little before the steady one.
  return SteadyNow() + std::max(0.0, Time - Now) + C_SteadyMargin;
}

double TCltTaskManager::DueWait(double Time, double SteadyTime, double Now, double SteadyNow) {
  return std::min(Time - Now, SteadyTime - SteadyNow);
}

void TCltTaskManager::SetFutureTimerHook(std::function<void(int64_t)> Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GFutureTimerHook = std::move(Hook);
}

void TCltTaskManager::SetClockSetBackHook(std::function<void(double)> Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GClockSetBackHook = std::move(Hook);
}

void TCltTaskManager::CheckClock() {
  const double Offset = Now() - SteadyNow();
  double SetBack = 0;
  {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (FClockChecked && Offset < FClockOffset - C_ClockSetBackDays) SetBack = FClockOffset - Offset;
    FClockOffset = Offset;
    FClockChecked = true;
  }
  if (SetBack > 0)
    if (auto Hook = CopyHook(GClockSetBackHook)) Hook(SetBack);
}

void TCltTaskManager::SetTasksWindow(std::function<void(const std::string&)> Show) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GTasksWindow = std::move(Show);
}

void TCltTaskManager::SetApplicationActiveQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GApplicationActive = std::move(Query);
}

void TCltTaskManager::SetUserActiveQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GUserActive = std::move(Query);
}

void TCltTaskManager::SetOnNotify(TfNotify OnNotify) {
  std::lock_guard<std::mutex> Guard(FNotifyLock);
  FOnNotify = std::move(OnNotify);
}

void TCltTaskManager::PostRunNextTask() {
  TLumMainThread::Post([] {
    if (TCltTaskManager::Exists()) TCltTaskManager::Instance().RunNextTask();
  });
}

void TCltTaskManager::QueueTask(TCltTask* Task, bool bShowDialogIfQueued) {
  bool bActive;
  {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    FActiveQueue.push_back(Task);
    Task->FState = cltTaskQueued;
    LogTask(Task);
    bActive = FActiveTask != nullptr;
  }
  DoNotify();
  auto Show = CopyHook(GTasksWindow);
  if (bShowDialogIfQueued && bActive && Show && TLumMainThread::IsMainThread()) {
    Show(rsTaskQueued);
    return;
  }
  PostRunNextTask();
}

void TCltTaskManager::ScheduleTask(TCltTask* Task, double ScheduleTime) {
  {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (Task->FState != cltTaskNew && Task->FState != cltTaskScheduled) return;
    Task->FScheduleTime = ScheduleTime;
    // The wait from now, kept on the steady clock: a clock set back later must not add the
    // difference to it (an index due in an hour would wait a day more for a day set back).
    Task->FScheduleSteady = SteadyDueTime(ScheduleTime, Now());
    if (std::find(FFutureQueue.begin(), FFutureQueue.end(), Task) == FFutureQueue.end())
      FFutureQueue.push_back(Task);
    // Equal times keep their order (the design leaves it open).
    std::stable_sort(FFutureQueue.begin(), FFutureQueue.end(),
                     [](const TCltTask* A, const TCltTask* B) {
                       return A->FScheduleTime < B->FScheduleTime;
                     });
    Task->FState = cltTaskScheduled;
    LogTask(Task);
    FResetFutureTimer = true;
  }
  PostRunNextTask();
}

void TCltTaskManager::ArmFutureTimer() {
  if (FFutureQueue.empty()) {
    SetFutureTimer(0, 0);
    return;
  }
  // The queue is in the order of the date-times; after a clock was set back a task scheduled
  // before may be due first by its steady time.
  const double At = Now(), SteadyAt = SteadyNow();
  const TCltTask* First = FFutureQueue.front();
  double FirstWait = DueWait(First->FScheduleTime, First->FScheduleSteady, At, SteadyAt);
  for (const TCltTask* Task : FFutureQueue) {
    const double Wait = DueWait(Task->FScheduleTime, Task->FScheduleSteady, At, SteadyAt);
    if (Wait < FirstWait) {
      First = Task;
      FirstWait = Wait;
    }
  }
  SetFutureTimer(First->FScheduleTime, First->FScheduleSteady);
}

void TCltTaskManager::SetFutureTimer(double Value, double SteadyValue) {
  // The timer only ever moves earlier, or is cleared.
  if (FFutureTime != 0 && Value != 0) {
    const double At = Now(), SteadyAt = SteadyNow();
    if (DueWait(FFutureTime, FFutureSteady, At, SteadyAt) <= DueWait(Value, SteadyValue, At, SteadyAt)) return;
  }
  FFutureTime = Value;
  FFutureSteady = Value != 0 ? SteadyValue : 0;
  auto Hook = CopyHook(GFutureTimerHook);
  if (FFutureTimerArmed) {
    FFutureTimerArmed = false;
    if (Hook) Hook(-1);
  }
  if (Value > 0) {
    // Date-times in days carry binary fractions: settle them to the microsecond first, so
    // that an hour ahead arms 3,600,000 ms and not one less.
    const double Wait = DueWait(Value, SteadyValue, Now(), SteadyNow());
    const double Ms = std::round(Wait * 86400000000.0) / 1000.0;
    const int64_t Interval = std::max<int64_t>(1, int64_t(std::trunc(Ms)));
    FFutureTimerArmed = true;
    if (Hook) Hook(Interval);
  }
}

void TCltTaskManager::FutureTimerTimer() {
  {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    FFutureTimerArmed = false;
  }
  RunNextTask();
}

void TCltTaskManager::RunNextTask() {
  bool bNotify = false;
  TCltTask* Started = nullptr;
  CheckClock();
  if (FResetFutureTimer) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    FResetFutureTimer = false;
    ArmFutureTimer();
  }
  // Due means reached, on either clock: a task scheduled for now starts now. One reading of
  // each clock decides between starting and waiting: read twice, a timer that fired a hair
  // before the due time could find the task not due first and due the second time, and then
  // neither start it nor wait again, leaving it to whatever runs this next.
  const double At = FFutureTime > 0 ? Now() : 0;
  const double SteadyAt = FFutureTime > 0 ? SteadyNow() : 0;
  const auto Reached = [&] { return FFutureTime > 0 && (At >= FFutureTime || SteadyAt >= FFutureSteady); };
  if (Reached()) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (Reached()) {
      SetFutureTimer(0, 0);
      // Every task due by then starts, in the order of their times.
      for (auto It = FFutureQueue.begin(); It != FFutureQueue.end();) {
        TCltTask* Task = *It;
        if (!CltTaskIsDue(Task, At, SteadyAt)) {
          ++It;
          continue;
        }
        It = FFutureQueue.erase(It);
        FActiveQueue.push_back(Task);
        Task->FState = cltTaskQueued;
        bNotify = true;
      }
      ArmFutureTimer();
    }
  } else if (FFutureTime > 0 && !FFutureTimerArmed) {
    // The timer fired before the due time (timers may fire a little early): it waits again
    // for the rest, or nothing would ever start the task.
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (FFutureTime > 0 && !FFutureTimerArmed && !Reached()) {
      const double Due = FFutureTime, SteadyDue = FFutureSteady;
      FFutureTime = 0;
      FFutureSteady = 0;
      SetFutureTimer(Due, SteadyDue);
    }
  }
  if (!FActiveTask && FEnabled && !FActiveQueue.empty()) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (!FActiveTask && FEnabled && !FActiveQueue.empty()) {
      Started = FActiveQueue.front();
      FActiveQueue.erase(FActiveQueue.begin());
      FActiveTask = Started;
      Started->FState = cltTaskActive;
      Started->FStartTime = Now();
      LogTask(Started);
      bNotify = true;
    }
  }
  // Outside the lock: a task may queue further tasks from Run.
  if (Started) Started->Run();
  if (bNotify) DoNotify();
}

void TCltTaskManager::TaskCompleted(TCltTask* Task) {
  {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (Task == FActiveTask) {
      Task->FState = cltTaskCompleted;
      if (Task->FEndTime == 0) Task->FEndTime = Now();
      LogTask(Task);
      ++FCompletedCounts[Task->FName];
      FActiveTask = nullptr;
      if (FYieldTimer) FYieldTimer->Stop();
    }
  }
  DoNotify();
}

int32_t TCltTaskManager::CompletedCount(const std::string& sName) {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  const auto It = FCompletedCounts.find(sName);
  return It == FCompletedCounts.end() ? 0 : It->second;
}

void TCltTaskManager::CancelActiveTask() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  if (!FActiveTask || !FActiveTask->FCanCancel) return;
  FActiveTask->FState = cltTaskCancelled;
  FActiveTask->Cancel();
  LogTask(FActiveTask);
}

void TCltTaskManager::CancelAllTasks() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  CancelActiveTask();
  for (std::vector<TCltTask*>* Queue : {&FActiveQueue, &FFutureQueue}) {
    for (TCltTask* Task : *Queue) {
      Task->FState = cltTaskCancelled;
      LogTask(Task);
      delete Task;
    }
    Queue->clear();
  }
}

TCltTask* TCltTaskManager::FindQueuedTask(const std::string& sName) {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  for (std::vector<TCltTask*>* Queue : {&FActiveQueue, &FFutureQueue})
    for (TCltTask* Task : *Queue)
      if (Task->FName == sName) return Task;
  return nullptr;
}

bool TCltTaskManager::IsUserActive() {
  auto Query = CopyHook(GUserActive);
  if (Query && Query()) return true;
  TZuSession* Session = MainSession;
  return Session && (Session->FIsTransactionBusy || Session->FProcessingEventQueue);
}

void TCltTaskManager::Yield(TZuTask* Task, int32_t iMilliseconds) {
  if (Task) {
    ++Task->FYieldCount;
    Task->FYieldMs += iMilliseconds;
  }
  TCltThread::Sleep(iMilliseconds);
}

bool TCltTaskManager::YieldBackgroundTask(TZuTask* Task,
                                          const std::function<void()>& ReleaseCatalog) {
  auto Active = CopyHook(GApplicationActive);
  if (!Active || Active()) {
    if (IsUserActive()) {
      if (ReleaseCatalog) ReleaseCatalog();
      Yield(Task, 50);
      return true;
    }
    return false;
  }
  // In the background the worker gives the rest of the machine a share in proportion to its
  // own work.
  if (!FYieldTimer) return false;
  int32_t Ms = 50;
  if (FYieldTimer->IsRunning()) {
    FYieldTimer->Stop();
    const double Seconds = double(FYieldTimer->ElapsedMilliseconds()) / 1000.0;
    if (Seconds < 5.0) Ms = int32_t(Seconds * 1000.0 * FInactiveYieldPercent / 100.0);
  }
  // Short pauses keep the catalog: giving it up costs a commit, and nobody waits long.
  if (Ms >= 100 && ReleaseCatalog) ReleaseCatalog();
  Yield(Task, Ms);
  FYieldTimer->Reset();
  FYieldTimer->Start();
  return false;
}

const std::vector<TCltTask*>& TCltTaskManager::LockActiveQueue() {
  FLock.lock();
  return FActiveQueue;
}

void TCltTaskManager::Unlock() { FLock.unlock(); }

std::vector<TrCltTaskRow> TCltTaskManager::SnapshotRows() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  std::vector<TrCltTaskRow> Rows;
  auto Add = [&Rows](const TCltTask* Task, bool bActive) {
    Rows.push_back({Task->FName, Task->FState, Task->FCanCancel, bActive});
  };
  if (FActiveTask) Add(FActiveTask, true);
  for (const TCltTask* Task : FActiveQueue) Add(Task, false);
  return Rows;
}

std::vector<TCltTask*> TCltTaskManager::FutureQueue() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  return FFutureQueue;
}

bool TCltTaskManager::GetCanCancelActiveTask() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  return FActiveTask && FActiveTask->FCanCancel;
}

int32_t TCltTaskManager::GetTaskCount() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  return int32_t(FActiveQueue.size()) + (FActiveTask ? 1 : 0);
}

std::string TCltTaskManager::GetLastLogFile() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  return FLastLogFile;
}

void TCltTaskManager::SetLastLogFile(const std::string& sFileName) {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  FLastLogFile = sFileName;
}

TCltTask* TCltTaskManager::ActiveTask() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  return FActiveTask;
}

void TCltTaskManager::DoNotify() {
  TfNotify Notify;
  {
    std::lock_guard<std::mutex> Guard(FNotifyLock);
    Notify = FOnNotify;
  }
  if (!Notify) return;
  try {
    Notify(this);
  } catch (...) {
  }
}

void TCltTaskManager::WriteLog(const std::string& sText) {
  try {
    const std::string FileName = TaskLogFileName();
    TLumLog Log(FileName, TLumLog::OldLogFilename(FileName), C_TaskLogMaxSize, C_TaskLogMutex);
    Log.WriteLine(TLumLog::IsoDateTimeText(TLumLog::Now()) + " " + sText);
    Log.Close();
    if (TLumLog::FullLoggingOn())
      TLumLog::WriteLogFileNoMax("TCltTaskManager Task.Log logging: " + sText);
  } catch (...) {
  }
}

void TCltTaskManager::LogTask(TCltTask* Task) {
  try {
    const std::string State = asCltTaskState[Task->FState];
    WriteLog(Format("[%0:s] %1:s %2:s", {State, Task->FName, Task->FGuid.ToString()}));
    if (Task->FState != cltTaskCompleted) return;
    const std::string Indent(State.size() + 3, ' ');
    WriteLog(Indent + Format("Total items %0:d, processed %1:d, errors %2:d",
                             {Task->FTotalCount.load(), Task->FProcessCount.load(),
                              Task->FErrorCount.load()}));
    const double Duration = Task->FEndTime - Task->FStartTime;
    int32_t Busy = 100;
    // The duration settled to the microsecond, so that exact halves stay halves.
    const double DurationMs = std::round(Duration * 86400000000.0) / 1000.0;
    if (DurationMs > 0)
      Busy = 100 - int32_t(std::nearbyint(double(Task->FYieldMs) / DurationMs * 100.0));
    WriteLog(Indent + Format("Active %0:s, %1:d%% busy", {FormatDateTimeDelta(Duration), Busy}));
  } catch (...) {
  }
}
