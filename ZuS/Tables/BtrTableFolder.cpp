/*
 * Keeps mail folders as rows of a SQLite table or records of a Btrieve file, FIsSqlEnabled
 * choosing which, each with a 108-byte fixed record and a packed variable part of texts. A write
 * turns the row object into a TrBtrRecFolder, packs it to bytes and hands these to the statement
 * or the Btrieve call; a read goes the other way. Between BeginBatchItem and EndBatchItem, with a
 * transaction open, repeated fixed-part updates of a folder stay in one process-wide store owned
 * by a single thread. The SQL paths have to respect that store: reads of a fixed part lay the kept
 * bytes over the stored ones, while Update and Delete forget them. Hooks set on the connection
 * write the kept rows or drop them.
 */
#include "ZuS/Tables/BtrTableFolder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

// Variable-part slots of the folder row.
enum : size_t {
  // These numbers are positions in the stored variable part, so a changed number would read
  // another field's text from existing rows. Slots 3, 4, 11 and 16 have no name here and are
  // packed empty.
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

// "PFKId = n, FNKId = n, EcrcId = n|NULL, " of the update statements.
std::string KeyColumnText(int32_t iParent, int32_t iNameKeyCrc, int32_t iEntryIdCrc) {
  // The text ends in ", " because the callers append the blob assignments to it. An entry-id CRC
  // of 0 becomes NULL, which keeps the row out of the partial index on EcrcId.
  return "PFKId = " + std::to_string(iParent) + ", FNKId = " + std::to_string(iNameKeyCrc) +
         ", EcrcId = " + ZeroToNull(std::to_string(iEntryIdCrc)) + ", ";
}

// "UPDATE <table> SET PFKId = n, FNKId = n, EcrcId = n|NULL, FField = ? WHERE (FId = n);"
std::string UpdateFixedText(const std::string& sTable, int32_t iFolderId, int32_t iParent,
                            int32_t iNameKeyCrc, int32_t iEntryIdCrc) {
  // Folder 7 with parent 3, name CRC 12 and entry CRC 0 gives "SET PFKId = 3, FNKId = 12, EcrcId =
  // NULL, FField = ? WHERE (FId = 7);". VField is not named, so the stored texts stay.
  return "UPDATE " + sTable + " SET " + KeyColumnText(iParent, iNameKeyCrc, iEntryIdCrc) +
         "FField = ?" + Format(" WHERE (FId = %d)", {iFolderId}) + ";";
}

// A folder row's fixed part and key columns as the transaction holds them, or (Dirty) as it
// would hold them had every write been made.
struct TrKeptFolderRow {
  // The record as Pack writes it, ready both to be bound as FField and to be copied over a record
  // just read.
  std::array<uint8_t, TrBtrRecFolder::C_FixedLength> Fixed{};
  // The three key values are held beside the bytes because the UPDATE text needs them as columns
  // and SameKeys compares them.
  int32_t ParentFolderId = 0;
  int32_t NameKeyCrc = 0;
  int32_t EntryIdCrc = 0;
  // True while the database still holds an older fixed part than this one; WriteAll sends just
  // these rows.
  bool Dirty = false;

