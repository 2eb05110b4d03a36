/*
 * Checks the queue through which worker threads have work done on the main thread. A worker either
 * posts a task and goes on, or waits until the main thread has run it. The main thread runs tasks
 * when it drains the queue, directly or while processing until a condition holds. Shutting down
 * releases the waiting workers without running their tasks. The queue is static state, so the
 * fixture sets it up and finalizes it around each test.
 */
#include "Lum/LumMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "Lum/LumException.h"

namespace {

// The test thread plays the main thread; every test leaves the queue as it found it.
class TLumMainThreadTest : public testing::Test {
 protected:
  void SetUp() override { TLumMainThread::Initialize(); }
  // Also runs after a test that has already finalized the queue itself, so a second call must be
  // harmless.
  void TearDown() override { TLumMainThread::Finalize(); }
};

}  // namespace

TEST_F(TLumMainThreadTest, WorkerWaitsUntilTheMainThreadRanItsTask) {
  std::thread::id RanOn;
  std::atomic<bool> Returned{false};
  bool Ran = false;
  std::thread Worker([&] {
    Ran = TLumMainThread::RunAndWait([&] { RanOn = std::this_thread::get_id(); });
    // Set only after the wait has returned. The main thread may by then be asleep with an empty
    // queue, so the wake-up that follows makes it look at the condition again.
    Returned = true;
    TLumMainThread::Wake();
  });
  // Nothing runs the task but the main thread's drain.
  TLumMainThread::ProcessUntil([&] { return Returned.load(); });
  // Ran is a plain bool written by the worker, so it may be read only after the join.
  Worker.join();
  EXPECT_TRUE(Ran);
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_EQ(TLumMainThread::PendingCount(), 0u);
}

TEST_F(TLumMainThreadTest, InvokeReturnsTheResultAndRaisesTheTasksException) {
  std::atomic<bool> Done{false};
  int Result = 0;
  std::string Error;
  std::thread Worker([&] {
    // 42 can come only from the task having run on the main thread; the task itself would answer
    // -1 elsewhere.
    Result = TLumMainThread::Invoke<int>([] { return TLumMainThread::IsMainThread() ? 42 : -1; },
                                         0);
    try {
      // The exception is thrown while the main thread processes its queue, but must surface in the
      // waiting worker and not interrupt the processing.
      TLumMainThread::RunAndWait([] { throw ELumError("from the main thread"); });
    } catch (const ELumError& E) {
      Error = E.Message();
    }
    Done = true;
    TLumMainThread::Wake();
  });
  TLumMainThread::ProcessUntil([&] { return Done.load(); });
  Worker.join();
  EXPECT_EQ(Result, 42);
  EXPECT_EQ(Error, "from the main thread");
}

TEST_F(TLumMainThreadTest, OnTheMainThreadOrWithoutOneTasksRunAtOnce) {
  int Count = 0;
  // Queuing here would wait for a drain that only this same, blocked thread could perform.
  EXPECT_TRUE(TLumMainThread::RunAndWait([&] { ++Count; }));
  EXPECT_EQ(Count, 1) << "the main thread runs its own task at once";

  TLumMainThread::Finalize();
  std::thread([&] {
    EXPECT_FALSE(TLumMainThread::IsMainThread());
    EXPECT_TRUE(TLumMainThread::RunAndWait([&] { ++Count; }));
  }).join();
  EXPECT_EQ(Count, 2) << "without a main thread nobody would drain: run on the caller";
}

TEST_F(TLumMainThreadTest, ShutDownReleasesWaitingWorkersAndRefusesNewWaits) {
  std::atomic<int> Released{0};
  std::atomic<int> Ran{0};
  std::vector<std::thread> Workers;
  for (int I = 0; I < 3; ++I)
    Workers.emplace_back([&] {
      // A false result tells the worker that its task was dropped without running.
      if (!TLumMainThread::RunAndWait([&] { ++Ran; })) ++Released;
    });
  while (TLumMainThread::PendingCount() < 3) std::this_thread::yield();
  int Posted = 0;
  TLumMainThread::Post([&] { ++Posted; });

  // Has to come before the joins: the workers wait for this thread, and joining them first would
  // block both sides for ever.
  TLumMainThread::BeginShutDown();
  // The main thread can now join workers that were waiting for it.
  for (std::thread& W : Workers) W.join();
  EXPECT_EQ(Released, 3);
  EXPECT_EQ(TLumMainThread::Drain(), 1u) << "the released tasks are gone, posted work stays";
  EXPECT_EQ(Ran, 0);
  EXPECT_EQ(Posted, 1);

  // Starts as true so that the false checked below must come from the call.
  bool Answer = true;
  std::thread([&] { Answer = TLumMainThread::RunAndWait([] {}); }).join();
  EXPECT_FALSE(Answer) << "a wait after shut-down returns at once";
}

TEST_F(TLumMainThreadTest, DrainRunsWhatWasQueuedAndCallsTheWakeUpHook) {
  std::atomic<int> Wakes{0};
  TLumMainThread::SetWakeUpHook([&] { ++Wakes; });
  std::vector<int> Order;
  TLumMainThread::Post([&] {
    Order.push_back(1);
    // Queued while draining: waits for the next drain, so a task that re-posts itself cannot
    // keep the event loop in one drain for ever.
    TLumMainThread::Post([&] { Order.push_back(3); });
  });
  TLumMainThread::Post([&] { Order.push_back(2); });
  // Each post calls the hook at once, before anything is drained. The nested post has not happened
  // yet.
  EXPECT_EQ(Wakes, 2);
  EXPECT_EQ(TLumMainThread::Drain(), 2u);
  EXPECT_EQ(Order, (std::vector<int>{1, 2}));
  EXPECT_EQ(TLumMainThread::Drain(), 1u);
  EXPECT_EQ(Order, (std::vector<int>{1, 2, 3}));

  // A value no drain here would return, so the 0 below is really the refused drain's answer.
  size_t OtherDrain = 99;
  TLumMainThread::Post([] {});
  std::thread([&] { OtherDrain = TLumMainThread::Drain(); }).join();
  EXPECT_EQ(OtherDrain, 0u) << "only the main thread drains";
  EXPECT_EQ(TLumMainThread::PendingCount(), 1u);
}
