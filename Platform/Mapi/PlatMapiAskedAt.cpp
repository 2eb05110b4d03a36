/*
 * Counts points process-wide; scopes set and restore the thread's current one.
 */
#include "Platform/Mapi/PlatMapiAskedAt.h"

#include <atomic>

namespace {

std::atomic<uint64_t> GLastPoint{0};
thread_local uint64_t tAskedAt = 0;

}  // namespace

// The first point is 1, as 0 means no scope.
uint64_t TPlatMapiAskedAt::Now() { return GLastPoint.fetch_add(1) + 1; }

uint64_t TPlatMapiAskedAt::Current() { return tAskedAt; }

TPlatMapiAskedAt::TPlatMapiAskedAt(uint64_t Point) : FOuter(tAskedAt) { tAskedAt = Point; }

// Must run on the constructing thread, innermost scope first.
TPlatMapiAskedAt::~TPlatMapiAskedAt() { tAskedAt = FOuter; }
