#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Zu/ZuGlobal.h"
#include "Zu/ZuMdoTypes.h"
#include "ZuS/Db/DbData.h"

// The transfer records: plain objects in which requests and catalog events hand catalog rows
// to the client, detached from the row objects of the record engine. TTxnDataFolder is also
// the base of the client's folder object, so a folder event carries a ready client folder.
//
// Texts are UTF-16 (std::u16string) where the record shows them, 8-bit text (UTF-8) for
// addresses, name spaces and sort prefixes; entry ids are raw bytes held in a std::string.

// The empty base of the address and folder records.
class TTxnData {
 public:
  virtual ~TTxnData() = default;
};

// ---- Addresses ------------------------------------------------------------------------------

// What the address book knows of an Exchange address: its user's primary address. The MAPI
// layer registers its address book here; until it does, nothing is resolved.
class ITxnAddressBook {
 public:
  virtual ~ITxnAddressBook() = default;
  // True with the user's display name, primary address and entry id when the address book
  // finds a user with a primary address for the address; false otherwise. May raise; the
  // caller swallows the failure.
  virtual bool ResolvePrimaryAddress(const std::string& sNameSpace, const std::string& sAddress,
                                     std::u16string& Name, std::string& Address,
                                     std::string& EntryId) = 0;
};

// One address of a correspondent or group folder.
class TTxnDataAddress : public TTxnData {
 public:
  // The address book the Exchange addresses are resolved through (not owned); nullptr: none.
  static void SetAddressBook(ITxnAddressBook* AddressBook);
  static ITxnAddressBook* AddressBook();

  // Copies every field.
  void Assign(const TTxnDataAddress& Source);
  // The fields of the address row. With bResolveExchangeAddresses, an "EX" or "X500" address
  // is looked up in the address book: a user with a primary address gives Name, Address and
  // EntryId; any failure of the look-up leaves the row's values.
  void BuildFields(const TDbDataAddress& Row, bool bResolveExchangeAddresses);
  // NameSpace := sNameSpace upper-cased; Address := sAddress trimmed; Domain, Mailbox and
  // AddressPattern from the address parser.
  void ParseAddress(const std::string& sNameSpace, const std::string& sAddress);
  // "Direct", "Subscription", or empty for any other rule.
  std::string GetAddressRuleAsString() const;
  // Name when it is not empty, else Address (as UTF-16).
  std::u16string GetDisplayAddress() const;

  TrZuCid AddressCid;
  TrZuCid FolderCid;
  double MruDateTime = 0;
  TeZuFolderType FolderType = zuNoFolder;
  bool IsPending = false;
  TeZuAddressRule AddressRule = zuAddressRuleDirect;
  TeZuAddressPattern AddressPattern = zuNoAddressPattern;
  bool IsDefaultAddress = false;
  bool IsObsoleteAddress = false;
  std::string NameSpace;
  std::string Domain;
  std::string Mailbox;
  std::string Address;
  std::u16string Name;
  std::string EntryId;
  std::u16string FolderName;
};

// ---- Summaries ------------------------------------------------------------------------------

// The message-list line of one message: the fixed fields of the summary row and its texts in
// one block, with pointers and lengths into it (the summary table's transfer reader fills
// them).
//
// Texts in the block are UTF-16, each followed by a UTF-16 NUL; lengths count UTF-16 code
// units (the folder ids: 32-bit ids, little-endian).
//
// The record owns pcFieldBuffer and pcwNameBuffer when they are set (allocated with new[]) and
// frees them when it is destroyed. A reader that takes the block from a one-way memory
// manager leaves pcFieldBuffer unset, so the pointers stay valid while the manager keeps its
// blocks and nothing is freed twice.
//
// The operations the summary table uses are defined in this header: the table sits below the
// server and fills these records without linking it.
class TTxnDataSummary {
 public:
  TTxnDataSummary() = default;
  ~TTxnDataSummary() { FreeBuffers(); }
  TTxnDataSummary(const TTxnDataSummary&) = delete;
  TTxnDataSummary& operator=(const TTxnDataSummary&) = delete;

