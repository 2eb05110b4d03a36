#pragma once
#include <cstdint>
#include <string>

#include "ntsecurity/AbstrSec.h"

// File rights, numbered as the original platform numbers them.
constexpr uint32_t famReadData = 0x1, famWriteData = 0x2, famAppendData = 0x4,
                   famReadExtAttr = 0x8, famWriteExtAttr = 0x10, famExecuteFile = 0x20,
                   famDeleteChild = 0x40, famReadAttr = 0x80, famWriteAttr = 0x100,
                   famDelete = 0x10000, famReadPermissions = 0x20000, famPermissions = 0x40000,
                   famChangePermissions = 0x40000, famOwnership = 0x80000,
                   famSynchronize = 0x100000, famRead = 0x100089, famWrite = 0x100116,
                   famExecute = 0x1000A0, famFullControl = 0x1F01FF, famShareChange = 0x130116,
                   famShareRead = 0x1200A9, genericRead = 0x80000000u, genericWrite = 0x40000000u,
                   genericExecute = 0x20000000u, genericALL = 0x10000000u,
                   GENERIC_MASK = 0xF0000000u;

enum TDriveType : uint8_t { dtUnknown, dtError, dtRemovable, dtFixed, dtRemote, dtCDROM, dtRamDisk };

// The security of one file or folder: its POSIX ACL. Rights: read (famReadData, genericRead)
// is r, write (famWriteData, famAppendData, genericWrite) w, execute (famExecuteFile,
// genericExecute) x; read back as famRead, famWrite and famExecute. The rights to change
// permissions or the owner have no ACL bit and are never granted.
// The drive facts come from statfs and the mount table: FileSystem is the file-system type's
// name ("ext2/ext3" covers ext4 too, as the kernel's magic number does), and
// FileSystemTakesAcls says whether the object's file system keeps POSIX ACLs.
class TNTFileSecurity : public TNTAbstractSecurity {
 public:
  const std::string& FileName() const { return FObjectName; }
  void SetFileName(const std::string& Value) {
    if (Value != FObjectName) FObjectName = Value;
  }
  // Empty for an empty file name.
  std::string FileSystem() const;
  // Whether an ACL with a named entry can be kept on the object (tried on the object itself:
  // a read of its ACL and the file system's answer to an ACL attribute).
  bool FileSystemTakesAcls() const;
  TDriveType DriveType() const;
  // Empty unless the object is on a network file system; then "\\" and the server of its mount.
  std::string GetMachineName() const override;
  std::string GetDomainName() const override { return GetDomainNameForServer(GetMachineName()); }
  std::string FileOwner() { return ObjectOwner(); }
  // The original platform's values off Windows 2000.
  bool Encrypted() const { return false; }
  void SetEncrypted(bool) {}
  bool Encryptable() const { return false; }
  int EncryptionStatus() const { return -1; }

  uint32_t GetObjectType() const override { return 1; }
  std::string ObjectPath() const override;
  uint32_t AllowedAccessMasksToDWORD(uint32_t Mask) const override;
  uint32_t DWORDToAccessAllowedMasks(uint32_t Mask) const override;

  // The name of a statfs file-system type; its number in hex ("0x...") for one not known here.
  static std::string FileSystemName(int64_t Type);
  // The server of a mount source ("srv:/export", "//srv/share"): "\\srv"; empty for a local one.
  static std::string ServerOfMountSource(const std::string& Source);
};
