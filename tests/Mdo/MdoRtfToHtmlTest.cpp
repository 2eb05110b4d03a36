/*
 * Feeds RTF strings through the converter in memory and compares the HTML byte for byte. Convert
 * returns the whole output and the error code, while Body strips the frame that the converter
 * adds, so a table of cases can name just the part that matters. The tests go from the frame and
 * the extraction of HTML through code pages and huge numbers to the size limit and broken input.
 */
#include "Mdo/MdoRtfToHtml.h"

#include <gtest/gtest.h>

namespace {

struct TResult {
  std::string Html;
  uint32_t Error = 0;
};

TResult Convert(std::string_view Rtf) {
  TPlatMapiMemoryStream In{std::string(Rtf)}, Out;
  TMdoRtfToHtml Converter;
  // The returned count has to match what reached the stream, and this is checked on every
  // conversion made through this helper.
  const uint64_t Written = Converter.ConvertToHtml(&In, &Out);
  EXPECT_EQ(Written, Out.Data().size());
  return {Out.Data(), Converter.FConvertError};
}

const std::string Meta(TMdoRtfToHtml::MetaUtf8);
// The added frame ends its lines with a single CR. Meta has to be defined above, since constants
// in one source file are initialized in order.
const std::string FramePrefix = "<HTML>\r<HEAD>\r" + Meta + "\r</HEAD>\r<BODY>\r";
const std::string FrameSuffix = "</BODY>\r</HTML>\r";

// The HTML between the added frame's body tags.
std::string Body(std::string_view Rtf) {
  // The length is tested first, as a short result would make the subtraction below wrap. An
  // unframed result is returned with a prefix, so that the failed comparison shows the real
  // output.
  const std::string Html = Convert(Rtf).Html;
  if (Html.size() < FramePrefix.size() + FrameSuffix.size() || Html.compare(0, FramePrefix.size(), FramePrefix) != 0 ||
      Html.compare(Html.size() - FrameSuffix.size(), FrameSuffix.size(), FrameSuffix) != 0)
    return "not framed: " + Html;
  return Html.substr(FramePrefix.size(), Html.size() - FramePrefix.size() - FrameSuffix.size());
}

}  // namespace

TEST(MdoRtfToHtml, AddsTheFrameWhereTheHtmlLacksIt) {
  EXPECT_EQ(Convert("{\\rtf1\\ansi\\fromhtml1 Hello}").Html, FramePrefix + "Hello" + FrameSuffix);
  // No input at all still gives a frame.
  TPlatMapiMemoryStream Out;
  TMdoRtfToHtml Converter;
  Converter.ConvertToHtml(nullptr, &Out);
  EXPECT_EQ(Out.Data(), FramePrefix + FrameSuffix);
}

// A byte-order mark and blank lines before the document are not part of the page.
TEST(MdoRtfToHtml, SkipsWhatComesBeforeTheDocument) {
  EXPECT_EQ(Convert("\xEF\xBB\xBF\r\n \t\n{\\rtf1\\ansi\\fromhtml1 Hello}").Html, FramePrefix + "Hello" + FrameSuffix);
  EXPECT_EQ(Convert("x{\\rtf1\\ansi\\fromhtml1 Hello}").Html, FramePrefix + "xHello" + FrameSuffix)
      << "what is no blank stays";
}

TEST(MdoRtfToHtml, KeepsTheDocumentsOwnFrameAndDeclaresUtf8InItsHead) {
  const std::string Rtf =
      "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}"
      "{\\*\\htmltag41 </head>}{\\*\\htmltag50 <body>}Hi{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";
  // An existing head is kept and the charset declaration goes in directly after its opening tag.
  EXPECT_EQ(Convert(Rtf).Html, "<html><head>\r" + Meta + "\r</head><body>Hi</body></html>");
  // A document with a body but no head gets the head before its body tag.
  const std::string NoHead =
      "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}Hi"
      "{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";
  // The added head stands at the very start of the output, ahead of <html> as well as of <body>.
  EXPECT_EQ(Convert(NoHead).Html, "<HEAD>\r" + Meta + "\r</HEAD>\r<html><body>Hi</body></html>");
}

