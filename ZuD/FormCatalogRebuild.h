#pragma once
#include <string>

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The choice of catalog shared by the Rebuild and Restore dialogs: the open catalog
// ("Current catalog", offered only while one is open) or one of the other recent catalogs of
// every profile. Main thread only.
class TFormCatalogChoose : public QDialog {
  Q_OBJECT

 public:
  TFormCatalogChoose(QWidget* Parent, const char* ObjectName, const char* Caption,
                     const char* Text, const char* GroupTitle, const char* MainButton,
                     int HelpContext);

  // The catalog acted on: the list's selection with "Other catalog", else the open one.
  std::string ChosenCatalog() const;
  // The open catalog's name while a catalog is open (configuration or fully), else empty.
  static std::string OpenCatalogName();
  const std::string& CurrentCatalogName() const { return FCurrentCatalogName; }

  QRadioButton* RadioCurrent = nullptr;
  QRadioButton* RadioOther = nullptr;
  QListWidget* ListCatalogs = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonHelp = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  virtual void Act() = 0;
  // Where a derived dialog adds its own controls (below the catalog group).
  QVBoxLayout* FBody = nullptr;
  std::string FCurrentCatalogName;

 private:
  bool FShown = false;
};

// "Rebuild Catalog": rebuilds the chosen catalog from the messages, optionally resetting the
// program's folders.
class TFormCatalogRebuild : public TFormCatalogChoose {
  Q_OBJECT

 public:
  explicit TFormCatalogRebuild(QWidget* Parent);
  static void CreateAndShowModal(const std::string& Text = {});

  QCheckBox* CheckResetFolders = nullptr;
  QCheckBox* CheckBulkAssign = nullptr;
  QCheckBox* CheckPunctSensitive = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void Act() override;
};

// "Restore Catalog from Backup": restores the chosen catalog's files from its backup and
// rebuilds it.
class TFormCatalogRestore : public TFormCatalogChoose {
  Q_OBJECT

 public:
  explicit TFormCatalogRestore(QWidget* Parent);
  static void CreateAndShowModal(const std::string& Text = {});

 protected:
  void Act() override;
};
