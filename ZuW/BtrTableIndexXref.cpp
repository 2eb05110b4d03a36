#include "ZuW/BtrTableIndexXref.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "Lum/LumFormat.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"
#include "ZuW/SeGlobal.h"

namespace {

// How many rows the reader steps over to reach the next wanted document before it seeks
// instead: a seek costs about as much as ten steps.
constexpr int64_t C_MaxStepGap = 10;
// The same when the document can be read alone through the row handle instead, which costs
// about as much as three steps (and the seek of the next run of nearby documents after it a
// few more): four gave the fewest instructions over searches whose documents fill 1 % to
// half of the table.
constexpr int64_t C_MaxStepGapBesideAlone = 4;

// SortIndexDocIds: fewer ids than this are sorted by comparison; ids whose highest is below
// this many bits per id are sorted through a bit per number (the bits then take no more room
// than the ids themselves).
constexpr size_t C_SortByDigitsFrom = 4096;
constexpr uint32_t C_SortBitsPerId = 32;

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
  // A search reads tens of thousands of these; the record's accessors load whole words.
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
  // The document id is bound: one text, and one statement, for every document.
  if (FAddSql.Empty()) FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ? );");
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexXref.Add; " + TraceStateText() + "; INSERT OR IGNORE INTO " + FTable +
             Format(" VALUES ( %d, ? );", {Row.DocId}));
  const TSQLiteArg Values[] = {Row.DocId, FixedPartArg(Record)};
  DoSqlWrite(FAddSql, Values, true, "DoAddFixed");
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
  if (FUpdateSql.Empty())
    FUpdateSql.SetText("UPDATE " + FTable + " SET FField = ? WHERE (KWX_DId = ?);");
  if (FIsSqlLogging)
    SqlTrace("TBtrTableIndexXref.Update; " + TraceStateText() + "; UPDATE " + FTable +
             Format(" SET FField = ? WHERE (KWX_DId = %d);", {Row.DocId}));
  const TSQLiteArg Values[] = {FixedPartArg(Record), Row.DocId};
  DoSqlWrite(FUpdateSql, Values, false, "DoUpdateFixed");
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
      FSql("SELECT KWX_DId, FField FROM " + Table.FTable + " WHERE KWX_DId >= ?1 ORDER BY KWX_DId"),
      FTableName(Table.FTable.size() >= 2 && Table.FTable.front() == '"' &&
                         Table.FTable.back() == '"'
                     ? Table.FTable.substr(1, Table.FTable.size() - 2)
                     : Table.FTable) {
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
  sqlite3_blob_close(FRowHandle);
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
  return ReadStepping(DocId, Row, C_MaxStepGap);
}

bool TBtrIndexXrefReader::ReadStepping(uint32_t DocId, TDbDataIndexXref& Row, int64_t MaxGap) {
  const int64_t Wanted = DocId;
  if (FPositioned && FAtEnd && Wanted >= FEndFrom)
    return false;  // the table has nothing from here on
  if (!FPositioned || FAtEnd || FRowDocId > Wanted || Wanted - FRowDocId > MaxGap)
    Seek(DocId);
  else
    while (!FAtEnd && FRowDocId < Wanted) Step();
  return !FAtEnd && FRowDocId == Wanted && Decode(FStmt, Row);
}

bool TBtrIndexXrefReader::Read(uint32_t DocId, TDbDataIndexXref& Row, uint32_t NextDocId) {
  const int64_t Wanted = DocId;
  // Within a few steps of the statement's row, or past the table's end: stepped to (or known
  // to be missing). Else alone, unless the next one is near too: the statement then seeks it
  // and steps on from there.
  const bool bNear = FPositioned && !FAtEnd && FRowDocId <= Wanted &&
                     Wanted - FRowDocId <= C_MaxStepGapBesideAlone;
  const bool bPastEnd = FPositioned && FAtEnd && Wanted >= FEndFrom;
  const bool bAlone = NextDocId == C_NoNext || int64_t(NextDocId) <= Wanted ||
                      int64_t(NextDocId) - Wanted > C_MaxStepGapBesideAlone;
  if (!bNear && !bPastEnd && bAlone && ReadAlone(DocId, Row)) return true;
  return ReadStepping(DocId, Row, C_MaxStepGapBesideAlone);
}

