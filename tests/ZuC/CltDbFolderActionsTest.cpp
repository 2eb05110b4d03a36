/*
 * Checks how deleting, emptying, moving, copying and restoring a folder work through its subtree:
 * which message request goes to which folder, in what order, and which folders are gone
 * afterwards. The message requests go to a recorder that only writes them down as strings, while
 * the folders really change in the test catalog. Each test starts from the tree A{B{D},C} with a
 * loaded folder cache and an empty event list. Results are then read from three places: the
 * recorded calls, the delete events and the catalog or cache itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/Txn/TxnFolder.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

// The message requests, recorded as "<request> <folder id>".
class TRecordingRequests : public ICltFolderMessageRequests {
 public:
  void DeleteMessages(TZuSession*, const TrZuCid& Cid) override { Add("DeleteMessages", Cid); }
  void DeleteShortcuts(TZuSession*, const TrZuCid& Cid) override { Add("DeleteShortcuts", Cid); }
  void RecycleMessages(TZuSession*, const TrZuCid& Cid) override { Add("RecycleMessages", Cid); }
  void UnrecycleMessages(TZuSession*, const TrZuCid& Cid) override { Add("UnrecycleMessages", Cid); }
  std::unique_ptr<TTxnDataFolder> CopyShortcuts(TZuSession*, const TrZuCid& Source,
                                                const TrZuCid& Destination,
                                                const std::u16string&, bool bUnique) override {
    // The name for the copy is left out of the record; only source, destination and the unique
    // flag can be compared.
    Calls.push_back("CopyShortcuts " + std::to_string(Source.FolderId) + " to " +
                    std::to_string(Destination.FolderId) + (bUnique ? " unique" : ""));
    auto Copy = std::make_unique<TCltFolder>();
    // Each copy gets the next number from 9000 on, so a later call shows by its destination which
    // copy it was put into. These folders exist only as returned objects, not in the catalog.
    Copy->FolderId = NextCopyId++;
    Copy->ParentFolderId = Destination.FolderId;
    return Copy;
  }
  void Add(const char* sName, const TrZuCid& Cid) {
    Calls.push_back(std::string(sName) + " " + std::to_string(Cid.FolderId));
  }
  std::vector<std::string> Calls;
  int32_t NextCopyId = 9000;
};

class TCltDbFolderActionsTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    TCltDbFolderActions::SetMessageRequests(&FRequests);
    // A{B{D},C} under the Outlook root; the cache watches.
    FA = AddFolder(zuOutlookRootFolder, zuSyncUserFolder, u"A");
    FB = AddFolder(FA, zuSyncUserFolder, u"B");
    FD = AddFolder(FB, zuSyncUserFolder, u"D");
    FC = AddFolder(FA, zuSyncUserFolder, u"C");
    TCltFolders::Instance().Load(ReadSession);
    // Building the tree raised events of its own; they are dropped so that a test sees only what
    // its action caused.
    FEvents.clear();
  }
  // Keeps the order in which the events arrived, since the tests check that children go before
  // their parents.
  std::vector<int32_t> DeletedFolders() const {
    std::vector<int32_t> Ids;
    for (const TSeenEvent& E : FEvents)
      if (E.Event == zuEventFolderDelete) Ids.push_back(E.FolderId);
    return Ids;
  }
  // Must build the same text as TRecordingRequests::Add, because the expectations compare whole
  // strings.
  std::string Call(const char* sName, int32_t Id) { return std::string(sName) + " " + std::to_string(Id); }

  TRecordingRequests FRequests;
  int32_t FA = 0, FB = 0, FC = 0, FD = 0;
};

TEST_F(TCltDbFolderActionsTest, TreeLoadsDepthFirstInTheCatalogsOrder) {
  auto Root = TCltDbFolderTreeNode::CreateRoot();
  // The count includes the loaded folder itself: A, B, D and C make 4, while GetChildCount below
  // counts only B and C.
  EXPECT_EQ(Root->Load(FSession, BuildFolderCid(FA)), 4);
  EXPECT_EQ(Root->GetFolder()->FolderId, FA);
  EXPECT_EQ(Root->GetChildCount(), 2);
  ASSERT_NE(Root->FindFolderCid(BuildFolderCid(FD)), nullptr);
  // D's parent node must hold the very folder object of B's node; the pointers are compared, not
  // just the ids.
  EXPECT_EQ(Root->FindFolderCid(BuildFolderCid(FD))->FParent->FData,
            Root->FindFolderCid(BuildFolderCid(FB))->GetFolder());
  EXPECT_EQ(Root->FindFolderCid(BuildFolderCid(12345)), nullptr);
}

TEST_F(TCltDbFolderActionsTest, DeletingShortcutsRemovesTheDeepestFoldersFirst) {
  TCltDbFolderActions::Delete(FSession, BuildFolderCid(FA), true, true, zuDefaultConfirm,
                              zuFolderDeleteShortcuts);
  // Backwards in pre-order: C, D, B, A; every child before its parent.
  EXPECT_EQ(FRequests.Calls, (std::vector<std::string>{Call("DeleteShortcuts", FC),
                                                       Call("DeleteShortcuts", FD),
                                                       Call("DeleteShortcuts", FB),
                                                       Call("DeleteShortcuts", FA)}));
  // The events follow the order of the requests, so each folder is removed only after its own
  // shortcuts and its subfolders are gone.
  EXPECT_EQ(DeletedFolders(), (std::vector<int32_t>{FC, FD, FB, FA}));
  for (int32_t Id : {FA, FB, FC, FD}) {
    EXPECT_FALSE(FolderExists(Id)) << Id;
    EXPECT_EQ(TCltFolders::Instance().HashFind(Id, 0), nullptr) << Id;
  }
}

TEST_F(TCltDbFolderActionsTest, RefusalsComeBeforeAnyChange) {
  // The first flag is false here, so a folder with subfolders is refused instead of taking them
  // along.
  EXPECT_THROW(TCltDbFolderActions::Delete(FSession, BuildFolderCid(FA), false, true, zuNoConfirm,
                                           zuFolderDeleteMessages),
               EZuErrorFolderHasSubfolders);
  EXPECT_THROW(TCltDbFolderActions::Delete(FSession, BuildFolderCid(FA), true, true, zuNoConfirm,
                                           zuFolderRecycleShortcuts),
               ELumException);
  // Empty refuses an ordinary folder like A; a later test shows that it accepts Deleted Items.
  EXPECT_THROW(TCltDbFolderActions::Empty(FSession, BuildFolderCid(FA)), ELumMessage);
  EXPECT_TRUE(FRequests.Calls.empty());
  EXPECT_TRUE(FolderExists(FD));
}

TEST_F(TCltDbFolderActionsTest, MovingOutOfDeletedItemsRestoresTheMessages) {
  const int32_t Recycle = AddFolder(zuOutlookRootFolder, zuSyncRecycleRootFolder, u"Deleted Items");
  const int32_t Old = AddFolder(Recycle, zuSyncRecycleFolder, u"Old");
  const int32_t Older = AddFolder(Old, zuSyncRecycleFolder, u"Older");
  TCltDbFolderActions::Move(FSession, BuildFolderCid(Old), BuildFolderCid(FC));
  // Parent before child, the reverse of the order used for deleting.
  EXPECT_EQ(FRequests.Calls,
            (std::vector<std::string>{Call("UnrecycleMessages", Old), Call("UnrecycleMessages", Older)}));
  FRequests.Calls.clear();
  TCltDbFolderActions::Unrecycle(FSession, BuildFolderCid(Recycle));
  EXPECT_EQ(FRequests.Calls.front(), Call("UnrecycleMessages", Recycle)) << "the root first";
  // Deleted Items, Old and Older make three, so the move above restored the messages but left both
  // folders where they were.
  EXPECT_EQ(FRequests.Calls.size(), 3u);
  // Into Deleted Items: the messages are recycled (and empty folders cleaned up).
  FRequests.Calls.clear();
  TCltDbFolderActions::Move(FSession, BuildFolderCid(FB), BuildFolderCid(Recycle));
  EXPECT_EQ(FRequests.Calls.front(), Call("RecycleMessages", FB));
  EXPECT_NO_THROW(TCltDbFolderActions::Empty(FSession, BuildFolderCid(Recycle)));
}

TEST_F(TCltDbFolderActionsTest, PlainMoveTakesTheSubtreeAlong) {
  // Neither end lies in Deleted Items, so no message request is needed. Only B's parent changes; D
  // still has B as its parent and follows, as its path shows.
  TCltDbFolderActions::Move(FSession, BuildFolderCid(FB), BuildFolderCid(FC));
  EXPECT_TRUE(FRequests.Calls.empty());
  EXPECT_EQ(ReadFolder(FB).ParentFolderId, FC);
  EXPECT_EQ(TCltFolders::Instance().GetFolderPath(FD, 0, true, false), u"A\\C\\B\\D");
}

TEST_F(TCltDbFolderActionsTest, RecyclingCleansUpEmptyFoldersButNeverFixedOnes) {
  TCltDbFolderActions::Delete(FSession, BuildFolderCid(FA), true, true, zuNoConfirm,
                              zuFolderRecycleMessages);
  // The messages are recycled from the top down (A, B, D, C), but the folders are then deleted
  // from the bottom up (C, D, B, A), so that each has lost its subfolders before its own turn.
  EXPECT_EQ(FRequests.Calls, (std::vector<std::string>{Call("RecycleMessages", FA), Call("RecycleMessages", FB),
                                                       Call("RecycleMessages", FD), Call("RecycleMessages", FC)}));
  EXPECT_EQ(DeletedFolders(), (std::vector<int32_t>{FC, FD, FB, FA}));

  // A fixed folder (id below 1000) stays even when empty.
  FRequests.Calls.clear();
  FEvents.clear();
  TCltDbFolderActions::Delete(FSession, BuildFolderCid(zuOutlookRootFolder), true, true, zuNoConfirm,
                              zuFolderRecycleMessages);
  EXPECT_TRUE(FolderExists(zuOutlookRootFolder));
}

TEST_F(TCltDbFolderActionsTest, RecyclingACorrespondentFolderDeletesItAndStopsQuietly) {
  const int32_t Person = AddFolder(zuCorrespCurrentSystemFolder, zuCorrespFolder, u"Jane Doe");
  // For a correspondent folder zuFolderDeleteContext ends in a RecycleMessages request, and the
  // folder itself is deleted. However the action ends, no exception may reach the caller.
  EXPECT_NO_THROW(TCltDbFolderActions::Delete(FSession, BuildFolderCid(Person), true, true,
                                              zuDefaultConfirm, zuFolderDeleteContext));
  EXPECT_EQ(FRequests.Calls, std::vector<std::string>{Call("RecycleMessages", Person)});
  EXPECT_FALSE(FolderExists(Person));
}

TEST_F(TCltDbFolderActionsTest, CopyPutsEachChildIntoItsParentsCopy) {
  TCltDbFolderActions::Copy(FSession, BuildFolderCid(FA), BuildFolderCid(FC), u"ignored", false, true);
  // A goes into C and becomes 9000. B goes into 9000 and becomes 9001, D goes into 9001, and C, as
  // A's second child, goes into 9000 again. Only the first call carries the unique flag. C is the
  // destination and part of the source, yet it is copied just once.
  EXPECT_EQ(FRequests.Calls,
            (std::vector<std::string>{"CopyShortcuts " + std::to_string(FA) + " to " + std::to_string(FC) + " unique",
                                      "CopyShortcuts " + std::to_string(FB) + " to 9000",
                                      "CopyShortcuts " + std::to_string(FD) + " to 9001",
                                      "CopyShortcuts " + std::to_string(FC) + " to 9000"}));
}

TEST_F(TCltDbFolderActionsTest, MissingRequestsSayWhichOne) {
  // Null takes the recorder out again, so the action has to fail with a message naming the request
  // it lacked.
  TCltDbFolderActions::SetMessageRequests(nullptr);
  try {
    TCltDbFolderActions::Unrecycle(FSession, BuildFolderCid(FA));
    FAIL() << "no request registered";
  } catch (const ELumError& E) {
    EXPECT_STREQ(E.what(), "The request TTxnFolderUnrecycleMessages is not available.");
  }
}

}  // namespace
