#include "ZuS/Tables/BtrTableFolder.h"

#include <array>
#include <bit>
#include <cstring>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuSortKey.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

const char* BoolText(bool b) { return b ? "True" : "False"; }

bool SqlTransactionOpen() { return CatalogSqlDb != nullptr && CatalogSqlDb->IsTransactionOpen(); }

// Variable-part slots of the folder row.
enum : size_t {
  vfFolderName = 0,
  vfEntryId = 1,
  vfFolderSortPrefix = 2,
  vfFirstName = 5,
  vfMiddleName = 6,
  vfLastName = 7,
  vfNamePrefix = 8,
  vfNameSuffix = 9,
  vfOrganizationName = 10,
  vfFolderNameKey = 12,
  vfBusinessPhone = 13,
  vfHomePhone = 14,
  vfMobilePhone = 15,
  vfSearchCriteria = 17,
  vfIcsState = 18,
};

}  // namespace

// ---- TBtrRecBytes ---------------------------------------------------------------------------------

void TBtrRecBytes::PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void TBtrRecBytes::PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void TBtrRecBytes::PutF64(uint8_t* p, double v) {
  const uint64_t Bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(Bits >> (8 * i));
}

uint16_t TBtrRecBytes::GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TBtrRecBytes::GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

double TBtrRecBytes::GetF64(const uint8_t* p) {
  uint64_t Bits = 0;
  for (int i = 7; i >= 0; --i) Bits = (Bits << 8) | p[i];
  return std::bit_cast<double>(Bits);
}

