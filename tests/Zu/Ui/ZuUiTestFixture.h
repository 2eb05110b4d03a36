#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Platform/PlatRegistry.h"
#include "Zu/Ui/ZuUi.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUIState.h"
#include "tests/Support/KfTestEnv.h"

// A fresh registry (and so a fresh configuration and window state) for every test, with the
// window layer's implementations registered.
class ZuUiTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("zuui").c_str(), 1);
    TPlatRegistry::ResetCache();
    TZuUIState::FreeInstance();
    TZuConfiguration::FreeInstance();
    InitializeZuUi();
  }
  void TearDown() override {
    FinalizeZuUi();
    TZuUIState::FreeInstance();
    TZuConfiguration::FreeInstance();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  std::string FOldConfigHome;
};
