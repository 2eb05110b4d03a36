/*
 * Checks how a session keeps its table objects and which session may end a transaction on the
 * shared catalog database. Sessions of one thread share the open transaction, and only the one
 * that began it sends COMMIT or ROLLBACK. A second thread has to wait on the catalog lock until
 * that transaction ends. The fixture records the transaction statements as they are sent, so a
 * test can prove that a call sent nothing as well as that it sent the right thing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZuS/Db/BtrError.h"
#include "tests/ZuS/Db/BtrTestCatalog.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A test table that counts its objects and its openings.
class TBtrTableCounted : public TBtrTableTest {
 public:
  // Static because the session makes the objects through the registered factory, out of the test's
  // reach. The values outlive a test, so the test sets both to 0 before it counts.
  static inline std::atomic<int> Alive{0};
  static inline std::atomic<int> Opened{0};
  TBtrTableCounted() { ++Alive; }
  ~TBtrTableCounted() override { --Alive; }
  void Open(TDbSession* DbSession, const std::string& sName, TeDbOpenMode eOpenMode) override {
    // Counted before the base call, so an opening that raises is counted too.
    ++Opened;
    TBtrTableTest::Open(DbSession, sName, eOpenMode);
  }
};

class BtrSessionTest : public BtrCatalogTest {
 protected:
  void SetUp() override {
    BtrCatalogTest::SetUp();
    // BEGIN is matched by its start because the statement sent is "BEGIN TRANSACTION"; the other
    // two must match whole. Other SQL is dropped, which lets the tests compare the complete list.
    CatalogSqlDb->SetOnQuery([this](const std::string& SQL) {
      if (SQL.rfind("BEGIN", 0) == 0 || SQL == "COMMIT" || SQL == "ROLLBACK") Sent.push_back(SQL);
    });
  }
  void TearDown() override {
    // The callback holds a pointer to this fixture, so it must be gone before the fixture is.
    // Otherwise a later query would write into a dead Sent.
    if (CatalogSqlDb) CatalogSqlDb->SetOnQuery({});
    BtrCatalogTest::TearDown();
  }

  std::vector<std::string> Sent;  // the transaction statements sent
};

// Waits until N threads wait for the catalog lock (the other thread's transaction holds it).
void AwaitWaiters(uint32_t N) {
  while (TSQLiteLock::WaitingThreads() < N) std::this_thread::yield();
}

}  // namespace

TEST_F(BtrSessionTest, TableObjectsAreCachedAndFreedWithTheirSession) {
  TBtrSession::RegisterTableClass(TBtrTableTest::C_TableId,
                                  [] { return std::make_unique<TBtrTableCounted>(); });
  TBtrTableCounted::Alive = 0;
  TBtrTableCounted::Opened = 0;
  {
    // The inner block ends the session's life, so the Alive check after it runs once the
    // destructor has finished.
    auto S = NewSession("Cache");
    TDbTable* First = S->UseTable(TBtrTableTest::C_TableId);
    EXPECT_EQ(S->UseTable(TBtrTableTest::C_TableId), First);
    EXPECT_EQ(TBtrTableCounted::Alive, 1);
    EXPECT_EQ(TBtrTableCounted::Opened, 1);
    EXPECT_TRUE(First->FOpened);
    EXPECT_EQ(First->FName, "KRE.dat");
    EXPECT_EQ(First->FDbSession, S.get());
  }
  EXPECT_EQ(TBtrTableCounted::Alive, 0) << "SQL-form tables are freed with the session too";
}

TEST_F(BtrSessionTest, UseTableRefusesIdsWithoutAClassAndTheMissingBtrieveEngine) {
  // Each id must raise. The failure placed right after the call catches a return without an
  // exception, which the catch block alone would let pass.
  for (TeDbTableId Id : {dbTableIdSummaryv5, dbTableIdConversationIndex, dbTableIdAddress}) {
    try {
      Session->UseTable(Id);
      ADD_FAILURE() << "id " << int(Id);
    } catch (const ELumException& E) {
      EXPECT_EQ(E.Message(), "Software error.");
    }
  }

  // The Btrieve form has no engine in this build: opening answers "not loaded" (20).
  SqlMigratedTable = false;
  try {
    Session->UseTable(TBtrTableTest::C_TableId);
    ADD_FAILURE() << "the Btrieve form opened";
  } catch (const EDbError& E) {
    EXPECT_EQ(E.FErrorNumber, BTR_ErrBtrieveNotLoaded);
  }
  // The slot is read directly because another UseTable would try to open the Btrieve form again
  // and raise. The failed opening leaves its new, unopened object in the slot.
  ASSERT_NE(Session->FTables[TBtrTableTest::C_TableId], nullptr);
  EXPECT_FALSE(Session->FTables[TBtrTableTest::C_TableId]->FIsSqlEnabled)
      << "the SQL object was replaced by one of the Btrieve form";
  SqlMigratedTable = true;
  TDbTable* Sql = Session->UseTable(TBtrTableTest::C_TableId);
  EXPECT_TRUE(Sql->FIsSqlEnabled) << "and that by a new SQL object once the form changed back";
  EXPECT_TRUE(Sql->FOpened);
}

TEST_F(BtrSessionTest, OnlyTheSessionThatBeganTheTransactionEndsIt) {
  auto Second = NewSession("Second");
  Session->BeginTransaction();
  EXPECT_TRUE(Session->FTransactionActiveSql);
  // The second session joins the open transaction without owning it: its flag stays false and no
  // second BEGIN is sent.
  Second->BeginTransaction();
  EXPECT_FALSE(Second->FTransactionActiveSql) << "runs inside its thread's transaction";
  AddRow(*TableOf(*Second), 1);
  // Neither call may send anything. A COMMIT or ROLLBACK here would end the first session's
  // transaction under it, and the row just added would be settled too early.
  Second->EndTransaction();
  Second->AbortTransaction();
  EXPECT_TRUE(CatalogSqlDb->IsTransactionOpen());
  EXPECT_THAT(Sent, ElementsAre("BEGIN TRANSACTION"));
  Session->EndTransaction();
  EXPECT_THAT(Sent, ElementsAre("BEGIN TRANSACTION", "COMMIT"));
  EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen());
  EXPECT_EQ(TSQLiteLock::Depth(), 0u);
  EXPECT_EQ(RowCount(), 1);
}

TEST_F(BtrSessionTest, ManagedTransactionIsLeftToItsOwner) {
  // With this flag set, all three calls leave the transaction alone, so the list of sent
  // statements stays empty.
  bSqlTxnIsManaged = true;
  Session->BeginTransaction();
  Session->EndTransaction();
  Session->AbortTransaction();
  EXPECT_THAT(Sent, IsEmpty());

  // A session made while the router manages the transaction joins one from the start.
  auto Joined = NewSession("Joined");
  EXPECT_THAT(Sent, ElementsAre("BEGIN TRANSACTION"));
  EXPECT_FALSE(Joined->FTransactionActiveSql);
  // Joined does not count the transaction as its own, so the test ends it at the database itself.
  CatalogSqlDb->Rollback();
}

TEST_F(BtrSessionTest, AbortWithoutTransactionSendsNothing) {
  Session->AbortTransaction();
  EXPECT_THAT(Sent, IsEmpty());
  Session->BeginTransaction();
  AddRow(*Table, 1);
  Session->AbortTransaction();
  // The list holds one ROLLBACK, the one for the second abort; the first abort found no
  // transaction and left no trace.
  EXPECT_THAT(Sent, ElementsAre("BEGIN TRANSACTION", "ROLLBACK"));
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(BtrSessionTest, SessionEndingInsideItsTransactionRollsItBack) {
  auto Failed = NewSession("Failed");
  Failed->BeginTransaction();
  AddRow(*TableOf(*Failed), 1);
  // Destroys the session with its transaction still open, so the checks below see what the
  // destructor did.
  Failed.reset();
  EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen());
  EXPECT_EQ(TSQLiteLock::Depth(), 0u) << "the catalog lock is given back";
  EXPECT_EQ(RowCount(), 0) << "the unfinished request's write is not committed";
}

// Two threads, each running its transactions through its own session: the second thread's
// transaction waits for the first one's to end, never sees its uncommitted writes, and
// neither commits nor rolls back the other's work.
TEST_F(BtrSessionTest, TransactionsOfTwoThreadsNeverMix) {
  struct Case {
    bool bFirstCommits;
    bool bSecondCommits;
    const char* Why;
  };
  // The four rows are all the combinations of commit and rollback, so each thread's outcome is
  // seen next to both outcomes of the other.
  const Case Cases[] = {
      {false, true, "the first rolls back, the second commits"},
      {true, false, "the first commits, the second rolls back"},
      {false, false, "both roll back"},
      {true, true, "both commit"},
  };
  int32_t NextId = 1;
  for (const Case& C : Cases) {
    // Ids are never reused: the cases take 1 and 2, 3 and 4, 5 and 6, 7 and 8. A row committed by
    // an earlier case therefore cannot pass for one of a later case.
    const int32_t FirstId = NextId++, SecondId = NextId++;
    Session->BeginTransaction();
    AddRow(*Table, FirstId);

    // The starting values are the wrong answers: if the thread never set them, bSecondAdded would
    // fail every case and bSecondSawFirst those where the first thread rolls back.
    bool bSecondSawFirst = true, bSecondAdded = false;
    std::thread Second([&] {
      auto S = NewSession("Second thread");
      TBtrTableTest& T = *TableOf(*S);
      S->BeginTransaction();  // waits for the first thread's transaction
      TDbDataTest Row;
      bSecondSawFirst = ReadRow(T, FirstId, Row);
      bSecondAdded = AddRow(T, SecondId) == SecondId;
      if (C.bSecondCommits)
        S->EndTransaction();
      else
        S->AbortTransaction();
    });
    // Holds the first thread until the other one is really waiting, so the order of events does
    // not hang on timing.
    AwaitWaiters(1);
    // The first thread still sees its own write; the second has not run a statement.
    TDbDataTest Own;
    EXPECT_TRUE(ReadRow(*Table, FirstId, Own)) << C.Why;
    if (C.bFirstCommits)
      Session->EndTransaction();
    else
      Session->AbortTransaction();
    // The thread writes the two flags through references and without a lock, so they may be read
    // only after the join.
    Second.join();

    EXPECT_EQ(bSecondSawFirst, C.bFirstCommits) << C.Why << ": only committed rows are seen";
    EXPECT_TRUE(bSecondAdded) << C.Why;
    TDbDataTest Row;
    EXPECT_EQ(ReadRow(*Table, FirstId, Row), C.bFirstCommits) << C.Why;
    // In the first case row 1 is rolled back and row 2 committed: the second thread did not see
    // row 1, and afterwards only row 2 can be read.
    EXPECT_EQ(ReadRow(*Table, SecondId, Row), C.bSecondCommits) << C.Why;
    EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen()) << C.Why;
  }
}

// A statement of another thread waits while a transaction is open, and then sees only what
// was committed.
TEST_F(BtrSessionTest, ReadsOfAnotherThreadWaitForTheTransaction) {
  AddRow(*Table, 1);
  Session->BeginTransaction();
  // Row 1 is already committed, so the open transaction holds one delete and one add. After the
  // rollback the reader must see 1 and not 2, giving true, false; reading uncommitted data would
  // give the reverse.
  Table->FSqlDeleteCondition = " WHERE (TT_Id = 1)";
  Table->Delete(true, false);
  AddRow(*Table, 2);

  std::vector<bool> Seen;
  std::thread Reader([&] {
    auto S = NewSession("Reader");
    TDbDataTest Row;
    for (int32_t Id : {1, 2}) Seen.push_back(ReadRow(*TableOf(*S), Id, Row));
  });
  AwaitWaiters(1);
  Session->AbortTransaction();
  Reader.join();
  EXPECT_THAT(Seen, ElementsAre(true, false)) << "the rolled-back delete and add never showed";
}
