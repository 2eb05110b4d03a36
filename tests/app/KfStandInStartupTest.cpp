// The stand-in main window drives the client's start-up and shut-down offscreen: its first show
// opens the catalog named on the command line, and its close and destruction close it and end
// the MAPI session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumMainThread.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoSession.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltManager.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/ZuRouter.h"
#include "app/KfProgram.h"
#include "app/KfStandInMainWindow.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Puts a catalog on disk, registers it as "Desk" and names it in the run parameters, all before a
// window exists. The order in SetUp matters: the configuration folder is replaced before the
// configuration is initialized, and the catalog is created and registered before a start-up can
// look for it.
class KfStandInStartupTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* Var : {"XDG_CONFIG_HOME", "MAILDIR"})
      if (const char* Old = std::getenv(Var)) FOld.emplace_back(Var, Old);
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("startup-config").c_str(), 1);
    const fs::path Maildir = KfTestEnv::MakeTempDir("startup-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Maildir / Sub);
    setenv("MAILDIR", Maildir.c_str(), 1);
    TPlatRegistry::ResetCache();
    // These flags are shared by the process, so values left by an earlier test would otherwise
    // carry over into the opening below.
    SqlMigratedTable = true;
    SqlMigrationChecked = false;
    InitializeZuGlobal();
    InitializeZuConfiguration();
    KfRegisterEngineSeams();

    FFolder = KfTestEnv::MakeTempDir("startup-catalog");
    {
      // The configuration is saved before the router opens the folder. Each block ends its object,
      // so neither is still alive when the window opens the catalog.
      auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
      Config->FCatalogName = u"Desk";
      Config->Save();
    }
    {
      TZuRouter Opener;
      Opener.OpenCatalog(FFolder.string());
      Opener.CloseCatalog();
    }
    TZuCatalogRegistry::Instance().RegisterCatalog("Desk", FFolder.string());
    // The name after -o must match the registered one, which leads to the folder.
    InitializeZuRunParameters(std::vector<std::string>{"KepFind", "-o", "Desk"});
    // A delayed call becomes a Qt timer bound to qApp: it runs on the application's thread when
    // the event loop turns, not inside the call that asked for it.
    TCltManager::SetTimerHook(
        [](int32_t Ms, std::function<void()> Fn) { QTimer::singleShot(Ms, qApp, std::move(Fn)); });
    TCltManager::SetClosedPause([] {});
  }
  void TearDown() override {
    TCltManager::ResetRegistrations();
    // The title hook refers to a vector local to the test body, which has ended by now, so the
    // hook must not stay registered.
    TCltCatalog::ResetRegistrations();
    FinalizeZuRunParameters();
    KfUnregisterEngineSeams();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    InitializeZuGlobal();
    for (const auto& [Var, Value] : FOld) setenv(Var.c_str(), Value.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  // Serves Qt's events and the TLumMainThread queue in turn until Done holds. Done is asked before
  // the clock, so a condition already met returns true at once; after 20 seconds the result is
  // false.
  static bool ProcessEventsUntil(const std::function<bool()>& Done) {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Limit) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      TLumMainThread::Drain();
    }
    return true;
  }

  fs::path FFolder;
  std::vector<std::pair<std::string, std::string>> FOld;
};

}  // namespace

TEST_F(KfStandInStartupTest, FirstShowOpensTheCatalogAndClosingTheWindowClosesIt) {
  TLumDialogScript Script;
  std::vector<std::string> Titles;
  TCltCatalog::SetTitleHook([&](const std::string& T) { Titles.push_back(T); });
  // Set by hand so that a false left by an earlier window cannot satisfy the wait below before
  // this start-up has run.
  bKEPStartingUp = true;
  {
    TKfStandInMainWindow Window;
    Window.show();
    ASSERT_TRUE(ProcessEventsUntil([] { return !bKEPStartingUp; }));
    ASSERT_NE(Catalog, nullptr);
    EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen);
    EXPECT_EQ(Catalog->CatalogName(), "Desk");
    EXPECT_TRUE(TMdoSession::Exists());
    ASSERT_FALSE(Titles.empty());
    // The title may be set more than once during the opening; the last one counts.
    EXPECT_EQ(Titles.back(), "Desk - KEP Vaziz Izovuv");
    EXPECT_TRUE(Window.isVisible());

    Window.close();
    EXPECT_FALSE(Window.isVisible());
    // The close leaves the catalog object in place, so its state can still be read; the object
    // goes with the window at the end of the block.
    EXPECT_EQ(Catalog->OpenState(), zuCatalogClosed) << "the close closed the catalog";
    EXPECT_TRUE(bKEPClosingDown);
  }
  EXPECT_EQ(Catalog, nullptr) << "the destruction freed the catalog object";
  EXPECT_FALSE(TMdoSession::Exists());
  EXPECT_EQ(OutlookConfig, nullptr);
  EXPECT_EQ(CatalogSqlDb, nullptr);
  EXPECT_FALSE(TCltManager::Exists());
  // Read after the block because the line looked for is traced during destruction. A file that
  // cannot be opened gives an empty trace, which fails the check too.
  std::ifstream In(TLumEnvironment::Instance().FLogDataPath + "/Shutdown.log");
  std::stringstream Trace;
  Trace << In.rdbuf();
  EXPECT_NE(Trace.str().find("Exit FormDestroy"), std::string::npos);
}
