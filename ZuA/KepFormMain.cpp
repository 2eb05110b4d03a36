/*
 * Runs the main window's life from construction to the end of the event loop. The constructor
 * installs hooks that capture the window, starts the client's session and opens the message
 * socket; the first show completes that session and then connects the idle hook, which drives the
 * task manager. Closing can take several rounds: closeEvent asks the docked contents, saves the
 * settings, waits for the manager's consent, then destroys the session and quits. FClosing and
 * FDestroyed record how far this has come, so repeated close events and the destructor do not redo
 * finished steps.
 */
#include "ZuA/KepFormMain.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QShowEvent>
#include <QSysInfo>
#include <QTimer>

#include <mutex>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumHook.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumUrl.h"
#include "Mdo/CltOutlookConfig.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUIState.h"
#include "Zu/ZuUtils.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "ZuA/CltDockingManager.h"
#include "ZuA/KepMessageServer.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltTaskManager.h"
#include "Mdv/CltItemPreview.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/CltSummaryList.h"

bool bKepFormMainIsClosing = false;

namespace {

constexpr char rsRebuildFromScratch[] =
    "<B>Starting in user interface rebuild-from-scratch mode.</B><BR><BR>Do you wish to clear previous user "
    "interface settings?<BR>Your user interface will be build from scratch.";
constexpr char rsResetMode[] =
    "<B>Starting in user interface reset mode.</B><BR><BR>Do you wish to clear previous user interface settings?";

// Set early in FormCreate and cleared by the destructor; the Post functions drop their message
// while it is null.
TKepFormMain* GForm = nullptr;

TLumHook<std::function<void(TKepFormMain*)>> GConfigureActions;
TLumHook<std::function<void(bool)>> GEnableRibbon;
TLumHook<std::function<void()>> GPopupUpdate;
TLumHook<std::function<void(const TrZuCid&)>> GJumpToSender;
TLumHook<std::function<Qt::KeyboardModifiers()>> GKeyboard;

// The program's own messages, posted to the main window's queue.
const QEvent::Type C_RunNextTaskEvent = QEvent::Type(QEvent::User + TKepFormMain::ZUMRunNextTask);
// QEvent::User is 1000, so message number 0x0C03 (3075) becomes event type 4075, and 0x0C02
// becomes 4074, both inside Qt's range for user events.
const QEvent::Type C_NavigateUrlEvent = QEvent::Type(QEvent::User + TKepFormMain::ZUMNavigateUrl);

class TNavigateUrlEvent : public QEvent {
 public:
  explicit TNavigateUrlEvent(std::u16string Url) : QEvent(C_NavigateUrlEvent), FUrl(std::move(Url)) {}
  std::u16string FUrl;
};

// The ribbon look that suits the mail client's version, with its colour (empty: the stored
// colour stays as it is).
std::pair<std::string, std::string> RibbonLookFor(TeCltOutlookVersion Version) {
  // The first test takes in every value up to 2007; whatever matches none of the three tests gets
  // the 2016 look.
  if (Version <= cltOutlook2007) return {"rs2007", ""};
  if (Version == cltOutlook2010) return {"rs2010", ""};
  if (Version == cltOutlook2013) return {"rs2013", "White"};
  return {"rs2016", "Colorful"};
}

}  // namespace

TKepFormMain* TKepFormMain::Instance() { return GForm; }

void TKepFormMain::SetCommandHooks(std::function<void(TKepFormMain*)> ConfigureActionsAndMenus,
                                   std::function<void(bool)> EnableRibbon) {
  GConfigureActions.Set(std::move(ConfigureActionsAndMenus));
  GEnableRibbon.Set(std::move(EnableRibbon));
}
void TKepFormMain::SetPopupMenuUpdate(std::function<void()> Update) {
  GPopupUpdate.Set(std::move(Update));
}
void TKepFormMain::SetJumpToSendersFolder(std::function<void(const TrZuCid&)> Jump) {
  GJumpToSender.Set(std::move(Jump));
}
void TKepFormMain::SetKeyboardQuery(std::function<Qt::KeyboardModifiers()> Query) {
  GKeyboard.Set(std::move(Query));
}
void TKepFormMain::ResetRegistrations() {
  GConfigureActions.Reset();
  GEnableRibbon.Reset();
  GPopupUpdate.Reset();
  GJumpToSender.Reset();
  GKeyboard.Reset();
}

