/*
 * Reads and writes fixed-length slot records for three tiers of tables with one implementation,
 * the tier choosing the table, the column prefix and the byte layout. BuildFixedRec packs a row
 * before each write and BuildFixedData unpacks it after a successful read. In the SQL form the
 * word id and instance are also kept in columns of their own, so that slots can be found and
 * ordered without opening the record. The insert and update statements belong to the object and
 * get their text on first use, after which only the bound values change.
 */
#include "ZuW/BtrTableIndexSlot.h"

#include <cstring>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

// Raised for a byte count larger than the slot, before any bytes are copied in either direction.
[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

// Indexed by tier, as C_Layout and C_SeSlotDataSize are, so the tier values have to stay 0, 1 and
// 2 and the three arrays in the same order.
constexpr TeDbTableId C_TableId[3] = {dbTableIdIndexSlot1, dbTableIdIndexSlot2,
                                      dbTableIdIndexSlot3};

// Where BytesUsed and the bytes start, and how wide the instance and BytesUsed are.
struct TrSlotLayout {
  int InstanceWidth;
  int BytesUsedOffset;
  int BytesUsedWidth;
  int BytesOffset;
};
// Tier 2 as an example: SlotId takes bytes 0-3, WordId 4-7, the instance 8-9, BytesUsed 10-11, and
// the slot's bytes start at 12. Changing a width moves every later offset and makes stored records
// unreadable.
constexpr TrSlotLayout C_Layout[3] = {{1, 9, 1, 10}, {2, 10, 2, 12}, {4, 12, 2, 14}};

}  // namespace

// The header plus the tier's full capacity, however few bytes are in use: 10 + 46 = 56 for the
// first tier and 14 + 1006 = 1020 for the third.
int32_t TBtrTableIndexSlot::RecordLength(TeSeSlotType Tier) {
  return C_Layout[Tier].BytesOffset + C_SeSlotDataSize[Tier];
}

// The record length and the buffer length are equal because a partly filled slot is still stored
// at full size. RecordLength is static and takes the tier as an argument, since FTier is not yet
// set while the base class is being constructed.
TBtrTableIndexSlot::TBtrTableIndexSlot(TeDbTableId eTableId, TeSeSlotType Tier)
    : TBtrCatalogTable(eTableId, RecordLength(Tier), RecordLength(Tier), 3, 0),
      FTier(Tier),
      FPrefix("KW" + std::to_string(Tier + 1)),
      FClassName("TBtrTableIndexSlot" + std::to_string(Tier + 1)) {}

bool TBtrTableIndexSlot::CreateSlotTable(TDbSession* DbSession, const std::string& sFileName,
                                         TeSeSlotType Tier) {
  static const char* const C_ClassNames[3] = {"TBtrTableIndexSlot1", "TBtrTableIndexSlot2",
                                              "TBtrTableIndexSlot3"};
  const std::string P = "KW" + std::to_string(Tier + 1);
  const std::string Table = std::string("\"") + acDbTableName[C_TableId[Tier]] + "\"";
  TrBtrSqlTableDef Def;
  Def.ClassName = C_ClassNames[Tier];
  Def.TableId = C_TableId[Tier];
  // The column order must match the positional VALUES lists of Add and AddAll. As the only column
  // of an INTEGER primary key, the slot id is SQLite's row id, which is why a NULL may be inserted
  // there in spite of NOT NULL.
  Def.CreateStatement = "CREATE TABLE " + Table + " ( " + P + "_SId INTEGER NOT NULL, " + P +
                        "_WId INTEGER, " + P + "_Ins INTEGER, FField BLOB, PRIMARY KEY (" + P +
                        "_SId) )";
  const std::string Index = P + "_dbIndexSlotWordIdKey";
  // The word id comes first, so one index serves both finding a word's slots and walking them by
  // instance. It is not UNIQUE: the table itself does not refuse two slots with the same word and
  // instance.
  Def.Indexes.emplace_back(Index, "CREATE INDEX " + Index + " ON " + Table + " ( " + P +
                                      "_WId, " + P + "_Ins )");
  Def.bAnalyze = true;
  return BtrCreateTable(DbSession, sFileName, Def);
}

