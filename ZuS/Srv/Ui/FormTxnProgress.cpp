/*
 * Runs a request under a modal dialog on the thread that shows it. RunModal stores the request and
 * enters the dialog's event loop; showing the form arms a short timer, whose handler runs the
 * request and closes the form. Meanwhile the request calls back into Notify, which repaints and
 * picks up a Cancel click by processing events itself, because the request occupies the thread.
 */
#include "ZuS/Srv/Ui/FormTxnProgress.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Zu/ZuUtils.h"

namespace {

constexpr int32_t C_RefreshIntervalMs = 200;

}  // namespace

TFormTxnProgress::TFormTxnProgress(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormTxnProgress");
  setWindowTitle("%0:s");
  setModal(true);
  auto* Layout = new QVBoxLayout(this);
  LabelMessage = new QLabel(this);
  LabelMessage->setObjectName("LabelMessage");
  LabelMessage->setMinimumWidth(320);
  LabelCount = new QLabel("--", this);
  LabelCount->setObjectName("LabelCount");
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonCancel->setObjectName("ButtonCancel");
  // Keeps the Enter key from pressing Cancel, which a dialog otherwise does with an auto-default
  // button.
  ButtonCancel->setAutoDefault(false);
  Layout->addWidget(LabelMessage);
  Layout->addWidget(LabelCount);
  Layout->addWidget(ProgressBar);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(ButtonCancel);
  Buttons->addStretch();
  Layout->addLayout(Buttons);
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
  // Comes last, because Notify can be reached once the form is registered and uses the widgets
  // created above.
  SetFormTxnProgress(this);
}

TFormTxnProgress::~TFormTxnProgress() {
  // A form registered later stays registered when an older one is destroyed.
  if (FormTxnProgress() == this) SetFormTxnProgress(nullptr);
}

// The cut to 32 bits wraps about every 49.7 days; Notify's subtraction allows for that.
uint32_t TFormTxnProgress::SystemTickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool TFormTxnProgress::RunModal(TTxn& Txn, TZuSession* Session, TeZuEventMode eEventMode,
                                std::exception_ptr& Failure) {
  // Must be set before exec(), since FormShow starts nothing without a request.
  FTxnObject = &Txn;
  FSessionObject = Session;
  FEventMode = eEventMode;
  FFailure = nullptr;
  const int Result = exec();
  FTxnObject = nullptr;
  FSessionObject = nullptr;
  Failure = FFailure;
  FFailure = nullptr;
  // A cancelled request gives false with an empty Failure; a failed one gives false with Failure
  // set.
  return Result == QDialog::Accepted && !Failure;
}

void TFormTxnProgress::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  FormShow();
}

void TFormTxnProgress::FormShow() {
  setWindowTitle(QString::fromStdString(FormatProductName("%0:s")));
  FCancel = false;
  ProgressBar->setValue(0);
  LabelMessage->clear();
  LabelCount->clear();
  if (!FTxnObject) return;  // shown without a request (a picture, say): nothing to start
  // The timer puts the request off until the event loop runs; calling it from here would block
  // inside the show event.
  if (!FTimer) {
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setInterval(1);
    connect(FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
  }
  FTimer->start();
}

void TFormTxnProgress::TimerTimer() {
  FTimer->stop();
  // This runs inside the timer's own signal, so the timer may not be deleted directly.
  FTimer->deleteLater();
  FTimer = nullptr;
  try {
    // Immediate events whatever mode the caller gave: the form is on the main thread.
    FTxnObject->Process(FSessionObject, zuImmediateEvents);
    done(FCancel ? QDialog::Rejected : QDialog::Accepted);
  } catch (...) {
    // Kept for RunModal to hand back, as the exception must not travel through Qt's event loop.
    FFailure = std::current_exception();
    hide();
    QApplication::processEvents();
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultMessage);
    done(QDialog::Rejected);
  }
}

void TFormTxnProgress::Notify(int32_t iTotalCount, float fProcessCount,
                              const std::string& sMessage, TeZuCancel& eCancel) {
  // Truncated, so 100 is not reported early: 199 of 200 gives 99. An unknown total gives 0 and is
  // therefore always throttled.
  const int32_t Percent =
      iTotalCount > 0 ? int32_t(std::trunc(double(fProcessCount) / iTotalCount * 100)) : 0;
  const uint32_t Now = FTickCount ? FTickCount() : SystemTickCount();
  // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  const int32_t Elapsed = std::abs(static_cast<int32_t>(Now - FUpdateTickCount));
  // A skipped call leaves eCancel alone too, so a cancel reaches the request only with a refresh.
  if (Elapsed <= C_RefreshIntervalMs && Percent < 100) return;
  try {
    FUpdateTickCount = Now;
    const int64_t Count = int64_t(std::trunc(fProcessCount));
    if (iTotalCount != 0) {
      ProgressBar->setEnabled(true);
      ProgressBar->setValue(std::clamp(Percent, 0, 100));
      LabelCount->setText(QString::fromStdString(Format("%d of %d", {Count, iTotalCount})));
    } else {
      ProgressBar->setEnabled(false);
      ProgressBar->setValue(0);
      LabelCount->setText(QString::fromStdString(Format("%d processed", {Count})));
    }
    LabelMessage->setText(QString::fromStdString(sMessage));
    if (eCancel == zuCancelEnabled) {
      ButtonCancel->setEnabled(true);
      // Delivers repaints and the click that sets FCancel, so the flag is read afterwards.
      QApplication::processEvents();
      if (FCancel) eCancel = zuCancelled;
    } else {
      // Disabled before events are processed, so no click can cancel a step that does not allow
      // it.
      ButtonCancel->setEnabled(false);
      QApplication::processEvents();
    }
  } catch (...) {
    // A refresh is a courtesy: the request goes on.
  }
}

// Only sets a flag; the form stays open until the request returns.
void TFormTxnProgress::ButtonCancelClick() { FCancel = true; }

// The caller owns the form although MainWindow is its Qt parent, so it must be released before
// MainWindow is destroyed.
std::unique_ptr<QWidget> CreateFormTxnProgress(QWidget* MainWindow) {
  return std::make_unique<TFormTxnProgress>(MainWindow);
}
