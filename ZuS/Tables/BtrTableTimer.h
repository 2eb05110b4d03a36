#pragma once
#include <cstdint>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The action timer table "KTM.dat": the catalog's deferred actions. Each row names a message,
// a folder and an attachment number, the action to take and the date-time at which it falls
// due; there is at most one timer per message, folder, attachment and action. The timer
// request reads the due ones in date order through dbTimerDateTimeKey.
//
// SQL form: "KTM.dat" ( KTM_MId, KTM_FId, KTM_AId, KTM_Tac INTEGER NOT NULL, KTM_Adt REAL,
// FField BLOB, PRIMARY KEY (KTM_MId, KTM_FId, KTM_AId, KTM_Tac) ), indexed on KTM_Adt. The
// record has no variable part. Timers are deleted through the base table's Delete with a
// WHERE text the caller sets.

// The record, packed little-endian, 28 bytes (FField).
struct TrBtrRecTimer {
  static constexpr int32_t C_FixedLength = 28;

  int32_t MessageId = 0;
  int32_t FolderId = 0;
  uint16_t AttachmentId = 0;
  uint8_t TimerAction = 0;
  // 1 filler byte, written 0
  double ActionDateTime = 0;
  // 8 filler bytes, written 0

  void Pack(uint8_t* Bytes) const;
  static TrBtrRecTimer Unpack(const uint8_t* Bytes);
};

class TBtrTableTimer : public TBtrCatalogTable {
 public:
  static constexpr int32_t C_PageSize = 1024;
  static constexpr int32_t C_Keys = 2;
  static constexpr int32_t C_KeySegments = 5;
  static constexpr uint8_t C_PrimaryKey = 0;
  static constexpr uint8_t C_DateTimeKey = 1;

  TBtrTableTimer();

  // Creates "KTM.dat" with its date-time index when the catalog has no table of that name,
  // and the index when an existing table lacks it; together or not at all. Raises as every
  // table's BtrCreateTable: the database create error (EDbError) for a missing catalog
  // connection, a failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataTimer (else std::bad_cast).
  //
  // Adds the timer. A timer with the same message, folder, attachment and action exists
  // already: nothing is added and its date-time stays; the add reports success (FRawResult
  // 0) with FAlreadyExists.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Always 28.
  int32_t CalculateLength(TDbData& DataObject) override;
  // Every field comes from the stored record. Serves ReadFixed2 too.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode, TeDbLockMode eLockMode,
             TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // Rewrites the one timer of the row's message, folder, attachment and action with the
  // row's date-time, whichever key id is given (the key id only selects the Btrieve key).
  // Serves UpdateFixed too.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // Prepares a read. dbTimerPrimaryKey with dbReadEqual selects one timer, with any other
  // read mode every timer of the row's message; dbTimerDateTimeKey selects the timers of the
  // row's date-time (dbReadEqual) or of that date-time and later, in date order, a page of
  // 500 from FSqlOffsetRows on.
  void SetKeyBuffer(TDbDataTimer& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  static void BuildFixedRec(const TDbDataTimer& DataObject, TrBtrRecTimer& Rec);
  static void BuildFixedData(const TrBtrRecTimer& Rec, TDbDataTimer& DataObject);

 private:
  static std::string PrimaryKeyWhere(const TDbDataTimer& Row);
};
