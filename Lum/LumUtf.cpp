/*
 * Converts text between UTF-8 and UTF-16 with ICU, and filters UTF-8 so that an XML document can
 * hold it. Both converters size their buffer for the worst case, convert once and shrink the
 * result to the length ICU reports; if ICU reports a failure, the result is empty. The filter
 * walks the bytes itself and also replaces characters that are valid Unicode but not allowed in
 * XML.
 */
#include "Lum/LumUtf.h"

#include <unicode/ustring.h>

#include <cstdint>

std::u16string Utf8ToUtf16(std::string_view S) {
  if (S.empty()) return {};
  std::u16string Out(S.size() + 1, u'\0');
  int32_t Len = 0;
  UErrorCode Status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(Out.data()), static_cast<int32_t>(Out.size()),
                       &Len, S.data(), static_cast<int32_t>(S.size()), 0xFFFD, nullptr, &Status);
  if (U_FAILURE(Status)) return {};
  Out.resize(Len);
  return Out;
}

std::string Utf16ToUtf8(std::u16string_view S) {
  if (S.empty()) return {};
  // A unit needs at most three bytes, and a surrogate pair needs four for its two units, so the
  // buffer cannot run short.
  std::string Out(S.size() * 3 + 1, '\0');
  int32_t Len = 0;
  UErrorCode Status = U_ZERO_ERROR;
  u_strToUTF8WithSub(Out.data(), static_cast<int32_t>(Out.size()), &Len,
                     reinterpret_cast<const UChar*>(S.data()), static_cast<int32_t>(S.size()),
                     0xFFFD, nullptr, &Status);
  if (U_FAILURE(Status)) return {};
  Out.resize(Len);
  return Out;
}

std::string XmlSafeUtf8(std::string_view S) {
  static constexpr char Replacement[] = "\xEF\xBF\xBD";
  std::string Out;
  Out.reserve(S.size());
  const auto* P = reinterpret_cast<const unsigned char*>(S.data());
  const size_t N = S.size();
  for (size_t I = 0; I < N;) {
    const unsigned char C = P[I];
    if (C < 0x80) {
      if (C < 0x20 && C != 9 && C != 10 && C != 13) Out += Replacement;
      else Out.push_back(static_cast<char>(C));
      ++I;
      continue;
    }
    // Lead bytes: C2..DF two bytes, E0..EF three, F0..F4 four; C0, C1 and F5..FF lead nothing.
    const size_t Len = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
    uint32_t Cp = 0;
    bool Ok = Len > 0 && I + Len <= N;
    if (Ok) {
      Cp = C & (Len == 2 ? 0x1F : Len == 3 ? 0x0F : 0x07);
      for (size_t K = 1; K < Len && Ok; ++K) {
        Ok = (P[I + K] & 0xC0) == 0x80;
        Cp = (Cp << 6) | (P[I + K] & 0x3F);
      }
    }
    // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, so it is refused. Only
    // its first byte is consumed then; the other two lead nothing and give a replacement each.
    Ok = Ok && !(Len == 3 && Cp < 0x800) && !(Len == 4 && (Cp < 0x10000 || Cp > 0x10FFFF)) &&
         !(Cp >= 0xD800 && Cp <= 0xDFFF) && Cp != 0xFFFE && Cp != 0xFFFF;
    if (Ok) {
      Out.append(S.data() + I, Len);
      I += Len;
    } else {
      Out += Replacement;
      ++I;
    }
  }
  return Out;
}
