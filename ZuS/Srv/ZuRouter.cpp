#include "ZuS/Srv/ZuRouter.h"

#include <optional>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/Db/SQLiteTable.h"

TZuRouter* Router = nullptr;

namespace {

constexpr char rsSoftwareError[] = "Software error.";
constexpr char rsUpdatingUserInterface[] = "Updating user interface...";
constexpr char rsImmediateEventsOffMain[] =
    "a request with immediate events (a worker runs its requests with deferred events and "
    "hands them over)";
constexpr char rsDeliveryOffMain[] = "a delivery of catalog events to the windows";
constexpr char rsRegistrationOffMain[] = "a change of the catalog event handlers";
constexpr char rsHandOverInTransaction[] =
    "Software error - catalog events handed to the main thread inside a transaction.";

thread_local std::string tBracketOwner;

// The kinds of event object, by class.
enum TeEventClass : uint8_t { ecPlain, ecFolder, ecShortcut, ecSummary, ecNewMail };

TeEventClass ClassOf(const TZuEvent& Event) {
  if (dynamic_cast<const TZuFolderEvent*>(&Event)) return ecFolder;
  if (dynamic_cast<const TZuShortcutEvent*>(&Event)) return ecShortcut;
  if (dynamic_cast<const TZuSummaryEvent*>(&Event)) return ecSummary;
  if (dynamic_cast<const TZuNewMailEvent*>(&Event)) return ecNewMail;
  return ecPlain;
}

bool Accepts(TeZuEventHandlerType eType, TeEventClass eClass) {
  switch (eType) {
    case zuGlobalEventHandler:
      return eClass == ecPlain;
    case zuFolderEventHandler:
      return eClass == ecPlain || eClass == ecFolder;
    case zuMessageEventHandler:
      return eClass == ecPlain || eClass == ecShortcut || eClass == ecSummary;
    case zuNewMailEventHandler:
      return eClass == ecNewMail;
  }
  return false;
}

// Clears a flag when the scope ends, also by an exception.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }

 private:
  bool& FFlag;
};

}  // namespace

// ---- SQL bracket ----------------------------------------------------------------------------

TZuSqlBracket::TZuSqlBracket(const char* sOwner) {
  if (!CatalogSqlDb || CatalogSqlDb->IsTransactionOpen()) return;
  // Waits while another thread's transaction is open: its requests never mix with ours.
  CatalogSqlDb->BeginTransaction();
  FOwns = true;
  FPreviousOwner = tBracketOwner;
  tBracketOwner = sOwner;
}

TZuSqlBracket::~TZuSqlBracket() {
  if (!FOwns) return;
  try {
    Rollback();
  } catch (const std::exception& E) {
    TLumLog::WriteLogFileNoMax(std::string("TZuSqlBracket Rollback EXCEPT: ") + E.what());
  }
}

void TZuSqlBracket::Commit() {
  if (!FOwns) return;
  FOwns = false;
  tBracketOwner = FPreviousOwner;
  if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) CatalogSqlDb->Commit();
}

void TZuSqlBracket::Rollback() {
  if (!FOwns) return;
  FOwns = false;
  tBracketOwner = FPreviousOwner;
  if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) CatalogSqlDb->Rollback();
}

std::string TZuSqlBracket::ThreadOwner() { return tBracketOwner; }

// ---- Router ---------------------------------------------------------------------------------

TZuRouter::~TZuRouter() { FEventHandlerList.clear(); }

void TZuRouter::OpenCatalog(const std::string& sCatalogPath) {
  FEventHandlerList.clear();
  CloseCatalog();
  FServer = std::make_unique<TSrvServer>(sCatalogPath, srvPersonalServer);
  FDisabled = false;
}

void TZuRouter::CloseCatalog() {
  std::unique_ptr<TSrvServer> Server = std::move(FServer);
  try {
    Server.reset();
  } catch (...) {
    (void)Server.release();
  }
}

