// The search run without a display: the runner, its thread and the three requests over a word
// index built by the indexer from message texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuRunParameters.h"
#include "ZuC/CltSearch.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "ZuW/TxnSearch.h"
#include "ZuW/TxnWordIndex.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

// Bodies by message id, as the items of a store would give them.
class TBodyReader : public IAppIndexItemReader {
 public:
  // The indexer gets its text here instead of from a real store. IndexCrc is just the body length,
  // so bodies of equal length share a value, and an id without a body is answered as not found,
  // not as an empty text.
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    auto It = FBodies.find(Summary.MessageId);
    if (It == FBodies.end()) return appIndexItemNotFound;
    Item.IndexStream = It->second;
    Item.IndexCrc = static_cast<int32_t>(It->second.size());
    Item.StoreName = "Mailbox";
    return appIndexItemRead;
  }
  std::map<int32_t, std::u16string> FBodies;
};

// The tests fill this by position, so the order of the fields matters.
struct TMsg {
  std::u16string Subject;
  std::u16string Body;
  bool Recycled = false;
  TeZuSpamType Spam = zuNotSpam;
  std::u16string Topic;
};

// FileAndIndex writes catalog rows and queue entries, the index transaction turns them into
// word-index data with text from FReader, Search runs a runner over that index into Current
// Search, and ShortcutIds and ReadFolder read back what the run left there.
class TCltSearchTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    InitializeZuW();  // before the catalog opens, so it has the word-index tables
    TCltCatalogTest::SetUp();
    FReader = std::make_shared<TBodyReader>();
    TAppIndexEngine::SetItemReader(FReader);
    // Larger than any result here, so a search writes its result in one batch unless a test lowers
    // the limit.
    SetMaxTransactionSize(100);
  }
  void TearDown() override {
    // The hooks are static and capture locals of the test by reference, so they must be gone
    // before another run could call them.
    TCltSearch::SetNotifyHook(nullptr);
    TCltSearch::SetStatusForm(nullptr);
    TCltSearch::SetStatusListener(nullptr);
    TAppIndexEngine::SetItemReader(nullptr);
    FinalizeZuRunParameters();
    TCltCatalogTest::TearDown();
  }

  static void SetMaxTransactionSize(int32_t Size) {
    TZuConfiguration::Instance().DbMaxTransactionSize().SetAsInteger(Size);
    TZuConfiguration::Instance().Write();
  }

  // Files the messages (summary, detail, queue entry) and indexes them; answers their ids.
  std::vector<int32_t> FileAndIndex(const std::vector<TMsg>& Messages) {
    std::vector<int32_t> Ids;
    Run([&](TDbTables& T, TSrvSession*) {
      double Date = 45000;
      for (const TMsg& M : Messages) {
        // Dates start at 45001 and go up by one day, so filing order is also date order.
        TDbDataSummary S = AddMessage(T, Date += 1, M.Subject);
        // AddMessage files a plain message; the recycled and spam marks need a second write to the
        // same row.
        if (M.Recycled || M.Spam != zuNotSpam) {
          S.IsRecycled = M.Recycled;
          S.SpamType = M.Spam;
          T.Summary->Update(S, dbSummaryPrimaryKey);
          T.Summary->CheckResult();
        }
        TDbDataDetail D;
        D.HasVData = true;
        D.MessageId = S.MessageId;
        D.Topic = M.Topic;
        // Depends on the topic's length alone, so different topics can collide on purpose: "plans"
        // and "planz" both get 7005. No topic gives 0.
        D.TopicCrc = M.Topic.empty() ? 0 : 7000 + static_cast<int32_t>(M.Topic.size());
        T.Detail->Add(D, dbDetailPrimaryKey);
        T.Detail->CheckResult();
        TAppIndexQueue::Queue(T, S.MessageId);
        // Must be in place before the index transaction below, which asks FReader for the text of
        // each queued message.
        FReader->FBodies[S.MessageId] = M.Body;
        Ids.push_back(S.MessageId);
      }
    });
    TTxnWordIndexUpdate Index;
    Process(Index);
    return Ids;
  }

  // A set, so the tests compare which messages are in the folder and not their order.
  std::set<int32_t> ShortcutIds(int32_t iFolderId) {
    std::set<int32_t> Result;
    for (const TDbDataShortcut& S : Shortcuts(iFolderId)) Result.insert(S.MessageId);
    return Result;
  }

  static TTxnDataFolder Folder(int32_t iFolderId) {
    TTxnDataFolder F;
    F.FolderId = iFolderId;
    return F;
  }

  // Runs the phrase into Current Search; the status the runner answered.
  TeCltSearchStatus Search(const std::u16string& Phrase, int32_t iRestrictFolderId = 0) {
    TCltSearch Runner;
    Runner.FSearchRequest->SetSearchPhrase(Phrase);
    Runner.FSearchRequest->RestrictFolderId = iRestrictFolderId;
    return Runner.Execute(Folder(zuCurrentSearchFolder));
  }

  // "budget" occurs in messages 0, 2, 3 and 4, of which 3 is recycled and 4 is spam. A search for
  // it therefore gives four messages with restriction 0 and two with -1, while "lunch" gives
  // message 1 alone.
  std::vector<TMsg> Corpus() {
    return {{u"Budget 2024", u"the budget for next year", false, zuNotSpam, u""},
            {u"Lunch", u"lunch on friday near the river", false, zuNotSpam, u""},
            {u"Re: Budget", u"budget figures attached", false, zuNotSpam, u""},
            {u"Old budget", u"an old budget", /*Recycled*/ true, zuNotSpam, u""},
            {u"Spam", u"cheap budget pills", false, zuSpamFolder, u""}};
  }

  std::shared_ptr<TBodyReader> FReader;
};

