// The indexer's word cache: pending postings in chunks, drained into word and slot rows.
#include "ZuW/SeIndexDictionary.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Lum/LumException.h"

namespace {

// Builds a word the way a newly met one enters the cache. The key is copied in before AddNode,
// because the table files and compares nodes by it. InitNodeNewWord then sets the node up as a new
// word, whose first data goes to a chunk of type seIndexDataNewNode; nodes that skip this step, as
// in the chunk growth test, get no such chunk.
TrSeIndexNode* NewWord(TSeIndexDictionary& Dictionary, const std::u16string& Word) {
  TDbDataIndexWord Row;
  Row.BuildWordKeyFull(Word.data(), static_cast<int>(Word.size()));
  TrSeIndexNode* Node = Dictionary.AllocNode();
  Node->WordKey = Row.WordKey;
  EXPECT_TRUE(Dictionary.AddNode(Node));
  Dictionary.InitNodeNewWord(Node, Row);
  return Node;
}

// Byte i holds i + 1, so a drained value tells which position of the input it came from. This
// holds up to 255 bytes, after which the values wrap.
std::vector<uint8_t> Bytes(size_t Count) {
  std::vector<uint8_t> B(Count);
  std::iota(B.begin(), B.end(), uint8_t(1));
  return B;
}

}  // namespace

TEST(SeIndexDictionary, NewWordFillsItsInlineChunkFirst) {
  TSeIndexDictionary Dictionary(101);
  TrSeIndexNode* Node = NewWord(Dictionary, u"report");
  const auto Data = Bytes(10);
  // The 10 bytes split 6 and 4: the first chunk takes as many as the word row can hold, and the
  // rest opens a small chunk.
  Dictionary.AddIndexData(Node, 5, Data.data(), 10, 1);
  EXPECT_EQ(Node->DataHead->DataType, seIndexDataNewNode);
  EXPECT_EQ(Node->DataTail->DataType, seIndexDataSmall);
  EXPECT_EQ(Node->DataTail->BytesUsed, 4);

  TDbDataIndexWord Row;
  // The drain fills the row with the 6 oldest bytes, values 1 to 6, and leaves 4 pending in the
  // tail chunk.
  EXPECT_EQ(Dictionary.DrainIndexDataToWord(Node, Row), 6u);
  EXPECT_EQ(Row.BytesUsed, 6);
  EXPECT_EQ(Row.Bytes.Bytes[5], 6);
  EXPECT_EQ(Node->DataHead, Node->DataTail) << "the first chunk is freed";
  EXPECT_EQ(Node->TotalDataBytes, 4u);
}

TEST(SeIndexDictionary, ChunksGrowWithTheWordAndDrainAcrossThem) {
  TSeIndexDictionary Dictionary(101);
  // This node skips InitNodeNewWord, so AddIndexData picks the chunk type itself: 200 bytes at
  // once go into large chunks only.
  TrSeIndexNode* Big = Dictionary.AllocNode();
  Big->WordKey.Word[0] = u'x';
  ASSERT_TRUE(Dictionary.AddNode(Big));
  const auto Data = Bytes(200);
  Dictionary.AddIndexData(Big, 1, Data.data(), 200, 1);
  for (TrSeIndexData* C = Big->DataHead; C; C = C->Next) EXPECT_EQ(C->DataType, seIndexDataLarge);

  TrSeIndexNode* Node = Dictionary.AllocNode();
  Node->WordKey.Word[0] = u'y';
  ASSERT_TRUE(Dictionary.AddNode(Node));
  Dictionary.AddIndexData(Node, 1, Data.data(), 100, 1);
  TDbDataIndexSlot Slot;
  Slot.SetSlotType(seSlot1);
  // A seSlot1 row takes 46 of the 100 bytes. That point falls inside a chunk, so DataOffset has to
  // remember where the next drain resumes.
  EXPECT_EQ(Dictionary.DrainIndexDataToSlot(Node, Slot), 46u);
  EXPECT_EQ(Node->TotalDataBytes, 54u);
  EXPECT_NE(Node->DataOffset, 0) << "the head chunk is partly drained";
  std::vector<uint8_t> Rest(54);
  // The limit of 100 is more than what is pending. The drain must stop at the 54 bytes left, which
  // is also all that Rest has room for. They are the values 47 to 100.
  EXPECT_EQ(Dictionary.DrainIndexData(Node, Rest.data(), 100), 54u);
  EXPECT_EQ(Rest.front(), 47);
  EXPECT_EQ(Rest.back(), 100) << "oldest first, in order";
  EXPECT_EQ(Node->DataHead, nullptr);
}

