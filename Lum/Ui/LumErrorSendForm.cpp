/*
 * Collects the user's answers about an error, turns them into a text report and sends it through
 * the registered web service. The same routine builds the report for viewing and for sending, so
 * both start from the current state of the fields. It also fixes the severity number that goes out
 * with the report. Sending saves the contact details first, then checks the service and the
 * connection, and closes the form only after the service has accepted the report. Another function
 * here registers this form and the solution check with the exception form.
 */
#include "Lum/Ui/LumErrorSendForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Lum/LumException.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumSupportInfo.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumWebService.h"
#include "Lum/Ui/LumErrorCheckForm.h"
#include "Lum/Ui/LumExceptionForm.h"
#include "Lum/Ui/LumLogViewerForm.h"
#include "Lum/Ui/LumUi.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* NewLabel(QWidget* Parent, const char* Name, const std::string& Text, bool Html = false) {
  auto* L = new QLabel(Q(Text), Parent);
  L->setObjectName(QString::fromUtf8(Name));
  if (Html) {
    L->setTextFormat(Qt::RichText);
    L->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Qt then emits linkActivated instead of opening the target, which the names "Privacy" and
    // "ReportInfo" used as targets below depend on.
    L->setOpenExternalLinks(false);
  }
  L->setWordWrap(true);
  return L;
}

// Opens a page of the support site, in a new browser window while Shift is held down.
void OpenPage(const std::string& Url) {
  if (!Url.empty()) TLumUrl::Navigate(Utf8ToUtf16(Url), lumNewBrowserIfShiftDown);
}

// Indexed by severity less 1: severity 1 is "Critical" and 6 is "Low".
constexpr const char* C_SeverityNames[] = {"Critical",   "High",       "Medium high",
                                           "Medium",     "Medium low", "Low"};

constexpr char C_ThanksHtml[] =
    "<B><FONT size=\"10\">Thanks for reporting the error.</FONT></B><BR><BR>";

}  // namespace

