#include "ZuC/CltCatalog.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Lum/LumDialogService.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumText.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoUpdater.h"
#include "Platform/PlatNamedLock.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuCommand.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltCatalogDamage.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltQuickFile.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltTimerEvents.h"
#include "ZuC/CltWordIndex.h"
#include "ZuS/App/AppFolderPromote.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Startup/VxImporter.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnCatalog.h"
#include "ZuW/AppIndexEngine.h"

namespace fs = std::filesystem;

TZuSession* EventSession = nullptr;
TZuSession* TimerEventSession = nullptr;
TCltCatalog* Catalog = nullptr;

namespace {

constexpr double C_OneSecond = 1.0 / 86400.0;
constexpr char C_CatalogDbFile[] = "Catalog.db";

constexpr char rsOpening[] = "Opening \"%0:s\"";
constexpr char rsOpeningSuffix[] = " [Opening]";
constexpr char rsClosingCatalog[] = "Closing catalog...";
constexpr char rsMigrating[] = "Migrating catalog. Please wait...";
constexpr char rsRestarting[] = "Restarting... then rebuilding";
constexpr char rsContinueOpening[] = "Continue Opening \"%0:s\"";
constexpr char rsMigrateQuestion[] =
    "<p>Your existing %0:s catalog can be migrated from Btrieve to the new database "
    "format.<br><br></p><b>Please note:</b> in case of earlier issues with Btrieve, you can "
    "click Cancel.<br><br>Click OK to continue with migraton of your previous catalog.<br>Click "
    "Cancel to skip migration and create a new catalog.";
constexpr char rsAlreadyOpen[] =
    "<B>Catalog already open in another copy of %0:s.</B><BR><BR>A catalog can be open in only "
    "one copy of %0:s at a time. To open a different catalog, click File menu | Catalog | Open "
    "Catalog.";
// Added to rsAlreadyOpen when the catalog's lock file is there but cannot be used: a program
// of another account may hold it, or it is that program's leftover (%0:s the product, %1:s
// the file, %2:s its account, %3:s the reason).
constexpr char rsLockOfAnotherAccount[] =
    "<BR><BR>The catalog's lock file %1:s belongs to another account%2:s, so %0:s cannot tell "
    "whether that account's %0:s has the catalog open. When it has not, remove that file and "
    "open the catalog again.";
constexpr char rsLockUnusable[] =
    "<BR><BR>The catalog's lock file %1:s cannot be used (%3:s), so %0:s cannot tell whether "
    "another copy has the catalog open.";
// A lock that could not be had for any other reason than another holder: the catalog is not
// said to be open elsewhere (%0:s the product, %1:s the catalog folder), one of these leads,
// and the sentences above follow.
constexpr char rsLockNotTaken[] = "<B>The catalog cannot be opened: its lock cannot be taken.</B>";
constexpr char rsLockOfAnotherAccountTitle[] =
    "<B>The catalog cannot be opened: its lock file belongs to another account.</B>";
// The file system of the catalog folder has no locks (flock answers ENOLCK, as on a network
// share without a lock service).
constexpr char rsLockNotSupported[] =
    "<B>The file system cannot lock files in the catalog folder %1:s.</B><BR><BR>%0:s locks a "
    "file in the catalog folder while the catalog is open, so that no other copy opens it at "
    "the same time; without that lock the catalog is not opened. Catalogs in folders on a local "
    "disk can be opened.";
constexpr char rsOpenError[] =
    "<B>Catalog '%1:s' %0:s.</B><BR><BR>The underlying catalog files were not found (or are "
    "incomplete) in folder %2:s.<BR><BR>To open and manage your catalogs, click File menu | "
    "Catalog.";
constexpr char rsNotFound[] = "not found";
constexpr char rsMissingFiles[] = "has missing files";
constexpr char rsRebuildConversation[] =
    "<B>Previous version of catalog detected. A catalog rebuild is required.</B><BR><BR>Your "
    "current catalog requires rebuilding to accommodate the new Conversation View. This is a "
    "one-time operation. You cannot use KEP without rebuilding your catalog. Without rebuilding "
    "your old messages will not show in KEP. The rebuild operation corrects this.<BR><BR>To "
    "rebuild your current or other catalogs, click OK to this message then go to the File tab "
    "(or click the Application Button) and select Catalog | Rebuild Catalog.";
constexpr char rsRebuildOffline[] =
    "<B>Previous version of catalog detected. A catalog rebuild is required.</B><BR><BR>Your "
    "current catalog requires rebuilding to accommodate Offline or Cached Exchange Mode use. "
    "This is a one-time operation. You may continue to use KEP without rebuilding your catalog. "
    "However, old messages that you delete may not disappear from KEP. The rebuild operation "
    "corrects this problem.<BR><BR>To rebuild your current or other catalogs, click OK to this "
    "message then go to File menu | Catalog | Rebuild Catalog.";
constexpr char rsStoreMissingNewProfile[] =
    "<B>The message store '%1:s' is not in your current Outlook profile and cannot be "
    "opened.</B><BR><BR>You are probably trying to open a catalog that belongs to another "
    "Outlook profile. Before you can open this catalog in %0:s, you will need to close both "
    "%0:s and Outlook, and then log onto the correct profile.<BR><BR>%0:s will not function "
    "correctly until you resolve this problem.";
constexpr char rsStoreMissingKnownProfile[] =
    "<B>The message store '%1:s' is not in your current Outlook profile and cannot be "
    "opened.</B><BR><BR>This may occur if you have removed a message store from the current "
    "Outlook profile, or if you have moved a PST file to a new location.<BR><BR>%0:s will not "
    "function correctly until this is resolved. To manage your message stores, click File menu "
    "| Message Stores. Click Help below for more info.";
constexpr char rsStoreNotAvailable[] =
    "<B>The message store '%0:s' is not available.</B><BR><BR>%1:s";
constexpr char rsDeferredAddresses[] =
    "<B>You previously chose to defer correspondent/bulk folder updating.</B><BR><BR>Do you "
    "wish to process these actions now? If not, you will be asked again the next time %0:s "
    "starts. To process them manually, click Update Corresp/Bulk Folders on the Tools menu.";
// The notice of an open that finds the catalog's creation unfinished: the new-catalog
// wizard's own title and text of that case, without its advice to start the run by hand (the
// open starts it).
constexpr char rsFirstSyncNotFinished[] =
    "<B>Synchronization not finished</B><BR><BR>Catalog synchronization did not finish.<BR><BR>"
    "%0:s will not work properly until the synchronize is completed.";
constexpr char rsMarkerDeleteFailed[] =
    "Cannot rebuild catalog.\r\n\r\nFile \"%0:s\" delete failed\r\n\r\nPerform a manual rebuild "
    "of the catalog and remove the mentioned file";

// ---- registrations ----

std::mutex GHookLock;
ICltCatalogStoreEvents* GStoreEvents = nullptr;
ICltCatalogViews* GViews = nullptr;
ICltCatalogSync* GSync = nullptr;
std::function<void(const std::string&)> GTrayCreate;
std::function<void()> GTrayFree;
std::function<void(TeZuCatalogOpenState)> GCommandState;
std::function<void()> GMruListChanged;
std::function<void(const std::string&)> GSetTitle;
std::function<void(const std::string&)> GStatusShow;
std::function<void()> GStatusClose;
std::function<void()> GProcessMessages;
std::function<void(int32_t)> GCloseWait;
std::function<double()> GClock;
std::function<void(const std::string&, bool, bool)> GRebuild;
std::function<int(const char*, int, mode_t)> GLockFileOpen;
std::function<int(int, int)> GLockFileLock;
std::function<void()> GNavigationClear;
std::function<void()> GFolderPromoteScheduler;
std::function<void(double)> GWebTaskScheduler;
std::function<std::string()> GKeywordsText;
std::function<void(TZuSession*)> GMigrate;
std::function<void()> GRestart;
std::function<void(int32_t)> GRetryPause;
bool GTrayCreated = false;

template <typename T>
T Copy(const T& Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  return Hook;
}

// The open catalog's name and folder as the worker threads ask for them (the word index and
// the folder organisation keep their times per catalog; message notes live in the folder).
std::mutex GOpenLock;
std::string GOpenName;
std::string GOpenPath;

void PublishOpenCatalog(const std::string& sName, const std::string& sPath) {
  std::lock_guard<std::mutex> Guard(GOpenLock);
  GOpenName = sName;
  GOpenPath = sPath;
}

std::string OpenCatalogName() {
  std::lock_guard<std::mutex> Guard(GOpenLock);
  return GOpenName;
}

std::string OpenCatalogPath() {
  std::lock_guard<std::mutex> Guard(GOpenLock);
  return GOpenPath;
}

double SystemLocalNow() {
  const auto Now = std::chrono::system_clock::now();
  const std::time_t T = std::chrono::system_clock::to_time_t(Now);
  std::tm Local{};
  localtime_r(&T, &Local);
  const double Seconds =
      std::chrono::duration<double>(Now.time_since_epoch()).count() + double(Local.tm_gmtoff);
  return Seconds / 86400.0 + 25569.0;
}

double Now() {
  auto Clock = Copy(GClock);
  return Clock ? Clock() : SystemLocalNow();
}

void ProcessMessages() {
  auto Process = Copy(GProcessMessages);
  if (Process)
    Process();
  else
    TLumMainThread::Drain();
}

void StatusShow(const std::string& sText) {
  auto Show = Copy(GStatusShow);
  if (Show) Show(sText);
}

void StatusClose() {
  auto Close = Copy(GStatusClose);
  if (Close) {
    try {
      Close();
    } catch (...) {
    }
  }
}

// Runs one step of the close with its errors swallowed: a close must always reach the end.
template <typename F>
void Swallow(F&& Step) {
  try {
    Step();
  } catch (...) {
  }
}

// Ends the client's sessions and the catalog's server, and closes the catalog's connection.
void CloseCatalogServer() {
  Swallow([] {
    if (!Router) return;
    Router->Disconnect(TimerEventSession);
    Router->Disconnect(TaskSession);
    Router->Disconnect(EventSession);
    Router->Disconnect(ReadSession);
    Router->Disconnect(MainSession);
  });
  Swallow([] {
    if (Router) Router->CloseCatalog();
  });
  // The folder's check at open keeps the catalog's connection for the server to use; an open
  // that ended before the server existed leaves it here.
  Swallow([] {
    if (CatalogSqlDb) CloseCatalogSqlDb();
  });
  // The server frees the sessions it still had; no variable may point at them any more.
  MainSession = ReadSession = TaskSession = EventSession = TimerEventSession = nullptr;
}

TModalResult HtmlMessage(const std::string& sHtml, TMsgDlgType eKind, const TMsgDlgButtons& Buttons,
                         int32_t HelpContext = 0) {
  return TLumDialogService::HtmlMessageDlg(sHtml, eKind, Buttons, HelpContext);
}

std::string BoolText(bool b) { return b ? "True" : "False"; }

std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

}  // namespace

