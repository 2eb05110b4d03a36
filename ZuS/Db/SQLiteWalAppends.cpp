/*
 * Puts a thin sqlite3_file in front of the log file of another VFS, so that runs of adjoining
 * writes reach it as one. Open decides per file: a log gets a TWalFile and C_WalMethods, any other
 * file is opened directly by the VFS underneath and skips this layer from then on. Write collects
 * bytes in Buffer, and Flush is the single way out of it; the calls that depend on the file's
 * content or size run Flush first, while locks and shared memory calls go straight through. The
 * VFS-level functions find their target through pAppData, which SQLiteWalAppendsVfs sets before
 * registering.
 */
#include "ZuS/Db/SQLiteWalAppends.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// SQLite's frame header: page number, then the database's size in pages after the commit for a
// commit frame and zero for every other frame (big-endian), then salts and checksums.
constexpr int C_FrameHeaderBytes = 24;

// The log file as SQLite sees it; the file of the VFS underneath follows it in the same memory.
struct TWalFile {
  // Must stay the first member: SQLite holds a pointer to this part, and Wal() casts it back to
  // the whole structure.
  sqlite3_file Base;
  // Points into the same block SQLite allocated for this file, so it is closed but not freed here.
  sqlite3_file* Real;
  char* Buffer;         // C_WalGatherBytes, made at the first gathered write
  int Used;             // bytes gathered
  // Meaningful while Used > 0; the next adjoining write then starts at Start + Used.
  sqlite3_int64 Start;  // the file offset of Buffer[0]
  bool CommitPage;      // the next write is a commit frame's page
};

// Rounds the size up to a multiple of 16, so that the structure behind it starts at an aligned
// distance: 40 bytes would give 55 / 16 = 3, times 16 = 48. Open and szOsFile must use the same
// figure, or the file underneath would run past the block.
constexpr int FileBytesBefore() { return (static_cast<int>(sizeof(TWalFile)) + 15) / 16 * 16; }

TWalFile* Wal(sqlite3_file* F) { return reinterpret_cast<TWalFile*>(F); }

// Writes out what is gathered; nothing stays gathered, whatever the answer.
int Flush(TWalFile* W) {
  if (W->Used == 0) return SQLITE_OK;
  // The count is saved first because Used is cleared before the write; a failed write is therefore
  // not tried again by the next call.
  const int Bytes = W->Used;
  W->Used = 0;
  return W->Real->pMethods->xWrite(W->Real, W->Buffer, Bytes, W->Start);
}

// The file underneath is closed even when the last write out failed, since SQLite does not call
// xClose twice and the handle would leak. The write's error wins over the close's, as it tells of
// lost bytes.
int Close(sqlite3_file* F) {
  TWalFile* W = Wal(F);
  const int Rc = Flush(W);
  const int CloseRc = W->Real->pMethods->xClose(W->Real);
  std::free(W->Buffer);
  W->Buffer = nullptr;
  return Rc != SQLITE_OK ? Rc : CloseRc;
}

int Read(sqlite3_file* F, void* Out, int Amount, sqlite3_int64 Offset) {
  TWalFile* W = Wal(F);
  // The range asked for may lie in Buffer; without this the file underneath would answer with old
  // bytes or a short read.
  if (const int Rc = Flush(W); Rc != SQLITE_OK) return Rc;
  return W->Real->pMethods->xRead(W->Real, Out, Amount, Offset);
}

// The size field is bytes 4 to 7, and any bit set there means a commit, so byte order does not
// matter: 00 00 00 0A (10 pages) is a commit, 00 00 00 00 is not. The length test keeps out the
// log's own 32-byte header and whole pages, which have at least 512 bytes.
bool IsCommitHeader(const void* Data, int Amount) {
  if (Amount != C_FrameHeaderBytes) return false;
  const auto* B = static_cast<const unsigned char*>(Data);
  return (B[4] | B[5] | B[6] | B[7]) != 0;
}

