/*
 * Asks for contact data and a reason, builds a report from them and a log, and hands it to the
 * registered web service. CreateAndShowModal makes the form and gives it the log by pointer
 * through Initialize, which has to run before a send for the log to be included. A send saves the
 * contact data, rebuilds the report, checks that the service is set up and reachable, and then
 * transmits. The form accepts after a successful transmission; a missing setup, a declined
 * connection or a failed transmission leaves it open with the typed text intact.
 */
#include "ZuD/FormLogSend.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumSupportInfo.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumWebService.h"
#include "Lum/Ui/LumUi.h"
#include "ZuD/ZuDSupportLogs.h"

namespace {

// The numbers pick the argument by position, so the text can name the second one first: with the
// product and "Support.log" passed in that order, %1 becomes "Support.log" and %0 the product.
constexpr char C_LabelSupport[] =
    "Complete this form to send the <B>%1:s</B> to Morva support. <BR><BR>The information we "
    "collect will only be used to help provide support and improve %0:s.";
// The link target is just a marker: the label's handler ignores it and asks the web service for
// the page.
constexpr char C_LabelPrivacy[] =
    " To view our privacy policy on the web, <A href=\"Privacy\">click here</A>.";
// Takes one argument, so %0 is the log's name here, not the product as in C_LabelSupport.
constexpr char C_SentHtml[] =
    "<B><FONT size=\"10\">Thanks for sending the %0:s.</FONT></B><BR><BR>The log file was sent "
    "successfully.";

}  // namespace

TFormLogSend::TFormLogSend(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FSupportInfo(std::make_unique<TLumSupportInfo>()) {
  setObjectName("FormLogSend");
  setWindowTitle(QString::fromStdString(Format("%0:s - Send Log File", {C_LumProductName})));
  auto* Layout = new QVBoxLayout(this);
  LabelSupport = new QLabel(this);
  LabelSupport->setWordWrap(true);
  LabelSupport->setTextFormat(Qt::RichText);
  // The page is looked up at the click, and an empty answer makes the click do nothing.
  connect(LabelSupport, &QLabel::linkActivated, this, [] {
    const std::string Page = TLumWebService::PrivacyPage();
    if (!Page.empty()) TLumUrl::Navigate(Utf8ToUtf16(Page), lumNewBrowserIfShiftDown);
  });
  Layout->addWidget(LabelSupport);
  auto* Grid = new QGridLayout;
  EditName = new QLineEdit(this);
  EditEmail = new QLineEdit(this);
  Grid->addWidget(new QLabel("Name:", this), 0, 0);
  Grid->addWidget(EditName, 0, 1);
  Grid->addWidget(new QLabel("Email address:", this), 1, 0);
  Grid->addWidget(EditEmail, 1, 1);
  Layout->addLayout(Grid);
  Layout->addWidget(new QLabel("Please describe why you are sending this log file:", this));
  EditDescription = new QTextEdit(this);
  // Pasted text loses its formatting, which fits the plain text read from this box for the report.
  EditDescription->setAcceptRichText(false);
  EditDescription->setPlainText("As requested by support.");
  Layout->addWidget(EditDescription);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  ButtonSend = new QPushButton("&Send Log File", this);
  // Enter in one of the line edits therefore sends the log.
  ButtonSend->setDefault(true);
  ButtonClose = new QPushButton("Cancel", this);
  Buttons->addWidget(ButtonSend);
  Buttons->addWidget(ButtonClose);
  Layout->addLayout(Buttons);
  connect(ButtonSend, &QPushButton::clicked, this, &TFormLogSend::ButtonSendClick);
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);
  EditName->setText(QString::fromStdString(FSupportInfo->ContactName()));
  EditEmail->setText(QString::fromStdString(FSupportInfo->ContactEmail()));
  resize(460, 380);
}

// Defined here because the header merely declares TLumSupportInfo, and the unique_ptr needs the
// complete type to delete it.
TFormLogSend::~TFormLogSend() = default;

