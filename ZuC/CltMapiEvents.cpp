/*
 * Turns the notifications of the MAPI stores into event records in one process-wide queue and
 * applies them to the catalog through one handler per watched store. The notification callbacks
 * only copy, merge and queue; the event thread later takes the head in hand, runs the handler and
 * pops it. Events that are to be retried go to a table and come back as new queue entries through
 * ProcessRetryQueue. Initialize has to come before Subscribe and Enable, which rely on the thread
 * object it creates. The queue and its flags share one lock, while the two retry times have their
 * own.
 */
#include "ZuC/CltMapiEvents.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtils.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Mdo/MdoUpdater.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltDbFolderActions.h"
#include "ZuC/CltMapiEventThread.h"
#include "ZuC/CltSyncStores.h"
#include "ZuC/CltTaskManager.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolderMessages.h"
#include "ZuS/Txn/TxnMessage.h"
#include "ZuS/Txn/TxnRetry.h"
#include "ZuS/Txn/TxnSync.h"

namespace {

// Guards the queue, the wake latch and the in-hand mark together. It is not recursive: functions
// whose name ends in Locked expect the caller to hold it.
std::mutex GQueueLock;
std::condition_variable GQueueSignal;
bool GWakeLatch = false;  // under GQueueLock: something for the event thread to look at
bool GHeadInHand = false;  // under GQueueLock: the event thread works on the queue's head
std::deque<std::unique_ptr<TCltMapiEvent>> GQueue;

// One lock for the folder caches of all handlers. It is held for the look-ups only, not while
// folders are read from the store.
std::mutex GFolderLock;
// Guards the creation and release of the singleton.
std::mutex GLocalLock;
std::atomic<TCltMapiEvents*> GInstance{nullptr};

std::mutex GHookLock;
std::function<bool(const std::string&)> GStoreEnabledQuery;

// Date-times here count in days, so a second is 1 / 86400 and ten seconds are about 0.0001157.
constexpr double C_OneSecond = 1.0 / 86400.0;
constexpr double C_TenSeconds = 0.00011574074074074075;
constexpr ULONG C_DisplayNameId = 0x3001;

// Two empty ids are equal, and an empty one never equals a filled one. The session does the
// comparison when there is one, because MAPI may give one object ids that differ in their bytes;
// without it only equal bytes match.
bool SameEntryId(const std::string& A, const std::string& B) {
  if (A.empty() || B.empty()) return A.empty() && B.empty();
  if (TMdoSession::Exists()) return TMdoSession::Instance().CompareEntryIdStrings(A, B);
  return A == B;
}

// Null before the thread is created and also while FreeSingleton runs, as that clears the instance
// before it waits for the thread. The two helpers below then do nothing, so a handler still
// running can go on calling them.
TCltMapiEventThread* EventThread() {
  TCltMapiEvents* I = GInstance.load();
  return I ? I->MapiEventThread() : nullptr;
}

void SetLastAction(const std::string& Text) {
  if (TCltMapiEventThread* T = EventThread()) T->SetLastAction(Text);
}

void WriteEventTrace(const std::string& Text) {
  if (TCltMapiEventThread* T = EventThread()) T->WriteEventTrace(Text, false);
}

// A query that was set decides alone; otherwise the catalog configuration does. Without a
// configuration, or for a store it does not list, the answer is no, and Subscribe leaves the store
// unwatched.
bool IsStoreEnabled(const std::string& StoreEntryId) {
  std::function<bool(const std::string&)> Query;
  {
    std::lock_guard Lock(GHookLock);
    Query = GStoreEnabledQuery;
  }
  if (Query) return Query(StoreEntryId);
  TSrvCatalogConfigLock Config;
  if (!Config.Config()) return false;
  TSrvStoreConfig* S = Config.Config()->FindStoreByEntryId(StoreEntryId);
  return S && S->FStoreState == srvStoreEnabled;
}

// The result is null when the find request brings back no folder, so callers test it before use.
std::unique_ptr<TTxnDataFolder> FindCatalogFolder(TZuSession* Session, TMdoStore* Store, const std::string& EntryId) {
  TTxnSyncFolderFind Find;
  Find.Store = Store;
  Find.EntryId = EntryId;
  Find.Process(Session, zuDeferredEvents);
  return std::move(Find.Data);
}

}  // namespace

std::mutex& CltMapiEventsFolderLock() { return GFolderLock; }

// ---- the event record ---------------------------------------------------------------------

void TCltMapiEvent::BuildEvent(const TDbDataRetryEvent& Row) {
  FRetryId = static_cast<uint32_t>(Row.RetryId);
  FRetryCount = Row.RetryCount;
  FRetryDateTime = Row.RetryDateTime;
  TCltMapiEvents* Events = TCltMapiEvents::Current();
  // The table keeps a store id, not a pointer, so the handler is looked up again. It is null when
  // that store is not being watched now, and ProcessRetryQueue then does not queue the event.
  EventHandler = Events ? Events->FindEventHandler(Row.StoreId) : nullptr;
  ObjectType = Row.ObjectType;
  EventType = Row.EventType;
  EventProps = Row.EventProps;
  EntryId = Row.EntryId;
  ParentEntryId = Row.ParentEntryId;
  OldEntryId = Row.OldEntryId;
  OldParentEntryId = Row.OldParentEntryId;
  IsSimulated = Row.IsSimulated;
}

// The counterpart of BuildEvent. CalculateRetryDateTime has to run first, as the row takes over
// the count and the time as they stand.
void TCltMapiEvent::BuildDbData(TDbDataRetryEvent& Row) const {
  Row.RetryId = static_cast<int32_t>(FRetryId);
  Row.RetryDateTime = FRetryDateTime;
  Row.RetryCount = static_cast<uint16_t>(FRetryCount);
  Row.StoreId = EventHandler ? static_cast<int32_t>(EventHandler->FStore->FStoreId) : 0;
  Row.ObjectType = ObjectType;
  Row.EventType = EventType;
  Row.EventProps = EventProps;
  Row.EntryId = EntryId;
  Row.ParentEntryId = ParentEntryId;
  Row.OldEntryId = OldEntryId;
  Row.OldParentEntryId = OldParentEntryId;
  Row.IsSimulated = IsSimulated;
}

