#include "Lum/LumMemoryManager.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "Lum/LumException.h"

namespace {

bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t) == 0; }

// Uses the memory as the most demanding type would, so that the sanitizers see misuse.
void Touch(void* p, size_t Size) {
  if (Size >= sizeof(long double)) *static_cast<long double*>(p) = 1.5L;
  if (Size >= sizeof(double)) *static_cast<double*>(p) = 2.5;
}

}  // namespace

TEST(TLumMemoryManager, EveryAddressIsAlignedForAnyType) {
  static_assert(C_LumMemAlignment >= alignof(std::max_align_t));
  TLumOneWayMemoryManager OneWay;
  // Odd sizes, enough of them to fill several blocks, and one larger than a block.
  for (uint32_t I = 0; I < 3000; ++I) {
    const uint32_t Size = 1 + (I * 37) % 61;
    void* p = OneWay.GetMem(I == 1500 ? 20001 : Size);
    ASSERT_TRUE(Aligned(p)) << "one-way allocation " << I << " of " << Size << " bytes";
    Touch(p, Size);
  }
  EXPECT_GT(OneWay.GetMemAlloc(), 4 * int64_t{C_LumMemBlockSize});

  for (uint32_t Size : {1u, 4u, 10u, 24u, 100u, 1000u}) {
    TLumFixedMemoryManager Fixed;
    std::vector<void*> Handed;
    for (int I = 0; I < 400; ++I) {
      void* p = Fixed.AllocMem(Size);
      ASSERT_TRUE(Aligned(p)) << "fixed allocation " << I << " of " << Size << " bytes";
      Touch(p, Size);
      Handed.push_back(p);
    }
    for (size_t I = 0; I < Handed.size(); I += 3) Fixed.FreeMem(Handed[I]);
    for (int I = 0; I < 200; ++I) ASSERT_TRUE(Aligned(Fixed.GetMem(Size)));
  }
}

TEST(TLumOneWayMemoryManager, TakesBlocksAsTheSpecifiedSizesNeedThem) {
  {
    TLumOneWayMemoryManager M;
    EXPECT_EQ(M.GetMem(0), nullptr) << "nothing asked, nothing taken";
    EXPECT_EQ(M.GetMemAlloc(), 0);
  }
  {
    // A request larger than a block gets a block of its own size, counted as one block.
    TLumOneWayMemoryManager M;
    auto* p = static_cast<uint8_t*>(M.GetMem(20000));
    std::memset(p, 0x5A, 20000);  // all of it belongs to the caller
    EXPECT_EQ(M.FBytesAvailable, 0u);
    EXPECT_EQ(M.GetMemAlloc(), 16384);
    EXPECT_EQ(M.GetMemUsed(), 16384);
    M.GetMem(16);
    EXPECT_EQ(M.GetMemAlloc(), 2 * 16384) << "the next request needs a new block";
  }
  {
    // What is left of a block when a request does not fit is abandoned, and counts as used.
    TLumOneWayMemoryManager M;
    auto* First = static_cast<uint8_t*>(M.GetMem(16000));
    EXPECT_EQ(M.GetMemUsed(), 16000);
    auto* Second = static_cast<uint8_t*>(M.GetMem(1000));
    EXPECT_TRUE(Second < First || Second >= First + 16384) << "the request got a new block";
    EXPECT_EQ(M.GetMemAlloc(), 2 * 16384);
    EXPECT_EQ(M.GetMemUsed(), 16384 + 1008) << "1000 bytes rounded up to the alignment";
    // Allocations follow each other within a block.
    auto* Third = static_cast<uint8_t*>(M.GetMem(5));
    EXPECT_EQ(Third, Second + 1008);
  }
}

TEST(TLumOneWayMemoryManager, ClearFreesEverything) {
  TLumOneWayMemoryManager M;
  for (int I = 0; I < 100; ++I) M.GetMem(1000);
  EXPECT_GT(M.GetMemAlloc(), 0);
  M.Clear();
  EXPECT_EQ(M.GetMemAlloc(), 0);
  EXPECT_EQ(M.GetMemUsed(), 0);
  auto* p = static_cast<uint8_t*>(M.AllocMem(40));
  for (int I = 0; I < 48; ++I) EXPECT_EQ(p[I], 0) << "AllocMem zero-fills the rounded size";
}

