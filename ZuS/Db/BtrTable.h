#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "Lum/LumSet.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"

class TBtrWrapper;  // the Btrieve record call; see TBtrTable's Btrieve form below

using TteBtrReadModeNoKeyChange = TLumSet<TeDbReadMode, C_DbReadModeCount>;
using TteBtrReadModeNextPreviousKey = TLumSet<TeDbReadMode, C_DbReadModeCount>;
using TteBtrReadModeRunKeyChangeSql = TLumSet<TeDbReadSql, C_DbReadSqlCount>;

// Rows of a page of an ordinary paged scan.
inline constexpr int32_t C_ReadRows = 500;

// A Btrieve position: the record's physical address with the key number, position block and
// key buffer it was reached with. The caller owns it and releases it with FreeBookmark.
struct TrBtrBookmark {
  int32_t RecAddress = 0;
  uint8_t KeyNumber = 0;
  TrBtrPositionBlock PositionBlock;
  TrBtrKeyBuffer KeyBuffer;
};
using PrBtrBookmark = TrBtrBookmark*;

// The one base of every catalog table class. A table object works in one stored form, fixed
// when it is constructed:
// - the SQL form: a table of the catalog's SQLite database (CatalogSqlDb), named after the
//   table's file name in double quotes, with the table class's key columns followed by the
//   blobs FField (the packed fixed part) and, for tables with texts, VField (the variable
//   part packed by TDbVRec). Every opened catalog uses it.
// - the Btrieve form: a record file reached through the session's TBtrWrapper, used only to
//   read an old catalog for migration. Without the session's record-call object (the engine
//   never loaded) every Btrieve call answers BTR_ErrBtrieveNotLoaded (20).
//
// The table classes build keys, WHERE texts and statements; this class moves the record
// bytes, pages the SQL reads and turns raw results into the flags of TDbTable.
//
// A table class's constructor sets FIsSqlEnabled (from SqlMigratedTable), FIsSqlLogging (from
// bKepFullLogging), FIsSqlTableCreate, FRecBufferLength, FRecFixedLength, FIsSqlTable,
// FFixedBlobIndex, FVariableBlobIndex and FTable, and implements SetKeyNumber, Add, Read2,
// Update and CalculateLength.
//
// Paged SQL reads. A scan lives in the caller's result set (TSQLiteTable), which holds one
// page of "SELECT * FROM <table> <WHERE text>" and the page's texts. The table class writes
// the WHERE text (and, for the kinds that use one, the LIMIT/OFFSET text) into it before a
// read that runs a new query, and with the text the order of its key (SetSqlKey): the key's
// columns after those the text holds to one value, and whether they identify a row (else the
// row id breaks ties and ends the order). The first page is the text's rows in that order.
// The next page (or the previous one) is the rows that follow (or precede) the last row read
// in that order, found by its values, not by an offset: a seek in the key's index, with the
// columns held to one value outside the comparison (" WHERE (KS5_SK, KS5_MId, KS5_AId) >
// (?, ?, ?) AND ((KS5_FId = 7))"). So a scan costs the same per row however long it is, and
// returns every row once, in order, however many rows other code adds or deletes before or
// after its position between the pages (a page is a snapshot: changes inside the page held
// show from the next page on). No row counts are needed: the result set's
// InitialTotalTableCount stays 0, and its SqlOffset is 0 after a new query and below 0 while
// the first row of a page (the last, going back) is unread.
//
// A WHERE text written without a key order (by hand, or changed after SetSqlKey) is read as
// written, and its further pages come by offset: LIMIT 500 OFFSET old offset + 499, shifted by
// the number of matching rows added or deleted since the last page (a COUNT(*) per page), the
// windows by V_ReadRows and V_ReadOffset.
class TBtrTable : public TDbTable {
 public:
  // Allocates the position block and key buffer (Btrieve form) and the read-mode sets.
  TBtrTable();
  ~TBtrTable() override;

  // ---- Operations of TDbTable -----------------------------------------------------------------

