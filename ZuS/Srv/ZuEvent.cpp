/*
 * Keeps a session's pending events in one linked list, whose iterators stay valid while neighbours
 * come and go, so the folder index and the list of hidden entries can hold positions. Queueing
 * calls build an event and hand it to Insert, which stamps it with the open transaction. Show and
 * Unshow work as a pair that keeps the counts and the folder index equal to the entries in sight.
 * The unique variants first pass older matches to Supersede, which erases or hides them; ending a
 * transaction erases the hidden entries, an abort shows them again.
 */
#include "ZuS/Srv/ZuEvent.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "Lum/LumLog.h"
#include "Zu/ZuCatalogId.h"

namespace {

// Relies on the folder kinds being contiguous in the enumeration: a folder kind outside this range
// would never be indexed by folder.
bool IsFolderEventKind(TeZuEvent eEvent) {
  return eEvent >= zuEventFolderAdd && eEvent <= zuEventFolderRefresh;
}

}  // namespace

// Numbers start at 1 and are not reused, so events kept from transaction 1 are not taken for those
// of transaction 2 when that one aborts.
void TZuEventQueue::BeginTransaction() {
  EndTransaction();
  FTransaction = ++FLastTransaction;
}

// Hidden entries left the counts and the index when they were superseded, so a bare erase is
// enough here.
void TZuEventQueue::EndTransaction() {
  for (TQueuedPos Pos : FHidden) FEvents.erase(Pos);
  FHidden.clear();
  FTransaction = 0;
}

void TZuEventQueue::AbortTransaction() {
  TLumLog::WriteLogFileNoMax(" TZuEventQueue.AbortTransaction AbortTransaction");
  if (FTransaction == 0) return;
  // What the transaction queued went to the head or to the tail after everything older, so
  // it is a run at each end; what it superseded is older and lies between.
  auto Drop = [this](TQueuedPos Pos) {
    // An entry out of sight is already uncounted; uncounting it twice would wrap the unsigned
    // counts.
    if (Pos->HiddenBy == 0) Unshow(Pos);
    return FEvents.erase(Pos);
  };
  while (!FEvents.empty() && FEvents.front().QueuedIn == FTransaction) Drop(FEvents.begin());
  while (!FEvents.empty() && FEvents.back().QueuedIn == FTransaction) Drop(std::prev(FEvents.end()));
  // Example: M, N are queued, then transaction 3 replaces M by M2, giving M (hidden), N, M2. The
  // abort erases M2 and shows M, which never left its place: M, N again.
  for (TQueuedPos Pos : FHidden) {
    Pos->HiddenBy = 0;
    Show(Pos);
  }
  FHidden.clear();
  FTransaction = 0;
}

void TZuEventQueue::Show(TQueuedPos Pos) {
  ++FCount;
  // The kind is the array index, unchecked, so its value must stay below 256.
  ++FKindCount[Pos->Event->Event];
  if (Pos->ByFolder) FFolderIndex[Pos->FolderId].push_back(Pos);
}

// Needs Pos->Event still in place, since the kind is read from it.
void TZuEventQueue::Unshow(TQueuedPos Pos) {
  --FCount;
  --FKindCount[Pos->Event->Event];
  if (!Pos->ByFolder) return;
  auto It = FFolderIndex.find(Pos->FolderId);
  if (It == FFolderIndex.end()) return;
  std::vector<TQueuedPos>& Queued = It->second;
  auto Found = std::find(Queued.begin(), Queued.end(), Pos);
  if (Found != Queued.end()) {
    *Found = Queued.back();
    // Overwriting the match with the last element avoids shifting the rest; the order within a
    // folder's list carries no meaning.
    Queued.pop_back();
  }
  if (Queued.empty()) FFolderIndex.erase(It);
}

void TZuEventQueue::Supersede(TQueuedPos Pos) {
  Unshow(Pos);
  // Only an event from before the open transaction has to come back on an abort.
  if (FTransaction == 0 || Pos->QueuedIn == FTransaction) {
    FEvents.erase(Pos);
    return;
  }
  Pos->HiddenBy = FTransaction;
  FHidden.push_back(Pos);
}

// A folder kind queued without folder data, as QueueEvent can do, stays out of the index, so
// QueueUniqueFolderEvent does not find it.
void TZuEventQueue::Insert(std::unique_ptr<TZuEvent> Event, bool bAtHead) {
  TrQueued Queued;
  if (IsFolderEventKind(Event->Event)) {
    auto* FolderEvent = dynamic_cast<TZuFolderEvent*>(Event.get());
    if (FolderEvent && FolderEvent->Data) {
      Queued.ByFolder = true;
      Queued.FolderId = FolderEvent->Data->FolderId;
    }
  }
  Queued.Event = std::move(Event);
  Queued.QueuedIn = FTransaction;
  Show(bAtHead ? FEvents.insert(FEvents.begin(), std::move(Queued))
               : FEvents.insert(FEvents.end(), std::move(Queued)));
}

// Returns end() when nothing is in sight, even if hidden entries remain.
TZuEventQueue::TQueuedPos TZuEventQueue::FirstShown() const {
  // Superseded events lie among the others only while a transaction is open, and few of them.
  auto& Events = const_cast<TQueuedList&>(FEvents);
  TQueuedPos Pos = Events.begin();
  while (Pos != Events.end() && Pos->HiddenBy != 0) ++Pos;
  return Pos;
}

TZuEvent* TZuEventQueue::Head() const {
  TQueuedPos Pos = FirstShown();
  return Pos == FEvents.end() ? nullptr : Pos->Event.get();
}

