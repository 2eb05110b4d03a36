/*
 * Checks the Unicode layer against tables of expected results: character classes, string
 * comparison, trimming, case mapping, sort keys and code page conversion. Two pieces of
 * process-wide state shape the tests. The character-class table and its build hook are cleared by
 * a fixture around each test that uses it, and ICU's default locale is switched by a scoped object
 * that restores it. The table tests follow one path: a load or a first read builds a table, the
 * hook observes, delays or fails that build, and reads show which table is in use. The string
 * tests loop over rows whose last column is usually the reason printed on failure.
 */
#include "Lum/LumUnicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Formats a code unit for failure messages. The longest result, "U+FFFF", takes 6 characters and a
// NUL, so 8 bytes are enough for every char16_t.
std::string Hex(char16_t C) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "U+%04X", static_cast<unsigned>(C));
  return Buf;
}

// Sets ICU's default locale for one test and puts the previous one back.
class TDefaultLocale {
 public:
  // The initializer list runs before the body, so the old locale is saved before the new one is
  // set. An object declared in the middle of a test affects only the calls after it, up to the end
  // of its scope.
  explicit TDefaultLocale(const char* Locale) : FPrevious(uloc_getDefault()) {
    UErrorCode Status = U_ZERO_ERROR;
    uloc_setDefault(Locale, &Status);
  }
  // Runs when the scope is left by an exception or a failed ASSERT as well, so a failing test does
  // not hand its locale to the next one.
  ~TDefaultLocale() {
    UErrorCode Status = U_ZERO_ERROR;
    uloc_setDefault(FPrevious.c_str(), &Status);
  }

 private:
  // A copy of the name and not ICU's pointer, because the text must outlast the change of the
  // default locale.
  std::string FPrevious;
};

// Each test starts without a character-class table and without a build hook.
class LumWideCharMap : public testing::Test {
 protected:
  // The hook goes first, so that a hook left behind cannot see or disturb a build of the coming
  // test.
  void SetUp() override {
    SetWideCharMapBuildHook(nullptr);
    FreeWideCharMap();
  }
  // The hooks capture local variables of the test body by reference. These are gone when TearDown
  // runs, so the hook has to be removed before another build could call it.
  void TearDown() override {
    SetWideCharMapBuildHook(nullptr);
    FreeWideCharMap();
  }
};

}  // namespace

// ---- character classes ----------------------------------------------------------------------

TEST_F(LumWideCharMap, ClassifiesCodeUnits) {
  // One code unit with its expected class under both values of the option. Only the punctuation
  // and symbol rows differ between Off and On; blanks, surrogates and private use stay separators
  // either way.
  struct Case {
    char16_t C;
    TeLumCharType Off;  // "PunctSensitive" off
    TeLumCharType On;  // and on
    const char* Why;
  };
  // Several rows pin an exception to the general category: tatweel and the Hangul filler are
  // letters to Unicode yet ignorable here, while the zero-width space separates although the two
  // zero-width joiners are ignored.
  const Case Cases[] = {
      {0x0000, lumCharIsNull, lumCharIsNull, "NUL ends the text"},
      {u'a', lumCharIsIndexed, lumCharIsIndexed, "letter"},
      {u'Z', lumCharIsIndexed, lumCharIsIndexed, "capital"},
      {u'7', lumCharIsIndexed, lumCharIsIndexed, "digit"},
      {0x00E9, lumCharIsIndexed, lumCharIsIndexed, "precomposed e acute"},
      {0x0301, lumCharIsIndexed, lumCharIsIndexed, "combining acute belongs to its letter"},
      {0x0660, lumCharIsIndexed, lumCharIsIndexed, "Arabic-Indic digit"},
      {0x00B2, lumCharIsIndexed, lumCharIsIndexed, "superscript two is a digit form"},
      {0x3042, lumCharIsIndexed, lumCharIsIndexed, "hiragana is a letter, not an ideograph"},
      {0x3006, lumCharIsIdeograph, lumCharIsIdeograph, "ideographic closing mark, the first"},
      {0x3007, lumCharIsIdeograph, lumCharIsIdeograph, "ideographic number zero"},
      {0x3021, lumCharIsIdeograph, lumCharIsIdeograph, "Hangzhou numeral one"},
      {0x4E2D, lumCharIsIdeograph, lumCharIsIdeograph, "CJK ideograph"},
      {0xF900, lumCharIsIdeograph, lumCharIsIdeograph, "CJK compatibility ideograph"},
      {0x00AD, lumCharIsIgnorable, lumCharIsIgnorable, "soft hyphen"},
      {0x200D, lumCharIsIgnorable, lumCharIsIgnorable, "zero-width joiner"},
      {0x200C, lumCharIsIgnorable, lumCharIsIgnorable, "zero-width non-joiner"},
      {0x0640, lumCharIsIgnorable, lumCharIsIgnorable, "tatweel, though a letter"},
      {0x202E, lumCharIsIgnorable, lumCharIsIgnorable, "right-to-left override"},
      {0x3164, lumCharIsIgnorable, lumCharIsIgnorable, "Hangul filler, though a letter"},
      {u' ', lumCharIsSeparator, lumCharIsSeparator, "blank"},
      {u'\t', lumCharIsSeparator, lumCharIsSeparator, "tab"},
      {0x00A0, lumCharIsSeparator, lumCharIsSeparator, "no-break space"},
      {0x200B, lumCharIsSeparator, lumCharIsSeparator, "zero-width space is not a joiner"},
      {0x2028, lumCharIsSeparator, lumCharIsSeparator, "line separator"},
      {u'.', lumCharIsSeparator, lumCharIsIndexed, "full stop follows the option"},
      {u',', lumCharIsSeparator, lumCharIsIndexed, "comma follows the option"},
      {u'-', lumCharIsSeparator, lumCharIsIndexed, "hyphen-minus follows the option"},
      {u'$', lumCharIsSeparator, lumCharIsIndexed, "symbols count as punctuation"},
      {0x3002, lumCharIsSeparator, lumCharIsIndexed, "ideographic full stop"},
      {0xD800, lumCharIsSeparator, lumCharIsSeparator, "a lone surrogate unit"},
      {0xE000, lumCharIsSeparator, lumCharIsSeparator, "private use"},
      {0xFFFF, lumCharIsSeparator, lumCharIsSeparator, "the last unit has its entry"},
  };
  // The rows are read under one option completely before the other is loaded, because a load
  // switches the table that every later WideCharType call reads.
  LoadWideCharMap(false);
  for (const Case& C : Cases) EXPECT_EQ(WideCharType(C.C), C.Off) << Hex(C.C) << " " << C.Why;
  LoadWideCharMap(true);
  for (const Case& C : Cases) EXPECT_EQ(WideCharType(C.C), C.On) << Hex(C.C) << " " << C.Why;
}

