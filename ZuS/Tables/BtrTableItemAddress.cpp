#include "ZuS/Tables/BtrTableItemAddress.h"

#include <array>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

void PutI32(uint8_t* P, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(U >> (8 * I));
}
int32_t GetI32(const uint8_t* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= static_cast<uint32_t>(P[I]) << (8 * I);
  return static_cast<int32_t>(U);
}

const char* BoolText(bool b) { return b ? "True" : "False"; }

bool TransactionOpen() { return CatalogSqlDb && CatalogSqlDb->IsTransactionOpen(); }

std::string KeyIdName(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: return "dbKeyNoCurrencyChange";
    case dbItemAddressPrimaryKey: return "dbItemAddressPrimaryKey";
    case dbItemAddressCrcKey: return "dbItemAddressCrcKey";
    case dbItemAddressMessageKey: return "dbItemAddressMessageKey";
    default: return std::to_string(static_cast<int>(eKeyId));
  }
}

const char* const C_TableName = "TBtrTableItemAddress";

// Runs the creation statements as one unit: under the catalog lock and inside a savepoint,
// so that no other thread's statement comes between them and a failure leaves neither the
// table nor some of its indexes behind. Returns the result of the first statement.
int32_t RunCreateStatements(const std::vector<std::string>& Statements) {
  TSQLiteLockGuard Lock;
  CatalogSqlDb->ExecSQL("SAVEPOINT KepFindCreateTable");
  try {
    int32_t iFirstResult = -1;
    for (const std::string& sSQL : Statements) {
      const int32_t iResult = CatalogSqlDb->ExecSQL(sSQL);
      if (iFirstResult < 0) iFirstResult = iResult;
      if (iResult != 0)
        throw ESQLiteException(Format("Statement failed with result %d: %s", {iResult, sSQL}),
                               iResult);
    }
    CatalogSqlDb->ExecSQL("RELEASE KepFindCreateTable");
    return iFirstResult;
  } catch (...) {
    try {
      CatalogSqlDb->ExecSQL("ROLLBACK TO KepFindCreateTable");
      CatalogSqlDb->ExecSQL("RELEASE KepFindCreateTable");
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace

// ---- TrBtrRecItemAddress ------------------------------------------------------------------------

void TrBtrRecItemAddress::Pack(uint8_t* Bytes) const {
  std::memset(Bytes, 0, C_FixedLength);
  PutI32(Bytes + 0, AddressId);
  PutI32(Bytes + 4, MessageId);
  PutI32(Bytes + 8, AddressCrc);
  PutI32(Bytes + 19, VLength);
}

TrBtrRecItemAddress TrBtrRecItemAddress::Unpack(const uint8_t* Bytes) {
  TrBtrRecItemAddress R;
  R.AddressId = GetI32(Bytes + 0);
  R.MessageId = GetI32(Bytes + 4);
  R.AddressCrc = GetI32(Bytes + 8);
  R.VLength = GetI32(Bytes + 19);
  return R;
}

// ---- TBtrTableItemAddress -----------------------------------------------------------------------

TBtrTableItemAddress::TBtrTableItemAddress() {
  FIsSqlEnabled = SqlMigratedTable;
  FIsSqlLogging = bKepFullLogging;
  FIsSqlTableCreate = true;
  FIsSqlTable = FIsSqlEnabled;
  FRecBufferLength = TrBtrRecItemAddress::C_BufferLength;
  FRecFixedLength = TrBtrRecItemAddress::C_FixedLength;
  FFixedBlobIndex = 3;
  FVariableBlobIndex = 4;
  FTable = std::string("\"") + acDbTableName[dbTableIdItemAddress] + "\"";
}

bool TBtrTableItemAddress::CreateTable(TDbSession* DbSession, const std::string& /*sFileName*/,
                                       bool /*bOverwriteExisting*/) {
  const std::string sName = acDbTableName[dbTableIdItemAddress];
  if (!SqlMigratedTable) {
    // Old record files are only read, for migration; this build has no engine to make one.
    TBtrTable::CheckTableCreateResult(DbSession, BTR_ErrBtrieveNotLoaded, sName);
    return false;
  }
  if (!CatalogSqlDb) {
    TraceStartup(std::string(C_TableName) + " CatalogSqlDb not assigned");
    throw ELumException(
        Format("Cannot create table \"%s\": the catalog database is not open.", {sName}));
  }
  int32_t iResult = 0;
  if (!CatalogSqlDb->TableExists(sName)) {
    const std::string sQuoted = "\"" + sName + "\"";
    const std::string sIndex = sName.substr(0, sName.size() - 4);
    try {
      iResult = RunCreateStatements({
          "CREATE TABLE " + sQuoted +
              " ( KIA_AId INTEGER NOT NULL, KIA_Acrc INTEGER, KIA_MId INTEGER, FField BLOB, "
              "VField BLOB, PRIMARY KEY (KIA_AId) )",
          "CREATE INDEX " + sIndex + "_AddressCrcKey ON " + sQuoted + " ( KIA_Acrc )",
          "CREATE UNIQUE INDEX " + sIndex + "_AddressMessageKey ON " + sQuoted +
              " ( KIA_MId, KIA_AId )",
          "Analyze " + sQuoted,
      });
    } catch (...) {
      const std::string sLine = std::string(C_TableName) + " " + sQuoted + " Create ERROR";
      TLumLog::WriteLogFileNoMax(sLine);
      TraceStartup(sLine);
      throw;
    }
  }
  TBtrTable::CheckTableCreateResult(DbSession, iResult, sName);
  return iResult == 0 || iResult == SQLITE_DONE;
}

void TBtrTableItemAddress::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbItemAddressPrimaryKey: FKeyNumber = 0; break;
    case dbItemAddressCrcKey: FKeyNumber = 1; break;
    case dbItemAddressMessageKey: FKeyNumber = 2; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableItemAddress::SetKeyBuffer(TDbDataItemAddress& DataObject, TeDbKeyId eKeyId,
                                        TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                        TSQLiteTable& SqlTable) {
  if (FReadModeNoKeyChange.Contains(eReadMode)) return;
  if (FIsSqlEnabled && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;

  SetKeyNumber(eKeyId);
  SqlTable.SetSqlLimitOffsetCondition("");
  if (eKeyId == dbKeyNoCurrencyChange) return;

  const TDbDataItemAddress& R = DataObject;
  if (FIsSqlEnabled) {
    const bool bEqual = eReadMode == dbReadEqual;
    std::string sWhere;
    switch (eKeyId) {
      case dbItemAddressPrimaryKey:
        sWhere = Format(bEqual ? " WHERE (KIA_AId = %d)" : " WHERE (KIA_AId >= %d)", {R.AddressId});
        break;
      case dbItemAddressCrcKey:
        sWhere =
            Format(bEqual ? " WHERE (KIA_Acrc = %d)" : " WHERE (KIA_Acrc >= %d) ", {R.AddressCrc});
        break;
      case dbItemAddressMessageKey:
        sWhere =
            bEqual ? Format(" WHERE (KIA_MId = %d) AND (KIA_AId = %d) ", {R.MessageId, R.AddressId})
                   : Format(" WHERE (KIA_MId = %d) ", {R.MessageId});
        break;
      default: RaiseExceptionInvalidKeyId(eKeyId);
    }
    SqlTable.SetSqlWhereCondition(sWhere);
    if (eReadModeSql == dbReadSqlFirst)
      SqlTable.SetSqlLimitOffsetCondition(Format(" LIMIT %d OFFSET %d", {C_ReadRows, 0}));
    return;
  }

  uint8_t* K = PKeyBuffer->Contents.data();
  switch (eKeyId) {
    case dbItemAddressPrimaryKey: PutI32(K, R.AddressId); break;
    case dbItemAddressCrcKey: PutI32(K, R.AddressCrc); break;
    case dbItemAddressMessageKey:
      PutI32(K, R.MessageId);
      PutI32(K + 4, R.AddressId);
      break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// ---- conversions ----

void TBtrTableItemAddress::BuildFixedRec(const TDbDataItemAddress& D, TrBtrRecItemAddress& Rec) {
  Rec = TrBtrRecItemAddress();
  Rec.AddressId = D.AddressId;
  Rec.MessageId = D.MessageId;
  Rec.AddressCrc = D.AddressCrc;
}

void TBtrTableItemAddress::BuildFixedData(const TrBtrRecItemAddress& Rec, TDbDataItemAddress& D) {
  D.HasVData = false;
  D.AddressId = Rec.AddressId;
  D.MessageId = Rec.MessageId;
  D.AddressCrc = Rec.AddressCrc;
  D.VLength = Rec.VLength;
}

void TBtrTableItemAddress::BuildVariableRec(TDbDataItemAddress& D, TrBtrRecItemAddress& Rec,
                                            std::unique_ptr<uint8_t[]>& pBuffer) {
  // The catalog keeps its texts scrambled; the old record files kept them plain.
  const std::array<std::string, C_VFields> aText = {
      FIsSqlEnabled ? aEnDeCrypt(D.NameSpace) : D.NameSpace,
      FIsSqlEnabled ? aEnDeCrypt(D.Address) : D.Address};
  std::array<const void*, C_VFields> aPointers{};
  std::array<uint16_t, C_VFields> aLengths{};
  for (size_t I = 0; I < C_VFields; ++I) {
    if (aText[I].size() > std::numeric_limits<uint16_t>::max())
      throw ELumException(Format("An address text of %d bytes is too long to be stored.",
                                 {static_cast<int64_t>(aText[I].size())}));
    aPointers[I] = aText[I].data();
    aLengths[I] = static_cast<uint16_t>(aText[I].size());
  }
  int32_t iLength = 0;
  TDbVRec VRec(C_VFields);
  VRec.CombineFields(pBuffer, iLength, aPointers, aLengths);
  Rec.VLength = iLength;
  D.VLength = iLength;
}

void TBtrTableItemAddress::BuildVariableData(TDbDataItemAddress& D,
                                             const uint8_t* const* aFieldPointers,
                                             const uint16_t* aFieldLengths) {
  auto Text = [&](size_t I) {
    std::string S(reinterpret_cast<const char*>(aFieldPointers[I]), aFieldLengths[I]);
    return FIsSqlEnabled ? aEnDeCrypt(S) : S;
  };
  D.HasVData = true;
  D.NameSpace = Text(0);
  D.Address = Text(1);
}

// ---- operations ----

int32_t TBtrTableItemAddress::CalculateLength(TDbData& DataObject) {
  return TrBtrRecItemAddress::C_FixedLength + dynamic_cast<TDbDataItemAddress&>(DataObject).VLength;
}

void TBtrTableItemAddress::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableItemAddress.Add; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Add; ItemAddress.AddressId: %d; MessageId: %d",
               {D.AddressId, D.MessageId}));
  }
  const int32_t iIdBefore = D.AddressId;
  SetKeyNumber(eKeyId);
  TrBtrRecItemAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sId = D.AddressId == 0 ? std::string("NULL") : std::to_string(D.AddressId);
    const std::string sQuery = "INSERT OR IGNORE INTO " + FTable + " VALUES ( " + sId + ", " +
                               Format("%d, %d, ", {D.AddressCrc, D.MessageId}) + "?, ? " + ");";
    if (bSqlLogic) TLumLog::WriteLogFileNoMax("TBtrTableItemAddress.Add sQueryBlob: " + sQuery);
    DoAddVariable(sQuery, Record.data(), Rec.VLength, std::move(pBuffer));
    if (FRawResult == 0) {
      D.HasVData = true;
      D.AddressId = GetLastInsertRowId();
    }
  } else {
    DoAddVariable(Record.data(), Rec.VLength, std::move(pBuffer));
    if (FRawResult == 0) {
      D.HasVData = true;
      D.AddressId = GetI32(Record.data());  // the engine's autoincrement value
    }
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Add; AddressId BEFORE add: %d; AddressId AFTER add: %d",
               {iIdBefore, D.AddressId}));
}

