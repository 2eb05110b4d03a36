#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"

// The predefined roots, numbered as the original platform numbers them.
constexpr uint32_t HKEY_CLASSES_ROOT_ = 0x80000000u, HKEY_CURRENT_USER_ = 0x80000001u,
                   HKEY_LOCAL_MACHINE_ = 0x80000002u, HKEY_USERS_ = 0x80000003u;
constexpr uint32_t KEY_BROWSE_ACCESS = 8, KEY_READ_CONTROL = 0x20000, KEY_WRITE_CONTROL = 0xC0000;

// The root of the registry stand-in that a predefined root stands for; false for a root that
// the stand-in does not keep (HKEY_CLASSES_ROOT, HKEY_USERS and any other value).
bool NTRegistryRoot(uint32_t RootKey, TePlatRegRoot& Root);

// A small reader of the registry stand-in that opens one key at a time below a root. The
// access mask is kept for the design's callers; the stand-in's keys have no rights of their
// own (a root is one file of the user's), so it grants or refuses nothing. Failing calls give
// the system's error codes: 2 (ENOENT, the original's ERROR_FILE_NOT_FOUND too) for a missing
// key or value. Remote registries do not exist here: RegistryConnect raises "not supported".
class TBrowseRegistry {
 public:
  TBrowseRegistry();
  ~TBrowseRegistry() { CloseKey(); }

  bool KeyOpen() const { return FKeyOpen; }
  const std::string& CurrentPath() const { return FCurrentPath; }
  uint32_t RootKey() const { return FRootKey; }
  void SetRootKey(uint32_t Value);
  uint32_t AccessMask() const { return FAccessMask; }
  void SetAccessMask(uint32_t Value) { FAccessMask = Value; }

  void CloseKey();
  // 0 when the key exists and is now the open one; else the error code, nothing opened. An
  // absolute path ("\Software") starts at the root, a relative one at the open key.
  int OpenKey(const std::string& Path);
  // The open key's sub-keys in the stand-in's order; raises ENTException when no key is open.
  void GetKeyNames(std::vector<std::string>& Names);
  bool RegistryConnect(const std::string& MachineName);
  void RegistryDisconnect() { CloseKey(); }
  // The open key's value; raises ENTException (code 2) when it is missing.
  TPlatRegValue GetData(const std::string& Name);
  // Texts as they are, integers in decimal, other kinds empty.
  std::string ReadString(const std::string& Name);
  void GetValueNames(std::vector<std::string>& Names);
  struct TKeyInfo {
    uint32_t SubKeys = 0, Values = 0, MaxSubKeyLen = 0, MaxValueLen = 0;
  };
  bool GetKeyInfo(TKeyInfo& Info);

 private:
  bool Root(TePlatRegRoot& R) const;

  uint32_t FRootKey = 0;
  uint32_t FSavedRootKey = 0;
  std::string FCurrentPath;
  bool FKeyOpen = false;
  uint32_t FAccessMask = KEY_BROWSE_ACCESS;
};
