#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Mdo/MdoAddress.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TMdoItem;
class TSrvSession;
class TAppMessageShortcuts;

// What filing needs of one Outlook item, read on the synchronising thread before the request
// runs: the catalog takes nothing from the MAPI objects while it holds the writer lock, and a
// caller may read many items first and file them later (the store synchronisation's batches).
struct TAppSyncItemData {
  // Fills every field from the item (its addresses move into this record).
  void BuildFields(TMdoItem& Item);

  std::shared_ptr<const IAppEntryIdStore> Store;  // the item's store
  bool IsExchangeStore = false;
  bool IsOffline = false;
  // Outlook reports the offline store's events completely (Outlook 2007 SP2 and later).
  bool OstEvents = false;
  // The item's folder is the Inbox, Sent Items, Outbox or Drafts of the default store; no
  // default store: HasDefaultStore false.
  bool HasDefaultStore = false;
  bool InDefaultMailFolder = false;
  std::shared_ptr<const IAppEntryIdStore> DefaultStore;

  TeMdoItemType ItemType = mdoItemUnknown;
  TeMdoMessageType MessageType = mdoMessageNone;
  TeMdoContactType ContactType = mdoContactNone;
  std::string MessageClass;
  std::string EntryId;
  std::string FolderEntryId;
  uint32_t IdentityCrc = 0;
  double CreateDateTime = 0;
  double ModifyDateTime = 0;
  uint32_t Size = 0;
  TeMdoFlag Flag = mdoFlagNone;
  std::u16string FlagText;
  std::u16string Subject;
  std::u16string SubjectPrefix;
  std::u16string Categories;  // line-feed separated

  // Messages.
  bool IsMessage = false;
  bool IsContact = false;
  TeMdoDirection Direction = mdoDirectionUnknown;
  bool IsUnread = false, IsUnsent = false, IsSubmitted = false, IsReplied = false,
       IsForwarded = false, IsKept = false;
  TeMdoPriority Priority = mdoPriorityNormal;
  TeMdoImportance Importance = mdoImportanceNormal;
  TeMdoSensitivity Sensitivity = mdoSensitivityNormal;
  TeMdoRemoteDownload RemoteDownload = mdoRemoteDownloadNone;
  TeMdoRemoteDelete RemoteDelete = mdoRemoteDeleteNone;
  TeMdoToDo ToDo = mdoToDoNone;
  TeMdoActive Active = mdoActiveNone;
  bool IsSigned = false, IsEncrypted = false;
  double SendDateTime = 0;
  double ReceiveDateTime = 0;
  double DoLaterDateTime = 0;
  std::u16string ThreadTopic;
  std::array<uint8_t, 16> ThreadIndexGUID{};
  int32_t NoteId = 0;

  // Attachments (ids from 0 in list order) and addresses.
  bool HasAttachment = false;
  bool AttachNotAvailable = false;
  TAppAttachList Attachments;
  std::unique_ptr<TMdoAddresses> Addresses;
};

// What the filing request hands in besides the item, and what it gets back.
struct TAppSyncItemRequest {
  double SyncDateTime = 0;
  TeZuSyncType SyncType = zuSyncEvent;
  TeZuEventType EventType = zuEventOther;
  std::string OldEntryId;
  bool IsRecycled = false;
  // Results.
  int32_t IndexId = 0;
  TrZuCid ItemCid;
  TeZuObjectChanged ItemChanged = zuUnchangedObject;
  double RetryDateTime = 0;
};

// Files one Outlook item into the catalog: a new message with its rows, item index,
// attachments, word-index entry, shortcuts and new-mail event, or a known one re-filed under
// the identity of its rows. One object per request; SyncMessage runs one transaction of its
// own under the writer lock.
class TAppSyncMessage : public TApp {
 public:
  TAppSyncMessage();
  ~TAppSyncMessage();

  void SyncMessage(TAppSyncItemRequest& Txn, TAppSyncItemData& Item, TSrvSession* Session);

  // The conversation key by the "ConversationMatchMode" option (1 topic and thread GUID, 2
  // the GUID, 3 the topic; else -1).
  static int32_t CalcConversationCrc(const std::u16string& ThreadTopic,
                                     const std::array<uint8_t, 16>& ThreadIndexGUID, int32_t iMode);
  // The topic without leading "re: " and "fw: " and trailing blanks and control characters.
  static std::u16string CleanThreadTopic(const std::u16string& Topic);
  // The note id the message keeps: its note file's id, after renaming a ".temp" left behind.
  static int32_t ResolveNoteId(int32_t iNoteId);

  TDbTables Tables;
  std::unique_ptr<TAppMessageShortcuts> Shortcuts;
  TDbDataSummary OldSummary;
  TDbDataDetail OldDetail;
  TDbDataSummary Summary;
  TDbDataDetail Detail;
  TMdoAddresses* Addresses = nullptr;
  TAppSyncItemRequest* Txn = nullptr;
  TAppSyncItemData* Item = nullptr;

 private:
  TeZuObjectChanged LookupMessage();
  void OrganizeMessage();
  void AddMessage_Phase1();
  void AddMessage_Phase2();
  void AddItemIndex();
  void SetRetryInfoNewMessage();
  void UnorganizeOldMessage();
  void UpdateMessage();
  void DoCommonOrganizeLogic();
  bool IsItemFiled();
};
