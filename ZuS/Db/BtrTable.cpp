#include "ZuS/Db/BtrTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <typeinfo>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/BtrWrapper.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

constexpr char rsBtrDatabaseError[] = "Database error %0:d: %2:s\r\n\r\nFile: %1:s, Session: %3:s";
constexpr char rsBtrDatabaseCreateError[] =
    "Database create error %0:d: %2:s\r\n\r\nFile: %1:s, Session: %3:s";
constexpr char rsBtrNoVData[] = "Cannot update \"%0:s\" - variable data missing.";
constexpr char rsBtrInvalidKeyId[] = "Invalid key id \"%0:d\" specified for table \"%1:s\".";

const char* BoolText(bool B) { return B ? "True" : "False"; }

// A table of the Btrieve form without its session's record-call object (the engine was never
// loaded) answers "not loaded", which CheckResult reports like any other status.
int32_t BtrieveNotLoaded() { return BTR_ErrBtrieveNotLoaded; }

int32_t GetInt32(const uint8_t* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= uint32_t(P[I]) << (8 * I);
  return int32_t(U);
}

// ---- The order of a paged read ------------------------------------------------------------------
//
// A read with a key order (TSQLiteTable::SetSqlKey) returns the rows of its WHERE text in the
// order of the key's columns, the row id last unless they identify a row. A further page is
// the rows after (or before) the last row read in that order, found by that row's values: a
// seek in the key's index, since the columns the text holds to one value stay outside the
// comparison.

// The ORDER BY of a key order (bReverse: the other way round); empty when the order names
// nothing (the text selects at most one row).
std::string OrderByText(const TrSQLiteKeyOrder& Order, bool bReverse) {
  const char* Direction = Order.bDesc != bReverse ? " DESC" : "";
  std::string S;
  for (const char* Column : Order.Columns)
    if (Column) S += (S.empty() ? " ORDER BY " : ", ") + std::string(Column) + Direction;
  if (!Order.bUnique) S += (S.empty() ? " ORDER BY rowid" : ", rowid") + std::string(Direction);
  return S;
}

// "SELECT *", with the row id behind the table's columns when it breaks ties, so that the page
// carries every value the next page is found by.
std::string SelectHead(const TrSQLiteKeyOrder& Order, const std::string& Table) {
  return (Order.bUnique ? "SELECT * FROM " : "SELECT *, rowid FROM ") + Table;
}

bool SameColumnName(const std::string& Upper, std::string_view Name) {
  if (Upper.size() != Name.size()) return false;
  for (size_t I = 0; I < Name.size(); ++I) {
    char C = Name[I];
    if (C >= 'a' && C <= 'z') C = char(C - 'a' + 'A');
    if (C != Upper[I]) return false;
  }
  return true;
}

// The column of the page that holds each term of the order (the row id is the last column).
std::vector<int> TermColumns(const TrSQLiteKeyOrder& Order, const TSQLiteTable& Page) {
  std::vector<int> Columns;
  const std::vector<std::string>& Names = Page.Columns();
  for (const char* Column : Order.Columns) {
    if (!Column) break;
    auto It = std::find_if(Names.begin(), Names.end(),
                           [&](const std::string& Name) { return SameColumnName(Name, Column); });
    if (It == Names.end())
      throw ESQLiteException(std::string("The key's column ") + Column + " is not in the page read");
    Columns.push_back(int(It - Names.begin()));
  }
  if (!Order.bUnique) Columns.push_back(int(Page.ColCount()) - 1);
  return Columns;
}

// One order value of the cursor row, bound to the next page's query.
struct TSqlKeyValue {
  bool bNull = true;
  TSQLiteArg Arg = nullptr;
  TSQLiteBlob Blob;  // keeps a blob's bytes alive until the query ran
};

std::vector<TSqlKeyValue> CursorValues(const TSQLiteTable& T, const std::vector<int>& Columns) {
  std::vector<TSqlKeyValue> Values(Columns.size());
  for (size_t I = 0; I < Columns.size(); ++I) {
    int Col = Columns[I];
    TSqlKeyValue& V = Values[I];
    if (Col < 0 || uint32_t(Col) >= T.ColCount() || T.FieldIsNull(Col)) continue;
    V.bNull = false;
    switch (T.ColumnType(Col)) {
      case dtInt:
        V.Arg = TSQLiteArg(T.FieldAsIntegerCore(Col));
        break;
      case dtNumeric:
        V.Arg = TSQLiteArg(T.FieldAsDouble(Col));
        break;
      case dtBlob: {
        int32_t Code = 0;
        if (const TSQLiteBlob* B = T.FieldAsBlob(Col, Code)) V.Blob = *B;
        V.Arg = TSQLiteArg(std::span<const uint8_t>(V.Blob));
        break;
      }
      default:
        V.Arg = TSQLiteArg(T.FieldAsString(Col));
        break;
    }
  }
  return Values;
}

// The condition "the row comes after (bAfter) / before the cursor row" in the key order, with
// the cursor's values bound in Args. "0" when the order names nothing: no other row follows.
// NULL sorts first, as in SQLite.
std::string KeysetCondition(const TrSQLiteKeyOrder& Order, const std::vector<TSqlKeyValue>& Values,
                            bool bAfter, TSQLiteArgs& Args) {
  std::vector<std::string> Terms;
  for (const char* Column : Order.Columns)
    if (Column) Terms.emplace_back(Column);
  if (!Order.bUnique) Terms.push_back("rowid");
  const size_t N = Terms.size();
  if (N == 0) return "0";
  const bool bGreater = bAfter != Order.bDesc;
  bool bNoNull = true;
  for (const TSqlKeyValue& V : Values) bNoNull = bNoNull && !V.bNull;
  if (bNoNull) {
    // One (row-value) comparison over the columns after those the key's text holds to one
    // value: SQLite seeks to it in the key's index.
    std::string L, R;
    for (size_t I = 0; I < N; ++I) {
      L += (I ? ", " : "") + Terms[I];
      R += I ? ", ?" : "?";
      Args.push_back(Values[I].Arg);
    }
    return N == 1 ? "(" + L + (bGreater ? " > " : " < ") + R + ")"
                  : "((" + L + ") " + (bGreater ? ">" : "<") + " (" + R + "))";
  }

  std::string S;
  for (size_t J = 0; J < N; ++J) {
    std::string Part;
    for (size_t I = 0; I < J; ++I) {
      if (Values[I].bNull) {
        Part += Terms[I] + " IS NULL AND ";
      } else {
        Part += Terms[I] + " = ? AND ";
        Args.push_back(Values[I].Arg);
      }
    }
    const std::string& E = Terms[J];
    if (Values[J].bNull) {
      Part += bGreater ? E + " IS NOT NULL" : std::string("0");
    } else if (bGreater) {
      Part += E + " > ?";
      Args.push_back(Values[J].Arg);
    } else {
      Part += "(" + E + " < ? OR " + E + " IS NULL)";
      Args.push_back(Values[J].Arg);
    }
    S += (J ? " OR (" : "(") + Part + ")";
  }
  return "(" + S + ")";
}

