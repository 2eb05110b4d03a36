/*
 * Carries change and error events of one store from the MAPI provider, or from the program's own
 * Simulate calls, to two replaceable handlers. Advise registers the sink and Unadvise ends the
 * connection. Both event sources meet in PassObjectEvent, where one recursive lock guards the
 * handlers and stays held while a handler runs. That lock is what lets Unadvise promise that no
 * handler runs after it has cleared them.
 */
#include "Mdo/MdoStoreAdviseSink.h"

#include <memory>

#include "Mdo/MdoFolder.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoStore.h"

void TMdoStoreAdviseSink::SetOnObjectEvent(TfMdoStoreObjectEvent Handler) {
  // Replacing a handler waits until one running on another thread has finished.
  std::lock_guard Lock(FHandlerLock);
  FOnObjectEvent = std::move(Handler);
}

void TMdoStoreAdviseSink::SetOnErrorEvent(TfMdoStoreErrorEvent Handler) {
  std::lock_guard Lock(FHandlerLock);
  FOnErrorEvent = std::move(Handler);
}

bool TMdoStoreAdviseSink::IsRegistered() const {
  std::lock_guard Lock(FHandlerLock);
  return FConnection != 0;
}

void TMdoStoreAdviseSink::Advise() {
  IMsgStore* Mapi = FStore->FMapiMsgStore.get();
  ULONG Connection = 0;
  // The provider holds a reference to the sink until Unadvise; the store holds the other.
  std::shared_ptr<IMAPIAdviseSink> Self = shared_from_this();
  // Called without FHandlerLock, so events that arrive during registration can already reach the
  // handlers. A store that was never opened is reported as not available and raises like any other
  // failure.
  HRESULT Hr = Mapi ? Mapi->Advise(SBinary(), C_EventMask, Self, Connection) : MAPI_E_NOT_AVAILABLE;
  if (FAILED(Hr)) {
    std::string Text = "AdviseSink.Advise failed";
    if (Hr == MAPI_E_NO_SUPPORT)
      Text += ": The message store provider does not support registration for notification through the message store.";
    Raise_EMdoError(Hr, mdoObjMessageStore, Mapi, 'T', 12, Text);
  }
  {
    std::lock_guard Lock(FHandlerLock);
    FConnection = Connection;
  }
  // Opening the IPM subtree once makes some providers start sending the events of its
  // folders.
  std::unique_ptr<TMdoFolder> Top(TMdoFolder::Read(FStore, FStore->FSubtreeEntryIdString, MdoReadFlag(mdoReadOnly)));
}

void TMdoStoreAdviseSink::Unadvise() {
  ULONG Connection;
  {
    // Clearing the handlers first keeps late events of this store out of the queue; taking the
    // lock waits for a handler that runs now.
    std::lock_guard Lock(FHandlerLock);
    // Zero means not registered; in that case the handlers are left in place.
    Connection = FConnection;
    if (Connection == 0) return;
    FOnObjectEvent = nullptr;
    FOnErrorEvent = nullptr;
    // Cleared before the provider is asked, so a refusal still leaves the sink unregistered and a
    // second call does nothing.
    FConnection = 0;
  }
  // The lock is released by now, so a late OnNotify on the provider's thread can take it, find no
  // handler and return.
  IMsgStore* Mapi = FStore->FMapiMsgStore.get();
  HRESULT Hr = Mapi ? Mapi->Unadvise(Connection) : MAPI_E_NOT_AVAILABLE;
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjMessageStore, Mapi, 'T', 13, "AdviseSink.Unadvise failed");
}

ULONG TMdoStoreAdviseSink::OnNotify(const std::vector<NOTIFICATION>& Notifications) {
  // A batch may mix event types; each selects which record of the notification is valid, err or
  // obj. Other types are ignored.
  for (const NOTIFICATION& N : Notifications) {
    switch (N.ulEventType) {
      case fnevCriticalError: PassErrorEvent(N.ulEventType, N.err); break;
      case fnevObjectCreated:
      case fnevObjectDeleted:
      case fnevObjectModified:
      case fnevObjectMoved:
      case fnevObjectCopied: PassObjectEvent(N.ulEventType, N.obj, false); break;
      default: break;
    }
  }
  return S_OK;
}

void TMdoStoreAdviseSink::PassObjectEvent(ULONG ulEventType, const OBJECT_NOTIFICATION& Info, bool bIsSimulated) {
  // A handler may simulate another event on this thread and enter here again, which the recursive
  // lock allows.
  std::lock_guard Lock(FHandlerLock);
  if (!FOnObjectEvent) return;
  // A handler's failure must not cross into the provider's notification thread (nor into the
  // code that simulated the event): the queue's handler has already dropped the event.
  try {
    // Copying inside the try means that a failure of the copy is swallowed as well.
    OBJECT_NOTIFICATION Copy = Info;
    FOnObjectEvent(FStore, ulEventType, Copy, bIsSimulated);
  } catch (...) {
  }
}

void TMdoStoreAdviseSink::PassErrorEvent(ULONG ulEventType, const ERROR_NOTIFICATION& Info) {
  std::lock_guard Lock(FHandlerLock);
  if (!FOnErrorEvent) return;
  // Nothing may escape into the provider's thread here either.
  try {
    ERROR_NOTIFICATION Copy = Info;
    FOnErrorEvent(FStore, ulEventType, Copy);
  } catch (...) {
  }
}

namespace {

// Add, delete and modify events pass empty old ids; only a move fills them.
OBJECT_NOTIFICATION MakeObjectNotification(ULONG ObjectType, const std::string& EntryId, const std::string& ParentId,
                                           const std::string& OldId, const std::string& OldParentId) {
  OBJECT_NOTIFICATION N;
  N.ulObjType = ObjectType;
  N.lpEntryID = EntryId;
  N.lpParentID = ParentId;
  N.lpOldID = OldId;
  N.lpOldParentID = OldParentId;
  return N;
}

}  // namespace

void TMdoStoreAdviseSink::SimulateAddEvent(ULONG ObjectType, const std::string& EntryId,
                                           const std::string& ParentEntryId) {
  PassObjectEvent(fnevObjectCreated, MakeObjectNotification(ObjectType, EntryId, ParentEntryId, {}, {}), true);
}

void TMdoStoreAdviseSink::SimulateDeleteEvent(ULONG ObjectType, const std::string& EntryId,
                                              const std::string& ParentEntryId) {
  PassObjectEvent(fnevObjectDeleted, MakeObjectNotification(ObjectType, EntryId, ParentEntryId, {}, {}), true);
}

void TMdoStoreAdviseSink::SimulateModifyEvent(ULONG ObjectType, const std::string& EntryId,
                                              const std::string& ParentEntryId) {
  PassObjectEvent(fnevObjectModified, MakeObjectNotification(ObjectType, EntryId, ParentEntryId, {}, {}), true);
}

// Assumes the object keeps its entry id when moved: going from folder A to B reports B as parent,
// A as old parent, and the same id as new and old.
void TMdoStoreAdviseSink::SimulateMoveEvent(ULONG ObjectType, const std::string& EntryId,
                                            const std::string& NewParentEntryId, const std::string& OldParentEntryId) {
  PassObjectEvent(fnevObjectMoved,
                  MakeObjectNotification(ObjectType, EntryId, NewParentEntryId, EntryId, OldParentEntryId), true);
}
