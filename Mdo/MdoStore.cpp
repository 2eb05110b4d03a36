/*
 * Opens one MAPI message store, works out its kind and abilities, and caches the entry ids of its
 * special folders. The constructor does this from a row of the stores table; the folder ids held
 * by the Inbox, the named properties and the store GUID wait until SetIsActive turns a supported
 * store on. A store that cannot be opened remains as an object with FIsAvailable false and the
 * error kept. The tag and sort-order sets, the owner and the notification sink are each reached
 * under a lock, so threads can share them.
 */
#include "Mdo/MdoStore.h"

#include <cstring>

#include "Lum/LumFormat.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUtils.h"

namespace {

// Property set of the named property from which DetectImapHttp tells IMAP and HTTP stores from
// plain personal ones.
const GUID C_ImapHttpPropGuid{0x29F3AB56, 0x554D, 0x11D0, {0xA9, 0x7C, 0x00, 0xA0, 0xC9, 0x11, 0xF5, 0x0A}};

constexpr ULONG PR_CODE_PAGE_ID = PROP_TAG(PT_LONG, 0x66C3);
constexpr ULONG PR_STORE_OFFLINE = PROP_TAG(PT_BOOLEAN, 0x6632);
constexpr ULONG PR_CACHED_MODE_FLAG = PROP_TAG(PT_LONG, 0x7C0C);
constexpr ULONG PR_IPM_FAVORITES_ENTRYID = PROP_TAG(PT_BINARY, 0x6630);
constexpr ULONG PR_IPM_PUBLIC_FOLDERS_ENTRYID = PROP_TAG(PT_BINARY, 0x6631);
constexpr ULONG PR_REPLICA_VERSION = PROP_TAG(PT_I8, 0x664B);

// OpenStore reads the values by their position here (V[3] is PR_STORE_OFFLINE), so inserting or
// moving a tag means renumbering the indexes there.
const SPropTagArray C_MsgStoreProps = {PR_ENTRYID,
                                       PR_MAILBOX_OWNER_ENTRYID,
                                       PR_CODE_PAGE_ID,
                                       PR_STORE_OFFLINE,
                                       PR_CACHED_MODE_FLAG,
                                       PR_STORE_SUPPORT_MASK,
                                       PR_VALID_FOLDER_MASK,
                                       PR_IPM_SUBTREE_ENTRYID,
                                       PR_IPM_FAVORITES_ENTRYID,
                                       PR_IPM_OUTBOX_ENTRYID,
                                       PR_IPM_PUBLIC_FOLDERS_ENTRYID,
                                       PR_IPM_WASTEBASKET_ENTRYID,
                                       PR_IPM_SENTMAIL_ENTRYID,
                                       PR_NULL};
// ReadInboxProps depends on this order in the same way: V[0] is the calendar, V[6] the replica
// version.
const SPropTagArray C_InboxProps = {PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_CONTACT_ENTRYID, PR_IPM_DRAFTS_ENTRYID,
                                    PR_IPM_JOURNAL_ENTRYID,     PR_IPM_NOTE_ENTRYID,    PR_IPM_TASK_ENTRYID,
                                    PR_REPLICA_VERSION};

// Uid points to 16 raw bytes that may include zeros, so it must be compared by length and not as a
// C string.
struct TProvider {
  const char* Uid;
  TeMdoStoreType Type;
};
const TProvider C_Providers[] = {
    {"\x4E\x49\x54\x41\xF9\xBF\xB8\x01\x00\xAA\x00\x37\xD9\x6E\x00\x00", mdoPersonalStore},
    {"\x54\x94\xA1\xC0\x29\x7F\x10\x1B\xA5\x87\x08\x00\x2B\x2A\x25\x17", mdoExchangeMailbox},
    {"\x9E\xB4\x77\x00\x74\xE4\x11\xCE\x8C\x5E\x00\xAA\x00\x42\x54\xE2", mdoExchangeMailboxDelegate},
    {"\x78\xB2\xFA\x70\xAF\xF7\x11\xCD\x9B\xC8\x00\xAA\x00\x2F\xC4\x5A", mdoExchangePublicFolders},
    {"\x98\xA2\x3D\x67\x62\xCF\x4D\x34\x82\x79\xDB\xFA\x6A\x50\x8B\x31", mdoLocalInformationStore},
    {"\x7B\xE3\xC3\x80\x5B\x0A\x11\xCE\xB4\xE1\x00\xAA\x00\x51\x0E\x3B", mdoOLWorkgroupFolders},
};

// Translates the bits of PR_STORE_SUPPORT_MASK into positions of TeMdoStoreSupportMask, which
// follow a different order.
const struct {
  ULONG Bit;
  TeMdoStoreSupportMask Member;
} C_SupportBits[] = {
    {0x10, mdoStoreCreateOK},      {0x1, mdoStoreEntryIdUnique}, {0x10000, mdoStoreHtmlOK},
    {0x8, mdoStoreModifyOK},       {0x100, mdoStoreNotifyOK},    {0x40, mdoStoreOleOK},
    {0x4000, mdoStorePublicFolders}, {0x2, mdoStoreReadOnly},    {0x800, mdoStoreRtfOK},
    {0x80000, mdoStoreLocalStore},
};

// GetProps answers a missing property in its own position with an error type in the tag. Comparing
// the full tag therefore rejects missing values as well as short rows, and the caller keeps its
// default.
bool Has(const std::vector<SPropValue>& V, size_t I, ULONG Tag) { return I < V.size() && V[I].ulPropTag == Tag; }

}  // namespace

