// Filing messages of a Maildir store through the filing request, and the timer, retry and
// message requests that work on what was filed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageShortcuts.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Txn/TxnMessage.h"
#include "ZuS/Txn/TxnRetry.h"
#include "ZuS/Txn/TxnSync.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuS/App/AppTestSupport.h"
#include "tests/ZuS/Txn/TxnMapiTestSupport.h"

namespace {

// The clock of the tests, in UTC. Dates count in days, so 1.0 / 24 is an hour and 1.0 / 86400 a
// second.
double gUtcNow = 0;
// A transport's trace line: the message was received.
const std::string C_Received =
    "Received: from mx.example.org by mail.example.org; Mon, 12 Jan 2004 10:20:31 +0100\n";
double TestUtcNow() { return gUtcNow; }

// Sets the injected clocks (UTC and local) to a local date-time.
void SetLocalNow(double Local) {
  // Both clocks read this one variable, so UTC and local time can't drift apart, and time stands
  // still until the next call.
  gUtcNow = TAppTimer::LocalToUtc(Local);
  SetUTCNowFunc(&TestUtcNow);
  SetZuClock([] { return TAppTimer::UtcToLocal(gUtcNow); });
}

// The fixture opens a Maildir tree as the one store of a profile and files its messages through
// TTxnSyncItem. A test adds messages, logs on, reads an item back with ReadInbox and sets the
// clock relative to its receive date. It then files the item, from the store with File or from
// altered fields with FileData, and checks the shortcuts, timers and rows through the small
// readers below.
class TTxnSyncTest : public TTxnMapiTest {
 protected:
  void SetUp() override {
    TTxnMapiTest::SetUp();
    FTree = std::make_unique<TMapiTestStore>("sync");
    FTree->MakeFolder(".Archive");
    FHandlers.push_back(Router->RegisterNewMailEventHandler([this](TZuEvent& E) {
      // Counts just the new-mail events, so a test can tell that filing a message again raised no
      // second one.
      if (E.Event == zuEventNewMail) ++FNewMail;
    }));
  }
  void TearDown() override {
    // The handler belongs to the class and not to one request, so one left in place would reach
    // into the next test.
    TTxnTimerAction::SetDoLaterFinishedHandler(nullptr);
    TTxnMapiTest::TearDown();
  }

