#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltTaskManager.h"
#include "ZuS/Tables/BtrTableItemIndex.h"

struct TAppSyncItemData;
class TAppSyncBatch;
class TCltDbFolderTreeNode;
class TCltSyncReader;
class TCltFolder;
class TCltSyncContext;
class TMdoFolder;
class TMdoItem;
class TMdoStore;
class TMdoSummary;
class TSrvStoreConfig;
class TZuSession;

enum TeCltSyncStepId : uint8_t {
  cltSyncStepNone,
  cltSyncStepSyncStore,
  cltSyncStepCleanupStore,
  cltSyncStepRemoveStore,
  cltSyncStepResyncFolder,
  cltSyncStepOrganizeFolders,
  cltSyncStepReprocessBulk,
  cltSyncStepWordIndex,
  cltSyncStepUpgrade,
  cltSyncStepRebuildConversationList,
};

// One store (or one folder of it) that a run covers.
struct TCltSyncRequest {
  TSrvStoreConfig* StoreConfig = nullptr;  // not owned
  std::string FolderEntryId;               // empty: the whole store
  std::u16string FolderName;
};

class TCltSyncStep : public TCltTaskStep {
 public:
  TSrvStoreConfig* StoreConfig = nullptr;
  std::string FolderEntryId;
  TeCltSyncStepId StepId = cltSyncStepNone;
};

// Per folder, handed to DoSyncFolder and DoSyncItem.
struct TCltFolderContext {
  std::string OldEntryId;
  TeZuObjectChanged FolderChanged = zuUnchangedObject;
  TrZuCid FolderCid;
  std::string IcsState;
  bool IsRecycleFolder = false;
};

enum TeMdoChanged : uint8_t { mdoSummaryChanged, mdoBodyChanged, mdoAttachChanged };

// Per item.
struct TCltItemContext {
  std::string OldEntryId;
  uint8_t MdoChanged = 0;  // bits 1 << TeMdoChanged
  TeZuObjectChanged ItemChanged = zuUnchangedObject;
  uint32_t IndexId = 0;
};

// Files one folder into the catalog (store walk and store events).
void DoSyncFolder(TZuSession* Session, TeZuSyncType eSyncType, TMdoStore* Store,
                  TCltFolderContext& FolderContext, TMdoFolder* Folder);
// Files one item (store walk and store events). With a batch, the filing joins it.
void DoSyncItem(TZuSession* Session, double SyncDateTime, TeZuSyncType eSyncType,
                TMdoStore* Store, TeZuEventType eEventType, const std::string& sFolderEntryId,
                TCltFolderContext& FolderContext, TMdoItem& Item, TCltItemContext& ItemContext,
                TAppSyncBatch* Batch = nullptr);
// Files one item of a synchronised class from its data, read before (the store walk reads
// items ahead on other threads). Data comes back filed (its memory is the caller's to free).
void DoSyncItem(TZuSession* Session, double SyncDateTime, TeZuSyncType eSyncType,
                TeZuEventType eEventType, TCltFolderContext& FolderContext, TAppSyncItemData& Data,
                TCltItemContext& ItemContext, TAppSyncBatch* Batch = nullptr);

// The store engine of one run: which stores it covers, their steps, and the walk of each
// store's folders and items into the catalog (worker thread).
//
// Filing commits in batches (TAppSyncBatch): one commit per many items, the catalog given
// free between batches; events reach the main thread after each commit.
//
// A folder's items are looked up a window ahead of their filing, and the items that must be
// read are read on a few threads of the run (TCltSyncReader) while the worker files the items
// before them. Each item is then counted, filed, logged and tested for cancellation in the
// contents table's order, exactly as if the worker had read it in its turn: an error of an
// item's look-up or read surfaces at that item, and a run cancelled at an item drops what was
// read past it.
class TCltSyncStores {
 public:
  explicit TCltSyncStores(TCltSyncContext* SyncContext);
  ~TCltSyncStores();

  void AddStore(TSrvStoreConfig* StoreConfig, const TCltFolder* Folder);
  void AddSyncGroup(int32_t iSyncGroup);
  // Whether the run walks every store a fast sync walks (the enabled stores of group 1), each
  // whole: only such a run may move the catalog's last-sync time.
  bool WalksSyncGroup() const;
  void QueueSyncSteps();
  void Synchronize();

  void Store_Synchronize();
  void Store_Cleanup();
  void Store_Remove();
  void Store_ResyncFolder();

  // Whether the folder lies inside its store's Deleted Items.
  static bool IsRecycleFolder(TMdoFolder* Folder);
  // The rank that orders the requests (1 stores being removed ... 5 personal folders).
  static int32_t StoreRank(TSrvStoreConfig* StoreConfig);
  // Called with each item's entry id just before its catalog look-up; a hook that raises
  // makes the look-up fail (tests). None: nothing.
  static void SetItemLookupHook(std::function<void(const std::string& sEntryId)> Hook);
  // The threads that read items ahead (0: the worker reads each item in its turn) and how many
  // items the worker looks up ahead of the one it files (at least 1). Taken by the next run.
  static void SetReadAhead(int32_t iThreads, int32_t iWindow);

  TCltSyncContext* FSyncContext;
  TCltSyncStep* FActiveStep = nullptr;
  // A fast run's modification time from which items are looked at (UTC; 0: every item), read
  // once at its first folder.
  double FFastSinceUtc = 0;
  bool FFastSinceRead = false;
  std::vector<TCltSyncRequest> FSyncRequests;
  std::vector<TMdoFolder*> FFolders;
  std::unique_ptr<TCltDbFolderTreeNode> FDbFolderTree;
  std::unique_ptr<TBtrItemIndexBits> FDbItemBitmap;
  bool FIsEmpty = true;

 private:
  double FastSyncSinceUtc();
  void Store_RemoveItems(uint32_t StoreId);
  void Store_DeleteItems();
  void Store_DeleteFolders();
  void Store_LoadCatalogItemBitmap(uint32_t StoreId);
  void Store_LoadCatalogFolderTree(uint32_t StoreId);
  void Folder_Synchronize(TMdoFolder* Folder);
  // A full run: whether its clean-up removes the catalog's copy of the item of that item
  // index id (every copy of the store's at the start; an item met in the store is kept).
  void SetCleanupRemoves(int64_t IndexId, bool bRemoves);
  struct TrPendingItem;
  std::unique_ptr<TrPendingItem> Item_LookUp(TMdoSummary& Summary, TMdoFolder* Folder,
                                             TCltFolderContext& FolderContext);
  void Item_Synchronize(TrPendingItem& Pending, TCltFolderContext& FolderContext);
  void DropCleanup();
  // Runs a catalog change inside the run's batch (or on its own without one).
  void InBatch(const std::function<void()>& Body);
  void CommitBatch();

  std::unique_ptr<TAppSyncBatch> FBatch;
  std::unique_ptr<TCltSyncReader> FReader;
  // The filed count (added plus changed) at the last free-disk check's commit; -1: none yet.
  int32_t FDiskCheckFiled = -1;
};