TMdoStore::TMdoStore(IMAPISession* Session, const SRow& Row) : FSession(Session) {
  FNamedProps = std::make_unique<TMdoNamedProps>(this);
  const auto& P = Row.lpProps;
  if (Has(P, 1, PR_DISPLAY_NAME_A)) FName = TPlatMapiValue::ToUtf16(P[1].lpszA());
  TraceStartup("--> **MsgStoreName=" + TPlatMapiValue::ToUtf8(FName));
  if (Has(P, 2, PR_DEFAULT_STORE)) FIsDefaultStore = P[2].b;
  if (Has(P, 4, PR_RESOURCE_FLAGS)) FIsPrimaryIdentity = (P[4].l & STATUS_PRIMARY_IDENTITY) != 0;
  // The entry id is the one column the store cannot do without, since OpenStore opens by it; the
  // other columns just leave their defaults when absent.
  if (!Has(P, 0, PR_ENTRYID)) Raise_EMdoError(0, mdoObjMessageStore, nullptr, 'T', 1, "Cannot read Store EntryId");
  TMdoUtils::AssignEntryId(P[0].bin, FEntryId, FEntryIdString);
  FStoreType = mdoUnknownStore;
  // The length test keeps memcmp inside the provider value. A shorter or unlisted id leaves the
  // type at mdoUnknownStore, which GetIsSupported still accepts.
  if (Has(P, 3, PR_MDB_PROVIDER) && P[3].bin.size() >= 16)
    for (const auto& Provider : C_Providers)
      if (std::memcmp(P[3].bin.data(), Provider.Uid, 16) == 0) {
        FStoreType = Provider.Type;
        break;
      }
  OpenStore(Session);
  // Needs the open store, and must come after the provider lookup because it only refines
  // mdoPersonalStore.
  if (FIsAvailable) DetectImapHttp();
  // An online archive carries the same provider id as a delegate mailbox; the local-store bit read
  // by OpenStore tells them apart. This line must therefore follow OpenStore.
  if (FStoreType == mdoExchangeMailboxDelegate && Supports(mdoStoreLocalStore)) FStoreType = mdoOnlineArchiveStore;
}

TMdoStore::~TMdoStore() {
  // The provider's notification thread must not call a sink whose store is gone.
  try {
    // Members are destroyed after this body, so FMapiMsgStore is still there for the sink to
    // deregister from. The catch is needed because an exception leaving a destructor ends the
    // program.
    DeleteAdviseSink();
  } catch (...) {
  }
}

// The new sink is not registered yet: its handlers have to be set before Advise is called on it.
// If removing the old sink raises, no new one is made.
void TMdoStore::CreateAdviseSink() {
  DeleteAdviseSink();
  if (!Supports(mdoStoreNotifyOK)) return;
  // The sink must be owned by a shared_ptr because its Advise calls shared_from_this.
  auto Sink = std::make_shared<TMdoStoreAdviseSink>(this);
  std::lock_guard Lock(FAdviseSinkLock);
  FAdviseSink = std::move(Sink);
}

