// The program's test build ends at once on a threading fault, so that the test that started it
// fails where the fault happened rather than on a crash seconds later: Qt's warning of an
// object used on a worker, or the engine's report of window work asked for on a worker.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindEnvTest.h"

namespace {

class KepFindThreadingTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    SetVar("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("kfthread-config").string());
    SetVar("XDG_DATA_HOME", KfTestEnv::MakeTempDir("kfthread-data").string());
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "1");
    TPlatRegistry::ResetCache();
  }
};

TEST_F(KepFindThreadingTest, TheTestBuildEndsOnAThreadingFault) {
  const struct {
    std::optional<std::string> Fault;
    int Status;
    const char* Why;
  } Cases[] = {
      {std::nullopt, 0, "no fault: the window opens and closes"},
      {"qt", 128 + SIGABRT, "a Qt timer started on a worker"},
      {"events", 128 + SIGABRT, "catalog events asked for on a worker"},
  };
  for (const auto& Case : Cases) {
    SetVar("KEPFIND_TEST_THREADING_FAULT", Case.Fault);
    EXPECT_EQ(TPlatProcess::Run({KEPFIND_EXE}), Case.Status) << Case.Why;
  }
}

}  // namespace
