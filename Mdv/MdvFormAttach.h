#pragma once
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <string>

class TMdoAttachment;
class TMdoItem;

// "Open Attachment": open the attachment or save it, and whether to ask again for its type.
// A type that is not safe to open can only be saved.
class TMdvFormAttach : public QDialog {
  Q_OBJECT
 public:
  // Attachment belongs to Item, which the form shares while it is open: the pane may read the
  // message again (and let its item go) meanwhile.
  TMdvFormAttach(std::shared_ptr<TMdoItem> Item, TMdoAttachment* Attachment, QWidget* Parent = nullptr);
  void ButtonOkClick();

  std::shared_ptr<TMdoItem> FItem;
  TMdoAttachment* FAttachment;
  QLabel* IconImage = nullptr;
  QLabel* LabelFilename = nullptr;
  QRadioButton* RadioOpen = nullptr;
  QRadioButton* RadioSave = nullptr;
  QCheckBox* CheckAlwaysAsk = nullptr;
  QPushButton* ButtonOk = nullptr;
  QPushButton* ButtonCancel = nullptr;
};

// "Save Attachment Warning": a type that may harm the computer is only saved.
class TMdvFormAttachSave : public QDialog {
  Q_OBJECT
 public:
  // As TMdvFormAttach: the form shares the item.
  TMdvFormAttachSave(std::shared_ptr<TMdoItem> Item, TMdoAttachment* Attachment, QWidget* Parent = nullptr);
  void ButtonSaveClick();

  std::shared_ptr<TMdoItem> FItem;
  TMdoAttachment* FAttachment;
  QLabel* IconImage = nullptr;
  QLabel* LabelFilename = nullptr;
  QPushButton* ButtonSave = nullptr;
  QPushButton* ButtonCancel = nullptr;
};

// "Opening File": a local file a link named (after the safety check): open it with the
// desktop's program for its type (only for a safe type), save a copy, or cancel.
class TMdvFormFile : public QDialog {
  Q_OBJECT
 public:
  explicit TMdvFormFile(QWidget* Parent = nullptr);
  // Shows the form modally for the file; false when the user cancelled.
  static bool CreateAndShowModal(const std::string& FileName);
  void Initialize(const std::string& FileName);
  void ButtonOpenClick();
  void ButtonSaveClick();

  std::string FFileName;
  QLabel* LabelFileSource = nullptr;
  QPushButton* ButtonOpen = nullptr;
  QPushButton* ButtonSave = nullptr;
  QPushButton* ButtonCancel = nullptr;
  bool FActed = false;
};
