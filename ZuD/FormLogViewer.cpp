/*
 * Shows one log at a time in a read-only text box and passes it to the clipboard or to the send
 * form. The constructor writes a new support log, then opens the first name in the list; the combo
 * box, the browse button and CreateAndShowModal also load through OpenLogFile. That method sets
 * the text and FLogFileName together, and sending the current log relies on the two matching. The
 * combined log is built separately from what is on screen. Window size and position are restored
 * at the end of construction and stored by the destructor.
 */
#include "ZuD/FormLogViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "Lum/LumDialogService.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "ZuC/CltSupportLog.h"
#include "ZuD/FormLogSend.h"
#include "ZuD/ZuDSupportLogs.h"

TFormLogViewer::TFormLogViewer(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint) {
  setObjectName("FormLogViewer");
  setWindowTitle(QString::fromStdString(Format("%0:s - Log File Viewer", {C_LumProductName})));
  setMinimumSize(500, 300);
  auto* Layout = new QVBoxLayout(this);
  auto* Top = new QHBoxLayout;
  Top->addWidget(new QLabel("Select log file to view:", this));
  ComboLogFile = new QComboBox(this);
  // Editable with a read-only line edit: the box can show the name of a browsed file that is not
  // in its list, yet the user cannot type into it.
  ComboLogFile->setEditable(true);
  ComboLogFile->lineEdit()->setReadOnly(true);
  ComboLogFile->setMinimumWidth(200);
  for (const char* Name : C_ZuDLogNames) ComboLogFile->addItem(QString::fromUtf8(Name));
  Top->addWidget(ComboLogFile);
  ButtonBrowse = new QPushButton("&Browse...", this);
  ButtonBrowse->setToolTip("Browse for additional log files");
  Top->addWidget(ButtonBrowse);
  Top->addStretch();
  Layout->addLayout(Top);
  Memo = new QPlainTextEdit(this);
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont Fixed("Courier New");
  // If Courier New is not installed, the hint steers Qt to another typewriter font, so columns
  // still line up.
  Fixed.setStyleHint(QFont::TypeWriter);
  Fixed.setFixedPitch(true);
  Memo->setFont(Fixed);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Layout->addWidget(Memo, 1);
  auto* Buttons = new QHBoxLayout;
  ButtonCopy = new QPushButton("Copy to Clipboard", this);
  ButtonSendCurrent = new QPushButton("Send &Current Log", this);
  ButtonSendCurrent->setEnabled(false);
  ButtonSendAll = new QPushButton("Send Co&mbined Log", this);
  ButtonClose = new QPushButton("Close", this);
  Buttons->addWidget(ButtonCopy);
  Buttons->addStretch();
  Buttons->addWidget(ButtonSendCurrent);
  Buttons->addWidget(ButtonSendAll);
  Buttons->addWidget(ButtonClose);
  Layout->addLayout(Buttons);
  resize(700, 460);

  // The activated signal comes from a user's choice and not from setCurrentIndex, so the call
  // further down does not load the log a second time. Choosing the same entry again reloads the
  // file.
  connect(ComboLogFile, &QComboBox::activated, this, &TFormLogViewer::ComboChanged);
  connect(ButtonBrowse, &QPushButton::clicked, this, &TFormLogViewer::ButtonBrowseClick);
  connect(ButtonCopy, &QPushButton::clicked, this, &TFormLogViewer::CopyToClipboard);
  connect(ButtonSendCurrent, &QPushButton::clicked, this, [this] {
    // Sends the lines as shown, without reading the file again. The local list outlives the modal
    // call, as the send form keeps a pointer to it.
    const std::vector<std::string> Lines = MemoLines();
    TFormLogSend::CreateAndShowModal(FLogFileName, Lines);
  });
  connect(ButtonSendAll, &QPushButton::clicked, this, [] {
    TLumBusyCursor Busy;
    SendAllLogFiles();
  });
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
  // Ctrl+C anywhere in the form copies the whole log, also where a child would copy only its
  // selection.
  for (QWidget* W : findChildren<QWidget*>()) W->installEventFilter(this);

  // Has to come before the first OpenLogFile, or the viewer would show the support log of an
  // earlier run.
  BuildSupportLog();
  ComboLogFile->setCurrentIndex(0);
  OpenLogFile(C_ZuDLogNames[0]);
  // Runs after the default resize, so a remembered size replaces 700 by 460.
  RestoreForm(this, {zuRestoreSize, zuRestorePosition});
  setSizeGripEnabled(true);
}

TFormLogViewer::~TFormLogViewer() { RememberForm(this); }

