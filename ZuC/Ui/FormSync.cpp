/*
 * Lets the user choose which message stores to synchronize and how, then follows a foreground run
 * in a modal window. TFormSync writes the choice into the sync context and reports acceptance to
 * its caller; it starts no run itself. TFormSyncStatus starts the task's worker when first shown.
 * Reports pass through UpdateProgress, which copies status and counts under FCriticalSection and
 * posts ZUMUpdateStatus to the window's thread. A final status starts a short timer, and
 * TimerTimer waits for the worker before it shows the statistics and lets the window close.
 */
#include "ZuC/Ui/FormSync.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "Lum/LumDialogService.h"
#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumElidedLabel.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltSyncStores.h"
#include "ZuS/Srv/SrvCatalogConfig.h"

namespace {

// Qt's offscreen and minimal platforms show no window, and a program run there unregisters
// the dialog service (app/KfProgram): nobody could press a button.
bool NobodyToAsk() {
  const QString Platform = QGuiApplication::platformName();
  return (Platform == "offscreen" || Platform == "minimal") && !TLumDialogService::Registered();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Milliseconds cut to 32 bits, which wrap after about 49 days. Differences must be taken unsigned
// to survive the wrap: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t TickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Item data role under which a row keeps the address of its TSrvStoreConfig. The row does not own
// the object, so the address is good only as long as that object exists.
constexpr int C_StoreConfigRole = Qt::UserRole + 1;

// Guards GOptionsDialog, the handler set by SetOptionsDialog and run from the "options" link.
std::mutex GOptionsLock;
std::function<void(TZuSession*)> GOptionsDialog;

}  // namespace

// ---- TFormSync ----------------------------------------------------------------------------------

TFormSync::TFormSync(QWidget* Parent) : QDialog(Parent) {
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(new QLabel("Select the message store(s) you want to synchronize. ", this));
  TreeStores = new QTreeWidget(this);
  TreeStores->setColumnCount(2);
  TreeStores->setHeaderLabels({"Message Store", "Type"});
  TreeStores->setRootIsDecorated(false);
  TreeStores->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  TreeStores->setMinimumSize(420, 120);
  Layout->addWidget(TreeStores, 1);
  auto* SelectRow = new QHBoxLayout;
  ButtonSelectAll = new QPushButton("Select A&ll", this);
  ButtonUnselectAll = new QPushButton("&Unselect All", this);
  SelectRow->addWidget(ButtonSelectAll);
  SelectRow->addWidget(ButtonUnselectAll);
  SelectRow->addStretch(1);
  Layout->addLayout(SelectRow);

  Layout->addWidget(new QLabel("Choose how to synchronize your message.", this));
  auto* Grid = new QGridLayout;
  ButtonFastSync = new QPushButton("&Fast Sync", this);
  ButtonFastSync->setDefault(true);
  ButtonFullSync = new QPushButton("Full &Sync", this);
  Grid->addWidget(ButtonFastSync, 0, 0);
  Grid->addWidget(new QLabel("Click to synchronize new and changed messages only.", this), 0, 1);
  Grid->addWidget(new QLabel("Best choice in most cases.", this), 1, 1);
  Grid->addWidget(ButtonFullSync, 2, 0);
  Grid->addWidget(new QLabel("Click for full synchronization of all messages. ", this), 2, 1);
  LabelFullSync2 = new QLabel(this);
  Grid->addWidget(LabelFullSync2, 3, 1);
  Layout->addLayout(Grid);
  CheckBackground = new QCheckBox("Run as a &background activity", this);
  CheckBackground->setChecked(true);
  Layout->addWidget(CheckBackground);
  LabelWhatIs = new QLabel(this);
  LabelWhatIs->setTextFormat(Qt::RichText);
  LabelWhatIs->setWordWrap(true);
  Layout->addWidget(LabelWhatIs);
  auto* Buttons = new QHBoxLayout;
  ButtonOK = new QPushButton("OK", this);
  ButtonCancel = new QPushButton("Cancel", this);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);
  Layout->addLayout(Buttons);

