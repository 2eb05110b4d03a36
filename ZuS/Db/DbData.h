#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "Lum/LumTimestamp.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuMdoTypes.h"
#include "Zu/ZuSeTypes.h"

// The row objects of the catalog tables: one plain class per kind of row, with public fields
// that the server, the rules, the word index and the client read and fill directly. A table
// class converts a row object to its stored record and back; it never keeps a reference to
// the object, which belongs to whoever created it.
//
// A new row object is empty: every number 0, every Boolean false, every text empty.
// 8-bit texts are std::string and hold bytes (MAPI entry ids travel in them unchanged); wide
// texts are UTF-16. Date-times are days since 1899-12-30.

// The key or SQL condition a read or write uses. Each table class serves its own key ids and
// dbKeyNoCurrencyChange and rejects every other one. The values are fixed.
enum TeDbKeyId : uint8_t {
  dbKeyNoCurrencyChange = 0,
  dbAddressPrimaryKey = 1,
  dbAddressCrcKey = 2,
  dbAddressFolderKey = 3,
  dbAddressPatternKey = 4,
  dbAddressCrcKeyExact = 5,
  dbAddressFolderKeyExact = 6,
  dbAddressPatternKeyExact = 7,
  dbAttachPrimaryKey = 8,
  dbDetailPrimaryKey = 9,
  dbDetailTopicKey = 10,
  dbDetailRetryKey = 11,
  dbFolderPrimaryKey = 12,
  dbFolderParentFolderKey = 13,
  dbFolderNameKey = 14,
  dbFolderEntryIdKey = 15,
  dbItemAddressPrimaryKey = 16,
  dbItemAddressCrcKey = 17,
  dbItemAddressMessageKey = 18,
  dbItemIndexPrimaryKey = 19,
  dbItemIndexMessageKey = 20,
  dbItemIndexDeleteKey = 21,
  dbRetryEventPrimaryKey = 22,
  dbRetryEventRetryKey = 23,
  dbShortcutFolderKey = 24,
  dbShortcutMessageKey = 25,
  dbSummaryPrimaryKey = 26,
  dbSummaryIndexKey = 27,
  dbSummaryEntryIdKey = 28,
  dbSummaryIdentityKey = 29,
  dbTimerPrimaryKey = 30,
  dbTimerDateTimeKey = 31,
  dbIndexDocPrimaryKey = 32,
  dbIndexDocItemKey = 33,
  dbIndexDocDeletedKey = 34,
  dbIndexQueuePrimaryKey = 35,
  dbIndexSlotPrimaryKey = 36,
  dbIndexSlotWordIdKey = 37,
  dbIndexWordPrimaryKey = 38,
  dbIndexXrefPrimaryKey = 39,
  dbSubjectPrimaryKey = 40,
};

// The base of every row object. The destructor is virtual so that a row held as TDbData* is
// freed as what it is.
class TDbData {
 public:
  virtual ~TDbData() = default;

  // The row's variable part (its texts) was read with it, or the row was added: only then may
  // the object be written back with its texts.
  bool HasVData = false;
  // Byte length of the encoded variable part, as last read or built.
  int32_t VLength = 0;
};

// A correspondent address: the address split into name space, domain and mailbox, the folder
// it files into and the checksums the address rules keep.
class TDbDataAddress : public TDbData {
 public:
  // Copies every field of Source except HasVData and VLength.
  void Assign(const TDbDataAddress& Source);
  // The full address: for "EX" and "X500" the domain path followed by the mailbox (the part
  // that begins with "/cn"), for every other name space the mailbox followed by the domain
  // (which keeps its at sign).
  std::string GetAddress() const;
  std::string Address() const { return GetAddress(); }
  // Sets NameSpace (ASCII letters upper-cased; detected when empty), Domain, Mailbox and
  // AddressPattern from an address.
  void ParseAddress(const std::string& sNameSpace, const std::string& sAddress);
  // Sets NameSpace, Domain and Mailbox only; AddressPattern stays.
  void SetAddress(const std::string& sNameSpace, const std::string& sAddress);

