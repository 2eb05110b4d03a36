#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "ZuC/CltThread.h"

class TSrvNamedEvent;
class TTxn;
class TZuSession;

// The client's thread for the catalog's timed actions. The server's action timer pulses the
// process's named event "<pid>Event_ZuActionAction" when the earliest timer falls due; this
// thread waits on it, runs the timer-action request on the catalog's timer session with
// deferred events, and hands the events to the main thread.
//
// The event latches: a pulse that comes while a round is running is kept, so the next round
// follows at once and no due action waits for a later pulse.
//
// Stop (and the destructor, which stops it first) ends the thread at once: it sets the
// termination request and wakes the wait, which is for the event or for the request alone when
// there is no event. A thread nobody stopped is stopped by its destructor, so a static that the
// process's exit destroys does not wait for ever.
class TCltTimerEventThread : public TCltThread {
 public:
  // Event: what the thread waits on between rounds; none: it waits only for Stop.
  explicit TCltTimerEventThread(std::shared_ptr<TSrvNamedEvent> Event = nullptr);
  ~TCltTimerEventThread() override;
  std::string ClassName() const override { return "TCltTimerEventThread"; }

  // One round of timer actions on the calling thread (nothing while disabled).
  void ProcessTransaction();
  void DoSynchronizeEvents();

  std::atomic<bool> FEnabled{false};
  std::atomic<bool> FBusy{false};
  std::atomic<double> FStartTime{0};
  std::atomic<uint64_t> FRounds{0};  // rounds that ran a request (tests watch it)

 protected:
  void Execute() override;
  void WakeUp() override;

 private:
  // Waits for the next pulse; false when the thread is to end.
  bool WaitForPulse();

  const std::shared_ptr<TSrvNamedEvent> FEvent;
  std::mutex FStopLock;
  std::condition_variable FStopChanged;
};

// The request that carries out every due timer action and re-arms the server's action timer.
// The timer rules register it; without one a round runs no request.
using TfCltTimerActionFactory = std::function<std::unique_ptr<TTxn>()>;
void SetTimerActionFactory(TfCltTimerActionFactory Factory);

// Remembers the session, opens the named event, and starts the thread enabled (one step below
// normal priority). Its first round runs at once: actions that fell due while no catalog was
// open are carried out without waiting for a pulse. The first call also registers the
// process's exit to stop and join a thread still running then (exit() called from inside the
// event loop, as Qt's end on a lost display does): it runs before the statics the thread uses
// are destroyed, and releases a round that waits for the main thread.
void InitiateTimerEvents(TZuSession* ASession);
// Rounds do nothing from now on (the catalog begins to close).
void DisableTimerEvents();
bool AreTimerEventsBusy();
double TimerEventStartTime();
// Stops the thread and waits for it (the main thread keeps serving a worker's hand-over
// meanwhile); then forgets the event. Without a thread only the event is forgotten.
void TerminateTimerEvents();
// What the process's exit runs: stops the thread and joins it without serving the main-thread
// queue, after releasing every worker that waits for the main thread. Nothing without a thread.
void StopTimerEventsAtExit();
// One round on the calling thread when the thread exists and is enabled; failures swallowed.
void ManualProcessTransaction();
// The running thread, or nullptr (tests).
TCltTimerEventThread* TimerEventThread();
// The named event the thread waits on, or nullptr.
std::shared_ptr<TSrvNamedEvent> TimerEvent();
