// The folder tree's rules without widgets, on a scratch catalog's folder cache: orders, the
// find filter, the view state, the node hash and the folder events.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtils.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltFolderTreeLogic.h"
#include "ZuS/Txn/TxnAddress.h"
#include "tests/ZuC/CltFolderTreeSupport.h"

namespace {

// The widget's side as the logic drives it: what it was told, and a top node and column width
// it keeps.
class TRecordingTreeView : public ICltFolderTreeView {
 public:
  void BeginUpdate() override { ++FBegins; }
  void EndUpdate() override { ++FEnds; }
  void SetFindBoxText(const std::u16string& S) override { FFindBox = S; }
  TCltFolderTreeNode* GetTopNode() override { return FTop; }
  void SetTopNode(TCltFolderTreeNode* Node) override { FTop = Node; }
  int GetLocationFittedWidth() override { return 57; }

  int FBegins = 0, FEnds = 0;
  std::u16string FFindBox;
  TCltFolderTreeNode* FTop = nullptr;
};

class TCltFolderTreeLogicTest : public TCltFolderPaneTest {
 protected:
  void SetUp() override {
    TCltFolderPaneTest::SetUp();
    // Current > Abbey, Cabot, Zoë, Laboratory (group) > Smith, Friends (group) > Grabowski
    Abbey = AddCorresp(u"Abbey");
    Cabot = AddCorresp(u"Cabot");
    Zoe = AddCorresp(u"Zoë");
    Lab = AddGroup(u"Laboratory");
    Smith = AddCorresp(u"Smith", Lab);
    Friends = AddGroup(u"Friends");
    Grabowski = AddCorresp(u"Grabowski", Friends);
  }
  void TearDown() override {
    FTrees.clear();
    TCltFolderPaneTest::TearDown();
  }

