#include "ZuS/Tables/BtrTableAttach.h"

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

void PutI32(uint8_t* P, int32_t V) {
  const uint32_t U = static_cast<uint32_t>(V);
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(U >> (8 * I));
}
int32_t GetI32(const uint8_t* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= static_cast<uint32_t>(P[I]) << (8 * I);
  return static_cast<int32_t>(U);
}
void PutU16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
uint16_t GetU16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] | (static_cast<uint16_t>(P[1]) << 8));
}

// UTF-16 text as the stored bytes: each code unit little-endian.
std::string Utf16Bytes(const std::u16string& S) {
  std::string B(S.size() * 2, '\0');
  for (size_t I = 0; I < S.size(); ++I) {
    B[2 * I] = static_cast<char>(S[I] & 0xFF);
    B[2 * I + 1] = static_cast<char>(S[I] >> 8);
  }
  return B;
}
// A stray last byte of an odd length cannot be half a code unit of a text we wrote: dropped.
std::u16string Utf16FromBytes(const uint8_t* P, size_t iBytes) {
  std::u16string S(iBytes / 2, u'\0');
  for (size_t I = 0; I < S.size(); ++I) S[I] = static_cast<char16_t>(GetU16(P + 2 * I));
  return S;
}

const char* BoolText(bool b) { return b ? "True" : "False"; }

bool TransactionOpen() { return CatalogSqlDb && CatalogSqlDb->IsTransactionOpen(); }

const char* const C_TableName = "TBtrTableAttach";

}  // namespace

// ---- TrBtrRecAttach -----------------------------------------------------------------------------

void TrBtrRecAttach::Pack(uint8_t* Bytes) const {
  std::memset(Bytes, 0, C_FixedLength);
  PutI32(Bytes + 0, MessageId);
  PutU16(Bytes + 4, AttachmentId);
  PutU16(Bytes + 6, RowVersion);
  Bytes[8] = AttachmentType;
  Bytes[9] = AttachMethod;
  PutI32(Bytes + 18, Size);
  PutI32(Bytes + 34, VLength);
}

TrBtrRecAttach TrBtrRecAttach::Unpack(const uint8_t* Bytes) {
  TrBtrRecAttach R;
  R.MessageId = GetI32(Bytes + 0);
  R.AttachmentId = GetU16(Bytes + 4);
  R.RowVersion = GetU16(Bytes + 6);
  R.AttachmentType = Bytes[8];
  R.AttachMethod = Bytes[9];
  R.Size = GetI32(Bytes + 18);
  R.VLength = GetI32(Bytes + 34);
  return R;
}

// ---- TBtrTableAttach ----------------------------------------------------------------------------

TBtrTableAttach::TBtrTableAttach() {
  FIsSqlEnabled = SqlMigratedTable;
  FIsSqlLogging = bKepFullLogging;
  FIsSqlTableCreate = true;
  FIsSqlTable = FIsSqlEnabled;
  FRecBufferLength = C_BufferLength;
  FRecFixedLength = TrBtrRecAttach::C_FixedLength;
  FFixedBlobIndex = 2;
  FVariableBlobIndex = 3;
  FTable = std::string("\"") + acDbTableName[dbTableIdAttach] + "\"";
}

bool TBtrTableAttach::CreateTable(TDbSession* DbSession, const std::string& /*sFileName*/,
                                  bool /*bOverwriteExisting*/) {
  const std::string sName = acDbTableName[dbTableIdAttach];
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
    try {
      // One statement: it makes the table whole or not at all.
      iResult = CatalogSqlDb->ExecSQL("CREATE TABLE " + sQuoted +
                                      " ( MId INTEGER NOT NULL, AId INTEGER NOT NULL, FField "
                                      "BLOB, VField BLOB, PRIMARY KEY (MId, AId) )");
    } catch (...) {
      TraceStartup(std::string(C_TableName) + " " + sQuoted + " Create ERROR");
      throw;
    }
  }
  TBtrTable::CheckTableCreateResult(DbSession, iResult, sName);
  return iResult == 0 || iResult == SQLITE_DONE;
}

