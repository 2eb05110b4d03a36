#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The message-address link table "KIA.dat": one row per message and address that stands on
// it, with the address text, its name space and the checksum of the lower-cased address by
// which every message of one address is found.
//
// SQL form: "KIA.dat" ( KIA_AId INTEGER NOT NULL primary key, KIA_Acrc INTEGER, KIA_MId
// INTEGER, FField BLOB, VField BLOB ). The link's id is KIA_AId; the copy inside FField is
// what the row held when it was last written.

// The stored record, packed little-endian. The first 23 bytes are the fixed part (FField);
// VData follows them only in the Btrieve form.
struct TrBtrRecItemAddress {
  static constexpr int32_t C_FixedLength = 23;
  static constexpr int32_t C_BufferLength = 535;  // fixed part + 512 bytes of variable part

  int32_t AddressId = 0;
  int32_t MessageId = 0;
  int32_t AddressCrc = 0;
  // 7 filler bytes, written 0
  int32_t VLength = 0;

  void Pack(uint8_t* Bytes) const;
  static TrBtrRecItemAddress Unpack(const uint8_t* Bytes);
};

class TBtrTableItemAddress : public TBtrCatalogTable {
 public:
  // Number of fields of the variable part: NameSpace, Address.
  static constexpr size_t C_VFields = 2;

  TBtrTableItemAddress();

  // Creates "KIA.dat" with its two indexes when the catalog has no table of that name, and
  // any index an existing table lacks; together or not at all. Raises as every table's
  // BtrCreateTable: the database create error (EDbError) for a missing catalog connection, a
  // failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataItemAddress (else std::bad_cast).
  //
  // Adds the link; with AddressId 0 (as the link rules always add) the database gives the
  // next id, which the row receives. A row whose id exists already adds nothing
  // (FAlreadyExists) and keeps its id.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 23 plus the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode, TeDbLockMode eLockMode,
             TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only; the row's texts stay as they were and HasVData becomes false.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Rewrites the link (by AddressId) with its key columns and texts; a row whose texts were
  // never read raises the no-variable-data error.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the fixed part and the key columns (checksum, message); the texts stay.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // Prepares a read: the key number and, in the SQL form, the cursor's WHERE and page texts.
  // Reads that go on from the current position change nothing.
  void SetKeyBuffer(TDbDataItemAddress& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  static void BuildFixedRec(const TDbDataItemAddress& DataObject, TrBtrRecItemAddress& Rec);
  static void BuildFixedData(const TrBtrRecItemAddress& Rec, TDbDataItemAddress& DataObject);
  // Packs the two texts (scrambled in the SQL form) into a new buffer; Rec's and the row's
  // VLength become its length. A text longer than 65,535 bytes raises ELumException.
  void BuildVariableRec(TDbDataItemAddress& DataObject, TrBtrRecItemAddress& Rec,
                        std::unique_ptr<uint8_t[]>& pBuffer);
  void BuildVariableData(TDbDataItemAddress& DataObject, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths);
};
