/*
 * Presents the POSIX ACLs and the owner of a file or directory as a Windows-style security
 * descriptor, with editable lists of access and audit entries on top. Reading goes from the ACLs
 * to a map of tag and id, then to ACEs with SIDs, then to list items with account names; writing
 * takes the same path back. A change to a list item calls WriteToDisk, which has the owning object
 * rebuild its whole DACL from the list, unless the list is being loaded or is inside an update
 * batch. The object holds two copies of the descriptor, and AbsoluteSID is the one that edits must
 * go into.
 */
#include "ntsecurity/AbstrSec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "ntsecurity/NTException.h"
#include "ntsecurity/NTSecurity.h"

namespace {

// All seven share the one flags byte of an ACE: the low five bits control inheritance, the top two
// say which outcomes an audit entry records.
constexpr uint8_t C_ObjectInheritAce = 0x01, C_ContainerInheritAce = 0x02,
                  C_NoPropagateInheritAce = 0x04, C_InheritOnlyAce = 0x08, C_InheritedAce = 0x10,
                  C_SuccessfulAccessAce = 0x40, C_FailedAccessAce = 0x80;

// Sets the thread-style last error as well as raising, so callers that read either one see the
// same code. It does not return, which is why functions with a result may end in it.
[[noreturn]] void RaiseCode(uint32_t Code) {
  NTSetLastError(Code);
  RaiseException(GetLastErrorString(Code), Code);
}
// Falls back to EIO when errno is 0, so the exception does not carry the code that means success.
// Call it before anything else can change errno.
[[noreturn]] void RaiseErrno() { RaiseCode(static_cast<uint32_t>(errno ? errno : EIO)); }

void Stat(const std::string& Path, struct stat& St) {
  if (::stat(Path.c_str(), &St) != 0) RaiseErrno();
}

// An ACL entry's key: its tag and, for named users and groups, the id.
using TAclKey = std::pair<acl_tag_t, uint32_t>;
using TAclMap = std::map<TAclKey, uint32_t>;

// Returns the rights of each entry as stored, not reduced by the ACL's mask. Entries without a
// qualifier, such as owner, group and other, use id 0, so user::rw- becomes the key {ACL_USER_OBJ,
// 0} with the read and write bits.
TAclMap ReadAcl(const std::string& Path, acl_type_t Type) {
  TNTAclLibrary& Lib = TNTAclLibrary::Instance();
  TAclMap Map;
  errno = 0;
  acl_t Acl = Lib.GetFile(Path.c_str(), Type);
  if (!Acl) {
    // A file system without ACLs has no default ACL; its access ACL is the mode's.
    if (Type == ACL_TYPE_DEFAULT && (errno == ENOTSUP || errno == ENODATA)) return Map;
    RaiseErrno();
  }
  acl_entry_t Entry;
  for (int Rc = Lib.GetEntry(Acl, ACL_FIRST_ENTRY, &Entry); Rc == 1;
       Rc = Lib.GetEntry(Acl, ACL_NEXT_ENTRY, &Entry)) {
    acl_tag_t Tag = ACL_UNDEFINED_TAG;
    Lib.GetTagType(Entry, &Tag);
    if (Tag == ACL_MASK) continue;  // derived when written
    uint32_t Id = 0;
    if (Tag == ACL_USER || Tag == ACL_GROUP) {
      // The qualifier is an allocated copy that must be released separately from the ACL.
      void* Q = Lib.GetQualifier(Entry);
      if (Q) {
        Id = *static_cast<uint32_t*>(Q);
        Lib.Free(Q);
      }
    }
    acl_permset_t Perms;
    Lib.GetPermset(Entry, &Perms);
    uint32_t Bits = 0;
    if (Lib.GetPerm(Perms, ACL_READ) == 1) Bits |= C_AclRead;
    if (Lib.GetPerm(Perms, ACL_WRITE) == 1) Bits |= C_AclWrite;
    if (Lib.GetPerm(Perms, ACL_EXECUTE) == 1) Bits |= C_AclExecute;
    Map[{Tag, Id}] = Bits;
  }
  Lib.Free(Acl);
  return Map;
}

// Owner, group and other become the well-known SIDs S-1-3-0, S-1-3-1 and S-1-1-0, so they stay
// distinct from named entries. The default branch is for ACL_GROUP; ReadAcl has already dropped
// the mask.
TNTSid SidOfKey(const TAclKey& Key) {
  switch (Key.first) {
    case ACL_USER_OBJ: return MakeSid(3, {0});
    case ACL_GROUP_OBJ: return MakeSid(3, {1});
    case ACL_OTHER: return MakeSid(1, {0});
    case ACL_USER: return UserSid(Key.second);
    default: return GroupSid(Key.second);
  }
}

// The ACL entry a SID stands for on a file of that owner and group.
TAclKey KeyOfSid(const TNTSid& Sid, const struct stat& St) {
  if (!IsValidSid(Sid)) RaiseCode(EINVAL);
  const uint64_t A = SidAuthority(Sid);
  const std::vector<uint32_t> S = SidSubAuthorities(Sid);
  auto Is = [&](uint64_t Authority, std::vector<uint32_t> Subs) { return A == Authority && S == Subs; };
  // The file's own owner and group must land on the unnamed entries: on a file owned by uid 1000,
  // S-1-22-1-1000 gives ACL_USER_OBJ, while uid 1001 gives a named ACL_USER entry.
  auto User = [&](uint32_t Uid) { return Uid == St.st_uid ? TAclKey{ACL_USER_OBJ, 0} : TAclKey{ACL_USER, Uid}; };
  auto Group = [&](uint32_t Gid) { return Gid == St.st_gid ? TAclKey{ACL_GROUP_OBJ, 0} : TAclKey{ACL_GROUP, Gid}; };
  if (Is(3, {0})) return {ACL_USER_OBJ, 0};
  if (Is(3, {1})) return {ACL_GROUP_OBJ, 0};
  if (Is(1, {0})) return {ACL_OTHER, 0};
  // The local system account stands for root here, as the Administrators group below stands for
  // gid 0.
  if (Is(5, {18})) return User(0);
  if (A == 22 && S.size() == 2 && S[0] == 1) return User(S[1]);
  if (A == 22 && S.size() == 2 && S[0] == 2) return Group(S[1]);
  if (Is(5, {32, 544})) return Group(0);
  // Authenticated Users and Users have no fixed gid. The SID is turned into a name and the name
  // back into a SID of this system, whose second subauthority is used as the gid.
  if (Is(5, {11}) || Is(5, {32, 545})) {
    std::string Name, Domain;
    if (!LookupAccountSidLocal(Sid, Name, Domain)) RaiseCode(C_NTNoneMapped);
    TNTSid Unix;
    if (!LookupAccountNameLocal(GetFullName(Domain, Name), Unix, Domain)) RaiseCode(C_NTNoneMapped);
    return Group(SidSubAuthorities(Unix)[1]);
  }
  // No user or group of this system stands for the SID.
  RaiseCode(C_NTNoneMapped);
}

// Builds an ACL in memory that the caller must release with Lib.Free. The map has to hold the
// owner, group and other entries, or the validity check raises EINVAL.
acl_t BuildAcl(const TAclMap& Map) {
  TNTAclLibrary& Lib = TNTAclLibrary::Instance();
  // The extra slot leaves room for the mask that CalcMask may add.
  acl_t Acl = Lib.Init(static_cast<int>(Map.size()) + 1);
  if (!Acl) RaiseErrno();
  bool Named = false;
  for (const auto& [Key, Bits] : Map) {
    acl_entry_t Entry;
    // Takes the address of Acl because adding an entry may move the ACL to new storage. On failure
    // errno is saved first, since freeing may overwrite it.
    if (Lib.CreateEntry(&Acl, &Entry) != 0) {
      const int Saved = errno;
      Lib.Free(Acl);
      RaiseCode(static_cast<uint32_t>(Saved));
    }
    Lib.SetTagType(Entry, Key.first);
    if (Key.first == ACL_USER || Key.first == ACL_GROUP) {
      Named = true;
      const uint32_t Id = Key.second;
      Lib.SetQualifier(Entry, &Id);
    }
    acl_permset_t Perms;
    Lib.GetPermset(Entry, &Perms);
    Lib.ClearPerms(Perms);
    if (Bits & C_AclRead) Lib.AddPerm(Perms, ACL_READ);
    if (Bits & C_AclWrite) Lib.AddPerm(Perms, ACL_WRITE);
    if (Bits & C_AclExecute) Lib.AddPerm(Perms, ACL_EXECUTE);
    Lib.SetPermset(Entry, Perms);
  }
  // Only an ACL with named entries needs a mask; a minimal one stays the mode bits.
  if (Named) Lib.CalcMask(&Acl);
  if (Lib.Valid(Acl) != 0) {
    Lib.Free(Acl);
    RaiseCode(EINVAL);
  }
  return Acl;
}

// Builds and validates the ACL before the file is touched, and replaces the file's whole ACL of
// that type rather than merging into it.
void WriteAcl(const std::string& Path, acl_type_t Type, const TAclMap& Map) {
  TNTAclLibrary& Lib = TNTAclLibrary::Instance();
  acl_t Acl = BuildAcl(Map);
  const int Rc = Lib.SetFile(Path.c_str(), Type, Acl);
  const int Saved = errno;
  Lib.Free(Acl);
  if (Rc != 0) RaiseCode(static_cast<uint32_t>(Saved));
}

}  // namespace

