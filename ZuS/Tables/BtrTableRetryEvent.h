#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The catalog's retry event table "KRE.dat": store notifications that could not be handled
// when they arrived, each with the time it is due again and the number of attempts so far. The
// retry requests queue a row for a failed event and later take the due rows back, deleting each
// row they hand out.
//
// SQL form: "KRE.dat" ( KRE_RId INTEGER NOT NULL primary key (the row id), KRE_Rdt REAL,
// FField BLOB, VField BLOB ), with the index KRE_RetryDateTime on KRE_Rdt. The four entry ids
// of the notification are stored scrambled in VField.

// The fixed part of a retry event row, packed little-endian (36 bytes).
struct TrBtrRecRetryEvent {
  static constexpr int32_t C_FixedLength = 36;
  static constexpr int32_t C_BufferLength = 1060;  // fixed part + 1024 bytes of variable part

  uint32_t RetryId = 0;
  double RetryDateTime = 0;
  uint16_t RetryCount = 0;
  uint8_t EventProps = 0;  // the set of TeZuMapiEventProps, bit n for member n
  uint8_t IsSimulated = 0;
  uint32_t StoreId = 0;
  uint32_t ObjectType = 0;
  uint32_t EventType = 0;
  // Filler2: 4 bytes, always 0
  uint32_t VLength = 0;

  void Pack(uint8_t* Bytes) const;
  static TrBtrRecRetryEvent Unpack(const uint8_t* Bytes);
};

class TBtrTableRetryEvent : public TBtrCatalogTable {
 public:
  // The fields of the variable part: EntryId, OldEntryId, ParentEntryId, OldParentEntryId.
  static constexpr size_t C_VFields = 4;

  TBtrTableRetryEvent();

  // Creates "KRE.dat" with its index when the catalog has no table of that name (and the index
  // when an existing table lacks it); together or not at all. Raises as every table's
  // BtrCreateTable: the database create error (EDbError) for a missing catalog connection, a
  // failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataRetryEvent (else std::bad_cast).
  //
  // Adds the event. The id the table gives a row with RetryId 0 is not written back: callers
  // that need it read the row again. A row whose id exists already adds nothing
  // (FAlreadyExists).
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 36 plus the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  // Reads the fixed part and the entry ids; the row id gives RetryId.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only: the entry ids stay as they were and HasVData becomes false.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Rewrites the event (by RetryId) with its entry ids; a row whose entry ids were never read
  // raises the no-variable-data error and writes nothing.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the retry time and the fixed part; the stored entry ids stay.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  void SetKeyBuffer(TDbDataRetryEvent& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  static void BuildFixedRec(const TDbDataRetryEvent& DataObject, TrBtrRecRetryEvent& Rec);
  // Also clears HasVData and copies VLength into the row.
  static void BuildFixedData(const TrBtrRecRetryEvent& Rec, TDbDataRetryEvent& DataObject);
  // Packs the entry ids (scrambled in the SQL form) into a new buffer; Rec's and the row's
  // VLength become its length. An entry id longer than 65,535 bytes raises ELumException.
  void BuildVariableRec(TDbDataRetryEvent& DataObject, TrBtrRecRetryEvent& Rec,
                        std::unique_ptr<uint8_t[]>& pBuffer);
  void BuildVariableData(TDbDataRetryEvent& DataObject, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths);

 private:
  void TraceDateTime(const std::string& Prefix, const TDbDataRetryEvent& Row) const;
};
