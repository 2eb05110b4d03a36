/*
 * Joins a folder tree frame to the docking manager, the message list and the stored view states.
 * Initialize builds the frame, connects its callbacks and loads the folders; the first SetParent
 * then restores the tree state once more. When the focus moves in the tree, the folder being left
 * is remembered for navigation, and RefreshContent passes the new folder to the message list and
 * the status bar, provided this view is the active one. Folder commands act on the focused folder
 * with a set of the steps to run. The destructor saves the state and detaches the callbacks before
 * it deletes the frame.
 */
#include "ZuC/Ui/CltFolderView.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderTreeLogic.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltQuickFile.h"
#include "ZuC/Ui/CltFolderTree.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuC/Ui/FrameSearch.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnSummary.h"

// A widget as a content drives it.
class TQtContentControl : public ICltContentControl {
 public:
  explicit TQtContentControl(QWidget* Widget) : FWidget(Widget) {}
  ICltContentControl* GetParent() const override { return FParent; }
  // Records the parent for the docking side; the QWidget itself is not re-parented here.
  void SetParent(ICltContentControl* Parent) override { FParent = Parent; }
  void BringToFront() override {
    if (FWidget) FWidget->raise();
  }
  void SendToBack() override {
    if (FWidget) FWidget->lower();
  }
  void Repaint() override {
    if (FWidget) FWidget->update();
  }
  bool CanFocus() const override { return FWidget && FWidget->isEnabled() && FWidget->isVisible(); }
  void SetFocus() override {
    if (FWidget) FWidget->setFocus();
  }
  uintptr_t Handle() const override { return reinterpret_cast<uintptr_t>(FWidget.data()); }
  bool FormIsActive() const override { return FWidget && FWidget->window()->isActiveWindow(); }
  bool FormCanFocus() const override { return FWidget && FWidget->window()->isVisible(); }
  void ActivateForm() override {
    if (FWidget) FWidget->window()->activateWindow();
  }

  // Qt clears this pointer when the widget is deleted. An adapter that outlives its widget then
  // ignores commands, reports that it cannot take the focus and answers 0 as handle.
  QPointer<QWidget> FWidget;
  ICltContentControl* FParent = nullptr;
};

namespace {

// While set, receives the view's status text in place of the status bar.
std::function<void(const std::string&)> GStatusDisplay;
// Answers the index of the chosen address; a negative or too large number counts as cancelled.
std::function<int(const TTxnDataAddressList&)> GSelectAddressDialog;

TTxnDataAddressList ReadAddresses(TCltFolder* Folder) {
  TTxnAddressRead Read;
  Read.FolderCid = Folder->GetFolderCid();
  Read.Process(MainSession, zuImmediateEvents);
  // A plain return would not move a member out of the local transaction, hence the explicit move.
  return std::move(Read.DataList);
}

// The hourglass for the scope.
class TBusyCursor {
 public:
  TBusyCursor() {
    // Without a QApplication there is no cursor to change. FSet keeps the restore in the
    // destructor paired with a cursor that was really set.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      FSet = true;
    }
  }
  ~TBusyCursor() {
    if (FSet) QApplication::restoreOverrideCursor();
  }
  // Override cursors form a stack, so a copy of this object would restore one more than was set.
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  bool FSet = false;
};

}  // namespace

// ---- Class-level ---------------------------------------------------------------------------

void TCltFolderView::SetStatusDisplay(std::function<void(const std::string&)> Display) {
  GStatusDisplay = std::move(Display);
}

// A total below 2, such as the -1 passed when there is no separate total, or one equal to the
// shown count gives plain items: (5, -1) reads "5 items" and (1, 1) reads "1 item". Otherwise the
// shown count is conversations: (3, 7) reads "3 conversations (7 items)". The total is at least 2
// on that path, so its plural is fixed.
std::string TCltFolderView::StatusText(int32_t iShown, int32_t iTotal) {
  if (iTotal < 2 || iShown == iTotal) return Format(iShown == 1 ? "%d item" : "%d items", {iShown});
  return Format(iShown == 1 ? "%d conversation" : "%d conversations", {iShown}) + " (" +
         Format("%d items", {iTotal}) + ")";
}

