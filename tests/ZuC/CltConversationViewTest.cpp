// The message list's conversation view: grouping, completion from other folders, children,
// the events that keep conversations together, the folders that never group, the list file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ZuC/CltConversationList.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/Srv/ZuEvent.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltSummaryTreeSupport.h"

namespace {

class TCltConversationViewTest : public TCltSummaryTreeFixture {
 protected:
  void SetUp() override {
    TCltSummaryTreeFixture::SetUp();
    ReadSession = FSession;
  }
  void TearDown() override {
    // The tree is destroyed first, while the session and the folders query are still set, because
    // a dying tree still deals with its conversation list and the list's file.
    FTree.reset();
    ReadSession = nullptr;
    TCltConversationList::SetValidFoldersQuery(nullptr);
    TCltSummaryTreeFixture::TearDown();
  }
  static TrTestMessage Msg(double Minutes, int32_t Crc, std::u16string Subject = u"Thread") {
    TrTestMessage M;
    M.Time = TestTime(Minutes);
    M.Subject = std::move(Subject);
    M.ConversationCrc = Crc;
    return M;
  }
  // A folder of the type (not a saved search) holding the messages, newest first.
  int32_t MakeTypedFolder(TeZuFolderType eType, const std::u16string& Name,
                          const std::vector<TrTestMessage>& Messages, std::vector<int32_t>* Ids) {
    const int32_t F = AddFolder(zuSearchRootFolder, eType, Name);
    SetSortOrder(F, zuscDateTime, zuSortDescending);
    // The ids are appended in the order of Messages, not in list order, so a test can address a
    // message by its position in the array it passed. The root folder is locked first, in the same
    // transaction as the filing.
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      for (const TrTestMessage& M : Messages) Ids->push_back(FileOne(T, F, M));
    });
    return F;
  }
  // Removes the message from one folder in its own transaction. The tests look at the tree
  // straight afterwards without showing the folder again, so the tree has to follow the deletion
  // by itself.
  void DeleteShortcut(int32_t F, int32_t MessageId) {
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut S;
      TAppShortcut::BuildMessageKey(S, F, MessageId, 0);
      TAppFolder::LockRootFolder(T);
      TAppShortcut::Delete(T, S, false);
    });
  }
  // Keeps the order of Children, which lets a test tell the order before expanding from the sorted
  // one after it.
  std::vector<int32_t> ChildIds(const TCltSummaryNode* Root) {
    std::vector<int32_t> Ids;
    for (const TCltSummaryNode* C : Root->Children) Ids.push_back(C->Data.MessageId);
    return Ids;
  }
  // Finds root rows and children alike by message id with attachment id 0, and gives null for a
  // message the tree does not hold.
  TCltSummaryNode* Row(int32_t MessageId) { return Tree().HashFind(uint32_t(MessageId), 0); }

  // Inbox: A (0x22, oldest), B (no conversation), C (0x22, a later reply), D (0x33).
  // Sent: R (0x22), the user's reply. Both are valid conversation folders.
  void MakeMailbox() {
    FInbox = MakeTypedFolder(zuSyncSystemFolder, u"Inbox",
                             {Msg(0, 0x22), Msg(10, 0, u"Alone"), Msg(20, 0x22, u"Re: Thread"),
                              Msg(30, 0x33, u"Other")},
                             &FInboxIds);
    FSent = MakeTypedFolder(zuSyncSystemFolder, u"Sent", {Msg(5, 0x22, u"Re: Thread")}, &FSentIds);
    // The query captures this and reads the two folder ids when it is called, so it must not
    // outlive the fixture; TearDown takes it out.
    TCltConversationList::SetValidFoldersQuery([this] { return std::vector<int32_t>{FInbox, FSent}; });
  }
  // These names are positions in the arrays MakeMailbox fills, so they may be used only after it
  // has run.
  int32_t A() const { return FInboxIds[0]; }
  int32_t B() const { return FInboxIds[1]; }
  int32_t C() const { return FInboxIds[2]; }
  int32_t D() const { return FInboxIds[3]; }
  int32_t R() const { return FSentIds[0]; }

  int32_t FInbox = 0, FSent = 0;
  std::vector<int32_t> FInboxIds, FSentIds;
};

