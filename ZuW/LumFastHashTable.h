#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

// Chained hash tables over nodes that the caller allocates and owns (from its block
// allocators): the table never allocates or frees a node, so adding and removing words or
// documents costs no heap call. A node begins with its chain link; the caller's record goes on
// behind it, the key at a fixed offset. Not locked: a table belongs to one thread at a time.

// The bucket of a key: (key, key length in bytes, bucket count) -> 0 .. bucket count - 1.
using TfLumHashFunction = uint32_t (*)(const void* Key, uint32_t KeyLength, uint32_t HashSize);

// The first four key bytes as an unsigned little-endian integer, modulo the bucket count.
uint32_t HashCardinal(const void* Key, uint32_t KeyLength, uint32_t HashSize);
// Key byte i rotated left by i mod 64 bits into a 64-bit exclusive-or accumulator, modulo the
// bucket count. "abc" gives 297 before the modulo; an empty key 0.
uint32_t HashString(const void* Key, uint32_t KeyLength, uint32_t HashSize);

struct TrLumFixedHashNode {
  TrLumFixedHashNode* NextNode;
};

// Keys of one length, compared byte for byte.
//
// A growing table (bGrows) rehashes into about four times as many buckets whenever it holds
// more than twice as many nodes as buckets, so that chains stay short however many documents a
// search finds; a table made without it keeps its bucket count for ever. A table never rehashes
// while a walk is under way (from a First that found a node until First or Next answers
// nullptr, or Clear): the walk would see nodes twice or not at all. A walk given up half way
// only postpones the growth to the next completed walk or Clear.
class TLumFixedHashTable {
 public:
  TLumFixedHashTable(TfLumHashFunction HashFunction, uint32_t HashSize, uint32_t KeySize,
                     uint32_t KeyOffset, bool bGrows = false);
  ~TLumFixedHashTable();
  TLumFixedHashTable(const TLumFixedHashTable&) = delete;
  TLumFixedHashTable& operator=(const TLumFixedHashTable&) = delete;

  // Chains the node at the end of its bucket; false (table unchanged) when a node with an
  // equal key is there already.
  bool Add(void* Node);
  // Adds a node whose key the table surely lacks (the caller knows it), first in its bucket,
  // without looking at the bucket's other nodes: a list of tens of thousands of documents read
  // in ascending order spends much of its time in those looks. A key that is there already
  // breaks the table.
  void AddNew(void* Node);
  // Unlinks the node with that key (its link becomes nullptr); false when none has it.
  bool Delete(const void* Key);
  // The node with that key, or nullptr. (The design's name for Find.)
  void* Vazo(const void* Key) const {
    if (FHashBuckets.empty()) return nullptr;
    const uint8_t* KeyBytes = static_cast<const uint8_t*>(Key);
    for (TrLumFixedHashNode* Node = FHashBuckets[BucketOf(Key)]; Node; Node = Node->NextNode)
      if (KeyEquals(KeyOf(Node), KeyBytes)) return Node;
    return nullptr;
  }
  // The same for a caller that knows the key's bucket (a hash it computed beforehand, reduced
  // to the current FHashSize exactly as the table's hash function reduces it).
  void* VazoInBucket(uint32_t Bucket, const void* Key) const {
    if (FHashBuckets.empty()) return nullptr;
    const uint8_t* KeyBytes = static_cast<const uint8_t*>(Key);
    for (TrLumFixedHashNode* Node = FHashBuckets[Bucket]; Node; Node = Node->NextNode)
      if (KeyEquals(KeyOf(Node), KeyBytes)) return Node;
    return nullptr;
  }
  // Hints for a caller that looks many keys up one after the other, each of them likely to
  // miss the processor's caches: asks for the bucket's entry, or for the first node chained
  // there (the entry itself then read), so that a look-up a few keys later finds them in the
  // caches. Nothing else happens; a bucket past the end is ignored.
  void PrefetchBucket(uint32_t Bucket) const {
    if (Bucket < FHashBuckets.size()) __builtin_prefetch(&FHashBuckets[Bucket]);
  }
  void PrefetchChain(uint32_t Bucket) const {
    if (Bucket >= FHashBuckets.size()) return;
    if (const TrLumFixedHashNode* Node = FHashBuckets[Bucket]) __builtin_prefetch(KeyOf(Node));
  }
  // Iteration in bucket order, then chain order. The node returned may be deleted before the
  // next call: the iterator has already stepped past it.
  void* First();
  void* Next();
  // Empties every bucket; the nodes stay the caller's. A grown table keeps its buckets.
  void Clear();
  int32_t Count() const { return FCount; }
  // A growing table about to receive about Count nodes in all takes its final bucket count at
  // once instead of rehashing on the way. Nothing happens during a walk, for a table that does
  // not grow, or when the table is large enough.
  void Reserve(uint32_t Count);
  // Exchanges the whole contents (buckets, nodes, walk) of two tables of the same hash
  // function, key size and key offset.
  void Swap(TLumFixedHashTable& Other);

