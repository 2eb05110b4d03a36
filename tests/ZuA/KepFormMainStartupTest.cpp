// The main window drives the client's start-up and shut-down offscreen: its first show lays out
// the panes and opens the catalog named on the command line, whose contents the docking layout
// creates; its close saves the layout, closes the catalog and ends the MAPI session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolBar>

#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumUrl.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoSession.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUIState.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltManager.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuA/ActMenus.h"
#include "ZuA/CltDockingManager.h"
#include "ZuA/KepFormMain.h"
#include "ZuD/FormStartup.h"
#include "ZuD/ZuDInit.h"
#include "tests/ZuA/ZuAMainFormTest.h"
#include "tests/ZuA/ZuATestContents.h"

namespace fs = std::filesystem;

namespace {

class KepFormMainStartupTest : public TZuAMainFormTest {
 protected:
  KepFormMainStartupTest() : TZuAMainFormTest("startup") {}
  void SetUp() override {
    TZuAMainFormTest::SetUp();
    StartEngine();
    SetRunParameters();
  }
};

}  // namespace

std::string ReadLog(const std::string& Name) {
  std::ifstream In(TLumEnvironment::Instance().FLogDataPath + "/" + Name);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Whether the lines appear in the text in this order.
testing::AssertionResult InOrder(const std::string& Text, const std::vector<std::string>& Lines) {
  size_t Pos = 0;
  for (const auto& Line : Lines) {
    const size_t At = Text.find(Line, Pos);
    if (At == std::string::npos) return testing::AssertionFailure() << "\"" << Line << "\" missing or out of order";
    Pos = At + Line.size();
  }
  return testing::AssertionSuccess();
}

TEST_F(KepFormMainStartupTest, FirstShowOpensTheCatalogIntoTheBuiltInLayoutAndClosingRunsTheShutDownInOrder) {
  TLumDialogScript Script;
  TZuATestFactories Factories;
  auto& Log = TZuATestLog::Instance();
  std::vector<std::string> Titles;
  TCltCatalog::SetTitleHook([&](const std::string& T) { Titles.push_back(T); });
  {
    TKepFormMain Window;
    ASSERT_TRUE(ShowUntilStarted(Window, QSize(1200, 800)));
    ASSERT_NE(Catalog, nullptr);
    EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen);
    EXPECT_EQ(Catalog->CatalogName(), "Desk");
    EXPECT_TRUE(TMdoSession::Exists());
    ASSERT_FALSE(Titles.empty());
    EXPECT_EQ(Titles.back(), "Desk - KEP Vaziz Izovuv");
    ASSERT_NE(DockingManager, nullptr);
    EXPECT_EQ(DockingManager->Form(), &Window);

    // One open made the reading pane, the list, the Outlook view and the view of the tab in
    // front (Correspondents); the Search view waits until it is first shown.
    EXPECT_EQ(Log.MadeById[cltPanePreview], 1);
    EXPECT_EQ(Log.MadeById[cltPaneList], 1);
    EXPECT_EQ(Log.MadeById[cltViewOutlook], 1);
    EXPECT_EQ(Log.MadeById[cltViewCorresp], 1);
    EXPECT_EQ(Log.MadeById[cltViewSearch], 0);
    EXPECT_EQ(DockingManager->GetActiveContentId(), cltViewCorresp);

    // The built-in layout: the tabbed pair at the top left, Outlook below it, the list in the
    // middle and the reading pane at its right.
    QApplication::processEvents();
    QDockWidget* Corresp = DockingManager->TabCorresp()->Dock();
    QDockWidget* Search = DockingManager->TabSearch()->Dock();
    QDockWidget* Outlook = DockingManager->TabOutlook()->Dock();
    EXPECT_EQ(Window.dockWidgetArea(Corresp), Qt::LeftDockWidgetArea);
    EXPECT_EQ(Window.dockWidgetArea(Outlook), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(Window.tabifiedDockWidgets(Corresp).contains(Search));
    EXPECT_FALSE(Window.tabifiedDockWidgets(Corresp).contains(Outlook));
    EXPECT_EQ(DockingManager->ContainerCurrentTab(), DockingManager->TabCorresp());
    EXPECT_GT(Outlook->y(), Corresp->y());
    QWidget* List = DockingManager->PaneList()->Widget();
    QWidget* Preview = DockingManager->PanePreview()->Widget();
    const QPoint ListAt = List->mapTo(&Window, QPoint(0, 0));
    const QPoint PreviewAt = Preview->mapTo(&Window, QPoint(0, 0));
    EXPECT_GT(ListAt.x(), Corresp->x() + Corresp->width() - 1);
    EXPECT_GT(PreviewAt.x(), ListAt.x());
    EXPECT_EQ(PreviewAt.y(), ListAt.y());
    EXPECT_TRUE(DockingManager->GetIsRightAlign());
    SavePicture(Window, "MainWindowBuiltInLayout.png");

    DockingManager->PreviewPanePosition(cltPreviewBottom);
    QApplication::processEvents();
    EXPECT_FALSE(DockingManager->GetIsRightAlign());
    EXPECT_GT(Preview->mapTo(&Window, QPoint(0, 0)).y(), List->mapTo(&Window, QPoint(0, 0)).y());
    SavePicture(Window, "MainWindowReadingPaneBelow.png");

    Window.close();
    EXPECT_FALSE(Window.isVisible());
    EXPECT_TRUE(bKEPClosingDown);
    EXPECT_EQ(Catalog, nullptr) << "the close ran the destroy step, which freed the catalog object";
    EXPECT_EQ(DockingManager, nullptr);
    EXPECT_EQ(Log.Freed, Log.Made) << "the catalog's close freed every content once";
  }
  EXPECT_FALSE(TMdoSession::Exists());
  EXPECT_EQ(OutlookConfig, nullptr);
  EXPECT_EQ(CatalogSqlDb, nullptr);
  EXPECT_FALSE(TCltManager::Exists());
  EXPECT_TRUE(InOrder(ReadLog("Shutdown.log"), {"Enter FormClose", "--> Closing catalog", "Exit FormClose",
                                                 "Enter FormDestroy", "Exit FormDestroy",
                                                 "FormDestroy DlgMain - going to stop",
                                                 "FormDestroy DlgMain - finalized"}));
  EXPECT_TRUE(InOrder(ReadLog("Startup.log"), {"Enter FormCreate", "Exit FormCreate", "Enter FormShow",
                                                "Exit FormShow", "Startup completed"}));
  // The arrangement of this close (reading pane below) is what the next start finds.
  const std::vector<uint8_t> Saved = TZuUIState::Instance().GetDockingConfig();
  ASSERT_FALSE(Saved.empty());
  {
    TKepFormMain Window;
    ASSERT_TRUE(ShowUntilStarted(Window));
    ASSERT_NE(DockingManager, nullptr);
    EXPECT_FALSE(DockingManager->GetIsRightAlign()) << "restored from UIState Docking";
    QApplication::processEvents();
    EXPECT_LT(DockingManager->TabCorresp()->Dock()->width(), Window.width() / 2) << "the proportions came back too";
    EXPECT_GT(DockingManager->CentralSplitter()->width(), Window.width() / 2);
    Window.close();
  }
}

TEST_F(KepFormMainStartupTest, ADockedContentThatRefusesKeepsTheWindowAndTheCatalogOpen) {
  TLumDialogScript Script;
  TZuATestFactories Factories;
  TKepFormMain Window;
  ASSERT_TRUE(ShowUntilStarted(Window));
  TZuATestLog::Instance().RefuseExit = true;
  EXPECT_FALSE(Window.close());
  EXPECT_TRUE(Window.isVisible());
  ASSERT_NE(Catalog, nullptr);
  EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen);
  EXPECT_FALSE(bKEPClosingDown);
  TZuATestLog::Instance().RefuseExit = false;
  EXPECT_TRUE(Window.close());
}

