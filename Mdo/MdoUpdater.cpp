/*
 * Applies changes to MAPI items as actions that can be undone and redone. A TMdoUpdater collects
 * items, and Process runs each through RunItem: BeforeRead names the properties, the item is
 * opened and read, AfterRead compares and queues changes, these are saved, and AfterWrite and a
 * simulated event follow. Undo and Redo send the same items through the same path with another
 * FUpdateAction, which the hooks can test. TMdoUndoStack shares the latest updater by reference
 * count, so it outlives its creator. TMdoFolderUpdater shows the pattern by setting a folder's
 * name and store GUID.
 */
#include "Mdo/MdoUpdater.h"

#include "Lum/LumFormat.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuConfiguration.h"

// The first number is the count of updated items, the second the total; Process puts this text
// before the first error's own message.
const char* const C_MdoPartialSuccessText =
    "The action was partially successful. %0:d of %1:d items were updated. The first error that occurred is shown "
    "below:";

namespace {

constexpr size_t C_MaxProps = 99;  // the lists have room for 100; one stays free
// Guards the pointer to the single stack; the stack's contents have their own FLock.
std::mutex GUndoStackLock;
TMdoUndoStack* GUndoStack = nullptr;

}  // namespace

// ---- items ------------------------------------------------------------------------------

TMdoUpdaterItem::TMdoUpdaterItem(TMdoUpdater* Owner, TMdoStore* Store, const std::string& EntryId,
                                 const std::string& ParentEntryId)
    : FOwner(Owner), FStore(Store), FEntryIdString(EntryId), FParentEntryIdString(ParentEntryId), FOrigEntryIdString(EntryId) {}

void TMdoUpdaterItem::Close() { FMapiObject.reset(); }

// Prepares the second attempt in Process. Clearing FErrorResult matters during undo and redo:
// HandleWriteError has set it, and RunItem would otherwise refuse the item as one whose original
// action failed.
void TMdoUpdaterItem::Restart() {
  Close();
  FStatus = mdoItemNoStatus;
  FErrorResult = S_OK;
}

// The object is opened as a plain IMAPIProp, so the cast decides whether it is a message. It also
// raises when nothing is open, since the cast of a null pointer gives null.
IMessage* TMdoUpdaterItem::GetMessageInterface() {
  auto* M = dynamic_cast<IMessage*>(FMapiObject.get());
  if (!M) Raise_EMdoError(MAPI_E_NO_SUPPORT, static_cast<int>(FOwner->FItemObjectType), nullptr, 'U', 1, "No message interface");
  return M;
}

IMAPIFolder* TMdoUpdaterItem::GetFolderInterface() {
  auto* F = dynamic_cast<IMAPIFolder*>(FMapiObject.get());
  if (!F) Raise_EMdoError(MAPI_E_NO_SUPPORT, static_cast<int>(FOwner->FItemObjectType), nullptr, 'U', 2, "No folder interface");
  return F;
}

// The catalog learns of the program's own changes at once through the store's event path;
// the store's real notification of the same change is merged with it downstream. Nothing
// while the store is not subscribed.
void TMdoUpdaterItem::SimulateModifyEvent() {
  if (auto Sink = FStore ? FStore->GetAdviseSink() : nullptr)
    Sink->SimulateModifyEvent(FOwner->FItemObjectType, FEntryIdString, FParentEntryIdString);
}

void TMdoUpdaterItem::SimulateDeleteEvent() {
  if (auto Sink = FStore ? FStore->GetAdviseSink() : nullptr)
    Sink->SimulateDeleteEvent(FOwner->FItemObjectType, FEntryIdString, FParentEntryIdString);
}

// A vanished item is not raised as an error: it is marked not found, a delete event is sent so
// that the catalog drops it, and the caller has to return. Its FErrorResult stays set, which
// blocks a later undo. Other failures raise, and network and provider failures have their own
// types because Process tries those again.
void TMdoUpdaterItem::HandleReadError(HRESULT Result, IMAPIProp* Source) {
  const int Type = static_cast<int>(FOwner->FItemObjectType);
  if (Result == MAPI_E_NOT_FOUND || Result == MAPI_E_INVALID_ENTRYID || Result == MAPI_E_OBJECT_DELETED) {
    FStatus = mdoItemNotFound;
    FErrorResult = Result;
    SimulateDeleteEvent();
    return;
  }
  FStatus = mdoItemReadError;
  if (Result == E_ACCESSDENIED) Raise_EMdoReadDenied(Result, Type, Source, 'U', 3);
  if (Result == MAPI_E_NETWORK_ERROR) Raise_EMdoNetworkError(Result, Type, Source, 'U', 20);
  if (Result == MAPI_E_FAILONEPROVIDER) Raise_EMdoProviderFailure(Result, Type, Source, 'U', 21);
  Raise_EMdoError(Result, Type, Source, 'U', 4, "Cannot read object for update");
}