// ---- Conversions --------------------------------------------------------------------------------

uint8_t AceFlagsToByte(const TAceFlags& Flags, TAceType AceType) {
  // The audit outcome lives in the entry's type, not in its flags, and is merged in here: object
  // and container inheritance on an actAuditFull entry give 0x01 | 0x02 | 0x40 | 0x80 = 0xC3.
  uint8_t B = 0;
  if (Flags.Contains(acfObjInherit)) B |= C_ObjectInheritAce;
  if (Flags.Contains(acfContainer)) B |= C_ContainerInheritAce;
  if (Flags.Contains(acfNoPropagate)) B |= C_NoPropagateInheritAce;
  if (Flags.Contains(acfInheritOnly)) B |= C_InheritOnlyAce;
  if (Flags.Contains(acfInherited)) B |= C_InheritedAce;
  if (AceType == actAuditSuccess || AceType == actAuditFull) B |= C_SuccessfulAccessAce;
  if (AceType == actAuditFailure || AceType == actAuditFull) B |= C_FailedAccessAce;
  return B;
}

// Reads back only the five inheritance bits; DWORDToAceType interprets the two audit bits.
TAceFlags DWORDToAceFlags(uint32_t FlagsByte) {
  TAceFlags F;
  if (FlagsByte & C_ObjectInheritAce) F.Include(acfObjInherit);
  if (FlagsByte & C_ContainerInheritAce) F.Include(acfContainer);
  if (FlagsByte & C_NoPropagateInheritAce) F.Include(acfNoPropagate);
  if (FlagsByte & C_InheritOnlyAce) F.Include(acfInheritOnly);
  if (FlagsByte & C_InheritedAce) F.Include(acfInherited);
  return F;
}

