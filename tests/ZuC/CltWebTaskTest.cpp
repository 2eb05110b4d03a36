/*
 * The tests cover the periodic check for updates: when it is scheduled, what a run records and
 * when the user is told. The fixture replaces the clock, the connection query, the update service
 * and the notice, so a run depends on nothing outside the process. The stamps of the last success
 * and last failure in the configuration link the parts: scheduling reads them and a run rewrites
 * them. A run works on a worker thread and passes its notice to the main thread, so RunCheck waits
 * for both before a test looks at results.
 */
#include "ZuC/CltWebTask.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Lum/LumMainThread.h"
#include "Prj/VobRoServer/VobRoClient.h"
#include "Zu/ZuConfiguration.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

constexpr double C_Today = 46000.0;  // midnight
constexpr double C_Second = 1.0 / 86400.0;

// The service as the check sees it.
class TFakeUpdateService : public IVobService {
 public:
  TFakeUpdateService(bool Available, int32_t Build, std::string Message)
      : FAvailable(Available), FBuild(Build), FMessage(std::move(Message)) {}
  bool CheckForSolution(const std::string&, int32_t, int32_t, std::string&) override {
    return false;
  }
  bool CheckForUpdate(int32_t, int32_t, std::string&) override { return false; }
  bool CheckForUpdate2(int32_t ProductId, int32_t, int32_t& ReleaseBuild,
                       std::string& ReleaseMessage) override {
    EXPECT_EQ(ProductId, 5);
    ReleaseBuild = FBuild;
    ReleaseMessage = FMessage;
    return FAvailable;
  }
  TeVobFixStatus ReportError(const std::string&, const std::string&, const std::string&, int32_t,
                             int32_t, int32_t, const std::string&, int32_t, int32_t,
                             const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&, std::string&) override {
    return vobNotFixed;
  }
  bool FAvailable;
  int32_t FBuild;
  std::string FMessage;
};

class TCltWebTaskTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    TZuConfiguration::FreeInstance();
    TCltTaskManager::SetClock([this] { return FNow; });
    // The empty hook keeps a scheduled task in the future queue, where the tests can look at it,
    // instead of arming a timer.
    TCltTaskManager::SetFutureTimerHook([](int64_t) {});
    TCltTaskManager::Instance().SetEnabled(true);
    // Scheduling needs a service address, so each test starts with one.
    SetUrl("https://updates.example.org");
    TVobRoClient::SetConnectedQuery([this] { return FConnected; });
    TCltWebTask::SetUpdateNotice([this](int32_t Build, const std::string& Message) {
      FNotices.push_back({Build, Message});
      FNoticeOnMainThread = std::this_thread::get_id() == FTestThread;
    });
  }
  void TearDown() override {
    // The worker must end first, because the hooks cleared below capture this fixture.
    TCltWebTask::WaitForWorker();
    TCltWebTask::SetUpdateNotice(nullptr);
    TCltWebTask::SetServiceFactory(nullptr);
    TVobRoClient::SetConnectedQuery({});
    TZuConfiguration::FreeInstance();
    TCltCatalogTest::TearDown();
  }
  void SetUrl(const std::string& Url) {
    auto& E = TZuConfiguration::Instance().WebTaskServiceUrl();
    E.SetAsString(Url);
    E.Write();
  }
  // Writes both stamps each time, so nothing is left over from an earlier case. Zero stands for
  // "never".
  void SetTimes(double Success, double Failure) {
    auto& C = TZuConfiguration::Instance();
    C.WebTaskCheckLastSuccess().SetAsDateTime(Success);
    C.WebTaskCheckLastFailure().SetAsDateTime(Failure);
    C.WebTaskCheckLastSuccess().Write();
    C.WebTaskCheckLastFailure().Write();
  }
  double Success() { return TZuConfiguration::Instance().WebTaskCheckLastSuccess().AsDateTime(); }
  double Failure() { return TZuConfiguration::Instance().WebTaskCheckLastFailure().AsDateTime(); }
  TCltTask* Queued() { return TCltTaskManager::Instance().FindQueuedTask("Check for updates"); }
  void Offer(bool Available, int32_t Build, const std::string& Message) {
    // The factory runs later than this call, so it captures the values by copy and builds a new
    // service whenever it is asked.
    TCltWebTask::SetServiceFactory([=] {
      return std::unique_ptr<IVobService>(new TFakeUpdateService(Available, Build, Message));
    });
  }
  // Runs one check now and waits until the worker has ended.
  void RunCheck() {
    // The count grows with each check in a test, so the wait is for a rise above this value and
    // not for a fixed number.
    const int32_t Before = TCltTaskManager::Instance().CompletedCount("Check for updates");
    TCltWebTask::RunBackground(FSession, FNow);
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(ServeMainThreadUntil([Before] {
      return TCltTaskManager::Instance().CompletedCount("Check for updates") > Before;
    }));
    TCltWebTask::WaitForWorker();
    // Runs what the worker left for the main thread, such as the notice, before the caller checks
    // it.
    TLumMainThread::Drain();
  }
  std::string TaskLog() {
    std::ifstream In(TCltTaskManager::TaskLogFileName());
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  // 0.4 of a day past midnight is 09:36, which leaves room for stamps earlier on the same date.
  double FNow = C_Today + 0.4;
  bool FConnected = true;
  std::thread::id FTestThread = std::this_thread::get_id();
  std::vector<std::pair<int32_t, std::string>> FNotices;
  bool FNoticeOnMainThread = false;
};

