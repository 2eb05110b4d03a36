// The message list's conversation view on screen: expandable conversation rows, children read
// when expanded, one-line children in the two-line layout, and its pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>

#include <filesystem>

#include "ZuC/CltConversationList.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/CltSummaryTreeUi.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/ZuCUi.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltSummaryTreeSupport.h"

namespace {

// The docking manager as the list's status report asks it: one folder view, active or not.
class TOneViewDockingManager : public ICltDockingManager {
 public:
  TCltView* GetActiveView() override { return FActive; }
  TCltContent* GetActiveContent() override { return FActive; }
  TeCltContentId GetActiveContentId() override { return FActive ? FActive->ContentId() : cltContentNoId; }
  // The id is ignored: asking for a view of whatever kind returns FActive, so one view plays both
  // the active view and the one looked up by id.
  TCltView* GetView(TeCltContentId) override { return FActive; }
  bool GetDockingTabName(TeCltContentId, std::u16string&) override { return false; }
  void ActivateView(TeCltContentId) override {}
  void ShowView(TeCltContentId) override {}
  bool IsPreviewVisible() override { return false; }
  TCltContent* GetActiveList() override { return nullptr; }
  // Not owned; the test points it at a local view. While it is null the manager reports
  // cltContentNoId as the active content.
  TCltView* FActive = nullptr;
};

// Both refresh overrides are empty, so the view can be the active one without reading or drawing
// anything.
class TStandInView : public TCltView {
 public:
  using TCltView::TCltView;
  void InternalRefresh(void*, void*, TeCltRefresh, bool) override {}
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
};

// Runs the message list widget against a scratch catalog. The subclass part of SetUp comes after
// the base fixture's because it hands FSession to the ReadSession and MainSession globals.
class TCltConversationViewUiTest : public TCltSummaryTreeFixture {
 protected:
  void SetUp() override {
    TCltSummaryTreeFixture::SetUp();
    bKEPClosingDown = false;
    bCatalogClosing = false;
    InitializeZuCUi();
    ReadSession = MainSession = FSession;
  }
  void TearDown() override {
    // The widget goes first, while the sessions and the UI set up for it still exist; the
    // remaining steps undo SetUp and end with the base fixture.
    FWidget.reset();
    // The query is static and would otherwise outlive the test that set it.
    TCltConversationList::SetValidFoldersQuery(nullptr);
    ReadSession = MainSession = nullptr;
    FinalizeZuCUi();
    TCltSummaryTreeFixture::TearDown();
  }
  // Messages with the same nonzero Crc form one conversation; the tests use 0 for a message that
  // stays a single row. Minutes sets the order in time, and the 0x33 messages are the unread ones.
  static TrTestMessage Msg(double Minutes, int32_t Crc, const std::u16string& Subject,
                           const std::u16string& Names) {
    TrTestMessage M;
    M.Time = TestTime(Minutes);
    M.Subject = Subject;
    M.Names = Names;
    M.ConversationCrc = Crc;
    M.Unread = Crc == 0x33;
    return M;
  }
  int32_t MakeSystemFolder(const std::u16string& Name, const std::vector<TrTestMessage>& Messages,
                           std::vector<int32_t>& Ids) {
    const int32_t F = AddFolder(zuSearchRootFolder, zuSyncSystemFolder, Name);
    // Newest first, so the latest message of a conversation in this folder becomes its row and the
    // earlier ones its children.
    SetSortOrder(F, zuscDateTime, zuSortDescending);
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      // Ids grow in the order of Messages, so Ids[2] is the id of the third message listed,
      // whatever its time.
      for (const TrTestMessage& M : Messages) Ids.push_back(FileOne(T, F, M));
    });
    return F;
  }
  TCltSummaryTreeWidget& Widget() {
    // Made on first use, which puts its construction after SetUp has initialised the UI and the
    // sessions.
    if (!FWidget) FWidget = std::make_unique<TCltSummaryTreeWidget>();
    return *FWidget;
  }
  // The list shown Width wide in conversation view over folder F, once painted.
  TCltSummaryTreeWidget& ShowConversations(int32_t F, int Width) {
    TCltSummaryTreeWidget& W = Widget();
    W.resize(Width, 260);
    W.show();
    // Set before the folder is given, so its first reading is already by conversation.
    W.Tree().SetConversationView(true);
    W.Tree().FolderInitialize(Folder(F));
    QApplication::processEvents();
    // Grabbing forces a paint even offscreen; the event rounds on both sides deliver what was
    // queued before it and what the paint itself queued.
    W.grab();
    QApplication::processEvents();
    return W;
  }
  void Save(const char* Name) {
    Widget().grab().save(
        QString::fromStdString((std::filesystem::path(KEPFIND_TEST_PICTURE_DIR) / Name).string()));
  }

  std::unique_ptr<TCltSummaryTreeWidget> FWidget;
};

