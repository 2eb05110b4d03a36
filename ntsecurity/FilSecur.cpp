/*
 * Answers where a file lives and what its ACL bits mean. The file-system facts start from
 * FObjectName: statfs gives a type number that FileSystemName turns into text and DriveType into a
 * class, and GetMachineName goes on to the mount table only when that class is dtRemote. The two
 * mask methods translate between file rights and the r, w and x bits of an ACL entry. FileSystem
 * and ObjectPath raise on failure, while the other queries answer false, empty or dtError.
 */
#include "ntsecurity/FilSecur.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ntsecurity/NTException.h"

namespace {

constexpr int64_t C_TmpfsMagic = 0x01021994, C_RamfsMagic = 0x858458f6, C_NfsMagic = 0x6969,
                  C_SmbMagic = 0x517B, C_CifsMagic = 0xFF534D42, C_Smb2Magic = 0xFE534D42,
                  C_IsoMagic = 0x9660, C_UdfMagic = 0x15013346, C_V9fsMagic = 0x01021997;

bool StatFs(const std::string& Path, struct statfs& Fs) {
  // An empty path fails here without setting errno, so FileSystem, which reports errno, rules it
  // out first.
  if (Path.empty()) return false;
  return ::statfs(Path.c_str(), &Fs) == 0;
}

}  // namespace

std::string TNTFileSecurity::FileSystemName(int64_t Type) {
  static const std::map<int64_t, const char*> Names = {
      {0xEF53, "ext2/ext3"},   {C_TmpfsMagic, "tmpfs"},    {0x58465342, "xfs"},
      {0x9123683E, "btrfs"},   {0x794C7630, "overlayfs"},  {C_NfsMagic, "nfs"},
      {C_CifsMagic, "cifs"},   {C_SmbMagic, "smb"},        {C_Smb2Magic, "smb2"},
      {0x4D44, "msdos"},       {0x5346544E, "ntfs"},       {0x65735546, "fuseblk"},
      {C_IsoMagic, "isofs"},   {C_UdfMagic, "udf"},        {0x2FC12FC1, "zfs"},
      {0x2011BAB0, "exfat"},   {0x3153464A, "jfs"},        {0x52654973, "reiserfs"},
      {0x73717368, "squashfs"}, {C_RamfsMagic, "ramfs"},   {0xF2F52010, "f2fs"},
      {C_V9fsMagic, "v9fs"},   {0xF15F, "ecryptfs"},
  };
  const auto It = Names.find(Type);
  if (It != Names.end()) return It->second;
  char Hex[32];
  std::snprintf(Hex, sizeof Hex, "0x%llx", static_cast<unsigned long long>(Type));
  return Hex;
}

std::string TNTFileSecurity::FileSystem() const {
  if (FObjectName.empty()) return "";
  struct statfs Fs{};
  if (!StatFs(FObjectName, Fs)) {
    NTSetLastError(static_cast<uint32_t>(errno));
    CreateException();
  }
  return FileSystemName(static_cast<int64_t>(Fs.f_type));
}

bool TNTFileSecurity::FileSystemTakesAcls() const {
  if (FObjectName.empty()) return false;
  errno = 0;
  // A null buffer of size 0 asks only for the attribute's length. ENODATA also counts as yes,
  // because the file system knows the attribute and the file merely has none.
  const ssize_t Size = ::getxattr(FObjectName.c_str(), "system.posix_acl_access", nullptr, 0);
  return Size >= 0 || errno == ENODATA;
}

TDriveType TNTFileSecurity::DriveType() const {
  if (FObjectName.empty()) return dtUnknown;
  struct statfs Fs{};
  if (!StatFs(FObjectName, Fs)) return dtError;
  switch (static_cast<int64_t>(Fs.f_type)) {
    case C_TmpfsMagic:
    case C_RamfsMagic: return dtRamDisk;
    case C_NfsMagic:
    case C_SmbMagic:
    case C_CifsMagic:
    case C_Smb2Magic:
    case C_V9fsMagic: return dtRemote;
    case C_IsoMagic:
    case C_UdfMagic: return dtCDROM;
    default: return dtFixed;
  }
}

std::string TNTFileSecurity::ServerOfMountSource(const std::string& Source) {
  if (Source.rfind("//", 0) == 0) {
    // For "//srv/share" the next slash is at 5, so three characters from position 2 give "srv".
    const size_t End = Source.find('/', 2);
    return "\\\\" + Source.substr(2, End == std::string::npos ? std::string::npos : End - 2);
  }
  const size_t Colon = Source.find(':');
  // The colon must come before any slash: "srv:/export" names srv, while "/dev/x:y" is a local
  // path.
  if (Colon != std::string::npos && Colon > 0 && Source.find('/') > Colon)
    return "\\\\" + Source.substr(0, Colon);
  return "";
}

std::string TNTFileSecurity::GetMachineName() const {
  if (DriveType() != dtRemote) return "";
  std::error_code Ec;
  const std::string Path = std::filesystem::weakly_canonical(FObjectName, Ec).string();
  std::ifstream Mounts("/proc/self/mounts");
  std::string Line, Best, BestSource;
  while (std::getline(Mounts, Line)) {
    std::istringstream In(Line);
    std::string Source, Point;
    In >> Source >> Point;
    // The character after the prefix must be a slash, or "/mnt/a" would also claim "/mnt/ab".
    const bool Under = Path == Point || (Path.rfind(Point, 0) == 0 &&
                                         (Point == "/" || Path[Point.size()] == '/'));
    // The longest mount point wins, and on a tie the later line, since a later mount on the same
    // point covers the earlier.
    if (Under && Point.size() >= Best.size()) {
      Best = Point;
      BestSource = Source;
    }
  }
  return ServerOfMountSource(BestSource);
}

std::string TNTFileSecurity::ObjectPath() const {
  if (FObjectName.find_first_not_of(' ') == std::string::npos) {
    NTSetLastError(ENOENT);
    RaiseException(GetLastErrorString(ENOENT), ENOENT);
  }
  return FObjectName;
}

uint32_t TNTFileSecurity::AllowedAccessMasksToDWORD(uint32_t Mask) const {
  uint32_t Perms = 0;
  // famRead (0x100089) contains famReadData, so a mask from DWORDToAccessAllowedMasks converts
  // back to the same bits; famDelete alone gives 0.
  if (Mask & (famReadData | genericRead | genericALL)) Perms |= C_AclRead;
  if (Mask & (famWriteData | famAppendData | genericWrite | genericALL)) Perms |= C_AclWrite;
  if (Mask & (famExecuteFile | genericExecute | genericALL)) Perms |= C_AclExecute;
  return Perms;
}

uint32_t TNTFileSecurity::DWORDToAccessAllowedMasks(uint32_t Mask) const {
  uint32_t Rights = 0;
  if (Mask & C_AclRead) Rights |= famRead;
  if (Mask & C_AclWrite) Rights |= famWrite;
  if (Mask & C_AclExecute) Rights |= famExecute;
  return Rights;
}
