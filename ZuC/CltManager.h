#pragma once
#include <cstdint>
#include <functional>
#include <string>

// What the start-up and shut-down ask of the main window. The main window implements it and
// hands itself to Initialize_FormCreate.
class ICltMainForm {
 public:
  virtual ~ICltMainForm() = default;
  virtual void HideForm() = 0;
  virtual void ShowForm() = 0;
  virtual void MinimizeApplication() = 0;
  // Asks the window to close; its close and destroy steps then run the shut-down.
  virtual void CloseForm() = 0;
};

// The Outlook automation thread as start-up and shut-down drive it. Empty members do nothing.
struct TrCltOutlookHooks {
  std::function<void()> Open;                   // starts the mail client in the background
  std::function<void()> WaitForOpenCompletion;  // waits for that start to finish
  std::function<void()> Close;                  // closes the automation objects
  std::function<void()> Terminate;              // ends the automation thread
};

// The splash window of the start-up. Empty members do nothing.
struct TrCltSplashHooks {
  std::function<void()> Show;                          // shows the splash ("Initializing...")
  std::function<void(const std::string& Text)> State;  // its state line
  std::function<void()> Close;                         // closes and frees it
};

// The program's start-up and shut-down, step by step on the main thread, on behalf of the main
// window, which calls it from its create, first-show, close and destroy events:
//   Initialize_FormCreate   remembers the window;
//   Initialize_FormShow     the catalog object, the mail-client configuration and the MAPI
//                           logon; then a one-shot timer of 10 ms runs
//   Initialize_FormShowTimer  which chooses and opens the catalog (or runs the new-catalog
//                           wizard), starts Outlook automation and ends the start-up;
//   Terminate_FormClose     closes the catalog (answers whether the window may close);
//   Terminate_FormDestroy   ends Outlook automation and the MAPI event thread, frees the
//                           catalog object, the mail-client configuration and the MAPI session.
// Each step writes the start-up trace (Startup.log) or the shut-down trace (Shutdown.log).
// Start-up steps end quietly with EAbort after their own message; every freeing step of the
// shut-down swallows its own errors.
//
// Steps of the original that have no counterpart on this platform are left out: the check of
// the system's Unicode layer and of the common-controls version, and the restart of the record
// engine's processes after an unclean end (this program never stops another process).
class TCltManager {
 public:
  static constexpr double C_ForcedShutdownSeconds = 25.0;

  static TCltManager& Instance();
  static bool Exists();
  static void FreeSingleton();

  void Initialize_FormCreate(ICltMainForm* Form);
  // Raises EAbort when start-up ends here (the platform check failed, the logon was cancelled,
  // "-sendlogs"); another failure is shown by the exception handler and becomes EAbort.
  void Initialize_FormShow();
  void Initialize_CreateSession();
  void Initialize_FormShowTimer();
  // True when the window may close now ("free"); false arms the 250 ms close-retry timer.
  bool Terminate_FormClose();
  void Terminate_FormCloseTimer();
  void Terminate_FormDestroy();

  // The first column of the first row of the query on the catalog connection.
  static int64_t GetPragma(const std::string& sQuery);
  static std::string GetPragmaString(const std::string& sQuery);

  // ---- Registration (main thread; an empty function removes) ----
  // A one-shot timer of the main window's event loop (none: the work is posted to the
  // main-thread queue and runs at its next drain).
  static void SetTimerHook(std::function<void(int32_t Ms, std::function<void()> Fn)> Timer);
  // Whether the keyboard's modifiers are exactly Shift (none: no key is held).
  static void SetShiftOnlyQuery(std::function<bool()> Query);
  static void SetOutlookHooks(TrCltOutlookHooks Hooks);
  // The MAPI event thread: started after the first show, ended at destroy.
  static void SetMapiEventThreadHooks(std::function<void()> Start, std::function<void()> Terminate);
  // The filter bar's text: restored at start, saved at close (view filter).
  static void SetFilterBarHooks(std::function<void()> Restore, std::function<void()> Save);
  // Dialogs of other parts: the new-catalog wizard, the start-Outlook-first notice, and the
  // building and sending of the support log for "-sendlogs".
  static void SetNewCatalogWizard(std::function<void()> Show);
  static void SetStartOutlookFirstNotice(std::function<void()> Show);
  static void SetSendLogs(std::function<void()> Send);
  // The main window's docking layout: made in the show step (a failure ends the start), told
  // to save its arrangement once the catalog has closed, freed in the destroy step.
  static void SetDockingManagerHooks(std::function<void()> Create, std::function<void()> Terminate,
                                     std::function<void()> Free);
  // The splash window: shown while Initialize_FormShow makes the engine objects and logs on,
  // closed when that step ends, however it ends (none: no splash).
  static void SetSplashHooks(TrCltSplashHooks Hooks);
  // The pause after "Closed." (none: 500 ms).
  static void SetClosedPause(std::function<void()> Pause);
  static void ResetRegistrations();

  // Starts the MAPI event thread (the main window calls it after Initialize_FormShow).
  void StartMapiEventThread();

  ICltMainForm* FForm = nullptr;
  bool FTimerArmed = false;
  double FTerminateTime = 0;
  bool FTerminating = false;

 private:
  TCltManager() = default;
  ~TCltManager();
  void ArmTimer(int32_t Ms, std::function<void()> Fn);
};
