/*
 * Checks how an HTML body becomes plain text, from single tags up to the UTF-16 the word index
 * receives. Tag removal and parser events are tested on raw bytes, entity translation on its own,
 * and then the whole conversion from a stream with a given code page. The order of the steps
 * matters throughout: tags go first, then the bytes are converted, and entities are decoded last.
 * Most tests walk a table of cases and print the case's reason on failure. Parser tests gather
 * callbacks into a list of strings, so one comparison covers both content and order.
 */
#include "ZuW/LumHtmlUtils.h"
#include "ZuW/MdoHtmlToUnicode.h"
#include "ZuW/TayHtmlParser.h"

#include <gtest/gtest.h>

#include "Lum/LumUtf.h"

namespace {

// The text of an HTML body as the word index receives it.
std::u16string IndexText(std::string_view Html, uint32_t CodePage = 65001, uint32_t* Error = nullptr) {
  // Braces are needed: with parentheses this would declare a function taking a string named Html.
  TPlatMapiMemoryStream In{std::string(Html)};
  TMdoHtmlToUnicode Converter;
  // Text starts filled so that a case expecting an empty result proves the converter replaces old
  // content, even when the code page is unknown.
  std::u16string Text = u"stale";
  Converter.ConvertToUnicode(&In, CodePage, Text, false);
  if (Error) *Error = Converter.FConvertError;
  return Text;
}

// Takes a copy because the utility rewrites its argument in place.
std::string HtmlToText(std::string Html) {
  TLumHtmlUtils Utils;
  Utils.HtmlToText(Html);
  return Html;
}

}  // namespace

TEST(TLumHtmlUtils, KeepsTheTextBetweenTagsEachPieceFollowedByABlank) {
  struct Case { const char* Html; const char* Text; const char* Why; };
  // Each piece between tags is trimmed and followed by one blank; a piece that trims to nothing
  // adds neither text nor blank. So the line break between the two paragraphs vanishes, while the
  // one inside "older\r\n words" stays.
  const Case Cases[] = {
      {"<p>Hello</p>\r\n<p>World</p>", "Hello World ", "no line breaks for paragraphs"},
      {"Just text, no tags \r\n", "Just text, no tags ", "trimmed text of a document without tags"},
      {"<td>&nbsp;</td><td>x</td>", "x ", "a cell holding only a non-breaking space"},
      {"<td>\xA0</td><td>\xC2\xA0</td><td>&#160;</td>", "", "the same as a byte, in UTF-8 and by number"},
      {"<script>var a = '<b>x</b>';</script>after", "after ", "script contents"},
      {"<SCRIPT type=x>\r\n<!-- hidden -->\r\n</SCRIPT>after", "after ", "a script inside a comment"},
      {"a<!-- comment -- -- >b-->c", "a b-->c ", "a comment ends at -- and >; the > after it is text"},
      {"a<!-- x ---  >b", "a b ", "dashes and blanks before the comment's end"},
      {"1 > 0<br>ok", "1 > 0 ok ", "a > outside a tag is text"},
      {"<p>> quoted reply<br>>> older\r\n words</p>", "> quoted reply >> older\r\n words ",
       "a reply's quote marks keep their words"},
      {"x >", "x > ", "a > at the very end"},
      {"<a href=\"x>y\" title='q'>link</a>", "link ", "quoted attribute values may hold >"},
      {"<!DOCTYPE html><html><body>t</body></html>", "t ", "declarations"},
      {"<style>p { color: red }</style>x", "p { color: red } x ", "style sheets are text"},
      {"<b x<i>y</i>", "y ", "a tag holding another < is left out"},
      {"ok<b", "ok ", "the input ends inside a tag"},
      {"ok<!-- never closed", "ok ", "an unclosed comment"},
      {"ok<script>never closed", "ok ", "an unclosed script"},
      {"a &amp; b", "a &amp; b ", "entities stay for after the code-page conversion"},
  };
  for (const Case& C : Cases) EXPECT_EQ(HtmlToText(C.Html), C.Text) << C.Why;
}

