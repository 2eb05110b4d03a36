#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrCatalogTable.h"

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
  // Walks the whole table: the first row at or after DocId on the first call (with
  // bFirst), then the next rows. Rows without a fixed part are passed over. False at the end.
  bool ReadNext(TDbDataIndexXref& Row, bool bFirst);

 private:
  // Positions the statement on the first row at or after DocId.
  void Seek(uint32_t DocId);
  void Step();
  bool Decode(sqlite3_stmt* Stmt, TDbDataIndexXref& Row);

  TSQLiteLockGuard FLock;
  TSQLiteDatabase& FDb;
  std::string FSql;
  sqlite3_stmt* FStmt = nullptr;
  sqlite3_stmt* FHold = nullptr;  // holds the read transaction while the reader lives
  bool FPositioned = false;  // a step has been made since the last seek
  bool FAtEnd = false;       // the last step found no row
  int64_t FRowDocId = 0;     // the row the statement stands on (when positioned, not at end)
  int64_t FEndFrom = 0;      // at the end: no row has this document number or a higher one
};

// The cross reference of the open catalog in memory, for searches: per document number the
// row's message, attachment, deleted flag and date, so that a search of tens of thousands of
// documents resolves them without a statement step each. Kept in step with the table on every
// use: SQLite's update hook of the catalog's connection notes each row written to the table
// (by the indexer through the table's class or by any SQL), and those rows are read again
// before the next use; a change made through another connection (PRAGMA data_version) or to
// the catalog's schema (PRAGMA schema_version, which a dropped or re-created table moves)
// reads the whole table again. A row noted inside a transaction that is then rolled back only
// costs a read: it is read as it stands. The rows are dropped when the connection closes (a
// function registered on it tells) and with FreeInstance. The connection's update hook is this
// cache's; SQLite does not report rows removed by an unconditional "DELETE FROM" of the whole
// table through the same connection (nothing in the program does that; a dropped table is
// seen through the schema version).
//
// Guarded by the catalog lock (TSQLiteLock): every member is used with it held.
class TBtrIndexXrefCache {
 public:
  struct TrEntry {
    double DocDateTime;
    int32_t MessageId;
    uint16_t AttachmentId;
    bool IsRow;      // the table has a row (with its fixed part) for this document
    bool IsDeleted;
  };

  // The rows of Table's catalog in step with the table, or nullptr when they cannot be used
  // now: not the SQL form or SQL tracing on (the table's own reads then serve, as they trace),
  // a transaction open on the catalog (whatever it changed may still be rolled back), or
  // document numbers too far apart to be kept by number. Failures of the table's reads raise
  // ESQLiteException and leave nothing cached.
  // REQUIRES: this thread holds TSQLiteLockGuard for as long as it reads the answer.
  static const TBtrIndexXrefCache* InStep(TDbTable* Table);

  // The row of a document (IsRow false: none).
  const TrEntry& Entry(uint32_t DocId) const {
    static constexpr TrEntry C_None{0, 0, 0, false, false};
    return DocId < FEntries.size() ? FEntries[DocId] : C_None;
  }
  // One past the highest document number kept.
  uint32_t End() const { return uint32_t(FEntries.size()); }

  // The document's row changed (or may have): read again before the next use. Cheap and
  // nothing kept while no rows are cached.
  static void NoteChanged(uint32_t DocId);
  // The update hook's report of a written row (of any table).
  static void RowChanged(const char* Database, const char* Table, int64_t RowId);
  // Any row may have changed: the whole table is read again before the next use.
  static void NoteAllChanged();
  // Drops the cached rows.
  static void FreeInstance();

  // Whole reads of the table so far (tests see that a refresh read only the noted rows).
  static uint64_t FullReads();
  // Whether rows of some connection are held (tests see them dropped at its close).
  static bool IsHeld();
  // The connection closed (SQLite's notice): its rows are dropped.
  static void ConnectionClosed(sqlite3* Db);

 private:
  void Clear();
  void ReadAll(TSQLiteDatabase& Db, const std::string& TableName);
  void ReadNoted(TSQLiteDatabase& Db);
  // The row of the statement's blob column for the document; false when the number is beyond
  // what is kept by number.
  bool Store(int64_t DocId, sqlite3_stmt* Stmt, int Column);

  sqlite3* FDb = nullptr;     // the connection the rows were read from; nullptr: none read
  sqlite3* FSentinelDb = nullptr;  // the connection that tells this cache when it closes
  std::string FTableName;     // as the SQL texts name it, in double quotes
  std::string FHookName;      // as the update hook names it
  int64_t FDataVersion = 0;
  int64_t FSchemaVersion = 0;
  bool FAllChanged = false;
  std::vector<uint32_t> FNoted;
  std::vector<TrEntry> FEntries;
};
