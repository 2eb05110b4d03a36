/*
 * Holds the folder-type tables and sets, the byte layouts of the stored records, the process-wide
 * flags and the handling of message-note files. Names and sort keys come from one table of folder
 * types, unrolled at compile time into arrays indexed by the enum value, and the sets are built
 * from the same enum, many of them as numeric ranges. Each ToBytes has a FromBytes that reads the
 * same offsets, so the two must change together. Note operations find their folder through the
 * installed catalog-path provider, which has to be set first. A note moves from .note to .temp on
 * a soft delete, and DeleteTempNotes removes it later. One mutex guards the provider, the random
 * source and the generator.
 */
#include "Zu/ZuGlobal.h"

#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumText.h"

namespace fs = std::filesystem;

// ---- Folder-type tables ----------------------------------------------------------------------

namespace {

// One row per named type. The row's position has no meaning, because the builders below place it
// by Value.
struct TNamedFolderType {
  TeZuFolderType Value;
  const char* Name;
  // Siblings may share a number: Unread, Flagged and Kept are all 15, so this key alone does not
  // order them among themselves.
  int32_t TreeOrder;
};

// The named folder types; every other value is reserved: no name, tree order 0.
constexpr TNamedFolderType C_NamedFolderTypes[] = {
    {zuNoFolder, "None", 0},
    {zuRootFolder, "Root", 0},
    {zuPlaceholderFolder, "Placeholder", 0},
    {zuCommonViewFolder, "MAPI Common View", 0},
    {zuFolderViewFolder, "MAPI Folder View", 0},
    {zuFinderFolder, "MAPI Search", 0},
    {zuNameIdFolder, "MAPI Name Id", 0},
    {zuConversationViewFolder, "", 0},
    {zuVisibleSubtreeFolder, "Visible Subtree", 0},
    {zuStatusRootFolder, "Status Root", 10},
    {zuStatusGroupFolder, "Status Group", 18},
    {zuUnreadFolder, "Unread", 15},
    {zuFlaggedFolder, "Flagged", 15},
    {zuKeptFolder, "Kept", 15},
    {zuNewSinceFolder, "Active Mail", 11},
    {zuImportantFolder, "Important", 15},
    {zuDoNowFolder, "To Do", 12},
    {zuDoLaterFolder, "To Do Later", 13},
    {zuToDoUserFolder, "To Do User", 14},
    {zuRecycledFolder, "", 17},
    {zuNotedFolder, "", 15},
    {zuNoCategoryFolder, "", 16},
    {zuAllItemsFolder, "", 17},
    {zuDoLaterFinishedFolder, "", 14},
    {zuCorrespRootFolder, "Correspondent Root", 70},
    {zuCorrespNewSystemFolder, "Correspondent New", 1},
    {zuCorrespCurrentSystemFolder, "Correspondent Current", 2},
    {zuCorrespDormantSystemFolder, "Correspondent Dormant", 3},
    {zuCorrespGroupFolder, "Correspondent Group", 5},
    {zuCorrespFolder, "Correspondent", 75},
    {zuBulkRootFolder, "Bulk Root", 80},
    {zuBulkNewSystemFolder, "Bulk New", 1},
    {zuBulkSpamSystemFolder, "Bulk Spam", 2},
    {zuBulkCurrentSystemFolder, "Bulk Current", 3},
    {zuBulkDormantSystemFolder, "Bulk Dormant", 4},
    {zuBulkGroupFolder, "Bulk Group", 85},
    {zuBulkUnsortedFolder, "Bulk Unsorted", 80},
    {zuBulkSpamSendersFolder, "Bulk Spam Senders", 81},
    {zuBulkProbableSpamFolder, "Bulk Probable Spam", 81},
    {zuBulkSpamFolder, "Bulk Spam", 81},
    {zuBulkFolder, "Bulk", 87},
    {zuDateRootFolder, "Date Root", 20},
    {zuDateGroupFolder, "Date Group", 25},
    {zuTodayFolder, "Today", 20},
    {zuYesterdayFolder, "Yesterday", 21},
    {zuThisWeekFolder, "This Week", 22},
    {zuLastWeekFolder, "Last Week", 23},
    {zuMonthFolder, "Month", 27},
    {zuLast30DaysFolder, "", 24},
    {zuAttachRootFolder, "Attach Root", 50},
    {zuAttachGroupFolder, "Attach Group", 55},
    {zuAttachAllFolder, "Attach All", 50},
    {zuAttachMessageFolder, "Attach Message", 51},
    {zuAttachFolder, "Attach", 57},
    {zuCategoryRootFolder, "Category Root", 40},
    {zuCategoryNewSystemFolder, "Category New", 1},
    {zuCategoryCurrentSystemFolder, "Category Current", 2},
    {zuCategoryDormantSystemFolder, "Category Dormant", 3},
    {zuCategoryGroupFolder, "Category Group", 5},
    {zuCategoryPublicFolder, "Public Category", 45},
    {zuCategoryPrivateFolder, "Private Category", 45},
    {zuSearchRootFolder, "Search Root", 60},
    {zuSearchGroupFolder, "Search Group", 65},
    {zuSavedSearchFolder, "Saved Search", 67},
    {zuCurrentSearchFolder, "Current Search", 60},
    {zuOutlookRootFolder, "Outlook Root", 30},
    {zuSyncMessageStoreFolder, "Sync Message Store", 31},
    {zuSyncRecycleRootFolder, "Sync Recycle Root", 31},
    {zuSyncRecycleFolder, "Sync Recycle", 31},
    {zuSyncSystemFolder, "Sync System Folder", 31},
    {zuSyncUserFolder, "Sync User Folder", 31},
    {zuSyncNonEmailFolder, "Sync Non-Email Folder", 31},
    {zuSyncSpamFolder, "Sync Spam Folder", 31},
    {zuSyncExcludedFolder, "Sync Excluded Folder", 31},
    {zuNotInActiveFolder, "", 31},
    {zuHotRootFolder, "Hot Root", 0},
    {zuHotCurrentSystemFolder, "Hot Current", 1},
    {zuHotDormantSystemFolder, "Hot Dormant", 2},
    {zuLastUsedFolder, "Last Used", 0},
};

// Every slot first gets an empty string, so a reserved value such as 78 yields "" and not a null
// pointer. The rows then overwrite their own slots: zuDateGroupFolder is 71, so A[71] becomes
// "Date Group". If a type had two rows, the later one would win.
constexpr std::array<const char*, C_ZuFolderTypeCount> BuildFolderTypeNames() {
  std::array<const char*, C_ZuFolderTypeCount> A{};
  for (const char*& Name : A) Name = "";
  for (const TNamedFolderType& T : C_NamedFolderTypes) A[T.Value] = T.Name;
  return A;
}

// No fill loop is needed here, since A{} already sets every slot to 0, the order of the reserved
// types.
constexpr std::array<int32_t, C_ZuFolderTypeCount> BuildFolderSortKeys() {
  std::array<int32_t, C_ZuFolderTypeCount> A{};
  for (const TNamedFolderType& T : C_NamedFolderTypes) A[T.Value] = T.TreeOrder;
  return A;
}

// Ranges follow the numeric enum values, so a type given a number between First and Last joins the
// set without any edit below.
TteZuFolderType Range(TeZuFolderType First, TeZuFolderType Last) {
  return TteZuFolderType::Range(First, Last);
}

}  // namespace

