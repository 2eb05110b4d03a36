// The filter commands offscreen: the bar's buttons and the age box change the view filter and
// announce the change; the filter bar is restored at start-up and saved at close.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <fstream>
#include <sstream>
#include <string>

#include "Lum/LumEnvironment.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuSortKey.h"
#include "Zu/ZuUIState.h"
#include "ZuA/ActFilter.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderTreeLogic.h"
#include "ZuC/Ui/FrameSummaryTree.h"
#include "ZuS/Srv/TxnData.h"

namespace {

// Fake clock: GNow holds a UTC value, and SetUp installs TestUtcNow so that code asking for the
// current time gets this fixed moment instead of the machine's.
double GNow = 0;
double TestUtcNow() { return GNow; }

// Goes through TLumTimestamp's own local-to-UTC conversion, so the tests can state wall-clock
// times and need not assume a particular time zone.
double LocalToUtc(double L) {
  TLumTimestamp T;
  T.PutLocalDateTime(L);
  return T.GetUTCDateTime();
}
// Seconds and milliseconds stay zero through the S{} initialisation, so results fall exactly on a
// minute and midnight is the default.
double Local(int Y, int M, int D, int h = 0, int m = 0) {
  SYSTEMTIME S{};
  S.wYear = uint16_t(Y);
  S.wMonth = uint16_t(M);
  S.wDay = uint16_t(D);
  S.wHour = uint16_t(h);
  S.wMinute = uint16_t(m);
  return TLumTimestamp::SystemTimeToDateTime(S);
}

// Fills only the direction and the date key; a test that needs another field, such as IsUnread,
// sets it on the result. The key is built from UTC in descending order, so callers pass local time
// and leave the conversion to this helper.
TrTxnDataShortcut Row(TeMdoDirection eDirection, double LocalTime) {
  TrTxnDataShortcut S;
  S.Direction = eDirection;
  S.DateTimeKey = DateTimeToKey(LocalToUtc(LocalTime), zuSortDescending);
  return S;
}

// Reads the whole log on each call. A log that cannot be opened gives an empty string, so a log
// not yet written counts as zero entries.
std::string ReadErrorLog() {
  std::ifstream In(TLumEnvironment::Instance().FErrorLog);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The search resumes one character after the last hit, not after its end, so overlapping matches
// count too: "aa" occurs twice in "aaa".
size_t Count(const std::string& Text, const std::string& What) {
  size_t N = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) ++N;
  return N;
}

// Runs each test against a freshly initialised filter singleton with a command group built on it.
// The two announcers only count, which lets a test tell a refresh of the message list from a
// refresh of the folders.
class ActFilterGroupTest : public testing::Test {
 protected:
  // The order matters: globals and configuration come up before the filter, the clock is fixed
  // before the filter can ask for the time, and the group is built last because it takes the
  // filter instance. The closing UpdateActions(true) puts the commands in their state for an open
  // catalog.
  void SetUp() override {
    TPlatRegistry::ResetCache();
    InitializeZuGlobal();
    InitializeZuConfiguration();
    // Thursday 10 December 2026, 15:00 local time.
    GNow = LocalToUtc(Local(2026, 12, 10, 15, 0));
    SetUTCNowFunc(&TestUtcNow);
    InitializeActFilter();
    FGroup = std::make_unique<TActFilterGroup>(TActFilterLogic::Instance());
    FGroup->SetAnnouncers([this] { ++FSummaryAnnounced; }, [this] { ++FFolderAnnounced; });
    FGroup->UpdateActions(true);
  }
  // Undoes SetUp in reverse. The group goes first because it was built on the filter instance that
  // FinalizeActFilter ends. The globals are then initialised once more, so code running after this
  // fixture finds them present.
  void TearDown() override {
    FGroup.reset();
    FinalizeActFilter();
    SetUTCNowFunc(nullptr);
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    InitializeZuGlobal();
    TPlatRegistry::ResetCache();
  }

  TActFilterLogic& Filter() { return TActFilterLogic::Instance(); }
  QAction* A(TActFilterGroup::TeCommand C) { return FGroup->Action(C); }
  // Checks the announcements since the previous call and then zeroes both counters, so each call
  // covers only the steps just before it. EXPECT does not abort, so the reset happens even after a
  // mismatch and one failure does not spill into the next check.
  void Announced(int Summary, int Folder, const char* Why) {
    EXPECT_EQ(FSummaryAnnounced, Summary) << Why;
    EXPECT_EQ(FFolderAnnounced, Folder) << Why;
    FSummaryAnnounced = FFolderAnnounced = 0;
  }

