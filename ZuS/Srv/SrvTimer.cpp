/*
 * Runs a one-shot alarm on its own thread and announces it through events shared by name within
 * the process. ArmLessThan stores the earliest moment asked for and sets the reset event, which
 * makes the thread work out a new wait. When a wait runs out and the moment has come, the thread
 * sets the notify event, runs the callback and disarms. FCriticalSection guards the armed moment
 * and the wake count.
 */
#include "ZuS/Srv/SrvTimer.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <thread>

#include "Lum/LumFormat.h"

namespace {

constexpr int64_t C_MsPerDay = 86400000;

struct TNamedEventRegistry {
  std::mutex Lock;
  // Weak pointers let an event die with its last holder; the name stays in the map with an expired
  // slot, which the next Open refills.
  std::map<std::string, std::weak_ptr<TSrvNamedEvent>> Events;
};

TNamedEventRegistry& Registry() {
  static TNamedEventRegistry R;
  return R;
}

std::string ProcessIdHex() { return Format("%x", {int64_t(getpid())}); }

}  // namespace

// ---- Named events ---------------------------------------------------------------------------

std::shared_ptr<TSrvNamedEvent> TSrvNamedEvent::Open(const std::string& sName) {
  TNamedEventRegistry& R = Registry();
  // Held from lookup to store, so two threads opening one name cannot end up with two different
  // events.
  std::lock_guard<std::mutex> Guard(R.Lock);
  std::weak_ptr<TSrvNamedEvent>& Slot = R.Events[sName];
  std::shared_ptr<TSrvNamedEvent> Event = Slot.lock();
  if (!Event) {
    Event = std::make_shared<TSrvNamedEvent>(sName);
    Slot = Event;
  }
  return Event;
}

void TSrvNamedEvent::Set() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FSignalled = true;
  }
  FChanged.notify_one();
}

bool TSrvNamedEvent::Wait(int64_t Milliseconds) {
  std::unique_lock<std::mutex> Guard(FLock);
  if (Milliseconds < 0)
    FChanged.wait(Guard, [this] { return FSignalled; });
  else if (!FChanged.wait_for(Guard, std::chrono::milliseconds(Milliseconds),
                              [this] { return FSignalled; }))
    return false;
  // Cleared under the lock that saw it set, so one Set releases one waiter. A timeout returns
  // earlier and takes nothing.
  FSignalled = false;
  return true;
}

bool TSrvNamedEvent::IsSet() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FSignalled;
}

// ---- Timer ----------------------------------------------------------------------------------

TSrvTimer::TSrvTimer(const std::string& sEventName, TfSrvTimerNotify NotifyCallback,
                     TfSrvTimerClock Clock)
    : FNotifyCallback(std::move(NotifyCallback)), FClock(std::move(Clock)) {
  const std::string Name = NotifyEventNameFor(sEventName);
  // Both events must exist before the thread starts, because it waits on the reset event straight
  // away.
  FhNotifyEvent = TSrvNamedEvent::Open(Name);
  FhResetTimerEvent = TSrvNamedEvent::Open(Name + "_Reset");
  FThread = std::make_unique<TSrvTimerThread>(this);
  FThread->Start();
}

TSrvTimer::~TSrvTimer() {
  if (FThread) {
    const auto Started = std::chrono::steady_clock::now();
    // Terminate comes before the reset pulse: a thread woken first could find no request to end
    // and go back to a wait of up to a day.
    FThread->Terminate();
    std::this_thread::yield();
    FhResetTimerEvent->Set();
    std::this_thread::yield();
    // The reset event wakes the thread at once; a thread busy elsewhere is given 10 seconds.
    while (!FThread->Finished() &&
           std::chrono::steady_clock::now() - Started < std::chrono::seconds(10)) {
      std::unique_lock<std::mutex> Guard(FCriticalSection);
      // The 100 ms limit makes the loop look at Finished again even if no notification arrives.
      FWoken.wait_for(Guard, std::chrono::milliseconds(100),
                      [this] { return FThread->Finished(); });
      Guard.unlock();
      FhResetTimerEvent->Set();
    }
    if (FThread->Finished())
      FThread.reset();
    else
      (void)FThread.release();  // never ends: leaving it is safer than waiting for ever
  }
}

