#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/PlatFolders.h"
#include "Platform/PlatProcess.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Polls for a condition that another process brings about; the limit only keeps a broken
// build from hanging, no test depends on how soon it happens.
template <typename F>
bool Eventually(F&& Condition) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char ProcessState(int Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return 0;
  size_t Close = Line.rfind(')');
  return Close == std::string::npos || Close + 2 >= Line.size() ? 0 : Line[Close + 2];
}

TEST(TPlatProcess, RunPassesArgumentsWithoutAShellAndCapturesOutput) {
  std::string Output;
  EXPECT_EQ(TPlatProcess::Run({"/bin/echo", "a  b", "$HOME", ";", "`id`", "'q'"}, &Output), 0);
  EXPECT_EQ(Output, "a  b $HOME ; `id` 'q'\n");
  EXPECT_EQ(TPlatProcess::Run({"echo", "found in PATH"}, &Output), 0);
  EXPECT_EQ(Output, "found in PATH\n");
}

TEST(TPlatProcess, RunAnswersTheExitStatus) {
  struct Case {
    std::vector<std::string> Argv;
    int Status;
    const char* Why;
  };
  const Case Cases[] = {
      {{"/bin/true"}, 0, "success"},
      {{"/bin/sh", "-c", "exit 3"}, 3, "the program's own status"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "killed by a signal: 128 + its number"},
      {{"/no/such/program"}, -1, "not started"},
      {{}, -1, "nothing to start"},
  };
  for (const Case& C : Cases) {
    std::string Output = "stale";
    EXPECT_EQ(TPlatProcess::Run(C.Argv, &Output), C.Status) << C.Why;
    EXPECT_EQ(Output, "") << C.Why;
  }
}

TEST(TPlatProcess, StartOfAMissingProgramFailsWithAReason) {
  std::string Error;
  EXPECT_EQ(TPlatProcess::Start({"kepfind-no-such-program-xyz", "arg"}, &Error), -1);
  EXPECT_NE(Error.find("kepfind-no-such-program-xyz"), std::string::npos) << Error;
  EXPECT_NE(Error.find("No such file"), std::string::npos) << Error;
  Error.clear();
  EXPECT_EQ(TPlatProcess::Start({}, &Error), -1);
  EXPECT_FALSE(Error.empty());
}

TEST(TPlatProcess, AStartedProcessIsReapedAndLeavesNoZombie) {
  std::string Error;
  int Pid = TPlatProcess::Start({"/bin/true"}, &Error);
  ASSERT_GT(Pid, 0) << Error;
  // A zombie keeps its /proc entry (state Z) until reaped; a reaped child has none.
  EXPECT_TRUE(Eventually([&] { return ProcessState(Pid) == 0; })) << "state " << ProcessState(Pid);
}

TEST(TPlatProcess, OpenWithDesktopHandsTheTargetOverAsOneArgument) {
  // A stand-in opener early in PATH writes down the arguments it was given.
  std::string Bin = KfTestEnv::MakeTempDir("opener");
  std::string Log = Bin + "/args";
  {
    std::ofstream Script(Bin + "/xdg-open");
    Script << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > " << Log << ".tmp\nmv "
           << Log << ".tmp " << Log << "\n";
  }
  std::filesystem::permissions(Bin + "/xdg-open", std::filesystem::perms::owner_all);
  std::string OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (Bin + ":" + OldPath).c_str(), 1);

  struct Case {
    std::string Target;
    std::string Seen;
  };
  const Case Cases[] = {
      {"https://example.invalid/a b?x=1&y=$(id)", "<https://example.invalid/a b?x=1&y=$(id)>"},
      {"--help; rm -rf x", "<./--help; rm -rf x>"},  // not an option of the opener
  };
  for (const Case& C : Cases) {
    std::filesystem::remove(Log);
    std::string Error;
    EXPECT_TRUE(TPlatProcess::OpenWithDesktop(C.Target, &Error)) << Error;
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(Log); }));
    std::ifstream In(Log);
    std::stringstream Seen;
    Seen << In.rdbuf();
    EXPECT_EQ(Seen.str(), C.Seen);
  }
  setenv("PATH", "/kepfind-nothing-here", 1);
  std::string Error;
  EXPECT_FALSE(TPlatProcess::OpenWithDesktop("file:///x", &Error));
  EXPECT_NE(Error.find("xdg-open"), std::string::npos) << Error;
  setenv("PATH", OldPath.c_str(), 1);
}

TEST(TPlatProcess, FindsRunningProcessesByExecutableName) {
  std::string Self = std::filesystem::path(TPlatFolders::ExecutableFile()).filename().string();
  auto Names = TPlatProcess::RunningProcessNames();
  EXPECT_NE(std::find(Names.begin(), Names.end(), Self), Names.end());
  std::string Upper;
  for (char C : Self) Upper += char(std::toupper(static_cast<unsigned char>(C)));
  EXPECT_TRUE(TPlatProcess::IsProcessRunning(Upper)) << "the name compare ignores case";
  EXPECT_FALSE(TPlatProcess::IsProcessRunning("kepfind-no-such-process.exe"));
}

}  // namespace
