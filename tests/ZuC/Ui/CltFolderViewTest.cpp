// The folder views of the folder pane offscreen, on a scratch catalog: the views a fresh catalog
// shows, the view state kept per catalog, the selection chain into a recording list, the
// status panel, and the search panel's runs. Pictures of the views go to the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QToolButton>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumUrl.h"
#include "Lum/LumDialogScript.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumRichTextResources.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltSync.h"
#include "ZuC/Ui/CltFolderTree.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuC/Ui/FrameSearch.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/ZuCUi.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/TxnWordIndex.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Mdv/MdvLocalFiles.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltFolderTreeSupport.h"

namespace {

// The docking manager as the views ask it: a chosen active view and the one message list.
class TFakeDockingManager : public ICltDockingManager {
 public:
  TCltView* GetActiveView() override { return FActive; }
  TCltContent* GetActiveContent() override { return FActive; }
  TeCltContentId GetActiveContentId() override { return FActive ? FActive->ContentId() : cltContentNoId; }
  TCltView* GetView(TeCltContentId Id) override {
    for (TCltView* V : FViews)
      if (V->ContentId() == Id) return V;
    return nullptr;
  }
  bool GetDockingTabName(TeCltContentId, std::u16string&) override { return false; }
  void ActivateView(TeCltContentId Id) override { FActive = GetView(Id); }
  void ShowView(TeCltContentId Id) override {
    FShown.push_back(Id);
    FActive = GetView(Id);
  }
  bool IsPreviewVisible() override { return false; }
  TCltContent* GetActiveList() override { return FList; }

  std::vector<TCltView*> FViews;
  TCltView* FActive = nullptr;
  TCltContent* FList = nullptr;
  std::vector<TeCltContentId> FShown;
};

class TBodyReader : public IAppIndexItemReader {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    Item.IndexStream = FBodies.at(Summary.MessageId);
    Item.IndexCrc = 1;
    return appIndexItemRead;
  }
  std::map<int32_t, std::u16string> FBodies;
};

