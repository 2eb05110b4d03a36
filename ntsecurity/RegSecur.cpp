/*
 * Maps the security of a registry key, chosen by root key, path and machine, onto the ACL of a
 * file. The setters record the choice and rebuild the object name; a changed root key or machine
 * also marks the connection stale, and ObjectPath and SubKeys renew it before they use the
 * registry. The two mask functions translate between key rights and the read and write bits of the
 * ACL. Failures leave through Raise with a system error code.
 */
#include "ntsecurity/RegSecur.h"

#include <cerrno>

#include "ntsecurity/NTException.h"

namespace {
[[noreturn]] void Raise(uint32_t Code) {
  NTSetLastError(Code);
  RaiseException(GetLastErrorString(Code), Code);
}
constexpr uint32_t C_GenericRead = 0x80000000u, C_GenericWrite = 0x40000000u,
                   C_GenericAll = 0x10000000u;
}  // namespace

// Builds the name for the default root at once, because a setter given the value already held
// returns without building it.
TNTRegSecurity::TNTRegSecurity() : BrowseReg(std::make_unique<TBrowseRegistry>()) {
  SetRegObjectName();
}

void TNTRegSecurity::SetRootKey(uint32_t Value) {
  if (Value == FRootKey) return;
  FRootKey = Value;
  FReconnectRequired = true;
  SetRegObjectName();
}

void TNTRegSecurity::SetCurrentPath(const std::string& Value) {
  if (Value == FCurrentPath) return;
  FCurrentPath = Value;
  SetRegObjectName();
}

void TNTRegSecurity::SetMachineName(const std::string& Value) {
  if (Value == FMachineName) return;
  FReconnectRequired = true;
  TNTAbstractSecurity::SetMachineName(Value);
  SetRegObjectName();
}

void TNTRegSecurity::SetRegObjectName() {
  std::string Hive;
  switch (FRootKey) {
    case HKEY_CLASSES_ROOT_: Hive = "CLASSES_ROOT"; break;
    case HKEY_CURRENT_USER_: Hive = "CURRENT_USER"; break;
    case HKEY_LOCAL_MACHINE_: Hive = "MACHINE"; break;
    case HKEY_USERS_: Hive = "USERS"; break;
    default: break;
  }
  FObjectName = CreateObjectName(CreateObjectName(GetMachineName(), Hive), FCurrentPath);
}

void TNTRegSecurity::ReconnectToRegistry() {
  if (!FReconnectRequired) return;
  BrowseReg->SetRootKey(FRootKey);
  std::string M = GetMachineName();
  if (M.find_first_not_of(' ') != std::string::npos) BrowseReg->RegistryConnect(M);
  // Cleared last, so a connect that throws is tried again on the next use.
  FReconnectRequired = false;
}

std::string TNTRegSecurity::ObjectPath() const {
  auto* Self = const_cast<TNTRegSecurity*>(this);
  Self->ReconnectToRegistry();
  TePlatRegRoot Root;
  if (!NTRegistryRoot(FRootKey, Root)) Raise(ENOENT);
  try {
    if (!FCurrentPath.empty() && !TPlatRegistry::KeyExists(Root, FCurrentPath)) Raise(ENOENT);
  } catch (const ENTException&) {
    // Keeps the ENOENT raised inside the try from becoming EINVAL in the handler below.
    throw;
  } catch (const std::exception&) {
    Raise(EINVAL);
  }
  return TPlatRegistry::RootFileName(Root);
}

std::vector<std::string> TNTRegSecurity::SubKeys() {
  ReconnectToRegistry();
  std::vector<std::string> Names;
  BrowseReg->SetRootKey(FRootKey);
  const int Rc = BrowseReg->OpenKey("\\" + FCurrentPath);
  if (Rc != 0) Raise(static_cast<uint32_t>(Rc));
  try {
    BrowseReg->GetKeyNames(Names);
  } catch (...) {
    // The key is already open here, so a failing enumeration has to close it before the exception
    // goes on.
    BrowseReg->CloseKey();
    throw;
  }
  BrowseReg->CloseKey();
  return Names;
}

// The mapping loses detail: C_KeyRead (0x20019) contains kamQueryValue, kamEnumSubKey and
// kamNotify and gives C_AclRead, while kamReadControl (0x20000) alone matches no test and gives 0.
uint32_t TNTRegSecurity::AllowedAccessMasksToDWORD(uint32_t Mask) const {
  uint32_t Perms = 0;
  if (Mask & (kamFullControl | C_GenericAll)) Perms |= C_AclRead | C_AclWrite;
  if (Mask & (kamQueryValue | kamEnumSubKey | kamNotify | C_GenericRead)) Perms |= C_AclRead;
  if (Mask & (kamSetValue | kamCreateSubKey | kamCreateLink | kamDelete | C_GenericWrite))
    Perms |= C_AclWrite;
  if ((Mask & KEY_FULL_CONTROL) == KEY_FULL_CONTROL) Perms |= C_AclRead | C_AclWrite;
  return Perms;
}

uint32_t TNTRegSecurity::DWORDToAccessAllowedMasks(uint32_t Mask) const {
  const bool R = Mask & C_AclRead, W = Mask & C_AclWrite;
  if (R && W) return kamFullControl;
  if (R) return C_KeyRead;
  if (W) return C_KeyWrite;
  return 0;
}
