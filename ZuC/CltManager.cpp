/*
 * Takes the program through its life on the main thread, from first show to destroy, calling
 * window, splash, docking and Outlook work through hooks that other parts register. The show step
 * logs on to MAPI and arms a timer, whose step picks and opens a catalog. Closing is polled: the
 * close step starts it once, then answers no and arms a retry timer until the catalog reports
 * closed or the time limit passes. The destroy step then frees things in a fixed order. EAbort is
 * the quiet stop signal of start-up, while shut-down steps swallow their errors so that the later
 * ones still run.
 */
#include "ZuC/CltManager.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtf.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoUpdater.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltQuickFile.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvMdoAddressBook.h"

namespace {

// One second as a fraction of a day, the unit in which the close step compares clock values: 25
// seconds are 25 / 86400, about 0.00029.
constexpr double C_OneSecond = 1.0 / 86400.0;

constexpr char rsClosing[] = "Closing...";
constexpr char rsClosed[] = "Closed.";
constexpr char rsMigrateQuestion[] =
    "<p>Your existing %0:s catalog can be migrated from Btrieve to the new database "
    "format.<br><br></p><b>Please note:</b> in case of earlier issues with Btrieve, you can "
    "click Cancel.<br><br>Click OK to continue with migraton of your previous catalog.<br>Click "
    "Cancel to skip migration and create a new catalog.";
// The placeholder carries its argument index, so the single product name passed to Format fills
// all three places.
constexpr char rsFullLogging[] =
    "Please be reminded %0:s has FULL LOGGING enabled.<BR><BR>To disable do the following:<br>- "
    "Go in %0:s to Tools, Options<br>- Click <b>Ctrl+Alt+H</b> to enter the Hidden Options "
    "tab<br>- Uncheck the option for Full Logging; click OK to exit <br>- Allow %0:s to restart "
    "when prompted<br><br>Only run Full Logging when instructed by Morva Support.";

TCltManager* GInstance = nullptr;

// Guards the hook variables below. It is not recursive, so a hook must not be called while it is
// held.
std::mutex GHookLock;
std::function<void(int32_t, std::function<void()>)> GTimer;
std::function<bool()> GShiftOnly;
TrCltOutlookHooks GOutlook;
std::function<void()> GMapiStart;
std::function<void()> GMapiTerminate;
std::function<void()> GFilterRestore;
std::function<void()> GFilterSave;
std::function<void()> GNewCatalogWizard;
std::function<void()> GStartOutlookFirst;
std::function<void()> GSendLogs;
std::function<void()> GClosedPause;
std::function<void()> GDockCreate;
std::function<void()> GDockTerminate;
std::function<void()> GDockFree;
TrCltSplashHooks GSplash;

// Returns a copy taken under the lock, so that the caller runs the hook after the lock is
// released. A hook may therefore register or clear hooks itself without deadlock, and replacing a
// hook does not disturb a call already running.
template <typename T>
T Copy(const T& Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  return Hook;
}

// Runs one step and drops whatever it throws, EAbort included. The rest of that step is lost, so
// steps that must not depend on each other each need their own call.
template <typename F>
void Swallow(F&& Step) {
  try {
    Step();
  } catch (...) {
  }
}

// An unregistered hook counts as nothing to do; calling an empty std::function would throw
// std::bad_function_call.
void Call(const std::function<void()>& Hook) {
  if (Hook) Hook();
}

std::string BoolText(bool b) { return b ? "True" : "False"; }

}  // namespace

// ---- registrations --------------------------------------------------------------------------

