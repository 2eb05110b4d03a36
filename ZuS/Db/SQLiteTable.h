#pragma once
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Lum/LumException.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/SQLiteCheckpointer.h"

// The catalog's adapter over SQLite's C interface: connections (TSQLiteDatabase), complete
// in-memory results (TSQLiteTable), forward-only cursors (TSQLiteUniTable), the adapter's one
// exception class and the process-wide catalog lock.
//
// SQL texts are 8-bit text in the system's ANSI code page, which is UTF-8 on this platform;
// they reach SQLite byte for byte. Text read back is converted to UTF-16.

// Every failure of the adapter. Not part of the program's exception hierarchy: callers that
// need the program's database errors translate it.
class ESQLiteException : public Exception {
 public:
  explicit ESQLiteException(const std::string& Message, int32_t ErrorCode = 0)
      : Exception(Message), FErrorCode(ErrorCode) {}
  const char* ClassName() const override { return "ESQLiteException"; }

  // SQLite's result code behind the failure (SQLITE_BUSY, SQLITE_CONSTRAINT, ...); 0 when the
  // failure was the adapter's own (a missing "?", reading past the end, ...).
  int32_t FErrorCode = 0;
  bool IsBusy() const { return FErrorCode == SQLITE_BUSY; }
};

// ---- The process-wide catalog lock ---------------------------------------------------------
//
// One re-entrant lock serialises every statement of every connection and thread. A thread
// holds it for each statement, result-table fill and row-id or change-count read, and for the
// whole of a transaction: BeginTransaction takes a level that stays until Commit or Rollback
// on the same thread. So the statements of other threads wait while a transaction is open and
// never run inside it, commit it or roll it back; they see only what was committed.
//
// The record layer holds it (TSQLiteLockGuard) across a statement and the reads that must
// belong to that statement: sqlite3_changes (GetRowsChanged) and last_insert_rowid
// (GetLastInsertRowID).
//
// Rules for holders: a thread that holds the lock never waits for another thread that may
// want it (the main thread's dialogs among them: hand those over after the transaction ends),
// and releases it on the thread that took it.
class TSQLiteLock {
 public:
  // Waits until no other thread holds the lock, then takes one more level of it.
  static void Acquire();
  // REQUIRES: this thread holds the lock. Gives back one level.
  static void Release();
  static bool HeldByThisThread();
  // Levels held by this thread (0 when it holds none).
  static uint32_t Depth();
  // Threads waiting in Acquire now (lets tests see that a statement waits, without sleeping).
  static uint32_t WaitingThreads();
};

// Holds one level of the process-wide lock for its lifetime.
class TSQLiteLockGuard {
 public:
  TSQLiteLockGuard() { TSQLiteLock::Acquire(); }
  ~TSQLiteLockGuard() { TSQLiteLock::Release(); }
  TSQLiteLockGuard(const TSQLiteLockGuard&) = delete;
  TSQLiteLockGuard& operator=(const TSQLiteLockGuard&) = delete;
};

// ---- Statement arguments -------------------------------------------------------------------

// One value bound to a "?" placeholder, by position (1, 2, ... in list order). Text is bound
// byte for byte (UTF-8); UTF-16 text is converted to UTF-8; a blob of 0 bytes binds NULL.
class TSQLiteArg {
 public:
  enum TeKind : uint8_t { akNull, akInt, akFloat, akText, akBlob };

  TSQLiteArg(std::nullptr_t) : FKind(akNull) {}
  // Integers and Booleans.
  template <typename T>
    requires std::is_integral_v<T>
  TSQLiteArg(T V) : FKind(akInt), FInt(static_cast<int64_t>(V)) {}
  TSQLiteArg(double V) : FKind(akFloat), FFloat(V) {}
  TSQLiteArg(const char* V) : FKind(akText), FText(V ? V : "") {}
  TSQLiteArg(std::string V) : FKind(akText), FText(std::move(V)) {}
  TSQLiteArg(const std::u16string& V);
  // The bytes are copied when bound; they need live only during the call.
  TSQLiteArg(std::span<const uint8_t> V) : FKind(akBlob), FBlob(V) {}

  TeKind FKind;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string FText;
  std::span<const uint8_t> FBlob;
};
using TSQLiteArgs = std::vector<TSQLiteArg>;

class TSQLiteTable;
class TSQLiteUniTable;

