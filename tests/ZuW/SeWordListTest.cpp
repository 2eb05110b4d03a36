// The tokeniser: words, positions, delete markers and the encoding of one word's occurrences.
#include "ZuW/SeWordList.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace {

using TWordPositions = std::map<std::u16string, std::vector<std::pair<int, uint32_t>>>;

TWordPositions Words(const TSeWordList& List) {
  TWordPositions Result;
  for (const TrSeWordNode* Node : List.FWordList)
    for (const TrSeWordPosition* P = Node->PositionHead; P; P = P->Next) {
      TeSeField Field;
      uint32_t Position;
      TSeWordList::DecodePositionInfo(P->PositionInfo, Field, Position);
      Result[Node->AsString()].push_back({Field, Position});
    }
  return Result;
}

std::vector<std::pair<int, uint32_t>> Body(std::initializer_list<uint32_t> Positions) {
  std::vector<std::pair<int, uint32_t>> Result;
  for (uint32_t P : Positions) Result.push_back({seFieldBody, P});
  return Result;
}

TWordPositions Parse(std::u16string Text, TeSeField Field = seFieldBody) {
  TSeWordList List(nullptr, 10007);
  EXPECT_EQ(List.ParseBufferW(Text.data(), Field), zuIndexSuccessful);
  return Words(List);
}

class TSeWordListTest : public testing::Test {
 protected:
  // Punctuation separates words, as in a catalog that is not punctuation-sensitive.
  void SetUp() override { LoadWideCharMap(false); }
  void TearDown() override { FreeWideCharMap(); }
};

}  // namespace

TEST_F(TSeWordListTest, CutsWordsWithPositions) {
  struct Case {
    std::u16string Text;
    TWordPositions Expected;
    const char* Why;
  };
  const std::u16string Eighty(80, u'x');
  const std::u16string EightyOne(81, u'y');
  const Case Cases[] = {
      {u"The QUICK brown fox, the fox.",
       {{u"the", Body({1, 5})}, {u"quick", Body({2})}, {u"brown", Body({3})},
        {u"fox", Body({4, 6})}},
       "lower case, repeated words, punctuation separates"},
      {u"  ,,hello   world;; ", {{u"hello", Body({1})}, {u"world", Body({2})}},
       "runs of separators at both ends"},
      {u"co\u00ADoperate now", {{u"cooperate", Body({1})}, {u"now", Body({2})}},
       "a soft hyphen is squeezed out of the word"},
      {u"\u65E5\u672C", {{u"\u65E5", Body({1})}, {u"\u672C", Body({2})}},
       "each ideograph is a word of its own"},
      {u"abc\u65E5def", {{u"abc", Body({1})}, {u"\u65E5", Body({2})}, {u"def", Body({3})}},
       "an ideograph after letters ends the letter word"},
      {u"Gr\u00D6\u00DFERE \u00C9cole", {{u"gr\u00f6\u00dfere", Body({1})}, {u"\u00e9cole", Body({2})}},
       "letters with diacritics are lower-cased and kept"},
      {u"\u0130stanbul", {{u"istanbul", Body({1})}},
       "a capital dotted I lower-cases to one unit: the word keeps its length"},
      {u"a " + Eighty + u" b", {{u"a", Body({1})}, {Eighty, Body({2})}, {u"b", Body({3})}},
       "80 units is a word"},
      {u"a " + EightyOne + u" b", {{u"a", Body({1})}, {u"b", Body({2})}},
       "81 units is no word and takes no position"},
      {u"", {}, "nothing"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Parse(C.Text), C.Expected) << C.Why;
}

TEST(SeLowerCaseW, LowersEveryUnitAsIcuDoes) {
  // Every unit of the Basic Multilingual Plane alone (lone surrogates stay as they are), then
  // surrogate pairs and mixed text, against ICU's own mapping.
  for (uint32_t C = 0; C <= 0xFFFF; ++C) {
    const char16_t Unit = static_cast<char16_t>(C);
    char16_t Lower = 0;
    SeLowerCaseW(&Unit, 1, &Lower);
    const UChar32 Expected = U16_IS_SURROGATE(Unit) ? C : u_tolower(static_cast<UChar32>(C));
    const char16_t Want = U16_LENGTH(Expected) == 1 ? static_cast<char16_t>(Expected) : Unit;
    ASSERT_EQ(Lower, Want) << "unit " << C;
  }
  // A Deseret capital (a surrogate pair), É, and I with a dot above.
  const std::u16string Mixed = u"ABC\U00010400Zz\u00C9\u0130";
  std::u16string Out(Mixed.size(), u'?');
  SeLowerCaseW(Mixed.data(), static_cast<int>(Mixed.size()), Out.data());
  EXPECT_EQ(Out, u"abc\U00010428zz\u00E9i") << "the dotted I lowers to a plain i here";
}

TEST_F(TSeWordListTest, CombiningMarkStaysInItsWord) {
  // A diacritic mark is part of the word it follows.
  const TWordPositions W = Parse(u"cafe\u0301 ok");
  EXPECT_EQ(W.count(u"cafe\u0301"), 1u);
  EXPECT_EQ(W.at(u"ok"), Body({2}));
}

TEST_F(TSeWordListTest, SqueezingKeepsTheTextLength) {
  std::u16string Text = u"co\u00ADop rest";
  TSeWordList List(nullptr, 199);
  List.ParseBufferW(Text.data(), seFieldBody);
  EXPECT_EQ(Text, u"coop  rest") << "the word moves left; the text behind keeps its place";
}

TEST_F(TSeWordListTest, PositionsGoOnPerFieldUntilCleared) {
  TSeWordList List(nullptr, 199);
  std::u16string First = u"alpha", Second = u"beta", Body = u"alpha";
  List.ParseBufferW(First.data(), seFieldSubject);
  List.ParseBufferW(Second.data(), seFieldSubject);
  List.ParseBufferW(Body.data(), seFieldBody);
  TWordPositions W = Words(List);
  EXPECT_EQ(W[u"alpha"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 1}, {seFieldBody, 1}}));
  EXPECT_EQ(W[u"beta"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 2}}));
  List.Clear();
  EXPECT_EQ(List.GetCount(), 0);
  std::u16string Again = u"gamma";
  List.ParseBufferW(Again.data(), seFieldSubject);
  EXPECT_EQ(Words(List)[u"gamma"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 1}}));
}

