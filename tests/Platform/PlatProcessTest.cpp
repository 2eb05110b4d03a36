/*
 * Runs, starts and lists processes through TPlatProcess, and hands targets to the desktop through
 * the xdg-open found in PATH. The opener tests put a script in its place, or a PATH without one,
 * and compare the result and messages with what the script did. Started programs run on their own,
 * so the tests poll with Eventually for a file or for the end of a process. Scripts write under a
 * temporary name and rename, so a file that exists is also complete.
 */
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
#include "tests/Platform/PlatTestOpener.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Polls for a condition that another process brings about; the limit only keeps a broken
// build from hanging, no test depends on how soon it happens.
template <typename F>
bool Eventually(F&& Condition) {
  // The steady clock is used because setting the system time must neither shorten nor stretch the
  // limit.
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
  // The program name stands in parentheses and may itself contain ")" or blanks. In "42 (a) b) S
  // 1" only the last ")" is the end of the name, and the state follows one blank later, at Close +
  // 2.
  size_t Close = Line.rfind(')');
  return Close == std::string::npos || Close + 2 >= Line.size() ? 0 : Line[Close + 2];
}

TEST(TPlatProcess, RunPassesArgumentsWithoutAShellAndCapturesOutput) {
  std::string Output;
  // A shell would join the two blanks, expand $HOME, run id and end the command at ";". Here echo
  // gets each text as it stands.
  EXPECT_EQ(TPlatProcess::Run({"/bin/echo", "a  b", "$HOME", ";", "`id`", "'q'"}, &Output), 0);
  EXPECT_EQ(Output, "a  b $HOME ; `id` 'q'\n");
  // A name without a slash is looked up in PATH. The output replaces that of the first run and is
  // not added to it.
  EXPECT_EQ(TPlatProcess::Run({"echo", "found in PATH"}, &Output), 0);
  EXPECT_EQ(Output, "found in PATH\n");
}

TEST(TPlatProcess, RunAnswersTheExitStatus) {
  struct Case {
    std::vector<std::string> Argv;
    int Status;
    const char* Why;
  };
  // SIGTERM is 15, so the third row expects 143. A program that never ran gives -1, which no exit
  // status can equal.
  const Case Cases[] = {
      {{"/bin/true"}, 0, "success"},
      {{"/bin/sh", "-c", "exit 3"}, 3, "the program's own status"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "killed by a signal: 128 + its number"},
      {{"/no/such/program"}, -1, "not started"},
      {{}, -1, "nothing to start"},
  };
  for (const Case& C : Cases) {
    // Starts with old text to show that Run empties it even when nothing was started.
    std::string Output = "stale";
    EXPECT_EQ(TPlatProcess::Run(C.Argv, &Output), C.Status) << C.Why;
    EXPECT_EQ(Output, "") << C.Why;
  }
}

TEST(TPlatProcess, StartOfAMissingProgramFailsWithAReason) {
  std::string Error;
  // The failure to execute is known when Start returns; the caller does not get a process id that
  // ends at once.
  EXPECT_EQ(TPlatProcess::Start({"kepfind-no-such-program-xyz", "arg"}, &Error), -1);
  EXPECT_NE(Error.find("kepfind-no-such-program-xyz"), std::string::npos) << Error;
  EXPECT_NE(Error.find("No such file"), std::string::npos) << Error;
  Error.clear();
  EXPECT_EQ(TPlatProcess::Start({}, &Error), -1);
  EXPECT_FALSE(Error.empty());
}

