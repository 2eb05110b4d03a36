#include "ZuS/Tables/BtrTableAddress.h"

#include <array>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

// ---- packed little-endian fields ----

void PutI32(uint8_t* P, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(U >> (8 * I));
}
int32_t GetI32(const uint8_t* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= static_cast<uint32_t>(P[I]) << (8 * I);
  return static_cast<int32_t>(U);
}
void PutF64(uint8_t* P, double V) {
  uint64_t U = 0;
  std::memcpy(&U, &V, sizeof U);
  for (int I = 0; I < 8; ++I) P[I] = static_cast<uint8_t>(U >> (8 * I));
}
double GetF64(const uint8_t* P) {
  uint64_t U = 0;
  for (int I = 0; I < 8; ++I) U |= static_cast<uint64_t>(P[I]) << (8 * I);
  double V = 0;
  std::memcpy(&V, &U, sizeof V);
  return V;
}

const char* BoolText(bool b) { return b ? "True" : "False"; }

bool TransactionOpen() { return CatalogSqlDb && CatalogSqlDb->IsTransactionOpen(); }

std::string KeyIdName(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: return "dbKeyNoCurrencyChange";
    case dbAddressPrimaryKey: return "dbAddressPrimaryKey";
    case dbAddressCrcKey: return "dbAddressCrcKey";
    case dbAddressFolderKey: return "dbAddressFolderKey";
    case dbAddressPatternKey: return "dbAddressPatternKey";
    case dbAddressCrcKeyExact: return "dbAddressCrcKeyExact";
    case dbAddressFolderKeyExact: return "dbAddressFolderKeyExact";
    case dbAddressPatternKeyExact: return "dbAddressPatternKeyExact";
    default: return std::to_string(static_cast<int>(eKeyId));
  }
}

// The stored pattern text of a row (the APId column). A kind outside the table comes from a
// damaged row object; writing it would file the row under no pattern at all.
const char* PatternText(TeZuAddressPattern ePattern) {
  const size_t I = static_cast<size_t>(ePattern);
  if (I >= asZuAddressPattern.size())
    throw ELumException(Format("Invalid address pattern %d.", {static_cast<int>(I)}));
  return asZuAddressPattern[I];
}

const char* const C_TableName = "TBtrTableAddress";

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

// ---- TrBtrRecAddress ----------------------------------------------------------------------------

void TrBtrRecAddress::Pack(uint8_t* Bytes) const {
  std::memset(Bytes, 0, C_FixedLength);
  PutI32(Bytes + 0, AddressId);
  PutI32(Bytes + 4, FolderId);
  PutI32(Bytes + 8, DomainCrc);
  PutI32(Bytes + 12, MailboxCrc);
  PutI32(Bytes + 16, AddressCrc);
  PutF64(Bytes + 20, MruDateTime);
  Bytes[28] = FolderType;
  Bytes[29] = IsPending;
  Bytes[30] = AddressRule;
  Bytes[31] = AddressPattern;
  Bytes[32] = IsDefaultAddress;
  Bytes[33] = IsObsoleteAddress;
  PutI32(Bytes + 40, VLength);
}

TrBtrRecAddress TrBtrRecAddress::Unpack(const uint8_t* Bytes) {
  TrBtrRecAddress R;
  R.AddressId = GetI32(Bytes + 0);
  R.FolderId = GetI32(Bytes + 4);
  R.DomainCrc = GetI32(Bytes + 8);
  R.MailboxCrc = GetI32(Bytes + 12);
  R.AddressCrc = GetI32(Bytes + 16);
  R.MruDateTime = GetF64(Bytes + 20);
  R.FolderType = Bytes[28];
  R.IsPending = Bytes[29];
  R.AddressRule = Bytes[30];
  R.AddressPattern = Bytes[31];
  R.IsDefaultAddress = Bytes[32];
  R.IsObsoleteAddress = Bytes[33];
  R.VLength = GetI32(Bytes + 40);
  return R;
}

// ---- TBtrTableAddress ---------------------------------------------------------------------------

TBtrTableAddress::TBtrTableAddress() {
  FIsSqlEnabled = SqlMigratedTable;
  FIsSqlLogging = bKepFullLogging;
  FIsSqlTableCreate = true;
  FIsSqlTable = FIsSqlEnabled;
  FRecBufferLength = TrBtrRecAddress::C_BufferLength;
  FRecFixedLength = TrBtrRecAddress::C_FixedLength;
  FFixedBlobIndex = 6;
  FVariableBlobIndex = 7;
  FTable = std::string("\"") + acDbTableName[dbTableIdAddress] + "\"";
}

