#include "ZuS/Tables/BtrTableDetail.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

constexpr const char* C_ClassName = "TBtrTableDetail";

// ---- Little-endian fields of the packed record ----

void PutU16(uint8_t* R, size_t Ofs, uint16_t V) {
  R[Ofs] = static_cast<uint8_t>(V);
  R[Ofs + 1] = static_cast<uint8_t>(V >> 8);
}
void PutI32(uint8_t* R, size_t Ofs, int32_t V) {
  const auto U = static_cast<uint32_t>(V);
  for (size_t I = 0; I < 4; ++I) R[Ofs + I] = static_cast<uint8_t>(U >> (8 * I));
}
void PutDouble(uint8_t* R, size_t Ofs, double V) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, &V, sizeof Bits);
  for (size_t I = 0; I < 8; ++I) R[Ofs + I] = static_cast<uint8_t>(Bits >> (8 * I));
}
uint16_t GetU16(const uint8_t* R, size_t Ofs) {
  return static_cast<uint16_t>(R[Ofs] | (R[Ofs + 1] << 8));
}
int32_t GetI32(const uint8_t* R, size_t Ofs) {
  uint32_t V = 0;
  for (size_t I = 0; I < 4; ++I) V |= static_cast<uint32_t>(R[Ofs + I]) << (8 * I);
  return static_cast<int32_t>(V);
}
double GetDouble(const uint8_t* R, size_t Ofs) {
  uint64_t Bits = 0;
  for (size_t I = 0; I < 8; ++I) Bits |= static_cast<uint64_t>(R[Ofs + I]) << (8 * I);
  double V = 0;
  std::memcpy(&V, &Bits, sizeof V);
  return V;
}

// ---- Variable-part fields ----

// A field holds at most 65,535 bytes (its length is a 16-bit word); a longer text is cut, on a
// whole UTF-16 code unit, rather than wrapping the length and damaging the whole record.
constexpr size_t C_MaxFieldBytes = 65535;

std::string Utf16Bytes(const std::u16string& Text) {
  const size_t Units = std::min(Text.size(), C_MaxFieldBytes / 2);
  std::string Bytes(Units * 2, '\0');
  for (size_t I = 0; I < Units; ++I) {
    Bytes[2 * I] = static_cast<char>(Text[I] & 0xFF);
    Bytes[2 * I + 1] = static_cast<char>(Text[I] >> 8);
  }
  return Bytes;
}

std::u16string Utf16FromBytes(const uint8_t* P, uint16_t Length) {
  std::u16string Text(Length / 2, u'\0');
  for (size_t I = 0; I < Text.size(); ++I)
    Text[I] = static_cast<char16_t>(P[2 * I] | (P[2 * I + 1] << 8));
  return Text;
}

std::string BytesField(const std::string& Value) {
  return Value.size() > C_MaxFieldBytes ? Value.substr(0, C_MaxFieldBytes) : Value;
}

std::string BytesFromField(const uint8_t* P, uint16_t Length) {
  return Length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(P), Length);
}

// ---- Trace texts ----

const char* BoolText(bool V) { return V ? "True" : "False"; }

std::string KeyIdText(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange:
      return "'dbKeyNoCurrencyChange'";
    case dbDetailPrimaryKey:
      return "'dbDetailPrimaryKey'";
    case dbDetailTopicKey:
      return "'dbDetailTopicKey'";
    case dbDetailRetryKey:
      return "'dbDetailRetryKey'";
    default:
      return "'" + std::to_string(static_cast<int>(eKeyId)) + "'";
  }
}

std::string ReadModeText(TeDbReadMode eReadMode) {
  static constexpr std::array<const char*, C_DbReadModeCount> Names = {
      "dbReadEqual",       "dbReadNext",  "dbReadPrevious", "dbReadGreater",
      "dbReadGreaterOrEqual", "dbReadLess", "dbReadLessOrEqual", "dbReadFirst",
      "dbReadLast",        "dbReadBookmark", "dbReadAll",   "dbReadAll_2"};
  return eReadMode < Names.size() ? Names[eReadMode] : std::to_string(int(eReadMode));
}