// The extern declarations in the header give these two constexpr arrays external linkage; without
// them each would be local to this unit. Being compile-time constants, they are ready before any
// run-time initializer reads them.
constexpr std::array<const char*, C_ZuFolderTypeCount> asZuFolderType = BuildFolderTypeNames();
// The order differs from the enum order: Date Root has type 70 but key 20, so it sorts before
// Correspondent Root, which has type 40 but key 70.
constexpr std::array<int32_t, C_ZuFolderTypeCount> aiZuFolderSortKey = BuildFolderSortKeys();

// ---- Folder-type sets ------------------------------------------------------------------------

const TteZuFolderType teZuStatusSubtree = Range(zuStatusRootFolder, zuDoLaterFinishedFolder);
const TteZuFolderType teZuCorrespSubtree = Range(zuCorrespRootFolder, zuCorrespFolder);
const TteZuFolderType teZuBulkSubtree = Range(zuBulkRootFolder, zuBulkFolder);
const TteZuFolderType teZuDateSubtree = Range(zuDateRootFolder, zuLast30DaysFolder);
const TteZuFolderType teZuAttachSubtree = Range(zuAttachRootFolder, zuAttachFolder);
const TteZuFolderType teZuCategorySubtree = Range(zuCategoryRootFolder, zuCategoryPrivateFolder);
// Listed one by one because value 102, between the group and the saved search, is reserved.
const TteZuFolderType teZuSearchSubtree = {zuSearchRootFolder, zuSearchGroupFolder,
                                           zuSavedSearchFolder, zuCurrentSearchFolder};
