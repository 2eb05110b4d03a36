// The folder list frame, "Jump to Folder" (order and which folders are left out), the
// target-folder picker over a catalog (its answer, its cancel, its remembered state, its size
// and find strip at pane font sizes), the pickers' remembered places, and where the pickers and
// the log viewer open the first time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "Lum/LumDialogScript.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltContent.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuD/FormAddressRule.h"
#include "ZuD/FormFolderLists.h"
#include "ZuD/FormLogViewer.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUIState.h"
#include "ZuD/FormSelectFolder.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuC/CltCatalogFixture.h"
#include "tests/ZuC/CltContentSupport.h"

namespace {

std::unique_ptr<TCltFolder> MakeFolder(TeZuFolderType Type, const std::u16string& Name, int32_t Id,
                                       TeMdoFolderType Source = mdoFolderNotSpecified) {
  std::unique_ptr<TTxnDataFolder> Data = TCltFolder::Factory(Type);
  auto* F = dynamic_cast<TCltFolder*>(Data.get());
  EXPECT_NE(F, nullptr);
  Data.release();
  F->FolderType = Type;
  F->FolderName = Name;
  F->FolderId = Id;
  F->SourceFolderType = Source;
  return std::unique_ptr<TCltFolder>(F);
}

TEST(ZuDFolderListsTest, TheSameFolderIsListedOnce) {
  auto A = MakeFolder(zuCorrespFolder, u"Ann", 1000);
  TFrameFolderList List;
  List.AddFolder(A.get());
  List.AddFolder(A.get());
  EXPECT_EQ(List.Tree->topLevelItemCount(), 1);
  EXPECT_EQ(List.GetFirstFolder(), A.get());
  EXPECT_EQ(List.GetFocusedFolder(), nullptr);
  List.FocusFirstFolder();
  EXPECT_EQ(List.GetFocusedFolder(), A.get());
}

TEST(ZuDFolderListsTest, JumpListsCorrespondentsFirstAndLeavesOutOnlyFinderAndConversationFolders) {
  std::vector<std::unique_ptr<TCltFolder>> Own;
  Own.push_back(MakeFolder(zuSyncSystemFolder, u"Inbox", 1001, mdoFolderInbox));
  Own.push_back(MakeFolder(zuSyncSystemFolder, u"Sent Items", 1002, mdoFolderSentItems));
  Own.push_back(MakeFolder(zuBulkFolder, u"Newsletters", 1003));
  Own.push_back(MakeFolder(zuCorrespFolder, u"Zed", 1004));
  Own.push_back(MakeFolder(zuCorrespFolder, u"Ann", 1005));
  Own.push_back(MakeFolder(zuCategoryPublicFolder, u"Travel", 1006));
  Own.push_back(MakeFolder(zuFinderFolder, u"Finder", 1007));
  Own.push_back(MakeFolder(zuConversationViewFolder, u"Conversation", 1008));
  std::vector<TCltFolder*> Folders;
  for (auto& F : Own) Folders.push_back(F.get());
  TFormJumpToFolder Form;
  // The Inbox and Sent Items mirrors stay: their source types (5 and 7) are not catalog types.
  EXPECT_EQ(Form.ListFolders(Folders), 6);
  std::vector<std::u16string> Names;
  for (int I = 0; I < Form.FrameList->Tree->topLevelItemCount(); ++I)
    Names.push_back(Form.FrameList->GetFolder(Form.FrameList->Tree->topLevelItem(I))->FolderName);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Ann", u"Zed", u"Newsletters", u"Travel", u"Inbox", u"Sent Items"}));
  EXPECT_EQ(Form.FrameList->GetFocusedFolder()->FolderName, u"Ann") << "the first row is focused";
  LumUiSavePicture(&Form, "JumpToFolder.png");
}

class ZuDFolderTargetTest : public TCltCatalogFixture {};

// The docking manager as a jump sees it: one folder view, the active one.
class TOneViewDocking : public ICltDockingManager {
 public:
  TCltView* GetActiveView() override { return FView; }
  TCltContent* GetActiveContent() override { return FView; }
  TeCltContentId GetActiveContentId() override { return FView ? FView->ContentId() : cltContentNoId; }
  TCltView* GetView(TeCltContentId Id) override { return FView && FView->ContentId() == Id ? FView : nullptr; }
  bool GetDockingTabName(TeCltContentId, std::u16string&) override { return false; }
  void ActivateView(TeCltContentId) override {}
  void ShowView(TeCltContentId) override {}
  bool IsPreviewVisible() override { return false; }
  TCltView* FView = nullptr;
};

// Jump to Folder shows the folder in its view: a find text left in that view's find box would
// hide it, so the jump clears the box.
TEST_F(ZuDFolderTargetTest, AJumpClearsTheFindBoxOfTheActiveFolderView) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  InitializeCltFolderView();
  TFakeDockingControl Control(cltViewCorresp, cltContentView, u"Correspondents");
  std::unique_ptr<TCltView> View = TCltView::CreateView(&Control);
  auto* Folders = dynamic_cast<TCltFolderView*>(View.get());
  ASSERT_NE(Folders, nullptr);
  TOneViewDocking Docking;
  Docking.FView = Folders;
  TCltContent::SetDockingManager(&Docking);
  Folders->Frame()->EditFind->setText("zz");
  Folders->Frame()->FLogic.FindTextChanged(u"zz");
  std::vector<TeCltContentId> Jumps;
  TFormJumpToFolder::SetJumpHook([&](TeCltContentId Id, const TrZuCid&, const TrZuCid&) { Jumps.push_back(Id); });
  auto Ann = MakeFolder(zuCorrespFolder, u"Ann", 1000);
  auto Bob = MakeFolder(zuCorrespFolder, u"Bob", 1001);
  TTxnDataSummary Summary;
  Summary.ShortcutCid.CidType = zuMessageCid;
  Summary.ShortcutCid.MessageId = 999999;
  {
    TFormJumpToFolder Form;
    Form.Initialize(Summary);  // a message in no folder
    ASSERT_EQ(Form.ListFolders({Ann.get(), Bob.get()}), 2);
    Form.Jump();
  }
  EXPECT_EQ(Jumps, std::vector<TeCltContentId>{cltViewCorresp});
  EXPECT_TRUE(Folders->Frame()->EditFind->text().isEmpty()) << "the find box was cleared";
  EXPECT_TRUE(Folders->Frame()->FLogic.FFindText.empty());
  TFormJumpToFolder::SetJumpHook(nullptr);
  TCltContent::SetDockingManager(nullptr);
  Folders->Finalize();
  View.reset();
  FinalizeCltFolderView();
  FCatalog->Close(cltCloseCatalog);
}

