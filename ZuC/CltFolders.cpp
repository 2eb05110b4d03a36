/*
 * Keeps the client's folders in memory as trees threaded through one hash table keyed by folder id
 * and user view, and turns server events into changes of those trees and events for registered
 * handlers. A folder has a node in view 0, which owns the folder object, and may have a second
 * node in view 1, the hot view, which only points at the same object. Loading and server adds both
 * end in NodeAdd, which hashes a node and links it under its parent. The last part is a separate
 * tree, TCltDbFolderTreeNode, which reads one root and its subfolders from the database and owns
 * its own folder objects.
 */
#include "ZuC/CltFolders.h"

#include "Lum/LumException.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUnicode.h"
#include "Zu/ZuCatalogId.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolder.h"

namespace {

TCltFolders* GInstance = nullptr;

// Throws instead of aborting, so a broken rule reaches the caller as an ordinary exception.
[[noreturn]] void AssertionFailure(int Line) {
  throw ELumException("Assertion failure (CltFolders, line " + std::to_string(Line) + ")");
}
// Expanded where it is used, so the line in the message is that of the failed check. It does not
// depend on the build type: the condition is evaluated in each build, and NodeDelete relies on
// that.
#define CLT_ASSERT(Condition) \
  do {                        \
    if (!(Condition)) AssertionFailure(__LINE__); \
  } while (0)

// Maps an id to its bucket by its absolute value: 10,000 gives 1, and 5 and -5 both give 5. The id
// is widened to 64 bits first because negating the smallest 32-bit value would overflow.
size_t BucketOf(int32_t iFolderId) {
  // 9,999, not 10,000: the last bucket stays empty, as the stored design has it.
  const int64_t Id = iFolderId < 0 ? -int64_t(iFolderId) : int64_t(iFolderId);
  return size_t(Id % 9999);
}

}  // namespace

// Takes ownership of any folder and returns it as a client folder. One that already is a
// TCltFolder comes back as the same object, uncopied; another is copied into a new object of its
// type and freed on return. Null gives null. The final static_cast relies on Factory making
// TCltFolder objects.
std::unique_ptr<TCltFolder> CltFolderFrom(std::unique_ptr<TTxnDataFolder> Folder) {
  if (!Folder) return nullptr;
  if (auto* Clt = dynamic_cast<TCltFolder*>(Folder.get())) {
    Folder.release();
    return std::unique_ptr<TCltFolder>(Clt);
  }
  std::unique_ptr<TTxnDataFolder> Made = TCltFolder::Factory(Folder->FolderType);
  Made->Assign(*Folder);
  Made->FolderType = Folder->FolderType;
  return std::unique_ptr<TCltFolder>(static_cast<TCltFolder*>(Made.release()));
}

// ---- TCltFolders ------------------------------------------------------------------------------

TCltFolders::TCltFolders() { HashTableInitialize(); }

// An exception leaving a destructor would end the program, so whatever Clear throws stops here.
TCltFolders::~TCltFolders() {
  try {
    Clear();
  } catch (...) {
  }
}

TCltFolders& TCltFolders::Instance() {
  if (!GInstance) GInstance = new TCltFolders;
  return *GInstance;
}

// References obtained from Instance are dead after this; the next call of Instance makes a new,
// empty cache.
void TCltFolders::FreeSingleton() {
  delete GInstance;
  GInstance = nullptr;
}

void TCltFolders::HashTableInitialize() { FHashBuckets.assign(C_HashBuckets, nullptr); }

TrCltFolderNode* TCltFolders::HashFind(int32_t iFolderId, uint32_t iUserView) const {
  for (TrCltFolderNode* N = FHashBuckets[BucketOf(iFolderId)]; N; N = N->NextHash)
    if (N->FolderId == iFolderId && N->UserView == iUserView) return N;
  return nullptr;
}

TCltFolder* TCltFolders::HashFindFolder(int32_t iFolderId, uint32_t iUserView) const {
  TrCltFolderNode* Node = HashFind(iFolderId, iUserView);
  return Node ? Node->Folder : nullptr;
}

// Walks the links rather than the nodes, so an empty bucket and the end of a chain are handled
// alike. Returns false, changing nothing, when the same id and view are already present.
bool TCltFolders::HashAdd(TrCltFolderNode* Node) {
  TrCltFolderNode** Link = &FHashBuckets[BucketOf(Node->FolderId)];
  for (; *Link; Link = &(*Link)->NextHash)
    if ((*Link)->FolderId == Node->FolderId && (*Link)->UserView == Node->UserView) return false;
  Node->NextHash = nullptr;
  *Link = Node;
  return true;
}

