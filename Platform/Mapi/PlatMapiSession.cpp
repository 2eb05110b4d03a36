#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiTable.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatRegistry.h"

namespace {

std::atomic<int> GInitCount{0};

std::string UpperAscii(std::string S) {
  for (auto& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

// A mail user of the address book: the profile's identity, or the address of a one-off id.
class TMailUser : public IMailUser {
 public:
  std::vector<SPropValue> FProps;
  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("MailUser", "", "GetProps"); FAILED(Hr))
      return Fail(Hr, "GetProps failed (fault plan)");
    Values.clear();
    if (Tags.empty()) {
      for (const auto& P : FProps) Values.push_back(TPlatMapiValue::Adapt(P, CHANGE_PROP_TYPE(P.ulPropTag, PT_UNSPECIFIED)));
      return S_OK;
    }
    bool Missing = false;
    for (ULONG T : Tags) {
      Values.push_back(PlatMapiFindProp(FProps, T));
      Missing |= PROP_TYPE(Values.back().ulPropTag) == PT_ERROR;
    }
    return Missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
};

std::vector<SPropValue> MailUserProps(const std::string& EntryId, const std::string& Name,
                                      const std::vector<std::string>& Addresses) {
  std::vector<SPropValue> P = {SPropValue::Binary(PR_ENTRYID, EntryId), SPropValue::Text(PR_DISPLAY_NAME_A, Name),
                               SPropValue::Long(PR_OBJECT_TYPE, MAPI_MAILUSER), SPropValue::Text(PR_ADDRTYPE_A, "SMTP")};
  if (!Addresses.empty()) {
    P.push_back(SPropValue::Text(PR_EMAIL_ADDRESS_A, Addresses[0]));
    P.push_back(SPropValue::Text(PR_SMTP_ADDRESS_A, Addresses[0]));
    P.push_back(SPropValue::Binary(PR_SEARCH_KEY, "SMTP:" + UpperAscii(Addresses[0]) + std::string(1, '\0')));
    // Proxy addresses as Exchange writes them: the primary one with "SMTP:", others "smtp:".
    std::vector<std::string> Proxies;
    for (size_t I = 0; I < Addresses.size(); ++I) Proxies.push_back((I == 0 ? "SMTP:" : "smtp:") + Addresses[I]);
    P.push_back(SPropValue::TextList(PR_EMS_AB_PROXY_ADDRESSES_A, Proxies));
  }
  return P;
}

class TAddrBook : public IAddrBook {
 public:
  std::shared_ptr<const TPlatMapiProfile> FProfile;
  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    Values.clear();
    for (ULONG T : Tags) Values.push_back(SPropValue::Error(T, MAPI_E_NOT_FOUND));
    return Tags.empty() ? S_OK : MAPI_W_ERRORS_RETURNED;
  }
  HRESULT ResolveName(uintptr_t, ULONG, const std::string&, ADRLIST& AdrList) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("AddrBook", "", "ResolveName"); FAILED(Hr))
      return Fail(Hr, "ResolveName failed (fault plan)");
    for (auto& Entry : AdrList.aEntries) {
      std::string Text;
      for (const auto& P : Entry)
        if (PROP_ID(P.ulPropTag) == PROP_ID(PR_DISPLAY_NAME)) Text = TPlatMapiValue::Adapt(P, PR_DISPLAY_NAME_A).bin;
      std::string Trimmed = Text;
      while (!Trimmed.empty() && Trimmed.back() == ' ') Trimmed.pop_back();
      while (!Trimmed.empty() && Trimmed.front() == ' ') Trimmed.erase(0, 1);
      // "SMTP:address" names the address and its type.
      if (Trimmed.size() > 5 && UpperAscii(Trimmed.substr(0, 5)) == "SMTP:") Trimmed.erase(0, 5);
      if (Trimmed.empty()) return Fail(MAPI_E_NOT_FOUND, "Nothing to resolve");
      std::string Name, Address, EntryId;
      auto SameText = [](std::string A, std::string B) { return UpperAscii(std::move(A)) == UpperAscii(std::move(B)); };
      bool Identity = SameText(Trimmed, FProfile->FIdentityName);
      for (const auto& A : FProfile->FIdentityAddresses) Identity = Identity || SameText(Trimmed, A);
      if (Identity && !FProfile->FIdentityAddresses.empty()) {
        Name = FProfile->FIdentityName;
        Address = FProfile->FIdentityAddresses[0];
        EntryId = TPlatMapiEntryId::Address("I");
      } else {
        size_t Lt = Trimmed.rfind('<'), Gt = Trimmed.rfind('>');
        if (Lt != std::string::npos && Gt != std::string::npos && Gt > Lt) {
          Address = Trimmed.substr(Lt + 1, Gt - Lt - 1);
          Name = Trimmed.substr(0, Lt);
          while (!Name.empty() && (Name.back() == ' ' || Name.back() == '"')) Name.pop_back();
          while (!Name.empty() && Name.front() == '"') Name.erase(0, 1);
        } else {
          Address = Trimmed;
        }
        if (Address.find('@') == std::string::npos || Address.find(' ') != std::string::npos)
          return Fail(MAPI_E_NOT_FOUND, "\"" + Text + "\" is not an address");
        if (Name.empty()) Name = Address;
        EntryId = TPlatMapiEntryId::OneOff(Name, Address);
      }
      Entry = {SPropValue::Binary(PR_ENTRYID, EntryId), SPropValue::Text(PR_DISPLAY_NAME_A, Name),
               SPropValue::Text(PR_ADDRTYPE_A, "SMTP"), SPropValue::Text(PR_EMAIL_ADDRESS_A, Address)};
    }
    return S_OK;
  }

  HRESULT OpenEntry(const SBinary& EntryId, const IID*, ULONG, ULONG& ObjType, LPUNKNOWN& Object) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("AddrBook", "", "OpenEntry"); FAILED(Hr))
      return Fail(Hr, "OpenEntry failed (fault plan)");
    auto User = std::make_shared<TMailUser>();
    std::string Name, Type, Address;
    char Kind = 0;
    GUID Store;
    std::string Rest;
    if (TPlatMapiEntryId::Parse(EntryId, Kind, Store, Rest) && Kind == TPlatMapiEntryId::eiAddress && Rest == "I") {
      std::vector<std::string> Addresses = FProfile->FIdentityAddresses;
      for (const auto& A : FProfile->FAccounts)
        if (!A.EMail.empty()) Addresses.push_back(A.EMail);
      User->FProps = MailUserProps(EntryId, FProfile->FIdentityName, Addresses);
    } else if (TPlatMapiEntryId::ParseOneOff(EntryId, Name, Type, Address)) {
      User->FProps = MailUserProps(EntryId, Name.empty() ? Address : Name, {Address});
    } else {
      return Fail(MAPI_E_INVALID_ENTRYID, "Not an address-book entry id");
    }
    ObjType = MAPI_MAILUSER;
    Object = User;
    return S_OK;
  }
};