// A call site's statement: a text that stays the same from one run to the next, its values
// bound to its "?" (TSQLiteArgs). The connection remembers with the slot the cached statement
// it found for the text, and finds it again by that, without reading the text: the filing
// runs a few dozen such statements per message, and hashing and matching each text cost
// more than binding its values. The outcome is the text's, as if it were run as written
// (a statement no longer cached, or on loan, is found or prepared by the text). A text with
// integer literals works too (they are bound as the text's own), but every other text is
// another slot's: a slot keeps one text.
class TSQLiteStatementSlot {
 public:
  TSQLiteStatementSlot() = default;
  explicit TSQLiteStatementSlot(std::string Text) : FText(std::move(Text)) {}
  const std::string& Text() const { return FText; }
  bool Empty() const { return FText.empty(); }
  // A new text: the statement found for the old one is no longer the slot's.
  void SetText(std::string Text) {
    FText = std::move(Text);
    FConnection = 0;
    FEntryId = 0;
  }

 private:
  friend class TSQLiteDatabase;
  std::string FText;
  uint64_t FConnection = 0;        // the serial of the connection whose cache holds the statement
  uint64_t FEntryId = 0;           // the cached statement's id (never reused); 0: none found yet
  int FPlainCount = 0;             // the text's own "?", bound by the caller's values
  std::vector<int64_t> FLiterals;  // the text's bound integer literals, behind them
};

// A statement prepared once and run many times (PrepareSQL ... ReleaseSQL).
struct TSQLiteQuery {
  std::string SQL;
  sqlite3_stmt* Statement = nullptr;
};

// ---- Connection ----------------------------------------------------------------------------

// SQLite's page caches take their first pages (about 470 of the catalog's 4 kB pages, as many
// as a connection's default cache) from one block of 2 MB asked for as a huge page, the rest
// from the heap: a new process then faults one huge page in, not a small page per cached page.
// Installed as SQLite's allocator as the process loads. The slots of the block handed out now
// (tests see that a cache takes them and gives them back when its connection closes).
size_t SQLitePageSlotsInUse();

// One open database file. Opening sets a busy time-out and the catalog's connection settings
// (WAL journal, foreign keys on), whoever opens the file. Every operation that uses the
// connection takes the process-wide lock; opening (before the object is shared) and the
// flags do not.
//
// The connection runs without SQLite's own per-connection mutex (SQLITE_OPEN_NOMUTEX): the
// process-wide lock already serialises every use of it and of its statements, so that mutex
// would only be taken a second time on every call.
//
// Failures raise ESQLiteException with the message, SQLite's code and its text, the SQL text
// and SQLite's own message (RaiseError).
class TSQLiteDatabase {
 public:
  // Opens FileName (read and write, created when missing). iResult receives sqlite3_open_v2's
  // result; a failure raises "Failed to open database "<file>" : <reason>".
  TSQLiteDatabase(const std::u16string& FileName, int32_t& iResult);
  // The same for a UTF-8 (or any byte-string) path.
  TSQLiteDatabase(const std::string& FileName, int32_t& iResult);
  explicit TSQLiteDatabase(const std::string& FileName);
  // Rolls back a transaction still open (it is never committed here) and closes the file.
  ~TSQLiteDatabase();
  TSQLiteDatabase(const TSQLiteDatabase&) = delete;
  TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

  // The raw connection. Every use of it (and of a statement prepared on it) must hold
  // TSQLiteLockGuard: the connection has no mutex of its own.
  sqlite3* DB() const { return fDB; }
  // The file as opened (UTF-8).
  const std::string& FileName() const { return FFileName; }
  // From now on the WAL's pages are copied into the file on a thread of its own rather than
  // inside this connection's commits (TSQLiteCheckpointer); ends when the connection closes.
  // For the catalog's own connection, which does nearly all the writing.
  void UseBackgroundCheckpoints();
  // The checkpointer, if any (tests and benchmarks).
  const TSQLiteCheckpointer* Checkpointer() const { return FCheckpointer.get(); }

