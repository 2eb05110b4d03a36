// The correspondents import file read as the import reads it: its lines (byte-order mark,
// encodings, line breaks), each line's fields and the rows imported. Every text that leaves
// the reader must be valid UTF-8: it becomes a correspondent's name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "ZuD/ZuDCorrespImport.h"

namespace {

void CheckUtf8(const std::string& Text) {
  if (Utf16ToUtf8(Utf8ToUtf16(Text)) != Text) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<std::string> Lines = ZuDImportFileLines(std::string(reinterpret_cast<const char*>(Data), Size));
  for (const std::string& Line : Lines) CheckUtf8(Line);
  ZuDImportCorrespondents(Lines, [](const TrZuDImportRow& Row) {
    for (const std::string* Field :
         {&Row.EmailAddress, &Row.FirstName, &Row.LastName, &Row.OrganizationName, &Row.BusinessPhone})
      CheckUtf8(*Field);
  });
  return 0;
}
