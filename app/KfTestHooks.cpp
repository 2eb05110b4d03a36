#include "app/KfTestHooks.h"
#include "app/KfTestBoxes.h"
#include "app/KfTestBrowse.h"
#include "app/KfTestKeys.h"
#include "app/KfTestSweep.h"

#include <signal.h>

#include <QString>
#include <QtGlobal>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "Lum/LumDialogService.h"
#include "Lum/LumMainThread.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuCommand.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncStores.h"
#include "ZuC/CltTaskManager.h"

namespace {

// The test hook KEPFIND_TEST_CLOSE_MAIN_WINDOW: closes the window at once (1), once the
// client's start-up has completed (2), or once the first synchronisation (whose first run also
// builds the word index) has completed (3). With 2 or 3, KEPFIND_TEST_SWEEP, KEPFIND_TEST_BROWSE
// and KEPFIND_TEST_KEYS act on the window first. Ui is the dialog service of the interactive
// program, which the command sweep shows its messages through.
void CloseForTest(QWidget* Window, ILumDialogService* Ui) {
  const char* Value = std::getenv("KEPFIND_TEST_CLOSE_MAIN_WINDOW");
  if (!Value) return;
  const std::string When = Value;
  if (When == "1") {
    QTimer::singleShot(0, Window, &QWidget::close);
    return;
  }
  if (When != "2" && When != "3") return;
  const bool bAfterSync = When == "3";
  auto* Watch = new QTimer(Window);
  QObject::connect(Watch, &QTimer::timeout, Window, [Window, Watch, bAfterSync, Ui] {
    if (bKEPStartingUp) return;
    if (bAfterSync) {
      if (!TCltTaskManager::Exists()) return;
      TCltTaskManager& Manager = TCltTaskManager::Instance();
      int32_t Completed = 0;
      for (TeZuSyncType Type : {zuSyncFast, zuSyncFull, zuSyncNewCatalog})
        Completed += Manager.CompletedCount(SyncTypeDisplayName(Type));
      if (Completed == 0) return;
    }
    Watch->stop();
    // KEPFIND_TEST_SCREENSHOT=<file>: the window as it stands, a moment after the condition
    // (the views take their delayed refreshes first).
    const char* Shot = std::getenv("KEPFIND_TEST_SCREENSHOT");
    const QString ShotFile = Shot ? QString::fromLocal8Bit(Shot) : QString();
    auto SaveAndClose = [Window, ShotFile] {
      if (!ShotFile.isEmpty()) Window->grab().save(ShotFile);
      Window->close();
    };
    if (const char* Sweep = std::getenv("KEPFIND_TEST_SWEEP")) {
      const QString ReportFile = QString::fromLocal8Bit(Sweep);
      QTimer::singleShot(1500, Window, [Window, ReportFile, Ui, SaveAndClose] {
        KfTestSweep(Window, ReportFile, Ui, SaveAndClose);
      });
      return;
    }
    const char* Browse = std::getenv("KEPFIND_TEST_BROWSE");
    const char* Report = std::getenv("KEPFIND_TEST_BROWSE_REPORT");
    if (Browse) {
      const QString Folder = QString::fromUtf8(Browse);
      const QString ReportFile = QString::fromLocal8Bit(Report ? Report : "");
      const char* Pane = std::getenv("KEPFIND_TEST_BROWSE_PANE_WIDTH");
      const int PaneWidth = Pane ? std::atoi(Pane) : 0;
      QTimer::singleShot(1500, Window, [Window, Folder, ReportFile, SaveAndClose, PaneWidth] {
        KfTestDragFolderPane(Window, PaneWidth);
        KfTestBrowse(Window, Folder, ReportFile, SaveAndClose);
      });
      return;
    }
    if (Report) {
      const QString ReportFile = QString::fromLocal8Bit(Report);
      QTimer::singleShot(1500, Window, [Window, ReportFile, SaveAndClose] {
        KfTestReport(Window, ReportFile);
        SaveAndClose();
      });
      return;
    }
    if (const char* Keys = std::getenv("KEPFIND_TEST_KEYS")) {
      KfTestPressKeys(Window, QString::fromUtf8(Keys), SaveAndClose);
      return;
    }
    if (Shot) {
      QTimer::singleShot(1500, Window, SaveAndClose);
      return;
    }
    Window->close();
  });
  Watch->start(20);
}

// The test hook KEPFIND_TEST_KILL_AT_SYNC_ITEM=N: the process dies at once (SIGKILL, as a crash
// or a power cut ends it) when a synchronisation looks up its Nth item, so that a test knows
// how far the run had come.
void KillForTest() {
  const char* Value = std::getenv("KEPFIND_TEST_KILL_AT_SYNC_ITEM");
  const int Nth = Value ? std::atoi(Value) : 0;
  if (Nth <= 0) return;
  auto Seen = std::make_shared<std::atomic<int>>(0);
  TCltSyncStores::SetItemLookupHook([Seen, Nth](const std::string&) {
    if (++*Seen == Nth) ::raise(SIGKILL);
  });
}

// The test hook KEPFIND_TEST_FREE_DISK_SPACE=<bytes>: the synchronisation finds that much free
// space on the catalog's disk (its "Insufficient disk space" box, below a megabyte).
void FreeDiskSpaceForTest() {
  const char* Value = std::getenv("KEPFIND_TEST_FREE_DISK_SPACE");
  if (!Value || !*Value) return;
  const int64_t Bytes = std::atoll(Value);
  TCltSyncTask::SetFreeDiskSpaceQuery([Bytes](const std::string&) { return Bytes; });
}

// Claims the test's restart request: only the start that removes the file restarts.
void TakeTestRestartRequest() {
  const char* File = std::getenv("KEPFIND_TEST_RESTART_FILE");
  if (!File || !*File) return;
  std::error_code Ec;
  if (std::filesystem::remove(File, Ec)) RestartUsingMutex = true;
}

// A Qt object used from a thread it does not belong to, or window work asked for on a worker,
// is a fault that may crash the program seconds later, far from its cause: the test build ends
// at once with the message, so that the test that started it fails here.
[[noreturn]] void EndOnThreadingFault(const std::string& sText) {
  std::fprintf(stderr, "KepFindTest: threading fault: %s\n", sText.c_str());
  std::fflush(nullptr);
  std::abort();
}

QtMessageHandler GTestPreviousMessageHandler = nullptr;

void OnQtMessageForTest(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (GTestPreviousMessageHandler) GTestPreviousMessageHandler(Type, Context, Text);
  if (Type != QtDebugMsg && Type != QtInfoMsg && LumUiIsThreadingWarning(Text))
    EndOnThreadingFault("Qt: " + Text.toStdString());
}

void InstallThreadingChecks() {
  GTestPreviousMessageHandler = qInstallMessageHandler(OnQtMessageForTest);
  TLumMainThread::SetWrongThreadHandler([](const std::string& sWhat) { EndOnThreadingFault(sWhat); });
}

// The test hook KEPFIND_TEST_THREADING_FAULT: a worker starts a Qt timer of its own ("qt") or
// asks for the catalog's events to be delivered where it runs ("events"), as a fault would; the
// threading checks above end the process (the main thread waits for the worker meanwhile).
void ThreadingFaultForTest() {
  const char* Value = std::getenv("KEPFIND_TEST_THREADING_FAULT");
  if (!Value || !*Value) return;
  const std::string Kind = Value;
  std::thread Worker([Kind] {
    if (Kind == "qt") {
      QTimer Timer;
      Timer.start(10);
    } else {
      TLumMainThread::CheckMainThread("a delivery of catalog events (test)");
    }
  });
  Worker.join();
}

}  // namespace

TKfProgramTestHooks KfTestHooksFromEnvironment() {
  InstallThreadingChecks();
  TKfProgramTestHooks Hooks;
  Hooks.HeadlessDialogs = [](ILumDialogService* Unattended) -> std::unique_ptr<ILumDialogService> {
    const char* Text = std::getenv("KEPFIND_TEST_LEAVE_OPEN");
    if (!Text || !*Text) return nullptr;
    return KfTestLeaveOpenService(QString::fromUtf8(Text), Unattended);
  };
  Hooks.WindowShown = [](QWidget* MainWindow, ILumDialogService* Ui) {
    CloseForTest(MainWindow, Ui);
    KillForTest();
    FreeDiskSpaceForTest();
    ThreadingFaultForTest();
    if (const char* Boxes = std::getenv("KEPFIND_TEST_BOXES")) KfTestReportBoxes(QString::fromLocal8Bit(Boxes));
  };
  Hooks.LoopEnded = [] {
    TCltSyncTask::SetFreeDiskSpaceQuery(nullptr);
    TakeTestRestartRequest();
  };
  return Hooks;
}
