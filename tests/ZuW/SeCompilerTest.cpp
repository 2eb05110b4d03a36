// The search phrase compiler: the programs of the phrase language and its error messages.
#include <gtest/gtest.h>

#include <string>

#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "ZuW/SeCompiler.h"
#include "ZuW/SeSearchResult.h"

namespace {

// The wide character map is loaded before each test and freed after it, so a new test here needs
// TEST_F; a plain TEST would run without the map.
class TSeCompilerTest : public testing::Test {
 protected:
  void SetUp() override { LoadWideCharMap(false); }
  void TearDown() override { FreeWideCharMap(); }
};

// The program as "S budget, S report, AND, EOE"; it ends at EOE or at the first zero unit.
std::string Program(const TSeCompileResult& R) {
  std::string Text;
  // The header has no increment because entries differ in length: an operator takes one unit, a
  // word its opcode, its characters and a zero. FMaxCodePos is itself a position that may be read,
  // hence the inclusive bound.
  for (size_t i = 0; i <= R.FMaxCodePos && R.FCode[i] != seOpCodeNone;) {
    if (!Text.empty()) Text += ", ";
    const char16_t Code = R.FCode[i++];
    if (Code == seOpCodeString) {
      std::u16string Word;
      while (i <= R.FMaxCodePos && R.FCode[i] != 0) Word += R.FCode[i++];
      // Steps over the zero that ends the word; left in place, it would be taken for the end of
      // the program.
      ++i;
      Text += "S " + Utf16ToUtf8(Word);
    } else {
      // The name table is only indexed up to seOpCodeEoe, so a larger unit prints as "?" instead
      // of reading past the table.
      Text += Code <= seOpCodeEoe ? asSeOpCode[Code] : "?";
      if (Code == seOpCodeEoe) break;
    }
  }
  return Text;
}

struct TCompiled {
  bool Ok;
  std::string Program;
  std::string Error;
  int32_t Position;
};

TCompiled Compile(const std::u16string& Phrase) {
  TSeCompiler Compiler;
  TSeCompileResult Result(4095);
  TSeSearchResult SearchResult(17);
  Compiler.Compile(Phrase, Result, SearchResult);
  // Checks for each phrase that the two results agree: a failed compilation must set the error
  // flag and a good one must not. It has to be an EXPECT, since the ASSERT macros cannot be used
  // in a function that returns a value.
  EXPECT_EQ(Result.FCompileOK, !SearchResult.FHasError);
  return {Result.FCompileOK, Program(Result), SearchResult.FErrorMessage,
          SearchResult.FErrorPosition};
}

}  // namespace

TEST_F(TSeCompilerTest, PhrasesCompileToTheirPrograms) {
  struct Case {
    std::u16string Phrase;
    const char* Program;
  };
  // Programs are postfix: operands come first, then their operator, and words side by side are
  // joined by AND. NEAR binds tighter than AND, so "a and b near c" puts NEAR right after S c and
  // AND last. A closing parenthesis leaves PUSH behind its group. A minus means NOT only when it
  // stands directly before a term and not directly after one: "a -b" negates, while "a-b" and "a -
  // b" merely separate two words.
  const Case Cases[] = {
      {u"budget", "S budget, EOE"},
      {u"budget report", "S budget, S report, AND, EOE"},
      {u"budget or report", "S budget, S report, OR, EOE"},
      {u"budget -memo", "S budget, S memo, NOT, AND, EOE"},
      {u"budget not memo", "S budget, S memo, NOT, AND, EOE"},
      {u"-memo", "S memo, NOT, EOE"},
      {u"+budget", "S budget, EOE"},
      {u"(budget)", "S budget, PUSH, EOE"},
      {u"budget)", "S budget"},
      {u"\"annual budget\"", "S annual budget, PHRASE, EOE"},
      {u"'annual budget'", "S annual budget, PHRASE, EOE"},
      {u"a near b", "S a, S b, NEAR, EOE"},
      {u"a and b near c", "S a, S b, S c, NEAR, AND, EOE"},
      {u"a near b and c", "S a, S b, NEAR, S c, AND, EOE"},
      {u"(a or b) c", "S a, S b, OR, PUSH, S c, AND, EOE"},
      {u"a -(b c)", "S a, S b, S c, AND, PUSH, NOT, AND, EOE"},
      {u"a.b", "S a, S b, AND, EOE"},
      {u"a,b", "S a, S b, AND, EOE"},
      {u"a - b", "S a, S b, AND, EOE"},
      {u"a-b", "S a, S b, AND, EOE"},
      {u"a -b", "S a, S b, NOT, AND, EOE"},
      {u"+(a b)", "S a, S b, AND, PUSH, EOE"},
      {u"budg*", "S budg*, EOE"},
      {u"a)", "S a"},
      {u"  budget  ", "S budget, EOE"},
      {u"a or -b", "S a, S b, NOT, OR, EOE"},
      {u"-a -b", "S a, NOT, S b, NOT, AND, EOE"},
      {u"-a or -b", "S a, NOT, S b, NOT, OR, EOE"},
      {u"not (a)", "S a, PUSH, NOT, EOE"},
      {u"not(a)", "S a, PUSH, NOT, EOE"},
      {u"nearby another andrew", "S nearby, S another, AND, S andrew, AND, EOE"},
      {u"anna", "S anna, EOE"},
      {u"a and \"b c\"", "S a, S b c, PHRASE, AND, EOE"},
      {u"a -\"b c\"", "S a, S b c, PHRASE, NOT, AND, EOE"},
      {u"a\tb", "S a, S b, AND, EOE"},
      // A quotation mark after a term is punctuation (quotes are separators): single terms.
      {u"a \"b c\"", "S a, S b, AND, S c, AND, EOE"},
  };
  for (const Case& C : Cases) {
    const TCompiled R = Compile(C.Phrase);
    EXPECT_TRUE(R.Ok) << Utf16ToUtf8(C.Phrase) << ": " << R.Error;
    EXPECT_EQ(R.Program, C.Program) << Utf16ToUtf8(C.Phrase);
  }
}

