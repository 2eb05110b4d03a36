// The message list's rows: reading on demand, sort keys and sorting, the index, the catalog's
// change events, the column settings and the read-marking timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "ZuC/CltNavigate.h"
#include "ZuS/Srv/ZuEvent.h"
#include "tests/ZuC/CltContentSupport.h"
#include "tests/ZuC/CltSummaryTreeSupport.h"

namespace {

// Each test files messages into a folder of its own, opens that folder in the list held by FTree,
// and paints rows before it looks at anything that needs a summary. Tree() gives the current list
// and builds a new one after FTree.reset(), which is how a test compares a live list with a fresh
// read. FReader counts reads by message id, so a test can tell a first read from a repeated one.
// Changes arrive either through Run, as real table work, or as event objects handed straight to
// the list.
class TCltSummaryTreeTest : public TCltSummaryTreeFixture {};

// Ten minutes apart: groups of equal quarter-hour keys, newest last in filing order.
std::vector<TrTestMessage> Messages(int n, double Step = 10) {
  // Subjects repeat after 26 messages, so messages 0 and 26 are both "Subject A"; tests that need
  // distinct subjects stay below that count or set their own.
  std::vector<TrTestMessage> M(static_cast<size_t>(n));
  for (int I = 0; I < n; ++I) {
    M[I].Time = TestTime(I * Step);
    M[I].Subject = u"Subject " + std::u16string(1, char16_t(u'A' + I % 26));
  }
  return M;
}

TEST_F(TCltSummaryTreeTest, AFolderOpensWithOneShortcutReadAndOnlyTheFirstScreensSummaries) {
  std::vector<int32_t> Ids;
  // Ids comes back in filing order, and Messages files the oldest first, so Ids.back() is the
  // newest message and has to lead a descending list.
  const int32_t F = MakeFolder(u"Big", Messages(5000), zuscDateTime, zuSortDescending, &Ids);
  Tree().FolderInitialize(Folder(F));
  ASSERT_EQ(Tree().Rows().size(), 5000u);
  EXPECT_EQ(FReader.ShortcutsRead.size(), 5000u) << "every shortcut was read";
  // The reader's map has one entry per message, so its size alone would not show a second read of
  // the same shortcut; the count in each entry does.
  for (const auto& [Id, Times] : FReader.ShortcutsRead) ASSERT_EQ(Times, 1) << "message " << Id;
  EXPECT_TRUE(FReader.SummariesRead.empty()) << "nothing is painted yet";
  EXPECT_EQ(Order().front(), Ids.back()) << "newest first";

  Paint(0);
  for (size_t I = 0; I < 20; ++I) EXPECT_NE(Tree().Rows()[I]->Data.Summary, nullptr) << I;
  // A run covers more than 30 rows and a screen and ends where the key changes.
  const size_t Read = FReader.SummariesRead.size();
  // Reading starts at the top row, so the number of summaries read is also the index of the first
  // unread row. Messages ten minutes apart put at most two in one quarter hour, so finishing the
  // last group adds little to the run and the count stays below 40.
  EXPECT_GT(Read, 30u);
  EXPECT_LT(Read, 40u) << "only the first screen's run";
  // Row Read - 1 is the last one read and row Read the first one not read. Equal keys on both
  // sides would mean a group was split, and its rows could not be put in exact time order.
  EXPECT_NE(Tree().Rows()[Read - 1]->SortKey, Tree().Rows()[Read]->SortKey)
      << "a group of equal keys is read whole";

  // The first screen is painted a second time here, so the counts of one also prove that rows with
  // a summary are not read again.
  for (size_t First = 0; First < 5000; First += 20) Paint(First);
  EXPECT_EQ(FReader.SummariesRead.size(), 5000u);
  for (const auto& [Id, Times] : FReader.SummariesRead) ASSERT_EQ(Times, 1) << "message " << Id;
  EXPECT_EQ(FReader.ShortcutsRead.size(), 5000u);
  for (const auto& [Id, Times] : FReader.ShortcutsRead) ASSERT_EQ(Times, 1) << "message " << Id;
}

TEST_F(TCltSummaryTreeTest, RowsOfEqualKeysTakeTheirExactTimeOrderOnceRead) {
  // Four messages inside one quarter hour, filed out of time order.
  std::vector<TrTestMessage> M(4);
  // The filing order differs from both the ascending and the descending time order, so neither
  // leaving the rows as filed nor reversing them passes. Descending minutes 4, 3, 2, 1 belong to
  // Ids 2, 0, 3, 1.
  const double Minutes[] = {3, 1, 4, 2};
  for (int I = 0; I < 4; ++I) {
    M[I].Time = TestTime(Minutes[I]);
    M[I].Subject = u"S" + std::u16string(1, char16_t(u'0' + I));
  }
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Tied", M, zuscDateTime, zuSortDescending, &Ids);
  Tree().FolderInitialize(Folder(F));
  // The quarter-hour keys are all equal, so the exact order is known only after painting has read
  // the summaries; Order() has to be asked after this.
  Paint(0);
  EXPECT_EQ(Order(), (std::vector<int32_t>{Ids[2], Ids[0], Ids[3], Ids[1]}));
}

TEST_F(TCltSummaryTreeTest, HeaderClicksSortAndTheFolderKeepsTheOrder) {
  std::vector<TrTestMessage> M = Messages(9, 60);
  const TeMdoImportance Kinds[] = {mdoImportanceLow, mdoImportanceHigh, mdoImportanceNormal};
  // Indexes 0, 3, 6 become low, 1, 4, 7 high and 2, 5, 8 normal, so no importance group is
  // contiguous in filing order and the sort has to move rows.
  for (size_t I = 0; I < M.size(); ++I) M[I].Importance = Kinds[I % 3];
  // By character code a lower-case "a" comes after the "S" of the other subjects; ignoring case it
  // comes before them. The row's place at one end or the other therefore tells which comparison
  // was used.
  M[4].Subject = u"a lower-case subject";
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Sorted", M, zuscSubject, zuSortAscending, &Ids);
  const int32_t Other = MakeFolder(u"Other", Messages(3));
  Tree().FolderInitialize(Folder(F));

  // Every row's summary is dereferenced without a null check, so this may only be called after
  // Paint has read all nine rows.
  auto Subjects = [&] {
    std::vector<std::u16string> S;
    for (const auto& N : Tree().Rows())
      S.push_back(std::u16string(N->Data.Summary->pcwSubject, N->Data.Summary->SubjectLength));
    return S;
  };
  struct Case {
    TeZuSummaryColumn Column;
    TeZuSortDirection Expected;
    const char* Why;
  };
  // The order of the cases matters: each click starts from the column and direction the previous
  // one left. The folder opens sorted by subject, so the first Date click is a change of column
  // and the second one a repeat.
  const Case Cases[] = {
      {zuscDateTime, zuSortDescending, "the first Date click sorts newest first"},
      {zuscDateTime, zuSortAscending, "a second click reverses"},
      {zuscSubject, zuSortAscending, "another column starts ascending"},
      {zuscSubject, zuSortDescending, "a second click reverses it"},
      {zuscImportance, zuSortAscending, "importance starts ascending"},
  };
  for (const Case& C : Cases) {
    Tree().TreeHeaderClick(C.Column, true);
    Paint(0);
    EXPECT_EQ(Tree().FSortColumn, C.Column) << C.Why;
    EXPECT_EQ(Tree().FSortDirection, C.Expected) << C.Why;
    std::vector<double> Times;
    for (const auto& N : Tree().Rows()) Times.push_back(N->Data.Summary->MessageDateTime);
    if (C.Column == zuscDateTime) {
      // The times are an hour apart and all different, so exactly one of the two checks can hold;
      // sorting over the reversed range means descending.
      EXPECT_EQ(std::is_sorted(Times.begin(), Times.end()), C.Expected == zuSortAscending) << C.Why;
      EXPECT_EQ(std::is_sorted(Times.rbegin(), Times.rend()), C.Expected == zuSortDescending) << C.Why;
    }
    if (C.Column == zuscSubject) {
      std::vector<std::u16string> S = Subjects();
      EXPECT_EQ(C.Expected == zuSortAscending ? S.front() : S.back(), u"a lower-case subject")
          << C.Why << ": letter case is ignored";
    }
  }
  // High, normal, low; the newest first inside each.
  std::vector<int32_t> Expected;
  // Builds the expected order from the highest index down, because a higher index is a later
  // message. The result is Ids 7, 4, 1, then 8, 5, 2, then 6, 3, 0: newest first inside each
  // importance although the column itself is sorted ascending.
  for (TeMdoImportance K : {mdoImportanceHigh, mdoImportanceNormal, mdoImportanceLow})
    for (int I = 8; I >= 0; --I)
      if (M[I].Importance == K) Expected.push_back(Ids[I]);
  EXPECT_EQ(Order(), Expected);
  Tree().TreeHeaderClick(zuscImportance, false);
  EXPECT_EQ(Tree().FSortDirection, zuSortAscending) << "a right click does not sort";

  // Opening another folder is what makes the list store the sort order of the one it leaves, so
  // the stored values can only be checked after this call.
  Tree().FolderInitialize(Folder(Other));
  EXPECT_EQ(ReadFolder(F).SummarySortColumn, zuscImportance) << "leaving stores the order";
  EXPECT_EQ(ReadFolder(F).SummarySortDirection, zuSortAscending);
  // Clears the counts from the clicks above; otherwise the check for no summary reads would see
  // those.
  FReader.Reset();
  Tree().FolderInitialize(Folder(F));
  EXPECT_EQ(Tree().FSortColumn, zuscImportance);
  EXPECT_TRUE(FReader.SummariesRead.empty()) << "the stored keys sort without reading summaries";
  Paint(0);
  EXPECT_EQ(Order(), Expected) << "the order comes back";
}

TEST_F(TCltSummaryTreeTest, MessageIdsFromTwoToThe31stHaveABucketInsideTheIndex) {
  const int32_t F = MakeFolder(u"Few", Messages(3));
  Tree().FolderInitialize(Folder(F));
  const size_t Buckets = Tree().FHashBuckets.size();
  ASSERT_EQ(Buckets, 1000u);
  std::vector<std::unique_ptr<TCltSummaryNode>> Rows;
  // As signed numbers the first three ids are negative, and a signed remainder would give a
  // negative bucket: 0x80000000 gives 648 unsigned but -648 signed, and 0xFFFFFFFF gives 295 but
  // -1 signed. 999 is the last bucket and 1000 wraps round to bucket 0.
  for (uint32_t Id : {0x80000000u, 0x80000005u, 0xFFFFFFFFu, 999u, 1000u}) {
    EXPECT_LT(Tree().HashBucketOf(Id), Buckets) << Id;
    EXPECT_EQ(Tree().HashBucketOf(Id), Id % Buckets) << Id;
    auto N = std::make_unique<TCltSummaryNode>();
    // The row stores the id signed while the index is asked with the unsigned value, so both forms
    // must lead to the same bucket and compare equal.
    N->Data.MessageId = static_cast<int32_t>(Id);
    EXPECT_TRUE(Tree().HashAdd(N.get())) << Id;
    EXPECT_FALSE(Tree().HashAdd(N.get())) << "a pair is indexed once: " << Id;
    EXPECT_EQ(Tree().HashFind(Id, 0), N.get()) << Id;
    // Moving the owning pointer does not move the row itself, so the address held by the index
    // stays valid.
    Rows.push_back(std::move(N));
  }
  // These rows belong to the test and not to the list, so they leave the index before Rows frees
  // them.
  for (auto& N : Rows) EXPECT_TRUE(Tree().HashDelete(N.get()));
}

TEST_F(TCltSummaryTreeTest, AMessageAndItsAttachmentAreTwoRowsOfOneMessage) {
  const int32_t F = MakeFolder(u"Few", Messages(2));
  Tree().FolderInitialize(Folder(F));
  TCltSummaryNode A, B;
  // A keeps its default AttachmentId and stands for the message itself; only the attachment id
  // tells the two rows apart.
  A.Data.MessageId = B.Data.MessageId = 77;
  B.Data.AttachmentId = 2;
  ASSERT_TRUE(Tree().HashAdd(&A));
  ASSERT_TRUE(Tree().HashAdd(&B));
  EXPECT_EQ(Tree().HashFind(77, 2), &B);
  // A null previous row starts the walk, and each row returned is passed back in to get the next;
  // null ends it.
  EXPECT_EQ(Tree().HashFindNextInMessage(77, nullptr), &A);
  EXPECT_EQ(Tree().HashFindNextInMessage(77, &A), &B);
  EXPECT_EQ(Tree().HashFindNextInMessage(77, &B), nullptr);
  // Both rows live on the stack while the list belongs to the fixture and outlives them, so they
  // are taken out of the index first.
  Tree().HashDelete(&A);
  Tree().HashDelete(&B);
}

TEST_F(TCltSummaryTreeTest, AnAddedShortcutTakesThePlaceOfAFreshRead) {
  for (TeZuSummaryColumn Column : {zuscDateTime, zuscSubject, zuscImportance}) {
    SCOPED_TRACE(int(Column));
    std::vector<TrTestMessage> M = Messages(40, 30);
    // Half the rows share each importance, so sorting by importance leaves twenty-way ties that
    // must be settled by time.
    for (size_t I = 0; I < M.size(); ++I) M[I].Importance = I % 2 ? mdoImportanceHigh : mdoImportanceLow;
    const int32_t F = MakeFolder(u"Live " + std::u16string(1, char16_t(u'A' + Column)), M, Column,
                                 zuSortAscending);
    Tree().FolderInitialize(Folder(F));
    // All 40 summaries are read before the new message arrives, so its row is placed among rows
    // whose exact order is already known.
    Paint(0, 40);
    TrTestMessage New;
    // 607 minutes falls between message 20 at 600 and message 21 at 630. "Subject M2" likewise
    // falls between the "Subject M" and "Subject N" rows, so under each sort column the new row
    // belongs inside the list and not at an end.
    New.Time = TestTime(20 * 30 + 7);
    New.Subject = u"Subject M2";
    New.Importance = mdoImportanceHigh;
    int32_t NewId = 0;
    Run([&](TDbTables& T, TSrvSession*) {
      TAppFolder::LockRootFolder(T);
      NewId = FileOne(T, F, New);
    });
    // The live order is kept as plain ids because the rows themselves go away with the list on the
    // reset below.
    const std::vector<int32_t> Live = Order();
    EXPECT_NE(std::find(Live.begin(), Live.end(), NewId), Live.end()) << "the row was added";
    FTree.reset();
    Tree().FolderInitialize(Folder(F));
    // One row more than before, so that the added message's summary is read as well.
    Paint(0, 41);
    EXPECT_EQ(Live, Order()) << "the event put the row where a fresh read puts it";
    FTree.reset();
  }
}

TEST_F(TCltSummaryTreeTest, DeletingTheFocusedRowFocusesTheNextSibling) {
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Del", Messages(5, 30), zuscDateTime, zuSortAscending, &Ids);
  Tree().FolderInitialize(Folder(F));
  Paint(0);
  TCltSummaryNode* Second = Tree().Rows()[1].get();
  TCltSummaryNode* Third = Tree().Rows()[2].get();
  Tree().FocusNode(Second);
  Run([&](TDbTables& T, TSrvSession*) {
    TDbDataShortcut S;
    TAppShortcut::BuildMessageKey(S, F, Ids[1], 0);
    TAppFolder::LockRootFolder(T);
    TAppShortcut::Delete(T, S, false);
  });
  EXPECT_EQ(Tree().Rows().size(), 4u);
  EXPECT_EQ(Tree().Focused(), Third);
  EXPECT_EQ(Tree().Focused()->Data.MessageId, Ids[2]);
  EXPECT_EQ(Tree().HashFind(static_cast<uint32_t>(Ids[1]), 0), nullptr);

  // The last row focused: its previous sibling takes the focus.
  Tree().FocusNode(Tree().Rows().back().get());
  // Taken before the delete, since the indexes shift once the last row is gone.
  TCltSummaryNode* Before = Tree().Rows()[Tree().Rows().size() - 2].get();
  Tree().NodeDelete(Tree().Rows().back().get(), true);
  EXPECT_EQ(Tree().Focused(), Before);
}

TEST_F(TCltSummaryTreeTest, EventsInsideBatchBracketsChangeNothing) {
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Batch", Messages(4, 30), zuscDateTime, zuSortAscending, &Ids);
  Tree().FolderInitialize(Folder(F));
  const std::vector<int32_t> Before = Order();
  TZuEvent Begin(zuEventBatchUpdateBegin), End(zuEventBatchUpdateEnd);
  // The event goes straight to the list and no table is changed, so the same event can be sent
  // inside the bracket and again after it; only its second arrival may remove the row.
  TZuShortcutEvent Delete(zuEventShortcutDelete);
  Delete.Data.ShortcutCid = BuildFolderCid(F);
  Delete.Data.ShortcutCid.MessageId = Ids[0];
  Tree().HandleServerEvents(Begin);
  Tree().HandleServerEvents(Delete);
  EXPECT_EQ(Order(), Before);
  Tree().HandleServerEvents(End);
  EXPECT_EQ(Order(), Before) << "the event before the end is not replayed";
  Tree().HandleServerEvents(Delete);
  EXPECT_EQ(Order().size(), Before.size() - 1) << "after the bracket events count again";
}

TEST_F(TCltSummaryTreeTest, UnderADebuggerEveryEventStepIsTraced) {
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Traced", Messages(3, 30), zuscDateTime, zuSortAscending, &Ids);
  std::filesystem::create_directories(std::filesystem::path(TCltSummaryTree::EventTraceFileName()).parent_path());
  for (bool bDebugger : {false, true}) {
    // A trace left by an earlier run would make the existence check meaningless; removing a file
    // that is not there is no error.
    std::filesystem::remove(TCltSummaryTree::EventTraceFileName());
    // The answer is set before the list is built and taken back before the delete, yet the delete
    // must still be traced. The list therefore has to keep the answer it got earlier and not ask
    // again at each event.
    TCltSummaryTree::SetDebuggerQuery([bDebugger] { return bDebugger; });
    FTree.reset();
    Tree().FolderInitialize(Folder(F));
    Paint(0);
    TCltSummaryTree::SetDebuggerQuery(nullptr);
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataShortcut S;
      // The first round deletes message 0, so the second round needs another message that still
      // exists.
      TAppShortcut::BuildMessageKey(S, F, Ids[bDebugger ? 1 : 0], 0);
      TAppFolder::LockRootFolder(T);
      TAppShortcut::Delete(T, S, false);
    });
    const bool bExists = std::filesystem::exists(TCltSummaryTree::EventTraceFileName());
    ASSERT_EQ(bExists, bDebugger) << "a trace only under a debugger";
    if (!bDebugger) continue;
    std::ifstream In(TCltSummaryTree::EventTraceFileName());
    std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    char Cid[64];
    // The precision pads with zeros: folder 12 and message 345 would give "CID 00012.00000345.00".
    std::snprintf(Cid, sizeof Cid, "Event 08, CID %.5d.%.8d.00, Bulk 0, SortKey 01.0.", F, Ids[1]);
    EXPECT_NE(All.find(Cid), std::string::npos) << All;
    EXPECT_NE(All.find(", Delete\r\n"), std::string::npos) << All;
    EXPECT_NE(All.find("  EntryId "), std::string::npos) << "the summary's line follows" << All;
    EXPECT_NE(All.find(", \"Subject "), std::string::npos) << All;
  }
}

