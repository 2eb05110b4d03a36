#include "ZuS/Tables/BtrTableSummary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMemoryManager.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/TxnDataSummary.h"

namespace {

constexpr const char* C_ClassName = "TBtrTableSummary";

// ---- Little-endian fields of the packed record ----

void PutU8(uint8_t* R, size_t Ofs, uint8_t V) { R[Ofs] = V; }
void PutBool(uint8_t* R, size_t Ofs, bool V) { R[Ofs] = V ? 1 : 0; }
void PutU16(uint8_t* R, size_t Ofs, uint16_t V) {
  R[Ofs] = static_cast<uint8_t>(V);
  R[Ofs + 1] = static_cast<uint8_t>(V >> 8);
}
void PutU32(uint8_t* R, size_t Ofs, uint32_t V) {
  for (size_t I = 0; I < 4; ++I) R[Ofs + I] = static_cast<uint8_t>(V >> (8 * I));
}
void PutI32(uint8_t* R, size_t Ofs, int32_t V) { PutU32(R, Ofs, static_cast<uint32_t>(V)); }
void PutDouble(uint8_t* R, size_t Ofs, double V) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, &V, sizeof Bits);
  for (size_t I = 0; I < 8; ++I) R[Ofs + I] = static_cast<uint8_t>(Bits >> (8 * I));
}

uint16_t GetU16(const uint8_t* R, size_t Ofs) {
  return static_cast<uint16_t>(R[Ofs] | (R[Ofs + 1] << 8));
}
uint32_t GetU32(const uint8_t* R, size_t Ofs) {
  uint32_t V = 0;
  for (size_t I = 0; I < 4; ++I) V |= static_cast<uint32_t>(R[Ofs + I]) << (8 * I);
  return V;
}
int32_t GetI32(const uint8_t* R, size_t Ofs) { return static_cast<int32_t>(GetU32(R, Ofs)); }
double GetDouble(const uint8_t* R, size_t Ofs) {
  uint64_t Bits = 0;
  for (size_t I = 0; I < 8; ++I) Bits |= static_cast<uint64_t>(R[Ofs + I]) << (8 * I);
  double V = 0;
  std::memcpy(&V, &Bits, sizeof V);
  return V;
}
bool GetBool(const uint8_t* R, size_t Ofs) { return R[Ofs] != 0; }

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
    case dbSummaryPrimaryKey:
      return "'dbSummaryPrimaryKey'";
    case dbSummaryIndexKey:
      return "'dbSummaryIndexKey'";
    case dbSummaryEntryIdKey:
      return "'dbSummaryEntryIdKey'";
    case dbSummaryIdentityKey:
      return "'dbSummaryIdentityKey'";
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

std::string IdsText(const TDbDataSummary& D) {
  return std::to_string(D.MessageId) + "; DbData.IndexId: " + std::to_string(D.IndexId) +
         "; DbData.StoreId: " + std::to_string(D.StoreId) +
         "; DbData.EntryIdCrc: " + std::to_string(D.EntryIdCrc) +
         "; DbData.IdentityCrc: " + std::to_string(D.IdentityCrc) +
         "; DbData.Subject: " + Utf16ToUtf8(D.Subject);
}

std::string QuotedTableName() { return std::string("\"") + acDbTableName[dbTableIdSummary] + "\""; }

// The four id columns as the writes set them. Zero checksums are written as 0 by Add and
// Update alike, so an equal read of a zero checksum finds the row however it was written last.
std::string IdColumnValues(const TDbDataSummary& D) {
  return std::to_string(D.IndexId) + ", " + std::to_string(D.StoreId) + ", " +
         std::to_string(D.EntryIdCrc) + ", " + std::to_string(D.IdentityCrc);
}

std::string IdColumnAssignments(const TDbDataSummary& D) {
  return "KSM_IId = " + std::to_string(D.IndexId) + ", KSM_SId = " + std::to_string(D.StoreId) +
         ", KSM_EIdCrc = " + std::to_string(D.EntryIdCrc) +
         ", KSM_ICrc = " + std::to_string(D.IdentityCrc);
}

using TFieldPointers = std::array<const uint8_t*, TBtrTableSummary::C_VFields>;
using TFieldLengths = std::array<uint16_t, TBtrTableSummary::C_VFields>;
using TRecord = std::array<uint8_t, TBtrTableSummary::C_BufferLength>;

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TBtrTableSummary::TBtrTableSummary() {
  FIsSqlEnabled = SqlMigratedTable.load();
  FIsSqlLogging = bKepFullLogging.load();
  FIsSqlTableCreate = true;
  FRecBufferLength = C_BufferLength;
  FRecFixedLength = C_FixedLength;
  FIsSqlTable = FIsSqlEnabled;
  FFixedBlobIndex = 5;
  FVariableBlobIndex = 6;
  FTable = QuotedTableName();
}

