// The address moves with their re-filing queues, and the address and name-folder requests that
// drive them.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuCatalogId.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppAddressMove.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/ZuS/App/AppTestSupport.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Each search resumes one character past the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t CountOf(const std::string& sText, const std::string& sPart) {
  size_t N = 0;
  for (size_t P = sText.find(sPart); P != std::string::npos; P = sText.find(sPart, P + 1)) ++N;
  return N;
}

// A message store of the given id whose folder ids are compared as bytes.
class TTestStore : public IAppEntryIdStore {
 public:
  explicit TTestStore(uint32_t Id) : FId(Id) {}
  uint32_t StoreId() const override { return FId; }
  // Gives each entry id the checksum that AddMirror stores in its folders, so a checksum
  // comparison cannot tell ids apart here and CompareEntryIds has to decide.
  int32_t CalcEntryIdCrc(const std::string&) const override { return 77; }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }

 private:
  uint32_t FId;
};

// One address of a message to be filed. FileMessage supplies the "SMTP" name space and an empty
// display text itself.
struct TAddr {
  TeMdoAddressRole Role;
  std::string Address;
};

// ---- Queue entries (no catalog) -----------------------------------------------------------------

TEST(TAppAddressList, DecodesQueueEntries) {
  struct Case {
    const char* Entry;
    TeZuAddressPattern Pattern;
    const char* NameSpace;
    const char* Address;
    const char* Why;
  };
  const Case Cases[] = {
      {"3.SMTP.Name=abc*", TeZuAddressPattern(3), "SMTP", "Name=abc*", "a name pattern"},
      {"0.SMTP.ann.lee@example.com", zuNoAddressPattern, "SMTP", "ann.lee@example.com",
       "dots inside the address survive"},
      {"abc", zuNoAddressPattern, "", "", "no dots: no name space and no address"},
      {"x.SMTP.a@b", zuNoAddressPattern, "SMTP", "a@b", "a pattern field that is no number"},
  };
  for (const Case& C : Cases) {
    // Fresh variables for each case, so a value decoded from the entry before cannot make the next
    // one pass.
    TeZuAddressPattern ePattern = zuNoAddressPattern;
    std::string sNameSpace, sAddress;
    TAppAddressList::Decode(C.Entry, ePattern, sNameSpace, sAddress);
    EXPECT_EQ(ePattern, C.Pattern) << C.Why;
    EXPECT_EQ(sNameSpace, C.NameSpace) << C.Why;
    EXPECT_EQ(sAddress, C.Address) << C.Why;
  }
}

TEST(TAppAddressList, CommaTextRoundTripsAndIgnoresDuplicates) {
  TAppAddressList List;
  List.Add("SMTP", "Ann@Example.com", zuNoAddressPattern);
  List.Add("SMTP", "ann@example.com", zuNoAddressPattern);  // the same, letter case aside
  // Holds both a quote and a comma, the two characters that would break a comma text if they were
  // written bare.
  List.Add("SMTP", "odd \"name\",x@y.org", zuNoAddressPattern);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Addresses(0), "Ann@Example.com") << "the first entry stays";
  const std::string Text = List.GetCommaText();
  EXPECT_EQ(Text, "0.SMTP.Ann@Example.com,\"0.SMTP.odd \"\"name\"\",x@y.org\"");

  TAppAddressList Back;
  Back.AppendCommaText(Text);
  ASSERT_EQ(Back.Count(), 2);
  EXPECT_TRUE(Back.Exists("ANN@EXAMPLE.COM"));
  EXPECT_TRUE(Back.Exists("odd \"name\",x@y.org"));
  // Writing the list that was read back must give the identical text, which shows that neither the
  // order nor the quoting shifts when a queue is loaded and saved again.
  EXPECT_EQ(Back.GetCommaText(), Text);
}

TEST(TAppAddressList, MatchesAnywhereInTheAddressList) {
  TAppAddressList List;
  List.Add("lee@example.com");
  EXPECT_TRUE(List.Matches("me@home.org\nann.lee@example.com", ""))
      << "the tail of a longer address matches too";
  EXPECT_FALSE(List.Matches("me@home.org\nlee@example.org", ""));
  TAppAddressList All;
  All.AddAllAddresses();
  // Even a message without any address matches, which no ordinary entry could bring about.
  EXPECT_TRUE(All.Matches("", ""));
}

// ---- Requests on a catalog ----------------------------------------------------------------------

