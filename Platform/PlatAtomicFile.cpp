/*
 * Loads a file whole, replaces it whole and remembers which file on disk that text belongs to.
 * Load and Save both end by recording the file's identity and keeping its descriptor open, and
 * Stale compares that record with a fresh stat. A writer's order is Lock, then Load if Stale, then
 * Save, then Unlock; KeepDamaged fits between Lock and Save when the present contents must be set
 * aside. Failures are thrown as EPlatError, while cleaning up leftovers, copying the
 * access-control list and syncing the folder are best effort.
 */
#include "Platform/PlatAtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/PlatFolders.h"

namespace {

std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

// A bare name such as "a.ini" has an empty parent path; answering "." keeps Folder + "/" + name
// from pointing into the root folder.
std::string FolderOf(const std::string& FileName) {
  std::string Folder = std::filesystem::path(FileName).parent_path().string();
  return Folder.empty() ? "." : Folder;
}

// The access-control list of the old file goes over to its replacement, so that rights given
// to a settings file survive the next write. Best effort: a file system without ACLs has none
// to keep.
void CopyAccessAcl(const std::string& From, int ToFd) {
  const char* Name = "system.posix_acl_access";
  // A size of 0 asks only for the attribute's length. An error or an empty list ends the copy
  // here, and a failing second read leaves the new file with its mode alone.
  ssize_t Size = getxattr(From.c_str(), Name, nullptr, 0);
  if (Size <= 0) return;
  std::vector<char> Acl(static_cast<size_t>(Size));
  Size = getxattr(From.c_str(), Name, Acl.data(), Acl.size());
  if (Size > 0) fsetxattr(ToFd, Name, Acl.data(), size_t(Size), 0);
}

}  // namespace

TPlatAtomicFile::TPlatAtomicFile(std::string FileName, bool PrivateFolder)
    : FFileName(std::move(FileName)), FPrivateFolder(PrivateFolder) {}

TPlatAtomicFile::~TPlatAtomicFile() {
  ClosePinned();
  // The lock belongs to the open file description, so closing its last descriptor also drops a
  // lock still held.
  if (FLockFd >= 0) close(FLockFd);
}

void TPlatAtomicFile::ClosePinned() {
  if (FPinnedFd >= 0) close(FPinnedFd);
  FPinnedFd = -1;
}

// A file that was missing at Load and is still missing counts as unchanged. A stat failure other
// than ENOENT answers true, so the caller's next Load meets the error and reports it.
bool TPlatAtomicFile::Stale() const {
  if (!FLoaded) return true;
  struct stat St {};
  if (stat(FFileName.c_str(), &St) != 0) return errno == ENOENT ? !FLoadedMissing : true;
  if (FLoadedMissing) return true;
  return St.st_dev != FDev || St.st_ino != FIno || St.st_size != FSize ||
         St.st_mtim.tv_sec != FMtimeSec || St.st_mtim.tv_nsec != FMtimeNsec;
}

void TPlatAtomicFile::Forget() {
  ClosePinned();
  FLoaded = false;
  FLoadedMissing = false;
}

std::string TPlatAtomicFile::Load(bool* Exists) {
  // Forgetting first means that a Load that throws leaves Stale() true instead of vouching for the
  // earlier text.
  Forget();
  int Fd = open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno != ENOENT) throw EPlatError("Cannot open \"" + FFileName + "\": " + ErrnoText(errno));
    FLoaded = true;
    FLoadedMissing = true;
    if (Exists) *Exists = false;
    return {};
  }
  struct stat St {};
  // The identity is taken before the first read, so a write in place during reading cannot be
  // recorded as already seen.
  if (fstat(Fd, &St) != 0) {
    // errno is saved because close may overwrite it.
    int Code = errno;
    close(Fd);
    throw EPlatError("Cannot inspect \"" + FFileName + "\": " + ErrnoText(Code));
  }
  std::string Text;
  Text.reserve(size_t(St.st_size));
  char Buf[65536];
  for (;;) {
    ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N > 0) {
      Text.append(Buf, size_t(N));
    } else if (N == 0) {
      break;
    } else if (errno != EINTR) {
      int Code = errno;
      close(Fd);
      throw EPlatError("Cannot read \"" + FFileName + "\": " + ErrnoText(Code));
    }
  }
  FPinnedFd = Fd;
  FDev = St.st_dev;
  FIno = St.st_ino;
  FSize = St.st_size;
  FMtimeSec = St.st_mtim.tv_sec;
  FMtimeNsec = St.st_mtim.tv_nsec;
  FLoaded = true;
  if (Exists) *Exists = true;
  return Text;
}