// The pickers opened again and again come back where the user left them, at the size the user
// gave them; one that answered without being shown stores nothing.
TEST_F(ZuDFolderTargetTest, ThePickersComeBackWithTheirLastPositionAndSize) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<QDialog>()> Make;
  };
  const Case Cases[] = {
      {"target folder", [] { return std::make_unique<TFormFolderTarget>(); }},
      {"jump to folder", [] { return std::make_unique<TFormJumpToFolder>(); }},
      {"select folder", [] { return std::make_unique<TFormSelectFolder>(); }},
      {"select addresses", [] { return std::make_unique<TFormSelectMessageAddresses>(); }},
      {"select address", [] { return std::make_unique<TFormSelectFolderAddress>(); }},
  };
  for (const Case& C : Cases) {
    QSize Designed;
    {
      auto Unshown = C.Make();
      Designed = Unshown->size();
      Unshown->done(QDialog::Accepted);  // answered without asking
    }
    {
      auto Form = C.Make();
      Form->show();
      QApplication::processEvents();
      EXPECT_EQ(Form->size(), Designed) << C.Name << ": nothing stored by the form that was never shown";
      Form->move(70, 60);
      Form->resize(Designed + QSize(90, 50));
      QApplication::processEvents();
      Form->reject();
    }
    auto Again = C.Make();
    Again->show();
    QApplication::processEvents();
    EXPECT_EQ(Again->size(), Designed + QSize(90, 50)) << C.Name;
    EXPECT_EQ(Again->pos(), QPoint(70, 60)) << C.Name;
    Again->reject();
  }
}

