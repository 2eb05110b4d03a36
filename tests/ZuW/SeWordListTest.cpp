// The tokeniser: words, positions, delete markers and the encoding of one word's occurrences.
#include "ZuW/SeWordList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "ZuS/Db/DbData.h"
#include "ZuW/SeDocList.h"
#include "ZuW/SeIndexDictionary.h"
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace {

using TWordPositions = std::map<std::u16string, std::vector<std::pair<int, uint32_t>>>;

// Walks each node's chain of occurrences from its head and unpacks the field and position held
// together in PositionInfo. The words come out in map order, so comparisons ignore the order of
// FWordList, but the occurrences of one word keep chain order, and a test expecting several must
// list them in the order they were appended. The strings are copied, so the result may outlive the
// list.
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

// Gives the form Words produces for occurrences in the body field, so an expected value can be
// written as bare positions. The order of the arguments matters, as the vectors are compared
// element by element.
std::vector<std::pair<int, uint32_t>> Body(std::initializer_list<uint32_t> Positions) {
  std::vector<std::pair<int, uint32_t>> Result;
  for (uint32_t P : Positions) Result.push_back({seFieldBody, P});
  return Result;
}

// Text is taken by value because ParseBufferW writes into the buffer it is given: it lower-cases
// the words and closes up removed characters. The list is gone on return, which is why Words must
// have copied everything by then.
TWordPositions Parse(std::u16string Text, TeSeField Field = seFieldBody) {
  TSeWordList List(nullptr, 10007);
  EXPECT_EQ(List.ParseBufferW(Text.data(), Field), zuIndexSuccessful);
  return Words(List);
}

// ParseBufferW relies on a character map that lives outside the word lists, so each test here
// loads one first and frees it afterwards. The lower-casing test below uses no fixture, since
// SeLowerCaseW works without the map.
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
  // Whole maps are compared, so a word too many fails a case just as a missing word or a wrong
  // position does.
  for (const Case& C : Cases) EXPECT_EQ(Parse(C.Text), C.Expected) << C.Why;
}

TEST(SeLowerCaseW, LowersEveryUnitAsIcuDoes) {
  // Every unit of the Basic Multilingual Plane alone (lone surrogates stay as they are), then
  // surrogate pairs and mixed text, against ICU's own mapping.
  for (uint32_t C = 0; C <= 0xFFFF; ++C) {
    // The loop counts in 32 bits because a 16-bit counter would wrap from 0xFFFF to 0 and the loop
    // would not end.
    const char16_t Unit = static_cast<char16_t>(C);
    char16_t Lower = 0;
    SeLowerCaseW(&Unit, 1, &Lower);
    const UChar32 Expected = U16_IS_SURROGATE(Unit) ? C : u_tolower(static_cast<UChar32>(C));
    // SeLowerCaseW writes one unit for each unit read, so a lower case that takes two units could
    // not be stored; the unit itself is then expected back.
    const char16_t Want = U16_LENGTH(Expected) == 1 ? static_cast<char16_t>(Expected) : Unit;
    ASSERT_EQ(Lower, Want) << "unit " << C;
  }
  // A Deseret capital (a surrogate pair), É, and I with a dot above.
  const std::u16string Mixed = u"ABC\U00010400Zz\u00C9\u0130";
  // Output and input have the same number of units, here nine, with the surrogate pair counting as
  // two. The question marks make a unit that was not written show up in the comparison.
  std::u16string Out(Mixed.size(), u'?');
  SeLowerCaseW(Mixed.data(), static_cast<int>(Mixed.size()), Out.data());
  EXPECT_EQ(Out, u"abc\U00010428zz\u00E9i") << "the dotted I lowers to a plain i here";
}

TEST_F(TSeWordListTest, CombiningMarkStaysInItsWord) {
  // A diacritic mark is part of the word it follows.
  const TWordPositions W = Parse(u"cafe\u0301 ok");
  // The e and the mark stay two units and are not composed into a single é, so a lookup with the
  // composed letter would not find this word.
  EXPECT_EQ(W.count(u"cafe\u0301"), 1u);
  // Position 2 shows that the mark neither split the word nor used up a position.
  EXPECT_EQ(W.at(u"ok"), Body({2}));
}

