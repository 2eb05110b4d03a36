/*
 * Keeps the process's one MAPI session and what is derived from it: the message stores, the user's
 * identity and the administrator's attachment-security settings. Logon fills FStoreList, which
 * owns the stores; the default, mailbox, public-folder and identity pointers and FStoreIdArray
 * merely point into it and must be cleared whenever the list is. Profile name, identity entry id
 * and search key come from the status table, which ReadStatusTable reads once per logon, on first
 * need. GetIdentity and GetSecurityAdmin build their objects on first call and keep them.
 * MdoExchangeSecurity and MdoProfileNameOrDefault turn this state into plain values for the rest
 * of the program.
 */
#include "Mdo/MdoSession.h"

#include "Lum/LumFormat.h"
#include "Mdo/CltOutlookConfig.h"
#include "Lum/LumGlobal.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuUtils.h"

namespace {
// Held while GSession is created or deleted; Exists reads the pointer without it.
std::mutex GSessionLock;
TMdoSession* GSession = nullptr;
}  // namespace

// Creates the session on first use, which also initializes MAPI on the calling thread. The pointer
// is tested again under the lock because another thread may have created the session while this
// one waited. If the constructor raises, GSession stays null and the next call tries again.
TMdoSession& TMdoSession::Instance() {
  if (!GSession) {
    std::lock_guard Lock(GSessionLock);
    if (!GSession) GSession = new TMdoSession();
  }
  return *GSession;
}

bool TMdoSession::Exists() { return GSession != nullptr; }

// GSession is cleared after the destructor has run, so Instance still answers the old object
// during the teardown. Without a session the delete does nothing.
void TMdoSession::FreeSingleton() {
  std::lock_guard Lock(GSessionLock);
  delete GSession;
  GSession = nullptr;
}

TMdoSession::TMdoSession() {
  TraceStartup("Enter MdoSession.Create");
  FNamedPropDefs = std::make_unique<TMdoNamedPropDefs>();
  TraceStartup("MdoSession.Create --> *MAPIInitialize");
  // Comes last of the steps that matter: when it raises, the destructor does not run, so no
  // MAPIUninitialize follows an initialization that failed.
  InitializeThread("MdoSession");
  TraceStartup("Exit MdoSession.Create");
}

// Takes things down in reverse order of dependence: the cached objects, the pointers into the
// store list, the stores themselves, then the logged-on session. MAPIUninitialize comes last
// because MAPI objects must be released before it.
TMdoSession::~TMdoSession() {
  TraceStartup("Enter MdoSession.Destroy");
  FIdentity.reset();
  FSecurityAdmin.reset();
  FStoreIdArray.fill(nullptr);
  FDefaultStore = FExchangeMailbox = FExchangePublicFolders = FPrimaryIdentity = nullptr;
  FStoreList.clear();
  FNamedPropDefs.reset();
  if (FMapiSession) FMapiSession->Logoff(0);
  FMapiSession.reset();
  UninitializeThread();
  TraceStartup("Exit MdoSession.Destroy");
}

void TMdoSession::InitializeThread(const std::string& ThreadName) {
  MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
  HRESULT Hr = MAPIInitialize(&Init);
  if (FAILED(Hr)) {
    // With equal bitness on both sides the text just names the thread; otherwise it explains the
    // 32/64-bit mismatch as the likely cause. The HRESULT is passed on in both cases.
    std::string Text = bOutlook_x64 == bKEP_x64
                           ? "MAPI Initialize failed (" + ThreadName + ")"
                           : Format("Outlook appears to be 32 bit and %0:s is 64 bit - to resolve uninstall %0:s and "
                                    "install 32 bit %0:s",
                                    {C_LumProductAbbreviation});
    Raise_EMdoError(Hr, mdoObjSession, nullptr, 'E', 1, Text);
  }
}

// Balances one successful InitializeThread and belongs on the same thread, since MAPI counts its
// initializations.
void TMdoSession::UninitializeThread() { MAPIUninitialize(); }

