/*
 * Tests how message dialogs are answered: by a script standing in for the user, or by a fallback
 * when no user interface is registered or the main thread is shutting down. A worker's question is
 * queued to the main thread, which must process its queue for the worker to go on. The fixture
 * gives each test its own data folder, so the error log shows just that test's unanswered
 * questions. Button choice and the conversion of HTML to text are tested without the fixture.
 */
#include "Lum/LumDialogService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// A fresh error log per test; the test thread is the main thread.
class TLumDialogServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    FSavedDataHome = std::getenv("XDG_DATA_HOME");
    // Set before the environment is next created, since the path of the error log follows from
    // this variable.
    setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("dialogs").c_str(), 1);
    TLumEnvironment::FreeSingleton();
    TLumMainThread::Initialize();
  }
  void TearDown() override {
    TLumMainThread::Finalize();
    TLumEnvironment::FreeSingleton();
    setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
  }
  std::string ErrorLog() { return KfReadFile(TLumEnvironment::Instance().FErrorLog); }

  std::string FSavedDataHome;
};

}  // namespace

TEST(LumDialogButtons, DefaultAndCancelButtonsFollowTheSet) {
  struct Case {
    TMsgDlgButtons Buttons;
    int Default;  // -1: none
    int Cancel;
    TModalResult Unattended;
    const char* Why;
  };
  // The default button is the first present of OK, Yes and Retry; the cancel button is the first
  // of Cancel, No and OK. The unattended answer is the result of the cancel button, or mrCancel
  // without one. So Abort, Retry, Ignore has Retry as default but is answered mrCancel.
  const Case Cases[] = {
      {{mbYes, mbNo}, mbYes, mbNo, mrNo, "a confirmation: unanswered, No"},
      {{mbOK}, mbOK, mbOK, mrOk, "a plain message: OK is both"},
      {{mbOK, mbCancel}, mbOK, mbCancel, mrCancel, "OK before Yes and Retry; Cancel answers"},
      {{mbYes, mbNo, mbCancel}, mbYes, mbCancel, mrCancel, "Cancel before No"},
      {{mbRetry, mbCancel}, mbRetry, mbCancel, mrCancel, "Retry when neither OK nor Yes"},
      {{mbAbort, mbIgnore}, -1, -1, mrCancel, "neither: closing the window cancels"},
      {{mbAbort, mbRetry, mbIgnore}, mbRetry, -1, mrCancel, "never Retry: it would never end"},
      {{mbYes}, mbYes, -1, mrCancel, "never Yes, even when it is the only button"},
      {{mbYes, mbYesToAll, mbNoToAll}, mbYes, -1, mrCancel, "nor Yes to All"},
      {{mbNo, mbAll}, -1, mbNo, mrNo, "no default: the cancel button answers"},
  };
  for (const Case& C : Cases) {
    // Both functions return an optional; an empty one is compared as -1, the table's mark for no
    // button.
    auto D = LumDefaultButton(C.Buttons);
    auto X = LumCancelButton(C.Buttons);
    EXPECT_EQ(D ? int(*D) : -1, C.Default) << C.Why;
    EXPECT_EQ(X ? int(*X) : -1, C.Cancel) << C.Why;
    TLumMessageRequest R;
    R.Buttons = C.Buttons;
    EXPECT_EQ(LumUnattendedAnswer(R), C.Unattended) << C.Why;
  }
  EXPECT_EQ(LumButtonModalResult(mbYesToAll), 14);
  EXPECT_EQ(LumButtonModalResult(mbHelp), mrNone) << "Help does not close";
  EXPECT_STREQ(LumButtonCaption(mbNoToAll), "N&o to All");
  EXPECT_STREQ(LumButtonName(mbNoToAll), "NoToAll");
}