  connect(ButtonFastSync, &QPushButton::clicked, this, [this] { ButtonFastSyncClick(); });
  connect(ButtonFullSync, &QPushButton::clicked, this, [this] { ButtonFullSyncClick(); });
  connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonSaveAsDefaultClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonSelectAll, &QPushButton::clicked, this, [this] { SelectUnselectAllClick(true); });
  connect(ButtonUnselectAll, &QPushButton::clicked, this, [this] { SelectUnselectAllClick(false); });
  connect(LabelWhatIs, &QLabel::linkActivated, this, [this](const QString& Link) { LabelWhatIsAnchorClick(Link); });
}

void TFormSync::SetOptionsDialog(std::function<void(TZuSession*)> Show) {
  std::lock_guard<std::mutex> Guard(GOptionsLock);
  GOptionsDialog = std::move(Show);
}

void TFormSync::LabelWhatIsAnchorClick(const QString& Link) {
  if (Link == QLatin1String("help")) {
    TLumUrl::ShowHelpTopic(C_HelpContext);
  } else if (Link == QLatin1String("options")) {
    // The handler is copied under the lock and called after its release, so a dialog that stays
    // open does not block SetOptionsDialog, and the handler may even call it.
    std::function<void(TZuSession*)> Show;
    {
      std::lock_guard<std::mutex> Guard(GOptionsLock);
      Show = GOptionsDialog;
    }
    if (Show) Show(FSyncContext ? FSyncContext->Session : nullptr);
  }
}

bool TFormSync::CreateAndShowModal(TCltSyncContext* SyncContext) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TFormSync Form;
  Form.Initialize(SyncContext);
  QApplication::restoreOverrideCursor();
  // True only after Fast Sync or Full Sync. OK saves the default group and then rejects, so it
  // returns false just as Cancel does.
  return Form.exec() == QDialog::Accepted;
}

void TFormSync::Initialize(TCltSyncContext* SyncContext) {
  FSyncContext = SyncContext;
  // Borrowed from the context, which must therefore outlive the dialog's use of it.
  FSyncStores = SyncContext->SyncStoresObject.get();
  setWindowTitle(Q(FormatProductName("%0:s - Synchronize")));
  LabelFullSync2->setText(
      Q(FormatProductName("Use if you delete messages in Outlook when %0:s is not running.")));
  LabelWhatIs->setText(Q(FormatProductName(
      "<B>What is synchronization?</B><BR><BR>Synchronization updates %0:s to match the messages in "
      "Outlook.<BR><BR>You only need to sync in certain cases. For more information about syncing, "
      "<A href=\"help\">click here.</A><BR><BR>To specify syncing when %0:s starts, <A "
      "href=\"options\">click here.</A>")));
  TreeStores->clear();
  // Held until the function returns, since the loop reads store configurations throughout. Without
  // a configuration or a session the list just stays empty.
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  if (!Config || !TMdoSession::Exists()) return;
  for (int32_t i = 0; i < Config->GetStoreCount(); ++i) {
    TSrvStoreConfig* StoreConfig = Config->GetStore(i);
    // A store gets a row only if it is enabled in the configuration and the session can find it.
    if (StoreConfig->FStoreState != srvStoreEnabled) continue;
    TMdoStore* Store = TMdoSession::Instance().FindStore(StoreConfig->FId, mdoNoException);
    if (!Store) continue;
    auto* Node = new QTreeWidgetItem(TreeStores);
    Node->setText(0, QString::fromStdU16String(Store->FName));
    // A store whose type cannot be read keeps its row, with the type column blank.
    try {
      Node->setText(1, Q(Store->GetStoreTypeAsString()));
    } catch (...) {
    }
    Node->setData(0, C_StoreConfigRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(StoreConfig)));
    // Ticked in advance only when the store is in group 1 and available. An unavailable one in
    // group 1 starts unticked, and the next line disables its row.
    Node->setCheckState(0, StoreConfig->FSyncGroup == 1 && Store->FIsAvailable ? Qt::Checked : Qt::Unchecked);
    if (!Store->FIsAvailable) Node->setDisabled(true);
    if (Store->FIsDefaultStore) {
      QFont Bold = Node->font(0);
      Bold.setBold(true);
      Node->setFont(0, Bold);
      Node->setFont(1, Bold);
    }
  }
}