class TTxnAddressTest : public TAppCatalogTest {
 protected:
  // The base class has to set up first, since its folder and catalog are used by all that follows.
  // Store 1 is the only one open, yet mirrors exist for stores 1 and 2: a message of store 2 can
  // be filed, but filing it again fails until a test opens that store.
  void SetUp() override {
    TAppCatalogTest::SetUp();
    if (!TSrvCatalogConfig::Instance()) new TSrvCatalogConfig(FFolder.string());
    // Mail to the user's own address files its sender into a correspondent folder.
    AddIdentity("me@home.org");
    SetStores({1});
    FInbox1 = AddMirror(1);
    FInbox2 = AddMirror(2);
  }
  // The finder is set on the class and not on the fixture, so it would outlast this test; it is
  // cleared before the base class takes the catalog down.
  void TearDown() override {
    TAppMessage::SetStoreFinder(nullptr);
    TAppCatalogTest::TearDown();
  }

  // Only the stores of these ids are open.
  void SetStores(std::set<uint32_t> Ids) {
    // The ids are captured by value because the finder is called long after SetStores has
    // returned. A null result is how it reports a store that is not open.
    TAppMessage::SetStoreFinder([Ids](uint32_t Id) -> std::shared_ptr<const IAppEntryIdStore> {
      if (!Ids.count(Id)) return nullptr;
      return std::make_shared<TTestStore>(Id);
    });
  }
  // Adds the folder that mirrors a store's Inbox and returns its id. Both mirrors carry the same
  // entry id and checksum, so the store id alone tells them apart.
  int32_t AddMirror(uint32_t StoreId) {
    TDbDataFolder F;
    F.ParentFolderId = zuOutlookRootFolder;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = u"Inbox " + Utf8ToUtf16(std::to_string(StoreId));
    F.StoreId = StoreId;
    F.EntryId = "inbox";
    F.EntryIdCrc = 77;
    // The row is captured by reference, as the id given to it by Add is read after the transaction
    // has ended.
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appDuplicatesAllowed, {});
    });
    return F.FolderId;
  }

  // Files a message of the store: its correspondent folders from the address resolution and
  // its Inbox mirror. A message from someone else is sent to the user.
  int32_t FileMessage(std::vector<TAddr> Addrs, uint32_t StoreId = 1) {
    // Applies to a lone sender only. The test with the user's own message passes a To address as
    // well, so its list is left as given.
    if (Addrs.size() == 1 && Addrs[0].Role == mdoFromAddress)
      Addrs.push_back({mdoToAddress, "me@home.org"});
    int32_t iMessageId = 0;
    // The order matters: the summary row comes first because it yields the message id, which the
    // detail row and the folder list both need. All of it runs in one transaction under the root
    // folder lock.
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.Direction = mdoDirectionReceive;
      S.RawDirection = mdoDirectionReceive;
      S.ReceiveDateTime = S.SendDateTime = S.CreateDateTime = UTCNow() - 1;
      S.Subject = u"Hello";
      S.StoreId = StoreId;
      // The counter keeps entry ids distinct within a test: "m1", "m2" and so on.
      S.EntryId = "m" + std::to_string(++FEntryCount);
      S.FolderEntryId = "inbox";
      T.Summary->Add(S, dbSummaryPrimaryKey);
      T.Summary->CheckResult();
      // Falls back to the row id of the insert when Add has left the message id at zero.
      if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
      TMdoAddresses Addresses;
      for (const TAddr& A : Addrs)
        Addresses.Add(std::make_unique<TMdoAddress>(A.Role, mdoItemAddress, "SMTP", A.Address,
                                                    u"", SBinary()));
      TDbDataDetail D;
      D.MessageId = S.MessageId;
      D.HasVData = true;
      TAppShortcutList List;
      // Puts the correspondent folders of the addresses into List; the mirror is added after it,
      // so that one UpdateDatabase call writes the message into all its folders.
      TAppMessageAddress::ResolveAddresses(T, S, D, Addresses, List);
      List.Add(StoreId == 1 ? FInbox1 : FInbox2);
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      // The summary was stored before the addresses were resolved, so it is written a second time
      // to keep what the resolution put into it.
      TAppMessage::UpdateSummaryNoEvent(T, S, dbSummaryPrimaryKey);
      List.UpdateDatabase(T, S, nullptr);
      iMessageId = S.MessageId;
    });
    return iMessageId;
  }

  // Collects the folders that hold the message by walking the shortcut rows in message key order,
  // starting just before the message's first row. A message without rows gives an empty set.
  std::set<int32_t> FoldersOf(int32_t iMessageId) {
    std::set<int32_t> Out;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut Row;
      TAppShortcut::BuildMessageKey(Row, 0, iMessageId, 0);
      TSQLiteTable Cursor;
      T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
      // The result is checked before the row is looked at, since the row means nothing after the
      // end. A row of the next message ends the walk as well.
      while (!T.Shortcut->CheckResultEofNotFound() && Row.MessageId == iMessageId) {
        Out.insert(Row.FolderId);
        T.Shortcut->Read2(Row, dbShortcutMessageKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
      }
    });
    return Out;
  }
  // All address rows for an SMTP address, one for each folder that holds it. The rows are copied
  // out because the list that owns them ends with the transaction.
  std::vector<TDbDataAddress> RowsOf(const std::string& sAddress) {
    std::vector<TDbDataAddress> Rows;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataAddress Search;
      Search.SetAddress("SMTP", sAddress);
      std::vector<std::unique_ptr<TDbDataAddress>> List;
      TAppAddress::FindAllByAddress2(T, Search, List);
      for (const auto& R : List) Rows.push_back(*R);
    });
    return Rows;
  }
  // For an address expected in exactly one folder. Another number of rows fails the test but does
  // not stop it; with no row the result is 0, with several it is the first row's folder.
  int32_t FolderOf(const std::string& sAddress) {
    const std::vector<TDbDataAddress> Rows = RowsOf(sAddress);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(Rows.size(), 1u) << sAddress;
    return Rows.empty() ? 0 : Rows[0].FolderId;
  }
  // The queue's entries: folder id -> comma text.
  std::map<int32_t, std::string> Queue(const char* sQueueName) {
    std::map<int32_t, std::string> Out;
    int32_t iFolderId = 0;
    std::string sText;
    // Reads entry 0, 1, 2 and so on until the state reports that there is none at that index; an
    // empty queue gives an empty map.
    for (int32_t I = 0; TSrvCatalogState::Instance()->AddressQueueReadByIndex(sQueueName, I, iFolderId, sText); ++I)
      Out[iFolderId] = sText;
    return Out;
  }
  // Read from disk and not from the state object, so a test sees what has really been saved.
  std::string StateFile() { return KfReadFile(TSrvCatalogState::Instance()->FIniFileName); }
  std::string ErrorLog() { return KfReadFile(TLumEnvironment::Instance().FErrorLog); }
  void RunQueue() {
    TTxnAddressProcessQueue Txn;
    Process(Txn);
  }
  int32_t AddCorresp(const std::u16string& Name, int32_t iParent = zuCorrespCurrentSystemFolder) {
    return AddFolder(iParent, zuCorrespFolder, Name);
  }

  int32_t FInbox1 = 0, FInbox2 = 0;
  int FEntryCount = 0;
};

