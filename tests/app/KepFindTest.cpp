// The KepFind executable, started as the installer and the user start it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Platform/PlatNamedLock.h"
#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCommand.h"
#include "Zu/ZuConfiguration.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

const std::string C_UninstallKey = std::string(C_ZuRegistryKey) + "\\Uninstall";
const std::string C_Exe = KEPFIND_EXE;

// Every test gets its own registry and data folders; the variables it sets are put back.
class KepFindTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FConfig = KfTestEnv::MakeTempDir("kfconfig");
    FData = KfTestEnv::MakeTempDir("kfdata");
    SetVar("XDG_CONFIG_HOME", FConfig.string());
    SetVar("XDG_DATA_HOME", FData.string());
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "1");
    TPlatRegistry::ResetCache();
  }


  static int RunKepFind(std::vector<std::string> Args) {
    Args.insert(Args.begin(), C_Exe);
    return TPlatProcess::Run(Args);
  }

  static std::optional<TPlatRegValue> Uninstall(const std::string& Name) {
    TPlatRegistry::ResetCache();
    return TPlatRegistry::ReadValue(prrCurrentUser, C_UninstallKey, Name);
  }

  // The pids that a trace file names in its "<verb> (process <pid>)" lines, in order.
  std::vector<int> TracedInstances(const char* FileName, const char* Verb) const {
    std::vector<int> Pids;
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FData, Ec), End; !Ec && It != End;
         It.increment(Ec)) {
      if (It->path().filename() != FileName) continue;
      std::ifstream In(It->path());
      std::string Line;
      const std::regex Traced(std::string(Verb) + " \\(process ([0-9]+)\\)");
      std::smatch M;
      while (std::getline(In, Line))
        if (std::regex_search(Line, M, Traced)) Pids.push_back(std::stoi(M[1]));
    }
    return Pids;
  }
  // The instances of the last run that opened the main window (the start-up trace holds the
  // last run only).
  std::vector<int> StartedInstances() const { return TracedInstances("Startup.log", "started"); }
  std::vector<int> EndedInstances() const { return TracedInstances("Shutdown.log", "ended"); }

  fs::path FConfig;
  fs::path FData;
};

// Waits until every process that inherited the pipe's write end has ended (they hold it until
// they exit; this process closes its own copy first). False when they are still running after a
// generous safety limit, which only a hanging process reaches.
bool WaitForHolders(int ReadEnd) {
  pollfd Poll{ReadEnd, POLLIN, 0};
  for (;;) {
    const int Ready = poll(&Poll, 1, 60000);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready <= 0) return false;
    char Buffer[64];
    const ssize_t Got = read(ReadEnd, Buffer, sizeof(Buffer));
    if (Got == 0) return true;  // end of file: no writer is left
    if (Got < 0 && errno != EINTR) return false;
  }
}

}  // namespace

