// Every control does what it says: the real program runs every command of its registry in each
// place a person works from (the message list, the folder pane, the reading pane, and the window
// without a catalog) and the sweep hook (KEPFIND_TEST_SWEEP, app/KfTestSweep) says what each
// one did. A visible, enabled command must do something a person can see: show a window, hand a
// target to the desktop, queue a task or change the window's state. One that cannot is hidden
// or disabled, unless the table below says why not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatProcess.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindCatalogFixture.h"
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

// The commands the sweep does not run: they end the program, or the catalog that the later
// places need (the sweep closes the catalog itself, through its command, for the last place).
const std::map<std::string, std::string> C_NotRun = {
    {"MFileExit", "ends the program"},
    {"MFileCloseCatalog", "ends the catalog; the sweep runs it itself to reach the window without a catalog"},
    {"MViewResetLayout", "builds the window's arrangement anew (and asks for a restart): the places after it are gone"},
    {"MViewResetAdvLayout", "builds the window's arrangement anew: the places after it are gone"},
    {"MPaneViewBottom", "builds the window's arrangement anew (and asks for a restart): the places after it are gone"},
    {"MPaneViewRight", "builds the window's arrangement anew (and asks for a restart): the places after it are gone"},
    {"MPaneViewOff", "hides the reading pane, one of the places"},
};

// Visible and enabled on purpose without an effect that the sweep can see, each with its reason
// ("<place> <name>" for one place only).
const std::map<std::string, std::string> C_Purposeful = {
    {"MFileCatalogList", "stands for the recent catalogs, which the File menu lists in its place"},
    {"MItemQuickFileMruList", "stands for the recent Quick File folders, which the menu lists in its place"},
    {"MFolderExpandAll", "the fixture's folder tree has no nested folders to expand"},
    {"MFolderCollapseAll", "the fixture's folder tree has no nested folders to collapse"},
    {"MViewCorresp", "shows the Correspondent view, which the places already show"},
    {"MItemPrev", "the list's first message is selected in every place (the view filter's commands, run last in "
                  "each place, show the list afresh): there is none before it"},
    // G2 item commands:
    // The item commands below are enabled by their rule but run nothing, by design: they keep
    // their caption, key and place because menus, bars and other commands name them. Most are
    // shown in no menu or bar at all (only a key, where they have one, reaches them).
    {"MItemReorganizeMessage", "runs nothing by design (shown nowhere; key Ctrl+Shift+E only)"},
    {"MItemNewMessageTo", "runs nothing by design (shown nowhere; key Ctrl+E only)"},
    {"MItemOpenContact", "runs nothing by design (shown nowhere; key Ctrl+Shift+O only)"},
    {"MItemMove", "runs nothing by design (shown nowhere; the folder pane's Move follows its state over messages)"},
    {"MItemCopy", "runs nothing by design (shown nowhere)"},
    {"MItemPermanentDelete", "runs nothing by design (in no menu; key Shift+Del only)"},
    {"MItemBlockSender", "runs nothing by design (shown nowhere; key Ctrl+Shift+X only)"},
    {"MItemDoLaterSetFolder", "runs nothing by design (shown nowhere: snoozing is switched off)"},
    {"MItemQuickFile", "runs nothing by design (shown nowhere; key Ctrl+I)"},
    {"MItemQuickFileSetFolder", "runs nothing by design (shown nowhere)"},
    {"MItemQuickFileClearList", "runs nothing by design; the Quick File flyout that lists it is shown nowhere"},
    {"mMessageNote", "runs nothing by design (shown nowhere): the reading pane hosts the message note itself"},
    // G3 folder and view commands:
    {"list MFolderMove", "with a message focused it shows the state of File to Any Folder and leaves the work to it"},
    {"preview MFolderMove", "with a message focused it shows the state of File to Any Folder and leaves the work to it"},
    {"list MFolderNew", "with a message focused it hands over to Reorganize Message, which does nothing"},
    {"preview MFolderNew", "with a message focused it hands over to Reorganize Message, which does nothing"},
    {"nocatalog MRebuildConversation", "rebuilds the active message list's conversations: without a catalog there is no list"},
    {"MFolderMakeCurrent", "moves the correspondent under the Current system folder (CltFolderOperationsTest."
                           "MoveGoesUnderTheNearestGroupAndACancelledPickerMovesNothing); the places' tree lists the "
                           "correspondents flat, so its row stays where it was"},
    {"MFolderMakeDormant", "moves the correspondent under the Dormant system folder (CltFolderOperationsTest."
                           "MoveGoesUnderTheNearestGroupAndACancelledPickerMovesNothing); the places' tree lists the "
                           "correspondents flat, so its row stays where it was"},
    // In every place: how far the panes are from their limits when the command runs depends on when the
    // offscreen window settled its size, which a busy machine delays.
    {"MViewIncreasePreview", "the window is too narrow to resize: the list is at its smallest width and the reading "
                             "pane keeps 300 pixels (CltDockingManagerTest.ListSizesStayWithinTheirLimits resizes)"},
    {"MViewDecreasePreview", "the window is too narrow to resize: the list is at its smallest width and the reading "
                             "pane keeps 300 pixels (CltDockingManagerTest.ListSizesStayWithinTheirLimits resizes)"},
    {"MViewBack", "the history's last place is the place itself (\"Back to Correspondent [<the folder>]\"): Vazo "
                  "Correspondent, run before it, records the place and then shows the Correspondents view, which "
                  "the places already show; ActFolderCommandsTest."
                  "BackReturnsToTheViewAndFolderLeftAndItsHintNamesThePlace goes back"},
    // G1 file, tools, help:
    {"MFileSaveAsText", "the main window offers it in no menu, bar or ribbon and no key runs it"},
    {"MFilePrint", "the main window offers it in no menu, bar or ribbon and no key runs it; it hands the selected "
                   "messages to the print dialog, which the offscreen program has nobody to show to (it logs that "
                   "instead, which the test checks)"},
    {"MHelpTutorial", "the main window offers it in no menu, bar or ribbon and no key runs it; it has no page"},
    {"MHelpQuestions", "the main window offers it in no menu, bar or ribbon and no key runs it; it has no page"},
    {"MHelpKeyboard", "the main window offers it in no menu, bar or ribbon and no key runs it; it has no page"},
    {"MHelpSymbols", "the main window offers it in no menu, bar or ribbon and no key runs it; it has no page"},
    {"MHelpRefer", "the main window offers it in no menu, bar or ribbon and no key runs it; it has no page"},
    {"nocatalog MHelpWhatsThis", "no control has the focus in the window without a catalog, and What's This? asks "
                                 "the focused control for its topic"},
    {"MToolsRules", "subject rules have no editor: the Tools menu keeps the command, which does nothing, by design"},
    {"MToolsFindCategory", "the window has no Category view to go to: the command does nothing, by design"},
    {"MToolsFindInView", "puts the focus in the folder pane's find box "
                         "(TCltFolderViewTest.KeysMoveBetweenTheTreeAndTheFindBox), where Vazo Correspondent, run "
                         "just before it, already left the focus"},
};

