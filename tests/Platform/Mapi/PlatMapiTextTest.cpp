#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiValue.h"

namespace {

TEST(TPlatMapiValueText, Utf8ToUtf16ReplacesEachIllFormedByte) {
  struct TCase {
    const char* Name;
    std::string Utf8;
    std::u16string Utf16;
  };
  const std::vector<TCase> Cases = {
      {"empty", "", u""},
      {"ASCII with NUL and DEL", std::string("a\0b\x7F", 4), std::u16string(u"a\0b\x7F", 4)},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"\u00E9\u20AC\U0001F600"},
      {"the highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"past the highest code point", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong",
       "\xC0\xAF"
       "x",
       u"\uFFFD\uFFFDx"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"lone continuation",
       "\x80"
       "a",
       u"\uFFFDa"},
      {"cut at the end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"cut by ASCII",
       "\xF0\x9F"
       "ab",
       u"\uFFFD\uFFFDab"},
      {"bytes that start nothing", "\xF8\xFF", u"\uFFFD\uFFFD"},
      {"only four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", u"\U0001F600\U0001F601"},
  };
  std::vector<TCase> All = Cases;
  // Each case at every place in runs of ASCII, which are taken eight bytes at a time.
  for (const TCase& C : Cases)
    for (size_t Before : {1, 7, 8, 9, 16})
      for (size_t After : {0, 7, 8, 9})
        All.push_back({C.Name, std::string(Before, 'a') + C.Utf8 + std::string(After, 'b'),
                       std::u16string(Before, u'a') + C.Utf16 + std::u16string(After, u'b')});
  for (const TCase& C : All) {
    EXPECT_EQ(TPlatMapiValue::ToUtf16(C.Utf8), C.Utf16) << C.Name;
    // A string view into a longer buffer ends where the view ends.
    const std::string Longer = C.Utf8 + "tail";
    EXPECT_EQ(TPlatMapiValue::ToUtf16(std::string_view(Longer).substr(0, C.Utf8.size())), C.Utf16)
        << C.Name;
  }
}

TEST(TPlatMapiEntryIdOneOff, LaysOutUnicodeTextsAndReadsThemBack) {
  struct TCase {
    std::string Name, Address;
  };
  for (const TCase& C : std::vector<TCase>{{"", ""},
                                           {"Ann Example", "ann@example.org"},
                                           {"Zo\xC3\xAB \xF0\x9F\x98\x80", "z@example.org"},
                                           {"bad \xFF", "a@b"}}) {
    const std::string Id = TPlatMapiEntryId::OneOff(C.Name, C.Address);
    std::string Expected(4, '\0');
    Expected += std::string("\x81\x2B\x1F\xA4\xBE\xA3\x10\x19\x9D\x6E\x00\xDD\x01\x0F\x54\x02", 16);
    Expected += std::string("\0\0\x00\x90", 4);
    for (const std::string& S : {C.Name, std::string("SMTP"), C.Address}) {
      for (char16_t W : TPlatMapiValue::ToUtf16(S)) {
        Expected.push_back(static_cast<char>(W & 0xFF));
        Expected.push_back(static_cast<char>(W >> 8));
      }
      Expected += std::string(2, '\0');
    }
    EXPECT_EQ(Id, Expected) << C.Name;
    std::string Name, Type, Address;
    ASSERT_TRUE(TPlatMapiEntryId::ParseOneOff(Id, Name, Type, Address)) << C.Name;
    EXPECT_EQ(Name, TPlatMapiValue::ToUtf8(TPlatMapiValue::ToUtf16(C.Name)));
    EXPECT_EQ(Type, "SMTP");
    EXPECT_EQ(Address, C.Address);
  }
}

}  // namespace
