#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Srv/SrvServer.h"

// The server's three caches next to the database: correspondent folder names (for the Names
// column of the message list), address patterns bucketed by domain (so an incoming address is
// matched only against its domain's patterns), and the clean-up and creation settings of the
// New, Current and Dormant system folders. Each cache kind has one process-wide lock.
//
// No lock of a cache is held while the catalog is read, except while the server is being built
// (no request runs then): a thread that holds the catalog's transaction may ask a cache while
// another thread, asking the same cache, waits for the catalog.

// One folder's name as the Names column shows it.
struct TSrvNameCacheEntry {
  int32_t FolderId = 0;
  TeZuSummaryNameDisplay SummaryNameDisplay = zuSummaryDisplayFolderName;
  std::u16string FormattedName;  // the person name in the requested format; empty when unused
  TSrvNameCacheEntry* NextHash = nullptr;
};

class TSrvNameCache {
 public:
  static constexpr size_t C_BucketCount = 2048;
  // Folder ids hash modulo 2047, so the last bucket stays empty.
  static constexpr int32_t C_HashModulus = 2047;

  TSrvNameCache() = default;
  ~TSrvNameCache() { Clear(); }
  TSrvNameCache(const TSrvNameCache&) = delete;
  TSrvNameCache& operator=(const TSrvNameCache&) = delete;

  // Frees every entry (the summary name format changed).
  void Clear();
  // Forgets the folder's entry, when there is one (its name or type changed, or it was deleted).
  void DeleteName(int32_t iFolderId);

  // Under the caller's lock (Lock()): appends the entry at the end of its chain and takes it,
  // or refuses it (false, the caller keeps it) when the folder has an entry already.
  bool HashAdd(TSrvNameCacheEntry* Entry);
  TSrvNameCacheEntry* HashFind(int32_t iFolderId) const;
  // Unlinks the entry (the caller frees it); nullptr when none.
  TSrvNameCacheEntry* HashDelete(int32_t iFolderId);
  static size_t BucketOf(int32_t iFolderId) { return static_cast<size_t>(iFolderId % C_HashModulus); }

  // Builds the Names column of a message: aIds is the message's folder-id list (a value -n
  // announces that the next n ids form one group; any other id is a group of its own), and
  // pcwNames its names, one line per group, separated by line feeds and ended by a NUL. Per
  // group its names are joined by " / " (an id met earlier in the list is left out), the groups
  // by cSeparator and a blank. A folder shows its formatted person name, the message's name, or
  // both ("<person> [<message name>]"; "Unsorted" for the unsorted bulk folder) as its
  // SummaryNameDisplay says; a missing folder or id 0 shows the message's name.
  //
  // Folders not yet cached are read through Tables (the caller's session: the cache's lock is
  // not held meanwhile). At most iBufferSize - 1 characters are written, then a NUL; a text
  // that did not fit ends with "...". Answers the number of characters before the NUL.
  // A failure of the name format passes on; nothing is cached for that folder.
  int32_t FormatNames(TDbTables& Tables, const std::string& sNameFormat, char16_t cSeparator,
                      int32_t iIdCount, const int32_t* aIds, const char16_t* pcwNames,
                      char16_t* pcwBuffer, int32_t iBufferSize);

  std::array<TSrvNameCacheEntry*, C_BucketCount> FHashBuckets{};
};

// An address row that carries a pattern, with its two match patterns.
struct TSrvPatternCacheEntry {
  std::unique_ptr<TDbDataAddress> Address;  // a private copy, IsFromPatternCache set
  std::string AddressPatternString;
  std::string NamePatternString;
};

class TSrvPatternCache {
 public:
  static constexpr size_t C_BucketCount = 512;
  // |DomainCrc mod 511|: the remainder of the signed CRC first, then its sign dropped.
  static constexpr int32_t C_HashModulus = 511;

  TSrvPatternCache() = default;
  ~TSrvPatternCache();
  TSrvPatternCache(const TSrvPatternCache&) = delete;
  TSrvPatternCache& operator=(const TSrvPatternCache&) = delete;

