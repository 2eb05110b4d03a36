/*
 * Builds a modal window that shows lines of text read-only, and opens it for error reports.
 * LumViewErrorReport supplies a fixed caption and header to CreateAndShowModal, which creates the
 * form, fills it through Initialize and blocks until it is closed. The copy button and the key
 * handlers meet in CopyToClipboard, which takes the memo's whole text whatever is selected.
 */
#include "Lum/Ui/LumLogViewerForm.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/Ui/LumUi.h"

TLumLogViewerForm::TLumLogViewerForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("LumLogViewerForm"));
  setWindowTitle(QStringLiteral("Log Viewer"));
  setModal(true);
  setSizeGripEnabled(true);  // the form is resizable

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);

  PanelTop = new QFrame(this);
  PanelTop->setObjectName(QStringLiteral("PanelTop"));
  auto* TopLayout = new QVBoxLayout(PanelTop);
  TopLayout->setContentsMargins(18, 15, 17, 8);
  LabelTop = new QLabel(PanelTop);
  LabelTop->setObjectName(QStringLiteral("LabelTop"));
  LabelTop->setTextFormat(Qt::RichText);
  LabelTop->setWordWrap(true);
  TopLayout->addWidget(LabelTop);
  Layout->addWidget(PanelTop);

  auto* Client = new QFrame(this);
  Client->setObjectName(QStringLiteral("RzPanel1"));
  auto* ClientLayout = new QVBoxLayout(Client);
  ClientLayout->setContentsMargins(18, 0, 17, 12);
  ClientLayout->setSpacing(10);
  MemoReport = new QPlainTextEdit(Client);
  MemoReport->setObjectName(QStringLiteral("MemoReport"));
  MemoReport->setReadOnly(true);
  // Each report line stays one row, however long; the horizontal bar reaches the rest.
  MemoReport->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoReport->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoReport->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ClientLayout->addWidget(MemoReport, 1);

  auto* Buttons = new QHBoxLayout();
  ButtonCopy = new QPushButton(QStringLiteral("Copy to Clipboard"), Client);
  ButtonCopy->setObjectName(QStringLiteral("ButtonCopy"));
  // Keeps Enter on Close: an auto-default button would take over as the default while it has the
  // focus.
  ButtonCopy->setAutoDefault(false);
  ButtonClose = new QPushButton(QStringLiteral("&Close"), Client);
  ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  ButtonClose->setDefault(true);
  Buttons->addWidget(ButtonCopy);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonClose);
  ClientLayout->addLayout(Buttons);
  Layout->addWidget(Client, 1);

  connect(ButtonCopy, &QPushButton::clicked, this, &TLumLogViewerForm::CopyToClipboard);
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);

  // Key preview: Ctrl+C copies the whole text wherever the focus is.
  for (QWidget* W : findChildren<QWidget*>()) W->installEventFilter(this);

  setMinimumSize(492, 266);
  resize(492, 458);
}

void TLumLogViewerForm::Initialize(const std::string& Caption, const std::string& HeaderHtml,
                                   const std::vector<std::vector<std::string>>& Lists) {
  setWindowTitle(QString::fromStdString(Caption));
  LabelTop->setText(QString::fromStdString(HeaderHtml));
  // The lists run on without a gap: {a, b}, {} and {c} give the three lines a, b, c. Lines are
  // added to what the memo holds, so a second call would extend the text while replacing the
  // caption and header.
  for (const std::vector<std::string>& List : Lists)
    for (const std::string& Line : List) MemoReport->appendPlainText(QString::fromStdString(Line));
  // Appending may leave the view at the end; the reader should start at the first line.
  MemoReport->moveCursor(QTextCursor::Start);
}

void TLumLogViewerForm::CopyToClipboard() {
  if (QClipboard* C = QApplication::clipboard()) C->setText(MemoReport->toPlainText());
}

bool TLumLogViewerForm::IsCopyKey(const QKeyEvent* Event) const {
  // The keypad flag is masked out first, so Ctrl+C with that flag still counts, while Ctrl+Shift+C
  // doesn't, as the other modifiers must match exactly.
  return Event->key() == Qt::Key_C &&
         (Event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

bool TLumLogViewerForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress && IsCopyKey(static_cast<QKeyEvent*>(Event))) {
    CopyToClipboard();
    // Stops the event here; otherwise the memo would handle Ctrl+C itself and put only its
    // selection on the clipboard.
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

// Serves key presses sent to the form itself, which the filter on its children doesn't see.
void TLumLogViewerForm::keyPressEvent(QKeyEvent* Event) {
  if (IsCopyKey(Event)) {
    CopyToClipboard();
    Event->accept();
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TLumLogViewerForm::CreateAndShowModal(const std::string& Caption,
                                           const std::string& HeaderHtml,
                                           const std::vector<std::vector<std::string>>& Lists) {
  TLumBusyCursor Busy;
  auto Form = std::make_unique<TLumLogViewerForm>(LumUiDialogOwner());
  Form->Initialize(Caption, HeaderHtml, Lists);
  // The busy cursor is for building and filling only; it has to go before exec, which doesn't
  // return until the form is closed.
  Busy.Release();
  Form->exec();
}

void LumViewErrorReport(const std::vector<std::vector<std::string>>& Lists) {
  // The %0:s in the header takes the first argument, the product's short name. LabelTop shows the
  // header as rich text, hence the tags.
  TLumLogViewerForm::CreateAndShowModal(
      "Error Report Contents",
      Format("This error report contains information about %0:s and its environment when the "
             "error occurred; the operating system; and the computer hardware in use.<BR><BR>It "
             "contains no infomation of a personal nature, with the exception of information "
             "that you explicitly provide.<BR><BR><B>The following information will be "
             "reported:</B>",
             {std::string(C_LumProductAbbreviation)}),
      Lists);
}
