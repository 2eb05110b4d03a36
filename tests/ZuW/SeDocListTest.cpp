// Document lists: decoding posting streams from the index, and the set operations of the
// search, with plain and inverted (complement) lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "ZuW/SeDocList.h"
#include "tests/ZuW/SeSearchTestSupport.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// The bucket count given to the lists here, except where a test wants several nodes in one chain
// and passes 7 instead.
constexpr uint32_t C_Buckets = 4999;

using TDocPositions = std::map<uint32_t, std::map<int, std::vector<uint32_t>>>;

// A posting stream of the documents: absolute ids, field switches, position deltas.
TBytes Encode(const TDocPositions& Docs) {
  TBytes S;
  // The maps hand over documents and fields in ascending order, so a stream made here names each
  // document once and never goes back to an earlier one.
  for (const auto& [DocId, Fields] : Docs) {
    // The id has to stay below 2^28: with bit 28 set, the lead byte 0x20 would become 0x30, which
    // is the switch to field 0.
    S.insert(S.end(), {uint8_t(0x20 | (DocId >> 24)), uint8_t(DocId >> 16), uint8_t(DocId >> 8),
                       uint8_t(DocId)});
    for (const auto& [Field, Positions] : Fields) {
      S.push_back(uint8_t(0x30 + Field));
      // Distances start again at 0 in each field, so a field's first position is written as
      // itself. Positions must ascend, because the unsigned subtraction below would wrap on a
      // smaller one.
      uint32_t Base = 0;
      for (uint32_t P : Positions) {
        const uint32_t D = P - Base;
        // The shortest form that fits is chosen: up to 127 in one byte, up to 8191 in two, larger
        // ones in three. 200 becomes 0x40 0xC8 and 10000 becomes 0x60 0x27 0x10. The three-byte
        // form has 21 bits for the distance, so a distance of 2^21 or more would spill into the
        // lead bits.
        if (D > 8191) S.insert(S.end(), {uint8_t(0x60 | (D >> 16)), uint8_t(D >> 8), uint8_t(D)});
        else if (D > 127) S.insert(S.end(), {uint8_t(0x40 | (D >> 8)), uint8_t(D)});
        else S.push_back(uint8_t(0x80 | D));
        Base = P;
      }
    }
  }
  return S;
}

// Goes through DecodeWord, so tests fill their lists the way index data does. The null tables mean
// that no message can be looked up for a document.
void Fill(TSeDocList& List, const TDocPositions& Docs) {
  const TBytes S = Encode(Docs);
  List.DecodeWord(nullptr, S.data(), uint32_t(S.size()));
}

// Documents 1, 2, ... each with the body position 1.
void FillDocs(TSeDocList& List, std::initializer_list<uint32_t> DocIds) {
  TDocPositions Docs;
  for (uint32_t Id : DocIds) Docs[Id][0] = {1};
  Fill(List, Docs);
}

// The walk's place is kept in the list itself, so two walks over one list cannot be interleaved. A
// set hides a document that is visited twice; the test of unique nodes counts with a multiset for
// that reason.
std::set<uint32_t> Ids(TSeDocList& List) {
  std::set<uint32_t> Result;
  for (TrSeDocNode* N = List.FirstNode(); N; N = List.NextNode()) Result.insert(N->DocId);
  return Result;
}

TDocPositions Contents(TSeDocList& List) {
  TDocPositions Result;
  for (TrSeDocNode* N = List.FirstNode(); N; N = List.NextNode()) {
    // Indexing the map makes the entry even when the node has no fields, so a document without
    // positions shows up as an id with an empty map instead of vanishing from the comparison.
    auto& Doc = Result[N->DocId];
    for (int f = 0; f < int(C_SeFieldCount); ++f)
      if (const TrSeDocField* F = N->Fields[f])
        Doc[f].assign(F->Positions, F->Positions + F->PositionCount);
  }
  return Result;
}

// The documents a list stands for, within a universe of documents.
std::set<uint32_t> Meaning(TSeDocList& List, const std::set<uint32_t>& Universe) {
  // The nodes of an inverted list are the documents it excludes. With the universe 1 to 4, an
  // inverted list with nodes 1 and 3 stands for 2 and 4.
  const std::set<uint32_t> Nodes = Ids(List);
  if (!List.FIsInverted) return Nodes;
  std::set<uint32_t> Rest;
  for (uint32_t Id : Universe)
    if (!Nodes.count(Id)) Rest.insert(Id);
  return Rest;
}

