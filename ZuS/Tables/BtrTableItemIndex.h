#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The catalog's item index table "KIX.dat": one row per catalog message that came from an
// Outlook store, giving it a small number that stays while the message exists. Deleting the
// message only marks its row deleted (no message, no store, the deletion time set); a later
// message reuses such a row. Store synchronisation asks for the live ids of a store as a bit
// set (ReadMap) to find the messages whose Outlook items are gone.
//
// SQL form: "KIX.dat" ( KIX_IId INTEGER NOT NULL primary key (the row id), KIX_MId INTEGER
// (NULL for message 0), KIX_SId INTEGER, KIX_Ddt REAL (NULL while live), FField BLOB ), with
// indexes on KIX_MId and KIX_Ddt. Reads by deletion time see only deleted rows.

// The item index record, packed little-endian (26 bytes; no variable part).
struct TrBtrRecItemIndex {
  static constexpr int32_t C_Length = 26;

  uint32_t IndexId = 0;
  uint32_t MessageId = 0;
  uint32_t StoreId = 0;
  double DeleteDateTime = 0;
  TrLumDateTimeSortKey ReceiveDateSortKey;

  void Pack(uint8_t* Bytes) const;
  static TrBtrRecItemIndex Unpack(const uint8_t* Bytes);
};

// The live ids of ReadMap: bit n is set when row n is live (and of the store asked for).
using TBtrItemIndexBits = std::vector<bool>;

class TBtrTableItemIndex : public TBtrCatalogTable {
 public:
  // Rows per page of ReadMap's scan.
  static constexpr uint32_t C_MapReadRows = 10000;

  TBtrTableItemIndex();

  // Creates "KIX.dat" with its two indexes when the catalog has no table of that name (and
  // the indexes an existing table lacks); together or not at all. Raises as every table's
  // BtrCreateTable: the database create error (EDbError) for a missing catalog connection, a
  // failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataItemIndex (else std::bad_cast).
  //
  // Adds the row; with IndexId 0 the database gives the next id, which the row receives. A row
  // whose id exists already adds nothing (FAlreadyExists, raw result SQLITE_CONSTRAINT) and
  // keeps its id: it never takes another row's id.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 26.
  int32_t CalculateLength(TDbData& DataObject) override;
  // Reads the record; the row id gives IndexId.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // Rewrites the row by IndexId with its key columns (the key id only names the record form's
  // key).
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Delete(bool bSql, bool bCorrectOffset) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // How many writes that could give the table a row with a deletion time (updates, deletes,
  // adds of a row with a deletion time) have begun through any table object on any thread.
  // An answer kept from a read of the deleted rows holds only while this stays the same.
  static uint64_t DeletedRowWriteCount();

  // Prepares a read: the key number and, in the SQL form, the cursor's WHERE and page texts.
  // On the primary key, dbReadAll reads the live rows from the row's IndexId on and
  // dbReadAll_2 those of the row's store.
  void SetKeyBuffer(TDbDataItemIndex& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  static void BuildFixedRec(const TDbDataItemIndex& DataObject, TrBtrRecItemIndex& Rec);
  static void BuildFixedData(const TrBtrRecItemIndex& Rec, TDbDataItemIndex& DataObject);

  // The live ids of the store (of every store for 0): a bit set as long as the highest id in
  // the table plus one (one bit, none set, for an empty table). Unexpected engine results
  // raise through CheckResult.
  TBtrItemIndexBits ReadMap(uint32_t uStoreId);

 private:
  // The SQL value texts of the row: message id and deletion time ("NULL" for 0).
  static std::string MessageIdText(const TDbDataItemIndex& Row);
  static std::string DeleteTimeText(double DeleteDateTime);
  // The insert of Add for a row without a deletion time, its values bound: the filing adds a
  // row per message. (A deletion time goes into the text as written, in the number format the
  // column has always been given.)
  TSQLiteStatementSlot FAddSql;
  // ReadMap's Btrieve form: extended reads of the live rows, 1,000 a call.
  TBtrItemIndexBits ReadMapBtrieve(uint32_t uStoreId);
};