  // 0 and 101 (SQLite's "done") pass; any other raw result raises the EDbError family
  // through the session's database: "Database error <code>: <text>\r\n\r\nFile: <file>,
  // Session: <owner>".
  void CheckResult() override;
  // Entry 0 becomes the position block, entry 1 the key buffer (copied in).
  void SetContext(const std::vector<void*>& aContextPointers) override;
  bool CompareBookmarks(const void* pDbBookmark1, const void* pDbBookmark2) override;
  void* GetBookmark() override;
  void GotoBookmark(void* pBookmark) override;
  void FreeBookmark(void*& pBookmark) override;
  // The session must be a TBtrSession (else std::bad_cast). Fills the read-mode sets.
  void Open(TDbSession* DbSession, const std::string& sName, TeDbOpenMode eOpenMode) override;
  void Close() override;
  void AppendChunk(const void* pBuffer, int32_t iBufferLength, TeDbKeyId eKeyId) override;
  // SQL form: runs "DELETE FROM " + FTable + FSqlDeleteCondition. Without a delete condition
  // (or table name) nothing is sent and the result is SQLITE_MISUSE (21), which CheckResult
  // reports: a delete that deleted nothing must not read as success.
  void Delete(bool bSql, bool bCorrectOffset) override;
  void ReadChunk(void* pBuffer, int32_t iOffset, int32_t iBufferLength,
                 int32_t& iReadLength) override;
  void TruncateChunk(int32_t iChunkLength, TeDbKeyId eKeyId) override;
  void UpdateChunk(const void* pBuffer, int32_t iOffset, int32_t iBufferLength,
                   TeDbKeyId eKeyId) override;
  // SQL form: "SELECT COUNT(*) FROM " + FTable + sWhereClause (an ORDER BY in it is fine).
  int32_t GetRecordCount(bool bSql, const std::string& sWhereClause) override;
  // Column 0 of the first row of a single-value query ("PRAGMA synchronous").
  int32_t GetPragma(const std::string& sQuery) override;
  // The row id of this table's last SQL insert (read with the insert under the catalog
  // lock, so another thread's insert never comes between); 0 when that insert added no row.
  int32_t GetLastInsertRowId() override;

  // Sets FKeyNumber for the key ids the table class serves; raises through
  // RaiseExceptionInvalidKeyId for any other.
  virtual void SetKeyNumber(TeDbKeyId eKeyId) = 0;

  // 0, 59 (file already exists) and 101 pass; any other result raises "Database create error
  // <code>: <text>\r\n\r\nFile: <file>, Session: <owner>" through the database.
  static void CheckTableCreateResult(TDbSession* DbSession, int32_t iRawResult,
                                     const std::string& sTableName);
  // "DROP TABLE IF EXISTS " + TableName; true when the statement gives 0.
  static bool DeleteSqlTable(const std::string& TableName);

  // ---- Operations for the table classes ---------------------------------------------------------

  // Stores the session's Btrieve object; nullptr also marks the table closed.
  void SetBtrieve(TBtrWrapper* BtrieveWrapper);

  // Writes. "Record" is the caller's record buffer (FRecBufferLength bytes, the fixed part
  // first); pBuffer is a variable part built with TDbVRec::CombineFields, freed on every path.
  //
  // SQL form: the table class's statement has one "?" for FField and, with a variable part, a
  // second for VField. An insert is "INSERT OR IGNORE ...": when it adds no row (a duplicate
  // key), FAlreadyExists is set and FRawResult is SQLITE_CONSTRAINT (19). A failing statement
  // raises ESQLiteException.
  //
  // What a duplicate add reports is each table class's contract:
  //  - tables whose row ids SQLite assigns (addresses, message-address links, summaries,
  //    folders, subjects, item index, retry events) keep 19: an add that inserted nothing has
  //    no row id of its own, and success would hand the caller the id of an earlier insert;
  //  - tables keyed by their callers' own values (details, attachments, timers, shortcuts)
  //    answer 0 with FAlreadyExists still set: their callers add the same row again on
  //    purpose (a message filed again) and take the row being there for success.
  void DoAddFixed(uint8_t* Record);
  void DoAddVariable(uint8_t* Record, int32_t iVLength, std::unique_ptr<uint8_t[]> pBuffer);
  void DoAddFixed(const std::string& sInsertQuery, const uint8_t* Record);
  void DoAddVariable(const std::string& sInsertQuery, const uint8_t* Record, int32_t iVLength,
                     std::unique_ptr<uint8_t[]> pBuffer);
  void DoUpdateFixed(uint8_t* Record, int32_t iFixedLength);
  void DoUpdateVariable(uint8_t* Record, int32_t iVLength, int32_t iPrevVLength,
                        std::unique_ptr<uint8_t[]> pBuffer);
  void DoUpdateFixed(const std::string& sUpdateFixedQuery, const uint8_t* Record,
                     int32_t iFixedLength);
  void DoUpdateVariable(const std::string& sUpdateQuery, const uint8_t* Record, int32_t iVLength,
                        int32_t iPrevVLength, std::unique_ptr<uint8_t[]> pBuffer);
  // The same writes by a call site's statement (a text the table class keeps, its values
  // bound): Values go to its "?" in order, FField and VField among them (a blob of 0 bytes
  // stores NULL, as above). bInsert: an insert, with the results and flags of DoAddFixed; else
  // those of DoUpdateFixed. TraceName names the write in the trace line.
  void DoSqlWrite(TSQLiteStatementSlot& Slot, std::span<const TSQLiteArg> Values, bool bInsert,
                  const char* TraceName);
  // The fixed part of Record as a value to bind (FRecFixedLength bytes).
  TSQLiteArg FixedPartArg(const uint8_t* Record) const {
    return TSQLiteArg(std::span<const uint8_t>(Record, size_t(std::max(FRecFixedLength, 0))));
  }

