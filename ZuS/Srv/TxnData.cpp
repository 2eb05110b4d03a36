/*
 * Turns catalog rows into the detached records that requests and events hand to the client. Data
 * flows one way: a builder copies the fixed fields of a row, and the folder builder adds the texts
 * only when the row has them. Three process-wide hooks shape the result: an address book, a folder
 * name formatter and a client folder factory. Each is optional and has a fallback, so the records
 * can be built before any hook is registered.
 */
#include "ZuS/Srv/TxnData.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Lum/LumText.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuAddressParser.h"
#include "Zu/ZuCatalogId.h"

namespace {

constexpr char rsTxnAddressRuleDirect[] = "Direct";
constexpr char rsTxnAddressRuleSubscription[] = "Subscription";
constexpr char16_t rsTxnUntitled[] = u"Untitled";

// Atomic, so it can be set and read on different threads without GSeamLock. Only the pointer is
// protected: the registered object must outlive any BuildFields call that has already fetched it.
std::atomic<ITxnAddressBook*> GAddressBook{nullptr};

// Guards both function objects below, since a std::function must not be copied while another
// thread assigns it.
std::mutex GSeamLock;
TTxnDataFolder::TfTxnFolderNameFormatter GFolderNameFormatter;
TfTxnClientFolderFactory GClientFolderFactory;

// Copies by explicit length, so zero bytes inside an entry id survive; a null pointer or a zero
// length gives an empty string.
std::string EntryIdText(const TrMdoEntryId& Id) {
  if (!Id.p || Id.cb == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(Id.p), Id.cb);
}

}  // namespace

// ---- Addresses ------------------------------------------------------------------------------

void TTxnDataAddress::SetAddressBook(ITxnAddressBook* AddressBook) { GAddressBook = AddressBook; }

ITxnAddressBook* TTxnDataAddress::AddressBook() { return GAddressBook; }

// Whole-object assignment, so a field added to the class is copied without a change here, unlike
// TTxnDataFolder::Assign, which lists its fields.
void TTxnDataAddress::Assign(const TTxnDataAddress& Source) { *this = Source; }

// Name and EntryId are written only by a successful look-up and FolderName not at all, so on a
// reused record these three otherwise keep their earlier values.
void TTxnDataAddress::BuildFields(const TDbDataAddress& Row, bool bResolveExchangeAddresses) {
  AddressCid = BuildCid(zuAddressCid, 0, {0, 0, Row.AddressId});
  FolderCid = BuildCid(zuFolderCid, 0, {Row.FolderId});
  MruDateTime = Row.MruDateTime;
  FolderType = Row.FolderType;
  IsPending = Row.IsPending;
  AddressRule = Row.AddressRule;
  AddressPattern = Row.AddressPattern;
  IsDefaultAddress = Row.IsDefaultAddress;
  IsObsoleteAddress = Row.IsObsoleteAddress;
  NameSpace = Row.NameSpace;
  Domain = Row.Domain;
  Mailbox = Row.Mailbox;
  Address = Row.GetAddress();
  // The record already holds all the row's address fields here, so each exit from this point on
  // leaves it usable. The comparison is case-sensitive and expects upper-case name spaces, the
  // form ParseAddress stores.
  if (!bResolveExchangeAddresses || (NameSpace != "EX" && NameSpace != "X500")) return;
  // Read once into a local, so the null test and the call use the same object even if another
  // thread changes the registration in between.
  ITxnAddressBook* Book = GAddressBook;
  if (!Book) return;
  try {
    // The look-up writes to locals, so one that fails halfway cannot leave a mix of row and
    // address book values. It also keeps the output apart from Address, which is passed in by
    // reference.
    std::u16string ResolvedName;
    std::string ResolvedAddress, ResolvedEntryId;
    if (Book->ResolvePrimaryAddress(NameSpace, Address, ResolvedName, ResolvedAddress,
                                    ResolvedEntryId)) {
      Name = ResolvedName;
      // Domain, Mailbox, AddressPattern and NameSpace still describe the row's address after this
      // replacement.
      Address = ResolvedAddress;
      EntryId = ResolvedEntryId;
    }
  } catch (...) {
    // The address book is a courtesy here: the row's own values stand.
  }
}

