#include "ZuS/App/AppFolder.h"

#include <array>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

constexpr char rsParentFolderNotFound[] = "Parent folder not found.";
constexpr char rsCannotSetFolderType[] = "Cannot set folder type";
// A name folder's name from its parts: last name, then ",", first name, " ", middle name,
// "-", organisation, each separator only where something precedes it.
constexpr char C_NameFolderFormat[] = "+2,0 1-3";

// The reflected IEEE 802.3 table (polynomial 0xEDB88320). Name keys are stored, so the exact
// register matters: started with all bits set, never inverted at the end.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t N = 0; N < 256; ++N) {
    uint32_t C = N;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    Table[N] = C;
  }
  return Table;
}
constexpr std::array<uint32_t, 256> C_Crc32Table = MakeCrc32Table();

uint32_t Crc32RegisterUtf16(const std::u16string& Text) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (char16_t Ch : Text) {
    const uint16_t W = static_cast<uint16_t>(Ch);
    const uint8_t Bytes[2] = {static_cast<uint8_t>(W & 0xFF), static_cast<uint8_t>(W >> 8)};
    for (uint8_t B : Bytes) Crc = C_Crc32Table[(Crc ^ B) & 0xFF] ^ (Crc >> 8);
  }
  return Crc;
}

TDbTable& FolderTable(TDbTables& Tables) {
  if (!Tables.Folder) throw ELumException("Assertion failure");
  return *Tables.Folder;
}

TeZuCountDisplay DefaultCountDisplay() {
  switch (TZuConfiguration::Instance().OptionsDefaultFolderCount().AsInteger()) {
    case 0:
      return zuDisplayUnreadCount;
    case 1:
      return zuDisplayTotalCount;
    default:
      return zuDisplayBothCounts;
  }
}

// The rule that deletes an empty auto-created folder in place of writing it.
bool AutoDeleteApplies(const TDbDataFolder& F) {
  if (F.FolderId < 1000 || F.VisibleShortcuts != 0) return false;
  if ((F.FolderType == zuMonthFolder || F.FolderType == zuAttachFolder) && F.HotType == zuNotHot)
    return true;
  if ((F.FolderType == zuCorrespFolder || F.FolderType == zuBulkFolder) && F.ModifyDateTime == 0)
    return true;
  if (teZuCategoryFolders.Contains(F.FolderType) && F.ModifyDateTime == 0) return true;
  return F.DeleteWhenEmpty;
}

}  // namespace

void TAppFolder::SetNameCrc(TDbDataFolder& Folder) {
  std::u16string_view Name(Folder.FolderName);
  if (Name.size() > C_MaxNameKeyChars) Name = Name.substr(0, C_MaxNameKeyChars);
  Folder.FolderNameKey = WideLower(Name);
  Folder.FolderNameKeyCrc = static_cast<int32_t>(Crc32RegisterUtf16(Folder.FolderNameKey));
}

void TAppFolder::SetCalculatedFields(TDbDataFolder& Folder) {
  if (teZuNameFolders.Contains(Folder.FolderType))
    Folder.FolderName =
        FormatName(C_NameFolderFormat, Folder.FirstName, Folder.MiddleName, Folder.LastName,
                   Folder.NamePrefix, Folder.NameSuffix, Folder.OrganizationName);
  SetNameCrc(Folder);
}

bool TAppFolder::ReadPK(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                        TeAppHandling eHandling) {
  TDbTable& Table = FolderTable(Tables);
  TSQLiteTable Cursor;
  Table.Read2(Folder, dbFolderPrimaryKey, dbReadEqual, eLockMode, dbReadSqlPK, Cursor);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException)
    throw EZuErrorFolderNotFound(
        Format(rsZuErrorFolderNotFound, {Folder.FolderId, Utf16ToUtf8(Folder.FolderName)}));
  return false;
}

bool TAppFolder::ReadParent(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                            TeAppHandling eHandling) {
  if (Folder.FolderId == 0) return false;
  if (ReadPK(Tables, Folder, eLockMode, appNoException)) return true;
  if (eHandling == appException) throw ELumError(rsParentFolderNotFound);
  return false;
}

