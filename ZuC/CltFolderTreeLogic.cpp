/*
 * Keeps the node tree behind a folder tree widget: loads it from the folder cache, sorts, filters
 * and focuses it, and follows the cache's folder events. Nodes are owned by their parent's
 * Children; the hash, the focused node, the forced-visible list and the unsorted parents are bare
 * pointers, so a node must leave them before it is freed. Changes run inside nested updates, and a
 * delivery of events can hold one update open so that the widget lays out once. View state crosses
 * a reload as a list of name=value strings, written by SaveState and read by RestoreState.
 */
#include "ZuC/CltFolderTreeLogic.h"

#include <algorithm>
#include <cstdlib>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltQuickFile.h"

namespace {

// These hooks are shared by all trees of the process and have no lock. Each may be empty, and the
// callers test for that before the call.
std::function<bool(TCltFolder*)> GIsFolderFiltered;
std::function<bool()> GIsFolderFilterEnabled;
std::function<TteZuMailClass()> GMailClassQuery;
std::function<void(TCltFolder*)> GCorrespRenameDialog;

// The value of the entry Name ("a=1" gives "1"); empty when the list lacks it.
std::string EntryValue(const std::vector<std::string>& List, const std::string& Name) {
  for (const std::string& S : List) {
    // The split is at the first equals sign, so a value may contain more of them: "e=a=b" gives
    // "a=b" for "e". The first entry of a name wins.
    const size_t Eq = S.find('=');
    if (Eq != std::string::npos && S.compare(0, Eq, Name) == 0) return S.substr(Eq + 1);
  }
  return {};
}

std::string EntryName(const std::string& S) {
  const size_t Eq = S.find('=');
  return Eq == std::string::npos ? S : S.substr(0, Eq);
}

// A missing or non-numeric value reads as 0.
int32_t EntryInt(const std::vector<std::string>& List, const std::string& Name) {
  const std::string V = EntryValue(List, Name);
  if (V.empty()) return 0;
  char* End = nullptr;
  const long N = std::strtol(V.c_str(), &End, 10);
  return (End && *End == '\0') ? int32_t(N) : 0;
}

// Writes one fixed entry at its index: appended at the end, replaced when the entry there has
// the same name, else inserted there.
void PutEntry(std::vector<std::string>& List, size_t Index, const std::string& Name,
              const std::string& Value) {
  std::string Entry = Name + "=" + Value;
  if (Index >= List.size()) {
    List.push_back(std::move(Entry));
  } else if (EntryName(List[Index]) == Name) {
    List[Index] = std::move(Entry);
  } else {
    // Inserting keeps what stood there: with "+=5" at index 1, writing "b" moves it to index 2.
    List.insert(List.begin() + long(Index), std::move(Entry));
  }
}

// Keeps the widget's model closed while the nodes change (the tree update of the design).
class TUpdate {
 public:
  explicit TUpdate(TCltFolderTreeLogic& Logic) : FLogic(Logic) { FLogic.BeginUpdate(); }
  // The destructor also runs on an early return or an exception, so the update depth cannot stay
  // raised.
  ~TUpdate() { FLogic.EndUpdate(); }
  TUpdate(const TUpdate&) = delete;
  TUpdate& operator=(const TUpdate&) = delete;

 private:
  TCltFolderTreeLogic& FLogic;
};

}  // namespace

// ---- Node ----------------------------------------------------------------------------------

size_t TCltFolderTreeNode::Index() const {
  if (!Parent) return 0;
  const auto& Siblings = Parent->Children;
  // The hint is believed only while its slot still holds this node. Code that moves siblings
  // therefore need not touch the hints.
  if (FIndexHint < Siblings.size() && Siblings[FIndexHint].get() == this) return FIndexHint;
  // The siblings moved since (a node added or removed, a sort): each learns its place again, at
  // once.
  for (size_t I = 0; I < Siblings.size(); ++I) Siblings[I]->FIndexHint = I;
  return FIndexHint < Siblings.size() && Siblings[FIndexHint].get() == this ? FIndexHint : 0;
}

bool TCltFolderTreeNode::HasAncestor(const TCltFolderTreeNode* Node) const {
  for (const TCltFolderTreeNode* P = Parent; P; P = P->Parent)
    if (P == Node) return true;
  return false;
}

// ---- Seams ---------------------------------------------------------------------------------

void TCltFolderTreeLogic::SetFolderFilter(std::function<bool(TCltFolder*)> IsFolderFiltered,
                                          std::function<bool()> IsFolderFilterEnabled) {
  GIsFolderFiltered = std::move(IsFolderFiltered);
  GIsFolderFilterEnabled = std::move(IsFolderFilterEnabled);
}

void TCltFolderTreeLogic::SetMailClassQuery(std::function<TteZuMailClass()> Query) {
  GMailClassQuery = std::move(Query);
}

TteZuMailClass TCltFolderTreeLogic::MailClass() {
  if (GMailClassQuery) return GMailClassQuery();
  TteZuMailClass All;
  for (int I = 0; I < 3; ++I) All.Include(TeZuMailClass(I));
  return All;
}

void TCltFolderTreeLogic::SetCorrespRenameDialog(std::function<void(TCltFolder*)> Dialog) {
  GCorrespRenameDialog = std::move(Dialog);
}

bool TCltFolderTreeLogic::IsFolderFilterEnabled() {
  return GIsFolderFilterEnabled && GIsFolderFilterEnabled();
}

// ---- Life ----------------------------------------------------------------------------------

TCltFolderTreeLogic::TCltFolderTreeLogic() : FRoot(std::make_unique<TCltFolderTreeNode>()) {}

TCltFolderTreeLogic::~TCltFolderTreeLogic() { Finalize(); }

void TCltFolderTreeLogic::Initialize(TeCltContentId ViewId) {
  FViewId = ViewId;
  // A second call changes only the view id. The handler captures this object, so the registration
  // must end before the object does; the destructor sees to it through Finalize.
  if (!FEventRegistration)
    FEventRegistration = TCltFolders::Instance().RegisterEventHandler(
        [this](TeCltFolderEvent eEvent, TrCltFolderNode* Node) { HandleFolderEvents(eEvent, Node); });
}

void TCltFolderTreeLogic::Finalize() {
  // No more events come: a delivery's batch ends here.
  CloseEventBatch();
  if (!FEventRegistration) return;
  TCltFolders::Instance().UnregisterEventHandler(FEventRegistration);
  FEventRegistration = nullptr;
}