// Unlike a read, a write to a vanished item raises too, so the code after a call is not reached.
// The object-changed, network and provider types lead to a second attempt in Process.
void TMdoUpdaterItem::HandleWriteError(HRESULT Result, IMAPIProp* Source) {
  const int Type = static_cast<int>(FOwner->FItemObjectType);
  FStatus = mdoItemWriteError;
  FErrorResult = Result;
  if (Result == MAPI_E_NOT_FOUND || Result == MAPI_E_INVALID_ENTRYID || Result == MAPI_E_OBJECT_DELETED)
    Raise_EMdoNotFound(Result, Type, Source, 'U', 5);
  if (Result == MAPI_E_OBJECT_CHANGED) Raise_EMdoObjectChanged(Result, Type, Source, 'U', 7);
  if (Result == MAPI_E_NETWORK_ERROR) Raise_EMdoNetworkError(Result, Type, Source, 'U', 22);
  if (Result == MAPI_E_FAILONEPROVIDER) Raise_EMdoProviderFailure(Result, Type, Source, 'U', 23);
  if (Result == E_ACCESSDENIED) Raise_EMdoUpdateDenied(Result, Type, Source, 'U', 6);
  Raise_EMdoError(Result, Type, Source, 'U', 8, "Cannot update object");
}

// ---- the updater ------------------------------------------------------------------------

TMdoUpdater::TMdoUpdater(const std::string& Description, TeMdoCanUndo CanUndo, uint32_t ItemObjectType)
    : FCanUndo(CanUndo), FDescription(Description), FItemObjectType(ItemObjectType) {
  // The stack takes its own reference in Push, unless the mode is mdoIgnoreUndo, and AddRef then
  // takes the creator's, to be given back with Release. Since this happens at construction, the
  // previous action stops being the one to undo before Process has run.
  TMdoUndoStack::Instance().Push(this);
  AddRef();
}

TMdoUpdater::~TMdoUpdater() = default;

void TMdoUpdater::AddRef() {
  std::lock_guard Lock(FRefMutex);
  ++FRefCount;
}

// The delete waits until the lock is gone, because FRefMutex is a member and would otherwise be
// destroyed while held.
void TMdoUpdater::Release() {
  bool Free;
  {
    std::lock_guard Lock(FRefMutex);
    Free = --FRefCount <= 0;
  }
  if (Free) delete this;
}

void TMdoUpdater::AddItem(uint32_t StoreId, const std::string& EntryId, const std::string& ParentEntryId) {
  AddItem(TMdoSession::Instance().FindStore(StoreId, mdoException), EntryId, ParentEntryId);
}

void TMdoUpdater::AddItem(TMdoStore* Store, const std::string& EntryId, const std::string& ParentEntryId) {
  FItemList.push_back(std::make_unique<TMdoUpdaterItem>(this, Store, EntryId, ParentEntryId));
}

// Hooks for subclasses, run for every item that gets that far. Properties to read must be named in
// BeforeRead, and changes queued by the end of AfterRead; in AfterWrite the save is already over.
void TMdoUpdater::BeforeRead(TMdoUpdaterItem*) {}
void TMdoUpdater::AfterRead(TMdoUpdaterItem*) {}
void TMdoUpdater::AfterWrite(TMdoUpdaterItem*) {}

// Lowers mdoCanUndo and leaves mdoIgnoreUndo as it is.
void TMdoUpdater::SetCannotUndo() {
  if (FCanUndo == mdoCanUndo) FCanUndo = mdoCannotUndo;
}