// Hands the ticked stores and the chosen options to the context, then accepts. The context must be
// complete before accept, because the caller goes on from there. With nothing ticked the dialog is
// still accepted and no store is added.
void TFormSync::AddCheckedStores(TeZuSyncType eSyncType) {
  for (int i = 0; i < TreeStores->topLevelItemCount(); ++i) {
    QTreeWidgetItem* Node = TreeStores->topLevelItem(i);
    if (Node->checkState(0) != Qt::Checked || Node->isDisabled()) continue;
    FSyncStores->AddStore(
        reinterpret_cast<TSrvStoreConfig*>(Node->data(0, C_StoreConfigRole).value<quintptr>()), nullptr);
  }
  FSyncContext->BackgroundSync = CheckBackground->isChecked();
  FSyncContext->SyncType = eSyncType;
  accept();
}

void TFormSync::ButtonFastSyncClick() { AddCheckedStores(zuSyncFast); }
void TFormSync::ButtonFullSyncClick() { AddCheckedStores(zuSyncFull); }

void TFormSync::ButtonSaveAsDefaultClick() {
  {
    TSrvCatalogConfigLock Lock;
    if (TSrvCatalogConfig* Config = Lock.Config()) {
      // Membership is rebuilt from nothing: each configured store drops to 0, including those
      // without a row, and then the ticked rows get 1. With stores A, B and C in the group and
      // only B ticked, B alone remains.
      for (int32_t i = 0; i < Config->GetStoreCount(); ++i) Config->GetStore(i)->FSyncGroup = 0;
      for (int i = 0; i < TreeStores->topLevelItemCount(); ++i) {
        QTreeWidgetItem* Node = TreeStores->topLevelItem(i);
        if (Node->checkState(0) != Qt::Checked) continue;
        reinterpret_cast<TSrvStoreConfig*>(Node->data(0, C_StoreConfigRole).value<quintptr>())->FSyncGroup = 1;
      }
      Config->Save();
    }
  }
  reject();  // saving the default group starts no run
}

void TFormSync::SelectUnselectAllClick(bool bSelect) {
  for (int i = 0; i < TreeStores->topLevelItemCount(); ++i) {
    QTreeWidgetItem* Node = TreeStores->topLevelItem(i);
    // Disabled rows stand for unavailable stores and keep their unticked state.
    if (!Node->isDisabled()) Node->setCheckState(0, bSelect ? Qt::Checked : Qt::Unchecked);
  }
}

// ---- TFormSyncStatus ----------------------------------------------------------------------------

