// Mirroring the folders of a Maildir store as catalog folders, and the look-ups of mirrored
// folders, store roots and stale copies of re-created items.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoFolder.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoSummaries.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnSync.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuS/App/AppTestSupport.h"
#include "tests/ZuS/Txn/TxnMapiTestSupport.h"

namespace {

// The fixture holds a Maildir tree of its own, opened as the one store of a test profile, and runs
// folder requests against the catalog. A test logs on, mirrors folders one request at a time with
// Sync, parents before children, and then compares the request's outcome with the row ReadFolder
// gets back. The store folders come from the one listing made in Logon, so they don't follow later
// changes to the tree.
class TTxnSyncFolderTest : public TTxnMapiTest {
 protected:
  void SetUp() override {
    TTxnMapiTest::SetUp();
    // The folders have to exist before Logon, which lists them once. A dot separates the levels in
    // a Maildir folder name, so .Archive.2004 is the folder 2004 inside Archive.
    FTree = std::make_unique<TMapiTestStore>("syncfolder");
    FTree->MakeFolder(".Archive");
    FTree->MakeFolder(".Archive.2004");
  }
  void TearDown() override {
    // The folder list was built on the session's store, so it is released before the base class
    // tears down.
    FFolders.reset();
    TTxnMapiTest::TearDown();
  }

  // Each test calls this itself instead of SetUp, so that it can put messages into the tree first.
  // A failed ASSERT here leaves just this method; the test that called it goes on with FStore
  // still null.
  void Logon() {
    WriteMapiTestProfile("SyncFolder", {{FTree->Root().string(), "Mail", true}});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("SyncFolder", false, true);
    ASSERT_EQ(S.GetStoreCount(), 1);
    FStore = S.GetStore(0);
    FStore->SetIsActive(true);
    // The id ends up in the StoreId of the mirrored rows, and the store root look-up is asked for
    // it.
    FStore->SetStoreId(1);
    FFolders = std::make_unique<TMdoFolders>(FStore);
    // The map is keyed by display name without the path, so two folders of one name would leave
    // just the later one.
    FFolders->Iterate([this](TMdoFolder* F, void*) { FByName[F->GetNameA()] = F; }, nullptr);
  }
  TMdoFolder* Folder(const std::string& Name) {
    // A wrong name is reported and answered with null. The second count keeps operator[] from
    // adding an empty entry for it.
    EXPECT_TRUE(FByName.count(Name)) << Name;
    return FByName.count(Name) ? FByName[Name] : nullptr;
  }
  // Each call uses a fresh request, which is handed back because its results, FolderChanged and
  // FolderCid, are read from it after the run.
  std::unique_ptr<TTxnSyncFolder> Sync(TMdoFolder* F, TeZuSyncType eType = zuSyncFull) {
    auto Txn = std::make_unique<TTxnSyncFolder>();
    Txn->SyncType = eType;
    Txn->Store = FStore;
    Txn->MdoFolder = F;
    Process(*Txn);
    return Txn;
  }
  // Mirrors the store's top, its Inbox and Archive; answers the Archive's folder id.
  int32_t SyncTopInboxArchive() {
    // The order matters: a folder whose parent has no row yet raises an error, so the top goes
    // first.
    Sync(FFolders->Root());
    Sync(Folder("Inbox"));
    return Sync(Folder("Archive"))->FolderCid.FolderId;
  }

  std::unique_ptr<TMapiTestStore> FTree;
  // Borrowed from the session, which hands it out in Logon.
  TMdoStore* FStore = nullptr;
  std::unique_ptr<TMdoFolders> FFolders;
  // Bare pointers to the folders that FFolders iterated over; they are of no use once it is reset.
  std::map<std::string, TMdoFolder*> FByName;
};

TEST_F(TTxnSyncFolderTest, AddsEachFolderUnderItsParentWithItsTypeThenLeavesItUnchanged) {
  Logon();
  auto Top = Sync(FFolders->Root());
  EXPECT_EQ(Top->FolderChanged, zuNewObject);
  const TDbDataFolder TopRow = ReadFolder(Top->FolderCid.FolderId);
  EXPECT_EQ(TopRow.ParentFolderId, zuOutlookRootFolder);
  EXPECT_EQ(TopRow.FolderType, zuSyncMessageStoreFolder);
  EXPECT_EQ(TopRow.StoreId, 1u);
  EXPECT_EQ(TopRow.FolderName, FStore->FName);

  auto Inbox = Sync(Folder("Inbox"));
  EXPECT_EQ(Inbox->FolderChanged, zuNewObject);
  const TDbDataFolder InboxRow = ReadFolder(Inbox->FolderCid.FolderId);
  // The store's top is the parent in the catalog too, so the tree keeps the shape it has in the
  // store.
  EXPECT_EQ(InboxRow.ParentFolderId, TopRow.FolderId);
  EXPECT_EQ(InboxRow.HotType, zuHot) << "the Inbox is hot when it first appears";
  EXPECT_EQ(InboxRow.SourceFolderType, mdoFolderInbox);
  // The column is signed, so the checksum is cast before the comparison.
  EXPECT_EQ(InboxRow.EntryIdCrc, static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(InboxRow.EntryId)));