TEST_F(TTxnAddressTest, AnAddedAddressIsQueuedAndARunFilesTheSendersEarlierMail) {
  // Both messages are filed before the address is in the Team folder, so only a queue run can
  // bring them there.
  const int32_t M1 = FileMessage({{mdoFromAddress, "bob@example.com"}});
  const int32_t M2 = FileMessage({{mdoFromAddress, "bob@example.com"}});
  const int32_t iBobAuto = FolderOf("bob@example.com");
  ASSERT_NE(iBobAuto, 0);
  const int32_t iTeam = AddCorresp(u"Team");
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);

  TTxnAddressAdd Add;
  Add.FolderCid = BuildFolderCid(iTeam);
  Add.NameSpace = "SMTP";
  // Spelled with a capital on purpose: the row has to be found, and the queue entry written, in
  // lower case.
  Add.Address = "Bob@Example.com";
  Process(Add);
  EXPECT_EQ(Add.AddressCid.CidType, zuAddressCid);
  std::vector<TDbDataAddress> Rows = RowsOf("bob@example.com");
  // Adding leaves the automatic folder's row in place, unlike a move, so the address now has two
  // rows. Their order is not fixed, hence the check below against either id.
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_TRUE(Add.AddressCid.OtherId == Rows[0].AddressId || Add.AddressCid.OtherId == Rows[1].AddressId);

  const std::string State = StateFile();
  EXPECT_NE(State.find("[AddressQueue-Process]"), std::string::npos) << State;
  // The entry stands under -1 and not under a folder's id, and after the star it has the pattern,
  // name space and address form that Decode reads.
  EXPECT_NE(State.find("-1=*0.SMTP.bob@example.com"), std::string::npos) << State;
  EXPECT_EQ(GetAddressQueueLength(FSession), 1);
  // The request itself files nothing. Until the queue runs, earlier mail stays where it was.
  EXPECT_FALSE(FoldersOf(M1).count(iTeam));

  RunQueue();
  for (int32_t M : {M1, M2}) {
    EXPECT_TRUE(FoldersOf(M).count(iTeam)) << M;
    EXPECT_TRUE(FoldersOf(M).count(iBobAuto)) << "the address is in both folders now";
  }
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);
  EXPECT_TRUE(Queue(TSrvCatalogState::C_QueueProcess).empty());
}

