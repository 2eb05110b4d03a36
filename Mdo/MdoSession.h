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