bool IsWordTable(const std::string& Name) { return Name == "KWA.dat" || Name == "KWB.dat"; }

TSQLiteDatabase& CatalogDb() {
  if (!CatalogSqlDb) throw ESQLiteException("No catalog database is open");
  return *CatalogSqlDb;
}

// Marks in the result set's page offset: the first row (forward) or the last row (backward) of
// the page held has not been read yet.
constexpr int32_t C_PageRowZeroUnread = -1;
constexpr int32_t C_PageLastRowUnread = -2;

void EmptyPage(TSQLiteTable& SqlTable, const std::string& FName, const char* Where) {
  if (SqlTable.Count() == 0) return;
  try {
    SqlTable.Empty(false);
  } catch (...) {
    TLumLog::WriteLogFileNoMax(std::string("SqlTable.Empty EXCEPT in ") + Where + " in: " + FName);
  }
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TBtrTable::TBtrTable()
    : PPositionBlock(std::make_unique<TrBtrPositionBlock>()),
      PKeyBuffer(std::make_unique<TrBtrKeyBuffer>()) {}

TBtrTable::~TBtrTable() = default;

void TBtrTable::SqlTrace(const std::string& Text) const {
  if (FIsSqlLogging) TLumLog::WriteLogFileNoMax(Text);
}

// ---- Opening and closing --------------------------------------------------------------------------

void TBtrTable::Open(TDbSession* DbSession, const std::string& sName, TeDbOpenMode eOpenMode) {
  FName = sName;
  FDbSession = DbSession;
  FOpened = false;
  FOpenMode = eOpenMode;
  if (!dynamic_cast<TBtrSession*>(DbSession)) throw std::bad_cast();
  if (!FIsSqlEnabled) {
    // The session hands its record-call object over after opening; the open itself needs it.
    if (!Btrieve) Btrieve = static_cast<TBtrSession*>(DbSession)->FBtrieve;
    FRawResult = Btrieve ? Btrieve->Open(FName, eOpenMode, *PPositionBlock) : BtrieveNotLoaded();
    CheckResult();
  }
  FReadModeNoKeyChange = {dbReadNext, dbReadPrevious, dbReadBookmark};
  FReadModeRunSqlQuery = {dbReadSqlPK, dbReadSqlFirst, dbReadSqlFirst_VValues, dbReadSqlLast,
                          dbReadSqlCurrent};
  FReadModeNoKeyChangeSql = {dbReadSqlNext, dbReadSqlPrevious};
  FReadModeCurrentSqlRow = FReadModeRunSqlQuery;
  FReadModeNextSqlRow = {dbReadSqlNext, dbReadSqlNext_VValues, dbReadSqlOuterNext};
  FReadModePreviousSqlRow = {dbReadSqlPrevious};
  FReadModeNextRow = {dbReadNext};
  FReadModePreviousRow = {dbReadPrevious, dbReadLess};
  FOpened = true;
}

void TBtrTable::Close() {
  // A table of the SQL form never opened a record file, so there is nothing to close.
  if (ActiveBtrieveDLL && FOpened && !FIsSqlEnabled)
    FRawResult = Btrieve ? Btrieve->Close(*PPositionBlock) : BtrieveNotLoaded();
  FOpened = false;
}

void TBtrTable::SetBtrieve(TBtrWrapper* BtrieveWrapper) {
  Btrieve = BtrieveWrapper;
  if (!BtrieveWrapper) FOpened = false;
}

void TBtrTable::SetContext(const std::vector<void*>& aContextPointers) {
  if (aContextPointers.size() > 0 && aContextPointers[0])
    std::memcpy(PPositionBlock->Contents.data(), aContextPointers[0], PPositionBlock->Contents.size());
  if (aContextPointers.size() > 1 && aContextPointers[1])
    std::memcpy(PKeyBuffer->Contents.data(), aContextPointers[1], PKeyBuffer->Contents.size());
}

// ---- Results ------------------------------------------------------------------------------------

void TBtrTable::CheckResult() {
  if (FRawResult == 0 || FRawResult == SQLITE_DONE) return;
  TDbDatabase* Database = FDbSession ? FDbSession->FDatabase : nullptr;
  std::string Owner = FDbSession ? FDbSession->FOwnerId : std::string();
  std::string Text = Database ? Database->ErrorText(FRawResult) : BtrErrorText(FRawResult);
  std::string Message = Format(rsBtrDatabaseError, {FRawResult, FName, Text, Owner});
  if (!Database) throw EDbError(Message, "Database Error", FRawResult, std::string(), std::string());
  Database->RaiseDbError(Message, FRawResult, FName);
}

void TBtrTable::CheckTableCreateResult(TDbSession* DbSession, int32_t iRawResult,
                                       const std::string& sTableName) {
  if (iRawResult == 0 || iRawResult == BTR_ErrFileAlreadyExists || iRawResult == SQLITE_DONE)
    return;
  TDbDatabase* Database = DbSession ? DbSession->FDatabase : nullptr;
  std::string Owner = DbSession ? DbSession->FOwnerId : std::string();
  std::string Text = Database ? Database->ErrorText(iRawResult) : BtrErrorText(iRawResult);
  std::string Message = Format(rsBtrDatabaseCreateError, {iRawResult, sTableName, Text, Owner});
  if (!Database) throw EDbError(Message, "Database Error", iRawResult, std::string(), std::string());
  Database->RaiseDbError(Message, iRawResult, sTableName);
}

void TBtrTable::SetAddResultFlags() {
  if (FRawResult == BTR_ErrDuplicateKeyValue) FAlreadyExists = true;
}

void TBtrTable::SetUpdateResultFlags() {
  if (FRawResult == BTR_ErrDuplicateKeyValue) FAlreadyExists = true;
}

void TBtrTable::SetReadResultFlags(TeDbReadMode eReadMode, bool bSql) {
  if (bSql) {
    switch (FRawResult) {
      case SQLITE_LOCKED:
      case SQLITE_IOERR:
        FLocked = true;
        break;
      case SQLITE_NOTFOUND:
        FNotFound = true;
        break;
      case SQLITE_EOF:
        FEOF = true;
        break;
      default:
        break;
    }
    return;
  }
  switch (FRawResult) {
    case BTR_ErrKeyValueNotFound:
    case BTR_ErrEndOfFile:
      if (eReadMode == dbReadNext || eReadMode == dbReadPrevious)
        FEOF = true;
      else
        FNotFound = true;
      break;
    case BTR_ErrRecordLocked:
    case BTR_ErrFileLocked:
      FLocked = true;
      break;
    default:
      break;
  }
}

std::string TBtrTable::KeyIdText(TeDbKeyId eKeyId) {
  static constexpr const char* Names[] = {
      "dbKeyNoCurrencyChange",   "dbAddressPrimaryKey",      "dbAddressCrcKey",
      "dbAddressFolderKey",      "dbAddressPatternKey",      "dbAddressCrcKeyExact",
      "dbAddressFolderKeyExact", "dbAddressPatternKeyExact", "dbAttachPrimaryKey",
      "dbDetailPrimaryKey",      "dbDetailTopicKey",         "dbDetailRetryKey",
      "dbFolderPrimaryKey",      "dbFolderParentFolderKey",  "dbFolderNameKey",
      "dbFolderEntryIdKey",      "dbItemAddressPrimaryKey",  "dbItemAddressCrcKey",
      "dbItemAddressMessageKey", "dbItemIndexPrimaryKey",    "dbItemIndexMessageKey",
      "dbItemIndexDeleteKey",    "dbRetryEventPrimaryKey",   "dbRetryEventRetryKey",
      "dbShortcutFolderKey",     "dbShortcutMessageKey",     "dbSummaryPrimaryKey",
      "dbSummaryIndexKey",       "dbSummaryEntryIdKey",      "dbSummaryIdentityKey",
      "dbTimerPrimaryKey",       "dbTimerDateTimeKey",       "dbIndexDocPrimaryKey",
      "dbIndexDocItemKey",       "dbIndexDocDeletedKey",     "dbIndexQueuePrimaryKey",
      "dbIndexSlotPrimaryKey",   "dbIndexSlotWordIdKey",     "dbIndexWordPrimaryKey",
      "dbIndexXrefPrimaryKey",   "dbSubjectPrimaryKey"};
  static_assert(std::size(Names) == size_t(dbSubjectPrimaryKey) + 1);
  return size_t(eKeyId) < std::size(Names) ? Names[eKeyId] : std::to_string(int(eKeyId));
}

std::string TBtrTable::ReadModeText(TeDbReadMode eReadMode) {
  static constexpr const char* Names[C_DbReadModeCount] = {
      "dbReadEqual",          "dbReadNext", "dbReadPrevious",    "dbReadGreater",
      "dbReadGreaterOrEqual", "dbReadLess", "dbReadLessOrEqual", "dbReadFirst",
      "dbReadLast",           "dbReadBookmark", "dbReadAll",     "dbReadAll_2"};
  return size_t(eReadMode) < C_DbReadModeCount ? Names[eReadMode] : std::to_string(int(eReadMode));
}

std::string TBtrTable::ReadSqlText(TeDbReadSql eReadModeSql) {
  static constexpr const char* Names[C_DbReadSqlCount] = {
      "dbReadSqlNoValue", "dbReadSqlPK",      "dbReadSqlFirst", "dbReadSqlFirst_VValues",
      "dbReadSqlLast",    "dbReadSqlCurrent", "dbReadSqlNext",  "dbReadSqlNext_VValues",
      "dbReadSqlPrevious", "dbReadSqlOuterNext"};
  return size_t(eReadModeSql) < C_DbReadSqlCount ? Names[eReadModeSql]
                                                 : std::to_string(int(eReadModeSql));
}

void TBtrTable::RaiseExceptionNoVData() {
  std::string Database = FDbSession && FDbSession->FDatabase ? FDbSession->FDatabase->FName : "";
  throw ELumException(Format(rsBtrNoVData, {Database + FName}));
}

void TBtrTable::RaiseExceptionInvalidKeyId(TeDbKeyId eKeyId) {
  std::string Database = FDbSession && FDbSession->FDatabase ? FDbSession->FDatabase->FName : "";
  throw ELumException(Format(rsBtrInvalidKeyId, {int32_t(eKeyId), Database + FName}));
}

// ---- Writes -------------------------------------------------------------------------------------

void TBtrTable::DoAddFixed(uint8_t* Record) {
  InitializeResultFlags();
  FRawResult = Btrieve ? Btrieve->Insert(*PPositionBlock, Record, FRecFixedLength, *PKeyBuffer,
                                         FKeyNumber)
                       : BtrieveNotLoaded();
  SetAddResultFlags();
}

void TBtrTable::DoAddVariable(uint8_t* Record, int32_t iVLength,
                              std::unique_ptr<uint8_t[]> pBuffer) {
  InitializeResultFlags();
  if (!Btrieve) {
    FRawResult = BtrieveNotLoaded();
  } else {
    // The fixed part first; the variable part goes behind it in pieces a call can carry.
    FRawResult = Btrieve->Insert(*PPositionBlock, Record, FRecFixedLength, *PKeyBuffer, FKeyNumber);
    if (FRawResult == 0 && iVLength > 0 && pBuffer)
      FRawResult = Btrieve->AppendChunkLong(*PPositionBlock, pBuffer.get(), iVLength, FKeyNumber);
  }
  SetAddResultFlags();
}

void TBtrTable::DoUpdateFixed(uint8_t* Record, int32_t iFixedLength) {
  InitializeResultFlags();
  FRawResult = Btrieve ? Btrieve->UpdateChunk(*PPositionBlock, Record, 0, iFixedLength, FKeyNumber)
                       : BtrieveNotLoaded();
  SetUpdateResultFlags();
}

void TBtrTable::DoUpdateVariable(uint8_t* Record, int32_t iVLength, int32_t iPrevVLength,
                                 std::unique_ptr<uint8_t[]> pBuffer) {
  InitializeResultFlags();
  if (!Btrieve) {
    FRawResult = BtrieveNotLoaded();
    SetUpdateResultFlags();
    return;
  }
  FRawResult = Btrieve->UpdateChunk(*PPositionBlock, Record, 0, FRecFixedLength, FKeyNumber);
  SetUpdateResultFlags();
  if (FRawResult == 0 && iVLength > 0 && pBuffer)
    FRawResult = Btrieve->UpdateChunkLong(*PPositionBlock, pBuffer.get(), FRecFixedLength,
                                          iVLength, FKeyNumber);
  // No byte of a longer old variable part may stay behind the new one.
  if (FRawResult == 0 && iVLength < iPrevVLength)
    FRawResult = Btrieve->TruncateChunk(*PPositionBlock, FRecFixedLength + iVLength, FKeyNumber);
}

void TBtrTable::NoteInsertResult(TSQLiteDatabase& Db) {
  FLastInsertRowId = 0;
  FLastInsertChanges = 0;
  if (FRawResult != 0) return;
  FLastInsertChanges = Db.GetRowsChanged();
  if (FLastInsertChanges == 0) {
    // INSERT OR IGNORE met a duplicate key and added nothing.
    FAlreadyExists = true;
    FRawResult = SQLITE_CONSTRAINT;
  } else {
    FLastInsertRowId = int32_t(Db.GetLastInsertRowID());
  }
}

void TBtrTable::RunSqlWrite(const std::string& sQuery, const uint8_t* Record,
                            const uint8_t* pVBuffer, int32_t iVLength, bool bInsert,
                            const char* TraceName) {
  InitializeResultFlags();
  TSQLiteDatabase& Db = CatalogDb();
  std::span<const uint8_t> Fixed(Record, size_t(std::max(FRecFixedLength, 0)));
  {
    // The insert, its change count and its row id belong together: no other thread's
    // statement may come between them.
    TSQLiteLockGuard Lock;
    if (pVBuffer)
      FRawResult = Db.UpdateTwoBlob(
          sQuery, Fixed, std::span<const uint8_t>(pVBuffer, size_t(std::max(iVLength, 0))));
    else
      FRawResult = Db.UpdateBlob(sQuery, Fixed);
    if (bInsert) NoteInsertResult(Db);
  }
  if (FIsSqlLogging)
    TLumLog::WriteLogFileNoMax(std::string("TBtrTable.") + TraceName + "; query: " + sQuery +
                               "; FRawResult: " + std::to_string(FRawResult) +
                               "; FRecFixedLength: " + std::to_string(FRecFixedLength));
}

void TBtrTable::DoSqlWrite(TSQLiteStatementSlot& Slot, std::span<const TSQLiteArg> Values,
                           bool bInsert, const char* TraceName) {
  InitializeResultFlags();
  TSQLiteDatabase& Db = CatalogDb();
  {
    // As RunSqlWrite: the insert, its change count and its row id belong together.
    TSQLiteLockGuard Lock;
    FRawResult = Db.RunStatement(Slot, Values);
    if (bInsert) NoteInsertResult(Db);
  }
  if (FIsSqlLogging) {
    std::string Line =
        std::string("TBtrTable.") + TraceName + "; query: " + Slot.Text() + "; values:";
    for (const TSQLiteArg& V : Values) {
      switch (V.FKind) {
        case TSQLiteArg::akNull:
          Line += " NULL";
          break;
        case TSQLiteArg::akInt:
          Line += " " + std::to_string(V.FInt);
          break;
        case TSQLiteArg::akFloat:
          Line += " " + FloatToStrGeneral(V.FFloat);
          break;
        case TSQLiteArg::akText:
          Line += " '" + V.FText + "'";
          break;
        case TSQLiteArg::akBlob:
          Line += " (" + std::to_string(V.FBlob.size()) + " bytes)";
          break;
      }
    }
    TLumLog::WriteLogFileNoMax(Line + "; FRawResult: " + std::to_string(FRawResult) +
                               "; FRecFixedLength: " + std::to_string(FRecFixedLength));
  }
}

void TBtrTable::DoAddFixed(const std::string& sInsertQuery, const uint8_t* Record) {
  RunSqlWrite(sInsertQuery, Record, nullptr, 0, true, "DoAddFixed");
}

void TBtrTable::DoAddVariable(const std::string& sInsertQuery, const uint8_t* Record,
                              int32_t iVLength, std::unique_ptr<uint8_t[]> pBuffer) {
  RunSqlWrite(sInsertQuery, Record, pBuffer.get(), iVLength, true, "DoAddVariable");
}

void TBtrTable::DoUpdateFixed(const std::string& sUpdateFixedQuery, const uint8_t* Record,
                              int32_t /*iFixedLength*/) {
  // The whole fixed part always: the blob replaces the stored one.
  RunSqlWrite(sUpdateFixedQuery, Record, nullptr, 0, false, "DoUpdateFixed");
}

void TBtrTable::DoUpdateVariable(const std::string& sUpdateQuery, const uint8_t* Record,
                                 int32_t iVLength, int32_t /*iPrevVLength*/,
                                 std::unique_ptr<uint8_t[]> pBuffer) {
  RunSqlWrite(sUpdateQuery, Record, pBuffer.get(), iVLength, false, "DoUpdateVariable");
}

void TBtrTable::Delete(bool bSql, bool bCorrectOffset) {
  InitializeResultFlags();
  if (!bSql) {
    FRawResult = Btrieve ? Btrieve->Delete(*PPositionBlock) : BtrieveNotLoaded();
    return;
  }
  std::string Query;
  if (FTable.empty() || FSqlDeleteCondition.empty()) {
    // Without a condition there is no row to delete: sending "DELETE FROM" alone would empty
    // the table, and sending nothing must not read as a successful delete.
    FRawResult = SQLITE_MISUSE;
  } else {
    Query = "DELETE FROM " + FTable + FSqlDeleteCondition;
    FRawResult = CatalogDb().ExecSQL(Query);
    if (FRawResult == 0 && FbSubsequentReadPossible && bCorrectOffset) ++FSqlDeletedRows;
  }
  if (FIsSqlLogging)
    TLumLog::WriteLogFileNoMax("SQL File TBtrTable.Delete: " + FTable + "; DeleteQuery: " + Query +
                               "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible) +
                               "; bCorrectOffset: " + BoolText(bCorrectOffset) +
                               "; FRawResult: " + std::to_string(FRawResult) +
                               "; FSqlDeletedRows: " + std::to_string(FSqlDeletedRows));
}

bool TBtrTable::DeleteSqlTable(const std::string& TableName) {
  return CatalogDb().ExecSQL("DROP TABLE IF EXISTS " + TableName) == 0;
}

// ---- Chunks and bookmarks (Btrieve form) --------------------------------------------------------

void TBtrTable::AppendChunk(const void* pBuffer, int32_t iBufferLength, TeDbKeyId eKeyId) {
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  FRawResult = Btrieve ? Btrieve->AppendChunkLong(*PPositionBlock,
                                                  static_cast<const uint8_t*>(pBuffer),
                                                  iBufferLength, FKeyNumber)
                       : BtrieveNotLoaded();
}

void TBtrTable::ReadChunk(void* pBuffer, int32_t iOffset, int32_t iBufferLength,
                          int32_t& iReadLength) {
  InitializeResultFlags();
  iReadLength = 0;
  if (!Btrieve) {
    FRawResult = BtrieveNotLoaded();
    return;
  }
  int32_t Address = 0;
  FRawResult = Btrieve->GetPosition(*PPositionBlock, Address);
  if (FRawResult == 0)
    FRawResult = Btrieve->GetChunkLong(*PPositionBlock, Address, static_cast<uint8_t*>(pBuffer),
                                       FRecFixedLength + iOffset, iBufferLength, iReadLength);
}

void TBtrTable::TruncateChunk(int32_t iChunkLength, TeDbKeyId eKeyId) {
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  FRawResult = Btrieve ? Btrieve->TruncateChunk(*PPositionBlock, FRecFixedLength + iChunkLength,
                                                FKeyNumber)
                       : BtrieveNotLoaded();
}

void TBtrTable::UpdateChunk(const void* pBuffer, int32_t iOffset, int32_t iBufferLength,
                            TeDbKeyId eKeyId) {
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  FRawResult = Btrieve ? Btrieve->UpdateChunkLong(*PPositionBlock,
                                                  static_cast<const uint8_t*>(pBuffer),
                                                  FRecFixedLength + iOffset, iBufferLength,
                                                  FKeyNumber)
                       : BtrieveNotLoaded();
}

void* TBtrTable::GetBookmark() {
  InitializeResultFlags();
  auto Bookmark = std::make_unique<TrBtrBookmark>();
  Bookmark->KeyNumber = FKeyNumber;
  Bookmark->PositionBlock = *PPositionBlock;
  Bookmark->KeyBuffer = *PKeyBuffer;
  FRawResult = Btrieve ? Btrieve->GetPosition(*PPositionBlock, Bookmark->RecAddress)
                       : BtrieveNotLoaded();
  if (FRawResult != 0) return nullptr;
  return Bookmark.release();
}

void TBtrTable::GotoBookmark(void* pBookmark) {
  if (!pBookmark) return;
  InitializeResultFlags();
  const TrBtrBookmark& Bookmark = *static_cast<const TrBtrBookmark*>(pBookmark);
  FKeyNumber = Bookmark.KeyNumber;
  FRecAddress = Bookmark.RecAddress;
  *PPositionBlock = Bookmark.PositionBlock;
  *PKeyBuffer = Bookmark.KeyBuffer;
  if (Btrieve) {
    // A 4-byte buffer: the read only re-establishes the position at the address.
    uint8_t Address[4];
    for (int I = 0; I < 4; ++I) Address[I] = uint8_t(uint32_t(Bookmark.RecAddress) >> (8 * I));
    int32_t Length = 4;
    FRawResult = Btrieve->GetDirectRecord(*PPositionBlock, Address, Length, *PKeyBuffer,
                                          Bookmark.KeyNumber, dbNoLock);
  } else {
    FRawResult = BtrieveNotLoaded();
  }
  if (FRawResult == BTR_ErrDataBufferLength) FRawResult = 0;
  if (FRawResult != 0) CheckResult();
}

bool TBtrTable::CompareBookmarks(const void* pDbBookmark1, const void* pDbBookmark2) {
  if (pDbBookmark1 == pDbBookmark2) return true;
  if (!pDbBookmark1 || !pDbBookmark2) return false;
  const auto* B1 = static_cast<const TrBtrBookmark*>(pDbBookmark1);
  const auto* B2 = static_cast<const TrBtrBookmark*>(pDbBookmark2);
  return B1->RecAddress == B2->RecAddress && B1->KeyNumber == B2->KeyNumber;
}

void TBtrTable::FreeBookmark(void*& pBookmark) {
  delete static_cast<TrBtrBookmark*>(pBookmark);
  pBookmark = nullptr;
}

// ---- Reads, Btrieve form ------------------------------------------------------------------------

int32_t TBtrTable::ReadRecord(uint8_t* Record, int32_t iLength, TeDbReadMode eReadMode,
                              TeDbLockMode eLockMode) {
  if (!Btrieve) return BtrieveNotLoaded();
  int32_t Length = iLength;
  if (eReadMode == dbReadBookmark) {
    // The address to read travels in the record buffer's first 4 bytes.
    for (int I = 0; I < 4; ++I) Record[I] = uint8_t(uint32_t(FRecAddress) >> (8 * I));
    return Btrieve->GetDirectRecord(*PPositionBlock, Record, Length, *PKeyBuffer, FKeyNumber,
                                    eLockMode);
  }
  return Btrieve->Get(*PPositionBlock, Record, Length, *PKeyBuffer, FKeyNumber, eReadMode,
                      eLockMode);
}

void TBtrTable::DoReadFixed(uint8_t* Record, TeDbReadMode eReadMode, TeDbLockMode eLockMode) {
  InitializeResultFlags();
  FRawResult = ReadRecord(Record, FRecFixedLength, eReadMode, eLockMode);
  // The record also has a variable part, which a fixed read does not want.
  if (FRawResult == BTR_ErrDataBufferLength) FRawResult = 0;
  SetReadResultFlags(eReadMode, false);
}

void TBtrTable::DoReadVariable(uint8_t* Record, TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                               std::unique_ptr<uint8_t[]>& OutBuffer,
                               std::span<const uint8_t*> aFieldPointers,
                               std::span<uint16_t> aFieldLengths) {
  InitializeResultFlags();
  OutBuffer.reset();
  FVDataDamaged = false;
  FRawResult = ReadRecord(Record, FRecBufferLength, eReadMode, eLockMode);
  const int32_t V = FRecFixedLength >= 4 ? GetInt32(Record + FRecFixedLength - 4) : 0;
  if (FRawResult != 0 && FRawResult != BTR_ErrDataBufferLength) {
    SetReadResultFlags(eReadMode, false);
    return;
  }
  const uint8_t* Variable = nullptr;
  if (FRawResult == BTR_ErrDataBufferLength) {
    // Longer than the buffer: the variable part comes by chunks. A record said to have none
    // cannot be longer than its fixed part.
    if (V <= 0) {
      FRawResult = BTR_ErrInconsistentVLength;
      return;
    }
    int32_t Address = 0;
    FRawResult = Btrieve->GetPosition(*PPositionBlock, Address);
    if (FRawResult != 0) return;
    OutBuffer = std::make_unique<uint8_t[]>(size_t(V) + 1);
    int32_t Actual = 0;
    FRawResult = Btrieve->GetChunkLong(*PPositionBlock, Address, OutBuffer.get(), FRecFixedLength,
                                       V, Actual);
    if (FRawResult == 0 && Actual != V) FRawResult = BTR_ErrInconsistentVLength;
    if (FRawResult != 0) {
      OutBuffer.reset();
      return;
    }
    Variable = OutBuffer.get();
  } else {
    if (V <= 0) return;  // complete; the fields stay as they are
    if (V > FRecBufferLength - FRecFixedLength) {
      FRawResult = BTR_ErrInconsistentVLength;
      return;
    }
    Variable = Record + FRecFixedLength;
  }
  try {
    TDbVRec VRec(aFieldPointers.size());
    VRec.SeparateFields(FName, Variable, V, aFieldPointers, aFieldLengths);
  } catch (const std::exception& E) {
    TLumExceptionHandler::Instance().LogText("Exception while decoding " + FName + ": " +
                                             E.what());
    std::fill(aFieldPointers.begin(), aFieldPointers.end(), nullptr);
    std::fill(aFieldLengths.begin(), aFieldLengths.end(), uint16_t(0));
    FVDataDamaged = true;
  }
  // Only a buffer of its own is the caller's to free; fields inside the record need none.
  if (Variable != OutBuffer.get()) OutBuffer.reset();
}

void TBtrTable::DoReadKey(TeDbReadMode eReadMode) {
  InitializeResultFlags();
  FRawResult = Btrieve ? Btrieve->GetKey(*PPositionBlock, *PKeyBuffer, FKeyNumber, eReadMode)
                       : BtrieveNotLoaded();
  SetReadResultFlags(eReadMode, false);
}

// ---- Counts and values --------------------------------------------------------------------------

int32_t TBtrTable::GetRecordCount(bool bSql, const std::string& sWhereClause) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TBtrTable.GetRecordCount ENTERED ");
  if (!bSql) {
    int32_t Count = 0;
    FRawResult = Btrieve ? Btrieve->Stat(*PPositionBlock, Count) : BtrieveNotLoaded();
    return FRawResult == 0 ? Count : 0;
  }
  std::unique_ptr<TSQLiteTable> T = CatalogDb().GetTable("SELECT COUNT(*) FROM " + FTable + sWhereClause);
  return T->Count() > 0 ? int32_t(T->FieldAsIntegerCore(0)) : 0;
}

