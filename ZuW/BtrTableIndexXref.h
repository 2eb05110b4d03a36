#pragma once
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// Document ids in ascending order (a sorted list is left as it is). Tens of thousands of ids,
// a common word's, are not sorted by comparison: distinct ids no higher than 32 per id go
// through a bit per number, in place; others (copies of an id, or ids spread far apart) through
// a radix sort over 11-bit digits that passes over a digit all of them share.
void SortIndexDocIds(std::vector<uint32_t>& Ids);

// The huge pages of the system (2 MB) that a write of the bytes From..To of a space aligned to
// them fills to a quarter or more (C_HugePageWorthBytes), as page numbers from the space's
// start: First up to End (not included); {0, 0} when none. On this kind of machine the first
// touch of a huge page costs about as much as twenty 4 kB pages, against 512 for the same
// bytes in small pages, so a large first write (the cross reference of the documents of a
// common word, or of two common words together: 1.0-1.5 MB at 100,000 documents) asks for
// them, and the quarter bounds what the process grows by over the bytes written (1.5 MB).
constexpr size_t C_HugePageBytes = size_t(2) << 20;
constexpr size_t C_HugePageWorthBytes = C_HugePageBytes / 4;
constexpr size_t C_SmallPageBytes = 4096;
struct TrHugePageRange {
  size_t First = 0;
  size_t End = 0;
  bool operator==(const TrHugePageRange&) const = default;
};
TrHugePageRange HugePagesFilledBy(size_t From, size_t To);

// The cross reference of the word index "KWX.dat": document number to message, with the
// deleted flag, item type and date the search filters by.
//
// SQL form: "KWX.dat" ( KWX_DId INTEGER NOT NULL primary key (the row id), FField BLOB ).
// Record (20 bytes, little-endian): DocId (4), MessageId (4), AttachmentId (2), IsDeleted (1),
// ItemType (1), DocDateTime (8).
struct TrBtrRecIndexXref {
  static constexpr int32_t C_Length = 20;
};

class TBtrTableIndexXref : public TBtrCatalogTable {
 public:
  TBtrTableIndexXref();
  // Creates the table when the catalog has none; raises the database create error (EDbError)
  // when it cannot. True on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  void SetKeyNumber(TeDbKeyId eKeyId) override;
  void SetKeyBuffer(TDbDataIndexXref& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  // Inserts the row under its DocId. A document number there already adds nothing and answers
  // SQLITE_CONSTRAINT: the indexer adds a row only for a new document, so a duplicate is a
  // fault the caller must see.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  int32_t CalculateLength(TDbData& DataObject) override;

  static void BuildFixedRec(const TDbDataIndexXref& Row, uint8_t* Record);
  static void BuildFixedData(const uint8_t* Record, TDbDataIndexXref& Row);

 private:
  // The insert of Add and the rewrite of Update, their values bound: a row a document.
  TSQLiteStatementSlot FAddSql;
  TSQLiteStatementSlot FUpdateSql;
};

// The rows of many documents, read in ascending document order for a search result: one
// prepared statement over the key, stepped along it while the wanted documents are close and
// sought anew past a gap, reading only the document number and the fixed part. A search of
// 50,000 documents then costs one statement step per row instead of a trip through the
// table's paged reads. Only for the SQL form (Usable).
//
// Holds the catalog lock (TSQLiteLockGuard) and one read transaction from construction to
// destruction, so its reads see one state of the table and no other thread's statement comes
// between them; the caller does nothing in between that waits for another thread.
class TBtrIndexXrefReader {
 public:
  // Whether Table can be read this way (an SQL table without SQL tracing).
  static bool Usable(const TDbTable* Table);

  // REQUIRES: Usable(&Table); the catalog is open.
  explicit TBtrIndexXrefReader(TBtrTableIndexXref& Table);
  ~TBtrIndexXrefReader();
  TBtrIndexXrefReader(const TBtrIndexXrefReader&) = delete;
  TBtrIndexXrefReader& operator=(const TBtrIndexXrefReader&) = delete;

