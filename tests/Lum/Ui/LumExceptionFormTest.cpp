/*
 * Drives the real exception dialog and checks what it shows, logs and hands on. A modal dialog
 * blocks its caller, so each test sets up a TModalScript first; its steps run while the dialog is
 * open, record what they see and must close it. Handle wraps this for exceptions thrown on the
 * main thread: throw, catch, pass to TLumExceptionHandler, return the message text. Expectations
 * on the dialog's contents follow after it has closed, from copies such as TSeen. The fixture
 * gives each test its own error log, so that entries can be counted.
 */
#include "Lum/Ui/LumExceptionForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumThread.h"
#include "Lum/Ui/LumLogViewerForm.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Support/KfTestEnv.h"

namespace {

size_t CountOf(const std::string& Text, const std::string& Part) {
  size_t N = 0;
  for (size_t P = Text.find(Part); P != std::string::npos; P = Text.find(Part, P + 1)) ++N;
  return N;
}

// What a person sees of the exception dialog.
struct TSeen {
  bool Expanded = false;
  bool MoreInfo = false;
  bool CheckForSolution = false;
  bool Ok = false;
  bool Close = false;
  bool Send = false;
  std::string Icon;
  std::string Caption;
  std::string Message;
  std::string Titles;
  std::string Info;
  size_t LogEntriesWhileOpen = 0;
};

// Must run while the dialog is open: isVisible is false for a control whose window or parent is
// hidden, whatever its own setting. The strings are copies, so they stay valid after the form is
// gone.
TSeen Look(TLumExceptionForm* F) {
  TSeen S;
  S.Expanded = F->ExceptionInfoVisible() && F->PanelBottom->isVisible();
  S.MoreInfo = F->LabelMoreInfo->isVisible();
  S.CheckForSolution = F->LabelCheckForSolution->isVisible();
  S.Ok = F->ButtonOk->isVisible();
  S.Close = F->ButtonClose->isVisible();
  S.Send = F->ButtonSend->isVisible();
  S.Icon = F->ImageIcon->accessibleName().toStdString();
  S.Caption = F->windowTitle().toStdString();
  S.Message = F->MemoMessage->toPlainText().toStdString();
  S.Titles = F->MemoTitle->toPlainText().toStdString();
  S.Info = F->MemoInfo->toPlainText().toStdString();
  return S;
}

// Clicks whichever of OK and Close the form shows.
void CloseForm(TLumExceptionForm* F) {
  (F->ButtonOk->isVisible() ? F->ButtonOk : F->ButtonClose)->click();
}

// qobject_cast gives null for null and for another class of dialog. The failure is recorded but
// does not stop the test, so the null comes back to the caller, and Handle then skips its step.
TLumExceptionForm* AsForm(QWidget* W) {
  auto* F = qobject_cast<TLumExceptionForm*>(W);
  EXPECT_NE(F, nullptr) << (W ? W->metaObject()->className() : "no dialog");
  return F;
}

// Each test writes its own error log in a fresh application-data folder.
class LumExceptionFormTest : public testing::Test {
 protected:
  // The singleton is freed after the variable is set, so that the next Instance() call builds the
  // environment anew and FErrorLog lies in the new folder.
  void SetUp() override {
    FSavedDataHome = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("exceptionform").c_str(), 1);
    TLumEnvironment::FreeSingleton();
  }
  // The send and check functions are cleared because a test registers lambdas that refer to its
  // local variables, which no longer exist here. The environment is freed again so that no later
  // test goes on with this test's folder.
  void TearDown() override {
    TLumExceptionForm::SetErrorSendForm({});
    TLumExceptionForm::SetErrorCheckForm({});
    TLumExceptionHandler::FreeInstance();
    TLumEnvironment::FreeSingleton();
    setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
  }
  std::string ErrorLog() { return KfReadFile(TLumEnvironment::Instance().FErrorLog); }
  size_t LogEntries() { return CountOf(ErrorLog(), "(KEP Vazo "); }

  // Raises, handles with the default display, and lets Step look at the dialog and close it.
  template <typename Raise>
  std::string Handle(Raise&& R, const std::function<void(TLumExceptionForm*)>& Step,
                     bool* StepRan = nullptr) {
    // Has to exist before HandleException, which returns only when the dialog has closed; a Step
    // that does not close the form would leave it waiting. If R throws nothing, no dialog appears,
    // Text stays empty and the check of Finished() fails.
    TModalScript Script({[&](QWidget* W) {
      if (TLumExceptionForm* F = AsForm(W)) Step(F);
    }});
    std::string Text;
    try {
      R();
    } catch (...) {
      // The exception is not passed as an argument: the handler has to be called inside the catch
      // block, where it is still the current one.
      Text = TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultMessage);
    }
    if (StepRan) *StepRan = Script.Finished();
    EXPECT_TRUE(Script.Finished()) << "no dialog was shown";
    return Text;
  }

  std::string FSavedDataHome;
};

}  // namespace