TEST_F(TCltSearchTest, FillsCurrentSearchAndSavesTheCriteria) {
  const std::vector<int32_t> Id = FileAndIndex(Corpus());
  std::vector<std::pair<TeCltSearchStep, float>> Reports;
  // The values are copied out at each call because the context goes on changing while the run
  // proceeds.
  TCltSearch::SetNotifyHook([&](TCltSearchContext& C) {
    Reports.emplace_back(C.SearchStep.load(), C.ProgressPercent.load());
  });

  EXPECT_EQ(Search(u"budget", -1), cltSearchCompleted);
  EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[2]}))
      << "no folder restriction leaves out the recycled message and spam";
  const TDbDataFolder Current = ReadFolder(zuCurrentSearchFolder);
  EXPECT_EQ(Current.VisibleShortcuts, 2);
  EXPECT_NE(Current.SearchCriteria.find("budget"), std::string::npos) << Current.SearchCriteria;
  // The search step ends at 50 %, the last step at 100 %.
  ASSERT_FALSE(Reports.empty());
  // Ends up as the last percentage reported by the search step; if that step never reports, -1
  // remains and the check fails.
  float LastSearch = -1;
  for (const auto& [Step, Percent] : Reports)
    if (Step == cltSearchStepSearch) LastSearch = Percent;
  EXPECT_FLOAT_EQ(LastSearch, 50);
  EXPECT_EQ(Reports.back().first, cltSearchStepInstantiate);
  EXPECT_FLOAT_EQ(Reports.back().second, 100);

  // A new search replaces the folder's contents; a restricted run (all folders: 0) keeps
  // recycled messages and spam.
  EXPECT_EQ(Search(u"lunch"), cltSearchCompleted);
  EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder), (std::set<int32_t>{Id[1]}));
  EXPECT_EQ(Search(u"budget"), cltSearchCompleted);
  EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[2], Id[3], Id[4]}));
}

TEST_F(TCltSearchTest, AFailedOrRefusedSearchLeavesFolderAndCriteriaAsTheyWere) {
  const std::vector<int32_t> Id = FileAndIndex(Corpus());
  // A successful search first, so that there are known contents and criteria for the failed ones
  // to leave alone.
  ASSERT_EQ(Search(u"lunch"), cltSearchCompleted);
  const std::string Criteria = ReadFolder(zuCurrentSearchFolder).SearchCriteria;

  // A phrase the compiler refuses.
  try {
    // The phrase ends in an operator. This error reaches the caller as an exception, unlike the
    // one further down, which the run turns into a status.
    Search(u"budget and");
    FAIL() << "no message for a phrase that does not compile";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "Search : Missing word");
  }
  EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder), (std::set<int32_t>{Id[1]}));
  EXPECT_EQ(ReadFolder(zuCurrentSearchFolder).SearchCriteria, Criteria);

  // A phrase the evaluator refuses (a leading wildcard): the run fails in its search step.
  EXPECT_EQ(Search(u"*dget"), cltSearchException);
  EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder), (std::set<int32_t>{Id[1]}));
  EXPECT_EQ(ReadFolder(zuCurrentSearchFolder).SearchCriteria, Criteria);
}

