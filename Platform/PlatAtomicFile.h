#pragma once
#include <sys/types.h>

#include <string>

#include "Platform/PlatError.h"

// A text file that is only ever replaced whole: the registry roots and INI files are kept in
// such files. A change is written to a temporary file in the same folder, synced and renamed
// over the old file, so a reader (of any process) sees either the old or the new file, never
// a part of one, and a crash leaves one or the other.
//
// Writers serialise their read-modify-write through an exclusive flock on the sibling file
// "<name>.lock" (the data file itself is replaced by every write, so a lock on it would lock
// a file that is gone). Readers need no lock.
//
// Stale() tells cheaply (one stat) whether the file on disk is still the one last loaded or
// saved, by comparing device, inode, size and modification time. The object keeps that file
// open, so its inode cannot be freed and handed to a newer file: equal identity means equal
// content, however quickly writers follow one another.
//
// A save first removes the temporary files that earlier writers left when they were killed
// between making theirs and renaming it: under the writer's lock no other writer is busy, so
// every ".<name>.tmp-XXXXXX" beside the file is stale.
//
// Not thread-safe: its users hold their own mutex around every call. A forked child may use
// an object inherited from its parent: the lock file is opened anew in the child, since a
// flock taken through the inherited descriptor would be shared with the parent.
class TPlatAtomicFile {
 public:
  // PrivateFolder: the missing folders of the file are made with mode 0700 whatever the umask
  // (settings files); otherwise with the usual mode.
  explicit TPlatAtomicFile(std::string FileName, bool PrivateFolder = false);
  ~TPlatAtomicFile();
  TPlatAtomicFile(const TPlatAtomicFile&) = delete;
  TPlatAtomicFile& operator=(const TPlatAtomicFile&) = delete;

  const std::string& FileName() const { return FFileName; }

  // True when nothing was loaded yet, or the file was replaced, changed, made or removed
  // since the last Load or Save of this object.
  bool Stale() const;
  // Reads the file as it is now; a missing file reads as empty text (Exists false).
  std::string Load(bool* Exists = nullptr);
  // Makes the next Stale() answer true (after a failed change, say).
  void Forget();

  // Takes the exclusive writer's lock, making the file's missing folders first; blocks.
  void Lock();
  void Unlock();
  // Replaces the file with Text (see above); the file keeps the mode (and access-control
  // list) of the file it replaces, and is made with mode 0600 otherwise. REQUIRES: Lock().
  void Save(const std::string& Text);

  // Keeps what is under the file's name now beside it under a dated name,
  // "<name>.damaged-YYYYMMDD-HHMMSS" (local time; "-2", "-3", ... added when that is taken),
  // and answers the full name. With Move false a regular file is kept through a second link,
  // so the name never goes missing before Save replaces it; with Move true, or when linking
  // is refused, it is renamed (a folder in the file's place, a file whose mode must not pass
  // to its replacement); Moved tells which was done. REQUIRES: Lock(). Throws EPlatError when
  // nothing could be kept.
  std::string KeepDamaged(bool Move, bool* Moved = nullptr);

 private:
  void ClosePinned();
  void RemoveStaleTemporaries();

  std::string FFileName;
  bool FPrivateFolder = false;
  bool FLoaded = false;
  bool FLoadedMissing = false;
  int FPinnedFd = -1;
  dev_t FDev = 0;
  ino_t FIno = 0;
  off_t FSize = 0;
  long FMtimeSec = 0;
  long FMtimeNsec = 0;
  int FLockFd = -1;
  pid_t FLockPid = 0;
};

// Holds a TPlatAtomicFile's writer lock for a scope.
class TPlatAtomicFileLock {
 public:
  explicit TPlatAtomicFileLock(TPlatAtomicFile& File) : FFile(File) { FFile.Lock(); }
  ~TPlatAtomicFileLock() { FFile.Unlock(); }
  TPlatAtomicFileLock(const TPlatAtomicFileLock&) = delete;
  TPlatAtomicFileLock& operator=(const TPlatAtomicFileLock&) = delete;

 private:
  TPlatAtomicFile& FFile;
};
