/*
 * Keeps folder names, address patterns and system folder settings in memory, so that requests need
 * not read them from the catalog each time. TSrvServerCaches::Load fills the last two, while the
 * name cache fills itself as FormatNames meets folders it does not know. The locks are file-wide
 * and not recursive: a method that holds one must not call another that takes it, which is why the
 * Hash methods take none and the GetRelated methods leave locking to GetEntry. Names and settings
 * are handed out as copies made under the lock; pattern rows are handed out as pointers and live
 * until they are deleted or the cache ends.
 */
#include "ZuS/Srv/SrvCaches.h"

#include <algorithm>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuAddressParser.h"
#include "Zu/ZuUtils.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteTable.h"

namespace {

// One lock per cache kind, for the whole process.
std::mutex GNameCacheLock;
std::mutex GPatternCacheLock;
std::mutex GSystemFolderCacheLock;

constexpr char16_t rsUnsorted[] = u"Unsorted";
constexpr char rsDuplicatePatternCacheEntry[] = "Duplicate pattern cache entry.";

// Writes as much of a text as still fits; remembers that something was dropped.
class TNameWriter {
 public:
  // One place is kept back for the NUL; a size of 0 or less gives a capacity of 0.
  TNameWriter(char16_t* Buffer, int32_t iSize)
      : FBuffer(Buffer), FCapacity(iSize > 0 ? static_cast<size_t>(iSize - 1) : 0) {}
  void Write(std::u16string_view Text) {
    // Cannot wrap, as FLength stays at or below FCapacity. After a cut the buffer is full, so
    // later texts add nothing.
    const size_t Room = FCapacity - FLength;
    const size_t Count = std::min(Room, Text.size());
    std::copy_n(Text.data(), Count, FBuffer + FLength);
    FLength += Count;
    if (Count < Text.size()) FCut = true;
  }
  // The NUL after the text, "..." at the end of a text that did not fit.
  int32_t Finish() {
    // A buffer of one character has room for the NUL alone.
    if (!FBuffer || FCapacity == 0) {
      if (FBuffer) FBuffer[0] = 0;
      return 0;
    }
    // The dots replace the last characters kept, so the length does not change: "Johnson" in a
    // buffer of 6 is cut to "Johns" and ends as "Jo...". With fewer than three characters kept,
    // all of them become dots.
    if (FCut)
      for (size_t I = FLength >= 3 ? FLength - 3 : 0; I < FLength; ++I) FBuffer[I] = u'.';
    FBuffer[FLength] = 0;
    return static_cast<int32_t>(FLength);
  }

 private:
  char16_t* FBuffer;
  size_t FCapacity;
  size_t FLength = 0;
  bool FCut = false;
};

// The next line of the message names (up to a line feed or the NUL).
std::u16string_view NextNameLine(const char16_t*& p) {
  // No names at all gives an empty line for every group.
  if (!p) return {};
  const char16_t* Start = p;
  while (*p != 0 && *p != u'\n') ++p;
  std::u16string_view Line(Start, static_cast<size_t>(p - Start));
  // A line feed is stepped over but the NUL is not, so calls past the last line keep answering
  // empty lines.
  if (*p == u'\n') ++p;
  return Line;
}

}  // namespace

// ---- Name cache -------------------------------------------------------------------------------

void TSrvNameCache::Clear() {
  std::lock_guard<std::mutex> Guard(GNameCacheLock);
  for (TSrvNameCacheEntry*& Head : FHashBuckets) {
    while (Head) {
      // Read before the delete, since the link lives in the entry. Head refers to the bucket
      // itself, which therefore ends up null.
      TSrvNameCacheEntry* Next = Head->NextHash;
      delete Head;
      Head = Next;
    }
  }
}

void TSrvNameCache::DeleteName(int32_t iFolderId) {
  std::lock_guard<std::mutex> Guard(GNameCacheLock);
  // HashDelete answers nullptr for an unknown folder, and deleting that does nothing.
  delete HashDelete(iFolderId);
}

