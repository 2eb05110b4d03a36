#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Lum/LumUtils.h"
#include "ZuS/Srv/SrvTimer.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

// A worker that runs a function on its own thread.
class TFuncThread : public TCltThread {
 public:
  explicit TFuncThread(std::function<void(TFuncThread&)> Body) : FBody(std::move(Body)) {}
  ~TFuncThread() override { WaitFor(); }

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TFuncThread&)> FBody;
};

// Queues the given kinds of events in the server session (deferred: they stay queued).
class TTxnQueueEvents : public TTxn {
 public:
  explicit TTxnQueueEvents(std::vector<TeZuEvent> Kinds) : FKinds(std::move(Kinds)) {}
  void ProcessServer(TSrvSession* Session) override {
    for (TeZuEvent K : FKinds) Session->FEventQueue->QueueEvent(K);
  }
  std::vector<TeZuEvent> FKinds;
};

class TCltThreadTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    FWorkerSession = Router->Connect("Worker", nullptr, true);
    FGlobal = Router->RegisterGlobalEventHandler([this](TZuEvent& E) {
      FSeen.push_back(E.Event);
      FSeenOnMain.push_back(TLumMainThread::IsMainThread());
    });
  }
  void TearDown() override {
    Router->UnregisterEventHandler(FGlobal);
    Router->Disconnect(FWorkerSession);
    TCltCatalogTest::TearDown();
  }
  TZuSession* FWorkerSession = nullptr;
  TZuEventRegistration* FGlobal = nullptr;
  std::vector<TeZuEvent> FSeen;
  std::vector<bool> FSeenOnMain;
};

TEST_F(TCltThreadTest, WorkerNamesItself) {
  std::string Name;
  TFuncThread Worker([&](TFuncThread&) {
    TCltThread::SetName("TCltTimerEventThread");
    Name = TCltThread::GetName();
  });
  Worker.Start();
  Worker.WaitFor();
  EXPECT_EQ(Name, "TCltTimerEventT") << "the kernel keeps 15 bytes";
}

TEST_F(TCltThreadTest, WorkerEventsReachTheMainThreadInOneHandOverInOrder) {
  std::atomic<bool> bDone{false};
  TFuncThread Worker([&](TFuncThread& Self) {
    TTxnQueueEvents Txn({zuEventFolderFilterChange, zuEventSummaryRefresh, zuEventFolderNameFormatChange});
    Txn.Process(FWorkerSession, zuDeferredEvents);
    Self.SynchronizeEvents(FWorkerSession);
    bDone = true;
  });
  Worker.Start();
  ASSERT_TRUE(ServeMainThreadUntil([&] { return bDone.load(); }));
  Worker.WaitFor();
  EXPECT_EQ(FSeen, (std::vector<TeZuEvent>{zuEventBeginUpdate, zuEventFolderFilterChange,
                                           zuEventSummaryRefresh, zuEventFolderNameFormatChange,
                                           zuEventEndUpdate}));
  EXPECT_EQ(FSeenOnMain, std::vector<bool>(5, true));
  EXPECT_EQ(Worker.FFatalException, nullptr);
}

TEST_F(TCltThreadTest, EmptyQueueHandsNothingOver) {
  TFuncThread Worker([&](TFuncThread& Self) {
    Self.SynchronizeEvents(FWorkerSession);
    Self.SynchronizeEvents(nullptr);
  });
  Worker.Start();
  Worker.WaitFor();  // never served: a hand-over would block it
  EXPECT_TRUE(FSeen.empty());
  EXPECT_EQ(TLumMainThread::PendingCount(), 0u);
}

TEST_F(TCltThreadTest, WorkerHoldingATransactionNeverHandsOver) {
  std::string Error;
  TFuncThread Worker([&](TFuncThread& Self) {
    TTxnQueueEvents Txn({zuEventFolderFilterChange});
    Txn.Process(FWorkerSession, zuDeferredEvents);
    CatalogSqlDb->BeginTransaction();
    try {
      Self.SynchronizeEvents(FWorkerSession);
    } catch (const ELumException& E) {
      Error = E.what();
    }
    CatalogSqlDb->Rollback();
  });
  Worker.Start();
  Worker.WaitFor();
  EXPECT_NE(Error.find("transaction"), std::string::npos) << Error;
  EXPECT_EQ(TLumMainThread::PendingCount(), 0u);
  EXPECT_TRUE(FSeen.empty());
}

