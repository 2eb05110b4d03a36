#include "app/KfProgram.h"
#include "app/KfCommandSeams.h"
#include "app/KfTestBrowse.h"
#include "app/KfTestKeys.h"
#include "app/KfTestSweep.h"

#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Lum/LumDebug.h"
#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumRegistryDamage.h"
#include "Lum/Ui/LumErrorSendForm.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/Ui/MdoFormReceipt.h"
#include "Platform/PlatFolders.h"
#include "Prj/VobRoServer/VobRoService.h"
#include "Zu/Ui/ZuUi.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuD/ZuDInit.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltCatalogParts.h"
#include "ZuC/CltTrayManager.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltManager.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncStores.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/Ui/CltOutlookUi.h"
#include "ZuC/Ui/FormStatus.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/ZuCUi.h"
#include "Mdv/FramePreview.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActFile.h"
#include "ZuA/ActFilter.h"
#include "ZuA/ActHelp.h"
#include "ZuD/FormAbout.h"
#include "ZuD/FormBtrieve615.h"
#include "ZuS/Db/BtrBridge.h"
#include "ZuD/ZuDItemDialogs.h"
#include "ZuD/ZuDNoteDialogs.h"
#include "ZuD/ZuDOptionsInit.h"
#include "ZuS/Srv/Ui/FormTxnProgress.h"
#include "ZuW/ZuWGlobal.h"
#include "ZuA/ActMenus.h"
#include "ZuA/KepFormMain.h"
#include "Mdv/MdvAttach.h"
#include "Mdv/MdvInit.h"
#include "Mdv/Web/MdvViewerIe.h"

namespace {

TfKfCreateProgressForm GProgressFormFactory;

// The files that a catalog's backup keeps in three generations ("Catalog_0.db" is the newest).
constexpr const char* C_BackedUpFiles[] = {"Catalog.db", "CatalogConfig.xml"};
constexpr int C_BackupGenerations = 3;

// Hands an exception that escaped the body to the error log (there may be no display to show
// it on) and says so on the standard error.
void LogEscapedException() {
  const std::string Text = TLumExceptionHandler::Instance().HandleException(
      lumLogException, lumResultConsole);
  std::fprintf(stderr, "%s\n", Text.c_str());
}

// Tells the user of settings files that the start found damaged (they were kept aside and the
// start goes on with what could be read). Qt's offscreen and minimal platforms show no window:
// a question there would wait for ever, so the dialog service answers it as it does without a
// user interface, and logs it.
bool IsHeadless() {
  const QString Platform = qGuiApp ? QGuiApplication::platformName() : QString();
  return Platform == "offscreen" || Platform == "minimal";
}

void ReportDamagedSettings() {
  const bool Headless = IsHeadless();
  ILumDialogService* Ui = Headless ? TLumDialogService::Register(nullptr) : nullptr;
  LumReportDamagedRegistryFiles();
  if (Headless) TLumDialogService::Register(Ui);
}

// The mail-client add-in starts the program from the install folder in the registry, which
// only an installer writes: a program run from its build or copy folder records its own.
void RecordInstallPath() {
  try {
    Configuration->RecordInstallPath(TPlatFolders::ExecutableFile());
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
  }
}

void InitializeEngine(int argc, char** argv) {
  InitializeLumGlobal();
  InitializeZuGlobal();
  InitializeZuConfiguration();
  ReportDamagedSettings();
  InitializeZuRunParameters(argc, argv);
  LumInstallCrashHandler();
  KfRegisterEngineSeams();
}

void FinalizeEngine() {
  KfUnregisterEngineSeams();
  FinalizeZuRunParameters();
  FinalizeZuConfiguration();
  FinalizeZuGlobal();
}

int RunCommandMode(int argc, char** argv) {
  try {
    InitializeEngine(argc, argv);
    ExecuteCommand();
  } catch (...) {
    // The installer reads the result from the registry; the process itself ends normally.
    LogEscapedException();
  }
  try {
    FinalizeEngine();
  } catch (...) {
    LogEscapedException();
  }
  return 0;
}

// SIGTERM (a log-out, kill) and SIGINT (Ctrl+C) close the main window as the user would, so
// that the catalog closes in order (its shut-down trace written, the run's aborted mark
// cleared). The handler only writes a byte into a pipe, which is safe in a signal handler; the
// event loop reads it and asks the window to close. The signals keep this handling until the
// object ends, after the window's last shut-down steps.
int GSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const int Saved = errno;
  const char Byte = 1;
  [[maybe_unused]] const ssize_t Written = ::write(GSignalPipe[1], &Byte, 1);
  errno = Saved;
}

