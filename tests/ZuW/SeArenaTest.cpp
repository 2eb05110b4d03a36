// The blocks of the search's arenas: the first 2 MB of a process come from the heap, later ones
// from 2 MB regions of huge pages, carved block by block; every block handed out is writable
// for its whole size, blocks given back are handed out again, and freeing the spare blocks
// keeps the regions' blocks usable. An arena told to expect a large share of a huge page takes
// regions from its first block; a posting stream's large buffer takes whole huge pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "ZuW/SeGlobal.h"

namespace {

constexpr size_t C_Region = size_t(2) << 20;
constexpr size_t C_HeapBlocks = C_Region / TSeArena::C_BlockSize;

// Takes Count whole blocks from Arena (each GetMem of a block's size starts a new one), writes
// each in full and answers their addresses.
std::vector<uint8_t*> TakeBlocks(TSeArena& Arena, size_t Count, uint8_t Fill) {
  std::vector<uint8_t*> Blocks;
  for (size_t I = 0; I < Count; ++I) {
    auto* Block = static_cast<uint8_t*>(Arena.GetMem(TSeArena::C_BlockSize));
    std::memset(Block, Fill, TSeArena::C_BlockSize);
    Blocks.push_back(Block);
  }
  return Blocks;
}

// CTest runs each test case in a process of its own: this one's arenas are the process's
// first, and the layout below is the one a fresh process sees.
TEST(TSeArenaBlocks, BlocksPastTheFirstTwoMegabytesAreCarvedFromHugePageRegions) {
  TSeArena::FreeSpareBlocks();
  if (TSeArena::SpareBlockCount() != 0)
    GTEST_SKIP() << "earlier arenas of this process made regions already (run it by CTest)";
  TSeArena Arena;
  const std::vector<uint8_t*> Blocks = TakeBlocks(Arena, C_HeapBlocks + 40, 0x5A);
  // Past the heap's blocks: a region on a huge page's boundary, block after block, and a second
  // region once the first is used up.
  const uint8_t* First = Blocks[C_HeapBlocks];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(First) % C_Region, 0u);
  for (size_t I = 0; I < C_HeapBlocks; ++I)
    EXPECT_EQ(Blocks[C_HeapBlocks + I], First + I * TSeArena::C_BlockSize) << I;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Blocks[2 * C_HeapBlocks]) % C_Region, 0u);
  for (const uint8_t* Block : Blocks) ASSERT_EQ(Block[TSeArena::C_BlockSize - 1], 0x5A);
  EXPECT_EQ(Arena.GetMemUsed(), int64_t(Blocks.size() * TSeArena::C_BlockSize));

  // Given back, the same blocks serve the next arena; with the spare blocks freed, the regions'
  // blocks stay spare and read as zeros, and new heap blocks may be made again.
  Arena.Clear();
  EXPECT_EQ(TSeArena::SpareBlockCount(), Blocks.size());
  {
    TSeArena Again;
    const std::vector<uint8_t*> Reused = TakeBlocks(Again, Blocks.size(), 0x11);
    EXPECT_EQ(std::set<uint8_t*>(Reused.begin(), Reused.end()),
              std::set<uint8_t*>(Blocks.begin(), Blocks.end()));
  }
  TSeArena::FreeSpareBlocks();
  EXPECT_EQ(TSeArena::SpareBlockCount(), Blocks.size() - C_HeapBlocks);
  {
    TSeArena Probe;
    const auto* Block = static_cast<const uint8_t*>(Probe.GetMem(TSeArena::C_BlockSize));
    std::vector<uint8_t> Zeros(TSeArena::C_BlockSize, 0);
    EXPECT_EQ(std::memcmp(Block, Zeros.data(), Zeros.size()), 0);
  }
  TSeArena Last;
  const std::vector<uint8_t*> After = TakeBlocks(Last, Blocks.size(), 0x22);
  size_t FromRegions = 0;
  for (const uint8_t* Block : After)
    FromRegions += std::set<const uint8_t*>(Blocks.begin() + C_HeapBlocks, Blocks.end()).count(Block);
  EXPECT_EQ(FromRegions, Blocks.size() - C_HeapBlocks);
}

// An arena that expects a quarter of a huge page or more takes its blocks from a region even
// among the process's first 2 MB; a smaller expectation leaves it on the heap. Each case runs
// in a fresh process (CTest), so no spare block serves it first.
TEST(TSeArenaBlocks, ALargeExpectationTakesRegionsFromTheFirstBlock) {
  TSeArena::FreeSpareBlocks();
  if (TSeArena::SpareBlockCount() != 0)
    GTEST_SKIP() << "earlier arenas of this process made regions already (run it by CTest)";
  const size_t Count = 20;
  {
    TSeArena Arena;
    Arena.ExpectBytes(Count * TSeArena::C_BlockSize);
    const std::vector<uint8_t*> Blocks = TakeBlocks(Arena, Count, 0x3C);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Blocks[0]) % C_Region, 0u);
    for (size_t I = 0; I < Count; ++I)
      EXPECT_EQ(Blocks[I], Blocks[0] + I * TSeArena::C_BlockSize) << I;
    for (const uint8_t* Block : Blocks) ASSERT_EQ(Block[TSeArena::C_BlockSize - 1], 0x3C);
  }
  // The region's blocks stay spare when the spare blocks are freed; the expectation went with
  // the arena's Clear, so a later arena of small needs takes the spare blocks, then the heap.
  TSeArena::FreeSpareBlocks();
  EXPECT_EQ(TSeArena::SpareBlockCount(), Count);
  TSeArena Small;
  Small.ExpectBytes(C_Region / 4 - 1);
  TakeBlocks(Small, Count + 1, 0x44);
  Small.Clear();
  TSeArena::FreeSpareBlocks();
  EXPECT_EQ(TSeArena::SpareBlockCount(), Count);
}

