#include "ZuC/Ui/ZuCUi.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "Lum/LumMainThread.h"
#include "Lum/LumUrl.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltSearch.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/Ui/FormSearchStatus.h"
#include "ZuC/Ui/FormSync.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/CltTrayUi.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FormTaskStatus.h"
#include "ZuC/Ui/FrameSearch.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/CltFolderDropMenuUi.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltMapiEvents.h"
#include "ZuC/CltThread.h"
#include "ZuS/Txn/TxnRetry.h"

namespace {

QPointer<QTimer> GFutureTimer;

}  // namespace

namespace {

// A content pane's delayed refresh on a Qt timer of the main thread; the pane stops it in its
// tick, so it repeats only if a tick never comes.
class TQtRefreshTimer : public ICltRefreshTimer {
 public:
  explicit TQtRefreshTimer(std::function<void()> OnTick) {
    QObject::connect(&FTimer, &QTimer::timeout, [Tick = std::move(OnTick)] { Tick(); });
  }
  void Start(uint32_t IntervalMs) override { FTimer.start(int(std::min<uint32_t>(IntervalMs, 0x7FFFFFFF))); }
  void Stop() override { FTimer.stop(); }

 private:
  QTimer FTimer;
};

}  // namespace

void InitializeZuCUi() {
  TCltContent::SetRefreshTimerFactory([](std::function<void()> OnTick) -> std::unique_ptr<ICltRefreshTimer> {
    return std::make_unique<TQtRefreshTimer>(std::move(OnTick));
  });
  // The hourglass while a folder command works, and the events it lets through meanwhile.
  TCltFolder::SetBusyCursor([](bool bBusy) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (bBusy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
  TCltFolder::SetProcessMessages([] {
    QCoreApplication::processEvents();
    TLumMainThread::Drain();
  });
  InitializeCltTrayUi();
  InitializeFormImages();
  // The folder pane's views: the docking tabs' factory and the quick-file's Outlook lookup.
  InitializeCltFolderView();
  TCltStatusBar::RegisterSeams();
  TCltTaskManager::SetTasksWindow(&TFormTaskStatus::CreateAndShowModal);
  // Tools > Background Tasks > View Tasks: the same window, without a message.
  TCltDialogRegistry::Register("TaskStatus", [] { TFormTaskStatus::CreateAndShowModal(""); });
  TCltSearch::SetStatusForm(&TFormSearchStatus::CreateAndShowModal);
  TCltSyncTask::SetStatusFormRunner(&TFormSyncStatus::RunForTask);
  TCltSyncTask::SetSyncDialog(&TFormSync::CreateAndShowModal);
  // The search panel's "?" opens its topic through the program's help link.
  TFrameSearch::SetHelpHook([](int32_t Context) { TLumUrl::ShowHelpTopic(Context); });
  // The message list: its factory, the drag flag that the workers' event hand-over and the task
  // manager ask (together with the event thread's busy flag), and the release of a Do Later.
  TCltList::SetListFactory(&TCltSummaryList::Factory);
  InitializeCltFolderDropMenuUi();
  TCltThread::SetIsDraggingQuery(&TCltSummaryList::GetIsDragging);
  TCltTaskManager::SetUserActiveQuery([] {
    TCltMapiEvents* Events = TCltMapiEvents::Current();
    return (Events && Events->GetAreEventsBusy()) || TCltSummaryList::GetIsDragging();
  });
  TTxnTimerAction::SetDoLaterFinishedHandler([](int32_t iMessageId) {
    TCltSummaryList* List = TCltSummaryList::Current();
    if (!List) return;
    TCltFolder* Inbox = nullptr;
    try {
      // The Inbox of the default store, as the Outlook view shows it.
      if (TMdoSession::Exists())
        if (TMdoStore* Store = TMdoSession::Instance().FDefaultStore)
          Inbox = TCltFolders::Instance().FindFolderByEntryId(Store->FStoreId, Store->FInboxEntryIdString);
    } catch (...) {
    }
    List->SetToDoSelected(mdoDoLaterFinished, Inbox, iMessageId);
  });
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
  TCltList::SetListFactory(nullptr);
  FinalizeCltFolderDropMenuUi();
  TCltThread::SetIsDraggingQuery(nullptr);
  TTxnTimerAction::SetDoLaterFinishedHandler(nullptr);
  TCltTaskManager::SetUserActiveQuery([] {
    TCltMapiEvents* Events = TCltMapiEvents::Current();
    return Events && Events->GetAreEventsBusy();
  });
  TCltContent::SetRefreshTimerFactory(nullptr);
  TCltFolder::SetBusyCursor(nullptr);
  TCltFolder::SetProcessMessages(nullptr);
  FinalizeCltTrayUi();
  TCltStatusBar::UnregisterSeams();
  FinalizeFormImages();
  FinalizeCltFolderView();
  TCltTaskManager::SetTasksWindow(nullptr);
  TCltDialogRegistry::Register("TaskStatus", nullptr);
  TCltSearch::SetStatusForm(nullptr);
  TCltSyncTask::SetStatusFormRunner(nullptr);
  TCltSyncTask::SetSyncDialog(nullptr);
  TFrameSearch::SetHelpHook(nullptr);
  TCltTaskManager::SetFutureTimerHook(nullptr);
  delete GFutureTimer.data();
}