  // Logs on to the tree and mirrors its Inbox and Archive folders.
  void Logon() {
    WriteMapiTestProfile("Sync", {{FTree->Root().string(), "Sync", true}});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("Sync", false, true);
    ASSERT_EQ(S.GetStoreCount(), 1);
    FStore = S.GetStore(0);
    FStore->SetIsActive(true);
    FStore->SetStoreId(1);
    // The two mirror rows are added by hand, so these tests don't depend on the folder request.
    // Filing finds a message's source folder through the entry id stored here.
    FInboxId = AddMirror(FStore->FInboxEntryIdString, u"Inbox");
    for (const auto& [Name, Id] : FolderIds()) {
      if (Name == "Archive") {
        FArchiveEntryId = Id;
        FArchiveId = AddMirror(Id, u"Archive");
      }
    }
  }
  std::map<std::string, std::string> FolderIds() {
    std::map<std::string, std::string> Out;
    // The columns come back in the order they are asked for: lpProps[0] is the entry id and
    // lpProps[1] the name.
    const SRowSet Rows =
        StoreFolderRows(FStore, FStore->FSubtreeEntryIdString, {PR_ENTRYID, PR_DISPLAY_NAME_A}, true);
    for (const auto& R : Rows.aRow) Out[R.lpProps[1].lpszA()] = R.lpProps[0].bin;
    return Out;
  }
  // Adds a user folder directly under the Outlook root, with the store id that Logon gave the
  // store and the checksum that belongs to the entry id. Add fills in the new FolderId, which is
  // the answer.
  int32_t AddMirror(const std::string& EntryId, const std::u16string& Name) {
    TDbDataFolder F;
    F.ParentFolderId = zuOutlookRootFolder;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = Name;
    F.StoreId = 1;
    F.EntryId = EntryId;
    F.EntryIdCrc = static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(EntryId));
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appDuplicatesAllowed, {});
    });
    return F.FolderId;
  }
  // The first message of the Inbox (by subject) read through the store layer.
  std::unique_ptr<TMdoItem> ReadInbox(const std::string& Subject) {
    // Rows whose subject is an error value are passed over, since they hold no text to search. The
    // match is by substring, so an empty Subject takes the first message that has a subject at
    // all.
    const SRowSet Rows = StoreFolderRows(FStore, FStore->FInboxEntryIdString, {PR_ENTRYID, PR_SUBJECT_A});
    for (const auto& R : Rows.aRow)
      if (PROP_TYPE(R.lpProps[1].ulPropTag) != PT_ERROR &&
          std::string(R.lpProps[1].lpszA()).find(Subject) != std::string::npos)
        return TMdoItem::Read(FStore, R.lpProps[0].bin, TteMdoReadFlags{}, mdoItemUnknown);
    // A miss is recorded as a failure and answered with null, so callers assert the pointer before
    // they use it.
    ADD_FAILURE() << "no message " << Subject;
    return nullptr;
  }

  // Files a store item as an event would. The request just points to the item, which must
  // therefore live until Process is done. The request is handed back for its ids and its
  // ItemChanged.
  std::unique_ptr<TTxnSyncItem> File(TMdoItem& Item, TeZuEventType eEvent = zuEventOther) {
    auto Txn = std::make_unique<TTxnSyncItem>();
    Txn->Item = &Item;
    Txn->SyncType = zuSyncEvent;
    Txn->EventType = eEvent;
    Process(*Txn);
    return Txn;
  }
  // Files the fields in Txn.Data as the test set them, with no store item behind them. This lets a
  // test file states the Maildir doesn't have, such as a changed entry id or a message read since.
  void FileData(TTxnSyncItem& Txn) {
    Txn.Item = nullptr;
    Process(Txn);
  }

  std::set<int32_t> FoldersOf(int32_t iMessageId) {
    std::set<int32_t> Out;
    for (const auto& [f, n] : CountsOf(iMessageId)) Out.insert(f);
    return Out;
  }
  // Folder id -> shortcuts of the message in it (attachment shortcuts included).
  std::map<int32_t, int32_t> CountsOf(int32_t iMessageId) {
    std::map<int32_t, int32_t> Out;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut Row;
      // The key holds the message id and zeros, so reading from it onwards lands on the message's
      // first shortcut. Its shortcuts lie next to each other under this key, and the loop ends at
      // the first row of another message or at the end of the table.
      TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
      TSQLiteTable Cursor;
      T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
      // The end of the data is tested first, because Row holds a fresh record just when the read
      // found one.
      while (!T.Shortcut->CheckResultEofNotFound() && Row.MessageId == iMessageId) {
        ++Out[Row.FolderId];
        T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Out;
  }
  // Timer rows of the message: folder id -> local action time.
  std::map<int32_t, double> TimersOf(int32_t iMessageId) {
    std::map<int32_t, double> Out;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataTimer Row;
      TSQLiteTable Cursor;
      // Walks the whole timer table in order of date and picks out the message's rows. If a folder
      // had two timers, the later one would stay in the map.
      T.Timer->Read2(Row, dbTimerDateTimeKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
      while (!T.Timer->CheckResultEofNotFound()) {
        if (Row.MessageId == iMessageId) Out[Row.FolderId] = Row.ActionDateTime;
        T.Timer->Read2(Row, dbTimerDateTimeKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Out;
  }
  TDbDataSummary Summary(int32_t iMessageId) {
    TDbDataSummary S;
    S.MessageId = iMessageId;
    // A missing row raises, so this is for messages that are known to exist; a deleted one has to
    // be looked for in another way.
    Run([&](TDbTables& T, TSrvSession*) { TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException); });
    return S;
  }
  int32_t Total(int32_t iFolderId) {
    const TDbDataFolder F = ReadFolder(iFolderId);
    // The count kept in the folder's row, not one made by counting shortcuts, so it shows whether
    // filing and deleting keep that number up to date.
    return F.VisibleShortcuts;
  }
  void RunTimers() {
    // A single run at the time the injected clock shows; a test moves the clock first to make
    // timers due.
    TTxnTimerAction Txn;
    Process(Txn);
  }

  std::unique_ptr<TMapiTestStore> FTree;
  // Borrowed from the session in Logon.
  TMdoStore* FStore = nullptr;
  int32_t FInboxId = 0, FArchiveId = 0;
  std::string FArchiveEntryId;
  // New-mail events seen since SetUp.
  int FNewMail = 0;
};

// The directory is given by the build as a macro.
const std::filesystem::path C_Corpora = KEPFIND_CORPORA;

TEST_F(TTxnSyncTest, FilesAReceivedMessageAndFilesItAgainUnderItsIdentity) {
  FTree->AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Budget plan", "Ann <ann@example.org>", "Bob <bob@example.org>", C_Received));
  Logon();
  auto Item = ReadInbox("Budget plan");
  ASSERT_TRUE(Item);
  // The receive date belongs to messages, not to items in general, hence the cast.
  auto* Msg = dynamic_cast<TMdoMessage*>(Item.get());
  ASSERT_TRUE(Msg);
  // Received an hour before "now": today.
  SetLocalNow(TAppTimer::UtcToLocal(Msg->FReceiveDateTime) + 1.0 / 24);

  auto First = File(*Item);
  EXPECT_EQ(First->ItemChanged, zuNewObject);
  const int32_t iId = First->ItemCid.MessageId;
  ASSERT_GT(iId, 0);
  EXPECT_GT(First->IndexId, 0);
  EXPECT_EQ(FNewMail, 1) << "direction " << int(Summary(iId).Direction) << " active "
                         << int(Summary(iId).Active);
  // One filing gives the message a shortcut in its source folder and in each view that fits it:
  // all items, unread, the day and no category.
  const std::set<int32_t> Folders = FoldersOf(iId);
  for (int32_t f : {int32_t(zuAllItemsFolder), FInboxId, int32_t(zuUnreadFolder), int32_t(zuTodayFolder),
                    int32_t(zuNoCategoryFolder)})
    EXPECT_TRUE(Folders.count(f)) << "folder " << f;
  EXPECT_FALSE(Folders.count(zuYesterdayFolder));
  // Whether today's message also counts for this week is left to the rule itself, so the check
  // holds on whatever weekday the message falls.
  const int Rel = CalculateRelativeDate(TAppTimer::UtcToLocal(Msg->FReceiveDateTime));
  EXPECT_EQ(Folders.count(zuThisWeekFolder) == 1, (Rel & C_ZuRelativeThisWeek) != 0);
  EXPECT_TRUE(Folders.count(zuLast30DaysFolder));
  const auto Timers = TimersOf(iId);
  // The whole part of a date is its day, so rounding down and adding one gives the coming
  // midnight: 38000.43 becomes 38001.
  const double Midnight = std::floor(ZuNow()) + 1;
  ASSERT_TRUE(Timers.count(zuTodayFolder));
  EXPECT_DOUBLE_EQ(Timers.at(zuTodayFolder), Midnight);
  // Even the thirty-day folder has its timer at the next midnight. Membership is looked at day by
  // day, and the timer is set again while the message still belongs there.
  EXPECT_DOUBLE_EQ(Timers.at(zuLast30DaysFolder), Midnight);

  // The same item again: same rows, the detail's version grows, no second new-mail event.
  auto Second = File(*Item);
  EXPECT_EQ(Second->ItemChanged, zuChangedObject);
  EXPECT_EQ(Second->ItemCid.MessageId, iId);
  EXPECT_EQ(Second->IndexId, First->IndexId);
  // The row version grows by exactly one, so one filing writes the detail once.
  EXPECT_EQ(Second->ItemCid.RowVersion, First->ItemCid.RowVersion + 1);
  EXPECT_EQ(FNewMail, 1);
  EXPECT_EQ(FoldersOf(iId), Folders);

  // Moved in the store: found by its old entry id, re-filed under the new folder, no event.
  TTxnSyncItem Move;
  Move.Data.BuildFields(*Item);
  // The old id has to be copied before the line below changes the current one, or the request
  // would look for an id the catalog has never seen.
  Move.OldEntryId = Move.Data.EntryId;
  Move.Data.EntryId += "moved";
  Move.Data.FolderEntryId = FArchiveEntryId;
  Move.EventType = zuEventMove;
  FileData(Move);
  EXPECT_EQ(Move.ItemChanged, zuChangedObject);
  EXPECT_EQ(Move.ItemCid.MessageId, iId);
  EXPECT_EQ(FNewMail, 1);
  const std::set<int32_t> Moved = FoldersOf(iId);
  EXPECT_TRUE(Moved.count(FArchiveId));
  // The shortcut in the old source folder goes as the one in the new folder comes, so the message
  // isn't left in both.
  EXPECT_FALSE(Moved.count(FInboxId));
  EXPECT_EQ(Summary(iId).SourceFolderId, FArchiveId);

  // After midnight the Today timer moves the message to Yesterday, with a timer for the next
  // midnight; nothing else is due yet.
  SetLocalNow(Midnight + 0.5 / 24);
  RunTimers();
  const std::set<int32_t> Rolled = FoldersOf(iId);
  EXPECT_FALSE(Rolled.count(zuTodayFolder));
  EXPECT_TRUE(Rolled.count(zuYesterdayFolder));
  EXPECT_TRUE(Rolled.count(zuLast30DaysFolder)) << "re-added for another day";
  const auto After = TimersOf(iId);
  EXPECT_FALSE(After.count(zuTodayFolder));
  ASSERT_TRUE(After.count(zuYesterdayFolder));
  // Yesterday lasts one day, so its timer is exactly one day after the one that has just run.
  EXPECT_DOUBLE_EQ(After.at(zuYesterdayFolder), Midnight + 1);
}

TEST_F(TTxnSyncTest, AReadMessageLeavesUnreadWhenTheRecentlyReadPeriodEnds) {
  FTree->AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("Read me", "Ann <ann@example.org>", "Bob <bob@example.org>", C_Received));
  Logon();
  auto Item = ReadInbox("Read me");
  ASSERT_TRUE(Item);
  SetLocalNow(TAppTimer::UtcToLocal(dynamic_cast<TMdoMessage&>(*Item).FReceiveDateTime) + 1.0 / 24);
  ASSERT_TRUE(dynamic_cast<TMdoMessage&>(*Item).Has(mdoMessageIsUnread)) << "a Maildir message without S";
  auto Txn = File(*Item);
  const int32_t iId = Txn->ItemCid.MessageId;
  ASSERT_TRUE(FoldersOf(iId).count(zuUnreadFolder));

  // Read now: it stays in Unread until the whole hour after twice the period plus one hour.
  TTxnSyncItem Read;
  Read.Data.BuildFields(*Item);
  Read.Data.IsUnread = false;
  // One second later than the filed copy, so that the data reads as a later change of the same
  // message.
  Read.Data.ModifyDateTime += 1.0 / 86400;
  // Set and written before filing, because the period decides while the message is filed whether
  // it stays in Unread and until when.
  TZuConfiguration::Instance().OptionsUnreadFolderTimer().SetAsInteger(1);
  TZuConfiguration::Instance().Write();
  ASSERT_EQ(TZuConfiguration::Instance().OptionsUnreadFolderTimer().AsInteger(), 1);
  FileData(Read);
  EXPECT_TRUE(FoldersOf(iId).count(zuUnreadFolder))
      << "option " << TZuConfiguration::Instance().OptionsUnreadFolderTimer().AsInteger() << " read "
      << Summary(iId).ReadDateTime << " now " << gUtcNow;
  // A message read at 10:20 with a period of one hour expires at 13:00. That is two hours and
  // forty minutes on, and so beyond the two-hour bound checked next.
  const double Expiry = TAppMessageShortcuts::RecentlyReadExpiry(gUtcNow, 1);
  EXPECT_GT(Expiry, gUtcNow + 2.0 / 24);
  ASSERT_TRUE(TimersOf(iId).count(zuUnreadFolder));
  // Timer rows hold local time while the expiry is in UTC, so it is converted first. The tolerance
  // of 1e-6 days is just under a tenth of a second.
  EXPECT_NEAR(TimersOf(iId).at(zuUnreadFolder), TAppTimer::UtcToLocal(Expiry), 1e-6);

  // One minute past the expiry, so the timer is due.
  SetLocalNow(TAppTimer::UtcToLocal(Expiry) + 1.0 / 1440);
  RunTimers();
  EXPECT_FALSE(FoldersOf(iId).count(zuUnreadFolder));
  EXPECT_TRUE(FoldersOf(iId).count(zuAllItemsFolder));
}

TEST_F(TTxnSyncTest, AttachmentsGetRowsAndShortcutsAndDeletionRemovesEverything) {
  FTree->CopyCorpusMessage("", TMapiTestStore::UniqueName(3), C_Corpora / "attachment" / "x-gtar-compressed.eml");
  Logon();
  // An empty subject takes the first message with any subject; the tree holds just this one.
  auto Item = ReadInbox("");
  ASSERT_TRUE(Item);
  // Three days after receipt, so the message no longer belongs in Today or Yesterday.
  SetLocalNow(TAppTimer::UtcToLocal(dynamic_cast<TMdoMessage&>(*Item).FReceiveDateTime) + 3);
  auto Txn = File(*Item);
  const int32_t iId = Txn->ItemCid.MessageId;
  ASSERT_GT(iId, 0);

  TAppAttachList Rows;
  Run([&](TDbTables& T, TSrvSession*) { TAppAttach::ReadMessageAttachments(T, iId, Rows); });
  ASSERT_FALSE(Rows.empty());
  // Attachment ids count from 1 without gaps, in the order the rows are read. The look-up of the
  // file type below relies on this when it takes Rows[AttachmentId - 1].
  for (size_t i = 0; i < Rows.size(); ++i) EXPECT_EQ(Rows[i]->AttachmentId, i + 1);
  std::vector<TDbDataShortcut> All = Shortcuts(zuAttachAllFolder);
  ASSERT_FALSE(All.empty()) << "an attachment shortcut in all attachments";
  EXPECT_GT(All[0].AttachmentId, 0);
  int32_t iTypeFolder = 0;
  Run([&](TDbTables& T, TSrvSession*) {
    const std::u16string Type = TAppMessageShortcuts::AttachFileType(Rows[All[0].AttachmentId - 1]->Filename);
    // The folder for a file type is found by name among the attachment folders; filing the message
    // has created it.
    iTypeFolder = TAppFolder::FindByFolderName(T, 0, TteZuFolderType{zuAttachFolder}, Type);
  });
  ASSERT_GT(iTypeFolder, 0);
  EXPECT_FALSE(Shortcuts(iTypeFolder).empty());

  // Shortcuts and totals are both taken before the deletion, since afterwards the message has none
  // left to count. A message can have several shortcuts in one folder, one for each attachment
  // filed there.
  const std::map<int32_t, int32_t> Counts = CountsOf(iId);
  std::map<int32_t, int32_t> Before;
  for (const auto& [f, n] : Counts) Before[f] = Total(f);
  TTxnMessageDelete Delete;
  // The id names the message and no folder, so the deletion takes its shortcuts out of every
  // folder, not just one.
  Delete.ShortcutList.Add(new TrZuCid(BuildCid(zuMessageCid, 0, {0, iId})));
  Process(Delete);
  Delete.FreeData();
  EXPECT_TRUE(FoldersOf(iId).empty());
  for (const auto& [f, n] : Counts) {
    // Folders from C_FirstUserFolderId upwards can disappear with their last shortcut, so they are
    // passed over if gone. A folder with a lower id has to be there still, with its count reduced.
    if (f >= TAppFolder::C_FirstUserFolderId && !FolderExists(f)) continue;  // an emptied auto folder
    EXPECT_EQ(Total(f), Before[f] - n) << "folder " << f << ": its count drops by its shortcuts";
  }
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataItemIndex Row;
    // The index row outlives the message: it stays under its IndexId with the message and store
    // ids cleared and a deletion date set.
    Row.IndexId = Txn->IndexId;
    TSQLiteTable Cursor;
    T.ItemIndex->Read2(Row, dbItemIndexPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlCurrent, Cursor);
    // An ASSERT inside the lambda leaves just the lambda, so the test goes on after Run.
    ASSERT_FALSE(T.ItemIndex->CheckResultEofNotFound());
    EXPECT_EQ(Row.MessageId, 0);
    EXPECT_EQ(Row.StoreId, 0u);
    EXPECT_GT(Row.DeleteDateTime, 0);
    TAppAttachList Left;
    TAppAttach::ReadMessageAttachments(T, iId, Left);
    EXPECT_TRUE(Left.empty());
  });
  // A second deletion finds nothing and posts nothing.
  FEvents.clear();
  TTxnMessageDelete Again;
  Again.ShortcutList.Add(new TrZuCid(BuildCid(zuMessageCid, 0, {0, iId})));
  Process(Again);
  Again.FreeData();
  EXPECT_TRUE(TakeEventKinds().empty());
}