int32_t TBtrTable::GetPragma(const std::string& sQuery) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TBtrTable.GetPragma ENTERED ");
  std::unique_ptr<TSQLiteTable> T = CatalogDb().GetTable(sQuery);
  return T->Count() > 0 ? int32_t(T->FieldAsIntegerCore(0)) : 0;
}

int32_t TBtrTable::GetLastInsertRowId() {
  if (FIsSqlLogging)
    TLumLog::WriteLogFileNoMax(std::string(" TBtrTable.GetLastInsertRowId; CatalogSqlDb.IsTransactionOpen: ") +
                               BoolText(CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) +
                               " GetLastInsertRowID Table: " + FTable +
                               "; GetLastInsertRowID: " + std::to_string(FLastInsertRowId));
  return FLastInsertRowId;
}

// ---- Paged SQL reads ----------------------------------------------------------------------------

uint32_t TBtrTable::WindowRows() const { return std::max<uint32_t>(V_ReadRows, 1); }

void TBtrTable::PopulateSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  if (FIsSqlLogging) {
    SqlTrace(std::string("PopulateSqlTable: ") + ReadSqlText(eReadModeSql));
    SqlTrace("PRAGMA synchronous: " + std::to_string(GetPragma("PRAGMA synchronous")));
  }
  if (FReadModeRunSqlQuery.Contains(eReadModeSql)) {
    GetInitialSqlTable(eReadModeSql, SqlTable);
    return;
  }
  switch (eReadModeSql) {
    case dbReadSqlNext:
    case dbReadSqlOuterNext:
      FbSubsequentReadPossible = SqlTable.Count() >= uint32_t(C_ReadRows);
      break;
    case dbReadSqlNext_VValues:
    case dbReadSqlPrevious:
      FbSubsequentReadPossible = SqlTable.Count() >= WindowRows();
      break;
    default:
      break;
  }
  if (FIsSqlLogging)
    SqlTrace(std::string("BEFORE subsequent read of SqlTable; eReadModeSql: ") +
             ReadSqlText(eReadModeSql) + "; SqlTable.EOF: " + BoolText(SqlTable.Eof()) +
             "; SqlTable.BOF: " + BoolText(SqlTable.Bof()) +
             "; SqlTable.Row: " + std::to_string(SqlTable.Row()) +
             "; SqlTable.RowCount: " + std::to_string(SqlTable.RowCount()) +
             "; C_ReadRows/FSqlOffset: " + std::to_string(C_ReadRows) + "/" +
             std::to_string(SqlTable.FSqlOffset) + "; V_ReadRows/V_ReadOffset: " +
             std::to_string(V_ReadRows) + "/" + std::to_string(V_ReadOffset) +
             "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible));
  if (!FbSubsequentReadPossible || SqlTable.Count() == 0) return;
  // A page whose first (last) row is still to be read is not finished.
  if (FReadModeNextSqlRow.Contains(eReadModeSql) && SqlTable.Eof() &&
      !(SqlTable.FSqlOffset == C_PageRowZeroUnread && SqlTable.Row() == 0))
    GetSubsequentSqlTable(eReadModeSql, SqlTable);
  else if (FReadModePreviousSqlRow.Contains(eReadModeSql) && SqlTable.Bof() &&
           !(SqlTable.FSqlOffset == C_PageLastRowUnread && SqlTable.Row() + 1 == SqlTable.Count()))
    GetSubsequentSqlTable(eReadModeSql, SqlTable);
}

