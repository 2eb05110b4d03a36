#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumMemoryManager.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltConversationList.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Tables/BtrShortcutReader.h"
#include "ZuS/Txn/TxnSummary.h"

class TCltFolder;
class TCltNavigateState;
class TTxnFolderUpdateSortKey;
class TZuEvent;
class TZuShortcutEvent;
class TZuSummaryEvent;
class TMdoItemUpdater;
struct TZuEventRegistration;

// The message list's rows and everything that needs no widget: the placeholders that a folder's
// shortcut count gives the list up front, the reads that fill them as rows become visible, the
// sort keys and the sort, the index from message to row, the catalog's change events, focus and
// selection, the column settings and the read-marking timer. The Qt tree (ZuC/Ui) shows these
// rows through a model and reports clicks, keys and visible rows back. Main thread only.

enum TeCltShortcutReadMode : uint8_t {
  cltShortcutIncrementalRead,
  cltShortcutIncrementalReadAll,
  cltShortcutForceReadAll,
};

enum TeCltSortKeyRebuild : uint8_t {
  cltSortKeyRebuildDirection,
  cltSortKeyRebuildDateTime,
  cltSortKeyRebuildFromSummary,
};

// Bits of TCltSummaryNode::States.
constexpr uint8_t C_CltNodeHasShortcut = 0x01;
constexpr uint8_t C_CltNodeHidden = 0x02;        // a surplus placeholder, not shown
constexpr uint8_t C_CltNodeChildrenLoaded = 0x08;
constexpr uint8_t C_CltNodeCompleted = 0x10;

// One row. Data.Summary is owned by the row (nil until read); its texts live in the tree's
// one-way memory manager.
struct TCltSummaryNode {
  TrCltSummaryNodeData Data;
  uint8_t States = 0;
  uint8_t IntersectionMap = 0;
  TCltSummaryNode* NextHashNode = nullptr;
  TrZuShortcutSortKey SortKey;
  TrZuShortcutDateTimeKey DateTimeKey;
  uint32_t ConversationCrc = 0;
  bool Initialized = false;  // the per-row initialisation ran
  int32_t Index = -1;        // position among its siblings as last renumbered
  // Conversation view: the conversation's root row (nullptr: a root row itself), and a root
  // row's children, owned by it.
  TCltSummaryNode* Parent = nullptr;
  std::vector<TCltSummaryNode*> Children;
  bool Expanded = false;
  bool FromOtherFolder = false;  // a child added from another folder's part of the conversation
  // The row's place among the shown root rows as the widget's model last counted them (-1:
  // none); the model checks it against its own list before it trusts it.
  int32_t ViewRow = -1;

  bool HasShortcut() const { return States & C_CltNodeHasShortcut; }
  bool IsHidden() const { return States & C_CltNodeHidden; }
  uint32_t MessageId() const { return static_cast<uint32_t>(Data.MessageId); }
};

// What the rows need of the catalog: the shortcut pages, the summaries of a run and the
// folder's stored sort order. None set: the read session's and main session's requests.
class ICltSummaryReader {
 public:
  virtual ~ICltSummaryReader() = default;
  virtual void ReadShortcuts(TTxnShortcutRead& Txn) = 0;
  virtual void ReadSummaries(TTxnSummaryRead& Txn) = 0;
  virtual void UpdateSortKey(TTxnFolderUpdateSortKey& Txn) = 0;
};