// A sub-root of 0 means none. DefaultState must point to a string, an empty one where the view has
// no default, because Initialize reads its first character.
TCltFolderView::TrViewRoots TCltFolderView::RootsOf(TeCltContentId ViewId) {
  switch (ViewId) {
    case cltViewCorresp: return {zuCorrespRootFolder, 0, "a=1"};
    // The Search root is an exposed root: it is the sub-root below the visible-subtree folder,
    // so that it is shown as the tree's first node.
    case cltViewSearch: return {zuVisibleSubtreeFolder, zuSearchRootFolder, ""};
    case cltViewOutlook: return {zuOutlookRootFolder, 0, ""};
    default:
      // The constructor calls this function, so a view with another content id cannot be created.
      throw ELumException("Assertion failure (CltFolderView: content id " + std::to_string(int(ViewId)) +
                          " names no folder view)");
  }
}

std::unique_ptr<TCltView> TCltFolderView::Factory(ICltDockingControl* DockingControl) {
  auto View = std::make_unique<TCltFolderView>(DockingControl);
  if (ICltDockingManager* Manager = DockingManager()) {
    // The message list is the content of every view.
    View->FContent = Manager->GetActiveList();
  }
  // Initialize refreshes the view, which can reach FContent through RefreshContent; the content is
  // therefore set before.
  View->Initialize();
  return View;
}

// ---- Life ----------------------------------------------------------------------------------

TCltFolderView::TCltFolderView(ICltDockingControl* DockingControl) : TCltView(DockingControl) {
  const TrViewRoots Roots = RootsOf(FContentId);
  FRootFolderId = Roots.RootFolderId;
  FSubrootFolderId = Roots.SubrootFolderId;
  FUserView = 0;
}

TCltFolderView::~TCltFolderView() {
  // Reads the tree, so it comes before the teardown below.
  SaveViewState();
  // These two point at adapters owned by this view and are cleared before the adapters go.
  FFrameControl = nullptr;
  FTabControl = nullptr;
  // Null when a parent widget has already deleted the frame; there is then nothing to detach or
  // delete.
  if (FTreeAlive) {
    // The handler of this signal captures the view and would run during the delete below.
    // FTreeAlive does not depend on the signal and stays usable.
    QObject::disconnect(FTree, &QObject::destroyed, nullptr, nullptr);
    // The frame's own teardown must not call back into this half-destroyed view.
    FTree->FLogic.FOnFocusChanging = nullptr;
    FTree->FLogic.FOnFocusChanged = nullptr;
    FTree->FLogic.FOnRefreshContent = nullptr;
    FTree->FLogic.FOnContentCountChanged = nullptr;
    FTree->FLogic.FIsActiveView = nullptr;
    FTree->FOnTreeClick = nullptr;
    FTree->FOnTreeEnter = nullptr;
    if (FTree->PanelSearch) {
      FTree->PanelSearch->FOnEnter = nullptr;
      FTree->PanelSearch->FOnFocusList = nullptr;
    }
    delete FTreeAlive.data();
  }
  FTree = nullptr;
}

QWidget* TCltFolderView::Widget() const { return FTree; }

std::string TCltFolderView::CatalogName() const { return Catalog ? Catalog->CatalogName() : std::string(); }

void TCltFolderView::SaveViewState() {
  // Stored while the catalog is still open: the docking manager destroys the contents while
  // the catalog closes, before its last commit.
  const std::string sName = CatalogName();
  // Until Initialize has finished, the tree may not show the stored state yet, and saving would
  // overwrite it. Without a catalog there is no name to store the state under.
  if (!FTree || !FTreeAlive || !FInitialized || sName.empty()) return;
  // A failure to save is dropped, because the destructor calls this method and an exception
  // leaving a destructor ends the program.
  try {
    FTree->SaveState(FTreeState);
    std::string sDockingName;
    const std::u16string swDocking = GetDockingName();
    // Narrowed character by character, which keeps plain ASCII names intact. Initialize builds its
    // key in the same way, so a saved state is found again.
    sDockingName.assign(swDocking.begin(), swDocking.end());
    TZuCatalogRegistry::Instance().SetCatalogViewState(sName, sDockingName, ZuStringsToCommaText(FTreeState));
  } catch (...) {
  }
}

