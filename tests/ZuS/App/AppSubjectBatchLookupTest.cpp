// The subject rules' absence kept for a batch (TAppSubject::BeginBatchLookups): once a read
// found no rule, the batch's later matches answer without a read, and must still answer as the
// rule table does whatever wrote rules since: a later item, a rolled-back item, a request
// between batches.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Lum/LumException.h"
#include "ZuS/App/AppSubject.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

class TAppSubjectBatchLookupTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    TAppCatalogTest::SetUp();
    FFolder = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Budgets");
    FSummary.Subject = u"Budget for May";
    FSummary.Direction = mdoDirectionReceive;
  }

  // One item of the batch, its body run as a request inside the batch's transaction.
  void Item(TAppSyncBatch& Batch, const TTxnAppProbe::TfBody& Body) {
    Batch.File([&] {
      TTxnAppProbe Txn(true, Body);
      Txn.Process(FSession, zuDeferredEvents);
    });
  }
  // An item that matches the message's subject twice; the folder both answers give.
  int32_t Match(TAppSyncBatch& Batch) {
    int32_t iFolder = -1;
    Item(Batch, [&](TDbTables& T, TSrvSession*) {
      iFolder = TAppSubject::MatchPattern(T, FSummary);
      EXPECT_EQ(TAppSubject::MatchCorrespondent(T, FSummary, 0), iFolder);
    });
    return iFolder;
  }
  void AddRule(TDbTables& T) {
    TDbDataSubject R;
    R.Subject = u"budget";
    R.FolderId = FFolder;
    R.SubjectRuleScope = zuSendAndReceived;
    R.RuleActive = true;
    TAppSubject::Add(T, R);
  }

  int32_t FFolder = 0;
  TDbDataSummary FSummary;
};

TEST_F(TAppSubjectBatchLookupTest, ARuleWrittenInALaterItemOfTheBatchMatches) {
  struct Case {
    const char* Why;
    std::function<void(TDbTables&)> Change;
    int32_t Expected;  // -1: the folder
  };
  const Case Cases[] = {
      {"a rule added", [&](TDbTables& T) { AddRule(T); }, -1},
      {"a rule added inactive and then made active by a fixed write",
       [&](TDbTables& T) {
         TDbDataSubject R;
         R.Subject = u"budget";
         R.FolderId = FFolder;
         R.SubjectRuleScope = zuSendAndReceived;
         R.RuleActive = false;
         T.Subject->Add(R, dbSubjectPrimaryKey);
         ASSERT_EQ(T.Subject->FRawResult, 0);
         R.SubjectId = static_cast<int32_t>(T.Subject->GetLastInsertRowId());
         R.RuleActive = true;
         T.Subject->UpdateFixed(R, dbSubjectPrimaryKey);
         ASSERT_EQ(T.Subject->FRawResult, 0);
       },
       -1},
      {"nothing written", [](TDbTables&) {}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    TAppSyncBatch Batch({100, 0, 0});
    Batch.SetLossHandler([&](int32_t, double) { Router->DropEventQueue(FSession); });
    EXPECT_EQ(Match(Batch), 0);
    EXPECT_TRUE(TAppSubject::KeptNoRules());
    Item(Batch, [&](TDbTables& T, TSrvSession*) { C.Change(T); });
    EXPECT_EQ(Match(Batch), C.Expected == -1 ? FFolder : C.Expected);
    Batch.Rollback();
    EXPECT_FALSE(TAppSubject::KeptNoRules());
  }
}

TEST_F(TAppSubjectBatchLookupTest, ARolledBackItemAndARuleAddedBetweenBatchesAreSeen) {
  TAppSyncBatch Batch({100, 0, 0});
  EXPECT_EQ(Match(Batch), 0);
  EXPECT_THROW(Item(Batch,
                    [&](TDbTables& T, TSrvSession*) {
                      AddRule(T);
                      EXPECT_EQ(TAppSubject::MatchPattern(T, FSummary), FFolder);
                      throw ELumError("the item fails");
                    }),
               ELumError);
  EXPECT_EQ(Match(Batch), 0) << "the rule went with its item";
  Batch.Commit();
  EXPECT_FALSE(TAppSubject::KeptNoRules());
  Run([&](TDbTables& T, TSrvSession*) { AddRule(T); });
  EXPECT_EQ(Match(Batch), FFolder);
  Batch.Commit();
}

TEST_F(TAppSubjectBatchLookupTest, NothingIsKeptOutsideABatchItem) {
  Run([&](TDbTables& T, TSrvSession*) {
    EXPECT_EQ(TAppSubject::MatchPattern(T, FSummary), 0);
    EXPECT_FALSE(TAppSubject::KeptNoRules());
  });
}

}  // namespace
