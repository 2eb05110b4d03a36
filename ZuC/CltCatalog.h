#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

#include "Zu/ZuGlobal.h"

class TPlatNamedLock;
class TZuSession;
class TVxImporter;
class TCltSyncTask;
enum TeCltSyncStatus : uint8_t;

// The status callback of a foreground synchronisation that a catalog maintenance operation
// queues: called at every status change of the run (on the run's worker thread). May be empty.
using TfCltSyncStatusChange = std::function<void(TCltSyncTask* Task, TeCltSyncStatus eStatus)>;

enum TeCltCatalogOpenMode : uint8_t {
  cltOpenNewCatalog,
  cltOpenExistingCatalog,
  cltOpenCatalogForRebuild,
};

enum TeCltCatalogCloseMode : uint8_t {
  cltCloseCatalog,
  cltCloseCatalogAndTerminate,
};

// The sessions of the open catalog beside those of CltGlobal.h: the MAPI event thread's
// ("ClientEvent") and the timer-event thread's ("ClientTimer"). Set by TCltCatalog while a
// catalog is open, nullptr otherwise. Main thread only.
extern TZuSession* EventSession;
extern TZuSession* TimerEventSession;

// The store-notification processing of the open catalog (the MAPI event queue and its thread).
// The catalog subscribes and enables it at open, and disables, waits for and unsubscribes it at
// close. Registered by the event queue; with none registered these steps do nothing and the
// catalog counts it as never busy.
class ICltCatalogStoreEvents {
 public:
  virtual ~ICltCatalogStoreEvents() = default;
  // Subscribes the notifications of the catalog's stores; events run their requests on Session.
  virtual void Subscribe(TZuSession* Session) = 0;
  virtual void Unsubscribe() = 0;
  // Enables processing (and schedules the retry queues); Disable stops it.
  virtual void Enable() = 0;
  virtual void Disable() = 0;
  // Whether the event thread is processing an event now; since when (local date-time) and
  // what it did last, for the close trace.
  virtual bool IsBusy() = 0;
  virtual double BusySince() = 0;
  virtual std::string LastAction() = 0;
};

// The docked views of the open catalog (the docking manager). None registered: no views.
class ICltCatalogViews {
 public:
  virtual ~ICltCatalogViews() = default;
  virtual void CreateContents() = 0;
  virtual void FinalizeContents() = 0;
  virtual void DestroyContents() = 0;
};

// The synchronisation task's queueing, as the catalog asks for it at open. None registered:
// nothing is queued.
class ICltCatalogSync {
 public:
  virtual ~ICltCatalogSync() = default;
  virtual void QueueSyncForeground(TeZuSyncType eSyncType) = 0;
  virtual void QueueSyncBackground(TeZuSyncType eSyncType, double ScheduleTime) = 0;
  // A foreground run of a new, imported or rebuilt catalog with its status callback (none
  // overridden: the run without the callback).
  virtual void QueueSyncForegroundWithStatus(TeZuSyncType eSyncType,
                                             TfCltSyncStatusChange OnStatusChange) {
    (void)OnStatusChange;
    QueueSyncForeground(eSyncType);
  }
  // Waits for the synchronisation workers that have ended (the catalog is idle by then).
  virtual void WaitForWorkers() {}
};

// The client side of the one catalog the program has open at a time: it checks the catalog's
// folder and configuration, makes sure no other instance of the program has it open, starts
// the catalog server through the router, connects the five client sessions, loads the folder
// cache, starts the store notifications, the background tasks and the timer-event thread; and
// closes it again in reverse order, waiting (at most 20 seconds) for the threads it started.
//
// Main thread only. The neighbours that open and close drive but that live in other parts of
// the program are reached through the interfaces above and the registration functions below;
// with nothing registered a step does nothing.
//
// Single instance. Across the processes of the user, the named lock "Palvik Email Organizer
// 3.0" serialises the "already open" check and the whole commit of an open. An instance that
// has a catalog open holds a second named lock named after its title (the catalog name, " - "
// and the product name) for as long as its title shows the catalog: that lock stands in for
// the main window whose title the other instance looks for.
class TCltCatalog {
 public:
  static constexpr double C_CloseTimeLimitSeconds = 20.0;
  static constexpr int32_t C_CloseRecheckMs = 250;
  static constexpr const char* C_SingleInstanceMutexName = "Palvik Email Organizer 3.0";
  static constexpr const char* C_MigratedMarkerFile = "_CatalogMigrated.txt";
  // The file in the catalog folder on which an instance holds an exclusive flock from the
  // start of Open until its Close has closed the database: the named locks above live in the
  // user's runtime folder, which two logins (or a start without XDG_RUNTIME_DIR) do not share.
  static constexpr const char* C_CatalogLockFile = "Catalog.lock";

