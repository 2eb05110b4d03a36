// The Btrieve form of the shortcut readers and of the item index's map, over the real bridge
// program, against the SQL form over the same rows.

#include <gtest/gtest.h>

#include <set>

#include "Zu/ZuSortKey.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrShortcutReader.h"
#include "ZuS/Tables/BtrTableItemIndex.h"
#include "ZuS/Tables/BtrTableShortcut.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Db/BtrBridgeTestSupport.h"

namespace {

// Takes every shortcut, or rejects every n-th one it is offered.
class TRecordingList : public IBtrShortcutListTarget {
 public:
  // With the default of 0 the list takes all it is offered: the zero ends the condition in
  // DataAssignShortcut before the modulo, which would otherwise divide by zero.
  explicit TRecordingList(int iRejectEvery = 0) : FRejectEvery(iRejectEvery) {}
  // A result of true means the shortcut was turned down, false that it was taken. FOffered belongs
  // to one list and Pages makes a new list per page, so the count of the n-th starts again on each
  // page.
  bool DataAssignShortcut(const TrTxnDataShortcut& S) override {
    ++FOffered;
    if (FRejectEvery && FOffered % FRejectEvery == 0) return true;
    Taken.push_back({S.ShortcutCid.MessageId, S.ShortcutCid.OtherId, SortKeyText(S.SortKey)});
    return false;
  }
  // Writes the four key bytes as eight hex digits, first byte first; the ninth char holds the
  // terminating null. Sort key 1000 becomes "000003E8", so a mismatch prints as a readable number.
  static std::string SortKeyText(const TrZuShortcutSortKey& K) {
    char T[9];
    std::snprintf(T, sizeof T, "%02X%02X%02X%02X", K.Bytes[0], K.Bytes[1], K.Bytes[2], K.Bytes[3]);
    return T;
  }
  // Kept in the order offered, as tuples that compare by value: EXPECT_EQ on two runs therefore
  // checks the order of the shortcuts as well as their content.
  std::vector<std::tuple<int32_t, int32_t, std::string>> Taken;

 private:
  int FRejectEvery;
  int FOffered = 0;
};

// Collects the restricted items in a set, so the comparison depends neither on the order in which
// a form reads its rows nor on an item being reported twice.
class TRecordingRestriction : public IBtrSearchRestriction {
 public:
  void RestrictItem(int32_t iMessageId, int32_t iAttachmentId) override {
    Items.insert({iMessageId, iAttachmentId});
  }
  std::set<std::pair<int32_t, int32_t>> Items;
};

// Holds both forms of the two tables, opened under the same names in one session. The global
// SqlMigratedTable is switched between the two rounds of create and open, and each table object
// keeps the form it was opened with, so the tests can use both side by side.
class BtrReadersBtrieveTest : public BtrBridgeFixture {
 protected:
  void SetUp() override {
    BtrBridgeFixture::SetUp();
    ActiveBtrieveDLL = true;
    bSqlTxnIsManaged = false;
    Folder = KfTestEnv::MakeTempDir("readers").string();
    Database = std::make_unique<TBtrDatabase>(Folder);
    Session = std::make_unique<TBtrSession>(Database.get(), 1, dbOpenSharedReadWrite, "Tester");
    SqlMigratedTable = true;
    TBtrTableShortcut::CreateTable(Session.get(), "KS5.dat", false);
    TBtrTableItemIndex::CreateTable(Session.get(), "KIX.dat", false);
    Sql = std::make_unique<TBtrTableShortcut>();
    SqlIndex = std::make_unique<TBtrTableItemIndex>();
    Session->OpenTable(Sql.get(), "KS5.dat");
    Session->OpenTable(SqlIndex.get(), "KIX.dat");
    SqlMigratedTable = false;
    TBtrTableShortcut::CreateTable(Session.get(), "KS5.dat", true);
    TBtrTableItemIndex::CreateTable(Session.get(), "KIX.dat", true);
    Btr = std::make_unique<TBtrTableShortcut>();
    BtrIndex = std::make_unique<TBtrTableItemIndex>();
    Session->OpenTable(Btr.get(), "KS5.dat");
    Session->OpenTable(BtrIndex.get(), "KIX.dat");
    // Without these two checks a mistake in the switching above could leave both objects in the
    // same form, and the comparisons would pass by comparing that form with itself.
    ASSERT_FALSE(Btr->FIsSqlEnabled);
    ASSERT_TRUE(Sql->FIsSqlEnabled);
  }
  // Takes things down in the reverse of their dependence: the tables were opened through the
  // session, and the session was built on the raw pointer to the database. The two globals are set
  // back before the base class ends, because later tests in the same process read them too.
  void TearDown() override {
    Btr.reset();
    BtrIndex.reset();
    Sql.reset();
    SqlIndex.reset();
    Session.reset();
    Database.reset();
    CloseCatalogSqlDb();
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
    BtrBridgeFixture::TearDown();
  }