// The classifier asks ICU for the ideographic property only from the CJK symbols block on; a
// newer ICU that gave the property to a unit below it would cut that unit differently.
TEST(LumUnicode, NoUnitBelowTheFirstIdeographBlockIsAnIdeograph) {
  // ASSERT stops at the first unit that breaks the rule, which keeps a changed ICU from printing
  // thousands of failures. The check after the loop shows that the bound is not needlessly low.
  for (uint32_t C = 0; C < C_LumFirstIdeographBlock; ++C)
    ASSERT_FALSE(u_hasBinaryProperty(UChar32(C), UCHAR_IDEOGRAPHIC)) << Hex(char16_t(C));
  EXPECT_TRUE(u_hasBinaryProperty(0x3006, UCHAR_IDEOGRAPHIC)) << "the block holds the first";
}

// Each table, filled block by block as its units are read, gives every unit the class of the
// rules, whether it is read one unit at a time or handed out whole.
TEST_F(LumWideCharMap, EveryUnitHasTheClassOfTheRules) {
  // Both options are checked in full, since each has its own table.
  for (const bool bPunct : {false, true}) {
    LoadWideCharMap(bPunct);
    // 0xFFFF is 255 times 0x101, so the loop reads 0xFFFF, 0xFEFE and so on down to 0x0101 and
    // then lands exactly on 0, without the unsigned counter wrapping round. Each step changes the
    // high byte, and the units below 0x0100 are left to the full scan that follows.
    for (uint32_t C = 0xFFFF; C > 0; C -= 0x101)  // one unit of every block, from the top
      ASSERT_EQ(WideCharType(char16_t(C)), ClassifyWideChar(char16_t(C), bPunct))
          << Hex(char16_t(C));
    // Taken after the scattered reads on purpose: the table is then partly filled, and handing it
    // out whole must complete the rest without altering what was read before.
    const TLumCharTypeTable& Table = atLumCharType();
    for (uint32_t C = 0; C <= 0xFFFF; ++C)
      ASSERT_EQ(Table[C], ClassifyWideChar(char16_t(C), bPunct)) << Hex(char16_t(C)) << bPunct;
  }
}

// Nothing is loaded explicitly here. The first WideCharType call has to build the table itself,
// with the option off, and the later load without an argument must find that table and leave the
// count at 1.
TEST_F(LumWideCharMap, FirstUseBuildsWithPunctuationAsSeparators) {
  int Builds = 0;
  SetWideCharMapBuildHook([&](bool) { ++Builds; });
  EXPECT_FALSE(CharMapInitialized());
  EXPECT_EQ(WideCharType(u'.'), lumCharIsSeparator);
  EXPECT_TRUE(CharMapInitialized());
  EXPECT_FALSE(WideCharMapPunctSensitive());
  LoadWideCharMap();
  EXPECT_EQ(Builds, 1) << "a table in use is not built again";
}