void TCltMapiEvent::CalculateRetryDateTime() {
  // Raised before the wait is worked out: the first failure asks for the wait of try 1, not of try
  // 0.
  ++FRetryCount;
  FRetryDateTime = UTCNow() + TTxnRetryNextEvent::RetryWait(FRetryCount);
}

// Decides what may be merged. For messages created and modified count as alike, since both make
// HandleSyncItem read the message as it is then, and one reading serves both. Folders merge only
// modified with modified. Moves, copies and deletions are never merged, because each stands for a
// step of its own.
bool TCltMapiEvent::IsSameAs(const TCltMapiEvent& Other) const {
  if (ObjectType != Other.ObjectType) return false;
  if (!SameEntryId(EntryId, Other.EntryId) || !SameEntryId(ParentEntryId, Other.ParentEntryId) ||
      !SameEntryId(OldEntryId, Other.OldEntryId) || !SameEntryId(OldParentEntryId, Other.OldParentEntryId))
    return false;
  auto CreateOrModify = [](uint32_t T) { return T == fnevObjectCreated || T == fnevObjectModified; };
  if (ObjectType == MAPI_FOLDER) return EventType == fnevObjectModified && Other.EventType == fnevObjectModified;
  if (ObjectType == MAPI_MESSAGE) return CreateOrModify(EventType) && CreateOrModify(Other.EventType);
  return false;
}

// Call it with the queue lock held. It searches from the newest event back and stops before index
// 0: with three events queued it looks at indexes 2 and 1, with one or none at nothing. While all
// events are traced nothing is merged, so that each one shows up in the trace.
bool TCltMapiEvent::IsDuplicateEventInQueue() {
  if (TCltMapiEvents::AllMapiEventsTraceOn()) return false;
  // The head is being processed (or is next): it is never merged with, nor cancelled.
  for (size_t I = GQueue.size(); I-- > 1;) {
    TCltMapiEvent& Queued = *GQueue[I];
    if (EventType == fnevObjectMoved && Queued.IsSimulated && Queued.EventType == fnevObjectModified &&
        SameEntryId(Queued.EntryId, OldEntryId)) {
      // The move brings the object to its new id, so a simulated change still waiting under the
      // old id has nothing left to do. It stays in the queue and is passed over when its turn
      // comes, while the move itself is queued.
      Queued.DontProcess = true;
      return false;
    }
    if (Queued.IsSameAs(*this)) return true;
  }
  return false;
}

// Unlike HandleObjectEvent this makes no search for duplicates, so an event from the retry table
// is queued even if a like one is waiting.
void TCltMapiEvent::AddToQueue(std::unique_ptr<TCltMapiEvent> Event) {
  std::lock_guard Lock(GQueueLock);
  GQueue.push_back(std::move(Event));
  TCltMapiEvents::PulseEMailEventLocked();
}

std::string TCltMapiEvent::GetDescription() const {
  const char* Object = ObjectType == MAPI_FOLDER ? "Folder" : ObjectType == MAPI_MESSAGE ? "Message" : "Unknown object";
  const char* Event = "Unknown event";
  switch (EventType) {
    case fnevObjectCreated: Event = "Created"; break;
    case fnevObjectDeleted: Event = "Deleted"; break;
    case fnevObjectModified: Event = "Modified"; break;
    case fnevObjectMoved: Event = "Moved"; break;
    case fnevObjectCopied: Event = "Copied"; break;
    default: break;
  }
  const std::string Retry = FRetryCount > 0 ? "Retry " + std::to_string(FRetryCount) : std::string();
  std::string Text = std::string("MAPI Event: ") + Object + " " + Event + " " + Retry +
                     "\r\nEntryId: " + TMdoUtils::StringToHex(EntryId);
  if (!OldEntryId.empty()) Text += "\r\nOldEntryId: " + TMdoUtils::StringToHex(OldEntryId);
  if (!ParentEntryId.empty()) Text += "\r\nParentEntryId: " + TMdoUtils::StringToHex(ParentEntryId);
  if (!OldParentEntryId.empty()) Text += "\r\nOldParentEntryId: " + TMdoUtils::StringToHex(OldParentEntryId);
  return Text;
}

// ---- one store's handler ------------------------------------------------------------------

TCltStoreEventHandler::~TCltStoreEventHandler() {
  try {
    Unsubscribe();
  } catch (...) {
  }
}

// A second call replaces the old sink instead of adding another. The callbacks are set before
// Advise, so that a notification arriving at once already finds them. When the store has no sink
// to give, the method returns without an error and the store stays unwatched.
void TCltStoreEventHandler::Subscribe() {
  if (FStore->GetAdviseSink()) Unsubscribe();
  FStore->CreateAdviseSink();
  std::shared_ptr<TMdoStoreAdviseSink> Sink = FStore->GetAdviseSink();
  if (!Sink) return;
  // The callbacks hold a bare pointer to this handler, so the sink has to go before the handler
  // does; the destructor sees to that through Unsubscribe.
  Sink->SetOnObjectEvent([this](TMdoStore* Store, ULONG Type, const OBJECT_NOTIFICATION& Info, bool Simulated) {
    HandleObjectEvent(Store, Type, Info, Simulated);
  });
  Sink->SetOnErrorEvent(
      [this](TMdoStore* Store, ULONG Type, const ERROR_NOTIFICATION& Info) { HandleErrorEvent(Store, Type, Info); });
  Sink->Advise();
}

void TCltStoreEventHandler::Unsubscribe() {
  FStore->DeleteAdviseSink();
  // Without notifications, moves of folders would go unnoticed and the remembered lineages could
  // become wrong.
  ClearFolderDictionary();
}

