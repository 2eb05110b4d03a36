#include "ZuW/SeGlobal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <utility>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumHugeRegion.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuRunParameters.h"
#include "ZuW/SeWordList.h"

const TteSeFields teSeBodyFields{seFieldBody};
const TteSeFields teSeSubjectFields{seFieldSubject};
const TteSeFields teSeNameAddressFields{seFieldAddresses, seFieldNames};
const TteSeFields teSeAttachmentFields{seFieldAttachmentInfo};

namespace {

bool TraceActive(const char* Name) { return RunParameters && RunParameters->IsTraceActive(Name); }

// The first blank-separated token of the text.
std::u16string FirstToken(const std::u16string& Text) {
  const size_t End = Text.find(u' ');
  return End == std::u16string::npos ? Text : Text.substr(0, End);
}

}  // namespace

TSeSearchDebug::TSeSearchDebug() = default;

TSeSearchDebug::~TSeSearchDebug() = default;

void TSeSearchDebug::OpenLog(const std::string& FileName, bool bAppend) {
  const std::filesystem::path Path =
      std::filesystem::path(TLumEnvironment::Instance().FLogDataPath) / FileName;
  std::error_code Ignored;
  std::filesystem::create_directories(Path.parent_path(), Ignored);
  FDebugStream = std::make_unique<std::ofstream>(
      Path, std::ios::binary | (bAppend ? std::ios::app : std::ios::trunc));
  if (!*FDebugStream) {
    FDebugStream.reset();
    throw ELumError("Cannot create file \"" + Path.string() + "\".");
  }
}

std::u16string TSeSearchDebug::ParseSearchPhrase(const std::u16string& Phrase) {
  if (!TraceActive("Search")) return Phrase;
  const std::u16string Given = Phrase;
  std::u16string Rest = Phrase;
  for (;;) {
    const std::u16string Token = FirstToken(Rest);
    if (Token.empty()) break;
    if (Token == C_SeDebugSearchLogic) DebugFlags.Include(seDebugSearchLogic);
    else if (Token == C_SeDebugWordDecoding) DebugFlags.Include(seDebugWordDecoding);
    else if (Token == C_SeDebugWordIntegrity) DebugFlags.Include(seDebugWordIntegrity);
    else if (Token == C_SeDebugMessageIntegrity) DebugFlags.Include(seDebugMessageIntegrity);
    else break;
    // The token and the one character behind it.
    Rest.erase(0, std::min(Rest.size(), Token.size() + 1));
  }
  if (!DebugFlags.Empty()) {
    OpenLog("SearchDebug.log", false);
    Write("Search phrase: " + Encode(Given) + "\r\n");
    if (DebugFlags.Contains(seDebugWordIntegrity)) {
      FWordToTrace = FirstToken(Rest);
      Write("Validate word integrity for: " + Encode(FWordToTrace) + "\r\n");
    }
  }
  return Rest;
}

void TSeSearchDebug::ReadWordIndexRunParameters() {
  if (!TraceActive("WordEncoding")) return;
  const std::string Word = RunParameters->GetTraceParams("WordEncoding");
  if (Word.empty()) return;
  DebugFlags.Include(seDebugWordEncoding);
  // Lower-cased as the index lower-cases its words, so the traced word is the indexed one.
  FWordToTrace = Utf8ToUtf16(Word);
  SeLowerCaseW(FWordToTrace.data(), static_cast<int>(FWordToTrace.size()), FWordToTrace.data());
  OpenLog("WordIndexDebug.log", true);
  if (FDebugStream->tellp() > 0) Write("\r\n\r\n");
  Write("Word encoding for: " + Word + "\r\n");
}

void TSeSearchDebug::Write(const std::string& Text1, const std::string& Text2) {
  if (!FDebugStream) return;
  *FDebugStream << Text1;
  if (!Text2.empty()) *FDebugStream << Text2;
  FDebugStream->flush();
}

std::string TSeSearchDebug::Encode(const std::u16string& Text) {
  static constexpr char C_Hex[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(Text.size());
  for (char16_t U : Text) {
    if (U == C_Ampersand) {
      Result += "&&";
    } else if (U < 128) {
      Result += static_cast<char>(U);
    } else if (U == C_Nbsp) {
      Result += ' ';
    } else {
      std::string Digits;
      for (unsigned V = U; V != 0; V >>= 4) Digits.insert(Digits.begin(), C_Hex[V & 0xF]);
      Result += "&" + Digits + ";";
    }
  }
  return Result;
}

// ---- Huge pages ---------------------------------------------------------------------------------

void* SeMapOnHugeBoundary(size_t Bytes) {
  return LumMapOnHugeBoundary(Bytes, PROT_READ | PROT_WRITE);
}

void* SeMapHugePages(size_t Bytes) {
  constexpr size_t C_Huge = size_t(2) << 20;
  const size_t Rounded = (Bytes + C_Huge - 1) / C_Huge * C_Huge;
  void* Base = SeMapOnHugeBoundary(Rounded);
  if (!Base) return nullptr;
  // Without huge pages (a system that has none) the space only takes small pages as written.
  madvise(Base, Rounded, MADV_HUGEPAGE);
  return Base;
}

void SeFreeHugePages(void* P, size_t Bytes) {
  constexpr size_t C_Huge = size_t(2) << 20;
  if (P) munmap(P, (Bytes + C_Huge - 1) / C_Huge * C_Huge);
}

void SePrefault(void* Data, size_t Bytes) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  if (!Bytes) return;
  // Every page that holds a byte of the range is the caller's memory, so mapped.
  constexpr uintptr_t C_Page = 4096;
  const uintptr_t From = reinterpret_cast<uintptr_t>(Data) & ~(C_Page - 1);
  const uintptr_t To = (reinterpret_cast<uintptr_t>(Data) + Bytes + C_Page - 1) & ~(C_Page - 1);
  madvise(reinterpret_cast<void*>(From), To - From, MADV_POPULATE_WRITE);
}