TLumErrorSendForm::TLumErrorSendForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("LumErrorSendForm"));
  setWindowTitle(QStringLiteral("Send Error Report"));
  setModal(true);
  FSupportInfo = std::make_unique<TLumSupportInfo>();

  auto* Main = new QVBoxLayout(this);
  Label1 = NewLabel(this, "Label1", "It would help us if you answer a few quick questions. ");
  Main->addWidget(Label1);
  LabelPrivacy = NewLabel(this, "LabelPrivacy",
                          "The information we collect will only be used to help fix the error. "
                          "To view our privacy policy on the web, <A href=\"Privacy\">click "
                          "here</A>.",
                          true);
  Main->addWidget(LabelPrivacy);

  auto* Grid = new QGridLayout();
  Grid->setColumnStretch(1, 1);
  int Row = 0;
  Grid->addWidget(NewLabel(this, "Label2", "1."), Row, 0, Qt::AlignTop);
  LabelSeverityRadio =
      NewLabel(this, "LabelSeverityRadio", "Is this error preventing you from using %0:s?");
  Grid->addWidget(LabelSeverityRadio, Row++, 1);
  auto* Radios = new QHBoxLayout();
  RadioNo = new QRadioButton(QStringLiteral("No"), this);
  RadioNo->setObjectName(QStringLiteral("RadioNo"));
  // "No" matches the slider's starting state: enabled and at its lowest value.
  RadioNo->setChecked(true);
  RadioYes = new QRadioButton(QStringLiteral("Yes"), this);
  RadioYes->setObjectName(QStringLiteral("RadioYes"));
  Radios->addWidget(RadioNo);
  Radios->addWidget(RadioYes);
  Radios->addStretch();
  Grid->addLayout(Radios, Row++, 1);

  Grid->addWidget(NewLabel(this, "Label10", "2."), Row, 0, Qt::AlignTop);
  LabelSeverity = NewLabel(this, "LabelSeverity", "How much does it affect your use of %0:s?");
  Grid->addWidget(LabelSeverity, Row++, 1);
  TrackBarSeverity = new QSlider(Qt::Horizontal, this);
  TrackBarSeverity->setObjectName(QStringLiteral("TrackBarSeverity"));
  // Severity and RadioYesClick read the limits back from the slider. A new maximum would also need
  // more entries in C_SeverityNames and a wider range in SeverityName.
  TrackBarSeverity->setRange(1, 5);
  TrackBarSeverity->setValue(1);
  TrackBarSeverity->setPageStep(1);
  TrackBarSeverity->setTickPosition(QSlider::TicksBelow);
  Grid->addWidget(TrackBarSeverity, Row++, 1);
  auto* Ends = new QHBoxLayout();
  Ends->addWidget(NewLabel(this, "Label3", "Low"));
  auto* Medium = NewLabel(this, "Label4", "Medium");
  Medium->setAlignment(Qt::AlignHCenter);
  Ends->addWidget(Medium, 1);
  auto* High = NewLabel(this, "Label5", "High");
  High->setAlignment(Qt::AlignRight);
  Ends->addWidget(High);
  Grid->addLayout(Ends, Row++, 1);

  Grid->addWidget(NewLabel(this, "Label12", "3."), Row, 0, Qt::AlignTop);
  HTMLabel1 = NewLabel(this, "HTMLabel1",
                       "What specific actions did you take just before the error occurred? "
                       "<BR>Please note anything else you think might help us solve it.",
                       true);
  Grid->addWidget(HTMLabel1, Row++, 1);
  EditDescription = new QTextEdit(this);
  EditDescription->setObjectName(QStringLiteral("EditDescription"));
  // Pasted formatting is dropped, as the report uses only the plain text.
  EditDescription->setAcceptRichText(false);
  EditDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Grid->addWidget(EditDescription, Row++, 1);
  Main->addLayout(Grid, 1);

  auto* Contact = new QHBoxLayout();
  auto* Label8 = NewLabel(this, "Label8", "If we need more info, may we contact you?");
  Label8->setWordWrap(false);
  Contact->addWidget(Label8);
  CheckCanContact = new QCheckBox(QStringLiteral("Yes"), this);
  CheckCanContact->setObjectName(QStringLiteral("CheckCanContact"));
  Contact->addWidget(CheckCanContact);
  Contact->addStretch();
  Main->addLayout(Contact);
  Label14 = NewLabel(this, "Label14",
                     "We are unable to personally respond to error reports.  If you provide "
                     "your name and email address below, we will be able to contact you if we "
                     "need more information.");
  Main->addWidget(Label14);
  auto* Fields = new QGridLayout();
  Fields->addWidget(NewLabel(this, "Label7", "Name:"), 0, 0);
  EditName = new QLineEdit(this);
  EditName->setObjectName(QStringLiteral("EditName"));
  // Both contact fields stay disabled until CheckCanContact is ticked; CheckCanContactClick
  // switches them together.
  EditName->setEnabled(false);
  Fields->addWidget(EditName, 0, 1);
  Fields->addWidget(NewLabel(this, "Label6", "Email address:"), 1, 0);
  EditEmail = new QLineEdit(this);
  EditEmail->setObjectName(QStringLiteral("EditEmail"));
  EditEmail->setEnabled(false);
  Fields->addWidget(EditEmail, 1, 1);
  Main->addLayout(Fields);
  LabelReport = NewLabel(this, "LabelReport",
                         "To see error report information, <A href=\"ReportInfo\">click here</A>.",
                         true);
  Main->addWidget(LabelReport);

  auto* Buttons = new QHBoxLayout();
  Buttons->addStretch();
  ButtonSend = new QPushButton(QStringLiteral("&Send Error Report"), this);
  ButtonSend->setObjectName(QStringLiteral("ButtonSend"));
  ButtonSend->setToolTip(QStringLiteral("Send error report"));
  ButtonSend->setDefault(true);
  ButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  Buttons->addWidget(ButtonSend);
  Buttons->addWidget(ButtonClose);
  Main->addLayout(Buttons);
  resize(461, 429);

  // The clicked signal comes from user action, not from setChecked, so code that changes a
  // button's state must call the handler itself.
  connect(RadioYes, &QRadioButton::clicked, this, &TLumErrorSendForm::RadioYesClick);
  connect(RadioNo, &QRadioButton::clicked, this, &TLumErrorSendForm::RadioNoClick);
  connect(CheckCanContact, &QCheckBox::clicked, this, &TLumErrorSendForm::CheckCanContactClick);
  connect(LabelReport, &QLabel::linkActivated, this, [this] { LabelReportAnchorClick(); });
  connect(LabelPrivacy, &QLabel::linkActivated, this, [this] { LabelPrivacyAnchorClick(); });
  connect(ButtonSend, &QPushButton::clicked, this, &TLumErrorSendForm::ButtonSendClick);
  connect(ButtonClose, &QPushButton::clicked, this, [this] { done(mrOk); });
  RadioNo->setFocus();
}

