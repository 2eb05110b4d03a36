#pragma once
#include <sqlite3.h>

#include <atomic>
#include <string>

// The disk as SQLite sees it, full for the files whose names start with Prefix (a folder, or
// a side database file with its journal files): every write of such a file answers
// SQLITE_FULL, as SQLite answers a write the kernel refuses with ENOSPC. The process's default
// VFS while the object lives. Made with bFull false, the disk fills only at SetFull(true): a
// file opened with room meets a full disk later, at a write of its own.
class TSideDbFullDisk {
 public:
  explicit TSideDbFullDisk(std::string Prefix, bool bFull = true) : FPrefix(std::move(Prefix)), FFull(bFull) {
    FReal = sqlite3_vfs_find(nullptr);
    FVfs = *FReal;
    FVfs.zName = "kf-sidedb-full";
    FVfs.szOsFile = static_cast<int>(sizeof(TFile)) + FReal->szOsFile;
    FVfs.pAppData = this;
    FVfs.xOpen = &Open;
    sqlite3_vfs_register(&FVfs, 1);
  }
  ~TSideDbFullDisk() {
    sqlite3_vfs_unregister(&FVfs);
    sqlite3_vfs_register(FReal, 1);
  }
  TSideDbFullDisk(const TSideDbFullDisk&) = delete;
  TSideDbFullDisk& operator=(const TSideDbFullDisk&) = delete;

  void SetFull(bool bFull) { FFull = bFull; }

 private:
  struct TFile {
    sqlite3_file Base;
    sqlite3_io_methods Methods;
    TSideDbFullDisk* Owner;
    bool bMatches;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static TFile* Of(sqlite3_file* F) { return reinterpret_cast<TFile*>(F); }
  static sqlite3_file* R(sqlite3_file* F) { return Of(F)->Real(); }

  static int Open(sqlite3_vfs* Vfs, const char* Name, sqlite3_file* File, int Flags, int* OutFlags) {
    auto* Self = static_cast<TSideDbFullDisk*>(Vfs->pAppData);
    TFile* F = Of(File);
    F->Base.pMethods = nullptr;
    const int Rc = Self->FReal->xOpen(Self->FReal, Name, F->Real(), Flags, OutFlags);
    if (!F->Real()->pMethods) return Rc;
    F->Owner = Self;
    F->bMatches = Name && std::string(Name).rfind(Self->FPrefix, 0) == 0;
    F->Methods = *F->Real()->pMethods;
    F->Methods.xClose = [](sqlite3_file* X) {
      const int Rc = R(X)->pMethods->xClose(R(X));
      X->pMethods = nullptr;
      return Rc;
    };
    F->Methods.xRead = [](sqlite3_file* X, void* B, int N, sqlite3_int64 O) { return R(X)->pMethods->xRead(R(X), B, N, O); };
    F->Methods.xWrite = [](sqlite3_file* X, const void* B, int N, sqlite3_int64 O) {
      return Of(X)->bMatches && Of(X)->Owner->FFull ? SQLITE_FULL : R(X)->pMethods->xWrite(R(X), B, N, O);
    };
    F->Methods.xTruncate = [](sqlite3_file* X, sqlite3_int64 N) { return R(X)->pMethods->xTruncate(R(X), N); };
    F->Methods.xSync = [](sqlite3_file* X, int Fl) { return R(X)->pMethods->xSync(R(X), Fl); };
    F->Methods.xFileSize = [](sqlite3_file* X, sqlite3_int64* N) { return R(X)->pMethods->xFileSize(R(X), N); };
    F->Methods.xLock = [](sqlite3_file* X, int L) { return R(X)->pMethods->xLock(R(X), L); };
    F->Methods.xUnlock = [](sqlite3_file* X, int L) { return R(X)->pMethods->xUnlock(R(X), L); };
    F->Methods.xCheckReservedLock = [](sqlite3_file* X, int* O) { return R(X)->pMethods->xCheckReservedLock(R(X), O); };
    F->Methods.xFileControl = [](sqlite3_file* X, int Op, void* A) { return R(X)->pMethods->xFileControl(R(X), Op, A); };
    F->Methods.xSectorSize = [](sqlite3_file* X) { return R(X)->pMethods->xSectorSize(R(X)); };
    F->Methods.xDeviceCharacteristics = [](sqlite3_file* X) { return R(X)->pMethods->xDeviceCharacteristics(R(X)); };
    F->Methods.xShmMap = [](sqlite3_file* X, int P, int S, int E, void volatile** M) {
      return R(X)->pMethods->xShmMap(R(X), P, S, E, M);
    };
    F->Methods.xShmLock = [](sqlite3_file* X, int O, int N, int Fl) { return R(X)->pMethods->xShmLock(R(X), O, N, Fl); };
    F->Methods.xShmBarrier = [](sqlite3_file* X) { R(X)->pMethods->xShmBarrier(R(X)); };
    F->Methods.xShmUnmap = [](sqlite3_file* X, int D) { return R(X)->pMethods->xShmUnmap(R(X), D); };
    F->Methods.xFetch = [](sqlite3_file* X, sqlite3_int64 O, int N, void** P) { return R(X)->pMethods->xFetch(R(X), O, N, P); };
    F->Methods.xUnfetch = [](sqlite3_file* X, sqlite3_int64 O, void* P) { return R(X)->pMethods->xUnfetch(R(X), O, P); };
    F->Base.pMethods = &F->Methods;
    return Rc;
  }

  std::string FPrefix;
  std::atomic<bool> FFull;
  sqlite3_vfs* FReal = nullptr;
  sqlite3_vfs FVfs{};
};
