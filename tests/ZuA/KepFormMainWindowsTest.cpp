// The main window against what would push it off the screen or lock out the keyboard, through
// the program's own start-up on a scratch catalog, offscreen: a folder with a name of 10,000
// characters (a sender's display name) is selected and the window keeps its size and place; a
// placement stored by an earlier run far past the screen comes back on it; a pane font size of
// 800 in the settings starts at the largest offered size; F10, Alt, Alt+F, the arrows, Return
// and Escape work the ribbon and its File page, and open a dialog from it.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QListWidget>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/Ui/LumElidedLabel.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActMenus.h"
#include "ZuA/ActRibbonKeys.h"
#include "ZuA/CltDockingManager.h"
#include "ZuA/KepFormMain.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FrameSummaryTree.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolder.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuA/ZuAMainFormTest.h"

namespace {

constexpr const char* C_WindowsTestKey = "Software\\Morva Software\\KEP Vazo\\4.0";

bool WindowsTestIsInside(const QWidget* W, const char* AncestorName) {
  for (const QWidget* P = W; P; P = P->parentWidget())
    if (P->objectName() == QLatin1String(AncestorName)) return true;
  return false;
}

class KepFormMainWindowsTest : public TZuAMainFormTest {
 protected:
  KepFormMainWindowsTest() : TZuAMainFormTest("windows") {}

  // The program's start-up on the catalog "Desk" (made at the first start, with the Maildir as
  // its store), with the settings as they are; the window takes its stored placement, or the
  // default one. StopProgram() ends it as a close does, keeping the settings for the next start.
  void Start() {
    StartEngine();
    StartWindowParts();
    SetRunParameters();
    StartMainForm();
  }
  // Started, with the keyboard in the message list (the stop Ctrl+Tab goes to): FPane.
  void StartInPane() {
    ASSERT_NO_FATAL_FAILURE(Start());
    DockingManager->ShowNextTabStop(true);
    QApplication::processEvents();
    FPane = QApplication::focusWidget();
    ASSERT_NE(FPane, nullptr);
  }
  // The dialog the program opens by that name, as a stand-in that tells Opened and closes at once.
  static void RegisterStandInDialog(const char* Name, std::function<void()> Opened) {
    TCltDialogRegistry::Register(Name, [Opened = std::move(Opened)] {
      Opened();
      QDialog Dialog(QApplication::activeWindow());
      TModalScript Close({[](QWidget* D) { static_cast<QDialog*>(D)->reject(); }});
      Dialog.exec();
    });
  }

  QRect Screen() const { return FWindow->screen()->availableGeometry(); }

  // A group folder of that name in the Search view, made by the catalog's request as the
  // filing makes a sender's folder (the scratch catalog has no store, so no correspondents),
  // seen by the folder views at once.
  static void AddGroupFolder(const std::u16string& Name) {
    TTxnFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(zuSearchRootFolder);
    Txn.FolderName = Name;
    Txn.FolderType = zuSearchGroupFolder;
    Txn.DuplicateTypes = {zuSearchGroupFolder};
    Txn.Process(MainSession, zuImmediateEvents);
  }
  // The folder of a folder pane whose caption holds Part, made current as a click does.
  bool SelectFolder(const QString& Part) {
    for (QTreeView* T : FWindow->findChildren<QTreeView*>()) {
      if (!T->isVisible() || WindowsTestIsInside(T, "FrameSummaryTree") || !T->model()) continue;
      QAbstractItemModel* M = T->model();
      const QModelIndexList Found =
          M->match(M->index(0, 0), Qt::DisplayRole, Part, 1, Qt::MatchContains | Qt::MatchRecursive);
      if (Found.isEmpty()) continue;
      T->setFocus();
      T->scrollTo(Found.first());
      T->setCurrentIndex(Found.first());
      return true;
    }
    return false;
  }