void TBtrTableItemAddress::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableItemAddress.Read2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; eKeyId: '" + KeyIdName(eKeyId) + "'" +
        "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
        Format("; eReadMode: %d; eReadModeSql: %d; DbData.AddressCrc: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql), D.AddressCrc}));
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        Format(
            "TBtrTableItemAddress.Read2 before Read DbData.AddressId: %d; DbData.AddressCrc: %d; "
            "DbData.MessageId: %d",
            {D.AddressId, D.AddressCrc, D.MessageId}) +
        "; FSqlWhereCondition: " + SqlTable.SqlWhereCondition() +
        "; FSqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());
    if (FIsSqlEnabled)
      TLumLog::WriteLogFileNoMax(Format("TBtrTableItemAddress.Read2 Size of rRec: %d",
                                        {TrBtrRecItemAddress::C_BufferLength}));
  }

  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  std::unique_ptr<uint8_t[]> OutBuffer;
  std::array<const uint8_t*, C_VFields> aPointers{};
  std::array<uint16_t, C_VFields> aLengths{};
  int32_t iSqlPrimaryKey = 0;
  if (FIsSqlEnabled)
    DoReadVariable2(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, OutBuffer,
                    aPointers, aLengths, SqlTable);
  else
    DoReadVariable(Record.data(), eReadMode, eLockMode, OutBuffer, aPointers, aLengths);
  if (FRawResult == 0) {
    BuildFixedData(TrBtrRecItemAddress::Unpack(Record.data()), D);
    BuildVariableData(D, aPointers.data(), aLengths.data());
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Read2 After Read DbData.AddressId: %d; DbData.AddressCrc: %d; "
               "DbData.MessageId: %d",
               {D.AddressId, D.AddressCrc, D.MessageId}));
}

