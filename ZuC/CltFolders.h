#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumTreeNode.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltFolder.h"
#include "ZuS/Tables/BtrTableFolder.h"

class TZuEvent;
class TZuFolderEvent;
class TZuSession;
struct TZuEventRegistration;

// One folder in one user view of the cache: view 0 is the catalog's own tree, view 1 the hot
// view, in which hot folders and the hot subtree appear a second time (sharing the folder).
struct TrCltFolderNode {
  int32_t FolderId = 0;
  uint32_t UserView = 0;
  uint32_t ParentId = 0;
  TrCltFolderNode* FirstChild = nullptr;
  TrCltFolderNode* PrevSibling = nullptr;
  TrCltFolderNode* NextSibling = nullptr;
  TrCltFolderNode* NextHash = nullptr;
  TCltFolder* Folder = nullptr;  // none for a parent not loaded yet (a placeholder)
  void* TreeNode = nullptr;      // the folder pane's node
};

enum TeCltFolderEvent : uint8_t {
  cltEventBeginUpdate,
  cltEventEndUpdate,
  cltEventFolderAdd,
  cltEventFolderDelete,
  cltEventFolderModify,
  cltEventFolderModifySortKey,
  cltEventFolderMove,
  cltEventFolderFilterChange,
  cltEventFolderRefresh,
  cltEventFolderReloadPhase1,
  cltEventFolderReloadPhase2,
  cltEventSummaryRefresh,
};

using TfCltFolderEventHandler = std::function<void(TeCltFolderEvent eEvent, TrCltFolderNode* Node)>;

struct TCltFolderEventRegistration {
  TfCltFolderEventHandler Handler;
};

// The client's cache of every catalog folder: a hash of nodes by folder id and user view, each
// node linked into its parent's child list. Filled when a catalog opens, kept current by the
// catalog server's folder events, and passing every change on to the handlers registered with
// it (the folder pane). Main thread only.
//
// Structural faults (a second folder for a cached node, a duplicate hash entry, a missing
// parent) raise ELumAssertion naming CltFolders.
class TCltFolders : public TBtrFolderLoadTarget {
 public:
  static constexpr int32_t C_HashBuckets = 10000;
  static constexpr int32_t C_HotFolderId = 131;
  static constexpr int32_t C_HotDormantFolderId = 132;

  TCltFolders();
  ~TCltFolders() override;
  static TCltFolders& Instance();
  static void FreeSingleton();

  // Builds the cache from the catalog through the session and registers with the router.
  void Load(TZuSession* Session);
  // Unregisters from the router and empties the cache.
  void Clear();
  // Empties and rebuilds the cache, keeping the router registration.
  void Reload();

  TrCltFolderNode* HashFind(int32_t iFolderId, uint32_t iUserView) const;
  TCltFolder* HashFindFolder(int32_t iFolderId, uint32_t iUserView) const;
  // With Node none the first child of the folder, else Node's next sibling; none at the end.
  TrCltFolderNode* HashFindNextInFolder(int32_t iFolderId, uint32_t iUserView,
                                        TrCltFolderNode* Node) const;
  std::u16string GetFolderPath(int32_t iFolderId, uint32_t iUserView, bool bIncludeLeafFolder,
                               bool bIncludeRootFolder) const;
  TCltFolder* GetRootFolder(int32_t iFolderId, uint32_t iUserView) const;
  TCltFolder* GetSystemFolder(int32_t iFolderId, uint32_t iUserView) const;
  TCltFolder* GetGroupOrSystemFolder(int32_t iFolderId, uint32_t iUserView) const;
  // Depth first below the start folder (not the folder itself), child-list order.
  void GetAllFoldersOfType(int32_t iRootFolderId, uint32_t iUserView, const TteZuFolderType& Types,
                           std::vector<TCltFolder*>& List) const;
  // The first view-0 folder of the store with that entry id (byte equality), or none.
  TCltFolder* FindFolderByEntryId(uint32_t iStoreId, const std::string& sEntryId) const;

  // Takes the folder (it must be a TCltFolder).
  void FolderAdd(std::unique_ptr<TCltFolder> Folder, bool bSendEvents);
  TrCltFolderNode* FolderAddHot(TCltFolder* Folder);