void TCltFolderTreeLogic::BeginUpdate() {
  // Example for a delivery: the first update takes the depth from 0 to 1 and the hold makes it 2.
  // That update's own EndUpdate leaves 1, so the view stays closed until CloseEventBatch takes it
  // to 0. Inner updates only count.
  if (FUpdateDepth++ > 0) return;
  FView->BeginUpdate();
  if (FBatchDepth > 0 && !FBatchHolding) {
    // The delivery holds the update until its end: the widget lays the tree out once for all
    // of its events.
    FBatchHolding = true;
    ++FUpdateDepth;
    FView->EventBatchOpened();
  }
}

void TCltFolderTreeLogic::EndUpdate() {
  if (--FUpdateDepth == 0) FView->EndUpdate();
}

void TCltFolderTreeLogic::Clear() {
  TUpdate Update(*this);
  // The bare pointers go before the nodes they point to are freed. The focus is dropped directly,
  // not through FocusNode, so the focus handlers are not called and cannot see a half-cleared
  // tree.
  FFocusedNode = nullptr;
  FNodesForcedVisible.clear();
  FUnsortedParents.clear();
  std::fill(FHashBuckets.begin(), FHashBuckets.end(), nullptr);
  FHashCount = 0;
  FRoot->Children.clear();
  FRoot->Data = {};
}

// Appends the node unsorted and outside the hash; the caller does both afterwards. Parent must be
// set before FilterNode, which makes the ancestors of a visible node visible too. The returned
// pointer stays valid when siblings move, because Children holds owning pointers and not the nodes
// themselves.
TCltFolderTreeNode* TCltFolderTreeLogic::NodeAdd(TCltFolderTreeNode* Parent, TCltFolder* Folder) {
  // The two flat orders list every folder directly below the root.
  TCltFolderTreeNode* Under = IsFlatOrder() ? FRoot.get() : Parent;
  auto Node = std::make_unique<TCltFolderTreeNode>();
  Node->Data.Folder = Folder;
  Node->Parent = Under;
  TCltFolderTreeNode* Added = Node.get();
  Under->Children.push_back(std::move(Node));
  FilterNode(Added);
  return Added;
}

// Returns the number of folders added at all depths, which later sizes the hash. A cache node
// without a folder object is skipped together with its subfolders. In a flat order the same
// recursion runs, but NodeAdd puts each node below the root.
int32_t TCltFolderTreeLogic::AddChildren(TCltFolderTreeNode* Parent, int32_t iFolderId,
                                         bool bDefaultExpansion) {
  TCltFolders& Cache = TCltFolders::Instance();
  int32_t Count = 0;
  for (TrCltFolderNode* C = Cache.HashFindNextInFolder(iFolderId, FUserView, nullptr); C;
       C = Cache.HashFindNextInFolder(iFolderId, FUserView, C)) {
    if (!C->Folder) continue;
    TCltFolderTreeNode* Node = NodeAdd(Parent, C->Folder);
    ++Count;
    // Where the hot view's Inbox sorts depends on these two program-wide values.
    if (C->FolderId == zuNewSinceFolder) TCltFolder::bActiveInHot = C->Folder->HotType == zuHot;
    // 26 is cltImageInbox.
    if (C->Folder->GetImageIndex() == 26) TCltFolder::iInboxFolderId = C->FolderId;
    Count += AddChildren(Node, C->FolderId, bDefaultExpansion);
    if (bDefaultExpansion) Node->bExpanded = C->Folder->GetIsExpandedDefault(FDisplayContext);
  }
  return Count;
}

void TCltFolderTreeLogic::Load(int32_t iRootFolderId, int32_t iSubrootFolderId, uint32_t iUserView,
                               const std::vector<std::string>& StateList, bool bOrderChanged) {
  TUpdate Update(*this);
  Clear();
  FRootFolderId = iRootFolderId;
  FSubrootFolderId = iSubrootFolderId;
  FUserView = iUserView;
  FLoadStateListEmpty = StateList.empty();
  // The sort state comes first because NodeAdd picks the parent by the order. Sorting follows once
  // the nodes exist, and the hash must be built before RestoreState, which looks up the expanded,
  // focused and top folders by id.
  RestoreSortState(StateList);
  FView->OrderChanged();

  TCltFolders& Cache = TCltFolders::Instance();
  TrCltFolderNode* RootNode = Cache.HashFind(iRootFolderId, iUserView);
  FRoot->Data.Folder = RootNode ? RootNode->Folder : nullptr;
  bool bMissing = false;
  int32_t Count = 0;
  if (iSubrootFolderId == 0) {
    if (RootNode && RootNode->Folder)
      Count = AddChildren(FRoot.get(), iRootFolderId, FLoadStateListEmpty);
    else
      bMissing = true;
  } else {
    TrCltFolderNode* Sub = Cache.HashFind(iSubrootFolderId, iUserView);
    if (Sub && Sub->Folder) {
      TCltFolderTreeNode* SubNode = NodeAdd(FRoot.get(), Sub->Folder);
      Count = 1 + AddChildren(SubNode, iSubrootFolderId, FLoadStateListEmpty);
      if (FLoadStateListEmpty) SubNode->bExpanded = Sub->Folder->GetIsExpandedDefault(FDisplayContext);
    } else {
      bMissing = true;
    }
  }
  SortNode(FRoot.get(), true);
  HashBuild(std::max(C_MinHashBuckets, Count));
  RestoreState(StateList, bOrderChanged);
  // Thrown last, so the caller is left with a consistent tree, empty when nothing was found, in
  // which events and lookups still work.
  if (bMissing) throw ELumNamedError("Error loading folder tree data", "Data Error", int32_t(1), "", "");
}

void TCltFolderTreeLogic::Reload(bool bOrderChanged) {
  // The state is read from the old nodes, so phase 1 must run before phase 2 clears them.
  ReloadPhase1(bOrderChanged);
  ReloadPhase2(bOrderChanged);
}

void TCltFolderTreeLogic::ReloadPhase1(bool bOrderChanged) {
  // The first reload after a load without state applies the folders' default expansion again.
  if (FLoadStateListEmpty && FReloadCount == 0 && !bOrderChanged) return;
  SaveState(FReloadStateList);
}

void TCltFolderTreeLogic::ReloadPhase2(bool bOrderChanged) {
  TUpdate Update(*this);
  Clear();
  FNodesForcedVisible.clear();
  ++FReloadCount;
  Load(FRootFolderId, FSubrootFolderId, FUserView, FReloadStateList, bOrderChanged);
}

// ---- View state ----------------------------------------------------------------------------

