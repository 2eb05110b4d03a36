/*
 * Runs a search and replaces a folder's shortcuts with its hits. TCltSearch::Execute builds a
 * context on its stack, disables the session's event queue and lets either the registered form or
 * a thread of its own do the run, which shares that context. The thread issues its requests in
 * turn (search, save, delete, instantiate); the three long ones report through SearchThreadNotify,
 * which also carries a cancel request back to them. A failure after the save puts the folder's old
 * items back. The registered hooks are globals behind one lock.
 */
#include "ZuC/CltSearch.h"

#include <mutex>

#include "Lum/LumException.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnFolderMessages.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "ZuW/TxnSearch.h"

namespace {

std::mutex GHookLock;
TCltSearch::TfSearchStatusForm GStatusForm;
std::function<void(bool)> GStatusListener;
std::function<void(TCltSearchContext&)> GNotifyHook;

// The buckets of a search result.
constexpr uint32_t C_ResultBuckets = 4999;

// The queue that collects the session's catalog events.
TZuEventQueue* SessionEventQueue(TZuSession* Session) {
  // Without a session there is no queue, and TEventQueueOff then does nothing.
  if (!Session) return nullptr;
  return Session->FServerSessionId.EventQueue ? Session->FServerSessionId.EventQueue
                                              : Session->FEventQueue;
}

// Enables the queue again however the run ends.
class TEventQueueOff {
 public:
  explicit TEventQueueOff(TZuSession* Session) : FQueue(SessionEventQueue(Session)) {
    if (FQueue) {
      // The earlier state is kept instead of assuming true, so a queue that was already disabled
      // stays disabled after the run.
      FWasEnabled = FQueue->FEnabled;
      FQueue->FEnabled = false;
    }
  }
  ~TEventQueueOff() { Restore(); }
  // May be called twice: clearing FQueue turns the destructor's call into a no-op after Execute
  // has restored the queue early.
  void Restore() {
    if (FQueue) FQueue->FEnabled = FWasEnabled;
    FQueue = nullptr;
  }

 private:
  TZuEventQueue* FQueue;
  bool FWasEnabled = true;
};

// Reads the items a folder lists (message and attachment of each shortcut), so that a run that
// fails after emptying its target folder can put them back.
class TTxnSearchSaveFolder : public TTxn {
 public:
  TTxnSearchSaveFolder() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override {
    TDbTables Tables;
    Session->UseCoreTables(Tables);
    Items.clear();
    TDbDataShortcut Row;
    Row.FolderId = FolderCid.FolderId;
    TSQLiteTable Cursor;
    Tables.Shortcut->Read2(Row, dbShortcutFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst,
                           Cursor);
    // The key runs on across folders, so the loop also ends at the first row of another folder,
    // not just at the end of the table.
    while (!Tables.Shortcut->CheckResultEofNotFound() && Row.FolderId == FolderCid.FolderId) {
      Items.push_back({Row.MessageId, Row.AttachmentId});
      Tables.Shortcut->Read2(Row, dbShortcutFolderKey, dbReadNext, dbNoLock, dbReadSqlNext,
                             Cursor);
    }
  }
  std::string ClassName() const override { return "TTxnSearchSaveFolder"; }

  TrZuCid FolderCid;
  std::vector<TrAppSearchHit> Items;  // out
};

// Gives the folder back the saved items: its shortcuts are replaced by them, recycled messages
// and spam included, in batches as the instantiation writes them.
class TTxnSearchRestoreFolder : public TTxn {
 public:
  TTxnSearchRestoreFolder() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override {
    // Whatever the failed run had already written to the folder goes first; then the saved items
    // are inserted, so old items and new hits do not mix.
    TTxnFolderDeleteShortcuts Delete;
    Delete.FolderCid = FolderCid;
    Delete.ProcessServer(Session);
    TDbTables Tables;
    Session->UseCoreTables(Tables);
    TAppShortcut::DoInstantiateSearchResult(*Session, Tables, 0, Items, FolderCid.FolderId,
                                            nullptr);
  }
  std::string ClassName() const override { return "TTxnSearchRestoreFolder"; }

  TrZuCid FolderCid;
  std::vector<TrAppSearchHit> Items;
};

}  // namespace

// ---- TCltSearchContext ------------------------------------------------------------------------