  // Runs the first statement of sSQL once (a row it yields is discarded). 0 on success.
  int32_t ExecSQL(const std::string& sSQL, const TSQLiteArgs& Args = {});
  // Runs sSQL with Blob bound to its "?" (one blob) or to the first two "?" (two blobs). Only
  // SQLITE_DONE is success (0). The bytes may be reused as soon as the call returns.
  int32_t UpdateBlob(const std::string& sSQL, std::span<const uint8_t> Blob);
  int32_t UpdateTwoBlob(const std::string& sSQL, std::span<const uint8_t> Blob1,
                        std::span<const uint8_t> Blob2);
  // Runs the slot's statement with Args bound to its "?" in order (blobs and texts bound
  // without a copy: they need live only during the call). Only SQLITE_DONE is success (0), as
  // for UpdateBlob; a failure raises with the slot's text.
  int32_t RunStatement(TSQLiteStatementSlot& Slot, std::span<const TSQLiteArg> Args);

  // The connection's one transaction, owned by the thread that began it (see TSQLiteLock).
  // BeginTransaction waits while another thread's transaction is open, then sends BEGIN;
  // on the owning thread a second call sends nothing. Both give 0.
  int32_t BeginTransaction();
  // Sends COMMIT when this thread's transaction is open; else nothing, 0. The transaction is
  // over in every case: a failed COMMIT rolls back what SQLite kept open, then raises.
  int32_t Commit();
  // Sends ROLLBACK (raising when no transaction is open) and ends the transaction. A
  // transaction that SQLite already rolled back after an error is ended without raising.
  int32_t Rollback();
  // Whether this thread's transaction is open. A transaction of another thread is not this
  // thread's: its statements wait for it to end.
  bool IsTransactionOpen() const;
  // Rows a table class keeps back from the open transaction, to write once instead of at
  // every change: Flush writes them on the owning thread just before COMMIT (its failure
  // fails the commit as a failing COMMIT does); Drop forgets them once the transaction has
  // ended, whichever way. One owner per connection; empty functions remove it.
  struct TrDeferredWrites {
    std::function<void()> Flush;
    std::function<void()> Drop;
  };
  void SetDeferredWrites(TrDeferredWrites Writes) { FDeferredWrites = std::move(Writes); }
  // Whether a transaction begun through this object is open on any thread.
  bool IsAnyTransactionOpen() const { return fInTrans; }

  // Whether a table of that name (ASCII letters compared in either case) exists. The name is
  // bound, never put into the SQL text.
  bool TableExists(const std::u16string& TableName);
  bool TableExists(const std::string& TableName);

  // Row id of the last insert on this connection. Hold TSQLiteLockGuard across the insert and
  // this call, so that no other thread's insert comes between.
  int64_t GetLastInsertRowID();
  // Rows changed by the last statement (sqlite3_changes); hold the lock as above.
  int64_t GetRowsChanged();
  int64_t RowsChanged() { return GetRowsChanged(); }
  // Rows changed since the connection was opened.
  int64_t GetLastChangedRows();

  // Sends "PRAGMA synchronous = ON;" / "... OFF;" when Value differs from the last one set
  // (false at first, so a first call with false sends nothing).
  void SetSynchronised(bool Value);
  bool Synchronised() const { return fSync; }

  static std::string Version();

  // A new result table holding every row of sSQL.
  std::unique_ptr<TSQLiteTable> GetTable(const std::string& sSQL, const TSQLiteArgs& Args = {});
  std::unique_ptr<TSQLiteUniTable> GetUniTable(const std::string& sSQL,
                                               const TSQLiteArgs& Args = {});
  // First column of the first row as an integer (0 without a row) / as text (empty) / of
  // every row.
  int64_t GetTableValue(const std::string& sSQL, const TSQLiteArgs& Args = {});
  std::u16string GetTableString(const std::string& sSQL, const TSQLiteArgs& Args = {});
  void GetTableStrings(const std::string& sSQL, std::vector<std::u16string>& List,
                       const TSQLiteArgs& Args = {});

  // Busy time-out of this connection (sqlite3_busy_timeout): how long a statement waits for a
  // lock another connection or process holds before it fails with SQLITE_BUSY.
  void SetTimeout(int32_t Milliseconds);
  // The time-out every new connection gets (5000 ms unless set; tests shorten it).
  static void SetDefaultBusyTimeout(int32_t Milliseconds);
  static int32_t DefaultBusyTimeout();

  // Called with each SQL text just before it runs.
  void SetOnQuery(std::function<void(const std::string&)> OnQuery) { FOnQuery = std::move(OnQuery); }

  // Named parameters for the next statement only (bound by name; names the statement lacks
  // are skipped; the list is emptied by every statement).
  void AddParamInt(const std::string& Name, int64_t Value);
  void AddParamFloat(const std::string& Name, double Value);
  void AddParamText(const std::string& Name, const std::string& Value);
  void AddParamNull(const std::string& Name);
  void ParamsClear() { fParams.clear(); }

