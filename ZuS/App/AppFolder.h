#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

// The folder service: the rule layer over the folder table. Every operation is class-level,
// takes the bundle of one session's open tables and runs inside the caller's transaction;
// nothing here begins, commits or aborts one. It keeps the invariants the table does not know:
// the writer lock, unique names within a folder class, the name key and its checksum, the five
// shortcut counters, the deletion of empty auto-created folders, the promotion state pushed
// down a moved branch, and the catalog events that tell the client what changed.
//
// Events go into the bundle's event queue (none: no events, as while a catalog is created);
// the shortcut counters and the auto-delete rule need the bundle's Shortcut table, the deletion
// of a name folder its Address table.

class TSQLiteTable;

// Whether a read that finds nothing raises.
enum TeAppHandling : uint8_t { appException, appNoException };

// Where a folder's name must be unique, within the folder types the caller names.
enum TeAppDuplicateHandling : uint8_t {
  appNoDuplicateSiblings,
  appNoDuplicatesAnywhere,
  appDuplicatesAllowed,
};

// The base of the rule services.
class TApp {
 public:
  // ELumMessage "The source and destination folders are the same." when the two ids are
  // equal; the types and the object kind are not tested.
  static void ValidateCopy(int32_t iSourceFolderId, TeZuFolderType eSourceType,
                           int32_t iDestinationFolderId, TeZuFolderType eDestinationType,
                           TeZuCidType eCidType);
  static void ValidateMove(int32_t iSourceFolderId, TeZuFolderType eSourceType,
                           int32_t iDestinationFolderId, TeZuFolderType eDestinationType,
                           TeZuCidType eCidType);
  // Writes "<sClassAndOperation> ENTERED" to the full-logging file while full logging is on.
  static void TraceEntered(const char* sClassAndOperation);
};

// What the entry-id look-up needs of a message store: its catalog id, the checksum under
// which its entry ids are keyed, and its own comparison of two entry ids (the MAPI store).
class IAppEntryIdStore {
 public:
  virtual ~IAppEntryIdStore() = default;
  virtual uint32_t StoreId() const = 0;
  virtual int32_t CalcEntryIdCrc(const std::string& EntryId) const = 0;
  virtual bool CompareEntryIds(const std::string& EntryId1, const std::string& EntryId2) const = 0;
};

class TAppFolder : public TApp {
 public:
  // The longest name key kept; a longer name is cut there before it is keyed.
  static constexpr size_t C_MaxNameKeyChars = 1024;
  // Folders of the default tree have ids below this; every folder added later has one above.
  static constexpr int32_t C_FirstUserFolderId = 1000;
  // The separator of the levels of a folder path (CreateFolderPath).
  static constexpr char16_t C_FolderPathSeparator = u'\x0001';

  // ---- The writer lock ------------------------------------------------------------------------

  // The catalog's writer lock: every request that changes folders, shortcuts or messages
  // takes it first, and holds it until its transaction ends. It is the catalog connection's
  // own lock: the calling thread's open transaction already keeps every other thread out, and
  // a no-op write to the root folder's row makes it the database's writer too, so no other
  // connection can write until the transaction ends. Raises ELumException outside a
  // transaction of the calling thread (there would be nothing to hold the lock to), and the
  // not-found error when the root folder is missing.
  static void LockRootFolder(TDbTables& Tables);

  // ---- Reads ------------------------------------------------------------------------------------