TZuSession* TZuRouter::Connect(const std::string& sOwnerId, std::shared_ptr<void> SecurityToken,
                               bool bEnableNotifications) {
  if (!FServer) throw ELumException(rsSoftwareError);
  TTxnSystemConnect Parameters;
  Parameters.OwnerId = sOwnerId;
  Parameters.SecurityToken = std::move(SecurityToken);
  Parameters.InterfaceVersion = 1;
  Parameters.EnableNotifications = bEnableNotifications;
  auto Session = std::make_unique<TZuSession>();
  Session->FServerSessionId = FServer->Connect(Parameters);
  Session->FServer = FServer.get();
  ProcessEventQueue(Session.get(), nullptr);
  return Session.release();
}

void TZuRouter::Disconnect(TZuSession*& Session) {
  if (!Session || !Session->FServer) return;
  TSrvSession* ServerSession = TSrvSession::ResolveSessionId(Session->FServerSessionId);
  delete ServerSession;
  delete Session;
  Session = nullptr;
}

void TZuRouter::Process(TZuSession* Session, TTxn& Txn, TeZuEventMode eEventMode) {
  if (!Session || !Session->FServer) throw ELumException(rsSoftwareError);
  TSrvSession* ServerSession = TSrvSession::ResolveSessionId(Session->FServerSessionId);
  ServerSession->FEventQueue->FFolderNameFormat =
      Configuration ? Configuration->FormatFolderNames().AsString() : std::string();
  {
    TFlagScope Busy(Session->FIsTransactionBusy);
    // A transaction-mode request is one transaction of this thread. A batch-mode request
    // commits its batches itself: no bracket, so each batch really commits and the catalog is
    // free for other threads between batches.
    std::optional<TZuSqlBracket> Bracket;
    if (Txn.FTxnProcessing) Bracket.emplace("Process");
    try {
      Session->FServer->Process(&Session->FServerSessionId, Txn);
    } catch (...) {
      if (Bracket) Bracket->Rollback();
      throw;
    }
    if (Bracket) Bracket->Commit();
  }
  if (eEventMode == zuDeferredEvents) return;
  // Immediate events on a worker would reach the windows on the worker: refused, whether or
  // not this request queued any. The events stay queued for the worker's hand-over.
  if (!TLumMainThread::CheckMainThread(rsImmediateEventsOffMain)) return;
  TZuSqlBracket Bracket("ProcessEventQueue");
  try {
    ProcessEventQueue(Session, &Txn);
  } catch (...) {
    Bracket.Rollback();
    throw;
  }
  Bracket.Commit();
}

void TZuRouter::ProcessEventQueue(TZuSession* Session, TTxn* Txn) {
  // Disabled first: a catalog that is closing may have freed the session of a hand-over that
  // was still waiting in the main thread's queue.
  if (FDisabled || !Session || Session->FProcessingEventQueue) return;
  Session->FServerSessionId.Validate();
  Session->FEventQueue = Session->FServerSessionId.EventQueue;
  TZuEventQueue* Queue = Session->FEventQueue;
  if (!Queue || Queue->Empty()) return;
  // The handlers are the folder cache, the folder pane and the message list: main thread only.
  // The handler list is walked and changed there only, so it needs no lock.
  if (!TLumMainThread::CheckMainThread(rsDeliveryOffMain)) return;
  TFlagScope Processing(Session->FProcessingEventQueue);
  ++FDeliveryDepth;
  try {
    DeliverQueue(Session, Txn);
  } catch (...) {
    --FDeliveryDepth;
    throw;
  }
  if (--FDeliveryDepth == 0)
    FEventHandlerList.remove_if([](const auto& R) { return R->FRemoved; });
}