void TMdoStore::DeleteAdviseSink() {
  // The pointer is swapped out under the lock but Unadvise runs outside it. Unadvise waits for a
  // running handler, and a handler that called GetAdviseSink would otherwise block on this lock
  // forever.
  std::shared_ptr<TMdoStoreAdviseSink> Sink;
  {
    std::lock_guard Lock(FAdviseSinkLock);
    Sink.swap(FAdviseSink);
  }
  if (Sink) Sink->Unadvise();
}

std::shared_ptr<TMdoStoreAdviseSink> TMdoStore::GetAdviseSink() const {
  std::lock_guard Lock(FAdviseSinkLock);
  return FAdviseSink;
}

void TMdoStore::OpenStore(IMAPISession* Session) {
  // With MAPI_DEFERRED_ERRORS the call may succeed although the store cannot be reached; the
  // failure then shows up in the GetProps call below.
  HRESULT Hr = Session->OpenMsgStore(FEntryIdString, nullptr, MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, FMapiMsgStore);
  if (FAILED(Hr)) {
    FMsgStoreErrorCode = Hr;
    FIsAvailable = false;
    FMapiMsgStore.reset();
    // A failed open is recorded and not raised, so one bad store does not stop its object from
    // being built. The error is thrown and caught on the spot so that E.Message() yields the full
    // text and the application handler runs while the exception is current.
    try {
      std::string Text = Format("Unable to open message store %0:s.", {FName});
      if (Hr == MAPI_E_NOT_FOUND) Text += " This may be the result of an incorrect Outlook configuration";
      throw EMdoNamedError(Text, Hr, 'T', 2, GetMdoErrorSource(Hr, mdoObjSession, Session));
    } catch (const EMdoNamedError& E) {
      FMsgStoreError = E.Message();
      if (Hr == MAPI_E_NOT_FOUND) TLumExceptionHandler::Instance().HandleApplicationException();
    }
    return;
  }
  FIsAvailable = true;
  std::vector<SPropValue> V;
  // Missing properties give a warning code, which FAILED does not count as failure; each value is
  // then checked by Has.
  Hr = FMapiMsgStore->GetProps(C_MsgStoreProps, 0, V);
  if (FAILED(Hr)) {
    // Empties the member while the local pointer keeps the interface alive for the error report.
    auto Store = std::move(FMapiMsgStore);
    Raise_EMdoError(Hr, mdoObjMessageStore, Store.get(), 'T', 3, "Cannot read Store properties");
  }
  // The id the store reports for itself replaces the one from the stores table.
  if (Has(V, 0, PR_ENTRYID)) TMdoUtils::AssignEntryId(V[0].bin, FEntryId, FEntryIdString);
  if (Has(V, 1, PR_MAILBOX_OWNER_ENTRYID)) TMdoUtils::AssignEntryId(V[1].bin, FOwnerEntryId, FOwnerEntryIdString);
  FCodePage = Has(V, 2, PR_CODE_PAGE_ID) ? static_cast<uint32_t>(V[2].l) : 0;
  if (Has(V, 3, PR_STORE_OFFLINE)) FIsOffline = V[3].b;
  if (Has(V, 4, PR_CACHED_MODE_FLAG)) FIsCachedMode = V[4].l == 0;
  if (Has(V, 5, PR_STORE_SUPPORT_MASK)) {
    ULONG Mask = static_cast<ULONG>(V[5].l);
    // Example: Mask 0x118 holds 0x10, 0x8 and 0x100, which set positions 0 (create), 3 (modify)
    // and 4 (notify), so FSupportMask becomes 0x19.
    for (const auto& B : C_SupportBits)
      if (Mask & B.Bit) FSupportMask |= 1u << B.Member;
    FSupportsUnicode = (Mask & STORE_UNICODE_OK) != 0;
  }
  // The valid-folder mask says which folder ids can be relied on. Without it Folders is 0, and the
  // subtree, outbox, deleted items, sent items and inbox ids all stay empty.
  ULONG Folders = Has(V, 6, PR_VALID_FOLDER_MASK) ? static_cast<ULONG>(V[6].l) : 0;
  if (Has(V, 7, PR_IPM_SUBTREE_ENTRYID) && (Folders & FOLDER_IPM_SUBTREE_VALID))
    TMdoUtils::AssignEntryId(V[7].bin, FSubtreeEntryId, FSubtreeEntryIdString);
  // Favorites and, below, public folders are taken whenever present, without a test against the
  // folder mask.
  if (Has(V, 8, PR_IPM_FAVORITES_ENTRYID)) TMdoUtils::AssignEntryId(V[8].bin, FFavoritesEntryId, FFavoritesEntryIdString);
  if (Has(V, 9, PR_IPM_OUTBOX_ENTRYID) && (Folders & FOLDER_IPM_OUTBOX_VALID))
    TMdoUtils::AssignEntryId(V[9].bin, FOutboxEntryId, FOutboxEntryIdString);
  if (Has(V, 10, PR_IPM_PUBLIC_FOLDERS_ENTRYID))
    TMdoUtils::AssignEntryId(V[10].bin, FPublicFoldersEntryId, FPublicFoldersEntryIdString);
  if (Has(V, 11, PR_IPM_WASTEBASKET_ENTRYID) && (Folders & FOLDER_IPM_WASTEBASKET_VALID))
    TMdoUtils::AssignEntryId(V[11].bin, FDeletedItemsEntryId, FDeletedItemsEntryIdString);
  if (Has(V, 12, PR_IPM_SENTMAIL_ENTRYID) && (Folders & FOLDER_IPM_SENTMAIL_VALID))
    TMdoUtils::AssignEntryId(V[12].bin, FSentItemsEntryId, FSentItemsEntryIdString);
  // The Inbox is asked for through its role as receive folder, not read as a store property. On
  // failure its id stays empty and ReadInboxProps later does nothing.
  if (Folders & FOLDER_IPM_INBOX_VALID) {
    SBinary Inbox;
    std::string Class;
    if (SUCCEEDED(FMapiMsgStore->GetReceiveFolder("", 0, Inbox, Class)))
      TMdoUtils::AssignEntryId(Inbox, FInboxEntryId, FInboxEntryIdString);
  }
}

