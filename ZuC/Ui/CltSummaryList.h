#pragma once
#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZuC/CltContent.h"
#include "ZuC/Ui/CltContentWidget.h"
#include "ZuC/Ui/FrameSummaryTree.h"

class TMdoItemUpdater;
class TMdoItem;
class TCltOutlookMessageList;

enum TeCltCleanupSubmitted : uint8_t { cltDontCleanupSubmitted, cltCleanupSubmitted };

// The message list as the rest of the program sees it: the content of the List pane, shared by
// every folder view. It loads the folder the active folder view hands it, hands the focused
// message to the reading pane (its child content), and carries the operations on the
// selected messages. Main thread only, except GetIsDragging.
//
// The main window adopts Widget() (the main frame) into the List pane. A second frame and tree
// exist dormant, as in the design: never shown, they follow the main tree's sorting.
class TCltSummaryList : public TCltList, public ICltContentWidget, public ICltColumnHeaderState {
 public:
  // The list for the List pane's docking control: refresh delay 300 ms, shared, the reading
  // pane's content as its child, initialised.
  static std::unique_ptr<TCltList> Factory(ICltDockingControl* DockingControl);
  // The list that exists (the program has one), or nullptr.
  static TCltSummaryList* Current();
  // The message list the docking manager's List pane shows: nullptr without a docking manager
  // or when that pane holds no message list. Commands and dialogs that act on "the list" find
  // it here. ActiveTree: that list's active tree (the second one when it is active), or nullptr.
  static TCltSummaryList* Active();
  static TCltSummaryTree* ActiveTree();
  // True while a drag out of a message list runs. Worker threads read it with no lock: it is
  // a process-wide atomic flag, so a worker never touches a list, also one being destroyed.
  static bool GetIsDragging();
  // The summary reader of the drag's files (the stored message bytes). None: the message is
  // read from its store through MAPI.
  static void SetMessageBytesReader(std::function<std::string(const TTxnDataSummary&)> Reader);
  // The reorganize dialog of a message (folder dialogs). None: nothing happens.
  static void SetReorganizeDialog(std::function<void(TTxnDataSummary&, TCltFolder*)> Dialog);

  explicit TCltSummaryList(ICltDockingControl* DockingControl);
  ~TCltSummaryList() override;

  QWidget* Widget() const { return FFrame; }
  // Whether the fit of the columns that ends a burst of frame resizes is still to come (it
  // repaints the list: a test that counts paints waits for it first).
  bool ColumnsFitPending() const { return FResizeTimer.isActive(); }
  // ICltContentWidget: the main frame, which the docking control adopts.
  QWidget* ContentWidget() override { return FFrame; }
  // ICltColumnHeaderState: the header's saveState bytes.
  std::vector<uint8_t> SaveColumnHeader() override;
  bool LoadColumnHeader(const std::vector<uint8_t>& Bytes) override;
  void ColumnHeaderLoaded() override;
  TFrameSummaryTree* Frame() const { return FFrame; }
  TFrameSummaryTree* Frame2() const { return FFrame2; }
  TCltSummaryTreeWidget* TreeWidget() const { return FFrame->Tree(); }

  // ---- TCltContent ----
  void InternalRefresh(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus) override;
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  void Activate() override;
  void AppsKeyDown() override;
  void Deactivate() override;
  void Finalize() override;
  void Initialize() override;
  void Invalidate() override;
  bool IsClientAreaHit() override;
  void RefreshContent(TeCltRefresh Refresh) override;
  void RememberNavigateState(TCltNavigateState& State) override;

  // ---- The selection ----
  // The active tree; nullptr while the catalog closes (then nothing touches a tree).
  TCltSummaryTree* GetActiveSummaryTree() const;
  TCltSummaryTree* GetNonActiveSummaryTree() const;
  TTxnDataSummary* GetFocusedSummary() const;
  TTxnDataSummary* GetFirstSelected() const;
  int GetSelectedCount() const;
  bool CanMoveFocus(int Delta) const;
  void MoveFocus(int Delta);