TEST(MdoRtfToHtml, ExtractsTheEncapsulatedHtml) {
  struct Case { const char* Rtf; const char* Html; const char* Why; };
  const Case Cases[] = {
      {"\\htmlrtf Hello\\htmlrtf0 World", "World", "RTF-only text between htmlrtf and htmlrtf0"},
      {"{\\*\\unknownword text}x", "x", "unknown destination after \\*"},
      {"{\\*\\htmltag64 <br>}", "<br>", "an HTML tag group"},
      {"a\\par b\r\nc\\line d", "a\rbc<BR>d", "paragraphs, lines, and the source's line breaks"},
      {"{\\colortbl;\\red0\\green0;}{\\fonttbl{\\f0 Arial;}}x", "x", "tables give nothing"},
      {"\\{\\}\\\\\\tab.", "{}\\\t.", "escaped characters"},
      {"a\\bin3 xyzb", "ab", "binary data is skipped"},
      {"a\\bin0 b", "ab", "\\bin0 skips nothing"},
      {"\\u8364?", "\xE2\x82\xAC", "a Unicode character and its one-character alternative"},
      {"\\u8364\\'80", "\xE2\x82\xAC", "an escaped byte counts as one alternative character"},
      {"{\\uc2\\u8364 xy}z", "\xE2\x82\xAC" "z", "\\uc2 skips two characters"},
      {"\\u-10179?\\u-8704?", "\xF0\x9F\x98\x80", "two halves make one character beyond U+FFFF"},
      {"\\u-10179?x", "\xEF\xBF\xBDx", "a lone half shows as a replacement character"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Body(std::string("{\\rtf1\\ansi ") + C.Rtf + "}"), C.Html) << C.Why;
}

// The same byte gives different letters by font: E9 is é under charset 0 and й under charset 204.
// For the third font \cpg1253 overrules its charset 0, so E1 becomes α.
TEST(MdoRtfToHtml, DecodesBytesWithTheFontsCodePage) {
  const std::string Fonts = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 Cyr;}"
                            "{\\f2\\fnil\\fcharset0\\cpg1253 Greek;}}";
  EXPECT_EQ(Body(Fonts + "{\\f0 \\'e9}}"), "\xC3\xA9");
  EXPECT_EQ(Body(Fonts + "{\\f1 \\'e9}}"), "\xD0\xB9");
  EXPECT_EQ(Body(Fonts + "{\\f2 \\'e1}}"), "\xCE\xB1");
  // Switching fonts inside one run of text: each part with its own page.
  EXPECT_EQ(Body(Fonts + "\\f1 \\'e9{\\f0 \\'e9}\\'e9}"), "\xD0\xB9\xC3\xA9\xD0\xB9");
  // A page nobody can read shows its text as Western European instead of losing it.
  EXPECT_EQ(Body("{\\rtf1{\\fonttbl{\\f0\\cpg99999 X;}}\\f0 caf\\'e9}"), "caf\xC3\xA9");
}

TEST(MdoRtfToHtml, ClampsNumbersBeyond32Bits) {
  struct Case { const char* Rtf; const char* Html; const char* Why; };
  const Case Cases[] = {
      {"A\\fs123456789012345 B", "AB", "an unknown word's huge parameter"},
      {"A\\fs-99999999999999999999 B", "AB", "a huge negative parameter, 20 digits"},
      {"\\ansicpg4294967296 x", "x", "a code page beyond 32 bits"},
      {"{\\uc99999999999\\u8364 abc}def", "\xE2\x82\xAC" "def", "the alternative ends at its group"},
      {"a\\bin99999999999 bcd", "a", "binary data to the end of the input"},
      {"{\\fonttbl{\\f99999999999 X;}}\\f99999999999 y", "y", "a font number beyond the table's limit"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Body(std::string("{\\rtf1\\ansi ") + C.Rtf + "}"), C.Html) << C.Why;
}

TEST(MdoRtfToHtml, StopsAnOutputThatOutgrowsItsInput) {
  // The frame alone is more than four times a tiny input.
  const TResult Small = Convert("{\\rtf1 x}");
  // The input has 9 bytes, so the limit is 36, and the frame takes 46 even without the charset
  // declaration. The error is only reported: the output is complete.
  EXPECT_EQ(Small.Error, TMdoRtfToHtml::ConvertErrorTooLarge);
  EXPECT_EQ(Small.Html, FramePrefix + "x" + FrameSuffix);
  // Here the input of 20,008 bytes outweighs the fixed cost of the frame, so no error is set.
  const TResult Large = Convert("{\\rtf1 " + std::string(20000, 'x') + "}");
  EXPECT_EQ(Large.Error, 0u);
  EXPECT_EQ(Large.Html, FramePrefix + std::string(20000, 'x') + FrameSuffix);
}

TEST(MdoRtfToHtml, SurvivesBrokenInput) {
  // 200,000 open groups would exhaust the stack of a converter that calls itself for each brace.
  // Text after the last closing brace still counts, hence "deepafter".
  const std::string Deep = std::string(200000, '{') + "deep" + std::string(200000, '}') + "after";
  const std::string Cases[] = {
      "{\\rtf1 \\", "{\\rtf1 \\'e", "{\\rtf1 \\'zz}", "}}}}x{{{", "\\u", "\\u-", "\\abcdefghijklmnopqrstuvwxyzabcdefghij",
      "{\\*", "{\\fonttbl{\\f-5\\fcharset-7;}}\\f-5 x", "\\htmltag", "{\\*\\htmltag <HEAD", std::string(5000, '\\'),
  };
  // These inputs stop in the middle of an escape, a control word or a group; only the absence of
  // an exception and the written count are checked.
  for (const std::string& Rtf : Cases) EXPECT_NO_THROW(Convert(Rtf)) << Rtf.substr(0, 40);
  EXPECT_EQ(Body(Deep), "deepafter");
}