// ---- Creation -----------------------------------------------------------------------------------

bool TBtrTableSummary::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                   bool bOverwrite) {
  (void)bOverwrite;
  if (!SqlMigratedTable) {
    // Old catalogs are only read, through a Btrieve engine this build does not have.
    if (DbSession != nullptr) (void)dynamic_cast<TBtrSession&>(*DbSession);
    CheckTableCreateResult(DbSession, BTR_ErrBtrieveNotLoaded, sFileName);
    return false;
  }

  const std::string sName = acDbTableName[dbTableIdSummary];
  const std::string sTable = QuotedTableName();
  if (CatalogSqlDb == nullptr) {
    const std::string sText = std::string(C_ClassName) + " CatalogSqlDb not assigned";
    TraceStartup(sText);
    throw ELumException(sText);
  }
  if (CatalogSqlDb->TableExists(sName)) return true;

  const std::string sCreateSqlTable =
      "CREATE TABLE " + sTable +
      " ( KSM_MId INTEGER NOT NULL, KSM_IId INTEGER, KSM_SId INTEGER, KSM_EIdCrc INTEGER, "
      "KSM_ICrc INTEGER, FField BLOB, VField BLOB, PRIMARY KEY (KSM_MId) )";
  int32_t iResult = 0;
  try {
    iResult = CatalogSqlDb->ExecSQL(sCreateSqlTable);
    CatalogSqlDb->ExecSQL("CREATE INDEX KSMv620_dbSummaryIndexKey ON " + sTable + " ( KSM_IId )");
    CatalogSqlDb->ExecSQL("CREATE INDEX KSMv620_dbSummaryEntryIdKey ON " + sTable +
                          " ( KSM_SId, KSM_EIdCrc )");
    CatalogSqlDb->ExecSQL("CREATE INDEX KSMv620_dbSummaryIdentityKey ON " + sTable +
                          " ( KSM_ICrc )");
    CatalogSqlDb->ExecSQL("Analyze " + sTable);
  } catch (...) {
    const std::string sText = std::string(C_ClassName) + " " + sTable + " Create ERROR";
    TLumLog::WriteLogFileNoMax(sText);
    TraceStartup(sText);
    // A table without its indexes must not stay behind: the existence check would take it
    // for complete and never create them. Dropping the new, empty table lets the next start
    // create it whole.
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

void TBtrTableSummary::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange:
      FKeyNumber = C_NoCurrencyChangeKey;
      break;
    case dbSummaryPrimaryKey:
      FKeyNumber = C_PrimaryKey;
      break;
    case dbSummaryIndexKey:
      FKeyNumber = C_IndexKey;
      break;
    case dbSummaryEntryIdKey:
      FKeyNumber = C_EntryIdKey;
      break;
    case dbSummaryIdentityKey:
      FKeyNumber = C_IdentityKey;
      break;
    default:
      RaiseExceptionInvalidKeyId(eKeyId);
  }
}

std::string TBtrTableSummary::KeyWhereText(const TDbDataSummary& Data, TeDbKeyId eKeyId,
                                           bool bEqual) {
  const char* Op = bEqual ? " = " : " >= ";
  switch (eKeyId) {
    case dbSummaryPrimaryKey:
      return std::string(" WHERE (KSM_MId") + Op + std::to_string(Data.MessageId) + ")";
    case dbSummaryIndexKey:
      return std::string(" WHERE (KSM_IId") + Op + std::to_string(Data.IndexId) + ")";
    case dbSummaryEntryIdKey:
      // The store id is written as the writes store it (unsigned), so every store is found.
      if (bEqual)
        return " WHERE (KSM_SId = " + std::to_string(Data.StoreId) +
               ") AND (KSM_EIdCrc = " + std::to_string(Data.EntryIdCrc) + ") ";
      return " WHERE (KSM_SId = " + std::to_string(Data.StoreId) + ") ";
    case dbSummaryIdentityKey:
      return std::string(" WHERE (KSM_ICrc") + Op + std::to_string(Data.IdentityCrc) + ")";
    default:
      return std::string();
  }
}

