#pragma once
#include <cstdint>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The queue of the word index "KWQ.dat": the messages whose index entries are due, one row a
// message id, no duplicates.
//
// SQL form: "KWQ.dat" ( KWQ_MId INTEGER NOT NULL primary key (the row id), FField BLOB ).
// Record: MessageId, 4 bytes little-endian.
class TBtrTableIndexQueue : public TBtrCatalogTable {
 public:
  static constexpr int32_t C_Length = 4;

  TBtrTableIndexQueue();
  // Creates the table when the catalog has none; raises the database create error (EDbError)
  // when it cannot. True on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  void SetKeyNumber(TeDbKeyId eKeyId) override;
  void SetKeyBuffer(TDbDataIndexQueue& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  // Queues the id; an id queued already stays once, and the add answers success
  // (FAlreadyExists tells).
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  int32_t CalculateLength(TDbData& DataObject) override;

 private:
  // The insert of Add, its values bound: a row a message.
  TSQLiteStatementSlot FAddSql;
};
