#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

// The catalog list shared by the Open and Delete dialogs: the recent catalogs of the current
// profile or of all profiles, with the selected one's folder and last use, and "Browse..." for
// a catalog outside the registry. Main thread only.
class TFormCatalogList : public QDialog {
  Q_OBJECT

 public:
  TFormCatalogList(QWidget* Parent, const char* ObjectName, const char* Caption,
                   const char* MainButton, const char* Text);
  ~TFormCatalogList() override;

  // Fills the list from the recent catalogs (current profile or all), sorted, first selected.
  void FillList();
  // Shows the selected catalog's folder and last use.
  void ShowDetails();
  // The last use of the catalog in Folder: the modification time of its "Catalog.db" ("dddddd
  // t"); empty when there is none.
  static std::string LastUsedText(const std::string& Folder);
  std::string SelectedName() const;
  QStringList Names() const;

  QListWidget* ListCatalogs = nullptr;
  QRadioButton* RadioCurrentProfile = nullptr;
  QRadioButton* RadioAllProfiles = nullptr;
  QLabel* LabelPath = nullptr;
  QLabel* LabelLastUsed = nullptr;
  QPushButton* ButtonBrowse = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  // The main button (or a double click, DoubleClick true).
  virtual void Act(bool DoubleClick) = 0;
  virtual std::string BrowseTitle() const { return {}; }

 private:
  void Browse();
};

// "Open Catalog": opens the selected catalog.
class TFormCatalogOpen : public TFormCatalogList {
  Q_OBJECT

 public:
  explicit TFormCatalogOpen(QWidget* Parent);
  static void CreateAndShowModal();

 protected:
  void Act(bool DoubleClick) override;
};

// "Delete Catalog": deletes the selected catalog after a question (the mail stays).
class TFormCatalogDelete : public TFormCatalogList {
  Q_OBJECT

 public:
  explicit TFormCatalogDelete(QWidget* Parent);
  static void CreateAndShowModal();

 protected:
  void Act(bool DoubleClick) override;
  std::string BrowseTitle() const override;
};

// Runs a button's work; a failure goes to the program's exception handler (a silent abort is
// dropped), so that the dialog's own close still happens.
void ZuDRunGuarded(const std::function<void()>& Work);
// Opens the help topic in the program's help viewer (nothing without one).
void ZuDShowHelp(int HelpContext);