TEST(SeIndexDictionary, EvictionAndRebuild) {
  TSeIndexDictionary Dictionary(101);
  TrSeIndexNode* Node = NewWord(Dictionary, u"gone");
  TrSeIndexNode* Kept = NewWord(Dictionary, u"kept");
  const auto Data = Bytes(3);
  Dictionary.AddIndexData(Kept, 1, Data.data(), 3, 1);
  const int64_t Before = Dictionary.GetDataMemUsed();
  // No data was added to this word, yet deleting it lowers the memory count, since its first chunk
  // is already counted.
  EXPECT_TRUE(Dictionary.DeleteNode(Node));
  EXPECT_FALSE(Dictionary.DeleteNode(Node));
  EXPECT_LT(Dictionary.GetDataMemUsed(), Before) << "freed chunks stop counting at once";
  // Deletion leaves the entry in FNodeList, so the list may be longer than the set of live words
  // until RebuildNodeList compacts it.
  EXPECT_EQ(Dictionary.FNodeList.size(), 2u);
  Dictionary.RebuildNodeList();
  ASSERT_EQ(Dictionary.FNodeList.size(), 1u);
  EXPECT_EQ(Dictionary.FNodeList[0], Kept);
  EXPECT_TRUE(Kept->HasState(seStateDataDirty));
  EXPECT_EQ(Dictionary.FindNode(Kept->WordKey), Kept);

  // The argument is the highest id in use, so the first id handed out is one above it.
  Dictionary.InitHighWordId(0);
  EXPECT_EQ(Dictionary.NextWordId(), 1);
}

TEST(SeIndexDictionary, ExistingWordContinuesItsLastSlot) {
  TSeIndexDictionary Dictionary(101);
  TDbDataIndexWord Word;
  Word.WordId = 7;
  Word.SlotType = seSlot2;
  TDbDataIndexSlot Slot;
  Slot.SetSlotType(seSlot2);
  Slot.Instance = 204;
  Slot.Data.BytesUsed = 100;
  TrSeIndexNode* Node = Dictionary.AllocNode();
  // The node is never added to the table: InitNodeExistingWord works on the node alone and may be
  // repeated on it, each call replacing the slot position set before.
  Dictionary.InitNodeExistingWord(Node, Word, &Slot);
  EXPECT_EQ(Node->SlotInstance, 204u);
  EXPECT_EQ(Node->SlotBytesUsed, 100);
  // The slot row still says instance 204, but with 241 bytes used it has no room, so writing goes
  // on at 205 from byte 0.
  Slot.Data.BytesUsed = 241;
  Dictionary.InitNodeExistingWord(Node, Word, &Slot);
  EXPECT_EQ(Node->SlotInstance, 205u) << "a full slot is followed by the next";
  EXPECT_EQ(Node->SlotBytesUsed, 0);
  // With no slot row yet, a seSlot2 word starts at instance 200, the first of its tier.
  Dictionary.InitNodeExistingWord(Node, Word, nullptr);
  EXPECT_EQ(Node->SlotInstance, 200u);
  // The word row says seSlot2, so a last slot of another tier contradicts it and is refused with
  // an exception.
  Slot.SetSlotType(seSlot1);
  EXPECT_THROW(Dictionary.InitNodeExistingWord(Node, Word, &Slot), ELumException);
}

