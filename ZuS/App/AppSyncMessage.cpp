#include "ZuS/App/AppSyncMessage.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppIndexFeed.h"
#include "ZuS/App/AppItemAddress.h"
#include "ZuS/App/AppMdoStore.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppMessageShortcuts.h"
#include "ZuS/App/AppSubject.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Tables/BtrTableItemIndex.h"

namespace {

bool FullLogging() { return bKepFullLogging; }

void Trace(const char* sText) {
  if (FullLogging()) TLumLog::WriteLogFileNoMax(sText);
}

}  // namespace

// ---- The item's data ----------------------------------------------------------------------------

void TAppSyncItemData::BuildFields(TMdoItem& Item) {
  if (Item.FStore) {
    Store = std::make_shared<TAppMdoStore>(*Item.FStore);
    IsExchangeStore = Item.FStore->GetIsExchangeStore();
    IsOffline = Item.FStore->FIsOffline;
  }
  OstEvents = OutlookConfig && OutlookConfig->OL07SP2OstEvents();
  ItemType = Item.ItemType();
  MessageType = Item.FMessageClassInfo.MessageType;
  ContactType = Item.FMessageClassInfo.ContactType;
  MessageClass = Item.FMessageClass;
  EntryId = Item.FEntryIdString;
  FolderEntryId = Item.FFolderEntryIdString;
  IdentityCrc = Item.GetIdentityCrc();
  CreateDateTime = Item.FCreateDateTime;
  ModifyDateTime = Item.FModifyDateTime;
  Size = Item.FSize;
  Flag = Item.FFlag;
  FlagText = Item.FFlagText;
  Subject = Item.FSubject;
  SubjectPrefix = Item.FSubjectPrefix;
  Categories = Item.FormatCategories(u"\n");

  if (auto* Msg = dynamic_cast<TMdoMessage*>(&Item)) {
    IsMessage = true;
    Direction = Msg->FDirection;
    IsUnread = Msg->Has(mdoMessageIsUnread);
    IsUnsent = Msg->Has(mdoMessageIsUnsent);
    IsSubmitted = Msg->Has(mdoMessageIsSubmitted);
    IsReplied = Msg->Has(mdoMessageIsReplied) || Msg->Has(mdoMessageIsRepliedAll);
    IsForwarded = Msg->Has(mdoMessageIsForwarded);
    IsKept = Msg->Has(mdoMessageIsKept);
    Priority = Msg->FPriority;
    Importance = Msg->FImportance;
    Sensitivity = Msg->FSensitivity;
    RemoteDownload = Msg->FRemoteDownload;
    RemoteDelete = Msg->FRemoteDelete;
    ToDo = Msg->FToDo;
    Active = Msg->FActive;
    IsSigned = Msg->FIsSigned;
    IsEncrypted = Msg->FIsEncrypted;
    SendDateTime = Msg->FSendDateTime;
    ReceiveDateTime = Msg->FReceiveDateTime;
    DoLaterDateTime = Msg->FDoLaterDateTime;
    ThreadTopic = Msg->FThreadTopic;
    ThreadIndexGUID = Msg->FThreadIndexGUID;
    NoteId = Msg->FNoteId;
    // Filed status: the default store's standard mail folders are compared for every store.
    if (TMdoSession::Exists() && TMdoSession::Instance().FDefaultStore) {
      const TMdoStore& Default = *TMdoSession::Instance().FDefaultStore;
      HasDefaultStore = true;
      DefaultStore = std::make_shared<TAppMdoStore>(Default);
      for (const std::string* Id : {&Default.FInboxEntryIdString, &Default.FSentItemsEntryIdString,
                                    &Default.FOutboxEntryIdString, &Default.FDraftsEntryIdString})
        if (!Id->empty() && Default.CompareEntryIds(FolderEntryId, *Id)) InDefaultMailFolder = true;
    }
  } else if (Item.ItemType() == mdoItemContact) {
    IsContact = true;
  }
  if (IsMessage || IsContact) {
    TMdoAttachments& List = Item.GetAttachments();
    HasAttachment = List.HasAttachment();
    AttachNotAvailable = List.NotAvailable();
    for (int i = 0; i < List.GetCount(); ++i) {
      auto Row = std::make_unique<TDbDataAttach>();
      Row->BuildFields(*List.GetAttachment(i));
      Row->AttachmentId = static_cast<uint16_t>(i);
      Row->HasVData = true;
      Attachments.push_back(std::move(Row));
    }
    Item.GetAddresses();
    Addresses = std::move(Item.FAddresses);
  }
  // The filing queues every item but a contact for the word index.
  IAppIndexFeed* Feed = IsContact ? nullptr : AppIndexFeed();
  if (Feed && Feed->KeepsTexts()) {
    try {
      TMdoBody& Body = Item.GetBody();
      TrAppIndexText Text;
      Text.Text = Body.GetIndexStream();
      // As the word index's reader keeps it: without the terminating zero.
      while (!Text.Text.empty() && Text.Text.back() == u'\0') Text.Text.pop_back();
      Text.ConvertError = Body.FIndexConvertError;
      Text.CodePage = Item.FCodePage;
      Text.BodyType = Body.FIndexStreamType;
      IndexTextToken = Feed->KeepText(EntryId, ModifyDateTime, Text);
    } catch (...) {
      // The word index's reader reads the item and meets the error where it always has.
    }
  }
}

