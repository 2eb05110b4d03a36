#include "ZuS/Tables/BtrTableTimer.h"

#include <array>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

void PutI32(uint8_t* P, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(U >> (8 * I));
}
int32_t GetI32(const uint8_t* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= static_cast<uint32_t>(P[I]) << (8 * I);
  return static_cast<int32_t>(U);
}
void PutU16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
uint16_t GetU16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] | (static_cast<uint16_t>(P[1]) << 8));
}
void PutF64(uint8_t* P, double V) {
  uint64_t U = 0;
  std::memcpy(&U, &V, sizeof U);
  for (int I = 0; I < 8; ++I) P[I] = static_cast<uint8_t>(U >> (8 * I));
}
double GetF64(const uint8_t* P) {
  uint64_t U = 0;
  for (int I = 0; I < 8; ++I) U |= static_cast<uint64_t>(P[I]) << (8 * I);
  double V = 0;
  std::memcpy(&V, &U, sizeof V);
  return V;
}

// A date-time as the SQL texts write it: general number format, at most 15 significant
// digits, "." as the decimal separator. The reads compare KTM_Adt with the same text the
// writes stored, so a date-time always finds its own row.
std::string DateTimeText(double Value) { return FloatToStrGeneral(Value, 15); }

const char* BoolText(bool b) { return b ? "True" : "False"; }

bool TransactionOpen() { return CatalogSqlDb && CatalogSqlDb->IsTransactionOpen(); }

std::string KeyIdName(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: return "dbKeyNoCurrencyChange";
    case dbTimerPrimaryKey: return "dbTimerPrimaryKey";
    case dbTimerDateTimeKey: return "dbTimerDateTimeKey";
    default: return std::to_string(static_cast<int>(eKeyId));
  }
}

const char* const C_TableName = "TBtrTableTimer";

