#pragma once
#include <mutex>
#include <utility>

// The registered function of a seam: set by whoever fills the seam (usually at start-up, on the
// main thread), read by any thread. Get answers a copy taken under the lock, so the caller runs
// it without holding the lock, and a registration that changes meanwhile affects only later
// calls. An empty function means "none registered".
template <typename TFn>
class TLumHook {
 public:
  void Set(TFn Fn) {
    std::lock_guard<std::mutex> Guard(FLock);
    FFn = std::move(Fn);
  }
  TFn Get() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFn;
  }
  void Reset() { Set(TFn()); }

 private:
  mutable std::mutex FLock;
  TFn FFn;
};