void TSeByteBuffer::reserve(size_t Bytes) {
  if (Bytes <= FCapacity) return;
  size_t Room = Bytes;
  uint8_t* Data = nullptr;
  if (Room >= C_HugeWorthBytes) {
    Room = (Room + C_HugeBytes - 1) / C_HugeBytes * C_HugeBytes;
    Data = static_cast<uint8_t*>(SeMapHugePages(Room));
    if (!Data) throw std::bad_alloc();
  } else {
    Data = static_cast<uint8_t*>(::operator new(Room));
    if (FSize) SePrefault(Data, FSize);
  }
  if (FSize) std::memcpy(Data, FData, FSize);
  const size_t Size = FSize;
  Free();
  FData = Data;
  FSize = Size;
  FCapacity = Room;
  // Huge pages are not asked for ahead: one fault brings a whole one.
  FPrefaulted = Room >= C_HugeWorthBytes ? Room : Size;
}

void TSeByteBuffer::append(const uint8_t* Bytes, size_t Count) {
  if (!Count) return;
  if (FSize + Count > FCapacity) reserve(std::max(FSize + Count, 2 * FCapacity));
  if (FSize + Count > FPrefaulted) {
    // Twice what was asked for before (at least 16 kB): a rare word's stream of a page or two
    // takes a few pages more, a common word's heap room comes in a handful of calls.
    constexpr size_t C_FirstPrefault = size_t(16) << 10;
    const size_t To =
        std::min(FCapacity, std::max({FSize + Count, 2 * FPrefaulted, C_FirstPrefault}));
    SePrefault(FData + FPrefaulted, To - FPrefaulted);
    FPrefaulted = To;
  }
  std::memcpy(FData + FSize, Bytes, Count);
  FSize += Count;
}

void TSeByteBuffer::Free() {
  if (FCapacity >= C_HugeWorthBytes)
    SeFreeHugePages(FData, FCapacity);
  else
    ::operator delete(FData);
  FData = nullptr;
  FSize = 0;
  FCapacity = 0;
  FPrefaulted = 0;
}

void TSeByteBuffer::Swap(TSeByteBuffer& Other) noexcept {
  std::swap(FData, Other.FData);
  std::swap(FSize, Other.FSize);
  std::swap(FCapacity, Other.FCapacity);
  std::swap(FPrefaulted, Other.FPrefaulted);
}

// ---- TSeArena ----------------------------------------------------------------------------------