TEST(TLumFixedMemoryManager, TheFirstRequestFixesTheSize) {
  TLumFixedMemoryManager M;
  auto* A = static_cast<uint8_t*>(M.GetMem(10));
  EXPECT_EQ(M.FAllocSize, 16u) << "10 bytes rounded up to the alignment";
  auto* B = static_cast<uint8_t*>(M.GetMem(16));
  auto* C = static_cast<uint8_t*>(M.GetMem(3));
  EXPECT_EQ(B, A + 16);
  EXPECT_EQ(C, B + 16) << "a smaller request is served with the fixed size";
  try {
    M.GetMem(17);
    ADD_FAILURE() << "a larger request was served";
  } catch (const ELumException& E) {
    EXPECT_STREQ(E.what(), "Fixed memory manager allocation size cannot be increased.");
  }
  EXPECT_EQ(M.GetMemUsed(), 48) << "the refused request took nothing";

  // After Clear a new size may be fixed.
  M.Clear();
  EXPECT_EQ(M.GetMemAlloc(), 0);
  EXPECT_NO_THROW(M.GetMem(64));
  EXPECT_EQ(M.FAllocSize, 64u);

  // A size that no block can hold is refused rather than run past the block.
  TLumFixedMemoryManager Big;
  EXPECT_THROW(Big.GetMem(C_LumMemBlockSize + 1), ELumException);
  EXPECT_NO_THROW(Big.GetMem(C_LumMemBlockSize));
}

TEST(TLumFixedMemoryManager, ReturnedAllocationsComeBackLastFirst) {
  TLumFixedMemoryManager M;
  void* A = M.GetMem(32);
  void* B = M.GetMem(32);
  void* C = M.GetMem(32);
  EXPECT_EQ(M.GetMemUsed(), 96);
  M.FreeMem(A);
  M.FreeMem(C);
  M.FreeMem(nullptr);
  EXPECT_EQ(M.GetMemUsed(), 32) << "freed allocations are not used";
  EXPECT_EQ(M.GetMem(32), C);
  EXPECT_EQ(M.GetMem(32), A);
  EXPECT_EQ(M.GetMemUsed(), 96);
  void* D = M.GetMem(32);
  EXPECT_TRUE(D != A && D != B && D != C) << "an empty free list takes fresh memory";

  // A reused allocation is zero-filled by AllocMem, its free-list link included.
  std::memset(D, 0xFF, 32);
  M.FreeMem(D);
  auto* E = static_cast<uint8_t*>(M.AllocMem(32));
  ASSERT_EQ(E, D);
  for (int I = 0; I < 32; ++I) EXPECT_EQ(E[I], 0);
}

TEST(TLumFixedMemoryManager, FillsBlockAfterBlock) {
  TLumFixedMemoryManager M;
  std::set<void*> Seen;
  const int PerBlock = C_LumMemBlockSize / 48;  // 341, 16 bytes of each block stay unused
  for (int I = 0; I < PerBlock; ++I) Seen.insert(M.GetMem(48));
  EXPECT_EQ(M.GetMemAlloc(), 16384);
  Seen.insert(M.GetMem(48));
  EXPECT_EQ(M.GetMemAlloc(), 2 * 16384);
  EXPECT_EQ(Seen.size(), static_cast<size_t>(PerBlock + 1)) << "no address handed out twice";
  EXPECT_EQ(M.GetMemUsed(), 16384 + 48);
}

TEST(TLumMemoryManager, ADamagedGuardStopsEveryOperation) {
  TLumOneWayMemoryManager OneWay;
  OneWay.GetMem(16);
  OneWay.FGuard = 0xDEADBEEF;
  EXPECT_THROW(OneWay.GetMem(16), ELumException);
  EXPECT_THROW(OneWay.AllocMem(16), ELumException);
  EXPECT_THROW(OneWay.Clear(), ELumException);
  EXPECT_EQ(OneWay.GetMemUsed(), 16) << "nothing changed";
  OneWay.FGuard = C_LumMemGuard;

  TLumFixedMemoryManager Fixed;
  void* p = Fixed.GetMem(16);
  Fixed.FGuard = 0;
  EXPECT_THROW(Fixed.GetMem(16), ELumException);
  EXPECT_THROW(Fixed.FreeMem(p), ELumException);
  EXPECT_THROW(Fixed.Clear(), ELumException);
  EXPECT_EQ(Fixed.GetMemUsed(), 16);
  Fixed.FGuard = C_LumMemGuard;
}