  // Tells whether an update would leave PFKId, FNKId and EcrcId as they are. If one of them
  // changes, the row moves in an index and must be written at once, or a read by that key would
  // miss it.
  bool SameKeys(const TDbDataFolder& Row) const {
    return ParentFolderId == Row.ParentFolderId && NameKeyCrc == Row.FolderNameKeyCrc &&
           EntryIdCrc == Row.EntryIdCrc;
  }
};

// The rows kept back in one thread's open transaction (see TBtrTableFolder::BeginBatchItem).
// Only that thread reads or changes them: the others find Mine false and never look further.
class TKeptFolderRows {
 public:
  // Relaxed order is enough: a thread sees its own store to FOwner, and the answer depends only on
  // whether the value is the caller's own id.
  bool Mine() const { return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // False between items, even though rows may still be kept from an earlier item of the same
  // transaction.
  bool Deferring() const { return Mine() && FDeferring; }
  // The pointer leads into FRows and is good only until the entry is erased, so use it before
  // calling Set with nullptr, WriteAndForget or Drop.
  const TrKeptFolderRow* Find(int32_t iFolderId) const {
    if (!Mine() || FRows.empty()) return nullptr;
    const auto It = FRows.find(iFolderId);
    return It == FRows.end() ? nullptr : &It->second;
  }
  // Reads the map without asking for the owner; KeptRows checks Mine first.
  size_t Count() const { return FRows.size(); }

  // Starts an item on a connection whose transaction is open; with no transaction nothing is kept
  // and writes go straight through. Rows kept from earlier items of the same transaction remain,
  // and only the undo list starts afresh.
  void BeginItem(TSQLiteDatabase& Db, const std::string& sTable) {
    if (!Db.IsTransactionOpen()) return;
    // Rows of another connection belong to another transaction and must not be laid over this
    // one's reads.
    if (FDb != &Db) Drop();
    // Each time: a connection opened later at the same address has no hooks of its own.
    FDb = &Db;
    // The hooks remember the connection they were set on. Once FDb points to another one, a hook
    // still held by the old connection does nothing, instead of writing or dropping the new one's
    // rows.
    TSQLiteDatabase* Owner = &Db;
    Db.SetDeferredWrites({[this, Owner] {
                            if (FDb == Owner) WriteAll();
                          },
                          [this, Owner] {
                            if (FDb == Owner) Drop();
                          }});
    // Ownership is taken before the flags are set, because Find, Deferring and WriteAll answer
    // only to the owning thread.
    FOwner = std::this_thread::get_id();
    if (FTable != sTable) FTable = sTable;
    FDeferring = true;
    FInItem = true;
    FUndo.clear();
  }
  // Ends the item but not the keeping: the rows stay readable for the rest of the transaction,
  // while later writes outside an item are no longer held back. A call from a thread that does not
  // own the store changes nothing.
  void EndItem(bool bRolledBack) {
    if (!Mine()) return;
    if (bRolledBack)
      for (auto& [iFolderId, Before] : FUndo) {
        // Puts back the state from before the item. A row that was Dirty then and was written
        // during the item becomes Dirty again, so it is sent once more; a row first kept during
        // the item has no earlier state and is erased.
        if (Before)
          FRows[iFolderId] = *Before;
        else
          FRows.erase(iFolderId);
      }
    FUndo.clear();
    FInItem = false;
    FDeferring = false;
  }
  // The row as the transaction now holds it (nullptr: nothing kept), remembering what it was
  // before the item for the item's rollback.
  void Set(int32_t iFolderId, const TrKeptFolderRow* Row) {
    // Only the first change of a folder in an item is remembered. If its kept count goes from 10
    // to 11 and then 12, the undo entry holds the 10, which is what a rollback has to restore.
    // Outside an item nothing is remembered.
    const auto It = FRows.find(iFolderId);
    if (FInItem && !FUndo.contains(iFolderId))
      FUndo.emplace(iFolderId,
                    It == FRows.end() ? std::nullopt : std::optional<TrKeptFolderRow>(It->second));
    // The undo entry above must be made first, since this replaces or erases the value it copies.
    if (Row)
      FRows[iFolderId] = *Row;
    else if (It != FRows.end())
      FRows.erase(It);
  }
  // Writes every row not written yet, in folder-id order; they stay kept, written.
  void WriteAll() {
    // Without the owner check, a commit on another thread could send this thread's rows.
    if (!Mine() || !FDb) return;
    // The ids are gathered first, so that the loop calling Set does not run over the map it
    // changes.
    std::vector<int32_t> Ids;
    for (const auto& [iFolderId, Row] : FRows)
      if (Row.Dirty) Ids.push_back(iFolderId);
    std::sort(Ids.begin(), Ids.end());
    for (int32_t iFolderId : Ids) {
      // A copy is written and then stored through Set as no longer Dirty. The mark goes only after
      // UpdateBlob has returned, so a row whose write throws is still waiting to be written, and
      // Set keeps the Dirty state for the item's rollback.
      TrKeptFolderRow Row = FRows[iFolderId];
      FDb->UpdateBlob(
          UpdateFixedText(FTable, iFolderId, Row.ParentFolderId, Row.NameKeyCrc, Row.EntryIdCrc),
          Row.Fixed);
      Row.Dirty = false;
      Set(iFolderId, &Row);
    }
  }
  // Writes the kept rows and forgets them (each remembered for the item's rollback).
  void WriteAndForget() {
    if (!Mine() || FRows.empty()) return;
    // Writing has to come before forgetting, or the deferred changes would be lost with the
    // entries.
    WriteAll();
    // Set erases from FRows, which would invalidate the iterator of a loop running over the map
    // itself.
    std::vector<int32_t> Ids;
    for (const auto& Entry : FRows) Ids.push_back(Entry.first);
    for (int32_t iFolderId : Ids) Set(iFolderId, nullptr);
  }
  // The transaction has ended: nothing it held is kept any longer. Every transaction's end
  // comes here; one of a thread that keeps nothing changes nothing.
  void Drop() {
    // An empty thread id means that no thread keeps rows. Past this point the rows are discarded
    // whether Dirty or not, so a transaction that is to keep its changes needs WriteAll to run
    // before it ends.
    if (FOwner.load() == std::thread::id()) return;
    FRows.clear();
    FUndo.clear();
    FInItem = false;
    FDeferring = false;
    FOwner = std::thread::id();
  }

 private:
  // Atomic because other threads read it in Mine while the owner sets or clears it; the remaining
  // fields have no protection of their own and rely on that check.
  std::atomic<std::thread::id> FOwner{};
  TSQLiteDatabase* FDb = nullptr;  // the connection whose hooks write and drop the rows
  std::string FTable;
  // Set and cleared together with FInItem; this one lets UpdateFixed hold writes back, the other
  // makes Set record undo entries.
  bool FDeferring = false;
  bool FInItem = false;
  // Keyed by folder id. An entry may be clean, meaning already written, and is then kept so that
  // the folder's next update can be deferred.
  std::unordered_map<int32_t, TrKeptFolderRow> FRows;
  // State before the current item of each folder changed in it; nullopt says the folder was not
  // kept then.
  std::unordered_map<int32_t, std::optional<TrKeptFolderRow>> FUndo;
};

// One store serves every TBtrTableFolder object, so a row kept through one table object is also
// seen by reads through another on the same thread.
TKeptFolderRows& KeptFolderRows() {
  // Never destroyed: the connection's hooks may run as the process ends.
  static TKeptFolderRows* Rows = new TKeptFolderRows;
  return *Rows;
}

}  // namespace

// ---- TrBtrRecFolder -------------------------------------------------------------------------------

void TrBtrRecFolder::Pack(uint8_t* b) const {
  // Byte 27 and bytes 96 to 103 are assigned by no line below and so stay 0. The whole record is
  // cleared first because callers may pass an uninitialised buffer, as UpdateFixed does.
  std::memset(b, 0, C_FixedLength);
  TBtrRecBytes::PutU32(b + 0, FolderId);
  // The version goes through 16 unsigned bits and comes back the same: 40000 is held as the signed
  // value -25536, stored as 40000 again, and BuildFixedData returns 40000.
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
  // VLength takes the last four bytes, 104 to 107. UpdateFixed relies on this when it sends a
  // Btrieve record four bytes short to leave the stored length alone.
  TBtrRecBytes::PutU32(b + 104, VLength);
}

// Must mirror Pack offset for offset: a field moved in one of them alone would be read from the
// wrong bytes, and rows already stored would change their meaning.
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

TBtrTableFolder::TBtrTableFolder()
    : TBtrCatalogTable(dbTableIdFolder, TrBtrRecFolder::C_FixedLength,
                       TrBtrRecFolder::C_BufferLength, 4, 5) {}

// Hands one description of the table, in its SQL and its Btrieve form, to BtrCreateTable, which
// does the work.
bool TBtrTableFolder::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                  bool bOverwriteExisting) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableFolder";
  Def.TableId = dbTableIdFolder;
  // A single INTEGER primary key is SQLite's row id, so an insert with NULL for FId gets a new
  // number. Add depends on this for new folders.
  Def.CreateStatement =
      "CREATE TABLE \"KFLv620.dat\" ( FId INTEGER NOT NULL, PFKId INTEGER, FNKId INTEGER, "
      "EcrcId INTEGER, FField BLOB, VField BLOB, PRIMARY KEY (FId) )";
  Def.Indexes = {
      {"KFLv620_dbParentFolderKey",
       "CREATE INDEX KFLv620_dbParentFolderKey ON \"KFLv620.dat\" ( PFKId )"},
      {"KFLv620_dbFolderNameKey",
       "CREATE INDEX KFLv620_dbFolderNameKey ON \"KFLv620.dat\" ( FNKId )"},
      {"KFLv620_dbEntryIdKey",
       "CREATE INDEX KFLv620_dbEntryIdKey ON \"KFLv620.dat\" ( EcrcId ) WHERE EcrcId IS NOT "
       "NULL"},
  };
  // The key offsets 0, 8, 12 and 20 are where Pack puts FolderId, ParentFolderId, FolderNameKeyCrc
  // and EntryIdCrc, four bytes each. Their order gives the key numbers 0 to 3 that SetKeyNumber
  // selects.
  Def.BtrieveFile = {108, 1024, 4, 1121, {
      {0, 4, 0, btrKeyTypeAutoincrement, 0},
      {8, 4, 1, btrKeyTypeUnsignedBinary, 0x83},
      {12, 4, 2, btrKeyTypeUnsignedBinary, 0x83},
      {20, 4, 3, btrKeyTypeUnsignedBinary, 0x8B},
  }};
  return BtrCreateTable(DbSession, sFileName, Def, bOverwriteExisting);
}

