#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "ZuC/CltWordIndex.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/TxnWordIndex.h"
#include "ZuW/SeCompiler.h"
#include "ZuW/SeSearchEngine.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

constexpr double C_Minute = 1.0 / 1440.0;
constexpr double C_T0 = 46000.5;

class TOneBodyReader : public IAppIndexItemReader {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary&, TrAppIndexItem& Item) override {
    Item.IndexStream = u"quarterly figures attached";
    Item.IndexCrc = 77;
    return appIndexItemRead;
  }
};

struct TStatus {
  std::string Message;
  int32_t Percent;
  bool Completed;
};

class TCltWordIndexTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    InitializeZuW();  // before the catalog opens, so it has the word-index tables
    TCltCatalogTest::SetUp();
    TCltTaskManager::SetClock([] { return C_T0; });
    TCltTaskManager::SetFutureTimerHook([](int64_t) {});
    TAppIndexEngine::SetClock([] { return C_T0; });
    TAppIndexEngine::SetItemReader(std::make_shared<TOneBodyReader>());
    TCltWordIndexTask::SetStatusPanel([this](const std::string& M, int32_t P, bool C) {
      std::lock_guard<std::mutex> Guard(FLock);
      FStatus.push_back({M, P, C});
    });
    TCltWordIndexTask::SetArchiveSyncQueuer([this](double Time) { FArchiveSyncs.push_back(Time); });
    TCltWordIndexTask::SetIndexMaxTimeoutQuery([this] { return FIndexMaxTimeout; });
    TCltTaskManager::Instance().SetEnabled(true);
    std::error_code Ec;
    std::filesystem::remove(TAppIndexEngine::LogFileName(), Ec);
  }
  void TearDown() override {
    TCltWordIndexTask::WaitForWorker();
    TCltWordIndexTask::SetStatusPanel(nullptr);
    TCltWordIndexTask::SetArchiveSyncQueuer(nullptr);
    TCltWordIndexTask::SetIndexMaxTimeoutQuery(nullptr);
    TAppIndexEngine::SetItemReader(nullptr);
    TAppIndexEngine::SetClock(nullptr);
    TAppIndexEngine::SetTaskYield(nullptr);
    TCltCatalogTest::TearDown();
  }

  // A filed message queued for the word index.
  // Answers the new message's id.
  int32_t AddQueuedMessage(const std::u16string& Subject) {
    int32_t Id = 0;
    Run([&](TDbTables& Tables, TSrvSession*) {
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.Subject = Subject;
      S.StoreId = 1;
      Tables.Summary->Add(S, dbSummaryPrimaryKey);
      Tables.Summary->CheckResult();
      if (S.MessageId == 0) S.MessageId = Tables.Summary->GetLastInsertRowId();
      TDbDataDetail D;
      D.HasVData = true;
      D.MessageId = S.MessageId;
      Tables.Detail->Add(D, dbDetailPrimaryKey);
      Tables.Detail->CheckResult();
      TAppIndexQueue::Queue(Tables, S.MessageId);
      Id = S.MessageId;
    });
    return Id;
  }

  bool RunUntilCompleted() {
    const bool bDone = ServeMainThreadUntil([this] {
      std::lock_guard<std::mutex> Guard(FLock);
      return !FStatus.empty() && FStatus.back().Completed;
    });
    TCltWordIndexTask::WaitForWorker();
    TLumMainThread::Drain();
    return bDone;
  }

  std::mutex FLock;
  std::vector<TStatus> FStatus;
  std::vector<double> FArchiveSyncs;
  int32_t FIndexMaxTimeout = 30;
};

