#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Mdo/MdoAddress.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrTableSummary.h"

struct sqlite3_stmt;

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

  // The index text of the item's body, made and kept by the word index's hand-off while it is
  // open (a synchronisation whose word index runs next): the filing binds it to the message,
  // so the word index does not read the item again. Its token (IAppIndexFeed::KeepText);
  // 0: none (the hand-off was closed, or the text could not be made).
  uint64_t IndexTextToken = 0;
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

  // The new row's id columns as AddMessage_Phase1 wrote them.
  TBtrTableSummary::TrIdColumns FAddedIds;
};

// Batch-mode filing. Filing an item commits on its own (one transaction per request), and
// each commit writes every B-tree page the item touched to the write-ahead log: the same index
// pages over and over. A synchronisation that files many items therefore runs them inside a
// batch: the batch holds one transaction of the catalog connection on the calling thread, into
// which each filing request's own transaction joins, and commits it every MaxItems items or
// once it has been open MaxMilliseconds, giving the catalog free between batches so that
// other threads (the user's list reads) get their turn. While the batch lives, the
// connection's page cache is sized for the working set of a large filing (PageCacheMB); the
// earlier size comes back when the last batch alive ends.
//
// Each item runs under a savepoint of its own: an item that fails is rolled back alone (its
// queued events are dropped with its session transaction) and its error passes to the caller;
// the items filed before it stay in the batch. Requests run this way must be run with deferred
// events: the caller hands the session's events over after each commit (CommitHandler), since
// no event may reach the main thread before its rows are committed, and a thread that holds
// the catalog never waits for the main thread.
//
// The filing function must not call into the store or the main thread: read the items first
// (TAppSyncItemData) and file the read data. One batch per thread; not thread-safe.
//
// Typical use on a synchronising thread:
//   TAppSyncBatch Batch;
//   Batch.SetCommitHandler([&] { Router->DeliverOnMainThread(Session); });
//   Batch.SetLossHandler([&](int32_t, double Earliest) { ...drop the session's events, keep
//                                                        Earliest for the next run... });
//   for (each item read) {
//     TTxnSyncItem Txn; ... fill Txn.Data ...
//     try { Batch.File([&] { Txn.Process(Session, zuDeferredEvents); }, Modified); }
//     catch (const Exception& E) { ...log the item, go on... }
//   }
//   Batch.Commit();
class TAppSyncBatch {
 public:
  struct TrOptions {
    // Items per commit (at least 1). Beyond a few hundred items a commit saves little more
    // time in SQLite, while the batch's events, held until the commit, grow dearer per item
    // the more of them wait (each folder event replaces the one of its folder still queued).
    int32_t MaxItems = 500;
    int32_t MaxMilliseconds = 1000;  // longest time a batch holds the catalog; 0: no limit
    int32_t PageCacheMB = 256;       // page cache while the batch lives; 0: left as it is
  };

  TAppSyncBatch();
  explicit TAppSyncBatch(const TrOptions& Options);
  // Commits an open batch (every item in it is complete: a failed one was rolled back) and
  // gives the page cache its earlier size. A failing commit is logged, not raised.
  ~TAppSyncBatch();
  TAppSyncBatch(const TAppSyncBatch&) = delete;
  TAppSyncBatch& operator=(const TAppSyncBatch&) = delete;

  // Runs one filing inside the batch (beginning a batch when none is open) and commits the
  // batch when it is full or old enough. Raises what FileOne raised, after rolling the item
  // back, or what the commit raised. True when the batch was committed after this item.
  // ItemModifyUtc is the item's modification time in its store (0: none), for the loss handler.
  bool File(const std::function<void()>& FileOne, double ItemModifyUtc = 0);
  // Commits the open batch (nothing when none is open), lets threads waiting for the catalog
  // have it, then calls the commit handler. A failing commit ends the transaction, calls the
  // loss handler and raises its error; the commit handler is not called.
  void Commit();
  // Rolls the open batch back and calls the loss handler when it held items.
  void Rollback();

  // Called after each commit, with no transaction open on this thread.
  void SetCommitHandler(std::function<void()> Handler) { FCommitHandler = std::move(Handler); }
  // Called, with no transaction open, when the items of a batch are not in the catalog after
  // all (rolled back, or their commit failed): their count, and the earliest modification time
  // among them (0 when none was given). The events those items queued claim changes that did
  // not happen, so the handler drops them (the session's queue holds only the batch's events:
  // they go out at each commit), and it sees to it that the next run files the items again.
  using TfLossHandler = std::function<void(int32_t iLostItems, double EarliestModifyUtc)>;
  void SetLossHandler(TfLossHandler Handler) { FLossHandler = std::move(Handler); }

  bool IsOpen() const { return FOpen; }
  int32_t PendingItems() const { return FPending; }   // filed in the open batch
  int64_t CommittedItems() const { return FCommitted; }
  int32_t Commits() const { return FCommits; }
  int64_t FailedItems() const { return FFailed; }
  int64_t LostItems() const { return FLost; }  // filed, then lost with their batch

  // Sets the connection's page cache to MB megabytes; answers the earlier setting (SQLite's
  // cache_size value: pages when positive, KiB when negative).
  static int64_t SizePageCache(int32_t MB);
  static void RestorePageCache(int64_t CacheSize);
  // The bytes the connection's page cache holds at most (0 without a catalog): a bound of
  // what an open batch has not written to the disk yet (the rest it spilled to the log).
  static int64_t PageCacheBytes();
  // Keeps the connection's temporary storage (the items' savepoint journals among it) in
  // memory; answers the earlier setting (PRAGMA temp_store), or -1 when it could not be changed
  // (inside a transaction). RestoreTempStore gives it back.
  static int64_t KeepTempStoreInMemory();
  static void RestoreTempStore(int64_t TempStore);

 private:
  void Begin();
  // The open batch's items are gone: counts them and calls the loss handler.
  void Lose(int32_t iItems);
  // The item savepoint's statements, prepared once per transaction of the batch (parsing their
  // text for every item cost as much as running them) and finalized when it ends, so that
  // none outlives the connection.
  enum TeItemStatement : uint8_t { siSavepoint, siRelease, siRollbackTo };
  void RunItemStatement(TeItemStatement eWhich);
  void FinalizeItemStatements();

  TrOptions FOptions;
  std::function<void()> FCommitHandler;
  TfLossHandler FLossHandler;
  double FEarliestModify = 0;  // among the open batch's items; 0: none given
  bool FOpen = false;
  bool FCacheSized = false;
  bool FTempStoreSet = false;
  std::array<sqlite3_stmt*, 3> FItemStatements{};
  std::chrono::steady_clock::time_point FOpenedAt;
  int32_t FPending = 0;
  int64_t FCommitted = 0;
  int32_t FCommits = 0;
  int64_t FFailed = 0;
  int64_t FLost = 0;
};
