#pragma once
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumSet.h"
#include "Zu/ZuSeTypes.h"

// What the indexer and the search share: the indexed fields, the posting tiers, the flush
// kinds, the debug tracer and the switches that turn it on. The word-key forms and the slot
// records are in Zu/ZuSeTypes.h, below the record engine, so that the row objects carry them.

// The fields of a message that are indexed. The numbers are stored in the postings and in the
// position words of the tokeniser: never renumber them.
enum TeSeField : uint8_t {
  seFieldBody = 0,
  seFieldAddresses = 1,
  seFieldNames = 2,
  seFieldSubject = 3,
  seFieldNotes = 4,
  seFieldAttachmentInfo = 5,
};
inline constexpr size_t C_SeFieldCount = 6;

// A set of fields: bit n for field n (one byte).
using TteSeFields = TLumSet<TeSeField, C_SeFieldCount>;

// The search panel's choices. The notes field belongs to none of them.
extern const TteSeFields teSeBodyFields;
extern const TteSeFields teSeSubjectFields;
extern const TteSeFields teSeNameAddressFields;
extern const TteSeFields teSeAttachmentFields;

// Per tier: the posting bytes a slot record holds, and its first instance number.
inline constexpr std::array<uint16_t, 3> C_SeSlotDataSize = {46, 241, 1006};
inline constexpr std::array<uint32_t, 3> C_SeSlotInstanceBase = {100, 200, 300};

// The longest word the index keeps, in UTF-16 code units.
inline constexpr int C_SeMaxWordChars = 80;
// The most overflow units a long word has (its characters after the sixth).
inline constexpr uint8_t C_SeMaxOverflowChars = 74;

// The end of a run writes everything; a partial flush (memory threshold) only full slots.
enum TeSeFlushType : uint8_t { seFlushFinal = 0, seFlushPartial = 1 };
enum TeFlushSlots : uint8_t { eFlushFullSlotsOnly = 0, eFlushAllSlots = 1 };

enum TeSeDebugFlags : uint8_t {
  seDebugSearchLogic = 0,
  seDebugWordEncoding = 1,
  seDebugWordDecoding = 2,
  seDebugWordIntegrity = 3,
  seDebugMessageIntegrity = 4,
};
using TteSeDebugFlags = TLumSet<TeSeDebugFlags, 5>;

// Phrase prefixes that switch traces on (only with the "Search" run-time trace).
inline constexpr char16_t C_SeDebugSearchLogic[] = u".sl";
inline constexpr char16_t C_SeDebugWordDecoding[] = u".wd";
inline constexpr char16_t C_SeDebugWordIntegrity[] = u".wi";
inline constexpr char16_t C_SeDebugMessageIntegrity[] = u".mi";
inline constexpr char16_t C_Nbsp = u'\u00A0';
inline constexpr char16_t C_Ampersand = u'&';

// The tracer of the word encoding (indexer) and of the search logic (search). It writes 8-bit
// text to a log file of the Logs folder; nothing is written unless a run-time trace asked for it.
class TSeSearchDebug {
 public:
  TSeSearchDebug();
  ~TSeSearchDebug();
  TSeSearchDebug(const TSeSearchDebug&) = delete;
  TSeSearchDebug& operator=(const TSeSearchDebug&) = delete;

  // With the "Search" trace active: takes the leading debug prefixes (".sl", ".wd", ".wi",
  // ".mi") off the phrase, sets their flags, and when any is set starts a new
  // "SearchDebug.log". Without the trace the phrase comes back unchanged. A log that cannot be
  // created raises ELumError.
  std::u16string ParseSearchPhrase(const std::u16string& Phrase);
  // With the "WordEncoding" trace and a word given: traces that word's encoding into
  // "WordIndexDebug.log" (appended to).
  void ReadWordIndexRunParameters();
  // Text1 and, when not empty, Text2, as they are (no line end).
  void Write(const std::string& Text1, const std::string& Text2 = std::string());
  // The 8-bit debug form of a text: "&" doubled, ASCII as it is, U+00A0 a blank, any other unit
  // "&" + upper-case hexadecimal + ";".
  static std::string Encode(const std::u16string& Text);

  std::unique_ptr<std::ofstream> FDebugStream;
  std::u16string FWordToTrace;
  TteSeDebugFlags DebugFlags;

 private:
  void OpenLog(const std::string& FileName, bool bAppend);
};

// Address space for Bytes that reads as zeros, starting on a huge page's (2 MB) boundary; the
// system gives a page only where something is written. nullptr when the space cannot be had.
// Given back with munmap of the address and Bytes.
void* SeMapOnHugeBoundary(size_t Bytes);
// Whole huge pages (2 MB, on their boundary) for Bytes rounded up to them, asked for as huge
// pages; nullptr when the space cannot be had. Given back with SeFreeHugePages (same Bytes).
void* SeMapHugePages(size_t Bytes);
void SeFreeHugePages(void* P, size_t Bytes);
// Asks the system at once for the pages of the Bytes from Data, memory of this process about to
// be written (a fresh page faults on its first write, and on this kind of machine sixteen pages
// asked for in one call cost about half as much as sixteen faults). Pages already there cost
// little; a system without the call (Linux before 5.14) leaves the pages to fault as before.
void SePrefault(void* Data, size_t Bytes);

