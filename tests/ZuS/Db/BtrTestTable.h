#pragma once
// A small catalog table for the record engine's tests and benchmark. It has the shape every
// catalog table class has: a constructor that sets the record lengths, blob columns and quoted
// table name; a class-level CreateTable; SetKeyNumber and SetKeyBuffer mapping key ids and
// read modes to WHERE texts and key orders; conversions between row object and packed record; Add as
// INSERT OR IGNORE.
//
// It stands in the slot of the retry-event table ("KRE.dat"), borrowing its two key ids:
//   dbRetryEventPrimaryKey   the row id TT_Id: " WHERE (TT_Id = n)" / " WHERE (TT_Id >= n)"
//   dbRetryEventRetryKey     a group and a sort key that need not be unique:
//                            " WHERE (TT_Grp = g) AND (TT_Key = k)" /
//                            " WHERE (TT_Grp = g)" in descending TT_Key
// Record: fixed part of 16 bytes (Id, Grp, Key, VLength; 32-bit little-endian), variable part
// of two 8-bit texts (Name, Note).

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Lum/LumFormat.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrTable.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

class TDbDataTest : public TDbData {
 public:
  int32_t Id = 0;
  int32_t Grp = 0;
  int32_t Key = 0;
  std::string Name;
  std::string Note;
};

class TBtrTableTest : public TBtrTable {
 public:
  static constexpr int32_t C_FixedLength = 16;
  static constexpr int32_t C_BufferLength = C_FixedLength + 512;
  static constexpr size_t C_VFields = 2;
  static constexpr TeDbTableId C_TableId = dbTableIdRetryEvent;

  // The orders of the keys' reads: by the row id TT_Id (an exact read finds one row); a group
  // by descending TT_Key, ties by descending row id; one group and key by row id.
  static constexpr TrSQLiteKeyOrder C_OneRow{{}, true};
  static constexpr TrSQLiteKeyOrder C_IdOrder{{"TT_Id"}, true};
  static constexpr TrSQLiteKeyOrder C_KeyDescending{{"TT_Key"}, false, true};
  static constexpr TrSQLiteKeyOrder C_RowIdOrder{{}, false};

  // The keys' values bound to "?" of the WHERE texts (SetSqlKey's arguments) instead of
  // written into them.
  bool FBindKeys = false;

  TBtrTableTest() {
    FIsSqlEnabled = SqlMigratedTable;
    FIsSqlLogging = bKepFullLogging;
    FIsSqlTableCreate = true;
    FIsSqlTable = FIsSqlEnabled;
    FRecFixedLength = C_FixedLength;
    FRecBufferLength = C_BufferLength;
    FFixedBlobIndex = 3;
    FVariableBlobIndex = 4;
    FTable = std::string("\"") + acDbTableName[C_TableId] + "\"";
  }

  static bool CreateTable(TDbSession* DbSession, const std::string& /*sFileName*/,
                          bool /*bOverwriteExisting*/) {
    std::string Table = std::string("\"") + acDbTableName[C_TableId] + "\"";
    int32_t Result = CatalogSqlDb->ExecSQL(
        "CREATE TABLE IF NOT EXISTS " + Table +
        " ( TT_Id INTEGER NOT NULL, TT_Grp INTEGER, TT_Key INTEGER, FField BLOB, VField BLOB, "
        "PRIMARY KEY (TT_Id) )");
    CatalogSqlDb->ExecSQL("CREATE INDEX IF NOT EXISTS KRE_dbRetryEventRetryKey ON " + Table +
                          " ( TT_Grp, TT_Key )");
    CatalogSqlDb->ExecSQL("Analyze " + Table);
    CheckTableCreateResult(DbSession, Result, acDbTableName[C_TableId]);
    return Result == 0 || Result == 101;
  }

  void SetKeyNumber(TeDbKeyId eKeyId) override {
    switch (eKeyId) {
      case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
      case dbRetryEventPrimaryKey: FKeyNumber = 0; break;
      case dbRetryEventRetryKey: FKeyNumber = 1; break;
      default: RaiseExceptionInvalidKeyId(eKeyId);
    }
  }

