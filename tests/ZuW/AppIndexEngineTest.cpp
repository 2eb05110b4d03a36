#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "Lum/LumUtf.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuTaskTypes.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/AppIndexUndoLog.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/SeWordList.h"
#include "tests/ZuW/SeSearchTestSupport.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// Items by message id; a store id listed in FClosedStores is not open.
class TFakeItemReader : public IAppIndexItemReader, public TFakeItemBodies {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    ++FReads;
    if (FBeforeRead) FBeforeRead(Summary.MessageId);
    if (FClosedStores.count(Summary.StoreId)) return appIndexItemStoreNotOpen;
    return Fill(Summary, Item);
  }
  std::set<uint32_t> FClosedStores;
  std::atomic<int> FReads{0};  // the indexer reads on several threads
  // Called with the message id before its item is read (tests that make the catalog's disk
  // fill up at a given message; none: nothing).
  std::function<void(int32_t MessageId)> FBeforeRead;
};

class TAppIndexEngineTest : public TZuWTest {
 public:
  void SetUp() override {
    TZuWTest::SetUp();
    FCatalog = std::make_unique<TZuWCatalog>();
    FStartup = std::make_unique<TDbStartupDbSession>(FCatalog->Session());
    FReader = std::make_shared<TFakeItemReader>();
    TAppIndexEngine::SetItemReader(FReader);
    TAppIndexEngine::SetClock([] { return 46000.5; });
    std::error_code Ec;
    std::filesystem::remove(TAppIndexEngine::LogFileName(), Ec);
  }
  void TearDown() override {
    TAppIndexEngine::SetItemReader(nullptr);
    TAppIndexEngine::SetClock(nullptr);
    TAppIndexEngine::SetCatalogNameQuery(nullptr);
    FStartup.reset();
    FCatalog.reset();
    TZuWTest::TearDown();
  }

  TDbTables& Tables() { return FCatalog->Tables(); }