std::string ReadSqlText(TeDbReadSql eReadModeSql) {
  static constexpr std::array<const char*, C_DbReadSqlCount> Names = {
      "dbReadSqlNoValue", "dbReadSqlPK",          "dbReadSqlFirst",  "dbReadSqlFirst_VValues",
      "dbReadSqlLast",    "dbReadSqlCurrent",     "dbReadSqlNext",   "dbReadSqlNext_VValues",
      "dbReadSqlPrevious", "dbReadSqlOuterNext"};
  return eReadModeSql < Names.size() ? Names[eReadModeSql] : std::to_string(int(eReadModeSql));
}

bool TransactionOpen() { return CatalogSqlDb != nullptr && CatalogSqlDb->IsTransactionOpen(); }

std::string IdsText(const TDbDataDetail& D) {
  return std::to_string(D.MessageId) + "; DbData.TopicCrc: " + std::to_string(D.TopicCrc) +
         "; DbData.RetryDateTime: " + FloatToStrGeneral(D.RetryDateTime);
}

std::string QuotedTableName() { return std::string("\"") + acDbTableName[dbTableIdDetail] + "\""; }

// "Tcrc = <crc>, Rdt = <time or NULL>", the key columns every update sets.
std::string KeyColumnAssignments(const TDbDataDetail& D) {
  return "Tcrc = " + std::to_string(D.TopicCrc) +
         ", Rdt = " + TBtrTableDetail::RetryDateTimeText(D.RetryDateTime);
}

using TFieldPointers = std::array<const uint8_t*, TBtrTableDetail::C_VFields>;
using TFieldLengths = std::array<uint16_t, TBtrTableDetail::C_VFields>;

// 8 KB: kept off the stack of callers that may already be deep.
std::unique_ptr<uint8_t[]> NewRecord() {
  return std::make_unique<uint8_t[]>(TBtrTableDetail::C_BufferLength);
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TBtrTableDetail::TBtrTableDetail() {
  FIsSqlEnabled = SqlMigratedTable.load();
  FIsSqlLogging = bKepFullLogging.load();
  FIsSqlTableCreate = true;
  FRecBufferLength = C_BufferLength;
  FRecFixedLength = C_FixedLength;
  FIsSqlTable = FIsSqlEnabled;
  FFixedBlobIndex = 3;
  FVariableBlobIndex = 4;
  FTable = QuotedTableName();
}

// ---- Creation -----------------------------------------------------------------------------------

bool TBtrTableDetail::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                  bool bOverwrite) {
  (void)bOverwrite;
  if (!SqlMigratedTable) {
    // Old catalogs are only read, through a Btrieve engine this build does not have.
    if (DbSession != nullptr) (void)dynamic_cast<TBtrSession&>(*DbSession);
    CheckTableCreateResult(DbSession, BTR_ErrBtrieveNotLoaded, sFileName);
    return false;
  }

  const std::string sName = acDbTableName[dbTableIdDetail];
  const std::string sTable = QuotedTableName();
  if (CatalogSqlDb == nullptr) {
    const std::string sText = std::string(C_ClassName) + " CatalogSqlDb not assigned";
    TraceStartup(sText);
    throw ELumException(sText);
  }
  if (CatalogSqlDb->TableExists(sName)) return true;

  const std::string sCreateSqlTable =
      "CREATE TABLE " + sTable +
      " ( MId INTEGER NOT NULL, Tcrc INTEGER, Rdt REAL, FField BLOB, VField BLOB, "
      "PRIMARY KEY (MId), FOREIGN KEY ('MId') REFERENCES '" +
      acDbTableName[dbTableIdSummary] +
      "'('KSM_MId') ON UPDATE CASCADE ON DELETE CASCADE )";
  int32_t iResult = 0;
  try {
    iResult = CatalogSqlDb->ExecSQL(sCreateSqlTable);
    CatalogSqlDb->ExecSQL("CREATE INDEX KDT_dbDetailTopicKey ON " + sTable + " ( Tcrc )");
    CatalogSqlDb->ExecSQL("CREATE INDEX KDT_dbDetailRetryKey ON " + sTable +
                          " ( Rdt ) WHERE Rdt IS NOT NULL");
    CatalogSqlDb->ExecSQL("Analyze " + sTable);
  } catch (...) {
    const std::string sText = std::string(C_ClassName) + " " + sTable + " Create ERROR";
    TLumLog::WriteLogFileNoMax(sText + "; sCreateSqlTable: " + sCreateSqlTable);
    TraceStartup(sText);
    // A table without its indexes must not stay behind: the existence check would take it
    // for complete. Dropping the new, empty table lets the next start create it whole.
    try {
      DeleteSqlTable(sTable);
    } catch (...) {
    }
    throw;
  }
  CheckTableCreateResult(DbSession, iResult, sName);
  return true;
}

