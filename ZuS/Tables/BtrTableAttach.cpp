/*
 * Moves attachment rows between TDbDataAttach objects and the stored records of "KAT.dat", in the
 * SQL form or the Btrieve form. A write fills the fixed record, then packs the texts, whose total
 * length belongs in that record, and only then turns it into bytes for one of the base table's
 * write calls. A read prepares the key from the row object's ids, lets the base table fetch, and
 * changes the row object's fields only when FRawResult is 0. HasVData links the two directions: it
 * tells whether the object holds its texts, and Update refuses a row without them.
 */
#include "ZuS/Tables/BtrTableAttach.h"

#include <array>
#include <cstring>
#include <typeinfo>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

// ---- TrBtrRecAttach -----------------------------------------------------------------------------

void TrBtrRecAttach::Pack(uint8_t* Bytes) const {
  // Clears bytes 10 to 17 and 22 to 33, which no field below writes, so equal rows give equal
  // bytes. The target must hold at least 38 bytes.
  std::memset(Bytes, 0, C_FixedLength);
  TBtrRecBytes::PutI32(Bytes + 0, MessageId);
  TBtrRecBytes::PutU16(Bytes + 4, AttachmentId);
  TBtrRecBytes::PutU16(Bytes + 6, RowVersion);
  Bytes[8] = AttachmentType;
  Bytes[9] = AttachMethod;
  TBtrRecBytes::PutI32(Bytes + 18, Size);
  // VLength fills the last four bytes, 34 to 37. UpdateFixed depends on that place: in the Btrieve
  // form it sends four bytes less to leave the stored length alone.
  TBtrRecBytes::PutI32(Bytes + 34, VLength);
}

// Reads the same offsets that Pack writes, so the two must change together. It reaches byte 37
// without checking a length, so the caller has to supply 38 bytes.
TrBtrRecAttach TrBtrRecAttach::Unpack(const uint8_t* Bytes) {
  TrBtrRecAttach R;
  R.MessageId = TBtrRecBytes::GetI32(Bytes + 0);
  R.AttachmentId = TBtrRecBytes::GetU16(Bytes + 4);
  R.RowVersion = TBtrRecBytes::GetU16(Bytes + 6);
  R.AttachmentType = Bytes[8];
  R.AttachMethod = Bytes[9];
  R.Size = TBtrRecBytes::GetI32(Bytes + 18);
  R.VLength = TBtrRecBytes::GetI32(Bytes + 34);
  return R;
}

// ---- TBtrTableAttach ----------------------------------------------------------------------------

TBtrTableAttach::TBtrTableAttach()
    : TBtrCatalogTable(dbTableIdAttach, TrBtrRecAttach::C_FixedLength, C_BufferLength, 2, 3) {}

bool TBtrTableAttach::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                  bool /*bOverwriteExisting*/) {
  // BtrieveFile keeps its empty segment list, which is why BtrCreateTable ends in the create error
  // when the catalog is in the Btrieve form.
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableAttach";
  Def.TableId = dbTableIdAttach;
  // The two-column primary key is what lets Add detect a duplicate. Its index starts with MId, so
  // it also serves the reads of a whole message, and no further index is listed.
  Def.CreateStatement =
      "CREATE TABLE \"KAT.dat\" ( MId INTEGER NOT NULL, AId INTEGER NOT NULL, FField BLOB, "
      "VField BLOB, PRIMARY KEY (MId, AId) )";
  Def.bAnalyze = false;
  Def.bLogErrorToFullLog = false;
  return BtrCreateTable(DbSession, sFileName, Def);
}

// An id other than these two goes to RaiseExceptionInvalidKeyId without FKeyNumber being changed
// first.
void TBtrTableAttach::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbAttachPrimaryKey: FKeyNumber = C_PrimaryKey; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableAttach::SetKeyBuffer(TDbDataAttach& DataObject, TeDbKeyId eKeyId,
                                   TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                   TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  if (FIsSqlEnabled) {
    // An exact read finds one attachment; a message's attachments come in row-id order.
    static constexpr TrSQLiteKeyOrder C_OneAttachment{{}, true};
    static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
    // For message 12 and attachment 3, an exact read gives " WHERE (MId = 12) AND (AId = 3)". Any
    // other mode gives " WHERE (MId = 12)", and the attachment number in the row object plays no
    // part.
    if (eReadMode == dbReadEqual)
      SqlTable.SetSqlKey(KeyWhere(DataObject), C_OneAttachment);
    else
      SqlTable.SetSqlKey(Format(" WHERE (MId = %d)", {DataObject.MessageId}), C_ByRowId);
    SetFirstPageText(eReadModeSql, SqlTable);
    return;
  }
  // The Btrieve key has the layout of the record's first six bytes: four for the message id, then
  // two for the attachment number. Both are written whatever the read mode.
  uint8_t* K = PKeyBuffer->Contents.data();
  TBtrRecBytes::PutI32(K, DataObject.MessageId);
  TBtrRecBytes::PutU16(K + 4, DataObject.AttachmentId);
}