// What the rows need of the widget that shows them. None set: no widget (heights 0, nothing
// focused by keyboard), as in engine tests.
class ICltSummaryTreeView {
 public:
  virtual ~ICltSummaryTreeView() = default;
  // Rows were added, removed, moved, hidden or shown: the visible row list must be rebuilt.
  virtual void StructureChanged() = 0;
  // Row contents changed (summaries, keys): repaint.
  virtual void ContentsChanged() = 0;
  // Focus and selection changed in the rows: the widget follows.
  virtual void SelectionChanged() = 0;
  virtual int ClientHeight() = 0;
  virtual int RowHeight() = 0;
  virtual int ScrollOffsetY() = 0;
  virtual void SetScrollOffsetY(int Offset) = 0;
  virtual void ScrollIntoView(TCltSummaryNode* Node) = 0;
  virtual bool LeftButtonDown() = 0;
  virtual bool HasKeyboardFocus() = 0;
  // The conversation view went on or off: expand buttons, root lines, the selection's level
  // constraint and the column fitting follow.
  virtual void ConversationViewChanged(bool bOn) { (void)bOn; }
  // The rows of the folder just left wait to be emptied. True: the widget calls
  // TCltSummaryTree::EmptyLeftRows once the next folder is shown; false: they are emptied now.
  virtual bool EmptyLeftRowsLater() { return false; }
};

// One saved column setting: tag, position, width, visibility (-1: not given).
struct TrCltColumnSetting {
  int32_t Tag = -1;
  int32_t Position = -1;
  int32_t Width = -1;
  int32_t Visible = -1;
};

// The column settings of one folder kind, as the registry value "AttachColumns" or
// "DefaultColumns" holds them: items "tag.position.width.visible" joined by commas.
class TCltColumnConfig {
 public:
  // Splits the text at commas; an item's tag is the number before its first point (-1 when
  // that is no number).
  void Decode(const std::string& Text);
  // The items from the last to the first, one per tag from 0 to 18 (the first met in that
  // walk), joined by commas; other tags are dropped.
  std::string Encode() const;
  // Replaces the item of the same tag, or appends it.
  void Put(const TrCltColumnSetting& Setting);
  // The item's numbers; -1 where a number is missing or malformed.
  static TrCltColumnSetting Parse(const std::string& Item);
  static std::string Format(const TrCltColumnSetting& Setting);

  struct TItem {
    std::string Text;
    int32_t Tag = -1;
  };
  std::vector<TItem> FItems;
};

// A column of the list as the rows and settings see it; the widget's header mirrors these.
struct TrCltSummaryColumn {
  TeZuSummaryColumn Tag = zuscNone;
  std::u16string Caption;
  int32_t Position = 0;
  int32_t Width = 0;
  bool Visible = true;
  bool Resizable = true;
  bool Clickable = true;
  bool Enabled = true;
  bool AutoSpring = false;
  uint8_t Icon = 255;       // standard header icon; 255: none
  uint8_t LightIcon = 255;  // the light set's icon
};

// One entry of the column chooser of the list's header.
struct TrCltHeaderPopupEntry {
  TeZuSummaryColumn Tag = zuscNone;
  std::u16string Caption;
  bool Checked = false;
  bool Enabled = true;
};

class TCltSummaryTree : public IBtrShortcutListTarget {
 public:
  using TfRefreshContent = std::function<void(TeCltRefresh)>;
  using TfShortcutFilter =
      std::function<bool(const TrTxnDataShortcut&, TeZuFolderType, TeMdoFolderType)>;

  // Registers the event handler with the program's router (when there is one).
  TCltSummaryTree();
  // Frees the rows; unregisters the handler when Finalize did not.
  ~TCltSummaryTree() override;
  TCltSummaryTree(const TCltSummaryTree&) = delete;
  TCltSummaryTree& operator=(const TCltSummaryTree&) = delete;

  // The view filter's row test (the commands' filter). None: nothing is filtered.
  static void SetShortcutFilter(TfShortcutFilter Filter);
  // The Unread folder test of the read-marking timer: the folder that the active folder view
  // shows. None: the folder this list shows.
  static void SetActiveViewFolderQuery(std::function<TCltFolder*()> Query);
  // Whether the view filter shows only unread messages (then the read-marking timer leaves the
  // row alone: it would leave the list). None: never.
  static void SetFilterShowsOnlyUnreadQuery(std::function<bool()> Query);

