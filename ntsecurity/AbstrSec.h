#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumSet.h"
#include "ntsecurity/DsgnList.h"
#include "ntsecurity/NTCommon.h"
#include "ntsecurity/NTException.h"

// Access-control entry lists and the object-security base.
//
// An object's DACL is its POSIX ACL: the access ACL, and on a folder the default ACL as well.
// Entries name their account by text (NTCommon's names): the owner entry reads as CREATOR
// OWNER, the owning group as CREATOR GROUP, the other entry as Everyone, named users and groups
// by their names; the mask is derived when the ACL is written and never read as an entry.
// On a folder an entry with acfObjInherit or acfContainer also stands in the default ACL, and
// with acfInheritOnly only there; an entry that stands in both ACLs with the same rights reads
// as one entry with [acfObjInherit, acfContainer]. A file has no default ACL: the inheritance
// flags of its entries are kept in the list but mean nothing on the file.
// Rights are the ACL's read, write and execute: each object class translates its own notation
// (file or key rights) to those and back. Nothing here opens an object to everyone: a null DACL
// is never written, and deny entries (which POSIX ACLs do not have) are refused.

enum TAceFlag : uint8_t { acfObjInherit, acfContainer, acfInheritOnly, acfNoPropagate, acfInherited };
using TAceFlags = TLumSet<TAceFlag, 5>;
enum TAceType : uint8_t { actAccessAllowed, actAccessDenied, actAuditSuccess, actAuditFailure, actAuditFull };
enum TAccessMode : uint8_t { amWin95, amWinNT };

// The ACE header's flags byte of the flags and type.
uint8_t AceFlagsToByte(const TAceFlags& Flags, TAceType AceType);
TAceFlags DWORDToAceFlags(uint32_t FlagsByte);
TAceType DWORDToAceType(uint32_t FlagsByte, uint32_t AceType);

// The security-information bits.
constexpr uint32_t C_OwnerSecurityInformation = 1, C_DaclSecurityInformation = 4,
                   C_SaclSecurityInformation = 8;
// The rights of an ACL entry (the "system mask" of the object classes).
constexpr uint32_t C_AclRead = 4, C_AclWrite = 2, C_AclExecute = 1;

class TAccessList;
class TNTAbstractSecurity;

class TAccessItem : public TDesignItem {
 public:
  explicit TAccessItem(TDesignList* Owner) : TDesignItem(Owner) {}
  const std::string& UserName() const { return FUserName; }
  uint32_t Mask() const { return FMask; }
  const TAceFlags& Flags() const { return FFlags; }
  TAceType AceType() const { return FAceType; }
  // Each setter stores a changed value and writes the list at once; when the write fails the
  // old value is put back and the error passes on.
  void SetUserName(const std::string& Value);
  void SetMask(uint32_t Value);
  void SetFlags(const TAceFlags& Value);
  // A type the list does not take (an audit type in a DACL) is refused with "Invalid AceType
  // parameter"; the old type stays.
  void SetAceType(TAceType Value);
  // The list's name path and "[<position>]".
  std::string GetNamePath() const;

  uint32_t FMask = 0;
  TAceFlags FFlags;
  std::string FUserName;
  TAceType FAceType = actAccessAllowed;

 private:
  TAccessList& List() const;
};

// A list of entries that writes itself to its object whenever it changes, unless it is being
// filled from the object (DoNotPerformAPI) or an update bracket is open.
class TAccessList : public TDesignList {
 public:
  explicit TAccessList(TNTAbstractSecurity* Owner) : TDesignList(Owner) {}
  TAccessItem* GetItem(int Index) const { return static_cast<TAccessItem*>(TDesignList::GetItem(Index)); }
  TNTAbstractSecurity* GetOwner() const { return static_cast<TNTAbstractSecurity*>(FOwner); }

  // Appends the entry and writes the list. When the write fails the entry is taken out again,
  // so list and object keep agreeing, and the error passes on.
  virtual TAccessItem* Add(const std::string& UserName, uint32_t Mask, const TAceFlags& Flags,
                           TAceType AceType);
  // The command mode's grant: an allowed entry for the same account (same SID, and inherit-only
  // as the grant is or is not) takes the rights and flags in, else a new entry is added; one
  // write. A failed write puts the entry's
  // old rights and flags back (or takes the new entry out).
  TAccessItem* Grant(const std::string& UserName, uint32_t Mask, const TAceFlags& Flags);
  void Delete(int Index) override;
  void Clear() override;
  int BeginUpdate() { return ++FUpdating; }
  int EndUpdate();
  virtual void WriteToDisk() = 0;
  // Whether the list takes entries of this type.
  virtual bool TakesType(TAceType AceType) const = 0;
  // "<owner's name>.AccessList" or ".SystemAudit"; empty for the base list.
  virtual std::string GetNamePath() const { return ""; }

  bool DoNotPerformAPI = false;
  int32_t FUpdating = 0;
};

class TAccessControlList : public TAccessList {
 public:
  using TAccessList::TAccessList;
  TAccessItem* Add(const std::string& UserName, uint32_t Mask, const TAceFlags& Flags,
                   TAceType AceType) override;
  void WriteToDisk() override;
  void Refresh() override;
  bool TakesType(TAceType AceType) const override {
    return AceType == actAccessAllowed || AceType == actAccessDenied;
  }
  std::string GetNamePath() const override;
};

