#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Mapi/PlatMapi.h"

// The rich-text body of a message as the reading pane shows it: paragraphs of runs that share
// one character format. Qt reads no RTF, so this small reader of our own walks the groups and
// destinations (over the shared RTF input of the other readers) and keeps what a reader sees:
// the text, bold, italic, underline, size and colour, each paragraph's alignment and bullet;
// tables, pictures, fields' instructions
// and every other destination without readable text are skipped. 8-bit text is decoded with
// the code page of its font (its character set), else of the document (\ansicpg).
//
// Bodies come from mail and may be anything: the reader never throws for what the input
// holds, its output is bounded by the input's length, deep nesting shares the state of the
// deepest kept group, and colour and font tables are capped. Qt-free, beside the other body
// readers, so that the printed message below the reading pane reads rich text as the pane
// does; MdvRtfFillDocument (ZuC/Ui/MdvRtfDocument.h) puts the result into a QTextDocument.
struct TrMdvRtfRun {
  std::u16string Text;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int32_t HalfPoints = 0;            // 0: the viewer's font size
  uint32_t Color = C_DefaultColor;   // 0x00RRGGBB or C_DefaultColor
  static constexpr uint32_t C_DefaultColor = 0xFFFFFFFF;
  bool SameFormat(const TrMdvRtfRun& O) const {
    return Bold == O.Bold && Italic == O.Italic && Underline == O.Underline &&
           HalfPoints == O.HalfPoints && Color == O.Color;
  }
};

struct TrMdvRtfParagraph {
  enum TeAlign : uint8_t { alLeft, alCenter, alRight, alJustify };
  std::vector<TrMdvRtfRun> Runs;
  TeAlign Align = alLeft;  // \ql \qc \qr \qj, until \pard
  bool Bullet = false;     // a bulleted paragraph (\pnlvlblt), until \pard
  std::u16string PlainText() const;
};

struct TrMdvRtfDocument {
  std::vector<TrMdvRtfParagraph> Paragraphs;
  // False when the input did not start with "{\rtf", after a byte-order mark and blanks
  // (TMdoRtfInput::RtfStart); the reader then reads it as RTF anyway.
  bool StartsAsRtf = false;
  // The paragraphs' text joined by LF.
  std::u16string PlainText() const;
};

// What the text viewer changed of a document to lay it out quickly (MdvBoundRtf).
struct TrMdvRtfBound {
  size_t Breaks = 0;          // paragraphs broken in two
  std::string LinesNotice;    // empty unless a paragraph was broken
  std::string CutNotice;      // empty unless the text was cut
};

// Bounds a document as the plain-text viewer bounds its text (ZuW/MdvHtmlBound.h), since Qt's
// text document lays a paragraph out as it lays out a line: past MaxUnits of text (paragraphs
// joined by a line break) the rest is cut as MdvBoundText cuts, then every paragraph line
// longer than MaxLine (up to a line break inside it, \r, \n or U+2029, which Qt's document
// makes a paragraph of its own) is broken into paragraphs of its alignment where
// MdvLineBreakAt says, each run's format kept and every character kept. A notice paragraph in
// italics goes above the text for broken lines and below it, after an empty one, for a cut.
// 0 for either limit: none.
TrMdvRtfBound MdvBoundRtf(TrMdvRtfDocument& Document, size_t MaxUnits, size_t MaxLine);

class TMdvRtfReader {
 public:
  // Colour-table entries kept; further entries read as the default colour.
  static constexpr size_t MaxColors = 1024;

  // Reads the stream from its start (null: an empty document).
  static TrMdvRtfDocument Read(IStream* Stream);
  static TrMdvRtfDocument Read(std::string_view Bytes);
};
