#include "ZuW/MdoTextToUnicode.h"

#include <gtest/gtest.h>

namespace {

std::u16string TextOf(std::string_view Bytes, uint32_t CodePage, bool bNullTerminate, uint32_t* Error = nullptr) {
  TPlatMapiMemoryStream In{std::string(Bytes)};
  TMdoTextToUnicode Converter;
  std::u16string Text = u"stale";
  Converter.ConvertToUnicode(&In, CodePage, Text, bNullTerminate);
  if (Error) *Error = Converter.FConvertError;
  return Text;
}

// A stream whose reads fail after a first block.
class TFailingStream : public TPlatMapiMemoryStream {
 public:
  using TPlatMapiMemoryStream::TPlatMapiMemoryStream;
  HRESULT Read(void* Buffer, ULONG Count, ULONG& Done) override {
    if (FReads++ > 0) return E_FAIL;
    return TPlatMapiMemoryStream::Read(Buffer, Count, Done);
  }
  int FReads = 0;
};

}  // namespace

TEST(TMdoTextToUnicode, ConvertsWithTheFamilyOfTheCodePage) {
  EXPECT_EQ(TextOf("Gr\xFC\xDF" "e", 1252, false), u"Gr\u00FC\u00DFe");
  // ISO 8859-2 text is read with its family's page, 1250 (compare the HTML converter).
  EXPECT_EQ(TextOf("\xA5", 28592, false), u"\u0104");
  // No code page: this platform's 8-bit text, UTF-8.
  EXPECT_EQ(TextOf("caf\xC3\xA9", 0, false), u"caf\u00E9");
  // Longer than one block of the reads.
  EXPECT_EQ(TextOf(std::string(10000, 'x'), 1252, false), std::u16string(10000, u'x'));
}

TEST(TMdoTextToUnicode, EndsInAZeroUnitWhenAsked) {
  EXPECT_EQ(TextOf("ab", 1252, true), std::u16string(u"ab\0", 3));
  EXPECT_EQ(TextOf("", 1252, true), std::u16string(u"\0", 1));
  EXPECT_EQ(TextOf("", 1252, false), u"");
}

TEST(TMdoTextToUnicode, ReportsAnUnknownCodePage) {
  uint32_t Error = 0;
  EXPECT_EQ(TextOf("text", 4242, true, &Error), std::u16string(u"\0", 1));
  EXPECT_NE(Error, 0u);
  EXPECT_EQ(TextOf("", 4242, false, &Error), u"");
  EXPECT_EQ(Error, 0u);
}

TEST(TMdoTextToUnicode, AReadErrorEndsTheInput) {
  TFailingStream In(std::string(5000, 'y'));
  TMdoTextToUnicode Converter;
  std::u16string Text;
  Converter.ConvertToUnicode(&In, 1252, Text, false);
  EXPECT_EQ(Text, std::u16string(4095, u'y'));
  Converter.ConvertToUnicode(nullptr, 1252, Text, false);
  EXPECT_EQ(Text, u"");
  EXPECT_EQ(Converter.FConvertError, 0u);
}
