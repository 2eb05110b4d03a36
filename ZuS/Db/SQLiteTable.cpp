#include "ZuS/Db/SQLiteTable.h"

#include "ZuS/Db/SQLiteCatalogCheck.h"

#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <bit>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "Lum/LumFormat.h"
#include "Lum/LumHugeRegion.h"
#include "Lum/LumLog.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"

// ---- The process-wide catalog lock ---------------------------------------------------------

namespace {

// A re-entrant lock that can tell how many threads wait for it. Made on first use and never
// freed, so that threads still running at exit find it. The levels the owner holds are
// counted in the owner's own thread-local counter: taking a further level (every statement
// inside a transaction, say) needs no shared state at all. A free lock is taken with one
// atomic exchange; only a thread that has to wait uses the mutex and the condition.
//
// No wake-up is lost: a waiter counts itself in Waiting and then tries to take the lock, both
// under the mutex; a releaser clears bHeld and then reads Waiting (all sequentially
// consistent). Either the releaser sees the waiter and notifies it under the mutex (so after
// the waiter has gone to sleep or taken the lock), or the waiter's try comes after the
// release and succeeds.
struct TrLockState {
  std::atomic<bool> bHeld{false};
  std::atomic<uint32_t> Waiting{0};
  std::mutex Mutex;
  std::condition_variable Released;
};

thread_local uint32_t tLockDepth = 0;  // levels this thread holds

TrLockState& LockState() {
  static TrLockState* State = new TrLockState;
  return *State;
}

// SQLite counts the memory it holds, under one process-wide mutex taken at every allocation
// and release, unless told otherwise before its first use. Nothing reads those counts
// (sqlite3_memory_used, a heap limit), while the synchronisation's worker, its reading threads
// (the store's side database) and the word index allocate at once: the mutex and its waits were
// a few per cent of a first index's processor time. Set as the process loads, before any
// connection opens.
[[maybe_unused]] const bool GMemoryCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// SQLite's page caches (every connection's) take their first pages from one block of 2 MB on
// a huge page's boundary, asked for as a huge page, and then from the heap. A new process
// fills its caches page by page (the catalog's schema at the open, a search's word slots), and
// each page from the heap was a fresh 4 kB page of memory: on this kind of virtual machine a
// first touch costs about 15 us, the first touch of a huge page about as much as twenty. The
// block holds about 470 pages (a connection's default cache is 2,000 kB); a program that
// caches more (the first index) takes the rest from the heap as before.
//
// The block sits in SQLite's allocator (SQLITE_CONFIG_MALLOC: the system's own allocator,
// which SQLite hands over, serves every other request), not in its page-cache buffer
// (SQLITE_CONFIG_PAGECACHE): with that buffer nearly used up, SQLite deems every cache under
// memory pressure and has it reuse its pages instead of growing to its size, which held the
// first index's 256 MB batch cache to a few megabytes.
class TPageSlots {
 public:
  // Set as the process loads, before any connection opens (SQLite takes an allocator only
  // before its initialisation); false when it could not be (the heap then serves alone).
  static size_t InUse() {
    TPageSlots& S = Instance();
    std::lock_guard<std::mutex> Lock(S.FMutex);
    size_t Free = 0;
    for (void* P = S.FFree; P; P = *static_cast<void**>(P)) ++Free;
    const uint8_t* Block = S.FBlock.load(std::memory_order_relaxed);
    return Block ? size_t(S.FFresh - Block) / size_t(S.FSlotBytes) - Free : 0;
  }
  static bool Install() {
    TPageSlots& S = Instance();
    int HeaderBytes = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &HeaderBytes) != SQLITE_OK || HeaderBytes <= 0 ||
        sqlite3_config(SQLITE_CONFIG_GETMALLOC, &S.FHeap) != SQLITE_OK || !S.FHeap.xMalloc)
      return false;
    // A cache's page of the catalog's page size (SQLite's default, 4 kB) with its header, as
    // SQLite asks for it (rounded to 8 bytes); nothing smaller than a page is taken from it.
    S.FSlotBytes = (C_PageBytes + HeaderBytes + 7) / 8 * 8;
    static const sqlite3_mem_methods C_Methods{Malloc,  Free, Realloc,  Size,
                                               Roundup, Init, Shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &C_Methods) == SQLITE_OK;
  }

 private:
  static constexpr size_t C_BlockBytes = size_t(2) << 20;
  static constexpr int C_PageBytes = 4096;

  static TPageSlots& Instance() {
    static TPageSlots* S = new TPageSlots;  // never freed: SQLite may allocate until the exit
    return *S;
  }
  bool Owns(const void* P) const {
    const auto* B = static_cast<const uint8_t*>(P);
    const uint8_t* Block = FBlock.load(std::memory_order_acquire);
    return Block && B >= Block && B < Block + C_BlockBytes;
  }
  bool Fits(int Bytes) const { return Bytes > C_PageBytes && Bytes <= FSlotBytes; }

  // A slot, or nullptr when the block is used up (or cannot be had).
  void* TakeSlot() {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FFree) {
      void* P = FFree;
      FFree = *static_cast<void**>(P);
      return P;
    }
    if (!FFresh && !FMapFailed) MapBlock();
    if (!FFresh || FFresh + FSlotBytes > FBlock.load(std::memory_order_relaxed) + C_BlockBytes)
      return nullptr;
    void* P = FFresh;
    FFresh += FSlotBytes;
    return P;
  }
  void GiveSlot(void* P) {
    std::lock_guard<std::mutex> Lock(FMutex);
    *static_cast<void**>(P) = FFree;
    FFree = P;
  }
  // The block, on a huge page's boundary: the head before it and the tail after it go back at
  // once. Without huge pages it takes small pages as it is written.
  void MapBlock() {
    auto* Block = static_cast<uint8_t*>(LumMapOnHugeBoundary(C_BlockBytes, PROT_READ | PROT_WRITE));
    if (!Block) {
      FMapFailed = true;
      return;
    }
    madvise(Block, C_BlockBytes, MADV_HUGEPAGE);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check looks for pointers in the heap, stacks and globals only: what SQLite's
    // pages in the block point to must be found too.
    __lsan_register_root_region(Block, C_BlockBytes);
#endif
    FFresh = Block;
    FBlock.store(Block, std::memory_order_release);
  }

  static void* Malloc(int Bytes) {
    TPageSlots& S = Instance();
    if (S.Fits(Bytes))
      if (void* P = S.TakeSlot()) return P;
    return S.FHeap.xMalloc(Bytes);
  }
  static void Free(void* P) {
    TPageSlots& S = Instance();
    if (S.Owns(P))
      S.GiveSlot(P);
    else
      S.FHeap.xFree(P);
  }
  static void* Realloc(void* P, int Bytes) {
    TPageSlots& S = Instance();
    if (!S.Owns(P)) return S.FHeap.xRealloc(P, Bytes);
    if (S.Fits(Bytes)) return P;
    void* Moved = S.FHeap.xMalloc(Bytes);
    if (!Moved) return nullptr;  // P stays, as realloc leaves it
    std::memcpy(Moved, P, size_t(std::min(Bytes, S.FSlotBytes)));
    S.GiveSlot(P);
    return Moved;
  }
  static int Size(void* P) {
    TPageSlots& S = Instance();
    return S.Owns(P) ? S.FSlotBytes : S.FHeap.xSize(P);
  }
  static int Roundup(int Bytes) { return Instance().FHeap.xRoundup(Bytes); }
  static int Init(void*) {
    TPageSlots& S = Instance();
    return S.FHeap.xInit ? S.FHeap.xInit(S.FHeap.pAppData) : SQLITE_OK;
  }
  static void Shutdown(void*) {
    TPageSlots& S = Instance();
    if (S.FHeap.xShutdown) S.FHeap.xShutdown(S.FHeap.pAppData);
  }

  sqlite3_mem_methods FHeap{};  // SQLite's own allocator (the system's malloc)
  int FSlotBytes = 0;
  // C_BlockBytes; nullptr: not mapped yet. Set once, under FMutex; read without it (a pointer
  // handed out from the block was seen set by the thread that took it).
  std::atomic<uint8_t*> FBlock{nullptr};
  std::mutex FMutex;          // guards what follows
  uint8_t* FFresh = nullptr;  // the first slot never handed out
  void* FFree = nullptr;      // slots given back, each holding the next one's address
  bool FMapFailed = false;
};
[[maybe_unused]] const bool GPageSlots = TPageSlots::Install();

}  // namespace

size_t SQLitePageSlotsInUse() { return TPageSlots::InUse(); }