  std::unique_ptr<TActFilterGroup> FGroup;
  int FSummaryAnnounced = 0;
  int FFolderAnnounced = 0;
};

}  // namespace

TEST_F(ActFilterGroupTest, EveryCommandHasItsBarItemNameAndItsState) {
  // The rows must stay in the order in which the group creates its actions, since the loop below
  // pairs them by index. MFilterIdentity is the one command expected to be hidden.
  struct Case { const char* Name; bool bEnabled; bool bVisible; };
  // With a catalog open and no criterion set.
  const Case Cases[TActFilterGroup::CommandCount] = {
      {"MFilterClearToolbar", false, true},  {"MFilterClear", false, true},
      {"MFilterDisableToolbar", false, true}, {"MFilterDisable", false, true},
      {"MFilterClassCorresp", false, true},  {"MFilterClassBulk", false, true},
      {"MFilterStatusActive", false, true},  {"MFilterStatusNotFiled", true, true},
      {"MFilterStatusToDo", false, true},    {"MFilterStatusUnread", true, true},
      {"MFilterStatusFlagged", true, true},  {"MFilterStatusImportant", true, true},
      {"MFilterFolderUnread", true, true},   {"MFilterFolderActive", false, true},
      {"MFilterRecipientExclusiveTo", false, true}, {"MFilterRecipientTo", false, true},
      {"MFilterRecipientCcBcc", false, true}, {"MFilterDirectionIn", true, true},
      {"MFilterDirectionOut", true, true},   {"MFilterIdentity", false, false},
      {"MFilterAge", true, true},            {"MDateFromTo", true, true},
  };
  // ASSERT rather than EXPECT: the loop indexes the list up to CommandCount, and a shorter list
  // would be read past its end.
  ASSERT_EQ(FGroup->Actions().size(), size_t(TActFilterGroup::CommandCount));
  for (int i = 0; i < TActFilterGroup::CommandCount; ++i) {
    QAction* Action = FGroup->Actions()[size_t(i)];
    EXPECT_EQ(Action->objectName().toStdString(), Cases[i].Name) << "creation order";
    EXPECT_EQ(FGroup->Action(QString(Cases[i].Name)), Action);
    EXPECT_EQ(Action->isEnabled(), Cases[i].bEnabled) << Cases[i].Name;
    EXPECT_EQ(Action->isVisible(), Cases[i].bVisible) << Cases[i].Name;
  }
  // One action per key: a second one would make the key ambiguous, and neither would run.
  EXPECT_EQ(A(TActFilterGroup::Clear)->shortcut(), QKeySequence("Ctrl+Shift+L"));
  EXPECT_EQ(A(TActFilterGroup::Disable)->shortcut(), QKeySequence("Ctrl+L"));
  EXPECT_TRUE(A(TActFilterGroup::ClearToolbar)->shortcut().isEmpty());
  EXPECT_TRUE(A(TActFilterGroup::DisableToolbar)->shortcut().isEmpty());

  // With no catalog open only the always-disabled rules hold nothing back: all are off.
  FGroup->UpdateActions(false);
  for (QAction* Action : FGroup->Actions()) EXPECT_FALSE(Action->isEnabled()) << Action->objectName().toStdString();
}

TEST_F(ActFilterGroupTest, ReceivedHidesSentRowsAndTheListCaptionSaysFilterOn) {
  A(TActFilterGroup::DirectionIn)->trigger();
  Announced(1, 1, "the filter went on: the list, and the folders once through WasDisabled");
  const double Today = Local(2026, 12, 10, 9, 0);
  // True means the row is hidden. With Received pressed, a message sent today at 09:00 is hidden
  // and a received one of the same time stays.
  EXPECT_TRUE(Filter().IsShortcutFiltered(Row(mdoDirectionSend, Today), zuNoFolder, mdoFolderInbox));
  EXPECT_FALSE(Filter().IsShortcutFiltered(Row(mdoDirectionReceive, Today), zuNoFolder, mdoFolderInbox));

  TCltFolder Inbox;
  Inbox.FolderName = u"Inbox";
  Inbox.SourceFolderType = mdoFolderInbox;
  TFrameSummaryTree Frame;
  Frame.SetHeaderCaption(&Inbox);
  EXPECT_EQ(Frame.Caption()->text().toStdString(), "Inbox  [Filter on]");

  // Sent while Received is pressed: only Sent stays, Received shows raised after the update.
  A(TActFilterGroup::DirectionOut)->trigger();
  // The checked states are compared only after this refresh, which brings the buttons in line with
  // the filter's new direction.
  FGroup->UpdateActions(true);
  EXPECT_EQ(Filter().Direction(), TteMdoDirection{mdoDirectionSend});
  EXPECT_FALSE(A(TActFilterGroup::DirectionIn)->isChecked());
  EXPECT_TRUE(A(TActFilterGroup::DirectionOut)->isChecked());

  // Raised again: no criterion, the filter goes off and the caption is the name.
  A(TActFilterGroup::DirectionOut)->trigger();
  EXPECT_FALSE(Filter().Enabled());
  // The caption is asked for again because the test connects nothing that would refresh this frame
  // when the filter changes.
  Frame.SetHeaderCaption(&Inbox);
  EXPECT_EQ(Frame.Caption()->text().toStdString(), "Inbox");
}

