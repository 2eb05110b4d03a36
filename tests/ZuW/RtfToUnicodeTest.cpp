/*
 * Checks the plain UTF-16 text that TMdoRtfToUnicode makes of RTF. TextOf puts the input in a
 * memory stream, converts it with a new converter and hands back the text and, if asked, the error
 * code, so no state passes from one case to the next. The tests cover special characters, code
 * pages chosen by font, Unicode characters with their alternatives, hyperlink targets, oversized
 * numbers and broken input. The last test calls the converter directly, because TextOf never asks
 * for the closing zero unit.
 */
#include "ZuW/MdoRtfToUnicode.h"

#include <gtest/gtest.h>

namespace {

std::u16string TextOf(std::string_view Rtf, bool bIncludeHyperlinks = false, uint32_t* Error = nullptr) {
  TPlatMapiMemoryStream In{std::string(Rtf)};
  TMdoRtfToUnicode Converter;
  // The option has to be set before the conversion, and FConvertError is read only after it.
  Converter.FIncludeHyperlinks = bIncludeHyperlinks;
  // The old content must be gone afterwards: a converter that appended to Text, or left it alone
  // on empty input, would let "stale" show up in the comparison.
  std::u16string Text = u"stale";
  Converter.ConvertToUnicode(&In, Text, false);
  if (Error) *Error = Converter.FConvertError;
  return Text;
}

// The document's group is left open here, so each use has to add its text and the closing brace.
// The character sets lead to three pages: 0 to Windows-1252, 204 to Windows-1251 and 128 to the
// Japanese page 932.
const std::string Fonts = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                          "{\\f1\\fnil\\fcharset204 Cyr;}{\\f2\\fnil\\fcharset128 Jp;}}";

}  // namespace

TEST(TMdoRtfToUnicode, ReadsTextParagraphsAndSpecialCharacters) {
  struct Case { const char* Rtf; std::u16string Text; const char* Why; };
  // Layout is reduced to plain characters: a paragraph or line break becomes \r, a tab or cell end
  // a blank, and dashes and curly quotes their ASCII forms. In "b\\par  c" the first blank ends
  // the control word and the second is dropped because it follows a paragraph end.
  const Case Cases[] = {
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 Hello\\par World}", u"Hello\rWorld", "paragraphs"},
      {"{\\rtf1 a\\tab b\\cell c\\~d\\emdash e\\lquote f\\rdblquote}", u"a b c d-e'f\"", "special characters"},
      {"{\\rtf1 a\\line b\\lbr1 c}", u"a\rb\rc", "line breaks"},
      {"{\\rtf1 a  b\\par  c}", u"a b\rc", "a blank after a blank or a paragraph end is dropped"},
      {"{\\rtf1 a\r\nb}", u"ab", "the source's line breaks"},
      {"{\\rtf1 {\\*\\generator X;}{\\colortbl;\\red0;}text}", u"text", "destinations without text"},
      {"{\\rtf1 {\\mydest kept}}", u"kept", "an unknown destination without \\* keeps its text"},
      {"{\\rtf1 a{\\*\\htmltag84 <a href=\"{x}\">}b}", u"ab", "encapsulated HTML tags, braces inside"},
      {"{\\rtf1 \\htmlrtf kept\\htmlrtf0 }", u"kept", "RTF-only text of an HTML body is kept"},
      {"{\\rtf1 a\\bin0 bc}", u"abc", "\\bin0 keeps all of the text"},
      {"{\\rtf1 a\\bin2 xyb}", u"ab", "binary data"},
      {"{\\rtf1 {\\chbrdr a}b}", u"a b", "a bordered group ends in a blank"},
      {"{\\rtf1 \\{\\}\\\\}", u"{}\\", "escaped characters"},
      {"\xEF\xBB\xBF \t\r\n{\\rtf1 text}", u"text", "a byte-order mark and blanks before the document"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TextOf(C.Rtf), C.Text) << C.Why;
}

TEST(TMdoRtfToUnicode, DecodesWithTheCodePageOfTheFont) {
  EXPECT_EQ(TextOf(Fonts + "\\f0 Caf\\'e9}"), u"Caf\u00E9");
  EXPECT_EQ(TextOf(Fonts + "\\f1 Caf\\'e9}"), u"Caf\u0439");
  EXPECT_EQ(TextOf(Fonts + "\\f2 \\'82\\'a0}"), u"\u3042");
  // The font belongs to the group: after the inner group closes, byte 0xE9 is read with the page
  // of \f1 again.
  EXPECT_EQ(TextOf(Fonts + "\\f1 \\'e9{\\f0 \\'e9}\\'e9}"), u"\u0439\u00E9\u0439");
  // \cpg names the page directly; an unknown page loses its text and reports it.
  EXPECT_EQ(TextOf("{\\rtf1{\\fonttbl{\\f0\\cpg1253 G;}}\\f0 \\'e1}"), u"\u03B1");
  uint32_t Error = 0;
  EXPECT_EQ(TextOf("{\\rtf1{\\fonttbl{\\f0\\cpg99999 X;}}a\\f0 lost}", false, &Error), u"a");
  EXPECT_NE(Error, 0u);
}

