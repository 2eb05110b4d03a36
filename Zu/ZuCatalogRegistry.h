#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumRegIni.h"
#include "Lum/LumStRegIni.h"

// The catalogs the user has and the recently used catalogs of each mail profile, kept in the
// current user's registry under the program's key:
//   Catalogs\<name>              Path, PathBackup, Profiles, QuickFile, SnoozedItemsFile,
//                                LastIndexTime, LastSyncUtcTime, LastFolderOrganizeTime,
//                                WordCount, LastCleanupTime, LastCleanupWord
//   Catalogs\<name>\ViewState    one text value per view, named by the view
//   MruCatalogs                  one text value per profile: its catalog names, most recent
//                                first, as comma text
//
// A catalog's name becomes a registry key name, so every operation that takes one refuses an
// empty name and a name with "\" (ELumError): such a name would address the "Catalogs" key
// itself or a key below another catalog, and removing it would remove that key.
//
// Per-catalog values are always read fresh from the registry and written at once. Failures of
// the store are raised as the entries raise them (ELumError "Error reading configuration
// parameter ..." / "Error writing ..."); RemoveCatalog and the recent lists let store failures
// through.
//
// Concurrency: safe from any thread; the background tasks set the time stamps of a catalog
// while the main thread reads other values.
class TZuCatalogRegistry {
 public:
  // Works on its own store of the current user's registry.
  TZuCatalogRegistry();
  ~TZuCatalogRegistry();
  TZuCatalogRegistry(const TZuCatalogRegistry&) = delete;
  TZuCatalogRegistry& operator=(const TZuCatalogRegistry&) = delete;

  static TZuCatalogRegistry& Instance();
  static void FreeInstance();

  // Raises ELumError unless Name can be a catalog's key name (not empty, no "\").
  static void CheckCatalogName(const std::string& Name);

  // ---- Catalog registry ----
  // The names of the registered catalogs; empty when there are none.
  void GetCatalogNames(std::vector<std::string>& List);
  void RegisterCatalog(const std::string& Name, const std::string& Folder);
  void RegisterCatalogBackup(const std::string& Name, const std::string& BackupFolder);
  std::string GetCatalogPath(const std::string& Name);
  std::string GetCatalogPathBackup(const std::string& Name);
  std::string GetCatalogQuickFileSettings(const std::string& Name);
  std::string GetCatalogDoLaterFileSettings(const std::string& Name);
  double GetCatalogLastIndexTime(const std::string& Name);
  double GetCatalogLastSyncUtcTime(const std::string& Name);
  double GetCatalogLastFolderOrganizeTime(const std::string& Name);
  // The mail profiles that use the catalog; the list is cleared first.
  void GetCatalogProfiles(const std::string& Name, std::vector<std::string>& List);
  void SetCatalogLastIndexTime(const std::string& Name, double Value);
  void SetCatalogLastSyncUtcTime(const std::string& Name, double Value);
  void SetCatalogLastFolderOrganizeTime(const std::string& Name, double Value);
  void SetCatalogWordCount(const std::string& Name, int32_t Value);
  void SetCatalogQuickFileSettings(const std::string& Name, const std::string& Value);
  void SetCatalogDoLaterFileSettings(const std::string& Name, const std::string& Value);
  void SetCatalogProfiles(const std::string& Name, const std::vector<std::string>& List);
  std::string GetCatalogViewState(const std::string& Name, const std::string& View);
  void SetCatalogViewState(const std::string& Name, const std::string& View,
                           const std::string& Value);
  // Deletes the catalog's key with its sub-keys and takes the name (any case) out of every
  // profile's recent list; lists without it are not rewritten.
  void RemoveCatalog(const std::string& Name);

  // ---- Recent catalogs ----
  // The profile's recent catalogs, most recent first; with an empty profile the catalogs of
  // all profiles, sorted and without duplicates, case ignored. The list is cleared first.
  void GetCatalogMruList(const std::string& Profile, std::vector<std::string>& List);
  // The profile's most recent catalog; empty when it has none.
  std::string GetMruCatalogName(const std::string& Profile);
  // Moves (or adds) the catalog to the front of the profile's recent list and stores the list
  // at once. Each profile's list is written, even when its text equals what another profile's
  // list was last written with.
  void RememberCatalogOpen(const std::string& Name, const std::string& Profile);

  // Two values of a catalog's key that are declared with the others but neither written nor
  // read by the program: LastCleanupTime (a date) and LastCleanupWord (text). They keep their
  // names reserved, so that no other value takes them.
  const TLumRegIniEntry& CatalogLastCleanupTime() const { return *FCatalogLastCleanupTime; }
  const TLumRegIniEntry& CatalogLastCleanupWord() const { return *FCatalogLastCleanupWord; }

 private:
  std::string ReadText(TLumRegIniEntry& Entry, const std::string& SubKey);
  void WriteText(TLumRegIniEntry& Entry, const std::string& SubKey, const std::string& Value);
  double ReadDate(TLumRegIniEntry& Entry, const std::string& Name);
  void WriteDate(TLumRegIniEntry& Entry, const std::string& Name, double Value);
  // The profile's own list, as stored.
  std::vector<std::string> ReadMruList(const std::string& Profile);

  std::unique_ptr<TStRegIni> FCurrentUser;
  // Entries re-aimed at the catalog's key at each use; each holds its lock meanwhile.
  std::unique_ptr<TLumRegIniEntry> FCatalogPath;
  std::unique_ptr<TLumRegIniEntry> FCatalogPathBackup;
  std::unique_ptr<TLumRegIniEntry> FCatalogProfiles;
  std::unique_ptr<TLumRegIniEntry> FCatalogQuickFile;
  std::unique_ptr<TLumRegIniEntry> FCatalogSnoozedItemsFile;
  std::unique_ptr<TLumRegIniEntry> FCatalogLastIndexTime;
  std::unique_ptr<TLumRegIniEntry> FCatalogLastSyncUtcTime;
  std::unique_ptr<TLumRegIniEntry> FCatalogLastFolderOrganizeTime;
  std::unique_ptr<TLumRegIniEntry> FCatalogWordCount;
  std::unique_ptr<TLumRegIniEntry> FCatalogLastCleanupTime;
  std::unique_ptr<TLumRegIniEntry> FCatalogLastCleanupWord;
  std::unique_ptr<TLumRegIniEntry> FCatalogViewState;
  // The recent-catalog entry, aimed at a profile's value at each use.
  std::unique_ptr<TLumRegIniEntry> FMruCatalogs;
};

// Comma text, the string-list form of the stored lists: items separated by commas; an item
// that is empty as the only item, or that holds a blank (or a control character), a comma or
// a double quote is enclosed in double quotes with inner quotes doubled. Reading, blanks
// outside quotes separate items as commas do.
std::string ZuStringsToCommaText(const std::vector<std::string>& List);
std::vector<std::string> ZuCommaTextToStrings(const std::string& Text);

// True when two texts are equal with case ignored (the user's locale's rules).
bool ZuSameTextNoCase(const std::string& A, const std::string& B);