// The descriptor is kept between calls, so folders and lock file are made only on the first Lock.
// Locks do not nest: a second Lock through the same descriptor succeeds at once, and the first
// Unlock releases it.
void TPlatAtomicFile::Lock() {
  if (FLockFd >= 0 && FLockPid != getpid()) {
    // Inherited over fork: the open file description (and so any lock on it) is the parent's.
    close(FLockFd);
    FLockFd = -1;
  }
  if (FLockFd < 0) {
    if (FPrivateFolder) {
      TPlatFolders::CreatePrivateFolders(FolderOf(FFileName));
    } else {
      std::error_code Ec;
      std::filesystem::create_directories(FolderOf(FFileName), Ec);
      if (Ec)
        throw EPlatError("Cannot create the folder of \"" + FFileName + "\": " + Ec.message());
    }
    std::string LockName = FFileName + ".lock";
    FLockFd = open(LockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLockFd < 0)
      throw EPlatError("Cannot open the lock file \"" + LockName + "\": " + ErrnoText(errno));
    FLockPid = getpid();
  }
  // A signal can interrupt the wait; only other errors end it.
  while (flock(FLockFd, LOCK_EX) != 0) {
    if (errno != EINTR) throw EPlatError("Cannot lock \"" + FFileName + "\": " + ErrnoText(errno));
  }
}

void TPlatAtomicFile::Unlock() {
  // The lock file stays on disk. Were it unlinked, one writer could hold the old inode while
  // another locked a new file of the same name.
  if (FLockFd >= 0) flock(FLockFd, LOCK_UN);
}

void TPlatAtomicFile::RemoveStaleTemporaries() {
  const std::string Folder = FolderOf(FFileName);
  const std::string Prefix = "." + std::filesystem::path(FFileName).filename().string() + ".tmp-";
  DIR* Dir = opendir(Folder.c_str());
  if (!Dir) return;  // the save that follows reports what is wrong with the folder
  std::vector<std::string> Stale;
  while (dirent* Entry = readdir(Dir)) {
    // For "a.ini" the prefix ".a.ini.tmp-" has 11 characters, so only names of exactly 17 match.
    // They are collected first and unlinked after the folder is closed, so the listing is not
    // changed while it is read.
    std::string_view Name = Entry->d_name;
    // mkostemp puts six characters in place of "XXXXXX".
    if (Name.size() == Prefix.size() + 6 && Name.substr(0, Prefix.size()) == Prefix)
      Stale.emplace_back(Name);
  }
  closedir(Dir);
  for (const std::string& Name : Stale) unlink((Folder + "/" + Name).c_str());
}

