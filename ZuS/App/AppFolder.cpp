/*
 * Finds the catalog's folder rows by id, name key, entry id or parent, adds, renames, moves,
 * clones and deletes them, and keeps their shortcut counts and dates. Add, Update and
 * DeleteFolderRow first drop the kept look-ups that the write may falsify, then run the SQL, check
 * the table's result and queue an event. Name searches rest on the lower-cased key and checksum
 * from SetNameCrc, so both are derived again whenever a row is written with its texts. Deletions
 * and moves begin with the writer lock, which needs an open transaction. Kept look-ups belong to
 * one thread and answer only while a batch is active.
 */
#include "ZuS/App/AppFolder.h"

#include <unicode/dtfmtsym.h>
#include <unicode/unistr.h>

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumRegAssoc.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Tables/BtrTableFolder.h"

namespace {

constexpr char rsParentFolderNotFound[] = "Parent folder not found.";
constexpr char rsCannotSetFolderType[] = "Cannot set folder type";
constexpr char rsSameSourceAndDestination[] = "The source and destination folders are the same.";
constexpr char rsFolderCannotBeDeleted[] = "This folder cannot be deleted.";
constexpr char rsSoftwareErrorPrefix[] = "Software error - ";
constexpr char rsUnsupportedFolderClone[] = "Unsupported folder clone.";
// A name folder's name from its parts: last name, then ",", first name, " ", middle name,
// "-", organisation, each separator only where something precedes it.
constexpr char C_NameFolderFormat[] = "+2,0 1-3";

// The reflected IEEE 802.3 table (polynomial 0xEDB88320). Name keys are stored, so the exact
// register matters: started with all bits set, never inverted at the end.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t N = 0; N < 256; ++N) {
    uint32_t C = N;
    // Each of the eight rounds shifts one bit out and folds the polynomial in when that bit was
    // set: 128 is down to 1 after seven rounds, and the eighth makes its entry 0xEDB88320.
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
    // The low byte goes first whatever the machine's byte order, so "A" feeds 0x41 and then 0x00;
    // another order would no longer match the checksums already stored. An empty text keeps the
    // start value, which is -1 as a signed key.
    const uint8_t Bytes[2] = {static_cast<uint8_t>(W & 0xFF), static_cast<uint8_t>(W >> 8)};
    for (uint8_t B : Bytes) Crc = C_Crc32Table[(Crc ^ B) & 0xFF] ^ (Crc >> 8);
  }
  return Crc;
}

TDbTable& RequireTable(TDbTable* Table) {
  if (!Table) throw ELumException("Assertion failure");
  return *Table;
}
TDbTable& FolderTable(TDbTables& Tables) { return RequireTable(Tables.Folder); }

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
  // Neither a folder below the first user id nor one with visible shortcuts is removed by this
  // rule. An empty month folder goes when it is not hot, an empty correspondence folder while its
  // ModifyDateTime is 0; a folder that fails its type's test can still go by its own
  // DeleteWhenEmpty flag.
  if (F.FolderId < TAppFolder::C_FirstUserFolderId || F.VisibleShortcuts != 0) return false;
  if ((F.FolderType == zuMonthFolder || F.FolderType == zuAttachFolder) && F.HotType == zuNotHot)
    return true;
  if ((F.FolderType == zuCorrespFolder || F.FolderType == zuBulkFolder) && F.ModifyDateTime == 0)
    return true;
  if (teZuCategoryFolders.Contains(F.FolderType) && F.ModifyDateTime == 0) return true;
  return F.DeleteWhenEmpty;
}

void QueueFolderEvent(TDbTables& Tables, TeZuEvent eEvent, const TDbDataFolder& Folder) {
  if (Tables.EventQueue) Tables.EventQueue->QueueFolderEvent(eEvent, Folder);
}
void QueueUniqueFolderEvent(TDbTables& Tables, TeZuEvent eEvent, const TDbDataFolder& Folder) {
  if (Tables.EventQueue) Tables.EventQueue->QueueUniqueFolderEvent(eEvent, Folder);
}

// ---- Look-ups kept for a batch (TAppFolder::BeginBatchLookups) ----

// The fields of a folder row that decide whether a look-up by name or by entry id finds it,
// besides its texts (which only a write with texts changes).
struct TrFolderLookupKeys {
  TeZuFolderType FolderType = zuNoFolder;
  int32_t ParentFolderId = 0;
  int32_t NameKeyCrc = 0;
  uint32_t StoreId = 0;
  int32_t EntryIdCrc = 0;

  // The braces fill the members by position, so a new member needs its value at the same place
  // here. BeforeFixedWrite compares two of these to see whether a write moves or retypes a folder
  // that was given as an answer.
  static TrFolderLookupKeys Of(const TDbDataFolder& F) {
    return {F.FolderType, F.ParentFolderId, F.FolderNameKeyCrc, F.StoreId, F.EntryIdCrc};
  }
  bool operator==(const TrFolderLookupKeys&) const = default;
};

// A kept look-up by name: the question (parent, 0 for any; folder types, empty for any; the
// name key and its checksum) and the id found.
struct TrNameLookup {
  int32_t ParentFolderId = 0;
  TteZuFolderType Types;
  int32_t NameKeyCrc = 0;
  int32_t FolderId = 0;
};

// A kept look-up by entry id, keyed by the store id and the entry id's bytes.
struct TrEntryIdLookup {
  uint32_t StoreId = 0;
  int32_t EntryIdCrc = 0;
  int32_t FolderId = 0;
};

// Remembers folder ids and fixed rows already read. Only hits are kept: 0 from a Find method means
// "not kept", and the caller then asks the table, so a folder added after a miss is still found.
// The two checksum sets are quick filters for writes, and FAnswers holds the keyed fields of each
// folder given as an answer. The containers describe one another and must be filled and cleared
// together, or BeforeFixedWrite would let a stale answer stand.
class TBatchLookups {
 public:
  bool Active() const { return FActive; }
  void SetActive(bool bActive) { FActive = bActive; }
  // Name keys are counted, not questions: one name asked under two parents counts once.
  size_t Count() const { return FNames.size() + FEntryIds.size() + FRows.size(); }

  int32_t FindName(const std::u16string& Key, int32_t iParentFolderId,
                   const TteZuFolderType& Types) const {
    const auto It = FNames.find(Key);
    if (It == FNames.end()) return 0;
    // One key can hold several questions, and only the identical one matches: an answer for parent
    // 0 (any) is not used for parent 12, because the first match anywhere need not lie under 12.
    for (const TrNameLookup& L : It->second)
      if (L.ParentFolderId == iParentFolderId && L.Types == Types) return L.FolderId;
    return 0;
  }
  void KeepName(const std::u16string& Key, int32_t iParentFolderId, const TteZuFolderType& Types,
                const TDbDataFolder& Found) {
    FNames[Key].push_back({iParentFolderId, Types, Found.FolderNameKeyCrc, Found.FolderId});
    FNameCrcs.insert(Found.FolderNameKeyCrc);
    FAnswers[Found.FolderId] = TrFolderLookupKeys::Of(Found);
  }

  int32_t FindEntryId(const std::string& Key) const {
    const auto It = FEntryIds.find(Key);
    return It == FEntryIds.end() ? 0 : It->second.FolderId;
  }
  void KeepEntryId(const std::string& Key, const TDbDataFolder& Found) {
    FEntryIds[Key] = {Found.StoreId, Found.EntryIdCrc, Found.FolderId};
    FEntryIdCrcs.insert(Found.EntryIdCrc);
    FAnswers[Found.FolderId] = TrFolderLookupKeys::Of(Found);
  }