TEST_F(TTxnAddressTest, AMovedAddressTakesItsMailAlongAndTheEmptiedFolderGoes) {
  const int32_t M1 = FileMessage({{mdoFromAddress, "ann@example.com"}});
  const int32_t M2 = FileMessage({{mdoFromAddress, "ann@example.com"}});
  const int32_t iAnnAuto = FolderOf("ann@example.com");
  const int32_t iTeam = AddCorresp(u"Team");

  TTxnAddressAddOrMove Move;
  Move.DestinationFolderCid = BuildFolderCid(iTeam);
  Move.NameSpace = "SMTP";
  Move.Address = "ann@example.com";
  Move.ProcessAllFolders = true;
  Process(Move);
  EXPECT_EQ(FolderOf("ann@example.com"), iTeam);
  // The folder is not deleted by the move, as its two messages are still in it. It waits in a
  // queue of its own until they have been filed elsewhere.
  EXPECT_EQ(Queue(TSrvCatalogState::C_QueueDeleteIfEmpty).count(iAnnAuto), 1u);
  // This local name hides the fixture's Process from here to the end of the test; the run below
  // goes through RunQueue and is not affected.
  const auto Process = Queue(TSrvCatalogState::C_QueueProcess);
  EXPECT_EQ(Process.count(iAnnAuto), 1u);
  EXPECT_EQ(Process.count(-1), 1u);

  RunQueue();
  for (int32_t M : {M1, M2}) {
    EXPECT_TRUE(FoldersOf(M).count(iTeam)) << M;
    EXPECT_FALSE(FoldersOf(M).count(iAnnAuto)) << M;
  }
  // Shows the order within a run: the mail is filed first and the folder is looked at afterwards,
  // otherwise it would still have held both messages.
  EXPECT_FALSE(FolderExists(iAnnAuto)) << "nothing depends on the old folder any more";
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);
}

TEST_F(TTxnAddressTest, BlockingASenderFilesTheirMailAsSpamSenders) {
  const int32_t M1 = FileMessage({{mdoFromAddress, "spam@junk.example"}});
  const int32_t M2 = FileMessage({{mdoFromAddress, "spam@junk.example"}});
  const int32_t iAuto = FolderOf("spam@junk.example");
  TZuCidList Cids;
  // Only the first message is named. The second must follow because the block applies to the
  // sender's address and not to a single message.
  Cids.Add(new TrZuCid(BuildCid(zuMessageCid, 0, {0, M1, 0})));
  TTxnAddressBlockSender Block;
  Block.CidList = &Cids;
  Process(Block);
  // The ids were allocated for the list and are released here, after the request that points to
  // the list has finished.
  Cids.FreeData();
  EXPECT_EQ(FolderOf("spam@junk.example"), int32_t(zuBulkSpamSendersFolder));
  EXPECT_EQ(Queue(TSrvCatalogState::C_QueueProcess).count(iAuto), 1u)
      << "queued for the folders of the message";

  RunQueue();
  for (int32_t M : {M1, M2}) {
    const std::set<int32_t> Folders = FoldersOf(M);
    EXPECT_TRUE(Folders.count(zuBulkSpamSendersFolder)) << M;
    EXPECT_FALSE(Folders.count(iAuto)) << M;
  }
  TDbDataSummary S;
  // The message that was not named is read, so the mark must come from filing the sender's mail
  // again.
  S.MessageId = M2;
  Run([&](TDbTables& T, TSrvSession*) { TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException); });
  EXPECT_EQ(S.SpamType, zuSpamBlockedSender);
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);
}

