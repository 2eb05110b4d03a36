#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumException.h"

// The record interface of the catalog: a database per open catalog, sessions on it (one per
// server session, each with its transaction calls and its own table objects) and tables
// worked Btrieve style: an operation, a key id, a read mode, a lock mode and, for the SQL
// form, an SQL read kind and the caller's result set (the scan's cursor). The rules and
// requests never touch SQL or record files directly; they go through these classes.

class TDbData;              // row objects, ZuS/Db/DbData.h
enum TeDbKeyId : uint8_t;   // key ids, declared with the row objects (ZuS/Db/DbData.h)
class TSQLiteTable;         // the SQLite result table: one page of a query, with a cursor
class TLumTimestamp;
class TSrvNameCache;
class TSrvPatternCache;
class TSrvSystemFolderCache;
class TSrvTimer;
class TZuEventQueue;
class TDbSession;

// ---- Tables and their file names --------------------------------------------------------------

// Ids marked "old" name tables of earlier catalog versions, read only by the upgrade and
// migration code; they have no table class.
enum TeDbTableId : uint8_t {
  dbTableIdAddress,             // KAD.dat
  dbTableIdAttach,              // KAT.dat
  dbTableIdDetail,              // KDT.dat
  dbTableIdFolderv4,            // KFL.dat (old)
  dbTableIdFolderv5,            // KFLv5.dat (old)
  dbTableIdFolderv616,          // KFLv6.dat (old)
  dbTableIdFolder,              // KFLv620.dat
  dbTableIdItemAddress,         // KIA.dat
  dbTableIdItemIndex,           // KIX.dat
  dbTableIdRetryEvent,          // KRE.dat
  dbTableIdShortcut,            // KS5.dat
  dbTableIdSubject,             // KSB.dat
  dbTableIdSummaryv5,           // KSM.dat (old)
  dbTableIdSummaryv616,         // KSMv6.dat (old)
  dbTableIdSummary,             // KSMv620.dat
  dbTableIdTimer,               // KTM.dat
  dbTableIdIndexDoc,            // KWD.dat
  dbTableIdIndexQueue,          // KWQ.dat
  dbTableIdIndexWordA,          // KWA.dat
  dbTableIdIndexWordB,          // KWB.dat
  dbTableIdIndexSlot1,          // KW1.dat
  dbTableIdIndexSlot2,          // KW2.dat
  dbTableIdIndexSlot3,          // KW3.dat
  dbTableIdIndexXref,           // KWX.dat
  dbTableIdConversationIndex,   // CONVLST.dat (only listed)
};
constexpr size_t C_DbTableIdCount = 25;

// The file name of each table by id; in the SQL form the same text, in double quotes, is the
// table's SQLite name.
extern const std::array<const char*, C_DbTableIdCount> acDbTableName;

// ---- Enumerations of the interface ------------------------------------------------------------

// How a session opens its tables (Btrieve open modes: normal, read-only, exclusive).
enum TeDbOpenMode : uint8_t {
  dbOpenSharedReadWrite,
  dbOpenSharedReadOnly,
  dbOpenExclusiveReadWrite,
};

// Record lock of a read (Btrieve form only).
enum TeDbLockMode : uint8_t {
  dbNoLock,
  dbLockWait,
  dbLockWaitExtended,
  dbLockWaitForever,
  dbLockNoWait,
};

// Btrieve-style positioning of a read; dbReadBookmark re-reads the record of the last
// bookmark gone to.
enum TeDbReadMode : uint8_t {
  dbReadEqual,
  dbReadNext,
  dbReadPrevious,
  dbReadGreater,
  dbReadGreaterOrEqual,
  dbReadLess,
  dbReadLessOrEqual,
  dbReadFirst,
  dbReadLast,
  dbReadBookmark,
  dbReadAll,
  dbReadAll_2,
};
constexpr size_t C_DbReadModeCount = 12;

// How an SQL-form read uses its result set: run a new query (PK, First, First_VValues, Last,
// Current) or walk the page held, fetching the next or previous page at its end.
enum TeDbReadSql : uint8_t {
  dbReadSqlNoValue,
  dbReadSqlPK,
  dbReadSqlFirst,
  dbReadSqlFirst_VValues,
  dbReadSqlLast,
  dbReadSqlCurrent,
  dbReadSqlNext,
  dbReadSqlNext_VValues,
  dbReadSqlPrevious,
  dbReadSqlOuterNext,
};
constexpr size_t C_DbReadSqlCount = 10;

// The outcome of a record operation, whichever back end produced it.
enum TeDbResult : uint8_t {
  dbSuccess,
  dbEOF,
  dbNotFound,
  dbDuplicateKey,
  dbAccessDenied,
  dbDeadlock,
  dbRecordLocked,
  dbFileLocked,
  dbReadOffsetTooBig,
  dbNoTranslation,
};

// ---- Exceptions ---------------------------------------------------------------------------------

// A database error raised by the database object for a raw result (name "Database Error",
// the raw result as error number, a location and a knowledge-base text).
LUM_DECLARE_EXCEPTION(EDbError, ELumNamedError);
LUM_DECLARE_EXCEPTION(EDbErrorRecordLocked, EDbError);
LUM_DECLARE_EXCEPTION(EDbErrorDeadlock, EDbError);

