#pragma once
#include <cstdint>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TSQLiteTable;

// The timers of shortcuts that last only for a while: a message stays in Today until
// midnight, in This Week until the week ends, in Unread a few hours after it was read, in Do
// Later until its due time. One timer row names the shortcut and the local time of its
// action; the server's action timer is kept armed for the earliest. Class-level operations
// inside the caller's transaction.
class TAppTimer : public TApp {
 public:
  // Creates the timer row, or moves its time; the action timer is armed no later than the
  // time (it is only ever moved earlier here).
  static void AddUpdate(TDbTables& Tables, int32_t iMessageId, int32_t iFolderId,
                        int32_t iAttachmentId, TeZuTimerAction eTimerAction,
                        double ActionDateTime);
  static void Delete(TDbTables& Tables, const TDbDataTimer& Timer);
  // Carries out a timer read by the caller when it is due (local time, ZuNow): the row goes,
  // its shortcut goes, and a message of a date folder moves on to the next date folder with a
  // new timer. A Do Later shortcut that falls due is not handed to the main window from here
  // (the caller holds the catalog): its message id is appended to DoLaterDue, for the caller
  // to hand over once its transaction has ended.
  static void DoAction(TDbTables& Tables, const TDbDataTimer& Timer,
                       std::vector<int32_t>* DoLaterDue = nullptr);
  // Keyed read; nothing found with appException raises EZuErrorTimerNotFound.
  static bool Read2(TDbTables& Tables, TDbDataTimer& Timer, TeDbKeyId eKeyId,
                    TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // The local midnight that follows the local date-time.
  static double NextMidnight(double LocalDateTime);
  // Conversions between UTC and the computer's local time.
  static double UtcToLocal(double UTCDateTime);
  static double LocalToUtc(double LocalDateTime);
};
