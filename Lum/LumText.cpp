/*
 * Trims, compares, splits and escapes text unit by unit, and decodes whole characters with ICU
 * where bytes are not enough. The functions return new strings and share no state. LumHarmlessName
 * and LumFileNameExtension both walk a name through ForEachCodePoint and use the same test for
 * hidden characters, so what the one replaces the other drops. LumSameTextNoCase converts to
 * UTF-16 first, the form the ICU comparison takes.
 */
#include "Lum/LumText.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Lum/LumUtf.h"
#include "Platform/PlatText.h"

namespace {

char LowerByte(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }
char UpperByte(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }
char16_t LowerUnit(char16_t C) {
  return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C - u'A' + u'a') : C;
}

// Compared as unsigned: where char is signed, the bytes of a multi-byte character are negative and
// would be trimmed as blanks.
bool IsBlankOrControl(char C) { return static_cast<unsigned char>(C) <= 0x20; }

// Bytes from 0x80 up are not control bytes here, since in UTF-8 they are parts of characters.
bool IsControlByte(char C) {
  const auto U = static_cast<unsigned char>(C);
  return U < 0x20 || U == 0x7F;
}

// What a name from outside must not hold as it stands: what does not show, or steers how the
// rest shows.
bool IsHiddenInName(UChar32 C) {
  const int8_t T = u_charType(C);
  // The property test adds characters whose category alone does not give them away, such as
  // variation selectors, which are nonspacing marks.
  return T == U_CONTROL_CHAR || T == U_FORMAT_CHAR || T == U_LINE_SEPARATOR ||
         T == U_PARAGRAPH_SEPARATOR || u_hasBinaryProperty(C, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// The code points of UTF-8 text, each ill-formed byte as a negative value.
template <typename F>
void ForEachCodePoint(std::string_view S, F&& Each) {
  const auto* P = reinterpret_cast<const uint8_t*>(S.data());
  const int32_t Length = static_cast<int32_t>(std::min<size_t>(S.size(), INT32_MAX));
  for (int32_t I = 0; I < Length;) {
    const int32_t Start = I;
    UChar32 C = 0;
    U8_NEXT(P, I, Length, C);
    // The source bytes go along with the code point, so a caller can copy a character without
    // encoding it again.
    Each(C, S.substr(static_cast<size_t>(Start), static_cast<size_t>(I - Start)));
  }
}

}  // namespace

std::string LumLowerAscii(std::string_view S) {
  std::string Out(S);
  for (char& C : Out) C = LowerByte(C);
  return Out;
}

std::string LumUpperAscii(std::string_view S) {
  std::string Out(S);
  for (char& C : Out) C = UpperByte(C);
  return Out;
}

std::string LumTrim(std::string_view S) { return LumTrimRight(LumTrimLeft(S)); }

std::string LumTrimLeft(std::string_view S) {
  size_t B = 0;
  while (B < S.size() && IsBlankOrControl(S[B])) ++B;
  return std::string(S.substr(B));
}

std::string LumTrimRight(std::string_view S) {
  size_t E = S.size();
  while (E > 0 && IsBlankOrControl(S[E - 1])) --E;
  return std::string(S.substr(0, E));
}

std::u16string LumTrim(std::u16string_view S) {
  // Both loops stop where B meets E, so a text of blanks alone gives an empty result.
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return std::u16string(S.substr(B, E - B));
}

bool LumSameTextAscii(std::string_view A, std::string_view B) {
  return TPlatText::SameIgnoringCase(A, B);
}

bool LumSameTextAscii(std::u16string_view A, std::u16string_view B) {
  // ASCII case never changes the length, so texts of different length cannot be equal.
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerUnit(A[I]) != LowerUnit(B[I])) return false;
  return true;
}

