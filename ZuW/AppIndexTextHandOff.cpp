#include "ZuW/AppIndexTextHandOff.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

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

// The file holds two kinds of record, each a head (and a text after a text's head): a text as
// the filing's reader made it, with the item it was made from and what the word index's reader
// answers beside it; and a binding, written when the filing gave the item a message id.
enum : uint32_t { C_TextRecord = 0, C_BindRecord = 1 };
struct TrRecordHead {
  uint32_t Kind = C_TextRecord;
  uint32_t Units = 0;   // a text's UTF-16 units after the head
  int32_t MessageId = 0;  // a binding's
  uint32_t ConvertError = 0;
  uint64_t EntryHash = 0;  // a text's; a binding's: where its text record starts
  double ModifyDateTime = 0;
  uint32_t CodePage = 0;
  uint32_t BodyType = 0;
};
static_assert(sizeof(TrRecordHead) == 40);

// A token names a text record of one opening of the hand-off: the opening's number in the top
// 24 bits, the record's place plus one below (0: no text).
constexpr int C_TokenPlaceBits = 40;
constexpr uint64_t C_TokenPlaceMask = (uint64_t(1) << C_TokenPlaceBits) - 1;

// Where each message's text record starts, listed from the file's bindings by the first take:
// while the synchronisation files (the run's peak of memory, its catalog cache full) the
// hand-off holds nothing but the bytes not written yet, and the filing's items only a token. A
// deque: no copy of the whole list while it grows. With the text's length (known when the list was
// made from the file), a take reads the record's head and text in one call.
constexpr uint32_t C_UnitsUnknown = ~uint32_t(0);
#pragma pack(push, 4)
struct TrPlace {
  int32_t MessageId;
  uint32_t Units;  // the text's UTF-16 units, or C_UnitsUnknown
  uint64_t Offset;
};
#pragma pack(pop)
static_assert(sizeof(TrPlace) == 16);
// The place of a text taken already (a place stays in the sorted list, so a take costs no move).
constexpr uint64_t C_Taken = ~uint64_t(0);

// Records are gathered in memory and written 64 kB at a time: one write per message would
// cost a system call each.
constexpr size_t C_WriteChunk = size_t(64) << 10;
constexpr size_t C_ListChunk = size_t(1) << 20;

std::atomic<uint64_t> GSpoolLimit{TAppIndexTextHandOff::MaxSpoolBytes};

