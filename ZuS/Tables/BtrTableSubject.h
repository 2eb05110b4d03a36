#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The catalog's subject-rule table "KSB.dat": each row holds a subject text and the folder that
// messages whose subject contains it are filed into, with the rule's scope (received, sent or
// both), its case sensitivity, whether it is active and the correspondent folder it belongs to.
//
// SQL form: "KSB.dat" ( SId INTEGER NOT NULL primary key (the row id), FField BLOB, VField
// BLOB ); no other index. The subject is stored scrambled.

// The fixed part of a subject row, packed little-endian (23 bytes).
struct TrBtrRecSubject {
  static constexpr int32_t C_FixedLength = 23;
  static constexpr int32_t C_BufferLength = 535;  // fixed part + 512 bytes of variable part

  uint32_t SubjectId = 0;
  uint32_t FolderId = 0;
  uint8_t RuleActive = 0;
  uint8_t CaseSensitive = 0;
  uint8_t SubjectRuleScope = 0;
  uint32_t CorrespFolderId = 0;
  // 4 reserved bytes: always 0
  uint32_t VLength = 0;

  void Pack(uint8_t* Bytes) const;
  static TrBtrRecSubject Unpack(const uint8_t* Bytes);
};

class TBtrTableSubject : public TBtrCatalogTable {
 public:
  // The one field of the variable part: Subject.
  static constexpr size_t C_VFields = 1;

  TBtrTableSubject();

  // Creates "KSB.dat" when the catalog has no table of that name; a failure is traced to the
  // start-up trace only. Raises as every table's BtrCreateTable: the database create error
  // (EDbError) for a missing catalog connection, a failing statement or the Btrieve form; true
  // on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataSubject (else std::bad_cast).
  //
  // Adds the rule; with SubjectId 0 the database gives the next id, which the row receives. A
  // row whose id exists already adds nothing (FAlreadyExists) and keeps its id.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 23 plus the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only: the subject stays as it was and HasVData becomes false.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Rewrites the rule (by SubjectId) with its subject; a row whose subject was never read
  // raises the no-variable-data error and writes nothing.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the fixed part; the stored subject stays.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Delete(bool bSql, bool bCorrectOffset) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // How many writes (adds, updates, deletes) of rules have begun through any table object on
  // any thread. An answer kept from a read (TAppSubject's batch look-ups) holds only while this
  // stays the same.
  static uint64_t WriteCount();

  // Prepares a read. In the SQL form a read starts where the record form's does: dbReadEqual
  // at the rule of the row's SubjectId, dbReadGreaterOrEqual there or after it, dbReadGreater
  // after it, dbReadLess and dbReadLessOrEqual before it (read from the last), and dbReadFirst,
  // dbReadLast and dbReadAll from the table's first (or last) rule whatever the key value.
  void SetKeyBuffer(TDbDataSubject& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  static void BuildFixedRec(const TDbDataSubject& DataObject, TrBtrRecSubject& Rec);
  // Also clears HasVData and copies VLength into the row.
  static void BuildFixedData(const TrBtrRecSubject& Rec, TDbDataSubject& DataObject);
  // Packs the subject (scrambled in the SQL form) into a new buffer; Rec's and the row's
  // VLength become its length. A subject longer than 32,767 characters raises ELumException.
  void BuildVariableRec(TDbDataSubject& DataObject, TrBtrRecSubject& Rec,
                        std::unique_ptr<uint8_t[]>& pBuffer);
  void BuildVariableData(TDbDataSubject& DataObject, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths);
};