  bool IsFromPatternCache = false;  // the server's pattern-cache copy; never stored
  int32_t AddressId = 0;
  int32_t FolderId = 0;
  int32_t DomainCrc = 0;
  int32_t MailboxCrc = 0;
  int32_t AddressCrc = 0;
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
};

// An attachment of a catalogued message.
class TDbDataAttach : public TDbData {
 public:
  // Fills the row from a MAPI attachment object (FAttachmentType, FAttachMethod, FSize,
  // FContentType, FAttachmentNumber, GetName(), GetFilename()). The ids become 0: the caller
  // sets them when it files the row.
  template <typename TAttachment>
  void BuildFields(TAttachment& Attachment) {
    MessageId = 0;
    AttachmentId = 0;
    RowVersion = 0;
    AttachmentType = Attachment.FAttachmentType;
    AttachMethod = Attachment.FAttachMethod;
    Size = static_cast<int32_t>(Attachment.FSize);
    ContentType = Attachment.FContentType;
    AttachmentName = Attachment.GetName();
    Filename = Attachment.GetFilename();
    AttachmentNumber = Attachment.FAttachmentNumber;
  }

  int32_t MessageId = 0;
  uint16_t AttachmentId = 0;
  uint16_t RowVersion = 0;
  TeMdoAttachMethod AttachMethod = mdoAttachMethodNone;
  TeMdoAttachmentType AttachmentType = mdoAttachmentInline;
  int32_t Size = 0;
  std::string ContentType;
  std::u16string AttachmentName;
  std::u16string Filename;
  int32_t AttachmentNumber = 0;
};

// The details of a catalogued message. The four parallel address lists belong to the message
// address rules.
class TDbDataDetail : public TDbData {
 public:
  int32_t MessageId = 0;
  uint16_t RowVersion = 0;
  int32_t TopicCrc = 0;
  double RetryDateTime = 0;
  int32_t RetryCount = 0;
  bool RetryReadAttach = false;
  bool RetrySetActive = false;
  uint16_t AttachCount = 0;
  TeMdoMessageType MessageType = mdoMessageNone;
  bool IsHidden = false;
  std::string AddressRoles;
  std::string NameSpaces;
  std::string Addresses;
  std::u16string Names;
  std::u16string Notes;
  std::u16string AttachmentInfo;
  std::string MessageClass;
  std::u16string Topic;
};

// A catalog folder.
class TDbDataFolder : public TDbData {
 public:
  // Whether two rows name the same folder: for a name folder (this row's type) its six name
  // parts, for every other folder its display name, compared exactly.
  bool CompareNameRoot(const TDbDataFolder& Other) const;

  int32_t FolderId = 0;
  uint16_t RowVersion = 0;
  int32_t ParentFolderId = 0;
  int32_t FolderNameKeyCrc = 0;
  uint32_t StoreId = 0;
  int32_t EntryIdCrc = 0;
  TeZuFolderType FolderType = zuNoFolder;
  TeMdoFolderType SourceFolderType = mdoFolderNotSpecified;
  TeZuFolderType OriginalFolderType = zuNoFolder;
  TeZuHotType HotType = zuNotHot;
  bool IsPending = false;
  TeZuCountDisplay CountDisplay = zuDisplayUnreadCount;
  bool CountDisplayPreset = false;
  TeZuSummaryNameDisplay SummaryNameDisplay = zuSummaryDisplayFolderName;
  TeZuSummaryColumn SummarySortColumn = zuscNone;
  TeZuSortDirection SummarySortDirection = zuSortAscending;
  bool DeleteWhenEmpty = false;
  bool DisableContactSync = false;
  uint8_t SummaryColor = 0;
  TteZuAutoCreate AutoCreate;
  TeZuPromotionState PromotionState = zuStateNone;
  TeZuAutoCleanup AutoCleanup = zuNoAutoCleanup;
  uint16_t AutoCleanupDays = 0;
  float HotSortKey = 0;
  double MruDateTime = 0;
  double OldestDateTime = 0;
  double ModifyDateTime = 0;
  double NewSinceDateTime = 0;
  int32_t VisibleShortcuts = 0;
  int32_t UnreadShortcuts = 0;
  int32_t CorrespondentShortcuts = 0;
  int32_t UnreadCorrespShortcuts = 0;
  int32_t ActiveShortcuts = 0;
  std::u16string FolderName;
  std::u16string FolderNameKey;
  std::string EntryId;
  std::string FolderSortPrefix;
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
  std::string IcsState;
};