// ---- registrations --------------------------------------------------------------------------

void TCltCatalog::SetStoreEvents(ICltCatalogStoreEvents* Events) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GStoreEvents = Events;
}
ICltCatalogStoreEvents* TCltCatalog::StoreEvents() {
  std::lock_guard<std::mutex> Guard(GHookLock);
  return GStoreEvents;
}
void TCltCatalog::SetViews(ICltCatalogViews* Views) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GViews = Views;
}
void TCltCatalog::SetSync(ICltCatalogSync* Sync) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GSync = Sync;
}
void TCltCatalog::SetTrayManagerHooks(std::function<void(const std::string&)> Create,
                                      std::function<void()> Free) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GTrayCreate = std::move(Create);
  GTrayFree = std::move(Free);
}
void TCltCatalog::SetCommandStateHooks(std::function<void(TeZuCatalogOpenState)> SetState,
                                       std::function<void()> MruListChanged) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GCommandState = std::move(SetState);
  GMruListChanged = std::move(MruListChanged);
}
void TCltCatalog::SetTitleHook(std::function<void(const std::string&)> SetTitle) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GSetTitle = std::move(SetTitle);
}
void TCltCatalog::SetStatusWindowHooks(std::function<void(const std::string&)> Show,
                                       std::function<void()> Close) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GStatusShow = std::move(Show);
  GStatusClose = std::move(Close);
}
void TCltCatalog::SetProcessMessages(std::function<void()> Process) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GProcessMessages = std::move(Process);
}
void TCltCatalog::SetCloseWait(std::function<void(int32_t)> Wait) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GCloseWait = std::move(Wait);
}
void TCltCatalog::SetClock(std::function<double()> Clock) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GClock = std::move(Clock);
}
void TCltCatalog::SetLockFileOpen(std::function<int(const char*, int, mode_t)> Open) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GLockFileOpen = std::move(Open);
}
void TCltCatalog::SetLockFileLock(std::function<int(int, int)> Lock) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GLockFileLock = std::move(Lock);
}
void TCltCatalog::SetRebuildHook(std::function<void(const std::string&, bool, bool)> Rebuild) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GRebuild = std::move(Rebuild);
}
void TCltCatalog::SetNavigationClear(std::function<void()> Clear) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GNavigationClear = std::move(Clear);
}
void TCltCatalog::SetFolderPromoteScheduler(std::function<void()> Schedule) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GFolderPromoteScheduler = std::move(Schedule);
}
void TCltCatalog::SetWebTaskScheduler(std::function<void(double)> Schedule) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GWebTaskScheduler = std::move(Schedule);
}
void TCltCatalog::SetKeywordsText(std::function<std::string()> Keywords) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GKeywordsText = std::move(Keywords);
}
void TCltCatalog::SetMigrateRequest(std::function<void(TZuSession*)> Migrate) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GMigrate = std::move(Migrate);
}
void TCltCatalog::SetRestartHook(std::function<void()> Restart) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GRestart = std::move(Restart);
}

// The hooks that reach the window system: a close without a display must not call them.
// REQUIRES: GHookLock is held.
static void ClearDisplayHooks() {
  GViews = nullptr;
  GTrayFree = nullptr;
  GCommandState = nullptr;
  GMruListChanged = nullptr;
  GSetTitle = nullptr;
  GStatusShow = nullptr;
  GStatusClose = nullptr;
  GProcessMessages = nullptr;
  GCloseWait = nullptr;
  GNavigationClear = nullptr;
}

void TCltCatalog::ResetRegistrations() {
  std::lock_guard<std::mutex> Guard(GHookLock);
  ClearDisplayHooks();
  GStoreEvents = nullptr;
  GSync = nullptr;
  GTrayCreate = nullptr;
  GClock = nullptr;
  GRebuild = nullptr;
  GFolderPromoteScheduler = nullptr;
  GWebTaskScheduler = nullptr;
  GKeywordsText = nullptr;
  GMigrate = nullptr;
  GRestart = nullptr;
  GRetryPause = nullptr;
  GLockFileOpen = nullptr;
  GLockFileLock = nullptr;
  GTrayCreated = false;
}

void TCltCatalog::NotifyCommandState(TeZuCatalogOpenState eState, bool bMruListChanged) {
  if (auto SetState = Copy(GCommandState)) SetState(eState);
  if (bMruListChanged) {
    if (auto MruChanged = Copy(GMruListChanged)) MruChanged();
  }
}

void TCltCatalog::ShowStatus(const std::string& sText) { StatusShow(sText); }
void TCltCatalog::CloseStatus() { StatusClose(); }
bool TCltCatalog::HasTrayManager() { return GTrayCreated; }
double TCltCatalog::Now() { return ::Now(); }

// ---- life ---------------------------------------------------------------------------------

TCltCatalog::TCltCatalog() {
  if (!Router) Router = new TZuRouter;
  Catalog = this;
  PublishOpenCatalog("", "");
  SetZuCatalogPathProvider(OpenCatalogPath);
  TAppFolderPromote::SetCatalogNameQuery(OpenCatalogName);
  TAppIndexEngine::SetCatalogNameQuery(OpenCatalogName);
  TCltSyncTask::SetCatalogNameQuery(OpenCatalogName);
}

TCltCatalog::~TCltCatalog() {
  Swallow([&] { Close(cltCloseCatalog); });
  UnlockCatalogFolder();
  if (Catalog == this) {
    Catalog = nullptr;
    TAppIndexEngine::SetCatalogNameQuery(nullptr);
    TCltSyncTask::SetCatalogNameQuery(nullptr);
    TAppFolderPromote::SetCatalogNameQuery(nullptr);
    SetZuCatalogPathProvider(nullptr);
  }
  TCltFolders::FreeSingleton();
}