TEST_F(TSeWordListTest, SqueezingKeepsTheTextLength) {
  std::u16string Text = u"co\u00ADop rest";
  TSeWordList List(nullptr, 199);
  List.ParseBufferW(Text.data(), seFieldBody);
  // Ten units before and after: "op" moves from index 3 to index 2, the unit freed at index 4
  // becomes a space, and "rest" still starts at index 6. Text not yet parsed is therefore not
  // shifted by the squeezing.
  EXPECT_EQ(Text, u"coop  rest") << "the word moves left; the text behind keeps its place";
}

TEST_F(TSeWordListTest, PositionsGoOnPerFieldUntilCleared) {
  TSeWordList List(nullptr, 199);
  std::u16string First = u"alpha", Second = u"beta", Body = u"alpha";
  List.ParseBufferW(First.data(), seFieldSubject);
  // A second text for the same field continues its count, so beta gets position 2 and not 1. The
  // body has a counter of its own and starts at 1.
  List.ParseBufferW(Second.data(), seFieldSubject);
  List.ParseBufferW(Body.data(), seFieldBody);
  TWordPositions W = Words(List);
  EXPECT_EQ(W[u"alpha"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 1}, {seFieldBody, 1}}));
  EXPECT_EQ(W[u"beta"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 2}}));
  // Clear must reset the position counters along with the words; otherwise gamma below would get
  // subject position 3.
  List.Clear();
  EXPECT_EQ(List.GetCount(), 0);
  std::u16string Again = u"gamma";
  List.ParseBufferW(Again.data(), seFieldSubject);
  EXPECT_EQ(Words(List)[u"gamma"], (std::vector<std::pair<int, uint32_t>>{{seFieldSubject, 1}}));
}

// A field has 28 bits of positions; the words of a text longer than that are all put at the
// last position, and each still encodes (one position, however often it occurs there).
TEST_F(TSeWordListTest, PositionsStopAtTheLastOneAFieldHolds) {
  constexpr uint32_t Last = TSeWordList::C_MaxPosition;
  TSeWordList List(nullptr, 199);
  std::u16string Before = u"early";
  List.ParseBufferW(Before.data(), seFieldBody);
  // Sets the counter directly, as a real text of that length would be far too long for a test. The
  // next four words then get Last - 1, Last, Last and Last: alpha takes the final free position,
  // beta the limit, and the second alpha and gamma stay there with it.
  List.FLastPosition[seFieldBody] = Last - 2;  // as after a text of that many words
  std::u16string Text = u"alpha beta alpha gamma";
  EXPECT_EQ(List.ParseBufferW(Text.data(), seFieldBody), zuIndexSuccessful);
  EXPECT_EQ(List.FLastPosition[seFieldBody], Last);
  std::u16string More = u"beta delta";
  List.ParseBufferW(More.data(), seFieldBody);
  EXPECT_EQ(List.FLastPosition[seFieldBody], Last);
  TWordPositions W = Words(List);
  EXPECT_EQ(W[u"early"], Body({1}));
  EXPECT_EQ(W[u"alpha"], Body({Last - 1, Last}));
  // The list itself keeps both occurrences at the same position; the duplicate is only dropped
  // when the word is encoded, as the end of this test checks.
  EXPECT_EQ(W[u"beta"], Body({Last, Last}));
  EXPECT_EQ(W[u"gamma"], Body({Last}));
  EXPECT_EQ(W[u"delta"], Body({Last}));
  EXPECT_EQ(List.ParseBufferW(Before.data(), seFieldSubject), zuIndexSuccessful);
  // back() is the subject occurrence because it was appended after the one in the body.
  EXPECT_EQ(Words(List)[u"early"].back(), (std::pair<int, uint32_t>{seFieldSubject, 1}))
      << "other fields count on their own";

  for (const TrSeWordNode* Node : List.FWordList) {
    const std::string Word = Utf16ToUtf8(Node->AsString());
    uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
    uint32_t Length = 0;
    ASSERT_NO_THROW(Length = List.EncodeWord(Node, 1, 5, 0, Buffer, sizeof Buffer)) << Word;
    EXPECT_GT(Length, 3u) << Word << ": positions behind the document item";
  }
  // beta's second occurrence at the last position adds nothing to its first.
  uint8_t Beta[TSeWordList::C_MaxChunkBytes], Gamma[TSeWordList::C_MaxChunkBytes];
  // The encoded bytes hold document and positions but not the word, so two words with the same
  // occurrences in the same document must encode alike. Gamma occurs once at the limit and serves
  // as the pattern for beta, which is there twice.
  const uint32_t BetaLength =
      List.EncodeWord(List.FindNode(u"beta", 4), 1, 5, 0, Beta, sizeof Beta);
  const uint32_t GammaLength =
      List.EncodeWord(List.FindNode(u"gamma", 5), 1, 5, 0, Gamma, sizeof Gamma);
  EXPECT_EQ(std::vector<uint8_t>(Beta, Beta + BetaLength),
            std::vector<uint8_t>(Gamma, Gamma + GammaLength));
}

