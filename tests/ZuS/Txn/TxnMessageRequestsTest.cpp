// The requests that read or delete single catalog messages for the client: categories, the
// folders that show a message, its correspondent and sender folders, the item index map and
// the deletions by item index and by store.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuCatalogId.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnMessage.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

class TRequestsStore : public IAppEntryIdStore {
 public:
  explicit TRequestsStore(uint32_t Id) : FId(Id) {}
  uint32_t StoreId() const override { return FId; }
  int32_t CalcEntryIdCrc(const std::string& EntryId) const override {
    return static_cast<int32_t>(EntryId.size()) - 3;  // negative checksums too
  }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }

 private:
  uint32_t FId;
};

// One address of a message to be filed. The name may stay empty, as most tests look at the address
// alone.
struct TRequestAddr {
  TeMdoAddressRole Role;
  std::string Address;
  std::u16string Name = u"";
};

// Describes a message for File. The defaults give a received message in store 1 without
// categories, so a test spells out only what it depends on.
struct TMessage {
  std::vector<TRequestAddr> Addrs;
  uint32_t StoreId = 1;
  TeMdoDirection Direction = mdoDirectionReceive;
  std::u16string Categories = u"";
};

class TTxnMessageRequestsTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    InitializeZuW();  // deleting a message tells the word index
    TAppCatalogTest::SetUp();
    if (!TSrvCatalogConfig::Instance()) new TSrvCatalogConfig(FFolder.string());
    AddIdentity("me@home.org");
    // The finder builds a store for whatever id it is asked for, so tests may use store ids such
    // as 1 and 2 without registering them.
    TAppMessage::SetStoreFinder(
        [](uint32_t Id) -> std::shared_ptr<const IAppEntryIdStore> { return std::make_shared<TRequestsStore>(Id); });
    FInbox = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Inbox");
  }
  void TearDown() override {
    // The finder is set on the class and not on this object, so it would otherwise stay in place
    // for later tests.
    TAppMessage::SetStoreFinder(nullptr);
    TAppCatalogTest::TearDown();
  }

  // Files a message as synchronisation would: its rows, item index row, correspondent folders
  // from the address resolution and its Inbox mirror.
  int32_t File(const TMessage& M) {
    int32_t iMessageId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TDbDataSummary S;
      S.HasVData = true;
      S.ItemType = mdoItemMessage;
      S.Direction = S.RawDirection = M.Direction;
      S.ReceiveDateTime = S.SendDateTime = S.CreateDateTime = UTCNow() - 1;
      S.Subject = u"Hello";
      S.StoreId = M.StoreId;
      // The counter makes entry ids differ within a test: m1, m2 and so on.
      S.EntryId = "m" + std::to_string(++FEntryCount);
      S.EntryIdCrc = TRequestsStore(M.StoreId).CalcEntryIdCrc(S.EntryId);
      S.FolderEntryId = "inbox";
      S.Categories = M.Categories;
      T.Summary->Add(S, dbSummaryPrimaryKey);
      T.Summary->CheckResult();
      // Falls back to the last inserted row id when Add has not filled in the message id; the rows
      // below are all tied to it.
      if (S.MessageId == 0) S.MessageId = T.Summary->GetLastInsertRowId();
      TDbDataItemIndex Index;
      Index.MessageId = S.MessageId;
      Index.StoreId = M.StoreId;
      T.ItemIndex->Add(Index, dbItemIndexPrimaryKey);
      T.ItemIndex->CheckResult();
      // So far set in memory only; UpdateSummaryNoEvent below stores it. Without that write
      // IndexIdOf would not find the id.
      S.IndexId = Index.IndexId;
      TMdoAddresses Addresses;
      for (const TRequestAddr& A : M.Addrs)
        Addresses.Add(std::make_unique<TMdoAddress>(A.Role, mdoItemAddress, "SMTP", A.Address, A.Name, SBinary()));
      TDbDataDetail D;
      D.MessageId = S.MessageId;
      D.HasVData = true;
      TAppShortcutList List;
      // Runs before the detail row is added and before the summary is rewritten, so anything it
      // sets in D or S is stored with them. The folders it finds for the addresses gather in List,
      // and the Inbox and the all-items folder join them there.
      TAppMessageAddress::ResolveAddresses(T, S, D, Addresses, List);
      List.Add(FInbox);
      List.Add(zuAllItemsFolder);
      T.Detail->Add(D, dbDetailPrimaryKey);
      T.Detail->CheckResult();
      TAppMessage::UpdateSummaryNoEvent(T, S, dbSummaryPrimaryKey);
      // The shortcuts for the gathered folders are written here in one go.
      List.UpdateDatabase(T, S, nullptr);
      iMessageId = S.MessageId;
    });
    return iMessageId;
  }
  // Reads the index id back from the stored summary, so a value that was only set in memory would
  // not show up.
  int32_t IndexIdOf(int32_t iMessageId) {
    TDbDataSummary S;
    S.MessageId = iMessageId;
    Run([&](TDbTables& T, TSrvSession*) { TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException); });
    return S.IndexId;
  }
  // Looks up the folder tied to an SMTP address and returns 0 if there is no address row, which is
  // why callers assert a value above 0 before using it. Of several rows the first one counts.
  int32_t FolderOfAddress(const std::string& sAddress) {
    int32_t iFolderId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataAddress Search;
      Search.SetAddress("SMTP", sAddress);
      std::vector<std::unique_ptr<TDbDataAddress>> List;
      TAppAddress::FindAllByAddress2(T, Search, List);
      if (!List.empty()) iFolderId = List[0]->FolderId;
    });
    return iFolderId;
  }
  // The folder part is 0 because the message is named on its own; a shortcut cid fills in both
  // parts.
  static TrZuCid MessageCid(int32_t iMessageId) { return BuildCid(zuMessageCid, 0, {0, iMessageId}); }

  int32_t FInbox = 0;
  // Number of messages filed by this fixture object. The framework makes a new object for each
  // test, so the numbering starts again at m1.
  int FEntryCount = 0;
};

