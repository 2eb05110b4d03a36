#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"
#include "ZuW/SeGlobal.h"

// The three slot tables of the word index: the posting bytes of a word beyond the six its
// word row holds, in fixed-size slots numbered by instance within the word's tier:
// "KW1.dat" (46 bytes a slot, instances 100-110), "KW2.dat" (241, 200-220), "KW3.dat" (1006,
// 300 up).
//
// SQL form: "KW1.dat" ( KW1_SId INTEGER NOT NULL primary key (the row id), KW1_WId INTEGER,
// KW1_Ins INTEGER, FField BLOB ) with the index KW1_dbIndexSlotWordIdKey ( KW1_WId, KW1_Ins );
// the same with KW2_ and KW3_. Readers take the slot id from the key column: the record's
// SlotId stays 0 for a slot added with none until the slot is rewritten.
//
// Stored record, little-endian: SlotId (4), WordId (4), Instance (1, 2 or 4 bytes by tier),
// BytesUsed (1 byte in tier 1, else 2; tier 3 at offset 12), the slot's bytes.
class TBtrTableIndexSlot : public TBtrCatalogTable {
 public:
  // Record length of a tier: 56, 253, 1020.
  static int32_t RecordLength(TeSeSlotType Tier);

  void SetKeyNumber(TeDbKeyId eKeyId) override;
  void SetKeyBuffer(TDbDataIndexSlot& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // Inserts the slot; with SlotId 0 it receives the next row id.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // The most rows AddAll takes (four values a row).
  static constexpr size_t C_MaxAddAll = 32;
  // AddAll may be used: the SQL form without SQL trace (its trace lines are those of Add).
  bool CanAddAll() const { return FIsSqlEnabled && !FIsSqlLogging; }
  // Inserts new slots (each SlotId 0; 2 to C_MaxAddAll rows; only when CanAddAll, else
  // ELumException) in one statement, in their order, so that they receive the row ids that
  // Add one after another gives them; the rows' SlotId stays 0. True when every row was added.
  // False, with none of the rows left in the table, when a row's record cannot be built, the
  // statement fails, or it added fewer rows than given (the rows it added are taken out
  // again): the caller then adds the rows one by one with Add, which answers for each as it
  // does, raising at the row that fails. Raises only when the rows added cannot be taken out.
  bool AddAll(std::span<const TDbDataIndexSlot> Rows);
  // Rewrites the slot of the row's SlotId.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // With dbIndexSlotWordIdKey a slot of another word than the row's counts as not found.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  int32_t CalculateLength(TDbData& DataObject) override;

  // A slot whose BytesUsed exceeds the tier's size is refused (ELumException "Assertion
  // failure") both ways.
  void BuildFixedRec(const TDbDataIndexSlot& Row, uint8_t* Record) const;
  void BuildFixedData(const uint8_t* Record, TDbDataIndexSlot& Row) const;

  TeSeSlotType Tier() const { return FTier; }

 protected:
  TBtrTableIndexSlot(TeDbTableId eTableId, TeSeSlotType Tier);
  static bool CreateSlotTable(TDbSession* DbSession, const std::string& sFileName,
                              TeSeSlotType Tier);

  TeSeSlotType FTier;
  std::string FPrefix;  // "KW1", "KW2", "KW3"
  std::string FClassName;
  // The insert of Add and the rewrite of Update, their values bound: the index adds and
  // rewrites slots for every message it reads.
  TSQLiteStatementSlot FAddSql;
  TSQLiteStatementSlot FUpdateSql;
  // AddAll's inserts by their number of rows, and the delete that takes such rows out again.
  std::array<TSQLiteStatementSlot, C_MaxAddAll + 1> FAddAllSql;
};

class TBtrTableIndexSlot1 : public TBtrTableIndexSlot {
 public:
  TBtrTableIndexSlot1();
  // Creates the table with its index when the catalog has none; raises the database create
  // error (EDbError) when it cannot. True on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);
};

class TBtrTableIndexSlot2 : public TBtrTableIndexSlot {
 public:
  TBtrTableIndexSlot2();
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);
};

class TBtrTableIndexSlot3 : public TBtrTableIndexSlot {
 public:
  TBtrTableIndexSlot3();
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);
};
