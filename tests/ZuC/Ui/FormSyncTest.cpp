// The synchronise dialog over two Maildir stores, and the status window of a foreground run
// fed by hand the way the worker feeds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <memory>
#include <string>

#include "Lum/LumMainThread.h"
#include "Lum/LumUrl.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncStores.h"
#include "ZuC/Ui/FormSync.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// Gives each test a catalog configuration in a temporary directory. Tests that need stores call
// Logon themselves; the status window tests do without a session.
class FormSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    TLumMainThread::Initialize();
    PlatMapiSetLogHandler([](const std::string&) {});
    // Any earlier instance must go before the constructor below installs the new one. FConfig only
    // borrows it, and FreeSingleton in TearDown ends its life.
    TSrvCatalogConfig::FreeSingleton();
    FCatalog = KfTestEnv::MakeTempDir("formsync");
    FConfig = new TSrvCatalogConfig(FCatalog.string());  // the process-wide instance
  }
  void TearDown() override {
    // The box handler captures locals of the test body, which are gone by now, so it is removed
    // first. The session is freed here while FA and FB, destroyed only with the fixture, still
    // keep their Maildir folders.
    TCltSyncTask::SetMessageBox(nullptr);
    TMdoSession::FreeSingleton();
    TSrvCatalogConfig::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
    TLumMainThread::Finalize();
  }

  // Store 1 "Mail A" (group 1), store 2 "Mail B" (group 0).
  void Logon() {
    FA = std::make_unique<TMapiTestStore>("formsynca");
    FB = std::make_unique<TMapiTestStore>("formsyncb");
    WriteMapiTestProfile("FormSync", {{FA->Root().string(), "Mail A", true}, {FB->Root().string(), "Mail B"}});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("FormSync", false, true);
    ASSERT_EQ(S.GetStoreCount(), 2);
    TSrvCatalogConfigLock Lock;
    for (int i = 0; i < 2; ++i) {
      S.GetStore(i)->SetIsActive(true);
      // The session's store and its configuration entry are tied together by the same id, i + 1.
      // The tests later use these ids in FindStore, so index 0 is store 1.
      S.GetStore(i)->SetStoreId(uint32_t(i + 1));
      TSrvStoreConfig* C = Lock.Config()->CreateStore(uint32_t(i + 1));
      C->FName = S.GetStore(i)->FName;
      C->FStoreState = srvStoreEnabled;
      // Group 1 is what makes the dialog tick a store at the start, so Mail A begins checked and
      // Mail B unchecked.
      C->FSyncGroup = i == 0 ? 1 : 0;
    }
  }

  std::filesystem::path FCatalog;
  TSrvCatalogConfig* FConfig = nullptr;
  std::unique_ptr<TMapiTestStore> FA, FB;
};

