/*
 * Builds and tears down the server of one catalog, runs requests in its sessions, and connects the
 * server layer to the modules that call back into it. Connect makes a session and hands out its
 * id; Process turns that id back into the session and runs the request, either inside a
 * transaction of its own or letting the request manage its transactions. InitializeZuSSrv must run
 * before a server is built if that server is to have caches, since the constructor takes the
 * caches factory registered at that moment.
 */
#include "ZuS/Srv/SrvServer.h"

#include <filesystem>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Platform/PlatNamedLock.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteCatalogCheck.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Startup/VxImporter.h"

namespace fs = std::filesystem;

namespace {

constexpr char C_ServerMutexName[] = "ZuServerMutux-TSrvServer";
constexpr char C_ActionTimerEventName[] = "Event_ZuActionAction";
constexpr char rsIncompleteTransaction[] =
    "Software error - incomplete transaction \"%0:s\" in session \"%1:s\".\r\n%2:s";

std::mutex GCachesLock;
TfSrvCachesFactory GCachesFactory;

// Whether the request left a transaction of its session open: the Btrieve engine's, or the
// catalog connection's one that this session began.
bool TransactionLeftOpen(const TSrvSession& Session) {
  return Session.FDbSession->FTransactionActive || Session.FDbSession->FTransactionActiveSql;
}

// A configuration copy as the importers read it.
class TSrvVxCatalogConfig : public TVxCatalogConfig {
 public:
  // Works on a private copy, so loading it neither replaces the process-wide configuration nor
  // needs its lock.
  explicit TSrvVxCatalogConfig(const std::string& sPath)
      : FConfig(TSrvCatalogConfig::CreateCopy(sPath)) {}
  void Load() override { FConfig->Load(); }
  int32_t GetIdentityCount() const override { return FConfig->GetIdentityCount(); }
  std::vector<TVxAddressConfig> GetIdentityAddresses(int32_t Index) const override {
    std::vector<TVxAddressConfig> Result;
    const TSrvIdentityConfig* Identity = FConfig->GetIdentity(Index);
    if (!Identity) return Result;
    for (const auto& Address : Identity->FAddressList) {
      TVxAddressConfig A;
      A.FAddress = Address->FAddress;
      A.FNameSpace = Address->FNameSpace;
      A.FAddressOrigin = Address->FAddressOrigin;
      // Any state other than enabled is passed on as disabled.
      A.FAddressState = Address->FAddressState == srvAddressEnabled
                            ? TVxAddressConfig::C_AddressEnabled
                            : TVxAddressConfig::C_AddressDisabled;
      A.FEntryId = Address->FEntryId;
      Result.push_back(std::move(A));
    }
    return Result;
  }

 private:
  std::unique_ptr<TSrvCatalogConfig> FConfig;
};

}  // namespace

void TSrvServer::SetCachesFactory(TfSrvCachesFactory Factory) {
  std::lock_guard<std::mutex> Guard(GCachesLock);
  GCachesFactory = std::move(Factory);
}