// Visible but disabled in every place, on purpose, each with its reason.
const std::map<std::string, std::string> C_AlwaysDisabled = {
    {"MGlobalCut", "works on the selected text of an edit box, which none of the places has"},
    {"MGlobalCopy", "works on the selected text of an edit box or the reading pane, which none of the places has"},
    {"MGlobalPaste", "works in an edit box, which none of the places has"},
    {"MGlobalDelete", "works in an edit box, which none of the places has"},
    {"GlobalCtrlTab", "moves between the list's two panes; the second one is off"},
    {"MViewForward", "a step forward exists only after a step back, which no place has taken"},
    {"mExpandAll", "works in the conversation view, which is off in the places"},
    {"mCollapseAll", "works in the conversation view, which is off in the places"},
    // G3 folder and view commands:
    {"MExportCorrespondentAddresses", "a command this program does not have: never enabled, its menu item hidden"},
    {"MImportExportCategories", "a command this program does not have: never enabled, its menu item hidden"},
    {"MFolderJumptoOutlook", "with the ribbon it stays in sight, disabled, for a folder that has no Outlook folder to "
                             "show, as the places' correspondent has not"},
    {"MToolsViewTasks", "enabled only while a background task is queued or running, which none is in the places "
                        "(StatusWindowsTest.ViewTasksOpensTheTasksWindowWithoutAMessage opens the window)"},
    // The view filter's commands:
    {"MFilterClearToolbar", "enabled only while a filter criterion is set, and the sweep sets each one back "
                            "(ActFilterGroupTest.DisableSwitchesTheFilterAndRefreshesTheFoldersOnlyWhenTheyAreConcerned)"},
    {"MFilterClear", "enabled only while a filter criterion is set, and the sweep sets each one back"},
    {"MFilterDisableToolbar", "enabled only while a filter criterion is set, and the sweep sets each one back"},
    {"MFilterDisable", "enabled only while a filter criterion is set, and the sweep sets each one back"},
    {"MFilterClassCorresp", "offered in the filter bar without a function yet: never enabled"},
    {"MFilterClassBulk", "offered in the filter bar without a function yet: never enabled"},
    {"MFilterRecipientExclusiveTo", "offered in the filter bar without a function yet: never enabled"},
    {"MFilterRecipientTo", "offered in the filter bar without a function yet: never enabled"},
    {"MFilterRecipientCcBcc", "offered in the filter bar without a function yet: never enabled"},
    {"MFilterStatusActive", "a filter this program does not have: never enabled, its bar item hidden"},
    {"MFilterStatusToDo", "a filter this program does not have: never enabled, its bar item hidden"},
    {"MFilterFolderActive", "a filter this program does not have: never enabled, its bar item hidden"},
};