TEST_F(TCltSearchTest, AFailureAfterTheFolderWasEmptiedPutsItsItemsBack) {
  // With two to a batch, the five "report" matches need three batches (2, 2 and 1), so the run can
  // be broken off with the result only partly written.
  SetMaxTransactionSize(2);
  std::vector<TMsg> Messages = Corpus();
  for (int I = 0; I < 5; ++I) Messages.push_back({u"Note", u"quarterly report", false, zuNotSpam, u""});
  FileAndIndex(Messages);
  ASSERT_EQ(Search(u"budget"), cltSearchCompleted);  // recycled and spam included
  const std::set<int32_t> Before = ShortcutIds(zuCurrentSearchFolder);
  const TDbDataFolder Folder = ReadFolder(zuCurrentSearchFolder);
  ASSERT_EQ(Before.size(), 4u);

  // The first batch of the new result is written when the instantiation fails.
  TCltSearch::SetNotifyHook([](TCltSearchContext& C) {
    if (C.SearchStep == cltSearchStepInstantiate) throw ELumError("disk full");
  });
  EXPECT_EQ(Search(u"report"), cltSearchException);
  // Before holds only the four "budget" messages, so equality also shows that the first "report"
  // batch was taken out again.
  EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder), Before);
  EXPECT_EQ(ReadFolder(zuCurrentSearchFolder).VisibleShortcuts, Folder.VisibleShortcuts);
  EXPECT_EQ(ReadFolder(zuCurrentSearchFolder).SearchCriteria, Folder.SearchCriteria);
}

TEST_F(TCltSearchTest, CancelStopsAtTheNextProgressReport) {
  SetMaxTransactionSize(2);
  std::vector<TMsg> Messages;
  for (int I = 0; I < 5; ++I) Messages.push_back({u"Note", u"quarterly report", false, zuNotSpam, u""});
  const std::vector<int32_t> Id = FileAndIndex(Messages);
  ASSERT_EQ(Search(u"report"), cltSearchCompleted);
  ASSERT_EQ(ShortcutIds(zuCurrentSearchFolder).size(), Id.size());

  // Left is the number of items in the folder after the cancelled run. Unlike a failure, a cancel
  // does not put the old items back: the second case starts with 5, the folder is emptied, one
  // batch of 2 is written and those 2 remain.
  struct TCase {
    TeCltSearchStep CancelIn;
    size_t Left;
    const char* Why;
  };
  // The order matters: the first case needs the folder still full from the run above, since its 5
  // proves that nothing was deleted.
  const TCase Cases[] = {
      {cltSearchStepSearch, 5, "cancelled while searching: nothing deleted or written"},
      {cltSearchStepInstantiate, 2, "cancelled after the first batch: that batch stays"},
  };
  for (const TCase& C : Cases) {
    TCltSearch::SetNotifyHook([&](TCltSearchContext& Context) {
          if (Context.SearchStep == C.CancelIn) Context.RequestCancel();
    });
    EXPECT_EQ(Search(u"report"), cltSearchCancelled) << C.Why;
    EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder).size(), C.Left) << C.Why;
  }
  // Without this the hook of the last case would cancel the final run too. That run then brings
  // the folder from 2 items back to 5, so an earlier cancel does not hinder a later search.
  TCltSearch::SetNotifyHook(nullptr);
  EXPECT_EQ(Search(u"report"), cltSearchCompleted);
  EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder).size(), Id.size());
}

TEST_F(TCltSearchTest, CancelRequestsCountOnlyWhileTheRunIsGoing) {
  // No runner is involved; the status is set by hand to take the context through not started,
  // started, cancel requested and completed.
  TCltSearchContext Context;
  EXPECT_FALSE(Context.RequestCancel()) << "not started";
  Context.SearchStatus = cltSearchStarted;
  EXPECT_TRUE(Context.RequestCancel());
  EXPECT_FALSE(Context.RequestCancel()) << "a second press requests nothing more";
  EXPECT_EQ(Context.Status(), cltSearchCancelRequested);
  Context.SearchStatus = cltSearchCompleted;
  EXPECT_FALSE(Context.RequestCancel()) << "over";
  EXPECT_TRUE(Context.IsFinal());
}