TEST(TTayHtmlParser, ReportsTagsAttributesAndErrors) {
  TTayHtmlParser Parser;
  std::vector<std::string> Events;
  Parser.FOnTag = [&](TTayHtmlParser&, const std::string& Tag, const TTayHtmlParser::TAttributes& A) {
    std::string E = "tag " + Tag;
    // An attribute without a value arrives with an empty one, hence "checked=" in the expected
    // list.
    for (const auto& [Name, Value] : A) E += " " + Name + "=" + Value;
    Events.push_back(E);
  };
  Parser.FOnText = [&](TTayHtmlParser&, const std::string& T) { Events.push_back("text " + T); };
  Parser.FOnComment = [&](TTayHtmlParser&, const std::string& T) { Events.push_back("comment" + T); };
  // The last argument is left alone here, so parsing goes on after the error and still reports the
  // tag that follows.
  Parser.FOnError = [&](TTayHtmlParser&, TTayHtmlParser::TeHtmlError Code, size_t Pos, bool&) {
    Events.push_back("error " + std::to_string(Code) + "@" + std::to_string(Pos));
  };
  // The error position is a byte offset into the source, before entities are translated: the first
  // tag takes 28 bytes, its text 18, the closing tag 4, the comment 8 and " x > y" 6. That gives
  // 64, the start of the cut tag "<b z", not the 68 where the next "<" interrupts it.
  Parser.Parse("<a href = \"u v\" checked x=y>caf&eacute; &euro;</a><!--c--> x > y<b z<i>");
  const std::vector<std::string> Expected = {"tag a href=u v checked= x=y", "text caf\xC3\xA9 \xE2\x82\xAC", "tag /a",
                                             "commentc", "text x > y", "error 1@64", "tag i"};
  EXPECT_EQ(Events, Expected);

  bool Stopped = false;
  Parser.FOnError = [&](TTayHtmlParser&, TTayHtmlParser::TeHtmlError, size_t, bool& Abort) { Abort = Stopped = true; };
  Events.clear();
  // The tag and text callbacks set above are still in place, so an empty list shows that nothing
  // was reported once the error callback asked to stop.
  Parser.Parse("<b x<p>never</p>");
  EXPECT_TRUE(Stopped);
  EXPECT_TRUE(Events.empty());
}

// The reading pane's bounds follow the elements as Qt's parser reads them: with FRawScript off
// a script's inside is markup, and each tag, declaration and comment says where it starts.
TEST(TTayHtmlParser, ReadsScriptsAsMarkupWhenAskedAndSaysWhereEachPieceStarts) {
  const std::string Html = "<p>a</p><!-- c --><script>x<b>y</b></script><!x>";
  for (bool Raw : {true, false}) {
    TTayHtmlParser Parser;
    Parser.FRawScript = Raw;
    std::vector<std::string> Events;
    Parser.FOnTag = [&](TTayHtmlParser& P, const std::string& Tag, const TTayHtmlParser::TAttributes&) {
      Events.push_back(Tag + "@" + std::to_string(P.Position()));
    };
    // Position() is asked for inside the callback, where it gives the start of the piece being
    // reported: the comment begins at 8, after "<p>a</p>".
    Parser.FOnComment = [&](TTayHtmlParser& P, const std::string&) {
      Events.push_back("comment@" + std::to_string(P.Position()));
    };
    Parser.FOnDTDTag = [&](TTayHtmlParser& P, const std::string&) {
      Events.push_back("declaration@" + std::to_string(P.Position()));
    };
    // Called only when the script is read raw, with its inside in one piece. No text callback is
    // set, so in the other mode "x" and "y" leave no event and only the b tags show.
    Parser.FOnScript = [&](TTayHtmlParser&, const std::string& S) { Events.push_back("script " + S); };
    Parser.Parse(Html);
    const std::vector<std::string> Expected =
        Raw ? std::vector<std::string>{"p@0", "/p@4", "comment@8", "script@18", "script x<b>y</b>", "/script@35",
                                       "declaration@44"}
            : std::vector<std::string>{"p@0", "/p@4", "comment@8", "script@18", "b@27", "/b@31", "/script@35",
                                       "declaration@44"};
    EXPECT_EQ(Events, Expected) << Raw;
  }
}