// A key or a left click as a person gives it (press and release).
void KeyClick(QWidget* W, Qt::Key Key) {
  QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier);
  QKeyEvent Release(QEvent::KeyRelease, Key, Qt::NoModifier);
  QApplication::sendEvent(W, &Press);
  QApplication::sendEvent(W, &Release);
}
void MouseClick(QWidget* W, const QPoint& At) {
  const QPointF Local(At), Global(W->mapToGlobal(At));
  QMouseEvent Press(QEvent::MouseButtonPress, Local, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent Release(QEvent::MouseButtonRelease, Local, Global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(W, &Press);
  QApplication::sendEvent(W, &Release);
}

double GFixedNow = 46000.25;
double FixedNow() { return GFixedNow; }

class TCltFolderViewTest : public TCltFolderPaneTest {
 protected:
  void SetUp() override {
    InitializeZuW();
    TCltFolderPaneTest::SetUp();
    InitializeZuCUi();
    // Any dialog is answered by script, never shown (a test that expects one holds its own).
    FDialogs = std::make_unique<TLumDialogScript>();
    FClock.Register();
    TCltContent::SetDockingManager(&FDocking);
    TCltFolderView::SetStatusDisplay([this](const std::string& S) { FStatus.push_back(S); });
    FCatalog = std::make_unique<TCltCatalog>();
    FCatalog->FCatalogName = "Test Catalog";
    FListControl = std::make_unique<TFakeDockingControl>(cltPaneList, cltContentList, u"List");
    FList = std::make_unique<TRecordingContent>(FListControl.get(), FClock);
    FList->SetRefreshDelay(300);
    FDocking.FList = FList.get();
  }
  void TearDown() override {
    CloseViews();
    FList.reset();
    TCltContent::SetDockingManager(nullptr);
    TCltContent::SetRefreshTimerFactory(nullptr);
    FCatalog.reset();
    TAppIndexEngine::SetItemReader(nullptr);
    SetUTCNowFunc(nullptr);
    FinalizeZuCUi();
    EXPECT_TRUE(FDialogs->FExceptions.empty()) << "an unexpected error report";
    FDialogs.reset();
    TCltFolderPaneTest::TearDown();
  }

  // The three folder views, as the docking tabs make them when the catalog opens.
  void OpenViews() {
    const std::pair<TeCltContentId, const char16_t*> Tabs[] = {
        {cltViewCorresp, u"Correspondent"}, {cltViewSearch, u"Search"}, {cltViewOutlook, u"Outlook"}};
    for (const auto& [Id, Name] : Tabs) {
      FControls.push_back(std::make_unique<TFakeDockingControl>(Id, cltContentView, Name));
      std::unique_ptr<TCltView> View = TCltView::CreateView(FControls.back().get());
      ASSERT_NE(View, nullptr) << "the factory is registered by InitializeZuCUi";
      auto* Folder = dynamic_cast<TCltFolderView*>(View.release());
      ASSERT_NE(Folder, nullptr);
      FViews.emplace_back(Folder);
      FDocking.FViews.push_back(Folder);
      Folder->Widget()->resize(260, 360);
      Folder->Widget()->show();
    }
  }
  // The docking manager destroys the contents while the catalog closes.
  void CloseViews() {
    for (auto& V : FViews) V->Finalize();
    FDocking.FViews.clear();
    FDocking.FActive = nullptr;
    FViews.clear();
    FControls.clear();
  }
  TCltFolderView* View(TeCltContentId Id) { return static_cast<TCltFolderView*>(FDocking.GetView(Id)); }
  static TCltFolderTreeLogic& Logic(TCltFolderView* V) { return V->Frame()->FLogic; }
  static TCltFolderTree* Tree(TCltFolderView* V) { return V->Frame()->FTree; }

  // Outlook: a store with Inbox and Archive > 2025; correspondents Abbey, Cabot, Zoë.
  void MakeFolders() {
    Store = AddFolder(zuOutlookRootFolder, u"Personal Folders", zuSyncMessageStoreFolder);
    Inbox = AddFolder(Store, u"Inbox", zuSyncUserFolder);
    Archive = AddFolder(Store, u"Archive", zuSyncUserFolder);
    Year = AddFolder(Archive, u"2025", zuSyncUserFolder);
    Abbey = AddCorresp(u"Abbey");
    Cabot = AddCorresp(u"Cabot");
    Zoe = AddCorresp(u"Zoë");
  }

  // Files and indexes one message per body; Topics, when given, are their conversation topics.
  std::vector<int32_t> FileAndIndex(const std::vector<std::u16string>& Bodies,
                                    const std::vector<std::u16string>& Topics = {}) {
    auto Reader = std::make_shared<TBodyReader>();
    std::vector<int32_t> Ids;
    Run([&](TDbTables& T, TSrvSession*) {
      for (const std::u16string& Body : Bodies) {
        TDbDataSummary S = AddMessage(T, 45000 + double(Ids.size()), u"Subject");
        TDbDataDetail D;
        D.HasVData = true;
        D.MessageId = S.MessageId;
        if (Ids.size() < Topics.size()) {
          D.Topic = Topics[Ids.size()];
          D.TopicCrc = int32_t(D.Topic.size());
        }
        T.Detail->Add(D, dbDetailPrimaryKey);
        T.Detail->CheckResult();
        TAppIndexQueue::Queue(T, S.MessageId);
        Reader->FBodies[S.MessageId] = Body;
        Ids.push_back(S.MessageId);
      }
    });
    TAppIndexEngine::SetItemReader(Reader);
    TTxnWordIndexUpdate Index;
    Process(Index);
    return Ids;
  }
  std::set<int32_t> InFolder(int32_t iFolder) {
    std::set<int32_t> Result;
    for (const TDbDataShortcut& S : Shortcuts(iFolder)) Result.insert(S.MessageId);
    return Result;
  }

  int32_t Store = 0, Inbox = 0, Archive = 0, Year = 0, Abbey = 0, Cabot = 0, Zoe = 0;
  TCltManualClock FClock;
  TFakeDockingManager FDocking;
  std::unique_ptr<TCltCatalog> FCatalog;
  std::unique_ptr<TFakeDockingControl> FListControl;
  std::unique_ptr<TRecordingContent> FList;
  std::vector<std::unique_ptr<TFakeDockingControl>> FControls;
  std::vector<std::unique_ptr<TCltFolderView>> FViews;
  std::vector<std::string> FStatus;
  std::unique_ptr<TLumDialogScript> FDialogs;
};

TEST_F(TCltFolderViewTest, AFreshCatalogShowsCorrespondentsAlphabeticallyAndTheOthersInTreeOrder) {
  MakeFolders();
  OpenViews();
  TCltFolderView* Corresp = View(cltViewCorresp);
  EXPECT_EQ(Logic(Corresp).FFolderSort, zuFolderSortAlpha) << "the default state a=1";
  EXPECT_EQ(ShownNames(Logic(Corresp)), (std::vector<std::string>{"Abbey", "Cabot", "Zoë"}));
  EXPECT_FALSE(Tree(Corresp)->isHeaderHidden()) << "the flat look shows the header";
  EXPECT_FALSE(Tree(Corresp)->isColumnHidden(1));

  for (TCltFolderView* V : {View(cltViewSearch), View(cltViewOutlook)}) {
    TCltFolderTreeLogic& L = Logic(V);
    EXPECT_EQ(L.FFolderSort, zuFolderSortTree) << int(V->ContentId());
    EXPECT_TRUE(Tree(V)->isHeaderHidden());
    for (TCltFolderTreeNode* N = L.GetNext(L.Root()); N; N = L.GetNext(N))
      EXPECT_EQ(N->bExpanded, N->Folder()->GetIsExpandedDefault(zuFolderTreeInView))
          << "each folder's default expansion: " << Utf16ToUtf8(N->Folder()->FolderName);
  }
  TCltFolderTreeLogic& Outlook = Logic(View(cltViewOutlook));
  EXPECT_TRUE(Outlook.HashFind(Store)->bExpanded) << "the store folder is expanded";
  const QModelIndex StoreIndex = Tree(View(cltViewOutlook))->Model()->IndexOf(Outlook.HashFind(Store));
  ASSERT_TRUE(StoreIndex.isValid());
  EXPECT_TRUE(StoreIndex.data(Qt::FontRole).value<QFont>().bold()) << "the store folder is bold";
  EXPECT_TRUE(Tree(View(cltViewOutlook))->isExpanded(StoreIndex)) << "the widget shows the expansion";
  EXPECT_EQ(Logic(View(cltViewSearch)).Root()->Children.front()->Folder()->FolderId, zuSearchRootFolder);

  Logic(Corresp).FindTextChanged(u"ab");
  Corresp->Frame()->SetFindBoxText(u"ab");
  LumUiSavePicture(Corresp->Widget(), "FolderViewCorrespondentsFind.png");
  Logic(Corresp).ClearFind();
  Corresp->Frame()->SortButtons->button(zuFolderSortAlpha)->click();
  LumUiSavePicture(Corresp->Widget(), "FolderViewCorrespondentsAlpha.png");
  LumUiSavePicture(View(cltViewOutlook)->Widget(), "FolderViewOutlook.png");
  LumUiSavePicture(View(cltViewSearch)->Widget(), "FolderViewSearch.png");
}

// One delivery of many folder events lays the shown tree out once: one reset of its model, then
// the expansions, the selection and the rows as the events left the tree.
TEST_F(TCltFolderViewTest, OneDeliveryOfManyFolderEventsResetsTheShownTreeOnce) {
  enum TeKind { Adds, Moves, RemoveFocused };
  struct Case {
    const char* Why;
    TeKind Kind;
    const char* Focused;
  };
  const Case Cases[] = {
      {"adds into a shown parent", Adds, "2025"},
      {"moves between parents", Moves, "2025"},
      {"removal of the focused folder", RemoveFocused, "A001"},
  };
  MakeFolders();
  OpenViews();
  TCltFolderView* Outlook = View(cltViewOutlook);
  FDocking.FActive = Outlook;
  TCltFolderTreeLogic& T = Logic(Outlook);
  TCltFolderTree* Widget = Tree(Outlook);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    T.ExpandFolder(Store, true);
    T.ExpandFolder(Archive, true);
    T.FocusFolder(Year);
    QApplication::processEvents();
    int Resets = 0;
    const QMetaObject::Connection Counting =
        QObject::connect(Widget->model(), &QAbstractItemModel::modelAboutToBeReset, [&] { ++Resets; });
    T.HandleFolderEvents(cltEventBeginUpdate, nullptr);
    switch (C.Kind) {
      case Adds:
        for (int I = 40; I > 0; --I) {
          char Name[8];
          std::snprintf(Name, sizeof Name, "A%03d", I);
          AddFolder(Archive, Utf8ToUtf16(Name), zuSyncUserFolder);
        }
        break;
      case Moves:
        // Inbox into Archive, as the folder cache relinks it.
        {
          TrCltFolderNode Moved;
          Moved.FolderId = Inbox;
          Moved.ParentId = uint32_t(Archive);
          Moved.Folder = Cached(Inbox);
          T.HandleFolderEvents(cltEventFolderMove, &Moved);
        }
        break;
      case RemoveFocused:
        DeleteFolder(Year);
        break;
    }
    T.HandleFolderEvents(cltEventEndUpdate, nullptr);
    QObject::disconnect(Counting);
    QApplication::processEvents();
    EXPECT_EQ(Resets, 1);

    // The rows below Archive are its nodes in the logic's order, Archive stays open, and the
    // current row is the focused folder.
    TCltFolderTreeNode* ArchiveNode = T.HashFind(Archive);
    ASSERT_NE(ArchiveNode, nullptr);
    const QModelIndex ArchiveIndex = Widget->Model()->IndexOf(ArchiveNode);
    EXPECT_TRUE(Widget->isExpanded(ArchiveIndex));
    EXPECT_TRUE(Widget->isExpanded(Widget->Model()->IndexOf(T.HashFind(Store))));
    std::vector<std::string> Rows, Nodes;
    for (int R = 0; R < Widget->model()->rowCount(ArchiveIndex); ++R)
      Rows.push_back(Widget->model()->index(R, 0, ArchiveIndex).data().toString().toStdString());
    for (const auto& Child : ArchiveNode->Children) Nodes.push_back(Utf16ToUtf8(Child->Folder()->FolderName));
    EXPECT_EQ(Rows, Nodes);
    EXPECT_EQ(FocusedName(T), C.Focused);
    const QModelIndex Current = Widget->currentIndex();
    ASSERT_TRUE(Current.isValid());
    EXPECT_EQ(Current.data().toString().toStdString(), C.Focused);
    if (C.Kind == Moves) {
      EXPECT_EQ(T.HashFind(Inbox)->Parent, ArchiveNode);
    }
  }
}

TEST_F(TCltFolderViewTest, ReopeningRestoresEachViewsStateFromTheCatalogsViewState) {
  MakeFolders();
  for (int I = 0; I < 40; ++I) AddCorresp(u"Person " + Utf8ToUtf16(std::to_string(100 + I)));
  OpenViews();
  TCltFolderView* Corresp = View(cltViewCorresp);
  TCltFolderView* Outlook = View(cltViewOutlook);
  // Correspondents: a find text with a letter outside ASCII, the focus on it, a wider column.
  Logic(Corresp).FocusFolder(Zoe);
  Corresp->Frame()->EditFind->setText(QString::fromUtf8("Zoë"));
  Logic(Corresp).FindTextChanged(u"Zoë");
  Tree(Corresp)->header()->resizeSection(1, 140);
  // Outlook: Archive collapsed, 2025 focused (which opens Archive again), Inbox scrolled away.
  Logic(Outlook).ExpandFolder(Archive, false);
  Logic(Outlook).FocusFolder(Year);
  // Search: the current search folder focused.
  Logic(View(cltViewSearch)).FocusFolder(zuCurrentSearchFolder);
  // A long list: the top node of the alphabetical list is a later one.
  Logic(Corresp).ClearFind();
  Logic(Corresp).FocusFolder(Zoe);
  TCltFolderTreeNode* Later = Logic(Corresp).Root();
  for (int I = 0; I < 15; ++I) Later = Logic(Corresp).GetNextFullyVisible(Later);
  Tree(Corresp)->scrollTo(Tree(Corresp)->Model()->IndexOf(Later), QAbstractItemView::PositionAtTop);
  TCltFolderTreeNode* Top = Corresp->Frame()->GetTopNode();
  ASSERT_NE(Top, nullptr);
  const int32_t TopId = Top->Folder()->FolderId;
  ASSERT_NE(TopId, Abbey) << "scrolled";
  Corresp->Frame()->EditFind->setText(QString::fromUtf8("Zoë"));
  Logic(Corresp).FindTextChanged(u"Zoë");
  CloseViews();

  const std::string Saved = TZuCatalogRegistry::Instance().GetCatalogViewState("Test Catalog", "Correspondent");
  EXPECT_NE(Saved.find("e=Zoë"), std::string::npos) << Saved;
  EXPECT_NE(Saved.find("f=140"), std::string::npos) << Saved;

  OpenViews();
  Corresp = View(cltViewCorresp);
  Outlook = View(cltViewOutlook);
  // The docking tab gives each frame its parent once it has its size.
  std::vector<std::string> TabLog;
  TFakeControl Tab("tab", TabLog);
  for (TCltView* V : FDocking.FViews) V->SetParent(&Tab);
  EXPECT_EQ(Logic(Corresp).FFolderSort, zuFolderSortAlpha);
  EXPECT_EQ(FocusedName(Logic(Corresp)), "Zoë");
  EXPECT_EQ(Corresp->Frame()->EditFind->text(), QString::fromUtf8("Zoë"));
  EXPECT_EQ(Tree(Corresp)->header()->sectionSize(1), 140);
  EXPECT_EQ(FocusedName(Logic(Outlook)), "2025");
  EXPECT_TRUE(Logic(Outlook).HashFind(Archive)->bExpanded);
  EXPECT_EQ(Logic(View(cltViewSearch)).GetFocusedFolder()->FolderId, zuCurrentSearchFolder);

  // The top node comes back in tree and alphabetical order (without a find text hiding it).
  Logic(Corresp).ClearFind();
  std::vector<std::string> State;
  Corresp->Frame()->SaveState(State);
  State[3] = "d=" + std::to_string(TopId);
  Corresp->Frame()->RestoreState(State, false);
  ASSERT_NE(Corresp->Frame()->GetTopNode(), nullptr);
  EXPECT_EQ(Corresp->Frame()->GetTopNode()->Folder()->FolderId, TopId);
}

TEST_F(TCltFolderViewTest, KeysRefreshTheListOnceAfterTheDelayAndAClickAtOnce) {
  MakeFolders();
  OpenViews();
  TCltFolderView* Corresp = View(cltViewCorresp);
  FDocking.FActive = Corresp;
  TCltFolderTree* T = Tree(Corresp);
  Logic(Corresp).FocusFolder(Abbey);
  FClock.Advance(1000);
  FList->FRefreshes.clear();

  T->setFocus();
  for (int I = 0; I < 2; ++I) {
    KeyClick(T, Qt::Key_Down);
    FClock.Advance(100);
  }
  EXPECT_TRUE(FList->FRefreshes.empty()) << "not while the keys come";
  const int64_t LastMove = FClock.FNow - 100;
  FClock.Advance(400);
  ASSERT_EQ(FList->FRefreshes.size(), 1u);
  EXPECT_EQ(FList->FRefreshes[0].Time, LastMove + 300);
  EXPECT_EQ(FList->FRefreshes[0].Context, Cached(Zoe)) << "the last folder";
  EXPECT_EQ(FList->FRefreshes[0].Sender, Corresp);

  FList->FRefreshes.clear();
  const QRect Cell = T->visualRect(T->Model()->IndexOf(Logic(Corresp).HashFind(Cabot)));
  MouseClick(T->viewport(), Cell.center());
  ASSERT_EQ(FList->FRefreshes.size(), 1u) << "a click refreshes at once";
  EXPECT_EQ(FList->FRefreshes[0].Time, FClock.FNow);
  EXPECT_EQ(FList->FRefreshes[0].Context, Cached(Cabot));
  FClock.Advance(1000);
  EXPECT_EQ(FList->FRefreshes.size(), 1u) << "the delayed refresh of the focus change was dropped";

  // A view that is not the active one refreshes nothing.
  FDocking.FActive = View(cltViewOutlook);
  FList->FRefreshes.clear();
  KeyClick(T, Qt::Key_Up);
  MouseClick(T->viewport(), Cell.center());
  FClock.Advance(1000);
  EXPECT_TRUE(FList->FRefreshes.empty());
}

TEST_F(TCltFolderViewTest, StatusPanelTexts) {
  const struct {
    int32_t Shown, Total;
    const char* Text;
  } Cases[] = {
      {1, -1, "1 item"},  {5, -1, "5 items"}, {0, -1, "0 items"},
      {3, 7, "3 conversations (7 items)"},    {1, 7, "1 conversation (7 items)"},
      {7, 7, "7 items"},  {1, 1, "1 item"},
  };
  for (const auto& C : Cases) EXPECT_EQ(TCltFolderView::StatusText(C.Shown, C.Total), C.Text) << C.Shown << "/" << C.Total;

  // A focused folder shows its visible shortcuts, only in the active view.
  MakeFolders();
  OpenViews();
  FDocking.FActive = View(cltViewOutlook);
  Cached(Inbox)->VisibleShortcuts = 5;
  FStatus.clear();
  Logic(View(cltViewOutlook)).FocusFolder(Inbox);
  FClock.Advance(300);
  ASSERT_FALSE(FStatus.empty());
  EXPECT_EQ(FStatus.back(), "5 items");
  FStatus.clear();
  Logic(View(cltViewCorresp)).FocusFolder(Cabot);
  FClock.Advance(300);
  EXPECT_TRUE(FStatus.empty()) << "not the active view";

  // The message list's conversation counts reach the active folder view's panel, and no panel
  // while none is active.
  TCltFolderView::ShowListCounts(3, 7);
  ASSERT_FALSE(FStatus.empty());
  EXPECT_EQ(FStatus.back(), "3 conversations (7 items)");
  // Leaving conversation view shows the focused folder's items again.
  TCltFolderView::ShowFolderCount();
  EXPECT_EQ(FStatus.back(), "5 items");
  FStatus.clear();
  FDocking.FActive = nullptr;
  TCltFolderView::ShowListCounts(2, 5);
  TCltFolderView::ShowFolderCount();
  EXPECT_TRUE(FStatus.empty());
}

class TSearchPanelTest : public TCltFolderViewTest {
 protected:
  void SetUp() override {
    TCltFolderViewTest::SetUp();
    OpenViews();
    Search = View(cltViewSearch);
    FDocking.FActive = Search;
    Panel = Search->Frame()->PanelSearch;
    ASSERT_NE(Panel, nullptr);
  }
  TCltFolderView* Search = nullptr;
  TFrameSearch* Panel = nullptr;
};

TEST_F(TSearchPanelTest, GoOnTheSearchRootFillsTheCurrentSearchFolderAndFocusesIt) {
  const std::vector<int32_t> Id = FileAndIndex({u"invoice 17", u"lunch", u"the invoice"});
  Logic(Search).FocusFolder(zuSearchRootFolder);
  EXPECT_TRUE(Panel->ButtonSearchGo->isEnabled()) << "the Search root keeps Go enabled";
  Panel->ComboSearchPhrase->setCurrentText("invoice");
  Panel->ButtonSearchGo->click();
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[2]}));
  EXPECT_EQ(Logic(Search).GetFocusedFolder()->FolderId, zuCurrentSearchFolder);
  EXPECT_EQ(Panel->ComboSearchPhrase->currentText(), "invoice") << "the typed phrase is kept";
  LumUiSavePicture(Search->Widget(), "FolderViewSearchAfterRun.png");

  // No field: a warning, and the folder keeps its results.
  TLumDialogScript Script;
  for (QCheckBox* B : {Panel->CheckSearchInSubject, Panel->CheckSearchInBody, Panel->CheckSearchInAddresses,
                       Panel->CheckSearchInAttachment})
    B->setChecked(false);
  Panel->ComboSearchPhrase->setCurrentText("lunch");
  Panel->ButtonSearchGo->click();
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_EQ(Script.FMessages[0].Request.Message, "No scope defined.");
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[2]}));

  // A phrase the compiler refuses: "Search : " and its message; the results stay.
  Panel->CheckSearchInBody->setChecked(true);
  Panel->ComboSearchPhrase->setCurrentText("\"lunch");
  Panel->ButtonSearchGo->click();
  // The program's exception handler shows the message (as a message, not a report).
  ASSERT_EQ(Script.FExceptions.size(), 1u);
  EXPECT_EQ(Script.FExceptions[0].Request.Message, "Search : Missing quotation mark.");
  EXPECT_EQ(Script.FExceptions[0].Request.DisplayFlags, lumDisplayAsMessage);
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[2]}));
}