  TfLumHashFunction FHashFunction;
  uint32_t FHashSize;
  uint32_t FKeySize;
  uint32_t FKeyOffset;
  // FHashSize buckets, allocated by the first add (empty until then): a search makes several
  // lists that never hold a node (those that hold their documents as ids), and each bucket
  // array would be fresh memory written for nothing.
  std::vector<TrLumFixedHashNode*> FHashBuckets;
  int32_t FCount = 0;
  uint32_t FNextBucket = 0;
  TrLumFixedHashNode* FNextNode = nullptr;
  bool FGrows;
  bool FWalking = false;

 private:
  const uint8_t* KeyOf(const TrLumFixedHashNode* Node) const {
    return reinterpret_cast<const uint8_t*>(Node) + FKeyOffset;
  }
  static uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // Document and result tables hash by HashCardinal: computed here, without the call through
  // the pointer, as it is once per node looked up.
  uint32_t BucketOf(const void* Key) const {
    if (FHashFunction == HashCardinal && FKeySize >= 4)
      return LoadU32(static_cast<const uint8_t*>(Key)) % FHashSize;
    return FHashFunction(Key, FKeySize, FHashSize);
  }
  // The keys of the search's tables are 4 bytes (documents) or 6 (message and attachment), the
  // word index's dictionary's 16 (word keys): compared as integers, not through memcmp.
  bool KeyEquals(const uint8_t* A, const uint8_t* B) const {
    switch (FKeySize) {
      case 4: return LoadU32(A) == LoadU32(B);
      case 6: return LoadU32(A) == LoadU32(B) && A[4] == B[4] && A[5] == B[5];
      case 16: {  // the word index's word keys
        uint64_t A0, A1, B0, B1;
        std::memcpy(&A0, A, 8);
        std::memcpy(&A1, A + 8, 8);
        std::memcpy(&B0, B, 8);
        std::memcpy(&B1, B + 8, 8);
        return ((A0 ^ B0) | (A1 ^ B1)) == 0;
      }
      default: return std::memcmp(A, B, FKeySize) == 0;
    }
  }
  void* Advance();
  void Grow();
  void Rehash(uint32_t NewSize);
  // The buckets, allocated when still empty.
  std::vector<TrLumFixedHashNode*>& Buckets() {
    if (FHashBuckets.empty()) AllocateBuckets();
    return FHashBuckets;
  }
  void AllocateBuckets();
};

// A node of the variable table: its link, then the key's length in bytes (written by Add).
struct TrLumVariableHashNode {
  TrLumVariableHashNode* NextNode;
  uint32_t KeyLength;
};

// Keys of any length: two keys are equal when their lengths and bytes are, so a key that is a
// prefix of another is a different key.
class TLumVariableHashTable {
 public:
  TLumVariableHashTable(TfLumHashFunction HashFunction, uint32_t HashSize, uint32_t KeyOffset);
  TLumVariableHashTable(const TLumVariableHashTable&) = delete;
  TLumVariableHashTable& operator=(const TLumVariableHashTable&) = delete;

  // Stores KeyLength in the node, then as TLumFixedHashTable::Add.
  bool Add(void* Node, uint32_t KeyLength);
  bool Delete(const void* Key, uint32_t KeyLength);
  void* Vazo(const void* Key, uint32_t KeyLength) const;
  // For a caller that looks a key up and adds it when it is missing, hashing it once: the
  // key's bucket, the look-up in it, and the add of a node whose key VazoInBucket has just not
  // found there (no add or delete since), chained where Add would chain it.
  uint32_t BucketOf(const void* Key, uint32_t KeyLength) const {
    return FHashFunction(Key, KeyLength, FHashSize);
  }
  void* VazoInBucket(uint32_t Bucket, const void* Key, uint32_t KeyLength) const;
  void AddMissing(uint32_t Bucket, void* Node, uint32_t KeyLength);
  void* First();
  void* Next();
  // Empties every bucket; the nodes stay the caller's.
  void Clear();
  int32_t Count() const { return FCount; }

  TfLumHashFunction FHashFunction;
  uint32_t FHashSize;
  uint32_t FKeyOffset;
  std::vector<TrLumVariableHashNode*> FHashBuckets;
  int32_t FCount = 0;
  uint32_t FNextBucket = 0;
  TrLumVariableHashNode* FNextNode = nullptr;

 private:
  const uint8_t* KeyOf(const TrLumVariableHashNode* Node) const {
    return reinterpret_cast<const uint8_t*>(Node) + FKeyOffset;
  }
  bool Matches(const TrLumVariableHashNode* Node, const void* Key, uint32_t KeyLength) const;
  void* Advance();
};
