#include "ZuC/CltSyncStores.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMemoryManager.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoSummaries.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltMapiEvents.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncReader.h"
#include "ZuS/App/AppMessageShortcuts.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnMessage.h"
#include "ZuS/Txn/TxnSync.h"

namespace {

constexpr double C_AdjustFilterDateTime = 0.0625;  // one and a half hours
constexpr int64_t C_MinFreeDiskSpace = 1024000;
// The catalog's page cache while a run files: large enough that a batch's commit writes each
// touched index page once, small enough that a run over a large store stays lean. (The program's
// allocator, tcmalloc, rounds each cached page of 4,384 bytes up to 4,608: 86 MB of pages take
// what 96 MB took from glibc's; and its heap in huge pages, which it keeps until the run ends,
// holds 3-5 MB more at the peak than in small pages, so the cache is 82 MB.)
constexpr int32_t C_SyncPageCacheMB = 82;
// Items a batch of the run files before it commits (or one second, whichever comes first). Each
// commit writes every page the batch touched to the WAL, the upper pages of every index
// included, however often the batch touched them: a first index of 100,000 messages made
// 459,000 writes (`pwrite`: the WAL's frames and their checkpoints) at 500 items a batch,
// 298,000 at 4,000. At full speed 4,000 items take about 0.4 s, within the second a batch may
// hold the catalog anyway.
constexpr int32_t C_SyncBatchItems = 4000;

std::mutex GHookLock;
std::function<void(const std::string&)> GItemLookupHook;
// Reading and parsing an item costs more than filing it (about 110 against 80 us), so two
// readers keep ahead of the worker. A third kept ahead no better and cost processor time:
// GLib makes and frees GMime's objects under locks and counts shared by every thread, and a
// message's parse and freeing took about 80 us with three readers, 70 with two and 45 with
// one (a first index of 100,000 messages: 10 % less CPU with two than with three, the same
// wall time). The window bounds the memory of the items read ahead (their filing data, a few
// kilobytes each).
int32_t GReadThreads = 2;
int32_t GReadWindow = 64;

void Trace(const char* sText) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(sText);
}

bool IsNotOrganized(TeMdoFolderType e) {
  return e == mdoFolderCalendar || e == mdoFolderJournal || e == mdoFolderNotes ||
         e == mdoFolderTasks;
}

bool IsRecycleBoundary(TeMdoFolderType e) {
  return e == mdoFolderRoot || e == mdoFolderMessageStore || e == mdoFolderInbox ||
         e == mdoFolderOutbox || e == mdoFolderSentItems || e == mdoFolderDeletedItems;
}

TMdoStore* FindMdoStore(uint32_t StoreId, TeMdoException eException) {
  if (!TMdoSession::Exists()) {
    if (eException == mdoException)
      throw ELumError(Format("Message store %d is not available (no MAPI session).",
                             {static_cast<int32_t>(StoreId)}));
    return nullptr;
  }
  return TMdoSession::Instance().FindStore(StoreId, eException);
}

std::string StoreName(TSrvStoreConfig* Config) {
  return Config ? Utf16ToUtf8(Config->FName) : std::string();
}

void CountChange(TCltSyncContext* Context, TeZuObjectChanged e, bool bFolder) {
  switch (e) {
    case zuUnchangedObject: ++(bFolder ? Context->FolderUnchangedCount : Context->ItemUnchangedCount); break;
    case zuChangedObject: ++(bFolder ? Context->FolderUpdateCount : Context->ItemUpdateCount); break;
    case zuNewObject: ++(bFolder ? Context->FolderAddCount : Context->ItemAddCount); break;
    default: throw ELumException("Assertion failure");
  }
}

// The status line of an item in hand: its subject and date ("n/a" for a date that cannot be
// written).
std::string ItemDescriptionOf(const std::string& Subject, double DateTime) {
  std::string sDate;
  try {
    sDate = LumFormatDateTime("yyyy-mm-dd tt", DateTime);
  } catch (...) {
    sDate = "n/a";
  }
  return Format("Subject = %s; Date = %s", {Subject, sDate});
}

}  // namespace

// ---- Free operations ----------------------------------------------------------------------------

void DoSyncFolder(TZuSession* Session, TeZuSyncType eSyncType, TMdoStore* Store,
                  TCltFolderContext& FolderContext, TMdoFolder* Folder) {
  FolderContext.FolderChanged = zuUnchangedObject;
  TTxnSyncFolder Txn;
  Txn.SyncType = eSyncType;
  Txn.Store = Store;
  Txn.OldEntryId = FolderContext.OldEntryId;
  Txn.MdoFolder = Folder;
  Txn.IsRecycleFolder = FolderContext.IsRecycleFolder;
  Txn.Process(Session, zuDeferredEvents);
  FolderContext.FolderChanged = Txn.FolderChanged;
  FolderContext.FolderCid = Txn.FolderCid;
  FolderContext.IcsState = Txn.IcsState;
}

