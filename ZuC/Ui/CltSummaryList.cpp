/*
 * Runs the message list: it shows a folder in the main one of two summary trees, passes the
 * focused message on to the content pane and carries out commands on the selection. A folder
 * arrives through InternalRefresh, and the tree's callbacks, connected in Initialize, lead back to
 * RefreshContent and the open commands. Commands gather summaries or ids from the active tree,
 * fill an updater or a transaction and then process it. GetActiveSummaryTree yields null while the
 * catalog closes, so callers test its result. Replaceable readers and dialogs are process-wide and
 * guarded by GSeamLock.
 */
#include "ZuC/Ui/CltSummaryList.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include <fstream>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Mdo/MdoBody.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoItemUpdater.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltQuickFile.h"
#include "ZuC/CltTrayManager.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnMessage.h"
#include "ZuW/TxnSearch.h"
#include "Lum/LumDialogService.h"
#include "Mdo/MdoMessage.h"
#include <filesystem>

namespace {

// Process-wide, so that it outlives every list: a worker thread may read it while the list
// is being destroyed.
std::atomic<bool> GIsDragging{false};
// The list constructed last; its destructor clears the pointer only if no newer list has replaced
// it.
TCltSummaryList* GCurrent = nullptr;
// Guards the three functions below. GMessageBytes is called with the lock held, so it must not
// call one of the setters; the other two are copied under the lock and called after it is
// released.
std::mutex GSeamLock;
std::function<std::string(const TTxnDataSummary&)> GMessageBytes;
std::function<void(TTxnDataSummary&, TCltFolder*)> GReorganizeDialog;
std::function<std::unique_ptr<TMdoItem>()> GPreviewItemQuery;

// The hourglass for the duration of a command, restored on every path.
class TWaitCursor {
 public:
  // Without a QApplication, as in a program with no user interface, there is no cursor to change.
  // Qt stacks override cursors, so nested instances work as long as each one restores exactly what
  // it set; FOn records that.
  TWaitCursor() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
      QApplication::setOverrideCursor(Qt::WaitCursor), FOn = true;
  }
  ~TWaitCursor() {
    if (FOn) QApplication::restoreOverrideCursor();
  }

 private:
  bool FOn = false;
};

// The updater's creator reference, released on every path.
struct TUpdaterRef {
  // Takes over the reference that the new updater starts with, so it is declared straight after
  // the new. The pointer must not be null.
  explicit TUpdaterRef(TMdoItemUpdater* U) : P(U) {}
  ~TUpdaterRef() { P->Release(); }
  TMdoItemUpdater* P;
};

// The result is used without a null test, relying on mdoException to report an unknown store by an
// exception.
std::string StoreEntryId(uint32_t StoreId) {
  TMdoStore* Store = TMdoSession::Instance().FindStore(StoreId, mdoException);
  return Store->FEntryIdString;
}

// Returns the whole message as bytes, from the installed reader if there is one, otherwise from
// the store through an in-memory copy of the item.
std::string ReadStoredMessage(const TTxnDataSummary& S) {
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    if (GMessageBytes) return GMessageBytes(S);
  }
  TMdoStore* Store = TMdoSession::Instance().FindStore(S.StoreId, mdoException);
  std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, S.GetEntryId(), {mdoReadOnly}, S.ItemType);
  std::shared_ptr<IStream> Stream = Item->CopyToIStorageOnHGlobal();
  std::string Bytes;
  char Buffer[65536];
  for (;;) {
    ULONG Done = 0;
    // A missing stream, an error or a read of zero bytes ends the loop. 150000 bytes arrive, for
    // example, as 65536, 65536 and 18928, and the next read finds nothing; shorter reads work too,
    // since only Done bytes are appended.
    if (!Stream || Stream->Read(Buffer, sizeof Buffer, Done) != S_OK || Done == 0) break;
    Bytes.append(Buffer, Done);
  }
  return Bytes;
}

// A failed spam lookup counts as "not spam", so a catalog error does not stop the move that asks.
bool IsRecycleOrSpam(TCltFolder* F) {
  if (!F) return false;
  if (teZuRecycleSubtree.Contains(F->FolderType)) return true;
  try {
    return TSrvCatalogConfig::IsFolderSpam(F->StoreId, F->EntryId);
  } catch (...) {
    return false;
  }
}

}  // namespace

std::unique_ptr<TCltList> TCltSummaryList::Factory(ICltDockingControl* DockingControl) {
  auto List = std::make_unique<TCltSummaryList>(DockingControl);
  List->SetRefreshDelay(300);
  List->FShared = true;
  // The content is attached before Initialize connects the callbacks that refresh it.
  if (ICltDockingManager* M = DockingManager()) List->SetContent(M->GetActiveItemPreview());
  List->Initialize();
  return List;
}

TCltSummaryList* TCltSummaryList::Current() { return GCurrent; }

// Unlike Current, this asks the docking manager, and yields null when the active list is of
// another kind.
TCltSummaryList* TCltSummaryList::Active() {
  ICltDockingManager* Manager = DockingManager();
  return Manager ? dynamic_cast<TCltSummaryList*>(Manager->GetActiveList()) : nullptr;
}

TCltSummaryTree* TCltSummaryList::ActiveTree() {
  TCltSummaryList* List = Active();
  return List ? List->GetActiveSummaryTree() : nullptr;
}

