// The stored forms the writer and the reader of the word index share: word keys, key texts,
// the posting code and the hash functions of the in-memory tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "ZuS/Db/DbData.h"
#include "ZuW/BtrTableIndexWord.h"
#include "ZuW/LumFastHashTable.h"
#include "ZuW/SeDocList.h"
#include "ZuW/SeWordList.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

TDbDataIndexWord Key(const std::u16string& Word) {
  TDbDataIndexWord Row;
  Row.BuildWordKeyFull(Word.data(), static_cast<int>(Word.size()));
  return Row;
}

// One word with its occurrences, as the tokeniser hands it to the encoder.
struct TOccurrence {
  TeSeField Field;
  uint32_t Position;
};

TBytes Encode(uint32_t DocId, uint32_t PrevDocId, std::initializer_list<TOccurrence> Occurrences,
              uint32_t BufferSize = TSeWordList::C_MaxChunkBytes) {
  TSeWordList List(nullptr, 199);
  TrSeWordNode* Node = List.CreateNode(u"word", 4);
  for (const TOccurrence& O : Occurrences) List.AppendPosition(Node, O.Field, O.Position);
  TBytes Buffer(BufferSize);
  Buffer.resize(List.EncodeWord(Node, 1, DocId, PrevDocId, Buffer.data(), BufferSize));
  return Buffer;
}

}  // namespace

TEST(SeWordKey, WorkedExamplesGiveTheirTablesAndKeyTexts) {
  struct Case {
    std::u16string Word;
    bool bTableA;
    const char* KeyText;
    int OverflowChars;
  };
  const Case Cases[] = {
      {u"report", true, "7265706F7274", 0},
      {u"a", true, "61", 0},
      {u"gr\u00f6\u00dfere", false, "67007200F600DF00650072006500", 0},  // 9 UTF-8 bytes
      {u"photographers", false, "700068006F0074006F006700EA33E8FE", 7},
      {u"abcdefgh", true, "6162636465666768", 0},  // 8 units, 8 bytes: still table A
  };
  for (const Case& C : Cases) {
    const TDbDataIndexWord Row = Key(C.Word);
    EXPECT_EQ(Row.HasUtf8Key, C.bTableA) << C.KeyText;
    EXPECT_EQ(TBtrTableIndexWord::KeyText(Row, !C.bTableA), C.KeyText);
    EXPECT_EQ(Row.WordOverflowChars, C.OverflowChars) << C.KeyText;
    EXPECT_EQ(Row.GetWord(), C.Word) << C.KeyText;
  }
  // The CRC of "raphers" as stored: EA 33 E8 FE.
  const TDbDataIndexWord Long = Key(u"photographers");
  EXPECT_EQ(Long.WordKey.Word[6], 0x33EA);
  EXPECT_EQ(Long.WordKey.Word[7], 0xFEE8);
}

TEST(SeWordKey, LengthLimitsOfTheOverflow) {
  EXPECT_EQ(Key(u"abcdefghi").WordOverflowChars, 3) << "9 units: 3 overflow units and a CRC";
  EXPECT_FALSE(Key(u"abcdefghi").HasUtf8Key);
  const std::u16string Eighty(80, u'x');
  EXPECT_EQ(Key(Eighty).WordOverflowChars, 74);
  EXPECT_EQ(Key(Eighty).GetWord(), Eighty);
}

