// The address look-ups a batch keeps (TAppAddress::BeginBatchLookups): a look-up that found no
// row is answered again without a read, and every such answer must be the one the address
// table gives at that moment, whatever wrote address rows since: a later item of the batch, a
// rolled-back item, a request between batches.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

TDbDataAddress AddressOf(const std::string& sAddress) {
  TDbDataAddress A;
  A.SetAddress("SMTP", sAddress);
  TAppAddress::SetCalculatedFields(A);
  return A;
}

// Stores a row of the address in the folder straight through the table (TAppAddress::Add would
// also make folders); its id.
int32_t StoreRow(TDbTables& T, const std::string& sAddress, int32_t iFolderId) {
  TDbDataAddress Row = AddressOf(sAddress);
  Row.FolderId = iFolderId;
  Row.FolderType = zuCorrespFolder;
  T.Address->Add(Row, dbAddressPrimaryKey);
  EXPECT_EQ(T.Address->FRawResult, 0);
  return Row.AddressId;
}

// The ids of the rows of the address as the filing's look-up gives them.
std::vector<int32_t> LookUp(TDbTables& T, const std::string& sAddress) {
  TDbDataAddress A = AddressOf(sAddress);
  std::vector<std::unique_ptr<TDbDataAddress>> List;
  const bool bFound = TAppAddress::FindAllByAddress2(T, A, List);
  EXPECT_EQ(bFound, !List.empty());
  std::vector<int32_t> Ids;
  for (const auto& Row : List) Ids.push_back(Row->AddressId);
  return Ids;
}

// The same rows read from the table, nothing kept: the stored rows of the checksums whose
// texts are the address's.
std::vector<int32_t> FromTable(TDbTables& T, const std::string& sAddress) {
  TDbDataAddress A = AddressOf(sAddress);
  std::vector<std::unique_ptr<TDbDataAddress>> List;
  dynamic_cast<TBtrTableAddress&>(*T.Address).FindAllStoredByAddress(A, List);
  std::vector<int32_t> Ids;
  for (const auto& Row : List)
    if (Row->Mailbox == A.Mailbox && Row->Domain == A.Domain && Row->NameSpace == A.NameSpace)
      Ids.push_back(Row->AddressId);
  return Ids;
}

class TAppAddressBatchLookupTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    TAppCatalogTest::SetUp();
    FAnnFolder = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Ann");
    FBobFolder = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Bob");
    Run([&](TDbTables& T, TSrvSession*) { FBob = StoreRow(T, "bob@lee.org", FBobFolder); });
  }

  // One item of the batch, its body run as a request inside the batch's transaction.
  void Item(TAppSyncBatch& Batch, const TTxnAppProbe::TfBody& Body) {
    Batch.File([&] {
      TTxnAppProbe Txn(true, Body);
      Txn.Process(FSession, zuDeferredEvents);
    });
  }
  // An item that looks Ann's address up twice (the second time from what the first kept, if
  // anything) and expects the table's answer both times.
  std::vector<int32_t> Ask(TAppSyncBatch& Batch, const std::string& sWhen) {
    std::vector<int32_t> Ids;
    Item(Batch, [&](TDbTables& T, TSrvSession*) {
      Ids = LookUp(T, "ann@lee.org");
      EXPECT_EQ(Ids, FromTable(T, "ann@lee.org")) << sWhen;
      EXPECT_EQ(LookUp(T, "ann@lee.org"), Ids) << sWhen;
    });
    return Ids;
  }

  int32_t FAnnFolder = 0, FBobFolder = 0, FBob = 0;
};

