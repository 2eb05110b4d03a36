// The folder requests that change the Outlook items of a folder's messages (empty, recycle,
// end of the New Since period) and the filling of the week folders from the month folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumUtils.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Txn/TxnFolderMessages.h"
#include "ZuS/Txn/TxnSync.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuS/App/AppTestSupport.h"
#include "tests/ZuS/Txn/TxnMapiTestSupport.h"

namespace {

// Runs folder requests against a Maildir tree opened as a MAPI store, then compares what is left
// in the store with what is left in the catalog. FileInbox has to come first in those tests: it
// builds the tree, logs on, mirrors the Inbox and passes each item through a synchronisation
// request, which yields the message ids that ReadItem and EditSummary take. The week folder test
// does without a store and files messages straight into month folders. One global instant,
// gUtcNow, feeds both the UTC and the local clock, so the test times are offsets from it.
double gUtcNow = 0;
double TestUtcNow() { return gUtcNow; }

// Both clocks read gUtcNow at the moment they are called, so a later change of that variable moves
// them together.
void SetLocalNow(double Local) {
  gUtcNow = TAppTimer::LocalToUtc(Local);
  SetUTCNowFunc(&TestUtcNow);
  SetZuClock([] { return TAppTimer::UtcToLocal(gUtcNow); });
}

// Counts on disk, without MAPI or the catalog. A missing subfolder counts as nothing, and nested
// folders such as .Deleted Items are not entered, so the Inbox at the root is counted apart from
// them.
size_t FilesIn(const std::filesystem::path& Dir) {
  size_t n = 0;
  for (const char* Sub : {"cur", "new"})
    if (std::filesystem::exists(Dir / Sub))
      for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator(Dir / Sub)) ++n;
  return n;
}

class TTxnFolderMapiTest : public TTxnMapiTest {
 protected:

  // A store whose Inbox holds the messages (by subject), logged on as store 1, its Inbox
  // mirrored, and every message filed. Answers subject -> message id.
  std::map<std::string, int32_t> FileInbox(const std::vector<std::string>& Subjects) {
    FTree = std::make_unique<TMapiTestStore>("mapi");
    FTree->MakeFolder(".Deleted Items");
    int n = 0;
    for (const std::string& S : Subjects)
      FTree->AddMessage("", TMapiTestStore::UniqueName(++n), TMapiTestStore::Message(S));
    WriteMapiTestProfile("Folder", {{FTree->Root().string(), "Folder", true}});
    TMdoSession& Session = TMdoSession::Instance();
    Session.Logon("Folder", false, true);
    FStore = Session.GetStore(0);
    FStore->SetIsActive(true);
    FStore->SetStoreId(1);
    TDbDataFolder F;
    F.ParentFolderId = zuOutlookRootFolder;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = u"Inbox";
    F.StoreId = 1;
    F.EntryId = FStore->FInboxEntryIdString;
    F.EntryIdCrc = static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(F.EntryId));
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appDuplicatesAllowed, {});
    });
    // Add fills in the new folder's id, visible out here because the lambda holds F by reference.
    FInboxId = F.FolderId;

    std::map<std::string, int32_t> Ids;
    for (const auto& [EntryId, Subject] : InboxItems()) {
      auto Item = TMdoItem::Read(FStore, EntryId, TteMdoReadFlags{}, mdoItemUnknown);
      EXPECT_TRUE(Item);
      // EXPECT_TRUE does not leave the loop, so a failed read is skipped before its pointer is
      // used. Its subject is then missing from the answer, which a caller can tell from the size.
      if (!Item) continue;
      TTxnSyncItem Txn;
      Txn.Item = Item.get();
      Process(Txn);
      Ids[Subject] = Txn.ItemCid.MessageId;
      FEntryIds[Txn.ItemCid.MessageId] = EntryId;
    }
    return Ids;
  }
  // Entry id -> subject of the items in the store's Inbox now.
  std::map<std::string, std::string> InboxItems() {
    // Asks the store on each call, not the catalog, so the result shows what a request did to the
    // items. The properties come back in the order requested: entry id, then subject.
    const SRowSet Rows = StoreFolderRows(FStore, FStore->FInboxEntryIdString, {PR_ENTRYID, PR_SUBJECT_A});
    std::map<std::string, std::string> Out;
    for (const auto& R : Rows.aRow) Out[R.lpProps[0].bin] = R.lpProps[1].lpszA();
    return Out;
  }
  // Opens the item anew each time, so what a request wrote is seen. at() throws for a message that
  // FileInbox did not file.
  std::unique_ptr<TMdoMessage> ReadItem(int32_t iMessageId) {
    auto Item = TMdoItem::Read(FStore, FEntryIds.at(iMessageId), TteMdoReadFlags{}, mdoItemUnknown);
    return std::unique_ptr<TMdoMessage>(dynamic_cast<TMdoMessage*>(Item.release()));
  }
  // Changes the stored summary of a message.
  template <typename F>
  void EditSummary(int32_t iMessageId, F&& Edit) {
    // Reads the whole row, lets Edit change it and writes it back within one Run, so fields that
    // Edit leaves alone keep their values. The store's item is not touched.
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataSummary S;
      S.MessageId = iMessageId;
      TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException);
      Edit(S);
      TAppMessage::UpdateSummaryNoEvent(T, S, dbSummaryPrimaryKey);
    });
  }

  std::unique_ptr<TMapiTestStore> FTree;
  // Obtained from the session, not owned here; null until FileInbox has run.
  TMdoStore* FStore = nullptr;
  int32_t FInboxId = 0;
  // Message id to entry id: the tests name messages by catalog id, while the store is read by
  // entry id.
  std::map<int32_t, std::string> FEntryIds;
};