void TKepFormMain::PostRunNextTask() {
  if (GForm) QCoreApplication::postEvent(GForm, new QEvent(C_RunNextTaskEvent));
}

void TKepFormMain::PostNavigateUrl(const std::u16string& Url) {
  if (GForm) QCoreApplication::postEvent(GForm, new TNavigateUrlEvent(Url));
}

TKepFormMain::TKepFormMain(QWidget* Parent) : QMainWindow(Parent) { FormCreate(); }

TKepFormMain::~TKepFormMain() {
  // A window freed without its close (a test, an abandoned start) still ends the client's
  // session in order.
  if (!FDestroyed) {
    // An exception must not leave a destructor, and the clean-up below has to run even if the
    // session fails to end.
    try {
      FormDestroy();
    } catch (...) {
    }
  }
  if (FIdleConnection) disconnect(FIdleConnection);
  if (FCommitConnection) disconnect(FCommitConnection);
  // These hooks captured this window; they must go before it does, or a later call from the
  // managers would reach a dead object.
  TCltManager::SetDockingManagerHooks(nullptr, nullptr, nullptr);
  TCltCatalog::SetRestartHook(nullptr);
  TCltTaskManager::SetApplicationActiveQuery(nullptr);
  TCltDockingManager::SetEnableRibbonHook(nullptr);
  // FPreviewSource is a member and dies with the window; a source that someone else has set since
  // then stays.
  if (TCltItemPreview::Source() == &FPreviewSource) TCltItemPreview::SetSource(nullptr);
  if (GForm == this) GForm = nullptr;
}