// ---- Filing -------------------------------------------------------------------------------------

TAppSyncMessage::TAppSyncMessage() = default;
TAppSyncMessage::~TAppSyncMessage() = default;

std::u16string TAppSyncMessage::CleanThreadTopic(const std::u16string& Topic) {
  std::u16string s = Topic;
  auto Lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
  for (;;) {
    if (s.size() < 4) break;
    const std::u16string Head{Lower(s[0]), Lower(s[1]), s[2], s[3]};
    if (Head != u"re: " && Head != u"fw: ") break;
    s.erase(0, 4);
  }
  while (!s.empty() && s.back() <= u' ') s.pop_back();
  return s;
}

int32_t TAppSyncMessage::CalcConversationCrc(const std::u16string& ThreadTopic,
                                             const std::array<uint8_t, 16>& Guid, int32_t iMode) {
  auto GuidText = [&] {
    // The standard text form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, the first three groups
    // little-endian as a GUID stores them.
    char Buf[40];
    std::snprintf(Buf, sizeof Buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid[3],
                  Guid[2], Guid[1], Guid[0], Guid[5], Guid[4], Guid[7], Guid[6], Guid[8], Guid[9],
                  Guid[10], Guid[11], Guid[12], Guid[13], Guid[14], Guid[15]);
    std::u16string W;
    for (const char* p = Buf; *p; ++p) W.push_back(char16_t(*p));
    return W;
  };
  std::u16string Text;
  switch (iMode) {
    case 1: Text = CleanThreadTopic(ThreadTopic) + GuidText(); break;
    case 2: Text = GuidText(); break;
    case 3: Text = CleanThreadTopic(ThreadTopic); break;
    default: return -1;
  }
  std::string Bytes;
  Bytes.reserve(Text.size() * 2);
  for (char16_t c : Text) {
    Bytes.push_back(char(c & 0xFF));
    Bytes.push_back(char(c >> 8));
  }
  return static_cast<int32_t>(TAppAddress::Crc32Register(Bytes));
}

int32_t TAppSyncMessage::ResolveNoteId(int32_t iNoteId) {
  if (iNoteId == 0) return 0;
  std::error_code Error;
  const std::string Note = MakeMessageNoteFileName(iNoteId, ".note");
  if (std::filesystem::exists(Note, Error)) return iNoteId;
  const std::string Temp = MakeMessageNoteFileName(iNoteId, ".temp");
  if (std::filesystem::exists(Temp, Error)) {
    std::filesystem::rename(Temp, Note, Error);
    if (!Error) return iNoteId;
  }
  return 0;
}

bool TAppSyncMessage::IsItemFiled() {
  if (!Item->HasDefaultStore) return true;
  if (Item->InDefaultMailFolder) return false;
  if (TZuConfiguration::Instance().NoFiledStatus().AsBoolean()) return true;
  try {
    TDbDataFolder Folder;
    if (!Item->DefaultStore ||
        !TAppFolder::FindByEntryId(Tables, *Item->DefaultStore, Item->FolderEntryId, Folder))
      return true;
    TDbDataFolder Parent;
    Parent.FolderId = Folder.ParentFolderId;
    if (!TAppFolder::ReadPK(Tables, Parent, dbNoLock, appNoException)) return true;
    return !(Parent.SourceFolderType >= mdoFolderDrafts && Parent.SourceFolderType <= mdoFolderSentItems);
  } catch (...) {
    return true;
  }
}

