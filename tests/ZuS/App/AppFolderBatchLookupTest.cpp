// The folder look-ups a batch keeps (TAppFolder::BeginBatchLookups): every answer kept must be
// the one the folder table gives at that moment, whatever changed the folders since it was
// kept: a later item of the batch, a request between batches, a rolled-back item or batch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

class TLookupStore : public IAppEntryIdStore {
 public:
  uint32_t StoreId() const override { return 1; }
  int32_t CalcEntryIdCrc(const std::string& EntryId) const override {
    return static_cast<int32_t>(EntryId.size());
  }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }
};

// The questions the filing asks for every message, answered by the kept look-ups or by the
// table itself.
struct TAnswers {
  int32_t Month = 0;     // "2024/05" among month folders, under any parent
  int32_t NewMonth = 0;  // "2024/07" among month folders
  int32_t Smith = 0;     // "Smith" among user folders under parent A
  int32_t Source = 0;    // the store folder of entry id "inbox"
  double NewSince = 0;   // the New Since folder's date
  friend bool operator==(const TAnswers&, const TAnswers&) = default;
};

std::ostream& operator<<(std::ostream& Out, const TAnswers& A) {
  return Out << "{month " << A.Month << ", new month " << A.NewMonth << ", smith " << A.Smith
             << ", source " << A.Source << ", new since " << A.NewSince << "}";
}

class TAppFolderBatchLookupTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    TAppCatalogTest::SetUp();
    FParentA = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Parent A");
    FParentB = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Parent B");
    // Named as the month folder but of another type, and older (a lower id): it comes first
    // among the rows of the name's checksum.
    FLookalike = AddFolder(zuAttachRootFolder, zuAttachFolder, u"2024/05");
    FMonth = AddFolder(zuDateRootFolder, zuMonthFolder, u"2024/05");
    FSmith = AddFolder(FParentA, zuSyncUserFolder, u"Smith");
    TDbDataFolder F;
    F.ParentFolderId = zuOutlookRootFolder;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = u"Inbox";
    F.StoreId = FStore.StoreId();
    F.EntryId = "inbox";
    F.EntryIdCrc = FStore.CalcEntryIdCrc(F.EntryId);
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appDuplicatesAllowed, {});
    });
    FSource = F.FolderId;
  }

  TAnswers Kept(TDbTables& T) {
    TAnswers A;
    A.Month = TAppFolder::FindByFolderName(T, 0, {zuMonthFolder}, u"2024/05");
    A.NewMonth = TAppFolder::FindByFolderName(T, 0, {zuMonthFolder}, u"2024/07");
    A.Smith = TAppFolder::FindByFolderName(T, FParentA, {zuSyncUserFolder}, u"Smith");
    A.Source = TAppFolder::FindIdByEntryId(T, FStore, "inbox");
    TDbDataFolder NewSince;
    NewSince.FolderId = zuNewSinceFolder;
    TAppFolder::ReadFixedPKKept(T, NewSince);
    A.NewSince = NewSince.NewSinceDateTime;
    return A;
  }
  // The same questions through the reads that keep nothing.
  TAnswers FromTable(TDbTables& T) {
    TAnswers A;
    TDbDataFolder F;
    A.Month = TAppFolder::FindByFolderName(T, 0, {zuMonthFolder}, u"2024/05", F) ? F.FolderId : 0;
    A.NewMonth =
        TAppFolder::FindByFolderName(T, 0, {zuMonthFolder}, u"2024/07", F) ? F.FolderId : 0;
    A.Smith =
        TAppFolder::FindByFolderName(T, FParentA, {zuSyncUserFolder}, u"Smith", F) ? F.FolderId : 0;
    A.Source = TAppFolder::FindByEntryId(T, FStore, "inbox", F) ? F.FolderId : 0;
    TDbDataFolder NewSince;
    NewSince.FolderId = zuNewSinceFolder;
    TAppFolder::ReadFixedPK(T, NewSince, dbNoLock, appException);
    A.NewSince = NewSince.NewSinceDateTime;
    return A;
  }

  // One item of the batch, its body run as a request inside the batch's transaction.
  void Item(TAppSyncBatch& Batch, const TTxnAppProbe::TfBody& Body) {
    Batch.File([&] {
      TTxnAppProbe Txn(true, Body);
      Txn.Process(FSession, zuDeferredEvents);
    });
  }
  // An item that asks every question, expecting the table's answers, and answers them.
  TAnswers Ask(TAppSyncBatch& Batch, const std::string& sWhen) {
    TAnswers Answers;
    Item(Batch, [&](TDbTables& T, TSrvSession*) {
      Answers = Kept(T);
      EXPECT_EQ(Answers, FromTable(T)) << sWhen;
      // Asked twice in one item: the second answer is the kept one.
      EXPECT_EQ(Kept(T), Answers) << sWhen;
    });
    return Answers;
  }

  TLookupStore FStore;
  int32_t FParentA = 0, FParentB = 0, FLookalike = 0, FMonth = 0, FSmith = 0, FSource = 0;
};

