#include "ZuW/MdoTextToUnicode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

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

// Well-formed UTF-8 into UTF-16, false (Text unspecified) at the first ill-formed sequence. A
// well-formed text has one reading, which ICU's converter gives too; what to do with an
// ill-formed one is left to it. Every message body the synchronisation indexes comes as UTF-8.
bool WellFormedUtf8ToUtf16(const std::string& Bytes, std::u16string& Text) {
  Text.resize(Bytes.size());
  char16_t* W = Text.data();
  const auto* U = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t N = Bytes.size();
  for (size_t I = 0; I < N;) {
    // Eight ASCII bytes at a time, most of a text.
    uint64_t Eight;
    if (I + 8 <= N && (std::memcpy(&Eight, U + I, 8), (Eight & 0x8080808080808080ULL) == 0)) {
      for (int K = 0; K < 8; ++K) W[K] = U[I + K];
      W += 8;
      I += 8;
      continue;
    }
    const unsigned char C = U[I];
    if (C < 0x80) {
      *W++ = C;
      ++I;
      continue;
    }
    const int Len = C >= 0xC2 && C <= 0xDF   ? 2
                    : C >= 0xE0 && C <= 0xEF ? 3
                    : C >= 0xF0 && C <= 0xF4 ? 4
                                             : 0;
    if (Len == 0 || I + Len > N) return false;
    char32_t Cp = Len == 2 ? C & 0x1F : Len == 3 ? C & 0x0F : C & 0x07;
    for (int K = 1; K < Len; ++K) {
      const unsigned char D = U[I + K];
      if ((D & 0xC0) != 0x80) return false;
      Cp = Cp << 6 | (D & 0x3F);
    }
    if ((Len == 3 && (Cp < 0x800 || (Cp >= 0xD800 && Cp <= 0xDFFF))) ||
        (Len == 4 && (Cp < 0x10000 || Cp > 0x10FFFF)))
      return false;
    if (Cp >= 0x10000) {
      Cp -= 0x10000;
      *W++ = static_cast<char16_t>(0xD800 + (Cp >> 10));
      *W++ = static_cast<char16_t>(0xDC00 + (Cp & 0x3FF));
    } else {
      *W++ = static_cast<char16_t>(Cp);
    }
    I += Len;
  }
  Text.resize(static_cast<size_t>(W - Text.data()));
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