TEST_F(TTxnMessageRequestsTest, CategoriesAreTheSortedUnionOfTheMessagesFound) {
  // Categories are separated by line breaks. "Work" here and "work" in the next message differ
  // only in letter case and must come out as one name.
  const int32_t A = File({{{mdoFromAddress, "ann@example.org"}}, 1, mdoDirectionReceive, u"Work\nurgent"});
  const int32_t B = File({{{mdoFromAddress, "bob@example.org"}}, 1, mdoDirectionReceive, u"Home\nwork"});
  TZuCidList Cids;
  Cids.Add(new TrZuCid(MessageCid(A)));
  Cids.Add(new TrZuCid(MessageCid(99999)));  // gone
  // The same request accepts shortcut cids next to message cids; B is reached through its place in
  // the Inbox.
  Cids.Add(new TrZuCid(BuildCid(zuShortcutCid, 0, {FInbox, B})));
  TTxnMessageReadCategories Txn;
  Txn.CidList = &Cids;
  Process(Txn);
  // Three cids were given but one message does not exist. It is skipped without an error and not
  // counted.
  EXPECT_EQ(Txn.ItemCount, 2);
  std::vector<std::u16string> Names;
  for (int i = 0; i < Txn.Categories->Count(); ++i) Names.push_back(Txn.Categories->Strings(i));
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Home", u"urgent", u"Work"}))
      << "sorted, letter case ignored, each name once";

  // A cid of another kind is refused before anything is read.
  Cids.Add(new TrZuCid(BuildFolderCid(FInbox)));
  // The list still holds the cids that worked before, so it is the added folder cid that makes the
  // request fail as a whole.
  TTxnMessageReadCategories Wrong;
  Wrong.CidList = &Cids;
  EXPECT_THROW(Process(Wrong), ELumError);
  // The list holds plain pointers made with new above; they are freed here, after the last request
  // that reads them.
  Cids.FreeData();
}

