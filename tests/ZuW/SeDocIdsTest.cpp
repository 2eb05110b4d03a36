// Searching by documents alone: a word's documents read from its posting stream without nodes,
// lists that hold their documents as sorted ids, and the evaluator's combinations of them, each
// checked against the node lists they stand in for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "ZuW/SeDocList.h"
#include "ZuW/SeSearchRequest.h"
#include "tests/ZuW/SeSearchTestSupport.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// Stream items: a document by its absolute id, a document by its distance from the last one,
// a field switch, a position by its distance from the last one (all below 128 here).
void Doc(TBytes& S, uint32_t Id) {
  S.insert(S.end(), {uint8_t(0x20 | (Id >> 24)), uint8_t(Id >> 16), uint8_t(Id >> 8), uint8_t(Id)});
}
void NextDoc(TBytes& S, uint32_t Delta) { S.insert(S.end(), {uint8_t(Delta >> 8), uint8_t(Delta)}); }
void Field(TBytes& S, int F) { S.push_back(uint8_t(0x30 + F)); }
void Pos(TBytes& S, std::initializer_list<uint32_t> Deltas) {
  for (uint32_t D : Deltas) S.push_back(uint8_t(0x80 | D));
}

std::vector<uint32_t> NodeIds(TSeDocList& List) {
  std::vector<uint32_t> Ids;
  for (TrSeDocNode* N = List.FirstNode(); N; N = List.NextNode()) Ids.push_back(N->DocId);
  std::sort(Ids.begin(), Ids.end());
  return Ids;
}

class TSeDocIdsTest : public TZuWTest {};

}  // namespace

// StreamDocIds gives the documents that DecodeWord and then ApplyFieldFilter leave, and
// DecodeWord's count, for every shape of stream the index can hold.
TEST_F(TSeDocIdsTest, StreamDocumentsAreWhatDecodingAndTheFieldCutLeave) {
  struct Case {
    const char* Why;
    std::function<void(TBytes&)> Write;
  };
  const Case Cases[] = {
      {"ascending documents, body positions",
       [](TBytes& S) { Doc(S, 3); Pos(S, {1, 2}); NextDoc(S, 4); Pos(S, {5}); NextDoc(S, 300); Pos(S, {1}); }},
      {"words in one field each: subject, notes, names",
       [](TBytes& S) { Doc(S, 1); Field(S, 3); Pos(S, {2}); Doc(S, 2); Field(S, 4); Pos(S, {1});
                       Doc(S, 3); Field(S, 2); Pos(S, {7}); }},
      {"a later run's delete marker clears the subject of an earlier document",
       [](TBytes& S) { Doc(S, 5); Field(S, 3); Pos(S, {1}); Doc(S, 9); Pos(S, {1});
                       Doc(S, 5); Field(S, 3); }},
      {"the marker clears one field; the document keeps its body",
       [](TBytes& S) { Doc(S, 5); Pos(S, {1}); Field(S, 3); Pos(S, {4}); Doc(S, 8); Pos(S, {1});
                       Doc(S, 5); Field(S, 3); }},
      {"an earlier document named again adds a field",
       [](TBytes& S) { Doc(S, 10); Field(S, 4); Pos(S, {1}); Doc(S, 2); Pos(S, {3});
                       Doc(S, 10); Field(S, 3); Pos(S, {2}); }},
      {"a distance of 0 names the same document again",
       [](TBytes& S) { Doc(S, 20); Field(S, 4); Pos(S, {1}); NextDoc(S, 0); Field(S, 0); Pos(S, {1}); }},
      {"a document without positions, and one with an empty body switch",
       [](TBytes& S) { Doc(S, 4); Doc(S, 6); Pos(S, {2}); Field(S, 0); Doc(S, 7); Field(S, 5); Pos(S, {1}); }},
      {"positions in a field above the indexed ones are not kept",
       [](TBytes& S) { Doc(S, 4); Field(S, 9); Pos(S, {2}); Doc(S, 5); Pos(S, {1}); }},
      {"an item cut off by the end is not read",
       [](TBytes& S) { Doc(S, 4); Pos(S, {2}); S.insert(S.end(), {0x20, 0x00, 0x00}); }},
      {"an empty stream", [](TBytes&) {}},
  };
  const TteSeFields FieldSets[] = {
      {}, {seFieldBody, seFieldSubject, seFieldAddresses, seFieldNames, seFieldAttachmentInfo},
      {seFieldSubject}, {seFieldNotes}, {seFieldBody}};
  for (const Case& C : Cases) {
    TBytes Stream;
    C.Write(Stream);
    for (size_t f = 0; f < std::size(FieldSets); ++f) {
      for (bool bPositions : {true, false}) {
        TSeDocList List(nullptr, 4999);
        List.SetPositionsKept(bPositions);
        const int32_t Count = List.DecodeWord(nullptr, Stream.data(), uint32_t(Stream.size()));
        if (!FieldSets[f].Empty()) List.ApplyFieldFilter(FieldSets[f]);
        TSeDocList::TrStreamDocs Docs;
        TSeDocList::StreamDocIds(Stream.data(), uint32_t(Stream.size()), FieldSets[f], Docs);
        EXPECT_EQ(Docs.DocIds, NodeIds(List)) << C.Why << ", field set " << f
                                               << (bPositions ? "" : ", no positions kept");
        EXPECT_EQ(Docs.Count, Count) << C.Why;
      }
    }
  }

  // Damage raises as decoding does: a position past 32 bits.
  TBytes Damaged = {0x10, 0x00, 0x01};
  for (int i = 0; i < 2100; ++i) Damaged.insert(Damaged.end(), {0x7F, 0xFF, 0xFF});
  TSeDocList::TrStreamDocs Docs;
  EXPECT_THROW(TSeDocList::StreamDocIds(Damaged.data(), uint32_t(Damaged.size()), {}, Docs),
               ELumError);
}

