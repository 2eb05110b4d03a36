/*
 * Turns a Delphi-style format and its arguments into UTF-8 text. The overloads of Format end in
 * the one that takes a pointer and a count, which walks the format once, picks an argument for
 * each specifier and passes it to a helper chosen by the type letter. The position Next links the
 * specifiers: a "*", an index and a plain specifier all move it, so the order in which the parts
 * are read matters. Numbers are first written by snprintf and then edited as decimal digits. A
 * mismatch between specifier and argument leaves through Invalid as EConvertError.
 */
#include "Lum/LumFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"

TLumFormatArg::TLumFormatArg(const std::u16string& S) : FKind(fkText), FText(Utf16ToUtf8(S)) {}
// A null pointer counts as an empty text.
TLumFormatArg::TLumFormatArg(const char16_t* S)
    : FKind(fkText), FText(S ? Utf16ToUtf8(S) : std::string()) {}

namespace {

// Being noreturn, it lets callers such as AsDouble and IntText end a branch without a value to
// return.
[[noreturn]] void Invalid(std::string_view Fmt) {
  throw EConvertError("Format '" + std::string(Fmt) + "' invalid or incompatible with argument");
}

// Inserts "," between groups of three digits of the integer part of a plain number text.
std::string GroupThousands(const std::string& S) {
  // The sign is set apart so that it is not counted as a digit of a group.
  size_t Start = (!S.empty() && S[0] == '-') ? 1 : 0;
  size_t End = S.find('.');
  if (End == std::string::npos) End = S.size();
  std::string Out = S.substr(0, Start);
  for (size_t I = Start; I < End; ++I) {
    Out += S[I];
    // Left is the number of integer digits still to come. In "1234567.89" it is 6 after the 1 and
    // 3 after the 4, which gives "1,234,567.89".
    size_t Left = End - I - 1;
    if (Left > 0 && Left % 3 == 0) Out += ',';
  }
  Out += S.substr(End);
  return Out;
}

// Fixed notation with Prec decimals. Like the original's formatting, the value is first taken
// to 18 significant decimal digits and then rounded half away from zero, so 2.5 gives "3" (the
// C library would round the exact tie to even).
std::string FixedText(double V, int Prec) {
  char Buf[400];
  if (!std::isfinite(V)) {
    std::snprintf(Buf, sizeof Buf, "%f", V);
    return Buf;
  }
  // The sign is left out here and put back at the end, once it is known whether any digit other
  // than zero remains.
  std::snprintf(Buf, sizeof Buf, "%.17e", std::fabs(V));
  std::string Digits;
  // Only digits are collected, so the separator is skipped whatever it is, and P stops on the "e"
  // in front of the exponent.
  const char* P = Buf;
  for (; *P && *P != 'e'; ++P)
    if (*P >= '0' && *P <= '9') Digits += *P;
  int Exp = std::atoi(P + 1);  // value = 0.Digits * 10^(Exp + 1)
  int IntDigits = Exp + 1;
  int Keep = IntDigits + Prec;  // significant digits that stay
  // The first digit lies more than one place past the last decimal and cannot round up into it:
  // 0.001 with one decimal has Keep -1 and becomes "0.0".
  if (Keep < 0) {
    Digits.clear();
  } else if (Keep < static_cast<int>(Digits.size())) {
    // With Keep 0 no digit stays, but the first one still decides the rounding: 0.05 with one
    // decimal carries into a new "1" and gives "0.1".
    bool Up = Digits[Keep] >= '5';
    Digits.resize(Keep);
    if (Up) {
      int I = Keep - 1;
      while (I >= 0 && Digits[I] == '9') Digits[I--] = '0';
      if (I >= 0) {
        ++Digits[I];
      } else {
        // The carry ran through every kept digit, so the number grows by one place: 9.99 with one
        // decimal keeps "99", turns it into "100" with two integer digits and gives "10.0".
        Digits.insert(Digits.begin(), '1');
        ++IntDigits;
      }
    }
  }
  // Place the decimal point: pad with zeros on either side as needed.
  std::string IntPart, FracPart;
  // Places past the collected digits are filled with zeros, so a huge value shows at most 18
  // digits of its own, or 19 after a carry.
  for (int I = 0; I < IntDigits; ++I)
    IntPart += I < static_cast<int>(Digits.size()) ? Digits[I] : '0';
  if (IntPart.empty()) IntPart = "0";
  for (int I = 0; I < Prec; ++I) {
    int Index = IntDigits + I;
    FracPart += (Index >= 0 && Index < static_cast<int>(Digits.size())) ? Digits[Index] : '0';
  }
  // A negative value that rounds to nothing loses its sign: -0.001 with two decimals is "0.00",
  // not "-0.00".
  bool Zero = IntPart.find_first_not_of('0') == std::string::npos &&
              FracPart.find_first_not_of('0') == std::string::npos;
  std::string Out = (V < 0 && !Zero) ? "-" : "";
  Out += IntPart;
  if (Prec > 0) Out += "." + FracPart;
  return Out;
}

// Delphi's ffExponent with Digits 3: "-d.dddE+ddd", Prec significant digits.
std::string ExponentText(double V, int Prec) {
  // Prec counts significant digits while the C library counts those after the point, hence the
  // minus one below. 1500 with Prec 2 is printed as "1.5E+03" and leaves as "1.5E+003".
  if (Prec < 1) Prec = 1;
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.*E", Prec - 1, V);
  std::string S = Buf;
  size_t E = S.find('E');
  if (E == std::string::npos) return S;  // inf, nan
  std::string Mant = S.substr(0, E);
  char Sign = S[E + 1];
  std::string Digits = S.substr(E + 2);
  while (Digits.size() < 3) Digits = "0" + Digits;
  while (Digits.size() > 3 && Digits[0] == '0') Digits.erase(0, 1);
  return Mant + "E" + Sign + Digits;
}

// Prec is a minimum number of digits, filled with zeros before the sign is added: -5 with
// precision 3 gives "-005".
std::string IntText(const TLumFormatArg& A, bool Unsigned, int Prec, std::string_view Fmt) {
  bool Negative = false;
  uint64_t Mag = 0;
  if (A.FKind == TLumFormatArg::fkInt) {
    if (Unsigned) {
      Mag = static_cast<uint64_t>(A.FInt);
      if (A.FInt < 0) Mag = static_cast<uint32_t>(A.FInt);  // Delphi's %u of a 32-bit value
    } else {
      Negative = A.FInt < 0;
      // Subtracting from zero in unsigned arithmetic also works for the lowest int64_t, whose
      // negation would overflow as a signed value.
      Mag = Negative ? 0 - static_cast<uint64_t>(A.FInt) : static_cast<uint64_t>(A.FInt);
    }
  } else if (A.FKind == TLumFormatArg::fkUInt) {
    Mag = A.FUInt;
  } else {
    Invalid(Fmt);
  }
  std::string Digits = std::to_string(Mag);
  if (Prec > 0 && static_cast<int>(Digits.size()) < Prec)
    Digits.insert(0, static_cast<size_t>(Prec) - Digits.size(), '0');
  return Negative ? "-" + Digits : Digits;
}

}  // namespace

