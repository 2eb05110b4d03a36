#include "Lum/LumHugeRegion.h"

#include <sys/mman.h>

namespace {

constexpr size_t C_HugePage = size_t(2) << 20;
constexpr size_t C_Page = 4096;

bool IsPowerOfTwo(size_t N) { return N != 0 && (N & (N - 1)) == 0; }

}  // namespace

void* LumMapOnHugeBoundary(size_t Bytes, int Protection) {
  if (Bytes > SIZE_MAX - C_HugePage) return nullptr;
  void* P = mmap(nullptr, Bytes + C_HugePage, Protection,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (P == MAP_FAILED) return nullptr;
  auto* Raw = static_cast<uint8_t*>(P);
  uint8_t* Base = Raw + (C_HugePage - reinterpret_cast<uintptr_t>(Raw) % C_HugePage) % C_HugePage;
  if (Base > Raw) munmap(Raw, size_t(Base - Raw));
  uint8_t* const End = Raw + Bytes + C_HugePage;
  if (End > Base + Bytes) munmap(Base + Bytes, size_t(End - (Base + Bytes)));
  return Base;
}

TLumHugeRegion::~TLumHugeRegion() {
  // A region that served a heap lives until the process ends; one made for a while (a test)
  // goes back with its object.
  if (FBase) munmap(FBase, FCapacity);
}

bool TLumHugeRegion::Reserve(size_t Bytes) {
  if (FBase || Bytes == 0 || Bytes > SIZE_MAX - 2 * C_HugePage) return false;
  const size_t Capacity = (Bytes + C_HugePage - 1) / C_HugePage * C_HugePage;
  // Reserved without access, so that the range costs no commit charge until it is used.
  auto* Base = static_cast<uint8_t*>(LumMapOnHugeBoundary(Capacity, PROT_NONE));
  if (!Base) return false;
  // Without huge pages for this process the advice fails and the pieces are plain pages.
  madvise(Base, Capacity, MADV_HUGEPAGE);
  FBase = Base;
  FCapacity = Capacity;
  FUsed = 0;
  FOpened = 0;
  return true;
}

void* TLumHugeRegion::Take(size_t Bytes, size_t Alignment, size_t* Actual) {
  if (!FBase || Bytes == 0 || !IsPowerOfTwo(Alignment)) return nullptr;
  if (Alignment < C_Page) Alignment = C_Page;
  if (Alignment > FCapacity || Bytes > FCapacity) return nullptr;
  const size_t Start = (FUsed + Alignment - 1) & ~(Alignment - 1);
  const size_t Size = (Bytes + C_Page - 1) & ~(C_Page - 1);
  if (Start > FCapacity || Size > FCapacity - Start) return nullptr;
  // Opened a whole huge page at a time: the system gives a huge page only to a fault whose
  // aligned 2 MB are all accessible, and a page that was given small stays small.
  if (Start + Size > FOpened) {
    const size_t Opened = (Start + Size + C_HugePage - 1) / C_HugePage * C_HugePage;
    if (mprotect(FBase + FOpened, Opened - FOpened, PROT_READ | PROT_WRITE) != 0) return nullptr;
    FOpened = Opened;
  }
  FUsed = Start + Size;
  if (Actual) *Actual = Size;
  return FBase + Start;
}