TEST_F(TCltConversationViewTest, AMessageAndItsReplyFromInboxAndSentShareOneRoot) {
  MakeMailbox();
  Tree().SetConversationView(true);
  Tree().FolderInitialize(Folder(FInbox));
  Paint(0);
  ASSERT_TRUE(Tree().IsConversationView());
  // By date the Inbox rows are D (30), C (20), B (10) and A (0). A shares 0x22 with C, which comes
  // first, so A leaves the root rows and three remain.
  EXPECT_EQ(Order(), (std::vector<int32_t>{D(), C(), B()}))
      << "the conversation's first row in list order is its root; the older member went under it";
  TCltSummaryNode* Root = Row(C());
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(Tree().GetFolderConversation(0x22), Root);
  // Nothing is sorted yet: A (0) stands before R (5) because the folder's own members are grouped
  // first. Expanding below turns this into R, A by date.
  EXPECT_EQ(ChildIds(Root), (std::vector<int32_t>{A(), R()}))
      << "the folder's own member, then the Sent reply added by completion";
  EXPECT_EQ(Row(R())->Data.Summary, nullptr) << "another folder's member is read when expanded";
  EXPECT_TRUE(Row(B())->Children.empty()) << "a message without checksum never groups";
  EXPECT_TRUE(Row(D())->Children.empty());

  // Expanding focuses the root and reads the children, newest first.
  EXPECT_TRUE(Tree().TreeExpanding(Root));
  EXPECT_EQ(Tree().Focused(), Root);
  EXPECT_EQ(ChildIds(Root), (std::vector<int32_t>{R(), A()}));
  for (const TCltSummaryNode* Ch : Root->Children) EXPECT_NE(Ch->Data.Summary, nullptr);

  // The reading order walks into and out of the conversation.
  EXPECT_EQ(Tree().NextConversationNode(Root), Row(R()));
  EXPECT_EQ(Tree().NextConversationNode(Row(A())), Row(B())) << "after the last child, the next root";
  EXPECT_EQ(Tree().PrevConversationNode(Root), Row(A())) << "before a root with children, its last child";
  EXPECT_EQ(Tree().PrevConversationNode(Row(B())), Root) << "before one without, its previous sibling";

  // A changed summary of a child is placed inside its conversation, never among the root rows.
  TZuSummaryEvent Changed(zuEventSummaryModify);
  // The event names R under Sent, not under the Inbox the tree is showing, so it tests that a
  // member from another folder is still recognised.
  Changed.MessageCid = BuildFolderCid(FSent);
  Changed.MessageCid.MessageId = R();
  Changed.VDataChanged = true;
  Tree().HandleServerEvents(Changed);
  EXPECT_EQ(Order(), (std::vector<int32_t>{D(), C(), B()}));
  EXPECT_EQ(ChildIds(Root), (std::vector<int32_t>{R(), A()}));

  // Collapsing while a child has the focus gives the focus to the root.
  Tree().FocusNode(Row(A()));
  Tree().TreeCollapsing(Root);
  EXPECT_EQ(Tree().Focused(), Root);

  // A new reply filed in Sent joins the conversation as a child.
  std::vector<int32_t> More;
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    More.push_back(FileOne(T, FSent, Msg(40, 0x22, u"Re: Thread")));
  });
  // The new reply (40) is newer than every Inbox message, yet it neither becomes the root nor
  // moves the conversation above D, because it belongs to Sent. Only messages of the folder shown
  // can be roots.
  ASSERT_NE(Row(More[0]), nullptr);
  EXPECT_EQ(Row(More[0])->Parent, Root);
  EXPECT_EQ(Order(), (std::vector<int32_t>{D(), C(), B()})) << "no root row for it";

  // Switching the view off lists every message of the folder on its own again.
  Tree().SetConversationView(false);
  // A is back as a row of its own, while the members from Sent are gone because they were only
  // there to complete the conversation.
  EXPECT_EQ(Order(), (std::vector<int32_t>{D(), C(), B(), A()}));
  EXPECT_EQ(Row(R()), nullptr);
}