  // A correspondents tree registered with the cache's events; refresh requests are recorded.
  TCltFolderTreeLogic& NewTree(const std::vector<std::string>& State = {}) {
    FTrees.push_back(std::make_unique<TCltFolderTreeLogic>());
    TCltFolderTreeLogic& T = *FTrees.back();
    T.SetView(&FView);
    T.FOnRefreshContent = [this](TeCltRefresh R) { FRefreshes.push_back(R); };
    T.Initialize(cltViewCorresp);
    T.Load(zuCorrespRootFolder, 0, 0, State, false);
    return T;
  }
  // Names of the nodes whose own flag and ancestors' flags are visible (expansion ignored).
  static std::vector<std::string> VisibleNames(TCltFolderTreeLogic& T) {
    std::vector<std::string> Names;
    for (TCltFolderTreeNode* N = T.GetNext(T.Root()); N; N = T.GetNext(N))
      if (TCltFolderTreeLogic::IsShown(N)) Names.push_back(Utf16ToUtf8(N->Folder()->FolderName));
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  static std::string Name(int32_t iFolderId) { return Utf16ToUtf8(Cached(iFolderId)->FolderName); }

  int32_t Abbey = 0, Cabot = 0, Zoe = 0, Lab = 0, Smith = 0, Friends = 0, Grabowski = 0;
  TRecordingTreeView FView;
  std::vector<TeCltRefresh> FRefreshes;
  std::vector<std::unique_ptr<TCltFolderTreeLogic>> FTrees;
};

TEST_F(TCltFolderTreeLogicTest, TreeOrderNestsFoldersAndTheFlatOrdersListOnlyLeaves) {
  TCltFolderTreeLogic& T = NewTree();
  T.ExpandAll();
  const std::vector<std::string> Tree = ShownNames(T);
  const auto At = [&](const std::string& S) { return std::find(Tree.begin(), Tree.end(), S) - Tree.begin(); };
  ASSERT_LT(size_t(At("    Smith")), Tree.size()) << "a correspondent two levels below the root";
  EXPECT_EQ(At("    Smith"), At("  Laboratory") + 1) << "below its group";
  EXPECT_EQ(At("    Grabowski"), At("  Friends") + 1);
  EXPECT_EQ(T.HashFind(zuCorrespRootFolder), T.Root()) << "the root's id finds the invisible root";

  // Alphabetical: one flat list without groups and system folders, each with its place.
  T.SetOrderFromButton(zuFolderSortAlpha);
  EXPECT_EQ(ShownNames(T), (std::vector<std::string>{"Abbey", "Cabot", "Grabowski", "Smith", "Zoë"}));
  EXPECT_EQ(T.GetLocation(T.HashFind(Smith)), Cache().GetFolderPath(Lab, 0, true, false));
  EXPECT_NE(T.GetLocation(T.HashFind(Smith)).find(u"\\Laboratory"), std::u16string::npos);
  EXPECT_EQ(T.FSortDirection, zuSortAscending);

  // Recently used: most recent first, descending.
  SetMru(Zoe, 46000);
  SetMru(Abbey, 45000);
  SetMru(Smith, 46500);
  T.SetOrderFromButton(zuFolderSortDate);
  EXPECT_EQ(T.FSortDirection, zuSortDescending);
  EXPECT_EQ(ShownNames(T), (std::vector<std::string>{"Smith", "Zoë", "Abbey", "Cabot", "Grabowski"}));
  const int32_t Reloads = T.FReloadCount;
  T.SetOrderFromButton(zuFolderSortDate);
  EXPECT_EQ(T.FReloadCount, Reloads) << "the pressed button reloads nothing";
}

TEST_F(TCltFolderTreeLogicTest, FindFilterHidesNonMatchesKeepsAncestorsAndMovesTheFocus) {
  struct Case {
    std::u16string Typed;
    std::vector<std::string> Visible;  // besides the system folders that hold them
    const char* Why;
  };
  const Case Cases[] = {
      {u"AB", {"Abbey", "Cabot", "Friends", "Grabowski", "Laboratory"}, "capitals match small letters; Friends holds a match"},
      {u"  ab ", {"Abbey", "Cabot", "Friends", "Grabowski", "Laboratory"}, "blanks round the text are trimmed"},
      {u"ZOË", {"Zoë"}, "non-ASCII letters are lower-cased too"},
      {u"ith", {"Laboratory", "Smith"}, "any place in the name"},
  };
  for (const Case& C : Cases) {
    TCltFolderTreeLogic& T = NewTree();
    T.FindTextChanged(C.Typed);
    std::vector<std::string> Leaves;
    for (const std::string& N : VisibleNames(T))
      if (N != Name(zuCorrespCurrentSystemFolder)) Leaves.push_back(N);
    EXPECT_EQ(Leaves, C.Visible) << C.Why;
    EXPECT_TRUE(T.FFindEnabled) << C.Why;
    EXPECT_TRUE(T.GetFilterBackgroundActive()) << C.Why;
  }
}

TEST_F(TCltFolderTreeLogicTest, BlanksEmptyTheBoxAndAHiddenFocusMovesToTheNearestDetailFolder) {
  TCltFolderTreeLogic& T = NewTree();
  ASSERT_NE(T.FocusFolder(Zoe), nullptr);
  T.FindTextChanged(u"   ");
  EXPECT_EQ(FView.FFindBox, u"") << "blanks alone empty the box";
  EXPECT_FALSE(T.FFindEnabled);
  EXPECT_EQ(FocusedName(T), "Zoë");

  T.FindTextChanged(u"ab");
  TCltFolder* F = T.GetFocusedFolder();
  ASSERT_NE(F, nullptr);
  EXPECT_TRUE(TCltFolderTreeLogic::IsShown(T.HashFind(F->FolderId)));
  EXPECT_EQ(F->FolderType, zuCorrespFolder) << "a detail folder, not a group: " << FocusedName(T);

  FRefreshes.clear();
  T.FindTextChanged(u"nothing like it");
  EXPECT_EQ(T.GetFocusedFolder(), nullptr);
  EXPECT_EQ(FRefreshes, std::vector<TeCltRefresh>{cltDelayedRefresh}) << "the list is told nothing is focused";

  T.ClearFind();
  EXPECT_FALSE(T.GetFilterBackgroundActive());
  EXPECT_EQ(VisibleNames(T).size(), size_t(T.NodeCount()));
}

TEST_F(TCltFolderTreeLogicTest, ViewStateRoundTripsOrderFocusExpansionsTopFindTextAndWidth) {
  TCltFolderTreeLogic& A = NewTree();
  A.CollapseAll();
  A.ExpandFolder(zuCorrespCurrentSystemFolder, true);
  A.ExpandFolder(Friends, true);
  A.FocusFolder(Zoe);
  A.FindTextChanged(u"Zoë");
  FView.FTop = A.HashFind(zuCorrespCurrentSystemFolder);
  FView.FLocationWidth = 133;
  std::vector<std::string> State;
  A.SaveState(State);
  ASSERT_GE(State.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(State.begin(), State.begin() + 6),
            (std::vector<std::string>{"a=0", "b=0", "c=" + std::to_string(Zoe),
                                      "d=" + std::to_string(zuCorrespCurrentSystemFolder), "e=Zoë", "f=133"}));
  const std::vector<std::string> Plus(State.begin() + 6, State.end());
  EXPECT_NE(std::find(Plus.begin(), Plus.end(), "+=" + std::to_string(Friends)), Plus.end());
  EXPECT_EQ(std::find(Plus.begin(), Plus.end(), "+=" + std::to_string(Lab)), Plus.end());

  // Through the registry's comma text, as the view stores it.
  const std::vector<std::string> Stored = ZuCommaTextToStrings(ZuStringsToCommaText(State));
  FView = TRecordingTreeView();
  TCltFolderTreeLogic& B = NewTree(Stored);
  EXPECT_EQ(FocusedName(B), "Zoë");
  EXPECT_EQ(FView.FFindBox, u"Zoë");
  EXPECT_EQ(B.FFindText, u"zoë");
  EXPECT_TRUE(B.HashFind(Friends)->bExpanded);
  EXPECT_FALSE(B.HashFind(Lab)->bExpanded) << "only the saved expansions";
  EXPECT_EQ(FView.FTop, B.HashFind(zuCorrespCurrentSystemFolder));
  EXPECT_EQ(FView.FLocationWidth, 133);

  // Fewer than five entries clear the find box; a width of 0 fits the column to its caption.
  B.FindTextChanged(u"ab");
  B.RestoreState({"a=0", "b=0", "c=" + std::to_string(Abbey), "d=0"}, false);
  EXPECT_EQ(FView.FFindBox, u"");
  EXPECT_EQ(FocusedName(B), "Abbey");
  B.RestoreState({"a=1", "b=0", "c=999999", "d=0", "e=", "f=0"}, false);
  EXPECT_EQ(FView.FLocationWidth, 57);
  EXPECT_EQ(B.FFolderSort, zuFolderSortAlpha);
  EXPECT_NE(B.GetFocusedFolder(), nullptr) << "a focus id no longer in the tree focuses the first folder";
}

TEST_F(TCltFolderTreeLogicTest, ASavedStateInAFlatOrderKeepsEarlierExpansionEntries) {
  TCltFolderTreeLogic& T = NewTree({"a=0", "b=0", "c=0", "d=0", "e=", "f=0", "+=" + std::to_string(Friends)});
  std::vector<std::string> State = {"a=0", "b=0", "c=0", "d=0", "e=", "f=0", "+=" + std::to_string(Friends)};
  T.SetOrderFromButton(zuFolderSortAlpha);
  T.SaveState(State);
  EXPECT_EQ(State[0], "a=1");
  EXPECT_EQ(State.back(), "+=" + std::to_string(Friends)) << "the flat orders write no expansions and keep old ones";
  // Back to tree order: the reload's state is not empty, so no default expansion applies;
  // only the focused folder's ancestors open.
  T.FocusFolder(Smith);
  T.SetOrderFromButton(zuFolderSortTree);
  EXPECT_FALSE(T.HashFind(Friends)->bExpanded);
  EXPECT_TRUE(T.HashFind(Lab)->bExpanded);
  EXPECT_EQ(FocusedName(T), "Smith");
}

TEST_F(TCltFolderTreeLogicTest, DeletingAFolderTakesItsWholeSubtreeOutOfTheHash) {
  TCltFolderTreeLogic& T = NewTree();
  const int32_t Inner = AddGroup(u"Inner", Friends);
  const int32_t Deep = AddCorresp(u"Deep", Inner);
  ASSERT_NE(T.HashFind(Deep), nullptr);
  // The cache still holds the subfolders when it reports their parent's deletion.
  T.HandleFolderEvents(cltEventFolderDelete, Cache().HashFind(Friends, 0));
  for (int32_t Id : {Friends, Grabowski, Inner, Deep}) EXPECT_EQ(T.HashFind(Id), nullptr) << "folder " << Id;
  EXPECT_NE(T.HashFind(Abbey), nullptr);
  // A folder added later with the same bucket is still found.
  const int32_t Later = AddCorresp(u"Later");
  EXPECT_NE(T.HashFind(Later), nullptr);
}

TEST_F(TCltFolderTreeLogicTest, FolderEventsAddDeleteAndIgnoreOtherViews) {
  TCltFolderTreeLogic& T = NewTree({"a=1"});
  const int32_t Baker = AddCorresp(u"Baker");
  EXPECT_EQ(ShownNames(T), (std::vector<std::string>{"Abbey", "Baker", "Cabot", "Grabowski", "Smith", "Zoë"}))
      << "an added correspondent appears at its sorted place";
  ASSERT_NE(T.HashFind(Baker), nullptr);

  T.FocusFolder(Baker);
  FRefreshes.clear();
  DeleteFolder(Baker);
  EXPECT_EQ(FocusedName(T), "Cabot") << "the next visible sibling";
  EXPECT_EQ(FRefreshes, std::vector<TeCltRefresh>{cltForcedRefresh});
  EXPECT_EQ(T.HashFind(Baker), nullptr);

  // Deleting the last one focuses the previous sibling.
  T.FocusFolder(Zoe);
  DeleteFolder(Zoe);
  EXPECT_EQ(FocusedName(T), "Smith");

  const std::vector<std::string> Before = ShownNames(T);
  TrCltFolderNode Other;
  Other.FolderId = Abbey;
  Other.UserView = 1;
  Other.Folder = Cached(Abbey);
  T.HandleFolderEvents(cltEventFolderDelete, &Other);
  EXPECT_EQ(ShownNames(T), Before) << "an event of another user view changes nothing";
  EXPECT_EQ(FView.FBegins, FView.FEnds) << "every update was closed";
}

// A folder added goes straight to its sorted place among its siblings (no sort of them all):
// after adds in any order, names that collate alike among them, every order's siblings are as
// a whole sort leaves them, and each node knows its place.
TEST_F(TCltFolderTreeLogicTest, FoldersAddedOneByOneStandAsAWholeSortPutsThem) {
  struct Case {
    const char* State;
    const char* Why;
  };
  const Case Cases[] = {{"", "the tree order"}, {"a=1", "a flat order"}};
  const char16_t* Names[] = {u"Mills", u"abbot", u"Zed", u"mills", u"Baker", u"Ärzte", u"baker", u"Mills", u"Young", u"Aaron"};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    TCltFolderTreeLogic& T = NewTree({C.State});
    for (const char16_t* N : Names) AddCorresp(N);
    for (const char16_t* N : Names) AddCorresp(N, Lab);
    std::vector<TCltFolderTreeNode*> Added;
    for (TCltFolderTreeNode* N = T.GetNext(T.Root()); N; N = T.GetNext(N)) Added.push_back(N);
    for (TCltFolderTreeNode* N : Added) EXPECT_EQ(N->Parent->Children[N->Index()].get(), N);
    T.SortAll(T.FFolderSort, T.FSortDirection);
    std::vector<TCltFolderTreeNode*> Sorted;
    for (TCltFolderTreeNode* N = T.GetNext(T.Root()); N; N = T.GetNext(N)) Sorted.push_back(N);
    EXPECT_EQ(Added, Sorted);
  }
}

// A sort compares keys made once per folder (the collation keys of name and prefix, the
// store's flag), not the folders themselves: keys must compare as the folders do, and a sorted
// tree must stand as comparing its nodes pair by pair wants it, in every order and direction,
// for names that differ in accents, case, digits or punctuation, or collate alike.
TEST_F(TCltFolderTreeLogicTest, SortKeysOrderFoldersAsComparingThemPairByPair) {
  struct TName {
    const char16_t* Text;
    double Mru;  // equal times leave the recently used order to the names
    const char* Why;
  };
  const TName Names[] = {
      {u"émile", 45000, "an accent on the first letter"},
      {u"Emile", 45000, "only case and accent differ"},
      {u"emile", 45000, "collates alike with Emile"},
      {u"Ärzte", 46000, "an umlaut"},
      {u"Arzt", 46000, "a prefix of the name before"},
      {u"file10", 44000, "digits are characters, not numbers"},
      {u"file9", 44000, "after file10"},
      {u"FILE9", 44000, "case ignored"},
      {u"o'Brien", 0, "punctuation"},
      {u"OBrien", 0, "the same letters without it"},
      {u"Zz top", 0, "a blank"},
      {u"ß", 0, "sharp s"},
      {u"ss", 0, "what sharp s expands to"},
      {u"Ωmega", 0, "another script"},
      {u"123", 0, "digits before letters"},
      {u"-", 0, "punctuation alone"},
  };
  std::vector<int32_t> Ids = {Abbey, Cabot, Zoe, Lab, Smith, Friends, Grabowski};
  for (const TName& N : Names) {
    const int32_t Id = AddCorresp(N.Text, N.Mru == 46000 ? Lab : zuCorrespCurrentSystemFolder);
    if (N.Mru != 0) SetMru(Id, N.Mru);
    Ids.push_back(Id);
  }
  const auto Sign = [](int V) { return V < 0 ? -1 : V > 0 ? 1 : 0; };
  for (TeZuFolderSort eSort : {zuFolderSortTree, zuFolderSortAlpha, zuFolderSortDate}) {
    SCOPED_TRACE("order " + std::to_string(int(eSort)));
    for (int32_t IdA : Ids)
      for (int32_t IdB : Ids) {
        TCltFolder* A = Cached(IdA);
        TCltFolder* B = Cached(IdB);
        const int Want = eSort == zuFolderSortAlpha ? A->CompareAlpha(*B)
                         : eSort == zuFolderSortDate ? A->CompareDate(*B)
                                                     : A->CompareTree(*B);
        EXPECT_EQ(Sign(TCltFolder::CompareSortKeys(eSort, A->MakeSortKey(eSort), B->MakeSortKey(eSort))), Sign(Want))
            << Name(IdA) << " against " << Name(IdB);
      }
    for (TeZuSortDirection eDirection : {zuSortAscending, zuSortDescending}) {
      TCltFolderTreeLogic& T = NewTree();
      std::map<const TCltFolderTreeNode*, size_t> Was;
      for (TCltFolderTreeNode* N = T.GetNext(T.Root()); N; N = T.GetNext(N)) Was[N] = N->Index();
      T.SortAll(eSort, eDirection);
      // Siblings in order; those that compare alike where they stood before (a stable sort).
      for (TCltFolderTreeNode* P = T.Root(); P; P = T.GetNext(P))
        for (size_t I = 0; I < P->Children.size(); ++I)
          for (size_t J = I + 1; J < P->Children.size(); ++J) {
            const TCltFolderTreeNode* Before = P->Children[I].get();
            const TCltFolderTreeNode* After = P->Children[J].get();
            const int R = T.CompareNodes(Before, After);
            EXPECT_LE(R, 0) << Utf16ToUtf8(Before->Folder()->FolderName) << " before "
                            << Utf16ToUtf8(After->Folder()->FolderName) << ", direction " << int(eDirection);
            if (R == 0) {
              EXPECT_LT(Was[Before], Was[After]) << Utf16ToUtf8(Before->Folder()->FolderName);
            }
          }
    }
  }
}

// One delivery of many folder events (a synchronisation's commit) opens the tree update once
// and closes it once at the delivery's end, however many folders it adds, moves or removes;
// the tree then stands as the events one by one would leave it, and the focus moves as it did.
TEST_F(TCltFolderTreeLogicTest, OneDeliveryOfManyEventsIsOneUpdateWithTheTreeInOrder) {
  enum TeKind { Adds, Moves, RemoveFocused };
  struct Case {
    const char* Why;
    TeKind Kind;
    const char* State;
    const char* Focused;
  };
  const Case Cases[] = {
      {"adds into a shown parent", Adds, "", "Abbey"},
      {"adds into the A-Z list", Adds, "a=1", "Abbey"},
      {"moves between parents", Moves, "", "Abbott"},
      // The folder after it, added in the same delivery and not yet in its place.
      {"removal of the focused folder", RemoveFocused, "", "Abbeyfield"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    FTrees.clear();
    TCltFolderTreeLogic& T = NewTree({C.State});
    T.ExpandAll();
    T.FocusFolder(Abbey);
    const int BeginsBefore = FView.FBegins, EndsBefore = FView.FEnds;
    // The router brackets each delivery so; the commits inside deliver their own nested pairs.
    T.HandleFolderEvents(cltEventBeginUpdate, nullptr);
    std::vector<std::pair<int32_t, int32_t>> Placed;  // folder, the parent its node must have
    switch (C.Kind) {
      case Adds:
        for (const char16_t* N : {u"Yates", u"Abbott"}) Placed.emplace_back(AddCorresp(N), 0);
        for (const char16_t* N : {u"Mills", u"Aaron"}) Placed.emplace_back(AddCorresp(N, Lab), Lab);
        break;
      case Moves:
        // Abbey and the group Friends into the group Laboratory, as the cache relinks them.
        for (auto [Id, Parent] : {std::pair{Abbey, Lab}, std::pair{Friends, Lab}}) {
          TrCltFolderNode Moved;
          Moved.FolderId = Id;
          Moved.ParentId = uint32_t(Parent);
          Moved.Folder = Cached(Id);
          T.HandleFolderEvents(cltEventFolderMove, &Moved);
          Placed.emplace_back(Id, Parent);
        }
        break;
      case RemoveFocused:
        Placed.emplace_back(AddCorresp(u"Abbeyfield"), 0);
        DeleteFolder(Abbey);
        break;
    }
    EXPECT_EQ(FView.FBegins - BeginsBefore, 1) << "the update opens once";
    EXPECT_EQ(FView.FEnds, EndsBefore) << "and stays open until the delivery ends";
    T.HandleFolderEvents(cltEventEndUpdate, nullptr);
    EXPECT_EQ(FView.FEnds - EndsBefore, 1);

    for (auto [Id, Parent] : Placed) {
      TCltFolderTreeNode* Node = T.HashFind(Id);
      ASSERT_NE(Node, nullptr) << Name(Id);
      if (Parent != 0 && !T.IsFlatOrder()) {
        EXPECT_EQ(Node->Parent, T.HashFind(Parent)) << Name(Id);
      }
    }
    if (C.Kind == RemoveFocused) {
      EXPECT_EQ(T.HashFind(Abbey), nullptr);
    }
    std::vector<TCltFolderTreeNode*> Before;
    for (TCltFolderTreeNode* N = T.GetNext(T.Root()); N; N = T.GetNext(N)) Before.push_back(N);
    for (TCltFolderTreeNode* N : Before) EXPECT_EQ(N->Parent->Children[N->Index()].get(), N);
    T.SortAll(T.FFolderSort, T.FSortDirection);
    std::vector<TCltFolderTreeNode*> Sorted;
    for (TCltFolderTreeNode* N = T.GetNext(T.Root()); N; N = T.GetNext(N)) Sorted.push_back(N);
    EXPECT_EQ(Before, Sorted) << "every parent in order at the delivery's end";
    EXPECT_EQ(FocusedName(T), C.Focused);
  }
  EXPECT_EQ(FView.FBegins, FView.FEnds) << "every update was closed";
}

TEST_F(TCltFolderTreeLogicTest, GroupFoldersAreRenamedInPlaceAndCorrespondentsAreNot) {
  TCltFolderTreeLogic& T = NewTree();
  EXPECT_TRUE(T.CanEditNode(T.HashFind(Lab)));
  EXPECT_FALSE(T.CanEditNode(T.HashFind(Smith))) << "a name folder is renamed by its dialog";
  EXPECT_FALSE(T.CanEditNode(T.HashFind(zuCorrespCurrentSystemFolder)));
  T.NodeEdited(T.HashFind(Lab), u"Lab");
  EXPECT_EQ(Cached(Lab)->FolderName, u"Lab");
  EXPECT_EQ(ReadFolder(Lab).FolderName, u"Lab") << "renamed in the catalog";

  std::vector<TCltFolder*> Dialogs;
  TCltFolderTreeLogic::SetCorrespRenameDialog([&](TCltFolder* F) { Dialogs.push_back(F); });
  T.EditFolderName(Smith);
  EXPECT_EQ(Dialogs, std::vector<TCltFolder*>{Cached(Smith)});
}

TEST_F(TCltFolderTreeLogicTest, AMissingRootRaisesAfterLoadingWhatItCould) {
  TCltFolderTreeLogic T;
  try {
    T.Load(987654, 0, 0, {}, false);
    FAIL() << "no error";
  } catch (const ELumNamedError& E) {
    EXPECT_STREQ(E.what(), "Error loading folder tree data");
  }
}

TEST_F(TCltFolderTreeLogicTest, TheFolderFilterHidesFoldersButNotCurrentSearchInTheSearchView) {
  TCltFolderTreeLogic::SetFolderFilter([](TCltFolder* F) { return F->UnreadShortcuts == 0; }, [] { return true; });
  TCltFolderTreeLogic Search;
  Search.Initialize(cltViewSearch);
  Search.Load(zuVisibleSubtreeFolder, zuSearchRootFolder, 0, {}, false);
  EXPECT_TRUE(TCltFolderTreeLogic::IsShown(Search.HashFind(zuCurrentSearchFolder)));
  EXPECT_TRUE(Search.GetFilterBackgroundActive());
  TCltFolderTreeNode* First = Search.Root()->Children.front().get();
  EXPECT_EQ(First->Folder()->FolderId, zuSearchRootFolder) << "the exposed root is the first node";

  TCltFolderTreeLogic& Corresp = NewTree();
  EXPECT_FALSE(TCltFolderTreeLogic::IsShown(Corresp.HashFind(Abbey)));
  Corresp.FObeyGlobalFilter = false;
  Corresp.FilterFolders();
  EXPECT_TRUE(TCltFolderTreeLogic::IsShown(Corresp.HashFind(Abbey))) << "the picker ignores the filter bar";
}

// A correspondent moved from Current into a group: the cache and the tree follow the catalog.
// A correspondent made by the user (stamped with its modify time) moves with its address; an
// empty one the filing made (never stamped) is deleted by the move's write, address and all,
// as the catalog's auto-delete rule has it, and the client then shows it nowhere either.
TEST_F(TCltFolderTreeLogicTest, ACorrespondentMovedIntoAGroupFollowsTheCatalogInCacheAndTree) {
  struct Case {
    const char16_t* Name;
    bool bStamped, bAddress;
    bool bKept;
  };
  const Case Cases[] = {
      {u"Ames", true, true, true},
      {u"Bell", true, false, true},
      {u"Cole", false, true, false},
      {u"Dunn", false, false, false},
  };
  TCltFolderTreeLogic& T = NewTree();
  // Made after the tree loaded: the add event brings it in.
  const int32_t Work = AddGroup(u"Work");
  ASSERT_NE(T.HashFind(Work), nullptr);
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Name));
    TTxnNameFolderAdd Add;
    Add.ParentFolderCid = BuildFolderCid(zuCorrespCurrentSystemFolder);
    Add.LastName = C.Name;
    if (C.bStamped) Add.ModifyDateTime = UTCNow();
    Process(Add);
    const int32_t Id = Add.Data->FolderId;
    if (C.bAddress) {
      TTxnAddressAdd Address;
      Address.FolderCid = BuildFolderCid(Id);
      Address.NameSpace = "SMTP";
      Address.Address = Utf16ToUtf8(C.Name) + "@example.com";
      Process(Address);
      ProcessAddressQueue(FSession);
    }
    ASSERT_NE(T.HashFind(Id), nullptr);
    T.FocusFolder(Id);

