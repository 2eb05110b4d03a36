#pragma once
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

// The events of one server session. It takes part in the session's transactions: an abort
// leaves the queue exactly as it was when the transaction began, in the same order. The events
// the transaction queued are dropped with its changes, and the older events it superseded (a
// unique event or a folder event replacing an earlier one) come back in their places; they are
// freed for good only when the transaction ends. A transaction begun while another is open ends
// that one first, as the mark of a single open transaction always did. Events queued outside any
// transaction no abort takes back.
//
// Every queueing operation does nothing on a disabled queue; a bundle without a session's
// queue has none at all, which callers test with ZuEventQueueActive.
//
// A batch of filings queues thousands of events, each folder event replacing the one of its
// folder still queued: finding that one goes through an index by folder, not a scan.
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

  void BeginTransaction();
  // Keeps what the transaction queued and frees the events it superseded (none when no
  // transaction is open).
  void EndTransaction();
  // Frees the events queued since the transaction began and puts back, in their places, the
  // events it superseded (nothing when no transaction is open).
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

  size_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // The head event, or nullptr.
  TZuEvent* Head() const;
  // The event at Index (0: the head); std::out_of_range past the tail. It walks from the head:
  // meant for looking at a few events, not for going through a long queue.
  TZuEvent* At(size_t Index) const;
  // Removes and frees the head event.
  void PopHead();
  // Takes the head event out of the queue (nullptr when empty).
  std::unique_ptr<TZuEvent> TakeHead();
  // Frees every event.
  void Clear();

  bool FEnabled;
  std::string FFolderNameFormat;

 private:
  // A queued event. A superseded one stays in its place, out of sight, while the transaction
  // that superseded it may still be aborted.
  struct TrQueued {
    std::unique_ptr<TZuEvent> Event;
    uint64_t QueuedIn = 0;  // the transaction that queued it; 0: none
    uint64_t HiddenBy = 0;  // the open transaction that superseded it; 0: in sight
    int32_t FolderId = 0;
    bool ByFolder = false;  // a folder event of a folder kind: in FFolderIndex while in sight
  };
  using TQueuedList = std::list<TrQueued>;
  using TQueuedPos = TQueuedList::iterator;

  void Insert(std::unique_ptr<TZuEvent> Event, bool bAtHead);
  // Brings a hidden or new entry into sight: counts and index.
  void Show(TQueuedPos Pos);
  // Takes an entry out of sight: counts and index. The entry stays in the list.
  void Unshow(TQueuedPos Pos);
  // A newer event replaces the one at Pos: freed at once unless an abort must bring it back.
  void Supersede(TQueuedPos Pos);
  TQueuedPos FirstShown() const;

  TQueuedList FEvents;  // in sight and hidden ones, in queue order
  size_t FCount = 0;  // those in sight
  uint64_t FTransaction = 0;  // the open transaction; 0: none
  uint64_t FLastTransaction = 0;
  std::vector<TQueuedPos> FHidden;  // superseded by the open transaction
  std::unordered_map<int32_t, std::vector<TQueuedPos>> FFolderIndex;  // in sight only
  std::array<uint32_t, 256> FKindCount{};  // in sight, by event kind
};

// Whether events queued into Queue (which may be absent) are kept.
inline bool ZuEventQueueActive(const TZuEventQueue* Queue) { return Queue && Queue->FEnabled; }