// The sender names the attachment; U+0001 in the name (the separator of a folder path) would
// make a folder "P" holding a folder "DF". Its control characters go: it is filed under PDF.
TEST_F(TTxnSyncTest, AControlCharacterInAnAttachmentNameMakesNoNestedFolder) {
  // In the encoded file name %01 stands for the character U+0001. The decoded extension is
  // therefore p, U+0001, df, and it becomes PDF once the control character is dropped.
  FTree->AddMessage("", TMapiTestStore::UniqueName(4),
                    TMapiTestStore::Message("Split name", "Ann <ann@example.org>", "Bob <bob@example.org>",
                                            "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n") +
                        "--m\nContent-Type: text/plain\n\nsee the file\n"
                        "--m\nContent-Type: application/octet-stream\n"
                        "Content-Disposition: attachment; filename*=utf-8''a.p%01df\n\nDATA\n--m--\n");
  Logon();
  auto Item = ReadInbox("Split name");
  ASSERT_TRUE(Item);
  auto Txn = File(*Item);
  const int32_t iId = Txn->ItemCid.MessageId;
  ASSERT_GT(iId, 0);
  // FindByFolderName answers 0 when there is no such folder, which is what the two checks for P
  // and DF expect.
  int32_t iPdf = 0, iP = 0, iDf = 0;
  Run([&](TDbTables& T, TSrvSession*) {
    iPdf = TAppFolder::FindByFolderName(T, 0, TteZuFolderType{zuAttachFolder}, u"PDF");
    iP = TAppFolder::FindByFolderName(T, 0, TteZuFolderType{zuAttachFolder}, u"P");
    iDf = TAppFolder::FindByFolderName(T, 0, TteZuFolderType{zuAttachFolder}, u"DF");
  });
  EXPECT_EQ(iP, 0) << "no folder from the part before the control character";
  EXPECT_EQ(iDf, 0) << "nor one from the part after it";
  ASSERT_GT(iPdf, 0);
  // Sitting directly under the attachment root shows that the name was not split into a path.
  EXPECT_EQ(ReadFolder(iPdf).ParentFolderId, zuAttachRootFolder);
  EXPECT_TRUE(FoldersOf(iId).count(iPdf));
}