  int32_t AddMessage(const std::u16string& Subject, const std::u16string& Body,
                     uint32_t StoreId = 1, int32_t IdentityCrc = 0) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = mdoItemMessage;
    S.Subject = Subject;
    S.StoreId = StoreId;
    S.IdentityCrc = IdentityCrc ? IdentityCrc : 1000 + static_cast<int32_t>(FReader->FBodies.size());
    S.ReceiveDateTime = S.CreateDateTime = 45000;
    Tables().Summary->Add(S, dbSummaryPrimaryKey);
    Tables().Summary->CheckResult();
    if (S.MessageId == 0) S.MessageId = Tables().Summary->GetLastInsertRowId();
    TDbDataDetail D;
    D.HasVData = true;
    D.MessageId = S.MessageId;
    D.Addresses = "ann@example.org";
    D.Names = u"Ann Example";
    Tables().Detail->Add(D, dbDetailPrimaryKey);
    Tables().Detail->CheckResult();
    FReader->FBodies[S.MessageId] = Body;
    Queue(S.MessageId);
    return S.MessageId;
  }
  void Queue(int32_t MessageId) { TAppIndexQueue::Queue(Tables(), MessageId); }
  void DeleteSummary(int32_t MessageId) {
    CatalogSqlDb->ExecSQL("DELETE FROM \"KSMv620.dat\" WHERE KSM_MId = ?", {MessageId});
  }

  TAppIndexEngine& Run() {
    FEngine = std::make_unique<TAppIndexEngine>();
    FEngine->ProcessQueue(*FStartup, Tables(), nullptr, nullptr, nullptr);
    return *FEngine;
  }

  // The live document of the message (DocId 0: none).
  TDbDataIndexDoc Doc(int32_t MessageId) {
    TDbDataIndexDoc D;
    D.MessageId = MessageId;
    TSQLiteTable Cursor;
    Tables().IndexDoc->Read2(D, dbIndexDocItemKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    if (Tables().IndexDoc->CheckResultEofNotFound()) return TDbDataIndexDoc();
    return D;
  }
  TDbDataIndexXref Xref(int32_t DocId) {
    TDbDataIndexXref X;
    X.DocId = DocId;
    TSQLiteTable Cursor;
    Tables().IndexXref->Read2(X, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    EXPECT_FALSE(Tables().IndexXref->CheckResultEofNotFound()) << "xref of doc " << DocId;
    return X;
  }
  bool WordIndexed(const std::u16string& Word) {
    TDbDataIndexWord W;
    W.BuildWordKeyFull(Word.data(), static_cast<int>(Word.size()));
    return TAppIndexWord::ReadPK(Tables(), W, dbNoLock);
  }
  int64_t QueuedCount() {
    return CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWQ.dat\"");
  }
  static std::string ReadLog() {
    std::ifstream In(TAppIndexEngine::LogFileName(), std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  std::unique_ptr<TZuWCatalog> FCatalog;
  std::unique_ptr<TDbStartupDbSession> FStartup;
  std::shared_ptr<TFakeItemReader> FReader;
  std::unique_ptr<TAppIndexEngine> FEngine;
};

TEST_F(TAppIndexEngineTest, IndexesThreeMessagesAndFindsThemUnchangedNextRun) {
  const int32_t A = AddMessage(u"Quarterly report", u"alpha beta gamma");
  const int32_t B = AddMessage(u"Lunch", u"beta delta");
  const int32_t C = AddMessage(u"Trip", u"epsilon");

  TAppIndexEngine& First = Run();
  EXPECT_EQ(First.FStatus, "Complete");
  EXPECT_EQ(First.FDocsAdded, 3u);
  EXPECT_EQ(First.FErrorCount, 0);
  for (int32_t Id : {A, B, C}) {
    const TDbDataIndexDoc D = Doc(Id);
    ASSERT_NE(D.DocId, 0) << "message " << Id;
    EXPECT_FALSE(Xref(D.DocId).IsDeleted);
  }
  for (const char16_t* Word : {u"alpha", u"beta", u"epsilon", u"quarterly", u"lunch", u"ann"})
    EXPECT_TRUE(WordIndexed(Word)) << Utf16ToUtf8(Word);
  EXPECT_FALSE(std::filesystem::exists(TAppIndexQueue::StreamFilename(FCatalog->Session())))
      << "a completed run removes the queue file";

  std::string Log = ReadLog();
  EXPECT_NE(Log.find("[Start] Update word index"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Complete] Update word index"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           New documents:          3"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("-----"), std::string::npos) << "no dashed line without errors";

  for (int32_t Id : {A, B, C}) Queue(Id);
  TAppIndexEngine& Second = Run();
  EXPECT_EQ(Second.FDocsNotChanged, 3u);
  EXPECT_EQ(Second.FDocsAdded, 0u);
  EXPECT_EQ(Second.FWordsAdded, 0u);
  Log = ReadLog();
  EXPECT_NE(Log.find("           Unchanged documents:    3"), std::string::npos) << Log;
}

TEST_F(TAppIndexEngineTest, ChangedMessageIsReindexedAndDeletedOneLeavesTheIndex) {
  const int32_t Changed = AddMessage(u"Plans", u"original words");
  const int32_t Deleted = AddMessage(u"Old news", u"stale words");
  const int32_t Renamed = AddMessage(u"alpha beta", u"same body");
  Run();
  const TDbDataIndexDoc Before = Doc(Changed);
  const TDbDataIndexDoc GoneBefore = Doc(Deleted);
  const TDbDataIndexDoc RenamedBefore = Doc(Renamed);

  FReader->FBodies[Changed] = u"revised words";
  Queue(Changed);
  DeleteSummary(Deleted);
  Queue(Deleted);
  CatalogSqlDb->ExecSQL("UPDATE \"KSMv620.dat\" SET KSM_ICrc = KSM_ICrc WHERE KSM_MId = ?",
                        {Renamed});
  TAppIndexEngine& Second = Run();
  EXPECT_EQ(Second.FStatus, "Complete");
  EXPECT_EQ(Second.FDocsAdded, 1u) << "the changed body gets a new document";
  EXPECT_EQ(Second.FDocsDeleted, 2u) << "the changed message's old document and the deleted one";

  const TDbDataIndexDoc After = Doc(Changed);
  ASSERT_NE(After.DocId, 0);
  EXPECT_NE(After.DocId, Before.DocId);
  EXPECT_TRUE(Xref(Before.DocId).IsDeleted);
  EXPECT_TRUE(WordIndexed(u"revised"));

  EXPECT_EQ(Doc(Deleted).DocId, 0) << "no live document of the deleted message";
  const TDbDataIndexXref Gone = Xref(GoneBefore.DocId);
  EXPECT_TRUE(Gone.IsDeleted);
  EXPECT_EQ(Gone.MessageId, 0);
  EXPECT_EQ(Doc(Renamed).DocId, RenamedBefore.DocId);
}

TEST_F(TAppIndexEngineTest, SubjectChangeReindexesOnlyTheSubject) {
  const int32_t Id = AddMessage(u"alpha beta", u"body text");
  Run();
  TDbDataSummary S;
  S.MessageId = Id;
  TSQLiteTable Cursor;
  Tables().Summary->Read2(S, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  ASSERT_FALSE(Tables().Summary->CheckResultEofNotFound());
  S.Subject = u"beta gamma";
  Tables().Summary->Update(S, dbSummaryPrimaryKey);
  Tables().Summary->CheckResult();
  const int32_t DocId = Doc(Id).DocId;
  Queue(Id);
  TAppIndexEngine& E = Run();
  EXPECT_EQ(E.FDocsChanged, 1u);
  EXPECT_EQ(E.FDocsAdded, 0u);
  EXPECT_EQ(Doc(Id).DocId, DocId) << "the body is unchanged: the document keeps its id";
  EXPECT_EQ(Doc(Id).Subject, u"beta gamma");
  EXPECT_TRUE(WordIndexed(u"gamma"));
}

TEST_F(TAppIndexEngineTest, MessageOfAStoreNotOpenKeepsItsDocumentAndIsIndexedOnceItOpens) {
  const int32_t Id = AddMessage(u"Archived", u"first body", 7);
  Run();
  const TDbDataIndexDoc Original = Doc(Id);
  ASSERT_NE(Original.DocId, 0);

  FReader->FClosedStores.insert(7);
  FReader->FBodies[Id] = u"second body";
  Queue(Id);
  TAppIndexEngine& Closed = Run();
  EXPECT_EQ(Closed.FStatus, "Complete");
  EXPECT_EQ(Closed.FDocsDeleted, 0u);
  EXPECT_EQ(Doc(Id).DocId, Original.DocId) << "still searchable while its store is closed";
  EXPECT_FALSE(Xref(Original.DocId).IsDeleted);
  EXPECT_EQ(QueuedCount(), 1) << "queued again for a later run";

  FReader->FClosedStores.clear();
  TAppIndexEngine& Open = Run();
  EXPECT_EQ(Open.FDocsAdded, 1u);
  EXPECT_NE(Doc(Id).DocId, Original.DocId);
  EXPECT_TRUE(WordIndexed(u"second"));
  EXPECT_EQ(QueuedCount(), 0);
}

TEST_F(TAppIndexEngineTest, EmptyQueueCompletesAndStoresTheIndexTime) {
  TAppIndexEngine::SetCatalogNameQuery([] { return std::string("Test"); });
  TAppIndexEngine& E = Run();
  EXPECT_EQ(E.FStatus, "Complete");
  EXPECT_EQ(FReader->FReads.load(), 0);
  EXPECT_NE(ReadLog().find("[Complete] Update word index"), std::string::npos);
}

TEST_F(TAppIndexEngineTest, ErrorsAreLoggedWithTheSubjectAndTheRunGoesOn) {
  const int32_t Broken = AddMessage(u"Broken one", u"text");
  const int32_t Good = AddMessage(u"Good one", u"fine");
  CatalogSqlDb->ExecSQL("DELETE FROM \"KDT.dat\" WHERE rowid IN (SELECT rowid FROM \"KDT.dat\" "
                        "LIMIT 1)");
  TAppIndexEngine& E = Run();
  EXPECT_EQ(E.FErrorCount, 1);
  EXPECT_NE(Doc(Good).DocId, 0);
  EXPECT_EQ(Doc(Broken).DocId, 0);
  const std::string Log = ReadLog();
  EXPECT_NE(Log.find("[ERROR] "), std::string::npos) << Log;
  EXPECT_NE(Log.find("        Broken one"), std::string::npos) << Log;
  EXPECT_NE(Log.find("-----"), std::string::npos) << "errors put a dashed line before the end";
}

TEST_F(TAppIndexEngineTest, CancelKeepsTheQueueFileForTheNextRun) {
  for (int i = 0; i < 3; ++i) AddMessage(u"m", u"word");
  auto Engine = std::make_unique<TAppIndexEngine>();
  Engine->ProcessQueue(*FStartup, Tables(), nullptr, nullptr,
                       [](int32_t, float, const std::string&, TeZuCancel& Cancel) {
                         Cancel = zuCancelled;
                       });
  EXPECT_EQ(Engine->FStatus, "Cancelled");
  EXPECT_TRUE(std::filesystem::exists(TAppIndexQueue::StreamFilename(FCatalog->Session())));
  TAppIndexEngine& Next = Run();
  EXPECT_EQ(Next.FStatus, "Complete");
  EXPECT_EQ(Next.FDocsProcessed, 3u);
}

// A first index does not look up the documents of messages it has not indexed yet. A message
// queued more than once (ids a cancelled run left in the queue file, then the table's) must
// still find the document its first turn added, with read-ahead and without, and a run that
// starts with documents must look each one up.
void ExpectOneDocumentPerMessageQueuedAgain(TAppIndexEngineTest& T, int Threads) {
  const int ThreadsBefore = TAppIndexEngine::ReadThreads();
  TAppIndexEngine::SetReadThreads(Threads);
  const int32_t A = T.AddMessage(u"Budget", u"alpha beta");
  const int32_t B = T.AddMessage(u"Lunch", u"gamma");
  {
    // Ids a run left behind come before those the drain appends: A B A, then A B.
    TAppIndexQueueFile File(TAppIndexQueue::StreamFilename(T.FCatalog->Session()), true);
    for (const int32_t Id : {A, B, A}) File.Write(Id);
    File.Sync();
  }
  TAppIndexEngine& First = T.Run();
  EXPECT_EQ(First.FStatus, "Complete");
  EXPECT_EQ(First.FDocsProcessed, 5u);
  EXPECT_EQ(First.FDocsAdded, 2u);
  EXPECT_EQ(First.FDocsNotChanged, 3u) << "the later turns find the first turn's document";
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWD.dat\""), 2);
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWX.dat\""), 2);

  // The next run starts with documents: a changed body replaces its message's document.
  const int32_t OldDoc = T.Doc(A).DocId;
  T.FReader->FBodies[A] = u"delta";
  T.Queue(A);
  TAppIndexEngine& Second = T.Run();
  EXPECT_EQ(Second.FDocsAdded, 1u);
  EXPECT_EQ(Second.FDocsDeleted, 1u);
  EXPECT_NE(T.Doc(A).DocId, OldDoc);
  EXPECT_TRUE(T.Xref(OldDoc).IsDeleted);
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWD.dat\" WHERE KWD_IsD = 0"), 2);
  TAppIndexEngine::SetReadThreads(ThreadsBefore);
}