TEST_F(TAppAddressBatchLookupTest, AnAddressRowWrittenInALaterItemOfTheBatchIsFound) {
  struct Case {
    const char* Why;
    std::function<void(TDbTables&)> Change;
    bool bFoundAfter;
  };
  const Case Cases[] = {
      {"a row of the address added", [&](TDbTables& T) { StoreRow(T, "ann@lee.org", FAnnFolder); },
       true},
      {"a row of the address added through the address service",
       [&](TDbTables& T) {
         TDbDataAddress Row = AddressOf("ann@lee.org");
         Row.FolderId = FAnnFolder;
         Row.FolderType = zuCorrespFolder;
         TAppAddress::Add(T, Row);
       },
       true},
      {"another address's row rewritten as this address's",
       [&](TDbTables& T) {
         TDbDataAddress Row;
         Row.AddressId = FBob;
         ASSERT_TRUE(TAppAddress::ReadPK(T, Row, dbLockWait, appNoException));
         Row.SetAddress("SMTP", "ann@lee.org");
         TAppAddress::SetCalculatedFields(Row);
         T.Address->Update(Row, dbAddressPrimaryKey);
         ASSERT_EQ(T.Address->FRawResult, 0);
       },
       true},
      {"another address's row deleted",
       [&](TDbTables& T) {
         T.Address->FSqlDeleteCondition = " WHERE (AId = " + std::to_string(FBob) + ")";
         T.Address->Delete(true, false);
         ASSERT_EQ(T.Address->FRawResult, 0);
       },
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Each case on the rows as SetUp made them: the changes are rolled back at the end.
    TAppSyncBatch Batch({100, 0, 0});
    Batch.SetLossHandler([&](int32_t, double) { Router->DropEventQueue(FSession); });
    EXPECT_TRUE(Ask(Batch, "before").empty());
    EXPECT_EQ(TAppAddress::KeptBatchLookups(), 1u);
    Item(Batch, [&](TDbTables& T, TSrvSession*) { C.Change(T); });
    EXPECT_EQ(Ask(Batch, "after").empty(), !C.bFoundAfter);
    Batch.Rollback();
    EXPECT_EQ(TAppAddress::KeptBatchLookups(), 0u);
  }
}

TEST_F(TAppAddressBatchLookupTest, ARolledBackItemLeavesNoAnswerOfItsOwnBehind) {
  TAppSyncBatch Batch({100, 0, 0});
  EXPECT_TRUE(Ask(Batch, "before").empty());
  EXPECT_THROW(Item(Batch,
                    [&](TDbTables& T, TSrvSession*) {
                      const int32_t iAnn = StoreRow(T, "ann@lee.org", FAnnFolder);
                      EXPECT_EQ(LookUp(T, "ann@lee.org"), std::vector<int32_t>{iAnn});
                      // Kept again with nothing found, then rolled back with the item.
                      T.Address->FSqlDeleteCondition =
                          " WHERE (AId = " + std::to_string(iAnn) + ")";
                      T.Address->Delete(true, false);
                      EXPECT_TRUE(LookUp(T, "ann@lee.org").empty());
                      throw ELumError("the item fails");
                    }),
               ELumError);
  EXPECT_EQ(TAppAddress::KeptBatchLookups(), 0u);
  EXPECT_TRUE(Ask(Batch, "after the rolled-back item").empty());
  Batch.Commit();
}

TEST_F(TAppAddressBatchLookupTest, ARowWrittenBetweenBatchesIsFound) {
  TAppSyncBatch Batch({100, 0, 0});
  EXPECT_TRUE(Ask(Batch, "in the first batch").empty());
  Batch.Commit();
  EXPECT_EQ(TAppAddress::KeptBatchLookups(), 0u);
  int32_t iAnn = 0;
  Run([&](TDbTables& T, TSrvSession*) { iAnn = StoreRow(T, "ann@lee.org", FAnnFolder); });
  EXPECT_EQ(Ask(Batch, "in the next batch"), std::vector<int32_t>{iAnn});
  Batch.Commit();
}

TEST_F(TAppAddressBatchLookupTest, NothingIsKeptOutsideABatchItem) {
  Run([&](TDbTables& T, TSrvSession*) {
    EXPECT_TRUE(LookUp(T, "ann@lee.org").empty());
    EXPECT_EQ(TAppAddress::KeptBatchLookups(), 0u);
    // A look-up that finds rows is never kept.
    EXPECT_EQ(LookUp(T, "bob@lee.org"), std::vector<int32_t>{FBob});
  });
  TAppSyncBatch Batch({100, 0, 0});
  Item(Batch, [&](TDbTables& T, TSrvSession*) {
    EXPECT_EQ(LookUp(T, "bob@lee.org"), std::vector<int32_t>{FBob});
    EXPECT_EQ(TAppAddress::KeptBatchLookups(), 0u);
    EXPECT_TRUE(LookUp(T, "ann@lee.org").empty());
    EXPECT_EQ(TAppAddress::KeptBatchLookups(), 1u);
  });
  Batch.Commit();
  EXPECT_EQ(TAppAddress::KeptBatchLookups(), 0u);
}

}  // namespace