  void SetReader(ICltSummaryReader* Reader) { FReader = Reader; }
  void SetView(ICltSummaryTreeView* View) { FView = View; }

  // ---- Set-up and columns ----
  // Pane font size (option KepPaneFontDef) and the columns; reads both column lists.
  void Initialize();
  // Stores a pending sort order and the column settings; unregisters the event handler.
  void Finalize();
  void SaveHeaderColumns(TeZuFolderType eFolderType);
  void SaveHeaderColumnsFinal(TeZuFolderType eFolderType);
  void LoadHeaderColumns(TeZuFolderType eFolderType);
  // Two-line rows below 57.5 x the pane font size (option CompactLayout 0), always (1) or
  // never (2); then the column fitting to Width (unless NoResizeColumns). ScrollBarWidth is the
  // width of a vertical scroll bar.
  void ResizeColumns(int Width, int ScrollBarWidth);
  // The texts the Date/Time column shows at their widest in the format the options choose (a
  // date of wide digits, the relative forms with every day's name). The list measures them at
  // its bold font (an unread row) and sets the least width that shows them whole: the fitting
  // never makes the column narrower, and a narrower column is widened at once.
  std::vector<std::u16string> DateTimeSamples() const;
  void SetDateTimeMinWidth(int32_t Width);
  void SetMultiLine(bool bMultiLine);
  // The column chooser's entries in display order: enabled columns only, never the to-do,
  // keep, correspondent, is-filed and Conversations columns; when a single column is visible
  // (the Conversations column counts) its entry is disabled, so the last one stays.
  std::vector<TrCltHeaderPopupEntry> HeaderPopupEntries();
  TrCltSummaryColumn* FindColumn(TeZuSummaryColumn Tag);
  // The columns in display order (by Position).
  std::vector<TrCltSummaryColumn*> ColumnsInOrder();
  // Moves a column to a display position, the others keeping their order.
  void MoveColumn(TeZuSummaryColumn Tag, int32_t Position);

  // ---- Folder ----
  void FolderInitialize(TCltFolder* Folder);
  void FolderRefreshSummaries();
  TCltSummaryNode* FolderGetDefaultNode();
  void FilterChanged();
  void Clear();
  bool IsTreeEmpty() const { return FHashBuckets.empty(); }
  // Frees what the rows of the folders left still hold (summaries, conversation members) and
  // keeps the rows for the next folder's placeholders.
  void EmptyLeftRows();
  size_t RowsLeftToEmpty() const { return FLeftRows.size(); }

  // ---- Rows: reading ----
  // The per-row initialisation: shortcuts, then the summary run of the row.
  void TreeInitNode(TCltSummaryNode* Node);
  void DataReadShortcuts(TCltSummaryNode* Node, TeCltShortcutReadMode eMode, bool bMaxReadCountSQL);
  bool DataAssignShortcut(const TrTxnDataShortcut& Shortcut) override;
  void DataReadSummaries(TCltSummaryNode* Node, bool bAllSummaries, bool IsChild);
  TCltSummaryNode* FindControlBreak(TCltSummaryNode* Anchor, bool bForward, int32_t& RunSize);
  void DataFilterNodes(int32_t Count);
  // One summary by message and attachment id; the caller owns it (nullptr: none).
  std::unique_ptr<TTxnDataSummary> ReadSummary(const TrZuCid& MessageCid);
  TTxnDataSummary* GetSummary(TCltSummaryNode* Node) const;
  TTxnDataSummary* GetFocusedSummary() const { return GetSummary(FFocused); }
  TTxnDataSummary* GetFirstSelectedSummary() const;

