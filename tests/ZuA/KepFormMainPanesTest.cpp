// The panes' controls through the program's own start-up, offscreen: the main window with the
// real folder views, message list and reading pane and the commands made by the menus, on a
// scratch catalog. A right click on the reading pane opens the message commands' menu; the
// list's Back and Forward buttons follow the history; the View menu offers only the views the
// folder pane has; Tab visits the reading pane's note editor; the private saves say where they
// wrote; Validate Search asks before it runs; a cancelled layout import asks for no restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Mdv/CltItemPreview.h"
#include "Mdv/FramePreview.h"
#include "Mdv/MdvViewer.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActMenus.h"
#include "ZuA/CltDockingManager.h"
#include "ZuA/KepFormMain.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/FrameSummaryTree.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "tests/ZuA/ZuAMainFormTest.h"

namespace fs = std::filesystem;

namespace {

// A note editor of the reading pane: a text edit among buttons, as the program's is.
class TTestNoteEditor : public IMdvNoteEditor {
 public:
  explicit TTestNoteEditor(QWidget* Parent) : FWidget(new QWidget(Parent)) {
    auto* Layout = new QVBoxLayout(FWidget);
    Layout->addWidget(new QWidget(FWidget));
    FEdit = new QTextEdit(FWidget);
    FEdit->setObjectName("NoteEdit");
    Layout->addWidget(FEdit);
  }
  QWidget* Widget() override { return FWidget; }
  bool Load(TTxnDataSummary*) override { return false; }
  void ExitFrame() override {}
  QSize SavedSize() override { return {}; }
  void DeleteNote() override {}
  QWidget* FWidget;
  QTextEdit* FEdit = nullptr;
};

QTextEdit* GNoteEdit = nullptr;

class KepFormMainPanesTest : public TZuAMainFormTest {
 protected:
  KepFormMainPanesTest() : TZuAMainFormTest("panes") {}
  void SetUp() override {
    TZuAMainFormTest::SetUp();
    StartEngine();
    StartWindowParts();
    TFramePreview::SetNoteEditorFactory([](QWidget* Parent) {
      auto Editor = std::make_unique<TTestNoteEditor>(Parent);
      GNoteEdit = Editor->FEdit;
      return Editor;
    });
  }
  void TearDown() override {
    TZuAMainFormTest::TearDown();
    TFramePreview::SetNoteEditorFactory(nullptr);
  }

  // Starts the window on the catalog with the run parameters before "-o Desk".
  void Start(const std::vector<std::string>& Extra = {}) {
    SetRunParameters(Extra);
    StartMainForm(QSize(1200, 800));
  }
  TCltItemPreview* Preview() const {
    return dynamic_cast<TCltItemPreview*>(DockingManager->GetActiveItemPreview());
  }
};

}  // namespace

TEST_F(KepFormMainPanesTest, ARightClickOnTheReadingPaneOpensTheMessageMenuWithoutSelectAll) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  TCltItemPreview* Pane = Preview();
  ASSERT_NE(Pane, nullptr);
  ASSERT_NE(Pane->Frame()->ActiveViewer(), nullptr);
  auto* Body = qobject_cast<QAbstractScrollArea*>(Pane->Frame()->ActiveViewer()->TabControl());
  ASSERT_NE(Body, nullptr);
  QMenu* Menu = TActMenus::Instance()->PopupItem();
  ASSERT_NE(Menu, nullptr);
  ASSERT_FALSE(Menu->isVisible());
  QWidget* Viewport = Body->viewport();
  QContextMenuEvent Click(QContextMenuEvent::Mouse, QPoint(20, 20), Viewport->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(Viewport, &Click);
  QApplication::processEvents();
  EXPECT_TRUE(Menu->isVisible()) << "the right click opened nothing";
  for (QAction* A : Menu->actions()) EXPECT_NE(A->objectName(), "MItemSelectAll");
  Menu->close();
  FWindow->close();
}