// Returns a 1-based id for GetProp, and the same id for a tag already in the list: adding A, B, A
// gives 1, 2, 1. RunItem clears the list, so an id holds for the current item and has to be
// fetched again in the next BeforeRead.
uint32_t TMdoUpdater::AddReadProp(ULONG Tag) {
  for (size_t I = 0; I < FReadPropTags.size(); ++I)
    if (FReadPropTags[I] == Tag) return static_cast<uint32_t>(I + 1);
  if (FReadPropTags.size() >= C_MaxProps) Raise_EMdoError(0, static_cast<int>(FItemObjectType), nullptr, 'U', 9, "Too many properties");
  FReadPropTags.push_back(Tag);
  return static_cast<uint32_t>(FReadPropTags.size());
}

// The values stand in the order of the requested tags, so id 2 is FReadProps[1]. Before the read
// the list is empty and any id raises.
const SPropValue& TMdoUpdater::GetProp(uint32_t Id) const {
  if (Id == 0 || Id > FReadProps.size())
    Raise_EMdoError(0, static_cast<int>(FItemObjectType), nullptr, 'U', 14, "Property Id out of range");
  return FReadProps[Id - 1];
}

// Fill the returned value before adding another, which may move the stored values. Repeated tags
// are not merged here.
SPropValue& TMdoUpdater::AddWriteProp(ULONG Tag) {
  if (FWriteProps.size() >= C_MaxProps) Raise_EMdoError(0, static_cast<int>(FItemObjectType), nullptr, 'U', 10, "Too many properties");
  FWriteProps.emplace_back();
  FWriteProps.back().ulPropTag = Tag;
  return FWriteProps.back();
}

uint32_t TMdoUpdater::AddDeleteProp(ULONG Tag) {
  for (size_t I = 0; I < FDeletePropTags.size(); ++I)
    if (FDeletePropTags[I] == Tag) return static_cast<uint32_t>(I + 1);
  if (FDeletePropTags.size() >= C_MaxProps)
    Raise_EMdoError(0, static_cast<int>(FItemObjectType), nullptr, 'U', 11, "Too many properties");
  FDeletePropTags.push_back(Tag);
  return static_cast<uint32_t>(FDeletePropTags.size());
}

// The first folder set stays; later calls and an empty id change nothing. Close drops the folder
// after a run, so an undo or redo that needs it has to set it again.
void TMdoUpdater::SetDestFolder(uint32_t StoreId, const std::string& EntryId) {
  if (FDestFolder || EntryId.empty()) return;
  TMdoStore* Store = TMdoSession::Instance().FindStore(StoreId, mdoException);
  IID Iid = IID_IMAPIFolder;
  ULONG Type = 0;
  LPUNKNOWN Object;
  HRESULT Hr = Store->FMapiMsgStore->OpenEntry(EntryId, &Iid, MAPI_MODIFY, Type, Object);
  auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  if (FAILED(Hr) || !Folder) {
    // The open worked but gave something other than a folder, so the success code is replaced by
    // an error that can be raised.
    if (SUCCEEDED(Hr)) Hr = MAPI_E_INVALID_ENTRYID;
    Raise_EMdoError(Hr, mdoObjMessageStore, Store->FMapiMsgStore.get(), 'U', 15, "Cannot open destination folder");
  }
  FDestStore = Store;
  FDestFolder = std::move(Folder);
  FDestEntryIdString = EntryId;
}

std::shared_ptr<IMAPIFolder> TMdoUpdater::GetCachedFolder(TMdoStore* Store, const std::string& EntryId) {
  for (const auto& C : FFolderCache)
    if (C->FStore == Store && Store->CompareEntryIds(C->FEntryIdString, EntryId)) return C->FFolder;
  // Added before it is opened: a folder that cannot be opened is not tried again in this run.
  FFolderCache.push_back(std::make_unique<TMdoCachedFolder>());
  TMdoCachedFolder& C = *FFolderCache.back();
  C.FStore = Store;
  C.FEntryIdString = EntryId;
  IID Iid = IID_IMAPIFolder;
  ULONG Type = 0;
  LPUNKNOWN Object;
  // With MAPI_DEFERRED_ERRORS a failure may show up at the first use of the folder instead of
  // here.
  HRESULT Hr = Store->FMapiMsgStore->OpenEntry(EntryId, &Iid, MAPI_MODIFY | MAPI_DEFERRED_ERRORS, Type, Object);
  C.FFolder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  if (FAILED(Hr) || !C.FFolder) {
    if (SUCCEEDED(Hr)) Hr = MAPI_E_INVALID_ENTRYID;
    Raise_EMdoError(Hr, mdoObjMessageStore, Store->FMapiMsgStore.get(), 'U', 16, "Cannot open folder");
  }
  return C.FFolder;
}