std::string TBtrRecBytes::U16ToBytes(const std::u16string& s) {
  std::string Bytes(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    Bytes[2 * i] = static_cast<char>(s[i] & 0xFF);
    Bytes[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return Bytes;
}

std::u16string TBtrRecBytes::BytesToU16(const uint8_t* p, size_t Length) {
  std::u16string s(Length / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return s;
}

// ---- Table creation shared by the tables ------------------------------------------------------

namespace {

[[noreturn]] void RaiseCreateError(TDbSession* DbSession, int32_t iCode,
                                   const std::string& sTableName, const std::string& sFallback) {
  if (DbSession != nullptr && DbSession->FDatabase != nullptr)
    TBtrTable::CheckTableCreateResult(DbSession, iCode, sTableName);
  // Without a session (or for a code the check lets pass) the failure must still not read as
  // success.
  throw EDbError(sFallback);
}

bool IndexExists(const std::string& sIndexName) {
  return CatalogSqlDb->GetTableValue(
             "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ? COLLATE NOCASE",
             {sIndexName}) > 0;
}

}  // namespace

bool BtrCreateSqlTable(TDbSession* DbSession, const TrBtrSqlTableSpec& Spec) {
  const std::string sTableName = acDbTableName[Spec.TableId];
  const std::string sClass = Spec.ClassName;
  if (CatalogSqlDb == nullptr) {
    TraceStartup(sClass + " CatalogSqlDb not assigned");
    RaiseCreateError(DbSession, SQLITE_CANTOPEN, sTableName,
                     sClass + " CatalogSqlDb not assigned");
  }

  // The savepoint works inside an open transaction and outside one; holding the catalog lock
  // keeps other threads' statements out of it until it is released.
  static const std::string sSavepoint = "KfCreateTable";
  TSQLiteLockGuard Lock;
  try {
    CatalogSqlDb->ExecSQL("SAVEPOINT " + sSavepoint);
    try {
      const bool bTableExists = CatalogSqlDb->TableExists(sTableName);
      bool bCreated = false;
      if (!bTableExists) {
        CatalogSqlDb->ExecSQL(Spec.CreateStatement);
        bCreated = true;
      }
      // An existing table is taken as it is, but never without its indexes: the key reads
      // depend on them (the entry-id index, for one, is what leaves out folders without id).
      for (const auto& [sIndexName, sStatement] : Spec.Indexes) {
        if (bTableExists && IndexExists(sIndexName)) continue;
        CatalogSqlDb->ExecSQL(sStatement);
        bCreated = true;
      }
      if (bCreated && Spec.bAnalyze) CatalogSqlDb->ExecSQL("Analyze \"" + sTableName + "\"");
      CatalogSqlDb->ExecSQL("RELEASE SAVEPOINT " + sSavepoint);
    } catch (...) {
      try {
        CatalogSqlDb->ExecSQL("ROLLBACK TO SAVEPOINT " + sSavepoint);
        CatalogSqlDb->ExecSQL("RELEASE SAVEPOINT " + sSavepoint);
      } catch (...) {
        // SQLite may have rolled the whole transaction back already; nothing is left to undo.
      }
      throw;
    }
  } catch (const std::exception& E) {
    const std::string sLine = sClass + " \"" + sTableName + "\" Create ERROR";
    if (Spec.bLogErrorToFullLog) TLumLog::WriteLogFileNoMax(sLine);
    TraceStartup(sLine);
    TraceStartup(E.what());
    int32_t iCode = SQLITE_ERROR;
    if (const auto* SqlError = dynamic_cast<const ESQLiteException*>(&E))
      if (SqlError->FErrorCode != 0 && SqlError->FErrorCode != SQLITE_DONE)
        iCode = SqlError->FErrorCode;
    RaiseCreateError(DbSession, iCode, sTableName, sLine + ": " + E.what());
  }
  return true;
}

bool BtrCreateBtrieveTable(TDbSession* DbSession, const std::string& sFileName) {
  RaiseCreateError(DbSession, BTR_ErrBtrieveNotLoaded, sFileName,
                   "The record file \"" + sFileName + "\" cannot be created: no Btrieve engine.");
}

// ---- TrBtrRecFolder -------------------------------------------------------------------------------

void TrBtrRecFolder::Pack(uint8_t* b) const {
  std::memset(b, 0, C_FixedLength);
  TBtrRecBytes::PutU32(b + 0, FolderId);
  TBtrRecBytes::PutU16(b + 4, static_cast<uint16_t>(RowVersion));
  b[6] = FolderType;
  b[7] = SourceFolderType;
  TBtrRecBytes::PutU32(b + 8, ParentFolderId);
  TBtrRecBytes::PutU32(b + 12, FolderNameKeyCrc);
  TBtrRecBytes::PutU32(b + 16, StoreId);
  TBtrRecBytes::PutU32(b + 20, EntryIdCrc);
  b[24] = OriginalFolderType;
  b[25] = HotType;
  b[26] = IsPending;
  b[28] = CountDisplay;
  b[29] = SummaryNameDisplay;
  b[30] = SummarySortColumn;
  b[31] = SummarySortDirection;
  b[32] = DeleteWhenEmpty;
  b[33] = DisableContactSync;
  b[34] = SummaryColor;
  b[35] = AutoCreate;
  b[36] = PromotionState;
  b[37] = AutoCleanup;
  TBtrRecBytes::PutU16(b + 38, static_cast<uint16_t>(AutoCleanupDays));
  TBtrRecBytes::PutU32(b + 40, HotSortKey);
  TBtrRecBytes::PutF64(b + 44, MruDateTime);
  TBtrRecBytes::PutF64(b + 52, OldestDateTime);
  TBtrRecBytes::PutF64(b + 60, ModifyDateTime);
  TBtrRecBytes::PutF64(b + 68, NewSinceDateTime);
  TBtrRecBytes::PutU32(b + 76, VisibleShortcuts);
  TBtrRecBytes::PutU32(b + 80, UnreadShortcuts);
  TBtrRecBytes::PutU32(b + 84, CorrespondentShortcuts);
  TBtrRecBytes::PutU32(b + 88, UnreadCorrespShortcuts);
  TBtrRecBytes::PutU32(b + 92, ActiveShortcuts);
  TBtrRecBytes::PutU32(b + 104, VLength);
}

TrBtrRecFolder TrBtrRecFolder::Unpack(const uint8_t* b) {
  TrBtrRecFolder R;
  R.FolderId = TBtrRecBytes::GetU32(b + 0);
  R.RowVersion = static_cast<int16_t>(TBtrRecBytes::GetU16(b + 4));
  R.FolderType = b[6];
  R.SourceFolderType = b[7];
  R.ParentFolderId = TBtrRecBytes::GetU32(b + 8);
  R.FolderNameKeyCrc = TBtrRecBytes::GetU32(b + 12);
  R.StoreId = TBtrRecBytes::GetU32(b + 16);
  R.EntryIdCrc = TBtrRecBytes::GetU32(b + 20);
  R.OriginalFolderType = b[24];
  R.HotType = b[25];
  R.IsPending = b[26];
  R.CountDisplay = b[28];
  R.SummaryNameDisplay = b[29];
  R.SummarySortColumn = b[30];
  R.SummarySortDirection = b[31];
  R.DeleteWhenEmpty = b[32];
  R.DisableContactSync = b[33];
  R.SummaryColor = b[34];
  R.AutoCreate = b[35];
  R.PromotionState = b[36];
  R.AutoCleanup = b[37];
  R.AutoCleanupDays = static_cast<int16_t>(TBtrRecBytes::GetU16(b + 38));
  R.HotSortKey = TBtrRecBytes::GetU32(b + 40);
  R.MruDateTime = TBtrRecBytes::GetF64(b + 44);
  R.OldestDateTime = TBtrRecBytes::GetF64(b + 52);
  R.ModifyDateTime = TBtrRecBytes::GetF64(b + 60);
  R.NewSinceDateTime = TBtrRecBytes::GetF64(b + 68);
  R.VisibleShortcuts = TBtrRecBytes::GetU32(b + 76);
  R.UnreadShortcuts = TBtrRecBytes::GetU32(b + 80);
  R.CorrespondentShortcuts = TBtrRecBytes::GetU32(b + 84);
  R.UnreadCorrespShortcuts = TBtrRecBytes::GetU32(b + 88);
  R.ActiveShortcuts = TBtrRecBytes::GetU32(b + 92);
  R.VLength = TBtrRecBytes::GetU32(b + 104);
  return R;
}

// ---- TBtrTableFolder ------------------------------------------------------------------------------

TBtrTableFolder::TBtrTableFolder() {
  FIsSqlEnabled = SqlMigratedTable;
  FIsSqlLogging = bKepFullLogging;
  FIsSqlTableCreate = true;
  FRecFixedLength = TrBtrRecFolder::C_FixedLength;
  FRecBufferLength = TrBtrRecFolder::C_BufferLength;
  FIsSqlTable = FIsSqlEnabled;
  FFixedBlobIndex = 4;
  FVariableBlobIndex = 5;
  FTable = std::string("\"") + acDbTableName[dbTableIdFolder] + "\"";
}

bool TBtrTableFolder::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                  bool /*bOverwriteExisting*/) {
  if (!SqlMigratedTable) return BtrCreateBtrieveTable(DbSession, sFileName);
  TrBtrSqlTableSpec Spec;
  Spec.ClassName = "TBtrTableFolder";
  Spec.TableId = dbTableIdFolder;
  Spec.CreateStatement =
      "CREATE TABLE \"KFLv620.dat\" ( FId INTEGER NOT NULL, PFKId INTEGER, FNKId INTEGER, "
      "EcrcId INTEGER, FField BLOB, VField BLOB, PRIMARY KEY (FId) )";
  Spec.Indexes = {
      {"KFLv620_dbParentFolderKey",
       "CREATE INDEX KFLv620_dbParentFolderKey ON \"KFLv620.dat\" ( PFKId )"},
      {"KFLv620_dbFolderNameKey",
       "CREATE INDEX KFLv620_dbFolderNameKey ON \"KFLv620.dat\" ( FNKId )"},
      {"KFLv620_dbEntryIdKey",
       "CREATE INDEX KFLv620_dbEntryIdKey ON \"KFLv620.dat\" ( EcrcId ) WHERE EcrcId IS NOT "
       "NULL"},
  };
  return BtrCreateSqlTable(DbSession, Spec);
}

void TBtrTableFolder::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbFolderPrimaryKey: FKeyNumber = 0; break;
    case dbFolderParentFolderKey: FKeyNumber = 1; break;
    case dbFolderNameKey: FKeyNumber = 2; break;
    case dbFolderEntryIdKey: FKeyNumber = 3; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

void TBtrTableFolder::SetKeyBuffer(TDbDataFolder& DataObject, TeDbKeyId eKeyId,
                                   TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                   TSQLiteTable& SqlTable) {
  if (FReadModeNoKeyChange.Contains(eReadMode)) return;
  if (FIsSqlEnabled && FReadModeNoKeyChangeSql.Contains(eReadModeSql)) return;
  SetKeyNumber(eKeyId);
  SqlTable.FSqlLimitOffsetCondition.clear();
  if (eKeyId == dbKeyNoCurrencyChange) return;

  int32_t iValue = 0;
  const char* EqualText = "";
  const char* OtherText = "";
  switch (eKeyId) {
    case dbFolderPrimaryKey:
      iValue = DataObject.FolderId;
      EqualText = " WHERE (FId = %d)";
      OtherText = " WHERE (FId >= %d)";
      break;
    case dbFolderParentFolderKey:
      iValue = DataObject.ParentFolderId;
      EqualText = " WHERE (PFKId = %d)";
      OtherText = " WHERE (PFKId >= %d)";
      break;
    case dbFolderNameKey:
      iValue = DataObject.FolderNameKeyCrc;
      EqualText = " WHERE (FNKId = %d)";
      OtherText = " WHERE (FNKId >= %d)";
      break;
    default:  // dbFolderEntryIdKey (SetKeyNumber refused every other id)
      iValue = DataObject.EntryIdCrc;
      EqualText = " WHERE (EcrcId = %d) AND NOT (EcrcId IS NULL)";
      OtherText = " WHERE (EcrcId >= %d) AND NOT (EcrcId IS NULL)";
      break;
  }
  if (FIsSqlEnabled) {
    SqlTable.FSqlWhereCondition = Format(eReadMode == dbReadEqual ? EqualText : OtherText, {iValue});
    if (eReadModeSql == dbReadSqlFirst)
      SqlTable.FSqlLimitOffsetCondition = Format(" LIMIT %d OFFSET %d", {C_ReadRows, 0});
  } else {
    TBtrRecBytes::PutU32(PKeyBuffer->Contents.data(), static_cast<uint32_t>(iValue));
  }
}

void TBtrTableFolder::GetKeyBuffer(TDbDataFolder& DataObject, TeDbKeyId eKeyId) {
  const int32_t iValue = static_cast<int32_t>(TBtrRecBytes::GetU32(PKeyBuffer->Contents.data()));
  switch (eKeyId) {
    case dbFolderPrimaryKey: DataObject.FolderId = iValue; break;
    case dbFolderParentFolderKey: DataObject.ParentFolderId = iValue; break;
    case dbFolderNameKey: DataObject.FolderNameKeyCrc = iValue; break;
    case dbFolderEntryIdKey: DataObject.EntryIdCrc = iValue; break;
    default: break;
  }
  DataObject.HasVData = false;
}

void TBtrTableFolder::BuildFixedRec(const TDbDataFolder& D, TrBtrRecFolder& R) {
  R = TrBtrRecFolder();
  R.FolderId = static_cast<uint32_t>(D.FolderId);
  R.RowVersion = static_cast<int16_t>(D.RowVersion);
  R.FolderType = D.FolderType;
  R.SourceFolderType = D.SourceFolderType;
  R.ParentFolderId = static_cast<uint32_t>(D.ParentFolderId);
  R.FolderNameKeyCrc = static_cast<uint32_t>(D.FolderNameKeyCrc);
  R.StoreId = D.StoreId;
  R.EntryIdCrc = static_cast<uint32_t>(D.EntryIdCrc);
  R.OriginalFolderType = D.OriginalFolderType;
  R.HotType = D.HotType;
  R.IsPending = D.IsPending ? 1 : 0;
  R.CountDisplay = D.CountDisplay;
  R.SummaryNameDisplay = D.SummaryNameDisplay;
  R.SummarySortColumn = D.SummarySortColumn;
  R.SummarySortDirection = D.SummarySortDirection;
  R.DeleteWhenEmpty = D.DeleteWhenEmpty ? 1 : 0;
  R.DisableContactSync = D.DisableContactSync ? 1 : 0;
  R.SummaryColor = D.SummaryColor;
  R.AutoCreate = D.AutoCreate.ToBytes()[0];
  R.PromotionState = D.PromotionState;
  R.AutoCleanup = D.AutoCleanup;
  R.AutoCleanupDays = static_cast<int16_t>(D.AutoCleanupDays);
  R.HotSortKey = std::bit_cast<uint32_t>(D.HotSortKey);
  R.MruDateTime = D.MruDateTime;
  R.OldestDateTime = D.OldestDateTime;
  R.ModifyDateTime = D.ModifyDateTime;
  R.NewSinceDateTime = D.NewSinceDateTime;
  R.VisibleShortcuts = static_cast<uint32_t>(D.VisibleShortcuts);
  R.UnreadShortcuts = static_cast<uint32_t>(D.UnreadShortcuts);
  R.CorrespondentShortcuts = static_cast<uint32_t>(D.CorrespondentShortcuts);
  R.UnreadCorrespShortcuts = static_cast<uint32_t>(D.UnreadCorrespShortcuts);
  R.ActiveShortcuts = static_cast<uint32_t>(D.ActiveShortcuts);
}

void TBtrTableFolder::BuildFixedData(const TrBtrRecFolder& R, TDbDataFolder& D) {
  D.FolderId = static_cast<int32_t>(R.FolderId);
  D.RowVersion = static_cast<uint16_t>(R.RowVersion);
  D.FolderType = static_cast<TeZuFolderType>(R.FolderType);
  D.SourceFolderType = static_cast<TeMdoFolderType>(R.SourceFolderType);
  D.ParentFolderId = static_cast<int32_t>(R.ParentFolderId);
  D.FolderNameKeyCrc = static_cast<int32_t>(R.FolderNameKeyCrc);
  D.StoreId = R.StoreId;
  D.EntryIdCrc = static_cast<int32_t>(R.EntryIdCrc);
  D.OriginalFolderType = static_cast<TeZuFolderType>(R.OriginalFolderType);
  D.HotType = static_cast<TeZuHotType>(R.HotType);
  D.IsPending = R.IsPending != 0;
  D.CountDisplay = static_cast<TeZuCountDisplay>(R.CountDisplay);
  D.SummaryNameDisplay = static_cast<TeZuSummaryNameDisplay>(R.SummaryNameDisplay);
  D.SummarySortColumn = static_cast<TeZuSummaryColumn>(R.SummarySortColumn);
  D.SummarySortDirection = static_cast<TeZuSortDirection>(R.SummarySortDirection);
  D.DeleteWhenEmpty = R.DeleteWhenEmpty != 0;
  D.DisableContactSync = R.DisableContactSync != 0;
  D.SummaryColor = R.SummaryColor;
  D.AutoCreate = TteZuAutoCreate::FromBytes(&R.AutoCreate);
  D.PromotionState = static_cast<TeZuPromotionState>(R.PromotionState);
  D.AutoCleanup = static_cast<TeZuAutoCleanup>(R.AutoCleanup);
  D.AutoCleanupDays = static_cast<uint16_t>(R.AutoCleanupDays);
  D.HotSortKey = std::bit_cast<float>(R.HotSortKey);
  D.MruDateTime = R.MruDateTime;
  D.OldestDateTime = R.OldestDateTime;
  D.ModifyDateTime = R.ModifyDateTime;
  D.NewSinceDateTime = R.NewSinceDateTime;
  D.VisibleShortcuts = static_cast<int32_t>(R.VisibleShortcuts);
  D.UnreadShortcuts = static_cast<int32_t>(R.UnreadShortcuts);
  D.CorrespondentShortcuts = static_cast<int32_t>(R.CorrespondentShortcuts);
  D.UnreadCorrespShortcuts = static_cast<int32_t>(R.UnreadCorrespShortcuts);
  D.ActiveShortcuts = static_cast<int32_t>(R.ActiveShortcuts);
  D.HasVData = false;
  D.VLength = static_cast<int32_t>(R.VLength);
}

void TBtrTableFolder::BuildVariableRec(TDbDataFolder& D, TrBtrRecFolder& R,
                                       std::unique_ptr<uint8_t[]>& pBuffer) {
  const bool bScramble = FIsSqlEnabled;
  auto Wide = [bScramble](const std::u16string& s) {
    return TBtrRecBytes::U16ToBytes(bScramble ? wEnDeCrypt(s) : s);
  };
  auto Ansi = [bScramble](const std::string& s) { return bScramble ? aEnDeCrypt(s) : s; };

  std::array<std::string, C_VFields> Fields;
  Fields[vfFolderName] = Wide(D.FolderName);
  Fields[vfEntryId] = Ansi(D.EntryId);
  Fields[vfFolderSortPrefix] = Ansi(D.FolderSortPrefix);
  Fields[vfFirstName] = Wide(D.FirstName);
  Fields[vfMiddleName] = Wide(D.MiddleName);
  Fields[vfLastName] = Wide(D.LastName);
  Fields[vfNamePrefix] = Wide(D.NamePrefix);
  Fields[vfNameSuffix] = Wide(D.NameSuffix);
  Fields[vfOrganizationName] = Wide(D.OrganizationName);
  Fields[vfFolderNameKey] = Wide(D.FolderNameKey);
  Fields[vfBusinessPhone] = Wide(D.BusinessPhone);
  Fields[vfHomePhone] = Wide(D.HomePhone);
  Fields[vfMobilePhone] = Wide(D.MobilePhone);
  Fields[vfSearchCriteria] = Ansi(D.SearchCriteria);
  Fields[vfIcsState] = Ansi(D.IcsState);

  std::array<const void*, C_VFields> Pointers{};
  std::array<uint16_t, C_VFields> Lengths{};
  for (size_t i = 0; i < C_VFields; ++i) {
    if (Fields[i].size() > 0xFFFF)
      throw ELumException(Format("A text of %d bytes is too long for the \"%s\" table.",
                                 {static_cast<int64_t>(Fields[i].size()), FTable}));
    Pointers[i] = Fields[i].data();
    Lengths[i] = static_cast<uint16_t>(Fields[i].size());
  }
  int32_t iLength = 0;
  TDbVRec VRec;
  VRec.CombineFields(pBuffer, iLength, Pointers, Lengths);
  R.VLength = static_cast<uint32_t>(iLength);
  D.VLength = iLength;
}

void TBtrTableFolder::BuildVariableData(TDbDataFolder& D, const uint8_t* const* P,
                                        const uint16_t* L, bool bTxnLoadAll) {
  const bool bScramble = FIsSqlEnabled;
  auto Wide = [&](size_t i) {
    std::u16string s = TBtrRecBytes::BytesToU16(P[i], P[i] ? L[i] : 0);
    return bScramble ? wEnDeCrypt(s) : s;
  };
  auto Ansi = [&](size_t i) {
    std::string s = P[i] ? std::string(reinterpret_cast<const char*>(P[i]), L[i]) : std::string();
    return bScramble ? aEnDeCrypt(s) : s;
  };

  D.HasVData = true;
  D.FolderName = Wide(vfFolderName);
  D.EntryId = Ansi(vfEntryId);
  D.FolderSortPrefix = Ansi(vfFolderSortPrefix);

  const bool bNames = !bTxnLoadAll || teZuNameFolders.Contains(D.FolderType);
  D.FirstName = bNames ? Wide(vfFirstName) : std::u16string();
  D.MiddleName = bNames ? Wide(vfMiddleName) : std::u16string();
  D.LastName = bNames ? Wide(vfLastName) : std::u16string();
  D.NamePrefix = bNames ? Wide(vfNamePrefix) : std::u16string();
  D.NameSuffix = bNames ? Wide(vfNameSuffix) : std::u16string();
  D.OrganizationName = bNames ? Wide(vfOrganizationName) : std::u16string();

  // The full load leaves these empty: the folder tree never shows them.
  const bool bOthers = !bTxnLoadAll;
  D.FolderNameKey = bOthers ? Wide(vfFolderNameKey) : std::u16string();
  D.BusinessPhone = bOthers ? Wide(vfBusinessPhone) : std::u16string();
  D.HomePhone = bOthers ? Wide(vfHomePhone) : std::u16string();
  D.MobilePhone = bOthers ? Wide(vfMobilePhone) : std::u16string();
  D.SearchCriteria = bOthers ? Ansi(vfSearchCriteria) : std::string();
  D.IcsState = bOthers ? Ansi(vfIcsState) : std::string();
}

int32_t TBtrTableFolder::CalculateLength(TDbData& DataObject) {
  return TrBtrRecFolder::C_FixedLength + dynamic_cast<TDbDataFolder&>(DataObject).VLength;
}

void TBtrTableFolder::Trace(const std::string& Text) const {
  if (bSqlLogic) TLumLog::WriteLogFileNoMax(Text);
}

void TBtrTableFolder::TraceAfterRead(const std::string& Prefix, const TDbDataFolder& Row) const {
  Trace(Prefix + std::to_string(Row.FolderId) + "; DbData.ParentFolderId: " +
        std::to_string(Row.ParentFolderId) + "; DbData.FolderNameKeyCrc: " +
        std::to_string(Row.FolderNameKeyCrc) + "; DbData.EntryIdCrc: " +
        std::to_string(Row.EntryIdCrc));
}

std::string TBtrTableFolder::KeyColumnAssignments(const TDbDataFolder& Row) {
  return "PFKId = " + std::to_string(Row.ParentFolderId) +
         ", FNKId = " + std::to_string(Row.FolderNameKeyCrc) +
         ", EcrcId = " + ZeroToNull(std::to_string(Row.EntryIdCrc)) + ", ";
}

void TBtrTableFolder::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("");
  Trace(std::string("TBtrTableFolder.Add; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  Trace("TBtrTableFolder.Add; Folder.FolderId: " + std::to_string(Row.FolderId) +
        "; Foldername: " + Utf16ToUtf8(Row.FolderName));

  SetKeyNumber(eKeyId);
  TrBtrRecFolder Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());

  const int32_t iOldId = Row.FolderId;
  if (FIsSqlEnabled) {
    const std::string sQuery =
        "INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
        (Row.FolderId == 0 ? std::string("NULL") : std::to_string(Row.FolderId)) + ", " +
        std::to_string(Row.ParentFolderId) + ", " + std::to_string(Row.FolderNameKeyCrc) + ", " +
        ZeroToNull(std::to_string(Row.EntryIdCrc)) + ", " + "?, ? " + ");";
    Trace("TBtrTableFolder.Add sQueryBlob: " + sQuery);
    DoAddVariable(sQuery, Record.data(), static_cast<int32_t>(Rec.VLength), std::move(pBuffer));
  } else {
    DoAddVariable(Record.data(), static_cast<int32_t>(Rec.VLength), std::move(pBuffer));
  }
  if (FRawResult != 0) return;
  Row.HasVData = true;
  Row.FolderId = FIsSqlEnabled ? GetLastInsertRowId()
                               : static_cast<int32_t>(TBtrRecBytes::GetU32(Record.data()));
  Trace("TBtrTableFolder.Add; FolderId BEFORE add: " + std::to_string(iOldId) +
        "; FolderId AFTER add: " + std::to_string(Row.FolderId));
}

void TBtrTableFolder::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                            TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                            TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("");
  Trace(std::string("TBtrTableFolder.Read2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; eKeyId: \"" + std::to_string(eKeyId) +
        "\"; IsSqlEnabled: " + BoolText(FIsSqlEnabled) + "; eReadMode: " +
        std::to_string(eReadMode) + "; eReadModeSql: " + std::to_string(eReadModeSql));

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  Trace("TBtrTableFolder before Read2 DbData.FolderId: " + std::to_string(Row.FolderId) +
        "; FSqlWhereCondition: " + SqlTable.FSqlWhereCondition +
        "; FSqlLimitOffsetCondition: " + SqlTable.FSqlLimitOffsetCondition);

  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  std::unique_ptr<uint8_t[]> pBuffer;
  std::array<const uint8_t*, C_VFields> Fields{};
  std::array<uint16_t, C_VFields> Lengths{};
  int32_t iPrimaryKey = 0;
  if (FIsSqlEnabled) {
    Trace("TBtrTableFolder.Read2 Size of rRec: " + std::to_string(FRecBufferLength));
    DoReadVariable2(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, pBuffer,
                    Fields, Lengths, SqlTable);
  } else {
    DoReadVariable(Record.data(), eReadMode, eLockMode, pBuffer, Fields, Lengths);
  }
  if (FRawResult != 0) return;
  BuildFixedData(TrBtrRecFolder::Unpack(Record.data()), Row);
  BuildVariableData(Row, Fields.data(), Lengths.data(), false);
  if (FIsSqlEnabled) Row.FolderId = iPrimaryKey;
  TraceAfterRead("TBtrTableFolder.Read2 After Read DbData.FolderId: ", Row);
}

void TBtrTableFolder::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace(std::string("TBtrTableFolder.ReadFixed2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  Trace("TBtrTableFolder.ReadFixed2 eReadMode: " + std::to_string(eReadMode));

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  int32_t iPrimaryKey = 0;
  if (FIsSqlEnabled)
    DoReadFixed2(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  else
    DoReadFixed(Record.data(), eReadMode, eLockMode);
  if (FRawResult != 0) return;
  BuildFixedData(TrBtrRecFolder::Unpack(Record.data()), Row);
  if (FIsSqlEnabled) Row.FolderId = iPrimaryKey;
  TraceAfterRead("TBtrTableFolder.ReadFixed After Read DbData.FolderId: ", Row);
}

void TBtrTableFolder::ReadKey2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                               TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace(std::string("TBtrTableFolder.ReadKey2; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  Trace("TBtrTableFolder.ReadKey2 eReadMode: " + std::to_string(eReadMode));

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  if (FIsSqlEnabled) {
    DoReadKey2(eReadModeSql, eReadMode, SqlTable);
  } else {
    DoReadKey(eReadMode);
    if (FRawResult == 0) GetKeyBuffer(Row, eKeyId);
  }
}

void TBtrTableFolder::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  if (!Row.HasVData) RaiseExceptionNoVData();
  Trace(std::string("TBtrTableFolder.Update; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  Trace("TBtrTableFolder.Update; Folder.FolderId: " + std::to_string(Row.FolderId) +
        "; Foldername: " + Utf16ToUtf8(Row.FolderName) + "; eKeyId: \"" +
        std::to_string(eKeyId) + "\"");

  const int32_t iPrevVLength = Row.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecFolder Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    const std::string sQuery = "UPDATE " + FTable + " SET " + KeyColumnAssignments(Row) +
                               "FField = ?, VField = ?" +
                               Format(" WHERE (FId = %d)", {Row.FolderId}) + ";";
    Trace("TBtrTableFolder.Update sUpdateQueryBlob: " + sQuery);
    DoUpdateVariable(sQuery, Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
  } else {
    DoUpdateVariable(Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
  }
  Trace("TBtrTableFolder.Update rRec.FolderId: " + std::to_string(Rec.FolderId));
  Trace("TBtrTableFolder.Update DbData.FolderId: " + std::to_string(Row.FolderId));
}

void TBtrTableFolder::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace(std::string("TBtrTableFolder.UpdateFixed; CatalogSqlDb.IsTransactionOpen: ") +
        BoolText(SqlTransactionOpen()) + "; IsSqlEnabled: " + BoolText(FIsSqlEnabled));
  Trace("TBtrTableFolder.UpdateFixed; Folder.FolderId: " + std::to_string(Row.FolderId) +
        "; Foldername: " + Utf16ToUtf8(Row.FolderName) + "; eKeyId: \"" +
        std::to_string(eKeyId) + "\"");

  SetKeyNumber(eKeyId);
  TrBtrRecFolder Rec;
  BuildFixedRec(Row, Rec);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    const std::string sQuery = "UPDATE " + FTable + " SET " + KeyColumnAssignments(Row) +
                               "FField = ?" + Format(" WHERE (FId = %d)", {Row.FolderId}) + ";";
    Trace("TBtrTableFolder.UpdateFixed sUpdateFixedQueryBlob: " + sQuery);
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecFolder::C_FixedLength);
  } else {
    // Everything but VLength: the stored variable part stays.
    DoUpdateFixed(Record.data(), TrBtrRecFolder::C_FixedLength - 4);
  }
  Trace("TBtrTableFolder.UpdateFixed rRec.FolderId: " + std::to_string(Rec.FolderId));
  Trace("TBtrTableFolder.UpdateFixed DbData.FolderId: " + std::to_string(Row.FolderId));
}

void TBtrTableFolder::TxnFolderLoadAll(TBtrFolderLoadTarget& Folders,
                                       const std::string& sNameFormat) {
  bSqlLogic = FIsSqlLogging;
  Trace("");
  Trace("TBtrTableFolder.TxnFolderLoadAll ENTERED");

  TSQLiteTable Cursor;
  TDbDataFolder Row;
  TeDbReadSql eReadModeSql = dbReadSqlFirst;
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  for (;;) {
    InitializeResultFlags();
    SetKeyBuffer(Row, dbFolderPrimaryKey, dbReadGreater, eReadModeSql, Cursor);
    std::unique_ptr<uint8_t[]> pBuffer;
    std::array<const uint8_t*, C_VFields> Fields{};
    std::array<uint16_t, C_VFields> Lengths{};
    int32_t iPrimaryKey = 0;
    if (FIsSqlEnabled)
      DoReadVariable2(eReadModeSql, iPrimaryKey, Record.data(), dbReadGreater, dbNoLock, pBuffer,
                      Fields, Lengths, Cursor);
    else
      DoReadVariable(Record.data(), dbReadGreater, dbNoLock, pBuffer, Fields, Lengths);
    if (FRawResult != 0) break;
    BuildFixedData(TrBtrRecFolder::Unpack(Record.data()), Row);
    BuildVariableData(Row, Fields.data(), Lengths.data(), true);
    if (FIsSqlEnabled) Row.FolderId = iPrimaryKey;
    TraceAfterRead("TBtrTableFolder.TxnFolderLoadAll After Read DbData.FolderId: ", Row);
    Folders.DataLoadFolder(Row, sNameFormat);
    eReadModeSql = dbReadSqlNext;
  }
}