void TBtrTableItemAddress::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                      TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                      TSQLiteTable& SqlTable) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string(
            "TBtrTableItemAddress.ReadFixed2; CatalogSqlDb.IsTransactionOpen: ; eKeyId: '") +
        KeyIdName(eKeyId) + "'" + BoolText(TransactionOpen()) +
        "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
        Format("; eReadMode: %d; eReadModeSql: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql)}));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.ReadFixed2 eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(Format("TBtrTableItemAddress.ReadFixed2 before Read "
                                      "DbData.AddressId: %d; DbData.AddressCrc: %d; "
                                      "DbData.MessageId: %d",
                                      {D.AddressId, D.AddressCrc, D.MessageId}) +
                               "; FSqlWhereCondition: " + SqlTable.SqlWhereCondition() +
                               "; FSqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());

  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  if (FIsSqlEnabled)
    DoReadFixed2(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record.data(), eReadMode, eLockMode);
  if (FRawResult == 0) {
    BuildFixedData(TrBtrRecItemAddress::Unpack(Record.data()), D);
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(Format(
        "TBtrTableItemAddress.ReadFixed2 After Read DbData.AddressId: %d; DbData.AddressCrc: %d; "
        "DbData.MessageId: %d",
        {D.AddressId, D.AddressCrc, D.MessageId}));
}