TEST(SeIndexDictionary, FindsEveryWordAmongManyAlikeAsTheTableGrows) {
  // Words a letter or a number apart, short and long (a long key ends in its CRC), far more
  // than the buckets the dictionary starts with: each is found as itself, a word added twice
  // is refused, and evicted words are gone while their neighbours stay.
  TSeIndexDictionary Dictionary(7);
  std::vector<std::u16string> Words;
  for (int I = 0; I < 3000; ++I) {
    const std::u16string N(std::u16string(u"abcdefghij").substr(0, size_t(I % 10) + 1));
    Words.push_back(N + static_cast<char16_t>(u'a' + I % 26) +
                    static_cast<char16_t>(u'0' + I / 26 % 10) +
                    static_cast<char16_t>(u'k' + I / 260));
  }
  // The pointers are kept while the table grows, so growth must relink nodes and never move them.
  std::vector<TrSeIndexNode*> Nodes;
  for (const std::u16string& W : Words) Nodes.push_back(NewWord(Dictionary, W));
  ASSERT_EQ(Dictionary.GetCount(), 3000);
  for (size_t I = 0; I < Words.size(); ++I) {
    TDbDataIndexWord Row;
    Row.BuildWordKeyFull(Words[I].data(), static_cast<int>(Words[I].size()));
    ASSERT_EQ(Dictionary.FindNode(Row.WordKey), Nodes[I]) << I;
    TrSeIndexNode* Twin = Dictionary.AllocNode();
    Twin->WordKey = Row.WordKey;
    EXPECT_FALSE(Dictionary.AddNode(Twin)) << I;
  }
  for (size_t I = 0; I < Nodes.size(); I += 2) EXPECT_TRUE(Dictionary.DeleteNode(Nodes[I]));
  // The key of a deleted node is still read here, so a node's memory must outlive DeleteNode.
  for (size_t I = 0; I < Nodes.size(); ++I)
    EXPECT_EQ(Dictionary.FindNode(Nodes[I]->WordKey), I % 2 ? Nodes[I] : nullptr) << I;
  EXPECT_EQ(Dictionary.GetCount(), 1500);
}

TEST(SeIndexDictionary, ALookUpByAHashMadeBeforehandFindsWhatTheKeyFindsAsTheTableGrows) {
  // The indexer looks words up by hashes made on the reading threads, while its table grows
  // under them: the bucket a hash names must be the one the key's own look-up walks, at every
  // size. Asking for buckets ahead changes nothing, even before the table has any.
  TSeIndexDictionary Dictionary(7);
  std::vector<TDbDataIndexWord> Rows(2000);
  for (size_t I = 0; I < Rows.size(); ++I) {
    const std::u16string Word = u"w" + std::u16string(I % 13 + 1, u'q') +
                                static_cast<char16_t>(u'a' + I % 26) +
                                static_cast<char16_t>(u'0' + I / 26 % 10) +
                                static_cast<char16_t>(u'k' + I / 260);
    Rows[I].BuildWordKeyFull(Word.data(), static_cast<int>(Word.size()));
  }
  // KeyHash is static and takes only the key, so a hash does not depend on the table's size and
  // stays valid when the table grows.
  const uint64_t FirstHash = TSeIndexDictionary::KeyHash(Rows[0].WordKey);
  Dictionary.Prefetch(FirstHash, 0);
  Dictionary.Prefetch(FirstHash, 1);
  // A look-up in a dictionary without words must simply miss.
  EXPECT_EQ(Dictionary.FindNode(Rows[0].WordKey, FirstHash), nullptr);
  std::vector<TrSeIndexNode*> Nodes;
  for (size_t I = 0; I < Rows.size(); ++I) {
    const uint64_t Hash = TSeIndexDictionary::KeyHash(Rows[I].WordKey);
    Dictionary.Prefetch(Hash, 0);
    Dictionary.Prefetch(Hash, 1);
    ASSERT_EQ(Dictionary.FindNode(Rows[I].WordKey, Hash), nullptr) << I;
    TrSeIndexNode* Node = Dictionary.AllocNode();
    Node->WordKey = Rows[I].WordKey;
    ASSERT_TRUE(Dictionary.AddNode(Node)) << I;
    Nodes.push_back(Node);
    // Every word so far, at the table's size now.
    if (I % 97 != 0 && I + 1 != Rows.size()) continue;
    // Checking all earlier words after each add would take about two million look-ups. Doing it at
    // every 97th word and after the last needs about 22,000 and still meets the table at many fill
    // levels.
    for (size_t J = 0; J <= I; ++J) {
      const uint64_t Earlier = TSeIndexDictionary::KeyHash(Rows[J].WordKey);
      ASSERT_EQ(Dictionary.FindNode(Rows[J].WordKey, Earlier), Nodes[J]) << J << " of " << I + 1;
    }
  }
  // Without growth the bucket count would never change, and the checks above would not show that a
  // hash keeps naming the right bucket.
  EXPECT_GT(Dictionary.FHashTable.FHashSize, 7u) << "the table grew";
}