std::string TCltCatalog::TitleLockName(const std::string& sTitle) {
  // Window titles are found without regard to letter case; so is this name.
  std::string Name = "TKepFormMain ";
  for (char C : sTitle) Name += (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C;
  return Name;
}

std::string TCltCatalog::FormatApplicationTitle() const {
  if (FOpenState == zuCatalogConfigOpen || FOpenState == zuCatalogOpen)
    return Format("%s - %s", {FCatalogName, C_LumProductName});
  return C_LumProductName;
}

char TCltCatalog::GetCatalogDrive() const {
  if (FCatalogPath.empty()) return '\0';
  const char C = FCatalogPath[0];
  return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C;
}

void TCltCatalog::SetOpenState(TeZuCatalogOpenState eState) {
  if (eState == FOpenState) return;
  FOpenState = eState;
  if (eState == zuCatalogClosed)
    PublishOpenCatalog("", "");
  else if (eState == zuCatalogConfigOpen)
    PublishOpenCatalog(FCatalogName, FCatalogPath);
  // The title names the catalog only while it is open; so does the lock that stands in for it.
  if (eState == zuCatalogOpen) {
    FTitleLock = std::make_unique<TPlatNamedLock>(TitleLockName(FormatApplicationTitle()));
    Swallow([&] { FTitleLock->Acquire(0); });
  } else if (FTitleLock) {
    Swallow([&] { FTitleLock->Release(); });
    FTitleLock.reset();
  }
  if (auto SetState = Copy(GCommandState)) SetState(eState);
  std::string Title = FormatApplicationTitle();
  if (eState == zuCatalogConfigOpen) Title += rsOpeningSuffix;
  if (auto SetTitle = Copy(GSetTitle)) SetTitle(Title);
}

// ---- open -----------------------------------------------------------------------------------

void TCltCatalog::Open(const std::string& sCatalogName, TeCltCatalogOpenMode eOpenMode) {
  TraceStartup("Enter OpenCatalog - TCltCatalog.Open");

  // The migration question, unless the start-up has asked it already.
  if (!SqlMigrationChecked) ActiveBtrieveDLL = false;
  SqlMigratedTable = true;
  if (!SqlMigrationChecked && Configuration) {
    Configuration->FUpgradeBtrieveToSQL = Configuration->CheckUpgradeToSql(sCatalogName);
    if (Configuration->FUpgradeBtrieveToSQL) {
      const TModalResult Answer = HtmlMessage(Format(rsMigrateQuestion, {C_LumProductAbbreviation}),
                                              mtInformation, TMsgDlgButtons{mbOK, mbCancel});
      std::string Prefix = "*** TCltCatalog.Open ActiveBtrieveDLL: ";
      if (Answer == mrOk) {
        ActiveBtrieveDLL = true;
      } else {
        Configuration->FUpgradeBtrieveToSQL = false;
        Prefix = "*** OPTED to NOT migrate; TCltCatalog.Open ActiveBtrieveDLL: ";
      }
      TraceStartup(Prefix + BoolText(ActiveBtrieveDLL) + "; SqlMigratedTable: " +
                   BoolText(SqlMigratedTable) + "; UpgradeBtrieveToSQL: " +
                   BoolText(Configuration->FUpgradeBtrieveToSQL) + " ***");
    }
  }

  Close(cltCloseCatalog);
  bCatalogClosing = false;
  // The damage of the catalog that was open is forgotten: this one is checked afresh.
  CltCatalogDamageNewOpen();

  std::exception_ptr Failure;
  try {
    FCatalogName = sCatalogName;
    FOpenMode = eOpenMode;
    if (auto Show = Copy(GStatusShow)) Show(Format(rsOpening, {sCatalogName}));
    ProcessMessages();

    FCatalogPath = TZuCatalogRegistry::Instance().GetCatalogPath(sCatalogName);
    FCatalogPathBackup = TZuCatalogRegistry::Instance().GetCatalogPathBackup(sCatalogName);
    if (FCatalogPathBackup.empty()) FCatalogPathBackup = FCatalogPath + "/Backup";
    // Another instance has the catalog open, whatever its runtime folder: refused before
    // anything of the catalog, or the run's aborted mark, is touched.
    std::string sLockDetail;
    if (!LockCatalogFolder(sLockDetail)) {
      TraceStartup(sLockDetail.empty()
                       ? "Enter OpenCatalog - TCltCatalog.Open; the catalog is open in another instance"
                       : "Enter OpenCatalog - TCltCatalog.Open; the catalog's lock cannot be taken");
      FCatalogName.clear();
      FCatalogPath.clear();
      FCatalogPathBackup.clear();
      StatusClose();
      // Only a lock that another holder has is the catalog open elsewhere; the others say
      // why the lock could not be had.
      HtmlMessage(sLockDetail.empty() ? FormatProductName(rsAlreadyOpen) : sLockDetail,
                  mtWarning, TMsgDlgButtons{mbOK});
      throw EAbort("");
    }
    if (Configuration) {
      Configuration->UIStateAborted().SetAsBoolean(true);
      Configuration->Write();
    }

    try {
      Open_Edit();
    } catch (...) {
      TraceStartup("Enter OpenCatalog - TCltCatalog.Open; Open_Edit failed");
      TSrvCatalogConfig::FreeSingleton();
      SetOpenState(zuCatalogClosed);
      FCatalogName.clear();
      throw;
    }

    // Only one instance may have a catalog open: the check and the whole commit run under
    // the program's named lock, so two instances opening the same catalog cannot both pass.
    bool bOpenElsewhere = false;
    {
      TPlatNamedLockGuard Mutex(C_SingleInstanceMutexName);
      const std::string Title = Format("%s - %s", {FCatalogName, C_LumProductName});
      if (TPlatNamedLock::IsHeldByAnyone(TitleLockName(Title))) {
        bOpenElsewhere = true;
      } else {
        try {
          Open_Commit();
        } catch (...) {
          TraceStartup("Enter OpenCatalog - TCltCatalog.Open; Open_Commit failed");
          Swallow([&] { Close(cltCloseCatalog); });
          throw;
        }
      }
    }
    if (bOpenElsewhere) {
      Close(cltCloseCatalog);
      HtmlMessage(FormatProductName(rsAlreadyOpen), mtWarning, TMsgDlgButtons{mbOK});
    } else {
      if (Configuration && Configuration->ResolveMethodReg().AsBoolean()) CheckResolveMethod(true);
      // Outside the single-instance lock: the notice waits for the user.
      if (FResumeFirstSync) ResumeFirstSync();
    }
  } catch (const EAbort&) {
    // The user has been told.
  } catch (...) {
    Failure = std::current_exception();
  }

  // Every way that ends with the catalog closed gives its folder free again.
  if (FOpenState == zuCatalogClosed) UnlockCatalogFolder();
  StatusClose();
  RunMigrationMarker();
  // A damaged or read-only catalog is told in words of its own, not as the SQL error.
  if (Failure && !CltTellUnusableCatalog(Failure, sCatalogName, FCatalogPath))
    std::rethrow_exception(Failure);
}

bool TCltCatalog::LockCatalogFolder(std::string& sDetail) {
  UnlockCatalogFolder();
  sDetail.clear();
  if (FCatalogPath.empty()) return true;  // not registered: the open reports it
  const std::string File = (fs::path(FCatalogPath) / C_CatalogLockFile).string();
  auto OpenFile = [Open = Copy(GLockFileOpen)](const std::string& Name, int Flags) {
    return Open ? Open(Name.c_str(), Flags, 0600) : ::open(Name.c_str(), Flags, 0600);
  };
  // The reason goes into the warning: the catalog stays closed until the lock can be had.
  auto Refuse = [&](int Error) {
    TraceStartup("--> Catalog lock not taken: " + File + ": " + std::strerror(Error));
    struct stat St {};
    const bool bKnown = ::stat(File.c_str(), &St) == 0;
    const bool bOwnFile = bKnown && St.st_uid == ::geteuid();
    std::string sAccount;
    if (bKnown && !bOwnFile) {
      if (const passwd* Pw = ::getpwuid(St.st_uid)) sAccount = std::string(" (") + Pw->pw_name + ")";
    }
    // Only a file that is there and not ours is another account's: a folder this account may
    // not enter is told by its reason.
    const bool bOtherAccount = (Error == EACCES || Error == EPERM) && bKnown && !bOwnFile;
    if (Error == ENOLCK) {
      sDetail = Format(rsLockNotSupported, {C_LumProductAbbreviation, EscapeHTML(FCatalogPath)});
      return false;
    }
    sDetail = std::string(bOtherAccount ? rsLockOfAnotherAccountTitle : rsLockNotTaken) +
              Format(bOtherAccount ? rsLockOfAnotherAccount : rsLockUnusable,
                     {C_LumProductAbbreviation, EscapeHTML(File), EscapeHTML(sAccount),
                      EscapeHTML(std::strerror(Error))});
    return false;
  };
  int Fd = OpenFile(File, O_RDWR | O_CREAT | O_CLOEXEC);
  if (Fd < 0) {
    const int Error = errno;
    // A missing folder is a catalog that does not exist: the open tells it as such.
    if (Error == ENOENT) return true;
    if (Error != EACCES && Error != EPERM && Error != EROFS) return Refuse(Error);
    // A lock file that may be read but not written (another account's, or on a read-only
    // file system) locks as well through a descriptor open for reading.
    Fd = OpenFile(File, O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
      const int ReadError = errno;
      if (ReadError != ENOENT) return Refuse(ReadError);
      // No lock file, and none can be made in the folder: no program holds one either. The
      // open goes on and finds what the folder allows.
      TraceStartup("--> Catalog lock not taken: " + File + ": " + std::strerror(Error));
      return true;
    }
  }
  int LockResult;
  const std::function<int(int, int)> Lock = Copy(GLockFileLock);
  do {
    LockResult = Lock ? Lock(Fd, LOCK_EX | LOCK_NB) : ::flock(Fd, LOCK_EX | LOCK_NB);
  } while (LockResult != 0 && errno == EINTR);
  if (LockResult != 0) {
    const int Error = errno;
    ::close(Fd);
    if (Error == EWOULDBLOCK) return false;
    return Refuse(Error);
  }
  FCatalogLockFd = Fd;
  return true;
}

void TCltCatalog::UnlockCatalogFolder() {
  if (FCatalogLockFd < 0) return;
  ::close(FCatalogLockFd);  // also ends the lock
  FCatalogLockFd = -1;
}

void TCltCatalog::RunMigrationMarker() {
  if (FCatalogPath.empty()) return;
  const fs::path Marker = fs::path(FCatalogPath) / C_MigratedMarkerFile;
  std::error_code Ec;
  if (!fs::exists(Marker, Ec)) return;
  if (!fs::remove(Marker, Ec) || Ec) throw ELumMessage(Format(rsMarkerDeleteFailed, {Marker.string()}));
  if (auto RebuildHook = Copy(GRebuild))
    RebuildHook(FCatalogName, FNoBulkAssign, FPunctSensitive);
  else
    Rebuild(FCatalogName, zuCatalogRebuildAll, false, FNoBulkAssign, FPunctSensitive);
}

void TCltCatalog::RaiseOpenError(const std::string& sReason) {
  StatusClose();
  HtmlMessage(Format(rsOpenError, {sReason, EscapeHTML(FCatalogName), EscapeHTML(FCatalogPath)}),
              mtWarning, TMsgDlgButtons{mbOK});
  throw EAbort("");
}

void TCltCatalog::Open_Edit() {
  TraceStartup("Enter OpenCatalog - TCltCatalog.Open_Edit");
  std::error_code Ec;
  if (FCatalogPath.empty() || !fs::exists(fs::path(FCatalogPath) / "CatalogConfig.xml", Ec))
    RaiseOpenError(rsNotFound);

  int32_t iCatalogVersion = 0;
  bool bFirstSyncPending = false;
  FResumeFirstSync = false;
  TSrvCatalogConfig::FreeSingleton();
  try {
    auto* Config = new TSrvCatalogConfig(FCatalogPath);
    TSrvCatalogConfigLock Lock;
    Config->Load();
    FPunctSensitive = Config->FPunctSensitive;
    FNoBulkAssign = Config->FNoBulkAssign;
    bFirstSyncPending = Config->FFirstSyncPending;
    SetOpenState(zuCatalogConfigOpen);
    if (FOpenMode == cltOpenCatalogForRebuild && Config->FCatalogVersion <= 4) {
      Config->FCatalogVersion = 8;
      Config->Save();
    }
    iCatalogVersion = Config->FCatalogVersion;
  } catch (...) {
    TraceStartup("Enter OpenCatalog - TCltCatalog.Open_Edit; read config failed");
    TSrvCatalogConfig::FreeSingleton();
    throw;
  }

  bool bRebuildNeeded = false;
  GetCatalogInfo(FCatalogPath, FCatalogExists, FCatalogUpgrade, nullptr, bRebuildNeeded);
  // Before anything reads or writes its tables (a synchronisation among them).
  CltCheckCatalogDatabase(FCatalogPath);
  // A creation stopped before it made the database left its configuration: the server makes
  // the database as it opens, and the creation's synchronisation follows.
  const bool bDatabaseToMake = bFirstSyncPending && FCatalogExists == zuCatalogConfigExists;
  if (!bDatabaseToMake && (FCatalogExists == zuCatalogEmpty || FCatalogExists == zuCatalogConfigExists ||
                           FCatalogExists == zuCatalogMissingFiles))
    RaiseOpenError(rsMissingFiles);
  // The creation's first synchronisation never completed: whatever part of the stores it
  // filed, the catalog is still the new one it was, and it is opened as such (its events and
  // tasks wait for a synchronisation that completes). A creation or a rebuild that opens it
  // queues its own synchronisation.
  if (bFirstSyncPending && FOpenMode == cltOpenExistingCatalog) {
    TraceStartup("--> The catalog's first synchronisation did not complete");
    FOpenMode = cltOpenNewCatalog;
    FResumeFirstSync = true;
  }
  if (bRebuildNeeded) HtmlMessage(rsRebuildConversation, mtInformation, TMsgDlgButtons{mbOK});

  MapStoresToCatalogConfig();

  TLumEnvironment::Instance().ClearUserInfo();
  AddEnvironmentUserInfo();

  if (TMdoSession::Exists()) {
    TMdoStore* Mailbox = TMdoSession::Instance().FExchangeMailbox;
    if (Mailbox && Mailbox->FIsOffline && iCatalogVersion == 3)
      HtmlMessage(rsRebuildOffline, mtInformation, TMsgDlgButtons{mbOK});
  }
  TraceStartup("Exit OpenCatalog - TCltCatalog.Open_Edit");
}

void TCltCatalog::MapStoresToCatalogConfig() {
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  if (!Config || !TMdoSession::Exists()) return;
  TMdoSession& Session = TMdoSession::Instance();

  std::string sProfile;
  try {
    sProfile = Utf8(Session.GetProfileName());
  } catch (...) {
    // Without a status table the profile is unknown: treated as a new one.
  }
  std::vector<std::string> Profiles;
  TZuCatalogRegistry::Instance().GetCatalogProfiles(FCatalogName, Profiles);
  bool bNewProfile = true;
  for (const std::string& P : Profiles)
    if (ZuSameTextNoCase(P, sProfile)) bNewProfile = false;

  std::vector<TSrvStoreConfig*> Missing;
  for (int32_t i = 0; i < Config->GetStoreCount(); ++i) {
    TSrvStoreConfig* Store = Config->GetStore(i);
    if (Store->FStoreState != srvStoreEnabled) continue;
    TMdoStore* MdoStore = Session.FindStore(Store->FEntryId);
    if (!MdoStore)
      Missing.push_back(Store);
    else if (MdoStore->FIsAvailable)
      MdoStore->SetIsActive(true);
  }
  for (TSrvStoreConfig* Store : Missing) {
    StatusClose();
    const std::string Text = Format(bNewProfile ? rsStoreMissingNewProfile : rsStoreMissingKnownProfile,
                                    {C_LumProductAbbreviation, EscapeHTML(Utf8(Store->FName))});
    if (bNewProfile)
      HtmlMessage(Text, mtWarning, TMsgDlgButtons{mbOK});
    else
      HtmlMessage(Text, mtWarning, TMsgDlgButtons{mbOK, mbHelp}, 212);
  }

  for (int i = 0; i < Session.GetStoreCount(); ++i) {
    TMdoStore* MdoStore = Session.GetStore(i);
    TSrvStoreConfig* Store = Config->FindStoreByEntryId(MdoStore->FEntryIdString);
    if (!Store) {
      MdoStore->SetStoreId(0);
      continue;
    }
    MdoStore->SetStoreId(Store->FId);
    if (MdoStore->FIsAvailable)
      MdoStore->SetIsActive(true);
    else
      // The store's error names the store too: both are text, not markup.
      HtmlMessage(Format(rsStoreNotAvailable, {EscapeHTML(Utf8(Store->FName)), EscapeHTML(MdoStore->FMsgStoreError)}),
                  mtWarning, TMsgDlgButtons{mbOK});
  }

  if (!Missing.empty()) return;
  if (bNewProfile) {
    Profiles.push_back(sProfile);
    TZuCatalogRegistry::Instance().SetCatalogProfiles(FCatalogName, Profiles);
  }
  TZuCatalogRegistry::Instance().RememberCatalogOpen(FCatalogName, sProfile);
  if (auto MruChanged = Copy(GMruListChanged)) MruChanged();
  const std::string RegistryList = ZuStringsToCommaText(Profiles);
  if (Config->FProfiles != RegistryList) {
    Config->FProfiles = RegistryList;
    Config->Save();
  }
}

void TCltCatalog::UnmapStores() {
  TSrvCatalogConfigLock Lock;
  if (!TMdoSession::Exists()) return;
  TMdoSession& Session = TMdoSession::Instance();
  for (int i = 0; i < Session.GetStoreCount(); ++i) Session.GetStore(i)->SetStoreId(0);
}

namespace {

// The titles of the lines AddEnvironmentUserInfo writes: "Outlook", "Exchange", "Store <id>" and
// "Keywords". Other units' lines ("SQL DB engine", ...) are not the catalog's to refresh.
bool IsCatalogUserInfo(const std::string& Title) {
  if (Title == "Outlook" || Title == "Exchange" || Title == "Keywords") return true;
  static const std::string Store = "Store ";
  if (Title.size() <= Store.size() || Title.compare(0, Store.size(), Store) != 0) return false;
  size_t At = Store.size();
  if (Title[At] == '-') ++At;
  return At < Title.size() &&
         std::all_of(Title.begin() + std::ptrdiff_t(At), Title.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void TCltCatalog::AddEnvironmentUserInfo() {
  TLumEnvironment& Env = TLumEnvironment::Instance();
  // Each open and each support log refreshes the lines: the old ones go first (else every
  // support log, and every error report after it, carries one more copy), and the new ones
  // take their place, in front of the other units' lines.
  std::vector<std::string>& Titles = Env.FUserInfoTitles;
  std::vector<std::string>& Data = Env.FUserInfoData;
  size_t First = Titles.size();
  for (size_t i = Titles.size(); i-- > 0;) {
    if (!IsCatalogUserInfo(Titles[i])) continue;
    Titles.erase(Titles.begin() + std::ptrdiff_t(i));
    Data.erase(Data.begin() + std::ptrdiff_t(i));
    First = i;
  }
  const size_t Kept = Titles.size();
  if (OutlookConfig) {
    Env.AddUserInfo("Outlook", OutlookConfig->GetSupportInfo(), false);
    Swallow([&] { OutlookConfig->CheckExchangeVersion(); });
    const std::string Exchange = OutlookConfig->GetExchangeSupportInfo();
    if (!Exchange.empty()) Env.AddUserInfo("Exchange", Exchange, false);
  }
  if (TMdoSession::Exists()) {
    TMdoSession& Session = TMdoSession::Instance();
    for (int i = 0; i < Session.GetStoreCount(); ++i) {
      TMdoStore* Store = Session.GetStore(i);
      if (!Store->FIsActive) continue;
      const std::string Connection = Store->GetConnectionAsString();
      const std::string Kind = Connection.empty()
                                   ? Store->GetStoreTypeAsString()
                                   : Format("%s - %s", {Store->GetStoreTypeAsString(), Connection});
      Env.AddUserInfo(Format("%s %d", {"Store", int(Store->FStoreId)}),
                      Format("%s (%s)", {Utf8(Store->FName), Kind}), false);
    }
  }
  auto Keywords = Copy(GKeywordsText);
  Env.AddUserInfo("Keywords", Keywords ? Keywords() : std::string(), false);
  std::rotate(Titles.begin() + std::ptrdiff_t(First), Titles.begin() + std::ptrdiff_t(Kept),
              Titles.end());
  std::rotate(Data.begin() + std::ptrdiff_t(First), Data.begin() + std::ptrdiff_t(Kept),
              Data.end());
}

void TCltCatalog::CheckResolveMethod(bool bValue) {
  // Only cached or offline Exchange stores know a conflict resolve method; the store provider
  // of this platform serves Maildir stores, which are neither, so the loop finds none today.
  Swallow([&] {
    if (!TMdoSession::Exists()) return;
    TMdoSession& Session = TMdoSession::Instance();
    for (int i = 0; i < Session.GetStoreCount(); ++i) {
      TMdoStore* Store = Session.GetStore(i);
      if (!Store->FIsActive || !Store->GetIsExchangeStore()) continue;
      if (!Store->FIsCachedMode && !Store->FIsOffline) continue;
      Swallow([&] {
        TMdoFolder Top(nullptr, Store);
        for (TMdoFolder* Child = Top.FirstChild(); Child; Child = Top.NextSibling()) {
          if (Child->FFolderType != mdoFolderInbox) continue;
          Child->SetResolveMethod(bValue ? 1 : 0);
          break;
        }
      });
    }
  });
}

void TCltCatalog::Open_Commit() {
  TraceStartup("Enter OpenCatalog - TCltCatalog.Open_Commit");
  const bool bMigrating = Configuration && Configuration->FUpgradeBtrieveToSQL;
  // What a failed migration may take away again: only what its attempt made.
  std::error_code Ec;
  bool bHadDbFile = true;
  bool bHadBackupFolder = true;
  if (bMigrating) {
    bHadDbFile = fs::exists(fs::symlink_status(fs::path(FCatalogPath) / C_CatalogDbFile, Ec));
    bHadBackupFolder = fs::exists(fs::symlink_status(TDbStartup::GetBackupPath(FCatalogPath), Ec));
  }
  std::exception_ptr MigrationFailure;

  try {
    Router->OpenCatalog(FCatalogPath);

    TraceStartup("--> Create server sessions");
    MainSession = Router->Connect("ClientMain", nullptr, true);
    ReadSession = Router->Connect("ClientRead", nullptr, true);
    EventSession = Router->Connect("ClientEvent", nullptr, true);
    TaskSession = Router->Connect("ClientSync", nullptr, true);
    TimerEventSession = Router->Connect("ClientTimer", nullptr, true);
  } catch (const std::exception& E) {
    if (!bMigrating) throw;
    // The new catalog the older one was to be copied into could not be made or opened.
    MigrationFailure =
        std::make_exception_ptr(ELumMessage(TTxnCatalogMigrate::FailureText(E.what())));
  }

  if (bMigrating) {
    StatusShow(rsMigrating);
    if (!MigrationFailure) {
      auto Migrate = Copy(GMigrate);
      if (!Migrate)
        Migrate = [](TZuSession* Session) {
          // All or nothing: a failure (a close of the program among them) leaves no row of the
          // older catalog, and no marker follows it.
          TTxnCatalogMigrate Txn;
          Txn.FProcessMessages = [] { ProcessMessages(); };
          Router->Process(Session, Txn, zuImmediateEvents);
        };
      try {
        Migrate(MainSession);
      } catch (...) {
        MigrationFailure = std::current_exception();
      }
    }
    if (MigrationFailure) AbandonMigration(MigrationFailure, bHadDbFile, bHadBackupFolder);
    const fs::path Marker = fs::path(FCatalogPath) / C_MigratedMarkerFile;
    if (!fs::exists(Marker, Ec)) std::ofstream(Marker) << "BtrieveCatalog migrated\n";
    StatusShow(rsRestarting);
    if (auto Wait = Copy(GCloseWait)) Wait(2000);
    // The program starts again once its main window has closed; the marker then makes the
    // next open rebuild the catalog.
    RestartUsingMutex = true;
    if (auto Restart = Copy(GRestart)) Restart();
    StatusShow(Format(rsContinueOpening, {FCatalogName}));
  }
  SqlMigrationChecked = false;

  TCltFolders::Instance().Load(ReadSession);
  if (ICltCatalogViews* Views = Copy(GViews)) Views->CreateContents();
  SetOpenState(zuCatalogOpen);

  TraceStartup("--> RegisterMapiEvents");
  if (ICltCatalogStoreEvents* Events = StoreEvents()) Events->Subscribe(EventSession);
  if (auto Create = Copy(GTrayCreate)) {
    Create(FCatalogName);
    GTrayCreated = true;
  }
  TCltTaskManager::Instance().SetEnabled(true);

  TCltQuickFile& QuickFile = TCltQuickFile::Instance();
  FQuickFileLoaded = true;
  QuickFile.SetAsXml(TZuCatalogRegistry::Instance().GetCatalogQuickFileSettings(FCatalogName));
  QuickFile.SetAsXmlDoLater(TZuCatalogRegistry::Instance().GetCatalogDoLaterFileSettings(FCatalogName));

  TraceStartup("--> LoadAttachSecurity");
  if (OutlookConfig) OutlookConfig->LoadAttachSecurity();

  if (FOpenMode == cltOpenExistingCatalog) StartEventsAndTasks();
  TraceStartup("TCltCatalog.Open_Commit - Exit CreateViews");
}

void TCltCatalog::AbandonMigration(std::exception_ptr Failure, bool bHadDbFile,
                                   bool bHadBackupFolder) {
  TraceStartup("Enter OpenCatalog - TCltCatalog.Open_Commit; the migration failed");
  // The new catalog the attempt made goes while the folder is still locked, so that no other
  // instance opens it meanwhile; left behind, it would be opened as an empty catalog from now
  // on, and the migration never offered again.
  CloseCatalogServer();
  if (!bHadDbFile) {
    const fs::path DbFile = fs::path(FCatalogPath) / C_CatalogDbFile;
    std::error_code Ec;
    for (const char* Suffix : {"-wal", "-shm", "-journal"})
      fs::remove(fs::path(DbFile.string() + Suffix), Ec);
    fs::remove(DbFile, Ec);
    if (fs::exists(fs::symlink_status(DbFile, Ec)))
      TraceStartup("--> The new catalog of the failed migration could not be removed: " +
                   DbFile.string());
  }
  if (!bHadBackupFolder) {
    std::error_code Ec;
    fs::remove(TDbStartup::GetBackupPath(FCatalogPath), Ec);  // only while it is empty
  }
  // The next open asks again.
  SqlMigrationChecked = false;
  if (Configuration) Configuration->FUpgradeBtrieveToSQL = false;
  StatusClose();
  try {
    std::rethrow_exception(Failure);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
  }
  throw EAbort("");
}

void TCltCatalog::StartEventsAndTasks() {
  if (FOpenState != zuCatalogOpen) return;
  if (ICltCatalogStoreEvents* Events = StoreEvents()) Events->Enable();
  const bool bExisting = FOpenMode == cltOpenExistingCatalog;

  if (bExisting && MainSession && GetAddressQueueLength(MainSession) > 0) {
    if (HtmlMessage(FormatProductName(rsDeferredAddresses), mtConfirmation,
                    TMsgDlgButtons{mbYes, mbNo}) == mrYes)
      ProcessAddressQueue(MainSession);
  }

  ICltCatalogSync* Sync = Copy(GSync);
  if (bExisting && Configuration && Configuration->FFirstUpgradeToVersion620) {
    if (Sync) Sync->QueueSyncForeground(zuSyncFull);
  } else if (bExisting && Configuration && Configuration->OptionsSyncOnStartup().AsBoolean()) {
    if (Sync) Sync->QueueSyncBackground(zuSyncFast, TCltTaskManager::Now() + 10 * C_OneSecond);
  }

  TCltWordIndexTask::ScheduleNextWordIndex();
  if (auto Promote = Copy(GFolderPromoteScheduler)) Promote();
  if (bExisting) {
    if (auto WebTask = Copy(GWebTaskScheduler)) WebTask(TCltTaskManager::Now() + 11 * C_OneSecond);
  }
  InitiateTimerEvents(TimerEventSession);
}

void TCltCatalog::RemapStoresAndEvents() {
  ICltCatalogStoreEvents* Events = StoreEvents();
  if (Events) {
    Events->Disable();
    Events->Unsubscribe();
  }
  UnmapStores();
  MapStoresToCatalogConfig();
  if (Events) {
    Events->Subscribe(EventSession);
    Events->Enable();
  }
}

// ---- close ----------------------------------------------------------------------------------

void TCltCatalog::Close(TeCltCatalogCloseMode eCloseMode) {
  if (FOpenState == zuCatalogClosed) return;
  bCatalogClosing = true;
  if (Configuration && Configuration->ResolveMethodReg().AsBoolean()) CheckResolveMethod(false);
  FCloseMode = eCloseMode;
  Swallow([] { DeleteTempNotes(); });
  Close_Initiate();
  while (FOpenState == zuCatalogClosing && !Close_Timer()) {
    auto Wait = Copy(GCloseWait);
    if (Wait) {
      Wait(C_CloseRecheckMs);
    } else {
      ProcessMessages();
      // The threads report idle through flags, not events: look again shortly, serving the
      // main-thread queue meanwhile so that a worker's hand-over can finish.
      const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(C_CloseRecheckMs);
      while (std::chrono::steady_clock::now() < Until) {
        if (TLumMainThread::Drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!IsBusy(false)) break;
      }
    }
  }
}

void TCltCatalog::CloseWithoutDisplay() {
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    ClearDisplayHooks();
  }
  Close(cltCloseCatalogAndTerminate);
}

void TCltCatalog::Close_Initiate() {
  try {
    TraceShutdown("Initiate CloseCatalog");
    FCloseTime = Now();
    SetOpenState(zuCatalogClosing);
    StatusShow(rsClosingCatalog);
    TraceShutdown("--> Disable event sources");
    Swallow([] {
      if (Router) Router->Disable();
    });
    Swallow([] {
      if (ICltCatalogStoreEvents* Events = StoreEvents()) Events->Disable();
    });
    Swallow([] { DisableTimerEvents(); });
    Swallow([] {
      if (!TCltTaskManager::Exists()) return;
      TCltTaskManager::Instance().SetEnabled(false);
      TCltTaskManager::Instance().CancelAllTasks();
    });
  } catch (...) {
    StatusClose();
  }
}

bool TCltCatalog::IsBusy(bool bTrace) {
  ICltCatalogStoreEvents* Events = StoreEvents();
  const bool bEventBusy = Events && Events->IsBusy();
  const bool bTimerBusy = AreTimerEventsBusy();
  const int32_t iTasks = TCltTaskManager::Exists() ? TCltTaskManager::Instance().GetTaskCount() : 0;
  if (bTrace) {
    if (bEventBusy)
      TraceShutdown(Format("--> MAPI event busy since %s (%s)",
                           {LumFormatDateTime("c", Events->BusySince()), Events->LastAction()}));
    if (bTimerBusy)
      TraceShutdown("--> Timer event busy since " + LumFormatDateTime("c", TimerEventStartTime()));
    if (iTasks > 0) TraceShutdown("--> Tasks are active");
  }
  if (!bEventBusy && !bTimerBusy && iTasks == 0) return false;
  if (bTrace && Now() - FCloseTime > C_CloseTimeLimitSeconds * C_OneSecond) {
    TLumExceptionHandler::Instance().LogText(
        Format("Forced shutdown of event processing (status=%d%d%d)",
               {int(bEventBusy), int(bTimerBusy), int(iTasks)}));
    TraceShutdown("--> Forced shutdown of event processing");
    FForced = true;
    return false;
  }
  return true;
}

bool TCltCatalog::Close_Timer() {
  bool bBusy = true;
  try {
    bBusy = IsBusy(true);
  } catch (...) {
    bBusy = false;
  }
  if (bBusy) return false;
  Close_Commit();
  return true;
}

void TCltCatalog::Close_Commit() {
  const bool bForced = FForced;
  FForced = false;
  try {
    // The workers that ended have still to be joined; one that was forced down is abandoned.
    if (!bForced) {
      Swallow([] { TCltWordIndexTask::WaitForWorker(); });
      Swallow([] {
        if (ICltCatalogSync* Sync = Copy(GSync)) Sync->WaitForWorkers();
      });
    }
    Swallow([] {
      TraceShutdown("--> Terminate timer events");
      TerminateTimerEvents();
    });
    Swallow([] {
      TraceShutdown("--> Clear UndoStack");
      TMdoUndoStack::Instance().Clear();
    });
    Swallow([] {
      TraceShutdown("--> Terminate MAPI events");
      if (ICltCatalogStoreEvents* Events = StoreEvents()) Events->Unsubscribe();
    });
    Swallow([&] { UnmapStores(); });
    Swallow([] {
      if (auto Clear = Copy(GNavigationClear)) Clear();
    });
    Swallow([] {
      GTrayCreated = false;
      if (auto Free = Copy(GTrayFree)) Free();
    });
    Swallow([] {
      if (ICltCatalogViews* Views = Copy(GViews)) {
        Views->FinalizeContents();
        Views->DestroyContents();
      }
    });
    Swallow([] { TCltFolders::Instance().Clear(); });
    Swallow([] { TMdoUndoStack::Instance().Clear(); });
    // Settings are stored back only when this open handed them to the model: a refused open
    // must not overwrite the catalog's settings with an empty model.
    const bool bStoreQuickFile = FQuickFileLoaded;
    FQuickFileLoaded = false;
    Swallow([&] {
      TCltQuickFile& QuickFile = TCltQuickFile::Instance();
      if (bStoreQuickFile)
        TZuCatalogRegistry::Instance().SetCatalogQuickFileSettings(FCatalogName, QuickFile.GetAsXml());
      QuickFile.ClearQuickFile();
    });
    Swallow([&] {
      TCltQuickFile& QuickFile = TCltQuickFile::Instance();
      if (bStoreQuickFile)
        TZuCatalogRegistry::Instance().SetCatalogDoLaterFileSettings(FCatalogName,
                                                                      QuickFile.GetAsXmlDoLater());
      QuickFile.ClearDoLaterFile();
    });
    Swallow([] { TraceShutdown("--> Close catalog"); });
    CloseCatalogServer();
    // A catalog that never reached its server still has the configuration read at open.
    Swallow([] { TSrvCatalogConfig::FreeSingleton(); });

    FCatalogName.clear();
    SetOpenState(zuCatalogClosed);
    UnlockCatalogFolder();
    Swallow([] {
      if (!Configuration) return;
      Configuration->UIStateAborted().SetAsBoolean(false);
      Configuration->Write();
    });
  } catch (...) {
    if (FOpenState != zuCatalogClosed) {
      FCatalogName.clear();
      Swallow([&] { SetOpenState(zuCatalogClosed); });
    }
    UnlockCatalogFolder();
  }
  if (FCloseMode != cltCloseCatalogAndTerminate) StatusClose();
  bCatalogClosing = false;
  TraceShutdown("Exit DestroyViews");
}

// ---- catalog maintenance --------------------------------------------------------------------

namespace {

constexpr char rsCreatingCatalog[] = "Creating catalog...";
constexpr char rsImportingCatalog[] = "Importing catalog...";
constexpr char rsResetting1[] = "Resetting (1) catalog...";
constexpr char rsResetting2[] = "Resetting (2) catalog...";
constexpr char rsRestoring[] = "Restoring catalog from backup...";
constexpr char rsDeleting[] = "Deleting catalog...";
constexpr char rsImportInUse[] =
    "Cannot import catalog.\r\nTry again after reboot. \r\n\r\nFile \"%0:s\" is in use";
constexpr char rsImportNotAvailable[] = "Cannot import catalog.\r\nPrevious catalog files not available";
constexpr char rsNameInUse[] = "The catalog name is already in use. Please choose another name.";
constexpr char rsNameNotValid[] = "The catalog name \"%s\" is not valid.";
constexpr char rsFolderNotEmpty[] =
    "Catalog Folder:\r\nThe folder you selected is not empty. The catalog must be created in an "
    "empty folder.\r\n\r\nEither edit 'Catalog name', 'Catalog location', or click Browse to "
    "create or select an empty folder.";
constexpr char rsBackupFolderNotEmpty[] =
    "Backup Folder:\r\nThe folder you selected is not empty. The backup location must an empty "
    "folder.\r\nPlease create or select an empty folder.";
constexpr char rsFolderReadOnly[] = "The folder cannot be read-only. Check folder Properties.";
constexpr char rsBrowseTitle[] = "Open a %0:s catalog";
constexpr char rsBrowseFilter[] = "Catalog configuration files|%0:s";
constexpr char rsDefaultCatalogName[] = "Email Catalog";
constexpr char rsCatalogWord[] = "Catalog";
constexpr char C_CatalogConfigFile[] = "CatalogConfig.xml";

void RetryPause(int32_t Ms) {
  if (auto Pause = Copy(GRetryPause)) {
    Pause(Ms);
    return;
  }
  ProcessMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// Runs Step up to C_MaintenanceAttempts times, each attempt after the pause; the last
// failure propagates.
template <typename F>
auto WithRetries(F&& Step) -> decltype(Step()) {
  for (int Attempt = 1;; ++Attempt) {
    RetryPause(TCltCatalog::C_MaintenancePauseMs);
    try {
      return Step();
    } catch (...) {
      if (Attempt >= TCltCatalog::C_MaintenanceAttempts) throw;
    }
  }
}

// The status window for the duration of a maintenance step: shown with its line (pending
// messages run once), closed on every path.
class TStatusScope {
 public:
  explicit TStatusScope(const std::string& sText) {
    StatusShow(sText);
    ProcessMessages();
  }
  ~TStatusScope() { StatusClose(); }
  TStatusScope(const TStatusScope&) = delete;
  TStatusScope& operator=(const TStatusScope&) = delete;
};

void CheckNameSyntax(const std::string& sCatalogName) {
  if (!TCltCatalog::IsCatalogNameSyntaxValid(sCatalogName))
    throw ELumError(Format(rsNameNotValid, {sCatalogName}));
}

std::string RegisteredPath(const std::string& sCatalogName) {
  CheckNameSyntax(sCatalogName);
  return TZuCatalogRegistry::Instance().GetCatalogPath(sCatalogName);
}

// The registered folder of a catalog the step works in; an unregistered name (or one whose
// folder is not an absolute path) raises before anything is touched.
std::string RequiredPath(const std::string& sCatalogName) {
  const std::string Path = RegisteredPath(sCatalogName);
  if (Path.empty())
    throw ELumError(Format("The catalog \"%s\" is not registered.", {sCatalogName}));
  if (!fs::path(Path).is_absolute())
    throw ELumError(Format("The folder \"%s\" of the catalog \"%s\" is not an absolute path.",
                           {Path, sCatalogName}));
  return Path;
}

void CloseOpenCatalog() {
  if (Catalog) Catalog->Close(cltCloseCatalog);
}

void OpenWithCatalogObject(const std::string& sCatalogName, TeCltCatalogOpenMode eMode) {
  if (Catalog) Catalog->Open(sCatalogName, eMode);
}

// The router's catalog on the folder with one session of that name, for a step that needs the
// server (creating the database, the rebuild's SQL copy); both are freed on every path.
template <typename F>
void WithTemporaryServer(const std::string& sCatalogPath, const std::string& sSession, F&& Step) {
  TZuSession* Session = nullptr;
  try {
    Router->OpenCatalog(sCatalogPath);
    Session = Router->Connect(sSession, nullptr, false);
    Step();
  } catch (...) {
    Swallow([&] { Router->Disconnect(Session); });
    Swallow([] { Router->CloseCatalog(); });
    throw;
  }
  Router->Disconnect(Session);
  Router->CloseCatalog();
}

std::string NormalFolder(const std::string& sFolder) {
  std::string S = fs::path(sFolder).lexically_normal().string();
  while (S.size() > 1 && S.back() == '/') S.pop_back();
  return S;
}

bool SameFolderNoCase(const std::string& A, const std::string& B) {
  return WideLower(Utf8ToUtf16(NormalFolder(A))) == WideLower(Utf8ToUtf16(NormalFolder(B)));
}

// Whether Inner lies in Outer (or is it), by path.
bool IsFolderWithin(const fs::path& Inner, const fs::path& Outer) {
  const fs::path Rel = fs::path(NormalFolder(Inner.string())).lexically_relative(NormalFolder(Outer.string()));
  return !Rel.empty() && *Rel.begin() != "..";
}

bool IsRealFolder(const fs::path& Folder) {
  std::error_code Ec;
  return fs::is_directory(fs::symlink_status(Folder, Ec));
}

// Deletes the file when it is there (a link itself, never its target); a folder of that name
// is not the engine's and stays. A failure raises the system's reason.
void DeleteListedFile(const fs::path& File) {
  std::error_code Ec;
  const fs::file_status Status = fs::symlink_status(File, Ec);
  if (Ec || !fs::exists(Status) || fs::is_directory(Status)) return;
  if (!fs::remove(File, Ec) && Ec)
    throw ELumError(Format("The file \"%s\" cannot be deleted: %s", {File.string(), Ec.message()}));
}

void RemoveFolderWhenEmpty(const fs::path& Folder) {
  if (!IsRealFolder(Folder)) return;
  std::error_code Ec;
  fs::remove(Folder, Ec);  // fails, and so keeps the folder, while anything is left in it
}

std::vector<std::string> WithSqliteSideFiles(const std::vector<std::string>& Names) {
  std::vector<std::string> All;
  for (const std::string& Name : Names) {
    All.push_back(Name);
    if (Name.size() > 3 && Name.compare(Name.size() - 3, 3, ".db") == 0)
      for (const char* Suffix : {"-wal", "-shm", "-journal"}) All.push_back(Name + Suffix);
  }
  return All;
}

// Copies the folder with everything below it, as far as it goes: what cannot be copied is
// left out (the copy's result is not needed by the import).
void CopyFolderAsFarAsItGoes(const fs::path& From, const fs::path& To) {
  std::error_code Ec;
  fs::create_directories(To, Ec);
  fs::copy(From, To, fs::copy_options::recursive | fs::copy_options::overwrite_existing, Ec);
}

}  // namespace

void TCltCatalog::SetRetryPause(std::function<void(int32_t)> Pause) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GRetryPause = std::move(Pause);
}

bool TCltCatalog::IsCatalogNameSyntaxValid(const std::string& sCatalogName) {
  const std::string Name = LumTrim(sCatalogName);
  if (Name.empty() || Name == "." || Name == "..") return false;
  for (unsigned char C : Name)
    if (C < 0x20 || C == 0x7F || C == '/' || C == '\\') return false;
  // C1 control characters (U+0080 to U+009F) are two bytes in UTF-8: C2 80 .. C2 9F.
  for (size_t I = 0; I + 1 < Name.size(); ++I)
    if (static_cast<unsigned char>(Name[I]) == 0xC2 && static_cast<unsigned char>(Name[I + 1]) >= 0x80 &&
        static_cast<unsigned char>(Name[I + 1]) <= 0x9F)
      return false;
  return true;
}

bool TCltCatalog::IsCatalogNameValid(const std::string& sCatalogName, bool bShowMessage) {
  bool bValid = IsCatalogNameSyntaxValid(sCatalogName);
  if (bValid) {
    const std::string Path = TZuCatalogRegistry::Instance().GetCatalogPath(LumTrim(sCatalogName));
    if (!Path.empty() && !TSrvCatalogConfig::IsCatalogFolderEmpty(Path)) bValid = false;
  }
  if (!bValid && bShowMessage)
    TLumDialogService::MessageDlg(rsNameInUse, mtWarning, TMsgDlgButtons{mbOK});
  return bValid;
}

std::string TCltCatalog::DefaultCatalogName() {
  if (IsCatalogNameValid(rsDefaultCatalogName, false)) return rsDefaultCatalogName;
  for (int32_t Number = 2;; ++Number) {
    const std::string Name = LumTrim(std::string(rsCatalogWord) + " " + std::to_string(Number));
    if (IsCatalogNameValid(Name, false)) return Name;
  }
}

std::string TCltCatalog::DefaultCatalogPath(const std::string& sCatalogName) {
  // The data folder as it is spelled: a home folder such as /home/zoë names its own folder
  // (replacing the characters above 126, as the older record engine needed, would name
  // another one; that engine never writes a catalog here).
  const std::string Path = TLumEnvironment::Instance().FProductDataPath;
  if (sCatalogName.empty()) return Path;
  CheckNameSyntax(sCatalogName);
  return (fs::path(Path) / LumTrim(sCatalogName)).string();
}

std::string TCltCatalog::FindCatalogNameFromPath(const std::string& sFolder) {
  TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
  std::vector<std::string> Names;
  Registry.GetCatalogNames(Names);
  for (const std::string& Name : Names) {
    std::string Path;
    try {
      Path = Registry.GetCatalogPath(Name);
    } catch (const ELumError&) {
      continue;  // a key no catalog name can address
    }
    if (!Path.empty() && SameFolderNoCase(Path, sFolder)) return Name;
  }
  return {};
}

bool TCltCatalog::IsCatalogPathValid(const std::string& sFolder) {
  if (!TSrvCatalogConfig::IsCatalogFolderEmpty(sFolder)) {
    TLumDialogService::MessageDlg(rsFolderNotEmpty, mtWarning, TMsgDlgButtons{mbOK});
    return false;
  }
  if (TSrvCatalogConfig::IsCatalogFolderReadOnly(sFolder)) {
    TLumDialogService::MessageDlg(rsFolderReadOnly, mtWarning, TMsgDlgButtons{mbOK});
    return false;
  }
  return true;
}

bool TCltCatalog::IsCatalogPathBackupValid(const std::string& sFolder) {
  if (!TSrvCatalogConfig::IsCatalogFolderEmpty(sFolder)) {
    TLumDialogService::MessageDlg(rsBackupFolderNotEmpty, mtWarning, TMsgDlgButtons{mbOK});
    return false;
  }
  if (TSrvCatalogConfig::IsCatalogFolderReadOnly(sFolder)) {
    TLumDialogService::MessageDlg(rsFolderReadOnly, mtWarning, TMsgDlgButtons{mbOK});
    return false;
  }
  return true;
}

std::string TCltCatalog::Browse(const std::string& sTitle) {
  TLumOpenFileRequest Request;
  Request.InitialDir = DefaultCatalogPath("");
  Request.Title = FormatProductName(sTitle.empty() ? std::string(rsBrowseTitle) : sTitle);
  Request.FileName = C_CatalogConfigFile;
  Request.Filter = Format(rsBrowseFilter, {C_CatalogConfigFile});
  Request.Options = TLumOpenOptions{lumOpenHideReadOnly, lumOpenNoChangeDir, lumOpenFileMustExist,
                                    lumOpenEnableSizing};
  const std::optional<std::string> File = TLumDialogService::OpenFileDlg(Request);
  if (!File || File->empty()) return {};

  const std::string Folder = NormalFolder(fs::path(*File).parent_path().string());
  const std::string Registered = FindCatalogNameFromPath(Folder);
  if (!Registered.empty()) return Registered;

  auto Config = TSrvCatalogConfig::CreateCopy(Folder);
  Config->Load();
  std::string Name = LumTrim(Utf16ToUtf8(Config->FCatalogName));
  // A name that cannot name a catalog is no name; one that another catalog has is not taken
  // over (registering it would move that catalog's registration to this folder).
  if (!IsCatalogNameSyntaxValid(Name) ||
      !TZuCatalogRegistry::Instance().GetCatalogPath(Name).empty())
    Name = DefaultCatalogName();
  TZuCatalogRegistry::Instance().RegisterCatalog(Name, Folder);
  return Name;
}

void TCltCatalog::NewCatalog_Phase1(const std::string& sCatalogName) {
  const std::string Path = RequiredPath(sCatalogName);
  CloseOpenCatalog();
  {
    TStatusScope Status(rsCreatingCatalog);
    WithTemporaryServer(Path, "NewCatalog", [] {});
  }
  OpenWithCatalogObject(sCatalogName, cltOpenNewCatalog);
}

namespace {

// The catalog in the folder is complete: its mark of an unfinished creation goes, on the open
// catalog's configuration when it is this one (a later save of that object would write the
// mark again), else on the folder's file.
void ClearFirstSyncPending(const std::string& sCatalogPath) {
  if (sCatalogPath.empty()) return;
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  std::unique_ptr<TSrvCatalogConfig> FolderCopy;
  std::error_code Ec;
  if (!Config || !fs::equivalent(Config->FCatalogPath, sCatalogPath, Ec)) {
    FolderCopy = TSrvCatalogConfig::CreateCopy(sCatalogPath);
    FolderCopy->Load();
    Config = FolderCopy.get();
  }
  if (!Config->FFirstSyncPending) return;
  Config->FFirstSyncPending = false;
  Config->Save();
}

// After the first synchronisation of a new, imported or rebuilt catalog: a completed one ends
// the creation (its mark goes, before anyone is told of the end), the rebuild's markers go
// and the catalog starts its events and tasks, on the main thread.
TfCltSyncStatusChange AfterCatalogSync(TfCltSyncStatusChange OnSyncStatusChange, bool bRebuild,
                                       const std::string& sCatalogPath) {
  return [OnSyncStatusChange, bRebuild, sCatalogPath](TCltSyncTask* Task, TeCltSyncStatus eStatus) {
    if (eStatus == cltSyncCompleted) {
      try {
        ClearFirstSyncPending(sCatalogPath);
      } catch (...) {
        // The mark stays: the next open synchronises once more, which does no harm.
        TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
      }
    }
    if (OnSyncStatusChange) OnSyncStatusChange(Task, eStatus);
    if (eStatus != cltSyncCompleted && eStatus != cltSyncCancelled && eStatus != cltSyncFailed) return;
    TLumMainThread::Post([bRebuild] {
      if (bRebuild) {
        bRebuildActive = false;
        sRebuildHotList.reset();
      }
      if (Catalog) Catalog->StartEventsAndTasks();
    });
  };
}

void QueueCatalogSync(const std::string& sCatalogName, TeZuSyncType eSyncType,
                      TfCltSyncStatusChange OnSyncStatusChange) {
  ICltCatalogSync* Sync = Copy(GSync);
  if (!Sync) return;
  Sync->QueueSyncForegroundWithStatus(
      eSyncType, AfterCatalogSync(std::move(OnSyncStatusChange), eSyncType == zuSyncRebuildCatalog,
                                  TZuCatalogRegistry::Instance().GetCatalogPath(sCatalogName)));
}

}  // namespace

void TCltCatalog::ResumeFirstSync() {
  FResumeFirstSync = false;
  StatusClose();
  // Nothing of the object is used once the notice has returned: the program may have begun to
  // end while it was up (a termination signal), and the next start resumes the run then.
  const std::string sCatalogName = FCatalogName;
  HtmlMessage(FormatProductName(rsFirstSyncNotFinished), mtWarning, TMsgDlgButtons{mbOK});
  if (bKEPClosingDown) return;
  // A full run: it files what the stopped run had not filed and takes out what left the stores
  // meanwhile. It runs in the foreground, before the catalog is used, and its end starts the
  // catalog's events and tasks as a new catalog's first run does.
  QueueCatalogSync(sCatalogName, zuSyncFull, nullptr);
}

void TCltCatalog::NewCatalog_Phase2(const std::string& sCatalogName, TVxImporter* Importer,
                                    TfCltSyncStatusChange OnSyncStatusChange) {
  CheckNameSyntax(sCatalogName);
  if (Importer) Importer->ImportRegistry();
  QueueCatalogSync(sCatalogName, zuSyncNewCatalog, std::move(OnSyncStatusChange));
}

void TCltCatalog::Import_Phase1(const std::string& sCatalogName, TVxImporter* Importer) {
  const std::string Path = RequiredPath(sCatalogName);
  if (!Importer) throw ELumMessage(rsImportNotAvailable);
  const fs::path OldFolder(Importer->FCatalogPath);
  CloseOpenCatalog();
  {
    TStatusScope Status(rsImportingCatalog);

    std::error_code Ec;
    if (fs::is_directory(OldFolder / "Notes", Ec))
      CopyFolderAsFarAsItGoes(OldFolder / "Notes", fs::path(Path) / "Notes");

    WithTemporaryServer(Path, "ImportCatalog", [] {});

    const fs::path NewDb = fs::path(Path) / "Catalog.db";
    const fs::path OldDb = OldFolder / "Catalog.db";
    bool bOwnConnection = false;
    if (!CatalogSqlDb) {
      int32_t iResult = 0;
      OpenCatalogSqlDb(NewDb.string(), iResult);
      bOwnConnection = true;
    }
    try {
      TSQLiteDatabase& Db = *CatalogSqlDb;
      const bool bWasInTransaction = Db.IsTransactionOpen();
      if (bWasInTransaction) Db.Commit();
      // Attaching a file that is not there would make an empty one in the older folder.
      if (!fs::is_regular_file(OldDb, Ec)) throw ELumMessage(rsImportNotAvailable);
      int32_t iAttach = 0;
      try {
        // The path is bound: a folder name may hold any character, a double quote among them.
        iAttach = Db.ExecSQL("ATTACH DATABASE ?1 AS OldCatalog", {OldDb.string()});
      } catch (const std::exception&) {
        iAttach = -1;
      }
      if (iAttach != 0) throw ELumMessage(Format(rsImportInUse, {OldDb.string()}));

      // One transaction for the three tables: the first failure takes the whole copy back.
      bool bCopied = false;
      try {
        Db.BeginTransaction();
        for (const char* Table : {"\"KAD.dat\"", "\"KFLv620.dat\"", "\"KSB.dat\""}) {
          if (Db.ExecSQL(std::string("INSERT OR REPLACE INTO ") + Table +
                         " SELECT * FROM OldCatalog." + Table) != 0)
            throw ELumMessage(rsImportNotAvailable);
        }
        if (Db.Commit() != 0) throw ELumMessage(rsImportNotAvailable);
        bCopied = true;
      } catch (...) {
        Swallow([&] {
          if (Db.IsTransactionOpen()) Db.Rollback();
        });
      }
      Swallow([&] { Db.ExecSQL("DETACH OldCatalog"); });
      if (!bCopied) throw ELumMessage(rsImportNotAvailable);
      if (bWasInTransaction) Db.BeginTransaction();
    } catch (...) {
      if (bOwnConnection) Swallow([] { CloseCatalogSqlDb(); });
      throw;
    }
    if (bOwnConnection) CloseCatalogSqlDb();
  }
  OpenWithCatalogObject(sCatalogName, cltOpenCatalogForRebuild);
}

void TCltCatalog::Import_Phase2(const std::string& sCatalogName,
                                TfCltSyncStatusChange OnSyncStatusChange) {
  CheckNameSyntax(sCatalogName);
  bRebuildActive = true;
  sRebuildHotList = std::make_unique<std::vector<std::string>>();
  try {
    Rebuild_Phase2(sCatalogName, zuCatalogRebuildAll, std::move(OnSyncStatusChange));
  } catch (...) {
    bRebuildActive = false;
    sRebuildHotList.reset();
    throw;
  }
}

void TCltCatalog::Rebuild(const std::string& sCatalogName, TeZuCatalogRebuild eRebuild,
                          bool bResetFolders, bool bNoBulk, bool bPunctSensitive) {
  RequiredPath(sCatalogName);
  TLumLog::WriteLogFileNoMax("TCltCatalog.Rebuild Entered...");
  bRebuildActive = true;
  sRebuildHotList = std::make_unique<std::vector<std::string>>();
  // The conversations of the old catalog must not outlive it.
  TCltSummaryTree::ClearActiveConversationList();
  try {
    Rebuild_Phase1(sCatalogName, eRebuild, bResetFolders, bNoBulk, bPunctSensitive);
    Rebuild_Phase2(sCatalogName, eRebuild, nullptr);
  } catch (...) {
    // No synchronisation will end the rebuild: its markers go now.
    bRebuildActive = false;
    sRebuildHotList.reset();
    throw;
  }
}

void TCltCatalog::Rebuild_Phase1(const std::string& sCatalogName, TeZuCatalogRebuild eRebuild,
                                 bool bResetFolders, bool bNoBulk, bool bPunctSensitive) {
  Swallow([] { CloseOpenCatalog(); });
  StatusClose();
  RetryPause(C_RebuildSettlePauseMs);

  const std::string Path = RequiredPath(sCatalogName);
  {
    TStatusScope Status(rsResetting1);
    WithRetries([&] { TDbStartup::RebuildCatalogPhase1(Path, eRebuild, bResetFolders); });
    WithTemporaryServer(Path, "RebuildCatalog", [&] {
      if (!bResetFolders && SqlMigratedTable && eRebuild == zuCatalogRebuildAll)
        TDbStartup::RebuildCatalogPhaseSql(Path);
    });
  }
  if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) CatalogSqlDb->Commit();

  OpenWithCatalogObject(sCatalogName, cltOpenCatalogForRebuild);

  // The rebuilt catalog keeps the two settings asked for: on the open catalog's configuration,
  // else on the folder's file.
  {
    TSrvCatalogConfigLock Lock;
    if (TSrvCatalogConfig* Config = Lock.Config()) {
      Config->FNoBulkAssign = bNoBulk;
      Config->FPunctSensitive = bPunctSensitive;
      Config->Save();
    } else {
      auto Copy = TSrvCatalogConfig::CreateCopy(Path);
      Copy->Load();
      Copy->FNoBulkAssign = bNoBulk;
      Copy->FPunctSensitive = bPunctSensitive;
      Copy->Save();
    }
  }
  if (Catalog) {
    Catalog->FNoBulkAssign = bNoBulk;
    Catalog->FPunctSensitive = bPunctSensitive;
  }
  if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) CatalogSqlDb->Commit();
}

void TCltCatalog::Rebuild_Phase2(const std::string& sCatalogName, TeZuCatalogRebuild eRebuild,
                                 TfCltSyncStatusChange OnSyncStatusChange) {
  {
    TStatusScope Status(rsResetting2);
    if (MainSession) {
      // The whole folder check is one transaction of this thread: the request's row-by-row
      // commits join it.
      const bool bBegun = CatalogSqlDb && !CatalogSqlDb->IsTransactionOpen();
      if (bBegun) CatalogSqlDb->BeginTransaction();
      try {
        TTxnCatalogRebuildPhase2 Txn;
        Txn.CatalogRebuild = eRebuild;
        Router->Process(MainSession, Txn, zuImmediateEvents);
      } catch (...) {
        if (bBegun) Swallow([] {
          if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) CatalogSqlDb->Rollback();
        });
        throw;
      }
      if (CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) CatalogSqlDb->Commit();
    }
  }
  QueueCatalogSync(sCatalogName, zuSyncRebuildCatalog, std::move(OnSyncStatusChange));
}

