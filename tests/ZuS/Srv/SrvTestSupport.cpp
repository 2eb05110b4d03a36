/*
 * Sets up and tears down the server around each catalog test and gives the tests small helpers.
 * SetUp resets the global switches, starts the server and opens a catalog in a new folder, after
 * which CatalogSqlDb can be used for the Probe table. TearDown goes the other way: sessions,
 * catalog, server, then the singletons.
 */
#include "tests/ZuS/Srv/SrvTestSupport.h"

#include <chrono>

#include "Lum/LumMainThread.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "tests/Support/KfTestEnv.h"

void TSrvCatalogTest::SetUp() {
  SqlMigratedTable = true;
  ActiveBtrieveDLL = false;
  bSqlTxnIsManaged = false;
  // A database still open from an earlier test would otherwise be carried into this one.
  if (CatalogSqlDb) CloseCatalogSqlDb();
  TLumMainThread::Initialize();
  // Main-thread work asked for on a worker (events delivered to the windows) fails the test;
  // the handler stays for the tests after this one.
  TLumMainThread::SetWrongThreadHandler([](const std::string& sWhat) { ADD_FAILURE() << sWhat; });
  InitializeZuSSrv();
  FFolder = KfTestEnv::MakeTempDir("srv");
  Router->OpenCatalog(FFolder.string());
  CatalogSqlDb->ExecSQL("CREATE TABLE IF NOT EXISTS Probe (V INTEGER)");
}

void TSrvCatalogTest::TearDown() {
  // Sessions are disconnected while the catalog they belong to is still open.
  for (TZuSession*& Session : FSessions) Router->Disconnect(Session);
  FSessions.clear();
  Router->CloseCatalog();
  FinalizeZuSSrv();
  TLumMainThread::Finalize();
  if (CatalogSqlDb) CloseCatalogSqlDb();
  TSrvCatalogConfig::FreeSingleton();
  TSrvCatalogState::FreeSingleton();
}

TZuSession* TSrvCatalogTest::Connect(const std::string& sOwnerId, bool bNotifications) {
  // The pointer is remembered so that TearDown can disconnect it.
  FSessions.push_back(Router->Connect(sOwnerId, nullptr, bNotifications));
  return FSessions.back();
}

std::vector<int64_t> TSrvCatalogTest::ProbeValues() {
  std::vector<int64_t> Values;
  // Without an explicit order SQL promises none; rowid follows the order of insertion here.
  auto Table = CatalogSqlDb->GetTable("SELECT V FROM Probe ORDER BY rowid");
  for (uint32_t Row = 0; Row < Table->RowCount(); ++Row) {
    Table->MoveTo(Row);
    Values.push_back(Table->FieldAsIntegerCore(0));
  }
  return Values;
}

void InsertProbe(int64_t V) { CatalogSqlDb->ExecSQL("INSERT INTO Probe (V) VALUES (?)", {V}); }

bool WaitUntil(const std::function<bool()>& Done) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Done is tested before the deadline, so a condition that already holds returns at once. A call
  // of Done that blocks is not cut short.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::yield();
  }
  return true;
}