TEST_F(TSeWordListTest, OverlongTokenEndsAFieldOfTooManyWords) {
  std::u16string Text;
  for (int i = 0; i <= TSeWordList::C_MaxWordsBeforeOverrun; ++i)
    Text += u"w" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
            std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)) +
            std::u16string(1, static_cast<char16_t>(u'a' + i / 676)) + u" ";
  Text += std::u16string(81, u'z') + u" after";
  TSeWordList List(nullptr, 10007);
  EXPECT_EQ(List.ParseBufferW(Text.data(), seFieldBody), zuIndexOverrun);
  EXPECT_EQ(List.GetCount(), TSeWordList::C_MaxWordsBeforeOverrun + 1) << "the words before stay";
  EXPECT_EQ(List.FindNode(u"after", 5), nullptr);
  EXPECT_EQ(List.FLastPosition[seFieldBody], uint32_t(TSeWordList::C_MaxWordsBeforeOverrun + 1));
}

TEST_F(TSeWordListTest, ParsesEightBitText) {
  TSeWordList List(nullptr, 199);
  EXPECT_EQ(List.ParseBufferA("Caf\xE9 AU lait", seFieldNotes, 1252), zuIndexSuccessful);
  TWordPositions W = Words(List);
  EXPECT_EQ(W[u"caf\u00e9"], (std::vector<std::pair<int, uint32_t>>{{seFieldNotes, 1}}));
  EXPECT_EQ(W[u"lait"], (std::vector<std::pair<int, uint32_t>>{{seFieldNotes, 3}}));
}

TEST_F(TSeWordListTest, ChangedFieldGivesNewWordsAndDeleteMarkers) {
  TSeWordList Old(nullptr, 199), New(nullptr, 199), Changes(nullptr, 199);
  std::u16string OldSubject = u"alpha beta", NewSubject = u"beta gamma";
  Old.ParseBufferW(OldSubject.data(), seFieldSubject);
  New.ParseBufferW(NewSubject.data(), seFieldSubject);
  Changes.CombineOldAndNewWordLists(Old, New);
  TWordPositions W = Words(Changes);
  EXPECT_EQ(W.size(), 3u);
  EXPECT_EQ(W[u"gamma"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 2}}));
  EXPECT_EQ(W[u"beta"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 1}}))
      << "moved from 2 to 1";
  EXPECT_EQ(W[u"alpha"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 0}}))
      << "delete marker";

  // The delete marker encodes as the field switch alone.
  uint8_t Buffer[16];
  const uint32_t n =
      Changes.EncodeWord(Changes.FindNode(u"alpha", 5), 1, 5, 5, Buffer, sizeof Buffer);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(Buffer[0], 0x33);

  // Unchanged words are left out.
  TSeWordList Same(nullptr, 199);
  Same.CombineOldAndNewWordLists(New, New);
  EXPECT_EQ(Same.GetCount(), 0);
}

TEST_F(TSeWordListTest, NodeComparisonsAndSort) {
  TSeWordList List(nullptr, 199);
  std::u16string Text = u"zeta alpha zeta";
  List.ParseBufferW(Text.data(), seFieldBody);
  List.SortWordList();
  ASSERT_EQ(List.GetCount(), 2);
  EXPECT_EQ(List.FWordList[0]->AsString(), u"alpha");
  EXPECT_EQ(TSeWordList::CompareNodeLengths(List.FWordList[1], List.FWordList[0]), 1);
  EXPECT_FALSE(TSeWordList::CompareNodes(List.FWordList[0], List.FWordList[1]));
  EXPECT_THROW(List.ProcessWordW(std::u16string(81, u'q').data(), 81, seFieldBody, 1),
               ELumException);
}
