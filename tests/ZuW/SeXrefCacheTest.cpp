// The cross reference that searches keep in memory follows the table: index runs that add,
// re-index and delete documents, a write rolled back, a change made through another connection,
// and a catalog closed and opened again. Every search is also checked against the answer with
// the kept rows out of play (the table's own reads). The kept rows of documents far apart take
// memory only near each, and a read of many rows gives the page cache's size back.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/BtrTableIndexXref.h"
#include "tests/ZuW/SeSearchTestSupport.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

class TBodyReader : public IAppIndexItemReader, public TFakeItemBodies {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    return Fill(Summary, Item);
  }
};

class TSeXrefCacheTest : public TZuWTest {
 public:
  void SetUp() override {
    TZuWTest::SetUp();
    Open();
    FReader = std::make_shared<TBodyReader>();
    TAppIndexEngine::SetItemReader(FReader);
    TAppIndexEngine::SetClock([] { return 46000.5; });
  }
  void TearDown() override {
    TAppIndexEngine::SetItemReader(nullptr);
    TAppIndexEngine::SetClock(nullptr);
    Close();
    TBtrIndexXrefCache::FreeInstance();
    TZuWTest::TearDown();
  }
  void Open() {
    FCatalog = std::make_unique<TZuWCatalog>();
    FStartup = std::make_unique<TDbStartupDbSession>(FCatalog->Session());
  }
  void Close() {
    FStartup.reset();
    FCatalog.reset();
  }
  TDbTables& Tables() { return FCatalog->Tables(); }

  int32_t AddMessage(const std::u16string& Body) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = mdoItemMessage;
    S.Subject = u"note";
    S.StoreId = 1;
    S.IdentityCrc = 1000 + static_cast<int32_t>(FReader->FBodies.size());
    S.ReceiveDateTime = S.CreateDateTime = 45000;
    Tables().Summary->Add(S, dbSummaryPrimaryKey);
    Tables().Summary->CheckResult();
    if (S.MessageId == 0) S.MessageId = Tables().Summary->GetLastInsertRowId();
    TDbDataDetail D;
    D.HasVData = true;
    D.MessageId = S.MessageId;
    Tables().Detail->Add(D, dbDetailPrimaryKey);
    Tables().Detail->CheckResult();
    FReader->FBodies[S.MessageId] = Body;
    TAppIndexQueue::Queue(Tables(), S.MessageId);
    return S.MessageId;
  }
  void ChangeBody(int32_t MessageId, const std::u16string& Body) {
    FReader->FBodies[MessageId] = Body;
    TAppIndexQueue::Queue(Tables(), MessageId);
  }
  void DeleteMessage(int32_t MessageId) {
    CatalogSqlDb->ExecSQL("DELETE FROM \"KSMv620.dat\" WHERE KSM_MId = ?", {MessageId});
    TAppIndexQueue::Queue(Tables(), MessageId);
  }
  void Index() {
    TAppIndexEngine Engine;
    Engine.ProcessQueue(*FStartup, Tables(), nullptr, nullptr, nullptr);
    ASSERT_EQ(Engine.FStatus, "Complete");
  }

  // The messages the phrase finds with the kept rows; the same search with SQL tracing on
  // (which reads the table itself) must agree.
  std::set<int32_t> Found(const std::u16string& Phrase) {
    const std::set<int32_t> Kept = RunSearch(Tables(), Phrase).MessageIds;
    Tables().IndexXref->FIsSqlLogging = true;
    const std::set<int32_t> Read = RunSearch(Tables(), Phrase).MessageIds;
    Tables().IndexXref->FIsSqlLogging = false;
    EXPECT_EQ(Kept, Read) << "kept rows and the table disagree for " << Utf16ToUtf8(Phrase);
    return Kept;
  }

  std::unique_ptr<TZuWCatalog> FCatalog;
  std::unique_ptr<TDbStartupDbSession> FStartup;
  std::shared_ptr<TBodyReader> FReader;
};

using TIds = std::set<int32_t>;