// The encoding trace of a word lists the positions a reader decodes, the extra ones before a
// step past the limit included, in the decoding trace's form: the two compare line by line.
TEST_F(TSeWordListTest, EncodingTraceListsThePositionsAReaderDecodes) {
  const std::filesystem::path Folder = std::filesystem::temp_directory_path();
  TSeSearchDebug Encoding;
  Encoding.DebugFlags.Include(seDebugWordEncoding);
  Encoding.FWordToTrace = u"far";
  // Binary mode keeps the carriage returns and line feeds as the tracer writes them, so the text
  // compared below is the same on each platform.
  Encoding.FDebugStream = std::make_unique<std::ofstream>(Folder / "encode.log", std::ios::binary);
  TSeWordList List(&Encoding, 199);
  // Node and occurrences are made by hand, since reaching position 5,000,000 through the tokeniser
  // would take a text of that many words.
  TrSeWordNode* Node = List.CreateNode(u"far", 3);
  for (const auto& [Field, Position] : std::vector<std::pair<TeSeField, uint32_t>>{
           {seFieldBody, 3}, {seFieldBody, 5000000}, {seFieldSubject, 0x200000}})
    List.AppendPosition(Node, Field, Position);
  uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
  const uint32_t Length = List.EncodeWord(Node, 0, 5, 0, Buffer, sizeof Buffer);
  // Destroying the stream flushes and closes the file; without it the read below could miss lines
  // still in the buffer.
  Encoding.FDebugStream.reset();

  TSeSearchDebug Decoding;
  Decoding.DebugFlags.Include(seDebugWordDecoding);
  Decoding.FDebugStream = std::make_unique<std::ofstream>(Folder / "decode.log", std::ios::binary);
  TSeDocList Docs(&Decoding, 97);
  Docs.DecodeWord(nullptr, Buffer, Length);
  Decoding.FDebugStream.reset();

  auto Read = [&](const char* Name) {
    std::ifstream In(Folder / Name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  };
  // One item carries a step of at most 2,097,151. From 3 to 5,000,000 is 4,999,997, which is two
  // full steps and a rest of 805,695. The rest goes first: 3 + 805,695 = 805,698, then 2,902,849,
  // then 5,000,000. Likewise 2,097,152 in the subject is one step of 1 and one full step. The
  // positions in between are decoded like real occurrences.
  EXPECT_EQ(Read("encode.log"), "\r\nMsg 0, Doc 5, F0=3.805698.2902849.5000000, F3=1.2097152");
  EXPECT_EQ(Read("decode.log"), Read("encode.log"));
}

TEST_F(TSeWordListTest, OverlongTokenEndsAFieldOfTooManyWords) {
  std::u16string Text;
  // Builds one word more than the limit, each from w and three letters counting in base 26, lowest
  // digit first: 0 gives waaa, 27 gives wbba. The words must differ, because GetCount below counts
  // distinct words and not occurrences.
  for (int i = 0; i <= TSeWordList::C_MaxWordsBeforeOverrun; ++i)
    Text += u"w" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
            std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)) +
            std::u16string(1, static_cast<char16_t>(u'a' + i / 676)) + u" ";
  Text += std::u16string(81, u'z') + u" after";
  TSeWordList List(nullptr, 10007);
  // An overlong token is normally skipped and parsing goes on. After this many words it ends the
  // field instead, so the text behind it is not indexed and the caller gets zuIndexOverrun.
  EXPECT_EQ(List.ParseBufferW(Text.data(), seFieldBody), zuIndexOverrun);
  EXPECT_EQ(List.GetCount(), TSeWordList::C_MaxWordsBeforeOverrun + 1) << "the words before stay";
  EXPECT_EQ(List.FindNode(u"after", 5), nullptr);
  // Each word took one position and the overlong token took none, so the counter equals the number
  // of words.
  EXPECT_EQ(List.FLastPosition[seFieldBody], uint32_t(TSeWordList::C_MaxWordsBeforeOverrun + 1));
}

