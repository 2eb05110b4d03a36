/*
 * Keeps one row per word, holding its word id, a slot type and up to six data bytes, in two tables
 * that share this code. Table A is keyed by up to eight UTF-8 bytes, table B by eight UTF-16
 * units, with further characters stored as overflow. KeyText turns either key into hex text, and
 * the SQL reads, writes and deletes all go through it, so they agree on which row a word has.
 * Table-B records vary in length, so the single-row operations set FRecFixedLength for the
 * duration of the call and then restore it.
 */
#include "ZuW/BtrTableIndexWord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

// Raised when a row claims more data bytes than its array holds.
[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

// Two digits per byte, high half first, so 0x6A becomes 6A. The fixed width and the rising order
// of the digits make the text sort exactly as the bytes do, which the >= reads rely on.
void PutHex(std::string& Text, uint8_t Byte) {
  static constexpr char C_Hex[] = "0123456789ABCDEF";
  Text += C_Hex[Byte >> 4];
  Text += C_Hex[Byte & 0xF];
}

// The parameters a write binds the key text and the word id to. Both are bound, not written
// into the text: every word would otherwise be a statement of its own, compiled afresh and
// pushing the run's other statements out of the connection's cache.
constexpr const char* C_KeyParam = ":Wke";
constexpr const char* C_WordIdParam = ":WId";

// Holds the record length the engine moves: a table-B record is as long as its overflow.
struct TRecordLength {
  // The old value is saved in the initializer list, before the body overwrites the target.
  TRecordLength(int32_t& Target, int32_t Length) : FTarget(Target), FOld(Target) {
    Target = Length;
  }
  // Runs on every way out of the scope, exceptions included, so one row's length never leaks into
  // the next operation.
  ~TRecordLength() { FTarget = FOld; }
  int32_t& FTarget;
  int32_t FOld;
};

}  // namespace

// ---- TBtrTableIndexWord ---------------------------------------------------------------------

TBtrTableIndexWord::TBtrTableIndexWord(TeDbTableId eTableId, bool bTableB)
    : TBtrCatalogTable(eTableId,
                       bTableB ? TrBtrRecIndexWordB::C_FixedLength : TrBtrRecIndexWordA::C_Length,
                       bTableB ? TrBtrRecIndexWordB::C_BufferLength : TrBtrRecIndexWordA::C_Length,
                       2, 0),
      FTableB(bTableB),
      FPrefix(bTableB ? "KWB" : "KWA"),
      FClassName(bTableB ? "TBtrTableIndexWordB" : "TBtrTableIndexWordA") {}

bool TBtrTableIndexWord::CreateWordTable(TDbSession* DbSession, const std::string& sFileName,
                                         bool bTableB) {
  const std::string P = bTableB ? "KWB" : "KWA";
  TrBtrSqlTableDef Def;
  Def.ClassName = bTableB ? "TBtrTableIndexWordB" : "TBtrTableIndexWordA";
  Def.TableId = bTableB ? dbTableIdIndexWordB : dbTableIdIndexWordA;
  // The key is text, so it is not the row id, and the word id has no index: a search by word id
  // has to scan the table.
  Def.CreateStatement = "CREATE TABLE \"" + P + ".dat\" ( " + P + "_Wke TEXT NOT NULL, " + P +
                        "_WId INTEGER, FField BLOB, PRIMARY KEY (" + P + "_Wke) )";
  Def.bAnalyze = true;
  return BtrCreateTable(DbSession, sFileName, Def);
}

