// The KepFind executable opens the catalog named on its command line at start and closes it
// again at shut-down, with every client thread started and ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatProcess.h"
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
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

class KepFindCatalogTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FConfig = KfTestEnv::MakeTempDir("kfcat-config");
    FData = KfTestEnv::MakeTempDir("kfcat-data");
    const fs::path Maildir = KfTestEnv::MakeTempDir("kfcat-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Maildir / Sub);
    SetVar("XDG_CONFIG_HOME", FConfig.string());
    SetVar("XDG_DATA_HOME", FData.string());
    SetVar("MAILDIR", Maildir.string());
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "2");
    TPlatRegistry::ResetCache();
  }


  // A catalog made and registered in the settings the program will read.
  fs::path MakeCatalog(const std::string& sName) {
    const fs::path Folder = KfTestEnv::MakeTempDir("kfcat-catalog");
    SqlMigratedTable = true;
    InitializeZuGlobal();
    InitializeZuConfiguration();
    InitializeZuSSrv();
    InitializeZuW();
    {
      auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
      Config->FCatalogName = std::u16string(sName.begin(), sName.end());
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

  std::string Trace(const char* FileName) const {
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FData, Ec), End; !Ec && It != End; It.increment(Ec)) {
      if (It->path().filename() != FileName) continue;
      std::ifstream In(It->path());
      std::stringstream S;
      S << In.rdbuf();
      return S.str();
    }
    return {};
  }

  fs::path FConfig;
  fs::path FData;
};

}  // namespace

TEST_F(KepFindCatalogTest, TheCommandLinesCatalogIsOpenedAtStartAndClosedAtTheEnd) {
  MakeCatalog("Desk");
  // A start that hangs would hang the test: the program gets a minute.
  EXPECT_EQ(TPlatProcess::Run({"timeout", "60", KEPFIND_EXE, "-o", "Desk"}), 0);

  const std::string Startup = Trace("Startup.log");
  for (const char* Line : {"Enter OpenCatalog - TCltCatalog.Open", "--> Create server sessions",
                           "TCltCatalog.Open_Commit - Exit CreateViews", "Startup completed"})
    EXPECT_NE(Startup.find(Line), std::string::npos) << Line << "\n" << Startup;
  const std::string Shutdown = Trace("Shutdown.log");
  for (const char* Line : {"--> Closing catalog", "--> Terminate timer events", "--> Close catalog",
                           "Exit DestroyViews", "--> Destroy MAPI event thread", "Exit FormDestroy"})
    EXPECT_NE(Shutdown.find(Line), std::string::npos) << Line << "\n" << Shutdown;
  TPlatRegistry::ResetCache();
  const auto Aborted =
      TPlatRegistry::ReadValue(prrCurrentUser, std::string(C_ZuRegistryKey) + "\\UIState", "Aborted");
  ASSERT_TRUE(Aborted) << "the open marked the run";
  EXPECT_EQ(Aborted->Int, 0u) << "an orderly close clears the mark";
}