class TSeDocListTest : public TZuWTest {};

}  // namespace

TEST_F(TSeDocListTest, DecodesPostingStreams) {
  struct Case {
    const char* Why;
    TBytes Stream;
    TDocPositions Expected;
    // What DecodeWord returns: a document named twice in one stream counts once, and one left
    // without positions still counts.
    int32_t NewDocs;
  };
  // Expected positions are running sums: 3 and a distance of 9 give 3 and 12. In the first case
  // document 9 has its position in field 0 although document 5 ended in field 3, because each new
  // document starts in field 0 again.
  const Case Cases[] = {
      {"two chunks", {0x10, 0x00, 0x05, 0x83, 0x89, 0x33, 0x81, 0x00, 0x04, 0x40, 0xC8},
       {{5, {{0, {3, 12}}, {3, {1}}}}, {9, {{0, {200}}}}}, 2},
      {"re-index: the subject lost the word",
       {0x10, 0x00, 0x05, 0x83, 0x89, 0x33, 0x81, 0x10, 0x00, 0x05, 0x33},
       {{5, {{0, {3, 12}}}}}, 1},
      {"re-index: the subject's position changed",
       {0x10, 0x00, 0x05, 0x83, 0x89, 0x33, 0x81, 0x10, 0x00, 0x05, 0x33, 0x82},
       {{5, {{0, {3, 12}}, {3, {2}}}}}, 1},
      {"a delete marker of the body changes nothing",
       {0x10, 0x00, 0x05, 0x83, 0x10, 0x00, 0x05, 0x30}, {{5, {{0, {3}}}}}, 1},
      {"28-bit id and a 21-bit position", {0x20, 0x12, 0x34, 0x56, 0x60, 0x27, 0x10},
       {{0x123456, {{0, {10000}}}}}, 1},
      {"positions before any document are not kept", {0x85, 0x10, 0x00, 0x01, 0x81},
       {{1, {{0, {1}}}}}, 1},
      {"an item cut off by the end is not read", {0x10, 0x00, 0x07, 0x81, 0x40},
       {{7, {{0, {1}}}}}, 1},
      {"a document left without positions stays", {0x10, 0x00, 0x05, 0x33}, {{5, {}}}, 1},
  };
  for (const Case& C : Cases) {
    TSeDocList List(nullptr, C_Buckets);
    EXPECT_EQ(List.DecodeWord(nullptr, C.Stream.data(), uint32_t(C.Stream.size())), C.NewDocs)
        << C.Why;
    EXPECT_EQ(Contents(List), C.Expected) << C.Why;
    // The list's own counter must agree with the nodes found by walking it.
    EXPECT_EQ(List.FCount, int32_t(C.Expected.size())) << C.Why;
  }
}

TEST_F(TSeDocListTest, KeepsTheFirst4095PositionsOfAField) {
  TDocPositions Docs;
  for (uint32_t p = 1; p <= 5000; ++p) Docs[3][0].push_back(p * 2);
  Docs[3][3] = {7};
  TSeDocList List(nullptr, C_Buckets);
  Fill(List, Docs);
  const TDocPositions Got = Contents(List);
  ASSERT_EQ(Got.at(3).at(0).size(), 4095u);
  // 4095 * 2, so it is the earliest positions that stay. The surplus is still read past, or field
  // 3 behind it would be lost.
  EXPECT_EQ(Got.at(3).at(0).back(), 8190u);
  EXPECT_EQ(Got.at(3).at(3), std::vector<uint32_t>{7});
}

TEST_F(TSeDocListTest, OverflowingPositionsAreDamage) {
  TBytes S = {0x10, 0x00, 0x01};
  // Each item adds the largest three-byte distance, 2097151, so the sum passes 2^32 at the 2049th
  // item. That is before the limit of 4095 kept positions, so the overflow happens among positions
  // that would still be stored.
  for (int i = 0; i < 2100; ++i) S.insert(S.end(), {0x7F, 0xFF, 0xFF});
  TSeDocList List(nullptr, C_Buckets);
  EXPECT_THROW(List.DecodeWord(nullptr, S.data(), uint32_t(S.size())), ELumError);
}

