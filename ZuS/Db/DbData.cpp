/*
 * Implements the row objects that do more than hold fields: copying, comparing, streaming, address
 * splitting, word keys and the choice of list images. For the word index, a word goes through
 * BuildWordKeyFast, which fixes WordKey and WordOverflowChars, and BuildUtf8Key then derives the
 * UTF-8 form from those two, so the order matters. GetWord and CombineWordKeyAndOverflow go the
 * other way, back to text. The summary methods are pure functions of the row's fields and can be
 * called in any order.
 */
#include "ZuS/Db/DbData.h"

#include <zlib.h>

#include <algorithm>

#include "Lum/LumException.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuAddressParser.h"

namespace {

[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

// The CRC-32 register over the UTF-16LE bytes of the characters. The word keys are stored, so
// the exact register matters: it starts with all bits set and is never inverted at the end,
// which is the complement of the standard CRC-32 (zlib's crc32 inverts on the way in and out).
uint32_t Crc32RegisterUtf16(const char16_t* p, int iCount) {
  // A negative count is taken as empty, and for an empty input the register returned is
  // 0xFFFFFFFF.
  std::string Bytes(static_cast<size_t>(std::max(iCount, 0)) * 2, '\0');
  for (size_t I = 0; I < Bytes.size() / 2; ++I) {
    // The low byte is placed first by hand, so the stored keys do not depend on the byte order of
    // the machine.
    Bytes[2 * I] = static_cast<char>(p[I] & 0xFF);
    Bytes[2 * I + 1] = static_cast<char>(p[I] >> 8);
  }
  const uLong Crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(Bytes.data()),
                          static_cast<uInt>(Bytes.size()));
  // Undoes zlib's final inversion, which leaves the plain register.
  return ~static_cast<uint32_t>(Crc);
}

// The key's characters up to the first NUL, at most 8.
std::u16string KeyText(const TrSeWordKey& Key) {
  // A word of exactly 8 characters fills the key and has no NUL; the search then ends at the end
  // of the array and all 8 are taken.
  const auto End = std::find(Key.Word.begin(), Key.Word.end(), u'\0');
  return std::u16string(Key.Word.begin(), End);
}

}  // namespace

// ---- Address row -------------------------------------------------------------------------------

void TDbDataAddress::Assign(const TDbDataAddress& Source) {
  // The fields are copied one by one, so a field added to the class must be added here as well.
  IsFromPatternCache = Source.IsFromPatternCache;
  AddressId = Source.AddressId;
  FolderId = Source.FolderId;
  DomainCrc = Source.DomainCrc;
  MailboxCrc = Source.MailboxCrc;
  AddressCrc = Source.AddressCrc;
  MruDateTime = Source.MruDateTime;
  FolderType = Source.FolderType;
  IsPending = Source.IsPending;
  AddressRule = Source.AddressRule;
  AddressPattern = Source.AddressPattern;
  IsDefaultAddress = Source.IsDefaultAddress;
  IsObsoleteAddress = Source.IsObsoleteAddress;
  NameSpace = Source.NameSpace;
  Domain = Source.Domain;
  Mailbox = Source.Mailbox;
}

std::string TDbDataAddress::GetAddress() const {
  // The comparison is case-sensitive and relies on NameSpace being upper case, as ParseAddress and
  // SetAddress leave it. A row filled directly with "ex" would be joined mailbox first.
  if (NameSpace == "EX" || NameSpace == "X500") return Domain + Mailbox;
  return Mailbox + Domain;
}

// The three checksum fields are not touched here; they still describe the previous address until
// the caller renews them. The pattern offset from the parser is dropped, as the row has no field
// for it.
void TDbDataAddress::ParseAddress(const std::string& sNameSpace, const std::string& sAddress) {
  NameSpace = LumUpperAscii(sNameSpace);
  int PatternOffset = 0;
  TZuAddressParser::ParseAddress(sAddress, NameSpace, Domain, Mailbox, AddressPattern,
                                 PatternOffset);
}