// Runs the creation statements as one unit: under the catalog lock and inside a savepoint,
// so that no other thread's statement comes between them and a failure leaves neither the
// table nor its index behind. Returns the result of the first statement.
int32_t RunCreateStatements(const std::vector<std::string>& Statements) {
  TSQLiteLockGuard Lock;
  CatalogSqlDb->ExecSQL("SAVEPOINT KepFindCreateTable");
  try {
    int32_t iFirstResult = -1;
    for (const std::string& sSQL : Statements) {
      const int32_t iResult = CatalogSqlDb->ExecSQL(sSQL);
      if (iFirstResult < 0) iFirstResult = iResult;
      if (iResult != 0)
        throw ESQLiteException(Format("Statement failed with result %d: %s", {iResult, sSQL}),
                               iResult);
    }
    CatalogSqlDb->ExecSQL("RELEASE KepFindCreateTable");
    return iFirstResult;
  } catch (...) {
    try {
      CatalogSqlDb->ExecSQL("ROLLBACK TO KepFindCreateTable");
      CatalogSqlDb->ExecSQL("RELEASE KepFindCreateTable");
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace

// ---- TrBtrRecTimer ------------------------------------------------------------------------------

void TrBtrRecTimer::Pack(uint8_t* Bytes) const {
  std::memset(Bytes, 0, C_FixedLength);
  PutI32(Bytes + 0, MessageId);
  PutI32(Bytes + 4, FolderId);
  PutU16(Bytes + 8, AttachmentId);
  Bytes[10] = TimerAction;
  PutF64(Bytes + 12, ActionDateTime);
}

TrBtrRecTimer TrBtrRecTimer::Unpack(const uint8_t* Bytes) {
  TrBtrRecTimer R;
  R.MessageId = GetI32(Bytes + 0);
  R.FolderId = GetI32(Bytes + 4);
  R.AttachmentId = GetU16(Bytes + 8);
  R.TimerAction = Bytes[10];
  R.ActionDateTime = GetF64(Bytes + 12);
  return R;
}

// ---- TBtrTableTimer -----------------------------------------------------------------------------

TBtrTableTimer::TBtrTableTimer() {
  FIsSqlEnabled = SqlMigratedTable;
  FIsSqlLogging = bKepFullLogging;
  FIsSqlTableCreate = true;
  FIsSqlTable = FIsSqlEnabled;
  FRecBufferLength = TrBtrRecTimer::C_FixedLength;
  FRecFixedLength = TrBtrRecTimer::C_FixedLength;
  FFixedBlobIndex = 5;
  FVariableBlobIndex = 0;  // no variable part
  FTable = std::string("\"") + acDbTableName[dbTableIdTimer] + "\"";
}

bool TBtrTableTimer::CreateTable(TDbSession* DbSession, const std::string& /*sFileName*/,
                                 bool /*bOverwriteExisting*/) {
  const std::string sName = acDbTableName[dbTableIdTimer];
  if (!SqlMigratedTable) {
    // Old record files are only read, for migration; this build has no engine to make one.
    TBtrTable::CheckTableCreateResult(DbSession, BTR_ErrBtrieveNotLoaded, sName);
    return false;
  }
  if (!CatalogSqlDb) {
    TraceStartup(std::string(C_TableName) + " CatalogSqlDb not assigned");
    throw ELumException(
        Format("Cannot create table \"%s\": the catalog database is not open.", {sName}));
  }
  int32_t iResult = 0;
  if (!CatalogSqlDb->TableExists(sName)) {
    const std::string sQuoted = "\"" + sName + "\"";
    const std::string sIndex = sName.substr(0, sName.size() - 4);
    try {
      iResult = RunCreateStatements({
          "CREATE TABLE " + sQuoted +
              " ( KTM_MId INTEGER NOT NULL, KTM_FId INTEGER NOT NULL, KTM_AId INTEGER NOT "
              "NULL, KTM_Tac INTEGER NOT NULL, KTM_Adt REAL, FField BLOB, PRIMARY KEY "
              "(KTM_MId, KTM_FId, KTM_AId, KTM_Tac) )",
          "CREATE INDEX " + sIndex + "_dbTimerDateTimeKey ON " + sQuoted + " ( KTM_Adt )",
          "Analyze " + sQuoted,
      });
    } catch (...) {
      const std::string sLine = std::string(C_TableName) + " " + sQuoted + " Create ERROR";
      TLumLog::WriteLogFileNoMax(sLine);
      TraceStartup(sLine);
      throw;
    }
  }
  TBtrTable::CheckTableCreateResult(DbSession, iResult, sName);
  return iResult == 0 || iResult == SQLITE_DONE;
}

void TBtrTableTimer::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbTimerPrimaryKey: FKeyNumber = C_PrimaryKey; break;
    case dbTimerDateTimeKey: FKeyNumber = C_DateTimeKey; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

std::string TBtrTableTimer::PrimaryKeyWhere(const TDbDataTimer& R) {
  return Format(
      " WHERE (KTM_MId = %d) AND (KTM_FId = %d)  AND (KTM_AId = %d) AND (KTM_Tac = %d)",
      {R.MessageId, R.FolderId, static_cast<int>(R.AttachmentId), static_cast<int>(R.TimerAction)});
}

void TBtrTableTimer::SetKeyBuffer(TDbDataTimer& DataObject, TeDbKeyId eKeyId,
                                  TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                  TSQLiteTable& SqlTable) {
  if (FReadModeNoKeyChange.Contains(eReadMode)) return;
  if (FIsSqlEnabled && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;

  SetKeyNumber(eKeyId);
  SqlTable.SetSqlLimitOffsetCondition("");
  if (eKeyId == dbKeyNoCurrencyChange) return;

  const TDbDataTimer& R = DataObject;
  const bool bEqual = eReadMode == dbReadEqual;
  if (FIsSqlEnabled) {
    if (eKeyId == dbTimerPrimaryKey) {
      SqlTable.SetSqlWhereCondition(
          bEqual ? Format(" WHERE (KTM_MId = %d) AND (KTM_FId = %d) AND (KTM_AId = %d) AND "
                          "(KTM_Tac = %d) ",
                          {R.MessageId, R.FolderId, static_cast<int>(R.AttachmentId),
                           static_cast<int>(R.TimerAction)})
                 : Format(" WHERE (KTM_MId = %d) ", {R.MessageId}));
      if (eReadModeSql == dbReadSqlFirst)
        SqlTable.SetSqlLimitOffsetCondition(Format(" LIMIT %d OFFSET %d", {C_ReadRows, 0}));
    } else {
      SqlTable.SetSqlWhereCondition(
          Format(bEqual ? " WHERE (KTM_Adt = %s)" : " WHERE (KTM_Adt >= %s)",
                 {DateTimeText(R.ActionDateTime)}));
      if (eReadModeSql == dbReadSqlFirst)
        SqlTable.SetSqlLimitOffsetCondition(
            Format(" LIMIT %d OFFSET %d", {C_ReadRows, FSqlOffsetRows}));
    }
    return;
  }

  uint8_t* K = PKeyBuffer->Contents.data();
  if (eKeyId == dbTimerPrimaryKey) {
    PutI32(K, R.MessageId);
    PutI32(K + 4, R.FolderId);
    PutU16(K + 8, R.AttachmentId);
    K[10] = static_cast<uint8_t>(R.TimerAction);
  } else {
    PutF64(K, R.ActionDateTime);
  }
}

// ---- conversions ----

void TBtrTableTimer::BuildFixedRec(const TDbDataTimer& D, TrBtrRecTimer& Rec) {
  Rec = TrBtrRecTimer();
  Rec.MessageId = D.MessageId;
  Rec.FolderId = D.FolderId;
  Rec.AttachmentId = D.AttachmentId;
  Rec.TimerAction = static_cast<uint8_t>(D.TimerAction);
  Rec.ActionDateTime = D.ActionDateTime;
}

void TBtrTableTimer::BuildFixedData(const TrBtrRecTimer& Rec, TDbDataTimer& D) {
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
  return TrBtrRecTimer::C_FixedLength;
}

void TBtrTableTimer::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataTimer& D = dynamic_cast<TDbDataTimer&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TLumLog::WriteLogFileNoMax(std::string("TBtrTableTimer.Add; CatalogSqlDb.IsTransactionOpen: ") +
                               BoolText(TransactionOpen()) +
                               "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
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
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
        Format("%d, %d, %d, %d, ", {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                                    static_cast<int>(D.TimerAction)}) +
        DateTimeText(D.ActionDateTime) + ", " + "? " + ");";
    if (bSqlLogic) TLumLog::WriteLogFileNoMax("TBtrTableTimer.Add sQueryBlob: " + sQuery);
    DoAddFixed(sQuery, Record.data());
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
        std::string("TBtrTableTimer.Read2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableTimer.Read2 eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);

  std::array<uint8_t, TrBtrRecTimer::C_FixedLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  if (FIsSqlEnabled)
    DoReadFixed2(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record.data(), eReadMode, eLockMode);
  if (FRawResult == 0) BuildFixedData(TrBtrRecTimer::Unpack(Record.data()), D);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableTimer.Read2 After Read; DbData.MessageId: %d; DbData.FolderId: %d; "
               "DbData.AttachmentId: %d; DbData.TimerAction: %d",
               {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                static_cast<int>(D.TimerAction)}));
}

void TBtrTableTimer::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataTimer& D = dynamic_cast<TDbDataTimer&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableTimer.Update; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableTimer.Update; DbData.MessageId: %d; DbData.FolderId: %d; "
               "DbData.AttachmentId: %d; DbData.TimerAction: %d; DbData.ActionDateTime: %s",
               {D.MessageId, D.FolderId, static_cast<int>(D.AttachmentId),
                static_cast<int>(D.TimerAction), DateTimeText(D.ActionDateTime)}) +
        "; eKeyId: '" + KeyIdName(eKeyId) + "'");
  }
  SetKeyNumber(eKeyId);
  TrBtrRecTimer Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, TrBtrRecTimer::C_FixedLength> Record{};
  Rec.Pack(Record.data());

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
