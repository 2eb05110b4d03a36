// The requests on all messages of a folder, and the folder-organising pass they start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuS/App/AppFolderPromote.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnFolderMessages.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/ZuS/App/AppTestSupport.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Tests requests that work through a folder's messages list by list, and the organising pass that
// moves folders between the New, Current and Dormant system folders. Where a request splits its
// work, DbMaxTransactionSize is set to 100 and the folder holds 100 or 130 messages, so the
// request has to look beyond its first list. The pass tests add a fixed clock to the common
// fixture and date folders back from it, since the age of the messages decides where a folder
// goes. Clean-up settings have to be in place before the pass runs, in the catalog and in the
// cache alike.
double gFolderMessagesNow = 0;
double FolderMessagesUtcNow() { return gFolderMessagesNow; }

class TTxnFolderMessagesTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    // Deleting a message tells the word index.
    InitializeZuW();
    TAppCatalogTest::SetUp();
  }
  void TearDown() override {
    // The derived fixture installs a fixed clock. It outlives the test object, so it is dropped
    // here for whatever test runs next.
    SetZuClock(nullptr);
    TAppCatalogTest::TearDown();
  }
  // Files n messages (summary and detail) into the folder.
  std::vector<int32_t> File(int32_t iFolderId, int n) {
    std::vector<int32_t> Ids;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      for (int I = 0; I < n; ++I) {
        // Each message is an hour older than the one before: with I = 6 it is 1.25 days old.
        // Dividing by 24.0 matters, since in integers the first 24 would share one time.
        TDbDataSummary S = AddMessage(T, UTCNow() - 1 - I / 24.0, u"Subject", I % 2 == 0);
        TDbDataDetail D;
        D.MessageId = S.MessageId;
        D.HasVData = true;
        T.Detail->Add(D, dbDetailPrimaryKey);
        T.Detail->CheckResult();
        TAppShortcut::Add(T, iFolderId, S, nullptr);
        Ids.push_back(S.MessageId);
      }
    });
    return Ids;
  }
  int32_t AddUserFolder(const std::u16string& Name) {
    return AddFolder(zuOutlookRootFolder, zuSyncUserFolder, Name);
  }
};

TEST_F(TTxnFolderMessagesTest, ShortcutListsPageThroughAFolder) {
  const int32_t F = AddUserFolder(u"Big");
  File(F, 130);
  std::vector<size_t> Sizes;
  Run([&](TDbTables& T, TSrvSession*) {
    TZuCidList List;
    TDbDataShortcut Scan;
    TSQLiteTable Cursor;
    std::vector<int32_t> Seen;
    // The first call starts the read. The later ones carry on from where Scan and Cursor stand, so
    // both live outside the loop, which ends at the first list shorter than 50.
    TeDbReadSql eReadSql = dbReadSqlFirst;
    do {
      BuildShortcutList(T, BuildFolderCid(F), List, Scan, 50, Cursor, eReadSql);
      eReadSql = dbReadSqlOuterNext;
      Sizes.push_back(List.Count());
      for (size_t I = 0; I < List.Count(); ++I) {
        EXPECT_EQ(List.Get(I)->CidType, zuShortcutCid);
        EXPECT_EQ(List.Get(I)->FolderId, F);
        Seen.push_back(List.Get(I)->MessageId);
      }
    } while (List.Count() == 50);
    List.FreeData();
    // std::unique finds neighbouring duplicates alone, so the ids are sorted first. No repeat
    // together with a count of 130 means that no shortcut was lost between two lists.
    std::sort(Seen.begin(), Seen.end());
    EXPECT_EQ(std::unique(Seen.begin(), Seen.end()), Seen.end()) << "no shortcut twice";
    EXPECT_EQ(Seen.size(), 130u);
  });
  EXPECT_EQ(Sizes, (std::vector<size_t>{50, 50, 30}));
}