// Defined here, where TLumSupportInfo is a complete type, as deleting it through a std::unique_ptr
// requires.
TLumErrorSendForm::~TLumErrorSendForm() = default;

// Prepares a newly built form for one error. The placeholders are gone after the first call, so a
// second call would leave the two question texts as they are.
void TLumErrorSendForm::Initialize(const TLumExceptionDialogRequest& Request) {
  FRequest = Request;
  for (QLabel* L : {LabelSeverityRadio, LabelSeverity})
    L->setText(L->text().replace(QStringLiteral("%0:s"),
                                 QString::fromUtf8(C_LumProductAbbreviation)));
  // The privacy page lies under the support site: without one there is no link to show.
  LabelPrivacy->setVisible(!TLumWebService::PrivacyPage().empty());
  EditDescription->clear();
  CheckCanContact->setChecked(false);
  // setChecked does not emit clicked, so the handler is called directly to empty and disable the
  // contact fields.
  CheckCanContactClick();
}

// Turns the answers into 1 (worst) to 6. "Yes" is always 1, whatever the slider shows. Otherwise
// the slider is reversed: its value 1 gives 5 + 2 - 1 = 6 ("Low") and its value 5 gives 2
// ("High"), so the slider alone cannot reach "Critical".
int32_t TLumErrorSendForm::Severity() const {
  if (RadioYes->isChecked()) return 1;
  return TrackBarSeverity->maximum() + 2 - TrackBarSeverity->value();
}

const char* TLumErrorSendForm::SeverityName(int32_t Severity) {
  // A number outside 1 to 6 gives an empty name instead of reading past the table.
  return Severity >= 1 && Severity <= 6 ? C_SeverityNames[Severity - 1] : "";
}

void TLumErrorSendForm::RadioYesClick() {
  // Moving the slider is for display only, since Severity answers 1 before looking at it.
  TrackBarSeverity->setValue(TrackBarSeverity->maximum());
  TrackBarSeverity->setEnabled(false);
  LabelSeverity->setEnabled(false);
}

void TLumErrorSendForm::RadioNoClick() {
  // Back to the lowest value, so the maximum set by "Yes" does not remain as if the user had
  // chosen it.
  TrackBarSeverity->setValue(TrackBarSeverity->minimum());
  TrackBarSeverity->setEnabled(true);
  LabelSeverity->setEnabled(true);
}

void TLumErrorSendForm::CheckCanContactClick() {
  const bool On = CheckCanContact->isChecked();
  for (QLineEdit* E : {EditName, EditEmail}) {
    // Emptying the fields matters as well as disabling them: BuildSendReport and ButtonSendClick
    // read their texts without asking whether contact is allowed.
    if (!On) E->clear();
    E->setEnabled(On);
    QPalette P = E->palette();
    // The background follows the state: the normal field colour when enabled, the button colour
    // when not.
    P.setColor(QPalette::Base,
               QApplication::palette().color(On ? QPalette::Base : QPalette::Button));
    E->setPalette(P);
  }
}

