#pragma once
#include <cstdint>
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
class TLumFixedHashTable {
 public:
  TLumFixedHashTable(TfLumHashFunction HashFunction, uint32_t HashSize, uint32_t KeySize,
                     uint32_t KeyOffset);
  TLumFixedHashTable(const TLumFixedHashTable&) = delete;
  TLumFixedHashTable& operator=(const TLumFixedHashTable&) = delete;

  // Chains the node at the end of its bucket; false (table unchanged) when a node with an
  // equal key is there already.
  bool Add(void* Node);
  // Unlinks the node with that key (its link becomes nullptr); false when none has it.
  bool Delete(const void* Key);
  // The node with that key, or nullptr. (The design's name for Find.)
  void* Vazo(const void* Key) const;
  // Iteration in bucket order, then chain order. The node returned may be deleted before the
  // next call: the iterator has already stepped past it.
  void* First();
  void* Next();
  // Empties every bucket; the nodes stay the caller's.
  void Clear();
  int32_t Count() const { return FCount; }

  TfLumHashFunction FHashFunction;
  uint32_t FHashSize;
  uint32_t FKeySize;
  uint32_t FKeyOffset;
  std::vector<TrLumFixedHashNode*> FHashBuckets;
  int32_t FCount = 0;
  uint32_t FNextBucket = 0;
  TrLumFixedHashNode* FNextNode = nullptr;

 private:
  const uint8_t* KeyOf(const TrLumFixedHashNode* Node) const {
    return reinterpret_cast<const uint8_t*>(Node) + FKeyOffset;
  }
  void* Advance();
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
  void* First();
  void* Next();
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