TFormSyncStatus::TFormSyncStatus(QWidget* Parent) : QDialog(Parent) {
  auto* Layout = new QVBoxLayout(this);
  LabelStatus = new QLabel(this);
  Layout->addWidget(LabelStatus);
  auto* Grid = new QGridLayout;
  LabelFolder = new QLabel("Folder:", this);
  // The stores' folder names may be long: the path is cut in its middle, the window keeps its
  // width.
  LabelFolderPath = new TLumElidedLabel(this, Qt::ElideMiddle);
  LabelItems = new QLabel("Items:", this);
  LabelProgress = new QLabel("0 of 0", this);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setRange(0, 100);
  ProgressBar->setTextVisible(false);
  Grid->addWidget(LabelFolder, 0, 0);
  Grid->addWidget(LabelFolderPath, 0, 1, 1, 2);
  Grid->addWidget(LabelItems, 1, 0);
  Grid->addWidget(LabelProgress, 1, 1);
  Grid->addWidget(ProgressBar, 1, 2);
  Grid->setColumnStretch(2, 1);
  Layout->addLayout(Grid);
  TreeSteps = new QTreeWidget(this);
  TreeSteps->setColumnCount(3);
  TreeSteps->setHeaderLabels({"Task", "Items", "Errors"});
  TreeSteps->setRootIsDecorated(false);
  TreeSteps->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  TreeSteps->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  TreeSteps->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  TreeSteps->setMinimumSize(440, 150);
  Layout->addWidget(TreeSteps, 1);
  ButtonCancelSync = new QPushButton("Cancel Synchronize", this);
  auto* CancelRow = new QHBoxLayout;
  CancelRow->addStretch(1);
  CancelRow->addWidget(ButtonCancelSync);
  Layout->addLayout(CancelRow);

  auto* Box = new QGroupBox("Synchronize statistics", this);
  PanelBottom = Box;
  auto* Stats = new QGridLayout(Box);
  const char* Columns[] = {"Added to catalog", "Changed in catalog", "Removed from catalog", "Unchanged"};
  for (int c = 0; c < 4; ++c) Stats->addWidget(new QLabel(Columns[c], Box), 0, c + 1, Qt::AlignRight);
  Stats->addWidget(new QLabel("Items", Box), 1, 0);
  Stats->addWidget(new QLabel("Folders", Box), 2, 0);
  // The order must match the column captions: four item counts, then four folder counts.
  QLabel** Values[] = {&LabelItemAddCount,   &LabelItemUpdateCount,   &LabelItemDeleteCount,
                       &LabelItemUnchangedCount, &LabelFolderAddCount, &LabelFolderUpdateCount,
                       &LabelFolderDeleteCount, &LabelFolderUnchangedCount};
  for (int i = 0; i < 8; ++i) {
    *Values[i] = new QLabel("0", Box);
    // Row 0 and column 0 hold the captions. Index 5, for example, lands in row 1 + 5 / 4 = 2 and
    // column 1 + 5 % 4 = 2, the folders changed in the catalog.
    Stats->addWidget(*Values[i], 1 + i / 4, 1 + i % 4, Qt::AlignRight);
  }
  Stats->addWidget(new QLabel("Total time:", Box), 3, 0);
  LabelTotalTime = new QLabel(Box);
  Stats->addWidget(LabelTotalTime, 3, 1, 1, 4);
  Layout->addWidget(PanelBottom);
  PanelBottom->hide();

  auto* Buttons = new QHBoxLayout;
  ButtonShowLog = new QPushButton("Show &Log", this);
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setDefault(true);
  // Both buttons stay disabled until TimerTimer has seen the worker end.
  ButtonShowLog->setEnabled(false);
  ButtonOK->setEnabled(false);
  Buttons->addWidget(ButtonShowLog);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonOK);
  Layout->addLayout(Buttons);
  Timer = new QTimer(this);
  Timer->setInterval(10);
  // Single shot: a start while it is already pending only restarts the 10 ms, so several final
  // updates in a row lead to one tick.
  Timer->setSingleShot(true);

  connect(ButtonCancelSync, &QPushButton::clicked, this, [this] { ButtonCancelSyncClick(); });
  connect(ButtonShowLog, &QPushButton::clicked, this, [this] { ButtonShowLogClick(); });
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

TFormSyncStatus::~TFormSyncStatus() {
  // Lets go of the context only if it still points here, so a window registered later is left in
  // place.
  if (FSyncContext && FSyncContext->StatusForm == this) FSyncContext->StatusForm = nullptr;
  QApplication::restoreOverrideCursor();
}

// Starts the task's worker, either directly or through a modal window whose first show event
// starts it. In the modal case the call returns after the window has closed, in the other case at
// once.
void TFormSyncStatus::RunForTask(TCltSyncTask* Task, bool bModal) {
  if (!bModal) {
    // Background runs report to the status bar; their worker starts at once.
    Task->StartSyncThread();
    return;
  }
  // Over the window the run was started from (the new-catalog wizard, a dialog), not over
  // the main form where it would cover that window's page and stick out past its edge.
  TFormSyncStatus Form(LumUiDialogOwner());
  Form.Initialize(Task);
  Form.exec();
  // The end of the program leaves every event loop while the run may still work (its window
  // has cancelled it): the window, which the worker reports to, stays until the worker ends.
  if (Form.FThreadActive) Task->WaitForSyncThread();
  Form.FSyncContext->StatusForm = nullptr;
  // Lets events that are still queued, such as posted updates, run while Form exists.
  QApplication::processEvents();
}

void TFormSyncStatus::Initialize(TCltSyncTask* SyncTask) {
  setWindowTitle(Q(FormatProductName("%0:s - Synchronize")));
  FSyncTask = SyncTask;
  FSyncContext = SyncTask->FSyncContext;
  // Registers the window with the context; this has to happen before the worker starts, as the
  // worker reports through it.
  FSyncContext->StatusForm = this;
}

