/*
 * Stores retry events in "KRE.dat" as a fixed 36-byte record plus a variable part of four entry
 * ids, in an SQL table or a Btrieve record file; FIsSqlEnabled picks the form inside each
 * operation. A write runs from the row through BuildFixedRec, BuildVariableRec (skipped for
 * fixed-only updates) and Pack to the base class. A read runs from SetKeyBuffer through the base
 * class to Unpack, BuildFixedData and, for a full read, BuildVariableData. The outcome is left in
 * FRawResult, and the row's HasVData decides whether Update accepts it.
 */
#include "ZuS/Tables/BtrTableRetryEvent.h"

#include <array>
#include <cstring>
#include <vector>

#include "Lum/LumFormat.h"
#include "Lum/LumTimestamp.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

// Variable-part slots, in stored order.
enum : size_t { vfEntryId, vfOldEntryId, vfParentEntryId, vfOldParentEntryId };

// The retry time as an SQL number ("0" for none).
std::string RetryTimeText(double RetryDateTime) { return FloatToStrGeneral(RetryDateTime); }

}  // namespace

// ---- TrBtrRecRetryEvent ---------------------------------------------------------------------------

void TrBtrRecRetryEvent::Pack(uint8_t* b) const {
  // Bytes 28 to 31 are written by no line below, so this clearing is what makes them 0 in the
  // stored record.
  std::memset(b, 0, C_FixedLength);
  TBtrRecBytes::PutU32(b + 0, RetryId);
  // The packed layout puts the 8-byte double at offset 4, where a C++ struct would normally be
  // padded; that is why the fields are placed one by one instead of copying the struct.
  TBtrRecBytes::PutF64(b + 4, RetryDateTime);
  TBtrRecBytes::PutU16(b + 12, RetryCount);
  b[14] = EventProps;
  b[15] = IsSimulated;
  TBtrRecBytes::PutU32(b + 16, StoreId);
  TBtrRecBytes::PutU32(b + 20, ObjectType);
  TBtrRecBytes::PutU32(b + 24, EventType);
  TBtrRecBytes::PutU32(b + 32, VLength);
}

// Reads the same offsets as Pack and passes over bytes 28 to 31. The caller must supply at least
// 36 bytes; nothing here checks the length.
TrBtrRecRetryEvent TrBtrRecRetryEvent::Unpack(const uint8_t* b) {
  TrBtrRecRetryEvent R;
  R.RetryId = TBtrRecBytes::GetU32(b + 0);
  R.RetryDateTime = TBtrRecBytes::GetF64(b + 4);
  R.RetryCount = TBtrRecBytes::GetU16(b + 12);
  R.EventProps = b[14];
  R.IsSimulated = b[15];
  R.StoreId = TBtrRecBytes::GetU32(b + 16);
  R.ObjectType = TBtrRecBytes::GetU32(b + 20);
  R.EventType = TBtrRecBytes::GetU32(b + 24);
  R.VLength = TBtrRecBytes::GetU32(b + 32);
  return R;
}

// ---- TBtrTableRetryEvent --------------------------------------------------------------------------

TBtrTableRetryEvent::TBtrTableRetryEvent()
    : TBtrCatalogTable(dbTableIdRetryEvent, TrBtrRecRetryEvent::C_FixedLength,
                       TrBtrRecRetryEvent::C_BufferLength, 2, 3) {}

bool TBtrTableRetryEvent::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                      bool /*bOverwriteExisting*/) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableRetryEvent";
  Def.TableId = dbTableIdRetryEvent;
  // An INTEGER column that is the whole primary key is SQLite's row id, so Add can insert NULL
  // there and have the next id assigned.
  Def.CreateStatement =
      "CREATE TABLE \"KRE.dat\" ( KRE_RId INTEGER NOT NULL, KRE_Rdt REAL, FField BLOB, VField "
      "BLOB, PRIMARY KEY (KRE_RId) )";
  // Serves the reads by retry time, which select on KRE_Rdt and are ordered by it.
  Def.Indexes = {
      {"KRE_RetryDateTime", "CREATE INDEX KRE_RetryDateTime ON \"KRE.dat\" ( KRE_Rdt )"},
  };
  return BtrCreateTable(DbSession, sFileName, Def);
}

// Turns the key id into the record file's key number. An id not listed raises, so a wrong key
// stops an operation before it reads or writes.
void TBtrTableRetryEvent::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbRetryEventPrimaryKey: FKeyNumber = 0; break;
    // The record file is created with this number: it has no key 1.
    case dbRetryEventRetryKey: FKeyNumber = 2; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// Prepares the search of a read, either as key bytes (Btrieve) or as a WHERE text with its order