TEST_F(TCltConversationViewTest, DeletingTheRootPromotesTheNextMemberOfTheFolder) {
  MakeMailbox();
  Tree().SetConversationView(true);
  Tree().FolderInitialize(Folder(FInbox));
  Paint(0);
  TCltSummaryNode* Root = Row(C());
  ASSERT_NE(Root, nullptr);
  // The focus is put on the row about to be deleted, so that the test sees where it goes.
  Tree().FocusNode(Root);

  // A and R remain as candidates. R (5) is newer than A (0), but it is not an Inbox message, so A
  // takes over and R goes under it. The conversation then moves behind B (10), since it is now
  // placed by A's date.
  DeleteShortcut(FInbox, C());
  EXPECT_EQ(Row(C()), nullptr);
  TCltSummaryNode* NewRoot = Row(A());
  ASSERT_NE(NewRoot, nullptr);
  EXPECT_EQ(NewRoot->Parent, nullptr) << "the Inbox member, not the Sent reply, becomes the root";
  EXPECT_EQ(Tree().GetFolderConversation(0x22), NewRoot);
  EXPECT_EQ(ChildIds(NewRoot), (std::vector<int32_t>{R()}));
  EXPECT_EQ(Tree().Focused(), NewRoot) << "the focus stays with the conversation";
  EXPECT_EQ(Order(), (std::vector<int32_t>{D(), B(), A()})) << "placed by its own date";
  // The full list has to drop the record too, or a later completion could bring the deleted
  // message back; -1 means it is not listed.
  EXPECT_EQ(Tree().FullConversationList()->GetMessageIdConversationListIndex(0x22, uint32_t(C())), -1);

  // The last folder member goes: the conversation leaves the list with its other-folder child.
  DeleteShortcut(FInbox, A());
  EXPECT_EQ(Order(), (std::vector<int32_t>{D(), B()}));
  EXPECT_EQ(Row(R()), nullptr);
  EXPECT_EQ(Tree().GetFolderConversation(0x22), nullptr);
}

TEST_F(TCltConversationViewTest, ANewMessageOfTheFolderBecomesItsConversationsRoot) {
  MakeMailbox();
  Tree().SetConversationView(true);
  Tree().FolderInitialize(Folder(FInbox));
  Paint(0);
  // The old root has the focus, so the focus must change rows when the new message takes the
  // root's place.
  Tree().FocusNode(Row(C()));
  std::vector<int32_t> New;
  Run([&](TDbTables& T, TSrvSession*) {
    TAppFolder::LockRootFolder(T);
    New.push_back(FileOne(T, FInbox, Msg(50, 0x22, u"Re: Thread")));
  });
  TCltSummaryNode* Root = Row(New[0]);
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(Root->Parent, nullptr);
  EXPECT_EQ(Tree().GetFolderConversation(0x22), Root);
  EXPECT_EQ(Order(), (std::vector<int32_t>{New[0], D(), B()})) << "placed by its own date";
  // Only the set of members matters here. The conversation has not been expanded, so both sides
  // are sorted by id before they are compared.
  std::vector<int32_t> Members = ChildIds(Root);
  std::sort(Members.begin(), Members.end());
  std::vector<int32_t> Expected{A(), C(), R()};
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Members, Expected) << "the old root and its children follow under the new one";
  EXPECT_EQ(Tree().Focused(), Root) << "the focus stays with the conversation";
  EXPECT_GE(Tree().FullConversationList()->GetMessageIdConversationListIndex(0x22, uint32_t(New[0])), 0);
}

TEST_F(TCltConversationViewTest, TheViewComesBackAtStartAndIsStoredAtTheEnd) {
  MakeMailbox();
  Configuration->ConversationViewActive().SetAsBoolean(true);
  Configuration->Write();
  // The program's list may start before a catalog is open: the list is built with the first
  // folder shown.
  ReadSession = nullptr;
  // Initialize takes the view from the stored option, without a call to SetConversationView.
  Tree().Initialize();
  EXPECT_TRUE(Tree().IsConversationView());
  ASSERT_NE(Tree().FullConversationList(), nullptr);
  // The list object is already there, but Exists() stays false until the list has been built, and
  // that needs a session.
  EXPECT_FALSE(Tree().FullConversationList()->Exists());
  ReadSession = FSession;
  Tree().FolderInitialize(Folder(FInbox));
  Paint(0);
  EXPECT_TRUE(Tree().FullConversationList()->Exists());
  EXPECT_EQ(ChildIds(Row(C())), (std::vector<int32_t>{A(), R()}));
  Tree().SetConversationView(false);
  EXPECT_TRUE(Tree().FullConversationList()->Exists()) << "kept while the view is off";
  // The option was stored as true at the start, so reading false afterwards proves that Finalize
  // wrote the current state.
  Tree().Finalize();
  EXPECT_FALSE(Configuration->ConversationViewActive().AsBoolean());
}

