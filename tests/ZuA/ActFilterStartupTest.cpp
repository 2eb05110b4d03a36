// The filter bar through the program's own start-up and close: the main window's first show
// restores UIState "FilterBar" (a damaged value neither stops the start nor reaches it), and
// closing the window writes the filter back.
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
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuUIState.h"
#include "ZuA/ActFilter.h"
#include "ZuA/KepFormMain.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltManager.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/ZuRouter.h"
#include "app/KfProgram.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuA/ZuATestContents.h"

namespace fs = std::filesystem;

namespace {

class ActFilterStartupTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* Var : {"XDG_CONFIG_HOME", "MAILDIR"})
      if (const char* Old = std::getenv(Var)) FOld.emplace_back(Var, Old);
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("filter-config").c_str(), 1);
    const fs::path Maildir = KfTestEnv::MakeTempDir("filter-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Maildir / Sub);
    setenv("MAILDIR", Maildir.c_str(), 1);
    TPlatRegistry::ResetCache();
    SqlMigratedTable = true;
    SqlMigrationChecked = false;
    InitializeZuGlobal();
    InitializeZuConfiguration();
    KfRegisterEngineSeams();
    InitializeActFilter();

    const fs::path Folder = KfTestEnv::MakeTempDir("filter-catalog");
    {
      auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
      Config->FCatalogName = u"Desk";
      Config->Save();
    }
    {
      TZuRouter Opener;
      Opener.OpenCatalog(Folder.string());
      Opener.CloseCatalog();
    }
    TZuCatalogRegistry::Instance().RegisterCatalog("Desk", Folder.string());
    InitializeZuRunParameters(std::vector<std::string>{"KepFind", "-o", "Desk"});
    TCltManager::SetTimerHook(
        [](int32_t Ms, std::function<void()> Fn) { QTimer::singleShot(Ms, qApp, std::move(Fn)); });
    TCltManager::SetClosedPause([] {});
  }
  void TearDown() override {
    FinalizeActFilter();
    TCltManager::ResetRegistrations();
    TCltCatalog::ResetRegistrations();
    FinalizeZuRunParameters();
    KfUnregisterEngineSeams();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    InitializeZuGlobal();
    for (const auto& [Var, Value] : FOld) setenv(Var.c_str(), Value.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  static bool ProcessEventsUntil(const std::function<bool()>& Done) {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Limit) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      TLumMainThread::Drain();
    }
    return true;
  }

  static std::string ErrorLog() {
    std::ifstream In(TLumEnvironment::Instance().FErrorLog);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

  std::vector<std::pair<std::string, std::string>> FOld;
};

size_t Occurrences(const std::string& Text, const std::string& What) {
  size_t N = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) ++N;
  return N;
}

}  // namespace

TEST_F(ActFilterStartupTest, ADamagedFilterBarStartsTheProgramWithTheFilterOffAndClosingWritesItBack) {
  TLumDialogScript Script;
  TZuATestFactories Factories;
  TZuUIState::Instance().SetFilterBarConfig("<filter><enabled>1</enabled><status>x</status></filter>");
  TActFilterLogic& Filter = TActFilterLogic::Instance();
  // The log is the process's: tests run before this one in the same binary may have written.
  const size_t Logged = Occurrences(ErrorLog(), "UIState FilterBar");
  bKEPStartingUp = true;
  {
    TKepFormMain Window;
    Window.show();
    ASSERT_TRUE(ProcessEventsUntil([] { return !bKEPStartingUp; }));
    ASSERT_NE(Catalog, nullptr);
    EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen) << "the start went on";
    EXPECT_FALSE(Filter.Enabled());
    EXPECT_FALSE(Filter.AreFiltersSet());
    EXPECT_EQ(Occurrences(ErrorLog(), "UIState FilterBar"), Logged + 1);

    // What the user sets while the program runs is what the close keeps.
    Filter.SetStatusFlags({zuIsUnread});
    Filter.SetAgeInDays(7);
    Filter.SetAgeText(u"1 week");
    Window.close();
  }
  EXPECT_EQ(TZuUIState::Instance().GetFilterBarConfig(),
            "<?xml version=\"1.0\"?><filter><enabled>1</enabled><status>1</status><age>7</age>"
            "<age_text>1 week</age_text></filter>");

  // The next start restores it.
  Filter.Reset();
  bKEPStartingUp = true;
  {
    TKepFormMain Window;
    Window.show();
    ASSERT_TRUE(ProcessEventsUntil([] { return !bKEPStartingUp; }));
    EXPECT_TRUE(Filter.Enabled());
    EXPECT_EQ(Filter.StatusFlags(), TteZuStatusFlags{zuIsUnread});
    EXPECT_EQ(Filter.AgeInDays(), 7);
    Window.close();
  }
  EXPECT_EQ(Occurrences(ErrorLog(), "UIState FilterBar"), Logged + 1) << "a good value logs nothing";
}