// A fixed-part write through the folder service, as the filing's count updates make them.
void WriteFixed(TDbTables& T, int32_t iFolderId,
                const std::function<void(TDbDataFolder&)>& Change) {
  TDbDataFolder F;
  F.FolderId = iFolderId;
  TAppFolder::ReadFixedPK(T, F, dbLockWait, appException);
  Change(F);
  TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
}

// A write with the row's texts.
void WriteWhole(TDbTables& T, int32_t iFolderId,
                const std::function<void(TDbDataFolder&)>& Change) {
  TDbDataFolder F;
  F.FolderId = iFolderId;
  TAppFolder::ReadPK(T, F, dbLockWait, appException);
  Change(F);
  TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
}

TEST_F(TAppFolderBatchLookupTest, AChangeInALaterItemOfTheBatchIsSeen) {
  struct Case {
    const char* Why;
    std::function<void(TDbTables&)> Change;
    std::function<TAnswers(const TAnswers&)> Expected;  // from the answers before
  };
  const Case Cases[] = {
      {"the month folder renamed",
       [&](TDbTables& T) {
         WriteWhole(T, FMonth, [](TDbDataFolder& F) { F.FolderName = u"2024/06"; });
       },
       [](TAnswers A) {
         A.Month = 0;
         return A;
       }},
      {"the month folder deleted",
       [&](TDbTables& T) { TAppFolder::DoDelete(T, FMonth, appException); },
       [](TAnswers A) {
         A.Month = 0;
         return A;
       }},
      {"a month folder added",
       [&](TDbTables& T) {
         TDbDataFolder F;
         F.ParentFolderId = zuDateRootFolder;
         F.FolderType = zuMonthFolder;
         F.FolderName = u"2024/07";
         TAppFolder::Add(T, F, appNoDuplicateSiblings, {zuMonthFolder});
       },
       [](TAnswers A) {
         A.NewMonth = -1;
         return A;
       }},
      {"a folder of the name added with an older id",
       [&](TDbTables& T) {
         TDbDataFolder F;
         F.FolderId = FMonth - 100;
         F.ParentFolderId = zuDateRootFolder;
         F.FolderType = zuMonthFolder;
         F.FolderName = u"2024/05";
         TAppFolder::Add(T, F, appDuplicatesAllowed, {});
       },
       [&](TAnswers A) {
         A.Month = FMonth - 100;
         return A;
       }},
      {"the month folder's type changed by a fixed write",
       [&](TDbTables& T) {
         WriteFixed(T, FMonth, [](TDbDataFolder& F) { F.FolderType = zuSyncUserFolder; });
       },
       [](TAnswers A) {
         A.Month = 0;
         return A;
       }},
      {"an older folder of the name made a month folder by a fixed write",
       [&](TDbTables& T) {
         WriteFixed(T, FLookalike, [](TDbDataFolder& F) { F.FolderType = zuMonthFolder; });
       },
       [&](TAnswers A) {
         A.Month = FLookalike;
         return A;
       }},
      {"Smith moved to another parent",
       [&](TDbTables& T) { TAppFolder::DoMove(T, FSmith, FParentB); },
       [](TAnswers A) {
         A.Smith = 0;
         return A;
       }},
      {"the store folder's entry-id checksum changed by a fixed write",
       [&](TDbTables& T) { WriteFixed(T, FSource, [](TDbDataFolder& F) { F.EntryIdCrc = 99; }); },
       [](TAnswers A) {
         A.Source = 0;
         return A;
       }},
      {"the store folder's entry id rewritten",
       [&](TDbTables& T) {
         WriteWhole(T, FSource, [&](TDbDataFolder& F) { F.EntryId = "inbax"; });
       },
       [](TAnswers A) {
         A.Source = 0;
         return A;
       }},
      {"the New Since date changed",
       [&](TDbTables& T) {
         WriteFixed(T, zuNewSinceFolder, [](TDbDataFolder& F) { F.NewSinceDateTime = 45000.5; });
       },
       [](TAnswers A) {
         A.NewSince = 45000.5;
         return A;
       }},
      {"counts of every folder written, nothing that decides a look-up",
       [&](TDbTables& T) {
         for (int32_t iFolderId : {FMonth, FLookalike, FSmith, FSource, int32_t(zuNewSinceFolder)})
           WriteFixed(T, iFolderId, [](TDbDataFolder& F) { ++F.VisibleShortcuts; });
       },
       [](TAnswers A) { return A; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Each case on the folders as SetUp made them: the changes are rolled back at the end.
    TAppSyncBatch Batch({100, 0, 0});
    Batch.SetLossHandler([&](int32_t, double) { Router->DropEventQueue(FSession); });
    const TAnswers Before = Ask(Batch, "before");
    EXPECT_EQ(Before.Month, FMonth);
    EXPECT_EQ(Before.Smith, FSmith);
    EXPECT_EQ(Before.Source, FSource);
    EXPECT_GT(TAppFolder::KeptBatchLookups(), 0u);
    Item(Batch, [&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      C.Change(T);
    });
    const TAnswers After = Ask(Batch, "after");
    TAnswers Expected = C.Expected(Before);
    if (Expected.NewMonth == -1) {
      EXPECT_NE(After.NewMonth, 0);
      Expected.NewMonth = After.NewMonth;
    }
    EXPECT_EQ(After, Expected);
    Batch.Rollback();
    EXPECT_EQ(TAppFolder::KeptBatchLookups(), 0u);
  }
}

TEST_F(TAppFolderBatchLookupTest, ARolledBackItemTakesTheFolderItAddedWithIt) {
  TAppSyncBatch Batch({100, 0, 0});
  Ask(Batch, "before");
  EXPECT_THROW(Item(Batch,
                    [&](TDbTables& T, TSrvSession*) {
                      TAppFolder::LockRootFolder(T);
                      const int32_t iNew = TAppFolder::CreateFolderPath(
                          T, zuDateRootFolder, u"2024/07", zuMonthFolder, "");
                      EXPECT_EQ(Kept(T).NewMonth, iNew);
                      WriteWhole(T, FMonth, [](TDbDataFolder& F) { F.FolderName = u"2024/06"; });
                      EXPECT_EQ(Kept(T).Month, 0);
                      throw ELumError("the item fails");
                    }),
               ELumError);
  const TAnswers After = Ask(Batch, "after the rolled-back item");
  EXPECT_EQ(After.NewMonth, 0);
  EXPECT_EQ(After.Month, FMonth);
  Batch.Commit();
}

TEST_F(TAppFolderBatchLookupTest, ChangesBetweenBatchesAndARolledBackBatchAreSeen) {
  {
    // A batch that added a month folder and renamed one, then was rolled back.
    TAppSyncBatch Batch({100, 0, 0});
    Batch.SetLossHandler([&](int32_t, double) { Router->DropEventQueue(FSession); });
    Item(Batch, [&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::CreateFolderPath(T, zuDateRootFolder, u"2024/07", zuMonthFolder, "");
      WriteWhole(T, FMonth, [](TDbDataFolder& F) { F.FolderName = u"2024/06"; });
    });
    const TAnswers Inside = Ask(Batch, "inside the batch");
    EXPECT_NE(Inside.NewMonth, 0);
    EXPECT_EQ(Inside.Month, 0);
    Batch.Rollback();
  }
  TAppSyncBatch Batch({100, 0, 0});
  TAnswers A = Ask(Batch, "after the rolled-back batch");
  EXPECT_EQ(A.NewMonth, 0);
  EXPECT_EQ(A.Month, FMonth);
  Batch.Commit();
  // Another writer between batches: not through this thread's folder service, so nothing
  // tells the kept look-ups but the batch's end.
  ASSERT_EQ(CatalogSqlDb->ExecSQL("UPDATE \"KFLv620.dat\" SET FNKId = 0 WHERE (FId = " +
                                  std::to_string(FMonth) + ");"),
            0);
  ASSERT_EQ(CatalogSqlDb->ExecSQL("UPDATE \"KFLv620.dat\" SET EcrcId = NULL WHERE (FId = " +
                                  std::to_string(FSource) + ");"),
            0);
  A = Ask(Batch, "after another writer's change between batches");
  EXPECT_EQ(A.Month, 0);
  EXPECT_EQ(A.Source, 0);
  Batch.Commit();
}

TEST_F(TAppFolderBatchLookupTest, NothingIsKeptOutsideABatchItem) {
  Run([&](TDbTables& T, TSrvSession*) {
    EXPECT_EQ(Kept(T), FromTable(T));
    EXPECT_EQ(TAppFolder::KeptBatchLookups(), 0u);
  });
  TAppSyncBatch Batch({100, 0, 0});
  Ask(Batch, "in a batch");
  EXPECT_GT(TAppFolder::KeptBatchLookups(), 0u);
  Batch.Commit();
  EXPECT_EQ(TAppFolder::KeptBatchLookups(), 0u);
}

}  // namespace