// ACE type 1 is a denial and 2 an audit entry, whose flag bits then select the kind: 0x40 alone is
// success, 0x80 alone failure, 0xC0 both.
TAceType DWORDToAceType(uint32_t FlagsByte, uint32_t AceType) {
  if (AceType == 1) return actAccessDenied;
  if (AceType == 2) {
    const bool Success = FlagsByte & C_SuccessfulAccessAce, Failure = FlagsByte & C_FailedAccessAce;
    if (Success && Failure) return actAuditFull;
    if (Success) return actAuditSuccess;
    if (Failure) return actAuditFailure;
  }
  return actAccessAllowed;
}

// Orders entries as Windows expects a DACL: explicit before inherited, denials before grants
// within each group, then by FIndex. An explicit grant therefore still precedes an inherited
// denial.
int ACECompareFunction(const TAccessItem* A, const TAccessItem* B) {
  const bool IA = A->FFlags.Contains(acfInherited), IB = B->FFlags.Contains(acfInherited);
  if (IA != IB) return IA ? 1 : -1;
  const bool DA = A->FAceType == actAccessDenied, DB = B->FAceType == actAccessDenied;
  if (DA != DB) return DA ? -1 : 1;
  return A->FIndex < B->FIndex ? -1 : A->FIndex > B->FIndex ? 1 : 0;
}

// ---- Entries --------------------------------------------------------------------------------------

TAccessList& TAccessItem::List() const { return *static_cast<TAccessList*>(FOwner); }