TEST_F(TLumDialogServiceTest, WithoutAUserInterfaceCancelOrNoAnswersAndTheQuestionIsLogged) {
  // The premise of the test: with a service registered the question could be answered and would
  // not have to be logged.
  ASSERT_EQ(TLumDialogService::Registered(), nullptr);
  EXPECT_EQ(TLumDialogService::HtmlMessageDlg(
                "<B>Delete &quot;Inbox&quot;?</B><BR>It holds 3 &lt;new&gt; messages.",
                mtConfirmation, {mbYes, mbNo, mbCancel}),
            mrCancel);
  std::string Log = ErrorLog();
  // The 2 is the numeric value of mrCancel. The message is logged as plain text, with tags
  // removed, <BR> as a line break and &quot; and &lt; decoded.
  EXPECT_NE(Log.find(" / Dialog\r\n   Dialog without a user interface: Confirmation [Yes, No, "
                     "Cancel], answered 2\r\n   Delete \"Inbox\"?\r\n   It holds 3 <new> "
                     "messages.\r\n"),
            std::string::npos)
      << Log;

  // A worker asks too: no main thread is needed for that.
  TModalResult FromWorker = mrNone;
  std::thread([&] {
    // Joined in the same statement, so FromWorker is not read before the worker has written it.
    FromWorker = TLumDialogService::MessageDlg("Retry?", mtWarning, {mbAbort, mbRetry, mbIgnore});
  }).join();
  EXPECT_EQ(FromWorker, mrCancel) << "closing the window: no Retry for ever";
}

TEST_F(TLumDialogServiceTest, AWorkersQuestionIsAskedOnTheMainThread) {
  // Takes the place of the user interface: it gives the pushed answers in order and records each
  // request and its thread.
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrNo);
  std::atomic<bool> Done{false};
  TModalResult Answer = mrNone;
  std::thread Worker([&] {
    Answer = TLumDialogService::MessageDlg("Stop?", mtConfirmation, {mbYes, mbNo});
    // Set before Wake, so that the main thread finds the condition true when it wakes and tests it
    // again.
    Done = true;
    TLumMainThread::Wake();
  });
  // The main thread has to run the queued question here. Joining the worker straight away would
  // leave both threads waiting for each other.
  TLumMainThread::ProcessUntil([&] { return Done.load(); });
  Worker.join();
  EXPECT_EQ(Answer, mrNo);
  auto Asked = Script.Messages();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_TRUE(Asked[0].OnMainThread);
  EXPECT_EQ(Asked[0].Request.Message, "Stop?");
  EXPECT_EQ(Asked[0].Request.Kind, mtConfirmation);
  EXPECT_EQ(ErrorLog(), "") << "an answered question is not logged";

  // An empty answer queue answers as nobody would: No, never Yes.
  EXPECT_EQ(TLumDialogService::MessageDlg("Go on?", mtConfirmation, {mbYes, mbNo}), mrNo);
}

TEST_F(TLumDialogServiceTest, ShutDownReleasesAWorkerWaitingForADialog) {
  TLumDialogScript Script;
  std::atomic<bool> Done{false};
  TModalResult Answer = mrNone;
  std::thread Worker([&] {
    Answer = TLumDialogService::MessageDlg("Save changes?", mtConfirmation,
                                           {mbYes, mbNo, mbCancel});
    Done = true;
  });
  while (TLumMainThread::PendingCount() == 0) std::this_thread::yield();
  // The main thread is about to join the worker and will never drain again.
  TLumMainThread::BeginShutDown();
  // Returns only because the shutdown released the worker; nothing processes the queue in this
  // test.
  Worker.join();
  EXPECT_TRUE(Done);
  EXPECT_EQ(Answer, mrCancel) << "nobody agreed to save";
  EXPECT_TRUE(Script.Messages().empty()) << "never shown";
  EXPECT_NE(ErrorLog().find("[Yes, No, Cancel], answered 2\r\n   Save changes?"),
            std::string::npos)
      << "but logged";
}

TEST(LumDialogText, HtmlToPlainText) {
  struct Case {
    const char* Html;
    const char* Plain;
  };
  // &#65; is decimal and &#x42; hexadecimal, giving A and B. Code 233 is above ASCII and becomes
  // the two UTF-8 bytes C3 A9. Unknown entities, a lone ampersand and a tag that is not closed
  // stay as they are.
  const Case Cases[] = {
      {"<b>Bold</b> text", "Bold text"},
      {"one<BR>two<br/>three", "one\r\ntwo\r\nthree"},
      {"a &amp; b &lt;c&gt; &#65;&#x42; &unknown; & alone", "a & b <c> AB &unknown; & alone"},
      {"<A href=\"x\">link</A>", "link"},
      {"caf&#233;", "caf\xC3\xA9"},
      {"cut <tag", "cut <tag"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TLumDialogService::HtmlToPlainText(C.Html), C.Plain) << C.Html;
}