TEST(TPlatProcess, AStartedProcessIsReapedAndLeavesNoZombie) {
  std::string Error;
  // The test itself never waits for this child, so only TPlatProcess can reap it.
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
    // The inner block closes the script before it is run: its text is then on disk, and Linux
    // refuses to execute a file that is open for writing.
    std::ofstream Script(Bin + "/xdg-open");
    // Puts each argument in its own angle brackets, so a target split in two would show as two
    // pairs.
    Script << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > " << Log << ".tmp\nmv "
           << Log << ".tmp " << Log << "\n";
  }
  std::filesystem::permissions(Bin + "/xdg-open", std::filesystem::perms::owner_all);
  std::string OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The old PATH stays behind the new folder because the script still needs mv.
  setenv("PATH", (Bin + ":" + OldPath).c_str(), 1);

  struct Case {
    std::string Target;
    std::string Seen;
  };
  // The second target begins with "-" and would be read as an option, so it must arrive with "./"
  // in front.
  const Case Cases[] = {
      {"https://example.invalid/a b?x=1&y=$(id)", "<https://example.invalid/a b?x=1&y=$(id)>"},
      {"--help; rm -rf x", "<./--help; rm -rf x>"},  // not an option of the opener
  };
  for (const Case& C : Cases) {
    // Without this the wait below would be satisfied by the previous row's file.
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

// Shell text that waits until the file Release exists (at most 20 s, so that a broken test
// leaves nothing running for long).
std::string WaitForFile(const std::string& Release) {
  // 400 rounds of 0.05 s make the 20 s. The path goes between single quotes, so it must not
  // contain one.
  return "n=0; while [ ! -e '" + Release + "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n";
}

TEST(TPlatProcess, OpenWithDesktopAnswersTheOpenersExitStatus) {
  const std::string Target = "mailto:ann@example.org?subject=Plans";
  const std::string Quoted = "No program could open \"" + Target + "\"";
  const std::string NoMethod = "xdg-open: no method available for opening '" + Target + "'";
  struct Case {
    std::string Script;
    bool Opened;
    std::string Error;
    std::string Reason;  // the why alone, for a caller that names the target itself
    const char* Why;
  };
  // Error names the target and Reason does not. In the row with control characters, the last line
  // that is not empty is "\tsecond\033line": the tab is trimmed and the escape character becomes a
  // blank, giving "second line". Status 143 is 128 + 15.
  const Case Cases[] = {
      {"exit 0\n", true, "", "", "handed over"},
      {"echo 'gio: a warning' >&2\nexit 0\n", true, "", "", "a message alone is no failure"},
      {"echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 4\n", false, Quoted + ": " + NoMethod,
       NoMethod, "the opener's own reason"},
      {"exit 4\n", false, Quoted + " (the desktop's opener ended with status 4).",
       "the desktop's opener ended with status 4.", "no reason given"},
      {"printf 'first line\\r\\n\\tsecond\\033line\\n\\n' >&2\nexit 3\n", false, Quoted + ": second line",
       "second line", "the opener's last line, as one line for a message box"},
      {"echo '/usr/bin/xdg-open: 882: firefox: not found' >&2\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
       false, Quoted + ": " + NoMethod, NoMethod, "the attempts before the last line are left out"},
      {"kill -TERM $$\n", false, Quoted + " (the desktop's opener ended with status 143).",
       "the desktop's opener ended with status 143.", "ended by a signal"},
  };
  for (const Case& C : Cases) {
    TPlatTestOpener Opener(C.Script);
    std::string Error, Reason;
    EXPECT_EQ(TPlatProcess::OpenWithDesktop(Target, &Error), C.Opened) << C.Why;
    EXPECT_EQ(Error, C.Error) << C.Why;
    // Runs the script a second time without an Error pointer, so Reason has to be filled on its
    // own.
    EXPECT_EQ(TPlatProcess::OpenWithDesktop(Target, nullptr, TPlatProcess::DesktopOpenerWaitMs, &Reason), C.Opened)
        << C.Why;
    EXPECT_EQ(Reason, C.Reason) << C.Why;
  }
  // No opener at all: the reason is why it could not be started.
  const char* Path = std::getenv("PATH");
  // Copied before PATH is changed, since the pointer from getenv may then no longer hold the old
  // text.
  const std::string OldPath = Path ? Path : "";
  setenv("PATH", "/kepfind-nothing-here", 1);
  std::string Error, Reason;
  EXPECT_FALSE(TPlatProcess::OpenWithDesktop(Target, &Error, TPlatProcess::DesktopOpenerWaitMs, &Reason));
  setenv("PATH", OldPath.c_str(), 1);
  // rfind with position 0 tests for a prefix. The text after it comes from the system and is not
  // compared.
  EXPECT_EQ(Reason.rfind("Cannot start \"xdg-open\": ", 0), 0u) << Reason;
  EXPECT_EQ(Error, Reason);
}

TEST(TPlatProcess, OpenWithDesktopBoundsTheOpenersMessage) {
  // One ASCII letter, then two-byte characters far beyond any message box: the cut must not
  // split a character.
  TPlatTestOpener Opener("printf x >&2\ni=0; while [ $i -lt 5000 ]; do printf '\\303\\251' >&2; i=$((i+1)); done\n"
                         "exit 4\n");
  std::string Error;
  EXPECT_FALSE(TPlatProcess::OpenWithDesktop("mailto:ann@example.org", &Error));
  // The single "x" moves the two-byte characters to odd offsets, so a cut at an even number of
  // bytes would land inside one.
  const std::string Start = "No program could open \"mailto:ann@example.org\": x\xC3\xA9";
  EXPECT_EQ(Error.rfind(Start, 0), 0u) << Error;
  // The opener writes 1 + 5000 * 2 = 10,001 bytes, so staying below 600 shows that the message was
  // cut.
  EXPECT_LT(Error.size(), 600u);
  EXPECT_TRUE(Error.ends_with("\xC3\xA9...")) << Error.substr(Error.size() - 8);
}

TEST(TPlatProcess, AnOpenerStillRunningAfterTheWaitCountsAsOpened) {
  // An opener that runs the program itself does not return; its later failure is not seen.
  std::string Dir = KfTestEnv::MakeTempDir("running-opener");
  // The shell writes its own process id first and then waits for the release file, so the test
  // decides when the opener fails.
  TPlatTestOpener Opener("echo $$ > '" + Dir + "/pid.tmp'; mv '" + Dir + "/pid.tmp' '" + Dir + "/pid'\n" +
                         WaitForFile(Dir + "/release") + "echo 'too late' >&2\nexit 4\n");
  std::string Error;
  // Waits 50 ms for an opener that cannot end before the release file exists; running out of time
  // counts as success and leaves Error empty.
  EXPECT_TRUE(TPlatProcess::OpenWithDesktop("mailto:ann@example.org", &Error, 50)) << Error;
  EXPECT_EQ(Error, "");
  // The 50 ms may pass before the script has written its id, so this is polled; the id is needed
  // for the last check.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Dir + "/pid"); }));
  std::ifstream PidFile(Dir + "/pid");
  int Pid = 0;
  PidFile >> Pid;
  // Creating the empty file ends the script's loop. Its status 4 now comes too late to change the
  // answer.
  std::ofstream(Dir + "/release").close();
  EXPECT_TRUE(Eventually([&] { return ProcessState(Pid) == 0; })) << "the opener is reaped after it ends";
}

TEST(TPlatProcess, AProgramTheOpenerStartedKeepsItsStandardErrorAfterTheOpenerEnds) {
  // The mail program the opener starts inherits its standard error and outlives it; writing
  // there must neither kill it (SIGPIPE) nor grow without bound.
  std::string Dir = KfTestEnv::MakeTempDir("opened-program");
  // The part in parentheses runs in the background while the opener exits with 0 at once. It
  // writes 64 lines of 1,001 bytes, and "alive" appears only if the shell survives all of them.
  TPlatTestOpener Opener("(\n" + WaitForFile(Dir + "/release") +
                         "i=0; while [ $i -lt 64 ]; do printf '%1000s\\n' x >&2; i=$((i+1)); done\n"
                         "echo alive > '" + Dir + "/alive'\n) &\nexit 0\n");
  std::string Error;
  EXPECT_TRUE(TPlatProcess::OpenWithDesktop("mailto:ann@example.org", &Error)) << Error;
  // Released after OpenWithDesktop has returned, so the writes surely happen when the opener is
  // already gone.
  std::ofstream(Dir + "/release").close();
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(Dir + "/alive"); }));
}

TEST(TPlatProcess, FindsRunningProcessesByExecutableName) {
  // The test program is the one process sure to be running, so it looks for its own file name.
  std::string Self = std::filesystem::path(TPlatFolders::ExecutableFile()).filename().string();
  auto Names = TPlatProcess::RunningProcessNames();
  EXPECT_NE(std::find(Names.begin(), Names.end(), Self), Names.end());
  std::string Upper;
  // The cast matters: toupper is undefined for a negative char, which a byte outside ASCII can be.
  for (char C : Self) Upper += char(std::toupper(static_cast<unsigned char>(C)));
  EXPECT_TRUE(TPlatProcess::IsProcessRunning(Upper)) << "the name compare ignores case";
  EXPECT_FALSE(TPlatProcess::IsProcessRunning("kepfind-no-such-process.exe"));
}

}  // namespace