namespace {
// The field must hold the new value before the write, because WriteToDisk rebuilds the DACL from
// the items. If the write throws, the old value comes back. While the list is in an update batch
// the write does nothing, so a failure appears only at the closing EndUpdate and is not undone
// here.
template <typename T>
void SetAndWrite(TAccessItem& Item, T& Field, const T& Value, TAccessList& List) {
  if (Field == Value) return;
  const T Old = Field;
  Field = Value;
  try {
    List.WriteToDisk();
  } catch (...) {
    Field = Old;
    throw;
  }
  (void)Item;
}
}  // namespace

void TAccessItem::SetUserName(const std::string& Value) { SetAndWrite(*this, FUserName, Value, List()); }
void TAccessItem::SetMask(uint32_t Value) { SetAndWrite(*this, FMask, Value, List()); }
void TAccessItem::SetFlags(const TAceFlags& Value) { SetAndWrite(*this, FFlags, Value, List()); }
void TAccessItem::SetAceType(TAceType Value) {
  // The type is checked before the field changes, so a kind the list does not take leaves the item
  // as it was.
  if (Value != FAceType && !List().TakesType(Value))
    RaiseException(C_InvalidAceType, C_NTInvalidParameterCode);
  SetAndWrite(*this, FAceType, Value, List());
}

// The position is looked up on each call rather than taken from FIndex. The second entry of an
// object named X gives X.AccessList[1]; an item not found in its list gives -1.
std::string TAccessItem::GetNamePath() const {
  const TDesignList& Owner = *FOwner;
  int Position = -1;
  for (int I = 0; I < Owner.GetCount(); ++I)
    if (Owner.GetItem(I) == this) Position = I;
  return List().GetNamePath() + "[" + std::to_string(Position) + "]";
}

// ---- Lists ----------------------------------------------------------------------------------------

std::string TAccessControlList::GetNamePath() const { return GetOwner()->FName + ".AccessList"; }
std::string TAuditList::GetNamePath() const { return GetOwner()->FName + ".SystemAudit"; }

// Fills the item completely before the write, which reads it through the list. If the write fails
// the item is taken out and deleted, so the caller gets either a listed item or an exception.
TAccessItem* TAccessList::Add(const std::string& UserName, uint32_t Mask, const TAceFlags& Flags,
                              TAceType AceType) {
  auto* Item = new TAccessItem(this);
  Item->FUserName = UserName;
  Item->FMask = Mask;
  Item->FFlags = Flags;
  Item->FAceType = AceType;
  Item->FIndex = AddItem(Item);
  try {
    WriteToDisk();
  } catch (...) {
    // The object was not changed: neither is the list.
    const auto It = std::find(FList.begin(), FList.end(), Item);
    if (It != FList.end()) FList.erase(It);
    delete Item;
    throw;
  }
  return Item;
}

// Widens an existing grant of the same account where one fits, and otherwise adds a new entry.
// Accounts are compared by SID, so two spellings of one name match.
TAccessItem* TAccessList::Grant(const std::string& UserName, uint32_t Mask, const TAceFlags& Flags) {
  std::string Domain;
  const TNTSid Wanted = AllocSID(GetOwner()->GetMachineName(), UserName, Domain);
  if (Wanted.empty()) CreateException();
  for (int I = 0; I < GetCount(); ++I) {
    TAccessItem* Item = GetItem(I);
    if (Item->FAceType != actAccessAllowed) continue;
    // An entry that only passes rights on must not take in a grant on the object itself (nor
    // the other way round): its rights would change where they apply.
    if (Item->FFlags.Contains(acfInheritOnly) != Flags.Contains(acfInheritOnly)) continue;
    // A name that cannot be resolved gives an empty SID, which never matches because Wanted is
    // known to be non-empty.
    const TNTSid Sid = AllocSID(GetOwner()->GetMachineName(), Item->FUserName, Domain);
    if (Sid != Wanted) continue;
    const uint32_t OldMask = Item->FMask;
    const TAceFlags OldFlags = Item->FFlags;
    // Nothing is written when the entry already covers the request: old mask 5 with a grant of 4
    // stays 5.
    if ((OldMask | Mask) == OldMask && (OldFlags + Flags) == OldFlags) return Item;
    // The batch turns the change of mask and flags into one write. Inside an outer batch EndUpdate
    // writes nothing yet, and the outermost EndUpdate does it.
    BeginUpdate();
    Item->FMask = OldMask | Mask;
    Item->FFlags = OldFlags + Flags;
    try {
      EndUpdate();
    } catch (...) {
      Item->FMask = OldMask;
      Item->FFlags = OldFlags;
      throw;
    }
    return Item;
  }
  return Add(UserName, Mask, Flags, actAccessAllowed);
}

