#pragma once
#include <cstdint>
#include <string>

#include "Zu/ZuCatalogId.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Srv/Txn.h"

class TMdoItem;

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
  // Whether the item must be filed again.
  bool HasItemChanged(double ModifyDateTime, bool bUnread, const std::string& sFolderEntryId,
                      bool bIsRecycled) const;

  std::shared_ptr<const IAppEntryIdStore> Store;
  std::string EntryId;
  double SyncDateTime = 0;
  TeZuSyncType SyncType = zuSyncEvent;
  bool Found = false;
  std::string FolderEntryId;
  std::string DatabaseEntryId;
  double ModifyDateTime = 0;
  bool Unread = false;
  bool AttachNotAvailable = false;
  TrZuCid MessageCid;
  int32_t IndexId = 0;
  bool IsRecycled = false;
};
