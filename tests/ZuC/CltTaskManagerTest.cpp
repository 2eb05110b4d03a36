#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltThread.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

constexpr double C_Second = 1.0 / 86400.0;
constexpr double C_T0 = 46000.5;  // noon of a day in 2025

// A task that records its start and is completed by the test (as its worker would).
class TTestTask : public TCltTask {
 public:
  TTestTask(const std::string& sName, std::vector<std::string>* Runs, bool* Freed = nullptr)
      : FRuns(Runs), FFreed(Freed) {
    FName = sName;
    FCanCancel = true;
  }
  ~TTestTask() override {
    if (FFreed) *FFreed = true;
  }
  void Run() override {
    if (FRuns) FRuns->push_back(FName);
  }
  void Cancel() override { FCancelAsked = true; }
  std::vector<std::string>* FRuns;
  bool* FFreed;
  bool FCancelAsked = false;
};

class TCltTaskManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetZuCClientState();
    TLumMainThread::Initialize();
    std::filesystem::remove(TCltTaskManager::TaskLogFileName());
    TCltTaskManager::SetClock([this] { return FNow; });
    TCltTaskManager::SetFutureTimerHook([this](int64_t Ms) { FTimer.push_back(Ms); });
    TLumLog::SetClock([] { return std::chrono::system_clock::from_time_t(1700000000); });
    Manager().SetEnabled(true);
  }
  void TearDown() override {
    ResetZuCClientState();
    TLumMainThread::Finalize();
  }
  static TCltTaskManager& Manager() { return TCltTaskManager::Instance(); }
  // The log's lines without their time stamps.
  static std::vector<std::string> LogTexts() {
    std::vector<std::string> Lines;
    std::ifstream In(TCltTaskManager::TaskLogFileName());
    std::string Line;
    while (std::getline(In, Line)) {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      Lines.push_back(Line.size() > 20 ? Line.substr(20) : "");
    }
    return Lines;
  }
  void Complete(TCltTask* Task) {
    Manager().TaskCompleted(Task);
    delete Task;
  }

  double FNow = C_T0;
  std::vector<int64_t> FTimer;
  std::vector<std::string> FRuns;
};

TEST_F(TCltTaskManagerTest, LogsEveryStateWithTotalsAtCompletion) {
  auto* Task = new TTestTask("Synchronize", &FRuns);
  const std::string Guid = Task->FGuid.ToString();
  Manager().QueueTask(Task, false);
  EXPECT_TRUE(FRuns.empty()) << "the start is posted to the main thread";
  TLumMainThread::Drain();
  ASSERT_EQ(FRuns, std::vector<std::string>{"Synchronize"});
  EXPECT_EQ(Manager().ActiveTask(), Task);
  Task->FTotalCount = 10;
  Task->FProcessCount = 9;
  Task->FErrorCount = 1;
  Task->FYieldMs = 1000;  // of 4 seconds: 75 % busy
  FNow = C_T0 + 4 * C_Second;
  Complete(Task);

  const std::vector<std::string> Expected = {
      "",
      "[Started] Task Manager",
      "[Queued] Synchronize " + Guid,
      "[Active] Synchronize " + Guid,
      "[Completed] Synchronize " + Guid,
      "            Total items 10, processed 9, errors 1",
      "            Active 4 seconds, 75% busy",
  };
  EXPECT_EQ(LogTexts(), Expected);
  EXPECT_EQ(Manager().GetTaskCount(), 0);
  EXPECT_EQ(Manager().GetLastLogFile(), TCltTaskManager::TaskLogFileName());
  EXPECT_EQ(Manager().CompletedCount("Synchronize"), 1);
  EXPECT_EQ(Manager().CompletedCount("Word index"), 0);
}

