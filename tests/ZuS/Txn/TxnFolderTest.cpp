/*
 * Runs folder requests against a real test catalog and checks what they return, which events they
 * post, and what the folder and shortcut rows hold afterwards. Tests go through Process for the
 * request under test, and use Run to reach the tables directly when a state has to be set up that
 * a request would not produce, such as wrong counters. Posted events gather in FEvents, which the
 * tests clear before the step they want to watch. Failure cases also look at the rows after the
 * exception, since some refusals must leave them untouched and one must leave them corrected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Txn/TxnFolder.h"
#include "tests/ZuS/App/AppTestSupport.h"

namespace {

class TTxnFolderTest : public TAppCatalogTest {
 protected:
  // Creates a user folder through the add request and returns the id found in Txn.Data.
  // DuplicateTypes holds just the user folder type, so that is the class of names the new one is
  // checked against. With bUnique a taken name gets a number instead of an exception.
  int32_t AddViaRequest(int32_t iParent, const std::u16string& Name, bool bUnique = false) {
    TTxnFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(iParent);
    Txn.FolderName = Name;
    Txn.FolderType = zuSyncUserFolder;
    Txn.GenerateUniqueName = bUnique;
    Txn.DuplicateTypes = {zuSyncUserFolder};
    Process(Txn);
    return Txn.Data->FolderId;
  }
  // Files n received messages (one a day back from now) into the folder.
  std::vector<int32_t> File(int32_t iFolderId, int n) {
    std::vector<int32_t> Ids;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      for (int I = 0; I < n; ++I) {
        TDbDataSummary S = AddMessage(T, UTCNow() - 1 - I, u"Subject", I % 2 == 0);
        S.Flag = I % 3 == 0 ? mdoFlagRed : mdoFlagNone;
        // The flag goes into the summary row before the shortcut is added from the same record, so
        // row and record agree when the shortcut is made.
        T.Summary->Update(S, dbSummaryPrimaryKey);
        TAppShortcut::Add(T, iFolderId, S, nullptr);
        Ids.push_back(S.MessageId);
      }
    });
    return Ids;
  }
};

TEST_F(TTxnFolderTest, EveryRequestPostsItsEvents) {
  const int32_t A = AddViaRequest(zuOutlookRootFolder, u"A");
  EXPECT_EQ(TakeEventKinds(), std::vector<TeZuEvent>{zuEventFolderAdd});
  const int32_t B = AddViaRequest(zuOutlookRootFolder, u"B");
  // Drops the event of adding B; the add event has already been checked with A.
  FEvents.clear();

  struct Case {
    std::function<void()> Run;
    std::vector<TeZuEvent> Expected;
    const char* Why;
  };
  // The cases share folders A and B and run in the order listed, so they depend on each other: B
  // is moved under A before it is deleted, and A must stay to the end for the reads. Expected is
  // compared as a whole vector, so the order of the events counts as well as their kinds.
  const Case Cases[] = {
      {[&] {
         TTxnFolderUpdate Txn;
         Txn.FolderCid = BuildFolderCid(A);
         Txn.CountDisplay = zuDisplayBothCounts;
         Txn.CountDisplay_Update = true;
         Process(Txn);
         EXPECT_EQ(Txn.Data->CountDisplay, zuDisplayBothCounts);
       },
       {zuEventFolderModify}, "update"},
      {[&] {
         TTxnFolderMove Txn;
         Txn.SourceFolderCid = BuildFolderCid(B);
         Txn.DestinationFolderCid = BuildFolderCid(A);
         Process(Txn);
       },
       {zuEventFolderModify, zuEventFolderMove}, "move"},
      {[&] {
         // No folder exists yet for this category, so the request has to create one, which
         // explains the add event ahead of the modify event.
         TTxnFolderUpdateCategory Txn;
         Txn.Category = u"Projects";
         Process(Txn);
       },
       {zuEventFolderAdd, zuEventFolderModify}, "new category"},
      {[&] {
         // A holds no messages, so there are no shortcuts to re-key; the changed folder row alone
         // accounts for the one event.
         TTxnFolderUpdateSortKey Txn;
         Txn.FolderCid = BuildFolderCid(A);
         Txn.SummarySortColumn = zuscSubject;
         Process(Txn);
       },
       {zuEventFolderModify}, "new sort of an empty folder"},
      {[&] {
         TxnFolderRecalculateCounts Txn;
         Txn.FolderId = A;
         Process(Txn);
       },
       {zuEventFolderModify}, "recount"},
      {[&] {
         TTxnFolderFilterChangeEvent Txn;
         Process(Txn);
       },
       // A plain event reaches both the folder and the message handler.
       {zuEventFolderFilterChange, zuEventFolderFilterChange}, "filter change"},
      {[&] {
         TTxnFolderRefreshEvent Txn;
         Txn.FolderCid = BuildFolderCid(A);
         Process(Txn);
       },
       {zuEventFolderRefresh}, "refresh"},
      {[&] {
         // B has neither messages nor subfolders, so the delete goes through although B now lies
         // inside A.
         TTxnFolderDelete Txn;
         Txn.FolderCid = BuildFolderCid(B);
         Process(Txn);
       },
       {zuEventFolderDelete}, "delete"},
      {[&] {
         TTxnFolderRead Read;
         Read.FolderCid = BuildFolderCid(A);
         Process(Read);
         TTxnFolderReadChildren Children;
         Children.ParentFolderCid = BuildFolderCid(zuOutlookRootFolder);
         Process(Children);
         TTxnFolderReadDetail Detail;
         Detail.FolderCid = BuildFolderCid(A);
         Process(Detail);
       },
       {}, "reads post nothing"},
  };
  for (const Case& C : Cases) {
    // Clearing first keeps events left by one case out of the next one's result.
    FEvents.clear();
    C.Run();
    EXPECT_EQ(TakeEventKinds(), C.Expected) << C.Why;
  }
  // The event alone would not prove the deletion, so the row is looked up too.
  EXPECT_FALSE(FolderExists(B));
}

TEST_F(TTxnFolderTest, NamesAreUniqueWithinTheirClass) {
  const int32_t Parent = AddViaRequest(zuOutlookRootFolder, u"Parent");
  AddViaRequest(Parent, u"Smith");
  // The letter case differs from the existing Smith, and the name still counts as a duplicate.
  EXPECT_THROW(AddViaRequest(Parent, u"SMITH"), EZuErrorDuplicateFolderName);
  const int32_t Numbered = AddViaRequest(Parent, u"Smith", true);
  // The second numbered add finds both "Smith" and "Smith 1" taken and so moves on to "Smith 2".
  const int32_t Numbered2 = AddViaRequest(Parent, u"Smith", true);
  EXPECT_EQ(ReadFolder(Numbered).FolderName, u"Smith 1");
  EXPECT_EQ(ReadFolder(Numbered2).FolderName, u"Smith 2");

  TTxnFolderAdd Empty;
  Empty.ParentFolderCid = BuildFolderCid(Parent);
  try {
    Process(Empty);
    // Reached only if no exception came; without it a request that wrongly succeeds would pass the
    // test.
    ADD_FAILURE();
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "You must specify a folder name.");
  }

  // A rename: a sibling's name is refused, the folder's own name and another parent's are not.
  const int32_t Other = AddViaRequest(zuOutlookRootFolder, u"Other");
  // FolderName is sent with its FolderName_Update flag, and the duplicate check is set to siblings
  // of the user folder type. The same settings serve the refused and the accepted renames, so the
  // outcome depends on the folder and name alone.
  auto Rename = [&](int32_t iFolderId, const std::u16string& Name) {
    TTxnFolderUpdate Txn;
    Txn.FolderCid = BuildFolderCid(iFolderId);
    Txn.FolderName = Name;
    Txn.FolderName_Update = true;
    Txn.DuplicateHandling = appNoDuplicateSiblings;
    Txn.DuplicateTypes = {zuSyncUserFolder};
    Process(Txn);
  };
  EXPECT_THROW(Rename(Numbered, u"smith"), EZuErrorDuplicateFolderName);
  EXPECT_NO_THROW(Rename(Numbered, u"Smith 1"));
  EXPECT_NO_THROW(Rename(Other, u"Smith"));

  // A correspondent folder is named by its person: no rename, even to its own name.
  const int32_t Corresp = AddFolder(zuCorrespNewSystemFolder, zuCorrespFolder, u"Lee");
  try {
    Rename(Corresp, u"Lee");
    ADD_FAILURE();
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "This folder cannot be renamed.");
  }
}

TEST_F(TTxnFolderTest, ARefusedDeleteRepairsTheCounters) {
  const int32_t Folder = AddViaRequest(zuOutlookRootFolder, u"Stale");
  File(Folder, 2);
  // Counters that say the folder is empty.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataFolder F;
    F.FolderId = Folder;
    TAppFolder::ReadPK(T, F, dbLockWait, appException);
    // Zeroes the stored counts while the two shortcuts stay in place, so row and contents now
    // disagree.
    TAppFolder::ClearFolderShortcutCounts(T, F);
    TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
  });
  TTxnFolderDelete Txn;
  Txn.FolderCid = BuildFolderCid(Folder);
  try {
    Process(Txn);
    ADD_FAILURE();
  } catch (const EZuErrorFolderHasContents& E) {
    // The refusal must come from the shortcuts themselves, because the counters claim there is
    // nothing in the folder.
    EXPECT_STREQ(E.what(), "The folder contains messages - it cannot be deleted.");
  }
  EXPECT_TRUE(FolderExists(Folder));
  // The corrected counts outlive the exception: 2 shortcuts, of which 1 is unread because File
  // alternates the read state. A rollback of the whole request would leave both at 0.
  EXPECT_EQ(ReadFolder(Folder).VisibleShortcuts, 2);
  EXPECT_EQ(ReadFolder(Folder).UnreadShortcuts, 1);
  EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen());

  // A folder with a subfolder is refused and nothing changes.
  const int32_t Parent = AddViaRequest(zuOutlookRootFolder, u"Parent");
  AddViaRequest(Parent, u"Child");
  TTxnFolderDelete WithChild;
  WithChild.FolderCid = BuildFolderCid(Parent);
  EXPECT_THROW(Process(WithChild), EZuErrorFolderHasSubfolders);
  EXPECT_TRUE(FolderExists(Parent));
}

TEST_F(TTxnFolderTest, ReKeyingRewritesOnlyTheKeysThatChange) {
  const int32_t Folder = AddViaRequest(zuOutlookRootFolder, u"Sorted");
  File(Folder, 7);
  const std::vector<TDbDataShortcut> ByDate = Shortcuts(Folder);
  ASSERT_EQ(ByDate.size(), 7u);
  // Returns how many shortcut keys the request rewrote, the figure that tells a real re-key from
  // one that found nothing to do.
  auto ReKey = [&](TeZuSummaryColumn eColumn, TeZuSortDirection eDirection) {
    TTxnFolderUpdateSortKey Txn;
    Txn.FolderCid = BuildFolderCid(Folder);
    Txn.SummarySortColumn = eColumn;
    Txn.SummarySortDirection = eDirection;
    Process(Txn);
    return Txn.FRewrittenCount;
  };
  auto Keys = [&]() {
    std::vector<std::pair<int32_t, TrZuShortcutSortKey>> K;
    for (const auto& S : Shortcuts(Folder)) K.push_back({S.MessageId, S.SortKey});
    std::sort(K.begin(), K.end(), [](auto& A, auto& B) { return A.first < B.first; });
    return K;
  };

  // A date-sorted folder turned round reads its keys backwards: nothing is rewritten.
  const auto DateKeys = Keys();
  EXPECT_EQ(ReKey(zuscDateTime, zuSortAscending), 0);
  EXPECT_EQ(Keys(), DateKeys);

  // A new column rebuilds every key.
  EXPECT_EQ(ReKey(zuscFlag, zuSortAscending), 7);
  const auto FlagAscending = Keys();
  // Each shortcut row carries its own column and direction besides the folder's, which is how a
  // repeated request can tell that a key is already right.
  for (const auto& S : Shortcuts(Folder)) {
    EXPECT_EQ(S.SortColumn, zuscFlag);
    EXPECT_EQ(S.SortDirection, zuSortAscending);
  }
  // The same sort again: every shortcut is keyed for it already.
  EXPECT_EQ(ReKey(zuscFlag, zuSortAscending), 0);

  // A new direction of an image column: the value byte stays, the date part turns round.
  EXPECT_EQ(ReKey(zuscFlag, zuSortDescending), 7);
  const auto FlagDescending = Keys();
  for (size_t I = 0; I < FlagAscending.size(); ++I) {
    EXPECT_EQ(FlagDescending[I].second.Bytes[0], FlagAscending[I].second.Bytes[0]);
    EXPECT_NE(FlagDescending[I].second, FlagAscending[I].second);
  }
  // Within one flag value the newest message comes first in display order both ways.
  const std::vector<TDbDataShortcut> Rows = Shortcuts(Folder);
  for (size_t I = 1; I < Rows.size(); ++I) {
    // Only neighbours with the same first key byte are compared; across two flag values the ids
    // may go either way. The red messages 0, 3 and 6 are 1, 4 and 7 days old and must appear here
    // as 6, 3, 0, so that reading backwards gives the newest first.
    if (Rows[I].SortKey.Bytes[0] == Rows[I - 1].SortKey.Bytes[0]) {
      // Read backwards (descending), the list shows the higher key first.
      EXPECT_LT(Rows[I].MessageId, Rows[I - 1].MessageId) << "older messages have higher ids";
    }
  }
  EXPECT_EQ(ReadFolder(Folder).SummarySortColumn, zuscFlag);
  EXPECT_EQ(ReadFolder(Folder).SummarySortDirection, zuSortDescending);
}

TEST_F(TTxnFolderTest, AFailedCountUpdateRollsBackItsBatch) {
  // An empty correspondent folder written with auto-delete is deleted; with a subfolder that
  // deletion is refused, which fails the request in the middle of its batch.
  const int32_t Corresp = AddFolder(zuCorrespNewSystemFolder, zuCorrespFolder, u"Lee", false);
  AddFolder(Corresp, zuCorrespGroupFolder, u"Inner");
  const TeZuCountDisplay eBefore = ReadFolder(zuStatusRootFolder).CountDisplay;
  // If the old value equalled the new one, the rollback check below would pass without proving
  // anything.
  ASSERT_NE(eBefore, zuDisplayBothCounts);

  TTxnFolderDefaultCountUpdate Txn;
  Txn.CountDisplay = zuDisplayBothCounts;
  EXPECT_THROW(Process(Txn), EZuErrorFolderHasSubfolders);
  EXPECT_EQ(ReadFolder(zuStatusRootFolder).CountDisplay, eBefore) << "no half-done batch";
  EXPECT_FALSE(CatalogSqlDb->IsAnyTransactionOpen());

  // Without the obstacle every folder takes the count.
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataFolder F;
    F.FolderId = Corresp;
    TAppFolder::ReadPK(T, F, dbLockWait, appException);
    // The subfolder stays. With a modify time set, the folder is no longer deleted as an empty one
    // when the same request writes it again.
    F.ModifyDateTime = UTCNow();
    TAppFolder::Update(T, F, dbFolderPrimaryKey, false);
  });
  FEvents.clear();
  Process(Txn);
  EXPECT_EQ(ReadFolder(zuStatusRootFolder).CountDisplay, zuDisplayBothCounts);
  EXPECT_EQ(ReadFolder(Corresp).CountDisplay, zuDisplayBothCounts);
  const std::vector<TeZuEvent> Kinds = TakeEventKinds();
  // all_of is true for an empty list, so the list must first be shown to hold something.
  EXPECT_FALSE(Kinds.empty());
  EXPECT_TRUE(std::all_of(Kinds.begin(), Kinds.end(),
                          [](TeZuEvent E) { return E == zuEventFolderModify; }));
}

TEST_F(TTxnFolderTest, FolderReads) {
  const int32_t Parent = AddViaRequest(zuOutlookRootFolder, u"Parent");
  // Zed is added before Abe, so the order by key and the order by name differ and the two reads
  // below can be told apart.
  const int32_t Zed = AddViaRequest(Parent, u"Zed");
  const int32_t Abe = AddViaRequest(Parent, u"Abe");
  const std::vector<int32_t> Messages = File(Zed, 1);

  TTxnFolderRead ByShortcut;
  // A shortcut cid names folder and message together; the folder read uses the folder part and
  // returns Zed.
  ByShortcut.FolderCid = BuildCid(zuShortcutCid, 0, {Zed, Messages[0], 0});
  Process(ByShortcut);
  EXPECT_EQ(ByShortcut.Data->FolderId, Zed);
  EXPECT_EQ(ByShortcut.Data->VisibleShortcuts, 1);

  TTxnFolderReadChildren Children;
  Children.ParentFolderCid = BuildFolderCid(Parent);
  Process(Children);
  ASSERT_EQ(Children.DataList.size(), 2u);
  EXPECT_EQ(Children.DataList[0]->FolderId, Zed) << "parent-key order";
  // The request object is used twice; emptying its list means the count of 2 below can only come
  // from the second run.
  Children.FreeData();
  Children.SortFolders = true;
  Process(Children);
  ASSERT_EQ(Children.DataList.size(), 2u);
  EXPECT_EQ(Children.DataList[0]->FolderId, Abe) << "tree order";

  TTxnFolderReadChildren None;
  None.ParentFolderCid = BuildFolderCid(Abe);
  Process(None);
  EXPECT_TRUE(None.DataList.empty());
  TTxnFolderReadChildren Missing;
  Missing.ParentFolderCid = BuildFolderCid(987654);
  EXPECT_THROW(Process(Missing), EZuErrorFolderNotFound);
  TTxnFolderRead WrongKind;
  // The cid carries Zed's id, yet its kind is wrong for a folder read and the request refuses it.
  WrongKind.FolderCid = BuildCid(zuMessageCid, 0, {Zed, 1, 0});
  EXPECT_THROW(Process(WrongKind), ELumError);

  const int32_t Corresp = AddFolder(zuCorrespNewSystemFolder, zuCorrespFolder, u"Lee");
  TTxnFolderReadDetail Detail;
  Detail.FolderCid = BuildFolderCid(Corresp);
  Process(Detail);
  EXPECT_EQ(Detail.Data->LastName, u"Lee");

  // Collects the ids of the rows handed over by the load. The request holds a plain pointer to
  // this local object, so it must live until Process returns.
  struct TLoad : TBtrFolderLoadTarget {
    void DataLoadFolder(const TDbDataFolder& Row, const std::string&) override { Ids.push_back(Row.FolderId); }
    std::vector<int32_t> Ids;
  } Load;
  TTxnFolderLoadAll All;
  All.Folders = &Load;
  Process(All);
  // Checks membership and not an exact list, because the catalog has folders of its own besides
  // those added here.
  EXPECT_NE(std::find(Load.Ids.begin(), Load.Ids.end(), Abe), Load.Ids.end());
  EXPECT_NE(std::find(Load.Ids.begin(), Load.Ids.end(), zuRootFolder), Load.Ids.end());
}

}  // namespace
