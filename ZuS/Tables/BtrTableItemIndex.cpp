/*
 * Keeps the message index "KIX.dat", whose 26-byte rows tie an index id to a message, a store, a
 * deletion time and a receive date, in an SQL or a Btrieve form. Rows pass through BuildFixedRec
 * and Pack on a write, and through SetKeyBuffer, Unpack and BuildFixedData in Read2. ReadMap
 * builds on these to return one bit per index id, set for live rows. A deletion time of 0 marks a
 * live row and is NULL in the SQL column. The members V_ReadRows and V_ReadOffset carry page
 * settings from ReadMap into SetKeyBuffer.
 */
#include "ZuS/Tables/BtrTableItemIndex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Lum/LumFormat.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrWrapper.h"
#include "ZuS/Db/DbWriteCounter.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

}  // namespace

// ---- TrBtrRecItemIndex ----------------------------------------------------------------------------

void TrBtrRecItemIndex::Pack(uint8_t* b) const {
  std::memset(b, 0, C_Length);
  TBtrRecBytes::PutU32(b + 0, IndexId);
  TBtrRecBytes::PutU32(b + 4, MessageId);
  TBtrRecBytes::PutU32(b + 8, StoreId);
  // A live row's 0.0 is eight zero bytes, which ReadMapBtrieve compares as a plain unsigned
  // number. Minus zero equals 0.0 in C++ but has its sign bit set, so it would not match there.
  TBtrRecBytes::PutF64(b + 12, DeleteDateTime);
  b[20] = ReceiveDateSortKey.Year;
  b[21] = ReceiveDateSortKey.Month;
  b[22] = ReceiveDateSortKey.Day;
  b[23] = ReceiveDateSortKey.Hour;
  b[24] = ReceiveDateSortKey.Minute;
  b[25] = ReceiveDateSortKey.Second;
}

TrBtrRecItemIndex TrBtrRecItemIndex::Unpack(const uint8_t* b) {
  TrBtrRecItemIndex R;
  R.IndexId = TBtrRecBytes::GetU32(b + 0);
  R.MessageId = TBtrRecBytes::GetU32(b + 4);
  R.StoreId = TBtrRecBytes::GetU32(b + 8);
  R.DeleteDateTime = TBtrRecBytes::GetF64(b + 12);
  R.ReceiveDateSortKey.Year = b[20];
  R.ReceiveDateSortKey.Month = b[21];
  R.ReceiveDateSortKey.Day = b[22];
  R.ReceiveDateSortKey.Hour = b[23];
  R.ReceiveDateSortKey.Minute = b[24];
  R.ReceiveDateSortKey.Second = b[25];
  return R;
}

// ---- TBtrTableItemIndex ---------------------------------------------------------------------------

namespace {

// One counter for all objects of this class. It is raised before a write is tried, so failed
// writes count too: a changed value means that deleted rows may have changed, not that they did.
TDbWriteCounter GDeletedRowWrites;

}  // namespace

uint64_t TBtrTableItemIndex::DeletedRowWriteCount() { return GDeletedRowWrites.Value(); }

// Counts live rows as well, since nothing here tells whether the current row has a deletion time.
void TBtrTableItemIndex::Delete(bool bSql, bool bCorrectOffset) {
  GDeletedRowWrites.Note();
  TBtrCatalogTable::Delete(bSql, bCorrectOffset);
}

TBtrTableItemIndex::TBtrTableItemIndex()
    : TBtrCatalogTable(dbTableIdItemIndex, TrBtrRecItemIndex::C_Length,
                       TrBtrRecItemIndex::C_Length, 4, 0) {}