void TCltFolderView::Initialize() {
  FInitializing = true;
  try {
    // Created without a Qt parent, so it belongs to this view until a dock widget adopts it.
    FTree = new TFrameFolderTree(nullptr);
    FTreeAlive = FTree;
    // A dock widget that adopted the frame may free it first: the view then has none.
    QObject::connect(FTree, &QObject::destroyed, [this] { FTree = nullptr; });
    // The callbacks are connected before the frame is initialized and loaded, so that focus
    // changes during the load already reach this view.
    TCltFolderTreeLogic& Logic = FTree->FLogic;
    Logic.FDisplayContext = zuFolderTreeInView;
    Logic.FObeyGlobalFilter = true;
    Logic.FIsActiveView = [this] { return IsActiveFolderView(); };
    Logic.FOnFocusChanging = [this](TCltFolderTreeNode* Old, TCltFolderTreeNode* New) { TreeFocusChanging(Old, New); };
    Logic.FOnFocusChanged = [this](TCltFolderTreeNode* Node) { TreeFocusChanged(Node); };
    Logic.FOnRefreshContent = [this](TeCltRefresh Refresh) { FrameRefreshContent(Refresh); };
    Logic.FOnContentCountChanged = [this] { SetStatusPanel(GetFocusedFolder()); };
    FTree->FOnTreeClick = [this] { TreeClick(); };
    FTree->FOnTreeEnter = [this] {
      if (IsActiveFolderView()) RememberFocus(FContentId, cltFocusDefault);
    };
    FTree->Initialize(FContentId);
    if (TFrameSearch* Panel = FTree->PanelSearch) {
      Panel->FOnFocusList = [this] {
        if (FContent) FContent->SetFocus(cltFocusDefault);
      };
      // The enter step of the search controls.
      Panel->FOnEnter = [this] {
        // Focus entering the search controls of a view in the background brings that view up. The
        // switch can move the focus, so it is asked for again afterwards.
        if (!IsActiveFolderView()) {
          if (ICltDockingManager* Manager = DockingManager()) Manager->ShowView(FContentId);
          FTree->PostFocusSearch();
        }
        RememberFocus(FContentId, cltFocusViewSearch);
      };
    }
    FTree->lower();
    // One adapter wraps the whole frame, the other the tree control inside it. The raw pointers
    // set below are valid as long as these members live.
    FFrameAdapter = std::make_unique<TQtContentControl>(FTree);
    FTabAdapter = std::make_unique<TQtContentControl>(FTree->FTree);
    FFrameControl = FFrameAdapter.get();
    FTabControl = FTabAdapter.get();

    FTreeState.clear();
    const std::string sName = CatalogName();
    if (!sName.empty()) {
      const std::u16string swDocking = GetDockingName();
      const std::string sDockingName(swDocking.begin(), swDocking.end());
      FTreeState = ZuCommaTextToStrings(TZuCatalogRegistry::Instance().GetCatalogViewState(sName, sDockingName));
      // An empty stored text may be split into one empty string. It is reduced to an empty list,
      // so that the test for the default state below recognises it.
      if (FTreeState.size() == 1 && FTreeState[0].empty()) FTreeState.clear();
    }
    // The Correspondents view opens in alphabetical order until the user chose another.
    if (FTreeState.empty() && *RootsOf(FContentId).DefaultState) FTreeState = {RootsOf(FContentId).DefaultState};
    // Comes after FTreeState is filled, because InternalRefresh hands that state to the tree's
    // Load.
    Refresh(this, nullptr, cltImmediateRefresh, true);
    FTree->show();
    FInitialized = true;
  } catch (...) {
    // Enter ignores calls while this flag is set, so it has to be reset on the failing path too.
    FInitializing = false;
    throw;
  }
  FInitializing = false;
}

void TCltFolderView::SetParent(ICltContentControl* Value) {
  // The same parent again changes nothing, so a repeated call cannot use up the one-time restore
  // below.
  if (FFrameAdapter && Value == FFrameAdapter->GetParent()) return;
  if (FFrameAdapter) FFrameAdapter->SetParent(Value);
  if (FHasSetParent) return;
  // Set before the restore, so that a restore which fails is not tried again with the next parent.
  FHasSetParent = true;
  // The first parent: the tree is shown again with the state it had, now that it has its size.
  try {
    FTree->RestoreState(FTreeState, false);
  } catch (...) {
  }
}

void TCltFolderView::Finalize() {
  if (FTree) FTree->Finalize();
  TCltView::Finalize();
}

// ---- Selection chain -----------------------------------------------------------------------

bool TCltFolderView::IsActiveFolderView() const {
  ICltDockingManager* Manager = DockingManager();
  return Manager && Manager->GetActiveView() == this;
}