ULONG TMdoSession::LogonFlags(bool NewSession, bool ExplicitProfile) {
  ULONG Flags = MAPI_LOGON_UI | MAPI_ALLOW_OTHERS | MAPI_EXTENDED | MAPI_TIMEOUT_SHORT;
  if (NewSession) Flags |= MAPI_NEW_SESSION;
  // Asks for the default profile unless the caller named one. LogonFlags(true, false), for
  // instance, adds both MAPI_NEW_SESSION and MAPI_USE_DEFAULT to the four fixed flags.
  if (!ExplicitProfile) Flags |= MAPI_USE_DEFAULT;
  return Flags;
}

// Replaces any earlier logon, then lists the profile's stores. The old state is dropped before the
// new logon is tried, so after a cancelled or failed logon there is no session and the store list
// is empty.
void TMdoSession::Logon(const std::string& ProfileName, bool NewSession, bool ExplicitProfile) {
  TraceStartup("Enter MapiLogon");
  FProfileName = TPlatMapiValue::ToUtf16(ProfileName);
  if (FMapiSession) FMapiSession->Logoff(0);
  FMapiSession.reset();
  // These point into FStoreList and have to be null before the stores are freed.
  FDefaultStore = FExchangeMailbox = FExchangePublicFolders = FPrimaryIdentity = nullptr;
  FStoreList.clear();
  FStoreIdArray.fill(nullptr);
  // Makes the next ReadStatusTable query the new session. Until then FProfileName holds the name
  // passed in; the status table's name replaces it later.
  FStatusTableRead = false;
  TraceStartup("--> *MapiLogon");
  HRESULT Hr = MAPILogonEx(0, ProfileName, "", LogonFlags(NewSession, ExplicitProfile), FMapiSession);
  // A cancel is also a failure code, so it must be tested before the general check to get its own
  // exception.
  if (Hr == MAPI_E_USER_CANCEL) Raise_EMdoLogonCancelled();
  // No session to ask why: the provider keeps the reason (the profile that could not be made,
  // its folder and the system's words), which the box shows after MAPI's own.
  if (FAILED(Hr)) throw EMdoNamedError("MAPILogon failed", Hr, 'E', 2, PlatMapiLogonError());
  std::shared_ptr<IMAPITable> Table;
  Hr = FMapiSession->GetMsgStoresTable(0, Table);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjSession, FMapiSession.get(), 'E', 3, "GetMsgStoresTable failed");
  TraceStartup("--> **MsgStore StoreQueryGetRow");
  const SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEFAULT_STORE, PR_MDB_PROVIDER, PR_RESOURCE_FLAGS};
  // Stores of the program's own provider are never listed.
  const SRestriction NotSarnet =
      SRestriction::Property(RELOP_NE, SPropValue::Text(PR_PROVIDER_DISPLAY_A, "Morva Sarnet"));
  // The sort fixes the order of FStoreList and with it the meaning of the index given to GetStore.
  SSortOrderSet Sort;
  Sort.aSort.push_back({PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND});
  SRowSet Rows;
  Hr = HrQueryAllRows(Table.get(), &Cols, &NotSarnet, &Sort, 0, Rows);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, Table.get(), 'E', 4, "MsgStoresTable.QueryRows failed");
  for (const auto& Row : Rows.aRow) {
    auto Store = std::make_unique<TMdoStore>(FMapiSession.get(), Row);
    // Taken before the move, which empties Store. The address stays good when the vector grows,
    // because the vector moves the unique_ptr and not the store.
    TMdoStore* S = Store.get();
    FStoreList.push_back(std::move(Store));
    // The four tests are independent: one store can fill several roles, and when several stores
    // match a role the last in display-name order wins.
    if (S->FIsDefaultStore) FDefaultStore = S;
    if (S->FIsPrimaryIdentity) FPrimaryIdentity = S;
    if (S->FStoreType == mdoExchangeMailbox) FExchangeMailbox = S;
    if (S->FStoreType == mdoExchangePublicFolders) FExchangePublicFolders = S;
  }
  FreeProws(Rows);
  TraceStartup("Exit MapiLogon");
}

