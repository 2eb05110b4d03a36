/*
 * Holds the criteria of the view filter and decides from them which message rows and folders are
 * hidden. A setter that receives a new value stores it and passes through Changed to SetEnabled,
 * which also moves the age base and limit to the current day; the questions of the views then read
 * these fields. Ages are counted in local days but kept and compared as UTC instants. Loading
 * writes the fields directly, without the setters, so that the saved on or off state survives. All
 * users of Instance share the one object held in GInstance.
 */
#include "ZuA/ActFilterLogic.h"

#include <pugixml.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Srv/TxnData.h"

namespace {

std::unique_ptr<TActFilterLogic> GInstance;

// The leading blanks separate the mark from the caption, because AppendFilterOnCaption joins the
// two as they are.
constexpr char16_t rsFilterOn[] = u"  [Filter on]";

// Date-times that differ by less than a millisecond are one instant: a row's date key and a
// converted local midnight describe the same quarter hour through different arithmetic.
constexpr double C_OneMs = 1.0 / 86400000.0;

// The name folders: their rows are of one mail class by definition, so the class criterion
// never hides rows there.
bool IsNameFolder(TeZuFolderType eFolderType) {
  switch (eFolderType) {
    case zuCorrespFolder:
    case zuBulkUnsortedFolder:
    case zuBulkSpamSendersFolder:
    case zuBulkProbableSpamFolder:
    case zuBulkSpamFolder:
    case zuBulkFolder:
      return true;
    default:
      return false;
  }
}

// Only "received" asked for in a folder of sent mail: the user wants the folder's own rows,
// which are all sent, so the direction is not tested there.
bool SkipsDirection(const TteMdoDirection& Direction, TeMdoFolderType eSourceFolderType) {
  return Direction == TteMdoDirection{mdoDirectionReceive} &&
         (eSourceFolderType == mdoFolderOutbox || eSourceFolderType == mdoFolderSentItems);
}

bool IsToDoOn(TeMdoToDo e) { return e == mdoToDoHigh || e == mdoToDoNormal || e == mdoToDoLow; }
// A range test over the enum's order: a flag colour counts as set only while its value lies
// between mdoFlagRed and mdoFlagPurple.
bool IsFlagOn(TeMdoFlag e) { return e >= mdoFlagRed && e <= mdoFlagPurple; }

// ByteOf and SetOfByte are the two directions of the saved form of a set. One byte is kept and
// FromBytes is given the address of one byte, so a set type used here must fit into eight bits.
template <typename TSet>
uint8_t ByteOf(const TSet& Set) {
  return Set.ToBytes()[0];
}
template <typename TSet>
TSet SetOfByte(uint8_t Byte) {
  return TSet::FromBytes(&Byte);
}

// Local date-times (days since 1899-12-30) and UTC instants.
double LocalToUtc(double Local) {
  TLumTimestamp T;
  T.PutLocalDateTime(Local);
  return T.GetUTCDateTime();
}
double UtcToLocal(double Utc) {
  TLumTimestamp T;
  T.PutUTCDateTime(Utc);
  return T.GetLocalDateTime();
}

// A decimal integer as the saved form writes it; blanks around it are allowed, an empty text
// reads as 0. Anything else raises the conversion error the loading passes on.
int64_t ParseInteger(const char* Name, const std::string& Text) {
  size_t B = Text.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return 0;
  size_t E = Text.find_last_not_of(" \t\r\n");
  const std::string S = Text.substr(B, E - B + 1);
  size_t I = 0;
  bool bNegative = false;
  if (S[0] == '+' || S[0] == '-') {
    bNegative = S[0] == '-';
    I = 1;
  }
  if (I >= S.size()) throw ELumError("'" + S + "' is not a valid integer value (" + Name + ")");
  int64_t Value = 0;
  for (; I < S.size(); ++I) {
    // The limit is tested before the next digit is taken in, so Value cannot overflow 64 bits
    // however long the text is. It lets 2147483648 through, since "-2147483648" is valid; the
    // range check after the sign is applied refuses the same digits without the minus.
    if (S[I] < '0' || S[I] > '9' || Value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
      throw ELumError("'" + S + "' is not a valid integer value (" + Name + ")");
    Value = Value * 10 + (S[I] - '0');
  }
  Value = bNegative ? -Value : Value;
  if (Value > std::numeric_limits<int32_t>::max() || Value < std::numeric_limits<int32_t>::min())
    throw ELumError("'" + S + "' is not a valid integer value (" + Name + ")");
  return Value;
}

// One line of the age box. The position in the table is the index that AgeEntryText, AgeEntryDays
// and LookupAgeEntry share, so inserting or moving an entry shifts the meaning of the indexes;
// AgeEntryDays also has the last index and its 1825 days written out.
struct TrAgeEntry {
  const char16_t* Text;
  int32_t Days;
};
constexpr TrAgeEntry C_AgeEntries[TActFilterLogic::C_AgeEntryCount] = {
    {u"", 0},          {u"1 day", 1},      {u"2 days", 2},     {u"3 days", 3},
    {u"4 days", 4},    {u"5 days", 5},     {u"6 days", 6},     {u"1 week", 7},
    {u"2 weeks", 14},  {u"3 weeks", 21},   {u"4 weeks", 28},   {u"1 month", 31},
    {u"2 months", 62}, {u"3 months", 93},  {u"6 months", 183}, {u"1 year", 365},
    {u"2 years", 730}, {u"3 years", 1095}, {u"4 years", 1460}, {u"5 years", 1825},
};

std::u16string WithoutBlanks(std::u16string_view Text) {
  std::u16string R;
  for (char16_t C : Text)
    if (C != u' ') R += C;
  return R;
}

}  // namespace

TActFilterLogic::TActFilterLogic() = default;

TActFilterLogic& TActFilterLogic::Instance() {
  if (!GInstance) GInstance = std::make_unique<TActFilterLogic>();
  return *GInstance;
}

// References obtained from Instance dangle after this. A later call of Instance makes a new object
// with the default state.
void TActFilterLogic::FreeInstance() { GInstance.reset(); }

// ---- Criteria ---------------------------------------------------------------------------------

void TActFilterLogic::SetEnabled(bool Value) {
  // The old state must be read before it is overwritten. Off to on leaves FWasDisabled true; a
  // second SetEnabled(true) makes it false again, so it describes the latest call only.
  FWasDisabled = !FEnabled;
  FEnabled = Value;
  CalcAgeBase();
}

void TActFilterLogic::CheckEnabled() { SetEnabled(AreFiltersSet()); }

// Giving a criterion a value switches the filter on, even if it was off. Emptying one leaves the
// decision to AreFiltersSet, so the filter stays on while another criterion still counts.
void TActFilterLogic::Changed(bool bNonEmpty) {
  if (bNonEmpty)
    SetEnabled(true);
  else
    CheckEnabled();
}

void TActFilterLogic::SetFolderFilter(const TteZuFolderFilter& Value) {
  // An equal value ends here, as in the other setters, so setting a criterion again to what it
  // already holds does not switch a disabled filter back on.
  if (Value == FFolderFilter) return;
  FFolderFilter = Value;
  Changed(!Value.Empty());
}

void TActFilterLogic::SetMailClass(const TteZuMailClass& Value) {
  if (Value == FMailClass) return;
  FMailClass = Value;
  Changed(!Value.Empty());
}

void TActFilterLogic::SetDirection(const TteMdoDirection& Value) {
  if (Value == FDirection) return;
  FDirection = Value;
  Changed(!Value.Empty());
}

void TActFilterLogic::SetStatusFlags(const TteZuStatusFlags& Value) {
  if (Value == FStatusFlags) return;
  FStatusFlags = Value;
  Changed(!Value.Empty());
}

void TActFilterLogic::SetRecipientType(const TteZuRecipientType& Value) {
  if (Value == FRecipientType) return;
  FRecipientType = Value;
  Changed(!Value.Empty());
}

void TActFilterLogic::SetAgeInDays(int32_t Value) {
  if (Value == FAgeInDays) return;
  FAgeInDays = Value;
  CalcAgeLimit();
  // A negative age counts as set too: it switches the filter on, and IsShortcutFiltered then hides
  // all rows.
  Changed(Value != 0);
}

void TActFilterLogic::SetIdentity(int8_t Value) {
  if (Value == FIdentity) return;
  FIdentity = Value;
  Changed(Value != 0);
}

// Both ends are compared with the rows' times as they stand, so they must be on the same UTC scale
// as FAgeLimit. The filter is switched on only when neither end is 0.
void TActFilterLogic::SetFromToDateFilter(double DateFrom, double DateTo) {
  if (DateFrom == FAgeFrom && DateTo == FAgeTo) return;
  FAgeFrom = DateFrom;
  FAgeTo = DateTo;
  Changed(DateFrom != 0 && DateTo != 0);
}

// Leaves FEnabled as it is; CheckEnabled brings it in line with the criteria that remain.
void TActFilterLogic::ClearFromToDateFilter() {
  FAgeFrom = 0;
  FAgeTo = 0;
}

// Tells whether a row criterion is stored, regardless of FEnabled. The folder filter is not
// counted, and one non-zero end of the date range is enough.
bool TActFilterLogic::IsShortcutFilterSet() const {
  return !FMailClass.Empty() || !FDirection.Empty() || !FStatusFlags.Empty() ||
         !FRecipientType.Empty() || FAgeInDays != 0 || FAgeFrom != 0 || FAgeTo != 0 ||
         FIdentity != 0;
}

// ---- Ages -------------------------------------------------------------------------------------

void TActFilterLogic::CalcAgeBase() {
  const double LocalNow = UtcToLocal(UTCNow());
  // At local time 45000.6 the base is local midnight 45002, converted to UTC. It does not move by
  // itself at midnight; it holds until the next call.
  FAgeBase = LocalToUtc(std::floor(LocalNow) + 2);
  CalcAgeLimit();
}

void TActFilterLogic::CalcAgeLimit() {
  if (FAgeInDays <= 0) {
    FAgeLimit = 0;
    return;
  }
  // The base is the start of the day after tomorrow: today starts two days earlier, and age N
  // reaches back N - 1 days before today.
  const double LocalBase = std::round(UtcToLocal(FAgeBase));
  // With the base at local 45002, age 1 gives 45000, the start of today, and age 7 gives 44994.
  // The subtraction is done in local days before converting, so the limit stays a local midnight
  // even when the clocks changed in between.
  FAgeLimit = LocalToUtc(LocalBase - 1 - FAgeInDays);
}

int32_t TActFilterLogic::CalcAgeInDays(double DateTime) const {
  if (DateTime > FAgeBase) return 1;
  // Counted in local days, so that the hour a daylight-saving change adds or takes never moves
  // a row into the next or previous day.
  const double d = std::round(UtcToLocal(FAgeBase)) - UtcToLocal(DateTime);
  const double Nearest = std::round(d);
  // A time at midnight belongs to the day it starts, hence one less than the distance. With the
  // base at 45002, today's midnight has d = 2 and today's noon d = 1.5, and both give 1;
  // yesterday's noon has d = 2.5 and gives 2. The tolerance keeps a midnight that is off by a
  // rounding error from landing in the neighbouring day.
  if (std::abs(d - Nearest) < C_OneMs) return int32_t(Nearest - 1);
  return int32_t(std::floor(d));
}

// ---- Questions of the views -------------------------------------------------------------------

bool TActFilterLogic::IsShortcutFiltered(const TrTxnDataShortcut& S, TeZuFolderType eFolderType,
                                         TeMdoFolderType eSourceFolderType) const {
  // A row has to pass every criterion that is set; the first one it fails hides it.
  // DoesShortcutFilterApplyToFolder repeats the same conditions without a row, so a criterion
  // added here belongs there as well.
  if (!FEnabled) return false;
  if (!FMailClass.Empty() && !IsNameFolder(eFolderType) && !FMailClass.Contains(S.MailClass))
    return true;
  if (!FDirection.Empty() && !SkipsDirection(FDirection, eSourceFolderType) &&
      !FDirection.Contains(S.Direction))
    return true;
  // The flags add up: with unread and flagged both set, only rows that are both remain.
  if (!FStatusFlags.Empty()) {
    if (FStatusFlags.Contains(zuIsUnread) && !S.IsUnread) return true;
    if (FStatusFlags.Contains(zuIsNotFiled) && S.IsFiled) return true;
    if (FStatusFlags.Contains(zuIsFiled) && !S.IsFiled) return true;
    if (FStatusFlags.Contains(zuIsActive) && S.Active != mdoActiveEnabled) return true;
    if (FStatusFlags.Contains(zuIsToDo) && !IsToDoOn(S.ToDo)) return true;
    if (FStatusFlags.Contains(zuIsFlagged) && !IsFlagOn(S.Flag)) return true;
    if (FStatusFlags.Contains(zuIsImportant) && S.Importance != mdoImportanceHigh) return true;
    if (FStatusFlags.Contains(zuIsKept) && !S.Keep) return true;
  }
  if (!FRecipientType.Empty() && !FRecipientType.Contains(S.RecipientType)) return true;
  if (FAgeInDays != 0) {
    // An age below one day shows nothing (no row is younger than its own day).
    if (FAgeInDays < 0) return true;
    const double t = KeyToDateTime(S.DateTimeKey);
    // Only the lower end limits the age, so rows dated in the future stay visible. The millisecond
    // keeps a row stamped exactly at the limit's midnight.
    if (t <= FAgeBase && t < FAgeLimit - C_OneMs) return true;
  }
  if (IsDateFilterActive()) {
    const double t = KeyToDateTime(S.DateTimeKey);
    // Both ends belong to the range, each widened by the tolerance.
    if (t < FAgeFrom - C_OneMs || t > FAgeTo + C_OneMs) return true;
  }
  if (FIdentity != 0 && S.Identity != FIdentity) return true;
  return false;
}

// With both flags set, a folder stays only if it has unread as well as active shortcuts.
bool TActFilterLogic::IsFolderFiltered(const TTxnDataFolder& Folder) const {
  if (!FEnabled || FFolderFilter.Empty()) return false;
  if (FFolderFilter.Contains(zuFolderFilterUnread) && Folder.UnreadShortcuts == 0) return true;
  if (FFolderFilter.Contains(zuFolderFilterActive) && Folder.ActiveShortcuts == 0) return true;
  return false;
}

// Answers whether the filter could hide rows in this folder, not whether it does. A class
// criterion alone gives false for a name folder, because IsShortcutFiltered ignores it there.
bool TActFilterLogic::DoesShortcutFilterApplyToFolder(const TTxnDataFolder& Folder) const {
  if (!FEnabled) return false;
  if (!FMailClass.Empty() && !IsNameFolder(Folder.FolderType)) return true;
  if (!FDirection.Empty() && !SkipsDirection(FDirection, Folder.SourceFolderType)) return true;
  if (!FStatusFlags.Empty() || !FRecipientType.Empty() || FAgeInDays != 0) return true;
  if (IsDateFilterActive()) return true;
  return FIdentity != 0;
}

std::u16string TActFilterLogic::AppendFilterOnCaption(const std::u16string& Caption) {
  return Caption + rsFilterOn;
}

// ---- Saved form -------------------------------------------------------------------------------

std::string TActFilterLogic::GetAsXML() const {
  pugi::xml_document Doc;
  pugi::xml_node Declaration = Doc.append_child(pugi::node_declaration);
  Declaration.append_attribute("version") = "1.0";
  pugi::xml_node Root = Doc.append_child("filter");
  auto Add = [&](const char* Name, int64_t Value) {
    Root.append_child(Name).text().set(std::to_string(Value).c_str());
  };
  // Written even when off, so that criteria can be saved with a disabled filter. The date range
  // has no element and is not saved.
  Add("enabled", FEnabled ? 1 : 0);
  if (!FFolderFilter.Empty()) Add("folder", ByteOf(FFolderFilter));
  if (!FMailClass.Empty()) Add("class", ByteOf(FMailClass));
  if (!FDirection.Empty()) Add("direction", ByteOf(FDirection));
  if (!FStatusFlags.Empty()) Add("status", ByteOf(FStatusFlags));
  if (!FRecipientType.Empty()) Add("recipient", ByteOf(FRecipientType));
  if (FAgeInDays != 0) {
    Add("age", FAgeInDays);
    Root.append_child("age_text").text().set(Utf16ToUtf8(AgeText()).c_str());
  }
  if (FIdentity != 0) Add("identity", FIdentity);
  std::ostringstream Out;
  Doc.save(Out, "", pugi::format_raw, pugi::encoding_utf8);
  return Out.str();
}

void TActFilterLogic::SetAsXML(const std::string& Value) {
  if (Value.empty()) return;
  FIsLoading = true;
  // Ends the loading state on every way out, including the exceptions below. If the flag stayed
  // true, the filter group would keep its announcements back.
  struct TLoadingEnd {
    bool& Flag;
    ~TLoadingEnd() { Flag = false; }
  } LoadingEnd{FIsLoading};
  // A zero age or identity is left out of the saved form, so a missing element has to read as
  // zero. The base must be set before the elements are read, because CalcAgeLimit counts back from
  // it. This happens before parsing, so it also holds when the text is refused.
  FAgeInDays = 0;
  FIdentity = 0;
  FAgeFrom = 0;
  FAgeTo = 0;
  CalcAgeBase();

  pugi::xml_document Doc;
  const pugi::xml_parse_result Parsed =
      Doc.load_buffer(Value.data(), Value.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!Parsed) throw ELumError(std::string("The filter settings are not XML: ") + Parsed.description());
  pugi::xml_node Root = Doc.document_element();
  if (!Root) return;
  for (pugi::xml_node Child : Root.children()) {
    if (Child.type() != pugi::node_element) continue;
    const std::string Name = Child.name();
    auto Int = [&] { return ParseInteger(Child.name(), Child.child_value()); };
    // Goes straight into the field: a setter would run Changed, and a filter saved as off with
    // criteria would come back on. A number that fails to convert ends the loading, and elements
    // read before it keep their effect.
    if (Name == "enabled") {
      FEnabled = Int() != 0;
    } else if (Name == "folder") {
      FFolderFilter = SetOfByte<TteZuFolderFilter>(uint8_t(Int()));
    } else if (Name == "class") {
      FMailClass = SetOfByte<TteZuMailClass>(uint8_t(Int()));
    } else if (Name == "direction") {
      FDirection = SetOfByte<TteMdoDirection>(uint8_t(Int()));
    } else if (Name == "status") {
      FStatusFlags = SetOfByte<TteZuStatusFlags>(uint8_t(Int()));
    } else if (Name == "recipient") {
      FRecipientType = SetOfByte<TteZuRecipientType>(uint8_t(Int()));
    } else if (Name == "age") {
      FAgeInDays = int32_t(Int());
      CalcAgeLimit();
    } else if (Name == "age_text") {
      SetAgeText(Utf8ToUtf16(Child.child_value()));
    } else if (Name == "identity") {
      FIdentity = int8_t(Int());
    }
  }
}

void TActFilterLogic::Reset() {
  // Set directly and not through SetEnabled, which would record the previous state in FWasDisabled
  // and read the clock again.
  FEnabled = false;
  FFolderFilter.Clear();
  FMailClass.Clear();
  FDirection.Clear();
  FStatusFlags.Clear();
  FRecipientType.Clear();
  FAgeInDays = 0;
  FAgeFrom = 0;
  FAgeTo = 0;
  FIdentity = 0;
  FIsLoading = false;
  FWasDisabled = false;
  CalcAgeLimit();
  SetAgeText(u"");
}

void TActFilterLogic::SetAgeTextHooks(std::function<std::u16string()> Get,
                                      std::function<void(const std::u16string&)> Set) {
  FAgeTextGet = std::move(Get);
  FAgeTextSet = std::move(Set);
}

// With a getter hooked in, its text wins; FAgeText holds what SetAgeText last received and may
// differ from it.
std::u16string TActFilterLogic::AgeText() const { return FAgeTextGet ? FAgeTextGet() : FAgeText; }

// Changes the text only; FAgeInDays has to be set separately.
void TActFilterLogic::SetAgeText(const std::u16string& Text) {
  FAgeText = Text;
  if (FAgeTextSet) FAgeTextSet(Text);
}

// ---- The age box's entries --------------------------------------------------------------------

const char16_t* TActFilterLogic::AgeEntryText(int Index) {
  return Index >= 0 && Index < C_AgeEntryCount ? C_AgeEntries[Index].Text : u"";
}

// Any index outside the table also gives 1825, including the -1 of a failed LookupAgeEntry, so
// that result must be checked before it is passed on.
int32_t TActFilterLogic::AgeEntryDays(int Index) {
  return Index >= 0 && Index <= 18 ? C_AgeEntries[Index].Days : 1825;
}

// Finds the entry that begins with the typed text, blanks ignored and case respected: "2weeks" and
// "2 w" both give index 8, 14 days, while "2W" gives -1.
int TActFilterLogic::LookupAgeEntry(std::u16string_view Text) {
  const std::u16string Typed = WithoutBlanks(Text);
  // A digit alone would fit several units, such as "1" for a day, week, month or year; with the
  // unit's first letter the entry is unique.
  if (Typed.size() < 2) return -1;
  for (int i = 0; i < C_AgeEntryCount; ++i) {
    const std::u16string Entry = WithoutBlanks(C_AgeEntries[i].Text);
    if (Entry.compare(0, Typed.size(), Typed) == 0 && Entry.size() >= Typed.size()) return i;
  }
  return -1;
}