TEST_F(TTxnFolderMessagesTest, DeletesEveryMessageOfAFolderInHalfSizeLists) {
  // Below the 130 messages filed, so the request cannot finish in one list.
  TZuConfiguration::Instance().DbMaxTransactionSize().SetAsInteger(100);
  const int32_t F = AddUserFolder(u"Big");
  const int32_t Other = AddUserFolder(u"Other");
  const std::vector<int32_t> Ids = File(F, 130);
  File(Other, 3);
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TDbDataSummary S;
    S.MessageId = Ids[7];
    TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException);
    TAppShortcut::Add(T, Other, S, nullptr);  // the message goes from every folder
  });

  TTxnFolderDeleteMessages Txn;
  Txn.FolderCid = BuildFolderCid(F);
  Process(Txn);
  for (int32_t Id : Ids) EXPECT_FALSE(MessageExists(Id)) << Id;
  EXPECT_TRUE(Shortcuts(F).empty());
  // There were four before the request: the three filed here and the eighth message of the other
  // folder, whose shortcut went with it.
  EXPECT_EQ(Shortcuts(Other).size(), 3u);
}

TEST_F(TTxnFolderMessagesTest, ClearingShortcutsReportsEachListAndStopsWhenCancelled) {
  TZuConfiguration::Instance().DbMaxTransactionSize().SetAsInteger(100);
  const int32_t F = AddFolder(zuSearchRootFolder, zuSavedSearchFolder, u"Saved");
  const std::vector<int32_t> Ids = File(F, 130);

  struct TCall {
    int32_t Total;
    float Processed;
  };
  std::vector<TCall> Calls;
  TTxnFolderDeleteShortcuts Cancelled;
  Cancelled.FolderCid = BuildFolderCid(F);
  // The delivery of the events afterwards reports with a text of its own.
  Cancelled.FProgressNotify = [&](int32_t iTotal, float fProcessed, const std::string& sText,
                                  TeZuCancel& eCancel) {
    if (!sText.empty()) return;
    Calls.push_back({iTotal, fProcessed});
    // Requested during the first report, the cancellation takes effect after the list of 100 is
    // done: that work stays done, and 130 - 100 = 30 shortcuts remain.
    eCancel = zuCancelled;
  };
  Process(Cancelled);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Total, 130);
  EXPECT_FLOAT_EQ(Calls[0].Processed, 100);
  EXPECT_EQ(Shortcuts(F).size(), 30u) << "the list not yet processed stays";

  Calls.clear();
  TTxnFolderDeleteShortcuts Rest;
  Rest.FolderCid = BuildFolderCid(F);
  Rest.FProgressNotify = [&](int32_t iTotal, float fProcessed, const std::string& sText,
                             TeZuCancel&) {
    if (sText.empty()) Calls.push_back({iTotal, fProcessed});
  };
  Process(Rest);
  ASSERT_EQ(Calls.size(), 1u);
  // A new request counts from zero, so it reports the 30 it removed and not the 130 of both runs.
  EXPECT_FLOAT_EQ(Calls[0].Processed, 30);
  EXPECT_TRUE(Shortcuts(F).empty());
  EXPECT_TRUE(MessageExists(Ids[0])) << "the messages stay";

  // The Current Search folder is cleared at once, its counts with it, without progress.
  File(zuCurrentSearchFolder, 5);
  Calls.clear();
  TTxnFolderDeleteShortcuts Search;
  Search.FolderCid = BuildFolderCid(zuCurrentSearchFolder);
  // The copied handler still writes to the same Calls through its captured reference, so an
  // unwanted report would show up there.
  Search.FProgressNotify = Rest.FProgressNotify;
  Process(Search);
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(Shortcuts(zuCurrentSearchFolder).empty());
  EXPECT_EQ(ReadFolder(zuCurrentSearchFolder).VisibleShortcuts, 0);
  EXPECT_EQ(ReadFolder(zuCurrentSearchFolder).UnreadShortcuts, 0);
}

