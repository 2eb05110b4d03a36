#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbBaseClasses.h"

// The class-level operations around the opening of a catalog folder: whether a folder holds a
// usable catalog, creating every missing table with the default folder tree, keeping three
// generations of backups of the core tables (addresses, folders, subject rules) with the
// catalog configuration file, restoring from them, and the file and table steps of a rebuild.
//
// Catalog paths are folders without a trailing separator. Everything here runs on the thread
// that opens and closes catalogs, and shares the process-wide connection CatalogSqlDb.

// Which folders PopulateFolderTable adds: the tree of a new folder table, or the folders that
// later versions added, offered at every opening.
enum TePopulatePhase : uint8_t { ePopulateOriginal, ePopulateAppend };

// What the start-up needs of the server session it runs for: the session's database session
// (whose table objects it uses and which creates the tables) and the session's transaction
// calls, which also bracket the session's catalog events. The catalog server's session
// implements it; TDbStartupDbSession serves where only a database session exists.
class TDbStartupSession {
 public:
  virtual ~TDbStartupSession() = default;
  virtual TDbSession& DbSession() = 0;
  virtual void BeginTransaction() = 0;
  virtual void EndTransaction() = 0;
  virtual void AbortTransaction() = 0;
};

// A database session used as the start-up's session: the transaction calls go to it.
class TDbStartupDbSession : public TDbStartupSession {
 public:
  explicit TDbStartupDbSession(TDbSession& Session) : FSession(Session) {}
  TDbSession& DbSession() override { return FSession; }
  void BeginTransaction() override { FSession.BeginTransaction(); }
  void EndTransaction() override { FSession.EndTransaction(); }
  void AbortTransaction() override { FSession.AbortTransaction(); }

 private:
  TDbSession& FSession;
};

class TDbStartup {
 public:
  // A table class's class-level CreateTable (session's database session, table name,
  // overwrite existing).
  using TfDbCreateTable = bool (*)(TDbSession* DbSession, const std::string& sFileName,
                                   bool bOverwriteExisting);
  // Creates a fresh catalog (Catalog.db with every table and the default folders) in a folder
  // that has none, and leaves it closed.
  using TfDbNewCatalog = std::function<void(const std::string& sCatalogPath)>;
  // Reads the catalog configuration's version and upgrade phase under its lock; false when
  // no catalog configuration exists.
  using TfDbCatalogConfigQuery =
      std::function<bool(int32_t& iCatalogVersion, int32_t& iUpgradePhase)>;
  // Called with a short name at every point where a restore, a rebuild, the creation of a
  // new catalog or the recovery of an interrupted one has just changed a catalog file.
  using TfDbStepPoint = std::function<void(const char* sPoint)>;

  // ---- Table classes ------------------------------------------------------------------------

  // The catalog knows the table classes of the address, attachment, detail, folder,
  // item-address, item-index, retry-event, shortcut, subject, summary and timer tables. Other
  // table classes (the word index's) register here with their CreateTable; until one does,
  // its tables are neither created nor probed. Replaces an earlier registration.
  static void RegisterTableClass(TeDbTableId eTableId, TBtrSession::TfBtrTableFactory Factory,
                                 TfDbCreateTable CreateTable);
  // Whether the id has a table class known here.
  static bool HasTableClass(TeDbTableId eTableId);
  // Registers every table class known here with the sessions (TBtrSession), where the
  // sessions have none for its id yet. CreateTables and RebuildCatalogPhase2 call it.
  static void RegisterTableClasses();

  // ---- Existence check and table creation -------------------------------------------------

