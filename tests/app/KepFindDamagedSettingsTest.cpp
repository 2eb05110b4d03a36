// The KepFind executable started on damaged settings files: every start goes on, with what
// could be read and the defaults, and tells once; under a display nobody can see it never waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindEnvTest.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& Name) {
  std::ifstream In(Name, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

class KepFindDamagedSettingsTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "1");
    Fresh();
  }

  // New registry and data folders for the next start.
  void Fresh() {
    FConfig = KfTestEnv::MakeTempDir("kfdamagedconfig");
    FData = KfTestEnv::MakeTempDir("kfdamageddata");
    SetVar("XDG_CONFIG_HOME", FConfig.string());
    SetVar("XDG_DATA_HOME", FData.string());
    TPlatRegistry::ResetCache();
    fs::create_directories(FConfig / "kepfind");
  }


  // Runs KepFind and answers its exit status, or -1 when it had not ended after a generous
  // safety limit (only a start that waits for an answer reaches it; it is killed then).
  static int RunKepFind(std::vector<std::string> Args) {
    Args.insert(Args.begin(), KEPFIND_EXE);
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    // The program inherits the pipe's write end and holds it until it ends.
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return -2;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 100);
    pid_t Pid = -1;
    const int Spawned =
        posix_spawn(&Pid, KEPFIND_EXE, &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    if (Spawned != 0) {
      close(Pipe[0]);
      return -2;
    }
    pollfd Poll{Pipe[0], POLLIN, 0};
    bool Ended = false;
    for (;;) {
      const int Ready = poll(&Poll, 1, 60000);
      if (Ready < 0 && errno == EINTR) continue;
      if (Ready <= 0) break;
      char Buffer[16];
      const ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
      if (Got == 0) Ended = true;
      if (Got == 0 || (Got < 0 && errno != EINTR)) break;
    }
    close(Pipe[0]);
    if (!Ended) kill(Pid, SIGKILL);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    if (!Ended) return -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -3;
  }

  std::vector<fs::path> KeptCopies(const std::string& Root = "HKCU") const {
    std::vector<fs::path> Kept;
    for (const auto& Entry : fs::directory_iterator(FConfig / "kepfind"))
      if (Entry.path().filename().string().rfind(Root + ".reg.damaged-", 0) == 0)
        Kept.push_back(Entry.path());
    return Kept;
  }

  std::string ErrorLog() const {
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FData, Ec), End; !Ec && It != End; It.increment(Ec))
      if (It->path().filename() == "Error.log") return ReadFile(It->path());
    return {};
  }

  fs::path FConfig;
  fs::path FData;
};

TEST_F(KepFindDamagedSettingsTest, EveryStartGoesOnWithWhatCouldBeRead) {
  const std::string Options = std::string(C_ZuRegistryKey) + "\\Options";
  const std::string UserLines = "[Software\\Morva Software\\KEP Vazo\\4.0\\Options]\n"
                                "\"HtmlDefFont\"=integer:4\n";
  std::string Noise;
  std::mt19937 Rng(7);
  for (int I = 0; I < 3000; ++I) Noise += char(Rng() & 0xff);
  std::string Deep = "[k";
  for (int I = 0; I < 50000; ++I) Deep += "\\k";
  Deep += "]\n";
  struct Case {
    std::string Text;  // empty: a folder in the file's place
    std::vector<std::string> Args;
    bool KeepsUserValue;
    const char* Why;
  };
  const Case Cases[] = {
      {Noise, {}, false, "random bytes"},
      {"", {}, false, "a folder in the file's place"},
      {"KepFind registry 2\n" + UserLines, {}, true, "another format version"},
      {"KepFind registry 1\n" + UserLines + Deep + "\"v\"=integer:1\n\"Cut\"=integer:4", {}, true,
       "a key 50,000 levels deep and a cut last line"},
      {"KepFind registry 1\n" + UserLines + "junk\n", {"-c", "IsLibraryInPath", "libc.so.6"},
       true, "the command mode"},
  };
  for (const Case& C : Cases) {
    Fresh();
    const fs::path File = TPlatRegistry::RootFileName(prrCurrentUser);
    if (C.Text.empty())
      fs::create_directories(File);
    else
      std::ofstream(File, std::ios::binary) << C.Text;

    EXPECT_EQ(RunKepFind(C.Args), 0) << C.Why;

    const std::vector<fs::path> Kept = KeptCopies();
    ASSERT_EQ(Kept.size(), 1u) << C.Why;
    if (C.Text.empty())
      EXPECT_TRUE(fs::is_directory(Kept[0])) << C.Why;
    else
      EXPECT_EQ(ReadFile(Kept[0]), C.Text) << C.Why;
    // The start told it once; nobody could answer here, so the dialog service logged it.
    const std::string Log = ErrorLog();
    EXPECT_NE(Log.find("Dialog without a user interface: Warning [OK]"), std::string::npos)
        << C.Why << "\n" << Log;
    EXPECT_NE(Log.find(Kept[0].string()), std::string::npos) << C.Why;

    // The file the start left is sound, with the start's own defaults and the user's value.
    TPlatRegistry::ResetCache();
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, Options, "CloseKepOnOutlookClose"),
              TPlatRegValue::Integer(1))
        << C.Why;
    if (C.KeepsUserValue) {
      EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, Options, "HtmlDefFont"),
                TPlatRegValue::Integer(4))
          << C.Why;
    }
    EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << C.Why;
    EXPECT_LT(fs::file_size(File), 100000u) << C.Why;

    // The next start finds nothing to tell.
    const std::string LogBefore = ErrorLog();
    EXPECT_EQ(RunKepFind(C.Args), 0) << C.Why;
    EXPECT_EQ(KeptCopies().size(), 1u) << C.Why;
    EXPECT_EQ(ErrorLog().find("The settings file", LogBefore.size()), std::string::npos)
        << C.Why;
  }
}

// The machine's file, which the start reads only after it has told the user's damage, is told
// the same way: kept aside, named in the start's one warning, and not told again.
TEST_F(KepFindDamagedSettingsTest, ADamagedMachineFileIsToldAsTheUsersIs) {
  const fs::path File = TPlatRegistry::RootFileName(prrLocalMachine);
  const std::string Text = "KepFind registry 1\n[Software]\n\"Cut\"=integer:";
  std::ofstream(File, std::ios::binary) << Text;

  EXPECT_EQ(RunKepFind({}), 0);

  const std::vector<fs::path> Kept = KeptCopies("HKLM");
  ASSERT_EQ(Kept.size(), 1u);
  EXPECT_EQ(ReadFile(Kept[0]), Text);
  const std::string Log = ErrorLog();
  EXPECT_NE(Log.find("Dialog without a user interface: Warning [OK]"), std::string::npos) << Log;
  EXPECT_NE(Log.find("The settings file \"" + File.string() + "\" was damaged"),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find(Kept[0].string()), std::string::npos) << Log;

  const std::string LogBefore = ErrorLog();
  EXPECT_EQ(RunKepFind({}), 0);
  EXPECT_EQ(KeptCopies("HKLM").size(), 1u);
  EXPECT_EQ(ErrorLog().find("The settings file", LogBefore.size()), std::string::npos);
}

}  // namespace