  // The row of DocId into Row; false when the table has none (or one without its fixed part,
  // which the table's own read does not find either). Made for documents in ascending order
  // (a smaller one than the last costs a seek). Failures raise ESQLiteException.
  bool Read(uint32_t DocId, TDbDataIndexXref& Row);
  // The same, told the next document the caller will ask for (C_NoNext: none): a document
  // more than four rows from the statement's row and from the next one wanted is read alone,
  // through a handle on its row that moves from row to row (sqlite3_blob_reopen), without the
  // reset and new run of the statement a seek costs, or the steps over rows not wanted (a rare
  // word's thousand documents spread over a hundred thousand rows are each read alone, and so
  // are most of a phrase's eleven thousand); the documents of a run of nearby ones are
  // stepped to.
  static constexpr uint32_t C_NoNext = UINT32_MAX;
  bool Read(uint32_t DocId, TDbDataIndexXref& Row, uint32_t NextDocId);
  // Walks the whole table: the first row at or after DocId on the first call (with
  // bFirst), then the next rows. Rows without a fixed part are passed over. False at the end.
  bool ReadNext(TDbDataIndexXref& Row, bool bFirst);

 private:
  // Positions the statement on the first row at or after DocId.
  void Seek(uint32_t DocId);
  // Read, stepping at most MaxGap rows to reach DocId before seeking it.
  bool ReadStepping(uint32_t DocId, TDbDataIndexXref& Row, int64_t MaxGap);
  // The row of DocId read through the row handle: false when the handle cannot tell (no such
  // row, a value that is not a blob, or a failure: the handle is then closed, and the
  // statement answers, raising what must be raised).
  bool ReadAlone(uint32_t DocId, TDbDataIndexXref& Row);
  void Step();
  bool Decode(sqlite3_stmt* Stmt, TDbDataIndexXref& Row);

  TSQLiteLockGuard FLock;
  TSQLiteDatabase& FDb;
  std::string FSql;
  sqlite3_stmt* FStmt = nullptr;
  sqlite3_stmt* FHold = nullptr;  // holds the read transaction while the reader lives
  std::string FTableName;         // as sqlite3_blob_open names it, without the quotes
  sqlite3_blob* FRowHandle = nullptr;  // the row read alone last; nullptr: none open
  bool FPositioned = false;  // a step has been made since the last seek
  bool FAtEnd = false;       // the last step found no row
  int64_t FRowDocId = 0;     // the row the statement stands on (when positioned, not at end)
  int64_t FEndFrom = 0;      // at the end: no row has this document number or a higher one
};

// The cross reference of the open catalog in memory, for searches: per document number the
// row's message, attachment, deleted flag and date, so that a search of tens of thousands of
// documents resolves them without a statement step each. Rows are read when a search first
// needs them (the whole table only for a search that needs every row: an inverted list) and
// kept in step with the table: SQLite's update hook of the catalog's connection reports each
// row written to the table (by the indexer through the table's class or by any SQL), and that
// row is read again when next needed; a change made through another connection (PRAGMA
// data_version) or to the catalog's schema (PRAGMA schema_version, which a dropped or
// re-created table moves) drops every row. A row written inside a transaction that is then
// rolled back is only read once more. The rows are dropped when the connection closes (a
// function registered on it tells) and with FreeInstance. The connection's update hook is
// this cache's; SQLite does not report rows removed by an unconditional "DELETE FROM" of the
// whole table through the same connection (nothing in the program does that; a dropped table
// is seen through the schema version).
//
// Guarded by the catalog lock (TSQLiteLock): every member is used with it held.
class TBtrIndexXrefCache {
 public:
  static constexpr uint8_t C_Known = 1;    // the entry says what the table holds
  static constexpr uint8_t C_Row = 2;      // the table has a row (with its fixed part)
  static constexpr uint8_t C_Deleted = 4;  // the row's document is deleted
  // Numbers from here on are not kept (they are read from the table each time): a damaged
  // number must not make the cache take gigabytes.
  static constexpr uint32_t C_MaxCachedDocId = uint32_t(1) << 22;

  struct TrEntry {
    double DocDateTime = 0;
    int32_t MessageId = 0;
    uint16_t AttachmentId = 0;
    uint8_t State = 0;
    bool IsKnown() const { return State & C_Known; }
    bool IsRow() const { return State & C_Row; }
    bool IsDeleted() const { return State & C_Deleted; }
  };

  // The cache of Table's catalog, its rows in step with the table, or nullptr when it cannot
  // be used now: not the SQL form or SQL tracing on (the table's own reads then serve, as they
  // trace), or a transaction open on the catalog (whatever it changed may still be rolled
  // back). Failures of the catalog's reads raise ESQLiteException and leave nothing cached.
  // REQUIRES: this thread holds TSQLiteLockGuard for as long as it uses the answer.
  static TBtrIndexXrefCache* InStep(TDbTable* Table);

