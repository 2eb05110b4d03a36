#pragma once
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "ZuC/CltManager.h"
#include "ZuC/CltTrayManager.h"

class QCloseEvent;
class QSessionManager;
#include "ZuA/KepMessageServer.h"
#include "ZuA/KepPreviewSource.h"

// The program's main window: the docking layout of the folder pane, message list and reading
// pane (TCltDockingManager) and the status bar. It drives the client's start-up and shut-down
// (TCltManager) from its creation, first show and close, runs the task manager from the idle
// hook, answers window messages of other programs of this user (TKepMessageServer) and posted
// ones of this program, and minimises to the notification area when asked to. Main thread.
//
// Start-up: holding exactly Ctrl offers to rebuild the interface from scratch, Ctrl+Shift to
// reset the interface settings. Shut-down: every docked content is asked whether it may close;
// then the version and placement are remembered, the catalog closes (the window waits for it),
// the layout is saved, and the destroy step ends the event loop.
class TKepFormMain : public QMainWindow, public ICltMainForm, public ICltTrayOwner {
  Q_OBJECT

 public:
  // Window messages (their numbers are fixed: other programs send them).
  static constexpr uint32_t WM_CLOSE = 0x0010;
  static constexpr uint32_t WM_USER = 0x0400;
  static constexpr uint32_t ZUMRunNextTask = 0x0C02;
  static constexpr uint32_t ZUMNavigateUrl = 0x0C03;

  explicit TKepFormMain(QWidget* Parent = nullptr);
  ~TKepFormMain() override;

  // The main window, or nullptr.
  static TKepFormMain* Instance();

  // ---- Registration (main thread; an empty function removes) ----
  // Binds menus and commands to their actions (creation), and switches ribbon or classic bars.
  static void SetCommandHooks(std::function<void(TKepFormMain*)> ConfigureActionsAndMenus,
                              std::function<void(bool)> EnableRibbon);
  // The idle update of the folder and item pop-up menus' actions.
  static void SetPopupMenuUpdate(std::function<void()> Update);
  // The message list's jump to the sender's folder of a message.
  static void SetJumpToSendersFolder(std::function<void(const TrZuCid&)> Jump);
  // The keyboard's modifiers at start (none: Qt's query of the keyboard).
  static void SetKeyboardQuery(std::function<Qt::KeyboardModifiers()> Query);
  static void ResetRegistrations();

  // Posts the program's own messages to the main window's queue (any thread).
  static void PostRunNextTask();
  static void PostNavigateUrl(const std::u16string& Url);

  // A window message as the socket or a test hands it in; the result is answered.
  int64_t HandleMessage(uint32_t Message, int64_t WParam, int64_t LParam);
  // The session manager's question before a log-out.
  bool QueryEndSession();
  void EnableRibbon(bool bEnable);

  // ICltMainForm
  void HideForm() override;
  void ShowForm() override;
  void MinimizeApplication() override;
  void CloseForm() override;

  // ICltTrayOwner
  void Close() override { CloseForm(); }
  void MinimizeToTray() override;
  void JumpToSendersFolder(const TrZuCid& MessageCid) override;

  bool AlreadyShowing() const { return FAlreadyShowing; }
  bool RibbonEnabled() const { return FRibbonEnabled; }
  // Idle turns run so far (tests).
  int IdleTurns() const { return FIdleTurns; }
  TKepMessageServer* MessageServer() const { return FServer; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  bool event(QEvent* Event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void ApplicationIdle();
  void AppEventsMinimize();
  void OnCommitData(QSessionManager& Manager);

  bool FAlreadyShowing = false;
  bool FRibbonEnabled = false;
  bool FClosing = false;
  bool FDestroyed = false;
  int FIdleTurns = 0;
  QPointer<TKepMessageServer> FServer;
  TKepPreviewSource FPreviewSource;
  QMetaObject::Connection FIdleConnection;
  QMetaObject::Connection FCommitConnection;
};

extern bool bKepFormMainIsClosing;
