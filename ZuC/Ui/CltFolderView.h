#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "ZuC/CltContent.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuC/Ui/CltContentWidget.h"

class QWidget;
class TCltFolder;
class TCltFolderTreeNode;
class TFrameFolderTree;
class TQtContentControl;

// The content of one folder-pane view tab (Correspondents, Search, Outlook): it owns the folder
// tree frame, decides which folders the tree shows, keeps the tree's view state per catalog and
// view, and is the first link of the selection chain: a new focused folder refreshes its
// content (the message list) after the list's delay for keys and programs, at once for a click,
// and only while this is the docking manager's active folder view. Main thread.
//
// The docking tab hosts Widget() (the frame): it puts it into its own layout (or re-parents it)
// and calls SetParent with its control once it has done so.
class TCltFolderView : public TCltView, public ICltContentWidget {
 public:
  // The view's count text goes here (none: the status bar's view panel when a bar exists).
  static void SetStatusDisplay(std::function<void(const std::string&)> Display);
  // "1 item", "5 items", "3 conversations (7 items)".
  static std::string StatusText(int32_t iShown, int32_t iTotal);
  // The message list's counts in conversation view (conversations, all rows) on the status
  // panel of the active folder view; nothing while no view is active.
  static void ShowListCounts(int32_t iShown, int32_t iTotal);
  // The focused folder's item count again on the active folder view's panel.
  static void ShowFolderCount();
  // The folder ids a view shows: root, sub-root (0: none) and the default state.
  struct TrViewRoots {
    int32_t RootFolderId = 0;
    int32_t SubrootFolderId = 0;
    const char* DefaultState = "";
  };
  // ELumException (an internal error) for a content id that names no folder view.
  static TrViewRoots RootsOf(TeCltContentId ViewId);

  // Creates the view for the tab, with the docking manager's message list as its content, and
  // initialises it (TCltView's factory).
  static std::unique_ptr<TCltView> Factory(ICltDockingControl* DockingControl);

  explicit TCltFolderView(ICltDockingControl* DockingControl);
  ~TCltFolderView() override;

  QWidget* Widget() const;
  QWidget* ContentWidget() override { return Widget(); }
  TFrameFolderTree* Frame() const { return FTree; }

  // ---- TCltContent ----
  void SetParent(ICltContentControl* Value) override;
  void InternalRefresh(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus) override;
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  void Activate() override;
  void AppsKeyDown() override;
  void Deactivate() override;
  void Enter() override;
  bool ExitQuery() override { return true; }
  void ExitCommit() override {}
  void Finalize() override;
  TeCltFocusId GetFocusId() override;
  void Initialize() override;
  bool IsClientAreaHit() override;
  void RefreshContent(TeCltRefresh Refresh) override;
  void RefreshContentTree2(TeCltRefresh Refresh, const TrZuCid& FolderCid) override;
  void SetFocus(TeCltFocusId FocusId) override;
  virtual void DoFolderFocused();
  std::u16string GetFocusedFolderName();

  // ---- TCltView ----
  TCltFolder* GetFocusedFolder() override;
  bool FocusFolder(const TrZuCid& FolderCid) override;
  void ExpandFolder(const TrZuCid& FolderCid, bool bExpanded) override;
  void SearchInFolder(TCltFolder* Folder) override;
  void NewSearch() override;
  bool RunSearchPhrase(const std::u16string& Phrase, bool bClearFirst) override;

  // ---- Lookup and focus ----
  TCltFolder* FindFolderByCid(const TrZuCid& FolderCid);
  TCltFolder* GetFolder(const TrZuCid& FolderCid) { return FindFolderByCid(FolderCid); }
  TCltFolder* FindFolderByEntryId(const std::string& sEntryId);
  TCltFolder* FocusFolder(int32_t iFolderId);
  TCltFolder* GetFocusedFolderForActions();
  TCltFolder* GetNextVisibleFolder(const TrZuCid& FolderCid);
  TCltFolder* GetPrevVisibleFolder(const TrZuCid& FolderCid);
  bool CanMoveFocus(int32_t iDelta);
  void ForceFolderVisible(const TrZuCid& FolderCid);
  void CollapseAll();
  void ExpandAll();
  void InvalidateTree();
  bool GetIsFindFocused();
  bool GetIsSearchPhraseFocused();
  void FindInView();
  void RememberFocus(TeCltContentId PanelId, TeCltFocusId FocusId);
  void RestoreFocus();
  // Whether this view is the docking manager's active folder view.
  bool IsActiveFolderView() const;

  // ---- Folder commands (nothing without a focused folder) ----
  void CombineFolders(TCltFolder* Target, bool bConfirm);
  void CopyFolder(TCltFolder* Target);
  void MoveFolder(TCltFolder* Target);
  void DrillDown();
  void FolderProperties();
  void JumpToFolder();
  TrZuCid NewFolder(const std::u16string& swName);
  void PromoteFolder(TeZuPromotionState ePromotionState);
  void RefreshSearch();
  void RemoveFolder();
  void RenameFolder();
  void SearchInFolder();

  // ---- Search ----
  void ExecuteSearch();
  void SearchConversation(uint32_t iMessageId);

  // ---- Status panel ----
  void SetStatusPanel(int32_t iShown, int32_t iTotal);
  void SetStatusPanel(TCltFolder* Folder);

  // ---- Contacts of a correspondent folder ----
  // The "Select Address" dialog (subsystem 12) for a single choice: the chosen index, or -1
  // (none registered: cancelled).
  static void SetSelectAddressDialog(std::function<int(const TTxnDataAddressList&)> Dialog);
  // Opens the first of the folder's contacts that the mail client opens; without one asks
  // whether to add a contact and adds one from the folder and a chosen address.
  void OpenAddContact(TCltFolder* Folder);
  // The folder's one address, or the one chosen in "Select Address", into Address; false when
  // none was chosen. ELumMessage "The correspondent has no matching address." without any.
  static bool SelectAddress(TCltFolder* Folder, TTxnDataAddress& Address);

  bool FInitializing = false;
  bool FInitialized = false;
  bool FHasSetParent = false;
  TFrameFolderTree* FTree = nullptr;  // owned: freed with the view (if Qt has not freed it first)
  std::vector<std::string> FTreeState;
  int32_t FRootFolderId = 0;
  int32_t FSubrootFolderId = 0;
  uint32_t FUserView = 0;

 private:
  void TreeFocusChanging(TCltFolderTreeNode* Old, TCltFolderTreeNode* New);
  void TreeFocusChanged(TCltFolderTreeNode* Node);
  void TreeClick();
  void FrameRefreshContent(TeCltRefresh Refresh);
  std::string CatalogName() const;
  void SaveViewState();

  QPointer<QWidget> FTreeAlive;  // the frame, unless a dock widget that adopted it freed it
  std::unique_ptr<TQtContentControl> FFrameAdapter;
  std::unique_ptr<TQtContentControl> FTabAdapter;
};

// Registers the folder view's factory and its seams (called by InitializeZuCUi).
void InitializeCltFolderView();
void FinalizeCltFolderView();