TEST_F(ActFilterGroupTest, NotFiledWithShiftSelectsTheFiledMessagesAndPressingAgainClearsBoth) {
  bool bShift = true;
  // Replaces the keyboard state with a local variable captured by reference, so the assignment to
  // bShift further down changes what the next trigger sees.
  TActFilterGroup::SetShiftQuery([&] { return bShift; });
  A(TActFilterGroup::StatusNotFiled)->trigger();
  EXPECT_TRUE(Filter().StatusFlags().Contains(zuIsFiled));
  EXPECT_FALSE(Filter().StatusFlags().Contains(zuIsNotFiled));
  EXPECT_TRUE(A(TActFilterGroup::StatusNotFiled)->isChecked());
  // Shift still counts as held here, yet the press clears instead of selecting again: a button
  // that shows pressed for either of the two flags removes whichever is set.
  A(TActFilterGroup::StatusNotFiled)->trigger();
  EXPECT_TRUE(Filter().StatusFlags().Empty());
  bShift = false;
  A(TActFilterGroup::StatusNotFiled)->trigger();
  EXPECT_EQ(Filter().StatusFlags(), TteZuStatusFlags{zuIsNotFiled});
}

TEST_F(ActFilterGroupTest, DisableSwitchesTheFilterAndRefreshesTheFoldersOnlyWhenTheyAreConcerned) {
  A(TActFilterGroup::StatusUnread)->trigger();
  Announced(1, 1, "on from off");
  FGroup->UpdateActions(true);
  // Disable starts out disabled, as no criterion is set in SetUp, and Qt ignores trigger() on a
  // disabled action. Without the update above, the steps below would do nothing.
  ASSERT_TRUE(A(TActFilterGroup::Disable)->isEnabled());
  EXPECT_FALSE(A(TActFilterGroup::Disable)->isChecked());

  A(TActFilterGroup::Disable)->trigger();
  EXPECT_FALSE(Filter().Enabled());
  EXPECT_TRUE(A(TActFilterGroup::DisableToolbar)->isChecked()) << "both twins show the filter off";
  Announced(1, 0, "off, no folder criterion: the list only");

  A(TActFilterGroup::DisableToolbar)->trigger();
  EXPECT_TRUE(Filter().Enabled());
  Announced(1, 1, "back on: the folders too, through WasDisabled");

  // The filter is already on at this point, so there is no change from off to on that would
  // refresh the message list as well.
  A(TActFilterGroup::FolderUnread)->trigger();
  Announced(0, 1, "the folder toggle announces the folders only");
  EXPECT_TRUE(TCltFolderTreeLogic::IsFolderFilterEnabled()) << "the folder pane asks the filter";
  A(TActFilterGroup::Disable)->trigger();
  Announced(1, 1, "off with a folder criterion: both");

  // Clear runs while the filter is switched off but still holds the unread and folder criteria, so
  // this also shows that clearing works from the off state.
  A(TActFilterGroup::Clear)->trigger();
  Announced(1, 1, "clear announces both");
  FGroup->UpdateActions(true);
  EXPECT_FALSE(Filter().AreFiltersSet());
  EXPECT_FALSE(A(TActFilterGroup::Clear)->isEnabled());
  EXPECT_FALSE(A(TActFilterGroup::StatusUnread)->isChecked());
  EXPECT_FALSE(A(TActFilterGroup::FolderUnread)->isChecked());
}

