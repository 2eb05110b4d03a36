#include "Lum/LumText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TList = std::vector<std::string>;

TEST(LumText, CaseIsAsciiCaseOnly) {
  // The bytes of "Ä" (C3 84) and of every other multi-byte character stay as they are.
  EXPECT_EQ(LumLowerAscii("MiXeD \xC3\x84 Z@["), "mixed \xC3\x84 z@[");
  EXPECT_EQ(LumUpperAscii("mixed \xC3\xA4 a`{"), "MIXED \xC3\xA4 A`{");
  struct Case {
    const char* A;
    const char* B;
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
  EXPECT_FALSE(LumSameTextAscii(u"\u00C4", u"\u00E4")) << "no Unicode case here";
  EXPECT_TRUE(LumStartsWithNoCase("-MCatalog", "-m"));
  EXPECT_FALSE(LumStartsWithNoCase("-", "-m"));
  EXPECT_TRUE(LumSameTextNoCase("STRASSE \xC3\x84", "stra\xC3\x9F" "e \xC3\xA4")) << "case folding";
  EXPECT_FALSE(LumSameTextNoCase("abc", "abd"));
}

TEST(LumText, TrimTakesBlanksAndControlBytesOffTheEnds) {
  EXPECT_EQ(LumTrim(std::string("\0\x01 \t a b \r\n\x1F", 11)), "a b");
  EXPECT_EQ(LumTrimLeft("  a "), "a ");
  EXPECT_EQ(LumTrimRight("  a \x7F"), "  a \x7F") << "DEL is above the blank";
  EXPECT_EQ(LumTrim(" \t "), "");
  EXPECT_EQ(LumTrim(u" \u00A0x\t"), u"\u00A0x") << "only units up to the blank";
}

TEST(LumText, SplitsLinesAndWords) {
  struct Case {
    const char* Text;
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

  EXPECT_EQ(LumSplitWords(" 10, 20,,30 ", ", "), (TList{"10", "20", "30"}));
  EXPECT_EQ(LumSplitWords(" , ", ", "), TList{});
  EXPECT_EQ(LumSplitWords("4..0", ".", true), (TList{"4", "", "0"}));
  EXPECT_EQ(LumSplitWords(":a:", ":", true), (TList{"", "a", ""}));
  EXPECT_EQ(LumSplitWords("", ":", true), TList{""});
  EXPECT_EQ(LumSplitWords(u";a;;b", u";"), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(LumText, ControlBytesAreEscaped) {
  const std::string All = std::string("a\0b\x01\x1B[0m\x7F\t\r\n\xC3\xA4\\x", 16);
  EXPECT_EQ(LumEscapeControlBytes(All), "a\\x00b\\x01\\x1B[0m\\x7F\t\r\n\xC3\xA4\\x");
  EXPECT_EQ(LumEscapeControlBytes(All, false),
            "a\\x00b\\x01\\x1B[0m\\x7F\\x09\\x0D\\x0A\xC3\xA4\\x");
  EXPECT_EQ(LumEscapeControlBytes(LumEscapeControlBytes(All)), LumEscapeControlBytes(All))
      << "an escaped text holds no control byte";
  EXPECT_TRUE(LumHasControlByte(std::string("a\0", 2)));
  EXPECT_TRUE(LumHasControlByte("\x7F"));
  EXPECT_FALSE(LumHasControlByte("plain \xC2\x85 text")) << "bytes of UTF-8 sequences are none";
}