const TteZuFolderType teZuOutlookSubtree = Range(zuOutlookRootFolder, zuNotInActiveFolder);
// Cuts across two other subtrees: zuRecycledFolder (30) also belongs to the status subtree, the
// two sync types (112 and 113) to the Outlook subtree.
const TteZuFolderType teZuRecycleSubtree = {zuRecycledFolder, zuSyncRecycleRootFolder,
                                            zuSyncRecycleFolder};
const TteZuFolderType teZuHotSubtree = {zuHotRootFolder, zuHotCurrentSystemFolder,
                                        zuHotDormantSystemFolder};

// Values 22 to 26 and 30 to 33. The gap 27 to 29 and the value 34 are the to-do types of the next
// set; both sets together with the status root and group make up teZuStatusSubtree.
const TteZuFolderType teZuStatusFolders =
    Range(zuUnreadFolder, zuImportantFolder) + Range(zuRecycledFolder, zuAllItemsFolder);
const TteZuFolderType teZuToDoFolders = {zuDoNowFolder, zuDoLaterFolder, zuToDoUserFolder,
                                         zuDoLaterFinishedFolder};
// The union of teZuCorrespFolders and teZuBulkFolders, spelled out again, so a change to either of
// those has to be repeated here.
const TteZuFolderType teZuNameFolders =
    TteZuFolderType{zuCorrespFolder} + Range(zuBulkUnsortedFolder, zuBulkFolder);
const TteZuFolderType teZuCorrespFolders = {zuCorrespFolder};
// Starts at 56, which leaves out the bulk root, the four bulk system folders and the bulk group
// (50 to 55).
const TteZuFolderType teZuBulkFolders = Range(zuBulkUnsortedFolder, zuBulkFolder);
// zuBulkSpamSystemFolder is not a member; it is found in teZuSystemFolders.
const TteZuFolderType teZuBulkSpamFolders = {zuBulkSpamSendersFolder, zuBulkProbableSpamFolder,
                                             zuBulkSpamFolder};
const TteZuFolderType teZuDateFolders = Range(zuTodayFolder, zuLast30DaysFolder);
const TteZuFolderType teZuAttachFolders = {zuAttachAllFolder, zuAttachMessageFolder,
                                           zuAttachFolder};
const TteZuFolderType teZuCategoryFolders = {zuCategoryPublicFolder, zuCategoryPrivateFolder};
const TteZuFolderType teZuSearchFolders = {zuSavedSearchFolder, zuCurrentSearchFolder};
// The same range as teZuSyncFolders below: the Outlook subtree without its root.
const TteZuFolderType teZuOutlookFolders = Range(zuSyncMessageStoreFolder, zuNotInActiveFolder);
// zuSyncRecycleRootFolder and zuRootFolder are not members, despite their names.
const TteZuFolderType teZuRootFolders = {
    zuVisibleSubtreeFolder, zuStatusRootFolder,   zuCorrespRootFolder, zuBulkRootFolder,
    zuDateRootFolder,       zuAttachRootFolder,   zuCategoryRootFolder, zuSearchRootFolder,
    zuOutlookRootFolder,    zuHotRootFolder};
const TteZuFolderType teZuExposedRootFolders = {zuStatusRootFolder, zuDateRootFolder,
                                                zuAttachRootFolder, zuSearchRootFolder};
