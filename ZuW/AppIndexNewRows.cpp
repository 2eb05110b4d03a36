/*
 * Collects new word and slot rows in one vector per table and inserts them in multi-row
 * statements. The constructor decides once whether rows may wait; if not, the vectors stay empty
 * and AddWord and AddSlot insert at once. Otherwise a vector is written when it is full, when a
 * coming read names a word in it, or on WriteAll. These paths all end in WriteInOrder, which falls
 * back to one-row adds.
 */
#include "ZuW/AppIndexNewRows.h"

#include <span>
#include <utility>

#include "Zu/ZuGlobal.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/BtrTableIndexSlot.h"
#include "ZuW/BtrTableIndexWord.h"

// WriteInOrder hands AddAll up to C_MaxRows rows, so raising that constant needs both tables'
// limits to allow it.
static_assert(TAppIndexNewRows::C_MaxRows <= TBtrTableIndexWord::C_MaxAddAll &&
              TAppIndexNewRows::C_MaxRows <= TBtrTableIndexSlot::C_MaxAddAll);

namespace {

// Writes the rows in their order: C_MaxRows at a time, then 16, 8, 4, 2 and 1, so a table
// needs few statements. A part AddAll does not add goes row by row through AddOne. Rows is
// emptied first: after a raise nothing is written twice.
template <class TRow, class TTable, class FAddOne>
void WriteInOrder(TTable& Table, std::vector<TRow>& Rows, FAddOne AddOne) {
  std::vector<TRow> Taken;
  Taken.swap(Rows);
  size_t At = 0;
  while (At < Taken.size()) {
    // The halving starts anew for each part: 13 rows go as 8, 4 and 1. At least one row is left
    // here, so Count never reaches 0.
    size_t Count = TAppIndexNewRows::C_MaxRows;
    while (Count > Taken.size() - At) Count /= 2;
    const std::span<const TRow> Part(Taken.data() + At, Count);
    if (Count < 2 || !Table.AddAll(Part))
      for (TRow& Row : std::span<TRow>(Taken.data() + At, Count)) AddOne(Row);
    At += Count;
  }
  // The vector's room is kept for the next rows.
  Taken.clear();
  Rows.swap(Taken);
}

}  // namespace

TAppIndexNewRows::TAppIndexNewRows(TDbTables& Tables) : FTables(Tables) {
  FWordTables[0] = dynamic_cast<TBtrTableIndexWord*>(Tables.IndexWordA);
  FWordTables[1] = dynamic_cast<TBtrTableIndexWord*>(Tables.IndexWordB);
  FSlotTables[0] = dynamic_cast<TBtrTableIndexSlot*>(Tables.IndexSlot1);
  FSlotTables[1] = dynamic_cast<TBtrTableIndexSlot*>(Tables.IndexSlot2);
  FSlotTables[2] = dynamic_cast<TBtrTableIndexSlot*>(Tables.IndexSlot3);
  // A single table that is null, of another class or unable to add several rows turns waiting off
  // for all five.
  FBatches = !bKepFullLogging;
  for (TBtrTableIndexWord* T : FWordTables) FBatches = FBatches && T && T->CanAddAll();
  for (TBtrTableIndexSlot* T : FSlotTables) FBatches = FBatches && T && T->CanAddAll();
  if (!FBatches) return;
  for (auto& Rows : FWords) Rows.reserve(C_MaxRows);
  for (auto& Rows : FSlots) Rows.reserve(C_MaxRows);
}

size_t TAppIndexNewRows::Waiting() const {
  size_t Count = 0;
  for (const auto& Rows : FWords) Count += Rows.size();
  for (const auto& Rows : FSlots) Count += Rows.size();
  return Count;
}

void TAppIndexNewRows::AddWord(const TDbDataIndexWord& Word) {
  if (!FBatches) {
    TDbDataIndexWord Row = Word;
    TAppIndexWord::Add(FTables, Row);
    return;
  }
  const size_t Table = Word.HasUtf8Key ? 0 : 1;
  FWords[Table].push_back(Word);
  if (FWords[Table].size() >= C_MaxRows) WriteWords(Table);
}

void TAppIndexNewRows::AddSlot(const TDbDataIndexSlot& Slot) {
  const size_t Tier = Slot.SlotType();
  if (!FBatches || Slot.SlotId != 0) {
    // The waiting rows were added earlier, so they must take their row ids before this one.
    if (FBatches) WriteSlots(Tier);
    TDbDataIndexSlot Row = Slot;
    TAppIndexSlot::Add(FTables, Row);
    return;
  }
  FSlots[Tier].push_back(Slot);
  // Writing at the limit leaves at most 31 rows waiting per tier, which also bounds the scan in
  // BeforeSlotRead.
  if (FSlots[Tier].size() >= C_MaxRows) WriteSlots(Tier);
}

void TAppIndexNewRows::BeforeWordRead(const TDbDataIndexWord& Key, int32_t WordId) {
  const size_t Table = Key.HasUtf8Key ? 0 : 1;
  for (const TDbDataIndexWord& Row : FWords[Table])
    if (Row.WordId == WordId) {
      // The whole table's rows go, not just the matching one, as writing it alone would change
      // their order.
      WriteWords(Table);
      return;
    }
}

void TAppIndexNewRows::BeforeSlotRead(TeSeSlotType Tier, int32_t WordId) {
  for (const TDbDataIndexSlot& Row : FSlots[Tier])
    if (Row.WordId == WordId) {
      WriteSlots(Tier);
      return;
    }
}

void TAppIndexNewRows::WriteAll() {
  for (size_t Table = 0; Table < 2; ++Table) WriteWords(Table);
  for (size_t Tier = 0; Tier < 3; ++Tier) WriteSlots(Tier);
}

void TAppIndexNewRows::WriteWords(size_t Table) {
  // This also protects the dereference below: a table pointer can be null only when rows never
  // wait, and then the vector is empty.
  if (FWords[Table].empty()) return;
  WriteInOrder(*FWordTables[Table], FWords[Table],
               [this](TDbDataIndexWord& Row) { TAppIndexWord::Add(FTables, Row); });
}

void TAppIndexNewRows::WriteSlots(size_t Tier) {
  if (FSlots[Tier].empty()) return;
  WriteInOrder(*FSlotTables[Tier], FSlots[Tier],
               [this](TDbDataIndexSlot& Row) { TAppIndexSlot::Add(FTables, Row); });
}
