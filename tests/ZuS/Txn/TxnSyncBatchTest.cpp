// Batch-mode filing: many filing requests share one transaction, committed in batches, with
// each item rolled back alone when it fails and the events handed over after each commit.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoAddress.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "ZuS/Txn/TxnSync.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

// A store whose checksum of one entry id fails, as a store that went away would.
class TBatchStore : public IAppEntryIdStore {
 public:
  uint32_t StoreId() const override { return 1; }
  int32_t CalcEntryIdCrc(const std::string& EntryId) const override {
    if (EntryId == "broken") throw ELumError("Store is not available");
    return static_cast<int32_t>(EntryId.size());
  }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override { return A == B; }
};

class TTxnSyncBatchTest : public TAppCatalogTest {
 protected:
  void SetUp() override {
    InitializeZuW();
    TAppCatalogTest::SetUp();
    FStore = std::make_shared<TBatchStore>();
    TAppMessage::SetStoreFinder([this](uint32_t) -> std::shared_ptr<const IAppEntryIdStore> { return FStore; });
    // The mirror of the items' store folder, which every filed message is listed in.
    TDbDataFolder F;
    F.ParentFolderId = zuOutlookRootFolder;
    F.FolderType = zuSyncUserFolder;
    F.FolderName = u"Inbox";
    F.StoreId = 1;
    F.EntryId = "inbox";
    F.EntryIdCrc = FStore->CalcEntryIdCrc(F.EntryId);
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      TAppFolder::Add(T, F, appDuplicatesAllowed, {});
    });
    FFolderId = F.FolderId;
    FHandlers.push_back(Router->RegisterNewMailEventHandler([this](TZuEvent& E) {
      if (E.Event == zuEventNewMail) ++FNewMail;
    }));
  }
  void TearDown() override {
    TAppMessage::SetStoreFinder(nullptr);
    TAppCatalogTest::TearDown();
  }

  // A received, unread message as the store layer reads it.
  void FillItem(TTxnSyncItem& Txn, const std::string& EntryId) {
    TAppSyncItemData& D = Txn.Data;
    D.Store = FStore;
    D.IsMessage = true;
    D.ItemType = mdoItemMessage;
    D.MessageType = mdoMessageNormal;
    D.MessageClass = "IPM.Note";
    D.EntryId = EntryId;
    D.FolderEntryId = "inbox";
    D.Direction = mdoDirectionReceive;
    D.IsUnread = true;
    D.CreateDateTime = D.ReceiveDateTime = D.SendDateTime = D.ModifyDateTime = UTCNow() - 1;
    D.Subject = u"Item " + std::u16string(EntryId.begin(), EntryId.end());
    D.Addresses = std::make_unique<TMdoAddresses>();
    D.Addresses->Add(std::make_unique<TMdoAddress>(mdoFromAddress, mdoItemAddress, "SMTP", "ann@example.org",
                                                   u"Ann", SBinary()));
    Txn.SyncType = zuSyncFull;
    Txn.EventType = zuEventOther;
  }
  // Files the entry id inside the batch as a synchronising thread would.
  bool FileOne(TAppSyncBatch& Batch, const std::string& EntryId, double Modified = 0) {
    TTxnSyncItem Txn;
    FillItem(Txn, EntryId);
    if (Modified > 0) Txn.Data.ModifyDateTime = Modified;
    return Batch.File([&] { Txn.Process(FSession, zuDeferredEvents); }, Txn.Data.ModifyDateTime);
  }
  int64_t Count(const char* sTable) {
    return CatalogSqlDb->GetTableValue(std::string("SELECT COUNT(*) FROM \"") + sTable + "\"");
  }
  int64_t Messages() { return Count("KSMv620.dat"); }

  // Every folder row's fixed part (counts, dates, keys) as the catalog's readers get it: by a
  // scan of whole rows, checked against the read of each by its folder id.
  std::map<int32_t, std::string> FolderRowsRead() {
    auto Packed = [](const TDbDataFolder& F) {
      TrBtrRecFolder Rec;
      TBtrTableFolder::BuildFixedRec(F, Rec);
      std::string Bytes(TrBtrRecFolder::C_FixedLength, '\0');
      Rec.Pack(reinterpret_cast<uint8_t*>(Bytes.data()));
      return Bytes;
    };
    std::map<int32_t, std::string> Rows;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataFolder Row;
      TSQLiteTable Cursor;
      TAppFolder::Read(T, Row, dbFolderPrimaryKey, dbReadGreater, dbNoLock, appNoException,
                       dbReadSqlFirst, Cursor);
      while (!T.Folder->GetEofNotFound()) {
        Rows[Row.FolderId] = Packed(Row);
        TAppFolder::Read(T, Row, dbFolderPrimaryKey, dbReadNext, dbNoLock, appNoException,
                         dbReadSqlNext, Cursor);
      }
      for (const auto& [iFolderId, Bytes] : Rows) {
        TDbDataFolder F;
        F.FolderId = iFolderId;
        TAppFolder::ReadFixedPK(T, F, dbNoLock, appException);
        EXPECT_EQ(Packed(F), Bytes) << "folder " << iFolderId << " by id as by the scan";
      }
    });
    return Rows;
  }
  // Each folder's counts against its shortcuts.
  void ExpectCountsMatchShortcuts(const std::string& sWhen) {
    for (const auto& Entry : FolderRowsRead()) {
      const TDbDataFolder F = ReadFolder(Entry.first);
      const std::vector<TDbDataShortcut> Rows = Shortcuts(F.FolderId);
      int32_t iUnread = 0;
      for (const TDbDataShortcut& S : Rows) iUnread += S.IsUnread ? 1 : 0;
      EXPECT_EQ(F.VisibleShortcuts, int32_t(Rows.size())) << sWhen << ", folder " << F.FolderId;
      EXPECT_EQ(F.UnreadShortcuts, iUnread) << sWhen << ", folder " << F.FolderId;
    }
  }

  std::shared_ptr<TBatchStore> FStore;
  int32_t FFolderId = 0;
  int FNewMail = 0;
};