  // ---- Sorting ----
  void SortInitialize(TeZuSummaryColumn eColumn, TeZuSortDirection eDirection);
  void SortExecute(TeZuSummaryColumn eColumn, TeZuSortDirection eDirection);
  void SortBuildKeyFromSummary(TCltSummaryNode& Node);
  void SortRebuildKeys(TeCltSortKeyRebuild eRebuild);
  bool SortNode(TCltSummaryNode* Node);
  bool SortNodeAndManageFocus(TCltSummaryNode* Node);
  void SortUpdateKeysInCatalog();
  // A header click: only the left button sorts; same column toggles, a new one starts
  // descending for the date and ascending otherwise.
  void TreeHeaderClick(TeZuSummaryColumn eColumn, bool bLeftButton);
  // <0, 0, >0 in list order for the current column and direction.
  int SummaryListCompare(const TCltSummaryNode& A, const TCltSummaryNode& B) const;
  void SortReindexTree();

  // ---- Index ----
  void HashTableInitialize();
  bool HashAdd(TCltSummaryNode* Node);
  bool HashDelete(TCltSummaryNode* Node);
  TCltSummaryNode* HashFind(uint32_t MessageId, int32_t AttachmentId);
  TCltSummaryNode* HashFindNextInMessage(uint32_t MessageId, TCltSummaryNode* Node);
  size_t HashBucketOf(uint32_t MessageId) const;

  // ---- Navigation ----
  void RememberNavigateState(TCltNavigateState& State);
  void RestoreNavigateState(TCltNavigateState& State);

  // ---- Events ----
  // Whether a debugger is attached to the process (then the event trace is written). None:
  // the kernel's tracer of the process.
  static void SetDebuggerQuery(std::function<bool()> Query);
  // "ShortcutEvent.log" in the log folder.
  static std::string EventTraceFileName();
  void HandleServerEvents(TZuEvent& Event);
  void NodeDelete(TCltSummaryNode* Node, bool bRenumber);

  // ---- Focus, selection, commands ----
  TCltSummaryNode* Focused() const { return FFocused; }
  // Focus moves to Node (nullptr: none); the selection becomes the row alone when bSelect.
  void SetFocusedNode(TCltSummaryNode* Node, bool bSelect = true);
  void FocusNode(TCltSummaryNode* Node);
  // The widget's selection, in selection order.
  void SetSelection(const std::vector<TCltSummaryNode*>& Nodes);
  const std::vector<TCltSummaryNode*>& Selection() const { return FSelection; }
  bool IsSelected(const TCltSummaryNode* Node) const;
  bool CanMoveFocus(int Delta);
  void MoveFocus(int Delta);
  void TreeClick();
  TCltSummaryNode* GetAnotherNode(TCltSummaryNode* Node);
  int32_t BuildCidList(TeZuScope eScope, TZuCidList& List);
  int32_t BuildSummaryList(TeZuScope eScope, std::vector<TTxnDataSummary*>& List);
  // Adds the messages in scope to the updater; see the list pane for the submitted list.
  int32_t BuildUpdateList(TeZuScope eScope, TMdoItemUpdater* Updater,
                          std::vector<TTxnDataSummary*>* SubmittedList, TeZuListFilter eListFilter,
                          bool bFilterValue, TeZuSelectionType eSelectType);
  // The message the snoozed-items scope releases (the Do Later folder's message).
  int32_t FUnSnoozeMessageId = 0;
  // The rows' summaries in scope, filtered as BuildUpdateList filters (without an updater).
  int32_t CollectUpdateSummaries(TeZuScope eScope, TeZuListFilter eListFilter, bool bFilterValue,
                                 std::vector<TTxnDataSummary*>& List);

  // The Mark Read (false) or Mark Unread (true) command on the selection: one undoable item
  // update of the messages whose state changes. The submitted messages met on the way are
  // handed to OnSubmitted first (the list pane cancels their sending). Marking read tells the
  // tray that the mail was seen.
  void SetUnreadSelected(bool bIsUnread,
                         const std::function<void(std::vector<TTxnDataSummary*>&)>& OnSubmitted = {});

