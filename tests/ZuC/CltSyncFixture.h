#pragma once
// Synchronisation runs over two Maildir stores, A and B, beside a catalog opened through the
// program's router: the stores are listed in the catalog configuration (ids 1 and 2, group 1)
// once logged on, and every hook and singleton a run uses is reset before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncStores.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltTestSupport.h"

// The mail files of the shared "default" corpus, in name order.
inline std::vector<std::filesystem::path> SyncCorpusMessages() {
  std::vector<std::filesystem::path> Out;
  for (const auto& E :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(KEPFIND_CORPORA) / "default")) {
    const std::string Parent = E.path().parent_path().filename().string();
    if (E.is_regular_file() && (Parent == "cur" || Parent == "new")) Out.push_back(E.path());
  }
  std::sort(Out.begin(), Out.end());
  return Out;
}

class TCltSyncStoresTest : public TCltCatalogTest {
 protected:
  // The catalog is registered as sCatalogName; the stores' trees are named sStoreA, sStoreB.
  void SetUpSync(const char* sCatalogName, const char* sStoreA, const char* sStoreB) {
    InitializeZuW();
    TCltCatalogTest::SetUp();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    if (FRegisterItemClasses) InitializeMdo();
    TCltTaskManager::SetFutureTimerHook([](int64_t) {});
    TCltTaskManager::Instance().SetEnabled(true);
    if (!TSrvCatalogConfig::Instance()) new TSrvCatalogConfig(FFolder.string());  // process-wide
    FCatalogName = sCatalogName;
    TZuCatalogRegistry::Instance().RegisterCatalog(FCatalogName, FFolder.string());
    TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(FCatalogName, 0);
    TCltSyncTask::SetCatalogNameQuery([Name = FCatalogName] { return Name; });
    TCltSyncTask::SetSession(FSession);
    std::error_code Ec;
    std::filesystem::remove(TZuConfiguration::Instance().FilesSyncLog(), Ec);
    FA = std::make_unique<TMapiTestStore>(sStoreA);
    FB = std::make_unique<TMapiTestStore>(sStoreB);
    FMessages = SyncCorpusMessages();
  }
  void TearDown() override {
    TCltSyncTask::WaitForWorkers();
    TCltSyncTask::SetCatalogNameQuery(nullptr);
    TCltSyncTask::SetSession(nullptr);
    TCltSyncTask::SetFreeDiskSpaceQuery(nullptr);
    TCltSyncTask::SetMessageBox(nullptr);
    TCltSyncStores::SetItemLookupHook(nullptr);
    TCltSyncStores::SetReadAhead(2, 64);
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
    TCltCatalogTest::TearDown();
  }

  // Logs on to both stores (profile sProfile) and lists them in the catalog configuration.
  void Logon(const char* sProfile) {
    // Written once: a profile written again would give the stores new identities.
    if (!FProfileWritten)
      WriteMapiTestProfile(sProfile, {{FA->Root().string(), "Mail A", true}, {FB->Root().string(), "Mail B"}});
    FProfileWritten = true;
    TMdoSession& S = TMdoSession::Instance();
    S.Logon(sProfile, false, true);
    ASSERT_EQ(S.GetStoreCount(), 2);
    TSrvCatalogConfigLock Lock;
    ASSERT_TRUE(Lock.Config());
    for (int i = 0; i < 2; ++i) {
      TMdoStore* Store = S.GetStore(i);
      Store->SetIsActive(true);
      Store->SetStoreId(uint32_t(i + 1));
      TSrvStoreConfig* Config = Lock.Config()->FindStore(uint32_t(i + 1));
      if (!Config) Config = Lock.Config()->CreateStore(uint32_t(i + 1));
      Config->FName = Store->FName;
      Config->FStoreState = srvStoreEnabled;
      Config->FSyncGroup = 1;
    }
  }

  std::string SyncLog() {
    std::ifstream In(TZuConfiguration::Instance().FilesSyncLog(), std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // The log of the last run only: its header line names the product, and only it does.
  std::string LastRunLog() {
    const std::string All = SyncLog();
    const size_t At = All.rfind(" (KEP Vazo ");
    return At == std::string::npos ? All : All.substr(All.rfind("\n", At) + 1);
  }

  // Every catalog message of the store, in message-id order.
  void ForEachFiled(uint32_t StoreId, const std::function<void(const TDbDataSummary&)>& F) {
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataSummary S;
      TSQLiteTable Cursor;
      T.Summary->Read2(S, dbSummaryPrimaryKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
      while (!T.Summary->CheckResultEofNotFound()) {
        if (S.StoreId == StoreId) F(S);
        T.Summary->Read2(S, dbSummaryPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
  }

  // False: the item classes stay unregistered, as in a start-up that forgot them (CTest runs
  // every case in its own process, so none was registered before).
  bool FRegisterItemClasses = true;
  std::string FCatalogName;
  std::unique_ptr<TMapiTestStore> FA, FB;
  std::vector<std::filesystem::path> FMessages;
  bool FProfileWritten = false;
};
