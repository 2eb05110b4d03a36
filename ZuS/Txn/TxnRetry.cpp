#include "ZuS/Txn/TxnRetry.h"

#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/SrvTimer.h"

namespace {

void Trace(const std::string& sText) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(sText);
}

std::mutex& HandlerLock() {
  static std::mutex Lock;
  return Lock;
}
TTxnTimerAction::TfDoLaterFinished& Handler() {
  static TTxnTimerAction::TfDoLaterFinished H;
  return H;
}

// Hands the message ids to the main thread; called after the commit of their batch.
void HandOver(std::vector<int32_t>& MessageIds) {
  if (MessageIds.empty()) return;
  TTxnTimerAction::TfDoLaterFinished H;
  {
    std::lock_guard<std::mutex> Guard(HandlerLock());
    H = Handler();
  }
  if (H) {
    for (int32_t iId : MessageIds) TLumMainThread::Post([H, iId] { H(iId); });
  }
  MessageIds.clear();
}

}  // namespace

// ---- TTxnRetryNextEvent -------------------------------------------------------------------------

void TTxnRetryNextEvent::ProcessServer(TSrvSession* Session) {
  Trace("TTxnRetryNextEvent.ProcessServer ENTERED");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppFolder::LockRootFolder(Tables);
  TDbTable& Table = *Tables.RetryEvent;
  Trace(" TTxnRetryNextEvent.ProcessServer going to Delete previous events; EventList.count: " +
        std::to_string(EventList.size()));
  for (const auto& Handed : EventList) {
    TDbDataRetryEvent Stored;
    Stored.RetryId = Handed->RetryId;
    TSQLiteTable Cursor;
    Table.Read2(Stored, dbRetryEventPrimaryKey, dbReadEqual, dbLockWait, dbReadSqlCurrent, Cursor);
    if (Table.CheckResultEofNotFound() || Stored.RetryDateTime != Handed->RetryDateTime) continue;
    if (Table.FIsSqlEnabled) {
      Table.FSqlDeleteCondition = Format(" WHERE (KRE_RId = %d)", {Stored.RetryId});
      Table.Delete(true, false);
    } else {
      Table.Delete(false, false);
    }
    Table.CheckResult();
  }
  EventList.clear();

  Trace(" TTxnRetryNextEvent.ProcessServer Read first event from the queue");
  auto Row = std::make_unique<TDbDataRetryEvent>();
  TSQLiteTable Cursor;
  Table.Read2(*Row, dbRetryEventRetryKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
  const double Now = UTCNow();
  for (;;) {
    if (Table.CheckResultEofNotFound()) {
      NextRetryDateTime = 0;
      return;
    }
    if (Row->RetryDateTime > Now || int32_t(EventList.size()) >= MaxEvents) {
      NextRetryDateTime = Row->RetryDateTime;
      return;
    }
    EventList.push_back(std::move(Row));
    Row = std::make_unique<TDbDataRetryEvent>();
    Table.Read2(*Row, dbRetryEventRetryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
}

// ---- TTxnRetryQueueEvent ------------------------------------------------------------------------

void TTxnRetryQueueEvent::ProcessServer(TSrvSession* Session) {
  Trace("TTxnRetryQueueEvent.ProcessServer ENTERED");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppFolder::LockRootFolder(Tables);
  TDbTable& Table = *Tables.RetryEvent;
  if (Event.RetryId != 0) {
    TDbDataRetryEvent Stored;
    Stored.RetryId = Event.RetryId;
    TSQLiteTable Cursor;
    Table.Read2(Stored, dbRetryEventPrimaryKey, dbReadEqual, dbLockWait, dbReadSqlCurrent, Cursor);
    if (!Table.CheckResultEofNotFound()) {
      Event.HasVData = true;
      Table.Update(Event, dbRetryEventPrimaryKey);
      Table.CheckResult();
      return;
    }
  }
  Event.RetryId = 0;
  Event.HasVData = true;
  TSQLiteLockGuard Guard;
  Table.Add(Event, dbRetryEventPrimaryKey);
  Table.CheckResult();
  if (Event.RetryId == 0) Event.RetryId = static_cast<int32_t>(Table.GetLastInsertRowId());
}

// ---- TTxnTimerAction ----------------------------------------------------------------------------

void TTxnTimerAction::SetDoLaterFinishedHandler(TfDoLaterFinished H) {
  std::lock_guard<std::mutex> Guard(HandlerLock());
  Handler() = std::move(H);
}

void TTxnTimerAction::ProcessServer(TSrvSession* Session) {
  Trace("TTxnTimerAction.ProcessServer ENTERED");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  std::vector<int32_t> DoLaterDue;
  double RearmAt = 0;
  Session->BeginTransaction();
  try {
    int32_t iCountdown = MaxTransactionSize();
    TAppFolder::LockRootFolder(Tables);
    Tables.Timer->FSqlOffsetRows = 0;
    for (;;) {
      TDbDataTimer Timer;
      TSQLiteTable Cursor;
      if (!TAppTimer::Read2(Tables, Timer, dbTimerDateTimeKey, dbReadFirst, dbLockWait,
                            appNoException, dbReadSqlFirst, Cursor))
        break;
      if (Timer.ActionDateTime > ZuNow()) {
        RearmAt = Timer.ActionDateTime;
        break;
      }
      TAppTimer::DoAction(Tables, Timer, &DoLaterDue);
      ++ActionCount;
      if (--iCountdown <= 0) {
        Session->EndTransaction();
        HandOver(DoLaterDue);
        Session->BeginTransaction();
        iCountdown = MaxTransactionSize();
        TAppFolder::LockRootFolder(Tables);
      }
    }
    Session->EndTransaction();
  } catch (...) {
    TLumLog::WriteLogFileNoMax(" TTxnTimerAction.ProcessServer AbortTransaction");
    Session->AbortTransaction();
    throw;
  }
  HandOver(DoLaterDue);
  if (RearmAt != 0 && Tables.ActionTimer) Tables.ActionTimer->ArmLessThan(RearmAt);
}