std::shared_ptr<IMAPIFolder> TMdoUpdater::GetParentFolder(TMdoUpdaterItem* Item) {
  return GetCachedFolder(Item->FStore, Item->FParentEntryIdString);
}

std::shared_ptr<IMAPIFolder> TMdoUpdater::GetDeletedItemsFolder(TMdoUpdaterItem* Item) {
  return GetCachedFolder(Item->FStore, Item->FStore->FDeletedItemsEntryIdString);
}

// Called with the new id after a move. It updates the first matching item and lifts the block that
// RunItem puts on undo; FOrigEntryIdString keeps the old id for IsEntryIdObsolete.
void TMdoUpdater::ChangeEntryIdsAfterMove(const std::string& OldEntryId, const std::string& NewEntryId) {
  for (auto& I : FItemList)
    if (I->FStore->CompareEntryIds(I->FEntryIdString, OldEntryId)) {
      I->FEntryIdString = NewEntryId;
      I->FUndoNeedsNewEntryId = false;
      return;
    }
}

// Tells whether the last action left this id without an item. A deletion does so in every store, a
// move just in an Exchange store. The search goes on after a match that is still valid, as another
// entry may have the same original id.
bool TMdoUpdater::IsEntryIdObsolete(const std::string& EntryId) const {
  for (const auto& I : FItemList) {
    if (!I->FStore->CompareEntryIds(I->FOrigEntryIdString, EntryId)) continue;
    if (I->FStatus == mdoItemDeleted) return true;
    if (I->FStatus == mdoItemMoved && I->FStore->GetIsExchangeStore()) return true;
  }
  return false;
}

// Runs at the end of each Process, by return or exception, so no folder stays open between an
// action and its undo.
void TMdoUpdater::Close() {
  FDestFolder.reset();
  FFolderCache.clear();
}

void TMdoUpdater::Process() {
  FErrorCount = 0;
  FFirstException.reset();
  if (FItemList.empty()) return;
  struct TCloser {
    TMdoUpdater* U;
    ~TCloser() { U->Close(); }
  } Closer{this};
  // Items run from last to first, so the first error kept below is the one nearest the end of the
  // list.
  for (auto It = FItemList.rbegin(); It != FItemList.rend(); ++It) {
    TMdoUpdaterItem* Item = It->get();
    try {
      try {
        RunItem(Item);
      } catch (const EMdoObjectChanged&) {
        Item->Restart();
        RunItem(Item);
      } catch (const EMdoProviderFailure&) {
        Item->Restart();
        RunItem(Item);
      } catch (const EMdoNetworkError&) {
        Item->Restart();
        RunItem(Item);
      }
    } catch (const EMdoNamedError& E) {
      Item->Close();
      // A single item's error keeps its own type. In a larger list the run goes on, and the error
      // is raised at the end as a plain EMdoNamedError.
      if (FItemList.size() == 1) throw;
      ++FErrorCount;
      if (!FFirstException) FFirstException.emplace(E);
      // Undo and redo look at FErrorResult, so a failure that the item did not record itself takes
      // its code from the exception.
      if (Item->FErrorResult == S_OK) Item->FErrorResult = static_cast<HRESULT>(E.FResultCode);
      continue;
    } catch (...) {
      Item->Close();
      throw;
    }
    Item->Close();
  }
  if (FErrorCount > 0 && FFirstException) {
    EMdoNamedError Copy = *FFirstException;
    const int Count = static_cast<int>(FItemList.size());
    // With 2 failures among 5 items the text says 3 of 5 were updated; if all fail, the first
    // error's message stays as it is.
    if (FErrorCount < Count)
      Copy.SetMessage(Format(C_MdoPartialSuccessText, {Count - FErrorCount, Count}) + "\r\n\r\n" + Copy.Message());
    throw Copy;
  }
}