  void SetKeyBuffer(const TDbDataTest& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
    if (FReadModeNoKeyChange.Contains(eReadMode)) return;
    if (FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;
    SetKeyNumber(eKeyId);
    SqlTable.FSqlLimitOffsetCondition.clear();
    if (eKeyId == dbKeyNoCurrencyChange) return;
    const bool bEqual = eReadMode == dbReadEqual;
    if (FBindKeys) {
      if (eKeyId == dbRetryEventPrimaryKey)
        SqlTable.SetSqlKey(bEqual ? " WHERE (TT_Id = ?)" : " WHERE (TT_Id >= ?)",
                           bEqual ? C_OneRow : C_IdOrder, {Row.Id});
      else if (bEqual)
        SqlTable.SetSqlKey(" WHERE (TT_Grp = ?) AND (TT_Key = ?)", C_RowIdOrder,
                           {Row.Grp, Row.Key});
      else
        SqlTable.SetSqlKey(" WHERE (TT_Grp = ?)", C_KeyDescending, {Row.Grp});
    } else if (eKeyId == dbRetryEventPrimaryKey)
      SqlTable.SetSqlKey(Format(bEqual ? " WHERE (TT_Id = %d)" : " WHERE (TT_Id >= %d)", {Row.Id}),
                         bEqual ? C_OneRow : C_IdOrder);
    else if (bEqual)
      SqlTable.SetSqlKey(Format(" WHERE (TT_Grp = %d) AND (TT_Key = %d)", {Row.Grp, Row.Key}),
                         C_RowIdOrder);
    else
      SqlTable.SetSqlKey(Format(" WHERE (TT_Grp = %d)", {Row.Grp}), C_KeyDescending);
    if (eReadModeSql == dbReadSqlFirst)
      SqlTable.FSqlLimitOffsetCondition = Format(" LIMIT %d OFFSET %d", {C_ReadRows, 0});
    else if (eReadModeSql == dbReadSqlLast || eReadModeSql == dbReadSqlFirst_VValues)
      SqlTable.FSqlLimitOffsetCondition = Format(" LIMIT %d OFFSET %d", {int32_t(V_ReadRows), int32_t(V_ReadOffset)});
  }

  // ---- Conversions --------------------------------------------------------------------------

  static void PutInt32(uint8_t* P, int32_t V) {
    uint32_t U = uint32_t(V);
    for (int I = 0; I < 4; ++I) P[I] = uint8_t(U >> (8 * I));
  }
  static int32_t GetInt32(const uint8_t* P) {
    uint32_t U = 0;
    for (int I = 0; I < 4; ++I) U |= uint32_t(P[I]) << (8 * I);
    return int32_t(U);
  }

  // The fixed record and the packed variable part of a row.
  static void BuildRecord(const TDbDataTest& Row, uint8_t* Record,
                          std::unique_ptr<uint8_t[]>& VBuffer, int32_t& VLength) {
    std::array<const void*, C_VFields> Pointers = {Row.Name.data(), Row.Note.data()};
    std::array<uint16_t, C_VFields> Lengths = {uint16_t(Row.Name.size()), uint16_t(Row.Note.size())};
    TDbVRec(C_VFields).CombineFields(VBuffer, VLength, Pointers, Lengths);
    PutInt32(Record, Row.Id);
    PutInt32(Record + 4, Row.Grp);
    PutInt32(Record + 8, Row.Key);
    PutInt32(Record + 12, VLength);
  }

  // ---- Operations ---------------------------------------------------------------------------

  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override {
    auto& Row = dynamic_cast<TDbDataTest&>(DataObject);
    SetKeyNumber(eKeyId);
    std::array<uint8_t, C_BufferLength> Record{};
    std::unique_ptr<uint8_t[]> VBuffer;
    int32_t VLength = 0;
    BuildRecord(Row, Record.data(), VBuffer, VLength);
    std::string Query = "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
                        (Row.Id ? std::to_string(Row.Id) : std::string("NULL")) + ", " +
                        std::to_string(Row.Grp) + ", " + std::to_string(Row.Key) + ", ?, ? );";
    DoAddVariable(Query, Record.data(), VLength, std::move(VBuffer));
    if (FRawResult == 0) {
      Row.Id = GetLastInsertRowId();
      Row.HasVData = true;
      Row.VLength = VLength;
    }
  }

  int32_t CalculateLength(TDbData& DataObject) override {
    return C_FixedLength + DataObject.VLength;
  }

  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override {
    auto& Row = dynamic_cast<TDbDataTest&>(DataObject);
    SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
    std::array<uint8_t, C_BufferLength> Record{};
    std::unique_ptr<uint8_t[]> VBuffer;
    std::array<const uint8_t*, C_VFields> Pointers{};
    std::array<uint16_t, C_VFields> Lengths{};
    int32_t SqlPrimaryKey = 0;
    DoReadVariable2(eReadModeSql, SqlPrimaryKey, Record.data(), eReadMode, eLockMode, VBuffer,
                    Pointers, Lengths, SqlTable);
    if (FRawResult != 0) return;
    Row.Id = SqlPrimaryKey;
    Row.Grp = GetInt32(Record.data() + 4);
    Row.Key = GetInt32(Record.data() + 8);
    Row.VLength = GetInt32(Record.data() + 12);
    Row.Name.assign(reinterpret_cast<const char*>(Pointers[0]), Lengths[0]);
    Row.Note.assign(reinterpret_cast<const char*>(Pointers[1]), Lengths[1]);
    // A row whose texts could not be decoded reads with empty ones and is not whole.
    Row.HasVData = !FVDataDamaged;
  }

  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override {
    auto& Row = dynamic_cast<TDbDataTest&>(DataObject);
    SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
    std::array<uint8_t, C_BufferLength> Record{};
    int32_t SqlPrimaryKey = 0;
    DoReadFixed2(eReadModeSql, SqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
    if (FRawResult != 0) return;
    Row.Id = SqlPrimaryKey;
    Row.Grp = GetInt32(Record.data() + 4);
    Row.Key = GetInt32(Record.data() + 8);
    Row.VLength = GetInt32(Record.data() + 12);
    Row.HasVData = false;
  }

  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override {
    auto& Row = dynamic_cast<TDbDataTest&>(DataObject);
    if (!Row.HasVData) RaiseExceptionNoVData();
    SetKeyNumber(eKeyId);
    std::array<uint8_t, C_BufferLength> Record{};
    std::unique_ptr<uint8_t[]> VBuffer;
    int32_t VLength = 0;
    BuildRecord(Row, Record.data(), VBuffer, VLength);
    std::string Query = "UPDATE " + FTable + " SET TT_Grp = " + std::to_string(Row.Grp) +
                        ", TT_Key = " + std::to_string(Row.Key) + ", FField = ?, VField = ?" +
                        Format(" WHERE (TT_Id = %d)", {Row.Id}) + ";";
    DoUpdateVariable(Query, Record.data(), VLength, Row.VLength, std::move(VBuffer));
    if (FRawResult == 0) Row.VLength = VLength;
  }
};