class TKfTerminationSignals {
 public:
  TKfTerminationSignals() {
    if (::pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      GSignalPipe[0] = GSignalPipe[1] = -1;
      return;
    }
    struct sigaction Action {};
    Action.sa_handler = OnTerminationSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (size_t I = 0; I < std::size(C_Signals); ++I) ::sigaction(C_Signals[I], &Action, &FOld[I]);
    FInstalled = true;
  }
  ~TKfTerminationSignals() {
    FNotifier.reset();
    if (FInstalled)
      for (size_t I = 0; I < std::size(C_Signals); ++I) ::sigaction(C_Signals[I], &FOld[I], nullptr);
    for (int& Fd : GSignalPipe) {
      if (Fd >= 0) ::close(Fd);
      Fd = -1;
    }
  }
  TKfTerminationSignals(const TKfTerminationSignals&) = delete;
  TKfTerminationSignals& operator=(const TKfTerminationSignals&) = delete;

  // From now on a signal closes Window (a signal that came earlier is waiting in the pipe).
  void CloseOnSignal(QWidget* Window) {
    if (!FInstalled) return;
    FNotifier = std::make_unique<QSocketNotifier>(GSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, Window, [Window] {
      char Buffer[64];
      while (::read(GSignalPipe[0], Buffer, sizeof Buffer) > 0) {
      }
      TraceShutdown("Termination signal received: closing the main window");
      // Outside the notifier's own call, as a click on the window's close button would.
      QTimer::singleShot(0, Window, &QWidget::close);
    });
  }