// ---- Process-wide engine state ----------------------------------------------------------------

// The Btrieve engine is in use through the bridge (an old catalog is being migrated).
extern std::atomic<bool> ActiveBtrieveDLL;
// The catalog's tables live in Catalog.db. Every table object takes its form from it when it
// is constructed. True for every opened catalog; only the migration switches it off and on.
extern std::atomic<bool> SqlMigratedTable;
// Whether the catalog must be migrated has been settled for this run.
extern std::atomic<bool> SqlMigrationChecked;

// The window of a windowed SQL read (rows and offset) is not process-wide: it belongs to the
// table object that reads it (TBtrTable::V_ReadRows / V_ReadOffset), so two readers on two
// threads never overwrite each other's window.

// ---- Database -----------------------------------------------------------------------------------

// The database of one open catalog. Raw results of either back end are judged here.
class TDbDatabase {
 public:
  explicit TDbDatabase(const std::string& DatabasePath) : FName(DatabasePath) {}
  virtual ~TDbDatabase() = default;
  TDbDatabase(const TDbDatabase&) = delete;
  TDbDatabase& operator=(const TDbDatabase&) = delete;

  // Returns for success (0, and SQLite's 101 "done"); raises the EDbError family otherwise.
  virtual void CheckResult(int32_t RawResult) = 0;
  virtual TeDbResult TranslateResult(int32_t RawResult, bool bSql) = 0;
  // The text of a raw result.
  virtual std::string ErrorText(int32_t RawResult) = 0;
  // Raises the database exception for a code, with the file concerned (empty when none).
  [[noreturn]] virtual void RaiseDbError(const std::string& sMessage, int32_t iRawError,
                                         const std::string& sFileName) = 0;

  // The drive part of FName.
  std::string GetDrive() const;

  // The catalog folder.
  std::string FName;
};

// ---- Table --------------------------------------------------------------------------------------

// The base of every table object. Operations report and do not raise: each leaves its raw
// result in FRawResult (an SQLite code, a Btrieve status or one of the engine's own codes) and
// sets the flags below; the caller decides with CheckResult or CheckResultEofNotFound. Only a
// failing SQL statement raises at once (from the SQLite wrapper).
//
// The class-level operations of the interface (CreateTable, DeleteTable,
// CheckTableCreateResult) are static members of the table classes.
class TDbTable {
 public:
  TDbTable();
  virtual ~TDbTable();
  TDbTable(const TDbTable&) = delete;
  TDbTable& operator=(const TDbTable&) = delete;

  // Raises unless the raw result is success.
  virtual void CheckResult() = 0;
  // True when the last read found no row (end of data or nothing matched); false when it
  // read one; raises through CheckResult for any other failure.
  virtual bool CheckResultEofNotFound();
  virtual void SetContext(const std::vector<void*>& aContextPointers) = 0;
  virtual bool CompareBookmarks(const void* pDbBookmark1, const void* pDbBookmark2) = 0;
  virtual void* GetBookmark() = 0;
  virtual void GotoBookmark(void* pBookmark) = 0;
  virtual void FreeBookmark(void*& pBookmark) = 0;
  virtual void Open(TDbSession* DbSession, const std::string& sName, TeDbOpenMode eOpenMode) = 0;
  virtual void Close() = 0;
  virtual void Add(TDbData& DataObject, TeDbKeyId eKeyId) = 0;
  virtual void AppendChunk(const void* pBuffer, int32_t iBufferLength, TeDbKeyId eKeyId) = 0;
  virtual int32_t CalculateLength(TDbData& DataObject) = 0;
  // Deletes the row last positioned on; in the SQL form through FSqlDeleteCondition.
  virtual void Delete(bool bSql, bool bCorrectOffset) = 0;
  // SqlTable is the caller's cursor: one per scan, kept between the reads of the scan.
  virtual void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                     TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) = 0;
  virtual void ReadChunk(void* pBuffer, int32_t iOffset, int32_t iBufferLength,
                         int32_t& iReadLength) = 0;
  // Base behaviour: Read2 with the same arguments.
  virtual void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                          TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                          TSQLiteTable& SqlTable);
  // Base behaviour: Read2 without a lock.
  virtual void ReadKey2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                        TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  virtual void TruncateChunk(int32_t iChunkLength, TeDbKeyId eKeyId) = 0;
  virtual void Update(TDbData& DataObject, TeDbKeyId eKeyId) = 0;
  virtual void UpdateChunk(const void* pBuffer, int32_t iOffset, int32_t iBufferLength,
                           TeDbKeyId eKeyId) = 0;
  // Base behaviour: Update.
  virtual void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId);
  virtual int32_t GetRecordCount(bool bSql, const std::string& sWhereClause) = 0;
  virtual int32_t GetPragma(const std::string& sQuery) = 0;
  virtual int32_t GetLastInsertRowId() = 0;

  // Clears the four flags and sets FRawResult to 0; every table operation starts with it.
  void InitializeResultFlags();
  // The session's database's translation of FRawResult.
  TeDbResult GetDbResult(bool bSql);
  bool GetEofNotFound() const { return FEOF || FNotFound; }

  bool FEOF = false;           // the last read ran off the end of the data
  bool FNotFound = false;      // the last read found nothing
  bool FAlreadyExists = false; // the last add or update met a duplicate key
  bool FLocked = false;        // the last read met a lock
  int32_t FRawResult = 0;
  std::string FName;           // the table's file name as opened
  bool FOpened = false;
  TeDbOpenMode FOpenMode = dbOpenSharedReadWrite;
  TDbSession* FDbSession = nullptr;  // not owned
  std::unique_ptr<TSQLiteTable> FCatalogSqlTable;  // freed with the table when present
  bool FIsSqlEnabled = false;  // the SQL form (from SqlMigratedTable at construction)
  bool FIsSqlLogging = false;  // SQL trace to the full-logging file (from bKepFullLogging)
  int32_t FSqlOffsetRows = 0;  // row offset of the action timer table's windowed reads
  bool FIsSqlTableCreate = false;
  // The WHERE text (with its leading blank) that Delete uses in the SQL form; the caller that
  // deletes sets it from the key values of the row; the table classes never set it.
  std::string FSqlDeleteCondition;
};