// Answers null for an index outside 0 to GetStoreCount() - 1.
TMdoStore* TMdoSession::GetStore(int Index) const {
  return Index >= 0 && Index < GetStoreCount() ? FStoreList[Index].get() : nullptr;
}

// Lets MAPI compare the ids instead of comparing bytes, since different entry ids can denote the
// same object. Finds nothing while no session is logged on.
TMdoStore* TMdoSession::FindStore(const std::string& EntryId) const {
  for (const auto& S : FStoreList)
    if (CompareEntryIdStrings(S->FEntryIdString, EntryId)) return S.get();
  return nullptr;
}

// Looks the id up in FStoreIdArray, whose usable slots are 1 to 255; 0 stands for no id. Logon
// clears the array, so RebuildStoreIdArray must run before ids are found again. An unknown id
// raises with mdoException and otherwise gives null.
TMdoStore* TMdoSession::FindStore(uint32_t StoreId, TeMdoException Exception) const {
  TMdoStore* S = StoreId > 0 && StoreId < FStoreIdArray.size() ? FStoreIdArray[StoreId] : nullptr;
  if (!S && Exception == mdoException) throw ELumError("Message store not found");
  return S;
}

TMdoStore* TMdoSession::FindStore(const GUID& Guid) const {
  // A GUID whose first field is zero counts as unset. Without this test it could match a store
  // whose own GUID is still blank.
  if (Guid.Data1 == 0) return nullptr;
  for (const auto& S : FStoreList)
    if (S->FStoreGuid == Guid) return S.get();
  return nullptr;
}

// A failed comparison counts as different, so callers cannot tell an error from a mismatch.
bool TMdoSession::CompareEntryIdStrings(const std::string& A, const std::string& B) const {
  if (!FMapiSession) return false;
  ULONG Result = 0;
  return SUCCEEDED(FMapiSession->CompareEntryIDs(A, B, 0, Result)) && Result != 0;
}

bool TMdoSession::CompareEntryIds(const TrMdoEntryId& A, const TrMdoEntryId& B) const {
  // The lengths are passed along because entry ids are binary and may contain zero bytes.
  return CompareEntryIdStrings(std::string(reinterpret_cast<const char*>(A.p), A.cb),
                               std::string(reinterpret_cast<const char*>(B.p), B.cb));
}

// Has to be repeated after store ids change. Ids of 0 or above 255 get no slot, so id 256 is not
// found by number; of two stores with the same id the later one in the list wins.
void TMdoSession::RebuildStoreIdArray() {
  FStoreIdArray.fill(nullptr);
  for (const auto& S : FStoreList)
    if (S->FStoreId != 0 && S->FStoreId <= 255) FStoreIdArray[S->FStoreId] = S.get();
}

std::string TMdoSession::ReadLongTermEntryId(const std::string& EntryId) const {
  // A first byte of zero means that no flag marks the id as short-term, so it is already the
  // lasting form and comes back unchanged, as does any id while there is no session.
  if (EntryId.empty() || EntryId[0] == '\0' || !FMapiSession) return EntryId;
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIProp;
  // With MAPI_DEFERRED_ERRORS the open may succeed for an object that cannot be reached, and the
  // error then appears when the property is read. Both places therefore answer an empty string.
  if (FAILED(FMapiSession->OpenEntry(EntryId, &Iid, MAPI_DEFERRED_ERRORS, Type, Object))) return "";
  auto Prop = std::dynamic_pointer_cast<IMAPIProp>(Object);
  SPropValue V;
  if (!Prop || FAILED(HrGetOneProp(Prop.get(), PR_ENTRYID, V))) return "";
  return V.bin;
}