// The first open (nothing stored) is centred on the main window, not at the screen's corner;
// the place it is left at is stored, and the next open comes back there.
TEST_F(ZuDFolderTargetTest, TheFirstOpenIsCentredOnTheMainWindowAndTheNextComesBackToWhereItWasLeft) {
  struct Case {
    const char* Name;
    const char* Stored;  // the object name its place is stored under
    std::function<std::unique_ptr<QDialog>(QWidget*)> Make;
  };
  const Case Cases[] = {
      {"target folder", "FormFolderTarget", [](QWidget* Owner) { return std::make_unique<TFormFolderTarget>(Owner); }},
      {"jump to folder", "FormJumpToFolder", [](QWidget* Owner) { return std::make_unique<TFormJumpToFolder>(Owner); }},
      {"log viewer", "FormLogViewer", [](QWidget* Owner) { return std::make_unique<TFormLogViewer>(Owner); }},
  };
  QMainWindow Main;
  Main.setGeometry(60, 40, 720, 540);
  Main.show();
  QApplication::processEvents();
  for (const Case& C : Cases) {
    ASSERT_EQ(TZuUIState::Instance().ReadFormState(C.Stored), "") << C.Name << ": nothing stored yet";
    QPoint Left;
    {
      auto Form = C.Make(&Main);
      Form->show();
      QApplication::processEvents();
      const QPoint Centre = Form->frameGeometry().center();
      EXPECT_LE((Centre - Main.frameGeometry().center()).manhattanLength(), 2)
          << C.Name << " opened at " << Form->x() << "," << Form->y();
      Left = Form->pos();
      Form->reject();  // the pickers store their place as they hide, the log viewer as it goes
    }
    const std::string Place = TZuUIState::Instance().ReadFormState(C.Stored);
    EXPECT_EQ(Place.rfind(std::to_string(Left.x()) + ", " + std::to_string(Left.y()) + ", ", 0), 0u)
        << C.Name << " stored " << Place;
    // Moved by the user: the next open comes back there, wherever the main window is.
    {
      auto Form = C.Make(&Main);
      Form->show();
      QApplication::processEvents();
      Form->move(Left + QPoint(-30, 25));
      QApplication::processEvents();
      Form->reject();
    }
    Main.move(90, 20);
    auto Again = C.Make(&Main);
    Again->show();
    QApplication::processEvents();
    EXPECT_EQ(Again->pos(), Left + QPoint(-30, 25)) << C.Name;
    Again->reject();
  }
}

TEST_F(ZuDFolderTargetTest, OkAnswersTheFocusedFolderAndTheTreeStateIsKeptPerRoot) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  TrCltFolderTargetRequest Request;
  Request.Caption = "Move Folder";
  Request.Description = "Choose the folder to move it to.";
  Request.FolderId = zuCorrespCurrentSystemFolder;
  // Nothing focused (an empty tree): OK ends as a cancel.
  {
    TFormFolderTarget Empty;
    Empty.OkClick();
    EXPECT_EQ(Empty.result(), QDialog::Rejected);
    EXPECT_EQ(Empty.FFolder, nullptr);
  }
  // Cancel: the caller's operation ends quietly.
  {
    TModalScript Modal({[](QWidget* D) { D->findChild<QPushButton*>("ButtonCancel")->click(); }});
    EXPECT_THROW(TFormFolderTarget::CreateAndShowModal(Request), EAbort);
  }
  // A folder focused: it is the answer, and the tree's state is stored under its root.
  TModalScript Modal({[](QWidget* D) {
    auto* F = static_cast<TFormFolderTarget*>(D);
    ASSERT_NE(F->FrameTree->FLogic.FocusFolder(zuCorrespCurrentSystemFolder), nullptr);
    LumUiSavePicture(F, "FolderTarget.png");
    F->findChild<QPushButton*>("ButtonOK")->click();
  }});
  TCltFolder* Chosen = TFormFolderTarget::CreateAndShowModal(Request);
  ASSERT_NE(Chosen, nullptr);
  EXPECT_EQ(Chosen->FolderId, int32_t(zuCorrespCurrentSystemFolder));
  TCltFolder* Root = TCltFolders::Instance().GetRootFolder(zuCorrespCurrentSystemFolder, 0);
  ASSERT_NE(Root, nullptr);
  const std::string Key = "Target Folder " + std::to_string(Root->FolderId);
  EXPECT_FALSE(TZuCatalogRegistry::Instance().GetCatalogViewState(C_ScratchCatalogName, Key).empty());
  FCatalog->Close(cltCloseCatalog);
}

// The picker is made for the pane font size: its designed 420 by 460 is scaled by the size over
// 8 (never below 350 by 200). At sizes other than 8 its find strip is compacted: the order
// buttons become 18-pixel pictures at the right, the Clear button shows its caption in the pane
// font 8 pixels left of them, as tall as the find box, and the find box takes the rest. A stored
// size comes back; one too narrow for four "&New..." buttons at this size is widened.
struct TFolderTargetPane {
  int Pane;
  bool bWidened;  // a stored size narrower than four "&New..." buttons is widened
  const char* Why;
};