// (SQL). With RetryId 7 on the primary key, dbReadEqual gives "KRE_RId = 7" and every other mode
// "KRE_RId >= 7".
void TBtrTableRetryEvent::SetKeyBuffer(TDbDataRetryEvent& Row, TeDbKeyId eKeyId,
                                       TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                       TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  const bool bEqual = eReadMode == dbReadEqual;
  if (!FIsSqlEnabled) {
    // The key bytes use the record's own encoding: 4 bytes for the id or 8 for the time, from the
    // start of the buffer.
    uint8_t* Key = PKeyBuffer->Contents.data();
    if (eKeyId == dbRetryEventPrimaryKey)
      TBtrRecBytes::PutU32(Key, static_cast<uint32_t>(Row.RetryId));
    else
      TBtrRecBytes::PutF64(Key, Row.RetryDateTime);
    return;
  }
  // By retry id, the row id (an exact read finds one row); by retry time, then the row id.
  static constexpr TrSQLiteKeyOrder C_OneEvent{{}, true};
  static constexpr TrSQLiteKeyOrder C_ByRetryId{{"KRE_RId"}, true};
  static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
  // Unlike the retry id, a retry time need not be unique, as several events can be due at the same
  // moment; hence false here.
  static constexpr TrSQLiteKeyOrder C_ByRetryTime{{"KRE_Rdt"}, false};
  if (eKeyId == dbRetryEventPrimaryKey)
    SqlTable.SetSqlKey(
        Format(bEqual ? " WHERE (KRE_RId = %d)" : " WHERE (KRE_RId >= %d)", {Row.RetryId}),
        bEqual ? C_OneEvent : C_ByRetryId);
  else
    SqlTable.SetSqlKey(Format(bEqual ? " WHERE (KRE_Rdt = %s)" : " WHERE (KRE_Rdt >= %s)",
                              {RetryTimeText(Row.RetryDateTime)}),
                       bEqual ? C_ByRowId : C_ByRetryTime);
  SetFirstPageText(eReadModeSql, SqlTable);
}

// Copies the row's plain values only. The entry ids and their length are left to BuildVariableRec,
// which has to run afterwards because the record is reset here.
void TBtrTableRetryEvent::BuildFixedRec(const TDbDataRetryEvent& D, TrBtrRecRetryEvent& R) {
  R = TrBtrRecRetryEvent();
  R.RetryId = static_cast<uint32_t>(D.RetryId);
  R.RetryDateTime = D.RetryDateTime;
  R.RetryCount = D.RetryCount;
  // The set fits one byte, so only the first byte is kept: member 2 alone gives the value 4.
  R.EventProps = D.EventProps.ToBytes()[0];
  R.IsSimulated = D.IsSimulated ? 1 : 0;
  R.StoreId = static_cast<uint32_t>(D.StoreId);
  R.ObjectType = D.ObjectType;
  R.EventType = D.EventType;
}

// The reverse of BuildFixedRec. The row's entry id texts are not touched, so they may still belong
// to whatever the row held before.
void TBtrTableRetryEvent::BuildFixedData(const TrBtrRecRetryEvent& R, TDbDataRetryEvent& D) {
  D.RetryId = static_cast<int32_t>(R.RetryId);
  D.RetryDateTime = R.RetryDateTime;
  D.RetryCount = R.RetryCount;
  D.EventProps = TteZuMapiEventProps::FromBytes(&R.EventProps);
  D.IsSimulated = R.IsSimulated != 0;
  D.StoreId = static_cast<int32_t>(R.StoreId);
  D.ObjectType = R.ObjectType;
  D.EventType = R.EventType;
  // Only BuildVariableData or a successful Add sets this again. Until then Update refuses the row,
  // which keeps leftover entry ids from being written over the stored ones.
  D.HasVData = false;
  D.VLength = static_cast<int32_t>(R.VLength);
}

// Packs the four texts in slot order; BuildVariableData reads them back by the same slots, so
// changing the enum's order would mix up the ids of stored rows.
void TBtrTableRetryEvent::BuildVariableRec(TDbDataRetryEvent& D, TrBtrRecRetryEvent& R,
                                           std::unique_ptr<uint8_t[]>& pBuffer) {
  std::array<std::string, C_VFields> Fields;
  Fields[vfEntryId] = StoredText(D.EntryId);
  Fields[vfOldEntryId] = StoredText(D.OldEntryId);
  Fields[vfParentEntryId] = StoredText(D.ParentEntryId);
  Fields[vfOldParentEntryId] = StoredText(D.OldParentEntryId);
  const int32_t iLength = PackVariablePart(Fields, pBuffer);
  // Has to be set before the record is packed, or the stored record would claim an empty variable
  // part.
  R.VLength = static_cast<uint32_t>(iLength);
  D.VLength = iLength;
}