bool TBtrTableAddress::CreateTable(TDbSession* DbSession, const std::string& /*sFileName*/,
                                   bool /*bOverwriteExisting*/) {
  const std::string sName = acDbTableName[dbTableIdAddress];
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
              " ( Aid INTEGER NOT NULL, DcrcId1 INTEGER, McrcId2 INTEGER, AcrcId3 INTEGER, "
              "AFFId1 INTEGER, APId TEXT, FField BLOB, VField BLOB, PRIMARY KEY (Aid) )",
          "CREATE INDEX " + sIndex + "_dbAddressCrcKey ON " + sQuoted +
              " ( DcrcId1, McrcId2, AcrcId3 )",
          "CREATE UNIQUE INDEX " + sIndex + "_dbAddressFolderKey ON " + sQuoted +
              " ( AFFId1, Aid )",
          "CREATE INDEX " + sIndex + "_dbAddressPatternKey ON " + sQuoted + " ( APId )",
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

void TBtrTableAddress::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbAddressPrimaryKey: FKeyNumber = 0; break;
    case dbAddressCrcKey:
    case dbAddressCrcKeyExact: FKeyNumber = 1; break;
    case dbAddressFolderKey:
    case dbAddressFolderKeyExact: FKeyNumber = 2; break;
    case dbAddressPatternKey:
    case dbAddressPatternKeyExact: FKeyNumber = 3; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableAddress::SetKeyBuffer(TDbDataAddress& DataObject, TeDbKeyId eKeyId,
                                    TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                    TSQLiteTable& SqlTable) {
  if (FReadModeNoKeyChange.Contains(eReadMode)) return;
  if (FIsSqlEnabled && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;

  SetKeyNumber(eKeyId);
  SqlTable.SetSqlLimitOffsetCondition("");
  if (eKeyId == dbKeyNoCurrencyChange) return;

  const TDbDataAddress& R = DataObject;
  if (FIsSqlEnabled) {
    const bool bEqual = eReadMode == dbReadEqual;
    const std::string sCrcEqual =
        Format(" WHERE (DcrcId1 = %d) AND (McrcId2 = %d) AND (AcrcId3 = %d)",
               {R.DomainCrc, R.MailboxCrc, R.AddressCrc});
    const std::string sFolderEqual =
        Format(" WHERE (AFFId1 = %d) AND (Aid = %d) ", {R.FolderId, R.AddressId});
    std::string sWhere;
    switch (eKeyId) {
      case dbAddressPrimaryKey:
        sWhere = Format(bEqual ? " WHERE (AId = %d)" : " WHERE (AId >= %d)", {R.AddressId});
        break;
      case dbAddressCrcKey:
        sWhere = bEqual ? sCrcEqual : Format(" WHERE (DcrcId1 = %d) ", {R.DomainCrc});
        break;
      case dbAddressCrcKeyExact: sWhere = sCrcEqual; break;
      case dbAddressFolderKey:
        sWhere = bEqual ? sFolderEqual : Format(" WHERE (AFFId1 = %d) ", {R.FolderId});
        break;
      case dbAddressFolderKeyExact: sWhere = sFolderEqual; break;
      case dbAddressPatternKey:
      case dbAddressPatternKeyExact:
        sWhere = std::string(" WHERE (APId <> \"") + asZuAddressPattern[zuNoAddressPattern] + "\")";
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
    case dbAddressPrimaryKey: PutI32(K, R.AddressId); break;
    case dbAddressCrcKey:
    case dbAddressCrcKeyExact:
      PutI32(K, R.DomainCrc);
      PutI32(K + 4, R.MailboxCrc);
      PutI32(K + 8, R.AddressCrc);
      break;
    case dbAddressFolderKey:
    case dbAddressFolderKeyExact:
      PutI32(K, R.FolderId);
      PutI32(K + 4, R.AddressId);
      break;
    case dbAddressPatternKey:
    case dbAddressPatternKeyExact: K[0] = static_cast<uint8_t>(R.AddressPattern); break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// ---- conversions ----

void TBtrTableAddress::BuildFixedRec(const TDbDataAddress& D, TrBtrRecAddress& Rec) {
  Rec = TrBtrRecAddress();
  Rec.AddressId = D.AddressId;
  Rec.FolderId = D.FolderId;
  Rec.DomainCrc = D.DomainCrc;
  Rec.MailboxCrc = D.MailboxCrc;
  Rec.AddressCrc = D.AddressCrc;
  Rec.MruDateTime = D.MruDateTime;
  Rec.FolderType = static_cast<uint8_t>(D.FolderType);
  Rec.IsPending = D.IsPending ? 1 : 0;
  Rec.AddressRule = static_cast<uint8_t>(D.AddressRule);
  Rec.AddressPattern = static_cast<uint8_t>(D.AddressPattern);
  Rec.IsDefaultAddress = D.IsDefaultAddress ? 1 : 0;
  Rec.IsObsoleteAddress = D.IsObsoleteAddress ? 1 : 0;
}

void TBtrTableAddress::BuildFixedData(const TrBtrRecAddress& Rec, TDbDataAddress& D) {
  D.HasVData = false;
  D.AddressId = Rec.AddressId;
  D.FolderId = Rec.FolderId;
  D.DomainCrc = Rec.DomainCrc;
  D.MailboxCrc = Rec.MailboxCrc;
  D.AddressCrc = Rec.AddressCrc;
  D.MruDateTime = Rec.MruDateTime;
  D.FolderType = static_cast<TeZuFolderType>(Rec.FolderType);
  D.IsPending = Rec.IsPending != 0;
  D.AddressRule = static_cast<TeZuAddressRule>(Rec.AddressRule);
  D.AddressPattern = static_cast<TeZuAddressPattern>(Rec.AddressPattern);
  D.IsDefaultAddress = Rec.IsDefaultAddress != 0;
  D.IsObsoleteAddress = Rec.IsObsoleteAddress != 0;
  D.VLength = Rec.VLength;
}

void TBtrTableAddress::BuildVariableRec(TDbDataAddress& D, TrBtrRecAddress& Rec,
                                        std::unique_ptr<uint8_t[]>& pBuffer) {
  // The catalog keeps its texts scrambled; the old record files kept them plain.
  const std::array<std::string, C_VFields> aText = {
      FIsSqlEnabled ? aEnDeCrypt(D.NameSpace) : D.NameSpace,
      FIsSqlEnabled ? aEnDeCrypt(D.Domain) : D.Domain,
      FIsSqlEnabled ? aEnDeCrypt(D.Mailbox) : D.Mailbox};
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

void TBtrTableAddress::BuildVariableData(TDbDataAddress& D, const uint8_t* const* aFieldPointers,
                                         const uint16_t* aFieldLengths) {
  auto Text = [&](size_t I) {
    std::string S(reinterpret_cast<const char*>(aFieldPointers[I]), aFieldLengths[I]);
    return FIsSqlEnabled ? aEnDeCrypt(S) : S;
  };
  D.HasVData = true;
  D.NameSpace = Text(0);
  D.Domain = Text(1);
  D.Mailbox = Text(2);
}

std::string TBtrTableAddress::KeyColumnValues(const TDbDataAddress& R) {
  return Format(
      "DcrcId1 = %d, McrcId2 = %d, AcrcId3 = %d, AFFId1 = %d, APId = \"%s\"",
      {R.DomainCrc, R.MailboxCrc, R.AddressCrc, R.FolderId, PatternText(R.AddressPattern)});
}

// ---- operations ----

int32_t TBtrTableAddress::CalculateLength(TDbData& DataObject) {
  return TrBtrRecAddress::C_FixedLength + dynamic_cast<TDbDataAddress&>(DataObject).VLength;
}

void TBtrTableAddress::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TraceStartup("TBtrTableAddress.Add");
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.Add; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  }
  const int32_t iIdBefore = D.AddressId;
  SetKeyNumber(eKeyId);
  TrBtrRecAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sId = D.AddressId == 0 ? std::string("NULL") : std::to_string(D.AddressId);
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " + sId + ", " +
        Format("%d, %d, %d, %d, ", {D.DomainCrc, D.MailboxCrc, D.AddressCrc, D.FolderId}) + "\"" +
        PatternText(D.AddressPattern) + "\"" + ", " + "?, ? " + ");";
    if (bSqlLogic) TLumLog::WriteLogFileNoMax("sQueryBlob: " + sQuery);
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
        Format("TBtrTableAddress.Add; AddressId BEFORE add: %d; AddressId AFTER add: %d",
               {iIdBefore, D.AddressId}));
}

void TBtrTableAddress::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                             TSQLiteTable& SqlTable) {
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.Read2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; eKeyId: '" + KeyIdName(eKeyId) + "'" +
        "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
        Format("; eReadMode: %d; eReadModeSql: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql)}));
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("Before Read2 DbData.AddressId: %d; DbData.FolderId: %d",
               {D.AddressId, D.FolderId}) +
        "; SqlTable.SqlWhereCondition: " + SqlTable.SqlWhereCondition() +
        "; SqlTable.SqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());

  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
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
    BuildFixedData(TrBtrRecAddress::Unpack(Record.data()), D);
    BuildVariableData(D, aPointers.data(), aLengths.data());
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAddress.Read2 After Read DbData.AddressId: %d; DbData.FolderId: %d",
               {D.AddressId, D.FolderId}));
}

void TBtrTableAddress::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                  TSQLiteTable& SqlTable) {
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.ReadFixed2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAddress.ReadFixed2 eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);

  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  if (FIsSqlEnabled)
    DoReadFixed2(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record.data(), eReadMode, eLockMode);
  if (FRawResult == 0) {
    BuildFixedData(TrBtrRecAddress::Unpack(Record.data()), D);
    if (FIsSqlEnabled) D.AddressId = iSqlPrimaryKey;
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAddress.ReadFixed2 After Read DbData.AddressId: %d; DbData.FolderId: %d; "
               "DbData.AddressPattern: %d",
               {D.AddressId, D.FolderId, static_cast<int>(D.AddressPattern)}));
}

