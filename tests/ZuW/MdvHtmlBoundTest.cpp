#include "ZuW/MdvHtmlBound.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ZuW/MdvHtmlBoundSamples.h"

// What the internal viewer's limits let through whole, cut or show as text. Every "deep" and
// "complex" case is markup Qt's text document took minutes for (or crashed on, or took seconds
// for) before the walk stopped it; the "whole" cases are ordinary mail and markup Qt's parser
// does not nest, which must not change.
TEST(MdvFitHtml, LetsOrdinaryMailThroughAndStopsDeepNesting) {
  struct Case {
    const char* Why;
    std::string Html;
    TeMdvHtmlFit Fit;
  };
  const Case Cases[] = {
      {"a newsletter: tables six deep, unclosed paragraphs and cells, comments, a style sheet",
       MdvBoundNewsletter(), mdvHtmlWhole},
      {"25 nested tables (1,090 bytes took minutes)", MdvBoundNested("<table><tr><td>", "</td></tr></table>", 25),
       mdvHtmlTooDeep},
      {"5,000 nested tables (overflowed the stack)", MdvBoundNested("<table><tr><td>", "</td></tr></table>", 5000),
       mdvHtmlTooDeep},
      {"100,000 nested divisions (froze the window)", MdvBoundNested("<div>", "</div>", 100000), mdvHtmlTooDeep},
      {"11 nested tables: one past the limit", MdvBoundNested("<table><tr><td>", "</td></tr></table>", 11),
       mdvHtmlTooDeep},
      {"10 nested tables: at the limit", MdvBoundNested("<table><tr><td>", "</td></tr></table>", 10), mdvHtmlWhole},
      {"unclosed bold elements nest in Qt's parser", MdvBoundRepeat("<b>x", 300), mdvHtmlTooDeep},
      {"so do elements Qt does not know", MdvBoundRepeat("<wbr>x", 300), mdvHtmlTooDeep},
      {"a cell after a closed row: Qt makes a table for it, inside the one before",
       MdvBoundRepeat("<td>x</tr>", 20), mdvHtmlTooDeep},
      {"list items with bold text unclosed: each item nests in the one before",
       MdvBoundRepeat("<li><b>x", 300), mdvHtmlTooDeep},
      {"a paragraph closes the one before and the inline elements in it", MdvBoundRepeat("<p><b>x", 3000),
       mdvHtmlWhole},
      {"unclosed list items", MdvBoundRepeat("<li>x", 3000), mdvHtmlWhole},
      {"unclosed rows and cells of one table", "<table>" + MdvBoundRepeat("<tr><td>a<td>b", 2000) + "</table>",
       mdvHtmlWhole},
      {"elements written closed and empty ones", MdvBoundRepeat("<div/><span /><br><img src=x><hr>x", 3000),
       mdvHtmlWhole},
      {"stray closing tags", MdvBoundRepeat("</div></table></>x", 3000), mdvHtmlWhole},
      {"nested tables inside a comment", "<p>a</p><!-- " + MdvBoundNested("<table><tr><td>", "", 5000) + " -->b",
       mdvHtmlWhole},
      {"Qt reads a script's inside as markup", "<script>" + MdvBoundNested("<div>", "", 5000) + "</script>x",
       mdvHtmlTooDeep},
      {"a long script", "<script>" + MdvBoundRepeat("var x = a > b ? '' : c;\n", 3000) + "</script>x",
       mdvHtmlWhole},
      {"tags cut short by another '<' may each open an element", MdvBoundRepeat("<div x", 1000), mdvHtmlTooDeep},
      {"3 MB of paragraphs", MdvBoundRepeat("<p>Some words of a long message.</p>\n", 90000), mdvHtmlTooLong},
      {"thousands of tables eight deep, each quick alone",
       MdvBoundRepeat(MdvBoundNested("<table><tr><td>", "</td></tr></table>", 8), 2000), mdvHtmlTooComplex},
      {"one table of 30,000 rows", "<table>" + MdvBoundRepeat("<tr><td>a</td><td>b</td></tr>", 30000) + "</table>",
       mdvHtmlTooComplex},
  };
  for (const Case& C : Cases) {
    const TrMdvHtmlFit F = MdvFitHtml(C.Html, MdvInternalHtmlLimits);
    EXPECT_EQ(F.Fit, C.Fit) << C.Why << " (tables " << F.TableDepth << ", depth " << F.Depth << ", cost " << F.Cost
                            << ")";
    if (F.Fit != mdvHtmlTooLong) continue;
    // The part shown is itself within the limits.
    EXPECT_LE(F.Length, MdvInternalHtmlLimits.MaxBytes) << C.Why;
    TrMdvHtmlLimits AnySize = MdvInternalHtmlLimits;
    AnySize.MaxBytes = 0;
    EXPECT_EQ(MdvFitHtml(C.Html.substr(0, F.Length), AnySize).Fit, mdvHtmlWhole) << C.Why;
  }
  // The newsletter is measured as Qt nests it: its implied ends close what they should.
  const TrMdvHtmlFit News = MdvFitHtml(MdvBoundNewsletter(), MdvInternalHtmlLimits);
  EXPECT_EQ(News.TableDepth, 6);
  EXPECT_LT(News.Depth, 40);
}