TEST_F(FormSyncTest, ListsTheEnabledStoresAndQueuesTheCheckedOnes) {
  Logon();
  auto Context = TCltSyncTask::CreateContext(zuSyncFast, true);
  TFormSync Form;
  Form.Initialize(Context.get());
  ASSERT_EQ(Form.TreeStores->topLevelItemCount(), 2);
  EXPECT_EQ(Form.TreeStores->topLevelItem(0)->text(0).toStdString(), "Mail A");
  EXPECT_EQ(Form.TreeStores->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(Form.TreeStores->topLevelItem(1)->checkState(0), Qt::Unchecked);
  EXPECT_TRUE(Form.TreeStores->topLevelItem(0)->font(0).bold()) << "the default store";
  // A remaining placeholder would mean that the caption was shown without its argument filled in.
  EXPECT_EQ(Form.windowTitle().toStdString().find("%0:s"), std::string::npos);
  Form.show();
  LumUiSavePicture(&Form, "FormSync.png");

  // Mail B starts unchecked, so the two requests expected below show that this call reached both
  // stores.
  Form.SelectUnselectAllClick(true);
  Form.CheckBackground->setChecked(false);
  Form.ButtonFullSyncClick();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  // The context was created as a fast background run, so both this value and BackgroundSync must
  // have been overwritten by the dialog.
  EXPECT_EQ(Context->SyncType, zuSyncFull);
  EXPECT_FALSE(Context->BackgroundSync);
  EXPECT_EQ(Context->SyncStoresObject->FSyncRequests.size(), 2u);
}

TEST_F(FormSyncTest, TheExplanationsLinksOpenTheSyncHelpAndTheGeneralOptions) {
  Logon();
  auto Context = TCltSyncTask::CreateContext(zuSyncFast, true);
  TFormSync Form;
  Form.Initialize(Context.get());
  // The services are process-wide and the replacement refers to the local Help vector, so the
  // saved set is put back before the test ends. The options handler is cleared for the same
  // reason.
  const TLumUrlServices SavedUrls = TLumUrl::Services();
  TLumUrlServices Urls = SavedUrls;
  std::vector<int> Help;
  Urls.ShowHelp = [&](int Topic) { Help.push_back(Topic); };
  TLumUrl::SetServices(Urls);
  std::vector<TZuSession*> Options;
  TFormSync::SetOptionsDialog([&](TZuSession* Session) { Options.push_back(Session); });
  // As the person clicks them in the label's text.
  for (const char* Link : {"help", "options"}) {
    // The signal is emitted by hand and would arrive even for a link the label does not contain,
    // so the text is checked first.
    ASSERT_TRUE(Form.LabelWhatIs->text().contains(QString("href=\"%1\"").arg(Link))) << Link;
    emit Form.LabelWhatIs->linkActivated(Link);
  }
  TLumUrl::SetServices(SavedUrls);
  TFormSync::SetOptionsDialog(nullptr);
  EXPECT_EQ(Help, std::vector<int>{42});
  EXPECT_EQ(Options, std::vector<TZuSession*>{Context->Session}) << "the options on the run's session";
}

TEST_F(FormSyncTest, OkSavesTheCheckedStoresAsTheDefaultGroupAndStartsNothing) {
  Logon();
  auto Context = TCltSyncTask::CreateContext(zuSyncFast, true);
  TFormSync Form;
  Form.Initialize(Context.get());
  // Swapping both ticks makes each store's saved group change: store 1 goes from 1 to 0 and store
  // 2 from 0 to 1.
  Form.TreeStores->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  Form.TreeStores->topLevelItem(1)->setCheckState(0, Qt::Checked);
  Form.ButtonSaveAsDefaultClick();
  // Saving closes the dialog as rejected, and together with the empty request list that means no
  // run follows.
  EXPECT_EQ(Form.result(), QDialog::Rejected);
  EXPECT_TRUE(Context->SyncStoresObject->FSyncRequests.empty());
  EXPECT_EQ(FConfig->FindStore(1)->FSyncGroup, 0);
  EXPECT_EQ(FConfig->FindStore(2)->FSyncGroup, 1);
}

TEST_F(FormSyncTest, StatusWindowShowsProgressThenTheStatistics) {
  auto Context = TCltSyncTask::CreateContext(zuSyncFull, false);
  // The context moves into the task on the next line, so this borrowed pointer is the way to reach
  // it and holds as long as Task lives.
  auto* Ctx = Context.get();
  auto Task = std::make_unique<TCltSyncTask>(std::move(Context));
  for (const char* Caption : {"Synchronize Mail A", "Cleanup Mail A", "Rebuild conversation index"}) {
    auto Step = std::make_unique<TCltSyncStep>();
    Step->Caption = Caption;
    Task->FSteps.push_back(std::move(Step));
  }
  std::vector<std::string> Boxes;
  TCltSyncTask::SetMessageBox([&](const std::string& s, bool, TCltSyncContext*) { Boxes.push_back(s); });

  // Declared after Task and Boxes, so the form is destroyed first and never outlives the task it
  // shows.
  TFormSyncStatus Form;
  Form.Initialize(Task.get());
  EXPECT_EQ(Ctx->StatusForm, &Form);
  Form.InitializeSteps(Ctx);
  QApplication::processEvents();
  ASSERT_EQ(Form.TreeSteps->topLevelItemCount(), 3);

  // The worker's report: a step whose processed count passed its total shows the count.
  Task->SetActiveStep(Task->FSteps[0].get());
  Task->FSteps[0]->TotalCount = 10;
  // With 12 processed of a planned 10, the total is raised to the count, giving "12 of 12" and not
  // "12 of 10".
  Task->FSteps[0]->ProcessCount = 12;
  Ctx->FolderPath = "Mail A\\Inbox";
  Ctx->SyncStatus = cltSyncStarted;
  Ctx->StatusChanged(true);
  // The labels are read only after the event loop has had a turn, which lets an update that was
  // queued reach the window.
  QApplication::processEvents();
  EXPECT_EQ(Form.LabelStatus->text().toStdString(), "Synchronizing...");
  EXPECT_EQ(Form.LabelProgress->text().toStdString(), "12 of 12");
  EXPECT_EQ(Form.LabelFolderPath->text().toStdString(), "Mail A\\Inbox");
  EXPECT_EQ(Form.TreeSteps->topLevelItem(0)->text(1).toStdString(), "12");
  EXPECT_EQ(Form.TreeSteps->topLevelItem(2)->text(1).toStdString(), "") << "not reached";
  // Never shown: a shown window starts the run's worker, and this run has none.
  LumUiSavePicture(&Form, "FormSyncStatus-Progress.png");

  Task->SetActiveStep(nullptr);
  // The totals are written straight into the context, as no step runs here. ErrorCount 2 feeds
  // both the status line and the single message box checked below.
  Ctx->ItemAddCount = 1234;
  Ctx->FolderAddCount = 3;
  Ctx->ErrorCount = 2;
  Ctx->SyncStatus = cltSyncCompleted;
  Ctx->StatusChanged(true);
  // The window shows the statistics from its short timer: wait for it (generously).
  const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends as soon as the button is enabled, or after 10 seconds; the check that follows then tells
  // the two apart.
  while (!Form.ButtonOK->isEnabled() && std::chrono::steady_clock::now() < Limit)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(Form.ButtonOK->isEnabled());
  EXPECT_EQ(Form.LabelStatus->text().toStdString(), "Synchronize complete - 2 errors");
  // The form itself is never shown, so isVisible() would be false for its children in any case;
  // isVisibleTo asks whether they would appear along with the form.
  EXPECT_TRUE(Form.PanelBottom->isVisibleTo(&Form));
  EXPECT_FALSE(Form.ButtonCancelSync->isVisibleTo(&Form));
  // Looks only for "234" because 1234 may be displayed with a thousands separator, as in "1,234".
  EXPECT_NE(Form.LabelItemAddCount->text().toStdString().find("234"), std::string::npos);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], "<B>2 errors occurred during synchronizing.</B><BR><BR>Click 'Show Log' to view the errors.");
  LumUiSavePicture(&Form, "FormSyncStatus-Complete.png");
  Form.accept();
}

TEST_F(FormSyncTest, StepImagesAndCountCells) {
  TCltTaskStep Step;
  struct {
    bool Active, Complete;
    uint32_t Errors;
    int32_t Image;
  } const Cases[] = {{false, false, 0, 0}, {true, false, 0, 1}, {false, true, 0, 2}, {false, true, 4, 3}};
  // One Step is reused, so each case sets all three fields and nothing carries over from the case
  // before.
  for (const auto& C : Cases) {
    Step.IsActive = C.Active;
    Step.IsComplete = C.Complete;
    Step.ErrorCount = C.Errors;
    EXPECT_EQ(TFormSyncStatus::StepImageIndex(Step), C.Image);
  }
  Step.IsActive = Step.IsComplete = false;
  EXPECT_EQ(TFormSyncStatus::StepCountText(Step, 0), "");
  EXPECT_EQ(TFormSyncStatus::StepCountText(Step, 5), "5");
  Step.IsComplete = true;
  // A zero is blank while the step is neither active nor complete, but a finished step shows "0",
  // so having found nothing to do can be told from not having run.
  EXPECT_EQ(TFormSyncStatus::StepCountText(Step, 0), "0");
}

}  // namespace