TEST_F(TCltConversationViewUiTest, AConversationIsOneExpandableRowWhoseChildrenAreReadWhenExpanded) {
  TFormImages::Instance();
  std::vector<int32_t> In, Sent;
  const int32_t FInbox = MakeSystemFolder(
      u"Inbox",
      {Msg(0, 0x22, u"Plans for the spring release", u"Ann Orr"),
       Msg(60, 0, u"Invoice 2291", u"Accounts"),
       Msg(120, 0x22, u"Re: Plans for the spring release", u"Bob Stein"),
       Msg(180, 0x33, u"Holiday photos", u"Carla Diaz"),
       Msg(240, 0x33, u"Re: Holiday photos", u"Dev Team")},
      In);
  const int32_t FSent = MakeSystemFolder(
      u"Sent", {Msg(90, 0x22, u"Re: Plans for the spring release", u"Me")}, Sent);
  // Conversations may draw on both folders, which is how the Sent reply joins an Inbox row. The
  // ids are captured by value, so the stored query does not depend on the test's locals.
  TCltConversationList::SetValidFoldersQuery([=] { return std::vector<int32_t>{FInbox, FSent}; });

  TCltSummaryTreeWidget& W = ShowConversations(FInbox, 1000);
  EXPECT_TRUE(W.rootIsDecorated()) << "expand buttons in conversation view";
  TCltSummaryModel& M = W.Model();
  // Five Inbox messages give three rows: two share 0x22, two share 0x33 and one has 0. The Sent
  // message adds a child, not a row.
  ASSERT_EQ(M.rowCount(), 3) << "two conversations and the single message";
  // The row is found by its newest message: 0x22 has minutes 0, 90 and 120, and In[2] is the one
  // at 120.
  TCltSummaryNode* Plans = W.Tree().HashFind(uint32_t(In[2]), 0);
  ASSERT_NE(Plans, nullptr);
  const QModelIndex PlansIndex = M.IndexOf(Plans);
  ASSERT_TRUE(PlansIndex.isValid());
  // The count is expected before the row is expanded, when the children's summaries need not have
  // been read.
  EXPECT_EQ(M.rowCount(PlansIndex), 2) << "the older Inbox message and the Sent reply";
  EXPECT_TRUE(M.hasChildren(PlansIndex));
  EXPECT_FALSE(M.hasChildren(M.IndexOf(W.Tree().HashFind(uint32_t(In[1]), 0))));

  W.expand(PlansIndex);
  QApplication::processEvents();
  EXPECT_EQ(W.Tree().Focused(), Plans) << "expanding focuses the conversation";
  ASSERT_EQ(Plans->Children.size(), 2u);
  // The Sent reply at minute 90 comes before the Inbox message at minute 0.
  EXPECT_EQ(Plans->Children[0]->Data.MessageId, Sent[0]) << "newest first";
  for (const TCltSummaryNode* C : Plans->Children) EXPECT_NE(C->Data.Summary, nullptr);
  // The index is asked for again from the node, because the one taken before expanding may not
  // survive the rebuilding of the rows.
  EXPECT_TRUE(W.isExpanded(M.IndexOf(Plans))) << "still expanded after the rows were rebuilt";
  const QModelIndex Child = M.IndexOf(Plans->Children[0]);
  ASSERT_TRUE(Child.isValid());
  EXPECT_EQ(M.parent(Child), M.IndexOf(Plans));
  EXPECT_EQ(M.NodeOf(Child), Plans->Children[0]);
  W.FitColumns();
  Save("MessageListConversation.png");

  // Two-line rows: the conversation's children keep one line.
  W.resize(420, 300);
  W.FitColumns();
  // Lays the rows out now, so that the visualRect heights below belong to the narrow width.
  W.doItemsLayout();
  QApplication::processEvents();
  // The narrow width is what switches to two-line rows; without that the height checks would mean
  // nothing.
  ASSERT_TRUE(W.Tree().FMultiLine);
  EXPECT_EQ(W.visualRect(M.IndexOf(Plans)).height(), 2 * W.LineHeight());
  EXPECT_EQ(W.visualRect(M.IndexOf(Plans->Children[0])).height(), W.LineHeight());
  Save("MessageListConversationTwoLine.png");

  // Collapsing while a child has the focus gives it to the conversation's row.
  W.Tree().FocusNode(Plans->Children[1]);
  QApplication::processEvents();
  W.collapse(M.IndexOf(Plans));
  EXPECT_EQ(W.Tree().Focused(), Plans);

  // Every conversation at once: expanded on screen, the focus left where it was.
  W.Tree().SetTreeFullExpanded(true);
  QApplication::processEvents();
  TCltSummaryNode* Holiday = W.Tree().HashFind(uint32_t(In[4]), 0);
  ASSERT_NE(Holiday, nullptr);
  EXPECT_TRUE(W.isExpanded(M.IndexOf(Holiday)));
  EXPECT_TRUE(W.isExpanded(M.IndexOf(Plans)));
  // Opening every conversation differs from expanding one by hand, which moves the focus to that
  // row.
  EXPECT_EQ(W.Tree().Focused(), Plans);
  W.Tree().SetTreeFullExpanded(false);
  QApplication::processEvents();
  EXPECT_FALSE(W.isExpanded(M.IndexOf(Holiday)));

  // Off: a flat list again.
  W.Tree().SetConversationView(false);
  QApplication::processEvents();
  EXPECT_FALSE(W.rootIsDecorated());
  // The five Inbox messages; the Sent reply was listed just as a child of its conversation.
  EXPECT_EQ(M.rowCount(), 5);
}

}  // namespace