void TFormSyncStatus::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A window can be shown more than once, but the start and the busy cursor belong to the first
  // time.
  if (FShownOnce) return;
  FShownOnce = true;
  ZUMUpdateStatus();
  StartSyncThread();
  QApplication::setOverrideCursor(Qt::BusyCursor);
}

void TFormSyncStatus::StartSyncThread() {
  if (FStarted || !FSyncTask) return;
  FStarted = true;
  // Set before the worker starts, so a close request arriving right afterwards already counts as a
  // cancel. TimerTimer clears it.
  FThreadActive = true;
  FSyncTask->StartSyncThread();
}

// Rebuilds the step rows on the window's thread, one for each task step and in the same order,
// because RefreshSteps pairs row i with step i. A background run has no rows to fill and returns
// at once.
void TFormSyncStatus::InitializeSteps(TCltSyncContext* SyncContext) {
  if (SyncContext->BackgroundSync) return;
  QPointer<TFormSyncStatus> Self(this);
  // The step list belongs to the task, whose steps are all listed by now.
  QMetaObject::invokeMethod(
      this,
      [Self] {
        if (!Self) return;
        Self->TreeSteps->clear();
        for (const auto& Step : Self->FSyncTask->FSteps) {
          auto* Node = new QTreeWidgetItem(Self->TreeSteps);
          Node->setText(0, Q(Step->Caption));
          Node->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
          Node->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        }
        Self->RefreshSteps();
      },
      Qt::QueuedConnection);
}

// Gives the index into the Marks of RefreshSteps: 0 waiting, 1 active, 2 complete, 3 complete with
// errors. Active is tested first, so a running step that already has errors still gives 1, and one
// complete with two errors gives 3.
int32_t TFormSyncStatus::StepImageIndex(const TCltTaskStep& Step) {
  if (Step.IsActive) return 1;
  if (Step.IsComplete) return Step.ErrorCount > 0 ? 3 : 2;
  return 0;
}

// A zero is left blank until the step has begun: waiting with 0 gives an empty text, active or
// complete with 0 gives "0".
std::string TFormSyncStatus::StepCountText(const TCltTaskStep& Step, int32_t iValue) {
  if (iValue > 0 || Step.IsActive || Step.IsComplete) return std::to_string(iValue);
  return "";
}

void TFormSyncStatus::RefreshSteps() {
  if (!FSyncTask) return;
  static const char* const Marks[] = {"", "\u25B6 ", "\u2714 ", "\u26A0 "};
  // Bounded by both counts, since an update may run before the posted rebuild has created the
  // rows.
  for (int i = 0; i < TreeSteps->topLevelItemCount() && i < int(FSyncTask->FSteps.size()); ++i) {
    const TCltTaskStep& Step = *FSyncTask->FSteps[i];
    QTreeWidgetItem* Node = TreeSteps->topLevelItem(i);
    Node->setText(0, Q(Marks[StepImageIndex(Step)] + Step.Caption));
    Node->setText(1, Q(StepCountText(Step, Step.TotalCount)));
    Node->setText(2, Q(StepCountText(Step, static_cast<int32_t>(Step.ErrorCount))));
    if (Step.IsActive) TreeSteps->scrollToItem(Node);
  }
}