TEST_F(LumExceptionFormTest, EachClassShowsAsThePartSays) {
  struct Case {
    std::function<void()> Raise;
    bool Expanded;
    bool MoreInfo;
    bool CheckForSolution;
    const char* Icon;
    bool Logged;
    const char* Why;
  };
  const Case Cases[] = {
      {[] { throw ELumMessage("The search found nothing"); }, false, false, false, "Warning",
       false, "a user message: a message box, not logged"},
      {[] { throw ELumError("The catalog is read-only"); }, false, true, false, "Warning", false,
       "an application error: collapsed with More info, not logged"},
      {[] { throw ELumLoggedError("The store went away"); }, false, true, false, "Warning", true,
       "a logged error: collapsed, logged"},
      {[] { throw std::runtime_error("vector index out of range"); }, true, false, false, "Error",
       true, "anything else: the full report, logged"},
      {[] { throw ELumNamedError("Lookup failed", "Lookup", 42, "Srv", ""); }, false, false, true,
       "Warning", false, "a named error without article: the solution link instead"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    const size_t Before = LogEntries();
    TSeen Seen;
    Handle(C.Raise, [&](TLumExceptionForm* F) {
      Seen = Look(F);
      Seen.LogEntriesWhileOpen = LogEntries();
      CloseForm(F);
    });
    EXPECT_EQ(Seen.Expanded, C.Expanded);
    EXPECT_EQ(Seen.MoreInfo, C.MoreInfo);
    EXPECT_EQ(Seen.CheckForSolution, C.CheckForSolution);
    EXPECT_EQ(Seen.Icon, C.Icon);
    EXPECT_EQ(Seen.Caption, "KEP Vazo Error");
    // OK belongs to the collapsed form, Close and Send to the expanded one, so OK and Close do not
    // show together; CloseForm relies on this.
    EXPECT_EQ(Seen.Ok, !C.Expanded);
    EXPECT_EQ(Seen.Close, C.Expanded);
    EXPECT_EQ(Seen.Send, C.Expanded);
    EXPECT_EQ(Seen.LogEntriesWhileOpen, Before) << "the entry is written after the dialog closed";
    EXPECT_EQ(LogEntries(), Before + (C.Logged ? 1 : 0));
  }
}

TEST_F(LumExceptionFormTest, UnexpectedExceptionShowsItsReportAndIsLogged) {
  TSeen Seen;
  const std::string Text =
      Handle([] { throw std::out_of_range("vector::_M_range_check"); },
             [&](TLumExceptionForm* F) {
               Seen = Look(F);
               CloseForm(F);
             });
  // The thrown text has no final period; one is added, in the dialog, the returned text and the
  // log alike.
  EXPECT_EQ(Text, "vector::_M_range_check.");
  EXPECT_EQ(Seen.Message, "vector::_M_range_check.");
  EXPECT_NE(Seen.Titles.find("Error class:"), std::string::npos) << Seen.Titles;
  EXPECT_NE(Seen.Titles.find("Error signature:"), std::string::npos) << Seen.Titles;
  EXPECT_NE(Seen.Info.find("out_of_range"), std::string::npos) << Seen.Info;
  const std::string Log = ErrorLog();
  EXPECT_NE(Log.find("out_of_range"), std::string::npos) << Log;
  EXPECT_NE(Log.find("vector::_M_range_check."), std::string::npos) << Log;
}

TEST_F(LumExceptionFormTest, MoreInfoExpandsToTheErrorInformation) {
  TSeen Before, After;
  int HeightBefore = 0, HeightAfter = 0;
  Handle([] { throw ELumError("The catalog is read-only"); },
         [&](TLumExceptionForm* F) {
           Before = Look(F);
           HeightBefore = F->height();
           // Emitting the signal stands for a click on the link. The form is looked at directly
           // afterwards, so the expansion has to happen inside the signal and not in a later
           // event.
           emit F->LabelMoreInfo->linkActivated(QStringLiteral("MoreInfo"));
           After = Look(F);
           HeightAfter = F->height();
           CloseForm(F);
         });
  EXPECT_FALSE(Before.Expanded);
  EXPECT_TRUE(After.Expanded);
  EXPECT_FALSE(After.Ok);
  EXPECT_FALSE(After.MoreInfo);
  EXPECT_TRUE(After.Close);
  EXPECT_TRUE(After.Send);
  EXPECT_GT(HeightAfter, HeightBefore);
  // Without error code information there are two lines, each title with its colon.
  EXPECT_EQ(After.Titles, "Error class:\nError signature:");
  EXPECT_EQ(After.Info.substr(0, After.Info.find('\n')), "ELumError");
}

TEST_F(LumExceptionFormTest, KeysExpandEvenAMessage) {
  struct Case {
    int Key;
    Qt::KeyboardModifiers Mods;
    bool Expands;
    const char* Why;
  };
  const Case Cases[] = {
      {Qt::Key_X, Qt::ControlModifier | Qt::AltModifier, true, "Ctrl+Alt+X"},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, true, "Ctrl+Shift+Z"},
      {Qt::Key_X, Qt::ControlModifier, false, "Ctrl+X alone"},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, false,
       "exactly those modifiers"},
  };
  for (const Case& C : Cases) {
    // Starts as true so that a step that never ran fails the rows that expect false; for the
    // others Handle reports the missing dialog.
    bool Expanded = true;
    Handle([] { throw ELumMessage("Nothing found"); },
           [&](TLumExceptionForm* F) {
             // The form sees the key first, wherever the focus is.
             QKeyEvent Press(QEvent::KeyPress, C.Key, C.Mods);
             // The event goes to the OK button, not to the form, yet the form has to react to it.
             // sendEvent delivers it at once, so the state can be read right below.
             QApplication::sendEvent(F->ButtonOk, &Press);
             LumUiReleaseKeys(F->ButtonOk);
             Expanded = F->ExceptionInfoVisible();
             CloseForm(F);
           });
    EXPECT_EQ(Expanded, C.Expands) << C.Why;
  }
}