// Does no more than copy the notification into a record and queue it; reading the store and
// writing the catalog are left to the event thread. Objects other than folders and messages are
// ignored.
void TCltStoreEventHandler::HandleObjectEvent(TMdoStore*, ULONG ulEventType, const OBJECT_NOTIFICATION& EventInfo,
                                              bool bIsSimulated) {
  if (EventInfo.ulObjType != MAPI_FOLDER && EventInfo.ulObjType != MAPI_MESSAGE) return;
  auto Event = std::make_unique<TCltMapiEvent>();
  Event->EventHandler = this;
  Event->ObjectType = EventInfo.ulObjType;
  Event->EventType = ulEventType;
  Event->EntryId = EventInfo.lpEntryID;
  Event->ParentEntryId = EventInfo.lpParentID;
  Event->OldEntryId = EventInfo.lpOldID;
  Event->OldParentEntryId = EventInfo.lpOldParentID;
  Event->IsSimulated = bIsSimulated;
  // PROP_ID takes the upper half of a tag, so 0x3001001E and 0x3001001F both give 0x3001. A
  // folder's display name sets the folder-name flag and any other property sets the other flag;
  // the display name of a message sets neither. HandleSyncFolder uses this to pass over repeated
  // changes.
  for (ULONG Tag : EventInfo.lpPropTagArray) {
    // The display name in either width.
    if (PROP_ID(Tag) != C_DisplayNameId)
      Event->EventProps.Include(zuEventPropsOther);
    else if (EventInfo.ulObjType == MAPI_FOLDER)
      Event->EventProps.Include(zuEventPropsFolderName);
  }
  // One lock for both the search and the push: otherwise two threads could each find no duplicate
  // and queue the same change twice.
  std::lock_guard Lock(GQueueLock);
  if (Event->IsDuplicateEventInQueue()) return;
  GQueue.push_back(std::move(Event));
  TCltMapiEvents::PulseEMailEventLocked();
}

void TCltStoreEventHandler::HandleErrorEvent(TMdoStore*, ULONG, const ERROR_NOTIFICATION&) {}

// Climbs from the folder through its parents to the nearest special folder. The answer is 1 when
// that is Deleted Items, 0 when it is another special folder, and 2 when the climb ends without
// one. A plain folder two levels below Deleted Items is read, then its parent, then Deleted Items
// itself, which gives 1. Callers file nothing for 2.
int32_t TCltStoreEventHandler::GetFolderLineage(const std::string& sFolderEntryId, TMdoFolder* Folder) {
  {
    std::lock_guard Lock(GFolderLock);
    auto It = FFoldersLineage.find(sFolderEntryId);
    // The lock is released before the slow reads below. Two threads may then work out the same
    // folder, and the later one simply writes its result over the other's.
    if (It != FFoldersLineage.end()) return It->second;
  }
  int32_t Lineage = 2;
  try {
    // Keeps the folders read here alive while Current points at them. A folder passed in stays the
    // caller's and saves the first read.
    std::vector<std::unique_ptr<TMdoFolder>> Read;
    TMdoFolder* Current = Folder;
    if (!Current) {
      Read.emplace_back(TMdoFolder::Read(FStore, sFolderEntryId, MdoReadFlag(mdoReadOnly)));
      Current = Read.back().get();
    }
    std::string Previous;
    for (;;) {
      if (!Current) break;
      // A store's top answers itself as its parent.
      if (!Previous.empty() && FStore->CompareEntryIds(Current->FEntryIdString, Previous)) break;
      if (Current->FIsSpecialFolder) {
        // Recognised by its type, or by the entry id the store gives for it where the type does
        // not say so.
        Lineage = Current->FFolderType == mdoFolderDeletedItems ||
                          (!FStore->FDeletedItemsEntryIdString.empty() &&
                           FStore->CompareEntryIds(Current->FEntryIdString, FStore->FDeletedItemsEntryIdString))
                      ? 1
                      : 0;
        break;
      }
      Previous = Current->FEntryIdString;
      if (Current->FParentEntryIdString.empty()) break;
      Read.emplace_back(TMdoFolder::Read(FStore, Current->FParentEntryIdString, MdoReadFlag(mdoReadOnly)));
      Current = Read.back().get();
    }
  } catch (const EMdoNotFound&) {
    // Returned without being remembered, so the next event for the folder tries again.
    return 2;
  }
  std::lock_guard Lock(GFolderLock);
  FFoldersLineage[sFolderEntryId] = Lineage;
  return Lineage;
}

// Asking also marks: insert reports whether the id was new, so the first call for a folder answers
// no and the later ones yes, until ClearFolderDictionary.
bool TCltStoreEventHandler::HasFolderBeenSynced(const std::string& sFolderEntryId) {
  std::lock_guard Lock(GFolderLock);
  return !FFoldersSynced.insert(sFolderEntryId).second;
}

void TCltStoreEventHandler::ClearFolderDictionary() {
  std::lock_guard Lock(GFolderLock);
  FFoldersLineage.clear();
  FFoldersSynced.clear();
}

