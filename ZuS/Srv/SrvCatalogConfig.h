#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Lum/LumRegIni.h"
#include "Zu/ZuMdoTypes.h"

// The catalog's kind, kept in its configuration.
enum TeZuCatalogType : uint8_t { zuUnspecifiedCatalog, zuOrganizerCatalog };

enum TeSrvStoreState : uint8_t {
  srvStoreDisabled,
  srvStoreEnabled,
  srvStoreMarkedForRemoval,
  srvStoreRemoved,
};

enum TeSrvAddressState : uint8_t { srvAddressDisabled, srvAddressEnabled };

class TSrvCatalogConfig;
class TMdoStore;

// A list of raw entry ids with a look-up cache. Two entry ids are the same when the MAPI
// session's comparison says so (Outlook hands out different byte strings for one folder); the
// MAPI layer registers that comparison, and until it does two ids are the same when their
// bytes are. The cache remembers the answer for an exact text and is emptied on every change.
class TSrvEntryIdList {
 public:
  using TfSrvEntryIdCompare = std::function<bool(const std::string&, const std::string&)>;
  static void SetEntryIdComparer(TfSrvEntryIdCompare Compare);
  static bool SameEntryId(const std::string& A, const std::string& B);

  // Appends the id and returns its index, or -1 when an id comparing equal is stored.
  int32_t Add(const std::string& EntryId);
  void AddStrings(const std::vector<std::string>& EntryIds);
  // Removes the first stored id comparing equal.
  void Delete(const std::string& EntryId);
  void Clear();
  // A linear scan with the comparison; -1 when none matches.
  int32_t FindInList(const std::string& EntryId) const;
  // -1 for an empty list; else the cached answer for exactly this text, or FindInList.
  int32_t IndexOf(const std::string& EntryId);
  int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
  int32_t Count() const { return GetCount(); }
  const std::string& GetItems(int32_t Index) const { return FList.at(size_t(Index)); }
  const std::vector<std::string>& Items() const { return FList; }

 private:
  std::vector<std::string> FList;
  std::unordered_map<std::string, int32_t> FHash;
};

// One of the user's own addresses.
class TSrvAddressConfig {
 public:
  uint32_t FIdentity = 0;
  std::string FAddress;
  std::string FNameSpace;
  TeMdoAddressOrigin FAddressOrigin = mdoUnknownAddressOrigin;
  TeSrvAddressState FAddressState = srvAddressDisabled;
  std::string FEntryId;
};

// One identity of the user with its own addresses (owned).
class TSrvIdentityConfig {
 public:
  TSrvIdentityConfig(TSrvCatalogConfig* CatalogConfig, uint32_t Id);

  // Adds the address to the configuration's registry (under the lock for the process-wide
  // instance); only when it was not known yet, appends it here (owned) and sets its identity.
  // The address and its type are kept in the form the file holds (bytes that are not UTF-8 as
  // U+FFFD), so a save and a load give back what was added. Answers whether it was added (a
  // refused address is freed).
  bool AddAddress(std::unique_ptr<TSrvAddressConfig> Address);
  // Removes the address of that text from the registry and, when it is in this identity's
  // list, frees it.
  void DeleteAddress(const std::string& sAddress);
  TSrvAddressConfig* GetAddress(int32_t Index) const;
  int32_t GetAddressCount() const { return static_cast<int32_t>(FAddressList.size()); }

  uint32_t FId = 0;
  std::u16string FName;
  uint32_t FColor = 0;
  std::vector<std::unique_ptr<TSrvAddressConfig>> FAddressList;
  TSrvCatalogConfig* FCatalogConfig = nullptr;
};

// One message store the catalog takes mail from.
class TSrvStoreConfig {
 public:
  explicit TSrvStoreConfig(uint32_t Id) : FId(Id) {}

  // Takes an opened store's name, type, GUID and entry id (its id, state and folder lists
  // stay): the catalog knows the store by these when the profile is opened again.
  void SetFromMdoStore(const TMdoStore& Store);