// The message list's search box hands its typed phrase to the Search view's panel, which runs
// it as Go does; only the Search view has a panel to take it.
TEST_F(TSearchPanelTest, APhraseHandedToTheSearchViewRunsInItsPanel) {
  const std::vector<int32_t> Id = FileAndIndex({u"invoice 17", u"lunch", u"the invoice"});
  Logic(Search).FocusFolder(zuSearchRootFolder);
  Panel->ComboSearchPhrase->setCurrentText("left over");
  EXPECT_TRUE(Search->RunSearchPhrase(u"invoice", true));
  EXPECT_EQ(Panel->ComboSearchPhrase->currentText(), "invoice");
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[2]}));
  EXPECT_TRUE(Search->RunSearchPhrase(u"lunch", false));
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[1]}));
  EXPECT_FALSE(View(cltViewCorresp)->RunSearchPhrase(u"invoice", false));
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[1]}));
}

TEST_F(TSearchPanelTest, SaveClearAndRecent) {
  const std::vector<int32_t> Id = FileAndIndex({u"invoice", u"lunch"});
  Logic(Search).FocusFolder(zuCurrentSearchFolder);
  Panel->ComboSearchPhrase->setCurrentText("lunch");
  Panel->ButtonSearchGo->click();
  ASSERT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[1]}));

  // Save with an empty phrase: a saved search of that name, focused, with the results.
  Panel->ComboSearchPhrase->setCurrentText("  ");
  Panel->ButtonSearchSave->click();
  TCltFolder* Saved = Logic(Search).GetFocusedFolder();
  ASSERT_NE(Saved, nullptr);
  EXPECT_EQ(Saved->FolderType, zuSavedSearchFolder);
  EXPECT_EQ(Saved->FolderName, u"<empty search>");
  EXPECT_EQ(InFolder(Saved->FolderId), (std::set<int32_t>{Id[1]}));

  // Clear: the current search folder, emptied, with every field box checked and All selected.
  Panel->CheckSearchInBody->setChecked(false);
  Panel->RadioSearchDateRecent->setChecked(true);
  Panel->PopulateSearchRestrictFolder(Inbox);
  Panel->ButtonSearchErase->click();
  EXPECT_EQ(Logic(Search).GetFocusedFolder()->FolderId, zuCurrentSearchFolder);
  EXPECT_TRUE(InFolder(zuCurrentSearchFolder).empty());
  for (QCheckBox* B : {Panel->CheckSearchInSubject, Panel->CheckSearchInBody, Panel->CheckSearchInAddresses,
                       Panel->CheckSearchInAttachment})
    EXPECT_TRUE(B->isChecked()) << B->text().toStdString();
  EXPECT_TRUE(Panel->RadioSearchDateAll->isChecked());
  EXPECT_EQ(Panel->FSearchRestrictFolderId, 0) << "a picked folder does not survive Clear";
  EXPECT_EQ(Panel->EditSearchFolder->text(), "All Folders");

  // Recent: 365 days before the present UTC time, never an upper limit.
  SetUTCNowFunc(&FixedNow);
  Panel->RadioSearchDateRecent->setChecked(true);
  TSeSearchRequest Request;
  Panel->PopulateSearchRequest(Request);
  EXPECT_DOUBLE_EQ(Request.LowDateTime, GFixedNow - 365);
  EXPECT_EQ(Request.HighDateTime, 0);
  Panel->RadioSearchDateAll->setChecked(true);
  Panel->PopulateSearchRequest(Request);
  EXPECT_EQ(Request.LowDateTime, 0);
}