  const TrBtrRecFolder* FindRow(int32_t iFolderId) const {
    const auto It = FRows.find(iFolderId);
    return It == FRows.end() ? nullptr : &It->second;
  }
  void KeepRow(const TDbDataFolder& Row) {
    TrBtrRecFolder Rec;
    TBtrTableFolder::BuildFixedRec(Row, Rec);
    Rec.VLength = static_cast<uint32_t>(Row.VLength);
    FRows[Row.FolderId] = Rec;
  }

  // Before the fixed part of Row is written (its texts stay): its kept read goes; so does
  // everything when the write could change a kept answer. A look-up's answer is the first row
  // in its index's order that matches it; a write of one row leaves every other row as it was,
  // so it changes the answer only when the row is the answer (and its keyed fields change) or
  // when the row matches the look-up once written.
  void BeforeFixedWrite(const TDbDataFolder& Row) {
    FRows.erase(Row.FolderId);
    if (FAnswers.empty()) return;
    if (const auto It = FAnswers.find(Row.FolderId); It != FAnswers.end()) {
      // The row is itself an answer. If only its counts or dates change, its keyed fields compare
      // equal and all answers stay; if its parent, type, store or a checksum changes, the answers
      // go.
      if (!(It->second == TrFolderLookupKeys::Of(Row))) Clear();
      return;
    }
    // The row was not an answer but may become one. If "Plans" was asked under parent 0 and a row
    // with that checksum is about to be written with an accepted type, it could now come first, so
    // everything is dropped. Names that merely share the checksum cost a needless clear, never a
    // wrong answer.
    if (FNameCrcs.contains(Row.FolderNameKeyCrc))
      for (const auto& [Key, Lookups] : FNames)
        for (const TrNameLookup& L : Lookups)
          if (L.NameKeyCrc == Row.FolderNameKeyCrc &&
              (L.ParentFolderId == 0 || L.ParentFolderId == Row.ParentFolderId) &&
              (L.Types.Empty() || L.Types.Contains(Row.FolderType))) {
            // Clear empties the maps these loops are walking, so the return has to follow at once.
            Clear();
            return;
          }
    if (FEntryIdCrcs.contains(Row.EntryIdCrc))
      for (const auto& [Key, L] : FEntryIds)
        if (L.EntryIdCrc == Row.EntryIdCrc && L.StoreId == Row.StoreId) {
          Clear();
          return;
        }
  }

  void Clear() {
    FNames.clear();
    FNameCrcs.clear();
    FEntryIds.clear();
    FEntryIdCrcs.clear();
    FAnswers.clear();
    FRows.clear();
  }

 private:
  bool FActive = false;
  std::unordered_map<std::u16string, std::vector<TrNameLookup>> FNames;  // by name key
  std::unordered_set<int32_t> FNameCrcs;
  std::unordered_map<std::string, TrEntryIdLookup> FEntryIds;
  std::unordered_set<int32_t> FEntryIdCrcs;
  std::unordered_map<int32_t, TrFolderLookupKeys> FAnswers;  // every id a look-up answered
  std::unordered_map<int32_t, TrBtrRecFolder> FRows;         // ReadFixedPKKept's rows
};

// Each thread its own: only a batch's filing thread makes them active, and only its own writes
// can reach its transaction.
thread_local TBatchLookups tBatchLookups;

// Every folder write but a fixed part's makes all kept answers doubtful.
void ForgetAllLookups() { tBatchLookups.Clear(); }

std::string EntryIdLookupKey(uint32_t StoreId, const std::string& EntryId) {
  // The store id takes a fixed number of bytes at the front, so two different pairs of store and
  // entry id cannot run together into the same key. The bytes are compared exactly; another
  // spelling of an entry id that the store would call equal simply gets an entry of its own.
  std::string Key(sizeof(StoreId), '\0');
  std::memcpy(Key.data(), &StoreId, sizeof(StoreId));
  return Key + EntryId;
}

[[noreturn]] void RaiseNotFound(const TDbDataFolder& Folder) {
  throw EZuErrorFolderNotFound(
      Format(rsZuErrorFolderNotFound, {Folder.FolderId, Utf16ToUtf8(Folder.FolderName)}));
}

// Whether the folder has at least one shortcut (the first of its folder key).
bool HasShortcut(TDbTables& Tables, int32_t iFolderId) {
  TDbTable& Shortcuts = RequireTable(Tables.Shortcut);
  TDbDataShortcut Row;
  Row.FolderId = iFolderId;
  TSQLiteTable Cursor;
  // A greater read can land on a later folder's shortcut: for folder 12 without any it may return
  // one of folder 13. The comparison of ids afterwards is therefore part of the test.
  Shortcuts.ReadFixed2(Row, dbShortcutFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst, Cursor);
  return !Shortcuts.CheckResultEofNotFound() && Row.FolderId == iFolderId;
}

// Whether the folder still has an address row.
bool HasAddress(TDbTables& Tables, int32_t iFolderId) {
  if (!Tables.Address) return false;
  TDbDataAddress Row;
  Row.FolderId = iFolderId;
  TSQLiteTable Cursor;
  Tables.Address->ReadFixed2(Row, dbAddressFolderKey, dbReadGreater, dbNoLock, dbReadSqlFirst,
                             Cursor);
  return !Tables.Address->CheckResultEofNotFound() && Row.FolderId == iFolderId;
}

// Removes the folder's row and tells the client; steps shared by both deletions.
void DeleteFolderRow(TDbTables& Tables, TDbDataFolder& Folder) {
  // Does no checks of its own: the callers hold the writer lock and have established that nothing
  // depends on the folder. Folder must be the row as read, since its type decides whether the name
  // cache is told. The delete condition has to be set before Delete, which runs with it.
  TDbTable& Table = FolderTable(Tables);
  ForgetAllLookups();
  Table.FSqlDeleteCondition = Format(" WHERE (FId = %d)", {Folder.FolderId});
  Table.Delete(true, false);
  Table.CheckResult();
  QueueUniqueFolderEvent(Tables, zuEventFolderDelete, Folder);
  if (teZuNameFolders.Contains(Folder.FolderType) && Tables.NameCache)
    Tables.NameCache->DeleteName(Folder.FolderId);
}

// The children of a folder in parent-key order (whole rows).
std::vector<TDbDataFolder> ReadChildren(TDbTables& Tables, int32_t iParentFolderId) {
  std::vector<TDbDataFolder> Children;
  // The list is complete and the cursor gone before the caller acts on it, so PushPromotionState
  // can write these rows without disturbing a walk along the parent key.
  TDbDataFolder Row;
  Row.ParentFolderId = iParentFolderId;
  TSQLiteTable Cursor;
  TAppFolder::Read(Tables, Row, dbFolderParentFolderKey, dbReadEqual, dbNoLock, appNoException,
                   dbReadSqlFirst, Cursor);
  while (!FolderTable(Tables).GetEofNotFound() && Row.ParentFolderId == iParentFolderId) {
    Children.push_back(Row);
    TAppFolder::Read(Tables, Row, dbFolderParentFolderKey, dbReadNext, dbNoLock, appNoException,
                     dbReadSqlNext, Cursor);
  }
  return Children;
}