void TMdoUpdater::RunItem(TMdoUpdaterItem* Item) {
  // The lists belong to the updater, not the item; without this the previous item's changes would
  // be applied to this one.
  FReadPropTags.clear();
  FWriteProps.clear();
  FDeletePropTags.clear();
  FReadProps.clear();
  const int Type = static_cast<int>(FItemObjectType);
  // These checks have to come before the status is reset below, since FErrorResult still holds the
  // result of the earlier run.
  if (FUpdateAction != mdoUpdateProcess) {
    if (Item->FErrorResult != S_OK)
      throw EMdoCannotUndo("The original action did not complete successfully and cannot be undone.", 0, 'U', 25, "");
    if (Item->FCannotUndoMultiStore)
      throw EMdoCannotUndo(
          "The original action cannot be undone because it involved moving messages between message stores.", 0, 'U',
          26, "");
    // Set while the item's id after a move or delete is unknown, and cleared by
    // ChangeEntryIdsAfterMove; until then FEntryIdString cannot be used to find the item.
    if (Item->FUndoNeedsNewEntryId) {
      if (Item->FStore->GetIsExchangeStore() && Item->FStore->FIsOffline && TMdoUndoStack::BrokenOstEvents())
        throw EMdoCannotUndo(
            "Undo of move and delete actions for Exchange offline or cached mode requires Outlook 2003 SP1 or later.",
            0, 'U', 27, "");
      throw EMdoCannotUndo(
          "The original action cannot be undone because events from the original action have not been fully "
          "processed or are missing.",
          0, 'U', 28, "");
    }
  }
  Item->FStatus = mdoItemNoStatus;
  Item->FErrorResult = S_OK;
  BeforeRead(Item);

  IMsgStore* Store = Item->FStore->FMapiMsgStore.get();
  {
    IID Iid = IID_IMAPIProp;
    ULONG ObjType = 0;
    LPUNKNOWN Object;
    HRESULT Hr = Store->OpenEntry(Item->FEntryIdString, &Iid, MAPI_MODIFY | MAPI_DEFERRED_ERRORS, ObjType, Object);
    if (FAILED(Hr)) {
      // Comes back for a vanished item alone; other results raise.
      Item->HandleReadError(Hr, Store);
      return;
    }
    // From here events and error handlers use the type the store reported, not the one given to
    // the constructor.
    FItemObjectType = ObjType;
    Item->FMapiObject = std::dynamic_pointer_cast<IMAPIProp>(Object);
  }
  IMAPIProp* Object = Item->FMapiObject.get();
  Item->FStatus = mdoItemNotChanged;
  if (!FReadPropTags.empty()) {
    // The copy is adjusted so that FReadPropTags keeps the tags as they were asked for. Order and
    // count must stay the same, because GetProp goes by position.
    SPropTagArray Tags = FReadPropTags;
    Item->FStore->AdjustUnicodeTags(Tags);
    // A missing property is a warning, not a failure: its value comes back with type PT_ERROR, and
    // AfterRead has to check for that. Errors deferred by OpenEntry can also show here.
    HRESULT Hr = Object->GetProps(Tags, 0, FReadProps);
    if (FAILED(Hr)) {
      FReadProps.clear();
      Item->HandleReadError(Hr, Object);
      Item->Close();
      return;
    }
  }
  AfterRead(Item);
  if (!FWriteProps.empty()) {
    // A hook may have closed the item, so the object is tested again before it is used.
    if (!Item->FMapiObject) Raise_EMdoError(0, Type, nullptr, 'U', 17, "Internal error - must read properties before writing them");
    if (HRESULT Hr = Item->FMapiObject->SetProps(FWriteProps); FAILED(Hr)) Item->HandleWriteError(Hr, Item->FMapiObject.get());
  }
  if (!FDeletePropTags.empty()) {
    if (!Item->FMapiObject) Raise_EMdoError(0, Type, nullptr, 'U', 18, "Internal error - must read properties before deleting them");
    if (HRESULT Hr = Item->FMapiObject->DeleteProps(FDeletePropTags); FAILED(Hr))
      Item->HandleWriteError(Hr, Item->FMapiObject.get());
  }
  if (!FWriteProps.empty() || !FDeletePropTags.empty()) {
    // Changes to a message are lost without SaveChanges. When both lists are empty nothing is
    // saved and the status stays as AfterRead left it.
    if (HRESULT Hr = Item->FMapiObject->SaveChanges(0); FAILED(Hr)) Item->HandleWriteError(Hr, Item->FMapiObject.get());
    Item->FStatus = mdoItemChanged;
  }
  AfterWrite(Item);
  // With the option off, an Exchange batch of 24 items simulates no modify event and one of 25
  // does. Other stores get one from the first item on, even if nothing was written.
  switch (Item->FStatus) {
    case mdoItemNotChanged:
    case mdoItemChanged:
    case mdoItemMoved:
      // An Exchange store reports the move itself; it is simulated there only when the user's
      // option asks for it or the batch is large.
      if (!Item->FStore->GetIsExchangeStore() || GetItemCount() >= 25 ||
          TZuConfiguration::Instance().OptionsSimulateMoveEvents().AsBoolean())
        Item->SimulateModifyEvent();
      break;
    case mdoItemDeleted:
      if (Item->FStore->GetIsExchangeStore()) Item->SimulateDeleteEvent();
      break;
    default: break;
  }
  FReadProps.clear();
  Item->Close();
}