// Process id 4660 and "Event_X" give "1234Event_X".
std::string TSrvTimer::NotifyEventNameFor(const std::string& sEventName) {
  return ProcessIdHex() + sEventName;
}

void TSrvTimer::ArmLessThan(double DateTime) {
  std::lock_guard<std::mutex> Guard(FCriticalSection);
  // With 45000.5 armed, 45000.75 is ignored and 45000.25 takes its place.
  if (FNextDateTime == 0 || DateTime < FNextDateTime) {
    FNextDateTime = DateTime;
    std::this_thread::yield();
    FhResetTimerEvent->Set();
  }
}

double TSrvTimer::NextDateTime() const {
  std::lock_guard<std::mutex> Guard(FCriticalSection);
  return FNextDateTime;
}

uint64_t TSrvTimer::Wakes() const {
  std::lock_guard<std::mutex> Guard(FCriticalSection);
  return FWakes;
}

// From 45000.25 to 45000.5 is 0.25 day, giving 21,600,000 ms. Longer spans are slept in steps of a
// day, and the minimum of 1 ms keeps the thread from spinning.
int64_t TSrvTimer::ComputeWaitMilliseconds(double NextDateTime, double WakeDateTime) {
  if (NextDateTime == 0) return C_MsPerDay;
  const double Days = NextDateTime - WakeDateTime;
  if (Days <= 0) return 1;
  if (Days >= 1) return C_MsPerDay;
  const int64_t Ms = static_cast<int64_t>(std::trunc(Days * double(C_MsPerDay)));
  return Ms < 1 ? 1 : Ms;
}

double TSrvTimer::LocalNow() {
  const auto Now = std::chrono::system_clock::now();
  const std::time_t Seconds = std::chrono::system_clock::to_time_t(Now);
  std::tm Local{};
  localtime_r(&Seconds, &Local);
  const int64_t Ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() %
      1000;
  // Seconds since the epoch as local wall-clock time, then days since 1899-12-30.
  const double LocalSeconds = double(Seconds) + double(Local.tm_gmtoff) + double(Ms) / 1000.0;
  // 25569 is the day number of 1970-01-01. At 43200 seconds with an offset of 3600, the result is
  // 25569 + 46800 / 86400, about 25569.5417, which is 13:00 local time.
  return LocalSeconds / 86400.0 + 25569.0;
}

// ---- Thread ---------------------------------------------------------------------------------

TSrvTimerThread::~TSrvTimerThread() { WaitFor(); }

void TSrvTimerThread::Execute() {
  // The thread waits on its reset event only: the notify event is the client's, and a
  // latched signal taken here would be a pulse the client never sees.
  int64_t WaitMs = C_MsPerDay;
  try {
    while (true) {
      const bool bReset = FTimer->FhResetTimerEvent->Wait(WaitMs);
      std::unique_lock<std::mutex> Guard(FTimer->FCriticalSection);
      ++FTimer->FWakes;
      const double WakeTime = FTimer->Now();
      // Only a wait that ran out can fire. After a reset, a moment already due gets a 1 ms wait
      // and fires on the next pass. The disarmed value 0 passes this test too, hence the daily
      // pulse.
      if (!bReset && WakeTime >= FTimer->FNextDateTime) {
        std::this_thread::yield();
        FTimer->FhNotifyEvent->Set();
        // Runs with FCriticalSection held, so the callback must not call ArmLessThan, NextDateTime
        // or Wakes, which lock the same mutex. An exception from it ends the loop.
        if (FTimer->FNotifyCallback) FTimer->FNotifyCallback();
        FTimer->FNextDateTime = 0;
      }
      if (Terminated()) break;
      WaitMs = TSrvTimer::ComputeWaitMilliseconds(FTimer->FNextDateTime, WakeTime);
      Guard.unlock();
      FTimer->FWoken.notify_all();
    }
  } catch (...) {
    HandleException(lumDefaultDisplay, lumResultNone);
  }
  FReturnValue = 1;
  FTimer->FWoken.notify_all();
}