void TCltStoreEventHandler::HandleSyncFolder(TCltMapiEvent& Event) {
  SetLastAction("Sync folder");
  // A change that leaves the name alone is synced once per folder and then skipped. The question
  // stands last in the condition, because asking it marks the folder as synced; a change of name
  // must not do that.
  if (Event.EventProps.Contains(zuEventPropsOther) && !Event.EventProps.Contains(zuEventPropsFolderName) &&
      HasFolderBeenSynced(Event.EntryId))
    return;
  std::unique_ptr<TMdoFolder> Folder;
  try {
    Folder.reset(TMdoFolder::Read(FStore, Event.EntryId, MdoReadFlag(mdoReadOnly)));
  } catch (const EMdoNotFound&) {
    // The folder vanished between the notification and this reading, so the event is handled as a
    // deletion.
    HandleDeleteFolder(Event);
    return;
  }
  if (!Folder) return;
  WriteEventTrace("--> HandleSyncFolder: " + Folder->GetNameA());
  const int32_t Lineage = GetFolderLineage(Event.EntryId, Folder.get());
  if (Lineage == 2) return;
  if (Lineage != 0 && Lineage != 1) throw ELumError("Assertion failed: folder lineage");
  TCltFolderContext Context;
  Context.IsRecycleFolder = Lineage == 1;
  const bool IsMove = Event.EventType == fnevObjectMoved;
  // DoSyncFolder gets the old id in its long-term form, and only for a move.
  if (IsMove) Context.OldEntryId = TMdoSession::Instance().ReadLongTermEntryId(Event.OldEntryId);
  DoSyncFolder(FSession, zuSyncEvent, FStore, Context, Folder.get());
  if (!IsMove) return;
  // HandleCopyMoveFolder emptied the cache before this call, so both lineages are those after the
  // move.
  const int32_t NewParent = GetFolderLineage(Event.ParentEntryId, nullptr);
  const int32_t OldParent = GetFolderLineage(Event.OldParentEntryId, nullptr);
  std::unique_ptr<TTxnDataFolder> Found = FindCatalogFolder(FSession, FStore, Folder->FEntryIdString);
  if (!Found) return;
  // Syncing the folder does not settle its messages when the move crosses the border of Deleted
  // Items. From 0 to 1 they are recycled, from 1 to 0 they are brought back. A move that stays on
  // one side, or touches a lineage of 2, needs neither.
  if (OldParent == 0 && NewParent == 1) {
    SetLastAction("Recycle folder");
    TTxnFolderRecycleMessages Txn;
    Txn.FolderCid = Found->GetFolderCid();
    Txn.Process(FSession, zuDeferredEvents);
  } else if (OldParent == 1 && NewParent == 0) {
    SetLastAction("Unrecycle folder");
    // The request gets a bare pointer, so this owner has to live until Process has returned.
    auto Store = SyncEntryIdStore(*FStore);
    TTxnFolderUnrecycleMessages Txn;
    Txn.FolderCid = Found->GetFolderCid();
    Txn.Store = Store.get();
    Txn.Process(FSession, zuDeferredEvents);
  }
}

void TCltStoreEventHandler::HandleCopyMoveFolder(TCltMapiEvent& Event) {
  // A moved folder changes the lineage of everything below it, and the cache does not know which
  // entries those are. So all are forgotten, and before the sync, which fills the cache again.
  ClearFolderDictionary();
  HandleSyncFolder(Event);
}

void TCltStoreEventHandler::HandleDeleteFolder(TCltMapiEvent& Event) {
  WriteEventTrace("--> HandleDeleteFolder");
  SetLastAction("Delete folder");
  // A folder the catalog does not know needs no deletion, but the caches are cleared in either
  // case.
  if (std::unique_ptr<TTxnDataFolder> Found = FindCatalogFolder(FSession, FStore, Event.EntryId))
    TCltDbFolderActions::Delete(FSession, Found->GetFolderCid(), true, true, zuNoConfirm, zuFolderDeleteMessages);
  ClearFolderDictionary();
}

// Also the way out for HandleSyncItem when the message no longer exists.
void TCltStoreEventHandler::HandleDeleteItem(TCltMapiEvent& Event) {
  SetLastAction("Delete message");
  WriteEventTrace("--> HandleDeleteMessage");
  TTxnSyncItemFind Find;
  Find.Store = SyncEntryIdStore(*FStore);
  Find.EntryId = Event.EntryId;
  Find.SyncDateTime = UTCNow();
  Find.SyncType = zuSyncEvent;
  Find.Process(FSession, zuDeferredEvents);
  // Not in the catalog: nothing to delete, and no failure.
  if (!Find.Found) return;
  TTxnMessageDelete Delete;
  Delete.ShortcutList.Add(new TrZuCid(Find.MessageCid));
  // The request's id list is the caller's to free, also when the request raises.
  struct TFreeRequestData {
    TTxn& Txn;
    ~TFreeRequestData() { Txn.FreeData(); }
  } FreeOnExit{Delete};
  Delete.Process(FSession, zuDeferredEvents);
}

void TCltStoreEventHandler::HandleSyncItem(TCltMapiEvent& Event) {
  SetLastAction("Sync item");
  // An IMAP store reports a new message before it has fetched it: look at it a second later.
  if (FStore->FStoreType == mdoImapStore && Event.FRetryCount == 0) {
    // ProcessEvent sees the flag and puts the event in the retry table with a count of 1, so its
    // next round passes this test and reads the message.
    Event.FRetry = true;
    return;
  }
  const TteMdoReadFlags Flags = FStore->FStoreType == mdoHttpStore ? MdoReadFlag(mdoModify) : MdoReadFlag(mdoReadOnly);
  std::unique_ptr<TMdoItem> Item;
  try {
    Item = TMdoItem::Read(FStore, Event.EntryId, Flags);
  } catch (const EMdoNotFound&) {
    HandleDeleteItem(Event);
    return;
  }
  if (!Item) return;
  if (!Item->FSourceKey.empty() && FStore->GetIsExchangeStore() && FStore->FIsCachedMode) {
    // Here the catalog entry under this id is removed instead of being synced.
    HandleDeleteItem(Event);
    return;
  }
  const TeMdoItemType Type = Item->ItemType();
  // Other kinds of item, and items that are not to be synchronized, end the event here as done.
  if (Item->GetIsSynchronized() && (Type == mdoItemMessage || Type == mdoItemContact || Type == mdoItemPost))
    HandleSyncItemProcess(Event, *Item);
}

