/*
 * Routes single-word writes and reads to one of the two word tables and joins both tables where a
 * question concerns the whole index. For a single word, the row's HasUtf8Key decides the table, so
 * its key must be built before the call. Writes check the table's result straight afterwards,
 * while the key read turns "not found" into false. Prefix searches walk each table in key order
 * from the root's key and stop at the first word outside the range.
 */
#include "ZuW/AppIndexWord.h"

#include <algorithm>

#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/BtrTableIndexWord.h"

namespace {

void Trace(const char* Operation) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(std::string("TAppIndexWord.") + Operation);
}

// Reads the words from a start row on, in key order, while Continue holds for the word.
template <typename TContinue, typename TTake>
void ScanWords(TDbTable* Table, TDbDataIndexWord Row, TContinue Continue, TTake Take) {
  // One cursor serves the first read and those that follow. Row is a copy that each read
  // overwrites, so the caller's start row keeps its key.
  TSQLiteTable Cursor;
  Table->ReadFixed2(Row, dbIndexWordPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst,
                    Cursor);
  while (!Table->CheckResultEofNotFound()) {
    const std::u16string Word = Row.GetWord();
    if (!Continue(Word)) break;
    Take(Word);
    Table->ReadFixed2(Row, dbIndexWordPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
}

}  // namespace

TDbTable* TAppIndexWord::WordTable(TDbTables& Tables, const TDbDataIndexWord& Word) {
  return Word.HasUtf8Key ? Tables.IndexWordA : Tables.IndexWordB;
}

void TAppIndexWord::Add(TDbTables& Tables, TDbDataIndexWord& Word) {
  Trace("Add");
  TDbTable* Table = WordTable(Tables, Word);
  Table->Add(Word, dbIndexWordPrimaryKey);
  Table->CheckResult();
}

void TAppIndexWord::Update(TDbTables& Tables, TDbDataIndexWord& Word) {
  Trace("Update");
  TDbTable* Table = WordTable(Tables, Word);
  Table->Update(Word, dbIndexWordPrimaryKey);
  Table->CheckResult();
}

void TAppIndexWord::Delete(TDbTables& Tables, TDbDataIndexWord& Word) {
  Trace("Delete");
  auto& Table = dynamic_cast<TBtrTableIndexWord&>(*WordTable(Tables, Word));
  Table.DeleteWord(Word);
  Table.CheckResult();
}

bool TAppIndexWord::ReadPK(TDbTables& Tables, TDbDataIndexWord& Word, TeDbLockMode eLockMode) {
  Trace("ReadPK");
  TDbTable* Table = WordTable(Tables, Word);
  TSQLiteTable Cursor;
  Table->ReadFixed2(Word, dbIndexWordPrimaryKey, dbReadEqual, eLockMode, dbReadSqlPK, Cursor);
  return !Table->CheckResultEofNotFound();
}

void TAppIndexWord::ReadWordInfo(TDbTables& Tables, int32_t& iHighestWordId,
                                 int32_t& iWordCount) {
  Trace("ReadWordInfo");
  iHighestWordId = 0;
  iWordCount = 0;
  // Word ids are counted across both tables, so the highest is the larger of the two while the
  // counts add up: highest ids 40 and 55 with 30 and 20 words give 55 and 50.
  for (TDbTable* Table : {Tables.IndexWordA, Tables.IndexWordB}) {
    int32_t Highest = 0;
    int32_t Count = 0;
    dynamic_cast<TBtrTableIndexWord&>(*Table).ReadWordInfo(Highest, Count);
    iHighestWordId = std::max(iHighestWordId, Highest);
    iWordCount += Count;
  }
}

void TAppIndexWord::ReadWords(TDbTables& Tables, const std::u16string& Root,
                              std::vector<std::u16string>& WordList) {
  Trace("ReadWords");
  if (Root.empty()) return;
  const int Count = static_cast<int>(std::min<size_t>(Root.size(), 80));
  TDbDataIndexWord Row;
  Row.BuildWordKeyFull(Root.data(), Count);
  auto Begins = [&Root](const std::u16string& Word, size_t Units) {
    return Word.size() >= Units && Word.compare(0, Units, Root, 0, Units) == 0;
  };
  // A root without a UTF-8 key cannot begin a word that has one.
  if (Row.HasUtf8Key)
    ScanWords(
        Tables.IndexWordA, Row,
        [&](const std::u16string& Word) { return Begins(Word, Root.size()); },
        [&](const std::u16string& Word) { WordList.push_back(Word); });
  // Table B is searched even when the root has a UTF-8 key, because a longer word beginning with
  // it may have none.
  Row.BuildWordKeyApproximateForWordB(Root.data(), Count);
  Row.HasUtf8Key = false;
  // The scan goes on while the first six units match, and the full root is tested per word. Root
  // "abcdefgh" passes over "abcdefxy" without stopping there and takes "abcdefghi".
  const size_t Head = std::min<size_t>(Root.size(), 6);
  ScanWords(
      Tables.IndexWordB, Row, [&](const std::u16string& Word) { return Begins(Word, Head); },
      [&](const std::u16string& Word) {
        if (Begins(Word, Root.size())) WordList.push_back(Word);
      });
}