void TCltFolderTreeLogic::SaveState(std::vector<std::string>& StateList) {
  const bool bTree = !IsFlatOrder();
  // In a flat order the list is kept and only its six fixed entries are rewritten, so "+" entries
  // already in it survive.
  if (bTree) StateList.clear();
  TCltFolderTreeNode* Top = FView->GetTopNode();
  PutEntry(StateList, 0, "a", std::to_string(int(FFolderSort)));
  PutEntry(StateList, 1, "b", std::to_string(int(FSortDirection)));
  PutEntry(StateList, 2, "c", std::to_string(FFocusedNode && FFocusedNode->Folder() ? FFocusedNode->Folder()->FolderId : 0));
  PutEntry(StateList, 3, "d", std::to_string(Top && Top->Folder() ? Top->Folder()->FolderId : 0));
  // The registry stand-in keeps UTF-8 text, so any find text comes back as it was.
  PutEntry(StateList, 4, "e", Utf16ToUtf8(FFindBoxText));
  PutEntry(StateList, 5, "f", std::to_string(FView->GetLocationWidth()));
  if (!bTree) return;
  // Writes one "+=id" entry for each expanded node that has children; an expanded node without
  // children is not remembered.
  for (TCltFolderTreeNode* N = GetNext(FRoot.get()); N; N = GetNext(N))
    if (N->bExpanded && !N->Children.empty() && N->Folder())
      StateList.push_back("+=" + std::to_string(N->Folder()->FolderId));
}

void TCltFolderTreeLogic::RestoreSortState(const std::vector<std::string>& StateList) {
  // A missing or unknown number falls back to the tree order, ascending.
  const int32_t A = EntryInt(StateList, "a");
  FFolderSort = A == 1 ? zuFolderSortAlpha : A == 2 ? zuFolderSortDate : zuFolderSortTree;
  FSortDirection = EntryInt(StateList, "b") == 1 ? zuSortDescending : zuSortAscending;
}

// Later steps build on earlier ones: expansion, then focus, which may expand more ancestors, then
// the find text, which filters again and may move the focus, and last the top row. An exception
// ends the restore quietly and leaves what was applied so far.
void TCltFolderTreeLogic::RestoreState(const std::vector<std::string>& StateList, bool bOrderChanged) {
  TUpdate Update(*this);
  try {
    RestoreSortState(StateList);
    if (!IsFlatOrder()) {
      // Indexes 0 to 5 hold the fixed entries "a" to "f"; the id starts after the two characters
      // "+=".
      for (size_t I = 6; I < StateList.size(); ++I) {
        if (EntryName(StateList[I]) != "+") continue;
        char* End = nullptr;
        const long Id = std::strtol(StateList[I].c_str() + 2, &End, 10);
        if (TCltFolderTreeNode* N = HashFind(int32_t(Id)); N && N != FRoot.get()) N->bExpanded = true;
      }
    }
    if (!FRoot->Children.empty()) {
      TCltFolderTreeNode* N = HashFind(EntryInt(StateList, "c"));
      if (!N || N == FRoot.get() || !IsShown(N)) N = FRoot->Children.front().get();
      if (TCltFolderTreeNode* D = GetNearestDetailNode(N)) {
        MakeNodeFullyVisible(D);
        FocusNode(D);
      }
    }
    const std::u16string swFind =
        StateList.size() >= 5 ? Utf8ToUtf16(EntryValue(StateList, "e")) : std::u16string();
    FView->SetFindBoxText(swFind);
    FindTextChanged(swFind);
    // A saved width comes back; without one the column is fitted to its caption.
    const int32_t Width = EntryInt(StateList, "f");
    FView->SetLocationWidth(Width > 0 ? Width : FView->GetLocationFittedWidth());
    // The saved top row is used only when the order is unchanged and not by date, and only if
    // filtering and expansion leave it fully visible.
    if (!bOrderChanged && FFolderSort != zuFolderSortDate) {
      TCltFolderTreeNode* Top = HashFind(EntryInt(StateList, "d"));
      if (Top && Top != FRoot.get() && IsFullyVisible(Top)) FView->SetTopNode(Top);
    }
  } catch (...) {
  }
}

// ---- Orders --------------------------------------------------------------------------------

void TCltFolderTreeLogic::SetOrderFromButton(TeZuFolderSort eFolderSort) {
  // Choosing the current order again does nothing; in particular it does not reverse the
  // direction.
  if (eFolderSort == FFolderSort) return;
  FFolderSort = eFolderSort;
  FSortDirection = eFolderSort == zuFolderSortDate ? zuSortDescending : zuSortAscending;
  Reload(true);
}

// Must order nodes exactly as the keys in SortNode do: PlaceAmongSiblings searches with this
// comparison among children that SortNode has sorted. The descending direction negates the result,
// so equal nodes stay equal and a stable sort keeps their sequence.
int TCltFolderTreeLogic::CompareNodes(const TCltFolderTreeNode* A, const TCltFolderTreeNode* B) const {
  const TCltFolder* FA = A->Folder();
  const TCltFolder* FB = B->Folder();
  if (!FA || !FB) return 0;
  int R = 0;
  switch (FFolderSort) {
    case zuFolderSortAlpha: R = FA->CompareAlpha(*FB); break;
    case zuFolderSortDate: R = FA->CompareDate(*FB); break;
    default: R = FA->CompareTree(*FB); break;
  }
  return FSortDirection == zuSortDescending ? -R : R;
}

void TCltFolderTreeLogic::SortNode(TCltFolderTreeNode* Node, bool bRecursive) {
  auto& Children = Node->Children;
  if (Children.size() > 1) {
    // Each child's key is made once, not at each of its comparisons (CompareNodes' order).
    struct TKeyed {
      TrCltFolderSortKey Key;
      std::unique_ptr<TCltFolderTreeNode> Node;
    };
    std::vector<TKeyed> Keyed;
    Keyed.reserve(Children.size());
    // From here until the sorted nodes are moved back, Children holds null pointers, so nothing in
    // between may walk this tree.
    for (auto& C : Children) {
      TKeyed K;
      if (C->Folder()) K.Key = C->Folder()->MakeSortKey(FFolderSort);
      K.Node = std::move(C);
      Keyed.push_back(std::move(K));
    }
    const TeZuFolderSort eSort = FFolderSort;
    const bool bDescending = FSortDirection == zuSortDescending;
    std::stable_sort(Keyed.begin(), Keyed.end(), [eSort, bDescending](const TKeyed& A, const TKeyed& B) {
      // A node without a folder compares equal to every other, as in CompareNodes.
      if (!A.Key.Folder || !B.Key.Folder) return false;
      const int R = TCltFolder::CompareSortKeys(eSort, A.Key, B.Key);
      return (bDescending ? -R : R) < 0;
    });
    for (size_t I = 0; I < Keyed.size(); ++I) Children[I] = std::move(Keyed[I].Node);
  }
  if (bRecursive)
    for (auto& C : Node->Children) SortNode(C.get(), true);
}