void TBtrTableSummary::SetKeyBuffer(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  if (FReadModeNoKeyChange.Contains(eReadMode)) return;
  if (FIsSqlTable && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;

  const auto& Data = dynamic_cast<const TDbDataSummary&>(DataObject);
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
    case dbSummaryPrimaryKey:
      PutI32(K, 0, Data.MessageId);
      break;
    case dbSummaryIndexKey:
      PutI32(K, 0, Data.IndexId);
      break;
    case dbSummaryEntryIdKey:
      PutU32(K, 0, Data.StoreId);
      PutI32(K, 4, Data.EntryIdCrc);
      break;
    case dbSummaryIdentityKey:
      PutI32(K, 0, Data.IdentityCrc);
      break;
    default:
      break;
  }
}

// ---- Row and record ---------------------------------------------------------------------------------

void TBtrTableSummary::BuildFixedRec(const TDbDataSummary& D, uint8_t* R) {
  std::memset(R, 0, C_FixedLength);
  PutI32(R, C_OfsMessageId, D.MessageId);
  PutI32(R, C_OfsIndexId, D.IndexId);
  PutU32(R, C_OfsStoreId, D.StoreId);
  PutI32(R, C_OfsEntryIdCrc, D.EntryIdCrc);
  PutI32(R, C_OfsIdentityCrc, D.IdentityCrc);
  PutU8(R, C_OfsMdnState, D.MdnState);
  PutU8(R, C_OfsItemType, D.ItemType);
  PutU8(R, C_OfsMessageType, D.MessageType);
  PutU8(R, C_OfsDirection, D.Direction);
  PutBool(R, C_OfsIsHidden, D.IsHidden);
  PutBool(R, C_OfsIsRecycled, D.IsRecycled);
  PutBool(R, C_OfsIsUnread, D.IsUnread);
  PutBool(R, C_OfsIsUnsent, D.IsUnsent);
  PutBool(R, C_OfsSubmitted, D.Submitted);
  PutBool(R, C_OfsReplied, D.Replied);
  PutBool(R, C_OfsForwarded, D.Forwarded);
  PutU8(R, C_OfsPriority, D.Priority);
  PutU8(R, C_OfsImportance, D.Importance);
  PutU8(R, C_OfsSensitivity, D.Sensitivity);
  PutU8(R, C_OfsFlag, D.Flag);
  PutU8(R, C_OfsColor, D.Color);
  PutBool(R, C_OfsKeep, D.Keep);
  PutBool(R, C_OfsHasAttachment, D.HasAttachment);
  PutU8(R, C_OfsMailClass, D.MailClass);
  PutBool(R, C_OfsAttachNotAvailable, D.AttachNotAvailable);
  PutU8(R, C_OfsActive, D.Active);
  PutBool(R, C_OfsIsSigned, D.IsSigned);
  PutBool(R, C_OfsIsEncrypted, D.IsEncrypted);
  PutU8(R, C_OfsSpamType, D.SpamType);
  PutU8(R, C_OfsRemoteDownload, D.RemoteDownload);
  PutU8(R, C_OfsRemoteDelete, D.RemoteDelete);
  PutU8(R, C_OfsContactType, D.ContactType);
  PutBool(R, C_OfsIsFiled, D.IsFiled);
  PutU8(R, C_OfsRawDirection, D.RawDirection);
  PutI32(R, C_OfsSourceFolderId, D.SourceFolderId);
  PutU8(R, C_OfsToDo, D.ToDo);
  PutU8(R, C_OfsToDoImportance, D.ToDoImportance);
  PutI32(R, C_OfsToDoFolderId, D.ToDoFolderId);
  PutDouble(R, C_OfsToDoDateTime, D.ToDoDateTime);
  PutU16(R, C_OfsRequestedMdns, D.RequestedMdns.ToBytes()[0]);
  PutDouble(R, C_OfsSendDateTime, D.SendDateTime);
  PutDouble(R, C_OfsReceiveDateTime, D.ReceiveDateTime);
  PutDouble(R, C_OfsSourceModifyDateTime, D.SourceModifyDateTime);
  PutDouble(R, C_OfsReadDateTime, D.ReadDateTime);
  PutDouble(R, C_OfsCreateDateTime, D.CreateDateTime);
  PutI32(R, C_OfsSize, D.Size);
  PutU16(R, C_OfsSubjectPrefixLength, D.SubjectPrefixLength);
  PutI32(R, C_OfsNoteId, D.NoteId);
}