// Looks for this very node, not for an equal key, and returns false if it is not in its bucket's
// chain.
bool TCltFolders::HashDelete(TrCltFolderNode* Node) {
  for (TrCltFolderNode** Link = &FHashBuckets[BucketOf(Node->FolderId)]; *Link;
       Link = &(*Link)->NextHash) {
    if (*Link == Node) {
      *Link = Node->NextHash;
      Node->NextHash = nullptr;
      return true;
    }
  }
  return false;
}

// Reuses a freed node before it grows the node memory. Nodes are linked by address, so FNodeMemory
// must be a container that does not move its elements when it grows. A reused node is reset first,
// or it would bring along its old links.
TrCltFolderNode* TCltFolders::NewNode() {
  TrCltFolderNode* Node;
  if (!FFreeNodes.empty()) {
    Node = FFreeNodes.back();
    FFreeNodes.pop_back();
    *Node = TrCltFolderNode{};
  } else {
    Node = &FNodeMemory.emplace_back();
  }
  ++FNodeCount;
  return Node;
}

// Steps through a folder's children: null as Node gives the first child, a child gives its next
// sibling, and null as the result ends the walk. Passing that null back in would start again from
// the first child.
TrCltFolderNode* TCltFolders::HashFindNextInFolder(int32_t iFolderId, uint32_t iUserView,
                                                   TrCltFolderNode* Node) const {
  if (Node) return Node->NextSibling;
  TrCltFolderNode* Parent = HashFind(iFolderId, iUserView);
  return Parent ? Parent->FirstChild : nullptr;
}

// A node that is its own sibling would make each walk over the child list endless.
void TCltFolders::NodeValidate(TrCltFolderNode* Node) const {
  CLT_ASSERT(Node->PrevSibling != Node && Node->NextSibling != Node);
}

// Adds a folder to one view, or fills in the placeholder waiting for it. The placeholder keeps its
// child list, so children that arrived before their parent are already in place. The node does not
// take ownership here; FolderAdd decides who owns the folder.
TrCltFolderNode* TCltFolders::NodeAdd(TCltFolder* Folder, uint32_t iUserView, uint32_t iParentId) {
  TrCltFolderNode* Node = HashFind(Folder->FolderId, iUserView);
  const bool bNewNode = Node == nullptr;
  if (bNewNode) {
    Node = NewNode();
  } else {
    // A node with a folder already: the same folder twice. A node without one is the
    // placeholder an earlier child made for its parent.
    CLT_ASSERT(Node->Folder == nullptr);
  }
  Node->FolderId = Folder->FolderId;
  Node->UserView = iUserView;
  Node->ParentId = iParentId;
  Node->Folder = Folder;
  NodeAddUpdate(Node, bNewNode);
  return Node;
}

void TCltFolders::NodeAddUpdate(TrCltFolderNode* Node, bool bNewNode) {
  // A node that could not be hashed goes back to the free list before the throw, so the node count
  // stays right. A filled placeholder is in the hash already and skips this step.
  if (bNewNode && !HashAdd(Node)) {
    FFreeNodes.push_back(Node);
    --FNodeCount;
    AssertionFailure(__LINE__);
  }
  NodeLink(Node);
}

// Links the node under the parent named by its ParentId in the same view. If child 7 arrives
// before its parent 3, a node for 3 without a folder is made and hashed; it hangs under no parent
// itself until folder 3 is added.
void TCltFolders::NodeLink(TrCltFolderNode* Node) {
  TrCltFolderNode* Parent = HashFind(int32_t(Node->ParentId), Node->UserView);
  if (!Parent) {
    Parent = NewNode();
    Parent->FolderId = int32_t(Node->ParentId);
    Parent->UserView = Node->UserView;
    HashAdd(Parent);
  }
  // The newest child comes first.
  Node->PrevSibling = nullptr;
  Node->NextSibling = Parent->FirstChild;
  if (Parent->FirstChild) Parent->FirstChild->PrevSibling = Node;
  Parent->FirstChild = Node;
  NodeValidate(Node);
}