  // What the folder holds. RebuildNeeded becomes true only when a folder file of the oldest
  // layout was copied into place (outside SQL mode). In SQL mode a folder's Catalog.db is
  // probed where it exists: when CatalogSqlDb is none it is opened on it (with the catalog's
  // PRAGMAs and a start-up trace line); when CatalogSqlDb is open on another catalog, the
  // probe reads the file through a read-only connection of its own. A folder without
  // Catalog.db is probed by its files only, and no Catalog.db is made in it.
  // Word-index tables without a registered class are not probed. An interrupted restore or
  // rebuild of the folder is recovered first (RecoverInterruptedStep), unless CatalogSqlDb is
  // open on the folder's Catalog.db.
  // Raises the adapter's error when Catalog.db cannot be opened.
  static TeZuCatalogExists GetCatalogExists(const std::string& sCatalogPath, bool& bRebuildNeeded);
  // The upgrade steps a version-1 catalog still needs (from its configuration's upgrade
  // phase); empty otherwise, and when no catalog configuration exists.
  static TteZuCatalogUpgrade GetCatalogUpgrade(const std::string& sCatalogPath);
  // Creates every missing table through its class's CreateTable and fills the folder table:
  // the default tree when the folder table is created here, the append list always.
  // CatalogSqlDb is opened on the folder's Catalog.db when it is not open on it (after
  // recovering an interrupted restore or rebuild of the folder, as GetCatalogExists). A table
  // that exists already (found by name on the connection) is left as it is. A failing
  // CreateTable (EDbError) ends it; tables made before stay. A failure
  // while filling the folder table aborts that phase's transaction and propagates.
  //
  // A new catalog (no Catalog.db, or the empty one that opening the database made, with no
  // transaction open) is created atomically: the empty file goes, the whole catalog is built
  // in "Catalog.db.new", which this process holds locked (flock) meanwhile, closed, synced and
  // renamed to Catalog.db, and CatalogSqlDb is opened on it again (with the synchronous
  // setting the empty catalog's connection had). A process that dies meanwhile leaves no
  // Catalog.db (the next opening creates it again, after removing the temporary one nobody
  // holds) or a complete one. A failure during the creation removes the temporary catalog and
  // leaves CatalogSqlDb closed. Raises ELumMessage (the in-use message naming the file) when
  // the empty catalog is in use elsewhere or another process creates the catalog right now.
  static void CreateTables(const std::string& sCatalogPath, TDbStartupSession& Session);
  // Whether the id's table class keeps its rows in SQLite (its SQL-enabled flag when
  // constructed now). For an id without a table class: SqlMigratedTable.
  static bool IsSqlTable(TeDbTableId eTableId);
  // Appends the id's table name to SqlTables when IsSqlTable holds, else to BtrTables.
  static void AddFilesPerDatabase(std::vector<std::string>& SqlTables,
                                  std::vector<std::string>& BtrTables, TeDbTableId eTableId);

  // ---- Backup and restore ---------------------------------------------------------------------

  // Recovers an interrupted restore or rebuild of the folder, then backs up Catalog.db
  // (unless bForce, only when it was written more than 3 days after the newest backup) and,
  // only when that backup was made, CatalogConfig.xml.
  static void BackupCoreFilesBeforeDbOpen(const std::string& sCatalogPath, bool bForce);
  // Makes a new generation 0 of one file of the catalog folder; true when one was made.
  // The new backup is built under a temporary name in the backup folder and, for Catalog.db,
  // checked (every core table present, integrity check "ok"); only then do the generations
  // rotate (2 deleted, 1 becomes 2, 0 becomes 1) and the new file becomes generation 0. A
  // backup that fails leaves every older generation as it was: the temporary file is removed
  // and the failure raised (a check that fails, or a newest generation that cannot be moved
  // away, answers false). A missing source makes no backup.
  static bool BackupFile(const std::string& sCatalogPath, const std::string& sFileName,
                         bool bForce);
  // Restores the core tables and the configuration file from the newest generation whose
  // Catalog.db is older than the current one (any, when Catalog.db is missing) and is a
  // complete backup (both files there, every core table present, integrity check "ok").
  // An interrupted restore or rebuild of the folder is recovered first (and a rebuild this
  // process left unfinished is given up, see RebuildCatalogPhase1).
  // A Catalog.db that nobody uses and SQLite cannot read, whose write-ahead log still holds
  // pages, is set aside with its log as "Catalog_damaged.db" (then "Catalog_damaged_2.db",
  // ...), which no step deletes: its log is never read into the fresh catalog, nor lost.
  // Raises ELumMessage: the in-use message naming the file in the way when Catalog.db is open
  // elsewhere or cannot be moved aside (a Catalog_old.db or a step file that cannot be
  // recovered; nothing is changed then), the unable-to-restore message when no generation
  // qualifies (naming the newest backup that qualified but is damaged, when one did), and the
  // original-restored message, with the cause, when the restore failed after moving
  // Catalog.db aside (which is then put back).
  static void RestoreCoreFilesFromBackup(const std::string& sCatalogPath);
  // Raises the unable-to-restore message of RestoreCoreFilesFromBackup when no generation
  // qualifies now; reads only (the catalog may be open meanwhile).
  static void CheckRestorable(const std::string& sCatalogPath);
  // The names of the damaged catalogs and their logs that restores and rebuilds set aside in
  // the catalog folder. The list is cleared first.
  static void GetSetAsideFileNames(const std::string& sCatalogPath,
                                   std::vector<std::string>& NameList);
  // The names of every file a backup folder can hold: each generation of the backed-up files,
  // the generation a crash left under the name "new", and SQLite's side files of the
  // database generations. The list is cleared first.
  static void GetBackupFileNames(std::vector<std::string>& NameList);
  // The backup folder of the catalog: the backup path registered for the catalog whose
  // registered path is sCatalogPath (letter case ignored), else the folder's "Backup".
  static std::string GetBackupPath(const std::string& sCatalogPath);
  // The fresh catalog a restore fills: CreateNewCatalog unless the catalog's opener installs
  // its own (the request router opens the catalog, connects and closes it). An empty
  // function restores CreateNewCatalog.
  static void SetNewCatalogHandler(TfDbNewCatalog Handler);
  // Opens the folder's catalog as the catalog server does (database object, control
  // session, CreateTables) and closes it again.
  static void CreateNewCatalog(const std::string& sCatalogPath);
  // Installs the catalog configuration's reader for GetCatalogUpgrade (empty: none).
  static void SetCatalogConfigQuery(TfDbCatalogConfigQuery Query);

