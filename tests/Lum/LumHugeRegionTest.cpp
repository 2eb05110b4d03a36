#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Lum/LumHugeRegion.h"

namespace {

constexpr size_t C_Mb = size_t(1) << 20;

bool AlignedTo(const void* P, size_t Alignment) {
  return reinterpret_cast<uintptr_t>(P) % Alignment == 0;
}

}  // namespace

// Pieces follow one another on their boundaries, rounded to whole pages, each writable and
// apart from the others; the region starts on a huge page's boundary.
TEST(TLumHugeRegion, HandsOutAlignedWritablePiecesThatDoNotOverlap) {
  TLumHugeRegion Region;
  ASSERT_TRUE(Region.Reserve(8 * C_Mb));
  EXPECT_EQ(Region.Capacity(), 8 * C_Mb);
  struct TCase {
    size_t Bytes, Alignment, Expected;
    const char* Why;
  };
  const TCase Cases[] = {
      {1, 1, 4096, "a byte takes a page; an alignment below a page counts as a page"},
      {4096, 4096, 4096, "a page exactly"},
      {8193, 8192, 12288, "tcmalloc's own page size: rounded up to whole 4 kB pages"},
      {C_Mb, 8192, C_Mb, "tcmalloc's usual growth step"},
      {3 * 4096, 2 * C_Mb, 3 * 4096, "a large alignment skips to the next boundary"},
  };
  uint8_t* PreviousEnd = nullptr;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    size_t Actual = 0;
    auto* P = static_cast<uint8_t*>(Region.Take(C.Bytes, C.Alignment, &Actual));
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(Actual, C.Expected);
    EXPECT_TRUE(AlignedTo(P, C.Alignment < 4096 ? 4096 : C.Alignment));
    if (PreviousEnd) {
      EXPECT_GE(P, PreviousEnd) << "pieces overlap";
    } else {
      EXPECT_TRUE(AlignedTo(P, 2 * C_Mb)) << "the region's start";
    }
    std::memset(P, 0xA5, Actual);
    EXPECT_EQ(P[Actual - 1], 0xA5);
    PreviousEnd = P + Actual;
  }
}

// What cannot be served is refused with nothing taken, so that the caller can turn to another
// source and the region still serves what fits.
TEST(TLumHugeRegion, RefusesWhatDoesNotFitAndStillServesWhatDoes) {
  TLumHugeRegion Unreserved;
  EXPECT_EQ(Unreserved.Take(4096, 4096, nullptr), nullptr) << "no region reserved";

  TLumHugeRegion Region;
  ASSERT_TRUE(Region.Reserve(1));  // rounded up to one huge page
  EXPECT_EQ(Region.Capacity(), 2 * C_Mb);
  EXPECT_FALSE(Region.Reserve(2 * C_Mb)) << "reserved twice";
  struct TCase {
    size_t Bytes, Alignment;
    const char* Why;
  };
  const TCase Refused[] = {
      {0, 4096, "nothing asked for"},
      {4096, 3000, "an alignment that is no power of two"},
      {2 * C_Mb + 1, 4096, "more than the region"},
      {SIZE_MAX, 4096, "a size that would overflow when rounded"},
      {4096, 4 * C_Mb, "an alignment beyond the region"},
  };
  for (const TCase& C : Refused) {
    SCOPED_TRACE(C.Why);
    size_t Actual = 7;
    EXPECT_EQ(Region.Take(C.Bytes, C.Alignment, &Actual), nullptr);
    EXPECT_EQ(Actual, 7u) << "the size was written for a refusal";
    EXPECT_EQ(Region.Used(), 0u);
  }
  ASSERT_NE(Region.Take(C_Mb + 4096, 4096, nullptr), nullptr);
  EXPECT_EQ(Region.Take(C_Mb, 4096, nullptr), nullptr) << "the rest is a page short";
  EXPECT_NE(Region.Take(C_Mb - 4096, 4096, nullptr), nullptr) << "what is left still fits";
  EXPECT_EQ(Region.Used(), Region.Capacity());
  EXPECT_EQ(Region.Take(1, 1, nullptr), nullptr) << "used up";
}