// As with ParseAddress, the checksums stay as they were.
void TDbDataAddress::SetAddress(const std::string& sNameSpace, const std::string& sAddress) {
  NameSpace = LumUpperAscii(sNameSpace);
  TZuAddressParser::SplitAddress(sAddress, NameSpace, Domain, Mailbox);
}

// ---- Folder row --------------------------------------------------------------------------------

bool TDbDataFolder::CompareNameRoot(const TDbDataFolder& Other) const {
  // Only this row's type picks the rule, so when the two types differ, swapping the rows can
  // change the answer.
  if (teZuNameFolders.Contains(FolderType))
    return FirstName == Other.FirstName && MiddleName == Other.MiddleName &&
           LastName == Other.LastName && NamePrefix == Other.NamePrefix &&
           NameSuffix == Other.NameSuffix && OrganizationName == Other.OrganizationName;
  return FolderName == Other.FolderName;
}

// ---- Index queue row ---------------------------------------------------------------------------

void TDbDataIndexQueue::WriteToStream(std::ostream& Stream) const {
  // Going through unsigned keeps the shifts free of sign bits: -2 becomes 0xFFFFFFFE and is
  // written as FE FF FF FF.
  const uint32_t V = static_cast<uint32_t>(MessageId);
  const char Bytes[4] = {static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF),
                         static_cast<char>((V >> 16) & 0xFF), static_cast<char>(V >> 24)};
  Stream.write(Bytes, sizeof Bytes);
  if (!Stream) throw ELumException("The word-index queue could not be written to its stream.");
}

bool TDbDataIndexQueue::ReadFromStream(std::istream& Stream) {
  char Bytes[4] = {};
  Stream.read(Bytes, sizeof Bytes);
  // The count, not the stream state, tells the cases apart: a read of fewer than 4 bytes sets the
  // fail bit both at a clean end and inside an id.
  const std::streamsize Got = Stream.gcount();
  if (Got == 0) return false;
  // A part of an id is no id: taking it would queue a message that does not exist and lose
  // the one that was meant.
  if (Got != sizeof Bytes)
    throw ELumException("The word-index queue stream ends inside a message id.");
  // Each byte is made unsigned before it is widened. Where char is signed, a byte such as 0xFE
  // would otherwise extend its sign and overwrite the higher bytes with ones.
  const uint32_t V = static_cast<uint32_t>(static_cast<uint8_t>(Bytes[0])) |
                     static_cast<uint32_t>(static_cast<uint8_t>(Bytes[1])) << 8 |
                     static_cast<uint32_t>(static_cast<uint8_t>(Bytes[2])) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(Bytes[3])) << 24;
  MessageId = static_cast<int32_t>(V);
  return true;
}

// ---- Slot row ----------------------------------------------------------------------------------

void TDbDataIndexSlot::Clear() {
  // The slot type and data size are kept, so a cleared row can be refilled for the same tier.
  SlotId = 0;
  WordId = 0;
  Instance = 0;
  Data = TrSeSlotData{};
}

void TDbDataIndexSlot::SetSlotType(TeSeSlotType Value) {
  switch (Value) {
    case seSlot1:
      FDataSize = 46;
      break;
    case seSlot2:
      FDataSize = 241;
      break;
    case seSlot3:
      FDataSize = 1006;
      break;
    default:
      // Throws before FSlotType is assigned, so a rejected value leaves the old type and its size
      // together.
      AssertionFailure();
  }
  FSlotType = Value;
}

// ---- Word row ----------------------------------------------------------------------------------