void TBtrTableSummary::BuildFixedData(const uint8_t* R, TDbDataSummary& D) {
  D.MessageId = GetI32(R, C_OfsMessageId);
  D.IndexId = GetI32(R, C_OfsIndexId);
  D.StoreId = GetU32(R, C_OfsStoreId);
  D.EntryIdCrc = GetI32(R, C_OfsEntryIdCrc);
  D.IdentityCrc = GetI32(R, C_OfsIdentityCrc);
  D.MdnState = static_cast<TeZuMdnState>(R[C_OfsMdnState]);
  D.ItemType = static_cast<TeMdoItemType>(R[C_OfsItemType]);
  D.MessageType = static_cast<TeMdoMessageType>(R[C_OfsMessageType]);
  D.Direction = static_cast<TeMdoDirection>(R[C_OfsDirection]);
  D.IsHidden = GetBool(R, C_OfsIsHidden);
  D.IsRecycled = GetBool(R, C_OfsIsRecycled);
  D.IsUnread = GetBool(R, C_OfsIsUnread);
  D.IsUnsent = GetBool(R, C_OfsIsUnsent);
  D.Submitted = GetBool(R, C_OfsSubmitted);
  D.Replied = GetBool(R, C_OfsReplied);
  D.Forwarded = GetBool(R, C_OfsForwarded);
  D.Priority = static_cast<TeMdoPriority>(R[C_OfsPriority]);
  D.Importance = static_cast<TeMdoImportance>(R[C_OfsImportance]);
  D.Sensitivity = static_cast<TeMdoSensitivity>(R[C_OfsSensitivity]);
  D.Flag = static_cast<TeMdoFlag>(R[C_OfsFlag]);
  D.Color = R[C_OfsColor];
  D.Keep = GetBool(R, C_OfsKeep);
  D.HasAttachment = GetBool(R, C_OfsHasAttachment);
  D.MailClass = static_cast<TeZuMailClass>(R[C_OfsMailClass]);
  D.AttachNotAvailable = GetBool(R, C_OfsAttachNotAvailable);
  D.Active = static_cast<TeMdoActive>(R[C_OfsActive]);
  D.IsSigned = GetBool(R, C_OfsIsSigned);
  D.IsEncrypted = GetBool(R, C_OfsIsEncrypted);
  D.SpamType = static_cast<TeZuSpamType>(R[C_OfsSpamType]);
  D.RemoteDownload = static_cast<TeMdoRemoteDownload>(R[C_OfsRemoteDownload]);
  D.RemoteDelete = static_cast<TeMdoRemoteDelete>(R[C_OfsRemoteDelete]);
  D.ContactType = static_cast<TeMdoContactType>(R[C_OfsContactType]);
  D.IsFiled = GetBool(R, C_OfsIsFiled);
  D.RawDirection = static_cast<TeMdoDirection>(R[C_OfsRawDirection]);
  D.SourceFolderId = GetI32(R, C_OfsSourceFolderId);
  D.ToDo = static_cast<TeMdoToDo>(R[C_OfsToDo]);
  D.ToDoImportance = static_cast<TeMdoToDoImportance>(R[C_OfsToDoImportance]);
  D.ToDoFolderId = GetI32(R, C_OfsToDoFolderId);
  D.ToDoDateTime = GetDouble(R, C_OfsToDoDateTime);
  // Only the low byte of the 16-bit word holds the set.
  D.RequestedMdns = TteZuRequestedMdns::FromBytes(&R[C_OfsRequestedMdns]);
  D.SendDateTime = GetDouble(R, C_OfsSendDateTime);
  D.ReceiveDateTime = GetDouble(R, C_OfsReceiveDateTime);
  D.SourceModifyDateTime = GetDouble(R, C_OfsSourceModifyDateTime);
  D.ReadDateTime = GetDouble(R, C_OfsReadDateTime);
  D.CreateDateTime = GetDouble(R, C_OfsCreateDateTime);
  D.Size = GetI32(R, C_OfsSize);
  D.SubjectPrefixLength = GetU16(R, C_OfsSubjectPrefixLength);
  D.NoteId = GetI32(R, C_OfsNoteId);
  D.VLength = GetI32(R, C_OfsVLength);
  D.HasVData = false;
}

