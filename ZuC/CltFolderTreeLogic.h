#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltShiftState.h"

class TCltFolder;
class TCltFolderTreeNode;

// A node's data: the folder it shows (owned by the folder cache) and the next node of the same
// bucket of the node hash.
struct TrCltFolderNodeData {
  TCltFolder* Folder = nullptr;
  TCltFolderTreeNode* NextHashNode = nullptr;
};

// One node of the folder tree. The tree's root stands for the view's root folder and is never
// shown. Visible is the node's own flag (the filter's verdict); a node is on screen when it and
// its ancestors are visible and its ancestors expanded.
class TCltFolderTreeNode {
 public:
  TrCltFolderNodeData Data;
  TCltFolderTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TCltFolderTreeNode>> Children;
  bool bVisible = true;
  bool bExpanded = false;
  // The node's row among the shown children of its parent in the tree widget's model, written
  // by the model when it lists them: a map from 100,000 nodes to their rows, built afresh at
  // every model reset, cost a large delivery of folder events more than its layout.
  mutable int ModelRow = -1;

  TCltFolder* Folder() const { return Data.Folder; }
  // Position among the parent's children.
  size_t Index() const;
  bool HasAncestor(const TCltFolderTreeNode* Node) const;

 private:
  // Where Index last found the node: a walk over the tree asks every node, and a search among
  // 50,000 siblings for each made a walk quadratic.
  mutable size_t FIndexHint = 0;
};

// What the folder tree's logic asks of its widget. Every method has a default that does
// nothing, so the logic runs without one (tests of the rules).
class ICltFolderTreeView {
 public:
  virtual ~ICltFolderTreeView() = default;
  // Around every change of nodes, their order, visibility or expansion (the tree update): the
  // widget closes its model at Begin and shows the tree anew, with its expansions, focused
  // node and pending top node, at End. Not nested: the logic counts its own nesting.
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}
  // The logic keeps its update open over one delivery of folder events, so the tree is shown
  // anew once per delivery, not once per event. Should the delivery's end never come (a
  // handler dropped it), the widget calls CloseEventBatch when control is back in its event
  // loop.
  virtual void EventBatchOpened() {}
  // One node's texts, picture or colours changed.
  virtual void NodeChanged(TCltFolderTreeNode*) {}
  // The focused node changed: make it current and scroll it into view.
  virtual void FocusChanged() {}
  // The order changed: tree look (buttons, lines, no header) or flat look (header, Location).
  virtual void OrderChanged() {}
  // The find box shows this text (a restore or a clear).
  virtual void SetFindBoxText(const std::u16string&) {}
  // The topmost node on screen, and making a node the topmost.
  virtual TCltFolderTreeNode* GetTopNode() { return nullptr; }
  virtual void SetTopNode(TCltFolderTreeNode*) {}
  // The "Location" column's width in pixels; its width fitted to the caption.
  virtual int GetLocationWidth() { return FLocationWidth; }
  virtual void SetLocationWidth(int Width) { FLocationWidth = Width; }
  virtual int GetLocationFittedWidth() { return 80; }
  // Whether the find box or the search phrase box has the keyboard focus.
  virtual bool IsFindFocused() { return false; }
  virtual bool IsSearchPhraseFocused() { return false; }
  // Starts in-place editing of the node's name.
  virtual void EditNode(TCltFolderTreeNode*) {}
  // Repaint of the whole tree (the filter colour, the active view's selection colours).
  virtual void Repaint() {}

  int FLocationWidth = 0;
};

// The folder tree of one folder-pane view (or of the folder picker) without its widgets: the
// nodes built from the folder cache, the three orders, the find filter, the node hash, the
// folder events, the view state and the rules of renaming and dropping. The frame's widgets show
// it and forward what the user does. Main thread only.
class TCltFolderTreeLogic {
 public:
  // ---- Seams ----
  // The filter bar's folder filter: whether a folder is hidden (none: nothing hidden), and
  // whether the filter is on (none: off).
  static void SetFolderFilter(std::function<bool(TCltFolder*)> IsFolderFiltered,
                              std::function<bool()> IsFolderFilterEnabled);
  // The mail classes selected in the filter bar (none: all classes).
  static void SetMailClassQuery(std::function<TteZuMailClass()> Query);
  static TteZuMailClass MailClass();
  static bool IsFolderFilterEnabled();
  // The correspondent rename dialog (none: nothing opens).
  static void SetCorrespRenameDialog(std::function<void(TCltFolder*)> Dialog);

