#include "ZuS/Txn/TxnRetry.h"

#include <algorithm>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoItemUpdater.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppMessage.h"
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

// The first detail waiting for a retry (read with no lock); false when none waits.
bool ReadFirstRetry(TDbTables& Tables, TDbDataDetail& Detail, TeDbReadSql eReadSql) {
  TSQLiteTable Cursor;  // a cursor of its own: every read starts afresh
  return TAppMessage::ReadDetail(Tables, Detail, dbDetailRetryKey, dbReadFirst, dbNoLock,
                                 appNoException, eReadSql, Cursor);
}

// Whether Outlook may accept the active state on a later try: the item was locked, refused or
// changed under us. Any other failure will not go away by itself.
bool IsPassingRefusal(const std::exception& E) {
  return dynamic_cast<const EMdoReadDenied*>(&E) || dynamic_cast<const EMdoUpdateDenied*>(&E) ||
         dynamic_cast<const EMdoObjectChanged*>(&E);
}

// A date read back a little ahead of what its wait allows is no clock set back: a clock slewed
// or stepped by less than this only delays its retry by as much.
constexpr double C_TxnRetrySetBackMargin = 1.0 / 86400.0;

// Whether a stored retry date is due now: reached, or further ahead than the longest wait it
// can have been given (only a clock set back since it was written puts it there; waiting
// for it would hold the retry back for as long as the clock went back).
bool TxnRetryIsSetBack(double RetryDateTime, double LongestWait, double Now) {
  return RetryDateTime > Now + LongestWait + C_TxnRetrySetBackMargin;
}
bool TxnRetryIsDue(double RetryDateTime, double LongestWait, double Now) {
  return RetryDateTime <= Now || TxnRetryIsSetBack(RetryDateTime, LongestWait, Now);
}
// The next retry time handed to the caller's wait: now for a date the clock's setting back left
// ahead, so the caller's wait does not take it over.
double TxnRetryNextTime(double RetryDateTime, double LongestWait, double Now) {
  return TxnRetryIsSetBack(RetryDateTime, LongestWait, Now) ? Now : RetryDateTime;
}

}  // namespace

// ---- TTxnRetryNextDetail ------------------------------------------------------------------------

void TTxnRetryNextDetail::ProcessServer(TSrvSession* Session) {
  Trace("TTxnRetryNextDetail.ProcessServer ENTERED");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataDetail Detail;
  TDbDataSummary Summary;
  bool bExit = true;
  Session->BeginTransaction();
  try {
    Trace("TTxnRetryNextDetail before first RetryDateTime: ");
    const bool bFound = ReadFirstRetry(Tables, Detail, dbReadSqlFirst);
    const double Now = UTCNow();
    Trace("TTxnRetryNextDetail after first RetryDateTime: " + FloatToStrGeneral(Detail.RetryDateTime) +
          "; UtcNow: " + FloatToStrGeneral(Now) + "; CheckResultEofNotFound: " +
          (bFound ? "False" : "True") + "; Detail.MessageId: " + std::to_string(Detail.MessageId));
    bExit = !bFound || !TxnRetryIsDue(Detail.RetryDateTime, LongestRetryWait(Detail.RetryCount), Now) ||
            Detail.MessageId <= 0;
    Trace(std::string("TTxnRetryNextDetail bExit: ") + (bExit ? "True" : "False"));
    if (!bFound) Detail.RetryDateTime = 0;
    if (!bExit) {
      Summary.MessageId = Detail.MessageId;
      TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
    }
    Session->EndTransaction();
  } catch (...) {
    TLumLog::WriteLogFileNoMax(" TTxnRetryNextDetail.ProcessServer (1) AbortTransaction");
    Session->AbortTransaction();
    throw;
  }
  if (bExit) {
    NextRetryDateTime = TxnRetryNextTime(Detail.RetryDateTime, LongestRetryWait(Detail.RetryCount), UTCNow());
    return;
  }

  // Outlook is written outside any catalog transaction: the item updater may wait for the
  // store, and no other thread must wait for the catalog meanwhile.
  bool bSetActiveDone = false;
  if (Detail.RetrySetActive) {
    TMdoItemUpdater* Updater = new TMdoItemUpdater("Background Set Active", mdoIgnoreUndo);
    try {
      Updater->SetActive(static_cast<TeMdoActive>(Summary.Active));
      Updater->AddItem(Summary.StoreId, Summary.EntryId, Summary.FolderEntryId);
      Updater->Process();
      Updater->Release();
      bSetActiveDone = true;
    } catch (const Exception& E) {
      Updater->Release();
      ErrorMessage = E.what();
      if (!IsPassingRefusal(E)) {
        bSetActiveDone = true;
        RetryAborted = true;
      }
    } catch (...) {
      Updater->Release();
      throw;
    }
  }
  if (Detail.RetryReadAttach) {
    // Synchronisation then reads the message and its attachments again, as for a change the
    // store reported.
    if (TMdoStore* Store = TMdoSession::Instance().FindStore(Summary.StoreId, mdoNoException))
      if (std::shared_ptr<TMdoStoreAdviseSink> Sink = Store->GetAdviseSink())
        Sink->SimulateModifyEvent(MAPI_MESSAGE, Summary.EntryId, Summary.FolderEntryId);
  }

  Session->BeginTransaction();
  try {
    TAppFolder::LockRootFolder(Tables);
    TDbDataDetail Row;
    Row.MessageId = Detail.MessageId;
    TAppMessage::ReadDetailPK(Tables, Row, dbLockWait, appException);
    Row.RetryDateTime = 0;
    if (bSetActiveDone) Row.RetrySetActive = false;
    TAppMessage::SetRetryInfo(Summary, Row);
    TAppMessage::UpdateDetail(Tables, Row, dbDetailRetryKey);
    TDbDataDetail First;
    NextRetryDateTime = ReadFirstRetry(Tables, First, dbReadSqlFirst)
                            ? TxnRetryNextTime(First.RetryDateTime, LongestRetryWait(First.RetryCount), UTCNow())
                            : 0;
    Session->EndTransaction();
  } catch (...) {
    TLumLog::WriteLogFileNoMax(" TTxnRetryNextDetail.ProcessServer (2) AbortTransaction");
    Session->AbortTransaction();
    throw;
  }
}

double TTxnRetryNextDetail::LongestRetryWait(int32_t RetryCount) {
  // TAppMessage::SetRetryInfo waits at most the count (after its increment) times a step.
  return double(std::max(RetryCount, 0)) * TAppMessage::C_RetryStepSeconds / 86400.0;
}

// ---- TTxnRetryNextEvent -------------------------------------------------------------------------

double TTxnRetryNextEvent::RetryWait(int32_t RetryCount) {
  return double(RetryCount) * double(RetryCount) / 86400.0;
}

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
    if (!TxnRetryIsDue(Row->RetryDateTime, RetryWait(Row->RetryCount), Now) ||
        int32_t(EventList.size()) >= MaxEvents) {
      NextRetryDateTime = TxnRetryNextTime(Row->RetryDateTime, RetryWait(Row->RetryCount), Now);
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