bool TCltSearchContext::RequestCancel() {
  // The exchange succeeds only if the status is still cltSearchStarted at that instant, so a run
  // that ends just before the button press keeps its final status.
  TeCltSearchStatus Expected = cltSearchStarted;
  return SearchStatus.compare_exchange_strong(Expected, cltSearchCancelRequested);
}

bool TCltSearchContext::IsFinal() const {
  const TeCltSearchStatus S = SearchStatus.load();
  return S == cltSearchCompleted || S == cltSearchCancelled || S == cltSearchException;
}

// ---- progress -----------------------------------------------------------------------------------

void SearchStatusChanged(bool bForceUpdate) {
  // The listener is copied under the lock and called without it: the mutex is not recursive, and a
  // listener that calls one of the setters would otherwise block on itself.
  std::function<void(bool)> Listener;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Listener = GStatusListener;
  }
  if (Listener) Listener(bForceUpdate);
}

void SearchThreadNotify(TCltSearchContext& Context, int32_t iTotalCount, float fProcessCount,
                        const std::string&, TeZuCancel& eCancel) {
  // A total of zero counts as done. For example, 30 of 120 in the delete step is 0.25, which gives
  // 50 + 0.25 * 25 = 56.25 percent.
  const float fFraction =
      iTotalCount > 0 ? fProcessCount / static_cast<float>(iTotalCount) : 1.0f;
  switch (Context.SearchStep.load()) {
    case cltSearchStepUpdate: Context.ProgressPercent = fFraction * 100; break;
    case cltSearchStepSearch: Context.ProgressPercent = fFraction * 50; break;
    case cltSearchStepDelete: Context.ProgressPercent = 50 + fFraction * 25; break;
    case cltSearchStepInstantiate: Context.ProgressPercent = 75 + fFraction * 25; break;
    default: break;
  }
  std::function<void(TCltSearchContext&)> Hook;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Hook = GNotifyHook;
  }
  if (Hook) Hook(Context);
  // Checked after the hook, so that a cancel requested there is answered by the same report.
  // Without a request eCancel keeps the caller's value.
  if (Context.Status() == cltSearchCancelRequested) eCancel = zuCancelled;
  SearchStatusChanged(false);
}

// ---- TCltSearchThread ---------------------------------------------------------------------------

TCltSearchThread::TCltSearchThread(TZuSession* Session, TCltSearchContext& Context)
    : FSession(Session), FContext(Context) {}

// Execute works on FSession and FContext, so the object must not go away while the thread still
// runs.
TCltSearchThread::~TCltSearchThread() { WaitFor(); }

void TCltSearchThread::Execute() {
  SetName("TCltSearchThread");
  auto Notify = [this](int32_t iTotal, float fProcessed, const std::string& sText,
                       TeZuCancel& eCancel) {
    SearchThreadNotify(FContext, iTotal, fProcessed, sText, eCancel);
  };
  // The end of a run, cancelled or not: a cancel request that came in is answered.
  auto Finish = [this] {
    // A request that came in after the last progress report still ends the run as cancelled.
    const TeCltSearchStatus S = FContext.Status();
    if (S == cltSearchCancelRequested || S == cltSearchCancelled) {
      FContext.SearchStatus = cltSearchCancelled;
    } else {
      FContext.ProgressPercent = 100;
      FContext.SearchStatus = cltSearchCompleted;
    }
    SearchStatusChanged(true);
  };
  // Declared outside the try block because the catch block needs it. It stays null until the
  // search step has succeeded, and null means there is nothing to put back.
  std::unique_ptr<TTxnSearchSaveFolder> Saved;
  try {
    FContext.SearchStatus = cltSearchStarted;
    FContext.SearchStep = cltSearchStepSearch;
    FContext.ProgressPercent = 0;
    SearchStatusChanged(true);

    TTxnSearch Search;
    Search.FProgressNotify = Notify;
    Search.SearchRequest = FContext.SearchRequest;
    Search.SearchResult = FContext.SearchResult;
    Search.Process(FSession, zuDeferredEvents);
    // A search that was cancelled or reported an error stops here, before the target folder is
    // touched.
    if (FContext.Status() != cltSearchCancelRequested && !FContext.SearchResult->FHasError) {
      // What the folder holds now, in case a later step fails.
      Saved = std::make_unique<TTxnSearchSaveFolder>();
      Saved->FolderCid = FContext.TargetFolderCid;
      Saved->Process(FSession, zuDeferredEvents);
      FContext.SearchStep = cltSearchStepDelete;
      TTxnFolderDeleteShortcuts Delete;
      Delete.FProgressNotify = Notify;
      Delete.FolderCid = FContext.TargetFolderCid;
      Delete.Process(FSession, zuDeferredEvents);
      // Cancelling is not a failure: the saved items go back from the catch block alone.
      if (FContext.Status() != cltSearchCancelRequested) {
        FContext.SearchStep = cltSearchStepInstantiate;
        TTxnSearchInstantiate Instantiate;
        Instantiate.FProgressNotify = Notify;
        Instantiate.TargetFolderCid = FContext.TargetFolderCid;
        Instantiate.SearchRequest = FContext.SearchRequest;
        Instantiate.SearchResult = FContext.SearchResult;
        Instantiate.Process(FSession, zuDeferredEvents);
      }
    }
    Finish();
  } catch (...) {
    // A failed run leaves the folder as it was: put back what a later step took away.
    if (Saved && FContext.SearchStep != cltSearchStepSearch) {
      try {
        TTxnSearchRestoreFolder Restore;
        Restore.FolderCid = FContext.TargetFolderCid;
        Restore.Items = std::move(Saved->Items);
        Restore.Process(FSession, zuDeferredEvents);
      } catch (...) {
        // The failure reported is the run's own.
      }
    }
    // Finish sets a completed or cancelled status first; the line after it replaces that status,
    // so Execute sees cltSearchException.
    Finish();
    FContext.SearchStatus = cltSearchException;
    SearchStatusChanged(false);
    HandleException(lumDefaultDisplay, lumResultNone);
  }
}

