#pragma once
#include <cstdint>
#include <string>

#include "Platform/Mapi/PlatMapi.h"
#include "ZuW/LumHtmlUtils.h"

// Turns an 8-bit HTML body into UTF-16 text for the word index: the markup is removed
// (TLumHtmlUtils), the text is converted with the body's code page as given (no family
// mapping: the HTML names its own charset), and then its character entities are decoded, so
// that they give their Unicode characters whatever the code page. A code page that cannot be
// read leaves the output empty and its error in FConvertError; the conversion never throws.
class TMdoHtmlToUnicode {
 public:
  // Replaces UnicodeStream with the text of HtmlStream (read from its start; null reads as
  // empty), followed by one zero unit when bNullTerminate is set.
  void ConvertToUnicode(IStream* HtmlStream, uint32_t uCodePage, std::u16string& UnicodeStream,
                        bool bNullTerminate);

  // The error of the last conversion (an errno value), 0 when none.
  uint32_t FConvertError = 0;

 private:
  std::string FTempStream;
  TLumHtmlUtils FHtmlUtils;
};