void TCltManager::SetTimerHook(std::function<void(int32_t, std::function<void()>)> Timer) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GTimer = std::move(Timer);
}
void TCltManager::SetShiftOnlyQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GShiftOnly = std::move(Query);
}
void TCltManager::SetOutlookHooks(TrCltOutlookHooks Hooks) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GOutlook = std::move(Hooks);
}
void TCltManager::SetMapiEventThreadHooks(std::function<void()> Start, std::function<void()> Terminate) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GMapiStart = std::move(Start);
  GMapiTerminate = std::move(Terminate);
}
void TCltManager::SetFilterBarHooks(std::function<void()> Restore, std::function<void()> Save) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GFilterRestore = std::move(Restore);
  GFilterSave = std::move(Save);
}
void TCltManager::SetNewCatalogWizard(std::function<void()> Show) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GNewCatalogWizard = std::move(Show);
}
void TCltManager::SetStartOutlookFirstNotice(std::function<void()> Show) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GStartOutlookFirst = std::move(Show);
}
void TCltManager::SetSendLogs(std::function<void()> Send) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GSendLogs = std::move(Send);
}
void TCltManager::SetClosedPause(std::function<void()> Pause) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GClosedPause = std::move(Pause);
}
void TCltManager::SetDockingManagerHooks(std::function<void()> Create, std::function<void()> Terminate,
                                         std::function<void()> Free) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GDockCreate = std::move(Create);
  GDockTerminate = std::move(Terminate);
  GDockFree = std::move(Free);
}
void TCltManager::SetSplashHooks(TrCltSplashHooks Hooks) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GSplash = std::move(Hooks);
}
// Brings back the behaviour without hooks: timers become posted work, Shift counts as not held,
// the closing pause is a 500 ms sleep and the other hooks do nothing. A hook variable added above
// needs a line here too.
void TCltManager::ResetRegistrations() {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GSplash = TrCltSplashHooks{};
  GDockCreate = nullptr;
  GDockTerminate = nullptr;
  GDockFree = nullptr;
  GTimer = nullptr;
  GShiftOnly = nullptr;
  GOutlook = TrCltOutlookHooks{};
  GMapiStart = nullptr;
  GMapiTerminate = nullptr;
  GFilterRestore = nullptr;
  GFilterSave = nullptr;
  GNewCatalogWizard = nullptr;
  GStartOutlookFirst = nullptr;
  GSendLogs = nullptr;
  GClosedPause = nullptr;
}

// ---- the instance ---------------------------------------------------------------------------

TCltManager& TCltManager::Instance() {
  // Made on first use and without a lock, which relies on the main-thread rule.
  if (!GInstance) GInstance = new TCltManager;
  return *GInstance;
}

bool TCltManager::Exists() { return GInstance != nullptr; }

void TCltManager::FreeSingleton() {
  delete GInstance;
  GInstance = nullptr;
}

// Clears the global pointer, which timer callbacks compare with their own manager before they
// touch any of its fields.
TCltManager::~TCltManager() {
  if (GInstance == this) GInstance = nullptr;
}

// There is one armed flag for the start-up timer and the close-retry timer alike. Clearing it
// cancels a pending callback, which still fires but then returns without running its work.
void TCltManager::ArmTimer(int32_t Ms, std::function<void()> Fn) {
  FTimerArmed = true;
  auto Wrapped = [this, Fn = std::move(Fn)] {
    // The timer may fire after the manager was freed (a late event of the window's loop).
    if (GInstance != this || !FTimerArmed) return;
    // Cleared before the work runs because the work may arm the next timer. The close retry leads
    // back to Terminate_FormClose, which would see the flag still set, arm nothing and so end the
    // polling.
    FTimerArmed = false;
    Fn();
  };
  // Without a timer hook the delay is ignored and the work waits for the next drain of the
  // main-thread queue.
  if (auto Timer = Copy(GTimer))
    Timer(Ms, std::move(Wrapped));
  else
    TLumMainThread::Post(std::move(Wrapped));
}

// ---- start-up -------------------------------------------------------------------------------

void TCltManager::Initialize_FormCreate(ICltMainForm* Form) { FForm = Form; }

void TCltManager::Initialize_FormShow() {
  try {
    // The splash goes when this step ends, before a failure is shown (it would cover the box).
    const TrCltSplashHooks Splash = Copy(GSplash);
    Call(Splash.Show);
    struct TCloseSplash {
      std::function<void()> Close;
      // Runs on normal exit, on EAbort and on other errors, as the stack unwinds before a handler
      // below is entered. Errors are swallowed because an exception leaving a destructor would end
      // the program.
      ~TCloseSplash() { Swallow([this] { Call(Close); }); }
    } CloseSplash{Splash.Close};

    if (!Catalog) new TCltCatalog;
    Call(Copy(GDockCreate));

    // Sending the logs replaces the normal start. The configuration is created here because
    // Initialize_CreateSession, which otherwise does it, is not reached; the EAbort then ends
    // start-up without a message.
    if (RunParameters && RunParameters->SendLogs()) {
      CreateOutlookConfig();
      Call(Copy(GSendLogs));
      throw EAbort("");
    }
    Initialize_CreateSession();
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    // The error is shown here and then turned into EAbort, so the caller has one exception type to
    // expect and does not show the failure twice.
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    throw EAbort("");
  }
  // Reached only after a successful logon. The remaining work runs from the timer, after this call
  // has returned to the window.
  ArmTimer(10, [this] { Initialize_FormShowTimer(); });
}