TEST_F(TCltConversationViewTest, ARecycledFolderStaysUngroupedAndTheNextFolderGroupsAgain) {
  MakeMailbox();
  std::vector<int32_t> Bin;
  // Two messages share 0x44, and 0x22 also occurs in the Inbox and Sent, so there is something to
  // group. Rows without children therefore come from the folder's type and not from a lack of
  // partners.
  const int32_t FBin = MakeTypedFolder(zuRecycledFolder, u"Recycled",
                                       {Msg(1, 0x44), Msg(2, 0x44), Msg(3, 0x22)}, &Bin);
  Tree().SetConversationView(true);
  Tree().FolderInitialize(Folder(FBin));
  Paint(0);
  EXPECT_FALSE(Tree().IsConversationView());
  // The wish and the effect are kept apart: GetConversationView tells what was asked for,
  // IsConversationView whether the folder shown is grouped, and GetCanUseConversationView whether
  // it may be.
  EXPECT_TRUE(Tree().GetConversationView()) << "wanted: it comes back in a folder that groups";
  EXPECT_FALSE(Tree().GetCanUseConversationView());
  EXPECT_EQ(Order(), (std::vector<int32_t>{Bin[2], Bin[1], Bin[0]}));
  for (const auto& N : Tree().Rows()) EXPECT_TRUE(N->Children.empty());

  Tree().FolderInitialize(Folder(FInbox));
  Paint(0);
  EXPECT_TRUE(Tree().IsConversationView()) << "without a further command";
  EXPECT_EQ(Order(), (std::vector<int32_t>{D(), C(), B()}));
  EXPECT_EQ(Row(Bin[2]), nullptr) << "the recycled folder is no valid conversation folder";
}

// A folder none of whose conversations has a second message in it groups nothing and keeps
// every row.
TEST_F(TCltConversationViewTest, AFolderWithoutASharedConversationKeepsItsRows) {
  std::vector<int32_t> Ids;
  // 0x22 and 0x33 occur once each and the middle message has no checksum, so no row can find a
  // partner.
  const int32_t F = MakeTypedFolder(zuSyncSystemFolder, u"Inbox",
                                    {Msg(0, 0x22), Msg(10, 0, u"Alone"), Msg(20, 0x33)}, &Ids);
  TCltConversationList::SetValidFoldersQuery([F] { return std::vector<int32_t>{F}; });
  Tree().SetConversationView(true);
  Tree().FolderInitialize(Folder(F));
  Paint(0);
  EXPECT_TRUE(Tree().IsConversationView());
  EXPECT_EQ(Order(), (std::vector<int32_t>{Ids[2], Ids[1], Ids[0]}));
  for (const auto& N : Tree().Rows()) EXPECT_TRUE(N->Children.empty());
}