bool TBtrIndexXrefReader::ReadAlone(uint32_t DocId, TDbDataIndexXref& Row) {
  const int Code = FRowHandle ? sqlite3_blob_reopen(FRowHandle, DocId)
                              : sqlite3_blob_open(FDb.DB(), "main", FTableName.c_str(), "FField",
                                                  DocId, 0, &FRowHandle);
  // As the table's own read: a short fixed part is padded with zeros.
  uint8_t Record[TrBtrRecIndexXref::C_Length] = {};
  const int Size =
      Code == SQLITE_OK ? std::min(sqlite3_blob_bytes(FRowHandle), int(sizeof Record)) : 0;
  if (Code != SQLITE_OK ||
      (Size > 0 && sqlite3_blob_read(FRowHandle, Record, Size, 0) != SQLITE_OK)) {
    // A handle that failed to move is spent.
    sqlite3_blob_close(FRowHandle);
    FRowHandle = nullptr;
    return false;
  }
  TBtrTableIndexXref::BuildFixedData(Record, Row);
  return true;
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

TBtrIndexXrefCache* Cache = nullptr;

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

// A read of many rows spread over the cross reference (a search's documents not known yet, or
// the whole table) reads each of its pages once. Through the connection's page cache (2 MB by
// default, filled slot by slot with fresh memory: a page fault each, dearer on this kind of
// machine than reading the page again from the system's file cache) it would take that much
// fresh memory in a new process, and push every other page out of the cache anyway. For the
// read's length the cache is held to a few slots, which the read reuses; its size is set back
// afterwards. The catalog lock is held throughout (the cache's methods run under it).
class TFewPageSlots {
 public:
  // KiB (a negative cache_size is KiB): eight slots, for the b-tree's root, its inner pages (two
  // levels at 100,000 rows) and a leaf or two; each slot more is a fresh page of memory in a
  // new process (128 KiB took 20-28 page faults more in the first search of a common word).
  static constexpr int64_t C_CacheSize = -32;

  // Whether a read of Rows rows between document numbers First and Last (ascending) needs it:
  // it would touch a good share of the default cache (a leaf page holds about a hundred rows).
  // A few rows, or rows close together (the documents an index run just added), leave the
  // cache and the pages other reads keep in it alone.
  static bool Worth(size_t Rows, uint32_t First, uint32_t Last) {
    constexpr size_t C_RowsPerPage = 100;
    constexpr size_t C_MinPages = 128;
    return std::min<size_t>(Rows, (size_t(Last) - First) / C_RowsPerPage + 1) >= C_MinPages;
  }

  explicit TFewPageSlots(TSQLiteDatabase& Db) : FDb(Db) {
    FOldSize = PragmaValue(Db, "PRAGMA cache_size");
    if (FOldSize == C_CacheSize) return;
    SetSize(C_CacheSize);
    FSet = true;
  }
  ~TFewPageSlots() {
    if (FSet) SetSize(FOldSize);
  }
  TFewPageSlots(const TFewPageSlots&) = delete;
  TFewPageSlots& operator=(const TFewPageSlots&) = delete;

 private:
  // A failure (none is expected: the pragma writes nothing) leaves the size as it was, which
  // only costs speed.
  void SetSize(int64_t Size) {
    const std::string Sql = "PRAGMA cache_size = " + std::to_string(Size);
    sqlite3_exec(FDb.DB(), Sql.c_str(), nullptr, nullptr, nullptr);
  }

  TSQLiteDatabase& FDb;
  int64_t FOldSize = 0;
  bool FSet = false;
};

// Address space for Bytes that reads as zeros, starting on a huge page's boundary; the system
// gives a page only where something is written. Raises std::bad_alloc when the space cannot be
// had. Freed with munmap of the address and Bytes.
void* ReserveZeroed(size_t Bytes) {
  void* P = SeMapOnHugeBoundary(Bytes);
  if (!P) throw std::bad_alloc();
  return P;
}

// The bytes up to which written pages of a space are cleared and kept rather than given back.
// The system flushes the processor's address cache page by page when it takes back a few
// pages (up to 33), and on this kind of virtual machine each such flush costs about 0.1 ms:
// the 31 pages of a rare word's kept entries and the 13 of their directory took 3-4 ms at the
// catalog's close, as much as that word's whole search. Clearing 132 kB costs a few
// microseconds, and what stays is no more than that per space.
constexpr size_t C_KeptClearedBytes = 33 * C_SmallPageBytes;

// Gives the first Bytes of a reserved space of Reserved bytes back to the system: they read as
// zeros again. The rest of their huge pages goes too (never written, so nothing is lost): a
// range of whole huge pages is taken back with one flush of the address cache, where a part
// of one splits a huge page or flushes page by page. The space takes small pages again until
// a write is advised anew (a later search of a rare word must not be given a whole huge page
// for a few entries).
void ReleaseZeroed(void* P, size_t Reserved, size_t Bytes) {
  if (!P || !Bytes) return;
  const size_t Whole =
      std::min(Reserved, (Bytes + C_HugePageBytes - 1) / C_HugePageBytes * C_HugePageBytes);
  madvise(P, Whole, MADV_DONTNEED);
  madvise(P, Whole, MADV_NOHUGEPAGE);
}

// Makes the first Bytes of a reserved space of Reserved bytes, every page of which was
// written, read as zeros again: cleared in place when they are few, else given back.
void ClearZeroed(void* P, size_t Reserved, size_t Bytes) {
  if (!P || !Bytes) return;
  if (Bytes <= C_KeptClearedBytes)
    std::memset(P, 0, Bytes);
  else
    ReleaseZeroed(P, Reserved, Bytes);
}

// Bytes From..To of a space that ReserveZeroed gave are about to be written: the huge pages
// that the write fills to a quarter or more are asked for as such (a failure, say a system
// without them, only leaves small pages).
void AdviseWrite(void* P, size_t From, size_t To) {
  const TrHugePageRange Pages = HugePagesFilledBy(From, To);
  if (Pages.First < Pages.End)
    madvise(static_cast<uint8_t*>(P) + Pages.First * C_HugePageBytes,
            (Pages.End - Pages.First) * C_HugePageBytes, MADV_HUGEPAGE);
}

constexpr size_t C_PoolBytes =
    size_t(TBtrIndexXrefCache::C_MaxCachedDocId) * sizeof(TBtrIndexXrefCache::TrEntry);

}  // namespace