TEST_F(TTxnAddressTest, BlockingIsRefusedForOwnAndMissingSenders) {
  // Sent by the user to someone else. With two addresses given, FileMessage adds no To address of
  // its own.
  const int32_t Mine = FileMessage({{mdoFromAddress, "me@home.org"}, {mdoToAddress, "x@y.org"}});
  const int32_t First = FileMessage({{mdoFromAddress, "first@junk.example"}});
  const int32_t NoFrom = FileMessage({{mdoToAddress, "me@home.org"}});
  const int32_t Third = FileMessage({{mdoFromAddress, "third@junk.example"}});

  struct Case {
    std::vector<int32_t> Messages;
    const char* Text;
    const char* Why;
  };
  const Case Cases[] = {
      {{Mine},
       "The message sender address \"me@home.org\" cannot be blocked.\r\n\r\n"
       "This address is one of your addresses.",
       "one's own address"},
      {{First, NoFrom, Third},
       "The message sender address \"\" cannot be blocked.\r\n\r\nThe message has no From address.",
       "the second message has no sender"},
  };
  for (const Case& C : Cases) {
    TZuCidList Cids;
    for (int32_t M : C.Messages) Cids.Add(new TrZuCid(BuildCid(zuMessageCid, 0, {0, M, 0})));
    TTxnAddressBlockSender Block;
    Block.CidList = &Cids;
    try {
      Process(Block);
      // A non-fatal failure, so the list is still freed and the remaining cases still run.
      ADD_FAILURE() << C.Why << ": not refused";
    } catch (const ELumMessage& E) {
      EXPECT_STREQ(E.what(), C.Text) << C.Why;
    }
    Cids.FreeData();
  }
  EXPECT_EQ(FolderOf("first@junk.example"), int32_t(zuBulkSpamSendersFolder))
      << "the sender before the refusal stays blocked";
  EXPECT_NE(FolderOf("third@junk.example"), int32_t(zuBulkSpamSendersFolder));
  // The refused sender must not have gained an address row along the way.
  EXPECT_TRUE(RowsOf("me@home.org").empty());
}

// A message that cannot be re-filed (its store is not open) stays as it was and waits in the
// retry queue: the next run tries that message alone, not its whole entry again; the failure
// is logged once, and the other messages are filed.
TEST_F(TTxnAddressTest, AFailingMessageIsRetriedAloneByTheNextRun) {
  const int32_t Good = FileMessage({{mdoFromAddress, "spam@junk.example"}}, 1);
  // The two messages of store 2 can be filed now but not filed again, as SetUp opened store 1
  // only.
  const int32_t Bad1 = FileMessage({{mdoFromAddress, "spam@junk.example"}}, 2);
  const int32_t Bad2 = FileMessage({{mdoFromAddress, "spam@junk.example"}}, 2);
  const int32_t iAuto = FolderOf("spam@junk.example");
  TZuCidList Cids;
  Cids.Add(new TrZuCid(BuildCid(zuMessageCid, 0, {0, Good, 0})));
  TTxnAddressBlockSender Block;
  Block.CidList = &Cids;
  Process(Block);
  Cids.FreeData();
  // Taken before the run, so that the check below measures what this run adds and does not depend
  // on what the log already held.
  const size_t iLoggedBefore = CountOf(ErrorLog(), "Message store not found");

  RunQueue();
  EXPECT_TRUE(FoldersOf(Good).count(zuBulkSpamSendersFolder));
  for (int32_t M : {Bad1, Bad2}) {
    EXPECT_TRUE(FoldersOf(M).count(iAuto)) << "left as it was";
    EXPECT_FALSE(FoldersOf(M).count(zuBulkSpamSendersFolder));
  }
  EXPECT_TRUE(Queue(TSrvCatalogState::C_QueueProcess).empty()) << "the entry is done";
  std::map<int32_t, std::string> Retry = Queue(TSrvCatalogState::C_QueueRetry);
  EXPECT_EQ(Retry.size(), 2u);
  // The retry queue is keyed by message id, unlike the process queue, whose keys are folder ids or
  // -1.
  EXPECT_TRUE(Retry.count(Bad1) && Retry.count(Bad2)) << "only the messages that failed";
  EXPECT_EQ(CountOf(ErrorLog(), "Message store not found"), iLoggedBefore + 1)
      << "one report for the entry, not one per message";
  // The two messages left behind keep the folder alive, although the address has moved out of it.
  EXPECT_TRUE(FolderExists(iAuto)) << "still holds messages";
  EXPECT_GT(GetAddressQueueLength(FSession), 0) << "the retries are work for a run";

  // With store 2 open the cause of the failure is gone. The next run files both messages from the
  // retry queue, and the folder, empty at last, can go.
  SetStores({1, 2});
  RunQueue();
  for (int32_t M : {Bad1, Bad2}) EXPECT_TRUE(FoldersOf(M).count(zuBulkSpamSendersFolder)) << M;
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);
  EXPECT_FALSE(FolderExists(iAuto));
}

