// "KepFind -c SetBtrieveSecurity" as the installer runs it: the engine's folder and files are
// opened to the group of Authenticated Users through ACLs, and to nobody else.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindEnvTest.h"
#include "tests/ntsecurity/NTTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an engine folder with two files in it, closed to others, and settings folders of
// its own that the program inherits through the environment. The tests are skipped where ACLs
// can't be set or read back, or the group is missing.
class KepFindBtrieveSecurityTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    SetVar("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("kfconfig").string());
    SetVar("XDG_DATA_HOME", KfTestEnv::MakeTempDir("kfdata").string());
    SetVar("QT_QPA_PLATFORM", "kepfind-no-such-platform");  // the command mode needs no display
    // Drops what this process has cached, so that the registry is read from the folders just set.
    TPlatRegistry::ResetCache();
    Home = KfTestEnv::MakeTempDir("btrieve") / "Engine";
    fs::create_directories(Home);
    ::chmod(Home.c_str(), 0750);
    Objects = {Home, Home / "MKDEWE.TRN", Home / "MKDEMSG.LOG"};
    // Index 0 is the folder itself, so only the files are written. The modes are set by chmod
    // because the umask would alter those given at creation; 0750 and 0640 leave others nothing,
    // which the check of "other::---" builds on.
    for (size_t I = 1; I < Objects.size(); ++I) {
      std::ofstream(Objects[I]) << "x";
      ::chmod(Objects[I].c_str(), 0640);
    }
    if (!NTTest::TakesAcls(Home)) GTEST_SKIP() << "the temp folder's file system takes no ACLs";
    if (!NTTest::HasGetFacl()) GTEST_SKIP() << "getfacl (package acl) is not installed";
    if (!getgrnam("users")) GTEST_SKIP() << "no group \"users\" (Authenticated Users)";
  }

  // Runs the command; answers the status the program wrote for the installer.
  int32_t Run(std::string& Message) {
    EXPECT_EQ(TPlatProcess::Run({KEPFIND_EXE, "-c", "SetBtrieveSecurity"}), 0);
    // The child wrote its status from another process, which a cache filled earlier here would not
    // show.
    TPlatRegistry::ResetCache();
    const std::string Key = std::string(C_ZuRegistryKey) + "\\Uninstall";
    const auto Status = TPlatRegistry::ReadValue(prrCurrentUser, Key, "Status");
    const auto Msg = TPlatRegistry::ReadValue(prrCurrentUser, Key, "StatusMsg");
    Message = Msg ? Msg->Text : "";
    // A status that was never written gives -99, so it can't pass for the 0 of success.
    return Status ? int32_t(Status->Int) : -99;
  }

  fs::path Home;
  std::vector<fs::path> Objects;
};

}  // namespace

TEST_F(KepFindBtrieveSecurityTest, OpensTheEngineToUsers) {
  TPlatRegistry::WriteValue(
      prrLocalMachine,
      "Software\\Btrieve Technologies\\Microkernel Workstation Engine\\Version  6.15\\Settings",
      "Home Directory", TPlatRegValue::String(Home.string()));
  // Taken before the run, as the base entries must come out of it unchanged while the group's
  // entry is added.
  std::vector<std::vector<std::string>> Before;
  for (const fs::path& P : Objects) Before.push_back(NTTest::GetFacl(P));
  std::string Message;
  EXPECT_EQ(Run(Message), 0) << Message;
  EXPECT_EQ(Message, std::string(KEPFIND_EXE) + " -c SetBtrieveSecurity");
  for (size_t I = 0; I < Objects.size(); ++I) {
    const auto After = NTTest::GetFacl(Objects[I]);
    EXPECT_EQ(NTTest::CountLine(After, "group:users:rwx"), 1) << Objects[I];
    EXPECT_EQ(NTTest::BaseEntries(After), NTTest::BaseEntries(Before[I])) << Objects[I];
    EXPECT_EQ(NTTest::CountLine(After, "other::---"), 1) << "other gained nothing: " << Objects[I];
  }
}

TEST_F(KepFindBtrieveSecurityTest, WithoutTheKeysNothingChanges) {
  std::vector<std::vector<std::string>> Before;
  for (const fs::path& P : Objects) Before.push_back(NTTest::GetFacl(P));
  std::string Message;
  EXPECT_EQ(Run(Message), 0) << Message;
  // Here the whole ACL is compared, so even one added entry fails the test.
  for (size_t I = 0; I < Objects.size(); ++I) EXPECT_EQ(NTTest::GetFacl(Objects[I]), Before[I]);
  // Looking for the engine's key must not create it.
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrLocalMachine, "Software\\Btrieve Technologies"));
}
