/*
 * Keeps the rows that say when a message's shortcut leaves its folder, and carries a row out once
 * its time has come. AddUpdate writes a row and passes its time to the action timer; DoAction
 * later removes the row and the shortcut and, for a date folder, may add the next shortcut and
 * call AddUpdate again, so that one message can pass through a chain of timers. Action times are
 * compared with ZuNow in local time, while a message's receive time is UTC and goes through
 * UtcToLocal first.
 */
#include "ZuS/App/AppTimer.h"

#include <cmath>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumTimestamp.h"
#include "Zu/ZuRelativeDate.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvTimer.h"

namespace {

constexpr int32_t C_UnreadFolderId = 22;
constexpr int32_t C_DoLaterFolderId = 28;
constexpr int32_t C_TodayFolderId = 72;
constexpr int32_t C_YesterdayFolderId = 73;
constexpr int32_t C_ThisWeekFolderId = 74;
constexpr int32_t C_LastWeekFolderId = 75;
constexpr int32_t C_Last30DaysFolderId = 77;

TDbTable& TimerTable(TDbTables& Tables) {
  if (!Tables.Timer) throw ELumException("Assertion failure");
  return *Tables.Timer;
}

// The action timer is optional: without one the row is still written and nothing is armed.
void ArmLessThan(TDbTables& Tables, double ActionDateTime) {
  if (Tables.ActionTimer) Tables.ActionTimer->ArmLessThan(ActionDateTime);
}

}  // namespace

// Whole numbers are midnights, so 45000.75 gives 45001. A time exactly at midnight gives the
// midnight after it, 45001 to 45002, so a timer set from its own due time still moves forward.
double TAppTimer::NextMidnight(double LocalDateTime) { return std::floor(LocalDateTime) + 1; }

// A date-time of 0 passes through unshifted; the zone offset would otherwise turn an unset value
// into a date.
double TAppTimer::UtcToLocal(double UTCDateTime) {
  if (UTCDateTime == 0) return 0;
  TLumTimestamp Stamp;
  Stamp.PutUTCDateTime(UTCDateTime);
  return Stamp.GetLocalDateTime();
}

double TAppTimer::LocalToUtc(double LocalDateTime) {
  if (LocalDateTime == 0) return 0;
  TLumTimestamp Stamp;
  Stamp.PutLocalDateTime(LocalDateTime);
  return Stamp.GetUTCDateTime();
}

void TAppTimer::AddUpdate(TDbTables& Tables, int32_t iMessageId, int32_t iFolderId,
                          int32_t iAttachmentId, TeZuTimerAction eTimerAction,
                          double ActionDateTime) {
  TraceEntered("TAppTimer.AddUpdate");
  TDbTable& Table = TimerTable(Tables);
  TDbDataTimer Row;
  Row.MessageId = iMessageId;
  Row.FolderId = iFolderId;
  Row.AttachmentId = static_cast<uint16_t>(iAttachmentId);
  Row.TimerAction = eTimerAction;
  TSQLiteTable Cursor;
  Table.ReadFixed2(Row, dbTimerPrimaryKey, dbReadEqual, dbLockWait, dbReadSqlCurrent, Cursor);
  if (Table.CheckResultEofNotFound()) {
    // The key fields are set again so that the new row does not depend on what the failed read
    // left in Row.
    Row.MessageId = iMessageId;
    Row.FolderId = iFolderId;
    Row.AttachmentId = static_cast<uint16_t>(iAttachmentId);
    Row.TimerAction = eTimerAction;
    Row.ActionDateTime = ActionDateTime;
    Table.Add(Row, dbTimerPrimaryKey);
    Table.CheckResult();
    ArmLessThan(Tables, ActionDateTime);
  } else if (Row.ActionDateTime != ActionDateTime) {
    // Reached only when the stored time differs; the same time again neither writes the row nor
    // touches the action timer.
    Row.ActionDateTime = ActionDateTime;
    Table.Update(Row, dbTimerPrimaryKey);
    Table.CheckResult();
    ArmLessThan(Tables, ActionDateTime);
  }
}