  // A collation over UTF-8 text.
  using TfSQLiteCompare = int (*)(void* UserData, int Len1, const void* S1, int Len2,
                                  const void* S2);
  void AddCustomCollate(const std::string& Name, TfSQLiteCompare Compare);

  // Prepared statements: run with ExecSQL(query) (0 for SQLITE_DONE, else the step code; the
  // statement is reset afterwards), freed with ReleaseSQL.
  TSQLiteQuery PrepareSQL(const std::string& sSQL);
  void BindSQL(TSQLiteQuery& Query, int Index, int64_t Value);
  void BindSQL(TSQLiteQuery& Query, int Index, const std::string& Value);
  int32_t ExecSQL(TSQLiteQuery& Query);
  void ReleaseSQL(TSQLiteQuery& Query);

  // Copies the whole database into Target; the result of the copy step.
  int32_t Backup(TSQLiteDatabase& Target, const std::string& TargetName = "main",
                 const std::string& SourceName = "main");

  // Raises ESQLiteException for a failure of this connection: the message, and when SQLite
  // reports an error, ".\rError [<code>]: <text>.\r"<SQL>": <SQLite's message>".
  [[noreturn]] void RaiseError(const std::string& sMessage, const std::string& sSQL) const;

  // Statements are kept prepared and reused, which changes no result: a text is reused only
  // for the same statement, and integer literals in WHERE, VALUES, SET and LIMIT parts are
  // bound in place of being compiled in (never in result lists, ORDER BY or GROUP BY, nor in
  // DDL or PRAGMA texts; a text that does not prepare that way runs as written). At most this
  // many statements per connection (64 unless set; 0 turns reuse off).
  static void SetStatementCacheLimit(size_t Limit);
  // Statements reused from the cache so far (tests).
  uint64_t StatementCacheHits() const { return FCacheHits; }
  // Of those, the texts matched to a remembered text without scanning them (see PrepareCached).
  uint64_t StatementShapeHits() const { return FShapeHits; }
  // Of those, the statements found by their call site's slot (see TSQLiteStatementSlot).
  uint64_t StatementSlotHits() const { return FSlotHits; }

 private:
  friend class TSQLiteTable;
  friend class TSQLiteUniTable;

  struct TrCachedStatement {
    sqlite3_stmt* Stmt = nullptr;
    bool InUse = false;
    uint64_t LastUse = 0;
    uint64_t Id = 0;  // unique in the process, never reused
    // The result columns as a result table reads them (upper-case names; the type from the
    // declared type, 0 where none is declared), kept while the statement's re-prepare count
    // is ColumnsPrepared (a schema change re-prepares it and may change them).
    int ColumnsPrepared = -1;
    std::vector<std::string> ColumnNames;
    std::vector<uint8_t> ColumnDeclTypes;
  };

  // A text seen before, with the places of its bound integer literals: a later text that
  // equals it except for other integers in those places has the same prepared form, which is
  // found without scanning the text again (see PrepareCached).
  struct TrSqlShape {
    std::string Text;
    std::vector<std::pair<uint32_t, uint32_t>> Literals;  // [begin, end) in Text, in order
    int PlainCount = 0;  // "?" before the literals' numbers
    TrCachedStatement* Entry = nullptr;
    uint64_t LastUse = 0;
    uint64_t Key = 0;  // SqlShapeKey(Text): the texts that may match it share it
  };

  // A prepared statement on loan: given back to the cache (reset, bindings cleared) or
  // finalized when the lease ends.
  class TStatementLease {
   public:
    TStatementLease(sqlite3_stmt* Stmt, TrCachedStatement* Entry) : FStmt(Stmt), FEntry(Entry) {}
    TStatementLease(TStatementLease&& Other) noexcept : FStmt(Other.FStmt), FEntry(Other.FEntry) {
      Other.FStmt = nullptr;
      Other.FEntry = nullptr;
    }
    TStatementLease(const TStatementLease&) = delete;
    TStatementLease& operator=(const TStatementLease&) = delete;
    TStatementLease& operator=(TStatementLease&&) = delete;
    ~TStatementLease();
    sqlite3_stmt* get() const { return FStmt; }
    // The cache entry of the statement (nullptr: not cached).
    TrCachedStatement* Entry() const { return FEntry; }
    // Hands over an uncached statement; the caller finalizes it.
    sqlite3_stmt* ReleaseUncached();