TEST_F(TAppIndexEngineTest, AMessageQueuedAgainInOneRunKeepsOneDocument) {
  ExpectOneDocumentPerMessageQueuedAgain(*this, 0);
}

TEST_F(TAppIndexEngineTest, AMessageQueuedAgainInOneRunKeepsOneDocumentWithReadAhead) {
  ExpectOneDocumentPerMessageQueuedAgain(*this, 4);
}

// A message's rows are read when the indexer comes to it, not when it was queued, in whatever
// order the ids come: a subject changed after queueing is indexed as it is then, a deleted
// message leaves no document, and one whose detail row went fails with the detail's error
// while the run goes on.
void ExpectRowsReadAsTheyAreWhenIndexed(TAppIndexEngineTest& T, int Threads) {
  const int ThreadsBefore = TAppIndexEngine::ReadThreads();
  TAppIndexEngine::SetReadThreads(Threads);
  const int32_t Renamed = T.AddMessage(u"Budget", u"alpha");
  const int32_t Deleted = T.AddMessage(u"Lunch", u"gamma");
  const int32_t NoDetail = T.AddMessage(u"Orphan", u"delta");
  const int32_t Plain = T.AddMessage(u"Plain", u"epsilon");
  {
    // Ids a run left behind, highest first, before the drained ones (lowest first).
    TAppIndexQueueFile File(TAppIndexQueue::StreamFilename(T.FCatalog->Session()), true);
    for (const int32_t Id : {Plain, NoDetail, Deleted, Renamed}) File.Write(Id);
    File.Sync();
  }
  TDbDataSummary S;
  S.MessageId = Renamed;
  TSQLiteTable Cursor;
  T.Tables().Summary->Read2(S, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  ASSERT_FALSE(T.Tables().Summary->CheckResultEofNotFound());
  S.Subject = u"Forecast";
  T.Tables().Summary->Update(S, dbSummaryPrimaryKey);
  T.Tables().Summary->CheckResult();
  T.DeleteSummary(Deleted);
  CatalogSqlDb->ExecSQL("DELETE FROM \"KDT.dat\" WHERE MId = ?", {NoDetail});

  TAppIndexEngine& E = T.Run();
  EXPECT_EQ(E.FStatus, "Complete");
  EXPECT_EQ(E.FDocsProcessed, 8u);
  EXPECT_EQ(E.FErrorCount, 2) << "the message without its detail, at each of its turns";
  EXPECT_NE(T.Doc(Renamed).DocId, 0);
  EXPECT_TRUE(T.WordIndexed(u"forecast"));
  EXPECT_FALSE(T.WordIndexed(u"budget")) << "the subject as queued is not indexed";
  EXPECT_EQ(T.Doc(Deleted).DocId, 0);
  EXPECT_EQ(T.Doc(NoDetail).DocId, 0);
  EXPECT_NE(T.Doc(Plain).DocId, 0);
  const std::string Log = T.ReadLog();
  EXPECT_NE(Log.find("Detail record not found. MessageId: " + std::to_string(NoDetail)),
            std::string::npos)
      << Log;
  TAppIndexEngine::SetReadThreads(ThreadsBefore);
}

TEST_F(TAppIndexEngineTest, RowsAreReadAsTheyAreWhenIndexed) {
  ExpectRowsReadAsTheyAreWhenIndexed(*this, 0);
}

TEST_F(TAppIndexEngineTest, RowsAreReadAsTheyAreWhenIndexedWithReadAhead) {
  ExpectRowsReadAsTheyAreWhenIndexed(*this, 4);
}

// A power loss must not keep a commit and lose the file it relies on: the queued ids are on the
// disk before their rows leave the queue table, and the run's marker (IndexQ.run) before the
// first document is committed. The observer sees each file as it reaches the disk.
TEST_F(TAppIndexEngineTest, QueueFileAndRunMarkerReachTheDiskBeforeTheCommitsThatNeedThem) {
  for (int i = 0; i < 3; ++i) AddMessage(u"m", u"word");
  struct TSynced {
    std::string Name;
    uintmax_t Bytes;
    int64_t Queued;
    int64_t Documents;
  };
  std::vector<TSynced> Synced;
  TAppIndexQueueFile::SetSyncObserver([&](const std::string& FileName) {
    Synced.push_back({std::filesystem::path(FileName).filename().string(),
                      std::filesystem::file_size(FileName), QueuedCount(),
                      CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWD.dat\"")});
  });
  TAppIndexEngine& E = Run();
  TAppIndexQueueFile::SetSyncObserver(nullptr);
  EXPECT_EQ(E.FStatus, "Complete");
  EXPECT_EQ(E.FDocsAdded, 3u);
  ASSERT_EQ(Synced.size(), 3u);
  EXPECT_EQ(Synced[0].Name, "IndexQ.dat");
  EXPECT_EQ(Synced[0].Bytes, 12u) << "all three ids";
  EXPECT_EQ(Synced[0].Queued, 3) << "before any row left the table";
  EXPECT_EQ(Synced[1].Name, "IndexQ.undo");
  EXPECT_EQ(Synced[1].Bytes, 0u) << "an earlier run's records are gone before the marker is there";
  EXPECT_EQ(Synced[2].Name, "IndexQ.run");
  EXPECT_EQ(Synced[2].Documents, 0) << "before any document";
  EXPECT_EQ(QueuedCount(), 0);

  // A run on that index appends to the words of the three: the records of the words' lengths
  // before the run are on the disk before the commit (seen by a second connection) that holds
  // the appends.
  AddMessage(u"m", u"word");
  TSQLiteDatabase Reader(CatalogSqlDb->FileName());
  auto CommittedDocuments = [&] {
    TSQLiteLockGuard Guard;
    sqlite3_stmt* Stmt = nullptr;
    sqlite3_prepare_v2(Reader.DB(), "SELECT COUNT(*) FROM \"KWD.dat\"", -1, &Stmt, nullptr);
    const int64_t Count = sqlite3_step(Stmt) == SQLITE_ROW ? sqlite3_column_int64(Stmt, 0) : -1;
    sqlite3_finalize(Stmt);
    return Count;
  };
  Synced.clear();
  TAppIndexQueueFile::SetSyncObserver([&](const std::string& FileName) {
    Synced.push_back({std::filesystem::path(FileName).filename().string(),
                      std::filesystem::file_size(FileName), QueuedCount(), CommittedDocuments()});
  });
  EXPECT_EQ(Run().FStatus, "Complete");
  TAppIndexQueueFile::SetSyncObserver(nullptr);
  ASSERT_EQ(Synced.size(), 4u);
  EXPECT_EQ(Synced[3].Name, "IndexQ.undo");
  EXPECT_EQ(Synced[3].Bytes, 5u * 36u) << "a record of each word: subject, body, address, name";
  EXPECT_EQ(Synced[3].Documents, 3) << "before the commit";
  EXPECT_EQ(CommittedDocuments(), 4);
}