// The order matters: the configuration must exist and validate before it can supply the logon
// profile, and the address book is registered only once the logon has succeeded. A failed
// validation or a cancelled logon becomes EAbort; other logon errors pass through to the show
// step, which displays them.
void TCltManager::Initialize_CreateSession() {
  TraceStartup("Enter CreateMapiSession");
  CreateOutlookConfig();
  if (!OutlookConfig->Validate()) {
    TraceStartup("Initialize_CreateSession OutlookConfig Validate failed - going exit");
    throw EAbort("");
  }
  if (const auto State = Copy(GSplash).State) State("Opening main session...");
  TraceStartup("Enter OpenCatalog - TCltManager.Initialize_CreateSession");
  try {
    TMdoSession::Instance().Logon("", false, OutlookConfig->PickLogonProfile());
  } catch (const EMdoLogonCancelled&) {
    TraceStartup("Initialize_CreateSession MdoSession Logon failed");
    throw EAbort("");
  }
  // Exchange addresses of new correspondents resolve through the logged-on address book.
  SrvRegisterMdoAddressBook();
  TraceStartup("Exit CreateSession");
}

void TCltManager::StartMapiEventThread() { Call(Copy(GMapiStart)); }

void TCltManager::Initialize_FormShowTimer() {
  TraceStartup("Enter TimerStartupTimer");
  try {
    const bool bMinimize = RunParameters && RunParameters->MinimizeOnStartup();
    if (bMinimize && FForm) FForm->HideForm();

    Call(Copy(GFilterRestore));
    TCltCatalog::NotifyCommandState(zuCatalogClosed, true);

    // A catalog named in the run parameters wins. Otherwise the most recently used one for the
    // current MAPI profile is taken; if the profile name can't be read, the lookup goes ahead with
    // an empty profile.
    std::string sName = RunParameters ? RunParameters->CatalogName() : std::string();
    if (sName.empty() && TMdoSession::Exists()) {
      std::string sProfile;
      Swallow([&] { sProfile = Utf16ToUtf8(TMdoSession::Instance().GetProfileName()); });
      sName = TZuCatalogRegistry::Instance().GetMruCatalogName(sProfile);
    }

    TraceStartup("TCltManager - check upgrading catalog if needed");
    // These are the values for a catalog that needs no migration. They are set before the check so
    // that only an accepted migration turns ActiveBtrieveDLL on.
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
    if (!sName.empty() && Configuration) {
      Configuration->FUpgradeBtrieveToSQL = Configuration->CheckUpgradeToSql(sName);
      if (Configuration->FUpgradeBtrieveToSQL) {
        const TModalResult Answer = TLumDialogService::HtmlMessageDlg(
            Format(rsMigrateQuestion, {C_LumProductAbbreviation}), mtInformation,
            TMsgDlgButtons{mbOK, mbCancel});
        std::string Prefix = "*** TCltCatalog.Open ActiveBtrieveDLL: ";
        // OK keeps the name and the upgrade flag, so the open below works with ActiveBtrieveDLL
        // set. Any other answer clears both, and the empty name leads to the new-catalog wizard
        // instead of an open.
        if (Answer == mrOk) {
          ActiveBtrieveDLL = true;
        } else {
          Configuration->FUpgradeBtrieveToSQL = false;
          sName.clear();
          Prefix = "*** OPTED to NOT migrate; TCltCatalog.Open ActiveBtrieveDLL: ";
        }
        TraceStartup(Prefix + BoolText(ActiveBtrieveDLL) + "; SqlMigratedTable: " +
                     BoolText(SqlMigratedTable) + "; UpgradeBtrieveToSQL: " +
                     BoolText(Configuration->FUpgradeBtrieveToSQL) + " ***");
      }
      SqlMigrationChecked = true;
    }

    if (!sName.empty()) {
      auto ShiftOnly = Copy(GShiftOnly);
      // Holding Shift alone skips the automatic open, as does an option value other than 1. In
      // both cases the start goes on with no catalog open and without the wizard, since a name is
      // known.
      const bool bShift = ShiftOnly && ShiftOnly();
      const int32_t iOpenOnStartup =
          Configuration ? Configuration->OptionsOpenCatalogOnStartup().AsInteger() : 1;
      if (iOpenOnStartup == 1 && !bShift && Catalog) {
        try {
          Catalog->Open(sName, cltOpenExistingCatalog);
        } catch (...) {
          TraceStartup("Initialize_FormShowTimer Catalog.Open - exception");
          // Rethrows the current exception to sort it by type: EAbort stays silent and anything
          // else is displayed. Either way control reaches the Close below, which cleans up a
          // partly opened catalog, and start-up continues.
          try {
            throw;
          } catch (const EAbort&) {
          } catch (...) {
            TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
          }
          Swallow([] { Catalog->Close(cltCloseCatalog); });
        }
      }
    } else {
      Call(Copy(GNewCatalogWizard));
    }

    if (Configuration && Configuration->EnableFullLogging().AsBoolean())
      TLumDialogService::HtmlMessageDlg(Format(rsFullLogging, {C_LumProductAbbreviation}), mtWarning,
                                        TMsgDlgButtons{mbOK});
    if (Configuration) {
      TLumRegIniEntry& LaunchCount = Configuration->OptionsLaunchCount();
      const int32_t iLaunches = LaunchCount.AsInteger();
      // Tests the count stored by earlier runs, so from a stored 0 the notice first appears on the
      // third launch.
      if (iLaunches >= 2) Call(Copy(GStartOutlookFirst));
      // Keeps the counter bounded without falling below the notice's threshold: 1999 becomes 2000,
      // and 2000 goes back to 1001, so it then cycles between 1001 and 2000.
      LaunchCount.SetAsInteger(iLaunches < 2000 ? iLaunches + 1 : 1001);
      Swallow([] { Configuration->Write(); });
    }

    Call(Copy(GOutlook).Open);

    // The window was hidden at the top of this step, so it is shown again first and minimized only
    // if there is a tray manager. The parameter is then reset so that the request is used once.
    if (bMinimize) {
      if (FForm) {
        FForm->ShowForm();
        if (TCltCatalog::HasTrayManager()) FForm->MinimizeApplication();
      }
      RunParameters->SetMinimizeOnStartup(false);
    }
  } catch (const EAbort&) {
    // A quiet abort at this stage closes the window, and the return skips the steps below, so
    // bKEPStartingUp is not cleared here.
    if (FForm) FForm->CloseForm();
    return;
  }

  if (CatalogSqlDb) {
    Swallow([] {
      const std::string Sync = std::to_string(GetPragma("PRAGMA synchronous"));
      const std::string Locking = GetPragmaString("PRAGMA locking_mode");
      const std::string Journal = GetPragmaString("PRAGMA journal_mode");
      const std::string Keys = std::to_string(GetPragma("PRAGMA foreign_keys"));
      TraceStartup("Finalizing Startup; pragma sync/lock/journal/foreign_keys: " + Sync + " / " +
                   Locking + " / " + Journal + " / " + Keys);
      if (bKepFullLogging) {
        TLumLog::WriteLogFileNoMax("TCltManager.Initialize_FormShowTimer; GETPragma synchronous: " + Sync);
        TLumLog::WriteLogFileNoMax("TCltManager.Initialize_FormShowTimer; GETPragma locking_mode: " + Locking);
        TLumLog::WriteLogFileNoMax("TCltManager.Initialize_FormShowTimer; GETPragma journal_mode: " + Journal);
        TLumLog::WriteLogFileNoMax("TCltManager.Initialize_FormShowTimer; GETPragma foreign_keys: " + Keys);
      }
    });
  }
  bKEPStartingUp = false;
  TraceStartup("Startup completed");
}

