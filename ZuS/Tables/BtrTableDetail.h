#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The message detail table "KDT.dat": for every message summary exactly one row under the same
// message id, with the larger and rarer data of the message (packed address lists and names,
// notes, attachment information, message class, conversation topic and its CRC) and the retry
// schedule of work on the message that has to be repeated later.
//
// Stored record: the packed 44-byte fixed record below (little-endian, written byte by byte)
// and a variable part of 8 field slots packed by TDbVRec, every one of them stored scrambled
// in the SQL form (bytes or UTF-16 code units complemented). The SQL form:
//   "KDT.dat" ( MId INTEGER NOT NULL primary key, Tcrc INTEGER, Rdt REAL, FField, VField )
// with a foreign key from MId to the summary's KSM_MId that cascades updates and deletes, so
// deleting a summary deletes its detail. Rdt is NULL while no retry is pending, and only rows
// with a pending retry are in the retry index.
//
// A retry time in SQL text is written in general number format with at most 15 significant
// digits, so an equal read by the retry key finds a row when its stored time equals that text.
class TBtrTableDetail : public TBtrCatalogTable {
 public:
  // ---- Table constants ------------------------------------------------------------------------
  static constexpr int32_t C_VDataLength = 8192;
  static constexpr int32_t C_PageSize = 4096;
  static constexpr int32_t C_Keys = 3;
  static constexpr int32_t C_KeySegments = 3;
  static constexpr int32_t C_VFields = 8;
  static constexpr uint8_t C_PrimaryKey = 0;
  static constexpr uint8_t C_TopicKey = 1;
  static constexpr uint8_t C_RetryKey = 2;
  static constexpr uint8_t C_NoCurrencyChangeKey = 255;

  static constexpr int32_t C_FixedLength = 44;
  static constexpr int32_t C_BufferLength = C_FixedLength + C_VDataLength;  // 8236

  // ---- Fixed record TrBtrRecDetail: byte offsets ----------------------------------------------
  static constexpr size_t C_OfsMessageId = 0;
  static constexpr size_t C_OfsTopicCrc = 4;
  static constexpr size_t C_OfsRetryDateTime = 8;
  static constexpr size_t C_OfsRetryCount = 16;  // 16 bits, saturated at 65535
  static constexpr size_t C_OfsRetryReadAttach = 18;
  static constexpr size_t C_OfsRetrySetActive = 19;
  static constexpr size_t C_OfsAttachCount = 20;
  static constexpr size_t C_OfsRowVersion = 22;
  static constexpr size_t C_OfsMessageType = 24;
  static constexpr size_t C_OfsIsHidden = 25;
  static constexpr size_t C_OfsFiller2 = 26;     // 14 bytes, written 0
  static constexpr size_t C_OfsVLength = 40;

  // ---- Variable part: field slots ---------------------------------------------------------------
  static constexpr size_t C_SlotAddressRoles = 0;
  static constexpr size_t C_SlotNameSpaces = 1;
  static constexpr size_t C_SlotAddresses = 2;
  static constexpr size_t C_SlotNames = 3;
  static constexpr size_t C_SlotNotes = 4;
  static constexpr size_t C_SlotAttachmentInfo = 5;
  static constexpr size_t C_SlotMessageClass = 6;
  static constexpr size_t C_SlotTopic = 7;

  // The table object in the form SqlMigratedTable gives now; traces its SQL when full logging
  // is on.
  TBtrTableDetail();

  // Creates "KDT.dat" with its two indexes and statistics when the catalog has no table of
  // that name, and any index an existing table lacks; together or not at all. The name comes
  // from the table list, never from sFileName. Returns true when the table exists afterwards;
  // every failure raises the database create error, as for the summary table (the full-log
  // line of a failing statement also carries the CREATE TABLE statement).
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName, bool bOverwrite);

  // Every row argument must be a TDbDataDetail (else std::bad_cast).
  //
  // Inserts the row under its own MessageId ("INSERT OR IGNORE"); the id is never changed. In
  // the SQL form a MessageId of 0 or less raises ELumException "TBtrTableDetail.Add MessageId:
  // <id>" before anything is written: a detail belongs to an existing summary. A row whose id
  // exists already inserts nothing and reports success: FRawResult 0 with FAlreadyExists (the
  // stored detail stays as it was). A detail without its summary is refused by the foreign
  // key (ESQLiteException).
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 44 + the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  // One whole row (texts unscrambled, HasVData true); the MessageId comes from the MId column.
  // A read that finds nothing leaves the row object as it was.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only: HasVData false, the texts left as they were.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Rewrites the row of the row's MessageId with its texts; requires HasVData (else the
  // missing-variable-part error). The key id only selects the Btrieve key.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites Tcrc, Rdt and the fixed record; VField stays as it is.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 0 primary, 1 topic, 2 retry, 255 no currency change; any other key id raises the
  // invalid-key error.
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // Prepares a read as the summary table does: nothing for the modes and kinds that keep the
  // current key; otherwise key number, empty page text, the key's "=" (dbReadEqual) or ">="
  // WHERE text, and " LIMIT 500 OFFSET 0" for dbReadSqlFirst.
  void SetKeyBuffer(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // Row to record and back. Record holds at least C_FixedLength bytes.
  static void BuildFixedRec(const TDbDataDetail& Data, uint8_t* Record);
  static void BuildFixedData(const uint8_t* Record, TDbDataDetail& Data);
  void BuildVariableRec(TDbDataDetail& Data, uint8_t* Record, std::unique_ptr<uint8_t[]>& pBuffer,
                        int32_t& iVLength) const;
  void BuildVariableData(TDbDataDetail& Data, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths) const;

  // The WHERE text of a key for a row ("=" form when bEqual); empty for dbKeyNoCurrencyChange.
  static std::string KeyWhereText(const TDbDataDetail& Data, TeDbKeyId eKeyId, bool bEqual);
  // The retry time as the SQL texts write it: "NULL" for 0, else general number format.
  static std::string RetryDateTimeText(double RetryDateTime);

 private:
  // The insert of Add for a row without a retry time, its values bound: the filing adds a row
  // per message. (A retry time goes into the text as written, in the number format the
  // column has always been given.)
  TSQLiteStatementSlot FAddSql;
};