// The catalog's disk fills up while a run is under way, has room again a few messages later
// and fills up once more at the last message: the messages the failed run took from the queue
// must all be indexed by the next run, not logged as errors of their own and dropped while the
// run went on (nor written without their words once SQLite had rolled the run's transaction
// back). Fill makes the catalog fail (called on the indexer's thread, in the run's
// transaction, before a message's item is read), Free gives it room again.
void ExpectTheNextRunIndexesEveryMessage(TAppIndexEngineTest& T, const std::function<void()>& Fill,
                                         const std::function<void()>& Free);

TEST_F(TAppIndexEngineTest, ARunWhoseDiskFillsUpKeepsItsQueueForTheNextRun) {
  // SQLite finds the disk full and rolls the run's whole transaction back.
  ExpectTheNextRunIndexesEveryMessage(
      *this,
      [] {
        const int64_t Pages = CatalogSqlDb->GetTableValue("PRAGMA page_count");
        CatalogSqlDb->ExecSQL("PRAGMA max_page_count = " + std::to_string(Pages));
      },
      [] { CatalogSqlDb->ExecSQL("PRAGMA max_page_count = 1073741823"); });
}

TEST_F(TAppIndexEngineTest, AnItemReadThatMeetsAFullDiskFailsTheRunAndKeepsItsQueue) {
  ExpectTheNextRunIndexesEveryMessage(
      *this, [] { throw ESQLiteException("database or disk is full", SQLITE_FULL); }, [] {});
}

void ExpectTheNextRunIndexesEveryMessage(TAppIndexEngineTest& T, const std::function<void()>& Fill,
                                         const std::function<void()>& Free) {
  TAppIndexEngine::SetReadThreads(0);  // the hook runs on the indexer's thread
  std::vector<int32_t> Ids;
  // Long subjects, so that the documents need new pages of the catalog every few messages.
  for (int i = 0; i < 24; ++i)
    Ids.push_back(T.AddMessage(u"Message " + Utf8ToUtf16(std::to_string(i)) + u" " +
                                   std::u16string(1500, u'x'),
                               u"word" + Utf8ToUtf16(std::to_string(i))));
  bool bFull = false;
  T.FReader->FBeforeRead = [&](int32_t MessageId) {
    const bool bFullNow = (MessageId >= Ids[8] && MessageId <= Ids[11]) || MessageId == Ids.back();
    if (bFullNow) Fill();
    else if (bFull) Free();
    bFull = bFullNow;
  };
  TAppIndexEngine& Failed = T.Run();
  T.FReader->FBeforeRead = nullptr;
  Free();
  EXPECT_EQ(Failed.FStatus, "Failed");
  EXPECT_EQ(Failed.FErrorCount, 1)
      << "the run stops at the catalog's failure instead of writing on outside its transaction";
  EXPECT_TRUE(std::filesystem::exists(TAppIndexQueue::StreamFilename(T.FCatalog->Session())))
      << "the failed run keeps its queue";

  TAppIndexEngine& Next = T.Run();
  EXPECT_EQ(Next.FStatus, "Complete");
  EXPECT_EQ(Next.FErrorCount, 0);
  for (size_t i = 0; i < Ids.size(); ++i) {
    EXPECT_NE(T.Doc(Ids[i]).DocId, 0) << "message " << i;
    EXPECT_TRUE(T.WordIndexed(u"word" + Utf8ToUtf16(std::to_string(i)))) << "message " << i;
  }
  TAppIndexEngine::SetReadThreads(-1);
}

