#include "Platform/PlatNamedLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "Platform/PlatFolders.h"

// flock locks belong to an open file description, so every acquisition opens the lock file
// anew: two objects of this process then exclude each other exactly as two processes do.
// Lock files are never removed; removing one while another process has it open would let a
// third process lock a new file of the same name and both would think they hold the lock.
struct TPlatNamedLock::TImpl {
  int Fd = -1;
  pid_t Pid = 0;  // the process that took the lock
};

namespace {

// A forked child gets copies of our descriptors, and with them our open file descriptions:
// it would keep every lock of ours alive until it ends, even after we release. The child
// closes them at once (the locks stay ours; a child holds none of its parent's named locks).
std::mutex GHeldMutex;
std::set<int>* GHeldFds = nullptr;  // made on first use
std::once_flag GForkOnce;

void RememberHeld(int Fd) {
  std::call_once(GForkOnce, [] {
    pthread_atfork([] { GHeldMutex.lock(); }, [] { GHeldMutex.unlock(); },
                   [] {
                     if (GHeldFds) {
                       for (int Fd : *GHeldFds) close(Fd);
                       GHeldFds->clear();
                     }
                     GHeldMutex.unlock();
                   });
  });
  std::lock_guard<std::mutex> Guard(GHeldMutex);
  if (!GHeldFds) GHeldFds = new std::set<int>;
  GHeldFds->insert(Fd);
}

void ForgetHeld(int Fd) {
  std::lock_guard<std::mutex> Guard(GHeldMutex);
  if (GHeldFds) GHeldFds->erase(Fd);
}

std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

// Any text becomes a safe file name: letters, digits, ".", "_" and "-" stay, every other byte
// is written as %XX. A name too long for a file name keeps its beginning and gets a hash of the
// whole name; two long names sharing a lock file would only exclude each other needlessly.
std::string LockFileName(const std::string& Name) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Encoded;
  for (unsigned char C : Name) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '.' ||
        C == '_' || C == '-') {
      Encoded += char(C);
    } else {
      Encoded += '%';
      Encoded += Hex[C >> 4];
      Encoded += Hex[C & 15];
    }
  }
  if (Encoded.size() > 200) {
    uint64_t Hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char C : Name) Hash = (Hash ^ C) * 1099511628211ull;
    std::string Tail = "~";
    for (int Shift = 60; Shift >= 0; Shift -= 4) Tail += Hex[(Hash >> Shift) & 15];
    Encoded = Encoded.substr(0, 150) + Tail;
  }
  return TPlatFolders::RuntimeFolder() + "/" + Encoded + ".lock";
}

int OpenLockFile(const std::string& Name) {
  std::string File = LockFileName(Name);
  int Fd = open(File.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) throw EPlatError("Cannot open the lock file \"" + File + "\": " + ErrnoText(errno));
  return Fd;
}

// One try: true when locked, false when another holder has it.
bool TryLock(int Fd, const std::string& Name) {
  for (;;) {
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw EPlatError("Cannot lock \"" + Name + "\": " + ErrnoText(errno));
  }
}

}  // namespace

TPlatNamedLock::TPlatNamedLock(const std::string& Name) : FName(Name), FImpl(new TImpl) {}

TPlatNamedLock::~TPlatNamedLock() {
  if (FHeld) Release();
}

bool TPlatNamedLock::Acquire(int TimeoutMs) {
  if (FHeld) throw EPlatError("The lock \"" + FName + "\" is already held by this object");
  int Fd = OpenLockFile(FName);
  try {
    bool Locked = false;
    if (TimeoutMs < 0) {
      while (flock(Fd, LOCK_EX) != 0) {
        if (errno != EINTR) throw EPlatError("Cannot lock \"" + FName + "\": " + ErrnoText(errno));
      }
      Locked = true;
    } else {
      // flock has no timeout of its own: poll, starting with short waits so a lock that is
      // released soon is taken soon, and backing off so a long wait costs little.
      auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
      auto Pause = std::chrono::milliseconds(1);
      for (;;) {
        if (TryLock(Fd, FName)) {
          Locked = true;
          break;
        }
        auto Now = std::chrono::steady_clock::now();
        if (Now >= Deadline) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(Pause, Deadline - Now));
        Pause = std::min(Pause * 2, std::chrono::milliseconds(25));
      }
    }
    if (!Locked) {
      close(Fd);
      return false;
    }
  } catch (...) {
    close(Fd);
    throw;
  }
  RememberHeld(Fd);
  FImpl->Fd = Fd;
  FImpl->Pid = getpid();
  FHeld = true;
  return true;
}

void TPlatNamedLock::Release() {
  if (!FHeld) return;
  // Closing the only descriptor of the open file description releases the lock. In a forked
  // child the descriptor was closed at the fork, and its number may belong to another file.
  if (FImpl->Pid == getpid()) {
    ForgetHeld(FImpl->Fd);
    close(FImpl->Fd);
  }
  FImpl->Fd = -1;
  FHeld = false;
}

bool TPlatNamedLock::IsHeldByAnyone(const std::string& Name) {
  std::string File = LockFileName(Name);
  int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (Fd < 0) {
    if (errno == ENOENT) return false;  // never locked since the folder was made
    throw EPlatError("Cannot open the lock file \"" + File + "\": " + ErrnoText(errno));
  }
  // A shared lock is refused exactly while someone holds the exclusive one. (An Acquire(0)
  // of another holder in the same instant may see this probe and fail once.)
  bool Held = false;
  for (;;) {
    if (flock(Fd, LOCK_SH | LOCK_NB) == 0) break;
    if (errno == EWOULDBLOCK) {
      Held = true;
      break;
    }
    if (errno != EINTR) {
      int Code = errno;
      close(Fd);
      throw EPlatError("Cannot test the lock \"" + Name + "\": " + ErrnoText(Code));
    }
  }
  close(Fd);
  return Held;
}
