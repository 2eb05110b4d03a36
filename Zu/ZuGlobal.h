#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumSet.h"

// The program-wide vocabulary of the catalog: the catalog id, the enumerations that requests,
// rules, views and tables share, the folder-type sets that decide which rules and commands
// apply to a folder, a few name tables, the process-wide flags, the records of the
// record-manager interface and the message-note files.

// ---- Enumerations ----------------------------------------------------------------------------

enum TeBtrKeyType : uint8_t {
  btrKeyTypeString,
  btrKeyTypeInteger,
  btrKeyTypeUnsignedBinary,
  btrKeyTypeAutoincrement,
};

enum TeZuAction : uint8_t { zuEdit, zuGetInfo, zuConfirm, zuExecute };
using TteZuAction = TLumSet<TeZuAction, 4>;

enum TeZuAddressPattern : uint8_t {
  zuNoAddressPattern,
  zuPatternMailboxWildcard,
  zuPatternName,
  zuPatternNameWildcard,
  zuPatternDomain,
};

enum TeZuAddressRule : uint8_t {
  zuAddressRuleDirect,
  zuAddressRuleSubscription,
  zuAddressRuleSubject,
};
using TteZuAddressRule = TLumSet<TeZuAddressRule, 3>;

enum TeZuAutoCleanup : uint8_t {
  zuNoAutoCleanup,
  zuAutoCleanupItemsRecycle,
  zuAutoCleanupItemsDelete,
  zuAutoPromoteNewToCurrent,
  zuAutoPromoteCurrentToDormant,
  zuAutoPromoteDormantToCurrent,
};

enum TeZuAutoCreate : uint8_t {
  zuNoAutoCreate,
  zuAutoCreateOutlookContact,
  zuAutoCreateFoldersInGroup,
};
using TteZuAutoCreate = TLumSet<TeZuAutoCreate, 3>;

enum TeZuCancel : uint8_t { zuCancelDisabled, zuCancelEnabled, zuCancelled };

enum TeZuCatalogExists : uint8_t {
  zuCatalogEmpty,
  zuCatalogConfigExists,
  zuCatalogExists,
  zuCatalogCoreFilesExist,
  zuCatalogMissingFiles,
};

enum TeZuCatalogOpenState : uint8_t {
  zuCatalogClosed,
  zuCatalogConfigOpen,
  zuCatalogOpen,
  zuCatalogClosing,
};

enum TeZuCatalogRebuild : uint8_t { zuCatalogRebuildAll, zuCatalogRebuildWordIndex };

enum TeZuCatalogUpgrade : uint8_t {
  zuCatalogUpgradeToV2_Phase1,
  zuCatalogUpgradeToV2_Phase2,
  zuCatalogUpgradeToV2_Phase3,
  zuCatalogUpgradeToV2_Phase4,
};
using TteZuCatalogUpgrade = TLumSet<TeZuCatalogUpgrade, 4>;

enum TeZuConfirm : uint8_t { zuDefaultConfirm, zuForceConfirm, zuNoConfirm };

enum TeZuCountDisplay : uint8_t { zuDisplayUnreadCount, zuDisplayTotalCount, zuDisplayBothCounts };

enum TeZuFontSize : uint8_t {
  zuFontSizeSmallest,
  zuFontSizeSmall,
  zuFontSizeAverage,
  zuFontSizeLarge,
  zuFontSizeLargest,
};

enum TeZuEditAction : uint8_t {
  zuEditOpen,
  zuEditOpenPhase2,
  zuEditReply,
  zuEditReplyAll,
  zuEditForward,
};

enum TeZuCidType : uint8_t {
  zuNoCid,
  zuFolderCid,
  zuAddressCid,
  zuAttachCid,
  zuShortcutCid,
  zuMessageCid,
  zuContentCid,
  zuSourceCid,
  zuStreamCid,
  zuSubjectCid,
};
using TteZuCidType = TLumSet<TeZuCidType, 10>;

enum TeZuEvent : uint8_t {
  zuEventNone,
  zuEventFolderAdd,
  zuEventFolderDelete,
  zuEventFolderModify,
  zuEventFolderMove,
  zuEventFolderRefresh,
  zuEventNewMail,
  zuEventShortcutAdd,
  zuEventShortcutDelete,
  zuEventShortcutModify,
  zuEventSummaryModify,
  zuEventSummaryDelete,
  zuEventBeginUpdate,
  zuEventEndUpdate,
  zuEventBatchUpdateBegin,
  zuEventBatchUpdateEnd,
  zuEventFolderNameFormatChange,
  zuEventFolderFilterChange,
  zuEventSummaryRefresh,
};
using TteZuEvent = TLumSet<TeZuEvent, 19>;