void DoSyncItem(TZuSession* Session, double SyncDateTime, TeZuSyncType eSyncType,
                TMdoStore* Store, TeZuEventType eEventType, const std::string&,
                TCltFolderContext& FolderContext, TMdoItem& Item, TCltItemContext& ItemContext,
                TAppSyncBatch* Batch) {
  ItemContext.ItemChanged = zuUnchangedObject;
  if (!Item.GetIsSynchronized()) return;
  if (eSyncType == zuSyncEvent && Store &&
      TSrvCatalogConfig::IsFolderExcluded(Store->FStoreId, Item.FFolderEntryIdString))
    return;
  // The item is read before the catalog is touched: nothing of the store is called while the
  // filing holds the catalog.
  TAppSyncItemData Data;
  Data.BuildFields(Item);
  DoSyncItem(Session, SyncDateTime, eSyncType, eEventType, FolderContext, Data, ItemContext, Batch);
}

void DoSyncItem(TZuSession* Session, double SyncDateTime, TeZuSyncType eSyncType,
                TeZuEventType eEventType, TCltFolderContext& FolderContext, TAppSyncItemData& Data,
                TCltItemContext& ItemContext, TAppSyncBatch* Batch) {
  ItemContext.ItemChanged = zuUnchangedObject;
  TTxnSyncItem Txn;
  Txn.SyncDateTime = SyncDateTime;
  Txn.SyncType = eSyncType;
  Txn.EventType = eEventType;
  Txn.OldEntryId = ItemContext.OldEntryId;
  Txn.IsRecycled = FolderContext.IsRecycleFolder;
  Txn.Data = std::move(Data);
  auto FileOne = [&] { Txn.Process(Session, zuDeferredEvents); };
  if (Batch) Batch->File(FileOne, Txn.Data.ModifyDateTime);
  else FileOne();
  Data = std::move(Txn.Data);
  ItemContext.ItemChanged = Txn.ItemChanged;
  ItemContext.IndexId = static_cast<uint32_t>(Txn.IndexId);
  // The event thread reads the message's detail again at that time.
  if (Txn.RetryDateTime > 0 && TCltMapiEvents::Exists())
    TCltMapiEvents::Instance().SetDetailRetryDateTime(Txn.RetryDateTime, false);
}

// ---- TCltSyncStores -----------------------------------------------------------------------------

TCltSyncStores::TCltSyncStores(TCltSyncContext* SyncContext) : FSyncContext(SyncContext) {}

TCltSyncStores::~TCltSyncStores() = default;

void TCltSyncStores::AddStore(TSrvStoreConfig* StoreConfig, const TCltFolder* Folder) {
  TCltSyncRequest Request;
  Request.StoreConfig = StoreConfig;
  if (Folder) {
    Request.FolderEntryId = Folder->EntryId;
    Request.FolderName = Folder->FolderName;
  }
  FSyncRequests.push_back(std::move(Request));
  FIsEmpty = false;
}

void TCltSyncStores::AddSyncGroup(int32_t iSyncGroup) {
  FIsEmpty = true;
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  if (!Config) return;
  for (int32_t i = 0; i < Config->GetStoreCount(); ++i) {
    TSrvStoreConfig* Store = Config->GetStore(i);
    TMdoStore* Mdo = FindMdoStore(Store->FId, mdoNoException);
    bool bAdd = false;
    if (iSyncGroup == 2) {
      bAdd = Mdo && Store->FStoreState == srvStoreEnabled && Mdo->FStoreType == mdoOnlineArchiveStore;
    } else if (Mdo && Store->FStoreState == srvStoreEnabled &&
               (iSyncGroup == -1 || iSyncGroup == Store->FSyncGroup)) {
      bAdd = true;
    } else if (iSyncGroup == 1 && Store->FStoreState == srvStoreMarkedForRemoval) {
      bAdd = true;
    }
    if (bAdd) AddStore(Store, nullptr);
  }
}

bool TCltSyncStores::WalksSyncGroup() const {
  if (FSyncContext->SyncType == zuResyncFolder) return false;
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  if (!Config) return false;
  for (int32_t i = 0; i < Config->GetStoreCount(); ++i) {
    TSrvStoreConfig* Store = Config->GetStore(i);
    if (Store->FStoreState != srvStoreEnabled || Store->FSyncGroup != 1 ||
        !FindMdoStore(Store->FId, mdoNoException))
      continue;
    const bool bWalked = std::any_of(FSyncRequests.begin(), FSyncRequests.end(), [Store](const TCltSyncRequest& R) {
      return R.StoreConfig && R.StoreConfig->FId == Store->FId && R.FolderEntryId.empty();
    });
    if (!bWalked) return false;
  }
  return true;
}

double TCltSyncStores::FastSyncSinceUtc() {
  if (FFastSinceRead) return FFastSinceUtc;
  FFastSinceRead = true;
  TCltSyncContext* Context = FSyncContext;
  const double Last = Context->CatalogName.empty()
                          ? 0
                          : TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(Context->CatalogName);
  if (Last <= 0) return FFastSinceUtc = 0;
  if (Last > Context->UtcStartDateTime) {
    // Dated after now: recorded while the clock was ahead (a wrong clock, since corrected).
    // When that run really was is not known, and mail that came after it carries earlier
    // times than its date: every item is looked at, and this run's end records a true time.
    Context->AddToLog("[WARNING] The last synchronize is dated after now (the clock was set back): every item is looked at.");
    return FFastSinceUtc = 0;
  }
  return FFastSinceUtc = Last - C_AdjustFilterDateTime;
}

