#include "ZuC/Ui/ZuCUi.h"

#include <algorithm>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "ZuC/CltSearch.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/Ui/FormSearchStatus.h"
#include "ZuC/Ui/FormSync.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/CltTrayUi.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FormTaskStatus.h"

namespace {

QPointer<QTimer> GFutureTimer;

}  // namespace

void InitializeZuCUi() {
  InitializeCltTrayUi();
  InitializeFormImages();
  TCltStatusBar::RegisterSeams();
  TCltTaskManager::SetTasksWindow(&TFormTaskStatus::CreateAndShowModal);
  TCltSearch::SetStatusForm(&TFormSearchStatus::CreateAndShowModal);
  TCltSyncTask::SetStatusFormRunner(&TFormSyncStatus::RunForTask);
  TCltSyncTask::SetSyncDialog(&TFormSync::CreateAndShowModal);
  TCltTaskManager::SetFutureTimerHook([](int64_t iIntervalMs) {
    // Called on the main thread only (RunNextTask).
    if (GFutureTimer) GFutureTimer->stop();
    if (iIntervalMs < 0) return;
    if (!GFutureTimer) {
      GFutureTimer = new QTimer(QCoreApplication::instance());
      GFutureTimer->setSingleShot(true);
      // A coarse timer may fire up to 5% early; the manager would then arm it again for the rest.
      GFutureTimer->setTimerType(Qt::PreciseTimer);
      QObject::connect(GFutureTimer, &QTimer::timeout, [] {
        if (TCltTaskManager::Exists()) TCltTaskManager::Instance().FutureTimerTimer();
      });
    }
    // A Qt timer takes at most about 24 days; for a later task it fires early, and the manager
    // arms it again for the rest.
    GFutureTimer->start(int(std::min<int64_t>(iIntervalMs, 0x7FFFFFFF)));
  });
}

void FinalizeZuCUi() {
  FinalizeCltTrayUi();
  TCltStatusBar::UnregisterSeams();
  FinalizeFormImages();
  TCltTaskManager::SetTasksWindow(nullptr);
  TCltSearch::SetStatusForm(nullptr);
  TCltSyncTask::SetStatusFormRunner(nullptr);
  TCltSyncTask::SetSyncDialog(nullptr);
  TCltTaskManager::SetFutureTimerHook(nullptr);
  delete GFutureTimer.data();
}