  // ---- Read marking ----
  void SetIsReadTimerInterval(int32_t Seconds);
  void HandleIsUnread();
  void IsReadTimerTimer();
  // Marks the selection read; set by the list pane (its SetUnreadSelected(false)).
  std::function<void()> FOnMarkSelectionRead;
  // Whether the reading pane exists and is neither hidden nor minimized. None: the docking
  // manager's IsPreviewVisible.
  std::function<bool()> FPreviewVisibleQuery;

  // ---- Conversation view ----
  // The folder types that never group (the recycle and spam folders, the excluded folder).
  static bool IsNoConversationFolderType(TeZuFolderType eType);
  // Clears the full conversation list of the active message list (the catalog rebuild).
  static void ClearActiveConversationList();
  // Switches the view; in a folder that cannot group, the view is only wanted until a folder
  // that can is shown.
  void SetConversationView(bool bOn);
  bool GetConversationView() const { return FConversationView || FWantConversationView; }
  bool IsConversationView() const { return FConversationView; }
  bool GetCanUseConversationView() const { return !FNoConversationFolder; }
  void SetTreeFullExpanded(bool bExpand);
  // Frees and builds the full list again (the rebuild command), the file written when the
  // option UseConversationFileIndex is set; bRefresh empties a grouped list first.
  void ReBuildConversationList(bool bRefresh);
  void ClearConversationList();
  bool IsValidConversationFolder(int32_t FolderId);
  TCltConversationList* FullConversationList() const { return FConvList.get(); }
  // The folder conversation list: the root row of a checksum (nullptr for 0, -1 or unknown).
  TCltSummaryNode* GetFolderConversation(uint32_t Crc) const;
  // Files a root row that took its checksum: the first of a checksum becomes the root, a later
  // one moves under it as its last child.
  void AddFolderConversation(TCltSummaryNode* Node);
  void DeleteFolderConversation(uint32_t Crc);
  // The conversation's messages of other folders as children of the root rows from Start to
  // End (nullptr: the first and the last root row) that are not completed yet.
  void CompleteConversations(TCltSummaryNode* Start = nullptr, TCltSummaryNode* End = nullptr);
  // The root rows (conversations and single messages) and all rows, the roots' children included.
  void ConversationCounts(int32_t& Roots, int32_t& Rows) const;
  // The children's summaries as one read (once per root); a child whose message is gone goes.
  void LoadChildSummaries(TCltSummaryNode* Root);
  void SortBuildConversationKey(TCltSummaryNode& Node);
  // A root's children newest first.
  void SortConversation(TCltSummaryNode* Root);
  TCltSummaryNode* NextConversationNode(TCltSummaryNode* Node);
  TCltSummaryNode* PrevConversationNode(TCltSummaryNode* Node);
  // The widget's expand and collapse of a row; expanding is always allowed.
  bool TreeExpanding(TCltSummaryNode* Node);
  void TreeCollapsing(TCltSummaryNode* Node);
  // The delayed conversation refresh after a batch of events (its timer's tick).
  void ConversationRefreshTimer();
  // Refreshes the list's folder (rebuilding the rows); none: the rows refresh themselves.
  std::function<void(TeCltRefresh)> FOnRefreshFolder;
  bool FConversationView = false;
  bool FWantConversationView = false;
  bool FNoConversationFolder = false;
  bool FIsFullExpanding = false;
  std::string FListFileName;