const TteZuFolderType teZuGroupFolders = {zuStatusGroupFolder, zuCorrespGroupFolder,
                                          zuBulkGroupFolder,   zuDateGroupFolder,
                                          zuAttachGroupFolder, zuCategoryGroupFolder,
                                          zuSearchGroupFolder};
// The new, current and dormant sets below split this set between them, except for
// zuBulkSpamSystemFolder, which is in none of the three. A system type added here usually needs a
// place in one of them too.
const TteZuFolderType teZuSystemFolders = {
    zuCorrespNewSystemFolder,      zuCorrespCurrentSystemFolder,  zuCorrespDormantSystemFolder,
    zuBulkNewSystemFolder,         zuBulkSpamSystemFolder,        zuBulkCurrentSystemFolder,
    zuBulkDormantSystemFolder,     zuCategoryNewSystemFolder,     zuCategoryCurrentSystemFolder,
    zuCategoryDormantSystemFolder, zuHotCurrentSystemFolder,      zuHotDormantSystemFolder};
// The hot subtree has no "new" system folder, so only three types appear here, against four in the
// current and dormant sets.
const TteZuFolderType teZuNewSystemFolders = {zuCorrespNewSystemFolder, zuBulkNewSystemFolder,
                                              zuCategoryNewSystemFolder};
const TteZuFolderType teZuCurrentSystemFolders = {
    zuCorrespCurrentSystemFolder, zuBulkCurrentSystemFolder, zuCategoryCurrentSystemFolder,
    zuHotCurrentSystemFolder};
const TteZuFolderType teZuDormantSystemFolders = {
    zuCorrespDormantSystemFolder, zuBulkDormantSystemFolder, zuCategoryDormantSystemFolder,
    zuHotDormantSystemFolder};
// Values 110 to 115, 117 and 119. The two left out are 116 (non-e-mail) and 118 (excluded).
const TteZuFolderType teZuEmailFolders = Range(zuOutlookRootFolder, zuSyncUserFolder) +
                                         TteZuFolderType{zuSyncSpamFolder, zuNotInActiveFolder};
const TteZuFolderType teZuSyncFolders = Range(zuSyncMessageStoreFolder, zuNotInActiveFolder);
const TteZuFolderType teZuNotIndexedFolders = {zuSyncNonEmailFolder};
const TteZuFolderType teZuHotNewMailFolders = {zuCorrespFolder, zuBulkFolder, zuSyncUserFolder};
const TteZuFolderType teZuPromotedFolders = {zuCorrespFolder, zuBulkFolder, zuCategoryPublicFolder,
                                             zuCategoryPrivateFolder};
// Empty, so a membership test fails for every folder type.
const TteZuFolderType teZuFoldersUserCanAddDeleteShortcuts = {};
// Contains both types of teZuFoldersUserCreatedShortcuts, plus three types that are not searches.
const TteZuFolderType teZuFoldersClientCanAddDeleteShortcuts = {
    zuNewSinceFolder, zuThisWeekFolder, zuLastWeekFolder, zuSavedSearchFolder,
    zuCurrentSearchFolder};
const TteZuFolderType teZuFoldersUserCreatedShortcuts = {zuSavedSearchFolder,
                                                         zuCurrentSearchFolder};

const TteZuEvent teZuFolderEvents = {zuEventFolderAdd, zuEventFolderDelete, zuEventFolderModify,
                                     zuEventFolderMove, zuEventFolderRefresh};
const TteZuHotType teZuHotOn = {zuHot, zuHotDormant};
const TteZuMailClass teZuMailClassCorresp = {zuMailClassCorresp};
const TteZuMailClass teZuMailClassBulk = {zuMailClassBulk};
const TteZuCidType teZuValidMessageCids = {zuAttachCid, zuShortcutCid, zuMessageCid,
                                           zuContentCid};

// ---- Byte forms ------------------------------------------------------------------------------

namespace {

// Shifting instead of copying memory fixes the byte order whatever the host uses: 0x1234 is stored
// as 34 12.
void PutU16(uint8_t* P, uint16_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
}
void PutU32(uint8_t* P, uint32_t V) {
  for (int I = 0; I < 4; ++I) P[I] = uint8_t(V >> (8 * I));
}
uint16_t GetU16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
// Each byte is widened to unsigned before the shift; otherwise a top byte of 0x80 or more would be
// shifted into the sign bit of an int.
uint32_t GetU32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

}  // namespace

