/*
 * Table-driven checks of the text helpers: ASCII case conversion and comparison, trimming,
 * splitting, escaping of control bytes, and the cleaning of file names that come from outside. The
 * rows go straight into the functions and the results are compared byte for byte. The tests share
 * no state, so their order does not matter. Texts are mainly UTF-8 in char strings, with some
 * UTF-16 calls that expect the same rules. A text holding a NUL is built with an explicit length,
 * because a plain literal would end there.
 */
#include "Lum/LumText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TList = std::vector<std::string>;

TEST(LumText, CaseIsAsciiCaseOnly) {
  // The bytes of "Ä" (C3 84) and of every other multi-byte character stay as they are.
  EXPECT_EQ(LumLowerAscii("MiXeD \xC3\x84 Z@["), "mixed \xC3\x84 z@[");
  // The backtick and the brace lie directly below "a" and above "z", so a range bound that is off
  // by one would change them.
  EXPECT_EQ(LumUpperAscii("mixed \xC3\xA4 a`{"), "MIXED \xC3\xA4 A`{");
  struct Case {
    const char* A;
    const char* B;
    // The result must be exactly -1, 0 or 1, because it is compared with EXPECT_EQ and negated for
    // the swapped call.
    int Compare;
  };
  const Case Cases[] = {
      {"Attach", "aTTACH", 0},   {"abc", "abd", -1},     {"ab", "abc", -1},
      {"b", "A", 1},             {"", "", 0},            {"\xC3\x84", "\xC3\xA4", -1},
      {"[", "a", -1},  // letters compare in lower case, and "[" comes before them
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(LumCompareTextAscii(C.A, C.B), C.Compare) << C.A << " " << C.B;
    EXPECT_EQ(LumCompareTextAscii(C.B, C.A), -C.Compare) << C.B << " " << C.A;
    EXPECT_EQ(LumSameTextAscii(C.A, C.B), C.Compare == 0) << C.A << " " << C.B;
  }
  EXPECT_TRUE(LumSameTextAscii(u"MailTo", u"mAILtO"));
  // These two letters differ by 0x20, just as "A" and "a" do, so flipping that bit without a range
  // check would wrongly make them equal.
  EXPECT_FALSE(LumSameTextAscii(u"\u00C4", u"\u00E4")) << "no Unicode case here";
  EXPECT_TRUE(LumStartsWithNoCase("-MCatalog", "-m"));
  // A text shorter than the prefix gives false.
  EXPECT_FALSE(LumStartsWithNoCase("-", "-m"));
  // Folding turns the sharp s into "ss". The literal is split after \x9F because the "e" behind it
  // is a hex digit and would be read as part of the escape.
  EXPECT_TRUE(LumSameTextNoCase("STRASSE \xC3\x84", "stra\xC3\x9F" "e \xC3\xA4")) << "case folding";
  EXPECT_FALSE(LumSameTextNoCase("abc", "abd"));
}

TEST(LumText, TrimTakesBlanksAndControlBytesOffTheEnds) {
  EXPECT_EQ(LumTrim(std::string("\0\x01 \t a b \r\n\x1F", 11)), "a b");
  EXPECT_EQ(LumTrimLeft("  a "), "a ");
  // DEL is not trimmed, so it also shields the blank in front of it.
  EXPECT_EQ(LumTrimRight("  a \x7F"), "  a \x7F") << "DEL is above the blank";
  EXPECT_EQ(LumTrim(" \t "), "");
  EXPECT_EQ(LumTrim(u" \u00A0x\t"), u"\u00A0x") << "only units up to the blank";
}

