/*
 * Sets up and tears down the temporary catalog of a table test, and lets the test look at schema
 * and logs from outside the table classes. The schema queries use the global CatalogSqlDb, so they
 * need a living TTableTestCatalog.
 */
#include "tests/ZuS/Tables/TableTestSupport.h"

#include <fstream>
#include <sstream>

#include "Lum/LumEnvironment.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

TTableTestCatalog::TTableTestCatalog(const std::string& Hint)
    : FFolder(KfTestEnv::MakeTempDir(Hint)) {
  // Set before the database is opened; the destructor leaves it on.
  SqlMigratedTable = true;
  FDatabase = std::make_unique<TBtrDatabase>(FFolder.string() + "/");
  FSession = std::make_unique<TBtrSession>(FDatabase.get(), 1, dbOpenSharedReadWrite, "TableTest");
}

TTableTestCatalog::~TTableTestCatalog() {
  // The session was given a raw pointer to the database, so it has to go first.
  FSession.reset();
  FDatabase.reset();
  // The database object closes the connection; make sure no test leaves one behind.
  if (CatalogSqlDb) CloseCatalogSqlDb();
}

void TTableTestCatalog::OpenTable(TDbTable& Table, TeDbTableId eTableId) {
  FSession->OpenTable(&Table, acDbTableName[eTableId]);
}

namespace {

// A log file that can't be opened gives an empty string, not an error.
std::string LogText(const char* FileName) {
  std::ifstream In(TLumEnvironment::Instance().FLogDataPath + "/" + FileName);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

}  // namespace

std::vector<std::u16string> SchemaNames(const std::string& TableName) {
  std::vector<std::u16string> Names;
  CatalogSqlDb->GetTableStrings("SELECT name FROM sqlite_master WHERE tbl_name = ? ORDER BY name",
                                Names, {TableName});
  return Names;
}

std::u16string SchemaSql(const std::string& Name) {
  return CatalogSqlDb->GetTableString("SELECT sql FROM sqlite_master WHERE name = ?", {Name});
}

std::string FullLog() { return LogText("KEPFindFullLogging.txt"); }

std::string StartupLog() { return LogText("Startup.log"); }

TFullLogging::TFullLogging() { bKepFullLogging = true; }

// Switches logging off outright instead of restoring the earlier value, so these objects must not
// be nested.
TFullLogging::~TFullLogging() { bKepFullLogging = false; }
