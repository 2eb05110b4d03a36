#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/TxnData.h"

class TBtrFolderLoadTarget;

// The folder requests: reading, adding, changing, moving and deleting catalog folders,
// recounting them, re-keying a folder's message list for a new sort, and folder-level events
// posted for the client. Each body runs in the server on the caller's thread with a table
// bundle of its own, freed on every way out.
//
// Transaction mode (FTxnProcessing): the server wraps the body in one transaction and aborts
// it on any failure. Batch mode: the body commits its own transactions; what it committed
// before a failure stays.

// What a mirrored Outlook folder's client object offers the folder reads: whether it has
// subfolders. The client's Outlook folder class implements it.
class ITxnOutlookFolder {
 public:
  virtual ~ITxnOutlookFolder() = default;
  virtual void SetHasChildren(bool bHasChildren) = 0;
};

// ---- Changes --------------------------------------------------------------------------------

// Adds a folder under a parent (transaction mode). Raises ELumMessage "You must specify a
// folder name." for an empty name, and the folder service's errors (duplicate name, missing
// parent). With GenerateUniqueName a taken name is numbered ("Name 1", "Name 2", ...).
class TTxnFolderAdd : public TTxn {
 public:
  TTxnFolderAdd();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnFolderAdd"; }

  std::string NameFormat;
  TrZuCid ParentFolderCid;
  std::u16string FolderName;
  TeZuFolderType FolderType = zuNoFolder;
  std::string SearchCriteria;
  bool GenerateUniqueName = false;
  TeAppDuplicateHandling DuplicateHandling = appNoDuplicateSiblings;
  TteZuFolderType DuplicateTypes;
  std::unique_ptr<TTxnDataFolder> Data;  // out: the client's folder object
};

// Changes the flagged fields of one folder (transaction mode).
class TTxnFolderUpdate : public TTxn {
 public:
  TTxnFolderUpdate();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnFolderUpdate"; }

  std::string NameFormat;
  TrZuCid FolderCid;
  TeZuHotType HotType = zuNotHot;
  bool HotType_Update = false;
  std::u16string FolderName;
  TeAppDuplicateHandling DuplicateHandling = appDuplicatesAllowed;
  TteZuFolderType DuplicateTypes;
  bool FolderName_Update = false;
  TeZuFolderType FolderType = zuNoFolder;
  bool FolderType_Update = false;
  TeZuAutoCleanup AutoCleanup = zuNoAutoCleanup;
  int32_t AutoCleanupDays = 0;
  bool AutoCleanup_Update = false;
  TteZuAutoCreate AutoCreate;
  bool AutoCreate_Update = false;
  TeZuCountDisplay CountDisplay = zuDisplayUnreadCount;
  bool CountDisplay_Update = false;
  bool DeleteWhenEmpty = false;
  bool DeleteWhenEmpty_Update = false;
  double MruDateTime = 0;
  bool MruDateTime_Update = false;
  std::string SearchCriteria;
  bool SearchCriteria_Update = false;
  uint32_t StoreId = 0;
  std::string EntryId;
  bool EntryId_Update = false;
  std::string IcsState;
  bool IcsState_Update = false;
  std::unique_ptr<TTxnDataFolder> Data;  // out
};

// Deletes an empty folder (batch mode). A folder that still holds messages is recounted (and
// that committed) before "The folder contains messages - it cannot be deleted." is raised.
class TTxnFolderDelete : public TTxn {
 public:
  TTxnFolderDelete() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderDelete"; }

  TrZuCid FolderCid;
};

// Moves a folder under another parent (transaction mode).
class TTxnFolderMove : public TTxn {
 public:
  TTxnFolderMove() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderMove"; }

  TrZuCid SourceFolderCid;
  TrZuCid DestinationFolderCid;
};

// Finds (in any category folder) or adds (a public category under Current) the category
// folder of a name, and stamps it (transaction mode).
class TTxnFolderUpdateCategory : public TTxn {
 public:
  TTxnFolderUpdateCategory() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderUpdateCategory"; }

  std::u16string Category;
  double MruDateTime = 0;
  bool MruDateTime_Update = false;
};

// Changes a folder's sort column or direction and re-keys its shortcuts (batch mode: commits
// every MaxTransactionSize re-keyed shortcuts). Only the shortcuts whose keys change are
// rewritten: none for a new direction of a date-sorted folder, the date part of the keys for a
// new direction of an image-sorted folder, every key for a new column.
class TTxnFolderUpdateSortKey : public TTxn {
 public:
  TTxnFolderUpdateSortKey();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderUpdateSortKey"; }

  std::string NameFormat;
  TrZuCid FolderCid;
  TeZuSummaryColumn SummarySortColumn = zuscNone;
  TeZuSortDirection SummarySortDirection = zuSortAscending;
  int32_t FRewrittenCount = 0;  // out: shortcuts rewritten
};

// Writes one CountDisplay into every folder (batch mode, 1000 folders per commit). A failure
// rolls back the batch it was in; the batches committed before stay.
class TTxnFolderDefaultCountUpdate : public TTxn {
 public:
  TTxnFolderDefaultCountUpdate() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderDefaultCountUpdate"; }

  static constexpr int32_t C_FoldersPerCommit = 1000;
  TeZuCountDisplay CountDisplay = zuDisplayUnreadCount;
};

// Recounts a folder's shortcut counters in one transaction of its own (batch mode).
class TxnFolderRecalculateCounts : public TTxn {
 public:
  TxnFolderRecalculateCounts() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TxnFolderRecalculateCounts"; }

  int32_t FolderId = 0;
};

// Posts zuEventFolderFilterChange (the view filter changed).
class TTxnFolderFilterChangeEvent : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderFilterChangeEvent"; }
};

// Posts zuEventFolderRefresh for a folder (a shown message list reloads it).
class TTxnFolderRefreshEvent : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderRefreshEvent"; }

  TrZuCid FolderCid;
};

// ---- Reads (batch mode, no transaction, no event) --------------------------------------------

// One folder; a shortcut's id names its folder.
class TTxnFolderRead : public TTxn {
 public:
  TTxnFolderRead();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnFolderRead"; }

  TrZuCid FolderCid;
  std::string NameFormat;
  std::unique_ptr<TTxnDataFolder> Data;  // out
};

// The children of a folder, in parent-key order or (SortFolders) in folder-tree order.
class TTxnFolderReadChildren : public TTxn {
 public:
  // The folder-tree order of two client folders (negative: A first). The client registers its
  // folder's comparison; until then folders order by their type's tree position, sort prefix
  // and name.
  using TfCompareTree = std::function<int(const TTxnDataFolder& A, const TTxnDataFolder& B)>;
  static void SetCompareTree(TfCompareTree Compare);
  static int CompareTree(const TTxnDataFolder& A, const TTxnDataFolder& B);

  TTxnFolderReadChildren();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { DataList.clear(); }
  std::string ClassName() const override { return "TTxnFolderReadChildren"; }

  std::string NameFormat;
  TrZuCid ParentFolderCid;
  bool SortFolders = false;
  std::vector<std::unique_ptr<TTxnDataFolder>> DataList;  // out
};

// One folder with its contact details and search criteria.
class TTxnFolderReadDetail : public TTxn {
 public:
  TTxnFolderReadDetail();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnFolderReadDetail"; }

  TrZuCid FolderCid;
  std::string NameFormat;
  std::unique_ptr<TTxnDataFolderDetail> Data;  // out
};

// Every folder of the catalog into the client's folder cache.
class TTxnFolderLoadAll : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderLoadAll"; }

  TBtrFolderLoadTarget* Folders = nullptr;  // not owned
};