// A part without a name (list software's footer after an attachment, an unnamed picture, data
// of an unknown type) is catalogued under the name the reading pane lists it by, so the
// attachment information the search reads holds no blank names.
TEST_F(TTxnSyncTest, APartWithoutANameIsCataloguedUnderItsPlaceAndType) {
  // The body is part 1 and report.pdf part 2, so the three unnamed parts are numbers 3, 4 and 5.
  // The second text part follows an attachment and is catalogued as one itself.
  FTree->AddMessage("", TMapiTestStore::UniqueName(5),
                    TMapiTestStore::Message("List mail", "Ann <ann@example.org>", "Bob <bob@example.org>",
                                            "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n") +
                        "--m\nContent-Type: text/plain\n\nthe body\n"
                        "--m\nContent-Type: application/pdf; name=report.pdf\n"
                        "Content-Disposition: attachment; filename=report.pdf\n\nPDF\n"
                        "--m\nContent-Type: text/plain\n\nTo unsubscribe, write to the list.\n"
                        "--m\nContent-Type: image/png\n\nPNG\n"
                        "--m\nContent-Type: application/x-never-heard-of\n\nDATA\n--m--\n");
  Logon();
  auto Item = ReadInbox("List mail");
  ASSERT_TRUE(Item);
  auto Txn = File(*Item);
  const int32_t iId = Txn->ItemCid.MessageId;
  ASSERT_GT(iId, 0);
  // The names are kept twice, as lines of one text in the detail and as a row for each attachment.
  // Both have to agree in content and order.
  TDbDataDetail Detail;
  Detail.MessageId = iId;
  TAppAttachList Rows;
  Run([&](TDbTables& T, TSrvSession*) {
    TAppMessage::ReadDetailPK(T, Detail, dbNoLock, appException);
    TAppAttach::ReadMessageAttachments(T, iId, Rows);
  });
  // A known type gives the extension, txt or png, and an unknown one falls back to bin. The part
  // that has a name keeps it.
  EXPECT_EQ(Utf16ToUtf8(Detail.AttachmentInfo), "report.pdf\nPart 3.txt\nPart 4.png\nPart 5.bin");
  std::vector<std::string> Names;
  for (const auto& R : Rows) Names.push_back(Utf16ToUtf8(R->AttachmentName));
  EXPECT_EQ(Names, (std::vector<std::string>{"report.pdf", "Part 3.txt", "Part 4.png", "Part 5.bin"}));
}