// NameSpace and Address are normalized first because the parser works from them. Name is not
// touched, so GetDisplayAddress goes on returning a name set earlier.
void TTxnDataAddress::ParseAddress(const std::string& sNameSpace, const std::string& sAddress) {
  NameSpace = LumUpperAscii(sNameSpace);
  Address = LumTrim(sAddress);
  // The parser call takes this argument; its value is not kept.
  int PatternOffset = 0;
  TZuAddressParser::ParseAddress(Address, NameSpace, Domain, Mailbox, AddressPattern,
                                 PatternOffset);
}

std::string TTxnDataAddress::GetAddressRuleAsString() const {
  switch (AddressRule) {
    case zuAddressRuleDirect:
      return rsTxnAddressRuleDirect;
    case zuAddressRuleSubscription:
      return rsTxnAddressRuleSubscription;
    default:
      return std::string();
  }
}

std::u16string TTxnDataAddress::GetDisplayAddress() const {
  return Name.empty() ? Utf8ToUtf16(Address) : Name;
}

// ---- Summaries ------------------------------------------------------------------------------

void TTxnDataSummary::AssignFixedFields(const TTxnDataSummary& Source) {
  // StoreId is not copied here, although BuildFixedFields does take it from the row. The text
  // pointers are left out too: two records sharing one owned buffer would both free it.
  ImageActiveOverlay = Source.ImageActiveOverlay;
  ImageToDo = Source.ImageToDo;
  ImageStatus = Source.ImageStatus;
  ImageStatusOverlay = Source.ImageStatusOverlay;
  ImageFlag = Source.ImageFlag;
  ImageKeep = Source.ImageKeep;
  ImageCorresp = Source.ImageCorresp;
  ImageAttach = Source.ImageAttach;
  ImageImportance = Source.ImageImportance;
  ImageIsFiled = Source.ImageIsFiled;
  ImageIsDeleted = Source.ImageIsDeleted;
  ImageDirection = Source.ImageDirection;
  ItemType = Source.ItemType;
  MessageType = Source.MessageType;
  Direction = Source.Direction;
  IsRecycled = Source.IsRecycled;
  IsUnread = Source.IsUnread;
  IsUnsent = Source.IsUnsent;
  Submitted = Source.Submitted;
  Flag = Source.Flag;
  Color = Source.Color;
  Keep = Source.Keep;
  HasAttachment = Source.HasAttachment;
  MailClass = Source.MailClass;
  Active = Source.Active;
  IsSigned = Source.IsSigned;
  IsEncrypted = Source.IsEncrypted;
  SpamType = Source.SpamType;
  RemoteDownload = Source.RemoteDownload;
  RemoteDelete = Source.RemoteDelete;
  ToDo = Source.ToDo;
  Importance = Source.Importance;
  IsFiled = Source.IsFiled;
  SubjectPrefixLength = Source.SubjectPrefixLength;
  Size = Source.Size;
  MessageDateTime = Source.MessageDateTime;
  NoteId = Source.NoteId;
}

bool TTxnDataSummary::HasVDataChanged(const TDbDataSummary& New, const TDbDataSummary& Old) {
  return New.CombinedFolderIds != Old.CombinedFolderIds ||
         New.CombinedNames != Old.CombinedNames || New.Subject != Old.Subject ||
         New.FlagText != Old.FlagText || New.Categories != Old.Categories ||
         New.EntryId != Old.EntryId || New.FolderEntryId != Old.FolderEntryId;
}

std::string TTxnDataSummary::GetEntryId() const { return EntryIdText(rEntryId); }

std::string TTxnDataSummary::GetFolderEntryId() const { return EntryIdText(rFolderEntryId); }