TEST_F(KepFindTest, CommandModeWritesEachCommandsResultForTheInstaller) {
  // The command mode needs no display: with an unusable one, starting the window system
  // would end the process.
  SetVar("QT_QPA_PLATFORM", "kepfind-no-such-platform");
  SetVar("DISPLAY", std::nullopt);
  SetVar("WAYLAND_DISPLAY", std::nullopt);
  struct Case {
    std::vector<std::string> Args;
    int32_t Status;
    std::string Message;  // a regular expression
    const char* Why;
  };
  const std::string Line = std::regex_replace(C_Exe, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
  const Case Cases[] = {
      {{"-c"}, -1, Line + " -c", "the switch alone runs no command and opens no window"},
      {{"-c", "IsLibraryInPath"}, -1, Line + " -c IsLibraryInPath", "its argument is missing"},
      {{"-c", "NoSuchCommand", "x"}, -1, Line + " -c NoSuchCommand x", "an unknown command"},
      {{"-c", "IsLibraryInPath", "libc.so.6"}, 1, "/.*/libc\\.so\\.6", "a library found"},
      {{"-C", "islibraryinpath", "libkepfind-missing.so"}, 0, "", "a library not found"},
      {{"-c", "ISPROCESSRUNNING", "AppTests"}, 1, "ProcessId [0-9]+",
       "this test program runs; names compare without case"},
      {{"-c", "IsProcessRunning", "no-such-program.exe"}, 0, "", "no such process"},
      {{"-c", "SetBtrieveSecurity"}, 0, Line + " -c SetBtrieveSecurity",
       "no engine keys here: success with the command line"},
  };
  for (const Case& C : Cases) {
    TPlatRegistry::DeleteKey(prrCurrentUser, C_UninstallKey);
    EXPECT_EQ(RunKepFind(C.Args), 0) << C.Why;
    const auto Status = Uninstall("Status");
    const auto Msg = Uninstall("StatusMsg");
    ASSERT_TRUE(Status && Msg) << C.Why;
    EXPECT_EQ(int32_t(Status->Int), C.Status) << C.Why;
    EXPECT_TRUE(std::regex_match(Msg->Text, std::regex(C.Message))) << C.Why << ": " << Msg->Text;
  }
  EXPECT_TRUE(StartedInstances().empty()) << "no main window was made";
}

TEST_F(KepFindTest, DeleteAllCatalogsRemovesTheCatalogsAndTheDataFolders) {
  const fs::path Folder = KfTestEnv::MakeTempDir("kfcatalogs") / "Main";
  // A catalog that has been open keeps its lock file.
  for (const char* Name : {"CatalogConfig.xml", "Catalog.db", "Catalog.lock", "KAD.dat", "KSMv620.dat",
                           "Backup/Catalog_0.db", "Backup/CatalogConfig_2.xml"}) {
    fs::create_directories((Folder / Name).parent_path());
    std::ofstream(Folder / Name) << "x";
  }
  const std::string Key = std::string(C_ZuRegistryKey) + "\\Catalogs\\Main";
  TPlatRegistry::WriteValue(prrCurrentUser, Key, "Path", TPlatRegValue::String(Folder.string()));

  EXPECT_EQ(RunKepFind({"-c", "DeleteAllCatalogs"}), 0);
  const auto Status = Uninstall("Status");
  ASSERT_TRUE(Status);
  EXPECT_EQ(Status->Int, 0u) << Uninstall("StatusMsg")->Text;
  EXPECT_EQ(Uninstall("StatusMsg")->Text, "All catalogs removed.");
  EXPECT_FALSE(fs::exists(Folder));
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, Key));
  EXPECT_TRUE(fs::is_empty(FData)) << "the program's data folders are gone";
}

// Without a desktop session the window system would abort the start with a message about its
// plug-ins: ./run says what is missing before it builds anything.
TEST_F(KepFindTest, RunWithoutADesktopSessionSaysSoBeforeBuilding) {
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) SetVar(Name, std::nullopt);
  std::string Output;
  const std::string Run = (fs::path(KEPFIND_SOURCE_DIR) / "run").string();
  EXPECT_EQ(TPlatProcess::Run({"timeout", "60", "bash", "-c", "exec \"$0\" 2>&1", Run}, &Output), 1)
      << Output;
  EXPECT_NE(Output.find("KepFind needs a desktop session"), std::string::npos) << Output;
  EXPECT_NE(Output.find("xvfb-run -a ./run"), std::string::npos) << Output;
}

TEST_F(KepFindTest, WithoutTheSwitchTheMainWindowOpens) {
  const std::vector<std::vector<std::string>> Starts = {
      {}, {"-x", "-c", "IsLibraryInPath", "libc.so.6"}, {"-cx"}, {"/c"}};
  std::vector<int> Seen;
  for (size_t I = 0; I < Starts.size(); ++I) {
    EXPECT_EQ(RunKepFind(Starts[I]), 0) << I;
    // Each run starts both traces afresh: they show this run alone.
    const std::vector<int> Started = StartedInstances();
    ASSERT_EQ(Started.size(), 1u) << "start " << I << " opened the main window";
    EXPECT_EQ(EndedInstances(), Started) << "start " << I << " ended";
    EXPECT_EQ(std::count(Seen.begin(), Seen.end(), Started[0]), 0) << "a new process";
    Seen.push_back(Started[0]);
  }
  EXPECT_FALSE(Uninstall("Status")) << "no command ran";
  TPlatRegistry::ResetCache();
  EXPECT_TRUE(TPlatRegistry::ReadValue(prrCurrentUser, std::string(C_ZuRegistryKey) + "\\Version",
                                       "PrevExecution"))
      << "the closing main window remembered the version";
}