// The numbers follow the order of the Btrieve keys in CreateTable and must change with it. An
// unknown key id raises before FKeyNumber is touched.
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
  // On false the read goes on from the key already set, so the texts in SqlTable must stay as they
  // are.
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  // The order of the column a text compares, then the row id (the folder id): an exact read
  // by folder id finds one row, the other exact reads come in row-id order.
  static constexpr TrSQLiteKeyOrder C_OneFolder{{}, true};
  // The flag is true only for the orders by folder id, where one value names one row; several
  // folders can share a parent, a name CRC or an entry CRC.
  static constexpr TrSQLiteKeyOrder C_ByFolder{{"FId"}, true};
  static constexpr TrSQLiteKeyOrder C_ByRowId{{}, false};
  static constexpr TrSQLiteKeyOrder C_ByParent{{"PFKId"}, false};
  static constexpr TrSQLiteKeyOrder C_ByName{{"FNKId"}, false};
  static constexpr TrSQLiteKeyOrder C_ByEntryId{{"EcrcId"}, false};
  // The exact reads (every folder look-up of the filing) bind their value, so that their
  // text, and the statement it is found as, is the same for every folder.
  int32_t iValue = 0;
  const char* EqualText = "";
  const char* OtherText = "";
  const TrSQLiteKeyOrder* OtherOrder = nullptr;
  switch (eKeyId) {
    case dbFolderPrimaryKey:
      iValue = DataObject.FolderId;
      EqualText = " WHERE (FId = ?)";
      OtherText = " WHERE (FId >= %d)";
      OtherOrder = &C_ByFolder;
      break;
    case dbFolderParentFolderKey:
      iValue = DataObject.ParentFolderId;
      EqualText = " WHERE (PFKId = ?)";
      OtherText = " WHERE (PFKId >= %d)";
      OtherOrder = &C_ByParent;
      break;
    case dbFolderNameKey:
      iValue = DataObject.FolderNameKeyCrc;
      EqualText = " WHERE (FNKId = ?)";
      OtherText = " WHERE (FNKId >= %d)";
      OtherOrder = &C_ByName;
      break;
    default:  // dbFolderEntryIdKey (SetKeyNumber refused every other id)
      // Rows without an entry id hold NULL in EcrcId, and neither text matches them.
      iValue = DataObject.EntryIdCrc;
      EqualText = " WHERE (EcrcId = ?) AND NOT (EcrcId IS NULL)";
      OtherText = " WHERE (EcrcId >= %d) AND NOT (EcrcId IS NULL)";
      OtherOrder = &C_ByEntryId;
      break;
  }
  // Every mode other than dbReadEqual takes the ">=" text. For parent 5 the exact read is " WHERE
  // (PFKId = ?)" with 5 bound, and the others get " WHERE (PFKId >= 5)" with the number in the
  // text and the order by PFKId.
  if (FIsSqlEnabled) {
    if (eReadMode == dbReadEqual)
      SqlTable.SetSqlKey(EqualText, eKeyId == dbFolderPrimaryKey ? C_OneFolder : C_ByRowId,
                         {iValue});
    else
      SqlTable.SetSqlKey(Format(OtherText, {iValue}), *OtherOrder);
    SetFirstPageText(eReadModeSql, SqlTable);
  } else {
    // All four Btrieve keys are four bytes wide, so one write at the start of the key buffer
    // serves each of them.
    TBtrRecBytes::PutU32(PKeyBuffer->Contents.data(), static_cast<uint32_t>(iValue));
  }
}