namespace {

std::atomic<int32_t> GDefaultBusyTimeout{5000};
std::atomic<size_t> GStatementCacheLimit{64};
std::atomic<uint64_t> GStatementIds{0};  // ids of cached statements, see TrCachedStatement
std::atomic<uint64_t> GConnectionSerials{0};  // see TSQLiteDatabase::FSerial

// ---- Shared prepared forms of statements ----------------------------------------------------

enum TeSqlTemplateKind : uint8_t {
  tkNotCached,  // prepared as written, every time
  tkExact,      // reused for exactly this text
  tkTemplate,   // reused for every text of this shape; the integer literals are bound
};

struct TrSqlEdit {
  size_t Begin, End;
  bool Plain;
  int64_t Value;
};

struct TrSqlTemplate {
  void Clear() {
    Text.clear();
    PlainCount = 0;
    Literals.clear();
    Edits.clear();
  }
  // The first statement, its "?" numbered ?1 ... ?k in order and its bindable integer
  // literals as ?k+1, ?k+2 ...
  std::string Text;
  int PlainCount = 0;
  std::vector<int64_t> Literals;
  std::vector<TrSqlEdit> Edits;  // scratch of MakeSqlTemplate
};

// ASCII classes (the locale's would also take other bytes); bytes from 0x80 belong to
// identifiers, as in SQLite's own tokenizer.
constexpr bool IsAsciiDigit(unsigned char C) { return C >= '0' && C <= '9'; }
constexpr bool IsAsciiAlpha(unsigned char C) { return (C | 0x20) >= 'a' && (C | 0x20) <= 'z'; }
constexpr bool IsIdentStart(unsigned char C) { return IsAsciiAlpha(C) || C == '_' || C >= 0x80; }
constexpr bool IsIdentChar(unsigned char C) {
  return IsIdentStart(C) || IsAsciiDigit(C) || C == '$';
}
constexpr bool IsSqlSpace(unsigned char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v';
}
constexpr int HexDigitValue(unsigned char C) {
  return IsAsciiDigit(C) ? C - '0' : (C | 0x20) >= 'a' && (C | 0x20) <= 'f' ? (C | 0x20) - 'a' + 10 : -1;
}

// A hexadecimal integer literal at S[Begin] ("0x1F"), read as SQLite reads it: its 64 bits as
// a signed integer (0xFFFFFFFFFFFFFFFF is -1). False where binding could change the outcome:
// not such a literal, one that runs into a name or a dot (SQLite refuses the token), more than
// sixteen significant digits (SQLite's "hex literal too big"), and 0x8000000000000000, which
// SQLite refuses after a minus sign where the bound value would be negated. End: just behind
// the digits. The catalog's texts carry their sort keys this way: each would otherwise be a
// statement of its own.
bool ReadHexLiteral(const std::string& S, size_t Begin, size_t& End, int64_t& Value) {
  const size_t n = S.size();
  if (Begin + 2 >= n || S[Begin] != '0' || (S[Begin + 1] | 0x20) != 'x') return false;
  size_t i = Begin + 2;
  while (i < n && S[i] == '0') ++i;
  const size_t Significant = i;
  uint64_t Bits = 0;
  for (int D; i < n && (D = HexDigitValue(static_cast<unsigned char>(S[i]))) >= 0; ++i)
    Bits = (Bits << 4) | uint64_t(D);
  if (i == Begin + 2 || i - Significant > 16) return false;
  if (i < n && (IsIdentChar(static_cast<unsigned char>(S[i])) || S[i] == '.')) return false;
  if (Bits == (uint64_t(1) << 63)) return false;
  End = i;
  Value = static_cast<int64_t>(Bits);
  return true;
}

// Whether S[Begin, End) is Keyword (upper case), ignoring letter case.
bool IsWord(const std::string& S, size_t Begin, size_t End, std::string_view Keyword) {
  if (End - Begin != Keyword.size()) return false;
  for (size_t k = 0; k < Keyword.size(); ++k)
    if ((static_cast<unsigned char>(S[Begin + k]) & ~0x20) != static_cast<unsigned char>(Keyword[k]))
      return false;
  return true;
}

// Where an integer literal may be bound without changing what the statement means. A literal
// in a result list is part of its column's name ("SELECT 1", "SELECT (SELECT ... > 1)"), one
// in ORDER BY or GROUP BY is a column number, one in a type ("VARCHAR(10)") or a PRAGMA must
// be written: those stay. Scanning starts in "keep" and turns to "bind" only after FROM,
// WHERE, VALUES, SET, LIMIT, OFFSET or HAVING; each parenthesis level keeps its own state, and
// everything inside a parenthesis opened in "keep" stays kept.
TeSqlTemplateKind MakeSqlTemplate(const std::string& S, TrSqlTemplate& T) {
  T.Clear();
  std::vector<TrSqlEdit>& Edits = T.Edits;
  struct TrLevel {
    bool bBind, bFrozen;
  };
  std::vector<TrLevel> Outer;
  bool bBind = false;
  bool bFrozen = false;  // inside a parenthesis opened in "keep"
  bool bFirstWord = true;
  size_t StatementEnd = S.size();
  const size_t n = S.size();
  size_t i = 0;
  size_t HexEnd = 0;
  int64_t HexValue = 0;
  auto SkipQuoted = [&](char Close) {
    ++i;
    while (i < n) {
      if (S[i] == Close) {
        if (i + 1 < n && S[i + 1] == Close && Close != ']') {
          i += 2;
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    const unsigned char C = static_cast<unsigned char>(S[i]);
    if (IsSqlSpace(C)) {
      ++i;
    } else if (C == '-' && i + 1 < n && S[i + 1] == '-') {
      while (i < n && S[i] != '\n') ++i;
    } else if (C == '/' && i + 1 < n && S[i + 1] == '*') {
      const size_t Close = S.find("*/", i + 2);
      i = Close == std::string::npos ? n : Close + 2;
    } else if (bFirstWord && !IsIdentStart(C)) {
      return tkNotCached;
    } else if (C == '\'' || C == '"' || C == '`') {
      SkipQuoted(char(C));
    } else if (C == '[') {
      SkipQuoted(']');
    } else if (IsIdentStart(C)) {
      const size_t Begin = i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(S[i]))) ++i;
      auto Is = [&](std::string_view K) { return IsWord(S, Begin, i, K); };
      if (bFirstWord) {
        bFirstWord = false;
        if (!Is("SELECT") && !Is("INSERT") && !Is("UPDATE") && !Is("DELETE") && !Is("REPLACE") &&
            !Is("WITH"))
          return tkNotCached;
      }
      if (!bFrozen) {
        if (Is("FROM") || Is("WHERE") || Is("VALUES") || Is("SET") || Is("LIMIT") ||
            Is("OFFSET") || Is("HAVING"))
          bBind = true;
        else if (Is("SELECT") || Is("RETURNING") || Is("ORDER") || Is("GROUP"))
          bBind = false;
      }
    } else if (C == '0' && ReadHexLiteral(S, i, HexEnd, HexValue)) {
      if (bBind) Edits.push_back({i, HexEnd, false, HexValue});
      i = HexEnd;
    } else if (IsAsciiDigit(C) || (C == '.' && i + 1 < n && IsAsciiDigit(S[i + 1]))) {
      const size_t Begin = i;
      bool bInteger = true;
      if (C == '0' && i + 1 < n && (S[i + 1] == 'x' || S[i + 1] == 'X')) bInteger = false;
      while (i < n && (IsIdentChar(static_cast<unsigned char>(S[i])) || S[i] == '.' ||
                       ((S[i] == '+' || S[i] == '-') && (S[i - 1] == 'e' || S[i - 1] == 'E')))) {
        if (!IsAsciiDigit(S[i])) bInteger = false;
        ++i;
      }
      int64_t Value = 0;
      if (bInteger && bBind) {
        const auto [Ptr, Error] = std::from_chars(S.data() + Begin, S.data() + i, Value);
        if (Error == std::errc() && Ptr == S.data() + i) Edits.push_back({Begin, i, false, Value});
      }
    } else if (C == '?') {
      if (i + 1 < n && IsAsciiDigit(S[i + 1])) return tkExact;
      Edits.push_back({i, i + 1, true, 0});
      ++i;
    } else if ((C == ':' || C == '@' || C == '$') && i + 1 < n &&
               IsIdentChar(static_cast<unsigned char>(S[i + 1]))) {
      return tkExact;  // named parameters: bound by name, the text stays as it is
    } else if (C == '(') {
      Outer.push_back({bBind, bFrozen});
      bFrozen = bFrozen || !bBind;
      ++i;
    } else if (C == ')') {
      if (Outer.empty()) return tkExact;
      bBind = Outer.back().bBind;
      bFrozen = Outer.back().bFrozen;
      Outer.pop_back();
      ++i;
    } else if (C == ';' && Outer.empty()) {
      StatementEnd = i + 1;  // only the first statement runs
      break;
    } else {
      ++i;
    }
  }
  if (bFirstWord) return tkNotCached;
  if (Edits.empty()) return tkExact;

  for (const TrSqlEdit& E : Edits)
    if (E.Plain) ++T.PlainCount;
  int NextPlain = 0;
  int NextLiteral = T.PlainCount;
  size_t Copied = 0;
  T.Text.reserve(StatementEnd + 4 * Edits.size());
  for (const TrSqlEdit& E : Edits) {
    T.Text.append(S, Copied, E.Begin - Copied);
    T.Text += '?';
    T.Text += std::to_string(E.Plain ? ++NextPlain : ++NextLiteral);
    if (!E.Plain) T.Literals.push_back(E.Value);
    Copied = E.End;
  }
  T.Text.append(S, Copied, StatementEnd - Copied);
  return tkTemplate;
}

struct TStatementFinalizer {
  void operator()(sqlite3_stmt* Stmt) const { sqlite3_finalize(Stmt); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TStatementFinalizer>;

// Text of a column up to its first zero byte, from the ANSI code page (UTF-8 here).
std::u16string ColumnText(sqlite3_stmt* Stmt, int i) {
  const char* Text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, i));
  return Text ? Utf8ToUtf16(std::string_view(Text, std::strlen(Text))) : std::u16string();
}

}  // namespace

void TSQLiteLock::Acquire() {
  if (tLockDepth > 0) {  // this thread holds it, so no other thread does
    ++tLockDepth;
    return;
  }
  TrLockState& S = LockState();
  auto TryTake = [&S] {
    bool bFree = false;
    return S.bHeld.compare_exchange_strong(bFree, true);
  };
  if (!TryTake()) {
    std::unique_lock<std::mutex> Guard(S.Mutex);
    ++S.Waiting;
    S.Released.wait(Guard, TryTake);
    --S.Waiting;
  }
  tLockDepth = 1;
}

void TSQLiteLock::Release() {
  assert(tLockDepth > 0);
  if (tLockDepth == 0) return;
  if (--tLockDepth > 0) return;
  TrLockState& S = LockState();
  S.bHeld.store(false);
  if (S.Waiting.load() > 0) {
    std::lock_guard<std::mutex> Guard(S.Mutex);
    S.Released.notify_one();
  }
}

bool TSQLiteLock::HeldByThisThread() { return tLockDepth > 0; }

uint32_t TSQLiteLock::Depth() { return tLockDepth; }

uint32_t TSQLiteLock::WaitingThreads() { return LockState().Waiting.load(); }

// ---- Arguments -----------------------------------------------------------------------------

TSQLiteArg::TSQLiteArg(const std::u16string& V) : FKind(akText), FText(Utf16ToUtf8(V)) {}

// ---- Connection ----------------------------------------------------------------------------

TSQLiteDatabase::TSQLiteDatabase(const std::u16string& FileName, int32_t& iResult) {
  Open(Utf16ToUtf8(FileName), iResult);
}

TSQLiteDatabase::TSQLiteDatabase(const std::string& FileName, int32_t& iResult) {
  Open(FileName, iResult);
}

TSQLiteDatabase::TSQLiteDatabase(const std::string& FileName) {
  int32_t iResult = 0;
  Open(FileName, iResult);
}

void TSQLiteDatabase::Open(const std::string& FileNameUtf8, int32_t& iResult) {
  FFileName = FileNameUtf8;
  FSerial = ++GConnectionSerials;
  fInTrans = false;
  // No mutex of SQLite's own: every use of the connection holds the process-wide lock (see
  // the class). Until the constructor returns the object is not shared, so opening and the
  // settings below need no lock either.
  iResult = sqlite3_open_v2(FileNameUtf8.c_str(), &fDB,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr);
  if (iResult != SQLITE_OK) {
    std::string Message =
        fDB ? Format("Failed to open database \"%s\" : %s", {FileNameUtf8, sqlite3_errmsg(fDB)})
            : Format("Failed to open database \"%s\" : unknown error", {FileNameUtf8});
    if (fDB) sqlite3_close_v2(fDB);
    fDB = nullptr;
    throw ESQLiteException(Message, iResult);
  }
  ApplyConnectionSettings();
}

// Every connection to a catalog file works the same way, whoever opens it: a statement waits
// a while for another connection's lock instead of failing at once, the journal is WAL (the
// readers of the word index and the lists do not block the writer) and the tables' foreign
// keys cascade. A file that refuses a setting (read-only, not a database yet) still opens;
// its first real statement reports the problem.
void TSQLiteDatabase::ApplyConnectionSettings() {
  sqlite3_busy_timeout(fDB, GDefaultBusyTimeout.load());
  sqlite3_exec(fDB, "PRAGMA journal_mode = wal", nullptr, nullptr, nullptr);
  sqlite3_exec(fDB, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
}

TSQLiteDatabase::~TSQLiteDatabase() {
  // Under the lock: no other thread is inside a statement on this connection, and a
  // transaction of another thread has ended before the handle goes.
  TSQLiteLockGuard Lock;
  if (fInTrans) {
    // A transaction still open here belongs to a request that did not finish; its writes
    // are never committed on the way out.
    try {
      Rollback();
    } catch (const std::exception& E) {
      TLumLog::WriteLogFileNoMax(std::string("TSQLiteDatabase.Destroy Rollback EXCEPT: ") +
                                 E.what());
    }
  }
  FinalizeCache();
  // Its connection closes first, so that this one is the file's last and removes the WAL.
  FCheckpointer.reset();
  if (fDB) sqlite3_close_v2(fDB);
  fDB = nullptr;
}

void TSQLiteDatabase::UseBackgroundCheckpoints() {
  TSQLiteLockGuard Lock;
  if (fDB && !FCheckpointer) FCheckpointer = std::make_unique<TSQLiteCheckpointer>(fDB, FFileName);
}

void TSQLiteDatabase::RaiseError(const std::string& sMessage, const std::string& sSQL) const {
  TSQLiteLockGuard Lock;  // held already by the callers that report their own statement
  const int32_t Code = fDB ? sqlite3_errcode(fDB) : 0;
  if (Code != 0) {
    std::string Text = sMessage + Format(".\rError [%d]: %s.\r\"%s\": %s",
                                         {Code, SQLiteErrorStr(Code), sSQL,
                                          std::string(sqlite3_errmsg(fDB))});
    if (SQLiteFileFaultOfCode(Code) == sqlFileDamaged) SQLiteTellDamage(*this, sSQL, Text);
    throw ESQLiteException(Text, Code);
  }
  throw ESQLiteException(sMessage);
}

sqlite3_stmt* TSQLiteDatabase::PrepareUncached(const std::string& sSQL,
                                               const char* PrepareMessage) {
  sqlite3_stmt* Raw = nullptr;
  const int Result =
      sqlite3_prepare_v2(fDB, sSQL.c_str(), int(sSQL.size() + 1), &Raw, nullptr);
  TStatement Stmt(Raw);
  if (Result != SQLITE_OK) {
    ParamsClear();
    RaiseError(PrepareMessage, sSQL);
  }
  if (!Stmt) {
    ParamsClear();
    RaiseError("Could not prepare SQL statement", sSQL);
  }
  return Stmt.release();
}

TSQLiteDatabase::TStatementLease TSQLiteDatabase::PrepareStatement(
    const std::string& sSQL, std::span<const TSQLiteArg> Args, const char* PrepareMessage,
    bool bTransientArgs, bool bCacheable, TSQLiteStatementSlot* Slot) {
  TStatementLease Lease = bCacheable && GStatementCacheLimit.load() > 0
                              ? PrepareCached(sSQL, PrepareMessage, Slot)
                              : TStatementLease(PrepareUncached(sSQL, PrepareMessage), nullptr);
  if (FOnQuery) FOnQuery(sSQL);
  SetParams(Lease.get());
  BindData(Lease.get(), Args, bTransientArgs);
  return Lease;
}

// A call site's statement: the cached statement the slot remembers, when it is still cached
// and free; else the text's, found as any text is, which the slot then remembers.
TSQLiteDatabase::TStatementLease TSQLiteDatabase::PrepareStatement(TSQLiteStatementSlot& Slot,
                                                                   std::span<const TSQLiteArg> Args,
                                                                   const char* PrepareMessage,
                                                                   bool bTransientArgs) {
  if (GStatementCacheLimit.load() == 0)
    return PrepareStatement(Slot.FText, Args, PrepareMessage, bTransientArgs, false);
  TrCachedStatement* Entry = nullptr;
  if (Slot.FConnection == FSerial && Slot.FEntryId != 0) {
    const auto Found = FCacheById.find(Slot.FEntryId);
    if (Found != FCacheById.end() && !Found->second->InUse) Entry = Found->second;
  }
  if (!Entry)
    return PrepareStatement(Slot.FText, Args, PrepareMessage, bTransientArgs, true, &Slot);
  ++FCacheHits;
  ++FSlotHits;
  Entry->InUse = true;
  Entry->LastUse = ++FCacheTick;
  TStatementLease Lease(Entry->Stmt, Entry);
  for (size_t j = 0; j < Slot.FLiterals.size(); ++j)
    sqlite3_bind_int64(Entry->Stmt, Slot.FPlainCount + int(j) + 1, Slot.FLiterals[j]);
  if (FOnQuery) FOnQuery(Slot.FText);
  SetParams(Lease.get());
  BindData(Lease.get(), Args, bTransientArgs);
  return Lease;
}

TSQLiteDatabase::TStatementLease::~TStatementLease() {
  if (!FStmt) return;
  if (FEntry) {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
    FEntry->InUse = false;
  } else {
    sqlite3_finalize(FStmt);
  }
}

sqlite3_stmt* TSQLiteDatabase::TStatementLease::ReleaseUncached() {
  assert(!FEntry);
  sqlite3_stmt* Stmt = FStmt;
  FStmt = nullptr;
  return Stmt;
}

// Reuses the prepared form of a statement. Compiling a statement costs more than running a
// typical catalog statement, and the catalog's texts carry their key values as integer
// literals: those are bound into one shared prepared form, so "... WHERE Id = 7" and
// "... WHERE Id = 8" share it. Every text that cannot be handled that way exactly as written
// is prepared as written, so the outcome (rows, column names, errors) never depends on the
// cache.
//
// Finding the shared form means scanning the text (MakeSqlTemplate) and looking its template
// up, which costs about as much as running a short statement. So the texts already seen are
// remembered with the places of their literals (FShapes), and a text that matches one of them
// outside those places goes to its statement at once (PrepareFromShape).
TSQLiteDatabase::TStatementLease TSQLiteDatabase::PrepareCached(const std::string& sSQL,
                                                                const char* PrepareMessage,
                                                                TSQLiteStatementSlot* Slot) {
  // A text without literals to bind (its values bound as parameters) is its own key in the
  // cache: found by the text's hash, which reads it eight bytes at a time, without the shape
  // key's reading of every character. Only the key of a text that MakeSqlTemplate keeps as
  // written can equal it (a template's text has "?" with numbers, which keep it as written
  // too), so the entry is the one the scan would find.
  if (const auto Exact = FStatementCache.find(sSQL); Exact != FStatementCache.end()) {
    TrCachedStatement* Entry = &Exact->second;
    if (Entry->InUse)  // the same text on loan already (a callback ran it)
      return TStatementLease(PrepareUncached(sSQL, PrepareMessage), nullptr);
    ++FCacheHits;
    Entry->InUse = true;
    Entry->LastUse = ++FCacheTick;
    if (Slot) {
      Slot->FConnection = FSerial;
      Slot->FEntryId = Entry->Id;
      Slot->FPlainCount = 0;
      Slot->FLiterals.clear();
    }
    return TStatementLease(Entry->Stmt, Entry);
  }
  const uint64_t ShapeKey = SqlShapeKey(sSQL);
  {
    TStatementLease Known = PrepareFromShape(sSQL, ShapeKey, Slot);
    if (Known.get()) return Known;
  }
  // One per thread, so that its buffers are reused; nothing runs SQL while it is in use here.
  thread_local TrSqlTemplate Template;
  const TeSqlTemplateKind Kind = MakeSqlTemplate(sSQL, Template);
  if (Kind == tkNotCached) return TStatementLease(PrepareUncached(sSQL, PrepareMessage), nullptr);
  const std::string& Key = Kind == tkTemplate ? Template.Text : sSQL;

  auto Found = FStatementCache.find(Key);
  TrCachedStatement* Entry = nullptr;
  if (Found != FStatementCache.end()) {
    if (Found->second.InUse)  // the same text on loan already (a callback ran it)
      return TStatementLease(PrepareUncached(sSQL, PrepareMessage), nullptr);
    Entry = &Found->second;
    ++FCacheHits;
  } else {
    sqlite3_stmt* Raw = nullptr;
    const int Result = sqlite3_prepare_v3(fDB, Key.c_str(), int(Key.size() + 1),
                                          SQLITE_PREPARE_PERSISTENT, &Raw, nullptr);
    const int Expected = Kind == tkTemplate
                             ? Template.PlainCount + int(Template.Literals.size())
                             : sqlite3_bind_parameter_count(Raw);
    if (Result != SQLITE_OK || !Raw || sqlite3_bind_parameter_count(Raw) != Expected) {
      // Not preparable in the shared form (a literal where SQLite wants a number, say):
      // the text as written reports, or runs, as it always would.
      sqlite3_finalize(Raw);
      return TStatementLease(PrepareUncached(sSQL, PrepareMessage), nullptr);
    }
    if (FStatementCache.size() >= GStatementCacheLimit.load()) {
      auto Oldest = FStatementCache.end();
      for (auto It = FStatementCache.begin(); It != FStatementCache.end(); ++It)
        if (!It->second.InUse &&
            (Oldest == FStatementCache.end() || It->second.LastUse < Oldest->second.LastUse))
          Oldest = It;
      if (Oldest != FStatementCache.end()) {
        TrCachedStatement* Evicted = &Oldest->second;
        for (auto It = FShapes.begin(); It != FShapes.end();) {
          auto Next = std::next(It);
          if (It->Entry == Evicted) ForgetShape(It);
          It = Next;
        }
        FCacheById.erase(Evicted->Id);
        sqlite3_finalize(Evicted->Stmt);
        FStatementCache.erase(Oldest);
      }
    }
    Entry = &FStatementCache[Key];
    Entry->Stmt = Raw;
    Entry->Id = ++GStatementIds;
    FCacheById[Entry->Id] = Entry;
  }
  Entry->InUse = true;
  Entry->LastUse = ++FCacheTick;
  TStatementLease Lease(Entry->Stmt, Entry);
  for (size_t j = 0; j < Template.Literals.size(); ++j)
    sqlite3_bind_int64(Entry->Stmt, Template.PlainCount + int(j) + 1, Template.Literals[j]);
  if (Slot) {
    Slot->FConnection = FSerial;
    Slot->FEntryId = Entry->Id;
    Slot->FPlainCount = Kind == tkTemplate ? Template.PlainCount : 0;
    Slot->FLiterals = Template.Literals;
  }

  std::vector<std::pair<uint32_t, uint32_t>> Places;
  if (Kind == tkTemplate)
    for (const TrSqlEdit& E : Template.Edits)
      if (!E.Plain) Places.emplace_back(uint32_t(E.Begin), uint32_t(E.End));
  RememberShape(sSQL, std::move(Places), Kind == tkTemplate ? Template.PlainCount : 0, Entry,
                ShapeKey);
  return Lease;
}

namespace {

// Texts remembered per connection. Each belongs to a statement of the cache and goes with it,
// so this bound is seldom reached; it holds every text of the filing and the word index.
constexpr size_t C_ShapeCount = 1024;
constexpr size_t C_ShapeMaxLiterals = 16;  // literals of a remembered text, at most

// Whether S is Shape's text with (other) integers in its literal places; the integers go to
// Values. Such an integer is what MakeSqlTemplate would bind there: everything before it is
// the same text, so it is read in the same state, and it is a whole number token (digits,
// not followed by anything a number token goes on with) that fits 64 bits. So S has the same
// template as the shape's text.
bool MatchShape(const std::string& Text, const std::vector<std::pair<uint32_t, uint32_t>>& Places,
                const std::string& S, int64_t* Values) {
  if (Places.empty()) return S == Text;
  const size_t n = S.size();
  const size_t Tail = Text.size() - Places.back().second;
  // The end of the text first: it tells most shapes apart at once.
  if (n < Tail || std::memcmp(S.data() + n - Tail, Text.data() + Places.back().second, Tail) != 0)
    return false;
  size_t Pos = 0, TextPos = 0;
  for (size_t k = 0; k < Places.size(); ++k) {
    const size_t Fixed = Places[k].first - TextPos;
    if (n - Pos < Fixed || std::memcmp(S.data() + Pos, Text.data() + TextPos, Fixed) != 0)
      return false;
    Pos += Fixed;
    size_t HexEnd = 0;
    if (ReadHexLiteral(S, Pos, HexEnd, Values[k])) {
      Pos = HexEnd;
      TextPos = Places[k].second;
      continue;
    }
    // The digits, read as std::from_chars reads them for MakeSqlTemplate: any number of
    // leading zeros, a value up to the largest int64_t.
    size_t End = Pos;
    while (End < n && S[End] == '0') ++End;
    const size_t Significant = End;
    uint64_t Value = 0;
    while (End < n && IsAsciiDigit(static_cast<unsigned char>(S[End])))
      Value = Value * 10 + uint64_t(S[End++] - '0');  // too many digits wrap: refused below
    if (End == Pos) return false;
    if (End < n && (IsIdentChar(static_cast<unsigned char>(S[End])) || S[End] == '.'))
      return false;
    if (End - Significant > 19 ||
        (End - Significant == 19 &&
         std::memcmp(S.data() + Significant, "9223372036854775807", 19) > 0))
      return false;
    Values[k] = int64_t(Value);
    Pos = End;
    TextPos = Places[k].second;
  }
  return n - Pos == Tail;
}

}  // namespace

// Every text that MatchShape finds to fit a remembered text has the key of that text: outside
// the literal places the two are the same characters, and a literal place holds, in either,
// a number token (decimal or hexadecimal) that begins after a character that cannot go on an
// identifier and ends before one; the key hashes such a token as one mark, whatever its digits.
uint64_t TSQLiteDatabase::SqlShapeKey(const std::string& sSQL) {
  constexpr uint64_t C_Prime = 1099511628211ull;
  uint64_t Hash = 14695981039346656037ull;
  const size_t n = sSQL.size();
  bool bAfterIdent = false;
  for (size_t i = 0; i < n;) {
    unsigned char C = static_cast<unsigned char>(sSQL[i]);
    if (!bAfterIdent && IsAsciiDigit(C)) {
      while (i < n && IsIdentChar(static_cast<unsigned char>(sSQL[i]))) ++i;
      Hash = (Hash ^ 0x01) * C_Prime;  // a control character: never part of a statement's text
      bAfterIdent = true;
      continue;
    }
    Hash = (Hash ^ C) * C_Prime;
    bAfterIdent = IsIdentChar(C);
    ++i;
  }
  return Hash;
}

TSQLiteDatabase::TStatementLease TSQLiteDatabase::PrepareFromShape(const std::string& sSQL,
                                                                   uint64_t ShapeKey,
                                                                   TSQLiteStatementSlot* Slot) {
  int64_t Values[C_ShapeMaxLiterals];
  // The texts of one key that fit sSQL all have its template, so they share one statement:
  // whichever is met first answers the same.
  const auto [First, Last] = FShapeIndex.equal_range(ShapeKey);
  for (auto It = First; It != Last; ++It) {
    TrSqlShape& Shape = *It->second;
    if (!MatchShape(Shape.Text, Shape.Literals, sSQL, Values)) continue;
    TrCachedStatement* Entry = Shape.Entry;
    if (Entry->InUse) break;  // on loan: PrepareCached decides
    ++FCacheHits;
    ++FShapeHits;
    Entry->InUse = true;
    Entry->LastUse = ++FCacheTick;
    Shape.LastUse = FCacheTick;
    TStatementLease Lease(Entry->Stmt, Entry);
    for (size_t j = 0; j < Shape.Literals.size(); ++j)
      sqlite3_bind_int64(Entry->Stmt, Shape.PlainCount + int(j) + 1, Values[j]);
    if (Slot) {
      Slot->FConnection = FSerial;
      Slot->FEntryId = Entry->Id;
      Slot->FPlainCount = Shape.PlainCount;
      Slot->FLiterals.assign(Values, Values + Shape.Literals.size());
    }
    return Lease;
  }
  return TStatementLease(nullptr, nullptr);
}

void TSQLiteDatabase::RememberShape(const std::string& sSQL,
                                    std::vector<std::pair<uint32_t, uint32_t>>&& Literals,
                                    int PlainCount, TrCachedStatement* Entry,
                                    uint64_t ShapeKey) {
  if (Literals.size() > C_ShapeMaxLiterals) return;
  if (FShapes.size() >= C_ShapeCount) {
    auto Oldest = FShapes.begin();
    for (auto It = FShapes.begin(); It != FShapes.end(); ++It)
      if (It->LastUse < Oldest->LastUse) Oldest = It;
    ForgetShape(Oldest);
  }
  TrSqlShape& Slot = FShapes.emplace_back();
  Slot.Text = sSQL;
  Slot.Literals = std::move(Literals);
  Slot.PlainCount = PlainCount;
  Slot.Entry = Entry;
  Slot.LastUse = FCacheTick;
  Slot.Key = ShapeKey;
  FShapeIndex.emplace(ShapeKey, std::prev(FShapes.end()));
}

void TSQLiteDatabase::ForgetShape(std::list<TrSqlShape>::iterator Shape) {
  const auto [First, Last] = FShapeIndex.equal_range(Shape->Key);
  for (auto It = First; It != Last; ++It)
    if (It->second == Shape) {
      FShapeIndex.erase(It);
      break;
    }
  FShapes.erase(Shape);
}

void TSQLiteDatabase::FinalizeCache() {
  FShapeIndex.clear();
  FShapes.clear();
  FCacheById.clear();
  for (auto& [Text, Entry] : FStatementCache) sqlite3_finalize(Entry.Stmt);
  FStatementCache.clear();
}

void TSQLiteDatabase::SetStatementCacheLimit(size_t Limit) { GStatementCacheLimit = Limit; }

void TSQLiteDatabase::SetParams(sqlite3_stmt* Stmt) {
  std::vector<TSQliteParam> Params;
  Params.swap(fParams);  // emptied in every case
  for (const TSQliteParam& P : Params) {
    const int Index = sqlite3_bind_parameter_index(Stmt, P.name.c_str());
    if (Index == 0) continue;
    switch (P.valuetype) {
      case 1: sqlite3_bind_int64(Stmt, Index, P.valueinteger); break;
      case 2: sqlite3_bind_double(Stmt, Index, P.valuefloat); break;
      case 3:
        sqlite3_bind_text(Stmt, Index, P.valuedata.data(), int(P.valuedata.size()),
                          SQLITE_TRANSIENT);
        break;
      case 5: sqlite3_bind_null(Stmt, Index); break;
      default: break;
    }
  }
}

void TSQLiteDatabase::BindData(sqlite3_stmt* Stmt, std::span<const TSQLiteArg> Args,
                               bool bTransient) {
  const sqlite3_destructor_type Lifetime = bTransient ? SQLITE_TRANSIENT : SQLITE_STATIC;
  int Index = 0;
  for (const TSQLiteArg& A : Args) {
    ++Index;
    int Result = SQLITE_OK;
    const char* Failure = "";
    switch (A.FKind) {
      case TSQLiteArg::akNull:
        Result = sqlite3_bind_null(Stmt, Index);
        Failure = "Could not bind null";
        break;
      case TSQLiteArg::akInt:
        Result = sqlite3_bind_int64(Stmt, Index, A.FInt);
        Failure = "Could not bind int64";
        break;
      case TSQLiteArg::akFloat:
        Result = sqlite3_bind_double(Stmt, Index, A.FFloat);
        Failure = "Could not bind extended";
        break;
      case TSQLiteArg::akText:
        Result = sqlite3_bind_text(Stmt, Index, A.FText.data(), int(A.FText.size()), Lifetime);
        Failure = "Could not bind text";
        break;
      case TSQLiteArg::akBlob:
        Result = A.FBlob.empty()
                     ? sqlite3_bind_null(Stmt, Index)
                     : sqlite3_bind_blob(Stmt, Index, A.FBlob.data(), int(A.FBlob.size()),
                                         Lifetime);
        Failure = "Could not bind BLOB";
        break;
    }
    if (Result != SQLITE_OK) RaiseError(Failure, "BindData");
  }
}

int32_t TSQLiteDatabase::ExecSQL(const std::string& sSQL, const TSQLiteArgs& Args) {
  TSQLiteLockGuard Lock;
  TStatementLease Stmt(PrepareStatement(sSQL, Args, "Error executing SQL", false));
  const int Result = sqlite3_step(Stmt.get());
  if (Result == SQLITE_DONE || Result == SQLITE_ROW) return 0;
  sqlite3_reset(Stmt.get());
  RaiseError("Error executing SQL statement; result: " + std::to_string(Result), sSQL);
}

int32_t TSQLiteDatabase::UpdateBlob(const std::string& sSQL, std::span<const uint8_t> Blob) {
  TSQLiteLockGuard Lock;
  if (sSQL.find('?') == std::string::npos) RaiseError("SQL must include a ? parameter", sSQL);
  return RunBlobStatement(sSQL, Blob, nullptr);
}

int32_t TSQLiteDatabase::UpdateTwoBlob(const std::string& sSQL, std::span<const uint8_t> Blob1,
                                       std::span<const uint8_t> Blob2) {
  TSQLiteLockGuard Lock;
  if (sSQL.find('?') == std::string::npos)
    RaiseError("SQL must include at least one ? parameter", sSQL);
  return RunBlobStatement(sSQL, Blob1, &Blob2);
}

int32_t TSQLiteDatabase::RunStatement(TSQLiteStatementSlot& Slot,
                                      std::span<const TSQLiteArg> Args) {
  TSQLiteLockGuard Lock;
  // The values are bound without a copy: the statement is reset before the call returns.
  TStatementLease Stmt(PrepareStatement(Slot, Args, "Could not prepare SQL statement", false));
  const int Result = sqlite3_step(Stmt.get());
  if (Result == SQLITE_DONE) return 0;
  sqlite3_reset(Stmt.get());
  RaiseError("Error executing SQL statement; result: " + std::to_string(Result), Slot.Text());
}

// The bytes are bound without a copy: the statement is finalized before the call returns,
// so the caller's buffer outlives every use SQLite makes of it. A blob of 0 bytes is stored
// as NULL, as it always has been.
int32_t TSQLiteDatabase::RunBlobStatement(const std::string& sSQL,
                                          std::span<const uint8_t> Blob1,
                                          const std::span<const uint8_t>* Blob2) {
  TStatementLease Stmt(PrepareStatement(sSQL, {}, "Could not prepare SQL statement", false));
  const std::span<const uint8_t>* Blobs[2] = {&Blob1, Blob2};
  for (int i = 0; i < 2 && Blobs[i]; ++i) {
    const std::span<const uint8_t>& B = *Blobs[i];
    const int Result = B.empty() ? sqlite3_bind_null(Stmt.get(), i + 1)
                                 : sqlite3_bind_blob(Stmt.get(), i + 1, B.data(), int(B.size()),
                                                     SQLITE_STATIC);
    if (Result != SQLITE_OK) RaiseError("Error binding blob to database", sSQL);
  }
  const int Result = sqlite3_step(Stmt.get());
  if (Result == SQLITE_DONE) return 0;
  sqlite3_reset(Stmt.get());
  RaiseError("Error executing SQL statement; result: " + std::to_string(Result), sSQL);
}

// ---- Transactions --------------------------------------------------------------------------
//
// The transaction keeps one level of the process-wide lock from BEGIN to its end. So when a
// thread has taken the lock and finds fInTrans set, the transaction is its own: the thread
// that owns an open transaction never lets go of the lock.

int32_t TSQLiteDatabase::BeginTransaction() {
  TSQLiteLock::Acquire();  // the transaction's level, kept when BEGIN succeeds
  if (fInTrans) {
    TSQLiteLock::Release();
    return 0;
  }
  try {
    const int32_t Result = ExecSQL("BEGIN TRANSACTION");
    if (Result != SQLITE_OK && Result != SQLITE_DONE)
      RaiseError("Error SQLite BeginTransaction; result: " + std::to_string(Result), "");
  } catch (...) {
    TSQLiteLock::Release();
    throw;
  }
  FTransactionOwner = std::this_thread::get_id();
  fInTrans = true;
  return 0;
}

void TSQLiteDatabase::EndTransaction() {
  fInTrans = false;
  FTransactionOwner = std::thread::id();
  // Under the transaction's level of the lock still: no other thread has begun one yet.
  if (FDeferredWrites.Drop) FDeferredWrites.Drop();
  TSQLiteLock::Release();
}

int32_t TSQLiteDatabase::Commit() {
  TSQLiteLockGuard Lock;
  if (!fInTrans) return 0;
  int32_t Result = 0;
  try {
    if (FDeferredWrites.Flush) FDeferredWrites.Flush();
    Result = ExecSQL("COMMIT");
  } catch (...) {
    // SQLite keeps the transaction open after a failed COMMIT. It is over for the program, so
    // nothing may stay open that later statements of any thread would silently run in.
    if (!sqlite3_get_autocommit(fDB)) sqlite3_exec(fDB, "ROLLBACK", nullptr, nullptr, nullptr);
    EndTransaction();
    throw;
  }
  EndTransaction();
  if (Result != SQLITE_OK && Result != SQLITE_DONE)
    RaiseError("Error SQLite Commit; result: " + std::to_string(Result), "");
  return 0;
}

int32_t TSQLiteDatabase::Rollback() {
  TSQLiteLockGuard Lock;
  const bool bOwned = fInTrans;
  if (bOwned && sqlite3_get_autocommit(fDB)) {
    // SQLite rolled the transaction back itself after an error (full disk, I/O error):
    // there is nothing left to roll back.
    EndTransaction();
    return 0;
  }
  int32_t Result = 0;
  try {
    Result = ExecSQL("ROLLBACK");
  } catch (...) {
    if (bOwned) EndTransaction();
    throw;
  }
  if (bOwned) EndTransaction();
  return Result;
}

bool TSQLiteDatabase::IsTransactionOpen() const {
  return fInTrans && FTransactionOwner.load() == std::this_thread::get_id();
}

// ---- Queries -------------------------------------------------------------------------------

bool TSQLiteDatabase::TableExists(const std::u16string& TableName) {
  return TableExists(Utf16ToUtf8(TableName));
}

bool TSQLiteDatabase::TableExists(const std::string& TableName) {
  TSQLiteLockGuard Lock;
  TSQLiteTable Table(*this,
                     "select [sql] from sqlite_master where [type] = 'table' and lower(name) = ? ",
                     {LumLowerAscii(TableName)});
  return Table.Count() > 0;
}

int64_t TSQLiteDatabase::GetLastInsertRowID() {
  TSQLiteLockGuard Lock;
  return sqlite3_last_insert_rowid(fDB);
}

int64_t TSQLiteDatabase::GetRowsChanged() {
  TSQLiteLockGuard Lock;
  return sqlite3_changes64(fDB);
}

int64_t TSQLiteDatabase::GetLastChangedRows() {
  TSQLiteLockGuard Lock;
  return sqlite3_total_changes64(fDB);
}

void TSQLiteDatabase::SetSynchronised(bool Value) {
  if (Value == fSync) return;
  ExecSQL(Value ? "PRAGMA synchronous = ON;" : "PRAGMA synchronous = OFF;");
  fSync = Value;
}

std::string TSQLiteDatabase::Version() { return sqlite3_libversion(); }

std::unique_ptr<TSQLiteTable> TSQLiteDatabase::GetTable(const std::string& sSQL,
                                                        const TSQLiteArgs& Args) {
  return std::make_unique<TSQLiteTable>(*this, sSQL, Args);
}

std::unique_ptr<TSQLiteUniTable> TSQLiteDatabase::GetUniTable(const std::string& sSQL,
                                                              const TSQLiteArgs& Args) {
  return std::make_unique<TSQLiteUniTable>(*this, sSQL, Args);
}

int64_t TSQLiteDatabase::GetTableValue(const std::string& sSQL, const TSQLiteArgs& Args) {
  TSQLiteUniTable Table(*this, sSQL, Args);
  return Table.Eof() ? 0 : Table.FieldAsInteger(0);
}

std::u16string TSQLiteDatabase::GetTableString(const std::string& sSQL, const TSQLiteArgs& Args) {
  TSQLiteUniTable Table(*this, sSQL, Args);
  return Table.Eof() ? std::u16string() : Table.FieldAsString(0);
}

void TSQLiteDatabase::GetTableStrings(const std::string& sSQL, std::vector<std::u16string>& List,
                                      const TSQLiteArgs& Args) {
  List.clear();
  TSQLiteUniTable Table(*this, sSQL, Args);
  while (!Table.Eof()) {
    List.push_back(Table.FieldAsString(0));
    Table.Next();
  }
}

void TSQLiteDatabase::SetTimeout(int32_t Milliseconds) {
  TSQLiteLockGuard Lock;
  sqlite3_busy_timeout(fDB, Milliseconds);
}

void TSQLiteDatabase::SetDefaultBusyTimeout(int32_t Milliseconds) {
  GDefaultBusyTimeout = Milliseconds;
}

int32_t TSQLiteDatabase::DefaultBusyTimeout() { return GDefaultBusyTimeout; }

void TSQLiteDatabase::AddParamInt(const std::string& Name, int64_t Value) {
  TSQliteParam P;
  P.name = Name;
  P.valuetype = 1;
  P.valueinteger = Value;
  fParams.push_back(std::move(P));
}

void TSQLiteDatabase::AddParamFloat(const std::string& Name, double Value) {
  TSQliteParam P;
  P.name = Name;
  P.valuetype = 2;
  P.valuefloat = Value;
  fParams.push_back(std::move(P));
}

void TSQLiteDatabase::AddParamText(const std::string& Name, const std::string& Value) {
  TSQliteParam P;
  P.name = Name;
  P.valuetype = 3;
  P.valuedata = Value;
  fParams.push_back(std::move(P));
}

void TSQLiteDatabase::AddParamNull(const std::string& Name) {
  TSQliteParam P;
  P.name = Name;
  P.valuetype = 5;
  fParams.push_back(std::move(P));
}

void TSQLiteDatabase::AddCustomCollate(const std::string& Name, TfSQLiteCompare Compare) {
  TSQLiteLockGuard Lock;
  sqlite3_create_collation(fDB, Name.c_str(), SQLITE_UTF8, nullptr, Compare);
}

TSQLiteQuery TSQLiteDatabase::PrepareSQL(const std::string& sSQL) {
  TSQLiteLockGuard Lock;
  TSQLiteQuery Query;
  Query.SQL = sSQL;
  if (sqlite3_prepare_v2(fDB, sSQL.c_str(), -1, &Query.Statement, nullptr) != SQLITE_OK ||
      !Query.Statement) {
    sqlite3_finalize(Query.Statement);
    RaiseError("Error preparing SQL", sSQL);
  }
  if (FOnQuery) FOnQuery(sSQL);
  return Query;
}

void TSQLiteDatabase::BindSQL(TSQLiteQuery& Query, int Index, int64_t Value) {
  TSQLiteLockGuard Lock;
  if (!Query.Statement) RaiseError("Could not bind integer to prepared SQL statement", Query.SQL);
  if (sqlite3_bind_int64(Query.Statement, Index, Value) != SQLITE_OK)
    RaiseError("Could not bind integer to prepared SQL statement", Query.SQL);
}

void TSQLiteDatabase::BindSQL(TSQLiteQuery& Query, int Index, const std::string& Value) {
  TSQLiteLockGuard Lock;
  if (!Query.Statement) RaiseError("Could not bind string to prepared SQL statement", Query.SQL);
  if (sqlite3_bind_text(Query.Statement, Index, Value.data(), int(Value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    RaiseError("Could not bind string to prepared SQL statement", Query.SQL);
}

int32_t TSQLiteDatabase::ExecSQL(TSQLiteQuery& Query) {
  TSQLiteLockGuard Lock;
  if (!Query.Statement) RaiseError("Could not execute prepared SQL statement", Query.SQL);
  const int Result = sqlite3_step(Query.Statement);
  sqlite3_reset(Query.Statement);
  return Result == SQLITE_DONE ? 0 : Result;
}

void TSQLiteDatabase::ReleaseSQL(TSQLiteQuery& Query) {
  TSQLiteLockGuard Lock;
  if (!Query.Statement) RaiseError("Could not release prepared SQL statement", Query.SQL);
  sqlite3_finalize(Query.Statement);
  Query.Statement = nullptr;
}

int32_t TSQLiteDatabase::Backup(TSQLiteDatabase& Target, const std::string& TargetName,
                                const std::string& SourceName) {
  TSQLiteLockGuard Lock;
  sqlite3_backup* Copy =
      sqlite3_backup_init(Target.fDB, TargetName.c_str(), fDB, SourceName.c_str());
  if (!Copy) Target.RaiseError("Could not initialize backup", "");
  const int Result = sqlite3_backup_step(Copy, -1);
  sqlite3_backup_finish(Copy);
  return Result;
}

// ---- Result table --------------------------------------------------------------------------

TSQLiteTable::TSQLiteTable() = default;

TSQLiteTable::TSQLiteTable(TSQLiteDatabase& DB, const std::string& sSQL, const TSQLiteArgs& Args) {
  Fill(DB, sSQL, Args);
}

TSQLiteTable::~TSQLiteTable() { ReleaseStorage(); }

void TSQLiteTable::GetTable(TSQLiteDatabase& DB, const std::string& sSQL,
                            const TSQLiteArgs& Args) {
  Fill(DB, sSQL, Args);
}

void TSQLiteTable::GetTable(TSQLiteDatabase& DB, TSQLiteStatementSlot& Slot,
                            const TSQLiteArgs& Args) {
  Fill(DB, Slot, Args);
}

namespace {

// Cells whose storage a result table keeps for its next fill (a few full pages).
constexpr size_t C_KeptCells = 16384;
// The largest storage a thread's keeper holds (2^18 cells of 24 bytes, besides the texts and
// blobs of their rows; a shortcut window of 10,001 rows takes 1.5 MB of cells and 0.7 MB of
// blobs), and how many: two, as a walk makes its next window before the last goes.
constexpr size_t C_MaxKeeperCells = size_t(1) << 18;
constexpr int C_KeeperSlots = 2;

}  // namespace

struct TSQLiteTable::TStorage {
  std::vector<TCell> Results;
  std::vector<std::u16string> Texts;
  std::vector<TSQLiteBlob> Blobs;
};

namespace {
// Set when the thread's keeper is destroyed (a plain flag, still readable then): a table that
// goes later, at the thread's or the program's end, frees its storage itself.
thread_local bool GKeeperGone = false;
}  // namespace

TSQLiteTable::TStorage* TSQLiteTable::ThreadStorage(int Slot) {
  struct TKeeper {
    TStorage Slots[C_KeeperSlots];
    ~TKeeper() { GKeeperGone = true; }
  };
  if (GKeeperGone) return nullptr;
  thread_local TKeeper Keeper;
  return &Keeper.Slots[Slot];
}

void TSQLiteTable::ReleaseStorage() {
  if (fResults.capacity() > C_KeptCells && fResults.capacity() <= C_MaxKeeperCells) {
    // Into an empty slot, else in place of a smaller one.
    TStorage* Best = nullptr;
    for (int Slot = 0; Slot < C_KeeperSlots; ++Slot) {
      TStorage* K = ThreadStorage(Slot);
      if (K && K->Results.capacity() < fResults.capacity() &&
          (!Best || K->Results.capacity() < Best->Results.capacity()))
        Best = K;
    }
    if (Best) {
      TStorage& K = *Best;
      K.Results.swap(fResults);
      K.Texts.swap(fTexts);
      K.Blobs.swap(fBlobs);
    }
  }
  std::vector<TCell>().swap(fResults);
  std::vector<std::u16string>().swap(fTexts);
  std::vector<TSQLiteBlob>().swap(fBlobs);
  fTextCount = 0;
  fBlobCount = 0;
}

// The cells must hold Needed (InUse of them filled): the largest kept storage of the thread
// that is larger than the table's own is taken, with the rows so far moved into it.
void TSQLiteTable::GrowCells(size_t Needed, size_t InUse) {
  if (Needed > C_KeptCells) {
    TStorage* Best = nullptr;
    for (int Slot = 0; Slot < C_KeeperSlots; ++Slot) {
      TStorage* K = ThreadStorage(Slot);
      if (K && K->Results.capacity() > fResults.capacity() &&
          (!Best || K->Results.capacity() > Best->Results.capacity()))
        Best = K;
    }
    if (Best) {
      TStorage& K = *Best;
      K.Results.assign(fResults.begin(), fResults.begin() + std::ptrdiff_t(InUse));
      fResults.swap(K.Results);
      // The texts and blobs in use move to the front of the kept ones, whose further entries
      // (with their buffers) the rest of the fill reuses.
      if (K.Texts.size() < fTextCount) K.Texts.resize(fTextCount);
      for (uint32_t i = 0; i < fTextCount; ++i) K.Texts[i].swap(fTexts[i]);
      fTexts.swap(K.Texts);
      if (K.Blobs.size() < fBlobCount) K.Blobs.resize(fBlobCount);
      for (uint32_t i = 0; i < fBlobCount; ++i) K.Blobs[i].swap(fBlobs[i]);
      fBlobs.swap(K.Blobs);
      std::vector<TCell>().swap(K.Results);
      std::vector<std::u16string>().swap(K.Texts);
      std::vector<TSQLiteBlob>().swap(K.Blobs);
    }
  }
  if (Needed > fResults.size()) fResults.resize(std::max(Needed, std::min(fResults.size() * 2, Needed + C_KeptCells)));
}

void TSQLiteTable::Empty(bool bCleanQueryDetails) {
  // The cells stay for the next fill, which reuses them: a scan's pages have the same shape,
  // so a page costs no allocation per cell. A larger result gives its memory back (to the
  // thread's keeper, see ReleaseStorage).
  if (fResults.size() > C_KeptCells) ReleaseStorage();
  fTextCount = 0;
  fBlobCount = 0;
  fHasColumns = false;
  fColTypes.clear();
  fRowCount = 0;
  fColCount = 0;
  fRow = 0;
  if (bCleanQueryDetails) {
    FSqlWhereCondition.clear();
    FSqlLimitOffsetCondition.clear();
    FSqlOffset = 0;
    FInitialTotalTableCount = 0;
    FSqlKeyOrder = nullptr;
    FSqlKeyOrderWhere.clear();
    FSqlKeyConditionPos = 0;
    FSqlKeyArgs.clear();
  }
}

void TSQLiteTable::SetSqlKey(const std::string& Where, const TrSQLiteKeyOrder& Order,
                             TSQLiteArgs Args) {
  // The further pages put their own condition before the key's (see TBtrTable), so the key's
  // condition must be found behind a plain "WHERE" at the start.
  size_t Pos = 0;
  while (Pos < Where.size() && IsSqlSpace(static_cast<unsigned char>(Where[Pos]))) ++Pos;
  if (Pos < Where.size()) {
    if (Where.size() - Pos < 6 || !IsWord(Where, Pos, Pos + 5, "WHERE") ||
        !IsSqlSpace(static_cast<unsigned char>(Where[Pos + 5])))
      throw ESQLiteException("A key's WHERE text must be empty or begin with WHERE: \"" + Where +
                             "\"");
    Pos += 5;
  }
  FSqlWhereCondition = Where;
  FSqlKeyOrderWhere = Where;
  FSqlKeyOrder = &Order;
  FSqlKeyConditionPos = Pos;
  FSqlKeyArgs = std::move(Args);
}

namespace {

// The column type from the declared type, compared as exact whole texts; 0 for a column
// without one (an expression, an aggregate), which takes the storage class of its first
// value.
uint8_t DeclaredType(sqlite3_stmt* Stmt, int i) {
  const char* Declared = sqlite3_column_decltype(Stmt, i);
  if (!Declared) return 0;
  const std::string_view D(Declared);
  if (D == "INTEGER" || D == "BOOLEAN") return dtInt;
  if (D == "NUMERIC" || D == "FLOAT" || D == "DOUBLE" || D == "REAL") return dtNumeric;
  if (D == "BLOB") return dtBlob;
  return dtStr;
}

}  // namespace

// The names and types of the columns, at the first row. A cached statement keeps them from
// its last use, as long as SQLite has not prepared it again (a schema change).
void TSQLiteTable::ReadColumns(sqlite3_stmt* Stmt, TSQLiteDatabase::TrCachedStatement* Entry) {
  fColCount = uint32_t(sqlite3_column_count(Stmt));
  fColTypes.clear();
  fHasColumns = true;
  if (Entry) {
    const int Prepared = sqlite3_stmt_status(Stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (Entry->ColumnsPrepared != Prepared || Entry->ColumnNames.size() != fColCount) {
      Entry->ColumnNames.clear();
      Entry->ColumnDeclTypes.clear();
      for (uint32_t c = 0; c < fColCount; ++c) {
        const char* Name = sqlite3_column_name(Stmt, int(c));
        Entry->ColumnNames.push_back(LumUpperAscii(Name ? Name : ""));
        Entry->ColumnDeclTypes.push_back(DeclaredType(Stmt, int(c)));
      }
      Entry->ColumnsPrepared = Prepared;
    }
    if (fColsOf != Entry->Id || fColsPrepared != Prepared) {
      fCols.assign(Entry->ColumnNames.begin(), Entry->ColumnNames.end());
      fColsOf = Entry->Id;
      fColsPrepared = Prepared;
    }
    for (uint32_t c = 0; c < fColCount; ++c) {
      const uint8_t Declared = Entry->ColumnDeclTypes[c];
      fColTypes.push_back(Declared ? TeSQLiteDataType(Declared)
                                   : TeSQLiteDataType(sqlite3_column_type(Stmt, int(c))));
    }
    return;
  }
  fCols.clear();
  fColsOf = 0;
  for (uint32_t c = 0; c < fColCount; ++c) {
    const char* Name = sqlite3_column_name(Stmt, int(c));
    fCols.push_back(LumUpperAscii(Name ? Name : ""));
    const uint8_t Declared = DeclaredType(Stmt, int(c));
    fColTypes.push_back(Declared ? TeSQLiteDataType(Declared)
                                 : TeSQLiteDataType(sqlite3_column_type(Stmt, int(c))));
  }
}

// A blob into the next entry of fBlobs, whose buffer an earlier fill may have left; a blob
// without bytes is an absent cell.
void TSQLiteTable::StoreBlob(TCell& Target, const uint8_t* Bytes, int Size) {
  if (Size <= 0 || !Bytes) {
    Target.Kind = ckNull;
    return;
  }
  if (fBlobCount == fBlobs.size()) fBlobs.emplace_back();
  TSQLiteBlob& Blob = fBlobs[fBlobCount];
  if (Blob.size() == size_t(Size))  // the common case: the same column of an earlier page
    std::memcpy(Blob.data(), Bytes, size_t(Size));
  else
    Blob.assign(Bytes, Bytes + Size);
  Target.Kind = ckBlob;
  Target.Index = fBlobCount++;
}

// Runs under the process-wide lock, so a fill never reads in the middle of another thread's
// transaction on the same connection.
void TSQLiteTable::Fill(TSQLiteDatabase& DB, const std::string& sSQL, const TSQLiteArgs& Args) {
  TSQLiteLockGuard Lock;
  Empty(false);
  TSQLiteDatabase::TStatementLease Lease(
      DB.PrepareStatement(sSQL, Args, "Error executing SQL", false));
  FillFrom(DB, Lease, sSQL);
}

void TSQLiteTable::Fill(TSQLiteDatabase& DB, TSQLiteStatementSlot& Slot, const TSQLiteArgs& Args) {
  TSQLiteLockGuard Lock;
  Empty(false);
  TSQLiteDatabase::TStatementLease Lease(
      DB.PrepareStatement(Slot, Args, "Error executing SQL", false));
  FillFrom(DB, Lease, Slot.Text());
}

void TSQLiteTable::FillFrom(TSQLiteDatabase& DB, TSQLiteDatabase::TStatementLease& Lease,
                            const std::string& sSQL) {
  sqlite3_stmt* const Stmt = Lease.get();
  size_t Cell = 0;
  for (;;) {
    const int Result = sqlite3_step(Stmt);
    if (Result == SQLITE_DONE) break;
    if (Result != SQLITE_ROW) {
      // Busy included: SQLite's own code and message say that the file is locked.
      sqlite3_reset(Stmt);
      DB.RaiseError("Could not retrieve data", sSQL);
    }
    if (fRowCount == 0) ReadColumns(Stmt, Lease.Entry());
    const uint32_t Columns = fColCount;
    if (Cell + Columns > fResults.size()) GrowCells(Cell + Columns, Cell);
    TCell* const Row = fResults.data() + Cell;
    const TeSQLiteDataType* const Types = fColTypes.data();
    Cell += Columns;
    for (uint32_t c = 0; c < Columns; ++c) {
      TCell& Target = Row[c];
      const int i = int(c);
      switch (Types[c]) {
        case dtInt: {
          // Read at once: only a 0 may be a NULL (a NULL read as an integer gives 0 and
          // converts nothing), and only then the type is asked.
          const int64_t Int = sqlite3_column_int64(Stmt, i);
          if (Int == 0 && sqlite3_column_type(Stmt, i) == SQLITE_NULL) {
            Target.Kind = ckNull;
          } else {
            Target.Kind = ckInt;
            Target.Int = Int;
          }
          break;
        }
        case dtBlob: {
          // The value once, then its bytes and length as sqlite3_column_blob/_bytes would read
          // them (they are these readers applied to the same value). SQLite calls such a
          // value "unprotected": it may be read only while nothing else uses the connection,
          // which the lock held here guarantees.
          sqlite3_value* const Value = sqlite3_column_value(Stmt, i);
          StoreBlob(Target, static_cast<const uint8_t*>(sqlite3_value_blob(Value)),
                    sqlite3_value_bytes(Value));
          break;
        }
        case dtNumeric:
          if (sqlite3_column_type(Stmt, i) == SQLITE_NULL) {
            Target.Kind = ckNull;
          } else {
            Target.Kind = ckFloat;
            Target.Int = std::bit_cast<int64_t>(sqlite3_column_double(Stmt, i));
          }
          break;
        default:
          if (sqlite3_column_type(Stmt, i) == SQLITE_NULL) {
            Target.Kind = ckNull;
          } else {
            if (fTextCount == fTexts.size()) fTexts.emplace_back();
            fTexts[fTextCount] = ColumnText(Stmt, i);
            Target.Kind = ckText;
            Target.Index = fTextCount++;
          }
          break;
      }
    }
    ++fRowCount;  // counted once its cells are all stored
  }
  fRow = 0;
}

int32_t TSQLiteTable::Previous() {
  if (fRowCount == 0 || fRow == 0) return SQLITE_EOF;
  --fRow;
  return 0;
}

bool TSQLiteTable::MoveFirst() {
  if (fRowCount == 0) return false;
  fRow = 0;
  return true;
}

bool TSQLiteTable::MoveLast() {
  if (fRowCount == 0) return false;
  fRow = fRowCount - 1;
  return true;
}

bool TSQLiteTable::MoveTo(uint32_t Row) {
  if (Row >= fRowCount) return false;
  fRow = Row;
  return true;
}

void TSQLiteTable::RaiseColumnIndex(int i) {
  throw ESQLiteException("Column index out of range: " + std::to_string(i));
}

int64_t TSQLiteTable::CellAsInteger(const TCell& Cell) {
  if (Cell.Kind == ckInt) return Cell.Int;
  if (Cell.Kind == ckFloat) return int64_t(std::trunc(CellFloat(Cell)));
  return 0;
}

double TSQLiteTable::CellFloat(const TCell& Cell) { return std::bit_cast<double>(Cell.Int); }

void TSQLiteTable::CheckNotEof() const {
  if (BeyondEnd()) throw ESQLiteException("Table is at End of File");
}

int64_t TSQLiteTable::FieldAsInteger(int i, int32_t& iCode) const {
  if (BeyondEnd()) {
    iCode = SQLITE_EOF;
    return 0;
  }
  const TCell& Cell = *CurrentCell(i);
  iCode = Cell.Kind == ckInt || Cell.Kind == ckFloat ? 0 : SQLITE_NOTFOUND;
  return CellAsInteger(Cell);
}

std::u16string TSQLiteTable::FieldAsString(int i) const {
  CheckNotEof();
  if (CurrentCell(i)->Kind == ckNull) return {};
  return Fields(i);
}

std::u16string TSQLiteTable::Fields(int i) const {
  CheckNotEof();
  const TCell& Cell = *CurrentCell(i);
  switch (fColTypes[size_t(i)]) {
    case dtInt: {
      int32_t Code = 0;
      return Utf8ToUtf16(std::to_string(FieldAsInteger(i, Code)));
    }
    case dtNumeric:
      return Cell.Kind == ckFloat ? Utf8ToUtf16(FloatToStrGeneral(CellFloat(Cell)))
                                  : std::u16string();
    case dtStr: return Cell.Kind == ckText ? fTexts[Cell.Index] : std::u16string();
    case dtBlob: return Utf8ToUtf16(FieldAsBlobText(i));
    default: return {};
  }
}

std::string TSQLiteTable::FieldAsBlobText(int i) const {
  int32_t Code = 0;
  const TSQLiteBlob* Blob = FieldAsBlob(i, Code);
  return Blob ? std::string(Blob->begin(), Blob->end()) : std::string();
}

double TSQLiteTable::FieldAsDouble(int i) const {
  CheckNotEof();
  const TCell& Cell = *CurrentCell(i);
  switch (Cell.Kind) {
    case ckNull: return 0;
    case ckInt: return double(Cell.Int);
    case ckFloat: return CellFloat(Cell);
    default: throw ESQLiteException("Not an integer or numeric field");
  }
}

bool TSQLiteTable::FieldIsNull(int i) const {
  CheckNotEof();
  return CurrentCell(i)->Kind == ckNull;
}

const std::vector<std::string>& TSQLiteTable::NoColumns() {
  static const std::vector<std::string> None;
  return None;
}

int TSQLiteTable::FieldIndex(const std::string& FieldName) const {
  const std::vector<std::string>& Cols = Columns();
  if (Cols.empty()) throw ESQLiteException("Field " + FieldName + " Not found. Empty dataset");
  const std::string Upper = LumUpperAscii(FieldName);
  for (size_t c = 0; c < Cols.size(); ++c)
    if (Cols[c] == Upper) return int(c);
  throw ESQLiteException("Field not found in dataset: " + FieldName);
}

// ---- Forward-only cursor -------------------------------------------------------------------

TSQLiteUniTable::TSQLiteUniTable(TSQLiteDatabase& DB, const std::string& sSQL,
                                 const TSQLiteArgs& Args)
    : fDB(DB), fSQL(sSQL) {
  fStmt = DB.PrepareStatement(sSQL, Args, "Error executing SQL", true, false).ReleaseUncached();
  try {
    fColCount = uint32_t(sqlite3_column_count(fStmt));
    for (uint32_t c = 0; c < fColCount; ++c) {
      const char* Name = sqlite3_column_name(fStmt, int(c));
      fCols.push_back(LumUpperAscii(Name ? Name : ""));
    }
    Next();
  } catch (...) {
    sqlite3_finalize(fStmt);
    throw;
  }
}

TSQLiteUniTable::~TSQLiteUniTable() { sqlite3_finalize(fStmt); }

bool TSQLiteUniTable::Next() {
  const int Result = sqlite3_step(fStmt);
  if (Result == SQLITE_ROW) {
    fEOF = false;
    ++fRow;
    return true;
  }
  if (Result == SQLITE_DONE) {
    fEOF = true;
    return false;
  }
  sqlite3_reset(fStmt);
  fDB.RaiseError("Could not retrieve data", fSQL);
}

int64_t TSQLiteUniTable::FieldAsInteger(int i) const { return sqlite3_column_int64(fStmt, i); }

double TSQLiteUniTable::FieldAsDouble(int i) const { return sqlite3_column_double(fStmt, i); }

std::u16string TSQLiteUniTable::FieldAsString(int i) const { return ColumnText(fStmt, i); }

bool TSQLiteUniTable::FieldIsNull(int i) const {
  return sqlite3_column_type(fStmt, i) == SQLITE_NULL;
}

std::span<const uint8_t> TSQLiteUniTable::FieldAsBlobPtr(int i) const {
  const uint8_t* Bytes = static_cast<const uint8_t*>(sqlite3_column_blob(fStmt, i));
  const int Size = sqlite3_column_bytes(fStmt, i);
  if (!Bytes || Size <= 0) return {};
  return {Bytes, size_t(Size)};
}

TSQLiteBlob TSQLiteUniTable::FieldAsBlob(int i) const {
  const std::span<const uint8_t> Bytes = FieldAsBlobPtr(i);
  return TSQLiteBlob(Bytes.begin(), Bytes.end());
}

std::string TSQLiteUniTable::FieldAsBlobText(int i) const {
  const std::span<const uint8_t> Bytes = FieldAsBlobPtr(i);
  return std::string(Bytes.begin(), Bytes.end());
}

int TSQLiteUniTable::FieldIndex(const std::string& FieldName) const {
  if (fCols.empty()) throw ESQLiteException("Field " + FieldName + " Not found. Empty dataset");
  const std::string Upper = LumUpperAscii(FieldName);
  for (size_t c = 0; c < fCols.size(); ++c)
    if (fCols[c] == Upper) return int(c);
  throw ESQLiteException("Field not found in dataset: " + FieldName);
}

// ---- The catalog's connection --------------------------------------------------------------

namespace {

std::filesystem::path ComparablePath(const std::string& FileName) {
  std::error_code Error;
  std::filesystem::path P = std::filesystem::weakly_canonical(FileName, Error);
  if (Error) P = std::filesystem::absolute(FileName, Error).lexically_normal();
  return P;
}

}  // namespace

TSQLiteDatabase* OpenCatalogSqlDb(const std::string& sFileName, int32_t& iResult) {
  iResult = SQLITE_OK;
  if (CatalogSqlDb) {
    if (ComparablePath(CatalogSqlDb->FileName()) == ComparablePath(sFileName))
      return CatalogSqlDb;
    // The connection belongs to one catalog: another catalog's file never serves this one.
    CloseCatalogSqlDb();
  }
  CatalogSqlDb = new TSQLiteDatabase(sFileName, iResult);
  CatalogSqlDb->UseBackgroundCheckpoints();
  return CatalogSqlDb;
}

void CloseCatalogSqlDb() {
  TSQLiteLockGuard Lock;
  TSQLiteDatabase* Db = CatalogSqlDb;
  CatalogSqlDb = nullptr;
  delete Db;
}