std::u16string TTxnDataSummary::GetSubjectAsFileName(const std::u16string& Extension) const {
  // A record whose texts were not loaded has a null pointer here and ends up as "Untitled".
  std::u16string Subject =
      pcwSubject ? std::u16string(pcwSubject, SubjectLength) : std::u16string();
  // Control characters and the nine reserved ones are replaced one for one: "Re: a/b" becomes
  // "Re", two blanks, "a b".
  for (char16_t& C : Subject)
    if (C < 32 || std::u16string_view(u"/\\:*?\"<>|").find(C) != std::u16string_view::npos)
      C = u' ';
  Subject = WideTrim(Subject);
  if (Subject.empty()) return std::u16string(rsTxnUntitled) + Extension;
  // The test keeps the unsigned subtraction from wrapping. With ".msg" the limit is 252 - 4 = 248
  // code units; an extension of 252 or more leaves no room and is returned alone.
  const size_t Limit = Extension.size() < 252 ? 252 - Extension.size() : 0;
  if (Subject.size() > Limit) Subject.resize(Limit);
  return Subject + Extension;
}

// ---- Folders --------------------------------------------------------------------------------

void TTxnDataFolder::SetFolderNameFormatter(TfTxnFolderNameFormatter Formatter) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  // Registering an empty function brings back the row's own name in BuildFields.
  GFolderNameFormatter = std::move(Formatter);
}

void TTxnDataFolder::BuildFields(const TDbDataFolder& Row, const std::string& sNameFormat) {
  FolderId = Row.FolderId;
  ParentFolderId = Row.ParentFolderId;
  StoreId = Row.StoreId;
  RowVersion = Row.RowVersion;
  HasVData = Row.HasVData;
  FolderType = Row.FolderType;
  SourceFolderType = Row.SourceFolderType;
  HotType = Row.HotType;
  IsPending = Row.IsPending;
  CountDisplay = Row.CountDisplay;
  PromotionState = Row.PromotionState;
  SummaryNameDisplay = Row.SummaryNameDisplay;
  SummarySortColumn = Row.SummarySortColumn;
  SummarySortDirection = Row.SummarySortDirection;
  SummaryColor = Row.SummaryColor;
  AutoCreate = Row.AutoCreate;
  AutoCleanup = Row.AutoCleanup;
  AutoCleanupDays = Row.AutoCleanupDays;
  HotSortKey = Row.HotSortKey;
  MruDateTime = Row.MruDateTime;
  OldestDateTime = Row.OldestDateTime;
  VisibleShortcuts = Row.VisibleShortcuts;
  UnreadShortcuts = Row.UnreadShortcuts;
  CorrespondentShortcuts = Row.CorrespondentShortcuts;
  UnreadCorrespShortcuts = Row.UnreadCorrespShortcuts;
  ActiveShortcuts = Row.ActiveShortcuts;
  // A row without texts leaves the four text fields as they were, while HasVData above has already
  // become false.
  if (!Row.HasVData) return;
  // The formatter is copied under the lock and called outside it, so a slow one blocks nobody and
  // one that registers a hook itself does not deadlock on the non-recursive mutex.
  TfTxnFolderNameFormatter Formatter;
  {
    std::lock_guard<std::mutex> Guard(GSeamLock);
    Formatter = GFolderNameFormatter;
  }
  FolderName = Formatter ? Formatter(Row, sNameFormat) : Row.FolderName;
  FolderSortPrefix = Row.FolderSortPrefix;
  EntryId = Row.EntryId;
  // Taken from the row, not from FolderName, which the formatter may have changed.
  if (Row.FolderType == zuAttachFolder) AttachExtension = Row.FolderName;
}

