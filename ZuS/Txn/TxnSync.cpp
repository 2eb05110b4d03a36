/*
 * Brings the catalog in line with Outlook: it files items, looks up what is stored about an item
 * or folder, adds, moves or updates folder rows, and removes stale copies of items that were
 * created again. Entry ids tie the two sides together; they are compared through the store and not
 * as plain text. A folder's parent has to be in the catalog before the folder itself, so callers
 * work from the top of the tree down. The look-ups write nothing, while folder changes and
 * stale-copy deletions run in transactions opened here.
 */
#include "ZuS/Txn/TxnSync.h"

#include <algorithm>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoStore.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppMdoStore.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Srv/SrvSession.h"

void TTxnSyncItem::ProcessServer(TSrvSession* Session) {
  if (Item) {
    // The record is started afresh, so nothing of an item handled earlier by this request remains.
    // Without an Item, Data is used as the caller filled it.
    Data = TAppSyncItemData();
    Data.BuildFields(*Item);
  }
  TAppSyncMessage Sync;
  // The request itself is passed along with the data and the session; no transaction is opened at
  // this level.
  Sync.SyncMessage(*this, Data, Session);
}

void TTxnSyncItemFind::ProcessServer(TSrvSession* Session) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TTxnSyncItemFind.ProcessServer ENTERED ");
  if (!Store) throw ELumException("Assertion failure");
  // Asked once for every item of every synchronised folder: the look-up reads the summary
  // table only, and setting up all the catalog's tables cost more than the read itself.
  TDbTables Tables;
  Tables.Summary = Session->UseTable(dbTableIdSummary);
  TDbDataSummary Summary;
  Found = TAppMessage::FindByEntryId(Tables, *Store, EntryId, Summary);
  // On a miss the other output fields keep their former values, so Found must be checked before
  // they are used.
  if (!Found) return;
  FolderEntryId = Summary.FolderEntryId;
  // EntryId is input and output: the id searched for is replaced by the one stored in the catalog.
  // A caller that reuses the request must set it again for the next item.
  EntryId = Summary.EntryId;
  ModifyDateTime = Summary.SourceModifyDateTime;
  Size = Summary.Size;
  Unread = Summary.IsUnread;
  AttachNotAvailable = Summary.AttachNotAvailable;
  IndexId = Summary.IndexId;
  IsRecycled = Summary.IsRecycled;
  MessageCid = BuildCid(zuMessageCid, 0, {0, Summary.MessageId});
}

// Compares against the fields of the last look-up, so it has meaning only after one that found the
// item. A negative size means unknown and is not compared: with 1200 stored, -1 is no change but
// 1250 is. An item whose attachments were not available counts as changed each time, which gives
// them another chance to be read.
bool TTxnSyncItemFind::HasItemChanged(double dModifyDateTime, int64_t iSize, bool bUnread,
                                      const std::string& sFolderEntryId, bool bIsRecycled) const {
  // The size too: a file written again within one tick of its file system's clock keeps its
  // times.
  return dModifyDateTime != ModifyDateTime || (iSize >= 0 && iSize != Size) || bUnread != Unread ||
         sFolderEntryId != FolderEntryId || bIsRecycled != IsRecycled || AttachNotAvailable;
}

// ---- Folders ------------------------------------------------------------------------------------

namespace {

// The client's folders name a folder by this format (the folder reads' default).
constexpr const char* C_SyncFolderNameFormat = "-2, 0 1 - 3";

// The row's folder type selects the class of the record, so it is needed before the fields can be
// filled.
std::unique_ptr<TTxnDataFolder> ClientFolder(const TDbDataFolder& Row) {
  std::unique_ptr<TTxnDataFolder> Data = CreateTxnClientFolder(Row.FolderType);
  Data->BuildFields(Row, C_SyncFolderNameFormat);
  return Data;
}

void Trace(const char* sText) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(sText);
}

}  // namespace

std::shared_ptr<const IAppEntryIdStore> SyncEntryIdStore(const TMdoStore& Store) {
  return std::make_shared<TAppMdoStore>(Store);
}