// Walks through a change of option and back. A load with an argument selects an option, and a load
// without one keeps the option selected last.
TEST_F(LumWideCharMap, FollowsTheOpenedCatalogsOption) {
  std::vector<bool> Builds;
  // Records the option of each build in order, so the final check sees both how many tables were
  // built and for which values.
  SetWideCharMapBuildHook([&](bool Punct) { Builds.push_back(Punct); });
  LoadWideCharMap(false);
  // Held as a reference across the next loads. The test relies on a switch leaving the earlier
  // table in memory; freeing or refilling it in place would break readers that still hold it.
  const TLumCharTypeTable& Before = atLumCharType();
  LoadWideCharMap(true);  // a catalog with "PunctSensitive" on is opened
  EXPECT_TRUE(WideCharMapPunctSensitive());
  EXPECT_EQ(WideCharType(u'.'), lumCharIsIndexed);
  LoadWideCharMap();  // the indexer of that catalog starts
  EXPECT_EQ(WideCharType(u'.'), lumCharIsIndexed) << "a later plain load keeps the option";
  EXPECT_EQ(Before[u'.'], lumCharIsSeparator) << "a table taken earlier stays whole and valid";
  LoadWideCharMap(false);
  EXPECT_EQ(WideCharType(u'.'), lumCharIsSeparator);
  // Comparing addresses proves that going back to the first option reuses its table instead of
  // building an equal copy. That is why three explicit loads give just two entries in Builds.
  EXPECT_EQ(&atLumCharType(), &Before) << "each value's table is built once";
  EXPECT_EQ(Builds, (std::vector<bool>{false, true}));
}

TEST_F(LumWideCharMap, ConcurrentFirstUseBuildsOnce) {
  // Atomic because the hook may run on any of the reader threads.
  std::atomic<int> Builds{0};
  SetWideCharMapBuildHook([&](bool) { ++Builds; });
  constexpr int ThreadCount = 8;
  std::promise<void> Go;
  // A shared future lets all threads wait for the same signal. Each lambda captures its own copy,
  // as the standard requires for waiting on it from several threads at once.
  std::shared_future<void> Start = Go.get_future().share();
  std::vector<std::future<TeLumCharType>> Results;
  for (int I = 0; I < ThreadCount; ++I)
    Results.push_back(std::async(std::launch::async, [Start] {
      Start.wait();
      return WideCharType(0x4E2D);
    }));
  // Releases the waiting threads together, which makes it likely that several of them meet the
  // missing table at the same moment.
  Go.set_value();
  // get() waits for the thread and rethrows what it threw, so the build count is read only after
  // every reader has finished.
  for (auto& R : Results) EXPECT_EQ(R.get(), lumCharIsIdeograph);
  EXPECT_EQ(Builds.load(), 1);
}

TEST_F(LumWideCharMap, FailedBuildStaysUnmarkedAndIsRetried) {
  // Loaded before the hook is set, so this build succeeds and gives the failing one an old table
  // to fall back on.
  LoadWideCharMap(false);
  bool FailNext = true;
  SetWideCharMapBuildHook([&](bool) {
    if (FailNext) {
      // Cleared before the throw, so only the first build fails and the retry further down gets
      // through.
      FailNext = false;
      throw std::runtime_error("build failed");
    }
  });
  EXPECT_THROW(LoadWideCharMap(true), std::runtime_error);
  EXPECT_FALSE(CharMapInitialized()) << "the failed build is not marked as built";
  // This read returns the old class and does not start the retry itself. A build here would
  // succeed, as FailNext is already false, and the full stop would then be indexed.
  EXPECT_EQ(WideCharType(u'.'), lumCharIsSeparator) << "the old table is still whole and in use";
  // Passes no option, yet the table that results has punctuation indexed: the option requested by
  // the failed load is remembered until a build succeeds.
  LoadWideCharMap();  // the next use tries the catalog's option again
  EXPECT_TRUE(CharMapInitialized());
  EXPECT_TRUE(WideCharMapPunctSensitive());
  EXPECT_EQ(WideCharType(u'.'), lumCharIsIndexed);
}

// Unlike the test before it, there is no older table to fall back on, so the state after the
// failure must be the same as before any load.
TEST_F(LumWideCharMap, FailedFirstBuildLeavesNoTable) {
  SetWideCharMapBuildHook([](bool) { throw std::runtime_error("build failed"); });
  EXPECT_THROW(LoadWideCharMap(), std::runtime_error);
  EXPECT_FALSE(CharMapInitialized());
  // This hook throws on every call, so it has to go before the next read can build.
  SetWideCharMapBuildHook(nullptr);
  EXPECT_EQ(WideCharType(u'x'), lumCharIsIndexed) << "the next use builds";
}

