#include "ZuW/LumFastHashTable.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "ZuW/SeGlobal.h"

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

namespace {

// A growing table holds at most this many nodes per bucket before it rehashes.
constexpr uint32_t C_GrowLoad = 2;
// Beyond this bucket count a table stops growing (the bucket array alone is then 2 GB).
constexpr uint32_t C_MaxGrownSize = 0x10000000;

// A bucket array of this many bytes or more, written whole as soon as it is made, has its pages
// asked for in one call when it is likely fresh memory: when the bucket arrays alive in the
// process take more bytes than ever before (below that, the heap has pages of arrays given
// back, already there: a warm process's searches make no call).
constexpr size_t C_PrefaultBytes = size_t(16) << 10;
std::atomic<size_t> BucketBytesAlive{0};
std::atomic<size_t> BucketBytesPeak{0};

size_t BytesOf(const std::vector<TrLumFixedHashNode*>& Buckets) {
  return Buckets.capacity() * sizeof(TrLumFixedHashNode*);
}

void ReleaseBuckets(std::vector<TrLumFixedHashNode*>& Buckets) {
  BucketBytesAlive.fetch_sub(BytesOf(Buckets), std::memory_order_relaxed);
  std::vector<TrLumFixedHashNode*>().swap(Buckets);
}

// Count empty buckets in Buckets (whose own contents are dropped).
void NewBuckets(std::vector<TrLumFixedHashNode*>& Buckets, uint32_t Count) {
  ReleaseBuckets(Buckets);
  Buckets.reserve(Count);
  const size_t Bytes = BytesOf(Buckets);
  const size_t Alive = BucketBytesAlive.fetch_add(Bytes, std::memory_order_relaxed) + Bytes;
  size_t Peak = BucketBytesPeak.load(std::memory_order_relaxed);
  bool bNewPeak = false;
  while (Alive > Peak && !(bNewPeak = BucketBytesPeak.compare_exchange_weak(
                               Peak, Alive, std::memory_order_relaxed))) {
  }
  if (bNewPeak && Bytes >= C_PrefaultBytes) SePrefault(Buckets.data(), Bytes);
  Buckets.assign(Count, nullptr);
}

}  // namespace

TLumFixedHashTable::TLumFixedHashTable(TfLumHashFunction HashFunction, uint32_t HashSize,
                                       uint32_t KeySize, uint32_t KeyOffset, bool bGrows)
    : FHashFunction(HashFunction),
      FHashSize(HashSize),
      FKeySize(KeySize),
      FKeyOffset(KeyOffset),
      FGrows(bGrows) {}

TLumFixedHashTable::~TLumFixedHashTable() { ReleaseBuckets(FHashBuckets); }

bool TLumFixedHashTable::Add(void* Node) {
  auto* New = static_cast<TrLumFixedHashNode*>(Node);
  const uint8_t* Key = KeyOf(New);
  TrLumFixedHashNode** Link = &Buckets()[BucketOf(Key)];
  for (; *Link; Link = &(*Link)->NextNode)
    if (KeyEquals(KeyOf(*Link), Key)) return false;
  New->NextNode = nullptr;
  *Link = New;
  ++FCount;
  if (FGrows && !FWalking && uint32_t(FCount) / C_GrowLoad > FHashSize &&
      FHashSize < C_MaxGrownSize)
    Grow();
  return true;
}

void TLumFixedHashTable::AddNew(void* Node) {
  auto* New = static_cast<TrLumFixedHashNode*>(Node);
  TrLumFixedHashNode*& Head = Buckets()[BucketOf(KeyOf(New))];
  New->NextNode = Head;
  Head = New;
  ++FCount;
  if (FGrows && !FWalking && uint32_t(FCount) / C_GrowLoad > FHashSize &&
      FHashSize < C_MaxGrownSize)
    Grow();
}

void TLumFixedHashTable::Grow() { Rehash(FHashSize * 4 + 1); }

void TLumFixedHashTable::Reserve(uint32_t Count) {
  if (!FGrows || FWalking || Count / C_GrowLoad <= FHashSize) return;
  Rehash(std::min(Count / C_GrowLoad, C_MaxGrownSize) | 1);
}

