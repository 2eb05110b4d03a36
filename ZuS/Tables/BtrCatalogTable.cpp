/*
 * Gives a catalog table one set of operations for its two forms, SQL and record, chosen by
 * FIsSqlEnabled when the object is made. Reads are passed to the matching routine, and the text
 * helpers apply or undo the byte complement that only the SQL form uses. For adding many rows at
 * once, SetAddAllText prepares one statement and AddAllOrNone runs it, undoing a partial result so
 * that the caller can fall back to single adds.
 */
#include "ZuS/Tables/BtrCatalogTable.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include <sqlite3.h>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

TBtrCatalogTable::TBtrCatalogTable(TeDbTableId eTableId, int32_t iFixedLength,
                                   int32_t iBufferLength, int32_t iFixedBlobIndex,
                                   int32_t iVariableBlobIndex) {
  // The global switches are read once here; changing them later does not alter the form of an
  // existing table object.
  FIsSqlEnabled = SqlMigratedTable.load();
  FIsSqlLogging = bKepFullLogging.load();
  FIsSqlTableCreate = true;
  FIsSqlTable = FIsSqlEnabled;
  FRecFixedLength = iFixedLength;
  FRecBufferLength = iBufferLength;
  FFixedBlobIndex = iFixedBlobIndex;
  FVariableBlobIndex = iVariableBlobIndex;
  // Kept with its double quotes, as an SQL identifier ready to be pasted into statement texts.
  FTable = std::string("\"") + acDbTableName[eTableId] + "\"";
}

