#include "ZuC/CltFolderPromote.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuS/App/AppFolderPromote.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

constexpr double C_Day0 = 46000.0;  // midnight of "today"
constexpr double C_Minute = 1.0 / 1440.0;
double At(double Days, int Hours, int Minutes) {
  return C_Day0 + Days + (Hours * 60 + Minutes) * C_Minute;
}

struct TStatus {
  std::string Message;
  int32_t Percent;
  bool Completed;
};

class TCltFolderPromoteTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    TCltTaskManager::SetClock([this] { return FNow; });
    TCltTaskManager::SetFutureTimerHook([](int64_t) {});
    TCltFolderPromoteTask::SetCatalogNameQuery([] { return std::string("Work"); });
    TCltFolderPromoteTask::SetStatusPanel([this](const std::string& M, int32_t P, bool C) {
      std::lock_guard<std::mutex> Guard(FLock);
      FStatus.push_back({M, P, C});
    });
    TCltTaskManager::Instance().SetEnabled(true);
  }
  void TearDown() override {
    TCltFolderPromoteTask::WaitForWorker();
    TCltFolderPromoteTask::SetStatusPanel(nullptr);
    TCltFolderPromoteTask::SetRequestRunner(nullptr);
    TCltFolderPromoteTask::SetCatalogNameQuery(nullptr);
    TCltCatalogTest::TearDown();
  }
  void SetLast(double Value) {
    TZuCatalogRegistry::Instance().SetCatalogLastFolderOrganizeTime("Work", Value);
  }
  TCltTask* Queued() { return TCltTaskManager::Instance().FindQueuedTask("Organize folders"); }
  bool RunUntilCompleted() {
    const bool bDone = ServeMainThreadUntil([this] {
      std::lock_guard<std::mutex> Guard(FLock);
      return !FStatus.empty() && FStatus.back().Completed;
    });
    TCltFolderPromoteTask::WaitForWorker();
    TLumMainThread::Drain();
    return bDone;
  }

  double FNow = At(0, 9, 0);
  std::mutex FLock;
  std::vector<TStatus> FStatus;
};

TEST_F(TCltFolderPromoteTest, SchedulesAtNoonAfterTwelveHoursAndNeverWithinTheHour) {
  struct {
    double Now, Last, Expected;
  } Cases[] = {
      {At(0, 9, 0), At(-1, 12, 20), At(0, 12, 18)},   // yesterday's run: today 12:18
      {At(0, 15, 0), At(0, 12, 20), At(1, 12, 18)},   // today's run: tomorrow 12:18
      {At(0, 15, 0), At(-2, 12, 0), At(0, 16, 0)},    // two days ago: one hour from now
      {At(0, 11, 30), 0, At(0, 12, 30)},              // never ran, past 11:18: one hour
  };
  for (const auto& c : Cases) {
    FNow = c.Now;
    SetLast(c.Last);
    TCltFolderPromoteTask::ScheduleNextFolderPromote();
    TCltTask* Task = Queued();
    ASSERT_NE(Task, nullptr);
    EXPECT_NEAR(Task->FScheduleTime, c.Expected, 1e-7) << c.Now << " " << c.Last;
    // A second catalog opened while one run waits schedules nothing.
    TCltFolderPromoteTask::ScheduleNextFolderPromote();
    EXPECT_EQ(TCltTaskManager::Instance().FutureQueue().size(), 1u);
    TCltTaskManager::Instance().CancelAllTasks();
    ASSERT_EQ(Queued(), nullptr);
  }
}

// Cancelling the running organisation: the rules see the cancel through the progress
// callback and end with EAbort; the run still records its time and schedules the next.
TEST_F(TCltFolderPromoteTest, CancelShowsCancelledRecordsTheTimeAndSchedulesTheNext) {
  FNow = At(0, 15, 0);
  SetLast(At(-3, 12, 0));
  std::atomic<bool> Started{false};
  std::string LogWhileRunning;
  TCltFolderPromoteTask::SetRequestRunner([&](TCltFolderPromoteTask*) {
    // The task manager names this run's log while it runs.
    LogWhileRunning = TCltTaskManager::Instance().GetLastLogFile();
    Started = true;
    for (int i = 0; i < 1000000; ++i) {
      TeZuCancel State = zuCancelEnabled;
      TCltFolderPromoteTask::FolderPromoteNotify(10, 5, "Organizing folders", State);
      if (State == zuCancelled) throw EAbort("Operation aborted");
      std::this_thread::yield();
    }
  });
  TCltFolderPromoteTask::RunBackground(FSession, FNow);  // due: queued now
  ASSERT_TRUE(ServeMainThreadUntil([&] { return Started.load(); }));
  TCltTaskManager::Instance().CancelActiveTask();
  ASSERT_TRUE(RunUntilCompleted());
  ASSERT_FALSE(FStatus.empty());
  EXPECT_EQ(FStatus.front().Message, "Organizing folders");
  EXPECT_EQ(FStatus.front().Percent, 50);
  EXPECT_EQ(FStatus.back().Message, "Organize folders cancelled");
  EXPECT_EQ(FStatus.back().Percent, 100);
  EXPECT_NEAR(TZuCatalogRegistry::Instance().GetCatalogLastFolderOrganizeTime("Work"), FNow, 1e-7);
  TCltTask* Next = Queued();
  ASSERT_NE(Next, nullptr);
  EXPECT_NEAR(Next->FScheduleTime, At(1, 12, 18), 1e-7);
  EXPECT_EQ(LogWhileRunning, TAppFolderPromote::LogFileName());
}