  // Makes the program's catalog object (Catalog) and the router when none exists.
  TCltCatalog();
  // Closes an open catalog, clears Catalog and frees the client folder cache. The router stays
  // with the server unit that made it (it outlives the catalog object).
  ~TCltCatalog();
  TCltCatalog(const TCltCatalog&) = delete;
  TCltCatalog& operator=(const TCltCatalog&) = delete;

  // Opens the registered catalog, closing the one that is open first. A refusal the user has
  // been told about ends quietly; any other failure closes the catalog again and propagates.
  // A catalog whose creation never saw its first synchronisation complete (its configuration's
  // FFirstSyncPending), opened as an existing one, is opened as the new catalog it still is
  // (its database made when the creation stopped before it): the open says so ("Synchronization
  // not finished") and queues a foreground full synchronisation, whose completion clears the
  // mark and starts the catalog's events and tasks.
  void Open(const std::string& sCatalogName, TeCltCatalogOpenMode eOpenMode);
  // Closes the open catalog and returns when it is closed; nothing when none is open.
  void Close(TeCltCatalogCloseMode eCloseMode);
  // The close of a program whose display has gone: Close(cltCloseCatalogAndTerminate) with
  // every hook to the user interface unregistered first (the title, the commands' state, the
  // status window, the views, the tray, the navigation, the event loop's turns and waits), so
  // that nothing of it talks to the display; the engine's own waits take the loop's place.
  // The hooks stay unregistered: the program ends.
  void CloseWithoutDisplay();
  // Switches the store notifications on and schedules the background work (state open only).
  void StartEventsAndTasks();
  // After the catalog's stores changed: maps them afresh and subscribes them again.
  void RemapStoresAndEvents();

  // "name - product" while the catalog is open or opening; the product name otherwise.
  std::string FormatApplicationTitle() const;
  // The first character of the catalog folder, upper-cased ('\0' when none).
  char GetCatalogDrive() const;
  // Puts the Outlook, Exchange, store and keyword lines into the environment's user
  // information, in place of those an earlier call put there (a refresh, not more copies).
  void AddEnvironmentUserInfo();
  void MapStoresToCatalogConfig();
  void UnmapStores();
  // Sets the conflict resolve method on the Inbox of each cached or offline Exchange store.
  void CheckResolveMethod(bool bValue);

  TeZuCatalogOpenState OpenState() const { return FOpenState; }
  const std::string& CatalogName() const { return FCatalogName; }
  const std::string& CatalogPath() const { return FCatalogPath; }
  const std::string& CatalogPathBackup() const { return FCatalogPathBackup; }
  char CatalogDrive() const { return GetCatalogDrive(); }
  TteZuCatalogUpgrade CatalogUpgrade() const { return FCatalogUpgrade; }
  TeZuCatalogExists CatalogExists() const { return FCatalogExists; }
  TeCltCatalogOpenMode OpenMode() const { return FOpenMode; }
  bool PunctSensitive() const { return FPunctSensitive; }
  bool NoBulkAssign() const { return FNoBulkAssign; }

  // The name of the named lock that an instance showing Title holds (see the class comment).
  static std::string TitleLockName(const std::string& sTitle);

