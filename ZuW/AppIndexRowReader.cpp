#include "ZuW/AppIndexRowReader.h"

#include <array>
#include <cstring>
#include <exception>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableDetail.h"
#include "ZuS/Tables/BtrTableSummary.h"

namespace {

// The table's own exact read by primary key, as the indexer has always made it.
bool ReadByTable(TDbTable& Table, TDbData& Data, TeDbKeyId Key) {
  TSQLiteTable Cursor;
  Table.Read2(Data, Key, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  return !Table.CheckResultEofNotFound();
}

bool SqlReadable(const TDbTable* Table) {
  const auto* Sql = dynamic_cast<const TBtrTable*>(Table);
  return Sql && Sql->FIsSqlEnabled && Sql->FIsSqlTable && !Sql->FIsSqlLogging;
}

// The row in the statement's columns First (fixed part) and First + 1 (variable part) into
// Data, decoded as the table's read decodes it: the fixed part (a short one padded with zeros),
// the variable part split into its fields, the message id from the key. False, with Data
// untouched, for a row the table's read must answer: a part missing or empty (the table's read
// finds no row then), or a variable part that cannot be split (the table's read logs it and
// keeps its texts empty).
template <typename TTable, typename TData>
bool DecodeRow(sqlite3_stmt* Stmt, int First, TTable& Table, int32_t MessageId, TData& Data) {
  // Each value's bytes are asked for after its pointer, as SQLite advises; the values stay
  // valid until the statement is reset (no column is read in another type).
  const auto* Fixed = static_cast<const uint8_t*>(sqlite3_column_blob(Stmt, First));
  const int FixedSize = sqlite3_column_bytes(Stmt, First);
  const auto* Variable = static_cast<const uint8_t*>(sqlite3_column_blob(Stmt, First + 1));
  const int VariableSize = sqlite3_column_bytes(Stmt, First + 1);
  if (!Fixed || FixedSize <= 0 || !Variable || VariableSize <= 0) return false;

  std::array<const uint8_t*, TTable::C_VFields> Pointers{};
  std::array<uint16_t, TTable::C_VFields> Lengths{};
  try {
    TDbVRec VRec(Pointers.size());
    VRec.SeparateFields(Table.FName, Variable, VariableSize, Pointers, Lengths);
  } catch (const std::exception&) {
    return false;
  }
  std::array<uint8_t, TTable::C_FixedLength> Padded{};
  if (FixedSize < TTable::C_FixedLength) {
    std::memcpy(Padded.data(), Fixed, size_t(FixedSize));
    Fixed = Padded.data();
  }
  TTable::BuildFixedData(Fixed, Data);
  // The table's read leaves this flag as its last row left it; the texts then say whether the
  // row was whole, and this one is.
  Table.FVDataDamaged = false;
  Table.BuildVariableData(Data, Pointers.data(), Lengths.data());
  Data.MessageId = MessageId;
  return true;
}

}  // namespace

std::unique_ptr<TAppIndexRowReader> TAppIndexRowReader::Create(TDbTable* Summary,
                                                               TDbTable* Detail) {
  auto* SummaryTable = dynamic_cast<TBtrTableSummary*>(Summary);
  auto* DetailTable = dynamic_cast<TBtrTableDetail*>(Detail);
  if (!SummaryTable || !DetailTable || !SqlReadable(SummaryTable) || !SqlReadable(DetailTable) ||
      bKepFullLogging || !CatalogSqlDb || !CatalogSqlDb->DB())
    return nullptr;
  std::unique_ptr<TAppIndexRowReader> Reader(
      new TAppIndexRowReader(*SummaryTable, *DetailTable, *CatalogSqlDb));
  // Only the blobs, and the detail's id to tell a missing detail row from one without its
  // parts: the message id is the row id of both rows, and every other column repeats a value of
  // a fixed part. Both rows in one step: a statement's run and reset cost SQLite about as much
  // as the look-up of a row.
  const std::string Sql = "SELECT s.FField, s.VField, d.MId, d.FField, d.VField FROM " +
                          SummaryTable->FTable + " AS s LEFT JOIN " + DetailTable->FTable +
                          " AS d ON d.MId = s.KSM_MId WHERE s.KSM_MId = ?";
  TSQLiteLockGuard Lock;
  // Kept for the whole run: SQLite then keeps it out of its small-allocation pool.
  if (sqlite3_prepare_v3(Reader->FConnection, Sql.c_str(), int(Sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &Reader->FStmt, nullptr) != SQLITE_OK)
    return nullptr;
  return Reader;
}

TAppIndexRowReader::TAppIndexRowReader(TBtrTableSummary& Summary, TBtrTableDetail& Detail,
                                       TSQLiteDatabase& Db)
    : FSummary(Summary), FDetail(Detail), FDb(Db), FConnection(Db.DB()) {}

TAppIndexRowReader::~TAppIndexRowReader() {
  TSQLiteLockGuard Lock;
  sqlite3_finalize(FStmt);
}

bool TAppIndexRowReader::StatementUsable() const {
  return FStmt && CatalogSqlDb == &FDb && FDb.DB() == FConnection && !bKepFullLogging &&
         !FSummary.FIsSqlLogging && !FDetail.FIsSqlLogging;
}

TAppIndexRowReader::TeStatementRead TAppIndexRowReader::ReadByStatement(TDbDataSummary& Summary,
                                                                        TDbDataDetail& Detail) {
  const int32_t MessageId = Summary.MessageId;
  TSQLiteLockGuard Lock;
  sqlite3_bind_int64(FStmt, 1, MessageId);
  TeStatementRead Result = srTables;
  try {
    const int Code = sqlite3_step(FStmt);
    if (Code == SQLITE_DONE) {
      Result = srNoSummary;
    } else if (Code == SQLITE_ROW && DecodeRow(FStmt, 0, FSummary, MessageId, Summary)) {
      Detail.MessageId = MessageId;
      if (sqlite3_column_type(FStmt, 2) == SQLITE_NULL)
        Result = srSummary;
      else
        Result = DecodeRow(FStmt, 3, FDetail, MessageId, Detail) ? srBoth : srSummaryOnly;
    }
  } catch (...) {
    sqlite3_reset(FStmt);
    throw;
  }
  // At once: the statement holds no read transaction and no page between reads. A failing
  // step is run again by the tables' reads, which report it with their own texts.
  sqlite3_reset(FStmt);
  return Result;
}

bool TAppIndexRowReader::ReadSummaryByTable(TDbDataSummary& Summary) {
  ++FTableReads;
  return ReadByTable(FSummary, Summary, dbSummaryPrimaryKey);
}

bool TAppIndexRowReader::ReadDetailByTable(TDbDataDetail& Detail) {
  ++FTableReads;
  return ReadByTable(FDetail, Detail, dbDetailPrimaryKey);
}

void TAppIndexRowReader::Read(TDbDataSummary& Summary, bool& bSummaryFound, TDbDataDetail& Detail,
                              bool& bDetailFound) {
  bSummaryFound = false;
  bDetailFound = false;
  const TeStatementRead Result = StatementUsable() ? ReadByStatement(Summary, Detail) : srTables;
  switch (Result) {
    case srNoSummary:
      ++FStatementReads;
      return;
    case srSummary:
      FStatementReads += 2;
      bSummaryFound = true;
      return;
    case srBoth:
      FStatementReads += 2;
      bSummaryFound = bDetailFound = true;
      return;
    case srSummaryOnly:
      ++FStatementReads;
      bSummaryFound = true;
      bDetailFound = ReadDetailByTable(Detail);
      return;
    case srTables:
      bSummaryFound = ReadSummaryByTable(Summary);
      if (!bSummaryFound) return;
      Detail.MessageId = Summary.MessageId;
      bDetailFound = ReadDetailByTable(Detail);
      return;
  }
}