  // ---- Rows as the widget sees them ----
  const std::vector<std::unique_ptr<TCltSummaryNode>>& Rows() const { return FRoot; }
  int32_t IndexOf(const TCltSummaryNode* Node);
  TCltSummaryNode* NextSibling(TCltSummaryNode* Node);
  TCltSummaryNode* PrevSibling(TCltSummaryNode* Node);
  TCltSummaryNode* NextVisible(TCltSummaryNode* Node);
  TCltSummaryNode* PrevVisible(TCltSummaryNode* Node);
  // The text of a cell for a column, as drawn (no icons).
  std::u16string CellText(const TCltSummaryNode& Node, TeZuSummaryColumn eColumn) const;
  // Whether a folder of the message (its combined folder ids, through the client folder cache)
  // has a message colour: the row is then drawn red.
  static bool FolderHasMessageColor(const TTxnDataSummary& Summary);
  // The Folder name column: store name and folder path fitted into Width (pixels, as Measure
  // gives them): while both do not fit, the part wider than half the width is shortened, the
  // store name at its end before "...", the path after a "\..." that replaces its first "\".
  // Shortening stops when nothing more can go.
  static std::u16string FitFolderName(std::u16string Store, std::u16string Path, int Width,
                                      const std::function<int(const std::u16string&)>& Measure);
  // The store name and folder path of the message's folder in the Outlook view (empty when
  // the folder cache does not know it).
  static void FolderNameParts(const TTxnDataSummary& Summary, std::u16string& Store,
                              std::u16string& Path);
  // Whole texts of the text columns, as compared in ties and by the incremental search.
  static std::u16string SortText(const TTxnDataSummary& Summary, TeZuSummaryColumn eColumn);
  // The incremental search: the first visible row from Start on (wrapping) whose sort text
  // begins with Text; nullptr when the list is not sorted by a text column or none matches.
  TCltSummaryNode* IncrementalSearch(const std::u16string& Text, TCltSummaryNode* Start);

  // ---- State (public where the list pane and the widget read it) ----
  std::vector<TrZuCid> FFolders{TrZuCid()};
  int32_t FFolderSize = 0;
  TeZuFolderType FFolderType = zuNoFolder;
  TeMdoFolderType FSourceFolderType = mdoFolderNotSpecified;
  TeZuFolderType FPrevFolderType = zuNoFolder;
  TCltFolder* FFolder = nullptr;  // not owned
  bool FActiveTree = false;
  bool FIsTree2 = false;
  // The summaries' names. Each folder left keeps its own until its rows are emptied.
  std::unique_ptr<TLumOneWayMemoryManager> FMemoryManager =
      std::make_unique<TLumOneWayMemoryManager>();
  std::vector<std::unique_ptr<TLumOneWayMemoryManager>> FLeftMemory;
  std::vector<TCltSummaryNode*> FHashBuckets;
  TCltSummaryNode* FLastShortcutNode = nullptr;
  TrTxnDataShortcut FLastShortcutData;
  TCltSummaryNode FLastShortcutNodeData;
  TCltSummaryNode* FFirstFilteredNode = nullptr;
  bool FAllShortcutsRead = false;
  bool FAllSummariesRead = false;
  TCltNavigateState* FStateToRestore = nullptr;
  bool FRestoreNodeFound = false;
  bool FRestoreNodeFiltered = false;
  TeZuSummaryColumn FOrigSortColumn = zuscDateTime;
  TeZuSortDirection FOrigSortDirection = zuSortDescending;
  TeZuSummaryColumn FSortColumn = zuscDateTime;
  TeZuSortDirection FSortDirection = zuSortDescending;
  bool FSorting = false;
  bool FNeedReindex = false;
  int32_t FExceptionQuota = 3;
  bool FIsFiltered = false;
  bool FBatchUpdate = false;
  bool FForceRefresh = false;
  bool FIsConvRefreshing = false;
  bool FMultiLine = false;
  int32_t FFontSize = 8;
  int32_t FDateTimeMinWidth = 0;
  bool FIsDragging = false;
  int32_t FUpdateCount = 0;
  TfRefreshContent FOnRefreshContent;
  // With the option MessageFocus: the keyboard focus goes to the list pane after a focus
  // change made elsewhere (the widget posts it, unless an edit box has the focus).
  std::function<void()> FOnFocusMessage;
  std::function<void()> FOnDblClick;
  std::vector<TrCltSummaryColumn> FColumns;
  TCltColumnConfig FAttachColumnConfig;
  TCltColumnConfig FDefaultColumnConfig;