// The first match wins, so the order of the tests is the rule. The Outlook type comes first: a
// calendar inside the recycle folder stays a non-email folder. Among the configured lists spam
// precedes not-in-active, which precedes excluded, so a folder listed as both spam and excluded
// becomes a spam folder.
TeZuFolderType TTxnSyncFolder::CalcFolderType(const TMdoFolder& Folder, bool bIsRecycleFolder) {
  // A folder without a store is looked up in the configured lists under store id 0.
  const uint32_t StoreId = Folder.FStore ? Folder.FStore->FStoreId : 0;
  switch (Folder.FFolderType) {
    case mdoFolderCalendar:
    case mdoFolderContacts:
    case mdoFolderJournal:
    case mdoFolderNotes:
    case mdoFolderTasks:
      return zuSyncNonEmailFolder;
    case mdoFolderRoot:
    case mdoFolderMessageStore:
      return zuSyncMessageStoreFolder;
    case mdoFolderDeletedItems:
      return zuSyncRecycleRootFolder;
    default:
      break;
  }
  if (bIsRecycleFolder) return zuSyncRecycleFolder;
  if (TSrvCatalogConfig::IsFolderSpam(StoreId, Folder.FEntryIdString)) return zuSyncSpamFolder;
  if (TSrvCatalogConfig::IsFolderNotInActive(StoreId, Folder.FEntryIdString))
    return zuNotInActiveFolder;
  if (TSrvCatalogConfig::IsFolderExcluded(StoreId, Folder.FEntryIdString))
    return zuSyncExcludedFolder;
  if (Folder.FIsSpecialFolder) return zuSyncSystemFolder;
  return zuSyncUserFolder;
}