class TSession : public IMAPISession {
 public:
  std::shared_ptr<const TPlatMapiProfile> FProfile;
  std::mutex FMutex;
  std::map<std::string, std::shared_ptr<TPlatMaildirStoreData>> FStores;  // by store entry id
  TPlatMapiLastError FLastError;

  HRESULT Fail(HRESULT Result, std::string Text) {
    FLastError.Set(Result, std::move(Text));
    return Result;
  }

  HRESULT GetLastError(HRESULT Result, ULONG, MAPIERROR& Error) override {
    Error = MAPIERROR{};
    Error.lpszError = FLastError.Get(Result);
    Error.lpszComponent = "Maildir";
    return S_OK;
  }

  HRESULT GetMsgStoresTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("Session", "", "GetMsgStoresTable"); FAILED(Hr))
      return Fail(Hr, "GetMsgStoresTable failed (fault plan)");
    std::vector<std::shared_ptr<TPlatMapiRow>> Rows;
    for (const auto& S : FProfile->FStores) {
      bool Maildir = S.Provider == "Maildir";
      ULONG Flags = S.IsDefault ? (STATUS_DEFAULT_STORE | STATUS_PRIMARY_IDENTITY) : 0;
      Rows.push_back(std::make_shared<TPlatMapiBagRow>(std::vector<SPropValue>{
          SPropValue::Binary(PR_ENTRYID, TPlatMapiEntryId::Store(S.Guid)),
          SPropValue::Text(PR_DISPLAY_NAME_A, S.DisplayName),
          SPropValue::Bool(PR_DEFAULT_STORE, S.IsDefault),
          SPropValue::Binary(PR_MDB_PROVIDER, Maildir ? std::string("\x4E\x49\x54\x41\xF9\xBF\xB8\x01\x00\xAA\x00\x37\xD9\x6E\x00\x00", 16)
                                                      : std::string(16, '\0')),
          SPropValue::Long(PR_RESOURCE_FLAGS, static_cast<int32_t>(Flags)),
          SPropValue::Text(PR_PROVIDER_DISPLAY_A, S.Provider),
          SPropValue::Long(PR_OBJECT_TYPE, MAPI_STORE)}));
    }
    Table = std::make_shared<TPlatMapiTable>("StoresTable", "", std::move(Rows),
                                             SPropTagArray{PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE});
    return S_OK;
  }

  HRESULT GetStatusTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("Session", "", "GetStatusTable"); FAILED(Hr))
      return Fail(Hr, "GetStatusTable failed (fault plan)");
    std::string Search;
    if (!FProfile->FIdentityAddresses.empty())
      Search = "SMTP:" + UpperAscii(FProfile->FIdentityAddresses[0]) + std::string(1, '\0');
    std::vector<std::shared_ptr<TPlatMapiRow>> Rows;
    Rows.push_back(std::make_shared<TPlatMapiBagRow>(std::vector<SPropValue>{
        SPropValue::Text(PR_DISPLAY_NAME_A, FProfile->FName), SPropValue::Long(PR_RESOURCE_TYPE, MAPI_SUBSYSTEM),
        SPropValue::Long(PR_RESOURCE_FLAGS, 0)}));
    std::vector<SPropValue> Identity = {
        SPropValue::Text(PR_DISPLAY_NAME_A, "Maildir"), SPropValue::Long(PR_RESOURCE_TYPE, MAPI_STORE_PROVIDER),
        SPropValue::Long(PR_RESOURCE_FLAGS, STATUS_PRIMARY_IDENTITY),
        SPropValue::Binary(PR_IDENTITY_ENTRYID, TPlatMapiEntryId::Address("I")),
        SPropValue::Text(PR_IDENTITY_DISPLAY, FProfile->FIdentityName)};
    if (!Search.empty()) Identity.push_back(SPropValue::Binary(PR_IDENTITY_SEARCH_KEY, Search));
    Rows.push_back(std::make_shared<TPlatMapiBagRow>(std::move(Identity)));
    Table = std::make_shared<TPlatMapiTable>("StatusTable", "", std::move(Rows),
                                             SPropTagArray{PR_DISPLAY_NAME, PR_RESOURCE_TYPE});
    return S_OK;
  }

  // The store data of a store entry id, opened on first use.
  HRESULT StoreData(const std::string& StoreEntryId, std::shared_ptr<TPlatMaildirStoreData>& Data) {
    std::lock_guard Lock(FMutex);
    auto It = FStores.find(StoreEntryId);
    if (It != FStores.end()) {
      Data = It->second;
      return S_OK;
    }
    for (const auto& S : FProfile->FStores) {
      if (TPlatMapiEntryId::Store(S.Guid) != StoreEntryId) continue;
      if (S.Provider != "Maildir")
        return Fail(MAPI_E_NOT_FOUND, "The store provider \"" + S.Provider + "\" of " + S.DisplayName +
                                          " is not available");
      auto D = std::make_shared<TPlatMaildirStoreData>(*FProfile, S);
      std::string Error;
      HRESULT Hr = D->Open(Error);
      if (FAILED(Hr)) return Fail(Hr, Error);
      FStores[StoreEntryId] = D;
      Data = D;
      return S_OK;
    }
    return Fail(MAPI_E_INVALID_ENTRYID, "No store of this profile has that entry id");
  }

  HRESULT OpenMsgStore(const SBinary& EntryId, const IID*, ULONG, std::shared_ptr<IMsgStore>& Store) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("Session", "", "OpenMsgStore"); FAILED(Hr))
      return Fail(Hr, "OpenMsgStore failed (fault plan)");
    char Kind = 0;
    GUID G;
    std::string Rest;
    if (!TPlatMapiEntryId::Parse(EntryId, Kind, G, Rest) || Kind != TPlatMapiEntryId::eiStore)
      return Fail(MAPI_E_INVALID_ENTRYID, "Not a store entry id");
    for (const auto& S : FProfile->FStores)
      if (S.Guid == G)
        if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("Store", S.DisplayName, "Open"); FAILED(Hr))
          return Fail(Hr, "Open failed (fault plan)");
    std::shared_ptr<TPlatMaildirStoreData> Data;
    if (HRESULT Hr = StoreData(EntryId, Data); FAILED(Hr)) return Hr;
    Store = PlatMaildirOpenStore(Data);
    return S_OK;
  }

  HRESULT OpenEntry(const SBinary& EntryId, const IID* Interface, ULONG Flags, ULONG& ObjType, LPUNKNOWN& Object) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("Session", "", "OpenEntry"); FAILED(Hr))
      return Fail(Hr, "OpenEntry failed (fault plan)");
    char Kind = 0;
    GUID G;
    std::string Rest;
    std::string N, T, A;
    bool Ours = TPlatMapiEntryId::Parse(EntryId, Kind, G, Rest);
    if ((Ours && Kind == TPlatMapiEntryId::eiAddress) || (!Ours && TPlatMapiEntryId::ParseOneOff(EntryId, N, T, A))) {
      std::shared_ptr<IAddrBook> Book;
      OpenAddressBook(0, Book);
      return Book->OpenEntry(EntryId, Interface, Flags, ObjType, Object);
    }
    if (!Ours) return Fail(MAPI_E_INVALID_ENTRYID, "Not an entry id of this profile");
    std::shared_ptr<IMsgStore> Store;
    if (HRESULT Hr = OpenMsgStore(TPlatMapiEntryId::Store(G), nullptr, 0, Store); FAILED(Hr)) return Hr;
    HRESULT Hr = Store->OpenEntry(EntryId, Interface, Flags, ObjType, Object);
    if (FAILED(Hr)) {
      MAPIERROR E;
      Store->GetLastError(Hr, 0, E);
      return Fail(Hr, E.lpszError);
    }
    return Hr;
  }

  HRESULT CompareEntryIDs(const SBinary& A, const SBinary& B, ULONG, ULONG& Result) override {
    Result = A == B ? 1 : 0;
    return S_OK;
  }

  HRESULT OpenAddressBook(ULONG, std::shared_ptr<IAddrBook>& AddrBook) override {
    if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("Session", "", "OpenAddressBook"); FAILED(Hr))
      return Fail(Hr, "OpenAddressBook failed (fault plan)");
    auto Book = std::make_shared<TAddrBook>();
    Book->FProfile = FProfile;
    AddrBook = Book;
    return S_OK;
  }

  HRESULT Logoff(ULONG) override {
    std::lock_guard Lock(FMutex);
    FStores.clear();
    return S_OK;
  }
};

