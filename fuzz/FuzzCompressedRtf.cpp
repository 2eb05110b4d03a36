/*
 * Feeds arbitrary bytes to the compressed-RTF decoder and, when that succeeds, runs the RTF
 * through the text converter.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Mdo/MdoCompressedRtf.h"
#include "ZuW/MdoRtfToUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Rtf;
  if (DecompressRtf(std::string_view(reinterpret_cast<const char*>(Data), Size), Rtf) != S_OK) return 0;
  // The RTF never outgrows what the header declares.
  if (Size >= 8) {
    // Little-endian: bytes 00 01 00 00 declare 256. The cast keeps a top byte of 0x80 or more from
    // overflowing int.
    const uint32_t RawSize = Data[4] | Data[5] << 8 | Data[6] << 16 | static_cast<uint32_t>(Data[7]) << 24;
    if (Rtf.size() > RawSize) __builtin_trap();
  }
  TPlatMapiMemoryStream In(std::move(Rtf));
  TMdoRtfToUnicode Converter;
  std::u16string Text;
  Converter.ConvertToUnicode(&In, Text, false);
  return 0;
}