int64_t TCltManager::GetPragma(const std::string& sQuery) {
  if (!CatalogSqlDb) return 0;
  TSQLiteTable Table(*CatalogSqlDb, sQuery);
  return Table.Count() ? Table.FieldAsIntegerCore(0) : 0;
}

std::string TCltManager::GetPragmaString(const std::string& sQuery) {
  if (!CatalogSqlDb) return {};
  TSQLiteTable Table(*CatalogSqlDb, sQuery);
  return Table.Count() ? Utf16ToUtf8(Table.FieldAsString(0)) : std::string();
}

// ---- shut-down ------------------------------------------------------------------------------

bool TCltManager::Terminate_FormClose() {
  // Runs once, however often the window asks to close. Later calls skip to the state check below,
  // and the start time set here is what the time limit is measured from.
  if (!FTerminating) {
    FTerminating = true;
    TraceShutdown("Enter FormClose", true);
    FTerminateTime = TCltCatalog::Now();
    TCltCatalog::ShowStatus(rsClosing);
    TraceShutdown("--> Closing catalog");
    Swallow([] {
      if (Catalog) Catalog->Close(cltCloseCatalogAndTerminate);
    });
    Swallow([] { Call(Copy(GDockTerminate)); });
    Swallow([] { Call(Copy(GFilterSave)); });
    Swallow([] {
      if (Configuration) Configuration->Write();
    });
  }

  // Closing may still be in progress when Close returns, so the state is read afresh on each call.
  // With no catalog object the window may close at once.
  bool bShutDown = !Catalog || Catalog->OpenState() == zuCatalogClosed;
  // After more than 25 seconds the window is let go even though the catalog has not reported
  // closed.
  if (!bShutDown && TCltCatalog::Now() - FTerminateTime > C_ForcedShutdownSeconds * C_OneSecond) {
    TLumExceptionHandler::Instance().LogText("Forced shutdown of catalog");
    TraceShutdown("--> Forced shutdown of catalog");
    bShutDown = true;
  }
  if (bShutDown) {
    TraceShutdown("Exit FormClose");
    // Cancels a callback still pending, whether a close retry or the start-up timer, so it can't
    // run its step after the window has been allowed to close.
    FTimerArmed = false;
    return true;
  }
  // Keeps to one pending retry even if the user tries to close the window again during the wait.
  if (!FTimerArmed) ArmTimer(250, [this] { Terminate_FormCloseTimer(); });
  return false;
}