// Fills the profile name and the primary identity's ids. Without a session it returns with the
// flag still false, so a call after Logon does read the table.
void TMdoSession::ReadStatusTable() {
  if (FStatusTableRead || !FMapiSession) return;
  std::shared_ptr<IMAPITable> Table;
  HRESULT Hr = FMapiSession->GetStatusTable(0, Table);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjSession, FMapiSession.get(), 'E', 5, "Cannot get StatusTable");
  const SPropTagArray Cols{PR_DISPLAY_NAME_A, PR_IDENTITY_ENTRYID, PR_IDENTITY_SEARCH_KEY, PR_RESOURCE_FLAGS,
                           PR_RESOURCE_TYPE};
  SRowSet Rows;
  Hr = HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, Table.get(), 'E', 6, "StatusTable.QueryRows failed");
  for (const auto& R : Rows.aRow) {
    // The properties stand in the order of Cols, 0 for the display name up to 4 for the resource
    // type. A column the row lacks keeps its place but carries an error tag, which is why each tag
    // is compared before its value is used.
    const auto& P = R.lpProps;
    if (P.size() < 5) continue;
    // The row of the MAPI subsystem itself carries the profile's name as its display name.
    if (P[4].ulPropTag == PR_RESOURCE_TYPE && P[4].l == static_cast<int32_t>(MAPI_SUBSYSTEM) &&
        P[0].ulPropTag == PR_DISPLAY_NAME_A)
      FProfileName = TPlatMapiValue::ToUtf16(P[0].lpszA());
    if (P[3].ulPropTag == PR_RESOURCE_FLAGS && (P[3].l & STATUS_PRIMARY_IDENTITY)) {
      if (P[1].ulPropTag == PR_IDENTITY_ENTRYID) TMdoUtils::AssignEntryId(P[1].bin, FIdentityEntryId, FIdentityEntryIdString);
      if (P[2].ulPropTag == PR_IDENTITY_SEARCH_KEY) FIdentitySearchKey = P[2].bin;
    }
  }
  // Set at the very end, so a read that raised is tried again on the next call.
  FStatusTableRead = true;
}

std::u16string TMdoSession::GetProfileName() {
  ReadStatusTable();
  return FProfileName;
}

std::string TMdoSession::GetProfileRegistryKey() const {
  // The Outlook stand-in reports Outlook 2016 (16.0).
  const std::string Office = "SOFTWARE\\Microsoft\\Office\\16.0\\Outlook\\Profiles";
  // Tests the key's presence under the current user on each call; nothing is cached.
  if (TPlatRegistry::KeyExists(prrCurrentUser, Office)) return Office;
  return "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
}

TMdoIdentity* TMdoSession::GetIdentity() {
  if (!FIdentity) {
    // Built in a local and stored once GetProps has succeeded, so an exception leaves FIdentity
    // null and the next call starts afresh. The status table must be read first because it
    // supplies the entry id passed to GetProps.
    auto Identity = std::make_unique<TMdoIdentity>();
    ReadStatusTable();
    Identity->GetProps(FIdentityEntryIdString);
    FIdentity = std::move(Identity);
  }
  return FIdentity.get();
}

// Frees the old identity, so pointers obtained earlier from GetIdentity become invalid. The status
// table is not read again; the entry id already known is reused.
void TMdoSession::RereadIdentity() {
  FIdentity.reset();
  GetIdentity();
}

TMdoSecurityAdmin* TMdoSession::GetSecurityAdmin() {
  if (!FSecurityAdmin) {
    auto Admin = std::make_unique<TMdoSecurityAdmin>();
    ReadStatusTable();
    // GetSettings reports its failures in the result field, so a not-found or error outcome is
    // kept too and later calls do not retry it.
    Admin->GetSettings(*this, FIdentitySearchKey);
    FSecurityAdmin = std::move(Admin);
  }
  return FSecurityAdmin.get();
}

