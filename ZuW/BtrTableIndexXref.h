#pragma once
#include <cstdint>
#include <string>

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
