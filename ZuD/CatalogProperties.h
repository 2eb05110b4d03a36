#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QPushButton;
class QTabWidget;
class QTextEdit;
class TFrameAllItemsFolders;
class TFrameSelectStores;
class TFrameSentFolders;
class TSrvStoreConfig;

// "Catalog Properties" of the open catalog: facts about it (name, folder, size, the options
// fixed at its creation, the last synchronisation and word index), the stores it organises
// with the IMAP stores' sent-items and "All Mail" folders, and its backup folder.
//
// The backup folder is taken as Browse returns it (a folder whose path has accented letters
// included: the catalog engine stores its paths in UTF-8).
class TFormCatalogProperties : public QDialog {
  Q_OBJECT

 public:
  // What OK starts after the configuration was saved (none given: the client engine's).
  struct TActions {
    std::function<void()> RemapStores;
    std::function<void(const std::vector<TSrvStoreConfig*>& Stores)> SyncForeground;
    std::function<void()> IndexWords;
    std::function<void()> SyncBackgroundFull;
  };
  static void SetActions(const TActions& Actions);
  static void ResetActions();

  explicit TFormCatalogProperties(QWidget* Parent = nullptr);
  // bStores: opened on "Message Stores" ("Store(s)" is always the store page shown).
  static void CreateAndShowModal(bool bStores);

  // The rows of "General" and the pickers (the first show does it).
  void Load();
  // The IMAP pages follow the checked stores (bConfirm: online archives are confirmed).
  void LoadOtherItems(bool bConfirm);
  // "Browse..." beside the backup folder; true when a folder was chosen.
  bool ButtonBrowseClick();
  void ButtonOKClick();
  // The path from the documents folder's own name on when it lies below it.
  static std::string CleanFolderPath(const std::string& sPath);

  QTabWidget* Tabs = nullptr;
  QTabWidget* PageControlStore = nullptr;
  QLabel* LabelName = nullptr;
  QLabel* LabelFolder = nullptr;
  QLabel* LabelSize = nullptr;
  QLabel* LabelBulk = nullptr;
  QLabel* LabelSearch = nullptr;
  QLabel* LabelBackup = nullptr;
  QLabel* LabelLastSync = nullptr;
  QLabel* LabelLastIndex = nullptr;
  QPushButton* ButtonBrowse = nullptr;
  QPushButton* ButtonOK = nullptr;
  TFrameSelectStores* FrameStores = nullptr;
  TFrameSentFolders* FrameSentFolders = nullptr;
  TFrameAllItemsFolders* FrameAllItemsFolders = nullptr;
  QWidget* TabSentFolders = nullptr;
  QWidget* TabAllItems = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  bool FLoaded = false;
};