namespace {

// The settings message's named properties, in the order they are read (PS_PUBLIC_STRINGS).
struct TSecurityProp {
  const char16_t* Name;
  // The type put into the tag after the name is resolved, since GetIDsFromNames gives ids without
  // one.
  ULONG Type;
};
// The order must match the enumeration below, whose values index this table as well as the tags
// and values derived from it.
constexpr TSecurityProp C_SecurityProps[] = {
    {u"AllUsers", PT_LONG},        {u"ShowAllAttach", PT_BOOLEAN}, {u"AddLevel1", PT_STRING8},
    {u"RemoveLevel1", PT_STRING8}, {u"AddLevel2", PT_STRING8},     {u"RemoveLevel2", PT_STRING8},
    {u"AllowOleAct", PT_BOOLEAN},  {u"AllowUserAttachSetting", PT_BOOLEAN},
};
// spAddLevel1 is 2 and so picks "AddLevel1" above. spCount, 8, is the number of names and also the
// index of the subject, which ReadSettings appends after them.
enum : size_t { spAllUsers, spShowAllAttach, spAddLevel1, spRemoveLevel1, spAddLevel2, spRemoveLevel2,
                spAllowOleAct, spAllowUserAttachSetting, spCount };

// Opens an entry and casts it to the wanted interface. Whenever the result is null, Hr holds a
// failure code the caller can raise with.
template <class T>
std::shared_ptr<T> OpenAs(IMsgStore* Store, const std::string& EntryId, IID Iid, HRESULT& Hr) {
  ULONG Type = 0;
  LPUNKNOWN Object;
  Hr = Store->OpenEntry(EntryId, &Iid, 0, Type, Object);
  if (FAILED(Hr)) return nullptr;
  auto Typed = std::dynamic_pointer_cast<T>(Object);
  // OpenEntry succeeded but gave another kind of object; without this the caller would report an
  // error with a success code.
  if (!Typed) Hr = MAPI_E_INVALID_ENTRYID;
  return Typed;
}

}  // namespace

void TMdoSecurityAdmin::GetSettings(TMdoSession& Session, const std::string& IdentitySearchKey) {
  // The starting values are what the early returns below report: not in use and not found.
  FUseExchangeSettings = false;
  FSecurityAdminResult = mdoSecurityAdminNotFound;
  TMdoStore* Store = nullptr;
  std::string ParentEntryId;
  // An offline mailbox is preferred and searched under its favorites folder; when the mailbox is
  // online or absent, the public-folders store is used if there is one.
  if (Session.FExchangeMailbox && Session.FExchangeMailbox->FIsOffline) {
    Store = Session.FExchangeMailbox;
    ParentEntryId = Store->FFavoritesEntryIdString;
  } else if (Session.FExchangePublicFolders) {
    Store = Session.FExchangePublicFolders;
    ParentEntryId = Store->FPublicFoldersEntryIdString;
  }
  if (!Store) return;
  try {
    // Stays 0 when the policy value is missing or not an integer, which ends in the return below.
    uint32_t Check = 0;
    if (auto V = TPlatRegistry::ReadValue(prrCurrentUser, "Software\\Policies\\Microsoft\\Security", "CheckAdminSettings");
        V && V->Kind == prkInteger)
      Check = V->Int;
    std::string FolderName;
    if (Check == 1) {
      FolderName = "Outlook Security Settings";
    } else if (Check == 2) {
      FolderName = "Outlook 10 Security Settings";
    } else {
      return;
    }
    // Set before reading, so a failure still shows that the policy asked for these settings.
    FUseExchangeSettings = true;
    ReadSettings(*Store, ParentEntryId, FolderName, IdentitySearchKey);
  } catch (const Exception& E) {
    FSecurityAdminResult = mdoSecurityAdminError;
    FErrorMessage = E.Message();
  }
}