// The order matters: the state object, the backup, the database, the control session and its
// tables, then the caches and the index session that fills them. The named lock is held until the
// constructor ends, also when it fails.
TSrvServer::TSrvServer(const std::string& sCatalogPath, TeSrvServerType eServerType)
    : CatalogPath(sCatalogPath), ServerType(eServerType) {
  // One server is built at a time in the process (and across processes on the same user).
  TPlatNamedLockGuard Mutex(C_ServerMutexName);
  // The destructor does not run for an object whose constructor throws, so the handler calls
  // Destroy itself. That also frees the process-wide TSrvCatalogConfig, so a caller must not use a
  // pointer to it after a failed construction.
  try {
    // Raises when another state object exists, which stops a second server before it touches the
    // backup or the database.
    FCatalogState = std::make_unique<TSrvCatalogState>(sCatalogPath);
    try {
      TDbStartup::BackupCoreFilesBeforeDbOpen(sCatalogPath, false);
    } catch (...) {
      // A backup that cannot be made must not keep the catalog from opening, but a user
      // whose backups have stopped must be able to learn it: Error.log says so.
      std::string sReason = "unknown error";
      // Raises the caught exception again to learn its type; one not derived from std::exception
      // leaves "unknown error".
      try {
        throw;
      } catch (const std::exception& E) {
        // The open tells the user of a damaged catalog in its own words.
        sReason = SQLiteFileFault(E) == sqlFileDamaged ? "its database file is damaged" : E.what();
      } catch (...) {
      }
      TLumExceptionHandler::Instance().LogText("The backup of the catalog \"" + sCatalogPath +
                                               "\" could not be made: " + sReason);
    }
    // Joining an empty name adds the closing separator only when it is absent: "/data/cat" becomes
    // "/data/cat/", and "/data/cat/" stays.
    Database = std::make_unique<TBtrDatabase>((fs::path(sCatalogPath) / "").string());
    // Creates the tables below and later serves the requests that reach Process without a session
    // id.
    ServerControlSession = new TSrvSessionBtr(this, "DbControl", nullptr, 1, false);
    bKepFullLogging = Configuration && Configuration->EnableFullLogging().AsBoolean();
    TDbStartup::CreateTables(sCatalogPath, *ServerControlSession);
    TfSrvCachesFactory Factory;
    {
      // Copied under the lock but called after it is released, so a factory that itself calls
      // SetCachesFactory cannot block on GCachesLock.
      std::lock_guard<std::mutex> Guard(GCachesLock);
      Factory = GCachesFactory;
    }
    if (Factory) Caches = Factory(*this);
    ActionTimer = std::make_unique<TSrvTimer>(C_ActionTimerEventName, nullptr);
    ServerIndexSession = new TSrvSessionBtr(this, "DbIndex", nullptr, 1, false);
    IndexTables = std::make_unique<TDbTables>();
    ServerIndexSession->UseCoreTables(*IndexTables);
    if (Caches) Caches->Load(*IndexTables);
  } catch (...) {
    Destroy();
    throw;
  }
}

TSrvServer::~TSrvServer() { Destroy(); }

// Must cope with a half-built server, as the constructor calls it on failure. Users go before what
// they use: caches, then the index tables, then the sessions, and the database last. The session
// loop ends only because deleting a session takes it out of ServerSessionList.
void TSrvServer::Destroy() {
  TSrvCatalogConfig::FreeSingleton();
  FCatalogState.reset();
  Caches.reset();
  try {
    ActionTimer.reset();
  } catch (...) {
  }
  IndexTables.reset();
  while (!ServerSessionList.empty()) delete ServerSessionList.front();
  ServerControlSession = nullptr;
  ServerIndexSession = nullptr;
  DbSessionList.clear();
  Database.reset();
}

TSrvSessionId TSrvServer::Connect(TTxn& ConnectTxn) {
  auto* Parameters = dynamic_cast<TTxnSystemConnect*>(&ConnectTxn);
  if (!Parameters) throw ELumException("Software error.");
  auto* Session = new TSrvSessionBtr(this, Parameters->OwnerId, Parameters->SecurityToken,
                                     Parameters->InterfaceVersion,
                                     Parameters->EnableNotifications);
  try {
    // The tables are bound once and dropped, so a failure to use them reaches the caller of
    // Connect and the new session is deleted, not left behind.
    TDbTables Tables;
    Session->UseCoreTables(Tables);
  } catch (...) {
    delete Session;
    throw;
  }
  return *Session->FSessionId;
}