// Letters are compared in lower case, so "_" (0x5F) sorts before both "A" and "a" (0x61). The
// unsigned bytes put non-ASCII text after ASCII.
int LumCompareTextAscii(std::string_view A, std::string_view B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const auto X = static_cast<unsigned char>(LowerByte(A[I]));
    const auto Y = static_cast<unsigned char>(LowerByte(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  // With the common part equal, the shorter text sorts first: "ab" before "ABC".
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool LumStartsWithNoCase(std::string_view S, std::string_view Prefix) {
  return S.size() >= Prefix.size() && LumSameTextAscii(S.substr(0, Prefix.size()), Prefix);
}

bool LumSameTextNoCase(std::string_view A, std::string_view B) {
  // Lengths are not compared first, because folding can change them: "ß" becomes "ss".
  const std::u16string WA = Utf8ToUtf16(std::string(A)), WB = Utf8ToUtf16(std::string(B));
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t R = u_strCaseCompare(reinterpret_cast<const UChar*>(WA.data()),
                                     static_cast<int32_t>(WA.size()),
                                     reinterpret_cast<const UChar*>(WB.data()),
                                     static_cast<int32_t>(WB.size()), U_FOLD_CASE_DEFAULT, &Status);
  // An ICU error counts as not equal.
  return U_SUCCESS(Status) && R == 0;
}

// "a\r\nb\n" gives "a", "b" and an empty line; with AsStringList only "a" and "b".
std::vector<std::string> LumSplitLines(std::string_view Text, bool AsStringList) {
  std::vector<std::string> Lines;
  std::string Line;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r' || C == '\n') {
      Lines.push_back(std::move(Line));
      // A moved-from string has no defined content, so it is cleared before it collects the next
      // line.
      Line.clear();
      // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
    } else {
      Line += C;
    }
  }
  if (!AsStringList || !Line.empty()) Lines.push_back(std::move(Line));
  return Lines;
}

namespace {

// Each delimiter closes the current word and the end of the text closes the last one. ",a,,b" cut
// at "," gives "a" and "b"; with KeepEmpty it gives "", "a", "" and "b".
template <typename TChar>
std::vector<std::basic_string<TChar>> SplitWords(std::basic_string_view<TChar> Text,
                                                 std::basic_string_view<TChar> Delimiters,
                                                 bool KeepEmpty) {
  std::vector<std::basic_string<TChar>> Words;
  std::basic_string<TChar> Word;
  for (TChar C : Text) {
    if (Delimiters.find(C) == std::basic_string_view<TChar>::npos) {
      Word += C;
      continue;
    }
    if (KeepEmpty || !Word.empty()) Words.push_back(std::move(Word));
    Word.clear();
  }
  if (KeepEmpty || !Word.empty()) Words.push_back(std::move(Word));
  return Words;
}

}  // namespace

std::vector<std::string> LumSplitWords(std::string_view Text, std::string_view Delimiters,
                                       bool KeepEmpty) {
  return SplitWords(Text, Delimiters, KeepEmpty);
}

std::vector<std::u16string> LumSplitWords(std::u16string_view Text,
                                          std::u16string_view Delimiters) {
  return SplitWords(Text, Delimiters, false);
}

std::string LumEscapeControlBytes(std::string_view Text, bool KeepLayout) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    const bool Layout = C == '\t' || C == '\n' || C == '\r';
    if (!IsControlByte(C) || (KeepLayout && Layout)) {
      Out += C;
      continue;
    }
    const auto U = static_cast<unsigned char>(C);
    Out += "\\x";
    // The high four bits come first: 0x1B is written as "1" and then "B".
    Out += Hex[U >> 4];
    Out += Hex[U & 0x0F];
  }
  return Out;
}

bool LumHasControlByte(std::string_view Text) {
  return std::any_of(Text.begin(), Text.end(), IsControlByte);
}

std::string LumHarmlessName(std::string_view Name) {
  std::string Out;
  Out.reserve(Name.size());
  ForEachCodePoint(Name, [&Out](UChar32 C, std::string_view Bytes) {
    // The replacement literal is U+FFFD in UTF-8. It is neither ill-formed nor hidden, so a later
    // pass copies it as it is.
    if (C < 0 || IsHiddenInName(C))
      Out += "\xEF\xBF\xBD";
    else
      Out += Bytes;
  });
  return Out;
}

// "A.JPG. " loses its blank and its last dot, the rest after the last dot is "JPG", and folding
// gives "jpg".
std::string LumFileNameExtension(std::string_view Name) {
  std::u16string Seen;
  ForEachCodePoint(Name, [&Seen](UChar32 C, std::string_view) {
    if (C < 0 || C == 0xFFFD || IsHiddenInName(C)) return;
    if (U_IS_BMP(C)) {
      Seen += static_cast<char16_t>(C);
    } else {
      // Characters beyond the BMP need two UTF-16 units, a lead and a trail surrogate.
      Seen += static_cast<char16_t>(U16_LEAD(C));
      Seen += static_cast<char16_t>(U16_TRAIL(C));
    }
  });
  while (!Seen.empty() && (Seen.back() == u'.' || u_isUWhiteSpace(Seen.back()))) Seen.pop_back();
  const size_t Dot = Seen.rfind(u'.');
  // In "a.b/c" a separator follows the last dot, so that dot belongs to a directory and there is
  // no extension.
  if (Dot == std::u16string::npos || Seen.find_first_of(u"/\\", Dot) != std::u16string::npos) return {};
  const std::u16string Ext = Seen.substr(Dot + 1);
  UErrorCode Status = U_ZERO_ERROR;
  // Full case folding can turn one unit into up to three. The extra one leaves room for the
  // terminator and keeps the buffer from being empty.
  std::u16string Folded(Ext.size() * 3 + 1, u'\0');
  const int32_t N = u_strFoldCase(reinterpret_cast<UChar*>(Folded.data()), static_cast<int32_t>(Folded.size()),
                                  reinterpret_cast<const UChar*>(Ext.data()), static_cast<int32_t>(Ext.size()),
                                  U_FOLD_CASE_DEFAULT, &Status);
  // If folding fails, the extension still comes back in ASCII lower case.
  if (U_FAILURE(Status)) return LumLowerAscii(Utf16ToUtf8(Ext));
  Folded.resize(static_cast<size_t>(N));
  return Utf16ToUtf8(Folded);
}
