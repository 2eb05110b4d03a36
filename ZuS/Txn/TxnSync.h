#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Srv/Txn.h"

class TMdoFolder;
class TMdoItem;
class TMdoStore;
class TTxnDataFolder;

// The catalog side of keeping the catalog in step with the stores: the store synchronisation
// and the store event thread run these requests on their own sessions, one per folder or item.
// Each opens and ends its own transactions (or none, for the look-ups).

// The store's entry-id comparison as the folder and message look-ups want it.
std::shared_ptr<const IAppEntryIdStore> SyncEntryIdStore(const TMdoStore& Store);

// Mirrors one Outlook folder as a catalog folder: adds it, or moves, renames or retypes the
// catalog folder that mirrors it. Raises ELumError "Parent folder not found for "..."" before
// opening a transaction when the folder's parent is not mirrored yet.
class TTxnSyncFolder : public TTxn {
 public:
  TTxnSyncFolder() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSyncFolder"; }

  // The catalog folder type of an Outlook folder (the first rule of the table that applies).
  static TeZuFolderType CalcFolderType(const TMdoFolder& Folder, bool bIsRecycleFolder);

  TeZuSyncType SyncType = zuSyncEvent;
  TMdoStore* Store = nullptr;  // borrowed
  std::string OldEntryId;      // the folder's previous entry id; empty when unchanged
  TMdoFolder* MdoFolder = nullptr;  // borrowed
  bool IsRecycleFolder = false;
  // Results.
  TrZuCid FolderCid;
  TeZuObjectChanged FolderChanged = zuUnchangedObject;
  std::string IcsState;
};

// Finds the catalog folder that mirrors an Outlook folder (no transaction).
class TTxnSyncFolderFind : public TTxn {
 public:
  TTxnSyncFolderFind() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override;
  std::string ClassName() const override { return "TTxnSyncFolderFind"; }

  TMdoStore* Store = nullptr;  // borrowed
  std::string EntryId;
  std::unique_ptr<TTxnDataFolder> Data;  // out: the client's folder object, or none
};

// Removes the catalog copies of an item that an offline store re-created under a new entry id:
// messages of the same identity and creation time whose own entry id no longer opens (or
// opens with a source key in a cached-mode store). Each deletion commits on its own.
class TTxnSyncDeleteOstOldItems : public TTxn {
 public:
  TTxnSyncDeleteOstOldItems() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { EntryIdList.clear(); }
  std::string ClassName() const override { return "TTxnSyncDeleteOstOldItems"; }

  TMdoStore* Store = nullptr;  // borrowed
  TMdoItem* Item = nullptr;    // borrowed
  std::vector<std::string> EntryIdList;  // out: entry ids (as text) of the deleted messages
};

// Finds the catalog folder that mirrors a store's root (no transaction).
class TTxnSyncStoreRootFind : public TTxn {
 public:
  TTxnSyncStoreRootFind() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override;
  std::string ClassName() const override { return "TTxnSyncStoreRootFind"; }

  uint32_t StoreId = 0;
  std::unique_ptr<TTxnDataFolder> Data;  // out: the client's folder object, or none
};

// Files one Outlook item (a TTxn with its own transaction under the writer lock; run with
// deferred events by whoever synchronises). The caller gives the item, or the item's data
// already read (Data, which then stays the caller's to fill); the results come back in the
// request's fields.
class TTxnSyncItem : public TTxn, public TAppSyncItemRequest {
 public:
  TTxnSyncItem() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSyncItem"; }

  TMdoItem* Item = nullptr;  // borrowed; when set, Data is filled from it first
  TAppSyncItemData Data;
};

// Looks an item up before filing: whether the catalog has it and what it stored.
class TTxnSyncItemFind : public TTxn {
 public:
  TTxnSyncItemFind() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSyncItemFind"; }
  // Whether the item must be filed again: the store's modification time (a Maildir file's
  // later of its modification and status change times, so a content change and a flag rename
  // alike move it), size (Size < 0: the store did not give it), read state, folder or recycle
  // state differ from the catalog's, or its attachments could not be read when it was filed.
  bool HasItemChanged(double ModifyDateTime, int64_t Size, bool bUnread, const std::string& sFolderEntryId,
                      bool bIsRecycled) const;

  std::shared_ptr<const IAppEntryIdStore> Store;
  std::string EntryId;
  double SyncDateTime = 0;
  TeZuSyncType SyncType = zuSyncEvent;
  bool Found = false;
  std::string FolderEntryId;
  std::string DatabaseEntryId;
  double ModifyDateTime = 0;
  int32_t Size = 0;
  bool Unread = false;
  bool AttachNotAvailable = false;
  TrZuCid MessageCid;
  int32_t IndexId = 0;
  bool IsRecycled = false;
};