    Cached(Id)->Move(Cached(Work), {zuEdit, zuExecute});

    EXPECT_EQ(FolderExists(Id), C.bKept) << "the catalog";
    if (!C.bKept) {
      EXPECT_EQ(Cached(Id), nullptr) << "the cache";
      EXPECT_EQ(T.HashFind(Id), nullptr) << "the tree";
      EXPECT_NE(FocusedName(T), Utf16ToUtf8(C.Name));
      continue;
    }
    ASSERT_NE(Cached(Id), nullptr) << "the cache";
    EXPECT_EQ(Cached(Id)->ParentFolderId, Work);
    EXPECT_EQ(Cache().HashFind(Id, 0)->ParentId, uint32_t(Work)) << "linked under the group";
    EXPECT_EQ(Cache().HashFind(Work, 0)->FirstChild, Cache().HashFind(Id, 0));
    TCltFolderTreeNode* Node = T.HashFind(Id);
    ASSERT_NE(Node, nullptr) << "the tree";
    EXPECT_EQ(Node->Parent, T.HashFind(Work));
    EXPECT_EQ(ReadFolder(Id).ParentFolderId, Work);
    TTxnAddressRead Addresses;
    Addresses.FolderCid = BuildFolderCid(Id);
    Process(Addresses);
    EXPECT_EQ(Addresses.DataList.size(), C.bAddress ? 1u : 0u) << "the address moved with it";
  }
  T.ExpandAll();
  const std::vector<std::string> Shown = ShownNames(T);
  const auto At = [&](const std::string& S) { return std::find(Shown.begin(), Shown.end(), S) - Shown.begin(); };
  ASSERT_LT(size_t(At("  Work")), Shown.size());
  EXPECT_EQ(At("    Ames"), At("  Work") + 1) << "shown below the group";
  EXPECT_EQ(At("    Bell"), At("  Work") + 2);
  EXPECT_EQ(FView.FBegins, FView.FEnds) << "every update was closed";
}

}  // namespace
