/*
 * Holds the words met during an indexing run, with the posting bytes not yet written for each, in
 * memory drawn from pools. A node is allocated, initialised as a new or an existing word and added
 * to both a hash table, for look-ups, and a list, for ordered passes. Posting bytes are appended
 * at the tail of the node's chunk chain and drained from its head into word and slot rows, so they
 * leave in the order they came. Eviction takes a node out of the table at once, but its memory is
 * released only when the list is rebuilt.
 */
#include "ZuW/SeIndexDictionary.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Lum/LumException.h"

namespace {

// Being noreturn, it lets the switch functions below end without a return value.
[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

constexpr uint32_t ChunkSize(TeSeIndexDataType Type) {
  switch (Type) {
    case seIndexDataNewNode: return sizeof(TrSeIndexDataNewNode);
    case seIndexDataSmall: return sizeof(TrSeIndexDataSmall);
    default: return sizeof(TrSeIndexDataLarge);
  }
}

// The bucket of a word key. HashString folds each byte in rotated by its place only, so the
// keys of similar words (a few letters apart, the high bytes of their units zero) crowd into
// few buckets, and a first index spent a tenth of its indexing thread walking the chains. The
// two halves of the key are mixed by multiplication instead. Only the look-ups depend on it:
// nothing walks the table, so the order of the words written stays that of the node list.
uint32_t HashWordKey(const void* Key, uint32_t /*KeyLength*/, uint32_t HashSize) {
  // Must reduce exactly as BucketOf does, or look-ups with a precomputed hash would search the
  // wrong bucket.
  return TSeIndexDictionary::ReduceHash(
      TSeIndexDictionary::KeyHash(*static_cast<const TrSeWordKey*>(Key)), HashSize);
}

}  // namespace

// Each half gets its own multiplier, so swapping the halves changes the hash. Multiplication
// carries only upwards, so the shifts bring the high bits back down, where the remainder by the
// table size needs them.
uint64_t TSeIndexDictionary::KeyHash(const TrSeWordKey& Key) {
  static_assert(sizeof(TrSeWordKey) == 16);
  uint64_t Low, High;
  std::memcpy(&Low, &Key, 8);
  std::memcpy(&High, reinterpret_cast<const uint8_t*>(&Key) + 8, 8);
  uint64_t Hash = (Low * 0x9E3779B97F4A7C15ull) ^ (High * 0xC2B2AE3D27D4EB4Full);
  Hash ^= Hash >> 31;
  Hash *= 0xFF51AFD7ED558CCDull;
  Hash ^= Hash >> 33;
  return Hash;
}

TSeIndexDictionary::TSeIndexDictionary(uint32_t HashSize)
    : FHashSize(HashSize),
      FHashTable(HashWordKey, HashSize, sizeof(TrSeWordKey), offsetof(TrSeIndexNode, WordKey),
                 true) {
  FNodeList.reserve(HashSize);
}

TSeIndexDictionary::~TSeIndexDictionary() = default;

// These figures must equal the array lengths in the chunk structs: AddIndexData copies up to them
// without another check.
uint8_t TSeIndexDictionary::ChunkCapacity(TeSeIndexDataType Type) {
  switch (Type) {
    case seIndexDataNewNode: return 6;
    case seIndexDataSmall: return 18;
    case seIndexDataLarge: return 58;
  }
  AssertionFailure();
}

uint8_t* TSeIndexDictionary::ChunkBytes(TrSeIndexData* Chunk) {
  switch (Chunk->DataType) {
    case seIndexDataNewNode: return static_cast<TrSeIndexDataNewNode*>(Chunk)->Bytes;
    case seIndexDataSmall: return static_cast<TrSeIndexDataSmall*>(Chunk)->Bytes2;
    case seIndexDataLarge: return static_cast<TrSeIndexDataLarge*>(Chunk)->Bytes3;
  }
  AssertionFailure();
}

TrSeIndexData* TSeIndexDictionary::AllocChunk(TeSeIndexDataType Type) {
  auto* Chunk = static_cast<TrSeIndexData*>(FDataMemoryManager[Type].AllocMem(ChunkSize(Type)));
  Chunk->DataType = Type;
  return Chunk;
}

// The type picks the pool the chunk came from, so it must not change during the chunk's life.
void TSeIndexDictionary::FreeChunk(TrSeIndexData* Chunk) {
  if (Chunk->DataType > seIndexDataLarge) AssertionFailure();
  FDataMemoryManager[Chunk->DataType].FreeMem(Chunk);
}

TrSeIndexNode* TSeIndexDictionary::AllocNode() {
  return static_cast<TrSeIndexNode*>(FNodeMemoryManager.AllocMem(sizeof(TrSeIndexNode)));
}

// The table goes first because it refuses duplicates; a refused node never enters the list and is
// not freed here.
bool TSeIndexDictionary::AddNode(TrSeIndexNode* Node) {
  if (!FHashTable.Add(Node)) return false;
  FNodeList.push_back(Node);
  return true;
}

TrSeIndexNode* TSeIndexDictionary::FindNode(const TrSeWordKey& Key) const {
  return static_cast<TrSeIndexNode*>(FHashTable.Vazo(&Key));
}

// The first chunk starts empty, which DrainIndexData tolerates only because TotalDataBytes is
// still 0. The overflow pointer lives in that chunk, so it must be read before the chunk is
// drained or the node evicted.
void TSeIndexDictionary::InitNodeNewWord(TrSeIndexNode* Node, const TDbDataIndexWord& Word) {
  auto* First = static_cast<TrSeIndexDataNewNode*>(AllocChunk(seIndexDataNewNode));
  Node->DataHead = Node->DataTail = First;
  if (Word.WordOverflowChars > 0) {
    Node->WordOverflowChars = Word.WordOverflowChars;
    const uint32_t Units = Word.WordOverflowChars;
    // Two bytes per unit and two more: 74 units take 150 bytes.
    auto* Text = static_cast<char16_t*>(FWordMemoryManager.AllocMem(Units * 2 + 2));
    std::copy_n(Word.WordOverflow.begin(), std::min<size_t>(Units, Word.WordOverflow.size()),
                Text);
    First->WordOverflow = Text;
  }
  Node->SetState(seStateNewWord, true);
  Node->SlotType = seSlot1;
  Node->SlotInstance = 0;
}

void TSeIndexDictionary::InitNodeExistingWord(TrSeIndexNode* Node, const TDbDataIndexWord& Word,
                                              const TDbDataIndexSlot* LastSlot) {
  Node->WordId = Word.WordId;
  Node->SlotType = Word.SlotType;
  Node->WordOverflowChars = Word.WordOverflowChars;
  Node->SlotBytesUsed = 0;
  if (!LastSlot) {
    Node->SlotInstance = C_SeSlotInstanceBase[Word.SlotType];
    return;
  }
  if (LastSlot->SlotType() != Word.SlotType) AssertionFailure();
  // A slot with room is continued, a full one is followed by the next instance. In a 46-byte tier,
  // instance 100 with 40 bytes resumes there at 40; with 46 bytes, the node starts at 101 with 0
  // used.
  if (LastSlot->Data.BytesUsed < C_SeSlotDataSize[Word.SlotType]) {
    Node->SlotInstance = LastSlot->Instance;
    Node->SlotBytesUsed = LastSlot->Data.BytesUsed;
  } else {
    Node->SlotInstance = LastSlot->Instance + 1;
  }
}

// Fills the tail chunk, then links new ones. For a new word, 30 bytes go 6 into the first chunk,
// 18 into a small one and 6 into another small one.
void TSeIndexDictionary::AddIndexData(TrSeIndexNode* Node, uint32_t DocId, const uint8_t* Bytes,
                                      uint32_t Length, uint16_t MruCount) {
  if (Length == 0) return;
  // Added before chunks are chosen, so the incoming bytes count towards the 128 threshold.
  Node->TotalDataBytes += Length;
  Node->PrevDocId = DocId;
  Node->MruCount = MruCount;
  Node->SetState(seStateDataDirty, true);
  while (Length > 0) {
    TrSeIndexData* Tail = Node->DataTail;
    if (!Tail || Tail->BytesUsed >= ChunkCapacity(Tail->DataType)) {
      // Frequent words get larger chunks: fewer links per byte once a word holds much.
      TrSeIndexData* Chunk =
          AllocChunk(Node->TotalDataBytes >= 128 ? seIndexDataLarge : seIndexDataSmall);
      // No tail means the chain was drained completely, so the new chunk becomes the head as well.
      if (Tail) Tail->Next = Chunk;
      else Node->DataHead = Chunk;
      Node->DataTail = Tail = Chunk;
    }
    const uint32_t Room = ChunkCapacity(Tail->DataType) - Tail->BytesUsed;
    const uint32_t Count = std::min(Room, Length);
    std::memcpy(ChunkBytes(Tail) + Tail->BytesUsed, Bytes, Count);
    Tail->BytesUsed = static_cast<uint8_t>(Tail->BytesUsed + Count);
    Bytes += Count;
    Length -= Count;
  }
}

// A chunk may be drained over several calls, with DataOffset marking how far. With 18 bytes in the
// head and room for 10, the offset becomes 10 and the next call starts with the remaining 8.
uint32_t TSeIndexDictionary::DrainIndexData(TrSeIndexNode* Node, uint8_t* Target,
                                            uint32_t TargetSize) {
  if (Node->TotalDataBytes == 0) return 0;
  uint32_t Moved = 0;
  while (Node->DataHead && Moved < TargetSize) {
    TrSeIndexData* Head = Node->DataHead;
    if (Head->BytesUsed == 0 || Node->DataOffset >= Head->BytesUsed) AssertionFailure();
    const uint32_t Available = Head->BytesUsed - Node->DataOffset;
    const uint32_t Room = TargetSize - Moved;
    const uint8_t* From = ChunkBytes(Head) + Node->DataOffset;
    // Strictly less: on an exact fit the chunk is freed below, so the offset never reaches
    // BytesUsed, which the check above would reject.
    if (Room < Available) {
      std::memcpy(Target + Moved, From, Room);
      Node->DataOffset = static_cast<uint8_t>(Node->DataOffset + Room);
      Node->TotalDataBytes -= Room;
      Moved += Room;
      break;
    }
    std::memcpy(Target + Moved, From, Available);
    Node->TotalDataBytes -= Available;
    Moved += Available;
    Node->DataOffset = 0;
    Node->DataHead = Head->Next;
    // Otherwise AddIndexData would write into the freed chunk.
    if (!Node->DataHead) Node->DataTail = nullptr;
    FreeChunk(Head);
  }
  return Moved;
}

uint32_t TSeIndexDictionary::DrainIndexDataToWord(TrSeIndexNode* Node, TDbDataIndexWord& Word) {
  if (Node->TotalDataBytes == 0 || Word.BytesUsed >= Word.Bytes.Bytes.size()) return 0;
  const uint32_t Moved =
      DrainIndexData(Node, Word.Bytes.Bytes.data() + Word.BytesUsed,
                     static_cast<uint32_t>(Word.Bytes.Bytes.size()) - Word.BytesUsed);
  Word.BytesUsed = static_cast<uint8_t>(Word.BytesUsed + Moved);
  return Moved;
}

uint32_t TSeIndexDictionary::DrainIndexDataToSlot(TrSeIndexNode* Node, TDbDataIndexSlot& Slot) {
  const uint32_t Size = C_SeSlotDataSize[Slot.SlotType()];
  if (Node->TotalDataBytes == 0 || Slot.Data.BytesUsed >= Size) return 0;
  const uint32_t Moved =
      DrainIndexData(Node, Slot.Data.Bytes.data() + Slot.Data.BytesUsed, Size - Slot.Data.BytesUsed);
  Slot.Data.BytesUsed = static_cast<uint16_t>(Slot.Data.BytesUsed + Moved);
  return Moved;
}

// Comparing the pointer, not just the key, keeps a different node with the same key from being
// removed. Postings still pending are dropped with the chunks, so they must be drained beforehand.
bool TSeIndexDictionary::DeleteNode(TrSeIndexNode* Node) {
  if (FHashTable.Vazo(&Node->WordKey) != Node || !FHashTable.Delete(&Node->WordKey)) return false;
  Node->SetState(seStateDeletedFromCache, true);
  FNeedNodeListRebuild = true;
  for (TrSeIndexData* Chunk = Node->DataHead; Chunk;) {
    TrSeIndexData* Next = Chunk->Next;
    FreeChunk(Chunk);
    Chunk = Next;
  }
  Node->DataHead = Node->DataTail = nullptr;
  Node->TotalDataBytes = 0;
  Node->DataOffset = 0;
  return true;
}

// Keeps the order of the surviving nodes. Pointers to evicted nodes are invalid afterwards.
// Without an eviction since the last rebuild it returns at once, leaving the dirty flags as they
// are.
void TSeIndexDictionary::RebuildNodeList() {
  if (!FNeedNodeListRebuild) return;
  std::vector<TrSeIndexNode*> Kept;
  Kept.reserve(std::max<size_t>(FHashSize, FNodeList.size() * 3 / 2));
  for (TrSeIndexNode* Node : FNodeList) {
    if (Node->HasState(seStateDeletedFromCache)) {
      FNodeMemoryManager.FreeMem(Node);
      continue;
    }
    // A node drained completely becomes clean; one with bytes left over stays dirty.
    Node->SetState(seStateDataDirty, Node->TotalDataBytes > 0);
    Kept.push_back(Node);
  }
  FNodeList.swap(Kept);
  FNeedNodeListRebuild = false;
}

// Bytes are compared as unsigned values from the first on, so on a little-endian machine this is
// not the numeric order of the 16-bit units.
void TSeIndexDictionary::SortNodeList() {
  std::sort(FNodeList.begin(), FNodeList.end(), [](const TrSeIndexNode* A, const TrSeIndexNode* B) {
    return std::memcmp(&A->WordKey, &B->WordKey, sizeof(TrSeWordKey)) < 0;
  });
}

int64_t TSeIndexDictionary::GetWordMemUsed() const {
  return FNodeMemoryManager.GetMemUsed() + FWordMemoryManager.GetMemUsed();
}

int64_t TSeIndexDictionary::GetDataMemUsed() const {
  int64_t Used = 0;
  for (const TLumFixedMemoryManager& M : FDataMemoryManager) Used += M.GetMemUsed();
  return Used;
}

int64_t TSeIndexDictionary::MaxMemGrowth(uint64_t Words, uint64_t Bytes, uint64_t OverflowWords,
                                         uint64_t OverflowUnits) {
  auto Rounded = [](uint64_t Size) {
    return (Size + C_LumMemAlignment - 1) / C_LumMemAlignment * C_LumMemAlignment;
  };
  // A word's chunks after its first each take at least the smallest capacity but the last.
  const uint64_t Chunks = Bytes / ChunkCapacity(seIndexDataSmall) + Words;
  // Chunks are counted by the small capacity but charged at the large size, which covers either
  // choice. For 2 words and 100 bytes that is 100 / 18 + 2 = 7 chunks.
  const uint64_t Grown =
      Words * (Rounded(sizeof(TrSeIndexNode)) + Rounded(ChunkSize(seIndexDataNewNode))) +
      Chunks * Rounded(ChunkSize(seIndexDataLarge)) + OverflowUnits * 2 +
      OverflowWords * (2 + C_LumMemAlignment);
  return static_cast<int64_t>(2 * Grown);
}