void TBtrTableAddress::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.Update; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()));
  // Texts that were never read must not be written back as empty ones.
  if (!D.HasVData) RaiseExceptionNoVData();

  const int32_t iPrevVLength = D.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecAddress Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sQuery = "UPDATE " + FTable + " SET " + KeyColumnValues(D) + ", " + "FField" +
                               " = ?, " + "VField" + " = ?" +
                               Format(" WHERE (AId = %d)", {D.AddressId}) + ";";
    if (bSqlLogic)
      TLumLog::WriteLogFileNoMax("TBtrTableAddress.Update sUpdateQueryBlob: " + sQuery);
    DoUpdateVariable(sQuery, Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("rRec.AddressId: %d; DbData.AddressId: %d", {Rec.AddressId, D.AddressId}));
}

void TBtrTableAddress::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAddress& D = dynamic_cast<TDbDataAddress&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.UpdateFixed; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()));
  SetKeyNumber(eKeyId);
  TrBtrRecAddress Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, TrBtrRecAddress::C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    // The key columns go with the blob: the folder, checksum and pattern reads look at the
    // columns, not at FField, so a row moved to another folder must move in them too.
    const std::string sQuery = "UPDATE OR IGNORE " + FTable + " SET " + KeyColumnValues(D) + ", " +
                               "FField" + " = ?" + Format(" WHERE (AId = %d)", {D.AddressId}) + ";";
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecAddress::C_FixedLength);
  } else {
    // Everything before VLength, so the stored variable part stays as it is.
    DoUpdateFixed(Record.data(), TrBtrRecAddress::C_FixedLength - 4);
  }
}

