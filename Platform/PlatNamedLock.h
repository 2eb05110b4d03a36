#pragma once
#include <memory>
#include <string>

#include "Platform/PlatError.h"

// Named locks stand in for the system-wide named mutexes of the original platform.
// A lock with a given name excludes every other holder of that name, in this process (other
// TPlatNamedLock objects, any thread) and in other processes of the same user. The lock file
// lives in $XDG_RUNTIME_DIR/kepfind (or /tmp/kepfind-<uid>, mode 0700); the name is encoded so
// any text is a valid name. Not re-entrant: one object is held at most once. A process made
// by fork holds none of its parent's named locks (they stay the parent's); an object held at
// the fork reads as held in the child, and releasing it there does nothing.
class TPlatNamedLock {
 public:
  explicit TPlatNamedLock(const std::string& Name);
  ~TPlatNamedLock();  // releases the lock when held
  TPlatNamedLock(const TPlatNamedLock&) = delete;
  TPlatNamedLock& operator=(const TPlatNamedLock&) = delete;

  const std::string& Name() const { return FName; }
  // Waits up to TimeoutMs for the lock (0: try once; -1: wait for ever).
  // Returns false when the time ran out; throws EPlatError when the lock file cannot be made.
  bool Acquire(int TimeoutMs = -1);
  // REQUIRES: the lock is held by this object.
  void Release();
  bool Held() const { return FHeld; }

  // True when some holder (this process or another) holds the name now.
  static bool IsHeldByAnyone(const std::string& Name);

 private:
  struct TImpl;
  std::string FName;
  bool FHeld = false;
  std::unique_ptr<TImpl> FImpl;
};

// Holds a named lock for a scope.
class TPlatNamedLockGuard {
 public:
  explicit TPlatNamedLockGuard(const std::string& Name) : FLock(Name) { FLock.Acquire(-1); }
  TPlatNamedLock& Lock() { return FLock; }

 private:
  TPlatNamedLock FLock;
};
