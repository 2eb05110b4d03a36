/*
 * Converts document rows of the word index to and from their stored form, and builds the keys to
 * find them. The same fixed and variable parts serve two back ends: with FIsSqlEnabled they are
 * bound as blobs beside the searchable columns, otherwise they go out as one binary record with a
 * binary key. A write packs the texts first, since that sets the length the fixed part carries. A
 * read sets the key, fetches the record, then decodes the fixed part and, if wanted, the texts.
 * FRawResult carries the outcome between these steps, and a non-zero value ends a read or an
 * insert before the row takes over any result.
 */
#include "ZuW/BtrTableIndexDoc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "Lum/LumFormat.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

// 6 and 7 match the zero-based positions of FField and VField in the table that CreateTable makes.
TBtrTableIndexDoc::TBtrTableIndexDoc()
    : TBtrCatalogTable(dbTableIdIndexDoc, TrBtrRecIndexDoc::C_FixedLength,
                       TrBtrRecIndexDoc::C_BufferLength, 6, 7) {}

bool TBtrTableIndexDoc::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                    bool /*bOverwriteExisting*/) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableIndexDoc";
  Def.TableId = dbTableIdIndexDoc;
  // Add's INSERT names no columns and binds its eight values by position, so the column order here
  // and the order there must change together. ItemType and DocDateTime have no column of their
  // own: they exist only inside FField, and no WHERE can select by them.
  Def.CreateStatement =
      "CREATE TABLE \"KWD.dat\" ( KWD_DId INTEGER NOT NULL, KWD_MId INTEGER, KWD_AId INTEGER, "
      "KWD_IdCrc INTEGER, KWD_BCrc INTEGER, KWD_IsD INTEGER, FField BLOB, VField BLOB, PRIMARY "
      "KEY (KWD_DId) )";
  Def.Indexes = {
      {"KWD_dbIndexDocItemKey",
       "CREATE INDEX KWD_dbIndexDocItemKey ON \"KWD.dat\" ( KWD_MId, KWD_AId )"},
      {"KWD_dbIndexDocDeletedKey",
       "CREATE INDEX KWD_dbIndexDocDeletedKey ON \"KWD.dat\" ( KWD_IdCrc, KWD_BCrc, KWD_IsD )"}};
  Def.bAnalyze = true;
  return BtrCreateTable(DbSession, sFileName, Def);
}

// A new key id needs a case here and in both switches of SetKeyBuffer, whose default branches
// build the deleted key for every id they do not name.
void TBtrTableIndexDoc::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbIndexDocPrimaryKey: FKeyNumber = 0; break;
    case dbIndexDocItemKey: FKeyNumber = 1; break;
    case dbIndexDocDeletedKey: FKeyNumber = 2; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// Takes the key values from the row's own fields, so the caller fills those that belong to eKeyId