TrHugePageRange HugePagesFilledBy(size_t From, size_t To) {
  if (To <= From) return {0, 0};
  constexpr size_t C_Worth = C_HugePageWorthBytes;
  size_t First = From / C_HugePageBytes;
  if (std::min(To, (First + 1) * C_HugePageBytes) - From < C_Worth) ++First;
  size_t End = To / C_HugePageBytes;
  if (To - End * C_HugePageBytes >= C_Worth) ++End;
  return First < End ? TrHugePageRange{First, End} : TrHugePageRange{0, 0};
}

void SortIndexDocIds(std::vector<uint32_t>& Ids) {
  if (std::is_sorted(Ids.begin(), Ids.end())) return;
  if (Ids.size() < C_SortByDigitsFrom) {
    std::sort(Ids.begin(), Ids.end());
    return;
  }
  // A search's documents are distinct numbers below a hundred thousand or so: a bit per number
  // (12 kB for 100,000) sorts them in place, where the digits below take a second array of the
  // ids (fresh memory in a new process: a page per thousand ids) and their counts.
  const uint32_t Highest = *std::max_element(Ids.begin(), Ids.end());
  if (Highest / C_SortBitsPerId < Ids.size()) {
    // The thread's bits, all clear between calls: the walk that reads them back clears them.
    thread_local std::vector<uint64_t> Bits;
    if (Bits.size() <= Highest >> 6) Bits.resize((size_t(Highest) >> 6) + 1, 0);
    bool bTwice = false;
    for (uint32_t Id : Ids) {
      uint64_t& Word = Bits[Id >> 6];
      const uint64_t Bit = uint64_t(1) << (Id & 63);
      bTwice |= (Word & Bit) != 0;
      Word |= Bit;
    }
    if (!bTwice) {
      uint32_t* Out = Ids.data();
      for (size_t w = 0, End = (size_t(Highest) >> 6) + 1; w < End; ++w) {
        for (uint64_t Word = Bits[w]; Word; Word &= Word - 1)
          *Out++ = uint32_t(w << 6) + uint32_t(std::countr_zero(Word));
        Bits[w] = 0;
      }
      return;
    }
    // A number met twice has one bit: the digits keep every copy.
    for (uint32_t Id : Ids) Bits[Id >> 6] = 0;
  }
  // Three 11-bit digits (8 kB of counts each, counted in one pass), a digit that is the same
  // for every id skipped: ids below 2^22 take two passes, below 2^11 one.
  constexpr int C_DigitBits = 11;
  constexpr uint32_t C_DigitMask = (uint32_t(1) << C_DigitBits) - 1;
  constexpr int C_Digits = 3;
  std::vector<uint32_t> Counts(size_t(C_Digits) << C_DigitBits, 0);
  for (uint32_t Id : Ids)
    for (int d = 0; d < C_Digits; ++d)
      ++Counts[(size_t(d) << C_DigitBits) + ((Id >> (d * C_DigitBits)) & C_DigitMask)];
  std::vector<uint32_t> Buffer(Ids.size());
  for (int d = 0; d < C_Digits; ++d) {
    uint32_t* Count = Counts.data() + (size_t(d) << C_DigitBits);
    const int Shift = d * C_DigitBits;
    if (Count[(Ids.front() >> Shift) & C_DigitMask] == Ids.size()) continue;  // one digit for all
    uint32_t Sum = 0;
    for (uint32_t i = 0; i <= C_DigitMask; ++i) {
      const uint32_t N = Count[i];
      Count[i] = Sum;
      Sum += N;
    }
    for (uint32_t Id : Ids) Buffer[Count[(Id >> Shift) & C_DigitMask]++] = Id;
    Ids.swap(Buffer);
  }
}