// MAPI keeps a profile's mail accounts in the registry, where the session reads the identity's
// addresses; a logon puts the profile's accounts there (under the key of the Outlook version
// that the Outlook stand-in reports), one subkey per account, and removes stale ones.
void PublishAccounts(const TPlatMapiProfile& Profile) {
  const std::string Key = std::string(C_PlatMapiProfilesKey) + "\\" + Profile.FName + "\\" + C_PlatMapiAccountsSubKey;
  std::string DefaultStore;
  for (const auto& S : Profile.FStores)
    if (S.IsDefault) DefaultStore = TPlatMapiEntryId::Store(S.Guid);
  std::vector<std::string> Names;
  for (size_t I = 0; I < Profile.FAccounts.size(); ++I) {
    const auto& A = Profile.FAccounts[I];
    char Name[24];
    std::snprintf(Name, sizeof Name, "%08zu", I + 1);
    Names.push_back(Name);
    const std::string Sub = Key + "\\" + Name;
    TPlatRegistry::WriteValue(prrCurrentUser, Sub, "Display Name", TPlatRegValue::String(A.DisplayName));
    TPlatRegistry::WriteValue(prrCurrentUser, Sub, "EMail", TPlatRegValue::String(A.EMail));
    TPlatRegistry::WriteValue(prrCurrentUser, Sub, "Reply Email", TPlatRegValue::String(A.ReplyEMail));
    TPlatRegistry::WriteValue(prrCurrentUser, Sub, "Account Name", TPlatRegValue::String(A.AccountName));
    TPlatRegistry::WriteValue(prrCurrentUser, Sub, "Delivery Store EntryID",
                              TPlatRegValue::Binary(std::vector<uint8_t>(DefaultStore.begin(), DefaultStore.end())));
  }
  for (const std::string& Old : TPlatRegistry::SubKeyNames(prrCurrentUser, Key))
    if (std::find(Names.begin(), Names.end(), Old) == Names.end()) TPlatRegistry::DeleteKey(prrCurrentUser, Key + "\\" + Old);
}

}  // namespace