void TFormLogViewer::BuildSupportLog() {
  TCltSupportLog Log;
  TteCltSupportLogOptions All;
  for (auto O : {cltSupportLogHeader, cltSupportLogSysInfo, cltSupportLogPathInfo,
                 cltSupportLogRegistryInfo, cltSupportLogLoadedModules})
    All.Include(O);
  Log.Build(All);
  // Closed before returning because the constructor reads the log right afterwards.
  Log.Close();
}

void TFormLogViewer::ReadLogFile(const std::string& FilePath, std::vector<std::string>& Lines) {
  ZuDReadLogFile(FilePath, Lines);
}

void TFormLogViewer::SendAllLogFiles() {
  // Held in a local for the length of the modal call, since the send form does not copy the lines.
  const std::vector<std::string> Lines = ZuDCombinedLog();
  TFormLogSend::CreateAndShowModal(C_ZuDCombinedLog, Lines);
}

void TFormLogViewer::OpenLogFile(const std::string& FilePath) {
  TLumBusyCursor Busy;
  Memo->clear();
  const std::filesystem::path P(FilePath);
  // A bare "Support.log" is looked for in the log folder, while "/tmp/old.log" is used as it
  // stands and shown as "old.log".
  const std::string Full = P.has_parent_path() ? FilePath : ZuDLogFolder() + "/" + FilePath;
  FLogFileName = P.filename().string();
  ComboLogFile->setEditText(QString::fromStdString(FLogFileName));
  std::vector<std::string> Lines;
  ReadLogFile(Full, Lines);
  QString Text;
  for (size_t i = 0; i < Lines.size(); ++i) {
    // The break goes between lines and not after the last: three lines get two breaks, so
    // MemoLines splits them into three again.
    if (i) Text += QLatin1Char('\n');
    Text += QString::fromStdString(Lines[i]);
  }
  Memo->setPlainText(Text);
  ButtonSendCurrent->setEnabled(true);
}

// The reverse of the joining in OpenLogFile. An empty memo gives one empty line, not an empty
// list.
std::vector<std::string> TFormLogViewer::MemoLines() const {
  std::vector<std::string> Lines;
  for (const QString& L : Memo->toPlainText().split(QLatin1Char('\n'))) Lines.push_back(L.toStdString());
  return Lines;
}

void TFormLogViewer::CopyToClipboard() {
  QApplication::clipboard()->setText(Memo->toPlainText());
}

void TFormLogViewer::ComboChanged(int Index) {
  // An index of -1 means no entry and is treated like an empty name: the memo and the stored name
  // are cleared together and sending is switched off.
  const QString Name = Index >= 0 ? ComboLogFile->itemText(Index) : QString();
  if (Name.isEmpty()) {
    Memo->clear();
    FLogFileName.clear();
    ButtonSendCurrent->setEnabled(false);
    return;
  }
  OpenLogFile(Name.toStdString());
}

void TFormLogViewer::ButtonBrowseClick() {
  TLumOpenFileRequest R;
  R.Title = "Open";
  R.InitialDir = ZuDLogFolder();
  R.Filter = "Log files (*.log)|*.LOG|All files (*.*)|*.*";
  R.Options.Include(lumOpenFileMustExist);
  // No file means the user cancelled, and the log on screen stays.
  if (auto File = TLumDialogService::OpenFileDlg(R)) OpenLogFile(*File);
}

// Installed on the child widgets that exist when the constructor reaches that step; a widget added
// later would need it too.
bool TFormLogViewer::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress || Event->type() == QEvent::ShortcutOverride) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    // The keypad flag is masked out and the rest must be exactly Control, so Ctrl+Shift+C passes
    // through.
    if (Key->key() == Qt::Key_C && (Key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
      // Accepting the override makes Qt deliver the keys as an ordinary key press instead of a
      // shortcut. That press then arrives here, copies the whole log and is consumed before the
      // child can copy its selection.
      if (Event->type() == QEvent::ShortcutOverride) {
        Event->accept();
        return true;
      }
      CopyToClipboard();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TFormLogViewer::CreateAndShowModal(const std::string& LogFilePath) {
  TLumBusyCursor Busy;
  QWidget* Owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                     : LumUiMainForm();
  auto Form = std::make_unique<TFormLogViewer>(Owner);
  // The constructor has already loaded the first log; a given path replaces it before the form is
  // shown.
  if (!LogFilePath.empty()) {
    Form->OpenLogFile(LogFilePath);
    Form->Memo->setFocus();
  }
  Busy.Release();
  Form->exec();
}
