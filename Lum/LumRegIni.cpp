/*
 * Holds typed settings that live in a registry-like store, with conversion between value kinds, a
 * text form for GUIDs, and ordered lists of settings. A get goes through InternalGet, which fills
 * the cached value from the store when it is empty. A set goes through InternalSet, which only
 * parks a pending value; Write sends that to the store and then makes it the cached one. Entry
 * operations that touch changeable state hold the entry's recursive lock, so they may call one
 * another. Failures inside them are caught and raised again with the value name and sub-key, while
 * list operations work on a copy of the pointers.
 */
#include "Lum/LumRegIni.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"

namespace {

const char* const C_TypeConversionError = "Type conversion error.";
const char* const C_RegIniNotAssigned = "RegIni class not assigned.";
// In both messages argument 0 is the value name and argument 1 the sub-key, the order in which
// RaiseReadError and RaiseWriteError pass them.
const char* const C_ReadError =
    "Error reading configuration parameter \"%0:s\" for subkey \"%1:s\".";
const char* const C_WriteError =
    "Error writing configuration parameter \"%0:s\" for subkey \"%1:s\".";

// Being noreturn, it can stand as the last statement of functions that must return a value.
[[noreturn]] void ThrowConversion() { throw EConvertError(C_TypeConversionError); }

double TextToDouble(const std::string& Text) {
  std::string T = LumTrim(Text);
  double V = 0;
  // The number must fill the whole trimmed text: "1.5" gives 1.5, while "12abc" stops at "a", End
  // falls short and the conversion fails. from_chars ignores the locale, so the decimal separator
  // is always a point.
  auto [End, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
  if (T.empty() || Ec != std::errc() || End != T.data() + T.size()) ThrowConversion();
  return V;
}

int32_t TextToInteger(const std::string& Text) {
  std::string T = LumTrim(Text);
  int32_t V = 0;
  // Whole numbers only: "3.7" stops at the point and raises, it is not rounded. A number beyond 32
  // bits raises through Ec.
  auto [End, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
  if (T.empty() || Ec != std::errc() || End != T.data() + T.size()) ThrowConversion();
  return V;
}

// Doubles become integers rounded to the nearest, halves to even, as the original platform's
// variants round; a value outside the 32-bit range does not convert.
int64_t DoubleToInt64(double V, int64_t Min, int64_t Max) {
  // NaN compares false with both bounds below and would slip through the range check into an
  // undefined cast, so it is turned away first.
  if (!std::isfinite(V)) ThrowConversion();
  // With the default rounding mode, 2.5 gives 2 and 3.5 gives 4. The range is checked after
  // rounding, so 2147483647.4 still fits a signed 32-bit target and 2147483647.5 does not.
  double R = std::nearbyint(V);
  if (R < double(Min) || R > double(Max)) ThrowConversion();
  return static_cast<int64_t>(R);
}

}  // namespace

// ---- TLumRegIniValue ----

int32_t TLumRegIniValue::VarType() const {
  // The cases follow the order of the alternatives in TData; reordering the variant means
  // renumbering them here.
  switch (FData.index()) {
    case 1:
      return varInteger;
    case 2:
      return varDate;
    case 3:
      return varBoolean;
    case 4:
      return varLongWord;
    case 5:
      return varString;
    default:
      return varEmpty;
  }
}

TLumRegIniValue TLumRegIniValue::ConvertTo(int32_t Target) const {
  // A value already of the target kind is returned untouched, so a text stays exactly as it is,
  // untrimmed. An empty value raises even when the target is varEmpty.
  if (VarType() == Target && !IsEmpty()) return *this;
  if (IsEmpty()) ThrowConversion();
  // Every source kind as a number first (texts excepted), then into the target.
  switch (Target) {
    case varInteger:
      if (auto* S = std::get_if<std::string>(&FData)) return Integer(TextToInteger(*S));
      if (auto* B = std::get_if<bool>(&FData)) return Integer(*B ? -1 : 0);
      if (auto* D = std::get_if<double>(&FData))
        return Integer(static_cast<int32_t>(DoubleToInt64(*D, INT32_MIN, INT32_MAX)));
      // The 32 bits are kept and only reread as signed: colour 0xFFFFFFFF becomes -1, and the
      // varLongWord case turns -1 back into 0xFFFFFFFF.
      if (auto* C = std::get_if<uint32_t>(&FData)) return Integer(static_cast<int32_t>(*C));
      break;
    case varLongWord:
      if (auto* S = std::get_if<std::string>(&FData))
        return Color(static_cast<uint32_t>(TextToInteger(*S)));
      // All bits set is the unsigned form of -1, so true gives the same bits here as it does for
      // varInteger.
      if (auto* B = std::get_if<bool>(&FData)) return Color(*B ? 0xFFFFFFFFu : 0u);
      // The range covers signed and unsigned 32-bit numbers together: -1.0 passes and wraps to
      // 0xFFFFFFFF, and 4294967295.0 gives the same colour.
      if (auto* D = std::get_if<double>(&FData))
        return Color(static_cast<uint32_t>(DoubleToInt64(*D, INT32_MIN, UINT32_MAX)));
      if (auto* I = std::get_if<int32_t>(&FData)) return Color(static_cast<uint32_t>(*I));
      break;
    case varDate:
      if (auto* S = std::get_if<std::string>(&FData)) return DateTime(TextToDouble(*S));
      if (auto* B = std::get_if<bool>(&FData)) return DateTime(*B ? -1.0 : 0.0);
      if (auto* I = std::get_if<int32_t>(&FData)) return DateTime(double(*I));
      if (auto* C = std::get_if<uint32_t>(&FData)) return DateTime(double(*C));
      break;
    case varBoolean:
      if (auto* S = std::get_if<std::string>(&FData)) {
        std::string T = LumTrim(*S);
        // The words are tried before the number, since TextToDouble would raise on them. Other
        // texts count by value: "0" is false, "0.5" is true.
        if (LumSameTextAscii(T, "true")) return Boolean(true);
        if (LumSameTextAscii(T, "false")) return Boolean(false);
        return Boolean(TextToDouble(T) != 0);
      }
      if (auto* I = std::get_if<int32_t>(&FData)) return Boolean(*I != 0);
      if (auto* D = std::get_if<double>(&FData)) return Boolean(*D != 0);
      if (auto* C = std::get_if<uint32_t>(&FData)) return Boolean(*C != 0);
      break;
    case varString:
      if (auto* I = std::get_if<int32_t>(&FData)) return String(std::to_string(*I));
      if (auto* C = std::get_if<uint32_t>(&FData)) return String(std::to_string(*C));
      if (auto* B = std::get_if<bool>(&FData)) return String(*B ? "True" : "False");
      if (auto* D = std::get_if<double>(&FData)) return String(TStRegIni::DateTimeToIniText(*D));
      break;
    default:
      break;
  }
  // Reached for an unknown target code, as every held kind returns in its case above.
  ThrowConversion();
}

int32_t TLumRegIniValue::AsInteger() const {
  if (auto* V = std::get_if<int32_t>(&FData)) return *V;
  ThrowConversion();
}

double TLumRegIniValue::AsDateTime() const {
  if (auto* V = std::get_if<double>(&FData)) return *V;
  ThrowConversion();
}

bool TLumRegIniValue::AsBoolean() const {
  if (auto* V = std::get_if<bool>(&FData)) return *V;
  ThrowConversion();
}

uint32_t TLumRegIniValue::AsColor() const {
  if (auto* V = std::get_if<uint32_t>(&FData)) return *V;
  ThrowConversion();
}

const std::string& TLumRegIniValue::AsString() const {
  if (auto* V = std::get_if<std::string>(&FData)) return *V;
  ThrowConversion();
}

// ---- TLumGuid ----

std::string TLumGuid::ToString() const {
  char Buf[40];
  // The text takes 38 characters and the closing zero one more, so 40 bytes hold it.
  std::snprintf(Buf, sizeof Buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3,
                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return Buf;
}

TLumGuid TLumGuid::FromString(const std::string& Text) {
  // {8-4-4-4-12}: 38 characters with the braces and hyphens at fixed places.
  if (Text.size() != 38 || Text[0] != '{' || Text[37] != '}' || Text[9] != '-' || Text[14] != '-' ||
      Text[19] != '-' || Text[24] != '-')
    ThrowConversion();
  // Reads Len hexadecimal digits at Pos. A group that ends early, such as "12G4", leaves End short
  // of the group and raises.
  auto Hex = [&Text](size_t Pos, size_t Len) -> uint64_t {
    uint64_t V = 0;
    auto [End, Ec] = std::from_chars(Text.data() + Pos, Text.data() + Pos + Len, V, 16);
    if (Ec != std::errc() || End != Text.data() + Pos + Len) ThrowConversion();
    // from_chars takes no sign, but a "-" inside a group must not pass either.
    for (size_t I = Pos; I < Pos + Len; ++I)
      if (!std::isxdigit(static_cast<unsigned char>(Text[I]))) ThrowConversion();
    return V;
  };
  TLumGuid G;
  G.D1 = static_cast<uint32_t>(Hex(1, 8));
  G.D2 = static_cast<uint16_t>(Hex(10, 4));
  G.D3 = static_cast<uint16_t>(Hex(15, 4));
  G.D4[0] = static_cast<uint8_t>(Hex(20, 2));
  G.D4[1] = static_cast<uint8_t>(Hex(22, 2));
  // The last group starts at 25 with two digits a byte: I = 5 reads positions 35 and 36, just
  // before the closing brace at 37.
  for (size_t I = 0; I < 6; ++I) G.D4[2 + I] = static_cast<uint8_t>(Hex(25 + 2 * I, 2));
  return G;
}

// ---- TLumRegIniEntry ----

TLumRegIniEntry::TLumRegIniEntry(const std::string& SubKey, const std::string& Name,
                                 int32_t ValueType, const TLumRegIniValue& DefaultValue,
                                 TStRegIni* RegIni)
    : FSubKey(SubKey),
      FName(Name),
      FValueType(ValueType),
      FDefaultValue(DefaultValue),
      FRegIni(RegIni) {}

std::string TLumRegIniEntry::SubKey() const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return FSubKey;
}

void TLumRegIniEntry::SetSubKey(const std::string& Value) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  FSubKey = Value;
}

std::string TLumRegIniEntry::Name() const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return FName;
}

