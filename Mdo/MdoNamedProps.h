#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"

class TMdoAbstractStore {
 public:
  virtual ~TMdoAbstractStore() = default;
};
class TMdoAbstractFolder {
 public:
  virtual ~TMdoAbstractFolder() = default;
};

enum TeMdoNamedPropIndex : uint8_t {
  NP_FLAG_TEXT,
  NP_FLAG_DUE_TIME,
  NP_FLAG_OVERDUE,
  NP_REMOTE_DELETE,
  NP_REMOTE_DOWNLOAD,
  NP_EMAIL1_ADDRTYPE,
  NP_EMAIL1_ADDRESS,
  NP_EMAIL1_DISPLAY_NAME,
  NP_EMAIL1_ENTRYID,
  NP_EMAIL2_ADDRTYPE,
  NP_EMAIL2_ADDRESS,
  NP_EMAIL2_DISPLAY_NAME,
  NP_EMAIL2_ENTRYID,
  NP_EMAIL3_ADDRTYPE,
  NP_EMAIL3_ADDRESS,
  NP_EMAIL3_DISPLAY_NAME,
  NP_EMAIL3_ENTRYID,
  NP_HIDEATTACHMENTS,
  NP_KEYWORDS,
  NP_KEP_ACTIVE,
  NP_KEP_KEEP,
  NP_KEP_TODO,
  NP_KEP_NOTE,
  NP_KEP_DOLATER_DATETIME,
  NP_KEP_STORE_GUID,
  NP_PROP_COUNT
};

extern const GUID C_OleGuid_62008;      // PSETID_Common
extern const GUID C_OleGuid_62004;      // PSETID_Address
extern const GUID C_PsPublicStrings;    // PS_PUBLIC_STRINGS
extern const GUID C_KepNamedPropGuid;   // the program's own property set

class TMdoNamedPropDef {
 public:
  TMdoNamedPropDef(TeMdoNamedPropIndex Index, const GUID& Set, const std::u16string& Name, ULONG Type, bool Mine);
  TMdoNamedPropDef(TeMdoNamedPropIndex Index, const GUID& Set, int32_t Id, ULONG Type, bool Mine);
  const MAPINAMEID& GetMapiDefPointer() const { return FMapiDef; }

  TeMdoNamedPropIndex FPropIndex;
  GUID FGuid;
  std::u16string FName;  // the name, or the id in decimal
  ULONG FPropType;
  bool FIsMyProp;
  MAPINAMEID FMapiDef;
};

// The 25 definitions, held by the session.
class TMdoNamedPropDefs {
 public:
  TMdoNamedPropDefs();
  void AddPropDef(std::unique_ptr<TMdoNamedPropDef> Def);
  const TMdoNamedPropDef& GetPropDef(TeMdoNamedPropIndex Index) const { return *FPropDefs[Index]; }
  const std::vector<MAPINAMEID>& GetMapiDefs() const { return FMapiDefs; }

 private:
  std::array<std::unique_ptr<TMdoNamedPropDef>, NP_PROP_COUNT> FPropDefs;
  std::vector<MAPINAMEID> FMapiDefs;
};

class TMdoStore;

// The tags of the definitions in one store.
class TMdoNamedProps {
 public:
  explicit TMdoNamedProps(TMdoAbstractStore* Store) : FAbstractStore(Store) {}
  // Resolves the names on the store's IPM subtree (creating missing ones); does nothing when
  // resolved. Raises N04 to N07.
  void Resolve();
  bool Resolved() const { return FResolved; }
  ULONG GetTag(TeMdoNamedPropIndex Index) const;
  ULONG GetTagA(TeMdoNamedPropIndex Index) const;
  ULONG GetTagW(TeMdoNamedPropIndex Index) const;

  TMdoAbstractStore* FAbstractStore;
  bool FResolved = false;
  std::array<ULONG, NP_PROP_COUNT> FTags{};
};
