/*
 * Checks the one-line status window and the background tasks window against the real task manager.
 * A task is queued, TLumMainThread::Drain() runs the posted start, and the test itself reports
 * completion, because its tasks do no work of their own. The manager, the status window and the
 * dialog registry are shared by the whole process, so the fixture sets them up and clears them
 * around each test. Where a window is modal, a TModalScript is prepared first and presses the
 * buttons while the opening call blocks.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "Lum/LumMainThread.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/Ui/FormStatus.h"
#include "ZuC/Ui/FormTaskStatus.h"
#include "ZuC/Ui/ZuCUi.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// A task that stays active until the test calls TaskCompleted, since Run returns without reporting
// anything. Cancel only counts, so a test can tell whether a button reached the task.
class TUiTask : public TCltTask {
 public:
  explicit TUiTask(const std::string& sName) {
    FName = sName;
    FCanCancel = true;
  }
  void Run() override {}
  void Cancel() override { ++FCancels; }
  int FCancels = 0;
};

// Reads the list as pairs of name (column 0) and state (column 1) from top to bottom, so comparing
// the result checks the order of the rows as well.
std::vector<std::pair<std::string, std::string>> Rows(QTreeWidget* Tree) {
  std::vector<std::pair<std::string, std::string>> Result;
  for (int I = 0; I < Tree->topLevelItemCount(); ++I)
    Result.emplace_back(Tree->topLevelItem(I)->text(0).toStdString(),
                        Tree->topLevelItem(I)->text(1).toStdString());
  return Result;
}

class StatusWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Freed here as well as in TearDown, so a test starts without tasks or an enabled state left
    // over from elsewhere in the process.
    TCltTaskManager::FreeSingleton();
    TLumMainThread::Initialize();
    InitializeZuCUi();
  }
  void TearDown() override {
    // A test that stopped at an ASSERT may have left the window open. It is closed, and pending
    // events are run, while the UI and the main thread queue still exist.
    TFormStatus::CloseAndFree();
    QApplication::processEvents();
    FinalizeZuCUi();
    TCltTaskManager::FreeSingleton();
    TLumMainThread::Finalize();
  }
  static TCltTaskManager& Manager() { return TCltTaskManager::Instance(); }
};

TEST_F(StatusWindowsTest, StatusWindowIsOneWindowShownWithoutWaiting) {
  TFormStatus::ShowState("nobody sees this");  // no window: nothing
  TFormStatus::UpdateForm();
  EXPECT_EQ(TFormStatus::Instance(), nullptr);

  TFormStatus::CreateAndShow(QGuiApplication::primaryScreen());
  TFormStatus* First = TFormStatus::Instance();
  ASSERT_NE(First, nullptr);
  TFormStatus::CreateAndShow();
  EXPECT_EQ(TFormStatus::Instance(), First) << "shown twice: the same window";
  EXPECT_TRUE(First->isVisible());
  EXPECT_FALSE(First->isModal());
  TFormStatus::ShowState("Opening catalog...");
  EXPECT_EQ(First->LabelState->text().toStdString(), "Opening catalog...");
  // "%0:s" is a format placeholder; finding it in the title would mean the title was shown without
  // being filled in.
  EXPECT_EQ(First->windowTitle().toStdString().find("%0:s"), std::string::npos);
  LumUiSavePicture(First, "FormStatus.png");
  TFormStatus::CloseAndFree();
  QApplication::processEvents();
  EXPECT_EQ(TFormStatus::Instance(), nullptr);
}

// Steps that close their status window and the next that opens one at once (creating a
// catalog, then opening it): the closed window is deleted later and must not take the new
// one along, which would then never close.
TEST_F(StatusWindowsTest, AClosedWindowDeletedLaterLeavesTheNextOneInPlace) {
  // No events may be processed between these calls: the first window has to be still awaiting
  // deletion when the second is created.
  TFormStatus::CreateAndShow();
  TFormStatus::ShowState("Creating catalog...");
  TFormStatus::CloseAndFree();
  TFormStatus::CreateAndShow();
  TFormStatus::ShowState("Opening catalog...");
  TFormStatus* Second = TFormStatus::Instance();
  ASSERT_NE(Second, nullptr);
  // processEvents() can leave deferred deletions waiting when no event loop is running, so they
  // are delivered explicitly by type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  ASSERT_EQ(TFormStatus::Instance(), Second);
  // QPointer turns null when its object is destroyed, which lets the last check notice the
  // deletion without touching the window. Second itself may be read only until the deferred
  // deletion is delivered.
  QPointer<TFormStatus> Watch(Second);
  TFormStatus::CloseAndFree();
  EXPECT_FALSE(Second->isVisible()) << "the status window of the open closes";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Watch.isNull());
}

TEST_F(StatusWindowsTest, TasksWindowListsActiveThenQueuedAndFollowsCompletion) {
  Manager().SetEnabled(true);
  auto* Sync = new TUiTask("Synchronize");
  auto* Index = new TUiTask("Word index");
  auto* Organize = new TUiTask("Organize folders");
  Manager().QueueTask(Sync, false);
  // Starts Synchronize before the others are queued, so that they find an active task and have to
  // wait behind it.
  TLumMainThread::Drain();
  Manager().QueueTask(Index, false);
  Manager().QueueTask(Organize, false);
  Manager().ScheduleTask(new TUiTask("Later"), 1e9);  // scheduled tasks are not listed
  TLumMainThread::Drain();  // the posted starts find the active task still running
  Manager().SetEnabled(false);  // nothing starts once it completes

  TFormTaskStatus Form;
  Form.Initialize("<B>Your request has been queued.</B> Click OK to continue working while the tasks run.");
  Form.show();
  EXPECT_EQ(Rows(Form.TreeTasks),
            (std::vector<std::pair<std::string, std::string>>{
                {"Synchronize", "Active"}, {"Word index", "Queued"}, {"Organize folders", "Queued"}}));
  EXPECT_TRUE(Form.ButtonCancelTask->isEnabled());
  LumUiSavePicture(&Form, "FormTaskStatus.png");

  // The worker completes and frees its task; the window learns it through a posted reload.
  const int Loads = Form.FLoadCount;
  // Completion comes before the delete: the manager must let go of the task while the pointer is
  // still valid. The posted reload arrives after the delete and so must not depend on the finished
  // task.
  Manager().TaskCompleted(Sync);
  delete Sync;
  EXPECT_EQ(Form.FLoadCount, Loads) << "the listener only posts";
  QApplication::processEvents();
  // Exactly one reload for one completion.
  EXPECT_EQ(Form.FLoadCount, Loads + 1);
  EXPECT_EQ(Rows(Form.TreeTasks),
            (std::vector<std::pair<std::string, std::string>>{{"Word index", "Queued"},
                                                              {"Organize folders", "Queued"}}));
  // No active task: the button is enabled for the queued first row but cancels nothing.
  EXPECT_TRUE(Form.ButtonCancelTask->isEnabled());
  Form.ButtonCancelTask->click();
  EXPECT_EQ(Index->FCancels, 0);
  // The two are "Word index" and "Organize folders"; the scheduled "Later" is not counted.
  EXPECT_EQ(Manager().GetTaskCount(), 2);
  Manager().CancelAllTasks();
}

TEST_F(StatusWindowsTest, CancelButtonCancelsTheActiveTask) {
  Manager().SetEnabled(true);
  auto* Sync = new TUiTask("Synchronize");
  Manager().QueueTask(Sync, false);
  TLumMainThread::Drain();
  TFormTaskStatus Form;
  Form.Initialize("");
  // The form has not been shown, so isVisible() would be false in any case. isVisibleTo() tells
  // whether the panel would appear with the form, and an empty message hides it.
  EXPECT_FALSE(Form.PanelTop->isVisibleTo(&Form));
  Form.ButtonCancelTask->click();
  EXPECT_EQ(Sync->FCancels, 1);
  // The click reaches the task at once, but the new state reaches the list through the event
  // queue. The row then stays, marked "Cancelled", until the task reports completion.
  QApplication::processEvents();
  EXPECT_EQ(Rows(Form.TreeTasks)[0].second, "Cancelled");
  Manager().TaskCompleted(Sync);
  delete Sync;
}

TEST_F(StatusWindowsTest, QueuingBehindARunningTaskShowsTheTasksWindowModally) {
  Manager().SetEnabled(true);
  auto* Sync = new TUiTask("Synchronize");
  // Passing true asks for the tasks window, yet none opens here because no other task is running.
  // The same argument opens it for the second task below.
  Manager().QueueTask(Sync, true);
  TLumMainThread::Drain();
  std::string Title, Top;
  // Must exist before the second QueueTask, which does not return until the script has pressed OK.
  // Title and text are copied out for checking after the dialog has closed.
  TModalScript Script({[&](QWidget* Dialog) {
    auto* Form = qobject_cast<TFormTaskStatus*>(Dialog);
    ASSERT_NE(Form, nullptr);
    Title = Form->windowTitle().toStdString();
    Top = Form->LabelTop->text().toStdString();
    Form->ButtonOK->click();
  }});
  Manager().QueueTask(new TUiTask("Word index"), true);
  EXPECT_TRUE(Script.Finished());
  EXPECT_NE(Title.find(" - Tasks"), std::string::npos) << Title;
  EXPECT_NE(Top.find("Your request has been queued."), std::string::npos);
  Manager().TaskCompleted(Sync);
  delete Sync;
  Manager().CancelAllTasks();
}

// Tools > Background Tasks > View Tasks reaches the window through the dialog registry, which
// the program's start-up fills; without it the command stays disabled.
TEST_F(StatusWindowsTest, ViewTasksOpensTheTasksWindowWithoutAMessage) {
  Manager().SetEnabled(true);
  auto* Sync = new TUiTask("Synchronize");
  Manager().QueueTask(Sync, true);
  TLumMainThread::Drain();
  ASSERT_TRUE(TCltDialogRegistry::IsRegistered("TaskStatus"));
  std::vector<std::pair<std::string, std::string>> Listed;
  // Starts as true so that the final check passes only if the script ran and found the panel
  // hidden.
  bool bTopShown = true;
  TModalScript Script({[&](QWidget* Dialog) {
    auto* Form = qobject_cast<TFormTaskStatus*>(Dialog);
    ASSERT_NE(Form, nullptr);
    Listed = Rows(Form->TreeTasks);
    bTopShown = Form->PanelTop->isVisibleTo(Form);
    LumUiSavePicture(Form, "ViewTasks.png");
    Form->ButtonOK->click();
  }});
  EXPECT_TRUE(TCltDialogRegistry::Show("TaskStatus"));
  EXPECT_TRUE(Script.Finished());
  ASSERT_EQ(Listed.size(), 1u);
  EXPECT_EQ(Listed[0].first, "Synchronize");
  EXPECT_FALSE(bTopShown) << "no message above the list";
  Manager().TaskCompleted(Sync);
  delete Sync;
  // Finalizing takes the registration away again. The UI is then initialized once more so that the
  // call in TearDown has something to finalize.
  FinalizeZuCUi();
  EXPECT_FALSE(TCltDialogRegistry::IsRegistered("TaskStatus"));
  InitializeZuCUi();
}

TEST_F(StatusWindowsTest, SubjectRuleActionTexts) {
  EXPECT_STREQ(ActionWorking[saDelete], "Subject rule deleting...");
  EXPECT_STREQ(ActionDone[saExecute], "Subject rule updated");
}

}  // namespace