void TAppSyncMessage::SyncMessage(TAppSyncItemRequest& Request, TAppSyncItemData& Data,
                                  TSrvSession* Session) {
  Trace(" TAppSyncMessage.SyncMessage ENTERED ");
  Txn = &Request;
  Item = &Data;
  Session->UseCoreTables(Tables);

  Summary.HasVData = true;
  Detail.HasVData = true;
  Summary.StoreId = Data.Store ? Data.Store->StoreId() : 0;
  Summary.IdentityCrc = static_cast<int32_t>(Data.IdentityCrc);
  Summary.ItemType = Data.ItemType;
  Summary.IsRecycled = Request.IsRecycled;
  Summary.Flag = Data.Flag;
  Summary.FlagText = Data.FlagText;
  Summary.HasAttachment = Data.HasAttachment;
  Summary.SourceModifyDateTime = Data.ModifyDateTime;
  Summary.CreateDateTime = Data.CreateDateTime;
  Summary.Categories = Data.Categories;
  Summary.EntryId = Data.EntryId;
  Summary.FolderEntryId = Data.FolderEntryId;
  Summary.Size = static_cast<int32_t>(Data.Size);
  Summary.Subject = Data.Subject;
  Summary.SubjectPrefixLength = static_cast<uint16_t>(Data.SubjectPrefix.size());
  // No subject keeps a message out of the catalog: the store's own internal items are no
  // messages or contacts and end below.
  if (TSrvCatalogConfig::IsFolderSpam(Summary.StoreId, Summary.FolderEntryId))
    Summary.SpamType = zuSpamFolder;
  else if (TSrvCatalogConfig::IsFolderNotInActive(Summary.StoreId, Summary.FolderEntryId))
    Summary.SpamType = zuNotActiveMailFolder;
  if (RunParameters && RunParameters->PrivateFeatures() &&
      Summary.Subject.find(u"{PRI") != std::u16string::npos)
    Summary.Color = 1;
  Detail.MessageClass = Data.MessageClass;
  Detail.Notes.clear();

  if (Data.IsMessage) {
    Summary.MessageType = Data.MessageType;
    Detail.MessageType = Data.MessageType;
    Summary.Direction = Data.Direction;
    Summary.RawDirection = Data.Direction;
    Summary.IsUnread = Data.IsUnread;
    Summary.IsUnsent = Data.IsUnsent;
    Summary.Submitted = Data.IsSubmitted;
    Summary.Replied = Data.IsReplied;
    Summary.Forwarded = Data.IsForwarded;
    Summary.Keep = Data.IsKept;
    Summary.Priority = Data.Priority;
    Summary.Importance = Data.Importance;
    Summary.Sensitivity = Data.Sensitivity;
    Summary.RemoteDownload = Data.RemoteDownload;
    Summary.RemoteDelete = Data.RemoteDelete;
    Summary.ToDo = Data.ToDo;
    Summary.Active = Data.Active;
    Summary.IsSigned = Data.IsSigned;
    Summary.IsEncrypted = Data.IsEncrypted;
    Summary.SendDateTime = Data.SendDateTime;
    Summary.ReceiveDateTime = Data.ReceiveDateTime;
    Summary.ToDoDateTime = Data.DoLaterDateTime;
    Summary.ConversationCrc = CalcConversationCrc(
        Data.ThreadTopic, Data.ThreadIndexGUID,
        TZuConfiguration::Instance().ConversationMatchMode().AsInteger());
    Summary.NoteId = ResolveNoteId(Data.NoteId);
    Detail.Topic = Data.ThreadTopic;
  } else if (Data.IsContact) {
    Summary.ContactType = Data.ContactType;
  } else {
    return;
  }
  Summary.AttachNotAvailable = Data.AttachNotAvailable;
  Detail.AttachCount = static_cast<uint16_t>(Data.Attachments.size());
  Detail.AttachmentInfo.clear();
  for (size_t i = 0; i < Data.Attachments.size(); ++i) {
    if (i > 0) Detail.AttachmentInfo.push_back(u'\n');
    Detail.AttachmentInfo += Data.Attachments[i]->AttachmentName;
  }
  Addresses = Data.Addresses.get();
  if (!Data.Store) throw ELumException("Assertion failure");

  Session->BeginTransaction();
  try {
    TAppFolder::LockRootFolder(Tables);
    if (Data.IsMessage) Summary.IsFiled = IsItemFiled();
    Shortcuts = std::make_unique<TAppMessageShortcuts>(Tables);
    Request.ItemChanged = LookupMessage();
    const bool bOfflineNew = Request.ItemChanged == zuNewObject &&
                             Request.EventType == zuEventModify && Request.OldEntryId.empty() &&
                             Data.IsExchangeStore && Data.IsOffline &&
                             Data.OstEvents;
    if (!bOfflineNew) OrganizeMessage();
    Shortcuts.reset();
    Session->EndTransaction();
    Request.IndexId = Summary.IndexId;
    Request.ItemCid = BuildCid(zuMessageCid, Detail.RowVersion, {0, Summary.MessageId});
    Request.RetryDateTime = Detail.RetryDateTime;
    if (Addresses) TAppMessageAddress::DropAddressInfo(*Addresses);
  } catch (...) {
    if (Addresses) TAppMessageAddress::DropAddressInfo(*Addresses);
    Shortcuts.reset();
    TLumLog::WriteLogFileNoMax(" TAppSyncMessage.SyncMessage AbortTransaction");
    Session->AbortTransaction();
    throw;
  }
}