void TBtrTableSummary::BuildVariableRec(TDbDataSummary& D, uint8_t* Record,
                                        std::unique_ptr<uint8_t[]>& pBuffer,
                                        int32_t& iVLength) const {
  const bool bScramble = FIsSqlEnabled;
  std::array<std::string, C_WrittenSlots> Fields;
  Fields[C_SlotCombinedFolderIds] = BytesField(D.CombinedFolderIds);
  Fields[C_SlotCombinedNames] = Utf16Bytes(bScramble ? wEnDeCrypt(D.CombinedNames) : D.CombinedNames);
  Fields[C_SlotSubject] = Utf16Bytes(bScramble ? wEnDeCrypt(D.Subject) : D.Subject);
  Fields[C_SlotFlagText] = Utf16Bytes(bScramble ? wEnDeCrypt(D.FlagText) : D.FlagText);
  Fields[C_SlotCategories] = Utf16Bytes(bScramble ? wEnDeCrypt(D.Categories) : D.Categories);
  Fields[C_SlotEntryId] = BytesField(D.EntryId);
  Fields[C_SlotFolderEntryId] = BytesField(D.FolderEntryId);
  Fields[C_SlotFromAddress] = BytesField(bScramble ? aEnDeCrypt(D.FromAddress) : D.FromAddress);

  std::array<const void*, C_WrittenSlots> Pointers{};
  std::array<uint16_t, C_WrittenSlots> Lengths{};
  for (size_t I = 0; I < C_WrittenSlots; ++I) {
    Lengths[I] = static_cast<uint16_t>(Fields[I].size());
    Pointers[I] = Fields[I].empty() ? nullptr : Fields[I].data();
  }
  TDbVRec VRec(C_VFields);
  VRec.CombineFields(pBuffer, iVLength, Pointers, Lengths);
  PutI32(Record, C_OfsVLength, iVLength);
  D.VLength = iVLength;
}

void TBtrTableSummary::BuildVariableData(TDbDataSummary& D, const uint8_t* const* P,
                                         const uint16_t* L) const {
  const bool bScramble = FIsSqlEnabled;
  auto Text = [&](size_t Slot) {
    std::u16string S = Utf16FromBytes(P[Slot], L[Slot]);
    return bScramble ? wEnDeCrypt(S) : S;
  };
  D.CombinedFolderIds = BytesFromField(P[C_SlotCombinedFolderIds], L[C_SlotCombinedFolderIds]);
  D.CombinedNames = Text(C_SlotCombinedNames);
  D.Subject = Text(C_SlotSubject);
  D.FlagText = Text(C_SlotFlagText);
  D.Categories = Text(C_SlotCategories);
  D.EntryId = BytesFromField(P[C_SlotEntryId], L[C_SlotEntryId]);
  D.FolderEntryId = BytesFromField(P[C_SlotFolderEntryId], L[C_SlotFolderEntryId]);
  const std::string From = BytesFromField(P[C_SlotFromAddress], L[C_SlotFromAddress]);
  D.FromAddress = bScramble ? aEnDeCrypt(From) : From;
  D.HasVData = true;
}

// ---- Writes --------------------------------------------------------------------------------------------

int32_t TBtrTableSummary::CalculateLength(TDbData& DataObject) {
  return C_FixedLength + dynamic_cast<TDbDataSummary&>(DataObject).VLength;
}

void TBtrTableSummary::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  SqlTrace("");
  SqlTrace(std::string(C_ClassName) + ".Add; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  SqlTrace(std::string(C_ClassName) + ".Add; Summary.MessageId: " +
           std::to_string(Data.MessageId) + "; Subject: " + Utf16ToUtf8(Data.Subject));

  TRecord Record{};
  BuildFixedRec(Data, Record.data());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  BuildVariableRec(Data, Record.data(), pBuffer, iVLength);

  const int32_t iBefore = Data.MessageId;
  if (FIsSqlTable) {
    const std::string sQueryBlob =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
        (Data.MessageId == 0 ? std::string("NULL") : std::to_string(Data.MessageId)) + ", " +
        IdColumnValues(Data) + ", ?, ? );";
    SqlTrace(std::string(C_ClassName) + ".Add sQueryBlob: " + sQueryBlob);
    DoAddVariable(sQueryBlob, Record.data(), iVLength, std::move(pBuffer));
  } else {
    DoAddVariable(Record.data(), iVLength, std::move(pBuffer));
  }

  if (FRawResult != 0) {
    if (!FIsSqlTable) {
      Data.MessageId = 0;
      TLumLog::WriteLogFileNoMax(std::string(C_ClassName) +
                                 ".Add FAILED; resulting MessageId: 0");
    }
    // SQL form: a row with this id exists already (FAlreadyExists). The row keeps the id it
    // was given, which names the existing row, never the id of some earlier insert.
    return;
  }
  Data.HasVData = true;
  Data.MessageId = FIsSqlTable ? GetLastInsertRowId() : GetI32(Record.data(), C_OfsMessageId);
  SqlTrace(std::string(C_ClassName) + ".Add; MessageId BEFORE add: " + std::to_string(iBefore) +
           "; MessageId AFTER add: " + std::to_string(Data.MessageId));
}