// B{} clears the block, and byte 1 is not written again, so it stays zero and equal fields give
// equal bytes. FolderId 258 is stored in bytes 4 to 7 as 02 01 00 00. Negative ids go through
// uint32_t and come back unchanged: -1 is FF FF FF FF.
TrZuCid::TBytes TrZuCid::ToBytes() const {
  TBytes B{};
  B[0] = uint8_t(CidType);
  PutU16(&B[2], RowVersion);
  PutU32(&B[4], uint32_t(FolderId));
  PutU32(&B[8], uint32_t(MessageId));
  PutU32(&B[12], uint32_t(OtherId));
  return B;
}

// Bytes must point to at least 16 readable bytes, as no length is passed. Byte 1 is skipped.
TrZuCid TrZuCid::FromBytes(const uint8_t* Bytes) {
  TrZuCid C;
  C.CidType = TeZuCidType(Bytes[0]);
  C.RowVersion = GetU16(&Bytes[2]);
  C.FolderId = int32_t(GetU32(&Bytes[4]));
  C.MessageId = int32_t(GetU32(&Bytes[8]));
  C.OtherId = int32_t(GetU32(&Bytes[12]));
  return C;
}

// Fields are placed one at a time, so compiler padding cannot affect the layout. NotUsed fills
// bytes 6 to 9, and Flags follows at 10.
std::array<uint8_t, TrBtrFileSpec::C_ByteSize> TrBtrFileSpec::ToBytes() const {
  std::array<uint8_t, C_ByteSize> B{};
  PutU16(&B[0], RecLength);
  PutU16(&B[2], PageSize);
  PutU16(&B[4], IndexCount);
  std::copy(NotUsed.begin(), NotUsed.end(), &B[6]);
  PutU16(&B[10], Flags);
  B[12] = ExtraDupPointers;
  B[13] = Reserved;
  PutU16(&B[14], Allocation);
  return B;
}

// NotUsed and Reserved are read as well, so a block that is read and written back keeps all 16
// bytes. The caller supplies at least that many.
TrBtrFileSpec TrBtrFileSpec::FromBytes(const uint8_t* Bytes) {
  TrBtrFileSpec S;
  S.RecLength = GetU16(&Bytes[0]);
  S.PageSize = GetU16(&Bytes[2]);
  S.IndexCount = GetU16(&Bytes[4]);
  std::copy(&Bytes[6], &Bytes[10], S.NotUsed.begin());
  S.Flags = GetU16(&Bytes[10]);
  S.ExtraDupPointers = Bytes[12];
  S.Reserved = Bytes[13];
  S.Allocation = GetU16(&Bytes[14]);
  return S;
}

// Agrees with the file spec in the first six bytes and in where NotUsed lies, but from byte 10 on
// it has two single bytes, a 16-bit field and two more single bytes.
std::array<uint8_t, TrBtrKeySpec::C_ByteSize> TrBtrKeySpec::ToBytes() const {
  std::array<uint8_t, C_ByteSize> B{};
  PutU16(&B[0], KeyPosition);
  PutU16(&B[2], KeyLength);
  PutU16(&B[4], Flags);
  std::copy(NotUsed.begin(), NotUsed.end(), &B[6]);
  B[10] = ExtendedType;
  B[11] = NullValue;
  PutU16(&B[12], Reserved);
  B[14] = KeyNumber;
  B[15] = ACSNumber;
  return B;
}

// Needs 16 readable bytes, and like the file spec it preserves the unused fields.
TrBtrKeySpec TrBtrKeySpec::FromBytes(const uint8_t* Bytes) {
  TrBtrKeySpec S;
  S.KeyPosition = GetU16(&Bytes[0]);
  S.KeyLength = GetU16(&Bytes[2]);
  S.Flags = GetU16(&Bytes[4]);
  std::copy(&Bytes[6], &Bytes[10], S.NotUsed.begin());
  S.ExtendedType = Bytes[10];
  S.NullValue = Bytes[11];
  S.Reserved = GetU16(&Bytes[12]);
  S.KeyNumber = Bytes[14];
  S.ACSNumber = Bytes[15];
  return S;
}