// before reading. The result is either bytes in PKeyBuffer or a WHERE text with its order in
// SqlTable, never both.
void TBtrTableIndexDoc::SetKeyBuffer(TDbDataIndexDoc& Row, TeDbKeyId eKeyId,
                                     TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                     TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;
  if (!FIsSqlEnabled) {
    // The binary keys are packed without gaps: 4 bytes for the document, 4 + 2 = 6 for the item, 4
    // + 4 + 1 = 9 for the deleted key.
    uint8_t* K = PKeyBuffer->Contents.data();
    switch (eKeyId) {
      case dbIndexDocPrimaryKey: TBtrRecBytes::PutI32(K, Row.DocId); break;
      case dbIndexDocItemKey:
        TBtrRecBytes::PutI32(K, Row.MessageId);
        TBtrRecBytes::PutU16(K + 4, Row.AttachmentId);
        break;
      default:
        TBtrRecBytes::PutI32(K, Row.IdentityCrc);
        TBtrRecBytes::PutI32(K + 4, Row.BodyCrc);
        K[8] = Row.IsDeleted ? 1 : 0;
        break;
    }
    return;
  }
  // The flag is true for the two primary key orders only, where the document id picks out a single
  // row.
  static constexpr TrSQLiteKeyOrder C_OneDoc{{}, true};
  static constexpr TrSQLiteKeyOrder C_ByDoc{{"KWD_DId"}, true};
  // Deleted documents all have message id 0: a message key may match many rows.
  static constexpr TrSQLiteKeyOrder C_ItemRows{{}, false};
  static constexpr TrSQLiteKeyOrder C_ByAttachment{{"KWD_AId"}, false};
  static constexpr TrSQLiteKeyOrder C_DeletedRows{{}, false};
  static constexpr TrSQLiteKeyOrder C_ByBodyCrc{{"KWD_BCrc", "KWD_IsD"}, false};
  // Every mode other than dbReadEqual gets the range form, which uses just the first column of the
  // key. With message 7 and attachment 2, an equal read asks for that pair, while the other modes
  // select all rows of message 7 ordered by attachment id, whatever attachment id the row holds.
  // Only the primary key's range has a lower bound, the row's DocId.
  const bool bEqual = eReadMode == dbReadEqual;
  std::string Where;
  const TrSQLiteKeyOrder* Order = nullptr;
  switch (eKeyId) {
    case dbIndexDocPrimaryKey:
      Where = Format(bEqual ? " WHERE (KWD_DId = %d)" : " WHERE (KWD_DId >= %d)", {Row.DocId});
      Order = bEqual ? &C_OneDoc : &C_ByDoc;
      break;
    case dbIndexDocItemKey:
      Where = bEqual ? Format(" WHERE (KWD_MId = %d) AND (KWD_AId = %d) ",
                              {Row.MessageId, Row.AttachmentId})
                     : Format(" WHERE (KWD_MId = %d) ", {Row.MessageId});
      Order = bEqual ? &C_ItemRows : &C_ByAttachment;
      break;
    default:
      Where = bEqual ? Format(" WHERE (KWD_IdCrc = %d) AND (KWD_BCrc = %d) AND (KWD_IsD = %d) ",
                              {Row.IdentityCrc, Row.BodyCrc, Row.IsDeleted ? 1 : 0})
                     : Format(" WHERE (KWD_IdCrc = %d) ", {Row.IdentityCrc});
      Order = bEqual ? &C_DeletedRows : &C_ByBodyCrc;
      break;
  }
  SqlTable.SetSqlKey(Where, *Order);
  SetFirstPageText(eReadModeSql, SqlTable);
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexDoc.SetKeyBuffer; eKeyId: " + KeyIdText(eKeyId) + "; WHERE: " + Where +
             "; LIMIT: " + SqlTable.FSqlLimitOffsetCondition);
}

// The buffer must hold at least 36 bytes; clearing them first keeps the unused bytes 10 and 21 to
// 23 at zero. Row.VLength must already be final, because it is written here as the last field (32
// + 4 = 36). Each offset must agree with BuildFixedData.
void TBtrTableIndexDoc::BuildFixedRec(const TDbDataIndexDoc& Row, uint8_t* b) {
  std::memset(b, 0, TrBtrRecIndexDoc::C_FixedLength);
  TBtrRecBytes::PutI32(b + 0, Row.DocId);
  TBtrRecBytes::PutI32(b + 4, Row.MessageId);
  TBtrRecBytes::PutU16(b + 8, Row.AttachmentId);
  b[11] = static_cast<uint8_t>(Row.ItemType);
  TBtrRecBytes::PutI32(b + 12, Row.IdentityCrc);
  TBtrRecBytes::PutI32(b + 16, Row.BodyCrc);
  b[20] = Row.IsDeleted ? 1 : 0;
  TBtrRecBytes::PutF64(b + 24, Row.DocDateTime);
  TBtrRecBytes::PutI32(b + 32, Row.VLength);
}