// A list that holds ids combines as the same list of nodes does, and turns into nodes for any
// operation that needs them.
TEST_F(TSeDocIdsTest, ListsOfIdsCombineAsListsOfNodes) {
  std::mt19937 Random(5);
  auto Some = [&](size_t Count) {
    std::set<uint32_t> Ids;
    while (Ids.size() < Count) Ids.insert(1 + Random() % 400);
    return std::vector<uint32_t>(Ids.begin(), Ids.end());
  };
  auto Stream = [](const std::vector<uint32_t>& Ids) {
    TBytes S;
    for (uint32_t Id : Ids) {
      Doc(S, Id);
      Pos(S, {1});
    }
    return S;
  };
  enum TeOp { opKeep, opRemove, opReplace, opUnite };
  // Each operation with the lists it applies to, and what a node list does for it.
  const struct {
    TeOp Op;
    bool bInverted;
    const char* Why;
  } Ops[] = {
      {opKeep, false, "and of a plain list"},
      {opRemove, true, "or of an inverted list"},
      {opReplace, true, "and of an inverted list"},
      {opUnite, false, "or of a plain list"},
  };
  for (const auto& O : Ops) {
    for (auto [ListSize, WordSize] : {std::pair{150u, 40u}, std::pair{40u, 150u}, std::pair{0u, 60u}}) {
      const std::vector<uint32_t> Mine = Some(ListSize), Word = Some(WordSize);
      // The reference: node lists combined by the set operations.
      TSeDocList Nodes(nullptr, 4999), Operand(nullptr, 4999);
      Nodes.SetPositionsKept(false);
      Operand.SetPositionsKept(false);
      const TBytes MineStream = Stream(Mine), WordStream = Stream(Word);
      Nodes.DecodeWord(nullptr, MineStream.data(), uint32_t(MineStream.size()));
      Nodes.FIsDirty = true;
      Nodes.FIsInverted = O.bInverted;
      Operand.DecodeWord(nullptr, WordStream.data(), uint32_t(WordStream.size()));
      switch (O.Op) {
        case opKeep:
        case opReplace: Nodes.IntersectDocuments(Operand); break;
        case opRemove:
        case opUnite: Nodes.AddDocuments(Operand); break;
      }
      // The same from ids, in both forms of the list.
      for (bool bHoldIds : {true, false}) {
        TSeDocList List(nullptr, 4999);
        List.SetPositionsKept(false);
        std::vector<uint32_t> Taken = Mine;
        List.TakeDocIds(Taken, O.bInverted);
        EXPECT_TRUE(Taken.empty());
        if (!bHoldIds) List.Materialize();
        if (O.Op == opUnite && !bHoldIds) continue;  // only for a list of ids
        switch (O.Op) {
          case opKeep: List.KeepDocIds(Word); break;
          case opRemove: List.RemoveDocIds(Word); break;
          case opReplace: List.ReplaceByDocIdsNotIn(Word); break;
          case opUnite: List.UniteDocIds(Word); break;
        }
        const std::string Why = std::string(O.Why) + (bHoldIds ? ", ids" : ", nodes") + ", list " +
                                std::to_string(ListSize) + ", word " + std::to_string(WordSize);
        EXPECT_EQ(List.HoldsDocIds(), bHoldIds) << Why;
        EXPECT_EQ(List.FIsInverted, Nodes.FIsInverted) << Why;
        EXPECT_EQ(List.FCount, Nodes.FCount) << Why;
        if (bHoldIds) {
          EXPECT_TRUE(std::is_sorted(List.DocIds().begin(), List.DocIds().end())) << Why;
        }
        EXPECT_EQ(NodeIds(List), NodeIds(Nodes)) << Why;
        EXPECT_FALSE(List.HoldsDocIds()) << "a walk makes nodes: " << Why;
      }
    }
  }

  // Any operation on nodes makes them first: a node list combined with a list of ids, a
  // look-up, a new node.
  TSeDocList Ids(nullptr, 4999), Plain(nullptr, 4999);
  std::vector<uint32_t> Taken = {2, 4, 6};
  Ids.TakeDocIds(Taken, false);
  const TBytes S = Stream({4, 5});
  Plain.DecodeWord(nullptr, S.data(), uint32_t(S.size()));
  Plain.FIsDirty = true;
  Plain.IntersectDocuments(Ids);
  EXPECT_EQ(NodeIds(Plain), std::vector<uint32_t>{4});
  EXPECT_FALSE(Ids.HoldsDocIds());
  std::vector<uint32_t> Again = {2, 4, 6};
  Ids.Clear();
  Ids.TakeDocIds(Again, false);
  EXPECT_NE(Ids.FindNode(6), nullptr);
  Ids.CreateNode(7);
  EXPECT_EQ(NodeIds(Ids), (std::vector<uint32_t>{2, 4, 6, 7}));
  EXPECT_EQ(Ids.FCount, 4);
}

