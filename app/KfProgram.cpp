#include "app/KfProgram.h"
#include "app/KfCommandSeams.h"

#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#ifdef KEPFIND_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include "Lum/LumDebug.h"
#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumMainThread.h"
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
#include "ZuC/CltMapiEvents.h"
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
// The test build's hooks (KepFindTest); empty in the program a user runs.
TKfProgramTestHooks GTestHooks;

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
  // Settings that cannot be saved (a read-only settings folder, a full disk) are told once and
  // kept for the session; they never keep the user from a catalog.
  LumKeepUnsavedSettings();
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

// SIGTERM (a log-out, kill), SIGINT (Ctrl+C) and SIGHUP (the terminal it was started from
// closes) end the program as a close of its main window would, so that the catalog closes in order (its shut-down trace written, the run's aborted
// mark cleared). The handler only writes a byte into a pipe, which is safe in a signal handler;
// the event loop reads it.
//
// The signal may come while a box waits for its answer: inside the box's own event loop, with
// the code that opened it (a synchronisation's run, the catalog's open) still on the stack
// below. Closing the window there would free the catalog and its sessions under that code, which
// goes on once the box returns. So the signal first ends what is under way where it stands
// (EndWorkUnderWay): later questions are answered as nobody answers them, the tasks are
// cancelled, the open boxes are closed as Escape closes them, and every running event loop is
// left (a loop started after that returns at once). When the code under the boxes has unwound
// to the program's own loop, that loop ends, and the body closes the main window outside every
// nested loop (CloseAfterSignal).
//
// A second signal, and a signal that nobody can read any more (the display was lost and the
// process is ending, or the body is past its loop), ends the process at once by the signal's
// default action: a signal is never ignored.
int GSignalPipe[2] = {-1, -1};
std::atomic<bool> GSignalsRead{true};
std::atomic<int> GSignalCount{0};

void OnTerminationSignal(int Signal) {
  const int Saved = errno;
  if (!GSignalsRead.load() || GSignalCount.fetch_add(1) > 0) {
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
    errno = Saved;
    return;
  }
  const char Byte = 1;
  [[maybe_unused]] const ssize_t Written = ::write(GSignalPipe[1], &Byte, 1);
  errno = Saved;
}

// What a signal ends before the window closes. Questions asked from now on (the code under the
// boxes, the close) are answered as the unattended program answers them, and logged. When the
// window's close is under way already (its waits are nested loops too), only its boxes close.
void EndWorkUnderWay() {
  const bool bClosing = bKEPClosingDown;
  bKEPClosingDown = true;
  TLumDialogService::Register(nullptr);
  if (!bClosing && TCltTaskManager::Exists()) {
    TCltTaskManager& Manager = TCltTaskManager::Instance();
    Manager.SetEnabled(false);
    Manager.CancelAllTasks();
  }
  if (QWidget* Popup = QApplication::activePopupWidget()) Popup->close();
  // A synchronisation's window cancels its run when rejected and goes once the run has ended.
  std::vector<QPointer<QDialog>> Boxes;
  for (QWidget* Window : QApplication::topLevelWidgets())
    if (auto* Box = qobject_cast<QDialog*>(Window); Box && Box->isVisible() && Box->isModal())
      Boxes.emplace_back(Box);
  for (const QPointer<QDialog>& Box : Boxes)
    if (Box) Box->reject();
  // Not quit(): Qt's quit first closes every window, the main window among them, which is the
  // close inside the nested loop that this avoids (and a window that refuses, the running
  // synchronisation's, cancels the quit).
  if (!bClosing) QCoreApplication::exit(0);
}

class TKfTerminationSignals {
 public:
  TKfTerminationSignals() {
    GSignalsRead = true;
    GSignalCount = 0;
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
    if (FServiceTaken) TLumDialogService::Register(FService);
  }
  TKfTerminationSignals(const TKfTerminationSignals&) = delete;
  TKfTerminationSignals& operator=(const TKfTerminationSignals&) = delete;

  // From now on a signal ends the work under way and the event loop (a signal that came earlier
  // is waiting in the pipe).
  void EndLoopOnSignal(QWidget* Window) {
    if (!FInstalled) return;
    FNotifier = std::make_unique<QSocketNotifier>(GSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, Window, [this] {
      char Buffer[64];
      while (::read(GSignalPipe[0], Buffer, sizeof Buffer) > 0) {
      }
      if (FReceived) return;
      FReceived = true;
      TraceShutdown("Termination signal received: ending the work under way");
      FService = TLumDialogService::Registered();
      FServiceTaken = true;
      EndWorkUnderWay();
    });
  }

  // After the event loop: when a signal ended it, the window closes now, outside every nested
  // loop, and a loop runs again for as long as the close needs one (the manager asks the window
  // again while the catalog is still closing). It ends when the window has gone, whatever
  // another window would answer to Qt's quit.
  void CloseAfterSignal(QWidget* Window) {
    if (!FReceived) return;
    TraceShutdown("Termination signal received: closing the main window");
    Window->close();
    if (!Window->isVisible()) return;
    QEventLoop Loop;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, &Loop, [&Loop, Window] {
      if (!Window->isVisible()) Loop.quit();
    });
    Watch.start(50);
    Loop.exec();
  }

  // No event loop reads the pipe any more: a signal takes its default action.
  static void Unread() { GSignalsRead = false; }

 private:
  static constexpr int C_Signals[] = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction FOld[std::size(C_Signals)] {};
  bool FInstalled = false;
  bool FReceived = false;
  bool FServiceTaken = false;
  ILumDialogService* FService = nullptr;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

