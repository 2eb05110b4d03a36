#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoNamedProps.h"

class TMdoMailUser;
class TMdoStoreAdviseSink;

enum TeMdoStoreSupportMask : uint8_t {
  mdoStoreCreateOK,
  mdoStoreEntryIdUnique,
  mdoStoreHtmlOK,
  mdoStoreModifyOK,
  mdoStoreNotifyOK,
  mdoStoreOleOK,
  mdoStorePublicFolders,
  mdoStoreReadOnly,
  mdoStoreRtfOK,
  mdoStoreLocalStore,
};
using TteMdoStoreSupportMask = uint32_t;  // bits 1 << TeMdoStoreSupportMask

enum TeMdoPropTagSets : uint8_t {
  mdoPropTagsFolder,
  mdoPropTagsSummary,
  mdoPropTagsItem,
  mdoPropTagsMessage,
  mdoPropTagsContact,
  mdoPropTagSetsCount
};
enum TeMdoSortOrderSets : uint8_t { mdoSortOrderDisplayName, mdoSortOrderSetsCount };

// One message store of the logged-on profile.
class TMdoStore : public TMdoAbstractStore {
 public:
  // From one row of the stores table (PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEFAULT_STORE,
  // PR_MDB_PROVIDER, PR_RESOURCE_FLAGS); opens the store. Raises T01, T03, T04, T05.
  TMdoStore(IMAPISession* Session, const SRow& Row);
  ~TMdoStore() override;
  TMdoStore(const TMdoStore&) = delete;
  TMdoStore& operator=(const TMdoStore&) = delete;

  void SetIsActive(bool Value);
  bool GetCanBeActivated() const { return GetIsSupported(); }
  bool GetIsSupported() const;
  bool GetIsExchangeStore() const;
  void SetStoreId(uint32_t Id);

  bool CompareEntryIds(const TrMdoEntryId& A, const TrMdoEntryId& B) const;
  bool CompareEntryIds(const std::string& A, const std::string& B) const;
  static uint32_t CalcEntryIdCrc(const TrMdoEntryId& Id);
  static uint32_t CalcEntryIdCrc(const std::string& Id);

  // The registered column and sort-order sets (nullptr before registration). GetOrRegister
  // looks a set up and registers it when missing in one step under the store's lock.
  const SPropTagArray* GetPropTagSet(TeMdoPropTagSets Index);
  const SPropTagArray* RegisterPropTagSet(TeMdoPropTagSets Index, const std::vector<SPropTagArray>& Arrays, bool Adjust);
  const SPropTagArray* GetOrRegisterPropTagSet(TeMdoPropTagSets Index,
                                               const std::function<std::vector<SPropTagArray>()>& Make, bool Adjust);
  const SSortOrderSet* GetSortOrderSet(TeMdoSortOrderSets Index);
  const SSortOrderSet* RegisterSortOrderSet(TeMdoSortOrderSets Index, const SSortOrderSet& Set, bool Adjust);
  // Looks a sort order up and registers it when missing in one step: a set that another thread
  // may hold is never replaced.
  const SSortOrderSet* GetOrRegisterSortOrderSet(TeMdoSortOrderSets Index, const SSortOrderSet& Set, bool Adjust);

  void AdjustUnicodeTag(ULONG& Tag) const;
  void AdjustUnicodeTags(SPropTagArray& Tags) const;
  void AdjustUnicodeTags(SSortOrderSet& Set) const;

  std::string GetStoreTypeAsString() const { return MdoStoreTypeText(FStoreType); }
  std::string GetConnectionAsString() const;
  bool Supports(TeMdoStoreSupportMask M) const { return (FSupportMask >> M) & 1; }

  // The notification sink. CreateAdviseSink deletes any sink first and makes a new one only
  // when the store supports notifications; DeleteAdviseSink deregisters the sink and forgets
  // it (raises T13 when the store refuses, the sink is forgotten all the same).
  // GetAdviseSink answers the sink (nullptr when none) with a reference the caller holds, so
  // another thread's DeleteAdviseSink cannot free it under the caller: callers that simulate
  // an event take it once and simulate only when it is there. Any thread.
  void CreateAdviseSink();
  void DeleteAdviseSink();
  std::shared_ptr<TMdoStoreAdviseSink> GetAdviseSink() const;

  // The mailbox owner (the address book's entry of FOwnerEntryIdString), read on the first call
  // and held; none for a store without an owner. RereadOwner frees it and reads it again (the
  // owner's names or addresses changed). Address-book failures reach the caller, and the next
  // call tries again. Any thread.
  TMdoMailUser* GetOwner();
  TMdoMailUser* RereadOwner();

  std::u16string FName;
  std::shared_ptr<IMsgStore> FMapiMsgStore;
  HRESULT FMsgStoreErrorCode = S_OK;
  std::string FMsgStoreError;
  TeMdoStoreType FStoreType = mdoUnknownStore;
  uint32_t FCodePage = 0;
  bool FIsActive = false;
  bool FIsAvailable = false;
  bool FIsDefaultStore = false;
  bool FIsPrimaryIdentity = false;
  bool FIsOffline = false;
  bool FIsCachedMode = false;
  TteMdoStoreSupportMask FSupportMask = 0;
  bool FSupportsUnicode = false;
  uint32_t FVersion[2] = {0, 0};
  std::unique_ptr<TMdoNamedProps> FNamedProps;
  TrMdoEntryId FEntryId;
  std::string FEntryIdString;
  TrMdoEntryId FOwnerEntryId;
  std::string FOwnerEntryIdString;
  GUID FStoreGuid;
  uint32_t FStoreId = 0;
  std::mutex FCriticalSection;
  std::array<std::unique_ptr<SPropTagArray>, mdoPropTagSetsCount> FPropTagSets;
  std::array<std::unique_ptr<SSortOrderSet>, mdoSortOrderSetsCount> FSortOrderSets;
  std::shared_ptr<TMdoStoreAdviseSink> FAdviseSink;  // guarded by FAdviseSinkLock

  TrMdoEntryId FSubtreeEntryId, FDeletedItemsEntryId, FFavoritesEntryId, FInboxEntryId, FOutboxEntryId,
      FPublicFoldersEntryId, FSentItemsEntryId, FCalendarEntryId, FContactsEntryId, FDraftsEntryId, FJournalEntryId,
      FNotesEntryId, FTasksEntryId;
  std::string FSubtreeEntryIdString, FDeletedItemsEntryIdString, FFavoritesEntryIdString, FInboxEntryIdString,
      FOutboxEntryIdString, FPublicFoldersEntryIdString, FSentItemsEntryIdString, FCalendarEntryIdString,
      FContactsEntryIdString, FDraftsEntryIdString, FJournalEntryIdString, FNotesEntryIdString, FTasksEntryIdString;

 private:
  void OpenStore(IMAPISession* Session);
  void DetectImapHttp();
  void ReadInboxProps();
  void CheckIpmHierarchy();
  void ReadStoreGuid();
  IMAPISession* FSession;
  mutable std::mutex FAdviseSinkLock;
  std::mutex FOwnerLock;
  std::unique_ptr<TMdoMailUser> FOwner;
};