HRESULT MAPIInitialize(const MAPIINIT_0*) {
  if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("MAPI", "", "MAPIInitialize"); FAILED(Hr)) return Hr;
  TPlatMaildirMessage::InitializeGMime();
  ++GInitCount;
  return S_OK;
}

void MAPIUninitialize() {
  if (GInitCount > 0) --GInitCount;
}

namespace {
thread_local std::string GLogonError;

// A logon that fails: the reason is logged and kept for PlatMapiLogonError.
HRESULT LogonFailed(HRESULT Hr, const std::string& Why) {
  GLogonError = Why;
  PlatMapiLog(Why);
  return Hr;
}
}  // namespace

std::string PlatMapiLogonError() { return GLogonError; }

HRESULT MAPILogonEx(uintptr_t, const std::string& ProfileName, const std::string&, ULONG Flags,
                    std::shared_ptr<IMAPISession>& Session) {
  GLogonError.clear();
  if (HRESULT Hr = TPlatMapiFaultPlan::Instance().Check("MAPI", "", "MAPILogonEx"); FAILED(Hr)) return Hr;
  if (GInitCount <= 0) return MAPI_E_NOT_INITIALIZED;
  std::string Name = ProfileName;
  if (Name.empty()) {
    if (!(Flags & MAPI_USE_DEFAULT)) return LogonFailed(MAPI_E_LOGON_FAILED, "No profile was named");
    Name = TPlatMapiProfile::C_DefaultProfileName;
  }
  auto Profile = std::make_shared<TPlatMapiProfile>();
  std::string Error;
  if (!TPlatMapiProfile::Load(Name, *Profile, Error)) {
    if (Name != TPlatMapiProfile::C_DefaultProfileName) return LogonFailed(MAPI_E_LOGON_FAILED, "Logon failed: " + Error);
    // The first start: the settings folder may be read-only or full. The reason names the file
    // or folder that could not be made, and the folder the profile belongs in is said too.
    try {
      TPlatMapiProfile::MakeDefault();
    } catch (const std::exception& E) {
      return LogonFailed(MAPI_E_LOGON_FAILED, "Cannot make the default profile in the folder \"" +
                                                  TPlatMapiProfile::ProfilesFolder() + "\": " + E.what());
    }
    if (!TPlatMapiProfile::Load(Name, *Profile, Error)) return LogonFailed(MAPI_E_LOGON_FAILED, "Logon failed: " + Error);
  }
  try {
    PublishAccounts(*Profile);
  } catch (const std::exception& E) {
    PlatMapiLog(std::string("Cannot publish the profile's accounts: ") + E.what());
  }
  auto S = std::make_shared<TSession>();
  S->FProfile = Profile;
  Session = S;
  return S_OK;
}

