#include "ZuW/MdvHtmlBound.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "ZuW/TayHtmlParser.h"

namespace {

// What the walk needs to know of an element: how Qt's parser places it.
enum TeBoundKind : uint8_t {
  bkOther,    // nests like any element (also every name Qt does not know)
  bkVoid,     // has no content in Qt's parser: img, hr, br, meta
  bkInline,   // an inline element a paragraph closes
  bkRaw,      // its content is raw text in a browser: a cut never falls inside it
  bkTable,
  bkSection,  // thead, tbody, tfoot: inside the nearest table
  bkCaption,  // inside the nearest table
  bkTr,       // inside the nearest table or section; outside any table Qt makes one
  bkCell,     // td, th: inside the nearest row; with no row open Qt makes a table and a row
  bkP,        // closes an open paragraph and the inline elements inside it
  bkLi,       // closes a list item it would be the first child of
  bkDl,
  bkDt,  // inside the nearest dl
  bkDd,  // inside the nearest dt or dl
};

struct TrBoundName {
  std::string_view Name;
  TeBoundKind Kind;
};

constexpr TrBoundName BoundNames[] = {
    {"img", bkVoid},        {"hr", bkVoid},         {"br", bkVoid},        {"meta", bkVoid},
    {"a", bkInline},        {"abbr", bkInline},     {"b", bkInline},       {"big", bkInline},
    {"cite", bkInline},     {"code", bkInline},     {"dfn", bkInline},     {"em", bkInline},
    {"font", bkInline},     {"i", bkInline},        {"kbd", bkInline},     {"nobr", bkInline},
    {"q", bkInline},        {"s", bkInline},        {"samp", bkInline},    {"small", bkInline},
    {"span", bkInline},     {"strike", bkInline},   {"strong", bkInline},  {"sub", bkInline},
    {"sup", bkInline},      {"tt", bkInline},       {"u", bkInline},       {"var", bkInline},
    {"script", bkRaw},      {"style", bkRaw},       {"title", bkRaw},      {"textarea", bkRaw},
    {"xmp", bkRaw},         {"iframe", bkRaw},      {"noembed", bkRaw},    {"noframes", bkRaw},
    {"plaintext", bkRaw},   {"table", bkTable},     {"thead", bkSection},  {"tbody", bkSection},
    {"tfoot", bkSection},   {"caption", bkCaption}, {"tr", bkTr},          {"td", bkCell},
    {"th", bkCell},         {"p", bkP},             {"li", bkLi},          {"dl", bkDl},
    {"dt", bkDt},           {"dd", bkDd},
};

bool BoundIsWhite(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

char BoundLowerChar(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

std::string BoundLower(std::string_view S) {
  std::string Out(S);
  for (char& C : Out) C = BoundLowerChar(C);
  return Out;
}

bool BoundSameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (BoundLowerChar(A[I]) != BoundLowerChar(B[I])) return false;
  return true;
}

TeBoundKind BoundKindOf(std::string_view Name) {
  if (Name.size() > 9) return bkOther;
  const std::string Lower = BoundLower(Name);
  for (const TrBoundName& N : BoundNames)
    if (N.Name == Lower) return N.Kind;
  return bkOther;
}

// A tag's name as the element is known by: without the "/" of a closing tag and without
// anything from a "/" after it ("br/").
std::string_view BoundElementName(std::string_view TagName) {
  if (!TagName.empty() && TagName.front() == '/') TagName.remove_prefix(1);
  return TagName.substr(0, TagName.find('/'));
}

// An element open in the walk.
struct TrBoundOpen {
  size_t Start = 0;        // its tag's "<" (an implied one: that of the tag that implied it)
  size_t NameAt = 0;       // its name in the input; NameLength 0: implied or nameless
  uint32_t NameLength = 0;
  uint32_t TableDepth = 0;  // the tables open here, this element included
  uint32_t Cells = 0;       // a table's cells so far
  uint32_t Grid = 0;        // a table's grid (TMdvHtmlWalk::FGrids)
  TeBoundKind Kind = bkOther;
};

// The grid of cells Qt's document makes for a table: a row for each row of the table, and as
// many columns as its widest row takes, counting each cell's column span and the columns that
// cells of the rows above reach into it by their row span. Qt makes, and lays out, every place
// of that grid, whether a cell of the body fills it or a span covers it: a 5 x 5 table whose
// cells each span 65,535 columns and rows asked for gigabytes.
struct TrBoundGrid {
  uint64_t Rows = 0;
  uint64_t Columns = 0;     // of the widest row so far
  uint64_t RowColumns = 0;  // of the row being read
  uint64_t Cells = 0;       // the body's cells
  uint64_t Covered = 0;     // the places without a cell of their own, counted in the cost so far
  // The cells that span rows: the row after the last one each reaches into, and its columns.
  std::vector<std::pair<uint64_t, uint64_t>> RowSpans;
};

// Each place of a table's grid without a cell of its own costs this much (times the weight of
// the table's content): a grid of 10,000 places took Qt half a second, whatever made it.
constexpr uint64_t C_GridPlaceCost = 16;
// A span is read as at most this many columns or rows: more than any grid the cost lets through.
constexpr uint64_t C_MaxSpan = 65535;

uint64_t BoundSaturatedProduct(uint64_t A, uint64_t B) {
  if (A && B > UINT64_MAX / A) return UINT64_MAX;
  return A * B;
}

// The span an attribute's value gives, read as generously as any reader would: its leading
// digits (entities decoded, blanks and a plus sign before them skipped); 1 without a number or
// for 0.
uint64_t BoundSpan(const std::string& Value) {
  const std::string Text = TTayHtmlParser::TranslateChars(Value);
  size_t I = 0;
  while (I < Text.size() && (BoundIsWhite(Text[I]) || Text[I] == '+')) ++I;
  uint64_t Span = 0;
  for (; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; ++I) Span = std::min(C_MaxSpan, Span * 10 + (Text[I] - '0'));
  return std::max<uint64_t>(1, Span);
}

// "2 MB", "3.2 MB", "512 KB".
std::string BoundSizeText(size_t Bytes) {
  constexpr size_t Mega = 1024 * 1024;
  if (Bytes < Mega) return std::to_string((Bytes + 1023) / 1024) + " KB";
  const size_t Tenths = (Bytes * 10 + Mega / 2) / Mega;
  return std::to_string(Tenths / 10) + (Tenths % 10 ? "." + std::to_string(Tenths % 10) : std::string()) + " MB";
}

class TMdvHtmlWalk {
 public:
  TMdvHtmlWalk(std::string_view Html, const TrMdvHtmlLimits& Limits) : FHtml(Html), FLimits(Limits) {}

  TrMdvHtmlFit Run() {
    const bool Limited = FLimits.MaxBytes && FHtml.size() > FLimits.MaxBytes;
    const size_t Read = Limited ? FLimits.MaxBytes : FHtml.size();
    FResult.Length = FHtml.size();
    if (!Limited && !FLimits.MaxCost && !FLimits.MaxTableDepth && !FLimits.MaxDepth) return FResult;
    TTayHtmlParser Parser;
    Parser.FTranslate = false;
    // Qt's parser reads the inside of a script element as markup, and so it is counted.
    Parser.FRawScript = false;
    Parser.FOnTag = [this](TTayHtmlParser& P, const std::string& Name, const TTayHtmlParser::TAttributes& A) {
      Tag(P.Position(), Name, A);
    };
    Parser.FOnText = [this](TTayHtmlParser&, const std::string&) {
      if (!FStopped) AddCost(Weight(0));
    };
    Parser.FOnError = [this](TTayHtmlParser&, TTayHtmlParser::TeHtmlError Code, size_t Position, bool&) {
      if (FStopped) return;
      if (Code == TTayHtmlParser::htmlErrLessInTag) {
        // A tag cut short by another "<": Qt's parser may still open an element for it.
        if (Afford(Weight(0))) Open(Position, 0, 0, bkOther);
      } else if (FEndCut == std::string_view::npos) {
        // The input ends inside a tag or comment: a cut goes before it.
        FEndCut = Position;
      }
    };
    Parser.Parse(FHtml.substr(0, Read));
    if (FStopped) {
      // Shown as text: all of it that is read.
      FResult.Length = Limited ? CharStart(Read) : FHtml.size();
      return FResult;
    }
    if (!Limited) return FResult;
    FResult.Fit = mdvHtmlTooLong;
    FCut = FEndCut != std::string_view::npos ? FEndCut : CharStart(Read);
    // Never inside an element whose content a browser reads as raw text (what follows the cut
    // would be part of it).
    for (size_t I = 0; I < FOpen.size(); ++I)
      if (FOpen[I].Kind == bkRaw && FOpen[I].Start < FCut) {
        FCut = FOpen[I].Start;
        FOpen.resize(I);
        break;
      }
    FResult.Length = FCut;
    constexpr size_t MaxClosing = 1024;
    for (size_t I = FOpen.size(), N = 0; I > 0 && N < MaxClosing; --I) {
      const std::string_view Name = NameOf(FOpen[I - 1]);
      if (Name.empty()) continue;
      FResult.Closing += "</" + BoundLower(Name) + ">";
      ++N;
    }
    return FResult;
  }

 private:
  uint32_t TableDepth() const { return FOpen.empty() ? 0 : FOpen.back().TableDepth; }

  // The layout cost of a piece with Extra more tables around it than are open now: twice that
  // of a piece outside its innermost table, three times past six tables (where each level took
  // Qt more than twice as long as the one outside it).
  uint64_t Weight(uint32_t Extra) const {
    const uint32_t Tables = TableDepth() + Extra;
    uint64_t W = 1;
    for (uint32_t I = 0; I < Tables && W < (UINT64_MAX >> 2); ++I) W *= I < 6 ? 2 : 3;
    return W;
  }

  void AddCost(uint64_t W) {
    FResult.Cost = FResult.Cost > UINT64_MAX - W ? UINT64_MAX : FResult.Cost + W;
  }

  // Counts the cost of a tag; false (the walk stops) past the limit.
  bool Afford(uint64_t W) {
    if (FLimits.MaxCost && (W > FLimits.MaxCost || FResult.Cost > FLimits.MaxCost - W)) {
      Stop(mdvHtmlTooComplex);
      return false;
    }
    AddCost(W);
    return true;
  }

  void Stop(TeMdvHtmlFit Fit) {
    FStopped = true;
    FResult.Fit = Fit;
  }

  std::string_view NameOf(const TrBoundOpen& E) const {
    if (E.NameLength) return FHtml.substr(E.NameAt, E.NameLength);
    if (E.Kind == bkTable) return "table";
    if (E.Kind == bkTr) return "tr";
    return {};
  }

  // The first byte of the UTF-8 character at At (a character has at most three bytes after
  // its first: input that is no UTF-8 is cut where it is).
  size_t CharStart(size_t At) const {
    for (int Back = 0; Back < 3 && At > 0 && At < FHtml.size() && (static_cast<uint8_t>(FHtml[At]) & 0xC0) == 0x80;
         ++Back)
      --At;
    return At;
  }

  // The nearest open element of one of the kinds below Below, from the innermost; npos when
  // none.
  size_t Nearest(std::initializer_list<TeBoundKind> Kinds, size_t Below = std::string_view::npos) const {
    for (size_t I = std::min(Below, FOpen.size()); I > 0; --I)
      if (std::find(Kinds.begin(), Kinds.end(), FOpen[I - 1].Kind) != Kinds.end()) return I - 1;
    return std::string_view::npos;
  }

  void Push(size_t Start, size_t NameAt, uint32_t NameLength, TeBoundKind Kind) {
    TrBoundOpen E;
    E.Start = Start;
    E.NameAt = NameAt;
    E.NameLength = NameLength;
    E.Kind = Kind;
    E.TableDepth = TableDepth() + (Kind == bkTable ? 1 : 0);
    if (Kind == bkTable) {
      E.Grid = static_cast<uint32_t>(FGrids.size());
      FGrids.emplace_back();
    }
    FOpen.push_back(E);
    if (Kind == bkTr) StartRow();
  }

  // The grid of the innermost open table; null outside any.
  TrBoundGrid* InnermostGrid() {
    const size_t Table = Nearest({bkTable});
    return Table == std::string_view::npos ? nullptr : &FGrids[FOpen[Table].Grid];
  }

  void StartRow() {
    TrBoundGrid* G = InnermostGrid();
    if (!G) return;
    const uint64_t Row = G->Rows++;
    G->RowColumns = 0;
    std::erase_if(G->RowSpans, [Row](const auto& Span) { return Span.first <= Row; });
    for (const auto& Span : G->RowSpans) G->RowColumns += Span.second;
    ChargeGrid(*G);
  }

  void AddCell(uint64_t ColSpan, uint64_t RowSpan) {
    TrBoundGrid* G = InnermostGrid();
    if (!G || FStopped) return;
    ++G->Cells;
    G->RowColumns += ColSpan;
    if (RowSpan > 1) G->RowSpans.emplace_back(G->Rows - 1 + RowSpan, ColSpan);
    ChargeGrid(*G);
  }

  // Counts the places the grid grew by that no cell of the body fills.
  void ChargeGrid(TrBoundGrid& G) {
    G.Columns = std::max(G.Columns, G.RowColumns);
    const uint64_t Places = BoundSaturatedProduct(G.Rows, G.Columns);
    FResult.TableCells = std::max(FResult.TableCells, Places);
    const uint64_t Covered = Places > G.Cells ? Places - G.Cells : 0;
    if (Covered <= G.Covered || FStopped) return;
    const uint64_t Grown = Covered - G.Covered;
    G.Covered = Covered;
    Afford(BoundSaturatedProduct(BoundSaturatedProduct(Grown, C_GridPlaceCost), Weight(0)));
  }

  // Places an opened element where Qt's parser puts it, with the elements it implies.
  void Open(size_t Start, size_t NameAt, uint32_t NameLength, TeBoundKind Kind, uint64_t ColSpan = 1,
            uint64_t RowSpan = 1) {
    const auto Keep = [this](size_t Count) { FOpen.resize(Count); };
    const size_t None = std::string_view::npos;
    switch (Kind) {
      case bkCell:
        if (const size_t Row = Nearest({bkTr}); Row != None) {
          // A table's layout takes longer per cell the more cells it has (a table of 20,000
          // cells took seven times as long per cell as a hundred tables of 200).
          if (const size_t Table = Nearest({bkTable}, Row); Table != None) {
            const uint64_t Extra = Weight(0) * (FOpen[Table].Cells / 128);
            if (!Afford(Extra)) return;
            ++FOpen[Table].Cells;
          }
          Keep(Row + 1);
        } else {
          Push(Start, 0, 0, bkTable);
          Push(Start, 0, 0, bkTr);
        }
        break;
      case bkTr:
        if (TableDepth()) Keep(Nearest({bkTable, bkSection}) + 1);
        else Push(Start, 0, 0, bkTable);
        break;
      case bkSection:
      case bkCaption:
        if (const size_t Table = Nearest({bkTable}); Table != None) Keep(Table + 1);
        break;
      case bkDt:
        if (const size_t List = Nearest({bkDl}); List != None) Keep(List + 1);
        break;
      case bkDd:
        if (const size_t Term = Nearest({bkDt, bkDl}); Term != None) Keep(Term + 1);
        break;
      case bkP: {
        size_t I = FOpen.size();
        while (I > 0 && FOpen[I - 1].Kind == bkInline) --I;
        if (I > 0 && FOpen[I - 1].Kind == bkP) Keep(I - 1);
        break;
      }
      case bkLi:
        if (!FOpen.empty() && FOpen.back().Kind == bkLi) FOpen.pop_back();
        break;
      default: break;
    }
    Push(Start, NameAt, NameLength, Kind);
    if (Kind == bkCell) AddCell(ColSpan, RowSpan);
    const int Depth = static_cast<int>(FOpen.size());
    const int Tables = static_cast<int>(TableDepth());
    FResult.Depth = std::max(FResult.Depth, Depth);
    FResult.TableDepth = std::max(FResult.TableDepth, Tables);
    if ((FLimits.MaxDepth && Depth > FLimits.MaxDepth) || (FLimits.MaxTableDepth && Tables > FLimits.MaxTableDepth))
      Stop(mdvHtmlTooDeep);
  }

  void Tag(size_t Start, const std::string& TagName, const TTayHtmlParser::TAttributes& Attributes) {
    if (FStopped) return;
    const bool Closing = !TagName.empty() && TagName.front() == '/';
    const std::string_view Name = BoundElementName(TagName);
    const TeBoundKind Kind = BoundKindOf(Name);
    // A table's own tags cost twice: a table inside a cell is laid out again for each layout
    // of the table around it, which text in the cell is not.
    const bool Structure = Kind == bkTable || Kind == bkSection || Kind == bkCaption || Kind == bkTr || Kind == bkCell;
    if (!Afford(Weight(!Closing && Kind == bkTable ? 1 : 0) * (Structure ? 2 : 1))) return;
    if (Closing) {
      // Closes the nearest open element of its name and all inside it; no such element: none.
      if (Name.empty()) return;
      for (size_t I = FOpen.size(); I > 0; --I)
        if (BoundSameName(NameOf(FOpen[I - 1]), Name)) {
          FOpen.resize(I - 1);
          break;
        }
      return;
    }
    // An element written closed ("<div/>", "<div />") has no content.
    const bool SelfClosed =
        (!TagName.empty() && TagName.back() == '/') ||
        (!Attributes.empty() && Attributes.back().second.empty() && !Attributes.back().first.empty() &&
         Attributes.back().first.back() == '/');
    // A cell written closed is a cell of its row all the same in Qt's parser.
    if (Kind == bkVoid || (SelfClosed && Kind != bkCell)) return;
    size_t NameAt = Start + 1;
    while (NameAt < FHtml.size() && BoundIsWhite(FHtml[NameAt])) ++NameAt;
    uint64_t ColSpan = 1;
    uint64_t RowSpan = 1;
    if (Kind == bkCell)
      for (const auto& [Attribute, Value] : Attributes) {
        if (BoundSameName(Attribute, "colspan")) ColSpan = BoundSpan(Value);
        if (BoundSameName(Attribute, "rowspan")) RowSpan = BoundSpan(Value);
      }
    Open(Start, NameAt, static_cast<uint32_t>(Name.size()), Kind, ColSpan, RowSpan);
  }

  std::string_view FHtml;
  TrMdvHtmlLimits FLimits;
  std::vector<TrBoundOpen> FOpen;
  std::vector<TrBoundGrid> FGrids;
  bool FStopped = false;
  size_t FCut = 0;
  size_t FEndCut = std::string_view::npos;
  TrMdvHtmlFit FResult;
};

// The block elements the text breaks a line for, and those it leaves an empty line around.
constexpr std::string_view BoundLineBlocks[] = {"div",  "tr",   "li",     "dt",      "dd",     "hr",
                                                "dl",   "form", "center", "address", "caption", "section",
                                                "article", "header", "footer", "nav", "body"};
constexpr std::string_view BoundParagraphs[] = {"p",  "h1", "h2", "h3",         "h4", "h5",
                                                "h6", "ul", "ol", "blockquote", "pre", "table"};

}  // namespace

TrMdvHtmlFit MdvFitHtml(std::string_view Html, const TrMdvHtmlLimits& Limits) {
  return TMdvHtmlWalk(Html, Limits).Run();
}

TrMdvHtmlShown MdvBoundHtml(std::string_view Html, const TrMdvHtmlLimits& Limits) {
  const TrMdvHtmlFit Fit = MdvFitHtml(Html, Limits);
  TrMdvHtmlShown Shown;
  Shown.Fit = Fit.Fit;
  if (Fit.Fit == mdvHtmlWhole) return Shown;
  if (Fit.Fit == mdvHtmlTooDeep || Fit.Fit == mdvHtmlTooComplex) {
    Shown.IsText = true;
    Shown.Content = MdvHtmlText(Html.substr(0, Fit.Length));
    Shown.Notice = Fit.Fit == mdvHtmlTooDeep ? "This message is nested too deeply to show with its formatting"
                                             : "This message's layout is too complex to show with its formatting";
    Shown.Notice += ": its text is shown";
    Shown.Notice += Fit.Length < Html.size() ? ", that of its first " + BoundSizeText(Fit.Length) + " of " +
                                                   BoundSizeText(Html.size()) + "."
                                             : ".";
    return Shown;
  }
  Shown.Notice = "This message is too long to show whole: only its first " + BoundSizeText(Limits.MaxBytes) +
                 " of " + BoundSizeText(Html.size()) + " are shown.";
  Shown.Content.reserve(Fit.Length + Fit.Closing.size() + Shown.Notice.size() + 32);
  Shown.Content.append(Html.substr(0, Fit.Length));
  Shown.Content += Fit.Closing;
  Shown.Content += "<hr><p><i>" + Shown.Notice + "</i></p>";
  return Shown;
}

TrMdvTextShown MdvBoundText(std::u16string_view Text, size_t MaxUnits) {
  TrMdvTextShown Shown;
  Shown.Length = Text.size();
  if (MaxUnits == 0 || Text.size() <= MaxUnits) return Shown;
  size_t Cut = Text.rfind(u'\n', MaxUnits - 1);
  if (Cut == std::u16string_view::npos || Cut < MaxUnits / 2) {
    Cut = MaxUnits;
    if (Text[Cut - 1] >= 0xD800 && Text[Cut - 1] <= 0xDBFF) --Cut;  // not between a pair's halves
  } else {
    ++Cut;  // the line break stays with its line
  }
  Shown.Length = Cut;
  const auto Utf8Bytes = [](std::u16string_view Part) {
    size_t Bytes = 0;
    for (size_t I = 0; I < Part.size(); ++I) {
      const char16_t C = Part[I];
      if (C < 0x80) Bytes += 1;
      else if (C < 0x800) Bytes += 2;
      else if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Part.size() && Part[I + 1] >= 0xDC00 && Part[I + 1] <= 0xDFFF) {
        Bytes += 4;
        ++I;
      } else Bytes += 3;
    }
    return Bytes;
  };
  const size_t ShownBytes = Utf8Bytes(Text.substr(0, Cut));
  Shown.Notice = "This message is too long to show whole: only its first " + BoundSizeText(ShownBytes) +
                 " of " + BoundSizeText(ShownBytes + Utf8Bytes(Text.substr(Cut))) + " are shown.";
  return Shown;
}