// Files one item that HandleSyncItem has read. For a move the old id is settled first, then the
// lineage of the folder decides whether and how the item is filed, and DoSyncItem does the filing.
void TCltStoreEventHandler::HandleSyncItemProcess(TCltMapiEvent& Event, TMdoItem& Item) {
  SetLastAction("Sync item");
  if (TCltMapiEventThread::MapiEventsTraceOn())
    WriteEventTrace("--> HandleSyncMessage: " + TPlatMapiValue::ToUtf8(Item.FSubject));
  const bool BrokenOst = OutlookConfig && OutlookConfig->HasBrokenOstEvents();
  std::string OldEntryId;
  if (Event.EventType == fnevObjectMoved) {
    // In this state the event's old id is not used; a catalog request finds the old entries
    // instead.
    if (FStore->GetIsExchangeStore() && FStore->FIsOffline && BrokenOst) {
      DeleteOstOldItems(Event, Item);
    } else {
      OldEntryId = Event.OldEntryId;
      // The undo stack names items by entry id and must follow the move. This comes before the
      // test of the lineage, so it also happens when the new folder is not filed.
      if (!FStore->CompareEntryIds(Event.OldEntryId, Event.EntryId))
        TMdoUndoStack::Instance().ChangeEntryIdsAfterMove(Event.OldEntryId, Event.EntryId);
    }
  }
  const int32_t Lineage = GetFolderLineage(Item.FFolderEntryIdString, nullptr);
  if (Lineage == 2) return;
  if (Lineage != 0 && Lineage != 1) throw ELumError("Assertion failed: folder lineage");
  // A created message has no case of its own below and goes on as zuEventOther.
  TeZuEventType EventType = zuEventOther;
  switch (Event.EventType) {
    case fnevObjectMoved: EventType = zuEventMove; break;
    case fnevObjectCopied: EventType = zuEventCopy; break;
    case fnevObjectModified: EventType = zuEventModify; break;
    default: EventType = zuEventOther; break;
  }
  TCltFolderContext FolderContext;
  FolderContext.IsRecycleFolder = Lineage == 1;
  TCltItemContext ItemContext;
  ItemContext.OldEntryId = OldEntryId;
  // The event does not say which part of the message changed, so summary, body and attachments are
  // all marked.
  ItemContext.MdoChanged = (1u << mdoSummaryChanged) | (1u << mdoBodyChanged) | (1u << mdoAttachChanged);
  DoSyncItem(FSession, UTCNow(), zuSyncEvent, FStore, EventType, Item.FFolderEntryIdString, FolderContext, Item,
             ItemContext);
  // DoSyncItem reports through ItemContext whether the catalog gained a new object. For one in
  // Sent Items the old entries are cleared away too, as no move event led here to do it.
  if (ItemContext.ItemChanged == zuNewObject && FStore->GetIsExchangeStore() && BrokenOst &&
      FStore->CompareEntryIds(Item.FFolderEntryIdString, FStore->FSentItemsEntryIdString))
    DeleteOstOldItems(Event, Item);
}

void TCltStoreEventHandler::DeleteOstOldItems(TCltMapiEvent& Event, TMdoItem& Item) {
  TTxnSyncDeleteOstOldItems Txn;
  Txn.Store = FStore;
  Txn.Item = &Item;
  Txn.Process(FSession, zuDeferredEvents);
  // The request returns the ids it dealt with; undo steps that name one of them are pointed at the
  // item's present id.
  for (const std::string& Id : Txn.EntryIdList)
    if (!FStore->CompareEntryIds(Id, Event.EntryId)) TMdoUndoStack::Instance().ChangeEntryIdsAfterMove(Id, Event.EntryId);
}

// ---- the queue ----------------------------------------------------------------------------

TCltMapiEvents::TCltMapiEvents() = default;

// The thread ends first, since it uses the handlers, the retry rows and the queue that are cleared
// after it.
TCltMapiEvents::~TCltMapiEvents() {
  Terminate();
  try {
    for (auto& H : FEventHandlers) H->Unsubscribe();
  } catch (...) {
  }
  FEventHandlers.clear();
  FRetryEventList.clear();
  std::lock_guard Lock(GQueueLock);
  GQueue.clear();
  GWakeLatch = false;
  GHeadInHand = false;
}

// The first test spares the lock once the instance exists; the second, under the lock, keeps two
// threads from creating two. A call after FreeSingleton would create a new instance, so code that
// may run while the program ends asks Current instead, which can be null.
TCltMapiEvents& TCltMapiEvents::Instance() {
  if (TCltMapiEvents* I = GInstance.load()) return *I;
  std::lock_guard Lock(GLocalLock);
  if (!GInstance.load()) GInstance.store(new TCltMapiEvents());
  return *GInstance.load();
}

bool TCltMapiEvents::Exists() { return GInstance.load() != nullptr; }
TCltMapiEvents* TCltMapiEvents::Current() { return GInstance.load(); }

void TCltMapiEvents::FreeSingleton() {
  TCltMapiEvents* Old;
  {
    std::lock_guard Lock(GLocalLock);
    // Taken out before it is deleted, so that Current already answers null while the destructor
    // runs.
    Old = GInstance.exchange(nullptr);
  }
  // Outside the lock: the destructor waits for the event thread.
  delete Old;
}

std::mutex& TCltMapiEvents::QueueLock() { return GQueueLock; }

// With three events queued, one is left when the head is in hand and none when it is not.
void TCltMapiEvents::FlushQueue() {
  std::lock_guard Lock(GQueueLock);
  // The event in hand stays until the event thread pops it: it still works with it.
  std::unique_ptr<TCltMapiEvent> Head;
  if (GHeadInHand && !GQueue.empty()) Head = std::move(GQueue.front());
  GQueue.clear();
  if (Head) GQueue.push_back(std::move(Head));
}

// The pointer can be used after the lock is released: the mark keeps FlushQueue from freeing the
// event, and the search for duplicates does not touch index 0. It holds until PopHead. An empty
// queue gives null and sets no mark.
TCltMapiEvent* TCltMapiEvents::TakeHeadInHand() {
  std::lock_guard Lock(GQueueLock);
  if (GQueue.empty()) return nullptr;
  GHeadInHand = true;
  return GQueue.front().get();
}