// FIsUndone changes after Process has returned without raising, so after an error the action still
// counts as not undone and Undo can be called again. Redo mirrors this.
void TMdoUpdater::Undo() {
  if (FCanUndo != mdoCanUndo || FIsUndone) throw ELumError("Cannot undo action.");
  FUpdateAction = mdoUpdateUndo;
  Process();
  FIsUndone = true;
}

void TMdoUpdater::Redo() {
  if (FCanUndo != mdoCanUndo || !FIsUndone) throw ELumError("Cannot redo action.");
  FUpdateAction = mdoUpdateRedo;
  Process();
  FIsUndone = false;
}

// ---- the undo stack ---------------------------------------------------------------------

namespace {
bool GBrokenOstEvents = false;
}

void TMdoUndoStack::SetBrokenOstEvents(bool Value) { GBrokenOstEvents = Value; }
bool TMdoUndoStack::BrokenOstEvents() { return GBrokenOstEvents; }

// Built on first use, and again if asked for after FreeSingleton. The lock does not cover the
// returned reference, so FreeSingleton has to wait until nobody uses the stack.
TMdoUndoStack& TMdoUndoStack::Instance() {
  std::lock_guard Lock(GUndoStackLock);
  if (!GUndoStack) GUndoStack = new TMdoUndoStack();
  return *GUndoStack;
}

void TMdoUndoStack::FreeSingleton() {
  std::lock_guard Lock(GUndoStackLock);
  // This may drop the last reference to an updater while the lock is held, so an updater's
  // destructor must not call Instance.
  delete GUndoStack;
  GUndoStack = nullptr;
}

TMdoUndoStack::~TMdoUndoStack() { Clear(); }

// Gives back one reference per entry; an updater that is still running survives through its
// creator's reference.
void TMdoUndoStack::Clear() {
  std::lock_guard Lock(FLock);
  for (auto* U : FBackStack) U->Release();
  for (auto* U : FForwardStack) U->Release();
  FBackStack.clear();
  FForwardStack.clear();
  if (FLastUpdater) FLastUpdater->Release();
  FLastUpdater = nullptr;
}

void TMdoUndoStack::Push(TMdoUpdater* Updater) {
  // An action that ignores undo leaves the previous one in place, still ready to be undone.
  if (Updater->GetUndoMode() == mdoIgnoreUndo) return;
  std::lock_guard Lock(FLock);
  if (FLastUpdater) FLastUpdater->Release();
  Updater->AddRef();
  FLastUpdater = Updater;
}

// The constructor pushes the empty action, and Release gives back the creator's reference, so the
// stack alone holds it. It takes the place of the last action and so makes that one impossible to
// undo.
void TMdoUndoStack::PushCannotUndo() {
  auto* Empty = new TMdoUpdater("Empty action", mdoCannotUndo, 0);
  Empty->Release();
}

// The reference is added under the lock, so a Push from another thread cannot free the updater in
// the caller's hands. The caller has to release it, which TTaken does.
TMdoUpdater* TMdoUndoStack::TakeLast() {
  std::lock_guard Lock(FLock);
  if (FLastUpdater) FLastUpdater->AddRef();
  return FLastUpdater;
}

namespace {
// Releases the caller's reference of TakeLast on every exit.
struct TTaken {
  TMdoUpdater* U;
  ~TTaken() {
    if (U) U->Release();
  }
};
}  // namespace