TEST_F(TTxnMessageRequestsTest, FoldersOfAMessageAreListedOnceInTreeOrShortcutOrder) {
  const int32_t M = File({{{mdoFromAddress, "ann@example.org"}, {mdoToAddress, "me@home.org"}}});
  const int32_t iAnn = FolderOfAddress("ann@example.org");
  ASSERT_GT(iAnn, 0);
  // An attachment shortcut in the Inbox as well: the folder is still listed once.
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TDbDataSummary S;
    S.MessageId = M;
    TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException);
    TDbDataAttach Attach;
    Attach.MessageId = M;
    Attach.AttachmentId = 1;
    // Passing the attachment makes this a second shortcut of the same message in the same folder,
    // beside the one File wrote.
    TAppShortcut::Add(T, FInbox, S, &Attach);
  });

  auto Ids = [](const TTxnMessageFolders& Txn) {
    std::vector<int32_t> Out;
    for (const auto& F : Txn.FolderList) Out.push_back(F->FolderId);
    return Out;
  };
  TTxnMessageFolders InShortcutOrder;
  InShortcutOrder.MessageCid = MessageCid(M);
  // With this set the folders come in the order of the shortcut rows; left unset, as in the second
  // request, they come in tree order.
  InShortcutOrder.bMsgProperties = true;
  Process(InShortcutOrder);
  const std::vector<int32_t> ByShortcut = Ids(InShortcutOrder);
  // A set drops repeats, so equal sizes mean that no folder id occurs twice.
  EXPECT_EQ(std::set<int32_t>(ByShortcut.begin(), ByShortcut.end()).size(), ByShortcut.size())
      << "each folder once";
  EXPECT_TRUE(std::is_sorted(ByShortcut.begin(), ByShortcut.end())) << "the message key orders by folder";
  for (int32_t f : {int32_t(zuAllItemsFolder), FInbox, iAnn})
    EXPECT_NE(std::find(ByShortcut.begin(), ByShortcut.end(), f), ByShortcut.end()) << f;

  TTxnMessageFolders InTree;
  InTree.MessageCid = MessageCid(M);
  Process(InTree);
  std::vector<int32_t> ByTree = Ids(InTree);
  // Both requests must find the same number of folders; the setting changes the order and not the
  // selection.
  ASSERT_EQ(ByTree.size(), ByShortcut.size());
  // Uses the comparison of the folder-children request, so both lists are held to the same tree
  // order. Checking neighbours is enough to show that the whole list is sorted.
  for (size_t i = 1; i < InTree.FolderList.size(); ++i)
    EXPECT_LE(TTxnFolderReadChildren::CompareTree(*InTree.FolderList[i - 1], *InTree.FolderList[i]), 0);

  TTxnMessageFolders OnlyCorresp;
  OnlyCorresp.MessageCid = MessageCid(M);
  // Inbox and all-items drop out by type. Ann alone remains, as the user's own address has no
  // correspondent folder.
  OnlyCorresp.IncludeFolderTypes = TteZuFolderType{zuCorrespFolder};
  Process(OnlyCorresp);
  EXPECT_EQ(Ids(OnlyCorresp), (std::vector<int32_t>{iAnn}));
}

TEST_F(TTxnMessageRequestsTest, CorrespondentFoldersFollowTheMessagesDirection) {
  const int32_t Received = File({{{mdoFromAddress, "ann@example.org", u"Ann"},
                                  {mdoToAddress, "me@home.org", u"Me"},
                                  {mdoCcAddress, "carl@example.org", u"Carl"}}});
  const int32_t iAnn = FolderOfAddress("ann@example.org");
  ASSERT_GT(iAnn, 0);

  TTxnMessageReadCorresp Senders;
  Senders.MessageCid = MessageCid(Received);
  Process(Senders);
  // Without AllAddresses a received message yields its sender only; the To and Cc addresses are
  // not listed.
  ASSERT_EQ(Senders.DataList.size(), 1u);
  const TTxnDataFolderReadCorresp& R = *Senders.DataList[0];
  EXPECT_EQ(R.FolderId, iAnn);
  EXPECT_TRUE(R.IsPrimaryCorresp);
  EXPECT_EQ(R.AddressRole, mdoFromAddress);
  EXPECT_EQ(R.NameSpace, "SMTP");
  EXPECT_EQ(R.Address, "ann@example.org");
  EXPECT_EQ(R.AddressCid.CidType, zuAddressCid);
  EXPECT_GT(R.AddressCid.OtherId, 0);
  EXPECT_FALSE(Senders.IsUnsorted);

  // Every address: the user's own address is left out, an address without a row is listed
  // without a folder under its display name.
  TTxnMessageReadCorresp All;
  All.MessageCid = MessageCid(Received);
  All.AllAddresses = true;
  Process(All);
  std::set<std::string> Listed;
  for (const auto& D : All.DataList) {
    Listed.insert(D->Address);
    // In this mode the role is the general one for each row, and not the From or Cc role the
    // address had in the message.
    EXPECT_EQ(D->AddressRole, mdoAllAddresses);
    // A copy recipient got no address row when the message was filed, so there is no folder to
    // report and the display name stands in for the folder name.
    if (D->Address == "carl@example.org") {
      EXPECT_EQ(D->FolderType, zuNoFolder) << "no address row for a copy recipient";
      EXPECT_EQ(D->FolderName, u"Carl");
      EXPECT_EQ(D->AddressName, "Carl");
    } else {
      EXPECT_TRUE(D->IsPrimaryCorresp) << D->Address;
    }
  }
  // The loop checks only what is present and would pass on an empty list, so the expected
  // addresses are looked for separately.
  EXPECT_TRUE(Listed.count("ann@example.org"));
  EXPECT_TRUE(Listed.count("carl@example.org"));
  EXPECT_FALSE(Listed.count("me@home.org")) << "the user's own address";

  // The address formats are refused: they would list addresses as folder names.
  for (const char* Format : {"*N", "*NA"}) {
    TTxnMessageReadCorresp Bad;
    Bad.MessageCid = MessageCid(Received);
    Bad.NameFormat = Format;
    EXPECT_THROW(Process(Bad), ELumException) << Format;
  }
}