bool TCltSummaryList::GetIsDragging() { return GIsDragging.load(std::memory_order_acquire); }

void TCltSummaryList::SetMessageBytesReader(std::function<std::string(const TTxnDataSummary&)> Reader) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GMessageBytes = std::move(Reader);
}

void TCltSummaryList::SetReorganizeDialog(std::function<void(TTxnDataSummary&, TCltFolder*)> Dialog) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GReorganizeDialog = std::move(Dialog);
}

// Only creates the two frames and the resize timer. The trees do not report to the list until
// Initialize has run.
TCltSummaryList::TCltSummaryList(ICltDockingControl* DockingControl) : TCltList(DockingControl) {
  FFrame = new TFrameSummaryTree();
  FFrame2 = new TFrameSummaryTree();
  FFrame2->hide();
  FResizeTimer.setSingleShot(true);
  FResizeTimer.setInterval(100);
  // The timer is a member, so this connection ends with the list and the captured pointer does not
  // outlive it.
  QObject::connect(&FResizeTimer, &QTimer::timeout, [this] {
    if (TCltSummaryTreeWidget* W = TreeWidget()) W->FitColumns();
  });
  GCurrent = this;
}

TCltSummaryList::~TCltSummaryList() {
  FResizeTimer.stop();
  if (GCurrent == this) GCurrent = nullptr;
  // The flag is process-wide: a list destroyed in the middle of a drag would otherwise leave it
  // set for good.
  GIsDragging.store(false, std::memory_order_release);
  FCidList.FreeData();
  FCidList.Clear();
  delete FFrame2.data();
  delete FFrame.data();
}

void TCltSummaryList::Initialize() {
  FFrame->Initialize(true);
  FFrame2->Initialize(false);
  FFrame->FOnResize = [this] { FrameResizeFrame(); };
  for (TFrameSummaryTree* F : {FFrame, FFrame2}) {
    TCltSummaryTreeWidget* W = F->Tree();
    TCltSummaryTree& T = W->Tree();
    T.FOnRefreshContent = [this](TeCltRefresh R) { TreeRefreshContent(R); };
    // EditSelected hands back a list only when opening succeeded; its ownership then passes to
    // OpenSelectedPhase2.
    T.FOnDblClick = [this] {
      // The Open command's first phase; its second phase follows on the item commands' message.
      std::unique_ptr<std::vector<TTxnDataSummary*>> List(EditSelected(zuEditOpen));
      if (List) OpenSelectedPhase2(List.release());
    };
    T.FOnMarkSelectionRead = [this] { SetUnreadSelected(false); };
    W->FMessageBytes = &ReadStoredMessage;
    // Captures no list, so it touches only the process-wide flag. The release store pairs with the
    // acquire load in GetIsDragging.
    W->FOnDragging = [](bool bDragging) { GIsDragging.store(bDragging, std::memory_order_release); };
    // Sets both flags, so that exactly one tree is active afterwards. Remembering the focus is a
    // convenience, and its failure must not disturb the change of focus.
    W->FOnEnter = [this, F] {
      FFrame->Tree()->Tree().FActiveTree = F == FFrame;
      FFrame2->Tree()->Tree().FActiveTree = F == FFrame2;
      try {
        if (FFolder) FFolder->GetNavigateState().RememberFocus(cltPaneList, cltFocusDefault);
      } catch (...) {
      }
    };
    QObject::connect(W->header(), &QHeaderView::sectionClicked, W, [this] { ListTreeHeaderClick(); });
  }
  // Commands need an active tree before the user has entered either of them.
  FFrame->Tree()->Tree().FActiveTree = true;
  FFrame2->Tree()->Tree().FActiveTree = false;
  // The conversation view asks for its folder anew after a switch of the view, after the
  // rebuild command and about 100 ms after the last batch of catalog events: the active folder
  // view refreshes its content, this list, as when the folder was chosen (a forced refresh
  // reads it again; an immediate one keeps the folder shown and brings the view's count).
  TCltSummaryTree& Main = FFrame->Tree()->Tree();
  // The reference to the tree stays valid because the callback is stored in that same tree.
  Main.FOnRefreshFolder = [&Main](TeCltRefresh eRefresh) {
    ICltDockingManager* Manager = DockingManager();
    if (TCltView* View = Manager ? Manager->GetActiveView() : nullptr) {
      View->RefreshContent(eRefresh);
    } else if (eRefresh == cltForcedRefresh && Main.FFolder) {
      // A list without views reads its folder again itself.
      Main.FolderRefreshSummaries();
    }
  };
  // The dormant second tree follows the main tree's columns (TreeColumnResize).
  QObject::connect(FFrame->Tree()->header(), &QHeaderView::sectionResized, FFrame->Tree(),
                   [this](int Section, int, int New) {
                     if (!FFrame || !FFrame2) return;
                     TCltSummaryTree& Main = FFrame->Tree()->Tree();
                     TCltSummaryTree& Second = FFrame2->Tree()->Tree();
                     auto VisibleCount = [](TCltSummaryTree& T) {
                       int n = 0;
                       for (const auto& C : T.FColumns) n += C.Visible;
                       return n;
                     };
                     if (VisibleCount(Main) != VisibleCount(Second))
                       for (size_t I = 0; I < Main.FColumns.size(); ++I) {
                         Second.FColumns[I].Visible = Main.FColumns[I].Visible;
                         Second.FColumns[I].Enabled = Main.FColumns[I].Enabled;
                       }
                     // Qt passes the logical index of the section. The bounds test keeps a section
                     // without a matching column from writing past the end of FColumns.
                     if (Section >= 0 && static_cast<size_t>(Section) < Second.FColumns.size())
                       Second.FColumns[static_cast<size_t>(Section)].Width = New;
                     FFrame2->Tree()->ApplyColumns();
                   });
}