enum TeZuEventHandlerType : uint8_t {
  zuGlobalEventHandler,
  zuFolderEventHandler,
  zuMessageEventHandler,
  zuNewMailEventHandler,
};

enum TeZuEventMode : uint8_t { zuImmediateEvents, zuDeferredEvents };

enum TeZuEventType : uint8_t { zuEventOther, zuEventMove, zuEventCopy, zuEventModify };

enum TeZuFolderSort : uint8_t { zuFolderSortTree, zuFolderSortAlpha, zuFolderSortDate };

enum TeZuHtmlViewerType : uint8_t {
  zuHtmlViewerDefault,
  zuHtmlViewerMicrosoft,
  zuHtmlViewerInternal,
};

enum TeZuFolderDelete : uint8_t {
  zuFolderDeleteContext,
  zuFolderDeleteMessages,
  zuFolderDeleteShortcuts,
  zuFolderRecycleMessages,
  zuFolderRecycleShortcuts,
};

enum TeZuFolderFilter : uint8_t {
  zuFolderFilterNone,
  zuFolderFilterUnread,
  zuFolderFilterActive,
};
using TteZuFolderFilter = TLumSet<TeZuFolderFilter, 3>;

enum TeZuFolderTreeContext : uint8_t { zuFolderTreeInView, zuFolderTreeInDialog };

enum TeZuHotType : uint8_t { zuNotHot, zuHot, zuHotDormant };
using TteZuHotType = TLumSet<TeZuHotType, 3>;

enum TeZuIndexStatus : uint8_t { zuIndexSuccessful, zuIndexOverrun, zuIndexGarbage };

enum TeZuListFilter : uint8_t {
  zuListFilterNone,
  zuListFilterActive,
  zuListFilterUnread,
  zuListFilterFlag,
  zuListFilterKeep,
};

enum TeZuMailClass : uint8_t { zuMailClassUnknown, zuMailClassCorresp, zuMailClassBulk };
using TteZuMailClass = TLumSet<TeZuMailClass, 3>;

enum TeZuMapiEventProps : uint8_t {
  zuEventPropsNone,
  zuEventPropsFolderName,
  zuEventPropsOther,
};
using TteZuMapiEventProps = TLumSet<TeZuMapiEventProps, 3>;

enum TeZuMdnState : uint8_t {
  zuMdnStateNone,
  zuMdnStateMessage,
  zuMdnStateUncorrelated,
  zuMdnStateCorrelated,
};

enum TeZuObjectChanged : uint8_t { zuUnchangedObject, zuChangedObject, zuNewObject };

enum TeZuPromotionState : uint8_t {
  zuStateNone,
  zuStateNew,
  zuStateCurrent,
  zuStateDormant,
  zuStateSpam,
};

enum TeZuRecipientType : uint8_t {
  zuRecipientNone,
  zuRecipientExclusiveTo,
  zuRecipientTo,
  zuRecipientCc,
  zuRecipientBcc,
};
using TteZuRecipientType = TLumSet<TeZuRecipientType, 5>;

enum TeZuRequestedMdns : uint8_t { zuDeliveryMdnRequested, zuReadMdnRequested };
using TteZuRequestedMdns = TLumSet<TeZuRequestedMdns, 2>;

enum TeZuScope : uint8_t {
  zuScopeAll,
  zuScopeSelected,
  zuScopeSelectedExceptKeep,
  zuScopeSearchResultsToDelete,
  zuScopeSearchResultsToRecycle,
  zuScopeSnoozedItems,
};

enum TeZuSortDirection : uint8_t { zuSortAscending, zuSortDescending };

enum TeZuSubjectRuleScope : uint8_t { zuReceived, zuSent, zuSendAndReceived };

enum TeZuSpamType : uint8_t {
  zuNotSpam,
  zuSpamFolder,
  zuSpamBlockedSender,
  zuNotActiveMailFolder,
};