int32_t TCltSyncStores::StoreRank(TSrvStoreConfig* StoreConfig) {
  TMdoStore* Mdo = StoreConfig ? FindMdoStore(StoreConfig->FId, mdoNoException) : nullptr;
  if (!Mdo) return 1;
  if (Mdo->FIsDefaultStore) return 2;
  if (Mdo->FStoreType == mdoExchangeMailbox) return 3;
  if (Mdo->FStoreType == mdoPersonalStore) return 5;
  return 4;
}

void TCltSyncStores::QueueSyncSteps() {
  std::stable_sort(FSyncRequests.begin(), FSyncRequests.end(),
                   [](const TCltSyncRequest& A, const TCltSyncRequest& B) {
                     return StoreRank(A.StoreConfig) < StoreRank(B.StoreConfig);
                   });
  TCltSyncTask* Task = FSyncContext->SyncTask;
  auto Add = [&](const TCltSyncRequest& R, TeCltSyncStepId eId, const std::string& sCaption) {
    auto Step = std::make_unique<TCltSyncStep>();
    Step->Owner = this;
    Step->StoreConfig = R.StoreConfig;
    Step->StepId = eId;
    Step->Caption = sCaption;
    if (eId == cltSyncStepResyncFolder) Step->FolderEntryId = R.FolderEntryId;
    Task->FSteps.push_back(std::move(Step));
  };
  for (const TCltSyncRequest& R : FSyncRequests) {
    const std::string sName = StoreName(R.StoreConfig);
    switch (R.StoreConfig->FStoreState) {
      case srvStoreEnabled:
        if (FSyncContext->SyncType == zuResyncFolder) {
          Add(R, cltSyncStepResyncFolder,
              Format("Resynchronize %0:s", {Utf16ToUtf8(R.FolderName)}));
        } else {
          Add(R, cltSyncStepSyncStore, Format("Synchronize %0:s", {sName}));
          if (FSyncContext->SyncType == zuSyncFull)
            Add(R, cltSyncStepCleanupStore, Format("Cleanup %0:s", {sName}));
        }
        break;
      case srvStoreMarkedForRemoval:
        Add(R, cltSyncStepRemoveStore, Format("Remove %0:s", {sName}));
        break;
      default:
        throw ELumException("Assertion failure");
    }
  }
}

void TCltSyncStores::InBatch(const std::function<void()>& Body) {
  if (FBatch) FBatch->File(Body);
  else Body();
}

void TCltSyncStores::CommitBatch() {
  if (FBatch) FBatch->Commit();
}

void TCltSyncStores::Synchronize() {
  Trace("TCltSyncStores.Synchronize ENTERED");
  TCltSyncTask* Task = FSyncContext->SyncTask;
  // One batch for the run's store steps: filing commits many items at a time, and the queued
  // events go to the main thread after each commit.
  TAppSyncBatch::TrOptions Options;
  Options.PageCacheMB = C_SyncPageCacheMB;
  Options.MaxItems = C_SyncBatchItems;
  FBatch = std::make_unique<TAppSyncBatch>(Options);
  FBatch->SetCommitHandler([this] { FSyncContext->SynchronizeEventsWithGui(); });
  // Items lost with their batch are not in the catalog: their events go, and the next run
  // starts early enough to read them again.
  FBatch->SetLossHandler([this](int32_t, double EarliestModifyUtc) {
    Router->DropEventQueue(FSyncContext->Session);
    FSyncContext->NoteFailedItem(EarliestModifyUtc);
  });
  // The worker never waits for anyone while its batch holds the catalog.
  FSyncContext->ReleaseCatalog = [this] { CommitBatch(); };
  int32_t iReadThreads;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    iReadThreads = GReadThreads;
  }
  FReader = std::make_unique<TCltSyncReader>(iReadThreads);
  try {
    for (;;) {
      TCltTaskStep* Next = Task->GetNextStep();
      if (!Next || Next->Owner != this) break;
      if (FSyncContext->YieldIsThreadCancelled()) throw EAbort("Operation aborted");
      auto* Step = static_cast<TCltSyncStep*>(Next);
      Task->SetActiveStep(Step);
      FActiveStep = Step;
      FSyncContext->ClearDescriptionInfo();
      FSyncContext->LogStepStart(Step->Caption);
      try {
        switch (Step->StepId) {
          case cltSyncStepSyncStore: Store_Synchronize(); break;
          case cltSyncStepCleanupStore: Store_Cleanup(); break;
          case cltSyncStepRemoveStore: Store_Remove(); break;
          case cltSyncStepResyncFolder: Store_ResyncFolder(); break;
          default: throw ELumException("Assertion failure");
        }
        CommitBatch();
        FSyncContext->StatusChanged(true);
        FSyncContext->LogStepComplete(Step);
      } catch (const EAbort&) {
        throw;
      } catch (...) {
        // A store not walked (or not wholly): its items were not looked at.
        if (Step->StepId == cltSyncStepSyncStore || Step->StepId == cltSyncStepResyncFolder)
          FSyncContext->NoteItemsUnseen();
        CommitBatch();
        FSyncContext->LogException();
      }
    }
    FSyncContext->ReleaseCatalog = nullptr;
    FBatch.reset();
    FReader.reset();
    // The batch's page cache and the items read ahead are freed: the heap gives them back
    // now, as it keeps freed memory until asked (see LumReleaseFreeMemory).
    LumReleaseFreeMemory();
  } catch (...) {
    FSyncContext->ReleaseCatalog = nullptr;
    // Whatever was filed completely stays: a cancelled run keeps its items.
    try {
      FBatch.reset();
    } catch (...) {
    }
    FReader.reset();
    FActiveStep = nullptr;
    throw;
  }
  FActiveStep = nullptr;
  Trace("TCltSyncStores.Synchronize FINISHED");
}

