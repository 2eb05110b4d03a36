/*
 * Gives typed access to settings kept either under a registry root or in an INI file, a choice
 * made once in the constructor. The scalar and binary readers go through ReadValue, which presents
 * an INI text as a string value, so the same code serves both stores. The parsing helpers answer
 * nothing when a text does not fit, and the readers turn that into EConvertError. The writers
 * produce the text or byte form that those helpers read back. The short forms take FLock, add
 * FCurSubKey and call the form with an explicit sub-key.
 */
#include "Lum/LumStRegIni.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <system_error>

#include "Lum/LumException.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"

namespace {

const char* const C_TypeConversionError = "Type conversion error.";

// Being noreturn, it can stand as the last statement of a reader that must return a value, without
// a dummy return after it.
[[noreturn]] void ThrowConversion() { throw EConvertError(C_TypeConversionError); }

// A whole text as a 32-bit integer: decimal, or hexadecimal with a leading "$" or "0x" as
// the original platform's StrToInt takes it.
std::optional<int32_t> TextToInteger(const std::string& Text) {
  std::string T = LumTrim(Text);
  if (T.empty()) return std::nullopt;
  bool Negative = false;
  size_t Pos = 0;
  if (T[0] == '-' || T[0] == '+') {
    Negative = T[0] == '-';
    Pos = 1;
  }
  int Base = 10;
  // For a lone sign such as "-", Pos equals the size here. compare accepts that position and sees
  // an empty piece, so the test simply fails and the length check below refuses the text.
  if (T.compare(Pos, 1, "$") == 0) {
    Base = 16;
    // The size test comes first so that a plain "0" is not read past its end and stays decimal.
    Pos += 1;
  } else if (T.size() > Pos + 1 && T[Pos] == '0' && (T[Pos + 1] == 'x' || T[Pos + 1] == 'X')) {
    Base = 16;
    Pos += 2;
  }
  // A sign or a prefix without digits ("-", "$") is not a number. "0x" ends here too, since both
  // its characters were skipped.
  if (Pos >= T.size()) return std::nullopt;
  // 64 bits wide, so that 2147483648 (the magnitude of the lowest int32_t) and $FFFFFFFF both fit
  // before the range is checked. A number too large even for this sets Ec and is refused.
  int64_t Magnitude = 0;
  auto [End, Ec] = std::from_chars(T.data() + Pos, T.data() + T.size(), Magnitude, Base);
  // from_chars stops at the first character it cannot use and still reports success, so End must
  // be compared as well: "12abc" would otherwise read as 12.
  if (Ec != std::errc() || End != T.data() + T.size()) return std::nullopt;
  int64_t V = Negative ? -Magnitude : Magnitude;
  // Hexadecimal texts name a bit pattern (colours are written so): up to 32 bits are taken.
  if (Base == 16 && !Negative && V <= int64_t(UINT32_MAX)) return static_cast<int32_t>(uint32_t(V));
  // Decimal and negative hexadecimal texts must fit the signed range. "$FFFFFFFF" has already been
  // answered as -1 above, while "4294967295" is refused here and "-$10" gives -16.
  if (V < INT32_MIN || V > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(V);
}

// The words are tried first, then any text TextToInteger accepts: "2" and "$1" are true, "0" is
// false, and "on" gives nothing.
std::optional<bool> TextToBoolean(const std::string& Text) {
  std::string T = LumTrim(Text);
  if (LumSameTextAscii(T, "true") || LumSameTextAscii(T, "yes")) return true;
  if (LumSameTextAscii(T, "false") || LumSameTextAscii(T, "no")) return false;
  if (auto I = TextToInteger(T)) return *I != 0;
  return std::nullopt;
}

std::optional<double> TextToDouble(const std::string& Text) {
  std::string T = LumTrim(Text);
  if (T.empty()) return std::nullopt;
  double V = 0;
  // from_chars ignores the locale and takes only "." as separator. "45292,5" stops at the comma
  // and is refused by the End test below, not cut to 45292.
  auto [End, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
  if (Ec != std::errc() || End != T.data() + T.size()) return std::nullopt;
  return V;
}

// Reads digit pairs in either case, the reverse of BinaryToIniText: "0A1BFF" gives 0A, 1B, FF. An
// empty text gives an empty vector and not nullopt, so data of no bytes reads back as such.
std::optional<std::vector<uint8_t>> HexToBytes(const std::string& Text) {
  std::string T = LumTrim(Text);
  if (T.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> Data;
  Data.reserve(T.size() / 2);
  for (size_t I = 0; I < T.size(); I += 2) {
    uint8_t Byte = 0;
    auto [End, Ec] = std::from_chars(T.data() + I, T.data() + I + 2, Byte, 16);
    // With a pair like "0G" from_chars succeeds after one digit; only the End test shows that the
    // second character was no digit.
    if (Ec != std::errc() || End != T.data() + I + 2) return std::nullopt;
    Data.push_back(Byte);
  }
  return Data;
}

// Takes the bytes out by shifting, lowest first, so the stored order is little-endian whatever the
// machine's own order is. 1.0 has the bits 3FF0000000000000 and is stored as six 00 bytes, then
// F0, 3F.
std::vector<uint8_t> DoubleToBytes(double Value) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, &Value, sizeof Bits);
  std::vector<uint8_t> Data(8);
  for (int I = 0; I < 8; ++I) Data[I] = static_cast<uint8_t>(Bits >> (8 * I));
  return Data;
}

// Reverse of DoubleToBytes. It indexes eight bytes without a check, so the caller must make sure
// of the size first, as ReadDateTime does.
double BytesToDouble(const std::vector<uint8_t>& Data) {
  uint64_t Bits = 0;
  for (int I = 0; I < 8; ++I) Bits |= uint64_t(Data[I]) << (8 * I);
  double Value = 0;
  std::memcpy(&Value, &Bits, sizeof Value);
  return Value;
}

void RefuseMultiStringInIni() { throw ELumError("String lists cannot be stored in an INI file."); }

}  // namespace

TStRegIni::TStRegIni(const std::string& RootName, bool IsIniFile)
    : FRootName(RootName), FIsIniFile(IsIniFile) {
  // In INI mode RootName is taken as a file name before any root name is compared, and FRoot keeps
  // its default. FIni is set in this mode only, so it may be used only where FIsIniFile is true.
  if (IsIniFile) {
    FIni = std::make_unique<TPlatIniFile>(RootName);
    return;
  }
  if (LumSameTextAscii(RootName, RIMachine)) {
    FRoot = prrLocalMachine;
  } else if (LumSameTextAscii(RootName, RICUser)) {
    FRoot = prrCurrentUser;
  } else if (LumSameTextAscii(RootName, RIUsers) || LumSameTextAscii(RootName, RIRoot)) {
    // These two names are known but not kept here, so they get a message of their own, apart from
    // that for a misspelt root.
    throw ELumError("The registry root \"" + RootName +
                    "\" is not available on this platform; only \"MACHINE\" and \"C_USERS\" are.");
  } else {
    throw ELumError("Unknown registry root \"" + RootName + "\".");
  }
}

TStRegIni::~TStRegIni() = default;

std::string TStRegIni::CurSubKey() const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // Returned as a copy, so the caller's text stays as it was when another thread sets a new
  // sub-key.
  return FCurSubKey;
}

