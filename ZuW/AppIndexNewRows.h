#pragma once
#include <cstdint>
#include <vector>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TBtrTableIndexSlot;
class TBtrTableIndexWord;

// The word and slot rows a flush adds, written several rows of a table to one statement.
//
// A flush adds its words and their slots one after another (a first index of 2,000 messages
// 3,300 word and 11,300 slot rows), and a one-row insert pays SQLite's start and end of a
// statement besides its B-tree writes. The rows wait here, each table's in the order they
// were added, and go into their table in statements of C_MaxRows rows as they come; a rest
// goes in statements of 16, 8, 4 and 2 rows and a last one alone. Each table's rows keep
// their order, so they receive the row ids one insert after another gives them; no row of
// these tables refers to another's row id, so the order between tables does not matter.
//
// Rows wait only while nothing reads them and only inside one transaction: a read of a word
// or of a word's slot that is waiting must first have its table's rows written
// (BeforeWordRead, BeforeSlotRead), and WriteAll must run before every commit, so each
// transaction holds the rows it held when they were added one by one. Rows still waiting
// when the object goes are dropped (a flush that raised has its transaction undone).
//
// A row the multi-row statement would not add (a word there already) or that fails makes
// the statement's rows go one by one with Add, which answers for each as before (a word there
// already is success; a failing row raises after the rows before it were added). Without the
// SQL form, with the SQL trace of any of the five tables on, or with full logging, every row
// is added at once as before, so the trace lines stay as they were.
class TAppIndexNewRows {
 public:
  static constexpr size_t C_MaxRows = 32;

  explicit TAppIndexNewRows(TDbTables& Tables);

  // Adds the word to its table (A or B by its key), now or later; raises as
  // TAppIndexWord::Add, when it is written.
  void AddWord(const TDbDataIndexWord& Word);
  // Adds the slot to its tier's table, now or later; a slot with an id of its own is added
  // now, after the rows waiting for its table. Raises as TAppIndexSlot::Add.
  void AddSlot(const TDbDataIndexSlot& Slot);
  // Before a read of the word WordId by its key (Key's table): writes that table's rows when
  // one of them is the word's.
  void BeforeWordRead(const TDbDataIndexWord& Key, int32_t WordId);
  // Before a read of a slot of the word in the tier: writes that table's rows when one of
  // them is the word's.
  void BeforeSlotRead(TeSeSlotType Tier, int32_t WordId);
  // Writes every row waiting.
  void WriteAll();

  // Rows wait here (else each is added at once).
  bool Batches() const { return FBatches; }
  size_t Waiting() const;

 private:
  void WriteWords(size_t Table);
  void WriteSlots(size_t Tier);

  TDbTables& FTables;
  bool FBatches = false;
  TBtrTableIndexWord* FWordTables[2] = {nullptr, nullptr};  // A, B
  TBtrTableIndexSlot* FSlotTables[3] = {nullptr, nullptr, nullptr};
  std::vector<TDbDataIndexWord> FWords[2];
  std::vector<TDbDataIndexSlot> FSlots[3];
};
