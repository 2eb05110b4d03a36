/*
 * Fills the catalog's shortcut table with rows whose keys follow from the message number, then
 * checks what the shortcut reader returns page by page, in both directions, with rejected rows and
 * while another thread inserts. The caller keeps the position, the filtered count and the end flag
 * between pages and passes them back in, while the list target collects the rows. Further checks
 * cover the keep flag, the search restriction and the conversation items. Rows go into folder
 * 5000; folder 4999 stays empty for the opposite answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "Zu/ZuSortKey.h"
#include "ZuS/Tables/BtrShortcutReader.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

// The list the reader fills: every shortcut it is handed, rejecting the messages in Rejected.
class TListTarget : public IBtrShortcutListTarget {
 public:
  // True means rejected. A rejected row is recorded in Seen all the same, so Seen counts the rows
  // handed over, not the rows accepted. Only the presence of the id in Rejected counts, not its
  // mapped value.
  bool DataAssignShortcut(const TrTxnDataShortcut& S) override {
    Seen.push_back(S);
    return Rejected.count(S.ShortcutCid.MessageId) > 0;
  }
  std::vector<TrTxnDataShortcut> Seen;
  std::map<int32_t, bool> Rejected;
};

using TKey = std::tuple<int64_t, int32_t, int32_t>;
// The position of a row in the list: the first four sort key bytes, high byte first, then the
// message id and OtherId to break ties. Bytes 0, 0, 1, 2 give 258. The 64-bit type keeps a high
// first byte from turning the value negative.
TKey KeyOf(const TrTxnDataShortcut& S) {
  const auto& B = S.SortKey.Bytes;
  return {int64_t(B[0]) << 24 | int64_t(B[1]) << 16 | int64_t(B[2]) << 8 | B[3],
          S.ShortcutCid.MessageId, S.ShortcutCid.OtherId};
}

class TBtrShortcutReaderTest : public TAppCatalogTest {
 protected:
  // No folder is created under this id; the rows are added straight to the table and merely carry
  // it.
  static constexpr int32_t C_Folder = 5000;

  // Shortcuts of the folder for the messages [iFirst, iFirst + iCount), their sort keys taken
  // from only five values so that long runs share one key.
  static void InsertShortcuts(TDbTables& T, int32_t iFirst, int32_t iCount) {
    for (int32_t M = iFirst; M < iFirst + iCount; ++M) {
      TDbDataShortcut S;
      S.FolderId = C_Folder;
      S.MessageId = M;
      S.AttachmentId = static_cast<uint16_t>(M % 3);
      // Messages 1 to 5 get 2, 4, 1, 3, 0 and the pattern repeats, so 250 messages put 50 rows on
      // each key, and list order differs from message order.
      S.SortKey = IntegerToSortKey((M * 7) % 5);
      S.Keep = M == 77;
      // Every tenth message gets 0, the others 1 to 4; message 7 gets 7 % 4 + 1 = 4.
      S.ConversationCrc = M % 10 == 0 ? 0 : M % 4 + 1;
      T.Shortcut->Add(S, dbShortcutMessageKey);
      T.Shortcut->CheckResult();
    }
  }

  // One page through a request of its own (the list reads between other threads' commits).
  void ReadPage(TListTarget& Target, TeZuSortDirection eDirection, TrTxnDataShortcut& Prev,
                int32_t& iFiltered, bool& bEOF, int32_t iReadCount = 100) {
    // Prev, iFiltered and bEOF are captured by reference and updated in place. To continue a list,
    // the caller passes the same variables and the same direction again.
    TTxnAppProbe Txn(false, [&](TDbTables& T, TSrvSession*) {
      auto& Table = dynamic_cast<TBtrTableShortcut&>(*T.Shortcut);
      TBtrShortcutReader::ReadTxnShortcut(Table, C_Folder, Target, eDirection, iReadCount, false,
                                          Prev, iFiltered, bEOF);
    });
    Process(Txn);
  }
};

// With 250 rows and a page of 200, although 100 are asked for, the first call stops short of the
// end and the second brings the remaining 50.
TEST_F(TBtrShortcutReaderTest, PagesOfEqualSortKeysNeitherRepeatNorSkip) {
  Run([&](TDbTables& T, TSrvSession*) { InsertShortcuts(T, 1, 250); });

  for (TeZuSortDirection eDirection : {zuSortAscending, zuSortDescending}) {
    TListTarget Target;
    TrTxnDataShortcut Prev;
    int32_t iFiltered = 0;
    bool bEOF = false;
    ReadPage(Target, eDirection, Prev, iFiltered, bEOF);
    EXPECT_EQ(Target.Seen.size(), 200u) << "the minimum page";
    EXPECT_FALSE(bEOF);
    // Prev is left on the last row handed over, which is where the next page resumes.
    EXPECT_EQ(KeyOf(Prev), KeyOf(Target.Seen.back()));
    ReadPage(Target, eDirection, Prev, iFiltered, bEOF);
    EXPECT_EQ(Target.Seen.size(), 250u);
    EXPECT_TRUE(bEOF);
    EXPECT_EQ(iFiltered, 0);

    std::map<int32_t, int> Count;
    for (const auto& S : Target.Seen) ++Count[S.ShortcutCid.MessageId];
    // 250 different ids show that nothing was skipped; the count of 1 for each shows that nothing
    // came twice.
    EXPECT_EQ(Count.size(), 250u);
    for (const auto& [M, N] : Count) EXPECT_EQ(N, 1) << "message " << M;
    for (size_t I = 1; I < Target.Seen.size(); ++I) {
      if (eDirection == zuSortAscending)
        EXPECT_LT(KeyOf(Target.Seen[I - 1]), KeyOf(Target.Seen[I])) << I;
      else
        EXPECT_GT(KeyOf(Target.Seen[I - 1]), KeyOf(Target.Seen[I])) << I;
    }
  }

  // An empty folder ends at once.
  TListTarget Empty;
  TrTxnDataShortcut Prev;
  int32_t iFiltered = 0;
  bool bEOF = false;
  // Written out because ReadPage always reads C_Folder.
  TTxnAppProbe Txn(false, [&](TDbTables& T, TSrvSession*) {
    TBtrShortcutReader::ReadTxnShortcut(dynamic_cast<TBtrTableShortcut&>(*T.Shortcut), 4999,
                                        Empty, zuSortAscending, 100, false, Prev, iFiltered, bEOF);
  });
  Process(Txn);
  EXPECT_TRUE(bEOF);
  EXPECT_TRUE(Empty.Seen.empty());
}

TEST_F(TBtrShortcutReaderTest, FilteredShortcutsDoNotUseUpThePage) {
  Run([&](TDbTables& T, TSrvSession*) { InsertShortcuts(T, 1, 250); });
  TListTarget Target;
  // Messages 1, 26, 51 and so on up to 226.
  for (int32_t M = 1; M <= 250; M += 25) Target.Rejected[M] = true;  // 10 rejected
  TrTxnDataShortcut Prev;
  int32_t iFiltered = 0;
  bool bEOF = false;
  ReadPage(Target, zuSortAscending, Prev, iFiltered, bEOF);
  EXPECT_EQ(iFiltered, 10);
  // All 250 come from a single call: the rejected rows do not count towards the 200, so the reader
  // goes on and reaches the end. They are in Seen too, hence 250 and not 240.
  EXPECT_EQ(Target.Seen.size(), 250u) << "a further window for the rejected ones";
  EXPECT_TRUE(bEOF);
}

TEST_F(TBtrShortcutReaderTest, AnotherThreadInsertingLosesNoRow) {
  Run([&](TDbTables& T, TSrvSession*) { InsertShortcuts(T, 1, 250); });

  TZuSession* Writer = Router->Connect("Writer", nullptr, false);
  std::atomic<bool> bDone{false};
  std::thread Inserter([&] {
    for (int32_t Batch = 0; Batch < 30; ++Batch) {
      TTxnAppProbe Txn(true, [&](TDbTables& T, TSrvSession*) {
        // Ids 1000 to 1299 in 30 transactions of ten, clear of the 1 to 250 already there.
        InsertShortcuts(T, 1000 + Batch * 10, 10);
      });
      // Deferred, because delivering events on this worker would trip the fixture's wrong-thread
      // handler and fail the test.
      Txn.Process(Writer, zuDeferredEvents);
    }
    bDone = true;
  });

  TListTarget Target;
  TrTxnDataShortcut Prev;
  int32_t iFiltered = 0;
  bool bEOF = false;
  int Pages = 0;
  // The page limit ends the loop if the end flag never comes.
  while (!bEOF && Pages < 100) {
    ReadPage(Target, zuSortAscending, Prev, iFiltered, bEOF, 1);
    ++Pages;
  }
  // The thread uses the Writer session, so it must finish before the session is disconnected.
  Inserter.join();
  Router->Disconnect(Writer);

  std::map<int32_t, int> Count;
  for (const auto& S : Target.Seen) ++Count[S.ShortcutCid.MessageId];
  // Rows present from the start must each appear once. Whether an inserted row appears depends on
  // timing, so the next loop only demands that none comes twice.
  for (int32_t M = 1; M <= 250; ++M) EXPECT_EQ(Count[M], 1) << "message " << M;
  for (const auto& [M, N] : Count) EXPECT_EQ(N, 1) << "message " << M;
  for (size_t I = 1; I < Target.Seen.size(); ++I)
    EXPECT_LT(KeyOf(Target.Seen[I - 1]), KeyOf(Target.Seen[I])) << I;
  EXPECT_TRUE(bDone);
}

TEST_F(TBtrShortcutReaderTest, KeepSearchRestrictionAndConversations) {
  Run([&](TDbTables& T, TSrvSession*) { InsertShortcuts(T, 1, 120); });
  class TRestriction : public IBtrSearchRestriction {
   public:
    void RestrictItem(int32_t iMessageId, int32_t) override { Messages.push_back(iMessageId); }
    std::vector<int32_t> Messages;
  } Restriction;
  // Each flag starts as the opposite of what is expected, so a result that was never assigned
  // fails.
  bool bKept = false, bKeptElsewhere = true;
  std::vector<TConversationItem> Items, None;
  Run([&](TDbTables& T, TSrvSession*) {
    auto& Table = dynamic_cast<TBtrTableShortcut&>(*T.Shortcut);
    // True because of message 77 alone, which the 120 inserted messages include.
    bKept = TBtrShortcutReader::ReadAreFolderItemsKept(Table, C_Folder);
    bKeptElsewhere = TBtrShortcutReader::ReadAreFolderItemsKept(Table, 4999);
    TBtrShortcutReader::RestrictSearchResult(Table, Restriction, C_Folder);
    // With null for the folders the rows of folder 5000 are found; the list below, naming only
    // 4999, yields none.
    TBtrShortcutReader::ReadConversations(Table, Items, nullptr);
    const std::vector<int32_t> Others = {4999};
    TBtrShortcutReader::ReadConversations(Table, None, &Others);
  });
  EXPECT_TRUE(bKept);
  EXPECT_FALSE(bKeptElsewhere);
  EXPECT_EQ(Restriction.Messages.size(), 120u);
  EXPECT_EQ(Items.size(), 108u) << "every message but the 12 whose checksum is 0";
  EXPECT_TRUE(None.empty());
}

}  // namespace