void TTxnSyncFolder::ProcessServer(TSrvSession* Session) {
  Trace(" TTxnSyncFolder.ProcessServer ENTERED ");
  if (!Store || !MdoFolder) throw ELumException("Assertion failure");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppMdoStore EntryIdStore(*Store);
  TMdoFolder& Outlook = *MdoFolder;

  // A folder that names no parent hangs directly below the Outlook root.
  int32_t iParentFolderId = zuOutlookRootFolder;
  if (!Outlook.FParentEntryIdString.empty()) {
    TDbDataFolder Parent;
    // A parent that is named but not catalogued is an error, raised before the transaction begins;
    // putting the folder under the root would misplace its whole branch.
    if (!TAppFolder::FindByEntryId(Tables, EntryIdStore, Outlook.FParentEntryIdString, Parent))
      throw ELumError("Parent folder not found for \"" + Outlook.GetNameA() + "\"");
    iParentFolderId = Parent.FolderId;
  }

  TDbDataFolder Folder;
  // OldEntryId finds the row of a folder whose entry id has changed. The update then stores the
  // new id in that row, where a search by the new id would miss it and add a second folder.
  const bool bFound = TAppFolder::FindByEntryId(
      Tables, EntryIdStore, OldEntryId.empty() ? Outlook.FEntryIdString : OldEntryId, Folder);
  const TeZuFolderType eFolderType = CalcFolderType(Outlook, IsRecycleFolder);

  // The row's fields that follow the Outlook folder.
  auto Fill = [&](TDbDataFolder& Row) {
    Row.FolderType = eFolderType;
    Row.SourceFolderType = Outlook.FFolderType;
    Row.StoreId = Store->FStoreId;
    Row.EntryId = Outlook.FEntryIdString;
    Row.EntryIdCrc = static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(Outlook.FEntryIdString));
    // The configured sent-items folders override the type Outlook reports, so this must follow the
    // plain assignment of SourceFolderType above.
    if (TSrvCatalogConfig::IsFolderSentItem(Store->FStoreId, Outlook.FEntryIdString)) {
      Row.SourceFolderType = mdoFolderSentItems;
      Row.DisableContactSync = true;
    }
    if (Outlook.FFolderType == mdoFolderDrafts || Outlook.FFolderType == mdoFolderOutbox) {
      Row.CountDisplay = zuDisplayTotalCount;
      Row.CountDisplayPreset = true;
    }
    // During an event sync a message store keeps the name it has in the catalog; the Outlook name
    // is taken only when there is none yet.
    if (!(SyncType == zuSyncEvent && Outlook.FFolderType == mdoFolderMessageStore) ||
        Row.FolderName.empty())
      Row.FolderName = Outlook.GetName();
  };

  Session->BeginTransaction();
  try {
    TAppFolder::LockRootFolder(Tables);
    if (bFound) {
      FolderChanged = zuUnchangedObject;
      if (iParentFolderId != 0 && iParentFolderId != Folder.ParentFolderId) {
        TAppFolder::DoMove(Tables, Folder.FolderId, iParentFolderId);
        // The move works on the table by folder id, so the row in memory is out of date and is
        // read again before the comparisons and the cid below use it.
        TAppFolder::ReadPK(Tables, Folder, dbNoLock, appException);
        FolderChanged = zuChangedObject;
      }
      if (Folder.FolderName != Outlook.GetName() || Folder.FolderType != eFolderType ||
          !Store->CompareEntryIds(Folder.EntryId, Outlook.FEntryIdString)) {
        // The update works on a copy read again under a lock, not on the row found before the
        // transaction, so fields that Fill does not touch keep their current stored values.
        TDbDataFolder Row;
        Row.FolderId = Folder.FolderId;
        TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
        Fill(Row);
        TAppFolder::Update(Tables, Row, dbFolderPrimaryKey, true);
        FolderChanged = zuChangedObject;
        // The cid and IcsState are taken from Folder at the end, so it must hold the row as it was
        // updated.
        Folder = Row;
      }
    } else {
      Folder = TDbDataFolder();
      Folder.ParentFolderId = iParentFolderId;
      Fill(Folder);
      // Inbox and sent items start as hot folders. This is set only when the row is added, so a
      // later sync does not undo a change made to it since.
      if (Store->CompareEntryIds(Outlook.FEntryIdString, Store->FInboxEntryIdString) ||
          Store->CompareEntryIds(Outlook.FEntryIdString, Store->FSentItemsEntryIdString))
        Folder.HotType = zuHot;
      if (bRebuildActive) {
        // Restoring the hot mark is optional: a failure here is swallowed and the folder is still
        // added.
        try {
          if (sRebuildHotList) {
            auto It = std::find(sRebuildHotList->begin(), sRebuildHotList->end(),
                                Outlook.FEntryIdString);
            if (It != sRebuildHotList->end()) {
              Folder.HotType = zuHot;
              // A matched entry is taken off the caller's list, so what is left at the end are the
              // hot folders not met so far.
              sRebuildHotList->erase(It);
            }
          }
        } catch (...) {
        }
      }
      TAppFolder::Add(Tables, Folder, appDuplicatesAllowed, {});
      FolderChanged = zuNewObject;
    }
    Session->EndTransaction();
    // Built after the commit, so a caller does not receive a cid for a folder that was rolled
    // back.
    FolderCid = BuildCid(zuFolderCid, Folder.RowVersion, {Folder.FolderId});
  } catch (...) {
    TLumLog::WriteLogFileNoMax(" TTxnSyncFolder.ProcessServer AbortTransaction");
    try {
      Session->AbortTransaction();
    } catch (...) {
    }
    throw;
  }
  IcsState = Folder.IcsState;
}

void TTxnSyncFolderFind::ProcessServer(TSrvSession* Session) {
  Trace(" TTxnSyncFolderFind.ProcessServer ENTERED ");
  if (!Store) throw ELumException("Assertion failure");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TAppMdoStore EntryIdStore(*Store);
  TDbDataFolder Folder;
  // Cleared first, so a null Data after the run means the folder is not in the catalog.
  Data.reset();
  if (TAppFolder::FindByEntryId(Tables, EntryIdStore, EntryId, Folder)) Data = ClientFolder(Folder);
}

void TTxnSyncFolderFind::FreeData() { Data.reset(); }