bool TBtrTableItemIndex::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                     bool bOverwriteExisting) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableItemIndex";
  Def.TableId = dbTableIdItemIndex;
  Def.CreateStatement =
      "CREATE TABLE \"KIX.dat\" ( KIX_IId INTEGER NOT NULL, KIX_MId INTEGER, KIX_SId INTEGER, "
      "KIX_Ddt REAL, FField BLOB, PRIMARY KEY (KIX_IId) )";
  Def.Indexes = {
      {"KIX_dbItemIndexMessageKey",
       "CREATE INDEX KIX_dbItemIndexMessageKey ON \"KIX.dat\" ( KIX_MId )"},
      {"KIX_dbItemIndexDeleteKey",
       "CREATE INDEX KIX_dbItemIndexDeleteKey ON \"KIX.dat\" ( KIX_Ddt )"},
  };
  // The key entries begin with offset, length and key number, and must agree with Pack and
  // SetKeyNumber: index id at 0, message at 4, deletion time at 12. Comparing the time as an
  // unsigned number keeps the date order as long as times are not negative.
  Def.BtrieveFile = {26, 512, 3, 1056, {
      {0, 4, 0, btrKeyTypeAutoincrement, 0},
      {4, 4, 1, btrKeyTypeUnsignedBinary, 0x8B},
      {12, 8, 2, btrKeyTypeUnsignedBinary, 0x8B},
  }};
  return BtrCreateTable(DbSession, sFileName, Def, bOverwriteExisting);
}

void TBtrTableItemIndex::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbItemIndexPrimaryKey: FKeyNumber = 0; break;
    case dbItemIndexMessageKey: FKeyNumber = 1; break;
    case dbItemIndexDeleteKey: FKeyNumber = 2; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

std::string TBtrTableItemIndex::MessageIdText(const TDbDataItemIndex& Row) {
  return ZeroToNull(std::to_string(Row.MessageId));
}

// The NULL written for time 0 is what the "KIX_Ddt is NULL" searches in SetKeyBuffer look for; a
// stored 0 would hide a live row from them.
std::string TBtrTableItemIndex::DeleteTimeText(double DeleteDateTime) {
  return ZeroToNull(FloatToStrGeneral(DeleteDateTime));
}

void TBtrTableItemIndex::SetKeyBuffer(TDbDataItemIndex& Row, TeDbKeyId eKeyId,
                                      TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                      TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  if (!FIsSqlEnabled) {
    uint8_t* Key = PKeyBuffer->Contents.data();
    if (eKeyId == dbItemIndexPrimaryKey)
      TBtrRecBytes::PutU32(Key, static_cast<uint32_t>(Row.IndexId));
    else if (eKeyId == dbItemIndexMessageKey)
      TBtrRecBytes::PutU32(Key, static_cast<uint32_t>(Row.MessageId));
    else
      TBtrRecBytes::PutF64(Key, Row.DeleteDateTime);
    return;
  }

  // The order of the column a text compares, then the row id (the index id): by index id
  // (an exact read finds one row), by message, by deletion time.
  static constexpr TrSQLiteKeyOrder C_OneIndex{{}, true};
  static constexpr TrSQLiteKeyOrder C_ByIndex{{"KIX_IId"}, true};
  static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
  static constexpr TrSQLiteKeyOrder C_ByMessage{{"KIX_MId"}, false};
  static constexpr TrSQLiteKeyOrder C_ByDeleteTime{{"KIX_Ddt"}, false};
  const bool bEqual = eReadMode == dbReadEqual;
  switch (eKeyId) {
    case dbItemIndexPrimaryKey:
      // Only dbReadAll and dbReadAll_2 leave out deleted rows, the second also keeping to one
      // store. IndexId 0 and StoreId 5 in dbReadAll_2 give KIX_IId >= 0, KIX_SId = 5 and KIX_Ddt
      // is NULL. Every other mode here sees live and deleted rows alike.
      if (bEqual)
        SqlTable.SetSqlKey(Format(" WHERE (KIX_IId = %d) ", {Row.IndexId}), C_OneIndex);
      else if (eReadMode == dbReadAll)
        SqlTable.SetSqlKey(Format(" WHERE (KIX_IId >= %d) AND (KIX_Ddt is NULL) ", {Row.IndexId}),
                           C_ByIndex);
      else if (eReadMode == dbReadAll_2)
        SqlTable.SetSqlKey(
            Format(" WHERE (KIX_IId >= %d) AND (KIX_SId = %d) AND (KIX_Ddt is NULL) ",
                   {Row.IndexId, Row.StoreId}),
            C_ByIndex);
      else
        SqlTable.SetSqlKey(Format(" WHERE (KIX_IId >= %d) ", {Row.IndexId}), C_ByIndex);
      // The caller must set both members before such a read. ReadMap uses 1 and the row count less
      // 1: with 120 rows, LIMIT 1 OFFSET 119 in ascending id order lands on the highest id.
      if (eReadModeSql == dbReadSqlLast)
        SqlTable.FSqlLimitOffsetCondition =
            Format(" LIMIT %d OFFSET %d", {V_ReadRows, V_ReadOffset});
      break;
    case dbItemIndexMessageKey:
      SqlTable.SetSqlKey(
          Format(bEqual ? " WHERE (KIX_MId = %d) " : " WHERE (KIX_MId >= %d) ", {Row.MessageId}),
          bEqual ? C_ByRowId : C_ByMessage);
      break;
    default:  // dbItemIndexDeleteKey (SetKeyNumber refused every other id)
      // In SQL a comparison with NULL is not true, so neither text finds live rows, even for a
      // DeleteDateTime of 0.
      SqlTable.SetSqlKey(Format(bEqual ? " WHERE (KIX_Ddt = %s) " : " WHERE (KIX_Ddt >= %s) ",
                                {FloatToStrGeneral(Row.DeleteDateTime)}),
                         bEqual ? C_ByRowId : C_ByDeleteTime);
      break;
  }
  SetFirstPageText(eReadModeSql, SqlTable);
}

