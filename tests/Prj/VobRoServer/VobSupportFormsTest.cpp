/*
 * Exercises the form that sends an error report and the form that looks for a known solution, down
 * to the requests they cause. The fixture trusts a fresh certificate, replaces the network query
 * and the dialog service, and runs each test between InitializeVobRoServer and
 * FinalizeVobRoServer. Tests operate the forms' widgets, then check the report lines, the dialogs
 * shown, the requests a loopback server recorded and the contact data stored. A test reaches that
 * server only after SetServiceUrl; without it the forms must say that no service is set up.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumStRegIni.h"
#include "Lum/LumSupportInfo.h"
#include "Lum/LumWebService.h"
#include "Lum/Ui/LumErrorCheckForm.h"
#include "Lum/Ui/LumErrorSendForm.h"
#include "Prj/VobRoServer/MD5.h"
#include "Prj/VobRoServer/VobRoClient.h"
#include "Prj/VobRoServer/VobRoService.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Prj/VobRoServer/KfHttpsTestServer.h"
#include "tests/Support/KfTestEnv.h"
#include "Zu/ZuConfiguration.h"

// One QApplication for the whole binary (the client tests do not need it, the forms do).
static testing::Environment* const GUiEnvironment =
    testing::AddGlobalTestEnvironment(new TLumUiTestEnvironment);

namespace {

// Records message dialogs and answers each with OK; the test for cancelling derives from it to
// answer otherwise.
class TRecordedDialogs : public ILumDialogService {
 public:
  TModalResult MessageDialog(const TLumMessageRequest& Request) override {
    Shown.push_back(Request);
    return mrOk;
  }
  TLumExceptionDialogAnswer ExceptionDialog(const TLumExceptionDialogRequest&) override {
    return {};
  }
  std::vector<TLumMessageRequest> Shown;
};

// Kept as constants because the tests compare them with the sent fields and compute the expected
// validation value from them.
const std::string C_Id = "0F8E2C64-1B7A-4C55-9D2B-3E4F5A6B7C8D";
const std::string C_Sig = "EConvertError@TZuThing.Run+0x1c";

// The request both forms are opened with. Its message has two lines because the check form sets
// the first one in bold. The full report is handed over as a function, and its two lines end the
// report that BuildSendReport makes.
TLumExceptionDialogRequest ARequest() {
  TLumExceptionDialogRequest R;
  R.ReportId = C_Id;
  R.Signature = C_Sig;
  R.Message = "The value \"x\" is not a number.\r\nSecond line";
  R.FullReport = [] { return std::vector<std::string>{"Full report line 1", "Line 2"}; };
  return R;
}

// Pads a title with the formatter the report itself uses. The literal lines in the sender test
// show the result: "From:" and nine blanks, 14 characters in all.
std::string Title(const std::string& t) { return TLumExceptionHandler::FormatReportTitle(t); }

class VobSupportFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZuConfiguration::FreeInstance();
    Dir = KfTestEnv::MakeTempDir("forms");
    Cert = KfHttpsTestServer::MakeCertificate(Dir, "server");
    TVobHttpChannel::SetTrustedCaFile(Cert.string());
    TVobRoClient::SetConnectedQuery([] { return true; });
    Previous = TLumDialogService::Register(&Dialogs);
    InitializeVobRoServer();
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, so the service is finalized while the dialog service and the
    // certificate are still in place.
    FinalizeVobRoServer();
    TLumDialogService::Register(Previous);
    TVobRoClient::SetConnectedQuery({});
    TVobHttpChannel::SetTrustedCaFile("");
    TZuConfiguration::FreeInstance();
  }
  // Tests that leave this out run without a service address.
  void SetServiceUrl(const std::string& Url) {
    auto& E = TZuConfiguration::Instance().WebTaskServiceUrl();
    E.SetAsString(Url);
    E.Write();
  }
  // A form as the exception dialog opens it.
  std::unique_ptr<TLumErrorSendForm> SendForm() {
    auto F = std::make_unique<TLumErrorSendForm>(nullptr);
    F->Initialize(ARequest());
    return F;
  }

  std::filesystem::path Dir, Cert;
  TRecordedDialogs Dialogs;
  ILumDialogService* Previous = nullptr;
};

// With Yes the severity is 1 wherever the track bar stands. With No the three positions tested
// give 7 minus the position: 5 gives 2, 3 gives 4 and 1 gives 6.
TEST_F(VobSupportFormsTest, SeverityFollowsTheAnswersAndTheTrackBar) {
  struct {
    bool Yes;
    int Position;
    std::string Line;
  } Cases[] = {
      {true, 1, "1 (Critical)"}, {true, 3, "1 (Critical)"}, {false, 5, "2 (High)"},
      {false, 3, "4 (Medium)"},  {false, 1, "6 (Low)"},
  };
  for (const auto& c : Cases) {
    // A new form for each case, so no answer carries over from the one before.
    auto F = SendForm();
    (c.Yes ? F->RadioYes : F->RadioNo)->click();
    EXPECT_EQ(F->TrackBarSeverity->isEnabled(), !c.Yes);
    // A disabled slider still accepts a value set by code, so the Yes cases show that the position
    // is ignored and not merely out of the user's reach.
    F->TrackBarSeverity->setValue(c.Position);
    // Builds the report without sending it; the severity is its first line.
    F->BuildSendReport();
    ASSERT_FALSE(F->Report().empty());
    EXPECT_EQ(F->Report()[0], Title("Severity") + c.Line) << c.Yes << " " << c.Position;
  }
}

TEST_F(VobSupportFormsTest, ReportLinesForSenderAndDescription) {
  // An empty description still gives one line, of 14 blanks. In the last case the text begins with
  // an empty line: that line stays blank and the Description title moves to "Second", the first
  // line with text.
  struct {
    std::string Name, Email, Description;
    std::vector<std::string> Lines;  // From, then the description lines
  } Cases[] = {
      {"Ann", "", "", {"From:         Ann", std::string(14, ' ')}},
      {"", "a@b.org", "Crashed", {Title("From") + "  <a@b.org>", "Description:  Crashed"}},
      {"Ann Lee", "a@b.org", "\nSecond\n\nFourth",
       {Title("From") + "Ann Lee  <a@b.org>", Title(""), Title("Description") + "Second",
        Title(""), Title("") + "Fourth"}},
  };
  for (const auto& c : Cases) {
    auto F = SendForm();
    F->CheckCanContact->click();
    F->EditName->setText(QString::fromStdString(c.Name));
    F->EditEmail->setText(QString::fromStdString(c.Email));
    F->EditDescription->setPlainText(QString::fromStdString(c.Description));
    F->BuildSendReport();
    const auto& R = F->Report();
    // One severity line, the lines of the case, the separator and the two lines of the full
    // report: six for the first case. The assertion guards the indexing below.
    ASSERT_EQ(R.size(), 1 + c.Lines.size() + 1 + 2) << c.Description;
    // Index 0 is the severity line, so the lines of the case start at 1.
    for (size_t i = 0; i < c.Lines.size(); ++i) EXPECT_EQ(R[1 + i], c.Lines[i]) << i;
    EXPECT_EQ(R[1 + c.Lines.size()], TLumExceptionHandler::GetReportSeparator());
    EXPECT_EQ(R.back(), "Line 2");
  }
}

TEST_F(VobSupportFormsTest, ContactFieldsStartEmptyAndClearWhenUnchecked) {
  {
    // Stored consent and name must not fill in the form: the user decides anew for each report.
    TLumSupportInfo Stored;
    Stored.SetCanContact(true);
    Stored.SetContactName("Old Name");
    Stored.SaveChanges();
  }
  auto F = SendForm();
  EXPECT_FALSE(F->CheckCanContact->isChecked());
  EXPECT_TRUE(F->EditName->text().isEmpty());
  EXPECT_FALSE(F->EditName->isEnabled());
  F->CheckCanContact->click();
  EXPECT_TRUE(F->EditName->isEnabled());
  F->EditName->setText("typed");
  // Withdrawing consent empties the field as well as disabling it, so no typed name is left behind
  // in the form.
  F->CheckCanContact->click();
  EXPECT_TRUE(F->EditName->text().isEmpty());
  EXPECT_FALSE(F->EditEmail->isEnabled());
}

// With no service address nothing is sent (the server sees no connection), the form says so,
// and the contact answers are still stored by the rules of the support data.
TEST_F(VobSupportFormsTest, WithoutServiceUrlSendStoresContactAndSaysNotSetUp) {
  // The server runs although its address is not configured; its connection count is the proof that
  // nothing was sent.
  KfHttpsTestServer Server(Cert);
  {
    TLumSupportInfo Stored;
    Stored.SetCanContact(true);
    Stored.SetContactName("Old Name");
    Stored.SetContactEmail("old@example.org");
    Stored.SaveChanges();
  }
  auto F = SendForm();
  F->ButtonSend->click();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Message, C_LumWebServiceNotSetUp);
  // The form does not count as sent, and the second click further down uses the same form.
  EXPECT_NE(F->result(), QDialog::Accepted);
  EXPECT_EQ(Server.Connections(), 0);
  TLumSupportInfo After;
  // Sending with the box unchecked stores the refusal but keeps the old name and address; the
  // empty fields do not overwrite them.
  EXPECT_FALSE(After.CanContact());
  EXPECT_EQ(After.ContactName(), "Old Name");
  EXPECT_EQ(After.ContactEmail(), "old@example.org");

  // A name typed with blanks around it is stored with them.
  F->CheckCanContact->click();
  F->EditName->setText("  Ann Lee ");
  F->ButtonSend->click();
  TLumSupportInfo Again;
  EXPECT_TRUE(Again.CanContact());
  EXPECT_EQ(Again.ContactName(), "  Ann Lee ");
  // The same holds with the box checked: the name was typed and is replaced, the address was left
  // empty and keeps its stored value.
  EXPECT_EQ(Again.ContactEmail(), "old@example.org");
  EXPECT_EQ(Server.Connections(), 0);
}

// Follows a report from the widgets to the request's fields, then the service's answer back to the
// dialog and the form's result.
TEST_F(VobSupportFormsTest, SendPostsTheReportAndShowsTheFixedAnswer) {
  KfHttpsTestServer Server(Cert);
  SetServiceUrl(Server.Url());
  Server.SetAnswer(
      R"(<VobResponse library="VobLibrary" interface="VobService" operation="ReportError">)"
      R"(<Result name="Result" type="TeVobFixStatus">vobFixedAndReleased</Result>)"
      R"(<Result name="ReleaseMessage" type="AnsiString">Build 4300 is out.</Result>)"
      R"(</VobResponse>)");
  auto F = SendForm();
  F->RadioNo->click();
  // Position 5 stands for severity 2; it is expected below both as the Severity field and in the
  // first line of the report.
  F->TrackBarSeverity->setValue(5);
  F->CheckCanContact->click();
  F->EditName->setText("Ann");
  F->EditEmail->setText("ann@example.org");
  F->EditDescription->setPlainText("Opened a catalog");
  // The picture is taken before the click, while the form is filled in and not yet sent.
  LumUiSavePicture(F.get(), "LumErrorSendForm.png");
  F->ButtonSend->click();

  auto Requests = Server.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  pugi::xml_document Doc;
  ASSERT_TRUE(Doc.load_string(Requests[0].Body.c_str()));
  std::vector<std::pair<std::string, std::string>> Params;
  for (auto p : Doc.child("VobRequest").children("Param"))
    Params.emplace_back(p.attribute("name").as_string(), p.text().as_string());
  // Must hold before the fields are read by index up to 13.
  ASSERT_EQ(Params.size(), 14u);
  const char* Names[] = {"ReportId", "ReportType", "Signature", "Reserved", "ProductId",
                         "Build", "Host", "Severity", "CanContactUser", "ContactName",
                         "ContactEmail", "Description", "ReportData", "Validation"};
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(Params[i].first, Names[i]);
  TLumEnvironment& Env = TLumEnvironment::Instance();
  EXPECT_EQ(Params[0].second, C_Id);
  EXPECT_EQ(Params[1].second, "Error Report");
  EXPECT_EQ(Params[2].second, C_Sig);
  EXPECT_EQ(Params[3].second, "0");
  EXPECT_EQ(Params[4].second, "5");
  // Build and host belong to the running program and machine, so the expected values are read from
  // the environment and not written out.
  EXPECT_EQ(Params[5].second, std::to_string(Env.FMinorBuild));
  EXPECT_EQ(Params[6].second, Env.FComputerName);
  EXPECT_EQ(Params[7].second, "2");
  EXPECT_EQ(Params[8].second, "1");
  EXPECT_EQ(Params[9].second, "Ann");
  EXPECT_EQ(Params[10].second, "ann@example.org");
  EXPECT_EQ(Params[11].second, "Opened a catalog");
  // Checks the start of the report, whose lines are joined by CR LF. An XML parser turns a raw CR
  // LF into LF, so the CR arrives here only if it was sent as a character reference.
  EXPECT_EQ(Params[12].second.rfind(Title("Severity") + "2 (High)\r\n" + Title("From") +
                                        "Ann  <ann@example.org>\r\n",
                                    0),
            0u);
  std::string Text = C_Id + "|" + C_Sig;
  TMD5Digest d = HashMD5(Text.data(), Text.size());
  // The validation value must be derived from the same id and signature that the request carries
  // in its other fields.
  EXPECT_EQ(DecodeBase64(Params[13].second),
            std::string(reinterpret_cast<const char*>(d.data()), 16));

  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  const std::string& Shown = Dialogs.Shown[0].Message;
  EXPECT_TRUE(Dialogs.Shown[0].Html);
  EXPECT_NE(Shown.find("<B>Fixed:</B> This error has been fixed in the currently available"),
            std::string::npos);
  EXPECT_NE(Shown.find("<BR><BR><B>More info:&nbsp;</B>Build 4300 is out."), std::string::npos);
  // No support site: no download link.
  EXPECT_EQ(Shown.find("click here"), std::string::npos);
  // After an answer from the service the form closes as accepted; the failing tests check that it
  // does not.
  EXPECT_EQ(F->result(), QDialog::Accepted);
}

// AnswerText is static, so the texts are checked without a form or a server. They depend on the
// status, the release message and the configured support site.
TEST_F(VobSupportFormsTest, AnswerTextsByFixStatus) {
  // Part must occur in the text and Absent must not. The third site ends in a slash and still gets
  // a single one before "download.html"; the absent "%1:s" shows that the placeholder was filled.
  struct {
    uint8_t Status;
    std::string Site, Release, Part, Absent;
  } Cases[] = {
      {lumNotFixed, "", "", "Your error report has been logged", "Fixed:"},
      {lumFixedInNextRelease, "", "", "available in the <B>next</B> release of KEP Vazo",
       "More info"},
      {lumFixedAndReleased, "https://s.example/", "",
       "<A href=\"https://s.example/download.html\">click here</A>", "%1:s"},
      {lumNotFixed, "", "Soon", "<B>More info:&nbsp;</B>Soon", "Fixed:"},
  };
  for (const auto& c : Cases) {
    // Set in each case, also to an empty text, so the site of one case does not show up in the
    // next.
    auto& E = TZuConfiguration::Instance().WebTaskSupportSite();
    E.SetAsString(c.Site);
    E.Write();
    std::string Text = TLumErrorSendForm::AnswerText(c.Status, c.Release);
    EXPECT_NE(Text.find(c.Part), std::string::npos) << Text;
    EXPECT_EQ(Text.find(c.Absent), std::string::npos) << Text;
  }
}

// The server's certificate is not trusted: it never sees the report, the user sees the error
// with the Internet hint, and the form stays open for another try.
TEST_F(VobSupportFormsTest, UntrustedServerGetsNoReportAndTheFormStaysOpen) {
  // Made for the same address as the trusted certificate, but not given to the channel, so the
  // connection ends at the handshake before a report is sent.
  auto Other = KfHttpsTestServer::MakeCertificate(Dir, "other");
  KfHttpsTestServer Server(Other);
  SetServiceUrl(Server.Url());
  auto F = SendForm();
  F->ButtonSend->click();
  EXPECT_TRUE(Server.Requests().empty());
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Kind, mtWarning);
  EXPECT_NE(Dialogs.Shown[0].Message.find(C_VobInternetHint), std::string::npos);
  EXPECT_NE(F->result(), QDialog::Accepted);
}

TEST_F(VobSupportFormsTest, CheckFormShowsTheAnswerUnderTheMessage) {
  KfHttpsTestServer Server(Cert);
  SetServiceUrl(Server.Url());
  Server.SetAnswer(
      R"(<VobResponse library="VobLibrary" interface="VobService" operation="CheckForSolution">)"
      R"(<Result name="Result" type="Boolean">false</Result>)"
      R"(<Result name="InfoOnline" type="AnsiString"></Result></VobResponse>)");
  TLumErrorCheckForm F(nullptr);
  // Initialize makes the request itself, so the label already holds the answer when it returns.
  ASSERT_TRUE(F.Initialize(ARequest()));
  // The message's first line is in bold and the second follows unchanged. A false result with
  // empty information is shown as the standard text for no solution.
  EXPECT_EQ(F.LabelInfoOnline->text().toStdString(),
            std::string("<B>The value \"x\" is not a number.</B>\r\nSecond line<BR><BR>"
                        "<B>Solution:</B> ") +
                C_LumNoSolutionInfo);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_NE(Server.Requests()[0].Body.find(C_Sig), std::string::npos);
  // The whole text fits: the form grew beyond its design height.
  EXPECT_GT(F.height(), 103);
  F.show();
  // Lets Qt handle the pending layout and paint events before the picture is taken.
  QApplication::processEvents();
  LumUiSavePicture(&F, "LumErrorCheckForm.png");
}

TEST_F(VobSupportFormsTest, CheckFormWithoutServiceOrWhenCancelled) {
  KfHttpsTestServer Server(Cert);
  {
    TLumErrorCheckForm F(nullptr);
    // A missing service address does not count as cancelling: Initialize returns true and the
    // label carries the notice.
    ASSERT_TRUE(F.Initialize(ARequest()));
    EXPECT_NE(F.LabelInfoOnline->text().toStdString().find(C_LumWebServiceNotSetUp),
              std::string::npos);
  }
  SetServiceUrl(Server.Url());
  // With an address set and no network reported, the form asks the user first; Cancel there must
  // end the check.
  TVobRoClient::SetConnectedQuery([] { return false; });
  struct TCancel : TRecordedDialogs {
    TModalResult MessageDialog(const TLumMessageRequest& Request) override {
      Shown.push_back(Request);
      return mrCancel;
    }
  } Cancel;
  TLumDialogService::Register(&Cancel);
  TLumErrorCheckForm F(nullptr);
  EXPECT_FALSE(F.Initialize(ARequest()));
  EXPECT_EQ(Cancel.Shown.size(), 1u);
  // Still the placeholder, as a cancelled check writes no answer into the label.
  EXPECT_EQ(F.LabelInfoOnline->text(), QStringLiteral("..."));
  // Cancel is a local object, so the dialog service must stop pointing at it before the test ends.
  TLumDialogService::Register(&Dialogs);
  EXPECT_EQ(Server.Connections(), 0);
}

}  // namespace
