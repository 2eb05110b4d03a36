#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The document table of the word index "KWD.dat": one row per indexed message, tying the
// document number of the postings to the message, with the CRCs and the stored texts of the
// short fields that tell the indexer what changed when the message comes back.
//
// SQL form: "KWD.dat" ( KWD_DId INTEGER NOT NULL primary key (the row id), KWD_MId, KWD_AId,
// KWD_IdCrc, KWD_BCrc, KWD_IsD INTEGER, FField BLOB, VField BLOB ) with the indexes
// KWD_dbIndexDocItemKey ( KWD_MId, KWD_AId ) and KWD_dbIndexDocDeletedKey ( KWD_IdCrc,
// KWD_BCrc, KWD_IsD ). The CRCs are written as signed 32-bit numbers.
//
// Fixed part (36 bytes, little-endian): DocId (4), MessageId (4), AttachmentId (2), 0 (1),
// ItemType (1), IdentityCrc (4), BodyCrc (4), IsDeleted (1), 0 (3), DocDateTime (8), VLength
// (4). Variable part: Subject, Addresses (8-bit), Names, Notes, AttachmentInfo, each with a
// 16-bit byte length, so each text is capped where its length still fits: 32,767 UTF-16 units,
// 65,535 bytes for the addresses (cut at a whole character). The SQL form stores the texts
// scrambled (the catalog's stored form: readable by anyone who has the file).
struct TrBtrRecIndexDoc {
  static constexpr int32_t C_FixedLength = 36;
  static constexpr int32_t C_BufferLength = 2084;
};

class TBtrTableIndexDoc : public TBtrCatalogTable {
 public:
  static constexpr size_t C_VFields = 5;

  TBtrTableIndexDoc();
  // Creates the table with its indexes when the catalog has none; raises the database create
  // error (EDbError) when it cannot. True on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  void SetKeyNumber(TeDbKeyId eKeyId) override;
  void SetKeyBuffer(TDbDataIndexDoc& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // Inserts the row; with DocId 0 it receives the next document number. HasVData afterwards.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the row of DocId with its texts; a row whose texts were not read raises the
  // no-variable-data error.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the fixed fields; the stored texts stay.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only: the texts stay as they were and HasVData becomes false.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  int32_t CalculateLength(TDbData& DataObject) override;

  static void BuildFixedRec(const TDbDataIndexDoc& Row, uint8_t* Record);
  static void BuildFixedData(const uint8_t* Record, TDbDataIndexDoc& Row);

 private:
  int32_t BuildVariableRec(TDbDataIndexDoc& Row, std::unique_ptr<uint8_t[]>& pBuffer) const;
  std::string KeyValues(const TDbDataIndexDoc& Row) const;
  void RunUpdate(TDbDataIndexDoc& Row, TeDbKeyId eKeyId, bool bTexts);
  void DoRead(TDbDataIndexDoc& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
              TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable,
              bool bTexts);
  // The insert of Add and the two rewrites of RunUpdate (with and without the texts), their
  // values bound: the index adds a document for every message and attachment it reads.
  TSQLiteStatementSlot FAddSql;
  TSQLiteStatementSlot FUpdateSql[2];
};