enum TeZuStatusFlags : uint8_t {
  zuIsUnread,
  zuIsActive,
  zuIsToDo,
  zuIsFlagged,
  zuIsKept,
  zuIsNotFiled,
  zuIsImportant,
  zuIsFiled,
};
using TteZuStatusFlags = TLumSet<TeZuStatusFlags, 8>;

enum TeZuSummaryColumn : uint8_t {
  zuscNone,
  zuscDateTime,
  zuscToDo,
  zuscStatus,
  zuscFlag,
  zuscKeep,
  zuscCorresp,
  zuscAttach,
  zuscAttachFilename,
  zuscToDoDateTime,
  zuscDirection,
  zuscName,
  zuscSubject,
  zuscSize,
  zuscCategories,
  zuscImportance,
  zuscIsFiled,
  zuscFolderName,
  zuscConversation,
};

enum TeZuSummaryNameDisplay : uint8_t {
  zuSummaryDisplayFolderName,
  zuSummaryDisplayOriginalName,
  zuSummaryDisplayBothNames,
};

enum TeZuSyncType : uint8_t {
  zuSyncFull,
  zuSyncFast,
  zuSyncEvent,
  zuResyncFolder,
  zuSyncNewCatalog,
  zuSyncRebuildCatalog,
  zuSyncRebuildWordIndex,
};

enum TeZuTimerAction : uint8_t {
  zuTimerNone,
  zuTimerShortcutDelete,
  zuTimerItemDeleteIfRecycled,
  zuTimerItemDeleteIfSpam,
};

enum TeZuSelectionType : uint8_t {
  zuSelectUnknown,
  zuSelectAddCategory,
  zuSelectCopy,
  zuDeleteSelected,
  zuSelectMove,
  zuSelectRecycleDelete,
  zuSelectRecycle,
  zuSelectRemoveCategoryAll,
  zuSelectRemoveCategorySelected,
  zuSelectRenameCategoryAll,
  zuSelectSetActive,
  zuSelectSetKeepSelected,
  zuSelectSetFlag,
  zuSelectSetToDo,
  zuSelectSetUnRead,
};

// ---- Folder types ----------------------------------------------------------------------------

// The folder kinds, in groups of ten. The reserved members fill the gaps so that the values of
// later members never move: they are stored in every folder row, and a system folder's id is
// its type.
enum TeZuFolderType : uint8_t {
  zuNoFolder = 0,
  zuRootFolder = 1,
  zuPlaceholderFolder = 2,
  zuCommonViewFolder = 3,
  zuFolderViewFolder = 4,
  zuFinderFolder = 5,
  zuNameIdFolder = 6,
  zuConversationViewFolder = 7,
  __Reserved8Folder = 8,
  __Reserved9Folder = 9,
  __Reserved10Folder = 10,
  __Reserved11Folder = 11,
  __Reserved12Folder = 12,
  __Reserved13Folder = 13,
  __Reserved14Folder = 14,
  zuVisibleSubtreeFolder = 15,
  __Reserved16Folder = 16,
  __Reserved17Folder = 17,
  __Reserved18Folder = 18,
  __Reserved19Folder = 19,

  zuStatusRootFolder = 20,
  zuStatusGroupFolder = 21,
  zuUnreadFolder = 22,
  zuFlaggedFolder = 23,
  zuKeptFolder = 24,
  zuNewSinceFolder = 25,
  zuImportantFolder = 26,
  zuDoNowFolder = 27,
  zuDoLaterFolder = 28,
  zuToDoUserFolder = 29,
  zuRecycledFolder = 30,
  zuNotedFolder = 31,
  zuNoCategoryFolder = 32,
  zuAllItemsFolder = 33,
  zuDoLaterFinishedFolder = 34,
  __Reserved35Folder = 35,
  __Reserved36Folder = 36,
  __Reserved37Folder = 37,
  __Reserved38Folder = 38,
  __Reserved39Folder = 39,

  zuCorrespRootFolder = 40,
  zuCorrespNewSystemFolder = 41,
  zuCorrespCurrentSystemFolder = 42,
  zuCorrespDormantSystemFolder = 43,
  zuCorrespGroupFolder = 44,
  zuCorrespFolder = 45,
  __Reserved46Folder = 46,
  __Reserved47Folder = 47,
  __Reserved48Folder = 48,
  __Reserved49Folder = 49,

