/*
 * Checks the event queue by writing its contents as short texts and comparing them in order. Plain
 * events go to the end; the unique variants first remove what they replace, and a unique folder
 * deletion goes to the head. A transaction marks a point in the queue, to which an abort returns.
 * Summary events also work out what changed between an old and a new row, and folder events carry
 * a client folder made by a factory that is global and has to be reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ZuS/Srv/ZuEvent.h"

namespace {

TDbDataFolder FolderRow(int32_t Id) {
  TDbDataFolder Row;
  Row.FolderId = Id;
  return Row;
}

// The queue as "<kind>/<folder id>" (folder id 0 for other events).
std::vector<std::string> Contents(const TZuEventQueue& Q) {
  std::vector<std::string> Result;
  for (size_t I = 0; I < Q.Count(); ++I) {
    const TZuEvent* E = Q.At(I);
    const auto* F = dynamic_cast<const TZuFolderEvent*>(E);
    Result.push_back(std::to_string(int(E->Event)) + "/" +
                     std::to_string(F ? F->Data->FolderId : 0));
  }
  return Result;
}

}  // namespace

TEST(TZuEventQueue, DisabledQueueKeepsNothing) {
  TZuEventQueue Q(false);
  Q.QueueEvent(zuEventSummaryRefresh);
  Q.QueueEventAtHead(zuEventBeginUpdate);
  Q.QueueUniqueEvent(zuEventSummaryRefresh);
  Q.QueueFolderEvent(zuEventFolderAdd, FolderRow(7));
  Q.QueueNewMailEvent(TDbDataSummary(), zuHot);
  EXPECT_EQ(Q.Count(), 0u);
  // Callers may ask with no queue at all: null counts as inactive, just like a disabled queue.
  EXPECT_FALSE(ZuEventQueueActive(&Q));
  EXPECT_FALSE(ZuEventQueueActive(nullptr));
}

TEST(TZuEventQueue, UniqueEventsReplaceEarlierOnes) {
  TZuEventQueue Q(true);
  Q.QueueUniqueEvent(zuEventSummaryRefresh);
  Q.QueueEvent(zuEventFolderFilterChange);
  Q.QueueUniqueEvent(zuEventSummaryRefresh);
  // The first refresh is removed and the new one goes to the end, behind the filter change.
  EXPECT_EQ(Contents(Q), std::vector<std::string>({"17/0", "18/0"}));
}

TEST(TZuEventQueue, UniqueFolderEventsReplaceOnlyTheirFolderAndKind) {
  TZuEventQueue Q(true);
  Q.QueueFolderEvent(zuEventFolderModify, FolderRow(7));
  Q.QueueFolderEvent(zuEventFolderMove, FolderRow(7));
  Q.QueueFolderEvent(zuEventFolderModify, FolderRow(8));
  Q.QueueUniqueFolderEvent(zuEventFolderModify, FolderRow(7));
  // 3/7 has moved from the front to the end; 4/7 is of another kind and 3/8 of another folder, so
  // both stay in the queue.
  EXPECT_EQ(Contents(Q), std::vector<std::string>({"4/7", "3/8", "3/7"}));
  // A deletion removes every folder event of its folder and overtakes the rest.
  Q.QueueEvent(zuEventSummaryRefresh);
  Q.QueueUniqueFolderEvent(zuEventFolderDelete, FolderRow(7));
  EXPECT_EQ(Contents(Q), std::vector<std::string>({"2/7", "3/8", "18/0"}));
}

TEST(TZuEventQueue, AbortDropsTheEventsOfTheTransactionOnly) {
  TZuEventQueue Q(true);
  Q.QueueEvent(zuEventSummaryRefresh);
  Q.BeginTransaction();
  Q.QueueEvent(zuEventFolderFilterChange);
  Q.QueueFolderEvent(zuEventFolderAdd, FolderRow(9));
  Q.QueueEvent(zuEventBatchUpdateEnd);
  Q.AbortTransaction();
  EXPECT_EQ(Contents(Q), std::vector<std::string>({"18/0"}));
  // After a commit the mark moves: an abort of the next transaction keeps them.
  Q.BeginTransaction();
  Q.QueueEvent(zuEventFolderFilterChange);
  Q.EndTransaction();
  Q.BeginTransaction();
  Q.QueueEvent(zuEventBatchUpdateEnd);
  Q.AbortTransaction();
  // 17/0 was committed by the second transaction and stays; the batch end queued in the third is
  // dropped.
  EXPECT_EQ(Contents(Q), std::vector<std::string>({"18/0", "17/0"}));
}

TEST(TZuEventQueue, SummaryEventsTellWhatChanged) {
  TZuEventQueue Q(true);
  TDbDataSummary New, Old;
  New.MessageId = Old.MessageId = 42;
  // With no old row to compare, the last argument decides VDataChanged.
  Q.QueueSummaryEvent(zuEventSummaryModify, New, nullptr, nullptr, nullptr, true);
  auto* Only = dynamic_cast<TZuSummaryEvent*>(Q.At(0));
  ASSERT_TRUE(Only);
  EXPECT_TRUE(Only->VDataChanged);
  EXPECT_FALSE(Only->PreviewChanged);
  EXPECT_EQ(Only->MessageCid.MessageId, 42);
  EXPECT_EQ(Only->MessageCid.CidType, zuMessageCid);

  struct TCase {
    const char* Why;
    void (*Change)(TDbDataSummary&, TDbDataDetail&);
    bool VData, Preview;
  };
  // The two flags are independent: the flag text counts as changed data but not for the preview,
  // the notes the other way round.
  const TCase Cases[] = {
      {"nothing", [](TDbDataSummary&, TDbDataDetail&) {}, false, false},
      {"subject", [](TDbDataSummary& S, TDbDataDetail&) { S.Subject = u"x"; }, true, true},
      {"flag text", [](TDbDataSummary& S, TDbDataDetail&) { S.FlagText = u"x"; }, true, false},
      {"notes", [](TDbDataSummary&, TDbDataDetail& D) { D.Notes = u"x"; }, false, true},
      {"folder entry id", [](TDbDataSummary& S, TDbDataDetail&) { S.FolderEntryId = "x"; }, true,
       true},
  };
  for (const TCase& C : Cases) {
    TZuEventQueue Q2(true);
    TDbDataSummary S = Old;
    TDbDataDetail D, OldD;
    C.Change(S, D);
    // Passes the opposite of the expected flag, so the result must come from comparing the rows
    // and not from the argument.
    Q2.QueueSummaryEvent(zuEventSummaryModify, S, &Old, &D, &OldD, !C.VData);
    auto* E = dynamic_cast<TZuSummaryEvent*>(Q2.At(0));
    EXPECT_EQ(E->VDataChanged, C.VData) << C.Why;
    EXPECT_EQ(E->PreviewChanged, C.Preview) << C.Why;
  }
}

TEST(TZuEventQueue, FolderEventsCarryTheClientFolderOfTheRow) {
  SetTxnClientFolderFactory([](TeZuFolderType eType) -> std::unique_ptr<TTxnDataFolder> {
    if (eType == zuCorrespFolder) return std::make_unique<TTxnDataFolderDetail>();
    return nullptr;
  });
  TZuEventQueue Q(true);
  Q.FFolderNameFormat = "+2, 0";
  TDbDataFolder Row = FolderRow(1300);
  Row.FolderType = zuCorrespFolder;
  Row.HasVData = true;
  Row.FolderName = u"Ann";
  Row.LastName = u"Smith";
  Q.QueueFolderEvent(zuEventFolderAdd, Row);
  auto* E = dynamic_cast<TZuFolderEvent*>(Q.At(0));
  ASSERT_TRUE(E);
  // Data has the base type; the cast succeeds because the factory made a detail folder for this
  // folder type, and LastName arrives in it.
  auto* Detail = dynamic_cast<TTxnDataFolderDetail*>(E->Data.get());
  ASSERT_TRUE(Detail);
  EXPECT_EQ(Detail->LastName, u"Smith");
  EXPECT_EQ(Detail->FolderName, u"Ann");
  SetTxnClientFolderFactory(nullptr);
}
