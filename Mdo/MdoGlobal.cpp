/*
 * Turns failed MAPI calls into typed exceptions and holds the helpers the MAPI layer shares:
 * display texts, entry-id tests, time conversion, comma lists and a checksum. A failure with a
 * result code enters through a Raise_ function, which asks the MAPI object for its own
 * explanation, joins it to the message text and a location code, and throws a class that callers
 * can tell apart. The helpers keep no state beyond the process-wide Outlook flags and a CRC table
 * built on first use. Entry-id records filled here only borrow the bytes of a string that the
 * caller has to keep.
 */
#include "Mdo/MdoGlobal.h"

#include <cmath>
#include <cstdio>

#include "Lum/LumFormat.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoContact.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Platform/Mapi/PlatMapiValue.h"

bool bOutlook_x64 = false;
bool bKEP_x64 = false;
// Starts as true, so until the detection sets it, ids beginning with EF pass IsLongTermEntryId.
bool bMdoOutlook2007OrLater = true;
const char* const C_MdoCategorySeparator = ", ";
const char* const C_MdoNameSeparator = "; ";
const GUID CLSID_MailMessage{0x00020D0B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// The remainder keeps the number to two digits: 2 with unit T gives "T02", and 107 would give
// "T07", so numbers within a unit stay distinct only below 100.
std::string LocationOf(char Unit, int Number) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "%c%02d", Unit, Number % 100);
  return Buf;
}

// Joins text, source and location. For an item with result 0x8004010F raised at I, 2 and no source
// text, this gives "Item not found", a blank line and "MAPI error 8004010f-I02"; with result 0 the
// last line reads "Error MDO-I02" instead.
std::string BuildMessage(const std::string& Text, HRESULT Result, char Unit, int Number, const std::string& Source) {
  std::string Body = Source.empty() ? Text : Format("%s: %s", {Text, Source});
  std::string Location = LocationOf(Unit, Number);
  if (Result != 0) return Format("%s%sMAPI error %.8x-%s", {Body, "\r\n\r\n", static_cast<uint32_t>(Result), Location});
  return Format("%s%sError MDO-%s", {Body, "\r\n\r\n", Location});
}

}  // namespace

// The location goes to the base class on its own as well as inside the text, so a handler need not
// parse the message for it. Zero means "no MAPI code" both here and in BuildMessage, and the two
// tests have to agree.
EMdoNamedError::EMdoNamedError(const std::string& Text, HRESULT Result, char Unit, int Number, const std::string& Source)
    : ELumNamedError(BuildMessage(Text, Result, Unit, Number, Source), Result != 0 ? "MAPI" : "MDO",
                     static_cast<uint32_t>(Result), LocationOf(Unit, Number), "", "") {}

// The default text doubles as a marker: GetMdoErrorSource compares against "Object" to recognise
// unknown codes, so no known code may return that word, and a change to it has to be made in both
// places.
std::string MdoObjectTypeText(int ObjectType) {
  switch (ObjectType) {
    case 0: return "Session";
    case 1: return "Message store";
    case 2: return "Address book";
    case 3: return "Folder";
    case 4: return "Address book container";
    case 5: return "Item";
    case 6: return "Mail user";
    case 7: return "Attachment";
    case 8: return "Distribution list";
    case 9: return "Profile section";
    case 10: return "Status table";
    case 100: return "Table";
    case 101: return "Container";
    default: return "Object";
  }
}

// Passes both spellings so that one format can start a sentence with %0:s or use %1:s inside it:
// code 1 gives "Message store" and "message store". Only ASCII capitals are lowered, which is
// enough for the fixed English texts.
std::string FormatMdoObjectName(const std::string& Fmt, int ObjectType) {
  std::string Text = MdoObjectTypeText(ObjectType);
  std::string Lower = Text;
  for (auto& C : Lower)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return Format(Fmt, {Text, Lower});
}

