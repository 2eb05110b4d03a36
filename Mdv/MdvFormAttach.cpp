/*
 * Asks whether to open or save a file and carries out the answer. The two attachment forms leave
 * the work to TMdvAttach and close before it starts, so its pickers and errors come up after the
 * form is gone. The form for a local file works the other way round: it acts first and closes only
 * on success, so a failure or a cancelled picker leaves it open for another choice. Its Initialize
 * must run before it is shown, because both of its actions work on the path stored there.
 */
#include "Mdv/MdvFormAttach.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "Lum/LumException.h"
#include "Lum/LumText.h"
#include "Lum/LumUrl.h"
#include "Mdo/MdoAttachment.h"
#include "Mdv/MdvAttach.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUserKeys.h"

namespace {

// The label belongs to Parent, which deletes it. When the provider has no icon for the name, the
// style's plain file icon stands in.
QLabel* FileIcon(QWidget* Parent, const std::string& FileName) {
  auto* L = new QLabel(Parent);
  QIcon Icon = QFileIconProvider().icon(QFileInfo(QString::fromStdString(FileName)));
  if (Icon.isNull()) Icon = Parent->style()->standardIcon(QStyle::SP_FileIcon);
  L->setPixmap(Icon.pixmap(32, 32));
  L->setFixedSize(32, 32);
  return L;
}

// The name is the message's word: read as markup it could name local files for the label's
// document to load ("<img src=/etc/shadow>.txt").
QLabel* FileNameLabel(QWidget* Parent, const std::string& Name) {
  auto* L = new QLabel(Parent);
  // Set before the text: under a label's default AutoText format, setText would take a name that
  // looks like markup as rich text.
  L->setTextFormat(Qt::PlainText);
  L->setText(QString::fromStdString(Name));
  return L;
}

}  // namespace

// The icon, the checks and the label all use the one harmless name, and ButtonOkClick takes the
// extension from the same NameOf, so a remembered choice belongs to the type shown here.
TMdvFormAttach::TMdvFormAttach(std::shared_ptr<TMdoItem> Item, TMdoAttachment* Attachment, QWidget* Parent)
    : QDialog(Parent), FItem(std::move(Item)), FAttachment(Attachment) {
  setWindowTitle("Open Attachment");
  const std::string Name = TMdvAttach::NameOf(Attachment);
  auto* Top = new QHBoxLayout;
  IconImage = FileIcon(this, Name);
  LabelFilename = FileNameLabel(this, Name);
  Top->addWidget(IconImage);
  Top->addWidget(LabelFilename, 1);
  auto* Question = new QLabel("What would you like to do with this file?", this);
  RadioOpen = new QRadioButton("&Open it", this);
  RadioSave = new QRadioButton("&Save it to disk", this);
  CheckAlwaysAsk = new QCheckBox("&Always ask before opening this type of file", this);
  // Starts checked, so a choice is remembered only when the user clears the box.
  CheckAlwaysAsk->setChecked(true);
  ButtonOk = new QPushButton("OK", this);
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonOk->setDefault(true);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonOk);
  Buttons->addWidget(ButtonCancel);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Top);
  Layout->addWidget(Question);
  Layout->addWidget(RadioOpen);
  Layout->addWidget(RadioSave);
  Layout->addWidget(CheckAlwaysAsk);
  Layout->addLayout(Buttons);
  // Saving is what the form proposes; opening takes a deliberate choice.
  RadioSave->setChecked(true);
  // A type that is not safe to open (or that no program opens) can only be saved.
  if (TMdvAttach::SecurityOf(Name) != cltAttachSafe || !TMdvAttach::HasDesktopHandler(Name)) {
    // Disabled, the box keeps its check, so ButtonOkClick records nothing for such a type; with
    // Open disabled too, the choice stays on Save.
    CheckAlwaysAsk->setEnabled(false);
    RadioOpen->setEnabled(false);
  }
  connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Records the choice before acting on it, so it stays remembered even when the opening fails or
// the save is cancelled. For "Report.PDF" with Open chosen and the box cleared, "open" is stored
// under "pdf".
void TMdvFormAttach::ButtonOkClick() {
  const std::string Extension = TMdvAttach::Extension(TMdvAttach::NameOf(FAttachment));
  if (RadioOpen->isChecked()) {
    if (!CheckAlwaysAsk->isChecked()) TZuUserKeys::Instance().RememberAttachType(Extension, "open");
    // Hides the form without destroying it: FAttachment, and the share in FItem that keeps it
    // valid, are still there for the action that follows.
    accept();
    MdvRunGuarded([this] { TMdvAttach::OpenAttachment(FAttachment); });
  } else if (RadioSave->isChecked()) {
    if (!CheckAlwaysAsk->isChecked()) TZuUserKeys::Instance().RememberAttachType(Extension, "save");
    accept();
    MdvRunGuarded([this] { TMdvAttach::SaveAttachment(FAttachment); });
  }
}

