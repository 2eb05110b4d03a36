#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/SrvTimer.h"

class TTxn;
class TSrvCatalogState;

enum TeSrvServerType : uint8_t { srvPersonalServer, srvDbEditServer };

// The server's caches (correspondent folder names, address patterns, system folders), built
// by a later part of the server. Until a factory is registered the server has none, and the
// bundles' cache members stay empty.
class TSrvCaches {
 public:
  virtual ~TSrvCaches() = default;
  // Loads the pattern and system-folder caches through the index session's bundle.
  virtual void Load(TDbTables& Tables) = 0;
  virtual void ClearNameCache() = 0;
  virtual TSrvNameCache* NameCache() = 0;
  virtual TSrvPatternCache* PatternCache() = 0;
  virtual TSrvSystemFolderCache* SystemFolderCache() = 0;
};
using TfSrvCachesFactory = std::function<std::unique_ptr<TSrvCaches>(class TSrvServer&)>;

// The in-process catalog server of one catalog folder: the database, the server's own
// sessions ("DbControl", "DbIndex") and every client's server session, the caches and the
// action timer. Requests run on the caller's thread (Process); there is no server thread.
class TSrvServer {
 public:
  // Builds the server under the named mutex "ZuServerMutux-TSrvServer": the catalog state
  // singleton, the backup before opening, the database, the control session, the missing
  // tables, the caches, the action timer ("Event_ZuActionAction") and the index session. A
  // failure frees what was built and passes the exception on.
  TSrvServer(const std::string& sCatalogPath, TeSrvServerType eServerType);
  // Frees the catalog configuration and state singletons, the caches, the action timer, the
  // index bundle, every server session left, and the database.
  ~TSrvServer();
  TSrvServer(const TSrvServer&) = delete;
  TSrvServer& operator=(const TSrvServer&) = delete;

  // Creates a server session for the connection parameters (a TTxnSystemConnect) and opens
  // its core tables; returns its id.
  TSrvSessionId Connect(TTxn& ConnectTxn);
  // Runs the request on the resolved session (nullptr id: the control session).
  void Process(const TSrvSessionId* SessionId, TTxn& Txn);

  static void SetCachesFactory(TfSrvCachesFactory Factory);

  std::string CatalogPath;
  TeSrvServerType ServerType = srvPersonalServer;
  std::unique_ptr<TBtrDatabase> Database;
  std::vector<TSrvSession*> ServerSessionList;  // owned: freed by the destructor
  TSrvSession* ServerControlSession = nullptr;
  TSrvSession* ServerIndexSession = nullptr;
  TSrvSession* ServerDbEditSession = nullptr;  // stays empty
  std::vector<TDbSession*> DbSessionList;
  std::unique_ptr<TDbTables> IndexTables;
  std::unique_ptr<TSrvCaches> Caches;
  std::unique_ptr<TSrvTimer> ActionTimer;

 private:
  void Destroy();
  std::unique_ptr<TSrvCatalogState> FCatalogState;
};

// What a catalog folder holds, before it is opened.
void GetCatalogInfo(const std::string& sCatalogPath, TeZuCatalogExists& CatalogExists,
                    TteZuCatalogUpgrade& CatalogUpgrade, std::vector<std::string>* CatalogFiles,
                    bool& bRebuildNeeded);

// Fills the seams that the catalog start-up and the importers leave for the server: a fresh
// catalog for a restore is made by opening it through a router, the upgrade check reads the
// catalog configuration, and the importers read configuration copies. Creates the router
// (Router). FinalizeZuSSrv frees it and removes the seams.
void InitializeZuSSrv();
void FinalizeZuSSrv();