TEST_F(TCltTaskManagerTest, BusyPercentageOfTasksThatNeverYieldedOrTookNoTime) {
  struct Case {
    double Seconds;
    int32_t YieldMs;
    const char* Line;
    const char* Why;
  };
  const Case Cases[] = {
      {2, 0, "            Active 2 seconds, 100% busy", "never yielded"},
      {0, 0, "            Active 0 seconds, 100% busy", "no duration"},
      {8, 1000, "            Active 8 seconds, 88% busy", "87.5 rounds to even"},
  };
  for (const Case& C : Cases) {
    std::filesystem::remove(TCltTaskManager::TaskLogFileName());
    FNow = C_T0;
    auto* Task = new TTestTask("Index", &FRuns);
    Manager().QueueTask(Task, false);
    TLumMainThread::Drain();
    Task->FYieldMs = C.YieldMs;
    FNow = C_T0 + C.Seconds * C_Second;
    Complete(Task);
    EXPECT_EQ(LogTexts().back(), C.Line) << C.Why;
  }
}

TEST_F(TCltTaskManagerTest, FutureTaskRunsAtItsTimeAndNotBefore) {
  auto* Task = new TTestTask("Word index", &FRuns);
  Manager().ScheduleTask(Task, C_T0 + 3600 * C_Second);
  TLumMainThread::Drain();
  EXPECT_EQ(FTimer, std::vector<int64_t>{3600000}) << "armed for the task's time";
  EXPECT_EQ(Task->FState, cltTaskScheduled);
  EXPECT_EQ(Manager().GetTaskCount(), 0) << "scheduled tasks are not counted";

  FNow = C_T0 + 1800 * C_Second;
  Manager().RunNextTask();  // the idle handler, early
  EXPECT_TRUE(FRuns.empty());

  FNow = C_T0 + 3601 * C_Second;
  Manager().FutureTimerTimer();
  EXPECT_EQ(FRuns, std::vector<std::string>{"Word index"});
  EXPECT_EQ(Task->FState, cltTaskActive);
  EXPECT_EQ(Manager().FutureTime(), 0);
  Complete(Task);
}

// Timers may fire a little early (a coarse timer by up to 5%, a clock set back): the task must
// still start once its time has come, with no idle turn to rely on.
TEST_F(TCltTaskManagerTest, ATimerThatFiresEarlyIsArmedAgainForTheRest) {
  struct Case {
    double FiresAt;      // seconds after the start, when the timer fires
    int64_t Rearmed;     // the interval armed again, or 0 when the task starts
    const char* Why;
  };
  const Case Cases[] = {
      {9.5, 500, "half a second early"},
      {9.999, 1, "a millisecond early"},
      {9.9999, 1, "less than a millisecond early arms the shortest interval"},
      {10.0, 0, "at the due time itself: due means reached"},
  };
  for (const Case& C : Cases) {
    FRuns.clear();
    FNow = C_T0;
    auto* Task = new TTestTask("Fast synchronize", &FRuns);
    Manager().ScheduleTask(Task, C_T0 + 10 * C_Second);
    TLumMainThread::Drain();
    ASSERT_EQ(FTimer.back(), 10000) << C.Why;
    FNow = C_T0 + C.FiresAt * C_Second;
    Manager().FutureTimerTimer();
    if (C.Rearmed == 0) {
      EXPECT_EQ(FRuns, std::vector<std::string>{"Fast synchronize"}) << C.Why;
    } else {
      EXPECT_TRUE(FRuns.empty()) << C.Why;
      EXPECT_EQ(FTimer.back(), C.Rearmed) << C.Why;
      EXPECT_EQ(Manager().FutureTime(), C_T0 + 10 * C_Second) << C.Why;
      // The idle handler's turn before the time leaves the armed timer alone.
      const size_t Armed = FTimer.size();
      Manager().RunNextTask();
      EXPECT_EQ(FTimer.size(), Armed) << C.Why;
      FNow = C_T0 + 10 * C_Second;
      Manager().FutureTimerTimer();
      EXPECT_EQ(FRuns, std::vector<std::string>{"Fast synchronize"}) << C.Why;
    }
    EXPECT_EQ(Task->FState, cltTaskActive) << C.Why;
    EXPECT_EQ(Manager().FutureTime(), 0) << C.Why;
    Complete(Task);
  }
}