void TCltSyncStores::DropCleanup() {
  FDbItemBitmap.reset();
  FDbFolderTree.reset();
}

void TCltSyncStores::Store_Synchronize() {
  Trace("TCltSyncStores.Store_Synchronize ENTERED");
  TCltSyncStep* Step = FActiveStep;
  const uint32_t StoreId = Step->StoreConfig->FId;
  TMdoStore* Store = FindMdoStore(StoreId, mdoNoException);
  if (!Store)
    throw ELumError(Format("Message store \"%0:s\" was not found.", {StoreName(Step->StoreConfig)}));
  if (!Store->FIsAvailable) {
    // Said in the log: a store whose files vanished is not synchronised, and the user should
    // know why.
    throw ELumError(Format("Message store \"%0:s\" is not available. %1:s",
                           {StoreName(Step->StoreConfig), Store->FMsgStoreError}));
  }
  TMdoFolders Folders(Store);
  FFolders.clear();
  Folders.Iterate(
      [this, Step](TMdoFolder* Folder, void*) {
        Step->TotalCount += static_cast<int32_t>(Folder->FContentCount);
        if (Folder->FFolderType == mdoFolderInbox || Folder->FFolderType == mdoFolderContacts) {
          auto Parent = std::find(FFolders.begin(), FFolders.end(), Folder->FParent);
          if (Parent != FFolders.end()) {
            auto It = Parent + 1;
            while (It != FFolders.end() && (*It)->FFolderType == mdoFolderContacts) ++It;
            if (It != FFolders.end()) {
              FFolders.insert(It, Folder);
              return;
            }
          }
        }
        FFolders.push_back(Folder);
      },
      nullptr);
  FSyncContext->StatusChanged(false);
  if (FSyncContext->SyncType == zuSyncFull) {
    CommitBatch();
    Store_LoadCatalogItemBitmap(StoreId);
    Store_LoadCatalogFolderTree(StoreId);
  }
  try {
    for (TMdoFolder* Folder : FFolders) {
      if (FSyncContext->YieldIsThreadCancelled()) break;
      try {
        Folder_Synchronize(Folder);
      } catch (const EAbort&) {
        throw;
      } catch (...) {
        DropCleanup();
        FSyncContext->NoteItemsUnseen();
        FSyncContext->LogException();
        FSyncContext->LogError("Folder sync error occurred - cannot perform cleanup for message store.");
      }
    }
  } catch (...) {
    DropCleanup();
    FFolders.clear();
    throw;
  }
  if (FSyncContext->IsThreadCancelled()) DropCleanup();
  FFolders.clear();
  Trace("TCltSyncStores.Store_Synchronize FINISHED");
}

void TCltSyncStores::Store_LoadCatalogItemBitmap(uint32_t StoreId) {
  TTxnMessageReadMap Txn;
  Txn.StoreId = StoreId;
  Txn.Process(FSyncContext->Session, zuDeferredEvents);
  FDbItemBitmap = std::make_unique<TBtrItemIndexBits>(std::move(Txn.Bitmap));
}

void TCltSyncStores::Store_LoadCatalogFolderTree(uint32_t StoreId) {
  FDbFolderTree.reset();
  TTxnSyncStoreRootFind Find;
  Find.StoreId = StoreId;
  Find.Process(FSyncContext->Session, zuDeferredEvents);
  if (!Find.Data) return;
  const TrZuCid RootCid = BuildCid(zuFolderCid, Find.Data->RowVersion, {Find.Data->FolderId});
  FDbFolderTree = TCltDbFolderTreeNode::CreateRoot();
  try {
    FDbFolderTree->Load(FSyncContext->Session, RootCid);
  } catch (const EZuErrorFolderNotFound&) {
    if (FDbFolderTree->GetFolder()) throw;
    FDbFolderTree.reset();
  }
}

// What the worker knows of an item between its look-up and its turn.
struct TCltSyncStores::TrPendingItem {
  // The summary's values (the table reuses its summary object for the next row).
  std::string EntryId;
  bool IsSynchronized = false;
  // The summary had no class (the table was asked for its file columns only): the read tells
  // whether the item is one the catalog files, and gives its subject and date.
  bool ClassFromRead = false;
  double ModifyDateTime = 0;
  double SendReceiveDateTime = 0;
  std::string Subject;
  // The folder whose listing gave the item.
  std::string ListedFolderEntryId;
  // The look-up (none for an item of a class the catalog does not file) and its error.
  std::unique_ptr<TTxnSyncItemFind> Find;
  std::exception_ptr FindError;
  // The read, when the item is to be filed.
  std::shared_ptr<TCltSyncReader::TrItemRead> Read;
};

