#pragma once
#include <cstdint>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The cross reference of the word index "KWX.dat": document number to message, with the
// deleted flag, item type and date the search filters by.
//
// SQL form: "KWX.dat" ( KWX_DId INTEGER NOT NULL primary key (the row id), FField BLOB ).
// Record (20 bytes, little-endian): DocId (4), MessageId (4), AttachmentId (2), IsDeleted (1),
// ItemType (1), DocDateTime (8).
struct TrBtrRecIndexXref {
  static constexpr int32_t C_Length = 20;
};

class TBtrTableIndexXref : public TBtrCatalogTable {
 public:
  TBtrTableIndexXref();
  // Creates the table when the catalog has none; raises the database create error (EDbError)
  // when it cannot. True on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  void SetKeyNumber(TeDbKeyId eKeyId) override;
  void SetKeyBuffer(TDbDataIndexXref& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  // Inserts the row under its DocId. A document number there already adds nothing and answers
  // SQLITE_CONSTRAINT: the indexer adds a row only for a new document, so a duplicate is a
  // fault the caller must see.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  int32_t CalculateLength(TDbData& DataObject) override;

  static void BuildFixedRec(const TDbDataIndexXref& Row, uint8_t* Record);
  static void BuildFixedData(const uint8_t* Record, TDbDataIndexXref& Row);
};