size_t TCltMapiEvents::PopHead() {
  std::lock_guard Lock(GQueueLock);
  if (!GQueue.empty()) GQueue.pop_front();
  GHeadInHand = false;
  return GQueue.size();
}

// Ends the work on the head without removing it, so it can be taken again later or flushed.
void TCltMapiEvents::ReleaseHead() {
  std::lock_guard Lock(GQueueLock);
  GHeadInHand = false;
}
// Takes no lock: the caller holds QueueLock for as long as it uses the reference.
std::deque<std::unique_ptr<TCltMapiEvent>>& TCltMapiEvents::Queue() { return GQueue; }

void TCltMapiEvents::PulseEMailEvent() {
  std::lock_guard Lock(GQueueLock);
  PulseEMailEventLocked();
}

// The latch remembers a pulse that comes while nobody waits; the signal alone would be lost then,
// and the thread would sleep with an event queued.
void TCltMapiEvents::PulseEMailEventLocked() {
  GWakeLatch = true;
  GQueueSignal.notify_all();
}

// UINT32_MAX waits without a limit. A latch that is already set ends the wait at once, and a
// wake-up without a pulse does not end it.
void TCltMapiEvents::WaitEMailEvent(uint32_t Ms) {
  std::unique_lock Lock(GQueueLock);
  if (Ms == UINT32_MAX)
    GQueueSignal.wait(Lock, [] { return GWakeLatch; });
  else
    GQueueSignal.wait_for(Lock, std::chrono::milliseconds(Ms), [] { return GWakeLatch; });
  // Several pulses melt into one wake-up, and a timeout looks no different from a pulse. The
  // caller therefore has to look at the queue and the flags for itself.
  GWakeLatch = false;
}

bool TCltMapiEvents::AllMapiEventsTraceOn() { return RunParameters && RunParameters->IsTraceActive("AllMapiEvents"); }

void TCltMapiEvents::SetStoreEnabledQuery(std::function<bool(const std::string&)> Query) {
  std::lock_guard Lock(GHookLock);
  GStoreEnabledQuery = std::move(Query);
}

// Only creates the thread object; StartMapiThread starts it, so events can queue up before that. A
// repeated call changes nothing until Terminate has freed the thread.
void TCltMapiEvents::Initialize() {
  if (FMapiEventThread) return;
  FMapiEventThread = std::make_unique<TCltMapiEventThread>(this);
}

void TCltMapiEvents::StartMapiThread() {
  if (FMapiEventThread && !FMapiEventThread->Started()) FMapiEventThread->Start();
}

void TCltMapiEvents::Terminate() {
  try {
    if (!FMapiEventThread) return;
    FMapiEventThread->TerminateAndWake();
    // The thread object may go only after the thread has left Execute.
    FMapiEventThread->WaitFor();
    FMapiEventThread.reset();
  } catch (...) {
  }
}

void TCltMapiEvents::Subscribe(TZuSession* Session) {
  TraceStartup("Enter SubscribeMapiEvents");
  FSyncDelay = 0;
  {
    TSrvCatalogConfigLock Config;
    FSession = Session;
  }
  bool AllSubscribed = true;
  TMdoSession& Mapi = TMdoSession::Instance();
  for (int I = 0; I < Mapi.GetStoreCount(); ++I) {
    TMdoStore* Store = Mapi.GetStore(I);
    try {
      // Id 0 is left out: it is also what BuildDbData writes for an event without a handler, so no
      // retry row could lead back to such a store.
      if (Store->FIsActive && Store->FStoreId != 0 && IsStoreEnabled(Store->FEntryIdString)) {
        auto Handler = std::make_unique<TCltStoreEventHandler>(Store, Session);
        // Subscribed before it is added to the list: if this raises, the handler is freed again
        // and the list holds only watched stores.
        Handler->Subscribe();
        // The event thread looks handlers up for the retry queue.
        std::unique_lock<std::mutex> Busy;
        if (FMapiEventThread) Busy = std::unique_lock(FMapiEventThread->FProcessLock);
        FEventHandlers.push_back(std::move(Handler));
      }
      if (Store->GetIsExchangeStore() && (Store->FIsCachedMode || Store->FIsOffline) &&
          TZuConfiguration::Instance().ExternalDevices().AsBoolean())
        FSyncDelay = TZuConfiguration::Instance().ConflictSyncDelay().AsInteger();
    } catch (...) {
      // One store that cannot be watched must not leave the stores after it unwatched.
      AllSubscribed = false;
      TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    }
  }
  // Not set when a store failed; DoSynchronizeEvents hands nothing over as long as the flag is
  // off.
  if (AllSubscribed && FMapiEventThread) FMapiEventThread->FSubscribed = true;
  TraceStartup("Exit RegisterMapiEvents");
}

void TCltMapiEvents::Unsubscribe() {
  TraceStartup("Enter UnsubscribeMapiEvents");
  try {
    // Waits for an event in hand: its handler is about to be freed, and the detail retry
    // below runs on the event thread's session.
    std::unique_lock<std::mutex> Busy;
    if (FMapiEventThread) Busy = std::unique_lock(FMapiEventThread->FProcessLock);
    // Has to come before FSession is cleared below, as it does nothing without a session.
    PerformRetryQueue();
    for (auto& H : FEventHandlers) {
      // Each handler has its own try, so one that fails does not leave the others subscribed.
      try {
        H->Unsubscribe();
      } catch (...) {
      }
    }
    FEventHandlers.clear();
    FSession = nullptr;
    if (FMapiEventThread) FMapiEventThread->FSubscribed = false;
    TraceShutdown("-->* FlushEventQueue");
    FlushQueue();
  } catch (...) {
  }
}