void TCltSyncStores::Folder_Synchronize(TMdoFolder* Folder) {
  Trace("TCltSyncStores.Folder_Synchronize ENTERED");
  TCltSyncContext* Context = FSyncContext;
  Context->ClearDescriptionInfo();
  Context->FolderPath = Folder->FFolderType == mdoFolderMessageStore
                            ? Folder->GetNameA()
                            : Utf16ToUtf8(Folder->GetFolderPath(u"\\", true));
  Context->StatusChanged(true);

  TMdoStore* Store = Folder->FStore;
  bool bExcluded = false;
  if (IsNotOrganized(Folder->FFolderType)) {
    Context->LogFolder(Context->FolderPath, "(not organized)");
    bExcluded = true;
  } else if (TSrvCatalogConfig::IsFolderExcluded(Store->FStoreId, Folder->FEntryIdString)) {
    Context->LogFolder(Context->FolderPath, "(excluded)");
    bExcluded = true;
  } else {
    Context->LogFolder(Context->FolderPath, "");
  }
  Context->Store = Store;
  const int32_t iAdded = Context->ItemAddCount, iChanged = Context->ItemUpdateCount,
                iRemoved = Context->ItemDeleteCount;
  auto LogCounts = [&] {
    const int32_t a = Context->ItemAddCount - iAdded, c = Context->ItemUpdateCount - iChanged,
                  r = Context->ItemDeleteCount - iRemoved;
    if (a || c || r)
      Context->LogFolder(Format("    %d added, %d changed, %d removed %s", {a, c, r, ""}), "");
  };
  try {
    TCltFolderContext FolderContext;
    FolderContext.IsRecycleFolder = IsRecycleFolder(Folder);
    InBatch([&] { DoSyncFolder(Context->Session, Context->SyncType, Store, FolderContext, Folder); });
    CountChange(Context, FolderContext.FolderChanged, true);
    if (Context->SyncType == zuSyncFull && FDbFolderTree) {
      if (TCltDbFolderTreeNode* Node = FDbFolderTree->FindFolderCid(FolderContext.FolderCid))
        if (auto* Outlook = dynamic_cast<TCltOutlookFolder*>(Node->GetFolder()))
          Outlook->IsSynchronized = true;
    }
    if (!bExcluded) {
      std::unique_ptr<TMdoSummaries> Summaries = Folder->CreateSummaries();
      Summaries->FParamReuseSummary = true;
      // A new catalog opens every item of the store (none is known yet), and the item's read
      // gives its class, subject and dates: the table is asked only for what needs no read of
      // the message. The Maildir store parses a message's header block for the other columns
      // and then parses the whole file again when the item is opened. A full run decides on
      // the file columns too (modification time, size, read state): it goes over every item
      // of the store, nearly all of them unchanged, and the header blocks were most of its
      // work; the items it opens give their class when read.
      Summaries->FParamFileColumnsOnly =
          Context->SyncType == zuSyncNewCatalog || Context->SyncType == zuSyncFull;
      TZuConfiguration& Config = TZuConfiguration::Instance();
      if (Config.SyncDateLimitActive().AsBoolean() &&
          Config.SyncDateLimitDate().AsDateTime() >= Summaries->FParamFilterModifyTime)
        Summaries->FParamFilterModifyTime = Config.SyncDateLimitDate().AsDateTime();
      if (Context->SyncType == zuSyncFast) {
        const double Since = FastSyncSinceUtc();
        if (Since > Summaries->FParamFilterModifyTime) Summaries->FParamFilterModifyTime = Since;
      }
      // The items are looked up (and those to be filed read, on the reader's threads) a window
      // ahead of the one in hand; each is then taken in the table's order. An error of the
      // table itself surfaces after the items before it, as it would item by item. Outside a
      // run (no reader of its own) each item is read in its turn.
      if (!FReader) FReader = std::make_unique<TCltSyncReader>(0);
      int32_t iWindow;
      {
        std::lock_guard<std::mutex> Guard(GHookLock);
        iWindow = std::max<int32_t>(1, GReadWindow);
      }
      std::deque<std::unique_ptr<TrPendingItem>> Pending;
      bool bTableEnd = false;
      std::exception_ptr TableError;
      auto LookAhead = [&] {
        while (!bTableEnd && static_cast<int32_t>(Pending.size()) < iWindow) {
          TMdoSummary* Summary = nullptr;
          try {
            Summary = Summaries->Next();
          } catch (...) {
            TableError = std::current_exception();
          }
          if (!Summary) {
            bTableEnd = true;
            break;
          }
          Pending.push_back(Item_LookUp(*Summary, Folder, FolderContext));
        }
      };
      int32_t iRead = 0;
      try {
        for (;;) {
          LookAhead();
          if (Pending.empty()) break;
          std::unique_ptr<TrPendingItem> Item = std::move(Pending.front());
          Pending.pop_front();
          if (Context->YieldIsThreadCancelled()) throw EAbort("Operation aborted");
          FActiveStep->ProcessCount += 1;
          ++iRead;
          Context->ItemDescription = ItemDescriptionOf(Item->Subject, Item->SendReceiveDateTime);
          Context->StatusChanged(false);
          try {
            Item_Synchronize(*Item, FolderContext);
          } catch (const EAbort&) {
            throw;
          } catch (...) {
            ++Context->ItemFailedCount;
            Context->NoteFailedItem(Item->ModifyDateTime);
            Context->LogException();
          }
        }
      } catch (...) {
        // Nothing read past the item that stopped the folder is used.
        FReader->DropPending();
        throw;
      }
      if (TableError) std::rethrow_exception(TableError);
      if (Context->SyncType == zuSyncFast) {
        const int32_t iLeftOut = static_cast<int32_t>(Folder->FContentCount) - iRead;
        if (iLeftOut > 0) {
          FActiveStep->ProcessCount += static_cast<float>(iLeftOut);
          Context->ItemUnchangedCount += iLeftOut;
        }
      }
    }
  } catch (...) {
    LogCounts();
    throw;
  }
  LogCounts();
  Trace("TCltSyncStores.Folder_Synchronize FINISHED");
}