// Key 0 is the slot id and key 1 the word id followed by the instance; SetKeyBuffer has to lay out
// the raw key to match.
void TBtrTableIndexSlot::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbIndexSlotPrimaryKey: FKeyNumber = 0; break;
    case dbIndexSlotWordIdKey: FKeyNumber = 1; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableIndexSlot::SetKeyBuffer(TDbDataIndexSlot& Row, TeDbKeyId eKeyId,
                                      TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                      TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;
  if (!FIsSqlEnabled) {
    uint8_t* K = PKeyBuffer->Contents.data();
    if (eKeyId == dbIndexSlotPrimaryKey) {
      TBtrRecBytes::PutI32(K, Row.SlotId);
    } else {
      TBtrRecBytes::PutI32(K, Row.WordId);
      // Only as many instance bytes as the tier stores, low byte first: instance 210 in tier 2
      // becomes D2 00. A wider key would no longer line up with the record.
      for (int i = 0; i < C_Layout[FTier].InstanceWidth; ++i)
        K[4 + i] = static_cast<uint8_t>(Row.Instance >> (8 * i));
    }
    return;
  }
  // The orders: by slot id (unique); by instance within the word, the row id breaking ties.
  static constexpr TrSQLiteKeyOrder C_One{{}, true};
  // The column names are written out per tier because compile-time constants cannot be built from
  // FPrefix. Entry FTier has to name the same column that FPrefix gives in the WHERE text.
  static constexpr TrSQLiteKeyOrder C_BySlot[3] = {
      {{"KW1_SId"}, true}, {{"KW2_SId"}, true}, {{"KW3_SId"}, true}};
  static constexpr TrSQLiteKeyOrder C_ByInstance[3] = {
      {{"KW1_Ins"}, false}, {{"KW2_Ins"}, false}, {{"KW3_Ins"}, false}};
  std::string Where;
  // The default suits the exact read by slot id, which finds one row at most; the other branches
  // replace it.
  const TrSQLiteKeyOrder* Order = &C_One;
  const std::string& P = FPrefix;
  if (eKeyId == dbIndexSlotPrimaryKey) {
    if (eReadMode == dbReadEqual) {
      Where = Format(" WHERE (" + P + "_SId = %d) ", {Row.SlotId});
    } else {
      Where = Format(" WHERE (" + P + "_SId >= %d) ", {Row.SlotId});
      Order = &C_BySlot[FTier];
    }
  } else {
    const int64_t Instance = Row.Instance;
    if (eReadMode == dbReadEqual) {
      Where = Format(" WHERE (" + P + "_WId = %d) AND (" + P + "_Ins = %d) ",
                     {Row.WordId, Instance});
      // Word and instance together are not unique in the table, so even the exact read is given an
      // order.
      Order = &C_ByInstance[FTier];
    } else if (eReadMode == dbReadLess) {
      // The comparison includes the given instance: with slots 200, 201 and 203, asking with 202
      // leaves 200 and 201 as candidates, and so does asking with 201.
      Where = Format(" WHERE (" + P + "_WId = %d) AND (" + P + "_Ins <= %d)",
                     {Row.WordId, Instance});
      Order = &C_ByInstance[FTier];
    } else {
      // The remaining modes do not look at Row.Instance: they select all slots of the word.
      Where = Format(" WHERE (" + P + "_WId = %d) ", {Row.WordId});
      Order = &C_ByInstance[FTier];
    }
  }
  SqlTable.SetSqlKey(Where, *Order);
  SetFirstPageText(eReadModeSql, SqlTable);
  if (FIsSqlLogging) SqlTrace(FClassName + ".SetKeyBuffer; WHERE: " + Where);
}

void TBtrTableIndexSlot::BuildFixedRec(const TDbDataIndexSlot& Row, uint8_t* b) const {
  const TrSlotLayout& L = C_Layout[FTier];
  const uint16_t Size = C_SeSlotDataSize[FTier];
  // Checked before anything is written, since the copy at the end would otherwise run past the
  // record.
  if (Row.Data.BytesUsed > Size) AssertionFailure();
  // Clears the unused tail, so a first-tier slot with 20 of its 46 bytes in use is stored with 26
  // zero bytes rather than leftovers of the buffer. The buffer must hold the full RecordLength of
  // the tier.
  std::memset(b, 0, static_cast<size_t>(RecordLength(FTier)));
  TBtrRecBytes::PutI32(b, Row.SlotId);
  TBtrRecBytes::PutI32(b + 4, Row.WordId);
  // Higher bytes are dropped, so the instance has to fit the tier's width: at most 255 in tier 1.
  for (int i = 0; i < L.InstanceWidth; ++i) b[8 + i] = static_cast<uint8_t>(Row.Instance >> (8 * i));
  // One byte is enough for the first tier, whose slots hold 46 bytes; the other two can exceed
  // 255.
  if (L.BytesUsedWidth == 1) b[L.BytesUsedOffset] = static_cast<uint8_t>(Row.Data.BytesUsed);
  else TBtrRecBytes::PutU16(b + L.BytesUsedOffset, Row.Data.BytesUsed);
  std::memcpy(b + L.BytesOffset, Row.Data.Bytes.data(), Row.Data.BytesUsed);
}

