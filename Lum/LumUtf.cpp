#include "Lum/LumUtf.h"

#include <unicode/ustring.h>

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
