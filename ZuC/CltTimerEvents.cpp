#include "ZuC/CltTimerEvents.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "Lum/LumException.h"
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

TfCltTimerActionFactory Factory() {
  std::lock_guard<std::mutex> Guard(GLock);
  return GFactory;
}

}  // namespace

void SetTimerActionFactory(TfCltTimerActionFactory Factory) {
  std::lock_guard<std::mutex> Guard(GLock);
  GFactory = std::move(Factory);
}

TCltTimerEventThread::~TCltTimerEventThread() { WaitFor(); }

void TCltTimerEventThread::DoSynchronizeEvents() {
  TZuSession* S = Session.load();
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
  FBusy = false;
  ++FRounds;
  DoSynchronizeEvents();
}

void TCltTimerEventThread::Execute() {
  SetName("TCltTimerEventThread");
  // One step below normal: the actions never compete with the user's work.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 1);
  std::shared_ptr<TSrvNamedEvent> Event;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    Event = hTimerEvent;
  }
  auto Round = [this] {
    try {
      ProcessTransaction();
    } catch (...) {
      // Once the catalog has begun to close, a failing round is of no interest.
      if (FEnabled) HandleException(lumDefaultDisplay, lumResultNone);
    }
  };
  Round();
  while (!Terminated()) {
    // While the program closes no pulse comes any more: look at the termination request
    // regularly instead of waiting for ever.
    if (bKEPClosingDown) {
      if (Event) Event->Wait(100);
    } else if (Event) {
      Event->Wait(-1);
    }
    if (Terminated()) break;
    Round();
  }
}

void InitiateTimerEvents(TZuSession* ASession) {
  TerminateTimerEvents();
  Session = ASession;
  auto Event = TSrvNamedEvent::Open(TSrvTimer::NotifyEventNameFor(C_TimerEventName));
  auto Thread = std::make_unique<TCltTimerEventThread>();
  Thread->FEnabled = true;
  TCltTimerEventThread* Raw = Thread.get();
  {
    std::lock_guard<std::mutex> Guard(GLock);
    hTimerEvent = Event;
    GThread = std::move(Thread);
  }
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
      Thread->Terminate();
      if (Event) Event->Set();
      Thread->WaitFor();
    } catch (...) {
    }
  }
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