  // What the reading pane shows: the focused message of the active tree. False when none.
  struct TrFocusedMessage {
    TCltFolder* Folder = nullptr;  // the folder shown (not owned)
    TrZuCid MessageCid;            // folder, message and attachment id of the row's shortcut
    uint32_t StoreId = 0;
    std::string EntryId;           // the message's entry id bytes
    std::string FolderEntryId;
  };
  bool GetFocusedMessage(TrFocusedMessage& Message) const;

  // The column header's bytes (QHeaderView::saveState): the layout files' column stream.
  QByteArray SaveHeaderState() const;
  bool RestoreHeaderState(const QByteArray& State);

  // ---- Commands on the selection ----
  std::vector<TTxnDataSummary*>* EditSelected(TeZuEditAction eEditAction);
  void OpenSelectedPhase2(std::vector<TTxnDataSummary*>* SummaryList);
  void PrintSelected(bool bPrintDialog);
  void MoveSelected(TCltFolder* DestFolder);
  void CopySelected(TCltFolder* DestFolder);
  void SetUnreadSelected(bool bIsUnread);
  void SetToDoSelected(TeMdoToDo eToDo, TCltFolder* MoveToFolder, int32_t MessageId);
  void ReorganizeMessage(TCltFolder* TargetFolder);
  void JumpToFolder(TeCltContentId eViewId, const TrZuCid& FolderCid, const TrZuCid& ShortcutCid,
                    TeCltRefresh eRefresh);
  void JumpToSendersFolder(const TrZuCid& MessageCid);
  void FilterChanged(TCltFolder* Folder);
  void UpdateFolderSortKey();
  // Builds the cid list of the selection into FCidList.
  void BuildCidList(TeZuScope eScope);
  int32_t BuildUpdateList(TMdoItemUpdater* Updater, TeZuScope eScope,
                          TeCltCleanupSubmitted eCleanupSubmitted, TeZuListFilter eListFilter,
                          bool bFilterValue);
  void UpdateFolderMruDateTime(TCltFolder* Folder);
  void AddNonEmailItemSelected(TCltFolder* Folder, int32_t iAttachType);
  void SearchConversation(TTxnDataSummary* Summary);
  void ValidateSearchSelected();
  int32_t BuildOutlookList(TCltOutlookMessageList& MessageList);
  // The three exports (the file name comes from the caller; the fast-save commands take it
  // from OpenFastSaveAsFile). The text export: the header of every selected message and its
  // indexed body text, always written. The XML and diagnostics exports write nothing when
  // the reading pane shows no item.
  void SaveSelectedAsText(const std::string& sFileName);
  void SaveFocusedAsXML(const std::string& sFileName, bool bForVOB);
  void SaveFocusedAsDiagnostics(const std::string& sFileName);
  // The item the reading pane shows (the reading pane registers it). None: the focused
  // message read from its store.
  static void SetPreviewItemQuery(std::function<std::unique_ptr<TMdoItem>()> Query);

  TCltFolder* FFolder = nullptr;
  TrZuCid FFolderCid;
  TZuCidList FCidList;
  TeZuSelectionType FSelectType = zuSelectUnknown;
  bool FFrame2Enabled = false;

 private:
  void TreeRefreshContent(TeCltRefresh eRefresh);
  void FrameResizeFrame();
  void ListTreeHeaderClick();

  // Owned, also once the main window adopts the main frame: the list deletes what is still
  // there (a window that was destroyed first took its frame with it).
  QPointer<TFrameSummaryTree> FFrame;
  QPointer<TFrameSummaryTree> FFrame2;  // never shown
  // Fits the columns once a burst of frame resizes has ended. The list's own timer, stopped
  // and freed with the list; the main window's size is never touched.
  QTimer FResizeTimer;
};