  // Copies the row's fixed fields: StoreId, the twelve image indexes, ItemType to IsFiled,
  // SubjectPrefixLength, MessageDateTime, Size and NoteId. No text field, nor Node,
  // ShortcutCid or ConversationCrc, is touched.
  inline void BuildFixedFields(const TDbDataSummary& Row);
  // Copies ImageActiveOverlay to IsFiled, SubjectPrefixLength, Size, MessageDateTime, NoteId.
  void AssignFixedFields(const TTxnDataSummary& Source);
  // Whether a text shown in the message list differs between two rows: CombinedFolderIds,
  // CombinedNames, Subject, FlagText, Categories, EntryId or FolderEntryId.
  static bool HasVDataChanged(const TDbDataSummary& New, const TDbDataSummary& Old);
  // The entry ids' bytes as 8-bit text.
  std::string GetEntryId() const;
  std::string GetFolderEntryId() const;
  // The subject with every character a file name cannot hold replaced by a blank, trimmed;
  // "Untitled" when empty, else cut to 252 characters less the extension's length; then the
  // extension.
  std::u16string GetSubjectAsFileName(const std::u16string& Extension) const;

  // Frees the owned buffers and clears every pointer and length that pointed into them.
  inline void FreeBuffers();

  void* Node = nullptr;  // the message list's tree node of this line (not owned)
  TrZuCid ShortcutCid;   // its MessageId names the summary row to read
  uint32_t StoreId = 0;
  int32_t ConversationCrc = 0;
  int32_t NoteId = 0;

  // Indexes into the message list's image list (TDbDataSummary::C_NoImage shows nothing).
  uint8_t ImageActiveOverlay = 0;
  uint8_t ImageToDo = 0;
  uint8_t ImageStatus = 0;
  uint8_t ImageStatusOverlay = 0;
  uint8_t ImageFlag = 0;
  uint8_t ImageKeep = 0;
  uint8_t ImageCorresp = 0;
  uint8_t ImageAttach = 0;
  uint8_t ImageImportance = 0;
  uint8_t ImageIsFiled = 0;
  uint8_t ImageIsDeleted = 0;
  uint8_t ImageDirection = 0;

  TeMdoItemType ItemType = mdoItemUnknown;
  TeMdoMessageType MessageType = mdoMessageNone;
  TeMdoDirection Direction = mdoDirectionUnknown;
  bool IsRecycled = false;
  bool IsUnread = false;
  bool IsUnsent = false;
  bool Submitted = false;
  TeMdoFlag Flag = mdoFlagNone;
  uint8_t Color = 0;
  bool Keep = false;
  bool HasAttachment = false;
  TeZuMailClass MailClass = zuMailClassUnknown;
  TeMdoActive Active = mdoActiveNone;
  bool IsSigned = false;
  bool IsEncrypted = false;
  TeZuSpamType SpamType = zuNotSpam;
  TeMdoRemoteDownload RemoteDownload = mdoRemoteDownloadNone;
  TeMdoRemoteDelete RemoteDelete = mdoRemoteDeleteNone;
  TeMdoToDo ToDo = mdoToDoNoneObsolete;
  TeMdoImportance Importance = mdoImportanceNormal;
  bool IsFiled = false;

  uint16_t SubjectPrefixLength = 0;
  double MessageDateTime = 0;
  int32_t Size = 0;

  // The texts, pointing into pcFieldBuffer (or into a memory manager's block).
  uint16_t CombinedFolderIdCount = 0;
  uint8_t* pcCombinedFolderIds = nullptr;
  uint16_t CombinedNamesLength = 0;
  char16_t* pcwCombinedNames = nullptr;
  uint16_t SubjectLength = 0;
  char16_t* pcwSubject = nullptr;
  uint16_t FlagTextLength = 0;
  char16_t* pcwFlagText = nullptr;
  uint16_t CategoriesLength = 0;
  char16_t* pcwCategories = nullptr;
  TrMdoEntryId rEntryId;
  TrMdoEntryId rFolderEntryId;

  char16_t* pcwNameBuffer = nullptr;  // owned when set
  uint8_t* pcFieldBuffer = nullptr;   // owned when set

  // The attachment a line of an attachment folder shows.
  TeMdoAttachmentType AttachmentType = TeMdoAttachmentType(0);
  std::u16string AttachFilename;
};