void TBtrTableSummary::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  if (!Data.HasVData) RaiseExceptionNoVData();
  InitializeResultFlags();
  SqlTrace(std::string(C_ClassName) + ".Update; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  SqlTrace(std::string(C_ClassName) + ".Update; DbData.MessageId: " +
           std::to_string(Data.MessageId) + "; eKeyId: " + KeyIdText(eKeyId));

  const int32_t iPrevVLength = Data.VLength;
  SetKeyNumber(eKeyId);
  TRecord Record{};
  BuildFixedRec(Data, Record.data());
  std::unique_ptr<uint8_t[]> pBuffer;
  int32_t iVLength = 0;
  BuildVariableRec(Data, Record.data(), pBuffer, iVLength);

  if (FIsSqlTable) {
    const std::string sUpdateQueryBlob = "UPDATE " + FTable + " SET " + IdColumnAssignments(Data) +
                                         ", FField = ?, VField = ?" +
                                         KeyWhereText(Data, dbSummaryPrimaryKey, true) + ";";
    SqlTrace(std::string(C_ClassName) + ".Update sUpdateQueryBlob: " + sUpdateQueryBlob);
    DoUpdateVariable(sUpdateQueryBlob, Record.data(), iVLength, iPrevVLength, std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), iVLength, iPrevVLength, std::move(pBuffer));
  }
  SqlTrace(std::string(C_ClassName) + ".Update rRec.MessageId: " +
           std::to_string(GetI32(Record.data(), C_OfsMessageId)));
  SqlTrace(std::string(C_ClassName) + ".Update DbData.MessageId: " +
           std::to_string(Data.MessageId));
}

void TBtrTableSummary::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  InitializeResultFlags();
  SqlTrace(std::string(C_ClassName) + ".UpdateFixed; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  SqlTrace(std::string(C_ClassName) + ".UpdateFixed; DbData.MessageId: " +
           std::to_string(Data.MessageId) + "; eKeyId: " + KeyIdText(eKeyId));

  SetKeyNumber(eKeyId);
  TRecord Record{};
  BuildFixedRec(Data, Record.data());
  if (FIsSqlTable) {
    const std::string sUpdateFixedQueryBlob = "UPDATE " + FTable + " SET " +
                                              IdColumnAssignments(Data) + ", FField = ?" +
                                              KeyWhereText(Data, dbSummaryPrimaryKey, true) + ";";
    SqlTrace(std::string(C_ClassName) + ".UpdateFixed sUpdateFixedQueryBlob: " +
             sUpdateFixedQueryBlob);
    DoUpdateFixed(sUpdateFixedQueryBlob, Record.data(), C_FixedLength);
  } else {
    // The stored length of the variable part (the last 4 bytes) stays as it is.
    DoUpdateFixed(Record.data(), C_FixedLength - 4);
  }
  SqlTrace(std::string(C_ClassName) + ".UpdateFixed rRec.MessageId: " +
           std::to_string(GetI32(Record.data(), C_OfsMessageId)));
  SqlTrace(std::string(C_ClassName) + ".UpdateFixed DbData.MessageId: " +
           std::to_string(Data.MessageId));
}

// ---- Reads -----------------------------------------------------------------------------------------------

void TBtrTableSummary::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                             TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  SetKeyBuffer(Data, eKeyId, eReadMode, eReadModeSql, SqlTable);
  SqlTrace("");
  SqlTrace(std::string(C_ClassName) + ".Read2; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; eKeyId: " + KeyIdText(eKeyId) +
           "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) + "; eReadMode: " +
           ReadModeText(eReadMode) + "; eReadModeSql: " + ReadSqlText(eReadModeSql));
  SqlTrace(std::string(C_ClassName) + ".Read2 before Read DbData.MessageId: " + IdsText(Data) +
           "; FSqlWhereCondition: " + SqlTable.FSqlWhereCondition +
           "; FSqlLimitOffsetCondition: " + SqlTable.FSqlLimitOffsetCondition);

  TRecord Record{};
  std::unique_ptr<uint8_t[]> pVBuffer;  // freed on every path
  TFieldPointers Pointers{};
  TFieldLengths Lengths{};
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable) {
    SqlTrace(std::string(C_ClassName) + ".Read2 Size of rRec: " + std::to_string(C_BufferLength));
    DoReadVariable2(eReadModeSql, SqlPrimaryKey, Record.data(), eReadMode, eLockMode, pVBuffer,
                    Pointers, Lengths, SqlTable);
  } else {
    DoReadVariable(Record.data(), eReadMode, eLockMode, pVBuffer, Pointers, Lengths);
  }
  if (FRawResult != 0) return;

  BuildFixedData(Record.data(), Data);
  BuildVariableData(Data, Pointers.data(), Lengths.data());
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace(std::string(C_ClassName) + ".Read2 After Read DbData.MessageId: " + IdsText(Data));
}