   private:
    sqlite3_stmt* FStmt;
    TrCachedStatement* FEntry;
  };

  struct TSQliteParam {
    std::string name;
    int valuetype = 0;  // 1 integer, 2 float, 3 text, 5 null
    int64_t valueinteger = 0;
    double valuefloat = 0;
    std::string valuedata;
  };

  // Prepares the first statement of sSQL, notifies OnQuery and binds the pending named
  // parameters and Args. SQLite refusing the text raises PrepareMessage; a text without a
  // statement raises "Could not prepare SQL statement". The caller holds the lock.
  // bCacheable false: a fresh statement that the caller may keep (ReleaseUncached).
  // Slot (cacheable texts only) receives the cached statement found for the text.
  TStatementLease PrepareStatement(const std::string& sSQL, std::span<const TSQLiteArg> Args,
                                   const char* PrepareMessage, bool bTransientArgs,
                                   bool bCacheable = true, TSQLiteStatementSlot* Slot = nullptr);
  // The same for a call site's statement (always cacheable).
  TStatementLease PrepareStatement(TSQLiteStatementSlot& Slot, std::span<const TSQLiteArg> Args,
                                   const char* PrepareMessage, bool bTransientArgs);
  sqlite3_stmt* PrepareUncached(const std::string& sSQL, const char* PrepareMessage);
  // Slot (may be nullptr) receives the cached statement found for sSQL and its literals.
  TStatementLease PrepareCached(const std::string& sSQL, const char* PrepareMessage,
                                TSQLiteStatementSlot* Slot = nullptr);
  // The lease of a cached statement for a text of a known shape, its literals bound; an
  // empty lease when no shape fits (or its statement is on loan).
  // The key of the remembered texts sSQL may fit (see PrepareFromShape).
  static uint64_t SqlShapeKey(const std::string& sSQL);
  // ShapeKey is SqlShapeKey(sSQL).
  TStatementLease PrepareFromShape(const std::string& sSQL, uint64_t ShapeKey,
                                   TSQLiteStatementSlot* Slot);
  void RememberShape(const std::string& sSQL,
                     std::vector<std::pair<uint32_t, uint32_t>>&& Literals, int PlainCount,
                     TrCachedStatement* Entry, uint64_t ShapeKey);
  void ForgetShape(std::list<TrSqlShape>::iterator Shape);
  void FinalizeCache();
  void Open(const std::string& FileNameUtf8, int32_t& iResult);
  void ApplyConnectionSettings();
  void SetParams(sqlite3_stmt* Stmt);
  void BindData(sqlite3_stmt* Stmt, std::span<const TSQLiteArg> Args, bool bTransient);
  int32_t RunBlobStatement(const std::string& sSQL, std::span<const uint8_t> Blob1,
                           const std::span<const uint8_t>* Blob2);
  void EndTransaction();

  sqlite3* fDB = nullptr;
  std::string FFileName;
  std::unique_ptr<TSQLiteCheckpointer> FCheckpointer;
  std::atomic<bool> fInTrans{false};
  std::atomic<std::thread::id> FTransactionOwner{};
  bool fSync = false;
  std::vector<TSQliteParam> fParams;
  std::function<void(const std::string&)> FOnQuery;
  TrDeferredWrites FDeferredWrites;
  std::unordered_map<std::string, TrCachedStatement> FStatementCache;
  // The remembered texts, and an index of them by their key: a text is compared only with
  // the few of its key (the filing and the word index use several dozen statements, which a
  // list scanned from the start made dear to find).
  std::list<TrSqlShape> FShapes;
  std::unordered_multimap<uint64_t, std::list<TrSqlShape>::iterator> FShapeIndex;
  // The cached statements by id, for the slots (an id whose statement has gone is not here).
  std::unordered_map<uint64_t, TrCachedStatement*> FCacheById;
  uint64_t FSerial = 0;  // unique in the process: a slot's statement belongs to one connection
  uint64_t FCacheTick = 0;
  uint64_t FCacheHits = 0;
  uint64_t FShapeHits = 0;
  uint64_t FSlotHits = 0;
};

// ---- Result table --------------------------------------------------------------------------

// Column types (the numbers of SQLite's storage classes).
enum TeSQLiteDataType : uint8_t { dtInt = 1, dtNumeric = 2, dtStr = 3, dtBlob = 4, dtNull = 5 };