  // ---- Catalog maintenance (main thread) -------------------------------------------------
  //
  // Class operations on a catalog named by its registration. Each refuses a name that
  // IsCatalogNameSyntaxValid refuses (ELumError) before it builds a path or a registry key
  // from it, closes the open catalog where it needs the catalog closed, shows the status
  // window with its state line (closed on every path) and, where the catalog is to be used
  // afterwards, opens it again through the program's catalog object (Catalog; with none, no
  // catalog is opened). The engine steps that touch files (rebuild, restore, delete) are
  // attempted up to C_MaintenanceAttempts times, each after a pause of C_MaintenancePauseMs
  // (SetRetryPause); the last failure reaches the caller.
  static constexpr int C_MaintenanceAttempts = 10;
  static constexpr int32_t C_MaintenancePauseMs = 1000;
  static constexpr int32_t C_RebuildSettlePauseMs = 5000;

  // Creates the registered catalog's database in its folder and opens the catalog as a new one.
  static void NewCatalog_Phase1(const std::string& sCatalogName);
  // Takes over the older catalog's registry settings (Importer may be nullptr) and queues the
  // new catalog's first synchronisation, which starts its events and tasks when it has ended.
  static void NewCatalog_Phase2(const std::string& sCatalogName, TVxImporter* Importer,
                                TfCltSyncStatusChange OnSyncStatusChange);
  // Creates the registered catalog's database and copies the older catalog's correspondent
  // addresses, folders and subject rules (Importer->FCatalogPath) into it in one transaction,
  // then opens it for a rebuild. The older catalog's "Notes" folder is copied first, as far as
  // it goes. Raises ELumMessage "Cannot import catalog.\r\nTry again after reboot. ..." when
  // the older database cannot be attached, and "Cannot import catalog.\r\nPrevious catalog
  // files not available" when it is missing or a copy statement fails: then nothing of the
  // copy stays and the catalog is not opened.
  static void Import_Phase1(const std::string& sCatalogName, TVxImporter* Importer);
  // The rebuild's second phase over the imported catalog (folders, correspondents and subject
  // rules stay; everything else comes again from the stores).
  static void Import_Phase2(const std::string& sCatalogName, TfCltSyncStatusChange OnSyncStatusChange);
  // The whole rebuild: files and tables reset (folders, correspondents and subject rules kept
  // unless bResetFolders), the catalog opened for a rebuild with the two settings stored, the
  // folders checked and a foreground rebuild synchronisation queued.
  static void Rebuild(const std::string& sCatalogName, TeZuCatalogRebuild eRebuild,
                      bool bResetFolders, bool bNoBulk, bool bPunctSensitive);
  // Restores the core files from the newest usable backup, then rebuilds in full with the
  // restored catalog's settings. Without a usable backup (none older than the catalog, or
  // only damaged ones) it raises the restore's message before closing the open catalog.
  static void Restore(const std::string& sCatalogName);
  // Closes the open catalog and deletes the named one (DeletePrimitive, retried); the recent
  // catalogs' commands are refreshed. Answers DeletePrimitive's result.
  static bool Delete(const std::string& sCatalogName);
  // Deletes the catalog's files and folders and unregisters it; true unless the catalog
  // folder is still there afterwards (a folder that is gone already counts as removed). In the
  // registered catalog folder the files the engine lists (with SQLite's side files and the
  // instance lock file) go; its "Backup" (the default backup folder), "Cache" and "Notes" go
  // with their files; a registered backup folder outside the catalog folder loses only the
  // backup files the engine lists and is removed only when that leaves it empty; the catalog
  // folder is removed by its full path when it is then empty. The process's current folder
  // is never changed. A file that cannot be deleted raises ELumError (the catalog then stays
  // registered).
  static bool DeletePrimitive(const std::string& sCatalogName);

