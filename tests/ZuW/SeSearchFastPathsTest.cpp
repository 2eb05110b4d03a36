// The search's fast paths give what the plain ones give: hash tables that grow with the
// number of documents, a list that takes over a scratch operand's nodes, and the direct
// reads of a word's slots and of the cross reference (checked against the tables' own reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/BtrTableIndexXref.h"
#include "ZuW/LumFastHashTable.h"
#include "ZuW/SeDocList.h"
#include "ZuW/SeSearchResult.h"
#include "tests/ZuW/SeSearchTestSupport.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

struct TKeyNode {
  TrLumFixedHashNode Link;
  uint32_t Key;
};

struct TPairNode {
  TrLumFixedHashNode Link;
  uint32_t MessageId;
  uint16_t AttachmentId;
};

std::vector<uint8_t> PairKey(uint32_t MessageId, uint16_t AttachmentId) {
  std::vector<uint8_t> Key(6);
  for (int i = 0; i < 4; ++i) Key[size_t(i)] = uint8_t(MessageId >> (8 * i));
  Key[4] = uint8_t(AttachmentId);
  Key[5] = uint8_t(AttachmentId >> 8);
  return Key;
}

}  // namespace

TEST(LumFastHashTableGrowth, ManyKeysStayFindableAndAreWalkedOnce) {
  constexpr uint32_t C_Nodes = 100000;
  std::vector<TKeyNode> Nodes(C_Nodes);
  TLumFixedHashTable Growing(HashCardinal, 7, 4, offsetof(TKeyNode, Key), true);
  TLumFixedHashTable Fixed(HashCardinal, 7, 4, offsetof(TKeyNode, Key));
  std::vector<TKeyNode> Copies(C_Nodes);
  for (uint32_t i = 0; i < C_Nodes; ++i) {
    Nodes[i].Key = Copies[i].Key = i * 7919u;  // ids far apart and in no bucket order
    ASSERT_TRUE(Growing.Add(&Nodes[i]));
    if (i < 2000) {
      ASSERT_TRUE(Fixed.Add(&Copies[i]));
    }
  }
  EXPECT_GT(Growing.FHashSize, C_Nodes / 2) << "the table grew with its nodes";
  EXPECT_EQ(Fixed.FHashSize, 7u) << "a table made without growth keeps its buckets";
  TKeyNode Duplicate{{nullptr}, 5 * 7919u};
  EXPECT_FALSE(Growing.Add(&Duplicate)) << "a key added before the growth is still there";
  for (uint32_t i = 0; i < C_Nodes; i += 997) {
    const uint32_t Key = i * 7919u;
    EXPECT_EQ(Growing.Vazo(&Key), &Nodes[i]);
    const uint32_t Absent = Key + 1;
    EXPECT_EQ(Growing.Vazo(&Absent), nullptr);
  }
  std::set<uint32_t> Seen;
  for (void* N = Growing.First(); N; N = Growing.Next())
    EXPECT_TRUE(Seen.insert(static_cast<TKeyNode*>(N)->Key).second) << "walked twice";
  EXPECT_EQ(Seen.size(), C_Nodes);
  EXPECT_EQ(Growing.Count(), int32_t(C_Nodes));
}