// Rebuilds FReport from nothing, so repeated views and sends do not pile up lines. The order is
// severity, sender, description, a separator and then the full report of the request. FSeverity is
// set on the way, and ButtonSendClick relies on it afterwards.
void TLumErrorSendForm::BuildSendReport() {
  FReport.clear();
  FSeverity = Severity();
  auto Line = [this](const std::string& Title, const std::string& Value) {
    FReport.push_back(TLumExceptionHandler::FormatReportTitle(Title) + Value);
  };
  Line("Severity", Format("%d (%s)", {FSeverity, SeverityName(FSeverity)}));
  const std::string Name = EditName->text().toStdString();
  const std::string Email = EditEmail->text().toStdString();
  // Without an email address the line holds just the name, which may be empty too.
  Line("From", Email.empty() ? Name : Format("%s  <%s>", {Name, Email}));
  if (EditDescription->document()->isEmpty()) EditDescription->setPlainText(QString());
  // Splitting an empty text still gives one empty entry, so the report has at least one
  // description line, then without a title.
  QStringList Lines = EditDescription->toPlainText().split(QLatin1Char('\n'));
  bool Titled = false;
  for (const QString& L : Lines) {
    const std::string Text = L.toStdString();
    // Only the first line that is not blank gets the title. The lines "", "It stopped", "Twice"
    // get the titles "", "Description" and "".
    const bool Title = !Titled && !L.trimmed().isEmpty();
    Titled = Titled || Title;
    Line(Title ? "Description" : "", Text);
  }
  FReport.push_back(TLumExceptionHandler::GetReportSeparator());
  // The request may come without a function for the full report; the report then ends with the
  // separator.
  if (FRequest.FullReport) {
    // The lines are kept in one local vector, because begin and end must come from the same object
    // and a second call would return another.
    const std::vector<std::string> Full = FRequest.FullReport();
    FReport.insert(FReport.end(), Full.begin(), Full.end());
  }
}

// Builds the message shown after a successful send. The parts are joined with their placeholders
// still in them and filled in by one Format call: %0:s is the product and %1:s the download page.
// A status other than the two "fixed" values gets the "logged" text.
std::string TLumErrorSendForm::AnswerText(uint8_t FixStatus, const std::string& ReleaseMessage) {
  const std::string Download = TLumWebService::DownloadPage();
  std::string Text = C_ThanksHtml;
  if (FixStatus == lumFixedInNextRelease) {
    Text +=
        "<B>Fixed:</B> This error has been fixed and will be available in the <B>next</B> "
        "release of %0:s.<BR><BR>Check for availability of new releases on the %0:s Help menu "
        "- Check for Updates.";
  } else if (FixStatus == lumFixedAndReleased) {
    Text += "<B>Fixed:</B> This error has been fixed in the currently available version of %0:s.";
    // The download page lies under the support site: no site, no link.
    if (!Download.empty())
      Text += "<BR><BR>Please <A href=\"%1:s\">click here</A> to learn about and download the "
              "new release.";
  } else {
    Text += "Your error report has been logged and we will use its information to help find a "
            "solution.";
  }
  Text = Format(Text, {C_LumProductAbbreviation, Download});
  // Added after Format, so a percent sign in the service's message is not taken for a placeholder.
  if (!ReleaseMessage.empty()) Text += "<BR><BR><B>More info:&nbsp;</B>" + ReleaseMessage;
  return Text;
}

void TLumErrorSendForm::LabelReportAnchorClick() {
  // Built anew at each click, so the viewer shows what is in the fields at that moment.
  BuildSendReport();
  // The viewer takes a list of lists; the whole report goes in as its single entry.
  ViewErrorReport({FReport});
}

void TLumErrorSendForm::LabelPrivacyAnchorClick() { OpenPage(TLumWebService::PrivacyPage()); }

void TLumErrorSendForm::ViewErrorReport(const std::vector<std::vector<std::string>>& Lists) {
  TLumLogViewerForm::CreateAndShowModal(
      "Error Report Contents",
      Format("This error report contains information about %0:s and its environment when the "
             "error occurred; the operating system; and the computer hardware in use.<BR><BR>It "
             "contains no infomation of a personal nature, with the exception of information "
             "that you explicitly provide.<BR><BR><B>The following information will be "
             "reported:</B>",
             {C_LumProductAbbreviation}),
      Lists);
}

