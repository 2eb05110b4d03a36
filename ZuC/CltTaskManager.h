#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lum/LumRegIni.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuTaskTypes.h"

// The program's long background jobs (synchronisation, word indexing, folder organisation,
// the update check) run one at a time as tasks: the manager keeps a first-in-first-out queue of
// ready tasks and a queue of tasks scheduled for later, starts the first ready task when none
// is active, and the task does its work on a worker thread of its own. Every state change is
// written to Task.log.
//
// The manager lives on the main thread: RunNextTask runs there (posted by QueueTask and
// ScheduleTask, called by the idle handler and by the future timer). QueueTask without the
// dialog, ScheduleTask, TaskCompleted and YieldBackgroundTask may be called by workers.

enum TeCltTaskState : uint8_t {
  cltTaskNew,
  cltTaskScheduled,
  cltTaskQueued,
  cltTaskActive,
  cltTaskCancelled,
  cltTaskCompleted,
};
extern const char* const asCltTaskState[6];

// A job (its name, id and counts are those of TZuTask, Zu/ZuTaskTypes). A task that is queued
// or scheduled belongs to the manager until it starts (cancelling frees it); once active it
// belongs to its worker, which calls TaskCompleted at its end and then frees it.
class TCltTask : public TZuTask {
 public:
  // Sets the manager's last log file to the task log.
  TCltTask();
  ~TCltTask() override;

  // Main thread, when the task becomes active: starts the worker and returns.
  virtual void Run() = 0;
  // Asks the worker to stop (under the manager's lock: it must not wait).
  virtual void Cancel() {}

  void SetActiveStep(TCltTaskStep* Step);
  // The step after the active one, or nullptr at the last.
  TCltTaskStep* GetNextStep() const;
  // Adds every step's counts to the task's (ProcessCount rounded, halves to even).
  void SummarizeStepStatistics();

  bool FCanCancel = false;
  TeCltTaskState FState = cltTaskNew;  // written under the manager's lock
  double FScheduleTime = 0;
  // The same moment on the manager's steady clock (TCltTaskManager::SteadyNow), a second
  // later: a task scheduled a length of time ahead is due once that time has passed, however
  // the clock of FScheduleTime was set meanwhile.
  double FScheduleSteady = 0;
  double FStartTime = 0;
  double FEndTime = 0;
  std::vector<std::unique_ptr<TCltTaskStep>> FSteps;
  TCltTaskStep* FActiveStep = nullptr;
  int32_t FActiveIndex = -1;
};

// What the Tasks window shows of a task: copied under the manager's lock, so the window never
// reads a task that its worker may free meanwhile.
struct TrCltTaskRow {
  std::string Name;
  TeCltTaskState State = cltTaskNew;
  bool CanCancel = false;
  bool IsActive = false;
};

class TCltTaskManager {
 public:
  using TfNotify = std::function<void(TCltTaskManager* Sender)>;

  // The one manager, made on first use: reads InactiveYieldPercent and writes an empty line
  // and "[Started] Task Manager" to the log.
  static TCltTaskManager& Instance();
  // Whether the manager exists (without making it).
  static bool Exists();
  static void FreeSingleton();

  void QueueTask(TCltTask* Task, bool bShowDialogIfQueued);
  // Only for a new or scheduled task; re-scheduling moves its time.
  void ScheduleTask(TCltTask* Task, double ScheduleTime);
  void RunNextTask();
  // The future timer's event: forgets the timer and runs RunNextTask, which starts the tasks
  // that are due (their time reached) and arms the timer again for the rest when it fired
  // before the due time.
  void FutureTimerTimer();
  void TaskCompleted(TCltTask* Task);
  void CancelActiveTask();
  void CancelAllTasks();
  TCltTask* FindQueuedTask(const std::string& sName);
  // Lets the user's work go first. While the user is busy: waits 50 ms and answers true (the
  // worker asks again). Otherwise false, in the background after a pause in proportion to the
  // worker's own work. ReleaseCatalog, when given, runs before a wait for the user and before
  // a pause of 100 ms or longer: a worker that holds the catalog gives it up there, since the
  // user's work it waits for (the store events above all) may be waiting for the catalog.
  bool YieldBackgroundTask(TZuTask* Task, const std::function<void()>& ReleaseCatalog = nullptr);
  bool IsUserActive();

  // The lock around reads of the queue and the active task (the Tasks window).
  const std::vector<TCltTask*>& LockActiveQueue();
  void Unlock();
  // The rows of the active task (first) and the queued tasks, copied under the lock.
  std::vector<TrCltTaskRow> SnapshotRows();