// ---- Folders --------------------------------------------------------------------------------

// One folder; also the base of the client's folder object.
class TTxnDataFolder : public TTxnData {
 public:
  // Formats a folder's display name from its row in a name format. The folder service
  // registers its formatter; until one is registered the row's own name is used.
  using TfTxnFolderNameFormatter =
      std::function<std::u16string(const TDbDataFolder& Row, const std::string& sNameFormat)>;
  static void SetFolderNameFormatter(TfTxnFolderNameFormatter Formatter);

  // Copies the numeric and flag fields and the five counters from the row. When the row holds
  // its texts: FolderName formatted in the name format, FolderSortPrefix and EntryId, and for
  // an attachment folder AttachExtension (the row's raw name).
  virtual void BuildFields(const TDbDataFolder& Row, const std::string& sNameFormat);
  // Copies ids, row version, HasVData to AutoCleanup, AutoCleanupDays, HotSortKey, both
  // date-times and the counters; the four texts only when Source has HasVData.
  void Assign(const TTxnDataFolder& Source);
  TrZuCid GetFolderCid() const;
  TrZuCid GetParentFolderCid() const;

  int32_t FolderId = 0;
  int32_t ParentFolderId = 0;
  uint32_t StoreId = 0;
  uint16_t RowVersion = 0;
  bool HasVData = false;
  TeZuFolderType FolderType = zuNoFolder;
  TeMdoFolderType SourceFolderType = mdoFolderNotSpecified;
  TeZuHotType HotType = zuNotHot;
  bool IsPending = false;
  TeZuCountDisplay CountDisplay = zuDisplayUnreadCount;
  TeZuPromotionState PromotionState = zuStateNone;
  TeZuSummaryNameDisplay SummaryNameDisplay = zuSummaryDisplayFolderName;
  TeZuSummaryColumn SummarySortColumn = zuscNone;
  TeZuSortDirection SummarySortDirection = zuSortAscending;
  uint8_t SummaryColor = 0;
  TteZuAutoCreate AutoCreate;
  TeZuAutoCleanup AutoCleanup = zuNoAutoCleanup;
  uint16_t AutoCleanupDays = 0;
  float HotSortKey = 0;
  double MruDateTime = 0;
  double OldestDateTime = 0;
  int32_t VisibleShortcuts = 0;
  int32_t UnreadShortcuts = 0;
  int32_t CorrespondentShortcuts = 0;
  int32_t UnreadCorrespShortcuts = 0;
  int32_t ActiveShortcuts = 0;
  std::u16string FolderName;
  std::string FolderSortPrefix;
  std::u16string AttachExtension;
  std::string EntryId;
};

// A folder with the person fields of a correspondent folder and a search folder's criteria.
class TTxnDataFolderDetail : public TTxnDataFolder {
 public:
  void BuildFields(const TDbDataFolder& Row, const std::string& sNameFormat) override;

  std::u16string FirstName;
  std::u16string MiddleName;
  std::u16string LastName;
  std::u16string NamePrefix;
  std::u16string NameSuffix;
  std::u16string OrganizationName;
  std::u16string BusinessPhone;
  std::u16string HomePhone;
  std::u16string MobilePhone;
  std::string SearchCriteria;
};

// A correspondent folder with the address through which a message reached it.
class TTxnDataFolderReadCorresp : public TTxnDataFolderDetail {
 public:
  bool IsPrimaryCorresp = false;
  std::string AddressName;
  TrZuCid AddressCid;
  std::string NameSpace;
  std::string Address;
  TeZuAddressPattern AddressPattern = zuNoAddressPattern;
  TeMdoAddressRole AddressRole = mdoAllAddresses;
};

// The client's folder object for a folder type (the client engine registers its factory;
// until then a plain TTxnDataFolder). Folder events carry one.
using TfTxnClientFolderFactory = std::function<std::unique_ptr<TTxnDataFolder>(TeZuFolderType)>;
void SetTxnClientFolderFactory(TfTxnClientFolderFactory Factory);
std::unique_ptr<TTxnDataFolder> CreateTxnClientFolder(TeZuFolderType eFolderType);

// ---- Shortcuts ------------------------------------------------------------------------------

