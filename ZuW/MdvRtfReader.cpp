/*
 * Turns an RTF stream into paragraphs of formatted runs, and afterwards bounds such a document so
 * that it lays out quickly. Read hands the stream to a TReader, whose Run loop sends each
 * character to the group stack, to ControlWord or to Byte. Body bytes wait undecoded while their
 * format and code page hold, so code that changes either flushes them first; otherwise earlier
 * text would take the later format. MdvBoundRtf works on the finished document in a fixed order:
 * cut, break long lines, then add the notices.
 */
#include "ZuW/MdvRtfReader.h"

#include <map>

#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoRtfInput.h"
#include "ZuW/MdvHtmlBound.h"

std::u16string TrMdvRtfParagraph::PlainText() const {
  std::u16string Out;
  for (const TrMdvRtfRun& R : Runs) Out += R.Text;
  return Out;
}

std::u16string TrMdvRtfDocument::PlainText() const {
  std::u16string Out;
  for (size_t I = 0; I < Paragraphs.size(); ++I) {
    if (I) Out += u'\n';
    Out += Paragraphs[I].PlainText();
  }
  return Out;
}

namespace {

// Decides what becomes of plain bytes: dNormal puts them in the body, dColorTable looks only for
// the semicolons that end its entries, and the other two drop them.
enum TeDest : uint8_t { dNormal, dSkip, dFontTable, dColorTable };

// What "{" saves and "}" brings back. Paragraph alignment and bullet are kept outside it, in the
// reader, because they outlast a group and end at \pard.
struct TrState {
  TeDest Dest = dNormal;
  TrMdvRtfRun Format;       // Text unused
  // Looked up in the colour table only when text is appended, so an index with no entry falls back
  // to the default colour there.
  int32_t ColorIndex = -1;  // -1: default
  int32_t Font = -1;
  int32_t SkipAfterUnicode = 1;  // \uc
};

// The destinations whose text is not part of the body.
bool IsSkippedDestination(std::string_view K) {
  // Compared whole and case-sensitively. ControlWord asks this even inside a skipped or table
  // group, and a match silences the rest of the current group until its "}".
  static const char* const Names[] = {
      "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf", "footer",
      "footerl", "footerr", "footerf", "footnote", "listtable", "listoverridetable", "rsidtbl",
      "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore",
      "filetbl", "revtbl", "fldinst", "htmltag", "mhtmltag", "annotation", "atnid", "atnauthor",
      "bkmkstart", "bkmkend", "shppict", "nonshppict", "comment", "doccomm", "author", "title",
      "subject", "operator", "keywords", "company", "pgdsctbl", "listtext", "pntext", "userprops",
      "template", "xe", "tc", "txe", "private", "mmathPr", "wgrffmtfilter", "formfield"};
  for (const char* N : Names)
    if (K == N) return true;
  return false;
}

class TReader {
 public:
  explicit TReader(IStream* Stream) { FIn.Start(Stream); }

  TrMdvRtfDocument Run() {
    // Blank lines (or a byte-order mark) before the document do not make it text.
    FDoc.StartsAsRtf = FIn.SkipRtfLead();
    // Append writes to the last paragraph without a check, so one must exist before the first
    // character is read.
    FDoc.Paragraphs.emplace_back();
    char C;
    while (FIn.GetChar(C)) {
      switch (C) {
        case '{': Push(); break;
        case '}': Pop(); break;
        case '\\': ControlWord(); break;
        // Raw line ends in RTF only wrap the file; a paragraph comes from \par and its like.
        case '\r':
        case '\n': break;
        default: Byte(C); break;
      }
    }
    // Input may stop with text still waiting or groups still open; what was read so far is decoded
    // here.
    Flush();
    // A trailing empty paragraph left by the last \par shows as an empty line: drop it.
    if (FDoc.Paragraphs.size() > 1 && FDoc.Paragraphs.back().Runs.empty()) FDoc.Paragraphs.pop_back();
    return std::move(FDoc);
  }