void TAppTimer::Delete(TDbTables& Tables, const TDbDataTimer& Timer) {
  TDbTable& Table = TimerTable(Tables);
  // With SQL the four key fields go into the condition and no row has to be read first.
  if (Table.FIsSqlEnabled) {
    Table.FSqlDeleteCondition =
        Format(" WHERE (KTM_MId = %d) AND (KTM_FId = %d) AND (KTM_AId = %d) AND (KTM_Tac = %d)",
               {Timer.MessageId, Timer.FolderId, int32_t(Timer.AttachmentId),
                int32_t(Timer.TimerAction)});
    Table.Delete(true, false);
    Table.CheckResult();
    return;
  }
  TDbDataTimer Row;
  Row.MessageId = Timer.MessageId;
  Row.FolderId = Timer.FolderId;
  Row.AttachmentId = Timer.AttachmentId;
  Row.TimerAction = Timer.TimerAction;
  // Here the delete acts on the row just read, so the read comes first and takes a lock. A row
  // already gone ends the call quietly.
  TSQLiteTable Cursor;
  Table.ReadFixed2(Row, dbTimerPrimaryKey, dbReadEqual, dbLockWait, dbReadSqlCurrent, Cursor);
  if (Table.CheckResultEofNotFound()) return;
  Table.Delete(false, false);
  Table.CheckResult();
}

bool TAppTimer::Read2(TDbTables& Tables, TDbDataTimer& Timer, TeDbKeyId eKeyId,
                      TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                      TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  TDbTable& Table = TimerTable(Tables);
  Table.Read2(Timer, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw EZuErrorTimerNotFound(rsZuErrorTimerNotFound);
  return false;
}

void TAppTimer::DoAction(TDbTables& Tables, const TDbDataTimer& Timer,
                         std::vector<int32_t>* DoLaterDue) {
  TraceEntered("TAppTimer.DoAction");
  const double Now = ZuNow();
  if (Now < Timer.ActionDateTime) return;
  // The row goes before anything else: the early returns below then leave no spent timer behind,
  // and AddUpdate at the end can write a fresh row even for the same folder.
  Delete(Tables, Timer);
  if (Timer.TimerAction != zuTimerShortcutDelete) return;

  TDbDataShortcut Shortcut;
  TAppShortcut::BuildMessageKey(Shortcut, Timer.FolderId, Timer.MessageId, Timer.AttachmentId);
  if (!TAppShortcut::ReadMessageKey(Tables, Shortcut, dbLockWait, appNoException)) return;
  // A message marked unread again keeps its Unread shortcut; only the timer is gone.
  if (Timer.FolderId == C_UnreadFolderId && Shortcut.IsUnread) return;

  // The message list and the Outlook item belong to the main thread, which may itself be
  // waiting for the catalog: the caller hands the message over after its commit.
  if (Timer.FolderId == C_DoLaterFolderId && DoLaterDue) DoLaterDue->push_back(Timer.MessageId);

  TAppShortcut::Delete(Tables, Shortcut, false);

  if (Timer.FolderId != C_TodayFolderId && Timer.FolderId != C_ThisWeekFolderId &&
      Timer.FolderId != C_Last30DaysFolderId)
    return;
  TDbDataSummary Summary;
  Summary.MessageId = Timer.MessageId;
  TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
  const int Relative = CalculateRelativeDate(UtcToLocal(Summary.ReceiveDateTime));
  int32_t iNextFolderId = 0;
  double NextAction = 0;
  // The folder alone does not decide, the message's age must agree. A Today timer due at 45001.0
  // for a message that now counts as yesterday's moves it to Yesterday, with the next action at
  // 45002.0. Last 30 Days follows itself: the shortcut is added again and looked at once more at
  // the next midnight.
  if (Timer.FolderId == C_TodayFolderId && (Relative & C_ZuRelativeYesterday)) {
    iNextFolderId = C_YesterdayFolderId;
    NextAction = NextMidnight(Now);
  } else if (Timer.FolderId == C_ThisWeekFolderId && (Relative & C_ZuRelativeLastWeek)) {
    iNextFolderId = C_LastWeekFolderId;
    NextAction = EndOfWeek(Now);
  } else if (Timer.FolderId == C_Last30DaysFolderId && (Relative & C_ZuRelativeLast30Days)) {
    iNextFolderId = C_Last30DaysFolderId;
    NextAction = NextMidnight(Now);
  }
  // No match means that the message leaves the date folders without a successor.
  if (iNextFolderId == 0) return;
  TAppShortcut::Add(Tables, iNextFolderId, Summary, nullptr);
  AddUpdate(Tables, Timer.MessageId, iNextFolderId, 0, zuTimerShortcutDelete, NextAction);
}