void TBtrTableSummary::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                  TSQLiteTable& SqlTable) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DataObject);
  SetKeyBuffer(Data, eKeyId, eReadMode, eReadModeSql, SqlTable);
  SqlTrace(std::string(C_ClassName) + ".ReadFixed2; CatalogSqlDb.IsTransactionOpen: " +
           BoolText(TransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  SqlTrace(std::string(C_ClassName) + ".ReadFixed2 eReadMode: " + ReadModeText(eReadMode));

  TRecord Record{};
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable)
    DoReadFixed2(eReadModeSql, SqlPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record.data(), eReadMode, eLockMode);
  if (FRawResult != 0) return;

  BuildFixedData(Record.data(), Data);
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  SqlTrace(std::string(C_ClassName) + ".ReadFixed2 After Read DbData.MessageId: " + IdsText(Data));
}

// ---- Transfer reader ---------------------------------------------------------------------------------------

void TBtrTableSummary::ReadTxnSummary2(TTxnDataSummary& Txn, TDbData& DbData,
                                       TLumOneWayMemoryManager* MemoryManager) {
  bSqlLogic = FIsSqlLogging;
  auto& Data = dynamic_cast<TDbDataSummary&>(DbData);
  SqlTrace(std::string(C_ClassName) + ".ReadTxnSummary2 ENTERED");
  SqlTrace("");
  SqlTrace(std::string(C_ClassName) + ".ReadTxnSummary2 ** special **; " +
           "CatalogSqlDb.IsTransactionOpen: " + BoolText(TransactionOpen()) +
           "; IsSqlEnabled: " + BoolText(FIsSqlEnabled) +
           "; Assigned MemoryManager: " + BoolText(MemoryManager != nullptr));
  FKeyNumber = C_PrimaryKey;

  TRecord Record{};
  std::unique_ptr<uint8_t[]> pVBuffer;  // freed on every path
  TFieldPointers Pointers{};
  TFieldLengths Lengths{};
  int32_t SqlPrimaryKey = 0;
  if (FIsSqlTable) {
    TSQLiteTable Cursor;
    Cursor.FSqlWhereCondition = " WHERE (KSM_MId = " + std::to_string(Txn.ShortcutCid.MessageId) + ")";
    Cursor.FSqlLimitOffsetCondition.clear();
    SqlTrace(std::string(C_ClassName) + " before ReadTxnSummary2 Txn.MessageId: " +
             std::to_string(Txn.ShortcutCid.MessageId) +
             "; FSqlWhereCondition + OffsetCondition: " + Cursor.FSqlWhereCondition +
             Cursor.FSqlLimitOffsetCondition);
    SqlTrace(std::string(C_ClassName) + ".ReadTxnSummary2 Size of rRec: " +
             std::to_string(C_BufferLength));
    DoReadVariable2(dbReadSqlCurrent, SqlPrimaryKey, Record.data(), dbReadEqual, dbNoLock,
                    pVBuffer, Pointers, Lengths, Cursor);
  } else {
    PutI32(PKeyBuffer->Contents.data(), 0, Txn.ShortcutCid.MessageId);
    DoReadVariable(Record.data(), dbReadEqual, dbNoLock, pVBuffer, Pointers, Lengths);
  }
  if (FRawResult != 0) return;
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;

  // One block: slots 0 to 6, each followed by two zero bytes. An empty slot points at the
  // terminator before it (at two zero bytes at the start when slot 0 is empty), so every
  // text is a NUL-terminated string. The folder ids are padded to an even length so that the
  // UTF-16 texts behind them stay aligned.
  constexpr size_t C_TxnSlots = C_SlotFolderEntryId + 1;
  std::array<size_t, C_TxnSlots> Room{};
  size_t BlockSize = 0;
  for (size_t I = 0; I < C_TxnSlots; ++I) {
    Room[I] = Lengths[I];
    if (I == C_SlotCombinedFolderIds && Room[I] % 2 != 0) ++Room[I];
    if (Lengths[I] > 0) BlockSize += Room[I] + 2;
  }
  if (Lengths[C_SlotCombinedFolderIds] == 0) BlockSize += 2;

  uint8_t* Block = MemoryManager != nullptr
                       ? static_cast<uint8_t*>(MemoryManager->GetMem(static_cast<uint32_t>(BlockSize)))
                       : new uint8_t[BlockSize];
  std::array<uint8_t*, C_TxnSlots> SlotStart{};
  size_t Pos = 0;
  size_t LastTerminator = 0;
  if (Lengths[C_SlotCombinedFolderIds] == 0) {
    Block[0] = Block[1] = 0;
    Pos = 2;
  }
  for (size_t I = 0; I < C_TxnSlots; ++I) {
    if (Lengths[I] == 0) {
      SlotStart[I] = Block + LastTerminator;
      continue;
    }
    SlotStart[I] = Block + Pos;
    std::memcpy(Block + Pos, Pointers[I], Lengths[I]);
    if (Room[I] > Lengths[I]) std::memset(Block + Pos + Lengths[I], 0, Room[I] - Lengths[I]);
    Pos += Room[I];
    Block[Pos] = Block[Pos + 1] = 0;
    LastTerminator = Pos;
    Pos += 2;
  }

  // The four texts were stored scrambled: complementing each byte complements each code unit.
  if (FIsSqlTable) {
    for (size_t I = C_SlotCombinedNames; I <= C_SlotCategories; ++I)
      for (uint16_t B = 0; B < Lengths[I]; ++B) SlotStart[I][B] = static_cast<uint8_t>(~SlotStart[I][B]);
  }

  delete[] Txn.pcFieldBuffer;  // a block of an earlier read that the record owns
  Txn.pcFieldBuffer = MemoryManager != nullptr ? nullptr : Block;
  Txn.pcCombinedFolderIds = SlotStart[C_SlotCombinedFolderIds];
  Txn.CombinedFolderIdCount = static_cast<uint16_t>(Lengths[C_SlotCombinedFolderIds] / 4);
  Txn.pcwCombinedNames = reinterpret_cast<char16_t*>(SlotStart[C_SlotCombinedNames]);
  Txn.CombinedNamesLength = static_cast<uint16_t>(Lengths[C_SlotCombinedNames] / 2);
  Txn.pcwSubject = reinterpret_cast<char16_t*>(SlotStart[C_SlotSubject]);
  Txn.SubjectLength = static_cast<uint16_t>(Lengths[C_SlotSubject] / 2);
  Txn.pcwFlagText = reinterpret_cast<char16_t*>(SlotStart[C_SlotFlagText]);
  Txn.FlagTextLength = static_cast<uint16_t>(Lengths[C_SlotFlagText] / 2);
  Txn.pcwCategories = reinterpret_cast<char16_t*>(SlotStart[C_SlotCategories]);
  Txn.CategoriesLength = static_cast<uint16_t>(Lengths[C_SlotCategories] / 2);
  Txn.rEntryId = {Lengths[C_SlotEntryId], SlotStart[C_SlotEntryId]};
  Txn.rFolderEntryId = {Lengths[C_SlotFolderEntryId], SlotStart[C_SlotFolderEntryId]};

  if (bSqlLogic) {
    auto W = [](const char16_t* P, uint16_t N) { return Utf16ToUtf8(std::u16string_view(P, N)); };
    SqlTrace(std::string(C_ClassName) + ".ReadTxnSummary2 DEcrypt: " +
             std::to_string(Data.MessageId) + "; Txn.pcwCombinedNames Decrypt: " +
             W(Txn.pcwCombinedNames, Txn.CombinedNamesLength) + "; Txn.pcwSubject Decrypt: " +
             W(Txn.pcwSubject, Txn.SubjectLength) + "; Txn.pcwFlagText Decrypt: " +
             W(Txn.pcwFlagText, Txn.FlagTextLength) + "; Txn.pcwCategories Decrypt: " +
             W(Txn.pcwCategories, Txn.CategoriesLength));
    SqlTrace("");
  }

  BuildFixedData(Record.data(), Data);
  if (FIsSqlTable) Data.MessageId = SqlPrimaryKey;
  Txn.BuildFixedFields(Data);
  SqlTrace(std::string(C_ClassName) + ".ReadTxnSummary2 After Read DbData.MessageId: " +
           IdsText(Data) + "; DbData.ReceiveDateTime: " + FloatToStrGeneral(Data.ReceiveDateTime));
}