TeZuObjectChanged TAppSyncMessage::LookupMessage() {
  Trace(" TAppSyncMessage.LookupMessage ENTERED ");
  const std::string& EntryId = Txn->OldEntryId.empty() ? Summary.EntryId : Txn->OldEntryId;
  return TAppMessage::FindByEntryId(Tables, *Item->Store, EntryId, OldSummary) ? zuChangedObject
                                                                                : zuNewObject;
}

void TAppSyncMessage::OrganizeMessage() {
  if (Txn->ItemChanged == zuNewObject) {
    const TeMdoActive PrevActive = Summary.Active;
    AddMessage_Phase1();
    if (Summary.MessageId != Detail.MessageId)
      throw ELumException("AppSyncMessage.OrganizeMessage failed; Summary.MessageId: " +
                          std::to_string(Summary.MessageId) +
                          "; Detail.MessageId: " + std::to_string(Detail.MessageId));
    if (Detail.MessageId <= 0) return;
    AddItemIndex();
    DoCommonOrganizeLogic();
    SetRetryInfoNewMessage();
    TAppMessage::SetRetryInfo(Summary, Detail);
    AddMessage_Phase2();
    const TeZuHotType eHot = Shortcuts->WriteShortcuts(Summary, nullptr);
    if (Summary.Direction == mdoDirectionReceive && PrevActive == mdoActiveNone &&
        Txn->EventType != zuEventMove && Txn->EventType != zuEventCopy &&
        ZuEventQueueActive(Tables.EventQueue))
      Tables.EventQueue->QueueNewMailEvent(Summary, eHot);
    return;
  }
  UnorganizeOldMessage();
  DoCommonOrganizeLogic();
  TAppMessage::SetRetryInfo(Summary, Detail);
  Shortcuts->WriteShortcuts(Summary, &OldSummary);
  UpdateMessage();
}

void TAppSyncMessage::AddMessage_Phase1() {
  TAppMessage::SetCalculatedFields(Summary, Detail, *Item->Store);
  Summary.MessageId = 0;
  {
    TSQLiteLockGuard Guard;
    Tables.Summary->Add(Summary, dbSummaryPrimaryKey);
    Tables.Summary->CheckResult();
    if (Summary.MessageId == 0) Summary.MessageId = static_cast<int32_t>(Tables.Summary->GetLastInsertRowId());
    Detail.MessageId = static_cast<int32_t>(Tables.Summary->GetLastInsertRowId());
  }
  FAddedIds = TBtrTableSummary::IdColumnsOf(Summary);
  if (Summary.MessageId < 1)
    throw ELumException("Summaray Add failed; Summary.MessageId: " + std::to_string(Summary.MessageId));
}

void TAppSyncMessage::AddMessage_Phase2() {
  TAppMessage::SetCalculatedFields(Summary, Detail, *Item->Store);
  Tables.Detail->Add(Detail, dbDetailPrimaryKey);
  Tables.Detail->CheckResult();
  // Written again with what the filing learnt: the item index id, the mail class, the
  // direction and the folders; the other id columns are as Phase1 added them.
  if (auto* Table = dynamic_cast<TBtrTableSummary*>(Tables.Summary))
    Table->UpdateChangedIds(Summary, FAddedIds);
  else
    Tables.Summary->Update(Summary, dbSummaryPrimaryKey);
  Tables.Summary->CheckResult();
}

namespace {

// While an item of a batch is filed (TAppSyncBatch::File), a read of the item index's deleted
// rows that found none is kept for the thread: every new message asks for a row to reuse, and
// in a catalog without deleted rows each later read in the transaction would find none again.
// It holds while no write that could make such a row began
// (TBtrTableItemIndex::DeletedRowWriteCount) and is forgotten at the batch's transaction ends,
// its next begin and an item's rollback.
class TKeptNoDeletedItemIndex {
 public:
  void SetActive(bool bActive) { FActive = bActive; }
  void Forget() { FKept = false; }
  bool Holds() const {
    return FActive && FKept && FWrites == TBtrTableItemIndex::DeletedRowWriteCount();
  }
  // WritesBefore: the count read before the read, so a write that began meanwhile keeps nothing.
  void Keep(uint64_t WritesBefore) {
    if (!FActive || WritesBefore != TBtrTableItemIndex::DeletedRowWriteCount()) return;
    FKept = true;
    FWrites = WritesBefore;
  }