TEST_F(TSearchPanelTest, ASearchGroupDisablesThePhraseSaveAndGo) {
  const int32_t Group = AddFolder(zuSearchRootFolder, u"Old searches", zuSearchGroupFolder);
  Logic(Search).FocusFolder(Group);
  EXPECT_FALSE(Panel->ButtonSearchGo->isEnabled());
  EXPECT_FALSE(Panel->ButtonSearchSave->isEnabled());
  EXPECT_FALSE(Panel->ComboSearchPhrase->isEnabled());
  Logic(Search).FocusFolder(zuCurrentSearchFolder);
  EXPECT_TRUE(Panel->ButtonSearchGo->isEnabled());
}

}  // namespace

namespace {

TEST_F(TCltFolderViewTest, InPlaceRenameOfAGroupAndNoEditorForACorrespondent) {
  MakeFolders();
  const int32_t Group = AddGroup(u"Work");
  const int32_t Member = AddCorresp(u"Member", Group);
  OpenViews();
  TCltFolderView* Corresp = View(cltViewCorresp);
  Corresp->Frame()->SortButtons->button(zuFolderSortTree)->click();
  TCltFolderTreeLogic& L = Logic(Corresp);
  L.FocusFolder(Member);
  TCltFolderTreeModel* Model = Tree(Corresp)->Model();
  const QModelIndex GroupIndex = Model->IndexOf(L.HashFind(Group));
  const QModelIndex MemberIndex = Model->IndexOf(L.HashFind(Member));
  ASSERT_TRUE(GroupIndex.isValid());
  ASSERT_TRUE(MemberIndex.isValid());
  EXPECT_TRUE(Model->flags(GroupIndex) & Qt::ItemIsEditable);
  EXPECT_FALSE(Model->flags(MemberIndex) & Qt::ItemIsEditable) << "a correspondent is refused in-place editing";
  // What the editor hands back when the user presses Enter.
  EXPECT_TRUE(Model->setData(GroupIndex, QStringLiteral("Office"), Qt::EditRole));
  EXPECT_EQ(ReadFolder(Group).FolderName, u"Office") << "renamed in the catalog";
  EXPECT_EQ(Model->IndexOf(L.HashFind(Group)).data(Qt::DisplayRole).toString(), "Office");
  EXPECT_FALSE(Model->setData(MemberIndex, QStringLiteral("Other"), Qt::EditRole));
}

TEST_F(TCltFolderViewTest, ARightButtonDropSkipsTheNextContextMenu) {
  MakeFolders();
  OpenViews();
  TCltFolderView* Outlook = View(cltViewOutlook);
  std::vector<TCltFolder*> Menus;
  TFrameFolderTree::SetFolderPopupMenu([&](TCltFolder* F, const QPoint&) { Menus.push_back(F); });
  TCltFolderTree* T = Tree(Outlook);
  const QPoint At = T->visualRect(T->Model()->IndexOf(Logic(Outlook).HashFind(Inbox))).center();

  struct Case {
    Qt::MouseButtons Buttons;
    uint32_t Button;
  } Cases[] = {{Qt::LeftButton | Qt::RightButton, C_CltShiftLeft},
               {Qt::MiddleButton | Qt::RightButton, C_CltShiftMiddle},
               {Qt::RightButton, C_CltShiftRight}};
  for (const Case& C : Cases) {
    const TrCltFolderDrop Drop = T->MakeDrop(T, Qt::ControlModifier, C.Buttons, Qt::MoveAction);
    EXPECT_EQ(Drop.Shift, C.Button | C_CltShiftCtrl) << "the button the source holds: left, else middle, else right";
    EXPECT_EQ(Drop.Effect, 2);
  }
  EXPECT_TRUE(T->AcceptsSource(T)) << "folders dragged within this tree";
  TCltFolderTree Other(Outlook->Frame(), Logic(Outlook));
  EXPECT_FALSE(T->AcceptsSource(&Other)) << "another folder tree is refused";

  TrCltFolderDrop Drop = T->MakeDrop(T, {}, Qt::RightButton, Qt::MoveAction);
  Logic(Outlook).DragDrop(Logic(Outlook).HashFind(Inbox), Drop, true);
  emit T->customContextMenuRequested(At);
  EXPECT_TRUE(Menus.empty()) << "not right after a right-button drop";
  emit T->customContextMenuRequested(At);
  EXPECT_EQ(Menus, std::vector<TCltFolder*>{Cached(Inbox)});
  TFrameFolderTree::SetFolderPopupMenu(nullptr);
}

TEST_F(TSearchPanelTest, ChangedCriteriaOfASavedSearchAreConfirmedFirst) {
  const std::vector<int32_t> Id = FileAndIndex({u"invoice", u"lunch"});
  Logic(Search).FocusFolder(zuCurrentSearchFolder);
  Panel->ComboSearchPhrase->setCurrentText("invoice");
  Panel->ButtonSearchGo->click();
  Panel->ButtonSearchSave->click();
  TCltFolder* Saved = Logic(Search).GetFocusedFolder();
  ASSERT_EQ(Saved->FolderType, zuSavedSearchFolder);
  EXPECT_EQ(Saved->FolderName, u"invoice");

  TLumDialogScript Script;
  Panel->ButtonSearchGo->click();
  EXPECT_TRUE(Script.FMessages.empty()) << "re-running it unchanged asks nothing";

  Panel->ComboSearchPhrase->setCurrentText("lunch");
  Script.PushMessageAnswer(mrNo);
  Panel->ButtonSearchGo->click();
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_EQ(Script.FMessages[0].Request.Message,
            "Modify saved search \"invoice\"?\r\n\r\nClick No if you intended to run a new search.");
  EXPECT_EQ(InFolder(Saved->FolderId), (std::set<int32_t>{Id[0]})) << "No runs nothing";

  Script.PushMessageAnswer(mrYes);
  Panel->ButtonSearchGo->click();
  EXPECT_EQ(InFolder(Saved->FolderId), (std::set<int32_t>{Id[1]}));
}

}  // namespace