 private:
  // FDepth counts every open group, while FStack holds states for the first MaxGroupDepth only. A
  // deeper group works directly on the state of the deepest saved one, so what it changes lasts
  // until that one closes.
  void Push() {
    Flush();
    if (FDepth < TMdoRtfInput::MaxGroupDepth) FStack.push_back(FState);
    ++FDepth;
  }
  void Pop() {
    // Must come before the state is restored: CodePage and Append read FState, and the waiting
    // bytes belong to the group that is closing.
    Flush();
    if (FDepth == 0) return;  // a stray "}" is ignored
    // Mirrors the test in Push: at a depth of exactly MaxGroupDepth a state was saved and is taken
    // back, one level deeper none was. FStack is therefore never empty here.
    if (FDepth <= TMdoRtfInput::MaxGroupDepth) {
      FState = FStack.back();
      FStack.pop_back();
    }
    --FDepth;
  }

  uint32_t CodePage() const {
    if (FState.Font >= 0) {
      auto It = FFontCodePages.find(FState.Font);
      // A page of 0 counts as unknown, and the document's page is used instead.
      if (It != FFontCodePages.end() && It->second != 0) return It->second;
    }
    return FDocCodePage;
  }

  void Byte(char C) {
    if (FState.Dest == dColorTable) {
      // A semicolon ends an entry, even one that names no colour.
      // "\colortbl;\red255\green0\blue0;" gives the default colour as entry 0 and 255 << 16 =
      // 0xFF0000 as entry 1, so \cf1 is red.
      if (C == ';') {
        if (FColors.size() < TMdvRtfReader::MaxColors)
          FColors.push_back(FColorPending ? (FRed << 16 | FGreen << 8 | FBlue) : TrMdvRtfRun::C_DefaultColor);
        FRed = FGreen = FBlue = 0;
        FColorPending = false;
      }
      return;
    }
    if (FState.Dest != dNormal) return;
    if (FSkip > 0) {
      --FSkip;
      return;
    }
    FPending.push_back(C);
  }

  void Unit(char16_t U) {
    if (FState.Dest != dNormal) return;
    // Earlier bytes go out first, or the Unicode character would overtake the text before it.
    FlushBytes();
    Append(std::u16string_view(&U, 1));
  }

  // Decodes the pending 8-bit text in the current code page (multi-byte pages need the bytes
  // of a character together, so they wait until the format or the kind of text changes).
  void FlushBytes() {
    if (FPending.empty()) return;
    // Two units for each byte plus two leaves room for pages that give more than one unit for a
    // byte.
    std::u16string Text(FPending.size() * 2 + 2, u'\0');
    uint32_t Page = CodePage();
    if (Page == 42) Page = 1252;  // symbol fonts: show the bytes as Latin text
    int N = StrToUnicodeW(Page, 0, FPending.data(), static_cast<int>(FPending.size()), Text.data(),
                          static_cast<int>(Text.size()));
    // When the page gives nothing, for instance because the system does not know it, the same
    // bytes are read as Latin text rather than lost.
    if (N <= 0 && Page != 1252)
      N = StrToUnicodeW(1252, 0, FPending.data(), static_cast<int>(FPending.size()), Text.data(),
                        static_cast<int>(Text.size()));
    // Cleared before the early return, so bytes that cannot be decoded are not tried again with
    // later ones.
    FPending.clear();
    if (N <= 0) return;
    Text.resize(static_cast<size_t>(N));
    Append(Text);
  }
  void Flush() { FlushBytes(); }

  void Append(std::u16string_view Text) {
    if (Text.empty()) return;
    TrMdvRtfParagraph& P = FDoc.Paragraphs.back();
    TrMdvRtfRun Format = FState.Format;
    // A negative index, or one past the kept colours, reads as the default colour.
    Format.Color = FState.ColorIndex >= 0 && static_cast<size_t>(FState.ColorIndex) < FColors.size()
                       ? FColors[static_cast<size_t>(FState.ColorIndex)]
                       : TrMdvRtfRun::C_DefaultColor;
    // Text in an unchanged format joins the last run. A run is created only when there is text for
    // it, so a paragraph without runs is an empty one, which Run relies on when it drops the last
    // paragraph.
    if (P.Runs.empty() || !P.Runs.back().SameFormat(Format)) {
      Format.Text.clear();
      P.Runs.push_back(std::move(Format));
    }
    P.Runs.back().Text.append(Text);
  }