// ---- Sort key --------------------------------------------------------------------------------

// The sign bit is flipped so that byte order is value order, negatives first (the same form
// IntegerToSortKey builds).
int32_t TrZuShortcutSortKey::IntegerKey() const {
  // Bytes 80 00 00 05 give 0x80000005, and flipping the top bit leaves 5; bytes 7F FF FF FF give
  // 0xFFFFFFFF, which is -1.
  return int32_t((uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 8 |
                  uint32_t(Bytes[3])) ^ 0x80000000u);
}

// Replaces all four bytes, so a byte key or date-time key set earlier is lost. -1 becomes 7F FF FF
// FF and 0 becomes 80 00 00 00, so a bytewise comparison puts -1 first.
void TrZuShortcutSortKey::SetIntegerKey(int32_t Value) {
  uint32_t V = uint32_t(Value) ^ 0x80000000u;
  Bytes = {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)};
}

// Takes bytes 1 to 3; byte 0 belongs to ByteKey.
TrZuShortcutDateTimeKey TrZuShortcutSortKey::DateTimeSubKey() const {
  return TrZuShortcutDateTimeKey{{Bytes[1], Bytes[2], Bytes[3]}};
}

// Leaves byte 0 alone, so SetByteKey and this method can be called in either order.
void TrZuShortcutSortKey::SetDateTimeSubKey(const TrZuShortcutDateTimeKey& Key) {
  Bytes[1] = Key.Bytes[0];
  Bytes[2] = Key.Bytes[1];
  Bytes[3] = Key.Bytes[2];
}

// ---- TZuCidList ------------------------------------------------------------------------------

PrZuCid TZuCidList::Get(size_t Index) const {
  // Index is unsigned, so a negative number passed by a caller turns into a huge one and is caught
  // by this single test.
  if (Index >= FItems.size())
    throw ELumException(Format("List index out of bounds (%d)", {uint64_t(Index)}));
  return FItems[Index];
}

void TZuCidList::Put(size_t Index, PrZuCid Item) {
  if (Index >= FItems.size())
    throw ELumException(Format("List index out of bounds (%d)", {uint64_t(Index)}));
  // The pointer that was here is dropped, not freed. The caller must still hold it or have deleted
  // it.
  FItems[Index] = Item;
}

// Iterates by reference so that the null reaches the list itself. Null entries are harmless, but a
// record must be listed only once, because clearing one entry does not clear a second pointer to
// the same block. Count stays the same afterwards.
void TZuCidList::FreeData() {
  for (PrZuCid& Cid : FItems) {
    delete Cid;
    Cid = nullptr;
  }
}

// Null entries are skipped, so a list passes after FreeData too. The first id with a different
// folder raises the error.
void TZuCidList::RaiseErrorIfMultipleFolders(int32_t iFolderId, const std::string& sError) const {
  for (PrZuCid Cid : FItems)
    if (Cid && Cid->FolderId != iFolderId) throw ELumError(sError);
}

// ---- Stopwatch -------------------------------------------------------------------------------

TZuStopwatch::TZuStopwatch(TClock Clock) : FClock(std::move(Clock)) {}

// An empty clock function means the real steady clock. Start, Stop and ElapsedMilliseconds all
// read the time here, so a replaced clock governs them all.
std::chrono::steady_clock::time_point TZuStopwatch::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

// A call while running is ignored; taking a new start time would lose the span already under way.
void TZuStopwatch::Start() {
  if (FRunning) return;
  FStarted = Now();
  FRunning = true;
}

// Adds the finished span to the total: 300 ms, a stop, then 200 ms more gives 500 ms. A second
// Stop adds nothing.
void TZuStopwatch::Stop() {
  if (!FRunning) return;
  FElapsed += Now() - FStarted;
  FRunning = false;
}

// FStarted can keep its old value, since it is read only while running and Start sets it anew.
void TZuStopwatch::Reset() {
  FRunning = false;
  FElapsed = {};
}