// Fills just the field of the key that was read; the rest of the row object may still describe
// another folder. Clearing HasVData makes Update refuse such a row.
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

// Starts from a fresh record so that nothing of an earlier use remains. VLength is not taken from
// D: BuildVariableRec sets it once the texts are packed.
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
  // The float's bits are stored unchanged, not its value converted to an integer: 1.0 is stored as
  // 0x3F800000 and returns as exactly 1.0.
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

// Must run before BuildVariableData, which tests the FolderType set here and then sets HasVData
// again.
void TBtrTableFolder::BuildFixedData(const TrBtrRecFolder& R, TDbDataFolder& D) {
  D.FolderId = static_cast<int32_t>(R.FolderId);
  D.RowVersion = static_cast<uint16_t>(R.RowVersion);
  D.FolderType = static_cast<TeZuFolderType>(R.FolderType);
  D.SourceFolderType = static_cast<TeMdoFolderType>(R.SourceFolderType);
  D.ParentFolderId = static_cast<int32_t>(R.ParentFolderId);
  // CRCs are held signed in the row object: 0xFFFFFFFF becomes -1. The key columns and the WHERE
  // values are written from the same signed number, so exact reads still match.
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
  // Only the fixed part is known at this point, so a row read by ReadFixed2 cannot be passed to
  // Update.
  D.HasVData = false;
  D.VLength = static_cast<int32_t>(R.VLength);
}