void TZuRouter::DeliverQueue(TZuSession* Session, TTxn* Txn) {
  TZuEventQueue* Queue = Session->FEventQueue;
  const int32_t iTotal = static_cast<int32_t>(Queue->Count());
  float fProcessed = 0;
  TeZuCancel eCancel = zuCancelDisabled;
  Queue->QueueEventAtHead(zuEventBeginUpdate);
  Queue->QueueEvent(zuEventEndUpdate);
  while (!FDisabled && !Queue->Empty()) {
    // Taken out first: a request that a handler runs may queue, replace or drop events, but
    // never this one.
    std::unique_ptr<TZuEvent> Event = Queue->TakeHead();
    const TeEventClass eClass = ClassOf(*Event);
    for (auto It = FEventHandlerList.begin(); It != FEventHandlerList.end(); ++It) {
      TZuEventRegistration& Registration = **It;
      if (Registration.FRemoved || !Accepts(Registration.EventHandlerType, eClass)) continue;
      try {
        Registration.EventHandler(*Event);
      } catch (...) {
        TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
      }
    }
    if (Txn && Txn->FShowUIProgress && Txn->FProgressNotify) {
      fProcessed += 1;
      Txn->FProgressNotify(iTotal, fProcessed, rsUpdatingUserInterface, eCancel);
    }
  }
}

bool TZuRouter::DeliverOnMainThread(TZuSession* Session) {
  if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen())
    throw ELumException(rsHandOverInTransaction);
  return TLumMainThread::RunAndWait([this, Session] {
    TZuSqlBracket Bracket("TCltThreadProcessEventQueue");
    try {
      ProcessEventQueue(Session, nullptr);
    } catch (...) {
      Bracket.Rollback();
      throw;
    }
    Bracket.Commit();
  });
}

void TZuRouter::DropEventQueue(TZuSession* Session) {
  if (!Session) return;
  Session->FServerSessionId.Validate();
  if (TZuEventQueue* Queue = Session->FServerSessionId.EventQueue) Queue->Clear();
}

void TZuRouter::SetCommitHandler(TZuSession* Session, std::function<void()> Handler) {
  if (!Session || !Session->FServer) return;
  TSrvSession::ResolveSessionId(Session->FServerSessionId)->FCommitHandler = std::move(Handler);
}

TZuEventRegistration* TZuRouter::Register(TeZuEventHandlerType eType, TfZuEventHandler Handler) {
  TLumMainThread::CheckMainThread(rsRegistrationOffMain);
  auto Registration = std::make_unique<TZuEventRegistration>();
  Registration->EventHandlerType = eType;
  Registration->EventHandler = std::move(Handler);
  FEventHandlerList.push_front(std::move(Registration));
  return FEventHandlerList.front().get();
}

TZuEventRegistration* TZuRouter::RegisterGlobalEventHandler(TfZuEventHandler Handler) {
  return Register(zuGlobalEventHandler, std::move(Handler));
}

TZuEventRegistration* TZuRouter::RegisterFolderEventHandler(TfZuEventHandler Handler) {
  return Register(zuFolderEventHandler, std::move(Handler));
}

TZuEventRegistration* TZuRouter::RegisterMessageEventHandler(TfZuEventHandler Handler) {
  return Register(zuMessageEventHandler, std::move(Handler));
}

TZuEventRegistration* TZuRouter::RegisterNewMailEventHandler(TfZuEventHandler Handler) {
  return Register(zuNewMailEventHandler, std::move(Handler));
}

void TZuRouter::UnregisterEventHandler(const void* Handle) {
  TLumMainThread::CheckMainThread(rsRegistrationOffMain);
  for (auto It = FEventHandlerList.begin(); It != FEventHandlerList.end(); ++It) {
    if (It->get() != Handle) continue;
    // During a delivery the walk may stand on this node: it is skipped now and removed when
    // the delivery ends.
    if (FDeliveryDepth > 0)
      (*It)->FRemoved = true;
    else
      FEventHandlerList.erase(It);
    return;
  }
}

size_t TZuRouter::RegistrationCount() const {
  size_t Count = 0;
  for (const auto& R : FEventHandlerList)
    if (!R->FRemoved) ++Count;
  return Count;
}
