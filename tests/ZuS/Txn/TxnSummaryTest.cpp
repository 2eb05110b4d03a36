// The summary and shortcut requests of the message list, and the rebuild request.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppItemAddress.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnCatalog.h"
#include "ZuS/Txn/TxnSummary.h"
#include "ZuS/Tables/BtrShortcutReader.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

// Each test sets up rows in a test catalog, runs one request through Process, and checks either
// what the request handed back or what the catalog then holds. File adds messages, and shortcuts
// if a folder is given, and returns their ids. Summary and InNoted read the catalog back in a run
// of their own, apart from the request, so they show what it left behind rather than what it holds
// in memory.
class TTxnSummaryTest : public TAppCatalogTest {
 protected:
  // The ids come back in filing order, so Ids[I] is the message with the I-th subject. Folder 0
  // files the messages without adding a shortcut here.
  std::vector<int32_t> File(int32_t iFolderId, int n) {
    std::vector<int32_t> Ids;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      for (int I = 0; I < n; ++I) {
        // Dates count in days: message 0 is one day old and each later one an hour older, so no
        // two share a date. The subject letter wraps after 26, so index 1 and index 27 both end in
        // B.
        TDbDataSummary S = AddMessage(T, UTCNow() - 1 - I / 24.0, u"Subject " + std::u16string(1, u'A' + I % 26));
        if (iFolderId != 0) TAppShortcut::Add(T, iFolderId, S, nullptr);
        Ids.push_back(S.MessageId);
      }
    });
    return Ids;
  }
  TDbDataSummary Summary(int32_t iMessageId) {
    TDbDataSummary S;
    S.MessageId = iMessageId;
    Run([&](TDbTables& T, TSrvSession*) { TAppMessage::ReadSummaryPK(T, S, dbNoLock, appException); });
    return S;
  }
  bool InNoted(int32_t iMessageId) {
    for (const TDbDataShortcut& S : Shortcuts(zuNotedFolder))
      if (S.MessageId == iMessageId) return true;
    return false;
  }
};

TEST_F(TTxnSummaryTest, SummariesFillOnlyRowsWithoutData) {
  const std::vector<int32_t> Ids = File(0, 2);
  TTxnDataSummary Shown;
  // This row names a message that does exist, so a needless read would succeed and replace the
  // pointer. The unchanged pointer is what shows the row was skipped.
  TrCltSummaryNodeData HasData{&Shown, Ids[0], 0};
  TrCltSummaryNodeData Empty{nullptr, Ids[1], 0};
  TrCltSummaryNodeData Gone{nullptr, 987654, 0};
  int Nodes[3];
  TTxnSummaryRead Txn;
  // The two lists run in parallel: the node at an index belongs to the row data at the same index,
  // which is why the summary read for Ids[1] must point to Nodes[1].
  Txn.NodeDataList = {&HasData, &Empty, &Gone};
  Txn.NodeList = {&Nodes[0], &Nodes[1], &Nodes[2]};
  Process(Txn);
  EXPECT_EQ(HasData.Summary, &Shown) << "a row with its summary is not read again";
  ASSERT_NE(Empty.Summary, nullptr);
  EXPECT_EQ(Empty.Summary->ShortcutCid.MessageId, Ids[1]);
  EXPECT_EQ(Empty.Summary->Node, &Nodes[1]);
  EXPECT_EQ(std::u16string(Empty.Summary->pcwSubject, Empty.Summary->SubjectLength), u"Subject B");
  EXPECT_EQ(Gone.Summary, nullptr) << "a deleted message stays without data";
  // The request allocated this summary and the test has to free it. Shown lives on the stack and
  // must not be deleted.
  delete Empty.Summary;
}

TEST_F(TTxnSummaryTest, FolderSummariesFollowTheList) {
  const int32_t F = AddFolder(zuSearchRootFolder, zuSavedSearchFolder, u"Saved");
  const std::vector<int32_t> Ids = File(F, 4);
  TTxnSummaryReadFolder Txn;
  Txn.FolderCid = BuildFolderCid(F);
  // The ids are passed as decimal text. Two of the four filed messages are asked for, so a read of
  // the whole folder would fail the size check.
  Txn.MessageIdList = {std::to_string(Ids[1]), std::to_string(Ids[3])};
  Process(Txn);
  ASSERT_EQ(Txn.DataList.size(), 2u);
  std::vector<int32_t> Read{Txn.DataList[0]->ShortcutCid.MessageId,
                            Txn.DataList[1]->ShortcutCid.MessageId};
  // Sorting leaves the order of the results out of the check; only the set of messages counts.
  std::sort(Read.begin(), Read.end());
  EXPECT_EQ(Read, (std::vector<int32_t>{Ids[1], Ids[3]}));
}