// IMAP and HTTP stores share the personal store's provider id, so a named property decides. If it
// is absent or holds another value than 1 or 5, the store stays mdoPersonalStore.
void TMdoStore::DetectImapHttp() {
  if (FStoreType != mdoPersonalStore) return;
  MAPINAMEID Name;
  Name.lpguid = C_ImapHttpPropGuid;
  Name.ulKind = MNID_ID;
  Name.lID = 0xA000;
  SPropTagArray Tags;
  // MAPI_CREATE maps the name if the store does not know it yet, so a tag comes back even where
  // the property was never set.
  HRESULT Hr = FMapiMsgStore->GetIDsFromNames({Name}, MAPI_CREATE, Tags);
  if (FAILED(Hr) || Tags.size() != 1)
    Raise_EMdoError(Hr, mdoObjMessageStore, FMapiMsgStore.get(), 'T', 4, "Cannot resolve Store Imap/Http property");
  // The id returned for a name carries no usable type, so PT_LONG is put in: 0x80120000 becomes
  // 0x80120003. Has then matches only a real long value.
  ULONG Tag = CHANGE_PROP_TYPE(Tags[0], PT_LONG);
  std::vector<SPropValue> V;
  Hr = FMapiMsgStore->GetProps({Tag}, 0, V);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjMessageStore, FMapiMsgStore.get(), 'T', 5, "Cannot read Store Imap/Http properties");
  if (Has(V, 0, Tag)) {
    if (V[0].l == 1) FStoreType = mdoImapStore;
    else if (V[0].l == 5) FStoreType = mdoHttpStore;
  }
}

// Gates activation through GetCanBeActivated. HTTP, public-folder and local information stores
// fall to the default and are refused.
bool TMdoStore::GetIsSupported() const {
  switch (FStoreType) {
    case mdoUnknownStore:
    case mdoPersonalStore:
    case mdoExchangeMailbox:
    case mdoExchangeMailboxDelegate:
    case mdoOnlineArchiveStore:
    case mdoImapStore:
    case mdoOLWorkgroupFolders: return true;
    default: return false;
  }
}