void TDbDataIndexWord::BuildWordKeyFast(const char16_t* pWord, int iCount) {
  // Only the count is reset; WordOverflow keeps its old characters, which do not matter while the
  // count is 0.
  WordOverflowChars = 0;
  // The limit of 80 also bounds the overflow at 80 - 6 = 74 characters, which fits both the 8-bit
  // count and WordOverflow.
  iCount = std::clamp(iCount, 0, C_MaxWordChars);
  if (iCount <= 8) {
    // The key is zeroed first because unused characters must be NUL: the key is compared as a
    // whole and KeyText finds its end by the NUL.
    WordKey = TrSeWordKey{};
    for (int I = 0; I < iCount && pWord[I] != u'\0'; ++I) WordKey.Word[I] = pWord[I];
    return;
  }
  // All 8 key characters are overwritten on this path, so no clearing is needed. "searching" has 9
  // characters: the key starts with "search", the overflow is "ing" and its count is 3.
  for (int I = 0; I < 6; ++I) WordKey.Word[I] = pWord[I];
  WordOverflowChars = static_cast<uint8_t>(iCount - 6);
  const uint32_t Crc = Crc32RegisterUtf16(pWord + 6, iCount - 6);
  // Low half first: a register of 0x12345678 gives 0x5678 here and 0x1234 in the last character.
  WordKey.Word[6] = static_cast<char16_t>(Crc & 0xFFFF);
  WordKey.Word[7] = static_cast<char16_t>(Crc >> 16);
}

void TDbDataIndexWord::BuildUtf8Key() {
  // Cleared before the checks, so each early return leaves no key from an earlier word behind.
  HasUtf8Key = false;
  WordKeyUtf8 = TrSeWordKeyUtf8{};
  // With overflow, the last two key characters are checksum halves and not text, so they must not
  // be converted.
  if (WordOverflowChars != 0) return;
  const std::string Utf8 = Utf16ToUtf8(KeyText(WordKey));
  // Eight ASCII letters just fit, while five characters of two bytes each need 10 bytes and get no
  // UTF-8 key.
  if (Utf8.size() > WordKeyUtf8.Word.size()) return;
  std::copy(Utf8.begin(), Utf8.end(), WordKeyUtf8.Word.begin());
  HasUtf8Key = true;
}

void TDbDataIndexWord::BuildWordKeyFull(const char16_t* pWord, int iCount) {
  // Must run first, since BuildUtf8Key reads the WordKey and WordOverflowChars it sets.
  BuildWordKeyFast(pWord, iCount);
  BuildUtf8Key();
  if (WordOverflowChars != 0) {
    WordOverflow.fill(u'\0');
    // The longest overflow, 74 characters, equals this limit, so nothing is lost and the last
    // element stays NUL.
    const int Chars = std::min<int>(WordOverflowChars, C_OverflowChars - 1);
    std::copy(pWord + 6, pWord + 6 + Chars, WordOverflow.begin());
  }
}

void TDbDataIndexWord::BuildWordKeyApproximateForWordB(const char16_t* pWord, int iCount) {
  BuildWordKeyFull(pWord, iCount);
  // Zeroed only after the full build, so the UTF-8 key still holds the whole word. For "fishing",
  // WordKey becomes "fishin" while WordKeyUtf8 and GetWord keep "fishing".
  WordKey.Word[6] = u'\0';
  WordKey.Word[7] = u'\0';
}

void TDbDataIndexWord::BuildWordKeyForUpdate(const TrSeWordKey& Key, uint8_t byOverflowChars) {
  // WordOverflow is not set here. For a long word the caller must fill it before GetWord can
  // return the right text.
  WordKey = Key;
  WordOverflowChars = byOverflowChars;
  BuildUtf8Key();
}

std::u16string TDbDataIndexWord::GetWord() const {
  if (HasUtf8Key) {
    // A UTF-8 key of exactly 8 bytes has no terminator, and the search then stops at the end of
    // the array.
    const auto End = std::find(WordKeyUtf8.Word.begin(), WordKeyUtf8.Word.end(), 0);
    return Utf8ToUtf16(std::string(WordKeyUtf8.Word.begin(), End));
  }
  // Also reached by short words whose UTF-8 form is too long; their count is 0, so the text comes
  // from WordKey alone.
  return CombineWordKeyAndOverflow(
      WordKey, std::u16string_view(WordOverflow.data(), WordOverflow.size()), WordOverflowChars);
}

std::u16string CombineWordKeyAndOverflow(const TrSeWordKey& Key, std::u16string_view Overflow,
                                         int iCount) {
  if (iCount <= 0) return KeyText(Key);
  // A count read from a damaged record must not reach past the overflow characters.
  const size_t Chars = std::min(static_cast<size_t>(iCount), Overflow.size());
  // Only 6 characters are text when there is an overflow: "search" with overflow "ing" and count 3
  // gives "searching".
  std::u16string Result(Key.Word.begin(), Key.Word.begin() + 6);
  Result.append(Overflow.substr(0, Chars));
  return Result;
}