// Holds a build open half way with two promises: Building tells the test that the hook was
// reached, and Release lets the hook return.
TEST_F(LumWideCharMap, ReadersKeepTheOldTableWhileANewOneIsBuilt) {
  LoadWideCharMap(false);
  std::promise<void> Building;
  std::promise<void> Release;
  std::shared_future<void> Released = Release.get_future().share();
  SetWideCharMapBuildHook([&](bool) {
    // A promise can be set only once, and a second call throws. The test therefore also fails if
    // one of the reads below starts a build of its own.
    Building.set_value();
    Released.wait();
  });
  // The checks up to the join use EXPECT and not ASSERT. An early return would destroy a thread
  // that is still joinable, which terminates the program.
  std::thread Opener([] { LoadWideCharMap(true); });
  Building.get_future().wait();
  // The build of the new table is under way on the other thread.
  EXPECT_FALSE(CharMapInitialized());
  // The full stop tells the tables apart: separator in the old one, indexed in the new one. The
  // reads must also return without waiting for the build, since Release is set only after them and
  // a blocking read would hang the test.
  EXPECT_EQ(WideCharType(u'.'), lumCharIsSeparator);
  EXPECT_EQ(WideCharType(0x4E2D), lumCharIsIdeograph);
  EXPECT_EQ(WideCharType(0xFFFF), lumCharIsSeparator);
  Release.set_value();
  Opener.join();
  EXPECT_TRUE(CharMapInitialized());
  EXPECT_EQ(WideCharType(u'.'), lumCharIsIndexed);
}

// ---- wide strings ---------------------------------------------------------------------------

TEST(LumUnicode, ComparesInCodePointOrder) {
  // Sign is the expected direction only, because the size of a non-zero result is not part of what
  // is tested.
  struct Case {
    const char16_t* S1;
    const char16_t* S2;
    int Sign;
    const char* Why;
  };
  // The surrogate rows are where code point order and code unit order part. U+10000 is stored as
  // D800 DC00, so comparing plain units would put it below FFFF, although its code point is
  // higher.
  const Case Cases[] = {
      {u"abc", u"abc", 0, "equal"},
      {u"abc", u"abd", -1, "last unit"},
      {u"ab", u"abc", -1, "a prefix sorts first"},
      {u"B", u"a", -1, "case-sensitive, by code"},
      {u"\uE000", u"\xD800", -1, "private use before a surrogate"},
      {u"\U00010000", u"\uFFFF", 1, "a pair is above U+FFFF, as its code point"},
      {u"\uFFFF", u"\uD7FF", 1, "unfixed units keep their order"},
      {u"", u"", 0, "empty"},
  };
  for (const Case& C : Cases) {
    const int R = StrCompW(C.S1, C.S2);
    // Reduces any result to -1, 0 or 1: for R = -5 it gives 0 - 1 = -1. Swapping the arguments
    // must turn the sign round.
    EXPECT_EQ((R > 0) - (R < 0), C.Sign) << C.Why;
    const int Back = StrCompW(C.S2, C.S1);
    EXPECT_EQ((Back > 0) - (Back < 0), -C.Sign) << C.Why << " (reversed)";
  }
  // The limit counts units: 2 stops before X and Y, 3 reaches them, and 0 compares nothing, so
  // even different texts are equal.
  EXPECT_EQ(StrLCompW(u"abX", u"abY", 2), 0);
  EXPECT_LT(StrLCompW(u"abX", u"abY", 3), 0);
  EXPECT_EQ(StrLCompW(u"a", u"b", 0), 0);
}

TEST(LumUnicode, CopiesAndSearchesNulTerminatedText) {
  char16_t Buf[8];
  // The filler shows how far a copy writes. After the copy with limit 3, Buf[3] holds the NUL and
  // Buf[4] must still be '#'.
  std::fill(std::begin(Buf), std::end(Buf), u'#');
  EXPECT_EQ(StrLCopyW(Buf, u"abcde", 3), Buf);
  EXPECT_EQ(std::u16string(Buf, 5), std::u16string(u"abc\0#", 5)) << "3 units and a NUL";
  StrLCopyW(Buf, u"xyz", 0);
  EXPECT_EQ(Buf[0], u'a') << "MaxLen 0 writes nothing";
  // A null source is copied as empty text, while a null destination is returned as it came, with
  // nothing written.
  EXPECT_EQ(StrCopyW(Buf, nullptr), Buf);
  EXPECT_EQ(Buf[0], u'\0');
  EXPECT_EQ(StrCopyW(nullptr, u"x"), nullptr);
  EXPECT_EQ(StrLenW(nullptr), 0);
  EXPECT_EQ(StrLenW(u"abc"), 3);

  // The word occurs at index 4 and again at index 8, so the result also proves that the first
  // match is returned. An empty pattern finds nothing here, unlike with strstr.
  const char16_t* Text = u"one two two";
  EXPECT_EQ(StrPosW(Text, u"two"), Text + 4);
  EXPECT_EQ(StrPosW(Text, u"three"), nullptr);
  EXPECT_EQ(StrPosW(Text, u""), nullptr);
  EXPECT_EQ(StrPosW(nullptr, u"a"), nullptr);
  EXPECT_EQ(WideStringOfChar(u'-', 3), u"---");
  EXPECT_EQ(WideStringOfChar(u'-', -1), u"");
}