// The rows of each word-index table.
std::map<std::string, int64_t> AppIdxRowCounts() {
  std::map<std::string, int64_t> Counts;
  for (const char* Table : {"KWD.dat", "KWX.dat", "KWA.dat", "KWB.dat", "KW1.dat", "KW2.dat", "KW3.dat"})
    Counts[Table] = CatalogSqlDb->GetTableValue(std::string("SELECT COUNT(*) FROM \"") + Table + "\"");
  return Counts;
}

// A run the disk stops part-way has committed some of its batches: the documents of those
// batches (their words waited in the dictionary for a flush that never came), and, after a
// partial flush, postings of theirs in the word and slot tables. The next run must remove what
// the stopped run left, not leave it beside its own rows: its index ends as a clean run's does,
// row for row, and finds every message. Each case stops at another message of the run, before
// and after its partial flushes; every message is a batch of its own (the task's yield commits
// the run's transaction at each step).
TEST_F(TAppIndexEngineTest, TheRunAfterOneTheDiskStoppedLeavesTheRowsOfACleanRun) {
  TAppIndexEngine::SetReadThreads(0);  // the hook runs on the indexer's thread
  TAppIndexEngine::SetFlushMemory(65536);
  const int Messages = 1400;
  auto Body = [](int i) {
    return u"common w" + Utf8ToUtf16(std::to_string(i)) + u" shared" + Utf8ToUtf16(std::to_string(i % 50));
  };
  auto Fresh = [&] {
    FStartup.reset();
    FCatalog.reset();  // its connection closes before the next catalog's opens
    FCatalog = std::make_unique<TZuWCatalog>();
    FStartup = std::make_unique<TDbStartupDbSession>(FCatalog->Session());
    TAppIndexEngine::SetItemReader(FReader);  // the catalog's start-up registered its own
    FReader->FBodies.clear();
    std::vector<int32_t> Ids;
    for (int i = 0; i < Messages; ++i) Ids.push_back(AddMessage(u"s", Body(i)));
    return Ids;
  };
  Fresh();
  ASSERT_EQ(Run().FStatus, "Complete");
  const std::map<std::string, int64_t> Clean = AppIdxRowCounts();

  TZuTask Task;
  bool bCommitEachStep = false;
  TAppIndexEngine::SetTaskYield([&](TZuTask*, const std::function<void()>& ReleaseCatalog) {
    if (bCommitEachStep) ReleaseCatalog();
  });
  for (const int StopAt : {10, 1100, Messages - 1}) {
    SCOPED_TRACE("stopped at message " + std::to_string(StopAt));
    const std::vector<int32_t> Ids = Fresh();
    FReader->FBeforeRead = [&](int32_t MessageId) {
      if (MessageId == Ids[size_t(StopAt)])
        throw ESQLiteException("database or disk is full", SQLITE_FULL);
    };
    bCommitEachStep = true;
    auto Stopped = std::make_unique<TAppIndexEngine>();
    Stopped->ProcessQueue(*FStartup, Tables(), &Task, nullptr, nullptr);
    bCommitEachStep = false;
    FReader->FBeforeRead = nullptr;
    ASSERT_EQ(Stopped->FStatus, "Failed");
    ASSERT_GT(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWD.dat\""), 0)
        << "the stopped run committed documents";

    TAppIndexEngine& Next = Run();
    EXPECT_EQ(Next.FStatus, "Complete");
    EXPECT_EQ(Next.FErrorCount, 0);
    EXPECT_EQ(AppIdxRowCounts(), Clean);
    for (int i = 0; i < Messages; i += 97) {
      EXPECT_NE(Doc(Ids[size_t(i)]).DocId, 0) << i;
      EXPECT_TRUE(WordIndexed(u"w" + Utf8ToUtf16(std::to_string(i)))) << i;
    }
  }
  TAppIndexEngine::SetTaskYield(nullptr);
  TAppIndexEngine::SetFlushMemory(0);
  TAppIndexEngine::SetReadThreads(-1);
}

