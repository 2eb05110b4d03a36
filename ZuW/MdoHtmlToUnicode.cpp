/*
 * Chains the steps in a fixed order: read, strip the markup, convert, decode the entities; the
 * closing zero unit is added even when the conversion gave an error.
 */
#include "ZuW/MdoHtmlToUnicode.h"

#include "ZuW/MdoTextToUnicode.h"

void TMdoHtmlToUnicode::ConvertToUnicode(IStream* HtmlStream, uint32_t uCodePage, std::u16string& UnicodeStream,
                                         bool bNullTerminate) {
  FConvertError = 0;
  TMdoTextToUnicode::ReadStream(HtmlStream, FTempStream);
  FHtmlUtils.HtmlToText(FTempStream);
  std::u16string Text;
  FConvertError = TMdoTextToUnicode::ConvertCodePage(FTempStream, uCodePage, Text);
  UnicodeStream = TLumHtmlUtils::TranslateCharsW(Text);
  if (bNullTerminate) UnicodeStream.push_back(u'\0');
  FTempStream.clear();
}