bool TMdoUndoStack::GetCanUndo() {
  TTaken T{TakeLast()};
  return T.U && T.U->GetUndoMode() == mdoCanUndo;
}

bool TMdoUndoStack::GetCanRedo() {
  TTaken T{TakeLast()};
  return T.U && T.U->GetCanRedo();
}

std::string TMdoUndoStack::GetUndoRedoDescription() {
  TTaken T{TakeLast()};
  return T.U ? T.U->GetDescription() : std::string();
}

// FLock is free while the action runs, so ChangeEntryIdsAfterMove can take it meanwhile; T keeps
// the updater alive even if a new action replaces it.
void TMdoUndoStack::Undo() {
  TTaken T{TakeLast()};
  if (!T.U) throw ELumError("Cannot undo action.");
  T.U->Undo();
}

void TMdoUndoStack::Redo() {
  TTaken T{TakeLast()};
  if (!T.U) throw ELumError("Cannot redo action.");
  T.U->Redo();
}

// Takes no reference of its own: holding FLock keeps the last updater from being replaced during
// the call.
void TMdoUndoStack::ChangeEntryIdsAfterMove(const std::string& OldEntryId, const std::string& NewEntryId) {
  std::lock_guard Lock(FLock);
  if (FLastUpdater) FLastUpdater->ChangeEntryIdsAfterMove(OldEntryId, NewEntryId);
}

bool TMdoUndoStack::IsEntryIdObsolete(const std::string& EntryId) {
  std::lock_guard Lock(FLock);
  return FLastUpdater && FLastUpdater->IsEntryIdObsolete(EntryId);
}

// ---- the folder updater -----------------------------------------------------------------

TMdoFolderUpdater::TMdoFolderUpdater(const std::string& Description, TeMdoCanUndo CanUndo)
    : TMdoUpdater(Description, CanUndo, MAPI_FOLDER) {}

// The flag is kept apart from the value, so a name that was not set differs from an empty one.
void TMdoFolderUpdater::SetName(const std::u16string& Name) {
  FSetName = true;
  FName = Name;
}

void TMdoFolderUpdater::SetStoreGuid(const GUID& Guid) {
  FSetStoreGuid = true;
  FStoreGuid = Guid;
}

void TMdoFolderUpdater::BeforeRead(TMdoUpdaterItem* Item) {
  if (FSetName) FNamePropId = AddReadProp(PR_DISPLAY_NAME_W);
  if (FSetStoreGuid) {
    // Named properties have different ids in different stores, so the tag is resolved and fetched
    // for each item's own store.
    Item->FStore->FNamedProps->Resolve();
    FStoreGuidPropId = AddReadProp(Item->FStore->FNamedProps->GetTag(NP_KEP_STORE_GUID));
  }
}

// Queues a value when it differs from the one read or when that is missing, which the type test
// detects. Setting the name a folder already has queues nothing, so RunItem skips the save and the
// status stays mdoItemNotChanged.
void TMdoFolderUpdater::AfterRead(TMdoUpdaterItem* Item) {
  if (FSetName) {
    const SPropValue& Read = GetProp(FNamePropId);
    if (Item->FStore->FSupportsUnicode) {
      if (!(PROP_TYPE(Read.ulPropTag) == PT_UNICODE && Read.lpszW == FName)) AddWriteProp(PR_DISPLAY_NAME_W).lpszW = FName;
    } else {
      // The store keeps 8-bit texts in UTF-8.
      FNameA = TPlatMapiValue::ToUtf8(FName);
      if (!(PROP_TYPE(Read.ulPropTag) == PT_STRING8 && Read.bin == FNameA)) AddWriteProp(PR_DISPLAY_NAME_A).bin = FNameA;
    }
  }
  if (FSetStoreGuid) {
    const SPropValue& Read = GetProp(FStoreGuidPropId);
    // A folder without the property reads as PT_ERROR and gets the GUID. The write tag is given
    // type PT_CLSID explicitly, whatever type GetTag returns.
    if (!(PROP_TYPE(Read.ulPropTag) != PT_ERROR && Read.bin == FStoreGuid.Bytes()))
      AddWriteProp(CHANGE_PROP_TYPE(Item->FStore->FNamedProps->GetTag(NP_KEP_STORE_GUID), PT_CLSID)).bin = FStoreGuid.Bytes();
  }
}