// The entry leaves the list first, since the write takes the list as the complete new content.
void TAccessList::Delete(int Index) {
  TDesignList::Delete(Index);
  WriteToDisk();
}

// On an access list outside a batch or a load this writes an empty DACL, which in amWinNT mode
// leaves owner, group and other without rights.
void TAccessList::Clear() {
  TDesignList::Clear();
  WriteToDisk();
}

// Only the call that takes the count from 1 to 0 writes; going from 2 to 1 does not, and a surplus
// call stays at 0 without writing. The count must drop before WriteToDisk, which skips its work
// while it is above zero.
int TAccessList::EndUpdate() {
  const int Was = FUpdating;
  --FUpdating;
  if (FUpdating < 0) FUpdating = 0;
  if (Was == 1) WriteToDisk();
  return FUpdating;
}

// Rejects an unsuitable type before an item is created. GetAccessList also loads its entries
// through here.
TAccessItem* TAccessControlList::Add(const std::string& UserName, uint32_t Mask,
                                     const TAceFlags& Flags, TAceType AceType) {
  if (!TakesType(AceType)) RaiseException(C_InvalidAceType, C_NTInvalidParameterCode);
  return TAccessList::Add(UserName, Mask, Flags, AceType);
}

// DoNotPerformAPI holds back writes while GetAccessList fills the list from the object; FUpdating
// holds them back during a batch.
void TAccessControlList::WriteToDisk() {
  if (!DoNotPerformAPI && FUpdating == 0) GetOwner()->SetAccessControlList();
}

void TAccessControlList::Refresh() { GetOwner()->GetAccessList(); }

TAccessItem* TAuditList::Add(const std::string& UserName, uint32_t Mask, const TAceFlags& Flags,
                             TAceType AceType) {
  if (!TakesType(AceType)) RaiseException(C_InvalidAceType, C_NTInvalidParameterCode);
  return TAccessList::Add(UserName, Mask, Flags, AceType);
}

// Outside a load or a batch this reaches SetSystemLists, which as defined here raises, so
// TAccessList::Add takes the new audit entry out again.
void TAuditList::WriteToDisk() {
  if (!DoNotPerformAPI && FUpdating == 0) GetOwner()->SetSystemLists();
}

void TAuditList::Refresh() { GetOwner()->SystemAudit(); }

// ---- Object security ----------------------------------------------------------------------------

TNTAbstractSecurity::TNTAbstractSecurity()
    : FAccessList(std::make_unique<TAccessControlList>(this)),
      FSystemAudit(std::make_unique<TAuditList>(this)) {}

TNTAbstractSecurity::~TNTAbstractSecurity() = default;

std::string TNTAbstractSecurity::CreateObjectName(const std::string& MachineName,
                                                  const std::string& ObjectName) {
  return MachineName.empty() ? ObjectName : MachineName + "\\" + ObjectName;
}

// Despite their names, both members hold whole security descriptors, not SIDs.
void TNTAbstractSecurity::ClearAllocatedMemory() {
  RelativeSID.reset();
  AbsoluteSID.reset();
}

void TNTAbstractSecurity::GetObjectSecurityDescriptor(uint32_t Bits) {
  if (FAccessMode == amWinNT) GetObjectSecurityDescriptorNT(Bits);
  else GetObjectSecurityDescriptor95(Bits);
}

void TNTAbstractSecurity::SetObjectSecurityDescriptor(uint32_t Bits) {
  if (FAccessMode == amWinNT) SetObjectSecurityDescriptorNT(Bits);
  else SetObjectSecurityDescriptor95(Bits);
}

// Makes RelativeSID a copy of AbsoluteSID, or null when there is none. Run it after each edit of
// AbsoluteSID, because GetAccessList reads the relative copy.
void TNTAbstractSecurity::MakeRelativeSD() {
  RelativeSID.reset();
  if (AbsoluteSID) RelativeSID = std::make_unique<TNTSecurityDescriptor>(*AbsoluteSID);
}