void PrintTo(const TFolderTargetPane& P, std::ostream* Out) { *Out << "pane font " << P.Pane; }

class ZuDFolderTargetPaneTest : public TCltCatalogFixture, public testing::WithParamInterface<TFolderTargetPane> {
 protected:
  // The picker over the scratch catalog, shown.
  std::unique_ptr<TFormFolderTarget> ShowPicker() {
    TrCltFolderTargetRequest Request;
    Request.Caption = "Move Folder";
    Request.Description = "Choose the folder to move it to.";
    Request.FolderId = zuCorrespCurrentSystemFolder;
    auto Form = std::make_unique<TFormFolderTarget>();
    Form->Initialize(Request);
    Form->show();
    QApplication::processEvents();
    return Form;
  }
  // Four widths of "&New...", twice its left margin and three gaps between it and "&Properties".
  static int FourNewButtons(const TFormFolderTarget& Form) {
    const QRect New = Form.ButtonNew->geometry();
    const int Gap = Form.ButtonProperties->x() - New.right() - 1;
    return 4 * New.width() + 2 * New.left() + 3 * Gap;
  }
};

// Each pair of the widgets overlaps nowhere, and each lies wholly inside Within.
void ExpectPickerWidgetsApart(const std::vector<QWidget*>& Widgets, const QRect& Within, const std::string& Where) {
  for (size_t I = 0; I < Widgets.size(); ++I) {
    const QRect R = Widgets[I]->geometry();
    EXPECT_TRUE(Within.contains(R)) << Where << ": " << Widgets[I]->objectName().toStdString() << " at "
                                    << R.x() << "," << R.y() << " " << R.width() << "x" << R.height()
                                    << " is cut off";
    for (size_t J = I + 1; J < Widgets.size(); ++J)
      EXPECT_FALSE(R.intersects(Widgets[J]->geometry()))
          << Where << ": widgets " << I << " and " << J << " overlap";
  }
}