void TBtrTable::GetInitialSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  EmptyPage(SqlTable, FName, "GetInitialSqlTable");
  // A new query starts a new scan at its first page.
  SqlTable.FSqlOffset = 0;
  FSqlDeletedRows = 0;

  const TrSQLiteKeyOrder* Order = SqlTable.SqlKeyOrder();
  const bool bLimit = eReadModeSql != dbReadSqlPK && eReadModeSql != dbReadSqlCurrent;
  const std::string& Where = SqlTable.FSqlWhereCondition;
  TSQLiteStatementSlot& Query = InitialQuerySlot(Order, bLimit, SqlTable);
  if (FIsSqlLogging) SqlTrace("GetInitialSqlTable Query to be executed: " + Query.Text());
  SqlTable.GetTable(CatalogDb(), Query, SqlTable.SqlKeyArgs());

  if (eReadModeSql == dbReadSqlLast || eReadModeSql == dbReadSqlFirst_VValues)
    FbSubsequentReadPossible = SqlTable.Count() >= WindowRows();
  else
    FbSubsequentReadPossible = SqlTable.Count() >= uint32_t(C_ReadRows);
  // A text read without a key order pages by offset, corrected by the change of the number of
  // matching rows since this count (see GetSubsequentOffsetPage). A page that cannot be
  // followed needs no count.
  SqlTable.FInitialTotalTableCount = 0;
  if (!Order && SqlTable.Count() >= std::min(uint32_t(C_ReadRows), WindowRows()))
    SqlTable.FInitialTotalTableCount = GetRecordCount(true, Where);
  if (eReadModeSql == dbReadSqlLast) SqlTable.MoveLast();
  if (FIsSqlLogging)
    SqlTrace("AFTER GetInitialSqlTable Query: " + Query.Text() +
             "; InitialTotalTableCount: " + std::to_string(SqlTable.FInitialTotalTableCount) +
             "; SqlTable.Row: " + std::to_string(SqlTable.Row()) +
             "; SqlTable.RowCount: " + std::to_string(SqlTable.RowCount()) +
             "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible));
}