  static constexpr int32_t C_MinHashBuckets = 25;
  static constexpr size_t C_MaxLowerCaseChars = 1024;

  TCltFolderTreeLogic();
  ~TCltFolderTreeLogic();
  TCltFolderTreeLogic(const TCltFolderTreeLogic&) = delete;
  TCltFolderTreeLogic& operator=(const TCltFolderTreeLogic&) = delete;

  void SetView(ICltFolderTreeView* View) { FView = View ? View : &FNoView; }
  ICltFolderTreeView& View() { return *FView; }

  // ---- Life ----
  // Registers with the folder cache's events.
  void Initialize(TeCltContentId ViewId);
  // Unregisters from the folder cache (before the catalog closes).
  void Finalize();
  // Builds the tree below the root (or the sub-root and its children), sorts it, builds the
  // hash and restores the state. Raises ELumNamedError "Error loading folder tree data" when
  // the folder whose children were to be added is not in the cache.
  void Load(int32_t iRootFolderId, int32_t iSubrootFolderId, uint32_t iUserView,
            const std::vector<std::string>& StateList, bool bOrderChanged);
  void Reload(bool bOrderChanged);
  void ReloadPhase1(bool bOrderChanged);
  void ReloadPhase2(bool bOrderChanged);
  void Clear();
  // The tree update: nested pairs open and close the widget's model once.
  void BeginUpdate();
  void EndUpdate();

  // ---- View state ----
  void SaveState(std::vector<std::string>& StateList);
  void RestoreState(const std::vector<std::string>& StateList, bool bOrderChanged);
  void RestoreSortState(const std::vector<std::string>& StateList);

  // ---- Orders ----
  // A sort button: tree ascending, alphabetical ascending, recently used descending. The
  // button of the present order does nothing; another reloads with the order changed.
  void SetOrderFromButton(TeZuFolderSort eFolderSort);
  void SortAll(TeZuFolderSort eFolderSort, TeZuSortDirection eSortDirection);
  void SortChildren(TCltFolderTreeNode* Node);
  // Negative when A sorts before B in the present order and direction.
  int CompareNodes(const TCltFolderTreeNode* A, const TCltFolderTreeNode* B) const;
  bool IsFlatOrder() const { return FFolderSort != zuFolderSortTree; }

  // ---- Find ----
  // The find box's text changed (as typed).
  void FindTextChanged(const std::u16string& swText);
  // Esc in the find box, the Clear button.
  void ClearFind();
  void FilterFolders();
  // Whether the filter hides the node; sets its flag and shows hidden ancestors of a shown node.
  void FilterNode(TCltFolderTreeNode* Node);
  // The filter's verdict on a node (the flat orders' rule included), changing nothing.
  bool IsHiddenByFilter(TCltFolderTreeNode* Node) const;
  // The tree's background takes the filter colour: a find text, or the filter bar's folder
  // filter when the tree obeys it.
  bool GetFilterBackgroundActive() const;
  // The trimmed, lower-cased find text.
  static std::u16string FindTextOf(const std::u16string& swText);

