/*
 * Builds the support dialog and composes the mails behind its links. A click either goes to
 * RunHelpCommand, which prefers a registered handler, or to ComposeSupportMail, which gathers the
 * diagnostics into one string and passes it to Compose. The help handler and the mail composer are
 * process-wide and looked up at the moment of use. The constructor also looks at the help handler
 * to decide which routes are visible, so registering one while the dialog is open does not change
 * what it shows.
 */
#include "ZuD/FormReportProblem.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <ctime>
#include <sstream>

#include "Lum/LumGlobal.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumWebService.h"
#include "Lum/Ui/LumUi.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltSupportLog.h"
#include "ZuD/ZuDSupportLogs.h"

namespace {

std::function<void(const std::string&)> GHelpCommand;
// While this is set, it takes the place of the mail client for both support mails and the comment
// mail.
std::function<void(const std::string&, const std::string&, const std::string&)> GComposer;

void Compose(const std::string& To, const std::string& Subject, const std::string& Body) {
  if (GComposer) {
    GComposer(To, Subject, Body);
    return;
  }
  TCltOutlook::EditNewItem(To, Subject, Body, {});
}

// The href values in these labels are plain words, not web addresses. QLabel opens no links by
// itself unless told to, so a click only emits linkActivated, which the constructor connects. The
// keyboard flag lets the link be reached and activated without a mouse.
QLabel* Route(QWidget* Parent, const char* Html) {
  auto* L = new QLabel(QString::fromUtf8(Html), Parent);
  L->setWordWrap(true);
  L->setTextFormat(Qt::RichText);
  L->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return L;
}

// tm_year counts from 1900, so a stored 124 yields 2024. localtime_r fills the caller's own struct
// instead of the static buffer that localtime shares.
int CurrentYear() {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  return Local.tm_year + 1900;
}

}  // namespace

TFormReportProblem::TFormReportProblem(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("FormReportProblem");
  setWindowTitle(QString::fromUtf8(C_LumProductName));
  auto* Outer = new QHBoxLayout(this);
  auto* Icon = new QLabel(this);
  Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  Icon->setAlignment(Qt::AlignTop);
  Outer->addWidget(Icon);
  auto* Layout = new QVBoxLayout;
  Outer->addLayout(Layout, 1);
  const bool Site = !TLumWebService::PrivacyPage().empty();
  LabelTechSupport = Route(this,
                           "<A href=\"Support\"><B>Online Tech Support</B></A><BR>Answers to "
                           "common questions and the latest news about the program.");
  LabelReportProblem = Route(this,
                             "<A href=\"Report\"><B>Report a Problem</B></A><BR>Compose a mail "
                             "to support in your mail program. The program's configuration "
                             "and its last synchronisation are already in it.");
  LabelRemoteSupport = Route(this,
                             "<A href=\"Remote\"><B>Remote Support</B></A><BR>Ask for a "
                             "session with a support engineer; the mail carries the same "
                             "diagnostic data.");
  LabelMakeComment = Route(this,
                           "<A href=\"Comment\"><B>Make a Comment</B></A><BR>Tell us what you "
                           "like, what you miss, and what could be better.");
  LabelProSupport = Route(this,
                          "To learn about the support options, click <A href=\"Pro\">here</A>.");
  // A hidden label takes no room in the layout, so the remaining routes close up.
  LabelTechSupport->setVisible(Site || GHelpCommand != nullptr);
  LabelProSupport->setVisible(Site);
  for (QLabel* L : {LabelTechSupport, LabelReportProblem, LabelRemoteSupport, LabelMakeComment,
                    LabelProSupport})
    Layout->addWidget(L);
  // Each label holds a single link, so the slots ignore the link text they receive.
  connect(LabelTechSupport, &QLabel::linkActivated, this, [] { RunHelpCommand("Support"); });
  connect(LabelMakeComment, &QLabel::linkActivated, this, [] { RunHelpCommand("EmailComment"); });
  connect(LabelReportProblem, &QLabel::linkActivated, this, [] { ReportProblemViaEmail(); });
  connect(LabelRemoteSupport, &QLabel::linkActivated, this, [] { RemoteSupportViaEmail(); });
  connect(LabelProSupport, &QLabel::linkActivated, this, [] {
    // The service is looked up at click time. Without a service or a site the click does nothing.
    // The page name is appended with no separator, so the site string has to end in a slash.
    ILumWebService* S = TLumWebService::Registered();
    const std::string Site = S ? S->SupportSite() : std::string();
    if (!Site.empty())
      TLumUrl::Navigate(Utf8ToUtf16(Site + "support-options"), lumNewBrowserIfShiftDown);
  });
  Layout->addStretch();
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  ButtonClose = new QPushButton("Close", this);
  ButtonClose->setDefault(true);
  Buttons->addWidget(ButtonClose);
  Layout->addLayout(Buttons);
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
  resize(440, 250);
}

