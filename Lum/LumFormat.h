#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// One argument of Format: an integer, a floating-point number, a text or a pointer.
class TLumFormatArg {
 public:
  enum TeKind : uint8_t { fkInt, fkUInt, fkFloat, fkText, fkPointer };

  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>)
  TLumFormatArg(T V) : FKind(fkInt), FInt(V) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  TLumFormatArg(T V) : FKind(fkUInt), FUInt(V) {}
  TLumFormatArg(char C) : FKind(fkText), FText(1, C) {}
  TLumFormatArg(double V) : FKind(fkFloat), FFloat(V) {}
  TLumFormatArg(float V) : FKind(fkFloat), FFloat(V) {}
  TLumFormatArg(const char* S) : FKind(fkText), FText(S ? S : "") {}
  TLumFormatArg(std::string_view S) : FKind(fkText), FText(S) {}
  TLumFormatArg(const std::string& S) : FKind(fkText), FText(S) {}
  TLumFormatArg(const std::u16string& S);  // converted to UTF-8
  TLumFormatArg(const char16_t* S);
  TLumFormatArg(const void* P) : FKind(fkPointer), FUInt(reinterpret_cast<uintptr_t>(P)) {}

  TeKind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string FText;
};

// Formats Delphi style: "%" [index ":"] ["-"] [width] ["." precision] type, with the types
// d u e f g n m p s x (either case) and "%%" for a percent sign; index, width and precision may
// be "*" (taken from the next argument). An explicit index also moves the position of the
// following unindexed specifiers. "." is the decimal separator and "," the thousands separator
// in every locale. A specifier that does not fit its argument, or an index past the arguments,
// raises EConvertError "Format '<format>' invalid or incompatible with argument".
std::string Format(std::string_view Fmt, std::initializer_list<TLumFormatArg> Args);
std::string Format(std::string_view Fmt, const TLumFormatArg* Args, size_t Count);

// The same, for UTF-16 format texts and results.
std::u16string FormatW(std::u16string_view Fmt, std::initializer_list<TLumFormatArg> Args);

// A double in general number format with at most Precision significant digits and "." as the
// decimal separator, as Delphi's FloatToStr writes it (used for dates in SQL texts).
std::string FloatToStrGeneral(double Value, int Precision = 15);
