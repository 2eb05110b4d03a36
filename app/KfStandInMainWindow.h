#pragma once
#include <QMainWindow>

#include "ZuC/CltManager.h"
#include "ZuC/CltTrayManager.h"

class QCloseEvent;

// Stands in for the main window (TKepFormMain) until the catalog views exist: the program's
// first form and so its main form, with the life-cycle duties of the real one. Its creation
// marks the program as starting up, makes the general stopwatch and lets the configuration do
// its version bookkeeping; its closing marks the program as closing down and remembers the
// running version. It says plainly that the catalog views are not there yet.
//
// It drives the client's start-up and shut-down (TCltManager) as the main window does: its
// creation, first show, close and destruction call the manager's steps, so the catalog is
// opened after the first show and closed before the window goes.
class TKfStandInMainWindow : public QMainWindow, public ICltMainForm, public ICltTrayOwner {
  Q_OBJECT

 public:
  explicit TKfStandInMainWindow(QWidget* Parent = nullptr);
  ~TKfStandInMainWindow() override;

  // The text the window shows in place of the catalog views.
  static QString NoticeText();

  // ICltMainForm
  void HideForm() override;
  void ShowForm() override;
  void MinimizeApplication() override;
  void CloseForm() override;

  // ICltTrayOwner (there is no message list to jump in yet).
  void Close() override { CloseForm(); }
  void MinimizeToTray() override;
  void JumpToSendersFolder(const TrZuCid& MessageCid) override { (void)MessageCid; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  bool FClosed = false;
  bool FShown = false;
};