// P and L are parallel arrays with one entry per slot: the field's start and its length.
void TBtrTableRetryEvent::BuildVariableData(TDbDataRetryEvent& D, const uint8_t* const* P,
                                            const uint16_t* L) {
  auto Field = [&](size_t i) { return AnsiFieldText(P, L, i); };
  D.EntryId = Field(vfEntryId);
  D.OldEntryId = Field(vfOldEntryId);
  D.ParentEntryId = Field(vfParentEntryId);
  D.OldParentEntryId = Field(vfOldParentEntryId);
  // A damaged variable part leaves HasVData false, so such a row can be looked at but Update will
  // not write it back.
  D.HasVData = !FVDataDamaged;
}

// Right only once the row's VLength is current, that is after a read or a BuildVariableRec: a
// variable part of 200 bytes gives 236.
int32_t TBtrTableRetryEvent::CalculateLength(TDbData& DataObject) {
  return TrBtrRecRetryEvent::C_FixedLength + dynamic_cast<TDbDataRetryEvent&>(DataObject).VLength;
}

// Writes the retry time both as a number and as a date. Without SQL logging it returns before
// doing the conversion, which may throw for a time that has no date.
void TBtrTableRetryEvent::TraceDateTime(const std::string& Prefix,
                                        const TDbDataRetryEvent& Row) const {
  if (!bSqlLogic) return;
  std::string sDate;
  try {
    TLumTimestamp Timestamp;
    Timestamp.PutUTCDateTime(Row.RetryDateTime);
    sDate = Timestamp.GetRFC822();
  } catch (const std::exception&) {
    sDate = "?";  // a trace line never stops the operation
  }
  Trace(Prefix + std::to_string(Row.RetryId) + "; DbData.RetryDateTime as float: " +
        FloatToStrGeneral(Row.RetryDateTime) + "; DbData.RetryDateTime as DateTime: " + sDate);
}

// Builds the complete record first and writes it last, so an invalid key id or an overlong entry
// id raises with nothing stored.
void TBtrTableRetryEvent::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataRetryEvent&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("TBtrTableRetryEvent.Add; " + TraceStateText());
  Trace("TBtrTableRetryEvent.Add; TDbDataRetryEvent.RetryId: " + std::to_string(Row.RetryId) +
        "; RetryDateTime: " + FloatToStrGeneral(Row.RetryDateTime));

  SetKeyNumber(eKeyId);
  TrBtrRecRetryEvent Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // RetryId 0 with no retry time gives "VALUES ( NULL, 0, ?, ? );", the two marks standing for
    // FField and VField. OR IGNORE turns an id that exists already into an insert of nothing
    // instead of a failed statement.
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
        (Row.RetryId == 0 ? std::string("NULL") : std::to_string(Row.RetryId)) + ", " +
        RetryTimeText(Row.RetryDateTime) + ", " + "?, ? " + ");";
    Trace("TBtrTableRetryEvent.Add sQueryBlob: " + sQuery);
    DoAddVariable(sQuery, Record.data(), static_cast<int32_t>(Rec.VLength), std::move(pBuffer));
  } else {
    DoAddVariable(Record.data(), static_cast<int32_t>(Rec.VLength), std::move(pBuffer));
  }
  // The row's entry ids now equal the stored ones, so it counts as loaded. A row added with
  // RetryId 0 still has to be read again before an update can find it.
  if (FRawResult == 0) Row.HasVData = true;
}

void TBtrTableRetryEvent::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataRetryEvent&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("TBtrTableRetryEvent.Read2 entered");
  Trace(std::string("TBtrTableRetryEvent.Read2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; eKeyId: " + KeyIdText(eKeyId) +
        "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) + "; eReadMode: " +
        ReadModeText(eReadMode) + "; eReadModeSql: " + ReadSqlText(eReadModeSql));

  // Must come before the read, which searches by the key bytes or SQL texts prepared here.
  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic) {
    TraceDateTime("TBtrTableRetryEvent before Read DbData.RetryId: ", Row);
    Trace("FSqlWhereCondition: " + SqlTable.FSqlWhereCondition +
          "; FSqlLimitOffsetCondition: " + SqlTable.FSqlLimitOffsetCondition);
  }
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  std::unique_ptr<uint8_t[]> pBuffer;
  std::array<const uint8_t*, C_VFields> Fields{};
  std::array<uint16_t, C_VFields> Lengths{};
  int32_t iPrimaryKey = 0;
  if (FIsSqlEnabled)
    Trace("TBtrTableRetryEvent.Read2 Size of rRec: " + std::to_string(FRecBufferLength));
  ReadVariableRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, pBuffer,
                     Fields, Lengths, SqlTable);
  // On any other result the row keeps its old values; the caller has to look at the result, not at
  // the row.
  if (FRawResult != 0) return;
  // The fixed part goes first because BuildFixedData clears HasVData; in the reverse order the
  // flag would end up false and block a later Update.
  BuildFixedData(TrBtrRecRetryEvent::Unpack(Record.data()), Row);
  BuildVariableData(Row, Fields.data(), Lengths.data());
  // A row added with RetryId 0 was packed before its id was known, so its FField holds 0. The row
  // id is the true one.
  if (FIsSqlEnabled) Row.RetryId = iPrimaryKey;
  TraceDateTime("TBtrTableRetryEvent.Read2 After Read DbData.RetryId: ", Row);
}