TEST_F(TCltWordIndexTest, RunsOnTheTaskManagerAndSchedulesTheNextRun) {
  AddQueuedMessage(u"Report");
  AddQueuedMessage(u"Invoice");
  TCltWordIndexTask::RunBackground(FSession, C_T0 - C_Minute);  // in the past: queued now

  ASSERT_TRUE(RunUntilCompleted());
  EXPECT_EQ(FStatus.front().Message, "Update word index");
  EXPECT_EQ(FStatus.front().Percent, 0);
  EXPECT_EQ(FStatus.back().Message, "Word index updated");
  EXPECT_EQ(FStatus.back().Percent, 100);

  std::ifstream In(TAppIndexEngine::LogFileName());
  std::stringstream Log;
  Log << In.rdbuf();
  EXPECT_NE(Log.str().find("[Complete] Update word index {"), std::string::npos) << Log.str();
  EXPECT_NE(Log.str().find("           New documents:          2"), std::string::npos);

  // Frequency 30: the online-archive stores at 30 minutes, the next index two minutes later.
  ASSERT_EQ(FArchiveSyncs.size(), 1u);
  EXPECT_NEAR(FArchiveSyncs[0], C_T0 + 30 * C_Minute, 1e-9);
  const std::vector<TCltTask*> Future = TCltTaskManager::Instance().FutureQueue();
  ASSERT_EQ(Future.size(), 1u);
  EXPECT_EQ(Future[0]->FName, "Update word index");
  EXPECT_NEAR(Future[0]->FScheduleTime, C_T0 + 32 * C_Minute, 1e-9);

  // Another waiting word-index task blocks a second schedule.
  TCltWordIndexTask::ScheduleNextWordIndex();
  EXPECT_EQ(TCltTaskManager::Instance().FutureQueue().size(), 1u);
  EXPECT_EQ(FArchiveSyncs.size(), 1u);
}

// The next run waits its frequency and two minutes on a clock that never goes back: with the
// clock set back a day meanwhile, new mail is indexed after that wait, not a day later.
TEST_F(TCltWordIndexTest, AClockSetBackDoesNotPutOffTheNextRun) {
  double Now = C_T0, Steady = 10;
  TCltTaskManager::SetClock([&Now] { return Now; });
  TCltTaskManager::SetSteadyClock([&Steady] { return Steady; });
  AddQueuedMessage(u"Report");
  TCltWordIndexTask::RunBackground(FSession, C_T0 - C_Minute);
  ASSERT_TRUE(RunUntilCompleted());
  ASSERT_EQ(TCltTaskManager::Instance().FutureQueue().size(), 1u);
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStatus.clear();
  }

  Now = C_T0 - 1;  // the clock set back a day
  AddQueuedMessage(u"Invoice");
  // The program's timer fires after the wait (a Qt timer runs on a monotonic clock).
  constexpr double C_Waited = 32 * C_Minute + 2.0 / 86400;
  Steady += C_Waited;
  Now += C_Waited;
  TCltTaskManager::Instance().FutureTimerTimer();
  ASSERT_TRUE(RunUntilCompleted()) << "the run waits for the day the clock went back";
  EXPECT_EQ(FStatus.back().Message, "Word index updated");
  std::ifstream In(TAppIndexEngine::LogFileName());
  std::stringstream Log;
  Log << In.rdbuf();
  const std::string Text = Log.str();
  const size_t First = Text.find("[Complete] Update word index {");
  ASSERT_NE(First, std::string::npos) << Text;
  EXPECT_NE(Text.find("[Complete] Update word index {", First + 1), std::string::npos) << "two runs\n" << Text;
}

TEST_F(TCltWordIndexTest, WithoutPeriodicRunsNothingIsScheduled) {
  for (int32_t Timeout : {0, -1}) {
    FIndexMaxTimeout = Timeout;
    TCltWordIndexTask::ScheduleNextWordIndex();
    EXPECT_TRUE(TCltTaskManager::Instance().FutureQueue().empty()) << Timeout;
    EXPECT_TRUE(FArchiveSyncs.empty()) << Timeout;
  }
}

