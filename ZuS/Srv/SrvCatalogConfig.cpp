/*
 * Keeps the settings of a catalog, with its stores, identities and own addresses, in memory and
 * mirrors them in an XML file. The lists own the store, identity and address objects, while the id
 * arrays and the two address hashes hold plain pointers into them, so lists and indexes have to
 * change together. One main instance can be registered for the process and is shared under a
 * recursive lock; copies are unregistered and take no lock. Loading parses the file into a fresh
 * copy and then moves its content over, and saving builds the whole document as text and swaps the
 * file in one step. Lookups by store or address work on the main instance while it is locked, and
 * an address lookup may add a new address and save.
 */
#include "ZuS/Srv/SrvCatalogConfig.h"

#include <pugixml.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Srv/SrvTimer.h"

namespace fs = std::filesystem;

namespace {

constexpr char rsDuplicateConstruction[] = "Duplicate construction not permitted.";
constexpr char rsMaxStores[] = "Maximum number of stores reached in TSrvCatalogConfig.";
constexpr char rsMaxIdentities[] = "Maximum number of identities reached in TSrvCatalogConfig.";
constexpr char rsInvalidConfigFile[] = "Invalid catalog configuration file: ";
constexpr char rsDefaultIdentity[] = "Default Identity";
constexpr char rsCommentTitle[] = "%0:s Catalog Configuration - DO NOT MODIFY";
// Written by hand in front of the document. BuildDocument turns off pugixml's own declaration, so
// the two have to change together or the file gets two declarations or none.
constexpr char C_Declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Recursive because locked code locks again on the same thread: FreeSingleton holds it while it
// deletes the instance, and the destructor takes it once more.
std::recursive_mutex GLock;
// Changed under GLock but atomic, so Instance() can read it without the lock. The atomic covers
// the pointer, not the lifetime of the object behind it.
std::atomic<TSrvCatalogConfig*> GMainInstance{nullptr};

std::mutex GCompareLock;
// While this is empty, SameEntryId compares entry ids byte by byte.
TSrvEntryIdList::TfSrvEntryIdCompare GCompare;

// Addresses are kept in the form the file holds (AddAddress): a raw text and its kept form
// are one address.
std::string AddressKey(const std::string& Address) {
  // Cleans first, then lower-cases in UTF-16 so that letters outside ASCII are folded as whole
  // characters. "ABC" and "abc" share the key "abc". The key serves comparison alone; the address
  // itself keeps its spelling.
  return Utf16ToUtf8(WideLower(Utf8ToUtf16(XmlSafeUtf8(Address))));
}

// A text as the file holds it and reads it back: what XML cannot hold (bytes that are not
// UTF-8, forbidden controls) as U+FFFD. Texts take this form where they enter the
// configuration (addresses) and where they are read (a file written by hand or by an older
// build may hold raw bytes), so a save and a load give back what the configuration held.
std::string ConfigText(const char* Text) { return XmlSafeUtf8(Text); }

// Raised while reading; Load wraps it into the configuration's error.
[[noreturn]] void Refuse(const std::string& Reason) { throw ELumError(Reason); }

// Takes a whole decimal number with blanks around it. Empty text, trailing characters and values
// beyond 64 bits throw: for "12x" the parser stops at the x, so Ptr differs from Last.
int64_t ReadNumber(const pugi::xml_node& Node, const char* What) {
  const std::string Text = LumTrim(Node.text().as_string());
  int64_t Value = 0;
  const char* First = Text.data();
  const char* Last = Text.data() + Text.size();
  // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over here and
  // "+5" reads as 5.
  if (!Text.empty() && *First == '+') ++First;
  auto [Ptr, Ec] = std::from_chars(First, Last, Value);
  if (Text.empty() || Ec != std::errc() || Ptr != Last)
    throw EConvertError(Format("'%s' is not a valid integer value (%s).", {Text, What}));
  return Value;
}

// True for "1" and for "true" in any mix of ASCII case. Other text, including an empty element or
// " true" with a blank, reads as false without an error.
bool ReadBoolean(const pugi::xml_node& Node) {
  const std::string Text = Node.text().as_string();
  if (Text == "1") return true;
  if (Text.size() != 4) return false;
  std::string Lower = Text;
  for (char& C : Lower)
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  return Lower == "true";
}

// The id of a store, identity or address element: its first attribute, whatever its name.
pugi::xml_attribute FirstAttribute(const pugi::xml_node& Node, const char* What) {
  pugi::xml_attribute Attribute = Node.first_attribute();
  if (!Attribute) Refuse(std::string("A ") + What + " element has no id.");
  return Attribute;
}

// Stricter than ReadNumber because the result is used as an array index. Zero is refused too,
// since CreateStore and CreateIdentity take 0 as a request to pick a free id.
uint32_t ReadId(const pugi::xml_node& Node, const char* What, uint32_t Max) {
  const std::string Text = LumTrim(FirstAttribute(Node, What).value());
  int64_t Value = 0;
  auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Text.empty() || Ec != std::errc() || Ptr != Text.data() + Text.size())
    throw EConvertError(Format("'%s' is not a valid integer value (%s id).", {Text, What}));
  // Checked on the 64-bit value, before the cast: 4294967297 is refused here, whereas narrowing it
  // first would turn it into the valid id 1.
  if (Value < 1 || Value > int64_t(Max))
    Refuse(Format("The %s id %d is outside 1 to %d.", {What, Value, int64_t(Max)}));
  return uint32_t(Value);
}