  // A closed dialog's owner becomes the active window again, as the window manager makes it.
  void Reactivate() {
    QApplication::setActiveWindow(FWindow.get());
    QApplication::processEvents();
  }
  // A key as the window system gives it: to the window, which hands it to the control that has
  // the focus.
  void Key(Qt::Key K, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "no control has the focus";
    QTest::keyClick(FWindow->windowHandle(), K, Modifiers);
    QApplication::processEvents();
  }
  // Alt pressed and released alone.
  void AltAlone() {
    QTest::keyPress(FWindow->windowHandle(), Qt::Key_Alt, Qt::NoModifier);
    QTest::keyRelease(FWindow->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
    QApplication::processEvents();
  }
  TActMenus* Menus() const { return TActMenus::Instance(); }
  QTabBar* RibbonTabs() const { return Menus()->Ribbon()->tabBar(); }
  bool FocusInRibbon() const {
    return Menus()->RibbonArea()->isAncestorOf(QApplication::focusWidget());
  }
  // The command a focused ribbon button runs.
  static std::string FocusedCommand() {
    auto* B = qobject_cast<QToolButton*>(QApplication::focusWidget());
    return B && B->defaultAction() ? B->defaultAction()->objectName().toStdString() : std::string();
  }

  QWidget* FPane = nullptr;
};

}  // namespace

TEST_F(KepFormMainWindowsTest, AFolderWithALongNameNeitherWidensNorMovesTheMainWindow) {
  // A name of 10,000 characters in words, as a sender's display name gives a correspondent
  // folder.
  std::u16string Name;
  for (int I = 0; Name.size() < 10000; ++I)
    Name += (I ? u" Sender" : u"Sender") + QString::number(I).toStdU16String();
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  const QRect Screen = this->Screen();
  FWindow->setGeometry(Screen.adjusted(40, 40, -40, -40));
  QApplication::processEvents();
  const QRect Before = FWindow->geometry();
  AddGroupFolder(Name);
  DockingManager->ShowViewOf(cltViewSearch);
  ASSERT_TRUE(ProcessEventsUntil([this] { return SelectFolder("Sender5 Sender6 Sender7"); }))
      << "the folder did not appear";
  TCltSummaryList* List = TCltSummaryList::Current();
  ASSERT_NE(List, nullptr);
  QLabel* Caption = List->Frame()->Caption();
  ASSERT_TRUE(ProcessEventsUntil([Caption] { return Caption->text().size() > 9000; }))
      << Caption->text().left(80).toStdString();
  for (int I = 0; I < 20; ++I) QApplication::processEvents();
  SavePicture("MainWindowLongFolderName.png");
  EXPECT_EQ(FWindow->geometry(), Before) << "the window changed its size or place";
  EXPECT_TRUE(Screen.contains(FWindow->frameGeometry())) << "the window left the screen";
  EXPECT_LE(FWindow->minimumSizeHint().width(), Screen.width()) << "the window asks for more than the screen";
  EXPECT_LE(Caption->width(), FWindow->width());
  // The caption is cut with "...", and its tooltip names the folder.
  auto* Elided = dynamic_cast<TLumElidedLabel*>(Caption);
  ASSERT_NE(Elided, nullptr);
  EXPECT_TRUE(Elided->IsElided());
  EXPECT_TRUE(Elided->ShownText().endsWith(QChar(0x2026))) << Elided->ShownText().right(30).toStdString();
  EXPECT_TRUE(Elided->ElidedToolTip().contains("Sender5 Sender6 Sender7"));
  // The next start comes back to the same folder (the last one is kept) and still fits.
  StopProgram();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(ProcessEventsUntil([this] {
    DockingManager->ShowViewOf(cltViewSearch);
    return SelectFolder("Sender5 Sender6 Sender7");
  }));
  ASSERT_TRUE(ProcessEventsUntil([] {
    return TCltSummaryList::Current() && TCltSummaryList::Current()->Frame()->Caption()->text().size() > 9000;
  }));
  for (int I = 0; I < 20; ++I) QApplication::processEvents();
  EXPECT_TRUE(Screen.contains(FWindow->frameGeometry())) << "the window left the screen at the next start";
  EXPECT_LE(FWindow->minimumSizeHint().width(), Screen.width());
}

TEST_F(KepFormMainWindowsTest, APlacementStoredPastTheScreenComesBackOnIt) {
  // What an earlier run stretched by a long caption left behind.
  TPlatRegistry::WriteValue(prrCurrentUser, std::string(C_WindowsTestKey) + "\\UIState", "KepFormMain",
                            TPlatRegValue::String("-1875, 0, 32767, 900, 0, "));
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int I = 0; I < 10; ++I) QApplication::processEvents();
  const QRect Screen = this->Screen();
  EXPECT_TRUE(Screen.contains(FWindow->frameGeometry()))
      << FWindow->geometry().x() << "," << FWindow->geometry().y() << " " << FWindow->width() << " x " << FWindow->height()
      << " on a screen at " << Screen.x() << "," << Screen.y() << " of " << Screen.width() << " x " << Screen.height() << " min "
      << FWindow->minimumSizeHint().width() << " x " << FWindow->minimumSizeHint().height();
  EXPECT_TRUE(Menus()->RibbonArea()->isVisible());
  const QRect Ribbon(Menus()->RibbonArea()->mapTo(FWindow.get(), QPoint(0, 0)), Menus()->RibbonArea()->size());
  EXPECT_TRUE(FWindow->rect().contains(Ribbon)) << "the ribbon is cut off";
}

