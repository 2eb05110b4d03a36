/*
 * Checks the catalog's file names, the filling of a TDbTables set from registered table classes,
 * and the way a table turns its result flags into a return value or an exception. Table classes
 * are registered in TBtrSession by id, as factories shared by the whole process. UseCoreTables
 * reaches them through the fixture's Session, which owns the tables made, while TDbTables holds
 * plain pointers to them. Factories must therefore be registered before UseCoreTables is called,
 * and they are taken out again after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Lum/LumTimestamp.h"
#include "ZuS/Db/BtrError.h"
#include "tests/ZuS/Db/BtrTestCatalog.h"

namespace {

// Leaves no table class registered but the fixture's own.
class DbBaseClassesTest : public BtrCatalogTest {
 protected:
  // The factories capture a local of the test body by reference, and that local is gone by now. An
  // empty factory for every id keeps a later test from calling one of them.
  void TearDown() override {
    BtrCatalogTest::TearDown();
    for (size_t Id = 0; Id < C_DbTableIdCount; ++Id)
      TBtrSession::RegisterTableClass(TeDbTableId(Id), {});
  }
};

}  // namespace

TEST(DbBaseClasses, FileNamesOfTheCatalog) {
  // The entry already in the list must disappear: GetFileNames replaces the content, so the count
  // is 33 and not 34.
  std::vector<std::string> Names = {"left over"};
  TDbTables::GetFileNames(Names);
  ASSERT_EQ(Names.size(), 33u);
  EXPECT_EQ(Names.front(), "CatalogConfig.xml");
  EXPECT_EQ(Names[6], "Catalog.db");
  EXPECT_EQ(Names[7], "Catalog_old.db");
  EXPECT_EQ(Names[8], "KAD.dat");
  EXPECT_EQ(Names.back(), "CONVLST.dat");

  struct Case {
    TeDbTableId Id;
    const char* Name;
  };
  // acDbTableName is indexed by the table id itself, so a change in the order of either the ids or
  // the names would pair a table with the wrong file.
  const Case Cases[] = {{dbTableIdFolder, "KFLv620.dat"},  {dbTableIdShortcut, "KS5.dat"},
                        {dbTableIdSummary, "KSMv620.dat"}, {dbTableIdTimer, "KTM.dat"},
                        {dbTableIdIndexWordA, "KWA.dat"},  {dbTableIdIndexXref, "KWX.dat"}};
  for (const Case& C : Cases) EXPECT_STREQ(acDbTableName[C.Id], C.Name) << int(C.Id);
}

TEST_F(DbBaseClassesTest, UseCoreTablesFillsTheRegisteredTablesAndNoOldOne) {
  // The catalog's eleven table classes and, of the word index's, only the word table A: the
  // other word-index tables have no class yet and stay empty.
  const int Registered[] = {0, 1, 2, 6, 7, 8, 9, 10, 11, 14, 15, 18};
  // A set, so the comparison at the end does not depend on the order in which tables are made. Id
  // 9 is registered but must be missing from it, as the session already holds that table and its
  // factory is not called.
  std::set<int> Asked;
  for (int Id : Registered)
    TBtrSession::RegisterTableClass(TeDbTableId(Id), [&Asked, Id] {
      Asked.insert(Id);
      return std::make_unique<TBtrTableTest>();
    });
  TDbTables Tables;
  // The timestamp exists from construction, before any table is in use.
  ASSERT_NE(Tables.Timestamp, nullptr);
  EXPECT_NO_THROW(Tables.UseCoreTables(Session.get()));

  TDbTable* const Catalog[] = {Tables.Address,    Tables.Attach,     Tables.Detail,
                               Tables.Folder,     Tables.ItemAddress, Tables.ItemIndex,
                               Tables.RetryEvent, Tables.Shortcut,   Tables.Subject,
                               Tables.Summary,    Tables.Timer,      Tables.IndexWordA};
  for (TDbTable* T : Catalog) EXPECT_NE(T, nullptr);
  // An id without a factory leaves its pointer null and raises nothing, so code that uses these
  // tables has to test for null.
  TDbTable* const Unregistered[] = {Tables.IndexDoc,   Tables.IndexQueue, Tables.IndexWordB,
                                    Tables.IndexSlot1, Tables.IndexSlot2, Tables.IndexSlot3,
                                    Tables.IndexXref};
  for (TDbTable* T : Unregistered) EXPECT_EQ(T, nullptr);
  EXPECT_EQ(Tables.Folder->FName, "KFLv620.dat");
  EXPECT_EQ(Tables.Summary, Session->FTables[dbTableIdSummary].get());
  // The retry-event table was in use before; the other registered ones were made now.
  EXPECT_THAT(Asked, ::testing::ElementsAre(0, 1, 2, 6, 7, 8, 10, 11, 14, 15, 18));
}

// End of data and no match are ordinary outcomes reported as true, a row read is false, and a lock
// or damaged data raises EDbError. For the raising rows bNoRow is not looked at.
TEST_F(DbBaseClassesTest, CheckResultEofNotFoundRaisesOnlyForRealFailures) {
  struct Case {
    int32_t Raw;
    bool bEof, bNotFound, bLocked;
    bool bNoRow;
    bool bRaises;
    const char* Why;
  };
  const Case Cases[] = {
      {0, false, false, false, false, false, "a row was read"},
      {SQLITE_EOF, true, false, false, true, false, "end of data"},
      {SQLITE_NOTFOUND, false, true, false, true, false, "nothing matched"},
      {SQLITE_LOCKED, false, false, true, false, true, "a locked read"},
      {BTR_ErrInconsistentVLength, false, false, false, false, true, "damaged data"},
  };
  for (const Case& C : Cases) {
    Table->FRawResult = C.Raw;
    Table->FEOF = C.bEof;
    Table->FNotFound = C.bNotFound;
    Table->FLocked = C.bLocked;
    if (C.bRaises) {
      EXPECT_THROW(Table->CheckResultEofNotFound(), EDbError) << C.Why;
    } else {
      EXPECT_EQ(Table->CheckResultEofNotFound(), C.bNoRow) << C.Why;
      EXPECT_EQ(Table->GetEofNotFound(), C.bNoRow) << C.Why;
    }
  }
  // The last case left a failure code in FRawResult, so the reset has something to clear.
  Table->InitializeResultFlags();
  EXPECT_FALSE(Table->FEOF || Table->FNotFound || Table->FAlreadyExists || Table->FLocked);
  EXPECT_EQ(Table->FRawResult, 0);

  // Just the raw code is set here, with FEOF still false after the reset. The argument decides
  // whether that code is reported as dbEOF or as dbNoTranslation.
  Table->FRawResult = SQLITE_EOF;
  EXPECT_EQ(Table->GetDbResult(true), dbEOF);
  EXPECT_EQ(Table->GetDbResult(false), dbNoTranslation);
}