TEST_F(TTxnMessageRequestsTest, SenderFolderIsTheCorrespondentsFolder) {
  const int32_t Received = File({{{mdoFromAddress, "ann@example.org"}, {mdoToAddress, "me@home.org"}}});
  const int32_t iAnn = FolderOfAddress("ann@example.org");
  TTxnMessageSenderFolder Txn;
  Txn.MessageCid = MessageCid(Received);
  Txn.Direction = mdoDirectionReceive;
  Process(Txn);
  ASSERT_TRUE(Txn.Data);
  EXPECT_EQ(Txn.Data->FolderId, iAnn);

  // A sent message: its first recipient's folder.
  const int32_t Sent = File({{{mdoFromAddress, "me@home.org"}, {mdoToAddress, "ann@example.org"}}, 1, mdoDirectionSend});
  TTxnMessageSenderFolder ToAnn;
  ToAnn.MessageCid = MessageCid(Sent);
  ToAnn.Direction = mdoDirectionSend;
  Process(ToAnn);
  ASSERT_TRUE(ToAnn.Data);
  EXPECT_EQ(ToAnn.Data->FolderId, iAnn);

  // No sender: the first bulk folder that shows the message (mail without a sender is
  // unsorted bulk mail).
  const int32_t Anonymous = File({{{mdoToAddress, "me@home.org"}}});
  TTxnMessageSenderFolder NoSender;
  NoSender.MessageCid = MessageCid(Anonymous);
  NoSender.Direction = mdoDirectionReceive;
  Process(NoSender);
  ASSERT_TRUE(NoSender.Data);
  EXPECT_EQ(NoSender.Data->FolderType, zuBulkUnsortedFolder);

  // A message no correspondent or bulk folder shows, without addresses: no folder.
  int32_t iBare = 0;
  // Built by hand and not with File, whose address resolution would put a message without a sender
  // into a bulk folder. Here the Inbox is the only folder given a shortcut to the message.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataSummary S = AddMessage(T, UTCNow() - 1, u"Bare");
    TDbDataDetail D;
    D.MessageId = S.MessageId;
    D.HasVData = true;
    T.Detail->Add(D, dbDetailPrimaryKey);
    T.Detail->CheckResult();
    TAppFolder::LockRootFolder(T);
    TAppShortcut::Add(T, FInbox, S, nullptr);
    iBare = S.MessageId;
  });
  TTxnMessageSenderFolder None;
  None.MessageCid = MessageCid(iBare);
  None.Direction = mdoDirectionReceive;
  Process(None);
  // Finding no folder is a normal result: the request ends without an exception and leaves Data
  // empty.
  EXPECT_FALSE(None.Data);
}