TEST_F(TTxnSyncBatchTest, CommitsEveryMaxItemsAndHandsTheEventsOverAfterEachCommit) {
  std::vector<int64_t> CommittedAtHandler;
  {
    TAppSyncBatch Batch({10, 0, 64});
    Batch.SetCommitHandler([&] {
      EXPECT_FALSE(CatalogSqlDb->IsTransactionOpen()) << "events go out with nothing held";
      CommittedAtHandler.push_back(Batch.CommittedItems());
      Router->ProcessEventQueue(FSession, nullptr);
    });
    int iCommitted = 0;
    for (int i = 0; i < 25; ++i) {
      if (FileOne(Batch, "e" + std::to_string(i))) ++iCommitted;
      EXPECT_EQ(Batch.IsOpen(), (i + 1) % 10 != 0) << i;
      EXPECT_EQ(FNewMail, iCommitted * 10) << "no event before its batch committed; item " << i;
    }
    EXPECT_EQ(iCommitted, 2);
    EXPECT_EQ(Batch.PendingItems(), 5);
    EXPECT_TRUE(CatalogSqlDb->IsTransactionOpen());
  }  // the last five are committed when the batch ends
  EXPECT_EQ(CommittedAtHandler, (std::vector<int64_t>{10, 20, 25}));
  EXPECT_EQ(FNewMail, 25);
  EXPECT_FALSE(CatalogSqlDb->IsTransactionOpen());
  EXPECT_EQ(Messages(), 25);
  EXPECT_EQ(ReadFolder(zuAllItemsFolder).VisibleShortcuts, 25);
  EXPECT_EQ(Shortcuts(FFolderId).size(), 25u);
}

