// The folder and view commands on the real folder views of a scratch catalog (a fake docking
// manager holds them): New Folder in the Search view makes a group folder, Move Folder moves
// one, and Back follows the history with the place in its hint.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "ZuA/ActActions.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuC/Ui/ZuCUi.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltFolderTreeSupport.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// Runs folder and view commands by name against three real folder views, held by a docking manager
// that keeps no more than a list of views and the active one. A test makes a view active and
// focuses a folder in its tree logic, then Run updates and triggers the command. Results are read
// back from the folder cache, the active view or the dialog script, which records the boxes shown.
// The docking manager, the action context and the dialog hooks are set for the whole process, so
// TearDown takes them out again.
class TFakeDockingManager : public ICltDockingManager {
 public:
  TCltView* GetActiveView() override { return FActive; }
  TCltContent* GetActiveContent() override { return FActive; }
  TeCltContentId GetActiveContentId() override { return FActive ? FActive->ContentId() : cltContentNoId; }
  TCltView* GetView(TeCltContentId Id) override {
    for (TCltView* V : FViews)
      if (V->ContentId() == Id) return V;
    return nullptr;
  }
  // The name is filled in even when no such view is held; the return value tells whether the tab
  // exists.
  bool GetDockingTabName(TeCltContentId Id, std::u16string& Name) override {
    Name = Id == cltViewCorresp ? u"Correspondents" : Id == cltViewSearch ? u"Search" : u"Outlook";
    return GetView(Id) != nullptr;
  }
  // Makes a view active without adding to the history, unlike ShowView.
  void ActivateView(TeCltContentId Id) override { FActive = GetView(Id); }
  void ShowView(TeCltContentId Id) override {
    // The docking manager records the place left when the tab changes.
    if (FActive && GetView(Id) && FActive != GetView(Id)) TCltNavigate::Instance().PushState(FActive);
    // This comes after the push, which needs the view being left. Showing the tab that is already
    // active adds no history entry, and an id without a view leaves nothing active.
    FActive = GetView(Id);
  }
  bool IsPreviewVisible() override { return false; }
  // Borrowed pointers: the fixture's own FViews owns the views, and TearDown empties this list
  // before it destroys them.
  std::vector<TCltView*> FViews;
  TCltView* FActive = nullptr;
};

class TContext : public IActContext {
 public:
  TeCltContentType ActiveContentType() override { return cltContentView; }
  int SelectedMessageCount() override { return -1; }
};

class ActFolderCommandsTest : public TCltFolderPaneTest {
 protected:
  void SetUp() override {
    TCltFolderPaneTest::SetUp();
    InitializeZuCUi();
    FDialogs = std::make_unique<TLumDialogScript>();
    TCltContent::SetDockingManager(&FDocking);
    TCltNavigate::Instance().Clear();
    FCatalog = std::make_unique<TCltCatalog>();
    FCatalog->FCatalogName = "Test Catalog";
    const std::pair<TeCltContentId, const char16_t*> Tabs[] = {
        {cltViewCorresp, u"Correspondents"}, {cltViewSearch, u"Search"}, {cltViewOutlook, u"Outlook"}};
    for (const auto& [Id, Name] : Tabs) {
      FControls.push_back(std::make_unique<TFakeDockingControl>(Id, cltContentView, Name));
      // The view is built on the control, so the control is kept in FControls and outlives it.
      std::unique_ptr<TCltView> View = TCltView::CreateView(FControls.back().get());
      ASSERT_NE(View, nullptr);
      auto* Folder = dynamic_cast<TCltFolderView*>(View.release());
      ASSERT_NE(Folder, nullptr);
      FViews.emplace_back(Folder);
      FDocking.FViews.push_back(Folder);
      Folder->Widget()->resize(260, 360);
      Folder->Widget()->show();
    }
    TActActions::SetContext(std::make_shared<TContext>());
    FWindow = std::make_unique<QMainWindow>();
    Actions = new TActActions(FWindow.get());
    Actions->Initialize(nullptr, nullptr);
    Actions->SetCatalogOpenState(zuCatalogOpen);
  }
  void TearDown() override {
    delete Actions;
    FWindow.reset();
    TActActions::SetContext(nullptr);
    TCltFolder::SetEnterNameDialog(nullptr);
    TCltFolder::SetFolderTargetDialog(nullptr);
    TCltNavigate::Instance().Clear();
    // Views are finalized while their controls, the docking manager and the catalog still exist.
    // The borrowed pointers go next, then the views, and the controls after them.
    for (auto& V : FViews) V->Finalize();
    FDocking.FViews.clear();
    FDocking.FActive = nullptr;
    FViews.clear();
    FControls.clear();
    TCltContent::SetDockingManager(nullptr);
    FCatalog.reset();
    FinalizeZuCUi();
    FDialogs.reset();
    TCltFolderPaneTest::TearDown();
  }
  TCltFolderView* View(TeCltContentId Id) { return static_cast<TCltFolderView*>(FDocking.GetView(Id)); }
  static TCltFolderTreeLogic& Logic(TCltFolderView* V) { return V->Frame()->FLogic; }
  // Runs a command as the user would, after its update.
  bool Run(const char* Name) {
    TActAction* A = Actions->Find(Name);
    if (!A) return false;
    // Update works out the enabled state for the present view and focus. The check after it
    // matters because triggering a disabled QAction does nothing and reports nothing.
    A->Update();
    if (!A->isEnabled()) return false;
    A->trigger();
    return true;
  }