// One entry of a message in a folder, passed by value.
struct TrTxnDataShortcut {
  TrZuCid ShortcutCid;
  TrZuShortcutSortKey SortKey;
  TrZuShortcutDateTimeKey DateTimeKey;
  TeZuMailClass MailClass = zuMailClassUnknown;
  TeMdoDirection Direction = mdoDirectionUnknown;
  bool IsUnread = false;
  TeMdoActive Active = mdoActiveNone;
  TeMdoToDo ToDo = mdoToDoNoneObsolete;
  TeMdoFlag Flag = mdoFlagNone;
  bool Keep = false;
  TeZuRecipientType RecipientType = zuRecipientNone;
  bool HasAttachment = false;
  TeMdoImportance Importance = mdoImportanceNormal;
  bool IsFiled = false;
  TeMdoSensitivity Sensitivity = mdoSensitivityNormal;
  bool IsUserShortcut = false;  // neither builder fills it
  int8_t Identity = 0;
  int32_t ConversationCrc = 0;
};

void BuildTxnDataShortcutFromDbData(const TDbDataShortcut& Row, TrTxnDataShortcut& Record);

// ---- Inline operations of the summary record ------------------------------------------------

inline void TTxnDataSummary::BuildFixedFields(const TDbDataSummary& Row) {
  StoreId = Row.StoreId;
  ImageActiveOverlay = static_cast<uint8_t>(Row.GetImageActiveOverlay());
  ImageToDo = static_cast<uint8_t>(Row.GetImageToDo());
  ImageStatus = static_cast<uint8_t>(Row.GetImageStatus());
  ImageStatusOverlay = static_cast<uint8_t>(Row.GetImageStatusOverlay());
  ImageFlag = static_cast<uint8_t>(Row.GetImageFlag());
  ImageKeep = static_cast<uint8_t>(Row.GetImageKeep());
  ImageCorresp = static_cast<uint8_t>(Row.GetImageCorresp());
  ImageAttach = static_cast<uint8_t>(Row.GetImageAttach());
  ImageImportance = static_cast<uint8_t>(Row.GetImageImportance());
  ImageIsFiled = static_cast<uint8_t>(Row.GetImageIsFiled());
  ImageIsDeleted = static_cast<uint8_t>(Row.GetImageIsDeleted());
  ImageDirection = static_cast<uint8_t>(Row.GetImageDirection());
  ItemType = Row.ItemType;
  MessageType = Row.MessageType;
  Direction = Row.Direction;
  IsRecycled = Row.IsRecycled;
  IsUnread = Row.IsUnread;
  IsUnsent = Row.IsUnsent;
  Submitted = Row.Submitted;
  Flag = Row.Flag;
  Color = Row.Color;
  Keep = Row.Keep;
  HasAttachment = Row.HasAttachment;
  MailClass = Row.MailClass;
  Active = Row.Active;
  IsSigned = Row.IsSigned;
  IsEncrypted = Row.IsEncrypted;
  SpamType = Row.SpamType;
  RemoteDownload = Row.RemoteDownload;
  RemoteDelete = Row.RemoteDelete;
  ToDo = Row.ToDo;
  Importance = Row.Importance;
  IsFiled = Row.IsFiled;
  SubjectPrefixLength = Row.SubjectPrefixLength;
  MessageDateTime = Row.GetMessageDateTime();
  Size = Row.Size;
  NoteId = Row.NoteId;
}

inline void TTxnDataSummary::FreeBuffers() {
  const bool bOwnedTexts = pcFieldBuffer != nullptr;
  delete[] pcFieldBuffer;
  pcFieldBuffer = nullptr;
  delete[] pcwNameBuffer;
  pcwNameBuffer = nullptr;
  if (!bOwnedTexts) return;
  // The text pointers led into the block just freed.
  CombinedFolderIdCount = 0;
  pcCombinedFolderIds = nullptr;
  CombinedNamesLength = 0;
  pcwCombinedNames = nullptr;
  SubjectLength = 0;
  pcwSubject = nullptr;
  FlagTextLength = 0;
  pcwFlagText = nullptr;
  CategoriesLength = 0;
  pcwCategories = nullptr;
  rEntryId = {};
  rFolderEntryId = {};
}