void TCltSummaryList::Finalize() {
  // Stopped first, since its handler works on the tree that is finalized below.
  FResizeTimer.stop();
  FFrame2->Finalize();
  FFrame->Finalize();
  TCltList::Finalize();
}

// Yields null while the catalog closes, which turns the getters and commands built on it into
// no-ops. If neither tree is flagged, the main tree is the answer.
TCltSummaryTree* TCltSummaryList::GetActiveSummaryTree() const {
  if (bCatalogClosing) return nullptr;
  TCltSummaryTree& T2 = FFrame2->Tree()->Tree();
  return T2.FActiveTree ? &T2 : &FFrame->Tree()->Tree();
}

// The counterpart of GetActiveSummaryTree, but without the test for a closing catalog, so it does
// not yield null.
TCltSummaryTree* TCltSummaryList::GetNonActiveSummaryTree() const {
  TCltSummaryTree& T2 = FFrame2->Tree()->Tree();
  return T2.FActiveTree ? &FFrame->Tree()->Tree() : &T2;
}

TTxnDataSummary* TCltSummaryList::GetFocusedSummary() const {
  TCltSummaryTree* T = GetActiveSummaryTree();
  return T ? T->GetFocusedSummary() : nullptr;
}

TTxnDataSummary* TCltSummaryList::GetFirstSelected() const {
  TCltSummaryTree* T = GetActiveSummaryTree();
  return T ? T->GetFirstSelectedSummary() : nullptr;
}

int TCltSummaryList::GetSelectedCount() const {
  TCltSummaryTree* T = GetActiveSummaryTree();
  return T ? static_cast<int>(T->Selection().size()) : 0;
}

bool TCltSummaryList::CanMoveFocus(int Delta) const {
  TCltSummaryTree* T = GetActiveSummaryTree();
  return T && T->CanMoveFocus(Delta);
}

void TCltSummaryList::MoveFocus(int Delta) {
  if (TCltSummaryTree* T = GetActiveSummaryTree()) T->MoveFocus(Delta);
}

// Fills M for the focused row and returns false, leaving M as it was, when there is none. The ids
// start from the summary's shortcut; if the tree has a focused node, that node's message and
// attachment ids and the shown folder's id replace them.
bool TCltSummaryList::GetFocusedMessage(TrFocusedMessage& M) const {
  TTxnDataSummary* S = GetFocusedSummary();
  if (!S) return false;
  M.Folder = FFolder;
  M.MessageCid = S->ShortcutCid;
  if (TCltSummaryTree* T = GetActiveSummaryTree(); T && T->Focused()) {
    M.MessageCid.MessageId = T->Focused()->Data.MessageId;
    M.MessageCid.OtherId = T->Focused()->Data.AttachmentId;
    M.MessageCid.FolderId = FFolderCid.FolderId;
  }
  M.StoreId = S->StoreId;
  M.EntryId = S->GetEntryId();
  M.FolderEntryId = S->GetFolderEntryId();
  return true;
}

QByteArray TCltSummaryList::SaveHeaderState() const { return TreeWidget()->SaveHeaderState(); }

bool TCltSummaryList::RestoreHeaderState(const QByteArray& State) {
  return TreeWidget()->RestoreHeaderState(State);
}

std::vector<uint8_t> TCltSummaryList::SaveColumnHeader() {
  const QByteArray B = SaveHeaderState();
  return std::vector<uint8_t>(B.begin(), B.end());
}

// Reverses SaveColumnHeader: both only copy the bytes between the two container types, so a saved
// state comes back unchanged.
bool TCltSummaryList::LoadColumnHeader(const std::vector<uint8_t>& Bytes) {
  return RestoreHeaderState(
      QByteArray(reinterpret_cast<const char*>(Bytes.data()), static_cast<qsizetype>(Bytes.size())));
}

void TCltSummaryList::ColumnHeaderLoaded() {
  if (TCltSummaryTreeWidget* W = TreeWidget()) W->FitColumns();
}

void TCltSummaryList::Activate() {
  TCltList::Activate();
  RefreshContent(cltImmediateRefresh);
}

void TCltSummaryList::Deactivate() {
  TCltList::Deactivate();
  // The list is shared by every view: it stays active and the reading pane follows it.
  Activate();
}

void TCltSummaryList::AppsKeyDown() { TreeWidget()->AppsKeyDown(); }

void TCltSummaryList::Invalidate() {
  FFrame->Tree()->viewport()->update();
  FFrame2->Tree()->viewport()->update();
}

// The viewport leaves out the header and the scroll bars, so a pointer over those does not count
// as a hit.
bool TCltSummaryList::IsClientAreaHit() {
  TCltSummaryTreeWidget* W = TreeWidget();
  return W->viewport()->rect().contains(W->viewport()->mapFromGlobal(QCursor::pos()));
}