// ---- Shortcut row ------------------------------------------------------------------------------

void TDbDataShortcut::Assign(const TDbDataShortcut& Source) {
  // The whole-object assignment below also overwrites the base class fields, so this row's own
  // values are saved and put back. Fields added to the class later are copied without a change
  // here.
  const bool bHasVData = HasVData;
  const int32_t iVLength = VLength;
  *this = Source;
  HasVData = bHasVData;
  VLength = iVLength;
}

void TDbDataShortcut::AssignFolderKey(const TDbDataShortcut& Source) {
  FolderId = Source.FolderId;
  SortKey = Source.SortKey;
  DateTimeKey = Source.DateTimeKey;
  MessageId = Source.MessageId;
  AttachmentId = Source.AttachmentId;
}

bool TDbDataShortcut::IsSameAs(const TDbDataShortcut& Other) const {
  // DateTimeKey, HasVData and VLength are not compared either. A new field takes part only once it
  // is added to this list.
  return MessageId == Other.MessageId && AttachmentId == Other.AttachmentId &&
         FolderId == Other.FolderId && ActionTrigger == Other.ActionTrigger &&
         MailClass == Other.MailClass && Direction == Other.Direction &&
         IsUnread == Other.IsUnread && Active == Other.Active && ToDo == Other.ToDo &&
         Flag == Other.Flag && Keep == Other.Keep && RecipientType == Other.RecipientType &&
         HasAttachment == Other.HasAttachment && Importance == Other.Importance &&
         IsFiled == Other.IsFiled && Sensitivity == Other.Sensitivity &&
         IsUserShortcut == Other.IsUserShortcut && Identity == Other.Identity &&
         ConversationCrc == Other.ConversationCrc;
}

// ---- Subject row -------------------------------------------------------------------------------

void TDbDataSubject::Assign(const TDbDataSubject& Source) {
  // Copies the same seven fields that IsSameAs compares; keep the two lists in step.
  FolderId = Source.FolderId;
  SubjectId = Source.SubjectId;
  RuleActive = Source.RuleActive;
  CaseSensitive = Source.CaseSensitive;
  SubjectRuleScope = Source.SubjectRuleScope;
  Subject = Source.Subject;
  CorrespFolderId = Source.CorrespFolderId;
}

bool TDbDataSubject::IsSameAs(const TDbDataSubject& Other) const {
  // Subject is compared exactly, even when CaseSensitive is false: that flag is just one more
  // compared value here.
  return FolderId == Other.FolderId && SubjectId == Other.SubjectId &&
         RuleActive == Other.RuleActive && CaseSensitive == Other.CaseSensitive &&
         SubjectRuleScope == Other.SubjectRuleScope && Subject == Other.Subject &&
         CorrespFolderId == Other.CorrespFolderId;
}

// ---- Summary row -------------------------------------------------------------------------------

int32_t TDbDataSummary::GetImageKeep() const { return Keep ? 5 : C_NoImage; }

int32_t TDbDataSummary::GetImageCorresp() const {
  switch (MailClass) {
    case zuMailClassCorresp:
      return 52;
    case zuMailClassBulk:
      return 53;
    default:
      return C_NoImage;
  }
}

