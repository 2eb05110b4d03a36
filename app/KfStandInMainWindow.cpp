#include "app/KfStandInMainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QShowEvent>
#include <QTimer>

#include <memory>

#include "Lum/LumGlobal.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"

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
  resize(640, 400);
}

TKfStandInMainWindow::~TKfStandInMainWindow() = default;

QString TKfStandInMainWindow::NoticeText() {
  return QString::fromUtf8(
             "<b>%1</b><br><br>The catalog views are not there yet. This window stands in for "
             "the main window; catalogs cannot be opened, synchronised or searched from it.")
      .arg(QString::fromUtf8(C_LumProductName).toHtmlEscaped());
}

void TKfStandInMainWindow::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  // The client's start-up ends the starting-up state once the window is up; there is no client
  // start-up behind this window, so it ends once the window has been shown.
  QTimer::singleShot(0, this, [] { bKEPStartingUp = false; });
}

void TKfStandInMainWindow::closeEvent(QCloseEvent* Event) {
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
}