  zuBulkRootFolder = 50,
  zuBulkNewSystemFolder = 51,
  zuBulkSpamSystemFolder = 52,
  zuBulkCurrentSystemFolder = 53,
  zuBulkDormantSystemFolder = 54,
  zuBulkGroupFolder = 55,
  zuBulkUnsortedFolder = 56,
  zuBulkSpamSendersFolder = 57,
  zuBulkProbableSpamFolder = 58,
  zuBulkSpamFolder = 59,
  zuBulkFolder = 60,
  __Reserved61Folder = 61,
  __Reserved62Folder = 62,
  __Reserved63Folder = 63,
  __Reserved64Folder = 64,
  __Reserved65Folder = 65,
  __Reserved66Folder = 66,
  __Reserved67Folder = 67,
  __Reserved68Folder = 68,
  __Reserved69Folder = 69,

  zuDateRootFolder = 70,
  zuDateGroupFolder = 71,
  zuTodayFolder = 72,
  zuYesterdayFolder = 73,
  zuThisWeekFolder = 74,
  zuLastWeekFolder = 75,
  zuMonthFolder = 76,
  zuLast30DaysFolder = 77,
  __Reserved78Folder = 78,
  __Reserved79Folder = 79,

  zuAttachRootFolder = 80,
  zuAttachGroupFolder = 81,
  zuAttachAllFolder = 82,
  zuAttachMessageFolder = 83,
  zuAttachFolder = 84,
  __Reserved85Folder = 85,
  __Reserved86Folder = 86,
  __Reserved87Folder = 87,
  __Reserved88Folder = 88,
  __Reserved89Folder = 89,

  zuCategoryRootFolder = 90,
  zuCategoryNewSystemFolder = 91,
  zuCategoryCurrentSystemFolder = 92,
  zuCategoryDormantSystemFolder = 93,
  zuCategoryGroupFolder = 94,
  zuCategoryPublicFolder = 95,
  zuCategoryPrivateFolder = 96,
  __Reserved97Folder = 97,
  __Reserved98Folder = 98,
  __Reserved99Folder = 99,

  zuSearchRootFolder = 100,
  zuSearchGroupFolder = 101,
  __ReservedA2Folder = 102,
  zuSavedSearchFolder = 103,
  zuCurrentSearchFolder = 104,
  __ReservedA5Folder = 105,
  __ReservedA6Folder = 106,
  __ReservedA7Folder = 107,
  __ReservedA8Folder = 108,
  __ReservedA9Folder = 109,

  zuOutlookRootFolder = 110,
  zuSyncMessageStoreFolder = 111,
  zuSyncRecycleRootFolder = 112,
  zuSyncRecycleFolder = 113,
  zuSyncSystemFolder = 114,
  zuSyncUserFolder = 115,
  zuSyncNonEmailFolder = 116,
  zuSyncSpamFolder = 117,
  zuSyncExcludedFolder = 118,
  zuNotInActiveFolder = 119,

  __ReservedC0Folder = 120,
  __ReservedC1Folder = 121,
  __ReservedC2Folder = 122,
  __ReservedC3Folder = 123,
  __ReservedC4Folder = 124,
  __ReservedC5Folder = 125,
  __ReservedC6Folder = 126,
  __ReservedC7Folder = 127,
  __ReservedC8Folder = 128,
  __ReservedC9Folder = 129,

  zuHotRootFolder = 130,
  zuHotCurrentSystemFolder = 131,
  zuHotDormantSystemFolder = 132,
  __ReservedD3Folder = 133,
  __ReservedD4Folder = 134,
  __ReservedD5Folder = 135,
  __ReservedD6Folder = 136,
  __ReservedD7Folder = 137,
  __ReservedD8Folder = 138,
  __ReservedD9Folder = 139,

  zuLastUsedFolder = 140,
};
inline constexpr size_t C_ZuFolderTypeCount = 141;

// A set of folder types: 141 bits, stored in 18 bytes.
using TteZuFolderType = TLumSet<TeZuFolderType, C_ZuFolderTypeCount>;

// The folder type's name for diagnostics (empty for the reserved values and a few others).
extern const std::array<const char*, C_ZuFolderTypeCount> asZuFolderType;
// The order of sibling folders of different types in the folder tree (ascending).
extern const std::array<int32_t, C_ZuFolderTypeCount> aiZuFolderSortKey;