TEST_F(TCltSummaryTreeTest, TypingFindsARowOnlyWhileSortedByAText) {
  std::vector<TrTestMessage> M = Messages(5, 30);
  const char16_t* Subjects[] = {u"Re: Budget", u"agenda", u"Budget 2021", u"Zebra", u"\u00c4rger"};
  for (size_t I = 0; I < M.size(); ++I) M[I].Subject = Subjects[I];
  const int32_t F = MakeFolder(u"Typed", M, zuscSubject, zuSortAscending);
  Tree().FolderInitialize(Folder(F));
  // Nothing has been painted in this test, so a row the search returns must already have its
  // summary, which is read here without a check. "-" stands for no match.
  auto Found = [&](const std::u16string& Typed) -> std::u16string {
    TCltSummaryNode* N = Tree().IncrementalSearch(Typed, nullptr);
    return N ? std::u16string(N->Data.Summary->pcwSubject, N->Data.Summary->SubjectLength) : u"-";
  };
  struct Case {
    const char16_t* Typed;
    const char16_t* Expected;
    const char* Why;
  };
  // Rows are compared without their reply prefix, and only over the shorter of the two texts.
  // "budget 20" is cut to the six letters of "Budget", so "Re: Budget" matches first although
  // "Budget 2021" matches more of what was typed.
  const Case Cases[] = {
      {u"AG", u"agenda", "case is ignored"},
      {u"bud", u"Re: Budget", "the subject without its prefix"},
      {u"budget 2", u"Re: Budget", "a shorter row text is compared on its own length"},
      {u"budget 20", u"Re: Budget", "the first row in list order that matches"},
      {u"x", u"-", "no row"},
      {u"\u00e4R", u"\u00c4rger", "case is ignored beyond ASCII too"},
      {u"ar", u"-", "accents are not ignored"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Found(C.Typed), std::u16string(C.Expected)) << C.Why;
  Tree().TreeHeaderClick(zuscDateTime, true);
  EXPECT_EQ(Found(u"ag"), u"-") << "not while sorted by date";
}

TEST_F(TCltSummaryTreeTest, TheFocusComesBackFromANavigationState) {
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Nav", Messages(300), zuscDateTime, zuSortDescending, &Ids);
  const int32_t Empty = MakeFolder(u"Empty", {});
  Tree().FolderInitialize(Folder(F));
  // With 300 rows newest first, message 17 sits at index 299 - 17 = 282, far below the first
  // screen, so nothing has read its summary yet.
  TCltSummaryNode* Row = Tree().HashFind(static_cast<uint32_t>(Ids[17]), 0);
  Tree().FocusNode(Row);
  TCltNavigateState State;
  Tree().RememberNavigateState(State);
  EXPECT_EQ(State.FMessageId, static_cast<uint32_t>(Ids[17]));
  EXPECT_EQ(State.FSummaryIndex, 282);

  std::vector<TeCltRefresh> Refreshes;
  // Set only after the first folder has been opened and focused, so the list holds only refreshes
  // caused from here on.
  Tree().FOnRefreshContent = [&](TeCltRefresh R) { Refreshes.push_back(R); };
  Tree().FolderInitialize(Folder(Empty));
  TCltNavigateState None;
  Tree().RestoreNavigateState(None);
  EXPECT_EQ(Tree().Focused(), nullptr);
  ASSERT_FALSE(Refreshes.empty());
  EXPECT_EQ(Refreshes.back(), cltImmediateRefresh) << "an empty folder empties the reading pane";
  EXPECT_TRUE(Tree().FAllShortcutsRead);

  Tree().FolderInitialize(Folder(F));
  Tree().RestoreNavigateState(State);
  ASSERT_NE(Tree().Focused(), nullptr);
  // Reopening the folder builds new rows, so Row no longer counts and the focused row is
  // recognised by its message id.
  EXPECT_EQ(Tree().Focused()->Data.MessageId, Ids[17]);
  // No Paint has run since the folder was reopened, so restoring the focus must itself have read
  // the summary.
  EXPECT_NE(Tree().Focused()->Data.Summary, nullptr);
}

TEST_F(TCltSummaryTreeTest, ShortcutsTheViewFilterSkipsHideAsManyTrailingRows) {
  std::vector<int32_t> Ids;
  const int32_t F = MakeFolder(u"Filtered", Messages(10, 30), zuscDateTime, zuSortAscending, &Ids);
  const std::set<int32_t> Skipped{Ids[2], Ids[5], Ids[7]};
  // The filter is consulted while the folder is read, so it can be taken out right after the
  // folder opens; the rows stay hidden by their own flag from then on.
  TCltSummaryTree::SetShortcutFilter([&](const TrTxnDataShortcut& S, TeZuFolderType, TeMdoFolderType) {
    return Skipped.count(S.ShortcutCid.MessageId) > 0;
  });
  Tree().FolderInitialize(Folder(F));
  TCltSummaryTree::SetShortcutFilter(nullptr);
  size_t Hidden = 0;
  for (const auto& N : Tree().Rows()) Hidden += N->IsHidden();
  EXPECT_EQ(Hidden, 3u);
  // Ten rows exist for ten shortcuts. Seven are filled and the three left over are hidden at the
  // end, instead of leaving gaps at positions 2, 5 and 7.
  for (size_t I = 7; I < 10; ++I) EXPECT_TRUE(Tree().Rows()[I]->IsHidden()) << "trailing " << I;
  for (int32_t Id : Order()) EXPECT_EQ(Skipped.count(Id), 0u);
  // The click reverses the order to descending; hidden rows must not move to the front along with
  // it.
  Tree().TreeHeaderClick(zuscDateTime, true);
  for (size_t I = 7; I < 10; ++I) EXPECT_TRUE(Tree().Rows()[I]->IsHidden()) << "still last " << I;
}

TEST_F(TCltSummaryTreeTest, ColumnSettingsRoundTripAndIgnoreWhatTheyCannotRead) {
  Tree().Initialize();
  const int32_t F = MakeFolder(u"Cols", Messages(2));
  Tree().FolderInitialize(Folder(F));
  // One change of each kind, position, width and visibility, so that each part of a stored item is
  // shown to survive.
  Tree().MoveColumn(zuscDateTime, 2);
  Tree().FindColumn(zuscName)->Width = 211;
  Tree().FindColumn(zuscSize)->Visible = true;
  Tree().SaveHeaderColumns(zuSavedSearchFolder);
  const std::string Saved = Tree().FDefaultColumnConfig.Encode();
  // Encoding walks the list backwards, so a stored text reads back in reverse item order;
  // the items themselves survive.
  auto Items = [](const std::string& Text) {
    // Compares items without regard to order; a multiset and not a set, so an item written twice
    // would be noticed.
    TCltColumnConfig C;
    C.Decode(Text);
    std::multiset<std::string> S;
    for (const auto& I : C.FItems) S.insert(I.Text);
    return S;
  };
  TCltColumnConfig Again;
  Again.Decode(Saved);
  EXPECT_EQ(Items(Again.Encode()), Items(Saved));
  EXPECT_EQ(Items(Saved).size(), 13u) << "one item per column";

  struct Case {
    std::string Extra;
    const char* Why;
  };
  // Each extra text starts with a comma and so becomes one more item after the valid ones. Its
  // parts are tag, position, width and visibility, and a bad one must leave the columns as the
  // valid items set them.
  const Case Cases[] = {
      {"", "the saved text itself"},
      {",99.1.50.1", "an unknown tag"},
      {",x.1.50.1", "a tag that is no number"},
      {",12.abc.-5x.1", "a malformed position and width"},
  };
  for (const Case& C : Cases) {
    TCltSummaryTree Other;
    Other.Initialize();
    Other.FDefaultColumnConfig.Decode(Saved + C.Extra);
    Other.LoadHeaderColumns(zuSavedSearchFolder);
    // Date was moved, Name resized and Size shown above; Subject was not touched directly and
    // checks that the rest holds too.
    for (TeZuSummaryColumn Tag : {zuscDateTime, zuscName, zuscSize, zuscSubject}) {
      EXPECT_EQ(Other.FindColumn(Tag)->Position, Tree().FindColumn(Tag)->Position) << C.Why;
      EXPECT_EQ(Other.FindColumn(Tag)->Width, Tree().FindColumn(Tag)->Width) << C.Why;
      EXPECT_EQ(Other.FindColumn(Tag)->Visible, Tree().FindColumn(Tag)->Visible) << C.Why;
    }
  }
  // Through the registry value.
  Tree().Finalize();
  EXPECT_EQ(Items(TZuUIState::Instance().GetDefaultColumns()), Items(Saved));
  TCltSummaryTree Reopened;
  // This list gets no text from the test, so the settings can only come from what Finalize stored.
  Reopened.Initialize();
  Reopened.LoadHeaderColumns(zuSavedSearchFolder);
  for (const auto& Col : Tree().FColumns) {
    EXPECT_EQ(Reopened.FindColumn(Col.Tag)->Position, Col.Position) << int(Col.Tag);
    EXPECT_EQ(Reopened.FindColumn(Col.Tag)->Width, Col.Width) << int(Col.Tag);
    EXPECT_EQ(Reopened.FindColumn(Col.Tag)->Visible, Col.Visible) << int(Col.Tag);
  }
}

TEST_F(TCltSummaryTreeTest, ANarrowListShowsTwoLineRowsAndTheSettingKeepsTheSubject) {
  Tree().Initialize();
  ASSERT_EQ(Tree().FFontSize, 8);
  struct Case {
    int Width;
    bool MultiLine;
  };
  // 460 is the narrowest width that still gives one-line rows. The widths go back and forth so
  // that the Subject column has to return as well as disappear, and the last one leaves the list
  // narrow for the checks after the loop.
  for (const Case& C : {Case{800, false}, Case{459, true}, Case{460, false}, Case{300, true}}) {
    Tree().ResizeColumns(C.Width, 16);
    EXPECT_EQ(Tree().FMultiLine, C.MultiLine) << C.Width;
    EXPECT_EQ(Tree().FindColumn(zuscSubject)->Visible, !C.MultiLine) << C.Width;
    int Total = 0;
    for (const auto& Col : Tree().FColumns) Total += Col.Visible ? Col.Width : 0;
    // For a width of 800 the visible columns must add up to between 778 and 786; hidden columns
    // keep a width but do not count.
    EXPECT_NEAR(Total, C.Width - 18, 4) << "the visible columns fill the width: " << C.Width;
  }
  ASSERT_TRUE(Tree().FMultiLine);
  // The subject is hidden only because the list is narrow. The stored item must still say visible,
  // or the column would stay hidden in a wide list later.
  Tree().SaveHeaderColumnsFinal(zuSavedSearchFolder);
  TCltColumnConfig Saved = Tree().FDefaultColumnConfig;
  // Without this flag the loop would pass unnoticed if the subject had no item at all.
  bool bFound = false;
  for (const auto& Item : Saved.FItems)
    if (Item.Tag == zuscSubject) {
      bFound = true;
      EXPECT_EQ(TCltColumnConfig::Parse(Item.Text).Visible, 1) << Item.Text;
    }
  EXPECT_TRUE(bFound);
  EXPECT_FALSE(Tree().FindColumn(zuscSubject)->Visible) << "still hidden on screen";
}

// The columns of a folder kind are loaded when a folder of another kind opens; a list that is
// narrow already keeps drawing the subject under the names, so the Subject column stays hidden.
TEST_F(TCltSummaryTreeTest, AFolderOfAnotherKindOpenedInATwoLineListKeepsTheSubjectHidden) {
  Tree().Initialize();
  // The kind's saved columns show the subject, as a wide list left them.
  Tree().ResizeColumns(800, 16);
  Tree().SaveHeaderColumns(zuSavedSearchFolder);
  Tree().ResizeColumns(300, 16);
  ASSERT_TRUE(Tree().FMultiLine);
  const int32_t F = MakeFolder(u"Narrow", Messages(3));
  // The columns loaded here say the subject is visible while the list is in two-line rows; the
  // narrow state has to win over the stored setting.
  Tree().FolderInitialize(Folder(F));
  EXPECT_TRUE(Tree().FMultiLine);
  EXPECT_FALSE(Tree().FindColumn(zuscSubject)->Visible);
  Tree().ResizeColumns(800, 16);
  EXPECT_TRUE(Tree().FindColumn(zuscSubject)->Visible) << "shown again in one-line rows";
}

// Drives the read-marking delay with a hand-moved clock, so no test waits in real time. The clock
// is registered before a list exists, and TearDown frees the list before the timer factory is
// taken back, while the clock is still alive.
class TCltSummaryReadMarkTest : public TCltSummaryTreeFixture {
 protected:
  void SetUp() override {
    TCltSummaryTreeFixture::SetUp();
    FClock.Register();
    Configuration->AutoMarkUnread().SetAsBoolean(true);
    // One second, which is why the test below steps 999 milliseconds and then one more.
    Configuration->AutoMarkSeconds().SetAsInteger(1);
    Configuration->Write();
  }
  void TearDown() override {
    TCltSummaryTree::SetActiveViewFolderQuery(nullptr);
    // FTree belongs to the base fixture and would otherwise outlive FClock, since a derived
    // class's members are destroyed first.
    FTree.reset();
    TCltContent::SetRefreshTimerFactory(nullptr);
    TCltSummaryTreeFixture::TearDown();
  }
  TCltManualClock FClock;
};

TEST_F(TCltSummaryReadMarkTest, TheOneSelectedUnreadMessageIsMarkedAfterTheDelay) {
  std::vector<TrTestMessage> M = Messages(3, 30);
  for (auto& X : M) X.Unread = true;
  // Row 2 is the only read message; ascending order makes row numbers equal to the indexes in M.
  M[2].Unread = false;
  const int32_t F = MakeFolder(u"Inbox-ish", M, zuscDateTime, zuSortAscending);
  const int32_t Unread = AddFolder(zuRootFolder, zuUnreadFolder, u"Unread");
  struct Case {
    const char* Why;
    int Selected;      // rows selected, the first focused
    size_t Focus;      // row focused
    bool StatusSort;
    bool UnreadFolder;
    bool Marked;
  };
  const Case Cases[] = {
      {"one unread row", 1, 0, false, false, true},
      {"a read row", 1, 2, false, false, false},
      {"two rows selected", 2, 0, false, false, false},
      {"sorted by Status", 1, 0, true, false, false},
      {"the Unread folder is shown", 1, 0, false, true, false},
  };
  for (const Case& C : Cases) {
    // This comes first because the previous round's list still holds a callback bound to that
    // round's Marks.
    FTree.reset();
    int Marks = 0;
    TCltFolder* Shown = C.UnreadFolder ? Folder(Unread) : nullptr;
    TCltSummaryTree::SetActiveViewFolderQuery([Shown] { return Shown; });
    Tree().FPreviewVisibleQuery = [] { return true; };
    Tree().FOnMarkSelectionRead = [&] { ++Marks; };
    Tree().FolderInitialize(Folder(F));
    if (C.StatusSort) Tree().SortInitialize(zuscStatus, zuSortAscending);
    Paint(0);
    Tree().FocusNode(Tree().Rows()[C.Focus].get());
    // The selection grows after the focus has already been set on an unread row, so a delay begun
    // by the focus must not end in a mark.
    if (C.Selected == 2) Tree().SetSelection({Tree().Rows()[0].get(), Tree().Rows()[1].get()});
    FClock.Advance(999);
    EXPECT_EQ(Marks, 0) << C.Why << ": not before the delay";
    FClock.Advance(1);
    EXPECT_EQ(Marks, C.Marked ? 1 : 0) << C.Why;
    // Five more delays pass without a second mark, so the timer does not repeat.
    FClock.Advance(5000);
    EXPECT_EQ(Marks, C.Marked ? 1 : 0) << C.Why << ": once";
  }
}

}  // namespace

