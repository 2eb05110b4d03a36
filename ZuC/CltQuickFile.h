#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuMdoTypes.h"

class TCltFolder;

// One remembered Outlook folder: by store and entry id, so it survives a rebuilt catalog; the
// catalog folder id is resolved when needed and kept.
class TCltQuickFileFolder {
 public:
  // Forgets the folder; with bUpdateGui its catalog folder is refreshed afterwards.
  void Clear(bool bUpdateGui);
  void Assign(const TCltFolder* Folder, bool bUpdateGui);
  // The catalog folder, or nullptr (then the folder is forgotten).
  TCltFolder* Resolve();
  bool IsEmpty() const { return FEntryIdString.empty(); }
  void SetEntryId(const std::string& sEntryId);

  uint32_t FStoreId = 0;
  TrMdoEntryId FEntryId;
  std::string FEntryIdString;
  uint32_t FFolderId = 0;
};

// The quick-file settings of the open catalog: the default quick-file folder, the Do-Later
// folder, the most-recently-used folders (at most 15, newest first) and the frozen flag. The
// catalog stores them as two XML texts.
class TCltQuickFile {
 public:
  static constexpr size_t C_MaxMruCount = 15;

  static TCltQuickFile& Instance();
  static void FreeSingleton();

  void ClearQuickFile();
  void ClearDoLaterFile();
  void ClearMruList();
  void SetDefaultFolder(const TCltFolder* Folder, bool bUpdateGui);
  void SetDefaultFolderDoLater(const TCltFolder* Folder, bool bUpdateGui);
  // After messages were moved to the folder: it becomes the head of the list (unless frozen).
  void AddMruFolder(const TCltFolder* Folder);
  void DeleteMruFolder(const std::string& sEntryId);
  TCltQuickFileFolder* GetMruListItem(size_t Index);
  // The menu lines of the resolving entries; entries that no longer resolve are dropped.
  void PopulateMenuItems(std::vector<std::string>& Items);

  std::string GetAsXml() const;
  void SetAsXml(const std::string& sText);
  std::string GetAsXmlDoLater() const;
  void SetAsXmlDoLater(const std::string& sText);

  bool IsFrozen() const { return FIsFrozen; }
  void SetIsFrozen(bool bValue) { FIsFrozen = bValue; }

  // MAPI's comparison of two entry ids; none: byte equality.
  static void SetEntryIdComparer(std::function<bool(const std::string&, const std::string&)> Compare);
  static bool CompareEntryIds(const std::string& A, const std::string& B);
  // The Outlook folder view's lookup by entry id (store id, entry id); none: the folder cache.
  static void SetFolderViewFinder(std::function<TCltFolder*(uint32_t, const std::string&)> Finder);
  static TCltFolder* FindFolderByEntryId(uint32_t iStoreId, const std::string& sEntryId);
  // Asks the catalog to refresh a folder (a refresh event), on the main session.
  static void RefreshFolder(uint32_t iFolderId);

  TCltQuickFileFolder FDefaultFolder;
  TCltQuickFileFolder FDefaultFolderDoLater;
  std::vector<std::unique_ptr<TCltQuickFileFolder>> FMruList;
  bool FIsFrozen = false;
};