// In conversation view the status panel counts the conversations and all rows of the list once
// it is read, instead of the folder's items.
TEST_F(TCltConversationViewUiTest, TheStatusPanelCountsConversationsAndRows) {
  TFormImages::Instance();
  std::vector<int32_t> In;
  const int32_t FInbox = MakeSystemFolder(
      u"Inbox",
      {Msg(0, 0x22, u"Plans", u"Ann Orr"), Msg(60, 0, u"Invoice 2291", u"Accounts"),
       Msg(120, 0x22, u"Re: Plans", u"Bob Stein"), Msg(180, 0x33, u"Holiday photos", u"Carla Diaz"),
       Msg(240, 0x33, u"Re: Holiday photos", u"Dev Team"), Msg(300, 0x33, u"Re: Holiday photos", u"Ann Orr")},
      In);
  TCltConversationList::SetValidFoldersQuery([=] { return std::vector<int32_t>{FInbox}; });
  TFakeDockingControl Tab(cltViewOutlook, cltContentView, u"Outlook");
  TStandInView View(&Tab);
  TOneViewDockingManager Docking;
  Docking.FActive = &View;
  TCltContent::SetDockingManager(&Docking);
  std::vector<std::string> Status;
  // Each report is kept in order, so back() is the latest text.
  TCltFolderView::SetStatusDisplay([&](const std::string& S) { Status.push_back(S); });

  TCltSummaryTreeWidget& W = ShowConversations(FInbox, 800);
  ASSERT_FALSE(Status.empty()) << "the list painted in conversation view reports its counts";
  // 0x22 has two messages, 0x33 has three and the invoice stands alone: 3 conversations, 2 + 3 + 1
  // = 6 items.
  EXPECT_EQ(Status.back(), "3 conversations (6 items)");
  // A conversation's subject carries its number of messages; a single message's does not.
  TCltSummaryNode* Holiday = W.Tree().HashFind(uint32_t(In[5]), 0);
  TCltSummaryNode* Invoice = W.Tree().HashFind(uint32_t(In[1]), 0);
  ASSERT_NE(Holiday, nullptr);
  ASSERT_NE(Invoice, nullptr);
  EXPECT_EQ(W.Tree().CellText(*Holiday, zuscSubject), u"Re: Holiday photos (3)");
  EXPECT_EQ(W.Tree().CellText(*Invoice, zuscSubject), u"Invoice 2291");

  // Out of conversation view the list leaves the panel to the folder view.
  Status.clear();
  W.Tree().SetConversationView(false);
  W.Tree().FolderInitialize(Folder(FInbox));
  QApplication::processEvents();
  W.grab();
  // The streamed text is evaluated just when the check fails, and then Status has a last element.
  EXPECT_TRUE(Status.empty()) << Status.back();
  // Looked up again because the folder was read anew and the earlier node pointer may be gone.
  Holiday = W.Tree().HashFind(uint32_t(In[5]), 0);
  ASSERT_NE(Holiday, nullptr);
  EXPECT_EQ(W.Tree().CellText(*Holiday, zuscSubject), u"Re: Holiday photos");

  // Both hooks are static and refer to locals of this test, so they are cleared before Status,
  // View and Docking are destroyed.
  TCltFolderView::SetStatusDisplay(nullptr);
  TCltContent::SetDockingManager(nullptr);
}
