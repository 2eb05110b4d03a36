#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoNamedProps.h"
#include "Mdo/MdoStore.h"

// The user's identity: the primary identity's address-book entry and the addresses of the
// profile's mail accounts (read from the registry, where MAPI keeps them).
class TMdoIdentity : public TMdoMailUser {
 public:
  void GetProps(const std::string& EntryId) override;
};

enum TeMdoSecurityAdminResult : uint8_t { mdoSecurityAdminSuccess, mdoSecurityAdminNotFound, mdoSecurityAdminError };

class TMdoSession;

// The attachment-security settings an Exchange administrator publishes: the newest message of
// a hidden settings folder (the one addressed to the user, else the one for all users), whose
// named properties list file extensions to add to or remove from the two attachment levels.
// Whether to look at all is the user's policy value "CheckAdminSettings" (HKCU
// Software\Policies\Microsoft\Security): 1 names the folder "Outlook Security Settings", 2
// "Outlook 10 Security Settings".
class TMdoSecurityAdmin {
 public:
  // Reads the settings of the session's offline Exchange mailbox (its favorites folder) or else
  // its public-folders store. Never raises: without a place to look or a policy the result is
  // not found; a failure along the way is mdoSecurityAdminError with its message.
  void GetSettings(TMdoSession& Session, const std::string& IdentitySearchKey);

  bool FUseExchangeSettings = false;
  TeMdoSecurityAdminResult FSecurityAdminResult = mdoSecurityAdminNotFound;
  std::string FErrorMessage;
  std::string FMessageSubject;
  bool FAllowAccessToLevel1 = false;
  bool FAllowInplaceOleActivation = false;
  std::string FAddLevel1, FRemoveLevel1, FAddLevel2, FRemoveLevel2;  // as the administrator wrote them
  bool FUserCanLowerToLevel2 = false;

 private:
  void ReadSettings(TMdoStore& Store, const std::string& ParentEntryId, const std::string& FolderName,
                    const std::string& IdentitySearchKey);
};

// The process-wide MAPI session: logon to the profile, its stores in display-name order, and
// the catalog's store ids.
class TMdoSession {
 public:
  static TMdoSession& Instance();
  static void FreeSingleton();
  static bool Exists();

  // MAPI for the calling thread; raises E01.
  static void InitializeThread(const std::string& ThreadName);
  static void UninitializeThread();

  // Raises EMdoLogonCancelled, E02 to E04, or a store's T01/T03 to T05.
  void Logon(const std::string& ProfileName, bool NewSession, bool ExplicitProfile);
  // The logon flags for the arguments (MAPI_LOGON_UI | MAPI_ALLOW_OTHERS | MAPI_EXTENDED |
  // MAPI_TIMEOUT_SHORT, with MAPI_NEW_SESSION and MAPI_USE_DEFAULT as asked).
  static ULONG LogonFlags(bool NewSession, bool ExplicitProfile);

  int GetStoreCount() const { return static_cast<int>(FStoreList.size()); }
  TMdoStore* GetStore(int Index) const;
  TMdoStore* FindStore(const std::string& EntryId) const;
  TMdoStore* FindStore(uint32_t StoreId, TeMdoException Exception) const;
  TMdoStore* FindStore(const GUID& Guid) const;
  bool CompareEntryIdStrings(const std::string& A, const std::string& B) const;
  bool CompareEntryIds(const TrMdoEntryId& A, const TrMdoEntryId& B) const;
  void RebuildStoreIdArray();
  std::string ReadLongTermEntryId(const std::string& EntryId) const;
  // Reads the status table on first use; raises E05, E06.
  std::u16string GetProfileName();
  // The registry key of the MAPI profiles (HKCU): Outlook 2016's when it exists, else the
  // Windows Messaging Subsystem's.
  std::string GetProfileRegistryKey() const;
  // Read on first use; raises the status table's and the address book's errors.
  TMdoIdentity* GetIdentity();
  void RereadIdentity();
  // Read on first use; raises the status table's errors (the reading itself never raises).
  TMdoSecurityAdmin* GetSecurityAdmin();
  const TMdoNamedPropDefs& NamedPropDefs() const { return *FNamedPropDefs; }
  IMAPISession* MapiSession() const { return FMapiSession.get(); }
  const std::string& IdentityEntryIdString() { ReadStatusTable(); return FIdentityEntryIdString; }
  const std::string& IdentitySearchKey() { ReadStatusTable(); return FIdentitySearchKey; }

  TMdoStore* FDefaultStore = nullptr;
  TMdoStore* FExchangeMailbox = nullptr;
  TMdoStore* FExchangePublicFolders = nullptr;
  TMdoStore* FPrimaryIdentity = nullptr;
  std::u16string FProfileName;
  std::unique_ptr<TMdoNamedPropDefs> FNamedPropDefs;
  std::unique_ptr<TMdoSecurityAdmin> FSecurityAdmin;
  std::unique_ptr<TMdoIdentity> FIdentity;
  TrMdoEntryId FIdentityEntryId;
  std::string FIdentityEntryIdString;
  std::string FIdentitySearchKey;
  std::shared_ptr<IMAPISession> FMapiSession;
  bool FStatusTableRead = false;
  std::vector<std::unique_ptr<TMdoStore>> FStoreList;
  std::array<TMdoStore*, 256> FStoreIdArray{};

 private:
  TMdoSession();
  ~TMdoSession();
  void ReadStatusTable();
};

// The profile name of the session when one is logged on, else (or when it cannot be read)
// "Default": the profile whose settings the mail client's own lists are kept under.
std::string MdoProfileNameOrDefault();

struct TCltExchangeSecurity;
// The session's security settings as the Outlook configuration wants them; a status table that
// cannot be read counts as a read error. Registered by InitializeMdo.
TCltExchangeSecurity MdoExchangeSecurity();