void TCltSummaryList::RememberNavigateState(TCltNavigateState& State) {
  if (TCltSummaryTree* T = GetActiveSummaryTree()) T->RememberNavigateState(State);
}

// Shows the folder passed as Context, which must point to a TCltFolder or be null. Null empties
// the list and refreshes the content, so that the pane does not go on showing a message of the
// former folder.
void TCltSummaryList::InternalRefresh(void*, void* Context, TeCltRefresh eRefresh, bool) {
  // While the docking manager builds its contents, requests are ignored.
  if (ICltDockingManager* M = DockingManager(); M && M->IsCreatingContents()) return;
  auto* Folder = static_cast<TCltFolder*>(Context);
  TCltSummaryTree& Tree = FFrame->Tree()->Tree();
  if (!Folder) {
    Tree.FolderInitialize(nullptr);
    FFrame->SetHeaderCaption(nullptr);
    FFolder = nullptr;
    FFolderCid = TrZuCid();
    FFrame->Tree()->ApplyColumns();
    RefreshContent(cltImmediateRefresh);
    return;
  }
  // Folders are compared by cid, not by address, so another object for the same folder does not
  // cause a reload. Other refresh kinds, such as a forced one, read the folder again.
  if ((eRefresh == cltImmediateRefresh || eRefresh == cltDelayedRefresh) && FFolder &&
      Folder->GetFolderCid() == FFolderCid)
    return;
  FFolder = Folder;
  FFolderCid = Folder->GetFolderCid();
  TWaitCursor Wait;
  // Keeps the tree from painting while its rows are replaced. Updates must be switched on again on
  // the error path too, or the tree would stay frozen.
  FFrame->Tree()->setUpdatesEnabled(false);
  try {
    Tree.FolderInitialize(Folder);
  } catch (...) {
    FFrame->Tree()->setUpdatesEnabled(true);
    throw;
  }
  FFrame->Tree()->setUpdatesEnabled(true);
  FFrame->Tree()->ApplyColumns();
  FFrame->SetHeaderCaption(Folder);
  // Comes after loading, since the remembered message can only be focused once its row exists.
  // JumpToFolder uses this to choose the message shown.
  Tree.RestoreNavigateState(Folder->GetNavigateState());
}

void TCltSummaryList::TreeRefreshContent(TeCltRefresh eRefresh) {
  TWaitCursor Wait;
  RefreshContent(eRefresh);
}

// The focused summary may be null and is passed on as such. An inactive list leaves the content
// alone.
void TCltSummaryList::RefreshContent(TeCltRefresh eRefresh) {
  TTxnDataSummary* S = GetFocusedSummary();
  if (FContent && FIsActive) FContent->Refresh(this, S, eRefresh, true);
}

void TCltSummaryList::FrameResizeFrame() {
  if (bRebuildActive) return;
  // The end of a burst fits the columns once; the main window is left as it is.
  FResizeTimer.start();
}

void TCltSummaryList::ListTreeHeaderClick() {
  // The dormant second tree follows the main tree's order.
  TCltSummaryTree& Main = FFrame->Tree()->Tree();
  TCltSummaryTree& Second = FFrame2->Tree()->Tree();
  // The handler runs inside a Qt signal, which an exception must not leave, so a failed sort of
  // the second tree is dropped.
  try {
    Second.SortExecute(zuscDateTime, zuSortDescending);
    Second.SortExecute(Main.FSortColumn, Main.FSortDirection);
  } catch (...) {
  }
}

// ---- Commands -----------------------------------------------------------------------------------

void TCltSummaryList::BuildCidList(TeZuScope eScope) {
  // The old entries go first, so without an active tree the list ends up empty and not stale.
  FCidList.FreeData();
  FCidList.Clear();
  if (TCltSummaryTree* T = GetActiveSummaryTree()) T->BuildCidList(eScope, FCidList);
}

// Fills the updater from the active tree and returns the number the tree reports. Callers set
// FSelectType just before the call and run Process after it. With cltCleanupSubmitted, messages
// waiting to be sent are collected as well and their sending is cancelled here, before the updater
// touches them.
int32_t TCltSummaryList::BuildUpdateList(TMdoItemUpdater* Updater, TeZuScope eScope,
                                         TeCltCleanupSubmitted eCleanupSubmitted,
                                         TeZuListFilter eListFilter, bool bFilterValue) {
  std::vector<TTxnDataSummary*> Submitted;
  int32_t Kept = 0;
  try {
    TCltSummaryTree* T = GetActiveSummaryTree();
    if (T)
      Kept = T->BuildUpdateList(eScope, Updater,
                                eCleanupSubmitted == cltCleanupSubmitted ? &Submitted : nullptr,
                                eListFilter, bFilterValue, FSelectType);
  } catch (...) {
    // Reset on the error path as well, so that the next command does not inherit this one's
    // selection type.
    FSelectType = zuSelectUnknown;
    throw;
  }
  FSelectType = zuSelectUnknown;
  for (TTxnDataSummary* S : Submitted) {
    const std::string Store = StoreEntryId(S->StoreId);
    try {
      TCltOutlook::CancelSubmittedMessage(Store, S->GetEntryId());
    } catch (...) {
      // A message that cannot be cancelled is sent as it is.
    }
  }
  return Kept;
}