TBtrIndexXrefCache* TBtrIndexXrefCache::InStep(TDbTable* Table) {
  auto* Xref = dynamic_cast<TBtrTableIndexXref*>(Table);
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
    if (C.FDb != Db.DB() || C.FTableName != Xref->FTable || C.FDataVersion != DataVersion ||
        C.FSchemaVersion != SchemaVersion) {
      C.Clear();
      // SQLite tells when this connection closes (the rows go with it) and which rows it
      // writes. Registered once per connection.
      if (C.FSentinelDb != Db.DB()) {
        if (sqlite3_create_function_v2(Db.DB(), C_CloseSentinel, 0, SQLITE_UTF8, Db.DB(),
                                       SentinelFunction, nullptr, nullptr, OnConnectionClosed) !=
            SQLITE_OK)
          return nullptr;
        sqlite3_update_hook(Db.DB(), OnRowChanged, nullptr);
        C.FSentinelDb = Db.DB();
      }
      C.FDb = Db.DB();
      C.FTableName = Xref->FTable;
      // The hook names the table without the quotes of the SQL text.
      const std::string& Name = Xref->FTable;
      C.FHookName = Name.size() >= 2 && Name.front() == '"' && Name.back() == '"'
                        ? Name.substr(1, Name.size() - 2)
                        : Name;
      C.FDataVersion = DataVersion;
      C.FSchemaVersion = SchemaVersion;
    }
  } catch (...) {
    C.Clear();
    throw;
  }
  C.FTable = Xref;
  return &C;
}

void TBtrIndexXrefCache::Clear() {
  FDb = nullptr;
  FTable = nullptr;
  FTableName.clear();
  FHookName.clear();
  FComplete = false;
  // The chunks fill the pool from its start; the directory's pages are written where the
  // numbers kept fall (a few numbers far apart write a few pages of it).
  ClearZeroed(FPool, C_PoolBytes, size_t(FChunks) * C_ChunkEntries * sizeof(TrEntry));
  if (FDirectoryPages.count() * C_SmallPageBytes <= C_KeptClearedBytes) {
    for (size_t Page = 0; Page < FDirectoryPages.size(); ++Page)
      if (FDirectoryPages.test(Page))
        std::memset(reinterpret_cast<uint8_t*>(FChunkOf) + Page * C_SmallPageBytes, 0,
                    C_SmallPageBytes);
  } else {
    ReleaseZeroed(FChunkOf, C_DirectoryBytes,
                  (size_t(FEnd) + C_ChunkEntries - 1) / C_ChunkEntries * sizeof(uint32_t));
  }
  FDirectoryPages.reset();
  FChunks = 0;
  FEnd = 0;
}

