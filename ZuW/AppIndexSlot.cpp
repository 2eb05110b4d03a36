/*
 * Maps a slot's tier to its database table and runs the single-row reads and writes of index slots
 * there. The tier is taken from the slot row itself, so a caller must set it, along with the key
 * fields, before any call. Writes raise through the table's result check, while reads turn "not
 * found" into false.
 */
#include "ZuW/AppIndexSlot.h"

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/SeGlobal.h"

namespace {

// Being noreturn, it lets the tier switches below end without a return value.
[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

void Trace(const char* Operation, TeSeSlotType SlotType) {
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax(std::string("TAppIndexSlot.") + Operation + "; SlotType: " +
                               std::to_string(SlotType));
}

// The cursor lives only for this call, so the caller gets the row through Slot alone.
bool ReadOne(TDbTables& Tables, TDbDataIndexSlot& Slot, TeDbKeyId eKeyId, TeDbLockMode eLockMode) {
  TDbTable* Table = TAppIndexSlot::GetSlotTable(Tables, Slot.SlotType());
  TSQLiteTable Cursor;
  Table->ReadFixed2(Slot, eKeyId, dbReadEqual, eLockMode, dbReadSqlPK, Cursor);
  return !Table->CheckResultEofNotFound();
}

}  // namespace

TDbTable* TAppIndexSlot::GetSlotTable(TDbTables& Tables, TeSeSlotType SlotType) {
  switch (SlotType) {
    case seSlot1: return Tables.IndexSlot1;
    case seSlot2: return Tables.IndexSlot2;
    case seSlot3: return Tables.IndexSlot3;
  }
  AssertionFailure();
}

uint32_t TAppIndexSlot::MaxInstance(TeSeSlotType SlotType) {
  switch (SlotType) {
    // The bound counts from the tier's base: 100 + 10 gives 110.
    case seSlot1: return C_SeSlotInstanceBase[seSlot1] + 10;
    case seSlot2: return C_SeSlotInstanceBase[seSlot2] + 20;
    case seSlot3: return 0xFFFFFFFF;
  }
  AssertionFailure();
}

void TAppIndexSlot::Add(TDbTables& Tables, TDbDataIndexSlot& Slot) {
  Trace("Add", Slot.SlotType());
  TDbTable* Table = GetSlotTable(Tables, Slot.SlotType());
  Table->Add(Slot, dbIndexSlotPrimaryKey);
  Table->CheckResult();
}

void TAppIndexSlot::Update(TDbTables& Tables, TDbDataIndexSlot& Slot) {
  Trace("Update", Slot.SlotType());
  TDbTable* Table = GetSlotTable(Tables, Slot.SlotType());
  Table->Update(Slot, dbIndexSlotPrimaryKey);
  Table->CheckResult();
}

bool TAppIndexSlot::ReadAK2(TDbTables& Tables, TDbDataIndexSlot& Slot, TeDbLockMode eLockMode) {
  Trace("ReadAK2", Slot.SlotType());
  return ReadOne(Tables, Slot, dbIndexSlotWordIdKey, eLockMode);
}

bool TAppIndexSlot::ReadPK(TDbTables& Tables, TDbDataIndexSlot& Slot, TeDbLockMode eLockMode) {
  Trace("ReadPK", Slot.SlotType());
  return ReadOne(Tables, Slot, dbIndexSlotPrimaryKey, eLockMode);
}

bool TAppIndexSlot::ReadLastSlot2(TDbTables& Tables, TDbDataIndexSlot& Slot,
                                  TeDbLockMode eLockMode, TSQLiteTable& SqlTable) {
  Trace("ReadLastSlot2", Slot.SlotType());
  TDbTable* Table = GetSlotTable(Tables, Slot.SlotType());
  // Saved first, because the read below overwrites Slot, its WordId included.
  const int32_t WordId = Slot.WordId;
  Slot.Instance = 65535;
  Table->ReadFixed2(Slot, dbIndexSlotWordIdKey, dbReadLess, eLockMode, dbReadSqlLast, SqlTable);
  // The less-than read is not confined to one word: if word 7 has no slot in this tier, it can
  // land on word 6's last one. Comparing the ids turns that into false, and Slot must then not be
  // used.
  const bool bFound = !Table->CheckResultEofNotFound() && Slot.WordId == WordId;
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax(std::string("TAppIndexSlot.ReadLastSlot2; Found: ") +
                               (bFound ? "True" : "False"));
  return bFound;
}