TEST_F(TSeWordListTest, ParsesEightBitText) {
  TSeWordList List(nullptr, 199);
  // Code page 1252 maps the byte 0xE9 to é. The space after the escape matters: a hex escape takes
  // in all hex digits that follow it.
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
  // Compares the two lists word by word: alpha 1, beta 2 against beta 1, gamma 2. New or moved
  // words get their new positions, while a word gone from the field gets position 0, which cannot
  // be mistaken for an occurrence because parsed positions start at 1.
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
  // Document and previous document are both 5, so no document item is written and the marker's
  // single byte is all that remains.
  const uint32_t n =
      Changes.EncodeWord(Changes.FindNode(u"alpha", 5), 1, 5, 5, Buffer, sizeof Buffer);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(Buffer[0], 0x33);

  // Unchanged words are left out.
  TSeWordList Same(nullptr, 199);
  // With the same list on both sides each position agrees, so neither words nor delete markers may
  // result.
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
  // The result is 1 when the first word is the shorter one, here zeta with 4 units against alpha
  // with 5.
  EXPECT_EQ(TSeWordList::CompareNodeLengths(List.FWordList[1], List.FWordList[0]), 1);
  // False although alpha sorts before zeta, so CompareNodes must not be passed to a sort as its
  // less-than.
  EXPECT_FALSE(TSeWordList::CompareNodes(List.FWordList[0], List.FWordList[1]));
  // Handing over a word that is too long is an error here, whereas ParseBufferW passes over such a
  // token before it gets this far.
  EXPECT_THROW(List.ProcessWordW(std::u16string(81, u'q').data(), 81, seFieldBody, 1),
               ELumException);
}

