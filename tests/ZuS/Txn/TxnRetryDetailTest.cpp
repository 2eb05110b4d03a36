// The message retries: the active state written back to the Outlook item and the attachment
// reads asked again, one due detail per run, with the detail's schedule moved on or ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumUtils.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Txn/TxnRetry.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuS/App/AppTestSupport.h"
#include "tests/ZuS/Txn/TxnMapiTestSupport.h"

namespace {

double gRetryNow = 0;
double RetryUtcNow() { return gRetryNow; }
constexpr double C_Second = 1.0 / 86400;

struct TRetry {
  double RetryDateTime = 0;
  int32_t RetryCount = 0;
  bool SetActive = false;
  bool ReadAttach = false;
};

class TTxnRetryDetailTest : public TTxnMapiTest {
 protected:
  void SetUp() override {
    TTxnMapiTest::SetUp();
    gRetryNow = 46000.5;
    SetUTCNowFunc(&RetryUtcNow);
  }

  // A store of one Inbox message, logged on as catalog store 1; answers the message's entry id.
  std::string LogonWithOneMessage() {
    FTree = std::make_unique<TMapiTestStore>("retry");
    FTree->AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Active me"));
    WriteMapiTestProfile("Retry", {{FTree->Root().string(), "Retry", true}});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("Retry", false, true);
    FStore = S.GetStore(0);
    FStore->SetIsActive(true);
    FStore->SetStoreId(1);
    const SRowSet Rows = StoreFolderRows(FStore, FStore->FInboxEntryIdString, {PR_ENTRYID});
    EXPECT_EQ(Rows.aRow.size(), 1u);
    return Rows.aRow.empty() ? std::string() : std::string(Rows.aRow[0].lpProps[0].bin);
  }
  TeMdoActive ItemActive(const std::string& EntryId) {
    auto Item = TMdoItem::Read(FStore, EntryId, TteMdoReadFlags{}, mdoItemUnknown);
    auto* Msg = dynamic_cast<TMdoMessage*>(Item.get());
    return Msg ? Msg->FActive : mdoActiveNone;
  }

  // A message (summary and detail) with the retry fields; answers its id.
  int32_t AddRetryMessage(const TRetry& R, uint32_t iStoreId = 1, const std::string& EntryId = "e",
                          TeMdoActive eActive = mdoActiveEnabled, bool bAttachNotAvailable = false) {
    int32_t iId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.StoreId = iStoreId;
      S.EntryId = EntryId;
      S.FolderEntryId = FStore ? FStore->FInboxEntryIdString : std::string("f");
      S.Active = eActive;
      S.AttachNotAvailable = bAttachNotAvailable;
      T.Summary->Add(S, dbSummaryPrimaryKey);
      T.Summary->CheckResult();
      if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
      TDbDataDetail D;
      D.HasVData = true;
      D.MessageId = S.MessageId;
      D.RetryDateTime = R.RetryDateTime;
      D.RetryCount = R.RetryCount;
      D.RetrySetActive = R.SetActive;
      D.RetryReadAttach = R.ReadAttach;
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      iId = S.MessageId;
    });
    return iId;
  }
  TDbDataDetail Detail(int32_t iId) {
    TDbDataDetail D;
    D.MessageId = iId;
    Run([&](TDbTables& T, TSrvSession*) { TAppMessage::ReadDetailPK(T, D, dbNoLock, appException); });
    return D;
  }

  std::unique_ptr<TMapiTestStore> FTree;
  TMdoStore* FStore = nullptr;
};

TEST_F(TTxnRetryDetailTest, NothingDueChangesNothingAndMakesNoOutlookCall) {
  TTxnRetryNextDetail Empty;
  Process(Empty);
  EXPECT_EQ(Empty.NextRetryDateTime, 0);
  EXPECT_FALSE(Empty.RetryAborted);

  // Store 9 is unknown: an Outlook call would fail and abort the retries.
  const double Later = gRetryNow + 600 * C_Second;
  const int32_t iId = AddRetryMessage({Later, 2, true, false}, 9);
  TTxnRetryNextDetail Txn;
  Process(Txn);
  EXPECT_DOUBLE_EQ(Txn.NextRetryDateTime, Later);
  EXPECT_FALSE(Txn.RetryAborted);
  EXPECT_TRUE(Txn.ErrorMessage.empty());
  const TDbDataDetail D = Detail(iId);
  EXPECT_DOUBLE_EQ(D.RetryDateTime, Later);
  EXPECT_EQ(D.RetryCount, 2);
  EXPECT_TRUE(D.RetrySetActive);
}