// The leading space lets the text follow a SET list directly. Both updates find their row by it,
// so changing an id in the row object makes them address a different row.
std::string TBtrTableAttach::KeyWhere(const TDbDataAttach& R) const {
  return Format(" WHERE (MId = %d) AND (AId = %d)",
                {R.MessageId, static_cast<int>(R.AttachmentId)});
}

// ---- conversions ----

void TBtrTableAttach::BuildFixedRec(const TDbDataAttach& D, TrBtrRecAttach& Rec) {
  // Starting from a fresh record drops leftovers of an earlier use and leaves VLength at 0 until
  // BuildVariableRec sets it.
  Rec = TrBtrRecAttach();
  Rec.MessageId = D.MessageId;
  Rec.AttachmentId = D.AttachmentId;
  Rec.RowVersion = D.RowVersion;
  // Kind and method are stored in one byte each, so their enumerators have to stay within 0 to
  // 255.
  Rec.AttachmentType = static_cast<uint8_t>(D.AttachmentType);
  Rec.AttachMethod = static_cast<uint8_t>(D.AttachMethod);
  Rec.Size = D.Size;
}

void TBtrTableAttach::BuildFixedData(const TrBtrRecAttach& Rec, TDbDataAttach& D) {
  // Cleared here because the fixed bytes bring no texts. A full read therefore has to call
  // BuildVariableData afterwards, which sets the flag again.
  D.HasVData = false;
  D.MessageId = Rec.MessageId;
  D.AttachmentId = Rec.AttachmentId;
  D.RowVersion = Rec.RowVersion;
  D.AttachmentType = static_cast<TeMdoAttachmentType>(Rec.AttachmentType);
  D.AttachMethod = static_cast<TeMdoAttachMethod>(Rec.AttachMethod);
  D.Size = Rec.Size;
  D.VLength = Rec.VLength;
}

void TBtrTableAttach::BuildVariableRec(TDbDataAttach& D, TrBtrRecAttach& Rec,
                                       std::unique_ptr<uint8_t[]>& pBuffer) {
  // The two wide texts pass through StoredText as characters and become bytes only after it. Slots
  // not assigned here are packed as empty strings, which keeps the slot numbers of the others
  // stable.
  std::array<std::string, C_VFields> aText;
  aText[C_SlotContentType] = StoredText(D.ContentType);
  aText[C_SlotAttachmentName] = TBtrRecBytes::U16ToBytes(StoredText(D.AttachmentName));
  aText[C_SlotFilename] = TBtrRecBytes::U16ToBytes(StoredText(D.Filename));
  const int32_t iLength = PackVariablePart(aText, pBuffer);
  // Record and row object get the same length, so the next Update knows how long the stored part
  // was.
  Rec.VLength = iLength;
  D.VLength = iLength;
}

void TBtrTableAttach::BuildVariableData(TDbDataAttach& D, const uint8_t* const* aFieldPointers,
                                        const uint16_t* aFieldLengths) {
  // Damaged variable data leaves the flag false, so Update will not write such texts back over the
  // stored row.
  D.HasVData = !FVDataDamaged;
  D.ContentType = AnsiFieldText(aFieldPointers, aFieldLengths, C_SlotContentType);
  D.AttachmentName = WideFieldText(aFieldPointers, aFieldLengths, C_SlotAttachmentName);
  D.Filename = WideFieldText(aFieldPointers, aFieldLengths, C_SlotFilename);
}

// ---- operations ----

int32_t TBtrTableAttach::CalculateLength(TDbData& DataObject) {
  // A variable part of 50 bytes gives 88. VLength dates from the last read or pack, so texts
  // edited since then are not counted.
  return TrBtrRecAttach::C_FixedLength + dynamic_cast<TDbDataAttach&>(DataObject).VLength;
}

