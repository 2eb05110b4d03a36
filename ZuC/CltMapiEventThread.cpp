/*
 * Works through the queued store events one at a time, hands them to the handler of their store,
 * and lets the class of a failure decide whether an event is retried, dropped or reported. The
 * event stays at the head of the queue while it is worked on and is popped afterwards, so the
 * queue lock is not held during a handler. The loop sleeps on the queue's signal, which new
 * events, a changed enabled flag, an earlier retry time and the request to end all pulse.
 * FProcessLock covers the handler call and the retry pass, and is released before changes go to
 * the main thread.
 */
#include "ZuC/CltMapiEventThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoSession.h"
#include "Zu/ZuRunParameters.h"
#include "ZuC/CltMapiEvents.h"
#include "ZuC/CltTaskManager.h"
#include "ZuS/Db/DbBaseClasses.h"

namespace {

std::mutex GDisplayLock;
std::function<void(const std::string&)> GStatusDisplay;
std::function<void(int32_t)> GQueueDisplay;

// Below normal, as the design's "lower" thread priority: the user's work comes first.
constexpr int C_LowerPriorityNice = 5;

// Steady time, so that setting the system clock neither stretches nor skips the interval between
// two hand-overs.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ShowStatus(const std::string& Text) {
  // Called from a copy outside the lock: a slow display holds up no setter, and one that sets a
  // display itself does not lock twice.
  std::function<void(const std::string&)> Display;
  {
    std::lock_guard Lock(GDisplayLock);
    Display = GStatusDisplay;
  }
  if (Display) Display(Text);
}

void ShowQueueLength(int32_t Count) {
  std::function<void(int32_t)> Display;
  {
    std::lock_guard Lock(GDisplayLock);
    Display = GQueueDisplay;
  }
  if (Display) Display(Count);
}

// What becomes of a handler's failure, by its class and the event's tries so far.
enum TeRetryRule { eRetry, eDrop, eReport };

// Call it inside a catch block: the bare throw raises the current failure again so that the
// clauses can sort it by class, and without one it would end the program. Count is the number of
// retries so far. At 9 a locked record is retried and RetryEvent stores 10; at 10 the same failure
// is reported.
TeRetryRule ClassifyFailure(const TCltMapiEvent& Event) {
  const int32_t Count = Event.FRetryCount;
  try {
    throw;
  } catch (const EMdoReadDenied&) {
    return Count < 10 ? eRetry : eDrop;
  } catch (const EMdoCallFailed&) {
    return Count < 10 ? eRetry : eDrop;
  } catch (const EMdoUpdateDenied&) {
    return Count < 10 ? eRetry : eReport;
  } catch (const EMdoObjectChanged&) {
    return Count < 10 ? eRetry : eReport;
  } catch (const EMdoNetworkError&) {
    // Only one retry here; after it a simulated event is dropped and a real one reported.
    return Count < 1 ? eRetry : Event.IsSimulated ? eDrop : eReport;
  } catch (const EMdoProviderFailure&) {
    return Count < 1 ? eRetry : Event.IsSimulated ? eDrop : eReport;
  } catch (const EDbErrorDeadlock&) {
    return Count < 10 ? eRetry : eReport;
  } catch (const EDbErrorRecordLocked&) {
    return Count < 10 ? eRetry : eReport;
  } catch (...) {
    return eReport;
  }
}

void Dispatch(TCltMapiEvent& Event) {
  TCltStoreEventHandler* H = Event.EventHandler;
  // An event without a handler counts as done; it does not reach the throw at the end.
  if (!H) return;
  const bool Folder = Event.ObjectType == MAPI_FOLDER;
  const bool Message = Event.ObjectType == MAPI_MESSAGE;
  switch (Event.EventType) {
    case fnevObjectCreated:
    case fnevObjectModified:
      if (Message) return H->HandleSyncItem(Event);
      if (Folder) return H->HandleSyncFolder(Event);
      break;
    case fnevObjectMoved:
    case fnevObjectCopied:
      if (Message) return H->HandleSyncItem(Event);
      if (Folder) return H->HandleCopyMoveFolder(Event);
      break;
    case fnevObjectDeleted:
      if (Message) return H->HandleDeleteItem(Event);
      if (Folder) return H->HandleDeleteFolder(Event);
      break;
    default: break;
  }
  throw ELumError("Assertion failed: no handler for the store event");
}

}  // namespace

// The thread must have ended before the members it uses, such as FProcessLock, are destroyed.
TCltMapiEventThread::~TCltMapiEventThread() {
  TerminateAndWake();
  WaitFor();
}

void TCltMapiEventThread::SetStatusDisplay(std::function<void(const std::string&)> Display) {
  std::lock_guard Lock(GDisplayLock);
  GStatusDisplay = std::move(Display);
}

