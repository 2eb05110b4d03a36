#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"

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