// A long word's CRC may have a zero half; the key text still holds all of it, so two long words
// with the same first six characters never share a row by accident of the text.
TEST(SeWordKey, TableBKeyTextCoversTheWholeCrc) {
  std::vector<std::u16string> ZeroLowHalf;
  for (uint32_t n = 0; n < 26u * 26 * 26 * 26 && ZeroLowHalf.size() < 2; ++n) {
    std::u16string Word = u"prefix";
    for (uint32_t v = n, i = 0; i < 4; ++i, v /= 26) Word += static_cast<char16_t>(u'a' + v % 26);
    TDbDataIndexWord Row;
    Row.BuildWordKeyFast(Word.data(), static_cast<int>(Word.size()));
    if (Row.WordKey.Word[6] == 0) ZeroLowHalf.push_back(Word);
  }
  ASSERT_EQ(ZeroLowHalf.size(), 2u);
  const std::string First = TBtrTableIndexWord::KeyText(Key(ZeroLowHalf[0]), true);
  const std::string Second = TBtrTableIndexWord::KeyText(Key(ZeroLowHalf[1]), true);
  EXPECT_EQ(First.size(), 32u) << "six characters and both CRC halves";
  EXPECT_EQ(First.substr(24, 4), "0000");
  EXPECT_NE(First, Second);
  // As the start of a prefix scan the zeroed CRC is no part of the key.
  EXPECT_EQ(TBtrTableIndexWord::KeyText(Key(ZeroLowHalf[0]), true, true).size(), 24u);
}

TEST(SePostingCode, WorkedChunksEncodeByteForByte) {
  struct Case {
    TBytes Chunk;
    TBytes Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {Encode(5, 0, {{seFieldBody, 3}, {seFieldBody, 12}, {seFieldSubject, 1}}),
       {0x10, 0x00, 0x05, 0x83, 0x89, 0x33, 0x81}, "first chunk: 20-bit id, field switch"},
      {Encode(9, 5, {{seFieldBody, 200}}), {0x00, 0x04, 0x40, 0xC8}, "delta 4, 13-bit position"},
      {Encode(0x123456, 0, {{seFieldBody, 10000}}), {0x20, 0x12, 0x34, 0x56, 0x60, 0x27, 0x10},
       "28-bit id, 21-bit position"},
      {Encode(5, 2, {{seFieldBody, 3}, {seFieldBody, 10}}), {0x00, 0x03, 0x83, 0x87},
       "delta 3 and two 7-bit steps"},
      {Encode(5, 5, {{seFieldBody, 3}, {seFieldBody, 10}}), {0x83, 0x87},
       "same document again: no document item"},
      {Encode(5, 0, {{seFieldSubject, 0}}), {0x10, 0x00, 0x05, 0x33},
       "subject delete marker: the field switch alone"},
      {Encode(5, 0, {{seFieldSubject, 2}}), {0x10, 0x00, 0x05, 0x33, 0x82}, "subject gained"},
      {Encode(4096, 1, {}), {0x0F, 0xFF}, "delta 4095: two bytes"},
      {Encode(4097, 1, {}), {0x10, 0x10, 0x01}, "delta 4096: absolute id"},
      {Encode(3, 7, {}), {0x10, 0x00, 0x03}, "a smaller id than the previous: absolute id"},
      {Encode(0xFFFFF, 0, {}), {0x1F, 0xFF, 0xFF}, "largest 20-bit id"},
      {Encode(0x100000, 0, {}), {0x20, 0x10, 0x00, 0x00}, "smallest 28-bit id"},
      {Encode(1, 1, {{seFieldBody, 127}}), {0xFF}, "127: one byte"},
      {Encode(1, 1, {{seFieldBody, 128}}), {0x40, 0x80}, "128: two bytes"},
      {Encode(1, 1, {{seFieldBody, 8191}}), {0x5F, 0xFF}, "8191: two bytes"},
      {Encode(1, 1, {{seFieldBody, 8192}}), {0x60, 0x20, 0x00}, "8192: three bytes"},
      {Encode(5, 0, {{seFieldBody, 3}, {seFieldBody, 200}}, 5), {0x10, 0x00, 0x05, 0x83},
       "an item that does not fit whole ends the chunk"},
  };
  for (const Case& C : Cases) EXPECT_EQ(HexBytes(C.Chunk), HexBytes(C.Expected)) << C.Why;
}

