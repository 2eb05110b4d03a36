#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

// The rule service of the word tables: picks table A ("KWA.dat") for a word with a UTF-8 key
// and table B ("KWB.dat") for every other, so the indexer and the search never choose.
class TAppIndexWord {
 public:
  // Raise the database error when the table refuses the row.
  static void Add(TDbTables& Tables, TDbDataIndexWord& Word);
  static void Update(TDbTables& Tables, TDbDataIndexWord& Word);
  static void Delete(TDbTables& Tables, TDbDataIndexWord& Word);
  // Reads the word by its key (built with BuildWordKeyFull); true when it is in the index.
  static bool ReadPK(TDbTables& Tables, TDbDataIndexWord& Word, TeDbLockMode eLockMode);
  // The highest word id of both tables and the number of words in them.
  static void ReadWordInfo(TDbTables& Tables, int32_t& iHighestWordId, int32_t& iWordCount);
  // Appends every indexed word that begins with Root: table A's in key order, then table B's.
  static void ReadWords(TDbTables& Tables, const std::u16string& Root,
                        std::vector<std::u16string>& WordList);

  static TDbTable* WordTable(TDbTables& Tables, const TDbDataIndexWord& Word);
};