TEST_F(ActFilterGroupTest, TypedAgeTextSelectsItsEntryAndTextThatMatchesNothingKeepsTheAge) {
  QMainWindow Window;
  auto* Bar = Window.addToolBar("Filters");
  FGroup->AddToToolBar(Bar);
  // Wide enough for the whole bar: items that do not fit go to its extension menu, hidden.
  Window.resize(1400, 200);
  Window.show();
  QComboBox* Box = FGroup->AgeBox();
  ASSERT_TRUE(Box->isVisible());
  QLineEdit* Edit = Box->lineEdit();
  // Selecting everything first makes the keys replace the old text instead of adding to it; Return
  // then commits the entry.
  auto Type = [&](const char* Text) {
    Edit->setFocus();
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    QTest::keyClick(Edit, Qt::Key_Return);
  };

  // The missing blank does not matter: "2weeks" finds the entry "2 weeks", which sets 14 days, and
  // the box then shows the entry's own spelling.
  Type("2weeks");
  EXPECT_EQ(Filter().AgeInDays(), 14);
  EXPECT_EQ(Box->currentText().toStdString(), "2 weeks");
  Announced(1, 1, "the filter went on: the list, and the folders once");

  const double EightDaysAgo = Local(2026, 12, 2, 12, 0);
  const double Today = Local(2026, 12, 10, 9, 0);
  // Each text must leave 14 days in force. The row from 2 December is eight days old, so it still
  // shows under 14 days but would vanish if the age had slipped to 7.
  for (const char* Text : {"zz", "2 Weeks", "x"}) {
    Type(Text);
    EXPECT_EQ(Filter().AgeInDays(), 14) << Text;
    EXPECT_EQ(Box->currentText().toStdString(), "2 weeks") << Text;
    EXPECT_FALSE(Filter().IsShortcutFiltered(Row(mdoDirectionReceive, Today), zuNoFolder, mdoFolderInbox))
        << Text << ": today's rows still show";
    EXPECT_FALSE(Filter().IsShortcutFiltered(Row(mdoDirectionReceive, EightDaysAgo), zuNoFolder, mdoFolderInbox))
        << Text;
  }
  // Covers all three texts of the loop together, since the counters were last reset after the
  // first entry.
  Announced(0, 0, "nothing changed");

  // A leading blank and a shortened unit still find "1 week". With 7 days in force, the same row
  // from 2 December is now hidden.
  Type(" 1 w");
  EXPECT_EQ(Filter().AgeInDays(), 7);
  EXPECT_EQ(Box->currentText().toStdString(), "1 week");
  EXPECT_TRUE(Filter().IsShortcutFiltered(Row(mdoDirectionReceive, EightDaysAgo), zuNoFolder, mdoFolderInbox));

  // Chosen from the list.
  Box->setCurrentIndex(15);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
  // emits it by hand to reach the group's handler.
  emit Box->activated(15);
  EXPECT_EQ(Filter().AgeInDays(), 365);

  // Refreshes the actions so that Clear is enabled; a disabled action would ignore the trigger.
  FGroup->UpdateActions(true);
  A(TActFilterGroup::Clear)->trigger();
  EXPECT_EQ(Filter().AgeInDays(), 0);
  EXPECT_EQ(Box->currentText().toStdString(), "");
}

TEST_F(ActFilterGroupTest, TheAgeBoxTakesTypingKeysAndTellsTheRegistryWhenItHasTheFocus) {
  QMainWindow Window;
  auto* Bar = Window.addToolBar("Filters");
  FGroup->AddToToolBar(Bar);
  // A second widget that can take the focus, so that the test can make the age box lose it.
  auto* Other = new QLineEdit(&Window);
  Window.setCentralWidget(Other);
  // A window command on Space (as the list's commands have) must not take the box's blank.
  int SpaceRuns = 0;
  auto* Space = new QAction(&Window);
  Space->setShortcut(QKeySequence(Qt::Key_Space));
  QObject::connect(Space, &QAction::triggered, [&] { ++SpaceRuns; });
  Window.addAction(Space);
  int Enters = 0, Exits = 0;
  FGroup->SetEditFocusHandlers([&] { ++Enters; }, [&] { ++Exits; });
  Window.resize(1400, 200);
  Window.show();
  // Focus changes are delivered only within an active window, and processing the events lets
  // activation and focus arrive before the handlers are checked.
  QApplication::setActiveWindow(&Window);
  QApplication::processEvents();

  QLineEdit* Edit = FGroup->AgeBox()->lineEdit();
  Edit->setFocus();
  QApplication::processEvents();
  EXPECT_GE(Enters, 1);
  QTest::keyClicks(Edit, "1");
  // Qt offers a key to matching shortcuts before it reaches the widget as typing, so a plain Space
  // shortcut in the window could swallow the blank. The edit must claim the key for "1 d" to come
  // out whole.
  QTest::keyClick(Edit, Qt::Key_Space);
  QTest::keyClicks(Edit, "d");
  EXPECT_EQ(SpaceRuns, 0);
  EXPECT_EQ(Edit->text().toStdString(), "1 d");
  // Return is never pressed here, so the move of focus alone has to commit "1 d" as one day.
  Other->setFocus();
  QApplication::processEvents();
  EXPECT_GE(Exits, 1);
  EXPECT_EQ(Filter().AgeInDays(), 1) << "leaving the box takes the typed text";
  EXPECT_EQ(FGroup->AgeBox()->currentText().toStdString(), "1 day");
}