TEST(SePostingCode, RefusesIdsBeyondTheCodeAndPositionsGoingBack) {
  EXPECT_THROW(Encode(0x10000000, 0, {}), ELumException);
  EXPECT_NO_THROW(Encode(0x0FFFFFFF, 0, {}));
  EXPECT_THROW(Encode(1, 1, {{seFieldBody, 5}, {seFieldBody, 3}}), ELumException);
  EXPECT_THROW(Encode(1, 1, {{seFieldBody, 5}, {seFieldBody, 0}}), ELumException)
      << "a delete marker comes first in its field";
  EXPECT_NO_THROW(Encode(1, 1, {{seFieldBody, 0x1FFFFF}}));
}

// A long text puts words more than one step of the code (0x1FFFFF words) after their previous
// occurrence or the field's start. Each such occurrence is still written, exactly, behind
// extra positions of the word 0x1FFFFF words apart; the reader decodes every position in
// order, and the occurrences after it keep theirs.
TEST(SePostingCode, StepsPastTheLimitAreCarriedByExtraPositions) {
  constexpr uint32_t L = TSeWordList::C_MaxPositionStep;
  static_assert(L == 0x1FFFFF);
  struct Case {
    std::vector<uint32_t> Positions;  // body positions of the word
    TBytes Expected;                  // behind the document item 10 00 05
    std::vector<uint32_t> Decoded;
    const char* Why;
  };
  const Case Cases[] = {
      {{L - 1}, {0x7F, 0xFF, 0xFE}, {L - 1}, "just below the limit: one step"},
      {{L}, {0x7F, 0xFF, 0xFF}, {L}, "at the limit: one step"},
      {{L + 1}, {0x81, 0x7F, 0xFF, 0xFF}, {1, L + 1}, "just above: an extra position 1"},
      {{L + 2}, {0x82, 0x7F, 0xFF, 0xFF}, {2, L + 2}, "just above"},
      {{5000000}, {0x6C, 0x4B, 0x42, 0x7F, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF},
       {5000000 - 2 * L, 5000000 - L, 5000000}, "far above: two extra positions"},
      {{3, 5000000, 5000001, 5000002 + L},
       {0x83, 0x6C, 0x4B, 0x3F, 0x7F, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x81, 0x81, 0x7F, 0xFF, 0xFF},
       {3, 5000000 - 2 * L, 5000000 - L, 5000000, 5000001, 5000002, 5000002 + L},
       "at the start and far on: later steps go on from the real positions"},
      {{7, 7 + L, 7 + L + 1}, {0x87, 0x7F, 0xFF, 0xFF, 0x81}, {7, 7 + L, 7 + L + 1},
       "a step of exactly the limit needs no extra position"},
  };
  for (const Case& C : Cases) {
    TSeWordList List(nullptr, 199);
    TrSeWordNode* Node = List.CreateNode(u"word", 4);
    for (uint32_t P : C.Positions) List.AppendPosition(Node, seFieldBody, P);
    TBytes Chunk(TSeWordList::C_MaxChunkBytes);
    Chunk.resize(List.EncodeWord(Node, 1, 5, 0, Chunk.data(), uint32_t(Chunk.size())));
    TBytes Expected = {0x10, 0x00, 0x05};
    Expected.insert(Expected.end(), C.Expected.begin(), C.Expected.end());
    EXPECT_EQ(HexBytes(Chunk), HexBytes(Expected)) << C.Why;
    TSeDocList Docs(nullptr, 97);
    EXPECT_EQ(Docs.DecodeWord(nullptr, Chunk.data(), uint32_t(Chunk.size())), 1) << C.Why;
    const TrSeDocNode* Doc = Docs.FindNode(5);
    ASSERT_NE(Doc, nullptr) << C.Why;
    ASSERT_NE(Doc->Fields[seFieldBody], nullptr) << C.Why;
    const TrSeDocField& Body = *Doc->Fields[seFieldBody];
    EXPECT_EQ(std::vector<uint32_t>(Body.Positions, Body.Positions + Body.PositionCount),
              C.Decoded)
        << C.Why;
  }

  // The last position of a field: 128 extra positions, the first 127 words into the field.
  const TBytes Last = Encode(5, 0, {{seFieldBody, TSeWordList::C_MaxPosition}});
  ASSERT_EQ(Last.size(), 3u + 1 + 128 * 3);
  TSeDocList Docs(nullptr, 97);
  Docs.DecodeWord(nullptr, Last.data(), uint32_t(Last.size()));
  const TrSeDocField& Body = *Docs.FindNode(5)->Fields[seFieldBody];
  ASSERT_EQ(Body.PositionCount, 129u);
  EXPECT_EQ(Body.Positions[0], 127u);
  EXPECT_EQ(Body.Positions[128], TSeWordList::C_MaxPosition);

  // The steps of one occurrence go into a chunk together or not at all: a chunk never ends on
  // an extra position without the real one.
  EXPECT_EQ(HexBytes(Encode(5, 0, {{seFieldBody, 1}, {seFieldBody, L + 2}}, 7)),
            HexBytes({0x10, 0x00, 0x05, 0x81}));
  EXPECT_EQ(HexBytes(Encode(5, 0, {{seFieldBody, 1}, {seFieldBody, L + 2}}, 8)),
            HexBytes({0x10, 0x00, 0x05, 0x81, 0x81, 0x7F, 0xFF, 0xFF}));
  // A field switch starts the steps from 0 again.
  EXPECT_EQ(HexBytes(Encode(5, 0, {{seFieldBody, L + 1}, {seFieldSubject, L + 1}})),
            HexBytes({0x10, 0x00, 0x05, 0x81, 0x7F, 0xFF, 0xFF, 0x33, 0x81, 0x7F, 0xFF, 0xFF}));
  // The tokeniser puts every word past the last position at it: a word met there again has
  // its position already.
  EXPECT_EQ(HexBytes(Encode(1, 1, {{seFieldBody, 9}, {seFieldBody, 9}})), HexBytes({0x89}));
}