// A message that keeps failing is tried by a bounded number of runs, then logged and dropped.
TEST_F(TTxnAddressTest, AMessageThatKeepsFailingIsDroppedAfterBoundedRuns) {
  const int32_t Bad = FileMessage({{mdoFromAddress, "spam@junk.example"}}, 2);
  const int32_t iAuto = FolderOf("spam@junk.example");
  TZuCidList Cids;
  Cids.Add(new TrZuCid(BuildCid(zuMessageCid, 0, {0, Bad, 0})));
  TTxnAddressBlockSender Block;
  Block.CidList = &Cids;
  Process(Block);
  Cids.FreeData();

  RunQueue();  // the entry's run: the message fails and waits
  // Starts at 1 because the last permitted retry is made after the loop. With a limit of 3, the
  // loop makes retries 1 and 2, which keep the message waiting, and the third drops it.
  for (int32_t I = 1; I < TAppAddressMove::C_MaxRetryRuns; ++I) {
    RunQueue();
    EXPECT_EQ(Queue(TSrvCatalogState::C_QueueRetry).count(Bad), 1u) << "retry run " << I;
  }
  // Compared with zero and not with an earlier count, so the log must hold no such line when the
  // test starts.
  EXPECT_EQ(CountOf(ErrorLog(), "was not filed again"), 0u);
  RunQueue();
  EXPECT_TRUE(Queue(TSrvCatalogState::C_QueueRetry).empty()) << "given up";
  EXPECT_EQ(CountOf(ErrorLog(), "was not filed again"), 1u) << ErrorLog();
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);
  // Giving up ends the attempts but takes nothing away: the message is still in the folder it had
  // before the block.
  EXPECT_TRUE(FoldersOf(Bad).count(iAuto)) << "left as it was";
}

TEST_F(TTxnAddressTest, ACancelledRunKeepsTheEntryAndSkipsTheDeleteQueue) {
  FileMessage({{mdoFromAddress, "ann@example.com"}});
  const int32_t iAnnAuto = FolderOf("ann@example.com");
  const int32_t iTeam = AddCorresp(u"Team");
  TTxnAddressAddOrMove Move;
  Move.DestinationFolderCid = BuildFolderCid(iTeam);
  Move.NameSpace = "SMTP";
  Move.Address = "ann@example.com";
  Move.ProcessAllFolders = true;
  Process(Move);

  TTxnAddressProcessQueue Txn;
  // Asks for cancellation at every progress call, so the run stops at the first chance it gets.
  Txn.FProgressNotify = [](int32_t, float, const std::string&, TeZuCancel& eCancel) {
    eCancel = zuCancelled;
  };
  Process(Txn);
  // The entry has to stay, or the mail not yet filed would be forgotten; a later run can take it
  // up again.
  EXPECT_EQ(Queue(TSrvCatalogState::C_QueueProcess).count(-1), 1u);
  EXPECT_EQ(Queue(TSrvCatalogState::C_QueueDeleteIfEmpty).count(iAnnAuto), 1u)
      << "a cancelled run leaves the delete queue alone";
}