std::string TBtrTableIndexWord::KeyText(const TDbDataIndexWord& Word, bool bTableB, bool bPrefix) {
  std::string Text;
  if (!bTableB) {
    // A key shorter than eight bytes is padded with zeros, which are left out of the text: "cat"
    // gives 636174.
    for (uint8_t Byte : Word.WordKeyUtf8.Word) {
      if (Byte == 0) break;
      PutHex(Text, Byte);
    }
    return Text;
  }
  // A long word's key ends in its CRC, which may hold zero units: all of it belongs to the key,
  // or two long words with the same six first characters would share a row.
  const bool bWhole = Word.WordOverflowChars > 0 && !bPrefix;
  // A short word ends at its first zero unit, while an exact key of a long word takes all eight
  // units, which is 32 digits. For a prefix search the text is cut at the zero even then, so that
  // it sorts no later than the full keys it begins.
  for (char16_t Unit : Word.WordKey.Word) {
    if (Unit == 0 && !bWhole) break;
    // Low byte first, as in the stored record, so U+0416 gives 1604. Keys therefore sort by these
    // bytes and not by character code: U+0100 (0001) comes before U+0041 (4100).
    PutHex(Text, static_cast<uint8_t>(Unit & 0xFF));
    PutHex(Text, static_cast<uint8_t>(Unit >> 8));
  }
  return Text;
}

void TBtrTableIndexWord::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbIndexWordPrimaryKey: FKeyNumber = 0; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableIndexWord::SetKeyBuffer(TDbDataIndexWord& Row, TeDbKeyId eKeyId,
                                      TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                      TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;
  if (!FIsSqlEnabled) {
    // The raw key is the leading part of the record: 16 bytes in table B, 8 in table A, zero
    // padding included.
    if (FTableB) std::memcpy(PKeyBuffer->Contents.data(), Row.WordKey.Word.data(), 16);
    else std::memcpy(PKeyBuffer->Contents.data(), Row.WordKeyUtf8.Word.data(), 8);
    return;
  }
  static constexpr TrSQLiteKeyOrder C_OneWord{{}, true};
  static constexpr TrSQLiteKeyOrder C_ByKeyA{{"KWA_Wke"}, true};
  static constexpr TrSQLiteKeyOrder C_ByKeyB{{"KWB_Wke"}, true};
  const bool bEqual = eReadMode == dbReadEqual;
  // The key is bound (every page of the read binds it): one statement serves every word.
  std::string Key = KeyText(Row, FTableB, !bEqual);
  // The range form has no upper bound: a search from "ca" (6361) runs on to "da" (6461), so
  // whoever walks it must notice where the prefix ends.
  const std::string Where = " WHERE (" + FPrefix + "_Wke " + (bEqual ? "=" : ">=") + " ?) ";
  if (FIsSqlLogging)
    SqlTrace(std::string(FClassName) + ".SetKeyBuffer; WHERE: " + Where + "; Key: " + Key);
  // The key is moved away here, so the trace line that shows it has to come first.
  SqlTable.SetSqlKey(Where, bEqual ? C_OneWord : (FTableB ? C_ByKeyB : C_ByKeyA),
                     {TSQLiteArg(std::move(Key))});
  SetFirstPageText(eReadModeSql, SqlTable);
}

void TBtrTableIndexWord::BuildFixedRec(const TDbDataIndexWord& Row, uint8_t* b) const {
  const int32_t Length = FTableB ? TrBtrRecIndexWordB::C_BufferLength : TrBtrRecIndexWordA::C_Length;
  // Clears the full buffer length of the table, not just this row's length, so the caller's buffer
  // must be that large.
  std::memset(b, 0, static_cast<size_t>(Length));
  if (Row.BytesUsed > Row.Bytes.Bytes.size()) AssertionFailure();
  size_t At = 0;
  if (FTableB) {
    for (size_t i = 0; i < 8; ++i) TBtrRecBytes::PutU16(b + 2 * i, Row.WordKey.Word[i]);
    At = 16;
  } else {
    std::memcpy(b, Row.WordKeyUtf8.Word.data(), 8);
    At = 8;
  }
  // From here both tables share one layout relative to At: word id at +0, slot type at +4, byte
  // count at +5, data at +6 to +11. That ends at byte 20 in table A and at byte 28 in table B,
  // where the overflow count follows.
  TBtrRecBytes::PutI32(b + At, Row.WordId);
  b[At + 4] = Row.SlotType;
  b[At + 5] = Row.BytesUsed;
  // All six bytes are stored, whatever BytesUsed says; the count tells a reader how many of them
  // matter.
  std::memcpy(b + At + 6, Row.Bytes.Bytes.data(), 6);
  if (FTableB) {
    // Capped at the same limit that CalculateLength uses, so the stored count never promises more
    // units than the record holds.
    const uint8_t Overflow = std::min<uint8_t>(Row.WordOverflowChars, C_SeMaxOverflowChars);
    b[28] = Overflow;
    for (size_t i = 0; i < Overflow; ++i) TBtrRecBytes::PutU16(b + 29 + 2 * i, Row.WordOverflow[i]);
  }
}

