#pragma once
#include <chrono>
#include <memory>
#include <mutex>

#include <QDialog>

#include "ZuC/CltSearch.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TZuSession;

// The modal status form of a search run: a line of status, a progress bar and a button that
// cancels the run. Showing it starts the search thread; it closes itself within a timer tick
// after the run has ended. The thread never touches the controls: it asks the form to copy the
// context (UpdateProgress, from either thread), and the form shows the copy on its own thread.
class TFormSearchStatus : public QDialog {
  Q_OBJECT

 public:
  // The shown area's refresh interval while the status stays the same.
  static constexpr int C_RefreshInterval = 200;

  explicit TFormSearchStatus(QWidget* Parent = nullptr);
  ~TFormSearchStatus() override;

  // Creates the form, shows it modally (the run goes on meanwhile) and frees it once closed:
  // the search runner's status form.
  static void CreateAndShowModal(TZuSession* Session, TCltSearchContext& Context);

  void Initialize(TZuSession* Session, TCltSearchContext* Context);
  // Copies the context and asks for a repaint; unless forced, only when the status changed or
  // C_RefreshInterval has passed since the last shown update.
  void UpdateProgress(bool bForceUpdate);
  void SearchCompleted();
  void ButtonCancelClick();
  void TimerTimer();
  // The label text of a status.
  static const char* StatusText(TeCltSearchStatus eStatus);

  QLabel* LabelStatus = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QTimer* Timer = nullptr;

  TZuSession* FSession = nullptr;
  TCltSearchContext* FSearchContext = nullptr;
  std::unique_ptr<TCltSearchThread> FSearchThread;
  std::chrono::steady_clock::time_point FSearchStatusTickCount;
  TeCltSearchStep FPrevSearchStep = cltSearchStepNone;
  TeCltSearchStatus FPrevSearchStatus = cltSearchInitialized;
  std::mutex FCriticalSection;
  TeCltSearchStep FSearchStep = cltSearchStepNone;
  TeCltSearchStatus FSearchStatus = cltSearchInitialized;
  float FProgressPercent = 0;

 protected:
  void showEvent(QShowEvent* Event) override;
  void reject() override;

 private:
  // The handler of the posted update: shows the copy made by UpdateProgress.
  void ZUMUpdateStatus();
  bool FShown = false;
  bool FCursorSet = false;
};
