#include "tests/ZuS/Tables/TableTestSupport.h"

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

TTableTestCatalog::TTableTestCatalog(const std::string& Hint)
    : FFolder(KfTestEnv::MakeTempDir(Hint)) {
  SqlMigratedTable = true;
  FDatabase = std::make_unique<TBtrDatabase>(FFolder.string() + "/");
  FSession = std::make_unique<TBtrSession>(FDatabase.get(), 1, dbOpenSharedReadWrite, "TableTest");
}

TTableTestCatalog::~TTableTestCatalog() {
  FSession.reset();
  FDatabase.reset();
  // The database object closes the connection; make sure no test leaves one behind.
  if (CatalogSqlDb) CloseCatalogSqlDb();
}

void TTableTestCatalog::OpenTable(TDbTable& Table, TeDbTableId eTableId) {
  FSession->OpenTable(&Table, acDbTableName[eTableId]);
}
