#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Mapi/PlatMapi.h"
#include "Zu/ZuGlobal.h"

class TCltMapiEventThread;
class TCltStoreEventHandler;
class TDbDataRetryEvent;
class TMdoFolder;
class TMdoStore;
class TZuSession;

// "Never" for the two retry times (a date far beyond any real one).
constexpr double C_CltRetryNever = 999999;

// One store notification waiting for the event thread.
class TCltMapiEvent {
 public:
  // A fresh event of a retry row; the handler is found by the row's store id (none when the
  // store is no longer subscribed).
  void BuildEvent(const TDbDataRetryEvent& Row);
  void BuildDbData(TDbDataRetryEvent& Row) const;
  // One more try, due after (count)² seconds from now (UTC; TTxnRetryNextEvent::RetryWait).
  void CalculateRetryDateTime();
  // Whether processing the other event would do exactly what this one does: same object,
  // same ids, and either both folder modifications or both message creations or
  // modifications (deletions, moves and copies are never the same).
  bool IsSameAs(const TCltMapiEvent& Other) const;
  // Scans the queue from its tail to just behind its head (the caller holds the queue lock;
  // the head may be in hand and is never merged with). A move marks a waiting simulated
  // modification of the moved item DontProcess and is queued; otherwise the event is a
  // duplicate when a waiting event IsSameAs it. Nothing is a duplicate while the run-time trace
  // "AllMapiEvents" is on.
  bool IsDuplicateEventInQueue();
  // Pushes the event to the queue's tail (taking ownership) and wakes the event thread.
  static void AddToQueue(std::unique_ptr<TCltMapiEvent> Event);
  // "MAPI Event: Message Created Retry 2\r\nEntryId: ..." and the other ids, in hexadecimal.
  std::string GetDescription() const;

  bool FRetry = false;
  uint32_t FRetryId = 0;
  int32_t FRetryCount = 0;
  double FRetryDateTime = 0;
  TCltStoreEventHandler* EventHandler = nullptr;  // not owned
  uint32_t ObjectType = 0;
  uint32_t EventType = 0;
  std::string EntryId, ParentEntryId, OldEntryId, OldParentEntryId;
  bool IsSimulated = false;
  bool DontProcess = false;
  TteZuMapiEventProps EventProps;
};

// The store events of one subscribed store: it queues the store's notifications and, on the
// event thread, files what they name into the catalog.
class TCltStoreEventHandler {
 public:
  TCltStoreEventHandler(TMdoStore* Store, TZuSession* Session) : FStore(Store), FSession(Session) {}
  ~TCltStoreEventHandler();
  TCltStoreEventHandler(const TCltStoreEventHandler&) = delete;
  TCltStoreEventHandler& operator=(const TCltStoreEventHandler&) = delete;

  // Creates the store's sink, hooks it and registers it; raises the sink's errors.
  void Subscribe();
  void Unsubscribe();

  // On the provider's notification thread, or on the thread of a simulating change. Raises
  // nothing to the sink (an event that cannot be queued is dropped).
  void HandleObjectEvent(TMdoStore* Store, ULONG ulEventType, const OBJECT_NOTIFICATION& EventInfo, bool bIsSimulated);
  void HandleErrorEvent(TMdoStore* Store, ULONG ulEventType, const ERROR_NOTIFICATION& EventInfo);

  // On the event thread.
  void HandleSyncFolder(TCltMapiEvent& Event);
  void HandleDeleteFolder(TCltMapiEvent& Event);
  void HandleCopyMoveFolder(TCltMapiEvent& Event);
  void HandleSyncItem(TCltMapiEvent& Event);
  void HandleDeleteItem(TCltMapiEvent& Event);

  // 0: below a special folder other than Deleted Items; 1: below Deleted Items; 2: unknown.
  int32_t GetFolderLineage(const std::string& sFolderEntryId, TMdoFolder* Folder);
  // Whether the folder was re-filed for a property change before (and remembers it now).
  bool HasFolderBeenSynced(const std::string& sFolderEntryId);
  void ClearFolderDictionary();

  TMdoStore* FStore;
  TZuSession* FSession;

 private:
  void HandleSyncItemProcess(TCltMapiEvent& Event, class TMdoItem& Item);
  void DeleteOstOldItems(TCltMapiEvent& Event, class TMdoItem& Item);
  std::unordered_map<std::string, int32_t> FFoldersLineage;
  std::set<std::string> FFoldersSynced;
};

// The store event queue: while a catalog is open, the notifications of every enabled store
// are queued here and filed into the catalog by the event thread, one by one. A singleton.
//
// Wake-ups: every producer (a notification, a retry time set earlier, Enable, Terminate) sets a
// latch under the queue lock and signals; the event thread waits for the latch (or the next
// retry time) and re-tests the queue, its enabled flag and the retry times at every wake, so
// no wake-up is lost between its test and its wait.
class TCltMapiEvents {
 public:
  static TCltMapiEvents& Instance();
  static bool Exists();
  // The singleton when it exists (never creates it).
  static TCltMapiEvents* Current();
  static void FreeSingleton();
  static void FreeInstance() { FreeSingleton(); }
  ~TCltMapiEvents();