// ---- TCltSearch ---------------------------------------------------------------------------------

void TCltSearch::SetStatusForm(TfSearchStatusForm Form) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GStatusForm = std::move(Form);
}

void TCltSearch::SetStatusListener(std::function<void(bool)> Listener) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GStatusListener = std::move(Listener);
}

void TCltSearch::SetNotifyHook(std::function<void(TCltSearchContext&)> Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GNotifyHook = std::move(Hook);
}

TCltSearch::TCltSearch()
    : FSearchRequest(std::make_unique<TSeSearchRequest>()),
      FSearchResult(std::make_unique<TSeSearchResult>(C_ResultBuckets)) {}

TCltSearch::~TCltSearch() = default;

TeCltSearchStatus TCltSearch::Execute(const TTxnDataFolder& Folder) {
  if (!MainSession) throw ELumError("No catalog is open.");
  // The context lives on this stack frame, so the form or thread must be done with it before
  // Execute returns. That is why the thread is waited for below.
  TCltSearchContext Context;
  Context.SearchRequest = FSearchRequest.get();
  Context.SearchResult = FSearchResult.get();
  Context.TargetFolderCid = Folder.GetFolderCid();

  TfSearchStatusForm Form;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Form = GStatusForm;
  }
  // Both ways out of the run need it: after a failure the folder may have changed as well.
  auto RefreshFolder = [&] {
    TTxnFolderRefreshEvent Refresh;
    Refresh.FolderCid = Context.TargetFolderCid;
    Refresh.Process(MainSession, zuImmediateEvents);
  };
  {
    // The run's requests queue no catalog events: the one refresh below reloads the views.
    TEventQueueOff EventsOff(MainSession);
    try {
      if (Form) {
        Form(MainSession, Context);
      } else {
        TCltSearchThread Thread(MainSession, Context);
        Thread.Start();
        Thread.WaitFor();
      }
    } catch (...) {
      // The queue must work again before the refresh, or the refresh event would meet a disabled
      // queue. On the normal path the end of the block does this.
      EventsOff.Restore();
      RefreshFolder();
      throw;
    }
  }
  // Comes before the error checks, so the views are reloaded even when the code below throws or
  // returns early.
  RefreshFolder();

  if (FSearchResult->FHasError)
    throw ELumMessage("Search : " + FSearchResult->FErrorMessage);
  // A failed run keeps the criteria that found the folder's contents before.
  if (Context.Status() == cltSearchException) return cltSearchException;
  // Completed and cancelled runs both get here and store their request as the folder's criteria.
  TTxnFolderUpdate Update;
  Update.FolderCid = Context.TargetFolderCid;
  Update.SearchCriteria = FSearchRequest->GetAsXML();
  Update.SearchCriteria_Update = true;
  Update.Process(MainSession, zuImmediateEvents);
  return Context.Status();
}