void TLumRegIniEntry::SetName(const std::string& Value) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  FName = Value;
}

// Needs no lock: the default is const and set only by the constructor.
TLumRegIniValue TLumRegIniEntry::DefaultValue() const { return FDefaultValue; }

TLumRegIniValue TLumRegIniEntry::Value() const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return FValue;
}

// A store given by the caller wins over the entry's own; with neither, the operation raises.
TStRegIni& TLumRegIniEntry::ChosenStore(TStRegIni* RegIni) const {
  if (RegIni) return *RegIni;
  if (!FRegIni) throw ELumError(C_RegIniNotAssigned);
  return *FRegIni;
}

// Called from catch blocks, so the failure is still the current exception when the handler runs;
// ELumError then takes its place. The caller must hold FLock, because FSubKey is read here
// directly.
void TLumRegIniEntry::RaiseReadError(const std::string& Name) const {
  TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultMessage);
  throw ELumError(Format(C_ReadError, {Name, FSubKey}));
}

void TLumRegIniEntry::RaiseWriteError(const std::string& Name) const {
  TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultMessage);
  throw ELumError(Format(C_WriteError, {Name, FSubKey}));
}

TLumRegIniValue TLumRegIniEntry::ReadFromStore(TStRegIni& Store, const std::string& Name) const {
  // The default is converted only when the value is absent and the default is needed: an
  // entry without a usable default (an empty one) still reads a stored value.
  TLumRegIniValue Default;
  // The default may be of another kind: the text "5" serves an integer entry as 5.
  try {
    Default = FDefaultValue.ConvertTo(FValueType);
  } catch (const EConvertError&) {
    // An unusable default matters only if the store has nothing to answer with. When the value
    // exists, Default stays empty and the reads below pass a plain 0, false or empty text as their
    // default argument.
    if (!Store.ValueExists(FSubKey, Name)) throw;
  }
  switch (FValueType) {
    case varInteger:
      return TLumRegIniValue::Integer(
          Store.ReadInteger(FSubKey, Name, Default.IsEmpty() ? 0 : Default.AsInteger()));
    case varLongWord:
      // The store call takes signed integers, so a colour travels as the same 32 bits: 0xFF000000
      // goes in as -16777216 and is cast back on return.
      return TLumRegIniValue::Color(static_cast<uint32_t>(Store.ReadInteger(
          FSubKey, Name, Default.IsEmpty() ? 0 : static_cast<int32_t>(Default.AsColor()))));
    case varDate:
      return TLumRegIniValue::DateTime(
          Store.ReadDateTime(FSubKey, Name, Default.IsEmpty() ? 0.0 : Default.AsDateTime()));
    case varBoolean:
      return TLumRegIniValue::Boolean(
          Store.ReadBoolean(FSubKey, Name, Default.IsEmpty() ? false : Default.AsBoolean()));
    case varString:
      return TLumRegIniValue::String(
          Store.ReadString(FSubKey, Name, Default.IsEmpty() ? std::string() : Default.AsString()));
    default:
      ThrowConversion();
  }
}

