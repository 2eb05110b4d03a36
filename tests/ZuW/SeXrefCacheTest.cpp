// The cross reference that searches keep in memory follows the table: index runs that add,
// re-index and delete documents, a write rolled back, a change made through another connection,
// and a catalog closed and opened again. Every search is also checked against the answer with
// the kept rows out of play (the table's own reads).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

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

}  // namespace