// Not virtual and limited to the fields of this class: the person fields of a TTxnDataFolderDetail
// are not carried over.
void TTxnDataFolder::Assign(const TTxnDataFolder& Source) {
  FolderId = Source.FolderId;
  ParentFolderId = Source.ParentFolderId;
  StoreId = Source.StoreId;
  RowVersion = Source.RowVersion;
  HasVData = Source.HasVData;
  FolderType = Source.FolderType;
  SourceFolderType = Source.SourceFolderType;
  HotType = Source.HotType;
  IsPending = Source.IsPending;
  CountDisplay = Source.CountDisplay;
  PromotionState = Source.PromotionState;
  SummaryNameDisplay = Source.SummaryNameDisplay;
  SummarySortColumn = Source.SummarySortColumn;
  SummarySortDirection = Source.SummarySortDirection;
  SummaryColor = Source.SummaryColor;
  AutoCreate = Source.AutoCreate;
  AutoCleanup = Source.AutoCleanup;
  AutoCleanupDays = Source.AutoCleanupDays;
  HotSortKey = Source.HotSortKey;
  MruDateTime = Source.MruDateTime;
  OldestDateTime = Source.OldestDateTime;
  VisibleShortcuts = Source.VisibleShortcuts;
  UnreadShortcuts = Source.UnreadShortcuts;
  CorrespondentShortcuts = Source.CorrespondentShortcuts;
  UnreadCorrespShortcuts = Source.UnreadCorrespShortcuts;
  ActiveShortcuts = Source.ActiveShortcuts;
  // Lets an update without texts refresh counters and flags while the target keeps its known name:
  // a folder called "Inbox" stays "Inbox", though its HasVData is now false.
  if (!Source.HasVData) return;
  FolderName = Source.FolderName;
  FolderSortPrefix = Source.FolderSortPrefix;
  AttachExtension = Source.AttachExtension;
  EntryId = Source.EntryId;
}

TrZuCid TTxnDataFolder::GetFolderCid() const { return BuildCid(zuFolderCid, RowVersion, {FolderId}); }

// The version is 0 because this record knows the parent's id but not its row version.
TrZuCid TTxnDataFolder::GetParentFolderCid() const {
  return BuildCid(zuFolderCid, 0, {ParentFolderId});
}

// The base's early return for a row without texts ends only the base call; the fields below are
// copied in either case.
void TTxnDataFolderDetail::BuildFields(const TDbDataFolder& Row, const std::string& sNameFormat) {
  TTxnDataFolder::BuildFields(Row, sNameFormat);
  FirstName = Row.FirstName;
  MiddleName = Row.MiddleName;
  LastName = Row.LastName;
  NamePrefix = Row.NamePrefix;
  NameSuffix = Row.NameSuffix;
  OrganizationName = Row.OrganizationName;
  BusinessPhone = Row.BusinessPhone;
  HomePhone = Row.HomePhone;
  MobilePhone = Row.MobilePhone;
  SearchCriteria = Row.SearchCriteria;
}

void SetTxnClientFolderFactory(TfTxnClientFolderFactory Factory) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  GClientFolderFactory = std::move(Factory);
}

std::unique_ptr<TTxnDataFolder> CreateTxnClientFolder(TeZuFolderType eFolderType) {
  TfTxnClientFolderFactory Factory;
  {
    std::lock_guard<std::mutex> Guard(GSeamLock);
    Factory = GClientFolderFactory;
  }
  // Covers both a missing factory and one that returns null for this type, so callers get an
  // object either way. The fallback does not note eFolderType; its FolderType stays zuNoFolder
  // until BuildFields or Assign runs.
  std::unique_ptr<TTxnDataFolder> Folder = Factory ? Factory(eFolderType) : nullptr;
  if (!Folder) Folder = std::make_unique<TTxnDataFolder>();
  return Folder;
}

// ---- Shortcuts ------------------------------------------------------------------------------

void BuildTxnDataShortcutFromDbData(const TDbDataShortcut& Row, TrTxnDataShortcut& Record) {
  // The folder id is part of the key, so one message filed in two folders gives two distinct
  // entries: message 7 in folders 3 and 5 yields {3, 7, ...} and {5, 7, ...}.
  Record.ShortcutCid = BuildCid(zuShortcutCid, 0, {Row.FolderId, Row.MessageId, Row.AttachmentId});
  Record.SortKey = Row.SortKey;
  Record.DateTimeKey = Row.DateTimeKey;
  Record.MailClass = Row.MailClass;
  Record.Direction = Row.Direction;
  Record.IsUnread = Row.IsUnread;
  Record.Active = Row.Active;
  Record.ToDo = Row.ToDo;
  Record.Flag = Row.Flag;
  Record.Keep = Row.Keep;
  Record.RecipientType = Row.RecipientType;
  Record.HasAttachment = Row.HasAttachment;
  Record.Importance = Row.Importance;
  Record.IsFiled = Row.IsFiled;
  Record.Sensitivity = Row.Sensitivity;
  Record.Identity = Row.Identity;
  Record.ConversationCrc = Row.ConversationCrc;
}