TEST_F(TSeXrefCacheTest, FollowsIndexRunsThatAddReindexAndDeleteDocuments) {
  const int32_t A = AddMessage(u"alpha report");
  const int32_t B = AddMessage(u"alpha lunch");
  const int32_t C = AddMessage(u"gamma");
  Index();
  EXPECT_EQ(Found(u"alpha"), (TIds{A, B}));
  EXPECT_EQ(Found(u"-alpha"), (TIds{C}));

  // A's document is replaced by a new one, B's is deleted, D's is new.
  ChangeBody(A, u"beta report");
  DeleteMessage(B);
  const int32_t D = AddMessage(u"alpha trip");
  Index();
  struct TCase {
    const char16_t* Phrase;
    TIds Expected;
  } Cases[] = {
      {u"alpha", {D}},
      {u"beta", {A}},
      {u"report", {A}},
      {u"lunch", {}},
      {u"-alpha", {A, C}},
      {u"alpha or gamma", {C, D}},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(Found(Case.Phrase), Case.Expected) << Utf16ToUtf8(Case.Phrase);
}

TEST_F(TSeXrefCacheTest, ARolledBackWriteAndAnotherConnectionsChangeAreSeen) {
  const int32_t A = AddMessage(u"alpha");
  const int32_t B = AddMessage(u"alpha");
  Index();
  ASSERT_EQ(Found(u"alpha"), (TIds{A, B}));

  // Inside the transaction the search reads the table (the write may still be undone) ...
  TDbDataIndexXref Row;
  Row.DocId = 1;
  TSQLiteTable Cursor;
  Tables().IndexXref->Read2(Row, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  ASSERT_EQ(Tables().IndexXref->FRawResult, 0);
  const int32_t RowMessage = Row.MessageId;
  CatalogSqlDb->BeginTransaction();
  Row.IsDeleted = true;
  Tables().IndexXref->Update(Row, dbIndexXrefPrimaryKey);
  EXPECT_EQ(Found(u"alpha").count(RowMessage), 0u) << "the transaction's own write is seen";
  // ... and after the rollback the row is as it was.
  CatalogSqlDb->Rollback();
  EXPECT_EQ(Found(u"alpha"), (TIds{A, B}));

  // A change committed by another connection to the same file.
  {
    sqlite3* Other = nullptr;
    ASSERT_EQ(sqlite3_open((FCatalog->Folder() / "Catalog.db").c_str(), &Other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(Other, "DELETE FROM \"KWX.dat\" WHERE KWX_DId = 1", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(Other);
  }
  TIds WithoutRow{A, B};
  WithoutRow.erase(RowMessage);
  EXPECT_EQ(Found(u"alpha"), WithoutRow);
}

TEST_F(TSeXrefCacheTest, ACatalogClosedAndOpenedAgainIsReadAgain) {
  const int32_t A = AddMessage(u"alpha");
  Index();
  ASSERT_EQ(Found(u"alpha"), (TIds{A}));
  // While the catalog is closed another program empties its cross reference: the rows kept
  // for the closed connection must not answer for the new one.
  const std::filesystem::path Folder = FCatalog->Folder();
  ASSERT_TRUE(TBtrIndexXrefCache::IsHeld());
  Close();
  ASSERT_EQ(CatalogSqlDb, nullptr);
  EXPECT_FALSE(TBtrIndexXrefCache::IsHeld()) << "the rows went with the connection";
  {
    sqlite3* Other = nullptr;
    ASSERT_EQ(sqlite3_open((Folder / "Catalog.db").c_str(), &Other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(Other, "DELETE FROM \"KWX.dat\"", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(Other);
  }
  TBtrDatabase Database((Folder / "").string());
  TBtrSession Session(&Database, 1, dbOpenSharedReadWrite, "ZuWTest");
  TDbTables Reopened;
  Reopened.UseCoreTables(&Session);
  EXPECT_EQ(RunSearch(Reopened, u"alpha").MessageIds, TIds{});
  CloseCatalogSqlDb();
}

// Rows written straight into the cross reference at numbers far apart (a catalog of a hundred
// thousand documents searched for a rare word), read by the cache as a search reads them.
TEST_F(TSeXrefCacheTest, RowsFarApartAreKeptInAFewChunksAndAWholeWalkKnowsTheGaps) {
  auto AddRow = [&](int32_t DocId, int32_t MessageId, bool bDeleted) {
    TDbDataIndexXref Row;
    Row.DocId = DocId;
    Row.MessageId = MessageId;
    Row.AttachmentId = uint16_t(DocId % 7);
    Row.IsDeleted = bDeleted;
    Row.ItemType = mdoItemMessage;
    Row.DocDateTime = 45000.25 + DocId;
    Tables().IndexXref->Add(Row, dbIndexXrefPrimaryKey);
    ASSERT_EQ(Tables().IndexXref->FRawResult, 0);
  };
  const std::map<uint32_t, int32_t> Rows = {{7, 701}, {40000, 4001}, {99991, 9901}};
  for (const auto& [DocId, MessageId] : Rows) AddRow(int32_t(DocId), MessageId, false);
  AddRow(40001, 4002, true);

  TSQLiteLockGuard Lock;
  TBtrIndexXrefCache* Cache = TBtrIndexXrefCache::InStep(Tables().IndexXref);
  ASSERT_NE(Cache, nullptr);
  auto ExpectRow = [&](uint32_t DocId, int32_t MessageId) {
    const TBtrIndexXrefCache::TrEntry& E = Cache->Entry(DocId);
    EXPECT_TRUE(E.IsKnown() && E.IsRow() && !E.IsDeleted()) << DocId;
    EXPECT_EQ(E.MessageId, MessageId) << DocId;
    EXPECT_EQ(E.AttachmentId, DocId % 7) << DocId;
    EXPECT_EQ(E.DocDateTime, 45000.25 + DocId) << DocId;
  };
  const std::vector<uint32_t> Wanted = {7, 40000, 40001, 99991, 99995};
  Cache->ReadUnknown(Wanted.data(), Wanted.data() + Wanted.size());
  for (const auto& [DocId, MessageId] : Rows) ExpectRow(DocId, MessageId);
  EXPECT_TRUE(Cache->Entry(40001).IsRow() && Cache->Entry(40001).IsDeleted());
  EXPECT_TRUE(Cache->Entry(99995).IsKnown() && !Cache->Entry(99995).IsRow());
  EXPECT_FALSE(Cache->Entry(8).IsKnown()) << "a number nobody asked for is not known";
  EXPECT_FALSE(Cache->Entry(1u << 21).IsKnown());
  // Four chunks of entries, not an array up to the highest number (1.6 MB).
  EXPECT_LE(TBtrIndexXrefCache::BytesTouched(), 4 * 8 * sizeof(TBtrIndexXrefCache::TrEntry));

  // A row written again is read again, the next time a search needs it.
  TDbDataIndexXref Changed;
  Changed.DocId = 40000;
  Changed.MessageId = 4444;
  Changed.AttachmentId = 40000 % 7;
  Changed.ItemType = mdoItemMessage;
  Changed.DocDateTime = 45000.25 + 40000;
  Tables().IndexXref->Update(Changed, dbIndexXrefPrimaryKey);
  ASSERT_EQ(Tables().IndexXref->FRawResult, 0);
  EXPECT_FALSE(Cache->Entry(40000).IsKnown());
  ASSERT_EQ(TBtrIndexXrefCache::InStep(Tables().IndexXref), Cache);
  Cache->ReadUnknown(Wanted.data() + 1, Wanted.data() + 2);
  ExpectRow(40000, 4444);

  // The whole table: every number below the end is known, rows and the gaps between them.
  ASSERT_TRUE(Cache->ReadAll());
  EXPECT_GE(Cache->End(), 99996u);
  size_t RowsSeen = 0;
  for (uint32_t DocId = 0; DocId < Cache->End(); ++DocId) {
    const TBtrIndexXrefCache::TrEntry& E = Cache->Entry(DocId);
    ASSERT_TRUE(E.IsKnown()) << DocId;
    RowsSeen += E.IsRow();
  }
  EXPECT_EQ(RowsSeen, 4u);
  ExpectRow(7, 701);
  ExpectRow(40000, 4444);
  ExpectRow(99991, 9901);
}

// A read of many rows spread over the table holds the connection's page cache to a few slots
// and sets its size back afterwards, whatever it was (the batch filing raises it for its length).
TEST_F(TSeXrefCacheTest, AReadOfManyRowsGivesThePageCacheItsSizeBack) {
  // Rows a thousand numbers apart: each on a leaf page of its own, as a rare word's are.
  for (int32_t i = 1; i <= 300; ++i) {
    TDbDataIndexXref Row;
    Row.DocId = i * 1000;
    Row.MessageId = i;
    Row.ItemType = mdoItemMessage;
    Tables().IndexXref->Add(Row, dbIndexXrefPrimaryKey);
    ASSERT_EQ(Tables().IndexXref->FRawResult, 0);
  }
  for (const int64_t Size : {int64_t(-2000), int64_t(-256 * 1024), int64_t(500)}) {
    CatalogSqlDb->ExecSQL("PRAGMA cache_size = " + std::to_string(Size));
    TSQLiteLockGuard Lock;
    TBtrIndexXrefCache* Cache = TBtrIndexXrefCache::InStep(Tables().IndexXref);
    ASSERT_NE(Cache, nullptr);
    std::vector<uint32_t> Ids;
    for (uint32_t i = 0; i <= 600; ++i) Ids.push_back(i * 500);
    Cache->ReadUnknown(Ids.data(), Ids.data() + Ids.size());
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA cache_size"), Size);
    EXPECT_EQ(Cache->Entry(300000).MessageId, 300);
    EXPECT_TRUE(Cache->Entry(1500).IsKnown() && !Cache->Entry(1500).IsRow());
    std::vector<uint32_t> More;
    for (uint32_t i = 0; i < 200; ++i) More.push_back(300001 + i * 977);
    std::vector<TBtrIndexXrefCache::TrEntry> Read;
    Cache->Read(More, Read);
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA cache_size"), Size);
    ASSERT_TRUE(Cache->ReadAll());
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA cache_size"), Size);
    EXPECT_EQ(Cache->Entry(150000).MessageId, 150);
    TBtrIndexXrefCache::FreeInstance();
  }
}

}  // namespace

namespace {

// Which huge pages a first write of the kept rows asks for: those it fills to a quarter or more,
// so that a rare word's few chunks never take a whole huge page and a common word's (about 1.6
// MB at 100,000 documents), or those of two common words together (1.0-1.5 MB), take one
// instead of hundreds of small pages.
TEST(TSeXrefCacheHugePages, OnlyPagesAWriteFillsToAQuarterOrMoreAreAskedFor) {
  constexpr size_t H = C_HugePageBytes;
  constexpr size_t Q = H / 4;
  static_assert(C_HugePageWorthBytes == Q);
  struct TrCase {
    const char* Name;
    size_t From, To;
    TrHugePageRange Expected;
  };
  const TrCase Cases[] = {
      {"nothing written", 5 * Q, 5 * Q, {0, 0}},
      {"backwards", 3 * Q, Q, {0, 0}},
      {"a rare word's few chunks", 0, 120 << 10, {0, 0}},
      {"just under a quarter", 0, Q - 1, {0, 0}},
      {"a quarter of the first page", 0, Q, {0, 1}},
      {"two common words' rows", 0, 1000 << 10, {0, 1}},
      {"a common word's rows", 0, 1600 << 10, {0, 1}},
      {"a quarter inside one page, not from its start", 3 * Q, H, {0, 1}},
      {"less than a quarter left in the page it starts in", 3 * Q + 1, H + Q - 1, {0, 0}},
      {"the tail of one page and a quarter of the next", 3 * Q + 1, H + Q, {1, 2}},
      {"whole pages between two short ends", H + 3 * Q + 1, 4 * H + Q - 1, {2, 4}},
      {"whole pages and both ends long enough", H + 3 * Q, 4 * H + Q, {1, 5}},
  };
  for (const TrCase& C : Cases)
    EXPECT_EQ(HugePagesFilledBy(C.From, C.To), C.Expected)
        << C.Name << ": " << HugePagesFilledBy(C.From, C.To).First << ".."
        << HugePagesFilledBy(C.From, C.To).End;
}

// The cross reference is read in document order, so every way the sort can go (comparison
// below its threshold, the bit per number, the digits for copies or spread ids, the digits a
// list shares) must give exactly what a comparison sort gives, copies kept. The bits are the
// thread's and must be all clear after each call, which the cases one after another check.
TEST(TSeXrefCacheSort, EveryPathSortsLikeAComparisonSort) {
  auto Shuffled = [](std::vector<uint32_t> Ids, uint32_t Seed) {
    std::mt19937 Random(Seed);
    std::shuffle(Ids.begin(), Ids.end(), Random);
    return Ids;
  };
  auto Range = [](uint32_t From, uint32_t Count, uint32_t Step) {
    std::vector<uint32_t> Ids(Count);
    for (uint32_t i = 0; i < Count; ++i) Ids[i] = From + i * Step;
    return Ids;
  };
  auto Reversed = [](std::vector<uint32_t> Ids) {
    std::reverse(Ids.begin(), Ids.end());
    return Ids;
  };
  auto Concat = [](std::vector<uint32_t> A, const std::vector<uint32_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  // Ids spread over a bit more than 32 numbers per id, in steps that leave holes.
  std::vector<uint32_t> Spread = Shuffled(Range(7, 5000, 33), 1);
  std::vector<uint32_t> Wide;
  std::mt19937 Random(2);
  for (int i = 0; i < 6000; ++i) Wide.push_back(uint32_t(Random()));
  struct TrCase {
    const char* Name;
    std::vector<uint32_t> Ids;
  };
  const TrCase Cases[] = {
      {"empty", {}},
      {"one id", {42}},
      {"few, reversed", {9, 7, 5, 3, 1, 0}},
      {"even ids", Shuffled(Range(0, 5000, 2), 13)},
      {"odd ids, among the bits the even ones set", Shuffled(Range(1, 5000, 2), 14)},
      {"just under the threshold", Shuffled(Range(0, 4095, 3), 3)},
      {"at the threshold", Shuffled(Range(0, 4096, 3), 4)},
      {"just over the threshold", Shuffled(Range(1, 4097, 2), 5)},
      {"a common word's documents", Shuffled(Range(1, 49550, 2), 6)},
      {"already sorted", Range(1, 20000, 5)},
      {"reversed", Reversed(Range(1, 20000, 5))},
      {"sorted runs, as a table walked in bucket order gives them",
       Concat(Range(1, 10000, 3), Range(2, 10000, 3))},
      {"copies of ids among close ids", Shuffled(Concat(Range(0, 6000, 1), Range(100, 300, 7)), 7)},
      {"one id many times, a lower one last", Concat(std::vector<uint32_t>(5000, 77777), {1})},
      {"ids 32 numbers apart: bits", Shuffled(Range(0, 5000, 32), 8)},
      {"ids 33 numbers apart: digits", Spread},
      {"the bits again after the digits", Shuffled(Range(3, 8000, 4), 9)},
      {"copies of ids below 2^11: one digit differs",
       Shuffled(Concat(Range(0, 2048, 1), Range(0, 2048, 1)), 10)},
      {"large ids, all the same high digit", Shuffled(Range(0xFFF00000u, 5000, 200), 11)},
      {"any 32-bit id", Wide},
      {"the highest id there is", Shuffled(Concat(Range(0, 5000, 1), {0xFFFFFFFFu}), 12)},
  };
  for (const TrCase& C : Cases) {
    std::vector<uint32_t> Expected = C.Ids;
    std::sort(Expected.begin(), Expected.end());
    std::vector<uint32_t> Ids = C.Ids;
    SortIndexDocIds(Ids);
    EXPECT_EQ(Ids, Expected) << C.Name;
  }
}

}  // namespace