// Add skips an id the list already holds, so repeated elements in the file collapse into one
// entry. Bad hexadecimal text throws and ends the load.
void ReadEntryIdList(const pugi::xml_node& Node, TSrvEntryIdList& List) {
  for (pugi::xml_node Child : Node.children("entryid"))
    List.Add(TSrvCatalogConfig::HexToId(Child.text().as_string()));
}

// Texts come from the user and from stores (names, profiles, addresses) and may hold any bytes;
// pugixml writes them as they are, and controls as references XML 1.0 forbids, so the file
// would not read back. Everything XML cannot hold is written as U+FFFD.
void AddText(pugi::xml_node Parent, const char* Name, const std::string& Text) {
  // The element is written even for an empty text. It then has no text node, which reads back as
  // an empty string.
  pugi::xml_node Node = Parent.append_child(Name);
  if (!Text.empty()) Node.text().set(XmlSafeUtf8(Text).c_str());
}

void AddNumber(pugi::xml_node Parent, const char* Name, int64_t Value) {
  AddText(Parent, Name, std::to_string(Value));
}

// An empty list still gives an empty element; callers that want it left out test the count first.
void AddEntryIdList(pugi::xml_node Parent, const char* Name, const TSrvEntryIdList& List) {
  pugi::xml_node Node = Parent.append_child(Name);
  for (const std::string& Id : List.Items()) AddText(Node, "entryid", TSrvCatalogConfig::IdToHex(Id));
}

// Replaces the file with Text: a temporary file beside it, written, synced and renamed over
// it, so a reader or a crash sees the old file or the new one, never a part. No lock file is
// left beside it: a catalog folder holding only its configuration counts as empty.
void WriteFileAtomically(const std::string& FileName, const std::string& Text) {
  const fs::path Path(FileName);
  // The temporary file has to be in the same folder because rename cannot cross file systems. For
  // "CatalogConfig.xml" the pattern is ".CatalogConfig.xml.tmp-XXXXXX", and mkostemp puts the real
  // characters into Temp itself, which is why it gets a writable buffer.
  std::string Temp = (Path.parent_path() / ("." + Path.filename().string() + ".tmp-XXXXXX")).string();
  const int Fd = mkostemp(Temp.data(), O_CLOEXEC);
  if (Fd < 0)
    throw ELumError(Format("Cannot create a temporary file beside \"%s\": %s",
                           {FileName, std::string(std::strerror(errno))}));
  // Shared way out after the temporary file exists. It keeps errno first, because close and unlink
  // may overwrite it, then removes the temporary file and throws; the target file is still the old
  // one.
  auto Fail = [&](const char* What) {
    const int Code = errno;
    close(Fd);
    unlink(Temp.c_str());
    throw ELumError(Format("%s \"%s\": %s", {What, FileName, std::string(std::strerror(Code))}));
  };
  // write may take fewer bytes than asked, so Done moves on by what was accepted and the rest is
  // offered again. An interrupted call (EINTR) is simply repeated.
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N > 0)
      Done += size_t(N);
    else if (N < 0 && errno != EINTR)
      Fail("Cannot write");
  }
  struct stat Old {};
  // mkostemp creates the file with mode 0600, so the mode of the file being replaced is carried
  // over; otherwise other accounts could lose access after a save. The mask drops the file type
  // bits: 0100644 becomes 0644. A first save keeps 0600.
  if (stat(FileName.c_str(), &Old) == 0) fchmod(Fd, Old.st_mode & 07777);
  // Has to come before the rename. Otherwise a crash could leave the final name pointing at data
  // that never reached the disk.
  if (fsync(Fd) != 0) Fail("Cannot sync");
  if (rename(Temp.c_str(), FileName.c_str()) != 0) Fail("Cannot replace");
  close(Fd);
  // Syncing the folder makes the rename itself durable. A failure here is ignored, since the new
  // file is already complete and in place.
  const int FolderFd = open(Path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderFd >= 0) {
    fsync(FolderFd);
    close(FolderFd);
  }
}

// Collects the output of pugixml in memory. The library calls write once per chunk, so the text is
// appended, not assigned.
struct TStringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* Data, size_t Size) override {
    Text.append(static_cast<const char*>(Data), Size);
  }
};

}  // namespace

// ---- Entry id lists -------------------------------------------------------------------------

void TSrvEntryIdList::SetEntryIdComparer(TfSrvEntryIdCompare Compare) {
  std::lock_guard<std::mutex> Guard(GCompareLock);
  GCompare = std::move(Compare);
}

// The comparer is copied under the lock and called after it is released, so a slow comparer does
// not hold up other threads and one that comes back to this class does not deadlock.
bool TSrvEntryIdList::SameEntryId(const std::string& A, const std::string& B) {
  TfSrvEntryIdCompare Compare;
  {
    std::lock_guard<std::mutex> Guard(GCompareLock);
    Compare = GCompare;
  }
  return Compare ? Compare(A, B) : A == B;
}

// Returns the position of the new entry, or -1 if an equal id is already there; the list then
// stays unchanged.
int32_t TSrvEntryIdList::Add(const std::string& EntryId) {
  if (FindInList(EntryId) >= 0) return -1;
  FList.push_back(EntryId);
  // IndexOf also remembers misses. If "X" was looked up before it was added, the cache holds -1
  // for it and would go on denying the new entry.
  FHash.clear();
  return static_cast<int32_t>(FList.size() - 1);
}