class TAuditList : public TAccessList {
 public:
  using TAccessList::TAccessList;
  TAccessItem* Add(const std::string& UserName, uint32_t Mask, const TAceFlags& Flags,
                   TAceType AceType) override;
  void WriteToDisk() override;
  void Refresh() override;
  bool TakesType(TAceType AceType) const override { return AceType >= actAuditSuccess; }
  std::string GetNamePath() const override;
};

// Explicit entries before inherited ones, denials before grants, then the order of addition.
int ACECompareFunction(const TAccessItem* A, const TAccessItem* B);

// One ACE of a held descriptor: type 0 allowed, 1 denied, 2 audit; the ACE header's flags
// byte; the ACL rights; the SID.
struct TNTAce {
  uint8_t AceType = 0;
  uint8_t AceFlags = 0;
  uint32_t Mask = 0;
  TNTSid Sid;
  bool operator==(const TNTAce&) const = default;
};
// A security descriptor held as entry lists in memory. The self-relative and absolute forms of
// the design are two copies of it.
struct TNTSecurityDescriptor {
  TNTSid Owner;
  TNTSid Group;
  bool DaclPresent = false;
  std::vector<TNTAce> Dacl;
  bool SaclPresent = false;
  std::vector<TNTAce> Sacl;
  bool operator==(const TNTSecurityDescriptor&) const = default;
};

// The security of one object: owner, DACL and SACL as an account name and two entry lists.
// Reads and writes go to the object's file (ObjectPath) through libacl, stat and chown.
class TNTAbstractSecurity : public TNTPersistent {
 public:
  TNTAbstractSecurity();
  ~TNTAbstractSecurity() override;

  virtual uint32_t GetObjectType() const = 0;
  // The file whose ACL is the object's descriptor; raises ENTException when the object does
  // not exist.
  virtual std::string ObjectPath() const = 0;

  static std::string CreateObjectName(const std::string& MachineName, const std::string& ObjectName);
  const std::string& ObjectName() const { return FObjectName; }

  void ClearAllocatedMemory();
  void GetObjectSecurityDescriptor(uint32_t Bits);
  void SetObjectSecurityDescriptor(uint32_t Bits);
  virtual void GetObjectSecurityDescriptorNT(uint32_t Bits);
  virtual void SetObjectSecurityDescriptorNT(uint32_t Bits);
  virtual void GetObjectSecurityDescriptor95(uint32_t Bits) { GetObjectSecurityDescriptorNT(Bits); }
  virtual void SetObjectSecurityDescriptor95(uint32_t Bits) { SetObjectSecurityDescriptorNT(Bits); }
  void MakeRelativeSD();
  void MakeAbsoluteSD();

  std::string ObjectOwner();
  // Needs SeTakeOwnershipPrivilege (CAP_CHOWN) for another owner than the caller.
  virtual void SetObjectOwner(const std::string& AccountName);
  void TakeOwnerShip();

  // Reads the DACL into the list (written nothing while filling) and answers it.
  TAccessControlList* AccessList() { return GetAccessList(); }
  TAccessControlList* GetAccessList();
  // Writes the list's entries as the object's whole DACL, rebuilt from the object's current
  // descriptor, in ACECompareFunction's order. The file writer refuses deny entries with
  // EOPNOTSUPP before anything is written.
  void SetAccessControlList();
  // Auditing is another mechanism on this platform: the list reads empty and writing it
  // raises "not supported".
  TAuditList* SystemAudit();
  void SetSystemLists();
  bool ControlAccess();
  // Every object has an ACL here, so true changes nothing; false (no DACL, open to everyone)
  // is refused with EPERM.
  void SetControlAccess(bool Value);
  // Would open the object to everyone: refused with EPERM, the held descriptor unchanged.
  void InitializeEveryOneSD();
  uint16_t ControlWord() { return 0; }
  void SetControlWord(uint16_t) { RaiseNotSupported(); }
  void DoAutoPropagate(uint32_t = 12) { RaiseNotSupported(); }

  // The object's notation of rights to the ACL's rights and back, per entry kind.
  virtual uint32_t AllowedAccessMasksToDWORD(uint32_t Mask) const = 0;
  virtual uint32_t DWORDToAccessAllowedMasks(uint32_t Mask) const = 0;
  uint32_t DeniedAccessMasksToDWORD(uint32_t Mask) const { return AllowedAccessMasksToDWORD(Mask); }
  uint32_t DWORDToAccessDeniedMasks(uint32_t Mask) const { return DWORDToAccessAllowedMasks(Mask); }
  uint32_t AuditAccessMasksToDWORD(uint32_t Mask) const { return AllowedAccessMasksToDWORD(Mask); }
  uint32_t DWORDToAccessAuditMasks(uint32_t Mask) const { return DWORDToAccessAllowedMasks(Mask); }

  TAccessMode FAccessMode = amWinNT;
  std::string FObjectName;
  std::unique_ptr<TAccessControlList> FAccessList;
  std::unique_ptr<TAuditList> FSystemAudit;
  std::unique_ptr<TNTSecurityDescriptor> RelativeSID;
  std::unique_ptr<TNTSecurityDescriptor> AbsoluteSID;
  uint32_t RelativeSIDBytesNeeded = 0;
};