void TSrvServer::Process(const TSrvSessionId* SessionId, TTxn& Txn) {
  TSrvSession* Session =
      SessionId ? TSrvSession::ResolveSessionId(*SessionId) : ServerControlSession;
  Session->FDbSession->ResetDatabaseMSec();

  if (Txn.FTxnProcessing) {
    Session->BeginTransaction();
    try {
      Txn.ProcessServer(Session);
      // Inside the try, so a commit that fails is rolled back like a request that fails.
      Session->EndTransaction();
    } catch (...) {
      TLumLog::WriteLogFileNoMax(" TSrvServer.Process (1) AbortTransaction");
      // A failing rollback is swallowed so that the throw below still passes on the request's own
      // exception.
      try {
        Session->AbortTransaction();
      } catch (...) {
      }
      throw;
    }
    return;
  }

  // Batch mode: the request begins and commits its own transactions. One it leaves open would
  // keep the catalog from every other thread, so it is rolled back here.
  try {
    Txn.ProcessServer(Session);
  } catch (...) {
    // The request may have committed or rolled back before it raised, so a rollback is made only
    // when something is still open.
    if (TransactionLeftOpen(*Session)) {
      TLumLog::WriteLogFileNoMax(" TSrvServer.Process (2) AbortTransaction");
      try {
        Session->AbortTransaction();
      } catch (...) {
      }
    }
    throw;
  }
  // A request that returns normally with a transaction open still counts as failed: the open part
  // is rolled back and an error names the request and the session's owner. What it committed
  // earlier stays.
  if (TransactionLeftOpen(*Session)) {
    TLumLog::WriteLogFileNoMax(" TSrvServer.Process (2) AbortTransaction");
    try {
      Session->AbortTransaction();
    } catch (...) {
    }
    throw ELumError(
        Format(rsIncompleteTransaction, {Txn.ClassName(), Session->FOwnerId, std::string()}));
  }
}

void GetCatalogInfo(const std::string& sCatalogPath, TeZuCatalogExists& CatalogExists,
                    TteZuCatalogUpgrade& CatalogUpgrade, std::vector<std::string>* CatalogFiles,
                    bool& bRebuildNeeded) {
  // Set first, so a catalog in any state but the two tested below reports a default upgrade.
  CatalogUpgrade = TteZuCatalogUpgrade();
  CatalogExists = TDbStartup::GetCatalogExists(sCatalogPath, bRebuildNeeded);
  if (CatalogFiles) TDbTables::GetFileNames(*CatalogFiles);
  if (CatalogExists == zuCatalogExists || CatalogExists == zuCatalogConfigExists)
    CatalogUpgrade = TDbStartup::GetCatalogUpgrade(sCatalogPath);
}

void InitializeZuSSrv() {
  // A second call keeps the existing Router but registers the hooks again.
  if (!Router) Router = new TZuRouter;
  TSrvServer::SetCachesFactory(&CreateSrvServerCaches);
  TTxnDataFolder::SetFolderNameFormatter(&TAppFolder::FormatFolderName);
  // Uses a router of its own, so the global Router is not the one that opens and closes the new
  // catalog.
  TDbStartup::SetNewCatalogHandler([](const std::string& sCatalogPath) {
    // The catalog is opened as the program opens it, connected once, and closed again.
    TZuRouter Opener;
    Opener.OpenCatalog(sCatalogPath);
    TZuSession* Session = Opener.Connect("NewCatalog", nullptr, false);
    Opener.Disconnect(Session);
    Opener.CloseCatalog();
  });
  // Both numbers are read under one lock and so belong together. Without a configuration the
  // answer is false and the outputs stay untouched.
  TDbStartup::SetCatalogConfigQuery([](int32_t& iCatalogVersion, int32_t& iUpgradePhase) {
    TSrvCatalogConfigLock Lock;
    if (!Lock.Config()) return false;
    iCatalogVersion = Lock.Config()->FCatalogVersion;
    iUpgradePhase = Lock.Config()->FUpgradePhase;
    return true;
  });
  TVxImporter::SetCatalogConfigFactory(
      [](const std::string& sPath) -> std::unique_ptr<TVxCatalogConfig> {
        return std::make_unique<TSrvVxCatalogConfig>(sPath);
      });
}

// Takes the hooks away before the Router goes; setting it to null lets a later InitializeZuSSrv
// make a new one.
void FinalizeZuSSrv() {
  TTxnDataFolder::SetFolderNameFormatter(nullptr);
  TSrvServer::SetCachesFactory(nullptr);
  TVxImporter::SetCatalogConfigFactory(nullptr);
  TDbStartup::SetCatalogConfigQuery({});
  TDbStartup::SetNewCatalogHandler({});
  delete Router;
  Router = nullptr;
}