// The shortcut record holds an attachment id in one byte: a message with more attachments is
// filed whole, the attachments beyond get rows but no shortcuts, and that is logged once.
TEST_F(TTxnSyncTest, AMessageWithMoreAttachmentsThanTheShortcutRecordHoldsIsFiled) {
  // One byte reaches to 255, so 45 of the 300 attachments get a row but no shortcut.
  constexpr int C_Attachments = 300;
  std::string Text = "From: a@example.org\nTo: b@example.org\nSubject: Many attachments\n" + C_Received +
                     "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nSee the files.\n";
  for (int i = 1; i <= C_Attachments; ++i)
    Text += "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"f" + std::to_string(i) +
            ".txt\"\n\n" + std::to_string(i) + "\n";
  Text += "--b--\n";
  FTree->AddMessage("", TMapiTestStore::UniqueName(5), Text);
  Logon();
  auto Item = ReadInbox("Many attachments");
  ASSERT_TRUE(Item);
  SetLocalNow(TAppTimer::UtcToLocal(dynamic_cast<TMdoMessage&>(*Item).FReceiveDateTime) + 3);
  // Declared outside the assertion, because the macro runs its statement in a block of its own and
  // the request is needed afterwards.
  std::unique_ptr<TTxnSyncItem> Txn;
  ASSERT_NO_THROW(Txn = File(*Item));
  const int32_t iId = Txn->ItemCid.MessageId;
  ASSERT_GT(iId, 0);
  EXPECT_EQ(Summary(iId).Subject, u"Many attachments");
  EXPECT_TRUE(FoldersOf(iId).count(FInboxId)) << "the message has its source shortcut";

  TAppAttachList Rows;
  Run([&](TDbTables& T, TSrvSession*) { TAppAttach::ReadMessageAttachments(T, iId, Rows); });
  EXPECT_EQ(Rows.size(), size_t(C_Attachments)) << "every attachment keeps its row";
  int32_t iTxtFolder = 0;
  Run([&](TDbTables& T, TSrvSession*) {
    iTxtFolder = TAppFolder::FindByFolderName(T, 0, TteZuFolderType{zuAttachFolder}, u"TXT");
  });
  ASSERT_GT(iTxtFolder, 0);
  // Each attachment is filed twice, under all attachments and under its type, and the limit has to
  // hold in both places.
  for (int32_t iFolder : {int32_t(zuAttachAllFolder), iTxtFolder}) {
    std::set<int32_t> Ids;
    for (const TDbDataShortcut& S : Shortcuts(iFolder))
      if (S.MessageId == iId) Ids.insert(S.AttachmentId);
    // 255 different ids with 1 as the lowest and 255 as the highest can just be the full run from
    // 1 to 255. Had the ids been cut to one byte instead, 256 would show up as 0 and 300 would
    // share the id 44.
    ASSERT_EQ(Ids.size(), 255u) << "folder " << iFolder;
    EXPECT_EQ(*Ids.begin(), 1) << "folder " << iFolder;
    EXPECT_EQ(*Ids.rbegin(), 255) << "folder " << iFolder;
  }
  std::ifstream LogFile(TLumEnvironment::Instance().FLogDataPath + "/KEPFindTempLogFile.txt", std::ios::binary);
  const std::string Log((std::istreambuf_iterator<char>(LogFile)), std::istreambuf_iterator<char>());
  const std::string Line = "Message " + std::to_string(iId) + " has attachments beyond number 255";
  const size_t First = Log.find(Line);
  EXPECT_NE(First, std::string::npos) << Log;
  // The search starts one character after the first hit, so any second entry for this message
  // would be found.
  EXPECT_EQ(Log.find(Line, First + 1), std::string::npos) << "logged once for the message";
}

