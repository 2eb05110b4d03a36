/*
 * Runs a search on its own thread behind a small modal window and shows how far it has got.
 * Initialize must bind the context before the window is shown, because the first show event starts
 * the thread. Reports then arrive through the status listener in UpdateProgress, which copies the
 * context under FCriticalSection and posts ZUMUpdateStatus to display the copy on the form's
 * thread. A final status starts the timer, whose tick accepts the dialog, and the destructor waits
 * for the thread before the form goes away.
 */
#include "ZuC/Ui/FormSearchStatus.h"

#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Lum/Ui/LumUi.h"

TFormSearchStatus::TFormSearchStatus(QWidget* Parent) : QDialog(Parent) {
  // A tool window without border icons: the run ends by itself or by the button.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle("Search Status");
  setFixedSize(295, 64);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(8, 6, 8, 6);
  Layout->setSpacing(4);
  auto* Row = new QHBoxLayout;
  LabelStatus = new QLabel(this);
  ButtonCancel = new QPushButton("Skip", this);
  Row->addWidget(LabelStatus, 1);
  Row->addWidget(ButtonCancel);
  Layout->addLayout(Row);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setRange(0, 100);
  ProgressBar->setTextVisible(false);
  Layout->addWidget(ProgressBar);
  Timer = new QTimer(this);
  Timer->setInterval(1);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
}

TFormSearchStatus::~TFormSearchStatus() {
  // The thread reports to this form until it ends: wait for it (the wait serves the main
  // thread's queue), then stop listening.
  if (FSearchThread) FSearchThread->WaitFor();
  FSearchThread.reset();
  TCltSearch::SetStatusListener(nullptr);
  if (FCursorSet) QApplication::restoreOverrideCursor();
}

const char* TFormSearchStatus::StatusText(TeCltSearchStatus eStatus) {
  switch (eStatus) {
    case cltSearchStarted: return "Searching...";
    case cltSearchCancelRequested: return "Cancelling...";
    case cltSearchCompleted: return "Completed...";
    case cltSearchCancelled: return "Cancelled...";
    case cltSearchException: return "Search exception.";
    default: return "Search";
  }
}

void TFormSearchStatus::CreateAndShowModal(TZuSession* Session, TCltSearchContext& Context) {
  TFormSearchStatus Form(LumUiMainForm());
  Form.Initialize(Session, &Context);
  Form.exec();
}

void TFormSearchStatus::Initialize(TZuSession* Session, TCltSearchContext* Context) {
  FSearchContext = Context;
  FSession = Session;
  Timer->stop();
  ProgressBar->setValue(0);
  FSearchContext->ProgressPercent = 0;
  if (QWidget* Main = LumUiMainForm()) {
    const QRect G = Main->frameGeometry();
    // Places the form near the main window's lower right corner: at 295 by 64 it starts 325 pixels
    // left of the right edge and 141 above the bottom one.
    move(G.left() + G.width() - int(std::lround(width() * 1.1)),
         G.top() + G.height() - int(std::lround(height() * 2.2)));
  }
  setWindowTitle("Search progress");
  QPointer<TFormSearchStatus> Self(this);
  TCltSearch::SetStatusListener([Self](bool bForce) {
    if (Self) Self->UpdateProgress(bForce);
  });
}

void TFormSearchStatus::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Without a context there is nothing to run, and a repeated show event must not start a second
  // thread.
  if (FShown || !FSearchContext) return;
  FShown = true;
  UpdateProgress(false);
  FSearchThread = std::make_unique<TCltSearchThread>(FSession, *FSearchContext);
  FSearchThread->Start();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  FCursorSet = true;
}

void TFormSearchStatus::UpdateProgress(bool bForceUpdate) {
  if (!FSearchContext) return;
  {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    const auto Now = std::chrono::steady_clock::now();
    // Status and time are compared with the last update shown, not the last one copied: while the
    // status is unchanged, a report 150 ms after it is dropped and one after 250 ms goes through.
    if (!bForceUpdate && FSearchContext->Status() == FPrevSearchStatus &&
        Now - FSearchStatusTickCount <= std::chrono::milliseconds(C_RefreshInterval))
      return;
    FSearchStep = FSearchContext->SearchStep;
    FSearchStatus = FSearchContext->Status();
    FProgressPercent = FSearchContext->ProgressPercent;
  }
  // Queued, so the widgets are touched on the form's thread and the reporting thread does not wait
  // for the painting.
  QMetaObject::invokeMethod(this, [this] { ZUMUpdateStatus(); }, Qt::QueuedConnection);
}

void TFormSearchStatus::ZUMUpdateStatus() {
  bool bFinal = false;
  {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    LabelStatus->setText(StatusText(FSearchStatus));
    ProgressBar->setValue(int(std::trunc(FProgressPercent)));
    // The button starts as "Skip" and becomes "Cancel" once a status differs from the one shown
    // before.
    if (FSearchStatus != FPrevSearchStatus) ButtonCancel->setText("Cancel");
    repaint();
    FSearchStatusTickCount = std::chrono::steady_clock::now();
    FPrevSearchStep = FSearchStep;
    FPrevSearchStatus = FSearchStatus;
    bFinal = FSearchStatus == cltSearchCompleted || FSearchStatus == cltSearchCancelled ||
             FSearchStatus == cltSearchException;
  }
  if (bFinal) SearchCompleted();
}

void TFormSearchStatus::SearchCompleted() { Timer->start(); }

void TFormSearchStatus::TimerTimer() {
  // The timer repeats each millisecond, so it is stopped before accept ends the modal loop.
  Timer->stop();
  accept();
}

void TFormSearchStatus::ButtonCancelClick() {
  if (!FSearchContext) return;
  // Forced, so that an accepted request shows at once even within the refresh interval.
  if (FSearchContext->RequestCancel()) UpdateProgress(true);
}

void TFormSearchStatus::reject() {
  // Escape asks the run to stop; the form closes when the thread has ended.
  ButtonCancelClick();
}