TEST_F(LumExceptionFormTest, KnowledgeBaseArticleFollowsTheMessage) {
  TSeen Seen;
  // The last argument is the article text. With it the dialog offers More info; with an empty one,
  // as in EachClassShowsAsThePartSays, it offers the solution link.
  Handle([] { throw ELumNamedError("Lookup failed", "Lookup", 42, "Srv", "See article KB-17."); },
         [&](TLumExceptionForm* F) {
           Seen = Look(F);
           CloseForm(F);
         });
  EXPECT_EQ(Seen.Message, "Lookup failed.\n\nSee article KB-17.");
  EXPECT_FALSE(Seen.CheckForSolution);
  EXPECT_TRUE(Seen.MoreInfo);
}

TEST_F(LumExceptionFormTest, MessageAreaFollowsItsLines) {
  int Lines = 0, MemoHeight = 0, LineHeight = 0;
  QRect Before, After;
  QRect OkBefore, OkAfter;
  Handle([] { throw ELumError("one\ntwo\nthree\nfour\nfive"); },
         [&](TLumExceptionForm* F) {
           Lines = F->MessageLineCount();
           MemoHeight = F->MemoMessage->height();
           const QFontMetrics M(F->MemoMessage->font());
           // The larger of the two, since a font with negative leading has a line spacing below
           // its height. Five lines of 16 pixels then need 80.
           LineHeight = std::max(M.height(), M.lineSpacing());
           Before = F->geometry();
           OkBefore = F->ButtonOk->geometry();
           F->ResizeControls();  // as a repaint does: nothing changed, nothing moves
           F->repaint();
           QCoreApplication::processEvents();
           After = F->geometry();
           OkAfter = F->ButtonOk->geometry();
           CloseForm(F);
         });
  EXPECT_EQ(Lines, 5);
  EXPECT_EQ(MemoHeight, 5 * LineHeight);
  EXPECT_EQ(Before, After);
  EXPECT_EQ(OkBefore, OkAfter);
  EXPECT_GE(OkBefore.top(), MemoHeight) << "the OK button stays below the message";
}

TEST_F(LumExceptionFormTest, ReportLinkOpensTheReportViewer) {
  std::string Caption, Report;
  // Two dialogs are open, one on top of the other, and each step serves one. The first step opens
  // the viewer, the second closes it and then the exception form below it.
  TModalScript Script({[&](QWidget* W) {
                         TLumExceptionForm* F = AsForm(W);
                         // Queued, so that this step returns before the viewer's own loop runs.
                         QTimer::singleShot(0, F, [F] {
                           emit F->LabelReport->linkActivated(QStringLiteral("ErrorReport"));
                         });
                       },
                       [&](QWidget* W) {
                         auto* V = qobject_cast<TLumLogViewerForm*>(W);
                         ASSERT_NE(V, nullptr);
                         Caption = V->windowTitle().toStdString();
                         Report = V->MemoReport->toPlainText().toStdString();
                         V->ButtonClose->click();
                         // Queued, because the viewer's loop has to end before the exception form
                         // is the active modal widget again. Without this close HandleException
                         // would not return.
                         QTimer::singleShot(0, [] {
                           CloseForm(AsForm(QApplication::activeModalWidget()));
                         });
                       }});
  try {
    throw std::logic_error("broken invariant");
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
  }
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Caption, "Error Report Contents");
  EXPECT_NE(Report.find("broken invariant"), std::string::npos) << Report;
}