bool TSrvNameCache::HashAdd(TSrvNameCacheEntry* Entry) {
  // Link points at the pointer to change, either the bucket or some entry's NextHash, so an empty
  // chain needs no case of its own. The walk to the end also finds duplicates.
  TSrvNameCacheEntry** Link = &FHashBuckets[BucketOf(Entry->FolderId)];
  while (*Link) {
    if ((*Link)->FolderId == Entry->FolderId) return false;
    Link = &(*Link)->NextHash;
  }
  Entry->NextHash = nullptr;
  *Link = Entry;
  return true;
}

// Folders 1 and 2048 both fall into bucket 1 (2048 % 2047), so the id is compared along the chain.
// The pointer is good only while the caller holds the lock.
TSrvNameCacheEntry* TSrvNameCache::HashFind(int32_t iFolderId) const {
  for (TSrvNameCacheEntry* E = FHashBuckets[BucketOf(iFolderId)]; E; E = E->NextHash)
    if (E->FolderId == iFolderId) return E;
  return nullptr;
}

TSrvNameCacheEntry* TSrvNameCache::HashDelete(int32_t iFolderId) {
  TSrvNameCacheEntry** Link = &FHashBuckets[BucketOf(iFolderId)];
  while (*Link) {
    if ((*Link)->FolderId == iFolderId) {
      TSrvNameCacheEntry* Found = *Link;
      *Link = Found->NextHash;
      // Detached, so the entry no longer leads into a chain it has left.
      Found->NextHash = nullptr;
      return Found;
    }
    Link = &(*Link)->NextHash;
  }
  return nullptr;
}

// With aIds {-2, 5, 7, 9}, names "A\nB" and separator ';', the -2 makes 5 and 7 one group with
// line "A", and 9 a group of its own with line "B". If the folders show their own names X, Y and
// Z, the result is "X / Y; Z".
int32_t TSrvNameCache::FormatNames(TDbTables& Tables, const std::string& sNameFormat,
                                   char16_t cSeparator, int32_t iIdCount, const int32_t* aIds,
                                   const char16_t* pcwNames, char16_t* pcwBuffer,
                                   int32_t iBufferSize) {
  TNameWriter Out(pcwBuffer, iBufferSize);
  // Braces make a list of two characters; parentheses would choose the constructor taking a count
  // and a character.
  const std::u16string GroupSeparator{cSeparator, u' '};

  // The entry of a folder, a copy taken under the lock; the row is read without it.
  auto Lookup = [&](int32_t iFolderId, TSrvNameCacheEntry& Entry) -> bool {
    if (iFolderId == 0) return false;
    {
      std::lock_guard<std::mutex> Guard(GNameCacheLock);
      if (const TSrvNameCacheEntry* Cached = HashFind(iFolderId)) {
        // Copied, because another thread may free the entry as soon as the lock is released.
        Entry = *Cached;
        return true;
      }
    }
    TDbDataFolder Row;
    Row.FolderId = iFolderId;
    // A missing folder is not remembered, so each later message naming it reads the catalog again.
    if (!TAppFolder::ReadPK(Tables, Row, dbNoLock, appNoException)) return false;
    auto New = std::make_unique<TSrvNameCacheEntry>();
    New->FolderId = iFolderId;
    New->SummaryNameDisplay = Row.SummaryNameDisplay;
    // Folders that show the message's own name skip the formatting and keep an empty
    // FormattedName.
    if (Row.SummaryNameDisplay == zuSummaryDisplayFolderName ||
        Row.SummaryNameDisplay == zuSummaryDisplayBothNames)
      New->FormattedName = FormatName(sNameFormat, Row.FirstName, Row.MiddleName, Row.LastName,
                                      Row.NamePrefix, Row.NameSuffix, Row.OrganizationName);
    // Copied before the entry is offered to the cache: once it is in and the lock is gone, another
    // thread may delete it.
    Entry = *New;
    Entry.NextHash = nullptr;
    // A second, separate hold, as the row was read without the lock. The cache owns the entry only
    // if HashAdd accepts it; otherwise New still does and frees it on return.
    std::lock_guard<std::mutex> Guard(GNameCacheLock);
    // Another thread may have cached the folder meanwhile; its entry stays.
    if (HashAdd(New.get())) New.release();
    return true;
  };

  const char16_t* pNames = pcwNames;
  int32_t I = 0;
  bool bFirstGroup = true;
  while (I < iIdCount) {
    int32_t iGroupSize = 1;
    if (aIds[I] < 0) {
      iGroupSize = -aIds[I];
      ++I;
    }
    // A group count larger than what is left of the list ends at the list's end.
    const int32_t iGroupEnd = std::min(iIdCount, I + iGroupSize);
    if (!bFirstGroup) Out.Write(GroupSeparator);
    bFirstGroup = false;
    // Taken once per group, even when all its ids are left out below, so lines and groups stay in
    // step.
    const std::u16string_view Line = NextNameLine(pNames);
    for (int32_t J = I; J < iGroupEnd; ++J) {
      const int32_t iFolderId = aIds[J];
      // An id met earlier in the list shows once.
      if (std::find(aIds, aIds + J, iFolderId) != aIds + J) continue;
      TSrvNameCacheEntry Entry;
      const bool bEntry = Lookup(iFolderId, Entry);
      if (J > I) Out.Write(u" / ");
      if (!bEntry || Entry.SummaryNameDisplay == zuSummaryDisplayOriginalName) {
        Out.Write(Line);
      } else if (Entry.SummaryNameDisplay == zuSummaryDisplayFolderName) {
        Out.Write(Entry.FormattedName);
      } else {
        // "Unsorted" stands in only in this combined form; with the folder name alone, the
        // unsorted folder shows its FormattedName like any other.
        Out.Write(iFolderId == zuBulkUnsortedFolder ? std::u16string_view(rsUnsorted)
                                                    : std::u16string_view(Entry.FormattedName));
        Out.Write(u" [");
        Out.Write(Line);
        Out.Write(u"]");
      }
    }
    I = iGroupEnd;
  }
  return Out.Finish();
}