  // The file dialog for a "CatalogConfig.xml": the chosen folder's registered name, else the
  // name in its configuration (or DefaultCatalogName when that is empty, not a valid name or
  // taken by another catalog) registered with the folder. Empty when cancelled.
  static std::string Browse(const std::string& sTitle);
  // "Email Catalog", else "Catalog 2", "Catalog 3", ...: the first that IsCatalogNameValid
  // accepts.
  static std::string DefaultCatalogName();
  // The product's data folder (characters above code 126 made "_"), with "/" and the trimmed
  // name when one is given. Raises ELumError for a name IsCatalogNameSyntaxValid refuses.
  static std::string DefaultCatalogPath(const std::string& sCatalogName);
  // The first registered catalog whose folder is Folder (letter case and a trailing "/"
  // ignored); empty when none.
  static std::string FindCatalogNameFromPath(const std::string& sFolder);
  // False for a name that cannot name a catalog (IsCatalogNameSyntaxValid) and for a
  // registered one whose folder holds more than its "CatalogConfig.xml". With bShowMessage a
  // refusal shows "The catalog name is already in use. Please choose another name.".
  static bool IsCatalogNameValid(const std::string& sCatalogName, bool bShowMessage);
  // Whether the name can become a folder name and a registry key: not empty after trimming,
  // not "." or "..", no "/", "\" or control character.
  static bool IsCatalogNameSyntaxValid(const std::string& sCatalogName);
  // A folder that holds more than a "CatalogConfig.xml", or is read-only, is refused with a
  // warning.
  static bool IsCatalogPathValid(const std::string& sFolder);
  static bool IsCatalogPathBackupValid(const std::string& sFolder);

  // ---- Registration of the neighbours (main thread; nullptr or an empty function removes) ----
  static void SetStoreEvents(ICltCatalogStoreEvents* Events);
  static ICltCatalogStoreEvents* StoreEvents();
  static void SetViews(ICltCatalogViews* Views);
  static void SetSync(ICltCatalogSync* Sync);
  // The notification-area manager of the open catalog: made with the catalog name at open,
  // freed at close.
  static void SetTrayManagerHooks(std::function<void(const std::string& sCatalogName)> Create,
                                  std::function<void()> Free);
  // The command actions' catalog state and recent-catalog list (enable and disable commands).
  static void SetCommandStateHooks(std::function<void(TeZuCatalogOpenState eState)> SetState,
                                   std::function<void()> MruListChanged);
  // Sets the application title and the main window's caption.
  static void SetTitleHook(std::function<void(const std::string& sTitle)> SetTitle);
  // The status window: show it with a line of text, and close it.
  static void SetStatusWindowHooks(std::function<void(const std::string& sText)> Show,
                                   std::function<void()> Close);
  // Lets pending window messages run once (none: the main-thread queue is drained).
  static void SetProcessMessages(std::function<void()> Process);
  // Waits while closing: lets messages run and pauses up to Ms milliseconds (none: the
  // main-thread queue is drained and the thread sleeps).
  static void SetCloseWait(std::function<void(int32_t Ms)> Wait);
  // The local date-time of the close limit (none: the system clock).
  static void SetClock(std::function<double()> Clock);
  // Opens the catalog folder's lock file as open(2) does (path, flags, mode; answers the
  // descriptor, or -1 with errno set). None: open(2) itself. Tests put failures no account can
  // make as root (a lock file of another account) in its place.
  static void SetLockFileOpen(std::function<int(const char* Path, int Flags, mode_t Mode)> Open);
  // Locks the lock file's descriptor as flock(2) does (descriptor, operation; answers 0, or -1
  // with errno set). None: flock(2) itself. Tests put the failures of file systems without
  // locks (ENOLCK) in its place.
  static void SetLockFileLock(std::function<int(int Fd, int Operation)> Lock);
  // The full rebuild after a migration (catalog name, no-bulk, punctuation sensitivity). None:
  // Rebuild with zuCatalogRebuildAll, folders kept.
  static void SetRebuildHook(
      std::function<void(const std::string& sCatalogName, bool bNoBulk, bool bPunctSensitive)>
          Rebuild);
  // The navigation history's Clear.
  static void SetNavigationClear(std::function<void()> Clear);
  // The folder organisation's next run, and the update check at a local date-time.
  static void SetFolderPromoteScheduler(std::function<void()> Schedule);
  static void SetWebTaskScheduler(std::function<void(double Time)> Schedule);
  // The support log's keyword text (the "Keywords" user-information line).
  static void SetKeywordsText(std::function<std::string()> Keywords);
  // The Btrieve catalog migration request on the main session (raises on failure).
  static void SetMigrateRequest(std::function<void(TZuSession* Session)> Migrate);
  // Closes the main window so that the program starts again (after a migration).
  static void SetRestartHook(std::function<void()> Restart);