void TBtrTableIndexDoc::BuildFixedData(const uint8_t* b, TDbDataIndexDoc& Row) {
  Row.DocId = TBtrRecBytes::GetI32(b + 0);
  Row.MessageId = TBtrRecBytes::GetI32(b + 4);
  Row.AttachmentId = TBtrRecBytes::GetU16(b + 8);
  Row.ItemType = static_cast<TeMdoItemType>(b[11]);
  Row.IdentityCrc = TBtrRecBytes::GetI32(b + 12);
  Row.BodyCrc = TBtrRecBytes::GetI32(b + 16);
  Row.IsDeleted = b[20] != 0;
  Row.DocDateTime = TBtrRecBytes::GetF64(b + 24);
  Row.VLength = TBtrRecBytes::GetI32(b + 32);
  // The fixed part says nothing about the texts in Row, which may still belong to a row read
  // earlier. DoRead sets the flag again once it has decoded the texts.
  Row.HasVData = false;
}

// Also stores the packed length in Row.VLength, so it has to run before BuildFixedRec, and a
// caller that needs the old length must save it first.
int32_t TBtrTableIndexDoc::BuildVariableRec(TDbDataIndexDoc& Row,
                                            std::unique_ptr<uint8_t[]>& pBuffer) const {
  // Each text is capped at what its 16-bit length holds, so no text can overflow the record;
  // the indexer compares the stored texts with the current ones, and a capped text only makes
  // that comparison find a change.
  auto Wide = [this](const std::u16string& s) {
    return TBtrRecBytes::U16ToBytes(StoredText(TBtrRecBytes::CutU16ToField(s)));
  };
  // The position in this array is the field number that DoRead uses to fetch the text again. The
  // addresses are the only 8-bit field. For a wide text the cap works out as 32,767 units, or
  // 65,534 bytes; one unit more would make 65,536, which no longer fits in 16 bits.
  const std::array<std::string, C_VFields> Fields{
      Wide(Row.Subject), StoredText(TBtrRecBytes::CutUtf8ToField(Row.Addresses)), Wide(Row.Names),
      Wide(Row.Notes), Wide(Row.AttachmentInfo)};
  const int32_t Length = PackVariablePart(Fields, pBuffer);
  Row.VLength = Length;
  return Length;
}

// Serves the trace text of Add; the statement itself binds its values.
std::string TBtrTableIndexDoc::KeyValues(const TDbDataIndexDoc& Row) const {
  return Format("%d, %d, %d, %d, %d",
                {Row.MessageId, Row.AttachmentId, Row.IdentityCrc, Row.BodyCrc,
                 Row.IsDeleted ? 1 : 0});
}

// Relies on VLength being current, as it is after a successful read or after the texts were
// packed: a VLength of 100 gives 136.
int32_t TBtrTableIndexDoc::CalculateLength(TDbData& DataObject) {
  return TrBtrRecIndexDoc::C_FixedLength + dynamic_cast<TDbDataIndexDoc&>(DataObject).VLength;
}

void TBtrTableIndexDoc::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexDoc&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  std::unique_ptr<uint8_t[]> pBuffer;
  // Comes before BuildFixedRec, which copies the VLength set here into the record.
  const int32_t VLength = BuildVariableRec(Row, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  BuildFixedRec(Row, Record.data());
  const int32_t iOldId = Row.DocId;
  if (FIsSqlEnabled) {
    // The values are bound: one text, and one statement, for every document. The trace shows
    // them in their places.
    if (FAddSql.Empty())
      FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ?, ?, ?, ?, ?, ?, ? );");
    if (FIsSqlLogging)
      SqlTrace("TBtrTableIndexDoc.Add; " + TraceStateText() + "; INSERT OR IGNORE INTO " + FTable +
               " VALUES ( " + (Row.DocId == 0 ? std::string("NULL") : std::to_string(Row.DocId)) +
               ", " + KeyValues(Row) + ", ?, ? );");
    // A document id of 0 is NULL, as the text wrote it: SQLite gives the row its id.
    const TSQLiteArg Values[] = {Row.DocId == 0 ? TSQLiteArg(nullptr) : TSQLiteArg(Row.DocId),
                                 Row.MessageId,
                                 Row.AttachmentId,
                                 Row.IdentityCrc,
                                 Row.BodyCrc,
                                 Row.IsDeleted ? 1 : 0,
                                 FixedPartArg(Record.data()),
                                 TSQLiteArg(std::span<const uint8_t>(
                                     pBuffer.get(), pBuffer ? size_t(std::max(VLength, 0)) : 0))};
    DoSqlWrite(FAddSql, Values, true, "DoAddVariable");
  } else {
    DoAddVariable(Record.data(), VLength, std::move(pBuffer));
  }
  // On failure DocId and HasVData stay as the caller had them, though VLength already holds the
  // newly packed length.
  if (FRawResult != 0) return;
  Row.HasVData = true;
  // For a row added with DocId 0 this is where the caller's row learns its number.
  Row.DocId = AddedRowId(Record.data());
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexDoc.Add; DocId before: " + std::to_string(iOldId) +
             "; after: " + std::to_string(Row.DocId));
}