// With 4096-byte pages, a frame header of 24 bytes at offset 32 sets Start = 32 and Used = 24. Its
// page at 56 = 32 + 24 continues the run, Used becomes 4120, and the next header is expected at
// 4152. If the first header named a database size, the page's call writes all 4120 bytes at once.
int Write(sqlite3_file* F, const void* Data, int Amount, sqlite3_int64 Offset) {
  TWalFile* W = Wal(F);
  // Taken before the next line overwrites it: the stored flag speaks of the previous call, the new
  // value of this one. It thus holds for exactly one following write.
  const bool bCommitPage = W->CommitPage;
  W->CommitPage = IsCommitHeader(Data, Amount);
  const bool bContinues = W->Used > 0 && Offset == W->Start + W->Used;
  // A page too large to gather (64 kB pages) goes straight to the file, after what was
  // gathered before it (its frame's header among it).
  const bool bLarge = Amount > C_WalGatherBytes / 2;
  // Buffer holds one unbroken run, so a gap, a step back or a full buffer ends it. At 4120 bytes a
  // frame, 29 frames take 119480 of the 122880 bytes; the 30th header still fits, its page does
  // not and starts a new run.
  if (bLarge || !bContinues || W->Used + Amount > C_WalGatherBytes) {
    if (const int Rc = Flush(W); Rc != SQLITE_OK) return Rc;
  }
  // Needs no look at bCommitPage, as the bytes go to the file within this call.
  if (bLarge) return W->Real->pMethods->xWrite(W->Real, Data, Amount, Offset);
  if (!W->Buffer) {
    W->Buffer = static_cast<char*>(std::malloc(C_WalGatherBytes));
    // Without memory the write goes through ungathered. Order is kept, because nothing can be
    // gathered while Buffer is null, and the next write tries the allocation again.
    if (!W->Buffer) return W->Real->pMethods->xWrite(W->Real, Data, Amount, Offset);
  }
  // A write that did not continue the run was preceded by a Flush, so Used is 0 here and the new
  // run gets its own offset.
  if (W->Used == 0) W->Start = Offset;
  std::memcpy(W->Buffer + W->Used, Data, static_cast<size_t>(Amount));
  W->Used += Amount;
  // SQLITE_OK for a gathered write means only that it was copied; an error in writing it shows up
  // in whichever later call flushes it.
  return bCommitPage ? Flush(W) : SQLITE_OK;
}

int Truncate(sqlite3_file* F, sqlite3_int64 Size) {
  TWalFile* W = Wal(F);
  // Must come before the cut: bytes written out afterwards would make the file grow again.
  if (const int Rc = Flush(W); Rc != SQLITE_OK) return Rc;
  return W->Real->pMethods->xTruncate(W->Real, Size);
}

int Sync(sqlite3_file* F, int Flags) {
  TWalFile* W = Wal(F);
  // Otherwise the sync would succeed while part of the log was still in memory.
  if (const int Rc = Flush(W); Rc != SQLITE_OK) return Rc;
  return W->Real->pMethods->xSync(W->Real, Flags);
}

int FileSize(sqlite3_file* F, sqlite3_int64* Size) {
  TWalFile* W = Wal(F);
  // The size must count gathered bytes too: with 4120 gathered from offset 32, the file alone
  // would report 32 instead of 4152.
  if (const int Rc = Flush(W); Rc != SQLITE_OK) return Rc;
  return W->Real->pMethods->xFileSize(W->Real, Size);
}

int Lock(sqlite3_file* F, int Level) { return Wal(F)->Real->pMethods->xLock(Wal(F)->Real, Level); }
int Unlock(sqlite3_file* F, int Level) {
  return Wal(F)->Real->pMethods->xUnlock(Wal(F)->Real, Level);
}
int CheckReservedLock(sqlite3_file* F, int* Out) {
  return Wal(F)->Real->pMethods->xCheckReservedLock(Wal(F)->Real, Out);
}

int FileControl(sqlite3_file* F, int Op, void* Arg) {
  TWalFile* W = Wal(F);
  // A control operation may act on the file as it stands, so it sees it complete; when the write
  // out fails, the operation is not passed on.
  if (const int Rc = Flush(W); Rc != SQLITE_OK) return Rc;
  return W->Real->pMethods->xFileControl(W->Real, Op, Arg);
}

int SectorSize(sqlite3_file* F) { return Wal(F)->Real->pMethods->xSectorSize(Wal(F)->Real); }
int DeviceCharacteristics(sqlite3_file* F) {
  return Wal(F)->Real->pMethods->xDeviceCharacteristics(Wal(F)->Real);
}

