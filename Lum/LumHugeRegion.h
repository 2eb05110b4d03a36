#pragma once
#include <cstddef>
#include <cstdint>

// Maps Bytes of private anonymous memory with the access Protection (PROT_* of <sys/mman.h>),
// starting on a huge page's boundary (2 MB), without a commit charge (MAP_NORESERVE); the
// space before the boundary and after Bytes goes back at once. nullptr when the system refuses.
// Nothing is asked of huge pages: the caller advises them where it wants them.
void* LumMapOnHugeBoundary(size_t Bytes, int Protection);

// A range of address space handed out front to back, in pieces that are never given back to
// it, on which the system is asked for huge pages (2 MB on x86-64). It serves as the source of
// a heap whose memory stays in use for long: a huge page takes one entry of the processor's
// address cache where 4 kB pages take 512, and one fault where they take 512. Where the system
// has no huge pages for the process (switched off, or none free), the pieces are plain pages.
//
// The range is only reserved (no memory, no commit charge) until a piece of it is taken; a
// piece becomes readable and writable when it is taken, with the rest of its last huge page.
// Not thread-safe: the caller locks.
class TLumHugeRegion {
 public:
  TLumHugeRegion() = default;
  ~TLumHugeRegion();
  TLumHugeRegion(const TLumHugeRegion&) = delete;
  TLumHugeRegion& operator=(const TLumHugeRegion&) = delete;

  // Reserves Bytes of address space (rounded up to whole huge pages), starting on a huge
  // page's boundary. False when the system refuses it or the region is reserved already.
  bool Reserve(size_t Bytes);

  // The next Bytes of the region (rounded up to whole pages of 4 kB) on a boundary of
  // Alignment (a power of two; smaller than a page counts as a page), readable and writable;
  // *Actual, when given, receives the rounded size. nullptr, with nothing taken, when the rest
  // of the region is too small, Bytes is 0, Alignment is no power of two, or no region is
  // reserved: the caller then turns to another source.
  void* Take(size_t Bytes, size_t Alignment, size_t* Actual);

  size_t Capacity() const { return FCapacity; }
  size_t Used() const { return FUsed; }

 private:
  uint8_t* FBase = nullptr;
  size_t FCapacity = 0;
  size_t FUsed = 0;
  size_t FOpened = 0;  // the accessible part, in whole huge pages
};