  auto Archive = Sync(Folder("Archive"));
  const TDbDataFolder ArchiveRow = ReadFolder(Archive->FolderCid.FolderId);
  EXPECT_EQ(ArchiveRow.FolderType, zuSyncUserFolder);
  EXPECT_EQ(ArchiveRow.HotType, zuNotHot);
  auto Year = Sync(Folder("2004"));
  EXPECT_EQ(ReadFolder(Year->FolderCid.FolderId).ParentFolderId, ArchiveRow.FolderId);

  // Nothing changed: nothing written.
  FEvents.clear();
  // FEvents was emptied just before, so if it is still empty after these four runs, none of them
  // posted an event.
  for (TMdoFolder* F : {FFolders->Root(), Folder("Inbox"), Folder("Archive"), Folder("2004")}) {
    auto Again = Sync(F);
    EXPECT_EQ(Again->FolderChanged, zuUnchangedObject) << F->GetNameA();
  }
  EXPECT_TRUE(FEvents.empty());
  // An equal row version shows that the row was not even rewritten with the same values.
  EXPECT_EQ(ReadFolder(ArchiveRow.FolderId).RowVersion, ArchiveRow.RowVersion);

  // A recycle folder and the folders of the configuration's lists get their own types.
  EXPECT_EQ(TTxnSyncFolder::CalcFolderType(*Folder("Archive"), true), zuSyncRecycleFolder);
  // The recycle flag wins over the folder's own kind, even for the Inbox.
  EXPECT_EQ(TTxnSyncFolder::CalcFolderType(*Folder("Inbox"), true), zuSyncRecycleFolder);
}

TEST_F(TTxnSyncFolderTest, ARenamedOrMovedFolderIsChangedInPlace) {
  Logon();
  const int32_t iArchiveId = SyncTopInboxArchive();
  const int32_t iYearId = Sync(Folder("2004"))->FolderCid.FolderId;
  // SyncTopInboxArchive answers just the Archive's id, so the Inbox is synchronised once more to
  // learn its own.
  const int32_t iInboxId = Sync(Folder("Inbox"))->FolderCid.FolderId;

  // The catalog's copy carries an old name and sits under the Inbox: the next sync moves it
  // back under Archive and gives it the store's name.
  Run([&](TDbTables& T, TSrvSession*) {
    // The root folder is locked before the tree is changed. The row is then read whole, so that
    // the update writes the columns the test doesn't touch back as they were.
    TAppFolder::LockRootFolder(T);
    TDbDataFolder Row;
    Row.FolderId = iYearId;
    TAppFolder::ReadPK(T, Row, dbLockWait, appException);
    Row.FolderName = u"Old name";
    TAppFolder::Update(T, Row, dbFolderPrimaryKey, false);
    TAppFolder::DoMove(T, iYearId, iInboxId);
  });
  auto Txn = Sync(Folder("2004"));
  EXPECT_EQ(Txn->FolderChanged, zuChangedObject);
  EXPECT_EQ(Txn->FolderCid.FolderId, iYearId);
  const TDbDataFolder Row = ReadFolder(iYearId);
  EXPECT_EQ(Row.ParentFolderId, iArchiveId);
  EXPECT_EQ(Row.FolderName, u"2004");
  // The id handed back carries the version after the write, not the one that was read.
  EXPECT_EQ(Txn->FolderCid.RowVersion, Row.RowVersion);

  // Found by its previous entry id: the row takes the new one.
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TDbDataFolder R;
    R.FolderId = iYearId;
    TAppFolder::ReadPK(T, R, dbLockWait, appException);
    // No folder of the store has this id, so the row can't be found by the folder's current id,
    // just by OldEntryId. The checksum is changed with it to keep the two in step.
    R.EntryId = "previous-id";
    R.EntryIdCrc = static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(R.EntryId));
    TAppFolder::Update(T, R, dbFolderPrimaryKey, false);
  });
  TTxnSyncFolder Moved;
  Moved.SyncType = zuSyncEvent;
  Moved.Store = FStore;
  Moved.MdoFolder = Folder("2004");
  Moved.OldEntryId = "previous-id";
  Process(Moved);
  EXPECT_EQ(Moved.FolderChanged, zuChangedObject);
  EXPECT_EQ(Moved.FolderCid.FolderId, iYearId);
  EXPECT_EQ(ReadFolder(iYearId).EntryId, Folder("2004")->FEntryIdString);
}

