/*
 * Walks a registry tree by remembering a root key, an open flag and a path, with no handle held:
 * the readers pass root and path to TPlatRegistry on each call. OpenKey must succeed before names
 * or values can be read. Failures are reported in different ways: OpenKey returns an errno code,
 * GetKeyNames and GetData raise, GetValueNames yields an empty list and GetKeyInfo returns false.
 */
#include "ntsecurity/BrowsReg.h"

#include <cerrno>

#include "ntsecurity/NTException.h"

namespace {
[[noreturn]] void Raise(uint32_t Code) { RaiseException(GetLastErrorString(Code), Code); }
}  // namespace

// Root is left untouched when the result is false, so callers must test the result before using
// it.
bool NTRegistryRoot(uint32_t RootKey, TePlatRegRoot& Root) {
  if (RootKey == HKEY_LOCAL_MACHINE_) Root = prrLocalMachine;
  else if (RootKey == HKEY_CURRENT_USER_) Root = prrCurrentUser;
  else return false;
  return true;
}

TBrowseRegistry::TBrowseRegistry() { SetRootKey(HKEY_LOCAL_MACHINE_); }

void TBrowseRegistry::SetRootKey(uint32_t Value) {
  // Setting the same root again returns here, which keeps the open key.
  if (Value == FRootKey) return;
  RegistryDisconnect();
  FRootKey = FSavedRootKey = Value;
}

bool TBrowseRegistry::Root(TePlatRegRoot& R) const { return NTRegistryRoot(FRootKey, R); }

void TBrowseRegistry::CloseKey() {
  FKeyOpen = false;
  FCurrentPath.clear();
}

int TBrowseRegistry::OpenKey(const std::string& Path) {
  const bool Relative = Path.empty() || Path[0] != '\\';
  std::string Sub = Relative ? Path : Path.substr(1);
  // With "Software" open, "Vendor" gives "Software\Vendor", "\Vendor" gives "Vendor", and an empty
  // path gives "Software" again.
  const std::string Full = Relative && FKeyOpen && !FCurrentPath.empty()
                               ? (Sub.empty() ? FCurrentPath : FCurrentPath + "\\" + Sub)
                               : Sub;
  TePlatRegRoot R;
  if (!Root(R)) return ENOENT;
  try {
    // An empty path is the root itself and is opened without an existence check.
    if (!Full.empty() && !TPlatRegistry::KeyExists(R, Full)) return ENOENT;
  } catch (const std::exception&) {
    return EINVAL;  // a path the stand-in refuses (an empty component, too deep)
  }
  // Closing clears FCurrentPath, so it has to follow the building of Full; a failed open returns
  // earlier and keeps the previous key.
  CloseKey();
  FKeyOpen = true;
  FCurrentPath = Full;
  return 0;
}

void TBrowseRegistry::GetKeyNames(std::vector<std::string>& Names) {
  Names.clear();
  TePlatRegRoot R;
  if (!FKeyOpen || !Root(R)) Raise(EBADF);
  Names = TPlatRegistry::SubKeyNames(R, FCurrentPath);
}

bool TBrowseRegistry::RegistryConnect(const std::string&) {
  RegistryDisconnect();
  RaiseNotSupported();
}

TPlatRegValue TBrowseRegistry::GetData(const std::string& Name) {
  TePlatRegRoot R;
  if (!FKeyOpen || !Root(R)) Raise(EBADF);
  const std::optional<TPlatRegValue> V = TPlatRegistry::ReadValue(R, FCurrentPath, Name);
  if (!V) Raise(ENOENT);
  return *V;
}

std::string TBrowseRegistry::ReadString(const std::string& Name) {
  const TPlatRegValue V = GetData(Name);
  if (V.Kind == prkString || V.Kind == prkExpandString) return V.Text;
  if (V.Kind == prkInteger) return std::to_string(V.Int);
  // Kinds other than text and integer read as empty, while a missing value raises ENOENT in
  // GetData.
  return "";
}

void TBrowseRegistry::GetValueNames(std::vector<std::string>& Names) {
  Names.clear();
  TePlatRegRoot R;
  if (FKeyOpen && Root(R)) Names = TPlatRegistry::ValueNames(R, FCurrentPath);
}

bool TBrowseRegistry::GetKeyInfo(TKeyInfo& Info) {
  Info = {};
  TePlatRegRoot R;
  if (!FKeyOpen || !Root(R)) return false;
  const auto Subs = TPlatRegistry::SubKeyNames(R, FCurrentPath);
  const auto Values = TPlatRegistry::ValueNames(R, FCurrentPath);
  Info.SubKeys = static_cast<uint32_t>(Subs.size());
  Info.Values = static_cast<uint32_t>(Values.size());
  for (const auto& S : Subs) Info.MaxSubKeyLen = std::max<uint32_t>(Info.MaxSubKeyLen, S.size());
  // Measures the value's name in bytes, not its data.
  for (const auto& S : Values) Info.MaxValueLen = std::max<uint32_t>(Info.MaxValueLen, S.size());
  return true;
}
