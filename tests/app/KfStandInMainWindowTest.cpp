#include "app/KfStandInMainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <chrono>
#include <filesystem>
#include <memory>

#include <cstdlib>
#include <string>

#include "Lum/LumDialogScript.h"
#include "Platform/PlatRegistry.h"
#include "ZuC/CltManager.h"
#include "app/KfProgram.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "tests/Support/KfTestEnv.h"

namespace {

class KfStandInMainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("standin").c_str(), 1);
    // The window's start-up logs on to the mail profile, whose store is this Maildir; its
    // questions are answered by script.
    if (const char* Old = std::getenv("MAILDIR")) FOldMaildir = Old;
    const std::filesystem::path Maildir = KfTestEnv::MakeTempDir("standin-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(Maildir / Sub);
    setenv("MAILDIR", Maildir.c_str(), 1);
    // Held by pointer so that it lasts through the test body and ends at a chosen point in
    // TearDown.
    FScript = std::make_unique<TLumDialogScript>();
    TPlatRegistry::ResetCache();
    InitializeZuGlobal();
    InitializeZuConfiguration();
    KfRegisterEngineSeams();
    TCltManager::SetClosedPause([] {});
  }
  void TearDown() override {
    TCltManager::ResetRegistrations();
    KfUnregisterEngineSeams();
    FScript.reset();
    // An empty string stands for a variable that was not set, so it is removed rather than set to
    // nothing.
    if (FOldMaildir.empty())
      unsetenv("MAILDIR");
    else
      setenv("MAILDIR", FOldMaildir.c_str(), 1);
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    // Set up again at once, so that the process goes on with initialized globals after this test.
    InitializeZuGlobal();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  std::string FOldConfigHome;
  std::string FOldMaildir;
  std::unique_ptr<TLumDialogScript> FScript;
};

}  // namespace

TEST_F(KfStandInMainWindowTest, LivesThroughTheMainWindowsStartAndClose) {
  const std::string VersionKey = std::string(C_ZuRegistryKey) + "\\Version";
  {
    TKfStandInMainWindow Window;
    EXPECT_TRUE(bKEPStartingUp) << "starting up until the window is up";
    EXPECT_FALSE(bKEPClosingDown);
    EXPECT_NE(sWatchGeneral, nullptr);
    EXPECT_EQ(Window.windowTitle().toStdString(), "KEP Vaziz Izovuv");
    auto* Notice = Window.findChild<QLabel*>("NoticeLabel");
    ASSERT_NE(Notice, nullptr);
    EXPECT_TRUE(Notice->text().contains("The catalog views are not there yet"))
        << "the user is told plainly what is missing";
    // The status bar is there before the catalog opens, so its opening and sync can report.
    EXPECT_NE(StatusBar, nullptr);
    EXPECT_EQ(Window.statusBar(), StatusBar);

    Window.show();
    // The start-up completes from its timer, once the event loop has turned.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits at most 20 seconds; if the start-up hangs, the next check fails instead of the test
    // running forever. Each pass is limited to 20 milliseconds so that the flag and the clock are
    // looked at again.
    while (bKEPStartingUp && std::chrono::steady_clock::now() < Limit)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(bKEPStartingUp);
    // Still absent here, which shows that the value found after the block was written by the close
    // and not by the start-up.
    EXPECT_FALSE(TPlatRegistry::ReadValue(prrCurrentUser, VersionKey, "PrevExecution"));

    Window.close();
    EXPECT_TRUE(bKEPClosingDown);
  }
  EXPECT_EQ(StatusBar, nullptr) << "gone with its window";
  // The lookup before the close found nothing; the cache is dropped so that this one does not
  // repeat that answer.
  TPlatRegistry::ResetCache();
  auto Prev = TPlatRegistry::ReadValue(prrCurrentUser, VersionKey, "PrevExecution");
  ASSERT_TRUE(Prev) << "closing remembers the running version";
  EXPECT_EQ(Prev->Text, Configuration->CurrVersionString());
}
