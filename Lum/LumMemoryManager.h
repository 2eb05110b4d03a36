#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Two allocators for code that makes very many small allocations (word lists, document
// lists, the index dictionary, search results, summary readers, folder caches). Both carve
// their allocations from large blocks taken from the heap and give nothing back before Clear
// or destruction:
//   TLumOneWayMemoryManager  an arena: allocations are only ever freed all together;
//   TLumFixedMemoryManager   blocks of one size, with single blocks returned to a free list.
//
// Every address handed out is aligned to C_LumMemAlignment bytes, enough for any type the
// callers keep there (doubles, 64-bit counters, pointers, SSE values), so requested sizes are
// rounded up to a multiple of it.
//
// Neither manager locks: each object is used by one thread at a time. Using an object that
// has been destroyed, or one that is not a manager, fails the guard check with ELumException
// "Assertion failure" where it is caught at all; nothing is changed then.

inline constexpr uint32_t C_LumMemGuard = 0x0112358C;
inline constexpr uint32_t C_LumMemBlockSize = 16384;
inline constexpr uint32_t C_LumMemAlignment = 16;

// The blocks taken from the heap, aligned to C_LumMemAlignment.
class TLumMemoryBlockList {
 public:
  TLumMemoryBlockList() = default;
  ~TLumMemoryBlockList() { Clear(); }
  TLumMemoryBlockList(const TLumMemoryBlockList&) = delete;
  TLumMemoryBlockList& operator=(const TLumMemoryBlockList&) = delete;

  // A new block of Size bytes (uninitialised); heap exhaustion raises std::bad_alloc.
  uint8_t* Add(size_t Size);
  void Clear();
  size_t Count() const { return FBlocks.size(); }

 private:
  std::vector<uint8_t*> FBlocks;
};

class TLumOneWayMemoryManager {
 public:
  TLumOneWayMemoryManager();
  ~TLumOneWayMemoryManager();
  TLumOneWayMemoryManager(const TLumOneWayMemoryManager&) = delete;
  TLumOneWayMemoryManager& operator=(const TLumOneWayMemoryManager&) = delete;

  // Uninitialised memory of at least Size bytes. A request that does not fit the rest of the
  // current block starts a new block of 16,384 bytes, or of the request's size when larger;
  // the rest of the old block is abandoned. On a manager without blocks a request of 0 bytes
  // returns nullptr and takes no block.
  void* GetMem(uint32_t Size);
  // The same, zero-filled.
  void* AllocMem(uint32_t Size);
  // Frees every block at once: every address handed out becomes invalid.
  void Clear();

  // Bytes taken from the heap, counted as the number of blocks x 16,384 (a larger block
  // counts as one block).
  int64_t GetMemAlloc() const;
  // GetMemAlloc minus the bytes left in the current block.
  int64_t GetMemUsed() const;

  uint32_t FGuard = 0;
  TLumMemoryBlockList FBlockList;
  size_t FBytesAvailable = 0;
  uint8_t* FNext = nullptr;
};

class TLumFixedMemoryManager {
 public:
  TLumFixedMemoryManager();
  ~TLumFixedMemoryManager();
  TLumFixedMemoryManager(const TLumFixedMemoryManager&) = delete;
  TLumFixedMemoryManager& operator=(const TLumFixedMemoryManager&) = delete;

  // One allocation of the fixed size. The first request after construction or Clear fixes
  // the size (rounded up to the alignment); a later request may be smaller, but a larger one
  // is a programming error: ELumException "Fixed memory manager allocation size cannot be
  // increased.". A fixed size above one block (16,384 bytes) cannot be served: ELumException
  // "Assertion failure". The allocation last returned by FreeMem is handed out first.
  void* GetMem(uint32_t Size);
  // The same, zero-filled (the request's rounded size).
  void* AllocMem(uint32_t Size);
  // Returns one allocation to the free list; nullptr is ignored.
  void FreeMem(void* p);
  // Frees every block and forgets the free list, the counters and the fixed size.
  void Clear();

  int64_t GetMemAlloc() const;
  // GetMemAlloc minus the bytes left in the current block minus the bytes in the free list.
  int64_t GetMemUsed() const;

  uint32_t FGuard = 0;
  TLumMemoryBlockList FBlockList;
  size_t FBytesAvailable = 0;
  uint8_t* FNext = nullptr;
  uint32_t FAllocSize = 0;
  void* FFreeSpace = nullptr;
  size_t FFreeSpaceBytes = 0;
};

// Gives the heap memory the process has freed back to the system (after a phase that held much,
// before one that allocates on other threads): glibc's trim, and the release of tcmalloc's free
// lists when the program is linked with it. Safe from any thread; slow (it walks the heap).
void LumReleaseFreeMemory();