void TBtrTableIndexWord::BuildFixedData(const uint8_t* b, TDbDataIndexWord& Row) const {
  size_t At = 0;
  if (FTableB) {
    for (size_t i = 0; i < 8; ++i) Row.WordKey.Word[i] = TBtrRecBytes::GetU16(b + 2 * i);
    Row.WordKeyUtf8 = TrSeWordKeyUtf8{};
    Row.HasUtf8Key = false;
    Row.WordOverflowChars = std::min<uint8_t>(b[28], C_SeMaxOverflowChars);
    // Clears units left from an earlier, longer word, as the loop writes only the units this
    // record has.
    Row.WordOverflow.fill(u'\0');
    for (size_t i = 0; i < Row.WordOverflowChars; ++i)
      Row.WordOverflow[i] = TBtrRecBytes::GetU16(b + 29 + 2 * i);
    At = 16;
  } else {
    std::memcpy(Row.WordKeyUtf8.Word.data(), b, 8);
    // Finds the padding; a key that fills all eight bytes has no zero and ends at the array's end.
    const auto End = std::find(Row.WordKeyUtf8.Word.begin(), Row.WordKeyUtf8.Word.end(), 0);
    const std::u16string Word = Utf8ToUtf16(std::string(Row.WordKeyUtf8.Word.begin(), End));
    Row.WordKey = TrSeWordKey{};
    // Table A stores only the UTF-8 key, so the UTF-16 key is rebuilt from it. Eight UTF-8 bytes
    // never need more than eight units, and the min keeps the copy inside the array regardless.
    std::copy_n(Word.begin(), std::min<size_t>(Word.size(), 8), Row.WordKey.Word.begin());
    // Marks the row as a table-A word; AddAll tests this flag to refuse rows meant for the other
    // table.
    Row.HasUtf8Key = true;
    Row.WordOverflowChars = 0;
    At = 8;
  }
  Row.WordId = TBtrRecBytes::GetI32(b + At);
  // Values out of range are pulled back rather than refused: a stored slot type of 9 reads as
  // seSlot3, and a stored count of 200 reads as 6.
  Row.SlotType = b[At + 4] <= seSlot3 ? static_cast<TeSeSlotType>(b[At + 4]) : seSlot3;
  Row.BytesUsed = std::min<uint8_t>(b[At + 5], 6);
  std::memcpy(Row.Bytes.Bytes.data(), b + At + 6, 6);
  Row.HasVData = false;
}

// Table-A records have one length. In table B each overflow character adds two bytes, so three of
// them make the record six bytes longer than the fixed part.
int32_t TBtrTableIndexWord::CalculateLength(TDbData& DataObject) {
  if (!FTableB) return TrBtrRecIndexWordA::C_Length;
  const auto& Row = dynamic_cast<TDbDataIndexWord&>(DataObject);
  return TrBtrRecIndexWordB::C_FixedLength +
         2 * std::min<int32_t>(Row.WordOverflowChars, C_SeMaxOverflowChars);
}