// Goes from the parent folder to the settings folder by name, then to one message and its named
// properties. The result fields are assigned at the end, after the last step that raises, so a
// failure does not leave them half filled.
void TMdoSecurityAdmin::ReadSettings(TMdoStore& Store, const std::string& ParentEntryId, const std::string& FolderName,
                                     const std::string& IdentitySearchKey) {
  IMsgStore* MsgStore = Store.FMapiMsgStore.get();
  if (!MsgStore)
    Raise_EMdoError(Store.FMsgStoreErrorCode, mdoObjMessageStore, nullptr, 'E', 7,
                    "Cannot read security settings parent folder");
  HRESULT Hr = S_OK;
  auto Parent = OpenAs<IMAPIFolder>(MsgStore, ParentEntryId, IID_IMAPIFolder, Hr);
  if (!Parent) Raise_EMdoError(Hr, mdoObjMessageStore, MsgStore, 'E', 7, "Cannot read security settings parent folder");
  std::shared_ptr<IMAPITable> Hierarchy;
  Hr = Parent->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Hierarchy);
  if (FAILED(Hr))
    Raise_EMdoError(Hr, mdoObjFolder, Parent.get(), 'E', 8, "Cannot read security settings parent hierarchy");
  const SPropTagArray FolderCols{PR_DISPLAY_NAME_A, PR_ENTRYID};
  const SRestriction ByName =
      SRestriction::Content(FL_FULLSTRING | FL_IGNORECASE, SPropValue::Text(PR_DISPLAY_NAME_A, FolderName));
  SRowSet Rows;
  Hr = HrQueryAllRows(Hierarchy.get(), &FolderCols, &ByName, nullptr, 0, Rows);
  if (FAILED(Hr))
    Raise_EMdoError(Hr, mdoObjTable, Hierarchy.get(), 'E', 9, "Attach Security Hierarchy table.QueryRows failed");
  // No such folder, or several of that name, is no error: the result stays not found although
  // FUseExchangeSettings is already true.
  if (Rows.aRow.size() != 1) return;
  const auto& FolderRow = Rows.aRow[0].lpProps;
  const std::string FolderId = FolderRow.size() > 1 && FolderRow[1].ulPropTag == PR_ENTRYID ? FolderRow[1].bin : "";
  FreeProws(Rows);
  auto Folder = OpenAs<IMAPIFolder>(MsgStore, FolderId, IID_IMAPIFolder, Hr);
  if (!Folder) Raise_EMdoError(Hr, mdoObjMessageStore, MsgStore, 'E', 10, "Attach Security Folder read failed");

  std::vector<MAPINAMEID> Names;
  for (const auto& P : C_SecurityProps) {
    MAPINAMEID N;
    N.lpguid = C_PsPublicStrings;
    N.ulKind = MNID_STRING;
    N.lpwstrName = P.Name;
    Names.push_back(std::move(N));
  }
  SPropTagArray Tags;
  // MAPI_CREATE gives an id to a name the store does not know yet, so there is one tag per name,
  // in the order of the table.
  Hr = Folder->GetIDsFromNames(Names, MAPI_CREATE, Tags);
  // A wrong count can come with a success code; E_FAIL then stands in so that the error raised
  // carries a failure.
  if (FAILED(Hr) || Tags.size() != spCount)
    Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjFolder, Folder.get(), 'E', 11,
                    "Cannot resolve Attach Security Folder named properties");
  for (size_t I = 0; I < spCount; ++I) Tags[I] = CHANGE_PROP_TYPE(Tags[I], C_SecurityProps[I].Type);

  std::shared_ptr<IMAPITable> Contents;
  Hr = Folder->GetContentsTable(MAPI_DEFERRED_ERRORS, Contents);
  if (FAILED(Hr))
    Raise_EMdoError(Hr, mdoObjFolder, Folder.get(), 'E', 12, "Cannot read Attach Security Folder contents");
  const SPropTagArray MessageCols{PR_DISPLAY_NAME_A, PR_ENTRYID, PR_MESSAGE_RECIPIENTS, PR_SUBJECT_A};
  SSortOrderSet Newest;
  // Descending by modification time, so row 0 of either query below is the newest message.
  Newest.aSort.push_back({PR_LAST_MODIFICATION_TIME, TABLE_SORT_DESCEND});
  // The settings addressed to the user come first; else those meant for every user.
  const SRestriction ForUser = SRestriction::SubRestriction(
      PR_MESSAGE_RECIPIENTS, SRestriction::Property(RELOP_EQ, SPropValue::Binary(PR_SEARCH_KEY, IdentitySearchKey)));
  Hr = HrQueryAllRows(Contents.get(), &MessageCols, &ForUser, &Newest, 0, Rows);
  if (FAILED(Hr))
    Raise_EMdoError(Hr, mdoObjTable, Contents.get(), 'E', 13, "Cannot QueryAllRows on Attach Security Folder contents");
  if (Rows.aRow.empty()) {
    const SRestriction ForAll = SRestriction::Property(RELOP_EQ, SPropValue::Long(Tags[spAllUsers], 0));
    Hr = HrQueryAllRows(Contents.get(), &MessageCols, &ForAll, &Newest, 0, Rows);
    if (FAILED(Hr))
      Raise_EMdoError(Hr, mdoObjTable, Contents.get(), 'E', 14,
                      "Cannot QueryAllRows on Attach Security Folder contents");
  }
  // The folder exists but holds no settings that apply: a success that leaves the setting fields
  // as they are.
  if (Rows.aRow.empty()) {
    FSecurityAdminResult = mdoSecurityAdminSuccess;
    return;
  }
  const auto& First = Rows.aRow[0].lpProps;
  if (First.size() < 2 || First[1].ulPropTag != PR_ENTRYID) Raise_EMdoError(0, mdoObjTable, nullptr, 'E', 15, "No entryid");
  // Copied out before FreeProws, because First refers into Rows.
  const std::string MessageId = First[1].bin;
  FreeProws(Rows);
  auto Message = OpenAs<IMessage>(MsgStore, MessageId, IID_IMessage, Hr);
  if (!Message) Raise_EMdoError(Hr, mdoObjMessageStore, MsgStore, 'E', 16, "Cannot read Attach Security message");
  SPropTagArray Wanted = Tags;
  Wanted.push_back(PR_SUBJECT_A);
  std::vector<SPropValue> Values;
  // MAPI answers a warning, not a failure, when some of the properties are missing, so such a
  // message passes the check below and is sorted out value by value.
  Hr = Message->GetProps(Wanted, 0, Values);
  if (FAILED(Hr) || Values.size() != Wanted.size())
    Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjItem, Message.get(), 'E', 17,
                    "Cannot read Attach Security message props");
  // A property the message lacks comes back as an error value and leaves its field as it is.
  auto Present = [&](size_t I) { return Values[I].ulPropTag == Wanted[I]; };
  if (Present(spCount)) FMessageSubject = Values[spCount].lpszA();
  if (Present(spShowAllAttach)) FAllowAccessToLevel1 = Values[spShowAllAttach].b;
  if (Present(spAddLevel1)) FAddLevel1 = Values[spAddLevel1].lpszA();
  if (Present(spRemoveLevel1)) FRemoveLevel1 = Values[spRemoveLevel1].lpszA();
  if (Present(spAddLevel2)) FAddLevel2 = Values[spAddLevel2].lpszA();
  if (Present(spRemoveLevel2)) FRemoveLevel2 = Values[spRemoveLevel2].lpszA();
  if (Present(spAllowOleAct)) FAllowInplaceOleActivation = Values[spAllowOleAct].b;
  if (Present(spAllowUserAttachSetting)) FUserCanLowerToLevel2 = Values[spAllowUserAttachSetting].b;
  FSecurityAdminResult = mdoSecurityAdminSuccess;
}