// Runs while the old node is still at hand: its folder remembers this view first, then the state
// is pushed. No old node, one without a folder, or the same node again leaves no entry. Errors are
// dropped so that they cannot stop the change of focus.
void TCltFolderView::TreeFocusChanging(TCltFolderTreeNode* Old, TCltFolderTreeNode* New) {
  if (!Old || Old == New || !Old->Folder()) return;
  try {
    Old->Folder()->GetNavigateState().RememberFolder(this);
    TCltNavigate::Instance().PushState(this);
  } catch (...) {
  }
}

// Asks for a delayed refresh, so that running through the tree with the arrow keys need not fill
// the list for the folders passed on the way; a click asks for an immediate one in TreeClick.
void TCltFolderView::TreeFocusChanged(TCltFolderTreeNode* Node) {
  if (!Node) return;
  DoFolderFocused();
  if (FTree && FTree->PanelSearch && Node->Folder()) FTree->PanelSearch->FolderFocused(Node->Folder());
  RefreshContent(cltDelayedRefresh);
}

void TCltFolderView::TreeClick() {
  if (!GetFocusedFolder()) return;
  // Stays until the method returns, also when the refresh throws.
  TBusyCursor Busy;
  RefreshContent(cltImmediateRefresh);
}

void TCltFolderView::FrameRefreshContent(TeCltRefresh Refresh) {
  // A true IsActiveFolderView also proves that there is a docking manager, so it is used below
  // without a test.
  if (TCltFolder* F = GetFocusedFolder(); F && IsActiveFolderView())
    F->GetNavigateState().RememberView(DockingManager()->GetActiveView());
  RefreshContent(Refresh);
}

// An inactive view stops here: the views share one message list, and a view in the background
// would otherwise replace what the active one shows in it. Without a content the status text is
// still brought up to date.
void TCltFolderView::RefreshContent(TeCltRefresh Refresh) {
  if (bKEPClosingDown || !IsActiveFolderView()) return;
  TCltFolder* Focused = GetFocusedFolder();
  if (FContent) FContent->Refresh(this, Focused, Refresh, true);
  SetStatusPanel(Focused);
}

// Unlike RefreshContent this does not ask whether the view is active, and the folder comes from
// the caller's id instead of the focus. An id that is not in the tree is passed on as a null
// folder.
void TCltFolderView::RefreshContentTree2(TeCltRefresh Refresh, const TrZuCid& FolderCid) {
  if (bKEPClosingDown || !FContent) return;
  FContent->RefreshTree2(this, FindFolderByCid(FolderCid), Refresh, true);
}

void TCltFolderView::InternalRefresh(void*, void*, TeCltRefresh Refresh, bool) {
  // Loading needs an open read session; the content is refreshed in either case. The load comes
  // first, so that RefreshContent reads the focused folder from the new tree.
  if (ReadSession && FTree) FTree->Load(FRootFolderId, FSubrootFolderId, FUserView, FTreeState, false);
  RefreshContent(Refresh);
}

void TCltFolderView::DoFolderFocused() { DoOnContextChange(); }

// ---- Activation and focus ------------------------------------------------------------------

void TCltFolderView::Activate() {
  TCltView::Activate();
  SetStatusPanel(GetFocusedFolder());
  DoFolderFocused();
  // The selection colours depend on which view is active.
  if (ICltDockingManager* Manager = DockingManager()) Manager->InvalidateFolderTrees();
  InvalidateTree();
}

void TCltFolderView::Deactivate() { TCltView::Deactivate(); }

void TCltFolderView::Enter() {
  // Building the frame can bring an enter call before the view is complete; it is ignored until
  // Initialize has ended.
  if (FInitializing) return;
  BringToFront();
  Activate();
  RefreshContent(cltDelayedRefresh);
}

void TCltFolderView::AppsKeyDown() {
  if (FTree) FTree->AppsKeyDown();
}

// The focus remembered for the focused folder wins over the control that has the focus now. The
// find and search fields are asked just when no folder is focused.
TeCltFocusId TCltFolderView::GetFocusId() {
  if (TCltFolder* F = GetFocusedFolder()) return F->GetNavigateState().FFocusId;
  if (GetIsFindFocused()) return cltFocusViewFind;
  if (GetIsSearchPhraseFocused()) return cltFocusViewSearch;
  return cltFocusDefault;
}

