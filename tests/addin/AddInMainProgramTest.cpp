/*
 * Checks how the add-in reads its options and install path, and how it raises, starts or closes
 * the main program. The tests write registry values, put a fake main window on the socket or leave
 * it out, and then compare the messages that window recorded, the record written by a fake program
 * and the captured log lines. Most cases are table rows run in one loop, so each row first clears
 * or replaces the state that the previous one left.
 */
#include <gtest/gtest.h>

#include "addin/AddInMainProgram.h"
#include "addin/AddInRegistry.h"
#include "tests/addin/AddInTestSupport.h"

using namespace AddInTest;

namespace {

// Collects the add-in's log lines for one test. The log sink and the peer check are global hooks,
// so TearDown takes both out again, even when a test stopped at a failed assertion.
class AddInMainProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so it must not stay installed after the fixture is
    // destroyed.
    AddInSetLogSink([this](const std::string& Line) { Log.push_back(Line); });
  }
  void TearDown() override {
    AddInSetLogSink(nullptr);
    AddInSetPeerCheck(nullptr);
  }
  bool Logged(const std::string& Part) const {
    for (const auto& Line : Log)
      if (Line.find(Part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Log;
};

}  // namespace

TEST_F(AddInMainProgramTest, ReadsTheSharedOptionsFromTheNewerKeyFirst) {
  struct Case {
    std::vector<std::tuple<const char*, const char*, uint32_t>> Values;  // key, name, value
    bool bKey40;  // the 4.0 Options key exists (with something else in it)
    bool Shortcut, Start, Close;
    const char* Why;
  };
  const Case Cases[] = {
      {{{OptionsKey40, "OnOutlookStartup", 0}, {OptionsKey30, "OnOutlookStartup", 1}}, true, true, false, false,
       "0 under 4.0 wins over 1 under 3.0"},
      {{{OptionsKey30, "CloseKepOnOutlookClose", 1}}, true, true, false, true,
       "a 4.0 key without the value reads the 3.0 value"},
      {{}, false, true, false, false, "neither key: the shortcut on, the other two off"},
      {{{OptionsKey40, "OutlookKepShortcut", 0}, {OptionsKey40, "OnOutlookStartup", 7}}, true, false, true, false,
       "any value but 0 is on"},
      {{{OptionsKey30, "OutlookKepShortcut", 0}}, false, false, false, false, "only the older key"},
  };
  for (const Case& C : Cases) {
    // Removes what the previous row wrote; otherwise a 0 stored under 4.0 in the first row would
    // hide the 3.0 value in the second.
    TPlatRegistry::DeleteKey(prrCurrentUser, "Software");
    // An unrelated value makes the 4.0 key exist without the option asked for, which tells a
    // missing value from a missing key.
    if (C.bKey40) SetOption(OptionsKey40, "Other", 1);
    for (const auto& [Key, Name, Value] : C.Values) SetOption(Key, Name, Value);
    EXPECT_EQ(ReadHotKeyEnabled(), C.Shortcut) << C.Why;
    EXPECT_EQ(ReadStartWithOutlook(), C.Start) << C.Why;
    EXPECT_EQ(ReadCloseWithOutlook(), C.Close) << C.Why;
  }
  TPlatRegistry::WriteValue(prrCurrentUser, OptionsKey40, "OnOutlookStartup", TPlatRegValue::String("1"));
  EXPECT_THROW(ReadStartWithOutlook(), EAddInRegError) << "a text where a number belongs ends the caller's step";
}

TEST_F(AddInMainProgramTest, FindsTheInstallPathInTheSixKeysInOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> Paths;  // key, Path
    const char* Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {{{"Software\\Wow6432Node\\Morva Software\\KEP Vazo\\3.0\\Install", "/opt/kep30"}}, "/opt/kep30",
       "only under the 3.0 Wow6432Node key"},
      {{{InstallKey40, ""}, {"Software\\Morva Software\\KEP Vazo\\1.0\\Install", "/opt/kep10"}}, "/opt/kep10",
       "an empty 4.0 Path does not stop the search"},
      {{{"Software\\Morva Software\\KEP Vazo\\3.0\\Install", "/opt/kep30"}, {InstallKey40, "/opt/kep40"}}, "/opt/kep40",
       "the first key wins"},
      {{}, "", "no key"},
  };
  for (const Case& C : Cases) {
    // Paths from the row before would otherwise be found first and win.
    TPlatRegistry::DeleteKey(prrLocalMachine, "Software");
    for (const auto& [Key, Path] : C.Paths)
      TPlatRegistry::WriteValue(prrLocalMachine, Key, "Path", TPlatRegValue::String(Path));
    EXPECT_EQ(ReadInstallPath(), C.Expected) << C.Why;
  }
  EXPECT_EQ(MainProgramFile("/opt/kep"), "/opt/kep/KepFind");
  EXPECT_EQ(MainProgramFile("/opt/kep/"), "/opt/kep/KepFind") << "one separator before the program's name";
}