// Every row of each word-index table, as text (blobs in hexadecimal), in row order.
std::map<std::string, std::vector<std::string>> AppIdxRows() {
  std::map<std::string, std::vector<std::string>> Rows;
  for (const char* Table : {"KWD.dat", "KWX.dat", "KWA.dat", "KWB.dat", "KW1.dat", "KW2.dat", "KW3.dat"}) {
    sqlite3_stmt* Stmt = nullptr;
    const std::string Sql = std::string("SELECT * FROM \"") + Table + "\" ORDER BY 1";
    TSQLiteLockGuard Guard;
    EXPECT_EQ(sqlite3_prepare_v2(CatalogSqlDb->DB(), Sql.c_str(), -1, &Stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(Stmt) == SQLITE_ROW) {
      std::string Row;
      for (int c = 0; c < sqlite3_column_count(Stmt); ++c) {
        const auto* Bytes = static_cast<const uint8_t*>(sqlite3_column_blob(Stmt, c));
        static const char Hex[] = "0123456789ABCDEF";
        for (int i = 0; i < sqlite3_column_bytes(Stmt, c); ++i)
          Row += {Hex[Bytes[i] >> 4], Hex[Bytes[i] & 15]};
        Row += '|';
      }
      Rows[Table].push_back(Row);
    }
    sqlite3_finalize(Stmt);
  }
  return Rows;
}

// A run over an index that already holds documents is stopped by the disk part-way: it has
// committed some of its batches, with new documents, documents re-indexed for a changed
// subject, deleted ones, and postings that its partial flushes appended to existing words and
// slots. The next run must take all of that back before it indexes the queued messages anew:
// its index must equal, row for row and byte for byte, the index of a run after one stopped
// before it committed anything. Each case stops at another message, before and after partial
// flushes; every message is a batch of its own.
TEST_F(TAppIndexEngineTest, TheRunAfterAStoppedRunOnAnIndexTakesBackWhatTheStoppedRunWrote) {
  TAppIndexEngine::SetReadThreads(0);  // the hook runs on the indexer's thread
  TAppIndexEngine::SetFlushMemory(65536);
  const int Base = 600, Added = 1200;  // partial flushes come every 1,000 messages
  auto Body = [](int i) {
    const std::u16string N = Utf8ToUtf16(std::to_string(i));
    return u"common w" + N + u" x" + N + u" y" + N + u" z" + N + u" shared" +
           Utf8ToUtf16(std::to_string(i % 50)) + u" often" + Utf8ToUtf16(std::to_string(i % 7));
  };
  TZuTask Task;
  bool bCommitEachStep = false;
  TAppIndexEngine::SetTaskYield([&](TZuTask*, const std::function<void()>& ReleaseCatalog) {
    if (bCommitEachStep) ReleaseCatalog();
  });
  // A catalog indexed once, then changed: new messages, changed subjects, a changed body,
  // deleted messages. Returns the queued messages in their order.
  auto Prepare = [&] {
    FStartup.reset();
    FCatalog.reset();  // its connection closes before the next catalog's opens
    FCatalog = std::make_unique<TZuWCatalog>();
    FStartup = std::make_unique<TDbStartupDbSession>(FCatalog->Session());
    TAppIndexEngine::SetItemReader(FReader);  // the catalog's start-up registered its own
    FReader->FBodies.clear();
    std::vector<int32_t> Old;
    for (int i = 0; i < Base; ++i) Old.push_back(AddMessage(u"s", Body(i)));
    EXPECT_EQ(Run().FStatus, "Complete");
    std::vector<int32_t> Queued;
    for (int i = 0; i < Base; i += 5) {
      TDbDataSummary S;
      S.MessageId = Old[size_t(i)];
      TSQLiteTable Cursor;
      Tables().Summary->Read2(S, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
      S.Subject = u"renamed shared" + Utf8ToUtf16(std::to_string(i % 50));
      Tables().Summary->Update(S, dbSummaryPrimaryKey);
      Queue(S.MessageId);
      Queued.push_back(S.MessageId);
    }
    for (int i = 1; i < Base; i += 50) {
      DeleteSummary(Old[size_t(i)]);
      Queue(Old[size_t(i)]);
      Queued.push_back(Old[size_t(i)]);
    }
    FReader->FBodies[Old[3]] = u"a new body for three";
    Queue(Old[3]);
    Queued.push_back(Old[3]);
    for (int i = 0; i < Added; ++i) Queued.push_back(AddMessage(u"n", Body(Base + i)));
    return Queued;
  };
  std::map<std::string, std::vector<std::string>> Reference;
  std::string ReferenceLog;
  struct Case {
    int StopAt;
    bool bDamaged;  // the undo file holds a record this system cannot have written
  };
  for (const Case C : {Case{0, false}, Case{20, false}, Case{1100, false},
                       Case{120 + 12 + 1 + Added - 1, false}, Case{1100, true}}) {
    const int StopAt = C.StopAt;
    SCOPED_TRACE("stopped at queued message " + std::to_string(StopAt) +
                 (C.bDamaged ? ", undo file damaged" : ""));
    const std::vector<int32_t> Queued = Prepare();
    ASSERT_LT(size_t(StopAt), Queued.size());
    FReader->FBeforeRead = [&](int32_t MessageId) {
      if (MessageId == Queued[size_t(StopAt)])
        throw ESQLiteException("database or disk is full", SQLITE_FULL);
    };
    bCommitEachStep = true;
    auto Stopped = std::make_unique<TAppIndexEngine>();
    Stopped->ProcessQueue(*FStartup, Tables(), &Task, nullptr, nullptr);
    bCommitEachStep = false;
    FReader->FBeforeRead = nullptr;
    ASSERT_EQ(Stopped->FStatus, "Failed");
    if (StopAt >= 1100) {
      EXPECT_GT(Stopped->FPartialFlushes, 0u) << "a partial flush was committed";
    }

    const std::string UndoFile =
        TAppIndexUndoLog::FileName(TAppIndexQueue::StreamFilename(FCatalog->Session()));
    if (C.bDamaged) {
      std::ofstream Out(UndoFile, std::ios::binary | std::ios::app);
      const int32_t Bogus[9] = {0x7FFFFFF0, 9, 9, 9, 9, 0, 0, 0, 0};
      Out.write(reinterpret_cast<const char*>(Bogus), sizeof Bogus);
    }

    TAppIndexEngine& Next = Run();
    EXPECT_EQ(Next.FStatus, "Complete");
    EXPECT_EQ(Next.FErrorCount, 0);
    EXPECT_FALSE(std::filesystem::exists(UndoFile));
    const auto Rows = AppIdxRows();
    if (C.bDamaged) {
      // Nothing is taken back: the stopped run's documents stay, deleted, beside the new ones,
      // and every message is still found.
      EXPECT_NE(ReadLog().find("undo file is damaged"), std::string::npos);
      EXPECT_GT(Rows.at("KWD.dat").size(), Reference.at("KWD.dat").size());
      for (size_t i = 0; i < Queued.size(); i += 41)
        if ((i < 120 || i >= 120 + 12) && Doc(Queued[i]).DocId == 0)  // not a deleted one
          ADD_FAILURE() << "queued message " << i << " has no document";
      EXPECT_TRUE(WordIndexed(u"w" + Utf8ToUtf16(std::to_string(Base + Added - 1))));
      continue;
    }
    if (StopAt == 0) {
      Reference = Rows;  // nothing was committed: nothing to take back
      continue;
    }
    for (const auto& [Table, Expected] : Reference) {
      const std::vector<std::string>& Got = Rows.at(Table);
      EXPECT_EQ(Got.size(), Expected.size()) << Table;
      size_t Differ = 0;
      for (size_t i = 0; i < std::min(Got.size(), Expected.size()); ++i)
        if (Got[i] != Expected[i] && ++Differ <= 3)
          ADD_FAILURE() << Table << " row " << i << ": " << Got[i] << " != " << Expected[i];
    }
    EXPECT_TRUE(WordIndexed(u"w" + Utf8ToUtf16(std::to_string(Base + Added - 1))));
  }
  TAppIndexEngine::SetTaskYield(nullptr);
  TAppIndexEngine::SetFlushMemory(0);
  TAppIndexEngine::SetReadThreads(-1);
}

// After a stopped run every queued message is indexed anew, its old document deleted. A message
// queued twice (queued again meanwhile, or an id a stopped drain wrote twice) met at its second
// turn the document the same run had just made for it, deleted that and made another: a deleted
// document with its postings for every duplicate. It gets one document.
TEST_F(TAppIndexEngineTest, AMessageQueuedTwiceAfterAStoppedRunGetsOneDocument) {
  TAppIndexEngine::SetReadThreads(0);  // the hook runs on the indexer's thread
  for (int i = 0; i < 20; ++i) AddMessage(u"base", u"old w" + Utf8ToUtf16(std::to_string(i)));
  ASSERT_EQ(Run().FStatus, "Complete");
  std::vector<int32_t> Ids;
  for (int i = 0; i < 30; ++i) Ids.push_back(AddMessage(u"new", u"fresh v" + Utf8ToUtf16(std::to_string(i))));
  TZuTask Task;
  TAppIndexEngine::SetTaskYield([](TZuTask*, const std::function<void()>& ReleaseCatalog) { ReleaseCatalog(); });
  FReader->FBeforeRead = [&](int32_t MessageId) {
    if (MessageId == Ids[10]) throw ESQLiteException("database or disk is full", SQLITE_FULL);
  };
  auto Stopped = std::make_unique<TAppIndexEngine>();
  Stopped->ProcessQueue(*FStartup, Tables(), &Task, nullptr, nullptr);
  TAppIndexEngine::SetTaskYield(nullptr);
  FReader->FBeforeRead = nullptr;
  ASSERT_EQ(Stopped->FStatus, "Failed");
  for (const size_t Twice : {0u, 5u, 20u}) Queue(Ids[Twice]);

  TAppIndexEngine& Next = Run();
  EXPECT_EQ(Next.FStatus, "Complete");
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWD.dat\""), 50);
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWD.dat\" WHERE KWD_IsD <> 0"), 0)
      << "no document of this run is deleted again";
  for (const size_t Twice : {0u, 5u, 20u}) {
    EXPECT_NE(Doc(Ids[Twice]).DocId, 0);
    EXPECT_TRUE(WordIndexed(u"v" + Utf8ToUtf16(std::to_string(Twice))));
  }
  TAppIndexEngine::SetReadThreads(-1);
}

