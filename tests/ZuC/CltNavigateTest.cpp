/*
 * Checks how TCltNavigate records the places a user leaves and takes them back, using folders of
 * the real folder cache. A test focuses a folder, pushes the active view's place and pops it
 * again, then reads the result from the stacks, the docking manager's active and shown view ids,
 * and one log that the fake views and list share. The cache, the history and the docking manager
 * pointer outlive a single test, so the fixture sets them up and releases them around each one. A
 * push must come before the active view changes, or the wrong place is recorded.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltNavigate.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltTestSupport.h"

// The folder panes' history on a scratch catalog: places are folders of the folder cache, shown
// by fake folder views under a fake docking manager.

namespace {

// A folder view that focuses folders of the cache and records where the focus went.
class TFakeView : public TCltView {
 public:
  TFakeView(ICltDockingControl* Control, std::vector<std::string>& Log)
      : TCltView(Control), FLog(Log) {}
  void InternalRefresh(void*, void*, TeCltRefresh, bool) override {}
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  TCltFolder* GetFocusedFolder() override { return FFocused; }
  // Looks the folder up by its id alone. An id the cache does not hold returns false and leaves
  // the previous focus in place.
  bool FocusFolder(const TrZuCid& Cid) override {
    TCltFolder* Folder = TCltFolders::Instance().HashFindFolder(Cid.FolderId, 0);
    if (!Folder) return false;
    FFocused = Folder;
    return true;
  }
  void SetFocus(TeCltFocusId FocusId) override {
    FLog.push_back("focus view " + std::to_string(int(ContentId())) + "/" +
                   std::to_string(int(FocusId)));
  }

  // Records the restoring flag as it stands during the call, because by the time a test could
  // look, a restore would already be over.
  void SearchInFolder(TCltFolder* Folder) override {
    FLog.push_back("search in " + std::to_string(Folder->FolderId) + " restoring " +
                   std::to_string(TCltNavigate::Instance().RestoringState()));
  }
  void NewSearch() override { FLog.push_back("new search"); }

  std::vector<std::string>& FLog;
  // Points into the folder cache and owns nothing, so a test that deletes the focused folder has
  // to null it by hand.
  TCltFolder* FFocused = nullptr;
};

// A message list that records where the focus went.
class TFakeList : public TCltList {
 public:
  TFakeList(ICltDockingControl* Control, std::vector<std::string>& Log)
      : TCltList(Control), FLog(Log) {}
  void InternalRefresh(void*, void*, TeCltRefresh, bool) override {}
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  void SetFocus(TeCltFocusId FocusId) override {
    FLog.push_back("focus list/" + std::to_string(int(FocusId)));
  }
  std::vector<std::string>& FLog;
};

// Keeps two traces apart: FActive is the view now in front, while FShown lists the ShowView calls
// in order. ActivateView changes only the first, so an empty FShown proves that no view was shown
// even if the active id is unchanged.
class TFakeDockingManager : public ICltDockingManager {
 public:
  TCltView* GetActiveView() override { return GetView(FActive); }
  TCltContent* GetActiveContent() override { return GetActiveView(); }
  TeCltContentId GetActiveContentId() override { return FActive; }
  TCltView* GetView(TeCltContentId Id) override {
    auto It = FViews.find(Id);
    return It == FViews.end() ? nullptr : It->second;
  }
  // When the id has no name, Name is left untouched and only the result tells the caller.
  bool GetDockingTabName(TeCltContentId Id, std::u16string& Name) override {
    auto It = FNames.find(Id);
    if (It == FNames.end()) return false;
    Name = It->second;
    return true;
  }
  void ActivateView(TeCltContentId Id) override { FActive = Id; }
  void ShowView(TeCltContentId Id) override {
    FShown.push_back(Id);
    FActive = Id;
  }
  bool IsPreviewVisible() override { return true; }

  std::map<TeCltContentId, TCltView*> FViews;
  std::map<TeCltContentId, std::u16string> FNames;
  TeCltContentId FActive = cltContentNoId;
  std::vector<TeCltContentId> FShown;
};

class TCltNavigateTest : public TCltCatalogTest {
 protected:
  // The base class goes first because Load reads through ReadSession. Freeing the singleton drops
  // history left by an earlier test, and the manager is installed last, once its views and names
  // are filled in.
  void SetUp() override {
    TCltCatalogTest::SetUp();
    TCltFolders::Instance().Load(ReadSession);
    TCltNavigate::FreeSingleton();
    TCltNavigate::SetNavigationChanged([this] { ++FChanged; });
    FManager.FViews = {{cltViewCorresp, &FCorresp}, {cltViewSearch, &FSearch}};
    FManager.FNames = {{cltViewCorresp, u"Correspondents"}, {cltViewSearch, u"Search"}};
    FManager.FActive = cltViewCorresp;
    TCltContent::SetDockingManager(&FManager);
  }
  // The callback captures this and the docking manager is a member, so both are unhooked before
  // the fixture's members are destroyed.
  void TearDown() override {
    TCltContent::SetDockingManager(nullptr);
    TCltNavigate::SetNavigationChanged(nullptr);
    TCltNavigate::FreeSingleton();
    TCltCatalogTest::TearDown();
  }
  static TCltNavigate& History() { return TCltNavigate::Instance(); }
  // Moves the user to a folder in a view (as a click would) after recording the place left.
  void GoTo(TFakeView& View, int32_t iFolderId) {
    // Pushes while the old view is still active and still focused on its old folder. Done after
    // the next two lines, it would record the destination instead of the place left.
    History().PushState(FManager.GetActiveView());
    FManager.FActive = View.ContentId();
    ASSERT_TRUE(View.FocusFolder(BuildFolderCid(iFolderId))) << iFolderId;
  }
  int32_t AddGroup(const std::u16string& Name) {
    TTxnFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(zuCorrespNewSystemFolder);
    Txn.FolderName = Name;
    Txn.FolderType = zuCorrespGroupFolder;
    Txn.DuplicateTypes = {zuCorrespGroupFolder};
    Process(Txn);
    // The id is read from the transaction's data after Process has run; callers then find the new
    // folder in the cache under that id.
    return Txn.Data->FolderId;
  }
  // The folder must be in the cache, as the lookup result is used directly.
  static std::u16string NameOf(int32_t iFolderId) {
    return TCltFolders::Instance().HashFindFolder(iFolderId, 0)->FolderName;
  }

  // Declared before the views, which keep a reference to it; the controls also precede the views
  // that take their addresses. Members are built in this order and destroyed in reverse.
  std::vector<std::string> FLog;
  TFakeDockingControl FCorrespControl{cltViewCorresp, cltContentView, u"Correspondents"};
  TFakeDockingControl FSearchControl{cltViewSearch, cltContentView, u"Search"};
  TFakeView FCorresp{&FCorrespControl, FLog};
  TFakeView FSearch{&FSearchControl, FLog};
  TFakeDockingManager FManager;
  int FChanged = 0;
};

TEST_F(TCltNavigateTest, TheSamePlaceTwiceIsOneStateAndTheStackKeepsTheNewestHundred) {
  FCorresp.FocusFolder(BuildFolderCid(zuCorrespNewSystemFolder));
  History().PushState(&FCorresp);
  History().PushState(&FCorresp);
  ASSERT_EQ(History().BackStack().size(), 1u);
  EXPECT_EQ(History().BackStack()[0]->FFolderId, uint32_t(zuCorrespNewSystemFolder));
  EXPECT_EQ(FChanged, 2) << "the commands are refreshed after every push";

  // 101 different places: alternate views so that no two neighbours are the same place.
  History().Clear();
  // The pairs repeat every four steps: Correspondents/New, Search/New, Correspondents/Current,
  // Search/Current. Push 101 drops the one from i = 0, so the oldest entry left is from i = 1, a
  // Search place. The newest sits at index 0 and the oldest at the back.
  for (int i = 0; i < 101; ++i) {
    TFakeView& View = i % 2 ? FSearch : FCorresp;
    View.FocusFolder(BuildFolderCid(i % 4 < 2 ? zuCorrespNewSystemFolder : zuCorrespCurrentSystemFolder));
    History().PushState(&View);
  }
  ASSERT_EQ(History().BackStack().size(), 100u);
  EXPECT_EQ(History().BackStack().back()->FViewId, cltViewSearch) << "the first place is gone";
  EXPECT_EQ(History().MaxStackSize(), 100);
}

TEST_F(TCltNavigateTest, BackThenForwardReturnsAndAnyPushClearsTheForwardStack) {
  FCorresp.FocusFolder(BuildFolderCid(zuCorrespNewSystemFolder));
  GoTo(FCorresp, zuCorrespCurrentSystemFolder);
  GoTo(FSearch, zuCurrentSearchFolder);
  // The newest entry is Correspondents on the Current folder, above Correspondents on the New
  // folder; the hint describes the newest.
  ASSERT_EQ(History().BackStack().size(), 2u);
  EXPECT_EQ(History().GetHint(cltNavigateBack),
            "Back to Correspondents [" + Utf16ToUtf8(NameOf(zuCorrespCurrentSystemFolder)) + "]");
  EXPECT_EQ(History().GetHint(cltNavigateForward), "Forward");

  History().PopState(cltNavigateBack);
  EXPECT_EQ(FManager.FActive, cltViewCorresp);
  EXPECT_EQ(FCorresp.FFocused->FolderId, zuCorrespCurrentSystemFolder);
  ASSERT_EQ(History().ForwardStack().size(), 1u);
  EXPECT_EQ(History().ForwardStack()[0]->FViewId, cltViewSearch) << "the place left by Back";
  EXPECT_EQ(History().ForwardStack()[0]->FFolderId, uint32_t(zuCurrentSearchFolder));
  EXPECT_FALSE(History().RestoringState());

  // Forward pushes the place it leaves back onto the back stack, so that stack grows from one
  // entry to two again.
  History().PopState(cltNavigateForward);
  EXPECT_EQ(FManager.FActive, cltViewSearch);
  EXPECT_EQ(FSearch.FFocused->FolderId, zuCurrentSearchFolder);
  EXPECT_TRUE(History().ForwardStack().empty());
  ASSERT_EQ(History().BackStack().size(), 2u);
  EXPECT_EQ(History().BackStack()[0]->FFolderId, uint32_t(zuCorrespCurrentSystemFolder));

  History().PopState(cltNavigateBack);
  ASSERT_FALSE(History().ForwardStack().empty());
  GoTo(FCorresp, zuCorrespDormantSystemFolder);
  EXPECT_TRUE(History().ForwardStack().empty()) << "a new place ends the forward history";
}

TEST_F(TCltNavigateTest, BackWithNothingBehindDoesNothing) {
  FCorresp.FocusFolder(BuildFolderCid(zuCorrespNewSystemFolder));
  History().PopState(cltNavigateBack);
  EXPECT_TRUE(History().ForwardStack().empty());
  EXPECT_TRUE(FManager.FShown.empty());
  // The change callback is not called either when there is nothing to pop.
  EXPECT_EQ(FChanged, 0);
  EXPECT_FALSE(History().HasHistory(cltNavigateBack));
}

TEST_F(TCltNavigateTest, APlaceWhoseFolderWasDeletedReadsNotAvailableAndStillShowsItsView) {
  const int32_t iGroup = AddGroup(u"Projects");
  // Makes Search the place that the first GoTo records, so the group ends up on top only after the
  // second GoTo.
  FManager.FActive = cltViewSearch;
  FSearch.FocusFolder(BuildFolderCid(zuCurrentSearchFolder));
  GoTo(FCorresp, iGroup);
  GoTo(FSearch, zuCurrentSearchFolder);
  ASSERT_EQ(History().BackStack()[0]->FFolderId, uint32_t(iGroup));
  EXPECT_EQ(History().BackStack()[0]->GetDescription(), "Correspondents [Projects]");

  TTxnFolderDelete Delete;
  Delete.FolderCid = BuildFolderCid(iGroup);
  Process(Delete);
  ASSERT_EQ(TCltFolders::Instance().HashFindFolder(iGroup, 0), nullptr);
  FCorresp.FFocused = nullptr;  // as the real view does when its focused folder goes
  // A copy is described, so the FIsValid checked below belongs to the copy and the stacked entry
  // stays as it was for the pop that follows.
  TCltNavigateState Described = *History().BackStack()[0];
  EXPECT_EQ(Described.GetDescription(), "n/a");
  EXPECT_FALSE(Described.FIsValid) << "a place that has gone is no place any more";

  // Going back to it still shows its view, though no folder can be focused there.
  FManager.FShown.clear();
  History().PopState(cltNavigateBack);
  EXPECT_EQ(FManager.FShown, std::vector<TeCltContentId>{cltViewCorresp});
  EXPECT_EQ(FManager.FActive, cltViewCorresp);
  EXPECT_FALSE(History().RestoringState());
  // An invalid place restores nothing at all.
  History().FBackStack.push_front(std::make_unique<TCltNavigateState>(Described));
  FManager.FShown.clear();
  History().PopState(cltNavigateBack);
  EXPECT_TRUE(FManager.FShown.empty());
  EXPECT_EQ(FManager.FActive, cltViewCorresp);
}

TEST_F(TCltNavigateTest, SearchCommandsLeaveAPlaceBehindAndOpenTheSearchView) {
  FCorresp.FocusFolder(BuildFolderCid(zuCorrespCurrentSystemFolder));
  // "Search in this folder" on a correspondent.
  const int32_t iAnn = [&] {
    TTxnNameFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(zuCorrespCurrentSystemFolder);
    Txn.LastName = u"Ann";
    Process(Txn);
    return Txn.Data->FolderId;
  }();
  TCltFolders::Instance().HashFindFolder(iAnn, 0)->ExecuteAction(cltFolderSearchInFolder);
  EXPECT_EQ(FManager.FShown, std::vector<TeCltContentId>{cltViewSearch});
  ASSERT_EQ(History().BackStack().size(), 1u);
  EXPECT_EQ(History().BackStack()[0]->FViewId, cltViewCorresp) << "Back returns to the folder";
  EXPECT_FALSE(History().RestoringState());
  // The log order shows that the Search view, id 7, gets the focus before the search starts, and
  // the 0 shows that no restore was running.
  EXPECT_EQ(FLog, (std::vector<std::string>{"focus view 7/0",
                                            "search in " + std::to_string(iAnn) + " restoring 0"}));

  // A new search from the current search folder: the Search view's search panel takes it.
  FLog.clear();
  // Starts again from Correspondents, so that ending on Search proves the command switched views.
  FManager.FActive = cltViewCorresp;
  TCltFolders::Instance().HashFindFolder(zuCurrentSearchFolder, 0)->NewSearch(teZuAllActions);
  EXPECT_EQ(FLog, (std::vector<std::string>{"focus view 7/2", "new search"}));
  EXPECT_EQ(FManager.FActive, cltViewSearch);
}

TEST_F(TCltNavigateTest, GoToFolderShowsItsViewAndFocusesAsTheFolderWasLeft) {
  // Creates the configuration only if none exists, and the matching flag at the end finalizes only
  // what was created here.
  const bool bHadConfiguration = Configuration != nullptr;
  if (!bHadConfiguration) InitializeZuConfiguration();
  TFakeDockingControl ListControl(cltPaneList, cltContentList);
  TFakeList List(&ListControl, FLog);
  FCorresp.SetContent(&List);
  FManager.FActive = cltViewSearch;
  // Bound by reference, so the panel and focus set below are stored in the folder's own state,
  // where GoToFolder finds them.
  TCltNavigateState& Left =
      TCltFolders::Instance().HashFindFolder(zuCorrespDormantSystemFolder, 0)->GetNavigateState();
  Left.FPanelId = cltViewCorresp;
  Left.FFocusId = cltFocusViewFind;
  struct Case {
    bool MessageFocus;
    int32_t FolderId;
    std::string Focus;
    const char* Why;
  };
  // View 2 is Correspondents. The first case gives focus id 1, the cltFocusViewFind stored above;
  // the last has no cached folder to take a state from and ends at focus id 0.
  const Case Cases[] = {
      {false, zuCorrespDormantSystemFolder, "focus view 2/1", "where the folder was left"},
      {true, zuCorrespDormantSystemFolder, "focus list/1", "the option keeps the message list"},
      {false, 987654, "focus view 2/0", "a folder the view does not hold"},
  };
  for (const Case& C : Cases) {
    Configuration->KeepMessageFocus().SetAsBoolean(C.MessageFocus);
    Configuration->KeepMessageFocus().Write();
    FLog.clear();
    // Each case starts from Search with an empty log, so the active view and the single expected
    // focus entry come from this GoToFolder call alone.
    FManager.FActive = cltViewSearch;
    History().GoToFolder(BuildFolderCid(C.FolderId), cltViewCorresp);
    EXPECT_EQ(FManager.FActive, cltViewCorresp) << C.Why;
    EXPECT_EQ(FLog, std::vector<std::string>{C.Focus}) << C.Why;
  }
  // List is local while FCorresp belongs to the fixture, so the view lets go of it before it is
  // destroyed.
  FCorresp.SetContent(nullptr);
  if (!bHadConfiguration) FinalizeZuConfiguration();
}

}  // namespace