TEST_F(TTxnFolderMessagesTest, CopiesAFolderWithItsShortcuts) {
  TZuConfiguration::Instance().DbMaxTransactionSize().SetAsInteger(100);
  const int32_t F = AddUserFolder(u"Source");
  const int32_t Parent = AddUserFolder(u"Parent");
  File(F, 100);  // exactly one full list: the second pass finds none

  // Equal source and destination must be refused. ADD_FAILURE is reached when Process returns
  // instead of throwing.
  TTxnFolderCopyShortcuts Self;
  Self.SourceFolderCid = BuildFolderCid(F);
  Self.DestinationFolderCid = BuildFolderCid(F);
  try {
    Process(Self);
    ADD_FAILURE() << "copied onto itself";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "The source and destination folders are the same.");
  }

  TTxnFolderCopyShortcuts Copy;
  Copy.SourceFolderCid = BuildFolderCid(F);
  Copy.DestinationFolderCid = BuildFolderCid(Parent);
  Copy.NewFolderName = u"Copy";
  Process(Copy);
  // The request fills in Data, which carries the new folder's id. The test stops here if it is
  // null, as it is dereferenced next.
  ASSERT_TRUE(Copy.Data);
  EXPECT_EQ(Copy.Data->FolderName, u"Copy");
  EXPECT_EQ(ReadFolder(F).FolderName, u"Source") << "the source keeps its name";
  EXPECT_EQ(Shortcuts(Copy.Data->FolderId).size(), 100u);
}

// ---- The organising pass ------------------------------------------------------------------------

class TRecordingTask : public IAppPromoteTask {
 public:
  // The caption goes into the log's start entry and the task name into its completion entry, each
  // followed by the GUID, so the two texts differ on purpose.
  std::string Caption() const override { return "Organize folders"; }
  std::string TaskName() const override { return "Organize"; }
  std::string GuidText() const override { return "{00000000-0000-0000-0000-000000000001}"; }
  void SetTotal(int32_t iTotal) override { Total = iTotal; }
  void SetProcessed(float fProcessed) override { Processed = fProcessed; }
  void SetErrorCount(uint32_t iErrorCount) override { Errors = iErrorCount; }
  int32_t YieldMs() const override { return 0; }
  // Waits as the task manager does while the user is busy: with the catalog given up.
  void Yield(const std::function<void()>& ReleaseCatalog) override {
    // Calls back first and looks afterwards: a transaction still open at that point means that the
    // pass kept the catalog while waiting. It is counted here and judged at the end of the test.
    ++Yields;
    ReleaseCatalog();
    if (CatalogSqlDb->IsTransactionOpen()) ++YieldsHoldingTheCatalog;
  }
  int32_t Total = 0;
  float Processed = 0;
  uint32_t Errors = 0;
  int Yields = 0;
  int YieldsHoldingTheCatalog = 0;
};

class TFolderPromoteTest : public TTxnFolderMessagesTest {
 protected:
  void SetUp() override {
    TTxnFolderMessagesTest::SetUp();
    // A fixed instant, so that a folder dated 20 days back stays exactly that old however long the
    // test runs.
    gFolderMessagesNow = 46000;
    SetUTCNowFunc(&FolderMessagesUtcNow);
    SetZuClock([] { return gFolderMessagesNow; });
  }
  // The system folder's clean-up settings, in the catalog and in the server's cache.
  void SetCleanup(int32_t iSystemFolderId, TeZuAutoCleanup eKind, int32_t iDays) {
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataFolder F;
      F.FolderId = iSystemFolderId;
      TAppFolder::ReadPK(T, F, dbLockWait, appException);
      F.AutoCleanup = eKind;
      F.AutoCleanupDays = iDays;
      TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
      // Writing the row alone would leave the cached copy with its earlier settings.
      T.SystemFolderCache->Update(F);
    });
  }
  // A correspondent folder whose oldest and newest messages are that many days old.
  int32_t AddAged(int32_t iParent, const std::u16string& Name, double OldestDays, double NewestDays) {
    const int32_t Id = AddFolder(iParent, zuCorrespFolder, Name);
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataFolder F;
      F.FolderId = Id;
      TAppFolder::ReadPK(T, F, dbLockWait, appException);
      // With the clock at 46000, ages of 90 and 40 days give 45910 and 45960. The dates are set by
      // hand, as no message is filed in the folder.
      F.OldestDateTime = gFolderMessagesNow - OldestDays;
      F.MruDateTime = gFolderMessagesNow - NewestDays;
      TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
    });
    return Id;
  }
  std::string OrganizeLog() { return KfReadFile(TAppFolderPromote::LogFileName()); }
};