 private:
  static constexpr int C_Signals[] = {SIGTERM, SIGINT};
  struct sigaction FOld[std::size(C_Signals)] {};
  bool FInstalled = false;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

// The test hook KEPFIND_TEST_CLOSE_MAIN_WINDOW: closes the window at once (1), once the
// client's start-up has completed (2), or once the first synchronisation (whose first run also
// builds the word index) has completed (3). With 2 or 3, KEPFIND_TEST_SWEEP, KEPFIND_TEST_BROWSE
// and KEPFIND_TEST_KEYS act on the window first. Ui is the dialog service of the interactive
// program, which the command sweep shows its messages through.
void CloseForTest(QWidget* Window, ILumDialogService* Ui) {
  const char* Value = std::getenv("KEPFIND_TEST_CLOSE_MAIN_WINDOW");
  if (!Value) return;
  const std::string When = Value;
  if (When == "1") {
    QTimer::singleShot(0, Window, &QWidget::close);
    return;
  }
  if (When != "2" && When != "3") return;
  const bool bAfterSync = When == "3";
  auto* Watch = new QTimer(Window);
  QObject::connect(Watch, &QTimer::timeout, Window, [Window, Watch, bAfterSync, Ui] {
    if (bKEPStartingUp) return;
    if (bAfterSync) {
      if (!TCltTaskManager::Exists()) return;
      TCltTaskManager& Manager = TCltTaskManager::Instance();
      int32_t Completed = 0;
      for (TeZuSyncType Type : {zuSyncFast, zuSyncFull, zuSyncNewCatalog})
        Completed += Manager.CompletedCount(SyncTypeDisplayName(Type));
      if (Completed == 0) return;
    }
    Watch->stop();
    // KEPFIND_TEST_SCREENSHOT=<file>: the window as it stands, a moment after the condition
    // (the views take their delayed refreshes first).
    const char* Shot = std::getenv("KEPFIND_TEST_SCREENSHOT");
    const QString ShotFile = Shot ? QString::fromLocal8Bit(Shot) : QString();
    auto SaveAndClose = [Window, ShotFile] {
      if (!ShotFile.isEmpty()) Window->grab().save(ShotFile);
      Window->close();
    };
    if (const char* Sweep = std::getenv("KEPFIND_TEST_SWEEP")) {
      const QString ReportFile = QString::fromLocal8Bit(Sweep);
      QTimer::singleShot(1500, Window, [Window, ReportFile, Ui, SaveAndClose] {
        KfTestSweep(Window, ReportFile, Ui, SaveAndClose);
      });
      return;
    }
    const char* Browse = std::getenv("KEPFIND_TEST_BROWSE");
    const char* Report = std::getenv("KEPFIND_TEST_BROWSE_REPORT");
    if (Browse) {
      const QString Folder = QString::fromUtf8(Browse);
      const QString ReportFile = QString::fromLocal8Bit(Report ? Report : "");
      const char* Pane = std::getenv("KEPFIND_TEST_BROWSE_PANE_WIDTH");
      const int PaneWidth = Pane ? std::atoi(Pane) : 0;
      QTimer::singleShot(1500, Window, [Window, Folder, ReportFile, SaveAndClose, PaneWidth] {
        KfTestDragFolderPane(Window, PaneWidth);
        KfTestBrowse(Window, Folder, ReportFile, SaveAndClose);
      });
      return;
    }
    if (Report) {
      const QString ReportFile = QString::fromLocal8Bit(Report);
      QTimer::singleShot(1500, Window, [Window, ReportFile, SaveAndClose] {
        KfTestReport(Window, ReportFile);
        SaveAndClose();
      });
      return;
    }
    if (const char* Keys = std::getenv("KEPFIND_TEST_KEYS")) {
      KfTestPressKeys(Window, QString::fromUtf8(Keys), SaveAndClose);
      return;
    }
    if (Shot) {
      QTimer::singleShot(1500, Window, SaveAndClose);
      return;
    }
    Window->close();
  });
  Watch->start(20);
}

// The test hook KEPFIND_TEST_KILL_AT_SYNC_ITEM=N: the process dies at once (SIGKILL, as a crash
// or a power cut ends it) when a synchronisation looks up its Nth item, so that a test knows
// how far the run had come.
void KillForTest() {
  const char* Value = std::getenv("KEPFIND_TEST_KILL_AT_SYNC_ITEM");
  const int Nth = Value ? std::atoi(Value) : 0;
  if (Nth <= 0) return;
  auto Seen = std::make_shared<std::atomic<int>>(0);
  TCltSyncStores::SetItemLookupHook([Seen, Nth](const std::string&) {
    if (++*Seen == Nth) ::raise(SIGKILL);
  });
}

// Claims the test's restart request: only the start that removes the file restarts.
void TakeTestRestartRequest() {
  const char* File = std::getenv("KEPFIND_TEST_RESTART_FILE");
  if (!File || !*File) return;
  std::error_code Ec;
  if (std::filesystem::remove(File, Ec)) RestartUsingMutex = true;
}

// The Qt side of the client's start-up, shut-down and catalog: the main window's title, the
// status window, the event loop's turns and timers, and the keyboard.
void RegisterClientHooks(TKepFormMain* MainWindow) {
  // The store notifications and their thread; the notification-area alerts of the open catalog.
  CltRegisterCatalogParts();
  TCltCatalog::SetTrayManagerHooks(
      [MainWindow](const std::string& sCatalogName) { new TCltTrayManager(MainWindow, sCatalogName); },
      [] { delete TrayManager; });
  // The mail client's automation thread: started with the program, its waits painted by Qt.
  TCltManager::SetOutlookHooks({&TCltOutlook::Open, &TCltOutlook::WaitForOpenCompletion, &TCltOutlook::Close,
                                &TCltOutlook::Terminate});
  InitializeCltOutlookUi();
  TCltCatalog::SetTitleHook([MainWindow](const std::string& sTitle) {
    const QString Title = QString::fromStdString(sTitle);
    QGuiApplication::setApplicationDisplayName(Title);
    MainWindow->setWindowTitle(Title);
  });
  TCltCatalog::SetStatusWindowHooks(
      [](const std::string& sText) {
        TFormStatus::CreateAndShow();
        TFormStatus::ShowState(sText);
      },
      [] { TFormStatus::CloseAndFree(); });
  TCltCatalog::SetProcessMessages([] { QCoreApplication::processEvents(); });
  // Opening a catalog queues its synchronisation; closing it waits for the workers.
  TCltCatalog::SetSync(&CltSyncCatalogAdapter());
  TCltCatalog::SetCloseWait([](int32_t Ms) {
    // The loop keeps running (a worker's hand-over to the main thread among it) for the pause.
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
  });
  TCltManager::SetTimerHook([MainWindow](int32_t Ms, std::function<void()> Fn) {
    QTimer::singleShot(Ms, MainWindow, std::move(Fn));
  });
  TCltManager::SetShiftOnlyQuery(
      [] { return QGuiApplication::queryKeyboardModifiers() == Qt::ShiftModifier; });
  TCltManager::SetClosedPause([] {
    QEventLoop Loop;
    QTimer::singleShot(500, &Loop, &QEventLoop::quit);
    Loop.exec();
  });
}

void UnregisterClientHooks() {
  CltUnregisterCatalogParts();
  FinalizeCltOutlookUi();
  TCltManager::ResetRegistrations();
  TCltCatalog::ResetRegistrations();
}

int RunInteractive(int argc, char** argv) {
  // The web viewer's own URL schemes and shared contexts must be known before the
  // application object exists.
  MdvRegisterWebSchemes();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  TLumApplication App(argc, argv);
  App.setApplicationName(QString::fromUtf8(C_LumProductAbbreviation));
  App.setApplicationDisplayName(QString::fromUtf8(C_LumProductName));
  // The engine writes numbers with "." whatever the user's locale (Qt has just set every
  // category from the environment).
  std::setlocale(LC_NUMERIC, "C");
  int Result = 0;
  ILumDialogService* HeadlessSaved = nullptr;
  try {
    // The web-service client for the support forms, and the forms for the exception dialog.
    InitializeVobRoServer();
    LumRegisterSupportForms();
    InitializeLumUi();
    InitializeZuUi();
    InitializeEngine(argc, argv);
    RecordInstallPath();
    InitializeZuCUi();
    InitializeMdoUi();
    InitializeMdv();
    InitializeZuDItemDialogs();
    InitializeZuDNoteDialogs();
    InitializeZuDOptions();
    InitializeActFilter();
    InitializeZuD();
    // Run as root, the internal viewer shows every HTML body (the web engine's sandbox needs an
    // ordinary user). A link clicked in a message goes to the main window's queue, which opens
    // the browser.
    MdvStartWebViewer(::geteuid(), [](const std::u16string& Url) { TKepFormMain::PostNavigateUrl(Url); });
    // Without a screen nobody can answer the start-up's and shut-down's questions (the
    // mail-client check, a catalog's warnings): the service answers them and logs them.
    if (IsHeadless()) HeadlessSaved = TLumDialogService::Register(nullptr);
    TraceStartup(Format("%s %s started (process %d)",
                        {C_LumProductName, Configuration->FileVersion(), int(getpid())}));
    {
      TKfTerminationSignals Signals;
      TActMenus::Initialize();
      KfRegisterCommandSeams();
      // The neighbours the dialogs reach through seams: About's update check and its engine
      // switch; the reading pane's previous and next buttons run the item commands.
      TFormAbout::SetUpdateCheck([] { TActHelp::CheckForUpdate(); });
      TFormAbout::SetEngineSwitch(&ShowFormBtrieve615);
      TActFile::SetConversationRebuild([] {
        if (TCltSummaryList* List = TCltSummaryList::Current())
          if (TCltSummaryTree* Tree = List->GetActiveSummaryTree()) Tree->ReBuildConversationList(true);
      });
      TFramePreview::SetNavigationActions(
          [](bool bNext) -> QAction* { return Actions ? Actions->FindItem(bNext ? "MItemNext" : "MItemPrev") : nullptr; });
      auto MainWindow = std::make_unique<TKepFormMain>();
      LumUiSetMainForm(MainWindow.get());
      RegisterClientHooks(MainWindow.get());
      std::unique_ptr<QWidget> ProgressForm;
      if (!GProgressFormFactory) GProgressFormFactory = CreateFormTxnProgress;
      ProgressForm = GProgressFormFactory(MainWindow.get());
      MainWindow->show();
      Signals.CloseOnSignal(MainWindow.get());
      CloseForTest(MainWindow.get(), IsHeadless() ? HeadlessSaved : TLumDialogService::Registered());
      KillForTest();
      Result = App.exec();
      TakeTestRestartRequest();
      ProgressForm.reset();
      // The window's destruction runs the last shut-down steps (they still use the hooks).
      MainWindow.reset();
      // The attachments opened from the reading pane and left unchanged go with the program.
      TMdvAttach::DeleteTempFiles();
      TFramePreview::SetNavigationActions(nullptr);
      TFormAbout::SetUpdateCheck(nullptr);
      TFormAbout::SetEngineSwitch(nullptr);
      KfUnregisterCommandSeams();
      TActFile::SetConversationRebuild(nullptr);
      // An older catalog's migration started the record-file bridge: it ends with the program.
      if (ActiveBtrieveDLL) TBtrBridge::ShutDown();
      UnregisterClientHooks();
      LumUiSetMainForm(nullptr);
    }
    if (IsHeadless()) TLumDialogService::Register(HeadlessSaved);
    TraceShutdown(Format("%s ended (process %d)", {C_LumProductName, int(getpid())}));
  } catch (...) {
    LogEscapedException();
    Result = 1;
  }
  try {
    TIeDocHost::SetNavigateUrl(nullptr);
    FinalizeZuD();
    FinalizeActFilter();
    FinalizeZuDOptions();
    FinalizeZuDNoteDialogs();
    FinalizeZuDItemDialogs();
    FinalizeMdv();
    FinalizeMdoUi();
    FinalizeZuCUi();
    FinalizeEngine();
    FinalizeZuUi();
    FinalizeLumUi();
    FinalizeVobRoServer();
  } catch (...) {
    LogEscapedException();
  }
  return Result;
}

}  // namespace