// Nothing is converted here: Value must already be of the entry's kind, or its accessor raises
// before the store is called.
void TLumRegIniEntry::WriteToStore(TStRegIni& Store, const std::string& Name,
                                   const TLumRegIniValue& Value) const {
  switch (FValueType) {
    case varInteger:
      Store.WriteInteger(FSubKey, Name, Value.AsInteger());
      break;
    case varLongWord:
      Store.WriteInteger(FSubKey, Name, static_cast<int32_t>(Value.AsColor()));
      break;
    case varDate:
      Store.WriteDateTime(FSubKey, Name, Value.AsDateTime());
      break;
    case varBoolean:
      Store.WriteBoolean(FSubKey, Name, Value.AsBoolean());
      break;
    case varString:
      Store.WriteString(FSubKey, Name, Value.AsString());
      break;
    default:
      ThrowConversion();
  }
}

TLumRegIniValue TLumRegIniEntry::InternalGet(int32_t ValueType) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  try {
    // The kind must match exactly; asking an integer entry for text raises instead of converting.
    if (ValueType != FValueType) ThrowConversion();
    // Only an empty cache leads to a store read, so later changes in the store go unseen until
    // Read or Clear. The pending value plays no part.
    if (FValue.IsEmpty()) {
      if (!FRegIni) throw ELumError(C_RegIniNotAssigned);
      FValue = ReadFromStore(*FRegIni, FName);
    }
    return FValue;
  } catch (...) {
    RaiseReadError(FName);
  }
}

