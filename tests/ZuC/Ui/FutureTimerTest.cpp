// The program's future timer (a Qt timer, filled in by InitializeZuCUi) starts a task scheduled
// N ms ahead once its time has come, every time: with the system's clock, and when the timer
// fires before the manager's clock says the task is due.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

#include "Lum/LumMainThread.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/Ui/ZuCUi.h"

namespace {

constexpr double C_Millisecond = 1.0 / 86400000.0;

// Notes the manager's time when it starts.
class TTimedTask : public TCltTask {
 public:
  explicit TTimedTask(double* StartedAt) : FStartedAt(StartedAt) { FName = "Fast synchronize"; }
  void Run() override { *FStartedAt = TCltTaskManager::Now(); }
  double* FStartedAt;
};

class FutureTimerTest : public testing::Test {
 protected:
  void SetUp() override {
    TCltTaskManager::FreeSingleton();
    TLumMainThread::Initialize();
    InitializeZuCUi();
    TCltTaskManager::Instance().SetEnabled(true);
  }
  void TearDown() override {
    FinalizeZuCUi();
    TCltTaskManager::SetClock(nullptr);
    TCltTaskManager::FreeSingleton();
    TLumMainThread::Finalize();
  }

  // Runs the event loop (and the main-thread queue, as the program's loop does) until Done
  // holds or a safety limit passed that only a task that never starts reaches.
  static bool ServeUntil(const std::function<bool()>& Done) {
    QEventLoop Loop;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, &Loop, [&] {
      TLumMainThread::Drain();
      if (Done()) Loop.quit();
    });
    Poll.start(1);
    QTimer::singleShot(10000, &Loop, &QEventLoop::quit);
    Loop.exec();
    return Done();
  }

  // Schedules a task Ms ahead; Armed runs once the timer is armed. Answers whether it started,
  // and not before its time.
  void ExpectStartsOnTime(int Ms, const std::string& Why, const std::function<void()>& Armed = {}) {
    double StartedAt = 0;
    auto* Task = new TTimedTask(&StartedAt);
    const double Due = TCltTaskManager::Now() + Ms * C_Millisecond;
    TCltTaskManager::Instance().ScheduleTask(Task, Due);
    TLumMainThread::Drain();
    if (Armed) Armed();
    ASSERT_TRUE(ServeUntil([&] { return StartedAt != 0; })) << Why << ": never started";
    EXPECT_GE(StartedAt, Due) << Why << ": started early";
    TCltTaskManager::Instance().TaskCompleted(Task);
    delete Task;
  }
};

}  // namespace

TEST_F(FutureTimerTest, AScheduledTaskStartsOnceItsTimeHasComeEveryTime) {
  for (int Ms : {30, 45, 60, 75, 90})
    ExpectStartsOnTime(Ms, std::to_string(Ms) + " ms ahead");
  EXPECT_EQ(TCltTaskManager::Instance().CompletedCount("Fast synchronize"), 5);
}

TEST_F(FutureTimerTest, ATimerThatFiresBeforeTheDueTimeWaitsForTheRest) {
  // A clock of its own, which the test sets back by 80 ms once the timer is armed: the timer
  // then fires while the clock still says the task is 80 ms ahead (as a coarse timer firing
  // early does).
  double Lag = 0;
  const auto Start = std::chrono::steady_clock::now();
  TCltTaskManager::SetClock([&Lag, Start] {
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    return 46000.5 + Seconds / 86400.0 - Lag;
  });
  for (int Ms : {50, 100}) {
    Lag = 0;
    ExpectStartsOnTime(Ms, std::to_string(Ms) + " ms ahead, fired 80 ms early",
                       [&Lag] { Lag = 80 * C_Millisecond; });
  }
}