// A timer that fires a hair before the due time, while the clock passes it: whatever the clock
// says at each reading, the task starts or the timer is armed again; it is never left to an
// idle turn that may not come.
TEST_F(TCltTaskManagerTest, ATimerFiringAsTheDueTimePassesStartsOrWaitsAgain) {
  auto* Task = new TTestTask("Fast synchronize", &FRuns);
  const double Due = C_T0 + 10 * C_Second;
  Manager().ScheduleTask(Task, Due);
  TLumMainThread::Drain();
  ASSERT_EQ(FTimer.back(), 10000);
  // The first reading after the timer fired is 30 microseconds early, every later one late.
  int Readings = 0;
  TCltTaskManager::SetClock([&Readings, Due] {
    return ++Readings == 1 ? Due - 0.00003 * C_Second : Due + 0.00003 * C_Second;
  });
  const size_t Armed = FTimer.size();
  Manager().FutureTimerTimer();
  if (FRuns.empty()) {
    ASSERT_GT(FTimer.size(), Armed) << "neither started nor armed again";
    EXPECT_GE(FTimer.back(), 1);
    Manager().FutureTimerTimer();
  }
  EXPECT_EQ(FRuns, std::vector<std::string>{"Fast synchronize"});
  Complete(Task);
}

// The system's clock reads to well under a second: a clock of whole seconds keeps a task that
// is due in the current second waiting after its timer has fired. The step is the smallest of
// several: one step alone also holds any time the thread was kept from running between two
// readings.
TEST(TCltTaskManagerClockTest, TheSystemClockReadsFractionsOfASecond) {
  TCltTaskManager::SetClock(nullptr);
  double Step = 1;
  double Last = TCltTaskManager::Now();
  const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int Seen = 0; Seen < 20 && std::chrono::steady_clock::now() < GiveUp;) {
    const double Next = TCltTaskManager::Now();
    if (Next == Last) continue;
    Step = std::min(Step, (Next - Last) * 86400.0);
    Last = Next;
    ++Seen;
  }
  EXPECT_LT(Step, 0.01) << "the clock's step (seconds)";
}

// A task scheduled a length of time ahead waits that long on a clock that never goes back:
// a clock set back meanwhile (a day, a year) does not hold it back for the difference, and a
// clock set forward past its time starts it at once, as before.
TEST_F(TCltTaskManagerTest, AClockSetBackOrForwardNeitherHoldsBackNorDelaysATask) {
  struct Case {
    double Jump;  // days the date-time clock moves beside the wait
    const char* Why;
  };
  const Case Cases[] = {
      {-1, "the clock set back a day"},
      {-365, "the clock set back a year"},
      {+1.0 / 12, "the clock set forward two hours"},
  };
  constexpr double C_Wait = 62 * 60 * C_Second;  // the word index's frequency and two minutes
  for (const Case& C : Cases) {
    FRuns.clear();
    FTimer.clear();
    FNow = C_T0;
    double Steady = 10;  // days since the machine started
    TCltTaskManager::SetSteadyClock([&Steady] { return Steady; });
    auto* Task = new TTestTask("Update word index", &FRuns);
    Manager().ScheduleTask(Task, C_T0 + C_Wait);
    TLumMainThread::Drain();
    ASSERT_EQ(FTimer, std::vector<int64_t>{3720000}) << C.Why;

    // Half the wait later the clock is moved: only a clock set forward past the time starts
    // the task (the idle handler's turn).
    Steady += C_Wait / 2;
    FNow = C_T0 + C_Wait / 2 + C.Jump;
    Manager().RunNextTask();
    if (C.Jump > 0) {
      EXPECT_EQ(FRuns, std::vector<std::string>{"Update word index"}) << C.Why;
      Complete(Task);
      continue;
    }
    EXPECT_TRUE(FRuns.empty()) << C.Why;

    // The timer fires after the wait (it runs on a monotonic clock): the task starts within a
    // second of it, and not a day or a year later.
    Steady += C_Wait / 2;
    FNow += C_Wait / 2;
    Manager().FutureTimerTimer();
    if (FRuns.empty()) {
      EXPECT_LE(FTimer.back(), 1000) << C.Why << ": armed again for the rest of the wait only";
      // It fires a millisecond late, as timers do.
      Steady += double(FTimer.back() + 1) / 86400000.0;
      FNow += double(FTimer.back() + 1) / 86400000.0;
      Manager().FutureTimerTimer();
    }
    EXPECT_EQ(FRuns, std::vector<std::string>{"Update word index"}) << C.Why;
    EXPECT_EQ(Manager().FutureTime(), 0) << C.Why;
    Complete(Task);
  }
}