// Must run before Pack, because it supplies the VLength that Pack writes. It also overwrites
// D.VLength, so a caller needing the old length has to save it first.
void TBtrTableFolder::BuildVariableRec(TDbDataFolder& D, TrBtrRecFolder& R,
                                       std::unique_ptr<uint8_t[]>& pBuffer) {
  // StoredText is applied to the UTF-16 text before it is split into bytes. Which slots are wide
  // and which are byte strings has to agree with BuildVariableData.
  auto Wide = [this](const std::u16string& s) { return TBtrRecBytes::U16ToBytes(StoredText(s)); };
  auto Ansi = [this](const std::string& s) { return StoredText(s); };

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

  const int32_t iLength = PackVariablePart(Fields, pBuffer);
  R.VLength = static_cast<uint32_t>(iLength);
  D.VLength = iLength;
}

void TBtrTableFolder::BuildVariableData(TDbDataFolder& D, const uint8_t* const* P,
                                        const uint16_t* L, bool bTxnLoadAll) {
  auto Wide = [&](size_t i) { return WideFieldText(P, L, i); };
  auto Ansi = [&](size_t i) { return AnsiFieldText(P, L, i); };

  // A damaged variable part leaves HasVData false, so Update raises instead of writing incomplete
  // texts over the stored ones.
  D.HasVData = !FVDataDamaged;
  D.FolderName = Wide(vfFolderName);
  D.EntryId = Ansi(vfEntryId);
  D.FolderSortPrefix = Ansi(vfFolderSortPrefix);

  // The full load fetches the name fields only for folder types in teZuNameFolders; an ordinary
  // read fetches them for every type. Skipped fields are set empty rather than left alone, because
  // TxnFolderLoadAll reuses one row object and would carry over the previous folder's names.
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

// Uses the VLength last read or packed: with a VLength of 200 the result is 308. A row object of
// another type throws std::bad_cast.
int32_t TBtrTableFolder::CalculateLength(TDbData& DataObject) {
  return TrBtrRecFolder::C_FixedLength + dynamic_cast<TDbDataFolder&>(DataObject).VLength;
}

void TBtrTableFolder::TraceAfterRead(const std::string& Prefix, const TDbDataFolder& Row) const {
  if (!bSqlLogic) return;  // the text is not built for nothing
  Trace(Prefix + std::to_string(Row.FolderId) + "; DbData.ParentFolderId: " +
        std::to_string(Row.ParentFolderId) + "; DbData.FolderNameKeyCrc: " +
        std::to_string(Row.FolderNameKeyCrc) + "; DbData.EntryIdCrc: " +
        std::to_string(Row.EntryIdCrc));
}

std::string TBtrTableFolder::KeyColumnAssignments(const TDbDataFolder& Row) {
  return KeyColumnText(Row.ParentFolderId, Row.FolderNameKeyCrc, Row.EntryIdCrc);
}

// The database may hold an older fixed part than the calling thread has kept. Only the first 108
// bytes are replaced; with nothing kept for the folder, the record stays as read.
void TBtrTableFolder::OverlayKept(int32_t iFolderId, uint8_t* Record) {
  if (const TrKeptFolderRow* Kept = KeptFolderRows().Find(iFolderId))
    std::copy(Kept->Fixed.begin(), Kept->Fixed.end(), Record);
}

void TBtrTableFolder::Delete(bool bSql, bool bCorrectOffset) {
  // The call names no folder, so every kept row is written and forgotten. Otherwise a deleted
  // folder could still be found in memory by ReadFixed2.
  if (bSql && FIsSqlEnabled) KeptFolderRows().WriteAndForget();
  TBtrCatalogTable::Delete(bSql, bCorrectOffset);
}

void TBtrTableFolder::BeginBatchItem() {
  // Built once, since an item may begin very often. The quotes are needed because the table name
  // contains a dot.
  static const std::string C_Table = std::string("\"") + acDbTableName[dbTableIdFolder] + "\"";
  if (CatalogSqlDb) KeptFolderRows().BeginItem(*CatalogSqlDb, C_Table);
}

// Pass true when the item's writes were undone in the database, so that the kept rows go back with
// them.
void TBtrTableFolder::EndBatchItem(bool bRolledBack) { KeptFolderRows().EndItem(bRolledBack); }

// Other threads get 0 without touching the map, which only its owner may read.
size_t TBtrTableFolder::KeptRows() {
  return KeptFolderRows().Mine() ? KeptFolderRows().Count() : 0;
}

void TBtrTableFolder::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("");
  Trace("TBtrTableFolder.Add; " + TraceStateText());
  Trace("TBtrTableFolder.Add; Folder.FolderId: " + std::to_string(Row.FolderId) +
        "; Foldername: " + Utf16ToUtf8(Row.FolderName));

  // Raises on a wrong key id before anything is built or written.
  SetKeyNumber(eKeyId);
  TrBtrRecFolder Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());

  // Kept only for the trace below, as Row.FolderId is replaced by the new id.
  const int32_t iOldId = Row.FolderId;
  if (FIsSqlEnabled) {
    // A new folder with parent 3, name CRC 12 and no entry id gives "VALUES ( NULL, 3, 12, NULL,
    // ?, ? );", the two marks taking the fixed record and the variable part. An id other than 0 is
    // inserted as given.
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
  // After a failed insert the row object keeps its old id and HasVData, though its VLength is
  // already that of the packed texts.
  if (FRawResult != 0) return;
  Row.HasVData = true;
  Row.FolderId = AddedRowId(Record.data());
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
        BoolText(SqlTransactionOpen()) + "; eKeyId: \"" + KeyIdText(eKeyId) +
        "\"; IsSqlEnabled: " + BoolText(FIsSqlEnabled) + "; eReadMode: " +
        ReadModeText(eReadMode) + "; eReadModeSql: " + ReadSqlText(eReadModeSql));

  // Takes the key value from the row object, so the caller must fill the field that belongs to
  // eKeyId before reading.
  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  Trace("TBtrTableFolder before Read2 DbData.FolderId: " + std::to_string(Row.FolderId) +
        "; FSqlWhereCondition: " + SqlTable.FSqlWhereCondition +
        "; FSqlLimitOffsetCondition: " + SqlTable.FSqlLimitOffsetCondition);

  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  std::unique_ptr<uint8_t[]> pBuffer;
  std::array<const uint8_t*, C_VFields> Fields{};
  std::array<uint16_t, C_VFields> Lengths{};
  int32_t iPrimaryKey = 0;
  if (FIsSqlEnabled)
    Trace("TBtrTableFolder.Read2 Size of rRec: " + std::to_string(FRecBufferLength));
  ReadVariableRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, pBuffer,
                     Fields, Lengths, SqlTable);
  // A read that finds nothing returns before the row object is filled, leaving its fields as the
  // caller had them.
  if (FRawResult != 0) return;
  // Has to come before Unpack, or counts deferred by UpdateFixed would be missing from the row.
  if (FIsSqlEnabled) OverlayKept(iPrimaryKey, Record.data());
  BuildFixedData(TrBtrRecFolder::Unpack(Record.data()), Row);
  BuildVariableData(Row, Fields.data(), Lengths.data(), false);
  // The FId column decides, not the id inside the record: Add packs the record before the insert,
  // when a new folder's id is still 0.
  if (FIsSqlEnabled) Row.FolderId = iPrimaryKey;
  TraceAfterRead("TBtrTableFolder.Read2 After Read DbData.FolderId: ", Row);
}