bool TBtrCatalogTable::BeginKeyBuffer(TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                      TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  // Traced before the early returns, so reads that keep their key show up as well.
  if (FIsSqlLogging)
    SqlTrace([&] {
      return "TBtrTable.SetKeyBuffer " + FName + "; eKeyId: " + KeyIdText(eKeyId) +
             "; eReadMode: " + ReadModeText(eReadMode) +
             "; eReadModeSql: " + ReadSqlText(eReadModeSql);
    });
  // These modes carry on with the key in use, so they must leave before the key number and the
  // page condition are touched.
  if (FReadModeNoKeyChange.Contains(eReadMode)) return false;
  if (FIsSqlEnabled && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return false;
  SetKeyNumber(eKeyId);
  // Drops the LIMIT left by an earlier read; SetFirstPageText puts one back when a first page is
  // wanted.
  SqlTable.FSqlLimitOffsetCondition.clear();
  // With dbKeyNoCurrencyChange the key number has been set all the same; only the result differs.
  return eKeyId != dbKeyNoCurrencyChange;
}

void TBtrCatalogTable::SetFirstPageText(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  // The same text for every first page: made once, not formatted at every read.
  static const std::string C_FirstPage = Format(" LIMIT %d OFFSET %d", {C_ReadRows, 0});
  // With C_ReadRows at 50 the text would be " LIMIT 50 OFFSET 0". Other modes leave the condition
  // as it stands.
  if (eReadModeSql == dbReadSqlFirst) SqlTable.FSqlLimitOffsetCondition = C_FirstPage;
}

void TBtrCatalogTable::ReadVariableRecord(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey,
                                          uint8_t* Record, TeDbReadMode eReadMode,
                                          TeDbLockMode eLockMode,
                                          std::unique_ptr<uint8_t[]>& OutBuffer,
                                          std::span<const uint8_t*> aFieldPointers,
                                          std::span<uint16_t> aFieldLengths,
                                          TSQLiteTable& SqlTable) {
  // The record form uses neither eReadModeSql nor SqlTable, and leaves SqlPrimaryKey unchanged.
  if (FIsSqlEnabled)
    DoReadVariable2(eReadModeSql, SqlPrimaryKey, Record, eReadMode, eLockMode, OutBuffer,
                    aFieldPointers, aFieldLengths, SqlTable);
  else
    DoReadVariable(Record, eReadMode, eLockMode, OutBuffer, aFieldPointers, aFieldLengths);
}

void TBtrCatalogTable::ReadFixedRecord(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey,
                                       uint8_t* Record, TeDbReadMode eReadMode,
                                       TeDbLockMode eLockMode, TSQLiteTable& SqlTable) {
  if (FIsSqlEnabled)
    DoReadFixed2(eReadModeSql, SqlPrimaryKey, Record, eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record, eReadMode, eLockMode);
}

int32_t TBtrCatalogTable::AddedRowId(const uint8_t* Record) {
  // In the record form the id is read from the start of Record, so the record must already carry
  // it.
  return FIsSqlEnabled ? GetLastInsertRowId() : TBtrRecBytes::GetI32(Record);
}

void TBtrCatalogTable::AcceptDuplicateAdd() {
  // SQLITE_CONSTRAINT covers more than duplicates, so FAlreadyExists must be set too; other
  // constraint failures keep their error.
  if (FIsSqlEnabled && FAlreadyExists && FRawResult == SQLITE_CONSTRAINT) FRawResult = 0;
}

std::string TBtrCatalogTable::StoredText(const std::string& s) const {
  // The complement is its own inverse, so one call serves both writing and reading: 65 is stored
  // as 190, and 190 is read back as 65.
  return FIsSqlEnabled ? aEnDeCrypt(s) : s;
}

std::u16string TBtrCatalogTable::StoredText(const std::u16string& s) const {
  return FIsSqlEnabled ? wEnDeCrypt(s) : s;
}

namespace {

// Count bytes from Source into Target, each complemented (255 - b), eight at a time. This is
// the scrambling of the narrow texts (aEnDeCrypt) and, byte by byte, of the UTF-16 ones
// (wEnDeCrypt's 65535 - u complements both bytes of a unit).
void CopyComplemented(void* Target, const uint8_t* Source, size_t Count) {
  auto* T = static_cast<uint8_t*>(Target);
  size_t I = 0;
  // memcpy allows unaligned buffers, and flipping bits does not depend on byte order. With a Count
  // of 19, two rounds handle 16 bytes and the loop below the last 3.
  for (; I + 8 <= Count; I += 8) {
    uint64_t Word;
    std::memcpy(&Word, Source + I, 8);
    Word = ~Word;
    std::memcpy(T + I, &Word, 8);
  }
  for (; I < Count; ++I) T[I] = static_cast<uint8_t>(~Source[I]);
}

}  // namespace

// Every row read decodes several of these texts: in the SQL form each is made unscrambled in
// one pass over its stored bytes, instead of being made and then copied by StoredText.
std::string TBtrCatalogTable::AnsiFieldText(const uint8_t* const* aFieldPointers,
                                            const uint16_t* aFieldLengths, size_t i) const {
  const uint8_t* p = aFieldPointers[i];
  // A null pointer marks an absent field, whose length entry is then ignored.
  const size_t Length = p ? aFieldLengths[i] : 0;
  if (!FIsSqlEnabled || Length == 0) return TBtrRecBytes::FieldToString(p, Length);
  std::string Text(Length, '\0');
  CopyComplemented(Text.data(), p, Length);
  return Text;
}

std::u16string TBtrCatalogTable::WideFieldText(const uint8_t* const* aFieldPointers,
                                               const uint16_t* aFieldLengths, size_t i) const {
  const uint8_t* p = aFieldPointers[i];
  const size_t Length = p ? aFieldLengths[i] : 0;
  // The stored units are little-endian, as a unit of this machine is (else unit by unit).
  if constexpr (std::endian::native != std::endian::little)
    return StoredText(TBtrRecBytes::BytesToU16(p, Length));
  if (!FIsSqlEnabled) return TBtrRecBytes::BytesToU16(p, Length);
  // Whole units only: a length of 7 gives 3 units, and the odd last byte is dropped.
  std::u16string Text(Length / 2, u'\0');
  CopyComplemented(Text.data(), p, Text.size() * 2);
  return Text;
}

int32_t TBtrCatalogTable::PackVariablePart(std::span<const std::string> aFields,
                                           std::unique_ptr<uint8_t[]>& pBuffer) const {
  // Only pointers into aFields are gathered, so the strings must stay unchanged until
  // CombineFields has run.
  std::vector<const void*> Pointers(aFields.size());
  std::vector<uint16_t> Lengths(aFields.size());
  for (size_t i = 0; i < aFields.size(); ++i) {
    // Checked before the cast to 16 bits, where a size of 65537 would wrap to 1. Raising here
    // leaves pBuffer untouched.
    if (aFields[i].size() > TBtrRecBytes::C_MaxFieldBytes)
      throw ELumException(Format("A text of %d bytes is too long for the %s table.",
                                 {static_cast<int64_t>(aFields[i].size()), FTable}));
    Pointers[i] = aFields[i].data();
    Lengths[i] = static_cast<uint16_t>(aFields[i].size());
  }
  int32_t iLength = 0;
  TDbVRec VRec;
  VRec.CombineFields(pBuffer, iLength, Pointers, Lengths);
  return iLength;
}

void TBtrCatalogTable::SetAddAllText(TSQLiteStatementSlot& Slot, const std::string& Columns,
                                     std::string_view Row, size_t Count) const {
  // The text is made once per slot, so a slot must always be used with the same Columns, Row and
  // Count.
  if (!Slot.Empty()) return;
  // Columns has to end in a space, and Count must be at least 1. A Row of "(?, ?)" with a Count of
  // 3 gives "VALUES (?, ?), (?, ?), (?, ?);". OR IGNORE skips a conflicting row without an error,
  // which is why AddAllOrNone counts the rows.
  std::string Text = "INSERT OR IGNORE INTO " + FTable + " " + Columns + "VALUES ";
  for (size_t i = 0; i < Count; ++i) {
    if (i) Text += ", ";
    Text += Row;
  }
  Slot.SetText(Text + ";");
}

void TBtrCatalogTable::UndoRowsAdded(int64_t Added, int64_t LastRowId) {
  if (FUndoAddAllSql.Empty())
    FUndoAddAllSql.SetText("DELETE FROM " + FTable + " WHERE rowid BETWEEN ? AND ?;");
  // Relies on the added rows having consecutive rowids that end at LastRowId: 3 rows ending at 120
  // give the range 118 to 120.
  const TSQLiteArg Range[] = {LastRowId - Added + 1, LastRowId};
  DoSqlWrite(FUndoAddAllSql, Range, false, "DoDelete");
  CheckResult();
}

// Slot must hold a statement for exactly Rows rows, with Values in the same order. False means the
// rows still have to be added; an error while undoing is raised instead.
bool TBtrCatalogTable::AddAllOrNone(TSQLiteStatementSlot& Slot, std::span<const TSQLiteArg> Values,
                                    size_t Rows) {
  try {
    DoSqlWrite(Slot, Values, true, "DoAddFixed");
  } catch (const ESQLiteException&) {
    // A failing statement leaves none of its rows; Add then fails at the row that fails.
    InitializeResultFlags();
    return false;
  }
  // Both values are saved before the flags are reset and before the undo does its own write.
  const int64_t Added = FLastInsertChanges;
  const int64_t LastRowId = FLastInsertRowId;
  InitializeResultFlags();
  if (Added == static_cast<int64_t>(Rows)) return true;
  // If one of 10 rows was ignored, Added is 9: those 9 are deleted again and the result is false.
  if (Added > 0) UndoRowsAdded(Added, LastRowId);
  return false;
}

bool TBtrCatalogTable::SqlTransactionOpen() {
  // No open SQL database counts as no open transaction.
  return CatalogSqlDb != nullptr && CatalogSqlDb->IsTransactionOpen();
}

std::string TBtrCatalogTable::TraceStateText() const {
  return std::string("CatalogSqlDb.IsTransactionOpen: ") + BoolText(SqlTransactionOpen()) +
         "; IsSqlEnabled: " + BoolText(FIsSqlEnabled);
}

void TBtrCatalogTable::Trace(const std::string& Text) {
  // Governed by bSqlLogic, not by the table's FIsSqlLogging; the caller has already built Text
  // even when nothing is written.
  if (bSqlLogic) TLumLog::WriteLogFileNoMax(Text);
}