TEST_F(TSeDocListTest, NodesAreUniqueAndRemovableWhileWalking) {
  TSeDocList List(nullptr, 7);  // few buckets: chains of several nodes
  for (uint32_t Id = 1; Id <= 40; ++Id) List.CreateNode(Id);
  EXPECT_THROW(List.CreateNode(5), ELumException);
  // A multiset keeps repeats: 40 visits together with 40 distinct ids show that no node was
  // skipped or met twice, even with deletions on the way.
  std::multiset<uint32_t> Visited;
  for (TrSeDocNode* N = List.FirstNode(); N; N = List.NextNode()) {
    Visited.insert(N->DocId);
    // Deletes the node the walk stands on; NextNode must still reach the rest of the chain.
    if (N->DocId % 2 == 0) List.DeleteNode(N);
  }
  EXPECT_EQ(Visited.size(), 40u);
  EXPECT_EQ(std::set<uint32_t>(Visited.begin(), Visited.end()).size(), 40u);
  EXPECT_EQ(List.FCount, 20);
  EXPECT_EQ(Ids(List).count(2), 0u);
  // A node that was never in the list, with the id of one already deleted. DeleteNode must raise
  // instead of lowering the count.
  TrSeDocNode Stranger{};
  Stranger.DocId = 2;
  EXPECT_THROW(List.DeleteNode(&Stranger), ELumException);
  List.Clear();
  EXPECT_EQ(List.FCount, 0);
  EXPECT_FALSE(List.FirstNode());
}

TEST_F(TSeDocListTest, MergingUnitesPositionsFieldByField) {
  TSeDocList A(nullptr, C_Buckets), B(nullptr, C_Buckets);
  Fill(A, {{1, {{0, {2, 5, 9}}, {3, {1}}}}});
  Fill(B, {{1, {{0, {5, 7}}, {2, {4}}}}, {2, {{0, {1}}}}});
  A.AddDocuments(B);  // a clean list takes the other's documents
  TSeDocList C(nullptr, C_Buckets);
  Fill(C, {{1, {{0, {2, 5, 9}}, {3, {1}}}}});
  // Marks the list as already holding a result. Without this, AddDocuments would treat it as fresh
  // and take B's documents instead of merging. In field 0, {2, 5, 9} and {5, 7} then give {2, 5,
  // 7, 9}, with the shared 5 kept once.
  C.FIsDirty = true;
  C.AddDocuments(B);
  EXPECT_EQ(Contents(C), (TDocPositions{{1, {{0, {2, 5, 7, 9}}, {2, {4}}, {3, {1}}}},
                                        {2, {{0, {1}}}}}));
}

// The operations on plain lists and the first operand of a fresh list.
TEST_F(TSeDocListTest, SetOperationsOfPlainLists) {
  {
    TSeDocList List(nullptr, C_Buckets), Source(nullptr, C_Buckets);
    FillDocs(Source, {1, 2});
    List.IntersectDocuments(Source);  // a clean list copies, it does not intersect with nothing
    EXPECT_EQ(Ids(List), (std::set<uint32_t>{1, 2}));
    EXPECT_TRUE(List.FIsDirty);
    EXPECT_FALSE(List.FIsInverted);
  }
  {
    TSeDocList List(nullptr, C_Buckets), S1(nullptr, C_Buckets), S2(nullptr, C_Buckets),
        S3(nullptr, C_Buckets);
    FillDocs(S1, {1, 2});
    FillDocs(S2, {2, 3});
    // Subtracting from a fresh list leaves the source's documents as nodes and sets the inverted
    // flag: the list now stands for everything except 1 and 2.
    List.SubtractDocuments(S1);
    EXPECT_TRUE(List.FIsInverted);
    EXPECT_EQ(Ids(List), (std::set<uint32_t>{1, 2}));
    List.SubtractDocuments(S2);  // not-(1 2) and (2 3)
    EXPECT_FALSE(List.FIsInverted);
    EXPECT_EQ(Ids(List), (std::set<uint32_t>{3}));
    FillDocs(S3, {5});
    List.SubtractDocuments(S3);  // two plain lists unite
    EXPECT_EQ(Ids(List), (std::set<uint32_t>{3, 5}));
  }
}