void TCltFolderTreeLogic::SortAll(TeZuFolderSort eFolderSort, TeZuSortDirection eSortDirection) {
  TUpdate Update(*this);
  FFolderSort = eFolderSort;
  FSortDirection = eSortDirection;
  SortNode(FRoot.get(), true);
}

void TCltFolderTreeLogic::SortChildren(TCltFolderTreeNode* Node) {
  TUpdate Update(*this);
  SortNode(Node, false);
}

// ---- Find and filter -----------------------------------------------------------------------

std::u16string TCltFolderTreeLogic::FindTextOf(const std::u16string& swText) {
  // Longer texts are lower-cased whole, so a long name still matches as a whole.
  return WideLower(WideTrim(swText));
}

void TCltFolderTreeLogic::FindTextChanged(const std::u16string& swText) {
  FFindBoxText = swText;
  // Two blanks trim to nothing, so the find is switched off and the box is emptied; " Inbox "
  // switches it on and is searched as "inbox".
  SetFindEnabled(!WideTrim(swText).empty());
}

void TCltFolderTreeLogic::SetFindEnabled(bool bEnabled) {
  FFindEnabled = bEnabled;
  if (!bEnabled && !FFindBoxText.empty()) {
    // A box of blanks only is emptied at once.
    FFindBoxText.clear();
    FView->SetFindBoxText(FFindBoxText);
  }
  FFindText = FindTextOf(FFindBoxText);
  FilterFolders();
}

void TCltFolderTreeLogic::ClearFind() {
  FView->SetFindBoxText(u"");
  FindTextChanged(u"");
}

// The rules apply in order: included types, excluded types, then the global filter and the find
// text. A forced-visible node overrides all of these, but not the rule for flat orders, which
// comes after. A node without a folder is not hidden.
bool TCltFolderTreeLogic::IsHiddenByFilter(TCltFolderTreeNode* Node) const {
  TCltFolder* F = Node->Folder();
  if (!F) return false;
  const TeZuFolderType T = F->FolderType;
  bool bHide = false;
  if (!FIncludedFolderTypes.Empty() && !FIncludedFolderTypes.Contains(T)) {
    bHide = true;
  } else if (FExcludedFolderTypes.Contains(T)) {
    bHide = true;
  } else {
    // In the search view the current search folder escapes the global filter only; the find text
    // can still hide it.
    const bool bKeptCurrentSearch = T == zuCurrentSearchFolder && FViewId == cltViewSearch;
    if (!bKeptCurrentSearch && FObeyGlobalFilter && GIsFolderFiltered && GIsFolderFiltered(F)) bHide = true;
    if (!bHide && !FFindText.empty() && WideLower(F->FolderName).find(FFindText) == std::u16string::npos)
      bHide = true;
  }
  if (bHide && std::find(FNodesForcedVisible.begin(), FNodesForcedVisible.end(), Node) !=
                   FNodesForcedVisible.end())
    bHide = false;
  if (!bHide && IsFlatOrder()) {
    // The flat lists show only leaf-like folders.
    const TteZuFolderType Structural = teZuExposedRootFolders + teZuSystemFolders + teZuGroupFolders;
    if ((Structural.Contains(T) || T == zuSyncMessageStoreFolder) && !FIncludedFolderTypes.Contains(T))
      bHide = true;
  }
  return bHide;
}

void TCltFolderTreeLogic::FilterNode(TCltFolderTreeNode* Node) {
  const bool bHide = IsHiddenByFilter(Node);
  Node->bVisible = !bHide;
  if (bHide) return;
  // An ancestor the filter would hide is shown when something below it is visible. The climb can
  // stop at the first visible ancestor, because that one has already made its own ancestors
  // visible.
  for (TCltFolderTreeNode* P = Node->Parent; P && P != FRoot.get() && !P->bVisible; P = P->Parent)
    P->bVisible = true;
}

void TCltFolderTreeLogic::FilterFolders() {
  TUpdate Update(*this);
  FNodesForcedVisible.clear();
  // The walk takes parents before their children. The other way round, a parent's own turn would
  // hide it again after a visible child had shown it.
  for (TCltFolderTreeNode* N = GetNext(FRoot.get()); N; N = GetNext(N)) FilterNode(N);
  // The focus goes to the nearest detail folder, which is the focused node itself when it still
  // qualifies. With no visible node left the focus is dropped and the content is asked to refresh
  // later.
  if (TCltFolderTreeNode* D = GetNearestDetailNode(FFocusedNode)) {
    MakeNodeFullyVisible(D);
    FocusNode(D);
  } else {
    FocusNode(nullptr);
    if (FOnRefreshContent) FOnRefreshContent(cltDelayedRefresh);
  }
  FView->Repaint();
}

bool TCltFolderTreeLogic::GetFilterBackgroundActive() const {
  return !FFindText.empty() || (FObeyGlobalFilter && IsFolderFilterEnabled());
}

// ---- Walking -------------------------------------------------------------------------------

TCltFolderTreeNode* TCltFolderTreeLogic::GetNext(TCltFolderTreeNode* Node) const {
  // Walks parents before children and ignores visibility and expansion; callers test those
  // themselves. Started at the root, it yields every other node once.
  if (!Node) return nullptr;
  if (!Node->Children.empty()) return Node->Children.front().get();
  return GetNextSkippingChildren(Node);
}

TCltFolderTreeNode* TCltFolderTreeLogic::GetNextSkippingChildren(TCltFolderTreeNode* Node) const {
  // Climbs until an ancestor has a next sibling. The root has no parent, so the loop ends there
  // and the walk is over.
  while (Node && Node->Parent) {
    const size_t I = Node->Index();
    if (I + 1 < Node->Parent->Children.size()) return Node->Parent->Children[I + 1].get();
    Node = Node->Parent;
  }
  return nullptr;
}

// The reverse of GetNext: the last and deepest node under the previous sibling, or the parent for
// a first child. The root is not returned.
TCltFolderTreeNode* TCltFolderTreeLogic::GetPrevious(TCltFolderTreeNode* Node) const {
  if (!Node || !Node->Parent) return nullptr;
  const size_t I = Node->Index();
  if (I == 0) return Node->Parent == FRoot.get() ? nullptr : Node->Parent;
  TCltFolderTreeNode* P = Node->Parent->Children[I - 1].get();
  while (!P->Children.empty()) P = P->Children.back().get();
  return P;
}

// Looks at the filter flags of the node and its ancestors, not at expansion, so a node inside a
// collapsed parent still counts. The root is not shown.
bool TCltFolderTreeLogic::IsShown(const TCltFolderTreeNode* Node) {
  if (!Node || !Node->Parent) return false;
  for (const TCltFolderTreeNode* N = Node; N && N->Parent; N = N->Parent)
    if (!N->bVisible) return false;
  return true;
}