// Runs while an error is already being raised, so a failing GetLastError yields an empty text
// instead of a second error that would hide the first.
std::string GetMdoErrorSource(HRESULT Result, int ObjectType, TMdoErrorSource Source) {
  if (MdoObjectTypeText(ObjectType) == "Object") return "";
  MAPIERROR Error;
  HRESULT Hr = E_FAIL;
  // The first pointer set wins, in the order property object, table, session; with none set there
  // is nothing to ask.
  if (Source.Prop) Hr = Source.Prop->GetLastError(Result, 0, Error);
  else if (Source.Table) Hr = Source.Table->GetLastError(Result, 0, Error);
  else if (Source.Session) Hr = Source.Session->GetLastError(Result, 0, Error);
  else return "";
  if (FAILED(Hr)) return "";
  return Error.lpszError;
}

void Raise_EMdoError(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number,
                     const std::string& Text) {
  throw EMdoNamedError(Text, Result, Unit, Number, GetMdoErrorSource(Result, ObjectType, Source));
}

// Generates one raising function per exception class. The parameter list has to match the
// declarations in the header, which also mark these functions as not returning; callers rely on
// that and put no code after them for the failed case.
#define MDO_RAISE(Name, Text)                                                                       \
  void Raise_##Name(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number) { \
    throw Name(FormatMdoObjectName(Text, ObjectType), Result, Unit, Number,                         \
               GetMdoErrorSource(Result, ObjectType, Source));                                      \
  }
MDO_RAISE(EMdoCallFailed, "The %1:s client operation failed")
MDO_RAISE(EMdoDuplicateName, "The %1:s name already exists")
MDO_RAISE(EMdoNotFound, "%0:s not found")
MDO_RAISE(EMdoReadDenied, "Cannot read %1:s - access denied")
MDO_RAISE(EMdoUpdateDenied, "Cannot update %1:s - access denied")
MDO_RAISE(EMdoObjectChanged, "Cannot update %1:s - changed by another user")
MDO_RAISE(EMdoNotAvailable, "The %1:s is not available")
MDO_RAISE(EMdoNetworkError, "Network error reading or updating %1:s")
MDO_RAISE(EMdoProviderFailure, "Message store unavailable")
#undef MDO_RAISE

void Raise_EMdoLogonCancelled() { throw EMdoLogonCancelled("Logon cancelled by user"); }

const char* MdoItemTypeText(TeMdoItemType T) {
  // As in the text tables below, the enumeration value is the index, so a new value needs its text
  // at the same position. Values past the end give an empty string, not a null pointer.
  static const char* const Texts[] = {"None", "Other", "Message", "Appointment", "Contact",
                                      "Document", "Task", "Journal", "Note", "Post"};
  return T < std::size(Texts) ? Texts[T] : "";
}

const char* MdoMessageTypeText(TeMdoMessageType T) {
  static const char* const Texts[] = {"None",
                                      "Other",
                                      "Normal",
                                      "Delivery report",
                                      "Non-delivery report",
                                      "Read report",
                                      "Non-read report",
                                      "Other report",
                                      "Recall request",
                                      "Recall report",
                                      "Recall report success",
                                      "Recall report failure",
                                      "Meeting request",
                                      "Meeting response accepted",
                                      "Meeting response tentatively accepted",
                                      "Meeting response declined",
                                      "Meeting canceled",
                                      "Task request",
                                      "Task response accepted",
                                      "Task response declined",
                                      "Task updated"};
  return T < std::size(Texts) ? Texts[T] : "";
}

const char* MdoContactTypeText(TeMdoContactType T) {
  static const char* const Texts[] = {"None", "Other", "Person", "Group", "Organization"};
  return T < std::size(Texts) ? Texts[T] : "";
}

const char* MdoItemTypeFlagText(TeMdoItemTypeFlags F) {
  // The last, empty text belongs to mdoItemTypeFlagsCount, which is a count and not a flag.
  static const char* const Texts[] = {"Is synchronized", "Is encrypted", "Is signed", ""};
  return F < std::size(Texts) ? Texts[F] : "";
}