void TSrvEntryIdList::AddStrings(const std::vector<std::string>& EntryIds) {
  for (const std::string& Id : EntryIds) Add(Id);
}

void TSrvEntryIdList::Delete(const std::string& EntryId) {
  const int32_t Index = FindInList(EntryId);
  if (Index >= 0) FList.erase(FList.begin() + Index);
  // Erasing shifts the entries behind it: after A leaves the list A, B, C, B moves from 1 to 0, so
  // the remembered positions are void.
  FHash.clear();
}

void TSrvEntryIdList::Clear() {
  FList.clear();
  FHash.clear();
}

// A linear scan, because the installed comparer may call two different byte strings equal, which a
// hash over the bytes cannot find.
int32_t TSrvEntryIdList::FindInList(const std::string& EntryId) const {
  for (size_t I = 0; I < FList.size(); ++I)
    if (SameEntryId(FList[I], EntryId)) return static_cast<int32_t>(I);
  return -1;
}

// Remembers each answer of FindInList, including -1, under the exact bytes asked for; two
// spellings of one id get an entry each. A lookup therefore writes to FHash, and threads sharing a
// list need a lock even for reading.
int32_t TSrvEntryIdList::IndexOf(const std::string& EntryId) {
  if (FList.empty()) return -1;
  auto Found = FHash.find(EntryId);
  if (Found != FHash.end()) return Found->second;
  const int32_t Index = FindInList(EntryId);
  FHash.emplace(EntryId, Index);
  return Index;
}

// ---- Identities and stores ------------------------------------------------------------------

TSrvIdentityConfig::TSrvIdentityConfig(TSrvCatalogConfig* CatalogConfig, uint32_t Id)
    : FId(Id), FCatalogConfig(CatalogConfig) {
  // Identity 1 starts with a name, so it has one before anybody sets it; a name element in the
  // file replaces it on loading.
  if (Id == 1) FName = Utf8ToUtf16(rsDefaultIdentity);
}

// Takes ownership in either case. If an identity of this configuration already has the address,
// the result is false and the object handed in is destroyed on return, so callers must not keep a
// pointer to it.
bool TSrvIdentityConfig::AddAddress(std::unique_ptr<TSrvAddressConfig> Address) {
  // Created unlocked and locked for the main instance alone: a copy is not shared through GLock,
  // so its owner has to keep threads apart.
  std::unique_lock<std::recursive_mutex> Guard(GLock, std::defer_lock);
  if (FCatalogConfig->FIsMainInstance) Guard.lock();
  // Stores and users hand over any bytes; the address is kept as the file will hold it.
  Address->FAddress = XmlSafeUtf8(Address->FAddress);
  Address->FNameSpace = XmlSafeUtf8(Address->FNameSpace);
  bool bAdded = false;
  // Indexed before it joins the list, as this call also decides whether it is a duplicate. The
  // plain pointer stays valid afterwards, because moving the unique_ptr does not move the object.
  FCatalogConfig->AddIdentityAddress(Address.get(), bAdded);
  if (!bAdded) return false;
  Address->FIdentity = FId;
  FAddressList.push_back(std::move(Address));
  return true;
}

void TSrvIdentityConfig::DeleteAddress(const std::string& sAddress) {
  std::unique_lock<std::recursive_mutex> Guard(GLock, std::defer_lock);
  if (FCatalogConfig->FIsMainInstance) Guard.lock();
  TSrvAddressConfig* Address = FCatalogConfig->FindAddressByText(sAddress);
  if (!Address) return;
  // Must come before the erase: it reads the fields of Address to find the index entries, and the
  // erase destroys the object.
  FCatalogConfig->DeleteIdentityAddress(Address);
  std::erase_if(FAddressList, [Address](const std::unique_ptr<TSrvAddressConfig>& A) {
    return A.get() == Address;
  });
}

TSrvAddressConfig* TSrvIdentityConfig::GetAddress(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FAddressList.size()) return nullptr;
  return FAddressList[size_t(Index)].get();
}

// Takes over what describes the store itself. The configured parts, such as the state, sync group,
// delegate identity and folder lists, stay as they are.
void TSrvStoreConfig::SetFromMdoStore(const TMdoStore& Store) {
  FName = Store.FName;
  FStoreType = Store.FStoreType;
  FGuid.D1 = Store.FStoreGuid.Data1;
  FGuid.D2 = Store.FStoreGuid.Data2;
  FGuid.D3 = Store.FStoreGuid.Data3;
  FGuid.D4 = Store.FStoreGuid.Data4;
  FEntryId = Store.FEntryIdString;
}

// Replaces the list instead of adding to it; repeated ids are dropped by Add, and an empty vector
// leaves an empty list. The three setters below work the same way.
void TSrvStoreConfig::SetExcludedFolders(const std::vector<std::string>& EntryIds) {
  FExcludedFolders.Clear();
  FExcludedFolders.AddStrings(EntryIds);
}

void TSrvStoreConfig::SetSpamFolders(const std::vector<std::string>& EntryIds) {
  FSpamFolders.Clear();
  FSpamFolders.AddStrings(EntryIds);
}

void TSrvStoreConfig::SetNotInActiveFolders(const std::vector<std::string>& EntryIds) {
  FNotInActiveFolders.Clear();
  FNotInActiveFolders.AddStrings(EntryIds);
}

