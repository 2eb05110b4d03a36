/*
 * Changes the message files of Maildir folders: new flags, moves, copies, deletions and new
 * contents. Flag changes and moves within one file system are single renames that refuse an
 * existing target. Copies, moves to another file system and new contents are written in full below
 * tmp/ first and only then renamed or swapped into place, so that a reader never meets a
 * half-written message. A source file that is gone is answered with MAPI_E_OBJECT_CHANGED, and
 * Error gets the text of a failure. No lock is taken: the file system's own atomic calls settle
 * races, and the step hook and the name counter are the only shared state.
 */
#include "Platform/Mapi/PlatMaildirWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"

namespace {

// Atomic because it may be set while other threads write; relaxed loads do, since no other data is
// handed over with the pointer.
std::atomic<void (*)(const char*)> GStepHook{nullptr};

void Step(const char* Name) {
  if (auto* Hook = GStepHook.load(std::memory_order_relaxed)) Hook(Name);
}

std::string PathOf(const std::string& Folder, const TPlatMaildirFile& File) {
  return Folder + "/" + File.Sub() + "/" + File.FileName;
}

// The file name in cur/: a file in new/ has no info part yet.
std::string CurName(const TPlatMaildirFile& File) {
  // "123.box" from new/ becomes "123.box:2,", while "123.box:2,S" stays as it is.
  if (File.FileName.find(":2,") != std::string::npos) return File.FileName;
  return std::string(File.Unique()) + ":2,";
}

// Uses lstat, so a symbolic link counts as present even when its target is gone. Any failure of
// lstat reads as absent.
bool Exists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

// A rename that never replaces a file: false with errno EEXIST when the target exists.
bool RenameNoReplace(const std::string& From, const std::string& To) {
  // The kernel checks and renames in one step, so no file can appear at To between the two. On
  // failure errno is left for the callers, which choose their answer by it.
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(From.c_str(), To.c_str()) != 0) return false;
  ::unlink(From.c_str());
  return true;
}

// Flushes the directory itself, since syncing a file does not make its name in the directory
// durable. Best effort: a failure is not reported, as the rename has already happened.
void SyncDir(const std::string& Dir) {
  int Fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

std::string ErrnoText() { return std::strerror(errno); }

// Writes a copy of From into ToFolder/tmp/Unique and renames it to ToFolder/cur/Name.
HRESULT CopyThroughTmp(const std::string& From, const std::string& ToFolder, const std::string& Unique,
                       const std::string& Name, std::string& Error) {
  std::string Tmp = ToFolder + "/tmp/" + Unique;
  std::string Target = ToFolder + "/cur/" + Name;
  // A message file only: a FIFO would hold the copy, a device would fill the disk.
  struct stat InSt {};
  int In = TPlatMaildirMessage::OpenFile(From, InSt);
  if (In < 0) {
    const int E = errno;
    Error = "Cannot read " + From + ": " + TPlatMaildirMessage::ErrorText(E);
    return E == ENOENT ? MAPI_E_OBJECT_CHANGED : E_FAIL;
  }
  ::mkdir((ToFolder + "/tmp").c_str(), 0700);
  // O_EXCL refuses a file already standing under this name in tmp/, so another writer's copy is
  // never overwritten.
  int Out = ::open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Out < 0) {
    Error = "Cannot write " + Tmp + ": " + ErrnoText();
    ::close(In);
    return errno == ENOENT ? MAPI_E_NOT_FOUND : E_FAIL;
  }
  char Buffer[65536];
  bool Ok = true;
  for (;;) {
    ssize_t N = ::read(In, Buffer, sizeof Buffer);
    if (N == 0) break;
    if (N < 0) {
      if (errno == EINTR) continue;
      Ok = false;
      break;
    }
    // A write may take less than asked: of 65536 bytes read, a first write of 40000 leaves 25536
    // for the next round.
    for (ssize_t Done = 0; Done < N;) {
      ssize_t W = ::write(Out, Buffer + Done, static_cast<size_t>(N - Done));
      if (W < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as a failure too, else the loop could go round without progress.
      if (W <= 0) {
        Ok = false;
        break;
      }
      Done += W;
      Step("copy-writing");
    }
    if (!Ok) break;
  }
  struct stat St {};
  if (Ok && ::fstat(In, &St) == 0) {
    // A copy keeps the original's times, as a mail client's copy does.
    struct timespec Times[2] = {St.st_atim, St.st_mtim};
    ::futimens(Out, Times);
  }
  // Synced before the rename, so that after a crash the name in cur/ does not stand for contents
  // that never reached the disk.
  Ok = Ok && ::fsync(Out) == 0;
  ::close(In);
  // The close comes first in the expression so that it runs even when an earlier step failed.
  Ok = ::close(Out) == 0 && Ok;
  if (!Ok) {
    Error = "Cannot copy " + From + " to " + Tmp + ": " + ErrnoText();
    ::unlink(Tmp.c_str());
    return E_FAIL;
  }
  Step("copy-written");
  if (!RenameNoReplace(Tmp, Target)) {
    // Taken before the unlink below, which may change errno.
    HRESULT Hr = errno == EEXIST ? MAPI_E_COLLISION : E_FAIL;
    Error = "Cannot move " + Tmp + " to " + Target + ": " + ErrnoText();
    ::unlink(Tmp.c_str());
    return Hr;
  }
  Step("copy-renamed");
  SyncDir(ToFolder + "/cur");
  return S_OK;
}

}  // namespace