void TCltCatalog::Restore(const std::string& sCatalogName) {
  const std::string Path = RequiredPath(sCatalogName);
  // Without a backup to take (none older than the catalog, or only damaged ones) the restore
  // cannot go on: said before the catalog is closed, so that it stays open.
  TDbStartup::CheckRestorable(Path);
  Swallow([] { CloseOpenCatalog(); });
  StatusClose();
  bool bNoBulk = false, bPunctSensitive = false;
  {
    TStatusScope Status(rsRestoring);
    WithRetries([&] { TDbStartup::RestoreCoreFilesFromBackup(Path); });
    auto Config = TSrvCatalogConfig::CreateCopy(Path);
    Config->Load();
    bNoBulk = Config->FNoBulkAssign;
    bPunctSensitive = Config->FPunctSensitive;
    Config->Save();
  }
  Rebuild(sCatalogName, zuCatalogRebuildAll, false, bNoBulk, bPunctSensitive);
}

bool TCltCatalog::Delete(const std::string& sCatalogName) {
  CheckNameSyntax(sCatalogName);
  Swallow([] { CloseOpenCatalog(); });
  StatusClose();
  TStatusScope Status(rsDeleting);
  return WithRetries([&] {
    const bool bRemoved = DeletePrimitive(sCatalogName);
    if (auto MruChanged = Copy(GMruListChanged)) MruChanged();
    return bRemoved;
  });
}