void TSrvStoreConfig::SetSentItems(const std::vector<std::string>& EntryIds) {
  FSentItemsFolders.Clear();
  FSentItemsFolders.AddStrings(EntryIds);
}

// ---- The configuration ----------------------------------------------------------------------

TSrvCatalogConfig::TSrvCatalogConfig(const std::string& sCatalogPath) {
  // The check and the registration happen under one lock, so two threads cannot both become the
  // main instance. The instance is registered last, so a constructor that throws leaves nothing
  // behind. The file is not read here; that takes a call to Load.
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  if (GMainInstance) throw ELumException(rsDuplicateConstruction);
  Initialize(sCatalogPath);
  FIsMainInstance = true;
  GMainInstance = this;
}

TSrvCatalogConfig::TSrvCatalogConfig(const std::string& sCatalogPath, TCopyTag) {
  Initialize(sCatalogPath);
}

// Nothing is copied from the main instance: the result has just the path and the starting values
// until Load is called on it. It is not registered, so several can exist beside the main instance.
std::unique_ptr<TSrvCatalogConfig> TSrvCatalogConfig::CreateCopy(const std::string& sCatalogPath) {
  return std::unique_ptr<TSrvCatalogConfig>(new TSrvCatalogConfig(sCatalogPath, TCopyTag{}));
}

void TSrvCatalogConfig::Initialize(const std::string& sCatalogPath) {
  FCatalogPath = LumTrim(sCatalogPath);
  // IsCatalogFolderEmpty compares against the same file name, so a change here has to be made
  // there too.
  FConfigFileName = FCatalogPath + "/CatalogConfig.xml";
  FCatalogVersion = 3;
  FProductId = 5;
}

TSrvCatalogConfig::~TSrvCatalogConfig() {
  // Copies skip this. InternalLoad destroys one after each completed read, and that must not
  // unregister the main instance.
  if (FIsMainInstance) {
    std::lock_guard<std::recursive_mutex> Guard(GLock);
    if (GMainInstance == this) GMainInstance = nullptr;
  }
}

// Takes no lock, so another thread may free the object while the pointer is in use. LockInstance
// is the call for work that needs it to stay.
TSrvCatalogConfig* TSrvCatalogConfig::Instance() { return GMainInstance; }

// A result other than null comes back with GLock held, which keeps FreeSingleton waiting until the
// same thread calls Unlock. On null the lock is already released and there is nothing to unlock.
TSrvCatalogConfig* TSrvCatalogConfig::LockInstance() {
  GLock.lock();
  TSrvCatalogConfig* Config = GMainInstance;
  if (!Config) GLock.unlock();
  return Config;
}

void TSrvCatalogConfig::Unlock(TSrvCatalogConfig* Config) {
  // The flag is tested because a copy never took GLock, and releasing a mutex this thread does not
  // hold is undefined behaviour.
  if (Config && Config->FIsMainInstance) GLock.unlock();
}

void TSrvCatalogConfig::FreeSingleton() {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  // The destructor clears GMainInstance. With no instance this deletes a null pointer, which does
  // nothing, so repeated calls do no harm.
  delete GMainInstance.load();
}

void TSrvCatalogConfig::SetPunctSensitive(bool Value) {
  FPunctSensitive = Value;
  if (FIsMainInstance) LoadWideCharMap(FPunctSensitive);
}

// Id 0 asks for the lowest free id: with 1 and 3 taken, the new store gets 2. Another value is
// used as given. It takes no lock, so work on the main instance needs the caller to hold it.
TSrvStoreConfig* TSrvCatalogConfig::CreateStore(uint32_t Id) {
  if (Id == 0) {
    for (uint32_t I = 1; I <= C_MaxStores && Id == 0; ++I)
      if (!FStoreArray[I]) Id = I;
    if (Id == 0) throw ELumException(rsMaxStores);
  }
  // An id above the limit and an id already in use both end in this error, so a slot is never
  // overwritten.
  if (Id > C_MaxStores || FStoreArray[Id]) throw ELumException(rsMaxStores);
  // The list owns the store on the heap, so the pointer put into the array survives when the list
  // grows.
  FStoreList.push_back(std::make_unique<TSrvStoreConfig>(Id));
  FStoreArray[Id] = FStoreList.back().get();
  return FStoreArray[Id];
}

TSrvIdentityConfig* TSrvCatalogConfig::CreateIdentity(uint32_t Id) {
  if (Id == 0) {
    for (uint32_t I = 1; I <= C_MaxIdentities && Id == 0; ++I)
      if (!FIdentityArray[I]) Id = I;
    if (Id == 0) throw ELumException(rsMaxIdentities);
  }
  if (Id > C_MaxIdentities || FIdentityArray[Id]) throw ELumException(rsMaxIdentities);
  // The identity gets a pointer back to this configuration, because its address calls have to
  // check and update the indexes kept here.
  FIdentityList.push_back(std::make_unique<TSrvIdentityConfig>(this, Id));
  FIdentityArray[Id] = FIdentityList.back().get();
  return FIdentityArray[Id];
}

TSrvStoreConfig* TSrvCatalogConfig::FindStore(uint32_t Id) const {
  // Id 0 passes the range check but still gives null, since ids start at 1 and slot 0 is never
  // filled.
  return Id <= C_MaxStores ? FStoreArray[Id] : nullptr;
}

TSrvIdentityConfig* TSrvCatalogConfig::FindIdentity(uint32_t Id) const {
  return Id <= C_MaxIdentities ? FIdentityArray[Id] : nullptr;
}