TEST_F(TTxnSyncBatchTest, TheFilingFreesWhatItAttachedToTheItemsAddresses) {
  // A synchronisation hands each filed item back to the reading thread that read it, to be
  // freed there: what the filing attached must be gone by then (freed on the filing thread).
  TAppSyncBatch Batch({10, 0, 64});
  for (const char* Id : {"filed", "broken"}) {
    TTxnSyncItem Txn;
    FillItem(Txn, Id);
    try {
      Batch.File([&] { Txn.Process(FSession, zuDeferredEvents); }, Txn.Data.ModifyDateTime);
    } catch (const std::exception&) {
    }
    ASSERT_EQ(Txn.Data.Addresses->FAddressList.size(), 1u);
    const TMdoAddress& A = *Txn.Data.Addresses->FAddressList[0];
    EXPECT_EQ(A.FUserData, nullptr) << Id;
    EXPECT_FALSE(A.FOwnsUserData) << Id;
  }
  Batch.Commit();
  EXPECT_EQ(Messages(), 1);
}

TEST_F(TTxnSyncBatchTest, AFailedItemIsRolledBackAloneAndTheBatchGoesOn) {
  TAppSyncBatch Batch({100, 0, 0});
  Batch.SetCommitHandler([&] { Router->ProcessEventQueue(FSession, nullptr); });
  FileOne(Batch, "first");
  EXPECT_THROW(FileOne(Batch, "broken"), ELumError);
  EXPECT_TRUE(Batch.IsOpen()) << "the batch survives its item";
  FileOne(Batch, "last");
  Batch.Commit();
  EXPECT_EQ(Batch.FailedItems(), 1);
  EXPECT_EQ(Batch.CommittedItems(), 2);
  EXPECT_EQ(Messages(), 2);
  EXPECT_EQ(Count("KDT.dat"), 2) << "no half-filed rows of the failed item";
  EXPECT_EQ(ReadFolder(zuAllItemsFolder).VisibleShortcuts, 2);
  EXPECT_EQ(FNewMail, 2) << "the failed item's events were dropped";

  // Filing the same items again in a new batch re-files them under their identity.
  TAppSyncBatch Again({100, 0, 0});
  FileOne(Again, "first");
  Again.Commit();
  EXPECT_EQ(Messages(), 2);
}

TEST_F(TTxnSyncBatchTest, ARolledBackBatchLeavesNothing) {
  TAppSyncBatch Batch({100, 0, 0});
  for (int i = 0; i < 3; ++i) FileOne(Batch, "r" + std::to_string(i));
  Batch.Rollback();
  EXPECT_FALSE(CatalogSqlDb->IsTransactionOpen());
  EXPECT_EQ(Messages(), 0);
  EXPECT_EQ(ReadFolder(zuAllItemsFolder).VisibleShortcuts, 0);
}

// Items whose batch does not reach the catalog (its commit fails, or it is rolled back) are
// not filed: the loss handler hears of them with the earliest of their modification times,
// their events never go out, and filing them again in a later batch files them once, with
// their own events only.
TEST_F(TTxnSyncBatchTest, ItemsOfABatchThatFailsToCommitAreLostWithTheirEvents) {
  // A deferred foreign key that a row written inside the batch breaks: COMMIT refuses it.
  ASSERT_EQ(CatalogSqlDb->ExecSQL("PRAGMA foreign_keys = ON"), 0);
  CatalogSqlDb->ExecSQL("CREATE TABLE KfGateParent(Id INTEGER PRIMARY KEY)");
  CatalogSqlDb->ExecSQL(
      "CREATE TABLE KfGate(P INTEGER REFERENCES KfGateParent(Id) DEFERRABLE INITIALLY DEFERRED)");

  struct TLoss {
    int32_t Items;
    double Earliest;
  };
  std::vector<TLoss> Losses;
  TAppSyncBatch Batch({100, 0, 0});
  Batch.SetCommitHandler([&] { Router->ProcessEventQueue(FSession, nullptr); });
  Batch.SetLossHandler([&](int32_t iItems, double Earliest) {
    EXPECT_FALSE(CatalogSqlDb->IsTransactionOpen()) << "the loss is reported with nothing held";
    Losses.push_back({iItems, Earliest});
    Router->DropEventQueue(FSession);
  });
  const double Now = UTCNow();
  FileOne(Batch, "a", Now - 1);
  FileOne(Batch, "b", Now - 3);
  FileOne(Batch, "c", Now - 2);
  CatalogSqlDb->ExecSQL("INSERT INTO KfGate VALUES (7)");
  EXPECT_ANY_THROW(Batch.Commit());
  EXPECT_FALSE(Batch.IsOpen());
  EXPECT_FALSE(CatalogSqlDb->IsTransactionOpen());
  ASSERT_EQ(Losses.size(), 1u);
  EXPECT_EQ(Losses[0].Items, 3);
  EXPECT_DOUBLE_EQ(Losses[0].Earliest, Now - 3) << "the next run must reach back to it";
  EXPECT_EQ(Batch.LostItems(), 3);
  EXPECT_EQ(Batch.CommittedItems(), 0);
  EXPECT_EQ(Messages(), 0);

  // A rolled-back batch is a loss as well.
  FileOne(Batch, "d", Now - 5);
  Batch.Rollback();
  ASSERT_EQ(Losses.size(), 2u);
  EXPECT_EQ(Losses[1].Items, 1);
  EXPECT_DOUBLE_EQ(Losses[1].Earliest, Now - 5);
  Batch.Rollback();  // nothing open: no loss
  EXPECT_EQ(Losses.size(), 2u);

  // The next run files them again: once each, and only the new filing's events go out.
  for (const char* Id : {"a", "b", "c", "d"}) FileOne(Batch, Id);
  Batch.Commit();
  EXPECT_EQ(Messages(), 4);
  EXPECT_EQ(FNewMail, 4) << "no event of the lost filings";
  EXPECT_EQ(Losses.size(), 2u);
}