void TCltMapiEventThread::SetEventQueueDisplay(std::function<void(int32_t)> Display) {
  std::lock_guard Lock(GDisplayLock);
  GQueueDisplay = std::move(Display);
}

std::string TCltMapiEventThread::EventTraceFileName() {
  return TLumEnvironment::Instance().FLogDataPath + "/MapiEvent.log";
}

bool TCltMapiEventThread::MapiEventsTraceOn() { return RunParameters && RunParameters->IsTraceActive("MapiEvents"); }

void TCltMapiEventThread::SetEnabled(bool Value) {
  std::lock_guard Lock(TCltMapiEvents::QueueLock());
  if (FEnabled == Value) return;
  FEnabled = Value;
  // The lock is already held and is not recursive, so only the Locked form of the pulse can be
  // used.
  TCltMapiEvents::PulseEMailEventLocked();
}

bool TCltMapiEventThread::GetEnabled() const {
  std::lock_guard Lock(TCltMapiEvents::QueueLock());
  return FEnabled;
}

void TCltMapiEventThread::TerminateAndWake() {
  // The flag comes before the pulse, so the woken loop finds it set.
  Terminate();
  TCltMapiEvents::PulseEMailEvent();
}

void TCltMapiEventThread::SetLastAction(const std::string& Text) {
  std::lock_guard Lock(FActionLock);
  FLastAction = Text;
}

std::string TCltMapiEventThread::GetLastAction() const {
  std::lock_guard Lock(FActionLock);
  return FLastAction;
}

// Only a snapshot, as other threads add events at any moment. An event in hand still counts,
// because it leaves the queue only with PopEvent.
bool TCltMapiEventThread::QueueEmpty() const {
  std::lock_guard Lock(TCltMapiEvents::QueueLock());
  return TCltMapiEvents::Queue().empty();
}

void TCltMapiEventThread::PopEvent() {
  const int32_t Count = static_cast<int32_t>(TCltMapiEvents::PopHead());
  if (!Terminated()) ShowQueueLength(Count);
}

void TCltMapiEventThread::FlushEventQueue() {
  TCltMapiEvents::FlushQueue();
}

void TCltMapiEventThread::Execute() {
  // The thread's own nice value (Linux threads have their own); a failure only costs priority.
  // Set before the name, so whoever finds the thread by its name finds it at its priority.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), C_LowerPriorityNice);
  SetName("TCltMapiEventThread");
  try {
    TMdoSession::InitializeThread("MapiEvents");
  } catch (...) {
    HandleException(lumDefaultDisplay, lumResultNone);
    // No UninitializeThread on this path, as the initialisation did not succeed.
    return;
  }
  try {
    ProcessEvents();
  } catch (...) {
    HandleException(lumDefaultDisplay, lumResultNone);
  }
  TMdoSession::UninitializeThread();
}

void TCltMapiEventThread::ProcessEvents() {
  TCltMapiEvents& Events = *FOwner;
  while (!Terminated()) {
    try {
      if (GetEnabled()) {
        if (QueueEmpty()) {
          // The lock ends with this block, before DoSynchronizeEvents may wait for the main
          // thread.
          std::lock_guard Busy(FProcessLock);
          Events.ProcessRetryQueue();
        }
        // The queue is tested again before each step, since the retry pass itself may have queued
        // events.
        if (QueueEmpty()) DoSynchronizeEvents();
        if (QueueEmpty()) TCltMapiEvents::WaitEMailEvent(Events.GetRetryWaitInterval());
      } else {
        TCltMapiEvents::WaitEMailEvent(UINT32_MAX);
      }
      if (Terminated()) return;
      if (!GetEnabled()) continue;
      for (;;) {
        // From here the event is marked as in hand, so a flush from another thread leaves it
        // alive.
        TCltMapiEvent* Event = TCltMapiEvents::TakeHeadInHand();
        if (!Event) break;
        if (Terminated() || !GetEnabled()) {
          // The event was not begun. It stays at the head, but without the mark a flush may now
          // remove it.
          TCltMapiEvents::ReleaseHead();
          if (Terminated()) return;
          break;
        }
        try {
          ProcessEvent(*Event);
          // Before the pop on purpose: the queue still holds this event, so the hand-over follows
          // the half-second rule and not the idle one.
          DoSynchronizeEvents();
          PopEvent();
        } catch (...) {
          // Cleared here as well, so that the task manager and the catalog's close do not see
          // a failed event as one still in hand.
          FBusy = false;
          // The description is taken before PopEvent frees the event.
          TLumExceptionHandler::Instance().LogText(Event->GetDescription());
          ReportEventError();
          PopEvent();
        }
      }
    } catch (...) {
      HandleException(lumDefaultDisplay, lumResultNone);
    }
  }
}