TEST_F(ActFilterGroupTest, DateRangeIsAskedForFromAMonthBackAndRemovedWithoutTheDialogWhileInForce) {
  int Asked = 0;
  double SeenFrom = 0, SeenTo = 0;
  bool bConfirm = false;
  TActFilterGroup::SetDateRangeDialog([&](double& From, double& To) {
    ++Asked;
    SeenFrom = From;
    SeenTo = To;
    From = Local(2026, 12, 1);
    To = Local(2026, 12, 5, 23, 59);
    return bConfirm;
  });

  A(TActFilterGroup::DateFromTo)->trigger();
  EXPECT_EQ(Asked, 1);
  EXPECT_DOUBLE_EQ(SeenFrom, Local(2026, 11, 10)) << "a month back, midnight";
  // Compared with a small tolerance because the clock delivers UTC and the dialog is given local
  // time, and the conversion may round.
  EXPECT_NEAR(SeenTo, Local(2026, 12, 10, 15, 0), 1e-6) << "now";
  EXPECT_FALSE(Filter().IsDateFilterActive()) << "cancelled";
  // Triggering a checkable action flips its checked state, so after a cancel the button has to be
  // brought back to match the filter.
  EXPECT_FALSE(A(TActFilterGroup::DateFromTo)->isChecked());

  bConfirm = true;
  A(TActFilterGroup::DateFromTo)->trigger();
  EXPECT_EQ(Asked, 2);
  EXPECT_TRUE(Filter().IsDateFilterActive());
  EXPECT_TRUE(Filter().Enabled());
  EXPECT_TRUE(A(TActFilterGroup::DateFromTo)->isChecked());
  // The values are pending until the configuration is written (at close at the latest).
  Configuration->Write();
  EXPECT_DOUBLE_EQ(Configuration->FilterDateFrom().AsDateTime(), Local(2026, 12, 1));
  EXPECT_DOUBLE_EQ(Configuration->FilterDateTo().AsDateTime(), Local(2026, 12, 5, 23, 59));
  // 9 December lies after the range's end of 5 December 23:59, so the row is hidden although it is
  // only a day old.
  EXPECT_TRUE(Filter().IsShortcutFiltered(Row(mdoDirectionReceive, Local(2026, 12, 9)), zuNoFolder, mdoFolderInbox));

  A(TActFilterGroup::DateFromTo)->trigger();
  EXPECT_EQ(Asked, 2) << "a range in force is removed without the dialog";
  EXPECT_FALSE(Filter().IsDateFilterActive());
  EXPECT_FALSE(A(TActFilterGroup::DateFromTo)->isChecked());
}