// The user kept the task yielding, so the run committed at every progress point (the user's
// work it waits for may need the catalog), and then the catalog's disk filled up. The documents
// it committed went to the catalog before their words, which were still in the dictionary:
// the next run must not take them for unchanged, or their words are never indexed.
TEST_F(TCltWordIndexTest, TheRunAfterOneThatFailedPastItsCommitsIndexesEveryMessageAnew) {
  class TFillingReader : public IAppIndexItemReader {
   public:
    TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
      if (Summary.MessageId == FFullAt) throw ESQLiteException("database or disk is full", SQLITE_FULL);
      Item.IndexStream = u"word" + Utf8ToUtf16(std::to_string(Summary.MessageId));
      Item.IndexCrc = Summary.MessageId;
      return appIndexItemRead;
    }
    std::atomic<int32_t> FFullAt{0};
  };
  auto Reader = std::make_shared<TFillingReader>();
  TAppIndexEngine::SetItemReader(Reader);
  std::vector<int32_t> Ids;
  for (int i = 0; i < 8; ++i) Ids.push_back(AddQueuedMessage(u"Message"));
  ASSERT_EQ(Ids.size(), 8u);
  Reader->FFullAt = Ids[6];
  int Releases = 0;
  TAppIndexEngine::SetTaskYield([&](TZuTask*, const std::function<void()>& ReleaseCatalog) {
    ReleaseCatalog();
    ++Releases;
  });
  class TTestTask : public TCltTask {
   public:
    void Run() override {}
  } Task;
  TTxnWordIndexUpdate Failed;
  Failed.Task = &Task;
  Process(Failed);
  EXPECT_EQ(Failed.Status, "Failed");
  EXPECT_GT(Releases, 6);

  Reader->FFullAt = 0;
  TTxnWordIndexUpdate Next;
  Process(Next);
  EXPECT_EQ(Next.Status, "Complete");
  for (int32_t Id : Ids) {
    const std::u16string Word = u"word" + Utf8ToUtf16(std::to_string(Id));
    bool bIndexed = false;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataIndexWord W;
      W.BuildWordKeyFull(Word.data(), static_cast<int>(Word.size()));
      bIndexed = TAppIndexWord::ReadPK(T, W, dbNoLock);
    });
    EXPECT_TRUE(bIndexed) << "message " << Id;
  }
}


// A run that died past its commits (here its disk filled up) left documents whose words never
// reached the index. The next run starts to index every queued message anew, and the user
// cancels it after a few: the queued messages it never reached still have documents without
// words, so the run after the cancelled one must index them anew as well, and every message is
// then found by its own word.
TEST_F(TCltWordIndexTest, ARunCancelledAfterOneThatDiedLeavesTheRestToBeIndexedAnew) {
  class TFillingReader : public IAppIndexItemReader {
   public:
    TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
      if (Summary.MessageId == FFullAt) throw ESQLiteException("database or disk is full", SQLITE_FULL);
      ++FReads;
      Item.IndexStream = u"word" + Utf8ToUtf16(std::to_string(Summary.MessageId));
      Item.IndexCrc = Summary.MessageId;
      return appIndexItemRead;
    }
    std::atomic<int32_t> FFullAt{0};
    std::atomic<int> FReads{0};
  };
  auto Reader = std::make_shared<TFillingReader>();
  TAppIndexEngine::SetItemReader(Reader);
  std::vector<int32_t> Ids;
  for (int i = 0; i < 8; ++i) Ids.push_back(AddQueuedMessage(u"Message"));
  ASSERT_EQ(Ids.size(), 8u);
  // The run commits at every progress point, as while the user keeps the task yielding.
  TAppIndexEngine::SetTaskYield(
      [](TZuTask*, const std::function<void()>& ReleaseCatalog) { ReleaseCatalog(); });
  class TTestTask : public TCltTask {
   public:
    void Run() override {}
  } Task;
  Reader->FFullAt = Ids[6];
  TTxnWordIndexUpdate Died;
  Died.Task = &Task;
  Process(Died);
  ASSERT_EQ(Died.Status, "Failed");

  Reader->FFullAt = 0;
  Reader->FReads = 0;
  TTxnWordIndexUpdate Cancelled;
  Cancelled.Task = &Task;
  Cancelled.FProgressNotify = [&](int32_t, float, const std::string&, TeZuCancel& Cancel) {
    if (Reader->FReads > 0) Cancel = zuCancelled;
  };
  Process(Cancelled);
  ASSERT_EQ(Cancelled.Status, "Cancelled");

  TTxnWordIndexUpdate Next;
  Next.Task = &Task;
  Process(Next);
  EXPECT_EQ(Next.Status, "Complete");
  for (int32_t Id : Ids) {
    const std::string Word = "word" + std::to_string(Id);
    bool bFound = false;
    Run([&](TDbTables& T, TSrvSession*) {
      TSeSearchRequest Request;
      Request.SetSearchPhrase(Utf8ToUtf16(Word));
      TSeSearchResult Result(4999);
      TSeCompileResult Compiled(4095);
      TSeCompiler().Compile(Request.SearchPhrase(), Compiled, Result);
      ASSERT_FALSE(Result.FHasError) << Result.FErrorMessage;
      TSeSearchEngine().Execute(Request, Compiled, Result, T, nullptr);
      for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode())
        if (static_cast<int32_t>(N->MessageId) == Id) bFound = true;
    });
    EXPECT_TRUE(bFound) << "message " << Id << " by \"" << Word << "\"";
  }
}

}  // namespace