TEST_F(KepFormMainStartupTest, TheProgramsSplashStandsWhileTheShowStepRunsAndIsGoneAfterIt) {
  TLumDialogScript Script;
  TZuATestFactories Factories;
  // The program's dialogs, as its start-up registers them.
  InitializeZuD();
  // The splash seen from outside: when it is shown, and its state line when it goes.
  struct TSplashWatch : QObject {
    bool eventFilter(QObject* O, QEvent* E) override {
      if (auto* Splash = qobject_cast<TFormSplash*>(O)) {
        if (E->type() == QEvent::Show) ++Shown;
        if (E->type() == QEvent::Hide) LastState = Splash->LabelState->text().toStdString();
      }
      return false;
    }
    int Shown = 0;
    std::string LastState;
  } Watch;
  qApp->installEventFilter(&Watch);
  {
    TKepFormMain Window;
    ASSERT_TRUE(ShowUntilStarted(Window));
    EXPECT_EQ(Watch.Shown, 1);
    EXPECT_EQ(Watch.LastState, "Opening main session...");
    EXPECT_EQ(TFormSplash::Instance(), nullptr) << "closed when the show step ended";
    EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen);
    Window.close();
  }
  qApp->removeEventFilter(&Watch);
  FinalizeZuD();
}

TEST_F(KepFormMainStartupTest, HeldKeysAtStartOfferTheRebuildOrTheResetPrompt) {
  struct Case {
    Qt::KeyboardModifiers Keys;
    const char* Prompt;  // nullptr: none
  };
  const Case Cases[] = {
      {Qt::ControlModifier, "rebuild-from-scratch mode"},
      {Qt::ControlModifier | Qt::ShiftModifier, "reset mode"},
      {Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, nullptr},
      {Qt::ShiftModifier, nullptr},
      {Qt::NoModifier, nullptr},
  };
  for (const Case& C : Cases) {
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrYes);
    TKepFormMain::SetKeyboardQuery([&] { return C.Keys; });
    TCltDockingManager::bRebuildConfig2Scratch = false;
    TZuUIState::Instance().SetDockingConfig({1, 2, 3});
    {
      TKepFormMain Window;
    }
    TKepFormMain::SetKeyboardQuery(nullptr);
    const std::string Held = std::to_string(int(C.Keys));
    if (!C.Prompt) {
      EXPECT_TRUE(Script.FMessages.empty()) << Held;
      continue;
    }
    ASSERT_EQ(Script.FMessages.size(), 1u) << Held;
    EXPECT_NE(Script.FMessages[0].Request.Message.find(C.Prompt), std::string::npos) << Held;
    const bool bRebuild = C.Keys == Qt::ControlModifier;
    EXPECT_EQ(TCltDockingManager::bRebuildConfig2Scratch, bRebuild) << Held;
    EXPECT_EQ(TZuUIState::Instance().GetDockingConfig().empty(), !bRebuild) << "the reset forgets the layout";
  }
  TCltDockingManager::bRebuildConfig2Scratch = false;
}