TEST_F(ActFilterGroupTest, TheFilterBarIsRestoredWithoutAnnouncementsAndSavedBack) {
  TZuUIState::Instance().SetFilterBarConfig(
      "<filter><enabled>1</enabled><status>1</status><age>7</age><age_text>1 week</age_text></filter>");
  // The group already exists when the filter is loaded, so the age box has to pick up the restored
  // text without any announcement being made.
  ActFilterRestoreFilterBar();
  Announced(0, 0, "nothing is announced while loading");
  EXPECT_EQ(FGroup->AgeBox()->currentText().toStdString(), "1 week");
  FGroup->UpdateActions(true);
  EXPECT_TRUE(A(TActFilterGroup::StatusUnread)->isChecked());
  EXPECT_TRUE(A(TActFilterGroup::Clear)->isEnabled());

  // Which rows the restored filter hides: read ones, and those older than seven local days.
  struct Case { double When; bool bUnread; bool bHidden; const char* Why; };
  // The age counts calendar days including today: with 7 days and a clock at 10 December, the
  // first day shown is 4 December from 00:00. 3 December 23:45 is the eighth day and hidden,
  // although only 15 minutes earlier.
  const Case Cases[] = {
      {Local(2026, 12, 10, 9, 0), true, false, "unread today"},
      {Local(2026, 12, 10, 9, 0), false, true, "read today"},
      {Local(2026, 12, 4, 0, 0), true, false, "unread, seventh day"},
      {Local(2026, 12, 3, 23, 45), true, true, "unread, eighth day"},
  };
  for (const Case& C : Cases) {
    TrTxnDataShortcut S = Row(mdoDirectionReceive, C.When);
    S.IsUnread = C.bUnread;
    EXPECT_EQ(Filter().IsShortcutFiltered(S, zuNoFolder, mdoFolderInbox), C.bHidden) << C.Why;
  }

  // Empties the stored value first, so the comparison below can succeed only if saving really
  // wrote it. The saved form also carries an XML declaration that the restored text did not have.
  TZuUIState::Instance().SetFilterBarConfig("");
  ActFilterSaveFilterBar();
  EXPECT_EQ(TZuUIState::Instance().GetFilterBarConfig(),
            "<?xml version=\"1.0\"?><filter><enabled>1</enabled><status>1</status><age>7</age>"
            "<age_text>1 week</age_text></filter>");
}

TEST_F(ActFilterGroupTest, ADamagedFilterBarStartsTheFilterClearedAndOffWithOneLogLine) {
  struct Case { const char* Value; const char* Why; };
  // In the first value a valid age precedes the faulty status, so it shows that values read before
  // the error do not survive it.
  const Case Cases[] = {
      {"<filter><enabled>1</enabled><age>7</age><status>one</status></filter>", "a word for a number"},
      {"filter=1;status=1", "not XML"},
  };
  for (const Case& C : Cases) {
    Filter().Reset();
    // Sets a criterion beforehand, so that the checks below prove the failed restore clears the
    // filter and the box rather than finding them empty already.
    FGroup->AgeSelected(8);
    const size_t Before = Count(ReadErrorLog(), "UIState FilterBar");
    TZuUIState::Instance().SetFilterBarConfig(C.Value);
    EXPECT_NO_THROW(ActFilterRestoreFilterBar()) << C.Why;
    EXPECT_FALSE(Filter().Enabled()) << C.Why;
    EXPECT_FALSE(Filter().AreFiltersSet()) << C.Why;
    // The loading state must end on the failure path too, not only after a successful restore.
    EXPECT_FALSE(Filter().IsLoading()) << C.Why;
    EXPECT_EQ(FGroup->AgeBox()->currentText().toStdString(), "") << C.Why;
    EXPECT_EQ(Count(ReadErrorLog(), "UIState FilterBar"), Before + 1) << C.Why;
  }
}

// Saves two pictures for a person to look at; they are not compared with anything. The assertions
// cover only that Disable is enabled and that the menu opened.
TEST_F(ActFilterGroupTest, PicturesOfTheFilterBarAndTheFilterMenu) {
  QMainWindow Window;
  QMenu* Menu = Window.menuBar()->addMenu("F&ilter");
  FGroup->AddToMenu(Menu);
  auto* Bar = Window.addToolBar("Filters");
  Bar->setObjectName("BarFilter");
  Bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FGroup->AddToToolBar(Bar);
  Window.setCentralWidget(new QWidget);
  // Wider than the 1400 used by the other tests, because text beside the icons makes the bar
  // longer.
  Window.resize(2100, 90);
  Window.show();
  A(TActFilterGroup::StatusUnread)->trigger();
  A(TActFilterGroup::DirectionIn)->trigger();
  FGroup->AgeSelected(7);
  // Brings the buttons up to date with the three criteria before the picture is taken.
  FGroup->UpdateActions(true);
  QApplication::processEvents();
  EXPECT_TRUE(A(TActFilterGroup::Disable)->isEnabled());
  Window.grab().save(QString(KEPFIND_TEST_PICTURE_DIR) + "/FilterBar.png");

  // popup() returns at once, unlike exec(), so the test can go on; the events are then processed
  // so that the menu is on screen before it is grabbed.
  Menu->popup(QPoint(0, 0));
  QApplication::processEvents();
  ASSERT_TRUE(Menu->isVisible());
  Menu->grab().save(QString(KEPFIND_TEST_PICTURE_DIR) + "/FilterMenu.png");
  Menu->hide();
}
