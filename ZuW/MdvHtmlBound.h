#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bounds on what an HTML viewer of the reading pane, or the printed message, is given, without
// Qt (the unit sits beside the tokeniser so that ZuC/Ui's print document, below the reading
// pane, uses it too). A message's markup decides how much work its layout takes: Qt's text
// document lays a table out again for every table around it (the time roughly doubles with
// each level: 25 nested tables took minutes, thousands overflowed the stack), its parser slows
// with the square of the nesting (100,000 nested elements froze the window), and the web
// engine's renderer grows with the body's size (a 50 MB body passed a gigabyte). The walk reads
// the body with the message tokeniser (TTayHtmlParser) and follows the elements Qt's parser
// keeps open (the same implied ends for table parts, paragraphs and list items, tags inside
// script contents counted as Qt reads them), never fewer: what the limits let through lays out
// in bounded time.

struct TrMdvHtmlLimits {
  // Bytes of HTML shown; the rest is cut off. 0: no limit.
  size_t MaxBytes = 0;
  // The layout cost shown: every tag and text piece counts twice for each table around it up
  // to six and three times for each further one (a table counting itself), a table's own tags
  // twice that, each cell more as its table has more cells, and each place of a table's grid
  // that a span covers (Qt makes a place for each column and row a span reaches) 16 times a
  // piece of the table's content. Past it the body is shown as its text. 0: no limit.
  uint64_t MaxCost = 0;
  // Tables inside tables, and elements inside elements: past either the body is shown as its
  // text. 0: no limit.
  int MaxTableDepth = 0;
  int MaxDepth = 0;
};

// The internal HTML viewer and the printed message (Qt's text document in the window's
// thread): 2 MB of HTML, about a second of layout on an ordinary machine, 10 nested tables and
// 256 nested elements.
// Newsletters nest tables four to six deep and elements a few dozen, and stay near 100 KB.
inline constexpr TrMdvHtmlLimits MdvInternalHtmlLimits{2 * 1024 * 1024, 500000, 10, 256};
// The web viewer (its own renderer process, which bounds nesting itself): 8 MB of HTML.
inline constexpr TrMdvHtmlLimits MdvWebHtmlLimits{8 * 1024 * 1024, 0, 0, 0};

enum TeMdvHtmlFit : uint8_t {
  mdvHtmlWhole,       // within every limit: shown as it is
  mdvHtmlTooLong,     // cut near MaxBytes
  mdvHtmlTooComplex,  // its layout would cost more than MaxCost: its text is shown
  mdvHtmlTooDeep,     // nested past MaxTableDepth or MaxDepth: its text is shown
};

struct TrMdvHtmlFit {
  TeMdvHtmlFit Fit = mdvHtmlWhole;
  // The bytes of the input shown: all of them; where it is cut (never inside a tag, comment or
  // element whose content is raw text, and on a character's start); for a body shown as text,
  // the part whose text is shown (at most MaxBytes).
  size_t Length = 0;
  // For a cut: the closing tags of the elements open where it is cut, innermost first, so what
  // follows stands at the body's level.
  std::string Closing;
  // The deepest table and element nesting and the layout cost met, as far as the walk went.
  int TableDepth = 0;
  int Depth = 0;
  uint64_t Cost = 0;
  // The places of the largest table grid met (rows times columns, spans counted), as far as the
  // walk went.
  uint64_t TableCells = 0;
};

// Measures UTF-8 HTML against the limits. Time and memory in proportion to the part read (at
// most MaxBytes).
TrMdvHtmlFit MdvFitHtml(std::string_view Html, const TrMdvHtmlLimits& Limits);

// What a viewer loads: the HTML itself, or the part of it shown followed by the closing tags
// and a notice paragraph, or (for a body too deep or too complex) its text with a one-line
// notice to show above it.
struct TrMdvHtmlShown {
  TeMdvHtmlFit Fit = mdvHtmlWhole;
  bool IsText = false;
  // UTF-8 HTML, or text when IsText; empty for a whole body (the input is loaded itself).
  std::string Content;
  // The notice in plain words (empty for a whole body); a cut body carries it in Content too.
  std::string Notice;
};
TrMdvHtmlShown MdvBoundHtml(std::string_view Html, const TrMdvHtmlLimits& Limits);

// A plain-text body for the internal viewer: its text document lays out some two megabytes in
// about a second (a 32 MB body held the window for half a minute). Past the limit it shows the
// first part, cut at the last line break before it (or at the limit within a longer line,
// never inside a surrogate pair), and the notice below it. Sizes are told in UTF-8 bytes.
inline constexpr size_t MdvInternalTextLimit = 2 * 1024 * 1024;  // UTF-16 units
struct TrMdvTextShown {
  size_t Length = 0;   // the units shown: all of them unless cut
  std::string Notice;  // empty unless cut
};
TrMdvTextShown MdvBoundText(std::u16string_view Text, size_t MaxUnits = MdvInternalTextLimit);

// The longest line the text viewers and the printed message lay out as it stands. Qt's text
// document breaks a line with no place to break it (a long word: base64 or minified data
// pasted as text) in time that grows with the square of its length, in one step of the
// window's thread (300,000 letters held it for 100 seconds), and a long line of words grows
// faster than its length too; a line of 10,000 letters takes some hundredths of a second, and
// a document of such lines is laid out a piece at a time while the window answers. Mail's own
// lines are far shorter (at most 998 bytes in a message file; a paragraph sent as one line is
// a few thousand characters at most), so ordinary mail is not touched.
inline constexpr size_t MdvInternalLineLimit = 10000;  // UTF-16 units

// Where a line longer than MaxUnits is broken: after its last blank (space or tab) that leaves
// more than half of MaxUnits before it, else at MaxUnits (one unit earlier when a surrogate
// pair would be parted). The answer is between 1 and MaxUnits; MaxUnits 0, or a line not
// longer: the line's length.
size_t MdvLineBreakAt(std::u16string_view Line, size_t MaxUnits);

struct TrMdvLinesShown {
  size_t Breaks = 0;   // line breaks added
  std::string Notice;  // empty unless a line was broken
};
// Breaks every line of Text (lines end at LF or CR) longer than MaxUnits with LF where
// MdvLineBreakAt says, until no line is longer; every character stays. MaxUnits 0: no limit.
TrMdvLinesShown MdvBreakLongLines(std::u16string& Text, size_t MaxUnits = MdvInternalLineLimit);
// The notice of lines broken at MaxUnits.
std::string MdvLongLinesNotice(size_t MaxUnits);

// The readable text of UTF-8 HTML: the text between tags with its entities decoded and its
// blanks collapsed (kept inside pre), a line break for br and block elements, an empty line
// around paragraphs, headings and tables, a tab between cells; script, style and title
// contents and comments give nothing.
std::string MdvHtmlText(std::string_view Html);