TEST_F(TTxnSummaryTest, ContactsOfAddressesAreReadAddressByAddress) {
  // Items linked to addresses: the first address has more links than the second, one of its
  // items is a mail message, and the second is linked in another letter case.
  std::vector<int32_t> Contacts;
  int32_t Mail = 0;
  Run([&](TDbTables& T, TSrvSession*) {
    auto Link = [&](int32_t iMessageId, const char* sAddress) {
      TDbDataItemAddress L;
      L.MessageId = iMessageId;
      L.NameSpace = "SMTP";
      L.Address = sAddress;
      TAppItemAddress::Add(T, L);
    };
    for (int I = 0; I < 4; ++I) {
      TDbDataSummary S = AddMessage(T, UTCNow() - I, u"Card " + std::u16string(1, u'A' + I));
      S.ItemType = mdoItemContact;
      // The row is first added as an ordinary message and then rewritten as a contact, because the
      // request filters on the stored item type.
      TAppMessage::UpdateSummaryNoEvent(T, S, dbSummaryPrimaryKey);
      Contacts.push_back(S.MessageId);
    }
    Mail = AddMessage(T, UTCNow(), u"Letter").MessageId;
    for (int I = 0; I < 3; ++I) Link(Contacts[I], "ann@orr.net");
    Link(Mail, "ann@orr.net");
    Link(Contacts[3], "BOB@Orr.net");
    // This contact is also linked to an address nobody asks for, which must not bring it into the
    // result a second time.
    Link(Contacts[0], "someone@else.net");
  });
  TTxnDataAddressList Addresses;
  // Both linked addresses are asked for in a letter case other than the stored one, and the third
  // has no links and must add nothing.
  for (const char* A : {"ANN@orr.net", "bob@orr.net", "nobody@orr.net"}) {
    Addresses.push_back(std::make_unique<TTxnDataAddress>());
    Addresses.back()->Address = A;
  }
  TTxnSummaryReadItemAddresses Txn;
  Txn.AddressList = &Addresses;
  Txn.ItemTypes = {mdoItemContact};
  Process(Txn);
  std::vector<int32_t> Read;
  for (const auto& S : Txn.DataList) {
    EXPECT_EQ(S->ShortcutCid.OtherId, 0);
    EXPECT_EQ(S->ItemType, mdoItemContact);
    Read.push_back(S->ShortcutCid.MessageId);
  }
  // The bound keeps the range valid when fewer than three rows were read, since the size is
  // asserted only further down. Order within one address is free, but positions 0 to 2 must belong
  // to the first address and position 3 to the second.
  std::vector<int32_t> First(Read.begin(), Read.begin() + std::min<size_t>(3, Read.size()));
  std::sort(First.begin(), First.end());
  EXPECT_EQ(First, (std::vector<int32_t>{Contacts[0], Contacts[1], Contacts[2]}))
      << "every contact of the first address, the mail message passed over";
  ASSERT_EQ(Read.size(), 4u);
  EXPECT_EQ(Read[3], Contacts[3]) << "then the contact of the second address";

  // The same address list serves a second request with another item type, so only the letter
  // linked to the first address may come back.
  TTxnSummaryReadItemAddresses Mails;
  Mails.AddressList = &Addresses;
  Mails.ItemTypes = {mdoItemMessage};
  Process(Mails);
  ASSERT_EQ(Mails.DataList.size(), 1u);
  EXPECT_EQ(Mails.DataList[0]->ShortcutCid.MessageId, Mail);
}

TEST_F(TTxnSummaryTest, DeletesAShortcutListInBatches) {
  // With 250 shortcuts against a limit of 100, the list is too long for one batch of that size.
  TZuConfiguration::Instance().DbMaxTransactionSize().SetAsInteger(100);
  const int32_t F = AddFolder(zuSearchRootFolder, zuSavedSearchFolder, u"Saved");
  const std::vector<int32_t> Ids = File(F, 250);
  TTxnShortcutDelete Txn;
  Txn.ShortcutList = new TZuCidList;
  for (int32_t Id : Ids) Txn.ShortcutList->Add(new TrZuCid(BuildCid(zuShortcutCid, 0, {F, Id, 0})));
  Process(Txn);
  EXPECT_TRUE(Shortcuts(F).empty());
  // The folder's counter is stored apart from the shortcut rows, so both have to reach zero.
  EXPECT_EQ(ReadFolder(F).VisibleShortcuts, 0);

  TTxnShortcutDelete Wrong;
  Wrong.ShortcutList = new TZuCidList;
  Wrong.ShortcutList->Add(new TrZuCid(BuildFolderCid(F)));
  EXPECT_ANY_THROW(Process(Wrong)) << "only shortcut ids";
}