namespace {

TEST_F(TCltFolderViewTest, SelectAddressTakesTheOneAddressOrAsksAmongSeveral) {
  const int32_t None = AddCorresp(u"Nobody");
  const int32_t One = AddCorresp(u"Single");
  const int32_t Two = AddCorresp(u"Double");
  const auto AddAddress = [&](int32_t iFolder, const std::string& sAddress) {
    TTxnAddressAdd Add;
    Add.FolderCid = BuildFolderCid(iFolder);
    Add.NameSpace = "SMTP";
    Add.Address = sAddress;
    Process(Add);
    ProcessAddressQueue(FSession);
  };
  AddAddress(One, "single@example.org");
  AddAddress(Two, "first@example.org");
  AddAddress(Two, "second@example.org");
  int Asked = 0;
  int Answer = -1;
  TCltFolderView::SetSelectAddressDialog([&](const TTxnDataAddressList& List) {
    ++Asked;
    EXPECT_EQ(List.size(), 2u);
    return Answer;
  });

  TTxnDataAddress Address;
  try {
    TCltFolderView::SelectAddress(Cached(None), Address);
    ADD_FAILURE() << "no error";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "The correspondent has no matching address.");
  }
  ASSERT_TRUE(TCltFolderView::SelectAddress(Cached(One), Address));
  EXPECT_EQ(Address.Address, "single@example.org");
  EXPECT_EQ(Asked, 0) << "one address is taken without asking";

  EXPECT_FALSE(TCltFolderView::SelectAddress(Cached(Two), Address)) << "cancelled";
  Answer = 1;
  ASSERT_TRUE(TCltFolderView::SelectAddress(Cached(Two), Address));
  EXPECT_EQ(Asked, 2);
  EXPECT_TRUE(Address.Address == "first@example.org" || Address.Address == "second@example.org");
}

}  // namespace