// Subtrees: every type that may appear below the subtree's root, the root included.
extern const TteZuFolderType teZuStatusSubtree;
extern const TteZuFolderType teZuCorrespSubtree;
extern const TteZuFolderType teZuBulkSubtree;
extern const TteZuFolderType teZuDateSubtree;
extern const TteZuFolderType teZuAttachSubtree;
extern const TteZuFolderType teZuCategorySubtree;
extern const TteZuFolderType teZuSearchSubtree;
extern const TteZuFolderType teZuOutlookSubtree;
extern const TteZuFolderType teZuRecycleSubtree;
extern const TteZuFolderType teZuHotSubtree;
// Kinds of folders.
extern const TteZuFolderType teZuStatusFolders;
extern const TteZuFolderType teZuToDoFolders;
extern const TteZuFolderType teZuNameFolders;
extern const TteZuFolderType teZuCorrespFolders;
extern const TteZuFolderType teZuBulkFolders;
extern const TteZuFolderType teZuBulkSpamFolders;
extern const TteZuFolderType teZuDateFolders;
extern const TteZuFolderType teZuAttachFolders;
extern const TteZuFolderType teZuCategoryFolders;
extern const TteZuFolderType teZuSearchFolders;
extern const TteZuFolderType teZuOutlookFolders;
extern const TteZuFolderType teZuRootFolders;
extern const TteZuFolderType teZuExposedRootFolders;
extern const TteZuFolderType teZuGroupFolders;
extern const TteZuFolderType teZuSystemFolders;
extern const TteZuFolderType teZuNewSystemFolders;
extern const TteZuFolderType teZuCurrentSystemFolders;
extern const TteZuFolderType teZuDormantSystemFolders;
// Mirrored mail folders (not the non-e-mail and the excluded folders).
extern const TteZuFolderType teZuEmailFolders;
extern const TteZuFolderType teZuSyncFolders;
extern const TteZuFolderType teZuNotIndexedFolders;
extern const TteZuFolderType teZuHotNewMailFolders;
extern const TteZuFolderType teZuPromotedFolders;
// Folder types in which the user, the client or the user's own searches add and remove
// shortcuts.
extern const TteZuFolderType teZuFoldersUserCanAddDeleteShortcuts;
extern const TteZuFolderType teZuFoldersClientCanAddDeleteShortcuts;
extern const TteZuFolderType teZuFoldersUserCreatedShortcuts;

// The folder events the event queue keeps unique per folder.
extern const TteZuEvent teZuFolderEvents;
extern const TteZuHotType teZuHotOn;
extern const TteZuMailClass teZuMailClassCorresp;
extern const TteZuMailClass teZuMailClassBulk;
// The id kinds that message requests accept.
extern const TteZuCidType teZuValidMessageCids;

// ---- Name tables -----------------------------------------------------------------------------

inline constexpr std::array<const char*, 5> asZuAddressPattern = {
    "Address", "Address pattern", "Name", "Name pattern", "Domain pattern"};
inline constexpr std::array<const char*, 3> asZuAddressRule = {"Direct", "Subscription",
                                                               "Suject"};
inline constexpr std::array<const char*, 3> asZuMailClass = {"Unknown", "Correspondent",
                                                             "Bulk Mail"};
inline constexpr std::array<const char*, 7> asZuSyncType = {
    "Full synchronize",        "Fast synchronize", "Synchronize event",
    "Resynchronize folder",    "Synchronize new catalog",
    "Rebuild catalog",         "Rebuild word index"};

// A folder name shown with its original name: "Name [Original]".
inline constexpr char16_t C_ZuBothNamesPrefix[] = u" [";
inline constexpr char16_t C_ZuBothNamesSuffix[] = u"]";

// ---- Catalog id ------------------------------------------------------------------------------

// The catalog id by which every layer names a folder, message, shortcut, address or
// attachment. Two ids name the same object when kind and the three ids agree: the row version
// only records how old the id is, so == ignores it.
//
// Its stored and transferred form is 16 bytes, little-endian: kind (1 byte), one zero byte,
// RowVersion (2), FolderId (4), MessageId (4), OtherId (4).
struct TrZuCid {
  TeZuCidType CidType = zuNoCid;
  uint16_t RowVersion = 0;  // 0xFFFF in every folder id
  int32_t FolderId = 0;     // for a system folder its TeZuFolderType
  int32_t MessageId = 0;
  int32_t OtherId = 0;  // attachment, address, subject ...