TEST_F(TTxnSyncFolderTest, AStoreEventKeepsTheCatalogNameOfTheStoreTop) {
  Logon();
  const int32_t iTopId = Sync(FFolders->Root())->FolderCid.FolderId;
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    TDbDataFolder Row;
    Row.FolderId = iTopId;
    TAppFolder::ReadPK(T, Row, dbLockWait, appException);
    Row.FolderName = u"My mail";
    TAppFolder::Update(T, Row, dbFolderPrimaryKey, false);
  });
  Sync(FFolders->Root(), zuSyncEvent);
  EXPECT_EQ(ReadFolder(iTopId).FolderName, u"My mail");
  // A synchronisation run takes the store's name.
  EXPECT_EQ(Sync(FFolders->Root(), zuSyncFull)->FolderChanged, zuChangedObject);
  EXPECT_EQ(ReadFolder(iTopId).FolderName, FStore->FName);
}

TEST_F(TTxnSyncFolderTest, AFolderWhoseParentIsNotMirroredRaisesBeforeWriting) {
  Logon();
  Sync(FFolders->Root());
  // Taken after the top was mirrored, so the comparison at the end covers the failing request
  // alone.
  const std::vector<TSeenEvent> Before = FEvents;
  try {
    Sync(Folder("2004"));
    FAIL() << "no error";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "Parent folder not found for \"2004\"");
  }
  EXPECT_EQ(FEvents, Before);
}

TEST_F(TTxnSyncFolderTest, FindsMirroredFoldersAndStoreRoots) {
  Logon();
  const int32_t iArchiveId = SyncTopInboxArchive();
  TTxnSyncFolderFind Find;
  Find.Store = FStore;
  Find.EntryId = Folder("Archive")->FEntryIdString;
  Process(Find);
  ASSERT_TRUE(Find.Data);
  EXPECT_EQ(Find.Data->FolderId, iArchiveId);
  // The request object is used again, so this also shows that a miss clears the Data of the
  // earlier hit.
  Find.EntryId = Folder("2004")->FEntryIdString;
  Process(Find);
  EXPECT_FALSE(Find.Data) << "not mirrored yet";

  TTxnSyncStoreRootFind Root;
  Root.StoreId = 1;
  Process(Root);
  ASSERT_TRUE(Root.Data);
  EXPECT_EQ(Root.Data->FolderType, zuSyncMessageStoreFolder);
  Root.StoreId = 2;
  Process(Root);
  EXPECT_FALSE(Root.Data) << "a store without a mirrored root";
}

TEST_F(TTxnSyncFolderTest, DeletesTheStaleCopyOfARecreatedItem) {
  FTree->AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Re-created"));
  Logon();
  SyncTopInboxArchive();
  // The item as filed, then the same item filed again as though under a second entry id that
  // no longer opens: the first copy is the stale one.
  TMdoFolder* Inbox = Folder("Inbox");
  auto Summaries = Inbox->CreateSummaries();
  std::unique_ptr<TMdoItem> Item;
  if (std::unique_ptr<TMdoSummary> S{Summaries->Next()})
    Item = TMdoItem::Read(FStore, S->FEntryIdString, MdoReadFlag(mdoReadOnly));
  ASSERT_TRUE(Item);
  TTxnSyncItem Stale;
  Stale.SyncType = zuSyncFull;
  Stale.Data.BuildFields(*Item);
  // Filed from Data alone, without an Item, because no item in the store has this entry id.
  Stale.Data.EntryId = Item->FEntryIdString + "-gone";
  Process(Stale);
  TTxnSyncItem Live;
  Live.SyncType = zuSyncFull;
  Live.Item = Item.get();
  Process(Live);
  // Two entry ids have to give two messages, or the deletion below would have nothing to tell
  // apart.
  ASSERT_NE(Stale.ItemCid.MessageId, Live.ItemCid.MessageId);

  TTxnSyncDeleteOstOldItems Txn;
  Txn.Store = FStore;
  Txn.Item = Item.get();
  Process(Txn);
  ASSERT_EQ(Txn.EntryIdList.size(), 1u);
  TDbDataSummary S;
  S.MessageId = Stale.ItemCid.MessageId;
  // Both flags start at the opposite of what is expected, so a read that never ran can't pass for
  // a success.
  bool bStaleLeft = true, bLiveLeft = false;
  Run([&](TDbTables& T, TSrvSession*) {
    bStaleLeft = TAppMessage::ReadSummaryPK(T, S, dbNoLock, appNoException);
    S.MessageId = Live.ItemCid.MessageId;
    bLiveLeft = TAppMessage::ReadSummaryPK(T, S, dbNoLock, appNoException);
  });
  EXPECT_FALSE(bStaleLeft);
  EXPECT_TRUE(bLiveLeft);
}

}  // namespace
