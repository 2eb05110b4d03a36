#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/TxnData.h"

class TSQLiteTable;
class IAppEntryIdStore;
class IAppPromoteTask;

// The requests on all messages of one folder at once: copy a folder with its shortcuts, clear
// its shortcuts, delete, recycle or restore its messages in the catalog, and organise folders.
// They walk the folder's shortcuts in lists of at most "MaxTransactionSize" entries and commit
// after each list or each message, so a folder of any size is handled in short transactions;
// a failure aborts only its own transaction and what was committed before stays.

// Fills ShortcutList with the next shortcuts of the folder (at most iMaximumSize, at least one
// read), continuing from the key in the scan row Shortcut; callers keep the scan row and the
// cursor across calls. eReadSqlSeq is the SQL read mode of the call's first read.
void BuildShortcutList(TDbTables& Tables, const TrZuCid& rFolderCid, TZuCidList& ShortcutList,
                       TDbDataShortcut& Shortcut, int32_t iMaximumSize, TSQLiteTable& SqlTable,
                       TeDbReadSql eReadSqlSeq);

// Copies a folder under another one together with its shortcuts. The clone stays when a later
// list fails.
class TTxnFolderCopyShortcuts : public TTxn {
 public:
  TTxnFolderCopyShortcuts();
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { Data.reset(); }
  std::string ClassName() const override { return "TTxnFolderCopyShortcuts"; }

  std::string NameFormat;
  TrZuCid SourceFolderCid;
  TrZuCid DestinationFolderCid;
  std::u16string NewFolderName;
  bool GenerateUniqueName = false;
  bool AllowDuplicateNames = false;
  std::unique_ptr<TTxnDataFolder> Data;  // out: the clone
};

// Removes every shortcut of a folder; the messages stay. The Current Search folder is cleared
// in one statement; any other folder list by list, with progress after each list (a cancel
// stops after the current list).
class TTxnFolderDeleteShortcuts : public TTxn {
 public:
  TTxnFolderDeleteShortcuts();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderDeleteShortcuts"; }

  TrZuCid FolderCid;
};

// Deletes from the catalog every message that has a shortcut in the folder, one transaction
// per message, in lists of half the transaction size.
class TTxnFolderDeleteMessages : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderDeleteMessages"; }

  TrZuCid FolderCid;
};

// Marks every message listed in a recycle folder as recycled into it.
class TTxnFolderRecycleMessages : public TTxn {
 public:
  TTxnFolderRecycleMessages();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderRecycleMessages"; }

  std::string NameFormat;
  TrZuCid FolderCid;
};

// Brings every message listed in a folder back from the recycled state.
class TTxnFolderUnrecycleMessages : public TTxn {
 public:
  TTxnFolderUnrecycleMessages();
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderUnrecycleMessages"; }

  std::string NameFormat;
  TrZuCid FolderCid;
  const IAppEntryIdStore* Store = nullptr;  // the messages' store; none: each message's own
};

// The organising pass over all folders or a list of them.
class TTxnFolderPromote : public TTxn {
 public:
  TTxnFolderPromote() { FCanShowProgress = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderPromote"; }

  const std::vector<int32_t>* FolderIdList = nullptr;  // none: all folders
  IAppPromoteTask* Task = nullptr;  // the background task and its step; none: no task
};

// Deletes the messages of a folder in Outlook and then in the catalog, message by message
// (kept messages stay). An Outlook failure stops the run before its message leaves the
// catalog; what was done before stays done in both places.
class TTxnFolderEmptyMapi : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderEmptyMapi"; }

  TrZuCid FolderCid;
};

// Moves the messages of a folder to the store's Deleted Items in Outlook (kept messages stay)
// and marks the folder to go once it is empty; the store's events re-file the messages. One
// transaction: a failure drops the mark, while the items already moved stay moved.
class TTxnFolderRecycleMapi : public TTxn {
 public:
  TTxnFolderRecycleMapi() { FTxnProcessing = true; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnFolderRecycleMapi"; }

  TrZuCid FolderCid;
};

// Fills This Week and Last Week from the month folders of this month and, while the current
// week reaches back into it, of last month.
class TTxnWeekFoldersPopulate : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnWeekFoldersPopulate"; }
};

// Ends the New Since period of a folder: its correspondent and/or bulk mail up to the cut-off
// is made inactive in Outlook (and read, with MarkRead), then the New Since folder starts again
// behind the newest mail it lists. No catalog transaction is open during the Outlook part.
class TTxnNewSinceFolderReset : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnNewSinceFolderReset"; }

  double MruDateTime = 0;  // UTC: the cut-off (mail dated after it stays active)
  bool ResetCorresp = false;
  bool ResetBulkMail = false;
  bool MarkRead = false;
  int32_t ResetFolderId = 0;
};