  void SetExcludedFolders(const std::vector<std::string>& EntryIds);
  void AddExcludedFolder(const std::string& EntryId) { FExcludedFolders.Add(EntryId); }
  void DeleteExcludedFolder(const std::string& EntryId) { FExcludedFolders.Delete(EntryId); }
  bool IsFolderExcluded(const std::string& EntryId) { return FExcludedFolders.IndexOf(EntryId) >= 0; }
  void SetSpamFolders(const std::vector<std::string>& EntryIds);
  void AddSpamFolder(const std::string& EntryId) { FSpamFolders.Add(EntryId); }
  void DeleteSpamFolder(const std::string& EntryId) { FSpamFolders.Delete(EntryId); }
  bool IsFolderSpam(const std::string& EntryId) { return FSpamFolders.IndexOf(EntryId) >= 0; }
  void SetNotInActiveFolders(const std::vector<std::string>& EntryIds);
  void AddNotInActiveFolder(const std::string& EntryId) { FNotInActiveFolders.Add(EntryId); }
  void DeleteNotInActiveFolder(const std::string& EntryId) { FNotInActiveFolders.Delete(EntryId); }
  bool IsFolderNotInActive(const std::string& EntryId) {
    return FNotInActiveFolders.IndexOf(EntryId) >= 0;
  }
  void SetSentItems(const std::vector<std::string>& EntryIds);
  void AddSentItems(const std::string& EntryId) { FSentItemsFolders.Add(EntryId); }
  void DeleteSentItemsFolder(const std::string& EntryId) { FSentItemsFolders.Delete(EntryId); }
  bool IsFolderSentItem(const std::string& EntryId) { return FSentItemsFolders.IndexOf(EntryId) >= 0; }

  uint32_t FId = 0;
  std::u16string FName;
  TeMdoStoreType FStoreType = mdoUnknownStore;
  TeSrvStoreState FStoreState = srvStoreDisabled;
  uint32_t FDelegateIdentity = 0;
  TLumGuid FGuid;
  std::string FEntryId;
  int32_t FSyncGroup = 1;
  TSrvEntryIdList FExcludedFolders;
  TSrvEntryIdList FSpamFolders;
  TSrvEntryIdList FNotInActiveFolders;
  TSrvEntryIdList FSentItemsFolders;
};

// The content of a catalog folder's "CatalogConfig.xml": the catalog's name and options, its
// message stores and the user's identities with their own addresses.
//
// One object is the process-wide instance of the open catalog (made by the client engine when
// it opens a catalog, freed by the server); every thread reads and changes it under one
// re-entrant lock (LockInstance ... Unlock). Private copies (CreateCopy) browse other catalogs
// and are used by one thread, unlocked.
//
// File: UTF-8 XML without byte-order mark, the declaration <?xml version="1.0"
// encoding="UTF-8" ?>, two comments, and the root element "catalog" (see Save). It is read
// with no DTD and no entity expansion beyond XML's own five, and written to a temporary file,
// synced and renamed over the old one, so a failed save leaves the old file.
class TSrvCatalogConfig {
 public:
  static constexpr uint32_t C_MaxStores = 1000;
  static constexpr uint32_t C_MaxIdentities = 100;

  // The process-wide instance. Raises ELumException "Duplicate construction not permitted."
  // while one exists.
  explicit TSrvCatalogConfig(const std::string& sCatalogPath);
  // A private copy, not the process-wide instance.
  static std::unique_ptr<TSrvCatalogConfig> CreateCopy(const std::string& sCatalogPath);
  ~TSrvCatalogConfig();
  TSrvCatalogConfig(const TSrvCatalogConfig&) = delete;
  TSrvCatalogConfig& operator=(const TSrvCatalogConfig&) = delete;

  // The process-wide instance without taking the lock (nullptr when none).
  static TSrvCatalogConfig* Instance();
  // Enters the lock and returns the instance; without one, nullptr and no lock taken.
  static TSrvCatalogConfig* LockInstance();
  // Leaves the lock for the process-wide instance; nothing for nullptr or a copy.
  static void Unlock(TSrvCatalogConfig* Config);
  // Frees the process-wide instance under the lock.
  static void FreeSingleton();
  static void FreeInstance() { FreeSingleton(); }

  // Reads the file (nothing changes when it does not exist). Any failure raises ELumError
  // "Invalid catalog configuration file: " and the reason, and leaves the configuration as it
  // was: the file is read into a fresh object first, which replaces the content only when
  // the whole file was read. Store ids outside 1..1000, identity ids outside 1..100 and ids
  // that occur twice are refused. For the process-wide instance the word index's character
  // classes follow the loaded PunctSensitive (LoadWideCharMap).
  void Load();
  // Writes the file (the caller of the process-wide instance holds the lock). A failure
  // reaches the caller unchanged and leaves the old file.
  void Save();
  // The document Save writes (the comment carries the local time DateTime).
  std::string BuildDocument(double LocalDateTime) const;