void TFormLogSend::Initialize(const std::string& LogName, const std::vector<std::string>* Lines) {
  FLogFileName = LogName;
  FLogFile = Lines;
  std::string Text = Format(C_LabelSupport, {C_LumProductName, LogName});
  // The privacy page lies under the support site: without one there is no link to show.
  if (!TLumWebService::PrivacyPage().empty()) Text += C_LabelPrivacy;
  LabelSupport->setText(QString::fromStdString(Text));
}

void TFormLogSend::BuildReport() {
  FReport.clear();
  // A new id for each build means that a second try after a failure goes out under a different id.
  FReportId = TLumUrl::VndMorvaData_CreateId();
  static const std::vector<std::string> None;
  // Without Initialize the log pointer is null, and the shared empty list takes its place. Both
  // choices are existing objects, so the log is not copied to make this call.
  FReport = ZuDLogSendReport(EditName->text().toStdString(), EditEmail->text().toStdString(),
                             EditDescription->toPlainText().toStdString(), FLogFileName,
                             FLogFile ? *FLogFile : None);
}

void TFormLogSend::ButtonSendClick() {
  TLumBusyCursor Busy;
  // Saved ahead of the service checks, so the contact data is kept even if nothing can be sent.
  FSupportInfo->SetContactName(EditName->text().toStdString());
  FSupportInfo->SetContactEmail(EditEmail->text().toStdString());
  FSupportInfo->SaveChanges();
  BuildReport();
  const std::string Signature = Format("%s %s", {C_LumProductName, FLogFileName});
  const std::string Data = ZuDReportData(FReport);

  ILumWebService* Service = TLumWebService::Registered();
  if (!Service || !Service->Configured()) {
    // The busy cursor is released before each message, so the user does not answer a box under a
    // wait cursor.
    Busy.Release();
    TLumDialogService::HtmlMessageDlg(C_LumWebServiceNotSetUp, mtInformation,
                                      TMsgDlgButtons{mbOK});
    return;
  }
  // Kept apart from the sending below so that a declined connection ends quietly instead of
  // reaching the service's error handling.
  try {
    Service->CheckConnection();
  } catch (const EAbort&) {
    return;  // the user declined: nothing is sent
  }
  try {
    TLumEnvironment& Env = TLumEnvironment::Instance();
    TLumServiceReport R;
    R.ReportId = FReportId;
    R.ReportType = "Log File";
    R.Signature = Signature;
    R.Build = int32_t(Env.FMinorBuild);
    R.Host = Env.FComputerName;
    R.Severity = 0;
    R.CanContactUser = true;
    R.ContactName = EditName->text().toStdString();
    R.ContactEmail = EditEmail->text().toStdString();
    R.Description = EditDescription->toPlainText().toStdString();
    R.ReportData = Data;
    std::string Release;
    Service->ReportError(R, Release);
    Busy.Release();
    TLumDialogService::HtmlMessageDlg(Format(C_SentHtml, {FLogFileName}), mtInformation,
                                      TMsgDlgButtons{mbOK});
    // Comes after the message is closed and is skipped when ReportError raises, so the form closes
    // only for a log that went out.
    accept();
  } catch (const std::exception& E) {
    Busy.Release();
    Service->HandleException(E);
  }
}

void TFormLogSend::CreateAndShowModal(const std::string& LogName,
                                      const std::vector<std::string>& Lines) {
  TLumBusyCursor Busy;
  // When opened from another modal dialog, such as the log viewer, that dialog becomes the owner;
  // otherwise the main form does.
  QWidget* Owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                     : LumUiMainForm();
  auto Form = std::make_unique<TFormLogSend>(Owner);
  // Passing the address of the caller's list is enough, because exec blocks and the form is
  // destroyed before this function returns.
  Form->Initialize(LogName, &Lines);
  Busy.Release();
  Form->exec();
}