  static constexpr size_t C_ByteSize = 16;
  using TBytes = std::array<uint8_t, C_ByteSize>;
  TBytes ToBytes() const;
  static TrZuCid FromBytes(const uint8_t* Bytes);

  friend bool operator==(const TrZuCid& A, const TrZuCid& B) {
    return A.CidType == B.CidType && A.FolderId == B.FolderId && A.MessageId == B.MessageId &&
           A.OtherId == B.OtherId;
  }
};
using PrZuCid = TrZuCid*;

// A list of ids, each a separate heap block (new TrZuCid) owned by whoever fills the list.
// The list frees nothing when it is destroyed; its owner calls FreeData.
class TZuCidList {
 public:
  TZuCidList() = default;
  TZuCidList(const TZuCidList&) = delete;
  TZuCidList& operator=(const TZuCidList&) = delete;

  // Index out of range raises ELumException.
  PrZuCid Get(size_t Index) const;
  void Put(size_t Index, PrZuCid Item);
  void Add(PrZuCid Obj) { FItems.push_back(Obj); }
  size_t Count() const { return FItems.size(); }
  void Clear() { FItems.clear(); }
  void SetCapacity(size_t Capacity) { FItems.reserve(Capacity); }

  // Frees every record the list holds. The entries stay (set to null, so that a second call
  // frees nothing twice) and must not be used: the owner frees or clears the list next.
  void FreeData();
  // Raises ELumError with sError unchanged when an id of the list names another folder than
  // iFolderId. An empty list passes.
  void RaiseErrorIfMultipleFolders(int32_t iFolderId, const std::string& sError) const;

  bool HasShortcutCids() const { return FHasShortcutCids; }
  void SetHasShortcutCids(bool Value) { FHasShortcutCids = Value; }

  bool FHasShortcutCids = false;

 private:
  std::vector<PrZuCid> FItems;
};

// ---- Sort-key records (built and read by the sort-key functions) ----------------------------

// A signed 24-bit count of quarter hours, most significant byte first.
struct TrZuShortcutDateTimeKey {
  std::array<uint8_t, 3> Bytes{};
  friend bool operator==(const TrZuShortcutDateTimeKey&, const TrZuShortcutDateTimeKey&) = default;
};

// A 24-bit id, most significant byte first.
struct TrZuShortcutCompactId {
  std::array<uint8_t, 3> Bytes{};
  friend bool operator==(const TrZuShortcutCompactId&, const TrZuShortcutCompactId&) = default;
};

// Four bytes compared in order, read in one of three ways: four bytes of a collation key, a
// 32-bit integer most significant byte first, or one byte followed by a date-time key.
struct TrZuShortcutSortKey {
  std::array<uint8_t, 4> Bytes{};

  const std::array<uint8_t, 4>& UnicodeKey() const { return Bytes; }
  int32_t IntegerKey() const;
  void SetIntegerKey(int32_t Value);
  uint8_t ByteKey() const { return Bytes[0]; }
  void SetByteKey(uint8_t Value) { Bytes[0] = Value; }
  TrZuShortcutDateTimeKey DateTimeSubKey() const;
  void SetDateTimeSubKey(const TrZuShortcutDateTimeKey& Key);

  friend bool operator==(const TrZuShortcutSortKey&, const TrZuShortcutSortKey&) = default;
};

// ---- Other records and callbacks -------------------------------------------------------------

struct TrZuNameFormat {
  std::string Format;  // a name-format string
  char Separator = 0;
};

// Progress of a long operation. The callee may set eCancelState to zuCancelled.
using TfZuProgressNotify = std::function<void(int32_t iTotalCount, float fProcessCount,
                                              const std::string& sMessage,
                                              TeZuCancel& eCancelState)>;

// ---- Record-manager records (the published Btrieve 6 layouts, little-endian) ----------------

struct TrBtrPositionBlock {
  std::array<uint8_t, 129> Contents{};
};

struct TrBtrKeyBuffer {
  std::array<uint8_t, 256> Contents{};
};

struct TrBtrFileSpec {
  uint16_t RecLength = 0;
  uint16_t PageSize = 0;
  uint16_t IndexCount = 0;
  std::array<uint8_t, 4> NotUsed{};
  uint16_t Flags = 0;
  uint8_t ExtraDupPointers = 0;
  uint8_t Reserved = 0;
  uint16_t Allocation = 0;