namespace {

TEST(TCltSummaryTreeFolderName, StoreAndPathAreShortenedToFitTheColumn) {
  // Counts every character as one unit, so the widths in the cases can be checked by counting
  // letters.
  auto Chars = [](const std::u16string& S) { return static_cast<int>(S.size()); };
  struct Case {
    const char16_t* Store;
    const char16_t* Path;
    int Width;
    const char16_t* Expected;
    const char* Why;
  };
  // The store is cut at its end and the path right after its first backslash, so the innermost
  // folder stays readable. Shortened texts end up four units below the width: 22 characters become
  // 16 for a width of 20, 24 also become 16, and 33 become 20 for a width of 24. In the last case
  // the two marks and the backslash take 7 units, so the result can be wider than the 6 asked for.
  const Case Cases[] = {
      {u"Mail A", u"\\Inbox\\Projects", 40, u"Mail A\\Inbox\\Projects", "both fit"},
      {u"Personal Folders", u"\\Inbox", 20, u"Persona...\\Inbox", "the store gives way until the whole fits"},
      {u"Mail", u"\\Inbox\\Projects\\2020", 20, u"Mail\\...cts\\2020", "the path gives way after its mark"},
      {u"Personal Folders", u"\\Archive\\Projects", 24, u"Persona...\\...ojects", "the store to half the width, then the path"},
      {u"Personal", u"\\Inbox", 6, u"...\\...", "nothing more can go: the marks stay"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TCltSummaryTree::FitFolderName(C.Store, C.Path, C.Width, Chars), std::u16string(C.Expected))
        << C.Why;
}

}  // namespace
