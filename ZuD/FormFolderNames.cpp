/*
 * Shows four small modal dialogs that ask for folder names: one for a new name folder or group,
 * one that renames a name folder, one for a plain name and one for a new category or group. For
 * all but the rename, a static entry function builds the dialog, runs it and copies the fields out
 * while it still exists. The rename dialog instead reads the stored name parts when it is
 * initialized and writes them back itself on OK. The other three report a cancel differently: as
 * false, as an empty string or by throwing EAbort.
 */
#include "ZuD/FormFolderNames.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"

namespace {

QString Q(const std::u16string& S) { return QString::fromStdU16String(S); }
std::u16string U(const QString& S) { return S.toStdU16String(); }

// Cancel is connected here, but OK is not: each dialog gets the button through OkOut and connects
// it itself, because some must do work before closing. The accepted signal of the box stays
// unconnected.
QDialogButtonBox* OkCancel(QDialog* Dialog, QPushButton** OkOut = nullptr) {
  auto* Buttons = new QDialogButtonBox(Dialog);
  QPushButton* Ok = Buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  Ok->setObjectName("ButtonOK");
  Ok->setDefault(true);
  Buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("ButtonCancel");
  QObject::connect(Buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
  if (OkOut) *OkOut = Ok;
  return Buttons;
}

QLineEdit* Edit(QWidget* Parent, const char* Name) {
  auto* E = new QLineEdit(Parent);
  E->setObjectName(Name);
  return E;
}

}  // namespace

// ---- Create New Folder (name folders and groups) -------------------------------------------

TFormNewCorresp::TFormNewCorresp(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormNewCorresp");
  setWindowTitle("Create New Folder");
  FLabelName = new QLabel("Folder name:", this);
  EditName = Edit(this, "EditName");
  auto* TypeBox = new QGroupBox("Folder type:", this);
  RadioCorresp = new QRadioButton("&Correspondent folder", TypeBox);
  RadioGroup = new QRadioButton("&Group folder", TypeBox);
  auto* TypeLayout = new QVBoxLayout(TypeBox);
  TypeLayout->addWidget(RadioCorresp);
  TypeLayout->addWidget(RadioGroup);
  // The name parts of a name folder share their place with the group's name edit.
  FPanel = new QWidget(this);
  auto* Form = new QFormLayout(FPanel);
  Form->setContentsMargins(0, 0, 0, 0);
  EditFirstName = Edit(FPanel, "EditFirstName");
  EditMiddleName = Edit(FPanel, "EditMiddleName");
  EditLastName = Edit(FPanel, "EditLastName");
  EditOrganizationName = Edit(FPanel, "EditOrganizationName");
  auto* FirstMid = new QHBoxLayout;
  FirstMid->addWidget(EditFirstName, 2);
  FirstMid->addWidget(EditMiddleName, 1);
  Form->addRow("First / Mid:", FirstMid);
  Form->addRow("Last:", EditLastName);
  Form->addRow("Company:", EditOrganizationName);
  CheckDisplayFolderName = new QCheckBox("&Folder name", FPanel);
  CheckDisplayOriginalName = new QCheckBox("&Original name from message", FPanel);
  CheckDisplayFolderName->setChecked(true);
  auto* Show = new QVBoxLayout;
  Show->addWidget(CheckDisplayFolderName);
  Show->addWidget(CheckDisplayOriginalName);
  Form->addRow("Show in Name column:", Show);
  // At least one of the two stays checked.
  connect(CheckDisplayFolderName, &QCheckBox::toggled, this, [this](bool On) {
    // Unchecking the box that was the only one checked checks the other. setChecked(true) fires
    // toggled(true), which both handlers ignore, so they cannot call each other endlessly.
    if (!On) CheckDisplayOriginalName->setChecked(true);
  });
  connect(CheckDisplayOriginalName, &QCheckBox::toggled, this, [this](bool On) {
    if (!On) CheckDisplayFolderName->setChecked(true);
  });
  // clicked is not raised by setChecked, which is why code that sets the correspondent button also
  // calls ShowCorrespLayout.
  connect(RadioCorresp, &QRadioButton::clicked, this, [this] { ShowCorrespLayout(); });
  connect(RadioGroup, &QRadioButton::clicked, this, [this] { ShowGroupLayout(); });
  QPushButton* Ok = nullptr;
  QDialogButtonBox* Buttons = OkCancel(this, &Ok);
  connect(Ok, &QPushButton::clicked, this, [this] {
    const bool F = CheckDisplayFolderName->isChecked(), O = CheckDisplayOriginalName->isChecked();
    // The toggle handlers keep at least one box checked, so when F is false O must be true and the
    // last case needs no test. The field is set before accept because Ask reads it once exec
    // returns.
    FSummaryNameDisplay = F && O ? zuSummaryDisplayBothNames : F ? zuSummaryDisplayFolderName : zuSummaryDisplayOriginalName;
    accept();
  });
  auto* Layout = new QVBoxLayout(this);
  auto* NameRow = new QHBoxLayout;
  NameRow->addWidget(FLabelName);
  NameRow->addWidget(EditName, 1);
  Layout->addWidget(TypeBox);
  Layout->addLayout(NameRow);
  Layout->addWidget(FPanel);
  Layout->addStretch(1);
  Layout->addWidget(Buttons);
  // The dialog keeps to its layout's size hint, so it shrinks and grows when switching between the
  // name parts and the single name edit.
  Layout->setSizeConstraint(QLayout::SetFixedSize);
  RadioCorresp->setChecked(true);
  ShowCorrespLayout();
}

void TFormNewCorresp::SetDefaultRadioCaption(const std::string& Caption) {
  RadioCorresp->setText(QString::fromStdString(Caption));
}

void TFormNewCorresp::HideGroupInfo() {
  // The radio buttons stay visible but disabled. The type is set back to the name folder with its
  // layout, so Ask then answers GroupFolder as false.
  RadioCorresp->setEnabled(false);
  RadioGroup->setEnabled(false);
  RadioCorresp->setChecked(true);
  ShowCorrespLayout();
}

void TFormNewCorresp::ShowCorrespLayout() {
  FLabelName->hide();
  EditName->hide();
  FPanel->show();
  EditFirstName->setFocus();
}

void TFormNewCorresp::ShowGroupLayout() {
  // Hiding the panel does not clear its edits, so what was typed there comes back when the type is
  // switched again.
  FPanel->hide();
  FLabelName->show();
  EditName->show();
  EditName->setFocus();
}

bool TFormNewCorresp::Ask(const TrCltNewCorrespRequest& Request, TrCltNewCorrespAnswer& Answer) {
  TFormNewCorresp Form(QApplication::activeWindow());
  // Neither flag set falls back to the folder name. With only the original name requested,
  // clearing this box makes its handler check the other one, and the next line finds it already
  // set.
  Form.CheckDisplayFolderName->setChecked(Request.DisplayFolderName || !Request.DisplayOriginalName);
  Form.CheckDisplayOriginalName->setChecked(Request.DisplayOriginalName);
  if (!Request.DisplayFolderName && Request.DisplayOriginalName) Form.CheckDisplayFolderName->setChecked(false);
  if (!Request.DefaultCaption.empty()) Form.SetDefaultRadioCaption(Request.DefaultCaption);
  if (Request.HideGroupInfo) Form.HideGroupInfo();
  if (Form.exec() != QDialog::Accepted) return false;
  // All fields are copied whatever the type, including text typed in the layout now hidden, so
  // GroupFolder tells the caller whether Name or the name parts apply.
  Answer.GroupFolder = Form.RadioGroup->isChecked();
  Answer.Name = U(Form.EditName->text().trimmed());
  Answer.FirstName = U(Form.EditFirstName->text().trimmed());
  Answer.MiddleName = U(Form.EditMiddleName->text().trimmed());
  Answer.LastName = U(Form.EditLastName->text().trimmed());
  Answer.OrganizationName = U(Form.EditOrganizationName->text().trimmed());
  Answer.NameDisplay = Form.FSummaryNameDisplay;
  return true;
}

// ---- Rename Folder ------------------------------------------------------------------------

TFormRenameCorresp::TFormRenameCorresp(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormRenameCorresp");
  setWindowTitle("Rename Folder");
  EditFirstName = Edit(this, "EditFirstName");
  EditMiddleName = Edit(this, "EditMiddleName");
  EditLastName = Edit(this, "EditLastName");
  EditOrganizationName = Edit(this, "EditOrganizationName");
  auto* Clear = new QToolButton(this);
  Clear->setObjectName("ButtonClear");
  Clear->setToolTip("Clear all fields");
  Clear->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
  connect(Clear, &QToolButton::clicked, this, [this] {
    // Empties only the four shown fields; the stored prefix and suffix in FNamePrefix and
    // FNameSuffix keep their values.
    for (QLineEdit* E : {EditFirstName, EditMiddleName, EditLastName, EditOrganizationName}) E->clear();
    EditFirstName->setFocus();
  });
  auto* Form = new QFormLayout;
  auto* FirstMid = new QHBoxLayout;
  FirstMid->addWidget(EditFirstName, 2);
  FirstMid->addWidget(EditMiddleName, 1);
  FirstMid->addWidget(Clear);
  Form->addRow("First / Mid:", FirstMid);
  Form->addRow("Last:", EditLastName);
  Form->addRow("Company:", EditOrganizationName);
  QPushButton* Ok = nullptr;
  QDialogButtonBox* Buttons = OkCancel(this, &Ok);
  connect(Ok, &QPushButton::clicked, this, [this] { OkClick(); });
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Form);
  Layout->addWidget(Buttons);
  EditFirstName->setFocus();
}