// Both retry queues are first looked at ten seconds from now. The times are forced because Disable
// left them at never, and setting them wakes the thread to work out its wait anew.
void TCltMapiEvents::Enable() {
  if (!FMapiEventThread) return;
  FMapiEventThread->SetEnabled(true);
  SetDetailRetryDateTime(UTCNow() + C_TenSeconds, true);
  SetEventRetryDateTime(UTCNow() + C_TenSeconds, true);
}

void TCltMapiEvents::Disable() {
  if (!FMapiEventThread) return;
  FMapiEventThread->SetEnabled(false);
  // Set directly, without a pulse: SetEnabled has already woken the thread, and while disabled it
  // does not look at these times.
  std::lock_guard Lock(FRetryLock);
  FDetailRetryDateTime = C_CltRetryNever;
  FEventRetryDateTime = C_CltRetryNever;
  FDetailRetrySteady = FEventRetrySteady = 0;
}

void TCltMapiEvents::NotifyBeginSync() {
  // Disabled before the flush, so that the loop does not go on to further events. An event already
  // in hand is neither stopped nor waited for.
  Disable();
  if (FMapiEventThread) {
    FMapiEventThread->FlushEventQueue();
    // The next failure after this sync is shown to the user again and not just logged.
    FMapiEventThread->FOutOfSync = false;
  }
}

void TCltMapiEvents::NotifyEndSync() { Enable(); }

void TCltMapiEvents::ResetOutOfSyncFlag() {
  if (FMapiEventThread) FMapiEventThread->FOutOfSync = false;
}

bool TCltMapiEvents::GetAreEventsBusy() const { return FMapiEventThread && FMapiEventThread->FBusy; }
double TCltMapiEvents::GetStartTime() const { return FMapiEventThread ? FMapiEventThread->FStartTime.load() : 0; }
std::string TCltMapiEvents::GetLastAction() const {
  return FMapiEventThread ? FMapiEventThread->GetLastAction() : std::string();
}

void TCltMapiEvents::ClearFolderDictionary() {
  for (auto& H : FEventHandlers) H->ClearFolderDictionary();
}

TCltStoreEventHandler* TCltMapiEvents::FindEventHandler(uint32_t uStoreId) const {
  for (const auto& H : FEventHandlers)
    if (H->FStore->FStoreId == uStoreId) return H.get();
  return nullptr;
}

TCltStoreEventHandler* TCltMapiEvents::GetEventHandler(int32_t Index) const {
  if (Index < 0 || Index >= GetEventHandlerCount()) return nullptr;
  return FEventHandlers[size_t(Index)].get();
}

namespace {

// How long (days) until a retry time on both clocks, read against At and SteadyAt: the nearer
// of its UTC date and its steady time; never: infinite.
double CltRetryWait(double RetryDateTime, double RetrySteady, double At, double SteadyAt) {
  // Infinity lets a time that is never due lose every comparison without a special case.
  if (RetryDateTime >= C_CltRetryNever) return std::numeric_limits<double>::infinity();
  return TCltTaskManager::DueWait(RetryDateTime, RetrySteady, At, SteadyAt);
}

// Changes one retry time: when forced, or when the new time comes earlier. 0 means never.
// Earlier is by the wait from now: after the clock was set back, a time set before may have a
// date ahead of a new one and still come first by its steady time.
void SetRetryTime(std::mutex& Lock, double& Field, double& SteadyField, double RetryDateTime, bool bForceValue) {
  const double Value = RetryDateTime == 0 ? C_CltRetryNever : RetryDateTime;
  const double At = UTCNow();
  const double Steady = Value < C_CltRetryNever ? TCltTaskManager::SteadyDueTime(Value, At) : 0;
  {
    // The block ends before the pulse below, so the retry lock is not held while the queue lock is
    // taken.
    std::lock_guard Guard(Lock);
    if (!bForceValue) {
      const double SteadyAt = TCltTaskManager::SteadyNow();
      // With a retry due in 60 seconds, a new one in 10 seconds replaces it, while one in 60 or 90
      // is ignored.
      if (CltRetryWait(Value, Steady, At, SteadyAt) >= CltRetryWait(Field, SteadyField, At, SteadyAt)) return;
    }
    Field = Value;
    SteadyField = Steady;
  }
  // The waiting thread recomputes its wait from the new time.
  if (Value < C_CltRetryNever) TCltMapiEvents::PulseEMailEvent();
}

}  // namespace

// Milliseconds until the nearer of the two retry times: 0 when one is due, UINT32_MAX when there
// is none or the thread is disabled. WaitEMailEvent takes the latter as no limit.
uint32_t TCltMapiEvents::GetRetryWaitInterval() {
  if (!FMapiEventThread || !FMapiEventThread->GetEnabled()) return UINT32_MAX;
  const double At = UTCNow(), SteadyAt = TCltTaskManager::SteadyNow();
  std::lock_guard Lock(FRetryLock);
  const double Wait = std::min(CltRetryWait(FEventRetryDateTime, FEventRetrySteady, At, SteadyAt),
                               CltRetryWait(FDetailRetryDateTime, FDetailRetrySteady, At, SteadyAt));
  if (Wait == std::numeric_limits<double>::infinity()) return UINT32_MAX;
  if (Wait <= 0) return 0;
  // From days to milliseconds: a quarter of a day gives 21,600,000.
  const double Ms = std::floor(Wait * 86400000.0);
  // Kept one below UINT32_MAX, so that a very long wait, of some 49 days or more, is not taken for
  // one without a limit.
  return Ms >= double(UINT32_MAX - 1) ? UINT32_MAX - 1 : static_cast<uint32_t>(Ms);
}

void TCltMapiEvents::SetDetailRetryDateTime(double RetryDateTime, bool bForceValue) {
  SetRetryTime(FRetryLock, FDetailRetryDateTime, FDetailRetrySteady, RetryDateTime, bForceValue);
}

void TCltMapiEvents::SetEventRetryDateTime(double RetryDateTime, bool bForceValue) {
  SetRetryTime(FRetryLock, FEventRetryDateTime, FEventRetrySteady, RetryDateTime, bForceValue);
}

