#include "ZuW/BtrTableIndexXref.h"

#include <algorithm>
#include <vector>
#include <bit>
#include <cstring>

#include "Lum/LumFormat.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

// How many rows the reader steps over to reach the next wanted document before it seeks
// instead: a seek costs about as much as ten steps.
constexpr int64_t C_MaxStepGap = 10;

template <typename T>
T LoadLittleEndian(const uint8_t* p) {
  T Value;
  std::memcpy(&Value, p, sizeof Value);
  if constexpr (std::endian::native == std::endian::big) {
    T Swapped = 0;
    for (size_t i = 0; i < sizeof Value; ++i)
      Swapped = T(Swapped << 8 | ((Value >> (8 * i)) & 0xFF));
    Value = Swapped;
  }
  return Value;
}

TSQLiteDatabase& OpenCatalogDb() {
  if (!CatalogSqlDb) throw ESQLiteException("No catalog database is open");
  return *CatalogSqlDb;
}

}  // namespace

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
  // A search reads tens of thousands of these: whole little-endian words, not byte by byte.
  Row.DocId = int32_t(LoadLittleEndian<uint32_t>(b + 0));
  Row.MessageId = int32_t(LoadLittleEndian<uint32_t>(b + 4));
  Row.AttachmentId = LoadLittleEndian<uint16_t>(b + 8);
  Row.IsDeleted = b[10] != 0;
  Row.ItemType = static_cast<TeMdoItemType>(b[11]);
  Row.DocDateTime = std::bit_cast<double>(LoadLittleEndian<uint64_t>(b + 12));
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

// ---- TBtrIndexXrefReader ----------------------------------------------------------------------

bool TBtrIndexXrefReader::Usable(const TDbTable* Table) {
  const auto* Xref = dynamic_cast<const TBtrTableIndexXref*>(Table);
  return Xref && Xref->FIsSqlEnabled && !Xref->FIsSqlLogging && CatalogSqlDb;
}