int32_t TDbDataSummary::GetImageStatus() const {
  if (ItemType == mdoItemPost) return 35;
  if (ItemType != mdoItemMessage) return C_NoImage;
  // Picks the secure variant of the replied and forwarded images, for signed and encrypted
  // messages alike.
  const bool bSecure = IsSigned || IsEncrypted;
  switch (MessageType) {
    case mdoMessageNormal:
      // The first match wins, so the order is the priority: a message both unread and replied
      // shows 9 and not 11, and replied wins over forwarded.
      if (Submitted) return 8;
      if (IsUnsent) return 7;
      if (IsUnread) return 9;
      if (Replied) return bSecure ? 12 : 11;
      if (Forwarded) return bSecure ? 14 : 13;
      // A message that is both signed and encrypted shows the signed image.
      if (IsSigned) return 15;
      if (IsEncrypted) return 16;
      return C_NoImage;
    case mdoMessageDeliveryReport:
      return 17;
    case mdoMessageNonDeliveryReport:
      return 18;
    case mdoMessageReadReport:
      return 19;
    case mdoMessageNonReadReport:
      return 20;
    case mdoMessageOtherReport:
      return 21;
    case mdoMessageRecallRequest:
      return 32;
    case mdoMessageRecallReport:
    case mdoMessageRecallReportFailure:
      return 33;
    case mdoMessageRecallReportSuccess:
      return 34;
    case mdoMessageMeetingRequest:
      return 24;
    case mdoMessageMeetingResponseAccepted:
      return 25;
    case mdoMessageMeetingResponseTentative:
      return 26;
    case mdoMessageMeetingResponseDeclined:
    case mdoMessageMeetingCanceled:
      return 27;
    case mdoMessageTaskRequest:
      return 28;
    case mdoMessageTaskResponseAccepted:
      return 29;
    case mdoMessageTaskResponseDeclined:
      return 30;
    case mdoMessageTaskUpdated:
      return 31;
    default:
      return C_NoImage;
  }
}

int32_t TDbDataSummary::GetImageStatusOverlay() const {
  const int32_t Status = GetImageStatus();
  // The signed and encrypted images already say it; an overlay would say it twice.
  if (Status == 15 || Status == 16) return 0;
  // A signed unread message has status 9 and gets overlay 2; once read, with no reply or forward,
  // its status is 15 and the overlay is dropped. Here 0 means no overlay, unlike C_NoImage in the
  // image columns.
  if (IsSigned) return 2;
  if (IsEncrypted) return 3;
  return 0;
}

int32_t TDbDataSummary::GetImageFlag() const {
  switch (Flag) {
    case mdoFlagCompleted:
      return 50;
    case mdoFlagRed:
      return 44;
    case mdoFlagBlue:
      return 45;
    case mdoFlagYellow:
      return 46;
    case mdoFlagGreen:
      return 47;
    case mdoFlagOrange:
      return 48;
    case mdoFlagPurple:
      return 49;
    default:
      return C_NoImage;
  }
}

int32_t TDbDataSummary::GetImageActiveOverlay() const {
  return (Active == mdoActiveEnabled && ToDo != mdoToDoNone) ? 1 : 0;
}

int32_t TDbDataSummary::GetImageToDo() const {
  switch (ToDo) {
    case mdoToDoHigh:
      return 40;
    case mdoToDoNormal:
      return 41;
    case mdoToDoLow:
      return 42;
    default:
      // An active message with none of the three to-do levels still gets an image of its own; with
      // a level, the level's image wins.
      return Active == mdoActiveEnabled ? 39 : C_NoImage;
  }
}

int32_t TDbDataSummary::GetImageAttach() const { return HasAttachment ? 37 : C_NoImage; }

int32_t TDbDataSummary::GetImageImportance() const {
  switch (Importance) {
    case mdoImportanceLow:
      return 55;
    case mdoImportanceHigh:
      return 56;
    default:
      return C_NoImage;
  }
}

int32_t TDbDataSummary::GetImageIsFiled() const { return IsFiled ? 58 : C_NoImage; }

// The deleted image follows IsRecycled.
int32_t TDbDataSummary::GetImageIsDeleted() const { return IsRecycled ? 77 : C_NoImage; }

int32_t TDbDataSummary::GetImageDirection() const {
  return Direction == mdoDirectionSend ? 60 : C_NoImage;
}

double TDbDataSummary::GetMessageDateTime() const {
  if (ItemType != mdoItemMessage && ItemType != mdoItemPost) return CreateDateTime;
  // Every direction other than send, including unknown, uses the receive date.
  const double Other = Direction == mdoDirectionSend ? SendDateTime : ReceiveDateTime;
  // An unset to-do date is 0 and so loses to any later date. With a receive date of 45000.5, a
  // to-do date of 45003 is returned.
  return ToDoDateTime > Other ? ToDoDateTime : Other;
}