  TFakeDockingManager FDocking;
  std::unique_ptr<TLumDialogScript> FDialogs;
  std::unique_ptr<TCltCatalog> FCatalog;
  std::vector<std::unique_ptr<TFakeDockingControl>> FControls;
  std::vector<std::unique_ptr<TCltFolderView>> FViews;
  std::unique_ptr<QMainWindow> FWindow;
};

}  // namespace

TEST_F(ActFolderCommandsTest, NewFolderInTheSearchViewMakesAGroupFolderAndMoveFolderMovesOne) {
  TCltFolderView* Search = View(cltViewSearch);
  FDocking.FActive = Search;
  const int32_t Old = AddFolder(zuSearchRootFolder, u"Old searches", zuSearchGroupFolder);
  const int32_t Other = AddFolder(zuSearchRootFolder, u"Other", zuSearchGroupFolder);
  // The search root itself takes no new folders.
  ASSERT_TRUE(Logic(Search).FocusFolder(zuSearchRootFolder));
  EXPECT_FALSE(Run("MFolderNew"));
  ASSERT_TRUE(Logic(Search).FocusFolder(Old));
  // Answers in place of the name dialog. The caption shows that a group folder was chosen for this
  // place, and the returned text becomes the folder's name.
  TCltFolder::SetEnterNameDialog([](const std::string& Caption) {
    EXPECT_EQ(Caption, "Create Group Folder");
    return std::u16string(u"Projects");
  });
  ASSERT_TRUE(Run("MFolderNew")) << "New Folder is offered on a search group";
  TCltFolder* Projects = nullptr;
  // The command gives back no id, so the new folder is found by its name, trying cached ids
  // upwards from 1.
  for (int32_t Id = 1; Id < 1000000 && !Projects; ++Id)
    if (TCltFolder* F = Cached(Id); F && F->FolderName == u"Projects") Projects = F;
  ASSERT_TRUE(Projects);
  EXPECT_EQ(int(Projects->FolderType), 101);
  EXPECT_EQ(Projects->ParentFolderId, Old);

  // The id is kept and the folder looked up again after the move, so the checks do not depend on
  // the same cached object surviving the command.
  const int32_t ProjectsId = Projects->FolderId;
  ASSERT_TRUE(Logic(Search).FocusFolder(ProjectsId));
  TCltFolder::SetFolderTargetDialog([&](const TrCltFolderTargetRequest&) { return Cached(Other); });
  ASSERT_TRUE(Run("MFolderMove"));
  ASSERT_TRUE(Cached(ProjectsId));
  EXPECT_EQ(Cached(ProjectsId)->ParentFolderId, Other);
}

TEST_F(ActFolderCommandsTest, BackReturnsToTheViewAndFolderLeftAndItsHintNamesThePlace) {
  TCltFolderView* Corresp = View(cltViewCorresp);
  FDocking.FActive = Corresp;
  ASSERT_TRUE(Logic(Corresp).FocusFolder(zuCorrespCurrentSystemFolder));
  EXPECT_FALSE(Actions->Find("MViewBack")->isEnabled());
  // Going to Search pushes Correspondents with its focused folder, which gives Back its first
  // entry. Before this the history is empty, as SetUp cleared it.
  ASSERT_TRUE(Run("MViewSearch"));
  EXPECT_EQ(FDocking.FActive, View(cltViewSearch));
  TActAction* Back = Actions->Find("MViewBack");
  EXPECT_TRUE(Back->isEnabled()) << "the history's change reached the command";
  // A call of rfind with position 0 tests the start of the hint, so whatever follows the view's
  // name is left open.
  EXPECT_EQ(Back->toolTip().toStdString().rfind("Back to Correspondents", 0), 0u) << Back->toolTip().toStdString();
  ASSERT_TRUE(Run("MViewBack"));
  EXPECT_EQ(FDocking.FActive, Corresp);
  ASSERT_TRUE(Corresp->GetFocusedFolder());
  EXPECT_EQ(Corresp->GetFocusedFolder()->FolderId, zuCorrespCurrentSystemFolder);
  // Going back used up the one entry and left Search as the place to go forward to.
  EXPECT_TRUE(Actions->Find("MViewForward")->isEnabled());
  EXPECT_FALSE(Actions->Find("MViewBack")->isEnabled());
}

