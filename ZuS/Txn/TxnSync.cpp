#include "ZuS/Txn/TxnSync.h"

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Srv/SrvSession.h"

void TTxnSyncItem::ProcessServer(TSrvSession* Session) {
  if (Item) {
    Data = TAppSyncItemData();
    Data.BuildFields(*Item);
  }
  TAppSyncMessage Sync;
  Sync.SyncMessage(*this, Data, Session);
}

void TTxnSyncItemFind::ProcessServer(TSrvSession* Session) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TTxnSyncItemFind.ProcessServer ENTERED ");
  if (!Store) throw ELumException("Assertion failure");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataSummary Summary;
  Found = TAppMessage::FindByEntryId(Tables, *Store, EntryId, Summary);
  if (!Found) return;
  FolderEntryId = Summary.FolderEntryId;
  EntryId = Summary.EntryId;
  ModifyDateTime = Summary.SourceModifyDateTime;
  Unread = Summary.IsUnread;
  AttachNotAvailable = Summary.AttachNotAvailable;
  IndexId = Summary.IndexId;
  IsRecycled = Summary.IsRecycled;
  MessageCid = BuildCid(zuMessageCid, 0, {0, Summary.MessageId});
}

bool TTxnSyncItemFind::HasItemChanged(double dModifyDateTime, bool bUnread,
                                      const std::string& sFolderEntryId, bool bIsRecycled) const {
  return dModifyDateTime != ModifyDateTime || bUnread != Unread ||
         sFolderEntryId != FolderEntryId || bIsRecycled != IsRecycled || AttachNotAvailable;
}