void KfRegisterEngineSeams() {
  // The item classes: without them every mail reads as a plain item, which nothing files.
  InitializeMdo();
  SetZuCatalogFileNamesProvider(KfCatalogFileNames);
  // The catalog server: the router, and its answers to the start-up's and importers' seams.
  InitializeZuSSrv();
  // The word index's tables belong to every catalog: register them before one is opened.
  InitializeZuW();
  // The client's objects that the catalog server's events and requests carry.
  InitializeZuC();
  // The knowledge-base texts of catalog errors link to the support site's topic pages.
  TBtrDatabase::SetKnowledgeBaseSite(Configuration->WebTaskSupportSite().AsString());
}

void KfUnregisterEngineSeams() {
  FinalizeZuC();
  FinalizeZuSSrv();
  TBtrDatabase::SetKnowledgeBaseSite("");
  SetZuCatalogFileNamesProvider(nullptr);
}

bool KfIsCommandMode(int argc, const char* const* argv) {
  return argc > 1 && argv[1] && (std::strcmp(argv[1], "-c") == 0 || std::strcmp(argv[1], "-C") == 0);
}

int KfRunProgram(int argc, char** argv) {
  // The floating-point environment found at start is restored at the end; meanwhile every
  // floating-point exception is masked, so an overflow gives infinity rather than a trap.
  fenv_t Saved;
  fegetenv(&Saved);
  fedisableexcept(FE_ALL_EXCEPT);
  const int Result =
      KfIsCommandMode(argc, argv) ? RunCommandMode(argc, argv) : RunInteractive(argc, argv);
  fesetenv(&Saved);
  return Result;
}

TZuCatalogFileNames KfCatalogFileNames() {
  TZuCatalogFileNames Names;
  TDbTables::GetFileNames(Names.CatalogFiles);
  // The open catalog's lock file would keep the emptied folder from being removed.
  Names.CatalogFiles.push_back(TCltCatalog::C_CatalogLockFile);
  for (const std::string File : C_BackedUpFiles) {
    const size_t Dot = File.rfind('.');
    for (int Generation = 0; Generation < C_BackupGenerations; ++Generation)
      Names.BackupFiles.push_back(File.substr(0, Dot) + "_" + std::to_string(Generation) +
                                  File.substr(Dot));
    // A backup that a crash interrupted leaves its generation under the name "new".
    Names.BackupFiles.push_back(File.substr(0, Dot) + "_new" + File.substr(Dot));
  }
  return Names;
}

void KfSetProgressFormFactory(TfKfCreateProgressForm Factory) {
  GProgressFormFactory = std::move(Factory);
}
