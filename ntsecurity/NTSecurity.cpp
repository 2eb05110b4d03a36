/*
 * Forwards access-control calls through function pointers looked up at run time in a shared
 * library. The first wrapper call, or Loaded, runs Bind under FOnce; threads arriving meanwhile
 * wait until the slots are filled. Each wrapper then tests its own slot and either calls through
 * it or raises ENTException. Bind returns normally even when loading fails, so FOnce counts it as
 * done and later calls raise again without another attempt.
 */
#include "ntsecurity/NTSecurity.h"

#include <dlfcn.h>

#include "ntsecurity/NTException.h"

TNTAclLibrary::TNTAclLibrary(std::string DllName) : FDllName(std::move(DllName)) {}

TNTAclLibrary::~TNTAclLibrary() {
  // The slots point into the library, so no wrapper may run once it is closed. The handle is null
  // when nothing was bound or loading failed.
  if (FHandle) dlclose(FHandle);
}

TNTAclLibrary& TNTAclLibrary::Instance() {
  static TNTAclLibrary Library;
  return Library;
}

void TNTAclLibrary::Bind() {
  // RTLD_NOW resolves the library's own undefined symbols here, so an unresolvable dependency
  // fails the load instead of a later call.
  FHandle = dlopen(FDllName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) return;
  auto Sym = [this](auto& Slot, const char* Name) {
    // A name the library lacks leaves null in its slot alone: the other wrappers still work and
    // Loaded still answers true.
    Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(dlsym(FHandle, Name));
  };
  Sym(FGetFile, "acl_get_file");
  Sym(FSetFile, "acl_set_file");
  Sym(FDeleteDefFile, "acl_delete_def_file");
  Sym(FFree, "acl_free");
  Sym(FInit, "acl_init");
  Sym(FGetEntry, "acl_get_entry");
  Sym(FCreateEntry, "acl_create_entry");
  Sym(FGetTagType, "acl_get_tag_type");
  Sym(FSetTagType, "acl_set_tag_type");
  Sym(FGetQualifier, "acl_get_qualifier");
  Sym(FSetQualifier, "acl_set_qualifier");
  Sym(FGetPermset, "acl_get_permset");
  Sym(FSetPermset, "acl_set_permset");
  Sym(FClearPerms, "acl_clear_perms");
  Sym(FAddPerm, "acl_add_perm");
  Sym(FGetPerm, "acl_get_perm");
  Sym(FCalcMask, "acl_calc_mask");
  Sym(FValid, "acl_valid");
}

bool TNTAclLibrary::Loaded() {
  std::call_once(FOnce, [this] { Bind(); });
  return FHandle != nullptr;
}

// Every wrapper binds first (once), then checks its own slot.
#define NT_ACL_CALL(Slot, ...)                                                          \
  do {                                                                                  \
    std::call_once(FOnce, [this] { Bind(); });                                          \
    if (!Slot)                                                                          \
      RaiseException("Cannot load library \"" + FDllName + "\" or linked libraries", 0); \
    return Slot(__VA_ARGS__);                                                           \
  } while (false)

// NT_ACL_CALL contains the return statement, so the wrapper bodies need none of their own.
acl_t TNTAclLibrary::GetFile(const char* Path, acl_type_t Type) { NT_ACL_CALL(FGetFile, Path, Type); }
int TNTAclLibrary::SetFile(const char* Path, acl_type_t Type, acl_t Acl) {
  NT_ACL_CALL(FSetFile, Path, Type, Acl);
}
int TNTAclLibrary::DeleteDefFile(const char* Path) { NT_ACL_CALL(FDeleteDefFile, Path); }
int TNTAclLibrary::Free(void* Object) { NT_ACL_CALL(FFree, Object); }
acl_t TNTAclLibrary::Init(int Count) { NT_ACL_CALL(FInit, Count); }
int TNTAclLibrary::GetEntry(acl_t Acl, int EntryId, acl_entry_t* Entry) {
  NT_ACL_CALL(FGetEntry, Acl, EntryId, Entry);
}
// Acl is passed by address because the library may move the list while growing it and then changes
// the caller's handle.
int TNTAclLibrary::CreateEntry(acl_t* Acl, acl_entry_t* Entry) { NT_ACL_CALL(FCreateEntry, Acl, Entry); }
int TNTAclLibrary::GetTagType(acl_entry_t Entry, acl_tag_t* Tag) { NT_ACL_CALL(FGetTagType, Entry, Tag); }
int TNTAclLibrary::SetTagType(acl_entry_t Entry, acl_tag_t Tag) { NT_ACL_CALL(FSetTagType, Entry, Tag); }
void* TNTAclLibrary::GetQualifier(acl_entry_t Entry) { NT_ACL_CALL(FGetQualifier, Entry); }
int TNTAclLibrary::SetQualifier(acl_entry_t Entry, const void* Qualifier) {
  NT_ACL_CALL(FSetQualifier, Entry, Qualifier);
}
int TNTAclLibrary::GetPermset(acl_entry_t Entry, acl_permset_t* Permset) {
  NT_ACL_CALL(FGetPermset, Entry, Permset);
}
int TNTAclLibrary::SetPermset(acl_entry_t Entry, acl_permset_t Permset) {
  NT_ACL_CALL(FSetPermset, Entry, Permset);
}
int TNTAclLibrary::ClearPerms(acl_permset_t Permset) { NT_ACL_CALL(FClearPerms, Permset); }
int TNTAclLibrary::AddPerm(acl_permset_t Permset, acl_perm_t Perm) { NT_ACL_CALL(FAddPerm, Permset, Perm); }
int TNTAclLibrary::GetPerm(acl_permset_t Permset, acl_perm_t Perm) { NT_ACL_CALL(FGetPerm, Permset, Perm); }
int TNTAclLibrary::CalcMask(acl_t* Acl) { NT_ACL_CALL(FCalcMask, Acl); }
int TNTAclLibrary::Valid(acl_t Acl) { NT_ACL_CALL(FValid, Acl); }