void TCltMapiEventThread::ProcessEvent(TCltMapiEvent& Event) {
  // Held to the end of the method, because RetryEvent still reads the handler's store for the
  // table row.
  std::unique_lock Busy(FProcessLock);
  FStartTime = TCltTaskManager::Now();
  FBusy = true;
  if (MapiEventsTraceOn()) TraceMapiEvent(Event);
  // A handler may set the flag itself to ask for a retry without raising, as HandleSyncItem does.
  Event.FRetry = false;
  if (!Event.DontProcess) {
    try {
      Dispatch(Event);
    } catch (...) {
      switch (ClassifyFailure(Event)) {
        case eRetry: Event.FRetry = true; break;
        case eDrop: break;
        // Raises the original failure on to ProcessEvents, past the lines below, so the caller
        // clears FBusy.
        case eReport: throw;
      }
    }
  }
  FBusy = false;
  const bool Full = TLumLog::FullLoggingOn();
  if (Full)
    TLumLog::WriteLogFile(std::string("TCltMapiEventThread.Execute; ProcessEvents - MapiEvent.Retry: ") +
                          (Event.FRetry ? "True" : "False"));
  if (Event.FRetry) {
    if (Full) TLumLog::WriteLogFile("MapiEventsInstance.RetryEvent - EVENT QUEUED FOR RETRY");
    if (MapiEventsTraceOn()) TraceMapiEvent(Event);
    FOwner->RetryEvent(Event, FOwner->Session());
  }
}

// FLastGuiSync starts the interval as well as ending it. Events at 100.0, 100.3 and 100.6 seconds:
// the first stores 100.0 and returns, the second is too early, the third hands over and stores
// 100.6. The first idle call hands over the rest and stores 0, so later idle calls return at once.
void TCltMapiEventThread::DoSynchronizeEvents() {
  if (!FSubscribed || !GetEnabled()) return;
  TZuSession* Session = FOwner->Session();
  if (!Session) return;
  const double Now = SteadySeconds();
  // A wait of 0 means a retry is due now, so more work is coming and the queue is not idle.
  const bool Idle = QueueEmpty() && FOwner->GetRetryWaitInterval() != 0;
  if (Idle && FLastGuiSync == 0) return;
  if (FLastGuiSync == 0) FLastGuiSync = Now;
  if (!Idle && Now - FLastGuiSync < C_GuiSyncInterval) return;
  FLastGuiSync = Idle ? 0 : Now;
  SynchronizeEvents(Session);
}

void TCltMapiEventThread::ReportEventError() {
  ShowStatus(std::string("\x01") + C_StatusErrorText);
  // Only the first failure is shown as an error; later ones are just logged until the flag is
  // reset, for instance by NotifyBeginSync.
  if (FOutOfSync) {
    HandleException(lumLogException, lumResultNone);
    return;
  }
  FOutOfSync = true;
  HandleException(lumDisplayAsErrorAndLog, lumResultNone, std::string(C_OutOfSyncText) + "\r\n\r\n");
}

void TCltMapiEventThread::WriteEventTrace(const std::string& sText, bool bWriteHeader) {
  if (!MapiEventsTraceOn()) return;
  try {
    const std::string File = EventTraceFileName();
    TLumLog Log(File, TLumLog::OldLogFilename(File), 100000, "LumException-MapiEventsMutex");
    if (bWriteHeader) {
      Log.WriteLine("");
      Log.WriteLine(TLumLog::DateTimeText(TLumLog::Now()));
      Log.WriteLine("-----------------");
    }
    Log.WriteTextWithPrefix(sText, "   ", "   ");
    Log.Close();
  } catch (...) {
  }
}

void TCltMapiEventThread::TraceMapiEvent(const TCltMapiEvent& Event) {
  std::string Text = std::string(Event.FRetry ? "Retry = TRUE " : "Retry = FALSE ") + Event.GetDescription();
  if (Event.IsSimulated) Text = "Simulated " + Text;
  if (Event.DontProcess) Text = "(Not Processed) " + Text;
  const std::pair<const std::string*, const char*> Ids[] = {
      {&Event.EntryId, "LongTermEntryId: "},
      {&Event.OldEntryId, "LongTermOldEntryId: "},
      {&Event.ParentEntryId, "LongTermParentEntryId: "},
      {&Event.OldParentEntryId, "LongTermOldParentEntryId: "},
  };
  for (const auto& [Id, Label] : Ids) {
    if (Id->empty()) continue;
    std::string LongTerm;
    try {
      LongTerm = TMdoSession::Instance().ReadLongTermEntryId(*Id);
    } catch (...) {
    }
    // Empty after a failed read too. An id equal to its long-term form is not written again, as
    // the description already holds it.
    if (LongTerm.empty())
      Text += std::string("\r\n") + Label + "Not available";
    else if (LongTerm != *Id)
      Text += std::string("\r\n") + Label + TMdoUtils::StringToHex(LongTerm);
  }
  WriteEventTrace(Text, true);
}