TEST(LumText, SplitsLinesAndWords) {
  struct Case {
    const char* Text;
    // Lines is the result of the default call, where a final line break opens one more, empty
    // line. StringList is the result with the flag set: that last empty line is dropped and an
    // empty text has no lines. "a\n\n" gives "a" and two empty lines by default, but "a" and one
    // empty line with the flag.
    TList Lines;
    TList StringList;
  };
  const Case Cases[] = {
      {"", {""}, {}},
      {"a", {"a"}, {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
      {"a\r\n", {"a", ""}, {"a"}},
      {"a\n\n", {"a", "", ""}, {"a", ""}},
      {"\r\n", {"", ""}, {""}},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(LumSplitLines(C.Text), C.Lines) << testing::PrintToString(C.Text);
    EXPECT_EQ(LumSplitLines(C.Text, true), C.StringList) << testing::PrintToString(C.Text);
  }

  // Each character of the second argument separates on its own. Taken as one sequence, ", " would
  // leave "20,,30 " in one piece.
  EXPECT_EQ(LumSplitWords(" 10, 20,,30 ", ", "), (TList{"10", "20", "30"}));
  EXPECT_EQ(LumSplitWords(" , ", ", "), TList{});
  // The flag keeps empty words, so the position of a word still tells which field it was.
  EXPECT_EQ(LumSplitWords("4..0", ".", true), (TList{"4", "", "0"}));
  EXPECT_EQ(LumSplitWords(":a:", ":", true), (TList{"", "a", ""}));
  EXPECT_EQ(LumSplitWords("", ":", true), TList{""});
  EXPECT_EQ(LumSplitWords(u";a;;b", u";"), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(LumText, ControlBytesAreEscaped) {
  const std::string All = std::string("a\0b\x01\x1B[0m\x7F\t\r\n\xC3\xA4\\x", 16);
  // Tab, CR and LF stay by default. A backslash already in the text stays single, which is why a
  // second pass finds nothing to escape.
  EXPECT_EQ(LumEscapeControlBytes(All), "a\\x00b\\x01\\x1B[0m\\x7F\t\r\n\xC3\xA4\\x");
  EXPECT_EQ(LumEscapeControlBytes(All, false),
            "a\\x00b\\x01\\x1B[0m\\x7F\\x09\\x0D\\x0A\xC3\xA4\\x");
  EXPECT_EQ(LumEscapeControlBytes(LumEscapeControlBytes(All)), LumEscapeControlBytes(All))
      << "an escaped text holds no control byte";
  EXPECT_TRUE(LumHasControlByte(std::string("a\0", 2)));
  EXPECT_TRUE(LumHasControlByte("\x7F"));
  // C2 85 is the control character U+0085, but this check looks at bytes. LumHarmlessName works on
  // characters and does replace it.
  EXPECT_FALSE(LumHasControlByte("plain \xC2\x85 text")) << "bytes of UTF-8 sequences are none";
}

// A sender's file name: what does not show or steers the direction of what follows becomes
// U+FFFD, and the extension the desktop goes by is found behind any such character, trailing
// dot or blank and in any case.
TEST(LumText, NamesFromOutsideAreMadeHarmlessAndTheirRealExtensionFound) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string Name, Harmless, Extension;
    const char* Why;
  };
  // One marker stands for one character, however many bytes it had: the four-byte tag character
  // gives a single U+FFFD, and so does the cut-off sequence E2 80.
  const Case Cases[] = {
      {"A01-rtl\u202Egpj.desktop", "A01-rtl" + R + "gpj.desktop", "desktop", "a right-to-left override"},
      {"a\u202Ab\u202Bc\u202Cd\u202De.txt", "a" + R + "b" + R + "c" + R + "d" + R + "e.txt", "txt", "embeddings"},
      {"\u2066a\u2067b\u2068c\u2069.pdf", R + "a" + R + "b" + R + "c" + R + ".pdf", "pdf", "isolates"},
      {"m\u200E\u200F\u061C.pdf", "m" + R + R + R + ".pdf", "pdf", "direction marks"},
      {"zero\u200Bwidth\u200D\uFEFF\u00AD.txt", "zero" + R + "width" + R + R + R + ".txt", "txt", "invisible format"},
      {"tag\U000E0041.txt", "tag" + R + ".txt", "txt", "a tag character"},
      {"fill\u3164er.txt", "fill" + R + "er.txt", "txt", "a filler that shows nothing"},
      {std::string("a\tb\nc\x01\x7F") + "\xC2\x85" "d.txt", "a" + R + "b" + R + "c" + R + R + R + "d.txt", "txt",
       "control characters, C1 too"},
      {std::string("nul\0.exe.pdf", 12), "nul" + R + ".exe.pdf", "pdf", "a NUL cannot cut the name"},
      {"line\u2028par\u2029.txt", "line" + R + "par" + R + ".txt", "txt", "line and paragraph separators"},
      {"bad\xFF" "byte\xE2\x80.txt", "bad" + R + "byte" + R + ".txt", "txt", "ill-formed UTF-8"},
      {"R\xC3\xA9sum\xC3\xA9 (final) & <notes>.PDF", "R\xC3\xA9sum\xC3\xA9 (final) & <notes>.PDF", "pdf",
       "visible text stays"},
      {"\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1 \xF0\x9F\x98\x80.png", "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1 \xF0\x9F\x98\x80.png",
       "png", "right-to-left letters and emoji without a control"},
      {"photo.jpg.desktop", "photo.jpg.desktop", "desktop", "the last of two extensions"},
      {"X.DESKTOP", "X.DESKTOP", "desktop", "upper case"},
      {"x.DES\u212ATOP", "x.DES\u212ATOP", "desktop", "a Kelvin sign folds to k"},
      {"x.desktop.", "x.desktop.", "desktop", "a trailing dot"},
      {"x.desktop . .", "x.desktop . .", "desktop", "trailing dots and blanks"},
      {"x.desktop\u3000", "x.desktop\u3000", "desktop", "a trailing ideographic space"},
      {"x.desk\u200Btop", "x.desk" + R + "top", "desktop", "a hidden character inside the extension"},
      {"x.desktop\u202E", "x.desktop" + R, "desktop", "a hidden character at the end"},
      {"x.desk" + R + "top", "x.desk" + R + "top", "desktop", "the marker of a name cleaned before"},
      {".desktop", ".desktop", "desktop", "a name that is all extension"},
      {"archive.tar.gz", "archive.tar.gz", "gz", "an ordinary double extension"},
      {"README", "README", "", "no dot"},
      {"dir.d/file", "dir.d/file", "", "a dot in a folder part"},
      {"dir.d\\file", "dir.d\\file", "", "a dot in a folder part after a backslash"},
      {"...", "...", "", "only dots"},
      {"", "", "", "empty"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(LumHarmlessName(C.Name), C.Harmless) << C.Why;
    EXPECT_EQ(LumHarmlessName(C.Harmless), C.Harmless) << C.Why << ": a second pass changes nothing";
    EXPECT_EQ(LumFileNameExtension(C.Name), C.Extension) << C.Why;
    // The marker must be skipped like the character it replaced, or "x.desk", U+FFFD, "top" would
    // no longer count as "desktop" once cleaned.
    EXPECT_EQ(LumFileNameExtension(C.Harmless), C.Extension) << C.Why << ": the shown name has the same type";
  }
}
