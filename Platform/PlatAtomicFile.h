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
// Not thread-safe: its users hold their own mutex around every call. A forked child may use
// an object inherited from its parent: the lock file is opened anew in the child, since a
// flock taken through the inherited descriptor would be shared with the parent.
class TPlatAtomicFile {
 public:
  explicit TPlatAtomicFile(std::string FileName);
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

 private:
  void ClosePinned();

  std::string FFileName;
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