// The batch keeps the folder rows' counts and dates back until its commit. A failed item
// after others filed into the same folders leaves every folder row as the readers saw it
// before the item, also when the item wrote the rows kept back (a folder deleted) or rewrote
// one of them whole, and the rows committed are those the readers saw.
TEST_F(TTxnSyncBatchTest, AFailedItemLeavesTheFolderRowsKeptBackAsTheyWere) {
  const int32_t iSpare = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"Spare");
  struct TCase {
    const char* Name;
    std::function<void(TDbTables&)> BeforeFailing;
  };
  const std::vector<TCase> Cases = {
      {"fails after filing", nullptr},
      {"fails after a delete wrote the rows kept back",
       [&](TDbTables& T) { TAppFolder::DoDelete(T, iSpare, appException); }},
      {"fails after the source folder was rewritten whole",
       [&](TDbTables& T) {
         TDbDataFolder F;
         F.FolderId = FFolderId;
         TAppFolder::ReadPK(T, F, dbLockWait, appException);
         TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
       }},
  };
  int iItem = 0;
  for (const TCase& Case : Cases) {
    auto Next = [&] { return "k" + std::to_string(iItem++); };
    TAppSyncBatch Batch({100, 0, 0});
    FileOne(Batch, Next());
    FileOne(Batch, Next());
    EXPECT_GT(TBtrTableFolder::KeptRows(), 0u) << Case.Name << ": the counts wait for the commit";
    const std::map<int32_t, std::string> Before = FolderRowsRead();
    ASSERT_TRUE(Before.contains(iSpare)) << Case.Name;

    TTxnSyncItem Txn;
    FillItem(Txn, Next());
    EXPECT_THROW(Batch.File(
                     [&] {
                       Txn.Process(FSession, zuDeferredEvents);
                       if (Case.BeforeFailing)
                         Run([&](TDbTables& T, TSrvSession*) {
                           TAppFolder::LockRootFolder(T);
                           Case.BeforeFailing(T);
                         });
                       throw ELumError("the item fails after its filing");
                     },
                     Txn.Data.ModifyDateTime),
                 ELumError)
        << Case.Name;
    EXPECT_TRUE(Batch.IsOpen()) << Case.Name;
    EXPECT_EQ(FolderRowsRead(), Before) << Case.Name << ": the rows as before the item";

    FileOne(Batch, Next());
    const std::map<int32_t, std::string> Filed = FolderRowsRead();
    EXPECT_NE(Filed, Before) << Case.Name;
    Batch.Commit();
    EXPECT_EQ(TBtrTableFolder::KeptRows(), 0u) << Case.Name;
    EXPECT_EQ(FolderRowsRead(), Filed) << Case.Name << ": the rows committed as read";
    ExpectCountsMatchShortcuts(Case.Name);
  }
  EXPECT_EQ(Messages(), 9) << "three filed in each case";
  EXPECT_EQ(ReadFolder(zuAllItemsFolder).VisibleShortcuts, 9);
}