TEST(TMdoRtfToUnicode, TakesUnicodeCharactersAndSkipsTheirAlternatives) {
  struct Case { const char* Rtf; std::u16string Text; const char* Why; };
  const Case Cases[] = {
      {"{\\rtf1 \\u8364\\'80}", u"\u20AC", "an escaped byte is one alternative character"},
      {"{\\rtf1 \\u8364?x}", u"\u20ACx", "one character by default"},
      {"{\\rtf1 {\\uc2\\u8364 xy}z}", u"\u20ACz", "\\uc2"},
      {"{\\rtf1 \\uc0\\u8364 x}", u"\u20ACx", "\\uc0"},
      {"{\\rtf1 \\u-10179?\\u-8704?}", u"\U0001F600", "negative values are the units above 32767"},
      {"{\\rtf1 \\u8364\\f0 x}", u"\u20ACx", "a control word is one alternative character"},
      {"{\\rtf1 a\\u0?b\\u?c}", u"abc", "no zero units, which would end the text"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TextOf(C.Rtf), C.Text) << C.Why;
}

TEST(TMdoRtfToUnicode, KeepsHyperlinkTargetsWhenAsked) {
  const std::string Link = "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"target\"}{\\fldrslt click}} after}";
  EXPECT_EQ(TextOf(Link), u"click after");
  // The target is added after the field's result as a blank, the target in angle brackets and
  // another blank. The second blank before "after" is the document's own and is not dropped here.
  EXPECT_EQ(TextOf(Link, true), u"click <target>  after");
  const std::string Word = "{\\rtf1 {\\field{\\*\\fldinst{hyperlink \"mailto:a@b\" }}{\\fldrslt{mail}}}}";
  EXPECT_EQ(TextOf(Word, true), u"mail <mailto:a@b> ");
  const std::string Page = "{\\rtf1 {\\field{\\*\\fldinst PAGE}{\\fldrslt 5}}}";
  EXPECT_EQ(TextOf(Page), u"5");
  EXPECT_EQ(TextOf(Page, true), u"5");
  // An instruction without a target adds no brackets, even with the option on.
  EXPECT_EQ(TextOf("{\\rtf1 {\\field{\\*\\fldinst}{\\fldrslt r}}x}", true), u"rx");
}

TEST(TMdoRtfToUnicode, ClampsNumbersBeyond32Bits) {
  struct Case { const char* Rtf; std::u16string Text; const char* Why; };
  const Case Cases[] = {
      {"{\\rtf1 A\\fs123456789012345 B}", u"AB", "an unknown word's huge parameter"},
      {"{\\rtf1 A\\fs-99999999999999999999 B}", u"AB", "huge and negative"},
      {"{\\rtf1 {\\uc99999999999\\u8364 abc}def}", u"\u20ACdef", "the alternative ends at its group"},
      {"{\\rtf1 a\\bin99999999999 bcd}", u"a", "binary data to the end of the input"},
      {"{\\rtf1 {\\fonttbl{\\f99999999999 X;}}\\f99999999999 y}", u"y", "a font number beyond the limit"},
      {"{\\rtf1 \\ansicpg99999999999{\\fonttbl{\\f1\\fcharset1 X;}}x}", u"x", "a code page beyond 32 bits"},
  };
  for (const Case& C : Cases) {
    uint32_t Error = 0;
    EXPECT_EQ(TextOf(C.Rtf, false, &Error), C.Text) << C.Why;
    EXPECT_EQ(Error, 0u) << C.Why;
  }
}

TEST(TMdoRtfToUnicode, SurvivesBrokenInput) {
  EXPECT_EQ(TextOf(std::string(300000, '{') + "deep" + std::string(300000, '}') + "after"), u"deepafter");
  EXPECT_EQ(TextOf("}}}a{{{b"), u"ab");
  // Only the absence of an exception is checked for these, not their text. Each runs with
  // hyperlinks off and on, so that collecting a target meets the broken input too.
  const std::string Cases[] = {
      "{\\rtf1 \\", "{\\rtf1 \\'e", "{\\rtf1 \\'zz}", "\\u", "\\u-", "{\\*", "\\htmltag{{{",
      "{\\field{\\*\\fldinst HYPERLINK \"never closed", "{\\fonttbl{\\f-5\\fcharset-7;}}\\f-5 x",
      std::string(5000, '\\'), "\\abcdefghijklmnopqrstuvwxyzabcdefghij",
  };
  for (const std::string& Rtf : Cases) {
    EXPECT_NO_THROW(TextOf(Rtf)) << Rtf.substr(0, 40);
    EXPECT_NO_THROW(TextOf(Rtf, true)) << Rtf.substr(0, 40);
  }
}

TEST(TMdoRtfToUnicode, EndsInAZeroUnitWhenAsked) {
  TPlatMapiMemoryStream In(std::string("{\\rtf1 ab}"));
  TMdoRtfToUnicode Converter;
  std::u16string Text;
  Converter.ConvertToUnicode(&In, Text, true);
  // The length is given because a string built from the bare literal would stop at the zero and
  // lose the unit under test.
  EXPECT_EQ(Text, std::u16string(u"ab\0", 3));
  // A null stream replaces the earlier result with just the zero unit, and the same converter may
  // be used again.
  Converter.ConvertToUnicode(nullptr, Text, true);
  EXPECT_EQ(Text, std::u16string(u"\0", 1));
}