TSrvStoreConfig* TSrvCatalogConfig::FindStoreByEntryId(const std::string& EntryId) const {
  for (const auto& Store : FStoreList)
    if (TSrvEntryIdList::SameEntryId(Store->FEntryId, EntryId)) return Store.get();
  return nullptr;
}

// Index is a position in the list, starting at 0, not a store id; a bad one gives null. FindStore
// is the lookup by id.
TSrvStoreConfig* TSrvCatalogConfig::GetStore(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FStoreList.size()) return nullptr;
  return FStoreList[size_t(Index)].get();
}

TSrvIdentityConfig* TSrvCatalogConfig::GetIdentity(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FIdentityList.size()) return nullptr;
  return FIdentityList[size_t(Index)].get();
}

namespace {

// Runs Test on a store of the main instance while the lock is held. With no main instance or an
// unknown store id the answer is false, so callers cannot tell these cases from a plain no.
template <typename F>
bool StoreLookup(uint32_t StoreId, F&& Test) {
  TSrvCatalogConfigLock Lock;
  if (!Lock.Config()) return false;
  TSrvStoreConfig* Store = Lock.Config()->FindStore(StoreId);
  return Store && Test(*Store);
}

}  // namespace

bool TSrvCatalogConfig::IsFolderExcluded(uint32_t StoreId, const std::string& FolderEntryId) {
  return StoreLookup(StoreId, [&](TSrvStoreConfig& S) { return S.IsFolderExcluded(FolderEntryId); });
}

bool TSrvCatalogConfig::IsFolderSpam(uint32_t StoreId, const std::string& FolderEntryId) {
  return StoreLookup(StoreId, [&](TSrvStoreConfig& S) { return S.IsFolderSpam(FolderEntryId); });
}

bool TSrvCatalogConfig::IsFolderNotInActive(uint32_t StoreId, const std::string& FolderEntryId) {
  return StoreLookup(StoreId,
                     [&](TSrvStoreConfig& S) { return S.IsFolderNotInActive(FolderEntryId); });
}

bool TSrvCatalogConfig::IsFolderSentItem(uint32_t StoreId, const std::string& FolderEntryId) {
  return StoreLookup(StoreId, [&](TSrvStoreConfig& S) { return S.IsFolderSentItem(FolderEntryId); });
}

// ---- Own addresses --------------------------------------------------------------------------

void TSrvCatalogConfig::AddIdentityAddress(TSrvAddressConfig* Address, bool& bAdded) {
  bAdded = false;
  const std::string Key = AddressKey(Address->FAddress);
  // The first holder of an address wins across all identities of the configuration; a later one
  // with the same key leaves both hashes untouched.
  if (FAddressHash.count(Key)) return;
  FAddressHash.emplace(Key, Address);
  // Proxy addresses carry the same entry id as their primary one, so just primaries are indexed by
  // it. If two primaries share an id, emplace keeps the first.
  if (Address->FAddressOrigin == mdoUserPrimaryAddress && !Address->FEntryId.empty())
    FEntryIdHash.emplace(Address->FEntryId, Address);
  bAdded = true;
}

void TSrvCatalogConfig::DeleteIdentityAddress(TSrvAddressConfig* Address) {
  auto Found = FAddressHash.find(AddressKey(Address->FAddress));
  // The pointer is compared as well, because the key may belong to a different object, which must
  // keep its entry. The same goes for the entry id below, where a second primary with the same id
  // was never indexed.
  if (Found != FAddressHash.end() && Found->second == Address) FAddressHash.erase(Found);
  if (Address->FAddressOrigin == mdoUserPrimaryAddress) {
    auto ById = FEntryIdHash.find(Address->FEntryId);
    if (ById != FEntryIdHash.end() && ById->second == Address) FEntryIdHash.erase(ById);
  }
}

TSrvAddressConfig* TSrvCatalogConfig::FindAddressByText(const std::string& sAddress) const {
  auto Found = FAddressHash.find(AddressKey(sAddress));
  return Found == FAddressHash.end() ? nullptr : Found->second;
}

// Looks for the text first, then for the entry id. A hit by entry id means a known user appeared
// under a new address, which is stored as a proxy of the same identity so that the next search
// finds it by text. The lock ends on return, so a caller that keeps the pointer has to hold its
// own.
TSrvAddressConfig* TSrvCatalogConfig::FindIdentityAddress(const std::string& sAddress,
                                                          const std::string& sNameSpace,
                                                          const std::string& sEntryId) {
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  if (!Config) return nullptr;
  if (TSrvAddressConfig* Found = Config->FindAddressByText(sAddress)) return Found;
  if (sEntryId.empty()) return nullptr;
  auto ById = Config->FEntryIdHash.find(sEntryId);
  if (ById == Config->FEntryIdHash.end()) return nullptr;
  TSrvAddressConfig* Primary = ById->second;
  if (Primary->FAddressOrigin != mdoUserPrimaryAddress) return Primary;
  if (TSrvIdentityConfig* Identity = Config->FindIdentity(Primary->FIdentity)) {
    auto Proxy = std::make_unique<TSrvAddressConfig>();
    Proxy->FAddress = sAddress;
    Proxy->FNameSpace = sNameSpace;
    Proxy->FAddressOrigin = mdoUserProxyAddress;
    Proxy->FAddressState = Primary->FAddressState;
    Proxy->FEntryId = Primary->FEntryId;
    // A lookup can therefore write the file while the lock is held, and an error from Save reaches
    // its caller; the new address then stays in memory. The primary address is returned, not the
    // new proxy.
    if (Identity->AddAddress(std::move(Proxy))) Config->Save();
  }
  return Primary;
}