// Does the work of both Update and UpdateFixed; bTexts decides whether the variable part is packed
// and written. The row to change is found by Row.DocId in the SQL form.
void TBtrTableIndexDoc::RunUpdate(TDbDataIndexDoc& Row, TeDbKeyId eKeyId, bool bTexts) {
  InitializeResultFlags();
  // After a fixed-only read the texts in Row are not those of the stored row, and writing them
  // would replace the stored ones.
  if (bTexts && !Row.HasVData) RaiseExceptionNoVData();
  // Saved now because BuildVariableRec overwrites Row.VLength, and DoUpdateVariable needs the old
  // length beside the new one.
  const int32_t iPrevVLength = Row.VLength;
  SetKeyNumber(eKeyId);
  std::unique_ptr<uint8_t[]> pBuffer;
  // Without the texts, Row.VLength goes into the record unchanged, so it must still be the length
  // of the texts that are stored.
  const int32_t VLength = bTexts ? BuildVariableRec(Row, pBuffer) : Row.VLength;
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  BuildFixedRec(Row, Record.data());
  if (!FIsSqlEnabled) {
    // The fixed rewrite covers 36 - 4 = 32 bytes and so ends just before VLength at offset 32,
    // leaving the stored length alone.
    if (bTexts) DoUpdateVariable(Record.data(), VLength, iPrevVLength, std::move(pBuffer));
    else DoUpdateFixed(Record.data(), TrBtrRecIndexDoc::C_FixedLength - 4);
    return;
  }
  const char* const Fields = bTexts ? "FField = ?, VField = ?" : "FField = ?";
  // Each form keeps its own statement, since they differ in their placeholders: eight values with
  // the texts, seven without. The values below must follow the order of the placeholders, with
  // DocId last for the WHERE.
  TSQLiteStatementSlot& Slot = FUpdateSql[bTexts ? 1 : 0];
  if (Slot.Empty())
    Slot.SetText("UPDATE " + FTable +
                 " SET KWD_MId = ?, KWD_AId = ?, KWD_IdCrc = ?, KWD_BCrc = ?, KWD_IsD = ?, " +
                 Fields + " WHERE (KWD_DId = ?);");
  if (FIsSqlLogging)
    SqlTrace(
        "TBtrTableIndexDoc.Update; " + TraceStateText() + "; UPDATE " + FTable +
        Format(" SET KWD_MId = %d, KWD_AId = %d, KWD_IdCrc = %d, KWD_BCrc = %d, KWD_IsD = %d, ",
               {Row.MessageId, Row.AttachmentId, Row.IdentityCrc, Row.BodyCrc,
                Row.IsDeleted ? 1 : 0}) +
        Fields + Format(" WHERE (KWD_DId = %d);", {Row.DocId}));
  const TSQLiteArg Fixed = FixedPartArg(Record.data());
  if (bTexts) {
    // No variable part binds NULL, as the text with one blob left it.
    const TSQLiteArg Texts(
        std::span<const uint8_t>(pBuffer.get(), pBuffer ? size_t(std::max(VLength, 0)) : 0));
    const TSQLiteArg Values[] = {
        Row.MessageId, Row.AttachmentId, Row.IdentityCrc, Row.BodyCrc, Row.IsDeleted ? 1 : 0, Fixed,
        Texts,         Row.DocId};
    DoSqlWrite(Slot, Values, false, "DoUpdateVariable");
  } else {
    const TSQLiteArg Values[] = {Row.MessageId, Row.AttachmentId,      Row.IdentityCrc,
                                 Row.BodyCrc,   Row.IsDeleted ? 1 : 0, Fixed,
                                 Row.DocId};
    DoSqlWrite(Slot, Values, false, "DoUpdateFixed");
  }
}