void TKepFormMain::FormCreate() {
  TraceStartup("******************************************************************************");
  bKEPStartingUp = true;
  bKEPClosingDown = false;
  TraceStartup(std::string("Product and version number: ") + C_LumProductAbbreviation + " " +
               (Configuration ? Configuration->FileVersion() : std::string()));
  TraceStartup("Enter FormCreate");

  // Set before the start-up steps below, so that messages posted during them are already queued
  // for this window.
  GForm = this;
  setObjectName("KepFormMain");
  setWindowTitle(QString::fromUtf8(C_LumProductName));
  if (qApp) QGuiApplication::setApplicationDisplayName(QString::fromUtf8(C_LumProductName));
  FRibbonEnabled = true;
  if (Configuration) Configuration->Initialize();

  // Inside the work area with a margin; a stored placement then overrides it.
  if (QScreen* Screen = QGuiApplication::primaryScreen()) {
    // A work area of 1920 by 1040 at 0,0 gives a window of 1870 by 990 at 25,25; the 200 keeps a
    // tiny area from giving a zero or negative size.
    const QRect Area = Screen->availableGeometry();
    setGeometry(Area.left() + 25, Area.top() + 25, std::max(200, Area.width() - 50),
                std::max(200, Area.height() - 50));
  }

  auto Keyboard = GKeyboard.Get();
  // The mask drops other flags such as the keypad's, so the exact comparisons below see just these
  // three keys; Ctrl+Alt matches neither mode.
  const Qt::KeyboardModifiers Keys =
      (Keyboard ? Keyboard() : QGuiApplication::queryKeyboardModifiers()) &
      (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  if (Keys == Qt::ControlModifier) {
    if (TLumDialogService::HtmlMessageDlg(rsRebuildFromScratch, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) == mrYes)
      TCltDockingManager::bRebuildConfig2Scratch = true;
  } else if (Keys == (Qt::ControlModifier | Qt::ShiftModifier)) {
    if (TLumDialogService::HtmlMessageDlg(rsResetMode, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) == mrYes)
      TZuUIState::Instance().ResetUIConfig();
  }
  RestoreForm(this, {zuRestorePosition, zuRestoreSize, zuRestoreWindowState});

  // The status bar is there before the catalog (its opening and synchronisation report there)
  // and before the commands, whose task menu its task button opens.
  setStatusBar(new TCltStatusBar(this));
  if (auto Configure = GConfigureActions.Get()) Configure(this);

  // The client's start-up reaches this window's docking layout through its hooks.
  TCltManager::SetDockingManagerHooks([this] { TCltDockingManager::CreateInstance(this, false, false); },
                                      [] {
                                        if (DockingManager) DockingManager->Terminate();
                                      },
                                      [] { TCltDockingManager::FreeInstance(); });
  TCltDockingManager::SetEnableRibbonHook([this](bool bEnable) { EnableRibbon(bEnable); });
  TCltCatalog::SetRestartHook([this] { CloseForm(); });
  TCltTaskManager::SetApplicationActiveQuery([this] { return isActiveWindow(); });
  TCltItemPreview::SetSource(&FPreviewSource);
  TCltManager::Instance().Initialize_FormCreate(this);

  // Other programs of this user (the mail client's add-in) find the window by its socket.
  FServer = new TKepMessageServer(
      [this](uint32_t Message, int64_t WParam, int64_t LParam) { return HandleMessage(Message, WParam, LParam); }, this);
  std::string Error;
  // A failure to listen is only logged: the program starts all the same, but other programs cannot
  // reach its window.
  if (!FServer->Listen(Error)) TLumExceptionHandler::Instance().LogText("Window messages: " + Error);
  if (qApp)
    FCommitConnection = connect(qApp, &QGuiApplication::commitDataRequest, this,
                                [this](QSessionManager& Manager) { OnCommitData(Manager); });

  TraceStartup("Enter TCltMapiEvents.Instance.Initialize");
  sWatchGeneral = std::make_unique<TZuStopwatch>();
  TraceStartup("FormCreate - GetOS Windows version: " + QSysInfo::productType().toStdString());
  TraceStartup("FormCreate - Windows version - GetWinVersion: " + QSysInfo::prettyProductName().toStdString());
  int32_t Dpi = 96;
  if (QScreen* Screen = QGuiApplication::primaryScreen()) Dpi = int32_t(Screen->logicalDotsPerInch() + 0.5);
  TraceStartup("FormCreate - screen resolution (DPI): " + std::to_string(Dpi));
  TraceStartup("FormCreate - calculated KEP fontsize: " + std::to_string(8 * Dpi / 96));
  TraceStartup("Exit FormCreate");
}

void TKepFormMain::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (!Event->spontaneous()) FormShow();
}