  // Reads every pattern address (the address table's pattern key, in key order) through the
  // bundle's Address table and adds it.
  void Load(TDbTables& Tables);
  // Stores a copy of the row with its patterns. ELumError "Duplicate pattern cache entry." when
  // the row's AddressId is in its bucket already (the cache stays as it was).
  void Add(const TDbDataAddress& Address);
  // Removes the row's AddressId from its bucket, when there.
  void Delete(const TDbDataAddress& Address);
  // Appends to Matches the cached rows of the address's domain bucket whose patterns match the
  // lower-cased full address and the display name completely, in bucket order. The rows stay
  // the cache's: the caller neither frees nor keeps them beyond its request.
  void FindAllMatches(const TDbDataAddress& Address, const std::string& sDisplayName,
                      std::vector<const TDbDataAddress*>& Matches);
  size_t Count() const;

  static size_t BucketOf(int32_t iDomainCrc) {
    const int32_t R = iDomainCrc % C_HashModulus;
    return static_cast<size_t>(R < 0 ? -R : R);
  }

  std::array<std::unique_ptr<std::vector<std::unique_ptr<TSrvPatternCacheEntry>>>, C_BucketCount>
      FHashBuckets;
};

struct TSrvSystemFolderCacheEntry {
  TeZuAutoCleanup AutoCleanup = zuNoAutoCleanup;
  int32_t AutoCleanupDays = 0;
  TteZuAutoCreate AutoCreate;
};

class TSrvSystemFolderCache {
 public:
  TSrvSystemFolderCache() = default;
  TSrvSystemFolderCache(const TSrvSystemFolderCache&) = delete;
  TSrvSystemFolderCache& operator=(const TSrvSystemFolderCache&) = delete;

  // The New, Current and Dormant system folders whose settings are kept, in load order.
  static const std::array<TeZuFolderType, 11> C_CachedFolders;

  // Reads the eleven system folders through the bundle; a missing one raises the folder read's
  // error (and fails the server's construction).
  void Load(TDbTables& Tables);
  void Clear();
  // The row's type must be a system folder type (else an assertion failure); a cached
  // folder's three settings are replaced by the row's.
  void Update(const TDbDataFolder& Folder);
  // A copy of the entry of the type; false when there is none.
  bool GetEntry(TeZuFolderType eFolderType, TSrvSystemFolderCacheEntry& Entry) const;
  // The New, Current or Dormant entry of the tree the type belongs to (correspondent, bulk or
  // category); false for a type of another tree.
  bool GetRelatedNewEntry(TeZuFolderType eFolderType, TSrvSystemFolderCacheEntry& Entry) const;
  bool GetRelatedCurrentEntry(TeZuFolderType eFolderType, TSrvSystemFolderCacheEntry& Entry) const;
  bool GetRelatedDormantEntry(TeZuFolderType eFolderType, TSrvSystemFolderCacheEntry& Entry) const;
  // The folder id of those entries (zuNoFolder for another tree).
  static TeZuFolderType RelatedFolder(TeZuFolderType eFolderType, int iState);

  std::array<std::unique_ptr<TSrvSystemFolderCacheEntry>, C_ZuFolderTypeCount> FEntries;
};

// The caches of one server, as the server holds them.
class TSrvServerCaches : public TSrvCaches {
 public:
  void Load(TDbTables& Tables) override;
  void ClearNameCache() override { FNameCache.Clear(); }
  TSrvNameCache* NameCache() override { return &FNameCache; }
  TSrvPatternCache* PatternCache() override { return &FPatternCache; }
  TSrvSystemFolderCache* SystemFolderCache() override { return &FSystemFolderCache; }

  TSrvNameCache FNameCache;
  TSrvPatternCache FPatternCache;
  TSrvSystemFolderCache FSystemFolderCache;
};

// The factory the program registers with TSrvServer::SetCachesFactory.
std::unique_ptr<TSrvCaches> CreateSrvServerCaches(TSrvServer& Server);