TEST_F(KepFormMainPanesTest, TheListsBackAndForwardButtonsFollowTheHistory) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  TCltSummaryList* List = TCltSummaryList::Current();
  ASSERT_NE(List, nullptr);
  QToolButton* Back = List->Frame()->ButtonBack();
  QToolButton* Forward = List->Frame()->ButtonForward();
  // An emptied history (as a catalog's open leaves it) is seen at the next idle update.
  TCltNavigate::Instance().Clear();
  Actions->UpdateActions();
  EXPECT_FALSE(Back->isEnabled());
  EXPECT_FALSE(Forward->isEnabled());
  // A view switch elsewhere (not through the buttons) records the place left.
  ASSERT_NE(DockingManager->ShowViewOf(cltViewSearch), nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(Back->isEnabled()) << "the history has a place, the button stayed off";
  EXPECT_FALSE(Forward->isEnabled());
  SavePicture("MainWindowListBackEnabled.png");
  QTest::mouseClick(Back, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(Back->isEnabled());
  EXPECT_TRUE(Forward->isEnabled());
  QTest::mouseClick(Forward, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(Back->isEnabled());
  EXPECT_FALSE(Forward->isEnabled());
  FWindow->close();
}

TEST_F(KepFormMainPanesTest, TheViewMenuOffersOnlyTheViewsOfTheFolderPane) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  Actions->UpdateActions();
  struct Case {
    const char* Name;
    bool bThere;
  };
  const Case Cases[] = {{"MViewCorresp", true}, {"MViewSearch", true},    {"MViewOutlook", true},
                        {"MViewHot", false},    {"MViewBulk", false},     {"MViewCategory", false},
                        {"MViewStatus", false}, {"MViewDate", false},     {"MViewAttach", false}};
  for (const Case& C : Cases) {
    TActAction* A = Actions->Find(C.Name);
    ASSERT_NE(A, nullptr) << C.Name;
    EXPECT_EQ(A->isVisible(), C.bThere) << C.Name;
    EXPECT_EQ(A->isEnabled(), C.bThere) << C.Name;
  }
  FWindow->close();
}

TEST_F(KepFormMainPanesTest, TabVisitsTheReadingPanesNoteEditor) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  TCltItemPreview* Pane = Preview();
  ASSERT_NE(Pane, nullptr);
  auto Key = [](const char* Name) {
    Actions->UpdateActions();
    TActAction* A = Actions->Find(Name);
    ASSERT_NE(A, nullptr) << Name;
    ASSERT_TRUE(A->isEnabled()) << Name;
    A->trigger();
    QApplication::processEvents();
  };
  auto InNote = [] { return QApplication::focusWidget() == GNoteEdit; };
  DockingManager->ShowNextTabStop(true);
  QApplication::processEvents();
  ASSERT_EQ(DockingManager->ActiveContentType(), cltContentList);
  Key("GlobalTab");
  ASSERT_EQ(DockingManager->ActiveContentType(), cltContentPreview);
  // The pane shows a message with a note (the list's refresh of an empty list hid the editor).
  Pane->Frame()->ShowEditor(true);
  QApplication::processEvents();
  ASSERT_NE(GNoteEdit, nullptr);
  ASSERT_TRUE(GNoteEdit->isVisible());
  EXPECT_FALSE(InNote());
  Key("GlobalTab");
  EXPECT_TRUE(InNote()) << "Tab from the body skipped the note editor";
  EXPECT_EQ(DockingManager->ActiveContentType(), cltContentPreview);
  Key("GlobalTab");
  EXPECT_EQ(DockingManager->ActiveContentType(), cltContentView) << "from the note editor on to the view";
  // The view's refresh of the empty list cleared the pane again; a shown message keeps its note.
  Pane->Frame()->ShowEditor(true);
  QApplication::processEvents();
  Key("GlobalBackTab");
  EXPECT_TRUE(InNote()) << "Shift+Tab from the view comes to the note editor first";
  Key("GlobalBackTab");
  EXPECT_EQ(DockingManager->ActiveContentType(), cltContentPreview);
  EXPECT_FALSE(InNote()) << "then the body";
  Key("GlobalBackTab");
  EXPECT_EQ(DockingManager->ActiveContentType(), cltContentList);

  // A hidden editor is no stop.
  Key("GlobalTab");
  ASSERT_EQ(DockingManager->ActiveContentType(), cltContentPreview);
  Pane->Frame()->ShowEditor(false);
  Key("GlobalTab");
  EXPECT_EQ(DockingManager->ActiveContentType(), cltContentView);
  FWindow->close();
}

TEST_F(KepFormMainPanesTest, APrivateSaveSaysInTheStatusBarWhereItWrote) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start({"-p"}));
  ASSERT_NE(StatusBar, nullptr);
  TActAction* Save = Actions->Find("MPrivateFastSaveAsText");
  ASSERT_NE(Save, nullptr);
  Save->Execute();
  // The line names the file the setting led to, which is there.
  const std::string Line = StatusBar->MessageDisplayText();
  const std::string Head = "File \"", Tail = "\" written. Output file is configured in HKCU\\...\\Options\\FastSaveAsFilename";
  ASSERT_GT(Line.size(), Head.size() + Tail.size()) << Line;
  EXPECT_EQ(Line.substr(0, Head.size()), Head);
  EXPECT_EQ(Line.substr(Line.size() - Tail.size()), Tail);
  const fs::path File = Line.substr(Head.size(), Line.size() - Head.size() - Tail.size());
  EXPECT_EQ(File.filename(), "Message.txt");
  EXPECT_TRUE(fs::exists(File)) << File;
  FWindow->close();
}

TEST_F(KepFormMainPanesTest, ValidateSearchAsksBeforeItRuns) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start({"-tSearch"}));
  Script.PushMessageAnswer(mrNo);
  TActAction* Validate = Actions->Find("MItemValidateSearch");
  ASSERT_NE(Validate, nullptr);
  Validate->Execute();
  ASSERT_FALSE(Script.FMessages.empty());
  EXPECT_NE(Script.FMessages.back().Request.Message.find("Validate search structures for the selected messages?"),
            std::string::npos);
  FWindow->close();
}

// Import layout with its file pick cancelled changed nothing: it does not ask for a restart.
TEST_F(KepFormMainPanesTest, ACancelledLayoutImportAsksForNoRestart) {
  TLumDialogScript Script;
  ASSERT_NO_FATAL_FAILURE(Start());
  Script.PushMessageAnswer(mrCancel);  // should the restart be asked for: stay
  TActAction* Load = Actions->Find("MViewLayoutLoad");
  ASSERT_NE(Load, nullptr);
  Load->Update();
  ASSERT_TRUE(Load->isEnabled());
  const size_t Asked = Script.FMessages.size();
  Load->Execute();
  EXPECT_EQ(Script.FOpenFiles.size(), 1u) << "the layout file was asked for";
  ASSERT_EQ(Script.FMessages.size(), Asked) << Script.FMessages.back().Request.Message;
  FWindow->close();
}