// Stamps the folder with the current UTC time as last used. Without a folder or a session it does
// nothing.
void TCltSummaryList::UpdateFolderMruDateTime(TCltFolder* Folder) {
  if (!Folder || !MainSession) return;
  TTxnFolderUpdate Txn;
  Txn.FolderCid = Folder->GetFolderCid();
  Txn.MruDateTime = UTCNow();
  Txn.MruDateTime_Update = true;
  Txn.Process(MainSession, zuImmediateEvents);
}

// Opens, forwards or otherwise edits the selection. The returned vector belongs to the caller, but
// the summaries in it do not; it is null except after a successful zuEditOpen, which needs a
// second phase.
std::vector<TTxnDataSummary*>* TCltSummaryList::EditSelected(TeZuEditAction eEditAction) {
  auto List = std::make_unique<std::vector<TTxnDataSummary*>>();
  TCltOutlookMessageList MessageList;
  TWaitCursor Wait;
  bool bSuccess = false;
  TCltSummaryTree* T = GetActiveSummaryTree();
  if (!T) return nullptr;
  T->BuildSummaryList(zuScopeSelected, *List);
  // Forwarding three messages makes one new item from the list of all three; forwarding a single
  // one goes through EditItem like the other actions.
  if (eEditAction == zuEditForward && List->size() > 1) {
    for (TTxnDataSummary* S : *List) {
      TTxnMessageReadHeader Header;
      Header.MessageCid = S->ShortcutCid;
      // Without a session the header text stays empty and the message is still added.
      if (MainSession) Header.Process(MainSession, zuImmediateEvents);
      MessageList.Add(StoreEntryId(S->StoreId), S->GetEntryId(), Utf16ToUtf8(Header.Header));
    }
    bSuccess = TCltOutlook::EditNewItem(&MessageList);
  } else {
    for (TTxnDataSummary* S : *List)
      bSuccess = TCltOutlook::EditItem(StoreEntryId(S->StoreId), S->GetEntryId(), eEditAction,
                                       S->GetFolderEntryId());
  }
  TCltTrayManager::MailRead(TrayManager);
  if (eEditAction == zuEditOpen && bSuccess) return List.release();
  return nullptr;
}

// Takes ownership of the vector and frees it on every path; null is accepted. The summaries are
// only borrowed, so they must still exist when this runs.
void TCltSummaryList::OpenSelectedPhase2(std::vector<TTxnDataSummary*>* SummaryList) {
  std::unique_ptr<std::vector<TTxnDataSummary*>> Owned(SummaryList);
  if (!Owned) return;
  TWaitCursor Wait;
  for (TTxnDataSummary* S : *Owned)
    TCltOutlook::EditItem(StoreEntryId(S->StoreId), S->GetEntryId(), zuEditOpenPhase2,
                          S->GetFolderEntryId());
}

void TCltSummaryList::PrintSelected(bool) {
  TWaitCursor Wait;
  TCltSummaryTree* T = GetActiveSummaryTree();
  if (!T) return;
  std::vector<TTxnDataSummary*> List;
  T->BuildSummaryList(zuScopeSelected, List);
  for (TTxnDataSummary* S : List) TCltOutlook::PrintItem(StoreEntryId(S->StoreId), S->GetEntryId());
}

// Moves the selection to DestFolder as one undoable step. The updater is set up first, then filled
// by BuildUpdateList and processed last.
void TCltSummaryList::MoveSelected(TCltFolder* DestFolder) {
  if (!DestFolder) return;
  TWaitCursor Wait;
  auto* Updater = new TMdoItemUpdater("Move", mdoCanUndo);
  TUpdaterRef Ref(Updater);
  Updater->SetMoveTo(DestFolder->StoreId, DestFolder->EntryId);
  // The two options apply only between ordinary folders. A message moved into or out of a recycle
  // or spam folder keeps its unread and active state, whatever the options say.
  const bool bPlain = !IsRecycleOrSpam(FFolder) && !IsRecycleOrSpam(DestFolder);
  if (Configuration && Configuration->OptionsOnMoveDeactivate().AsBoolean() && bPlain)
    Updater->SetActive(mdoActiveDisabled);
  if (Configuration && Configuration->OptionsOnMoveMarkRead().AsBoolean() && bPlain)
    Updater->SetIsUnread(false);
  FSelectType = zuSelectMove;
  // A move into the recycle subtree uses the scope that leaves out messages marked to keep; other
  // moves take the whole selection.
  BuildUpdateList(Updater,
                  teZuRecycleSubtree.Contains(DestFolder->FolderType) ? zuScopeSelectedExceptKeep
                                                                      : zuScopeSelected,
                  cltCleanupSubmitted, zuListFilterNone, false);
  Updater->Process();
  // Done after Process, so that a move that throws does not mark the folder as recently used.
  UpdateFolderMruDateTime(DestFolder);
  TCltQuickFile::Instance().AddMruFolder(DestFolder);
}