  // Stores and identities. Id 0 takes the first free id; all taken raises ELumException.
  TSrvStoreConfig* CreateStore(uint32_t Id);
  TSrvIdentityConfig* CreateIdentity(uint32_t Id);
  TSrvStoreConfig* FindStore(uint32_t Id) const;
  TSrvIdentityConfig* FindIdentity(uint32_t Id) const;
  TSrvStoreConfig* FindStoreByEntryId(const std::string& EntryId) const;
  TSrvStoreConfig* GetStore(int32_t Index) const;
  TSrvIdentityConfig* GetIdentity(int32_t Index) const;
  int32_t GetStoreCount() const { return static_cast<int32_t>(FStoreList.size()); }
  int32_t GetIdentityCount() const { return static_cast<int32_t>(FIdentityList.size()); }

  // Folder membership of a store of the process-wide instance, under its lock; a store id
  // without a store (or no instance) answers false.
  static bool IsFolderExcluded(uint32_t StoreId, const std::string& FolderEntryId);
  static bool IsFolderSpam(uint32_t StoreId, const std::string& FolderEntryId);
  static bool IsFolderNotInActive(uint32_t StoreId, const std::string& FolderEntryId);
  static bool IsFolderSentItem(uint32_t StoreId, const std::string& FolderEntryId);

  // The registry of the user's own addresses (letter case ignored; a primary address also by
  // its entry id).
  void AddIdentityAddress(TSrvAddressConfig* Address, bool& bAdded);
  void DeleteIdentityAddress(TSrvAddressConfig* Address);
  TSrvAddressConfig* FindAddressByText(const std::string& sAddress) const;
  // The user's address of that text; else, by the entry id of a primary address, that primary
  // address (recording the text as a further, proxy form of it and saving); else nullptr.
  static TSrvAddressConfig* FindIdentityAddress(const std::string& sAddress,
                                                const std::string& sNameSpace,
                                                const std::string& sEntryId);

  // True when the folder holds nothing but "CatalogConfig.xml".
  static bool IsCatalogFolderEmpty(const std::string& sPath);
  // True when the folder exists and nobody may write into it.
  static bool IsCatalogFolderReadOnly(const std::string& sPath);

  // Entry ids as hexadecimal text: two upper-case digits per byte; reading takes either case,
  // ignores an odd last character and raises EConvertError on a pair that is not hexadecimal.
  static std::string IdToHex(const std::string& EntryId);
  static std::string HexToId(const std::string& Hex);

  bool IsMainInstance() const { return FIsMainInstance; }
  void SetPunctSensitive(bool Value);

  bool FIsMainInstance = false;
  std::string FCatalogPath;
  std::string FConfigFileName;
  std::u16string FCatalogName;
  int32_t FCatalogVersion = 3;
  TeZuCatalogType FCatalogType = zuUnspecifiedCatalog;
  bool FNoBulkAssign = false;
  bool FPunctSensitive = false;
  uint8_t FProductId = 5;
  std::string FProfiles;
  int32_t FUpgradePhase = 0;
  // The catalog's creation has not seen its first synchronisation complete: set by the
  // creation in the configuration it writes first, cleared when that synchronisation (or the
  // one an open runs in its place) completes. Stored as <first_sync_pending>true</...> only
  // while set; a file without it reads as false.
  bool FFirstSyncPending = false;
  std::vector<std::unique_ptr<TSrvStoreConfig>> FStoreList;
  std::vector<std::unique_ptr<TSrvIdentityConfig>> FIdentityList;

 private:
  struct TCopyTag {};
  TSrvCatalogConfig(const std::string& sCatalogPath, TCopyTag);
  void Initialize(const std::string& sCatalogPath);
  void InternalLoad();
  // Takes over the content of Source (read from the file).
  void TakeContent(TSrvCatalogConfig& Source);
  void RebuildIndexes();

  std::array<TSrvIdentityConfig*, C_MaxIdentities + 1> FIdentityArray{};
  std::array<TSrvStoreConfig*, C_MaxStores + 1> FStoreArray{};
  // Lower-cased address text to the address; a primary address's raw entry id to it (kept
  // apart: entry ids are bytes, whose letter case matters).
  std::unordered_map<std::string, TSrvAddressConfig*> FAddressHash;
  std::unordered_map<std::string, TSrvAddressConfig*> FEntryIdHash;
};

// Holds the process-wide instance's lock for a scope; Config() is nullptr without one.
class TSrvCatalogConfigLock {
 public:
  TSrvCatalogConfigLock() : FConfig(TSrvCatalogConfig::LockInstance()) {}
  ~TSrvCatalogConfigLock() { TSrvCatalogConfig::Unlock(FConfig); }
  TSrvCatalogConfigLock(const TSrvCatalogConfigLock&) = delete;
  TSrvCatalogConfigLock& operator=(const TSrvCatalogConfigLock&) = delete;
  TSrvCatalogConfig* Config() const { return FConfig; }

 private:
  TSrvCatalogConfig* FConfig;
};
