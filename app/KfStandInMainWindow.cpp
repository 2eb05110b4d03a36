#include "app/KfStandInMainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QShowEvent>
#include <QTimer>

#include <memory>

#include "Lum/LumException.h"
#include "Lum/LumGlobal.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/Ui/CltStatusBar.h"

TKfStandInMainWindow::TKfStandInMainWindow(QWidget* Parent) : QMainWindow(Parent) {
  bKEPStartingUp = true;
  bKEPClosingDown = false;
  sWatchGeneral = std::make_unique<TZuStopwatch>();
  if (Configuration) Configuration->Initialize();

  setObjectName("KepFormMain");
  setWindowTitle(QString::fromUtf8(C_LumProductName));
  auto* Notice = new QLabel(NoticeText(), this);
  Notice->setObjectName("NoticeLabel");
  Notice->setAlignment(Qt::AlignCenter);
  Notice->setWordWrap(true);
  Notice->setMargin(24);
  setCentralWidget(Notice);

  QMenu* File = menuBar()->addMenu(tr("&File"));
  QAction* Exit = File->addAction(tr("E&xit"));
  connect(Exit, &QAction::triggered, this, &QWidget::close);
  // The status bar comes before the catalog: its opening and sync report there.
  setStatusBar(new TCltStatusBar(this));
  resize(640, 400);
  TCltManager::Instance().Initialize_FormCreate(this);
}

TKfStandInMainWindow::~TKfStandInMainWindow() {
  if (!TCltManager::Exists()) return;
  TCltManager::Instance().Terminate_FormDestroy();
  TCltManager::FreeSingleton();
}

void TKfStandInMainWindow::HideForm() { hide(); }
void TKfStandInMainWindow::ShowForm() { show(); }
void TKfStandInMainWindow::MinimizeApplication() { showMinimized(); }
void TKfStandInMainWindow::MinimizeToTray() {
  showMinimized();
  hide();
}
void TKfStandInMainWindow::CloseForm() {
  // Asked from inside the manager's steps: the close runs once they have returned.
  QTimer::singleShot(0, this, &QWidget::close);
}

QString TKfStandInMainWindow::NoticeText() {
  return QString::fromUtf8(
             "<b>%1</b><br><br>The catalog views are not there yet. This window stands in for "
             "the main window: it opens the catalog of the command line or the one used last "
             "and closes it again, but the catalog cannot be browsed or searched from it.")
      .arg(QString::fromUtf8(C_LumProductName).toHtmlEscaped());
}

void TKfStandInMainWindow::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FShown) return;
  FShown = true;
  // The client's start-up runs once, on the first show; its timer then opens the catalog and
  // ends the starting-up state. An abort ends the start-up there, and the program with it.
  try {
    TCltManager::Instance().Initialize_FormShow();
    TCltManager::Instance().StartMapiEventThread();
  } catch (const EAbort&) {
    CloseForm();
  }
}

void TKfStandInMainWindow::closeEvent(QCloseEvent* Event) {
  // The catalog closes first; while it cannot yet, the window stays and the manager asks again.
  if (!TCltManager::Instance().Terminate_FormClose()) {
    Event->ignore();
    return;
  }
  if (!FClosed) {
    FClosed = true;
    bKEPClosingDown = true;
    if (Configuration) {
      Configuration->RememberVersion();
      try {
        Configuration->Write();
      } catch (const std::exception&) {
        // The entries have reported the failure already; closing goes on.
      }
    }
  }
  QMainWindow::closeEvent(Event);
  // The main window's close ends the program, whatever other window (the status window of the
  // shut-down) is still showing.
  if (Event->isAccepted()) QCoreApplication::quit();
}