// A log file has no shared memory or mapping of its own (SQLite asks them of the database
// file); they are passed on for completeness, as the file underneath answers them.
int ShmMap(sqlite3_file* F, int Page, int PageBytes, int Extend, void volatile** Out) {
  const sqlite3_io_methods* M = Wal(F)->Real->pMethods;
  // The version is tested before the pointer, because a version 1 method table ends before xShmMap
  // and reading the member would go past it. The other optional methods below follow the same
  // pattern.
  return M->iVersion >= 2 && M->xShmMap ? M->xShmMap(Wal(F)->Real, Page, PageBytes, Extend, Out)
                                        : SQLITE_IOERR_SHMMAP;
}
int ShmLock(sqlite3_file* F, int Offset, int N, int Flags) {
  const sqlite3_io_methods* M = Wal(F)->Real->pMethods;
  return M->iVersion >= 2 && M->xShmLock ? M->xShmLock(Wal(F)->Real, Offset, N, Flags)
                                         : SQLITE_IOERR_SHMLOCK;
}
void ShmBarrier(sqlite3_file* F) {
  const sqlite3_io_methods* M = Wal(F)->Real->pMethods;
  if (M->iVersion >= 2 && M->xShmBarrier) M->xShmBarrier(Wal(F)->Real);
}
int ShmUnmap(sqlite3_file* F, int Delete) {
  const sqlite3_io_methods* M = Wal(F)->Real->pMethods;
  return M->iVersion >= 2 && M->xShmUnmap ? M->xShmUnmap(Wal(F)->Real, Delete) : SQLITE_OK;
}
int Fetch(sqlite3_file* F, sqlite3_int64 Offset, int Amount, void** Out) {
  TWalFile* W = Wal(F);
  *Out = nullptr;
  // A null page with SQLITE_OK tells SQLite to use xRead instead, which is also the answer when
  // the file underneath has no xFetch. The write out comes first so that a mapped page shows the
  // gathered bytes.
  if (const int Rc = Flush(W); Rc != SQLITE_OK) return Rc;
  const sqlite3_io_methods* M = W->Real->pMethods;
  return M->iVersion >= 3 && M->xFetch ? M->xFetch(W->Real, Offset, Amount, Out) : SQLITE_OK;
}
int Unfetch(sqlite3_file* F, sqlite3_int64 Offset, void* Page) {
  const sqlite3_io_methods* M = Wal(F)->Real->pMethods;
  return M->iVersion >= 3 && M->xUnfetch ? M->xUnfetch(Wal(F)->Real, Offset, Page) : SQLITE_OK;
}

// The order is that of sqlite3_io_methods. Sync, Lock, Unlock and ShmUnmap have the same
// signature, so swapping two of them would still compile.
const sqlite3_io_methods C_WalMethods = {3,
                                         Close,
                                         Read,
                                         Write,
                                         Truncate,
                                         Sync,
                                         FileSize,
                                         Lock,
                                         Unlock,
                                         CheckReservedLock,
                                         FileControl,
                                         SectorSize,
                                         DeviceCharacteristics,
                                         ShmMap,
                                         ShmLock,
                                         ShmBarrier,
                                         ShmUnmap,
                                         Fetch,
                                         Unfetch};

// One VFS: the structure SQLite registers, and the one it stands on.
struct TGatheringVfs {
  // SQLite links this very structure into its list, so it must not move once registered.
  sqlite3_vfs Vfs;
  sqlite3_vfs* Under;
  // Owns the characters Vfs.zName points to.
  std::string Name;
};

sqlite3_vfs* Under(sqlite3_vfs* Vfs) { return static_cast<TGatheringVfs*>(Vfs->pAppData)->Under; }

int Open(sqlite3_vfs* Vfs, sqlite3_filename Name, sqlite3_file* F, int Flags, int* OutFlags) {
  sqlite3_vfs* U = Under(Vfs);
  // Anything but a log is the file underneath itself, with its own methods.
  if (!(Flags & SQLITE_OPEN_WAL)) return U->xOpen(U, Name, F, Flags, OutFlags);
  TWalFile* W = Wal(F);
  // The block comes from SQLite with no promised content; zeroes mean no buffer, nothing gathered
  // and no commit page due.
  std::memset(W, 0, sizeof(TWalFile));
  W->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(F) + FileBytesBefore());
  const int Rc = U->xOpen(U, Name, W->Real, Flags, OutFlags);
  // SQLite calls xClose whenever pMethods is set, even after a failed open. Following the file
  // underneath closes it exactly when it needs closing, and keeps Close from calling through a
  // null table.
  W->Base.pMethods = W->Real->pMethods ? &C_WalMethods : nullptr;
  return Rc;
}