// ---- Catalog folders ------------------------------------------------------------------------

bool TSrvCatalogConfig::IsCatalogFolderEmpty(const std::string& sPath) {
  std::error_code Ec;
  // The error code form yields no entries when the folder is missing or cannot be opened, so such
  // a path counts as empty.
  for (const fs::directory_entry& Entry : fs::directory_iterator(sPath, Ec))
    if (Entry.path().filename() != "CatalogConfig.xml") return false;
  return true;
}

// A path that is missing or no folder gives false. access tests with the real user id of the
// process, not the effective one.
bool TSrvCatalogConfig::IsCatalogFolderReadOnly(const std::string& sPath) {
  std::error_code Ec;
  if (!fs::is_directory(sPath, Ec)) return false;
  return access(sPath.c_str(), W_OK) != 0;
}

// ---- Hexadecimal entry ids ------------------------------------------------------------------

std::string TSrvCatalogConfig::IdToHex(const std::string& EntryId) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Hex;
  Hex.reserve(EntryId.size() * 2);
  // The bytes must be unsigned: with a signed char, 0xAF would be negative and index before the
  // table. As unsigned it gives 10 and 15, hence "AF".
  for (unsigned char B : EntryId) {
    Hex += Digits[B >> 4];
    Hex += Digits[B & 15];
  }
  return Hex;
}

std::string TSrvCatalogConfig::HexToId(const std::string& Hex) {
  auto Nibble = [&](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    throw EConvertError(Format("'%s' is not a valid hexadecimal entry id.", {Hex}));
  };
  std::string Id;
  Id.reserve(Hex.size() / 2);
  // Works on pairs of digits in either case, so "4a5B" gives the bytes 0x4A and 0x5B. An unpaired
  // last digit is left out.
  for (size_t I = 0; I + 1 < Hex.size(); I += 2)
    Id += static_cast<char>((Nibble(Hex[I]) << 4) | Nibble(Hex[I + 1]));
  return Id;
}

// ---- Reading --------------------------------------------------------------------------------

void TSrvCatalogConfig::Load() {
  // Whatever goes wrong while reading leaves as one error type with a common prefix. The content
  // held before is still there, since InternalLoad replaces it as its last step.
  try {
    InternalLoad();
  } catch (const std::exception& E) {
    throw ELumError(std::string(rsInvalidConfigFile) + E.what());
  }
  if (FIsMainInstance) LoadWideCharMap(FPunctSensitive);
}