TEST(LumFastHashTableGrowth, AWalkWithDeletesAndAddsSeesEveryNodeOnce) {
  // 40 nodes in 7 buckets: the next adds pass the growth threshold during the walk.
  std::vector<TKeyNode> Nodes(400);
  for (uint32_t i = 0; i < Nodes.size(); ++i) Nodes[i].Key = i;
  TLumFixedHashTable Table(HashCardinal, 7, 4, offsetof(TKeyNode, Key), true);
  for (uint32_t i = 0; i < 13; ++i) ASSERT_TRUE(Table.Add(&Nodes[i]));
  ASSERT_EQ(Table.FHashSize, 7u);

  std::map<uint32_t, int> Seen;
  uint32_t NextNew = 13;
  for (void* N = Table.First(); N; N = Table.Next()) {
    const uint32_t Key = static_cast<TKeyNode*>(N)->Key;
    ++Seen[Key];
    if (Key < 13) {
      // Each original node is replaced by three new ones while the walk goes on.
      EXPECT_TRUE(Table.Delete(&Key));
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(Table.Add(&Nodes[NextNew++]));
    }
    EXPECT_EQ(Table.FHashSize, 7u) << "no rehash while a walk is under way";
  }
  for (uint32_t Key = 0; Key < 13; ++Key) EXPECT_EQ(Seen[Key], 1) << "node " << Key;
  for (const auto& [Key, Count] : Seen) EXPECT_EQ(Count, 1) << "node " << Key << " seen twice";
  EXPECT_EQ(Table.Count(), 39);

  // Once the walk is over, the next add grows the table, and nothing is lost.
  ASSERT_TRUE(Table.Add(&Nodes[NextNew++]));
  EXPECT_GT(Table.FHashSize, 7u);
  int Walked = 0;
  for (void* N = Table.First(); N; N = Table.Next()) ++Walked;
  EXPECT_EQ(Walked, 40);

  // A walk given up half way holds the growth back until Clear.
  TLumFixedHashTable Held(HashCardinal, 3, 4, offsetof(TKeyNode, Key), true);
  std::vector<TKeyNode> More(100);
  for (uint32_t i = 0; i < More.size(); ++i) More[i].Key = 1000 + i;
  for (uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(Held.Add(&More[i]));
  ASSERT_NE(Held.First(), nullptr);
  for (uint32_t i = 6; i < 100; ++i) ASSERT_TRUE(Held.Add(&More[i]));
  EXPECT_EQ(Held.FHashSize, 3u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_NE(Held.Vazo(&More[i].Key), nullptr);
  Held.Clear();
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(Held.Add(&More[i]));
  EXPECT_GT(Held.FHashSize, 3u);
}

TEST(LumFastHashTableGrowth, SixByteKeysDifferInEveryByte) {
  // Message and attachment pairs that share the message, or differ only in a high byte.
  const std::vector<std::pair<uint32_t, uint16_t>> Keys = {
      {1, 0}, {1, 1}, {1, 256}, {256, 1}, {0x01000001, 0}, {0x01000001, 0x0100}, {2, 0}};
  std::vector<TPairNode> Nodes(Keys.size() * 2000);
  TLumFixedHashTable Table(HashCardinal, 5, 6, offsetof(TPairNode, MessageId), true);
  size_t n = 0;
  for (uint32_t Base = 0; Base < 2000; ++Base)
    for (const auto& [Message, Attachment] : Keys) {
      Nodes[n].MessageId = Message + Base * 0x100;
      Nodes[n].AttachmentId = Attachment;
      ASSERT_TRUE(Table.Add(&Nodes[n++]));
    }
  for (size_t i = 0; i < Nodes.size(); i += 3) {
    const std::vector<uint8_t> Key = PairKey(Nodes[i].MessageId, Nodes[i].AttachmentId);
    EXPECT_EQ(Table.Vazo(Key.data()), &Nodes[i]);
    EXPECT_TRUE(Table.Delete(Key.data()));
    EXPECT_EQ(Table.Vazo(Key.data()), nullptr);
  }
  const std::vector<uint8_t> Missing = PairKey(1, 2);
  EXPECT_EQ(Table.Vazo(Missing.data()), nullptr);
  EXPECT_EQ(Table.Count(), int32_t(Nodes.size() - (Nodes.size() + 2) / 3));
}

// A table that never receives a node (a list that holds its documents as ids) writes no
// buckets; look-ups, deletes, walks and swaps work on it before its first node as after.
TEST(LumFastHashTableGrowth, BucketsComeWithTheFirstNode) {
  for (const bool bGrows : {false, true}) {
    TLumFixedHashTable Table(HashCardinal, 4999, 4, offsetof(TKeyNode, Key), bGrows);
    TKeyNode Node{};
    Node.Key = 77;
    EXPECT_TRUE(Table.FHashBuckets.empty());
    EXPECT_EQ(Table.Vazo(&Node.Key), nullptr);
    EXPECT_FALSE(Table.Delete(&Node.Key));
    EXPECT_EQ(Table.First(), nullptr);
    Table.Clear();
    EXPECT_TRUE(Table.FHashBuckets.empty());

    TLumFixedHashTable Other(HashCardinal, 4999, 4, offsetof(TKeyNode, Key), bGrows);
    ASSERT_TRUE(Other.Add(&Node));
    EXPECT_EQ(Other.FHashBuckets.size(), 4999u);
    Table.Swap(Other);
    EXPECT_EQ(Table.Vazo(&Node.Key), &Node);
    EXPECT_EQ(Other.First(), nullptr);
    EXPECT_EQ(Other.Vazo(&Node.Key), nullptr);
    TKeyNode Second{};
    Second.Key = 78;
    Other.AddNew(&Second);
    EXPECT_EQ(Other.Vazo(&Second.Key), &Second);
    EXPECT_EQ(Other.First(), &Second);
    EXPECT_EQ(Other.Next(), nullptr);
  }
  // Reserving first gives the reserved size at once, without the first size's buckets.
  TLumFixedHashTable Reserved(HashCardinal, 4999, 4, offsetof(TKeyNode, Key), true);
  Reserved.Reserve(100000);
  EXPECT_EQ(Reserved.FHashBuckets.size(), Reserved.FHashSize);
  EXPECT_GT(Reserved.FHashSize, 4999u);
}

// A bucket array of 16 kB or more (2,048 buckets) has its pages asked for before it is
// cleared: tables whose buckets come with the first node, with a reservation or with growth,
// below, at and above that size, find every node and walk each once.
TEST(LumFastHashTableGrowth, BucketArraysOfEverySizeHoldTheirNodes) {
  struct TrCase {
    const char* Name;
    uint32_t HashSize;
    bool bGrows;
    uint32_t Reserved;  // 0: no reservation
    uint32_t Nodes;
  };
  const TrCase Cases[] = {
      {"just under the size asked for ahead", 2047, false, 0, 5000},
      {"at it", 2048, false, 0, 5000},
      {"just over it", 2049, false, 0, 5000},
      {"reserved from small to over it", 7, true, 4100, 4100},
      {"reserved to a common word's size", 7, true, 100000, 50000},
      {"grown through it by adds", 7, true, 0, 30000},
  };
  for (const TrCase& C : Cases) {
    TLumFixedHashTable Table(HashCardinal, C.HashSize, 4, offsetof(TKeyNode, Key), C.bGrows);
    if (C.Reserved) Table.Reserve(C.Reserved);
    std::vector<TKeyNode> Nodes(C.Nodes);
    for (uint32_t i = 0; i < C.Nodes; ++i) {
      Nodes[i].Key = i * 7 + 3;
      if (i % 2)
        Table.AddNew(&Nodes[i]);
      else
        ASSERT_TRUE(Table.Add(&Nodes[i])) << C.Name << " " << i;
    }
    EXPECT_EQ(Table.FHashBuckets.size(), Table.FHashSize) << C.Name;
    EXPECT_EQ(Table.Count(), int32_t(C.Nodes)) << C.Name;
    for (uint32_t i = 0; i < C.Nodes; ++i)
      ASSERT_EQ(Table.Vazo(&Nodes[i].Key), &Nodes[i]) << C.Name << " " << i;
    const uint32_t Missing = 5;  // not of the form i * 7 + 3
    EXPECT_EQ(Table.Vazo(&Missing), nullptr) << C.Name;
    std::set<const void*> Walked;
    for (void* N = Table.First(); N; N = Table.Next()) EXPECT_TRUE(Walked.insert(N).second);
    EXPECT_EQ(Walked.size(), size_t(C.Nodes)) << C.Name;
  }
}

namespace {

void FillDocs(TSeDocList& List, const std::vector<uint32_t>& DocIds) {
  TBytes Stream;
  for (uint32_t Id : DocIds)
    Stream.insert(Stream.end(), {uint8_t(0x20 | (Id >> 24)), uint8_t(Id >> 16), uint8_t(Id >> 8),
                                 uint8_t(Id), uint8_t(0x80 | (Id % 100 + 1))});
  List.DecodeWord(nullptr, Stream.data(), uint32_t(Stream.size()));
}

std::map<uint32_t, std::vector<uint32_t>> BodyPositions(TSeDocList& List) {
  std::map<uint32_t, std::vector<uint32_t>> Result;
  for (TrSeDocNode* N = List.FirstNode(); N; N = List.NextNode()) {
    auto& P = Result[N->DocId];
    if (const TrSeDocField* F = N->Fields[seFieldBody])
      P.assign(F->Positions, F->Positions + F->PositionCount);
  }
  return Result;
}

class TSeFastPathTest : public TZuWTest {};

}  // namespace

TEST_F(TSeFastPathTest, ACleanListTakesAScratchOperandsNodes) {
  std::vector<uint32_t> Ids;
  for (uint32_t i = 1; i <= 30000; ++i) Ids.push_back(i * 3);
  TSeDocList Reference(nullptr, 4999);
  FillDocs(Reference, Ids);
  const auto Expected = BodyPositions(Reference);

  for (bool bScratch : {false, true}) {
    TSeDocList Source(nullptr, 4999);
    Source.SetScratch(bScratch);
    FillDocs(Source, Ids);
    TSeDocList Match(nullptr, 4999);
    Match.IntersectDocuments(Source);  // a clean list takes its first operand
    EXPECT_TRUE(Match.FIsDirty);
    EXPECT_EQ(Match.FCount, int32_t(Ids.size()));
    EXPECT_EQ(BodyPositions(Match), Expected) << "scratch " << bScratch;
    if (bScratch) {
      EXPECT_EQ(Source.FCount, 0) << "a scratch operand is left cleared";
      EXPECT_EQ(Source.FirstNode(), nullptr);
      // Both lists go on working: the source reads again, the list combines.
      FillDocs(Source, {6, 7});
      Match.IntersectDocuments(Source);
      EXPECT_EQ(BodyPositions(Match).size(), 1u);
      EXPECT_NE(Match.FindNode(6), nullptr);
    } else {
      EXPECT_EQ(BodyPositions(Source), Expected) << "a plain operand is left as it was";
    }
  }

  // A list that is not clean unites with a scratch operand and leaves it alone.
  TSeDocList Scratch(nullptr, 4999);
  Scratch.SetScratch(true);
  FillDocs(Scratch, {1, 2});
  TSeDocList Dirty(nullptr, 4999);
  FillDocs(Dirty, {2, 3});
  Dirty.FIsDirty = true;
  Dirty.AddDocuments(Scratch);
  EXPECT_EQ(BodyPositions(Dirty).size(), 3u);
  EXPECT_EQ(Scratch.FCount, 2);
}

namespace {

// The table's own reads are used while it traces its SQL: the reference for the direct ones.
class TSqlTraceOn {
 public:
  explicit TSqlTraceOn(std::vector<TDbTable*> Tables) : FTables(std::move(Tables)) {
    for (TDbTable* T : FTables) T->FIsSqlLogging = true;
  }
  ~TSqlTraceOn() {
    for (TDbTable* T : FTables) T->FIsSqlLogging = false;
  }

 private:
  std::vector<TDbTable*> FTables;
};

using TResultItems = std::set<std::tuple<uint32_t, uint16_t, double>>;

struct TResultSeen {
  TResultItems Items;
  int32_t NotFound = 0;
};

TResultSeen Collect(TSeSearchResult& Result) {
  TResultSeen Seen;
  for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode())
    Seen.Items.insert({N->MessageId, N->AttachmentId, N->DocDateTime});
  Seen.NotFound = Result.FNotFoundErrorCount;
  return Seen;
}

class TSeDirectReadTest : public TZuWCatalogTest {};

}  // namespace

TEST_F(TSeDirectReadTest, CrossReferenceGivesWhatTheTablesReadsGive) {
  // Rows in runs and gaps (longer and shorter than the reader steps over), some deleted, some
  // attachments, dates spread over ten days.
  std::mt19937 Random(7);
  std::set<uint32_t> RowIds;
  std::set<uint32_t> Wanted;
  for (uint32_t Id = 1; Id < 3000; Id += (Random() % 4 == 0 ? 1 + Random() % 60 : 1))
    Wanted.insert(Id);
  Wanted.insert({5, 27});
  for (uint32_t Id : Wanted) {
    TSeTestDoc D;
    D.DocId = Id;
    D.MessageId = int32_t(Id / 2 + 10);
    D.AttachmentId = uint16_t(Id % 2);
    D.DocDateTime = 45000 + Id % 10;
    D.IsDeleted = Id % 13 == 0;
    TSeTestIndex::WriteXref(Tables(), D);
    RowIds.insert(Id);
  }
  ASSERT_TRUE(TBtrIndexXrefReader::Usable(Tables().IndexXref));

  struct Case {
    std::vector<uint32_t> Ids;
    double Low, High;
    const char* Why;
  };
  std::vector<uint32_t> Sparse, Dense, Beyond, Damaged;
  for (uint32_t Id = 1; Id < 3100; Id += 97) Sparse.push_back(Id);
  Damaged = Sparse;
  Damaged.push_back(TBtrIndexXrefCache::C_MaxCachedDocId + 5);
  for (uint32_t Id = 1; Id < 3100; ++Id)
    if (Random() % 3) Dense.push_back(Id);
  for (uint32_t Id = 2990; Id < 3200; ++Id) Beyond.push_back(Id);
  const Case Cases[] = {
      {Sparse, 0, 0, "ids far apart: a seek each"},
      {Dense, 0, 0, "most ids: steps along the key"},
      {Dense, 45003, 45006, "a closed date range, bounds included"},
      {Dense, 45008, 0, "only a low bound"},
      {Dense, 0, 45001, "only a high bound"},
      {Beyond, 0, 0, "ids past the last row are not found"},
      {Damaged, 0, 0, "a number past those the cache keeps"},
      {{}, 0, 0, "an empty list"},
  };
  for (const Case& C : Cases) {
    for (int Form = 0; Form < 4; ++Form) {
      // Plain and inverted lists, of nodes and of ids, each reading the rows itself.
      const bool bInverted = Form & 1, bIds = Form & 2;
      TBtrIndexXrefCache::FreeInstance();
      TSeDocList List(nullptr, 4999);
      if (bIds) {
        std::vector<uint32_t> Ids = C.Ids;
        List.SetPositionsKept(false);
        List.TakeDocIds(Ids, bInverted);
      } else {
        FillDocs(List, C.Ids);
        List.FIsInverted = bInverted;
      }
      TSeSearchResult Direct(4999);
      Direct.AddDocList(Tables(), List, C.Low, C.High);
      TSeSearchResult Plain(4999);
      {
        TSqlTraceOn Trace({Tables().IndexXref});
        Plain.AddDocList(Tables(), List, C.Low, C.High);
      }
      const TResultSeen A = Collect(Direct), B = Collect(Plain);
      EXPECT_EQ(A.Items, B.Items) << C.Why << (bInverted ? " (inverted)" : "")
                                  << (bIds ? " (ids)" : "");
      if (!bInverted) {
        EXPECT_EQ(A.NotFound, B.NotFound) << C.Why << (bIds ? " (ids)" : "");
      }
      EXPECT_EQ(List.HoldsDocIds(), bIds) << "the result reads a list of ids as it stands";
    }
  }

  // By hand: missing ids and deleted rows; a row without its fixed part is no row (the
  // tables' own walk along the key would stop at it).
  ASSERT_EQ(CatalogSqlDb->ExecSQL("UPDATE \"KWX.dat\" SET FField = NULL WHERE KWX_DId = 5"), 0);
  TSeDocList List(nullptr, 4999);
  FillDocs(List, {5, 27, 4000});
  TSeSearchResult R(4999);
  R.AddDocList(Tables(), List, 0, 0);
  EXPECT_EQ(R.FNotFoundErrorCount, 2) << "documents 5 and 4000";
  EXPECT_EQ(Collect(R).Items, (TResultItems{{23, 1, 45007}}));
  TSeDocList None(nullptr, 4999);
  None.FIsInverted = true;
  TSeSearchResult All(4999);
  All.AddDocList(Tables(), None, 0, 0);
  EXPECT_EQ(All.GetCount(), int32_t(RowIds.size()) - 1 - int32_t(std::count_if(
      RowIds.begin(), RowIds.end(), [](uint32_t Id) { return Id % 13 == 0; })))
      << "every row but the deleted ones and the one without its record";
}

TEST_F(TSeDirectReadTest, CrossReferenceReaderSeeksBackAndPastTheEnd) {
  for (uint32_t Id : {10u, 11u, 12u, 100u, 500u}) {
    TSeTestDoc D;
    D.DocId = Id;
    D.MessageId = int32_t(Id * 2);
    TSeTestIndex::WriteXref(Tables(), D);
  }
  TBtrIndexXrefReader Reader(static_cast<TBtrTableIndexXref&>(*Tables().IndexXref));
  TDbDataIndexXref Row;
  struct Step {
    uint32_t DocId;
    bool Found;
  };
  // Ascending with short and long gaps, past the end, then back to earlier rows.
  const Step Steps[] = {{10, true}, {12, true}, {13, false}, {100, true}, {501, false},
                        {600, false}, {500, true}, {11, true}, {9, false}, {10, true}};
  for (const Step& S : Steps) {
    Row.MessageId = -1;
    EXPECT_EQ(Reader.Read(S.DocId, Row), S.Found) << "document " << S.DocId;
    if (S.Found) {
      EXPECT_EQ(Row.MessageId, int32_t(S.DocId * 2)) << "document " << S.DocId;
    }
  }
}

TEST_F(TSeDirectReadTest, WordSlotsGiveWhatTheSlotReadsGive) {
  // One word over the word row, every tier-1 and tier-2 slot and into tier 3.
  std::vector<uint32_t> Ids;
  for (uint32_t Id = 1; Id <= 3000; ++Id) Ids.push_back(Id * 2);
  TBytes Stream;
  for (uint32_t Id : Ids)
    Stream.insert(Stream.end(), {uint8_t(0x20 | (Id >> 24)), uint8_t(Id >> 16), uint8_t(Id >> 8),
                                 uint8_t(Id), uint8_t(0x80 | (Id % 100 + 1))});
  ASSERT_GT(Stream.size(), 6u + 11 * 46 + 21 * 241 + 1006);
  TSeTestIndex::WriteWordStream(Tables(), u"alpha", 1, Stream);
  // Another word starts in tier 3 and loses one slot in the middle: its stream ends there.
  TSeTestIndex::WriteWordStream(Tables(), u"beta", 2, Stream, seSlot3);
  ASSERT_EQ(CatalogSqlDb->ExecSQL("DELETE FROM \"KW3.dat\" WHERE KW3_WId = 2 AND KW3_Ins = 303"),
            0);
  // A third word's slot carries another word's id in its record: it ends the tier too.
  TSeTestIndex::WriteWordStream(Tables(), u"gamma", 3, Stream, seSlot3);
  ASSERT_EQ(CatalogSqlDb->ExecSQL("UPDATE \"KW3.dat\" SET FField = (SELECT FField FROM "
                                  "\"KW3.dat\" WHERE KW3_WId = 1 AND KW3_Ins = 301) WHERE "
                                  "KW3_WId = 3 AND KW3_Ins = 302"),
            0);

  for (const char16_t* Word : {u"alpha", u"beta", u"gamma", u"delta"}) {
    TSeDocList Direct(nullptr, 4999);
    const int32_t DirectCount = Direct.ReadWord(Tables(), Word);
    TSeDocList Plain(nullptr, 4999);
    int32_t PlainCount = 0;
    {
      TSqlTraceOn Trace({Tables().IndexSlot1, Tables().IndexSlot2, Tables().IndexSlot3});
      PlainCount = Plain.ReadWord(Tables(), Word);
    }
    const std::u16string W = Word;
    EXPECT_EQ(DirectCount, PlainCount) << std::string(W.begin(), W.end());
    EXPECT_EQ(BodyPositions(Direct), BodyPositions(Plain)) << std::string(W.begin(), W.end());
  }
  TSeDocList Alpha(nullptr, 4999);
  EXPECT_EQ(Alpha.ReadWord(Tables(), u"alpha"), int32_t(Ids.size()));
  TSeDocList Beta(nullptr, 4999);
  EXPECT_LT(Beta.ReadWord(Tables(), u"beta"), int32_t(Ids.size())) << "the lost slot ends it";
  EXPECT_GT(Beta.FCount, 0);
}

namespace {

using TBodies = std::map<uint32_t, std::vector<uint32_t>>;

void FillBodies(TSeDocList& List, const TBodies& Docs) {
  TBytes Stream;
  for (const auto& [Id, Positions] : Docs) {
    Stream.insert(Stream.end(),
                  {uint8_t(0x20 | (Id >> 24)), uint8_t(Id >> 16), uint8_t(Id >> 8), uint8_t(Id)});
    uint32_t Base = 0;
    for (uint32_t P : Positions) {
      Stream.push_back(uint8_t(0x80 | (P - Base)));
      Base = P;
    }
  }
  List.DecodeWord(nullptr, Stream.data(), uint32_t(Stream.size()));
  List.FIsDirty = true;
}

}  // namespace

TEST_F(TSeFastPathTest, KeepingNodesGivesTheSameWhicheverListIsSmaller) {
  // The list keeps its nodes that the source has (and, for near and precedence, whose
  // positions match); a smaller source is walked instead of the list.
  std::mt19937 Random(11);
  auto MakeDocs = [&](uint32_t Count, uint32_t Range) {
    TBodies Docs;
    while (Docs.size() < Count) {
      std::vector<uint32_t> P;
      for (uint32_t Pos = 1 + Random() % 5; Pos < 60 && P.size() < 4; Pos += 1 + Random() % 9)
        P.push_back(Pos);
      Docs[1 + Random() % Range] = P;
    }
    return Docs;
  };
  for (auto [ListSize, SourceSize] : {std::pair{3000u, 400u}, std::pair{400u, 3000u}}) {
    const TBodies ListDocs = MakeDocs(ListSize, 5000), SourceDocs = MakeDocs(SourceSize, 5000);
    for (int Op = 0; Op < 3; ++Op) {
      TSeDocList List(nullptr, 4999), Source(nullptr, 4999);
      FillBodies(List, ListDocs);
      FillBodies(Source, SourceDocs);
      std::set<uint32_t> Expected;
      for (const auto& [Id, A] : ListDocs) {
        const auto S = SourceDocs.find(Id);
        if (S == SourceDocs.end()) continue;
        bool bMatch = Op == 0;
        for (uint32_t a : A)
          for (uint32_t b : S->second)
            bMatch = bMatch || (Op == 1 && b == a + 2) ||
                     (Op == 2 && (a > b ? a - b : b - a) < 10);
        if (bMatch) Expected.insert(Id);
      }
      if (Op == 0) List.IntersectDocuments(Source);
      else if (Op == 1) List.PreceedsDocuments(Source, 2);
      else List.NearDocuments(Source, 10);
      std::set<uint32_t> Kept;
      for (const auto& [Id, Positions] : BodyPositions(List)) {
        Kept.insert(Id);
        EXPECT_EQ(Positions, ListDocs.at(Id)) << "the list keeps its own positions";
      }
      EXPECT_EQ(Kept, Expected) << "op " << Op << ", list " << ListSize << ", source "
                                << SourceSize;
      EXPECT_EQ(List.FCount, int32_t(Expected.size()));
      for (uint32_t Id : Expected) EXPECT_NE(List.FindNode(Id), nullptr);
      EXPECT_EQ(BodyPositions(Source).size(), SourceDocs.size()) << "the source is left as it was";
    }
  }
}