void TBtrTableAddress::FindAllByAddress2(TDbDataAddress& DataObject,
                                         std::vector<std::unique_ptr<TDbDataAddress>>& List) {
  bSqlLogic = FIsSqlLogging;
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAddress.FindAllByAddress2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()));

  TSQLiteTable SqlTable;
  // A scratch row for the reads, so the caller's row keeps its values.
  TDbDataAddress Found;
  Found.Assign(DataObject);
  const TeDbKeyId eKeyId = FIsSqlEnabled ? dbAddressCrcKeyExact : dbAddressCrcKey;
  TeDbReadMode eReadMode = dbReadEqual;
  TeDbReadSql eReadModeSql = dbReadSqlFirst;
  if (FIsSqlEnabled) SetKeyBuffer(Found, eKeyId, dbReadGreaterOrEqual, dbReadSqlFirst, SqlTable);
  for (;;) {
    ReadFixed2(Found, eKeyId, eReadMode, dbNoLock, eReadModeSql, SqlTable);
    if (GetEofNotFound() || FRawResult != 0) break;
    if (Found.AddressCrc != DataObject.AddressCrc || Found.MailboxCrc != DataObject.MailboxCrc ||
        Found.DomainCrc != DataObject.DomainCrc)
      break;
    // The fixed fields as stored, the texts as the caller gave them.
    auto Row = std::make_unique<TDbDataAddress>();
    Row->Assign(Found);
    Row->VLength = Found.VLength;
    List.push_back(std::move(Row));
    eReadMode = dbReadNext;
    eReadModeSql = dbReadSqlNext;
  }
}
