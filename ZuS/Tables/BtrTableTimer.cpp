/*
 * Stores the timers of catalogued messages, each as key columns plus a packed fixed record in
 * FField, or as the record alone when SQL is off. A write turns the row object into a
 * TrBtrRecTimer, packs it into bytes and hands those to the base class, in the SQL form together
 * with a statement that repeats the key values and action time as columns. A read goes the other
 * way: SetKeyBuffer prepares the selection, the base class fetches the record bytes, and these are
 * unpacked into the row object. The columns serve to find and order rows while the record supplies
 * the fields, so both must be written from the same row object.
 */
#include "ZuS/Tables/BtrTableTimer.h"

#include <array>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

// A date-time as the SQL texts write it: general number format, at most 15 significant
// digits, "." as the decimal separator. The reads compare KTM_Adt with the same text the
// writes stored, so a date-time always finds its own row.
std::string DateTimeText(double Value) { return FloatToStrGeneral(Value, 15); }

}  // namespace

// ---- TrBtrRecTimer ------------------------------------------------------------------------------

void TrBtrRecTimer::Pack(uint8_t* Bytes) const {
  // Byte 11 belongs to no field; clearing the buffer first gives it a defined value, so equal
  // timers pack to equal bytes.
  std::memset(Bytes, 0, C_FixedLength);
  // The offsets are the stored format: ids at 0 and 4, attachment at 8 to 9, action at 10,
  // date-time at 12 to 19. Unpack and the records already stored depend on them, so a field can't
  // move on one side alone.
  TBtrRecBytes::PutI32(Bytes + 0, MessageId);
  TBtrRecBytes::PutI32(Bytes + 4, FolderId);
  TBtrRecBytes::PutU16(Bytes + 8, AttachmentId);
  Bytes[10] = TimerAction;
  TBtrRecBytes::PutF64(Bytes + 12, ActionDateTime);
}

// Reads the offsets Pack writes and checks nothing: the caller must supply a full C_FixedLength
// buffer, and a zeroed one gives a timer with all fields zero.
TrBtrRecTimer TrBtrRecTimer::Unpack(const uint8_t* Bytes) {
  TrBtrRecTimer R;
  R.MessageId = TBtrRecBytes::GetI32(Bytes + 0);
  R.FolderId = TBtrRecBytes::GetI32(Bytes + 4);
  R.AttachmentId = TBtrRecBytes::GetU16(Bytes + 8);
  R.TimerAction = Bytes[10];
  R.ActionDateTime = TBtrRecBytes::GetF64(Bytes + 12);
  return R;
}

// ---- TBtrTableTimer -----------------------------------------------------------------------------

TBtrTableTimer::TBtrTableTimer()
    : TBtrCatalogTable(dbTableIdTimer, TrBtrRecTimer::C_FixedLength, TrBtrRecTimer::C_FixedLength,
                       5, 0) {}

// The primary key spans four columns, so one message may have many timers as long as folder,
// attachment or action differs. Because it isn't a single INTEGER PRIMARY KEY column, SQLite keeps
// a separate row id, which the reads below use for ordering. The second index serves look-ups by
// action time and isn't unique, as timers may share one.
bool TBtrTableTimer::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                 bool /*bOverwriteExisting*/) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableTimer";
  Def.TableId = dbTableIdTimer;
  Def.CreateStatement =
      "CREATE TABLE \"KTM.dat\" ( KTM_MId INTEGER NOT NULL, KTM_FId INTEGER NOT NULL, KTM_AId "
      "INTEGER NOT NULL, KTM_Tac INTEGER NOT NULL, KTM_Adt REAL, FField BLOB, PRIMARY KEY "
      "(KTM_MId, KTM_FId, KTM_AId, KTM_Tac) )";
  Def.Indexes = {
      {"KTM_dbTimerDateTimeKey",
       "CREATE INDEX KTM_dbTimerDateTimeKey ON \"KTM.dat\" ( KTM_Adt )"},
  };
  return BtrCreateTable(DbSession, sFileName, Def);
}

void TBtrTableTimer::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbTimerPrimaryKey: FKeyNumber = C_PrimaryKey; break;
    case dbTimerDateTimeKey: FKeyNumber = C_DateTimeKey; break;
    // Raised before FKeyNumber is assigned, so a refused key id leaves the former key number in
    // place.
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// All four parts are needed to address a single timer; with one left out, the statement would also
// reach sibling timers of the same message.
std::string TBtrTableTimer::PrimaryKeyWhere(const TDbDataTimer& R) {
  return Format(
      " WHERE (KTM_MId = %d) AND (KTM_FId = %d)  AND (KTM_AId = %d) AND (KTM_Tac = %d)",
      {R.MessageId, R.FolderId, static_cast<int>(R.AttachmentId), static_cast<int>(R.TimerAction)});
}