// Where a body is cut: before the tag, comment or raw-text element the limit falls in, on a
// character's first byte, and the elements open there are closed after it.
TEST(MdvFitHtml, CutsBetweenTagsAndClosesWhatIsOpen) {
  struct Case {
    const char* Why;
    std::string Html;
    const char* LimitAfter;  // the limit falls just after this text's first occurrence
    const char* Shown;
    const char* Closing;
  };
  const Case Cases[] = {
      {"inside a tag's attribute", "<div><p>one</p><p title=\"a long title\">two</p></div>", "a long", "<div><p>one</p>",
       "</div>"},
      {"in text", "<div><p>one two three</p></div>", "one t", "<div><p>one t", "</p></div>"},
      {"inside a comment", "<p>one</p><!-- a comment --><p>two</p>", "a comm", "<p>one</p>", ""},
      {"inside a style sheet", "<html><head><style>p { color: red }</style></head>", "color", "<html><head>",
       "</head></html>"},
      {"inside a script", "<b>one</b><script>var x = 1;</script>", "var", "<b>one</b>", ""},
      {"inside a title", "<head><title>Hello <b>you</b></title></head>", "you", "<head>", "</head>"},
      {"inside a letter of two bytes", "<p>caf\xC3\xA9 au lait</p>", "caf\xC3", "<p>caf", "</p>"},
      {"in a table, rows and cells implied", "<table><tr><td>one<td>two three", "two", "<table><tr><td>one<td>two",
       "</td></tr></table>"},
      {"a cell without a table", "<p><td>one two</p>", "one", "<p><td>one", "</td></tr></table></p>"},
  };
  for (const Case& C : Cases) {
    TrMdvHtmlLimits Limits;
    Limits.MaxBytes = C.Html.find(C.LimitAfter) + std::string(C.LimitAfter).size();
    const TrMdvHtmlFit F = MdvFitHtml(C.Html, Limits);
    EXPECT_EQ(F.Fit, mdvHtmlTooLong) << C.Why;
    EXPECT_EQ(C.Html.substr(0, F.Length), C.Shown) << C.Why;
    EXPECT_EQ(F.Closing, C.Closing) << C.Why;
  }
  // Within the limit nothing is cut, however it ends.
  TrMdvHtmlLimits Limits;
  Limits.MaxBytes = 100;
  for (const char* Html : {"<p>one<b", "<p>one<!-- never closed", "<table><tr><td>x"})
    EXPECT_EQ(MdvFitHtml(Html, Limits).Fit, mdvHtmlWhole) << Html;
}