void TStRegIni::SetCurSubKey(const std::string& SubKey) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  FCurSubKey = SubKey;
}

std::optional<std::string> TStRegIni::IniRead(const std::string& Section,
                                              const std::string& Name) const {
  return FIni->ReadString(Section, Name);
}

// ---- Keys and values ----

bool TStRegIni::KeyExists(const std::string& SubKey) const {
  // No lock is needed for the choice of store: FIsIniFile, FRoot and the FIni pointer are not
  // changed after construction. The other forms with an explicit sub-key rely on this too.
  if (FIsIniFile) return FIni->SectionExists(SubKey);
  return TPlatRegistry::KeyExists(FRoot, SubKey);
}

void TStRegIni::CreateKey(const std::string& SubKey) {
  // An INI section exists once it holds a value; there is nothing to make beforehand.
  if (!FIsIniFile) TPlatRegistry::CreateKey(FRoot, SubKey);
}

bool TStRegIni::DeleteKey(const std::string& SubKey, bool DeleteSubKeys) {
  // DeleteSubKeys has no effect here: the section named SubKey is erased whatever the flag says.
  if (FIsIniFile) return FIni->EraseSection(SubKey);
  // Held across the two tests and the deletion, so they run as one step towards other users of
  // this store's lock. A missing key answers false before its sub-keys are asked for, so the
  // refusal below concerns existing keys only.
  std::lock_guard<std::recursive_mutex> G(FLock);
  if (!TPlatRegistry::KeyExists(FRoot, SubKey)) return false;
  if (!DeleteSubKeys && !TPlatRegistry::SubKeyNames(FRoot, SubKey).empty())
    throw ELumError("The registry key \"" + SubKey + "\" has sub-keys and was not deleted.");
  return TPlatRegistry::DeleteKey(FRoot, SubKey);
}