// After the clock was set back, a task scheduled before it for a later date-time still starts
// when its own wait ends, ahead of one scheduled since for an earlier date-time.
TEST_F(TCltTaskManagerTest, AfterAClockSetBackEachTaskStartsWhenItsOwnWaitEnds) {
  double Steady = 10;
  TCltTaskManager::SetSteadyClock([&Steady] { return Steady; });
  auto* Before = new TTestTask("Scheduled before", &FRuns);
  Manager().ScheduleTask(Before, C_T0 + 3600 * C_Second);  // in an hour
  TLumMainThread::Drain();
  FNow = C_T0 - 1;  // set back a day
  auto* After = new TTestTask("Scheduled after", &FRuns);
  Manager().ScheduleTask(After, FNow + 7200 * C_Second);  // in two hours, by the clock now
  TLumMainThread::Drain();
  EXPECT_EQ((Manager().FutureQueue()), (std::vector<TCltTask*>{After, Before})) << "in the order of their date-times";
  EXPECT_EQ(FTimer.back(), 3600000) << "still armed for the hour";

  Steady += 3601 * C_Second;
  FNow += 3601 * C_Second;
  Manager().FutureTimerTimer();
  EXPECT_EQ(FRuns, std::vector<std::string>{"Scheduled before"});
  EXPECT_EQ(FTimer.back(), 3599000) << "then armed for the rest of the other's wait";
  Complete(Before);

  Steady += 3599 * C_Second;
  FNow += 3599 * C_Second;
  Manager().FutureTimerTimer();
  EXPECT_EQ(FRuns, (std::vector<std::string>{"Scheduled before", "Scheduled after"}));
  Complete(After);
}

// Each turn compares the date-time clock with the steady one: set back by more than a minute
// it is told, with how far; the network time's small steps and a clock set forward are not.
TEST_F(TCltTaskManagerTest, AClockSetBackIsToldWithHowFar) {
  double Steady = 10;
  TCltTaskManager::SetSteadyClock([&Steady] { return Steady; });
  std::vector<double> Told;
  TCltTaskManager::SetClockSetBackHook([&Told](double Days) { Told.push_back(Days); });
  struct Step {
    double Wall, SteadyDays;  // how far each clock moves before the turn
    size_t Told;              // how many set-backs were told by then
    const char* Why;
  };
  const Step Steps[] = {
      {0, 0, 0, "the first turn only looks"},
      {3600 * C_Second, 3600 * C_Second, 0, "both clocks on by an hour"},
      {-30 * C_Second, 0, 0, "a small step back"},
      {2.0 / 24, 0, 0, "set forward two hours"},
      {-1, 60 * C_Second, 1, "set back a day"},
      {3600 * C_Second, 3600 * C_Second, 1, "both on again: told once"},
  };
  for (const Step& S : Steps) {
    FNow += S.Wall;
    Steady += S.SteadyDays;
    Manager().RunNextTask();
    EXPECT_EQ(Told.size(), S.Told) << S.Why;
  }
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_NEAR(Told[0] * 86400, 86400 + 60, 0.01);
}

TEST_F(TCltTaskManagerTest, TaskScheduledInThePastStartsInTheSameRun) {
  auto* Task = new TTestTask("Organize", &FRuns);
  Manager().ScheduleTask(Task, C_T0 - C_Second);
  TLumMainThread::Drain();
  EXPECT_EQ(FRuns, std::vector<std::string>{"Organize"});
  Complete(Task);
}

TEST_F(TCltTaskManagerTest, CancelledFutureTaskNeverRuns) {
  bool bFreed = false;
  auto* Task = new TTestTask("Update check", &FRuns, &bFreed);
  Manager().ScheduleTask(Task, C_T0 + 60 * C_Second);
  TLumMainThread::Drain();
  Manager().CancelAllTasks();
  EXPECT_TRUE(bFreed);
  FNow = C_T0 + 61 * C_Second;
  Manager().FutureTimerTimer();
  TLumMainThread::Drain();
  EXPECT_TRUE(FRuns.empty());
  EXPECT_EQ(LogTexts().back().rfind("[Cancelled] Update check", 0), 0u);
}

