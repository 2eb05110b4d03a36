#include "ZuW/LumFastHashTable.h"

#include <bit>
#include <cstring>

uint32_t HashCardinal(const void* Key, uint32_t /*KeyLength*/, uint32_t HashSize) {
  const uint8_t* p = static_cast<const uint8_t*>(Key);
  const uint32_t Value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                         uint32_t(p[3]) << 24;
  return Value % HashSize;
}

uint32_t HashString(const void* Key, uint32_t KeyLength, uint32_t HashSize) {
  const uint8_t* p = static_cast<const uint8_t*>(Key);
  uint64_t Accumulator = 0;
  for (uint32_t i = 0; i < KeyLength; ++i)
    Accumulator ^= std::rotl(static_cast<uint64_t>(p[i]), static_cast<int>(i % 64));
  return static_cast<uint32_t>(Accumulator % HashSize);
}

// ---- TLumFixedHashTable -------------------------------------------------------------------

TLumFixedHashTable::TLumFixedHashTable(TfLumHashFunction HashFunction, uint32_t HashSize,
                                       uint32_t KeySize, uint32_t KeyOffset)
    : FHashFunction(HashFunction),
      FHashSize(HashSize),
      FKeySize(KeySize),
      FKeyOffset(KeyOffset),
      FHashBuckets(HashSize, nullptr) {}

bool TLumFixedHashTable::Add(void* Node) {
  auto* New = static_cast<TrLumFixedHashNode*>(Node);
  const uint8_t* Key = KeyOf(New);
  TrLumFixedHashNode** Link = &FHashBuckets[FHashFunction(Key, FKeySize, FHashSize)];
  for (; *Link; Link = &(*Link)->NextNode)
    if (std::memcmp(KeyOf(*Link), Key, FKeySize) == 0) return false;
  New->NextNode = nullptr;
  *Link = New;
  ++FCount;
  return true;
}

bool TLumFixedHashTable::Delete(const void* Key) {
  TrLumFixedHashNode** Link = &FHashBuckets[FHashFunction(Key, FKeySize, FHashSize)];
  for (; *Link; Link = &(*Link)->NextNode) {
    if (std::memcmp(KeyOf(*Link), Key, FKeySize) != 0) continue;
    TrLumFixedHashNode* Found = *Link;
    if (FNextNode == Found) FNextNode = Found->NextNode;
    *Link = Found->NextNode;
    Found->NextNode = nullptr;
    --FCount;
    return true;
  }
  return false;
}

void* TLumFixedHashTable::Vazo(const void* Key) const {
  for (TrLumFixedHashNode* Node = FHashBuckets[FHashFunction(Key, FKeySize, FHashSize)]; Node;
       Node = Node->NextNode)
    if (std::memcmp(KeyOf(Node), Key, FKeySize) == 0) return Node;
  return nullptr;
}

void* TLumFixedHashTable::Advance() {
  while (!FNextNode && FNextBucket < FHashSize) FNextNode = FHashBuckets[FNextBucket++];
  TrLumFixedHashNode* Current = FNextNode;
  if (Current) FNextNode = Current->NextNode;
  return Current;
}

void* TLumFixedHashTable::First() {
  FNextBucket = 0;
  FNextNode = nullptr;
  return Advance();
}

void* TLumFixedHashTable::Next() { return Advance(); }

void TLumFixedHashTable::Clear() {
  std::fill(FHashBuckets.begin(), FHashBuckets.end(), nullptr);
  FCount = 0;
  FNextBucket = FHashSize;
  FNextNode = nullptr;
}

// ---- TLumVariableHashTable ----------------------------------------------------------------

TLumVariableHashTable::TLumVariableHashTable(TfLumHashFunction HashFunction, uint32_t HashSize,
                                             uint32_t KeyOffset)
    : FHashFunction(HashFunction),
      FHashSize(HashSize),
      FKeyOffset(KeyOffset),
      FHashBuckets(HashSize, nullptr) {}

bool TLumVariableHashTable::Matches(const TrLumVariableHashNode* Node, const void* Key,
                                    uint32_t KeyLength) const {
  return Node->KeyLength == KeyLength && std::memcmp(KeyOf(Node), Key, KeyLength) == 0;
}

bool TLumVariableHashTable::Add(void* Node, uint32_t KeyLength) {
  auto* New = static_cast<TrLumVariableHashNode*>(Node);
  New->KeyLength = KeyLength;
  const uint8_t* Key = KeyOf(New);
  TrLumVariableHashNode** Link = &FHashBuckets[FHashFunction(Key, KeyLength, FHashSize)];
  for (; *Link; Link = &(*Link)->NextNode)
    if (Matches(*Link, Key, KeyLength)) return false;
  New->NextNode = nullptr;
  *Link = New;
  ++FCount;
  return true;
}

bool TLumVariableHashTable::Delete(const void* Key, uint32_t KeyLength) {
  TrLumVariableHashNode** Link = &FHashBuckets[FHashFunction(Key, KeyLength, FHashSize)];
  for (; *Link; Link = &(*Link)->NextNode) {
    if (!Matches(*Link, Key, KeyLength)) continue;
    TrLumVariableHashNode* Found = *Link;
    if (FNextNode == Found) FNextNode = Found->NextNode;
    *Link = Found->NextNode;
    Found->NextNode = nullptr;
    --FCount;
    return true;
  }
  return false;
}

void* TLumVariableHashTable::Vazo(const void* Key, uint32_t KeyLength) const {
  for (TrLumVariableHashNode* Node = FHashBuckets[FHashFunction(Key, KeyLength, FHashSize)]; Node;
       Node = Node->NextNode)
    if (Matches(Node, Key, KeyLength)) return Node;
  return nullptr;
}

void* TLumVariableHashTable::Advance() {
  while (!FNextNode && FNextBucket < FHashSize) FNextNode = FHashBuckets[FNextBucket++];
  TrLumVariableHashNode* Current = FNextNode;
  if (Current) FNextNode = Current->NextNode;
  return Current;
}

void* TLumVariableHashTable::First() {
  FNextBucket = 0;
  FNextNode = nullptr;
  return Advance();
}

void* TLumVariableHashTable::Next() { return Advance(); }

void TLumVariableHashTable::Clear() {
  std::fill(FHashBuckets.begin(), FHashBuckets.end(), nullptr);
  FCount = 0;
  FNextBucket = FHashSize;
  FNextNode = nullptr;
}