void TBtrTableAttach::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbAttachPrimaryKey: FKeyNumber = C_PrimaryKey; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableAttach::SetKeyBuffer(TDbDataAttach& DataObject, TeDbKeyId eKeyId,
                                   TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                   TSQLiteTable& SqlTable) {
  if (FReadModeNoKeyChange.Contains(eReadMode)) return;
  if (FIsSqlEnabled && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;

  SetKeyNumber(eKeyId);
  SqlTable.SetSqlLimitOffsetCondition("");
  if (eKeyId == dbKeyNoCurrencyChange) return;

  if (FIsSqlEnabled) {
    SqlTable.SetSqlWhereCondition(eReadMode == dbReadEqual
                                      ? KeyWhere(DataObject)
                                      : Format(" WHERE (MId = %d)", {DataObject.MessageId}));
    if (eReadModeSql == dbReadSqlFirst)
      SqlTable.SetSqlLimitOffsetCondition(Format(" LIMIT %d OFFSET %d", {C_ReadRows, 0}));
    return;
  }
  uint8_t* K = PKeyBuffer->Contents.data();
  PutI32(K, DataObject.MessageId);
  PutU16(K + 4, DataObject.AttachmentId);
}

std::string TBtrTableAttach::KeyWhere(const TDbDataAttach& R) const {
  return Format(" WHERE (MId = %d) AND (AId = %d)",
                {R.MessageId, static_cast<int>(R.AttachmentId)});
}

// ---- conversions ----

void TBtrTableAttach::BuildFixedRec(const TDbDataAttach& D, TrBtrRecAttach& Rec) {
  Rec = TrBtrRecAttach();
  Rec.MessageId = D.MessageId;
  Rec.AttachmentId = D.AttachmentId;
  Rec.RowVersion = D.RowVersion;
  Rec.AttachmentType = static_cast<uint8_t>(D.AttachmentType);
  Rec.AttachMethod = static_cast<uint8_t>(D.AttachMethod);
  Rec.Size = D.Size;
}

void TBtrTableAttach::BuildFixedData(const TrBtrRecAttach& Rec, TDbDataAttach& D) {
  D.HasVData = false;
  D.MessageId = Rec.MessageId;
  D.AttachmentId = Rec.AttachmentId;
  D.RowVersion = Rec.RowVersion;
  D.AttachmentType = static_cast<TeMdoAttachmentType>(Rec.AttachmentType);
  D.AttachMethod = static_cast<TeMdoAttachMethod>(Rec.AttachMethod);
  D.Size = Rec.Size;
  D.VLength = Rec.VLength;
}

void TBtrTableAttach::BuildVariableRec(TDbDataAttach& D, TrBtrRecAttach& Rec,
                                       std::unique_ptr<uint8_t[]>& pBuffer) {
  // The catalog keeps its texts scrambled; the old record files kept them plain.
  std::array<std::string, C_VFields> aText;
  aText[C_SlotContentType] = FIsSqlEnabled ? aEnDeCrypt(D.ContentType) : D.ContentType;
  aText[C_SlotAttachmentName] =
      Utf16Bytes(FIsSqlEnabled ? wEnDeCrypt(D.AttachmentName) : D.AttachmentName);
  aText[C_SlotFilename] = Utf16Bytes(FIsSqlEnabled ? wEnDeCrypt(D.Filename) : D.Filename);
  std::array<const void*, C_VFields> aPointers{};
  std::array<uint16_t, C_VFields> aLengths{};
  for (size_t I = 0; I < C_VFields; ++I) {
    if (aText[I].size() > std::numeric_limits<uint16_t>::max())
      throw ELumException(Format("An attachment text of %d bytes is too long to be stored.",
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

void TBtrTableAttach::BuildVariableData(TDbDataAttach& D, const uint8_t* const* aFieldPointers,
                                        const uint16_t* aFieldLengths) {
  std::string sContentType(reinterpret_cast<const char*>(aFieldPointers[C_SlotContentType]),
                           aFieldLengths[C_SlotContentType]);
  std::u16string sName =
      Utf16FromBytes(aFieldPointers[C_SlotAttachmentName], aFieldLengths[C_SlotAttachmentName]);
  std::u16string sFile =
      Utf16FromBytes(aFieldPointers[C_SlotFilename], aFieldLengths[C_SlotFilename]);
  D.HasVData = true;
  D.ContentType = FIsSqlEnabled ? aEnDeCrypt(sContentType) : sContentType;
  D.AttachmentName = FIsSqlEnabled ? wEnDeCrypt(sName) : sName;
  D.Filename = FIsSqlEnabled ? wEnDeCrypt(sFile) : sFile;
}

// ---- operations ----

int32_t TBtrTableAttach::CalculateLength(TDbData& DataObject) {
  return TrBtrRecAttach::C_FixedLength + dynamic_cast<TDbDataAttach&>(DataObject).VLength;
}

void TBtrTableAttach::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  TrBtrRecAttach Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sQuery = "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
                               Format("%d, %d, ", {D.MessageId, static_cast<int>(D.AttachmentId)}) +
                               "?, ?" + ");";
    DoAddVariable(sQuery, Record.data(), Rec.VLength, std::move(pBuffer));
  } else {
    DoAddVariable(Record.data(), Rec.VLength, std::move(pBuffer));
  }
  if (FRawResult == 0) D.HasVData = true;
}

void TBtrTableAttach::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                            TSQLiteTable& SqlTable) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax("");
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAttach.Read; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
        Format("; eReadMode: %d; eReadModeSql: %d",
               {static_cast<int>(eReadMode), static_cast<int>(eReadModeSql)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("Before Read DbDataSql.MessageId: %d; DbDataSql.AttachmentId: %d; "
               "DbDataSql.AttachmentName: %s",
               {D.MessageId, static_cast<int>(D.AttachmentId), D.AttachmentName}) +
        "; FSqlWhereCondition: " + SqlTable.SqlWhereCondition() +
        "; FSqlLimitOffsetCondition: " + SqlTable.SqlLimitOffsetCondition());

  std::array<uint8_t, C_BufferLength> Record{};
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
    // The ids come from the record: MId is only the first half of the key.
    BuildFixedData(TrBtrRecAttach::Unpack(Record.data()), D);
    BuildVariableData(D, aPointers.data(), aLengths.data());
  }
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAttach.Read After SQL Read DbData.MessageId: %d; DbData.AttachmentId: %d; "
               "DbData.AttachmentName: %s",
               {D.MessageId, static_cast<int>(D.AttachmentId), D.AttachmentName}));
}

