#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ntsecurity/AbstrSec.h"
#include "ntsecurity/BrowsReg.h"

// Key rights, numbered as the original platform numbers them; kamFullControl stands for all of
// them (KEY_ALL_ACCESS).
constexpr uint32_t kamQueryValue = 0x1, kamSetValue = 0x2, kamCreateSubKey = 0x4,
                   kamEnumSubKey = 0x8, kamNotify = 0x10, kamCreateLink = 0x20,
                   kamDelete = 0x10000, kamReadControl = 0x20000, kamWriteDAC = 0x40000,
                   kamWriteOwner = 0x80000, kamFullControl = 0x8000000;
constexpr uint32_t KEY_FULL_CONTROL = 0xF003F, C_KeyRead = 0x20019, C_KeyWrite = 0x20006;

// The security of one registry key. The registry stand-in keeps every key of a root in one
// file in the user's private folder, so a key's descriptor is that file's ACL: a grant on a
// key lands on the file and gives no other user access to a folder they cannot enter. The key
// must exist (else ENTException with the system's text for ENOENT). Rights: reading a key is
// r, changing it w, and kamFullControl rw; the rights to change permissions or the owner have
// no ACL bit and are never granted. Only the local machine's keys are reached.
class TNTRegSecurity : public TNTAbstractSecurity {
 public:
  TNTRegSecurity();

  uint32_t RootKey() const { return FRootKey; }
  void SetRootKey(uint32_t Value);
  const std::string& CurrentPath() const { return FCurrentPath; }
  void SetCurrentPath(const std::string& Value);
  // A change rebuilds the object name at once (it carries the machine).
  void SetMachineName(const std::string& Value) override;
  std::string KeyOwner() { return ObjectOwner(); }
  std::vector<std::string> SubKeys();

  uint32_t GetObjectType() const override { return 4; }
  std::string ObjectPath() const override;
  uint32_t AllowedAccessMasksToDWORD(uint32_t Mask) const override;
  uint32_t DWORDToAccessAllowedMasks(uint32_t Mask) const override;

  uint32_t FRootKey = HKEY_LOCAL_MACHINE_;
  std::string FCurrentPath;
  std::unique_ptr<TBrowseRegistry> BrowseReg;
  bool FReconnectRequired = false;

 private:
  void SetRegObjectName();
  void ReconnectToRegistry();
};