TEST_F(KepFormMainStartupTest, WindowMessagesOfThisUsersProgramsAreAnsweredOthersAreNot) {
  TLumDialogScript Script;
  TKepFormMain Window;
  struct Case {
    uint32_t Message;
    int64_t WParam, LParam, Result;
  };
  const Case Cases[] = {
      {TKepFormMain::WM_USER, 5, 1, 1},
      {TKepFormMain::WM_USER, 5, 2, 1},
      {TKepFormMain::WM_USER, 5, 9, 1},  // another lParam: nothing done, still found
      {TKepFormMain::WM_USER, 7, 1, 0},
      {0x0C7F, 5, 1, 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(Window.HandleMessage(C.Message, C.WParam, C.LParam), C.Result) << C.Message << " " << C.WParam;

  // Over the socket, from another thread as another process would send it.
  auto SendAside = [](uint32_t Message, int64_t WParam, int64_t LParam, int64_t& Result) {
    bool bAnswered = false;
    std::atomic<bool> Done{false};
    std::thread Sender([&] {
      bAnswered = TKepMessageServer::Send(Message, WParam, LParam, Result, 3000);
      Done = true;
    });
    ProcessEventsUntil([&] { return Done.load(); });
    Sender.join();
    return bAnswered;
  };
  Window.showMinimized();
  QApplication::processEvents();
  int64_t Result = -1;
  ASSERT_TRUE(SendAside(TKepFormMain::WM_USER, 5, 1, Result));
  EXPECT_EQ(Result, 1);
  QApplication::processEvents();
  EXPECT_FALSE(Window.isMinimized()) << "the window came back";
  ASSERT_TRUE(SendAside(TKepFormMain::WM_USER, 7, 1, Result));
  EXPECT_EQ(Result, 0);
  EXPECT_EQ(fs::status(fs::path(TKepMessageServer::SocketPath()).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);

  // A peer of another user gets no answer at all.
  TKepMessageServer::SetPeerCheck([](uid_t) { return false; });
  Result = -1;
  EXPECT_FALSE(SendAside(TKepFormMain::WM_USER, 5, 1, Result));
  EXPECT_EQ(Result, -1);
  TKepMessageServer::SetPeerCheck(nullptr);

  // A link of the reading pane, posted to the window, opens in the user's browser.
  std::vector<std::string> Opened;
  TLumUrlServices Services;
  Services.OpenWithDesktop = [&](const std::string& Target, std::string*) {
    Opened.push_back(Target);
    return true;
  };
  TLumUrl::SetServices(Services);
  TKepFormMain::PostNavigateUrl(u"https://example.org/a?b=c");
  ProcessEventsUntil([&] { return !Opened.empty(); });
  TLumUrl::ResetServices();
  EXPECT_EQ(Opened, std::vector<std::string>{"https://example.org/a?b=c"});
}

// The status bar's task button opens the Background Tasks menu of the program's commands: the
// window makes its bar before the commands, which connect the button.
TEST_F(KepFormMainStartupTest, TheStatusBarsTaskButtonOpensTheBackgroundTasksMenu) {
  TLumDialogScript Script;
  TActMenus::Initialize();
  {
    TKepFormMain Window;
    auto* Bar = qobject_cast<TCltStatusBar*>(Window.statusBar());
    ASSERT_NE(Bar, nullptr);
    ASSERT_NE(TActMenus::Instance(), nullptr);
    QMenu* Menu = TActMenus::Instance()->Menu("PopupTask");
    ASSERT_NE(Menu, nullptr);
    EXPECT_FALSE(Menu->isVisible());
    const QPointF At(4, 4);
    QMouseEvent Release(QEvent::MouseButtonRelease, At, Bar->ImagePopup()->mapToGlobal(At), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Bar->ImagePopup(), &Release);
    EXPECT_TRUE(Menu->isVisible()) << "the task button opened the menu";
    std::vector<std::string> Items;
    for (QAction* A : Menu->actions())
      if (A->isVisible()) Items.push_back(A->objectName().toStdString());
    EXPECT_EQ(Items, (std::vector<std::string>{"MToolsViewTasks", "MToolsViewTaskLog"}));
    Menu->close();
  }
  TKepFormMain::ResetRegistrations();
}

// The add-in's "restore the top-most windows" brings the program to the front: while a dialog of
// the program is open, that dialog ends above the main window and keeps the keyboard.
TEST_F(KepFormMainStartupTest, BroughtToTheFrontTheOpenModalDialogStaysOnTop) {
  TLumDialogScript Script;
  TKepFormMain Window;
  Window.show();
  QDialog Dialog(&Window);
  Dialog.setWindowModality(Qt::ApplicationModal);
  Dialog.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &Dialog; }));
  for (int64_t LParam : {1, 2}) {
    EXPECT_EQ(Window.HandleMessage(TKepFormMain::WM_USER, 5, LParam), 1);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &Dialog) << "(5, " << LParam << ")";
  }
  Dialog.close();
}