namespace {

// A small index of random texts over the searched fields and the notes (which the default
// search leaves out), a few deleted documents, and one word written by hand with the shapes
// of a stream that later runs added to (documents named again, delete markers, an earlier
// document after a later one).
class TSeDocIdsSearchTest : public TZuWTest {
 protected:
  void SetUp() override {
    TZuWTest::SetUp();
    LoadWideCharMap(false);
    Catalog = std::make_unique<TZuWCatalog>();
    std::mt19937 Random(3);
    const std::u16string Words[] = {u"alpha", u"bravo", u"charlie", u"filler"};
    const TeSeField Fields[] = {seFieldBody, seFieldSubject, seFieldNotes, seFieldNames};
    std::vector<TSeTestDoc> Docs;
    for (uint32_t i = 0; i < 90; ++i) {
      TSeTestDoc D;
      D.DocId = 1 + i * 3;
      D.MessageId = int32_t(100 + i);
      D.IsDeleted = i % 17 == 5;
      for (TeSeField F : Fields) {
        std::u16string Text = u"filler";
        for (const std::u16string& W : Words)
          if (Random() % 3 == 0) Text += u" " + W;
        // A rare word, after the common one or not: a phrase of the two is read for the
        // rare word's documents only.
        if (i % 10 == 0) Text += u" filler golf";
        else if (i % 10 == 5) Text += u" charlie golf";
        D.Fields[F] = Text;
      }
      Docs.push_back(D);
    }
    Index.Write(Tables(), Docs);
    // "echo": documents 1 (body), 4 (notes), 7 (subject, cleared by a later run), 13 (names),
    // then 4 again (body), 28 (no positions), 7 again (the marker), 10 with a distance of 0
    // repeat (notes, then subject), and 67 (deleted).
    TBytes S;
    Doc(S, 1); Pos(S, {1});
    Doc(S, 4); Field(S, 4); Pos(S, {2});
    Doc(S, 7); Field(S, 3); Pos(S, {1});
    Doc(S, 13); Field(S, 2); Pos(S, {1});
    Doc(S, 4); Pos(S, {3});
    Doc(S, 28);
    Doc(S, 7); Field(S, 3);
    Doc(S, 10); Field(S, 4); Pos(S, {1}); NextDoc(S, 0); Field(S, 3); Pos(S, {2});
    Doc(S, 67); Pos(S, {1});
    TSeTestIndex::WriteWordStream(Tables(), u"echo", 1000, S);
  }
  void TearDown() override {
    Catalog.reset();
    FreeWideCharMap();
    TZuWTest::TearDown();
  }
  TDbTables& Tables() { return Catalog->Tables(); }

