#include "app/KfStandInMainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <cstdlib>
#include <string>

#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "tests/Support/KfTestEnv.h"

namespace {

class KfStandInMainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("standin").c_str(), 1);
    TPlatRegistry::ResetCache();
    InitializeZuGlobal();
    InitializeZuConfiguration();
  }
  void TearDown() override {
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    InitializeZuGlobal();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  std::string FOldConfigHome;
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

    Window.show();
    QApplication::processEvents();
    EXPECT_FALSE(bKEPStartingUp);
    EXPECT_FALSE(TPlatRegistry::ReadValue(prrCurrentUser, VersionKey, "PrevExecution"));

    Window.close();
    EXPECT_TRUE(bKEPClosingDown);
  }
  TPlatRegistry::ResetCache();
  auto Prev = TPlatRegistry::ReadValue(prrCurrentUser, VersionKey, "PrevExecution");
  ASSERT_TRUE(Prev) << "closing remembers the running version";
  EXPECT_EQ(Prev->Text, Configuration->CurrVersionString());
}