TEST_F(TCltThreadTest, DeliveryWaitsWhileTheMessageListDrags) {
  std::atomic<int> Drags{2};
  std::vector<int32_t> Sleeps;
  TCltThread::SetIsDraggingQuery([&] { return Drags.load() > 0; });
  TCltThread::SetSleep([&](int32_t Ms) {
    Sleeps.push_back(Ms);
    --Drags;
  });
  std::atomic<bool> bDone{false};
  TFuncThread Worker([&](TFuncThread& Self) {
    TTxnQueueEvents Txn({zuEventSummaryRefresh});
    Txn.Process(FWorkerSession, zuDeferredEvents);
    Self.SynchronizeEvents(FWorkerSession);
    bDone = true;
  });
  Worker.Start();
  ASSERT_TRUE(ServeMainThreadUntil([&] { return bDone.load(); }));
  Worker.WaitFor();
  EXPECT_EQ(Sleeps, (std::vector<int32_t>{100, 100}));
  EXPECT_EQ(FSeen.size(), 3u);
}

// ---- The timer-action thread ------------------------------------------------------------------

// A timer-action request of the test: counts its runs, queues one event, and may hold its
// first run until the test opens the gate.
struct TTimerScript {
  std::mutex Lock;
  std::condition_variable Changed;
  bool bGateOpen = true;
  bool bInFirstRound = false;
  std::atomic<int> Runs{0};
  bool bFail = false;
};

class TTxnTestTimerAction : public TTxn {
 public:
  explicit TTxnTestTimerAction(TTimerScript& Script) : FScript(Script) {}
  void ProcessServer(TSrvSession* Session) override {
    const int Run = ++FScript.Runs;
    if (Run == 1) {
      std::unique_lock<std::mutex> Guard(FScript.Lock);
      FScript.bInFirstRound = true;
      FScript.Changed.notify_all();
      FScript.Changed.wait(Guard, [this] { return FScript.bGateOpen; });
    }
    if (FScript.bFail) {
      DisableTimerEvents();  // the catalog begins to close meanwhile
      throw ELumError("timer action failed");
    }
    Session->FEventQueue->QueueEvent(zuEventSummaryRefresh);
  }
  TTimerScript& FScript;
};

class TCltTimerEventsTest : public TCltThreadTest {
 protected:
  void UseScript() {
    SetTimerActionFactory([this] { return std::make_unique<TTxnTestTimerAction>(FScript); });
  }
  TTimerScript FScript;
};

TEST_F(TCltTimerEventsTest, ListensOnTheServersActionTimerEvent) {
  UseScript();
  InitiateTimerEvents(FWorkerSession);
  ASSERT_TRUE(ServeMainThreadUntil([&] { return FScript.Runs == 1; }))
      << "actions due while no catalog was open run at once";
  ASSERT_NE(TimerEvent(), nullptr);
  EXPECT_EQ(TimerEvent()->Name(), Router->FServer->ActionTimer->NotifyEventName());
  EXPECT_EQ(TimerEvent()->Name(), MyProcessIdAsString() + "Event_ZuActionAction");
  // The server's pulse reaches the thread, and the round's events reach the main thread.
  TSrvNamedEvent::Open(Router->FServer->ActionTimer->NotifyEventName())->Set();
  ASSERT_TRUE(ServeMainThreadUntil([&] {
    return FScript.Runs == 2 && TimerEventThread()->FRounds == 2 && !AreTimerEventsBusy();
  }));
  ASSERT_TRUE(ServeMainThreadUntil([&] { return FSeen.size() == 6; }));
  EXPECT_EQ(FSeen[1], zuEventSummaryRefresh);
  TerminateTimerEvents();
  EXPECT_EQ(TimerEventThread(), nullptr);
}

TEST_F(TCltTimerEventsTest, PulseDuringABusyRoundRunsTheNextRoundAtOnce) {
  FScript.bGateOpen = false;
  UseScript();
  InitiateTimerEvents(FWorkerSession);
  {
    std::unique_lock<std::mutex> Guard(FScript.Lock);
    ASSERT_TRUE(FScript.Changed.wait_for(Guard, std::chrono::seconds(10),
                                         [this] { return FScript.bInFirstRound; }));
  }
  EXPECT_TRUE(AreTimerEventsBusy());
  TimerEvent()->Set();  // the timer falls due while the round works
  {
    std::lock_guard<std::mutex> Guard(FScript.Lock);
    FScript.bGateOpen = true;
  }
  FScript.Changed.notify_all();
  EXPECT_TRUE(ServeMainThreadUntil([&] { return FScript.Runs == 2; }))
      << "the kept pulse starts the next round without another one";
  TerminateTimerEvents();
}

