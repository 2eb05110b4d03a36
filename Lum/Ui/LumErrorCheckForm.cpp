/*
 * Shows an error message together with what the web service knows about its signature. The static
 * entry point creates the form, lets it query the service while the busy cursor is up, and runs it
 * modally unless the user cancelled the connection check. The answer goes into a rich-text label,
 * and the form then grows to fit it. The request is kept so that the send button can pass the same
 * error on to the report form.
 */
#include "Lum/Ui/LumErrorCheckForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumWebService.h"
#include "Lum/Ui/LumErrorSendForm.h"
#include "Lum/Ui/LumUi.h"

namespace {

// The error message with its first line in bold, the lines joined with CR LF.
std::string BoldFirstLine(const std::string& Message) {
  std::string Out;
  size_t Start = 0;
  bool First = true;
  // The "<=" lets an empty message through once, giving "<B></B>", and keeps the empty line after
  // a final line feed. "A\nB" becomes "<B>A</B>", CR LF, "B".
  while (Start <= Message.size()) {
    size_t End = Message.find('\n', Start);
    std::string Line = Message.substr(Start, End == std::string::npos ? End : End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (!First) Out += "\r\n";
    Out += First ? "<B>" + Line + "</B>" : Line;
    First = false;
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Out;
}

}  // namespace

TLumErrorCheckForm::TLumErrorCheckForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("LumErrorCheckForm"));
  setWindowTitle(QStringLiteral("Check for Solution"));
  setModal(true);
  auto* Main = new QVBoxLayout(this);
  LabelInfoOnline = new QLabel(QStringLiteral("..."), this);
  LabelInfoOnline->setObjectName(QStringLiteral("LabelInfoOnline"));
  LabelInfoOnline->setTextFormat(Qt::RichText);
  LabelInfoOnline->setWordWrap(true);
  LabelInfoOnline->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                           Qt::LinksAccessibleByKeyboard);
  // Links must arrive as linkActivated, because the form chooses the page itself instead of
  // opening the link's target.
  LabelInfoOnline->setOpenExternalLinks(false);
  Main->addWidget(LabelInfoOnline, 1);
  auto* Buttons = new QHBoxLayout();
  Buttons->addStretch();
  ButtonSend = new QPushButton(QStringLiteral("&Send Error Report"), this);
  ButtonSend->setObjectName(QStringLiteral("ButtonSend"));
  ButtonSend->setToolTip(QStringLiteral("Send error report"));
  ButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  // Enter closes the form; sending takes a deliberate choice.
  ButtonClose->setDefault(true);
  Buttons->addWidget(ButtonSend);
  Buttons->addWidget(ButtonClose);
  Main->addLayout(Buttons);
  resize(390, 103);
  FFormDesignHeight = 103;
  // Measured while the label still holds "...", since FitToText subtracts this one-line height
  // from the real one.
  FLabelDesignHeight = LabelInfoOnline->sizeHint().height();
  connect(ButtonSend, &QPushButton::clicked, this, &TLumErrorCheckForm::ButtonSendClick);
  connect(ButtonClose, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(LabelInfoOnline, &QLabel::linkActivated, this,
          [this] { LabelInfoOnlineAnchorClick(); });
  ButtonClose->setFocus();
}

std::string TLumErrorCheckForm::InfoHtml(const std::string& Message,
                                         const std::string& InfoOnline) {
  return Format("%s<BR><BR><B>Solution:</B> %s",
                {BoldFirstLine(Message), InfoOnline.empty() ? C_LumNoSolutionInfo : InfoOnline});
}

bool TLumErrorCheckForm::Initialize(const TLumExceptionDialogRequest& Request) {
  FRequest = Request;
  ILumWebService* Service = TLumWebService::Registered();
  // Without a usable service the form still opens, with the explanation in place of a solution,
  // and no connection check is made.
  if (!Service || !Service->Configured()) {
    LabelInfoOnline->setText(QString::fromStdString(
        Format("%s<BR><BR>%s", {BoldFirstLine(Request.Message), C_LumWebServiceNotSetUp})));
    FitToText();
    return true;
  }
  try {
    Service->CheckConnection();
  } catch (const EAbort&) {
    // False tells CreateAndShowModal to drop the form unseen.
    return false;
  }
  try {
    std::string Info;
    Service->CheckForSolution(Request.Signature,
                              int32_t(TLumEnvironment::Instance().FMinorBuild), Info);
    LabelInfoOnline->setText(QString::fromStdString(InfoHtml(Request.Message, Info)));
    FitToText();
  } catch (const std::exception& E) {
    // After a reported failure the method still returns true, so the form opens and its send
    // button can be used.
    Service->HandleException(E);
  }
  return true;
}

void TLumErrorCheckForm::FitToText() {
  // The form grows with the text: design height plus what the label needs beyond its own.
  const QMargins M = layout()->contentsMargins();
  const int LabelWidth = width() - M.left() - M.right();
  // With a designed label height of 20 and a text needing 80 at this width, the form wants 103 +
  // 80 - 20 = 163 pixels. The test below only lets it grow, so a taller form keeps its height.
  const int Wanted = FFormDesignHeight + LabelInfoOnline->heightForWidth(LabelWidth) -
                     FLabelDesignHeight;
  if (Wanted > height()) resize(width(), Wanted);
}

void TLumErrorCheckForm::paintEvent(QPaintEvent* Event) {
  if (!FFitted) {
    FFitted = true;
    // Fits once more at the first paint, when the form has its real width. The call is queued so
    // that the resize happens after this paint event has returned.
    QMetaObject::invokeMethod(this, &TLumErrorCheckForm::FitToText, Qt::QueuedConnection);
  }
  QDialog::paintEvent(Event);
}

void TLumErrorCheckForm::ButtonSendClick() { TLumErrorSendForm::CreateAndShowModal(FRequest); }

void TLumErrorCheckForm::LabelInfoOnlineAnchorClick() {
  // The service's links all lead to the privacy-policy page (the page that explains what is
  // collected), as the service expects.
  const std::string Page = TLumWebService::PrivacyPage();
  if (!Page.empty()) TLumUrl::Navigate(Utf8ToUtf16(Page), lumNewBrowserIfShiftDown);
}

void TLumErrorCheckForm::CreateAndShowModal(const TLumExceptionDialogRequest& Request) {
  TLumBusyCursor Busy;
  QWidget* Owner = LumUiDialogOwner();
  auto Form = std::make_unique<TLumErrorCheckForm>(Owner);
  if (!Form->Initialize(Request)) return;
  // The busy cursor must end before exec, which blocks until the user closes the form.
  Busy.Release();
  Form->exec();
}