  bool GetCanCancelActiveTask();
  int32_t GetTaskCount();
  // How many tasks of the name have completed since the manager was made.
  int32_t CompletedCount(const std::string& sName);
  std::string GetLastLogFile();
  void SetLastLogFile(const std::string& sFileName);
  TCltTask* ActiveTask();
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool bEnabled) { FEnabled = bEnabled; }
  void SetOnNotify(TfNotify OnNotify);

  void WriteLog(const std::string& sText);
  void LogTask(TCltTask* Task);
  void DoNotify();

  // The task log's full name (the Logs folder and "Task.log").
  static std::string TaskLogFileName();

  // The local date-time now, to the microsecond; tests set a clock (none: the system's).
  static void SetClock(std::function<double()> Clock);
  static double Now();
  // A clock that never goes back, in days from an arbitrary start: what scheduled tasks wait
  // on. A task is due when its date-time (Now) or its steady time is reached, whichever comes
  // first: a clock set back does not hold a task back for the difference, and a date-time
  // reached first (the clock set forward, the machine woken from sleep) starts it as before.
  // Tests set a clock (none: the clock set by SetClock when there is one, else the system's
  // steady clock).
  static void SetSteadyClock(std::function<double()> Clock);
  static double SteadyNow();
  // Every wait for a length of time keeps its due time on both clocks: the date-time (on the
  // caller's clock: local for tasks, UTC for the store events' retries) and the steady time
  // SteadyDueTime gives it. SteadyDueTime: the steady time of a due date-time Time read against
  // Now (the caller's clock now), a second later than the wait itself, so that the date-time
  // decides while nobody sets the clock. DueWait: how long (days) until such a due time, the
  // nearer of the two; 0 or less: due.
  static double SteadyDueTime(double Time, double Now);
  static double DueWait(double Time, double SteadyTime, double Now, double SteadyNow);
  // Called (main thread, from RunNextTask, which every idle turn runs) when the date-time clock
  // was found set back by more than a minute against the steady clock since the last turn, with
  // how far (days): what was dated by the clock before may lie after now. None: nothing.
  static void SetClockSetBackHook(std::function<void(double Days)> Hook);
  // Arms the main thread's one-shot timer for the future queue with an interval in
  // milliseconds (at least 1), or cancels it with -1. The program's event loop registers its
  // timer, which calls FutureTimerTimer; without one the idle handler starts due tasks.
  static void SetFutureTimerHook(std::function<void(int64_t iIntervalMs)> Hook);
  // Shows the Tasks window modally with the message (main thread). None: not shown.
  static void SetTasksWindow(std::function<void(const std::string& sMessage)> Show);
  // Whether one of the program's windows has the focus. None: the program is active.
  static void SetApplicationActiveQuery(std::function<bool()> Query);
  // Whether the user is busy outside the main session (MAPI events, a mouse drag). None: no.
  static void SetUserActiveQuery(std::function<bool()> Query);

  double FutureTime() const { return FFutureTime; }
  std::vector<TCltTask*> FutureQueue();

  std::vector<TCltTask*> FActiveQueue;
  std::vector<TCltTask*> FFutureQueue;
  // The due time the future timer waits for: a date-time and its steady time (0: none).
  double FFutureTime = 0;
  double FFutureSteady = 0;
  bool FFutureTimerArmed = false;
  std::atomic<bool> FResetFutureTimer{false};
  TCltTask* FActiveTask = nullptr;
  std::atomic<bool> FEnabled{false};
  std::string FLastLogFile;
  std::unique_ptr<TZuStopwatch> FYieldTimer;
  uint32_t FInactiveYieldPercent = 200;

 private:
  TCltTaskManager();
  ~TCltTaskManager();
  // Arms the timer for the task due first (none: clears it).
  void ArmFutureTimer();
  // Compares the two clocks: a date-time clock set back is told to the hook.
  void CheckClock();
  void SetFutureTimer(double Value, double SteadyValue);
  void PostRunNextTask();
  void Yield(TZuTask* Task, int32_t iMilliseconds);

  std::recursive_mutex FLock;
  std::map<std::string, int32_t> FCompletedCounts;  // under FLock
  // The date-time clock less the steady clock at the last check (under FLock).
  double FClockOffset = 0;
  bool FClockChecked = false;
  TfNotify FOnNotify;
  std::mutex FNotifyLock;
};