  void Paragraph() {
    if (FState.Dest != dNormal) return;
    // The waiting bytes still belong to the paragraph that ends here.
    FlushBytes();
    FDoc.Paragraphs.emplace_back();
    SetParagraphProperties();
  }

  // The paragraph properties in force go to the paragraph being read (they last until \pard).
  void SetParagraphProperties() {
    if (FDoc.Paragraphs.empty()) return;
    FDoc.Paragraphs.back().Align = FParaAlign;
    FDoc.Paragraphs.back().Bullet = FParaBullet;
  }

  // The order of the tests matters. Fallback counting comes first, \bin and destination words are
  // seen in every destination, and table words are handled before the test for dSkip. Below that
  // test the destination can only be dNormal, so the text and format words there need no check of
  // their own.
  void ControlWord() {
    TMdoRtfInput::TrRtfControlWord W;
    if (!FIn.ReadControlWord(W)) return;
    std::string_view K = W.Keyword();
    const int32_t P = W.Param;
    // An \uN's fallback characters: a control word (other than a group) counts as one.
    if (FSkip > 0 && K != "'" && !K.empty()) {
      --FSkip;
      // \bin uses up one fallback character but must still go on to read its data, which would
      // otherwise be parsed as RTF.
      if (K != "bin") return;
    }
    if (K == "'") {
      char H1, H2;
      if (!FIn.GetChar(H1)) return;
      if (!FIn.GetChar(H2)) return;
      int A = TMdoRtfInput::HexValue(H1), B = TMdoRtfInput::HexValue(H2);
      // With a bad hex digit both characters are already consumed, and nothing is added.
      if (A < 0 || B < 0) return;
      // Goes through Byte so that two escapes making up one multi-byte character are decoded
      // together. \'e9 gives 14 * 16 + 9 = 233, which is é in code page 1252.
      Byte(static_cast<char>(A * 16 + B));
      return;
    }
    if (K == "*") {
      // Skips a group marked as optional. A \fonttbl or \colortbl that follows still replaces
      // dSkip, so a table marked this way is read.
      if (FState.Dest == dNormal) FState.Dest = dSkip;
      return;
    }
    if (K == "bin") {
      // Binary data: skipped whole.
      for (int32_t I = 0; I < P; ++I) {
        char C;
        if (!FIn.GetChar(C)) break;
      }
      return;
    }
    if (K == "fonttbl") { FlushBytes(); FState.Dest = dFontTable; return; }
    if (K == "colortbl") { FlushBytes(); FState.Dest = dColorTable; return; }
    if (IsSkippedDestination(K)) { FlushBytes(); FState.Dest = dSkip; return; }
    if (FState.Dest == dColorTable) {
      // Each component keeps its low 8 bits, so 300 becomes 44 and cannot spill into its neighbour
      // when Byte joins the three.
      if (K == "red") FRed = static_cast<uint32_t>(P) & 0xFF, FColorPending = true;
      else if (K == "green") FGreen = static_cast<uint32_t>(P) & 0xFF, FColorPending = true;
      else if (K == "blue") FBlue = static_cast<uint32_t>(P) & 0xFF, FColorPending = true;
      return;
    }
    if (FState.Dest == dFontTable) {
      // \f names the font that the following \fcharset or \cpg describes; of those two the later
      // one wins. "\f1\cpg1251" makes body text under \f1 decode with page 1251.
      if (K == "f" && W.HasParam && P >= 0 && P <= TMdoRtfInput::MaxFontNumber) FTableFont = P;
      else if (K == "fcharset" && FTableFont >= 0) FFontCodePages[FTableFont] = RtfCharsetCodePage(P);
      else if (K == "cpg" && FTableFont >= 0 && P > 0) FFontCodePages[FTableFont] = static_cast<uint32_t>(P);
      return;
    }
    // The bullet's description sits in a skipped destination ({\*\pn...}); it marks the
    // paragraph all the same.
    if (K == "pnlvlblt" && FState.Dest != dFontTable && FState.Dest != dColorTable) {
      FParaBullet = true;
      if (!FDoc.Paragraphs.empty()) FDoc.Paragraphs.back().Bullet = true;
      return;
    }
    // Words past this line act on body text only.
    if (FState.Dest == dSkip) return;
    if (K == "pard") {
      FParaAlign = TrMdvRtfParagraph::alLeft;
      FParaBullet = false;
      SetParagraphProperties();
      return;
    }
    if (K == "ql" || K == "qc" || K == "qr" || K == "qj") {
      FParaAlign = K == "qc" ? TrMdvRtfParagraph::alCenter
                   : K == "qr" ? TrMdvRtfParagraph::alRight
                   : K == "qj" ? TrMdvRtfParagraph::alJustify
                               : TrMdvRtfParagraph::alLeft;
      // Applies to the whole paragraph being read, even when part of its text came before the
      // word; the last alignment wins.
      SetParagraphProperties();
      return;
    }
    // Bytes read before this word were written under the earlier page, hence the flush.
    if (K == "ansicpg") { FlushBytes(); if (P > 0) FDocCodePage = static_cast<uint32_t>(P); return; }
    if (K == "u") {
      // The parameter is a signed 16-bit number, so larger units arrive negative: -3913 + 65536 =
      // 61623, or U+F0B7.
      int32_t V = P < 0 ? P + 65536 : P;
      Unit(static_cast<char16_t>(V & 0xFFFF));
      FSkip = FState.SkipAfterUnicode;
      return;
    }
    if (K == "uc") { FState.SkipAfterUnicode = P < 0 ? 0 : (P > 16 ? 16 : P); return; }
    // Since \row ends a paragraph and \cell gives a tab, a table reads as one line of tabbed text
    // for each row.
    if (K == "par" || K == "sect" || K == "page" || K == "row") { Paragraph(); return; }
    if (K == "line") { Unit(u'\u2028'); return; }
    if (K == "tab" || K == "cell") { Unit(u'\t'); return; }
    if (K == "emdash") { Unit(u'\u2014'); return; }
    if (K == "endash") { Unit(u'\u2013'); return; }
    if (K == "bullet") { Unit(u'\u2022'); return; }
    if (K == "lquote") { Unit(u'\u2018'); return; }
    if (K == "rquote") { Unit(u'\u2019'); return; }
    if (K == "ldblquote") { Unit(u'\u201C'); return; }
    if (K == "rdblquote") { Unit(u'\u201D'); return; }
    if (K == "~") { Unit(u'\u00A0'); return; }
    if (K == "_") { Unit(u'\u2011'); return; }
    if (K == "\\" || K == "{" || K == "}") { Byte(K[0]); return; }
    // Character formatting: the pending text keeps the format it was written in.
    const bool On = !W.HasParam || P != 0;
    if (K == "b") { FlushBytes(); FState.Format.Bold = On; return; }
    if (K == "i") { FlushBytes(); FState.Format.Italic = On; return; }
    if (K == "ulnone") { FlushBytes(); FState.Format.Underline = false; return; }
    if (K == "ul" || K == "uld" || K == "uldb" || K == "ulw" || K == "uldash" || K == "ulwave" || K == "ulth") {
      FlushBytes();
      FState.Format.Underline = On;
      return;
    }
    // \fs24 is 12 points. A size out of range becomes 0, the viewer's own size.
    if (K == "fs") { FlushBytes(); FState.Format.HalfPoints = P > 0 && P <= 3276 ? P : 0; return; }
    if (K == "cf") { FlushBytes(); FState.ColorIndex = P; return; }
    if (K == "f") { FlushBytes(); FState.Font = P; return; }
    if (K == "plain") {
      FlushBytes();
      FState.Format = TrMdvRtfRun();
      FState.ColorIndex = -1;
      return;
    }
  }