double TCltMapiEvents::GetDetailRetryDateTime() {
  std::lock_guard Lock(FRetryLock);
  return FDetailRetryDateTime;
}

double TCltMapiEvents::GetEventRetryDateTime() {
  std::lock_guard Lock(FRetryLock);
  return FEventRetryDateTime;
}

void TCltMapiEvents::RetryEvent(TCltMapiEvent& Event, TZuSession* Session) {
  if (!Event.EventHandler) return;
  // Before BuildDbData, which copies the raised count and the new time into the row.
  Event.CalculateRetryDateTime();
  TTxnRetryQueueEvent Txn;
  Event.BuildDbData(Txn.Event);
  Txn.Process(Session, zuDeferredEvents);
  Event.FRetryId = static_cast<uint32_t>(Txn.Event.RetryId);
  // Not forced: an earlier retry of another event keeps its time.
  SetEventRetryDateTime(Event.FRetryDateTime, false);
}

// One pass does one kind of work, and the detail retry goes first. If events are due as well, the
// loop comes back for them. ProcessEvents calls it with FProcessLock held and only after finding
// the queue empty.
void TCltMapiEvents::ProcessRetryQueue() {
  if (!FSession) return;
  enum { eNothing, eDetail, eEvents } Process = eNothing;
  {
    const double At = UTCNow(), SteadyAt = TCltTaskManager::SteadyNow();
    // Due on either clock: the steady one keeps a clock set back from holding a retry back.
    const double SyncDelay = FSyncDelay >= 1 ? FSyncDelay * C_OneSecond : 0;
    std::lock_guard Lock(FRetryLock);
    // Taking the delay off the present time makes a detail due that much later: with a delay of 30
    // seconds, one set for 12:00:00 is due only after 12:00:30.
    if (CltRetryWait(FDetailRetryDateTime, FDetailRetrySteady, At - SyncDelay, SteadyAt - SyncDelay) < 0)
      Process = eDetail;
    else if (CltRetryWait(FEventRetryDateTime, FEventRetrySteady, At, SteadyAt) < 0 || !FRetryEventList.empty())
      Process = eEvents;
  }
  if (Process == eDetail) {
    try {
      TTxnRetryNextDetail Txn;
      Txn.Process(FSession, zuDeferredEvents);
      // Forced, as the request knows the next time from the table; 0 is stored as never.
      SetDetailRetryDateTime(Txn.NextRetryDateTime, true);
    } catch (const EDbErrorRecordLocked&) {
      // A locked record is a passing state, so this tries again in a second and reports nothing.
      SetDetailRetryDateTime(UTCNow() + C_OneSecond, true);
    } catch (...) {
      // Tried again a while later rather than at once: the loop's handler reports the failure
      // and an unchanged due time would bring it straight back.
      SetDetailRetryDateTime(UTCNow() + C_TenSeconds, true);
      throw;
    }
    return;
  }
  if (Process != eEvents) return;
  const bool Full = TLumLog::FullLoggingOn();
  if (Full) TLumLog::WriteLogFile(" TCltMapiEvents.ProcessRetryQueue; eProcess = eProcessEvent ");
  TTxnRetryNextEvent Txn;
  Txn.MaxEvents = 20;
  // The rows given out by the last pass go along with this request. Because of them a pass takes
  // place even when no retry time has come.
  Txn.EventList = std::move(FRetryEventList);
  // A list that was moved from need not be empty, and the next pass tests it.
  FRetryEventList.clear();
  try {
    if (Full) TLumLog::WriteLogFile(" TCltMapiEvents.ProcessRetryQueue; processing TTxnRetryNextEvent");
    Txn.Process(FSession, zuDeferredEvents);
    if (Full) TLumLog::WriteLogFile(" TCltMapiEvents.ProcessRetryQueue; processing TTxnRetryNextEvent Done");
    SetEventRetryDateTime(Txn.NextRetryDateTime, true);
  } catch (const EDbErrorRecordLocked&) {
    SetEventRetryDateTime(UTCNow() + C_OneSecond, true);
  } catch (...) {
    // The rows stay in the table and come back at the next read.
    SetEventRetryDateTime(UTCNow() + C_TenSeconds, true);
    throw;
  }
  if (Full) TLumLog::WriteLogFile(" TCltMapiEvents.ProcessRetryQueue; doing finally");
  // Kept for the next pass, while the queue below gets events of its own built from the rows.
  FRetryEventList = std::move(Txn.EventList);
  for (const auto& Row : FRetryEventList) {
    auto Event = std::make_unique<TCltMapiEvent>();
    Event->BuildEvent(*Row);
    // Rows of a store that is not watched are not queued, but they stay in the list and go along
    // with the next request.
    if (Event->EventHandler) TCltMapiEvent::AddToQueue(std::move(Event));
  }
  if (Full) TLumLog::WriteLogFile(" TCltMapiEvents.ProcessRetryQueue; finally done");
}

// One last detail retry while Unsubscribe still has the session. A failure is swallowed, since the
// handlers must be freed all the same.
void TCltMapiEvents::PerformRetryQueue() {
  try {
    if (!FSession) return;
    TTxnRetryNextDetail Txn;
    Txn.Process(FSession, zuImmediateEvents);
    SetDetailRetryDateTime(Txn.NextRetryDateTime, true);
  } catch (...) {
  }
}

// ---- seams --------------------------------------------------------------------------------

void InitializeCltMapiEvents() {
  TCltTaskManager::SetUserActiveQuery(
      [] {
        // Current and not Instance: a question from the task manager must not create the queue.
        TCltMapiEvents* Events = TCltMapiEvents::Current();
        return Events && Events->GetAreEventsBusy();
      });
}

void FinalizeCltMapiEvents() {
  // Taken away first, so that the task manager no longer asks while the queue is being freed.
  TCltTaskManager::SetUserActiveQuery(nullptr);
  TCltMapiEvents::FreeSingleton();
}