bool TCltCatalog::DeletePrimitive(const std::string& sCatalogName) {
  TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
  const std::string Registered = RegisteredPath(sCatalogName);
  bool bResult = true;
  const fs::path Folder(NormalFolder(Registered));
  // A relative folder would depend on the current folder: nothing is deleted through it.
  if (!Registered.empty() && !Folder.is_absolute())
    throw ELumError(Format("The folder \"%s\" of the catalog \"%s\" is not an absolute path.",
                           {Registered, sCatalogName}));
  if (!Registered.empty() && IsRealFolder(Folder)) {
    std::vector<std::string> Names;
    TDbTables::GetFileNames(Names);
    Names.push_back(C_CatalogLockFile);
    for (const std::string& Name : WithSqliteSideFiles(Names)) DeleteListedFile(Folder / Name);
    // Damaged catalogs that a restore or a rebuild set aside belong to the catalog too.
    TDbStartup::GetSetAsideFileNames(Folder.string(), Names);
    for (const std::string& Name : Names) DeleteListedFile(Folder / Name);

    const std::string RegisteredBackup = Registry.GetCatalogPathBackup(sCatalogName);
    const fs::path Backup = RegisteredBackup.empty() ? Folder / "Backup" : fs::path(NormalFolder(RegisteredBackup));
    if (Backup.is_absolute() && !IsFolderWithin(Backup, Folder)) {
      // A folder of the user's choosing may hold other things: only the backups go.
      if (IsRealFolder(Backup)) {
        std::vector<std::string> BackupNames;
        TDbStartup::GetBackupFileNames(BackupNames);
        for (const std::string& Name : BackupNames) DeleteListedFile(Backup / Name);
        RemoveFolderWhenEmpty(Backup);
      }
    } else if (Backup.is_absolute()) {
      DeleteFolderAndContents(Backup.string());
    }
    DeleteFolderAndContents((Folder / "Backup").string());
    DeleteFolderAndContents((Folder / "Cache").string());
    DeleteFolderAndContents((Folder / "Notes").string());
    RemoveFolderWhenEmpty(Folder);
    std::error_code Ec;
    bResult = !fs::exists(fs::symlink_status(Folder, Ec));
  }
  Registry.RemoveCatalog(sCatalogName);
  return bResult;
}