void TFormReportProblem::CreateAndShowModal() {
  TLumBusyCursor Busy;
  // A modal dialog that is already open becomes the owner, so this form stacks above it instead of
  // behind it.
  QWidget* Owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                     : LumUiMainForm();
  TFormReportProblem Form(Owner);
  // Released before exec, which returns only when the form closes; otherwise the busy cursor would
  // stay up while the user works in the form.
  Busy.Release();
  Form.exec();
}

void TFormReportProblem::AddLastSync(std::ostream& Stream) {
  std::vector<std::string> Lines;
  ZuDReadLogFile(ZuDLogFolder() + "/Synchronize.log", Lines);
  ZuDAddLastSync(Stream, Lines);
}

void TFormReportProblem::AddLastErrors(std::ostream& Stream, int Count) {
  std::vector<std::string> Lines;
  ZuDReadLogFile(ZuDLogFolder() + "/Error.log", Lines);
  ZuDAddLastErrors(Stream, Lines, Count, CurrentYear());
}

// The order of the calls is the order of the text: the template, the support log's sections, the
// last synchronisation, then the last errors, limited to 10. Log writes into Stream, so Stream
// must be declared first and outlive it.
std::string TFormReportProblem::SupportMailBody(bool Remote) {
  std::ostringstream Stream;
  // Made first: it removes an existing "Support.log", as the mail carries the same sections.
  TCltSupportLog Log(Stream);
  Stream << ZuDSupportMailTemplate(Remote);
  Log.Build(TteCltSupportLogOptions{cltSupportLogSysInfo, cltSupportLogPathInfo,
                                    cltSupportLogRegistryInfo});
  // Ends the log's part before other sections are appended to the same stream.
  Log.Close();
  AddLastSync(Stream);
  AddLastErrors(Stream, 10);
  return Stream.str();
}

void TFormReportProblem::ComposeSupportMail(bool Remote) {
  std::string Body;
  {
    // The inner scope covers only the slow gathering of data, so the busy cursor is gone before
    // the mail opens.
    TLumBusyCursor Busy;
    Body = SupportMailBody(Remote);
  }
  Compose(Remote ? C_ZuDRemoteSupportAddress : C_ZuDSupportAddress,
          Remote ? "Remote Desktop Request" : "KEP Support Request:", Body);
}

void TFormReportProblem::ReportProblemViaEmail() { ComposeSupportMail(false); }
void TFormReportProblem::RemoteSupportViaEmail() { ComposeSupportMail(true); }

// Replaces any earlier handler; passing an empty function brings back the built-in behaviour of
// RunHelpCommand.
void TFormReportProblem::SetHelpCommand(std::function<void(const std::string&)> Run) {
  GHelpCommand = std::move(Run);
}

void TFormReportProblem::SetMailComposer(
    std::function<void(const std::string&, const std::string&, const std::string&)> C) {
  GComposer = std::move(C);
}

// A registered handler receives every name, known or not. Without one, "EmailComment" composes a
// mail and any other name, not just "Support", falls through to the support site.
void TFormReportProblem::RunHelpCommand(const std::string& Name) {
  if (GHelpCommand) {
    GHelpCommand(Name);
    return;
  }
  if (Name == "EmailComment") {
    Compose(C_ZuDCommentAddress, "KEP Comment", "");
    return;
  }
  ILumWebService* S = TLumWebService::Registered();
  const std::string Site = S ? S->SupportSite() : std::string();
  if (!Site.empty()) TLumUrl::Navigate(Utf8ToUtf16(Site), lumNewBrowserIfShiftDown);
}