void TBtrTableItemIndex::BuildFixedRec(const TDbDataItemIndex& D, TrBtrRecItemIndex& R) {
  R = TrBtrRecItemIndex();
  // The ids are signed in the row and unsigned in the record; the casts keep the bits, so -1 is
  // stored as 4294967295 and BuildFixedData returns it as -1.
  R.IndexId = static_cast<uint32_t>(D.IndexId);
  R.MessageId = static_cast<uint32_t>(D.MessageId);
  R.StoreId = D.StoreId;
  R.DeleteDateTime = D.DeleteDateTime;
  R.ReceiveDateSortKey = D.ReceiveDateSortKey;
}

void TBtrTableItemIndex::BuildFixedData(const TrBtrRecItemIndex& R, TDbDataItemIndex& D) {
  D.IndexId = static_cast<int32_t>(R.IndexId);
  D.MessageId = static_cast<int32_t>(R.MessageId);
  D.StoreId = R.StoreId;
  D.DeleteDateTime = R.DeleteDateTime;
  D.ReceiveDateSortKey = R.ReceiveDateSortKey;
}

int32_t TBtrTableItemIndex::CalculateLength(TDbData& /*DataObject*/) {
  return TrBtrRecItemIndex::C_Length;
}

void TBtrTableItemIndex::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataItemIndex&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("");
  Trace([&] { return "TBtrTableItemIndex.Add; " + TraceStateText(); });
  Trace([&] {
    return "TBtrTableItemIndex.Add; TBtrTableIndexSlot1.IndexId: " + std::to_string(Row.IndexId);
  });

  SetKeyNumber(eKeyId);
  TrBtrRecItemIndex Rec;
  BuildFixedRec(Row, Rec);
  std::array<uint8_t, TrBtrRecItemIndex::C_Length> Record{};
  Rec.Pack(Record.data());
  const int32_t iOldId = Row.IndexId;
  // A row without a deletion time is stored with NULL, which no read of the deleted rows finds.
  if (!(Row.DeleteDateTime == 0 && !std::signbit(Row.DeleteDateTime))) GDeletedRowWrites.Note();
  // The sign test is needed because -0.0 == 0 holds. Only a plain 0 takes the statement with NULL
  // written into it; minus zero goes through DeleteTimeText like a real time.
  if (FIsSqlEnabled && Row.DeleteDateTime == 0 && !std::signbit(Row.DeleteDateTime)) {
    // The text holds no values of the row, so it is set once and used again for later adds.
    if (FAddSql.Empty())
      FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ?, ?, NULL, ? );");
    Trace([&] {
      return "TBtrTableItemIndex.Add sQueryBlob: INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
             (Row.IndexId == 0 ? std::string("NULL") : std::to_string(Row.IndexId)) + ", " +
             MessageIdText(Row) + ", " + std::to_string(Row.StoreId) + ", NULL, ? );";
    });
    // Ids of 0 are NULL, as the text writes them (SQLite gives the row its id).
    const TSQLiteArg Values[] = {
        Row.IndexId == 0 ? TSQLiteArg(nullptr) : TSQLiteArg(Row.IndexId),
        Row.MessageId == 0 ? TSQLiteArg(nullptr) : TSQLiteArg(Row.MessageId), Row.StoreId,
        FixedPartArg(Record.data())};
    // The four values fill the question marks in column order: id, message, store, FField. The
    // deletion time has no mark, so it must not appear among them.
    DoSqlWrite(FAddSql, Values, true, "DoAddFixed");
  } else if (FIsSqlEnabled) {
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
        (Row.IndexId == 0 ? std::string("NULL") : std::to_string(Row.IndexId)) + ", " +
        MessageIdText(Row) + ", " + std::to_string(Row.StoreId) + ", " +
        DeleteTimeText(Row.DeleteDateTime) + ", " + "? " + ");";
    Trace([&] { return "TBtrTableItemIndex.Add sQueryBlob: " + sQuery; });
    DoAddFixed(sQuery, Record.data());
  } else {
    DoAddFixed(Record.data());
  }
  if (FRawResult != 0) return;
  Row.HasVData = true;
  Row.IndexId = AddedRowId(Record.data());
  Trace([&] {
    return "TBtrTableItemIndex.Add; IndexId BEFORE add: " + std::to_string(iOldId) +
           "; IndexId AFTER add: " + std::to_string(Row.IndexId);
  });
}