TEST_F(TTxnRetryDetailTest, TheScheduleMovesOnOrEnds) {
  struct Case {
    TRetry Before;
    bool bOutlookRefuses;  // the item is locked: the active state waits for the next try
    double NextSeconds;    // 0: the schedule ends
    int32_t NextCount;
    const char* Why;
  };
  const Case Cases[] = {
      {{0, 0, false, true}, false, 300, 1, "an attachment read waits one step"},
      {{0, 3, false, true}, false, 1200, 4, "each attachment read waits one step longer"},
      {{0, 3, true, false}, true, 900, 4, "a refused active state keeps its step"},
      {{0, 51, false, true}, false, 0, 0, "after 51 tries the schedule ends"},
      {{0, 4, true, false}, false, 0, 0, "the active state written: nothing is left to retry"},
  };
  const std::string EntryId = LogonWithOneMessage();
  for (const Case& C : Cases) {
    TPlatMapiFaultPlan::Instance().Clear();
    if (C.bOutlookRefuses) TPlatMapiFaultPlan::Instance().Fail("Store", "OpenEntry", E_ACCESSDENIED);
    TRetry R = C.Before;
    R.RetryDateTime = gRetryNow - C_Second;
    const int32_t iId = AddRetryMessage(R, 1, EntryId);
    TTxnRetryNextDetail Txn;
    Process(Txn);
    const TDbDataDetail D = Detail(iId);
    EXPECT_FALSE(Txn.RetryAborted) << C.Why;
    EXPECT_EQ(Txn.ErrorMessage.empty(), !C.bOutlookRefuses) << C.Why;
    EXPECT_EQ(D.RetryCount, C.NextCount) << C.Why;
    if (C.NextSeconds == 0) {
      EXPECT_EQ(D.RetryDateTime, 0) << C.Why;
      EXPECT_EQ(Txn.NextRetryDateTime, 0) << C.Why;
    } else {
      EXPECT_NEAR(D.RetryDateTime, gRetryNow + C.NextSeconds * C_Second, 1e-9) << C.Why;
      EXPECT_DOUBLE_EQ(Txn.NextRetryDateTime, D.RetryDateTime) << C.Why << ": the next due detail";
      // Leave the queue empty for the next case.
      Run([&](TDbTables& T, TSrvSession*) {
        TDbDataDetail Row = D;
        Row.RetryDateTime = 0;
        TAppMessage::UpdateDetail(T, Row, dbDetailPrimaryKey);
      });
    }
    EXPECT_EQ(D.RetrySetActive, C.bOutlookRefuses) << C.Why;
  }
}

TEST_F(TTxnRetryDetailTest, WritesTheActiveStateToTheItem) {
  const std::string EntryId = LogonWithOneMessage();
  ASSERT_NE(ItemActive(EntryId), mdoActiveEnabled);
  const int32_t iId = AddRetryMessage({gRetryNow - C_Second, 1, true, false}, 1, EntryId, mdoActiveEnabled);
  TTxnRetryNextDetail Txn;
  Process(Txn);
  EXPECT_FALSE(Txn.RetryAborted) << Txn.ErrorMessage;
  EXPECT_EQ(ItemActive(EntryId), mdoActiveEnabled);
  EXPECT_FALSE(Detail(iId).RetrySetActive);
}

TEST_F(TTxnRetryDetailTest, AFailureThatWillNotPassEndsTheActiveStateRetries) {
  // No store 7 in the session: the updater cannot even find the item's store.
  const int32_t iId = AddRetryMessage({gRetryNow - C_Second, 2, true, false}, 7);
  TTxnRetryNextDetail Txn;
  Process(Txn);
  EXPECT_TRUE(Txn.RetryAborted);
  EXPECT_EQ(Txn.ErrorMessage, "Message store not found");
  const TDbDataDetail D = Detail(iId);
  EXPECT_FALSE(D.RetrySetActive);
  EXPECT_EQ(D.RetryCount, 0);
  EXPECT_EQ(D.RetryDateTime, 0);
}