TEST(TTayHtmlParser, TranslatesEntities) {
  struct Case { const char* Text; const char* Translated; const char* Why; };
  const Case Cases[] = {
      {"a &amp; b", "a & b", "named"},
      {"&eacute;&#233;&#xE9;&#XE9;", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "named, decimal and hexadecimal alike"},
      {"&#8364;&euro;&#x1F600;", "\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80", "beyond 8 bits"},
      {"&#150;&#146;", "\xE2\x80\x93\xE2\x80\x99", "128 to 159 as the Western Windows page has them"},
      {"&#0;&#xD800;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "numbers that name no character"},
      {"&AMP; &bogus; &#abc; &#; &;", "&AMP; &bogus; &#abc; &#; &;", "not entities: unchanged"},
      {"AT&T &amp; x", "AT&T & x", "an & before the next & stays"},
      {"a & b", "a & b", "no ; at all"},
      {"&amp;lt;", "&lt;", "decoded once"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TTayHtmlParser::TranslateChars(C.Text), C.Translated) << C.Why;
  // The table is indexed by character code; a character without an entity name, such as "A" at 65,
  // has an empty entry.
  EXPECT_EQ(TranslationTable[160], "nbsp");
  EXPECT_EQ(TranslationTable[255], "yuml");
  EXPECT_EQ(TranslationTable[38], "amp");
  EXPECT_EQ(TranslationTable[65], "");
}

TEST(TMdoHtmlToUnicode, DecodesEntitiesAfterTheCodePage) {
  // UTF-8 body: the entity and the literal letter come out as the same character.
  EXPECT_EQ(IndexText("<p>caf&eacute; caf\xC3\xA9</p>", 65001), u"caf\u00E9 caf\u00E9 ");
  // The euro by number in bodies of several code pages.
  EXPECT_EQ(IndexText("<p>5 &#8364;</p>", 1252), u"5 \u20AC ");
  EXPECT_EQ(IndexText("<p>5 &#8364; \xC4</p>", 1251), u"5 \u20AC \u0414 ");
  // ISO 8859-1 has no euro sign, so the entity survives only because it is decoded after the bytes
  // have become Unicode.
  EXPECT_EQ(IndexText("<p>5 &euro; \xE4</p>", 28591), u"5 \u20AC \u00E4 ");
  // Decoding comes after tag removal, so the "<b>" made from entities stays as text, and
  // "&amp;amp;" loses just one level.
  EXPECT_EQ(IndexText("<p>&lt;b&gt; &amp;amp;</p>", 1252), u"<b> &amp; ");
}

TEST(TMdoHtmlToUnicode, ReportsAnUnknownCodePage) {
  uint32_t Error = 0;
  EXPECT_EQ(IndexText("<p>text</p>", 4242, &Error), u"");
  EXPECT_NE(Error, 0u);
  // An empty body has nothing to convert, so even an unknown page reports no error. Each call
  // makes its own converter, so the error of the call before cannot carry over.
  EXPECT_EQ(IndexText("", 4242, &Error), u"");
  EXPECT_EQ(Error, 0u);
}

TEST(TMdoHtmlToUnicode, TakesTheCodePageAsGivenAndCanEndInAZeroUnit) {
  // ISO 8859-2 is a mail page of the Central European family (1250), which reads 0xA5
  // differently: HTML is read with the page itself, plain text with its family's page.
  TPlatMapiMemoryStream In(std::string("<p>\xA5</p>"));
  TMdoHtmlToUnicode Converter;
  std::u16string Text;
  Converter.ConvertToUnicode(&In, 28592, Text, true);
  // The length is given because a string built from the literal alone would stop at the zero. The
  // three units are the letter, the blank after the piece and the zero asked for by the last
  // argument; page 1250 would have given U+0104 as the letter.
  EXPECT_EQ(Text, std::u16string(u"\u013D \0", 3));
}

TEST(TMdoHtmlToUnicode, IsLinearOnHostileInput) {
  // Inputs that would make a careless parser quadratic; each must finish at once.
  const std::string Amps = std::string(200000, '&') + ";";
  // Every "<" cuts short the tag before it.
  const std::string Tags = std::string(200000, '<');
  std::string Scripts;
  // No script is ever closed: searching to the end again for each of the 20,000 openings would
  // reread up to 180,000 bytes every time.
  for (int I = 0; I < 20000; ++I) Scripts += "<script>x";
  std::string Comments;
  // Each "--" could begin a comment's end, but no ">" ever follows.
  for (int I = 0; I < 50000; ++I) Comments += "<!-- -- ";
  for (const std::string& Html : {Amps, Tags, Scripts, Comments}) EXPECT_NO_THROW(IndexText(Html));
  // Nothing in this input is an entity, so all 200,001 characters stay, plus the blank after the
  // piece.
  EXPECT_EQ(IndexText(Amps).size(), Amps.size() + 1);
}