std::vector<std::string> TStRegIni::GetSubKeys(const std::string& SubKey) const {
  if (FIsIniFile) return FIni->SectionNames();
  return TPlatRegistry::SubKeyNames(FRoot, SubKey);
}

std::vector<std::string> TStRegIni::GetValues(const std::string& SubKey) const {
  if (FIsIniFile) return FIni->ValueNames(SubKey);
  return TPlatRegistry::ValueNames(FRoot, SubKey);
}

bool TStRegIni::ValueExists(const std::string& SubKey, const std::string& Name) const {
  // Only presence counts, not the form: a text that ReadInteger would refuse still exists.
  if (FIsIniFile) return IniRead(SubKey, Name).has_value();
  return TPlatRegistry::ReadValue(FRoot, SubKey, Name).has_value();
}

TStRegIni::TStDataInfo TStRegIni::GetDataInfo(const std::string& SubKey,
                                              const std::string& Name) const {
  TStDataInfo Info;
  if (FIsIniFile) {
    if (auto Text = IniRead(SubKey, Name)) {
      Info.Kind = prkString;
      // The text is wrapped in a registry string value just to have its size counted by the same
      // DataSize as in registry mode.
      Info.Size = TPlatRegValue::String(*Text).DataSize();
    }
    return Info;
  }
  if (auto V = TPlatRegistry::ReadValue(FRoot, SubKey, Name)) {
    Info.Kind = V->Kind;
    Info.Size = V->DataSize();
  }
  return Info;
}

bool TStRegIni::DeleteValue(const std::string& SubKey, const std::string& Name) {
  if (FIsIniFile) return FIni->DeleteValue(SubKey, Name);
  return TPlatRegistry::DeleteValue(FRoot, SubKey, Name);
}

// Common entry of the scalar and binary readers. An INI text comes back as a string value, so
// their integer and binary cases are met in registry mode only.
std::optional<TPlatRegValue> TStRegIni::ReadValue(const std::string& SubKey,
                                                  const std::string& Name) const {
  if (FIsIniFile) {
    auto Text = IniRead(SubKey, Name);
    if (!Text) return std::nullopt;
    return TPlatRegValue::String(*Text);
  }
  return TPlatRegistry::ReadValue(FRoot, SubKey, Name);
}

// ---- Typed reads and writes ----

int32_t TStRegIni::ReadInteger(const std::string& SubKey, const std::string& Name,
                               int32_t Default) const {
  auto V = ReadValue(SubKey, Name);
  // Default stands for a missing value only. One that is present but does not convert leaves the
  // switch and throws, so a damaged setting is not mistaken for an unset one.
  if (!V) return Default;
  switch (V->Kind) {
    case prkInteger:
      return static_cast<int32_t>(V->Int);
    case prkString:
    case prkExpandString:
      if (auto I = TextToInteger(V->Text)) return *I;
      break;
    default:
      break;
  }
  ThrowConversion();
}