size_t MdvLineBreakAt(std::u16string_view Line, size_t MaxUnits) {
  if (MaxUnits == 0 || Line.size() <= MaxUnits) return Line.size();
  // After a blank, so the words stay whole and the lines read as the pane would wrap them.
  const size_t Blank = Line.substr(0, MaxUnits).find_last_of(u" \t");
  if (Blank != std::u16string_view::npos && Blank + 1 > MaxUnits / 2) return Blank + 1;
  const bool Pair = Line[MaxUnits - 1] >= 0xD800 && Line[MaxUnits - 1] <= 0xDBFF && Line[MaxUnits] >= 0xDC00 &&
                    Line[MaxUnits] <= 0xDFFF;
  return Pair && MaxUnits > 1 ? MaxUnits - 1 : MaxUnits;
}

std::string MdvLongLinesNotice(size_t MaxUnits) {
  std::string Count = std::to_string(MaxUnits);
  for (size_t At = Count.size(); At > 3; At -= 3) Count.insert(At - 3, ",");
  return "This message has lines too long to show as they are: each is shown broken into lines of at most " +
         Count + " characters.";
}

TrMdvLinesShown MdvBreakLongLines(std::u16string& Text, size_t MaxUnits) {
  TrMdvLinesShown Shown;
  if (MaxUnits == 0) return Shown;
  const auto LineEnd = [&Text](size_t From) {
    const size_t End = Text.find_first_of(u"\r\n", From);
    return End == std::u16string::npos ? Text.size() : End;
  };
  // Most bodies have no such line: they are left as they are, without a copy.
  size_t Start = 0;
  while (Start < Text.size() && LineEnd(Start) - Start <= MaxUnits) Start = LineEnd(Start) + 1;
  if (Start >= Text.size()) return Shown;
  std::u16string Out;
  Out.reserve(Text.size() + Text.size() / MaxUnits + 1);
  Out.append(Text, 0, Start);
  while (Start < Text.size()) {
    const size_t End = LineEnd(Start);
    while (End - Start > MaxUnits) {
      const size_t At = Start + MdvLineBreakAt(std::u16string_view(Text).substr(Start, End - Start), MaxUnits);
      Out.append(Text, Start, At - Start);
      Out += u'\n';
      ++Shown.Breaks;
      Start = At;
    }
    Out.append(Text, Start, End < Text.size() ? End + 1 - Start : End - Start);
    Start = End + 1;
  }
  Text.swap(Out);
  Shown.Notice = MdvLongLinesNotice(MaxUnits);
  return Shown;
}