 private:
  void ResetFolderState();
  void ResetReadState();
  void BuildNodeData(TCltSummaryNode& Node, const TrTxnDataShortcut& Shortcut);
  bool IsShortcutFiltered(const TrTxnDataShortcut& Shortcut) const;
  void FreeNode(TCltSummaryNode* Node);
  void MoveRow(TCltSummaryNode* Node, int32_t NewIndex);
  TCltSummaryNode* AddRow(std::unique_ptr<TCltSummaryNode> Node);
  void RefreshContent(TeCltRefresh eRefresh);
  void NotifyStructure();
  void NotifyContents();
  void BeginUpdate();
  void EndUpdate();
  [[noreturn]] void InternalError(const std::string& Text) const;
  void CreateColumns();
  void HandleServerShortcutAdd(const TZuShortcutEvent& Event, bool bInFolder);
  void HandleServerShortcutDelete(const TZuShortcutEvent& Event, bool bInFolder);
  void HandleServerShortcutModify(const TZuShortcutEvent& Event, bool bInFolder);
  void HandleServerSummaryModify(const TZuSummaryEvent& Event);
  TCltSummaryNode* AddSummaryRow(const TrTxnDataShortcut& Shortcut,
                                 std::unique_ptr<TTxnDataSummary> Summary);
  bool SortsAfterLastRead(const TrTxnDataShortcut& Shortcut);
  void RemoveFromSelection(TCltSummaryNode* Node);
  void HandleServerConversationAdd(const TZuShortcutEvent& Event);
  // Moves the root rows that share a conversation under its first row (after a shortcut read).
  void GroupConversations();
  void DetachChild(TCltSummaryNode* Child);
  void AttachChild(TCltSummaryNode* Root, TCltSummaryNode* Child);
  void FreeChildren(TCltSummaryNode* Root, bool bIndexed);
  void RefreshFolder(TeCltRefresh eRefresh);
  void StartConversationRefresh();

  std::unique_ptr<TCltConversationList> FConvList;
  std::map<uint32_t, TCltSummaryNode*> FConversationList;
  std::unique_ptr<ICltRefreshTimer> FConversationTimer;
  bool FConversationTimerRunning = false;

  std::vector<std::unique_ptr<TCltSummaryNode>> FRoot;
  // Rows of an earlier folder, emptied, for the placeholders of the next: switching folders
  // then neither frees nor allocates a row. Kept until the tree goes.
  std::vector<std::unique_ptr<TCltSummaryNode>> FSpareRows;
  // The rows of the folders left, not yet emptied: a switch shows the next folder before it
  // goes through the rows it leaves (a large folder's rows are thousands of scattered blocks).
  std::vector<std::unique_ptr<TCltSummaryNode>> FLeftRows;
  // Frees what a row holds and makes it as new.
  void EmptyRow(TCltSummaryNode& Row);
  std::vector<TCltSummaryNode*> FSelection;
  TCltSummaryNode* FFocused = nullptr;
  TCltSummaryNode* FReaderNode = nullptr;
  TCltSummaryNode* FLastTouched = nullptr;
  ICltSummaryReader* FReader = nullptr;
  ICltSummaryTreeView* FView = nullptr;
  TZuEventRegistration* FEventRegistration = nullptr;
  std::unique_ptr<ICltRefreshTimer> FIsReadTimer;
  uint32_t FIsReadInterval = 0;
  void Trace(TeZuEvent eEvent, const TrZuCid& Cid, bool bBulk, const TrZuShortcutSortKey& Key,
             const TTxnDataSummary* Summary, const char* Step);
  void TraceShortcut(const TZuShortcutEvent& E, const TTxnDataSummary* Summary, const char* Step);
  bool FStructureDirty = false;
 public:
  bool FEventTraceActive = false;
 private:
  bool FContentsDirty = false;
};