TEST_F(KepFormMainWindowsTest, APaneFontSizeOf800InTheSettingsStartsAtTheLargestOfferedSize) {
  TPlatRegistry::WriteValue(prrCurrentUser, std::string(C_WindowsTestKey) + "\\Options", "KepPaneFontDef",
                            TPlatRegValue::Integer(800));
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int I = 0; I < 10; ++I) QApplication::processEvents();
  EXPECT_EQ(TFormImages::Instance().PaneFontSize(), C_ZuPaneFontSizeMax);
  EXPECT_EQ(TFormImages::Instance().ImagesFolderCorrectDPI.Width(), 2 * C_ZuPaneFontSizeMax);
  const TCltDockingStyle Style = TCltDockingStyle::FromConfiguration();
  EXPECT_EQ(Style.CaptionFontSize, C_ZuPaneFontSizeMax + 1);
  EXPECT_EQ(Style.TabFontHeight, C_ZuPaneFontSizeMax * C_ZuPaneFontSizeMax / 8);
  // The window needs what it needs at the largest size offered: on the tester's screen 1,400
  // pixels wide it fits (800 made it thousands of pixels wide, the ribbon past the screen).
  EXPECT_LE(FWindow->minimumSizeHint().width(), 1400);
  SavePicture("MainWindowPaneFont800.png");
}

TEST_F(KepFormMainWindowsTest, F10AndAltPutTheFocusOnTheRibbonsTabsAndEscapeGivesItBack) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(StartInPane());
  ASSERT_FALSE(FocusInRibbon());
  struct Case {
    const char* How;
    std::function<void()> Enter;
    std::function<void()> Leave;
  };
  const Case Cases[] = {
      {"F10, then Escape", [this] { Key(Qt::Key_F10); }, [this] { Key(Qt::Key_Escape); }},
      {"F10, then F10", [this] { Key(Qt::Key_F10); }, [this] { Key(Qt::Key_F10); }},
      {"Alt, then Alt", [this] { AltAlone(); }, [this] { AltAlone(); }},
  };
  for (const Case& C : Cases) {
    C.Enter();
    EXPECT_EQ(QApplication::focusWidget(), RibbonTabs()) << C.How;
    const QColor Mark = RibbonTabs()->palette().color(QPalette::Highlight);
    EXPECT_EQ(RibbonTabs()->tabTextColor(RibbonTabs()->currentIndex()), Mark) << C.How << ": the tab is not marked";
    ASSERT_TRUE(FocusInRibbon()) << C.How;
    // Right and Left go from tab to tab.
    const int First = RibbonTabs()->currentIndex();
    Key(Qt::Key_Right);
    EXPECT_EQ(RibbonTabs()->currentIndex(), First + 1) << C.How;
    EXPECT_EQ(RibbonTabs()->tabTextColor(First + 1), Mark) << C.How << ": the mark did not follow";
    EXPECT_FALSE(RibbonTabs()->tabTextColor(First).isValid()) << C.How;
    Key(Qt::Key_Left);
    EXPECT_EQ(RibbonTabs()->currentIndex(), First) << C.How;
    C.Leave();
    EXPECT_EQ(QApplication::focusWidget(), FPane) << C.How << ": the focus is not back where it was";
    EXPECT_FALSE(RibbonTabs()->tabTextColor(RibbonTabs()->currentIndex()).isValid()) << C.How << ": still marked";
    EXPECT_FALSE(FocusInRibbon()) << C.How;
  }
  // Alt held for another key is no ribbon key.
  QTest::keyPress(FWindow->windowHandle(), Qt::Key_Alt, Qt::NoModifier);
  QTest::keyClick(FWindow->windowHandle(), Qt::Key_Z, Qt::AltModifier);
  QTest::keyRelease(FWindow->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
  QApplication::processEvents();
  EXPECT_FALSE(FocusInRibbon()) << "Alt+Z took the focus to the ribbon";
  // Outside the ribbon, Tab still goes round the panes.
  const TeCltContentType Before = DockingManager->ActiveContentType();
  Key(Qt::Key_Tab);
  EXPECT_NE(DockingManager->ActiveContentType(), Before) << "Tab no longer goes to the next pane";
  EXPECT_FALSE(FocusInRibbon());
}