std::unique_ptr<TCltSyncStores::TrPendingItem> TCltSyncStores::Item_LookUp(TMdoSummary& Summary,
                                                                           TMdoFolder* Folder,
                                                                           TCltFolderContext& FolderContext) {
  TCltSyncContext* Context = FSyncContext;
  auto Item = std::make_unique<TrPendingItem>();
  Item->EntryId = Summary.FEntryIdString;
  Item->ClassFromRead = !Summary.FHasMessageColumns;
  Item->IsSynchronized = Summary.FIsSynchronized || Item->ClassFromRead;
  Item->ModifyDateTime = Summary.FModifyDateTime;
  Item->SendReceiveDateTime = Summary.FSendReceiveDateTime;
  Item->Subject = Summary.FSubject;
  Item->ListedFolderEntryId = Folder->FEntryIdString;
  if (!Item->IsSynchronized) return Item;
  TMdoStore* Store = Folder->FStore;
  Item->Find = std::make_unique<TTxnSyncItemFind>();
  TTxnSyncItemFind& Find = *Item->Find;
  Find.Store = SyncEntryIdStore(*Store);
  Find.EntryId = Summary.FEntryIdString;
  Find.SyncDateTime = Context->UtcStartDateTime;
  Find.SyncType = Context->SyncType;
  try {
    std::function<void(const std::string&)> Hook;
    {
      std::lock_guard<std::mutex> Guard(GHookLock);
      Hook = GItemLookupHook;
    }
    if (Hook) Hook(Find.EntryId);
    Find.Process(Context->Session, zuDeferredEvents);
  } catch (...) {
    Item->FindError = std::current_exception();
    return Item;
  }
  const TteMdoReadFlags ReadFlags =
      Store->FStoreType == mdoHttpStore && Summary.FRemoteDownload == mdoRemoteHeaderDownloaded
          ? MdoReadFlag(mdoModify)
          : MdoReadFlag(mdoReadOnly);
  // A known item whose modify time, size, unread state, folder and recycle state are unchanged
  // is not opened at all. A row without the message's columns does not give the item's class,
  // but an item the catalog holds was of a class it files when it was filed, and the class
  // lives in the file, which is as it was while its times and size are; its read state must
  // be known all the same. A new catalog's run reads every item.
  const bool bKnown = !Item->ClassFromRead || (Context->SyncType != zuSyncNewCatalog && Summary.FHasReadState);
  const bool bRead = !Find.Found || Context->SyncType == zuResyncFolder || !bKnown ||
                     Find.HasItemChanged(Summary.FModifyDateTime, Summary.FSize, Summary.FIsUnread,
                                         Folder->FEntryIdString, FolderContext.IsRecycleFolder);
  if (bRead) Item->Read = FReader->Read(Store, Item->EntryId, ReadFlags);
  return Item;
}