HRESULT HrQueryAllRows(IMAPITable* Table, const SPropTagArray* Columns, const SRestriction* Restriction,
                       const SSortOrderSet* SortOrder, int32_t MaxRows, SRowSet& Rows) {
  Rows.aRow.clear();
  if (!Table) return E_INVALIDARG;
  HRESULT Hr = S_OK;
  if (Columns && FAILED(Hr = Table->SetColumns(*Columns, TBL_BATCH))) return Hr;
  if (FAILED(Hr = Table->Restrict(Restriction, TBL_BATCH))) return Hr;
  if (SortOrder && FAILED(Hr = Table->SortTable(*SortOrder, TBL_BATCH))) return Hr;
  if (FAILED(Hr = Table->SeekRowBeginning())) return Hr;
  for (;;) {
    SRowSet Batch;
    if (FAILED(Hr = Table->QueryRows(500, 0, Batch))) {
      Rows.aRow.clear();
      return Hr;
    }
    if (Batch.aRow.empty()) break;
    for (auto& R : Batch.aRow) Rows.aRow.push_back(std::move(R));
    if (MaxRows > 0 && Rows.aRow.size() > static_cast<size_t>(MaxRows)) {
      Rows.aRow.clear();
      return MAPI_E_TABLE_TOO_BIG;
    }
  }
  return S_OK;
}

HRESULT HrGetOneProp(IMAPIProp* Object, ULONG Tag, SPropValue& Value) {
  std::vector<SPropValue> Values;
  HRESULT Hr = Object->GetProps({Tag}, 0, Values);
  if (FAILED(Hr)) return Hr;
  if (Values.size() != 1 || PROP_TYPE(Values[0].ulPropTag) == PT_ERROR)
    return Values.size() == 1 && Values[0].l ? Values[0].l : MAPI_E_NOT_FOUND;
  Value = std::move(Values[0]);
  return S_OK;
}
