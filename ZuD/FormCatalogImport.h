#pragma once
#include <string>
#include <vector>

#include <QDialog>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class TVxImporter;

// "Import Catalog Settings": picks an older catalog whose settings the new-catalog wizard
// takes over. The chosen importer, opened on the chosen folder, becomes the list's only active
// importer; with none chosen (or one that could not be opened) none is active. Main thread
// only.
class TFormCatalogImport : public QDialog {
  Q_OBJECT

 public:
  // Importers is lent: it must outlive the dialog.
  TFormCatalogImport(QWidget* Parent, const std::vector<TVxImporter*>& Importers);
  static void CreateAndShowModal(const std::vector<TVxImporter*>& Importers);

  // Shows the selected importer's catalogs, sorted by name, the first selected.
  void ShowImporter();
  // Opens the shown importer on the folder and makes it the only active one; false (and no
  // importer newly active) when it could not be opened.
  bool OpenAndSetActive(const std::string& Folder);

  QComboBox* ComboVersion = nullptr;
  QListWidget* ListCatalogs = nullptr;
  QLabel* LabelPath = nullptr;
  QPushButton* ButtonBrowse = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonHelp = nullptr;

 private:
  void ButtonOKClick();
  void ButtonBrowseClick();
  void ShowPath();

  const std::vector<TVxImporter*>& FImporters;
  TVxImporter* FActiveImporter = nullptr;
};

// The importers the "ImportCatalog" command's dialog offers (the earlier editions' catalogs),
// made on first use and kept for the process; the new-catalog wizard reads the active one.
const std::vector<TVxImporter*>& ZuDCatalogImporters();
// Frees them (shut-down, tests).
void ZuDFreeCatalogImporters();