// Gives every descendant of the folder the promotion state: each child's own branch first,
// then the child itself.
void PushPromotionState(TDbTables& Tables, int32_t iFolderId, TeZuPromotionState eState) {
  for (const TDbDataFolder& Child : ReadChildren(Tables, iFolderId)) {
    PushPromotionState(Tables, Child.FolderId, eState);
    TDbDataFolder Row;
    Row.FolderId = Child.FolderId;
    TAppFolder::ReadPK(Tables, Row, dbLockWait, appException);
    Row.PromotionState = eState;
    // Without auto-delete, because with it an empty month folder would be deleted merely for being
    // handed a new promotion state.
    TAppFolder::Update(Tables, Row, dbFolderPrimaryKey, false);
  }
}

std::u16string NumberedName(const std::u16string& sBase, int32_t iInstance) {
  return sBase + Utf8ToUtf16(Format(" %d", {iInstance}));
}

// The name look-up of FindByFolderName, passing over the row of iExceptFolderId (0: none), so
// that a folder never takes its own name for a taken one.
bool FindByNameExcept(TDbTables& Tables, int32_t iParentFolderId, const TteZuFolderType& Types,
                      const std::u16string& sFolderName, int32_t iExceptFolderId,
                      TDbDataFolder& Folder) {
  TDbTable& Table = FolderTable(Tables);
  // Folder carries the question in and receives every row read, so the wanted key and checksum are
  // copied out before the first read overwrites them.
  Folder.FolderName = sFolderName;
  TAppFolder::SetNameCrc(Folder);
  const std::u16string Key = Folder.FolderNameKey;
  const int32_t iCrc = Folder.FolderNameKeyCrc;

  // Rows that share the checksum follow one another on the name key; the exact key decides
  // between names whose checksums collide.
  TSQLiteTable Cursor;
  Table.Read2(Folder, dbFolderNameKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Folder.FolderNameKeyCrc == iCrc) {
    const bool bParentMatches = iParentFolderId == 0 || Folder.ParentFolderId == iParentFolderId;
    const bool bTypeMatches = Types.Empty() || Types.Contains(Folder.FolderType);
    if (bParentMatches && bTypeMatches && Folder.FolderNameKey == Key &&
        (iExceptFolderId == 0 || Folder.FolderId != iExceptFolderId))
      return true;
    Table.Read2(Folder, dbFolderNameKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  // After a miss Folder may hold some other folder's row. It is reset to the name, key and
  // checksum that were asked for, so that a caller cannot mistake the last row read for a match.
  Folder = TDbDataFolder();
  Folder.FolderName = sFolderName;
  TAppFolder::SetNameCrc(Folder);
  return false;
}

}  // namespace

// ---- TApp ---------------------------------------------------------------------------------------

void TApp::ValidateCopy(int32_t iSourceFolderId, TeZuFolderType, int32_t iDestinationFolderId,
                        TeZuFolderType, TeZuCidType) {
  if (iSourceFolderId == iDestinationFolderId) throw ELumMessage(rsSameSourceAndDestination);
}

void TApp::ValidateMove(int32_t iSourceFolderId, TeZuFolderType, int32_t iDestinationFolderId,
                        TeZuFolderType, TeZuCidType) {
  if (iSourceFolderId == iDestinationFolderId) throw ELumMessage(rsSameSourceAndDestination);
}

void TApp::TraceEntered(const char* sClassAndOperation) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(std::string(sClassAndOperation) + " ENTERED");
}

// ---- Calculated fields ----------------------------------------------------------------------------

void TAppFolder::SetNameCrc(TDbDataFolder& Folder) {
  std::u16string_view Name(Folder.FolderName);
  // The cut comes before the lower-casing, and FindByFolderName must cut in the same order for its
  // kept keys to agree. Names that differ only beyond C_MaxNameKeyChars, or only in case, have the
  // same key and count as the same name.
  if (Name.size() > C_MaxNameKeyChars) Name = Name.substr(0, C_MaxNameKeyChars);
  Folder.FolderNameKey = WideLower(Name);
  Folder.FolderNameKeyCrc = static_cast<int32_t>(Crc32RegisterUtf16(Folder.FolderNameKey));
}

void TAppFolder::SetCalculatedFields(TDbDataFolder& Folder) {
  // Whatever name the caller put into a name folder is replaced by the one built from its parts.
  // This has to happen before SetNameCrc, or the key would belong to the old name.
  if (teZuNameFolders.Contains(Folder.FolderType))
    Folder.FolderName =
        FormatName(C_NameFolderFormat, Folder.FirstName, Folder.MiddleName, Folder.LastName,
                   Folder.NamePrefix, Folder.NameSuffix, Folder.OrganizationName);
  SetNameCrc(Folder);
}

// ---- Reads ----------------------------------------------------------------------------------------

bool TAppFolder::Read(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId,
                      TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                      TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  // SqlTable holds the position between calls: a walk starts with dbReadSqlFirst and must pass the
  // same cursor with each dbReadSqlNext. The end of the rows and a row not found both give false,
  // or raise under appException.
  TDbTable& Table = FolderTable(Tables);
  Table.Read2(Folder, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) RaiseNotFound(Folder);
  return false;
}

bool TAppFolder::ReadFixed(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId,
                           TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                           TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  TDbTable& Table = FolderTable(Tables);
  Table.ReadFixed2(Folder, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) RaiseNotFound(Folder);
  return false;
}

bool TAppFolder::ReadPK(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                        TeAppHandling eHandling) {
  TSQLiteTable Cursor;
  return Read(Tables, Folder, dbFolderPrimaryKey, dbReadEqual, eLockMode, eHandling, dbReadSqlPK,
              Cursor);
}

bool TAppFolder::ReadFixedPK(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                             TeAppHandling eHandling) {
  TSQLiteTable Cursor;
  return ReadFixed(Tables, Folder, dbFolderPrimaryKey, dbReadEqual, eLockMode, eHandling,
                   dbReadSqlPK, Cursor);
}

bool TAppFolder::ReadParent(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                            TeAppHandling eHandling) {
  // Id 0 stands for "no parent" and gives false even with appException; only an id whose row is
  // not there raises. Callers that climb the tree therefore have to notice the top themselves.
  if (Folder.FolderId == 0) return false;
  if (ReadPK(Tables, Folder, eLockMode, appNoException)) return true;
  if (eHandling == appException) throw ELumError(rsParentFolderNotFound);
  return false;
}

bool TAppFolder::ReadParentFixed(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                                 TeAppHandling eHandling) {
  if (Folder.FolderId == 0) return false;
  if (ReadFixedPK(Tables, Folder, eLockMode, appNoException)) return true;
  if (eHandling == appException) throw ELumError(rsParentFolderNotFound);
  return false;
}

bool TAppFolder::FindByFolderName(TDbTables& Tables, int32_t iParentFolderId,
                                  const TteZuFolderType& Types, const std::u16string& sFolderName,
                                  TDbDataFolder& Folder) {
  return FindByNameExcept(Tables, iParentFolderId, Types, sFolderName, 0, Folder);
}

int32_t TAppFolder::FindByFolderName(TDbTables& Tables, int32_t iParentFolderId,
                                     const TteZuFolderType& Types,
                                     const std::u16string& sFolderName) {
  if (!tBatchLookups.Active()) {
    TDbDataFolder Match;
    return FindByFolderName(Tables, iParentFolderId, Types, sFolderName, Match) ? Match.FolderId
                                                                                : 0;
  }
  // The table compares the name key (the name lower-cased, cut as the key is), so the kept
  // answer is keyed by it too.
  std::u16string_view Name(sFolderName);
  if (Name.size() > C_MaxNameKeyChars) Name = Name.substr(0, C_MaxNameKeyChars);
  const std::u16string Key = WideLower(Name);
  if (const int32_t iKept = tBatchLookups.FindName(Key, iParentFolderId, Types)) return iKept;
  TDbDataFolder Match;
  if (!FindByFolderName(Tables, iParentFolderId, Types, sFolderName, Match)) return 0;
  tBatchLookups.KeepName(Key, iParentFolderId, Types, Match);
  return Match.FolderId;
}