  // Reads, Btrieve form.
  void DoReadFixed(uint8_t* Record, TeDbReadMode eReadMode, TeDbLockMode eLockMode);
  void DoReadVariable(uint8_t* Record, TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                      std::unique_ptr<uint8_t[]>& OutBuffer,
                      std::span<const uint8_t*> aFieldPointers,
                      std::span<uint16_t> aFieldLengths);
  void DoReadKey(TeDbReadMode eReadMode);

  // Reads, SQL form, through the caller's result set. Each leaves 0 (a row was read),
  // SQLITE_EOF (9929: no further row, FEOF) or SQLITE_NOTFOUND (12: no row matched,
  // FNotFound) in FRawResult. The read mode only chooses the flags; the lock mode is unused.
  //
  // Brings the result set to the state the read kind needs (a new query, or the next or
  // previous page when the walk has reached the end of a full page).
  void PopulateSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  // The fixed part of the row into Record; SqlPrimaryKey receives column 0 (the word tables
  // "KWA.dat" and "KWB.dat" put their text key into FPrimaryKeyString instead).
  void DoReadFixed2(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                    TeDbReadMode eReadMode, TeDbLockMode eLockMode, TSQLiteTable& SqlTable);
  // The fixed part into Record, the VField bytes into a new OutBuffer (the caller frees it)
  // and the fields split into the caller's arrays, pointing into OutBuffer. A variable part
  // that cannot be decoded does not stop the read (a scan goes on past it): the result is 0
  // with the fixed part, no buffer, every field empty and FVDataDamaged set, and the row is
  // logged the first time this process meets it. The table class then leaves the row's
  // HasVData false, so that its empty texts are never written back over the stored ones.
  void DoReadVariable2(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                       TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                       std::unique_ptr<uint8_t[]>& OutBuffer,
                       std::span<const uint8_t*> aFieldPointers,
                       std::span<uint16_t> aFieldLengths, TSQLiteTable& SqlTable);
  // Only establishes the result set: 0 when it has rows, 12 when it has none.
  void DoReadKey2(TeDbReadSql eReadModeSql, TeDbReadMode eReadMode, TSQLiteTable& SqlTable);

  void SetAddResultFlags();
  void SetUpdateResultFlags();
  void SetReadResultFlags(TeDbReadMode eReadMode, bool bSql);

  // The names that trace lines give key ids, read modes and SQL read kinds
  // ("dbShortcutFolderKey", "dbReadGreater", "dbReadSqlFirst"); the number for a value
  // without a name.
  static std::string KeyIdText(TeDbKeyId eKeyId);
  static std::string ReadModeText(TeDbReadMode eReadMode);
  static std::string ReadSqlText(TeDbReadSql eReadModeSql);

  // ELumException "Cannot update "<database><table>" - variable data missing."
  [[noreturn]] void RaiseExceptionNoVData();
  // ELumException "Invalid key id "<n>" specified for table "<database><table>"."
  [[noreturn]] void RaiseExceptionInvalidKeyId(TeDbKeyId eKeyId);

  // ---- Fields -----------------------------------------------------------------------------------