TEST(SePostingCode, StreamOfChunksDecodesAsWritten) {
  TBytes Stream = {0x10, 0x00, 0x05, 0x83, 0x89, 0x33, 0x81, 0x00, 0x04, 0x40, 0xC8};
  TPostings P = DecodePostings(Stream);
  EXPECT_EQ(P[5][seFieldBody], (std::vector<uint32_t>{3, 12}));
  EXPECT_EQ(P[5][seFieldSubject], (std::vector<uint32_t>{1}));
  EXPECT_EQ(P[9][seFieldBody], (std::vector<uint32_t>{200}));

  // A later run: document 5's subject lost the word; its body stays.
  TBytes Lost = Stream;
  for (uint8_t B : Encode(5, 0, {{seFieldSubject, 0}})) Lost.push_back(B);
  P = DecodePostings(Lost);
  EXPECT_EQ(P[5].count(seFieldSubject), 0u);
  EXPECT_EQ(P[5][seFieldBody], (std::vector<uint32_t>{3, 12}));

  // A body delete marker changes nothing: a changed body is indexed as a new document.
  TBytes Body = Stream;
  for (uint8_t B : Encode(5, 0, {{seFieldBody, 0}})) Body.push_back(B);
  EXPECT_EQ(DecodePostings(Body)[5][seFieldBody], (std::vector<uint32_t>{3, 12}));
}

TEST(LumFastHashTable, HashFunctions) {
  EXPECT_EQ(HashString("", 0, 199), 0u);
  EXPECT_EQ(HashString("abc", 3, 0xFFFFFFFF), 297u);
  EXPECT_EQ(HashString("abc", 3, 199), 98u);
  EXPECT_EQ(HashString("abc", 3, 10007), 297u);
  const uint8_t Id[4] = {0x10, 0x27, 0, 0};  // 10,000
  EXPECT_EQ(HashCardinal(Id, 4, 4999), 10000u % 4999);
}