void PlatMaildirSetWriteStepHook(void (*Hook)(const char*)) { GStepHook = Hook; }

// Set wins over Clear, as its letters are added after the clearing. Flags "SRS" with Set "F" and
// Clear "S" leave "R", then "RF", sorted to "FR". The Maildir format wants the letters in ASCII
// order, and duplicates are dropped.
std::string TPlatMaildirWrite::ChangeFlagLetters(std::string_view Flags, std::string_view Set, std::string_view Clear) {
  std::string Out;
  for (char C : Flags)
    if (Clear.find(C) == std::string_view::npos && Out.find(C) == std::string::npos) Out.push_back(C);
  for (char C : Set)
    if (Out.find(C) == std::string::npos) Out.push_back(C);
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Flags goes into the name as given, so it should be in the form ChangeFlagLetters returns. File
// takes the new name only on success and otherwise still describes the old file. A message from
// new/ lands in cur/ by this.
HRESULT TPlatMaildirWrite::SetFlags(const std::string& FolderPath, TPlatMaildirFile& File, const std::string& Flags,
                                    std::string& Error) {
  std::string From = PathOf(FolderPath, File);
  TPlatMaildirFile New;
  New.FileName = std::string(File.Unique()) + ":2," + Flags;
  New.InNew = false;
  std::string To = PathOf(FolderPath, New);
  // Nothing to rename, but the file must still be there for the answer to be true.
  if (From == To) {
    if (Exists(From)) return S_OK;
    Error = "The message changed meanwhile: " + From;
    return MAPI_E_OBJECT_CHANGED;
  }
  Step("flags");
  if (!RenameNoReplace(From, To)) {
    if (errno == ENOENT) {
      Error = "The message changed meanwhile: " + From;
      return MAPI_E_OBJECT_CHANGED;
    }
    Error = "Cannot rename " + From + " to " + To + ": " + ErrnoText();
    return errno == EEXIST ? MAPI_E_COLLISION : E_FAIL;
  }
  Step("flags-renamed");
  File = std::move(New);
  return S_OK;
}

// The unique name is kept, and a file without an info part gains an empty one. Moved is filled in
// before the rename, so it holds only when S_OK is returned.
HRESULT TPlatMaildirWrite::Move(const std::string& FromFolder, const TPlatMaildirFile& File,
                                const std::string& ToFolder, TPlatMaildirFile& Moved, std::string& Error) {
  std::string From = PathOf(FromFolder, File);
  Moved.FileName = CurName(File);
  Moved.InNew = false;
  std::string To = PathOf(ToFolder, Moved);
  Step("move");
  if (RenameNoReplace(From, To)) {
    Step("moved");
    SyncDir(ToFolder + "/cur");
    return S_OK;
  }
  if (errno == ENOENT) {
    // ENOENT may mean the source or the target directory; looking for the source tells which.
    if (!Exists(From)) {
      Error = "The message changed meanwhile: " + From;
      return MAPI_E_OBJECT_CHANGED;
    }
    Error = "The target folder does not exist: " + ToFolder;
    return MAPI_E_NOT_FOUND;
  }
  if (errno == EEXIST) {
    Error = "The target folder already holds " + To;
    return MAPI_E_COLLISION;
  }
  if (errno != EXDEV) {
    Error = "Cannot move " + From + " to " + To + ": " + ErrnoText();
    return errno == EACCES || errno == EPERM ? E_ACCESSDENIED : E_FAIL;
  }
  // Another file system: the copy is whole before the original goes.
  if (HRESULT Hr = CopyThroughTmp(From, ToFolder, std::string(File.Unique()), Moved.FileName, Error); FAILED(Hr))
    return Hr;
  // ENOENT is fine here: the original is already gone, which is what the move wanted.
  if (::unlink(From.c_str()) != 0 && errno != ENOENT) {
    Error = "Cannot remove " + From + " after copying it: " + ErrnoText();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT TPlatMaildirWrite::Copy(const std::string& FromFolder, const TPlatMaildirFile& File,
                                const std::string& ToFolder, TPlatMaildirFile& Copied, std::string& Error) {
  // The original stays, so the copy needs a unique name of its own; its flags are carried over.
  std::string Unique = NewUniqueName();
  Copied.FileName = Unique + ":2," + std::string(File.Flags());
  Copied.InNew = false;
  return CopyThroughTmp(PathOf(FromFolder, File), ToFolder, Unique, Copied.FileName, Error);
}

HRESULT TPlatMaildirWrite::Delete(const std::string& FolderPath, const TPlatMaildirFile& File, std::string& Error) {
  std::string Path = PathOf(FolderPath, File);
  Step("delete");
  if (::unlink(Path.c_str()) != 0) {
    Error = "Cannot delete " + Path + ": " + ErrnoText();
    return errno == ENOENT ? MAPI_E_OBJECT_CHANGED : errno == EACCES || errno == EPERM ? E_ACCESSDENIED : E_FAIL;
  }
  Step("deleted");
  return S_OK;
}

// Read is the stat of the file as the caller read it. Device, inode, size and modification time to
// the nanosecond must still match, or the new bytes would rest on outdated contents. The file
// keeps its name and flags.
HRESULT TPlatMaildirWrite::Replace(const std::string& FolderPath, const TPlatMaildirFile& File,
                                   const std::string& Bytes, const struct stat& Read, std::string& Error) {
  const std::string Path = PathOf(FolderPath, File);
  auto Changed = [&](const struct stat& Now) {
    return Now.st_dev != Read.st_dev || Now.st_ino != Read.st_ino || Now.st_size != Read.st_size ||
           Now.st_mtim.tv_sec != Read.st_mtim.tv_sec || Now.st_mtim.tv_nsec != Read.st_mtim.tv_nsec;
  };
  struct stat Now {};
  if (::lstat(Path.c_str(), &Now) != 0 || Changed(Now)) {
    Error = "The message changed meanwhile: " + Path;
    return MAPI_E_OBJECT_CHANGED;
  }
  ::mkdir((FolderPath + "/tmp").c_str(), 0700);
  const std::string Tmp = FolderPath + "/tmp/" + NewUniqueName();
  int Out = ::open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Out < 0) {
    const int E = errno;
    Error = "Cannot write " + Tmp + ": " + std::strerror(E);
    return E == EACCES || E == EPERM || E == EROFS ? E_ACCESSDENIED : E_FAIL;
  }
  // The message keeps who may read it.
  bool Ok = ::fchmod(Out, Now.st_mode & 07777) == 0;
  for (size_t Done = 0; Ok && Done < Bytes.size();) {
    ssize_t W = ::write(Out, Bytes.data() + Done, Bytes.size() - Done);
    if (W < 0 && errno == EINTR) continue;
    if (W <= 0) {
      Ok = false;
      break;
    }
    Done += static_cast<size_t>(W);
    Step("replace-writing");
  }
  Ok = Ok && ::fsync(Out) == 0;
  Ok = ::close(Out) == 0 && Ok;
  if (!Ok) {
    Error = "Cannot write " + Tmp + ": " + ErrnoText();
    ::unlink(Tmp.c_str());
    return E_FAIL;
  }
  Step("replace-written");
  // Checked after the write and before the swap, so a planned failure leaves the message as it
  // was.
  if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("File", File.FileName, "replace"); FAILED(Hr)) {
    Error = "Cannot replace " + Path + " (fault plan)";
    ::unlink(Tmp.c_str());
    return Hr;
  }
  // Takes the error number by value, because building the text and the unlink may change errno. It
  // is used only where no swap took place, so Tmp is still the new contents.
  auto SwapFailed = [&](int E) {
    const HRESULT Hr = E == ENOENT ? MAPI_E_OBJECT_CHANGED : E == EACCES || E == EPERM ? E_ACCESSDENIED : E_FAIL;
    Error = Hr == MAPI_E_OBJECT_CHANGED ? "The message changed meanwhile: " + Path
                                        : "Cannot replace " + Path + ": " + std::strerror(E);
    ::unlink(Tmp.c_str());
    return Hr;
  };
  // An exchange never makes a file where none is: a message renamed or removed meanwhile is
  // not brought back under its old name.
  if (::renameat2(AT_FDCWD, Tmp.c_str(), AT_FDCWD, Path.c_str(), RENAME_EXCHANGE) == 0) {
    Step("replace-swapped");
    ::unlink(Tmp.c_str());  // now the old message
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the exchange: the file's presence is checked just before.
    if (::lstat(Path.c_str(), &Now) != 0 || ::rename(Tmp.c_str(), Path.c_str()) != 0) return SwapFailed(errno);
    Step("replace-swapped");
  } else {
    return SwapFailed(errno);
  }
  SyncDir(FolderPath + "/" + File.Sub());
  return S_OK;
}

// Second 1700000000, microsecond 42, process 7, first call, host "box" give
// "1700000000.M42P7Q1.box". The atomic counter keeps names apart that threads of one process make
// in the same microsecond.
std::string TPlatMaildirWrite::NewUniqueName() {
  static std::atomic<uint64_t> Counter{0};
  struct timeval Tv {};
  ::gettimeofday(&Tv, nullptr);
  // Zeroed and filled one byte short, so the name ends in NUL even when it is cut.
  char Host[256] = {};
  ::gethostname(Host, sizeof Host - 1);
  // "/" would split the path and ":" would start the info part; a host "a:b" becomes "a\072b".
  std::string H;
  for (const char* P = Host; *P; ++P) {
    // "/" and ":" cannot stand in a unique name.
    if (*P == '/') H += "\\057";
    else if (*P == ':') H += "\\072";
    else H.push_back(*P);
  }
  if (H.empty()) H = "localhost";
  return std::to_string(Tv.tv_sec) + ".M" + std::to_string(Tv.tv_usec) + "P" + std::to_string(::getpid()) + "Q" +
         std::to_string(++Counter) + "." + H;
}