// Takes the node out of its parent's child list but leaves its own FirstChild alone, so its
// subtree stays attached to it. ParentId must still name the parent it was linked under.
void TCltFolders::NodeUnlink(TrCltFolderNode* Node) {
  TrCltFolderNode* Parent = HashFind(int32_t(Node->ParentId), Node->UserView);
  CLT_ASSERT(Parent != nullptr);
  if (Parent->FirstChild == Node) Parent->FirstChild = Node->NextSibling;
  if (Node->PrevSibling) {
    Node->PrevSibling->NextSibling = Node->NextSibling;
    NodeValidate(Node->PrevSibling);
  }
  if (Node->NextSibling) {
    Node->NextSibling->PrevSibling = Node->PrevSibling;
    NodeValidate(Node->NextSibling);
  }
  Node->PrevSibling = Node->NextSibling = nullptr;
}

void TCltFolders::NodeDelete(TrCltFolderNode* Node) {
  NodeUnlink(Node);
  // The removal itself happens inside the check, so this line must not become a check that some
  // builds leave out.
  CLT_ASSERT(HashDelete(Node));
}

void TCltFolders::NodeDeleteAndFree(TrCltFolderNode* Node) {
  NodeDelete(Node);
  FFreeNodes.push_back(Node);
  --FNodeCount;
}

// Adds the folder to view 0 and, when its type or hot state calls for it, to view 1 as well.
// Folders of a hot subtree type keep their own parent there; other hot folders go under one of two
// fixed folders. Handlers hear of each node separately, view 0 first.
void TCltFolders::FolderAdd(std::unique_ptr<TCltFolder> Folder, bool bSendEvents) {
  TCltFolder* Raw = Folder.get();
  // NodeAdd can throw, so the unique_ptr keeps the folder until the node is in place.
  TrCltFolderNode* Node = NodeAdd(Raw, 0, uint32_t(Raw->ParentFolderId));
  Folder.release();  // the view-0 node owns it now
  if (bSendEvents) SendClientEvent(cltEventFolderAdd, Node);
  TrCltFolderNode* HotNode;
  if (teZuHotSubtree.Contains(Raw->FolderType))
    HotNode = NodeAdd(Raw, 1, uint32_t(Raw->ParentFolderId));
  else if (teZuHotOn.Contains(Raw->HotType))
    HotNode = FolderAddHot(Raw);
  else
    return;
  if (bSendEvents && HotNode) SendClientEvent(cltEventFolderAdd, HotNode);
}

// Only the two hot states handled here have a parent in view 1; any other state is a caller's
// error and throws.
TrCltFolderNode* TCltFolders::FolderAddHot(TCltFolder* Folder) {
  if (Folder->HotType == zuHot) return NodeAdd(Folder, 1, C_HotFolderId);
  if (Folder->HotType == zuHotDormant) return NodeAdd(Folder, 1, C_HotDormantFolderId);
  AssertionFailure(__LINE__);
}

void TCltFolders::Empty() {
  for (TrCltFolderNode* Head : FHashBuckets)
    for (TrCltFolderNode* N = Head; N; N = N->NextHash)
      if (N->UserView == 0) delete N->Folder;
  FNodeMemory.clear();
  FFreeNodes.clear();
  FNodeCount = 0;
  HashTableInitialize();
}

// Without a session the cache simply stays empty.
void TCltFolders::InternalLoad() {
  HashTableInitialize();
  if (!FSession) return;
  TTxnFolderLoadAll Txn;
  Txn.Folders = this;
  Txn.Process(FSession, zuDeferredEvents);
}

// Clear drops the old registration and the old folders first. The handler is registered only after
// the folders have been read, so server events meet a filled cache.
void TCltFolders::Load(TZuSession* Session) {
  Clear();
  FSession = Session;
  InternalLoad();
  if (Router)
    FServerEventRegistration =
        Router->RegisterFolderEventHandler([this](TZuEvent& Event) { HandleServerEvents(Event); });
}

void TCltFolders::Clear() {
  if (FServerEventRegistration && Router) Router->UnregisterEventHandler(FServerEventRegistration);
  FServerEventRegistration = nullptr;
  FBatchUpdate = false;
  Empty();
}

void TCltFolders::Reload() {
  Empty();
  InternalLoad();
}

// Phase 1 goes out while the old nodes and folders still exist, so handlers can still read them.
// Reload then frees them all, so pointers kept from before are invalid by phase 2, when the new
// ones can be looked up.
void TCltFolders::ReloadWithEvents() {
  SendClientEvent(cltEventFolderReloadPhase1, nullptr);
  Reload();
  SendClientEvent(cltEventFolderReloadPhase2, nullptr);
}