void TLumRegIniEntry::InternalSet(int32_t ValueType, const TLumRegIniValue& Value) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  try {
    if (ValueType != FValueType) ThrowConversion();
    FNewValue = Value;
  } catch (...) {
    RaiseWriteError(FName);
  }
}

int32_t TLumRegIniEntry::AsInteger() {
  // Only the answer is clamped; the cache keeps the raw number. With a range of 1 to 10 and 50 in
  // the store this gives 10, and setting 10 afterwards still counts as a change against the cached
  // 50.
  const int32_t Value = InternalGet(varInteger).AsInteger();
  std::lock_guard<std::recursive_mutex> G(FLock);
  return FHasRange ? std::clamp(Value, FRangeMin, FRangeMax) : Value;
}

void TLumRegIniEntry::SetIntegerRange(int32_t Min, int32_t Max) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  FHasRange = true;
  // std::clamp needs its lower bound first, so bounds given as 10 and 1 are put in order.
  FRangeMin = std::min(Min, Max);
  FRangeMax = std::max(Min, Max);
}
bool TLumRegIniEntry::AsBoolean() { return InternalGet(varBoolean).AsBoolean(); }
double TLumRegIniEntry::AsDateTime() { return InternalGet(varDate).AsDateTime(); }
uint32_t TLumRegIniEntry::AsColor() { return InternalGet(varLongWord).AsColor(); }
std::string TLumRegIniEntry::AsString() { return InternalGet(varString).AsString(); }

char16_t TLumRegIniEntry::AsChar() {
  std::u16string Text = Utf8ToUtf16(AsString());
  return Text.empty() ? u'\0' : Text[0];
}