void TBtrTableAttach::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  TrBtrRecAttach Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, C_BufferLength> Record{};
  // Packing has to wait for BuildVariableRec, or the stored VLength would be 0. Only the first 38
  // bytes of the buffer are filled; the texts travel in pBuffer.
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // No column names are given, so the values must keep the order of the CREATE TABLE statement:
    // MId, AId, then FField and VField for the two placeholders.
    const std::string sQuery = "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
                               Format("%d, %d, ", {D.MessageId, static_cast<int>(D.AttachmentId)}) +
                               "?, ?" + ");";
    DoAddVariable(sQuery, Record.data(), Rec.VLength, std::move(pBuffer));
    // Has to follow the insert and precede the FRawResult test below, since it decides how an
    // ignored duplicate is reported.
    AcceptDuplicateAdd();
  } else {
    DoAddVariable(Record.data(), Rec.VLength, std::move(pBuffer));
  }
  // The caller supplied the texts, so a later Update of the same object needs no read first.
  if (FRawResult == 0) D.HasVData = true;
}

void TBtrTableAttach::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                            TSQLiteTable& SqlTable) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TLumLog::WriteLogFileNoMax(
        "TBtrTableAttach.Read; " + TraceStateText() +
        Format("; eReadMode: %d; eReadModeSql: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("Before Read DbDataSql.MessageId: %d; DbDataSql.AttachmentId: %d; "
               "DbDataSql.AttachmentName: %s",
               {D.MessageId, static_cast<int>(D.AttachmentId), D.AttachmentName}) +
        "; FSqlWhereCondition: " + SqlTable.SqlWhereCondition() +
        "; FSqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());

  std::array<uint8_t, C_BufferLength> Record{};
  std::unique_ptr<uint8_t[]> OutBuffer;
  // ReadVariableRecord fills the pointers and lengths together with Record and OutBuffer, so all
  // of them stay alive until the texts have been taken into the row object.
  std::array<const uint8_t*, C_VFields> aPointers{};
  std::array<uint16_t, C_VFields> aLengths{};
  // Required by the call but not used afterwards: with a two-column key, SQLite's row id is not
  // the message id.
  int32_t iSqlPrimaryKey = 0;
  ReadVariableRecord(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, OutBuffer,
                     aPointers, aLengths, SqlTable);
  if (FRawResult == 0) {
    // The ids come from the record: MId is only the first half of the key.
    BuildFixedData(TrBtrRecAttach::Unpack(Record.data()), D);
    // Must come after BuildFixedData, which clears HasVData.
    BuildVariableData(D, aPointers.data(), aLengths.data());
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAttach.Read After SQL Read DbData.MessageId: %d; DbData.AttachmentId: %d; "
               "DbData.AttachmentName: %s",
               {D.MessageId, static_cast<int>(D.AttachmentId), D.AttachmentName}));
}

void TBtrTableAttach::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        "TBtrTableAttach.ReadFixed; " + TraceStateText());
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAttach.ReadFixed eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);

  std::array<uint8_t, C_BufferLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  // On any other result the row object keeps its earlier values, HasVData included.
  if (FRawResult == 0) BuildFixedData(TrBtrRecAttach::Unpack(Record.data()), D);
}

void TBtrTableAttach::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        "TBtrTableAttach.Update; " + TraceStateText());
  // Texts that were never read must not be written back as empty ones.
  if (!D.HasVData) RaiseExceptionNoVData();

  // Saved before BuildVariableRec overwrites D.VLength. If the texts grow from 50 to 80 bytes, the
  // write call gets 80 as the new length and 50 as the previous one.
  const int32_t iPrevVLength = D.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecAttach Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // The key columns are not in the SET list, so an update never renumbers a row. The
    // placeholders take the fixed part first and the variable part second.
    const std::string sQuery = "UPDATE OR IGNORE " + FTable + " SET " + "FField" + " = ?, " +
                               "VField" + " = ?" + KeyWhere(D) + ";";
    DoUpdateVariable(sQuery, Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  }
}

void TBtrTableAttach::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        "TBtrTableAttach.UpdateFixed; " + TraceStateText());
  // HasVData is not tested in this method because no texts are written, so it also works on a row
  // that came from ReadFixed2.
  SetKeyNumber(eKeyId);
  TrBtrRecAttach Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // VField is left out of the SET list, which keeps the stored texts.
    const std::string sQuery =
        "UPDATE OR IGNORE " + FTable + " SET " + "FField" + " = ?" + KeyWhere(D) + ";";
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecAttach::C_FixedLength);
  } else {
    // Everything before VLength, so the stored variable part stays as it is.
    DoUpdateFixed(Record.data(), TrBtrRecAttach::C_FixedLength - 4);
  }
}