// A batch rolled back takes the counts it kept back with it; the next batch counts from the
// rows as committed.
TEST_F(TTxnSyncBatchTest, ARolledBackBatchLeavesTheFolderRowsAsCommitted) {
  {
    TAppSyncBatch First({100, 0, 0});
    FileOne(First, "a");
    First.Commit();
  }
  const std::map<int32_t, std::string> Committed = FolderRowsRead();
  TAppSyncBatch Batch({100, 0, 0});
  FileOne(Batch, "b");
  FileOne(Batch, "c");
  EXPECT_GT(TBtrTableFolder::KeptRows(), 0u);
  EXPECT_NE(FolderRowsRead(), Committed);
  Batch.Rollback();
  EXPECT_EQ(TBtrTableFolder::KeptRows(), 0u);
  EXPECT_EQ(FolderRowsRead(), Committed);

  FileOne(Batch, "d");
  Batch.Commit();
  EXPECT_EQ(Messages(), 2);
  EXPECT_EQ(ReadFolder(zuAllItemsFolder).VisibleShortcuts, 2);
  ExpectCountsMatchShortcuts("after the rollback");
}

// A new message takes the item index row of a message deleted before the catalog was opened.
// A batch keeps a read that found no such row for its later items: a row that a later item
// marks deleted must still be found and taken, and a rolled-back item's row must not.
TEST_F(TTxnSyncBatchTest, AnItemIndexRowDeletedInALaterItemIsTakenByTheNextMessage) {
  TAppSyncBatch Batch({100, 0, 0});
  auto FileIndexId = [&](const std::string& EntryId) {
    TTxnSyncItem Txn;
    FillItem(Txn, EntryId);
    Batch.File([&] { Txn.Process(FSession, zuDeferredEvents); }, Txn.Data.ModifyDateTime);
    return Txn.IndexId;
  };
  // Marks the row deleted long ago, in an item of its own; the item fails when bFail.
  auto MarkDeleted = [&](int32_t iIndexId, bool bFail) {
    Batch.File([&] {
      TTxnAppProbe Txn(true, [&](TDbTables& T, TSrvSession*) {
        TDbDataItemIndex Row;
        Row.IndexId = iIndexId;
        Row.DeleteDateTime = 1.0;
        T.ItemIndex->Update(Row, dbItemIndexPrimaryKey);
        ASSERT_EQ(T.ItemIndex->FRawResult, 0);
        if (bFail) throw ELumError("the item fails");
      });
      Txn.Process(FSession, zuDeferredEvents);
    });
  };
  const int32_t iFirst = FileIndexId("a");
  const int32_t iSecond = FileIndexId("b");
  ASSERT_GT(iFirst, 0);
  EXPECT_EQ(iSecond, iFirst + 1);
  MarkDeleted(iFirst, false);
  EXPECT_EQ(FileIndexId("c"), iFirst) << "the deleted row is taken again";
  EXPECT_EQ(FileIndexId("d"), iSecond + 1) << "then a new one";
  EXPECT_THROW(MarkDeleted(iSecond, true), ELumError);
  EXPECT_EQ(FileIndexId("e"), iSecond + 2) << "the rolled-back item deleted nothing";
  Batch.Commit();
}