bool TMdoStore::GetIsExchangeStore() const {
  return FStoreType == mdoExchangeMailbox || FStoreType == mdoExchangeMailboxDelegate ||
         FStoreType == mdoOnlineArchiveStore || FStoreType == mdoExchangePublicFolders;
}

// FIsActive is set last, so if a step raises, the store stays inactive and the next call runs all
// steps again. Turning a store off only clears the flag; the ids already read are kept.
void TMdoStore::SetIsActive(bool Value) {
  if (Value == FIsActive) return;
  if (Value && GetCanBeActivated()) {
    ReadInboxProps();
    CheckIpmHierarchy();
    if (FIsAvailable) {
      FNamedProps->Resolve();
      ReadStoreGuid();
    }
  }
  FIsActive = Value;
}

// MAPI clients keep the ids of the calendar, contacts and similar folders on the Inbox, not on the
// store. An Inbox that cannot be opened is passed over silently, but a failed property read
// raises.
void TMdoStore::ReadInboxProps() {
  if (!FIsAvailable || FInboxEntryIdString.empty()) return;
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIFolder;
  if (FAILED(FSession->OpenEntry(FInboxEntryIdString, &Iid, 0, Type, Object))) return;
  auto Inbox = std::dynamic_pointer_cast<IMAPIProp>(Object);
  if (!Inbox) return;
  std::vector<SPropValue> V;
  HRESULT Hr = Inbox->GetProps(C_InboxProps, 0, V);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjFolder, Inbox.get(), 'T', 6, "Cannot read Inbox properties");
  if (Has(V, 0, PR_IPM_APPOINTMENT_ENTRYID)) TMdoUtils::AssignEntryId(V[0].bin, FCalendarEntryId, FCalendarEntryIdString);
  if (Has(V, 1, PR_IPM_CONTACT_ENTRYID)) TMdoUtils::AssignEntryId(V[1].bin, FContactsEntryId, FContactsEntryIdString);
  if (Has(V, 2, PR_IPM_DRAFTS_ENTRYID)) TMdoUtils::AssignEntryId(V[2].bin, FDraftsEntryId, FDraftsEntryIdString);
  if (Has(V, 3, PR_IPM_JOURNAL_ENTRYID)) TMdoUtils::AssignEntryId(V[3].bin, FJournalEntryId, FJournalEntryIdString);
  if (Has(V, 4, PR_IPM_NOTE_ENTRYID)) TMdoUtils::AssignEntryId(V[4].bin, FNotesEntryId, FNotesEntryIdString);
  if (Has(V, 5, PR_IPM_TASK_ENTRYID)) TMdoUtils::AssignEntryId(V[5].bin, FTasksEntryId, FTasksEntryIdString);
  // The 64-bit version is split into its high and low half: 0x0000000F00000002 gives FVersion {15,
  // 2}.
  if (Has(V, 6, PR_REPLICA_VERSION)) {
    FVersion[0] = static_cast<uint32_t>(static_cast<uint64_t>(V[6].li) >> 32);
    FVersion[1] = static_cast<uint32_t>(static_cast<uint64_t>(V[6].li) & 0xFFFFFFFF);
  }
}

// Cross-checks the result of DetectImapHttp: a store typed as IMAP or HTTP must have at least one
// folder of a matching class directly below the IPM subtree.
void TMdoStore::CheckIpmHierarchy() {
  if (!FIsAvailable || FSubtreeEntryIdString.empty()) return;
  if (FStoreType != mdoPersonalStore && FStoreType != mdoImapStore && FStoreType != mdoHttpStore) return;
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIFolder;
  if (FAILED(FSession->OpenEntry(FSubtreeEntryIdString, &Iid, 0, Type, Object))) return;
  auto Subtree = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  if (!Subtree) return;
  std::shared_ptr<IMAPITable> Table;
  HRESULT Hr = Subtree->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Table);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjFolder, Subtree.get(), 'T', 7, "GetHierarchyTable failed");
  SPropTagArray Cols{PR_CONTAINER_CLASS_A};
  SRowSet Rows;
  Hr = HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjContainer, Table.get(), 'T', 8, "HierarchyTable.QueryRows failed");
  for (const auto& R : Rows.aRow) {
    // A folder without a container class returns an error-typed column, which must not be read as
    // a string.
    if (R.lpProps.empty() || R.lpProps[0].ulPropTag != PR_CONTAINER_CLASS_A) continue;
    std::string C = R.lpProps[0].lpszA();
    // Lower-casing makes "IPF.Imap" match. The cast to unsigned char is required because tolower
    // is undefined for negative values.
    for (auto& Ch : C) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
    if (C == "ipf.imap" || C == "ipf.dav") return;
  }
  // Reached only when no folder matched, an empty hierarchy included. The exception leaves
  // SetIsActive before the store is marked active.
  if (FStoreType == mdoImapStore || FStoreType == mdoHttpStore)
    Raise_EMdoError(0, mdoObjMessageStore, nullptr, 'T', 11, "Inconsistent detection of IMAP/HTTP store");
}

