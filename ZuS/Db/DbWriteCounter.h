#pragma once

#include <atomic>
#include <cstdint>

// How many writes of one table's rows have begun, through any table object on any thread.
// A reader that keeps an answer from a read notes Value() before the read and keeps the answer
// only while Value() stays the same, so that any write since, from this object or another,
// forgets it. The count only says whether a write began; it orders nothing else, so relaxed
// atomics are enough. One static instance per table that has such readers.
class TDbWriteCounter {
 public:
  // Answers the count before this write, so a writer that keeps answers of its own can tell
  // whether any other write began since it last looked.
  uint64_t Note() { return FCount.fetch_add(1, std::memory_order_relaxed); }
  uint64_t Value() const { return FCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> FCount{0};
};