TEST_F(TCltTaskManagerTest, TimerOnlyMovesEarlier) {
  auto* Late = new TTestTask("Late", &FRuns);
  auto* Early = new TTestTask("Early", &FRuns);
  auto* Later = new TTestTask("Later", &FRuns);
  Manager().ScheduleTask(Late, C_T0 + 7200 * C_Second);
  TLumMainThread::Drain();
  Manager().ScheduleTask(Early, C_T0 + 3600 * C_Second);
  TLumMainThread::Drain();
  Manager().ScheduleTask(Later, C_T0 + 9000 * C_Second);
  TLumMainThread::Drain();
  EXPECT_EQ(FTimer, (std::vector<int64_t>{7200000, -1, 3600000}));
  const std::vector<TCltTask*> Order = Manager().FutureQueue();
  EXPECT_EQ(Order, (std::vector<TCltTask*>{Early, Late, Later}));
  // Re-scheduling moves a task; a queued or active one is left alone.
  Manager().ScheduleTask(Later, C_T0 + 60 * C_Second);
  TLumMainThread::Drain();
  EXPECT_EQ(Manager().FutureQueue().front(), Later);
  EXPECT_EQ(FTimer.back(), 60000);
}

TEST_F(TCltTaskManagerTest, SchedulingAQueuedOrActiveTaskDoesNothing) {
  Manager().SetEnabled(false);
  auto* Queued = new TTestTask("Queued", &FRuns);
  Manager().QueueTask(Queued, false);
  Manager().ScheduleTask(Queued, C_T0 + C_Second);
  EXPECT_EQ(Queued->FState, cltTaskQueued);
  EXPECT_TRUE(Manager().FutureQueue().empty());
}

TEST_F(TCltTaskManagerTest, DisabledManagerQueuesDueTasksButStartsNone) {
  Manager().SetEnabled(false);
  auto* Task = new TTestTask("Due", &FRuns);
  Manager().ScheduleTask(Task, C_T0 - C_Second);
  TLumMainThread::Drain();
  EXPECT_TRUE(FRuns.empty());
  EXPECT_EQ(Task->FState, cltTaskQueued);
  EXPECT_EQ(Manager().FindQueuedTask("Due"), Task);
  Manager().SetEnabled(true);
  Manager().RunNextTask();
  EXPECT_EQ(FRuns, std::vector<std::string>{"Due"});
  EXPECT_EQ(Manager().FindQueuedTask("Due"), nullptr) << "the active task is not searched";
  Complete(Task);
}

TEST_F(TCltTaskManagerTest, CancelAllFreesWaitingTasksAndLeavesTheActiveOneToItsWorker) {
  auto* Active = new TTestTask("Active one", &FRuns);
  bool bQueuedFreed = false;
  auto* Waiting = new TTestTask("Waiting", &FRuns, &bQueuedFreed);
  Manager().QueueTask(Active, false);
  TLumMainThread::Drain();
  Manager().QueueTask(Waiting, false);
  Manager().CancelAllTasks();
  EXPECT_TRUE(bQueuedFreed);
  EXPECT_TRUE(Active->FCancelAsked);
  EXPECT_EQ(Manager().ActiveTask(), Active);
  EXPECT_EQ(Manager().GetTaskCount(), 1);
  Complete(Active);
  std::vector<std::string> States;
  for (const std::string& Line : LogTexts())
    if (Line.find("Active one") != std::string::npos) States.push_back(Line.substr(0, Line.find(']') + 1));
  EXPECT_EQ(States, (std::vector<std::string>{"[Queued]", "[Active]", "[Cancelled]", "[Completed]"}));
}

TEST_F(TCltTaskManagerTest, QueuingBehindAnActiveTaskShowsTheTasksWindowInstead) {
  std::vector<std::string> Shown;
  TCltTaskManager::SetTasksWindow([&](const std::string& sMessage) { Shown.push_back(sMessage); });
  auto* First = new TTestTask("First", &FRuns);
  Manager().QueueTask(First, true);  // nothing active: no window
  EXPECT_TRUE(Shown.empty());
  TLumMainThread::Drain();
  auto* Second = new TTestTask("Second", &FRuns);
  Manager().QueueTask(Second, true);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0],
            "<B>Your request has been queued.</B> Click OK to continue working while the tasks run.");
  EXPECT_EQ(TLumMainThread::PendingCount(), 0u) << "no start posted";
  Complete(First);
  Manager().RunNextTask();  // the idle handler
  EXPECT_EQ(FRuns, (std::vector<std::string>{"First", "Second"}));
  Complete(Second);
}

