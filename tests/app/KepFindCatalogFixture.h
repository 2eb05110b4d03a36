#pragma once
// A catalog for the tests that start the KepFind program: made in a temporary folder and
// registered in the settings the program will read (XDG_CONFIG_HOME, set by the test).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Support/KfTestEnv.h"

// A catalog made and registered in the settings the program will read; with bWithStore, the
// Maildir of the default profile (MAILDIR) is one of its stores, enabled for synchronisation.
inline std::filesystem::path KfMakeTestCatalog(const std::string& sName, bool bWithStore = false,
                                               const std::string& sOwnAddress = {}) {
  namespace fs = std::filesystem;
  const fs::path Folder = KfTestEnv::MakeTempDir("kfcat-catalog");
  SqlMigratedTable = true;
  InitializeZuGlobal();
  InitializeZuConfiguration();
  InitializeZuSSrv();
  InitializeZuW();
  {
    auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
    Config->FCatalogName = std::u16string(sName.begin(), sName.end());
    if (bWithStore) {
      // The store as the program's session will find it: the default profile's one store.
      TMdoSession& Session = TMdoSession::Instance();
      Session.Logon("", false, false);
      EXPECT_EQ(Session.GetStoreCount(), 1);
      if (Session.GetStoreCount() > 0) {
        TMdoStore* Mail = Session.GetStore(0);
        TSrvStoreConfig* Store = Config->CreateStore(1);
        Store->FName = Mail->FName;
        Store->FStoreType = Mail->FStoreType;
        Store->FEntryId = Mail->FEntryIdString;
        Store->FStoreState = srvStoreEnabled;
        Store->FSyncGroup = 1;
      }
      TMdoSession::FreeSingleton();
    }
    if (!sOwnAddress.empty()) {
      // The user's own address, as the first-start wizard records it: mail to it is filed by
      // its correspondent.
      TSrvIdentityConfig* Identity = Config->CreateIdentity(0);
      auto Address = std::make_unique<TSrvAddressConfig>();
      Address->FAddress = sOwnAddress;
      Address->FNameSpace = "SMTP";
      Address->FAddressState = srvAddressEnabled;
      Identity->AddAddress(std::move(Address));
    }
    Config->Save();
    TZuRouter Opener;
    Opener.OpenCatalog(Folder.string());
    Opener.CloseCatalog();
  }
  TZuCatalogRegistry::Instance().RegisterCatalog(sName, Folder.string());
  TZuCatalogRegistry::FreeInstance();
  if (CatalogSqlDb) CloseCatalogSqlDb();
  TSrvCatalogConfig::FreeSingleton();
  TSrvCatalogState::FreeSingleton();
  FinalizeZuSSrv();
  FinalizeZuConfiguration();
  FinalizeZuGlobal();
  InitializeZuGlobal();
  TPlatRegistry::ResetCache();
  return Folder;
}

