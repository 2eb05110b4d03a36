#include <cstddef>
#include <cstdint>
#include <string>

#include "ZuW/MdvRtfReader.h"

// The reading pane's RTF reader: any input reads without a crash, and the text it keeps is
// never longer than the input (each byte gives at most one character).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const TrMdvRtfDocument Doc =
      TMdvRtfReader::Read(std::string_view(reinterpret_cast<const char*>(Data), Size));
  size_t Units = 0;
  for (const TrMdvRtfParagraph& P : Doc.Paragraphs)
    for (const TrMdvRtfRun& R : P.Runs) {
      if (R.Text.empty()) __builtin_trap();
      Units += R.Text.size();
    }
  if (Units > Size) __builtin_trap();
  return 0;
}