// ---- Keys -----------------------------------------------------------------------------------------

void TBtrTableDetail::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange:
      FKeyNumber = C_NoCurrencyChangeKey;
      break;
    case dbDetailPrimaryKey:
      FKeyNumber = C_PrimaryKey;
      break;
    case dbDetailTopicKey:
      FKeyNumber = C_TopicKey;
      break;
    case dbDetailRetryKey:
      FKeyNumber = C_RetryKey;
      break;
    default:
      RaiseExceptionInvalidKeyId(eKeyId);
  }
}

std::string TBtrTableDetail::RetryDateTimeText(double RetryDateTime) {
  return RetryDateTime == 0 ? std::string("NULL") : FloatToStrGeneral(RetryDateTime);
}

std::string TBtrTableDetail::KeyWhereText(const TDbDataDetail& Data, TeDbKeyId eKeyId,
                                          bool bEqual) {
  const char* Op = bEqual ? " = " : " >= ";
  switch (eKeyId) {
    case dbDetailPrimaryKey:
      return std::string(" WHERE (MId") + Op + std::to_string(Data.MessageId) + ")";
    case dbDetailTopicKey:
      return std::string(" WHERE (Tcrc") + Op + std::to_string(Data.TopicCrc) + ")";
    case dbDetailRetryKey:
      return std::string(" WHERE (Rdt") + Op + FloatToStrGeneral(Data.RetryDateTime) + ")";
    default:
      return std::string();
  }
}

