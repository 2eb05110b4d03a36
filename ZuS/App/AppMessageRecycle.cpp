// The recycling of a message (TAppMessage), kept apart from the message records: it files the
// message's shortcuts again, which only the requests that recycle need.
#include "Lum/LumException.h"
#include "Mdo/MdoAddress.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppMessageShortcuts.h"
#include "ZuS/App/AppShortcut.h"

// Moves a message into a recycle folder: its shortcuts elsewhere are removed, then the summary
// takes over that folder as its source and the message gets a shortcut there. A message that is
// already recycled is left unchanged.
void TAppMessage::DoRecycle(TDbTables& Tables, int32_t iMessageId, int32_t iRecycleFolderId) {
  TraceEntered("TAppMessage.DoRecycle");
  TAppFolder::LockRootFolder(Tables);
  TDbDataSummary Summary;
  Summary.MessageId = iMessageId;
  ReadSummaryPK(Tables, Summary, dbLockWait, appException);
  if (Summary.IsRecycled) return;
  TDbDataFolder Folder;
  Folder.FolderId = iRecycleFolderId;
  TAppFolder::ReadPK(Tables, Folder, dbLockWait, appException);
  if (!teZuRecycleSubtree.Contains(Folder.FolderType))
    throw ELumMessage("Invalid recycle target folder");
  TDbDataDetail Detail;
  Detail.MessageId = iMessageId;
  // Must come before IsRecycled is set, because RecycleShortcuts returns at once for a summary
  // already marked as recycled. It needs no more of the detail than this unread row.
  TAppMessageShortcuts::RecycleShortcuts(Tables, Summary, Detail, Folder.FolderId);
  Summary.IsRecycled = true;
  Summary.SourceFolderId = Folder.FolderId;
  Summary.FolderEntryId = Folder.EntryId;
  ReadDetailPK(Tables, Detail, dbLockWait, appException);
  TAppShortcut::Add(Tables, Folder.FolderId, Summary, nullptr);
  Update(Tables, Summary, dbSummaryPrimaryKey, Detail, dbDetailPrimaryKey, nullptr, nullptr);
}

void TAppMessage::DoUnrecycle(TDbTables& Tables, const IAppEntryIdStore* Store,
                              int32_t iMessageId) {
  TraceEntered("TAppMessage.DoUnrecycle");
  TAppFolder::LockRootFolder(Tables);
  TDbDataSummary Summary;
  Summary.MessageId = iMessageId;
  ReadSummaryPK(Tables, Summary, dbLockWait, appException);
  if (!Summary.IsRecycled) return;
  TDbDataDetail Detail;
  Detail.MessageId = iMessageId;
  ReadDetailPK(Tables, Detail, dbLockWait, appException);
  // The flag must still be set here, since UnrecycleShortcuts does nothing for a message that is
  // not recycled. It is cleared right after, or AddShortcuts would file the message under
  // zuRecycledFolder again.
  TAppMessageShortcuts::UnrecycleShortcuts(Tables, Summary, Detail);
  Summary.IsRecycled = false;
  std::shared_ptr<const IAppEntryIdStore> Found;
  if (!Store) {
    // Found owns the looked-up store, so it must live as long as the raw pointer Store is used
    // below.
    Found = FindStore(Summary.StoreId);
    if (!Found) throw ELumError("Message store not found");
    Store = Found.get();
  }
  TMdoAddresses Addresses;
  TAppMessageAddress::DecodeAddresses(Detail, Addresses);
  TAppAttachList Attachments;
  TAppAttach::ReadMessageAttachments(Tables, iMessageId, Attachments);
  TAppMessageShortcuts Shortcuts(Tables);
  // This copy carries a nonzero MessageId, so AddShortcuts treats the message as known, not new.
  // The unread state is equal in both, so no fresh read time is stamped.
  const TDbDataSummary Previous = Summary;
  Shortcuts.AddShortcuts(Summary, Previous, Detail, *Store, &Addresses, &Attachments, zuSyncEvent,
                         true);
  Shortcuts.WriteShortcuts(Summary, nullptr);
  Update(Tables, Summary, dbSummaryPrimaryKey, Detail, dbDetailPrimaryKey, nullptr, nullptr);
}