  TMdoRtfInput FIn;
  TrMdvRtfDocument FDoc;
  TrState FState;
  std::vector<TrState> FStack;
  size_t FDepth = 0;
  std::string FPending;
  int32_t FSkip = 0;
  uint32_t FDocCodePage = 1252;
  std::map<int32_t, uint32_t> FFontCodePages;
  int32_t FTableFont = -1;
  TrMdvRtfParagraph::TeAlign FParaAlign = TrMdvRtfParagraph::alLeft;
  bool FParaBullet = false;
  std::vector<uint32_t> FColors;
  uint32_t FRed = 0, FGreen = 0, FBlue = 0;
  // Tells black (\red0\green0\blue0;) from an entry with no colour, since both leave the
  // components at 0.
  bool FColorPending = false;
};

}  // namespace

TrMdvRtfDocument TMdvRtfReader::Read(IStream* Stream) {
  if (!Stream) {
    TrMdvRtfDocument Empty;
    // Even an empty document has one paragraph, as Run also gives.
    Empty.Paragraphs.emplace_back();
    return Empty;
  }
  return TReader(Stream).Run();
}

TrMdvRtfDocument TMdvRtfReader::Read(std::string_view Bytes) {
  // Lives on the stack, which is enough because the reader is finished before Read returns.
  TPlatMapiMemoryStream Stream{std::string(Bytes)};
  return Read(&Stream);
}