void TCltSyncStores::Item_Synchronize(TrPendingItem& Pending, TCltFolderContext& FolderContext) {
  TCltSyncContext* Context = FSyncContext;
  if (!Pending.IsSynchronized) {
    ++Context->ItemNonIpmCount;
    return;
  }
  if (Pending.FindError) {
    try {
      std::rethrow_exception(Pending.FindError);
    } catch (const EAbort&) {
      throw;
    } catch (...) {
      // The item exists in the store but its catalog copy is unknown: the clean-up must not
      // take it for a vanished one.
      if (FDbItemBitmap) {
        DropCleanup();
        Context->LogError("Item lookup error occurred - cannot perform cleanup for message store.");
      }
      throw;
    }
  }
  const TTxnSyncItemFind& Find = *Pending.Find;
  if (Find.Found) SetCleanupRemoves(Find.IndexId, false);
  if (Pending.Read) {
    FReader->Wait(*Pending.Read);
    if (Pending.Read->ReadError) std::rethrow_exception(Pending.Read->ReadError);
  }
  // Not to be read, or gone from the store since its folder was listed.
  if (!Pending.Read || !Pending.Read->Found) {
    // Known by its file columns alone, a message whose file went before its read leaves no
    // trace of its class: as when its header block could not be read for the row, the
    // clean-up removes its catalog copy.
    if (Pending.Read && Pending.ClassFromRead && Find.Found) SetCleanupRemoves(Find.IndexId, true);
    ++Context->ItemUnchangedCount;
    return;
  }
  if (Pending.ClassFromRead) {
    if (!Pending.Read->IsSynchronized) {
      // Not of a class the catalog files, as a summary with its class would have said: then
      // it was never looked up, so a catalog copy of it (filed when its file said otherwise)
      // is the clean-up's to remove.
      if (Find.Found) SetCleanupRemoves(Find.IndexId, true);
      FReader->Dispose(std::move(Pending.Read));
      ++Context->ItemNonIpmCount;
      return;
    }
    const TAppSyncItemData& Data = Pending.Read->Data;
    Context->ItemDescription =
        ItemDescriptionOf(Utf16ToUtf8(Data.SubjectPrefix + Data.Subject),
                          Data.ReceiveDateTime != 0 ? Data.ReceiveDateTime : Data.SendDateTime);
  }
  const int32_t iFiled = Context->ItemAddCount + Context->ItemUpdateCount;
  if (iFiled % 100 == 0) {
    // The batch's pages reach the disk only when it commits (and the catalog file at the
    // next checkpoint): asked with a batch open, the free space still counts what the batch is
    // about to take. While the disk has room for the limit and twice what the page cache can
    // hold, the batch goes on; nearer the limit the items filed since the last check are
    // committed first and the space is asked again, so the check never passes until SQLite
    // itself finds the disk full. (A commit before every check cut the batches to a hundred
    // items: 40 % more log writes.) Once per hundred: the count stays put while items come
    // back unchanged.
    int64_t iFree = TCltSyncTask::FreeDiskSpace(Context->CatalogPath);
    if (iFiled != FDiskCheckFiled &&
        iFree < C_MinFreeDiskSpace + 2 * TAppSyncBatch::PageCacheBytes()) {
      FDiskCheckFiled = iFiled;
      CommitBatch();
      iFree = TCltSyncTask::FreeDiskSpace(Context->CatalogPath);
    }
    if (iFree < C_MinFreeDiskSpace) {
      Context->ThreadCancelled = true;
      // The box waits for the main thread: the catalog is not held meanwhile.
      CommitBatch();
      TCltSyncTask::ShowMessageBox(
          // A path has no drive letter: the catalog folder tells where the full disk is.
          Format("Insufficient disk space for the catalog folder \"%0:s\".\n\nPlease delete "
                 "some files or move the "
                 "KEP catalog to another drive.",
                 {Context->CatalogPath}),
          false, Context);
    }
  }
  TCltItemContext ItemContext;
  ItemContext.MdoChanged = 0x7;
  ItemContext.ItemChanged = zuUnchangedObject;
  if (Pending.Read->IsSynchronized) {
    if (Pending.Read->BuildError) std::rethrow_exception(Pending.Read->BuildError);
    if (!Pending.Read->Data.IsMessage && !Pending.Read->Data.IsContact) {
      // The filing passes it over without a word: count it, so that the log says so.
      FReader->Dispose(std::move(Pending.Read));
      ++Context->ItemSkippedCount;
      return;
    }
    try {
      DoSyncItem(Context->Session, Context->UtcStartDateTime, Context->SyncType, zuEventOther,
                 FolderContext, Pending.Read->Data, ItemContext, FBatch.get());
    } catch (const EAppNoSourceFolder&) {
      // Another program moved the message to another folder after this one was listed, and
      // the read found it there, in a folder the run has not mirrored yet (it comes later in
      // the run, or it is new). Its listing there files it, in this run or the next: the
      // move is no error.
      if (!Context->Store || Pending.ListedFolderEntryId.empty() ||
          Context->Store->CompareEntryIds(Pending.Read->Data.FolderEntryId, Pending.ListedFolderEntryId))
        throw;
      FReader->Dispose(std::move(Pending.Read));
      ++Context->ItemUnchangedCount;
      return;
    }
  }
  FReader->Dispose(std::move(Pending.Read));
  CountChange(Context, ItemContext.ItemChanged, false);
  SetCleanupRemoves(ItemContext.IndexId, false);
}

void TCltSyncStores::SetCleanupRemoves(int64_t IndexId, bool bRemoves) {
  if (FSyncContext->SyncType == zuSyncFull && FDbItemBitmap && IndexId >= 0 &&
      static_cast<size_t>(IndexId) < FDbItemBitmap->size())
    (*FDbItemBitmap)[static_cast<size_t>(IndexId)] = bRemoves;
}

void TCltSyncStores::SetItemLookupHook(std::function<void(const std::string&)> Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GItemLookupHook = std::move(Hook);
}

void TCltSyncStores::SetReadAhead(int32_t iThreads, int32_t iWindow) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GReadThreads = std::max<int32_t>(0, iThreads);
  GReadWindow = std::max<int32_t>(1, iWindow);
}

bool TCltSyncStores::IsRecycleFolder(TMdoFolder* Folder) {
  TMdoFolder* F = Folder;
  while (F && !IsRecycleBoundary(F->FFolderType) && F->FParent) F = F->FParent;
  return F && F->FFolderType == mdoFolderDeletedItems;
}

void TCltSyncStores::Store_Cleanup() {
  if (FSyncContext->SyncType != zuSyncFull) return;
  try {
    if (FDbItemBitmap)
      FActiveStep->TotalCount = static_cast<int32_t>(
          std::count(FDbItemBitmap->begin(), FDbItemBitmap->end(), true));
    FSyncContext->StatusChanged(false);
    Store_DeleteItems();
    Store_DeleteFolders();
  } catch (...) {
    DropCleanup();
    throw;
  }
  DropCleanup();
}