// The originals stay where they are, so messages waiting to be sent are not cancelled, and the
// updater is created as one that cannot be undone.
void TCltSummaryList::CopySelected(TCltFolder* DestFolder) {
  if (!DestFolder) return;
  TWaitCursor Wait;
  auto* Updater = new TMdoItemUpdater("Copy", mdoCannotUndo);
  TUpdaterRef Ref(Updater);
  Updater->SetCopyTo(DestFolder->StoreId, DestFolder->EntryId);
  FSelectType = zuSelectCopy;
  BuildUpdateList(Updater, zuScopeSelected, cltDontCleanupSubmitted, zuListFilterNone, false);
  Updater->Process();
  UpdateFolderMruDateTime(DestFolder);
}

// The tree builds and runs the update itself; the callback only cancels the sending of the
// submitted messages it is handed. Each one has its own try, so one failure does not keep the
// others from being cancelled.
void TCltSummaryList::SetUnreadSelected(bool bIsUnread) {
  TWaitCursor Wait;
  TCltSummaryTree* T = GetActiveSummaryTree();
  if (!T) return;
  T->SetUnreadSelected(bIsUnread, [](std::vector<TTxnDataSummary*>& Submitted) {
    for (TTxnDataSummary* S : Submitted) {
      try {
        TCltOutlook::CancelSubmittedMessage(StoreEntryId(S->StoreId), S->GetEntryId());
      } catch (...) {
        // A message that cannot be cancelled is sent as it is.
      }
    }
  });
}

// Sets the to-do state on released messages and marks them unread. Either of the two options is
// enough to make them active as well. MoveToFolder may be null, and the messages then stay in
// their folder.
void TCltSummaryList::SetToDoSelected(TeMdoToDo eToDo, TCltFolder* MoveToFolder, int32_t MessageId) {
  TWaitCursor Wait;
  TCltSummaryTree* T = GetActiveSummaryTree();
  if (!T || !MainSession) return;
  auto* Updater = new TMdoItemUpdater("To Do", mdoCanUndo);
  TUpdaterRef Ref(Updater);
  Updater->SetToDo(eToDo);
  Updater->SetIsUnread(true);
  if (Configuration && (Configuration->OptionsCorrespInActiveMail().AsBoolean() ||
                        Configuration->OptionsBulkInActiveMail().AsBoolean()))
    Updater->SetActive(mdoActiveEnabled);
  if (MoveToFolder) Updater->SetMoveTo(MoveToFolder->StoreId, MoveToFolder->EntryId);
  FSelectType = zuSelectSetToDo;
  // The released message is read from the quick-file Do Later folder, not the selection.
  T->FUnSnoozeMessageId = MessageId;
  BuildUpdateList(Updater, zuScopeSnoozedItems, cltCleanupSubmitted, zuListFilterNone, false);
  FSelectType = zuSelectUnknown;
  Updater->Process();
  TCltTrayManager::MailRead(TrayManager);
}

void TCltSummaryList::ReorganizeMessage(TCltFolder* TargetFolder) {
  TTxnDataSummary* S = GetFocusedSummary();
  if (!S) return;
  // Both refusals come before the dialog, so nothing has changed when they are thrown.
  if (S->IsRecycled)
    throw ELumMessage("This operation is not permitted for messages in Deleted Items");
  if (S->IsUnsent) throw ELumMessage("This operation is not permitted for unsent messages");
  std::function<void(TTxnDataSummary&, TCltFolder*)> Dialog;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    // Copied so that the dialog runs without GSeamLock; held through a modal dialog, the lock
    // would block every reader of stored messages.
    Dialog = GReorganizeDialog;
  }
  if (Dialog) Dialog(*S, TargetFolder);
  TMdoUndoStack::Instance().PushCannotUndo();
}

// Switches to another view, expands and focuses the folder there, and selects the message given by
// ShortcutCid. Without an active view it does nothing.
void TCltSummaryList::JumpToFolder(TeCltContentId eViewId, const TrZuCid& FolderCid,
                                   const TrZuCid& ShortcutCid, TeCltRefresh eRefresh) {
  ICltDockingManager* M = DockingManager();
  TCltView* Active = M ? M->GetActiveView() : nullptr;
  if (!Active) return;
  TWaitCursor Wait;
  if (TCltFolder* F = TCltFolders::Instance().HashFindFolder(FolderCid.FolderId, 0)) {
    // The target message is written into the folder's navigate state before the view is shown;
    // InternalRefresh restores from that state once the folder is loaded, and so lands on the
    // message.
    TCltNavigateState& State = F->GetNavigateState();
    State.RememberFocus(cltPaneList, cltFocusDefault);
    State.FMessageId = static_cast<uint32_t>(ShortcutCid.MessageId);
    State.FAttachmentId = static_cast<uint32_t>(ShortcutCid.OtherId);
  }
  TCltNavigate::Instance().PushState(Active);
  TCltNavigateRestoring Restoring;
  TCltView* View = M->GetView(eViewId);
  std::u16string Name;
  M->GetDockingTabName(eViewId, Name);
  // A view the layout does not hold (no Bulk view) is no place to jump to: nothing changes.
  if (!View) return;
  M->ShowView(eViewId);
  View->ExpandFolder(FolderCid, true);
  // The name was fetched beforehand so that the error can say which view lacks the folder.
  if (!View->FocusFolder(FolderCid)) {
    throw ELumMessage(Format("Destination folder not found in %0:s view.", {Utf16ToUtf8(Name)}));
  }
  View->RefreshContent(eRefresh);
}