// Adds to IsShown that every ancestor below the root is expanded, so the node has a row of its own
// in the widget.
bool TCltFolderTreeLogic::IsFullyVisible(const TCltFolderTreeNode* Node) {
  if (!IsShown(Node)) return false;
  for (const TCltFolderTreeNode* P = Node->Parent; P && P->Parent; P = P->Parent)
    if (!P->bExpanded) return false;
  return true;
}

TCltFolderTreeNode* TCltFolderTreeLogic::GetNextFullyVisible(TCltFolderTreeNode* Node) const {
  for (TCltFolderTreeNode* N = GetNext(Node); N; N = GetNext(N))
    if (IsFullyVisible(N)) return N;
  return nullptr;
}

TCltFolderTreeNode* TCltFolderTreeLogic::GetPrevFullyVisible(TCltFolderTreeNode* Node) const {
  for (TCltFolderTreeNode* N = GetPrevious(Node); N; N = GetPrevious(N))
    if (IsFullyVisible(N)) return N;
  return nullptr;
}

int32_t TCltFolderTreeLogic::NodeCount() const {
  int32_t Count = 0;
  for (TCltFolderTreeNode* N = GetNext(FRoot.get()); N; N = GetNext(N)) ++Count;
  return Count;
}

std::u16string TCltFolderTreeLogic::GetLocation(const TCltFolderTreeNode* Node) const {
  if (!Node || !Node->Folder()) return {};
  const TCltFolder* F = Node->Folder();
  const std::u16string swPath =
      TCltFolders::Instance().GetFolderPath(F->ParentFolderId, FUserView, true, false);
  return F->ParentFolderId == FRootFolderId ? std::u16string() : swPath;
}

// ---- Hash ----------------------------------------------------------------------------------

void TCltFolderTreeLogic::HashBuild(int32_t iBuckets) {
  // The chains run through the nodes themselves, so every old link is dropped here. When two nodes
  // carry the same folder id, HashAdd keeps the first one in tree order.
  FHashBuckets.assign(size_t(iBuckets), nullptr);
  FHashCount = 0;
  for (TCltFolderTreeNode* N = GetNext(FRoot.get()); N; N = GetNext(N)) {
    N->Data.NextHashNode = nullptr;
    HashAdd(N);
  }
}

int32_t TCltFolderTreeLogic::HashBucket(int32_t iFolderId) const {
  // Modulo one less than the bucket count: the last bucket stays empty, as it always has.
  const int32_t Mod = int32_t(FHashBuckets.size()) - 1;
  // With 32 buckets Mod is 31: id 70 goes to bucket 8, and id -1 gives -1, which is raised to 30.
  // Without this step a negative id would index before the first bucket.
  if (Mod <= 0) return 0;
  const int32_t B = iFolderId % Mod;
  return B < 0 ? B + Mod : B;
}

// Returns false without a folder, without buckets, or when the id is already present; the earlier
// node then stays the one found. With 100 buckets the 201st node makes the hash rebuild itself
// with 400.
bool TCltFolderTreeLogic::HashAdd(TCltFolderTreeNode* Node) {
  if (FHashBuckets.empty() || !Node->Folder()) return false;
  const int32_t Id = Node->Folder()->FolderId;
  TCltFolderTreeNode** Link = &FHashBuckets[size_t(HashBucket(Id))];
  while (*Link) {
    if ((*Link)->Folder() && (*Link)->Folder()->FolderId == Id) return false;
    Link = &(*Link)->Data.NextHashNode;
  }
  Node->Data.NextHashNode = nullptr;
  *Link = Node;
  // The buckets grow with the tree: a first synchronisation adds tens of thousands of folders
  // to a tree loaded with a few, and lookups in chains that long made each event cost a walk.
  if (++FHashCount > 2 * int32_t(FHashBuckets.size())) HashBuild(4 * int32_t(FHashBuckets.size()));
  return true;
}

void TCltFolderTreeLogic::HashDelete(int32_t iFolderId) {
  if (FHashBuckets.empty()) return;
  // Link points at the pointer that leads to the node, so the head of a chain and a later node are
  // unlinked the same way.
  TCltFolderTreeNode** Link = &FHashBuckets[size_t(HashBucket(iFolderId))];
  while (*Link) {
    if ((*Link)->Folder() && (*Link)->Folder()->FolderId == iFolderId) {
      TCltFolderTreeNode* Found = *Link;
      *Link = Found->Data.NextHashNode;
      Found->Data.NextHashNode = nullptr;
      --FHashCount;
      return;
    }
    Link = &(*Link)->Data.NextHashNode;
  }
}

TCltFolderTreeNode* TCltFolderTreeLogic::HashFind(int32_t iFolderId) const {
  // The root is not in the hash and is answered here, which is why callers that change or focus a
  // node compare the result with FRoot first.
  if (iFolderId == FRootFolderId && FRoot->Data.Folder) return FRoot.get();
  if (FHashBuckets.empty()) return nullptr;
  for (TCltFolderTreeNode* N = FHashBuckets[size_t(HashBucket(iFolderId))]; N; N = N->Data.NextHashNode)
    if (N->Folder() && N->Folder()->FolderId == iFolderId) return N;
  return nullptr;
}

void TCltFolderTreeLogic::ForgetSubtree(TCltFolderTreeNode* Node) {
  // Every node of the subtree leaves the hash: a later lookup of a subfolder's id must not
  // find a node that is about to be freed.
  if (Node->Folder()) HashDelete(Node->Folder()->FolderId);
  // The focused node is not handled here: the caller must move the focus out of the subtree before
  // this.
  std::erase(FNodesForcedVisible, Node);
  FUnsortedParents.erase(Node);
  for (auto& C : Node->Children) ForgetSubtree(C.get());
}

void TCltFolderTreeLogic::DeleteNode(TCltFolderTreeNode* Node) {
  TCltFolderTreeNode* Parent = Node->Parent;
  if (!Parent) return;
  auto It = std::find_if(Parent->Children.begin(), Parent->Children.end(),
                         [Node](const auto& C) { return C.get() == Node; });
  // Erasing the owning pointer frees the node with its whole subtree, so ForgetSubtree must have
  // run first. The remaining siblings keep their order and need no sort.
  if (It != Parent->Children.end()) Parent->Children.erase(It);
}

// ---- Lookup and focus ----------------------------------------------------------------------

TCltFolder* TCltFolderTreeLogic::FindFolder(int32_t iFolderId) const {
  TCltFolderTreeNode* N = HashFind(iFolderId);
  return N ? N->Folder() : nullptr;
}

