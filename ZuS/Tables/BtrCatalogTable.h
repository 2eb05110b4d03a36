#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "ZuS/Db/BtrTable.h"
#include "ZuS/Tables/BtrRecBytes.h"

class TSQLiteTable;

// What every catalog table class shares on top of the base table: the set-up from its table
// id, the opening of a key read, the choice of form for the record reads, the stored form of
// its texts and the common parts of its trace lines. Each table class keeps its own keys,
// WHERE texts, record layout and trace lines.
class TBtrCatalogTable : public TBtrTable {
 protected:
  // Takes the form from SqlMigratedTable and the SQL trace from bKepFullLogging, and sets the
  // record lengths, the columns of FField and VField in a "SELECT *" row (0: the table has no
  // VField) and the SQL name: the table's file name in double quotes.
  TBtrCatalogTable(TeDbTableId eTableId, int32_t iFixedLength, int32_t iBufferLength,
                   int32_t iFixedBlobIndex, int32_t iVariableBlobIndex);

  // The part every SetKeyBuffer shares. False when the read goes on from the current position
  // (a read mode of FReadModeNoKeyChange, or in the SQL form an SQL read kind of
  // FReadModeNoKeyChangeSql): nothing changes. Otherwise sets the key number (raising for a
  // key id the table does not serve) and empties the cursor's page text; then false for
  // dbKeyNoCurrencyChange, true when the caller is to write the key's values (the WHERE text
  // and its key order of the SQL form, TSQLiteTable::SetSqlKey; the key buffer of the Btrieve
  // form). Every table's key reads pass here, so this is where their trace names the key id,
  // the read mode and the SQL read kind.
  bool BeginKeyBuffer(TeDbKeyId eKeyId, TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                      TSQLiteTable& SqlTable);
  // The page text of a read that starts a scan (dbReadSqlFirst): " LIMIT 500 OFFSET 0".
  static void SetFirstPageText(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // A whole record (fixed and variable part) or the fixed part only, read in the table's form:
  // through the cursor in the SQL form (SqlPrimaryKey receives the row's id), by the key
  // buffer in the Btrieve form.
  //
  // A row whose variable part cannot be decoded reads with result 0, its fixed part and every
  // field empty, and FVDataDamaged set: each table class's BuildVariableData then leaves the
  // row's HasVData false, so the row can be shown and scanned past but its Update (which
  // would write the empty texts over the stored ones) raises the no-variable-data error.
  void ReadVariableRecord(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                          TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                          std::unique_ptr<uint8_t[]>& OutBuffer,
                          std::span<const uint8_t*> aFieldPointers,
                          std::span<uint16_t> aFieldLengths, TSQLiteTable& SqlTable);
  void ReadFixedRecord(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                       TeDbReadMode eReadMode, TeDbLockMode eLockMode, TSQLiteTable& SqlTable);
  // The id of the row just added with an id of 0: SQLite's row id in the SQL form; in the
  // Btrieve form the engine's autoincrement value, which it wrote into the record's first
  // four bytes.
  int32_t AddedRowId(const uint8_t* Record);
  // For the tables whose callers add the same row again on purpose (details, attachments,
  // timers, shortcuts; see the write contract in BtrTable.h): an SQL insert that met a
  // duplicate key answers 0, FAlreadyExists still telling that nothing was added.
  void AcceptDuplicateAdd();

  // A text as the table's form stores it, and back: the SQL form keeps its texts scrambled
  // (every byte or UTF-16 code unit complemented, which undoes itself), the old record files
  // kept them plain.
  std::string StoredText(const std::string& s) const;
  std::u16string StoredText(const std::u16string& s) const;
  // Field slot i of a split variable part as the row holds it: an 8-bit text or a UTF-16 text
  // (an empty slot gives an empty text).
  std::string AnsiFieldText(const uint8_t* const* aFieldPointers, const uint16_t* aFieldLengths,
                            size_t i) const;
  std::u16string WideFieldText(const uint8_t* const* aFieldPointers,
                               const uint16_t* aFieldLengths, size_t i) const;

  // Packs the fields (in slot order, empty ones included) into a new variable part that
  // pBuffer receives; returns its length. A field over 65,535 bytes raises ELumException
  // "A text of <n> bytes is too long for the "<table>" table." and packs nothing.
  int32_t PackVariablePart(std::span<const std::string> aFields,
                           std::unique_ptr<uint8_t[]>& pBuffer) const;

  // ---- Several new rows in one insert ---------------------------------------------------------
  // Sets Slot's text, when it has none, to "INSERT OR IGNORE INTO <table> <Columns>VALUES Row,
  // Row, ...;" with Count rows (Columns: "" or "( a, b ) "; Row: one row's placeholders).
  void SetAddAllText(TSQLiteStatementSlot& Slot, const std::string& Columns, std::string_view Row,
                     size_t Count) const;
  // After such an insert added Added rows but fewer than it was given, the last of them
  // LastRowId: deletes them again and checks the result. A new row takes the largest row id
  // and one more, so the rows the statement added are the last Added row ids: no row that was
  // there before has one of them.
  void UndoRowsAdded(int64_t Added, int64_t LastRowId);
  // Runs an insert of Rows rows whose text SetAddAllText made, for a table whose Add answers
  // any row this cannot: true when every row was added; false with none of them left (the
  // statement failed, or added fewer rows than it was given), for Add to go through them one
  // by one.
  bool AddAllOrNone(TSQLiteStatementSlot& Slot, std::span<const TSQLiteArg> Values, size_t Rows);

  // ---- Parts of the trace lines -------------------------------------------------------------

  static const char* BoolText(bool b) { return b ? "True" : "False"; }
  // Whether this thread's catalog transaction is open.
  static bool SqlTransactionOpen();
  // "CatalogSqlDb.IsTransactionOpen: <True|False>; IsSqlEnabled: <True|False>"
  std::string TraceStateText() const;
  // The names of key ids, read modes and SQL read kinds are the base table's (KeyIdText,
  // ReadModeText, ReadSqlText).
  // One line to the full-logging file while the running table operation traces (bSqlLogic).
  static void Trace(const std::string& Text);
  // The same with the line built only when it is written: the filing writes thousands of rows
  // a second, and building trace lines nobody writes cost more than some of the rows.
  template <typename FBuild>
  requires std::is_invocable_v<FBuild&>
  static void Trace(FBuild&& Build) {
    if (bSqlLogic) Trace(std::string(Build()));
  }

 private:
  TSQLiteStatementSlot FUndoAddAllSql;  // UndoRowsAdded's
};