  TBtrWrapper* Btrieve = nullptr;  // the session's, not owned
  std::unique_ptr<TrBtrPositionBlock> PPositionBlock;
  std::unique_ptr<TrBtrKeyBuffer> PKeyBuffer;
  uint8_t FKeyNumber = 0;
  int32_t FRecAddress = 0;
  TteBtrReadModeNoKeyChange FReadModeNoKeyChange;
  int32_t FRecBufferLength = 0;
  int32_t FRecFixedLength = 0;
  TteBtrReadModeRunKeyChangeSql FReadModeRunSqlQuery;
  TteBtrReadModeRunKeyChangeSql FReadModeNoKeyChangeSql;
  TteBtrReadModeRunKeyChangeSql FReadModeCurrentSqlRow;
  TteBtrReadModeRunKeyChangeSql FReadModeNextSqlRow;
  TteBtrReadModeRunKeyChangeSql FReadModePreviousSqlRow;
  TteBtrReadModeNextPreviousKey FReadModeNextRow;
  TteBtrReadModeNextPreviousKey FReadModePreviousRow;
  std::string FTable;           // the SQLite table name with its double quotes
  int32_t FFixedBlobIndex = 0;  // column of FField in a "SELECT *" row
  int32_t FVariableBlobIndex = 0;  // column of VField
  bool FIsSqlTable = false;
  int32_t FSqlDeletedRows = 0;  // rows deleted during the page (traces)
  bool FbSubsequentReadPossible = false;  // the page held was full: another may follow
  std::u16string FPrimaryKeyString;  // text key of the last row read from a word table
  // The window of this table's windowed SQL reads (dbReadSqlFirst_VValues,
  // dbReadSqlNext_VValues, dbReadSqlPrevious, dbReadSqlLast): rows per window and offset.
  // The windowed readers set them before their reads; they belong to this table object and
  // so to one reader.
  uint32_t V_ReadRows = C_ReadRows;
  uint32_t V_ReadOffset = 0;
  int32_t FLastInsertRowId = 0;  // see GetLastInsertRowId
  // The rows the last insert through DoSqlWrite added (a statement with several rows adds
  // several; an OR IGNORE insert that met its keys, none).
  int64_t FLastInsertChanges = 0;
  // The last whole-record read found a variable part it could not decode (DoReadVariable2).
  bool FVDataDamaged = false;

 protected:
  // Writes one line to the full-logging file when this table traces its SQL.
  void SqlTrace(const std::string& Text) const;
  // The same for a line that Build makes, made only when this table traces: the lines of
  // the record readers cost more to build than the reads themselves.
  template <class FBuild>
  requires std::is_invocable_r_v<std::string, FBuild>
  void SqlTrace(FBuild&& Build) const {
    if (FIsSqlLogging) SqlTrace(std::string(Build()));
  }
  // One record read of the Btrieve form into Record (iLength bytes of room): by the bookmark's
  // address under dbReadBookmark, else by the read mode. The engine's status.
  int32_t ReadRecord(uint8_t* Record, int32_t iLength, TeDbReadMode eReadMode,
                     TeDbLockMode eLockMode);

 private:
  // After an insert, under the lock that ran it: its row id, or a duplicate key's refusal.
  void NoteInsertResult(TSQLiteDatabase& Db);
  void RunSqlWrite(const std::string& sQuery, const uint8_t* Record, const uint8_t* pVBuffer,
                   int32_t iVLength, bool bInsert, const char* TraceName);
  void GetInitialSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  void GetSubsequentSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  void GetSubsequentOffsetPage(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  // Steps 1 to 3 of a row read: populate, see whether a row is there, move to it. False when
  // the read ended (FRawResult and the flags set).
  bool PositionSqlRow(TeDbReadSql eReadModeSql, TeDbReadMode eReadMode, TSQLiteTable& SqlTable);
  // Copies the current row's FField into Record; false (result 12) when it is missing.
  bool CopySqlFixedPart(uint8_t* Record, TSQLiteTable& SqlTable);
  uint32_t WindowRows() const;
  // The first page's statement of a key read: its text depends only on the key order, the
  // WHERE text (whose values are bound) and the page text, so a table object keeps the
  // statements of the reads it made last and runs them again without building the text.
  struct TrInitialQuery {
    const TrSQLiteKeyOrder* Order = nullptr;
    bool bLimit = false;
    std::string Where;
    std::string Limit;
    uint64_t LastUse = 0;
    TSQLiteStatementSlot Slot;
  };
  TSQLiteStatementSlot& InitialQuerySlot(const TrSQLiteKeyOrder* Order, bool bLimit,
                                         const TSQLiteTable& SqlTable);
  std::vector<TrInitialQuery> FInitialQueries;
  uint64_t FInitialQueryTick = 0;
};
