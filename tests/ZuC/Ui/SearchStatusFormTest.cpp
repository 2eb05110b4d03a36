// The search status form on a real catalog, offscreen: a run fills "Current Search" under the
// form, and the form's button cancels a run. The search thread is held at chosen progress
// reports (the runner's notify hook) while the test looks at the form, so nothing depends on
// timing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZuC/CltSearch.h"
#include "ZuC/Ui/FormSearchStatus.h"
#include "ZuC/Ui/ZuCUi.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/TxnWordIndex.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

// Stands in for the store that the index engine reads message bodies from. FileAndIndex fills the
// map, and the engine then asks for each queued message by its id.
class TBodyReader : public IAppIndexItemReader {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    // at() throws std::out_of_range for a message without an entry, so a body must be in the map
    // before the index update asks for it.
    Item.IndexStream = FBodies.at(Summary.MessageId);
    Item.IndexCrc = 1;
    return appIndexItemRead;
  }
  std::map<int32_t, std::u16string> FBodies;
};

// Waits (without sleeping) until Done holds; false after about ten seconds.
bool WaitUntil(const std::function<bool()>& Done) {
  // The steady clock keeps the limit at ten seconds even when the wall clock is set during a run.
  const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// Looks at the shown status form on every turn of the event loop.
class TFormWatcher {
 public:
  // A timer with interval 0 fires whenever the event loop has worked off its events. It also fires
  // inside the form's own modal loop, so Each runs on the GUI thread while Search() has not yet
  // returned.
  explicit TFormWatcher(std::function<void(TFormSearchStatus*)> Each) : FEach(std::move(Each)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      // With no modal window the cast gets null and yields null, and another kind of dialog yields
      // null too, so Each receives a status form and nothing else.
      if (auto* Form = qobject_cast<TFormSearchStatus*>(QApplication::activeModalWidget()))
        FEach(Form);
    });
    FTimer.start(0);
  }

 private:
  // Declared before the timer and therefore destroyed after it, so no tick can find the callback
  // already gone.
  std::function<void(TFormSearchStatus*)> FEach;
  QTimer FTimer;
};

class TSearchStatusFormTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    InitializeZuW();
    TCltCatalogTest::SetUp();
    InitializeZuCUi();
    FReader = std::make_shared<TBodyReader>();
    TAppIndexEngine::SetItemReader(FReader);
    TZuConfiguration::Instance().DbMaxTransactionSize().SetAsInteger(100);
    TZuConfiguration::Instance().Write();
  }
  void TearDown() override {
    // The hooks capture locals of the test body by reference, and those are gone once TearDown
    // runs.
    TCltSearch::SetNotifyHook(nullptr);
    FinalizeZuCUi();
    TAppIndexEngine::SetItemReader(nullptr);
    TCltCatalogTest::TearDown();
  }

  // Files one message per body, queues each for indexing and then runs the word index update, so
  // the phrases can be searched on return. The ids come back in the order of Bodies: Id[2] belongs
  // to the third body.
  std::vector<int32_t> FileAndIndex(const std::vector<std::u16string>& Bodies) {
    std::vector<int32_t> Ids;
    Run([&](TDbTables& T, TSrvSession*) {
      for (const std::u16string& Body : Bodies) {
        // Ids grows with the loop, so three bodies get 45000, 45001 and 45002.
        TDbDataSummary S = AddMessage(T, 45000 + double(Ids.size()), u"Subject");
        TDbDataDetail D;
        D.HasVData = true;
        D.MessageId = S.MessageId;
        T.Detail->Add(D, dbDetailPrimaryKey);
        T.Detail->CheckResult();
        TAppIndexQueue::Queue(T, S.MessageId);
        FReader->FBodies[S.MessageId] = Body;
        Ids.push_back(S.MessageId);
      }
    });
    TTxnWordIndexUpdate Index;
    Process(Index);
    return Ids;
  }

  // A set, so the order of the shortcuts does not matter to the comparisons.
  std::set<int32_t> CurrentSearch() {
    std::set<int32_t> Result;
    for (const TDbDataShortcut& S : Shortcuts(zuCurrentSearchFolder)) Result.insert(S.MessageId);
    return Result;
  }

  // Returns once the run has ended, with its final status. Hook and watcher must therefore be in
  // place before the call, as nothing after it can act on the running search.
  TeCltSearchStatus Search(const std::u16string& Phrase) {
    TCltSearch Runner;
    Runner.FSearchRequest->SetSearchPhrase(Phrase);
    TTxnDataFolder Folder;
    Folder.FolderId = zuCurrentSearchFolder;
    return Runner.Execute(Folder);
  }

  std::shared_ptr<TBodyReader> FReader;
};