void TBtrTableAttach::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic) {
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAttach.ReadFixed; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
    TLumLog::WriteLogFileNoMax(
        Format("TBtrTableAttach.ReadFixed eReadMode: %d", {static_cast<int>(eReadMode)}));
  }
  SetKeyBuffer(D, eKeyId, eReadMode, eReadModeSql, SqlTable);

  std::array<uint8_t, C_BufferLength> Record{};
  int32_t iSqlPrimaryKey = 0;
  if (FIsSqlEnabled)
    DoReadFixed2(eReadModeSql, iSqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record.data(), eReadMode, eLockMode);
  if (FRawResult == 0) BuildFixedData(TrBtrRecAttach::Unpack(Record.data()), D);
}

void TBtrTableAttach::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAttach.Update; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  // Texts that were never read must not be written back as empty ones.
  if (!D.HasVData) RaiseExceptionNoVData();

  const int32_t iPrevVLength = D.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecAttach Rec;
  BuildFixedRec(D, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(D, Rec, pBuffer);
  std::array<uint8_t, C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sQuery = "UPDATE OR IGNORE " + FTable + " SET " + "FField" + " = ?, " +
                               "VField" + " = ?" + KeyWhere(D) + ";";
    DoUpdateVariable(sQuery, Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), Rec.VLength, iPrevVLength, std::move(pBuffer));
  }
}

void TBtrTableAttach::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  TDbDataAttach& D = dynamic_cast<TDbDataAttach&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (bSqlLogic)
    TLumLog::WriteLogFileNoMax(
        std::string("TBtrTableAttach.UpdateFixed; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  SetKeyNumber(eKeyId);
  TrBtrRecAttach Rec;
  BuildFixedRec(D, Rec);
  std::array<uint8_t, C_BufferLength> Record{};
  Rec.Pack(Record.data());

  if (FIsSqlEnabled) {
    const std::string sQuery =
        "UPDATE OR IGNORE " + FTable + " SET " + "FField" + " = ?" + KeyWhere(D) + ";";
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecAttach::C_FixedLength);
  } else {
    // Everything before VLength, so the stored variable part stays as it is.
    DoUpdateFixed(Record.data(), TrBtrRecAttach::C_FixedLength - 4);
  }
}