void TBtrTableItemIndex::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                               TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                               TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataItemIndex&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace([&] { return "TBtrTableItemIndex.Read2; " + TraceStateText(); });
  Trace([&] { return "TBtrTableItemIndex.Read2 eReadMode: " + ReadModeText(eReadMode); });

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::array<uint8_t, TrBtrRecItemIndex::C_Length> Record{};
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;
  BuildFixedData(TrBtrRecItemIndex::Unpack(Record.data()), Row);
  // Replaces the id taken from FField, which can be 0 for a row that was packed before the
  // database gave it an id.
  if (FIsSqlEnabled) Row.IndexId = iPrimaryKey;
  Trace([&] {
    return "TBtrTableItemIndex.Read2 After Read; DbData.IndexId: " + std::to_string(Row.IndexId);
  });
}

void TBtrTableItemIndex::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataItemIndex&>(DataObject);
  // Counted for every update, because it may set, change or clear a deletion time and the stored
  // one is not known here.
  GDeletedRowWrites.Note();
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace([&] { return "TBtrTableItemIndex.Update; " + TraceStateText(); });
  Trace([&] {
    return "TBtrTableItemIndex.Update; DbData.IndexId: " + std::to_string(Row.IndexId) +
           "; eKeyId: \"" + KeyIdText(eKeyId) + "\"";
  });

  SetKeyNumber(eKeyId);
  TrBtrRecItemIndex Rec;
  BuildFixedRec(Row, Rec);
  std::array<uint8_t, TrBtrRecItemIndex::C_Length> Record{};
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // Setting DeleteDateTime back to 0 writes NULL and so makes the row live again for ReadMap.
    // The id is not in the SET list and cannot change.
    const std::string sQuery = "UPDATE " + FTable + " SET " + "KIX_MId = " + MessageIdText(Row) +
                               ", " + "KIX_SId = " + std::to_string(Row.StoreId) + ", " +
                               "KIX_Ddt = " + DeleteTimeText(Row.DeleteDateTime) + ", " +
                               "FField = ?" + Format(" WHERE (KIX_IId = %d)", {Row.IndexId}) + ";";
    Trace([&] { return "TBtrTableItemIndex.Update sUpdateFixedQueryBlob: " + sQuery; });
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecItemIndex::C_Length);
  } else {
    DoUpdateFixed(Record.data(), TrBtrRecItemIndex::C_Length);
  }
  Trace([&] { return "TBtrTableItemIndex.Update rRec.IndexId: " + std::to_string(Rec.IndexId); });
  Trace([&] { return "TBtrTableItemIndex.Update DbData.IndexId: " + std::to_string(Row.IndexId); });
}

