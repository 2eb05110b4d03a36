#pragma once
#include <cstdint>
#include <string>

#include "Platform/Mapi/PlatMapi.h"

// Turns an 8-bit plain-text body into UTF-16 for the word index. The body's code page goes
// through CodePage2Decode first (a mail code page is read with the page of its family). A code
// page that cannot be read leaves the output empty and its error in FConvertError; the
// conversion itself never throws. One object is used by one thread at a time.
class TMdoTextToUnicode {
 public:
  // Replaces UnicodeStream with the text of TextStream (read from its start; null reads as
  // empty), followed by one zero unit when bNullTerminate is set.
  void ConvertToUnicode(IStream* TextStream, uint32_t uCodePage, std::u16string& UnicodeStream,
                        bool bNullTerminate);

  // The whole of Stream from its start, in blocks of 4095 bytes until a read fails or brings
  // nothing (so a failing stream gives what was read before).
  static void ReadStream(IStream* Stream, std::string& Bytes);
  // Bytes of CodePage (used as given) to UTF-16; empty input gives empty text. Answers 0, or
  // the error of a failed conversion (the output is then empty).
  static uint32_t ConvertCodePage(const std::string& Bytes, uint32_t CodePage, std::u16string& Text);

  // The error of the last conversion (an errno value), 0 when none.
  uint32_t FConvertError = 0;

 private:
  std::string FTempStream;
};
