/*
 * Tests how the environment singleton finds its folders and version, seeds the layouts folder,
 * calls the layouts hook and keeps the user information lines. Most of this happens when
 * Instance() first creates the object, so a test sets its variable, folder override or hook
 * beforehand. FreeSingleton followed by Instance() plays the part of a program restart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Lum/LumEnvironment.h"
#include "Platform/PlatSystem.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Each test starts the environment afresh in its own local application-data folder, and
// leaves the process as it found it.
class TLumEnvironmentTest : public testing::Test {
 protected:
  void SetUp() override {
    FSavedDataHome = std::getenv("XDG_DATA_HOME");
    FDataHome = KfTestEnv::MakeTempDir("envdata");
    setenv("XDG_DATA_HOME", FDataHome.c_str(), 1);
    // An instance left from earlier would still hold the old paths; the next Instance() builds
    // them from the new folder.
    TLumEnvironment::FreeSingleton();
  }
  void TearDown() override {
    TLumEnvironment::FreeSingleton();
    // A hook may refer to local variables of the test that set it, so it must not outlive that
    // test.
    TLumEnvironment::SetLayoutsSettingHook(nullptr);
    TLumEnvironment::SetProgramFolderOverride("");
    setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
  }

  std::string FSavedDataHome;
  fs::path FDataHome;
};

// Writes the file's own name as its content, so the file is not empty.
void Touch(const fs::path& P) { std::ofstream(P) << P.filename().string(); }

}  // namespace

TEST_F(TLumEnvironmentTest, FoldersAndVersionOfTheRunningBuild) {
  TLumEnvironment& E = TLumEnvironment::Instance();
  EXPECT_EQ(E.FLocalAppDataPath, FDataHome.string());
  EXPECT_EQ(E.FCompanyDataPath, FDataHome.string() + "/Morva");
  EXPECT_EQ(E.FBtrieve615BackupPath, FDataHome.string() + "/Morva/Btrieve-615");
  EXPECT_EQ(E.FProductDataPath, FDataHome.string() + "/Morva/KEP Vazo/4.0");
  EXPECT_EQ(E.FLogDataPath, E.FProductDataPath + "/Logs");
  EXPECT_EQ(E.FLayoutsDataPathNew, E.FProductDataPath + "/Layouts");
  EXPECT_EQ(E.FErrorLog, E.FLogDataPath + "/Error.log");
  EXPECT_EQ(E.FErrorLogOld, E.FLogDataPath + "/Error.OLD");
  EXPECT_TRUE(fs::is_directory(E.FLogDataPath));
  EXPECT_TRUE(fs::is_directory(E.FLayoutsDataPathNew));
  EXPECT_EQ(E.FFileVersion, "4.04 Bld 4261");
  // The parts of "4.04 Bld 4261" are major version 4, minor version 0, major build 4 and minor
  // build 4261.
  EXPECT_EQ(E.FMajorVersion, 4u);
  EXPECT_EQ(E.FMinorVersion, 0u);
  EXPECT_EQ(E.FMajorBuild, 4u);
  EXPECT_EQ(E.FMinorBuild, 4261u);
  EXPECT_EQ(E.FComputerName, TPlatSystem::HostName());
}

TEST_F(TLumEnvironmentTest, FirstStartSeedsLayoutsOnlyOnce) {
  fs::path Program = KfTestEnv::MakeTempDir("program");
  fs::create_directories(Program / "Layouts");
  for (const char* Name : {"Main.bar", "Main.cfg", "Reading.CFG", "notes.txt"})
    Touch(Program / "Layouts" / Name);
  // Must come before the first Instance(), which copies the layouts while it creates the
  // environment.
  TLumEnvironment::SetProgramFolderOverride(Program.string());

  fs::path Layouts = TLumEnvironment::Instance().FLayoutsDataPathNew;
  EXPECT_TRUE(fs::exists(Layouts / "Main.bar"));
  EXPECT_TRUE(fs::exists(Layouts / "Main.cfg"));
  EXPECT_TRUE(fs::exists(Layouts / "Reading.CFG")) << "the pattern ignores case";
  EXPECT_FALSE(fs::exists(Layouts / "notes.txt"));

  // A user's folder is never touched again, even when files went missing from it.
  fs::remove(Layouts / "Main.bar");
  // Changed content and a missing file are two different traces of the user; the second start has
  // to leave both alone.
  std::ofstream(Layouts / "Main.cfg") << "the user's own";
  TLumEnvironment::FreeSingleton();
  TLumEnvironment::Instance();
  EXPECT_FALSE(fs::exists(Layouts / "Main.bar"));
  std::ifstream In(Layouts / "Main.cfg");
  std::string Text;
  std::getline(In, Text);
  EXPECT_EQ(Text, "the user's own");
}

TEST_F(TLumEnvironmentTest, LayoutsHookGetsTheLayoutsFolderOnceAcrossThreads) {
  std::atomic<int> Calls{0};
  std::string Seen;
  // Runs inside the creation of the environment, on whichever thread gets there first. Calls is
  // atomic so that a wrong second call from another thread would still be counted properly.
  TLumEnvironment::SetLayoutsSettingHook([&](const std::string& Path) {
    ++Calls;
    Seen = Path;
    // The configuration writes and may trace while it is called: asking for the environment
    // again on this thread must not wait for itself.
    EXPECT_EQ(TLumEnvironment::Instance().FLayoutsDataPathNew, Path);
  });
  TLumEnvironment* Got[4] = {};
  std::vector<std::thread> Threads;
  // Each thread writes to its own array element, so the results need no lock; they are read after
  // the joins.
  for (auto& G : Got) Threads.emplace_back([&G] { G = &TLumEnvironment::Instance(); });
  for (auto& T : Threads) T.join();
  for (auto* G : Got) EXPECT_EQ(G, Got[0]);
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Seen, Got[0]->FLayoutsDataPathNew);
}

TEST_F(TLumEnvironmentTest, UserInfoLines) {
  TLumEnvironment& E = TLumEnvironment::Instance();
  E.AddUserInfo("Outlook", "16.0", true);
  // Not added, because the last argument asks for new titles only and "Outlook" is already there.
  // With false, as below, the same title is added again.
  E.AddUserInfo("OUTLOOK", "again", true);
  EXPECT_EQ(E.GetUserInfoCount(), 1) << "only-if-new compares titles ignoring case";
  E.AddUserInfo("Outlook", "twice", false);
  E.AddUserInfo("SQL DB engine", "3.40", false);
  E.AddUserInfo("", "untitled", false);
  ASSERT_EQ(E.GetUserInfoCount(), 4);
  EXPECT_EQ(E.GetUserInfo(0), "Outlook:      16.0");
  EXPECT_EQ(E.GetUserInfo(1), "Outlook:      twice");
  // The title has 13 characters and fills the 14 columns with its colon, so the value moves one
  // column to the right.
  EXPECT_EQ(E.GetUserInfo(2), "SQL DB engine: 3.40") << "a long title keeps one blank";
  EXPECT_EQ(E.GetUserInfo(3), std::string(14, ' ') + "untitled");
  // An index below zero or equal to the count gives an empty string and no error.
  EXPECT_EQ(E.GetUserInfo(-1), "");
  EXPECT_EQ(E.GetUserInfo(4), "");
  E.ClearUserInfo();
  EXPECT_EQ(E.GetUserInfoCount(), 0);
}