// The lock is held during the address-book read, so two threads cannot both read the owner. The
// store owns the result, and the pointer is valid only until RereadOwner or the store's end.
TMdoMailUser* TMdoStore::GetOwner() {
  std::lock_guard<std::mutex> Lock(FOwnerLock);
  if (!FOwner && !FOwnerEntryIdString.empty())
    FOwner = TMdoAddressBook::Instance().ReadMailUser(FOwnerEntryIdString);
  return FOwner.get();
}

TMdoMailUser* TMdoStore::RereadOwner() {
  {
    // The lock must be released before GetOwner, which takes the same non-recursive mutex and
    // would deadlock.
    std::lock_guard<std::mutex> Lock(FOwnerLock);
    FOwner.reset();
  }
  return GetOwner();
}

void TMdoStore::ReadStoreGuid() {
  if (FStoreType != mdoPersonalStore && FStoreType != mdoOLWorkgroupFolders) return;
  std::unique_ptr<TMdoFolder> Subtree(TMdoFolder::Read(this, FSubtreeEntryIdString, MdoReadFlag(mdoReadOnly)));
  // A subtree that cannot be read counts as having no GUID and so leads to a random one.
  GUID G = Subtree ? Subtree->FStoreGuid : GUID{};
  if (G.Data1 == 0) {
    // The store provider keeps a GUID of its own for every store and answers it here; a store
    // without one gets a new GUID for this session (writing it back needs the item updater).
    G = GUID::NewRandom();
  }
  FStoreGuid = G;
}

// An unchanged id skips the rebuild of the session's array, and the Exists test covers stores
// numbered while there is no session.
void TMdoStore::SetStoreId(uint32_t Id) {
  if (Id == FStoreId) return;
  FStoreId = Id;
  if (TMdoSession::Exists()) TMdoSession::Instance().RebuildStoreIdArray();
}

bool TMdoStore::CompareEntryIds(const TrMdoEntryId& A, const TrMdoEntryId& B) const {
  // Built from pointer and length, so zero bytes inside an entry id are kept.
  return CompareEntryIds(std::string(reinterpret_cast<const char*>(A.p), A.cb),
                         std::string(reinterpret_cast<const char*>(B.p), B.cb));
}

// The provider compares, because two different byte strings can name the same object. False also
// covers a store that is not open and a failed call, so it does not prove the ids differ.
bool TMdoStore::CompareEntryIds(const std::string& A, const std::string& B) const {
  if (!FMapiMsgStore) return false;
  ULONG Result = 0;
  return SUCCEEDED(FMapiMsgStore->CompareEntryIDs(A, B, 0, Result)) && Result != 0;
}

uint32_t TMdoStore::CalcEntryIdCrc(const TrMdoEntryId& Id) {
  return CalcEntryIdCrc(Id.cb ? std::string(reinterpret_cast<const char*>(Id.p), Id.cb) : std::string());
}

uint32_t TMdoStore::CalcEntryIdCrc(const std::string& Id) { return MdoEntryIdCrc(Id); }

// The pointer stays owned by the store and is valid until RegisterPropTagSet replaces that set.
// Index is not checked and must be below mdoPropTagSetsCount.
const SPropTagArray* TMdoStore::GetPropTagSet(TeMdoPropTagSets Index) {
  std::lock_guard Lock(FCriticalSection);
  return FPropTagSets[Index].get();
}