int32_t TAppFolder::FindNameFolderByFolderName(TDbTables& Tables, TDbDataFolder& Folder) {
  // For a name folder this rebuilds Folder.FolderName from its parts, so the caller's record
  // changes. The search then covers all parents (0) but only the folder's own type.
  SetCalculatedFields(Folder);
  return FindByFolderName(Tables, 0, TteZuFolderType{Folder.FolderType}, Folder.FolderName);
}

bool TAppFolder::FindByEntryId(TDbTables& Tables, const IAppEntryIdStore& Store,
                               const std::string& EntryId, TDbDataFolder& Folder) {
  TDbTable& Table = FolderTable(Tables);
  Folder.StoreId = Store.StoreId();
  Folder.EntryId = EntryId;
  const int32_t iCrc = Store.CalcEntryIdCrc(EntryId);
  Folder.EntryIdCrc = iCrc;
  TSQLiteTable Cursor;
  // Row walks the index while Folder keeps the question, so after a miss Folder still holds the
  // store id, entry id and checksum asked for. The checksum only narrows the walk; the store id
  // and the store's own comparison decide.
  TDbDataFolder Row = Folder;
  Table.Read2(Row, dbFolderEntryIdKey, dbReadEqual, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row.EntryIdCrc == iCrc) {
    if (Row.StoreId == Store.StoreId() && Store.CompareEntryIds(Row.EntryId, EntryId)) {
      Folder = Row;
      return true;
    }
    Table.Read2(Row, dbFolderEntryIdKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  return false;
}

int32_t TAppFolder::FindIdByEntryId(TDbTables& Tables, const IAppEntryIdStore& Store,
                                    const std::string& EntryId) {
  TDbDataFolder Folder;
  if (!tBatchLookups.Active())
    return FindByEntryId(Tables, Store, EntryId, Folder) ? Folder.FolderId : 0;
  const std::string Key = EntryIdLookupKey(Store.StoreId(), EntryId);
  if (const int32_t iKept = tBatchLookups.FindEntryId(Key)) return iKept;
  if (!FindByEntryId(Tables, Store, EntryId, Folder)) return 0;
  tBatchLookups.KeepEntryId(Key, Folder);
  return Folder.FolderId;
}

void TAppFolder::ReadFixedPKKept(TDbTables& Tables, TDbDataFolder& Folder) {
  if (tBatchLookups.Active()) {
    // A kept record fills the fixed part without a read. Update drops the record before it writes
    // that folder, so the next call goes to the table again. A folder that is not there raises and
    // leaves nothing kept.
    if (const TrBtrRecFolder* Kept = tBatchLookups.FindRow(Folder.FolderId)) {
      TBtrTableFolder::BuildFixedData(*Kept, Folder);
      return;
    }
  }
  ReadFixedPK(Tables, Folder, dbNoLock, appException);
  if (tBatchLookups.Active()) tBatchLookups.KeepRow(Folder);
}

void TAppFolder::BeginBatchLookups() { tBatchLookups.SetActive(true); }
// Ending a batch stops the answers from being used but does not drop them; a later
// BeginBatchLookups would use them again. They are not tied to the transaction either, so after a
// rollback ForgetBatchLookups is what removes ids of folders that were never committed.
void TAppFolder::EndBatchLookups() { tBatchLookups.SetActive(false); }
void TAppFolder::ForgetBatchLookups() { ForgetAllLookups(); }
size_t TAppFolder::KeptBatchLookups() { return tBatchLookups.Count(); }

int32_t TAppFolder::FindSystemOrRootFolder(TDbTables& Tables, const TDbDataFolder& Folder) {
  if (teZuSystemFolders.Contains(Folder.FolderType) || teZuRootFolders.Contains(Folder.FolderType))
    return Folder.FolderId;
  TDbDataFolder Row;
  Row.FolderId = Folder.ParentFolderId;
  // Climbs from the parent until a system or root folder is met. A row with parent id 0 ends the
  // climb as well and is returned whatever its type.
  while (true) {
    ReadParent(Tables, Row, dbNoLock, appException);
    if (teZuSystemFolders.Contains(Row.FolderType) || teZuRootFolders.Contains(Row.FolderType))
      return Row.FolderId;
    if (Row.ParentFolderId == 0) return Row.FolderId;
    Row.FolderId = Row.ParentFolderId;
  }
}

bool TAppFolder::HasChildren(TDbTables& Tables, int32_t iFolderId) {
  TDbDataFolder Row;
  Row.ParentFolderId = iFolderId;
  TSQLiteTable Cursor;
  return ReadFixed(Tables, Row, dbFolderParentFolderKey, dbReadEqual, dbNoLock, appNoException,
                   dbReadSqlFirst, Cursor) &&
         Row.ParentFolderId == iFolderId;
}

bool TAppFolder::HasAsAncestor(TDbTables& Tables, int32_t iStartFolderId,
                               int32_t iSoughtFolderId) {
  TDbDataFolder Row;
  Row.FolderId = iStartFolderId;
  // The start folder is tested too, so a folder counts as its own ancestor here. With 30 under 20
  // under the root, a start at 30 finds 30 and 20 but not 25. The walk stops on reaching the root
  // without comparing it, so asking for the root gives false.
  ReadParentFixed(Tables, Row, dbNoLock, appException);
  while (Row.FolderId != zuRootFolder) {
    if (Row.FolderId == iSoughtFolderId) return true;
    if (Row.ParentFolderId == 0) return false;
    Row.FolderId = Row.ParentFolderId;
    ReadParentFixed(Tables, Row, dbNoLock, appException);
  }
  return false;
}

// ---- Writes -----------------------------------------------------------------------------------

void TAppFolder::LockRootFolder(TDbTables& Tables) {
  // Outside a transaction SQLite would commit the statement below by itself and give the lock up
  // again at once, so the caller's checks and writes would not be covered by it.
  if (!CatalogSqlDb || !CatalogSqlDb->IsTransactionOpen())
    throw ELumException("Software error - the catalog writer lock needs a transaction.");
  // The lock is SQLite's write lock on the catalog, held to the end of the transaction: once
  // the transaction has written (an earlier filing of the same batch took it), it is held.
  if (sqlite3_txn_state(CatalogSqlDb->DB(), "main") == SQLITE_TXN_WRITE) return;
  // Setting the id to itself changes no data, but being a write it makes SQLite take the write
  // lock, which then stays until the commit or rollback.
  CatalogSqlDb->ExecSQL("UPDATE \"KFLv620.dat\" SET FId = FId WHERE (FId = 1);");
  TDbDataFolder Root;
  Root.FolderId = zuRootFolder;
  ReadFixedPK(Tables, Root, dbLockWait, appException);
}

void TAppFolder::Add(TDbTables& Tables, TDbDataFolder& Folder,
                     TeAppDuplicateHandling eDuplicateHandling,
                     const TteZuFolderType& DuplicateTypes) {
  TraceEntered("TAppFolder.Add");
  TDbTable& Table = FolderTable(Tables);

  Folder.HasVData = true;
  // The duplicate test below asks for FolderName, which for a name folder exists only after this
  // call.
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
  // A folder with parent id 0 skips this block and keeps the type and promotion state it came
  // with. Under a parent, a state already set wins over the parent's, and a folder without a type
  // gets one only in the Outlook or search subtree; elsewhere the caller has to name it.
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

  // The value doubles as the parent to search: -1 means no test, 0 any parent, another id only
  // that parent's children. A folder that itself has parent id 0 is thus compared with folders
  // anywhere, even under appNoDuplicateSiblings.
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

  // The new row may come ahead of a kept answer in the index order, so all of them go before the
  // insert.
  ForgetAllLookups();
  Table.Add(Folder, dbFolderPrimaryKey);
  // The insert ignores a row whose id is taken: the folder exists already (renamed, so the
  // name test did not see it). That is a duplicate, never success.
  if (Table.FAlreadyExists) throw EZuErrorDuplicateFolderName(rsZuErrorDuplicateFolderName);
  Table.CheckResult();
  QueueFolderEvent(Tables, zuEventFolderAdd, Folder);
}

void TAppFolder::AddGenerateUniqueName(TDbTables& Tables, TDbDataFolder& Folder) {
  TraceEntered("TAppFolder.AddGenerateUniqueName");
  const std::u16string sBase = Folder.FolderName;
  // Name folders are not numbered: Add rebuilds their name from the parts, so a number would be
  // lost and every retry would fail in the same way.
  const bool bNumbered = !teZuNameFolders.Contains(Folder.FolderType);
  // The type may come from the parent: settle it before the names of its siblings are asked.
  if (Folder.FolderType == zuNoFolder) {
    TDbDataFolder Parent;
    Parent.FolderId = Folder.ParentFolderId;
    if (ReadParent(Tables, Parent, dbNoLock, appException)) {
      if (teZuOutlookSubtree.Contains(Parent.FolderType))
        Folder.FolderType = zuSyncUserFolder;
      else if (teZuSearchSubtree.Contains(Parent.FolderType))
        Folder.FolderType = zuSavedSearchFolder;
      else
        throw ELumException(rsCannotSetFolderType);
    }
  }
  for (int32_t iInstance = 0;; ++iInstance) {
    if (iInstance > 0) Folder.FolderName = NumberedName(sBase, iInstance);
    try {
      // Add itself is the test for a free name. With "Plans" and "Plans 1" taken, the first two
      // calls raise and the third stores "Plans 2"; the number is always put after the base name,
      // not after the last attempt.
      Add(Tables, Folder, appNoDuplicateSiblings, TteZuFolderType{Folder.FolderType});
      return;
    } catch (const EZuErrorDuplicateFolderName&) {
      // When the caller has set the id, the clash may be the id itself, which no other name can
      // cure, so trying on would never end. The error goes to the caller instead.
      if (!bNumbered || Folder.FolderId != 0) throw;
    }
  }
}

void TAppFolder::Update(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId,
                        bool bAutoDelete) {
  TraceEntered("TAppFolder.Update");
  TDbTable& Table = FolderTable(Tables);
  if (bAutoDelete && AutoDeleteApplies(Folder)) {
    // The rule looks at the counts in Folder, whereas DoDelete looks at the rows: subfolders or
    // shortcuts still present raise, even though the caller only asked for an update. When the
    // deletion succeeds, a delete event is queued in place of the modify event and Folder
    // describes a row that no longer exists.
    DoDelete(Tables, Folder.FolderId, appException);
    return;
  }

  // A write by another key than the id may reach other rows than Folder's.
  if (Folder.HasVData || eKeyId != dbFolderPrimaryKey) {
    ForgetAllLookups();
  } else {
    tBatchLookups.BeforeFixedWrite(Folder);
  }
  if (Folder.HasVData) {
    // Key and checksum come from the texts, so they are derived only when Folder carries them.
    // Doing so for a fixed-part write would compute them from a name that was not loaded.
    SetCalculatedFields(Folder);
    Table.Update(Folder, eKeyId);
  } else {
    Table.UpdateFixed(Folder, eKeyId);
  }
  if (Table.FAlreadyExists) throw EZuErrorDuplicateFolderName(rsZuErrorDuplicateFolderName);
  Table.CheckResult();
  QueueUniqueFolderEvent(Tables, zuEventFolderModify, Folder);
}

void TAppFolder::UpdateGenerateUniqueName(TDbTables& Tables, TDbDataFolder& Folder,
                                          TeDbKeyId eKeyId, int32_t iInstance,
                                          bool bIncrementBeforeUpdate) {
  TraceEntered("TAppFolder.UpdateGenerateUniqueName");
  const bool bNumbered = Folder.HasVData && !teZuNameFolders.Contains(Folder.FolderType);
  const std::u16string sBase = Folder.FolderName;
  // The caller already knows that the plain name will not do: with iInstance 2 the base "Plans"
  // becomes "Plans 3" before the first search.
  if (bIncrementBeforeUpdate) Folder.FolderName = NumberedName(sBase, ++iInstance);
  if (bNumbered) {
    // Another folder of the same type under the same parent with the name makes the name
    // taken; the folder's own row does not.
    TDbDataFolder Match;
    // The search uses Folder.ParentFolderId as it stands, so a folder being moved must already
    // carry its new parent. If "Plans" and "Plans 1" are taken there, the loop stops at "Plans 2".
    while (FindByNameExcept(Tables, Folder.ParentFolderId, TteZuFolderType{Folder.FolderType},
                            Folder.FolderName, Folder.FolderId, Match))
      Folder.FolderName = NumberedName(sBase, ++iInstance);
  }
  // With auto-delete on, an empty folder that meets the rule is deleted here rather than renamed.
  Update(Tables, Folder, eKeyId, true);
}

void TAppFolder::DoUpdate(TDbTables& Tables, TDbDataFolder& Folder) {
  TraceEntered("TAppFolder.DoUpdate");
  TDbDataFolder Stored;
  Stored.FolderId = Folder.FolderId;
  // The stored row has to be read before the write, because the old name parts are compared with
  // the new ones afterwards. A changed part queues a summary refresh as well as the folder's own
  // event.
  ReadPK(Tables, Stored, dbLockWait, appException);
  Update(Tables, Folder, dbFolderPrimaryKey, true);
  if (teZuNameFolders.Contains(Folder.FolderType) && Folder.HasVData &&
      (Folder.FirstName != Stored.FirstName || Folder.MiddleName != Stored.MiddleName ||
       Folder.LastName != Stored.LastName || Folder.NamePrefix != Stored.NamePrefix ||
       Folder.NameSuffix != Stored.NameSuffix ||
       Folder.OrganizationName != Stored.OrganizationName) &&
      Tables.EventQueue)
    Tables.EventQueue->QueueUniqueEvent(zuEventSummaryRefresh);
}

void TAppFolder::DoDelete(TDbTables& Tables, int32_t iFolderId, TeAppHandling eHandling) {
  TraceEntered("TAppFolder.DoDelete");
  LockRootFolder(Tables);
  // The lock comes before the tests, so no other connection can add a subfolder or shortcut
  // between a test and the delete. This test also runs before the row is read: an unknown id
  // passes it and is then treated as eHandling says.
  if (HasChildren(Tables, iFolderId))
    throw EZuErrorFolderHasSubfolders(rsZuErrorFolderHasSubfolders);
  TDbDataFolder Folder;
  Folder.FolderId = iFolderId;
  if (!ReadPK(Tables, Folder, dbLockWait, eHandling)) return;
  if (teZuRootFolders.Contains(Folder.FolderType)) throw ELumMessage(rsFolderCannotBeDeleted);
  if (HasShortcut(Tables, iFolderId)) throw EZuErrorFolderHasContents(rsZuErrorFolderHasContents);

  if (teZuNameFolders.Contains(Folder.FolderType) && Tables.Address) {
    TDbTable& Addresses = *Tables.Address;
    while (true) {
      // Each turn starts afresh with a new row and cursor and takes the folder's first remaining
      // address, since the one found before has been deleted. The loop ends when nothing is left
      // or the greater read lands on another folder's row.
      TDbDataAddress Row;
      Row.FolderId = iFolderId;
      TSQLiteTable Cursor;
      Addresses.ReadFixed2(Row, dbAddressFolderKey, dbReadGreater, dbLockWait, dbReadSqlFirst,
                           Cursor);
      if (Addresses.CheckResultEofNotFound() || Row.FolderId != iFolderId) break;
      Addresses.FSqlDeleteCondition = Format(" WHERE (AId = %d)", {Row.AddressId});
      Addresses.Delete(true, false);
      Addresses.CheckResult();
      // A pattern left in the server's cache would keep filing mail into the deleted folder
      // (or into whichever folder later takes its id).
      if (Row.AddressPattern != zuNoAddressPattern && Tables.PatternCache)
        Tables.PatternCache->Delete(Row);
    }
  }
  DeleteFolderRow(Tables, Folder);
}

void TAppFolder::DoDeleteIfNoDependents(TDbTables& Tables, int32_t iFolderId) {
  TraceEntered("TAppFolder.DoDeleteIfNoDependents");
  LockRootFolder(Tables);
  // Goes through tests like DoDelete's but returns quietly where that one raises. Addresses also
  // differ: here a remaining address keeps the folder alive, while DoDelete removes the addresses
  // along with a name folder.
  if (HasChildren(Tables, iFolderId)) return;
  TDbDataFolder Folder;
  Folder.FolderId = iFolderId;
  if (!ReadPK(Tables, Folder, dbLockWait, appNoException)) return;
  if (teZuBulkSpamFolders.Contains(Folder.FolderType)) return;
  if (HasShortcut(Tables, iFolderId) || HasAddress(Tables, iFolderId)) return;
  DeleteFolderRow(Tables, Folder);
}

void TAppFolder::DoMove(TDbTables& Tables, int32_t iSourceFolderId,
                        int32_t iDestinationFolderId) {
  TraceEntered("TAppFolder.DoMove");
  LockRootFolder(Tables);
  TDbDataFolder Source;
  Source.FolderId = iSourceFolderId;
  ReadPK(Tables, Source, dbLockWait, appException);
  TDbDataFolder SourceParent;
  SourceParent.FolderId = Source.ParentFolderId;
  // The parent's row is read only to make sure it exists; if it does not, the move ends here
  // before anything has changed.
  ReadPK(Tables, SourceParent, dbLockWait, appException);
  TDbDataFolder Destination;
  Destination.FolderId = iDestinationFolderId;
  ReadPK(Tables, Destination, dbLockWait, appException);

  ValidateMove(iSourceFolderId, Source.FolderType, iDestinationFolderId, Destination.FolderType,
               zuFolderCid);
  // The destination itself, or one of its ancestors, being the source: a move into the own
  // subtree would cut the branch off the tree.
  if (HasAsAncestor(Tables, iDestinationFolderId, iSourceFolderId))
    throw EZuErrorFolderRecursiveMove(rsZuErrorFolderRecursiveMove);

  ReadPK(Tables, Source, dbLockWait, appException);
  // Kept because the next lines overwrite it, and the comparison after the update decides whether
  // the branch needs the new state.
  const TeZuPromotionState eOldState = Source.PromotionState;
  Source.ParentFolderId = iDestinationFolderId;
  Source.PromotionState = Destination.PromotionState;
  // The new parent is already set, so the name is tested among the destination's children and
  // numbered if it is taken there.
  UpdateGenerateUniqueName(Tables, Source, dbFolderPrimaryKey, 0, false);

  // Descendants are rewritten only when the state really differs, which spares a move between
  // parents of equal state a walk through the whole branch.
  if (Source.PromotionState != eOldState)
    PushPromotionState(Tables, Source.FolderId, Source.PromotionState);
  QueueFolderEvent(Tables, zuEventFolderMove, Source);
}

// ---- Counters and dates -----------------------------------------------------------------------

void TAppFolder::IncrementFolderShortcutCounts(TDbTables&, TDbDataFolder& Folder,
                                               const TDbDataShortcut& Shortcut) {
  // Only the record in memory changes; the caller writes it with Update. An unread correspondence
  // shortcut raises four counters, the visible, correspondent, unread and unread correspondent
  // ones. DecrementFolderShortcutCounts must use the same conditions, or adding and removing one
  // shortcut would not cancel out.
  const bool bCorresp = teZuMailClassCorresp.Contains(Shortcut.MailClass);
  ++Folder.VisibleShortcuts;
  if (bCorresp) ++Folder.CorrespondentShortcuts;
  if (Shortcut.IsUnread) {
    ++Folder.UnreadShortcuts;
    if (bCorresp) ++Folder.UnreadCorrespShortcuts;
  }
  if (Shortcut.Active == 1) ++Folder.ActiveShortcuts;
}

void TAppFolder::DecrementFolderShortcutCounts(TDbTables&, TDbDataFolder& Folder,
                                               const TDbDataShortcut& Shortcut) {
  // Counters stop at zero: 3 becomes 2, while 0 or a negative value becomes 0. A count that was
  // already too low therefore does not turn negative.
  auto Down = [](int32_t& Counter) { Counter = Counter < 1 ? 0 : Counter - 1; };
  const bool bCorresp = teZuMailClassCorresp.Contains(Shortcut.MailClass);
  Down(Folder.VisibleShortcuts);
  if (bCorresp) Down(Folder.CorrespondentShortcuts);
  if (Shortcut.IsUnread) {
    Down(Folder.UnreadShortcuts);
    if (bCorresp) Down(Folder.UnreadCorrespShortcuts);
  }
  if (Shortcut.Active == 1) Down(Folder.ActiveShortcuts);
}

void TAppFolder::ClearFolderShortcutCounts(TDbTables& /*Tables*/, TDbDataFolder& Folder) {
  Folder.VisibleShortcuts = 0;
  Folder.UnreadShortcuts = 0;
  Folder.CorrespondentShortcuts = 0;
  Folder.UnreadCorrespShortcuts = 0;
  Folder.ActiveShortcuts = 0;
}

void TAppFolder::RecalculateFolderCounts(TDbTables& Tables, int32_t iFolderId) {
  TraceEntered("TAppFolder.RecalculateFolderCounts");
  TDbDataFolder Folder;
  Folder.FolderId = iFolderId;
  if (!ReadFixedPK(Tables, Folder, dbLockWait, appNoException)) return;
  ClearFolderShortcutCounts(Tables, Folder);

  TDbTable& Shortcuts = RequireTable(Tables.Shortcut);
  TDbDataShortcut Row;
  Row.FolderId = iFolderId;
  TSQLiteTable Cursor;
  Shortcuts.ReadFixed2(Row, dbShortcutFolderKey, dbReadGreater, dbLockWait, dbReadSqlFirst, Cursor);
  while (!Shortcuts.CheckResultEofNotFound() && Row.FolderId == iFolderId) {
    IncrementFolderShortcutCounts(Tables, Folder, Row);
    Shortcuts.ReadFixed2(Row, dbShortcutFolderKey, dbReadNext, dbLockWait, dbReadSqlNext, Cursor);
  }
  // A count of zero can make this a deletion: an empty month folder that is not hot is removed
  // instead of being stored with its new counts.
  Update(Tables, Folder, dbFolderPrimaryKey, true);
}

double TAppFolder::GetMruDateTime(const TDbDataFolder& Folder, const TDbDataSummary& Summary) {
  // The date only moves forward, and not beyond 1.0 past the current time. With 100.0 stored and
  // 105.0 as now, a message at 105.5 gives 105.5, while one at 90.0 or 107.0 leaves 100.0.
  // Messages neither sent nor received count by their creation date.
  double Candidate = 0;
  if (Summary.Direction == mdoDirectionReceive) {
    Candidate = Summary.ReceiveDateTime;
  } else {
    // The New Since folder dates itself by the mail that came in.
    if (Folder.FolderId == zuNewSinceFolder) return Folder.MruDateTime;
    Candidate = Summary.Direction == mdoDirectionSend ? Summary.SendDateTime
                                                      : Summary.CreateDateTime;
  }
  // A message dated in the future (a wrong clock) must not hold the folder's date there.
  if (Candidate > Folder.MruDateTime && Candidate < UTCNow() + 1.0) return Candidate;
  return Folder.MruDateTime;
}

double TAppFolder::GetOldestDateTime(const TDbDataFolder& Folder, const TDbDataSummary& Summary) {
  double MessageTime = 0;
  if (Summary.Direction == mdoDirectionReceive)
    MessageTime = Summary.ReceiveDateTime;
  else if (Summary.Direction == mdoDirectionSend)
    MessageTime = Summary.SendDateTime;
  else
    return Folder.OldestDateTime;
  // Zero means that no date is known yet and takes the message's time as it is. After that only an
  // earlier, non-zero time counts: with 100 stored, 90 gives 90, while 0 or 110 leaves 100.
  if (Folder.OldestDateTime == 0 || (MessageTime > 0 && MessageTime < Folder.OldestDateTime))
    return MessageTime;
  return Folder.OldestDateTime;
}

// ---- Clones and paths -------------------------------------------------------------------------

void TAppFolder::DoClone(TDbTables& Tables, TDbDataFolder& Source, int32_t iDestinationFolderId,
                         TDbDataFolder& Clone, const std::string& sNameFormat,
                         bool bGenerateUniqueName, TeAppDuplicateHandling eDuplicateHandling) {
  TraceEntered("TAppFolder.DoClone");
  if (Source.FolderId == iDestinationFolderId) throw ELumMessage(rsSameSourceAndDestination);
  TDbDataFolder Destination;
  Destination.FolderId = iDestinationFolderId;
  ReadParent(Tables, Destination, dbLockWait, appException);

  TDbDataFolder New = Source;
  const TeZuFolderType eSource = Source.FolderType;
  const TeZuFolderType eDestination = Destination.FolderType;
  // The recycle tests come first because crossing that border decides the type whatever else the
  // folders are. On the way in the source's type is put aside in OriginalFolderType; on the way
  // out it is taken back from there.
  if (!teZuRecycleSubtree.Contains(eSource) && teZuRecycleSubtree.Contains(eDestination)) {
    New.OriginalFolderType = eSource;
    New.FolderType = zuSyncRecycleFolder;
  } else if (teZuRecycleSubtree.Contains(eSource) && !teZuRecycleSubtree.Contains(eDestination)) {
    New.FolderType = Source.OriginalFolderType;
    New.OriginalFolderType = zuNoFolder;
  } else if (teZuSearchSubtree.Contains(eSource) && teZuSearchSubtree.Contains(eDestination)) {
    New.FolderType = zuSavedSearchFolder;
  } else if (teZuDateFolders.Contains(eSource) && teZuOutlookSubtree.Contains(eDestination)) {
    // The clone becomes an ordinary Outlook folder, so the month is written out in its stored
    // name: "2024/03" is stored as "2024 March" where the month names are English.
    New.FolderName = FormatMonthFolderName(Source);
    New.FolderType = zuSyncUserFolder;
  } else if (teZuNameFolders.Contains(eSource) && teZuOutlookSubtree.Contains(eDestination)) {
    New.FolderName = FormatNameFolderName(Source, sNameFormat);
    New.FolderType = zuSyncUserFolder;
    New.FirstName.clear();
    New.LastName.clear();
    New.OrganizationName.clear();
  } else if (teZuOutlookSubtree.Contains(eDestination)) {
    New.FolderType = zuSyncUserFolder;
  } else {
    throw ELumException(std::string(rsSoftwareErrorPrefix) + rsUnsupportedFolderClone);
  }
  // The clone starts as a new row: its own id is still to be given, and its counts are zero
  // because no shortcuts are copied here.
  New.FolderId = 0;
  New.ParentFolderId = iDestinationFolderId;
  ClearFolderShortcutCounts(Tables, New);
  New.HotType = zuNotHot;

  if (bGenerateUniqueName)
    AddGenerateUniqueName(Tables, New);
  else
    Add(Tables, New, eDuplicateHandling, TteZuFolderType{New.FolderType});

  // Both records are read back, so the caller gets the rows as stored, including what Add filled
  // in. Anything the caller had changed in Source without writing it is lost.
  Clone = TDbDataFolder();
  Clone.FolderId = New.FolderId;
  ReadPK(Tables, Clone, dbLockWait, appException);
  const int32_t iSourceId = Source.FolderId;
  Source = TDbDataFolder();
  Source.FolderId = iSourceId;
  ReadPK(Tables, Source, dbNoLock, appException);
}

void TAppFolder::DoCloneBranch(TDbTables& Tables, TDbDataFolder& Source,
                               int32_t iBranchTopFolderId, int32_t iDestinationFolderId,
                               TDbDataFolder& Clone, const std::string& sNameFormat) {
  TraceEntered("TAppFolder.DoCloneBranch");
  if (Source.FolderId == iBranchTopFolderId) {
    Clone = TDbDataFolder();
    Clone.FolderId = iDestinationFolderId;
    ReadPK(Tables, Clone, dbLockWait, appException);
    return;
  }
  // The source and its ancestors up to the branch top, nearest first.
  std::vector<TDbDataFolder> Chain{Source};
  // With top 10, 20 under it and the source 30 under 20, the chain becomes 30, 20. The loop below
  // runs it backwards, so 20 is found or cloned under the destination first and 30 then goes under
  // that copy, which leaves Clone as the source's counterpart.
  while (Chain.back().ParentFolderId != 0 && Chain.back().ParentFolderId != iBranchTopFolderId) {
    TDbDataFolder Parent;
    Parent.FolderId = Chain.back().ParentFolderId;
    ReadParent(Tables, Parent, dbNoLock, appException);
    Chain.push_back(Parent);
  }
  int32_t iCurrent = iDestinationFolderId;
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
    TDbDataFolder Found;
    if (FindByFolderName(Tables, iCurrent, TteZuFolderType{It->FolderType}, It->FolderName, Found)) {
      Clone = Found;
    } else {
      // DoClone resets and reads back the source it is given, so it gets a copy and the chain
      // stays as collected.
      TDbDataFolder Original = *It;
      DoClone(Tables, Original, iCurrent, Clone, sNameFormat, false, appNoDuplicateSiblings);
    }
    iCurrent = Clone.FolderId;
  }
}

int32_t TAppFolder::DoCloneGroupFolders(TDbTables& Tables, const TDbDataFolder& Source,
                                        int32_t iDestinationParentId,
                                        TeZuFolderType eDestinationType) {
  TraceEntered("TAppFolder.DoCloneGroupFolders");
  // The group folders from the source up to its system or root folder, nearest first.
  std::vector<TDbDataFolder> Groups;
  TDbDataFolder Row = Source;
  // Folders of other types on the way are passed over, which draws the groups together: group A, a
  // plain folder and group B above the source become A with B directly below it. Without a group
  // the destination parent itself is returned.
  while (!teZuSystemFolders.Contains(Row.FolderType) && !teZuRootFolders.Contains(Row.FolderType)) {
    if (teZuGroupFolders.Contains(Row.FolderType)) Groups.push_back(Row);
    if (Row.ParentFolderId == 0) break;
    const int32_t iParent = Row.ParentFolderId;
    Row = TDbDataFolder();
    Row.FolderId = iParent;
    ReadParent(Tables, Row, dbNoLock, appException);
  }
  int32_t iCurrent = iDestinationParentId;
  for (auto It = Groups.rbegin(); It != Groups.rend(); ++It) {
    const int32_t iFound =
        FindByFolderName(Tables, iCurrent, TteZuFolderType{eDestinationType}, It->FolderName);
    if (iFound != 0) {
      iCurrent = iFound;
      continue;
    }
    TDbDataFolder New;
    New.ParentFolderId = iCurrent;
    New.FolderType = eDestinationType;
    New.FolderName = It->FolderName;
    Add(Tables, New, appNoDuplicateSiblings, TteZuFolderType{eDestinationType});
    iCurrent = New.FolderId;
  }
  return iCurrent;
}

int32_t TAppFolder::CreateFolderPath(TDbTables& Tables, int32_t iPathRootFolderId,
                                     const std::u16string& sPath, TeZuFolderType eFolderType,
                                     const std::string& sFolderSortPrefix) {
  TraceEntered("TAppFolder.CreateFolderPath");
  if (sPath.empty()) return iPathRootFolderId;
  int32_t iCurrent = iPathRootFolderId;
  size_t Start = 0;
  while (true) {
    const size_t End = sPath.find(C_FolderPathSeparator, Start);
    const std::u16string Segment =
        sPath.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
    // Each segment is looked up only below the folder reached so far and only among eFolderType.
    // If the first of two segments exists, just the second is created, and the sort prefix goes to
    // new folders alone.
    const int32_t iFound =
        FindByFolderName(Tables, iCurrent, TteZuFolderType{eFolderType}, Segment);
    if (iFound != 0) {
      iCurrent = iFound;
    } else {
      TDbDataFolder New;
      New.ParentFolderId = iCurrent;
      New.FolderName = Segment;
      New.FolderType = eFolderType;
      New.OriginalFolderType = zuNoFolder;
      New.FolderSortPrefix = sFolderSortPrefix;
      Add(Tables, New, appNoDuplicateSiblings, TteZuFolderType{eFolderType});
      iCurrent = New.FolderId;
    }
    if (End == std::u16string::npos) break;
    Start = End + 1;
  }
  return iCurrent;
}

// ---- Display names ----------------------------------------------------------------------------

std::u16string TAppFolder::FormatFolderName(const TDbDataFolder& Folder,
                                            const std::string& sNameFormat) {
  // The original type counts as well, so a month folder cloned into the recycle subtree, whose own
  // type is then zuSyncRecycleFolder, still shows its month by name.
  auto Is = [&Folder](auto Test) {
    return Test(Folder.FolderType) || Test(Folder.OriginalFolderType);
  };
  if (Is([](TeZuFolderType T) { return teZuNameFolders.Contains(T); }))
    return FormatNameFolderName(Folder, sNameFormat);
  if (Is([](TeZuFolderType T) { return T == zuMonthFolder; })) return FormatMonthFolderName(Folder);
  if (Is([](TeZuFolderType T) { return T == zuAttachFolder; })) return FormatAttachFolderName(Folder);
  return Folder.FolderName;
}

std::u16string TAppFolder::FormatNameFolderName(const TDbDataFolder& Folder,
                                                const std::string& sNameFormat) {
  // Without a format (a queue whose format was never set) the stored name stands.
  if (sNameFormat.empty()) return Folder.FolderName;
  return FormatName(sNameFormat, Folder.FirstName, Folder.MiddleName, Folder.LastName,
                    Folder.NamePrefix, Folder.NameSuffix, Folder.OrganizationName);
}

std::u16string TAppFolder::FormatMonthFolderName(const TDbDataFolder& Folder) {
  const std::u16string& S = Folder.FolderName;
  auto Digit = [&S](size_t I) { return S[I] >= u'0' && S[I] <= u'9'; };
  // Only four digits, a slash and two digits are converted. Any other name comes back unchanged,
  // so a name already written out, such as "2024 March", can pass through again without harm.
  if (S.size() != 7 || S[4] != u'/') return S;
  for (size_t I : {0, 1, 2, 3, 5, 6})
    if (!Digit(I)) return S;
  const int Month = (S[5] - u'0') * 10 + (S[6] - u'0');
  if (Month < 1 || Month > 12) return S;

  UErrorCode Status = U_ZERO_ERROR;
  icu::DateFormatSymbols Symbols(Status);
  if (U_FAILURE(Status)) return S;
  int32_t Count = 0;
  const icu::UnicodeString* Months =
      Symbols.getMonths(Count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::WIDE);
  if (!Months || Count < Month) return S;
  // ICU's list starts at index 0, so "03" gives month 3 and index 2. The names belong to Symbols,
  // which is why the text is copied into the result before Symbols goes away.
  const icu::UnicodeString& Name = Months[Month - 1];
  return S.substr(0, 4) + u" " +
         std::u16string(reinterpret_cast<const char16_t*>(Name.getBuffer()),
                        static_cast<size_t>(Name.length()));
}

std::u16string TAppFolder::FormatAttachFolderName(const TDbDataFolder& Folder) {
  const std::string Description = GetAssociatedDescription(Utf16ToUtf8(Folder.FolderName));
  // Where the system knows no description, the plain stored name is shown instead of one ending in
  // a bare dash.
  if (Description.empty()) return Folder.FolderName;
  return Utf8ToUtf16(Format("%s - %s", {Utf16ToUtf8(Folder.FolderName), Description}));
}

std::u16string TAppFolder::SetMonthFolderName(TDbTables& Tables, double UTCDateTime) {
  TLumTimestamp Own;
  // A timestamp supplied in Tables is used in place of a local one, and it is left set to
  // UTCDateTime afterwards.
  TLumTimestamp& Timestamp = Tables.Timestamp ? *Tables.Timestamp : Own;
  Timestamp.PutUTCDateTime(UTCDateTime);
  // The local month counts, not the UTC one: 23:30 UTC on 31 January is already February one hour
  // east, so the folder is that of month 02.
  const SYSTEMTIME Local = Timestamp.GetLocalSystemTime();
  // The padding gives "2024/03" rather than "2024/3", the seven-character form that
  // FormatMonthFolderName recognises.
  return Utf8ToUtf16(Format("%.4d/%.2d", {int32_t(Local.wYear), int32_t(Local.wMonth)}));
}
