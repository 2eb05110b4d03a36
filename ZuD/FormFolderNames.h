#pragma once
#include <QDialog>

#include <string>

#include "Zu/ZuGlobal.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;
class TCltFolder;
struct TrCltNewCorrespAnswer;
struct TrCltNewCorrespRequest;

// The dialogs through which the folder model asks for the names of new folders and the name
// parts of existing name folders. A name folder (correspondent and bulk folders) has no name
// of its own: the catalog builds it from first, middle and last name and organisation, so these
// dialogs ask for the parts; group and category folders have a plain name.

// "Create New Folder": a new correspondent or bulk folder by its name parts, or a group folder
// by its name.
class TFormNewCorresp : public QDialog {
  Q_OBJECT
 public:
  explicit TFormNewCorresp(QWidget* Parent = nullptr);
  void SetDefaultRadioCaption(const std::string& Caption);
  // Fixes the dialog to the correspondent layout (no group folder may be made).
  void HideGroupInfo();
  // The folder model's use: the request presets the dialog; true for OK with Answer filled.
  static bool Ask(const TrCltNewCorrespRequest& Request, TrCltNewCorrespAnswer& Answer);

  TeZuSummaryNameDisplay FSummaryNameDisplay = zuSummaryDisplayFolderName;
  QRadioButton* RadioCorresp = nullptr;
  QRadioButton* RadioGroup = nullptr;
  QLineEdit* EditName = nullptr;
  QLineEdit* EditFirstName = nullptr;
  QLineEdit* EditMiddleName = nullptr;
  QLineEdit* EditLastName = nullptr;
  QLineEdit* EditOrganizationName = nullptr;
  QCheckBox* CheckDisplayFolderName = nullptr;
  QCheckBox* CheckDisplayOriginalName = nullptr;

 private:
  void ShowCorrespLayout();
  void ShowGroupLayout();
  QLabel* FLabelName = nullptr;
  QWidget* FPanel = nullptr;
};

// "Rename Folder": the name parts of a name folder, saved by the dialog on OK as typed (not
// trimmed). The stored name prefix and suffix, which the dialog does not show, are kept.
class TFormRenameCorresp : public QDialog {
  Q_OBJECT
 public:
  explicit TFormRenameCorresp(QWidget* Parent = nullptr);
  static void CreateAndShowModal(TCltFolder* Folder);
  // Reads the folder's name parts into the edits.
  void Initialize(TCltFolder* Folder);
  // Saves; a refused update is shown and the dialog stays open.
  void OkClick();

  QLineEdit* EditFirstName = nullptr;
  QLineEdit* EditMiddleName = nullptr;
  QLineEdit* EditLastName = nullptr;
  QLineEdit* EditOrganizationName = nullptr;

 private:
  TCltFolder* FFolder = nullptr;
  std::u16string FNamePrefix, FNameSuffix;
};

// "Enter Name": one name, trimmed at both ends; empty when cancelled (blanks alone are empty
// too).
class TFormEnterName : public QDialog {
  Q_OBJECT
 public:
  explicit TFormEnterName(QWidget* Parent = nullptr);
  static std::u16string CreateAndShowModal(const std::string& Caption);
  QLineEdit* EditName = nullptr;
};

// "Create New Folder" for categories: a category folder or a category group folder. A cancel
// raises a silent abort.
class TFormNewCategory : public QDialog {
  Q_OBJECT
 public:
  explicit TFormNewCategory(QWidget* Parent = nullptr);
  static std::u16string CreateAndShowModal(bool& bIsGroupFolder);
  QLineEdit* EditName = nullptr;
  QRadioButton* RadioCategory = nullptr;
  QRadioButton* RadioGroup = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
};