void TCltSyncStores::Store_DeleteItems() {
  if (!FDbItemBitmap) return;
  TCltSyncContext* Context = FSyncContext;
  for (size_t Id = 0; Id < FDbItemBitmap->size(); ++Id) {
    if (!(*FDbItemBitmap)[Id]) continue;
    if (Context->YieldIsThreadCancelled()) throw EAbort("Operation aborted");
    Context->ItemDescription = Format("Index Id %d", {static_cast<int32_t>(Id)});
    InBatch([&] {
      TTxnMessageDeleteByIndexId Txn;
      Txn.IndexId = static_cast<int32_t>(Id);
      Txn.Process(Context->Session, zuDeferredEvents);
    });
    ++Context->ItemDeleteCount;
    FActiveStep->ProcessCount += 1;
    Context->StatusChanged(false);
  }
}

void TCltSyncStores::Store_DeleteFolders() {
  if (!FDbFolderTree) return;
  TCltSyncContext* Context = FSyncContext;
  CommitBatch();
  auto* Node = static_cast<TCltDbFolderTreeNode*>(FDbFolderTree->GetLastInTree());
  while (Node) {
    if (Context->YieldIsThreadCancelled()) throw EAbort("Operation aborted");
    auto* Prev = static_cast<TCltDbFolderTreeNode*>(Node->GetPrevInTree());
    TCltFolder* Folder = Node->GetFolder();
    auto* Outlook = dynamic_cast<TCltOutlookFolder*>(Folder);
    if (Folder) Context->ItemDescription = Utf16ToUtf8(Folder->FolderName);
    FActiveStep->ProcessCount += 1;
    // Kept: a folder met in this synchronisation, one with children, and any folder that is
    // not a mirrored Outlook folder.
    const bool bKeep = !Outlook || Outlook->IsSynchronized || Outlook->HasChildren();
    if (!bKeep) {
      try {
        TTxnFolderDelete Txn;
        Txn.FolderCid = BuildCid(zuFolderCid, Folder->RowVersion, {Folder->FolderId});
        Txn.Process(Context->Session, zuDeferredEvents);
        Context->SynchronizeEventsWithGui();
        ++Context->FolderDeleteCount;
        --Context->FolderUnchangedCount;
        const bool bRoot = Node == FDbFolderTree.get();
        if (!bRoot) Node->Delete();
        if (Prev) {
          TTxnFolderRead Read;
          Read.FolderCid = BuildCid(zuFolderCid, 0, {Prev->GetFolder()->FolderId});
          Read.Process(Context->Session, zuDeferredEvents);
          if (Read.Data) Prev->SetFolder(std::move(Read.Data));
        }
        if (bRoot) break;
      } catch (const EAbort&) {
        throw;
      } catch (...) {
      }
    }
    Node = Prev;
  }
}

void TCltSyncStores::Store_Remove() {
  TCltSyncStep* Step = FActiveStep;
  const uint32_t StoreId = Step->StoreConfig->FId;
  try {
    CommitBatch();
    Store_LoadCatalogFolderTree(StoreId);
    Step->TotalCount = 0;
    if (FDbFolderTree) {
      for (auto* Node = static_cast<TCltDbFolderTreeNode*>(FDbFolderTree->GetLastInTree()); Node;
           Node = static_cast<TCltDbFolderTreeNode*>(Node->GetPrevInTree())) {
        if (TCltFolder* F = Node->GetFolder()) Step->TotalCount += F->VisibleShortcuts + 1;
        ++FSyncContext->FolderUnchangedCount;
      }
    }
    FSyncContext->StatusChanged(false);
    Store_RemoveItems(StoreId);
    Store_DeleteFolders();
    {
      TSrvCatalogConfigLock Lock;
      TSrvCatalogConfig* Config = Lock.Config();
      TSrvStoreConfig* Store = Config ? Config->FindStore(StoreId) : nullptr;
      if (!Store || Store->FStoreState != srvStoreMarkedForRemoval)
        throw ELumException("Assertion failure");
      Store->FStoreState = srvStoreRemoved;
      Config->Save();
    }
  } catch (...) {
    FDbFolderTree.reset();
    throw;
  }
  FDbFolderTree.reset();
}

void TCltSyncStores::Store_RemoveItems(uint32_t StoreId) {
  TCltSyncContext* Context = FSyncContext;
  for (;;) {
    if (Context->YieldIsThreadCancelled()) throw EAbort("Operation aborted");
    TTxnMessageDeleteFirstInStore Txn;
    Txn.StoreId = StoreId;
    InBatch([&] { Txn.Process(Context->Session, zuDeferredEvents); });
    if (Txn.Eof) break;
    ++Context->ItemDeleteCount;
    FActiveStep->ProcessCount += 1;
    Context->StatusChanged(false);
  }
  CommitBatch();
}

void TCltSyncStores::Store_ResyncFolder() {
  TCltSyncStep* Step = FActiveStep;
  TMdoStore* Store = FindMdoStore(Step->StoreConfig->FId, mdoNoException);
  if (!Store)
    throw ELumError(Format("Message store \"%0:s\" was not found.", {StoreName(Step->StoreConfig)}));
  std::unique_ptr<TMdoFolder> Folder(
      TMdoFolder::Read(Store, Step->FolderEntryId, MdoReadFlag(mdoReadOnly)));
  if (!Folder) return;
  Step->TotalCount = static_cast<int32_t>(Folder->FContentCount);
  FSyncContext->StatusChanged(false);
  Folder_Synchronize(Folder.get());
}