void TCltFolderView::SetFocus(TeCltFocusId FocusId) {
  if (!FTree) return;
  if (FocusId == cltFocusViewFind) {
    FTree->FocusFind();
  } else if (FocusId == cltFocusViewSearch) {
    FTree->FocusSearch();
  } else {
    TCltView::SetFocus(FocusId);
  }
}

// Tells whether the mouse is over the tree's content. The empty area below the rows counts as a
// hit, the expand buttons do not. For an item starting at x = 40 the cursor at 25 gives false and
// at 40 true; without root decoration the whole row counts.
bool TCltFolderView::IsClientAreaHit() {
  if (!FTree) return false;
  TCltFolderTree* Tree = FTree->FTree;
  const QPoint Pos = Tree->viewport()->mapFromGlobal(QCursor::pos());
  if (!Tree->viewport()->rect().contains(Pos)) return false;
  const QModelIndex I = Tree->indexAt(Pos);
  if (!I.isValid()) return true;
  // Not on an expand button: the part of the row left of the item's own indentation.
  const QRect R = Tree->visualRect(I);
  return Pos.x() >= R.left() || !Tree->rootIsDecorated();
}

// ---- Lookup --------------------------------------------------------------------------------

TCltFolder* TCltFolderView::GetFocusedFolder() {
  // An error counts as "no focused folder", so callers get by with a single null test.
  try {
    return FTree ? FTree->GetFocusedFolder() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// In contrast to GetFocusedFolder an error is passed on to the caller, and the logic decides which
// folder a command is meant for.
TCltFolder* TCltFolderView::GetFocusedFolderForActions() {
  return FTree ? FTree->FLogic.GetFocusedFolderForActions() : nullptr;
}

std::u16string TCltFolderView::GetFocusedFolderName() {
  TCltFolder* F = GetFocusedFolder();
  return F ? F->FolderName : std::u16string();
}

// Uses just the FolderId of the cid. An unknown folder and a frame that is already gone both give
// null.
TCltFolder* TCltFolderView::FindFolderByCid(const TrZuCid& FolderCid) {
  return FTree ? FTree->FLogic.FindFolder(FolderCid.FolderId) : nullptr;
}

TCltFolder* TCltFolderView::FindFolderByEntryId(const std::string& sEntryId) {
  return FTree ? FTree->FLogic.FindFolderByEntryId(sEntryId) : nullptr;
}

TCltFolder* TCltFolderView::FocusFolder(int32_t iFolderId) {
  return FTree ? FTree->FLogic.FocusFolder(iFolderId) : nullptr;
}

bool TCltFolderView::FocusFolder(const TrZuCid& FolderCid) { return FocusFolder(FolderCid.FolderId) != nullptr; }

TCltFolder* TCltFolderView::GetNextVisibleFolder(const TrZuCid& FolderCid) {
  return FTree ? FTree->FLogic.GetNextVisibleFolder(FolderCid.FolderId) : nullptr;
}

TCltFolder* TCltFolderView::GetPrevVisibleFolder(const TrZuCid& FolderCid) {
  return FTree ? FTree->FLogic.GetPrevVisibleFolder(FolderCid.FolderId) : nullptr;
}

bool TCltFolderView::CanMoveFocus(int32_t iDelta) { return FTree && FTree->FLogic.CanMoveFocus(iDelta); }

void TCltFolderView::ExpandFolder(const TrZuCid& FolderCid, bool bExpanded) {
  if (FTree) FTree->FLogic.ExpandFolder(FolderCid.FolderId, bExpanded);
}

void TCltFolderView::ForceFolderVisible(const TrZuCid& FolderCid) {
  if (FTree) FTree->FLogic.ForceFolderVisible(FolderCid.FolderId);
}

void TCltFolderView::CollapseAll() {
  if (FTree) FTree->FLogic.CollapseAll();
}

void TCltFolderView::ExpandAll() {
  if (FTree) FTree->FLogic.ExpandAll();
}

void TCltFolderView::InvalidateTree() {
  if (FTree) FTree->Repaint();
}

bool TCltFolderView::GetIsFindFocused() { return FTree && FTree->GetIsFindFocused(); }

bool TCltFolderView::GetIsSearchPhraseFocused() { return FTree && FTree->GetIsSearchPhraseFocused(); }

// The text is selected before the focus is posted, so that typing replaces the old phrase as soon
// as the field has the focus. The Search view goes to its phrase field, the others to the find
// field.
void TCltFolderView::FindInView() {
  if (!FTree) return;
  if (FContentId == cltViewSearch && FTree->PanelSearch) {
    FTree->PanelSearch->SelectPhraseText();
    FTree->PostFocusSearch();
  } else {
    FTree->EditFind->selectAll();
    FTree->PostFocusFind();
  }
}

// The place of the focus is kept with the focused folder, where GetFocusId and RestoreFocus look
// for it. Without a focused folder nothing is kept.
void TCltFolderView::RememberFocus(TeCltContentId PanelId, TeCltFocusId FocusId) {
  if (TCltFolder* F = GetFocusedFolder()) F->GetNavigateState().RememberFocus(PanelId, FocusId);
}

void TCltFolderView::RestoreFocus() {
  if (!IsActiveFolderView()) return;
  TeCltContentId PanelId = FContentId;
  TeCltFocusId FocusId = cltFocusDefault;
  if (TCltFolder* F = GetFocusedFolder()) {
    PanelId = F->GetNavigateState().FPanelId;
    FocusId = F->GetNavigateState().FFocusId;
    // A folder with no panel remembered yet falls back to this view's own panel, while its focus
    // id is still used.
    if (PanelId == cltContentNoId) PanelId = FContentId;
  }
  if (ICltDockingManager* Manager = DockingManager()) Manager->PostRestoreFocus(this, PanelId, FocusId);
}

// ---- Folder commands -----------------------------------------------------------------------

namespace {

// Builds the set of steps a folder command is to run. Steps(true, false, false, false), for
// example, holds zuEdit alone, so the command neither asks nor executes.
TteZuAction Steps(bool bEdit, bool bGetInfo, bool bConfirm, bool bExecute) {
  TteZuAction A;
  if (bEdit) A.Include(zuEdit);
  if (bGetInfo) A.Include(zuGetInfo);
  if (bConfirm) A.Include(zuConfirm);
  if (bExecute) A.Include(zuExecute);
  return A;
}

}  // namespace

// Without a target the zuGetInfo step is included, so that the command can obtain one; a given
// target leaves it out. CombineFolders(nullptr, false) thus runs edit, get-info and execute.
// CopyFolder and MoveFolder choose in the same way but include the confirmation in either case.
void TCltFolderView::CombineFolders(TCltFolder* Target, bool bConfirm) {
  if (TCltFolder* F = GetFocusedFolder()) F->Combine(Target, Steps(true, !Target, bConfirm, true));
}

void TCltFolderView::CopyFolder(TCltFolder* Target) {
  if (TCltFolder* F = GetFocusedFolder()) F->Copy(Target, Steps(true, !Target, true, true));
}

void TCltFolderView::MoveFolder(TCltFolder* Target) {
  if (TCltFolder* F = GetFocusedFolder()) F->Move(Target, Steps(true, !Target, true, true));
}

void TCltFolderView::DrillDown() {
  if (TCltFolder* F = GetFocusedFolder()) F->DrillDown();
}

// The qualified call bypasses virtual dispatch, so an override of DrillDown in a derived folder
// class is not used.
void TCltFolderView::FolderProperties() {
  // The base folder's drill-down is the properties dialog (an Outlook folder's shows Outlook).
  if (TCltFolder* F = GetFocusedFolder()) F->TCltFolder::DrillDown();
}

void TCltFolderView::JumpToFolder() {
  if (TCltFolder* F = GetFocusedFolder()) F->Jump(teZuAllActions);
}

TrZuCid TCltFolderView::NewFolder(const std::u16string& swName) {
  TCltFolder* F = GetFocusedFolder();
  if (!F) return TrZuCid();
  const int32_t Id = F->NewChild(swName, {}, teZuAllActions);
  // An id of 0 means that no folder was created; the caller then gets the same empty cid as
  // without a focused folder.
  return Id ? BuildFolderCid(Id) : TrZuCid();
}

void TCltFolderView::PromoteFolder(TeZuPromotionState ePromotionState) {
  if (TCltFolder* F = GetFocusedFolder()) F->Promote(ePromotionState, teZuAllActions);
}

void TCltFolderView::RefreshSearch() {
  if (TCltFolder* F = GetFocusedFolder()) F->RefreshSearch(teZuAllActions);
}

void TCltFolderView::RemoveFolder() {
  if (TCltFolder* F = GetFocusedFolder()) F->Remove(teZuAllActions);
}

void TCltFolderView::RenameFolder() {
  TCltFolder* F = GetFocusedFolder();
  if (!F) return;
  // Runs the edit step alone with the unchanged name, so nothing is renamed yet; if it throws, the
  // editor is not opened. The new name is typed in the tree's own editor, opened next. The folder
  // was obtained through FTree, so the frame exists here.
  F->Rename(F->FolderName, Steps(true, false, false, false));
  FTree->EditFolderName(F->FolderId);
}

void TCltFolderView::SearchInFolder() {
  if (TCltFolder* F = GetFocusedFolder()) F->SearchInFolder(teZuAllActions);
}

// ---- Search --------------------------------------------------------------------------------

void TCltFolderView::NewSearch() {
  if (FTree && FTree->PanelSearch) {
    FTree->PanelSearch->NewSearch();
    return;
  }
  // Another view: the current search folder's New Search shows the Search view and starts
  // there.
  if (TCltFolder* Current = TCltFolders::Instance().HashFindFolder(zuCurrentSearchFolder, 0))
    Current->NewSearch(teZuAllActions);
}

void TCltFolderView::SearchInFolder(TCltFolder* Folder) {
  if (FTree && FTree->PanelSearch) FTree->PanelSearch->SearchInFolder(Folder);
}

// Presses the panel's own buttons, so that their handlers run as they do for the user. The erase
// comes before the phrase is set, because afterwards it would clear it again. False means that the
// view has no search panel; true says nothing about what was found.
bool TCltFolderView::RunSearchPhrase(const std::u16string& Phrase, bool bClearFirst) {
  if (!FTree || !FTree->PanelSearch) return false;
  TFrameSearch* Panel = FTree->PanelSearch;
  if (bClearFirst) Panel->ButtonSearchErase->click();
  Panel->ComboSearchPhrase->setCurrentText(QString::fromStdU16String(Phrase));
  Panel->ButtonSearchGo->click();
  return true;
}

void TCltFolderView::ExecuteSearch() {
  if (FTree && FTree->PanelSearch) FTree->PanelSearch->ExecuteSearch(0);
}

void TCltFolderView::SearchConversation(uint32_t iMessageId) {
  if (FContentId == cltViewSearch && FTree && FTree->PanelSearch) FTree->PanelSearch->SearchConversation(iMessageId);
}

// ---- Status panel --------------------------------------------------------------------------

namespace {

// A display function set by SetStatusDisplay takes precedence over the status bar; with neither,
// the text is dropped.
void ShowViewStatus(const std::string& Text) {
  if (GStatusDisplay) {
    GStatusDisplay(Text);
  } else if (StatusBar) {
    StatusBar->DisplayViewStatus(Text);
  }
}

}  // namespace

void TCltFolderView::SetStatusPanel(int32_t iShown, int32_t iTotal) { ShowViewStatus(StatusText(iShown, iTotal)); }

// Works for an active view of whatever class, since the counts come from the caller.
// ShowFolderCount needs a folder view, because it reads the focused folder from it.
void TCltFolderView::ShowListCounts(int32_t iShown, int32_t iTotal) {
  ICltDockingManager* Manager = DockingManager();
  if (Manager && Manager->GetActiveView()) ShowViewStatus(StatusText(iShown, iTotal));
}

void TCltFolderView::ShowFolderCount() {
  ICltDockingManager* Manager = DockingManager();
  if (auto* View = Manager ? dynamic_cast<TCltFolderView*>(Manager->GetActiveView()) : nullptr)
    View->SetStatusPanel(View->GetFocusedFolder());
}

// Calls for a view in the background or for a folder that has lost the focus are dropped, so they
// cannot overwrite the text of the current one.
void TCltFolderView::SetStatusPanel(TCltFolder* Folder) {
  if (!IsActiveFolderView() || Folder != GetFocusedFolder()) return;
  if (Folder) {
    // With -1 as total StatusText leaves out the conversation form: 12 visible shortcuts read "12
    // items".
    SetStatusPanel(Folder->VisibleShortcuts, -1);
  } else {
    ShowViewStatus("");
  }
}

// ---- Contacts ------------------------------------------------------------------------------

void TCltFolderView::SetSelectAddressDialog(std::function<int(const TTxnDataAddressList&)> Dialog) {
  GSelectAddressDialog = std::move(Dialog);
}

// False means no folder or a cancelled choice, and Address is then left as it was; a folder
// without addresses throws a message instead. A single address is taken without asking. With
// several and no dialog set, the answer is -1, which counts as cancelled.
bool TCltFolderView::SelectAddress(TCltFolder* Folder, TTxnDataAddress& Address) {
  if (!Folder) return false;
  TTxnDataAddressList List = ReadAddresses(Folder);
  if (List.empty()) throw ELumMessage("The correspondent has no matching address.");
  int Chosen = 0;
  if (List.size() > 1) {
    Chosen = GSelectAddressDialog ? GSelectAddressDialog(List) : -1;
    if (Chosen < 0 || size_t(Chosen) >= List.size()) return false;
  }
  // Copied out, because the list ends with this method.
  Address.Assign(*List[size_t(Chosen)]);
  return true;
}

// Tries first to open an existing contact with one of the folder's addresses. When none opens, it
// asks the user and then adds a new contact from the folder's details and one chosen address.
void TCltFolderView::OpenAddContact(TCltFolder* Folder) {
  if (!Folder) return;
  TTxnDataAddressList Addresses = ReadAddresses(Folder);
  TTxnSummaryReadItemAddresses Items;
  // A plain pointer: Addresses has to outlive the processing of Items, which its place in this
  // scope ensures.
  Items.AddressList = &Addresses;
  Items.ItemTypes.Include(mdoItemContact);
  Items.Process(MainSession, zuImmediateEvents);
  for (const auto& Item : Items.DataList) {
    std::string StoreEntryId;
    {
      // The lock covers just the lookup. The entry id is copied out, so that Store is not used
      // after the lock has ended and Outlook is not called while it is held.
      TSrvCatalogConfigLock Config;
      TSrvStoreConfig* Store = Config.Config() ? Config.Config()->FindStore(Item->StoreId) : nullptr;
      if (!Store) throw ELumError("The message store of the contact is not in the catalog.");
      StoreEntryId = Store->FEntryId;
    }
    // A false answer goes on to the next item, so the question below is reached when no contact
    // could be opened.
    if (TCltOutlook::OpenContact(StoreEntryId, Item->GetEntryId())) return;
  }
  const std::string Question =
      Format("Do you wish to add a new contact for \"%s\"?", {Utf16ToUtf8(Folder->FolderName)});
  if (TLumDialogService::MessageDlg(Question, mtConfirmation, {mbYes, mbNo}) != mrYes) return;
  TTxnFolderReadDetail Detail;
  Detail.FolderCid = Folder->GetFolderCid();
  Detail.Process(MainSession, zuImmediateEvents);
  TTxnDataAddress Address;
  // The details are tested first, so the user is not asked for an address when there is nothing to
  // add it to.
  if (Detail.Data && SelectAddress(Folder, Address)) TCltOutlook::AddContactFromFolder(*Detail.Data, Address);
}

// ---- Registration --------------------------------------------------------------------------

void InitializeCltFolderView() {
  TCltView::SetViewFactory([](ICltDockingControl* Control) { return TCltFolderView::Factory(Control); });
  // The quick-file's lookup by entry id goes through the Outlook view while one exists.
  TCltQuickFile::SetFolderViewFinder([](uint32_t iStoreId, const std::string& sEntryId) -> TCltFolder* {
    ICltDockingManager* Manager = TCltContent::DockingManager();
    if (auto* View = Manager ? dynamic_cast<TCltFolderView*>(Manager->GetView(cltViewOutlook)) : nullptr) {
      TCltFolder* F = View->FindFolderByEntryId(sEntryId);
      // While an Outlook view exists its answer is final: a folder of another store gives null,
      // and the search in TCltFolders below is not tried.
      return F && F->StoreId == iStoreId ? F : nullptr;
    }
    return TCltFolders::Instance().FindFolderByEntryId(iStoreId, sEntryId);
  });
}

void FinalizeCltFolderView() {
  TCltView::SetViewFactory(nullptr);
  TCltQuickFile::SetFolderViewFinder(nullptr);
  // These two are not set by InitializeCltFolderView, but are cleared here as well, so that what
  // their functions captured is not kept beyond this point.
  TCltFolderView::SetStatusDisplay(nullptr);
  TCltFolderView::SetSelectAddressDialog(nullptr);
}
