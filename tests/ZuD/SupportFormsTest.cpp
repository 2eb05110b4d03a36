/*
 * Tests the log viewer, the log sending form, the problem report and the functions that build
 * their texts, from log files on disk to the mail or web request that leaves the program. The
 * tests write small logs, drive the real forms and then compare the text shown, copied, composed
 * or posted. Message boxes go to a recorder that answers at once, and modal forms are operated by
 * a script set up before the click that opens them. The sending tests add a loopback HTTPS server
 * whose stored requests are parsed back into named parameters. Configuration, dialog service and
 * client settings are shared by the whole process, so the fixtures set them before each test and
 * put them back afterwards.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumSupportInfo.h"
#include "Lum/LumWebService.h"
#include "Prj/VobRoServer/VobHttpChannel.h"
#include "Prj/VobRoServer/VobRoClient.h"
#include "Prj/VobRoServer/VobRoService.h"
#include "tests/Prj/VobRoServer/KfHttpsTestServer.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "Zu/ZuConfiguration.h"
#include "ZuD/FormLogSend.h"
#include "ZuD/FormLogViewer.h"
#include "ZuD/FormReportProblem.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltTaskManager.h"
#include "ZuD/ZuDOptionsInit.h"
#include "ZuD/ZuDSupportLogs.h"

namespace {

// Answers each message with OK at once, so no test waits for a user, and keeps the requests so
// that their wording can be checked later.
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

std::string Title(const std::string& t) { return TLumExceptionHandler::FormatReportTitle(t); }

void WriteLines(const std::filesystem::path& Path, const std::vector<std::string>& Lines) {
  // Binary mode keeps the written CRLF as it is; text mode on Windows would turn it into CR CR LF.
  // An existing file of that name is replaced.
  std::ofstream Out(Path, std::ios::binary);
  for (const auto& L : Lines) Out << L << "\r\n";
}

// Creates the folder as well, because the tests write logs into it before any form has run.
std::filesystem::path LogFolder() {
  std::filesystem::path P = ZuDLogFolder();
  std::filesystem::create_directories(P);
  return P;
}

// A complete reply to ReportError with the status "not fixed" and an empty release message. The
// adjacent literals join into one string without line breaks.
constexpr char C_Answer[] =
    R"(<VobResponse library="VobLibrary" interface="VobService" operation="ReportError">)"
    R"(<Result name="Result" type="TeVobFixStatus">vobNotFixed</Result>)"
    R"(<Result name="ReleaseMessage" type="AnsiString"></Result>)"
    R"(</VobResponse>)";

// The parameters of a posted request, by name.
std::map<std::string, std::string> Params(const KfHttpsTestServer::TRequest& R) {
  pugi::xml_document Doc;
  // A body that is not XML fails the test here but does not stop it; the map then comes back empty
  // and the callers' comparisons fail too.
  EXPECT_TRUE(Doc.load_string(R.Body.c_str()));
  std::map<std::string, std::string> P;
  for (auto p : Doc.child("VobRequest").children("Param"))
    P[p.attribute("name").as_string()] = p.text().as_string();
  return P;
}

class SupportFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dropping the instance here and again in TearDown gives each test a configuration object of
    // its own.
    TZuConfiguration::FreeInstance();
    // Register hands back the service it replaces. TearDown must put that one back, since Dialogs
    // is a member and is destroyed with the fixture.
    Previous = TLumDialogService::Register(&Dialogs);
  }
  void TearDown() override {
    TLumDialogService::Register(Previous);
    TZuConfiguration::FreeInstance();
  }
  TRecordedDialogs Dialogs;
  ILumDialogService* Previous = nullptr;
};

// The web-service client against a loopback HTTPS server with its own certificate.
class LogSendTest : public SupportFormsTest {
 protected:
  void SetUp() override {
    // The base runs first because it frees the configuration; the server's address written further
    // down has to go into the new instance.
    SupportFormsTest::SetUp();
    Dir = KfTestEnv::MakeTempDir("logsend");
    Cert = KfHttpsTestServer::MakeCertificate(Dir, "server");
    // The server's certificate is made for this test, so the client would refuse the connection
    // unless told to trust it.
    TVobHttpChannel::SetTrustedCaFile(Cert.string());
    // Reports a connection whatever the state of the machine, as the loopback server needs no
    // network.
    TVobRoClient::SetConnectedQuery([] { return true; });
    InitializeVobRoServer();
    Server = std::make_unique<KfHttpsTestServer>(Cert);
    Server->SetAnswer(C_Answer);
    auto& E = TZuConfiguration::Instance().WebTaskServiceUrl();
    E.SetAsString(Server->Url());
    E.Write();
  }
  void TearDown() override {
    // Undoes SetUp from the end: the server stops first, then the client's process-wide settings
    // are cleared so they do not reach later tests, and the base comes last.
    Server.reset();
    FinalizeVobRoServer();
    TVobRoClient::SetConnectedQuery({});
    TVobHttpChannel::SetTrustedCaFile("");
    SupportFormsTest::TearDown();
  }
  std::filesystem::path Dir, Cert;
  std::unique_ptr<KfHttpsTestServer> Server;
};

}  // namespace

TEST_F(SupportFormsTest, ViewerReadsTheOlderPartFirst) {
  const auto Logs = LogFolder();
  WriteLines(Logs / "Synchronize.OLD", {"old 1", "old 2"});
  WriteLines(Logs / "Synchronize.log", {"new 1"});
  WriteLines(Logs / "WordIndex.log", {"index only"});
  // The first case has lines from both parts, with those of Synchronize.OLD in front. Error.log is
  // not written by this test and shows the placeholder line instead of an error.
  struct {
    const char* Name;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"Synchronize.log", {"old 1", "old 2", "new 1"}},
      {"WordIndex.log", {"index only"}},
      {"Error.log", {"-- log file is empty --"}},
  };
  TFormLogViewer Viewer(nullptr);
  // The support log was written afresh when the viewer opened, and is shown first.
  EXPECT_TRUE(std::filesystem::exists(Logs / "Support.log"));
  EXPECT_EQ(Viewer.LogFileName(), "Support.log");
  EXPECT_TRUE(Viewer.ButtonSendCurrent->isEnabled());
  for (const auto& c : Cases) {
    const int Index = Viewer.ComboLogFile->findText(c.Name);
    ASSERT_GE(Index, 0);
    Viewer.ComboLogFile->setCurrentIndex(Index);
    // Qt sends activated for a choice made by the user, not for setCurrentIndex, so the signal is
    // sent by hand to make the viewer load the file.
    emit Viewer.ComboLogFile->activated(Index);
    EXPECT_EQ(Viewer.MemoLines(), c.Lines) << c.Name;
    EXPECT_EQ(Viewer.LogFileName(), c.Name);
  }
  Viewer.ComboLogFile->setCurrentIndex(1);
  emit Viewer.ComboLogFile->activated(1);
  Viewer.show();
  LumUiSavePicture(&Viewer, "FormLogViewer.png");
}

TEST_F(SupportFormsTest, ViewerOpenedWithAPathShowsThatFileAndCopiesEverything) {
  const auto Dir = KfTestEnv::MakeTempDir("diag");
  WriteLines(Dir / "MsgDiagnostics.log", {"first", "second", "third"});
  TFormLogViewer Viewer(nullptr);
  Viewer.OpenLogFile((Dir / "MsgDiagnostics.log").string());
  EXPECT_EQ(Viewer.ComboLogFile->currentText(), "MsgDiagnostics.log");
  EXPECT_EQ(Viewer.MemoLines(), (std::vector<std::string>{"first", "second", "third"}));
  Viewer.show();
  // Emptied first, so that text left from before cannot satisfy the check below.
  QApplication::clipboard()->clear();
  // A selection of one word: Ctrl+C still copies the whole text.
  QTextCursor C = Viewer.Memo->textCursor();
  // Positions 0 to 5 cover the word "first". textCursor() returns a copy, so the selection takes
  // effect with setTextCursor.
  C.setPosition(0);
  C.setPosition(5, QTextCursor::KeepAnchor);
  Viewer.Memo->setTextCursor(C);
  Viewer.Memo->setFocus();
  QTest::keyClick(Viewer.Memo, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "first\nsecond\nthird");
  LumUiReleaseKeys(Viewer.Memo);
}

// Tools > Background Tasks > View Task Log File reaches the viewer through the dialog registry
// that the program's start-up fills, on the log of the task that ran last.
TEST_F(SupportFormsTest, ViewTaskLogOpensTheViewerOnTheLastTasksLog) {
  WriteLines(LogFolder() / "WordIndex.log", {"index run 1", "index run 2"});
  // The task manager is given a full path, while the viewer reports the bare file name.
  TCltTaskManager::Instance().SetLastLogFile((LogFolder() / "WordIndex.log").string());
  InitializeZuDOptions();
  ASSERT_TRUE(TCltDialogRegistry::IsRegistered("TaskLogViewer"));
  std::string Shown;
  std::vector<std::string> Lines;
  // Show blocks until the viewer closes, so the script reads name and lines while the dialog
  // exists, keeps copies for the checks below and then closes it.
  TModalScript Script({[&](QWidget* Dialog) {
    auto* Viewer = qobject_cast<TFormLogViewer*>(Dialog);
    ASSERT_NE(Viewer, nullptr);
    Shown = Viewer->LogFileName();
    Lines = Viewer->MemoLines();
    Viewer->ButtonClose->click();
  }});
  EXPECT_TRUE(TCltDialogRegistry::Show("TaskLogViewer"));
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Shown, "WordIndex.log");
  EXPECT_EQ(Lines, (std::vector<std::string>{"index run 1", "index run 2"}));
  // Takes the registration out again; the check that follows makes sure no entry stays behind for
  // other tests.
  FinalizeZuDOptions();
  EXPECT_FALSE(TCltDialogRegistry::IsRegistered("TaskLogViewer"));
  TCltTaskManager::FreeSingleton();
}

TEST_F(SupportFormsTest, ReportLinesBySenderDescriptionAndLog) {
  const std::string Sep = TLumExceptionHandler::GetReportSeparator();
  // The head has a From line if there is a name, with the address in angle brackets if there is
  // one, then the description and a separator. Blank description lines are dropped, and lines
  // after the first get an empty title: "Why\n\nBecause" gives two lines. An empty description
  // gives none.
  struct {
    std::string Name, Email, Description, Log;
    std::vector<std::string> Head;  // the lines before the log's lines
    bool SystemInfo;
  } Cases[] = {
      {"Ann", "", "Why\n\nBecause", "Support.log",
       {Title("From") + "Ann", Title("Description") + "Why", Title("") + "Because", Sep},
       false},
      {"", "", "\nOnly line", "Synchronize.log", {Title("Description") + "Only line", Sep}, true},
      {"Ann Lee", "ann@example.org", "", "Combined log",
       {Title("From") + "Ann Lee  <ann@example.org>", Sep}, true},
  };
  const std::vector<std::string> Log = {"log line 1", "log line 2"};
  for (const auto& c : Cases) {
    auto R = ZuDLogSendReport(c.Name, c.Email, c.Description, c.Log, Log);
    // Stops the test before the iterators and indexes below could run past a report that is too
    // short.
    ASSERT_GE(R.size(), c.Head.size() + Log.size()) << c.Log;
    EXPECT_EQ(std::vector<std::string>(R.begin(), R.begin() + c.Head.size()), c.Head) << c.Log;
    EXPECT_EQ(R[c.Head.size()], "log line 1");
    EXPECT_EQ(R[c.Head.size() + 1], "log line 2");
    // What is left behind the head and the log. For Support.log this must be nothing; the other
    // logs are followed by a separator and at least one more line.
    const size_t After = R.size() - c.Head.size() - Log.size();
    if (c.SystemInfo) {
      ASSERT_GT(After, 1u) << c.Log;
      EXPECT_EQ(R[c.Head.size() + 2], Sep);
    } else {
      EXPECT_EQ(After, 0u) << c.Log;
    }
  }
}

TEST_F(SupportFormsTest, LastSyncRunAndLastErrorsForTheSupportMail) {
  const std::string Sep = TLumExceptionHandler::GetReportSeparator();
  // Each run opens with three lines: a rule, the [Start] line and another rule. The extract has to
  // begin at the rule above the last [Start], so it takes the last four of these eight lines and
  // adds a separator.
  const std::vector<std::string> TwoRuns = {
      "2026-01-01 10:00:00 =======", "2026-01-01 10:00:00 [Start] run 1",
      "2026-01-01 10:00:00 =======", "2026-01-01 10:00:01 filed",
      "2026-01-02 10:00:00 =======", "2026-01-02 10:00:00 [Start] run 2",
      "2026-01-02 10:00:00 =======", "2026-01-02 10:00:05 done"};
  std::ostringstream S1;
  ZuDAddLastSync(S1, TwoRuns);
  EXPECT_EQ(S1.str(), "2026-01-02 10:00:00 =======\r\n2026-01-02 10:00:00 [Start] run 2\r\n"
                      "2026-01-02 10:00:00 =======\r\n2026-01-02 10:00:05 done\r\n" +
                          Sep + "\r\n");
  std::ostringstream S2;  // no header: the whole log
  ZuDAddLastSync(S2, {"a b c", "d e f"});
  EXPECT_EQ(S2.str(), "a b c\r\nd e f\r\n" + Sep + "\r\n");

  // A line that starts with a date opens an entry, and lines such as "detail" belong to the entry
  // above. Counting back from the end for 2, the first case meets 2026-02-02 and 2025-01-01 and so
  // starts at index 1. With 2026 as the current year, entries of 2024 do not count: the third case
  // finds one of the two wanted and falls back to the whole log.
  struct {
    std::vector<std::string> Log;
    int Count;
    size_t Start;
  } Cases[] = {
      {{"2024-01-01 old", "2025-01-01 a", "detail", "2026-02-02 b", "detail"}, 2, 1},
      {{"2024-01-01 old", "2025-01-01 a", "2026-02-02 b"}, 10, 0},  // fewer: everything
      {{"2024-01-01 x", "2024-02-02 y", "2026-01-01 z"}, 2, 0},     // two years ago: not counted
  };
  for (const auto& c : Cases) {
    std::ostringstream S;
    // The year is passed in, so the result does not depend on the day the test runs.
    ZuDAddLastErrors(S, c.Log, c.Count, 2026);
    std::string Want = "Error log:\r\n" + Sep + "\r\n";
    for (size_t i = c.Start; i < c.Log.size(); ++i) Want += c.Log[i] + "\r\n";
    EXPECT_EQ(S.str(), Want) << c.Count;
  }
}

TEST_F(SupportFormsTest, SupportMailCarriesTemplateDiagnosticsAndLastSync) {
  const auto Logs = LogFolder();
  WriteLines(Logs / "Synchronize.log", {"2026-01-02 10:00:00 =======",
                                        "2026-01-02 10:00:00 [Start] only run",
                                        "2026-01-02 10:00:00 =======", "x y last line"});
  // Put there so that the check at the end can see the file being removed.
  WriteLines(Logs / "Support.log", {"stale"});
  std::string To, Subject, Body;
  // Takes the place of the mail program and catches the three parts of the mail. It refers to
  // local variables, so it has to be removed again before this test returns.
  TFormReportProblem::SetMailComposer(
      [&](const std::string& T, const std::string& S, const std::string& B) {
        To = T, Subject = S, Body = B;
      });
  TFormReportProblem::ReportProblemViaEmail();
  TFormReportProblem::SetMailComposer({});
  EXPECT_EQ(To, C_ZuDSupportAddress);
  EXPECT_EQ(Subject, "KEP Support Request:");
  // rfind with position 0 can match only at the very start, so this tests how the body begins
  // without searching all of it.
  EXPECT_EQ(Body.rfind("\r\n\r\n-------------------------------------------------- (include "
                       "this line)\r\n",
                       0),
            0u);
  EXPECT_NE(Body.find("   * Problem description"), std::string::npos);
  EXPECT_NE(Body.find("[Start] only run"), std::string::npos);
  EXPECT_NE(Body.find("Error log:"), std::string::npos);
  // Each support mail removes the support log.
  EXPECT_FALSE(std::filesystem::exists(Logs / "Support.log"));

  TFormReportProblem Form(nullptr);
  Form.show();
  LumUiSavePicture(&Form, "FormReportProblem.png");
}

TEST_F(LogSendTest, SendCombinedLogPostsALogFileReport) {
  const auto Logs = LogFolder();
  WriteLines(Logs / "Synchronize.OLD", {"older sync line"});
  WriteLines(Logs / "Synchronize.log", {"newer sync line"});
  TFormLogViewer Viewer(nullptr);
  Viewer.show();
  // The send form opens inside the click on ButtonSendAll, so its input must be ready before that
  // click.
  TModalScript Script({[](QWidget* D) {
    auto* F = qobject_cast<TFormLogSend*>(D);
    ASSERT_NE(F, nullptr);
    F->EditName->setText("Ann");
    F->EditEmail->setText("ann@example.org");
    LumUiSavePicture(F, "FormLogSend.png");
    F->ButtonSend->click();
  }});
  Viewer.ButtonSendAll->click();
  EXPECT_TRUE(Script.Finished());

  auto Requests = Server->Requests();
  ASSERT_EQ(Requests.size(), 1u);
  auto P = Params(Requests[0]);
  EXPECT_EQ(P["ReportType"], "Log File");
  EXPECT_EQ(P["Signature"], std::string(C_LumProductName) + " Combined log");
  EXPECT_EQ(P["ContactName"], "Ann");
  EXPECT_EQ(P["CanContactUser"], "1");
  EXPECT_EQ(P["Description"], "As requested by support.");
  const std::string& Data = P["ReportData"];
  EXPECT_EQ(Data.rfind(Title("From") + "Ann  <ann@example.org>\r\n" + Title("Description") +
                           "As requested by support.\r\n",
                       0),
            0u);
  // Both positions must be valid before they are compared, since npos is the largest size_t and
  // would make the order check meaningless.
  const size_t Older = Data.find("older sync line"), Newer = Data.find("newer sync line");
  ASSERT_NE(Older, std::string::npos);
  ASSERT_NE(Newer, std::string::npos);
  EXPECT_LT(Older, Newer);
  // The contact data is kept for next time; the thanks box names the log.
  TLumSupportInfo Saved;
  EXPECT_EQ(Saved.ContactEmail(), "ann@example.org");
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_NE(Dialogs.Shown[0].Message.find("Thanks for sending the Combined log."),
            std::string::npos);
}

TEST_F(LogSendTest, AReportAbove65500CharactersIsCutAndMarked) {
  // The longest report that goes out whole, and one character more.
  for (size_t Size : {size_t(65500), size_t(65501)}) {
    std::vector<std::string> Log = {""};
    TFormLogSend Form(nullptr);
    Form.Initialize("Support.log", &Log);
    Form.EditName->clear();
    Form.EditEmail->clear();
    Form.EditDescription->clear();
    Form.BuildReport();
    // Base is the length of the report data with one empty log line. Filling that line with Size -
    // Base characters makes the data exactly Size long: if Base were 500, the first pass would add
    // 65000. The form was given the address of Log, so the longer line is in the report built on
    // the click.
    const size_t Base = ZuDReportData(Form.Report()).size();
    Log[0] = std::string(Size - Base, 'x');
    Form.ButtonSend->click();
    EXPECT_FALSE(Form.isVisible());
  }
  auto Requests = Server->Requests();
  ASSERT_EQ(Requests.size(), 2u);
  const std::string Kept = Params(Requests[0])["ReportData"];
  const std::string Cut = Params(Requests[1])["ReportData"];
  EXPECT_EQ(Kept.size(), 65500u);
  EXPECT_EQ(Kept.find("TRUNCATED"), std::string::npos);
  // The mark is added behind the first 65500 characters and does not replace any of them, so the
  // cut report has 65500 + 17 = 65517.
  ASSERT_EQ(Cut.size(), 65500u + std::string(C_ZuDTruncatedMark).size());
  EXPECT_EQ(Cut.substr(65500), "  ***TRUNCATED***");
  EXPECT_EQ(Cut.substr(0, 65500), Kept.substr(0, 65500));
}

TEST_F(LogSendTest, BrowseShowsTheChosenFileAndSendCurrentSendsItsLines) {
  const auto Dir = KfTestEnv::MakeTempDir("other-logs");
  WriteLines(Dir / "Custom.log", {"custom 1", "custom 2"});
  TLumDialogService::Register(Previous);  // the script below answers the file dialog
  {
    // The block ends the viewer and both scripts before the recorder is registered again, which
    // TearDown expects to find in place.
    TLumDialogScript Script;
    Script.PushOpenFileAnswer((Dir / "Custom.log").string());
    TFormLogViewer Viewer(nullptr);
    Viewer.show();
    Viewer.ButtonBrowse->click();
    ASSERT_EQ(Script.FOpenFiles.size(), 1u);
    // The filter is a list of pairs, a label and its pattern, all separated by bars.
    EXPECT_EQ(Script.FOpenFiles[0].Filter, "Log files (*.log)|*.LOG|All files (*.*)|*.*");
    EXPECT_EQ(Viewer.ComboLogFile->currentText(), "Custom.log");
    // Set up after the browsing, so its one step meets the send form.
    TModalScript Send({[](QWidget* D) {
      auto* F = qobject_cast<TFormLogSend*>(D);
      ASSERT_NE(F, nullptr);
      F->ButtonSend->click();
    }});
    Viewer.ButtonSendCurrent->click();
    EXPECT_TRUE(Send.Finished());
  }
  TLumDialogService::Register(&Dialogs);
  auto Requests = Server->Requests();
  ASSERT_EQ(Requests.size(), 1u);
  auto P = Params(Requests[0]);
  EXPECT_EQ(P["Signature"], std::string(C_LumProductName) + " Custom.log");
  // The lines of the chosen file arrive in their order, joined by CRLF.
  EXPECT_NE(P["ReportData"].find("custom 1\r\ncustom 2"), std::string::npos);
}