// Cancelling the target picker or the new-correspondent dialog ends the command quietly: no
// error window, nothing moved or combined. A refusal still says why.
TEST_F(ActFolderCommandsTest, ACancelledPickerOrNameDialogEndsTheFolderCommandQuietly) {
  TCltFolderView* Corresp = View(cltViewCorresp);
  FDocking.FActive = Corresp;
  const int32_t Ann = AddCorresp(u"Ann");
  const int32_t Bob = AddCorresp(u"Bob");
  ASSERT_TRUE(Logic(Corresp).FocusFolder(Ann));
  // A null target is how the picker reports a cancel.
  TCltFolder::SetFolderTargetDialog([](const TrCltFolderTargetRequest&) -> TCltFolder* { return nullptr; });
  // No new-correspondent dialog answers: it is cancelled.
  for (const char* Name : {"MFolderMove", "MFolderCombineFolders", "MFolderNew"}) {
    ASSERT_TRUE(Run(Name)) << Name << " is offered on a correspondent";
    EXPECT_TRUE(FDialogs->Exceptions().empty()) << Name << ": a cancel shows no error window";
    ASSERT_TRUE(Cached(Ann)) << Name;
    EXPECT_EQ(Cached(Ann)->ParentFolderId, int32_t(zuCorrespCurrentSystemFolder)) << Name;
    EXPECT_TRUE(Cached(Bob)) << Name;
  }
  // A target that cannot take the folder is refused with the reason.
  const int32_t Group = AddFolder(zuSearchRootFolder, u"Searches", zuSearchGroupFolder);
  TCltFolder::SetFolderTargetDialog([&](const TrCltFolderTargetRequest&) { return Cached(Group); });
  ASSERT_TRUE(Run("MFolderCombineFolders"));
  // One exception in total also proves that the three cancelled commands above added none.
  ASSERT_EQ(FDialogs->Exceptions().size(), 1u);
  EXPECT_EQ(FDialogs->Exceptions().back().Request.Message, "The destination folder cannot be combined with this folder.");
}

// Jump to Outlook on a store's folder asks the mail client to show its own window, which this
// desktop does not have: the answer is an information box, as the View tab's Outlook commands
// give, never the error window (nothing went wrong).
TEST_F(ActFolderCommandsTest, JumpToOutlookAnswersWithAnInformationBoxAsTheViewTabsOutlookCommandsDo) {
  PlatMapiSetLogHandler([](const std::string&) {});
  TMapiTestStore Home("act-jump-store");
  WriteMapiTestProfile("ActJump", {{Home.Root().string(), "Home", true}});
  TMdoSession::Instance().Logon("ActJump", false, true);
  ASSERT_GE(TMdoSession::Instance().GetStoreCount(), 1);
  // The folder made below carries store id 1 as well, which ties it to this store. The session's
  // id table is rebuilt after the change so that it knows the new id.
  TMdoSession::Instance().GetStore(0)->FStoreId = 1;
  TMdoSession::Instance().RebuildStoreIdArray();
  const int32_t Store = AddFolder(zuOutlookRootFolder, u"Home", zuSyncMessageStoreFolder);
  ASSERT_TRUE(Cached(Store));
  Cached(Store)->StoreId = 1;
  TCltFolderView* Outlook = View(cltViewOutlook);
  FDocking.FActive = Outlook;
  ASSERT_TRUE(Logic(Outlook).FocusFolder(Store));
  for (const char* Name : {"MFolderJumptoOutlook", "MViewOutlookInbox"}) {
    const size_t Asked = FDialogs->Messages().size();
    ASSERT_TRUE(Run(Name)) << Name << " is offered on a store's folder";
    // The streamed text is evaluated only when the check fails, so back() is not called on an
    // empty list.
    EXPECT_TRUE(FDialogs->Exceptions().empty()) << Name << ": " << FDialogs->Exceptions().back().Request.Message;
    ASSERT_EQ(FDialogs->Messages().size(), Asked + 1) << Name;
    const TLumMessageRequest Box = FDialogs->Messages().back().Request;
    EXPECT_EQ(Box.Kind, mtInformation) << Name;
    EXPECT_NE(Box.Message.find("is not available"), std::string::npos) << Name << ": " << Box.Message;
  }
  // The session is released while Home still exists, since its store lives in that scratch folder.
  TMdoSession::FreeSingleton();
  PlatMapiSetLogHandler(nullptr);
}