// A document of the word index: a message or one of its attachments.
class TDbDataIndexDoc : public TDbData {
 public:
  int32_t DocId = 0;
  int32_t MessageId = 0;
  uint16_t AttachmentId = 0;
  int32_t IdentityCrc = 0;
  int32_t BodyCrc = 0;
  bool IsDeleted = false;
  TeMdoItemType ItemType = mdoItemUnknown;
  double DocDateTime = 0;
  std::u16string Subject;
  std::string Addresses;
  std::u16string Names;
  std::u16string Notes;
  std::u16string AttachmentInfo;
};

// A message waiting to be indexed. Its stream form is the message id, 4 bytes little-endian.
class TDbDataIndexQueue : public TDbData {
 public:
  // Raises ELumException when the stream fails.
  void WriteToStream(std::ostream& Stream) const;
  // True when a message id was read; false, with MessageId unchanged, at the end of the
  // stream. A stream that ends inside an id is damaged: ELumException, MessageId unchanged.
  bool ReadFromStream(std::istream& Stream);

  int32_t MessageId = 0;
};

// A posting slot of one of the three slot tables.
class TDbDataIndexSlot : public TDbData {
 public:
  // SlotId, WordId and Instance become 0 and Data is zeroed.
  void Clear();

  TeSeSlotType SlotType() const { return FSlotType; }
  // Stores the tier and its data size (46, 241 or 1006 bytes). A value outside the three
  // tiers is a programming error: ELumException "Assertion failure".
  void SetSlotType(TeSeSlotType Value);
  // Data bytes of the tier; 0 until a tier is set.
  uint16_t DataSize() const { return FDataSize; }

  int32_t SlotId = 0;
  int32_t WordId = 0;
  uint32_t Instance = 0;
  TrSeSlotData Data;

 private:
  TeSeSlotType FSlotType = seSlot1;
  uint16_t FDataSize = 0;
};

// A word of the word index, with the key forms the two word tables use.
//
// Key forms: a word of up to 8 characters is its own key, zero-padded; a longer word keeps its
// first 6 characters and, in key characters 7 and 8, the CRC-32 register (reflected, started
// with all bits set, not inverted at the end, little-endian) of the rest, its "overflow",
// which the full form also keeps in WordOverflow. The UTF-8 key holds a word without overflow
// whose UTF-8 form fits 8 bytes.
class TDbDataIndexWord : public TDbData {
 public:
  // The longest word the word index keeps, and the room for its overflow characters.
  static constexpr int C_MaxWordChars = 80;
  static constexpr int C_OverflowChars = 75;

  // Builds WordKey and WordOverflowChars from iCount UTF-16 characters. A word longer than
  // C_MaxWordChars characters is cut to that length: a word from a damaged or unusual message
  // must not stop the indexer.
  void BuildWordKeyFast(const char16_t* pWord, int iCount);
  // As BuildWordKeyFast, then the UTF-8 key and, for a long word, WordOverflow.
  void BuildWordKeyFull(const char16_t* pWord, int iCount);
  // As BuildWordKeyFull with the last two key characters zeroed: the key that finds every
  // word sharing the first six characters.
  void BuildWordKeyApproximateForWordB(const char16_t* pWord, int iCount);
  // WordKey and WordOverflowChars from a stored key, then the UTF-8 key.
  void BuildWordKeyForUpdate(const TrSeWordKey& Key, uint8_t byOverflowChars);
  // HasUtf8Key and WordKeyUtf8 from WordKey (only without overflow).
  void BuildUtf8Key();
  // The word as far as the row holds it.
  std::u16string GetWord() const;

  TrSeWordKey WordKey;
  TrSeWordKeyUtf8 WordKeyUtf8;
  int32_t WordId = 0;
  bool HasUtf8Key = false;
  TeSeSlotType SlotType = seSlot1;
  uint8_t BytesUsed = 0;
  TrSeWordDataBytes Bytes;
  uint8_t WordOverflowChars = 0;
  std::array<char16_t, C_OverflowChars> WordOverflow{};
};