void TBtrTableDetail::SetKeyBuffer(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                   TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  if (FReadModeNoKeyChange.Contains(eReadMode)) return;
  if (FIsSqlTable && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;

  const auto& Data = dynamic_cast<const TDbDataDetail&>(DataObject);
  SetKeyNumber(eKeyId);
  SqlTable.FSqlLimitOffsetCondition.clear();
  if (eKeyId == dbKeyNoCurrencyChange) return;

  if (FIsSqlTable) {
    SqlTable.FSqlWhereCondition = KeyWhereText(Data, eKeyId, eReadMode == dbReadEqual);
    if (eReadModeSql == dbReadSqlFirst)
      SqlTable.FSqlLimitOffsetCondition = Format(" LIMIT %d OFFSET %d", {C_ReadRows, 0});
    return;
  }

  uint8_t* K = PKeyBuffer->Contents.data();
  switch (eKeyId) {
    case dbDetailPrimaryKey:
      PutI32(K, 0, Data.MessageId);
      break;
    case dbDetailTopicKey:
      PutI32(K, 0, Data.TopicCrc);
      break;
    case dbDetailRetryKey:
      PutDouble(K, 0, Data.RetryDateTime);
      break;
    default:
      break;
  }
}

// ---- Row and record ---------------------------------------------------------------------------------

void TBtrTableDetail::BuildFixedRec(const TDbDataDetail& D, uint8_t* R) {
  std::memset(R, 0, C_FixedLength);
  PutI32(R, C_OfsMessageId, D.MessageId);
  PutI32(R, C_OfsTopicCrc, D.TopicCrc);
  PutDouble(R, C_OfsRetryDateTime, D.RetryDateTime);
  // The stored count is 16 bits: a larger count stays at its ceiling instead of wrapping to a
  // small one, which would restart the retry schedule.
  PutU16(R, C_OfsRetryCount, static_cast<uint16_t>(std::clamp(D.RetryCount, 0, 65535)));
  R[C_OfsRetryReadAttach] = D.RetryReadAttach ? 1 : 0;
  R[C_OfsRetrySetActive] = D.RetrySetActive ? 1 : 0;
  PutU16(R, C_OfsAttachCount, D.AttachCount);
  PutU16(R, C_OfsRowVersion, D.RowVersion);
  R[C_OfsMessageType] = D.MessageType;
  R[C_OfsIsHidden] = D.IsHidden ? 1 : 0;
}

void TBtrTableDetail::BuildFixedData(const uint8_t* R, TDbDataDetail& D) {
  D.MessageId = GetI32(R, C_OfsMessageId);
  D.TopicCrc = GetI32(R, C_OfsTopicCrc);
  D.RetryDateTime = GetDouble(R, C_OfsRetryDateTime);
  D.RetryCount = GetU16(R, C_OfsRetryCount);
  D.RetryReadAttach = R[C_OfsRetryReadAttach] != 0;
  D.RetrySetActive = R[C_OfsRetrySetActive] != 0;
  D.AttachCount = GetU16(R, C_OfsAttachCount);
  D.RowVersion = GetU16(R, C_OfsRowVersion);
  D.MessageType = static_cast<TeMdoMessageType>(R[C_OfsMessageType]);
  D.IsHidden = R[C_OfsIsHidden] != 0;
  D.VLength = GetI32(R, C_OfsVLength);
  D.HasVData = false;
}

void TBtrTableDetail::BuildVariableRec(TDbDataDetail& D, uint8_t* Record,
                                       std::unique_ptr<uint8_t[]>& pBuffer,
                                       int32_t& iVLength) const {
  const bool bScramble = FIsSqlEnabled;
  auto A = [&](const std::string& S) { return BytesField(bScramble ? aEnDeCrypt(S) : S); };
  auto W = [&](const std::u16string& S) { return Utf16Bytes(bScramble ? wEnDeCrypt(S) : S); };
  std::array<std::string, C_VFields> Fields;
  Fields[C_SlotAddressRoles] = A(D.AddressRoles);
  Fields[C_SlotNameSpaces] = A(D.NameSpaces);
  Fields[C_SlotAddresses] = A(D.Addresses);
  Fields[C_SlotNames] = W(D.Names);
  Fields[C_SlotNotes] = W(D.Notes);
  Fields[C_SlotAttachmentInfo] = W(D.AttachmentInfo);
  Fields[C_SlotMessageClass] = A(D.MessageClass);
  Fields[C_SlotTopic] = W(D.Topic);

  std::array<const void*, C_VFields> Pointers{};
  std::array<uint16_t, C_VFields> Lengths{};
  for (size_t I = 0; I < C_VFields; ++I) {
    Lengths[I] = static_cast<uint16_t>(Fields[I].size());
    Pointers[I] = Fields[I].empty() ? nullptr : Fields[I].data();
  }
  TDbVRec VRec(C_VFields);
  VRec.CombineFields(pBuffer, iVLength, Pointers, Lengths);
  PutI32(Record, C_OfsVLength, iVLength);
  D.VLength = iVLength;
}

void TBtrTableDetail::BuildVariableData(TDbDataDetail& D, const uint8_t* const* P,
                                        const uint16_t* L) const {
  const bool bScramble = FIsSqlEnabled;
  auto A = [&](size_t Slot) {
    std::string S = BytesFromField(P[Slot], L[Slot]);
    return bScramble ? aEnDeCrypt(S) : S;
  };
  auto W = [&](size_t Slot) {
    std::u16string S = Utf16FromBytes(P[Slot], L[Slot]);
    return bScramble ? wEnDeCrypt(S) : S;
  };
  D.AddressRoles = A(C_SlotAddressRoles);
  D.NameSpaces = A(C_SlotNameSpaces);
  D.Addresses = A(C_SlotAddresses);
  D.Names = W(C_SlotNames);
  D.Notes = W(C_SlotNotes);
  D.AttachmentInfo = W(C_SlotAttachmentInfo);
  D.MessageClass = A(C_SlotMessageClass);
  D.Topic = W(C_SlotTopic);
  D.HasVData = true;
}

// ---- Writes --------------------------------------------------------------------------------------------

int32_t TBtrTableDetail::CalculateLength(TDbData& DataObject) {
  return C_FixedLength + dynamic_cast<TDbDataDetail&>(DataObject).VLength;
}

void TBtrTableDetail::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  SqlTrace("");
  SqlTrace(std::string(C_ClassName) + ".Add; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  if (FIsSqlTable && Data.MessageId <= 0)
    throw ELumException(std::string(C_ClassName) + ".Add MessageId: " +
                        std::to_string(Data.MessageId));

  auto Record = NewRecord();
  BuildFixedRec(Data, Record.get());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  BuildVariableRec(Data, Record.get(), pBuffer, iVLength);

  if (FIsSqlTable) {
    const std::string sQueryBlob = "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
                                   std::to_string(Data.MessageId) + ", " +
                                   std::to_string(Data.TopicCrc) + ", " +
                                   RetryDateTimeText(Data.RetryDateTime) + ", ?, ? );";
    SqlTrace(std::string(C_ClassName) + ".Add sQueryBlob: " + sQueryBlob);
    DoAddVariable(sQueryBlob, Record.get(), iVLength, std::move(pBuffer));
  } else {
    DoAddVariable(Record.get(), iVLength, std::move(pBuffer));
  }

  if (FRawResult != 0) {
    // SQL form: a detail of this id exists already (FAlreadyExists); the caller decides.
    if (!FIsSqlTable) TLumLog::WriteLogFileNoMax(std::string(C_ClassName) + ".Add; FAILED");
    return;
  }
  Data.HasVData = true;
  SqlTrace(std::string(C_ClassName) + ".Add; MessageId BEFORE add: " +
           std::to_string(Data.MessageId) + "; MessageId AFTER add: " +
           std::to_string(Data.MessageId));
}

void TBtrTableDetail::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  if (!Data.HasVData) RaiseExceptionNoVData();
  InitializeResultFlags();
  SqlTrace(std::string(C_ClassName) + ".Update; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));

  const int32_t iPrevVLength = Data.VLength;
  SetKeyNumber(eKeyId);
  auto Record = NewRecord();
  BuildFixedRec(Data, Record.get());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  BuildVariableRec(Data, Record.get(), pBuffer, iVLength);

  if (FIsSqlTable) {
    const std::string sUpdateQueryBlob = "UPDATE " + FTable + " SET " +
                                         KeyColumnAssignments(Data) +
                                         ", FField = ?, VField = ?" +
                                         KeyWhereText(Data, dbDetailPrimaryKey, true) + ";";
    SqlTrace(std::string(C_ClassName) + ".Update sUpdateQueryBlob: " + sUpdateQueryBlob);
    DoUpdateVariable(sUpdateQueryBlob, Record.get(), iVLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.get(), iVLength, iPrevVLength, std::move(pBuffer));
  }
  SqlTrace(std::string(C_ClassName) + ".Update rRec.MessageId: " +
           std::to_string(GetI32(Record.get(), C_OfsMessageId)));
  SqlTrace(std::string(C_ClassName) + ".Update DbData.MessageId: " +
           std::to_string(Data.MessageId));
}

void TBtrTableDetail::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  InitializeResultFlags();
  SqlTrace(std::string(C_ClassName) + ".UpdateFixed; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));

  SetKeyNumber(eKeyId);
  auto Record = NewRecord();
  BuildFixedRec(Data, Record.get());
  if (FIsSqlTable) {
    const std::string sUpdateFixedQueryBlob = "UPDATE " + FTable + " SET " +
                                              KeyColumnAssignments(Data) + ", FField = ?" +
                                              KeyWhereText(Data, dbDetailPrimaryKey, true) + ";";
    SqlTrace(std::string(C_ClassName) + ".UpdateFixed sUpdateFixedQueryBlob: " +
             sUpdateFixedQueryBlob);
    DoUpdateFixed(sUpdateFixedQueryBlob, Record.get(), C_FixedLength);
  } else {
    // The stored length of the variable part (the last 4 bytes) stays as it is.
    DoUpdateFixed(Record.get(), C_FixedLength - 4);
  }
  SqlTrace(std::string(C_ClassName) + ".UpdateFixed rRec.MessageId: " +
           std::to_string(GetI32(Record.get(), C_OfsMessageId)));
  SqlTrace(std::string(C_ClassName) + ".UpdateFixed DbData.MessageId: " +
           std::to_string(Data.MessageId));
}

// ---- Reads -----------------------------------------------------------------------------------------------

void TBtrTableDetail::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                            TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  SetKeyBuffer(Data, eKeyId, eReadMode, eReadModeSql, SqlTable);
  SqlTrace("");
  SqlTrace(std::string(C_ClassName) + ".Read2; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; eKeyId: " + KeyIdText(eKeyId) +
           "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) + "; eReadMode: " +
           ReadModeText(eReadMode) + "; eReadModeSql: " + ReadSqlText(eReadModeSql));
  SqlTrace(std::string(C_ClassName) + " before Read DbData.MessageId: " + IdsText(Data) +
           "; FSqlWhereCondition: " + SqlTable.FSqlWhereCondition +
           "; FSqlLimitOffsetCondition: " + SqlTable.FSqlLimitOffsetCondition);

  auto Record = NewRecord();
  std::unique_ptr<uint8_t[]> pVBuffer;  // freed on every path
  TFieldPointers Pointers{};
  TFieldLengths Lengths{};
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable) {
    SqlTrace(std::string(C_ClassName) + ".Read2 Size of rRec: " + std::to_string(C_BufferLength));
    DoReadVariable2(eReadModeSql, SqlPrimaryKey, Record.get(), eReadMode, eLockMode, pVBuffer,
                    Pointers, Lengths, SqlTable);
  } else {
    DoReadVariable(Record.get(), eReadMode, eLockMode, pVBuffer, Pointers, Lengths);
  }
  if (FRawResult != 0) return;

  BuildFixedData(Record.get(), Data);
  BuildVariableData(Data, Pointers.data(), Lengths.data());
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace(std::string(C_ClassName) + ".Read2 After Read DbData.MessageId: " + IdsText(Data));
}

void TBtrTableDetail::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataDetail&>(DataObject);
  SetKeyBuffer(Data, eKeyId, eReadMode, eReadModeSql, SqlTable);
  SqlTrace(std::string(C_ClassName) + ".ReadFixed2; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  SqlTrace(std::string(C_ClassName) + ".ReadFixed2 eReadMode: " + ReadModeText(eReadMode));

  auto Record = NewRecord();
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable)
    DoReadFixed2(eReadModeSql, SqlPrimaryKey, Record.get(), eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record.get(), eReadMode, eLockMode);
  if (FRawResult != 0) return;

  BuildFixedData(Record.get(), Data);
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace(std::string(C_ClassName) + ".ReadFixed2 After Read DbData.MessageId: " + IdsText(Data));
}
