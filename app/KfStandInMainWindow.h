#pragma once
#include <QMainWindow>

class QCloseEvent;

// Stands in for the main window (TKepFormMain) until the catalog views exist: the program's
// first form and so its main form, with the life-cycle duties of the real one. Its creation
// marks the program as starting up, makes the general stopwatch and lets the configuration do
// its version bookkeeping; its closing marks the program as closing down and remembers the
// running version. It says plainly that the catalog views are not there yet.
class TKfStandInMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TKfStandInMainWindow(QWidget* Parent = nullptr);
  ~TKfStandInMainWindow() override;

  // The text the window shows in place of the catalog views.
  static QString NoticeText();

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  bool FClosed = false;
};