// Does not test the security level itself: whoever shows the form has decided that the type needs
// the warning. The name check below only adds the sentence that says why opening is ruled out.
TMdvFormAttachSave::TMdvFormAttachSave(std::shared_ptr<TMdoItem> Item, TMdoAttachment* Attachment, QWidget* Parent)
    : QDialog(Parent), FItem(std::move(Item)), FAttachment(Attachment) {
  setWindowTitle("Save Attachment Warning");
  const std::string Name = TMdvAttach::NameOf(Attachment);
  auto* Top = new QHBoxLayout;
  IconImage = FileIcon(this, Name);
  LabelFilename = FileNameLabel(this, Name);
  Top->addWidget(IconImage);
  Top->addWidget(LabelFilename, 1);
  // A type that runs a program here is never opened: the form says so, saving is what is left.
  std::string Why;
  const std::string NotOpened =
      TLumUrl::IsUnsafeFileName(Name, &Why) ? "This file cannot be opened here: " + Why + ".\n\n" : std::string();
  auto* Warning = new QLabel(
      QString::fromStdString(NotOpened +
                             "Some files can contain viruses or otherwise be harmful to your computer. It is "
                             "important to be certain that this file is from a trustworthy source.\n\nWould you "
                             "like to save this file?"),
      this);
  // The text can contain Why, which is made for a name the message chose, so it must not be read
  // as markup either.
  Warning->setTextFormat(Qt::PlainText);
  Warning->setWordWrap(true);
  ButtonSave = new QPushButton("&Save", this);
  ButtonCancel = new QPushButton("Cancel", this);
  // Cancel is what Enter gives: saving a file of this type takes a deliberate click.
  ButtonCancel->setDefault(true);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonSave);
  Buttons->addWidget(ButtonCancel);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Top);
  Layout->addWidget(Warning);
  Layout->addLayout(Buttons);
  connect(ButtonSave, &QPushButton::clicked, this, [this] { ButtonSaveClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// An accepted result means that saving was chosen, not that a file was written: the picker can
// still be cancelled or the write fail after the form has closed.
void TMdvFormAttachSave::ButtonSaveClick() {
  accept();
  MdvRunGuarded([this] { TMdvAttach::SaveAttachment(FAttachment); });
}

// Names no file yet; Initialize fills the label and decides whether Open is enabled. Both actions
// run guarded, so an error is reported while the form stays up.
TMdvFormFile::TMdvFormFile(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle("Opening File");
  LabelFileSource = new QLabel(this);
  LabelFileSource->setTextFormat(Qt::PlainText);
  auto* Question = new QLabel("Would you like to open the file or save it to your computer?", this);
  ButtonOpen = new QPushButton("&Open", this);
  ButtonSave = new QPushButton("&Save", this);
  ButtonCancel = new QPushButton("Cancel", this);
  // Enter saves a copy; opening the file takes a deliberate choice.
  ButtonSave->setDefault(true);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonOpen);
  Buttons->addWidget(ButtonSave);
  Buttons->addWidget(ButtonCancel);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(LabelFileSource);
  Layout->addWidget(Question);
  Layout->addLayout(Buttons);
  connect(ButtonOpen, &QPushButton::clicked, this, [this] { MdvRunGuarded([this] { ButtonOpenClick(); }); });
  connect(ButtonSave, &QPushButton::clicked, this, [this] { MdvRunGuarded([this] { ButtonSaveClick(); }); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TMdvFormFile::Initialize(const std::string& FileName) {
  FFileName = FileName;
  ButtonOpen->setEnabled(TMdvAttach::SecurityOf(FileName) == cltAttachSafe && TMdvAttach::HasDesktopHandler(FileName));
  const std::filesystem::path P(FileName);
  std::string Name = P.filename().string();
  while (!Name.empty() && Name.front() == '/') Name.erase(0, 1);
  // For "/tmp/docs/notes.txt" this shows "File: notes.txt from /tmp/docs". Only the shown text is
  // made harmless; FFileName keeps the exact path, which opening and saving need.
  LabelFileSource->setText(QString::fromStdString("File: " + LumHarmlessName(Name) + " from " +
                                                  LumHarmlessName(P.parent_path().string())));
}

bool TMdvFormFile::CreateAndShowModal(const std::string& FileName) {
  // Qt stacks override cursors, so this one needs exactly one restore on either way out of
  // Initialize, and before exec(), or the wait cursor would stay over the open form.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TMdvFormFile Form(QApplication::activeWindow());
  try {
    Form.Initialize(FileName);
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  Form.exec();
  // FActed is set only once a program was started or the copy was made, so Cancel and closing the
  // window both answer false.
  return Form.FActed;
}

void TMdvFormFile::ButtonOpenClick() {
  if (TMdvAttach::SecurityOf(FFileName) != cltAttachSafe) return;  // Open is disabled for it
  const TLumUrlServices S = TLumUrl::Services();
  // Without an AssociatedCommand service the list is empty, the same as when no program is known
  // for the type.
  const std::vector<std::string> Argv = S.AssociatedCommand ? S.AssociatedCommand(FFileName, FFileName)
                                                            : std::vector<std::string>();
  if (Argv.empty()) return;  // no program for the type: the form stays for Save or Cancel
  std::string Error;
  // A negative answer from StartProgram means failure, with its reason in Error. Throwing here
  // skips accept(), so the user can still save the file.
  if (!S.StartProgram || S.StartProgram(Argv, &Error) < 0) throw ELumMessage("The file cannot be opened: " + Error);
  FActed = true;
  accept();
}

void TMdvFormFile::ButtonSaveClick() {
  // The attachments' picker, then a plain copy of the file.
  std::ifstream In(FFileName, std::ios::binary);
  // The source is opened before the picker, so an unreadable file is reported without first asking
  // for a target.
  if (!In) throw ELumMessage("The file " + FFileName + " cannot be read.");
  const std::optional<std::string> Target = TMdvAttach::AskSaveTarget(FFileName);
  // Cancelling the picker is not an error: the form stays, with FActed still false.
  if (!Target) return;
  std::ofstream Out(*Target, std::ios::binary | std::ios::trunc);
  if (!Out) throw ELumMessage("The file " + *Target + " cannot be written.");
  Out << In.rdbuf();
  if (!Out) throw ELumMessage("The file " + *Target + " cannot be written.");
  FActed = true;
  accept();
}