TEST_F(TCltFolderPromoteTest, CompletionCountsTheRulesErrorsAndFailuresAreReported) {
  struct {
    int Errors;
    bool Fail;
    std::string Final;
  } Cases[] = {{3, false, "Organize folders complete, 3 errors"},
               {0, false, "Organize folders complete"},
               {0, true, "Organize folders failed"}};
  for (const auto& c : Cases) {
    FStatus.clear();
    TCltTaskManager::Instance().CancelAllTasks();
    TCltFolderPromoteTask::SetRequestRunner([&](TCltFolderPromoteTask* Task) {
      Task->SetErrorCount(uint32_t(c.Errors));
      if (c.Fail) throw ELumException("disk gone");
    });
    TCltFolderPromoteTask::RunBackground(FSession, FNow);
    ASSERT_TRUE(RunUntilCompleted()) << c.Final;
    EXPECT_EQ(FStatus.back().Message, c.Final);
    EXPECT_TRUE(FStatus.back().Completed);
  }
}

// The real rules on the catalog: the pass runs through the task's session and completes.
TEST_F(TCltFolderPromoteTest, RunsTheRulesOnTheTaskSession) {
  TCltFolderPromoteTask::RunBackground(FSession, FNow - C_Minute);
  ASSERT_TRUE(RunUntilCompleted());
  EXPECT_EQ(FStatus.back().Message, "Organize folders complete");
  EXPECT_NEAR(TZuCatalogRegistry::Instance().GetCatalogLastFolderOrganizeTime("Work"), FNow, 1e-7);
  ASSERT_NE(Queued(), nullptr);
}

// The daily run on its own session, with the folder cache loaded (as the folder pane has it):
// the stale correspondents it moves to Dormant reach the cache and its listeners on the main
// thread, after the run's commits, and never on the worker.
TEST_F(TCltFolderPromoteTest, MovesReachTheFolderCacheOnTheMainThread) {
  TZuSession* TaskS = Router->Connect("ClientSync", nullptr, true);
  std::vector<int32_t> Stale;
  for (int I = 0; I < 30; ++I) {
    TTxnNameFolderAdd Add;
    Add.ParentFolderCid = BuildFolderCid(zuCorrespCurrentSystemFolder);
    Add.LastName = u"Stale " + std::u16string(1, char16_t(u'A' + I % 26)) + char16_t(u'0' + I / 26);
    Process(Add);
    TTxnFolderUpdate Old;
    Old.FolderCid = BuildFolderCid(Add.Data->FolderId);
    Old.MruDateTime = UTCNow() - 400;
    Old.MruDateTime_Update = true;
    Process(Old);
    Stale.push_back(Add.Data->FolderId);
  }
  TCltFolders& Cache = TCltFolders::Instance();
  Cache.Load(ReadSession);
  std::mutex Lock;
  std::vector<std::thread::id> ListenerThreads;
  TCltFolderEventRegistration* Listener =
      Cache.RegisterEventHandler([&](TeCltFolderEvent, TrCltFolderNode*) {
        std::lock_guard<std::mutex> Guard(Lock);
        ListenerThreads.push_back(std::this_thread::get_id());
      });

  TCltFolderPromoteTask::RunBackground(TaskS, FNow - C_Minute);
  ASSERT_TRUE(RunUntilCompleted());
  Cache.UnregisterEventHandler(Listener);
  Router->Disconnect(TaskS);

  EXPECT_EQ(FStatus.back().Message, "Organize folders complete");
  for (int32_t Id : Stale) {
    TCltFolder* Cached = Cache.HashFindFolder(Id, 0);
    ASSERT_NE(Cached, nullptr) << Id;
    EXPECT_EQ(Cached->ParentFolderId, zuCorrespDormantSystemFolder) << Id;
  }
  ASSERT_FALSE(ListenerThreads.empty());
  for (std::thread::id Id : ListenerThreads) EXPECT_EQ(Id, std::this_thread::get_id());
}

// The time is recorded for the catalog the task was made for, whatever is open at its end.
TEST_F(TCltFolderPromoteTest, RecordsTheTimeForTheCatalogItWasMadeFor) {
  SetLast(0);
  TCltFolderPromoteTask::SetRequestRunner([](TCltFolderPromoteTask*) {
    TCltFolderPromoteTask::SetCatalogNameQuery([] { return std::string("Other"); });
  });
  TCltFolderPromoteTask::RunBackground(FSession, FNow);
  ASSERT_TRUE(RunUntilCompleted());
  EXPECT_NEAR(TZuCatalogRegistry::Instance().GetCatalogLastFolderOrganizeTime("Work"), FNow, 1e-7);
}

}  // namespace