// The index forms a reading thread makes stand in for the indexer's own work: each word's key
// and hash as the dictionary makes them, and its occurrences' bytes such that the document
// item and those bytes are exactly what EncodeWord writes, whatever the fields, steps and
// document ids.
TEST_F(TSeWordListTest, IndexFormsGiveTheKeysAndTheBytesOfEncodeWord) {
  struct Case {
    std::vector<std::pair<TeSeField, std::u16string>> Fields;
    const char* Why;
    uint32_t Gap = 0;  // words passed over before each text after the first
  };
  // Steps of 1, 200 and 9,001 words (1, 2 and 3 bytes); "y" occurs past what one buffer of
  // the indexer holds.
  std::u16string Spread = u"far";
  // Puts far at positions 1, 201 and 9,202, which gives the steps of 200 and 9,001; the runs of x
  // and y supply the steps of 1.
  for (int i = 0; i < 199; ++i) Spread += u" x";
  Spread += u" far";
  for (int i = 0; i < 9000; ++i) Spread += u" y";
  Spread += u" far";
  const Case Cases[] = {
      {{{seFieldBody, u"alpha beta alpha gamma alpha"}}, "one field, repeated words"},
      {{{seFieldBody, u"alpha beta"}, {seFieldSubject, u"beta alpha"}, {seFieldNotes, u"alpha"}},
       "the same words in several fields: field switches"},
      {{{seFieldSubject, u"photographers photographers abcdefghi"}},
       "long words: overflow units and a CRC in the key"},
      {{{seFieldBody, Spread}}, "position steps of every width"},
      {{{seFieldAttachmentInfo, u"\u00c9T\u00c9 caf\u00e9 \u4e2d\u6587"}},
       "non-ASCII words and ideographs, a field but the body first"},
      {{{seFieldBody, u"far near"}, {seFieldBody, u"far late"}, {seFieldBody, u"late far"}},
       "steps past what one item carries",
       5000000},
  };
  // Pairs of document and previous document. They cover no distance at all, short and long
  // distances, and two high neighbouring ids only 1 apart. A form is made without knowing either
  // id, so the same bytes must fit behind each of these document items.
  const std::pair<uint32_t, uint32_t> DocIds[] = {
      {5, 5}, {5, 0}, {4100, 5}, {0xFFFFF, 0}, {0x100000, 7}, {0x0FFFFFFF, 0x0FFFFFFE}};
  for (const Case& C : Cases) {
    TSeWordList List(nullptr, 199);
    for (const auto& [Field, Text] : C.Fields) {
      // Compares addresses, not contents, so a later text equal to the first would still get its
      // gap. In the last case far lands on 1, 5,000,003 and 10,000,006, and each step between them
      // needs more than one item.
      if (&Text != &C.Fields.front().second) List.FLastPosition[Field] += C.Gap;
      std::u16string Buffer = Text;
      List.ParseBufferW(Buffer.data(), Field);
    }
    EXPECT_FALSE(List.HasIndexForms()) << C.Why;
    List.MakeIndexForms();
    ASSERT_TRUE(List.HasIndexForms()) << C.Why;
    // Forms and words are matched by index alone, so the two vectors must have the same length and
    // order.
    ASSERT_EQ(List.IndexForms().size(), List.FWordList.size()) << C.Why;
    for (size_t i = 0; i < List.FWordList.size(); ++i) {
      const TrSeWordNode* Node = List.FWordList[i];
      const TrSeWordIndexForm& Form = List.IndexForms()[i];
      const std::string Word = Utf16ToUtf8(Node->AsString());
      TDbDataIndexWord Row;
      Row.BuildWordKeyFast(Node->Word, static_cast<int>(Node->Length()));
      EXPECT_TRUE(Form.Key == Row.WordKey) << C.Why << ": " << Word;
      EXPECT_EQ(Form.OverflowChars, Row.WordOverflowChars) << C.Why << ": " << Word;
      EXPECT_EQ(Form.KeyHash, TSeIndexDictionary::KeyHash(Row.WordKey)) << C.Why << ": " << Word;
      ASSERT_TRUE(Form.bEncoded) << C.Why << ": " << Word;
      for (const auto& [DocId, PrevDocId] : DocIds) {
        std::vector<uint8_t> Expected(1 << 16);  // room for every occurrence
        // The buffer's address and size are evaluated before the call, and resize then cuts it to
        // the length written. The 65,536 bytes are ample for the 9,000 occurrences of y, most of
        // them one step of a single byte.
        Expected.resize(List.EncodeWord(Node, 1, DocId, PrevDocId, Expected.data(),
                                        static_cast<uint32_t>(Expected.size())));
        std::vector<uint8_t> Made(4);
        // Four bytes hold the item for each of these pairs. For document 5 after 5 the item is
        // empty and the form's bytes stand alone.
        Made.resize(TSeWordList::EncodeDocItem(DocId, PrevDocId, Made.data()));
        Made.insert(Made.end(), List.EncodedBytes(Form),
                    List.EncodedBytes(Form) + Form.EncodedLength);
        EXPECT_EQ(Made, Expected) << C.Why << ": " << Word << ", document " << DocId << " after "
                                  << PrevDocId;
      }
    }
  }
}