TEST(MdvBoundHtml, GivesTheViewerTheWholeBodyItsCutPartOrItsText) {
  const std::string Newsletter = MdvBoundNewsletter();
  TrMdvHtmlShown S = MdvBoundHtml(Newsletter, MdvInternalHtmlLimits);
  EXPECT_EQ(S.Fit, mdvHtmlWhole);
  EXPECT_FALSE(S.IsText);
  EXPECT_TRUE(S.Content.empty()) << "the body itself is loaded";
  EXPECT_TRUE(S.Notice.empty());

  const std::string Long = MdvBoundRepeat("<p>Some words of a long message.</p>\n", 90000) + "<p>The last words.</p>";
  S = MdvBoundHtml(Long, MdvInternalHtmlLimits);
  EXPECT_EQ(S.Fit, mdvHtmlTooLong);
  EXPECT_EQ(S.Notice, "This message is too long to show whole: only its first 2 MB of 3.2 MB are shown.");
  EXPECT_TRUE(S.Content.ends_with("<hr><p><i>" + S.Notice + "</i></p>")) << S.Content.substr(S.Content.size() - 200);
  EXPECT_EQ(S.Content.find("The last words"), std::string::npos);
  EXPECT_LE(S.Content.size(), MdvInternalHtmlLimits.MaxBytes + 200);

  // Too deep: the text of every level, with the notice to show above it.
  const std::string Deep =
      "<p>Outer words</p>" + MdvBoundNested("<table><tr><td>", "</td></tr></table>", 5000, "The deepest words");
  S = MdvBoundHtml(Deep, MdvInternalHtmlLimits);
  EXPECT_EQ(S.Fit, mdvHtmlTooDeep);
  EXPECT_TRUE(S.IsText);
  EXPECT_EQ(S.Content.find("Outer words"), 0u) << S.Content.substr(0, 200);
  EXPECT_NE(S.Content.find("The deepest words"), std::string::npos);
  EXPECT_EQ(S.Notice, "This message is nested too deeply to show with its formatting: its text is shown.");

  // Too complex: the text too.
  S = MdvBoundHtml("<table>" + MdvBoundRepeat("<tr><td>a</td><td>b</td></tr>", 30000) + "<tr><td>end</td></tr></table>",
                   MdvInternalHtmlLimits);
  EXPECT_EQ(S.Fit, mdvHtmlTooComplex);
  EXPECT_TRUE(S.IsText);
  EXPECT_TRUE(S.Content.starts_with("a\tb\na\tb\n")) << S.Content.substr(0, 100);
  EXPECT_TRUE(S.Content.ends_with("a\tb\nend")) << S.Content.substr(S.Content.size() - 100);
  EXPECT_EQ(S.Notice, "This message's layout is too complex to show with its formatting: its text is shown.");

  // The web viewer's limits cut only by size.
  EXPECT_EQ(MdvBoundHtml(Deep, MdvWebHtmlLimits).Fit, mdvHtmlWhole);
  const std::string Huge = MdvBoundRepeat("<p>Some words of a long message.</p>\n", 250000);
  S = MdvBoundHtml(Huge, MdvWebHtmlLimits);
  EXPECT_EQ(S.Fit, mdvHtmlTooLong);
  EXPECT_LE(S.Content.size(), MdvWebHtmlLimits.MaxBytes + 200);
  EXPECT_NE(S.Content.find("only its first 8 MB"), std::string::npos);
}

TEST(MdvHtmlText, GivesTheReadableText) {
  struct Case {
    const char* Html;
    const char* Text;
    const char* Why;
  };
  const Case Cases[] = {
      {"<p>Hello <b>World</b></p><p>Next</p>", "Hello World\n\nNext", "paragraphs apart, inline text joined"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>after", "a\tb\nc\n\nafter",
       "cells by a tab, rows by a line"},
      {"<title>T</title><style>p { x }</style><script>x<y</script><!-- c -->Body", "Body", "what is not shown"},
      {"a&amp;b &lt;tag&gt; caf&eacute;", "a&b <tag> caf\xC3\xA9", "entities"},
      {"<pre>line 1\n  line 2</pre>", "line 1\n  line 2", "preformatted text keeps its blanks"},
      {"x<br>y   z\n w<div>v</div>", "x\ny z w\nv", "blanks collapse; br and blocks break the line"},
  };
  for (const Case& C : Cases) EXPECT_EQ(MdvHtmlText(C.Html), C.Text) << C.Why;
}