 private:
  bool FActive = false;
  bool FKept = false;
  uint64_t FWrites = 0;
};

thread_local TKeptNoDeletedItemIndex tNoDeletedItemIndex;

}  // namespace

void TAppSyncMessage::AddItemIndex() {
  TDbTable& Table = *Tables.ItemIndex;
  TDbDataItemIndex Row;
  bool bFound = false;
  // With the table's SQL trace on, every read is made, so the log shows each one.
  if (!(Table.FIsSqlEnabled && !Table.FIsSqlLogging && tNoDeletedItemIndex.Holds())) {
    const uint64_t iWritesBefore = TBtrTableItemIndex::DeletedRowWriteCount();
    TSQLiteTable Cursor;
    Table.Read2(Row, dbItemIndexDeleteKey, dbReadFirst, dbLockWait, dbReadSqlFirst, Cursor);
    bFound = !Table.CheckResultEofNotFound();
    if (!bFound && Table.FIsSqlEnabled) tNoDeletedItemIndex.Keep(iWritesBefore);
  }
  Row.MessageId = Detail.MessageId;
  Row.StoreId = Summary.StoreId;
  Tables.Timestamp->PutUTCDateTime(Summary.ReceiveDateTime);
  Row.ReceiveDateSortKey = Tables.Timestamp->GetSortKey();
  TSrvCatalogState* State = TSrvCatalogState::Instance();
  if (bFound && State && State->FStartupDateTime > Row.DeleteDateTime) {
    Row.DeleteDateTime = 0;
    Table.Update(Row, dbItemIndexPrimaryKey);
  } else {
    Row.IndexId = 0;
    Row.DeleteDateTime = 0;
    TSQLiteLockGuard Guard;
    Table.Add(Row, dbItemIndexPrimaryKey);
    if (Row.IndexId == 0) Row.IndexId = static_cast<int32_t>(Table.GetLastInsertRowId());
  }
  Table.CheckResult();
  Summary.IndexId = Row.IndexId;
}

void TAppSyncMessage::SetRetryInfoNewMessage() {
  if (Summary.Direction == mdoDirectionReceive && Item->IsMessage &&
      Item->Active == mdoActiveNone && Summary.Active != Item->Active) {
    Detail.RetrySetActive = true;
    Detail.RetryDateTime = UTCNow();
  }
}

void TAppSyncMessage::UnorganizeOldMessage() {
  Trace("TAppSyncMessage.UnorganizeOldMessage ENTERED");
  OldDetail.MessageId = OldSummary.MessageId;
  {
    TSQLiteTable Cursor;
    TAppMessage::ReadDetail(Tables, OldDetail, dbDetailPrimaryKey, dbReadEqual, dbLockWait,
                            appException, dbReadSqlPK, Cursor);
  }
  if (Summary.IsRecycled == OldSummary.IsRecycled)
    Shortcuts->DeleteShortcuts(OldSummary.MessageId);
  else if (Summary.IsRecycled)
    TAppMessageShortcuts::RecycleShortcuts(Tables, OldSummary, OldDetail, 0);
  else
    TAppMessageShortcuts::UnrecycleShortcuts(Tables, OldSummary, OldDetail);

  Summary.HasVData = OldSummary.HasVData;
  Summary.MessageId = OldSummary.MessageId;
  Summary.IndexId = OldSummary.IndexId;
  Summary.MdnState = OldSummary.MdnState;
  Summary.MailClass = OldSummary.MailClass;
  Summary.ReadDateTime = Summary.IsUnread ? 0 : OldSummary.ReadDateTime;
  if (Item->IsMessage && Item->Active == mdoActiveNone) Summary.Active = OldSummary.Active;

  if (Summary.AttachNotAvailable) {
    Detail.AttachCount = OldDetail.AttachCount;
    Detail.AttachmentInfo = OldDetail.AttachmentInfo;
    Item->Attachments.clear();
    TAppMessageDelete::DeleteAttachments(Tables, OldSummary.MessageId, &Item->Attachments);
  } else {
    TAppMessageDelete::DeleteAttachments(Tables, OldDetail.MessageId, nullptr);
  }
  Detail.HasVData = OldDetail.HasVData;
  Detail.RowVersion = OldDetail.RowVersion;
  IncrementWordWithWrap(Detail.RowVersion);
  Detail.MessageId = OldDetail.MessageId;
  Detail.RetryDateTime = OldDetail.RetryDateTime;
  Detail.RetryCount = OldDetail.RetryCount;
  Detail.RetrySetActive = OldDetail.RetrySetActive;
  if (Summary.ItemType == mdoItemContact)
    TAppItemAddress::DeleteAddresses(Tables, OldSummary.MessageId);
}