TEST_P(ZuDFolderTargetPaneTest, TheDialogAndItsFindStripFollowThePaneFontSize) {
  const int Pane = GetParam().Pane;
  const std::string Why = std::string(GetParam().Why) + " (pane font " + std::to_string(Pane) + ")";
  Configuration->KepPaneFontDef().SetAsInteger(Pane);
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  const QSize Scaled(std::max(350, LumMulDiv(420, Pane, 8)), std::max(200, LumMulDiv(460, Pane, 8)));
  const QSize Moved = Scaled + QSize(40, 30);
  {
    auto Form = ShowPicker();
    TFrameFolderTree* T = Form->FrameTree;
    EXPECT_EQ(Form->FontSizeDefined, Pane) << Why;
    const int Least = GetParam().bWidened ? FourNewButtons(*Form) : 0;
    EXPECT_EQ(Form->size(), QSize(std::max(Scaled.width(), Least), Scaled.height()))
        << Why << ": nothing stored, the designed size scaled";
    EXPECT_DOUBLE_EQ(Form->ButtonNew->font().pointSizeF(), QApplication::font(Form.get()).pointSizeF() * Pane / 8)
        << Why << ": the dialog's own font is scaled too";
    EXPECT_EQ(T->ButtonErase->font().pointSize(), Pane) << Why << ": the strip is in the pane font";
    QToolButton* const Sorts[] = {T->ButtonSortTree, T->ButtonSortAlpha, T->ButtonSortDate};
    if (Pane == 8) {
      EXPECT_TRUE(T->ButtonErase->text().isEmpty()) << Why << ": the clear button shows no caption";
      EXPECT_FALSE(T->ButtonErase->icon().isNull()) << Why << ": but its picture";
      for (QToolButton* B : Sorts) EXPECT_NE(B->size(), QSize(18, 18)) << Why << ": the order buttons as designed";
    } else {
      EXPECT_EQ(T->ButtonErase->text(), "Clear") << Why;
      EXPECT_EQ(T->ButtonErase->toolButtonStyle(), Qt::ToolButtonTextOnly) << Why << ": the caption, not a picture";
      const QRect Erase = T->ButtonErase->geometry();
      const QRect Find = T->EditFind->geometry();
      for (QToolButton* B : Sorts) {
        EXPECT_EQ(B->size(), QSize(18, 18)) << Why << ": " << B->toolTip().toStdString();
        EXPECT_FALSE(B->icon().isNull()) << Why << ": an 18-pixel button shows a picture, not its caption";
      }
      EXPECT_EQ(Erase.right() + 1 + 8, T->ButtonSortTree->x()) << Why << ": Clear sits 8 pixels left of the order buttons";
      EXPECT_LT(T->ButtonSortTree->x(), T->ButtonSortAlpha->x()) << Why;
      EXPECT_LT(T->ButtonSortAlpha->x(), T->ButtonSortDate->x()) << Why;
      EXPECT_EQ(Erase.height(), Find.height()) << Why << ": Clear is as tall as the find box";
      EXPECT_EQ(Find.width(), Erase.left() - 15) << Why << ": the find box ends 15 pixels before Clear's left";
      EXPECT_GE(T->BorderTop->width() - T->ButtonSortDate->geometry().right(), 1) << Why << ": the order buttons at the right";
    }
    ExpectPickerWidgetsApart({T->EditFind, T->ButtonErase, T->ButtonSortTree, T->ButtonSortAlpha, T->ButtonSortDate},
                             T->BorderTop->rect(), Why + ", first show, find strip");
    LumUiSavePicture(Form.get(), "FolderTargetPane" + std::to_string(Pane) + ".png");
    Form->move(70, 60);
    Form->resize(Moved);
    QApplication::processEvents();
    Form->reject();
  }
  {
    auto Again = ShowPicker();
    EXPECT_EQ(Again->pos(), QPoint(70, 60)) << Why << ": the position comes back";
    EXPECT_EQ(Again->size(), Moved) << Why << ": the size comes back";
    Again->reject();
  }
  // A size stored narrower than this pane font size needs (say, at a smaller one).
  TZuUIState::Instance().RememberFormPlacement("FormFolderTarget", {70, 60, 300, 150, 0}, ZuDesktopRect(nullptr));
  auto Narrow = ShowPicker();
  const int FourButtons = FourNewButtons(*Narrow);
  EXPECT_EQ(Narrow->height(), 200) << Why;
  if (GetParam().bWidened) {
    EXPECT_GT(FourButtons, 350) << Why << ": the case shows the widening";
  }
  EXPECT_EQ(Narrow->width(), GetParam().bWidened ? FourButtons : 350)
      << Why << ": widened only at sizes other than 8, to four \"&New...\" buttons and their gaps";
  // The buttons of the button box lie in the box: compared in the dialog's coordinates.
  std::vector<QRect> Buttons;
  for (QWidget* B : std::initializer_list<QWidget*>{Narrow->ButtonNew, Narrow->ButtonProperties,
                                                     Narrow->findChild<QPushButton*>("ButtonOK"),
                                                     Narrow->findChild<QPushButton*>("ButtonCancel")})
    Buttons.emplace_back(B->mapTo(Narrow.get(), QPoint(0, 0)), B->size());
  // Inside the dialog's margins (the left one on both sides): nothing squeezed into the border.
  const QRect Inside = Narrow->rect().adjusted(Buttons[0].left(), 0, -Buttons[0].left(), 0);
  for (size_t I = 0; I < Buttons.size(); ++I) {
    EXPECT_TRUE(Inside.contains(Buttons[I])) << Why << ": button " << I << " is cut off at the least width";
    if (GetParam().bWidened) {
      EXPECT_EQ(Buttons[I].width(), Buttons[0].width()) << Why << ": button " << I << ", as wide as \"&New...\"";
    }
    for (size_t J = I + 1; J < Buttons.size(); ++J)
      EXPECT_FALSE(Buttons[I].intersects(Buttons[J])) << Why << ": buttons " << I << " and " << J << " overlap";
  }
  TFrameFolderTree* T = Narrow->FrameTree;
  ExpectPickerWidgetsApart({T->EditFind, T->ButtonErase, T->ButtonSortTree, T->ButtonSortAlpha, T->ButtonSortDate},
                           T->BorderTop->rect(), Why + ", least width, find strip");
  LumUiSavePicture(Narrow.get(), "FolderTargetPane" + std::to_string(Pane) + "Narrow.png");
  Narrow->reject();
  Narrow.reset();
  FCatalog->Close(cltCloseCatalog);
}

INSTANTIATE_TEST_SUITE_P(PaneFontSizes, ZuDFolderTargetPaneTest,
                         testing::Values(TFolderTargetPane{8, false, "the designed size"},
                                         TFolderTargetPane{12, true, "a larger size"},
                                         // (A size below 8 is read as 8.)
                                         TFolderTargetPane{10, true, "a size between"}),
                         [](const testing::TestParamInfo<TFolderTargetPane>& Info) {
                           return "Pane" + std::to_string(Info.param.Pane);
                         });

}  // namespace
