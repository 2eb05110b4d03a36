#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Lum/LumTimestamp.h"
#include "ZuS/Db/BtrError.h"
#include "tests/ZuS/Db/BtrTestCatalog.h"

namespace {

using DbBaseClassesTest = BtrCatalogTest;

}  // namespace

TEST(DbBaseClasses, FileNamesOfTheCatalog) {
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
  const Case Cases[] = {{dbTableIdFolder, "KFLv620.dat"},  {dbTableIdShortcut, "KS5.dat"},
                        {dbTableIdSummary, "KSMv620.dat"}, {dbTableIdTimer, "KTM.dat"},
                        {dbTableIdIndexWordA, "KWA.dat"},  {dbTableIdIndexXref, "KWX.dat"}};
  for (const Case& C : Cases) EXPECT_STREQ(acDbTableName[C.Id], C.Name) << int(C.Id);
}

TEST_F(DbBaseClassesTest, UseCoreTablesFillsEveryCoreTableAndNoOldOne) {
  std::set<int> Asked;
  for (size_t Id = 0; Id < C_DbTableIdCount; ++Id)
    TBtrSession::RegisterTableClass(TeDbTableId(Id), [&Asked, Id] {
      Asked.insert(int(Id));
      return std::make_unique<TBtrTableTest>();
    });
  TDbTables Tables;
  ASSERT_NE(Tables.Timestamp, nullptr);
  Tables.UseCoreTables(Session.get());
  for (size_t Id = 0; Id < C_DbTableIdCount; ++Id) TBtrSession::RegisterTableClass(TeDbTableId(Id), {});

  TDbTable* const Refs[] = {Tables.Address,    Tables.Attach,     Tables.Detail,
                            Tables.Folder,     Tables.ItemAddress, Tables.ItemIndex,
                            Tables.RetryEvent, Tables.Shortcut,   Tables.Subject,
                            Tables.Summary,    Tables.Timer,      Tables.IndexDoc,
                            Tables.IndexQueue, Tables.IndexWordA, Tables.IndexWordB,
                            Tables.IndexSlot1, Tables.IndexSlot2, Tables.IndexSlot3,
                            Tables.IndexXref};
  for (TDbTable* T : Refs) EXPECT_NE(T, nullptr);
  EXPECT_EQ(Tables.Folder->FName, "KFLv620.dat");
  EXPECT_EQ(Tables.Summary, Session->FTables[dbTableIdSummary].get());
  // The retry-event table was in use before; the other 18 core tables were made now.
  EXPECT_THAT(Asked, ::testing::ElementsAre(0, 1, 2, 6, 7, 8, 10, 11, 14, 15, 16, 17, 18, 19, 20,
                                            21, 22, 23));
}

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
  Table->InitializeResultFlags();
  EXPECT_FALSE(Table->FEOF || Table->FNotFound || Table->FAlreadyExists || Table->FLocked);
  EXPECT_EQ(Table->FRawResult, 0);

  Table->FRawResult = SQLITE_EOF;
  EXPECT_EQ(Table->GetDbResult(true), dbEOF);
  EXPECT_EQ(Table->GetDbResult(false), dbNoTranslation);
}