  // ---- Interrupted restores and rebuilds ----------------------------------------------------
  //
  // A restore, and a rebuild that keeps the folders, move Catalog.db aside to Catalog_old.db
  // and fill a fresh Catalog.db from a backup or from the old file. Before the move each
  // writes the step file "Catalog_old.db.step" beside it and holds an exclusive lock on it
  // until the step is complete: a restore within RestoreCoreFilesFromBackup, a rebuild from
  // RebuildCatalogPhase1 to the end of RebuildCatalogPhaseSql. The step file records whether
  // the copy into the fresh catalog has committed.

  // Removes a new catalog that a process died creating ("Catalog.db.new" that nobody holds,
  // with its side files). Then, when the folder holds a step file that no process holds (its
  // step died), finishes that step when its copy committed (Catalog_old.db removed; a
  // restore also restores its configuration file) and otherwise undoes it (the fresh Catalog.db removed, Catalog_old.db
  // made Catalog.db again), then removes the step file. A step that is still running, a fresh
  // catalog that is open, or a file that cannot be moved leaves everything as it is (logged)
  // for a later opening. Raises nothing.
  static void RecoverInterruptedStep(const std::string& sCatalogPath);
  // Gives up a rebuild whose phase 1 ran in this process and whose SQL phase will not run:
  // its step file is released, so the next opening of that catalog puts the old one back.
  static void AbandonRebuild();
  // Installs the step-point observer (empty: none). Crash tests stop a process there.
  static void SetStepPointHook(TfDbStepPoint Hook);

  // ---- Rebuild ------------------------------------------------------------------------------

  // Deletes the rebuilt tables' files and the side files, and deletes Catalog.db (reset
  // folders) or moves it to Catalog_old.db under a step file that this process holds until
  // RebuildCatalogPhaseSql completes (a later phase 1 or restore gives it up, and the next
  // opening then undoes it). An interrupted restore or rebuild of the folder is recovered
  // first. A word-index rebuild deletes nothing. A damaged Catalog.db whose log holds pages
  // (see RestoreCoreFilesFromBackup) is set aside with its log when folders are reset; kept
  // folders cannot be read from it (the previous-files message, nothing changed). Raises
  // ELumMessage naming the first file that cannot be deleted or moved, or that is in the way
  // (a Catalog.db open elsewhere, a Catalog_old.db or step file that could not be recovered).
  static void RebuildCatalogPhase1(const std::string& sCatalogPath, TeZuCatalogRebuild eRebuild,
                                   bool bResetFolders);
  // Copies the core tables of Catalog_old.db into the open new catalog (CatalogSqlDb, open
  // on the folder's Catalog.db), deletes Catalog_old.db and ends phase 1's step. Raises
  // ELumMessage when Catalog_old.db is missing or cannot be attached; SQL errors propagate
  // unchanged and keep Catalog_old.db. On any failure the step is given up, so that the
  // next opening of the catalog puts the old catalog back.
  static void RebuildCatalogPhaseSql(const std::string& sCatalogPath);
  // In the new catalog: deletes the Outlook mirror folders, clears every other folder's
  // shortcut counters, notes the hot folders' entry ids in sRebuildHotList (when it exists),
  // and deletes the addresses of folders that no longer exist; one session transaction per
  // row. Only zuCatalogRebuildAll is accepted.
  static void RebuildCatalogPhase2(TDbTables& Tables, TDbStartupSession& Session,
                                   TeZuCatalogRebuild eRebuild);
  // Nothing to do: a word-index rebuild keeps every file.
  static void RebuildWordIndexPhase1(const std::string& sCatalogPath);
  // Appends the word-index tables (slots 1 to 3, words A and B, documents, queue,
  // cross-references) to the SQL or record-file list.
  static void RebuildWordIndexPhase1_GetFiles(std::vector<std::string>& SqlTables,
                                              std::vector<std::string>& BtrTables,
                                              std::vector<std::string>& SideFiles);
  // Deletes the side files (entries beginning with "/", relative to the catalog folder),
  // deletes Catalog.db or moves it aside under a held step file (as RebuildCatalogPhase1
  // says), and, while the older record engine is in use, the record files of BtrTables.
  static void RebuildDeleteFiles(const std::vector<std::string>& SqlTables,
                                 const std::vector<std::string>& BtrTables,
                                 const std::vector<std::string>& SideFiles,
                                 const std::string& sCatalogPath, bool bResetFolders);

  // A file's last-write time as a local date-time (days since 1899-12-30) to 2 seconds;
  // 0 when the file does not exist.
  static double GetFileDate(const std::string& sFileName);
};

// Fills the folder table for the phase: Tables.Folder becomes the session's folder table.
// A folder that exists already under its name (or its id) stays as it is.
void PopulateFolderTable(TDbTables& Tables, TDbStartupSession& Session, TePopulatePhase ePhase);
