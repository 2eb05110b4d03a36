#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Lum/LumThread.h"

// A named auto-reset event of the process (the stand-in for the system's named events): one
// object per name while someone holds it, found again by name with Open.
//
// Set latches the event: it stays signalled until one waiter takes it, so a pulse that comes
// while the waiting thread is busy elsewhere is kept for its next wait rather than lost.
class TSrvNamedEvent {
 public:
  // The event of that name, made (not signalled) when nobody holds one.
  static std::shared_ptr<TSrvNamedEvent> Open(const std::string& sName);

  explicit TSrvNamedEvent(std::string sName) : FName(std::move(sName)) {}
  const std::string& Name() const { return FName; }

  // Signals the event; one waiter (now or later) takes it.
  void Set();
  // Waits until the event is signalled, or Milliseconds have passed (-1: no limit), and
  // takes the signal. True when it was signalled.
  bool Wait(int64_t Milliseconds);
  // Whether the event is signalled now (does not take it).
  bool IsSet() const;

 private:
  std::string FName;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled = false;
};

class TSrvTimer;

// The thread of the action timer: sleeps until the armed moment (or a day at most), then
// pulses the notify event.
class TSrvTimerThread : public TLumThread {
 public:
  explicit TSrvTimerThread(TSrvTimer* Timer) : FTimer(Timer) {}
  ~TSrvTimerThread() override;
  std::string ClassName() const override { return "TSrvTimerThread"; }

  TSrvTimer* FTimer;

 protected:
  void Execute() override;
};

// The server's action timer: it holds one armed local date-time (0: disarmed), and when that
// moment comes its thread pulses the named notify event on which the client's timer thread
// waits, and disarms. A disarmed timer still pulses once a day.
//
// The notify event is named with the process id in lower-case hexadecimal followed by the
// event name; the thread's own reset event adds "_Reset".
class TSrvTimer {
 public:
  using TfSrvTimerNotify = std::function<void()>;
  // Local date-time now (days since 1899-12-30); tests replace it.
  using TfSrvTimerClock = std::function<double()>;

  // Creates both events and starts the thread.
  TSrvTimer(const std::string& sEventName, TfSrvTimerNotify NotifyCallback,
            TfSrvTimerClock Clock = {});
  // Asks the thread to end and waits for it (pulsing its reset event every 100 ms, at most
  // 10 seconds), then frees it.
  ~TSrvTimer();
  TSrvTimer(const TSrvTimer&) = delete;
  TSrvTimer& operator=(const TSrvTimer&) = delete;

  // Arms the timer with DateTime when it is disarmed or DateTime is earlier than the armed
  // moment, and makes the thread recompute its wait; a later moment is ignored.
  void ArmLessThan(double DateTime);
  double NextDateTime() const;
  // The name of the notify event the client opens.
  std::string NotifyEventName() const { return FhNotifyEvent->Name(); }
  static std::string NotifyEventNameFor(const std::string& sEventName);

  // The wait the thread computes: 86,400,000 ms when disarmed or a day or more ahead, 1 ms
  // when due, else the remaining whole milliseconds (at least 1).
  static int64_t ComputeWaitMilliseconds(double NextDateTime, double WakeDateTime);
  // Local date-time now.
  static double LocalNow();

  // Wakes of the thread so far (tests watch it to know the thread has run its due check).
  uint64_t Wakes() const;

 private:
  friend class TSrvTimerThread;
  double Now() const { return FClock ? FClock() : LocalNow(); }

  mutable std::mutex FCriticalSection;
  std::condition_variable FWoken;
  double FNextDateTime = 0;
  uint64_t FWakes = 0;
  std::shared_ptr<TSrvNamedEvent> FhResetTimerEvent;
  std::shared_ptr<TSrvNamedEvent> FhNotifyEvent;
  TfSrvTimerNotify FNotifyCallback;
  TfSrvTimerClock FClock;
  std::unique_ptr<TSrvTimerThread> FThread;
};
