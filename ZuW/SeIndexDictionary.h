#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "Lum/LumMemoryManager.h"
#include "Lum/LumSet.h"
#include "ZuS/Db/DbData.h"
#include "ZuW/LumFastHashTable.h"
#include "ZuW/SeGlobal.h"

enum TeSeIndexNodeState : uint8_t {
  seStateNewWord = 0,           // not in the word tables yet
  seStateDataDirty = 1,         // postings added since the node list was last rebuilt
  seStateDeletedFromCache = 2,  // evicted; freed at the next list rebuild
};
using TteSeIndexNodeStates = TLumSet<TeSeIndexNodeState, 3>;

enum TeSeIndexDataType : uint8_t {
  seIndexDataNewNode = 0,  // a new word's first chunk: the 6 bytes its word row holds inline
  seIndexDataSmall = 1,
  seIndexDataLarge = 2,
};

// A chunk of pending posting bytes. The three kinds share this head; the bytes follow it.
struct TrSeIndexData {
  TrSeIndexData* Next;
  uint8_t BytesUsed;
  TeSeIndexDataType DataType;
};
struct TrSeIndexDataNewNode : TrSeIndexData {
  uint8_t Bytes[6];
  const char16_t* WordOverflow;  // the overflow units of a long new word (nullptr otherwise)
};
struct TrSeIndexDataSmall : TrSeIndexData {
  uint8_t Bytes2[18];
};
struct TrSeIndexDataLarge : TrSeIndexData {
  uint8_t Bytes3[58];
};

// A word met in the run: its place in the index and the postings not yet written.
struct TrSeIndexNode {
  TrLumFixedHashNode HashNode;
  TrSeWordKey WordKey;
  int32_t WordId;
  uint32_t PrevDocId;
  uint32_t TotalDataBytes;
  TrSeIndexData* DataHead;
  TrSeIndexData* DataTail;
  uint32_t SlotInstance;
  uint16_t SlotBytesUsed;
  uint16_t MruCount;
  uint8_t DataOffset;
  uint8_t WordOverflowChars;
  TeSeSlotType SlotType;
  uint8_t States;  // bits of TeSeIndexNodeState

  bool HasState(TeSeIndexNodeState S) const { return (States >> S) & 1; }
  void SetState(TeSeIndexNodeState S, bool bOn) {
    States = static_cast<uint8_t>(bOn ? States | (1u << S) : States & ~(1u << S));
  }
};

// The indexer's cache of words during one run: each word's identity in the index and the
// posting bytes encoded since it was last written, in a chain of small chunks. The flush
// drains those bytes into the word and slot rows and evicts words not used for long.
// Not locked: it belongs to the word-index worker during one run.
class TSeIndexDictionary {
 public:
  explicit TSeIndexDictionary(uint32_t HashSize);
  ~TSeIndexDictionary();
  TSeIndexDictionary(const TSeIndexDictionary&) = delete;
  TSeIndexDictionary& operator=(const TSeIndexDictionary&) = delete;

  // Posting bytes a chunk of the type holds.
  static uint8_t ChunkCapacity(TeSeIndexDataType Type);

  // A zero-filled node, not yet in the table.
  TrSeIndexNode* AllocNode();
  // Into the table and the node list; false for a key the table holds already.
  bool AddNode(TrSeIndexNode* Node);
  TrSeIndexNode* FindNode(const TrSeWordKey& Key) const;
  // The hash of a word key that places it in the table (any thread): a caller that has it
  // beforehand looks the key up without hashing it again.
  static uint64_t KeyHash(const TrSeWordKey& Key);
  // A hash's bucket among HashSize (the table's hash function reduces the same way).
  static uint32_t ReduceHash(uint64_t Hash, uint32_t HashSize) {
    return static_cast<uint32_t>(Hash % HashSize);
  }
  TrSeIndexNode* FindNode(const TrSeWordKey& Key, uint64_t Hash) const {
    return static_cast<TrSeIndexNode*>(FHashTable.VazoInBucket(BucketOf(Hash), &Key));
  }
  // A look-up of the key of Hash is coming: its bucket's entry (Stage 0), or the node chained
  // first there (Stage 1, the entry asked for earlier), is asked into the caches. Every word
  // of a document is looked up, each at a node of its own, nearly always a cache miss: asked
  // for a few words ahead, the misses overlap instead of following one another.
  void Prefetch(uint64_t Hash, int Stage) const {
    if (Stage == 0)
      FHashTable.PrefetchBucket(BucketOf(Hash));
    else
      FHashTable.PrefetchChain(BucketOf(Hash));
  }
  int32_t GetCount() const { return FHashTable.Count(); }

