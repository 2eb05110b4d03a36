#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/addin/AddInTestSupport.h"

using namespace AddInTest;

extern char** environ;

namespace {

// Runs the stand-in host with one action; its exit status, its standard error in Errors.
int RunHost(const std::string& Action, std::string* Errors = nullptr) {
  const fs::path ErrorFile = KfTestEnv::MakeTempDir("host") / "stderr";
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The child opens the file as its descriptor 2, so the test's own standard error stays as it is.
  posix_spawn_file_actions_addopen(&Actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string Exe = KEPADDINHOST_EXE;
  char* Argv[] = {const_cast<char*>(Exe.c_str()), const_cast<char*>(Action.c_str()), nullptr};
  pid_t Pid = -1;
  const int Error = ::posix_spawn(&Pid, Exe.c_str(), &Actions, nullptr, Argv, environ);
  posix_spawn_file_actions_destroy(&Actions);
  // posix_spawn returns its error instead of setting errno. As exit statuses are 0 to 255, -1 can
  // only mean that no child was started.
  if (Error != 0) return -1;
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  if (Errors) {
    std::ifstream In(ErrorFile);
    std::ostringstream Text;
    Text << In.rdbuf();
    *Errors = Text.str();
  }
  // A child ended by a signal gives 128 plus its number, as a shell does: SIGSEGV (11) gives 139,
  // so a crash can't pass for status 0.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// The add-in's log in the host's user folders.
std::string AddInLogText() {
  const char* Data = std::getenv("XDG_DATA_HOME");
  std::ifstream In(std::string(Data) + "/Morva/KEP Vazo/4.0/Logs/CmdAddInKF.log");
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

size_t CountOf(const std::vector<TMessage>& Messages, const TMessage& M) {
  return size_t(std::count(Messages.begin(), Messages.end(), M));
}

class KepAddInHostTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatRegistry::WriteValue(prrLocalMachine, InstallKey40, "Path", TPlatRegValue::String(Install.Folder().string()));
  }
  std::vector<std::string> ExpectedStart() const {
    return {(Install.Folder() / "KepFind").string(), "0", Install.Folder().string()};
  }
  TFakeInstall Install;
};

}  // namespace

TEST_F(KepAddInHostTest, ButtonStartsTheProgramOrRaisesTheRunningWindow) {
  ASSERT_EQ(RunHost("--button"), 0);
  EXPECT_EQ(Install.WaitForStart(), ExpectedStart()) << "no main window: started from the install path";

  // The first install has already recorded a start, so the path now points to a fresh one, where a
  // wrong second start would show.
  TFakeInstall Second;
  TPlatRegistry::WriteValue(prrLocalMachine, InstallKey40, "Path", TPlatRegValue::String(Second.Folder().string()));
  TFakeMainWindow Window;
  ASSERT_EQ(RunHost("--button"), 0);
  EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}}));
  EXPECT_FALSE(Second.Started()) << "no second program";
  EXPECT_EQ(AddInLogText().find(Second.Folder().string()), std::string::npos) << AddInLogText();
}

TEST_F(KepAddInHostTest, StartWithTheOptionOnStartsOrRaisesAndWithoutItDoesNothing) {
  ASSERT_EQ(RunHost("--start"), 0);
  EXPECT_FALSE(Install.Started()) << "the option is off when missing";
  SetOption(OptionsKey40, "OnOutlookStartup", 1);
  {
    // The window lives only in this block: the last run below must find none, or it would raise it
    // instead of starting the program.
    TFakeMainWindow Window;
    ASSERT_EQ(RunHost("--start"), 0);
    EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}}));
  }
  EXPECT_FALSE(Install.Started());
  LeaveDeadSocket();
  ASSERT_EQ(RunHost("--start"), 0);
  EXPECT_EQ(Install.WaitForStart(), ExpectedStart());
}

TEST_F(KepAddInHostTest, QuitClosesTheRunningWindowOnlyWhenTheOptionIsOn) {
  {
    TFakeMainWindow Window;
    ASSERT_EQ(RunHost("--quit"), 0);
    EXPECT_TRUE(Window.Messages().empty()) << "the option missing: the program stays open";
  }
  SetOption(OptionsKey40, "CloseKepOnOutlookClose", 1);
  TFakeMainWindow Window;
  ASSERT_EQ(RunHost("--quit"), 0);
  const auto Messages = Window.WaitFor(6);
  // Only the close requests are counted, since other messages may stand among them.
  EXPECT_EQ(CountOf(Messages, {C_WM_CLOSE, 5, 2}), 2u) << "OnBeginShutdown and Quit each ask once";
  EXPECT_FALSE(Install.Started());
}

TEST_F(KepAddInHostTest, HotKeyActsUnlessTheShortcutIsOff) {
  TFakeMainWindow Window;
  ASSERT_EQ(RunHost("--hotkey"), 0);
  EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}}))
      << "the host is the program in front";
  SetOption(OptionsKey40, "OutlookKepShortcut", 0);
  ASSERT_EQ(RunHost("--hotkey"), 0);
  // The window keeps the messages of both runs, so a total still at 2 means the second run sent
  // none.
  EXPECT_EQ(Window.Messages().size(), 2u) << "no hot key registered: the key does nothing";
}

TEST_F(KepAddInHostTest, RegistersTheLibraryItLoaded) {
  ASSERT_EQ(RunHost("--register"), 0);
  const auto Server = TPlatRegistry::ReadValue(
      prrLocalMachine, "Software\\Classes\\CLSID\\{93431551-E671-4D53-A935-44740ADBD6EA}\\InprocServer32", "");
  ASSERT_TRUE(Server.has_value());
  EXPECT_EQ(Server->Text, fs::canonical(fs::path(KEPADDINHOST_EXE).parent_path() / "libCmdAddInKF.so").string());
  ASSERT_EQ(RunHost("--unregister"), 0);
  // Unregistering again, with nothing left to remove, must succeed too.
  ASSERT_EQ(RunHost("--unregister"), 0);
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrLocalMachine, "Software\\Classes\\CmdAddInKF.TCmdAddInKF"));
  std::string Errors;
  EXPECT_EQ(RunHost("--bogus", &Errors), 2);
  EXPECT_NE(Errors.find("Usage"), std::string::npos);
}
