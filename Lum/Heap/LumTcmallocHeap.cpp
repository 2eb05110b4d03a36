// Compiled into the programs linked with tcmalloc (and only into them): the heap takes its
// memory from the system in huge pages, and gives memory back only when the program asks.
//
// The first index keeps about 150 MB in use for the whole run, most of it the catalog's page
// cache and the objects of the messages being parsed, touched all over by five threads: in
// 4 kB pages, the processor's address cache misses on much of it and every new page costs a
// fault. tcmalloc asks the system for memory through a replaceable allocator; this one hands out a
// reserved range on which huge pages were asked for, and falls back to tcmalloc's own where
// the range is used up.
//
// tcmalloc also gives freed spans back to the system piece by piece as it goes, each with an
// madvise that splits the huge page under it into small pages again; that release is turned
// off, and the programs give back what they freed after each large phase instead
// (LumReleaseFreeMemory: before the word index reads, and when a synchronisation or a word
// index run ends).
#include <gperftools/malloc_extension.h>

#include <mutex>
#include <new>

#include "Lum/LumHugeRegion.h"

namespace {

// Address space only: memory is taken as the heap grows. 64 GB is far beyond any heap of the
// program, and costs nothing until used.
constexpr size_t C_RegionBytes = size_t(64) << 30;

class THugePageSysAllocator final : public SysAllocator {
 public:
  explicit THugePageSysAllocator(SysAllocator* Fallback) : FFallback(Fallback) {}
  bool Reserve() { return FRegion.Reserve(C_RegionBytes); }
  void* Alloc(size_t Size, size_t* Actual, size_t Alignment) override {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (void* P = FRegion.Take(Size, Alignment, Actual)) return P;
    }
    return FFallback ? FFallback->Alloc(Size, Actual, Alignment) : nullptr;
  }

 private:
  SysAllocator* const FFallback;
  std::mutex FMutex;
  TLumHugeRegion FRegion;
};

// Made in place, never destroyed: tcmalloc may ask for memory until the process ends, after
// the static objects' destructors.
alignas(THugePageSysAllocator) unsigned char GAllocatorStorage[sizeof(THugePageSysAllocator)];

[[gnu::constructor]] void UseHugePagesForTheHeap() {
  MallocExtension* Extension = MallocExtension::instance();
  auto* Allocator = new (GAllocatorStorage) THugePageSysAllocator(Extension->GetSystemAllocator());
  if (!Allocator->Reserve()) return;  // tcmalloc keeps its own source
  Extension->SetSystemAllocator(Allocator);
  Extension->SetMemoryReleaseRate(0);
}

}  // namespace