TEST_F(TFolderPromoteTest, TheOrganisingPassPromotesByAgeAndLogsItsStatistics) {
  // Promotion out of New goes by the oldest message: Old (20 days) and Member (30) pass the limit
  // of 14, Young (10) does not. Member's newest message is 2 days old, so going by that date would
  // keep it in New.
  SetCleanup(zuCorrespNewSystemFolder, zuAutoPromoteNewToCurrent, 14);
  const int32_t Old = AddAged(zuCorrespNewSystemFolder, u"Old", 20, 20);
  const int32_t Young = AddAged(zuCorrespNewSystemFolder, u"Young", 10, 10);
  const int32_t Group = AddFolder(zuCorrespNewSystemFolder, zuCorrespGroupFolder, u"Club");
  const int32_t InGroup = AddAged(Group, u"Member", 30, 2);

  TRecordingTask Task;
  TTxnFolderPromote Txn;
  Txn.Task = &Task;
  Process(Txn);
  EXPECT_EQ(ReadFolder(Old).ParentFolderId, int32_t(zuCorrespCurrentSystemFolder));
  EXPECT_EQ(ReadFolder(Old).PromotionState, zuStateCurrent);
  EXPECT_EQ(ReadFolder(Young).ParentFolderId, int32_t(zuCorrespNewSystemFolder));
  // Reached through the member's new parent and not by name, because a group called Club was also
  // created under New.
  const TDbDataFolder NewGroup = ReadFolder(ReadFolder(InGroup).ParentFolderId);
  EXPECT_EQ(NewGroup.FolderName, u"Club") << "a group of the same name under Current";
  EXPECT_EQ(NewGroup.FolderType, zuCorrespGroupFolder);
  EXPECT_EQ(NewGroup.ParentFolderId, int32_t(zuCorrespCurrentSystemFolder));
  EXPECT_GT(Task.Total, 0);
  EXPECT_GT(Task.Yields, 0);
  EXPECT_EQ(Task.YieldsHoldingTheCatalog, 0)
      << "the user's work that the pass waits for may be waiting for the catalog";

  const std::string Log = OrganizeLog();
  EXPECT_NE(Log.find("[Start] Organize folders {00000000-0000-0000-0000-000000000001}"),
            std::string::npos) << Log;
  EXPECT_NE(Log.find("[Complete] Organize {00000000-0000-0000-0000-000000000001}"),
            std::string::npos) << Log;
  EXPECT_NE(Log.find("           Folders read:           " + std::to_string(Task.Total)),
            std::string::npos) << Log;
  // Old and Member; the group that Member now lies in is not counted.
  EXPECT_NE(Log.find("           Folders reorganized:    2"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Errors:                 0"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Active:                 "), std::string::npos) << Log;
  // Three hyphens are searched for because the GUID in the log contains single ones.
  EXPECT_EQ(Log.find("---"), std::string::npos) << "no errors: no line of hyphens";

  // With 30 days nothing is old enough.
  SetCleanup(zuCorrespNewSystemFolder, zuAutoPromoteNewToCurrent, 30);
  // Twenty days passed the limit of 14 above but falls short of 30.
  const int32_t Month = AddAged(zuCorrespNewSystemFolder, u"Month", 20, 20);
  // No task is set this time: the pass must also run without one to report to.
  TTxnFolderPromote Again;
  Process(Again);
  EXPECT_EQ(ReadFolder(Month).ParentFolderId, int32_t(zuCorrespNewSystemFolder));
}