TEST_F(TAppIndexEngineTest, EachWordGetsTheBytesOfEncodeWordWhetherReadAheadOrNot) {
  // The indexer copies each word's occurrences as the list's index forms encoded them; a word
  // whose occurrences pass what its encoding buffer holds is encoded (and cut) by EncodeWord.
  // Either way every word must get exactly EncodeWord's bytes: one message a run, so each
  // word's previous document is none.
  std::u16string Repeated;
  for (int i = 0; i < 3000; ++i) Repeated += u"often ";
  std::u16string Spread = u"far";
  for (int i = 0; i < 9000; ++i) Spread += u" y" + Utf8ToUtf16(std::to_string(i % 7));
  Spread += u" far";
  struct Case {
    std::u16string Subject, Body;
    const char* Why;
  };
  const Case Cases[] = {
      {u"hello", u"a short body, a body", "a few words"},
      {u"often", Repeated, "a word past the buffer, also in the subject"},
      {u"long photographers", Spread + u" photographers", "wide steps and a long word"},
  };
  for (int Threads : {0, 4}) {
    TAppIndexEngine::SetReadThreads(Threads);
    for (const Case& C : Cases) {
      // Two messages, so that the reading threads take part (a run of one reads it itself).
      const int32_t Ids[] = {AddMessage(C.Subject, C.Body), AddMessage(u"next", C.Body)};
      TAppIndexEngine& E = Run();
      ASSERT_EQ(E.FStatus, "Complete") << C.Why;
      uint32_t Expected = 0;
      std::map<std::u16string, uint32_t> PrevDocIds;  // a run's words start without one
      for (const int32_t Id : Ids) {
        const uint32_t DocId = static_cast<uint32_t>(Doc(Id).DocId);
        ASSERT_GT(DocId, 0u) << C.Why;
        TDbDataSummary S;
        S.Subject = Id == Ids[0] ? C.Subject : u"next";
        TDbDataDetail D;
        D.Addresses = "ann@example.org";
        D.Names = u"Ann Example";
        TrAppIndexItem Item;
        Item.IndexStream = C.Body;
        TSeWordList List(nullptr, 10007);
        TAppIndexEngine::ParseItemFields(S, D, Item, List);
        for (const TrSeWordNode* Node : List.FWordList) {
          uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
          uint32_t& Prev = PrevDocIds[Node->AsString()];
          Expected += List.EncodeWord(Node, Id, DocId, Prev, Buffer, sizeof Buffer);
          Prev = DocId;
        }
      }
      EXPECT_EQ(E.FBytesIndexed, Expected) << C.Why << ", " << Threads << " reading threads";
      EXPECT_EQ(E.FBytesDrained, E.FBytesIndexed) << C.Why;
    }
  }
  TAppIndexEngine::SetReadThreads(-1);
}