void TSrvCatalogConfig::InternalLoad() {
  std::error_code Ec;
  // A missing file is no error: the configuration keeps its present values and Load succeeds, as
  // for a new catalog.
  if (!fs::exists(FConfigFileName, Ec)) return;
  std::ifstream In(FConfigFileName, std::ios::binary);
  if (!In) Refuse("The file \"" + FConfigFileName + "\" cannot be read.");
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());

  pugi::xml_document Document;
  // No entity of a DTD is ever expanded: a document type declaration is refused outright.
  const pugi::xml_parse_result Parsed = Document.load_buffer(
      Bytes.data(), Bytes.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!Parsed) Refuse(Format("%s at offset %d.", {Parsed.description(), int64_t(Parsed.offset)}));
  // By default pugixml skips such a declaration without leaving a node. The parse_doctype flag
  // above keeps it in the tree, and without that flag this loop would find nothing.
  for (pugi::xml_node Node : Document.children())
    if (Node.type() == pugi::node_doctype) Refuse("A document type declaration is not allowed.");
  pugi::xml_node Root = Document.document_element();
  if (!Root) Refuse("The document has no root element.");

  // Read into a fresh object: only a file read to its end replaces what this one holds.
  std::unique_ptr<TSrvCatalogConfig> Fresh = CreateCopy(FCatalogPath);
  // These values are carried over so that an element missing from the file leaves the present
  // setting alone.
  Fresh->FCatalogName = FCatalogName;
  Fresh->FCatalogVersion = FCatalogVersion;
  Fresh->FCatalogType = FCatalogType;
  Fresh->FProductId = FProductId;
  Fresh->FProfiles = FProfiles;
  Fresh->FUpgradePhase = FUpgradePhase;
  // The flags start as false instead, so a missing element means false. BuildDocument relies on
  // this when it leaves out first_sync_pending.
  Fresh->FPunctSensitive = false;
  Fresh->FNoBulkAssign = false;
  Fresh->FFirstSyncPending = false;

  for (pugi::xml_node Node : Root.children()) {
    // Comments are skipped here, and an element with an unknown name matches no branch below. Such
    // elements are not kept, so the next save drops them.
    if (Node.type() != pugi::node_element) continue;
    const std::string Name = Node.name();
    if (Name == "name") {
      Fresh->FCatalogName = Utf8ToUtf16(ConfigText(Node.text().as_string()));
    } else if (Name == "version") {
      Fresh->FCatalogVersion = int32_t(ReadNumber(Node, "version"));
    } else if (Name == "type") {
      Fresh->FCatalogType = TeZuCatalogType(ReadNumber(Node, "type"));
    } else if (Name == "NoBulkAssign") {
      Fresh->FNoBulkAssign = ReadBoolean(Node);
    } else if (Name == "PunctSensitive") {
      Fresh->FPunctSensitive = ReadBoolean(Node);
    } else if (Name == "product_id") {
      Fresh->FProductId = uint8_t(ReadNumber(Node, "product_id"));
    } else if (Name == "profiles") {
      Fresh->FProfiles = ConfigText(Node.text().as_string());
    } else if (Name == "upgrade_phase") {
      Fresh->FUpgradePhase = int32_t(ReadNumber(Node, "upgrade_phase"));
    } else if (Name == "first_sync_pending") {
      Fresh->FFirstSyncPending = ReadBoolean(Node);
    } else if (Name == "stores") {
      for (pugi::xml_node StoreNode : Node.children("store")) {
        const uint32_t Id = ReadId(StoreNode, "store", C_MaxStores);
        // Tested before CreateStore, which would also refuse the id but with the message about the
        // maximum number of stores.
        if (Fresh->FindStore(Id)) Refuse(Format("The store id %d occurs twice.", {int64_t(Id)}));
        TSrvStoreConfig* Store = Fresh->CreateStore(Id);
        for (pugi::xml_node Child : StoreNode.children()) {
          const std::string Field = Child.name();
          if (Field == "name") Store->FName = Utf8ToUtf16(ConfigText(Child.text().as_string()));
          else if (Field == "type") Store->FStoreType = TeMdoStoreType(ReadNumber(Child, "store type"));
          else if (Field == "state") Store->FStoreState = TeSrvStoreState(ReadNumber(Child, "store state"));
          else if (Field == "guid") Store->FGuid = TLumGuid::FromString(LumTrim(Child.text().as_string()));
          else if (Field == "delegate_identity")
            Store->FDelegateIdentity = uint32_t(ReadNumber(Child, "delegate_identity"));
          else if (Field == "entryid") Store->FEntryId = HexToId(Child.text().as_string());
          else if (Field == "sync_group") Store->FSyncGroup = int32_t(ReadNumber(Child, "sync_group"));
          else if (Field == "excluded_folders") ReadEntryIdList(Child, Store->FExcludedFolders);
          else if (Field == "spam_folders") ReadEntryIdList(Child, Store->FSpamFolders);
          else if (Field == "imap_sent_items") ReadEntryIdList(Child, Store->FSentItemsFolders);
          else if (Field == "not_in_active") ReadEntryIdList(Child, Store->FNotInActiveFolders);
        }
      }
    } else if (Name == "identities") {
      for (pugi::xml_node IdentityNode : Node.children("identity")) {
        const uint32_t Id = ReadId(IdentityNode, "identity", C_MaxIdentities);
        if (Fresh->FindIdentity(Id))
          Refuse(Format("The identity id %d occurs twice.", {int64_t(Id)}));
        TSrvIdentityConfig* Identity = Fresh->CreateIdentity(Id);
        for (pugi::xml_node Child : IdentityNode.children()) {
          const std::string Field = Child.name();
          if (Field == "name") {
            Identity->FName = Utf8ToUtf16(ConfigText(Child.text().as_string()));
          } else if (Field == "color") {
            Identity->FColor = uint32_t(ReadNumber(Child, "color"));
          } else if (Field == "addresses") {
            for (pugi::xml_node AddressNode : Child.children("address")) {
              auto Address = std::make_unique<TSrvAddressConfig>();
              Address->FAddress = ConfigText(FirstAttribute(AddressNode, "address").value());
              for (pugi::xml_node A : AddressNode.children()) {
                const std::string AField = A.name();
                if (AField == "type") Address->FNameSpace = ConfigText(A.text().as_string());
                else if (AField == "origin")
                  Address->FAddressOrigin = TeMdoAddressOrigin(ReadNumber(A, "origin"));
                else if (AField == "state")
                  Address->FAddressState = TeSrvAddressState(ReadNumber(A, "state"));
                else if (AField == "entryid") Address->FEntryId = HexToId(A.text().as_string());
              }
              // Has to follow the loop over the fields, because indexing depends on the origin and
              // entry id read there. The result is ignored: an address seen earlier in the file
              // stays with its first identity, and the repeat is dropped without an error.
              Identity->AddAddress(std::move(Address));
            }
          }
        }
      }
    }
  }
  TakeContent(*Fresh);
}

// Moves the settings, stores and identities over, but leaves the path, file name and main instance
// flag of this object alone.
void TSrvCatalogConfig::TakeContent(TSrvCatalogConfig& Source) {
  FCatalogName = Source.FCatalogName;
  FCatalogVersion = Source.FCatalogVersion;
  FCatalogType = Source.FCatalogType;
  FNoBulkAssign = Source.FNoBulkAssign;
  FPunctSensitive = Source.FPunctSensitive;
  FProductId = Source.FProductId;
  FProfiles = Source.FProfiles;
  FUpgradePhase = Source.FUpgradePhase;
  FFirstSyncPending = Source.FFirstSyncPending;
  // The stores held so far are destroyed here, so pointers obtained before a Load must not be used
  // after it. The arrays and hashes point at the old objects until RebuildIndexes has run.
  FStoreList = std::move(Source.FStoreList);
  FIdentityList = std::move(Source.FIdentityList);
  Source.FStoreList.clear();
  Source.FIdentityList.clear();
  RebuildIndexes();
}