void TCltManager::Terminate_FormCloseTimer() {
  // Does no shut-down work itself; the window's close event leads back to Terminate_FormClose,
  // which checks the state again.
  if (FForm) FForm->CloseForm();
}

void TCltManager::Terminate_FormDestroy() {
  TraceShutdown("Enter FormDestroy");
  TCltCatalog::CloseStatus();
  TCltCatalog::ShowStatus(rsClosing);
  // One copy serves the wait, close and terminate steps, so they use the same set of hooks even if
  // the registration changes in between.
  const TrCltOutlookHooks Outlook = Copy(GOutlook);

  // The automation thread of this program is ours to end; no other process is ever stopped.
  Swallow([&] {
    TraceShutdown("--> Wait for Outlook");
    Call(Outlook.WaitForOpenCompletion);
  });
  Swallow([&] {
    TraceShutdown("--> Close Outlook automation");
    // Work already posted to the main thread runs before the automation objects are closed.
    TLumMainThread::Drain();
    Call(Outlook.Close);
  });
  Swallow([] { TMdoUndoStack::FreeSingleton(); });
  Swallow([] { TCltQuickFile::FreeSingleton(); });
  Swallow([] { delete Catalog; });
  Swallow([] {
    TraceShutdown("--> Destroy MAPI event thread");
    Call(Copy(GMapiTerminate));
  });
  // Runs what was posted up to the end of the MAPI event thread while the MAPI session and the
  // Outlook configuration still exist; both are freed further down.
  Swallow([] { TLumMainThread::Drain(); });
  Swallow([&] { Call(Outlook.Terminate); });
  Swallow([] { DestroyOutlookConfig(); });
  Swallow([] { Call(Copy(GDockFree)); });
  // The registration goes first, then the address book and last the session they were set up on,
  // the reverse of the start-up order.
  Swallow([] { SrvUnregisterMdoAddressBook(); });
  Swallow([] { TMdoAddressBook::FreeSingleton(); });
  Swallow([] { TMdoSession::FreeSingleton(); });

  TCltCatalog::ShowStatus(rsClosed);
  if (auto Pause = Copy(GClosedPause))
    Pause();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TCltCatalog::CloseStatus();
  TraceShutdown("Exit FormDestroy");
}
