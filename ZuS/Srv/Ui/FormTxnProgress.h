#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "ZuS/Srv/Txn.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The modal window under which a long request runs: its message, a count, a percentage bar
// and a Cancel button. One form exists while the program's main window does; it registers
// itself as the requests' progress form (FormTxnProgress) while it lives.
//
// Everything runs on the main thread: the request runs inside the form's one-shot timer,
// within the modal loop, and Notify keeps the window responsive by processing pending events
// at each refresh (which is also how a click on Cancel reaches the request).
class TFormTxnProgress : public QDialog, public ITxnProgressForm {
  Q_OBJECT

 public:
  // A 32-bit millisecond tick count that wraps; tests replace it.
  using TfTickCount = std::function<uint32_t()>;

  explicit TFormTxnProgress(QWidget* Parent = nullptr);
  ~TFormTxnProgress() override;

  bool RunModal(TTxn& Txn, TZuSession* Session, TeZuEventMode eEventMode,
                std::exception_ptr& Failure) override;
  // Refreshes when more than 200 ms passed since the last refresh, or at 100 %: "%d of %d"
  // and the bar with a total, "%d processed" and a disabled bar without; the message; the
  // Cancel button enabled only for zuCancelEnabled, which becomes zuCancelled when the user
  // has pressed it. A failure while refreshing is swallowed.
  void Notify(int32_t iTotalCount, float fProcessCount, const std::string& sMessage,
              TeZuCancel& eCancel) override;

  void SetTickCount(TfTickCount TickCount) { FTickCount = std::move(TickCount); }
  static uint32_t SystemTickCount();

  QLabel* LabelMessage = nullptr;
  QLabel* LabelCount = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* ButtonCancel = nullptr;

  bool FCancel = false;
  TTxn* FTxnObject = nullptr;
  TZuSession* FSessionObject = nullptr;
  TeZuEventMode FEventMode = zuImmediateEvents;  // stored only
  uint32_t FUpdateTickCount = 0;
  QTimer* FTimer = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormShow();
  void TimerTimer();
  void ButtonCancelClick();

  TfTickCount FTickCount;
  std::exception_ptr FFailure;
};

// The factory the program body registers (KfSetProgressFormFactory): the form, made with the
// main window as its parent.
std::unique_ptr<QWidget> CreateFormTxnProgress(QWidget* MainWindow);