const char* MdoFolderTypeText(TeMdoFolderType T) {
  static const char* const Texts[] = {"Not specified", "Root",     "Message Store", "Mail",      "Drafts",
                                      "Inbox",         "Outbox",   "Sent Items",    "Deleted Items", "Calendar",
                                      "Contacts",      "Journal",  "Notes",         "Tasks"};
  return T < std::size(Texts) ? Texts[T] : "";
}

const char* MdoStoreTypeText(TeMdoStoreType T) {
  static const char* const Texts[] = {"Online Message Store",    "Personal Store",
                                      "Exchange Mailbox",        "Exchange Delegate Mailbox",
                                      "Online Archive Store",    "Exchange Public Folders",
                                      "IMAP Store",              "HTTP Store",
                                      "Local Information Store", "OL Workgroup Folders"};
  return T < std::size(Texts) ? Texts[T] : "";
}

// Record.p points into EntryIdString's own buffer, so the record is good only while that string
// lives unchanged. Assigning to, moving or copying the string elsewhere calls for a new
// AssignEntryId.
void TMdoUtils::AssignEntryId(const SBinary& Source, TrMdoEntryId& Record, std::string& EntryIdString) {
  EntryIdString = Source;
  Record.cb = static_cast<uint32_t>(EntryIdString.size());
  Record.p = EntryIdString.empty() ? nullptr : reinterpret_cast<uint8_t*>(EntryIdString.data());
}

// The source bytes are copied to a temporary string first, so Source may point into EntryIdString
// itself, whose buffer the assignment can replace.
void TMdoUtils::AssignEntryId(const TrMdoEntryId& Source, TrMdoEntryId& Record, std::string& EntryIdString) {
  AssignEntryId(Source.cb ? std::string(reinterpret_cast<const char*>(Source.p), Source.cb) : std::string(), Record,
                EntryIdString);
}

// The first four bytes of a MAPI entry id are flags; an id with nothing after them is rejected, as
// is a null pointer. A zero first byte marks a long-term id.
bool TMdoUtils::IsLongTermEntryId(const TrMdoEntryId& R) {
  if (R.cb <= 4 || !R.p) return false;
  if (R.p[0] == 0) return true;
  return bMdoOutlook2007OrLater && R.p[0] == 0xEF;
}

bool TMdoUtils::IsLongTermEntryId(const std::string& EntryId) {
  TrMdoEntryId R{static_cast<uint32_t>(EntryId.size()),
                 const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(EntryId.data()))};
  return IsLongTermEntryId(R);
}

// Skips the four flag bytes and compares the next 16 with the one-off provider's identifier. The
// size test comes first so the comparison never reads past the id, and it also demands at least
// one byte after the identifier.
bool TMdoUtils::IsOneOffEntryId(const TrMdoEntryId& R) {
  static const uint8_t OneOff[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                     0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
  return R.cb > 20 && R.p && std::equal(OneOff, OneOff + 16, R.p + 4);
}

// The loop variable is unsigned because a negative char would index outside Digits. Byte 0x0F
// gives "0F", so the result has exactly two digits per byte.
std::string TMdoUtils::StringToHex(const std::string& Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Bytes.size() * 2);
  for (unsigned char C : Bytes) {
    Out.push_back(Digits[C >> 4]);
    Out.push_back(Digits[C & 15]);
  }
  return Out;
}

namespace {
// FILETIME ticks of 1899-12-30 and per day.
constexpr int64_t C_TicksPerDay = 864000000000LL;
// FILETIME counts 100-nanosecond ticks from 1601-01-01, and 1899-12-30 lies 109205 days after
// that.
constexpr int64_t C_DateTimeEpoch = 109205LL * C_TicksPerDay;
}  // namespace