  // The pause before each attempt of a maintenance step and before a rebuild's first step
  // (none: pending messages run once and the thread sleeps).
  static void SetRetryPause(std::function<void(int32_t Ms)> Pause);

  // Frees every registration (tests).
  static void ResetRegistrations();

  // The registered neighbours as the start-up and shut-down use them too.
  static void NotifyCommandState(TeZuCatalogOpenState eState, bool bMruListChanged);
  static void ShowStatus(const std::string& sText);
  static void CloseStatus();
  // Whether the notification-area manager of the open catalog exists.
  static bool HasTrayManager();
  // The local date-time of the registered clock.
  static double Now();

  TeZuCatalogOpenState FOpenState = zuCatalogClosed;
  std::string FCatalogName;
  std::string FCatalogPath;
  std::string FCatalogPathBackup;
  TeZuCatalogExists FCatalogExists = zuCatalogEmpty;
  TteZuCatalogUpgrade FCatalogUpgrade;
  TeCltCatalogOpenMode FOpenMode = cltOpenExistingCatalog;
  TeCltCatalogCloseMode FCloseMode = cltCloseCatalog;
  double FCloseTime = 0;
  bool FPunctSensitive = false;
  bool FNoBulkAssign = false;

 private:
  void SetOpenState(TeZuCatalogOpenState eState);
  void Open_Edit();
  void Open_Commit();
  [[noreturn]] void RaiseOpenError(const std::string& sReason);
  void Close_Initiate();
  // One check of the close: true when closing went on to the commit.
  bool Close_Timer();
  void Close_Commit();
  bool IsBusy(bool bTrace);
  void RunMigrationMarker();
  // The notice and the foreground synchronisation of an unfinished creation (after the open).
  void ResumeFirstSync();
  // Ends an open whose migration failed: removes what the attempt made in the catalog folder
  // (the new Catalog.db and its side files, a backup folder it made) while the folder is still
  // locked, so that the next open offers the migration again, shows the failure and raises
  // EAbort. The older catalog's files are never touched.
  [[noreturn]] void AbandonMigration(std::exception_ptr Failure, bool bHadDbFile,
                                     bool bHadBackupFolder);
  static void Rebuild_Phase1(const std::string& sCatalogName, TeZuCatalogRebuild eRebuild,
                             bool bResetFolders, bool bNoBulk, bool bPunctSensitive);
  static void Rebuild_Phase2(const std::string& sCatalogName, TeZuCatalogRebuild eRebuild,
                             TfCltSyncStatusChange OnSyncStatusChange);

  // Takes the catalog folder's lock (C_CatalogLockFile). True when it is taken, or when no
  // program can hold it (the folder is missing, or the file is missing and cannot be made
  // there: the open goes on and tells what it finds). False when the lock cannot be had:
  // sDetail is empty when another holder has it (the catalog is open in another program);
  // otherwise it is the whole warning (HTML): a file system without locks (ENOLCK) names the
  // catalog folder, and a lock file that cannot be opened or locked, another account's above
  // all, is named with the reason, so that a leftover one can be removed.
  bool LockCatalogFolder(std::string& sDetail);
  void UnlockCatalogFolder();

  std::unique_ptr<TPlatNamedLock> FTitleLock;
  int FCatalogLockFd = -1;
  bool FForced = false;
  bool FResumeFirstSync = false;  // this open found the creation unfinished
  bool FQuickFileLoaded = false;  // this open handed the catalog's quick-file settings over  // the 20-second limit ended the wait for the threads
};

// The program's catalog object while one exists; nullptr otherwise.
extern TCltCatalog* Catalog;
