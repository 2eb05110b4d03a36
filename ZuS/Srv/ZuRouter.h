#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuEvent.h"

// A transaction of the catalog connection (CatalogSqlDb) owned by one call: the router's
// bracket around a request or a delivery of events, or the client engine's around a hand-over
// of events. The transaction belongs to the thread that opened it (the connection's catalog
// lock is held from BEGIN to COMMIT or ROLLBACK), so no other thread's request runs in it,
// commits it or rolls it back; another thread's bracket waits until it ends.
//
// A bracket opens only when a catalog connection exists and this thread has no transaction
// open: a call made inside an open transaction of its thread (a request run by an event
// handler, a rebuild's transaction) joins it and owns nothing.
class TZuSqlBracket {
 public:
  explicit TZuSqlBracket(const char* sOwner);
  // Rolls back a transaction still owned (the call ended with an exception).
  ~TZuSqlBracket();
  TZuSqlBracket(const TZuSqlBracket&) = delete;
  TZuSqlBracket& operator=(const TZuSqlBracket&) = delete;

  bool Owns() const { return FOwns; }
  // Commits an owned transaction (ending the ownership).
  void Commit();
  // Rolls back an owned transaction (ending the ownership).
  void Rollback();

  // The owner text of this thread's open bracket; empty when it has none.
  static std::string ThreadOwner();

 private:
  bool FOwns = false;
  std::string FPreviousOwner;
};

// A handler of catalog events.
using TfZuEventHandler = std::function<void(TZuEvent& Event)>;

// One registration: the node is the handle returned to the caller.
struct TZuEventRegistration {
  TeZuEventHandlerType EventHandlerType;
  TfZuEventHandler EventHandler;
  bool FRemoved = false;  // unregistered while a delivery was walking the list
};

// The client's handle of a server session.
class TZuSession {
 public:
  TZuEventQueue* FEventQueue = nullptr;  // refreshed from the session id at every delivery
  bool FIsTransactionBusy = false;
  bool FProcessingEventQueue = false;
  TSrvServer* FServer = nullptr;
  TSrvSessionId FServerSessionId;
};

// The process-wide way from the client to the in-process server: it runs requests on the
// caller's thread and delivers the events they queue to the registered handlers, newest
// registration first.
//
// Threads. Any thread may run requests, each on its own session; a request in transaction
// mode runs inside one transaction of its thread (the bracket above), a request in batch mode
// commits each of its batches and gives the connection free between them. Events are
// delivered on the main thread: a worker runs its requests with deferred events and hands the
// delivery over with DeliverOnMainThread once its transaction is over (after each commit of a
// batch-mode request: SetCommitHandler). While a main thread is marked
// (TLumMainThread), a request with immediate events or a delivery on another thread is a
// programming error: the router reports it (TLumMainThread::CheckMainThread) and delivers
// nothing; the events stay queued. The handler list is walked and changed on the main thread
// only.
class TZuRouter {
 public:
  TZuRouter() = default;
  // Frees the registrations (the server is closed by CloseCatalog beforehand).
  ~TZuRouter();
  TZuRouter(const TZuRouter&) = delete;
  TZuRouter& operator=(const TZuRouter&) = delete;

  // Drops every registration, frees an open server, creates the server on the folder and
  // enables delivery.
  void OpenCatalog(const std::string& sCatalogPath);
  // Frees the server; a failure while freeing it is swallowed.
  void CloseCatalog();
  // A new client session with its server session; the caller disconnects it.
  TZuSession* Connect(const std::string& sOwnerId, std::shared_ptr<void> SecurityToken,
                      bool bEnableNotifications);
  // Validates the session's id, frees its server session and the client session, and empties
  // the variable. Nothing for an empty variable or a session without server.
  void Disconnect(TZuSession*& Session);
  // Stops delivery until the next OpenCatalog.
  void Disable() { FDisabled = true; }
  bool Disabled() const { return FDisabled; }

  // Runs one request on the session. The request's failure reaches the caller; a failed
  // transaction-mode request leaves no change and no event of its own.
  void Process(TZuSession* Session, TTxn& Txn, TeZuEventMode eEventMode);
  // Delivers the session's queued events (Txn may be null).
  void ProcessEventQueue(TZuSession* Session, TTxn* Txn);
  // From a worker thread: delivers the session's queued events on the main thread and waits
  // for it. The calling thread must have no transaction open (it would hold the catalog
  // while waiting for the main thread, which may be waiting for the catalog): that raises
  // ELumException. Answers false when shut-down released the wait.
  bool DeliverOnMainThread(TZuSession* Session);
  // Frees the session's queued events undelivered: the changes they announce were rolled
  // back. The session must have no request running.
  void DropEventQueue(TZuSession* Session);
  // Called on the request's thread each time the session's transaction commits and the
  // thread holds no catalog transaction any more (a batch of a batch-mode request): a worker
  // hands the batch's events over there, so a long request's changes reach the windows batch
  // by batch, after their commit. An empty function removes it. Set and cleared by the thread
  // that runs the session's requests.
  void SetCommitHandler(TZuSession* Session, std::function<void()> Handler);

  TZuEventRegistration* RegisterGlobalEventHandler(TfZuEventHandler Handler);
  TZuEventRegistration* RegisterFolderEventHandler(TfZuEventHandler Handler);
  TZuEventRegistration* RegisterMessageEventHandler(TfZuEventHandler Handler);
  TZuEventRegistration* RegisterNewMailEventHandler(TfZuEventHandler Handler);
  // Removes the registration; a handle that is not one of this router's is ignored. A handler
  // may unregister itself or another during a delivery.
  void UnregisterEventHandler(const void* Handle);
  size_t RegistrationCount() const;

  std::unique_ptr<TSrvServer> FServer;
  bool FDisabled = false;

 private:
  TZuEventRegistration* Register(TeZuEventHandlerType eType, TfZuEventHandler Handler);
  void DeliverQueue(TZuSession* Session, TTxn* Txn);
  // Newest first.
  std::list<std::unique_ptr<TZuEventRegistration>> FEventHandlerList;
  int FDeliveryDepth = 0;
};

// The router of the program (made by InitializeZuSSrv); nullptr before.
extern TZuRouter* Router;