// Each step depends on the one before: the report must be built before FReport and FSeverity are
// sent, and the service must be present and configured before its connection check. The contact
// details are saved at the start, so they are kept even when nothing can be sent.
void TLumErrorSendForm::ButtonSendClick() {
  TLumBusyCursor Busy;
  FSupportInfo->SetCanContact(CheckCanContact->isChecked());
  FSupportInfo->SetContactName(EditName->text().toStdString());
  FSupportInfo->SetContactEmail(EditEmail->text().toStdString());
  FSupportInfo->SaveChanges();
  BuildSendReport();

  ILumWebService* Service = TLumWebService::Registered();
  if (!Service || !Service->Configured()) {
    // The hourglass ends before each message box of this method, since the user has to act there.
    Busy.Release();
    TLumDialogService::HtmlMessageDlg(C_LumWebServiceNotSetUp, mtInformation,
                                      TMsgDlgButtons{mbOK});
    return;
  }
  try {
    Service->CheckConnection();
  } catch (const EAbort&) {
    return;  // the user cancelled: the form stays open
  }
  try {
    TLumEnvironment& Env = TLumEnvironment::Instance();
    TLumServiceReport R;
    R.ReportId = FRequest.ReportId;
    R.ReportType = "Error Report";
    R.Signature = FRequest.Signature;
    R.Build = int32_t(Env.FMinorBuild);
    R.Host = Env.FComputerName;
    // The number BuildSendReport stored above, so it agrees with the severity line inside
    // ReportData.
    R.Severity = FSeverity;
    R.CanContactUser = CheckCanContact->isChecked();
    R.ContactName = EditName->text().toStdString();
    R.ContactEmail = EditEmail->text().toStdString();
    // The description travels twice: whole in this field, and line by line within ReportData.
    R.Description = EditDescription->toPlainText().toStdString();
    // CR LF goes between the lines and not after the last: three lines get two separators.
    for (size_t i = 0; i < FReport.size(); ++i) R.ReportData += (i ? "\r\n" : "") + FReport[i];
    std::string Release;
    // Release is filled by this call, so AnswerText can only be called after it.
    TeLumFixStatus Status = Service->ReportError(R, Release);
    TLumMessageRequest Box;
    Box.Message = AnswerText(Status, Release);
    Box.Html = true;
    Box.Kind = mtInformation;
    Box.Buttons = TMsgDlgButtons{mbOK};
    // The link's target is the download address AnswerText put in, so it can be opened as it is.
    Box.LinkHandler = [](const std::string& Target) { OpenPage(Target); };
    Busy.Release();
    TLumDialogService::MessageDlg(Box);
    // Reached only when no exception was raised. After a failure the form stays open with the
    // user's answers, ready for another try.
    done(mrOk);
  } catch (const std::exception& E) {
    Busy.Release();
    Service->HandleException(E);
  }
}

void TLumErrorSendForm::CreateAndShowModal(const TLumExceptionDialogRequest& Request) {
  TLumBusyCursor Busy;
  QWidget* Owner = LumUiDialogOwner();
  // The unique_ptr frees the form on return, also when an exception leaves exec.
  auto Form = std::make_unique<TLumErrorSendForm>(Owner);
  Form->Initialize(Request);
  Busy.Release();
  Form->exec();
}

// Gives the exception form two callbacks, so it can open these dialogs without naming their
// classes. Until this has run, neither callback is set from here.
void LumRegisterSupportForms() {
  TLumExceptionForm::SetErrorSendForm(
      [](const TLumExceptionDialogRequest& R) { TLumErrorSendForm::CreateAndShowModal(R); });
  TLumExceptionForm::SetErrorCheckForm(
      [](const TLumExceptionDialogRequest& R) { TLumErrorCheckForm::CreateAndShowModal(R); });
}