TEST_F(TSearchStatusFormTest, ARunUnderTheFormFillsCurrentSearch) {
  const std::vector<int32_t> Id =
      FileAndIndex({u"budget meeting", u"lunch menu", u"the new budget", u"budget draft"});
  // The thread waits at its first report of the instantiate step until the form was seen.
  std::atomic<bool> bSeen{false};
  // Called on the search thread while the watcher runs on the GUI thread, hence the atomic flag.
  // Once the flag is set, later reports of this step pass without waiting.
  TCltSearch::SetNotifyHook([&](TCltSearchContext& C) {
    if (C.SearchStep == cltSearchStepInstantiate) {
      EXPECT_TRUE(WaitUntil([&] { return bSeen.load(); }));
    }
  });
  std::set<std::string> Labels;
  std::string Title;
  TFormWatcher Watcher([&](TFormSearchStatus* Form) {
    Labels.insert(Form->LabelStatus->text().toStdString());
    if (!bSeen && Form->LabelStatus->text() == "Searching...") {
      Title = Form->windowTitle().toStdString();
      EXPECT_EQ(Form->ButtonCancel->text(), "Cancel");
      EXPECT_EQ(Form->size(), QSize(295, 64));
      LumUiSavePicture(Form, "FormSearchStatus.png");
      // Set last, because it releases the search thread: from here on the label may change and the
      // form may close, which would spoil the checks and the picture above.
      bSeen = true;
    }
  });

  EXPECT_EQ(Search(u"budget"), cltSearchCompleted);
  EXPECT_TRUE(bSeen);
  EXPECT_EQ(Title, "Search progress");
  // Bodies 0, 2 and 3 contain "budget"; "lunch menu" (Id[1]) stays out.
  EXPECT_EQ(CurrentSearch(), (std::set<int32_t>{Id[0], Id[2], Id[3]}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the form closed itself";
  EXPECT_TRUE(Labels.count("Searching...")) << "seen while running";
}

TEST_F(TSearchStatusFormTest, TheButtonCancelsTheRun) {
  const std::vector<int32_t> Id = FileAndIndex({u"budget", u"budget", u"lunch"});
  // This first search runs before the hook is set and so is not held. It leaves Id[2] in the
  // folder, and finding just that message there at the end shows that the cancelled run touched
  // nothing.
  ASSERT_EQ(Search(u"lunch"), cltSearchCompleted);
  ASSERT_EQ(CurrentSearch(), (std::set<int32_t>{Id[2]}));

  // Held in its search step until the form has shown the cancel request.
  std::atomic<bool> bCancelShown{false};
  TCltSearch::SetNotifyHook([&](TCltSearchContext& C) {
    if (C.SearchStep == cltSearchStepSearch) {
      EXPECT_TRUE(WaitUntil([&] { return bCancelShown.load(); }));
    }
  });
  int Presses = 0;
  std::vector<std::string> Labels;
  TFormWatcher Watcher([&](TFormSearchStatus* Form) {
    const std::string Label = Form->LabelStatus->text().toStdString();
    // The watcher sees the same label on many ticks; only changes are recorded, so two ticks of
    // "Searching..." and one of "Cancelling..." make two entries.
    if (Labels.empty() || Labels.back() != Label) Labels.push_back(Label);
    if (Label == "Cancelling...") bCancelShown = true;
    // The count limits the presses to a single tick, as the label may still read "Searching..." on
    // the next one.
    if (Label == "Searching..." && Presses == 0) {
      Form->ButtonCancel->click();
      Form->ButtonCancel->click();  // a second press requests nothing more
      Presses = 2;
      EXPECT_EQ(Form->FSearchContext->Status(), cltSearchCancelRequested);
    }
  });

  EXPECT_EQ(Search(u"budget"), cltSearchCancelled);
  EXPECT_EQ(Presses, 2);
  EXPECT_EQ(CurrentSearch(), (std::set<int32_t>{Id[2]})) << "nothing deleted or written";
  // The label went from running to cancelling (the last state shows for a tick only).
  const auto Running = std::find(Labels.begin(), Labels.end(), "Searching...");
  EXPECT_NE(Running, Labels.end());
  // The search begins at Running, so a "Cancelling..." seen before the first "Searching..." would
  // not satisfy it.
  EXPECT_NE(std::find(Running, Labels.end(), "Cancelling..."), Labels.end());
}

// StatusText is static, so the texts are checked without a form, including states that a run shows
// too briefly to catch.
TEST_F(TSearchStatusFormTest, LabelTexts) {
  const std::pair<TeCltSearchStatus, const char*> Cases[] = {
      {cltSearchInitialized, "Search"},          {cltSearchStarted, "Searching..."},
      {cltSearchCancelRequested, "Cancelling..."}, {cltSearchCompleted, "Completed..."},
      {cltSearchCancelled, "Cancelled..."},      {cltSearchException, "Search exception."}};
  for (const auto& [Status, Text] : Cases) EXPECT_STREQ(TFormSearchStatus::StatusText(Status), Text);
}

}  // namespace