namespace {

// The restriction's tool tip is the folder's path, made of the stores' folder names: shown as
// markup, a folder named "<img src=...>" made the tip load that local file. The tip shows the
// names as they are.
TEST_F(TSearchPanelTest, TheRestrictionsToolTipShowsFolderNamesAsText) {
  const std::filesystem::path Dir = KfTestEnv::MakeTempDir("canary");
  TMdvOpenWatch Watch;
  ASSERT_TRUE(Watch.Canary(Dir / "abs.png"));
  MakeFolders();
  const std::u16string Name = Utf8ToUtf16("<img src=\"" + (Dir / "abs.png").string() + "\"> & <b>co</b>");
  const int32_t Named = AddFolder(Year, Name, zuSyncUserFolder);
  Panel->PopulateSearchRestrictFolder(Named);
  const QString Path = QString::fromStdU16String(Cache().GetFolderPath(Named, 0, true, true));
  ASSERT_TRUE(Path.contains(QString::fromStdU16String(Name)));
  // What a hover over the box shows: Qt's tip is a label that reads its text as markup when
  // it looks like markup.
  QLabel Tip;
  Tip.setText(Panel->EditSearchFolder->toolTip());
  Tip.grab();
  EXPECT_EQ(Watch.Opened(), std::vector<std::string>{});
  TLumLocalFreeDocument Shown;
  Shown.setHtml(Panel->EditSearchFolder->toolTip());
  EXPECT_EQ(Shown.toPlainText(), Path) << "the names read as they are";
}

TEST_F(TSearchPanelTest, RestrictionChoicesAndTheFolderCommandsThatStartASearch) {
  MakeFolders();
  // The two remembered choices, a picked folder, a cancelled picker and an unknown folder.
  Panel->ChooseRestriction(-1);
  EXPECT_EQ(Configuration->UIStateSearchRestrict().AsInteger(), -1);
  EXPECT_EQ(Panel->EditSearchFolder->text(), "All except Excluded and Deleted Items");
  std::vector<TrCltFolderTargetRequest> Asked;
  int32_t Pick = Year;
  TCltFolder::SetFolderTargetDialog([&](const TrCltFolderTargetRequest& R) {
    Asked.push_back(R);
    return Pick ? Cached(Pick) : nullptr;
  });
  Panel->ChooseRestriction(zuOutlookRootFolder);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].Caption, "Search folder");
  EXPECT_EQ(Asked[0].Description, "Target folder to search.");
  EXPECT_EQ(Asked[0].FolderId, zuOutlookRootFolder);
  EXPECT_TRUE(Asked[0].ExcludedTypes.Contains(zuSyncNonEmailFolder));
  EXPECT_EQ(Panel->FSearchRestrictFolderId, Year);
  EXPECT_EQ(Panel->EditSearchFolder->text(), "2025");
  EXPECT_EQ(Panel->EditSearchFolder->toolTip().toStdString(),
            Utf16ToUtf8(Cache().GetFolderPath(Year, 0, true, true)));
  EXPECT_EQ(Configuration->UIStateSearchRestrict().AsInteger(), -1) << "a picked folder is not remembered";
  Pick = 0;
  Panel->ChooseRestriction(zuCorrespRootFolder);
  EXPECT_EQ(Panel->FSearchRestrictFolderId, Year) << "a cancelled picker changes nothing";
  Panel->PopulateSearchRestrictFolder(987654);
  EXPECT_EQ(Panel->EditSearchFolder->text(), "Unknown folder");
  TCltFolder::SetFolderTargetDialog(nullptr);

  // Search in Folder from the Outlook view: the Search view, a new search restricted to it.
  FDocking.FActive = View(cltViewOutlook);
  Cached(Inbox)->SearchInFolder(teZuAllActions);
  EXPECT_EQ(FDocking.FActive, Search);
  EXPECT_EQ(Logic(Search).GetFocusedFolder()->FolderId, zuCurrentSearchFolder);
  EXPECT_EQ(Panel->FSearchRestrictFolderId, Inbox);
  EXPECT_EQ(Panel->EditSearchFolder->text(), "Inbox");
  // New Search: Clear, with the remembered restriction.
  Panel->ComboSearchPhrase->setCurrentText("left over");
  Cached(zuCurrentSearchFolder)->NewSearch(teZuAllActions);
  EXPECT_EQ(Panel->ComboSearchPhrase->currentText(), "");
  EXPECT_EQ(Panel->FSearchRestrictFolderId, -1);

  // The help button opens context 185 through the program's help link (InitializeZuCUi fills
  // the button's hook).
  const TLumUrlServices SavedUrls = TLumUrl::Services();
  TLumUrlServices Urls = SavedUrls;
  std::vector<int> Shown;
  Urls.ShowHelp = [&](int Context) { Shown.push_back(Context); };
  TLumUrl::SetServices(Urls);
  Panel->ButtonSearchHelp->click();
  TLumUrl::SetServices(SavedUrls);
  EXPECT_EQ(Shown, std::vector<int>{185});
  // The button asks its hook for context 185.
  std::vector<int32_t> Help;
  TFrameSearch::SetHelpHook([&](int32_t Context) { Help.push_back(Context); });
  Panel->ButtonSearchHelp->click();
  EXPECT_EQ(Help, std::vector<int32_t>{185});
  TFrameSearch::SetHelpHook(nullptr);
}

TEST_F(TCltFolderViewTest, KeysMoveBetweenTheTreeAndTheFindBox) {
  MakeFolders();
  OpenViews();
  TCltFolderView* Corresp = View(cltViewCorresp);
  FDocking.FActive = Corresp;
  QWidget* Window = Corresp->Widget();
  Window->activateWindow();
  QApplication::setActiveWindow(Window);
  TCltFolderTree* T = Tree(Corresp);
  QLineEdit* Find = Corresp->Frame()->EditFind;
  T->setFocus();
  KeyClick(T, Qt::Key_F3);
  EXPECT_TRUE(Find->hasFocus()) << "F3 in the tree goes to the find box";
  EXPECT_TRUE(Corresp->GetIsFindFocused());
  EXPECT_EQ(Corresp->GetFocusedFolderForActions(), nullptr) << "no folder commands while typing";
  Find->setText("ab");
  Logic(Corresp).FindTextChanged(u"ab");
  KeyClick(Find, Qt::Key_Escape);
  EXPECT_EQ(Find->text(), "") << "Esc clears the find";
  EXPECT_FALSE(Logic(Corresp).FFindEnabled);
  KeyClick(Find, Qt::Key_Down);
  EXPECT_TRUE(T->hasFocus()) << "Down goes back to the tree";
  EXPECT_NE(Corresp->GetFocusedFolderForActions(), nullptr);
  // Typing in the tree looks for the first folder whose name starts with the text, case ignored.
  T->keyboardSearch("C");
  T->keyboardSearch("a");
  EXPECT_EQ(FocusedName(Logic(Corresp)), "Cabot");
  KeyClick(T, Qt::Key_Escape);
  EXPECT_TRUE(Find->hasFocus());
  // The Search view's tree sends Esc to the phrase box.
  TCltFolderView* Search = View(cltViewSearch);
  Search->Widget()->activateWindow();
  QApplication::setActiveWindow(Search->Widget());
  Tree(Search)->setFocus();
  KeyClick(Tree(Search), Qt::Key_Escape);
  EXPECT_TRUE(Search->GetIsSearchPhraseFocused());
}

}  // namespace