// Takes the same path as Read2 without unpacking entry ids. The row can then go to UpdateFixed,
// but not to Update.
void TBtrTableRetryEvent::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId,
                                     TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                                     TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataRetryEvent&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("TBtrTableRetryEvent.ReadFixed2 entered");
  Trace("TBtrTableRetryEvent.ReadFixed2; " + TraceStateText());
  Trace("TBtrTableRetryEvent.ReadFixed2 eReadMode: " + ReadModeText(eReadMode));

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;
  BuildFixedData(TrBtrRecRetryEvent::Unpack(Record.data()), Row);
  // As in Read2, the id inside the record may be 0.
  if (FIsSqlEnabled) Row.RetryId = iPrimaryKey;
  TraceDateTime("TBtrTableRetryEvent.ReadFixed2 After Read DbData.RetryId: ", Row);
}

void TBtrTableRetryEvent::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataRetryEvent&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  // Checked before anything is built, so a refused row is left unchanged.
  if (!Row.HasVData) RaiseExceptionNoVData();
  Trace("TBtrTableRetryEvent.Update; " + TraceStateText());
  Trace("TBtrTableRetryEvent.Update; DbData.RetryId: " + std::to_string(Row.RetryId) +
        "; eKeyId: " + KeyIdText(eKeyId));

  // BuildVariableRec overwrites Row.VLength, so the old length has to be saved first: when the ids
  // grow from 120 to 150 bytes, the write below is given both numbers.
  const int32_t iPrevVLength = Row.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecRetryEvent Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // KRE_Rdt repeats the time held in FField and must change with it, or reads by retry time
    // would find the event under its old time. The row is chosen by RetryId whatever the key id.
    const std::string sQuery = "UPDATE " + FTable + " SET " + "KRE_Rdt" + " = " +
                               RetryTimeText(Row.RetryDateTime) + ", " + "FField" + " = ?, " +
                               "VField" + " = ?" +
                               Format(" WHERE (KRE_RId = %d)", {Row.RetryId}) + ";";
    Trace("TBtrTableRetryEvent.Update sUpdateQueryBlob: " + sQuery);
    DoUpdateVariable(sQuery, Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
  }
  Trace("TBtrTableRetryEvent.Update rRec.RetryId: " + std::to_string(Rec.RetryId));
  Trace("TBtrTableRetryEvent.Update DbData.RetryId: " + std::to_string(Row.RetryId));
}

// Needs no HasVData, so it suits rows from ReadFixed2, for instance to set the next retry time and
// count. The record form sends 32 of the 36 bytes.
void TBtrTableRetryEvent::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataRetryEvent&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("TBtrTableRetryEvent.UpdateFixed; " + TraceStateText());
  Trace("TBtrTableRetryEvent.Update; DbData.RetryId: " + std::to_string(Row.RetryId) +
        "; eKeyId: " + KeyIdText(eKeyId));

  SetKeyNumber(eKeyId);
  TrBtrRecRetryEvent Rec;
  BuildFixedRec(Row, Rec);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // VField is not in the SET list, which is what keeps the stored entry ids.
    const std::string sQuery = "UPDATE " + FTable + " SET " + "KRE_Rdt" + " = " +
                               RetryTimeText(Row.RetryDateTime) + ", " + "FField" + " = ?" +
                               Format(" WHERE (KRE_RId = %d)", {Row.RetryId}) + ";";
    Trace("TBtrTableRetryEvent.UpdateFixed sUpdateFixedQueryBlob: " + sQuery);
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecRetryEvent::C_FixedLength);
  } else {
    // Everything but VLength: the stored entry ids stay.
    DoUpdateFixed(Record.data(), TrBtrRecRetryEvent::C_FixedLength - 4);
  }
  Trace("TBtrTableRetryEvent.UpdateFixed rRec.RetryId: " + std::to_string(Rec.RetryId));
  Trace("TBtrTableRetryEvent.UpdateFixed DbData.RetryId: " + std::to_string(Row.RetryId));
}
