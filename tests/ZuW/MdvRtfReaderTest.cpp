/*
 * Checks how TMdvRtfReader turns RTF into paragraphs of formatted runs. The first four tests run
 * tables of inputs: Read parses a string, then Describe flattens the runs and formats into one
 * line, or PlainText gives the bare text, with U8 converting to UTF-8 for comparison with narrow
 * literals. The tables for formats, characters and skipped destinations demand exact results,
 * while the one for malformed input demands only that Read returns and that its text stays within
 * the input's length. The last test covers the flag for recognised RTF and the overload that reads
 * a stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZuW/MdvRtfReader.h"
#include "Platform/Mapi/PlatMapiValue.h"

namespace {

std::string U8(const std::u16string& S) { return TPlatMapiValue::ToUtf8(S); }

// The runs of a document as "text|BIU|size|colour" lines, one paragraph after another ("/"
// between paragraphs), so a case shows its whole format at a glance.
std::string Describe(const TrMdvRtfDocument& D) {
  std::string Out;
  for (size_t P = 0; P < D.Paragraphs.size(); ++P) {
    if (P) Out += " / ";
    for (const TrMdvRtfRun& R : D.Paragraphs[P].Runs) {
      Out += "[" + U8(R.Text) + "|";
      Out += R.Bold ? "B" : "-";
      Out += R.Italic ? "I" : "-";
      Out += R.Underline ? "U" : "-";
      // A run with HalfPoints at 0 prints no size, so an expected [Plain |---] also asserts that
      // the reader set none. {\fs40 big} must end in |40, which is 20 points.
      if (R.HalfPoints) Out += "|" + std::to_string(R.HalfPoints);
      if (R.Color != TrMdvRtfRun::C_DefaultColor) {
        char Hex[16];
        // Red comes first: \red255\green0\blue0 must arrive as 0xFF0000.
        snprintf(Hex, sizeof Hex, "|#%06X", R.Color);
        Out += Hex;
      }
      Out += "]";
    }
  }
  return Out;
}

}  // namespace

TEST(TMdvRtfReader, KeepsTextAndCharacterFormats) {
  struct Case {
    const char* Rtf;
    const char* Runs;
    const char* Why;
  };
  const Case Cases[] = {
      {R"({\rtf1\ansi Plain {\b bold} after})", "[Plain |---][bold|B--][ after|---]", "a bold group ends with it"},
      {R"({\rtf1 a\b b\b0 c})", "[a|---][b|B--][c|---]", "\\b0 turns bold off"},
      {R"({\rtf1 {\i it}{\ul un}{\ul under\ulnone no}})", "[it|-I-][ununder|--U][no|---]", "italic, underline; like formats make one run"},
      {R"({\rtf1 {\b\i\ul all} \plain x})", "[all|BIU][ x|---]", "\\plain resets every format"},
      {R"({\rtf1 {\fs40 big}{\fs16 small}})", "[big|---|40][small|---|16]", "sizes in half points"},
      {R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}{\cf1 red}{\cf2 blue}{\cf0 auto}{\cf9 none}})",
       "[red|---|#FF0000][blue|---|#0000FF][autonone|---]", "colour table: 0 is automatic, a missing entry too"},
      {R"({\rtf1 one\par two\line three\tab four})", "[one|---] / [two\u2028three\tfour|---]",
       "\\par makes paragraphs, \\line a line break"},
      {R"({\rtf1 a\par})", "[a|---]", "a last \\par adds no empty paragraph"},
      {R"({\rtf1 \{x\}\\})", "[{x}\\|---]", "escaped braces and backslash"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Describe(TMdvRtfReader::Read(C.Rtf)), C.Runs) << C.Why;
}

TEST(TMdvRtfReader, DecodesCodePagesAndUnicode) {
  struct Case {
    const char* Rtf;
    const char* Text;
    const char* Why;
  };
  const Case Cases[] = {
      {R"({\rtf1\ansi\ansicpg1252 caf\'e9})", "café", "Windows-1252 bytes"},
      {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", "Привет", "the document's code page: 1251"},
      {R"({\rtf1\ansi{\fonttbl{\f0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f0 a\f1\'e0\f0\'e0})", "aаà",
       "a font's character set decides its bytes' page"},
      {R"({\rtf1\ansi\ansicpg932 \'82\'a0})", "あ", "a double-byte character's two bytes stay together"},
      {R"({\rtf1 \u8364?x})", "€x", "\\u and its one fallback character"},
      {R"({\rtf1 \uc2\u8364\'80\'80x})", "€x", "\\uc2 skips two fallback bytes"},
      {R"({\rtf1 \u-3913?})", "\uF0B7", "a negative \\u is the unit above 32767"},
      {R"({\rtf1 \uc0\u65 B})", "AB", "\\uc0: no fallback to skip"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(TMdvRtfReader::Read(C.Rtf).PlainText()), C.Text) << C.Why;
}

TEST(TMdvRtfReader, SkipsDestinationsWithoutBodyText) {
  struct Case {
    const char* Rtf;
    const char* Text;
    const char* Why;
  };
  // \bin3 counts raw bytes from behind its blank, so the three bytes {}} are data whose braces
  // open or close no group, and body still lies inside the document's group.
  const Case Cases[] = {
      {R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red1\green2\blue3;}body})", "body", "tables"},
      {R"({\rtf1{\stylesheet{\s0 Normal;}}{\info{\title T}{\author A}}body})", "body", "style sheet, info"},
      {R"({\rtf1{\*\generator Riched20;}{\*\unknowndest text}body})", "body", "\\* destinations"},
      {R"({\rtf1{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}} after})", "link after",
       "a field shows its result, not its instructions"},
      {R"({\rtf1{\pict\wmetafile8 0102ABCD}body})", "body", "pictures"},
      {R"({\rtf1\bin3 {}}body})", "body", "\\bin data"},
      {R"({\rtf1{\*\htmltag84 <b>}text})", "text", "encapsulated HTML tags"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(TMdvRtfReader::Read(C.Rtf).PlainText()), C.Text) << C.Why;
}

TEST(TMdvRtfReader, ReadsHostileInputWithinBounds) {
  std::string Deep = "{\\rtf1 ";
  for (int I = 0; I < 100000; ++I) Deep += "{\\b ";
  Deep += "x";
  struct Case {
    // A std::string keeps its length, so the NUL case can carry a byte beyond the zero; its count
    // of 10 covers all of {\rtf1 a, the zero and b.
    std::string Rtf;
    const char* Why;
  };
  const Case Cases[] = {
      {Deep, "nesting far beyond the kept depth, never closed"},
      {"}}}}{\\rtf1 a}}}", "stray closing braces"},
      {"{\\rtf1 \\'", "input ends inside a hex byte"},
      {"{\\rtf1 \\'zz ok", "bad hex digits"},
      {"{\\rtf1 \\bin999999999 x", "\\bin longer than the input"},
      {"{\\rtf1 \\fs99999999999999999999 \\cf-5 \\f-1 \\uc-3 \\u99999999 x", "numbers out of range"},
      {std::string("{\\rtf1 a\0b", 10), "a NUL byte"},
      {"{\\rtf1{\\colortbl" + std::string(5000, ';') + "}\\cf4999 x}", "colour table beyond its cap"},
  };
  for (const Case& C : Cases) {
    TrMdvRtfDocument D = TMdvRtfReader::Read(C.Rtf);
    EXPECT_LE(D.PlainText().size(), C.Rtf.size()) << C.Why;
  }
}

TEST(TMdvRtfReader, TellsWhetherTheInputIsRtf) {
  EXPECT_TRUE(TMdvRtfReader::Read("{\\rtf1 x}").StartsAsRtf);
  EXPECT_FALSE(TMdvRtfReader::Read("Just text").StartsAsRtf);
  EXPECT_FALSE(TMdvRtfReader::Read(std::string_view()).StartsAsRtf);
  // The cast names the stream overload; a null stream still yields one paragraph, not an empty
  // list.
  EXPECT_EQ(TMdvRtfReader::Read(static_cast<IStream*>(nullptr)).Paragraphs.size(), 1u);
}