const SPropTagArray* TMdoStore::RegisterPropTagSet(TeMdoPropTagSets Index, const std::vector<SPropTagArray>& Arrays,
                                                   bool Adjust) {
  std::lock_guard Lock(FCriticalSection);
  auto Set = std::make_unique<SPropTagArray>();
  // Arrays are joined in the given order and duplicates are kept, so column positions follow
  // directly from the input.
  for (const auto& A : Arrays) Set->insert(Set->end(), A.begin(), A.end());
  if (Adjust) AdjustUnicodeTags(*Set);
  // Frees the previous set, which ends every pointer handed out for this index;
  // GetOrRegisterPropTagSet avoids that.
  FPropTagSets[Index] = std::move(Set);
  return FPropTagSets[Index].get();
}

const SPropTagArray* TMdoStore::GetOrRegisterPropTagSet(TeMdoPropTagSets Index,
                                                        const std::function<std::vector<SPropTagArray>()>& Make,
                                                        bool Adjust) {
  // Make runs under this non-recursive lock and only when the set is missing, so it must not call
  // any method that takes FCriticalSection. For an existing set, Adjust has no effect.
  std::lock_guard Lock(FCriticalSection);
  if (!FPropTagSets[Index]) {
    auto Set = std::make_unique<SPropTagArray>();
    for (const auto& A : Make()) Set->insert(Set->end(), A.begin(), A.end());
    if (Adjust) AdjustUnicodeTags(*Set);
    FPropTagSets[Index] = std::move(Set);
  }
  return FPropTagSets[Index].get();
}

const SSortOrderSet* TMdoStore::GetSortOrderSet(TeMdoSortOrderSets Index) {
  std::lock_guard Lock(FCriticalSection);
  return FSortOrderSets[Index].get();
}

const SSortOrderSet* TMdoStore::GetOrRegisterSortOrderSet(TeMdoSortOrderSets Index, const SSortOrderSet& Set,
                                                          bool Adjust) {
  std::lock_guard Lock(FCriticalSection);
  if (!FSortOrderSets[Index]) {
    // The caller's set is copied, so it need not outlive the call and is not changed by the tag
    // adjustment.
    auto Copy = std::make_unique<SSortOrderSet>(Set);
    if (Adjust) AdjustUnicodeTags(*Copy);
    FSortOrderSets[Index] = std::move(Copy);
  }
  return FSortOrderSets[Index].get();
}

const SSortOrderSet* TMdoStore::RegisterSortOrderSet(TeMdoSortOrderSets Index, const SSortOrderSet& Set, bool Adjust) {
  std::lock_guard Lock(FCriticalSection);
  auto Copy = std::make_unique<SSortOrderSet>(Set);
  if (Adjust) AdjustUnicodeTags(*Copy);
  // As with the tag sets, replacing frees the old sort order and any pointer to it.
  FSortOrderSets[Index] = std::move(Copy);
  return FSortOrderSets[Index].get();
}

void TMdoStore::AdjustUnicodeTag(ULONG& Tag) const {
  if (FSupportsUnicode) return;
  // Example: 0x3001001F becomes 0x3001001E. Testing the low five bits also catches multi-valued
  // strings, and the mask keeps their flag: type 0x101F becomes 0x101E.
  if ((PROP_TYPE(Tag) & 0x1F) == PT_UNICODE) Tag = (Tag & 0xFFFFF000) | PT_STRING8;
}

void TMdoStore::AdjustUnicodeTags(SPropTagArray& Tags) const {
  for (auto& T : Tags) AdjustUnicodeTag(T);
}

void TMdoStore::AdjustUnicodeTags(SSortOrderSet& Set) const {
  for (auto& S : Set.aSort) AdjustUnicodeTag(S.ulPropTag);
}

// Other store types, online archives included, give an empty text. FIsCachedMode matters only when
// FIsOffline is set.
std::string TMdoStore::GetConnectionAsString() const {
  if (FStoreType != mdoExchangeMailbox && FStoreType != mdoExchangeMailboxDelegate) return "";
  if (!FIsOffline) return "Online";
  return FIsCachedMode ? "Cached mode" : "OST";
}
