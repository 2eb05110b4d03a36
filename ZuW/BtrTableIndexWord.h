#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"
#include "ZuW/SeGlobal.h"

// The two word tables of the word index, one row per distinct word: "KWA.dat" holds the words
// that have a UTF-8 key (at most 8 UTF-8 bytes), "KWB.dat" every other word, keyed by its
// 16-byte word key (a long word: 6 characters and the CRC of the rest, the rest kept in the
// record).
//
// SQL form: "KWA.dat" ( KWA_Wke TEXT NOT NULL primary key, KWA_WId INTEGER, FField BLOB ), the
// same with KWB_ for "KWB.dat". The key column holds the key as upper-case hexadecimal, two
// digits a byte in stored order: table A the UTF-8 bytes up to the first zero byte; table B the
// key's code units (each low byte first) up to the first zero unit for a word of at most 8
// characters, and all 8 units for a longer word, so that the whole CRC is part of the key.
//
// Stored records, little-endian:
//   A (20 bytes): UTF-8 key (8), WordId (4), SlotType (1), BytesUsed (1), Bytes (6).
//   B (29 bytes + 2 a overflow unit): WordKey (16), WordId (4), SlotType (1), BytesUsed (1),
//     Bytes (6), WordOverflowChars (1), the overflow units.

struct TrBtrRecIndexWordA {
  static constexpr int32_t C_Length = 20;
};
struct TrBtrRecIndexWordB {
  static constexpr int32_t C_FixedLength = 29;
  static constexpr int32_t C_BufferLength = 189;  // room for 80 overflow units
};

class TBtrTableIndexWord : public TBtrCatalogTable {
 public:
  // Key text of the row for its table (see above). bPrefix: the key as a prefix of longer
  // keys (units up to the first zero, also for a long word's zeroed CRC): the start of a
  // prefix scan.
  static std::string KeyText(const TDbDataIndexWord& Word, bool bTableB, bool bPrefix = false);

  void SetKeyNumber(TeDbKeyId eKeyId) override;
  void SetKeyBuffer(TDbDataIndexWord& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // Inserts the row; a word whose key is there already keeps its row, and the add still
  // answers success (FAlreadyExists tells).
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // The most rows AddAll takes (three values a row).
  static constexpr size_t C_MaxAddAll = 32;
  // AddAll may be used: the SQL form without SQL trace (its trace lines are those of Add).
  bool CanAddAll() const { return FIsSqlEnabled && !FIsSqlLogging; }
  // Inserts the words (2 to C_MaxAddAll rows of this table; only when CanAddAll, else
  // ELumException) in one statement, in their order, so that they receive the row ids that Add
  // one after another gives them. True when every row was added. False, with none of the rows
  // left in the table, when the statement fails or added fewer rows than given (a word there
  // already, or two rows of one key: the rows it added are taken out again): the caller then
  // adds the rows one by one with Add, which answers for each as it does. Raises only when
  // the rows added cannot be taken out.
  bool AddAll(std::span<const TDbDataIndexWord> Rows);
  // Rewrites the row of the word's key.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The whole row is fixed: the same as Read2 and Update.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  int32_t CalculateLength(TDbData& DataObject) override;
  // Deletes the word's row (no part of the program removes single words; kept for tools).
  void DeleteWord(const TDbDataIndexWord& Row);

  // The number of words and their highest word id (0 and 0 for an empty table).
  void ReadWordInfo(int32_t& iHighestWordId, int32_t& iWordCount);

  // The record of a row, and back.
  void BuildFixedRec(const TDbDataIndexWord& Row, uint8_t* Record) const;
  void BuildFixedData(const uint8_t* Record, TDbDataIndexWord& Row) const;

 protected:
  TBtrTableIndexWord(TeDbTableId eTableId, bool bTableB);
  static bool CreateWordTable(TDbSession* DbSession, const std::string& sFileName, bool bTableB);

  bool FTableB;
  std::string FPrefix;     // "KWA" or "KWB"
  const char* FClassName;  // for the trace lines
  // The insert of Add and the rewrite of Update, their key and values bound.
  TSQLiteStatementSlot FAddSql;
  TSQLiteStatementSlot FUpdateSql;
  // AddAll's inserts by their number of rows, and the delete that takes such rows out again.
  std::array<TSQLiteStatementSlot, C_MaxAddAll + 1> FAddAllSql;
};

class TBtrTableIndexWordA : public TBtrTableIndexWord {
 public:
  TBtrTableIndexWordA();
  // Creates "KWA.dat" when the catalog has none; raises the database create error (EDbError)
  // when it cannot be created. True on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);
};

class TBtrTableIndexWordB : public TBtrTableIndexWord {
 public:
  TBtrTableIndexWordB();
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);
};