TEST_F(TTxnSyncTest, SubjectsAreStoredAsTheyAreAndTheHeaderHasItsLines) {
  FTree->AddMessage("", TMapiTestStore::UniqueName(4), TMapiTestStore::Message("Plain"));
  Logon();
  auto Item = ReadInbox("Plain");
  ASSERT_TRUE(Item);
  SetLocalNow(TAppTimer::UtcToLocal(dynamic_cast<TMdoMessage&>(*Item).FReceiveDateTime) + 1);
  TTxnSyncItem Txn;
  Txn.Data.BuildFields(*Item);
  // A quote, a NUL, and the text that once kept a message out of the catalog.
  const std::u16string Subject = std::u16string(u"It's \"odd\"'); DROP TABLE x;--") + char16_t(0) +
                                 u" Offline Message: Pending Message Delete Data";
  // The string carries its length, so the NUL in the middle doesn't end it, and the comparison
  // with the stored subject covers the text after it too.
  Txn.Data.Subject = Subject;
  Txn.Data.Direction = mdoDirectionSend;
  Txn.Data.IsUnread = false;
  // Half a day before now. The Sent line of the header is compared with this value below.
  Txn.Data.SendDateTime = gUtcNow - 0.5;
  FileData(Txn);
  ASSERT_EQ(Txn.ItemChanged, zuNewObject);
  EXPECT_EQ(Summary(Txn.ItemCid.MessageId).Subject, Subject);
  EXPECT_EQ(FNewMail, 0) << "a sent message raises no new-mail event";

  TTxnMessageReadHeader Header;
  Header.MessageCid = Txn.ItemCid;
  Process(Header);
  std::vector<std::u16string> Lines;
  size_t Start = 0;
  // Splits the header at its line breaks. A break at the very end would add an empty last line, so
  // the count of four also shows that the header ends without one.
  for (;;) {
    const size_t End = Header.Header.find(u"\r\n", Start);
    Lines.push_back(Header.Header.substr(Start, End == std::u16string::npos ? End : End - Start));
    if (End == std::u16string::npos) break;
    Start = End + 2;
  }
  ASSERT_EQ(Lines.size(), 4u) << "From, Sent, To, Subject";
  // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
  EXPECT_EQ(Lines[0].rfind(u"From: ", 0), 0u);
  EXPECT_EQ(Lines[1], u"Sent: " + TTxnMessageReadHeader::FormatLongDateTime(Txn.Data.SendDateTime));
  EXPECT_EQ(Lines[2].rfind(u"To: ", 0), 0u);
  EXPECT_EQ(Lines[3], u"Subject: " + Subject);
}