  // The same shortcut into both forms.
  void AddShortcut(int32_t FolderId, uint32_t SortKey, int32_t MessageId, int32_t AttachmentId,
                   bool bKeep = false, int32_t ConversationCrc = 0) {
    TDbDataShortcut Row;
    Row.FolderId = FolderId;
    Row.MessageId = MessageId;
    Row.AttachmentId = uint16_t(AttachmentId);
    // Puts the highest byte first, by shifts of 24, 16, 8 and 0: 1000 (0x000003E8) is stored as 00
    // 00 03 E8, so comparing the bytes from the left gives the numeric order.
    for (int I = 0; I < 4; ++I) Row.SortKey.Bytes[size_t(I)] = uint8_t(SortKey >> (24 - 8 * I));
    Row.Keep = bKeep;
    Row.ConversationCrc = ConversationCrc;
    Sql->Add(Row, dbShortcutFolderKey);
    // A failed ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_EQ(Sql->FRawResult, 0);
    Btr->Add(Row, dbShortcutFolderKey);
    ASSERT_EQ(Btr->FRawResult, 0);
  }

  // Every page of the folder: the shortcuts of each, and whether it ended the folder.
  static std::vector<std::pair<decltype(TRecordingList::Taken), bool>> Pages(
      TBtrTableShortcut& T, int32_t FolderId, TeZuSortDirection Direction, int32_t iReadCount,
      int iRejectEvery) {
    std::vector<std::pair<decltype(TRecordingList::Taken), bool>> Result;
    // Prev, iFiltered and bEOF live outside the loop because each call goes on from what the
    // previous one left in them. The limit of 20 pages ends the loop if the end is never reported.
    TrTxnDataShortcut Prev;
    bool bEOF = false;
    int32_t iFiltered = 0;
    for (int Page = 0; Page < 20 && !bEOF; ++Page) {
      TRecordingList List(iRejectEvery);
      TBtrShortcutReader::ReadTxnShortcut(T, FolderId, List, Direction, iReadCount, false, Prev,
                                          iFiltered, bEOF);
      // The end flag is kept with the page, so two forms that return the same shortcuts but divide
      // them differently, or report the end on another page, compare as unequal.
      Result.push_back({List.Taken, bEOF});
    }
    return Result;
  }