struct TCommandLine {
  std::string Context, Name, Caption;
  bool bVisible = false, bEnabled = false;
  std::string Content, Effect;
};

// A command shown as a control in a bar (the age box), worked there.
struct TControlLine {
  std::string Context, Name, Bar, Class, Effect;
};

struct TReport {
  std::vector<std::string> Contexts;  // the "context" lines
  std::vector<TCommandLine> Commands;
  std::vector<TControlLine> Controls;
  bool bEnded = false;
  std::string Text;

  const TCommandLine* Find(const std::string& Context, const std::string& Name) const {
    for (const TCommandLine& C : Commands)
      if (C.Context == Context && C.Name == Name) return &C;
    return nullptr;
  }
};

std::vector<std::string> SplitTabs(const std::string& Line) {
  std::vector<std::string> Parts;
  std::stringstream S(Line);
  std::string Part;
  while (std::getline(S, Part, '\t')) Parts.push_back(Part);
  if (!Line.empty() && Line.back() == '\t') Parts.emplace_back();
  return Parts;
}

TReport ReadReport(const fs::path& File) {
  TReport R;
  std::ifstream In(File);
  std::stringstream All;
  All << In.rdbuf();
  R.Text = All.str();
  std::stringstream Lines(R.Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    const std::vector<std::string> P = SplitTabs(Line);
    if (P.empty()) continue;
    if (P[0] == "context") R.Contexts.push_back(Line);
    if (P[0] == "end") R.bEnded = true;
    if (P[0] == "control" && P.size() >= 6) R.Controls.push_back({P[1], P[2], P[3], P[4], P[5]});
    if (P[0] != "command" || P.size() < 8) continue;
    R.Commands.push_back({P[1], P[2], P[3], P[4] == "1", P[5] == "1", P[6], P[7]});
  }
  return R;
}

class KepFindSweepTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    const fs::path Config = KfTestEnv::MakeTempDir("kfsweep-config");
    FData = KfTestEnv::MakeTempDir("kfsweep-data");
    const fs::path Maildir = KfTestEnv::MakeTempDir("kfsweep-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Maildir / Sub);
    SetVar("XDG_CONFIG_HOME", Config.string());
    SetVar("XDG_DATA_HOME", FData.string());
    SetVar("MAILDIR", Maildir.string());
    TPlatRegistry::ResetCache();
    // A small mail folder: the first messages of the default corpus, most of them to the list
    // address that is the user's own here, so the folder pane has correspondents.
    std::vector<fs::path> Files;
    for (const auto& Entry : fs::directory_iterator(fs::path(KEPFIND_CORPORA) / "default" / "cur"))
      Files.push_back(Entry.path());
    std::sort(Files.begin(), Files.end());
    Files.resize(std::min<size_t>(Files.size(), 30));
    int Serial = 0;
    for (const fs::path& File : Files)
      fs::copy_file(File, Maildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
    KfMakeTestCatalog("Desk", true, "notmuch@notmuchmail.org");
  }

  // Runs the program with the sweep; the desktop's opener is a script that notes its argument.
  TReport Sweep() {
    const fs::path Scratch = KfTestEnv::MakeTempDir("kfsweep-run");
    const fs::path Report = Scratch / "sweep.txt";
    const fs::path Bin = Scratch / "bin";
    fs::create_directories(Bin);
    {
      std::ofstream Opener(Bin / "xdg-open");
      Opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << Report.string() << ".opened'\n";
    }
    fs::permissions(Bin / "xdg-open", fs::perms::owner_all);
    const char* Path = std::getenv("PATH");
    SetVar("PATH", Bin.string() + ":" + (Path ? Path : "/usr/bin:/bin"));
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
    SetVar("KEPFIND_TEST_SWEEP", Report.string());
    std::string Skip;
    for (const auto& [Name, Why] : C_NotRun) Skip += (Skip.empty() ? "" : ",") + Name;
    SetVar("KEPFIND_TEST_SWEEP_SKIP", Skip);
    const int Exit = TPlatProcess::Run({"timeout", "540", KEPFIND_EXE, "-o", "Desk"});
    EXPECT_EQ(Exit, 0) << "the program ran the sweep and ended";
    const char* BinaryDir = std::getenv("KEPFIND_TEST_BINARY_DIR");
    std::error_code Ec;
    fs::copy_file(Report, fs::path(BinaryDir ? BinaryDir : ".") / "KepFindSweep.txt",
                  fs::copy_options::overwrite_existing, Ec);
    return ReadReport(Report);
  }

  fs::path FData;
};

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Whether the effect is one a person sees as the command doing its work: the program's error
// window alone is not, nor a line in the program's log.
bool DidSomething(const std::string& Effect) {
  if (Effect.empty() || Effect == "none") return false;
  std::stringstream S(Effect);
  std::string Part;
  while (std::getline(S, Part, ';')) {
    const size_t First = Part.find_first_not_of(' ');
    Part = First == std::string::npos ? "" : Part.substr(First);
    if (!Part.empty() && !Has(Part, "window:TLumExceptionForm/") && Part.rfind("log:", 0) != 0) return true;
  }
  return false;
}