// Looks up the folder of the message's sender in the catalog and jumps to it, with the same
// message focused. If the catalog finds no folder, nothing happens.
void TCltSummaryList::JumpToSendersFolder(const TrZuCid& MessageCid) {
  ICltDockingManager* M = DockingManager();
  if (!M || !M->GetActiveView() || !MainSession) return;
  TWaitCursor Wait;
  TTxnMessageSenderFolder Txn;
  Txn.MessageCid = MessageCid;
  Txn.Direction = mdoDirectionReceive;
  Txn.Process(MainSession, zuImmediateEvents);
  if (!Txn.Data) return;
  TeCltContentId View;
  // The folder type picks the view: a correspondent's folder opens in cltViewCorresp, one in the
  // bulk set in cltViewBulk. Another type breaks an assumption of the lookup and throws.
  if (Txn.Data->FolderType == zuCorrespFolder) View = cltViewCorresp;
  else if (teZuBulkFolders.Contains(Txn.Data->FolderType)) View = cltViewBulk;
  else throw ELumException("Assertion failure (JumpToSendersFolder: not a sender's folder)");
  JumpToFolder(View, Txn.Data->GetFolderCid(), MessageCid, cltForcedRefresh);
}

// Both trees are told, so that the dormant one has the same filter when it becomes active. Without
// a folder, the caption is taken from the one shown.
void TCltSummaryList::FilterChanged(TCltFolder* Folder) {
  FFrame->SetHeaderCaption(Folder ? Folder : FFolder);
  if (TCltSummaryTree* T = GetActiveSummaryTree()) T->FilterChanged();
  GetNonActiveSummaryTree()->FilterChanged();
}

void TCltSummaryList::UpdateFolderSortKey() {
  if (TCltSummaryTree* T = GetActiveSummaryTree()) T->SortUpdateKeysInCatalog();
}

void TCltSummaryList::SaveSelectedAsText(const std::string& sFileName) {
  // Opened before the selection is read, so an empty selection still leaves an empty file. Binary
  // mode keeps the written line ends as they are.
  std::ofstream Out(sFileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw ELumError("Cannot create file " + sFileName);
  TWaitCursor Wait;
  TCltSummaryTree* T = GetActiveSummaryTree();
  if (!T) return;
  std::vector<TTxnDataSummary*> List;
  T->BuildSummaryList(zuScopeSelected, List);
  // One encoding for the whole file: UTF-8.
  bool bFirst = true;
  for (TTxnDataSummary* S : List) {
    // Written before each message but the first, so three messages have two separators and the
    // file does not end in one.
    if (!bFirst) Out << "\r\n\r\n====================\r\n";
    bFirst = false;
    TTxnMessageReadHeader Header;
    Header.MessageCid = S->ShortcutCid;
    if (MainSession) Header.Process(MainSession, zuImmediateEvents);
    Out << Utf16ToUtf8(Header.Header) << "\r\n\r\n";
    // A message that cannot be read leaves its error text in the file, and the export goes on with
    // the next one.
    try {
      TMdoStore* Store = TMdoSession::Instance().FindStore(S->StoreId, mdoException);
      std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, S->GetEntryId(), {mdoReadOnly}, S->ItemType);
      Out << Utf16ToUtf8(Item->GetBody().GetIndexStream());
    } catch (const std::exception& E) {
      Out << "Error reading item contents: " << E.what();
    }
  }
}

void TCltSummaryList::SetPreviewItemQuery(std::function<std::unique_ptr<TMdoItem>()> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GPreviewItemQuery = std::move(Query);
}

namespace {
// Prefers the installed query to the focused message. Either way may yield null, which callers
// treat as nothing to save.
std::unique_ptr<TMdoItem> PreviewItem(TCltSummaryList& List) {
  std::function<std::unique_ptr<TMdoItem>()> Query;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Query = GPreviewItemQuery;
  }
  if (Query) return Query();
  TTxnDataSummary* S = List.GetFocusedSummary();
  if (!S) return nullptr;
  TMdoStore* Store = TMdoSession::Instance().FindStore(S->StoreId, mdoException);
  return TMdoItem::Read(Store, S->GetEntryId(), {mdoReadOnly}, S->ItemType);
}

void CreateFolders(const std::string& sFileName) {
  // Errors are only collected here: if the folder could not be made, opening the file fails right
  // afterwards and that is reported. A bare file name has no parent, so nothing is created.
  std::error_code Ec;
  const std::filesystem::path Parent = std::filesystem::path(sFileName).parent_path();
  if (!Parent.empty()) std::filesystem::create_directories(Parent, Ec);
}
}  // namespace

// Adds store id, entry id and header text of each selected message, and returns how many were
// added.
int32_t TCltSummaryList::BuildOutlookList(TCltOutlookMessageList& MessageList) {
  TCltSummaryTree* T = GetActiveSummaryTree();
  if (!T) return 0;
  std::vector<TTxnDataSummary*> List;
  T->BuildSummaryList(zuScopeSelected, List);
  int32_t n = 0;
  for (TTxnDataSummary* S : List) {
    const std::string Store = StoreEntryId(S->StoreId);
    TTxnMessageReadHeader Header;
    Header.MessageCid = S->ShortcutCid;
    if (MainSession) Header.Process(MainSession, zuImmediateEvents);
    MessageList.Add(Store, S->GetEntryId(), Utf16ToUtf8(Header.Header));
    ++n;
  }
  return n;
}

