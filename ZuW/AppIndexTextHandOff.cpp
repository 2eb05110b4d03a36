#include "ZuW/AppIndexTextHandOff.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// The entry id is kept as its FNV-1a hash: with the message id and the modification time it
// tells the filed item from another one, at a few bytes a message.
uint64_t EntryIdHash(const std::string& EntryId) {
  uint64_t Hash = 1469598103934665603ULL;
  for (unsigned char C : EntryId) {
    Hash ^= C;
    Hash *= 1099511628211ULL;
  }
  return Hash;
}

struct TrKept {
  uint64_t Offset = 0;  // in the file (bytes)
  uint32_t Units = 0;   // UTF-16 units
  uint32_t ConvertError = 0;
  uint64_t EntryHash = 0;
  double ModifyDateTime = 0;
  uint32_t CodePage = 0;
  TeMdoBodyType BodyType = mdoBodyUnknown;
};

// Texts are gathered in memory and written a megabyte at a time: one write per message would
// cost a system call each on the filing's thread.
constexpr size_t C_WriteChunk = size_t(1) << 20;

struct THandOff {
  std::mutex Lock;
  std::atomic<bool> Open{false};
  int Fd = -1;
  uint64_t Written = 0;  // bytes in the file
  std::string Pending;   // bytes after them, not written yet
  std::unordered_map<int32_t, TrKept> Kept;
  uint64_t Taken = 0, Missed = 0;

  uint64_t End() const { return Written + Pending.size(); }

  // REQUIRES: Lock held. False when the write failed: every text is dropped and nothing more is
  // kept (the reader reads those items itself).
  bool Flush() {
    size_t Done = 0;
    while (Done < Pending.size()) {
      const ssize_t N = ::pwrite(Fd, Pending.data() + Done, Pending.size() - Done,
                                 static_cast<off_t>(Written + Done));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        Close();
        return false;
      }
      Done += static_cast<size_t>(N);
    }
    Written += Pending.size();
    Pending.clear();
    return true;
  }

  // REQUIRES: Lock held.
  void Close() {
    Open = false;
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    Written = 0;
    std::string().swap(Pending);
    std::unordered_map<int32_t, TrKept>().swap(Kept);
  }
};

THandOff& HandOff() {
  static THandOff* Instance = new THandOff;  // never destroyed: threads may outlive statics
  return *Instance;
}

// A file without a name in Folder: O_TMPFILE where the file system knows it, else a named one
// removed at once.
int OpenSpool(const std::string& Folder) {
#ifdef O_TMPFILE
  const int Fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd >= 0) return Fd;
#endif
  std::string Name = Folder + "/IndexText.XXXXXX";
  const int Named = ::mkostemp(Name.data(), O_CLOEXEC);
  if (Named < 0) return -1;
  ::unlink(Name.c_str());
  return Named;
}

}  // namespace

bool TAppIndexTextHandOff::Begin(const std::string& Folder) {
  THandOff& H = HandOff();
  std::lock_guard<std::mutex> Guard(H.Lock);
  H.Close();
  H.Taken = H.Missed = 0;
  const int Fd = Folder.empty() ? -1 : OpenSpool(Folder);
  if (Fd < 0) return false;
  H.Fd = Fd;
  H.Open = true;
  return true;
}

void TAppIndexTextHandOff::End() {
  THandOff& H = HandOff();
  std::lock_guard<std::mutex> Guard(H.Lock);
  H.Close();
}

bool TAppIndexTextHandOff::Active() { return HandOff().Open.load(std::memory_order_relaxed); }

void TAppIndexTextHandOff::Put(int32_t MessageId, const std::string& EntryId, double ModifyDateTime,
                               const TrAppIndexText& Text) {
  THandOff& H = HandOff();
  if (!H.Open) return;
  const uint64_t EntryHash = EntryIdHash(EntryId);
  const size_t Bytes = Text.Text.size() * sizeof(char16_t);
  try {
    std::lock_guard<std::mutex> Guard(H.Lock);
    if (!H.Open) return;
    if (H.End() + Bytes > MaxSpoolBytes) {
      // Full: the message is read by the word index's reader; an earlier text of its id goes.
      H.Kept.erase(MessageId);
      return;
    }
    TrKept K;
    K.Offset = H.End();
    K.Units = static_cast<uint32_t>(Text.Text.size());
    K.ConvertError = Text.ConvertError;
    K.EntryHash = EntryHash;
    K.ModifyDateTime = ModifyDateTime;
    K.CodePage = Text.CodePage;
    K.BodyType = Text.BodyType;
    H.Pending.append(reinterpret_cast<const char*>(Text.Text.data()), Bytes);
    H.Kept[MessageId] = K;
    if (H.Pending.size() >= C_WriteChunk) H.Flush();
  } catch (...) {
    // Out of memory: the word index's reader reads the message itself.
    std::lock_guard<std::mutex> Guard(H.Lock);
    H.Kept.erase(MessageId);
  }
}

bool TAppIndexTextHandOff::Take(const TDbDataSummary& Summary, TrAppIndexText& Text) {
  THandOff& H = HandOff();
  if (!H.Open) return false;
  try {
    std::lock_guard<std::mutex> Guard(H.Lock);
    ++H.Missed;  // until the text is read
    auto It = H.Kept.find(Summary.MessageId);
    if (It == H.Kept.end()) return false;
    const TrKept K = It->second;
    H.Kept.erase(It);
    if (K.EntryHash != EntryIdHash(Summary.EntryId) || K.ModifyDateTime != Summary.SourceModifyDateTime)
      return false;
    if (K.Offset + uint64_t(K.Units) * sizeof(char16_t) > H.Written && !H.Flush()) return false;
    Text.Text.resize(K.Units);
    char* Into = reinterpret_cast<char*>(Text.Text.data());
    size_t Done = 0;
    const size_t Bytes = size_t(K.Units) * sizeof(char16_t);
    while (Done < Bytes) {
      const ssize_t N = ::pread(H.Fd, Into + Done, Bytes - Done, static_cast<off_t>(K.Offset + Done));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) return false;
      Done += static_cast<size_t>(N);
    }
    Text.ConvertError = K.ConvertError;
    Text.CodePage = K.CodePage;
    Text.BodyType = K.BodyType;
    --H.Missed;
    ++H.Taken;
    return true;
  } catch (...) {
    return false;
  }
}

size_t TAppIndexTextHandOff::Count() {
  THandOff& H = HandOff();
  std::lock_guard<std::mutex> Guard(H.Lock);
  return H.Kept.size();
}

uint64_t TAppIndexTextHandOff::SpoolBytes() {
  THandOff& H = HandOff();
  std::lock_guard<std::mutex> Guard(H.Lock);
  return H.End();
}

uint64_t TAppIndexTextHandOff::TakenCount() {
  THandOff& H = HandOff();
  std::lock_guard<std::mutex> Guard(H.Lock);
  return H.Taken;
}

uint64_t TAppIndexTextHandOff::MissedCount() {
  THandOff& H = HandOff();
  std::lock_guard<std::mutex> Guard(H.Lock);
  return H.Missed;
}

TAppIndexTextHandOff::TScope::TScope(bool bOpen, const std::string& Folder) {
  if (bOpen && !Folder.empty()) FOpened = Begin(Folder);
}

TAppIndexTextHandOff::TScope::~TScope() {
  if (FOpened) End();
}