namespace {

// U+2028, which \line gives, is not in the list, so the text on both sides of it is measured as
// one line.
bool RtfIsLineEnd(char16_t C) { return C == u'\r' || C == u'\n' || C == u'\u2029'; }

// The places (in the paragraph's text) where a new paragraph starts so that no line of it is
// longer than MaxLine.
std::vector<size_t> RtfBreaks(std::u16string_view Text, size_t MaxLine) {
  std::vector<size_t> Breaks;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Start;
    while (End < Text.size() && !RtfIsLineEnd(Text[End])) ++End;
    // MdvLineBreakAt answers at least 1, so the loop advances each time. With MaxLine 10, a line
    // of 25 letters without blanks breaks at 10 and 20 and leaves 5.
    while (End - Start > MaxLine) {
      Start += MdvLineBreakAt(Text.substr(Start, End - Start), MaxLine);
      Breaks.push_back(Start);
    }
    Start = End + 1;
  }
  return Breaks;
}

// The paragraph in pieces that start at Breaks; a run across a break is split in two of its
// format. Only the first piece keeps the bullet: the others go on its item.
std::vector<TrMdvRtfParagraph> RtfSplit(TrMdvRtfParagraph& P, const std::vector<size_t>& Breaks) {
  std::vector<TrMdvRtfParagraph> Pieces(1);
  Pieces[0].Align = P.Align;
  Pieces[0].Bullet = P.Bullet;
  size_t At = 0;  // where the next unit of the paragraph lies in its text
  size_t Next = 0;
  for (TrMdvRtfRun& R : P.Runs) {
    size_t From = 0;
    // Breaks must ascend. One that falls exactly at a run's end is left to the next run, where Cut
    // is 0: runs of 6 and 9 units with a break at 6 give two pieces and no empty run.
    while (Next < Breaks.size() && Breaks[Next] < At + R.Text.size()) {
      const size_t Cut = Breaks[Next] - At;
      if (Cut > From) {
        TrMdvRtfRun Part = R;
        Part.Text = R.Text.substr(From, Cut - From);
        Pieces.back().Runs.push_back(std::move(Part));
      }
      From = Cut;
      Pieces.emplace_back();
      Pieces.back().Align = P.Align;
      ++Next;
    }
    if (From < R.Text.size()) {
      TrMdvRtfRun Part = R;
      Part.Text = R.Text.substr(From);
      Pieces.back().Runs.push_back(std::move(Part));
    }
    At += R.Text.size();
  }
  return Pieces;
}