TEST_F(TTxnFolderMapiTest, EmptyingAFolderDeletesItsItemsAndMessagesButKeptOnes) {
  auto Ids = FileInbox({"One", "Two", "Kept"});
  ASSERT_EQ(Ids.size(), 3u);
  // The mark is set in the catalog alone, yet the item must survive in the store too, so the
  // request has to look at the summary before it deletes an item.
  EditSummary(Ids["Kept"], [](TDbDataSummary& S) { S.Keep = true; });

  TTxnFolderEmptyMapi Txn;
  Txn.FolderCid = BuildFolderCid(FInboxId);
  Process(Txn);
  EXPECT_FALSE(MessageExists(Ids["One"]));
  EXPECT_FALSE(MessageExists(Ids["Two"]));
  EXPECT_TRUE(MessageExists(Ids["Kept"]));
  const auto Left = InboxItems();
  ASSERT_EQ(Left.size(), 1u);
  EXPECT_EQ(Left.begin()->second, "Kept");
  EXPECT_EQ(Shortcuts(FInboxId).size(), 1u);
}

TEST_F(TTxnFolderMapiTest, AnOutlookFailureStopsEmptyingBeforeItsMessageLeavesTheCatalog) {
  auto Ids = FileInbox({"One", "Two"});
  // Opening an item now fails. If the catalog were changed first, messages would vanish there
  // while their items stayed in the Inbox.
  TPlatMapiFaultPlan::Instance().Fail("Store", "OpenEntry", E_ACCESSDENIED);
  TTxnFolderEmptyMapi Txn;
  Txn.FolderCid = BuildFolderCid(FInboxId);
  EXPECT_ANY_THROW(Process(Txn));
  // The plan is a shared instance: left in place, the fault could also hit the Inbox read below
  // and later tests.
  TPlatMapiFaultPlan::Instance().Clear();
  EXPECT_TRUE(MessageExists(Ids["One"]));
  EXPECT_TRUE(MessageExists(Ids["Two"]));
  EXPECT_EQ(InboxItems().size(), 2u);
}

TEST_F(TTxnFolderMapiTest, RecyclingAFolderMovesItsItemsAndMarksTheFolder) {
  auto Ids = FileInbox({"One", "Two", "Kept"});
  EditSummary(Ids["Kept"], [](TDbDataSummary& S) { S.Keep = true; });
  ASSERT_EQ(FilesIn(FTree->Root()), 3u);

  TTxnFolderRecycleMapi Txn;
  Txn.FolderCid = BuildFolderCid(FInboxId);
  Process(Txn);
  EXPECT_EQ(FilesIn(FTree->Root()), 1u) << "two items left the Inbox";
  EXPECT_EQ(FilesIn(FTree->Root() / ".Deleted Items"), 2u) << "for the Deleted Items";
  const auto Left = InboxItems();
  ASSERT_EQ(Left.size(), 1u);
  EXPECT_EQ(Left.begin()->second, "Kept");
  EXPECT_TRUE(ReadFolder(FInboxId).DeleteWhenEmpty);
  // The catalog's messages wait for the store's events.
  EXPECT_TRUE(MessageExists(Ids["One"]));
  EXPECT_TRUE(MessageExists(Ids["Two"]));
}