using TSQLiteBlob = std::vector<uint8_t>;

// The order of the rows a key's WHERE text selects, as the table class that wrote the text
// knows it from its key: the columns that tell the rows apart, after the leading key columns
// that the text holds to one value each (those cannot tell rows apart). The base table reads
// the text's rows in this order and finds each further page by the last row's values of these
// columns, which lets SQLite seek in the key's index instead of walking it from the start.
// Table classes keep one constant object per key and kind of read.
struct TrSQLiteKeyOrder {
  static constexpr size_t C_MaxColumns = 4;
  // Table columns, most significant first, then nullptr; none when the text holds every key
  // column to one value.
  std::array<const char*, C_MaxColumns> Columns{};
  // The columns (with those the text holds to one value) identify a row. Otherwise the row id
  // breaks ties and ends the order.
  bool bUnique = false;
  // Every column, and the row id, descending.
  bool bDesc = false;
};

// The complete result of one query in memory, with a current row that moves both ways, and
// the paging state of the base table's paged reads. Reused page after page: filled, walked,
// emptied, refilled. Used by one thread at a time.
//
// Cursor and blob reads answer 0, SQLITE_EOF (9929) past the end, SQLITE_NOTFOUND (12) for no
// value; the text and number readers raise "Table is at End of File" past the end.
class TSQLiteTable {
 public:
  TSQLiteTable();
  // Runs the query and holds all its rows (row 0 current).
  TSQLiteTable(TSQLiteDatabase& DB, const std::string& sSQL, const TSQLiteArgs& Args = {});
  ~TSQLiteTable();
  TSQLiteTable(const TSQLiteTable&) = delete;
  TSQLiteTable& operator=(const TSQLiteTable&) = delete;

  // Refills the table from the query; the paging fields stay. On an exception the rows stored
  // so far stay.
  void GetTable(TSQLiteDatabase& DB, const std::string& sSQL, const TSQLiteArgs& Args = {});
  // The same for a call site's statement (see TSQLiteStatementSlot).
  void GetTable(TSQLiteDatabase& DB, TSQLiteStatementSlot& Slot, const TSQLiteArgs& Args = {});
  // Removes every row; with bCleanQueryDetails also clears the paging fields. The storage of
  // a page-sized result is kept for the next fill.
  void Empty(bool bCleanQueryDetails);

  int32_t Next() {  // 0, or SQLITE_EOF on the last row (row unchanged)
    if (fRowCount == 0 || fRow + 1 >= fRowCount) return SQLITE_EOF;
    ++fRow;
    // A walk reads row after row, with much other work between two rows: the next row's
    // cells are fetched into the cache while the caller works on this one.
    if (fRow + 1 < fRowCount) __builtin_prefetch(fResults.data() + size_t(fRow + 1) * fColCount);
    return 0;
  }
  int32_t Previous();  // 0, or SQLITE_EOF on the first row
  bool MoveFirst();
  bool MoveLast();
  bool MoveTo(uint32_t Row);
  // On the last row, or no rows. (EOF/BOF in the design; EOF is a C macro.)
  bool Eof() const { return fRowCount == 0 || fRow + 1 >= fRowCount; }
  bool Bof() const { return fRow == 0; }

  uint32_t Count() const { return fRowCount; }
  uint32_t RowCount() const { return fRowCount; }
  uint32_t ColCount() const { return fColCount; }
  uint32_t Row() const { return fRow; }
  const std::vector<std::string>& Columns() const { return fHasColumns ? fCols : NoColumns(); }
  TeSQLiteDataType ColumnType(int i) const { return fColTypes.at(size_t(i)); }

