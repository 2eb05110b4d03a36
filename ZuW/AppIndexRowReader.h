#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <sqlite3.h>

class TBtrTableDetail;
class TBtrTableSummary;
class TDbDataDetail;
class TDbDataSummary;
class TDbTable;
class TSQLiteDatabase;

// The word index reads each queued message's summary row and, when there is one, its detail
// row by message id, on the indexing thread. Through the tables' own reads each row cost about
// 12,000 instructions, most of them the paged-read machinery around SQLite's look-up (the
// statement found by its slot, a result table filled with copies of the row's cells, the
// cursor's key and page texts) rather than the look-up itself. This reader keeps one prepared
// statement for the indexer's run, which looks up both rows by their row id in one step and
// decodes the blobs where SQLite holds them.
//
// A read answers what the tables' own exact reads by primary key (dbReadEqual, dbReadSqlPK)
// answer, one after the other, in the same row objects, and happens when it is asked: nothing
// is read ahead or held between reads, so a row written, changed or deleted on the connection
// in between is seen as it is at the read, and no read transaction outlives a read (a commit or
// checkpoint of the run never waits for one). A row this reader does not decode itself (a fixed
// or variable part missing or empty, a variable part that cannot be split), a failing
// statement, or a table that began to trace its SQL is read through the table's own read
// instead, which reads, logs and raises as it always has.
//
// Holds the catalog lock (TSQLiteLockGuard) during each read only. One thread at a time.
class TAppIndexRowReader {
 public:
  // A reader for the two tables, or nullptr when they cannot be read this way: a table that is
  // not the SQL form of the summary (detail) table, a table tracing its SQL, full logging on,
  // no catalog open, or a statement that does not prepare.
  static std::unique_ptr<TAppIndexRowReader> Create(TDbTable* Summary, TDbTable* Detail);
  ~TAppIndexRowReader();
  TAppIndexRowReader(const TAppIndexRowReader&) = delete;
  TAppIndexRowReader& operator=(const TAppIndexRowReader&) = delete;

  // The summary row of Summary.MessageId into Summary (bSummaryFound), and when it is found,
  // Detail.MessageId set to it and its detail row into Detail (bDetailFound; false without a
  // summary). A row object whose row is not found is left as it was. Failures raise as the
  // tables' reads do.
  void Read(TDbDataSummary& Summary, bool& bSummaryFound, TDbDataDetail& Detail,
            bool& bDetailFound);

  // Rows (summary or detail) answered by the kept statement, and rows read by a table's own read.
  uint64_t FStatementReads = 0;
  uint64_t FTableReads = 0;

 private:
  TAppIndexRowReader(TBtrTableSummary& Summary, TBtrTableDetail& Detail, TSQLiteDatabase& Db);
  // Whether the kept statement may answer now: the tables trace nothing and the catalog is the
  // connection it was prepared on.
  bool StatementUsable() const;
  // What the statement made of a read.
  enum TeStatementRead : uint8_t {
    srNoSummary,    // no summary row
    srSummary,      // the summary row, and no detail row
    srBoth,         // both rows
    srSummaryOnly,  // the summary row; the detail row is the table's to read
    srTables,       // nothing: both rows are the tables' to read
  };
  TeStatementRead ReadByStatement(TDbDataSummary& Summary, TDbDataDetail& Detail);
  bool ReadSummaryByTable(TDbDataSummary& Summary);
  bool ReadDetailByTable(TDbDataDetail& Detail);

  TBtrTableSummary& FSummary;
  TBtrTableDetail& FDetail;
  TSQLiteDatabase& FDb;
  sqlite3* FConnection = nullptr;
  sqlite3_stmt* FStmt = nullptr;
};