namespace {

// The records kept in arenas hold nothing wider than 8 bytes (pointers, doubles, 32-bit
// numbers); a coarser alignment would pad each search result by a quarter.
constexpr size_t C_ArenaAlignment = 8;

// Blocks beyond the first C_HeapBlocks of the process are carved from regions of huge pages
// (2 MB, aligned): a search that writes megabytes of nodes (a quoted phrase's positions) faults
// one huge page per 32 blocks instead of 16 small pages per block, and on this kind of machine
// the first touch of a huge page costs about as much as twenty small ones. The first 2 MB stay
// in small pages, so that a process of small searches takes no more memory than the blocks it
// uses, and a larger one at most part of one huge page more; an arena told to expect a
// quarter of a huge page or more (TSeArena::ExpectBytes) takes regions from the start, since
// it would fill that much of one anyway.
constexpr size_t C_HugeRegionBytes = size_t(2) << 20;
constexpr size_t C_HeapBlocks = C_HugeRegionBytes / TSeArena::C_BlockSize;
constexpr size_t C_RegionWorthBytes = C_HugeRegionBytes / 4;

// Never destroyed: an arena may still give blocks back while the process ends, and blocks
// held here at exit are still reachable, not leaks.
struct TSpareStore {
  std::mutex Mutex;
  std::vector<uint8_t*> Blocks;
  size_t HeapBlocksMade = 0;
  // The region blocks are carved from, and what is left of it; regions are never given back
  // (their blocks come back to this store whatever its size).
  uint8_t* RegionNext = nullptr;
  size_t RegionLeft = 0;
  std::vector<uint8_t*> Regions;
  bool InRegion(const uint8_t* Block) const {
    for (const uint8_t* Base : Regions)
      if (Block >= Base && Block < Base + C_HugeRegionBytes) return true;
    return false;
  }
};

TSpareStore& Spare() {
  static TSpareStore* Store = new TSpareStore;
  return *Store;
}

uint8_t* NewBlock(size_t Size) {
  return static_cast<uint8_t*>(::operator new(Size, std::align_val_t{C_ArenaAlignment}));
}

void DeleteBlock(uint8_t* Block) { ::operator delete(Block, std::align_val_t{C_ArenaAlignment}); }

// A huge page's worth of address space on its boundary, asked for as a huge page; nullptr when
// the space cannot be had (the caller takes a block from the heap then).
uint8_t* NewRegion() { return static_cast<uint8_t*>(SeMapHugePages(C_HugeRegionBytes)); }

// A block of C_BlockSize that no arena holds: a spare one, a new one from the heap while the
// process has made few (unless bRegion), or one carved from a region of huge pages.
uint8_t* TakeBlock(bool bRegion) {
  TSpareStore& Store = Spare();
  std::lock_guard<std::mutex> Lock(Store.Mutex);
  if (!Store.Blocks.empty()) {
    uint8_t* Block = Store.Blocks.back();
    Store.Blocks.pop_back();
    return Block;
  }
  if (bRegion || Store.HeapBlocksMade >= C_HeapBlocks) {
    if (!Store.RegionLeft) {
      if (uint8_t* Base = NewRegion()) {
        Store.Regions.push_back(Base);
        Store.RegionNext = Base;
        Store.RegionLeft = C_HugeRegionBytes;
      }
    }
    if (Store.RegionLeft) {
      uint8_t* Block = Store.RegionNext;
      Store.RegionNext += TSeArena::C_BlockSize;
      Store.RegionLeft -= TSeArena::C_BlockSize;
      return Block;
    }
  }
  ++Store.HeapBlocksMade;
  // Arenas fill their blocks from the start, most of them whole: the pages of a new one are
  // asked for at once.
  uint8_t* Block = NewBlock(TSeArena::C_BlockSize);
  SePrefault(Block, TSeArena::C_BlockSize);
  return Block;
}

}  // namespace

void* TSeArena::GetMem(uint32_t Size) {
  const size_t Rounded = (size_t(Size) + C_ArenaAlignment - 1) & ~(C_ArenaAlignment - 1);
  if (Rounded > C_BlockSize) {
    FLargeBlocks.reserve(FLargeBlocks.size() + 1);
    FLargeBlocks.push_back(NewBlock(Rounded));
    FLargeBytes += int64_t(Rounded);
    return FLargeBlocks.back();
  }
  if (FBytesAvailable < Rounded || !FNext) {
    FBlocks.reserve(FBlocks.size() + 1);
    uint8_t* Block = TakeBlock(FLargeExpected);
    FBlocks.push_back(Block);
    FNext = Block;
    FBytesAvailable = C_BlockSize;
  }
  void* Result = FNext;
  FNext += Rounded;
  FBytesAvailable -= Rounded;
  return Result;
}

void TSeArena::ExpectBytes(size_t Bytes) {
  if (Bytes >= C_RegionWorthBytes) FLargeExpected = true;
}

void* TSeArena::AllocMem(uint32_t Size) {
  void* p = GetMem(Size);
  std::memset(p, 0, Size);
  return p;
}

void TSeArena::Clear() {
  for (uint8_t* Block : FLargeBlocks) DeleteBlock(Block);
  FLargeBlocks.clear();
  FLargeBytes = 0;
  if (!FBlocks.empty()) {
    TSpareStore& Store = Spare();
    std::lock_guard<std::mutex> Lock(Store.Mutex);
    for (uint8_t* Block : FBlocks) {
      if (Store.Blocks.size() * C_BlockSize < C_MaxSpareBytes || Store.InRegion(Block)) {
        Store.Blocks.push_back(Block);
      } else {
        --Store.HeapBlocksMade;
        DeleteBlock(Block);
      }
    }
  }
  FBlocks.clear();
  FNext = nullptr;
  FBytesAvailable = 0;
  FLargeExpected = false;
}

int64_t TSeArena::GetMemUsed() const {
  return int64_t(FBlocks.size()) * C_BlockSize - int64_t(FBytesAvailable) + FLargeBytes;
}

void TSeArena::FreeSpareBlocks() {
  TSpareStore& Store = Spare();
  std::lock_guard<std::mutex> Lock(Store.Mutex);
  // The blocks of huge-page regions stay (their addresses are the regions'), their memory
  // given back to the system.
  std::vector<uint8_t*> Kept;
  for (uint8_t* Block : Store.Blocks) {
    if (Store.InRegion(Block)) {
      madvise(Block, C_BlockSize, MADV_DONTNEED);
      Kept.push_back(Block);
    } else {
      --Store.HeapBlocksMade;
      DeleteBlock(Block);
    }
  }
  Store.Blocks.swap(Kept);
  if (Store.Blocks.empty()) Store.Blocks.shrink_to_fit();
}

size_t TSeArena::SpareBlockCount() {
  TSpareStore& Store = Spare();
  std::lock_guard<std::mutex> Lock(Store.Mutex);
  return Store.Blocks.size();
}
