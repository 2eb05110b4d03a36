/*
 * Stores a set of message ids, one integer per row, either as SQL rows or as raw four-byte
 * records, depending on FIsSqlEnabled. Add, Update and Read2 reset the result flags first, and
 * each moves the id through a small little-endian record that the base class writes or reads. The
 * outcome is left in the base class's result fields, so Read2 checks FRawResult before it decodes
 * anything.
 */
#include "ZuW/BtrTableIndexQueue.h"

#include "Lum/LumFormat.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

TBtrTableIndexQueue::TBtrTableIndexQueue()
    : TBtrCatalogTable(dbTableIdIndexQueue, C_Length, C_Length, 1, 0) {}

// The overwrite flag is not used: passing true changes nothing about what is handed to
// BtrCreateTable.
bool TBtrTableIndexQueue::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                      bool /*bOverwriteExisting*/) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableIndexQueue";
  Def.TableId = dbTableIdIndexQueue;
  // Add inserts by position, without naming columns, so the id has to stay the first column and
  // the record the second.
  Def.CreateStatement =
      "CREATE TABLE \"KWQ.dat\" ( KWQ_MId INTEGER NOT NULL, FField BLOB, PRIMARY KEY (KWQ_MId) )";
  Def.bAnalyze = true;
  return BtrCreateTable(DbSession, sFileName, Def);
}

void TBtrTableIndexQueue::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbIndexQueuePrimaryKey: FKeyNumber = 0; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableIndexQueue::SetKeyBuffer(TDbDataIndexQueue& Row, TeDbKeyId eKeyId,
                                       TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                       TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;
  if (!FIsSqlEnabled) {
    // The raw key has the same little-endian bytes as the stored record.
    TBtrRecBytes::PutI32(PKeyBuffer->Contents.data(), Row.MessageId);
    return;
  }
  // An exact read on the primary key matches at most one row, so it needs no order column; the
  // range read does.
  static constexpr TrSQLiteKeyOrder C_One{{}, true};
  static constexpr TrSQLiteKeyOrder C_ById{{"KWQ_MId"}, true};
  const bool bEqual = eReadMode == dbReadEqual;
  // The exact read (the filing asks it for every message it queues) binds its value: one
  // text, and one statement, for every id.
  if (bEqual)
    SqlTable.SetSqlKey(" WHERE (KWQ_MId = ?) ", C_One, {Row.MessageId});
  else
    SqlTable.SetSqlKey(Format(" WHERE (KWQ_MId >= %d) ", {Row.MessageId}), C_ById);
  SetFirstPageText(eReadModeSql, SqlTable);
}

int32_t TBtrTableIndexQueue::CalculateLength(TDbData&) { return C_Length; }

void TBtrTableIndexQueue::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexQueue&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  uint8_t Record[C_Length];
  TBtrRecBytes::PutI32(Record, Row.MessageId);
  if (!FIsSqlEnabled) {
    DoAddFixed(Record);
    return;
  }
  // The message id is bound: one text, and one statement, for every message queued.
  if (FAddSql.Empty()) FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ? );");
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexQueue.Add; " + TraceStateText() + "; INSERT OR IGNORE INTO " + FTable +
             Format(" VALUES ( %d, ? );", {Row.MessageId}));
  const TSQLiteArg Values[] = {Row.MessageId, FixedPartArg(Record)};
  DoSqlWrite(FAddSql, Values, true, "DoAddFixed");
  // INSERT OR IGNORE writes nothing for an id that is already queued. This call turns that outcome
  // into a success, so queueing the same message twice leaves one row and raises no error.
  AcceptDuplicateAdd();
}

void TBtrTableIndexQueue::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexQueue&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  uint8_t Record[C_Length];
  TBtrRecBytes::PutI32(Record, Row.MessageId);
  if (!FIsSqlEnabled) {
    DoUpdateFixed(Record, C_Length);
    return;
  }
  // The row is found by the same id that goes into the record, so an update never moves an entry
  // to another id.
  DoUpdateFixed("UPDATE " + FTable + Format(" SET FField = ? WHERE (KWQ_MId = %d);", {Row.MessageId}),
                Record, C_Length);
}

void TBtrTableIndexQueue::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  Update(DataObject, eKeyId);
}

void TBtrTableIndexQueue::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataIndexQueue&>(DataObject);
  InitializeResultFlags();
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexQueue.Read2; " + TraceStateText() + "; eReadMode: " +
             ReadModeText(eReadMode) + "; MessageId: " + std::to_string(Row.MessageId));
  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  uint8_t Record[C_Length];
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record, eReadMode, eLockMode, SqlTable);
  // After a failed read Record was possibly never filled, so it must not be decoded; the row keeps
  // the id that was asked for.
  if (FRawResult != 0) return;
  // The id can differ from the one asked for: with 3 and 8 queued, a range read from 5 returns 8.
  Row.MessageId = TBtrRecBytes::GetI32(Record);
}

void TBtrTableIndexQueue::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId,
                                     TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                                     TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  Read2(DataObject, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
}
