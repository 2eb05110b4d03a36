#include <cstddef>
#include <cstdint>
#include <string>

#include "ZuW/MdoHtmlToUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The last byte picks the body's code page: single-byte, multi-byte, UTF-8 and unknown.
  static constexpr uint32_t CodePages[] = {65001, 1252, 1251, 932, 28592, 936, 4242};
  const uint32_t CodePage = Size > 0 ? CodePages[Data[Size - 1] % std::size(CodePages)] : 65001;
  TPlatMapiMemoryStream In(std::string(reinterpret_cast<const char*>(Data), Size));
  TMdoHtmlToUnicode Converter;
  std::u16string Text;
  Converter.ConvertToUnicode(&In, CodePage, Text, false);
  return 0;
}