TCltFolder* TCltFolderTreeLogic::FindFolderByEntryId(const std::string& sEntryId) {
  for (TCltFolderTreeNode* N = GetNext(FRoot.get()); N; N = GetNext(N))
    if (N->Folder() && !N->Folder()->EntryId.empty() &&
        TCltQuickFile::CompareEntryIds(N->Folder()->EntryId, sEntryId))
      return N->Folder();
  return nullptr;
}

TCltFolder* TCltFolderTreeLogic::FocusFolder(int32_t iFolderId) {
  TCltFolderTreeNode* N = HashFind(iFolderId);
  if (!N || N == FRoot.get()) return nullptr;
  MakeNodeFullyVisible(N);
  FocusNode(N);
  return N->Folder();
}

// The changing handler runs while the old node is still the focused one, the changed handler after
// the switch. Within an update the view is not told here. A null node means no focus.
void TCltFolderTreeLogic::FocusNode(TCltFolderTreeNode* Node) {
  if (Node == FFocusedNode) return;
  if (FOnFocusChanging) FOnFocusChanging(FFocusedNode, Node);
  FFocusedNode = Node;
  if (FUpdateDepth == 0) FView->FocusChanged();
  if (FOnFocusChanged) FOnFocusChanged(Node);
}

TCltFolder* TCltFolderTreeLogic::GetFocusedFolder() const {
  return FFocusedNode ? FFocusedNode->Folder() : nullptr;
}

TCltFolder* TCltFolderTreeLogic::GetFocusedFolderForActions() {
  if (FView->IsFindFocused() || FView->IsSearchPhraseFocused()) return nullptr;
  return GetFocusedFolder();
}

TCltFolder* TCltFolderTreeLogic::GetNextVisibleFolder(int32_t iFolderId) {
  TCltFolderTreeNode* N = HashFind(iFolderId);
  if (!N || N == FRoot.get()) return nullptr;
  TCltFolderTreeNode* Next = GetNextFullyVisible(N);
  return Next ? Next->Folder() : nullptr;
}

TCltFolder* TCltFolderTreeLogic::GetPrevVisibleFolder(int32_t iFolderId) {
  TCltFolderTreeNode* N = HashFind(iFolderId);
  if (!N || N == FRoot.get()) return nullptr;
  TCltFolderTreeNode* Prev = GetPrevFullyVisible(N);
  return Prev ? Prev->Folder() : nullptr;
}

bool TCltFolderTreeLogic::CanMoveFocus(int32_t iDelta) {
  if (!FFocusedNode) return false;
  if (iDelta < 0) return GetPrevFullyVisible(FFocusedNode) != nullptr;
  if (iDelta > 0) return GetNextFullyVisible(FFocusedNode) != nullptr;
  return false;
}

void TCltFolderTreeLogic::SetExpanded(TCltFolderTreeNode* Node, bool bExpanded) {
  // ExpandFolder passes a failed lookup straight in, so null is accepted and ignored.
  if (!Node || Node == FRoot.get() || Node->bExpanded == bExpanded) return;
  TUpdate Update(*this);
  Node->bExpanded = bExpanded;
}

void TCltFolderTreeLogic::NodeExpandedByUser(TCltFolderTreeNode* Node, bool bExpanded) {
  if (!Node || Node == FRoot.get()) return;
  Node->bExpanded = bExpanded;
  // Collapsing a node that holds the focused node focuses the collapsed node.
  if (!bExpanded && FFocusedNode && FFocusedNode->HasAncestor(Node)) FocusNode(Node);
}

void TCltFolderTreeLogic::ExpandFolder(int32_t iFolderId, bool bExpanded) {
  SetExpanded(HashFind(iFolderId), bExpanded);
}

// Expands the ancestors only and leaves the filter flags alone, so a node hidden by a filter stays
// hidden; ForceFolderVisible sets those flags first.
void TCltFolderTreeLogic::MakeNodeFullyVisible(TCltFolderTreeNode* Node) {
  if (!Node) return;
  TUpdate Update(*this);
  for (TCltFolderTreeNode* P = Node->Parent; P && P != FRoot.get(); P = P->Parent) P->bExpanded = true;
}

void TCltFolderTreeLogic::MakeFolderFullyVisible(int32_t iFolderId) {
  TCltFolderTreeNode* N = HashFind(iFolderId);
  if (N && N != FRoot.get()) MakeNodeFullyVisible(N);
}

void TCltFolderTreeLogic::ForceFolderVisible(int32_t iFolderId) {
  TCltFolderTreeNode* N = HashFind(iFolderId);
  if (!N || N == FRoot.get()) return;
  TUpdate Update(*this);
  N->bVisible = true;
  for (TCltFolderTreeNode* P = N->Parent; P && P != FRoot.get(); P = P->Parent) P->bVisible = true;
  MakeNodeFullyVisible(N);
  // Being on this list keeps ModifyNode from hiding the node again when its folder changes. The
  // list lasts until FilterFolders or Clear empties it.
  if (std::find(FNodesForcedVisible.begin(), FNodesForcedVisible.end(), N) == FNodesForcedVisible.end())
    FNodesForcedVisible.push_back(N);
}

void TCltFolderTreeLogic::CollapseAll() {
  TUpdate Update(*this);
  for (TCltFolderTreeNode* N = GetNext(FRoot.get()); N; N = GetNext(N)) N->bExpanded = false;
  // The focus climbs to the node directly below the root, since deeper nodes have just lost their
  // rows.
  if (FFocusedNode) {
    TCltFolderTreeNode* Top = FFocusedNode;
    while (Top->Parent && Top->Parent != FRoot.get()) Top = Top->Parent;
    FocusNode(Top);
  }
}

void TCltFolderTreeLogic::ExpandAll() {
  TUpdate Update(*this);
  for (TCltFolderTreeNode* N = GetNext(FRoot.get()); N; N = GetNext(N))
    if (!N->Children.empty()) N->bExpanded = true;
}

bool TCltFolderTreeLogic::IsDetailNode(const TCltFolderTreeNode* Node) const {
  const TCltFolder* F = Node->Folder();
  if (!F) return false;
  const TeZuFolderType T = F->FolderType;
  return !teZuSystemFolders.Contains(T) && !teZuRootFolders.Contains(T) && !teZuGroupFolders.Contains(T);
}