  // A word not in the index yet (Word built in full form): first chunk of the new-node kind,
  // the overflow copied for a long word, tier 1, instance 0.
  void InitNodeNewWord(TrSeIndexNode* Node, const TDbDataIndexWord& Word);
  // A word read from the index, with its last slot of the word's tier (nullptr: none yet).
  // A slot of another tier is a programming error.
  void InitNodeExistingWord(TrSeIndexNode* Node, const TDbDataIndexWord& Word,
                            const TDbDataIndexSlot* LastSlot);

  void AddIndexData(TrSeIndexNode* Node, uint32_t DocId, const uint8_t* Bytes, uint32_t Length,
                    uint16_t MruCount);
  // Moves pending bytes, oldest first, into Target (at most TargetSize); returns how many.
  uint32_t DrainIndexData(TrSeIndexNode* Node, uint8_t* Target, uint32_t TargetSize);
  // Behind the inline bytes the word row already uses (6 at most).
  uint32_t DrainIndexDataToWord(TrSeIndexNode* Node, TDbDataIndexWord& Word);
  // Behind the bytes the slot row already uses (its tier's size at most).
  uint32_t DrainIndexDataToSlot(TrSeIndexNode* Node, TDbDataIndexSlot& Slot);

  // Evicts the node: out of the table, its chunks freed; it stays in the node list until
  // RebuildNodeList. False when the table did not hold it.
  bool DeleteNode(TrSeIndexNode* Node);
  void RebuildNodeList();
  // By word key, byte by byte.
  void SortNodeList();

  void InitHighWordId(int32_t Id) { FHighWordId = Id; }
  int32_t NextWordId() { return ++FHighWordId; }
  // Releases every overflow text of the new words (once they are written).
  void FreeWordOverflowMemory() { FWordMemoryManager.Clear(); }

  int64_t GetWordMemUsed() const;
  int64_t GetDataMemUsed() const;
  int64_t GetMemUsed() const { return GetWordMemUsed() + GetDataMemUsed(); }
  // The most GetMemUsed can grow by while Words words are added with Bytes posting bytes in
  // all, OverflowWords of them long words with OverflowUnits overflow units in all: each word
  // perhaps new (a node and its first chunk, and its overflow), each word's bytes in chunks
  // of the smallest kind, and every allocation perhaps the first of a block, whose
  // predecessor's unused end then counts as used.
  static int64_t MaxMemGrowth(uint64_t Words, uint64_t Bytes, uint64_t OverflowWords,
                              uint64_t OverflowUnits);

  uint32_t FHashSize;
  TLumFixedHashTable FHashTable;
  std::vector<TrSeIndexNode*> FNodeList;
  TLumFixedMemoryManager FNodeMemoryManager;
  std::array<TLumFixedMemoryManager, 3> FDataMemoryManager;
  TLumOneWayMemoryManager FWordMemoryManager;
  int32_t FHighWordId = 0;
  bool FNeedNodeListRebuild = false;

 private:
  // The bucket of a key's hash in the table as it is now (its hash function reduces the same).
  uint32_t BucketOf(uint64_t Hash) const { return ReduceHash(Hash, FHashTable.FHashSize); }
  uint8_t* ChunkBytes(TrSeIndexData* Chunk);
  TrSeIndexData* AllocChunk(TeSeIndexDataType Type);
  void FreeChunk(TrSeIndexData* Chunk);
};