void TBtrTableIndexSlot::BuildFixedData(const uint8_t* b, TDbDataIndexSlot& Row) const {
  const TrSlotLayout& L = C_Layout[FTier];
  const uint16_t BytesUsed = L.BytesUsedWidth == 1 ? b[L.BytesUsedOffset]
                                                   : TBtrRecBytes::GetU16(b + L.BytesUsedOffset);
  // Tested before the row is touched, so a refused record leaves the row as it was.
  if (BytesUsed > C_SeSlotDataSize[FTier]) AssertionFailure();
  Row.SetSlotType(FTier);
  Row.SlotId = TBtrRecBytes::GetI32(b);
  Row.WordId = TBtrRecBytes::GetI32(b + 4);
  uint32_t Instance = 0;
  // Runs from the highest byte down to undo the low-byte-first storage: 2C 01 00 00 gives 1, then
  // 1 * 256 + 44 = 300.
  for (int i = L.InstanceWidth - 1; i >= 0; --i) Instance = Instance << 8 | b[8 + i];
  Row.Instance = Instance;
  // Starts from empty data because the copy below writes only BytesUsed bytes; a reused row would
  // otherwise keep the tail of a longer slot.
  Row.Data = TrSeSlotData{};
  Row.Data.BytesUsed = BytesUsed;
  std::memcpy(Row.Data.Bytes.data(), b + L.BytesOffset, BytesUsed);
  Row.HasVData = false;
}

int32_t TBtrTableIndexSlot::CalculateLength(TDbData& /*DataObject*/) { return RecordLength(FTier); }

void TBtrTableIndexSlot::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexSlot&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  BuildFixedRec(Row, Record.data());
  // Kept only for the trace line at the end.
  const int32_t iOldId = Row.SlotId;
  if (FIsSqlEnabled) {
    // The values are bound: one text, and one statement, for every slot the index adds. The
    // trace shows them in their places.
    if (FAddSql.Empty())
      FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ?, ?, ? );");
    if (FIsSqlLogging)
      SqlTrace(FClassName + ".Add; " + TraceStateText() + "; INSERT OR IGNORE INTO " + FTable +
               " VALUES ( " + (Row.SlotId == 0 ? std::string("NULL") : std::to_string(Row.SlotId)) +
               ", " + std::to_string(Row.WordId) + ", " + std::to_string(Row.Instance) + ", ? );");
    // A slot id of 0 is NULL, as the text wrote it: SQLite gives the row its id.
    const TSQLiteArg Values[] = {Row.SlotId == 0 ? TSQLiteArg(nullptr) : TSQLiteArg(Row.SlotId),
                                 Row.WordId, Row.Instance, FixedPartArg(Record.data())};
    DoSqlWrite(FAddSql, Values, true, "DoAddFixed");
  } else {
    DoAddFixed(Record.data());
  }
  // A failed add leaves the row's SlotId as it was.
  if (FRawResult != 0) return;
  // The record was packed before SQLite chose an id, so a new slot's stored record begins with 0
  // while the row in memory receives the real id here. Update needs that id to find the slot
  // again.
  Row.SlotId = AddedRowId(Record.data());
  if (FIsSqlLogging)
    SqlTrace(FClassName + ".Add; SlotId before: " + std::to_string(iOldId) +
             "; after: " + std::to_string(Row.SlotId));
}

bool TBtrTableIndexSlot::AddAll(std::span<const TDbDataIndexSlot> Rows) {
  if (!CanAddAll() || Rows.size() < 2 || Rows.size() > C_MaxAddAll)
    throw ELumException(FClassName + ".AddAll: not for this table or this many rows");
  // The whole batch is checked before any state changes, so a wrong slot anywhere in it stops the
  // call without touching the table.
  for (const TDbDataIndexSlot& Row : Rows)
    if (Row.SlotId != 0 || Row.SlotType() != FTier)
      throw ELumException(FClassName + ".AddAll: a slot with an id or of another tier");
  InitializeResultFlags();
  SetKeyNumber(dbIndexSlotPrimaryKey);
  const size_t Length = static_cast<size_t>(FRecBufferLength);
  // One block sized once, so the record addresses handed to the values do not move while the batch
  // is built. With three tier-1 rows it is 168 bytes and the third record starts at 112.
  std::vector<uint8_t> Records(Length * Rows.size());
  std::vector<TSQLiteArg> Values;
  Values.reserve(4 * Rows.size());
  // All records are packed before the statement runs, so a row that cannot be packed ends the call
  // with the table unchanged.
  try {
    for (size_t i = 0; i < Rows.size(); ++i) {
      uint8_t* Record = Records.data() + i * Length;
      BuildFixedRec(Rows[i], Record);
      // NULL for the id, as Add binds a slot id of 0: SQLite gives the row its id.
      Values.insert(Values.end(),
                    {TSQLiteArg(nullptr), Rows[i].WordId, Rows[i].Instance, FixedPartArg(Record)});
    }
  } catch (const ELumException&) {
    return false;  // Add raises for the row, after the rows before it
  }
  // Each row count has its own statement, because the text repeats the value group once per row:
  // three rows mean three groups and twelve parameters.
  TSQLiteStatementSlot& Slot = FAddAllSql[Rows.size()];
  SetAddAllText(Slot, "", "( ?, ?, ?, ? )", Rows.size());
  return AddAllOrNone(Slot, Values, Rows.size());
}