void TAppSyncMessage::UpdateMessage() {
  TAppMessage::SetCalculatedFields(Summary, Detail, *Item->Store);
  TAppMessage::UpdateDetail(Tables, Detail, dbDetailPrimaryKey);
  TAppMessage::UpdateSummaryNoEvent(Tables, Summary, dbSummaryPrimaryKey);
  if (ZuEventQueueActive(Tables.EventQueue))
    Tables.EventQueue->QueueSummaryEvent(zuEventSummaryModify, Summary, &OldSummary, &Detail,
                                         &OldDetail, false);
}

void TAppSyncMessage::DoCommonOrganizeLogic() {
  if (!Item->IsContact) {
    TAppMessageContent::AddAttachments(Tables, Summary, &Item->Attachments);
    if (IAppIndexFeed* Feed = AppIndexFeed()) {
      Feed->Queue(Tables, Summary.MessageId);
      Feed->BindText(Summary.MessageId, Item->IndexTextToken);
    }
    Shortcuts->AddShortcuts(Summary, OldSummary, Detail, *Item->Store, Addresses,
                            &Item->Attachments, Txn->SyncType, true);
  } else if (Summary.ContactType == mdoContactPerson && Addresses) {
    TAppItemAddress::AddAddresses(Tables, Summary.MessageId, *Addresses);
  }
}

// ---- TAppSyncBatch ------------------------------------------------------------------------------

namespace {

constexpr char C_ItemSavepoint[] = "KfFileItem";

// The page cache is the connection's, not a batch's: batches of several threads may overlap,
// so the first one sizes it and the last one to end gives it back its earlier size.
std::mutex GPageCacheLock;
int32_t GPageCacheUsers = 0;
int64_t GPageCacheBefore = 0;

// Each item's savepoint journals the pages the item changes (some fifty) so that a failed item
// can be rolled back alone. SQLite keeps that journal in memory only up to 64 KiB and then
// writes it to a temporary file, rewritten for every item: most of the filing's writes. While
// batches live the connection keeps its temporary storage in memory, as the page cache, under
// the same lock: the journal is emptied at each item's release, so it holds one item's pages.
int32_t GTempStoreUsers = 0;
int64_t GTempStoreBefore = -1;  // -1: the setting could not be changed (a transaction was open)

void ExecOrRaise(const std::string& sSQL) {
  const int32_t iResult = CatalogSqlDb->ExecSQL(sSQL);
  if (iResult != SQLITE_OK && iResult != SQLITE_DONE)
    CatalogSqlDb->RaiseError("Error SQLite " + sSQL + "; result: " + std::to_string(iResult), sSQL);
}

}  // namespace

TAppSyncBatch::TAppSyncBatch() : TAppSyncBatch(TrOptions()) {}

TAppSyncBatch::TAppSyncBatch(const TrOptions& Options) : FOptions(Options) {
  if (FOptions.MaxItems < 1) FOptions.MaxItems = 1;
  if (CatalogSqlDb) {
    std::lock_guard<std::mutex> Guard(GPageCacheLock);
    if (GTempStoreUsers++ == 0) GTempStoreBefore = KeepTempStoreInMemory();
    FTempStoreSet = true;
  }
  if (FOptions.PageCacheMB > 0 && CatalogSqlDb) {
    std::lock_guard<std::mutex> Guard(GPageCacheLock);
    const int64_t iBefore = SizePageCache(FOptions.PageCacheMB);
    if (GPageCacheUsers++ == 0) GPageCacheBefore = iBefore;
    FCacheSized = true;
  }
}

TAppSyncBatch::~TAppSyncBatch() {
  try {
    Commit();
  } catch (const std::exception& E) {
    TLumLog::WriteLogFileNoMax(std::string("TAppSyncBatch commit EXCEPT: ") + E.what());
  }
  if (FCacheSized && CatalogSqlDb) {
    try {
      std::lock_guard<std::mutex> Guard(GPageCacheLock);
      if (--GPageCacheUsers == 0) RestorePageCache(GPageCacheBefore);
    } catch (const std::exception& E) {
      TLumLog::WriteLogFileNoMax(std::string("TAppSyncBatch page cache EXCEPT: ") + E.what());
    }
  }
  if (FTempStoreSet && CatalogSqlDb) {
    std::lock_guard<std::mutex> Guard(GPageCacheLock);
    if (--GTempStoreUsers == 0) RestoreTempStore(GTempStoreBefore);
  }
}

