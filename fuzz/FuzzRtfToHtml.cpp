/*
 * Converts arbitrary bytes as RTF to HTML and traps unless the returned count equals the output
 * stream's size.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "Mdo/MdoRtfToHtml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TPlatMapiMemoryStream In(std::string(reinterpret_cast<const char*>(Data), Size)), Out;
  TMdoRtfToHtml Converter;
  const uint64_t Written = Converter.ConvertToHtml(&In, &Out);
  if (Written != Out.Data().size()) __builtin_trap();
  return 0;
}