// Takes a snapshot of the run for the window and posts its display. The members written here are
// shared with ZUMUpdateStatus, so both hold FCriticalSection while they use them.
void TFormSyncStatus::UpdateProgress(TCltSyncContext* SyncContext) {
  TCltTaskStep* Active = SyncContext->SyncTask ? SyncContext->SyncTask->FActiveStep : nullptr;
  const TeCltSyncStatus eStatus = SyncContext->SyncStatus;
  const uint32_t Now = TickCount();
  std::lock_guard<std::mutex> Guard(FCriticalSection);
  // Drops a report unless it is forced, the status or active step has changed, or at least 201 ms
  // have passed since the last copy. The unsigned difference stays right when the tick count
  // wraps.
  if (!SyncContext->ForceUpdate && eStatus == FSyncStatus && Active == FActiveStep &&
      (Now - FLastTick) < 201)
    return;
  FActiveStep = Active;
  if (Active) {
    // A step may process more than was estimated. The total is raised to match, so 12 processed of
    // 10 is shown as "12 of 12".
    if (Active->TotalCount < static_cast<int32_t>(Active->ProcessCount))
      Active->TotalCount = static_cast<int32_t>(Active->ProcessCount);
    FTotalCount = Active->TotalCount;
    FProgressCount = Active->ProcessCount;
    // 50 of 200 gives 25; a total of zero gives 0 instead of a division by zero.
    FPercentDone = FTotalCount > 0 ? static_cast<int32_t>(std::lround(FProgressCount * 100 / FTotalCount)) : 0;
    FErrorCount = static_cast<int32_t>(Active->ErrorCount);
    FSyncStepName = Active->Caption;
  } else {
    FTotalCount = 0;
    FProgressCount = 0;
    FPercentDone = 0;
    FErrorCount = 0;
    FSyncStepName.clear();
  }
  // Sets the full percentage even if the last step's count fell short; the bar shows it only while
  // the total is not zero.
  if (eStatus == cltSyncCompleted) FPercentDone = 100;
  FSyncStatus = eStatus;
  FSyncStatusAsString = SyncContext->GetStatusAsString();
  FFolderPath = SyncContext->FolderPath;
  FLastTick = Now;
  QPointer<TFormSyncStatus> Self(this);
  // Queued, so the worker does not wait for the window, and the display runs after this call has
  // released the lock.
  QMetaObject::invokeMethod(this, [Self] { if (Self) Self->ZUMUpdateStatus(); }, Qt::QueuedConnection);
  // Forcing lasts for one report, after which the interval applies again.
  SyncContext->ForceUpdate = false;
}

// Shows the last snapshot; runs on the window's thread. The lock is held to the end and cannot be
// taken twice by one thread, so nothing called from here may call UpdateProgress or this method
// again.
void TFormSyncStatus::ZUMUpdateStatus() {
  std::lock_guard<std::mutex> Guard(FCriticalSection);
  LabelStatus->setText(Q(FSyncStatusAsString));
  if (FTotalCount != 0) {
    LabelFolder->setVisible(!FFolderPath.empty());
    LabelFolderPath->setText(Q(FFolderPath));
    LabelProgress->setText(Q(Format("%d of %d", {static_cast<int32_t>(FProgressCount), FTotalCount})));
    ProgressBar->setValue(FPercentDone);
  } else {
    LabelFolder->hide();
    LabelFolderPath->clear();
    LabelProgress->clear();
    ProgressBar->setValue(0);
  }
  // The rows are rewritten only when the active step, its total or its error count has changed;
  // progress within a step moves just the label and the bar.
  if (FActiveStep != FPrevStep || FTotalCount != FPrevTotal || FErrorCount != FPrevErrors)
    RefreshSteps();
  FPrevStep = FActiveStep;
  FPrevTotal = FTotalCount;
  FPrevErrors = FErrorCount;
  FPrevStatus = FSyncStatus;
  if (FSyncStatus == cltSyncCompleted || FSyncStatus == cltSyncCancelled || FSyncStatus == cltSyncFailed)
    SyncCompleted();
}

// The finish is left to the timer because the caller still holds FCriticalSection. TimerTimer
// waits for the worker, and a worker blocked on that lock in UpdateProgress would never end.
void TFormSyncStatus::SyncCompleted() { Timer->start(); }