void TKepFormMain::FormShow() {
  TraceStartup("Enter FormShow");
  if (FAlreadyShowing) {
    TraceStartup("FormShow - restoring from Tray; exit FormShow");
    return;
  }
  // Set before the manager's step, so a show event nested in it does not start the session again.
  FAlreadyShowing = true;
  // A stored style means the look has been chosen before; without one it is derived further down,
  // after the session's show step.
  if (Configuration && Configuration->RibbonStyle().Exists()) {
    EnableRibbon(true);
    EnableRibbon(Configuration->UseRibbonGUI().AsBoolean());
  }
  try {
    TCltManager::Instance().Initialize_FormShow();
  } catch (...) {
    TraceStartup("FormShow CltManager Initialize_FormShow failed - going exit");
    // The close is only queued, so this show event finishes first; the idle hook is not connected
    // on this path.
    CloseForm();
    return;
  }
  TCltManager::Instance().StartMapiEventThread();
  if (OutlookConfig)
    TraceStartup(std::string("FormShow - Outlook Version: ") + asCltOutlookVersion[OutlookConfig->OutlookVersion()] +
                 (bOutlook_x64 ? " (64 bit)" : " (32 bit)"));
  if (Configuration && !Configuration->RibbonStyle().Exists()) {
    // Outlook 2013 yields rs2013 with White, while 2007 yields rs2007 and leaves the stored colour
    // alone; without a configuration the version counts as cltOutlookLater. Once written, the
    // style makes the next start take the earlier branch instead.
    const auto [Style, Colour] = RibbonLookFor(OutlookConfig ? OutlookConfig->OutlookVersion() : cltOutlookLater);
    Configuration->RibbonStyle().SetAsString(Style);
    if (!Colour.empty()) Configuration->RibbonColor().SetAsString(Colour);
    try {
      Configuration->Write();
    } catch (const std::exception&) {
      // The entries have reported it; the look is chosen again at the next start.
    }
    EnableRibbon(true);
  }
  RestoreForm(this, {zuRestorePosition, zuRestoreSize, zuRestoreWindowState});
  // The idle hook: once each time the event queue has run empty.
  if (QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance())
    FIdleConnection = connect(Dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { ApplicationIdle(); });
  TraceStartup("Exit FormShow");
}

void TKepFormMain::ApplicationIdle() {
  try {
    // There is nothing to drive before the docking layout exists or while it is being taken down;
    // such turns are not counted.
    if (!DockingManager || DockingManager->Terminating()) return;
    ++FIdleTurns;
    if (auto Update = GPopupUpdate.Get()) Update();
    // One call per idle turn, so the event loop gets to handle input before the next task is asked
    // for.
    if (TCltTaskManager::Exists()) TCltTaskManager::Instance().RunNextTask();
  } catch (...) {
    // The idle turn never stops the program.
  }
}

void TKepFormMain::EnableRibbon(bool bEnable) {
  FRibbonEnabled = bEnable;
  if (auto Enable = GEnableRibbon.Get()) Enable(bEnable);
}

bool TKepFormMain::QueryEndSession() {
  TraceShutdown("MainForm - WMQueryEndSession received");
  return !DockingManager || DockingManager->CloseQuery();
}

void TKepFormMain::OnCommitData(QSessionManager& Manager) {
  // The answer has to be given before this handler returns; cancel() tells the session manager to
  // stop the log-out.
  if (!QueryEndSession()) {
    Manager.cancel();
    return;
  }
  // The log-out goes ahead: the program closes as the user would close it.
  TraceShutdown("MainForm - WMEndSession received");
  // The close is queued and FClosing is still false, so closeEvent asks the docked contents once
  // more before it shuts down.
  CloseForm();
}

// WM_USER with 5 and 1 brings the window back from minimised or hidden and to the front; 5 and 2
// only raises and activates it; 5 with another LParam changes nothing but still answers 1. Other
// messages answer 0.
int64_t TKepFormMain::HandleMessage(uint32_t Message, int64_t WParam, int64_t LParam) {
  switch (Message) {
    case WM_USER:
      if (WParam != 5) return 0;
      if (LParam == 1 || LParam == 2) {
        if (LParam == 1 && (isMinimized() || isHidden())) showNormal();
        raise();
        activateWindow();
        // A modal dialog of the program is its top-most window: it comes back last, above the
        // main window it blocks, and keeps the keyboard.
        if (QWidget* Modal = QApplication::activeModalWidget(); Modal && Modal != this) {
          Modal->raise();
          Modal->activateWindow();
        }
      }
      return 1;
    case ZUMRunNextTask:
      // Posted, not run here, so the sender has its answer before the task starts and is not held
      // up by it.
      PostRunNextTask();
      return 0;
    default:
      return 0;
  }
}

