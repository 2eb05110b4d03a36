#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The correspondent address table "KAD.dat": one row per address or address pattern that
// files into a correspondent folder, with the checksums an incoming address is found by, the
// row's pattern kind and the address split into name space, domain and mailbox.
//
// SQL form: "KAD.dat" ( Aid INTEGER NOT NULL primary key, DcrcId1, McrcId2, AcrcId3, AFFId1
// INTEGER, APId TEXT, FField BLOB, VField BLOB ). The row id is the Aid column; the copy
// inside FField is what the row held when it was last written in full.

// The stored record, packed little-endian. The first 44 bytes are the fixed part (FField);
// VData follows them only in the Btrieve form.
struct TrBtrRecAddress {
  static constexpr int32_t C_FixedLength = 44;
  static constexpr int32_t C_BufferLength = 556;  // fixed part + 512 bytes of variable part

  int32_t AddressId = 0;
  int32_t FolderId = 0;
  int32_t DomainCrc = 0;
  int32_t MailboxCrc = 0;
  int32_t AddressCrc = 0;
  double MruDateTime = 0;
  uint8_t FolderType = 0;
  uint8_t IsPending = 0;
  uint8_t AddressRule = 0;
  uint8_t AddressPattern = 0;
  uint8_t IsDefaultAddress = 0;
  uint8_t IsObsoleteAddress = 0;
  // 6 filler bytes, written 0
  int32_t VLength = 0;

  // Writes the C_FixedLength bytes of the fixed part.
  void Pack(uint8_t* Bytes) const;
  // Reads the fixed part from C_FixedLength bytes.
  static TrBtrRecAddress Unpack(const uint8_t* Bytes);
};

class TBtrTableAddress : public TBtrCatalogTable {
 public:
  // Number of fields of the variable part: NameSpace, Domain, Mailbox.
  static constexpr size_t C_VFields = 3;

  TBtrTableAddress();

  // Creates "KAD.dat" with its three indexes when the catalog has no table of that name, and
  // any index an existing table lacks; together or not at all. Raises as every table's
  // BtrCreateTable: the database create error (EDbError) for a missing catalog connection, a
  // failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataAddress (else std::bad_cast).
  //
  // Adds the row; with AddressId 0 the database gives the next id, which the row receives.
  // A row whose id exists already adds nothing (FAlreadyExists) and keeps its id.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 44 plus the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode, TeDbLockMode eLockMode,
             TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only; the row's texts stay as they were and HasVData becomes false.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Rewrites the row (by AddressId) with its key columns and texts; a row whose texts were
  // never read raises the no-variable-data error.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the fixed part and the key columns (checksums, folder, pattern) of the row, so a
  // row moved to another folder is found under that folder; the stored texts stay.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Delete(bool bSql, bool bCorrectOffset) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // How many writes (adds, updates, deletes) of address rows have begun through any table
  // object on any thread. An answer kept from a read (TAppAddress's batch look-ups) holds only
  // while this stays the same.
  static uint64_t WriteCount();

  // Prepares a read: the key number and, in the SQL form, the cursor's WHERE and page texts.
  // Reads that go on from the current position (dbReadNext, dbReadPrevious, dbReadBookmark,
  // and the SQL kinds dbReadSqlNext, dbReadSqlPrevious) change nothing.
  void SetKeyBuffer(TDbDataAddress& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // Appends a new TDbDataAddress to List for every stored row whose three checksums equal
  // those of DataObject. The new rows carry the stored fixed fields and DataObject's texts
  // (the stored texts are not read). List owns what is appended.
  void FindAllByAddress2(TDbDataAddress& DataObject,
                         std::vector<std::unique_ptr<TDbDataAddress>>& List);
  // The same rows, each as stored, its texts included (HasVData as the read left it): what a
  // read by id of each row found would give, without that second statement per row.
  void FindAllStoredByAddress(TDbDataAddress& DataObject,
                              std::vector<std::unique_ptr<TDbDataAddress>>& List);

  // Conversions between row object and record.
  static void BuildFixedRec(const TDbDataAddress& DataObject, TrBtrRecAddress& Rec);
  static void BuildFixedData(const TrBtrRecAddress& Rec, TDbDataAddress& DataObject);
  // Packs the three texts (scrambled in the SQL form) into a new buffer; Rec's and the row's
  // VLength become its length. A text longer than 65,535 bytes raises ELumException.
  void BuildVariableRec(TDbDataAddress& DataObject, TrBtrRecAddress& Rec,
                        std::unique_ptr<uint8_t[]>& pBuffer);
  void BuildVariableData(TDbDataAddress& DataObject, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths);

 private:
  void FindAllByChecksums(TDbDataAddress& DataObject,
                          std::vector<std::unique_ptr<TDbDataAddress>>& List, bool bWithTexts);
  // The SET list of the key columns ("DcrcId1 = n, ..., APId = "<pattern>"").
  static std::string KeyColumnValues(const TDbDataAddress& Row);
};