TSQLiteStatementSlot& TBtrTable::InitialQuerySlot(const TrSQLiteKeyOrder* Order, bool bLimit,
                                                  const TSQLiteTable& SqlTable) {
  // A few: the filing reads some tables by two or three keys in turn (the folder table by id,
  // name and entry id). A WHERE text with its values written in finds its own text only.
  constexpr size_t C_Kept = 6;
  const std::string& Where = SqlTable.FSqlWhereCondition;
  const std::string& Limit = SqlTable.FSqlLimitOffsetCondition;
  TrInitialQuery* Oldest = nullptr;
  for (TrInitialQuery& Q : FInitialQueries) {
    if (Q.Order == Order && Q.bLimit == bLimit && Q.Where == Where &&
        (!bLimit || Q.Limit == Limit)) {
      Q.LastUse = ++FInitialQueryTick;
      return Q.Slot;
    }
    if (!Oldest || Q.LastUse < Oldest->LastUse) Oldest = &Q;
  }
  if (FInitialQueries.empty()) FInitialQueries.reserve(C_Kept);  // the slots stay in place
  TrInitialQuery& Q = FInitialQueries.size() < C_Kept ? FInitialQueries.emplace_back() : *Oldest;
  std::string Query = Order ? SelectHead(*Order, FTable) : "SELECT * FROM " + FTable;
  Query += Where;
  if (Order) Query += OrderByText(*Order, false);
  if (bLimit) Query += Limit;
  Q.Order = Order;
  Q.bLimit = bLimit;
  Q.Where = Where;
  Q.Limit = bLimit ? Limit : std::string();
  Q.LastUse = ++FInitialQueryTick;
  Q.Slot.SetText(std::move(Query));
  return Q.Slot;
}