void TBtrTableItemAddress::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableItemAddress.Update; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Update; DbData.AddressId: %d", {D.AddressId}) + "; eKeyId: '" +
        KeyIdName(eKeyId) + "'");
  }
  // Texts that were never read must not be written back as empty ones.
  if (!D.HasVData) RaiseExceptionNoVData();

  const int32_t iPrevVLength = D.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecItemAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sQuery =
        "UPDATE " + FTable + " SET " +
        Format("KIA_Acrc = %d, KIA_MId = %d, ", {D.AddressCrc, D.MessageId}) + "FField" + " = ?, " +
        "VField" + " = ?" + Format(" WHERE (KIA_AId = %d)", {D.AddressId}) + ";";
    if (bSqlLogic)
      TLumLog::WriteLogFileNoMax("TBtrTableItemAddress.Update sUpdateQueryBlob: " + sQuery);
    DoUpdateVariable(sQuery, Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  }
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Update rRec.AddressId: %d", {Rec.AddressId}));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.Update DbData.AddressId: %d", {D.AddressId}));
  }
}

void TBtrTableItemAddress::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataItemAddress& D = dynamic_cast<TDbDataItemAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableItemAddress.UpdateFixed; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.UpdateFixed; DbData.AddressId: %d", {D.AddressId}) +
        "; eKeyId: '" + KeyIdName(eKeyId) + "'");
  }
  SetKeyNumber(eKeyId);
  TrBtrRecItemAddress Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, TrBtrRecItemAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sQuery =
        "UPDATE " + FTable + " SET " +
        Format("KIA_Acrc = %d, KIA_MId = %d, ", {D.AddressCrc, D.MessageId}) + "FField" + " = ?" +
        Format(" WHERE (KIA_AId = %d)", {D.AddressId}) + ";";
    if (bSqlLogic)
      TLumLog::WriteLogFileNoMax("TBtrTableItemAddress.UpdateFixed sUpdateFixedQueryBlob: " +
                                 sQuery);
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecItemAddress::C_FixedLength);
  } else {
    // Everything before VLength, so the stored variable part stays as it is.
    DoUpdateFixed(Record.data(), TrBtrRecItemAddress::C_FixedLength - 4);
  }
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.UpdateFixed rRec.AddressId: %d", {Rec.AddressId}));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableItemAddress.UpdateFixed DbData.AddressId: %d", {D.AddressId}));
  }
}