TEST_F(KepFindSweepTest, EveryVisibleEnabledCommandDoesSomethingInEveryPlace) {
  const TReport R = Sweep();
  ASSERT_TRUE(R.bEnded) << "the sweep went through every place\n" << R.Text;
  // Each place was reached: the commands saw the content a person there has.
  const std::map<std::string, std::string> C_Places = {
      {"list", "content=list"}, {"folder", "content=view"}, {"preview", "content=preview"}, {"nocatalog", "content=none"}};
  ASSERT_EQ(R.Contexts.size(), C_Places.size()) << R.Text;
  for (const std::string& Line : R.Contexts) {
    const std::vector<std::string> P = SplitTabs(Line);
    ASSERT_GE(P.size(), 3u) << Line;
    ASSERT_TRUE(C_Places.count(P[1])) << Line;
    EXPECT_EQ(P[2], C_Places.at(P[1])) << Line;
    if (P[1] != "nocatalog") {
      EXPECT_TRUE(Has(Line, "selected=1")) << "a message is selected\n" << Line;
    }
  }
  ASSERT_GT(R.Commands.size(), 4u * 100) << "the registry's commands in every place";

  // A visible, enabled command does something; one that cannot is hidden or disabled.
  std::string Dead, Errors;
  std::map<std::string, std::pair<bool, bool>> EverVisibleEnabled;  // name: (visible, enabled) in any place
  for (const TCommandLine& C : R.Commands) {
    auto& [bVisible, bEnabled] = EverVisibleEnabled[C.Name];
    bVisible = bVisible || C.bVisible;
    bEnabled = bEnabled || C.bEnabled;
    if (!C.bVisible || !C.bEnabled || C.Effect == "skipped") continue;
    if (Has(C.Effect, "window:TLumExceptionForm/")) Errors += "  " + C.Context + " " + C.Name + ": " + C.Effect + "\n";
    if (DidSomething(C.Effect) || C_Purposeful.count(C.Name) || C_Purposeful.count(C.Context + " " + C.Name)) continue;
    Dead += "  " + C.Context + " " + C.Name + " '" + C.Caption + "': " + C.Effect + "\n";
  }
  // A command shown as a control does something from every bar that shows it: a control that
  // is a plain button where a box belongs (the command's widget taken by another bar) does not.
  for (const TControlLine& C : R.Controls) {
    const TCommandLine* Command = R.Find(C.Context, C.Name);
    if (!Command || !Command->bVisible || !Command->bEnabled) continue;
    if (DidSomething(C.Effect) || C_Purposeful.count(C.Name) || C_Purposeful.count(C.Context + " " + C.Name)) continue;
    Dead += "  " + C.Context + " " + C.Name + " in " + C.Bar + " (" + C.Class + "): " + C.Effect + "\n";
  }
  EXPECT_TRUE(Dead.empty()) << "visible and enabled, but nothing to be seen happens:\n" << Dead;
  EXPECT_TRUE(Errors.empty()) << "the command ends in the program's error window:\n" << Errors;
  std::string NeverEnabled;
  for (const auto& [Name, State] : EverVisibleEnabled)
    if (State.first && !State.second && !C_AlwaysDisabled.count(Name)) NeverEnabled += "  " + Name + "\n";
  EXPECT_TRUE(NeverEnabled.empty()) << "shown in a menu but disabled in every place:\n" << NeverEnabled;
  for (const auto& [Name, Why] : C_NotRun) EXPECT_TRUE(EverVisibleEnabled.count(Name)) << Name << " is in the registry";
  for (const auto& [Name, Why] : C_Purposeful) {
    const std::string Bare = Name.substr(Name.find(' ') + 1);
    EXPECT_TRUE(EverVisibleEnabled.count(Bare)) << Name << ": a table row names a command of the registry";
  }

  // The commands whose wiring went missing before, by what they must do.
  // The item commands act on the focused content: not on the list's selection from the folder pane.
  for (const char* Name : {"MItemOpen", "MItemReply", "MItemReplyAll", "MItemForward", "MItemJumpToFolder",
                           "MItemProperties"}) {
    const TCommandLine* InFolders = R.Find("folder", Name);
    const TCommandLine* InList = R.Find("list", Name);
    ASSERT_TRUE(InFolders && InList) << Name;
    EXPECT_TRUE(InList->bEnabled) << Name << " works on the list's message";
    EXPECT_FALSE(InFolders->bEnabled) << Name << " is disabled while the folder pane has the focus";
  }
  // Help hands its topic to the desktop, or shows the help window.
  for (const char* Name : {"MHelpHelp", "MHelpGettingStarted"}) {
    const TCommandLine* Help = R.Find("list", Name);
    ASSERT_TRUE(Help) << Name;
    EXPECT_TRUE(Has(Help->Effect, "url:") || Has(Help->Effect, "window:")) << Name << ": " << Help->Effect;
  }
  // The background tasks' window is offered in its menu, and opens only while a task is queued or
  // running (StatusWindowsTest.ViewTasksOpensTheTasksWindowWithoutAMessage): on a slow machine the
  // first synchronisation's tasks may still be there when the sweep reaches it.
  const TCommandLine* Tasks = R.Find("list", "MToolsViewTasks");
  ASSERT_TRUE(Tasks);
  EXPECT_TRUE(Tasks->bVisible && (!Tasks->bEnabled || Has(Tasks->Effect, "window:TFormTaskStatus")))
      << Tasks->Effect;
  // The view filter's commands are run too; the age box is a box in the classic filter bar and
  // in the ribbon's Filter tab, and choosing an age there filters the list.
  for (const char* Name : {"MFilterStatusUnread", "MFilterDirectionIn", "MDateFromTo", "MFilterAge"}) {
    const TCommandLine* Filter = R.Find("list", Name);
    ASSERT_TRUE(Filter) << Name << " is swept";
    EXPECT_TRUE(Filter->bVisible && Filter->bEnabled) << Name;
  }
  for (const char* Bar : {"BarFilter", "BarManagerBar6Items"}) {
    const TControlLine* Age = nullptr;
    for (const TControlLine& C : R.Controls)
      if (C.Context == "list" && C.Name == "MFilterAge" && C.Bar == Bar) Age = &C;
    ASSERT_TRUE(Age) << "the age command is shown in " << Bar << "\n" << R.Text;
    EXPECT_EQ(Age->Class, "QComboBox") << Bar;
    EXPECT_TRUE(Has(Age->Effect, "state:") && (Has(Age->Effect, "list") || Has(Age->Effect, "caption")))
        << Bar << ": " << Age->Effect;
  }
  // File > Print hands the list's selected message to the print dialog, which the offscreen
  // program says in its log it has nobody to show to.
  const TCommandLine* Print = R.Find("list", "MFilePrint");
  ASSERT_TRUE(Print);
  EXPECT_TRUE(Has(Print->Effect, "log:Print dialog not shown (no user interface)")) << Print->Effect;
  // View > View offers exactly the views the window has.
  for (const char* Name : {"MViewHot", "MViewBulk", "MViewCategory", "MViewStatus", "MViewDate", "MViewAttach"}) {
    const TCommandLine* View = R.Find("list", Name);
    ASSERT_TRUE(View) << Name;
    EXPECT_FALSE(View->bVisible) << Name << ": the window has no such view";
  }
  for (const char* Name : {"MViewCorresp", "MViewSearch", "MViewOutlook"}) {
    const TCommandLine* View = R.Find("list", Name);
    ASSERT_TRUE(View) << Name;
    EXPECT_TRUE(View->bVisible && View->bEnabled) << Name;
  }
}

}  // namespace