// A plain-text body past the limit is cut at its last line break before the limit (a line that
// long alone: at the limit, never between a surrogate pair's halves), and the notice says how
// much of how much is shown, in UTF-8 bytes.
TEST(MdvBoundText, CutsALongTextAtALineBreakAndSaysHowMuchIsShown) {
  struct Case {
    std::u16string Text;
    size_t Max;
    size_t Length;
    const char* Notice;
    const char* Why;
  };
  const std::u16string Lines = u"0123456789\n0123456789\n0123456789\n";  // 33 units
  const std::u16string Pair = u"\U0001F600";                            // two units, four bytes
  const Case Cases[] = {
      {Lines, 33, 33, "", "at the limit: whole"},
      {Lines, 0, 33, "", "no limit"},
      {Lines, 30, 22, "This message is too long to show whole: only its first 1 KB of 1 KB are shown.",
       "cut after the last whole line"},
      {std::u16string(40, u'x'), 30, 30, "This message is too long to show whole: only its first 1 KB of 1 KB are shown.",
       "one long line: cut at the limit"},
      {std::u16string(29, u'x') + Pair + u"yz", 30, 29, "This message is too long to show whole: only its first 1 KB of 1 KB are shown.",
       "a pair across the limit stays whole, outside"},
      {u"x\n" + std::u16string(40, u'y'), 30, 30, "This message is too long to show whole: only its first 1 KB of 1 KB are shown.",
       "a break too early is not used"},
  };
  for (const Case& C : Cases) {
    const TrMdvTextShown S = MdvBoundText(C.Text, C.Max);
    EXPECT_EQ(S.Length, C.Length) << C.Why;
    EXPECT_EQ(S.Notice, C.Notice) << C.Why;
  }
  // The sizes in UTF-8: 3 MB of text in letters of two bytes, 1 M units shown.
  const std::u16string Long(1536 * 1024, u'\u00E9');
  EXPECT_EQ(MdvBoundText(Long, 1024 * 1024).Notice,
            "This message is too long to show whole: only its first 2 MB of 3 MB are shown.");
}

namespace {
std::u16string MdvBoundRepeatUnits(const std::u16string& Piece, int Times) {
  std::u16string Out;
  for (int I = 0; I < Times; ++I) Out += Piece;
  return Out;
}
}  // namespace

// A line with no place to break it took Qt's text document time in the square of its length
// (300,000 letters: 100 seconds). Every line past the limit is broken, after a blank where one
// lies in the second half, else at the limit, never between a surrogate pair's halves; every
// character stays, and lines within the limit, whatever ends them, are left as they are.
TEST(MdvBreakLongLines, BreaksOnlyLinesPastTheLimitAndKeepsEveryCharacter) {
  struct Case {
    std::u16string Text;
    std::u16string Shown;
    size_t Breaks;
    const char* Why;
  };
  const std::u16string X10(10, u'x');
  const std::u16string Pair = u"\U0001F600";
  const Case Cases[] = {
      {std::u16string(25, u'x'), X10 + u"\n" + X10 + u"\nxxxxx", 2, "a long word: at the limit"},
      {u"short\n" + std::u16string(12, u'y') + u"\nend\n", u"short\n" + std::u16string(10, u'y') + u"\nyy\nend\n", 1,
       "a long line among short ones"},
      {X10 + u"\n" + X10, X10 + u"\n" + X10, 0, "lines at the limit stay"},
      {X10 + u"x", X10 + u"\nx", 1, "one past the limit"},
      {u"aaaa bbbb cccc dddd", u"aaaa bbbb \ncccc dddd", 1, "after the last blank"},
      {u"aaa\tbbbbbbbbbbb", u"aaa\tbbbbbb\nbbbbb", 1, "a blank in the first half is not used"},
      {X10 + u"\r\n" + std::u16string(12, u'y') + u"\r\n", X10 + u"\r\n" + std::u16string(10, u'y') + u"\nyy\r\n", 1,
       "CRLF lines"},
      {u"xxxxxxxx\rxxxxxxxx", u"xxxxxxxx\rxxxxxxxx", 0, "a CR alone ends a line too"},
      {std::u16string(9, u'x') + Pair + u"y", std::u16string(9, u'x') + u"\n" + Pair + u"y", 1,
       "a surrogate pair stays whole"},
      {u"", u"", 0, "nothing"},
  };
  for (const Case& C : Cases) {
    std::u16string Text = C.Text;
    const TrMdvLinesShown S = MdvBreakLongLines(Text, 10);
    EXPECT_TRUE(Text == C.Shown) << C.Why;
    EXPECT_EQ(S.Breaks, C.Breaks) << C.Why;
    EXPECT_EQ(S.Notice.empty(), C.Breaks == 0) << C.Why;
  }
  // A body of one line of 300,000 letters: 30 lines at the viewers' limit, with the notice.
  std::u16string Body(300000, u'Q');
  const TrMdvLinesShown S = MdvBreakLongLines(Body);
  EXPECT_EQ(S.Breaks, 29u);
  EXPECT_EQ(Body.size(), 300029u);
  EXPECT_TRUE(Body == MdvBoundRepeatUnits(std::u16string(MdvInternalLineLimit, u'Q') + u"\n", 29) +
                          std::u16string(MdvInternalLineLimit, u'Q'));
  EXPECT_EQ(S.Notice,
            "This message has lines too long to show as they are: each is shown broken into lines of at most 10,000 "
            "characters.");
}

