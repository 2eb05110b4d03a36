/*
 * Drives the options dialog through its controls and checks what reaches the stored settings and
 * the rest of the program. A test puts its starting values into the store, opens the dialog,
 * changes controls and clicks a button. The outcome is then read from the store itself, from a
 * newly created TZuConfiguration, or from the calls that the replaced services recorded. The
 * configuration is a shared instance that keeps its values, so it has to be freed after the store
 * is prepared and again before a result is read back through it. Message boxes are answered and
 * recorded by a TLumDialogScript.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <sstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumStRegIni.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/Ui/FormSync.h"
#include "ZuD/FormOptions.h"
#include "ZuD/ZuDOptionsInit.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Txn/TxnFolderMessages.h"

namespace {

// Every value stored under the program's key, by "section\name".
std::map<std::string, std::string> Stored() {
  // Walks the sections below the root key; a value directly under the root is not part of the
  // snapshot.
  TStRegIni Reg(TStRegIni::RICUser, false);
  std::map<std::string, std::string> All;
  const std::string Root = C_ZuRegistryKey;
  for (const std::string& Section : Reg.GetSubKeys(Root)) {
    const std::string Key = Root + "\\" + Section;
    for (const std::string& Name : Reg.GetValues(Key)) {
      auto V = Reg.ReadValue(Key, Name);
      std::ostringstream S;
      if (V) {
        // The kind is part of the text, so a value that only changes its type counts as changed.
        // The separators keep lists apart: the strings "a" and "b" give "a;b;", while the single
        // string "ab" gives "ab;".
        S << int(V->Kind) << ":" << V->Text << ":" << V->Int << ":";
        for (const auto& T : V->Strings) S << T << ";";
        for (uint8_t B : V->Data) S << int(B) << ",";
      }
      All[Section + "\\" + Name] = S.str();
    }
  }
  return All;
}

// The names whose values differ between the two snapshots.
std::vector<std::string> Changed(const std::map<std::string, std::string>& Before,
                                 const std::map<std::string, std::string>& After) {
  // New and altered names come first, in the map's sorted order, followed by the removed ones with
  // a suffix. Expected lists must follow that order; an empty result means that the snapshots are
  // equal.
  std::vector<std::string> Names;
  for (const auto& [Name, Value] : After) {
    auto It = Before.find(Name);
    if (It == Before.end() || It->second != Value) Names.push_back(Name);
  }
  for (const auto& [Name, Value] : Before)
    if (!After.count(Name)) Names.push_back(Name + " (removed)");
  return Names;
}

// Replaces the dialog's services with recorders, so no request, full sync or restart really runs.
// The services are shared by all forms and capture the fixture, which is why TearDown has to reset
// them.
class OptionsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops an instance left by an earlier test, whose values would otherwise show up in the
    // dialog.
    TZuConfiguration::FreeInstance();
    TrZuDOptionsServices S;
    S.RunRequest = [this](TZuSession*, TTxn& Txn) {
      std::string Line = Txn.ClassName();
      // Only this request gets its folder id appended, because the tests must tell one emptied
      // folder from another; other requests are recorded by class name alone.
      if (auto* D = dynamic_cast<TTxnFolderDeleteShortcuts*>(&Txn))
        Line += " " + std::to_string(D->FolderCid.FolderId);
      Requests.push_back(Line);
    };
    S.QueueFullSync = [this](bool WordIndex) { Syncs.push_back(WordIndex); };
    // False means that the reading pane has not stored the text size; the last test answers true
    // for the opposite case.
    S.PreviewFontSize = [](int32_t) { return false; };
    S.RefreshActiveList = [] {};
    S.SetReadTimerInterval = [](int32_t) {};
    S.Restart = [this] { ++Restarts; };
    S.CustomSounds = [] {};
    S.OutlookBefore2007 = [] { return false; };
    S.BrowserViewerAvailable = [] { return true; };
    S.FilterColorChanged = [this] { ++FilterChanges; };
    TFormOptions::SetServices(S);
  }
  void TearDown() override {
    TFormOptions::ResetServices();
    TZuConfiguration::FreeInstance();
  }
  // The controls are filled from the configuration while the dialog opens, so settings and special
  // services must be in place before this call. The caller owns the form and can still inspect it
  // after OK has hidden it.
  std::unique_ptr<TFormOptions> Open() {
    auto F = std::make_unique<TFormOptions>(nullptr);
    F->Initialize(nullptr, dlgOptionsTabDefault);
    F->show();
    return F;
  }
  std::vector<std::string> Requests;
  std::vector<bool> Syncs;
  int Restarts = 0;
  int FilterChanges = 0;
};

}  // namespace

TEST_F(OptionsDialogTest, OkWithoutChangesWritesOnlyTheForcedValues) {
  {
    TZuConfiguration& C = TZuConfiguration::Instance();
    // Both starting values are ones that OK replaces without any user action: the ribbon is
    // switched back on, and a folder name format that is not offered gives way to "-2, 0 1 - 3".
    C.UseRibbonGUI().SetAsBoolean(false);
    C.FormatFolderNames().SetAsString("*N");  // not one of the six offered
    C.Write();
    TZuConfiguration::FreeInstance();
  }
  TLumDialogScript Script;
  auto F = Open();
  EXPECT_EQ(F->ComboFormatFolderNames->currentIndex(), -1);
  // Taken after opening, so the difference shows only what the click on OK wrote.
  const auto Before = Stored();
  F->ButtonOK->click();
  EXPECT_FALSE(F->isVisible());
  const auto After = Stored();
  EXPECT_EQ(Changed(Before, After),
            (std::vector<std::string>{"Format\\FolderNames", "UIState\\UseRibbonGUI"}));
  TZuConfiguration::FreeInstance();
  EXPECT_EQ(TZuConfiguration::Instance().FormatFolderNames().AsString(), "-2, 0 1 - 3");
  EXPECT_TRUE(TZuConfiguration::Instance().UseRibbonGUI().AsBoolean());
  EXPECT_TRUE(Script.FMessages.empty());
  EXPECT_TRUE(Requests.empty());
  EXPECT_TRUE(Syncs.empty());
}

TEST_F(OptionsDialogTest, PaneFontSizeIsStoredAndAsksForTheRestart) {
  // The rounds build on each other. The first goes from "Default" to 10 and declines the restart,
  // yet 10 is stored; the second therefore opens with 10, goes to 12 and accepts. Restarts is
  // never reset, so it is 0 and then 1.
  for (TModalResult Answer : {mrCancel, mrOk}) {
    TZuConfiguration::FreeInstance();
    TLumDialogScript Script;
    Script.PushMessageAnswer(Answer);
    auto F = Open();
    EXPECT_EQ(F->cbFontSizeKepPanes->currentText(), Answer == mrCancel ? "Default" : "10");
    F->cbFontSizeKepPanes->setCurrentText(Answer == mrCancel ? "10" : "12");
    F->ButtonOK->click();
    ASSERT_EQ(Script.FMessages.size(), 1u);
    EXPECT_NE(Script.FMessages[0].Request.Message.find(
                  std::string("require ") + C_LumProductAbbreviation + " to be restarted"),
              std::string::npos);
    // Reads the store directly, past the configuration. The fallback 0 matches neither expected
    // size, so a missing value fails the check.
    TStRegIni Reg(TStRegIni::RICUser, false);
    EXPECT_EQ(Reg.ReadInteger(C_ZuRegistryKey "\\Options", "KepPaneFontDef", 0),
              Answer == mrCancel ? 10 : 12);
    EXPECT_EQ(Restarts, Answer == mrCancel ? 0 : 1);
  }
}

TEST_F(OptionsDialogTest, AValueThatIsNoWholeNumberIsRefusedAndNothingIsStored) {
  // Each case spoils one field and leaves the other valid. "5-" consists only of characters that
  // the interval field lets through when typed, so it has to be caught at OK; an empty pane size
  // is refused as well.
  struct {
    const char* Interval;
    const char* PaneFont;
    const char* Field;
  } Cases[] = {
      {"60", "1x", "Set font size for text in KEP panes:"},
      {"5-", "Default", "Automatically update word index every"},
      {"60", "", "Set font size for text in KEP panes:"},
  };
  for (const auto& c : Cases) {
    TZuConfiguration::FreeInstance();
    TLumDialogScript Script;
    auto F = Open();
    const auto Before = Stored();
    // Changes on the pages before and after the refused field: none may be stored.
    F->CheckForUpdatesOnStartup->setChecked(false);
    F->ComboWeekBegin->setCurrentIndex(6);
    F->EditOptionsIndexFrequency->setText(c.Interval);
    F->cbFontSizeKepPanes->setCurrentText(c.PaneFont);
    F->ButtonOK->click();
    EXPECT_TRUE(F->Refused()) << c.PaneFont;
    EXPECT_TRUE(F->isVisible()) << c.PaneFont;
    ASSERT_EQ(Script.FMessages.size(), 1u) << c.PaneFont;
    EXPECT_NE(Script.FMessages[0].Request.Message.find(c.Field), std::string::npos)
        << Script.FMessages[0].Request.Message;
    // Nothing was recorded either: a later write of the configuration writes nothing.
    TZuConfiguration::Instance().Write();
    EXPECT_EQ(Changed(Before, Stored()), std::vector<std::string>{}) << c.PaneFont;
    EXPECT_TRUE(Requests.empty());
  }
}

// The values 7 and 17 lie just outside the range on either side. These are whole numbers, so it is
// the range that refuses them and not the number check.
TEST_F(OptionsDialogTest, APaneFontSizeOutsideTheOfferedSizesIsRefusedWithTheRange) {
  // The box offers 8 to 16; a size typed beyond them is refused, with the range in the message,
  // and nothing is stored (800 took 3.6 GB and pushed the ribbon off the screen at the next
  // start; from 18 the main window is wider than a screen of 1,400 pixels).
  for (const char* Typed : {"800", "30000", "46341", "22", "17", "7", "0", "-5"}) {
    TZuConfiguration::FreeInstance();
    TLumDialogScript Script;
    auto F = Open();
    const auto Before = Stored();
    // Starts on another page, so the check below proves that the refusal itself switches to the
    // page with the bad field.
    F->Tabs->setCurrentWidget(F->PageGeneral);
    F->cbFontSizeKepPanes->setCurrentText(Typed);
    F->ButtonOK->click();
    EXPECT_TRUE(F->Refused()) << Typed;
    EXPECT_TRUE(F->isVisible()) << Typed;
    EXPECT_EQ(F->Tabs->currentWidget(), F->PageReadingPane) << Typed << ": the page of the refused box is shown";
    // The box can be typed into, so the focus may sit on a child widget inside it instead of on
    // the box; both count.
    EXPECT_TRUE(F->focusWidget() == F->cbFontSizeKepPanes || F->cbFontSizeKepPanes->isAncestorOf(F->focusWidget()))
        << Typed << ": the box has the focus";
    ASSERT_EQ(Script.FMessages.size(), 1u) << Typed;
    EXPECT_EQ(Script.FMessages[0].Request.Message,
              "The value of \"Set font size for text in KEP panes:\" must be a whole number from 8 to 16.")
        << Typed;
    TZuConfiguration::Instance().Write();
    EXPECT_EQ(Changed(Before, Stored()), std::vector<std::string>{}) << Typed;
    if (std::string(Typed) == "800") LumUiSavePicture(F.get(), "FormOptionsPaneFontRefused.png");
  }
  // The bounds themselves are offered, and stored.
  for (const char* Typed : {"8", "16"}) {
    TZuConfiguration::FreeInstance();
    TLumDialogScript Script;
    // Declines the restart question, which would otherwise have no answer prepared; the size is
    // stored all the same.
    Script.PushMessageAnswer(mrCancel);
    auto F = Open();
    F->cbFontSizeKepPanes->setCurrentText(Typed);
    F->ButtonOK->click();
    EXPECT_FALSE(F->Refused()) << Typed;
    TStRegIni Reg(TStRegIni::RICUser, false);
    EXPECT_EQ(Reg.ReadInteger(C_ZuRegistryKey "\\Options", "KepPaneFontDef", 0), std::stoi(Typed)) << Typed;
  }
}

TEST_F(OptionsDialogTest, AStoredPaneFontSizeOutsideTheOfferedSizesShowsAndStoresTheNearestOne) {
  // The loop variable Stored hides the function of that name, so no snapshot can be taken inside
  // this loop. A stored 800 is shown and saved as 16, while -5 is shown as "Default" and saved as
  // 8.
  for (const auto& [Stored, Shown] : {std::pair<int, const char*>{800, "16"}, {-5, "Default"}}) {
    {
      TStRegIni Reg(TStRegIni::RICUser, false);
      Reg.WriteInteger(C_ZuRegistryKey "\\Options", "KepPaneFontDef", Stored);
    }
    TZuConfiguration::FreeInstance();
    TLumDialogScript Script;
    auto F = Open();
    EXPECT_EQ(F->cbFontSizeKepPanes->currentText(), Shown) << Stored;
    // The box is left untouched: OK alone replaces the out-of-range value in the store.
    F->ButtonOK->click();
    EXPECT_FALSE(F->Refused()) << Stored;
    EXPECT_EQ(Restarts, 0) << Stored << ": the size in force did not change";
    TStRegIni Reg(TStRegIni::RICUser, false);
    EXPECT_EQ(Reg.ReadInteger(C_ZuRegistryKey "\\Options", "KepPaneFontDef", 0), Stored == 800 ? 16 : 8)
        << Stored << ": OK puts the size in force into the settings";
  }
}

TEST_F(OptionsDialogTest, WeekStartChangeEmptiesAndRefillsTheWeekFolders) {
  {
    auto F = Open();
    ASSERT_EQ(F->ComboWeekBegin->currentText(), "Monday");
    // Index 6 is Sunday; the configuration stores this index, as the checks after reopening show.
    F->ComboWeekBegin->setCurrentIndex(6);
    F->Tabs->setCurrentWidget(F->PageFormat);
    LumUiSavePicture(F.get(), "FormOptionsFormat.png");
    F->ButtonOK->click();
    // The order matters: both week folders are emptied before the single request that fills them
    // again, or the new entries would be deleted too.
    EXPECT_EQ(Requests,
              (std::vector<std::string>{
                  "TTxnFolderDeleteShortcuts " + std::to_string(BuildFolderCid(zuThisWeekFolder).FolderId),
                  "TTxnFolderDeleteShortcuts " + std::to_string(BuildFolderCid(zuLastWeekFolder).FolderId),
                  "TTxnWeekFoldersPopulate"}));
  }
  TZuConfiguration::FreeInstance();
  EXPECT_EQ(TZuConfiguration::Instance().FormatStartOfWeek().AsInteger(), 6);
  // Without this the requests of the first round would still be listed and the last check would
  // fail.
  Requests.clear();
  // The stored day chosen again does nothing.
  auto F = Open();
  EXPECT_EQ(F->ComboWeekBegin->currentText(), "Sunday");
  F->ButtonOK->click();
  EXPECT_TRUE(Requests.empty());
}

TEST_F(OptionsDialogTest, SyncTimeLimitChangeQueuesOneFullSync) {
  auto F = Open();
  F->Tabs->setCurrentWidget(F->PageMisc);
  // click() acts as the user does and also emits clicked, which setChecked() does not.
  F->cbSyncTimeLimit->click();
  F->cbWordIndAfter->setChecked(true);
  LumUiSavePicture(F.get(), "FormOptionsMisc.png");
  // Kept before OK, so the stored date can be compared with the one that the dialog offered by
  // itself.
  const QDate Offered = F->dtSyncTimeLimit->date();
  EXPECT_GT(Offered.year(), 2000);  // a date never set offers five years back, not 1899
  F->ButtonOK->click();
  // The single entry proves that one sync was queued, and its value true comes from the word index
  // box checked above.
  EXPECT_EQ(Syncs, std::vector<bool>{true});
  TZuConfiguration::FreeInstance();
  TZuConfiguration& C = TZuConfiguration::Instance();
  EXPECT_TRUE(C.SyncDateLimitActive().AsBoolean());
  // The date is stored as a count of days from 30 December 1899, so 1 January 1900 would be 2.
  EXPECT_EQ(C.SyncDateLimitDate().AsDateTime(), double(QDate(1899, 12, 30).daysTo(Offered)));
}

TEST_F(OptionsDialogTest, ColourApplyWritesAtOnceAndRefreshesTheFilters) {
  auto F = Open();
  F->ComboFilterBackgroundColor->SelectColor(0x00FFFF);
  F->ButtonApplyColor->click();
  // Checked before the dialog is closed: Apply has to write and refresh by itself, without waiting
  // for OK.
  EXPECT_EQ(FilterChanges, 1);
  TStRegIni Reg(TStRegIni::RICUser, false);
  EXPECT_TRUE(Reg.ValueExists(C_ZuRegistryKey "\\Format", "FilterBackgroundColor"));
  // Cancel does not undo it.
  F->ButtonCancel->click();
  TZuConfiguration::FreeInstance();
  EXPECT_EQ(TZuConfiguration::Instance().FormatFilterBackgroundColor().AsColor(), 0x00FFFFu);
}

TEST_F(OptionsDialogTest, TheSynchronizeDialogsOptionsLinkOpensTheGeneralPage) {
  // As the program registers it.
  InitializeZuDOptions();
  // Set only if the dialog that opens is a TFormOptions showing its general page, so a different
  // dialog fails the test as well.
  bool bGeneral = false;
  TModalScript Modal({[&](QWidget* Dialog) {
    if (auto* Form = qobject_cast<TFormOptions*>(Dialog)) bGeneral = Form->Tabs->currentWidget() == Form->PageGeneral;
    // The modal dialog has to be closed from within the script, or the emit below would not
    // return.
    Dialog->close();
  }});
  TFormSync Sync;
  emit Sync.LabelWhatIs->linkActivated("options");
  FinalizeZuDOptions();
  EXPECT_TRUE(Modal.Finished()) << "no dialog opened";
  EXPECT_TRUE(bGeneral);
}

TEST_F(OptionsDialogTest, PagesAndTheHiddenPage) {
  auto F = Open();
  EXPECT_EQ(F->Tabs->currentWidget(), F->PageGeneral);
  LumUiSavePicture(F.get(), "FormOptionsGeneral.png");
  F->Tabs->setCurrentWidget(F->PageReadingPane);
  LumUiSavePicture(F.get(), "FormOptionsReadingPane.png");
  int Shown = 0;
  // isTabVisible adds 1 for a visible tab and 0 for a hidden one, so the private page is left out
  // of the 4.
  for (int i = 0; i < F->Tabs->count(); ++i) Shown += F->Tabs->isTabVisible(i);
  EXPECT_EQ(Shown, 4);
  // Ctrl+Alt+H pressed in a control of the dialog brings up the private page, although its tab
  // stays hidden.
  QTest::keyClick(F->ComboHtmlFontSize, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(F->Tabs->currentWidget(), F->PagePrivate);
  EXPECT_FALSE(F->Tabs->isTabVisible(F->Tabs->indexOf(F->PagePrivate)));
  LumUiSavePicture(F.get(), "FormOptionsPrivate.png");
  LumUiReleaseKeys(F.get());
  // The interval field: below -1 becomes -1 when it loses the focus.
  F->EditOptionsIndexFrequency->setText("-5");
  F->ButtonOK->click();
  TZuConfiguration::FreeInstance();
  EXPECT_EQ(TZuConfiguration::Instance().OptionsIndexFrequency().AsInteger(), -1);
}

TEST_F(OptionsDialogTest, OpeningRulesAndWhatOkStoresForThem) {
  // The first two flags are what the services answer, the next four are the expected state of the
  // two boxes on opening, and the last two are what OK stores. A forced state is stored like a
  // chosen one: without a browser viewer, the viewer setting becomes 1.
  struct {
    const char* Why;
    bool Browser, Before2007;
    bool ViewerChecked, ViewerEnabled, CloseChecked, CloseEnabled;
    int32_t StoredViewer, StoredClose;
  } Cases[] = {
      {"modern", true, false, false, true, true, true, 0, 1},
      {"no browser viewer: the internal one is forced", false, false, true, false, true, true, 1,
       1},
      {"an old mail client: closing with it is forced off", true, true, false, true, false, false,
       0, 0},
  };
  for (const auto& c : Cases) {
    TZuConfiguration::FreeInstance();
    // Each case must start from the defaults. The second case stores viewer 1, for example, and
    // without this the third would open with that box checked.
    TStRegIni(TStRegIni::RICUser, false).DeleteKey(C_ZuRegistryKey "\\Options", true);
    TrZuDOptionsServices S;
    S.RunRequest = [](TZuSession*, TTxn&) {};
    S.QueueFullSync = [](bool) {};
    S.Restart = [] {};
    S.BrowserViewerAvailable = [&] { return c.Browser; };
    S.OutlookBefore2007 = [&] { return c.Before2007; };
    TFormOptions::SetServices(S);
    auto F = Open();
    EXPECT_EQ(F->CheckHtmlViewer->isChecked(), c.ViewerChecked) << c.Why;
    EXPECT_EQ(F->CheckHtmlViewer->isEnabled(), c.ViewerEnabled) << c.Why;
    EXPECT_EQ(F->ShutdownOnOLShutdown->isChecked(), c.CloseChecked) << c.Why;
    EXPECT_EQ(F->ShutdownOnOLShutdown->isEnabled(), c.CloseEnabled) << c.Why;
    F->ButtonOK->click();
    TZuConfiguration::FreeInstance();
    EXPECT_EQ(TZuConfiguration::Instance().OptionsHtmlViewer().AsInteger(), c.StoredViewer)
        << c.Why;
    EXPECT_EQ(TZuConfiguration::Instance().OptionsShutdownOnOLShutdown().AsBoolean(),
              bool(c.StoredClose))
        << c.Why;
  }
}

TEST_F(OptionsDialogTest, TextSizeSoundSchemeIntervalKeysAndScaling) {
  {
    TZuConfiguration& C = TZuConfiguration::Instance();
    C.NotifySoundScheme().SetAsString("custom");  // any case counts as "Custom"
    C.KepPaneFontDef().SetAsInteger(12);
    C.Write();
    TZuConfiguration::FreeInstance();
  }
  int Custom = 0;
  std::vector<int32_t> Sizes;
  TrZuDOptionsServices S;
  S.RunRequest = [](TZuSession*, TTxn&) {};
  S.Restart = [] {};
  S.BrowserViewerAvailable = [] { return true; };
  S.OutlookBefore2007 = [] { return false; };
  S.CustomSounds = [&] { ++Custom; };
  S.PreviewFontSize = [&](int32_t Size) {
    Sizes.push_back(Size);
    return true;  // the pane stores it itself
  };
  TFormOptions::SetServices(S);
  // Open() is not used here, because the width has to be measured and scaled before Initialize,
  // and another page is asked for.
  auto F = std::make_unique<TFormOptions>(nullptr);
  const int DesignedWidth = F->width();
  F->ScaleByPaneFont();
  // The layout is designed for pane size 8, so size 12 widens it by half. Multiplying first
  // matters in whole numbers: 600 * 12 / 8 is 900, while 12 / 8 taken first would be 1.
  EXPECT_EQ(F->width(), DesignedWidth * 12 / 8);
  F->Initialize(nullptr, dlgOptionsTabReadingPane);
  F->show();
  EXPECT_EQ(Custom, 1);
  EXPECT_EQ(F->cbFontSizeKepPanes->currentText(), "12");
  EXPECT_EQ(F->ComboHtmlFontSize->currentText(), "Medium");
  // Only digits and "-" reach the interval field.
  F->EditOptionsIndexFrequency->clear();
  // The letters are dropped key by key, so "a1b5" leaves "15". setText() does not pass through the
  // key handling, so real key presses are needed here.
  QTest::keyClicks(F->EditOptionsIndexFrequency, "a1b5");
  EXPECT_EQ(F->EditOptionsIndexFrequency->text(), "15");
  F->ComboHtmlFontSize->setCurrentText("Smallest");
  F->ButtonOK->click();
  // "Smallest" is passed on as size 0, and exactly once.
  EXPECT_EQ(Sizes, std::vector<int32_t>{0});
  TZuConfiguration::FreeInstance();
  // The pane wrote the size (here: nobody), so the dialog left the entry alone.
  EXPECT_EQ(TZuConfiguration::Instance().HtmlDefFont().AsInteger(), 2);
  EXPECT_EQ(TZuConfiguration::Instance().OptionsIndexFrequency().AsInteger(), 15);
  // The scheme keeps the spelling it was stored with; OK does not turn it into "Custom".
  EXPECT_EQ(TZuConfiguration::Instance().NotifySoundScheme().AsString(), "custom");
}