void TBtrTable::GetSubsequentSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  const TrSQLiteKeyOrder* Order = SqlTable.SqlKeyOrder();
  if (!Order) {
    GetSubsequentOffsetPage(eReadModeSql, SqlTable);
    return;
  }
  const bool bForward = FReadModeNextSqlRow.Contains(eReadModeSql);
  const uint32_t Rows = eReadModeSql == dbReadSqlNext || eReadModeSql == dbReadSqlOuterNext
                            ? uint32_t(C_ReadRows)
                            : WindowRows();

  // The page goes on from the row the walk stands on (the last row going forward, the first
  // going back), by that row's values of the key order's columns.
  const std::vector<int> Columns = TermColumns(*Order, SqlTable);
  const std::vector<TSqlKeyValue> Values = CursorValues(SqlTable, Columns);

  // The position comes first: of two ranges on the same column (the key's own condition, such
  // as "KS5_SK <= ...", and the position), SQLite seeks by the first, and the position is the
  // narrower one.
  TSQLiteArgs Args;
  std::string Where = " WHERE " + KeysetCondition(*Order, Values, bForward, Args);
  const std::string& Key = SqlTable.FSqlWhereCondition;
  const size_t ConditionPos = SqlTable.SqlKeyConditionPos();
  if (Key.find_first_not_of(" \t\r\n", ConditionPos) != std::string::npos) {
    Where.append(" AND (").append(Key, ConditionPos, std::string::npos).append(")");
    // The key's own values follow the position's, as their "?" do in the text.
    const TSQLiteArgs& KeyArgs = SqlTable.SqlKeyArgs();
    Args.insert(Args.end(), KeyArgs.begin(), KeyArgs.end());
  }
  const std::string Head = SelectHead(*Order, FTable);
  const std::string Limit = " LIMIT " + std::to_string(Rows);
  std::string Query;
  if (bForward) {
    Query = Head + Where + OrderByText(*Order, false) + Limit;
  } else {
    // The rows just before the cursor, nearest first, then put back in order.
    Query = "SELECT * FROM (" + Head + Where + OrderByText(*Order, true) + Limit + ") ORDER BY ";
    for (size_t I = 0; I < Columns.size(); ++I)
      Query += (I ? ", " : "") + std::to_string(Columns[I] + 1) + (Order->bDesc ? " DESC" : "");
  }

  EmptyPage(SqlTable, FName, "GetSubsequentSqlTable");
  if (FIsSqlLogging) SqlTrace("GetSubsequentSqlTable Query to be executed: " + Query);
  SqlTable.GetTable(CatalogDb(), Query, Args);
  SqlTable.FSqlOffset = bForward ? C_PageRowZeroUnread : C_PageLastRowUnread;
  FbSubsequentReadPossible = SqlTable.Count() >= Rows;
  if (!bForward) SqlTable.MoveLast();
  FSqlDeletedRows = 0;
  if (FIsSqlLogging)
    SqlTrace("AFTER GetSubsequentSqlTable; SqlTable.RowCount: " +
             std::to_string(SqlTable.RowCount()) +
             "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible));
}