// ---- Pattern cache ----------------------------------------------------------------------------

TSrvPatternCache::~TSrvPatternCache() {
  std::lock_guard<std::mutex> Guard(GPatternCacheLock);
  for (auto& Bucket : FHashBuckets) Bucket.reset();
}

void TSrvPatternCache::Load(TDbTables& Tables) {
  // Without an address table the cache stays empty, and this is no error.
  if (!Tables.Address) return;
  {
    std::lock_guard<std::mutex> Guard(GPatternCacheLock);
    if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TSrvPatternCache.Load ENTERED ");
  }
  // Read first, then add: Add takes the lock itself.
  std::vector<TDbDataAddress> Rows;
  TDbTable& Addresses = *Tables.Address;
  TDbDataAddress Row;
  TSQLiteTable Cursor;
  Addresses.Read2(Row, dbAddressPatternKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
  // Tests the outcome of the latest Read2 on this table, so no other read on it may come between
  // the two.
  while (!Addresses.CheckResultEofNotFound()) {
    Rows.push_back(Row);
    Addresses.Read2(Row, dbAddressPatternKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  // A duplicate makes Add throw, which ends the load with the earlier rows already in place.
  for (const TDbDataAddress& R : Rows) Add(R);
}

void TSrvPatternCache::Add(const TDbDataAddress& Address) {
  // Copying and parsing happen before the lock is taken, so other threads wait only for the search
  // and the insertion.
  auto Entry = std::make_unique<TSrvPatternCacheEntry>();
  Entry->Address = std::make_unique<TDbDataAddress>();
  Entry->Address->Assign(Address);
  Entry->Address->HasVData = Address.HasVData;
  Entry->Address->IsFromPatternCache = true;
  TZuAddressParser::GetPatternStrings(Address.GetAddress(), Address.NameSpace,
                                      Entry->AddressPatternString, Entry->NamePatternString);

  std::lock_guard<std::mutex> Guard(GPatternCacheLock);
  // CRCs 1000 and -1000 both go to bucket 489, as the remainders 489 and -489 lose their sign.
  auto& Bucket = FHashBuckets[BucketOf(Address.DomainCrc)];
  if (!Bucket) Bucket = std::make_unique<std::vector<std::unique_ptr<TSrvPatternCacheEntry>>>();
  // Only this bucket is searched; the same AddressId under another domain's bucket would not be
  // noticed.
  for (const auto& E : *Bucket)
    if (E->Address->AddressId == Address.AddressId) throw ELumError(rsDuplicatePatternCacheEntry);
  Bucket->push_back(std::move(Entry));
}

void TSrvPatternCache::Delete(const TDbDataAddress& Address) {
  std::lock_guard<std::mutex> Guard(GPatternCacheLock);
  // The row must carry the DomainCrc it was added with, or the wrong bucket is searched and the
  // entry stays.
  auto& Bucket = FHashBuckets[BucketOf(Address.DomainCrc)];
  if (!Bucket) return;
  // Frees the stored row too, so pointers FindAllMatches gave out for it are dead from here on. An
  // emptied bucket stays allocated.
  std::erase_if(*Bucket, [&](const std::unique_ptr<TSrvPatternCacheEntry>& E) {
    return E->Address->AddressId == Address.AddressId;
  });
}

// A bucket can hold several domains (CRCs 1 and 512 share bucket 1), so MatchesPattern makes the
// real decision. The pointers outlive the lock and survive later additions, because each row has
// its own allocation and a growing bucket moves only the pointers to it.
void TSrvPatternCache::FindAllMatches(const TDbDataAddress& Address,
                                      const std::string& sDisplayName,
                                      std::vector<const TDbDataAddress*>& Matches) {
  std::lock_guard<std::mutex> Guard(GPatternCacheLock);
  const auto& Bucket = FHashBuckets[BucketOf(Address.DomainCrc)];
  // Most domains have no pattern: the lower-cased address is made only for one that has.
  if (!Bucket || Bucket->empty()) return;
  // Made once for the whole bucket, by way of UTF-16 because WideLower works on wide text.
  const std::string sFullAddress = Utf16ToUtf8(WideLower(Utf8ToUtf16(Address.GetAddress())));
  for (const auto& E : *Bucket)
    if (TAppAddress::MatchesPattern(sFullAddress, sDisplayName, E->AddressPatternString,
                                    E->NamePatternString) == appAddressFullMatch)
      Matches.push_back(E->Address.get());
}

size_t TSrvPatternCache::Count() const {
  std::lock_guard<std::mutex> Guard(GPatternCacheLock);
  size_t N = 0;
  for (const auto& Bucket : FHashBuckets)
    if (Bucket) N += Bucket->size();
  return N;
}

// ---- System-folder cache ------------------------------------------------------------------------

const std::array<TeZuFolderType, 11> TSrvSystemFolderCache::C_CachedFolders = {
    zuCorrespNewSystemFolder,    zuCorrespCurrentSystemFolder,  zuCorrespDormantSystemFolder,
    zuBulkNewSystemFolder,       zuBulkCurrentSystemFolder,     zuBulkDormantSystemFolder,
    zuCategoryNewSystemFolder,   zuCategoryCurrentSystemFolder, zuCategoryDormantSystemFolder,
    zuHotCurrentSystemFolder,    zuHotDormantSystemFolder,
};

void TSrvSystemFolderCache::Load(TDbTables& Tables) {
  // Held across the catalog reads, so this belongs to the server's construction and not to a
  // running request.
  std::lock_guard<std::mutex> Guard(GSystemFolderCacheLock);
  for (TeZuFolderType eType : C_CachedFolders) {
    TDbDataFolder Row;
    // A system folder's id equals its type's value, which is also why the type can index FEntries.
    Row.FolderId = eType;
    TAppFolder::ReadPK(Tables, Row, dbNoLock, appException);
    auto Entry = std::make_unique<TSrvSystemFolderCacheEntry>();
    Entry->AutoCleanup = Row.AutoCleanup;
    Entry->AutoCleanupDays = Row.AutoCleanupDays;
    Entry->AutoCreate = Row.AutoCreate;
    // Loading again replaces the earlier settings.
    FEntries[eType] = std::move(Entry);
  }
}

// Afterwards GetEntry answers false and Update changes nothing until the next Load.
void TSrvSystemFolderCache::Clear() {
  std::lock_guard<std::mutex> Guard(GSystemFolderCacheLock);
  for (auto& Entry : FEntries) Entry.reset();
}

void TSrvSystemFolderCache::Update(const TDbDataFolder& Folder) {
  if (!teZuSystemFolders.Contains(Folder.FolderType)) throw ELumException("Assertion failure");
  std::lock_guard<std::mutex> Guard(GSystemFolderCacheLock);
  // The id becomes an index below, so one outside the array is ignored.
  if (Folder.FolderId < 0 || static_cast<size_t>(Folder.FolderId) >= FEntries.size()) return;
  auto& Entry = FEntries[static_cast<size_t>(Folder.FolderId)];
  // Updates what Load has cached and does not create entries: a system folder outside
  // C_CachedFolders is passed over.
  if (!Entry) return;
  Entry->AutoCleanup = Folder.AutoCleanup;
  Entry->AutoCleanupDays = Folder.AutoCleanupDays;
  Entry->AutoCreate = Folder.AutoCreate;
}

bool TSrvSystemFolderCache::GetEntry(TeZuFolderType eFolderType,
                                     TSrvSystemFolderCacheEntry& Entry) const {
  std::lock_guard<std::mutex> Guard(GSystemFolderCacheLock);
  // The range is tested first, so the array is not indexed with a type beyond its end.
  if (static_cast<size_t>(eFolderType) >= FEntries.size() || !FEntries[eFolderType]) return false;
  Entry = *FEntries[eFolderType];
  return true;
}

// iState is 0 for New, 1 for Current and 2 for Dormant and is not checked, so callers must keep to
// these. A bulk type with state 2, for example, gives zuBulkDormantSystemFolder. The hot folders
// appear in none of the three arrays; their settings are reached through GetEntry.
TeZuFolderType TSrvSystemFolderCache::RelatedFolder(TeZuFolderType eFolderType, int iState) {
  static constexpr TeZuFolderType Corresp[3] = {
      zuCorrespNewSystemFolder, zuCorrespCurrentSystemFolder, zuCorrespDormantSystemFolder};
  static constexpr TeZuFolderType Bulk[3] = {zuBulkNewSystemFolder, zuBulkCurrentSystemFolder,
                                             zuBulkDormantSystemFolder};
  static constexpr TeZuFolderType Category[3] = {zuCategoryNewSystemFolder,
                                                 zuCategoryCurrentSystemFolder,
                                                 zuCategoryDormantSystemFolder};
  if (teZuCorrespSubtree.Contains(eFolderType)) return Corresp[iState];
  if (teZuBulkSubtree.Contains(eFolderType)) return Bulk[iState];
  if (teZuCategorySubtree.Contains(eFolderType)) return Category[iState];
  return zuNoFolder;
}

bool TSrvSystemFolderCache::GetRelatedNewEntry(TeZuFolderType eFolderType,
                                               TSrvSystemFolderCacheEntry& Entry) const {
  const TeZuFolderType eRelated = RelatedFolder(eFolderType, 0);
  // For a type outside the three trees the test stops before GetEntry, and Entry keeps what the
  // caller had in it.
  return eRelated != zuNoFolder && GetEntry(eRelated, Entry);
}
bool TSrvSystemFolderCache::GetRelatedCurrentEntry(TeZuFolderType eFolderType,
                                                   TSrvSystemFolderCacheEntry& Entry) const {
  const TeZuFolderType eRelated = RelatedFolder(eFolderType, 1);
  return eRelated != zuNoFolder && GetEntry(eRelated, Entry);
}
bool TSrvSystemFolderCache::GetRelatedDormantEntry(TeZuFolderType eFolderType,
                                                   TSrvSystemFolderCacheEntry& Entry) const {
  const TeZuFolderType eRelated = RelatedFolder(eFolderType, 2);
  return eRelated != zuNoFolder && GetEntry(eRelated, Entry);
}

// ---- The server's caches ------------------------------------------------------------------------

void TSrvServerCaches::Load(TDbTables& Tables) {
  // The name cache is absent here because it fills on demand. An error from either load passes to
  // the caller.
  FPatternCache.Load(Tables);
  FSystemFolderCache.Load(Tables);
}

std::unique_ptr<TSrvCaches> CreateSrvServerCaches(TSrvServer& /*Server*/) {
  // The caches start empty: until Load has run, no pattern matches and GetEntry finds nothing.
  return std::make_unique<TSrvServerCaches>();
}