// A time 36 hours after the epoch gives 1.5. Times before 1899-12-30 give negative values, down to
// -109205 for tick 0.
double TMdoUtils::MapiFileTimeToDateTime(int64_t FileTime) {
  // A FILETIME with its highest bit set is not a time.
  if (FileTime < 0) return 0;
  return static_cast<double>(FileTime - C_DateTimeEpoch) / static_cast<double>(C_TicksPerDay);
}

bool TMdoUtils::DateTimeToMapiFileTime(double DateTime, int64_t& FileTime) {
  // Through whole milliseconds, as a SYSTEMTIME holds it: a date-time read from a FILETIME
  // and converted back never lands after the FILETIME it came from.
  double Ms = std::floor(DateTime * 86400000.0);
  // One millisecond is 10000 ticks, so a DateTime of 1.0 becomes 86400000 ms and then 864000000000
  // ticks past the epoch.
  double Ticks = Ms * 10000.0 + static_cast<double>(C_DateTimeEpoch);
  // The negated test also catches NaN, for which every comparison is false. The upper bound lies
  // just below the largest int64_t, beyond which the cast would be undefined; FileTime is left
  // untouched on failure.
  if (!(Ticks >= 0) || Ticks > 9.2e18) return false;
  FileTime = static_cast<int64_t>(Ticks);
  return true;
}

namespace {
// Splits at commas, trims blanks and control characters, and drops empty words: " a, ,b" gives "a"
// and "b". The bytes are compared as unsigned so that UTF-8 bytes from 0x80 up are not taken for
// control characters.
std::vector<std::string> SplitComma(const std::string& Text) {
  std::vector<std::string> Words;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find(',', Start);
    if (End == std::string::npos) End = Text.size();
    std::string W = Text.substr(Start, End - Start);
    size_t B = 0, E = W.size();
    while (B < E && static_cast<unsigned char>(W[B]) <= ' ') ++B;
    while (E > B && static_cast<unsigned char>(W[E - 1]) <= ' ') --E;
    if (E > B) Words.push_back(W.substr(B, E - B));
    // When no comma is left, End is the text's size, so this moves Start past it and ends the
    // loop; an empty text takes one pass and adds nothing.
    Start = End + 1;
  }
  return Words;
}
}  // namespace

// Goes through UTF-8 so both variants share SplitComma; a comma byte cannot occur inside a
// multi-byte UTF-8 character. Only the values are replaced, and the property tag stays the
// caller's task.
void TMdoUtils::MVszWPropFromCommaText(SPropValue& Value, const std::u16string& Text) {
  Value.MVszW.clear();
  for (const auto& W : SplitComma(TPlatMapiValue::ToUtf8(Text))) Value.MVszW.push_back(TPlatMapiValue::ToUtf16(W));
}

void TMdoUtils::MVszAPropFromCommaText(SPropValue& Value, const std::string& Text) { Value.MVszA = SplitComma(Text); }

// Replaces the low 16 bits, the type, and keeps the property id above them: 0x0037001F set to
// PT_STRING8 becomes 0x0037001E.
void TMdoUtils::SetPropType(ULONG& Tag, ULONG Type) { Tag = CHANGE_PROP_TYPE(Tag, Type); }

uint32_t MdoEntryIdCrc(const std::string& Bytes) {
  static uint32_t Table[256];
  // Initialising a local static runs the table loop exactly once, even when several threads make
  // the first call together.
  static bool Ready = [] {
    for (uint32_t I = 0; I < 256; ++I) {
      uint32_t C = I;
      for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      Table[I] = C;
    }
    return true;
  }();
  (void)Ready;
  uint32_t Crc = 0xFFFFFFFFu;
  for (unsigned char B : Bytes) Crc = Table[(Crc ^ B) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

void InitializeMdo() {
  TMdoMessage::RegisterClasses();
  TMdoContact::RegisterClasses();
  TCltOutlookConfig::SetExchangeSecurityQuery(MdoExchangeSecurity);
}