std::string MdvHtmlText(std::string_view Html) {
  std::string Out;
  int Pre = 0;
  int Hidden = 0;
  const auto Break = [&Out](size_t Lines) {
    if (Out.empty()) return;
    while (!Out.empty() && (Out.back() == ' ' || Out.back() == '\t')) Out.pop_back();
    size_t Have = 0;
    while (Have < Out.size() && Out[Out.size() - 1 - Have] == '\n') ++Have;
    for (; Have < Lines; ++Have) Out += '\n';
  };
  TTayHtmlParser Parser;
  Parser.FOnTag = [&](TTayHtmlParser&, const std::string& TagName, const TTayHtmlParser::TAttributes&) {
    const bool Closing = !TagName.empty() && TagName.front() == '/';
    const std::string Name = BoundLower(BoundElementName(TagName));
    if (Name == "style" || Name == "title") Hidden = std::max(0, Hidden + (Closing ? -1 : 1));
    if (Name == "pre") Pre = std::max(0, Pre + (Closing ? -1 : 1));
    if (Name == "br") {
      Out += '\n';
    } else if (std::find(std::begin(BoundParagraphs), std::end(BoundParagraphs), Name) != std::end(BoundParagraphs)) {
      Break(2);
    } else if (std::find(std::begin(BoundLineBlocks), std::end(BoundLineBlocks), Name) !=
               std::end(BoundLineBlocks)) {
      Break(1);
    } else if ((Name == "td" || Name == "th") && !Closing && !Out.empty() && Out.back() != '\n' &&
               Out.back() != '\t') {
      Out += '\t';
    }
  };
  Parser.FOnText = [&](TTayHtmlParser&, const std::string& Text) {
    if (Hidden) return;
    if (!Out.empty() && Out.back() != '\n' && Out.back() != '\t' && Out.back() != ' ') Out += ' ';
    for (char C : Text) {
      if (!Pre && BoundIsWhite(C)) {
        if (Out.empty() || Out.back() != ' ') Out += ' ';
      } else {
        Out += C;
      }
    }
  };
  Parser.Parse(Html);
  while (!Out.empty() && BoundIsWhite(Out.back())) Out.pop_back();
  return Out;
}