TEST_F(TTxnRetryDetailTest, ARetryDateFurtherAheadThanItsWaitIsDueNow) {
  // A detail's date lies at most its count times five minutes ahead of the clock that wrote
  // it: one further ahead was written before the clock was set back.
  struct Case {
    double AheadSeconds;
    int32_t RetryCount;
    bool Due;
    const char* Why;
  };
  const Case Cases[] = {
      {600, 2, false, "within its wait of ten minutes"},
      {700, 2, true, "beyond its wait of ten minutes"},
      {86400, 3, true, "the clock was set back a day"},
      {365 * 86400.0, 50, true, "the clock was set back a year"},
  };
  for (const Case& C : Cases) {
    // No store 7 in the session: a detail that runs ends its retries with that error.
    const double Date = gRetryNow + C.AheadSeconds * C_Second;
    const int32_t iId = AddRetryMessage({Date, C.RetryCount, true, false}, 7);
    TTxnRetryNextDetail Txn;
    Process(Txn);
    EXPECT_EQ(Txn.RetryAborted, C.Due) << C.Why;
    const TDbDataDetail D = Detail(iId);
    if (C.Due) {
      EXPECT_EQ(D.RetryDateTime, 0) << C.Why;
      EXPECT_EQ(Txn.NextRetryDateTime, 0) << C.Why;
    } else {
      EXPECT_DOUBLE_EQ(D.RetryDateTime, Date) << C.Why;
      EXPECT_DOUBLE_EQ(Txn.NextRetryDateTime, Date) << C.Why;
      Run([&](TDbTables& T, TSrvSession*) {
        TDbDataDetail Row = D;
        Row.RetryDateTime = 0;
        TAppMessage::UpdateDetail(T, Row, dbDetailPrimaryKey);
      });
    }
  }
  // The wait handed back for a detail the setting back left ahead is none, whether it comes
  // first or after the one just run.
  const int32_t iStale = AddRetryMessage({gRetryNow + 1, 1, true, false}, 7);
  AddRetryMessage({gRetryNow - C_Second, 1, true, false}, 7);
  TTxnRetryNextDetail First;
  Process(First);
  EXPECT_LE(First.NextRetryDateTime, gRetryNow) << "come back at once";
  EXPECT_DOUBLE_EQ(Detail(iStale).RetryDateTime, gRetryNow + 1) << "the stored date is left as it was";
}

TEST_F(TTxnRetryDetailTest, AttachmentRetriesAskTheStoreForAModifyEvent) {
  const std::string EntryId = LogonWithOneMessage();
  FStore->CreateAdviseSink();
  std::shared_ptr<TMdoStoreAdviseSink> Sink = FStore->GetAdviseSink();
  ASSERT_TRUE(Sink);
  struct TSeen {
    ULONG EventType, ObjectType;
    std::string EntryId, ParentId;
    bool bSimulated;
  };
  std::vector<TSeen> Seen;
  Sink->SetOnObjectEvent([&](TMdoStore*, ULONG ulEventType, const OBJECT_NOTIFICATION& Info, bool bIsSimulated) {
    Seen.push_back({ulEventType, Info.ulObjType, Info.lpEntryID, Info.lpParentID, bIsSimulated});
  });
  // The summary still lacks its attachments: the schedule goes on.
  const int32_t iId = AddRetryMessage({gRetryNow - C_Second, 1, false, true}, 1, EntryId, mdoActiveNone, true);
  TTxnRetryNextDetail Txn;
  Process(Txn);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].EventType, ULONG(fnevObjectModified));
  EXPECT_EQ(Seen[0].ObjectType, ULONG(MAPI_MESSAGE));
  EXPECT_EQ(Seen[0].EntryId, EntryId);
  EXPECT_EQ(Seen[0].ParentId, FStore->FInboxEntryIdString);
  EXPECT_TRUE(Seen[0].bSimulated);
  EXPECT_EQ(Detail(iId).RetryCount, 2);
  EXPECT_TRUE(Detail(iId).RetryReadAttach);
  Sink->SetOnObjectEvent(nullptr);
  FStore->DeleteAdviseSink();
}

}  // namespace