void TCltFolders::DataLoadFolder(const TDbDataFolder& Row, const std::string& sNameFormat) {
  std::unique_ptr<TTxnDataFolder> Folder = CreateTxnClientFolder(Row.FolderType);
  Folder->BuildFields(Row, sNameFormat);
  DataLoadCallback(CltFolderFrom(std::move(Folder)));
}

// Builds the path from the leaf upwards, putting each ancestor's name in front. For
// Work\Projects\Plans it gives Work\Projects when the leaf is left out. The walk ends at a missing
// parent or placeholder, or at a root folder; with bIncludeRootFolder only zuVisibleSubtreeFolder
// stops it. The starting folder's own type is not tested.
std::u16string TCltFolders::GetFolderPath(int32_t iFolderId, uint32_t iUserView,
                                          bool bIncludeLeafFolder, bool bIncludeRootFolder) const {
  std::u16string Path;
  TrCltFolderNode* Node = HashFind(iFolderId, iUserView);
  if (!Node || !Node->Folder) return Path;
  if (bIncludeLeafFolder) Path = Node->Folder->FolderName;
  for (;;) {
    Node = HashFind(int32_t(Node->ParentId), iUserView);
    if (!Node || !Node->Folder) break;
    const TeZuFolderType eType = Node->Folder->FolderType;
    if (bIncludeRootFolder ? eType == zuVisibleSubtreeFolder : teZuRootFolders.Contains(eType))
      break;
    Path = Path.empty() ? Node->Folder->FolderName : Node->Folder->FolderName + u"\\" + Path;
  }
  return Path;
}

namespace {

// Returns the nearest folder that passes the test, starting with the folder itself, so a folder
// that qualifies is its own answer. A missing node or a placeholder ends the climb with null.
template <typename TfTest>
TCltFolder* WalkUp(const TCltFolders& Folders, int32_t iFolderId, uint32_t iUserView, TfTest Test) {
  for (TrCltFolderNode* Node = Folders.HashFind(iFolderId, iUserView); Node && Node->Folder;
       Node = Folders.HashFind(int32_t(Node->ParentId), iUserView))
    if (Test(Node->Folder->FolderType)) return Node->Folder;
  return nullptr;
}

}  // namespace

TCltFolder* TCltFolders::GetRootFolder(int32_t iFolderId, uint32_t iUserView) const {
  return WalkUp(*this, iFolderId, iUserView,
                [](TeZuFolderType T) { return teZuRootFolders.Contains(T); });
}

TCltFolder* TCltFolders::GetSystemFolder(int32_t iFolderId, uint32_t iUserView) const {
  return WalkUp(*this, iFolderId, iUserView,
                [](TeZuFolderType T) { return teZuSystemFolders.Contains(T); });
}

TCltFolder* TCltFolders::GetGroupOrSystemFolder(int32_t iFolderId, uint32_t iUserView) const {
  return WalkUp(*this, iFolderId, iUserView, [](TeZuFolderType T) {
    return teZuSystemFolders.Contains(T) || teZuGroupFolders.Contains(T) ||
           teZuRootFolders.Contains(T) || teZuOutlookFolders.Contains(T);
  });
}

// Collects matches at any depth below the start, a parent before its children; the start folder
// itself is not included. A folder of another type is left out, but its subfolders are still
// searched.
void TCltFolders::GetAllFoldersOfType(int32_t iRootFolderId, uint32_t iUserView,
                                      const TteZuFolderType& Types,
                                      std::vector<TCltFolder*>& List) const {
  TrCltFolderNode* Start = HashFind(iRootFolderId, iUserView);
  if (!Start) return;
  std::function<void(TrCltFolderNode*)> Walk = [&](TrCltFolderNode* Parent) {
    for (TrCltFolderNode* Child = Parent->FirstChild; Child; Child = Child->NextSibling) {
      if (Child->Folder && Types.Contains(Child->Folder->FolderType)) List.push_back(Child->Folder);
      Walk(Child);
    }
  };
  Walk(Start);
}