// Bit n of the result is true when row n is live and belongs to uStoreId; 0 stands for all stores.
// An empty table gives a single false bit, so the result has at least one element.
TBtrItemIndexBits TBtrTableItemIndex::ReadMap(uint32_t uStoreId) {
  bSqlLogic = FIsSqlLogging;
  Trace([&] {
    return "TBtrTableItemIndex.ReadMap ENTERED; " + TraceStateText() +
           "; uStoreId: " + std::to_string(uStoreId);
  });

  // Ends a read loop: true at the end of the data, false to go on; any other result raises.
  auto EndOfData = [this]() {
    if (FRawResult == 0) return false;
    if (FRawResult == SQLITE_EOF || FRawResult == SQLITE_NOTFOUND || FRawResult == SQLITE_DONE)
      return true;
    CheckResult();
    return true;
  };

  TDbDataItemIndex Row;
  if (!FIsSqlEnabled) return ReadMapBtrieve(uStoreId);

  // The highest id in the table, live or deleted, sizes the bit set.
  const int32_t iCount = GetRecordCount(true, "");
  if (iCount <= 0) return TBtrItemIndexBits(1, false);
  TSQLiteTable Cursor;
  V_ReadRows = 1;
  V_ReadOffset = static_cast<uint32_t>(iCount - 1);
  Read2(Row, dbItemIndexPrimaryKey, dbReadLast, dbNoLock, dbReadSqlLast, Cursor);
  // Put back at once, before the result is looked at, so that later reads on this object page as
  // usual.
  V_ReadRows = C_ReadRows;
  V_ReadOffset = 0;
  if (EndOfData()) return TBtrItemIndexBits(1, false);
  // The ids index the bits directly, so a highest id of 120 needs 121 bits. The max keeps a
  // negative id from turning into a huge size.
  TBtrItemIndexBits Bits(static_cast<size_t>(std::max(Row.IndexId, 0)) + 1, false);

  // Then the live rows (of the store), in pages.
  Row = TDbDataItemIndex();
  // The row is reset first because the last read left the highest id in it, and the scan would
  // start there.
  Row.StoreId = uStoreId;
  TSQLiteTable MapCursor;
  SetKeyBuffer(Row, dbItemIndexPrimaryKey, uStoreId != 0 ? dbReadAll_2 : dbReadAll,
               dbReadSqlFirst, MapCursor);
  V_ReadRows = C_MapReadRows;
  V_ReadOffset = 0;
  // Has to follow SetKeyBuffer, which writes its own first page text into the cursor.
  MapCursor.FSqlLimitOffsetCondition = Format(" LIMIT %d OFFSET %d", {V_ReadRows, V_ReadOffset});
  TeDbReadSql eReadModeSql = dbReadSqlFirst_VValues;
  for (;;) {
    InitializeResultFlags();
    std::array<uint8_t, TrBtrRecItemIndex::C_Length> Record{};
    int32_t iRowId = 0;
    // Called directly instead of through Read2, which would run SetKeyBuffer again for each row
    // and undo the page size set above.
    DoReadFixed2(eReadModeSql, iRowId, Record.data(), dbReadNext, dbNoLock, MapCursor);
    if (EndOfData()) break;
    const TrBtrRecItemIndex Rec = TrBtrRecItemIndex::Unpack(Record.data());
    // The sign test comes before the cast to size_t, where -1 would become an enormous index.
    if ((uStoreId == 0 || Rec.StoreId == uStoreId) && iRowId >= 0) {
      // A row added since the bit set was sized still counts.
      if (static_cast<size_t>(iRowId) >= Bits.size()) Bits.resize(static_cast<size_t>(iRowId) + 1);
      Bits[static_cast<size_t>(iRowId)] = true;
    }
    eReadModeSql = dbReadSqlNext_VValues;
  }
  V_ReadRows = C_ReadRows;
  V_ReadOffset = 0;
  return Bits;
}