void TStRegIni::WriteInteger(const std::string& SubKey, const std::string& Name, int32_t Value) {
  if (FIsIniFile) {
    FIni->WriteString(SubKey, Name, std::to_string(Value));
    return;
  }
  // The cast keeps the bit pattern: -12 is stored as 4294967284, and the cast back in ReadInteger
  // makes it -12 again.
  TPlatRegistry::WriteValue(FRoot, SubKey, Name,
                            TPlatRegValue::Integer(static_cast<uint32_t>(Value)));
}

bool TStRegIni::ReadBoolean(const std::string& SubKey, const std::string& Name,
                            bool Default) const {
  auto V = ReadValue(SubKey, Name);
  if (!V) return Default;
  switch (V->Kind) {
    case prkInteger:
      return V->Int != 0;
    case prkString:
    case prkExpandString:
      if (auto B = TextToBoolean(V->Text)) return *B;
      break;
    default:
      break;
  }
  ThrowConversion();
}

void TStRegIni::WriteBoolean(const std::string& SubKey, const std::string& Name, bool Value) {
  if (FIsIniFile) {
    FIni->WriteString(SubKey, Name, Value ? "1" : "0");
    return;
  }
  TPlatRegistry::WriteValue(FRoot, SubKey, Name, TPlatRegValue::Integer(Value ? 1 : 0));
}

double TStRegIni::ReadDateTime(const std::string& SubKey, const std::string& Name,
                               double Default) const {
  auto V = ReadValue(SubKey, Name);
  if (!V) return Default;
  switch (V->Kind) {
    case prkBinary:
      // The size test guards BytesToDouble, which reads exactly eight bytes; binary data of
      // another length is a conversion error.
      if (V->Data.size() == 8) return BytesToDouble(V->Data);
      break;
    case prkString:
    case prkExpandString:
      if (auto D = TextToDouble(V->Text)) return *D;
      break;
    default:
      break;
  }
  ThrowConversion();
}

void TStRegIni::WriteDateTime(const std::string& SubKey, const std::string& Name, double Value) {
  if (FIsIniFile) {
    FIni->WriteString(SubKey, Name, DateTimeToIniText(Value));
    return;
  }
  TPlatRegistry::WriteValue(FRoot, SubKey, Name, TPlatRegValue::Binary(DoubleToBytes(Value)));
}

std::string TStRegIni::ReadString(const std::string& SubKey, const std::string& Name,
                                  const std::string& Default) const {
  auto V = ReadValue(SubKey, Name);
  if (!V) return Default;
  switch (V->Kind) {
    case prkString:
    case prkExpandString:
      // The text is returned untrimmed, unlike in the numeric readers, which drop surrounding
      // blanks before they parse.
      return V->Text;
    case prkInteger:
      return std::to_string(V->Int);
    default:
      break;
  }
  ThrowConversion();
}

void TStRegIni::WriteString(const std::string& SubKey, const std::string& Name,
                            const std::string& Value) {
  if (FIsIniFile) {
    FIni->WriteString(SubKey, Name, Value);
    return;
  }
  TPlatRegistry::WriteValue(FRoot, SubKey, Name, TPlatRegValue::String(Value));
}

std::vector<uint8_t> TStRegIni::ReadBinaryData(const std::string& SubKey,
                                               const std::string& Name) const {
  auto V = ReadValue(SubKey, Name);
  // A missing value and one stored with no bytes both read as empty; ValueExists tells them apart.
  if (!V) return {};
  if (V->Kind == prkBinary) return V->Data;
  // Hex text is accepted from an INI file only, where binary data has no other form. In the
  // registry a string value is refused even if it holds valid hex.
  if (FIsIniFile)
    if (auto Data = HexToBytes(V->Text)) return *Data;
  ThrowConversion();
}

void TStRegIni::WriteBinaryData(const std::string& SubKey, const std::string& Name,
                                const std::vector<uint8_t>& Data) {
  if (FIsIniFile) {
    FIni->WriteString(SubKey, Name, BinaryToIniText(Data));
    return;
  }
  TPlatRegistry::WriteValue(FRoot, SubKey, Name, TPlatRegValue::Binary(Data));
}

