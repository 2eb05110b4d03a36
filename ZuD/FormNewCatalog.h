#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "ZuD/WizClasses.h"
#include "ZuD/WizUi.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class TCltSyncTask;
class TFrameAllItemsFolders;
class TFrameIdentity;
class TFrameSelectStores;
class TFrameSentFolders;
class TFrameSpamFolders;
class TMdoMailUser;
class TVxImporter;
enum TeCltSyncStatus : uint8_t;

// The new-catalog wizard, "%0:s - New Catalog": the catalog's name and folders, optionally
// the settings of an older catalog, the stores to catalog, the folders to leave out, the
// sent-mail and all-mail folders of IMAP stores and the user's own addresses; then it creates
// the catalog (TWizCatalogCreation) and waits on the Ready page for the first
// synchronisation, whose final status brings the Complete or the Failed page.
//
// Pages sit on a QStackedWidget driven by TWizControl. Every default leads on: pressing Enter
// on every page of a first start creates a catalog over the profile's stores.
class TFormNewCatalog : public QDialog {
  Q_OBJECT

 public:
  enum : int32_t {
    stStart = 1,
    stLocation,
    stImport,
    stStores,
    stSpam,
    stSentItemFolder,
    stImapAllItems,
    stIdentity,
    stReady,
    stComplete,
    stFailed,
  };

  explicit TFormNewCatalog(QWidget* Parent = nullptr);
  ~TFormNewCatalog() override;

  // Prepares, shows modally and frees the wizard. Where nobody can answer (offscreen, no
  // dialog service), the wizard takes every page's default itself.
  static void CreateAndShowModal();

  // The import dialog over the wizard's importers (none: the import button is disabled).
  static void SetImportDialog(std::function<void(const std::vector<TVxImporter*>& Importers)> Dialog);
  // Ends the program after a failed creation (none: the main window is closed).
  static void SetTerminate(std::function<void()> Terminate);

  // The name edit's default, the store list, the folder pickers and the importer.
  void Initialize();
  // Starts the page engine at the Start page (the first show does it).
  void Start();
  // The default folder of a catalog of that name: the product's data folder and the name,
  // as the user's folders are spelled (no character is replaced).
  static std::string DefaultLocation(const std::string& sName);

  void BeforeStateChange(TWizState& State, bool bBackwards, bool& bCancel);
  void AfterStateChange(TWizState& State, bool bBackwards);
  // Creates the catalog; false when creation failed (told, and the program is ending).
  bool CreateCatalog();
  // The first synchronisation's status (any thread); a final one reaches ZUMUpdateStatus.
  void SyncTaskStatusChange(TCltSyncTask* Task, TeCltSyncStatus eStatus);
  void ZUMUpdateStatus();
  void BrowseLocation(bool bBackup);
  void ButtonImportClick();
  void reject() override;

  TWizControl* WizControl() const { return FWizControl.get(); }
  int32_t CurrentStateId() const;
  TVxImporter* ActiveImporter() const;

  QLabel* LabelTitle = nullptr;
  QStackedWidget* Pages = nullptr;
  QLineEdit* EditName = nullptr;
  QLineEdit* EditLocation = nullptr;
  QLineEdit* EditBackup = nullptr;
  QPushButton* ButtonBrowseLocation = nullptr;
  QPushButton* ButtonBrowseBackup = nullptr;
  QPushButton* ButtonImport = nullptr;
  QLabel* LabelImport = nullptr;
  QLabel* LabelImportName = nullptr;
  QCheckBox* CheckBulk = nullptr;
  QCheckBox* CheckPunct = nullptr;
  QCheckBox* CheckTour = nullptr;
  TFrameSelectStores* FrameStores = nullptr;
  TFrameSpamFolders* FrameSpamFolders = nullptr;
  TFrameSentFolders* FrameSentFolders = nullptr;
  TFrameAllItemsFolders* FrameAllItemsFolders = nullptr;
  TFrameIdentity* FrameIdentity = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonHelp = nullptr;
  QPushButton* ButtonBack = nullptr;
  QPushButton* ButtonNext = nullptr;
  QTimer* TimerTour = nullptr;

  std::vector<std::unique_ptr<TVxImporter>> FImporters;
  TMdoMailUser* FIdentity = nullptr;
  std::atomic<int> FSyncStatus{0};

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  QWidget* AddPage(const std::string& sHtml, int32_t HelpTopic = 0);
  void LoadPickersAndIdentity();
  void ShowImportInfo();
  std::vector<TVxImporter*> Importers() const;
  void DriveUnattended();

  std::unique_ptr<TWizQtButton> FBack, FNext;
  std::unique_ptr<TWizControl> FWizControl;
  // Shared with the status callback, which may outlive the form on the sync's worker.
  std::shared_ptr<std::atomic<TFormNewCatalog*>> FSelf;
  bool FStarted = false;
  bool FWaiting = false;
  QTimer* FUnattended = nullptr;
  int FUnattendedRefusals = 0;
};
