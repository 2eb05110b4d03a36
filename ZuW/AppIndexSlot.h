#pragma once
#include <cstdint>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TSQLiteTable;

// The rule service of the slot tables: the table and the last instance of a tier, and the
// slot reads and writes of the flush and the posting reader.
class TAppIndexSlot {
 public:
  // The session's table of the tier; any other value is a programming error.
  static TDbTable* GetSlotTable(TDbTables& Tables, TeSeSlotType SlotType);
  // The tier's last instance: 110, 220, or 0xFFFFFFFF (tier 3 has none).
  static uint32_t MaxInstance(TeSeSlotType SlotType);
  // Adds the slot (it receives its SlotId); raises the database error on failure.
  static void Add(TDbTables& Tables, TDbDataIndexSlot& Slot);
  static void Update(TDbTables& Tables, TDbDataIndexSlot& Slot);
  // The slot of the row's WordId and Instance; true when found.
  static bool ReadAK2(TDbTables& Tables, TDbDataIndexSlot& Slot, TeDbLockMode eLockMode);
  // The slot of the row's SlotId; true when found.
  static bool ReadPK(TDbTables& Tables, TDbDataIndexSlot& Slot, TeDbLockMode eLockMode);
  // The slot of the highest instance (up to 65535) of the row's word in the row's tier; false
  // when the word has none there.
  static bool ReadLastSlot2(TDbTables& Tables, TDbDataIndexSlot& Slot, TeDbLockMode eLockMode,
                            TSQLiteTable& SqlTable);
};