TEST_F(TCltConversationViewTest, TheConversationRefreshComesAfterTheLastBatchOfEvents) {
  TCltManualClock Clock;
  // From here on the refresh timer runs on the manual clock and time passes only through Advance.
  // The clock is a local, so the tree is dropped and the timer factory cleared before the test
  // ends.
  Clock.Register();
  MakeMailbox();
  std::vector<TeCltRefresh> Asked;
  Tree().FOnRefreshFolder = [&](TeCltRefresh R) { Asked.push_back(R); };
  // The folder is shown before the view is switched on, so the switch has a folder on display to
  // ask a refresh for.
  Tree().FolderInitialize(Folder(FInbox));
  Tree().SetConversationView(true);
  EXPECT_EQ(Asked, std::vector<TeCltRefresh>{cltForcedRefresh}) << "switching refreshes the folder";
  Asked.clear();
  TZuEvent Begin(zuEventBeginUpdate), End(zuEventEndUpdate), Move(zuEventFolderMove);
  auto Batch = [&](bool bMove) {
    Tree().HandleServerEvents(Begin);
    if (bMove) Tree().HandleServerEvents(Move);
    Tree().HandleServerEvents(End);
  };
  // The first batch ends at 0 and the second at 60. At 120 nothing has been asked, although 120
  // have passed since the first end; at 170, 110 after the second end, the refresh comes. The move
  // was in the first batch only, so the need for a forced refresh has to survive the restarted
  // wait.
  Batch(true);
  Clock.Advance(60);
  Batch(false);
  Clock.Advance(60);
  EXPECT_TRUE(Asked.empty()) << "each end of a batch starts the wait again";
  Clock.Advance(50);
  EXPECT_EQ(Asked, std::vector<TeCltRefresh>{cltForcedRefresh}) << "a folder moved: forced";
  Clock.Advance(500);
  EXPECT_EQ(Asked.size(), 1u) << "once";
  // The forced mark is used up by the refresh it caused, so a batch without a move now asks for
  // the immediate one.
  Batch(false);
  Clock.Advance(150);
  EXPECT_EQ(Asked, (std::vector<TeCltRefresh>{cltForcedRefresh, cltImmediateRefresh}));

  Tree().SetConversationView(false);
  Asked.clear();
  Batch(false);
  Clock.Advance(500);
  EXPECT_TRUE(Asked.empty()) << "the list view needs no refresh";
  FTree.reset();
  TCltContent::SetRefreshTimerFactory(nullptr);
}

TEST_F(TCltConversationViewTest, TheListFileHasItsLayoutWithTheOptionAndIsGoneWithout) {
  MakeMailbox();
  const std::filesystem::path File = FFolder / "CONVLST.dat";
  for (bool bFileIndex : {true, false}) {
    Configuration->UseConversationFileIndex().SetAsBoolean(bFileIndex);
    Configuration->Write();
    // Old content is put in place for both passes: with the option on it must be replaced by a
    // proper list, with it off the file must disappear.
    std::ofstream(File) << "left from an earlier run";
    Tree().FListFileName = File.string();
    Tree().SetConversationView(true);
    Tree().FolderInitialize(Folder(FInbox));
    Paint(0);
    // Destroying the tree is what settles the file, so it has to happen before the file is
    // checked. The next use of Tree() starts with a new one.
    FTree.reset();
    ASSERT_EQ(std::filesystem::exists(File), bFileIndex);
    if (!bFileIndex) continue;
    std::ifstream In(File, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_EQ(Bytes.size(), 4u + 4u * 20u) << "a count, then the list value and 16 bytes per item";
    EXPECT_EQ(uint8_t(Bytes[0]), 4) << "A, C, R of 0x22 and D of 0x33; not B";
    uint32_t Last = 0;
    for (size_t I = 0; I < 4; ++I) {
      uint32_t Value = 0, Crc = 0;
      for (int K = 0; K < 4; ++K) {
        Value |= uint32_t(uint8_t(Bytes[4 + I * 20 + K])) << (8 * K);
        Crc |= uint32_t(uint8_t(Bytes[8 + I * 20 + K])) << (8 * K);
      }
      EXPECT_EQ(Value, Crc) << "the list value is the record's checksum";
      // Equal neighbours are allowed because three records share 0x22: the values read are 0x22,
      // 0x22, 0x22, 0x33.
      EXPECT_GE(Value, Last) << "checksum order";
      Last = Value;
    }
  }

  // The rebuild command writes the file at once; the catalog rebuild's clear deletes it.
  Configuration->UseConversationFileIndex().SetAsBoolean(true);
  Configuration->Write();
  Tree().FListFileName = File.string();
  // The tree stays alive here, so the file cannot come from its destruction as it did in the loop.
  Tree().ReBuildConversationList(true);
  EXPECT_TRUE(std::filesystem::exists(File));
  // This is a static call without a tree, yet it must reach the list of the tree in use: both the
  // file and the built list are gone afterwards.
  TCltSummaryTree::ClearActiveConversationList();
  EXPECT_FALSE(std::filesystem::exists(File));
  EXPECT_FALSE(Tree().FullConversationList()->Exists());
}

}  // namespace
