// The real program where no program opens what it hands to the desktop (no browser, no mail
// program: xdg-open fails, as under xvfb-run): the first start still makes its catalog, a help
// key whose page nothing opens is refused once, and the program ends when asked.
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

class KepFindDeadOpenerTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FHome = KfTestEnv::MakeTempDir("dead-opener-home");
    for (const char* Dir : {"", ".Sent"})
      for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FHome / "Maildir" / Dir / Sub);
    // The user's own mail, whose sender the wizard takes for the user's address.
    std::ofstream(FHome / "Maildir" / ".Sent" / "cur" / "1700000100.M100P1.kf:2,S")
        << "From: Zoe Example <zoe@example.org>\nTo: Bob Friend <bob@example.net>\nSubject: Lunch\n"
           "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <lunch@example.org>\n\nSee you.\n";
    SetVar("HOME", FHome.string());
    SetVar("XDG_CONFIG_HOME", (FHome / ".config").string());
    SetVar("XDG_DATA_HOME", (FHome / ".local" / "share").string());
    SetVar("MAILDIR", std::nullopt);
    SetVar("EMAIL", std::nullopt);
    // The desktop's opener as a desktop without a browser has it: each target is written down,
    // then refused as xdg-open refuses it.
    const fs::path Bin = KfTestEnv::MakeTempDir("dead-opener-bin");
    FTried = FHome / "tried.txt";
    std::ofstream(Bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << FTried.string()
                                    << "'\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    ::chmod((Bin / "xdg-open").c_str(), 0755);
    const char* Path = std::getenv("PATH");
    SetVar("PATH", Bin.string() + ":" + (Path ? Path : "/usr/bin:/bin"));
    TPlatRegistry::ResetCache();
  }

  fs::path FindFile(const char* Name) const {
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FHome, Ec), End; !Ec && It != End; It.increment(Ec))
      if (It->path().filename() == Name) return It->path();
    return {};
  }
  static std::string ReadText(const fs::path& File) {
    std::ifstream In(File);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  fs::path FHome, FTried;
};

}  // namespace

TEST_F(KepFindDeadOpenerTest, TheFirstStartFinishesAndAHelpPageNothingOpensIsTriedOnce) {
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "2");
  SetVar("KEPFIND_TEST_KEYS", "F1");
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE}), 0) << "the program ended when asked";
  const fs::path Config = FindFile("CatalogConfig.xml");
  ASSERT_FALSE(Config.empty()) << "the wizard made a catalog";
  EXPECT_TRUE(fs::exists(Config.parent_path() / "Catalog.db"));
  EXPECT_EQ(ReadText(FTried), "https://www.morva.com/kb/KF_Quick_Reference.htm\n")
      << "F1 reached the opener once; the wizard without a person leaves the welcome topic for one";
}