TBtrIndexXrefCache::~TBtrIndexXrefCache() {
  if (FChunkOf) munmap(FChunkOf, C_DirectoryBytes);
  if (FPool) munmap(FPool, C_PoolBytes);
}

void TBtrIndexXrefCache::ReserveSpace() {
  if (!FChunkOf) FChunkOf = static_cast<uint32_t*>(ReserveZeroed(C_DirectoryBytes));
  if (!FPool) FPool = static_cast<TrEntry*>(ReserveZeroed(C_PoolBytes));
}

void TBtrIndexXrefCache::AdviseNewChunks(const uint32_t* Begin, const uint32_t* End) {
  // The chunks the documents not known yet will take: one per run of numbers that share a
  // chunk without one (the numbers ascend).
  size_t New = 0;
  uint32_t Last = UINT32_MAX;
  for (const uint32_t* Id = Begin; Id != End; ++Id) {
    const uint32_t Chunk = *Id / C_ChunkEntries;
    if (Chunk == Last || *Id >= C_MaxCachedDocId) continue;
    Last = Chunk;
    if (*Id >= FEnd || !FChunkOf[Chunk]) ++New;
  }
  constexpr size_t C_ChunkBytes = C_ChunkEntries * sizeof(TrEntry);
  if (!New) return;
  ReserveSpace();
  // Cheap to ask, but only a write of most of a huge page is given one. Fewer chunks take
  // small pages, all asked for at once (they fill the pool from its end on: a rare word's
  // thousand documents, a thousand chunks, faulted some thirty pages one by one); so are the
  // directory's pages between the first and the last number when the chunks are at least as
  // many.
  if (New * C_ChunkBytes < C_HugePageWorthBytes) {
    SePrefault(FPool + size_t(FChunks) * C_ChunkEntries, New * C_ChunkBytes);
    const size_t FirstEntry = *Begin / C_ChunkEntries;
    const size_t EndEntry = std::min<size_t>(*(End - 1), C_MaxCachedDocId - 1) / C_ChunkEntries + 1;
    if (EndEntry > FirstEntry &&
        (EndEntry - FirstEntry) * sizeof(uint32_t) / C_SmallPageBytes <= New)
      SePrefault(FChunkOf + FirstEntry, (EndEntry - FirstEntry) * sizeof(uint32_t));
    return;
  }
  AdviseWrite(FPool, size_t(FChunks) * C_ChunkBytes, (size_t(FChunks) + New) * C_ChunkBytes);
}

TBtrIndexXrefCache::TrEntry& TBtrIndexXrefCache::Slot(uint32_t DocId) {
  ReserveSpace();
  uint32_t& Chunk = FChunkOf[DocId / C_ChunkEntries];
  if (!Chunk) {
    Chunk = ++FChunks;
    FDirectoryPages.set(DocId / C_ChunkEntries * sizeof(uint32_t) / C_SmallPageBytes);
  }
  if (DocId >= FEnd) FEnd = DocId + 1;
  return FPool[size_t(Chunk - 1) * C_ChunkEntries + DocId % C_ChunkEntries];
}

void TBtrIndexXrefCache::Keep(uint32_t DocId, const TrEntry& Row) {
  if (DocId >= C_MaxCachedDocId) return;
  TrEntry& Kept = Slot(DocId);
  Kept = Row;
  Kept.State |= C_Known;
}

TBtrIndexXrefCache::TrEntry TBtrIndexXrefCache::FromRow(const TDbDataIndexXref& Row) {
  return TrEntry{Row.DocDateTime, Row.MessageId, Row.AttachmentId,
                 uint8_t(C_Known | C_Row | (Row.IsDeleted ? C_Deleted : 0))};
}