  // Start-up: creates the event thread, not started yet. StartMapiThread starts it. Terminate
  // (shut-down) stops the thread and waits for it; errors swallowed. Main thread.
  void Initialize();
  void StartMapiThread();
  void Terminate();

  // A catalog opened (or its store mapping changed): subscribe every active, enabled store of
  // the MAPI session. A store whose subscription fails is reported and the others are still
  // subscribed. Session: the catalog session of the event requests ("ClientEvent").
  void Subscribe(TZuSession* Session);
  // The catalog closes (or is remapped): unsubscribes every store and empties the queue.
  // Errors swallowed.
  void Unsubscribe();
  void Enable();
  void Disable();
  void NotifyBeginSync();
  void NotifyEndSync();
  void ResetOutOfSyncFlag();

  bool GetAreEventsBusy() const;
  double GetStartTime() const;
  std::string GetLastAction() const;
  void ClearFolderDictionary();

  TCltStoreEventHandler* FindEventHandler(uint32_t uStoreId) const;
  int32_t GetEventHandlerCount() const { return static_cast<int32_t>(FEventHandlers.size()); }
  TCltStoreEventHandler* GetEventHandler(int32_t Index) const;

  // Milliseconds until the earlier retry time (on either clock); UINT32_MAX (infinite) when
  // disabled, when there is no event thread or when both are never; 0 when one is due.
  uint32_t GetRetryWaitInterval();
  // Each changes one time (a UTC date) when forced or when due sooner than the one it
  // replaces; 0 is never.
  void SetDetailRetryDateTime(double RetryDateTime, bool bForceValue);
  void SetEventRetryDateTime(double RetryDateTime, bool bForceValue);
  double GetDetailRetryDateTime();
  double GetEventRetryDateTime();
  // Stores a failed event in the retry-event table (nothing without a handler).
  void RetryEvent(TCltMapiEvent& Event, TZuSession* Session);
  // On the event thread while its queue is empty: a due detail retry or the due retry events.
  void ProcessRetryQueue();
  // The detail retry once, its next time forced; errors swallowed.
  void PerformRetryQueue();

  TCltMapiEventThread* MapiEventThread() const { return FMapiEventThread.get(); }
  TZuSession* Session() const { return FSession; }

  // The queue and its lock (the lock also guards the thread's enabled flag and the wake latch).
  static std::mutex& QueueLock();
  static std::deque<std::unique_ptr<TCltMapiEvent>>& Queue();
  // Empties the queue, except for the event the event thread has in hand.
  static void FlushQueue();
  // The event thread's hold on the queue's head: TakeHeadInHand answers the head (nullptr for
  // an empty queue) and keeps it from being flushed; PopHead frees it and answers the number
  // left; ReleaseHead leaves it queued.
  static TCltMapiEvent* TakeHeadInHand();
  static size_t PopHead();
  static void ReleaseHead();
  // Sets the wake latch and signals the event thread (takes the queue lock).
  static void PulseEMailEvent();
  // With the queue lock held.
  static void PulseEMailEventLocked();
  // The event thread's wait: until the latch is set or Ms passed (UINT32_MAX: no limit);
  // clears the latch.
  static void WaitEMailEvent(uint32_t Ms);
  // Whether the run-time trace "AllMapiEvents" is on (every notification queued).
  static bool AllMapiEventsTraceOn();

  // The catalog configuration's answer whether a store (by entry id) is enabled; tests and
  // the catalog server register theirs. None: the process-wide catalog configuration.
  static void SetStoreEnabledQuery(std::function<bool(const std::string& StoreEntryId)> Query);

  std::vector<std::unique_ptr<TCltStoreEventHandler>> FEventHandlers;
  TZuSession* FSession = nullptr;
  int32_t FSyncDelay = 0;
  std::vector<std::unique_ptr<TDbDataRetryEvent>> FRetryEventList;

 private:
  TCltMapiEvents();
  std::mutex FRetryLock;
  // Each retry time is a UTC date (what the catalog stores and the trace shows) and the same
  // moment on the steady clock (TCltTaskManager::SteadyNow): a retry is due when either is
  // reached, so a clock set back while it waits does not add the difference to its wait.
  double FEventRetryDateTime = C_CltRetryNever;
  double FDetailRetryDateTime = C_CltRetryNever;
  double FEventRetrySteady = 0;
  double FDetailRetrySteady = 0;
  std::unique_ptr<TCltMapiEventThread> FMapiEventThread;
};

// The folder dictionaries of every handler share this lock; it is never held while the
// store is called.
std::mutex& CltMapiEventsFolderLock();

// Registers the task manager's question whether the event thread is busy (the user counts as
// active while it files an event). FinalizeCltMapiEvents stops the thread, frees the singleton
// and removes the seam. Called by InitializeZuC / FinalizeZuC.
void InitializeCltMapiEvents();
void FinalizeCltMapiEvents();