TBtrIndexXrefReader::TBtrIndexXrefReader(TBtrTableIndexXref& Table)
    : FDb(OpenCatalogDb()),
      FSql("SELECT KWX_DId, FField FROM " + Table.FTable +
           " WHERE KWX_DId >= ?1 ORDER BY KWX_DId") {
  if (sqlite3_prepare_v2(FDb.DB(), FSql.c_str(), int(FSql.size()), &FStmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(FStmt);
    FStmt = nullptr;
    FDb.RaiseError("Failed to prepare SQL statement", FSql);
  }
  // Outside a transaction each run of a statement begins and ends a read transaction of its
  // own, which costs more than the seek itself. A second statement left standing on a row
  // keeps one read transaction (and one state of the table) open across all the seeks.
  static constexpr char C_HoldSql[] = "SELECT 1 FROM sqlite_master LIMIT 1";
  if (sqlite3_prepare_v2(FDb.DB(), C_HoldSql, -1, &FHold, nullptr) != SQLITE_OK) {
    sqlite3_finalize(FHold);
    FHold = nullptr;
    sqlite3_finalize(FStmt);
    FStmt = nullptr;
    FDb.RaiseError("Failed to prepare SQL statement", C_HoldSql);
  }
  // A row; or nothing in a catalog without tables, or a failure: then nothing is held and
  // each seek only costs more.
  sqlite3_step(FHold);
}

TBtrIndexXrefReader::~TBtrIndexXrefReader() {
  sqlite3_finalize(FStmt);
  sqlite3_finalize(FHold);
}

void TBtrIndexXrefReader::Step() {
  const int Code = sqlite3_step(FStmt);
  if (Code == SQLITE_ROW) {
    FAtEnd = false;
    FRowDocId = sqlite3_column_int64(FStmt, 0);
  } else if (Code == SQLITE_DONE) {
    // Nothing at or after the seek, or after the row the statement stood on.
    FEndFrom = FAtEnd || !FPositioned ? FEndFrom : FRowDocId + 1;
    FAtEnd = true;
  } else {
    FDb.RaiseError("Failed to read SQL statement", FSql);
  }
  FPositioned = true;
}

void TBtrIndexXrefReader::Seek(uint32_t DocId) {
  sqlite3_reset(FStmt);
  sqlite3_bind_int64(FStmt, 1, int64_t(DocId));
  FPositioned = false;
  FAtEnd = false;
  FEndFrom = DocId;
  Step();
}

bool TBtrIndexXrefReader::Decode(sqlite3_stmt* Stmt, TDbDataIndexXref& Row) {
  // As the table's own read: no fixed part is no row; a short one is padded with zeros.
  const auto* Blob = static_cast<const uint8_t*>(sqlite3_column_blob(Stmt, 1));
  const int Size = sqlite3_column_bytes(Stmt, 1);
  if (Blob && Size >= TrBtrRecIndexXref::C_Length) {
    TBtrTableIndexXref::BuildFixedData(Blob, Row);
    return true;
  }
  if (!Blob && sqlite3_column_type(Stmt, 1) == SQLITE_NULL) return false;
  uint8_t Record[TrBtrRecIndexXref::C_Length] = {};
  if (Blob) std::memcpy(Record, Blob, size_t(Size));
  TBtrTableIndexXref::BuildFixedData(Record, Row);
  return true;
}

bool TBtrIndexXrefReader::Read(uint32_t DocId, TDbDataIndexXref& Row) {
  const int64_t Wanted = DocId;
  if (FPositioned && FAtEnd && Wanted >= FEndFrom)
    return false;  // the table has nothing from here on
  if (!FPositioned || FAtEnd || FRowDocId > Wanted || Wanted - FRowDocId > C_MaxStepGap)
    Seek(DocId);
  else
    while (!FAtEnd && FRowDocId < Wanted) Step();
  return !FAtEnd && FRowDocId == Wanted && Decode(FStmt, Row);
}

bool TBtrIndexXrefReader::ReadNext(TDbDataIndexXref& Row, bool bFirst) {
  if (bFirst) Seek(uint32_t(std::max<int32_t>(Row.DocId, 0)));
  else if (!FAtEnd) Step();
  while (!FAtEnd) {
    if (Decode(FStmt, Row)) return true;
    Step();
  }
  return false;
}

// ---- TBtrIndexXrefCache ------------------------------------------------------------------------

namespace {

// Document numbers are handed out one after another; rows kept by number take a slot for every
// number up to the highest, so a table whose highest number is far above its row count (or
// absurdly high) is not kept.
constexpr int64_t C_MaxCachedDocId = int64_t(1) << 26;
constexpr int64_t C_MaxSlotsPerRow = 8;
// Past this many noted rows (or an eighth of the rows) the whole table is read again instead.
constexpr size_t C_MinNotedLimit = 4096;

TBtrIndexXrefCache* Cache = nullptr;
uint64_t CacheFullReads = 0;

// The name of the function whose destructor tells that a connection closed.
constexpr char C_CloseSentinel[] = "kepfind_xref_cache_sentinel";

void SentinelFunction(sqlite3_context* Context, int, sqlite3_value**) {
  sqlite3_result_null(Context);
}

// SQLite destroys a connection's functions when it closes it (after its last statement when
// it closed as a zombie): the rows read from that connection go with it.
void OnConnectionClosed(void* Db) {
  TBtrIndexXrefCache::ConnectionClosed(static_cast<sqlite3*>(Db));
}

// SQLite's update hook: every row written through the connection, whoever writes it (the
// table's class or plain SQL). Runs inside the writing statement, on the thread that holds the
// catalog lock for it.
void OnRowChanged(void*, int, const char* Database, const char* Table, sqlite3_int64 RowId) {
  TBtrIndexXrefCache::RowChanged(Database, Table, RowId);
}

// A prepared statement finalized when it goes out of scope; preparing raises as the catalog's
// own statements do.
class TStatement {
 public:
  TStatement(TSQLiteDatabase& Db, const std::string& Sql) : FDb(Db), FSql(Sql) {
    if (sqlite3_prepare_v2(Db.DB(), Sql.c_str(), int(Sql.size()), &FStmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(FStmt);
      FStmt = nullptr;
      Db.RaiseError("Failed to prepare SQL statement", Sql);
    }
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* get() const { return FStmt; }
  // True for a row, false at the end; a failure raises.
  bool Step() {
    const int Code = sqlite3_step(FStmt);
    if (Code == SQLITE_ROW) return true;
    if (Code != SQLITE_DONE) FDb.RaiseError("Failed to read SQL statement", FSql);
    return false;
  }

 private:
  TSQLiteDatabase& FDb;
  std::string FSql;
  sqlite3_stmt* FStmt = nullptr;
};

int64_t PragmaValue(TSQLiteDatabase& Db, const char* Sql) {
  TStatement Stmt(Db, Sql);
  return Stmt.Step() ? sqlite3_column_int64(Stmt.get(), 0) : 0;
}

}  // namespace

const TBtrIndexXrefCache* TBtrIndexXrefCache::InStep(TDbTable* Table) {
  const auto* Xref = dynamic_cast<const TBtrTableIndexXref*>(Table);
  if (!Xref || !Xref->FIsSqlEnabled || Xref->FIsSqlLogging || !CatalogSqlDb) return nullptr;
  TSQLiteLockGuard Lock;
  TSQLiteDatabase& Db = *CatalogSqlDb;
  // Inside a transaction the rows read could be rolled back after this search.
  if (!sqlite3_get_autocommit(Db.DB())) return nullptr;
  if (!Cache) Cache = new TBtrIndexXrefCache();
  TBtrIndexXrefCache& C = *Cache;
  try {
    const int64_t DataVersion = PragmaValue(Db, "PRAGMA data_version");
    const int64_t SchemaVersion = PragmaValue(Db, "PRAGMA schema_version");
    const bool bWhole = C.FDb != Db.DB() || C.FTableName != Xref->FTable || C.FAllChanged ||
                        C.FDataVersion != DataVersion || C.FSchemaVersion != SchemaVersion;
    if (bWhole) {
      C.Clear();
      C.ReadAll(Db, Xref->FTable);
      if (!C.FDb) return nullptr;
      C.FDataVersion = DataVersion;
      C.FSchemaVersion = SchemaVersion;
    } else if (!C.FNoted.empty()) {
      C.ReadNoted(Db);
    }
  } catch (...) {
    C.Clear();
    throw;
  }
  return C.FDb ? &C : nullptr;
}

void TBtrIndexXrefCache::Clear() {
  FDb = nullptr;
  FTableName.clear();
  FHookName.clear();
  FAllChanged = false;
  FNoted.clear();
  FEntries.clear();
  FEntries.shrink_to_fit();
}

bool TBtrIndexXrefCache::Store(int64_t DocId, sqlite3_stmt* Stmt, int Column) {
  if (DocId < 0 || DocId >= C_MaxCachedDocId) return false;
  if (size_t(DocId) >= FEntries.size()) {
    const size_t Grown = std::max<size_t>(size_t(DocId) + 1, FEntries.size() + FEntries.size() / 2);
    FEntries.resize(std::min<size_t>(Grown, size_t(C_MaxCachedDocId)), TrEntry{0, 0, 0, false, false});
  }
  TrEntry& E = FEntries[size_t(DocId)];
  // As the table's own read: no fixed part is no row; a short one is padded with zeros.
  const auto* Blob = static_cast<const uint8_t*>(sqlite3_column_blob(Stmt, Column));
  const int Size = sqlite3_column_bytes(Stmt, Column);
  if (!Blob && sqlite3_column_type(Stmt, Column) == SQLITE_NULL) {
    E = TrEntry{0, 0, 0, false, false};
    return true;
  }
  TDbDataIndexXref Row;
  if (Blob && Size >= TrBtrRecIndexXref::C_Length) {
    TBtrTableIndexXref::BuildFixedData(Blob, Row);
  } else {
    uint8_t Record[TrBtrRecIndexXref::C_Length] = {};
    if (Blob) std::memcpy(Record, Blob, size_t(Size));
    TBtrTableIndexXref::BuildFixedData(Record, Row);
  }
  E = TrEntry{Row.DocDateTime, Row.MessageId, Row.AttachmentId, true, Row.IsDeleted};
  return true;
}

void TBtrIndexXrefCache::ReadAll(TSQLiteDatabase& Db, const std::string& TableName) {
  // SQLite tells when this connection closes (the rows go with it) and which rows it writes.
  // Registered once per connection, before any statement of ours stands on a row.
  if (FSentinelDb != Db.DB()) {
    if (sqlite3_create_function_v2(Db.DB(), C_CloseSentinel, 0, SQLITE_UTF8, Db.DB(),
                                   SentinelFunction, nullptr, nullptr, OnConnectionClosed) !=
        SQLITE_OK)
      return;
    sqlite3_update_hook(Db.DB(), OnRowChanged, nullptr);
    FSentinelDb = Db.DB();
  }
  ++CacheFullReads;
  TStatement Count(Db, "SELECT COUNT(*), MAX(KWX_DId) FROM " + TableName);
  int64_t Rows = 0, Highest = 0;
  if (Count.Step()) {
    Rows = sqlite3_column_int64(Count.get(), 0);
    Highest = sqlite3_column_int64(Count.get(), 1);
  }
  if (Highest >= C_MaxCachedDocId || Highest > C_MaxSlotsPerRow * Rows + 1024) return;
  FEntries.assign(size_t(std::max<int64_t>(Highest, 0)) + 1, TrEntry{0, 0, 0, false, false});
  TStatement All(Db, "SELECT KWX_DId, FField FROM " + TableName + " ORDER BY KWX_DId");
  while (All.Step())
    if (!Store(sqlite3_column_int64(All.get(), 0), All.get(), 1)) {
      FEntries.clear();
      return;
    }
  FDb = Db.DB();
  FTableName = TableName;
  // The hook names the table without the quotes of the SQL text.
  FHookName = TableName.size() >= 2 && TableName.front() == '"' && TableName.back() == '"'
                  ? TableName.substr(1, TableName.size() - 2)
                  : TableName;
}

void TBtrIndexXrefCache::ReadNoted(TSQLiteDatabase& Db) {
  std::vector<uint32_t> Noted;
  Noted.swap(FNoted);
  std::sort(Noted.begin(), Noted.end());
  Noted.erase(std::unique(Noted.begin(), Noted.end()), Noted.end());
  TStatement One(Db, "SELECT FField FROM " + FTableName + " WHERE KWX_DId = ?1");
  for (uint32_t DocId : Noted) {
    sqlite3_reset(One.get());
    sqlite3_bind_int64(One.get(), 1, DocId);
    if (One.Step()) {
      if (!Store(DocId, One.get(), 0)) {
        // Beyond what is kept by number: read whole next time (and then not kept).
        FAllChanged = true;
        return;
      }
    } else if (DocId < FEntries.size()) {
      FEntries[DocId] = TrEntry{0, 0, 0, false, false};
    }
  }
}

void TBtrIndexXrefCache::ConnectionClosed(sqlite3* Db) {
  TSQLiteLockGuard Lock;
  if (!Cache) return;
  if (Cache->FSentinelDb == Db) Cache->FSentinelDb = nullptr;
  if (Cache->FDb == Db) Cache->Clear();
}

void TBtrIndexXrefCache::RowChanged(const char* Database, const char* Table, int64_t RowId) {
  if (!Database || !Table || std::strcmp(Database, "main") != 0) return;
  TSQLiteLockGuard Lock;
  if (!Cache || !Cache->FDb || Cache->FHookName != Table) return;
  if (RowId < 0 || RowId >= C_MaxCachedDocId) NoteAllChanged();
  else NoteChanged(uint32_t(RowId));
}

void TBtrIndexXrefCache::NoteChanged(uint32_t DocId) {
  TSQLiteLockGuard Lock;
  if (!Cache || !Cache->FDb || Cache->FAllChanged) return;
  Cache->FNoted.push_back(DocId);
  if (Cache->FNoted.size() > std::max(C_MinNotedLimit, Cache->FEntries.size() / 8)) {
    Cache->FAllChanged = true;
    Cache->FNoted.clear();
  }
}

void TBtrIndexXrefCache::NoteAllChanged() {
  TSQLiteLockGuard Lock;
  if (!Cache || !Cache->FDb) return;
  Cache->FAllChanged = true;
  Cache->FNoted.clear();
}

void TBtrIndexXrefCache::FreeInstance() {
  TSQLiteLockGuard Lock;
  delete Cache;
  Cache = nullptr;
}

uint64_t TBtrIndexXrefCache::FullReads() {
  TSQLiteLockGuard Lock;
  return CacheFullReads;
}

bool TBtrIndexXrefCache::IsHeld() {
  TSQLiteLockGuard Lock;
  return Cache && Cache->FDb && !Cache->FEntries.empty();
}