std::string FloatToStrGeneral(double Value, int Precision) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  // Zero would fail the size test below and come out in scientific form as "0E0".
  if (Value == 0) return "0";
  if (Precision < 1) Precision = 1;
  if (Precision > 18) Precision = 18;
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.*E", Precision - 1, Value);
  // Decide from the rounded exponent, as the rounding may carry into a new digit.
  int Exp = std::atoi(std::string(Buf).substr(std::string(Buf).find('E') + 1).c_str());
  std::string S;
  // The exponent is that of the rounded text: 999.9 with Precision 3 is already 1.00E+03, so it
  // takes the scientific branch and gives "1E3".
  if (Exp < Precision && std::fabs(Value) >= 0.00001) {
    int Decimals = Precision - 1 - Exp;
    if (Decimals < 0) Decimals = 0;
    std::snprintf(Buf, sizeof Buf, "%.*f", Decimals, Value);
    S = Buf;
    // Zeros are trimmed only behind a point; without this test "100" would shrink to "1".
    if (S.find('.') != std::string::npos) {
      while (S.back() == '0') S.pop_back();
      if (S.back() == '.') S.pop_back();
    }
    return S;
  }
  S = Buf;
  size_t E = S.find('E');
  std::string Mant = S.substr(0, E);
  if (Mant.find('.') != std::string::npos) {
    while (Mant.back() == '0') Mant.pop_back();
    if (Mant.back() == '.') Mant.pop_back();
  }
  // Unlike ExponentText, this form drops the plus sign and the leading zeros of the exponent: 1e15
  // gives "1E15".
  std::string Sign = S[E + 1] == '-' ? "-" : "";
  std::string Digits = S.substr(E + 2);
  while (Digits.size() > 1 && Digits[0] == '0') Digits.erase(0, 1);
  return Mant + "E" + Sign + Digits;
}