// Creates a contact or another Outlook item from the selection and hands over all selected
// messages for attaching, in the way iAttachType says.
void TCltSummaryList::AddNonEmailItemSelected(TCltFolder* Folder, int32_t iAttachType) {
  if (!Folder) return;
  TWaitCursor Wait;
  TCltOutlookMessageList MessageList;
  BuildOutlookList(MessageList);
  if (Folder->SourceFolderType == mdoFolderContacts) {
    // Only the first selected message supplies the address, and of its addresses the first in the
    // list is used.
    TTxnDataSummary* First = GetFirstSelected();
    if (!First || !MainSession) return;
    TTxnMessageReadCorresp Txn;
    Txn.MessageCid = First->ShortcutCid;
    Txn.AllAddresses = true;
    Txn.NameFormat = "-0 1 2 - 3";
    Txn.Process(MainSession, zuImmediateEvents);
    if (Txn.DataList.empty()) throw ELumMessage("Message has no addresses.");
    const auto& A = *Txn.DataList.front();
    TCltOutlook::AddContactFromSummary(A.AddressName, A.NameSpace, A.Address, iAttachType, &MessageList);
  } else {
    std::u16string Subject;
    double When = UTCNow();
    // Subject and date are taken over only from a single message. With two or more selected, the
    // item starts with an empty subject and the current time.
    if (GetSelectedCount() == 1)
      if (TTxnDataSummary* S = GetFirstSelected()) {
        Subject.assign(S->pcwSubject ? S->pcwSubject : u"", S->SubjectLength);
        When = S->MessageDateTime;
      }
    TCltOutlook::AddNonEmailItem(Folder->OutlookItemType(), Subject, When, iAttachType, &MessageList);
  }
  // Reached only when an item was requested; the early returns and the missing address leave the
  // undo stack alone.
  TMdoUndoStack::Instance().PushCannotUndo();
}

void TCltSummaryList::SearchConversation(TTxnDataSummary* Summary) {
  if (!Summary) return;
  ICltDockingManager* M = DockingManager();
  if (!M) return;
  TWaitCursor Wait;
  // The present view is pushed before the search view is shown, so that navigating back returns to
  // it.
  TCltNavigate::Instance().PushState(M->GetActiveView());
  TCltNavigateRestoring Restoring;
  M->ShowView(cltViewSearch);
  TCltView* View = M->GetView(cltViewSearch);
  if (!View) return;
  View->SetFocus(cltFocusDefault);
  View->SearchConversation(Summary->ShortcutCid.MessageId);
}

void TCltSummaryList::ValidateSearchSelected() {
  // Any answer but Yes, including closing the dialog, ends here before anything is read.
  if (TLumDialogService::MessageDlg(
          "Validate search structures for the selected messages?\r\n\r\nProcessing may take a long "
          "time depending on the number of messages selected. The results will be written to "
          "SearchDebug.log.",
          mtConfirmation, {mbYes, mbNo}) != mrYes)
    return;
  TWaitCursor Wait;
  TTxnSearchValidateMessages Txn;
  if (TCltSummaryTree* T = GetActiveSummaryTree()) T->BuildCidList(zuScopeSelected, Txn.CidList);
  try {
    if (MainSession) Txn.Process(MainSession, zuImmediateEvents);
  } catch (...) {
    // The ids are freed on the error path as well as after success, and the exception goes on to
    // the caller.
    Txn.CidList.FreeData();
    throw;
  }
  Txn.CidList.FreeData();
}

void TCltSummaryList::SaveFocusedAsXML(const std::string& sFileName, bool bForVOB) {
  TWaitCursor Wait;
  // The item is read before the file is opened, so with nothing to save an existing file keeps its
  // contents.
  std::unique_ptr<TMdoItem> Item = PreviewItem(*this);
  if (!Item) return;
  CreateFolders(sFileName);
  std::ofstream Out(sFileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw ELumError("Cannot create file " + sFileName);
  std::string Xml;
  try {
    auto* Message = dynamic_cast<TMdoMessage*>(Item.get());
    // The special form exists for messages only; for other item types the flag has no effect and
    // the plain XML is written.
    Xml = bForVOB && Message ? Message->GetAsXML_ForVOB() : Item->GetAsXML();
  } catch (const std::exception& E) {
    // A failed conversion still produces a file, with an error element in place of the item.
    Xml = std::string("<?xml version=\"1.0\"?><error>") + E.what() + "</error>";
  }
  Out << Xml;
}

void TCltSummaryList::SaveFocusedAsDiagnostics(const std::string& sFileName) {
  TWaitCursor Wait;
  std::unique_ptr<TMdoItem> Item = PreviewItem(*this);
  if (!Item) return;
  CreateFolders(sFileName);
  std::ofstream Out(sFileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw ELumError("Cannot create file " + sFileName);
  // The catalog's part comes first and needs both a focused message and a session; without them
  // the file holds the item's own diagnostics only.
  if (TTxnDataSummary* S = GetFocusedSummary(); S && MainSession) {
    TTxnMessageDiagnostics Txn;
    Txn.MessageCid = S->ShortcutCid;
    Txn.Process(MainSession, zuImmediateEvents);
    Out << Txn.Diagnostics;
  }
  Out << Item->GetAsDiagnostics(true);
}