// A data object of another type makes the reference cast throw std::bad_cast before the table is
// touched.
void TBtrTableIndexDoc::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  RunUpdate(dynamic_cast<TDbDataIndexDoc&>(DataObject), eKeyId, true);
}

// Suits a row that came from ReadFixed2, for which Update would raise because HasVData is false.
void TBtrTableIndexDoc::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  RunUpdate(dynamic_cast<TDbDataIndexDoc&>(DataObject), eKeyId, false);
}

// Row is both input and output: its fields supply the key, then the record found overwrites them.
// With bTexts the variable part is fetched and split into its five fields as well.
void TBtrTableIndexDoc::DoRead(TDbDataIndexDoc& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                               TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                               TSQLiteTable& SqlTable, bool bTexts) {
  InitializeResultFlags();
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexDoc.Read2; " + TraceStateText() + "; eReadMode: " +
             ReadModeText(eReadMode) + "; eReadModeSql: " + ReadSqlText(eReadModeSql));
  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  int32_t iPrimaryKey = 0;
  std::unique_ptr<uint8_t[]> pBuffer;
  std::array<const uint8_t*, C_VFields> Fields{};
  std::array<uint16_t, C_VFields> Lengths{};
  if (bTexts)
    ReadVariableRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, pBuffer,
                       Fields, Lengths, SqlTable);
  else
    ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  // With any non-zero result, the row keeps its former contents, HasVData included, so callers
  // must check the result before they use it.
  if (FRawResult != 0) return;
  BuildFixedData(Record.data(), Row);
  if (bTexts) {
    // Field numbers and text widths mirror the array in BuildVariableRec; a field moved there must
    // move here too.
    Row.Subject = WideFieldText(Fields.data(), Lengths.data(), 0);
    Row.Addresses = AnsiFieldText(Fields.data(), Lengths.data(), 1);
    Row.Names = WideFieldText(Fields.data(), Lengths.data(), 2);
    Row.Notes = WideFieldText(Fields.data(), Lengths.data(), 3);
    Row.AttachmentInfo = WideFieldText(Fields.data(), Lengths.data(), 4);
    // Must follow BuildFixedData, which clears the flag. When the variable part is damaged the
    // flag stays false, so a later Update raises instead of writing these texts back.
    Row.HasVData = !FVDataDamaged;
  }
  // Add builds the fixed part before SQLite has assigned a number, so a row inserted with DocId 0
  // had 0 in its record. The key column is what holds the real id.
  if (FIsSqlEnabled) Row.DocId = iPrimaryKey;
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexDoc.Read2; DocId: " + std::to_string(Row.DocId) + "; MessageId: " +
             std::to_string(Row.MessageId) + "; IsDeleted: " + BoolText(Row.IsDeleted));
}

void TBtrTableIndexDoc::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                              TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                              TSQLiteTable& SqlTable) {
  DoRead(dynamic_cast<TDbDataIndexDoc&>(DataObject), eKeyId, eReadMode, eLockMode, eReadModeSql,
         SqlTable, true);
}

void TBtrTableIndexDoc::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                   TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                   TSQLiteTable& SqlTable) {
  DoRead(dynamic_cast<TDbDataIndexDoc&>(DataObject), eKeyId, eReadMode, eLockMode, eReadModeSql,
         SqlTable, false);
}