bool TAppFolder::FindByFolderName(TDbTables& Tables, int32_t iParentFolderId,
                                  const TteZuFolderType& Types, const std::u16string& sFolderName,
                                  TDbDataFolder& Folder) {
  TDbTable& Table = FolderTable(Tables);
  Folder.FolderName = sFolderName;
  SetNameCrc(Folder);
  const std::u16string Key = Folder.FolderNameKey;
  const int32_t iCrc = Folder.FolderNameKeyCrc;

  // Rows that share the checksum follow one another on the name key; the exact key decides
  // between names whose checksums collide.
  TSQLiteTable Cursor;
  Table.Read2(Folder, dbFolderNameKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Folder.FolderNameKeyCrc == iCrc) {
    const bool bParentMatches = iParentFolderId == 0 || Folder.ParentFolderId == iParentFolderId;
    const bool bTypeMatches = Types.Empty() || Types.Contains(Folder.FolderType);
    if (bParentMatches && bTypeMatches && Folder.FolderNameKey == Key) return true;
    Table.Read2(Folder, dbFolderNameKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  Folder = TDbDataFolder();
  Folder.FolderName = sFolderName;
  SetNameCrc(Folder);
  return false;
}

int32_t TAppFolder::FindByFolderName(TDbTables& Tables, int32_t iParentFolderId,
                                     const TteZuFolderType& Types,
                                     const std::u16string& sFolderName) {
  TDbDataFolder Match;
  return FindByFolderName(Tables, iParentFolderId, Types, sFolderName, Match) ? Match.FolderId : 0;
}

void TAppFolder::Add(TDbTables& Tables, TDbDataFolder& Folder,
                     TeAppDuplicateHandling eDuplicateHandling,
                     const TteZuFolderType& DuplicateTypes) {
  TDbTable& Table = FolderTable(Tables);

  Folder.HasVData = true;
  SetCalculatedFields(Folder);
  Folder.RowVersion = 0;
  Folder.SummaryNameDisplay = zuSummaryDisplayOriginalName;
  if (!Folder.CountDisplayPreset) Folder.CountDisplay = DefaultCountDisplay();
  if (Folder.SummarySortColumn == zuscNone) {
    Folder.SummarySortColumn = zuscDateTime;
    Folder.SummarySortDirection = zuSortDescending;
  }

  TDbDataFolder Parent;
  Parent.FolderId = Folder.ParentFolderId;
  if (ReadParent(Tables, Parent, dbLockWait, appException)) {
    if (Folder.PromotionState == zuStateNone) Folder.PromotionState = Parent.PromotionState;
    if (Folder.FolderType == zuNoFolder) {
      if (teZuOutlookSubtree.Contains(Parent.FolderType))
        Folder.FolderType = zuSyncUserFolder;
      else if (teZuSearchSubtree.Contains(Parent.FolderType))
        Folder.FolderType = zuSavedSearchFolder;
      else
        throw ELumException(rsCannotSetFolderType);
    }
  }

  int32_t iDuplicateParent = -1;
  switch (eDuplicateHandling) {
    case appNoDuplicateSiblings:
      iDuplicateParent = Folder.ParentFolderId;
      break;
    case appNoDuplicatesAnywhere:
      iDuplicateParent = 0;
      break;
    case appDuplicatesAllowed:
      break;
    default:
      throw ELumException("Assertion failure");
  }
  if (iDuplicateParent >= 0) {
    TDbDataFolder Match;
    if (FindByFolderName(Tables, iDuplicateParent, DuplicateTypes, Folder.FolderName, Match))
      throw EZuErrorDuplicateFolderName(rsZuErrorDuplicateFolderName);
  }

  Table.Add(Folder, dbFolderPrimaryKey);
  // The insert ignores a row whose id is taken: the folder exists already (renamed, so the
  // name test did not see it). That is a duplicate, never success.
  if (Table.FAlreadyExists) throw EZuErrorDuplicateFolderName(rsZuErrorDuplicateFolderName);
  Table.CheckResult();
}

void TAppFolder::Update(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId,
                        bool bAutoDelete) {
  TDbTable& Table = FolderTable(Tables);
  if (bAutoDelete && AutoDeleteApplies(Folder))
    throw ELumException("TAppFolder.Update: deleting an empty folder is not available");

  if (Folder.HasVData) {
    SetCalculatedFields(Folder);
    Table.Update(Folder, eKeyId);
  } else {
    Table.UpdateFixed(Folder, eKeyId);
  }
  if (Table.FAlreadyExists) throw EZuErrorDuplicateFolderName(rsZuErrorDuplicateFolderName);
  Table.CheckResult();
}

void TAppFolder::ClearFolderShortcutCounts(TDbTables& /*Tables*/, TDbDataFolder& Folder) {
  Folder.VisibleShortcuts = 0;
  Folder.UnreadShortcuts = 0;
  Folder.CorrespondentShortcuts = 0;
  Folder.UnreadCorrespShortcuts = 0;
  Folder.ActiveShortcuts = 0;
}