  std::unique_ptr<TZuWCatalog> Catalog;
  TSeTestIndex Index;
};

}  // namespace

// The search finds the same with its ids paths as with node lists (the logic trace turns the
// ids paths and a phrase's cut to common documents off) and as with positions kept (the
// decoding trace keeps them), for every
// combination of words, with phrases and near beside them, and under field restrictions.
TEST_F(TSeDocIdsSearchTest, IdsPathsFindWhatNodeListsFind) {
  const std::u16string Phrases[] = {
      u"alpha", u"alpha bravo", u"alpha -bravo", u"-alpha bravo", u"-alpha -bravo",
      u"alpha or bravo", u"alpha or -bravo", u"-alpha or bravo", u"-alpha or -bravo",
      u"alpha bravo charlie", u"alpha -bravo -charlie", u"(alpha or bravo) -charlie",
      u"-(alpha bravo) charlie", u"alpha or bravo or charlie", u"not alpha not bravo",
      u"alpha (bravo or -charlie)", u"-alpha or (bravo -charlie)", u"echo", u"echo alpha",
      u"alpha -echo", u"-echo", u"echo or -alpha", u"-echo -alpha", u"echo or alpha",
      u"alph* -bravo", u"alpha -brav*", u"alpha bra*", u"delta", u"alpha delta",
      u"alpha -delta", u"-delta", u"delta or echo",
      // Quoted phrases and near keep positions; beside them the other words still combine.
      u"\"filler alpha\"", u"\"alpha bravo\" -charlie", u"-\"filler bravo\" alpha",
      u"\"filler alpha\" or echo", u"alpha near bravo", u"echo near alpha",
      // A phrase reads positions only of the documents every word is in: words of streams
      // that name documents again or out of order, three words, a word not indexed.
      u"\"filler echo\"", u"\"echo filler\"", u"\"filler alpha bravo\"",
      u"\"alpha filler\" \"filler bravo\"", u"\"alpha delta\"", u"\"delta filler\"",
      u"\"filler filler\"", u"charlie \"filler alpha\"", u"\"filler alpha\" near bravo",
      u"\"filler golf\"", u"\"golf filler\"", u"\"filler filler golf\"",
      u"alpha \"filler golf\"", u"\"filler golf\" -bravo", u"\"filler echo golf\"",
  };
  const TteSeFields FieldSets[] = {{}, {seFieldSubject}, {seFieldNotes, seFieldBody}};
  for (const std::u16string& Phrase : Phrases) {
    for (size_t f = 0; f < std::size(FieldSets) + 1; ++f) {
      // The request's own fields first (every field but the notes), then the sets above.
      auto Fields = [&](TSeSearchRequest& R) {
        if (f > 0) R.SearchFields = FieldSets[f - 1];
      };
      const TSeTestSearch Fast = RunSearch(Tables(), Phrase, Fields);
      const TSeTestSearch Nodes = RunSearch(Tables(), Phrase, [&](TSeSearchRequest& R) {
        Fields(R);
        R.SearchDebug().DebugFlags.Include(seDebugSearchLogic);
      });
      const TSeTestSearch Positions = RunSearch(Tables(), Phrase, [&](TSeSearchRequest& R) {
        Fields(R);
        R.SearchDebug().DebugFlags.Include(seDebugWordDecoding);
      });
      const std::string Why = Utf16ToUtf8(Phrase) + ", field set " + std::to_string(f);
      ASSERT_FALSE(Fast.HasError) << Why << ": " << Fast.ErrorMessage;
      EXPECT_EQ(Fast.MessageIds, Nodes.MessageIds) << Why;
      EXPECT_EQ(Fast.MessageIds, Positions.MessageIds) << Why;
      EXPECT_EQ(Fast.Count, Positions.Count) << Why;
    }
  }
  // The phrase of the rare word finds the documents that have it after the common one.
  std::set<int32_t> Golf;
  for (int32_t i = 0; i < 90; i += 10)
    if (i % 17 != 5) Golf.insert(100 + i);
  EXPECT_EQ(RunSearch(Tables(), u"\"filler golf\"").MessageIds, Golf);
  // The hand-written word by itself: documents 1, 4, 10, 13 are found by the default fields
  // (7 lost its subject, 28 has no positions, 67 is deleted).
  EXPECT_EQ(RunSearch(Tables(), u"echo").MessageIds, (std::set<int32_t>{100, 101, 103, 104}));
}