// Replaces the AbsoluteSID object, so pointers or references into the former one are no longer
// valid. Without a relative copy it leaves AbsoluteSID alone.
void TNTAbstractSecurity::MakeAbsoluteSD() {
  if (!RelativeSID) return;
  AbsoluteSID = std::make_unique<TNTSecurityDescriptor>(*RelativeSID);
}

// Fills in owner and group whatever Bits says, but reads the ACLs only when the DACL is asked for.
// The result is stored at the end, so after a failure both copies are empty rather than half
// filled.
void TNTAbstractSecurity::GetObjectSecurityDescriptorNT(uint32_t Bits) {
  ClearAllocatedMemory();
  const std::string Path = ObjectPath();
  struct stat St{};
  Stat(Path, St);
  auto SD = std::make_unique<TNTSecurityDescriptor>();
  SD->Owner = UserSid(St.st_uid);
  SD->Group = GroupSid(St.st_gid);
  if (Bits & C_DaclSecurityInformation) {
    SD->DaclPresent = true;
    const TAclMap Access = ReadAcl(Path, ACL_TYPE_ACCESS);
    const TAclMap Default = S_ISDIR(St.st_mode) ? ReadAcl(Path, ACL_TYPE_DEFAULT) : TAclMap{};
    const uint8_t Inherit = C_ObjectInheritAce | C_ContainerInheritAce;
    // Access entries in the ACL's order; an equal default entry makes them one inheritable
    // entry, any other default entry follows as inherit-only.
    for (const auto& [Key, Bits2] : Access) {
      // On a directory with rights 7 for the owner in both ACLs this gives one ACE with flags
      // 0x03. If the default entry has 5 instead, the access ACE gets flags 0 and the loop below
      // adds a second one with flags 0x0B and rights 5.
      const auto D = Default.find(Key);
      const bool Same = D != Default.end() && D->second == Bits2;
      SD->Dacl.push_back({0, static_cast<uint8_t>(Same ? Inherit : 0), Bits2, SidOfKey(Key)});
    }
    for (const auto& [Key, Bits2] : Default) {
      const auto A = Access.find(Key);
      if (A != Access.end() && A->second == Bits2) continue;
      SD->Dacl.push_back({0, static_cast<uint8_t>(Inherit | C_InheritOnlyAce), Bits2, SidOfKey(Key)});
    }
  }
  AbsoluteSID = std::move(SD);
  MakeRelativeSD();
}

// Applies the DACL, the owner or both, as Bits selects. AbsoluteSID is the source: the first step
// overwrites RelativeSID, so edits made only there are lost.
void TNTAbstractSecurity::SetObjectSecurityDescriptorNT(uint32_t Bits) {
  MakeRelativeSD();
  MakeAbsoluteSD();
  if (!AbsoluteSID) return;
  if (Bits & C_SaclSecurityInformation) RaiseNotSupported();
  const std::string Path = ObjectPath();
  struct stat St{};
  Stat(Path, St);
  if (Bits & C_DaclSecurityInformation) {
    // A missing (null) DACL would let everyone in.
    if (!AbsoluteSID->DaclPresent) RaiseCode(EPERM);
    const bool IsDir = S_ISDIR(St.st_mode);
    TAclMap Access, Default;
    // Both maps are completed before anything is written, so a denial or an account without a
    // local counterpart raises with the ACLs untouched.
    for (const TNTAce& Ace : AbsoluteSID->Dacl) {
      if (Ace.AceType == 1) RaiseCode(EOPNOTSUPP);  // POSIX ACLs deny nothing
      if (Ace.AceType != 0) continue;
      // Several ACEs may map to one key, such as S-1-3-0 and the owner's own SID; their rights are
      // joined by the |= below.
      const TAclKey Key = KeyOfSid(Ace.Sid, St);
      const bool Inherits = Ace.AceFlags & (C_ObjectInheritAce | C_ContainerInheritAce);
      const bool OnlyInherits = Inherits && (Ace.AceFlags & C_InheritOnlyAce);
      const uint32_t Rights = Ace.Mask & (C_AclRead | C_AclWrite | C_AclExecute);
      // An inherit-only entry gives nothing on the object itself (on a file, nothing at all).
      if (!OnlyInherits) Access[Key] |= Rights;
      // Undoes the merging done on reading: flags 0x03 put the rights into both maps, 0x0B into
      // the default ACL only.
      if (IsDir && Inherits) Default[Key] |= Rights;
    }
    // A valid ACL needs these three entries. try_emplace keeps those the DACL supplied and gives
    // the missing ones no rights.
    for (acl_tag_t Tag : {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER}) Access.try_emplace({Tag, 0}, 0);
    if (!Default.empty()) {
      // A default ACL needs its owner, group and other entries: missing ones follow the
      // access ACL, as setfacl does.
      for (acl_tag_t Tag : {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER})
        Default.try_emplace({Tag, 0}, Access[{Tag, 0}]);
      WriteAcl(Path, ACL_TYPE_DEFAULT, Default);
    } else if (IsDir) {
      // Without inheritable entries an old default ACL must go, or new files in the directory
      // would still receive it. ENOTSUP and ENODATA only mean that there was none.
      errno = 0;
      if (TNTAclLibrary::Instance().DeleteDefFile(Path.c_str()) != 0 && errno != ENOTSUP &&
          errno != ENODATA)
        RaiseErrno();
    }
    WriteAcl(Path, ACL_TYPE_ACCESS, Access);
  }
  if (Bits & C_OwnerSecurityInformation) {
    // An owner SID that maps to the current owner, S-1-3-0 included, keeps the present uid.
    const TAclKey Key = KeyOfSid(AbsoluteSID->Owner, St);
    uid_t Uid;
    if (Key.first == ACL_USER_OBJ) Uid = St.st_uid;
    else if (Key.first == ACL_USER) Uid = Key.second;
    else RaiseCode(EINVAL);  // only a user owns a file
    // A gid of -1 tells chown to leave the group as it is.
    if (::chown(Path.c_str(), Uid, static_cast<gid_t>(-1)) != 0) RaiseErrno();
  }
}