TEST_F(TTxnAddressTest, MovesAndMergesFollowTheRules) {
  const int32_t A = AddCorresp(u"Alpha");
  const int32_t B = AddCorresp(u"Beta");
  int32_t iAnn = 0, iPattern = 0;
  // The order counts: the first address sets iAnn, and as that is no longer 0, the second one sets
  // iPattern.
  for (const char* Address : {"ann@example.com", "*@lists.example"}) {
    TTxnAddressAdd Add;
    Add.FolderCid = BuildFolderCid(A);
    Add.NameSpace = "SMTP";
    Add.Address = Address;
    Process(Add);
    (iAnn == 0 ? iAnn : iPattern) = Add.AddressCid.OtherId;
  }
  TSrvPatternCache* Cache = nullptr;
  // The pointer is carried out of the transaction because the cache is compared across several
  // requests.
  Run([&](TDbTables& T, TSrvSession*) { Cache = T.PatternCache; });
  ASSERT_NE(Cache, nullptr);
  // Counted after the pattern was added, so that removing it must give exactly one less.
  const size_t iCached = Cache->Count();

  // Runs a request that must be refused and compares the text. Another kind of exception is not
  // caught and fails the whole test.
  auto Expect = [&](std::function<void()> Body, const char* Text, const char* Why) {
    try {
      Body();
      ADD_FAILURE() << Why << ": not refused";
    } catch (const ELumMessage& E) {
      EXPECT_STREQ(E.what(), Text) << Why;
    }
  };
  Expect([&] {
    TTxnAddressMergeFolders Merge;
    Merge.SourceFolderCid = BuildFolderCid(A);
    Merge.DestinationFolderCid = BuildFolderCid(A);
    Process(Merge);
  }, "The source and destination folders are the same.", "merge with itself");
  Expect([&] {
    TTxnAddressMergeFolders Merge;
    Merge.SourceFolderCid = BuildFolderCid(zuBulkUnsortedFolder);
    Merge.DestinationFolderCid = BuildFolderCid(A);
    Process(Merge);
  }, "This folder cannot be combined with another folder.", "merge from the unsorted folder");
  Expect([&] {
    // The source folder really holds the address, so the destination is the only thing left to
    // refuse.
    TTxnAddressMove Move;
    Move.AddressCid = BuildCid(zuAddressCid, 0, {0, 0, iAnn});
    Move.SourceFolderCid = BuildFolderCid(A);
    Move.DestinationFolderCid = BuildFolderCid(zuAllItemsFolder);
    Process(Move);
  }, "Destination folder is not a name or mailing list folder.", "move to a system folder");

  // A pattern moved to the unsorted folder is deleted and leaves the pattern cache.
  TTxnAddressMove ToUnsorted;
  ToUnsorted.AddressCid = BuildCid(zuAddressCid, 0, {0, 0, iPattern});
  ToUnsorted.SourceFolderCid = BuildFolderCid(A);
  ToUnsorted.DestinationFolderCid = BuildFolderCid(zuBulkUnsortedFolder);
  Process(ToUnsorted);
  EXPECT_TRUE(RowsOf("*@lists.example").empty());
  EXPECT_EQ(Cache->Count(), iCached - 1);

  TTxnAddressMergeFolders Merge;
  Merge.SourceFolderCid = BuildFolderCid(A);
  Merge.DestinationFolderCid = BuildFolderCid(B);
  Process(Merge);
  EXPECT_EQ(FolderOf("ann@example.com"), B);
  EXPECT_TRUE(FolderExists(A)) << "deleted by the next queue run";
  RunQueue();
  EXPECT_FALSE(FolderExists(A));
}

// ---- Name folders -------------------------------------------------------------------------------

TEST_F(TTxnAddressTest, AChangedTypeMovesTheFolderToTheOtherTree) {
  const int32_t iGroup = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespGroupFolder, u"Work");
  const int32_t iAnn = AddCorresp(u"Ann", iGroup);
  TTxnAddressAdd Add;
  Add.FolderCid = BuildFolderCid(iAnn);
  Add.NameSpace = "SMTP";
  Add.Address = "ann@example.com";
  Process(Add);
  // Empties the queue left by the add, so the length checked after the type change tells about
  // that request alone.
  RunQueue();
  const int32_t M = FileMessage({{mdoFromAddress, "ann@example.com"}});
  ASSERT_TRUE(FoldersOf(M).count(iAnn));
  // Drops the events of the preparation; those taken later belong to the type change.
  FEvents.clear();

  TTxnNameFolderChangeType Txn;
  Txn.FolderCid = BuildFolderCid(iAnn);
  Txn.FolderType = zuBulkFolder;
  Process(Txn);
  const TDbDataFolder Moved = ReadFolder(iAnn);
  EXPECT_EQ(Moved.FolderType, zuBulkFolder);
  // The correspondent group "Work" cannot hold a folder of the other type, so a group of the same
  // name is expected in the bulk tree, under its Current folder.
  const TDbDataFolder Parent = ReadFolder(Moved.ParentFolderId);
  EXPECT_EQ(Parent.FolderType, zuBulkGroupFolder);
  EXPECT_EQ(Parent.FolderName, u"Work");
  EXPECT_EQ(Parent.ParentFolderId, int32_t(zuBulkCurrentSystemFolder));
  // Address rows carry the folder's type as well, and the two must change together.
  EXPECT_EQ(RowsOf("ann@example.com").at(0).FolderType, zuBulkFolder);
  EXPECT_TRUE(FoldersOf(M).count(iAnn)) << "re-filed into the same folder";
  // No queue run was made after the change, so the request has to do its own filing.
  EXPECT_EQ(GetAddressQueueLength(FSession), 0);
  const std::vector<TeZuEvent> Kinds = TakeEventKinds();
  // The change is announced as a delete and an add, since the folder leaves one tree and appears
  // in the other.
  EXPECT_NE(std::find(Kinds.begin(), Kinds.end(), zuEventFolderDelete), Kinds.end());
  EXPECT_NE(std::find(Kinds.begin(), Kinds.end(), zuEventFolderAdd), Kinds.end());

  TTxnNameFolderChangeType NotName;
  NotName.FolderCid = BuildFolderCid(zuAllItemsFolder);
  NotName.FolderType = zuBulkFolder;
  try {
    Process(NotName);
    ADD_FAILURE() << "not refused";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "This operation can only be performed on name folders.");
  }
}

