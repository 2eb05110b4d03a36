/*
 * Keeps one background thread that carries out the catalog's due timer actions. A round asks the
 * registered factory for a request, processes it on the stored session with deferred events and
 * then delivers those events through the main thread. GLock guards the thread, event and factory;
 * the session and the thread's flags are atomic because rounds and callers use them from different
 * threads. Closing normally goes through DisableTimerEvents, which turns later rounds into no-ops,
 * and then TerminateTimerEvents, which joins the thread before it drops the session.
 */
#include "ZuC/CltTimerEvents.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltTaskManager.h"
#include "ZuS/Srv/SrvTimer.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuRouter.h"

namespace {

constexpr char C_TimerEventName[] = "Event_ZuActionAction";

std::mutex GLock;
TfCltTimerActionFactory GFactory;
std::unique_ptr<TCltTimerEventThread> GThread;
std::shared_ptr<TSrvNamedEvent> hTimerEvent;
std::atomic<TZuSession*> Session{nullptr};
std::once_flag GAtExitRegistered;

// Returns a copy, so the factory is called without GLock held and may be replaced meanwhile.
TfCltTimerActionFactory Factory() {
  std::lock_guard<std::mutex> Guard(GLock);
  return GFactory;
}

}  // namespace

void SetTimerActionFactory(TfCltTimerActionFactory Factory) {
  std::lock_guard<std::mutex> Guard(GLock);
  GFactory = std::move(Factory);
}

TCltTimerEventThread::TCltTimerEventThread(std::shared_ptr<TSrvNamedEvent> Event)
    : FEvent(std::move(Event)) {}

TCltTimerEventThread::~TCltTimerEventThread() {
  Stop();
  WaitFor();
}

void TCltTimerEventThread::WakeUp() {
  // The event latches: a thread that is not waiting yet takes the pulse at its next wait and
  // sees the request then.
  if (FEvent) FEvent->Set();
  {
    // The empty locked section closes a gap: a waiter has either not yet tested Terminated, and
    // will see the request, or is already asleep and gets the notification. Without it the
    // notification could fall between the test and the sleep and be lost.
    std::lock_guard<std::mutex> Guard(FStopLock);
  }
  FStopChanged.notify_all();
}

bool TCltTimerEventThread::WaitForPulse() {
  if (FEvent) {
    FEvent->Wait(-1);
  } else {
    std::unique_lock<std::mutex> Guard(FStopLock);
    FStopChanged.wait(Guard, [this] { return Terminated(); });
  }
  // A pulse and a stop both end the wait, so the termination request decides which it was.
  return !Terminated();
}

void TCltTimerEventThread::DoSynchronizeEvents() {
  TZuSession* S = Session.load();
  // Tested again because the catalog may have begun to close while the request ran.
  if (FEnabled && S) SynchronizeEvents(S);
}

void TCltTimerEventThread::ProcessTransaction() {
  if (!FEnabled || !Session.load()) return;
  TfCltTimerActionFactory Make = Factory();
  std::unique_ptr<TTxn> Txn = Make ? Make() : nullptr;
  if (!Txn) return;
  FStartTime = TCltTaskManager::Now();
  FBusy = true;
  try {
    Txn->Process(Session.load(), zuDeferredEvents);
  } catch (...) {
    FBusy = false;
    throw;
  }
  // Cleared before the hand-over, so AreTimerEventsBusy reports the request itself and not the
  // wait for the main thread.
  FBusy = false;
  ++FRounds;
  DoSynchronizeEvents();
}

void TCltTimerEventThread::Execute() {
  SetName("TCltTimerEventThread");
  // One step below normal: the actions never compete with the user's work.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 1);
  auto Round = [this] {
    try {
      ProcessTransaction();
    } catch (...) {
      // Once the catalog has begun to close, a failing round is of no interest.
      if (FEnabled) HandleException(lumDefaultDisplay, lumResultNone);
    }
  };
  Round();
  while (!Terminated() && WaitForPulse()) Round();
}

void InitiateTimerEvents(TZuSession* ASession) {
  // Must come before the session is stored, since ending the previous thread sets Session to null.
  TerminateTimerEvents();
  std::call_once(GAtExitRegistered, [] {
    // The main-thread queue's state first: made later, it would be destroyed before this runs.
    TLumMainThread::HasMainThread();
    std::atexit(StopTimerEventsAtExit);
  });
  Session = ASession;
  auto Event = TSrvNamedEvent::Open(TSrvTimer::NotifyEventNameFor(C_TimerEventName));
  auto Thread = std::make_unique<TCltTimerEventThread>(Event);
  Thread->FEnabled = true;
  TCltTimerEventThread* Raw = Thread.get();
  {
    std::lock_guard<std::mutex> Guard(GLock);
    hTimerEvent = Event;
    GThread = std::move(Thread);
  }
  // Started after it is published in GThread, so its first round is already visible to the status
  // functions.
  Raw->Start();
}

void DisableTimerEvents() {
  std::lock_guard<std::mutex> Guard(GLock);
  if (GThread) GThread->FEnabled = false;
}

bool AreTimerEventsBusy() {
  std::lock_guard<std::mutex> Guard(GLock);
  return GThread && GThread->FBusy;
}

double TimerEventStartTime() {
  std::lock_guard<std::mutex> Guard(GLock);
  return GThread ? GThread->FStartTime.load() : 0;
}

// Moves the thread out under GLock but waits for it without the lock: the main thread may be
// serving the last hand-over meanwhile, and a handler that asked for the timer state would
// otherwise block on GLock.
void TerminateTimerEvents() {
  std::unique_ptr<TCltTimerEventThread> Thread;
  std::shared_ptr<TSrvNamedEvent> Event;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Thread = std::move(GThread);
    Event = std::move(hTimerEvent);
  }
  if (Thread) {
    try {
      Thread->Stop();
      Thread->WaitFor();
    } catch (...) {
    }
  }
  Session = nullptr;
}

void StopTimerEventsAtExit() {
  std::unique_ptr<TCltTimerEventThread> Thread;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Thread = std::move(GThread);
    hTimerEvent.reset();
  }
  if (!Thread) return;
  // A round that waits for the main thread (its events' hand-over) is released: the main thread
  // is in exit() and serves nobody any more.
  TLumMainThread::BeginShutDown();
  // Execute reports failures only while enabled, so a released round that now fails ends quietly.
  Thread->FEnabled = false;
  Thread->StopAndJoin();
  Session = nullptr;
}

void ManualProcessTransaction() {
  TCltTimerEventThread* Thread;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Thread = GThread.get();
  }
  if (!Thread || !Thread->FEnabled) return;
  try {
    Thread->ProcessTransaction();
  } catch (...) {
  }
}

TCltTimerEventThread* TimerEventThread() {
  std::lock_guard<std::mutex> Guard(GLock);
  return GThread.get();
}

std::shared_ptr<TSrvNamedEvent> TimerEvent() {
  std::lock_guard<std::mutex> Guard(GLock);
  return hTimerEvent;
}