void TFormRenameCorresp::CreateAndShowModal(TCltFolder* Folder) {
  TFormRenameCorresp Form(QApplication::activeWindow());
  Form.Initialize(Folder);
  // The result is not needed: OkClick has already saved by the time exec returns accepted, and a
  // cancel writes nothing.
  Form.exec();
}

void TFormRenameCorresp::Initialize(TCltFolder* Folder) {
  FFolder = Folder;
  // Without a folder or an open session the fields stay empty; OkClick makes the same test and
  // does not write either.
  if (!Folder || !MainSession) return;
  TTxnFolderReadDetail Read;
  Read.FolderCid = Folder->GetFolderCid();
  Read.Process(MainSession, zuImmediateEvents);
  if (!Read.Data) return;
  EditFirstName->setText(Q(Read.Data->FirstName));
  EditMiddleName->setText(Q(Read.Data->MiddleName));
  EditLastName->setText(Q(Read.Data->LastName));
  EditOrganizationName->setText(Q(Read.Data->OrganizationName));
  // Not shown, but stored: the save writes them back as they were.
  FNamePrefix = Read.Data->NamePrefix;
  FNameSuffix = Read.Data->NameSuffix;
}

void TFormRenameCorresp::OkClick() {
  // A failed save shows its message and returns before accept, so the dialog stays open with the
  // typed text for another try.
  try {
    if (!FFolder || !MainSession) throw ELumMessage("No catalog is open");
    TTxnNameFolderUpdate Update;
    Update.FolderCid = FFolder->GetFolderCid();
    Update.Name_Update = true;
    // All name parts are sent, changed or not, and as typed: unlike the other dialogs here, this
    // one does not trim the text.
    Update.FirstName = U(EditFirstName->text());
    Update.MiddleName = U(EditMiddleName->text());
    Update.LastName = U(EditLastName->text());
    Update.OrganizationName = U(EditOrganizationName->text());
    Update.NamePrefix = FNamePrefix;
    Update.NameSuffix = FNameSuffix;
    Update.Process(MainSession, zuImmediateEvents);
  } catch (const std::exception& E) {
    TLumDialogService::MessageDlg(E.what(), mtError, {mbOK});
    return;
  }
  accept();
}