// Qt makes a place for every column and row of a table that a span reaches, and lays each out:
// the grid (rows times the widest row's columns) is counted, so tables of huge spans in a few
// bytes show as their text, while the spans of ordinary mail change nothing.
TEST(MdvFitHtml, CountsThePlacesOfATablesGrid) {
  struct Case {
    const char* Why;
    std::string Html;
    TeMdvHtmlFit Fit;
    uint64_t Cells;  // the largest grid
  };
  const std::string Huge5x5 =
      "<table>" + MdvBoundRepeat("<tr>" + MdvBoundRepeat("<td colspan=65535 rowspan=65535>x</td>", 5) + "</tr>", 5) +
      "</table>";
  const Case Cases[] = {
      {"5 x 5 cells each spanning 65,535 columns and rows (1.5 KB)", Huge5x5, mdvHtmlTooComplex, 0},
      {"400 cells of 65,535 columns in one row (10 KB)",
       "<table><tr>" + MdvBoundRepeat("<td colspan=65535>x</td>", 400) + "</tr></table>", mdvHtmlTooComplex, 0},
      {"one cell of 20,000 columns", "<table><tr><td colspan=\"20000\">x</td></tr></table>", mdvHtmlTooComplex, 0},
      {"a span written with an entity", "<table><tr><td colspan=\"&#50;0000\">x</td></tr></table>",
       mdvHtmlTooComplex, 0},
      {"a cell written closed", "<table><tr><td colspan=20000 /></tr></table>", mdvHtmlTooComplex, 0},
      {"a cell that makes its own table", "<td colspan=20000>x", mdvHtmlTooComplex, 0},
      {"a row span reaches into the rows below", "<table><tr><td rowspan=5 colspan=3>a</td></tr><tr><td>b</table>",
       mdvHtmlWhole, 8},
      {"a heading over three columns", "<table><tr><th colspan=3>Head<tr><td>a<td>b<td>c</table>", mdvHtmlWhole, 6},
      {"a span past the table's rows adds no row", "<table><tr><td rowspan=100>a<td>b<tr><td>c</table>",
       mdvHtmlWhole, 4},
      {"a cell of 1,000 columns over three rows", "<table><tr><td colspan=1000>a<tr><td>b<tr><td>c</table>",
       mdvHtmlWhole, 3000},
  };
  for (const Case& C : Cases) {
    const TrMdvHtmlFit F = MdvFitHtml(C.Html, MdvInternalHtmlLimits);
    EXPECT_EQ(F.Fit, C.Fit) << C.Why << " (cost " << F.Cost << ", grid " << F.TableCells << ")";
    if (C.Cells) {
      EXPECT_EQ(F.TableCells, C.Cells) << C.Why;
    }
  }
  const TrMdvHtmlShown S = MdvBoundHtml(Huge5x5, MdvInternalHtmlLimits);
  EXPECT_TRUE(S.IsText);
  EXPECT_EQ(S.Notice, "This message's layout is too complex to show with its formatting: its text is shown.");
  EXPECT_EQ(MdvFitHtml(MdvBoundNewsletter(), MdvInternalHtmlLimits).Fit, mdvHtmlWhole);
}