TEST_F(TCltWebTaskTest, SchedulesWhenDue) {
  const double Start = FNow + 11 * C_Second;
  // Dates count, not elapsed hours. A success stamped C_Today - 14 + 0.9 is 13.5 days before the
  // start, yet it is due because 14 dates lie between. Likewise a failure yesterday at 0.9 is half
  // a day old and no longer blocks, while one from today does.
  struct {
    const char* Name;
    double Success, Failure, Start;
    bool Due;
  } Cases[] = {
      {"never checked", 0, 0, Start, true},
      {"success 13 days ago", C_Today - 13 + 0.9, 0, Start, false},
      {"success 14 days ago", C_Today - 14 + 0.9, 0, Start, true},
      {"failure today", 0, C_Today + 0.1, Start, false},
      {"failure yesterday", 0, C_Today - 1 + 0.9, Start, true},
      // A success stamped in the future counts as now: due 14 days from now, not before.
      {"future success, now", C_Today + 30, 0, Start, false},
      {"future success, in 14 days", C_Today + 30, 0, FNow + 14, true},
  };
  for (const auto& c : Cases) {
    SetTimes(c.Success, c.Failure);
    TCltWebTask::ScheduleNextWebTask(c.Start);
    TCltTask* Task = Queued();
    EXPECT_EQ(Task != nullptr, c.Due) << c.Name;
    if (Task) {
      EXPECT_NEAR(Task->FScheduleTime, c.Start, 1e-9) << c.Name;
      // Only one check waits at a time.
      TCltWebTask::ScheduleNextWebTask(c.Start);
      EXPECT_EQ(TCltTaskManager::Instance().FutureQueue().size(), 1u) << c.Name;
    }
    // A task left waiting would make the next case look scheduled even when it is not due.
    TCltTaskManager::Instance().CancelAllTasks();
  }
}

TEST_F(TCltWebTaskTest, NothingIsScheduledWithTheOptionOffOrWithoutAServiceAddress) {
  // With both stamps at zero a check would be due, so the option or the address must be what
  // prevents it.
  SetTimes(0, 0);
  auto& Option = TZuConfiguration::Instance().OptionsCheckForUpdatesOnStartup();
  Option.SetAsBoolean(false);
  Option.Write();
  TCltWebTask::ScheduleNextWebTask(FNow + 11 * C_Second);
  EXPECT_EQ(Queued(), nullptr);
  // Switched on again so that the empty address is the sole obstacle in the second half.
  Option.SetAsBoolean(true);
  Option.Write();
  SetUrl("");
  TCltWebTask::ScheduleNextWebTask(FNow + 11 * C_Second);
  EXPECT_EQ(Queued(), nullptr);
  EXPECT_EQ(Success(), 0);
  EXPECT_EQ(Failure(), 0);
}

TEST_F(TCltWebTaskTest, WithoutAConnectionTheFailureIsLoggedAndRecorded) {
  SetTimes(C_Today - 20, 0);
  FConnected = false;
  // Build 99999 would raise a notice if the service were asked, so an empty notice list shows that
  // the run stopped earlier.
  Offer(true, 99999, "never asked");
  RunCheck();
  EXPECT_NE(TaskLog().find(C_CltNoInternetConnection), std::string::npos) << TaskLog();
  EXPECT_NEAR(Failure(), FNow, 1e-9);
  // The success from 20 days ago is cleared: a run keeps one stamp and resets the other to zero.
  EXPECT_EQ(Success(), 0);
  EXPECT_TRUE(FNotices.empty());
}

TEST_F(TCltWebTaskTest, OfferedBuildsReachTheNoticeOnlyAboveTheIgnoredOne) {
  auto& Ignore = TZuConfiguration::Instance().WebTaskCheckIgnoreBuild();
  Ignore.SetAsInteger(4300);
  Ignore.Write();
  struct {
    bool Available;
    int32_t Build;
    size_t Notices;
  } Cases[] = {{true, 4300, 0}, {false, 4400, 0}, {true, 4301, 1}};
  // Build 4300 equals the ignored one and gives no notice, 4400 is not offered, and 4301 is both
  // offered and above it.
  for (const auto& c : Cases) {
    FNotices.clear();
    SetTimes(0, C_Today - 3);
    Offer(c.Available, c.Build, "New release");
    RunCheck();
    EXPECT_EQ(FNotices.size(), c.Notices) << c.Build;
    // Reaching the service counts as a success even when nothing is offered, and it clears the
    // failure from three days ago.
    EXPECT_NEAR(Success(), FNow, 1e-9) << c.Build;
    EXPECT_EQ(Failure(), 0) << c.Build;
  }
  // The list is emptied at the start of each round, so what remains is the notice of the last
  // case.
  ASSERT_EQ(FNotices.size(), 1u);
  EXPECT_EQ(FNotices[0].first, 4301);
  EXPECT_EQ(FNotices[0].second, "New release");
  EXPECT_TRUE(FNoticeOnMainThread);
}

}  // namespace
