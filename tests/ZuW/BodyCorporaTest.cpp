/*
 * Walks the corpora directory tree and puts each regular file through two passes. If it parses as
 * a message with an HTML body, that body's text is checked for leftover tags; then the raw bytes
 * go through the HTML, text and RTF converters whatever the parse gave.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Mdo/MdoRtfToHtml.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "ZuW/MdoHtmlToUnicode.h"
#include "ZuW/MdoRtfToUnicode.h"
#include "ZuW/MdoTextToUnicode.h"

namespace {

// Folds ASCII letters only, which is enough to match tag names; other units, such as u'É', stay as
// they are.
std::u16string Lower(std::u16string S) {
  for (char16_t& C : S)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C - u'A' + u'a');
  return S;
}

}  // namespace

// Every HTML body of the corpora converts to text without its markup, and every file of the
// corpora, read as an HTML, RTF or text body whatever it holds, converts without a crash.
TEST(BodyConvertersOnCorpora, ConvertEveryBody) {
  TPlatMaildirMessage::InitializeGMime();
  size_t Files = 0, HtmlBodies = 0;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(KEPFIND_CORPORA)) {
    if (!Entry.is_regular_file()) continue;
    ++Files;
    const std::string Name = Entry.path().string();
    std::ifstream In(Entry.path(), std::ios::binary);
    std::stringstream Bytes;
    Bytes << In.rdbuf();

    TPlatMaildirBody Body;
    std::string Error;
    if (TPlatMaildirMessage::ParseBody(Name, Body, Error) && Body.HasHtml) {
      ++HtmlBodies;
      TPlatMapiMemoryStream Html(Body.Html);
      TMdoHtmlToUnicode Converter;
      std::u16string Text;
      Converter.ConvertToUnicode(&Html, 65001, Text, true);
      EXPECT_EQ(Converter.FConvertError, 0u) << Name;
      // Must stop the test here, since back() on an empty string is undefined; files not yet
      // visited are then skipped.
      ASSERT_FALSE(Text.empty()) << Name;
      EXPECT_EQ(Text.back(), u'\0') << Name;
      const std::u16string Low = Lower(Text);
      for (const char16_t* Markup : {u"<html", u"<body", u"<p>", u"<div", u"</"})
        EXPECT_EQ(Low.find(Markup), std::u16string::npos) << Name;
    }

    // The four converters below take this same stream in turn; only the last one's output is
    // checked.
    TPlatMapiMemoryStream Raw(Bytes.str());
    std::u16string Text;
    TMdoHtmlToUnicode Html;
    Html.ConvertToUnicode(&Raw, 1252, Text, false);
    TMdoTextToUnicode Plain;
    Plain.ConvertToUnicode(&Raw, 65001, Text, false);
    TMdoRtfToUnicode Rtf;
    Rtf.FIncludeHyperlinks = true;
    Rtf.ConvertToUnicode(&Raw, Text, true);
    TPlatMapiMemoryStream Out;
    TMdoRtfToHtml ToHtml;
    ToHtml.ConvertToHtml(&Raw, &Out);
    EXPECT_FALSE(Out.Data().empty()) << Name;
  }
  // Without these minimums, a directory with no files or no parsed HTML bodies would pass
  // unnoticed.
  EXPECT_GT(Files, 20u);
  EXPECT_GE(HtmlBodies, 3u);
}