// Returns the owner as a full account name. Errors reach the caller only when IsRunTime() holds;
// otherwise the result is an empty string.
std::string TNTAbstractSecurity::ObjectOwner() {
  try {
    GetObjectSecurityDescriptor(C_OwnerSecurityInformation);
    if (!AbsoluteSID) return "";
    std::string Name, Domain;
    if (!GetAccountNameBySid(GetMachineName(), AbsoluteSID->Owner, Name, Domain)) CreateException();
    return GetFullName(ValidateDomainName(GetMachineName(), Domain), Name);
  } catch (...) {
    if (IsRunTime()) throw;
    return "";
  }
}

void TNTAbstractSecurity::SetObjectOwner(const std::string& AccountName) {
  if (!IsPrivilegeEnabled("SeTakeOwnershipPrivilege")) EnablePrivilege("SeTakeOwnershipPrivilege");
  ClearAllocatedMemory();
  std::string Domain;
  const TNTSid Sid = AllocSID(GetMachineName(), AccountName, Domain);
  if (Sid.empty()) CreateException();
  // This descriptor carries an owner and no DACL, so it must be applied with the owner bit alone;
  // with the DACL bit the write would raise EPERM.
  AbsoluteSID = std::make_unique<TNTSecurityDescriptor>();
  AbsoluteSID->Owner = Sid;
  MakeRelativeSD();
  SetObjectSecurityDescriptor(C_OwnerSecurityInformation);
}

void TNTAbstractSecurity::TakeOwnerShip() {
  EnablePrivilege("SeTakeOwnershipPrivilege");
  SetObjectOwner(GetLogonUserName());
}

// Reloads the list from the object and returns it; the object keeps ownership. On failure it
// rethrows at run time and otherwise returns null.
TAccessControlList* TNTAbstractSecurity::GetAccessList() {
  TAccessControlList& List = *FAccessList;
  // Without this, Clear would write an empty DACL to the object before it has been read, and each
  // Add would write a partial one. Both ways out must reset it, or later edits would never be
  // written.
  List.DoNotPerformAPI = true;
  try {
    List.Clear();
    GetObjectSecurityDescriptor(C_DaclSecurityInformation);
    if (RelativeSID && RelativeSID->DaclPresent) {
      for (const TNTAce& Ace : RelativeSID->Dacl) {
        const TAceFlags Flags = DWORDToAceFlags(Ace.AceFlags);
        const TAceType Type = DWORDToAceType(Ace.AceFlags, Ace.AceType);
        uint32_t Mask;
        if (Type == actAccessAllowed) Mask = DWORDToAccessAllowedMasks(Ace.Mask);
        else if (Type == actAccessDenied) Mask = DWORDToAccessDeniedMasks(Ace.Mask);
        else RaiseException(C_InvalidAceType, C_NTInvalidParameterCode);
        std::string Name, Domain;
        if (!GetAccountNameBySid(GetMachineName(), Ace.Sid, Name, Domain)) CreateException();
        List.Add(GetFullName(ValidateDomainName(GetMachineName(), Domain), Name), Mask, Flags, Type);
      }
    }
  } catch (...) {
    List.DoNotPerformAPI = false;
    if (IsRunTime()) throw;
    return nullptr;
  }
  List.DoNotPerformAPI = false;
  return &List;
}

