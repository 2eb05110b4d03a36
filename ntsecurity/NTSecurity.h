#pragma once
#include <acl/libacl.h>
#include <sys/acl.h>

#include <mutex>
#include <string>

// The binding of the system's access-control library (libacl), resolved with dlopen/dlsym on
// first use, so that the program starts where the library is missing and fails only when an
// access-control call is made. Each wrapper has the library function's signature and answers
// its result unchanged; the callers check it. A wrapper whose function could not be bound
// raises ENTException with code 0 and the text
//   Cannot load library "<DllName>" or linked libraries
// The binding is made once and never retried; afterwards it is read-only, so the wrappers may
// be called from any thread.
class TNTAclLibrary {
 public:
  explicit TNTAclLibrary(std::string DllName = "libacl.so.1");
  ~TNTAclLibrary();
  TNTAclLibrary(const TNTAclLibrary&) = delete;
  TNTAclLibrary& operator=(const TNTAclLibrary&) = delete;

  // The process's binding.
  static TNTAclLibrary& Instance();

  const std::string& DllName() const { return FDllName; }
  // True when the library loaded (binding it first when not done yet).
  bool Loaded();

  acl_t GetFile(const char* Path, acl_type_t Type);
  int SetFile(const char* Path, acl_type_t Type, acl_t Acl);
  int DeleteDefFile(const char* Path);
  int Free(void* Object);
  acl_t Init(int Count);
  int GetEntry(acl_t Acl, int EntryId, acl_entry_t* Entry);
  int CreateEntry(acl_t* Acl, acl_entry_t* Entry);
  int GetTagType(acl_entry_t Entry, acl_tag_t* Tag);
  int SetTagType(acl_entry_t Entry, acl_tag_t Tag);
  void* GetQualifier(acl_entry_t Entry);
  int SetQualifier(acl_entry_t Entry, const void* Qualifier);
  int GetPermset(acl_entry_t Entry, acl_permset_t* Permset);
  int SetPermset(acl_entry_t Entry, acl_permset_t Permset);
  int ClearPerms(acl_permset_t Permset);
  int AddPerm(acl_permset_t Permset, acl_perm_t Perm);
  int GetPerm(acl_permset_t Permset, acl_perm_t Perm);
  int CalcMask(acl_t* Acl);
  int Valid(acl_t Acl);

 private:
  void Bind();

  std::string FDllName;
  std::once_flag FOnce;
  void* FHandle = nullptr;
  decltype(&acl_get_file) FGetFile = nullptr;
  decltype(&acl_set_file) FSetFile = nullptr;
  decltype(&acl_delete_def_file) FDeleteDefFile = nullptr;
  decltype(&acl_free) FFree = nullptr;
  decltype(&acl_init) FInit = nullptr;
  decltype(&acl_get_entry) FGetEntry = nullptr;
  decltype(&acl_create_entry) FCreateEntry = nullptr;
  decltype(&acl_get_tag_type) FGetTagType = nullptr;
  decltype(&acl_set_tag_type) FSetTagType = nullptr;
  decltype(&acl_get_qualifier) FGetQualifier = nullptr;
  decltype(&acl_set_qualifier) FSetQualifier = nullptr;
  decltype(&acl_get_permset) FGetPermset = nullptr;
  decltype(&acl_set_permset) FSetPermset = nullptr;
  decltype(&acl_clear_perms) FClearPerms = nullptr;
  decltype(&acl_add_perm) FAddPerm = nullptr;
  decltype(&acl_get_perm) FGetPerm = nullptr;
  decltype(&acl_calc_mask) FCalcMask = nullptr;
  decltype(&acl_valid) FValid = nullptr;
};