void TBtrTableFolder::ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                                 TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                                 TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  // The trace texts only when traced: each shortcut of the filing reads a folder row.
  if (bSqlLogic) {
    Trace("TBtrTableFolder.ReadFixed2; " + TraceStateText());
    Trace("TBtrTableFolder.ReadFixed2 eReadMode: " + ReadModeText(eReadMode));
  }

  // A row kept back is read from memory: the statement would give the same fixed part.
  if (FIsSqlEnabled && eKeyId == dbFolderPrimaryKey && eReadMode == dbReadEqual &&
      eReadModeSql == dbReadSqlPK) {
    // Saved because BuildFixedData overwrites it with the id from the record. This path runs no
    // statement and leaves SqlTable and the key number alone, so it is limited to an exact single
    // read by folder id.
    const int32_t iFolderId = Row.FolderId;
    if (const TrKeptFolderRow* Kept = KeptFolderRows().Find(iFolderId)) {
      BuildFixedData(TrBtrRecFolder::Unpack(Kept->Fixed.data()), Row);
      Row.FolderId = iFolderId;
      TraceAfterRead("TBtrTableFolder.ReadFixed kept DbData.FolderId: ", Row);
      return;
    }
  }

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  if (FRawResult != 0) return;
  if (FIsSqlEnabled) OverlayKept(iPrimaryKey, Record.data());
  BuildFixedData(TrBtrRecFolder::Unpack(Record.data()), Row);
  if (FIsSqlEnabled) Row.FolderId = iPrimaryKey;
  TraceAfterRead("TBtrTableFolder.ReadFixed After Read DbData.FolderId: ", Row);
}