// With no main window that answers, the program starts from the install path: its own file as
// the only argument, the install folder as its working folder.
TEST_F(AddInMainProgramTest, StartsTheProgramWhenNoMainWindowOfThisUserAnswers) {
  // What sits on the window socket when the add-in looks for the main program; in each of these
  // states it must go on to start the program.
  enum TeWindow { wNone, wDead, wOtherUser, wAnswersZero, wHangs };
  struct Case {
    TeWindow Window;
    bool bTrailingSeparator;
    const char* Why;
  };
  const Case Cases[] = {
      {wNone, false, "no socket"},
      {wDead, true, "a socket whose program ended"},
      {wOtherUser, false, "a socket of another user is never spoken to"},
      {wAnswersZero, false, "a window that does not answer 1 is passed over"},
      {wHangs, false, "a window that does not answer in time is passed over"},
  };
  for (const Case& C : Cases) {
    // A new folder for each row, so a start record from an earlier row cannot pass for this one's.
    TFakeInstall Install;
    TPlatRegistry::WriteValue(prrLocalMachine, InstallKey40, "Path",
                              TPlatRegValue::String(Install.Folder().string() + (C.bTrailingSeparator ? "/" : "")));
    std::unique_ptr<TFakeMainWindow> Window;
    if (C.Window == wDead) LeaveDeadSocket();
    // The argument is the fake's reply: 0 for a refusal, a negative number for no reply at all,
    // and 1 for the other user's window. That last one would be accepted if it were asked, so only
    // the peer check can keep it from being used.
    if (C.Window == wOtherUser || C.Window == wAnswersZero || C.Window == wHangs)
      Window = std::make_unique<TFakeMainWindow>(C.Window == wAnswersZero ? 0 : C.Window == wHangs ? -1 : 1);
    // The time a query waits is no part of the case: only that the wait ends.
    AddInSetQueryTimeout(C.Window == wHangs ? 100 : 5000);
    // The fake window runs in this process under the same user id, so the inverted check makes it
    // look like another user's.
    if (C.Window == wOtherUser) AddInSetPeerCheck([](uid_t Uid) { return Uid != ::getuid(); });

    ActivateOrStartMainProgram();

    const std::vector<std::string> Record = Install.WaitForStart();
    const std::string Program = (Install.Folder() / "KepFind").string();
    // The record holds argv[0], the argument count and the working folder. The count is 0 because
    // the shell's $# leaves out the program's own name.
    EXPECT_EQ(Record, (std::vector<std::string>{Program, "0", Install.Folder().string()})) << C.Why;
    if (C.Window == wOtherUser) {
      EXPECT_TRUE(Window->Messages().empty()) << C.Why;
    } else if (C.Window == wAnswersZero || C.Window == wHangs) {
      // Only the first query was sent: without an answer of 1 the second one, with lParam 2, does
      // not follow.
      EXPECT_EQ(Window->Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}})) << C.Why;
    }
    EXPECT_TRUE(Logged("Started \"" + Program + "\"")) << C.Why;
    // The next row's window belongs to this user and has to be spoken to, so the inverted check
    // must not stay.
    AddInSetPeerCheck(nullptr);
    Window.reset();
  }
}

TEST_F(AddInMainProgramTest, RaisesARunningMainWindowInsteadOfStartingASecondProgram) {
  TFakeInstall Install;
  TPlatRegistry::WriteValue(prrLocalMachine, InstallKey40, "Path", TPlatRegValue::String(Install.Folder().string()));
  TFakeMainWindow Window;
  ActivateOrStartMainProgram();
  // A first query answered with 1 leads to a second with lParam 2, and the program is not started.
  EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}}));
  EXPECT_FALSE(Logged("Started")) << "the start is synchronous: no line, no program";
  EXPECT_FALSE(Install.Started());
}

TEST_F(AddInMainProgramTest, StartsNothingWithoutAnAbsoluteInstallPath) {
  // No window and no path: nothing happens and nothing is said.
  ActivateOrStartMainProgram();
  // The log is checked before the relative path is written, since that path does produce a line.
  EXPECT_TRUE(Log.empty());
  // A relative path would start whatever lies under the host's working folder.
  TPlatRegistry::WriteValue(prrLocalMachine, InstallKey40, "Path", TPlatRegValue::String("KEP Vazo"));
  ActivateOrStartMainProgram();
  EXPECT_TRUE(Logged("Install path \"KEP Vazo\" is not absolute")) << (Log.empty() ? "" : Log.front());
  EXPECT_FALSE(Logged("Started"));
}

TEST_F(AddInMainProgramTest, CloseRaisesThenPostsCloseAndNeverStartsTheProgram) {
  TFakeInstall Install;
  TPlatRegistry::WriteValue(prrLocalMachine, InstallKey40, "Path", TPlatRegValue::String(Install.Folder().string()));
  {
    TFakeMainWindow Window;
    CloseMainProgram();
    // The close message is posted without waiting for a reply, so it may arrive after
    // CloseMainProgram has returned; the test waits for all three.
    EXPECT_EQ(Window.WaitFor(3),
              (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}, {C_WM_CLOSE, 5, 2}}));
  }
  {
    TFakeMainWindow Window(0);
    CloseMainProgram();
    EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}})) << "a window that does not answer 1";
  }
  // Both fake windows are gone by now, so this call finds no listener and must still not start the
  // program.
  CloseMainProgram();
  EXPECT_FALSE(Logged("Started"));
  EXPECT_FALSE(Install.Started());
}