TCltFolder* TCltFolders::FindFolderByEntryId(uint32_t iStoreId, const std::string& sEntryId) const {
  // An empty id would match any folder of the store that has no entry id.
  if (sEntryId.empty()) return nullptr;
  // Entry ids are not hashed, so this looks through the whole table. View 0 is enough, since view
  // 1 nodes point at the same folders.
  for (TrCltFolderNode* Head : FHashBuckets)
    for (TrCltFolderNode* N = Head; N; N = N->NextHash)
      if (N->UserView == 0 && N->Folder && N->Folder->StoreId == iStoreId &&
          N->Folder->EntryId == sEntryId)
        return N->Folder;
  return nullptr;
}

// Returns the nodes of both views in bucket order, placeholders included, so a caller must expect
// nodes whose Folder is null.
std::vector<TrCltFolderNode*> TCltFolders::Nodes() const {
  std::vector<TrCltFolderNode*> List;
  for (TrCltFolderNode* Head : FHashBuckets)
    for (TrCltFolderNode* N = Head; N; N = N->NextHash) List.push_back(N);
  return List;
}

// The list owns the registration, and the returned pointer is just the handle for
// UnregisterEventHandler, which frees it. New handlers go to the front, so the latest registered
// is called first.
TCltFolderEventRegistration* TCltFolders::RegisterEventHandler(TfCltFolderEventHandler Handler) {
  FEventHandlerList.push_front(std::make_unique<TCltFolderEventRegistration>());
  FEventHandlerList.front()->Handler = std::move(Handler);
  return FEventHandlerList.front().get();
}

void TCltFolders::UnregisterEventHandler(TCltFolderEventRegistration* Handle) {
  FEventHandlerList.remove_if([Handle](const auto& R) { return R.get() == Handle; });
}

void TCltFolders::SendClientEvent(TeCltFolderEvent eEvent, TrCltFolderNode* Node) {
  // A handler may unregister while the list is walked: walk a copy of the handlers.
  std::vector<TfCltFolderEventHandler> Handlers;
  for (const auto& R : FEventHandlerList) Handlers.push_back(R->Handler);
  for (const auto& Handler : Handlers) {
    // One handler's exception must not keep the event from the others or break off the cache's own
    // change halfway.
    try {
      Handler(eEvent, Node);
    } catch (...) {
    }
  }
}

void TCltFolders::HandleServerEvents(TZuEvent& Event) {
  // The cache and the panes it feeds are the main thread's: an event on another thread is
  // refused (the router delivers on the main thread only).
  if (!TLumMainThread::CheckMainThread("a folder event handled by the folder cache")) return;
  // During a server batch single events are dropped, since the reload at its end reads everything
  // again. The flag is cleared before the reload, so an exception there cannot leave the cache
  // ignoring later events.
  if (FBatchUpdate) {
    if (Event.Event == zuEventBatchUpdateEnd) {
      FBatchUpdate = false;
      ReloadWithEvents();
    }
    return;
  }
  // Events that carry folder data are finished inside this block; the switch below sees the rest.
  if (auto* FolderEvent = dynamic_cast<TZuFolderEvent*>(&Event); FolderEvent && FolderEvent->Data) {
    switch (Event.Event) {
      case zuEventFolderAdd: HandleServerFolderAdd(*FolderEvent); return;
      case zuEventFolderDelete: HandleServerFolderDelete(*FolderEvent); return;
      case zuEventFolderModify: HandleServerFolderModify(*FolderEvent); return;
      case zuEventFolderMove: HandleServerFolderMove(*FolderEvent); return;
      case zuEventFolderRefresh: HandleServerFolderRefresh(*FolderEvent); return;
      default: return;
    }
  }
  switch (Event.Event) {
    case zuEventBeginUpdate: SendClientEvent(cltEventBeginUpdate, nullptr); break;
    case zuEventEndUpdate: SendClientEvent(cltEventEndUpdate, nullptr); break;
    case zuEventBatchUpdateBegin: FBatchUpdate = true; break;
    case zuEventFolderNameFormatChange: ReloadWithEvents(); break;
    case zuEventFolderFilterChange: SendClientEvent(cltEventFolderFilterChange, nullptr); break;
    case zuEventSummaryRefresh: SendClientEvent(cltEventSummaryRefresh, nullptr); break;
    default: break;
  }
}

void TCltFolders::HandleServerFolderAdd(TZuFolderEvent& Event) {
  if (HashFind(Event.Data->FolderId, 0)) {
    HandleServerFolderModify(Event);
    return;
  }
  // Factory picks the class for the folder type, so CltFolderFrom passes the object on without a
  // second copy.
  std::unique_ptr<TTxnDataFolder> Folder = TCltFolder::Factory(Event.Data->FolderType);
  Folder->Assign(*Event.Data);
  Folder->FolderType = Event.Data->FolderType;
  FolderAdd(CltFolderFrom(std::move(Folder)), true);
}

