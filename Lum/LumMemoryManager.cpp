/*
 * Implements two allocators that cut small pieces from heap blocks, and a call that gives freed
 * heap memory back to the system. GetMem rounds a request up to 16 bytes, takes it at FNext and
 * lowers FBytesAvailable, fetching another block when the rest is too small. The fixed manager
 * first reuses returned pieces, whose leading bytes hold the link to the next free one. Clear
 * resets these pointers together with the blocks, since they would otherwise point into freed
 * memory.
 */
#include "Lum/LumMemoryManager.h"

#include <cstring>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Lum/LumException.h"

// tcmalloc's C entry point, present only in programs linked with it (weak: null otherwise).
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));

void LumReleaseFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  if (MallocExtension_ReleaseFreeMemory) MallocExtension_ReleaseFreeMemory();
}

namespace {

constexpr char C_AssertionFailure[] = "Assertion failure";

void CheckGuard(uint32_t Guard) {
  if (Guard != C_LumMemGuard) throw ELumException(C_AssertionFailure);
}

// Sizes up to 4 GB round without overflow in 64 bits.
size_t RoundUp(uint64_t Size) {
  // 17 becomes 32, 16 stays 16 and 0 stays 0. The mask must be 64 bits wide: 4,294,967,295 rounds
  // to 4,294,967,296, which a 32-bit mask would turn into 0.
  return static_cast<size_t>((Size + C_LumMemAlignment - 1) & ~uint64_t{C_LumMemAlignment - 1});
}

}  // namespace

// ---- Block list --------------------------------------------------------------------------------

uint8_t* TLumMemoryBlockList::Add(size_t Size) {
  FBlocks.reserve(FBlocks.size() + 1);  // so that a failing push_back cannot leak the block
  auto* Block =
      static_cast<uint8_t*>(::operator new(Size, std::align_val_t{C_LumMemAlignment}));
  FBlocks.push_back(Block);
  return Block;
}

void TLumMemoryBlockList::Clear() {
  // Memory from the aligned operator new must go back through the delete with the same alignment.
  for (uint8_t* Block : FBlocks) ::operator delete(Block, std::align_val_t{C_LumMemAlignment});
  FBlocks.clear();
}

// ---- One-way manager ---------------------------------------------------------------------------

TLumOneWayMemoryManager::TLumOneWayMemoryManager() : FGuard(C_LumMemGuard) {}

TLumOneWayMemoryManager::~TLumOneWayMemoryManager() {
  FBlockList.Clear();
  FGuard = 0;
}

void* TLumOneWayMemoryManager::GetMem(uint32_t Size) {
  CheckGuard(FGuard);
  const size_t Rounded = RoundUp(Size);
  if (FBytesAvailable < Rounded) {
    const size_t BlockSize = Rounded > C_LumMemBlockSize ? Rounded : C_LumMemBlockSize;
    // Add may throw; FNext and FBytesAvailable are still unchanged then, so the current block
    // stays usable.
    FNext = FBlockList.Add(BlockSize);
    FBytesAvailable = BlockSize;
  }
  void* Result = FNext;
  // A request of 0 bytes leaves the position alone, so the next allocation that fits the block
  // gets the same address.
  if (Rounded != 0) {
    FNext += Rounded;
    FBytesAvailable -= Rounded;
  }
  return Result;
}

void* TLumOneWayMemoryManager::AllocMem(uint32_t Size) {
  const size_t Rounded = RoundUp(Size);
  void* p = GetMem(Size);
  if (Rounded != 0) std::memset(p, 0, Rounded);
  return p;
}

void TLumOneWayMemoryManager::Clear() {
  CheckGuard(FGuard);
  FBlockList.Clear();
  FBytesAvailable = 0;
  FNext = nullptr;
}

int64_t TLumOneWayMemoryManager::GetMemAlloc() const {
  return static_cast<int64_t>(FBlockList.Count()) * C_LumMemBlockSize;
}

int64_t TLumOneWayMemoryManager::GetMemUsed() const {
  return GetMemAlloc() - static_cast<int64_t>(FBytesAvailable);
}

// ---- Fixed manager -----------------------------------------------------------------------------

TLumFixedMemoryManager::TLumFixedMemoryManager() : FGuard(C_LumMemGuard) {}

TLumFixedMemoryManager::~TLumFixedMemoryManager() {
  FBlockList.Clear();
  FGuard = 0;
}

void* TLumFixedMemoryManager::GetMem(uint32_t Size) {
  CheckGuard(FGuard);
  const size_t Rounded = RoundUp(Size);
  if (FAllocSize == 0) {
    // A returned allocation holds the free-list link, so even a request of 0 bytes takes one
    // aligned unit; a size above one block would run past the block.
    const size_t Fixed = Rounded == 0 ? C_LumMemAlignment : Rounded;
    // Thrown before FAllocSize is set, so the manager is still open to a first request of a valid
    // size.
    if (Fixed > C_LumMemBlockSize) throw ELumException(C_AssertionFailure);
    FAllocSize = static_cast<uint32_t>(Fixed);
  } else if (Rounded > FAllocSize) {
    throw ELumException("Fixed memory manager allocation size cannot be increased.");
  }

  if (FFreeSpace != nullptr) {
    void* Result = FFreeSpace;
    // The link must be read here, before the caller overwrites it with its own data.
    std::memcpy(&FFreeSpace, Result, sizeof(void*));
    FFreeSpaceBytes -= FAllocSize;
    return Result;
  }
  // Steps go by FAllocSize, not by the request, so pieces stay interchangeable. With a size of 48
  // a block yields 341 pieces and its last 16 bytes stay unused.
  if (FBytesAvailable < FAllocSize) {
    FNext = FBlockList.Add(C_LumMemBlockSize);
    FBytesAvailable = C_LumMemBlockSize;
  }
  void* Result = FNext;
  FNext += FAllocSize;
  FBytesAvailable -= FAllocSize;
  return Result;
}

void* TLumFixedMemoryManager::AllocMem(uint32_t Size) {
  const size_t Rounded = RoundUp(Size);
  void* p = GetMem(Size);
  // With a fixed size of 64, a request of 20 clears 32 bytes; the other 32 keep what they held.
  if (Rounded != 0) std::memset(p, 0, Rounded);
  return p;
}

void TLumFixedMemoryManager::FreeMem(void* p) {
  CheckGuard(FGuard);
  if (p == nullptr) return;
  // Overwrites the start of the returned piece. The pointer must come from this manager since its
  // last Clear and be returned once: a second return in a row would link the piece to itself.
  std::memcpy(p, &FFreeSpace, sizeof(void*));
  FFreeSpace = p;
  FFreeSpaceBytes += FAllocSize;
}

void TLumFixedMemoryManager::Clear() {
  CheckGuard(FGuard);
  FBlockList.Clear();
  FBytesAvailable = 0;
  FNext = nullptr;
  FFreeSpace = nullptr;
  FFreeSpaceBytes = 0;
  // Zero lets the next GetMem fix a new size.
  FAllocSize = 0;
}

int64_t TLumFixedMemoryManager::GetMemAlloc() const {
  return static_cast<int64_t>(FBlockList.Count()) * C_LumMemBlockSize;
}

int64_t TLumFixedMemoryManager::GetMemUsed() const {
  return GetMemAlloc() - static_cast<int64_t>(FBytesAvailable) -
         static_cast<int64_t>(FFreeSpaceBytes);
}