// A search's large byte buffer (a common word's posting stream: hundreds of kilobytes to
// megabytes, kept by the thread from search to search). Room of a quarter of a huge page or
// more takes whole huge pages: on this kind of machine the first touch of a small page costs
// about 15 us, of a huge page about as much as twenty small ones, so the 665 kB stream of "the"
// faulted 163 small pages in a new process. Smaller room comes from the heap (a rare word's
// stream touches a page or two). Appends copy with memcpy (a vector with an allocator of its
// own constructs byte by byte).
class TSeByteBuffer {
 public:
  static constexpr size_t C_HugeBytes = size_t(2) << 20;
  static constexpr size_t C_HugeWorthBytes = C_HugeBytes / 4;

  TSeByteBuffer() = default;
  ~TSeByteBuffer() { Free(); }
  TSeByteBuffer(TSeByteBuffer&& Other) noexcept { Swap(Other); }
  TSeByteBuffer& operator=(TSeByteBuffer&& Other) noexcept {
    Swap(Other);
    return *this;
  }
  TSeByteBuffer(const TSeByteBuffer&) = delete;
  TSeByteBuffer& operator=(const TSeByteBuffer&) = delete;

  const uint8_t* data() const { return FData; }
  size_t size() const { return FSize; }
  size_t capacity() const { return FCapacity; }
  bool empty() const { return FSize == 0; }
  uint8_t operator[](size_t I) const { return FData[I]; }
  // Keeps the room.
  void clear() { FSize = 0; }
  // Room for Bytes at least (the bytes held are kept); room of a quarter of a huge page or
  // more is rounded up to whole huge pages. Raises std::bad_alloc.
  void reserve(size_t Bytes);
  // Count bytes appended after those held, the room grown to fit (doubled at least).
  void append(const uint8_t* Bytes, size_t Count);

 private:
  void Free();
  void Swap(TSeByteBuffer& Other) noexcept;

  uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
  // The bytes from FData whose pages were asked for (SePrefault) or written: a heap room's
  // pages are asked for ahead of the appends, in steps that double.
  size_t FPrefaulted = 0;
};

// The arena of a search's document lists and results: allocations are only ever freed all
// together (Clear), as with TLumOneWayMemoryManager, but the blocks go back to a process-wide
// store of spare blocks instead of the heap, and the next search takes them from there. A
// common word's search fills megabytes of nodes: blocks fresh from the heap (which glibc
// trims back to the system after each search) cost a page fault for every 4 kB on each
// search. The store keeps at most C_MaxSpareBytes; a request larger than a block gets a
// block of its own, which goes back to the heap. Addresses are aligned to 8 bytes. An arena
// belongs to one thread; the store is safe from any thread.
class TSeArena {
 public:
  static constexpr uint32_t C_BlockSize = 65536;
  static constexpr size_t C_MaxSpareBytes = size_t(64) << 20;

  TSeArena() = default;
  ~TSeArena() { Clear(); }
  TSeArena(const TSeArena&) = delete;
  TSeArena& operator=(const TSeArena&) = delete;

  // Uninitialised memory of at least Size bytes (0 bytes: a valid address, nothing used).
  void* GetMem(uint32_t Size);
  // The same, zero-filled.
  void* AllocMem(uint32_t Size);
  // The caller is about to take about Bytes in small pieces (a search result of tens of
  // thousands of records). From a quarter of a huge page on, the blocks that no spare one
  // serves are carved from the regions of huge pages even among the process's first 2 MB: the
  // 49,550 records of a common word's result (1.2 MB) faulted about 240 small pages in a new
  // process, where one huge page costs about as much as twenty. Holds until Clear.
  void ExpectBytes(size_t Bytes);
  // Every address handed out becomes invalid; the blocks go back to the store.
  void Clear();
  // Bytes taken in blocks, minus what is left in the current block.
  int64_t GetMemUsed() const;

  // Gives the spare blocks back to the heap (tests; a process that is done searching); those
  // carved from regions of huge pages stay spare, their memory given back to the system.
  static void FreeSpareBlocks();
  static size_t SpareBlockCount();

 private:
  std::vector<uint8_t*> FBlocks;       // blocks of C_BlockSize, from the store
  std::vector<uint8_t*> FLargeBlocks;  // blocks of their own size, from the heap
  int64_t FLargeBytes = 0;
  uint8_t* FNext = nullptr;
  size_t FBytesAvailable = 0;
  bool FLargeExpected = false;  // ExpectBytes was told of a quarter of a huge page or more
};