namespace {
struct TTestNode {
  TrLumFixedHashNode Link;
  uint32_t Key;
};
struct TTestWord {
  TrLumVariableHashNode Link;
  char Key[8];
};
}  // namespace

TEST(LumFastHashTable, AddFindDeleteAndIterate) {
  TLumFixedHashTable Table(HashCardinal, 7, 4, offsetof(TTestNode, Key));
  EXPECT_EQ(Table.First(), nullptr) << "an empty table iterates nothing";
  TTestNode Nodes[20];
  for (uint32_t i = 0; i < 20; ++i) {
    Nodes[i].Key = i;
    ASSERT_TRUE(Table.Add(&Nodes[i]));
  }
  TTestNode Duplicate{{nullptr}, 3};
  EXPECT_FALSE(Table.Add(&Duplicate));
  EXPECT_EQ(Table.Count(), 20);
  uint32_t Key = 3;
  EXPECT_EQ(Table.Vazo(&Key), &Nodes[3]) << "the first node stays findable";

  // Deleting the node just returned does not break the walk.
  int Seen = 0;
  for (void* N = Table.First(); N; N = Table.Next()) {
    ++Seen;
    EXPECT_TRUE(Table.Delete(&static_cast<TTestNode*>(N)->Key));
  }
  EXPECT_EQ(Seen, 20);
  EXPECT_EQ(Table.Count(), 0);
  EXPECT_FALSE(Table.Delete(&Key));

  // A key that is a prefix of another is another key.
  TLumVariableHashTable Words(HashString, 11, offsetof(TTestWord, Key));
  TTestWord Long{{nullptr, 0}, {'a', 'b', 'c'}};
  TTestWord Short{{nullptr, 0}, {'a', 'b'}};
  EXPECT_TRUE(Words.Add(&Long, 3));
  EXPECT_TRUE(Words.Add(&Short, 2));
  EXPECT_EQ(Words.Vazo("ab", 2), &Short);
  EXPECT_EQ(Words.Vazo("abc", 3), &Long);
  EXPECT_EQ(Words.Vazo("abcd", 4), nullptr);
}