void TBtrIndexXrefCache::Read(std::vector<uint32_t>& DocIds, std::vector<TrEntry>& Rows) {
  SortIndexDocIds(DocIds);
  DocIds.erase(std::unique(DocIds.begin(), DocIds.end()), DocIds.end());
  Rows.assign(DocIds.size(), TrEntry{0, 0, 0, C_Known});
  if (DocIds.empty()) return;
  std::optional<TFewPageSlots> FewSlots;
  if (TFewPageSlots::Worth(DocIds.size(), DocIds.front(), DocIds.back()))
    FewSlots.emplace(*CatalogSqlDb);
  AdviseNewChunks(DocIds.data(), DocIds.data() + DocIds.size());
  TBtrIndexXrefReader Reader(*FTable);
  TDbDataIndexXref Row;
  for (size_t I = 0; I < DocIds.size(); ++I) {
    const uint32_t Next = I + 1 < DocIds.size() ? DocIds[I + 1] : TBtrIndexXrefReader::C_NoNext;
    if (Reader.Read(DocIds[I], Row, Next)) Rows[I] = FromRow(Row);
    Keep(DocIds[I], Rows[I]);
  }
}

void TBtrIndexXrefCache::ReadUnknown(const uint32_t* Begin, const uint32_t* End) {
  const uint32_t* First = Begin;
  while (First != End && Entry(*First).IsKnown()) ++First;
  if (First == End) return;
  std::optional<TFewPageSlots> FewSlots;
  if (TFewPageSlots::Worth(size_t(End - First), *First, End[-1])) FewSlots.emplace(*CatalogSqlDb);
  AdviseNewChunks(First, End);
  TBtrIndexXrefReader Reader(*FTable);
  TDbDataIndexXref Row;
  for (const uint32_t* Id = First; Id != End; ++Id) {
    if (Entry(*Id).IsKnown()) continue;
    const uint32_t Next = Id + 1 != End ? Id[1] : TBtrIndexXrefReader::C_NoNext;
    Keep(*Id, Reader.Read(*Id, Row, Next) ? FromRow(Row) : TrEntry{0, 0, 0, C_Known});
  }
}

bool TBtrIndexXrefCache::ReadAll() {
  if (FComplete) return true;
  TFewPageSlots FewSlots(*CatalogSqlDb);
  TBtrIndexXrefReader Reader(*FTable);
  TDbDataIndexXref Row;
  Row.DocId = 0;
  // Every number up to the last row is known from here on: those between rows have none, and
  // so have those kept past the last row.
  uint32_t Next = 0;
  for (bool bFirst = true; Reader.ReadNext(Row, bFirst); bFirst = false) {
    if (Row.DocId < 0 || uint32_t(Row.DocId) >= C_MaxCachedDocId) return false;
    for (; Next < uint32_t(Row.DocId); ++Next) Keep(Next, TrEntry{0, 0, 0, C_Known});
    Keep(Next++, FromRow(Row));
  }
  for (; Next < FEnd; ++Next) Keep(Next, TrEntry{0, 0, 0, C_Known});
  FComplete = true;
  return true;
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
  // The row is read again when a search needs it; a new row past the last one read makes the
  // whole table incomplete too.
  Cache->FComplete = false;
  if (RowId < 0 || uint64_t(RowId) >= Cache->FEnd) return;
  const uint32_t Chunk = Cache->FChunkOf[size_t(RowId) / C_ChunkEntries];
  if (Chunk) Cache->FPool[size_t(Chunk - 1) * C_ChunkEntries + size_t(RowId) % C_ChunkEntries].State = 0;
}

void TBtrIndexXrefCache::FreeInstance() {
  TSQLiteLockGuard Lock;
  delete Cache;
  Cache = nullptr;
}

bool TBtrIndexXrefCache::IsHeld() {
  TSQLiteLockGuard Lock;
  return Cache && Cache->FDb;
}

size_t TBtrIndexXrefCache::BytesTouched() {
  TSQLiteLockGuard Lock;
  if (!Cache) return 0;
  return size_t(Cache->FChunks) * C_ChunkEntries * sizeof(TrEntry);
}