TEST_F(TSeCompilerTest, ErrorsCarryTheirMessages) {
  struct Case {
    std::u16string Phrase;
    const char* Message;
  };
  // "and", "or" and "near" alone are reported as reserved words, but "not" alone as a missing
  // word. The last case shows that a quoted text of 300 characters is not cut as a bare word is,
  // but reported as lacking its closing mark.
  const Case Cases[] = {
      {u"", "Missing word"},
      {u"   ", "Missing word"},
      {u"and", "Reserved word"},
      {u"or", "Reserved word"},
      {u"near", "Reserved word"},
      {u"not", "Missing word"},
      {u"near b", "Missing word"},
      {u"a and and b", "Missing word"},
      {u"a and", "Missing word"},
      {u"a or", "Missing word"},
      {u"()", "Missing word"},
      {u"(a b", "Missing parenthesis"},
      {u"a b)", "Syntax error"},
      {u"(a) b)", "Syntax error"},
      {u"\"annual budget", "Missing quotation mark"},
      {u"not-a", "Missing word"},
      {u"\"" + std::u16string(300, u'x') + u"\"", "Missing quotation mark"},
  };
  for (const Case& C : Cases) {
    const TCompiled R = Compile(C.Phrase);
    EXPECT_FALSE(R.Ok) << Utf16ToUtf8(C.Phrase) << " gave " << R.Program;
    EXPECT_EQ(R.Error, C.Message) << Utf16ToUtf8(C.Phrase);
  }
}

TEST_F(TSeCompilerTest, ErrorPositionCountsTheAddedBlank) {
  // " a b)": the stray ")" is the fifth character of the source.
  const TCompiled R = Compile(u"a b)");
  EXPECT_EQ(R.Error, "Syntax error");
  // In the phrase as typed the parenthesis is the fourth character, so whoever marks the error
  // there must take one off the position.
  EXPECT_EQ(R.Position, 5);
}

TEST_F(TSeCompilerTest, LongWordsAreCut) {
  const TCompiled R = Compile(std::u16string(300, u'q'));
  ASSERT_TRUE(R.Ok);
  // Nothing is lost by the cut: of 300 characters the first 256 make one word, and the other 44 a
  // second one joined to it by AND.
  EXPECT_EQ(R.Program, "S " + std::string(256, 'q') + ", S " + std::string(44, 'q') + ", AND, EOE");
}

TEST_F(TSeCompilerTest, AProgramTooLargeForTheBufferFails) {
  // Each word takes 4 units and each and one: 1000 words need about 5000 units.
  std::u16string Phrase;
  // Exactly, 1000 words of 4 units, 999 ANDs and one EOE make 5000 units against the 4095 that
  // Compile provides. By the same count 819 words come to 4095, so a shorter loop must stay above
  // that to overflow.
  for (int i = 0; i < 1000; ++i) Phrase += u"ab ";
  const TCompiled R = Compile(Phrase);
  EXPECT_FALSE(R.Ok);
  EXPECT_EQ(R.Error, "Search phrase is too large to process");

  // A smaller buffer of the same phrase language: the last unit may be written, one more not.
  TSeCompiler Compiler;
  TSeCompileResult Exact(4);  // S a 0 EOE fills positions 0 to 3
  TSeSearchResult SearchResult(17);
  Compiler.Compile(u"a", Exact, SearchResult);
  EXPECT_TRUE(Exact.FCompileOK);
  TSeCompileResult TooSmall(2);
  // A second result object ensures that the message checked below comes from this compilation and
  // not from the one before.
  TSeSearchResult SearchResult2(17);
  Compiler.Compile(u"a", TooSmall, SearchResult2);
  EXPECT_FALSE(TooSmall.FCompileOK);
  EXPECT_EQ(SearchResult2.FErrorMessage, "Search phrase is too large to process");
}

TEST_F(TSeCompilerTest, IdeographsAreWordsOfTheirOwn) {
  // No blank stands between the two characters, yet each becomes a word, joined by AND like words
  // typed apart.
  const TCompiled R = Compile(u"\u6f22\u5b57");
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Program, "S \u6f22, S \u5b57, AND, EOE");
}