void TBtrTableIndexWord::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexWord&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  BuildFixedRec(Row, Record.data());
  // Must stay alive until the write is done: the write takes the record's length from
  // FRecFixedLength, and a table-B record would otherwise lose its overflow.
  TRecordLength Length(FRecFixedLength, CalculateLength(Row));
  if (!FIsSqlEnabled) {
    DoAddFixed(Record.data());
    return;
  }
  std::string Key = KeyText(Row, FTableB);
  // The key and word id are bound, as before; the slot finds the statement without the text.
  if (FAddSql.Empty())
    FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " ( FField, " + FPrefix + "_Wke, " +
                    FPrefix + "_WId ) VALUES ( ?, ?, ? );");
  if (FIsSqlLogging)
    SqlTrace(std::string(FClassName) + ".Add; " + TraceStateText() + "; Key: " + Key +
             "; WordId: " + std::to_string(Row.WordId) + "; INSERT OR IGNORE INTO " + FTable +
             " ( FField, " + FPrefix + "_Wke, " + FPrefix + "_WId ) VALUES ( ?, " + C_KeyParam +
             ", " + C_WordIdParam + " );");
  // Follows the column list of the INSERT, record first, and not the order of the columns in the
  // table.
  const TSQLiteArg Values[] = {FixedPartArg(Record.data()), TSQLiteArg(std::move(Key)), Row.WordId};
  DoSqlWrite(FAddSql, Values, true, "DoAddFixed");
  // A word already in the table keeps its row, with its old word id and bytes, because INSERT OR
  // IGNORE skips the new one; the add still counts as a success.
  AcceptDuplicateAdd();
}

bool TBtrTableIndexWord::AddAll(std::span<const TDbDataIndexWord> Rows) {
  if (!CanAddAll() || Rows.size() < 2 || Rows.size() > C_MaxAddAll)
    throw ELumException(std::string(FClassName) + ".AddAll: not for this table or this many rows");
  // HasUtf8Key is true for table-A words, so being equal to FTableB means the word belongs to the
  // other table.
  for (const TDbDataIndexWord& Row : Rows)
    if (Row.HasUtf8Key == FTableB)
      throw ELumException(std::string(FClassName) + ".AddAll: a word of the other table");
  InitializeResultFlags();
  SetKeyNumber(dbIndexWordPrimaryKey);
  const size_t Length = static_cast<size_t>(FRecBufferLength);
  std::vector<uint8_t> Records(Length * Rows.size());
  std::vector<TSQLiteArg> Values;
  Values.reserve(3 * Rows.size());
  // A row with too large a byte count raises from BuildFixedRec here, before any statement has
  // run.
  for (size_t i = 0; i < Rows.size(); ++i) {
    const TDbDataIndexWord& Row = Rows[i];
    uint8_t* Record = Records.data() + i * Length;
    BuildFixedRec(Row, Record);
    // As Add binds it: a table-B record is as long as its overflow.
    const size_t Bytes = FTableB ? static_cast<size_t>(TrBtrRecIndexWordB::C_FixedLength +
                                                       2 * std::min<int32_t>(Row.WordOverflowChars,
                                                                             C_SeMaxOverflowChars))
                                 : static_cast<size_t>(TrBtrRecIndexWordA::C_Length);
    // The length travels with each value as a span, since the single FRecFixedLength cannot
    // describe several rows of different lengths at once.
    Values.insert(Values.end(), {TSQLiteArg(std::span<const uint8_t>(Record, Bytes)),
                                 TSQLiteArg(KeyText(Row, FTableB)), Row.WordId});
  }
  // One statement per row count, as the text holds one group of three parameters for each row.
  TSQLiteStatementSlot& Slot = FAddAllSql[Rows.size()];
  SetAddAllText(Slot, "( FField, " + FPrefix + "_Wke, " + FPrefix + "_WId ) ", "( ?, ?, ? )",
                Rows.size());
  return AddAllOrNone(Slot, Values, Rows.size());
}