TCltFolderTreeNode* TCltFolderTreeLogic::GetNearestDetailNode(TCltFolderTreeNode* Node) {
  // Without a node the search starts at the root's first child, which is taken itself when it
  // is a visible detail folder.
  if (!Node) Node = FRoot->Children.empty() ? nullptr : FRoot->Children.front().get();
  if (!Node) return nullptr;
  // The order of choice is the node itself, the next detail folder after it, and the nearest one
  // before it. Only without any shown detail folder are the same three places searched for any
  // shown node. The result is null when nothing is shown. Expansion is ignored, so callers expand
  // the ancestors afterwards.
  if (IsShown(Node) && IsDetailNode(Node)) return Node;
  for (TCltFolderTreeNode* N = GetNext(Node); N; N = GetNext(N))
    if (IsShown(N) && IsDetailNode(N)) return N;
  for (TCltFolderTreeNode* N = GetPrevious(Node); N; N = GetPrevious(N))
    if (IsShown(N) && IsDetailNode(N)) return N;
  if (IsShown(Node)) return Node;
  for (TCltFolderTreeNode* N = GetNext(Node); N; N = GetNext(N))
    if (IsShown(N)) return N;
  for (TCltFolderTreeNode* N = GetPrevious(Node); N; N = GetPrevious(N))
    if (IsShown(N)) return N;
  return nullptr;
}

void TCltFolderTreeLogic::FocusOtherNode(TCltFolderTreeNode* Node) {
  // The neighbours are those of the order.
  SortPendingParents();
  TCltFolderTreeNode* Parent = Node->Parent;
  if (Parent) {
    // Later siblings are tried first, then earlier ones from the nearest back: with the node at
    // index 2 and nothing shown after it, index 1 comes before index 0. The index is read after
    // the pending sort, which may have moved the node.
    const size_t I = Node->Index();
    for (size_t J = I + 1; J < Parent->Children.size(); ++J)
      if (IsShown(Parent->Children[J].get())) return FocusNode(Parent->Children[J].get());
    for (size_t J = I; J-- > 0;)
      if (IsShown(Parent->Children[J].get())) return FocusNode(Parent->Children[J].get());
  }
  // Past the node's own subtree, which goes with it.
  for (TCltFolderTreeNode* N = GetNextSkippingChildren(Node); N; N = GetNext(N))
    if (IsShown(N)) return FocusNode(N);
  for (TCltFolderTreeNode* N = GetPrevious(Node); N; N = GetPrevious(N))
    if (IsShown(N)) return FocusNode(N);
  FocusNode(nullptr);
}

// ---- Folder events -------------------------------------------------------------------------

void TCltFolderTreeLogic::ModifyNode(TCltFolderTreeNode* Node) {
  const bool bWasVisible = Node->bVisible;
  // Both sides say "hidden", now and before. When they agree the visibility has not changed and
  // redrawing this node is enough.
  if (IsHiddenByFilter(Node) == !bWasVisible) {
    FView->NodeChanged(Node);
  } else {
    TUpdate Update(*this);
    FilterNode(Node);
    if (!Node->bVisible && Node == FFocusedNode && IsActiveView()) FocusOtherNode(Node);
  }
  if (Node == FFocusedNode && FOnContentCountChanged) FOnContentCountChanged();
}

void TCltFolderTreeLogic::PlaceAmongSiblings(TCltFolderTreeNode* Node) {
  TCltFolderTreeNode* Parent = Node->Parent;
  // In a held delivery the parent is only noted, so many added folders cost one sort per parent at
  // the end.
  if (FBatchHolding) {
    FUnsortedParents.insert(Parent);
    return;
  }
  // The other children are in order: the new one goes after those that sort before it or
  // equal to it, where a stable sort puts it. A sort of all of them for each folder added
  // made a first synchronisation of 50,000 folders quadratic on the window's thread.
  auto& Siblings = Parent->Children;
  // The node must be the last child. The search finds the first sibling that sorts after it, and
  // the rotation moves it there: 10 20 20 30 with a new 20 at the end becomes 10 20 20 20 30 with
  // the new one in fourth place.
  auto At = std::upper_bound(Siblings.begin(), Siblings.end() - 1, Siblings.back(),
                             [this](const auto& A, const auto& B) { return CompareNodes(A.get(), B.get()) < 0; });
  std::rotate(At, Siblings.end() - 1, Siblings.end());
}

void TCltFolderTreeLogic::SortPendingParents() {
  if (FUnsortedParents.empty()) return;
  // The children appended in the delivery follow those already in order, in the order they
  // came: a stable sort stands them where one insertion after another would have.
  TUpdate Update(*this);
  // The noted parents are still alive, because ForgetSubtree and Clear take freed nodes out of the
  // set.
  for (TCltFolderTreeNode* Parent : FUnsortedParents) SortNode(Parent, false);
  FUnsortedParents.clear();
}

void TCltFolderTreeLogic::CloseEventBatch() {
  FBatchDepth = 0;
  if (!FBatchHolding) return;
  // Sorting comes before the release, so the widget lays out the final order. The EndUpdate below
  // matches the extra depth that BeginUpdate took for the delivery; if no event opened an update,
  // there is nothing to release.
  SortPendingParents();
  FBatchHolding = false;
  EndUpdate();
}

