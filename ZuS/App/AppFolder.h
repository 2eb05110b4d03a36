#pragma once
#include <cstdint>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

// The folder service: the rule layer over the folder table. Every operation is class-level,
// takes the bundle of one session's open tables (its Folder table must be set) and runs inside
// the caller's transaction; nothing here begins, commits or aborts one.
//
// This is the part of the service that creating a catalog and rebuilding one need: adding a
// folder with its derived fields and the duplicate-name rule, reading by primary key and by
// name, writing a folder back and clearing its shortcut counters. The rest of the service
// (moves, deletes, recounts, the writer lock, the catalog events) grows here with the rules.

// Whether a read that finds nothing raises.
enum TeAppHandling : uint8_t { appException, appNoException };

// Where a folder's name must be unique, within the folder types the caller names.
enum TeAppDuplicateHandling : uint8_t {
  appNoDuplicateSiblings,
  appNoDuplicatesAnywhere,
  appDuplicatesAllowed,
};

class TAppFolder {
 public:
  // The longest name key kept; a longer name is cut there before it is keyed.
  static constexpr size_t C_MaxNameKeyChars = 1024;

  // Inserts a new folder. The row is completed first: it carries its texts (HasVData), its
  // name key and checksum are computed (for a name folder its name is rebuilt from the name
  // parts), RowVersion 0, SummaryNameDisplay zuSummaryDisplayOriginalName; CountDisplay from
  // the default-folder-count option unless CountDisplayPreset; sorted by date, descending, when
  // it has no sort column; PromotionState and FolderType taken from the parent when 0.
  // With FolderId 0 the table gives the next id, which the row receives.
  //
  // Raises EZuErrorDuplicateFolderName, writing nothing, when a folder of one of
  // DuplicateTypes (an empty set: of any type) has the same name (letter case ignored) under
  // the same parent (appNoDuplicateSiblings) or anywhere (appNoDuplicatesAnywhere), and also
  // when a row with the row's FolderId exists already: the table ignores such an insert, so
  // the folder is there under another name. A missing parent raises ELumError "Parent folder
  // not found."; any database failure raises the table's error.
  static void Add(TDbTables& Tables, TDbDataFolder& Folder,
                  TeAppDuplicateHandling eDuplicateHandling, const TteZuFolderType& DuplicateTypes);

  // Reads the whole row of Folder.FolderId by primary key, on a cursor of its own. True when
  // found; when not, false with appNoException, EZuErrorFolderNotFound with appException.
  static bool ReadPK(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
                     TeAppHandling eHandling);
  // The parent whose id Folder.FolderId holds: false at once for id 0; a missing parent is
  // false with appNoException and ELumError "Parent folder not found." with appException.
  static bool ReadParent(TDbTables& Tables, TDbDataFolder& Folder, TeDbLockMode eLockMode,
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

  // Writes the row by eKeyId: with its texts (and recomputed name fields) when it carries
  // them, else its fixed part. A name that the table refuses as a duplicate raises
  // EZuErrorDuplicateFolderName; any other failure the table's error.
  // bAutoDelete asks for the rule that deletes an empty auto-created folder instead of writing
  // it; folder deletion is not part of this build, so a write that the rule would turn into a
  // deletion raises ELumException and writes nothing. Callers here pass false.
  static void Update(TDbTables& Tables, TDbDataFolder& Folder, TeDbKeyId eKeyId, bool bAutoDelete);

  // The five shortcut counters of the row set to 0, in memory only.
  static void ClearFolderShortcutCounts(TDbTables& Tables, TDbDataFolder& Folder);

  // FolderNameKey = FolderName lower-cased (at most C_MaxNameKeyChars characters);
  // FolderNameKeyCrc = the CRC-32 register (reflected polynomial EDB88320, started with all
  // bits set, not inverted at the end) over the UTF-16LE bytes of the key.
  static void SetNameCrc(TDbDataFolder& Folder);
  // Applied before a row with its texts is written: a name folder's name rebuilt from its
  // name parts (last, first, middle, organisation), then SetNameCrc.
  static void SetCalculatedFields(TDbDataFolder& Folder);
};