TEST_F(TTxnFolderMapiTest, NewSinceResetMakesOldMailOfTheChosenClassInactive) {
  auto Ids = FileInbox({"Old corresp", "Old bulk", "New bulk"});
  SetLocalNow(46000.5);
  // One day before now. The three messages below then lie 3 days, 2 days and 12 hours before now.
  const double CutOff = gUtcNow - 1;
  // Older than the bulk message that gets reset, so age cannot be the reason why this one stays
  // active.
  EditSummary(Ids["Old corresp"], [&](TDbDataSummary& S) {
    S.MailClass = zuMailClassCorresp;
    S.Direction = mdoDirectionReceive;
    S.ReceiveDateTime = CutOff - 2;
  });
  EditSummary(Ids["Old bulk"], [&](TDbDataSummary& S) {
    S.MailClass = zuMailClassBulk;
    S.Direction = mdoDirectionReceive;
    S.ReceiveDateTime = CutOff - 1;
  });
  EditSummary(Ids["New bulk"], [&](TDbDataSummary& S) {
    S.MailClass = zuMailClassBulk;
    S.Direction = mdoDirectionReceive;
    S.ReceiveDateTime = CutOff + 0.5;
  });
  // New Since was set by a clock two days ahead, and lists no mail yet.
  auto SetNewSince = [&](double NewSinceDateTime, double Mru) {
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataFolder F;
      F.FolderId = zuNewSinceFolder;
      TAppFolder::ReadPK(T, F, dbLockWait, appException);
      F.NewSinceDateTime = NewSinceDateTime;
      F.MruDateTime = Mru;
      TAppFolder::Update(T, F, dbFolderPrimaryKey, true);
    });
  };
  SetNewSince(gUtcNow + 2, 0);
  // Without this the later check that the message was marked read would prove nothing.
  ASSERT_TRUE(ReadItem(Ids["Old bulk"])->Has(mdoMessageIsUnread));

  TTxnNewSinceFolderReset Txn;
  Txn.ResetFolderId = FInboxId;
  Txn.ResetBulkMail = true;
  Txn.MarkRead = true;
  Txn.MruDateTime = 0;  // a zero cut-off resets nothing: every message is newer
  Process(Txn);
  EXPECT_NE(ReadItem(Ids["Old bulk"])->FActive, mdoActiveDisabled);
  EXPECT_DOUBLE_EQ(ReadFolder(zuNewSinceFolder).NewSinceDateTime, gUtcNow) << "the future date became now";

  // New Since starts again behind the newest mail it lists.
  SetNewSince(gUtcNow - 5, CutOff - 0.25);
  // The same request runs again with its other settings unchanged. The cut-off now takes in Old
  // bulk, one day before it, and leaves out New bulk, half a day after it.
  Txn.MruDateTime = CutOff;
  Process(Txn);
  auto OldBulk = ReadItem(Ids["Old bulk"]);
  EXPECT_EQ(OldBulk->FActive, mdoActiveDisabled);
  EXPECT_FALSE(OldBulk->Has(mdoMessageIsUnread)) << "marked read";
  EXPECT_NE(ReadItem(Ids["Old corresp"])->FActive, mdoActiveDisabled) << "correspondent mail stays active";
  EXPECT_NE(ReadItem(Ids["New bulk"])->FActive, mdoActiveDisabled) << "after the cut-off";
  EXPECT_DOUBLE_EQ(ReadFolder(zuNewSinceFolder).NewSinceDateTime, CutOff - 0.25);
}

// ---- Week folders (catalog only) ----------------------------------------------------------------

