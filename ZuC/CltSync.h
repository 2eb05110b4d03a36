#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltThread.h"

class TCltSyncContext;
class TCltSyncStores;
class TCltSyncTask;
class TCltSyncThread;
class TCltFolder;
class TMdoStore;
class TSrvStoreConfig;
class TZuSession;

// A synchronisation run (a "sync") brings the user's stores into the catalog: a task of the
// task manager whose work happens on a TCltSyncThread; the store work is TCltSyncStores'.
// A background run reports its progress to the status bar; a foreground run shows a modal
// status window and holds the rest of the program back until it ends.

enum TeCltSyncStatus : uint8_t {
  cltSyncInitialized,
  cltSyncStarted,
  cltSyncCancelRequested,
  cltSyncCompleted,
  cltSyncCancelled,
  cltSyncFailed,
};

// The display name of a sync type (also the run's task name), e.g. "Fast synchronize".
std::string SyncTypeDisplayName(TeZuSyncType eSyncType);

// What a run's status window does for the run (the Qt form implements it; a run without one
// reports nowhere). UpdateProgress is called on the worker thread.
class ICltSyncStatusForm {
 public:
  virtual ~ICltSyncStatusForm() = default;
  virtual void InitializeSteps(TCltSyncContext* Context) = 0;
  virtual void UpdateProgress(TCltSyncContext* Context) = 0;
};

// The state of one run: counters, status, cancel flag and the run's own log. The worker
// thread writes it; the main thread sets ThreadCancelled and reads it after the worker ended.
class TCltSyncContext {
 public:
  TCltSyncContext();
  ~TCltSyncContext();

  // When ThreadCancelled is set: SyncStatus cltSyncCancelled, reported; answers the flag.
  bool IsThreadCancelled();
  // A background run first yields while the user is busy (task manager), giving up the
  // catalog (ReleaseCatalog) before it waits; then IsThreadCancelled.
  bool YieldIsThreadCancelled();
  void ClearDescriptionInfo();
  // Reports the status: final statuses stamp the end, write Sync "LastStatus" and, for a
  // completed run, the catalog's "LastSyncUtcTime"; then the status window and the callback.
  void StatusChanged(bool bForceUpdate);
  // Background runs: hands the session's queued events to the main thread (never while this
  // thread holds a catalog transaction: the hand-over waits for the main thread).
  void SynchronizeEventsWithGui();
  std::string GetStatusAsString() const;
  // The status bar's text at the end of a background run: "Synchronize " and the status in
  // lower case, then the added, changed and removed counts that are not 0.
  std::string FinalStatusBarText() const;

  void AddToLog(const std::string& sText);
  void LogTaskStart();
  void LogStepStart(const std::string& sCaption);
  void LogStepComplete(TCltTaskStep* Step);
  void LogFolder(const std::string& sFolderPath, const std::string& sExcluded);
  void LogError(const std::string& sErrorMessage);
  // Logs the exception being handled (call in a catch block); past Sync "MaxErrors" cancels
  // the run as failed instead (its box waits for the main thread: the catalog is given up
  // first).
  void LogException();
  void LogTaskComplete();

  // A failed item: the next fast sync must read it again, so the run's last-sync time does
  // not move past its modification time (UTC).
  void NoteFailedItem(double ModifyUtcDateTime);
  // A store or folder whose items the run could not look at: the catalog's last-sync time
  // stays as it was, so that the next fast sync looks at them.
  void NoteItemsUnseen() { ItemsUnseen = true; }
  // The last-sync time (UTC) this run ends with: its start, as the clock counts it at the end
  // (a clock set back meanwhile moves it back with it), before every failed item. 0: the
  // catalog's time stays (items unseen, a run over part of the stores).
  double LastSyncUtcAtEnd() const;