// A word list's table is cleared for every document and reused. One table goes through rounds
// of different sizes (a few buckets filled, many, nearly all, buckets emptied by a delete and
// filled again, adds refused as duplicates, adds after a look-up that missed): after each
// Clear every bucket must be empty, and no key of the round found. Each key but those of
// "many" fills a bucket of its own.
TEST(LumFastHashTable, VariableTableClearEmptiesEveryFilledBucket) {
  constexpr uint32_t C_Buckets = 80;
  struct TRound {
    const char* Name;
    int Keys;
    int Deleted;  // the first keys deleted again, then added back
    bool bTwice;  // every key added a second time (refused)
    bool bMissing = false;  // added by AddMissing after a look-up that missed
  };
  const TRound Rounds[] = {
      {"none", 0, 0, false},
      {"one", 1, 0, false},
      {"few", 5, 0, false},
      {"share", 10, 0, false},
      {"past the share", 11, 0, false},
      {"few after the overrun", 3, 0, false},
      {"many", 300, 0, false},
      {"deleted and added", 8, 4, false},
      {"duplicates", 6, 0, true},
      {"after a look-up, past the share", 11, 0, false, true},
      {"after a look-up, few", 4, 0, false, true},
  };
  TLumVariableHashTable Table(HashString, C_Buckets, offsetof(TTestWord, Key));
  std::vector<TTestWord> Words(300);
  uint64_t Random = 12345;
  const auto FilledBuckets = [&Table] {
    int Filled = 0;
    for (const TrLumVariableHashNode* Head : Table.FHashBuckets) Filled += Head != nullptr;
    return Filled;
  };
  for (const TRound& R : Rounds) {
    SCOPED_TRACE(R.Name);
    const bool bOwnBuckets = R.Keys <= static_cast<int>(C_Buckets) / 2;
    for (int i = 0; i < R.Keys; ++i) {
      TTestWord& W = Words[static_cast<size_t>(i)];
      do {
        W = {};
        for (char& Byte : W.Key) {
          Random = Random * 6364136223846793005u + 1442695040888963407u;
          Byte = static_cast<char>(Random >> 56);
        }
      } while (bOwnBuckets && Table.FHashBuckets[HashString(W.Key, 8, C_Buckets)]);
      if (R.bMissing) {
        const uint32_t Bucket = Table.BucketOf(W.Key, 8);
        ASSERT_EQ(Table.VazoInBucket(Bucket, W.Key, 8), nullptr);
        Table.AddMissing(Bucket, &W, 8);
      } else {
        ASSERT_TRUE(Table.Add(&W, 8));
      }
      if (R.bTwice) {
        TTestWord Copy = W;
        EXPECT_FALSE(Table.Add(&Copy, 8));
      }
    }
    for (int i = 0; i < R.Deleted; ++i)
      ASSERT_TRUE(Table.Delete(Words[static_cast<size_t>(i)].Key, 8));
    for (int i = 0; i < R.Deleted; ++i) ASSERT_TRUE(Table.Add(&Words[static_cast<size_t>(i)], 8));
    EXPECT_EQ(Table.Count(), R.Keys);
    for (int i = 0; i < R.Keys; ++i) {
      const TTestWord& W = Words[static_cast<size_t>(i)];
      EXPECT_EQ(Table.VazoInBucket(Table.BucketOf(W.Key, 8), W.Key, 8), &W) << i;
    }
    if (bOwnBuckets) {
      EXPECT_EQ(FilledBuckets(), R.Keys);
    }
    Table.Clear();
    EXPECT_EQ(Table.Count(), 0);
    EXPECT_EQ(Table.First(), nullptr);
    EXPECT_EQ(FilledBuckets(), 0);
    for (int i = 0; i < R.Keys; ++i)
      EXPECT_EQ(Table.Vazo(Words[static_cast<size_t>(i)].Key, 8), nullptr) << i;
  }
}

// A node added after a look-up that missed is chained where Add chains it: two tables filled
// with the same colliding keys, one by each way, walk their nodes in the same order.
TEST(LumFastHashTable, VariableTableAddMissingChainsAsAdd) {
  TLumVariableHashTable ByAdd(HashString, 7, offsetof(TTestWord, Key));
  TLumVariableHashTable ByLookUp(HashString, 7, offsetof(TTestWord, Key));
  std::vector<TTestWord> A(40), B(40);
  for (size_t i = 0; i < A.size(); ++i) {
    A[i] = {};
    std::snprintf(A[i].Key, sizeof A[i].Key, "k%d", static_cast<int>(i));
    B[i] = A[i];
    const uint32_t Length = static_cast<uint32_t>(std::strlen(A[i].Key));
    ASSERT_TRUE(ByAdd.Add(&A[i], Length));
    const uint32_t Bucket = ByLookUp.BucketOf(B[i].Key, Length);
    ASSERT_EQ(Bucket, HashString(B[i].Key, Length, 7));
    ASSERT_EQ(ByLookUp.VazoInBucket(Bucket, B[i].Key, Length), nullptr);
    ByLookUp.AddMissing(Bucket, &B[i], Length);
  }
  EXPECT_EQ(ByLookUp.Count(), ByAdd.Count());
  std::vector<size_t> OrderA, OrderB;
  for (void* N = ByAdd.First(); N; N = ByAdd.Next())
    OrderA.push_back(static_cast<size_t>(static_cast<TTestWord*>(N) - A.data()));
  for (void* N = ByLookUp.First(); N; N = ByLookUp.Next())
    OrderB.push_back(static_cast<size_t>(static_cast<TTestWord*>(N) - B.data()));
  EXPECT_EQ(OrderA.size(), A.size());
  EXPECT_EQ(OrderA, OrderB);
}
