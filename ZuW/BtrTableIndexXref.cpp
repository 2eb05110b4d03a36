#include "ZuW/BtrTableIndexXref.h"

#include <cstring>

#include "Lum/LumFormat.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

TBtrTableIndexXref::TBtrTableIndexXref()
    : TBtrCatalogTable(dbTableIdIndexXref, TrBtrRecIndexXref::C_Length, TrBtrRecIndexXref::C_Length,
                       1, 0) {}

bool TBtrTableIndexXref::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                     bool /*bOverwriteExisting*/) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableIndexXref";
  Def.TableId = dbTableIdIndexXref;
  Def.CreateStatement =
      "CREATE TABLE \"KWX.dat\" ( KWX_DId INTEGER NOT NULL, FField BLOB, PRIMARY KEY (KWX_DId) )";
  Def.bAnalyze = true;
  return BtrCreateTable(DbSession, sFileName, Def);
}

void TBtrTableIndexXref::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbIndexXrefPrimaryKey: FKeyNumber = 0; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableIndexXref::SetKeyBuffer(TDbDataIndexXref& Row, TeDbKeyId eKeyId,
                                      TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                      TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;
  if (!FIsSqlEnabled) {
    TBtrRecBytes::PutI32(PKeyBuffer->Contents.data(), Row.DocId);
    return;
  }
  static constexpr TrSQLiteKeyOrder C_OneDoc{{}, true};
  static constexpr TrSQLiteKeyOrder C_ByDoc{{"KWX_DId"}, true};
  const bool bEqual = eReadMode == dbReadEqual;
  SqlTable.SetSqlKey(
      Format(bEqual ? " WHERE (KWX_DId = %d) " : " WHERE (KWX_DId >= %d) ", {Row.DocId}),
      bEqual ? C_OneDoc : C_ByDoc);
  SetFirstPageText(eReadModeSql, SqlTable);
}

void TBtrTableIndexXref::BuildFixedRec(const TDbDataIndexXref& Row, uint8_t* b) {
  std::memset(b, 0, TrBtrRecIndexXref::C_Length);
  TBtrRecBytes::PutI32(b + 0, Row.DocId);
  TBtrRecBytes::PutI32(b + 4, Row.MessageId);
  TBtrRecBytes::PutU16(b + 8, Row.AttachmentId);
  b[10] = Row.IsDeleted ? 1 : 0;
  b[11] = static_cast<uint8_t>(Row.ItemType);
  TBtrRecBytes::PutF64(b + 12, Row.DocDateTime);
}

void TBtrTableIndexXref::BuildFixedData(const uint8_t* b, TDbDataIndexXref& Row) {
  Row.DocId = TBtrRecBytes::GetI32(b + 0);
  Row.MessageId = TBtrRecBytes::GetI32(b + 4);
  Row.AttachmentId = TBtrRecBytes::GetU16(b + 8);
  Row.IsDeleted = b[10] != 0;
  Row.ItemType = static_cast<TeMdoItemType>(b[11]);
  Row.DocDateTime = TBtrRecBytes::GetF64(b + 12);
  Row.HasVData = false;
}

int32_t TBtrTableIndexXref::CalculateLength(TDbData&) { return TrBtrRecIndexXref::C_Length; }

void TBtrTableIndexXref::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexXref&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  uint8_t Record[TrBtrRecIndexXref::C_Length];
  BuildFixedRec(Row, Record);
  if (!FIsSqlEnabled) {
    DoAddFixed(Record);
    return;
  }
  const std::string Query = "INSERT OR IGNORE INTO " + FTable +
                            Format(" VALUES ( %d, ? );", {Row.DocId});
  if (FIsSqlLogging) SqlTrace("TBtrTableIndexXref.Add; " + TraceStateText() + "; " + Query);
  DoAddFixed(Query, Record);
}

void TBtrTableIndexXref::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexXref&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  uint8_t Record[TrBtrRecIndexXref::C_Length];
  BuildFixedRec(Row, Record);
  if (!FIsSqlEnabled) {
    DoUpdateFixed(Record, TrBtrRecIndexXref::C_Length);
    return;
  }
  const std::string Query =
      "UPDATE " + FTable + Format(" SET FField = ? WHERE (KWX_DId = %d);", {Row.DocId});
  if (FIsSqlLogging) SqlTrace("TBtrTableIndexXref.Update; " + TraceStateText() + "; " + Query);
  DoUpdateFixed(Query, Record, TrBtrRecIndexXref::C_Length);
}

void TBtrTableIndexXref::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  Update(DataObject, eKeyId);
}

void TBtrTableIndexXref::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                               TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                               TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataIndexXref&>(DataObject);
  InitializeResultFlags();
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexXref.Read2; " + TraceStateText() + "; eReadMode: " +
             ReadModeText(eReadMode) + "; DocId: " + std::to_string(Row.DocId));
  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  uint8_t Record[TrBtrRecIndexXref::C_Length];
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record, eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;
  BuildFixedData(Record, Row);
}

void TBtrTableIndexXref::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                    TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                    TSQLiteTable& SqlTable) {
  Read2(DataObject, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
}