TEST_F(TCltSearchTest, TopicSearchFindsTheMessagesOfOneTopic) {
  const std::vector<int32_t> Id =
      FileAndIndex({{u"Plans", u"one", false, zuNotSpam, u"plans"},
                    {u"Re: Plans", u"two", false, zuNotSpam, u"plans"},
                    {u"Re: Plans", u"three", true, zuNotSpam, u"plans"},
                    {u"Other", u"four", false, zuNotSpam, u"planz"},  // the same checksum
                    {u"Else", u"five", false, zuNotSpam, u"other topic"}});
  struct TCase {
    int32_t RestrictFolderId;
    std::set<int32_t> Expected;
  };
  // Message 2 is recycled, so it is found with 0 and left out with -1. Message 3 has the same
  // checksum but another text and appears in neither, so a matching checksum alone is not enough.
  const TCase Cases[] = {{0, {Id[0], Id[1], Id[2]}}, {-1, {Id[0], Id[1]}}};
  for (const TCase& C : Cases) {
    TCltSearch Runner;
    // No phrase is set: the topic is taken from the message named here, which may be a reply, and
    // it is readable in the result after the run.
    Runner.FSearchRequest->FindByTopic = true;
    Runner.FSearchRequest->TopicMessageId = static_cast<uint32_t>(Id[1]);
    Runner.FSearchRequest->RestrictFolderId = C.RestrictFolderId;
    EXPECT_EQ(Runner.Execute(Folder(zuCurrentSearchFolder)), cltSearchCompleted);
    EXPECT_EQ(Runner.FSearchResult->FTopic, u"plans");
    EXPECT_EQ(ShortcutIds(zuCurrentSearchFolder), C.Expected) << C.RestrictFolderId;
  }
}

TEST_F(TCltSearchTest, ValidatingMessagesWritesTheSearchDebugLog) {
  const std::vector<int32_t> Id = FileAndIndex(Corpus());
  const std::filesystem::path Log =
      std::filesystem::path(TLumEnvironment::Instance().FLogDataPath) / "SearchDebug.log";
  auto Validate = [&] {
    TTxnSearchValidateMessages Txn;
    TrZuCid A{}, B{};
    A.CidType = B.CidType = zuMessageCid;
    A.MessageId = Id[0];
    // An id that was never filed, to get the "Summary not found" line. It still counts towards the
    // "2 messages validated" at the end.
    B.MessageId = 999999;
    Txn.CidList.Add(&A);
    Txn.CidList.Add(&B);
    Process(Txn);
    // The list holds the addresses of A and B, which are destroyed before Txn because they were
    // declared after it. Emptying it here keeps the transaction from being left with dangling
    // pointers.
    Txn.CidList.Clear();
  };
  std::error_code Ec;
  // A log left by an earlier run would fail the check below. With the error code overload a
  // missing file does not throw.
  std::filesystem::remove(Log, Ec);
  Validate();
  EXPECT_FALSE(std::filesystem::exists(Log)) << "without the search trace nothing is written";

  // Takes the arguments as a command line, program name first; -tSearch switches the search trace
  // on until TearDown finalizes the parameters.
  InitializeZuRunParameters({"KepFind", "-tSearch"});
  Validate();
  // Opened as binary so that the line ends stay "\r\n" on every platform, as the checks below
  // expect.
  std::ifstream In(Log, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  EXPECT_NE(Text.str().find("Msg " + std::to_string(Id[0]) + ", Doc "), std::string::npos);
  EXPECT_NE(Text.str().find(" - Validating... (Budget 2024 - "), std::string::npos) << Text.str();
  EXPECT_EQ(Text.str().find("not found in word index"), std::string::npos) << Text.str();
  EXPECT_NE(Text.str().find("\r\nMsg 999999 - Summary not found"), std::string::npos);
  EXPECT_NE(Text.str().find("\r\n2 messages validated"), std::string::npos) << Text.str();
}

}  // namespace
