/*
 * Caches accounts so that a SID can be found by name and a name by SID. Add builds one holder and
 * puts the same pointer into two lists, one sorted by SID and one by name. A look-up fills the
 * shared FCompareSID as a probe and searches the list sorted by what the caller knows, with the
 * comparison that list was sorted by.
 */
#include "ntsecurity/SidStore.h"

#include <cstring>

namespace {
std::unique_ptr<TSidStore> GSidStore;

std::string AsciiUpper(const std::string& S) {
  std::string R = S;
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}
}  // namespace

// Drops the old bytes first, so that the probe, reused after a SID look-up, holds no SID when it
// is filled with names only.
void TSidHolder::SetData(const uint8_t* Sid, uint32_t Length, const std::string& UserName,
                         const std::string& Domain) {
  FSID.clear();
  FLen = 0;
  if (Length != 0 && Sid) {
    FSID.assign(Sid, Sid + Length);
    FLen = Length;
  }
  FUserName = UserName;
  FDomain = Domain;
}

int CompareSids(const TNTObject* A, const TNTObject* B) {
  const auto* X = static_cast<const TSidHolder*>(A);
  const auto* Y = static_cast<const TSidHolder*>(B);
  if (X->FLen != Y->FLen) return X->FLen < Y->FLen ? -1 : 1;
  for (uint32_t I = 0; I < X->FLen; ++I)
    if (X->FSID[I] != Y->FSID[I]) return X->FSID[I] < Y->FSID[I] ? -1 : 1;
  return 0;
}

int CompareNames(const TNTObject* A, const TNTObject* B) {
  const auto* X = static_cast<const TSidHolder*>(A);
  const auto* Y = static_cast<const TSidHolder*>(B);
  // DOM\Bob and dom\BOB both become DOM\BOB here and compare equal.
  const std::string NX = AsciiUpper(X->FDomain) + "\\" + AsciiUpper(X->FUserName);
  const std::string NY = AsciiUpper(Y->FDomain) + "\\" + AsciiUpper(Y->FUserName);
  const int C = NX.compare(NY);
  return C < 0 ? -1 : C > 0 ? 1 : 0;
}

// Both lists hold the same pointers and FMainList owns them, so the name list must not free them a
// second time.
TSidStore::TSidStore() : FMainList(this), FNameList(this) { FNameList.FFreeObjectsOnDestroy = false; }

TSidStore& TSidStore::Instance() {
  if (!GSidStore) GSidStore = std::make_unique<TSidStore>();
  return *GSidStore;
}

// Pointers handed out by FindSid end with the instance; the next Instance() starts with an empty
// cache.
void TSidStore::FreeInstance() { GSidStore.reset(); }

void TSidStore::Add(const uint8_t* Sid, uint32_t Length, const std::string& UserName,
                    const std::string& Domain) {
  auto* Holder = new TSidHolder;
  Holder->SetData(Sid, Length, UserName, Domain);
  FMainList.SortedInsert(Holder, CompareSids);
  FNameList.SortedInsert(Holder, CompareNames);
}

const TNTSid* TSidStore::FindSid(const std::string& UserName, const std::string& Domain) {
  FCompareSID.SetData(nullptr, 0, UserName, Domain);
  const auto* Found = static_cast<const TSidHolder*>(FNameList.FindObject(&FCompareSID, CompareNames));
  // An account cached without SID bytes is reported as not found, though its name matched.
  return Found && Found->FLen ? &Found->FSID : nullptr;
}

bool TSidStore::FindAccount(const uint8_t* Sid, uint32_t Length, std::string& UserName,
                            std::string& Domain) {
  UserName.clear();
  Domain.clear();
  FCompareSID.SetData(Sid, Length, "", "");
  const auto* Found = static_cast<const TSidHolder*>(FMainList.FindObject(&FCompareSID, CompareSids));
  if (!Found) return false;
  UserName = Found->FUserName;
  Domain = Found->FDomain;
  return true;
}