TEST_F(TSeDocListTest, NearAndPrecedenceWithinOneField) {
  TSeDocList List(nullptr, C_Buckets), Source(nullptr, C_Buckets);
  Fill(List, {{1, {{0, {5}}}}, {2, {{0, {5}}}}, {3, {{0, {5}}}}, {4, {{3, {7}}}}, {5, {{3, {7}}}},
              {6, {{0, {100}}}}});
  Fill(Source, {{1, {{0, {14}}}}, {2, {{0, {15}}}}, {3, {{3, {6}}}}, {4, {{3, {9}}}},
                {5, {{3, {8}}}}, {6, {{0, {1, 50, 91}}}}});
  List.FIsDirty = true;
  // Near works on a copy because NearDocuments drops the documents that do not match, and List is
  // needed whole again for the precedence check below.
  TSeDocList Near(nullptr, C_Buckets);
  Near.AddDocuments(List);
  Near.NearDocuments(Source, 10);
  // 5 and 14 are 9 apart; 5 and 15 are 10; 5 and 6 are in different fields; 100 and 91 are 9.
  EXPECT_EQ(Ids(Near), (std::set<uint32_t>{1, 4, 5, 6}));
  EXPECT_EQ(Contents(Near).at(1).at(0), std::vector<uint32_t>{5});  // positions stay the list's

  TSeDocList Follows(nullptr, C_Buckets);
  Follows.AddDocuments(List);
  // The distance is exact, not a minimum: document 1 has 5 and then 14 in the same field, 9 apart,
  // and is not found either.
  Follows.PreceedsDocuments(Source, 2);
  EXPECT_EQ(Ids(Follows), (std::set<uint32_t>{4}));  // 7 then 9; not 7 then 8
}

TEST_F(TSeDocListTest, FieldFilterDropsOtherFieldsAndEmptiedDocuments) {
  TSeDocList List(nullptr, C_Buckets);
  // Document 1 loses its only field and document 4 has no positions to begin with, so both go and
  // the count falls from 4 to 2.
  Fill(List, {{1, {{0, {1}}}}, {2, {{0, {1}}, {3, {2}}}}, {3, {{3, {4}}}}, {4, {}}});
  TteSeFields Subject{seFieldSubject};
  List.ApplyFieldFilter(Subject);
  EXPECT_EQ(Contents(List), (TDocPositions{{2, {{3, {2}}}}, {3, {{3, {4}}}}}));
  EXPECT_EQ(List.FCount, 2);
}

// Or and and of every pair of plain and inverted operands over documents that hold both words,
// either one or neither: the result stands for the documents the logic says (De Morgan).
TEST_F(TSeDocListTest, CombiningInvertedListsFollowsDeMorgan) {
  const std::set<uint32_t> Universe = {1, 2, 3, 4};
  // Document 1 holds both words, 2 only X, 3 only Y and 4 neither, so each row of the truth table
  // has one document.
  const std::set<uint32_t> X = {1, 2}, Y = {1, 3};
  for (bool bNotX : {false, true}) {
    for (bool bNotY : {false, true}) {
      for (bool bAnd : {false, true}) {
        TSeDocList List(nullptr, C_Buckets), Source(nullptr, C_Buckets), First(nullptr, C_Buckets);
        FillDocs(First, {1, 2});
        if (bNotX) List.SubtractDocuments(First);
        else List.AddDocuments(First);
        FillDocs(Source, {1, 3});
        Source.FIsDirty = true;
        if (bNotY) Source.InvertDocuments();
        if (bAnd) List.IntersectDocuments(Source);
        else List.AddDocuments(Source);

        std::set<uint32_t> Expected;
        for (uint32_t Doc : Universe) {
          // The inequality flips membership when the operand is negated. For not-X or Y, documents
          // 1, 3 and 4 are expected.
          const bool a = X.count(Doc) != bNotX;
          const bool b = Y.count(Doc) != bNotY;
          if (bAnd ? a && b : a || b) Expected.insert(Doc);
        }
        // Compares what the list stands for, not its nodes, since a result may be held plain or
        // inverted.
        EXPECT_EQ(Meaning(List, Universe), Expected)
            << (bNotX ? "not-X " : "X ") << (bAnd ? "and " : "or ") << (bNotY ? "not-Y" : "Y");
        EXPECT_EQ(Meaning(Source, Universe), (bNotY ? std::set<uint32_t>{2, 4} : Y))
            << "the source is left as it was";
      }
    }
  }
}