TEST_F(KepFormMainWindowsTest, ArrowsAndReturnWorkTheRibbonsButtonsAndOpenTheirDialog) {
  TLumDialogScript Script;
  int Shown = 0;
  RegisterStandInDialog("Options", [&Shown] { ++Shown; });
  ASSERT_NO_FATAL_FAILURE(StartInPane());
  Actions->UpdateActions();
  Key(Qt::Key_F10);
  ASSERT_EQ(QApplication::focusWidget(), RibbonTabs());
  // To the Tools tab, down into its buttons, right to Options.
  int Tools = -1;
  for (int I = 0; I < RibbonTabs()->count(); ++I)
    if (RibbonTabs()->tabText(I) == "Tools") Tools = I;
  ASSERT_GE(Tools, 0);
  while (RibbonTabs()->currentIndex() < Tools) Key(Qt::Key_Right);
  Key(Qt::Key_Down);
  ASSERT_TRUE(FocusInRibbon());
  ASSERT_FALSE(FocusedCommand().empty()) << "Down did not reach a button";
  std::vector<std::string> Seen{FocusedCommand()};
  for (int I = 0; I < 10 && FocusedCommand() != "MToolsOptions"; ++I) {
    Key(Qt::Key_Right);
    Seen.push_back(FocusedCommand());
  }
  ASSERT_EQ(FocusedCommand(), "MToolsOptions") << ::testing::PrintToString(Seen);
  SavePicture("MainWindowRibbonKeys.png");
  // Up goes back to the tabs, Down returns to the first button.
  Key(Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), RibbonTabs());
  Key(Qt::Key_Down);
  EXPECT_EQ(FocusedCommand(), Seen.front());
  Key(Qt::Key_Left);
  EXPECT_EQ(FocusedCommand(), Seen.back()) << "Left from the first button goes round to the last";
  // Escape: from a button to the tabs; Return on a button runs it with the focus given back.
  Key(Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), RibbonTabs());
  Key(Qt::Key_Down);
  while (FocusedCommand() != "MToolsOptions") Key(Qt::Key_Right);
  Key(Qt::Key_Return);
  EXPECT_EQ(Shown, 1) << "Return on Options opened no dialog";
  Reactivate();
  EXPECT_EQ(QApplication::focusWidget(), FPane) << "the focus did not come back to the pane";
  EXPECT_FALSE(FocusInRibbon());
}

TEST_F(KepFormMainWindowsTest, AltFOpensTheFilePageWhoseCommandsTheArrowsAndReturnWork) {
  TLumDialogScript Script;
  std::vector<std::string> Shown;
  for (const char* Name : {"MessageStores", "YourAddresses"})
    RegisterStandInDialog(Name, [&Shown, Name] { Shown.push_back(Name); });
  ASSERT_NO_FATAL_FAILURE(StartInPane());
  Actions->UpdateActions();
  QStackedWidget* Stack = Menus()->RibbonStack();
  Key(Qt::Key_F, Qt::AltModifier);
  ASSERT_EQ(Stack->currentIndex(), 1) << "Alt+F did not open the File page";
  EXPECT_EQ(FocusedCommand(), "MFileMessageStores") << "the first command has the focus";
  SavePicture("MainWindowFilePageKeys.png");
  Key(Qt::Key_Down);
  EXPECT_EQ(FocusedCommand(), "MFileYourAddresses");
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);
  EXPECT_EQ(qobject_cast<QToolButton*>(QApplication::focusWidget())->defaultAction()->objectName(), "BackstageBack");
  // Right goes to the catalog commands, Left back.
  Key(Qt::Key_Right);
  EXPECT_TRUE(Stack->widget(1)->findChild<QTabWidget*>("BackstageTabs")->isAncestorOf(QApplication::focusWidget()))
      << FocusedCommand();
  Key(Qt::Key_Left);
  Key(Qt::Key_Down);
  EXPECT_EQ(FocusedCommand(), "MFileMessageStores");
  // Escape closes the page and gives the focus back.
  Key(Qt::Key_Escape);
  EXPECT_EQ(Stack->currentIndex(), 0);
  EXPECT_EQ(QApplication::focusWidget(), FPane);
  // Return on a command runs it: its dialog opens, and the page is closed behind it.
  Key(Qt::Key_F, Qt::AltModifier);
  Key(Qt::Key_Down);
  Key(Qt::Key_Return);
  EXPECT_EQ(Shown, std::vector<std::string>{"YourAddresses"});
  Reactivate();
  EXPECT_EQ(Stack->currentIndex(), 0);
  EXPECT_EQ(QApplication::focusWidget(), FPane);
  // F10 and Left from the first tab reach the File button, whose Return opens the page too.
  Key(Qt::Key_F10);
  Key(Qt::Key_Home);
  Key(Qt::Key_Left);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "ApplicationButton");
  Key(Qt::Key_Return);
  EXPECT_EQ(Stack->currentIndex(), 1);
  Key(Qt::Key_Return);
  EXPECT_EQ(Shown, (std::vector<std::string>{"YourAddresses", "MessageStores"}));
}