// ---- Enter Name ---------------------------------------------------------------------------

TFormEnterName::TFormEnterName(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormEnterName");
  setWindowTitle("Enter Name");
  EditName = Edit(this, "EditName");
  EditName->setMinimumWidth(260);
  QPushButton* Ok = nullptr;
  QDialogButtonBox* Buttons = OkCancel(this, &Ok);
  connect(Ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* Row = new QHBoxLayout;
  Row->addWidget(new QLabel("Name:", this));
  Row->addWidget(EditName, 1);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Row);
  Layout->addWidget(Buttons);
}

std::u16string TFormEnterName::CreateAndShowModal(const std::string& Caption) {
  TFormEnterName Form(QApplication::activeWindow());
  if (!Caption.empty()) Form.setWindowTitle(QString::fromStdString(Caption));
  // A cancel and a confirmed blank name both give an empty string, so the caller cannot tell them
  // apart.
  if (Form.exec() != QDialog::Accepted) return {};
  return U(Form.EditName->text().trimmed());
}

// ---- Create New Folder (categories) -------------------------------------------------------

TFormNewCategory::TFormNewCategory(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormNewCategory");
  setWindowTitle("Create New Folder");
  EditName = Edit(this, "EditName");
  auto* TypeBox = new QGroupBox("Folder type:", this);
  RadioCategory = new QRadioButton("&Category folder", TypeBox);
  RadioGroup = new QRadioButton("&Group folder", TypeBox);
  auto* TypeLayout = new QVBoxLayout(TypeBox);
  TypeLayout->addWidget(RadioCategory);
  TypeLayout->addWidget(RadioGroup);
  for (QRadioButton* R : {RadioCategory, RadioGroup})
    connect(R, &QRadioButton::clicked, this, [this] { EditName->setFocus(); });
  QPushButton* Ok = nullptr;
  QDialogButtonBox* Buttons = OkCancel(this, &Ok);
  connect(Ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* Row = new QHBoxLayout;
  Row->addWidget(new QLabel("Folder name:", this));
  Row->addWidget(EditName, 1);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Row);
  Layout->addWidget(TypeBox);
  Layout->addWidget(Buttons);
}

void TFormNewCategory::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Sets the default on each showing, after the base class has handled the event; a type checked
  // before exec would therefore be overridden.
  RadioCategory->setChecked(true);
}

std::u16string TFormNewCategory::CreateAndShowModal(bool& bIsGroupFolder) {
  TFormNewCategory Form(QApplication::activeWindow());
  // A cancel throws before bIsGroupFolder is written, so the caller's flag is unchanged. An empty
  // result thus means OK was pressed with a blank name.
  if (Form.exec() != QDialog::Accepted) throw EAbort("");
  bIsGroupFolder = Form.RadioGroup->isChecked();
  return U(Form.EditName->text().trimmed());
}