  // ---- Lookup and focus ----
  TCltFolderTreeNode* Root() { return FRoot.get(); }
  TCltFolderTreeNode* HashFind(int32_t iFolderId) const;
  TCltFolder* FindFolder(int32_t iFolderId) const;
  TCltFolder* GetFolderFromId(int32_t iFolderId) const { return FindFolder(iFolderId); }
  // Depth first through the whole tree; entry ids compared by the quick-file's comparer.
  TCltFolder* FindFolderByEntryId(const std::string& sEntryId);
  TCltFolder* FocusFolder(int32_t iFolderId);
  // Focuses the node (nullptr: none); asks the owner first, and tells it afterwards.
  void FocusNode(TCltFolderTreeNode* Node);
  TCltFolderTreeNode* FocusedNode() const { return FFocusedNode; }
  TCltFolder* GetFocusedFolder() const;
  // Nil while the find box or the phrase box has the keyboard focus.
  TCltFolder* GetFocusedFolderForActions();
  TCltFolder* GetNextVisibleFolder(int32_t iFolderId);
  TCltFolder* GetPrevVisibleFolder(int32_t iFolderId);
  bool CanMoveFocus(int32_t iDelta);
  void ExpandFolder(int32_t iFolderId, bool bExpanded);
  void SetExpanded(TCltFolderTreeNode* Node, bool bExpanded);
  // The user expanded or collapsed a node in the widget (no update: the widget shows it).
  void NodeExpandedByUser(TCltFolderTreeNode* Node, bool bExpanded);
  void MakeFolderFullyVisible(int32_t iFolderId);
  void MakeNodeFullyVisible(TCltFolderTreeNode* Node);
  void ForceFolderVisible(int32_t iFolderId);
  void CollapseAll();
  void ExpandAll();
  // The nearest visible detail node (see the class comment in the source); nullptr for none.
  TCltFolderTreeNode* GetNearestDetailNode(TCltFolderTreeNode* Node);
  // Focuses another node than Node: next visible sibling, previous visible sibling, next
  // visible node, previous visible node.
  void FocusOtherNode(TCltFolderTreeNode* Node);

  // ---- Walking ----
  // Pre-order over every node below the root; nullptr after the last.
  TCltFolderTreeNode* GetNext(TCltFolderTreeNode* Node) const;
  TCltFolderTreeNode* GetPrevious(TCltFolderTreeNode* Node) const;
  // The next node in pre-order that is not below Node.
  TCltFolderTreeNode* GetNextSkippingChildren(TCltFolderTreeNode* Node) const;
  // The node and all its ancestors below the root are visible.
  static bool IsShown(const TCltFolderTreeNode* Node);
  // Shown, and every ancestor expanded: on screen when scrolled to.
  static bool IsFullyVisible(const TCltFolderTreeNode* Node);
  TCltFolderTreeNode* GetNextFullyVisible(TCltFolderTreeNode* Node) const;
  TCltFolderTreeNode* GetPrevFullyVisible(TCltFolderTreeNode* Node) const;
  int32_t NodeCount() const;
  // The node's "Location": its ancestors' names below the view's root, joined by "\".
  std::u16string GetLocation(const TCltFolderTreeNode* Node) const;

  // ---- Folder events ----
  // One delivery of events comes between cltEventBeginUpdate and cltEventEndUpdate: the first
  // change of nodes in it opens the tree update, its end sorts the parents that gained
  // children and closes the update. Each event in between costs no walk of the tree.
  void HandleFolderEvents(TeCltFolderEvent eEvent, TrCltFolderNode* CacheNode);
  // Ends the delivery's batch now, however deep (the widget's guard; nothing when none is open).
  void CloseEventBatch();
  bool IsInEventBatch() const { return FBatchDepth > 0; }

  // ---- Editing, keys, drag and drop ----
  // Whether the node may be renamed in place.
  bool CanEditNode(TCltFolderTreeNode* Node) const;
  // The edited text: the folder's Rename with all steps. A failure goes to the program's
  // exception handler.
  void NodeEdited(TCltFolderTreeNode* Node, const std::u16string& swNewName);
  void EditFolderName(int32_t iFolderId);
  // Typing in the tree: the node matches when the first characters of its name equal the
  // typed text, case ignored; the result is negated in descending order.
  int IncrementalSearchCompare(const TCltFolderTreeNode* Node, const std::u16string& swText) const;
  // The node's folder decides whether it may be dragged.
  bool DragAllowed(TCltFolderTreeNode* Node, void* SourceTree);
  // Whether Source may drop onto the target node (the folder's DragOver).
  void DragOver(TCltFolderTreeNode* Target, TrCltFolderDrop& Drop);
  // A drop onto the target node: the mouse button is in Drop.Shift; a right-button drop marks
  // FRightDropping so the context menu that follows is not offered.
  void DragDrop(TCltFolderTreeNode* Target, TrCltFolderDrop& Drop, bool bRightButton);