  // The table's own bytes of the cell (valid until Empty, a refill or destruction), with 0;
  // nullptr with SQLITE_EOF past the end, SQLITE_NOTFOUND for NULL, 0 bytes or a non-blob
  // column.
  const TSQLiteBlob* FieldAsBlob(int i, int32_t& iCode) const {
    if (BeyondEnd()) {
      iCode = SQLITE_EOF;
      return nullptr;
    }
    const TCell& Cell = *CurrentCell(i);
    if (Cell.Kind != ckBlob) {
      iCode = SQLITE_NOTFOUND;
      return nullptr;
    }
    iCode = 0;
    return &fBlobs[Cell.Index];
  }
  // The integer of the cell; 0 for a cell that holds none (the callers read integer columns).
  int64_t FieldAsIntegerCore(int i) const {
    if (BeyondEnd()) return 0;
    const TCell& Cell = *CurrentCell(i);
    return Cell.Kind == ckInt ? Cell.Int : CellAsInteger(Cell);
  }
  std::u16string FieldAsString(int i) const;
  std::u16string Fields(int i) const;
  std::string FieldAsBlobText(int i) const;
  double FieldAsDouble(int i) const;
  int64_t FieldAsInteger(int i, int32_t& iCode) const;
  bool FieldIsNull(int i) const;
  int FieldIndex(const std::string& FieldName) const;
  std::u16string FieldByName(const std::string& FieldName) const { return Fields(FieldIndex(FieldName)); }

  const std::string& SqlWhereCondition() const { return FSqlWhereCondition; }
  void SetSqlWhereCondition(const std::string& V) { FSqlWhereCondition = V; }
  const std::string& SqlLimitOffsetCondition() const { return FSqlLimitOffsetCondition; }
  void SetSqlLimitOffsetCondition(const std::string& V) { FSqlLimitOffsetCondition = V; }
  int32_t SqlOffset() const { return FSqlOffset; }
  void SetSqlOffset(int32_t V) { FSqlOffset = V; }
  int32_t InitialTotalTableCount() const { return FInitialTotalTableCount; }
  void SetInitialTotalTableCount(int32_t V) { FInitialTotalTableCount = V; }

  // Sets the WHERE text of a key's read together with the order of its rows. The text is
  // empty (every row) or "WHERE" and the condition, with leading blanks and no ORDER BY (the
  // order is Order's); anything else raises ESQLiteException, as a table class's fault.
  // Args are the values of the text's "?" placeholders, in order (texts and numbers: a blob's
  // bytes are not kept); every page of the key's read binds them. A key whose value would be
  // a text literal binds it instead: each distinct text would be a statement of its own.
  void SetSqlKey(const std::string& Where, const TrSQLiteKeyOrder& Order, TSQLiteArgs Args = {});
  // The order given with the WHERE text held, or nullptr: none was given, or the text has been
  // changed since (it is then read as written).
  const TrSQLiteKeyOrder* SqlKeyOrder() const {
    return FSqlKeyOrder && FSqlKeyOrderWhere == FSqlWhereCondition ? FSqlKeyOrder : nullptr;
  }
  // Where the condition of the WHERE text with a key order starts (behind its "WHERE").
  size_t SqlKeyConditionPos() const { return FSqlKeyConditionPos; }
  // The values given with the WHERE text held (see SetSqlKey); none once SqlKeyOrder() is
  // nullptr, as a changed text is read as written.
  const TSQLiteArgs& SqlKeyArgs() const {
    static const TSQLiteArgs C_None;
    return SqlKeyOrder() ? FSqlKeyArgs : C_None;
  }

  std::string FSqlWhereCondition;
  std::string FSqlLimitOffsetCondition;
  int32_t FSqlOffset = 0;
  int32_t FInitialTotalTableCount = 0;

 private:
  // A cell: NULL, an integer, a number (its bits in Int), or the entry Index of fTexts or
  // fBlobs.
  enum TeCellKind : uint8_t { ckNull, ckInt, ckFloat, ckText, ckBlob };
  struct TCell {
    TeCellKind Kind = ckNull;
    uint32_t Index = 0;
    int64_t Int = 0;
  };

  void Fill(TSQLiteDatabase& DB, const std::string& sSQL, const TSQLiteArgs& Args);
  void Fill(TSQLiteDatabase& DB, TSQLiteStatementSlot& Slot, const TSQLiteArgs& Args);
  // The rows of the statement on loan; sSQL names it in errors.
  void FillFrom(TSQLiteDatabase& DB, TSQLiteDatabase::TStatementLease& Lease,
                const std::string& sSQL);
  // A result larger than C_KeptCells cells: its storage goes to the thread's keeper when the
  // table lets it go, and a fill that outgrows its own takes it from there, so that a large
  // read does not pay for fresh memory (and the growth of its vectors) every time.
  struct TStorage;
  static TStorage* ThreadStorage(int Slot);  // nullptr once the thread's keeper is gone
  void ReleaseStorage();
  void GrowCells(size_t Needed, size_t InUse);
  void ReadColumns(sqlite3_stmt* Stmt, TSQLiteDatabase::TrCachedStatement* Entry);
  void StoreBlob(TCell& Target, const uint8_t* Bytes, int Size);
  bool BeyondEnd() const { return fRowCount == 0 || fRow >= fRowCount; }
  const TCell* CurrentCell(int i) const {
    if (i < 0 || uint32_t(i) >= fColCount) RaiseColumnIndex(i);
    return &fResults[size_t(fRow) * fColCount + size_t(i)];
  }
  [[noreturn]] static void RaiseColumnIndex(int i);
  // The integer of a cell: a number truncated toward zero; 0 for a cell without a number.
  static int64_t CellAsInteger(const TCell& Cell);
  static double CellFloat(const TCell& Cell);
  void CheckNotEof() const;