  TeCltSyncStatus FPrevNotifySyncStatus = cltSyncInitialized;
  bool BackgroundSync = true;
  ICltSyncStatusForm* StatusForm = nullptr;
  TZuSession* Session = nullptr;
  TeZuSyncType SyncType = zuSyncFast;
  TCltSyncTask* SyncTask = nullptr;
  std::unique_ptr<TCltSyncStores> SyncStoresObject;
  std::function<void(TCltSyncTask* Task, TeCltSyncStatus eStatus)> OnStatusChange;
  bool MsgStoreChanged = false;
  TCltSyncThread* SyncThread = nullptr;
  // Gives up the catalog the worker holds (the store steps' open batch) before the worker
  // waits for anyone: the user it yields to, or the main thread that shows a box. Whoever it
  // waits for may be waiting for the catalog. None: the worker holds nothing between requests.
  std::function<void()> ReleaseCatalog;
  bool ForceUpdate = false;
  std::atomic<TeCltSyncStatus> SyncStatus{cltSyncInitialized};
  std::atomic<bool> ThreadCancelled{false};
  TMdoStore* Store = nullptr;
  double StartDateTime = 0;
  double FinishDateTime = 0;
  double UtcStartDateTime = 0;
  uint32_t StartTickCount = 0, FinishTickCount = 0;
  std::string FolderPath;
  std::string ItemDescription;
  std::atomic<int32_t> ItemAddCount{0}, ItemUpdateCount{0}, ItemDeleteCount{0},
      ItemUnchangedCount{0}, ItemNonIpmCount{0};
  // Items read and passed over because they are of no kind the catalog files (neither a message
  // nor a contact): a run that files nothing says why in its log.
  std::atomic<int32_t> ItemSkippedCount{0};
  // Items whose filing failed, each an error of the run: the catalog lacks them until a later
  // run files them.
  std::atomic<int32_t> ItemFailedCount{0};
  // The items the run filed (added or changed), and every item it tried: those, the unchanged
  // and the failed ones.
  int32_t ItemFiledCount() const { return ItemAddCount + ItemUpdateCount; }
  int32_t ItemTriedCount() const { return ItemFiledCount() + ItemUnchangedCount + ItemFailedCount; }
  std::atomic<int32_t> FolderAddCount{0}, FolderUpdateCount{0}, FolderDeleteCount{0},
      FolderUnchangedCount{0};
  std::atomic<int32_t> ErrorCount{0};
  bool TooManyErrors = false;
  std::vector<std::string> SyncLog;
  // The catalog of the run (its name keys "LastSyncUtcTime"; its folder holds the markers).
  std::string CatalogName;
  std::string CatalogPath;
  // Earliest modification time (UTC) of an item that failed; 0: none failed.
  double FailedItemModifyUtc = 0;
  // Items of a store or folder that could not be walked were not looked at.
  bool ItemsUnseen = false;
  // The run walks only some of the stores or one folder: it does not stand for a whole run.
  bool PartialRun = false;
  // Tick count of the last status-bar report (background runs report about five a second).
  uint32_t LastPanelTick = 0;
};

// The run's task. Queueing is done on the main thread by the class operations below.
class TCltSyncTask : public TCltTask {
 public:
  explicit TCltSyncTask(std::unique_ptr<TCltSyncContext> Context);
  ~TCltSyncTask() override;

  void Run() override;
  void Cancel() override;

  // A background run over store group 2 (online archives) when bOfflineOnly, else group 1.
  // Nothing is queued for an empty group. Scheduled when ScheduleTime lies in the future.
  static void QueueSyncBackground(TeZuSyncType eSyncType, double ScheduleTime, bool bOfflineOnly);
  // A background resynchronisation of one folder of a store, queued at once.
  static void QueueSyncFolderBackground(TSrvStoreConfig* StoreConfig, const TCltFolder& Folder);
  // A foreground run over the given stores (none: every enabled store for a new or rebuilt
  // catalog, else group 1). A failure frees the run and is not passed on.
  static void QueueSyncForeground(
      TeZuSyncType eSyncType, const std::vector<TSrvStoreConfig*>* Stores,
      std::function<void(TCltSyncTask* Task, TeCltSyncStatus eStatus)> OnStatusChange);
  // The synchronise dialog on a new run; queues it unless the dialog was cancelled.
  static void SyncDialog();

  // A context for a new run on the sync session (the registered session, else TaskSession).
  static std::unique_ptr<TCltSyncContext> CreateContext(TeZuSyncType eSyncType, bool bBackground);