// A start in the classic shell after a session in the ribbon shell: the arrangement saved then
// (the "Docking" value) carries the panes, and the shell of this start decides which bars show.
TEST_F(KepFormMainStartupTest, AClassicStartAfterARibbonSessionShowsTheClassicBars) {
  TLumDialogScript Script;
  TZuATestFactories Factories;
  TActMenus::Initialize();
  Configuration->RibbonStyle().SetAsString("rs2013");
  Configuration->RibbonStyle().Write();
  auto Session = [&](bool bRibbon, const std::function<void(TKepFormMain&)>& Check) {
    Configuration->UseRibbonGUI().SetAsBoolean(bRibbon);
    Configuration->UseRibbonGUI().Write();
    TKepFormMain Window;
    ASSERT_TRUE(ShowUntilStarted(Window, QSize(1100, 700)));
    QApplication::processEvents();
    Check(Window);
    Window.close();
  };
  Session(true, [](TKepFormMain&) {
    ASSERT_NE(TActMenus::Instance(), nullptr);
    EXPECT_FALSE(TActMenus::Instance()->BarStandard()->isVisible()) << "the ribbon shell hides the bars";
  });
  ASSERT_FALSE(TZuUIState::Instance().GetDockingConfig().empty()) << "the ribbon session saved its arrangement";
  Session(false, [](TKepFormMain& Window) {
    ASSERT_NE(TActMenus::Instance(), nullptr);
    auto BarsShown = [] {
      return TActMenus::Instance()->BarStandard()->isVisible() && TActMenus::Instance()->BarFilter()->isVisible();
    };
    EXPECT_TRUE(BarsShown()) << "the saved arrangement came back";
    EXPECT_TRUE(TActMenus::Instance()->MenuBar()->isVisible());
    // The arrangement is applied again at each size change until the first mouse press.
    Window.resize(1000, 650);
    QApplication::processEvents();
    EXPECT_TRUE(BarsShown()) << "after a resize";
    SavePicture(Window, "MainWindowClassicAfterRibbon.png");
  });
  TKepFormMain::ResetRegistrations();
}