  const TrSQLiteKeyOrder* FSqlKeyOrder = nullptr;
  std::string FSqlKeyOrderWhere;  // the WHERE text FSqlKeyOrder was given with
  size_t FSqlKeyConditionPos = 0;
  TSQLiteArgs FSqlKeyArgs;  // the values of its "?"

  // The cells of the rows, row by row, and the texts and blobs they refer to, in the order
  // of the fill. Entries past those of the rows held are left from an earlier fill and are
  // reused by the next one (a blob keeps its buffer).
  std::vector<TCell> fResults;
  std::vector<std::u16string> fTexts;
  std::vector<TSQLiteBlob> fBlobs;
  uint32_t fTextCount = 0;  // entries of fTexts / fBlobs in use
  uint32_t fBlobCount = 0;
  uint32_t fRowCount = 0;
  uint32_t fColCount = 0;
  static const std::vector<std::string>& NoColumns();
  // The column names of the rows held (when fHasColumns). They stay after Empty, so that a
  // refill by the same cached statement need not copy them again (fColsOf: its Id, 0 for
  // none; fColsPrepared).
  std::vector<std::string> fCols;
  bool fHasColumns = false;
  uint64_t fColsOf = 0;
  int fColsPrepared = -1;
  std::vector<TeSQLiteDataType> fColTypes;
  uint32_t fRow = 0;
};

// A forward-only cursor over a live statement. It holds the process-wide lock from
// construction to destruction, so keep it short-lived and on one thread.
class TSQLiteUniTable {
 public:
  TSQLiteUniTable(TSQLiteDatabase& DB, const std::string& sSQL, const TSQLiteArgs& Args = {});
  ~TSQLiteUniTable();
  TSQLiteUniTable(const TSQLiteUniTable&) = delete;
  TSQLiteUniTable& operator=(const TSQLiteUniTable&) = delete;

  // True on a new row; false at the end.
  bool Next();
  bool Eof() const { return fEOF; }
  uint32_t Row() const { return fRow; }
  int64_t FieldAsInteger(int i) const;
  double FieldAsDouble(int i) const;
  std::u16string FieldAsString(int i) const;
  std::u16string Fields(int i) const { return FieldAsString(i); }
  bool FieldIsNull(int i) const;
  TSQLiteBlob FieldAsBlob(int i) const;
  // SQLite's bytes, valid until the next step.
  std::span<const uint8_t> FieldAsBlobPtr(int i) const;
  std::string FieldAsBlobText(int i) const;
  int FieldIndex(const std::string& FieldName) const;
  std::u16string FieldByName(const std::string& FieldName) const { return Fields(FieldIndex(FieldName)); }
  const std::vector<std::string>& Columns() const { return fCols; }

 private:
  TSQLiteDatabase& fDB;
  TSQLiteLockGuard FLock;
  sqlite3_stmt* fStmt = nullptr;
  std::string fSQL;
  bool fEOF = false;
  uint32_t fRow = 0;
  uint32_t fColCount = 0;
  std::vector<std::string> fCols;
};

// ---- The catalog's connection --------------------------------------------------------------

// Makes CatalogSqlDb (Zu/ZuGlobal.h) the connection to sFileName and returns it. An open
// connection to the same file stays in use; one to another file is closed first (rolling back
// a transaction left open), so the connection always belongs to one catalog. The open
// result goes to iResult. Called on the thread that opens and closes catalogs.
TSQLiteDatabase* OpenCatalogSqlDb(const std::string& sFileName, int32_t& iResult);
// Closes CatalogSqlDb (rolling back a transaction left open) and sets it to none. Waits while
// another thread's transaction is open.
void CloseCatalogSqlDb();
