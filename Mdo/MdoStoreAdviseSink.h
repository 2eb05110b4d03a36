#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Mapi/PlatMapi.h"

class TMdoStore;

// The handlers a sink hands its events to: the store, the event type (fnev...), the
// notification record and, for object events, whether the program simulated it. The record
// and the entry ids in it are valid only during the call: a handler copies what it keeps.
using TfMdoStoreObjectEvent =
    std::function<void(TMdoStore* Store, ULONG ulEventType, const OBJECT_NOTIFICATION& EventInfo, bool bIsSimulated)>;
using TfMdoStoreErrorEvent =
    std::function<void(TMdoStore* Store, ULONG ulEventType, const ERROR_NOTIFICATION& EventInfo)>;

// The notification sink of one store, registered for the whole store. The provider calls it
// on the store's notification thread; the sink does nothing there but hand each object or
// error event to its handler. The program's own changes are injected through the same path
// (the Simulate calls, on the caller's thread), so the catalog learns of them as if the store
// had reported them; the duplicate rule of the event queue merges them with the real ones.
//
// Thread safety: handlers are set before Advise. Unadvise clears them and waits for a handler
// call in progress, so once it returns no event reaches a handler; a handler must therefore
// never call Unadvise itself. OnNotify and the Simulate calls may run on any thread.
class TMdoStoreAdviseSink : public IMAPIAdviseSink, public std::enable_shared_from_this<TMdoStoreAdviseSink> {
 public:
  // Made by TMdoStore::CreateAdviseSink (always held by a shared pointer).
  explicit TMdoStoreAdviseSink(TMdoStore* Store) : FStore(Store) {}
  ~TMdoStoreAdviseSink() override = default;
  TMdoStoreAdviseSink(const TMdoStoreAdviseSink&) = delete;
  TMdoStoreAdviseSink& operator=(const TMdoStoreAdviseSink&) = delete;

  // Registers with the store for critical errors and objects created, deleted, modified, moved
  // and copied (not new mail: a new message is an object created). Raises T12.
  void Advise();
  // Clears the handlers, then deregisters; nothing when not registered. Raises T13 (the
  // connection is forgotten all the same).
  void Unadvise();
  // The provider's entry: never raises, answers S_OK.
  ULONG OnNotify(const std::vector<NOTIFICATION>& Notifications) override;

  void SimulateAddEvent(ULONG ObjectType, const std::string& EntryId, const std::string& ParentEntryId);
  void SimulateDeleteEvent(ULONG ObjectType, const std::string& EntryId, const std::string& ParentEntryId);
  void SimulateModifyEvent(ULONG ObjectType, const std::string& EntryId, const std::string& ParentEntryId);
  void SimulateMoveEvent(ULONG ObjectType, const std::string& EntryId, const std::string& NewParentEntryId,
                         const std::string& OldParentEntryId);

  void SetOnObjectEvent(TfMdoStoreObjectEvent Handler);
  void SetOnErrorEvent(TfMdoStoreErrorEvent Handler);
  bool IsRegistered() const;

  // The event mask of Advise.
  static constexpr ULONG C_EventMask = 0x7D;

  TMdoStore* FStore;  // not owned
  ULONG FConnection = 0;

 private:
  void PassObjectEvent(ULONG ulEventType, const OBJECT_NOTIFICATION& Info, bool bIsSimulated);
  void PassErrorEvent(ULONG ulEventType, const ERROR_NOTIFICATION& Info);

  // Guards the handlers and is held while one runs, so that Unadvise can wait for a call in
  // progress. Recursive: a handler's own work may simulate an event of the same store.
  mutable std::recursive_mutex FHandlerLock;
  TfMdoStoreObjectEvent FOnObjectEvent;
  TfMdoStoreErrorEvent FOnErrorEvent;
};