namespace {

TEST_F(TCltFolderViewTest, ADockWidgetThatFreesTheAdoptedFrameFirstLeavesAViewWithoutOne) {
  MakeFolders();
  OpenViews();
  TCltFolderView* Outlook = View(cltViewOutlook);
  auto* Dock = new QWidget;
  Outlook->Widget()->setParent(Dock);
  delete Dock;
  EXPECT_EQ(Outlook->Widget(), nullptr);
  EXPECT_EQ(Outlook->GetFocusedFolder(), nullptr);
  EXPECT_EQ(Outlook->FindFolderByCid(BuildFolderCid(Inbox)), nullptr);
  FDocking.FActive = Outlook;
  Outlook->RefreshContent(cltImmediateRefresh);
  CloseViews();  // finalises and frees the views
}

}  // namespace

namespace {

TEST_F(TSearchPanelTest, AConversationSearchShowsTheTopicWithOnlySubjectChecked) {
  const std::vector<int32_t> Id =
      FileAndIndex({u"one", u"two", u"three"}, {u"budget plans", u"budget plans", u"lunch menu"});
  Panel->ComboSearchPhrase->setCurrentText("one");
  Search->SearchConversation(uint32_t(Id[0]));
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[1]}));
  EXPECT_EQ(Panel->ComboSearchPhrase->currentText(), "budget plans");
  EXPECT_TRUE(Panel->CheckSearchInSubject->isChecked());
  for (QCheckBox* B : {Panel->CheckSearchInBody, Panel->CheckSearchInAddresses, Panel->CheckSearchInAttachment})
    EXPECT_FALSE(B->isChecked()) << B->text().toStdString();
  // Only the Search view runs it.
  View(cltViewOutlook)->SearchConversation(uint32_t(Id[2]));
  EXPECT_EQ(InFolder(zuCurrentSearchFolder), (std::set<int32_t>{Id[0], Id[1]}));
}

}  // namespace

// The unread count after a folder or correspondent name stays inside the name's cell: a name too
// long for the pane is shortened to keep the whole count, and no count spills over the
// "Location" column (it did for a long address in a narrow pane).
TEST(TCltFolderTreeDelegateTest, TheCountStaysWholeInsideTheNameColumn) {
  struct TCase {
    const char* Name;
    int NameColumnWidth;
  };
  const TCase Cases[] = {
      {"Inbox", 220},                                          // room for both
      {"notmuch-bounces@notmuchmail.org", 150},                // the name is shortened
      {"a-very-long-correspondent-name@example.org", 60},      // hardly room for the count
  };
  const QColor CountColor(255, 0, 255);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    QStandardItemModel Model(1, 2);
    auto* Name = new QStandardItem(QString::fromUtf8(C.Name));
    Name->setData(QStringLiteral("(12)"), TCltFolderTreeModel::CountTextRole);
    Name->setData(CountColor, TCltFolderTreeModel::CountColorRole);
    Model.setItem(0, 0, Name);
    Model.setItem(0, 1, new QStandardItem(QStringLiteral("Dormant")));
    QTreeView View;
    View.setModel(&Model);
    View.setItemDelegate(new TCltFolderTreeDelegate(&View));
    View.setRootIsDecorated(false);
    View.header()->setStretchLastSection(false);
    View.setColumnWidth(0, C.NameColumnWidth);
    View.setColumnWidth(1, 100);
    View.resize(C.NameColumnWidth + 140, 80);
    View.show();
    QApplication::processEvents();
    const QImage Picture = View.viewport()->grab().toImage();
    const QRect Row = View.visualRect(Model.index(0, 0));
    const int ColumnEnd = View.header()->sectionViewportPosition(1);
    int Inside = 0, Outside = 0, RightMost = -1;
    for (int Y = Row.top(); Y <= Row.bottom(); ++Y)
      for (int X = 0; X < Picture.width(); ++X) {
        const QColor P = Picture.pixelColor(X, Y);
        if (P.red() < 160 || P.green() > 120 || P.blue() < 160) continue;  // not the count's ink
        (X < ColumnEnd ? Inside : Outside)++;
        RightMost = std::max(RightMost, X);
      }
    EXPECT_EQ(Outside, 0) << "count ink right of the name column, up to x=" << RightMost
                          << " against the column's end at " << ColumnEnd;
    // The whole "(12)" is drawn: its ink reaches about as far right as its own width from the start.
    EXPECT_GT(Inside, 20);
    const int CountWidth = QFontMetrics(View.font()).horizontalAdvance(QStringLiteral("(12)"));
    EXPECT_GE(RightMost, std::min(ColumnEnd, Row.left() + CountWidth) - 4);
  }
}

// The tree's rows share the first row's height, and the first row may have no picture ("New"):
// every row is still as tall as a folder picture, so the pictures below it do not overlap their
// neighbours (they did at pane fonts whose text is shorter than the scaled pictures).
TEST(TCltFolderTreeDelegateTest, RowsAreAsTallAsAFolderPictureWhenTheFirstHasNone) {
  const QPixmap Picture = TFormImages::Instance().ImagesFolderCorrectDPI.Pixmap(24);
  ASSERT_FALSE(Picture.isNull());
  for (int PixelSize : {7, 11, 30}) {
    SCOPED_TRACE(PixelSize);
    QStandardItemModel Model(0, 1);
    Model.appendRow(new QStandardItem(QStringLiteral("New")));
    for (const char* Name : {"Current", "Dormant"}) {
      auto* Item = new QStandardItem(QString::fromUtf8(Name));
      Item->setData(Picture, Qt::DecorationRole);  // as the folder model gives it
      Model.appendRow(Item);
    }
    QTreeView View;
    QFont Font = View.font();
    Font.setPixelSize(PixelSize);
    View.setFont(Font);
    View.setModel(&Model);
    View.setItemDelegate(new TCltFolderTreeDelegate(&View));
    View.setUniformRowHeights(true);
    View.resize(200, 300);
    View.show();
    QApplication::processEvents();
    const QRect Row = View.visualRect(Model.index(1, 0));
    EXPECT_GE(Row.height(), Picture.height()) << "picture " << Picture.height() << " px";
    EXPECT_GE(View.visualRect(Model.index(2, 0)).top(), Row.top() + Picture.height());
    EXPECT_GE(Row.height(), QFontMetrics(Font).height()) << "the text fits as before";
  }
}

// A background Full Synchronize while the correspondent pane is shown: its "Organize folders"
// step moves hundreds of correspondents from Current to Dormant (as after a restore of an old
// backup). The moves reach the pane on the main thread, batch by batch, while the pane paints
// and reads its nodes: no Qt threading warning, no software error of a delivery on the
// synchronisation's thread (both fail the test), and the tree and its widget show every
// correspondent under Dormant at the end.
class TCltFolderViewSyncTest : public TCltFolderViewTest {
 protected:
  void SetUp() override {
    TCltFolderViewTest::SetUp();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeMdo();
    TCltTaskManager::SetFutureTimerHook([](int64_t) {});
    TCltTaskManager::Instance().SetEnabled(true);
    if (!TSrvCatalogConfig::Instance()) new TSrvCatalogConfig(FFolder.string());  // process-wide
    TZuCatalogRegistry::Instance().RegisterCatalog("Test Catalog", FFolder.string());
    TCltSyncTask::SetCatalogNameQuery([] { return std::string("Test Catalog"); });
    // The run's own session, as in the program: the main thread's requests never share its
    // queue.
    FSyncSession = Router->Connect("ClientSync", nullptr, true);
    TCltSyncTask::SetSession(FSyncSession);
  }
  void TearDown() override {
    TCltSyncTask::WaitForWorkers();
    TCltSyncTask::SetSession(nullptr);
    TCltSyncTask::SetCatalogNameQuery(nullptr);
    if (FSyncSession) Router->Disconnect(FSyncSession);
    TMdoSession::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
    TCltFolderViewTest::TearDown();
  }