// The display's loss (an X server that ends, a log-out that takes the display away first).
// Qt's xcb platform says in a warning that the connection broke and ends the process with
// exit(1) from inside the event loop: the body never returns to close the main window, and the
// exit's handlers and statics are destroyed with the catalog open and its threads waiting. The
// warning is the last moment at which every object is whole, so the catalog closes there, and
// the threads that the window's destruction ends are ended; the exit that follows finds nothing
// running. Nothing of it may talk to the display: one more request to the broken connection
// ends the process in the middle of the close (Qt's next look at it, an event loop's turn, an
// Xlib call such as a window's title). So the catalog closes without its user-interface hooks
// (TCltCatalog::CloseWithoutDisplay), every question is answered as nobody answers it, and the
// windows are left as they are.
//
// An exit() from inside the event loop that comes without that warning (Xlib's own handler of
// a broken connection calls exit(1) too) cannot close the catalog any more: the statics made
// during the run are destroyed before the handler registered at the loop's start runs, and a
// static may wait for a thread that nobody ended. That handler ends the process at once; the
// catalog's next open recovers its database as after a crash, and the run's aborted mark says
// so.
QtMessageHandler GPreviousMessageHandler = nullptr;
std::atomic<bool> GCloseWithoutDisplayArmed{false};

bool DisplayConnectionBroken() {
#ifdef KEPFIND_HAVE_XCB
  if (!qGuiApp || QGuiApplication::platformName() != "xcb") return false;
  auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* Connection = X11 ? X11->connection() : nullptr;
  return Connection && xcb_connection_has_error(Connection) != 0;
#else
  return false;
#endif
}

// Once, on the main thread, while the body's event loop runs. The exit that follows is Qt's.
void CloseWithoutDisplay() {
  if (!TLumMainThread::IsMainThread() || !GCloseWithoutDisplayArmed.exchange(false)) return;
  try {
    // The event loop will not read the signals' pipe again.
    TKfTerminationSignals::Unread();
    TraceShutdown("The display's connection broke: closing the catalog without the display");
    bKEPClosingDown = true;
    TLumDialogService::Register(nullptr);
    if (Catalog) Catalog->CloseWithoutDisplay();
    TraceShutdown("--> Destroy MAPI event thread");
    if (TCltMapiEvents::Exists()) TCltMapiEvents::Instance().Terminate();
    TraceShutdown("--> Terminate Outlook automation");
    TCltOutlook::Terminate();
    // Whatever still waits for the main thread is released: the process ends.
    TLumMainThread::BeginShutDown();
    TraceShutdown("Exit without the display");
  } catch (...) {
    LogEscapedException();
  }
}

void OnQtMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (GPreviousMessageHandler) GPreviousMessageHandler(Type, Context, Text);
  if (Type == QtDebugMsg || Type == QtInfoMsg) return;
  if (GCloseWithoutDisplayArmed && TLumMainThread::IsMainThread() && DisplayConnectionBroken())
    CloseWithoutDisplay();
}

void EndAtExitInsideTheLoop() {
  if (!GCloseWithoutDisplayArmed.exchange(false)) return;
  std::fputs("KepFind: the process exits inside its event loop; it ends at once\n", stderr);
  std::fflush(nullptr);
  ::_exit(1);
}

// While the event loop runs, the display's loss closes the catalog without the display, and an
// exit() from inside the loop ends the process at once.
class TKfDisplayLossClose {
 public:
  TKfDisplayLossClose() {
    static std::once_flag Registered;
    std::call_once(Registered, [] { std::atexit(EndAtExitInsideTheLoop); });
    GCloseWithoutDisplayArmed = true;
    GPreviousMessageHandler = qInstallMessageHandler(OnQtMessage);
  }
  ~TKfDisplayLossClose() {
    GCloseWithoutDisplayArmed = false;
    qInstallMessageHandler(GPreviousMessageHandler);
    GPreviousMessageHandler = nullptr;
  }
  TKfDisplayLossClose(const TKfDisplayLossClose&) = delete;
  TKfDisplayLossClose& operator=(const TKfDisplayLossClose&) = delete;
};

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
  std::unique_ptr<ILumDialogService> LeaveOpen;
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
    if (IsHeadless()) {
      HeadlessSaved = TLumDialogService::Register(nullptr);
      if (GTestHooks.HeadlessDialogs) {
        LeaveOpen = GTestHooks.HeadlessDialogs(HeadlessSaved);
        if (LeaveOpen) TLumDialogService::Register(LeaveOpen.get());
      }
    }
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
      Signals.EndLoopOnSignal(MainWindow.get());
      if (GTestHooks.WindowShown)
        GTestHooks.WindowShown(MainWindow.get(), IsHeadless() ? HeadlessSaved : TLumDialogService::Registered());
      {
        TKfDisplayLossClose DisplayLoss;
        Result = App.exec();
        Signals.CloseAfterSignal(MainWindow.get());
      }
      TKfTerminationSignals::Unread();
      if (GTestHooks.LoopEnded) GTestHooks.LoopEnded();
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

void KfSetProgramTestHooks(const TKfProgramTestHooks& Hooks) {
  GTestHooks = Hooks;
}

int KfMain(int argc, char** argv) {
  // Dates and texts follow the user's locale; numbers keep "." everywhere.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");

  // Two starts in the same second run only once.
  TZuRestartGuard Guard;
  if (!Guard.Start()) return 0;

  const int Result = KfRunProgram(argc, argv);

  // A restart asked for while the program ran starts the next instance now.
  Guard.Finish();
  return Result;
}

void KfSetProgressFormFactory(TfKfCreateProgressForm Factory) {
  GProgressFormFactory = std::move(Factory);
}