class TTxnWeekFoldersTest : public TAppCatalogTest {
 protected:
  void TearDown() override {
    SetZuClock(nullptr);
    TAppCatalogTest::TearDown();
  }
  // A message received at the local time, listed in the month folder of its month.
  int32_t FileInMonth(double Local) {
    int32_t iId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      const std::u16string Name = TAppFolder::SetMonthFolderName(T, TAppTimer::LocalToUtc(Local));
      int32_t iMonth = TAppFolder::FindByFolderName(T, 0, TteZuFolderType{zuMonthFolder}, Name);
      // Zero means that the month has no folder yet. Later messages of the month find the one
      // added here, so the mail of a month shares one folder.
      if (iMonth == 0) {
        TDbDataFolder F;
        F.ParentFolderId = zuDateRootFolder;
        F.FolderType = zuMonthFolder;
        F.FolderName = Name;
        TAppFolder::Add(T, F, appNoDuplicateSiblings, TteZuFolderType{zuMonthFolder});
        iMonth = F.FolderId;
      }
      TDbDataSummary S = AddMessage(T, TAppTimer::LocalToUtc(Local), u"m");
      TAppShortcut::Add(T, iMonth, S, nullptr);
      iId = S.MessageId;
    });
    return iId;
  }
  std::set<int32_t> MessagesIn(int32_t iFolderId) {
    // A set hides a message listed twice, which is why the test also compares the folder's
    // VisibleShortcuts.
    std::set<int32_t> Out;
    for (const TDbDataShortcut& S : Shortcuts(iFolderId)) Out.insert(S.MessageId);
    return Out;
  }
  std::map<int32_t, double> DeleteTimers(int32_t iFolderId) {
    std::map<int32_t, double> Out;
    Run([&](TDbTables& T, TSrvSession*) {
      // Walks the whole timer table in date order and picks out the folder's shortcut deletions.
      // The end check has to come before Row is used, and Cursor carries the position from one
      // read to the next.
      TDbDataTimer Row;
      TSQLiteTable Cursor;
      T.Timer->Read2(Row, dbTimerDateTimeKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
      while (!T.Timer->CheckResultEofNotFound()) {
        if (Row.FolderId == iFolderId && Row.TimerAction == zuTimerShortcutDelete) Out[Row.MessageId] = Row.ActionDateTime;
        T.Timer->Read2(Row, dbTimerDateTimeKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Out;
  }
};

TEST_F(TTxnWeekFoldersTest, FillsThisAndLastWeekFromTheMonthsTheWeeksReach) {
  struct Case {
    double LocalNow;
    const char* Why;
  };
  // 2026-12-03 is a Thursday: its week began on Monday 30 November, so last month's folder
  // holds mail of this week and last week. On the 20th both weeks lie in December.
  const Case Cases[] = {{46359 + 0.5, "the 3rd: both month folders"},
                        {46376 + 0.5, "the 20th: this month's folder"}};
  for (const Case& C : Cases) {
    // Compares addresses, which works because C is a reference into the array. TearDown also drops
    // the clock, so the clocks are set after this step and not before the loop.
    if (&C != &Cases[0]) {  // a fresh catalog per case
      TearDown();
      SetUp();
    }
    gUtcNow = TAppTimer::LocalToUtc(C.LocalNow);
    SetUTCNowFunc(&TestUtcNow);
    SetZuClock([] { return TAppTimer::UtcToLocal(gUtcNow); });
    // In the first case the week starts at 46356, 30 November: the messages lie at 46356.5,
    // 46359.4, 46353 and 46346, so Today alone lands in December's folder. In the second it starts
    // at 46370, and all four, the oldest at 46360, are December mail.
    const double WeekStart = StartOfWeek(C.LocalNow);
    const int32_t ThisWeek = FileInMonth(WeekStart + 0.5);
    const int32_t Today = FileInMonth(C.LocalNow - 0.1);
    const int32_t LastWeek = FileInMonth(WeekStart - 3);
    const int32_t Older = FileInMonth(WeekStart - 10);

    TTxnWeekFoldersPopulate Txn;
    Process(Txn);
    EXPECT_EQ(MessagesIn(zuThisWeekFolder), (std::set<int32_t>{ThisWeek, Today})) << C.Why;
    EXPECT_EQ(MessagesIn(zuLastWeekFolder), (std::set<int32_t>{LastWeek})) << C.Why;
    EXPECT_EQ(ReadFolder(zuThisWeekFolder).VisibleShortcuts, 2) << C.Why;
    const auto Timers = DeleteTimers(zuThisWeekFolder);
    ASSERT_EQ(Timers.size(), 2u) << C.Why;
    // Both shortcuts expire together at the end of the week, in local time, whatever day their
    // messages came.
    for (const auto& [Id, At] : Timers) EXPECT_DOUBLE_EQ(At, EndOfWeek(C.LocalNow)) << C.Why;
    EXPECT_EQ(DeleteTimers(zuLastWeekFolder).count(LastWeek), 1u) << C.Why;
    EXPECT_FALSE(MessagesIn(zuThisWeekFolder).count(Older)) << C.Why;

    // A second run adds nothing twice.
    Process(Txn);
    EXPECT_EQ(ReadFolder(zuThisWeekFolder).VisibleShortcuts, 2) << C.Why;
  }
}

}  // namespace