TEST_F(TCltTimerEventsTest, DisabledThreadWakesButRunsNothing) {
  UseScript();
  InitiateTimerEvents(FWorkerSession);
  ASSERT_TRUE(ServeMainThreadUntil([&] { return TimerEventThread()->FRounds == 1 && !AreTimerEventsBusy(); }));
  ASSERT_TRUE(ServeMainThreadUntil([&] { return FSeen.size() == 3; }));
  DisableTimerEvents();
  auto Event = TimerEvent();
  Event->Set();
  ASSERT_TRUE(ServeMainThreadUntil([&] { return !Event->IsSet(); })) << "the thread took the pulse";
  TerminateTimerEvents();
  EXPECT_EQ(FScript.Runs, 1);
  EXPECT_EQ(FSeen.size(), 3u);
  ManualProcessTransaction();  // no thread: nothing
  EXPECT_EQ(FScript.Runs, 1);
}

TEST_F(TCltTimerEventsTest, FailureWhileClosingIsNotReported) {
  TLumDialogScript Dialogs;
  FScript.bFail = true;
  UseScript();
  InitiateTimerEvents(FWorkerSession);
  ASSERT_TRUE(ServeMainThreadUntil([&] { return FScript.Runs == 1 && !AreTimerEventsBusy(); }));
  TerminateTimerEvents();
  TLumMainThread::Drain();
  EXPECT_TRUE(Dialogs.Exceptions().empty());
  EXPECT_TRUE(FSeen.empty());
}

TEST_F(TCltTimerEventsTest, ManualRoundRunsOnTheCallingThread) {
  UseScript();
  InitiateTimerEvents(FWorkerSession);
  ASSERT_TRUE(ServeMainThreadUntil([&] { return TimerEventThread()->FRounds == 1 && !AreTimerEventsBusy(); }));
  ManualProcessTransaction();
  EXPECT_EQ(FScript.Runs, 2);
  TerminateTimerEvents();
  TerminateTimerEvents();  // twice: nothing left to end
}

}  // namespace

namespace {

// Stop ends the thread while it waits for the next pulse, without a pulse of the server's
// timer and without another round.
TEST_F(TCltTimerEventsTest, StopEndsTheThreadWhileItWaitsForAPulse) {
  UseScript();
  InitiateTimerEvents(FWorkerSession);
  ASSERT_TRUE(ServeMainThreadUntil([&] { return FScript.Runs == 1 && !AreTimerEventsBusy(); }));
  TCltTimerEventThread* Thread = TimerEventThread();
  Thread->Stop();
  EXPECT_TRUE(ServeMainThreadUntil([&] { return Thread->Finished(); })) << "the stop woke the wait";
  EXPECT_EQ(FScript.Runs, 1);
  TerminateTimerEvents();
}

// A thread that nobody stopped ends with its object, waiting on the server's event or on
// nothing at all: the object that the process's exit destroys as a static does not wait for
// ever. (A hang is what this catches: the child process's alarm ends it after a minute.)
TEST_F(TCltTimerEventsTest, AThreadNobodyStoppedEndsWithItsObject) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool bWithEvent : {true, false}) {
    SCOPED_TRACE(bWithEvent ? "waiting on the event" : "without an event");
    EXPECT_EXIT(
        {
          ::alarm(60);
          auto Thread = std::make_unique<TCltTimerEventThread>(
              bWithEvent ? TSrvNamedEvent::Open("KfTimerStopTestEvent") : nullptr);
          Thread->Start();
          Thread.reset();
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The process's exit with the timer thread still waiting for its pulse (exit() called from
// inside the event loop, as Qt's end on a lost display calls it): the exit stops and joins the
// thread before the statics it uses go, and the process ends.
TEST_F(TCltTimerEventsTest, TheProcessExitsWithTheThreadStillWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(60);
        UseScript();
        InitiateTimerEvents(FWorkerSession);
        ServeMainThreadUntil([&] { return FScript.Runs == 1 && !AreTimerEventsBusy(); });
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