std::vector<std::string> TStRegIni::ReadMultiString(const std::string& SubKey,
                                                    const std::string& Name) const {
  // Must come before the registry call: in INI mode FRoot still holds its default, and the read
  // would go to the current user's registry.
  if (FIsIniFile) RefuseMultiStringInIni();
  auto V = TPlatRegistry::ReadValue(FRoot, SubKey, Name);
  if (!V) return {};
  if (V->Kind == prkMultiString) return V->Strings;
  ThrowConversion();
}

void TStRegIni::WriteMultiString(const std::string& SubKey, const std::string& Name,
                                 const std::vector<std::string>& Value) {
  // Refused before anything is written, for the same reason as in ReadMultiString.
  if (FIsIniFile) RefuseMultiStringInIni();
  TPlatRegistry::WriteValue(FRoot, SubKey, Name, TPlatRegValue::MultiString(Value));
}

// ---- Short forms on the current sub-key ----
// Each holds the lock while it takes the current sub-key and uses it, so a sub-key set by
// another thread between the two steps cannot redirect it.

bool TStRegIni::ValueExists(const std::string& Name) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  // FCurSubKey is handed on by reference, so the lock has to last until the inner call returns.
  // The number of arguments selects the overload: without FCurSubKey this would call itself.
  return ValueExists(FCurSubKey, Name);
}

TStRegIni::TStDataInfo TStRegIni::GetDataInfo(const std::string& Name) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return GetDataInfo(FCurSubKey, Name);
}

bool TStRegIni::DeleteValue(const std::string& Name) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return DeleteValue(FCurSubKey, Name);
}

int32_t TStRegIni::ReadInteger(const std::string& Name, int32_t Default) const {
  // The mutex is recursive, so a thread that already holds Lock() around SetCurSubKey and this
  // call does not block itself.
  std::lock_guard<std::recursive_mutex> G(FLock);
  return ReadInteger(FCurSubKey, Name, Default);
}

void TStRegIni::WriteInteger(const std::string& Name, int32_t Value) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  WriteInteger(FCurSubKey, Name, Value);
}

bool TStRegIni::ReadBoolean(const std::string& Name, bool Default) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return ReadBoolean(FCurSubKey, Name, Default);
}

void TStRegIni::WriteBoolean(const std::string& Name, bool Value) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  WriteBoolean(FCurSubKey, Name, Value);
}

double TStRegIni::ReadDateTime(const std::string& Name, double Default) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return ReadDateTime(FCurSubKey, Name, Default);
}

void TStRegIni::WriteDateTime(const std::string& Name, double Value) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  WriteDateTime(FCurSubKey, Name, Value);
}

std::string TStRegIni::ReadString(const std::string& Name, const std::string& Default) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return ReadString(FCurSubKey, Name, Default);
}

void TStRegIni::WriteString(const std::string& Name, const std::string& Value) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  WriteString(FCurSubKey, Name, Value);
}

std::vector<uint8_t> TStRegIni::ReadBinaryData(const std::string& Name) const {
  std::lock_guard<std::recursive_mutex> G(FLock);
  return ReadBinaryData(FCurSubKey, Name);
}

void TStRegIni::WriteBinaryData(const std::string& Name, const std::vector<uint8_t>& Data) {
  std::lock_guard<std::recursive_mutex> G(FLock);
  WriteBinaryData(FCurSubKey, Name, Data);
}

// ---- INI text forms ----

std::string TStRegIni::DateTimeToIniText(double Value) {
  char Buf[64];
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // double: 45292.5 gives "45292.5" and 45292.0 gives "45292". That is at most 24 characters, so
  // Buf has room to spare.
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, Value);
  if (Ec != std::errc()) ThrowConversion();
  // to_chars writes no terminating zero, so the string must be built from the End it returned.
  return std::string(Buf, End);
}

std::string TStRegIni::BinaryToIniText(const std::vector<uint8_t>& Data) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  Text.reserve(Data.size() * 2);
  for (uint8_t B : Data) {
    // The high half goes first, since HexToBytes reads each pair as one base 16 number: 0x1B gives
    // Digits[1] and Digits[11], "1B".
    Text += Digits[B >> 4];
    Text += Digits[B & 0x0F];
  }
  return Text;
}