  static constexpr size_t C_ByteSize = 16;
  std::array<uint8_t, C_ByteSize> ToBytes() const;
  static TrBtrFileSpec FromBytes(const uint8_t* Bytes);
};

struct TrBtrKeySpec {
  uint16_t KeyPosition = 0;
  uint16_t KeyLength = 0;
  uint16_t Flags = 0;
  std::array<uint8_t, 4> NotUsed{};
  uint8_t ExtendedType = 0;
  uint8_t NullValue = 0;
  uint16_t Reserved = 0;
  uint8_t KeyNumber = 0;
  uint8_t ACSNumber = 0;

  static constexpr size_t C_ByteSize = 16;
  std::array<uint8_t, C_ByteSize> ToBytes() const;
  static TrBtrKeySpec FromBytes(const uint8_t* Bytes);
};

// ---- Process-wide flags and objects ----------------------------------------------------------
//
// Several threads read and write these without a lock of their own (the table operations of
// every session write bSqlLogic), so the flags are atomic.

class TSQLiteDatabase;

// A stopwatch on a steady clock; the clock can be replaced (tests).
class TZuStopwatch {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  explicit TZuStopwatch(TClock Clock = {});

  void Start();  // starts, or goes on after Stop
  void Stop();
  void Reset();  // stops and forgets the time taken
  bool IsRunning() const { return FRunning; }
  int64_t ElapsedMilliseconds() const;

 private:
  std::chrono::steady_clock::time_point Now() const;

  TClock FClock;
  bool FRunning = false;
  std::chrono::steady_clock::time_point FStarted{};
  std::chrono::steady_clock::duration FElapsed{};
};

// The open Catalog.db; set and owned by the catalog database object.
extern TSQLiteDatabase* CatalogSqlDb;
// The one SQL transaction is owned outside the sessions (request router, event hand-over,
// catalog rebuild): sessions then neither begin, commit nor roll it back.
extern std::atomic<bool> bSqlTxnIsManaged;
extern std::atomic<bool> bKepFullLogging;
// SQL trace switch of the table operation under way (each operation copies its table's).
extern std::atomic<bool> bSqlLogic;
extern std::atomic<bool> bKEPStartingUp;
extern std::atomic<bool> bKEPClosingDown;
extern std::atomic<bool> bCatalogClosing;
extern std::atomic<bool> bRebuildActive;
// Entry ids, as text, of the folders that were hot before a catalog rebuild; null unless a
// rebuild created it.
extern std::unique_ptr<std::vector<std::string>> sRebuildHotList;
extern std::atomic<int32_t> iInboxFolderId;
extern std::atomic<bool> bActiveInHot;
extern std::unique_ptr<TZuStopwatch> sWatchGeneral;

// ---- Message-note files ----------------------------------------------------------------------

// Where the open catalog lives; the client catalog installs it when it opens one. Message
// notes live in its "Notes" folder.
using TfZuCatalogPath = std::function<std::string()>;
void SetZuCatalogPathProvider(TfZuCatalogPath Provider);

// The random numbers of GenerateNewNoteId: a draw 0 .. Range-1. Replaceable (tests); an empty
// function restores the unit's generator, seeded from the clock at start-up.
using TfZuRandom = std::function<uint32_t(uint32_t Range)>;
void SetZuRandomSource(TfZuRandom Source);

// The catalog folder + "/Notes". Raises ELumException when no catalog folder is known, so that
// no note operation runs in the current folder or at the root.
std::string GetMessageNotePath();
// The Notes folder + "/" + the decimal id + Extension (".note", ".temp").
std::string MakeMessageNoteFileName(int32_t Id, const std::string& Extension);
// A new 8-digit note id (first digit 1 to 9) whose .note file does not exist yet.
int32_t GenerateNewNoteId();
// Deletes the note's .note file (Permanent), or keeps it as the .temp file until
// DeleteTempNotes; nothing happens when it does not exist. False when a file operation failed.
bool DeleteMessageNote(int32_t NoteId, bool Permanent);
// Deletes every "*.temp" file of the Notes folder.
void DeleteTempNotes();

// ---- Unit start-up ---------------------------------------------------------------------------

// Called by main and by test fixtures: clears the flags, sets iInboxFolderId to 0 and seeds the
// note-id generator from the clock.
void InitializeZuGlobal();
// Frees the process-wide objects of this unit (sRebuildHotList, sWatchGeneral).
void FinalizeZuGlobal();