void TTxnSyncStoreRootFind::ProcessServer(TSrvSession* Session) {
  Trace(" TTxnSyncStoreRootFind.ProcessServer ENTERED ");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  Data.reset();
  TDbDataFolder Row;
  // Store roots are direct children of the Outlook root, so only that one level is scanned. The
  // first row with the store's id ends the search, and Data stays null when there is none.
  Row.ParentFolderId = zuOutlookRootFolder;
  TSQLiteTable Cursor;
  bool bFound = TAppFolder::Read(Tables, Row, dbFolderParentFolderKey, dbReadEqual, dbNoLock,
                                 appNoException, dbReadSqlFirst, Cursor);
  while (bFound && Row.ParentFolderId == zuOutlookRootFolder) {
    if (Row.StoreId == StoreId) {
      Data = ClientFolder(Row);
      return;
    }
    bFound = TAppFolder::Read(Tables, Row, dbFolderParentFolderKey, dbReadNext, dbNoLock,
                              appNoException, dbReadSqlNext, Cursor);
  }
}

void TTxnSyncStoreRootFind::FreeData() { Data.reset(); }

// ---- Stale copies of re-created items ---------------------------------------------------------

void TTxnSyncDeleteOstOldItems::ProcessServer(TSrvSession* Session) {
  Trace("TTxnSyncDeleteOstOldItems.ProcessServer ENTERED");
  if (!Store || !Item) throw ELumException("Assertion failure");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  // The checksum is the search key and only narrows the candidates; different items can share one.
  const int32_t iIdentityCrc = static_cast<int32_t>(Item->GetIdentityCrc());
  std::vector<int32_t> Marked;
  TDbDataSummary Summary;
  Summary.IdentityCrc = iIdentityCrc;
  TSQLiteTable Cursor;
  Tables.Summary->Read2(Summary, dbSummaryIdentityKey, dbReadGreaterOrEqual, dbNoLock,
                        dbReadSqlFirst, Cursor);
  while (!Tables.Summary->CheckResultEofNotFound() && Summary.IdentityCrc == iIdentityCrc) {
    // A stale copy has the same creation time but another entry id. The second test keeps the item
    // itself from being marked.
    if (Summary.CreateDateTime == Item->FCreateDateTime &&
        !Store->CompareEntryIds(Summary.EntryId, Item->FEntryIdString)) {
      bool bDelete = false;
      try {
        std::unique_ptr<TMdoItem> Old =
            TMdoItem::Read(Store, Summary.EntryId, MdoReadFlag(mdoReadOnly));
        // An old item that can still be opened is marked only if it has a source key and the store
        // is in cached mode.
        bDelete = Old && !Old->FSourceKey.empty() && Store->FIsCachedMode;
      } catch (const EMdoNotFound&) {
        // The three named exceptions count as proof that the old item is gone. Any other failure
        // leaves bDelete false, and the copy stays in the catalog.
        bDelete = true;
      } catch (const EMdoProviderFailure&) {
        bDelete = true;
      } catch (const EMdoNetworkError&) {
        bDelete = true;
      } catch (...) {
      }
      if (bDelete) {
        Marked.push_back(Summary.MessageId);
        // Recorded during the scan, before anything is deleted, and added to whatever the list
        // already holds.
        EntryIdList.push_back(TSrvCatalogConfig::IdToHex(Summary.EntryId));
      }
    }
    Tables.Summary->Read2(Summary, dbSummaryIdentityKey, dbReadNext, dbNoLock, dbReadSqlNext,
                          Cursor);
  }
  // Deletion waits until the scan is over, so the cursor does not walk an index that is changing
  // under it. Each message has its own transaction: if the second of three fails, the first stays
  // deleted, the third is not tried and the failure goes to the caller.
  for (int32_t iMessageId : Marked) {
    Session->BeginTransaction();
    try {
      TAppMessageDelete::Delete(Tables, iMessageId);
      Session->EndTransaction();
    } catch (...) {
      TLumLog::WriteLogFileNoMax(" TTxnSyncDeleteOstOldItems.ProcessServer AbortTransaction");
      try {
        Session->AbortTransaction();
      } catch (...) {
      }
      throw;
    }
  }
}
