#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"

// A fresh catalog for a table test: a new temporary folder whose Catalog.db is opened as the
// process-wide catalog connection (CatalogSqlDb), with one session on it. The catalog is in
// the SQL form (SqlMigratedTable). The connection is closed again when the object goes, so
// every test starts from an empty database.
class TTableTestCatalog {
 public:
  explicit TTableTestCatalog(const std::string& Hint = "catalog");
  ~TTableTestCatalog();
  TTableTestCatalog(const TTableTestCatalog&) = delete;
  TTableTestCatalog& operator=(const TTableTestCatalog&) = delete;

  const std::filesystem::path& Folder() const { return FFolder; }
  TBtrDatabase& Database() { return *FDatabase; }
  TBtrSession& Session() { return *FSession; }

  // Opens a table object the test owns in the session (as UseTable would), under the file
  // name of its table id.
  void OpenTable(TDbTable& Table, TeDbTableId eTableId);

 private:
  std::filesystem::path FFolder;
  std::unique_ptr<TBtrDatabase> FDatabase;
  std::unique_ptr<TBtrSession> FSession;
};

// Every row a scan finds, as a caller pages through them: the first read in eReadMode (a new
// query, dbReadSqlFirst going forward and dbReadSqlLast going backward), then next or previous
// reads until the end. Pick turns each row read into what the test compares (its id, say).
template <typename TRow, typename TPick>
auto ScanRows(TDbTable& Table, TRow Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode, bool bForward,
              TPick Pick) {
  std::vector<decltype(Pick(Row))> Found;
  TSQLiteTable Cursor;
  Table.Read2(Row, eKeyId, eReadMode, dbNoLock, bForward ? dbReadSqlFirst : dbReadSqlLast, Cursor);
  while (!Table.CheckResultEofNotFound()) {
    Found.push_back(Pick(Row));
    Table.Read2(Row, eKeyId, bForward ? dbReadNext : dbReadPrevious, dbNoLock,
                bForward ? dbReadSqlNext : dbReadSqlPrevious, Cursor);
  }
  return Found;
}

// The names of a table's schema objects (the table, its indexes, SQLite's own indexes of it),
// in name order, and the SQL text of one schema object (empty when there is none).
std::vector<std::u16string> SchemaNames(const std::string& TableName);
std::u16string SchemaSql(const std::string& Name);

// The full debug log and the start-up trace as written so far.
std::string FullLog();
std::string StartupLog();

// Full logging on for one test; table objects take their trace switch when constructed.
struct TFullLogging {
  TFullLogging();
  ~TFullLogging();
  TFullLogging(const TFullLogging&) = delete;
  TFullLogging& operator=(const TFullLogging&) = delete;
};