TEST_F(TFolderPromoteTest, DormancyNeedsTheSystemFoldersKinds) {
  SetCleanup(zuCorrespCurrentSystemFolder, zuAutoPromoteCurrentToDormant, 30);
  // Dormancy goes by the newest message. Both folders have an oldest one of 90 days, but 40 days
  // of silence exceed the limit of 30 and 5 days do not.
  const int32_t Quiet = AddAged(zuCorrespCurrentSystemFolder, u"Quiet", 90, 40);
  const int32_t Busy = AddAged(zuCorrespCurrentSystemFolder, u"Busy", 90, 5);
  const std::vector<int32_t> Ids{Quiet, Busy};
  TTxnFolderPromote Txn;
  // Restricts the pass to these folders. The list is passed by address, so it has to outlive
  // Process.
  Txn.FolderIdList = &Ids;
  Process(Txn);
  EXPECT_EQ(ReadFolder(Quiet).ParentFolderId, int32_t(zuCorrespDormantSystemFolder));
  EXPECT_EQ(ReadFolder(Busy).ParentFolderId, int32_t(zuCorrespCurrentSystemFolder));

  // The pass never wakes a dormant folder; a new message does, when the Dormant folder says so.
  SetCleanup(zuCorrespDormantSystemFolder, zuAutoPromoteDormantToCurrent, 0);
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TDbDataFolder F;
    F.FolderId = Quiet;
    TAppFolder::ReadPK(T, F, dbLockWait, appException);
    // The last argument tells whether a new message is the occasion. Without one the folder stays
    // dormant, although the setting would allow waking it.
    EXPECT_FALSE(TAppFolderPromote::DoPromoteFolder(T, F, false));
    // Makes the copy in memory look as if mail had just come in; the test does not write the row
    // itself.
    F.MruDateTime = gFolderMessagesNow;
    // A global flag, put back right after the check, or it would also block the call that has to
    // succeed.
    bRebuildActive = true;
    EXPECT_FALSE(TAppFolderPromote::DoPromoteFolder(T, F, true)) << "nothing during a rebuild";
    bRebuildActive = false;
    EXPECT_TRUE(TAppFolderPromote::DoPromoteFolder(T, F, true));
    // The call updates the F it was given, so the new parent is visible without another read.
    EXPECT_EQ(F.ParentFolderId, int32_t(zuCorrespCurrentSystemFolder));
  });
}

// Needs no catalog: the state follows from the fields of F, the clean-up kind, the limit and the
// clock. The newest message is 100 days old against a limit of 30, so age alone would call for
// dormancy.
TEST(TAppFolderPromoteRules, AHotDateFolderNeverGoesDormant) {
  gFolderMessagesNow = 46000;
  SetUTCNowFunc(&FolderMessagesUtcNow);
  TTxnDataFolder F;
  F.HotType = zuHot;
  F.MruDateTime = gFolderMessagesNow - 100;
  F.FolderType = zuMonthFolder;
  EXPECT_EQ(TAppFolderPromote::CalcHotPromotionState(F, zuAutoPromoteCurrentToDormant, 30, false), zuHot);
  // Same dates, another folder type: now the limit counts and the folder goes dormant. The last
  // call changes the clean-up kind instead and the folder stays hot, so both the type and the kind
  // have to fit.
  F.FolderType = zuCorrespFolder;
  EXPECT_EQ(TAppFolderPromote::CalcHotPromotionState(F, zuAutoPromoteCurrentToDormant, 30, false),
            zuHotDormant);
  EXPECT_EQ(TAppFolderPromote::CalcHotPromotionState(F, zuAutoPromoteNewToCurrent, 30, false), zuHot);
  // There is no fixture here whose TearDown could do it, so the clock is put back by hand.
  SetUTCNowFunc(nullptr);
}

}  // namespace
