#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumUnicode.h"
#include "ZuW/MdoTextToUnicode.h"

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

// UTF-8 is converted by ICU's converter, or, when well formed, without it: the texts are ICU's
// either way, well formed or not, with or without a byte order mark.
TEST(TMdoTextToUnicode, Utf8TextsAreThoseIcuGives) {
  const std::vector<std::string> Texts = {
      "plain ASCII",
      std::string("with\0NUL", 8),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBE",
      "\xEF\xBB\xBF"
      "byte order mark",
      "mid\xEF\xBB\xBF"
      "text",
      "overlong \xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF",
      "surrogate \xED\xA0\x80 \xED\xBF\xBF",
      "past the last \xF4\x90\x80\x80 \xF5\x80",
      "lone \x80 continuation",
      "cut at the end \xE2\x82",
      "cut \xF0\x9F by text",
      std::string(5000, 'x') + "\xC3\xA9",
  };
  std::vector<std::string> All = Texts;
  // Each at every place in runs of ASCII, which are taken eight bytes at a time.
  for (const std::string& T : Texts)
    for (size_t Before : {1, 7, 8, 9, 16})
      for (size_t After : {0, 7, 8, 9})
        All.push_back(std::string(Before, 'a') + T + std::string(After, 'b'));
  for (const std::string& Bytes : All) {
    std::u16string Icu(Bytes.size() * 2, u'\0');
    const int Units = StrToUnicodeW(CP_UTF8, 0, Bytes.data(), static_cast<int>(Bytes.size()),
                                    Icu.data(), static_cast<int>(Icu.size()));
    ASSERT_GT(Units, 0) << Bytes;
    Icu.resize(static_cast<size_t>(Units));
    std::u16string Text;
    EXPECT_EQ(TMdoTextToUnicode::ConvertCodePage(Bytes, CP_UTF8, Text), 0u) << Bytes;
    EXPECT_EQ(Text, Icu) << Bytes;
    EXPECT_EQ(TextOf(Bytes, CP_UTF8, false), Icu) << Bytes;
  }
}