// Positions on a key without loading the folder. With SQL the row object is not filled, while the
// Btrieve form copies back the one key value it found.
void TBtrTableFolder::ReadKey2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                               TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("TBtrTableFolder.ReadKey2; " + TraceStateText());
  Trace("TBtrTableFolder.ReadKey2 eReadMode: " + ReadModeText(eReadMode));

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
  // Without loaded texts the row would be rewritten with whatever the object holds, so this is
  // refused before anything is built.
  if (!Row.HasVData) RaiseExceptionNoVData();
  Trace("TBtrTableFolder.Update; " + TraceStateText());
  Trace("TBtrTableFolder.Update; Folder.FolderId: " + std::to_string(Row.FolderId) +
        "; Foldername: " + Utf16ToUtf8(Row.FolderName) + "; eKeyId: \"" +
        KeyIdText(eKeyId) + "\"");

  // Must be read before BuildVariableRec, which replaces Row.VLength with the new length;
  // DoUpdateVariable is given both.
  const int32_t iPrevVLength = Row.VLength;
  SetKeyNumber(eKeyId);
  TrBtrRecFolder Rec;
  BuildFixedRec(Row, Rec);
  std::unique_ptr<uint8_t[]> pBuffer;
  BuildVariableRec(Row, Rec, pBuffer);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // The row is found by FId whatever eKeyId says; the key id only sets FKeyNumber.
    const std::string sQuery = "UPDATE " + FTable + " SET " + KeyColumnAssignments(Row) +
                               "FField = ?, VField = ?" +
                               Format(" WHERE (FId = %d)", {Row.FolderId}) + ";";
    Trace("TBtrTableFolder.Update sUpdateQueryBlob: " + sQuery);
    DoUpdateVariable(sQuery, Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
    // The whole row is written: a fixed part kept for it is out of date.
    if (FRawResult == 0 && KeptFolderRows().Find(Row.FolderId))
      KeptFolderRows().Set(Row.FolderId, nullptr);
  } else {
    DoUpdateVariable(Record.data(), static_cast<int32_t>(Rec.VLength), iPrevVLength,
                     std::move(pBuffer));
  }
  Trace("TBtrTableFolder.Update rRec.FolderId: " + std::to_string(Rec.FolderId));
  Trace("TBtrTableFolder.Update DbData.FolderId: " + std::to_string(Row.FolderId));
}

