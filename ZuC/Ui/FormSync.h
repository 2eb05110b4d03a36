#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <QDialog>

#include "ZuC/CltSync.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QWidget;
class TCltSyncStores;
class TMdoStore;
class TSrvStoreConfig;
class TZuSession;

// The synchronise dialog: the stores to synchronise, fast or full, background or foreground,
// and the default store group (OK saves the checked stores as group 1 and starts nothing).
class TFormSync : public QDialog {
  Q_OBJECT

 public:
  explicit TFormSync(QWidget* Parent = nullptr);

  // Shows the dialog on the run's context; true when a run is to be queued.
  static bool CreateAndShowModal(TCltSyncContext* SyncContext);

  void Initialize(TCltSyncContext* SyncContext);
  void ButtonFastSyncClick();
  void ButtonFullSyncClick();
  void ButtonSaveAsDefaultClick();
  void SelectUnselectAllClick(bool bSelect);
  // The two links of the explanation: "help" opens the synchronisation help topic, "options"
  // the options dialog on its General page with the run's session.
  void LabelWhatIsAnchorClick(const QString& Link);

  // The options dialog on its General page (none: the link opens nothing).
  static void SetOptionsDialog(std::function<void(TZuSession* Session)> Show);
  static constexpr int32_t C_HelpContext = 42;

  QTreeWidget* TreeStores = nullptr;
  QCheckBox* CheckBackground = nullptr;
  QPushButton* ButtonFastSync = nullptr;
  QPushButton* ButtonFullSync = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonSelectAll = nullptr;
  QPushButton* ButtonUnselectAll = nullptr;
  QLabel* LabelWhatIs = nullptr;
  QLabel* LabelFullSync2 = nullptr;
  TCltSyncContext* FSyncContext = nullptr;
  TCltSyncStores* FSyncStores = nullptr;

 private:
  void AddCheckedStores(TeZuSyncType eSyncType);
};

// The status window of a foreground run: starts the run's worker when first shown, shows the
// steps and the progress, refuses to close while the worker runs (a close is a cancel), and
// at the end shows the statistics until the user presses OK.
//
// The worker never touches the controls: UpdateProgress takes a snapshot under the window's
// lock and posts the update to the main thread (at most about five a second unless forced).
class TFormSyncStatus : public QDialog, public ICltSyncStatusForm {
  Q_OBJECT

 public:
  explicit TFormSyncStatus(QWidget* Parent = nullptr);
  ~TFormSyncStatus() override;

  // The status-form runner the engine calls: a foreground run's modal window.
  static void RunForTask(TCltSyncTask* Task, bool bModal);

  void Initialize(TCltSyncTask* SyncTask);
  void StartSyncThread();
  void InitializeSteps(TCltSyncContext* SyncContext) override;
  void UpdateProgress(TCltSyncContext* SyncContext) override;
  void ZUMUpdateStatus();
  void SyncCompleted();
  void TimerTimer();
  void ButtonCancelSyncClick();
  void ButtonShowLogClick();

  // The image of a step: 1 active, 3 finished with errors, 2 finished, 0 not reached.
  static int32_t StepImageIndex(const TCltTaskStep& Step);
  // The count cells of a step: empty until it has a count or has started.
  static std::string StepCountText(const TCltTaskStep& Step, int32_t iValue);

  QLabel* LabelStatus = nullptr;
  QLabel* LabelFolder = nullptr;
  QLabel* LabelFolderPath = nullptr;
  QLabel* LabelItems = nullptr;
  QLabel* LabelProgress = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QTreeWidget* TreeSteps = nullptr;
  QPushButton* ButtonCancelSync = nullptr;
  QWidget* PanelBottom = nullptr;
  QLabel* LabelItemAddCount = nullptr;
  QLabel* LabelItemUpdateCount = nullptr;
  QLabel* LabelItemDeleteCount = nullptr;
  QLabel* LabelItemUnchangedCount = nullptr;
  QLabel* LabelFolderAddCount = nullptr;
  QLabel* LabelFolderUpdateCount = nullptr;
  QLabel* LabelFolderDeleteCount = nullptr;
  QLabel* LabelFolderUnchangedCount = nullptr;
  QLabel* LabelTotalTime = nullptr;
  QPushButton* ButtonShowLog = nullptr;
  QPushButton* ButtonOK = nullptr;
  QTimer* Timer = nullptr;

  TCltSyncContext* FSyncContext = nullptr;
  TCltSyncTask* FSyncTask = nullptr;
  bool FThreadActive = false;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void reject() override;

 private:
  void RefreshSteps();

  std::mutex FCriticalSection;
  bool FStarted = false;
  // The snapshot the worker takes for the main thread.
  TCltTaskStep* FActiveStep = nullptr;
  std::string FSyncStepName;
  TeCltSyncStatus FSyncStatus = cltSyncInitialized;
  std::string FSyncStatusAsString;
  std::string FFolderPath;
  int32_t FTotalCount = 0;
  float FProgressCount = 0;
  int32_t FErrorCount = 0;
  int32_t FPercentDone = 0;
  uint32_t FLastTick = 0;
  TCltTaskStep* FPrevStep = nullptr;
  int32_t FPrevTotal = -1;
  int32_t FPrevErrors = -1;
  TeCltSyncStatus FPrevStatus = cltSyncInitialized;
  bool FShownOnce = false;
};
