/*
 * Converts arbitrary bytes as RTF to UTF-16 text, with the last argument true, and traps unless
 * the result ends in a NUL.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZuW/MdoRtfToUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TPlatMapiMemoryStream In(std::string(reinterpret_cast<const char*>(Data), Size));
  TMdoRtfToUnicode Converter;
  // Half of the runs keep hyperlink targets.
  Converter.FIncludeHyperlinks = Size > 0 && (Data[Size - 1] & 1);
  std::u16string Text;
  Converter.ConvertToUnicode(&In, Text, true);
  if (Text.empty() || Text.back() != u'\0') __builtin_trap();
  return 0;
}