// Replaces the object's DACL with the content of the list. The descriptor is read afresh first,
// which discards whatever the two copies held.
void TNTAbstractSecurity::SetAccessControlList() {
  GetObjectSecurityDescriptor(C_DaclSecurityInformation);
  if (!AbsoluteSID) return;
  std::vector<TAccessItem*> Sorted;
  for (int I = 0; I < FAccessList->GetCount(); ++I) Sorted.push_back(FAccessList->GetItem(I));
  // Sorts a copy of the pointers, so the order and positions in the list itself stay as they are.
  std::stable_sort(Sorted.begin(), Sorted.end(), [](const TAccessItem* A, const TAccessItem* B) {
    return ACECompareFunction(A, B) < 0;
  });
  // Collected apart from the descriptor, so a name that does not resolve raises before the DACL is
  // replaced or written.
  std::vector<TNTAce> Dacl;
  for (const TAccessItem* Item : Sorted) {
    std::string Domain;
    TNTSid Sid = AllocSID(GetMachineName(), Item->FUserName, Domain);
    if (Sid.empty()) CreateException();
    const bool Denied = Item->FAceType == actAccessDenied;
    Dacl.push_back({static_cast<uint8_t>(Denied ? 1 : 0), AceFlagsToByte(Item->FFlags, Item->FAceType),
                    Denied ? DeniedAccessMasksToDWORD(Item->FMask) : AllowedAccessMasksToDWORD(Item->FMask),
                    std::move(Sid)});
  }
  AbsoluteSID->Dacl = std::move(Dacl);
  AbsoluteSID->DaclPresent = true;
  MakeRelativeSD();
  MakeAbsoluteSD();
  SetObjectSecurityDescriptor(C_DaclSecurityInformation);
}

// Empties the audit list and returns it without reading the object. Writing is held back because
// Clear would otherwise end in SetSystemLists and raise.
TAuditList* TNTAbstractSecurity::SystemAudit() {
  FSystemAudit->DoNotPerformAPI = true;
  FSystemAudit->Clear();
  FSystemAudit->DoNotPerformAPI = false;
  return FSystemAudit.get();
}

void TNTAbstractSecurity::SetSystemLists() { RaiseNotSupported(); }

// In amWinNT mode a successful read marks the DACL as present, so false can only come from a
// failed read outside run time.
bool TNTAbstractSecurity::ControlAccess() {
  try {
    GetObjectSecurityDescriptor(C_DaclSecurityInformation);
    return AbsoluteSID && AbsoluteSID->DaclPresent;
  } catch (...) {
    if (IsRunTime()) throw;
    return false;
  }
}

// Access control cannot be switched off: false raises EPERM before anything is read.
void TNTAbstractSecurity::SetControlAccess(bool Value) {
  if (!Value) RaiseCode(EPERM);
  if (ControlAccess()) return;  // an ACL is always there: nothing changes
  GetObjectSecurityDescriptor(C_DaclSecurityInformation);
  if (!AbsoluteSID) return;
  // An empty list grants nobody anything: owner, group and other keep no rights.
  AbsoluteSID->Dacl.clear();
  AbsoluteSID->DaclPresent = true;
  MakeRelativeSD();
  MakeAbsoluteSD();
  SetObjectSecurityDescriptor(C_DaclSecurityInformation);
}

// Refuses with EPERM and leaves the descriptor and the object unchanged.
void TNTAbstractSecurity::InitializeEveryOneSD() { RaiseCode(EPERM); }