TBtrItemIndexBits TBtrTableItemIndex::ReadMapBtrieve(uint32_t uStoreId) {
  // Ends at the end of the data (true); raises for any other failure.
  auto Ended = [this]() {
    if (FRawResult == 0) return false;
    if (FRawResult == BTR_ErrEndOfFile || FRawResult == BTR_ErrKeyValueNotFound) return true;
    CheckResult();
    return true;
  };
  // The highest id, live or deleted, sizes the bit set.
  TDbDataItemIndex Row;
  TSQLiteTable Unused;
  Read2(Row, dbItemIndexPrimaryKey, dbReadLast, dbNoLock, dbReadSqlLast, Unused);
  if (Ended()) return TBtrItemIndexBits(1, false);
  TBtrItemIndexBits Bits(static_cast<size_t>(std::max(Row.IndexId, 0)) + 1, false);
  Row = TDbDataItemIndex();
  Read2(Row, dbItemIndexPrimaryKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Unused);
  if (Ended()) return Bits;

  // One filter term (DeleteDateTime = 0: live rows) and two fields (IndexId, StoreId); 1,000
  // records a call.
  constexpr int32_t C_BufferLength = 14002;
  // The request for an extended read takes 35 bytes: 8 of header, 7 for the filter term, 8 for its
  // value, 4 for the record and field counts, and 2 fields of 4. Bytes 15 to 22, the value
  // compared with, are not set below and keep the 0 that means live.
  std::vector<uint8_t> Descriptor(35, 0);
  auto PutU16 = [&Descriptor](size_t At, uint16_t V) {
    Descriptor[At] = uint8_t(V);
    Descriptor[At + 1] = uint8_t(V >> 8);
  };
  PutU16(0, 35);
  PutU16(4, 0xFFFF);
  PutU16(6, 1);
  Descriptor[8] = 14;  // unsigned binary
  PutU16(9, 8);
  PutU16(11, 12);      // DeleteDateTime
  Descriptor[13] = 1;  // equal
  Descriptor[14] = 0;  // last term
  // Each record comes back as 14 bytes (2 length, 4 position, 8 data), so 1,000 of them and the
  // 2-byte count fill the buffer exactly: 2 + 14,000 = 14,002. A larger number needs a larger
  // buffer.
  PutU16(23, 1000);
  PutU16(25, 2);
  PutU16(27, 4);
  PutU16(29, 0);
  PutU16(31, 4);
  PutU16(33, 8);
  bool bFirst = true;
  for (;;) {
    // The answer overwrites the request in the same buffer, so each call starts from a fresh copy.
    std::vector<uint8_t> Buffer(C_BufferLength, 0);
    std::copy(Descriptor.begin(), Descriptor.end(), Buffer.begin());
    // "UC" starts at the current record, so the one found by the dbReadFirst read is not skipped;
    // "EG" starts after it, so later calls do not take a record twice.
    Buffer[2] = uint8_t(bFirst ? 'U' : 'E');
    Buffer[3] = uint8_t(bFirst ? 'C' : 'G');
    bFirst = false;
    int32_t Length = C_BufferLength;
    InitializeResultFlags();
    SetKeyNumber(dbItemIndexPrimaryKey);
    FRawResult = Btrieve ? Btrieve->GetNextExtended(*PPositionBlock, Buffer.data(), Length,
                                                    *PKeyBuffer, FKeyNumber)
                         : BTR_ErrBtrieveNotLoaded;
    const int32_t Status = FRawResult;
    // These three endings can come with records already in the buffer, so the rows are taken out
    // first and the decision to stop follows below.
    if (Status != 0 && Status != BTR_ErrRejectCountReached && Status != BTR_ErrEndOfFile &&
        Status != BTR_ErrFilterLimitReached)
      CheckResult();
    const uint16_t Count = Length >= 2 ? uint16_t(Buffer[0] | (Buffer[1] << 8)) : 0;
    size_t At = 2;
    // Records start at 2, 16, 30 and so on; the length test keeps a short answer from being read
    // past its end.
    for (uint16_t I = 0; I < Count && At + 14 <= size_t(Length); ++I, At += 14) {
      const uint8_t* P = Buffer.data() + At + 6;
      // The top byte is widened before the shift, as a value of 128 or more shifted by 24 would
      // not fit a signed int.
      const uint32_t IndexId = uint32_t(P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24);
      const uint32_t StoreId = uint32_t(P[4] | P[5] << 8 | P[6] << 16 | uint32_t(P[7]) << 24);
      if (uStoreId != 0 && StoreId != uStoreId) continue;
      if (IndexId >= Bits.size()) Bits.resize(size_t(IndexId) + 1);
      Bits[IndexId] = true;
    }
    // A reached reject count is no end: the next call goes on from there. A success without
    // records stops the loop, which might otherwise repeat forever.
    if (Status == BTR_ErrEndOfFile || Status == BTR_ErrFilterLimitReached) break;
    if (Status == 0 && Count == 0) break;
  }
  return Bits;
}
