#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "ZuC/CltThread.h"

class TCltMapiEvent;
class TCltMapiEvents;

// The worker that files the queued store events into the catalog (see TCltMapiEvents): it
// takes the events in order, hands each to its store's handler, stores events that failed for
// a passing reason in the retry-event table, reports the others, drives the two retry queues
// while it has nothing else to do, and hands the catalog events of its requests to the main
// thread at most every half second while events keep coming and once when the queue falls
// idle. It runs below normal priority and initialises MAPI for itself.
class TCltMapiEventThread : public TCltThread {
 public:
  // Owner: the queue object that creates and ends the thread (the thread never looks the
  // singleton up: it may be ending it).
  explicit TCltMapiEventThread(TCltMapiEvents* Owner) : FOwner(Owner) {}
  ~TCltMapiEventThread() override;

  std::string ClassName() const override { return "TCltMapiEventThread"; }

  // Under the queue lock; a change wakes the thread.
  void SetEnabled(bool Value);
  bool GetEnabled() const;
  // Asks the thread to end and wakes it (Terminate of the base only sets the flag).
  void TerminateAndWake();

  // Takes the head (the event in hand) off the queue and frees it, then shows the queue's length.
  void PopEvent();
  // Empties the queue (an event in hand stays until it is popped).
  void FlushEventQueue();
  void DoSynchronizeEvents();
  // Reports a handler's failure (call inside the catch block).
  void ReportEventError();
  // Appends to MapiEvent.log while the run-time trace "MapiEvents" is on; never raises.
  void WriteEventTrace(const std::string& sText, bool bWriteHeader);
  void TraceMapiEvent(const TCltMapiEvent& Event);

  void SetLastAction(const std::string& Text);
  std::string GetLastAction() const;

  // The main window's status bar: the message text and the number of waiting events. Any
  // thread. None: nothing shown.
  static void SetStatusDisplay(std::function<void(const std::string& sText)> Display);
  static void SetEventQueueDisplay(std::function<void(int32_t iCount)> Display);
  // The file of the event trace.
  static std::string EventTraceFileName();
  static bool MapiEventsTraceOn();

  static constexpr const char* C_StatusErrorText = "Synchronization error. Click Sync on toolbar to re-sync.";
  static constexpr const char* C_OutOfSyncText =
      "Synchronization error. KEP may no longer be synchronized with Outlook. To restore synchronization click "
      "the Sync button.";
  // The least time between two hand-overs while events keep coming, in seconds.
  static constexpr double C_GuiSyncInterval = 0.5;

  std::atomic<bool> FBusy{false};
  std::atomic<double> FStartTime{0};  // local date-time of the event in hand
  bool FEnabled = false;               // under the queue lock
  std::atomic<bool> FSubscribed{false};
  std::atomic<bool> FOutOfSync{false};
  double FLastGuiSync = 0;  // steady seconds of the last hand-over; 0 when none is pending
  // Held while an event is handed to its handler and while the retry queue is worked, so that
  // Unsubscribe never frees a handler in use. Never held while the main thread is waited for.
  std::mutex FProcessLock;

 protected:
  void Execute() override;

 private:
  void ProcessEvents();
  bool QueueEmpty() const;
  // Runs the handler of the event; a failure is classed into FRetry, dropped, or raised on.
  void ProcessEvent(TCltMapiEvent& Event);
  TCltMapiEvents* FOwner;
  mutable std::mutex FActionLock;
  std::string FLastAction;
};