void TBtrTableIndexSlot::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataIndexSlot&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  BuildFixedRec(Row, Record.data());
  if (FIsSqlEnabled) {
    const std::string& P = FPrefix;
    if (FUpdateSql.Empty())
      FUpdateSql.SetText("UPDATE " + FTable + " SET " + P + "_WId = ?, " + P +
                         "_Ins = ?, FField = ? WHERE (" + P + "_SId = ?);");
    if (FIsSqlLogging)
      SqlTrace(FClassName + ".Update; " + TraceStateText() + "; UPDATE " + FTable + " SET " + P +
               "_WId = " + std::to_string(Row.WordId) + ", " + P +
               "_Ins = " + std::to_string(Row.Instance) + ", FField = ? WHERE (" + P +
               "_SId = " + std::to_string(Row.SlotId) + ");");
    // The order follows the question marks of the UPDATE, so the slot id comes last, for the
    // WHERE. After Read2 in the SQL form, the record packed above carries the real slot id as
    // well, which replaces a stored 0.
    const TSQLiteArg Values[] = {Row.WordId, Row.Instance, FixedPartArg(Record.data()), Row.SlotId};
    DoSqlWrite(FUpdateSql, Values, false, "DoUpdateFixed");
  } else {
    DoUpdateFixed(Record.data(), FRecFixedLength);
  }
}

void TBtrTableIndexSlot::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  Update(DataObject, eKeyId);
}

void TBtrTableIndexSlot::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                               TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                               TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataIndexSlot&>(DataObject);
  InitializeResultFlags();
  if (FIsSqlLogging)
    SqlTrace(FClassName + ".Read2; " + TraceStateText() + "; eReadMode: " +
             ReadModeText(eReadMode));
  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;
  // Offset 4 of the record is the word id. In the SQL form the WHERE clause set by SetKeyBuffer
  // already limits the read to one word.
  if (eKeyId == dbIndexSlotWordIdKey && TBtrRecBytes::GetI32(Record.data() + 4) != Row.WordId) {
    // The record form walks the whole key: a slot of the next word is no slot of this one.
    FRawResult = 12;
    FNotFound = true;
    return;
  }
  BuildFixedData(Record.data(), Row);
  // Has to follow BuildFixedData, which sets SlotId from the record, where it may still be 0; the
  // key column holds the true id.
  if (FIsSqlEnabled) Row.SlotId = iPrimaryKey;
  if (FIsSqlLogging) SqlTrace(FClassName + ".Read2; SlotId read: " + std::to_string(Row.SlotId));
}

void TBtrTableIndexSlot::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                    TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                    TSQLiteTable& SqlTable) {
  Read2(DataObject, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
}

// ---- The three tiers ------------------------------------------------------------------------

TBtrTableIndexSlot1::TBtrTableIndexSlot1() : TBtrTableIndexSlot(dbTableIdIndexSlot1, seSlot1) {}
// The table id and the tier must belong together: creation picks the table by tier through
// C_TableId, while reads and writes use the id given to the base class.
TBtrTableIndexSlot2::TBtrTableIndexSlot2() : TBtrTableIndexSlot(dbTableIdIndexSlot2, seSlot2) {}
TBtrTableIndexSlot3::TBtrTableIndexSlot3() : TBtrTableIndexSlot(dbTableIdIndexSlot3, seSlot3) {}

// The overwrite flag is unnamed and unused here, as in the other two tiers.
bool TBtrTableIndexSlot1::CreateTable(TDbSession* DbSession, const std::string& sFileName, bool) {
  return CreateSlotTable(DbSession, sFileName, seSlot1);
}
bool TBtrTableIndexSlot2::CreateTable(TDbSession* DbSession, const std::string& sFileName, bool) {
  return CreateSlotTable(DbSession, sFileName, seSlot2);
}
bool TBtrTableIndexSlot3::CreateTable(TDbSession* DbSession, const std::string& sFileName, bool) {
  return CreateSlotTable(DbSession, sFileName, seSlot3);
}