// Turns the progress window into a result window. The worker is waited for first, so the counts
// and the log read below no longer change.
void TFormSyncStatus::TimerTimer() {
  Timer->stop();
  // The worker has written its log by the time the window offers it.
  if (FSyncTask) FSyncTask->WaitForSyncThread();
  // From here on closeEvent and reject close the window instead of asking for a cancel.
  FThreadActive = false;
  QApplication::restoreOverrideCursor();
  LabelFolder->hide();
  LabelFolderPath->hide();
  LabelItems->hide();
  LabelProgress->hide();
  ProgressBar->hide();
  ButtonCancelSync->hide();
  ButtonCancelSync->setEnabled(false);
  PanelBottom->show();
  ButtonShowLog->setEnabled(true);
  ButtonOK->setEnabled(true);
  ButtonOK->setFocus();
  TCltSyncContext* C = FSyncContext;
  LabelStatus->setText(Q("Synchronize " + LumLowerAscii(C->GetStatusAsString())));
  // A run without a start time shows a duration of zero.
  LabelTotalTime->setText(Q(FormatDateTimeDelta(
      C->StartDateTime > 0 ? TCltTaskManager::Now() - C->StartDateTime : 0)));
  const std::pair<QLabel*, int32_t> Counts[] = {
      {LabelItemAddCount, C->ItemAddCount},         {LabelItemUpdateCount, C->ItemUpdateCount},
      {LabelItemDeleteCount, C->ItemDeleteCount},   {LabelItemUnchangedCount, C->ItemUnchangedCount},
      {LabelFolderAddCount, C->FolderAddCount},     {LabelFolderUpdateCount, C->FolderUpdateCount},
      {LabelFolderDeleteCount, C->FolderDeleteCount}, {LabelFolderUnchangedCount, C->FolderUnchangedCount}};
  for (const auto& [Label, Value] : Counts) Label->setText(Q(FormatIntegerAsFloat("%.0n", Value)));
  RefreshSteps();
  // The progress controls are gone and the statistics have appeared, so the window is fitted to
  // its new content.
  adjustSize();
  // The message is left out when the context says there were too many errors, even though the
  // count is above zero.
  if (C->ErrorCount > 0 && !C->TooManyErrors)
    TCltSyncTask::ShowMessageBox(
        Format("<B>%0:d errors occurred during synchronizing.</B><BR><BR>Click 'Show Log' to view the errors.",
               {static_cast<int32_t>(C->ErrorCount)}),
        false, C);
  // Where nobody can press OK, the window closes itself: a foreground run started without a
  // wizard to drive it (the open that finishes an interrupted creation) would otherwise hold
  // the program for ever. The statistics are in the run's log.
  if (isVisible() && NobodyToAsk()) accept();
}

// Asks the worker to stop and shows that at once. The window stays open until a final status
// arrives, and without a running worker the call does nothing.
void TFormSyncStatus::ButtonCancelSyncClick() {
  if (!FThreadActive || !FSyncContext) return;
  FSyncContext->ThreadCancelled = true;
  FSyncContext->SyncStatus = cltSyncCancelRequested;
  {
    // The snapshot is changed directly, so the display does not depend on the worker's next
    // report. The inner block releases the lock before ZUMUpdateStatus takes it; holding it across
    // the call would deadlock.
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    FSyncStatus = cltSyncCancelRequested;
    FSyncStatusAsString = FSyncContext->GetStatusAsString();
  }
  ZUMUpdateStatus();
}

// While the worker runs, closing the window becomes a cancel request, because the worker still
// reports to this window.
void TFormSyncStatus::closeEvent(QCloseEvent* Event) {
  if (FThreadActive) {
    Event->ignore();
    ButtonCancelSyncClick();
    return;
  }
  QDialog::closeEvent(Event);
}

// Escape arrives here without a close event, so it needs the same guard as closeEvent.
void TFormSyncStatus::reject() {
  if (FThreadActive) {
    ButtonCancelSyncClick();
    return;
  }
  QDialog::reject();
}

void TFormSyncStatus::ButtonShowLogClick() {
  QDialog Viewer(this);
  Viewer.setWindowTitle(Q(FormatProductName("%0:s - Current Synchronize Log")));
  auto* Layout = new QVBoxLayout(&Viewer);
  Layout->addWidget(new QLabel("Current synchronize log:", &Viewer));
  auto* Text = new QPlainTextEdit(&Viewer);
  Text->setReadOnly(true);
  std::string sAll;
  // Read without a lock: the button that leads here is enabled only after the worker has ended.
  for (const std::string& Line : FSyncContext->SyncLog) sAll += Line + "\n";
  Text->setPlainText(Q(sAll));
  Layout->addWidget(Text);
  auto* Close = new QDialogButtonBox(QDialogButtonBox::Ok, &Viewer);
  connect(Close, &QDialogButtonBox::accepted, &Viewer, &QDialog::accept);
  Layout->addWidget(Close);
  Viewer.resize(640, 400);
  Viewer.exec();
}