std::string TPlatAtomicFile::KeepDamaged(bool Move, bool* Moved) {
  const std::string Folder = FolderOf(FFileName);
  struct stat St {};
  if (lstat(FFileName.c_str(), &St) != 0)
    throw EPlatError("Cannot inspect \"" + FFileName + "\": " + ErrnoText(errno));
  // lstat judges a symbolic link itself, so links, folders and other special files are renamed,
  // not linked.
  if (!S_ISREG(St.st_mode)) Move = true;
  if (Moved) *Moved = false;
  time_t Now = time(nullptr);
  struct tm Local {};
  localtime_r(&Now, &Local);
  char Stamp[32];
  strftime(Stamp, sizeof Stamp, "%Y%m%d-%H%M%S", &Local);
  const std::string Base = FFileName + ".damaged-" + Stamp;
  // Try 1 uses the plain dated name, Try 2 adds "-2", and so on; only a taken name leads to
  // another round.
  for (int Try = 1; Try <= 1000; ++Try) {
    const std::string Name = Try == 1 ? Base : Base + "-" + std::to_string(Try);
    int Code = 0;
    if (!Move) {
      if (link(FFileName.c_str(), Name.c_str()) == 0) return Name;
      Code = errno;
      if (Code == EEXIST) continue;
      // Falls through to the rename with the same name, and Move stays true for later rounds.
      Move = true;  // a file system without hard links: move it instead
    }
    if (Moved) *Moved = true;
    // RENAME_NOREPLACE: never put the damaged file over an earlier kept one.
    if (renameat2(AT_FDCWD, FFileName.c_str(), AT_FDCWD, Name.c_str(), RENAME_NOREPLACE) == 0)
      return Name;
    Code = errno;
    if (Code == EEXIST) continue;
    if (Code == EINVAL) {
      // The file system cannot promise not to replace: look first.
      struct stat Taken {};
      if (lstat(Name.c_str(), &Taken) == 0) continue;
      if (rename(FFileName.c_str(), Name.c_str()) == 0) return Name;
      Code = errno;
    }
    throw EPlatError("Cannot keep the damaged file \"" + FFileName + "\" as \"" + Name +
                     "\": " + ErrnoText(Code));
  }
  throw EPlatError("Cannot keep the damaged file \"" + FFileName + "\": every dated name in \"" +
                   Folder + "\" is taken");
}

void TPlatAtomicFile::Save(const std::string& Text) {
  RemoveStaleTemporaries();
  std::string Folder = FolderOf(FFileName);
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  std::string Temp =
      Folder + "/." + std::filesystem::path(FFileName).filename().string() + ".tmp-XXXXXX";
  int Fd = mkostemp(Temp.data(), O_CLOEXEC);
  if (Fd < 0)
    throw EPlatError("Cannot create a temporary file beside \"" + FFileName +
                     "\": " + ErrnoText(errno));
  // Always throws, so no step after a failed one runs; the old file is still in place at each
  // point where this is called.
  auto Fail = [&](const std::string& What, int Code) {
    close(Fd);
    unlink(Temp.c_str());
    throw EPlatError(What + " \"" + FFileName + "\": " + ErrnoText(Code));
  };
  // write may take only part: if 4096 of 10000 bytes go out, the next round starts at offset 4096
  // with 5904 left.
  for (size_t Done = 0; Done < Text.size();) {
    ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N > 0)
      Done += size_t(N);
    else if (N < 0 && errno != EINTR)
      Fail("Cannot write", errno);
  }
  struct stat Old {};
  if (stat(FFileName.c_str(), &Old) == 0 && S_ISREG(Old.st_mode)) {
    fchmod(Fd, Old.st_mode & 07777);
    CopyAccessAcl(FFileName, Fd);
  } else {
    // mkostemp's 0600 loses to a umask that takes the owner's rights: the file must stay
    // readable by the program that writes it.
    fchmod(Fd, 0600);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (fsync(Fd) != 0) Fail("Cannot sync", errno);
  if (rename(Temp.c_str(), FFileName.c_str()) != 0) Fail("Cannot replace", errno);
  // The rename itself is durable only once the folder is synced.
  int FolderFd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderFd >= 0) {
    fsync(FolderFd);
    close(FolderFd);
  }
  struct stat St {};
  // The replacement has already happened, so a failure here is not reported as a failed save;
  // forgetting the identity merely forces a new Load.
  if (fstat(Fd, &St) != 0) {
    close(Fd);
    Forget();
    return;
  }
  ClosePinned();
  // The descriptor written through becomes the pinned one: rename keeps the inode, so it is the
  // file now under the name.
  FPinnedFd = Fd;
  FDev = St.st_dev;
  FIno = St.st_ino;
  FSize = St.st_size;
  FMtimeSec = St.st_mtim.tv_sec;
  FMtimeNsec = St.st_mtim.tv_nsec;
  FLoaded = true;
  FLoadedMissing = false;
}