void TBtrTableIndexWord::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexWord&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  BuildFixedRec(Row, Record.data());
  TRecordLength Length(FRecFixedLength, CalculateLength(Row));
  if (!FIsSqlEnabled) {
    DoUpdateFixed(Record.data(), FRecFixedLength);
    return;
  }
  // The row is found by its key text, so the key and overflow count must be those the word was
  // added with; only the word id and the record can change.
  std::string Key = KeyText(Row, FTableB);
  if (FUpdateSql.Empty())
    FUpdateSql.SetText("UPDATE " + FTable + " SET FField = ?, " + FPrefix + "_WId = ? WHERE (" +
                       FPrefix + "_Wke = ?);");
  if (FIsSqlLogging)
    SqlTrace(std::string(FClassName) + ".Update; " + TraceStateText() + "; UPDATE " + FTable +
             " SET FField = ?, " + FPrefix + "_WId = " + C_WordIdParam + " WHERE (" + FPrefix +
             "_Wke = " + C_KeyParam + ");" + "; Key: " + Key +
             "; WordId: " + std::to_string(Row.WordId));
  // The key comes last here, unlike in Add, because it fills the WHERE parameter.
  const TSQLiteArg Values[] = {FixedPartArg(Record.data()), Row.WordId, TSQLiteArg(std::move(Key))};
  DoSqlWrite(FUpdateSql, Values, false, "DoUpdateFixed");
}

void TBtrTableIndexWord::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  Update(DataObject, eKeyId);
}

void TBtrTableIndexWord::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                               TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                               TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataIndexWord&>(DataObject);
  InitializeResultFlags();
  if (FIsSqlLogging)
    SqlTrace(std::string(FClassName) + ".Read2; " + TraceStateText() + "; eReadMode: " +
             ReadModeText(eReadMode));
  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  int32_t iPrimaryKey = 0;
  {
    // The length of the stored record is not known before the read, so room is made for the
    // longest. A shorter record leaves zeros behind it, as the buffer starts out cleared.
    TRecordLength Length(FRecFixedLength, FRecBufferLength);
    ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  }
  // On failure the row keeps its previous contents, including the key that was asked for.
  if (FRawResult != 0) return;
  BuildFixedData(Record.data(), Row);
  if (FIsSqlLogging) SqlTrace(std::string(FClassName) + ".Read2; key read: " + KeyText(Row, FTableB));
}

void TBtrTableIndexWord::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                    TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                    TSQLiteTable& SqlTable) {
  Read2(DataObject, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
}

void TBtrTableIndexWord::DeleteWord(const TDbDataIndexWord& Row) {
  InitializeResultFlags();
  FSqlDeleteCondition = " WHERE (" + FPrefix + "_Wke = " + C_KeyParam + ")";
  // Held over both the binding and the delete, because the parameter is set on the shared
  // connection first and used by the statement that follows.
  TSQLiteLockGuard Lock;
  if (FIsSqlEnabled) CatalogSqlDb->AddParamText(C_KeyParam, KeyText(Row, FTableB));
  Delete(FIsSqlEnabled, false);
  // The condition is a member of the object, so it is emptied again to keep it from applying to a
  // later delete.
  FSqlDeleteCondition.clear();
}

void TBtrTableIndexWord::ReadWordInfo(int32_t& iHighestWordId, int32_t& iWordCount) {
  iHighestWordId = 0;
  iWordCount = 0;
  if (!FIsSqlEnabled) {
    // The record files of older catalogs are read only by the migration, which never reads
    // the word index.
    InitializeResultFlags();
    FRawResult = 20;
    return;
  }
  iWordCount = GetRecordCount(true, "");
  // MAX over an empty table is NULL in SQL, so the query is skipped and the highest id stays 0.
  if (iWordCount != 0)
    iHighestWordId = static_cast<int32_t>(
        CatalogSqlDb->GetTableValue("SELECT MAX(" + FPrefix + "_WId) FROM " + FTable));
}

// ---- A and B --------------------------------------------------------------------------------

TBtrTableIndexWordA::TBtrTableIndexWordA() : TBtrTableIndexWord(dbTableIdIndexWordA, false) {}

bool TBtrTableIndexWordA::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                      bool /*bOverwriteExisting*/) {
  return CreateWordTable(DbSession, sFileName, false);
}

TBtrTableIndexWordB::TBtrTableIndexWordB() : TBtrTableIndexWord(dbTableIdIndexWordB, true) {}

// The true here must match the flag in the constructor above: it picks the KWB names and the
// table-B layout in both places.
bool TBtrTableIndexWordB::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                      bool /*bOverwriteExisting*/) {
  return CreateWordTable(DbSession, sFileName, true);
}