TEST(TSeArenaBlocks, ASmallExpectationLeavesTheFirstBlocksOnTheHeap) {
  TSeArena::FreeSpareBlocks();
  if (TSeArena::SpareBlockCount() != 0)
    GTEST_SKIP() << "earlier arenas of this process made regions already (run it by CTest)";
  TSeArena Arena;
  Arena.ExpectBytes(C_Region / 4 - 1);
  TakeBlocks(Arena, 3, 0x7E);
  Arena.Clear();
  EXPECT_EQ(TSeArena::SpareBlockCount(), 3u);
  TSeArena::FreeSpareBlocks();
  EXPECT_EQ(TSeArena::SpareBlockCount(), 0u);
}

// A buffer's bytes survive its growth from the heap into huge pages and from one room of huge
// pages into a larger one; its huge pages start on their boundary and are whole; a move takes
// the bytes along and leaves the source empty.
TEST(TSeByteBufferRoom, GrowsFromTheHeapIntoWholeHugePages) {
  std::vector<uint8_t> Pattern(3 * C_Region);
  for (size_t I = 0; I < Pattern.size(); ++I) Pattern[I] = uint8_t(I * 7 + I / 251);
  TSeByteBuffer Buffer;
  EXPECT_TRUE(Buffer.empty());
  Buffer.reserve(C_Region / 4 - 8);
  EXPECT_EQ(Buffer.capacity(), C_Region / 4 - 8);
  // Pieces of a slot's size across the heap's room, the first huge room and the second.
  size_t Held = 0;
  while (Held < Pattern.size()) {
    const size_t Piece = std::min<size_t>(1006, Pattern.size() - Held);
    Buffer.append(Pattern.data() + Held, Piece);
    Held += Piece;
    if (Buffer.capacity() >= C_Region / 4) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(Buffer.data()) % C_Region, 0u) << Held;
      ASSERT_EQ(Buffer.capacity() % C_Region, 0u) << Held;
    }
  }
  ASSERT_EQ(Buffer.size(), Pattern.size());
  EXPECT_EQ(std::memcmp(Buffer.data(), Pattern.data(), Pattern.size()), 0);
  // Cleared, the room stays for the next stream.
  const size_t Room = Buffer.capacity();
  Buffer.clear();
  EXPECT_TRUE(Buffer.empty());
  EXPECT_EQ(Buffer.capacity(), Room);
  Buffer.append(Pattern.data() + 5, 3);
  TSeByteBuffer Moved = std::move(Buffer);
  ASSERT_EQ(Moved.size(), 3u);
  EXPECT_EQ(Moved[2], Pattern[7]);
  EXPECT_EQ(Buffer.size(), 0u);
}

// A heap room's pages are asked for ahead of the appends in steps that double from 16 kB: the
// bytes come out as written whatever the pieces' sizes against those steps (a piece inside one
// step, across several, ending on a step's end or on the room's), after a move (the steps
// taken go along) and after the room moves into huge pages.
TEST(TSeByteBufferRoom, BytesSurviveTheStepsAskedForAhead) {
  std::vector<uint8_t> Pattern(C_Region);
  for (size_t I = 0; I < Pattern.size(); ++I) Pattern[I] = uint8_t(I * 13 + I / 4093);
  constexpr size_t K = 1024;
  struct TrCase {
    const char* Name;
    size_t Room;                 // reserved first (0: none)
    std::vector<size_t> Pieces;  // appended in turn; the last repeats until Total
    size_t Total;
    bool bMoveHalfWay;
  };
  const TrCase Cases[] = {
      {"a rare word's few bytes", 256 * K, {3, 700}, 5000, false},
      {"pieces straddling the first step", 256 * K, {16 * K - 1, 2, 1006}, 40 * K, false},
      {"a piece ending on the first step", 256 * K, {16 * K, 1}, 16 * K + 1, false},
      {"one piece over several steps", 256 * K, {100 * K, 5}, 100 * K + 10, false},
      {"the room filled to its last byte", 256 * K, {1006}, 256 * K, false},
      {"moved half way", 256 * K, {1006}, 200 * K, true},
      {"no room first: doubling from the heap", 0, {1}, 64 * K, false},
      {"on into huge pages", 256 * K, {1006}, C_Region / 2 + 3, false},
  };
  for (const TrCase& C : Cases) {
    TSeByteBuffer Buffer;
    if (C.Room) Buffer.reserve(C.Room);
    size_t Held = 0;
    for (size_t p = 0; Held < C.Total; ++p) {
      const size_t Piece = std::min(C.Pieces[std::min(p, C.Pieces.size() - 1)], C.Total - Held);
      Buffer.append(Pattern.data() + Held, Piece);
      Held += Piece;
      if (C.bMoveHalfWay && Held >= C.Total / 2 && Held - Piece < C.Total / 2) {
        TSeByteBuffer Moved = std::move(Buffer);
        Buffer = std::move(Moved);
      }
    }
    ASSERT_EQ(Buffer.size(), C.Total) << C.Name;
    EXPECT_EQ(std::memcmp(Buffer.data(), Pattern.data(), C.Total), 0) << C.Name;
  }
}

}  // namespace