  TCltFolderEventRegistration* RegisterEventHandler(TfCltFolderEventHandler Handler);
  void UnregisterEventHandler(TCltFolderEventRegistration* Handle);
  void SendClientEvent(TeCltFolderEvent eEvent, TrCltFolderNode* Node);

  // The router's callback.
  void HandleServerEvents(TZuEvent& Event);
  virtual void HandleServerFolderDelete(TZuFolderEvent& Event);

  // The load request's callback.
  void DataLoadFolder(const TDbDataFolder& Row, const std::string& sNameFormat) override;
  void DataLoadCallback(std::unique_ptr<TCltFolder> Folder) { FolderAdd(std::move(Folder), false); }

  size_t NodeCount() const { return FNodeCount; }
  // Every node (placeholders included), in hash order.
  std::vector<TrCltFolderNode*> Nodes() const;
  bool FBatchUpdate = false;
  TZuEventRegistration* FServerEventRegistration = nullptr;
  TZuSession* FSession = nullptr;

 private:
  void InternalLoad();
  void Empty();
  void HashTableInitialize();
  bool HashAdd(TrCltFolderNode* Node);
  bool HashDelete(TrCltFolderNode* Node);
  TrCltFolderNode* NewNode();
  TrCltFolderNode* NodeAdd(TCltFolder* Folder, uint32_t iUserView, uint32_t iParentId);
  void NodeAddUpdate(TrCltFolderNode* Node, bool bNewNode);
  void NodeLink(TrCltFolderNode* Node);
  void NodeUnlink(TrCltFolderNode* Node);
  void NodeDelete(TrCltFolderNode* Node);
  void NodeDeleteAndFree(TrCltFolderNode* Node);
  void NodeValidate(TrCltFolderNode* Node) const;
  void HandleServerFolderAdd(TZuFolderEvent& Event);
  void HandleServerFolderModify(TZuFolderEvent& Event);
  void HandleServerFolderMove(TZuFolderEvent& Event);
  void HandleServerFolderRefresh(TZuFolderEvent& Event);
  void ReloadWithEvents();

  std::vector<TrCltFolderNode*> FHashBuckets;
  std::deque<TrCltFolderNode> FNodeMemory;   // the fixed-size node blocks, freed all together
  std::vector<TrCltFolderNode*> FFreeNodes;
  size_t FNodeCount = 0;
  std::list<std::unique_ptr<TCltFolderEventRegistration>> FEventHandlerList;  // newest first
};

// An owning copy of one catalog folder subtree, loaded straight from the catalog: each node's
// data is a TCltFolder that the node owns. The folder actions work on it.
class TCltDbFolderTreeNode : public TLumTreeNode {
 public:
  TCltDbFolderTreeNode(void* Data, TLumNodeClass NodeClass);
  ~TCltDbFolderTreeNode() override;
  // A root with the name comparison set.
  static std::unique_ptr<TCltDbFolderTreeNode> CreateRoot();
  void InitializeChild(TLumTreeNode* Child) override;

  // Reads the root folder and then, depth first, every folder's children (in the catalog's
  // order). Returns the number of folders loaded, the root included.
  int32_t Load(TZuSession* Session, const TrZuCid& RootFolderCid);
  // In pre-order from this node, the first node whose folder has the cid (row version
  // ignored); none when absent.
  TCltDbFolderTreeNode* FindFolderCid(const TrZuCid& FolderCid);

  TCltFolder* GetFolder() const { return static_cast<TCltFolder*>(FData); }
  // Takes the folder; the old one is freed.
  void SetFolder(std::unique_ptr<TTxnDataFolder> Folder);
  void FreeData();
  void Empty();

  // Case-insensitive comparison of the folders' names.
  static int CompareNames(void* Data1, void* Data2);
};

// The client folder object in an owning pointer of its own class (a plain TTxnDataFolder, made
// where no factory is registered, is copied into a TCltFolder).
std::unique_ptr<TCltFolder> CltFolderFrom(std::unique_ptr<TTxnDataFolder> Folder);