// Within a batch item the first update of a folder is written and kept, and later ones with the
// same key columns change only the kept copy. If folder 7 is updated 50 times this way, one UPDATE
// runs at first and one more when WriteAll sends the last state.
void TBtrTableFolder::UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataFolder&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  // The trace texts only when traced: each shortcut of the filing rewrites a folder row.
  if (bSqlLogic) {
    Trace("TBtrTableFolder.UpdateFixed; " + TraceStateText());
    Trace("TBtrTableFolder.UpdateFixed; Folder.FolderId: " + std::to_string(Row.FolderId) +
          "; Foldername: " + Utf16ToUtf8(Row.FolderName) + "; eKeyId: \"" + KeyIdText(eKeyId) +
          "\"");
  }

  SetKeyNumber(eKeyId);
  TrBtrRecFolder Rec;
  BuildFixedRec(Row, Rec);
  // The fixed part alone is written (every shortcut filed rewrites a folder's counts): a buffer
  // of the whole record would be cleared for each write, some 2 kB, to send 108 bytes.
  std::array<uint8_t, TrBtrRecFolder::C_FixedLength> Record;
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    TKeptFolderRows& Kept = KeptFolderRows();
    const bool bById = eKeyId == dbFolderPrimaryKey;
    TrKeptFolderRow New;
    std::copy_n(Record.data(), New.Fixed.size(), New.Fixed.begin());
    New.ParentFolderId = Row.ParentFolderId;
    New.NameKeyCrc = Row.FolderNameKeyCrc;
    New.EntryIdCrc = Row.EntryIdCrc;
    // Read through only before the write below; afterwards it is merely compared with null.
    const TrKeptFolderRow* Old = Kept.Find(Row.FolderId);
    // Kept back only while the row's key columns stay as written: the reads by the other
    // keys then find the same rows in the same order.
    if (bById && Old && Kept.Deferring() && Old->SameKeys(Row)) {
      // The statement is put off, so the result flags stay as InitializeResultFlags left them and
      // the caller sees the same outcome as after a write.
      New.Dirty = true;
      Kept.Set(Row.FolderId, &New);
      if (bSqlLogic)
        Trace("TBtrTableFolder.UpdateFixed kept FolderId: " + std::to_string(Row.FolderId));
      return;
    }
    const std::string sQuery = UpdateFixedText(FTable, Row.FolderId, Row.ParentFolderId,
                                               Row.FolderNameKeyCrc, Row.EntryIdCrc);
    if (bSqlLogic) Trace("TBtrTableFolder.UpdateFixed sUpdateFixedQueryBlob: " + sQuery);
    int64_t iChanged = 0;
    {
      // The write and its change count belong together.
      TSQLiteLockGuard Lock;
      DoUpdateFixed(sQuery, Record.data(), TrBtrRecFolder::C_FixedLength);
      // Asked for only inside an item. Elsewhere iChanged stays 0, so a row just written is not
      // kept, and an older copy of it is forgotten as out of date.
      if (FRawResult == 0 && Kept.Deferring()) iChanged = CatalogSqlDb->GetRowsChanged();
    }
    // The row written is kept (written) for the item's next writes; a row the statement did
    // not find is never kept, so that a read of it still finds none.
    if (FRawResult == 0 && bById && iChanged == 1)
      Kept.Set(Row.FolderId, &New);
    else if (FRawResult == 0 && Old)
      Kept.Set(Row.FolderId, nullptr);
  } else {
    // Everything but VLength: the stored variable part stays.
    DoUpdateFixed(Record.data(), TrBtrRecFolder::C_FixedLength - 4);
  }
  if (bSqlLogic) {
    Trace("TBtrTableFolder.UpdateFixed rRec.FolderId: " + std::to_string(Rec.FolderId));
    Trace("TBtrTableFolder.UpdateFixed DbData.FolderId: " + std::to_string(Row.FolderId));
  }
}

// Hands every folder to the target in folder-id order, using one cursor for the whole run. The
// loop ends at the first read with a result other than 0, whether that is the end of the table or
// another failure.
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
    // Cleared on each turn so that FRawResult below speaks of this read alone.
    InitializeResultFlags();
    SetKeyBuffer(Row, dbFolderPrimaryKey, dbReadGreater, eReadModeSql, Cursor);
    std::unique_ptr<uint8_t[]> pBuffer;
    std::array<const uint8_t*, C_VFields> Fields{};
    std::array<uint16_t, C_VFields> Lengths{};
    int32_t iPrimaryKey = 0;
    ReadVariableRecord(eReadModeSql, iPrimaryKey, Record.data(), dbReadGreater, dbNoLock,
                       pBuffer, Fields, Lengths, Cursor);
    if (FRawResult != 0) break;
    // Folders updated in the thread's open batch are loaded with their kept counts, as in Read2.
    if (FIsSqlEnabled) OverlayKept(iPrimaryKey, Record.data());
    BuildFixedData(TrBtrRecFolder::Unpack(Record.data()), Row);
    BuildVariableData(Row, Fields.data(), Lengths.data(), true);
    if (FIsSqlEnabled) Row.FolderId = iPrimaryKey;
    TraceAfterRead("TBtrTableFolder.TxnFolderLoadAll After Read DbData.FolderId: ", Row);
    Folders.DataLoadFolder(Row, sNameFormat);
    // From the second turn on, the read continues from the cursor's position instead of starting
    // again at the first folder.
    eReadModeSql = dbReadSqlNext;
  }
}