  // Seams. The session runs use (none: TaskSession, the client session "ClientSync").
  static void SetSession(TZuSession* Session);
  static TZuSession* SyncSession();
  // The open catalog's name (none: the catalog configuration's name).
  static void SetCatalogNameQuery(std::function<std::string()> Query);
  // The status window of a run (the Qt form): makes it for a background run (never shown) or
  // shows it modally for a foreground run until the user closes it after the end. None: a
  // background run starts its worker directly; a foreground run waits for its worker.
  using TfStatusFormRunner = std::function<void(TCltSyncTask* Task, bool bModal)>;
  static void SetStatusFormRunner(TfStatusFormRunner Runner);
  // The synchronise dialog (answers whether a run is to be queued). None: no run.
  static void SetSyncDialog(std::function<bool(TCltSyncContext* Context)> Dialog);
  // The status bar's task panel (message, percent done, completed) where background runs
  // report. None: not shown.
  static void SetStatusPanel(
      std::function<void(const std::string& sMessage, int32_t iPercent, bool bCompleted)> Panel);
  // Free disk space of a path in bytes (none: statvfs).
  static void SetFreeDiskSpaceQuery(std::function<int64_t(const std::string& sPath)> Query);
  static int64_t FreeDiskSpace(const std::string& sPath);
  // Warning and error boxes of a run (main thread; none: logged only).
  static void SetMessageBox(std::function<void(const std::string& sHtml, bool bError,
                                               TCltSyncContext* Context)> Box);
  static void ShowMessageBox(const std::string& sHtml, bool bError, TCltSyncContext* Context);
  // The clock was set back by Days while the program ran (the task manager's check): the open
  // catalog's last-sync time, taken by the clock before, moves back with it, so that the next
  // fast sync does not pass over the mail that comes meanwhile.
  static void ClockSetBack(double Days);

  // Starts the run's worker at lower-than-normal priority (the status window calls it).
  void StartSyncThread();
  // Waits for the run's worker to end (main thread: the main-thread queue keeps running).
  void WaitForSyncThread();
  // Waits for every synchronisation worker that was started and frees the finished ones
  // (shut-down and tests).
  static void WaitForWorkers();
  // Whether a synchronisation worker is running now.
  static bool IsSyncRunning();

  TCltSyncContext* FSyncContext = nullptr;

 private:
  std::unique_ptr<TCltSyncContext> FOwnedContext;
};

// The worker thread of one run.
class TCltSyncThread : public TCltThread {
 public:
  explicit TCltSyncThread(TCltSyncTask* ASyncTask);
  ~TCltSyncThread() override;
  std::string ClassName() const override { return "TCltSyncThread"; }

  void PublicSynchronizeEvents(TZuSession* SessionObject) { SynchronizeEvents(SessionObject); }
  // The too-many-errors box on the main thread (the worker waits).
  void AbortOnTooManyErrors(int32_t iErrorCount);

  // The catalog-wide steps: with bQuery, whether the step is to be listed; else run it.
  static bool ReprocessUnsortedBulk(TCltSyncContext* Context, TCltTaskStep* Step, bool bQuery);
  static bool DoOrganizeFolders(TCltSyncContext* Context, TCltTaskStep* Step, bool bQuery);
  static bool BuildWordIndex(TCltSyncContext* Context, TCltTaskStep* Step, bool bQuery);
  // Progress of the catalog-wide steps' requests.
  static void StepNotify(int32_t iTotalCount, float fProcessCount, const std::string& sMessage,
                         TeZuCancel& eCancelState);

  static constexpr const char* C_BulkMarker = "SBulk.dat";
  static constexpr const char* C_IndexMarker = "SIndex.dat";

  TCltSyncTask* FSyncTask;
  TCltSyncContext* FSyncContext;

 protected:
  void Execute() override;

 private:
  void SyncThreadMain_GuardedLogic();
};

// The catalog's way to the synchronisation task (TCltCatalog::SetSync): a foreground or a
// background run over the default stores, and the wait for the workers at close.
ICltCatalogSync& CltSyncCatalogAdapter();

// Registers the synchronisation task with its neighbours (the word index's online-archive
// synchronisation); InitializeZuC calls it, FinalizeCltSync undoes it.
void InitializeCltSync();
void FinalizeCltSync();