bool TKepFormMain::event(QEvent* Event) {
  if (Event->type() == C_RunNextTaskEvent) {
    if (TCltTaskManager::Exists()) TCltTaskManager::Instance().RunNextTask();
    return true;
  }
  if (Event->type() == C_NavigateUrlEvent) {
    const std::u16string Url = static_cast<TNavigateUrlEvent*>(Event)->FUrl;
    // A failed navigation goes to the exception handler here, because an exception must not travel
    // through Qt's event dispatch.
    try {
      TLumUrl::Navigate(Url, lumNewBrowserIfShiftDown);
    } catch (...) {
      TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    }
    return true;
  }
  return QMainWindow::event(Event);
}

void TKepFormMain::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  if (Event->type() == QEvent::WindowStateChange && isMinimized()) AppEventsMinimize();
}

void TKepFormMain::AppEventsMinimize() {
  try {
    if (Configuration && Configuration->HideOnMinimize().AsBoolean() && TrayManager) TrayManager->AppToTraybar();
  } catch (...) {
  }
}

void TKepFormMain::HideForm() { hide(); }
void TKepFormMain::ShowForm() { show(); }
void TKepFormMain::MinimizeApplication() { showMinimized(); }

void TKepFormMain::MinimizeToTray() {
  // Minimised first and hidden second, so the window keeps its minimised state while out of sight;
  // HandleMessage checks for both, and showNormal() undoes both.
  showMinimized();
  hide();
}

void TKepFormMain::CloseForm() {
  // Asked from inside the manager's steps: the close runs once they have returned.
  QTimer::singleShot(0, this, &QWidget::close);
}

void TKepFormMain::JumpToSendersFolder(const TrZuCid& MessageCid) {
  // A registered function replaces the message list's own jump; with neither a function nor a
  // current list the call does nothing.
  if (auto Jump = GJumpToSender.Get())
    Jump(MessageCid);
  else if (TCltSummaryList* List = TCltSummaryList::Current())
    List->JumpToSendersFolder(MessageCid);
}

void TKepFormMain::closeEvent(QCloseEvent* Event) {
  // After FormDestroy the session is gone, so a further close must not ask the managers again.
  if (FDestroyed) {
    Event->accept();
    return;
  }
  // Passed through once. When the catalog delays the close, the next close event skips the
  // questions and the saving and goes straight to the catalog.
  if (!FClosing) {
    // Every docked content may refuse; then nothing of the close has happened.
    if (DockingManager && !DockingManager->CloseQuery()) {
      Event->ignore();
      return;
    }
    FClosing = true;
    bKepFormMainIsClosing = true;
    bKEPClosingDown = true;
    if (Configuration) Configuration->RememberVersion();
    RememberForm(this);
    if (Configuration) {
      try {
        Configuration->Write();
      } catch (const std::exception&) {
        // The entries have reported the failure already; closing goes on.
      }
    }
  }
  // The catalog closes first; while it cannot yet, the window stays and the manager asks again.
  if (!TCltManager::Instance().Terminate_FormClose()) {
    Event->ignore();
    return;
  }
  Event->accept();
  // A failing clean-up must not keep the program running: the quit below is reached in either
  // case.
  try {
    FormDestroy();
  } catch (...) {
    TraceShutdown("FormDestroy - all cleaned up");
  }
  // The main window's close ends the program, whatever other window is still showing.
  QCoreApplication::quit();
}

void TKepFormMain::FormDestroy() {
  // Set first, so that neither the destructor nor another close event repeats these steps if one
  // of them throws.
  FDestroyed = true;
  // No idle turn may ask for tasks while the session is being taken down.
  if (FIdleConnection) disconnect(FIdleConnection);
  if (TCltManager::Exists()) {
    TCltManager::Instance().Terminate_FormDestroy();
    TCltManager::FreeSingleton();
  }
  // The docking layout goes with the client's session even when no manager step ran.
  TCltDockingManager::FreeInstance();
  // Deleted by hand although the window is its parent, so no request reaches the handler once the
  // session has ended; the QPointer turns null by itself.
  if (FServer) delete FServer.data();
  TraceShutdown("FormDestroy DlgMain - going to stop");
  TraceShutdown("FormDestroy DlgMain - finalized");
}