TEST_F(KepFindTest, ARestartRequestStartsANewInstance) {
  const fs::path Request = KfTestEnv::MakeTempDir("restart") / "restart-once";
  std::ofstream(Request) << "1";
  SetVar("KEPFIND_TEST_RESTART_FILE", Request.string());
  // Every instance inherits the write end, the restarted one too; the read end is this test's.
  int Pipe[2];
  ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(Pipe[1], F_SETFD, 0), 0);

  // Started here rather than by RunKepFind, to know the first instance's pid.
  std::vector<std::string> Args{C_Exe, "-p"};
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t First = -1;
  ASSERT_EQ(posix_spawn(&First, C_Exe.c_str(), nullptr, nullptr, Argv.data(), environ), 0);
  int Status = 0;
  ASSERT_EQ(waitpid(First, &Status, 0), First);
  close(Pipe[1]);
  const bool AllEnded = WaitForHolders(Pipe[0]);
  close(Pipe[0]);
  const std::vector<int> Pids = StartedInstances();
  if (!AllEnded)
    for (int Pid : Pids)
      if (Pid != First) kill(Pid, SIGKILL);

  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  EXPECT_TRUE(AllEnded) << "the restarted instance closes its window at once and ends";
  EXPECT_FALSE(fs::exists(Request)) << "the first instance took the request";
  // The traces hold the last run: the new instance's, which does not restart again.
  ASSERT_EQ(Pids.size(), 1u);
  EXPECT_NE(Pids[0], First) << "a new instance";
  EXPECT_EQ(EndedInstances(), Pids) << "and it ended";
}

TEST_F(KepFindTest, ASecondStartInTheSameSecondEndsBeforeTheBody) {
  // Hold the guard of every second around now, as a start of that second would: whenever the
  // program starts within them, it finds its guard taken.
  std::vector<std::unique_ptr<TPlatNamedLock>> Held;
  const time_t Now = time(nullptr);
  for (time_t T = Now - 2; T <= Now + 10; ++T) {
    std::tm Local{};
    localtime_r(&T, &Local);
    const double Day = 25569.0 + double(timegm(&Local)) / 86400.0;
    Held.push_back(std::make_unique<TPlatNamedLock>(TZuRestartGuard::MakeID(Day)));
    ASSERT_TRUE(Held.back()->Acquire(0));
  }
  EXPECT_EQ(RunKepFind({"-c", "SetBtrieveSecurity"}), 0) << "it ends normally";
  EXPECT_FALSE(Uninstall("Status")) << "the command never ran";
  EXPECT_EQ(RunKepFind({}), 0);
  EXPECT_TRUE(StartedInstances().empty()) << "no main window was made";

  Held.clear();
  EXPECT_EQ(RunKepFind({"-c", "SetBtrieveSecurity"}), 0);
  EXPECT_TRUE(Uninstall("Status")) << "once the other start has ended, a start goes on";
}

// The mail-client add-in starts the program from the install folder in HKLM, which only an
// installer writes: a start records the program's own folder unless the value names one that
// holds the program.
TEST_F(KepFindTest, AStartRecordsItsFolderForTheAddInUnlessTheRecordedOneHoldsTheProgram) {
  const std::string Key = std::string(C_ZuRegistryKey) + "\\Install";
  const std::string Own = fs::path(C_Exe).parent_path().string();
  const fs::path Installed = KfTestEnv::MakeTempDir("installed");
  std::ofstream(Installed / fs::path(C_Exe).filename()) << "#!/bin/sh\n";
  const fs::path Empty = KfTestEnv::MakeTempDir("no-program");
  struct Case {
    std::optional<std::string> Recorded;
    std::string After;
    const char* Why;
  };
  const Case Cases[] = {
      {std::nullopt, Own, "nothing recorded"},
      {"", Own, "an empty value"},
      {Empty.string(), Own, "a folder without the program"},
      {(Empty / "gone").string(), Own, "a folder that does not exist"},
      {Installed.string(), Installed.string(), "an installed program is left as it is"},
  };
  for (const Case& C : Cases) {
    TPlatRegistry::DeleteKey(prrLocalMachine, Key);
    if (C.Recorded) TPlatRegistry::WriteValue(prrLocalMachine, Key, "Path", TPlatRegValue::String(*C.Recorded));
    EXPECT_EQ(RunKepFind({}), 0) << C.Why;
    TPlatRegistry::ResetCache();
    const auto Path = TPlatRegistry::ReadValue(prrLocalMachine, Key, "Path");
    ASSERT_TRUE(Path) << C.Why;
    EXPECT_EQ(Path->Text, C.After) << C.Why;
  }
}
