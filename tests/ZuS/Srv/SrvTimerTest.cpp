/*
 * Tests the server's timer and the named event through which it wakes a client. ArmLessThan sets
 * the next moment, a thread inside the timer waits for it, and on expiry the timer disarms, pulses
 * the event and runs its optional callback. Moments are local date-times counted in days, with 0
 * meaning disarmed.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ZuS/Srv/SrvTimer.h"

namespace {

// One day has 86400000 milliseconds, so this is a millisecond as a fraction of a day.
constexpr double C_OneMs = 1.0 / 86400000.0;

}  // namespace

TEST(TSrvTimer, WaitFollowsTheArmedMoment) {
  struct TCase {
    double Next, Wake;
    int64_t Expected;
    const char* Why;
  };
  const double Now = 45000.5;
  const TCase Cases[] = {
      {0, Now, 86400000, "disarmed: a day"},
      {Now - 1, Now, 1, "passed"},
      {Now, Now, 1, "due now"},
      {Now + 2, Now, 86400000, "two days ahead: a day first"},
      {Now + 1, Now, 86400000, "a day ahead"},
      {Now + 1500 * C_OneMs, Now, 1500, "1.5 s ahead"},
      {Now + C_OneMs / 4, Now, 1, "less than a millisecond ahead"},
  };
  // The wait is held between 1 millisecond and one day: two days ahead gives 86400000, and a
  // passed moment gives 1. The tolerance absorbs rounding from adding tiny fractions to a number
  // near 45000.
  for (const TCase& C : Cases)
    EXPECT_NEAR(double(TSrvTimer::ComputeWaitMilliseconds(C.Next, C.Wake)), double(C.Expected), 1)
        << C.Why;
}

TEST(TSrvTimer, ArmsOnlyEarlierMoments) {
  TSrvTimer Timer("TestArm", nullptr);
  // A day's distance keeps the timer from firing and disarming itself during the test.
  const double Tomorrow = TSrvTimer::LocalNow() + 1;
  Timer.ArmLessThan(Tomorrow + 10.0 / 24);
  // Eleven hours is later than the ten already armed, so it is ignored; nine hours below is
  // earlier and replaces it.
  Timer.ArmLessThan(Tomorrow + 11.0 / 24);
  EXPECT_DOUBLE_EQ(Timer.NextDateTime(), Tomorrow + 10.0 / 24);
  Timer.ArmLessThan(Tomorrow + 9.0 / 24);
  EXPECT_DOUBLE_EQ(Timer.NextDateTime(), Tomorrow + 9.0 / 24);
}

TEST(TSrvTimer, MomentInThePastFiresPromptlyAndDisarms) {
  TSrvTimer Timer("TestPast", nullptr);
  std::shared_ptr<TSrvNamedEvent> Notify = TSrvNamedEvent::Open(Timer.NotifyEventName());
  EXPECT_EQ(Timer.NotifyEventName(), TSrvTimer::NotifyEventNameFor("TestPast"));
  EXPECT_FALSE(Notify->IsSet());
  Timer.ArmLessThan(TSrvTimer::LocalNow() - 1.0 / 24);
  // The client's waiter: released by the pulse (the limit only keeps a broken test finite).
  ASSERT_TRUE(Notify->Wait(10000));
  // The timer has to disarm before it pulses, or this read could still see the old moment.
  EXPECT_EQ(Timer.NextDateTime(), 0);
  EXPECT_FALSE(Notify->IsSet()) << "the waiter took the pulse";
}

TEST(TSrvTimer, PulseWhileTheWaiterIsBusyIsKept) {
  std::promise<void> Pulsed;
  // The promise is declared before the timer and so outlives its thread. A second call of the
  // callback would throw, because a promise can be set once.
  TSrvTimer Timer("TestBusy", [&] { Pulsed.set_value(); });
  std::shared_ptr<TSrvNamedEvent> Notify = TSrvNamedEvent::Open(Timer.NotifyEventName());
  // The client's timer thread is busy with earlier actions: nobody waits while the pulse comes.
  Timer.ArmLessThan(TSrvTimer::LocalNow() - 1);
  // The callback is the sign that the pulse has been given, so the event must be set before the
  // callback runs.
  ASSERT_EQ(Pulsed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // When it comes back to wait, the pulse is there, and only once.
  EXPECT_TRUE(Notify->Wait(0));
  EXPECT_FALSE(Notify->Wait(0));
}

TEST(TSrvTimer, FutureMomentDoesNotPulseEarly) {
  TSrvTimer Timer("TestFuture", nullptr);
  std::shared_ptr<TSrvNamedEvent> Notify = TSrvNamedEvent::Open(Timer.NotifyEventName());
  // Read before arming; taken afterwards, the count could already include the wake that the loop
  // waits for.
  const uint64_t Before = Timer.Wakes();
  Timer.ArmLessThan(TSrvTimer::LocalNow() + 1.0 / 24);
  // The reset wakes the thread once to recompute its wait; it must not pulse.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Timer.Wakes() == Before && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::yield();
  EXPECT_GT(Timer.Wakes(), Before);
  EXPECT_FALSE(Notify->IsSet());
  EXPECT_GT(Timer.NextDateTime(), 0);
}

TEST(TSrvNamedEvent, SameNameSameEvent) {
  auto A = TSrvNamedEvent::Open("Same");
  auto B = TSrvNamedEvent::Open("Same");
  EXPECT_EQ(A.get(), B.get());
  A->Set();
  // Set through A and taken through B: the wait consumes the signal for both holders, so the next
  // one fails.
  EXPECT_TRUE(B->Wait(0));
  EXPECT_FALSE(A->Wait(0));
}
