#pragma once
// Support for the bench programs that run the client engine (library KfBenchClient, beside
// KfBenchSupport, which links no client engine): a bench catalog with the client engine started
// on it, a store enabled in it for synchronisation, and a foreground synchronisation run on
// this thread to its end.
#include <functional>
#include <string>
#include <vector>

#include "ZuC/CltSync.h"
#include "bench/BenchSupport.h"

class TMdoStore;
class TSrvStoreConfig;
class TZuSession;

// A bench catalog (TBenchCatalog) in CatalogDir with the client engine started on it as the
// program's catalog open leaves it: its one session is the main, read and task session and the
// synchronisation's, and the catalog is registered under CatalogName, the name its last
// synchronisation is kept under. The destructor stops the client engine, frees the process-wide
// catalog configuration and closes the catalog; free the task manager and the MAPI session
// before it.
class TBenchClientCatalog {
 public:
  TBenchClientCatalog(const std::string& CatalogDir, const std::string& CatalogName);
  ~TBenchClientCatalog();
  TBenchClientCatalog(const TBenchClientCatalog&) = delete;
  TBenchClientCatalog& operator=(const TBenchClientCatalog&) = delete;

  TZuSession* Session() const;
  // The catalog's store 1 as Store, enabled in synchronisation group 1, in the process-wide
  // catalog configuration (made when missing): the store list a synchronisation is given.
  std::vector<TSrvStoreConfig*> EnableStore(const TMdoStore& Store);
  // A foreground synchronisation of eSyncType over Stores, queued on the task manager (enabled
  // here) and run on this thread until its workers have ended; OnStatus sees the run's status
  // changes, as the task's caller does.
  static void RunSyncForeground(TeZuSyncType eSyncType, std::vector<TSrvStoreConfig*>& Stores,
                                std::function<void(TCltSyncTask* Task, TeCltSyncStatus eStatus)> OnStatus);

 private:
  TBenchCatalog FCatalog;
};