int64_t TAppSyncBatch::KeepTempStoreInMemory() {
  if (!CatalogSqlDb) return -1;
  try {
    const int64_t iOld = CatalogSqlDb->GetTableValue("PRAGMA temp_store");
    if (iOld != 2) CatalogSqlDb->ExecSQL("PRAGMA temp_store = MEMORY");
    return iOld;
  } catch (const std::exception& E) {
    // SQLite refuses the change inside a transaction; the batch then files as it always did.
    TLumLog::WriteLogFileNoMax(std::string("TAppSyncBatch temp_store EXCEPT: ") + E.what());
    return -1;
  }
}

void TAppSyncBatch::RestoreTempStore(int64_t TempStore) {
  if (!CatalogSqlDb || TempStore < 0 || TempStore == 2) return;
  try {
    CatalogSqlDb->ExecSQL("PRAGMA temp_store = " + std::to_string(TempStore));
  } catch (const std::exception& E) {
    TLumLog::WriteLogFileNoMax(std::string("TAppSyncBatch temp_store EXCEPT: ") + E.what());
  }
}

int64_t TAppSyncBatch::SizePageCache(int32_t MB) {
  if (!CatalogSqlDb) return 0;
  const int64_t iOld = CatalogSqlDb->GetTableValue("PRAGMA cache_size");
  const int64_t iOldKiB = PageCacheBytes() / 1024;
  const int64_t iNewKiB = int64_t(MB) * 1024;
  // Never smaller: a cache already that large serves the batch as well.
  if (iNewKiB > iOldKiB) ExecOrRaise("PRAGMA cache_size = -" + std::to_string(iNewKiB));
  return iOld;
}

int64_t TAppSyncBatch::PageCacheBytes() {
  if (!CatalogSqlDb) return 0;
  const int64_t iSize = CatalogSqlDb->GetTableValue("PRAGMA cache_size");
  const int64_t iPageSize = CatalogSqlDb->GetTableValue("PRAGMA page_size");
  return iSize < 0 ? -iSize * 1024 : iSize * iPageSize;
}

void TAppSyncBatch::RestorePageCache(int64_t CacheSize) {
  if (!CatalogSqlDb) return;
  ExecOrRaise("PRAGMA cache_size = " + std::to_string(CacheSize));
}

void TAppSyncBatch::Begin() {
  if (!CatalogSqlDb) throw ELumException("Assertion failure");
  // A batch owns its transaction: one begun by someone else would be committed by us.
  if (CatalogSqlDb->IsTransactionOpen()) throw ELumException("Assertion failure");
  CatalogSqlDb->BeginTransaction();
  // Whatever was looked up before belongs to an earlier transaction.
  TAppFolder::ForgetBatchLookups();
  TAppAddress::ForgetBatchLookups();
  TAppSubject::ForgetBatchLookups();
  tNoDeletedItemIndex.Forget();
  // The items looked up ahead inside the transaction and found absent are filed without a
  // second read of the summary table.
  TBtrTableSummary::BeginKeptAbsences();
  FOpen = true;
  FPending = 0;
  FEarliestModify = 0;
  FOpenedAt = std::chrono::steady_clock::now();
}

void TAppSyncBatch::Lose(int32_t iItems) {
  const double Earliest = FEarliestModify;
  FEarliestModify = 0;
  if (iItems <= 0) return;
  FLost += iItems;
  TLumLog::WriteLogFileNoMax("TAppSyncBatch lost " + std::to_string(iItems) + " filed items");
  if (FLossHandler) FLossHandler(iItems, Earliest);
}