std::string Format(std::string_view Fmt, std::initializer_list<TLumFormatArg> Args) {
  return Format(Fmt, Args.begin(), Args.size());
}

std::string Format(std::string_view Fmt, const TLumFormatArg* Args, size_t Count) {
  std::string Out;
  Out.reserve(Fmt.size() + 16);
  size_t Next = 0;  // the argument of the next unindexed specifier
  size_t I = 0;
  // Reads digits or a "*" at Pos and moves Pos past them. The answer -1 means that nothing was
  // there, which lets the caller tell a missing precision from a precision of 0.
  auto TakeInt = [&](size_t& Pos) -> int {
    if (Pos < Fmt.size() && Fmt[Pos] == '*') {
      ++Pos;
      if (Next >= Count) Invalid(Fmt);
      const TLumFormatArg& A = Args[Next++];
      if (A.FKind == TLumFormatArg::fkInt) return static_cast<int>(A.FInt);
      if (A.FKind == TLumFormatArg::fkUInt) return static_cast<int>(A.FUInt);
      Invalid(Fmt);
    }
    int V = -1;
    while (Pos < Fmt.size() && Fmt[Pos] >= '0' && Fmt[Pos] <= '9') {
      V = (V < 0 ? 0 : V) * 10 + (Fmt[Pos] - '0');
      // Stopping here also keeps the multiplication by ten within the range of int.
      if (V > 100000) Invalid(Fmt);
      ++Pos;
    }
    return V;
  };
  while (I < Fmt.size()) {
    char C = Fmt[I];
    if (C != '%') {
      Out += C;
      ++I;
      continue;
    }
    ++I;
    if (I >= Fmt.size()) Invalid(Fmt);
    if (Fmt[I] == '%') {
      Out += '%';
      ++I;
      continue;
    }
    // Index, or width when no ":" follows.
    size_t Digits = I;
    while (Digits < Fmt.size() && Fmt[Digits] >= '0' && Fmt[Digits] <= '9') ++Digits;
    if (Digits < Fmt.size() && Fmt[Digits] == ':') {
      int Index = TakeInt(I);
      // "%1:s %s" takes arguments 1 and 2, counted from zero; a ":" without digits means index 0.
      Next = static_cast<size_t>(Index < 0 ? 0 : Index);
      ++I;
    }
    bool Left = false;
    if (I < Fmt.size() && Fmt[I] == '-') {
      Left = true;
      ++I;
    }
    int Width = TakeInt(I);
    int Prec = -1;
    if (I < Fmt.size() && Fmt[I] == '.') {
      ++I;
      Prec = TakeInt(I);
      // A "." without digits means precision 0, so "%.f" of 2.5 gives "3".
      if (Prec < 0) Prec = 0;
    }
    if (I >= Fmt.size()) Invalid(Fmt);
    // Setting this bit turns an ASCII capital into its small letter, so "%D" and "%d" are the
    // same.
    char Type = static_cast<char>(Fmt[I] | 0x20);
    ++I;
    if (Next >= Count) Invalid(Fmt);
    // Taken only after width and precision, because each "*" uses up an argument first: "%*.*f"
    // reads width, precision and then the value.
    const TLumFormatArg& A = Args[Next++];
    std::string Piece;
    // An integer argument is refused here, not converted, so "%f" needs a double or float.
    auto AsDouble = [&]() -> double {
      if (A.FKind == TLumFormatArg::fkFloat) return A.FFloat;
      Invalid(Fmt);
    };
    switch (Type) {
      case 'd':
        Piece = IntText(A, false, Prec, Fmt);
        break;
      case 'u':
        Piece = IntText(A, true, Prec, Fmt);
        break;
      case 'x': {
        uint64_t V;
        // A negative value that fits 32 bits is shown with eight digits, so -1 gives "FFFFFFFF"; a
        // lower one shows all 64 bits.
        if (A.FKind == TLumFormatArg::fkInt)
          V = A.FInt < 0 && A.FInt >= INT32_MIN ? static_cast<uint32_t>(A.FInt)
                                                : static_cast<uint64_t>(A.FInt);
        else if (A.FKind == TLumFormatArg::fkUInt)
          V = A.FUInt;
        else
          Invalid(Fmt);
        char Buf[32];
        std::snprintf(Buf, sizeof Buf, "%llX", static_cast<unsigned long long>(V));
        Piece = Buf;
        if (Prec > 0 && static_cast<int>(Piece.size()) < Prec)
          Piece.insert(0, static_cast<size_t>(Prec) - Piece.size(), '0');
        break;
      }
      case 'f':
        Piece = FixedText(AsDouble(), Prec < 0 ? 2 : std::min(Prec, 18));
        break;
      case 'n':
      // "m" is written just like "n", without a currency sign.
      case 'm':
        Piece = GroupThousands(FixedText(AsDouble(), Prec < 0 ? 2 : std::min(Prec, 18)));
        break;
      case 'e':
        Piece = ExponentText(AsDouble(), Prec < 0 ? 15 : std::min(Prec, 18));
        break;
      case 'g':
        Piece = FloatToStrGeneral(AsDouble(), Prec < 0 ? 15 : Prec);
        break;
      case 's':
        if (A.FKind != TLumFormatArg::fkText) Invalid(Fmt);
        Piece = A.FText;
        // For a text the precision is an upper limit, not a minimum: "%.3s" of "abcdef" gives
        // "abc".
        if (Prec >= 0 && static_cast<size_t>(Prec) < Piece.size()) Piece.resize(Prec);
        break;
      case 'p': {
        if (A.FKind != TLumFormatArg::fkPointer) Invalid(Fmt);
        char Buf[32];
        // The argument's constructor stored the address in FUInt.
        std::snprintf(Buf, sizeof Buf, "%016llX", static_cast<unsigned long long>(A.FUInt));
        Piece = Buf;
        break;
      }
      default:
        Invalid(Fmt);
    }
    // Width only pads and never cuts: "%5d" of 42 puts three spaces in front, "%-5d" puts them
    // behind.
    if (Width > 0 && static_cast<int>(Piece.size()) < Width) {
      std::string Pad(static_cast<size_t>(Width) - Piece.size(), ' ');
      Piece = Left ? Piece + Pad : Pad + Piece;
    }
    Out += Piece;
  }
  return Out;
}

// Text arguments are already held in UTF-8, so the work is done there and only the result is
// converted back.
std::u16string FormatW(std::u16string_view Fmt, std::initializer_list<TLumFormatArg> Args) {
  return Utf8ToUtf16(Format(Utf16ToUtf8(Fmt), Args.begin(), Args.size()));
}
