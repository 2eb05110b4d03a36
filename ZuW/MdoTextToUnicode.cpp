#include "ZuW/MdoTextToUnicode.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Lum/LumUnicode.h"

void TMdoTextToUnicode::ReadStream(IStream* Stream, std::string& Bytes) {
  Bytes.clear();
  if (!Stream) return;
  uint64_t Position = 0;
  if (Stream->Seek(0, 0, Position) != S_OK) return;
  char Block[4095];
  for (;;) {
    ULONG Done = 0;
    if (Stream->Read(Block, sizeof Block, Done) != S_OK || Done == 0) break;
    Bytes.append(Block, std::min<size_t>(Done, sizeof Block));
  }
}

namespace {

// Well-formed UTF-8 into UTF-16 by ICU's direct conversion, false (Text unspecified) at the
// first ill-formed sequence. A well-formed text has one reading, which ICU's converter gives
// too, without the converter's open and close for every text; what to do with an ill-formed
// one is left to the converter. Every message body the synchronisation indexes comes as UTF-8.
bool WellFormedUtf8ToUtf16(const std::string& Bytes, std::u16string& Text) {
  // A byte never gives more than one UTF-16 unit.
  Text.resize(Bytes.size());
  UErrorCode Status = U_ZERO_ERROR;
  int32_t Units = 0;
  u_strFromUTF8(Text.data(), static_cast<int32_t>(Text.size()), &Units, Bytes.data(),
                static_cast<int32_t>(Bytes.size()), &Status);
  if (U_FAILURE(Status)) return false;
  Text.resize(static_cast<size_t>(Units));
  return true;
}

}  // namespace

uint32_t TMdoTextToUnicode::ConvertCodePage(const std::string& Bytes, uint32_t CodePage, std::u16string& Text) {
  Text.clear();
  if (Bytes.empty()) return 0;
  if (Bytes.size() > INT_MAX / 2) return EFBIG;
  // A leading byte order mark is left to ICU with the rest.
  if (CodePage == CP_UTF8 && Bytes.compare(0, 3, "\xEF\xBB\xBF") != 0) {
    if (WellFormedUtf8ToUtf16(Bytes, Text)) return 0;
    Text.clear();
  }
  // A byte never gives more than two UTF-16 units.
  Text.resize(Bytes.size() * 2);
  errno = 0;
  const int Units = StrToUnicodeW(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), Text.data(),
                                  static_cast<int>(Text.size()));
  if (Units <= 0) {
    Text.clear();
    return errno ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EINVAL);
  }
  Text.resize(static_cast<size_t>(Units));
  return 0;
}

void TMdoTextToUnicode::ConvertToUnicode(IStream* TextStream, uint32_t uCodePage, std::u16string& UnicodeStream,
                                         bool bNullTerminate) {
  FConvertError = 0;
  ReadStream(TextStream, FTempStream);
  FConvertError = ConvertCodePage(FTempStream, CodePage2Decode(uCodePage), UnicodeStream);
  if (bNullTerminate) UnicodeStream.push_back(u'\0');
  FTempStream.clear();
}