void TLumFixedHashTable::Rehash(uint32_t NewSize) {
  std::vector<TrLumFixedHashNode*> Buckets;
  NewBuckets(Buckets, NewSize);
  const uint32_t OldSize = FHashSize;
  FHashSize = NewSize;
  if (FCount > 0) {
    std::vector<TrLumFixedHashNode**> Tails(NewSize);
    for (uint32_t b = 0; b < NewSize; ++b) Tails[b] = &Buckets[b];
    // Old buckets in order, each chain in order: nodes that meet in a new bucket keep the
    // order in which they were added.
    for (uint32_t b = 0; b < OldSize; ++b) {
      for (TrLumFixedHashNode* Node = FHashBuckets[b]; Node;) {
        TrLumFixedHashNode* Next = Node->NextNode;
        const uint32_t Bucket = BucketOf(KeyOf(Node));
        Node->NextNode = nullptr;
        *Tails[Bucket] = Node;
        Tails[Bucket] = &Node->NextNode;
        Node = Next;
      }
    }
  }
  FHashBuckets.swap(Buckets);
  ReleaseBuckets(Buckets);
  FNextBucket = FHashSize;
  FNextNode = nullptr;
}

bool TLumFixedHashTable::Delete(const void* Key) {
  if (FHashBuckets.empty()) return false;
  const uint8_t* KeyBytes = static_cast<const uint8_t*>(Key);
  TrLumFixedHashNode** Link = &FHashBuckets[BucketOf(Key)];
  for (; *Link; Link = &(*Link)->NextNode) {
    if (!KeyEquals(KeyOf(*Link), KeyBytes)) continue;
    TrLumFixedHashNode* Found = *Link;
    if (FNextNode == Found) FNextNode = Found->NextNode;
    *Link = Found->NextNode;
    Found->NextNode = nullptr;
    --FCount;
    return true;
  }
  return false;
}

void* TLumFixedHashTable::Advance() {
  while (!FNextNode && FNextBucket < FHashBuckets.size()) FNextNode = FHashBuckets[FNextBucket++];
  TrLumFixedHashNode* Current = FNextNode;
  if (Current) FNextNode = Current->NextNode;
  FWalking = Current != nullptr;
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
  FWalking = false;
}

void TLumFixedHashTable::AllocateBuckets() { NewBuckets(FHashBuckets, FHashSize); }

void TLumFixedHashTable::Swap(TLumFixedHashTable& Other) {
  std::swap(FHashFunction, Other.FHashFunction);
  std::swap(FHashSize, Other.FHashSize);
  std::swap(FKeySize, Other.FKeySize);
  std::swap(FKeyOffset, Other.FKeyOffset);
  FHashBuckets.swap(Other.FHashBuckets);
  std::swap(FCount, Other.FCount);
  std::swap(FNextBucket, Other.FNextBucket);
  std::swap(FNextNode, Other.FNextNode);
  std::swap(FGrows, Other.FGrows);
  std::swap(FWalking, Other.FWalking);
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

void TLumVariableHashTable::AddMissing(uint32_t Bucket, void* Node, uint32_t KeyLength) {
  auto* New = static_cast<TrLumVariableHashNode*>(Node);
  New->KeyLength = KeyLength;
  TrLumVariableHashNode** Link = &FHashBuckets[Bucket];
  while (*Link) Link = &(*Link)->NextNode;
  New->NextNode = nullptr;
  *Link = New;
  ++FCount;
}

void* TLumVariableHashTable::VazoInBucket(uint32_t Bucket, const void* Key,
                                          uint32_t KeyLength) const {
  for (TrLumVariableHashNode* Node = FHashBuckets[Bucket]; Node; Node = Node->NextNode)
    if (Matches(Node, Key, KeyLength)) return Node;
  return nullptr;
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
  while (!FNextNode && FNextBucket < FHashBuckets.size()) FNextNode = FHashBuckets[FNextBucket++];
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
  // Every bucket, although a document's list fills only a few hundred of its 10,007: writing
  // them all in one sweep also brings the array into this processor's caches, where the
  // document's look-ups then find their buckets (writing back only the filled ones left
  // every look-up a cache miss and cost the word readers more than the sweep).
  std::fill(FHashBuckets.begin(), FHashBuckets.end(), nullptr);
  FCount = 0;
  FNextBucket = FHashSize;
  FNextNode = nullptr;
}