TEST_F(LumExceptionFormTest, SendAndCheckHandTheExceptionOn) {
  std::string Sent, Checked;
  TLumExceptionForm::SetErrorSendForm(
      [&](const TLumExceptionDialogRequest& R) { Sent = R.ReportId; });
  TLumExceptionForm::SetErrorCheckForm(
      [&](const TLumExceptionDialogRequest& R) { Checked = R.ClassName; });

  // The request is filled by hand, so the dialog runs without an exception or the handler. It is
  // used for both dialogs; ReportId keeps its value, and the fields set in between turn the
  // expanded report into a collapsed error.
  TLumExceptionDialogRequest R;
  R.DisplayFlags = lumDisplayAsException;
  R.Expanded = true;
  R.Message = "Broken.";
  R.ClassName = "std::logic_error";
  R.ReportId = "0C6A5E0E-1D4B-4F55-9B7A-2C9E1D2A3B4C";
  {
    TModalScript Script({[](QWidget* W) { AsForm(W)->ButtonSend->click(); }});
    const TLumExceptionDialogAnswer A = TLumExceptionForm::CreateAndShowModal(R);
    EXPECT_EQ(A.Action, lumExceptionDialogSendReport);
    EXPECT_EQ(A.ModalResult, mrOk);
    EXPECT_TRUE(A.Expanded);
  }
  EXPECT_EQ(Sent, R.ReportId);

  R.DisplayFlags = lumDisplayAsError;
  R.Expanded = false;
  R.ShowCheckForSolution = true;
  R.ClassName = "ELumNamedError";
  {
    TModalScript Script({[](QWidget* W) {
      emit AsForm(W)->LabelCheckForSolution->linkActivated(QStringLiteral("Check"));
    }});
    const TLumExceptionDialogAnswer A = TLumExceptionForm::CreateAndShowModal(R);
    EXPECT_EQ(A.Action, lumExceptionDialogCheckSolution);
    EXPECT_FALSE(A.Expanded);
  }
  EXPECT_EQ(Checked, "ELumNamedError");
}

namespace {

// A worker that meets an exception and hands it to its own handler.
class TFailingThread : public TLumThread {
 public:
  // Waiting in this class keeps FResult and the Execute override alive until the thread is done.
  // The test has already waited by then, so WaitFor has to cope with a second call.
  ~TFailingThread() override { WaitFor(); }
  std::string FResult;

 protected:
  void Execute() override {
    try {
      throw ELumLoggedError("The store went away");
    } catch (...) {
      // Returns only once the dialog on the main thread is closed. FResult is written by the
      // worker, so the test reads it after WaitFor.
      FResult = HandleException(lumDefaultDisplay, lumResultMessage);
    }
  }
};

}  // namespace

TEST_F(LumExceptionFormTest, WorkerExceptionIsShownOnTheMainThread) {
  bool OnMainThread = false;
  TSeen Seen;
  TModalScript Script({[&](QWidget* W) {
    OnMainThread = QThread::currentThread() == QApplication::instance()->thread();
    TLumExceptionForm* F = AsForm(W);
    Seen = Look(F);
    CloseForm(F);
  }});
  const size_t Before = LogEntries();
  TFailingThread Worker;
  Worker.Start();
  // The main thread keeps serving the worker's requests while it waits.
  Worker.WaitFor();
  EXPECT_TRUE(Script.Finished());
  EXPECT_TRUE(OnMainThread);
  EXPECT_EQ(Seen.Message, "The store went away.");
  EXPECT_FALSE(Seen.Expanded);
  EXPECT_EQ(Worker.FResult, "The store went away.");
  EXPECT_EQ(LogEntries(), Before + 1);
}

// A picture needs an open form, so it is taken before CloseForm. The ELumError opens collapsed and
// the standard exception expanded, so the two calls cover both shapes.
TEST_F(LumExceptionFormTest, Pictures) {
  Handle([] { throw ELumError("The catalog \"Mail\" is read-only and cannot be changed"); },
         [&](TLumExceptionForm* F) {
           LumUiSavePicture(F, "LumExceptionFormCollapsed.png");
           CloseForm(F);
         });
  Handle([] { throw std::out_of_range("vector::_M_range_check: __n (which is 7) >= this->size()"); },
         [&](TLumExceptionForm* F) {
           LumUiSavePicture(F, "LumExceptionFormExpanded.png");
           CloseForm(F);
         });
}