// The open span is added to a copy, so reading the time does not disturb a running watch. Rounding
// down happens once, on the sum: two spans of 0.6 ms give 1 ms, where rounding each would give 0.
int64_t TZuStopwatch::ElapsedMilliseconds() const {
  auto Total = FElapsed;
  if (FRunning) Total += Now() - FStarted;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Total).count();
}

// ---- Process-wide flags and objects ----------------------------------------------------------

TSQLiteDatabase* CatalogSqlDb = nullptr;
// InitializeZuGlobal gives these flags their starting values. It does not touch CatalogSqlDb or
// the two owning pointers below.
std::atomic<bool> bSqlTxnIsManaged;
std::atomic<bool> bKepFullLogging;
std::atomic<bool> bSqlLogic;
std::atomic<bool> bKEPStartingUp;
std::atomic<bool> bKEPClosingDown;
std::atomic<bool> bCatalogClosing;
std::atomic<bool> bRebuildActive;
// Released by FinalizeZuGlobal, or by whoever resets it sooner; test for null before use.
std::unique_ptr<std::vector<std::string>> sRebuildHotList;
std::atomic<int32_t> iInboxFolderId;
std::atomic<bool> bActiveInHot;
std::unique_ptr<TZuStopwatch> sWatchGeneral;

// ---- Message-note files ----------------------------------------------------------------------

namespace {

// The provider, the random source and the generator are set at start-up and by tests; the
// note operations run on the main thread, but a lock costs nothing here.
std::mutex& NoteMutex() {
  // Built on first use, as are the three objects below, so a setter works even when called during
  // another unit's static initialization. The mutex is not recursive: code that holds it must not
  // call anything that locks it again.
  static std::mutex M;
  return M;
}
TfZuCatalogPath& CatalogPathProvider() {
  static TfZuCatalogPath P;
  return P;
}
TfZuRandom& RandomSource() {
  static TfZuRandom R;
  return R;
}
// Starts from the library's fixed default seed, so until InitializeZuGlobal reseeds it, each run
// would draw the same numbers.
std::mt19937& Generator() {
  static std::mt19937 G;
  return G;
}

// Range must be at least 1: zero would divide by zero or wrap Range - 1. The lock is held while an
// installed source runs, so that source must not call the setters or the note-path functions.
uint32_t Random(uint32_t Range) {
  std::lock_guard<std::mutex> Lock(NoteMutex());
  // The remainder forces a replaced source into range: 23 with Range 10 becomes 3.
  if (RandomSource()) return RandomSource()(Range) % Range;
  return std::uniform_int_distribution<uint32_t>(0, Range - 1)(Generator());
}

std::string NoteFile(int32_t Id, const char* Extension) {
  return MakeMessageNoteFileName(Id, Extension);
}

bool EndsWithTemp(const std::string& Name) {
  constexpr std::string_view Ext = ".temp";
  // The length test comes first because a shorter name would make the subtraction wrap and substr
  // throw. For "12345678.temp" the tail starts at 13 - 5 = 8.
  return Name.size() >= Ext.size() &&
         LumSameTextAscii(std::string_view(Name).substr(Name.size() - Ext.size()), Ext);
}

}  // namespace

// An empty function removes the provider, after which GetMessageNotePath raises its error again.
void SetZuCatalogPathProvider(TfZuCatalogPath Provider) {
  std::lock_guard<std::mutex> Lock(NoteMutex());
  CatalogPathProvider() = std::move(Provider);
}

void SetZuRandomSource(TfZuRandom Source) {
  std::lock_guard<std::mutex> Lock(NoteMutex());
  RandomSource() = std::move(Source);
}

std::string GetMessageNotePath() {
  TfZuCatalogPath Provider;
  {
    // Only the copy is made under the lock. The provider itself runs after the lock is released,
    // so it may take its own locks or call back into this unit.
    std::lock_guard<std::mutex> Lock(NoteMutex());
    Provider = CatalogPathProvider();
  }
  std::string CatalogPath = Provider ? Provider() : std::string();
  // Stops here because an empty folder would otherwise yield the path "/Notes".
  if (CatalogPath.empty()) throw ELumException("No catalog folder is known for message notes.");
  while (CatalogPath.size() > 1 && CatalogPath.back() == '/') CatalogPath.pop_back();
  // Trailing slashes are gone by now, so "/data/cat//" gives "/data/cat/Notes". The folder is not
  // created here.
  return CatalogPath + "/Notes";
}

