// The Help keys of the real program: F1 and Shift+F1 typed into the main window reach the help
// viewer, which hands the topic's page to the desktop's opener (a recording xdg-open here).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

class KepFindHelpTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FHome = KfTestEnv::MakeTempDir("help-home");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FHome / "Maildir" / Sub);
    SetVar("HOME", FHome.string());
    SetVar("XDG_CONFIG_HOME", (FHome / ".config").string());
    SetVar("XDG_DATA_HOME", (FHome / ".local" / "share").string());
    SetVar("MAILDIR", std::nullopt);
    SetVar("EMAIL", std::nullopt);
    // The desktop's opener as the program finds it: first on the search path, writing down
    // each target it is given.
    const fs::path Bin = KfTestEnv::MakeTempDir("help-bin");
    FOpened = FHome / "opened.txt";
    std::ofstream(Bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << FOpened.string() << "'\n";
    ::chmod((Bin / "xdg-open").c_str(), 0755);
    const char* Path = std::getenv("PATH");
    SetVar("PATH", Bin.string() + ":" + (Path ? Path : "/usr/bin:/bin"));
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "2");
    TPlatRegistry::ResetCache();
  }

  std::vector<std::string> Opened() const {
    std::vector<std::string> Lines;
    std::ifstream In(FOpened);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
  }

  fs::path FHome, FOpened;
};

}  // namespace

TEST_F(KepFindHelpTest, F1AndWhatsThisOpenTheirTopicsOnTheKnowledgeBase) {
  // The first start (its wizard takes every default offscreen) ends with the window focused on
  // a control that names no topic of its own.
  SetVar("KEPFIND_TEST_KEYS", "F1, Shift+F1");
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE}), 0);
  SetVar("KEPFIND_TEST_KEYS", std::nullopt);
  const std::vector<std::string> Expected = {
      "https://www.morva.com/kb/KF_Quick_Reference.htm",  // F1 outside the Search view: topic 12
      "https://www.morva.com/kb/T9000.htm",               // What's This without a topic: the start page
  };
  EXPECT_EQ(Opened(), Expected);
}