// FCount leaves out hidden entries, and so does the walk: with X (hidden), A, B, index 1 passes
// over X, counts down at A and returns B.
TZuEvent* TZuEventQueue::At(size_t Index) const {
  if (Index >= FCount) throw std::out_of_range("TZuEventQueue::At");
  for (const TrQueued& Queued : FEvents) {
    if (Queued.HiddenBy != 0) continue;
    if (Index == 0) return Queued.Event.get();
    --Index;
  }
  throw std::out_of_range("TZuEventQueue::At");
}

void TZuEventQueue::QueueEvent(TeZuEvent eEvent) {
  if (!FEnabled) return;
  Insert(std::make_unique<TZuEvent>(eEvent), false);
}

void TZuEventQueue::QueueEventAtHead(TeZuEvent eEvent) {
  if (!FEnabled) return;
  Insert(std::make_unique<TZuEvent>(eEvent), true);
}

void TZuEventQueue::QueueUniqueEvent(TeZuEvent eEvent) {
  if (!FEnabled) return;
  // Rare kinds: a scan, and none at all when no event of the kind is in sight.
  for (auto Pos = FEvents.begin(); FKindCount[eEvent] > 0 && Pos != FEvents.end();) {
    // Taken before Supersede, which may erase the entry at Pos and invalidate it.
    auto Next = std::next(Pos);
    if (Pos->HiddenBy == 0 && Pos->Event->Event == eEvent) Supersede(Pos);
    Pos = Next;
  }
  QueueEvent(eEvent);
}

void TZuEventQueue::QueueFolderEvent(TeZuEvent eEvent, const TDbDataFolder& Folder) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuFolderEvent>(eEvent);
  Event->Data = CreateTxnClientFolder(Folder.FolderType);
  Event->Data->BuildFields(Folder, FFolderNameFormat);
  // Deletions come out in reverse order of queueing: deleting folder 5, then 6, leaves 6 ahead of
  // 5.
  Insert(std::move(Event), eEvent == zuEventFolderDelete);
}

void TZuEventQueue::QueueUniqueFolderEvent(TeZuEvent eEvent, const TDbDataFolder& Folder) {
  if (!FEnabled) return;
  auto It = FFolderIndex.find(Folder.FolderId);
  if (It != FFolderIndex.end()) {
    // Supersede edits the folder's list: take the matches out first.
    std::vector<TQueuedPos> Matches;
    // With an add and a modify queued for folder 7, a new modify replaces only the modify, while a
    // deletion replaces both.
    for (TQueuedPos Pos : It->second)
      if (eEvent == zuEventFolderDelete || Pos->Event->Event == eEvent) Matches.push_back(Pos);
    for (TQueuedPos Pos : Matches) Supersede(Pos);
  }
  QueueFolderEvent(eEvent, Folder);
}

void TZuEventQueue::QueueNewMailEvent(const TDbDataSummary& Summary, TeZuHotType eHotType) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuNewMailEvent>();
  Event->MessageCid = BuildCid(zuMessageCid, 0, {0, Summary.MessageId, 0});
  Event->Data.BuildFixedFields(Summary);
  Event->HotType = eHotType;
  Insert(std::move(Event), false);
}

void TZuEventQueue::QueueShortcutEvent(TeZuEvent eEvent, const TDbDataShortcut& Shortcut) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuShortcutEvent>(eEvent);
  BuildTxnDataShortcutFromDbData(Shortcut, Event->Data);
  Insert(std::move(Event), false);
}

void TZuEventQueue::QueueSummaryEvent(TeZuEvent eEvent, const TDbDataSummary& Summary,
                                      const TDbDataSummary* OldSummary,
                                      const TDbDataDetail* Detail, const TDbDataDetail* OldDetail,
                                      bool bVDataChanged) {
  if (!FEnabled) return;
  auto Event = std::make_unique<TZuSummaryEvent>(eEvent);
  Event->MessageCid = BuildCid(zuMessageCid, 0, {0, Summary.MessageId, 0});
  Event->Data.BuildFixedFields(Summary);
  Event->VDataChanged =
      OldSummary ? TTxnDataSummary::HasVDataChanged(Summary, *OldSummary) : bVDataChanged;
  // Without OldSummary the flag stays false, even when the two details differ.
  if (Detail && OldDetail && OldSummary)
    Event->PreviewChanged = Detail->Names != OldDetail->Names || Detail->Notes != OldDetail->Notes ||
                            Summary.Subject != OldSummary->Subject ||
                            Summary.Categories != OldSummary->Categories ||
                            Summary.FolderEntryId != OldSummary->FolderEntryId;
  Insert(std::move(Event), false);
}

void TZuEventQueue::PopHead() { TakeHead(); }

// The entry is erased even inside a transaction, so an abort does not bring a taken event back.
std::unique_ptr<TZuEvent> TZuEventQueue::TakeHead() {
  TQueuedPos Pos = FirstShown();
  if (Pos == FEvents.end()) return nullptr;
  // Must precede the move, which leaves the entry's event pointer null.
  Unshow(Pos);
  std::unique_ptr<TZuEvent> Event = std::move(Pos->Event);
  FEvents.erase(Pos);
  return Event;
}

// An open transaction stays open: events queued afterwards still carry its number and go on an
// abort.
void TZuEventQueue::Clear() {
  FEvents.clear();
  // These positions dangle once the list is empty; a later end or abort would use them.
  FHidden.clear();
  FFolderIndex.clear();
  FKindCount.fill(0);
  FCount = 0;
}