void TCltFolderTreeLogic::HandleFolderEvents(TeCltFolderEvent eEvent, TrCltFolderNode* CacheNode) {
  if (eEvent == cltEventBeginUpdate) {
    ++FBatchDepth;
    return;
  }
  if (eEvent == cltEventEndUpdate) {
    // An end without its beginning (the folder cache swallows both inside its own batch
    // update) changes nothing.
    if (FBatchDepth > 0 && --FBatchDepth == 0) CloseEventBatch();
    return;
  }
  // Events for another user view are ignored. An event without a cache node, such as a filter
  // change, concerns the whole tree and passes.
  if (CacheNode && CacheNode->UserView != FUserView) return;
  const int32_t Id = CacheNode ? CacheNode->FolderId : 0;
  switch (eEvent) {
    case cltEventFolderAdd: {
      // A folder that already has a node is ignored, so a repeated add makes no second one.
      if (!CacheNode || !CacheNode->Folder || HashFind(Id)) return;
      TCltFolderTreeNode* Parent = HashFind(int32_t(CacheNode->ParentId));
      // With a sub-root the view's root shows no other children.
      if (!Parent || (FSubrootFolderId != 0 && Parent == FRoot.get())) return;
      TUpdate Update(*this);
      TCltFolderTreeNode* Node = NodeAdd(Parent, CacheNode->Folder);
      HashAdd(Node);
      PlaceAmongSiblings(Node);
      return;
    }
    case cltEventFolderDelete: {
      TCltFolderTreeNode* Node = HashFind(Id);
      if (!Node || Node == FRoot.get()) return;
      TUpdate Update(*this);
      // The focus moves while the node is still in place, because its neighbours are found from
      // its position and the focused pointer would otherwise outlive the node.
      if (FFocusedNode && (FFocusedNode == Node || FFocusedNode->HasAncestor(Node))) {
        FocusOtherNode(Node);
        if (FOnRefreshContent) FOnRefreshContent(cltForcedRefresh);
      }
      ForgetSubtree(Node);
      DeleteNode(Node);
      FView->Repaint();
      return;
    }
    case cltEventFolderModify:
    case cltEventFolderRefresh: {
      TCltFolderTreeNode* Node = HashFind(Id);
      if (!Node || Node == FRoot.get()) return;
      ModifyNode(Node);
      // A refresh differs from a modification only in that the content of the focused folder is
      // loaded again.
      if (eEvent == cltEventFolderRefresh && Node == FFocusedNode && FOnRefreshContent)
        FOnRefreshContent(cltForcedRefresh);
      return;
    }
    case cltEventFolderModifySortKey: {
      TCltFolderTreeNode* Node = HashFind(Id);
      if (!Node || Node == FRoot.get() || !Node->Parent) return;
      TUpdate Update(*this);
      const bool bFocused = Node == FFocusedNode;
      // The sort can wait when another node has the focus. For the focused node the position
      // before and after must be compared now.
      if (!bFocused && FBatchHolding) {
        FUnsortedParents.insert(Node->Parent);
        return;
      }
      SortPendingParents();
      // Only the node's key changed and the sort is stable: its place in the whole tree is
      // the same exactly when its place among its siblings is.
      const size_t Position = Node->Index();
      // The focus goes to a neighbour chosen in the old order. If the sort leaves the node at its
      // place the focus returns to it; if it moves, say from index 2 to 0, the focus stays with
      // the neighbour.
      if (bFocused) FocusOtherNode(Node);
      SortChildren(Node->Parent);
      if (bFocused && Node->Index() == Position) FocusNode(Node);
      return;
    }
    case cltEventFolderMove: {
      if (IsFlatOrder()) return;
      TCltFolderTreeNode* Node = HashFind(Id);
      TCltFolderTreeNode* NewParent = HashFind(int32_t(CacheNode->ParentId));
      // A parent equal to the node or inside its subtree is refused: the subtree would own itself
      // and be cut off from the root.
      if (!Node || Node == FRoot.get() || !NewParent || NewParent == Node || NewParent->HasAncestor(Node))
        return;
      TUpdate Update(*this);
      if (FFocusedNode && (FFocusedNode == Node || FFocusedNode->HasAncestor(Node))) FocusOtherNode(Node);
      TCltFolderTreeNode* OldParent = Node->Parent;
      // Searched after FocusOtherNode, which may sort the siblings and so make an earlier iterator
      // point at another node.
      auto It = std::find_if(OldParent->Children.begin(), OldParent->Children.end(),
                             [Node](const auto& C) { return C.get() == Node; });
      // The node keeps its address while ownership moves, so its hash entry and those of its
      // subtree stay valid.
      std::unique_ptr<TCltFolderTreeNode> Owned = std::move(*It);
      OldParent->Children.erase(It);
      Owned->Parent = NewParent;
      NewParent->Children.push_back(std::move(Owned));
      PlaceAmongSiblings(Node);
      return;
    }
    case cltEventFolderFilterChange:
      FilterFolders();
      return;
    case cltEventFolderReloadPhase1:
      ReloadPhase1(false);
      return;
    case cltEventFolderReloadPhase2:
      ReloadPhase2(false);
      return;
    case cltEventSummaryRefresh:
      if (IsActiveView() && FOnRefreshContent) FOnRefreshContent(cltForcedRefresh);
      return;
    default:
      return;
  }
}

// ---- Editing, keys, drag and drop ----------------------------------------------------------

bool TCltFolderTreeLogic::CanEditNode(TCltFolderTreeNode* Node) const {
  if (FDisplayContext == zuFolderTreeInDialog || !Node || !Node->Folder()) return false;
  if (teZuNameFolders.Contains(Node->Folder()->FolderType)) return false;
  return Node->Folder()->IsPermitted(cltFolderRename);
}

void TCltFolderTreeLogic::NodeEdited(TCltFolderTreeNode* Node, const std::u16string& swNewName) {
  if (!Node || !Node->Folder()) return;
  try {
    Node->Folder()->Rename(swNewName, teZuAllActions);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}

void TCltFolderTreeLogic::EditFolderName(int32_t iFolderId) {
  TCltFolderTreeNode* Node = HashFind(iFolderId);
  if (!Node || Node == FRoot.get() || !IsShown(Node) || !Node->Folder()) return;
  TCltFolder* F = Node->Folder();
  if (!F->IsPermitted(cltFolderRename)) return;
  // Folders of these types are renamed in a dialog and not in place, in line with CanEditNode;
  // without a dialog nothing happens.
  if (teZuNameFolders.Contains(F->FolderType)) {
    if (GCorrespRenameDialog) GCorrespRenameDialog(F);
    return;
  }
  MakeNodeFullyVisible(Node);
  FocusNode(Node);
  FView->EditNode(Node);
}

int TCltFolderTreeLogic::IncrementalSearchCompare(const TCltFolderTreeNode* Node,
                                                  const std::u16string& swText) const {
  if (!Node || !Node->Folder()) return 1;
  const std::u16string& Name = Node->Folder()->FolderName;
  // Only the common length is compared, so "inb" matches "Inbox" on its first three characters. A
  // result of 0 means the comparison failed and counts as 1, no match; otherwise subtracting
  // CSTR_EQUAL gives a negative, zero or positive answer. In descending order the sign is reversed
  // to fit the order of the nodes.
  const int Len = int(std::min(Name.size(), swText.size()));
  const int R = StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Name.data(), Len, swText.data(), Len);
  const int Result = R == 0 ? 1 : R - CSTR_EQUAL;
  return FSortDirection == zuSortDescending ? -Result : Result;
}

bool TCltFolderTreeLogic::DragAllowed(TCltFolderTreeNode* Node, void* SourceTree) {
  if (FDisplayContext == zuFolderTreeInDialog || !Node || !Node->Folder()) return false;
  return Node->Folder()->DragAllowed(SourceTree);
}

void TCltFolderTreeLogic::DragOver(TCltFolderTreeNode* Target, TrCltFolderDrop& Drop) {
  // Refusal comes first, so a drag over an empty area or the root is turned down without asking a
  // folder.
  Drop.Accept = false;
  if (!Target || Target == FRoot.get() || !Target->Folder()) return;
  Target->Folder()->DragOver(Drop);
}

void TCltFolderTreeLogic::DragDrop(TCltFolderTreeNode* Target, TrCltFolderDrop& Drop, bool bRightButton) {
  if (bRightButton) FRightDropping = true;
  if (!Target || Target == FRoot.get() || !Target->Folder()) return;
  Target->Folder()->DragDrop(Drop);
}