TEST_F(TSeWordListTest, IndexFormsGoWithAnyChangeAndLeaveTracedAndRefusedWordsToEncodeWord) {
  TSeWordList List(nullptr, 199);
  std::u16string Text = u"alpha beta";
  List.ParseBufferW(Text.data(), seFieldBody);
  using TChange = std::pair<const char*, std::function<void()>>;
  // The order matters: the second and third changes look up alpha and beta, so Clear, which
  // removes them, has to come last. The sort counts as a change because it moves words away from
  // the index their form has.
  const TChange Changes[] = {
      {"a word parsed",
       [&] {
         std::u16string T = u"gamma";
         List.ParseBufferW(T.data(), seFieldBody);
       }},
      {"an occurrence of a known word",
       [&] { List.AppendPosition(List.FindNode(u"alpha", 5), seFieldSubject, 1); }},
      {"a delete marker",
       [&] { List.AppendDeleteMarker(List.FindNode(u"beta", 4), seFieldNotes); }},
      {"a sort", [&] { List.SortWordList(); }},
      {"Clear", [&] { List.Clear(); }},
  };
  for (const auto& [Why, Change] : Changes) {
    // The forms are made anew in each round; otherwise the check after a change would pass just
    // because the previous change had already dropped them.
    List.MakeIndexForms();
    ASSERT_TRUE(List.HasIndexForms()) << Why;
    Change();
    EXPECT_FALSE(List.HasIndexForms()) << Why;
  }
  List.MakeIndexForms();
  // Having forms and having no words are different states: MakeIndexForms on an empty list counts
  // as done, with nothing in it.
  EXPECT_TRUE(List.HasIndexForms());
  EXPECT_TRUE(List.IndexForms().empty()) << "a cleared list has no words";

  // The word the tracer follows is encoded where it is indexed, so its lines are written in
  // the indexer's order; the other words are not.
  TSeSearchDebug Tracer;
  Tracer.DebugFlags.Include(seDebugWordEncoding);
  Tracer.FWordToTrace = u"beta";
  TSeWordList Traced(&Tracer, 199);
  std::u16string Words = u"alpha beta";
  Traced.ParseBufferW(Words.data(), seFieldBody);
  Traced.MakeIndexForms();
  ASSERT_EQ(Traced.IndexForms().size(), 2u);
  EXPECT_TRUE(Traced.IndexForms()[0].bEncoded) << "alpha";
  // A false bEncoded tells the indexer to call EncodeWord itself. The forms are in parse order, so
  // alpha is at 0 and beta at 1.
  EXPECT_FALSE(Traced.IndexForms()[1].bEncoded) << "beta, traced";
  EXPECT_EQ(Traced.IndexForms()[1].EncodedLength, 0u);

  // Occurrences EncodeWord refuses (positions going back) are left to it, to be raised where
  // the word is indexed; the words after it keep their bytes.
  TSeWordList Refused(nullptr, 199);
  TrSeWordNode* Far = Refused.CreateNode(u"far", 3);
  Refused.AppendPosition(Far, seFieldBody, 9);
  // AppendPosition accepts a position lower than the one before it; the order is only checked on
  // encoding.
  Refused.AppendPosition(Far, seFieldBody, 4);
  TrSeWordNode* Near = Refused.CreateNode(u"near", 4);
  Refused.AppendPosition(Near, seFieldBody, 2);
  // Must not throw for far: the form is left unencoded and the work goes on with the next word.
  Refused.MakeIndexForms();
  ASSERT_EQ(Refused.IndexForms().size(), 2u);
  EXPECT_FALSE(Refused.IndexForms()[0].bEncoded);
  uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
  EXPECT_THROW(Refused.EncodeWord(Far, 1, 2, 0, Buffer, sizeof Buffer), ELumException);
  ASSERT_TRUE(Refused.IndexForms()[1].bEncoded);
  const TrSeWordIndexForm& NearForm = Refused.IndexForms()[1];
  // The single byte is the step to position 2 in the body, with no field switch before it. Nothing
  // of the abandoned encoding of far may appear in front of it.
  EXPECT_EQ(std::vector<uint8_t>(Refused.EncodedBytes(NearForm),
                                 Refused.EncodedBytes(NearForm) + NearForm.EncodedLength),
            std::vector<uint8_t>{0x82});
}