// The word from a key and its overflow characters: with a count, the key's first 6
// characters and that many overflow characters (at most as many as Overflow holds); without,
// the key's characters up to the first NUL.
std::u16string CombineWordKeyAndOverflow(const TrSeWordKey& Key, std::u16string_view Overflow,
                                         int iCount);

// A row of the word-index cross reference (same meanings as in the document row).
class TDbDataIndexXref : public TDbData {
 public:
  int32_t DocId = 0;
  int32_t MessageId = 0;
  uint16_t AttachmentId = 0;
  bool IsDeleted = false;
  TeMdoItemType ItemType = mdoItemUnknown;
  double DocDateTime = 0;
};

// A link between a message and one of its addresses. A new link is added with AddressId 0
// and receives the next free id.
class TDbDataItemAddress : public TDbData {
 public:
  int32_t AddressId = 0;
  int32_t MessageId = 0;
  int32_t AddressCrc = 0;
  std::string NameSpace;
  std::string Address;
};

// A row of the item index.
class TDbDataItemIndex : public TDbData {
 public:
  int32_t IndexId = 0;
  int32_t MessageId = 0;
  uint32_t StoreId = 0;
  double DeleteDateTime = 0;
  TrLumDateTimeSortKey ReceiveDateSortKey;
};

// A MAPI event whose handling is retried later.
class TDbDataRetryEvent : public TDbData {
 public:
  int32_t RetryId = 0;
  double RetryDateTime = 0;
  uint16_t RetryCount = 0;
  int32_t StoreId = 0;
  uint32_t ObjectType = 0;
  uint32_t EventType = 0;
  TteZuMapiEventProps EventProps;
  std::string EntryId;
  std::string ParentEntryId;
  std::string OldEntryId;
  std::string OldParentEntryId;
  bool IsSimulated = false;
};

// A message's entry in a folder.
class TDbDataShortcut : public TDbData {
 public:
  // Copies every field except HasVData and VLength.
  void Assign(const TDbDataShortcut& Source);
  // Copies the key fields only: FolderId, SortKey, DateTimeKey, MessageId, AttachmentId.
  void AssignFolderKey(const TDbDataShortcut& Source);
  // Whether the stored state of two entries agrees; the sort fields are not compared.
  bool IsSameAs(const TDbDataShortcut& Other) const;

  int32_t MessageId = 0;
  uint16_t AttachmentId = 0;
  int32_t FolderId = 0;
  uint32_t ActionTrigger = 0;
  TrZuShortcutSortKey SortKey;
  TrZuShortcutDateTimeKey DateTimeKey;
  TeZuSummaryColumn SortColumn = zuscNone;
  TeZuSortDirection SortDirection = zuSortAscending;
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
  bool IsUserShortcut = false;
  int8_t Identity = 0;
  int32_t ConversationCrc = 0;
};

// A subject rule: messages with this subject are filed into a correspondent folder.
class TDbDataSubject : public TDbData {
 public:
  TDbDataSubject() = default;
  void Assign(const TDbDataSubject& Source);
  bool IsSameAs(const TDbDataSubject& Other) const;

  int32_t FolderId = 0;
  int32_t SubjectId = 0;
  bool RuleActive = false;
  bool CaseSensitive = false;
  TeZuSubjectRuleScope SubjectRuleScope = zuReceived;
  std::u16string Subject;
  int32_t CorrespFolderId = 0;
};

// The summary of a catalogued message, with the image indexes the message list shows.
class TDbDataSummary : public TDbData {
 public:
  // Indexes into the message list's image list; C_NoImage shows nothing.
  static constexpr int32_t C_NoImage = 64;

  int32_t GetImageKeep() const;
  int32_t GetImageCorresp() const;
  int32_t GetImageStatus() const;
  int32_t GetImageStatusOverlay() const;
  int32_t GetImageFlag() const;
  int32_t GetImageActiveOverlay() const;
  int32_t GetImageToDo() const;
  int32_t GetImageAttach() const;
  int32_t GetImageImportance() const;
  int32_t GetImageIsFiled() const;
  int32_t GetImageIsDeleted() const;
  int32_t GetImageDirection() const;
  // The date shown for the message: for messages and posts the later of the to-do date and
  // the send (sent items) or receive date, for every other item its creation date.
  double GetMessageDateTime() const;

