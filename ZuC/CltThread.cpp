#include "ZuC/CltThread.h"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuRouter.h"

namespace {

std::mutex GHookLock;
std::function<bool()> GIsDragging;
std::function<void(int32_t)> GSleep;

constexpr char rsHandOverInTransaction[] =
    "Software error - a worker thread handed its events over while it held a catalog "
    "transaction.";

bool IsDragging() {
  std::function<bool()> Query;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Query = GIsDragging;
  }
  try {
    return Query && Query();
  } catch (...) {
    return false;
  }
}

}  // namespace

void TCltThread::SetName(const std::string& sName) {
  // The kernel's limit is 16 bytes with the terminating zero.
  const std::string Short = sName.substr(0, 15);
  pthread_setname_np(pthread_self(), Short.c_str());
}

std::string TCltThread::GetName() {
  char Buffer[32] = {};
  if (pthread_getname_np(pthread_self(), Buffer, sizeof(Buffer)) != 0) return {};
  return Buffer;
}

void TCltThread::SetIsDraggingQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GIsDragging = std::move(Query);
}

void TCltThread::SetSleep(std::function<void(int32_t)> Sleep) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GSleep = std::move(Sleep);
}

void TCltThread::Sleep(int32_t Milliseconds) {
  std::function<void(int32_t)> Hook;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Hook = GSleep;
  }
  if (Hook) {
    Hook(Milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void TCltThread::SynchronizeEvents(TZuSession* SessionObject) {
  if (!SessionObject || !SessionObject->FServer) return;
  // The queue of the session's server session (the client's pointer is refreshed only by a
  // delivery).
  TZuEventQueue* Queue = SessionObject->FServerSessionId.EventQueue;
  if (!Queue || Queue->Count() == 0) return;
  // Holding the catalog while the main thread is asked to deliver would deadlock as soon as
  // the main thread wants the catalog; and the delivery must not run in our transaction.
  if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen())
    throw ELumException(rsHandOverInTransaction);
  // The main thread goes on serving the drag; a stale answer only costs one more step.
  while (IsDragging()) Sleep(100);
  FSessionObject = SessionObject;
  Router->DeliverOnMainThread(SessionObject);
}

void CltProcessAndHandOver(TTxn& Txn, TZuSession* Session, const std::function<void()>& HandOver) {
  TZuRouter* const R = Router;
  if (R) R->SetCommitHandler(Session, HandOver);
  try {
    Txn.Process(Session, zuDeferredEvents);
  } catch (...) {
    try {
      if (R) R->SetCommitHandler(Session, nullptr);
      if (HandOver) HandOver();
    } catch (...) {
      // The request's own failure is the one to report.
    }
    throw;
  }
  if (R) R->SetCommitHandler(Session, nullptr);
  if (HandOver) HandOver();
}

TeZuEventMode CltThreadEventMode() {
  return !TLumMainThread::HasMainThread() || TLumMainThread::IsMainThread() ? zuImmediateEvents
                                                                             : zuDeferredEvents;
}