void TSrvCatalogConfig::RebuildIndexes() {
  FStoreArray.fill(nullptr);
  FIdentityArray.fill(nullptr);
  FAddressHash.clear();
  FEntryIdHash.clear();
  for (const auto& Store : FStoreList) FStoreArray[Store->FId] = Store.get();
  for (const auto& Identity : FIdentityList) {
    // Identities taken from another configuration still point back to it. Without this line,
    // AddAddress would reach into the temporary object that InternalLoad is about to destroy.
    Identity->FCatalogConfig = this;
    FIdentityArray[Identity->FId] = Identity.get();
    for (const auto& Address : Identity->FAddressList) {
      bool bAdded = false;
      AddIdentityAddress(Address.get(), bAdded);
    }
  }
}

// ---- Writing --------------------------------------------------------------------------------

std::string TSrvCatalogConfig::BuildDocument(double LocalDateTime) const {
  // Element names here have to match those InternalLoad looks for, because a name it does not know
  // is ignored without an error and the value would be lost on the next load.
  pugi::xml_document Document;
  Document.append_child(pugi::node_comment)
      .set_value((" " + FormatProductName(rsCommentTitle) + " ").c_str());
  Document.append_child(pugi::node_comment)
      .set_value((" Modified " +
                  LumFormatDateTime("yyyy-mm-dd hh:nn:ss", LocalDateTime,
                                    TLumFormatSettings::English()) +
                  " ")
                     .c_str());
  pugi::xml_node Catalog = Document.append_child("catalog");
  AddText(Catalog, "name", Utf16ToUtf8(FCatalogName));
  AddNumber(Catalog, "version", FCatalogVersion);
  AddNumber(Catalog, "type", FCatalogType);
  AddText(Catalog, "NoBulkAssign", FNoBulkAssign ? "true" : "false");
  AddText(Catalog, "PunctSensitive", FPunctSensitive ? "true" : "false");
  AddNumber(Catalog, "product_id", FProductId);
  AddText(Catalog, "profiles", FProfiles);
  if (FUpgradePhase != 0) AddNumber(Catalog, "upgrade_phase", FUpgradePhase);
  if (FFirstSyncPending) AddText(Catalog, "first_sync_pending", "true");

  pugi::xml_node Stores = Catalog.append_child("stores");
  for (const auto& Store : FStoreList) {
    pugi::xml_node Node = Stores.append_child("store");
    Node.append_attribute("id").set_value(std::to_string(Store->FId).c_str());
    AddText(Node, "name", Utf16ToUtf8(Store->FName));
    AddNumber(Node, "type", Store->FStoreType);
    AddNumber(Node, "state", Store->FStoreState);
    if (Store->FGuid.D1 != 0) AddText(Node, "guid", Store->FGuid.ToString());
    if (Store->FDelegateIdentity != 0) AddNumber(Node, "delegate_identity", Store->FDelegateIdentity);
    AddText(Node, "entryid", IdToHex(Store->FEntryId));
    AddNumber(Node, "sync_group", Store->FSyncGroup);
    AddEntryIdList(Node, "excluded_folders", Store->FExcludedFolders);
    AddEntryIdList(Node, "spam_folders", Store->FSpamFolders);
    // This list and the next are written just when they have entries. Leaving them out loses
    // nothing, as a store created while reading starts with empty lists.
    if (Store->FSentItemsFolders.GetCount() > 0)
      AddEntryIdList(Node, "imap_sent_items", Store->FSentItemsFolders);
    if (Store->FNotInActiveFolders.GetCount() > 0)
      AddEntryIdList(Node, "not_in_active", Store->FNotInActiveFolders);
  }

  pugi::xml_node Identities = Catalog.append_child("identities");
  for (const auto& Identity : FIdentityList) {
    pugi::xml_node Node = Identities.append_child("identity");
    Node.append_attribute("id").set_value(std::to_string(Identity->FId).c_str());
    AddText(Node, "name", Utf16ToUtf8(Identity->FName));
    AddNumber(Node, "color", Identity->FColor);
    pugi::xml_node Addresses = Node.append_child("addresses");
    for (const auto& Address : Identity->FAddressList) {
      pugi::xml_node A = Addresses.append_child("address");
      // The address is an attribute and does not pass through AddText, so it is cleaned here. Its
      // name is free to change, since the reader takes the first attribute.
      A.append_attribute("id").set_value(XmlSafeUtf8(Address->FAddress).c_str());
      AddText(A, "type", Address->FNameSpace);
      AddNumber(A, "origin", Address->FAddressOrigin);
      AddNumber(A, "state", Address->FAddressState);
      AddText(A, "entryid", IdToHex(Address->FEntryId));
    }
  }

  TStringWriter Writer;
  Document.save(Writer, "  ", pugi::format_indent | pugi::format_no_declaration,
                pugi::encoding_utf8);
  return std::string(C_Declaration) + "\n" + Writer.Text;
}

// Builds the complete text before touching the disk, so an error while building leaves the file as
// it was. It takes no lock, so for the main instance the caller has to hold it while the lists are
// read.
void TSrvCatalogConfig::Save() {
  const std::string Text = BuildDocument(TSrvTimer::LocalNow());
  std::error_code Ec;
  // The error code is not looked at: if the folder cannot be made, creating the temporary file in
  // it fails next and throws with the reason.
  fs::create_directories(FCatalogPath, Ec);
  WriteFileAtomically(FConfigFileName, Text);
}