TEST_F(TTxnSyncTest, DueRetryEventsAreHandedOutTwentyThenFive) {
  // Noon local time on a fixed day, so the test doesn't depend on the real date.
  SetLocalNow(46000.5);
  for (int i = 0; i < 25; ++i) {
    TTxnRetryQueueEvent Q;
    // The dates run from 25 seconds ago for id0 to one second ago for id24, so the order of
    // queueing is also the order in which they fall due.
    Q.Event.RetryDateTime = gUtcNow - (25 - i) / 86400.0;
    Q.Event.StoreId = 1;
    Q.Event.EntryId = "id" + std::to_string(i);
    Process(Q);
  }
  // Not due for five seconds more: its third failure gave it nine.
  TTxnRetryQueueEvent Future;
  Future.Event.RetryDateTime = gUtcNow + 5 / 86400.0;
  Future.Event.RetryCount = 3;
  Process(Future);

  TTxnRetryNextEvent Next;
  Next.MaxEvents = 20;
  Process(Next);
  EXPECT_EQ(Next.EventList.size(), 20u);
  // Five events that are due remain after the first twenty, so the next date must not lie ahead of
  // now, or they would wait without need.
  EXPECT_LE(Next.NextRetryDateTime, gUtcNow) << "come back at once";
  // The same request runs again. Each run first deletes the rows it handed out before, so the
  // second batch starts at id20 instead of repeating the first.
  Process(Next);
  ASSERT_EQ(Next.EventList.size(), 5u);
  EXPECT_EQ(Next.EventList[0]->EntryId, "id20");
  // With the due rows handed out, the next date is that of the one event still waiting.
  EXPECT_DOUBLE_EQ(Next.NextRetryDateTime, gUtcNow + 5 / 86400.0);
  Process(Next);
  EXPECT_TRUE(Next.EventList.empty());
}