// Inside a batch, the filing's own look-up of an item takes the answer of the look-up ahead
// when that found no row of the item's key (store and entry-id checksum; the test store's
// checksum is the entry id's length, so each case's item has a key of its own). In each case
// the item is found absent in the open batch, then a row of it comes to be there, then the item
// is filed: it must be filed as the known item it is, never added a second time.
TEST_F(TTxnSyncBatchTest, AnItemFoundAbsentInTheBatchIsFiledAsKnownOnceItsRowIsThere) {
  auto LookAhead = [&](const std::string& EntryId) {
    TTxnSyncItemFind Find;
    Find.Store = FStore;
    Find.EntryId = EntryId;
    Find.Process(FSession, zuDeferredEvents);
    return Find.Found;
  };
  auto File = [&](TAppSyncBatch& Batch, const std::string& EntryId) {
    TTxnSyncItem Txn;
    FillItem(Txn, EntryId);
    Batch.File([&] { Txn.Process(FSession, zuDeferredEvents); }, Txn.Data.ModifyDateTime);
    return Txn.ItemChanged;
  };
  // In an item of its own, through the table: the row of From rewritten as the row of To (or,
  // when bAdd, a copy of it added as To's); then, when bFail, From's row is looked up (found
  // absent) and the item fails.
  auto Rewrite = [&](TAppSyncBatch& Batch, const std::string& From, const std::string& To,
                     bool bFail, bool bAdd = false) {
    Batch.File([&] {
      TTxnAppProbe Txn(true, [&](TDbTables& T, TSrvSession*) {
        TDbDataSummary Row;
        ASSERT_TRUE(TAppMessage::FindByEntryId(T, *FStore, From, Row));
        Row.EntryId = To;
        Row.EntryIdCrc = FStore->CalcEntryIdCrc(To);
        if (bAdd) {
          Row.MessageId = 0;
          T.Summary->Add(Row, dbSummaryPrimaryKey);
        } else {
          T.Summary->Update(Row, dbSummaryPrimaryKey);
        }
        ASSERT_EQ(T.Summary->FRawResult, 0);
        if (!bFail) return;
        TDbDataSummary Absent;
        ASSERT_FALSE(TAppMessage::FindByEntryId(T, *FStore, From, Absent));
        ASSERT_TRUE(TBtrTableSummary::IsKeptAbsent(1, FStore->CalcEntryIdCrc(From)));
        throw ELumError("the item fails");
      });
      Txn.Process(FSession, zuDeferredEvents);
    });
  };
  // Sets the checksum column of the rows that have From to To, by SQL the table classes do not
  // see (as another connection would).
  auto SetKeyColumn = [&](int32_t iFrom, int32_t iTo) {
    CatalogSqlDb->ExecSQL("UPDATE \"KSMv620.dat\" SET KSM_EIdCrc = " + std::to_string(iTo) +
                          " WHERE KSM_EIdCrc = " + std::to_string(iFrom));
  };
  auto RowsOf = [&](const std::string& EntryId) {
    return CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KSMv620.dat\" WHERE KSM_EIdCrc = " +
                                       std::to_string(FStore->CalcEntryIdCrc(EntryId)));
  };
  struct TCase {
    const char* Name;
    // Runs with the case's own batch open (another item of another key, Other, filed in it);
    // the item is then filed in the batch.
    std::function<void(TAppSyncBatch&, const std::string&, const std::string&)> Run;
    TeZuObjectChanged Expected;
    // Filed after the look-up; a row added as a bare copy has no detail row to file it against.
    bool bFile = true;
  };
  const TCase Cases[] = {
      {"nothing written since: filed as new",
       [&](TAppSyncBatch&, const std::string& Item, const std::string&) {
         EXPECT_FALSE(LookAhead(Item));
       },
       zuNewObject},
      {"added by an earlier item of the batch",
       [&](TAppSyncBatch& Batch, const std::string& Item, const std::string&) {
         EXPECT_FALSE(LookAhead(Item));
         EXPECT_EQ(File(Batch, Item), zuNewObject);
       },
       zuChangedObject},
      {"a row of its key added by an earlier item",
       [&](TAppSyncBatch& Batch, const std::string& Item, const std::string& Other) {
         EXPECT_FALSE(LookAhead(Item));
         Rewrite(Batch, Other, Item, false, true);
       },
       zuChangedObject, false},
      {"another row rewritten with its key by an earlier item",
       [&](TAppSyncBatch& Batch, const std::string& Item, const std::string& Other) {
         EXPECT_FALSE(LookAhead(Item));
         Rewrite(Batch, Other, Item, false);
       },
       zuChangedObject},
      {"its row moved away and looked up by an item that is rolled back",
       [&](TAppSyncBatch& Batch, const std::string& Item, const std::string& Other) {
         File(Batch, Item);
         EXPECT_THROW(Rewrite(Batch, Item, Other, true), ELumError);
       },
       zuChangedObject},
      {"its row hidden in one batch, back before the next",
       [&](TAppSyncBatch& Batch, const std::string& Item, const std::string&) {
         const int32_t iCrc = FStore->CalcEntryIdCrc(Item);
         File(Batch, Item);
         SetKeyColumn(iCrc, iCrc + 100);
         EXPECT_FALSE(LookAhead(Item));
         EXPECT_TRUE(TBtrTableSummary::IsKeptAbsent(1, iCrc));
         Batch.Commit();
         SetKeyColumn(iCrc + 100, iCrc);
       },
       zuChangedObject},
  };
  size_t i = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ++i;
    const std::string Item(i, 'i'), Other(20 + i, 'o');
    TAppSyncBatch Batch({100, 0, 0});
    File(Batch, Other);
    C.Run(Batch, Item, Other);
    if (C.Expected == zuNewObject) {
      EXPECT_TRUE(TBtrTableSummary::IsKeptAbsent(1, FStore->CalcEntryIdCrc(Item)))
          << "the look-up ahead kept its answer";
    }
    EXPECT_EQ(LookAhead(Item), C.Expected == zuChangedObject);
    if (C.bFile) {
      EXPECT_EQ(int(File(Batch, Item)), int(C.Expected)) << "1 changed, 2 new";
    }
    Batch.Commit();
    EXPECT_EQ(RowsOf(Item), 1) << "one row of the item";
  }
}