// ---- Session ------------------------------------------------------------------------------------

// The base of the session: its database, its transaction calls and one table object per
// table id, created on first use and owned by the session (every one is freed with it).
class TDbSession {
 public:
  // Stores the four values; no table is created.
  TDbSession(TDbDatabase* Database, uint16_t wSessionId, TeDbOpenMode eOpenMode,
             const std::string& sOwnerId);
  // Closes the tables of the Btrieve form and frees every table object.
  virtual ~TDbSession();
  TDbSession(const TDbSession&) = delete;
  TDbSession& operator=(const TDbSession&) = delete;

  virtual void CheckResult(int32_t iRawResult) = 0;
  virtual void BeginTransaction() = 0;
  virtual void EndTransaction() = 0;
  virtual void AbortTransaction() = 0;
  virtual uint32_t GetDatabaseMSec() = 0;
  virtual void ResetDatabaseMSec() = 0;
  // The session's table object for the id, created and opened on first use. The server
  // session argument is not used.
  virtual TDbTable* UseTable(TeDbTableId eTableId, void* ServerSessionObject = nullptr) = 0;

  TDbDatabase* FDatabase = nullptr;  // not owned
  uint16_t FSessionId = 0;
  TeDbOpenMode FOpenMode = dbOpenSharedReadWrite;
  std::string FOwnerId;              // names the session's owner in error messages
  bool FTransactionActive = false;   // a Btrieve transaction of this session is open
  bool FTransactionActiveSql = false;  // this session began the open SQL transaction
  std::array<std::unique_ptr<TDbTable>, C_DbTableIdCount> FTables;
};

// ---- Table bundle ---------------------------------------------------------------------------------

// One session's tables, with the server's caches, the action timer and the session's event
// queue, handed to a request in one object. Only Timestamp is owned.
class TDbTables {
 public:
  TDbTables();
  ~TDbTables();
  TDbTables(const TDbTables&) = delete;
  TDbTables& operator=(const TDbTables&) = delete;

  // Fills every core table reference through the session's UseTable, in id order (never the
  // old ids nor the conversation index). A word-index table whose class is not registered
  // with the sessions (TBtrSession::RegisterTableClass) stays empty; the eleven catalog
  // tables must be registered. The server's caches, action timer and event queue are filled
  // by the server session, which knows them.
  void UseCoreTables(TDbSession* DbSession);

  // The catalog's files: the configuration and side files, Catalog.db and Catalog_old.db,
  // then the 25 table file names in id order (33 names). Clears the list first.
  static void GetFileNames(std::vector<std::string>& NameList);

  TDbTable* Address = nullptr;
  TDbTable* Attach = nullptr;
  TDbTable* Detail = nullptr;
  TDbTable* Folder = nullptr;
  TDbTable* ItemAddress = nullptr;
  TDbTable* ItemIndex = nullptr;
  TDbTable* RetryEvent = nullptr;
  TDbTable* Shortcut = nullptr;
  TDbTable* Subject = nullptr;
  TDbTable* Summary = nullptr;
  TDbTable* Timer = nullptr;
  TDbTable* IndexDoc = nullptr;
  TDbTable* IndexQueue = nullptr;
  TDbTable* IndexWordA = nullptr;
  TDbTable* IndexWordB = nullptr;
  TDbTable* IndexSlot1 = nullptr;
  TDbTable* IndexSlot2 = nullptr;
  TDbTable* IndexSlot3 = nullptr;
  TDbTable* IndexXref = nullptr;
  TSrvNameCache* NameCache = nullptr;
  TSrvPatternCache* PatternCache = nullptr;
  TSrvSystemFolderCache* SystemFolderCache = nullptr;
  TSrvTimer* ActionTimer = nullptr;
  TZuEventQueue* EventQueue = nullptr;
  std::unique_ptr<TLumTimestamp> Timestamp;
};