TEST_F(TTxnAddressTest, NameFolderAddUpdateAndImport) {
  TTxnNameFolderAdd Add;
  Add.ParentFolderCid = BuildFolderCid(zuCorrespCurrentSystemFolder);
  // An organization alone is enough to name the folder; the next request gives no name at all and
  // is refused.
  Add.OrganizationName = u"Acme";
  Add.ModifyDateTime = 45000;
  Process(Add);
  // Fatal, because the lines below read through Data.
  ASSERT_TRUE(Add.Data);
  EXPECT_EQ(ReadFolder(Add.Data->FolderId).ModifyDateTime, 45000);

  TTxnNameFolderAdd NoName;
  NoName.ParentFolderCid = BuildFolderCid(zuCorrespCurrentSystemFolder);
  try {
    Process(NoName);
    ADD_FAILURE() << "not refused";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "You must specify a folder name.");
  }

  // The colour: the same value queues nothing, a new one one refresh (also with the display),
  // which reaches both the folder and the message handler.
  const int32_t iFolderId = Add.Data->FolderId;
  struct Case {
    uint8_t Color;
    bool bDisplay;
    size_t Refreshes;
  };
  // A new folder has colour 0, so the first case changes nothing. The second changes colour and
  // display in one request, which makes one refresh seen by two handlers: 2 events, not 4.
  for (const Case& C : {Case{0, false, 0}, Case{5, true, 2}}) {
    FEvents.clear();
    TTxnNameFolderUpdate Update;
    Update.FolderCid = BuildFolderCid(iFolderId);
    Update.SummaryColor = C.Color;
    Update.SummaryColor_Update = true;
    Update.SummaryNameDisplay = zuSummaryDisplayOriginalName;
    // A value counts only when its update flag is set: the first case passes a display too, but
    // with the flag off.
    Update.SummaryNameDisplay_Update = C.bDisplay;
    Process(Update);
    const std::vector<TeZuEvent> Kinds = TakeEventKinds();
    EXPECT_EQ(size_t(std::count(Kinds.begin(), Kinds.end(), zuEventSummaryRefresh)), C.Refreshes)
        << int(C.Color);
  }

  // An address no folder holds gets a correspondent folder under Current.
  TTxnNameFolderImport Import;
  Import.EmailAddress = "new@contact.example";
  Import.LastName = u"Contact";
  Import.HomePhone = u"123";
  Process(Import);
  const int32_t iImported = FolderOf("new@contact.example");
  const TDbDataFolder F = ReadFolder(iImported);
  EXPECT_EQ(F.ParentFolderId, int32_t(zuCorrespCurrentSystemFolder));
  EXPECT_EQ(F.FolderType, zuCorrespFolder);
  EXPECT_EQ(F.HomePhone, u"123");
  // Imported again: the folder is updated, an empty phone leaves the stored one.
  TTxnNameFolderImport Again;
  // The address is what finds the folder again; the last name differs, so a search by name would
  // have made a second folder.
  Again.EmailAddress = "new@contact.example";
  Again.LastName = u"Renamed";
  Process(Again);
  EXPECT_EQ(FolderOf("new@contact.example"), iImported);
  EXPECT_EQ(ReadFolder(iImported).LastName, u"Renamed");
  EXPECT_EQ(ReadFolder(iImported).HomePhone, u"123");
}

}  // namespace