TEST_F(TTxnSyncBatchTest, SizesThePageCacheWhileItLives) {
  const int64_t Before = CatalogSqlDb->GetTableValue("PRAGMA cache_size");
  {
    TAppSyncBatch Batch({100, 0, 256});
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA cache_size"), -256 * 1024);
    // A smaller size never shrinks a larger cache.
    const int64_t Old = TAppSyncBatch::SizePageCache(8);
    EXPECT_EQ(Old, -256 * 1024);
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA cache_size"), -256 * 1024);
    {
      // Another thread's batch ends first: the cache stays sized for the one still filing.
      TAppSyncBatch Overlapping({100, 0, 64});
    }
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA cache_size"), -256 * 1024);
  }
  EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA cache_size"), Before) << "the last batch gives it back";
}

// The items' savepoint journals stay in memory (no temporary file rewritten for every item)
// while batches live, whatever their page cache; the last batch gives the setting back, and
// an item that fails is still rolled back alone.
TEST_F(TTxnSyncBatchTest, KeepsTheItemJournalsInMemoryWhileItLives) {
  const int64_t Before = CatalogSqlDb->GetTableValue("PRAGMA temp_store");
  ASSERT_NE(Before, 2);
  {
    TAppSyncBatch Batch({100, 0, 0});
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA temp_store"), 2);
    {
      TAppSyncBatch Overlapping({100, 0, 0});
    }
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA temp_store"), 2) << "one batch still files";
    FileOne(Batch, "a");
    EXPECT_THROW(FileOne(Batch, "broken"), std::exception);
    FileOne(Batch, "b");
    Batch.Commit();
  }
  EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA temp_store"), Before) << "the last batch gives it back";
  EXPECT_EQ(Messages(), 2);
}

TEST_F(TTxnSyncBatchTest, AThreadWaitingForTheCatalogGetsItBetweenBatches) {
  TAppSyncBatch Batch({1000, 0, 0});
  FileOne(Batch, "a");
  std::atomic<int> Order{0};
  int iReaderTurn = 0;
  std::thread Reader([&] {
    TSQLiteLockGuard Guard;  // a list read waits for the batch
    iReaderTurn = ++Order;
  });
  while (TSQLiteLock::WaitingThreads() == 0) std::this_thread::yield();
  Batch.Commit();
  FileOne(Batch, "b");  // the next batch begins only after the reader's turn
  const int iBatchTurn = ++Order;
  Reader.join();
  Batch.Commit();
  EXPECT_EQ(iReaderTurn, 1);
  EXPECT_EQ(iBatchTurn, 2);
  EXPECT_EQ(Messages(), 2);
}

}  // namespace