// The next page of a text read without a key order: by offset. A forward page starts one row
// before the next unread row (its row 0 is the row just read, which the read that follows
// moves past), shifted by the number of matching rows added (or deleted) since the last page;
// the windows start one row early (forward) or end one row late (backward).
void TBtrTable::GetSubsequentOffsetPage(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  const std::string& Where = SqlTable.FSqlWhereCondition;
  const bool bPlainNext = eReadModeSql == dbReadSqlNext || eReadModeSql == dbReadSqlOuterNext;
  std::string Limit;
  if (bPlainNext) {
    const int32_t Count = GetRecordCount(true, Where);
    const int32_t Change = Count - SqlTable.FInitialTotalTableCount;
    SqlTable.FInitialTotalTableCount = Count;
    SqlTable.FSqlOffset = std::max(SqlTable.FSqlOffset, 0) + C_ReadRows + Change - 1;
    Limit = Format(" LIMIT %d OFFSET %d", {C_ReadRows, SqlTable.FSqlOffset});
  } else if (eReadModeSql == dbReadSqlNext_VValues) {
    Limit = Format(" LIMIT %d OFFSET %d", {int64_t(WindowRows()) + 1,
                                            std::max<int64_t>(0, int64_t(V_ReadOffset) - 1)});
  } else {
    Limit = Format(" LIMIT %d OFFSET %d", {int64_t(WindowRows()) + 1, int64_t(V_ReadOffset)});
  }
  SqlTable.FSqlLimitOffsetCondition = Limit;
  const std::string Query = "SELECT * FROM " + FTable + Where + Limit;

  EmptyPage(SqlTable, FName, "GetSubsequentSqlTable");
  if (FIsSqlLogging) SqlTrace("GetSubsequentSqlTable Query to be executed: " + Query);
  SqlTable.GetTable(CatalogDb(), Query);
  // So many rows were deleted that the offset fell below the first row: SQLite read from the
  // first matching row, which has not been read yet.
  if (bPlainNext && SqlTable.FSqlOffset < 0) SqlTable.FSqlOffset = C_PageRowZeroUnread;
  FbSubsequentReadPossible = SqlTable.Count() >= (bPlainNext ? uint32_t(C_ReadRows) : WindowRows());
  if (eReadModeSql == dbReadSqlPrevious) SqlTable.MoveLast();
  FSqlDeletedRows = 0;
  if (FIsSqlLogging)
    SqlTrace("AFTER GetSubsequentSqlTable; SqlTable.RowCount: " +
             std::to_string(SqlTable.RowCount()) +
             "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible));
}

bool TBtrTable::PositionSqlRow(TeDbReadSql eReadModeSql, TeDbReadMode eReadMode,
                               TSQLiteTable& SqlTable) {
  // The usual step of a scan, to the next row of the page held, taken directly: the general
  // path below does the same for it (the page stays, and only the flag of a further page is
  // set again).
  if (eReadModeSql == dbReadSqlNext && !FIsSqlLogging) {
    const uint32_t Count = SqlTable.Count();
    const uint32_t Row = SqlTable.Row();
    if (Row + 1 < Count && !(SqlTable.FSqlOffset == C_PageRowZeroUnread && Row == 0) &&
        FReadModeNextSqlRow.Contains(dbReadSqlNext) &&
        !FReadModeRunSqlQuery.Contains(dbReadSqlNext) &&
        !FReadModeCurrentSqlRow.Contains(dbReadSqlNext) &&
        !FReadModePreviousSqlRow.Contains(dbReadSqlNext)) {
      FbSubsequentReadPossible = Count >= uint32_t(C_ReadRows);
      SqlTable.Next();
      return true;
    }
  }
  PopulateSqlTable(eReadModeSql, SqlTable);
  const uint32_t Count = SqlTable.Count();
  const uint32_t Row = SqlTable.Row();
  const bool bCurrent = FReadModeCurrentSqlRow.Contains(eReadModeSql);
  const bool bForward = FReadModeNextSqlRow.Contains(eReadModeSql);
  const bool bBackward = FReadModePreviousSqlRow.Contains(eReadModeSql);
  const bool bRowZeroUnread = SqlTable.FSqlOffset == C_PageRowZeroUnread && Row == 0 && Count > 0;
  const bool bLastRowUnread =
      SqlTable.FSqlOffset == C_PageLastRowUnread && Count > 0 && Row + 1 == Count;

  bool bAvailable = false;
  if (bCurrent) bAvailable = Row < Count;
  if (bForward) bAvailable = bRowZeroUnread || Row + 1 < Count;
  if (bBackward) bAvailable = bLastRowUnread || Row >= 1;
  if (!bAvailable) {
    // An empty page found by key is the end of the data, not a key that matched nothing.
    bool bEndOfData = Count > 0 || SqlTable.FSqlOffset < 0;
    FRawResult = bEndOfData ? SQLITE_EOF : SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
    if (FIsSqlLogging)
      SqlTrace(std::string("Read ") + ReadSqlText(eReadModeSql) + " in " + FName +
               "; FRawResult: " + std::to_string(FRawResult));
    return false;
  }

  int32_t Move = 0;
  if (bForward) {
    if (bRowZeroUnread)
      SqlTable.FSqlOffset = 0;
    else
      Move = SqlTable.Next();
  } else if (bBackward) {
    if (bLastRowUnread)
      SqlTable.FSqlOffset = 0;
    else
      Move = SqlTable.Previous();
  }
  if (Move != 0) {
    FRawResult = Move;
    SetReadResultFlags(eReadMode, true);
    return false;
  }
  return true;
}

bool TBtrTable::CopySqlFixedPart(uint8_t* Record, TSQLiteTable& SqlTable) {
  int32_t Code = 0;
  const TSQLiteBlob* Fixed = SqlTable.FieldAsBlob(FFixedBlobIndex, Code);
  if (!Fixed) return false;
  // Never more than the fixed part: the writers store exactly that, and the caller's buffer
  // may hold no more. A shorter blob leaves the rest of the fixed part zero.
  size_t Length = size_t(std::max(FRecFixedLength, 0));
  size_t Copied = std::min(Fixed->size(), Length);
  std::memcpy(Record, Fixed->data(), Copied);
  if (Copied < Length) std::memset(Record + Copied, 0, Length - Copied);
  return true;
}

void TBtrTable::DoReadFixed2(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                             TeDbReadMode eReadMode, TeDbLockMode /*eLockMode*/,
                             TSQLiteTable& SqlTable) {
  InitializeResultFlags();
  if (!PositionSqlRow(eReadModeSql, eReadMode, SqlTable)) return;
  if (IsWordTable(FName))
    FPrimaryKeyString = SqlTable.FieldAsString(0);
  else
    SqlPrimaryKey = int32_t(SqlTable.FieldAsIntegerCore(0));
  if (!CopySqlFixedPart(Record, SqlTable)) {
    FRawResult = SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
  }
}

void TBtrTable::DoReadVariable2(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                                TeDbReadMode eReadMode, TeDbLockMode /*eLockMode*/,
                                std::unique_ptr<uint8_t[]>& OutBuffer,
                                std::span<const uint8_t*> aFieldPointers,
                                std::span<uint16_t> aFieldLengths, TSQLiteTable& SqlTable) {
  InitializeResultFlags();
  OutBuffer.reset();
  FVDataDamaged = false;
  if (!PositionSqlRow(eReadModeSql, eReadMode, SqlTable)) return;
  SqlPrimaryKey = int32_t(SqlTable.FieldAsIntegerCore(0));
  if (!CopySqlFixedPart(Record, SqlTable)) {
    FRawResult = SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
    return;
  }
  int32_t Code = 0;
  const TSQLiteBlob* Variable = SqlTable.FieldAsBlob(FVariableBlobIndex, Code);
  if (!Variable) {
    FRawResult = SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
    return;
  }
  const size_t V = Variable->size();
  OutBuffer = std::make_unique_for_overwrite<uint8_t[]>((V + 2) * 2);
  std::memcpy(OutBuffer.get(), Variable->data(), V);
  try {
    TDbVRec VRec(aFieldPointers.size());
    VRec.SeparateFields(FName, OutBuffer.get(), int32_t(V), aFieldPointers, aFieldLengths);
  } catch (const std::exception& E) {
    // One damaged row must not stop every scan of its table: it reads with its fixed part and
    // empty texts, and FVDataDamaged keeps the table class from marking it whole, so its
    // empty texts are never written back over the stored ones. Scans meet the same row again
    // and again; it is logged the first time.
    const std::span<const uint8_t> Fixed(Record, size_t(std::max(FRecFixedLength, 0)));
    if (TDbVRec::FirstDamageReport(FName, Fixed, std::span<const uint8_t>(OutBuffer.get(), V))) {
      TLumLog::WriteLogFileNoMax("TBtrTable.DoReadVariable2.SeparateFields - EXCEPT ERROR from: " +
                                 FName);
      TLumExceptionHandler::Instance().LogText("Exception sql while decoding " + FName + ": " +
                                               E.what());
    }
    OutBuffer.reset();
    std::fill(aFieldPointers.begin(), aFieldPointers.end(), nullptr);
    std::fill(aFieldLengths.begin(), aFieldLengths.end(), uint16_t(0));
    FVDataDamaged = true;
  }
}

void TBtrTable::DoReadKey2(TeDbReadSql eReadModeSql, TeDbReadMode eReadMode,
                           TSQLiteTable& SqlTable) {
  InitializeResultFlags();
  PopulateSqlTable(eReadModeSql, SqlTable);
  FRawResult = SqlTable.Count() > 0 ? 0 : SQLITE_NOTFOUND;
  SetReadResultFlags(eReadMode, true);
}
