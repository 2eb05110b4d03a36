/*
 * Runs the client layer over a single benchmark catalog. The constructor points the global
 * sessions and the sync task's static hooks at that catalog's session, EnableStore builds the
 * store list that RunSyncForeground takes, and the destructor clears the globals again.
 */
#include "bench/BenchClient.h"

#include "Lum/LumMainThread.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltTaskManager.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/ZuRouter.h"

TBenchClientCatalog::TBenchClientCatalog(const std::string& CatalogDir, const std::string& CatalogName)
    : FCatalog(CatalogDir) {
  InitializeZuC();
  MainSession = ReadSession = TaskSession = Session();
  TCltSyncTask::SetSession(Session());
  TZuCatalogRegistry::Instance().RegisterCatalog(CatalogName, CatalogDir);
  TCltSyncTask::SetCatalogNameQuery([CatalogName] { return CatalogName; });
}

TBenchClientCatalog::~TBenchClientCatalog() {
  // FCatalog is a member, destroyed only after this body, so the shared pointers are dropped while
  // their session still exists.
  TCltSyncTask::SetSession(nullptr);
  TCltSyncTask::SetCatalogNameQuery(nullptr);
  MainSession = ReadSession = TaskSession = nullptr;
  FinalizeZuC();
  TSrvCatalogConfig::FreeSingleton();
}

TZuSession* TBenchClientCatalog::Session() const { return static_cast<TZuSession*>(FCatalog.Session()); }

std::vector<TSrvStoreConfig*> TBenchClientCatalog::EnableStore(const TMdoStore& Store) {
  if (!TSrvCatalogConfig::Instance()) new TSrvCatalogConfig(FCatalog.Dir());  // the process-wide one
  TSrvCatalogConfigLock Lock;
  // Store 1 is reused if present: a second call with another store renames that entry rather than
  // adding one.
  TSrvStoreConfig* Config = Lock.Config()->FindStore(1);
  if (!Config) Config = Lock.Config()->CreateStore(1);
  Config->FName = Store.FName;
  Config->FStoreState = srvStoreEnabled;
  Config->FSyncGroup = 1;
  return {Config};
}

void TBenchClientCatalog::RunSyncForeground(TeZuSyncType eSyncType, std::vector<TSrvStoreConfig*>& Stores,
                                            std::function<void(TCltSyncTask*, TeCltSyncStatus)> OnStatus) {
  TCltTaskManager::Instance().SetEnabled(true);
  // Stores is passed by address, so the caller's vector must stay alive while the task uses it.
  TCltSyncTask::QueueSyncForeground(eSyncType, &Stores, std::move(OnStatus));
  TCltTaskManager::Instance().RunNextTask();
  TLumMainThread::Drain();
  TCltSyncTask::WaitForWorkers();
}