void TCltFolders::HandleServerFolderDelete(TZuFolderEvent& Event) {
  const int32_t Id = Event.Data->FolderId;
  // The view 1 node goes first because it borrows the folder that is freed with view 0. In both
  // views the event is sent before the node is removed, so handlers can still read the node and
  // its folder.
  if (TrCltFolderNode* Hot = HashFind(Id, 1)) {
    SendClientEvent(cltEventFolderDelete, Hot);
    NodeDeleteAndFree(Hot);
  }
  if (TrCltFolderNode* Node = HashFind(Id, 0)) {
    SendClientEvent(cltEventFolderDelete, Node);
    delete Node->Folder;
    Node->Folder = nullptr;
    NodeDeleteAndFree(Node);
  }
}

void TCltFolders::HandleServerFolderModify(TZuFolderEvent& Event) {
  TrCltFolderNode* Node = HashFind(Event.Data->FolderId, 0);
  if (!Node || !Node->Folder) {
    HandleServerFolderAdd(Event);
    return;
  }
  TCltFolder* Folder = Node->Folder;
  const TTxnDataFolder& Data = *Event.Data;
  const TeZuHotType eOldHotType = Folder->HotType;
  // Must be worked out before Assign overwrites the old values, as must eOldHotType. With HasVData
  // unset the names and sort keys are not compared, and the change counts as a plain modify.
  const bool bSortKeyChanged =
      Data.HasVData && (Data.FolderName != Folder->FolderName ||
                        Data.FolderSortPrefix != Folder->FolderSortPrefix ||
                        Data.HotSortKey != Folder->HotSortKey);
  Folder->Assign(Data);
  const TeCltFolderEvent eModify = bSortKeyChanged ? cltEventFolderModifySortKey : cltEventFolderModify;
  SendClientEvent(eModify, Node);

  TrCltFolderNode* Hot = HashFind(Folder->FolderId, 1);
  if (Folder->HotType != zuNotHot) {
    if (!teZuHotOn.Contains(Folder->HotType)) return;
    // Same hot state as before: the node stays where it is and gets the same event as view 0.
    if (Hot && Folder->HotType == eOldHotType) {
      SendClientEvent(eModify, Hot);
      return;
    }
    // The hot state has changed. A folder that was not in view 1 is announced as added; one going
    // from zuHot to zuHotDormant gets a new node under the other fixed parent and is announced as
    // moved.
    TeCltFolderEvent eHotEvent = cltEventFolderAdd;
    if (Hot) {
      NodeDeleteAndFree(Hot);
      eHotEvent = cltEventFolderMove;
    }
    SendClientEvent(eHotEvent, FolderAddHot(Folder));
    return;
  }
  // The folder is no longer hot: it leaves view 1 only, and handlers are told while the node still
  // exists.
  if (teZuHotOn.Contains(eOldHotType) && Hot) {
    SendClientEvent(cltEventFolderDelete, Hot);
    NodeDeleteAndFree(Hot);
  }
}

void TCltFolders::HandleServerFolderMove(TZuFolderEvent& Event) {
  TrCltFolderNode* Node = HashFind(Event.Data->FolderId, 0);
  if (!Node || !Node->Folder) return;
  Node->Folder->Assign(*Event.Data);
  // The node moves with its child list: the moved folder keeps its subfolders.
  NodeUnlink(Node);
  // The parent id may change only between the unlink, which finds the old parent through it, and
  // the link, which finds the new one.
  Node->ParentId = uint32_t(Event.Data->ParentFolderId);
  NodeLink(Node);
  SendClientEvent(cltEventFolderMove, Node);
}

void TCltFolders::HandleServerFolderRefresh(TZuFolderEvent& Event) {
  TrCltFolderNode* Node = HashFind(Event.Data->FolderId, 0);
  if (!Node || !Node->Folder) return;
  Node->Folder->Assign(*Event.Data);
  // Both views share the folder, so one Assign serves both, but each node needs its own event.
  SendClientEvent(cltEventFolderRefresh, Node);
  if (teZuHotOn.Contains(Node->Folder->HotType))
    if (TrCltFolderNode* Hot = HashFind(Node->FolderId, 1)) SendClientEvent(cltEventFolderRefresh, Hot);
}