  std::string Folder;
  std::unique_ptr<TBtrDatabase> Database;
  std::unique_ptr<TBtrSession> Session;
  std::unique_ptr<TBtrTableShortcut> Sql, Btr;
  std::unique_ptr<TBtrTableItemIndex> SqlIndex, BtrIndex;
};

// The sort key is 1000 + M / 3, so messages 3, 4 and 5 all get 1001 and a page can break between
// shortcuts with equal keys. The attachment id is 1 for each fourth message.
TEST_F(BtrReadersBtrieveTest, PagesOfAFolderAreTheSameInBothForms) {
  // Folder 5: 250 shortcuts, some sort keys shared by several messages and attachments;
  // folders 4 and 6 around it.
  for (int32_t M = 1; M <= 250; ++M) AddShortcut(5, 1000 + uint32_t(M / 3), M, M % 4 == 0 ? 1 : 0);
  // The neighbours use message ids 501 to 530 and 601 to 630, apart from folder 5's 1 to 250, so a
  // row read past the folder's edge shows in the result.
  for (int32_t M = 1; M <= 30; ++M) {
    AddShortcut(4, uint32_t(M), 500 + M, 0);
    AddShortcut(6, uint32_t(M), 600 + M, 0);
  }
  struct Case { TeZuSortDirection Dir; int32_t Count; int Reject; const char* Why; };
  const Case Cases[] = {
      {zuSortAscending, 100, 0, "ascending, pages of the minimum 200"},
      {zuSortDescending, 100, 0, "descending, from the highest sort key"},
      {zuSortAscending, 100, 7, "filtered shortcuts do not use up the count"},
      {zuSortDescending, 240, 0, "a page that ends exactly at the folder's end"},
      {zuSortAscending, -1, 0, "no limit"},
  };
  for (const Case& C : Cases) {
    const auto SqlPages = Pages(*Sql, 5, C.Dir, C.Count, C.Reject);
    const auto BtrPages = Pages(*Btr, 5, C.Dir, C.Count, C.Reject);
    EXPECT_EQ(BtrPages, SqlPages) << C.Why;
    ASSERT_FALSE(SqlPages.empty()) << C.Why;
    size_t Total = 0;
    for (const auto& P : SqlPages) Total += P.first.size();
    // Guards against both forms losing the same rows. With every seventh rejected, 250 / 7 gives
    // 35 and 215 must remain; as the count restarts per page, the pages' rejections must add up to
    // that, for instance 33 of 233 offered and 2 of 17.
    EXPECT_EQ(Total, C.Reject ? 250u - 250u / 7u : 250u) << C.Why;
  }
  // An empty folder.
  const auto Empty = Pages(*Btr, 9, zuSortAscending, 100, 0);
  // The very first call has to report the end; if it did not, Pages would go on and return 20
  // empty pages.
  ASSERT_EQ(Empty.size(), 1u);
  EXPECT_TRUE(Empty[0].first.empty());
  EXPECT_TRUE(Empty[0].second);
}

TEST_F(BtrReadersBtrieveTest, KeptRestrictedAndConversationsAgreeWithTheSqlForm) {
  AddShortcut(3, 10, 1, 0, false, 77);
  AddShortcut(3, 11, 2, 0, false, 0);
  AddShortcut(4, 12, 1, 0, true, 77);
  AddShortcut(5, 13, 1, 0, false, 77);
  AddShortcut(5, 14, 3, 2, false, 88);
  AddShortcut(7, 15, 4, 0, false, 99);
  for (auto* T : {Sql.get(), Btr.get()}) {
    const char* Form = T->FIsSqlEnabled ? "SQL" : "Btrieve";
    EXPECT_FALSE(TBtrShortcutReader::ReadAreFolderItemsKept(*T, 3)) << Form;
    EXPECT_TRUE(TBtrShortcutReader::ReadAreFolderItemsKept(*T, 4)) << Form;
    EXPECT_FALSE(TBtrShortcutReader::ReadAreFolderItemsKept(*T, 8)) << Form << ": no shortcuts";
    TRecordingRestriction R;
    TBtrShortcutReader::RestrictSearchResult(*T, R, 5);
    EXPECT_EQ(R.Items, (std::set<std::pair<int32_t, int32_t>>{{1, 0}, {3, 2}})) << Form;
    std::vector<TConversationItem> Items;
    // Folder 7 is left out, which drops message 4. Message 2 has crc 0. Message 1 lies in folders
    // 3, 4 and 5 and is expected once, with folder 3; message 3 comes from folder 5.
    const std::vector<int32_t> Valid = {3, 4, 5};
    TBtrShortcutReader::ReadConversations(*T, Items, &Valid);
    std::vector<std::pair<uint32_t, uint32_t>> Got;
    for (const TConversationItem& I : Items) Got.push_back({I.MessageId, I.FolderId});
    EXPECT_EQ(Got, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {3, 5}}))
        << Form << ": one item per message, none for crc 0 or a folder not valid";
  }
}

// The expected ids are worked out in the loop from the rows themselves, not taken from the SQL
// form.
TEST_F(BtrReadersBtrieveTest, ReadMapSetsTheLiveIdsOfTheStore) {
  std::set<uint32_t> Live;
  for (int32_t Id = 1; Id <= 40; ++Id) {
    TDbDataItemIndex Row;
    Row.MessageId = Id;
    Row.StoreId = Id % 3 == 0 ? 2 : 1;
    Row.DeleteDateTime = Id % 5 == 0 ? 45000.5 : 0;  // every fifth row is deleted
    BtrIndex->Add(Row, dbItemIndexPrimaryKey);
    ASSERT_EQ(BtrIndex->FRawResult, 0);
    // The bits are indexed by row id while the expected set is built from the loop counter, so the
    // two must agree for the comparison to mean anything.
    ASSERT_EQ(Row.IndexId, Id) << "the engine numbers the rows";
    if (Row.StoreId == 1 && Row.DeleteDateTime == 0) Live.insert(uint32_t(Id));
  }
  const TBtrItemIndexBits Bits = BtrIndex->ReadMap(1);
  // One bit for each id from 0 to 40. Row 40 is itself deleted (40 % 5 is 0), so the size follows
  // the highest row and not the highest live one.
  ASSERT_EQ(Bits.size(), 41u);
  std::set<uint32_t> Got;
  for (size_t I = 0; I < Bits.size(); ++I)
    if (Bits[I]) Got.insert(uint32_t(I));
  EXPECT_EQ(Got, Live);
  const TBtrItemIndexBits All = BtrIndex->ReadMap(0);
  // 40 rows less the 8 deleted ones (5, 10 and so on to 40); store 0 selects no single store.
  EXPECT_EQ(std::count(All.begin(), All.end(), true), 32) << "the live rows of every store";
  // An empty record file: one bit, none set.
  TBtrTableItemIndex::CreateTable(Session.get(), "KIXempty.dat", true);
  TBtrTableItemIndex Fresh;
  Session->OpenTable(&Fresh, "KIXempty.dat");
  const TBtrItemIndexBits None = Fresh.ReadMap(0);
  EXPECT_EQ(None.size(), 1u);
}

}  // namespace
