#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Srv/TxnData.h"

// Catalog events: what a request changed, queued in the event queue of the server session
// that runs it and delivered by the router to the registered handlers after the request.
// Each event owns what it carries.

// A plain event (begin and end of update, batch, name-format, filter and refresh kinds).
class TZuEvent {
 public:
  explicit TZuEvent(TeZuEvent eEvent) : Event(eEvent) {}
  virtual ~TZuEvent() = default;
  TZuEvent(const TZuEvent&) = delete;
  TZuEvent& operator=(const TZuEvent&) = delete;

  TeZuEvent Event;
};

// A folder was added, deleted, modified, moved or needs a refresh: Data is the client's folder
// object for the folder's type, filled from the row.
class TZuFolderEvent : public TZuEvent {
 public:
  using TZuEvent::TZuEvent;
  std::unique_ptr<TTxnDataFolder> Data;
};

// A new message was filed.
class TZuNewMailEvent : public TZuEvent {
 public:
  TZuNewMailEvent() : TZuEvent(zuEventNewMail) {}
  TrZuCid MessageCid;
  TTxnDataSummary Data;
  TeZuHotType HotType = zuNotHot;
};

// A shortcut (an entry of a message in a folder) was added, deleted or modified.
class TZuShortcutEvent : public TZuEvent {
 public:
  using TZuEvent::TZuEvent;
  TrTxnDataShortcut Data;
};

// A message summary changed or was deleted.
class TZuSummaryEvent : public TZuEvent {
 public:
  using TZuEvent::TZuEvent;
  TrZuCid MessageCid;
  TTxnDataSummary Data;
  bool VDataChanged = false;  // a text shown in the message list changed
  bool PreviewChanged = false;  // a text shown in the reading pane changed
};

// The events of one server session. It takes part in the session's transactions: the mark
// set when a transaction begins is where an abort cuts the queue back to, so events of an
// aborted transaction are dropped together with its changes.
//
// Every queueing operation does nothing on a disabled queue; a bundle without a session's
// queue has none at all, which callers test with ZuEventQueueActive.
//
// A queue belongs to its session and is used by one thread at a time: the thread that runs
// the session's request, or the main thread delivering its events while that thread waits.
// It has no lock.
class TZuEventQueue {
 public:
  explicit TZuEventQueue(bool bEnabled) : FEnabled(bEnabled) {}
  ~TZuEventQueue() = default;
  TZuEventQueue(const TZuEventQueue&) = delete;
  TZuEventQueue& operator=(const TZuEventQueue&) = delete;

  void BeginTransaction() { FRollbackPosition = Count(); }
  void EndTransaction() { FRollbackPosition = Count(); }
  // Frees the events queued since the mark.
  void AbortTransaction();

  void QueueEvent(TeZuEvent eEvent);
  void QueueEventAtHead(TeZuEvent eEvent);
  // Removes every queued event of the kind, whatever its class, then appends one.
  void QueueUniqueEvent(TeZuEvent eEvent);
  // A folder event for the row, built with the client's folder object of the row's type and
  // FFolderNameFormat; a deletion goes to the head, every other kind to the tail.
  void QueueFolderEvent(TeZuEvent eEvent, const TDbDataFolder& Folder);
  // Removes the queued folder events of the row's folder of the same kind (of any folder kind
  // for a deletion), then QueueFolderEvent.
  void QueueUniqueFolderEvent(TeZuEvent eEvent, const TDbDataFolder& Folder);
  void QueueNewMailEvent(const TDbDataSummary& Summary, TeZuHotType eHotType);
  void QueueShortcutEvent(TeZuEvent eEvent, const TDbDataShortcut& Shortcut);
  // VDataChanged is bVDataChanged, or with an old summary whether a list text changed.
  // PreviewChanged (only when both details are given): the detail's Names or Notes, or the
  // summary's Subject, Categories or FolderEntryId, differ between old and new.
  void QueueSummaryEvent(TeZuEvent eEvent, const TDbDataSummary& Summary,
                         const TDbDataSummary* OldSummary, const TDbDataDetail* Detail,
                         const TDbDataDetail* OldDetail, bool bVDataChanged);

  size_t Count() const { return FEvents.size(); }
  bool Empty() const { return FEvents.empty(); }
  // The head event, or nullptr.
  TZuEvent* Head() const { return FEvents.empty() ? nullptr : FEvents.front().get(); }
  // The event at Index (0: the head).
  TZuEvent* At(size_t Index) const { return FEvents.at(Index).get(); }
  // Removes and frees the head event.
  void PopHead();
  // Takes the head event out of the queue (nullptr when empty).
  std::unique_ptr<TZuEvent> TakeHead();
  // Frees every event.
  void Clear();

  bool FEnabled;
  uint32_t FRollbackPosition = 0;
  std::string FFolderNameFormat;

 private:
  void Append(std::unique_ptr<TZuEvent> Event) { FEvents.push_back(std::move(Event)); }
  std::deque<std::unique_ptr<TZuEvent>> FEvents;
};

// Whether events queued into Queue (which may be absent) are kept.
inline bool ZuEventQueueActive(const TZuEventQueue* Queue) { return Queue && Queue->FEnabled; }
