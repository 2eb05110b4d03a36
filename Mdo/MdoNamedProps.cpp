/*
 * Defines the named MAPI properties the program uses and finds out which property tags they have
 * in a given store. TMdoNamedPropDefs builds one shared table of definitions, indexed by
 * TeMdoNamedPropIndex, and hands the same names to MAPI as a list in the same order. Resolve asks
 * a store's IPM subtree folder for the matching ids, joins them with the declared types and keeps
 * the tags per store object. It must succeed before a tag getter is called, since the getters
 * raise an error until then.
 */
#include "Mdo/MdoNamedProps.h"

#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"

const GUID C_OleGuid_62008{0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID C_OleGuid_62004{0x00062004, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID C_PsPublicStrings{0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// MAPI identifies a named property by its set plus a name or number, so changing this value would
// detach the program from properties already stored under it.
const GUID C_KepNamedPropGuid{0x6F562571, 0x7A03, 0x11D4, {0x81, 0x62, 0x00, 0x50, 0x04, 0x87, 0xB7, 0xE9}};

TMdoNamedPropDef::TMdoNamedPropDef(TeMdoNamedPropIndex Index, const GUID& Set, const std::u16string& Name, ULONG Type,
                                   bool Mine)
    : FPropIndex(Index), FGuid(Set), FName(Name), FPropType(Type), FIsMyProp(Mine) {
  FMapiDef.lpguid = Set;
  FMapiDef.ulKind = MNID_STRING;
  FMapiDef.lpwstrName = Name;
}

// For a numeric property the name is only the id as text: 0x8530 gives "34096". MAPI itself gets
// the number through lID, with ulKind telling which of the two forms is used.
TMdoNamedPropDef::TMdoNamedPropDef(TeMdoNamedPropIndex Index, const GUID& Set, int32_t Id, ULONG Type, bool Mine)
    : FPropIndex(Index), FGuid(Set), FPropType(Type), FIsMyProp(Mine) {
  std::string Decimal = std::to_string(Id);
  FName.assign(Decimal.begin(), Decimal.end());
  FMapiDef.lpguid = Set;
  FMapiDef.ulKind = MNID_ID;
  FMapiDef.lID = Id;
}

// The list of names gets its full size at once because AddPropDef stores by index. Each index
// below NP_PROP_COUNT needs a definition here: GetPropDef dereferences its slot without a test,
// and Resolve visits them all.
TMdoNamedPropDefs::TMdoNamedPropDefs() : FMapiDefs(NP_PROP_COUNT) {
  // Numeric properties are never marked as the program's own, so Resolve tolerates a store that
  // cannot supply them.
  auto Id = [&](TeMdoNamedPropIndex I, const GUID& Set, int32_t N, ULONG Type) {
    AddPropDef(std::make_unique<TMdoNamedPropDef>(I, Set, N, Type, false));
  };
  auto Name = [&](TeMdoNamedPropIndex I, const GUID& Set, const char16_t* N, ULONG Type, bool Mine) {
    AddPropDef(std::make_unique<TMdoNamedPropDef>(I, Set, std::u16string(N), Type, Mine));
  };
  Id(NP_FLAG_TEXT, C_OleGuid_62008, 0x8530, PT_UNICODE);
  Id(NP_FLAG_DUE_TIME, C_OleGuid_62008, 0x8502, PT_SYSTIME);
  Id(NP_FLAG_OVERDUE, C_OleGuid_62008, 0x8503, PT_BOOLEAN);
  Id(NP_REMOTE_DELETE, C_OleGuid_62008, 0x8570, PT_LONG);
  Id(NP_REMOTE_DOWNLOAD, C_OleGuid_62008, 0x8578, PT_LONG);
  Id(NP_EMAIL1_ADDRTYPE, C_OleGuid_62004, 0x8082, PT_STRING8);
  Id(NP_EMAIL1_ADDRESS, C_OleGuid_62004, 0x8083, PT_STRING8);
  Id(NP_EMAIL1_DISPLAY_NAME, C_OleGuid_62004, 0x8084, PT_UNICODE);
  Id(NP_EMAIL1_ENTRYID, C_OleGuid_62004, 0x8085, PT_UNICODE);
  Id(NP_EMAIL2_ADDRTYPE, C_OleGuid_62004, 0x8092, PT_STRING8);
  Id(NP_EMAIL2_ADDRESS, C_OleGuid_62004, 0x8093, PT_STRING8);
  Id(NP_EMAIL2_DISPLAY_NAME, C_OleGuid_62004, 0x8094, PT_UNICODE);
  Id(NP_EMAIL2_ENTRYID, C_OleGuid_62004, 0x8095, PT_UNICODE);
  Id(NP_EMAIL3_ADDRTYPE, C_OleGuid_62004, 0x80A2, PT_STRING8);
  Id(NP_EMAIL3_ADDRESS, C_OleGuid_62004, 0x80A3, PT_STRING8);
  Id(NP_EMAIL3_DISPLAY_NAME, C_OleGuid_62004, 0x80A4, PT_UNICODE);
  Id(NP_EMAIL3_ENTRYID, C_OleGuid_62004, 0x80A5, PT_UNICODE);
  Id(NP_HIDEATTACHMENTS, C_OleGuid_62008, 0x8514, PT_BOOLEAN);
  Name(NP_KEYWORDS, C_PsPublicStrings, u"Keywords", PT_MV_UNICODE, false);
  // The true in this and the following lines makes the property mandatory: Resolve raises an error
  // when the store gives no id for it.
  Name(NP_KEP_ACTIVE, C_KepNamedPropGuid, u"Active", PT_LONG, true);
  Name(NP_KEP_KEEP, C_KepNamedPropGuid, u"Keep", PT_BOOLEAN, true);
  Name(NP_KEP_TODO, C_KepNamedPropGuid, u"ToDo", PT_LONG, true);
  Name(NP_KEP_NOTE, C_KepNamedPropGuid, u"Note", PT_LONG, true);
  Name(NP_KEP_DOLATER_DATETIME, C_KepNamedPropGuid, u"DoLaterDateTime", PT_SYSTIME, true);
  Name(NP_KEP_STORE_GUID, C_KepNamedPropGuid, u"StoreGuid", PT_CLSID, true);
}

void TMdoNamedPropDefs::AddPropDef(std::unique_ptr<TMdoNamedPropDef> Def) {
  TeMdoNamedPropIndex I = Def->FPropIndex;
  // The name must be copied out before the move on the next line empties Def. Both containers use
  // the same index, which lets Resolve pair the tags MAPI returns with their definitions.
  FMapiDefs[I] = Def->GetMapiDefPointer();
  FPropDefs[I] = std::move(Def);
}

void TMdoNamedProps::Resolve() {
  if (FResolved) return;
  auto* Store = dynamic_cast<TMdoStore*>(FAbstractStore);
  // A null store, or one that is not a TMdoStore, leads to MAPI_E_NOT_FOUND below and so to error
  // N 4.
  IMsgStore* Mapi = Store ? Store->FMapiMsgStore.get() : nullptr;
  ULONG Type = 0;
  LPUNKNOWN Object;
  HRESULT Hr = Mapi ? Mapi->OpenEntry(Store->FSubtreeEntryIdString, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS,
                                      Type, Object)
                    : MAPI_E_NOT_FOUND;
  auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  if (FAILED(Hr) || !Folder) Raise_EMdoError(Hr, mdoObjMessageStore, Mapi, 'N', 4, "Cannot open IPM subtree");
  const TMdoNamedPropDefs& Defs = TMdoSession::Instance().NamedPropDefs();
  SPropTagArray Tags;
  // MAPI_CREATE registers names the store does not know yet. MAPI can also report success with a
  // warning when single names fail, which is why each tag is checked again below.
  Hr = Folder->GetIDsFromNames(Defs.GetMapiDefs(), MAPI_CREATE, Tags);
  if (FAILED(Hr)) {
    if (Hr == MAPI_E_NO_SUPPORT) Raise_EMdoError(Hr, mdoObjFolder, Folder.get(), 'N', 5, "Named properties not supported by store");
    Raise_EMdoError(Hr, mdoObjFolder, Folder.get(), 'N', 6, "Cannot resolve named properties");
  }
  // Tags are gathered in a local array, so an error raised half-way leaves FTags and FResolved
  // untouched and a later call starts afresh.
  std::array<ULONG, NP_PROP_COUNT> Resolved{};
  for (int I = 0; I < NP_PROP_COUNT; ++I) {
    const TMdoNamedPropDef& Def = Defs.GetPropDef(static_cast<TeMdoNamedPropIndex>(I));
    // An answer shorter than the request counts as an error for the entries it lacks.
    ULONG Tag = I < static_cast<int>(Tags.size()) ? Tags[I] : PT_ERROR_TAG;
    if (Tag == PT_ERROR_TAG) {
      if (Def.FIsMyProp) Raise_EMdoError(0, mdoObjFolder, nullptr, 'N', 7, "Cannot create KEP properties");
      Resolved[I] = Tag;
      continue;
    }
    // MAPI returns these tags without a type, so the declared one is put into the low 16 bits: id
    // 0x8005 with PT_LONG becomes 0x80050003.
    Tag = CHANGE_PROP_TYPE(Tag, Def.FPropType);
    Store->AdjustUnicodeTag(Tag);
    Resolved[I] = Tag;
  }
  FTags = Resolved;
  FResolved = true;
}

ULONG TMdoNamedProps::GetTag(TeMdoNamedPropIndex Index) const {
  // Before Resolve the array holds zeros, which a caller could mistake for tags.
  if (!FResolved) Raise_EMdoError(0, mdoObjMessageStore, nullptr, 'N', 1, "Named properties not resolved");
  return FTags[Index];
}

ULONG TMdoNamedProps::GetTagA(TeMdoNamedPropIndex Index) const {
  if (!FResolved) Raise_EMdoError(0, mdoObjMessageStore, nullptr, 'N', 2, "Named properties not resolved");
  ULONG T = FTags[Index];
  // The mask clears only the low 12 bits, keeping the id and the multi-value flag 0x1000:
  // 0x8010001F becomes 0x8010001E, and 0x8012101F becomes 0x8012101E. The type is replaced
  // whatever it was, so this suits text properties only.
  return (T & 0xFFFFF000) | PT_STRING8;
}

ULONG TMdoNamedProps::GetTagW(TeMdoNamedPropIndex Index) const {
  if (!FResolved) Raise_EMdoError(0, mdoObjMessageStore, nullptr, 'N', 3, "Named properties not resolved");
  ULONG T = FTags[Index];
  return (T & 0xFFFFF000) | PT_UNICODE;
}
