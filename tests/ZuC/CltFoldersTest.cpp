/*
 * Checks that the client folder cache, kept current by server events, equals what a new load from
 * the catalog gives. Tests change folders through transactions; the resulting events update the
 * singleton cache, which calls the handler registered in SetUp, and that handler appends to
 * FClient. ExpectSameAsFreshLoad loads a second cache and compares both as maps keyed by view and
 * folder id. A user folder has its node in view 0, and a second one in view 1 only while it is hot
 * or dormant.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuCatalogId.h"
#include "ZuS/Txn/TxnFolder.h"
#include "tests/ZuC/CltTestSupport.h"

namespace {

// What one view's node says: parent, name, hot type and children (sorted: the order of
// children follows the order of arrival).
struct TNodeFacts {
  uint32_t ParentId = 0;
  std::u16string Name;
  TeZuHotType HotType = zuNotHot;
  std::vector<int32_t> Children;
  friend bool operator==(const TNodeFacts&, const TNodeFacts&) = default;
};
using TCacheFacts = std::map<std::pair<uint32_t, int32_t>, TNodeFacts>;

// Copies the cache into a map of plain values, so that two caches compare equal whatever their
// node addresses or order of arrival.
TCacheFacts Facts(const TCltFolders& Cache) {
  TCacheFacts Result;
  for (TrCltFolderNode* Node : Cache.Nodes()) {
    // A node can stand for a parent whose folder has not arrived yet. It has no folder object to
    // read, so it is left out here and among the children below.
    if (!Node->Folder) continue;
    TNodeFacts F{Node->ParentId, Node->Folder->FolderName, Node->Folder->HotType, {}};
    for (TrCltFolderNode* C = Node->FirstChild; C; C = C->NextSibling)
      if (C->Folder) F.Children.push_back(C->FolderId);
    std::sort(F.Children.begin(), F.Children.end());
    Result[{Node->UserView, Node->FolderId}] = F;
  }
  return Result;
}

// Builds the text for a failed comparison. The first loop finds what B lacks or holds differently,
// the second what only B has. The caller passes the loaded facts as A and the kept ones as B, so
// "missing" means missing from the kept cache.
std::string Describe(const TCacheFacts& A, const TCacheFacts& B) {
  std::string Text;
  for (const auto& [Key, F] : A) {
    auto It = B.find(Key);
    if (It == B.end() || !(It->second == F))
      Text += " view " + std::to_string(Key.first) + " folder " + std::to_string(Key.second) +
              (It == B.end() ? " missing;" : " differs;");
  }
  for (const auto& [Key, F] : B)
    if (!A.count(Key)) Text += " extra folder " + std::to_string(Key.second) + ";";
  return Text;
}

class TCltFoldersTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    Cache().Load(ReadSession);
    // Registered after the load, so FClient starts with the events of the test's own changes. An
    // event without a node is recorded as folder 0 in view 0 and still takes its place in the
    // order.
    Cache().RegisterEventHandler([this](TeCltFolderEvent E, TrCltFolderNode* Node) {
      FClient.emplace_back(E, Node ? Node->FolderId : 0, Node ? Node->UserView : 0u);
    });
  }
  static TCltFolders& Cache() { return TCltFolders::Instance(); }

  // The cache kept by events equals one freshly loaded from the catalog, in both views.
  void ExpectSameAsFreshLoad(const char* sWhy) {
    TCltFolders Fresh;
    Fresh.Load(ReadSession);
    const TCacheFacts Kept = Facts(Cache()), Loaded = Facts(Fresh);
    EXPECT_TRUE(Kept == Loaded) << sWhy << ":" << Describe(Loaded, Kept);
    // Clear takes a loaded cache off the router, as the last test shows, before this local object
    // goes out of scope.
    Fresh.Clear();
  }
  int32_t AddUserFolder(int32_t iParent, const std::u16string& Name) {
    TTxnFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(iParent);
    Txn.FolderName = Name;
    Txn.FolderType = zuSyncUserFolder;
    Txn.DuplicateTypes = {zuSyncUserFolder};
    Process(Txn);
    return Txn.Data->FolderId;
  }
  // Set must fill in each new value together with its _Update flag; the transaction runs right
  // after it.
  void Update(int32_t iFolder, const std::function<void(TTxnFolderUpdate&)>& Set) {
    TTxnFolderUpdate Txn;
    Txn.FolderCid = BuildFolderCid(iFolder);
    Set(Txn);
    Process(Txn);
  }
  void MoveFolder(int32_t iFolder, int32_t iTo) {
    TTxnFolderMove Txn;
    Txn.SourceFolderCid = BuildFolderCid(iFolder);
    Txn.DestinationFolderCid = BuildFolderCid(iTo);
    Process(Txn);
  }
  void DeleteFolder(int32_t iFolder) {
    TTxnFolderDelete Txn;
    Txn.FolderCid = BuildFolderCid(iFolder);
    Process(Txn);
  }
  std::vector<std::tuple<TeCltFolderEvent, int32_t, uint32_t>> TakeClient() {
    // A moved-from vector is valid but not guaranteed to be empty, hence the clear. Calling this
    // and ignoring the result drops earlier events, so that a later call returns just those of the
    // steps in between.
    auto Seen = std::move(FClient);
    FClient.clear();
    return Seen;
  }
  static std::vector<int32_t> ChildIds(int32_t iFolder, uint32_t iView = 0) {
    std::vector<int32_t> Ids;
    // A null node starts the walk; passing the last node found continues it.
    for (TrCltFolderNode* N = Cache().HashFindNextInFolder(iFolder, iView, nullptr); N;
         N = Cache().HashFindNextInFolder(iFolder, iView, N))
      Ids.push_back(N->FolderId);
    return Ids;
  }

  std::vector<std::tuple<TeCltFolderEvent, int32_t, uint32_t>> FClient;
};

TEST_F(TCltFoldersTest, LoadedCacheHoldsEveryCatalogFolderAsClientObjects) {
  ASSERT_GT(Cache().NodeCount(), 20u);
  TCltFolder* Outlook = Cache().HashFindFolder(zuOutlookRootFolder, 0);
  ASSERT_NE(Outlook, nullptr);
  EXPECT_EQ(Outlook->FolderType, zuOutlookRootFolder);
  // The hot subtree lies in both views under the same parent, sharing its folder object.
  EXPECT_EQ(Cache().HashFindFolder(zuHotCurrentSystemFolder, 1),
            Cache().HashFindFolder(zuHotCurrentSystemFolder, 0));
  EXPECT_EQ(Cache().HashFind(zuHotCurrentSystemFolder, 1)->ParentId,
            Cache().HashFind(zuHotCurrentSystemFolder, 0)->ParentId);
}

TEST_F(TCltFoldersTest, EventsKeepBothViewsRightThroughAddsRenamesMovesAndDeletes) {
  const int32_t A = AddUserFolder(zuOutlookRootFolder, u"Projects");
  const int32_t B = AddUserFolder(A, u"Alpha");
  const int32_t C = AddUserFolder(B, u"Minutes");
  const int32_t D = AddUserFolder(zuOutlookRootFolder, u"Archive");
  ExpectSameAsFreshLoad("after adds");
  EXPECT_TRUE(dynamic_cast<TCltOutlookFolder*>(Cache().HashFindFolder(C, 0)) != nullptr);
  EXPECT_EQ(Cache().GetFolderPath(C, 0, true, false), u"Projects\\Alpha\\Minutes");

  Update(B, [](TTxnFolderUpdate& T) {
    T.FolderName = u"Beta";
    T.FolderName_Update = true;
  });
  ExpectSameAsFreshLoad("after a rename");
  // C itself was not changed, yet its path must show the new name of its parent.
  EXPECT_EQ(Cache().GetFolderPath(C, 0, true, false), u"Projects\\Beta\\Minutes");

  // Drops the events of the adds and the rename, so the move event looked for below can only come
  // from MoveFolder.
  TakeClient();
  MoveFolder(B, D);
  ExpectSameAsFreshLoad("after moving a folder with a subfolder");
  EXPECT_EQ(ChildIds(B), std::vector<int32_t>{C}) << "the moved folder keeps its subfolders";
  EXPECT_EQ(Cache().GetFolderPath(C, 0, true, false), u"Archive\\Beta\\Minutes");
  auto Seen = TakeClient();
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), std::make_tuple(cltEventFolderMove, B, 0u)), Seen.end());

  // The subfolder goes first, so each delete is of a folder that has no children left.
  DeleteFolder(C);
  DeleteFolder(B);
  ExpectSameAsFreshLoad("after deletes");
  EXPECT_EQ(Cache().HashFind(B, 0), nullptr);
  EXPECT_TRUE(ChildIds(D).empty());
}

// Follows one folder through its hot types. Becoming hot adds a node in view 1 under parent 131;
// turning dormant moves that node under 132, so the client sees a move and not a second add;
// leaving the hot types removes the node from view 1.
TEST_F(TCltFoldersTest, HotFoldersMoveBetweenHotAndDormantAndLeaveTheHotView) {
  const int32_t A = AddUserFolder(zuOutlookRootFolder, u"Customers");
  TakeClient();
  Update(A, [](TTxnFolderUpdate& T) {
    T.HotType = zuHot;
    T.HotType_Update = true;
  });
  ASSERT_NE(Cache().HashFind(A, 1), nullptr);
  EXPECT_EQ(Cache().HashFind(A, 1)->ParentId, 131u);
  ExpectSameAsFreshLoad("hot");
  auto Seen = TakeClient();
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), std::make_tuple(cltEventFolderAdd, A, 1u)), Seen.end());

  Update(A, [](TTxnFolderUpdate& T) {
    T.HotType = zuHotDormant;
    T.HotType_Update = true;
  });
  EXPECT_EQ(Cache().HashFind(A, 1)->ParentId, 132u);
  ExpectSameAsFreshLoad("dormant");
  Seen = TakeClient();
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), std::make_tuple(cltEventFolderMove, A, 1u)), Seen.end());

  Update(A, [](TTxnFolderUpdate& T) {
    T.HotType = zuNotHot;
    T.HotType_Update = true;
  });
  EXPECT_EQ(Cache().HashFind(A, 1), nullptr);
  ExpectSameAsFreshLoad("not hot");
}

TEST_F(TCltFoldersTest, BatchUpdateIgnoresEventsAndReloadsOnceAtItsEnd) {
  TakeClient();
  TZuEvent Begin(zuEventBatchUpdateBegin);
  // The begin and end events are handed straight to the cache, while the add between them takes
  // the normal way through a transaction.
  Cache().HandleServerEvents(Begin);
  const int32_t A = AddUserFolder(zuOutlookRootFolder, u"During batch");
  // The catalog already holds the folder; only the cache lags behind until the end event makes it
  // load again.
  EXPECT_EQ(Cache().HashFind(A, 0), nullptr) << "ignored during the batch";
  TZuEvent End(zuEventBatchUpdateEnd);
  Cache().HandleServerEvents(End);
  auto Seen = TakeClient();
  // Exactly two events: one reload told in two phases, and no separate add for the folder made
  // during the batch.
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(std::get<0>(Seen[0]), cltEventFolderReloadPhase1);
  EXPECT_EQ(std::get<0>(Seen[1]), cltEventFolderReloadPhase2);
  EXPECT_NE(Cache().HashFind(A, 0), nullptr);
  ExpectSameAsFreshLoad("after the batch");
}

TEST_F(TCltFoldersTest, ChildBeforeParentMakesAPlaceholderAndDuplicatesAreRefused) {
  // A local cache that is never loaded, so it holds nothing but the folders handed to it here.
  TCltFolders Cache;
  auto Make = [](int32_t Id, int32_t Parent, const std::u16string& Name) {
    auto F = std::make_unique<TCltFolder>();
    F->FolderId = Id;
    F->ParentFolderId = Parent;
    F->FolderType = zuSyncUserFolder;
    F->FolderName = Name;
    return F;
  };
  // Child 2001 names parent 2000 before that folder is known, so a node with a null Folder is made
  // for 2000. Once the parent arrives, the child must already hang below it.
  Cache.DataLoadCallback(Make(2001, 2000, u"Child"));
  ASSERT_NE(Cache.HashFind(2000, 0), nullptr);
  EXPECT_EQ(Cache.HashFind(2000, 0)->Folder, nullptr) << "a placeholder";
  Cache.DataLoadCallback(Make(2000, 1, u"Parent"));
  EXPECT_EQ(Cache.HashFindFolder(2000, 0)->FolderName, u"Parent");
  EXPECT_EQ(Cache.HashFind(2000, 0)->FirstChild->FolderId, 2001);
  // Unlike the placeholder, 2001 already has its folder, so a second one with the same id throws.
  EXPECT_THROW(Cache.DataLoadCallback(Make(2001, 2000, u"Again")), ELumException);
  // Ids 9,999 apart share a bucket and stay apart.
  Cache.DataLoadCallback(Make(2001 + 9999, 2000, u"Same bucket"));
  // Both 12000 and 2001 are looked up, because a search that took the first node of the bucket
  // would return the wrong folder for one of them.
  EXPECT_EQ(Cache.HashFindFolder(2001 + 9999, 0)->FolderName, u"Same bucket");
  EXPECT_EQ(Cache.HashFindFolder(2001, 0)->FolderName, u"Child");
}

TEST_F(TCltFoldersTest, PathsAndWalksUpAndDown) {
  const int32_t A = AddUserFolder(zuOutlookRootFolder, u"Top");
  const int32_t B = AddUserFolder(A, u"Inner");
  EXPECT_EQ(Cache().GetFolderPath(A, 0, true, false), u"Top") << "directly below a root";
  // With the third argument false the path leaves out the folder itself: Top\Inner gives Top.
  EXPECT_EQ(Cache().GetFolderPath(B, 0, false, false), u"Top");
  // An unknown id gives an empty path and no exception.
  EXPECT_EQ(Cache().GetFolderPath(999999, 0, true, true), u"");
  EXPECT_EQ(Cache().GetRootFolder(B, 0)->FolderId, zuOutlookRootFolder);
  std::vector<TCltFolder*> List;
  // A has the wanted type as well, so a search that included its start would return two folders.
  Cache().GetAllFoldersOfType(A, 0, TteZuFolderType{zuSyncUserFolder}, List);
  ASSERT_EQ(List.size(), 1u) << "never the start folder itself";
  EXPECT_EQ(List[0]->FolderId, B);
}

TEST_F(TCltFoldersTest, ClearUnregistersFromTheRouter) {
  const size_t Before = Router->RegistrationCount();
  Cache().Clear();
  EXPECT_EQ(Router->RegistrationCount(), Before - 1);
  EXPECT_EQ(Cache().NodeCount(), 0u);
  // The cache no longer hears the router, so this folder reaches the catalog but not the cache.
  const int32_t A = AddUserFolder(zuOutlookRootFolder, u"Unseen");
  EXPECT_EQ(Cache().HashFind(A, 0), nullptr);
}

}  // namespace