TEST_F(TTxnMessageRequestsTest, DeletionsByIndexIdAndByStore) {
  const int32_t A = File({{{mdoFromAddress, "ann@example.org"}}, 1});
  const int32_t B = File({{{mdoFromAddress, "bob@example.org"}}, 1});
  // Same sender as B but in store 2, so the deletions in store 1 must go by store and not by
  // correspondent.
  const int32_t Other = File({{{mdoFromAddress, "bob@example.org"}}, 2});
  const int32_t iIndexA = IndexIdOf(A);
  ASSERT_GT(iIndexA, 0);

  // The item index map of store 1 holds A and B, not the other store's message.
  TTxnMessageReadMap Map;
  Map.StoreId = 1;
  Process(Map);
  // The bitmap is indexed by item index id. The size is asserted first because the checks below
  // would otherwise read past its end.
  ASSERT_GT(Map.Bitmap.size(), size_t(IndexIdOf(B)));
  EXPECT_TRUE(Map.Bitmap[iIndexA]);
  EXPECT_TRUE(Map.Bitmap[IndexIdOf(B)]);
  // The other store's id may lie beyond the end of the bitmap or inside it with its bit unset;
  // either way it is not in the map.
  EXPECT_FALSE(size_t(IndexIdOf(Other)) < Map.Bitmap.size() && Map.Bitmap[IndexIdOf(Other)]);

  TTxnMessageDeleteByIndexId ByIndex;
  ByIndex.IndexId = iIndexA;
  Process(ByIndex);
  EXPECT_FALSE(MessageExists(A));
  // The row is now marked deleted: a second run deletes nothing.
  FEvents.clear();
  // The same request with the same index id must stay harmless when repeated; no event and the
  // surviving B show that.
  Process(ByIndex);
  EXPECT_TRUE(TakeEventKinds().empty());
  EXPECT_TRUE(MessageExists(B));

  // Emptying store 1 message by message until EOF; store 2 keeps its message.
  int iRuns = 0;
  // Each run deletes at most one message and sets Eof when it finds none. A is already gone, so
  // run 1 deletes B and run 2 reports Eof, which gives the 2 expected below. The limit of 10 stops
  // the test if Eof never comes.
  for (;;) {
    TTxnMessageDeleteFirstInStore Txn;
    Txn.StoreId = 1;
    Process(Txn);
    ++iRuns;
    if (Txn.Eof) break;
    ASSERT_LT(iRuns, 10);
  }
  EXPECT_EQ(iRuns, 2) << "one message left in store 1, then EOF";
  EXPECT_FALSE(MessageExists(B));
  EXPECT_TRUE(MessageExists(Other));

  TTxnMessageDeleteFirstInStore Empty;
  // No message was filed for this store, so the first run already reports Eof and leaves the other
  // stores alone.
  Empty.StoreId = 7;
  Process(Empty);
  EXPECT_TRUE(Empty.Eof);
  EXPECT_TRUE(MessageExists(Other));

  // Each deleted message waits in the word index's queue, whose next run drops its document;
  // the message kept is not queued.
  EXPECT_EQ(Utf16ToUtf8(CatalogSqlDb->GetTableString(
                "SELECT group_concat(KWQ_MId) FROM (SELECT KWQ_MId FROM \"KWQ.dat\" ORDER BY KWQ_MId)")),
            std::to_string(A) + "," + std::to_string(B));
}

TEST_F(TTxnMessageRequestsTest, AddressesAndDiagnosticsOfAMessage) {
  const int32_t M = File({{{mdoFromAddress, "ann@example.org", u"Ann"}, {mdoToAddress, "me@home.org"}}});
  TTxnMessageReadAddresses Addresses;
  Addresses.MessageCid = MessageCid(M);
  Process(Addresses);
  ASSERT_TRUE(Addresses.Addresses);
  EXPECT_EQ(Addresses.Addresses->Count(mdoFromAddress), 1u);
  EXPECT_EQ(Addresses.Addresses->First(mdoFromAddress)->FAddress, "ann@example.org");

  TTxnMessageReadAddresses Missing;
  Missing.MessageCid = MessageCid(99999);
  // Accepts whatever exception type is thrown; the point is that a message that does not exist is
  // an error here, unlike in the category request, which skips it.
  EXPECT_ANY_THROW(Process(Missing));

  TTxnMessageDiagnostics Diagnostics;
  Diagnostics.MessageCid = MessageCid(M);
  Process(Diagnostics);
  // Looks for the address somewhere in the text, so the layout of the report may change without
  // breaking the test. On failure the whole text is printed.
  EXPECT_NE(Diagnostics.Diagnostics.find("ann@example.org"), std::string::npos) << Diagnostics.Diagnostics;
}

}  // namespace