  // The kept entry of a document (not known: read it with Read).
  const TrEntry& Entry(uint32_t DocId) const {
    static const TrEntry C_Unknown{};
    if (DocId >= FEnd) return C_Unknown;
    const uint32_t Chunk = FChunkOf[DocId / C_ChunkEntries];
    return Chunk ? FPool[size_t(Chunk - 1) * C_ChunkEntries + DocId % C_ChunkEntries] : C_Unknown;
  }
  // Reads the rows of the documents from the table and keeps them: DocIds comes back sorted,
  // each once, and Rows holds their entries in that order (known; a document without a row has
  // neither C_Row nor C_Deleted).
  void Read(std::vector<uint32_t>& DocIds, std::vector<TrEntry>& Rows);
  // Reads and keeps the rows of those of the documents that are not known yet, as Read does,
  // without handing them out (Entry has them afterwards): a search's first look at tens of
  // thousands of documents builds no second array of them. REQUIRES: Begin..End ascending,
  // each once, every number below C_MaxCachedDocId.
  void ReadUnknown(const uint32_t* Begin, const uint32_t* End);
  // Reads every row, unless they are all known already; false when the table holds numbers
  // that are not kept (the caller then walks the table itself). Afterwards every number below
  // End() is known.
  bool ReadAll();
  // One past the highest document number kept.
  uint32_t End() const { return FEnd; }

  // The update hook's report of a written row (of any table).
  static void RowChanged(const char* Database, const char* Table, int64_t RowId);
  // The connection closed (SQLite's notice): its rows are dropped.
  static void ConnectionClosed(sqlite3* Db);
  // Drops the cached rows.
  static void FreeInstance();

  // Whether rows of a connection are held (tests see them go with the connection).
  static bool IsHeld();
  // The bytes of the chunks of entries in use (the directory of chunks, 4 bytes per
  // C_ChunkEntries numbers, aside): tests see that a few documents spread over a large range
  // take a few chunks, not the whole range.
  static size_t BytesTouched();

  TBtrIndexXrefCache() = default;
  ~TBtrIndexXrefCache();
  TBtrIndexXrefCache(const TBtrIndexXrefCache&) = delete;
  TBtrIndexXrefCache& operator=(const TBtrIndexXrefCache&) = delete;

 private:
  void Clear();
  void Keep(uint32_t DocId, const TrEntry& Row);
  // The entry of a document below C_MaxCachedDocId, its chunk taken when it has none.
  TrEntry& Slot(uint32_t DocId);
  // The address space of the chunks, reserved once.
  void ReserveSpace();
  // The documents Begin..End (ascending) are about to be kept: when the chunks they lack fill
  // most of a huge page, the pool's space they go to takes huge pages (see HugePagesFilledBy).
  void AdviseNewChunks(const uint32_t* Begin, const uint32_t* End);
  static TrEntry FromRow(const TDbDataIndexXref& Row);

  sqlite3* FDb = nullptr;          // the connection the rows were read from; nullptr: none
  sqlite3* FSentinelDb = nullptr;  // the connection that tells this cache when it closes
  TBtrTableIndexXref* FTable = nullptr;  // the table of the current use
  std::string FTableName;          // as the SQL texts name it, in double quotes
  std::string FHookName;           // as the update hook names it
  int64_t FDataVersion = 0;
  int64_t FSchemaVersion = 0;
  bool FComplete = false;          // every row of the table is known
  // The entries, in chunks of C_ChunkEntries consecutive document numbers: FChunkOf holds per
  // chunk of numbers its place in FPool plus one (0: none yet). A first search of a rare word
  // (a thousand documents spread over a hundred thousand numbers) then writes a few pages
  // instead of a dense array up to its highest number (16 bytes a number; a fresh page of
  // memory costs more than reading the row). Both are reserved address space, zero until
  // written: the system gives a page only where an entry is written.
  static constexpr uint32_t C_ChunkEntries = 8;
  static constexpr size_t C_DirectoryBytes = C_MaxCachedDocId / C_ChunkEntries * sizeof(uint32_t);
  uint32_t* FChunkOf = nullptr;  // C_DirectoryBytes reserved
  // The pages of FChunkOf written since the last clear (of C_SmallPageBytes).
  std::bitset<C_DirectoryBytes / C_SmallPageBytes> FDirectoryPages;
  TrEntry* FPool = nullptr;        // C_MaxCachedDocId entries reserved
  uint32_t FChunks = 0;            // chunks of FPool in use
  uint32_t FEnd = 0;               // one past the highest number with an entry
};