TEST_F(TSeDocListTest, ReadsAWordFromItsRowAndSlots) {
  TZuWCatalog Catalog;
  // Enough documents for a stream over the word row, all of tier 1 and into tier 2.
  TDocPositions Docs;
  // Odd numbers go to field 0 and even ones to field 3, so a slot read out of order or dropped
  // would show in the fields as well as in the ids.
  for (uint32_t Id = 1; Id <= 200; ++Id) Docs[Id * 3][Id % 2 ? 0 : 3] = {Id, Id + 200};
  const TBytes Stream = Encode(Docs);
  // The stream is 1673 bytes, 127 documents of 8 bytes and 73 of 9, against the 512 needed. The
  // check stops the test from quietly covering less if the documents are cut down.
  ASSERT_GT(Stream.size(), 6u + 11 * 46);
  TSeTestIndex::WriteWordStream(Catalog.Tables(), u"report", 1, Stream);
  TSeTestIndex::WriteWordStream(Catalog.Tables(), u"tiertwo", 2, Encode({{9, {{0, {4}}}}}),
                                seSlot2);

  TSeDocList List(nullptr, C_Buckets);
  EXPECT_EQ(List.ReadWord(Catalog.Tables(), u"report"), 200);
  EXPECT_EQ(Contents(List), Docs);

  TSeDocList Second(nullptr, C_Buckets);
  EXPECT_EQ(Second.ReadWord(Catalog.Tables(), u"tiertwo"), 1);
  EXPECT_EQ(Contents(Second), (TDocPositions{{9, {{0, {4}}}}}));

  // A word longer than any indexed word is not the indexed word it begins with.
  const std::u16string Long(80, u'l');
  TSeTestIndex::WriteWordStream(Catalog.Tables(), Long, 3, Encode({{4, {{0, {1}}}}}));
  TSeDocList Longest(nullptr, C_Buckets);
  EXPECT_EQ(Longest.ReadWord(Catalog.Tables(), Long), 1);
  EXPECT_EQ(Longest.ReadWord(Catalog.Tables(), Long + u"l"), 0);

  TSeDocList Missing(nullptr, C_Buckets);
  // An unknown word is no error: it adds no documents and leaves no trace.
  EXPECT_EQ(Missing.ReadWord(Catalog.Tables(), u"absent"), 0);
  EXPECT_EQ(Missing.FCount, 0);
  EXPECT_TRUE(Missing.FLogic.empty());
}

TEST_F(TSeDocListTest, LogicTraceNestsTheOperands) {
  TSeSearchDebug Debug;
  Debug.DebugFlags.Include(seDebugSearchLogic);
  TSeDocList A(&Debug, C_Buckets), B(&Debug, C_Buckets), C(&Debug, C_Buckets);
  FillDocs(A, {1});
  // Encoding doubles the ampersand, and nesting encodes once more, so one & ends as four. In the
  // same way the accented letter becomes &E9; and then &&E9;.
  A.TraceWord(u"a&b");
  FillDocs(B, {1});
  B.TraceWord(u"\u00e9t\u00e9");
  C.AddDocuments(A);
  C.IntersectDocuments(B);
  C.InvertDocuments();
  // The operand is a list's trace, which is encoded again as it is nested.
  EXPECT_EQ(C.FLogic, u"( add \"a&&&&b\" ) ( intersect \"&&E9;t&&E9;\" ) ( invert ) ");
  // Without the switch nothing is traced.
  TSeDocList Quiet(nullptr, C_Buckets);
  Quiet.AddDocuments(A);
  EXPECT_TRUE(Quiet.FLogic.empty());
}

// The decoding trace has the encoder's line form, with the message of each document.
TEST_F(TSeDocListTest, DecodingTraceNamesMessagesAndPositions) {
  TZuWCatalog Catalog;
  TSeTestDoc Doc;
  Doc.DocId = 5;
  Doc.MessageId = 42;
  TSeTestIndex::WriteXref(Catalog.Tables(), Doc);
  const std::filesystem::path Log = Catalog.Folder() / "decode.log";
  TSeSearchDebug Debug;
  Debug.DebugFlags.Include(seDebugWordDecoding);
  // Binary mode on both sides keeps the \r\n of the trace as written, so the comparison holds on
  // platforms that translate line ends.
  Debug.FDebugStream = std::make_unique<std::ofstream>(Log, std::ios::binary);
  TSeDocList List(&Debug, C_Buckets);
  const TBytes S = {0x10, 0x00, 0x05, 0x83, 0x89, 0x33, 0x81, 0x00, 0x04, 0x40, 0xC8};
  List.DecodeWord(&Catalog.Tables(), S.data(), uint32_t(S.size()));
  // Destroying the stream flushes and closes the log; read earlier, it could be incomplete.
  Debug.FDebugStream.reset();
  std::ifstream In(Log, std::ios::binary);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Document 9 has no cross-reference row: message 0.
  EXPECT_EQ(Text, "\r\nMsg 42, Doc 5, F0=3.12, F3=1\r\nMsg 0, Doc 9, F0=200");
}