// Turns the row object's key fields into the selection for the next read, so the caller must fill
// them beforehand. For a read that isn't dbReadEqual, the primary key narrows to the message id in
// the SQL form: with MessageId 7, every timer of message 7 is selected, whatever folder,
// attachment or action the row object holds.
void TBtrTableTimer::SetKeyBuffer(TDbDataTimer& DataObject, TeDbKeyId eKeyId,
                                  TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                  TSQLiteTable& SqlTable) {
  // On false neither key text nor key bytes are written here, and the read goes on with what is
  // already set.
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  const TDbDataTimer& R = DataObject;
  const bool bEqual = eReadMode == dbReadEqual;
  // The whole primary key finds one timer; a message's timers come in row-id order; by
  // action time, then the row id.
  static constexpr TrSQLiteKeyOrder C_OneTimer{{}, true};
  static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
  static constexpr TrSQLiteKeyOrder C_ByActionTime{{"KTM_Adt"}, false};
  if (FIsSqlEnabled) {
    if (eKeyId == dbTimerPrimaryKey) {
      if (bEqual)
        SqlTable.SetSqlKey(Format(" WHERE (KTM_MId = %d) AND (KTM_FId = %d) AND (KTM_AId = %d) "
                                  "AND (KTM_Tac = %d) ",
                                  {R.MessageId, R.FolderId, static_cast<int>(R.AttachmentId),
                                   static_cast<int>(R.TimerAction)}),
                           C_OneTimer);
      else
        SqlTable.SetSqlKey(Format(" WHERE (KTM_MId = %d) ", {R.MessageId}), C_ByRowId);
      SetFirstPageText(eReadModeSql, SqlTable);
    } else {
      // An ActionDateTime of 45000.5 gives "KTM_Adt = 45000.5" for an equal read, else "KTM_Adt >=
      // 45000.5". Equal matches all share one time, so the row id orders them; the open range
      // needs the action time first, so that the earliest timer due from that moment comes first.
      SqlTable.SetSqlKey(Format(bEqual ? " WHERE (KTM_Adt = %s)" : " WHERE (KTM_Adt >= %s)",
                                {DateTimeText(R.ActionDateTime)}),
                         bEqual ? C_ByRowId : C_ByActionTime);
      if (eReadModeSql == dbReadSqlFirst)
        SqlTable.SetSqlLimitOffsetCondition(
            Format(" LIMIT %d OFFSET %d", {C_ReadRows, FSqlOffsetRows}));
    }
    return;
  }

  // The Btrieve key uses the same offsets as the record, 11 bytes for the primary key or 8 for the
  // date-time. Unlike the SQL form, it takes all four parts whatever the read mode.
  uint8_t* K = PKeyBuffer->Contents.data();
  if (eKeyId == dbTimerPrimaryKey) {
    TBtrRecBytes::PutI32(K, R.MessageId);
    TBtrRecBytes::PutI32(K + 4, R.FolderId);
    TBtrRecBytes::PutU16(K + 8, R.AttachmentId);
    K[10] = static_cast<uint8_t>(R.TimerAction);
  } else {
    TBtrRecBytes::PutF64(K, R.ActionDateTime);
  }
}

// ---- conversions ----

void TBtrTableTimer::BuildFixedRec(const TDbDataTimer& D, TrBtrRecTimer& Rec) {
  Rec = TrBtrRecTimer();
  Rec.MessageId = D.MessageId;
  Rec.FolderId = D.FolderId;
  Rec.AttachmentId = D.AttachmentId;
  // The record has one byte for the action, so only values from 0 to 255 survive being written and
  // read back.
  Rec.TimerAction = static_cast<uint8_t>(D.TimerAction);
  Rec.ActionDateTime = D.ActionDateTime;
}

void TBtrTableTimer::BuildFixedData(const TrBtrRecTimer& Rec, TDbDataTimer& D) {
  // A timer has no variable part, so a row read here never claims to have one.
  D.HasVData = false;
  D.MessageId = Rec.MessageId;
  D.FolderId = Rec.FolderId;
  D.AttachmentId = Rec.AttachmentId;
  D.TimerAction = static_cast<TeZuTimerAction>(Rec.TimerAction);
  D.ActionDateTime = Rec.ActionDateTime;
}

// ---- operations ----

