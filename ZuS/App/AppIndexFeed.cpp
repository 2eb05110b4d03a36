#include "ZuS/App/AppIndexFeed.h"

#include <atomic>

namespace {

// Read for every item filed: a plain atomic, no lock.
std::atomic<IAppIndexFeed*> GFeed{nullptr};

}  // namespace

void AppSetIndexFeed(IAppIndexFeed* Feed) { GFeed.store(Feed, std::memory_order_release); }

IAppIndexFeed* AppIndexFeed() { return GFeed.load(std::memory_order_acquire); }