// ---- TCltDbFolderTreeNode ---------------------------------------------------------------------

TCltDbFolderTreeNode::TCltDbFolderTreeNode(void* Data, TLumNodeClass NodeClass)
    : TLumTreeNode(Data, NodeClass) {}

TCltDbFolderTreeNode::~TCltDbFolderTreeNode() {
  // The children first (the base would free them after this folder), then the folder.
  DeleteChildren();
  FreeData();
}

// The root starts without a folder; SetFolder or Load gives it one.
std::unique_ptr<TCltDbFolderTreeNode> TCltDbFolderTreeNode::CreateRoot() {
  auto Root = std::make_unique<TCltDbFolderTreeNode>(nullptr, &LumNodeClass<TCltDbFolderTreeNode>);
  Root->SetCompare(&CompareNames);
  return Root;
}

// Hands the comparer down, so each level is ordered by the same rule as the root.
void TCltDbFolderTreeNode::InitializeChild(TLumTreeNode* Child) {
  TLumTreeNode::InitializeChild(Child);
  Child->SetCompare(GetCompare());
}

// Compares lower-cased names, so "Inbox" and "INBOX" are equal. A node without a folder counts as
// having an empty name.
int TCltDbFolderTreeNode::CompareNames(void* Data1, void* Data2) {
  const auto* A = static_cast<TCltFolder*>(Data1);
  const auto* B = static_cast<TCltFolder*>(Data2);
  const std::u16string NA = A ? WideLower(A->FolderName) : std::u16string();
  const std::u16string NB = B ? WideLower(B->FolderName) : std::u16string();
  return NA < NB ? -1 : (NB < NA ? 1 : 0);
}

// Replaces and frees the node's folder. If handed the object it already holds, it only lets go of
// the second ownership, since freeing it would leave FData dangling. Null clears the node.
void TCltDbFolderTreeNode::SetFolder(std::unique_ptr<TTxnDataFolder> Folder) {
  std::unique_ptr<TCltFolder> New = CltFolderFrom(std::move(Folder));
  if (New.get() == FData) {
    New.release();
    return;
  }
  FreeData();
  FData = New.release();
}

void TCltDbFolderTreeNode::FreeData() {
  delete GetFolder();
  FData = nullptr;
}

void TCltDbFolderTreeNode::Empty() {
  DeleteChildren();
  FreeData();
}

// Reads the root folder into this node, then its subfolders level by level, one query per folder,
// and returns the number of folders read: a root with two children, one of which has one child,
// gives 4. Children already present are not removed, so a node used before needs Empty first.
int32_t TCltDbFolderTreeNode::Load(TZuSession* Session, const TrZuCid& RootFolderCid) {
  TTxnFolderRead Read;
  Read.FolderCid = RootFolderCid;
  // The synchronisation loads its store's tree on its worker: no delivery here on any thread.
  Read.Process(Session, zuDeferredEvents);
  SetFolder(std::move(Read.Data));
  int32_t Count = 1;
  std::function<void(TCltDbFolderTreeNode*)> LoadChildren = [&](TCltDbFolderTreeNode* Node) {
    TTxnFolderReadChildren Children;
    Children.ParentFolderCid = Node->GetFolder()->GetFolderCid();
    Children.Process(Session, zuDeferredEvents);
    for (auto& Data : Children.DataList) {
      // The tree node takes over the released folder and frees it in its destructor.
      Node->AddChildToTail(CltFolderFrom(std::move(Data)).release());
      ++Count;
    }
    for (TLumTreeNode* Child = Node->GetFirstChild(); Child; Child = Child->GetNextSibling())
      LoadChildren(static_cast<TCltDbFolderTreeNode*>(Child));
  };
  LoadChildren(this);
  return Count;
}

// Checks this node first, then each child's whole subtree in turn, and returns the first match or
// null. Nodes without a folder are passed over, but their children are searched.
TCltDbFolderTreeNode* TCltDbFolderTreeNode::FindFolderCid(const TrZuCid& FolderCid) {
  if (GetFolder() && CompareCids(GetFolder()->GetFolderCid(), FolderCid)) return this;
  for (TLumTreeNode* Child = GetFirstChild(); Child; Child = Child->GetNextSibling())
    if (auto* Found = static_cast<TCltDbFolderTreeNode*>(Child)->FindFolderCid(FolderCid))
      return Found;
  return nullptr;
}