int32_t TBtrTableTimer::CalculateLength(TDbData& DataObject) {
  (void)dynamic_cast<TDbDataTimer&>(DataObject);
  // The same for every timer, as no field varies in length; the cast above only rejects a row
  // object of another type with std::bad_cast.
  return TrBtrRecTimer::C_FixedLength;
}

// Adding a timer whose four key values already exist changes nothing in the SQL form: OR IGNORE
// skips the insert without an SQL error, and the stored row keeps its old action time. Changing
// the time of an existing timer therefore takes Update.
void TBtrTableTimer::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataTimer& D = dynamic_cast<TDbDataTimer&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TLumLog::WriteLogFileNoMax("TBtrTableTimer.Add; " + TraceStateText());
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableTimer.Add; TDbDataTimer.MessageId: %d; TDbDataTimer.FolderId: %d; "
               "TDbDataTimer.AttachmentId: %d; TDbDataTimer.TimerAction: %d",
               {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                static_cast<int>(D.TimerAction)}));
  }
  SetKeyNumber(eKeyId);
  TrBtrRecTimer Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, TrBtrRecTimer::C_FixedLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // VALUES names no columns, so the order must follow the CREATE statement: message, folder,
    // attachment, action, date-time, then the record bound to the "?".
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
        Format("%d, %d, %d, %d, ", {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                                    static_cast<int>(D.TimerAction)}) +
        DateTimeText(D.ActionDateTime) + ", " + "? " + ");";
    if (bSqlLogic) TLumLog::WriteLogFileNoMax("TBtrTableTimer.Add sQueryBlob: " + sQuery);
    DoAddFixed(sQuery, Record.data());
    AcceptDuplicateAdd();
  } else {
    DoAddFixed(Record.data());
  }
}

void TBtrTableTimer::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                           TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                           TSQLiteTable& SqlTable) {
  TDbDataTimer& D = dynamic_cast<TDbDataTimer&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        "TBtrTableTimer.Read2; " + TraceStateText());
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableTimer.Read2 eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);

  std::array<uint8_t, TrBtrRecTimer::C_FixedLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  // Only a successful read touches the row object. Otherwise it still holds the key values the
  // caller searched with, and the trace below shows those rather than a stored row.
  if (FRawResult == 0) BuildFixedData(TrBtrRecTimer::Unpack(Record.data()), D);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableTimer.Read2 After Read; DbData.MessageId: %d; DbData.FolderId: %d; "
               "DbData.AttachmentId: %d; DbData.TimerAction: %d",
               {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                static_cast<int>(D.TimerAction)}));
}

// The SET list and the WHERE text take the four key values from the same row object, so an update
// changes just the action time and the record. A timer whose folder, attachment or action has
// changed in the row object no longer matches its stored row; giving it another key means removing
// the old row and adding a new one.
void TBtrTableTimer::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataTimer& D = dynamic_cast<TDbDataTimer&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        "TBtrTableTimer.Update; " + TraceStateText());
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableTimer.Update; DbData.MessageId: %d; DbData.FolderId: %d; "
               "DbData.AttachmentId: %d; DbData.TimerAction: %d; DbData.ActionDateTime: %s",
               {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                static_cast<int>(D.TimerAction), DateTimeText(D.ActionDateTime)}) +
        "; eKeyId: '" + KeyIdText(eKeyId) + "'");
  }
  SetKeyNumber(eKeyId);
  TrBtrRecTimer Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, TrBtrRecTimer::C_FixedLength> Record{};
  Rec.Pack(Record.data());

  // The date-time column and the record are set in one statement, so a look-up by time can't find
  // a row whose record still holds the former time.
  if (FIsSqlEnabled) {
    // The row is addressed by its own key whichever key it was read by: a date-time is shared
    // by many timers, and an update through it would rewrite all of them with this row's
    // values (or fail on the primary key as soon as there are two).
    const std::string sQuery =
        "UPDATE " + FTable + " SET " +
        Format("KTM_MId = %d, KTM_FId = %d, KTM_AId = %d, KTM_Tac = %d, KTM_Adt = ",
               {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                static_cast<int>(D.TimerAction)}) +
        DateTimeText(D.ActionDateTime) + ", " + "FField" + " = ?" + PrimaryKeyWhere(D) + ";";
    if (bSqlLogic)
      TLumLog::WriteLogFileNoMax("TBtrTableTimer.Update sUpdateFixedQueryBlob: " + sQuery);
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecTimer::C_FixedLength);
  } else {
    DoUpdateFixed(Record.data(), TrBtrRecTimer::C_FixedLength);
  }
}