TEST(LumUnicode, AnswersCharacterTypeFlags) {
  struct Case {
    char16_t C;
    uint16_t Flags;
  };
  // Flags are compared as a whole, so a surplus flag fails as much as a missing one. Tab and line
  // feed differ only in C1_BLANK, and A has C1_XDIGIT while g does not.
  const Case Cases[] = {
      {u'A', C1_UPPER | C1_ALPHA | C1_XDIGIT | C1_DEFINED},
      {u'g', C1_LOWER | C1_ALPHA | C1_DEFINED},
      {u'5', C1_DIGIT | C1_XDIGIT | C1_DEFINED},
      {u' ', C1_SPACE | C1_BLANK | C1_DEFINED},
      {u'\t', C1_SPACE | C1_CNTRL | C1_BLANK | C1_DEFINED},
      {u'\n', C1_SPACE | C1_CNTRL | C1_DEFINED},
      {u'.', C1_PUNCT | C1_DEFINED},
      {u'+', C1_PUNCT | C1_DEFINED},
      {0x00C4, C1_UPPER | C1_ALPHA | C1_DEFINED},
      {0x4E2D, C1_ALPHA | C1_DEFINED},
      {0x00AD, C1_CNTRL | C1_DEFINED},
      {0xDC00, C1_DEFINED},
      {0xFFFF, 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(CharTypeW(C.C), C.Flags) << Hex(C.C);
}

TEST(LumUnicode, TrimsBlanksAndControls) {
  char16_t Blanks[] = u"   ";
  // The right trim works in place and returns the new length. When units remain it ends the text
  // with a NUL behind them, as the next example shows: 6 units become 2, and the buffer then reads
  // as "ab".
  EXPECT_EQ(StrLTrimRightW(Blanks, 3), 0);
  EXPECT_EQ(std::u16string(Blanks), u"   ") << "nothing written when all is trimmed";
  char16_t Text[] = u"ab \t\r\n";
  EXPECT_EQ(StrLTrimRightW(Text, 6), 2);
  EXPECT_EQ(std::u16string(Text), u"ab");
  // The left trim writes nothing and returns a pointer into the source. With length 2 it must stop
  // at the end of the given range, even though more text follows.
  const char16_t* Lead = u" \tx ";
  EXPECT_EQ(StrLTrimLeftW(Lead, 4), Lead + 2);
  EXPECT_EQ(StrLTrimLeftW(Lead, 2), Lead + 2) << "none kept: the end";

  struct Case {
    std::u16string In;
    std::u16string Out;
  };
  // The soft hyphen goes because it counts as a control character. In the last row the text ends
  // at the embedded NUL, and then the blank before it is trimmed, which leaves "a".
  const Case Cases[] = {
      {u"  Work ", u"Work"},
      {u"\t two words\r\n", u"two words"},
      {u"    ", u""},
      {u"", u""},
      {u"\u00ADsoft\u00AD", u"soft"},
      {std::u16string(u"a \0 b", 5), u"a"},
  };
  for (const Case& C : Cases) EXPECT_EQ(WideTrim(C.In), C.Out);
  EXPECT_TRUE(WideIsEmpty(u""));
  EXPECT_TRUE(WideIsEmpty(u"   "));
  // Only blanks count as empty here: a tab makes the text non-empty, although WideTrim would
  // remove it.
  EXPECT_FALSE(WideIsEmpty(u" \t "));
  EXPECT_FALSE(WideIsEmpty(u" x"));
}

TEST(LumUnicode, StripsHotkeys) {
  struct Case {
    const char16_t* In;
    const char16_t* Western;
    const char16_t* FarEast;
    const char* Why;
  };
  // Western and FarEast differ in one row only. "File(&F)" merely loses its ampersand in the first
  // case, but the whole "(&F)" in the second, and only when a word stands before it and the
  // parenthesis is closed.
  const Case Cases[] = {
      {u"&File", u"File", u"File", "ampersand before a letter"},
      {u"Save &As", u"Save As", u"Save As", "inside"},
      {u"Tom&&Jerry", u"TomJerry", u"TomJerry", "a doubled ampersand goes completely"},
      {u"File(&F)", u"File(F)", u"File", "letter in parentheses after a word"},
      {u"(&F)", u"(F)", u"(F)", "no word before the parentheses"},
      {u"File(&F", u"File(F", u"File(F", "no closing parenthesis"},
      {u"plain", u"plain", u"plain", "no hot key"},
  };
  for (const Case& C : Cases) EXPECT_EQ(WideStripHotkey(C.In), C.Western) << C.Why;
  // Declared after the first loop, so that loop still runs under the locale the process already
  // had.
  TDefaultLocale Japanese("ja_JP");
  for (const Case& C : Cases) EXPECT_EQ(WideStripHotkey(C.In), C.FarEast) << C.Why << " (ja)";
}

// ---- locale-aware functions -----------------------------------------------------------------

TEST(LumUnicode, ComparesInTheUsersLocale) {
  struct Case {
    uint32_t Flags;
    const char16_t* S1;
    const char16_t* S2;
    int Result;
    const char* Why;
  };
  // The pairs of rows isolate one flag each. "item 9" comes before "item 10" when the digits are
  // read as 9 and 10, but after it as text, because '9' is above '1'.
  const Case Cases[] = {
      {NORM_IGNORECASE, u"Work", u"WORK", CSTR_EQUAL, "case ignored"},
      {0, u"Work", u"WORK", CSTR_LESS_THAN, "small letters first when case counts"},
      {NORM_IGNORECASE, u"apple", u"Banana", CSTR_LESS_THAN, "alphabet, not code order"},
      {NORM_IGNORECASE, u"\u00E4rger", u"arger", CSTR_GREATER_THAN, "accents still count"},
      {NORM_IGNORECASE | NORM_IGNORENONSPACE, u"\u00C4rger", u"arger", CSTR_EQUAL,
       "accents and case ignored"},
      {NORM_IGNORENONSPACE, u"\u00C4rger", u"arger", CSTR_GREATER_THAN,
       "accents ignored, case kept"},
      {NORM_IGNORESYMBOLS, u"re-read", u"reread", CSTR_EQUAL, "symbols ignored"},
      {SORT_DIGITSASNUMBERS, u"item 9", u"item 10", CSTR_LESS_THAN, "digits as numbers"},
      {0, u"item 9", u"item 10", CSTR_GREATER_THAN, "digits as text"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(StrCompareW(LOCALE_USER_DEFAULT, C.Flags, C.S1, -1, C.S2, -1), C.Result) << C.Why;
  EXPECT_EQ(StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abX", 2, u"AB", 2), CSTR_EQUAL)
      << "explicit lengths";
  // A successful call need not reset errno, so it is cleared first; otherwise a value left by an
  // earlier call could satisfy the check.
  errno = 0;
  EXPECT_EQ(StrCompareW(LOCALE_USER_DEFAULT, 0x40000000, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(errno, EINVAL) << "unknown flag";
  // A result of 0 means failure and is distinct from all three CSTR results, so a caller must not
  // take it for "equal".
  EXPECT_EQ(StrCompareW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(StrCompareW(LOCALE_USER_DEFAULT, 0, u"\u00E4", -1, u"z", -1), CSTR_LESS_THAN);
  EXPECT_EQ(StrCompareW(0x041D, 0, u"\u00E4", -1, u"z", -1), CSTR_GREATER_THAN)
      << "a concrete LCID: Swedish sorts a-umlaut after z";
}

TEST(LumUnicode, MapsCase) {
  char16_t Buf[16];
  EXPECT_EQ(StrLowerW(u"\u00C4BC", 3, Buf, 16), 3);
  EXPECT_EQ(std::u16string(Buf, 3), u"\u00E4bc");
  // Six units become seven, so a caller cannot size the destination by the source. Asking with
  // DestLen 0 gives the 7 beforehand, and a buffer of 6 is refused with ENOBUFS.
  EXPECT_EQ(StrUpperW(u"stra\u00DFe", 6, Buf, 16), 7) << "sharp s upper-cases to SS";
  EXPECT_EQ(std::u16string(Buf, 7), u"STRASSE");
  EXPECT_EQ(StrLowerW(u"AB", -1, Buf, 16), 3) << "-1: the NUL is converted and counted";
  EXPECT_EQ(Buf[2], u'\0');
  EXPECT_EQ(StrUpperW(u"stra\u00DFe", 6, nullptr, 0), 7) << "DestLen 0 asks the length";
  errno = 0;
  EXPECT_EQ(StrUpperW(u"stra\u00DFe", 6, Buf, 6), 0) << "does not fit";
  EXPECT_EQ(errno, ENOBUFS);
  EXPECT_EQ(WideLower(u"Hello W\u00D6RLD"), u"hello w\u00F6rld");
  EXPECT_EQ(WideLower(u"\u0130"), u"i\u0307") << "longer than its source";
  // Comes last, because the expectations above it hold for a locale without the Turkish rule for
  // I.
  TDefaultLocale Turkish("tr_TR");
  EXPECT_EQ(WideLower(u"I"), u"\u0131") << "the user's locale decides: dotless i";
}

// ASCII text is lowered without ICU's case mapping: the same text as ICU gives under each
// locale, also when the locale changes between calls.
TEST(LumUnicode, WideLowerOfAsciiTextIsIcusUnderEveryLocale) {
  // Holds the 127 units from 1 to 0x7F. NUL is tested apart, in the text built with an explicit
  // length of 3, which must not be cut at its middle unit.
  std::u16string AllAscii;
  for (char16_t C = 1; C < 0x80; ++C) AllAscii.push_back(C);
  const std::u16string Texts[] = {AllAscii, u"ANN.LEE@EXAMPLE.COM", u"Istanbul IJ", u"I",
                                  std::u16string(u"A\0B", 3)};
  // The reference result: one call asks for the length and a second fills a string of exactly that
  // size.
  auto Icu = [](const std::u16string& S) {
    const int Len = static_cast<int>(S.size());
    std::u16string Out(static_cast<size_t>(StrLowerW(S.data(), Len, nullptr, 0)), u'\0');
    StrLowerW(S.data(), Len, Out.data(), static_cast<int>(Out.size()));
    return Out;
  };
  struct TCase {
    const char* Locale;
    // The expected letter is written out, so the test does not rest only on WideLower and
    // StrLowerW agreeing with each other.
    const char16_t* LowerI;
  } const Cases[] = {
      {"en_US", u"i"},           {"tr_TR", u"\u0131"}, {"de_DE", u"i"},
      {"az_Latn_AZ", u"\u0131"}, {"lt_LT", u"i"},      {"tur", u"\u0131"},
      {"en_US_POSIX", u"i"},     {"tr", u"\u0131"},    {"en_US", u"i"},
  };
  // Neighbouring rows alternate between i and dotless i, so a decision kept from the previous
  // locale would fail at the very next row. The last row returns to the first locale.
  for (const TCase& C : Cases) {
    TDefaultLocale Locale(C.Locale);
    EXPECT_EQ(WideLower(u"I"), C.LowerI) << C.Locale;
    for (const std::u16string& T : Texts) EXPECT_EQ(WideLower(T), Icu(T)) << C.Locale;
  }
}

TEST(LumUnicode, MapsSortKeysIgnoringCase) {
  // Builds the key of NUL-terminated text as a vector, whose comparison goes byte by byte. A
  // failed call is reported by the EXPECT, and the max keeps a negative length from forming a
  // reversed range.
  auto Key = [](const char16_t* S) {
    uint8_t Buf[60];
    const int Len = StrMapSortKeyW(S, -1, Buf, sizeof Buf);
    EXPECT_GT(Len, 0);
    return std::vector<uint8_t>(Buf, Buf + std::max(Len, 0));
  };
  EXPECT_EQ(Key(u"ab"), Key(u"AB"));
  EXPECT_LT(Key(u"apple"), Key(u"Banana")) << "bytewise in alphabetical order";
  EXPECT_LT(Key(u"a"), Key(u"\u00E4")) << "accents count";
  EXPECT_EQ(Key(u"ab").back(), 0) << "the key ends with its 0 byte";
  uint8_t Small[2];
  EXPECT_EQ(StrMapSortKeyW(u"abcdef", -1, Small, 2), 0);
  // The length asked for includes the closing 0 byte, so it equals the size of the finished key.
  EXPECT_EQ(StrMapSortKeyW(u"abcdef", -1, nullptr, 0), static_cast<int>(Key(u"abcdef").size()));
}

// ---- conversions ----------------------------------------------------------------------------

TEST(LumUnicode, ConvertsCodePagesToUtf16) {
  struct Case {
    uint32_t CodePage;
    std::string Bytes;
    std::u16string Want;
    const char* Why;
  };
  // The UTF-16LE row needs an explicit length, since its bytes contain NULs that would end a plain
  // literal after the first character.
  const Case Cases[] = {
      {1252, "\x80 caf\xE9", u"\u20AC caf\u00E9", "Windows Western"},
      {28592, "\xB1", u"\u0105", "ISO Central European"},
      {20866, "\xC1\xC2", u"\u0430\u0431", "KOI8-R"},
      {932, "\x82\xA0\x93\xFA", u"\u3042\u65E5", "Shift-JIS"},
      {50220, "\x1B$B$\"\x1B(B", u"\u3042", "ISO-2022-JP, through the table's charset name"},
      {65001, "\xC3\xA9", u"\u00E9", "UTF-8"},
      {CP_ACP, "\xE2\x82\xAC", u"\u20AC", "the ANSI code page is UTF-8"},
      {1200, std::string("a\0b\0", 4), u"ab", "UTF-16LE"},
      {65001, "a\xFF", u"a\uFFFD", "an invalid byte is replaced"},
  };
  for (const Case& C : Cases) {
    char16_t Buf[32];
    const int Len = StrToUnicodeW(C.CodePage, 0, C.Bytes.data(),
                                  static_cast<int>(C.Bytes.size()), Buf, 32);
    EXPECT_EQ(std::u16string(Buf, std::max(Len, 0)), C.Want) << C.Why;
  }
  char16_t Buf[8];
  EXPECT_EQ(StrToUnicodeW(1252, 0, "ab", -1, Buf, 8), 3) << "-1: the NUL is counted";
  EXPECT_EQ(StrToUnicodeW(1252, 0, "abc", 3, nullptr, 0), 3) << "WideLen 0 asks the length";
  errno = 0;
  EXPECT_EQ(StrToUnicodeW(1252, 0, "abcdef", 6, Buf, 3), 0);
  EXPECT_EQ(errno, ENOBUFS);
  errno = 0;
  // The same two bytes that gave U+FFFD above now fail as a whole: the flag turns replacement into
  // an error.
  EXPECT_EQ(StrToUnicodeW(65001, MB_ERR_INVALID_CHARS, "a\xFF", 2, Buf, 8), 0);
  EXPECT_EQ(errno, EILSEQ);
  errno = 0;
  EXPECT_EQ(StrToUnicodeW(65001, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0)
      << "also when only the length is asked";
  errno = 0;
  EXPECT_EQ(StrToUnicodeW(4242, 0, "a", 1, Buf, 8), 0);
  EXPECT_EQ(errno, EINVAL) << "unknown code page";
}

TEST(LumUnicode, ConvertsUtf16ToUtf8) {
  char Buf[16];
  // Covers UTF-8 sequences of 2, 3 and 4 bytes, 9 in all, from 4 code units, because the last
  // character is a surrogate pair.
  const std::u16string Text = u"\u00E9\u20AC\U0001F600";
  const int Len = StrUtf8FromUnicodeW(Text.data(), static_cast<int>(Text.size()), Buf, 16);
  EXPECT_EQ(std::string(Buf, std::max(Len, 0)), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(StrUtf8FromUnicodeW(u"x\xD800", 2, Buf, 16), 4) << "a lone surrogate becomes U+FFFD";
  EXPECT_EQ(std::string(Buf, 4), "x\xEF\xBF\xBD");
  EXPECT_EQ(StrUtf8FromUnicodeW(u"\u20AC", -1, Buf, 16), 4) << "-1: the NUL is counted";
  EXPECT_EQ(StrUtf8FromUnicodeW(u"\u20AC", 1, nullptr, 0), 3);
  // The euro sign needs 3 bytes. With room for 2, the call reports failure instead of writing part
  // of a character.
  EXPECT_EQ(StrUtf8FromUnicodeW(u"\u20AC", 1, Buf, 2), 0) << "does not fit";
}

TEST(LumUnicode, DescribesCodePages) {
  // An ISO page maps to the Windows page of its family, a Windows page to itself, and an unknown
  // number comes back unchanged, so the result alone does not show that a page is known.
  EXPECT_EQ(CodePage2Decode(28592), 1250u);
  EXPECT_EQ(CodePage2Decode(1252), 1252u);
  EXPECT_EQ(CodePage2Decode(4242), 4242u) << "no table lists it";
  EXPECT_EQ(CodePage2Name(1252), "Western European (Windows)");
  EXPECT_EQ(CodePage2Charset(932), "shift-jis");
  EXPECT_EQ(CodePage2Name(50222), "Japapese (JIS - allow 1 byte Kana)") << "first match, as listed";
  EXPECT_EQ(CodePage2Charset(4242), "");
  EXPECT_EQ(CodePage2Name(4242), "");
  // Pages outside the built-in table come from ICU's converters.
  EXPECT_EQ(CodePage2Charset(437), "IBM437");
  EXPECT_EQ(CodePage2Decode(437), 437u);
  // Freeing the table must leave the lookup usable: the next query has to load it again.
  FreeMultiLangTable();
  EXPECT_EQ(CodePage2Charset(437), "IBM437") << "loaded again after being freed";
}

TEST(LumUnicode, BuiltInCodePageTableIsWhole) {
  std::vector<uint32_t> Pages;
  for (const TrLumCodePage& E : CodePageTable) {
    EXPECT_FALSE(E.cs.empty()) << E.cp;
    EXPECT_FALSE(E.na.empty()) << E.cp;
    Pages.push_back(E.cp);
  }
  // Sorted because adjacent_find notices only equal neighbours. The copy is sorted and not the
  // table, whose own first and last entries are checked below.
  std::sort(Pages.begin(), Pages.end());
  EXPECT_EQ(std::adjacent_find(Pages.begin(), Pages.end()), Pages.end()) << "a page listed twice";
  EXPECT_EQ(CodePageTable.front().cp, 720u);
  EXPECT_EQ(CodePageTable.back().cp, 1252u);
}