// Reads Bytes at At; false at the file's end or on an error.
bool ReadAt(int Fd, void* Into, size_t Bytes, uint64_t At) {
  size_t Done = 0;
  while (Done < Bytes) {
    const ssize_t N =
        ::pread(Fd, static_cast<char*>(Into) + Done, Bytes - Done, static_cast<off_t>(At + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

// The file's descriptor, closed when the hand-off closes and no take reads it any more: the
// takes read outside the lock, so a descriptor closed under one could be reused by another file.
struct TSpool {
  int Fd;
  explicit TSpool(int F) : Fd(F) {}
  ~TSpool() { ::close(Fd); }
  TSpool(const TSpool&) = delete;
  TSpool& operator=(const TSpool&) = delete;
};

// Reads a text record of Units units at At (head and text in one call, short reads completed).
bool ReadTextRecord(int Fd, uint64_t At, TrRecordHead& Head, std::u16string& Text) {
  const size_t Bytes = Text.size() * sizeof(char16_t);
  iovec Parts[2] = {{&Head, sizeof Head}, {Text.data(), Bytes}};
  ssize_t N;
  do N = ::preadv(Fd, Parts, Bytes ? 2 : 1, static_cast<off_t>(At));
  while (N < 0 && errno == EINTR);
  if (N <= 0) return false;
  size_t Got = static_cast<size_t>(N);
  if (Got < sizeof Head) {
    if (!ReadAt(Fd, reinterpret_cast<char*>(&Head) + Got, sizeof Head - Got, At + Got))
      return false;
    Got = sizeof Head;
  }
  const size_t TextGot = Got - sizeof Head;
  return TextGot == Bytes ||
         ReadAt(Fd, reinterpret_cast<char*>(Text.data()) + TextGot, Bytes - TextGot, At + Got);
}

struct THandOff {
  std::mutex Lock;
  std::atomic<bool> Open{false};
  uint64_t Opening = 0;  // the number of the opening (tokens of another are ignored)
  std::shared_ptr<TSpool> Spool;  // none while closed
  uint64_t Written = 0;  // bytes in the file
  std::string Pending;   // bytes after them, not written yet
  // Empty until the first take lists the file (Listed); then in the order put, so by message
  // id while the filing adds messages: a message filed again (its id met before) makes it
  // unsorted until the next take sorts it and keeps only the latest place of each id.
  std::deque<TrPlace> Places;
  bool Listed = false;
  bool Sorted = true;
  std::atomic<uint64_t> Taken{0}, Missed{0};

  // REQUIRES: Lock held. The place of MessageId's latest record (Places.end(): none).
  std::deque<TrPlace>::iterator Find(int32_t MessageId) {
    if (!Listed && !List()) return Places.end();
    if (!Sorted) {
      // Stable: of one id's places the latest stays last; those before it are dropped.
      std::stable_sort(Places.begin(), Places.end(),
                       [](const TrPlace& A, const TrPlace& B) { return A.MessageId < B.MessageId; });
      std::deque<TrPlace> Unique;
      for (const TrPlace& P : Places) {
        if (!Unique.empty() && Unique.back().MessageId == P.MessageId) Unique.back() = P;
        else Unique.push_back(P);
      }
      Places.swap(Unique);
      Sorted = true;
    }
    auto It = std::lower_bound(Places.begin(), Places.end(), MessageId,
                               [](const TrPlace& P, int32_t Id) { return P.MessageId < Id; });
    return It != Places.end() && It->MessageId == MessageId ? It : Places.end();
  }

  uint64_t End() const { return Written + Pending.size(); }

  // REQUIRES: Lock held. Lists the places of the records in the file (false, and closed, when
  // it cannot be read back).
  bool List() {
    if (!Flush()) return false;
    std::string Chunk;
    uint64_t ChunkAt = 0;
    TrRecordHead Head;
    // The text records' places and lengths, in the file's order (a binding comes after its text).
    std::vector<std::pair<uint64_t, uint32_t>> Texts;
    for (uint64_t At = 0; At + sizeof Head <= Written;) {
      if (At < ChunkAt || At + sizeof Head > ChunkAt + Chunk.size()) {
        Chunk.resize(static_cast<size_t>(std::min<uint64_t>(C_ListChunk, Written - At)));
        if (!ReadAt(Chunk.data(), Chunk.size(), At)) {
          Close();
          return false;
        }
        ChunkAt = At;
      }
      std::memcpy(&Head, Chunk.data() + (At - ChunkAt), sizeof Head);
      if (Head.Kind == C_TextRecord) Texts.emplace_back(At, Head.Units);
      if (Head.Kind == C_BindRecord) {
        auto Text = std::lower_bound(Texts.begin(), Texts.end(),
                                     std::make_pair(Head.EntryHash, uint32_t(0)));
        Place(Head.MessageId, Head.EntryHash,
              Text != Texts.end() && Text->first == Head.EntryHash ? Text->second : C_UnitsUnknown);
      }
      At += sizeof Head + (Head.Kind == C_TextRecord ? uint64_t(Head.Units) * sizeof(char16_t) : 0);
    }
    Listed = true;
    return true;
  }

  // REQUIRES: Lock held.
  void Place(int32_t MessageId, uint64_t TextAt, uint32_t Units) {
    if (!Places.empty() && Places.back().MessageId >= MessageId) Sorted = false;
    Places.push_back({MessageId, Units, TextAt});
  }

  // REQUIRES: Lock held. Appends a record; false (and closed) when the limit is passed or it
  // cannot be kept.
  bool Append(const TrRecordHead& Head, const std::u16string* Text) {
    const size_t Bytes = sizeof Head + (Text ? Text->size() * sizeof(char16_t) : 0);
    if (End() + Bytes > GSpoolLimit.load()) {
      // Full: a text bound earlier to a message id may no longer be its latest filing; rather
      // than mark it, the hand-off closes and the word index's reader reads every message.
      Close();
      return false;
    }
    try {
      Pending.append(reinterpret_cast<const char*>(&Head), sizeof Head);
      if (Text) Pending.append(reinterpret_cast<const char*>(Text->data()), Text->size() * sizeof(char16_t));
    } catch (...) {
      Close();  // out of memory: a record may be half there
      return false;
    }
    return Pending.size() < C_WriteChunk || Flush();
  }

  // REQUIRES: Lock held.
  bool ReadAt(void* Into, size_t Bytes, uint64_t At) const {
    return ::ReadAt(Spool->Fd, Into, Bytes, At);
  }

  // REQUIRES: Lock held. False when the write failed: every text is dropped and nothing more is
  // kept (the reader reads those items itself).
  bool Flush() {
    size_t Done = 0;
    while (Done < Pending.size()) {
      const ssize_t N = ::pwrite(Spool->Fd, Pending.data() + Done, Pending.size() - Done,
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
    Spool.reset();
    Written = 0;
    std::string().swap(Pending);
    std::deque<TrPlace>().swap(Places);
    Listed = false;
    Sorted = true;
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
  try {
    H.Spool = std::make_shared<TSpool>(Fd);
  } catch (...) {
    ::close(Fd);
    return false;
  }
  ++H.Opening;
  H.Open = true;
  return true;
}

void TAppIndexTextHandOff::End() {
  THandOff& H = HandOff();
  std::lock_guard<std::mutex> Guard(H.Lock);
  H.Close();
}

void TAppIndexTextHandOff::SetSpoolLimit(uint64_t Bytes) { GSpoolLimit = Bytes; }

bool TAppIndexTextHandOff::Active() { return HandOff().Open.load(std::memory_order_relaxed); }

uint64_t TAppIndexTextHandOff::Keep(const std::string& EntryId, double ModifyDateTime, const TrAppIndexText& Text) {
  THandOff& H = HandOff();
  if (!H.Open) return 0;
  TrRecordHead Head;
  Head.Kind = C_TextRecord;
  Head.Units = static_cast<uint32_t>(Text.Text.size());
  Head.EntryHash = EntryIdHash(EntryId);
  Head.ModifyDateTime = ModifyDateTime;
  Head.ConvertError = Text.ConvertError;
  Head.CodePage = Text.CodePage;
  Head.BodyType = Text.BodyType;
  std::lock_guard<std::mutex> Guard(H.Lock);
  if (!H.Open) return 0;
  const uint64_t At = H.End();
  if (!H.Append(Head, &Text.Text)) return 0;
  return (H.Opening << C_TokenPlaceBits) | ((At + 1) & C_TokenPlaceMask);
}

void TAppIndexTextHandOff::Bind(int32_t MessageId, uint64_t Token) {
  THandOff& H = HandOff();
  if (!H.Open || Token == 0) return;
  std::lock_guard<std::mutex> Guard(H.Lock);
  if (!H.Open || (Token >> C_TokenPlaceBits) != (H.Opening & ((uint64_t(1) << (64 - C_TokenPlaceBits)) - 1)))
    return;
  TrRecordHead Head;
  Head.Kind = C_BindRecord;
  Head.MessageId = MessageId;
  Head.EntryHash = (Token & C_TokenPlaceMask) - 1;
  const uint64_t TextAt = Head.EntryHash;
  if (!H.Append(Head, nullptr)) return;
  if (H.Listed) H.Place(MessageId, TextAt, C_UnitsUnknown);
}

void TAppIndexTextHandOff::Put(int32_t MessageId, const std::string& EntryId, double ModifyDateTime,
                               const TrAppIndexText& Text) {
  Bind(MessageId, Keep(EntryId, ModifyDateTime, Text));
}

bool TAppIndexTextHandOff::Take(const TDbDataSummary& Summary, TrAppIndexText& Text) {
  THandOff& H = HandOff();
  if (!H.Open) return false;
  try {
    std::shared_ptr<TSpool> Spool;
    uint64_t Offset;
    uint32_t Units;
    TrRecordHead Head;
    {
      // The place is found and marked taken under the lock, the record is read outside it:
      // the word index's reading threads take texts all at once.
      std::lock_guard<std::mutex> Guard(H.Lock);
      if (!H.Open) return false;
      ++H.Missed;  // until the text is read
      auto It = H.Find(Summary.MessageId);
      if (It == H.Places.end()) return false;
      Offset = It->Offset;
      if (Offset == C_Taken) return false;
      It->Offset = C_Taken;
      Units = It->Units;
      if (Units == C_UnitsUnknown) {
        // Bound after the list was made: the head tells the length.
        if (Offset + sizeof Head > H.Written && !H.Flush()) return false;
        if (!H.ReadAt(&Head, sizeof Head, Offset) || Head.Kind != C_TextRecord) return false;
        Units = Head.Units;
      }
      if (Offset + sizeof Head + uint64_t(Units) * sizeof(char16_t) > H.Written && !H.Flush())
        return false;
      Spool = H.Spool;
    }
    Text.Text.resize(Units);
    if (!ReadTextRecord(Spool->Fd, Offset, Head, Text.Text)) return false;
    if (Head.Kind != C_TextRecord || Head.Units != Text.Text.size() ||
        Head.EntryHash != EntryIdHash(Summary.EntryId) ||
        Head.ModifyDateTime != Summary.SourceModifyDateTime)
      return false;
    Text.ConvertError = Head.ConvertError;
    Text.CodePage = Head.CodePage;
    Text.BodyType = static_cast<TeMdoBodyType>(Head.BodyType);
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
  H.Find(0);  // sorts: the count is of message ids
  return static_cast<size_t>(std::count_if(H.Places.begin(), H.Places.end(),
                                           [](const TrPlace& P) { return P.Offset != C_Taken; }));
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