TLumGuid TLumRegIniEntry::AsGuid() {
  // Held across both steps, so that FName in an error message belongs to the text that was read.
  std::lock_guard<std::recursive_mutex> G(FLock);
  // Stands outside the try block: a failed read has already been reported by InternalGet and would
  // otherwise be reported twice.
  std::string Text = AsString();
  try {
    return TLumGuid::FromString(Text);
  } catch (...) {
    RaiseReadError(FName);
  }
}

void TLumRegIniEntry::SetAsInteger(int32_t Value) {
  InternalSet(varInteger, TLumRegIniValue::Integer(Value));
}
void TLumRegIniEntry::SetAsBoolean(bool Value) {
  InternalSet(varBoolean, TLumRegIniValue::Boolean(Value));
}
void TLumRegIniEntry::SetAsDateTime(double Value) {
  InternalSet(varDate, TLumRegIniValue::DateTime(Value));
}
void TLumRegIniEntry::SetAsColor(uint32_t Value) {
  InternalSet(varLongWord, TLumRegIniValue::Color(Value));
}
void TLumRegIniEntry::SetAsString(const std::string& Value) {
  InternalSet(varString, TLumRegIniValue::String(Value));
}
void TLumRegIniEntry::SetAsChar(char16_t Value) {
  // The character 0 stands for no character, as AsChar answers it for an empty text.
  InternalSet(varString, TLumRegIniValue::String(
                             Value == 0 ? std::string() : Utf16ToUtf8(std::u16string(1, Value))));
}
void TLumRegIniEntry::SetAsGuid(const TLumGuid& Value) {
  InternalSet(varString, TLumRegIniValue::String(Value.ToString()));
}

void TLumRegIniEntry::Read(TStRegIni* RegIni) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  try {
    // The cache is assigned only after the read succeeds, so a failure leaves the old value in
    // place.
    FValue = ReadFromStore(ChosenStore(RegIni), FName);
  } catch (...) {
    RaiseReadError(FName);
  }
}

void TLumRegIniEntry::Write(TStRegIni* RegIni) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  if (FNewValue.IsEmpty()) return;
  try {
    WriteToStore(ChosenStore(RegIni), FName, FNewValue);
  } catch (...) {
    RaiseWriteError(FName);
  }
  // Reached only after a successful store write, since RaiseWriteError does not return; a failed
  // value stays pending and can be written again.
  FValue = std::move(FNewValue);
  // A moved-from variant still holds its old kind, so without this reset the entry would go on
  // counting as pending.
  FNewValue = TLumRegIniValue();
}

void TLumRegIniEntry::WriteIfChanged(TStRegIni* RegIni) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // Write takes FLock a second time, which works because the mutex is recursive.
  if (IsChanged()) Write(RegIni);
}

void TLumRegIniEntry::Undo() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  FNewValue = TLumRegIniValue();
}

void TLumRegIniEntry::Clear() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // With the cache empty, the next typed get reads the store again; Undo, in contrast, keeps the
  // cache.
  FValue = TLumRegIniValue();
  FNewValue = TLumRegIniValue();
}

bool TLumRegIniEntry::Exists() {
  std::lock_guard<std::recursive_mutex> G(FLock);
  try {
    // Looks only in the entry's own store; an entry without one answers false.
    return FRegIni && FRegIni->GetDataInfo(FSubKey, FName).Size > 0;
  } catch (...) {
    return false;
  }
}

bool TLumRegIniEntry::IsChanged() const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // Nothing is read to decide this: a value set before the first read counts as changed even if
  // the store holds the same one.
  return !FNewValue.IsEmpty() && (FValue.IsEmpty() || !(FNewValue == FValue));
}

void TLumRegIniEntry::SetStrings(const std::vector<std::string>& List) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // Items past the 21st are left out without an error.
  const int Count = static_cast<int>(std::min<size_t>(List.size(), C_MaxStrings));
  std::string Name;
  try {
    TStRegIni& Store = ChosenStore(nullptr);
    for (int I = 0; I < Count; ++I) {
      Name = FName + std::to_string(I);
      // Items are converted and written one by one. If one does not convert, the earlier ones are
      // already stored, and the message names the numbered value that failed.
      TLumRegIniValue Item = TLumRegIniValue::String(List[I]).ConvertTo(FValueType);
      WriteToStore(Store, Name, Item);
      FValue = Item;
      FNewValue = TLumRegIniValue();
    }
    // The numbered values past the new end belong to an older, longer list.
    for (int I = Count; I < C_MaxStrings; ++I) {
      Name = FName + std::to_string(I);
      Store.DeleteValue(FSubKey, Name);
    }
  } catch (...) {
    // Name is still empty when ChosenStore itself raised; the message then falls back to the
    // entry's name.
    RaiseWriteError(Name.empty() ? FName : Name);
  }
}