// Extension brings its own dot: id 12345678 with ".note" ends in "/Notes/12345678.note". Raises
// the error of GetMessageNotePath when no catalog is known.
std::string MakeMessageNoteFileName(int32_t Id, const std::string& Extension) {
  return GetMessageNotePath() + "/" + std::to_string(Id) + Extension;
}

// Draws ids until one is free. Only the .note file is checked, so the id of a softly deleted note
// may come up again. Nothing is reserved on disk: the id counts as taken only once the caller has
// written its file. A replaced random source must keep varying, or a taken id would be drawn
// forever.
int32_t GenerateNewNoteId() {
  for (;;) {
    // A draw of 0 to 8 plus 1 keeps the first digit from being zero, so the id always has eight
    // digits.
    int32_t Id = int32_t(Random(9) + 1);
    // Each pass appends one digit: a first digit of 4 followed by draws 0 and 7 gives 40, then
    // 407. The largest result, 99999999, fits easily in int32_t.
    for (int I = 0; I < 7; ++I) Id = Id * 10 + int32_t(Random(10));
    std::error_code Ec;
    // The error-code form does not throw, and when the Notes folder does not exist yet, the first
    // draw is accepted.
    if (!fs::exists(NoteFile(Id, ".note"), Ec)) return Id;
  }
}

bool DeleteMessageNote(int32_t NoteId, bool Permanent) {
  const std::string Note = NoteFile(NoteId, ".note");
  std::error_code Ec;
  // A note that is already gone counts as deleted, so the call can be repeated.
  if (!fs::exists(Note, Ec)) return true;
  // The result is true only if this call removed the file; a failure is returned as false, not
  // thrown.
  if (Permanent) return fs::remove(Note, Ec);
  // An older .temp of the same id is a note deleted earlier: the newer one replaces it.
  fs::rename(Note, NoteFile(NoteId, ".temp"), Ec);
  return !Ec;
}

// Sweeps up what DeleteMessageNote renamed; after this, softly deleted notes cannot be recovered
// from their .temp files.
void DeleteTempNotes() {
  std::error_code Ec;
  fs::directory_iterator It(GetMessageNotePath(), Ec);
  // A Notes folder that does not exist or cannot be opened ends the sweep quietly. An unknown
  // catalog folder still raises an error, from GetMessageNotePath.
  if (Ec) return;
  for (const fs::directory_entry& Entry : It) {
    // Each entry has its own error code, so a file that cannot be removed does not stop the rest.
    std::error_code FileEc;
    // Directories are passed over even when their names end in .temp.
    if (Entry.is_regular_file(FileEc) && EndsWithTemp(Entry.path().filename().string()))
      fs::remove(Entry.path(), FileEc);
  }
}

// ---- Unit start-up ---------------------------------------------------------------------------

void InitializeZuGlobal() {
  // Call this before other threads use the flags: each is cleared separately, so a concurrent
  // reader could see some old and some new values. An installed path provider or random source is
  // kept.
  bSqlTxnIsManaged = false;
  bKepFullLogging = false;
  bSqlLogic = false;
  bKEPStartingUp = false;
  bKEPClosingDown = false;
  bCatalogClosing = false;
  bRebuildActive = false;
  bActiveInHot = false;
  iInboxFolderId = 0;
  // Lum cannot see this flag; the error log copies its entries to the full log while it is on.
  TLumLog::SetFullLoggingQuery([] { return bKepFullLogging.load(); });
  // Random draws from the same generator under this lock, so reseeding cannot overlap a draw.
  std::lock_guard<std::mutex> Lock(NoteMutex());
  Generator().seed(
      uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

// reset leaves both pointers null, so a second call does nothing. CatalogSqlDb is left alone
// because the catalog database object owns it.
void FinalizeZuGlobal() {
  sRebuildHotList.reset();
  sWatchGeneral.reset();
}