bool TAppSyncBatch::File(const std::function<void()>& FileOne, double ItemModifyUtc) {
  if (!FOpen) Begin();
  RunItemStatement(siSavepoint);
  // The folder rows' counts and dates wait for the commit (or the next write of the row that
  // needs them): each message rewrote some six of them.
  TBtrTableFolder::BeginBatchItem();
  // The folder look-ups' answers (store folder, month and attachment folders) hold for the
  // transaction's later items as well.
  TAppFolder::BeginBatchLookups();
  // So do the address look-ups that found no row, and the subject rules' absence.
  TAppAddress::BeginBatchLookups();
  TAppSubject::BeginBatchLookups();
  tNoDeletedItemIndex.SetActive(true);
  try {
    FileOne();
    TAppFolder::EndBatchLookups();
    TAppAddress::EndBatchLookups();
    TAppSubject::EndBatchLookups();
    tNoDeletedItemIndex.SetActive(false);
    RunItemStatement(siRelease);
    TBtrTableFolder::EndBatchItem(false);
  } catch (...) {
    ++FFailed;
    // A folder the item added goes with it.
    TAppFolder::EndBatchLookups();
    TAppFolder::ForgetBatchLookups();
    TAppAddress::EndBatchLookups();
    TAppSubject::EndBatchLookups();
    TAppAddress::ForgetBatchLookups();
    TAppSubject::ForgetBatchLookups();
    tNoDeletedItemIndex.SetActive(false);
    tNoDeletedItemIndex.Forget();
    // A row the item deleted or rewrote comes back with the rollback.
    TBtrTableSummary::ForgetKeptAbsences();
    try {
      RunItemStatement(siRollbackTo);
      // The rows kept back go back with the item, as the rows it wrote do.
      TBtrTableFolder::EndBatchItem(true);
      RunItemStatement(siRelease);
    } catch (const std::exception& E) {
      // SQLite ended the transaction itself (a full disk, say): the batch is lost with it.
      TLumLog::WriteLogFileNoMax(std::string("TAppSyncBatch item rollback EXCEPT: ") + E.what());
      Rollback();
    }
    throw;
  }
  ++FPending;
  if (ItemModifyUtc > 0 && (FEarliestModify == 0 || ItemModifyUtc < FEarliestModify))
    FEarliestModify = ItemModifyUtc;
  const bool bFull = FPending >= FOptions.MaxItems;
  const bool bOld = FOptions.MaxMilliseconds > 0 &&
                    std::chrono::steady_clock::now() - FOpenedAt >=
                        std::chrono::milliseconds(FOptions.MaxMilliseconds);
  if (!bFull && !bOld) return false;
  Commit();
  return true;
}

void TAppSyncBatch::RunItemStatement(TeItemStatement eWhich) {
  static const std::string C_Text[3] = {std::string("SAVEPOINT ") + C_ItemSavepoint,
                                        std::string("RELEASE ") + C_ItemSavepoint,
                                        std::string("ROLLBACK TO ") + C_ItemSavepoint};
  const std::string& sSQL = C_Text[eWhich];
  TSQLiteLockGuard Lock;
  sqlite3_stmt*& Stmt = FItemStatements[eWhich];
  if (!Stmt && sqlite3_prepare_v3(CatalogSqlDb->DB(), sSQL.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                  &Stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(Stmt);
    Stmt = nullptr;
    ExecOrRaise(sSQL);  // reports the error as it always has
    return;
  }
  const int iResult = sqlite3_step(Stmt);
  sqlite3_reset(Stmt);
  if (iResult != SQLITE_DONE && iResult != SQLITE_ROW)
    CatalogSqlDb->RaiseError("Error SQLite " + sSQL + "; result: " + std::to_string(iResult), sSQL);
}

void TAppSyncBatch::FinalizeItemStatements() {
  TSQLiteLockGuard Lock;
  for (sqlite3_stmt*& Stmt : FItemStatements) {
    sqlite3_finalize(Stmt);
    Stmt = nullptr;
  }
}

void TAppSyncBatch::Commit() {
  if (!FOpen) return;
  FOpen = false;
  // Once the transaction ends, other threads may change the folders and addresses.
  TAppFolder::ForgetBatchLookups();
  TAppAddress::ForgetBatchLookups();
  TAppSubject::ForgetBatchLookups();
  tNoDeletedItemIndex.Forget();
  TBtrTableSummary::EndKeptAbsences();
  FinalizeItemStatements();
  const int32_t iPending = FPending;
  FPending = 0;
  try {
    CatalogSqlDb->Commit();  // a failing commit rolls back and ends the transaction
  } catch (...) {
    Lose(iPending);
    throw;
  }
  FEarliestModify = 0;
  FCommitted += iPending;
  ++FCommits;
  // The lock is not fair: without a pause the next batch would take it again before a thread
  // that waits for it wakes up. Give the waiters their turn, for a short while at most.
  const uint32_t iWaiting = TSQLiteLock::WaitingThreads();
  if (iWaiting > 0) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (TSQLiteLock::WaitingThreads() >= iWaiting && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::yield();
  }
  if (FCommitHandler) FCommitHandler();
}

void TAppSyncBatch::Rollback() {
  TAppFolder::ForgetBatchLookups();
  TAppAddress::ForgetBatchLookups();
  TAppSubject::ForgetBatchLookups();
  tNoDeletedItemIndex.Forget();
  TBtrTableSummary::EndKeptAbsences();
  if (!FOpen) return;
  FOpen = false;
  FinalizeItemStatements();
  const int32_t iPending = FPending;
  FPending = 0;
  if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) CatalogSqlDb->Rollback();
  Lose(iPending);
}