  int32_t ImageActiveOverlay() const { return GetImageActiveOverlay(); }
  int32_t ImageToDo() const { return GetImageToDo(); }
  int32_t ImageStatus() const { return GetImageStatus(); }
  int32_t ImageStatusOverlay() const { return GetImageStatusOverlay(); }
  int32_t ImageFlag() const { return GetImageFlag(); }
  int32_t ImageKeep() const { return GetImageKeep(); }
  int32_t ImageCorresp() const { return GetImageCorresp(); }
  int32_t ImageAttach() const { return GetImageAttach(); }
  int32_t ImageImportance() const { return GetImageImportance(); }
  int32_t ImageIsFiled() const { return GetImageIsFiled(); }
  int32_t ImageIsDeleted() const { return GetImageIsDeleted(); }
  int32_t ImageDirection() const { return GetImageDirection(); }
  double MessageDateTime() const { return GetMessageDateTime(); }

  int32_t MessageId = 0;
  int32_t IndexId = 0;
  uint32_t StoreId = 0;
  int32_t EntryIdCrc = 0;
  int32_t IdentityCrc = 0;
  TeZuMdnState MdnState = zuMdnStateNone;
  TeMdoItemType ItemType = mdoItemUnknown;
  TeMdoMessageType MessageType = mdoMessageNone;
  TeMdoDirection Direction = mdoDirectionUnknown;
  TeMdoDirection RawDirection = mdoDirectionUnknown;
  bool IsHidden = false;
  bool IsRecycled = false;
  bool IsUnread = false;
  bool IsUnsent = false;
  bool Submitted = false;
  bool Replied = false;
  bool Forwarded = false;
  TeMdoPriority Priority = mdoPriorityNormal;
  TeMdoImportance Importance = mdoImportanceNormal;
  TeMdoSensitivity Sensitivity = mdoSensitivityNormal;
  TeMdoFlag Flag = mdoFlagNone;
  uint8_t Color = 0;
  bool Keep = false;
  bool HasAttachment = false;
  TeZuMailClass MailClass = zuMailClassUnknown;
  bool AttachNotAvailable = false;
  TeMdoActive Active = mdoActiveNone;
  bool IsSigned = false;
  bool IsEncrypted = false;
  TeZuSpamType SpamType = zuNotSpam;
  TeZuRecipientType RecipientType = zuRecipientNone;
  int8_t Identity = 0;
  TeMdoRemoteDownload RemoteDownload = mdoRemoteDownloadNone;
  TeMdoRemoteDelete RemoteDelete = mdoRemoteDeleteNone;
  TeMdoContactType ContactType = mdoContactNone;
  bool IsFiled = false;
  int32_t SourceFolderId = 0;
  TeMdoToDo ToDo = mdoToDoNoneObsolete;
  TeMdoToDoImportance ToDoImportance = mdoToDoNotImportant;
  int32_t ToDoFolderId = 0;
  double ToDoDateTime = 0;
  TteZuRequestedMdns RequestedMdns;
  double SendDateTime = 0;
  double ReceiveDateTime = 0;
  double SourceModifyDateTime = 0;
  double ReadDateTime = 0;
  double CreateDateTime = 0;
  int32_t Size = 0;
  uint16_t SubjectPrefixLength = 0;
  std::string CombinedFolderIds;
  std::u16string CombinedNames;
  std::u16string Subject;
  std::u16string FlagText;
  std::u16string Categories;
  std::string EntryId;
  std::string FolderEntryId;
  std::string FromAddress;
  int32_t ConversationCrc = 0;
  int32_t NoteId = 0;
};

// A deferred action on a message.
class TDbDataTimer : public TDbData {
 public:
  int32_t MessageId = 0;
  int32_t FolderId = 0;
  uint16_t AttachmentId = 0;
  TeZuTimerAction TimerAction = zuTimerNone;
  double ActionDateTime = 0;
};