TCltExchangeSecurity MdoExchangeSecurity() {
  TCltExchangeSecurity Out;
  TMdoSession& Session = TMdoSession::Instance();
  TMdoSecurityAdmin* Admin = nullptr;
  try {
    // Raises when the status table cannot be read; failures within the settings themselves arrive
    // as mdoSecurityAdminError and are mapped below.
    Admin = Session.GetSecurityAdmin();
  } catch (const Exception&) {
    Out.Outcome = TCltExchangeSecurity::cltSecurityReadError;
    return Out;
  }
  switch (Admin->FSecurityAdminResult) {
    case mdoSecurityAdminSuccess: Out.Outcome = TCltExchangeSecurity::cltSecurityFound; break;
    case mdoSecurityAdminNotFound: Out.Outcome = TCltExchangeSecurity::cltSecurityNotFound; break;
    case mdoSecurityAdminError: Out.Outcome = TCltExchangeSecurity::cltSecurityReadError; break;
  }
  Out.InUse = Admin->FUseExchangeSettings;
  Out.AllowAccessToLevel1 = Admin->FAllowAccessToLevel1;
  Out.Level1Add = Admin->FAddLevel1;
  Out.Level1Remove = Admin->FRemoveLevel1;
  Out.Level2Add = Admin->FAddLevel2;
  Out.Level2Remove = Admin->FRemoveLevel2;
  Out.Subject = Admin->FMessageSubject;
  // The user's name is fetched just when the settings are in use, which spares the address-book
  // and registry reads otherwise.
  if (Out.InUse) {
    // The report names whose settings these are; an address book that fails leaves it unnamed.
    try {
      if (TMdoIdentity* Identity = Session.GetIdentity()) Out.UserName = Identity->FName;
    } catch (const Exception&) {
    }
  }
  return Out;
}