TEST_F(TTxnSyncTest, AStoredRetryFurtherAheadThanItsWaitIsDueNow) {
  // A row's date lies at most its wait (count² seconds) ahead of the clock that wrote it: one
  // further ahead was written before the clock was set back, and waiting for it would hold the
  // event back by as much as the clock went back.
  struct Case {
    double AheadSeconds;
    uint16_t RetryCount;
    bool Due;
    const char* Why;
  };
  // The bound is the square of the retry count in seconds. With a count of 2 that is four, so rows
  // three and four seconds ahead both wait. With a count of 3 it is nine, so eleven seconds ahead
  // is too far and the row is due.
  const Case Cases[] = {
      {-1, 5, true, "its date has come"},
      {3, 2, false, "within its wait of four seconds"},
      {4, 2, false, "exactly its wait: written just now"},
      {11, 3, true, "beyond its wait of nine seconds"},
      {86400, 1, true, "the clock was set back a day"},
      {365 * 86400.0, 9, true, "the clock was set back a year"},
  };
  SetLocalNow(46000.5);
  // Each round has to leave the table empty, because the next one expects its own row and no
  // other.
  for (const Case& C : Cases) {
    TTxnRetryQueueEvent Q;
    Q.Event.RetryDateTime = gUtcNow + C.AheadSeconds / 86400.0;
    Q.Event.RetryCount = C.RetryCount;
    Q.Event.StoreId = 1;
    Q.Event.EntryId = C.Why;
    Process(Q);
    TTxnRetryNextEvent Next;
    Process(Next);
    ASSERT_EQ(Next.EventList.size(), C.Due ? 1u : 0u) << C.Why;
    if (C.Due) {
      EXPECT_EQ(Next.EventList[0]->EntryId, C.Why);
      EXPECT_EQ(Next.EventList[0]->RetryCount, C.RetryCount) << C.Why << ": the row as stored";
      Process(Next);  // deletes the row handed out
      EXPECT_TRUE(Next.EventList.empty()) << C.Why;
    } else {
      EXPECT_DOUBLE_EQ(Next.NextRetryDateTime, Q.Event.RetryDateTime) << C.Why;
      // A row that isn't due would stay behind. The one from the second case, three seconds ahead,
      // would then be the next date in the third case, which expects four. It is deleted by the id
      // that queueing gave it.
      Run([&](TDbTables& T, TSrvSession*) {
        T.RetryEvent->FSqlDeleteCondition = Format(" WHERE (KRE_RId = %d)", {Q.Event.RetryId});
        T.RetryEvent->Delete(true, false);
        T.RetryEvent->CheckResult();
      });
    }
  }
  // The wait handed back for a row the setting back left ahead is none.
  TTxnRetryQueueEvent Stale;
  // A day ahead with a count of 1, whose wait is one second, so the date can't be right for the
  // present clock.
  Stale.Event.RetryDateTime = gUtcNow + 1;
  Stale.Event.RetryCount = 1;
  Process(Stale);
  TTxnRetryNextEvent Full;
  // A limit of zero hands out nothing, so just the next date is left to check: a row that is due
  // must not be reported with its stored date a day ahead.
  Full.MaxEvents = 0;
  Process(Full);
  EXPECT_TRUE(Full.EventList.empty());
  EXPECT_LE(Full.NextRetryDateTime, gUtcNow) << "come back at once";
}

TEST(TAppMessageShortcutsRules, FileTypesAndRecentlyReadExpiry) {
  // The type is the extension in capitals, and that is also the name of the folder the attachment
  // is filed under. Names that give no usable type share the folder Other.
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"report.pdf"), u"PDF");
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"data.backup"), u"Other");
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"noext"), u"Other");
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"a.b.c.d.txt"), u"Other");
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"x?a=1.doc"), u"Other");
  // Control characters of a sender's name are dropped, the path separator U+0001 above all.
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"a.p\x0001" u"df"), u"PDF");
  // Characters on both sides of the printable ASCII range are dropped. The literal needs no break
  // before zip, since z is no hexadecimal digit; in the line above, df would be read as part of
  // the escape.
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"a.\x0001\x001F\x007F\x0085zip"), u"ZIP");
  // Nothing is left of the extension once the control character is gone, so it counts as none.
  EXPECT_EQ(TAppMessageShortcuts::AttachFileType(u"a.\x0001"), u"Other");
  // Read at 10:20 with one hour: Unread until 13:00.
  const double Read = 46000 + (10 * 60 + 20) / 1440.0;
  EXPECT_NEAR(TAppMessageShortcuts::RecentlyReadExpiry(Read, 1), 46000 + 13 / 24.0, 1e-9);
  // A period of zero gives no expiry at all, reported as 0.
  EXPECT_EQ(TAppMessageShortcuts::RecentlyReadExpiry(Read, 0), 0);
}

TEST(TAppSyncMessageRules, ConversationKeyIgnoresReplyPrefixes) {
  const std::array<uint8_t, 16> Guid{};
  // Reply and forward prefixes go in any number and any case, as does the blank at the end, so an
  // answer gets the same key as the message it answers.
  EXPECT_EQ(TAppSyncMessage::CalcConversationCrc(u"RE: Fw: Budget ", Guid, 3),
            TAppSyncMessage::CalcConversationCrc(u"Budget", Guid, 3));
  // The answer -1 means that there is no conversation key, here because the last argument is 0.
  EXPECT_EQ(TAppSyncMessage::CalcConversationCrc(u"Budget", Guid, 0), -1);
  EXPECT_EQ(TAppSyncMessage::CalcConversationCrc(u"", Guid, 3), -1) << "an empty text";
}

}  // namespace