TEST_F(TTxnSummaryTest, ANoteAndItsNotedEntryGoTogether) {
  const int32_t M = File(0, 1)[0];
  TTxnDataSummary S;
  S.ShortcutCid = BuildCid(zuShortcutCid, 0, {0, M, 0});
  S.NoteId = 17;
  TTxnShortcutNoteAdd Add;
  Add.Summary = &S;
  Process(Add);
  EXPECT_TRUE(InNoted(M));
  EXPECT_EQ(Summary(M).NoteId, 17);

  TTxnShortcutNoteDelete Remove;
  Remove.MessageId = M;
  Process(Remove);
  EXPECT_FALSE(InNoted(M));
  EXPECT_EQ(Summary(M).NoteId, 0);

  // Without a Noted folder the entry cannot be added: the note id is not written either.
  Run([&](TDbTables& T, TSrvSession*) {
    // The condition picks the folder by its number; the assertion that follows confirms that this
    // was the Noted folder, without which the failure below would prove nothing.
    T.Folder->FSqlDeleteCondition = " WHERE (FId = 31)";
    T.Folder->Delete(true, false);
  });
  ASSERT_FALSE(FolderExists(zuNotedFolder));
  TTxnDataSummary Again;
  Again.ShortcutCid = BuildCid(zuShortcutCid, 0, {0, M, 0});
  Again.NoteId = 18;
  TTxnShortcutNoteAdd Failing;
  Failing.Summary = &Again;
  EXPECT_ANY_THROW(Process(Failing));
  // The removal above had set the note id back to 0, so 18 here would mean that half of the failed
  // request was kept.
  EXPECT_EQ(Summary(M).NoteId, 0) << "neither the note id nor the shortcut";
}

TEST_F(TTxnSummaryTest, RebuildPhaseTwoRunsAsARequest) {
  TDbDataFolder Mirror;
  Mirror.ParentFolderId = zuOutlookRootFolder;
  Mirror.FolderType = zuSyncUserFolder;
  Mirror.FolderName = u"Inbox";
  Mirror.StoreId = 1;
  Mirror.EntryId = "inbox";
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TAppFolder::Add(T, Mirror, appDuplicatesAllowed, {});
  });
  const int32_t Kept = AddFolder(zuSearchRootFolder, zuSavedSearchFolder, u"Saved");
  // These shortcuts give the kept folder something to count, so that a zero after the rebuild
  // means a reset.
  File(Kept, 3);

  TTxnCatalogRebuildPhase2 WordIndex;
  WordIndex.CatalogRebuild = zuCatalogRebuildWordIndex;
  EXPECT_ANY_THROW(Process(WordIndex)) << "only a whole rebuild has a second phase";

  TTxnCatalogRebuildPhase2 Txn;
  Process(Txn);
  EXPECT_FALSE(FolderExists(Mirror.FolderId)) << "the Outlook mirror folders go";
  EXPECT_EQ(ReadFolder(Kept).VisibleShortcuts, 0) << "the counters start afresh";
}

TEST_F(TTxnSummaryTest, PagesAFoldersShortcutsIntoTheList) {
  struct TList : IBtrShortcutListTarget {
    bool DataAssignShortcut(const TrTxnDataShortcut& S) override {
      Ids.push_back(S.ShortcutCid.MessageId);
      // Returning true marks the shortcut as filtered out. The target still sees all three ids,
      // and only the one equal to Rejected adds to FilteredCount.
      return S.ShortcutCid.MessageId == Rejected;
    }
    std::vector<int32_t> Ids;
    int32_t Rejected = 0;
  } List;
  const int32_t F = AddFolder(zuSearchRootFolder, zuSavedSearchFolder, u"Saved");
  const std::vector<int32_t> Ids = File(F, 3);
  List.Rejected = Ids[1];
  TTxnShortcutRead Txn;
  Txn.FolderCid = BuildFolderCid(F);
  Txn.SummaryTree = &List;
  Process(Txn);
  EXPECT_TRUE(Txn.EOF_);
  EXPECT_EQ(List.Ids.size(), 3u);
  EXPECT_EQ(Txn.FilteredCount, 1);

  TTxnShortcutRead Missing;
  Missing.FolderCid = BuildFolderCid(987654);
  Missing.SummaryTree = &List;
  EXPECT_THROW(Process(Missing), EZuErrorFolderNotFound);
}

}  // namespace