  // One keyed read of the whole row (Read) or of its fixed part (ReadFixed) on the caller's
  // cursor. True when a row was read; when not, false with appNoException and
  // EZuErrorFolderNotFound (naming the row's FolderId and FolderName) with appException.
  static bool Read(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId,
                   TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                   TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadFixed(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId,
                        TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                        TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  // Folder.FolderId by primary key on a cursor of their own.
  static bool ReadPK(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                     TeAppHandling eHandling);
  static bool ReadFixedPK(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                          TeAppHandling eHandling);
  // The parent whose id Folder.FolderId holds: false at once for id 0; a missing parent is
  // false with appNoException and ELumError "Parent folder not found." with appException.
  static bool ReadParent(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                         TeAppHandling eHandling);
  static bool ReadParentFixed(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                              TeAppHandling eHandling);

  // Looks a folder up by name (letter case ignored) under iParentFolderId (0: under any
  // parent) among the folder types Types (empty: every type). True with Folder filled with the
  // match; false with Folder holding the name and its key.
  static bool FindByFolderName(TDbTables& Tables, int32_t iParentFolderId,
                               const TteZuFolderType& Types, const std::u16string& sFolderName,
                               TDbDataFolder& Folder);
  // The same, answering the match's id, 0 when there is none.
  static int32_t FindByFolderName(TDbTables& Tables, int32_t iParentFolderId,
                                  const TteZuFolderType& Types, const std::u16string& sFolderName);
  // Rebuilds Folder's name from its name parts and answers the id of a folder of that name and
  // of Folder's type under any parent, 0 when none.
  static int32_t FindNameFolderByFolderName(TDbTables& Tables, TDbDataFolder& Folder);
  // True with Folder filled when a folder of the store has the entry id (the store's own
  // comparison decides between ids of the same checksum).
  static bool FindByEntryId(TDbTables& Tables, const IAppEntryIdStore& Store,
                            const std::string& EntryId, TDbDataFolder& Folder);
  // The id of the folder FindByEntryId finds, 0 when none.
  static int32_t FindIdByEntryId(TDbTables& Tables, const IAppEntryIdStore& Store,
                                 const std::string& EntryId);
  // The id of Folder when its type is a system or root type, else of its nearest such ancestor.
  static int32_t FindSystemOrRootFolder(TDbTables& Tables, const TDbDataFolder& Folder);
  // Whether any folder has this parent.
  static bool HasChildren(TDbTables& Tables, int32_t iFolderId);
  // Whether iSoughtFolderId is iStartFolderId or one of its ancestors below the root.
  static bool HasAsAncestor(TDbTables& Tables, int32_t iStartFolderId, int32_t iSoughtFolderId);

  // ReadFixedPK(Folder, dbNoLock, appException), answered from the batch's look-ups when they
  // hold the row (see BeginBatchLookups).
  static void ReadFixedPKKept(TDbTables& Tables, TDbDataFolder& Folder);

  // ---- Look-ups kept for a batch ----------------------------------------------------------------

  // Batch-mode filing asks the folder table the same few questions for every message: the id
  // of its store folder by entry id, of its month and attachment folders by name, and the New
  // Since folder's date; the catalog holds a few dozen folders. While the calling thread files
  // an item of a batch (BeginBatchLookups ... EndBatchLookups, inside the batch's transaction),
  // FindIdByEntryId, the id form of FindByFolderName and ReadFixedPKKept keep their answers
  // (found rows only) for that thread, and the later items of the transaction reuse them.
  // Every folder write through this class first forgets what it could change: an insert, a
  // delete or a write with texts forget everything; a write of the fixed part forgets its own
  // row's kept read, and everything when the row is a kept answer whose keyed fields (type,
  // parent, name checksum, store, entry-id checksum) change, or when the row could match a
  // look-up kept with another answer. ForgetBatchLookups forgets everything: at the end of the
  // transaction, either way, and when an item is rolled back to its savepoint (what it added
  // is gone). Folder rows are written only through this class while a batch files (the
  // catalog's creation and copy write them by the table, outside any batch), and no other
  // thread writes inside the batch's transaction.
  static void BeginBatchLookups();
  static void EndBatchLookups();
  static void ForgetBatchLookups();
  // Answers kept now on this thread (tests).
  static size_t KeptBatchLookups();

  // ---- Writes -----------------------------------------------------------------------------------

  // Inserts a new folder. The row is completed first: it carries its texts (HasVData), its
  // name key and checksum are computed (for a name folder its name is rebuilt from the name
  // parts), RowVersion 0, SummaryNameDisplay zuSummaryDisplayOriginalName; CountDisplay from
  // the default-folder-count option unless CountDisplayPreset; sorted by date, descending, when
  // it has no sort column; PromotionState and FolderType taken from the parent when 0.
  // With FolderId 0 the table gives the next id, which the row receives. Queues
  // zuEventFolderAdd.
  //
  // Raises EZuErrorDuplicateFolderName, writing nothing, when a folder of one of
  // DuplicateTypes (an empty set: of any type) has the same name (letter case ignored) under
  // the same parent (appNoDuplicateSiblings) or anywhere (appNoDuplicatesAnywhere), and also
  // when a row with the row's FolderId exists already. A missing parent raises ELumError
  // "Parent folder not found."; any database failure raises the table's error.
  static void Add(TDbTables& Tables, TDbDataFolder& Folder,
                  TeAppDuplicateHandling eDuplicateHandling, const TteZuFolderType& DuplicateTypes);
  // Add with the name made unique among the siblings of the folder's own type: a taken name
  // gets a blank and 1, then 2, and so on appended. A name folder's name comes from its name
  // parts and cannot be numbered: a taken one raises the duplicate-name error.
  static void AddGenerateUniqueName(TDbTables& Tables, TDbDataFolder& Folder);

  // Writes the row by eKeyId: with its texts (and recomputed name fields) when it carries
  // them, else its fixed part, and queues zuEventFolderModify (replacing an earlier one of the
  // folder). With bAutoDelete, an empty auto-created folder (id of the user range, no visible
  // shortcut; a month or attachment folder that is not hot, a correspondent, bulk or category
  // folder never stamped by the user, or one marked DeleteWhenEmpty) is deleted with DoDelete
  // instead. A write the table refuses as a duplicate raises EZuErrorDuplicateFolderName.
  static void Update(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId, bool bAutoDelete);
  // Writes the row (auto-delete on) under a name no sibling of the same type has: the row's
  // name is the base (kept in full Unicode); with bIncrementBeforeUpdate the first attempt is
  // already numbered. Each taken name moves on to "<base> <n>" with the next n. The name is
  // checked before each write: the name index cannot refuse a duplicate. A name folder (whose
  // name comes from its parts) is written as it is.
  static void UpdateGenerateUniqueName(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId,
                                       int32_t iInstance, bool bIncrementBeforeUpdate);
  // Writes a changed folder (auto-delete on), after reading the stored row with the lock;
  // when a name folder's name parts changed, queues one zuEventSummaryRefresh.
  static void DoUpdate(TDbTables& Tables, TDbDataFolder& Folder);
  // Deletes an empty folder with its address rows, after LockRootFolder. Refuses a folder with
  // children (EZuErrorFolderHasSubfolders), a root-type folder (ELumMessage "This folder cannot
  // be deleted.") and one holding shortcuts (EZuErrorFolderHasContents). A missing folder is
  // nothing with appNoException. Queues zuEventFolderDelete (dropping the folder's earlier
  // events) and forgets a name folder's cached name.
  static void DoDelete(TDbTables& Tables, int32_t iFolderId, TeAppHandling eHandling);
  // Deletes the folder only when nothing depends on it (children, shortcuts, address rows, a
  // spam type); never raises for a refusal.
  static void DoDeleteIfNoDependents(TDbTables& Tables, int32_t iFolderId);
  // Moves a folder under a new parent (LockRootFolder first). The name is made unique among
  // the new siblings; the write has auto-delete on; a changed promotion state goes down the
  // whole branch. Queues zuEventFolderMove. Refuses a move onto itself (ELumMessage) or into
  // its own subtree (EZuErrorFolderRecursiveMove).
  static void DoMove(TDbTables& Tables, int32_t iSourceFolderId, int32_t iDestinationFolderId);

  // ---- Counters and dates -----------------------------------------------------------------------

  // The five counters of the row changed for one shortcut, in memory only. A decrement never
  // goes below 0.
  static void IncrementFolderShortcutCounts(TDbTables& Tables, TDbDataFolder& Folder,
                                            const TDbDataShortcut& Shortcut);
  static void DecrementFolderShortcutCounts(TDbTables& Tables, TDbDataFolder& Folder,
                                            const TDbDataShortcut& Shortcut);
  static void ClearFolderShortcutCounts(TDbTables& Tables, TDbDataFolder& Folder);
  // Recounts the folder's counters from its shortcuts and writes it (auto-delete on). A
  // missing folder is nothing.
  static void RecalculateFolderCounts(TDbTables& Tables, int32_t iFolderId);
  // The folder's newest and oldest message date once Summary is filed into it.
  static double GetMruDateTime(const TDbDataFolder& Folder, const TDbDataSummary& Summary);
  static double GetOldestDateTime(const TDbDataFolder& Folder, const TDbDataSummary& Summary);

  // ---- Calculated fields ------------------------------------------------------------------------

  // FolderNameKey = FolderName lower-cased (at most C_MaxNameKeyChars characters);
  // FolderNameKeyCrc = the CRC-32 register (reflected polynomial EDB88320, started with all
  // bits set, not inverted at the end) over the UTF-16LE bytes of the key.
  static void SetNameCrc(TDbDataFolder& Folder);
  // Applied before a row with its texts is written: a name folder's name rebuilt from its
  // name parts (last, first, middle, organisation), then SetNameCrc.
  static void SetCalculatedFields(TDbDataFolder& Folder);

  // ---- Clones and paths -------------------------------------------------------------------------

  // Adds a copy of Source under the destination with the type the target branch needs (into
  // or out of a recycle subtree, a search subtree, the Outlook mirror). Clone receives the new
  // row; Source is re-read unchanged. A clone the rules do not cover fails the assertion
  // "Software error - Unsupported folder clone." before anything is written.
  static void DoClone(TDbTables& Tables, TDbDataFolder& Source, int32_t iDestinationFolderId,
                      TDbDataFolder& Clone, const std::string& sNameFormat,
                      bool bGenerateUniqueName, TeAppDuplicateHandling eDuplicateHandling);
  // Recreates under the destination the chain of folders between the branch top and Source,
  // reusing folders of the same name and type; Clone ends holding Source's clone (or the
  // destination when Source is the branch top).
  static void DoCloneBranch(TDbTables& Tables, TDbDataFolder& Source, int32_t iBranchTopFolderId,
                            int32_t iDestinationFolderId, TDbDataFolder& Clone,
                            const std::string& sNameFormat);
  // Recreates under the destination parent the group folders above Source (Source included
  // when it is one), as folders of the destination type; answers the innermost one's id (the
  // destination parent when there are none).
  static int32_t DoCloneGroupFolders(TDbTables& Tables, const TDbDataFolder& Source,
                                     int32_t iDestinationParentId,
                                     TeZuFolderType eDestinationType);
  // Finds or creates each level of a path (levels separated by C_FolderPathSeparator) of the
  // folder type under the path root; answers the last level's id (the root's for an empty path).
  static int32_t CreateFolderPath(TDbTables& Tables, int32_t iPathRootFolderId,
                                  const std::u16string& sPath, TeZuFolderType eFolderType,
                                  const std::string& sFolderSortPrefix);

  // ---- Display names ----------------------------------------------------------------------------

  // The name the user sees: a name folder's formatted person name, a month folder's year and
  // month name, an attachment folder's extension with its file-type description, else the
  // stored name. Never raises for a malformed stored name.
  static std::u16string FormatFolderName(const TDbDataFolder& Folder, const std::string& sNameFormat);
  static std::u16string FormatNameFolderName(const TDbDataFolder& Folder,
                                             const std::string& sNameFormat);
  // "yyyy mmmm": the stored "yyyy/mm" as the year and the month's full name in the user's
  // locale (from ICU); a name not of that form is shown as stored.
  static std::u16string FormatMonthFolderName(const TDbDataFolder& Folder);
  // "<ext> - <description>" with the desktop's description of the file type; the stored name
  // when the desktop has none.
  static std::u16string FormatAttachFolderName(const TDbDataFolder& Folder);
  // The stored month-folder name ("%.4d/%.2d") of a UTC date-time, in local time.
  static std::u16string SetMonthFolderName(TDbTables& Tables, double UTCDateTime);
};