namespace {

// A registry value by its type: texts as they are, binary data as a zero-terminated UTF-16
// text, anything else empty.
std::u16string AccountValue(const std::string& Key, const std::string& Name) {
  auto V = TPlatRegistry::ReadValue(prrCurrentUser, Key, Name);
  if (!V) return u"";
  switch (V->Kind) {
    case prkString:
    case prkExpandString: return TPlatMapiValue::ToUtf16(V->Text);
    case prkBinary: {
      std::u16string Out;
      // The last two bytes are taken as the terminator and dropped: the 8 bytes 42 00 6F 00 62 00
      // 00 00 give (8 - 2) / 2 = 3 characters, "Bob". Fewer than two bytes give an empty text, and
      // an odd byte at the end is ignored.
      size_t Chars = V->Data.size() >= 2 ? (V->Data.size() - 2) / 2 : 0;
      for (size_t I = 0; I < Chars; ++I)
        Out.push_back(static_cast<char16_t>(V->Data[2 * I] | V->Data[2 * I + 1] << 8));
      return Out;
    }
    default: return u"";
  }
}

}  // namespace

// Collects the address-book entry, if there is an id for it, and then the addresses of the
// profile's accounts from the registry. The accounts are read even when the entry id is empty.
void TMdoIdentity::GetProps(const std::string& EntryId) {
  if (!EntryId.empty()) TMdoMailUser::GetProps(EntryId);
  TMdoSession& Session = TMdoSession::Instance();
  const std::string Key = Session.GetProfileRegistryKey() + "\\" + TPlatMapiValue::ToUtf8(Session.GetProfileName()) +
                          "\\9375CFF0413111d3B88A00104B2A6676";
  TraceStartup("Accounts SubKey: HKCU\\" + Key);
  if (!TPlatRegistry::KeyExists(prrCurrentUser, Key)) return;
  for (const std::string& Sub : TPlatRegistry::SubKeyNames(prrCurrentUser, Key)) {
    const std::string Account = Key + "\\" + Sub;
    std::u16string Name = AccountValue(Account, "Display Name");
    std::u16string EMail = AccountValue(Account, "EMail");
    std::u16string Reply = AccountValue(Account, "Reply Email");
    std::u16string Delivery = AccountValue(Account, "Delivery Store EntryID");
    std::u16string AccountName;
    // An account with a delivery store but no e-mail value is represented by its account name,
    // which then serves as both name and address.
    if (!Delivery.empty() && EMail.empty()) AccountName = AccountValue(Account, "Account Name");
    auto AddAccount = [&](const std::u16string& N, const std::u16string& A) {
      // Lets the three calls below run unconditionally. As the account name is read just when
      // EMail is empty, one account yields at most two addresses.
      if (A.empty()) return;
      // The empty SBinary is passed because these addresses come from the registry and have no
      // entry id.
      FAddresses.Add(std::make_unique<TMdoAddress>(mdoPersonAddress, mdoAccountAddress, "SMTP", TPlatMapiValue::ToUtf8(A), N,
                                                   SBinary()));
    };
    AddAccount(Name, EMail);
    AddAccount(Name, Reply);
    AddAccount(AccountName, AccountName);
  }
}

std::string MdoProfileNameOrDefault() {
  try {
    // Checked first because Instance would otherwise create a session, and initialize MAPI, merely
    // to ask for a name.
    if (TMdoSession::Exists()) {
      std::string Name = TPlatMapiValue::ToUtf8(TMdoSession::Instance().GetProfileName());
      if (!Name.empty()) return Name;
    }
  } catch (...) {
    // No profile to ask: the default profile.
  }
  return "Default";
}