TEST_F(TCltTaskManagerTest, WorkerYieldsInProportionToItsWorkInTheBackground) {
  std::vector<int32_t> Sleeps;
  TCltThread::SetSleep([&](int32_t Ms) { Sleeps.push_back(Ms); });
  TCltTaskManager::SetApplicationActiveQuery([] { return false; });
  auto Steady = std::chrono::steady_clock::time_point{};
  Manager().FYieldTimer = std::make_unique<TZuStopwatch>([&] { return Steady; });
  TTestTask Task("Background", nullptr);
  // The worker gives up the catalog before a wait for the user and before a long pause.
  const auto Release = [&] { Sleeps.push_back(-1); };

  EXPECT_FALSE(Manager().YieldBackgroundTask(&Task, Release));  // first: nothing measured yet
  Steady += std::chrono::milliseconds(100);
  EXPECT_FALSE(Manager().YieldBackgroundTask(&Task, Release));
  Steady += std::chrono::seconds(5);
  EXPECT_FALSE(Manager().YieldBackgroundTask(&Task, Release));
  EXPECT_EQ(Sleeps, (std::vector<int32_t>{50, -1, 200, 50}));
  EXPECT_EQ(Task.FYieldCount, 3);
  EXPECT_EQ(Task.FYieldMs, 300);

  // In the foreground the worker pauses only while the user is busy.
  Sleeps.clear();
  TCltTaskManager::SetApplicationActiveQuery([] { return true; });
  bool bBusy = true;
  TCltTaskManager::SetUserActiveQuery([&] { return bBusy; });
  EXPECT_TRUE(Manager().YieldBackgroundTask(&Task, Release));
  bBusy = false;
  EXPECT_FALSE(Manager().YieldBackgroundTask(&Task, Release));
  EXPECT_EQ(Sleeps, (std::vector<int32_t>{-1, 50}));
}

TEST_F(TCltTaskManagerTest, StepsSummarizeIntoTheTask) {
  TTestTask Task("Steps", nullptr);
  for (float Count : {2.5f, 3.5f}) {
    auto Step = std::make_unique<TCltTaskStep>();
    Step->TotalCount = 4;
    Step->ProcessCount = Count;
    Step->ErrorCount = 1;
    Task.FSteps.push_back(std::move(Step));
  }
  Task.SetActiveStep(Task.FSteps[0].get());
  EXPECT_EQ(Task.GetNextStep(), Task.FSteps[1].get());
  Task.SetActiveStep(Task.FSteps[1].get());
  EXPECT_TRUE(Task.FSteps[0]->IsComplete);
  EXPECT_EQ(Task.GetNextStep(), nullptr);
  Task.SummarizeStepStatistics();
  EXPECT_EQ(Task.FTotalCount, 8);
  EXPECT_EQ(Task.FProcessCount, 6) << "2.5 -> 2 and 3.5 -> 4: halves to even";
  EXPECT_EQ(Task.FErrorCount, 2);
}

TEST_F(TCltTaskManagerTest, SnapshotCopiesNamesAndStatesUnderTheLock) {
  auto* Active = new TTestTask("Sync", &FRuns);
  Manager().QueueTask(Active, false);
  TLumMainThread::Drain();
  auto* Queued = new TTestTask("Index", &FRuns);
  Manager().QueueTask(Queued, false);
  std::vector<TrCltTaskRow> Rows = Manager().SnapshotRows();
  Complete(Active);  // the worker frees its task: the copied rows stay readable
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Name, "Sync");
  EXPECT_EQ(Rows[0].State, cltTaskActive);
  EXPECT_EQ(Rows[1].Name, "Index");
  EXPECT_EQ(std::string(asCltTaskState[Rows[1].State]), "Queued");
}

}  // namespace