void TLumRegIniEntry::GetStrings(std::vector<std::string>& List) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  std::string Name;
  try {
    TStRegIni& Store = ChosenStore(nullptr);
    for (int I = 0; I < C_MaxStrings; ++I) {
      Name = FName + std::to_string(I);
      // Without this check ReadFromStore would answer an absent value with the default, and the
      // end of the list would go unnoticed.
      if (!Store.ValueExists(FSubKey, Name)) break;
      // Each item is read as the entry's kind and then turned into text, so a list of integers
      // comes back as decimal texts. Items appended before a failure stay in List.
      FValue = ReadFromStore(Store, Name);
      List.push_back(FValue.ConvertTo(varString).AsString());
    }
  } catch (...) {
    RaiseReadError(Name.empty() ? FName : Name);
  }
}

// ---- TLumRegIniList ----

std::vector<TLumRegIniEntry*> TLumRegIniList::Entries() const {
  // Callers loop over this copy with the list unlocked, so slow store access does not block other
  // users of the list. Entries added meanwhile are not visited, and those in the copy must stay
  // alive until the loop ends.
  std::lock_guard<std::mutex> G(FLock);
  return FItems;
}

// Entry must not be null, as the whole-list operations call it unchecked. The returned index is
// the one Get and Put take.
int TLumRegIniList::Add(TLumRegIniEntry* Entry) {
  std::lock_guard<std::mutex> G(FLock);
  FItems.push_back(Entry);
  return static_cast<int>(FItems.size()) - 1;
}

TLumRegIniEntry* TLumRegIniList::Get(int Index) const {
  std::lock_guard<std::mutex> G(FLock);
  if (Index < 0 || size_t(Index) >= FItems.size())
    throw ELumException(Format("List index out of bounds (%d)", {Index}));
  return FItems[Index];
}

void TLumRegIniList::Put(int Index, TLumRegIniEntry* Entry) {
  std::lock_guard<std::mutex> G(FLock);
  if (Index < 0 || size_t(Index) >= FItems.size())
    throw ELumException(Format("List index out of bounds (%d)", {Index}));
  // The entry that stood here is not freed; whoever replaces it must see to that.
  FItems[Index] = Entry;
}

int TLumRegIniList::Count() const {
  std::lock_guard<std::mutex> G(FLock);
  return static_cast<int>(FItems.size());
}

void TLumRegIniList::Read(TStRegIni* RegIni) {
  // The first entry that raises ends the pass: those before it have been read again, those after
  // it keep their cache.
  for (TLumRegIniEntry* E : Entries()) E->Read(RegIni);
}

void TLumRegIniList::Write(TStRegIni* RegIni) {
  // There is no rollback: entries written before a failure stay written, and the rest keep their
  // pending values.
  for (TLumRegIniEntry* E : Entries()) E->Write(RegIni);
}

void TLumRegIniList::WriteIfChanged(TStRegIni* RegIni) {
  for (TLumRegIniEntry* E : Entries()) E->WriteIfChanged(RegIni);
}

void TLumRegIniList::Undo() {
  for (TLumRegIniEntry* E : Entries()) E->Undo();
}

void TLumRegIniList::ClearValue() {
  for (TLumRegIniEntry* E : Entries()) E->Clear();
}

void TLumRegIniList::FreeData() {
  std::vector<TLumRegIniEntry*> Items;
  {
    std::lock_guard<std::mutex> G(FLock);
    // Emptying the list under the lock, before anything is deleted, keeps other threads from
    // fetching an entry that is about to go.
    Items.swap(FItems);
  }
  // Pointers obtained earlier from Get dangle after this. An entry must stand in the list only
  // once, or it would be deleted twice.
  for (TLumRegIniEntry* E : Items) delete E;
}