  // ---- Fields ----
  TeCltContentId FViewId = cltContentNoId;
  TeZuFolderTreeContext FDisplayContext = zuFolderTreeInView;
  int32_t FRootFolderId = 0;
  int32_t FSubrootFolderId = 0;
  uint32_t FUserView = 0;
  TeZuFolderSort FFolderSort = zuFolderSortTree;
  TeZuSortDirection FSortDirection = zuSortAscending;
  bool FFindEnabled = false;
  std::u16string FFindBoxText;  // the box's text as shown
  std::u16string FFindText;     // trimmed and lower-cased
  TteZuFolderType FIncludedFolderTypes;
  TteZuFolderType FExcludedFolderTypes;
  bool FObeyGlobalFilter = true;
  std::vector<TCltFolderTreeNode*> FHashBuckets;
  TCltFolderEventRegistration* FEventRegistration = nullptr;
  std::vector<std::string> FReloadStateList;
  int32_t FReloadCount = 0;
  bool FLoadStateListEmpty = false;
  std::vector<TCltFolderTreeNode*> FNodesForcedVisible;
  bool FRightDropping = false;
  // Whether this tree's view is the docking manager's active folder view (none: true).
  std::function<bool()> FIsActiveView;
  // The owner's events.
  std::function<void(TeCltRefresh)> FOnRefreshContent;
  std::function<void()> FOnContentCountChanged;
  // Before the focus moves from Old to New (either may be null), and after.
  std::function<void(TCltFolderTreeNode* Old, TCltFolderTreeNode* New)> FOnFocusChanging;
  std::function<void(TCltFolderTreeNode* Node)> FOnFocusChanged;

 private:
  TCltFolderTreeNode* NodeAdd(TCltFolderTreeNode* Parent, TCltFolder* Folder);
  int32_t AddChildren(TCltFolderTreeNode* Parent, int32_t iFolderId, bool bDefaultExpansion);
  void SortNode(TCltFolderTreeNode* Node, bool bRecursive);
  void HashBuild(int32_t iBuckets);
  int32_t HashBucket(int32_t iFolderId) const;
  bool HashAdd(TCltFolderTreeNode* Node);
  void HashDelete(int32_t iFolderId);
  // Takes the node and its whole subtree out of the hash and the forced-visible list.
  void ForgetSubtree(TCltFolderTreeNode* Node);
  void DeleteNode(TCltFolderTreeNode* Node);
  bool IsActiveView() const { return !FIsActiveView || FIsActiveView(); }
  bool IsDetailNode(const TCltFolderTreeNode* Node) const;
  TCltFolderTreeNode* SearchDetail(TCltFolderTreeNode* Node, bool bStartQualifies);
  void SetFindEnabled(bool bEnabled);
  void ModifyNode(TCltFolderTreeNode* Node);
  // Puts a node just appended to its parent's children where the order wants it: at once
  // outside a delivery, at the delivery's end inside one.
  void PlaceAmongSiblings(TCltFolderTreeNode* Node);
  // Sorts the children of the parents that gained some during the delivery.
  void SortPendingParents();

  std::unique_ptr<TCltFolderTreeNode> FRoot;
  TCltFolderTreeNode* FFocusedNode = nullptr;
  ICltFolderTreeView FNoView;
  ICltFolderTreeView* FView = &FNoView;
  int FUpdateDepth = 0;
  // The delivery of events under way (nested deliveries counted), and whether its batch holds
  // the tree update open.
  int FBatchDepth = 0;
  bool FBatchHolding = false;
  std::unordered_set<TCltFolderTreeNode*> FUnsortedParents;
  int32_t FHashCount = 0;
};