int Delete(sqlite3_vfs* V, const char* Name, int Sync) {
  return Under(V)->xDelete(Under(V), Name, Sync);
}
int Access(sqlite3_vfs* V, const char* Name, int Flags, int* Out) {
  return Under(V)->xAccess(Under(V), Name, Flags, Out);
}
int FullPathname(sqlite3_vfs* V, const char* Name, int Bytes, char* Out) {
  return Under(V)->xFullPathname(Under(V), Name, Bytes, Out);
}
void* DlOpen(sqlite3_vfs* V, const char* Name) { return Under(V)->xDlOpen(Under(V), Name); }
void DlError(sqlite3_vfs* V, int Bytes, char* Out) { Under(V)->xDlError(Under(V), Bytes, Out); }
void (*DlSym(sqlite3_vfs* V, void* Handle, const char* Symbol))(void) {
  return Under(V)->xDlSym(Under(V), Handle, Symbol);
}
void DlClose(sqlite3_vfs* V, void* Handle) { Under(V)->xDlClose(Under(V), Handle); }
int Randomness(sqlite3_vfs* V, int Bytes, char* Out) {
  return Under(V)->xRandomness(Under(V), Bytes, Out);
}
int Sleep(sqlite3_vfs* V, int Micro) { return Under(V)->xSleep(Under(V), Micro); }
int CurrentTime(sqlite3_vfs* V, double* Out) { return Under(V)->xCurrentTime(Under(V), Out); }
int GetLastError(sqlite3_vfs* V, int Bytes, char* Out) {
  return Under(V)->xGetLastError ? Under(V)->xGetLastError(Under(V), Bytes, Out) : 0;
}
// Answers the Julian day in milliseconds. A VFS that has only the floating-point clock is
// converted with 86400000 ms a day: 2440587.5, the start of 1970, becomes 210866760000000.
int CurrentTimeInt64(sqlite3_vfs* V, sqlite3_int64* Out) {
  sqlite3_vfs* U = Under(V);
  if (U->iVersion >= 2 && U->xCurrentTimeInt64) return U->xCurrentTimeInt64(U, Out);
  double Days = 0;
  const int Rc = U->xCurrentTime(U, &Days);
  *Out = static_cast<sqlite3_int64>(Days * 86400000.0);
  return Rc;
}
int SetSystemCall(sqlite3_vfs* V, const char* Name, sqlite3_syscall_ptr Call) {
  sqlite3_vfs* U = Under(V);
  // System call overrides came with version 3 of the VFS structure; for an older one each name is
  // simply unknown.
  return U->iVersion >= 3 && U->xSetSystemCall ? U->xSetSystemCall(U, Name, Call) : SQLITE_NOTFOUND;
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* V, const char* Name) {
  sqlite3_vfs* U = Under(V);
  return U->iVersion >= 3 && U->xGetSystemCall ? U->xGetSystemCall(U, Name) : nullptr;
}
const char* NextSystemCall(sqlite3_vfs* V, const char* Name) {
  sqlite3_vfs* U = Under(V);
  return U->iVersion >= 3 && U->xNextSystemCall ? U->xNextSystemCall(U, Name) : nullptr;
}

}  // namespace

sqlite3_vfs* SQLiteWalAppendsVfs(sqlite3_vfs* UnderVfs, const char* Name, bool Default) {
  static std::mutex Mutex;
  // Held from the search to the registration, so two threads asking for the same name cannot both
  // create one.
  std::lock_guard<std::mutex> Lock(Mutex);
  // Comparing xOpen tells a VFS made here from a foreign one of the same name. For one already
  // made, UnderVfs and Default have no effect.
  if (sqlite3_vfs* Known = sqlite3_vfs_find(Name))
    if (Known->xOpen == Open) return Known;
  if (!UnderVfs) UnderVfs = sqlite3_vfs_find(nullptr);
  if (!UnderVfs) return nullptr;
  // Never freed: SQLite keeps a registered VFS until the process ends.
  auto* G = new TGatheringVfs{};
  G->Under = UnderVfs;
  G->Name = Name;
  sqlite3_vfs& V = G->Vfs;
  V.iVersion = 3;
  // SQLite allocates this much for each file: TWalFile's share plus what the VFS underneath asks
  // for, for instance 48 + 120 = 168 bytes.
  V.szOsFile = FileBytesBefore() + UnderVfs->szOsFile;
  V.mxPathname = UnderVfs->mxPathname;
  V.zName = G->Name.c_str();
  V.pAppData = G;
  V.xOpen = Open;
  V.xDelete = Delete;
  V.xAccess = Access;
  V.xFullPathname = FullPathname;
  V.xDlOpen = DlOpen;
  V.xDlError = DlError;
  V.xDlSym = DlSym;
  V.xDlClose = DlClose;
  V.xRandomness = Randomness;
  V.xSleep = Sleep;
  V.xCurrentTime = CurrentTime;
  V.xGetLastError = GetLastError;
  V.xCurrentTimeInt64 = CurrentTimeInt64;
  V.xSetSystemCall = SetSystemCall;
  V.xGetSystemCall = GetSystemCall;
  V.xNextSystemCall = NextSystemCall;
  if (sqlite3_vfs_register(&V, Default ? 1 : 0) != SQLITE_OK) {
    // Not registered, so nobody else holds the pointer and it can be freed.
    delete G;
    return nullptr;
  }
  return &V;
}

bool SQLiteInstallWalAppends() {
  sqlite3_vfs* Current = sqlite3_vfs_find(nullptr);
  // Recognised by its function and not its name, so calling this again does not stack a second
  // layer on the first.
  if (Current && Current->xOpen == Open) return true;
  return SQLiteWalAppendsVfs(Current, "kepfind-wal", true) != nullptr;
}