  // One store with a few messages of other senders, enabled in group 1.
  void LogonStore() {
    FStore = std::make_unique<TMapiTestStore>("tree-sync");
    for (int I = 0; I < 6; ++I)
      FStore->AddMessage("", TMapiTestStore::UniqueName(500 + I),
                         TMapiTestStore::Message("Note " + std::to_string(I),
                                                 "Sender " + std::to_string(I) + " <s" + std::to_string(I) +
                                                     "@example.org>"));
    WriteMapiTestProfile("TreeSync", {TMapiTestProfileStore(FStore->Root().string(), "Mail A", true)});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("TreeSync", false, true);
    ASSERT_EQ(S.GetStoreCount(), 1);
    TSrvCatalogConfigLock Lock;
    ASSERT_TRUE(Lock.Config());
    TMdoStore* Store = S.GetStore(0);
    Store->SetIsActive(true);
    Store->SetStoreId(1);
    TSrvStoreConfig* Config = Lock.Config()->FindStore(1);
    if (!Config) Config = Lock.Config()->CreateStore(1);
    Config->FName = Store->FName;
    Config->FStoreState = srvStoreEnabled;
    Config->FSyncGroup = 1;
  }

  // Correspondents in Current whose last mail is more than a year old.
  std::vector<int32_t> AddStaleCorrespondents(int Count) {
    std::vector<int32_t> Ids;
    const double YearAgo = UTCNow() - 400;
    for (int I = 0; I < Count; ++I) {
      Ids.push_back(AddCorresp(u"Stale " + Utf8ToUtf16(std::to_string(1000 + I))));
      SetMru(Ids.back(), YearAgo);
    }
    return Ids;
  }

  // Queues the run as the Synchronize menu does and serves the main thread (its queue and Qt's
  // events: the pane paints and reads its nodes meanwhile) until the run has ended.
  void RunBackgroundFullSync(QWidget* Pane) {
    TCltSyncTask::QueueSyncBackground(zuSyncFull, 0, false);
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    TCltTaskManager& Manager = TCltTaskManager::Instance();
    while (Manager.CompletedCount(SyncTypeDisplayName(zuSyncFull)) == 0 || TCltSyncTask::IsSyncRunning()) {
      ASSERT_LT(std::chrono::steady_clock::now(), Limit) << "the run never ended";
      TLumMainThread::Drain();
      QApplication::processEvents();
      Pane->repaint();
    }
    TCltSyncTask::WaitForWorkers();
    TLumMainThread::Drain();
    QApplication::processEvents();
  }

  // Every correspondent is under Dormant in the pane's nodes and in its widget's model.
  void ExpectUnderDormant(TCltFolderView* V, const std::vector<int32_t>& Ids) {
    TCltFolderTreeLogic& L = Logic(V);
    TCltFolderTreeNode* Dormant = L.HashFind(zuCorrespDormantSystemFolder);
    const bool bTree = L.FFolderSort == zuFolderSortTree;
    if (bTree) {
      ASSERT_NE(Dormant, nullptr);
    }
    int Shown = 0;
    for (int32_t Id : Ids) {
      TCltFolderTreeNode* Node = L.HashFind(Id);
      ASSERT_NE(Node, nullptr) << Id;
      EXPECT_EQ(Node->Folder()->ParentFolderId, zuCorrespDormantSystemFolder) << Id;
      if (bTree) {
        EXPECT_EQ(Node->Parent, Dormant) << Id;
      }
      const QModelIndex Index = Tree(V)->Model()->IndexOf(Node);
      if (!Index.isValid()) continue;  // a collapsed parent's rows are made when shown
      ++Shown;
      EXPECT_EQ(Index.data(Qt::DisplayRole).toString().toStdString(), Utf16ToUtf8(Node->Folder()->FolderName));
      if (bTree) {
        EXPECT_EQ(Tree(V)->Model()->IndexOf(Dormant), Index.parent()) << Id;
      } else {
        EXPECT_EQ(Tree(V)->Model()->IndexOf(Node, 1).data(Qt::DisplayRole).toString().toStdString(), "Dormant")
            << "the list's location column, from the model's row cache: " << Id;
      }
    }
    if (!bTree) {
      EXPECT_EQ(Shown, int(Ids.size())) << "the A-Z list shows every correspondent";
    }
  }

  TZuSession* FSyncSession = nullptr;
  std::unique_ptr<TMapiTestStore> FStore;
};

TEST_F(TCltFolderViewSyncTest, OrganizeStepOfABackgroundFullSyncMovesCorrespondentsInTheShownTree) {
  LogonStore();
  const std::vector<int32_t> Stale = AddStaleCorrespondents(400);
  OpenViews();
  TCltFolderView* Corresp = View(cltViewCorresp);
  FDocking.FActive = Corresp;
  Corresp->Frame()->SortButtons->button(zuFolderSortTree)->click();
  ASSERT_EQ(Logic(Corresp).FFolderSort, zuFolderSortTree);
  // Current and Dormant open, a stale one focused: the tree expands, selects and scrolls as
  // the moves arrive.
  Logic(Corresp).ExpandFolder(zuCorrespCurrentSystemFolder, true);
  Logic(Corresp).ExpandFolder(zuCorrespDormantSystemFolder, true);
  Logic(Corresp).FocusFolder(Stale[200]);
  QApplication::processEvents();

  RunBackgroundFullSync(Corresp->Widget());

  ExpectUnderDormant(Corresp, Stale);
  EXPECT_NE(KfReadFile(TZuConfiguration::Instance().FilesSyncLog()).find("Organize folders"), std::string::npos);
  LumUiSavePicture(Corresp->Widget(), "FolderViewTreeAfterOrganize.png");
}

TEST_F(TCltFolderViewSyncTest, OrganizeStepOfABackgroundFullSyncMovesCorrespondentsInTheShownAToZList) {
  LogonStore();
  const std::vector<int32_t> Stale = AddStaleCorrespondents(400);
  OpenViews();
  TCltFolderView* Corresp = View(cltViewCorresp);
  FDocking.FActive = Corresp;
  Corresp->Frame()->SortButtons->button(zuFolderSortAlpha)->click();
  ASSERT_EQ(Logic(Corresp).FFolderSort, zuFolderSortAlpha);
  Logic(Corresp).FocusFolder(Stale[200]);
  QApplication::processEvents();

  RunBackgroundFullSync(Corresp->Widget());

  ExpectUnderDormant(Corresp, Stale);
  LumUiSavePicture(Corresp->Widget(), "FolderViewAToZAfterOrganize.png");
}
