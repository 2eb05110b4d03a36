#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The attachment table "KAT.dat": one row per attachment of a catalogued message, keyed by
// the message id and the attachment's number within the message, with its kind, method,
// size, content type, display name and file name.
//
// SQL form: "KAT.dat" ( MId INTEGER NOT NULL, AId INTEGER NOT NULL, FField BLOB, VField BLOB,
// PRIMARY KEY (MId, AId) ). There is no foreign key to the summary table: the catalog rules
// delete a message's attachment rows themselves, through the base table's Delete with a WHERE
// text they set.

// The fixed record, packed little-endian (FField). AttachmentType is stored before
// AttachMethod. VData follows the 38 bytes only in the Btrieve form.
struct TrBtrRecAttach {
  static constexpr int32_t C_FixedLength = 38;

  int32_t MessageId = 0;
  uint16_t AttachmentId = 0;
  uint16_t RowVersion = 0;
  uint8_t AttachmentType = 0;
  uint8_t AttachMethod = 0;
  // 8 filler bytes, written 0
  int32_t Size = 0;
  // 12 filler bytes, written 0
  int32_t VLength = 0;

  void Pack(uint8_t* Bytes) const;
  static TrBtrRecAttach Unpack(const uint8_t* Bytes);
};

class TBtrTableAttach : public TBtrCatalogTable {
 public:
  static constexpr int32_t C_VDataLength = 1024;
  static constexpr int32_t C_PageSize = 1024;
  static constexpr int32_t C_Keys = 1;
  static constexpr int32_t C_KeySegments = 2;
  static constexpr size_t C_VFields = 7;
  static constexpr uint8_t C_PrimaryKey = 0;
  static constexpr int32_t C_BufferLength = TrBtrRecAttach::C_FixedLength + C_VDataLength;

  // Field slots of the variable part; the others stay empty.
  static constexpr size_t C_SlotContentType = 0;     // 8-bit text
  static constexpr size_t C_SlotAttachmentName = 3;  // UTF-16
  static constexpr size_t C_SlotFilename = 4;        // UTF-16

  TBtrTableAttach();

  // Creates "KAT.dat" when the catalog has no table of that name; an existing table is left
  // as it is. A failure is traced to the start-up trace only. Raises as every table's
  // BtrCreateTable: the database create error (EDbError) for a missing catalog connection, a
  // failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataAttach (else std::bad_cast).
  //
  // Adds the row. A row whose message and attachment number exist already adds nothing and
  // reports success: FRawResult 0 with FAlreadyExists (the stored row stays as it was).
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 38 plus the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  // Every field comes from the stored record; AttachmentNumber, which is not stored, keeps
  // the value the row object held.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode, TeDbLockMode eLockMode,
             TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only; the row's texts stay as they were and HasVData becomes false.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Rewrites the row of the row's message and attachment number, texts included; a row whose
  // texts were never read raises the no-variable-data error.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the fixed part only.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // Prepares a read. dbAttachPrimaryKey with dbReadEqual selects one attachment; with any
  // other read mode every attachment of the row's message.
  void SetKeyBuffer(TDbDataAttach& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  static void BuildFixedRec(const TDbDataAttach& DataObject, TrBtrRecAttach& Rec);
  static void BuildFixedData(const TrBtrRecAttach& Rec, TDbDataAttach& DataObject);
  // Packs the three texts (scrambled in the SQL form) into a new buffer; Rec's and the row's
  // VLength become its length. A text longer than 65,535 bytes raises ELumException.
  void BuildVariableRec(TDbDataAttach& DataObject, TrBtrRecAttach& Rec,
                        std::unique_ptr<uint8_t[]>& pBuffer);
  void BuildVariableData(TDbDataAttach& DataObject, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths);

 private:
  std::string KeyWhere(const TDbDataAttach& Row) const;
};