// A body of more words than one step of the postings spans (0x1FFFFF), as a long log sent by
// mail: every word of it is indexed and found, with no error, and phrases at either end match.
TEST_F(TAppIndexEngineTest, AWordPastTwoMillionWordsOfABodyIsFound) {
  constexpr int C_Filler = 2200000;  // words between the start and the end
  std::u16string Body = u"alpha bravo charlie\n";
  Body.reserve(Body.size() + 2 * C_Filler + 64);
  for (int i = 0; i < C_Filler; ++i) Body += i % 2 ? u"x\n" : u"y ";
  Body += u"charlie delta zebrafinch echo\n";
  const int32_t Long = AddMessage(u"Build log", Body);
  const int32_t Short = AddMessage(u"Lunch", u"delta zebrafinch in the garden");
  TAppIndexEngine& E = Run();
  EXPECT_EQ(E.FStatus, "Complete");
  EXPECT_EQ(E.FErrorCount, 0);
  EXPECT_EQ(E.FDocsAdded, 2u);
  EXPECT_EQ(ReadLog().find("[ERROR]"), std::string::npos) << ReadLog();

  struct Case {
    std::u16string Phrase;
    std::set<int32_t> Expected;
  };
  const Case Cases[] = {
      {u"zebrafinch", {Long, Short}},  // only at the end of the long body
      {u"echo", {Long}},               // its last word
      {u"charlie", {Long}},            // at the start and the end
      {u"alpha", {Long}},
      {u"\"alpha bravo charlie\"", {Long}},
      {u"\"charlie delta zebrafinch echo\"", {Long}},
      {u"\"delta zebrafinch\"", {Long, Short}},
      {u"\"bravo delta\"", {}},
      {u"\"zebrafinch charlie\"", {}},
      {u"alpha near echo", {}},  // two million words apart
      {u"delta near echo", {Long}},
      {u"build and zebrafinch", {Long}},
  };
  for (const Case& C : Cases) {
    const TSeTestSearch Found = RunSearch(Tables(), C.Phrase);
    EXPECT_FALSE(Found.HasError) << Utf16ToUtf8(C.Phrase) << ": " << Found.ErrorMessage;
    EXPECT_EQ(Found.MessageIds, C.Expected) << Utf16ToUtf8(C.Phrase);
  }
}

TEST_F(TAppIndexEngineTest, LongPostingListsFillSlotsAndMoveUpATier) {
  // One word in many documents: its postings overflow the word row into slots and, past the
  // first tier's last instance, into the second tier.
  for (int i = 0; i < 400; ++i) AddMessage(u"x", u"common");
  TAppIndexEngine& E = Run();
  EXPECT_EQ(E.FStatus, "Complete");
  EXPECT_EQ(E.FErrorCount, 0);
  EXPECT_GT(E.FSlotsAdded[0] + E.FSlotsAdded[1] + E.FSlotsAdded[2], 0u);
  EXPECT_EQ(E.FBytesDrained, E.FBytesIndexed) << "a final flush writes every pending byte";
}

// A first index looks up no word it has not met (its word tables began empty), except a word
// a flush evicted from the dictionary, which is in the tables from then on: read back, it
// keeps its word id and row; taken for new, it would get a second id whose row the table
// refuses, and the postings written under that id would belong to no word. A small flush
// memory makes the run write and evict words after its first 1,000 documents (a flush is
// looked at only after that many).
void ExpectEvictedWordsReadBack(TAppIndexEngineTest& T, int Threads) {
  TAppIndexEngine::SetReadThreads(Threads);
  TAppIndexEngine::SetFlushMemory(32768);
  for (int i = 0; i < 1300; ++i) {
    std::u16string Body = u"common w" + Utf8ToUtf16(std::to_string(i));
    // Words of the first documents met again once they have been evicted.
    if (i >= 1100) Body += u" w" + Utf8ToUtf16(std::to_string(i - 1100));
    T.AddMessage(u"s", Body);
  }
  TAppIndexEngine& E = T.Run();
  TAppIndexEngine::SetFlushMemory(0);
  TAppIndexEngine::SetReadThreads(-1);
  ASSERT_EQ(E.FStatus, "Complete");
  EXPECT_EQ(E.FErrorCount, 0);
  EXPECT_GT(E.FPartialFlushes, 0u);
  EXPECT_GT(E.FWordsFlushed, 0u) << "the flushes must evict words";
  EXPECT_GE(E.FWordsCacheMisses, 100u) << "evicted words met again are read back";
  const int64_t Rows = CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWA.dat\"") +
                       CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWB.dat\"");
  EXPECT_EQ(Rows, static_cast<int64_t>(E.FWordCount)) << "one row for every word counted";
  EXPECT_EQ(E.FWordsAdded, E.FWordCount);
  EXPECT_EQ(E.FBytesDrained, E.FBytesIndexed) << "every pending byte is written";
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(T.WordIndexed(u"w" + Utf8ToUtf16(std::to_string(i)))) << i;
}

TEST_F(TAppIndexEngineTest, AWordAFlushEvictedIsReadBackFromTheWordTables) {
  ExpectEvictedWordsReadBack(*this, 0);
}

TEST_F(TAppIndexEngineTest, AWordAFlushEvictedIsReadBackFromTheWordTablesWithReadAhead) {
  ExpectEvictedWordsReadBack(*this, 4);
}

}  // namespace

// The warnings and figures of WordIndex.log read as their labels say: a conversion error names
// the body's character set, and the slot averages stand one blank from their labels as every
// other figure does.
TEST_F(TAppIndexEngineTest, LogNamesTheCharacterSetAndAlignsTheSlotAverages) {
  InitializeZuRunParameters({"KepFind", "-tWordIndexStats"});  // the figures are a trace's
  TAppIndexEngine Engine;
  TDbDataSummary Summary;
  Summary.HasVData = true;
  TDbDataDetail Detail;
  Detail.HasVData = true;
  TrAppIndexItem Item;
  Item.IndexStream = u"body";
  Item.ConvertError = 5;
  Item.CodePage = 28605;
  TSeWordList Words(nullptr, 1009);
  Engine.BuildWordListForItem(Summary, Detail, Item, Words);
  Engine.FPartialFlushes = 2;
  Engine.FSlotsFlushed[0] = 4;
  Engine.FSlotsFlushed[1] = 7;
  Engine.FSlotsFlushed[2] = 20;
  Engine.LogStats();
  Engine.FlushLog();
  const std::string Log = ReadLog();
  EXPECT_NE(Log.find(" [WARNING] Unicode conversion error 5 (code page 28605 \"iso-8859-15\")\r\n"),
            std::string::npos)
      << Log;
  for (const char* Line : {"           Avg slots flushed (1):  2\r\n",
                           "           Avg slots flushed (2):  3\r\n",
                           "           Avg slots flushed (3):  10\r\n",
                           "           Avg words flushed:      0\r\n"})
    EXPECT_NE(Log.find(Line), std::string::npos) << Line << Log;
  FinalizeZuRunParameters();
}