TrMdvRtfParagraph RtfNoticeParagraph(const std::string& Notice) {
  TrMdvRtfParagraph P;
  TrMdvRtfRun R;
  R.Italic = true;
  R.Text = Utf8ToUtf16(Notice);
  P.Runs.push_back(std::move(R));
  return P;
}

}  // namespace

TrMdvRtfBound MdvBoundRtf(TrMdvRtfDocument& Document, size_t MaxUnits, size_t MaxLine) {
  TrMdvRtfBound Bound;
  std::vector<TrMdvRtfParagraph>& Paragraphs = Document.Paragraphs;
  // The cut first, so that its notice tells the body's own size.
  if (MaxUnits) {
    size_t Units = 0;
    for (const TrMdvRtfParagraph& P : Paragraphs)
      for (const TrMdvRtfRun& R : P.Runs) Units += R.Text.size();
    // Counts one line break fewer than there are paragraphs, written without a subtraction that
    // would wrap for an empty document. It also spares joining the text of a document that fits.
    if (Units + Paragraphs.size() > MaxUnits + 1) {
      const TrMdvTextShown Cut = MdvBoundText(Document.PlainText(), MaxUnits);
      if (!Cut.Notice.empty()) {
        // Keep the text before Cut.Length: whole paragraphs, then part of the one it falls in.
        size_t At = 0;
        size_t Kept = 0;
        // Cut.Length counts the joined text, line breaks included. For "abcd" and "efgh" cut at 7,
        // At is 5 when the second paragraph starts, so that one keeps 7 - 5 = 2 units, "ef".
        for (; Kept < Paragraphs.size() && At < Cut.Length; ++Kept) {
          TrMdvRtfParagraph& P = Paragraphs[Kept];
          for (size_t I = 0; I < P.Runs.size(); ++I) {
            if (At + P.Runs[I].Text.size() > Cut.Length) {
              P.Runs[I].Text.resize(Cut.Length - At);
              // Drops the later runs, and this one too if the cut left it empty.
              P.Runs.resize(P.Runs[I].Text.empty() ? I : I + 1);
              At = Cut.Length;
              break;
            }
            At += P.Runs[I].Text.size();
          }
          ++At;  // the line break between paragraphs
        }
        Paragraphs.resize(Kept);
        Bound.CutNotice = Cut.Notice;
      }
    }
  }
  if (MaxLine) {
    std::vector<TrMdvRtfParagraph> Out;
    for (TrMdvRtfParagraph& P : Paragraphs) {
      size_t Length = 0;
      for (const TrMdvRtfRun& R : P.Runs) Length += R.Text.size();
      // A paragraph no longer than MaxLine in total cannot hold a longer line, so its text is not
      // joined.
      const std::vector<size_t> Breaks = Length > MaxLine ? RtfBreaks(P.PlainText(), MaxLine) : std::vector<size_t>();
      if (Breaks.empty()) {
        Out.push_back(std::move(P));
        continue;
      }
      Bound.Breaks += Breaks.size();
      for (TrMdvRtfParagraph& Piece : RtfSplit(P, Breaks)) Out.push_back(std::move(Piece));
    }
    Paragraphs.swap(Out);
    if (Bound.Breaks) Bound.LinesNotice = MdvLongLinesNotice(MaxLine);
  }
  // The notices go in last, so they are neither counted against MaxUnits nor broken.
  if (!Bound.LinesNotice.empty()) Paragraphs.insert(Paragraphs.begin(), RtfNoticeParagraph(Bound.LinesNotice));
  if (!Bound.CutNotice.empty()) {
    Paragraphs.emplace_back();
    Paragraphs.push_back(RtfNoticeParagraph(Bound.CutNotice));
  }
  return Bound;
}
