#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Mapi/PlatMapiDefs.h"

// The MAPI interfaces the program calls, served by the Maildir store provider. Every method
// returns a result code; S_OK on success. A call that the provider does not serve answers
// MAPI_E_NO_SUPPORT. Every object can
// explain its last failure through GetLastError. Objects are safe to use from one thread at a
// time; different objects (even of one store) may be used from different threads, and a store's
// OpenEntry from several at once (the synchronisation's reading threads). GetLastError answers
// each thread the failure of its own last call on the object.

class IStream;
class IMAPITable;

// The last failure of an object as each thread saw it. An object that several threads use at
// once (a store the synchronisation's reading threads open messages through) must answer each
// thread with the text of its own call's failure: one shared text gave a thread another
// thread's reason, and two failures at once wrote the one string together.
class TPlatMapiLastError {
 public:
  void Set(HRESULT Result, std::string Text);
  // The text of this thread's last failure on the object when it had that result; a thread
  // that never failed on it is answered from the latest failure of any thread. Empty: none.
  std::string Get(HRESULT Result) const;

 private:
  struct TrEntry {
    std::thread::id Thread;
    HRESULT Result;
    std::string Text;
  };
  mutable std::mutex FLock;
  std::vector<TrEntry> FEntries;  // one for each thread that failed, the latest last
};

// The base of every object that OpenEntry and the other Open calls answer.
class IUnknown {
 public:
  virtual ~IUnknown() = default;
};
using LPUNKNOWN = std::shared_ptr<IUnknown>;

class IMAPIProp : public IUnknown {
 public:
  // The text of this object's last failure with that result code; S_OK with an empty text when
  // there is none.
  virtual HRESULT GetLastError(HRESULT Result, ULONG Flags, MAPIERROR& Error);
  // The asked columns in the order asked; a column the object lacks comes back as
  // (id, PT_ERROR) with MAPI_E_NOT_FOUND and the call answers MAPI_W_ERRORS_RETURNED.
  // An empty tag list answers every property the object has.
  virtual HRESULT GetProps(const SPropTagArray& Tags, ULONG Flags, std::vector<SPropValue>& Values) = 0;
  virtual HRESULT SetProps(const std::vector<SPropValue>& Values);
  virtual HRESULT DeleteProps(const SPropTagArray& Tags);
  virtual HRESULT SaveChanges(ULONG Flags);
  // Streams of large properties (bodies, attachment data).
  virtual HRESULT OpenProperty(ULONG Tag, ULONG Flags, std::shared_ptr<IStream>& Stream);
  // Named properties of the object's store: ids from 0x8000 up, created on demand with
  // MAPI_CREATE and kept for good. A name that cannot be mapped gives PT_ERROR_TAG and the
  // call answers MAPI_W_ERRORS_RETURNED. The types of the answered tags are PT_UNSPECIFIED.
  virtual HRESULT GetIDsFromNames(const std::vector<MAPINAMEID>& Names, ULONG Flags, SPropTagArray& Tags);

 protected:
  void SetLastError(HRESULT Result, std::string Text);
  HRESULT Fail(HRESULT Result, std::string Text) {
    SetLastError(Result, std::move(Text));
    return Result;
  }
  TPlatMapiLastError FLastError;
};

class IMAPIContainer : public IMAPIProp {
 public:
  virtual HRESULT GetContentsTable(ULONG Flags, std::shared_ptr<IMAPITable>& Table);
  virtual HRESULT GetHierarchyTable(ULONG Flags, std::shared_ptr<IMAPITable>& Table);
};

class IMAPIFolder : public IMAPIContainer {
 public:
  virtual HRESULT CreateFolder(ULONG FolderType, const std::u16string& Name, const std::u16string& Comment,
                               ULONG Flags, std::shared_ptr<IMAPIFolder>& Folder);
  virtual HRESULT CopyFolder(const SBinary& EntryId, IMAPIFolder* Destination, const std::u16string& NewName,
                             ULONG Flags);
  virtual HRESULT DeleteFolder(const SBinary& EntryId, ULONG Flags);
  virtual HRESULT EmptyFolder(ULONG Flags);
  // Copies the messages of this folder to Destination, or moves them with MESSAGE_MOVE (a
  // moved message keeps its entry id, a copy gets a new one). Every message is tried; the
  // first failure is answered (MAPI_E_NOT_FOUND for a message that is not in this folder).
  virtual HRESULT CopyMessages(const std::vector<SBinary>& EntryIds, IMAPIFolder* Destination, ULONG Flags);
  virtual HRESULT DeleteMessages(const std::vector<SBinary>& EntryIds, ULONG Flags);
};

class IMessage : public IMAPIProp {
 public:
  virtual HRESULT GetRecipientTable(ULONG Flags, std::shared_ptr<IMAPITable>& Table);
  virtual HRESULT GetAttachmentTable(ULONG Flags, std::shared_ptr<IMAPITable>& Table);
  virtual HRESULT OpenAttach(ULONG AttachNum, ULONG Flags, std::shared_ptr<IMAPIProp>& Attach);
  // Deletes the attachment numbered AttachNum (its PR_ATTACH_NUM): it leaves the attachment
  // table and cannot be opened any more, and SaveChanges takes it out of the message for good.
  // Numbers stay as they are until then. MAPI_E_NOT_FOUND for a number that is not (or no
  // longer) there. No progress is shown: UIParam and Progress are not used.
  virtual HRESULT DeleteAttach(ULONG AttachNum, uintptr_t UIParam, void* Progress, ULONG Flags);
  // Read state and pending receipts: 0 or SUPPRESS_RECEIPT marks read, CLEAR_READ_FLAG unread,
  // CLEAR_RN_PENDING / CLEAR_NRN_PENDING clear a pending receipt. No receipt is ever sent: where
  // MAPI would send one, the receipt is only recorded as no longer pending.
  virtual HRESULT SetReadFlag(ULONG Flags);
};

// A store notification: an object event (entry ids of the object and its parent, and for a
// move the old ones) or a critical error.
struct OBJECT_NOTIFICATION {
  SBinary lpEntryID;
  ULONG ulObjType = 0;
  SBinary lpParentID;
  SBinary lpOldID;
  SBinary lpOldParentID;
  SPropTagArray lpPropTagArray;
};
struct ERROR_NOTIFICATION {
  SBinary lpEntryID;
  HRESULT scode = S_OK;
  ULONG ulFlags = 0;
  MAPIERROR lpMAPIError;
};
struct NOTIFICATION {
  ULONG ulEventType = 0;
  OBJECT_NOTIFICATION obj;  // object events
  ERROR_NOTIFICATION err;   // fnevCriticalError
};

class IMAPIAdviseSink : public IUnknown {
 public:
  // Called on the store's notification thread, never on a thread of the caller.
  virtual ULONG OnNotify(const std::vector<NOTIFICATION>& Notifications) = 0;
};

class IMsgStore : public IMAPIProp {
 public:
  // Registers a sink for the events of EventMask of the whole store (EntryId empty). One
  // reader thread per store watches its folders and calls the sinks.
  virtual HRESULT Advise(const SBinary& EntryId, ULONG EventMask, std::shared_ptr<IMAPIAdviseSink> Sink,
                         ULONG& Connection);
  virtual HRESULT Unadvise(ULONG Connection);
  // Opens a folder or message of this store by entry id (MAPI_E_INVALID_ENTRYID for an id of
  // another store or a malformed one; MAPI_E_NOT_FOUND when it no longer exists).
  virtual HRESULT OpenEntry(const SBinary& EntryId, const IID* Interface, ULONG Flags, ULONG& ObjType,
                            LPUNKNOWN& Object) = 0;
  // Equal ids are equal bytes; Result is 1 for equal, 0 otherwise.
  virtual HRESULT CompareEntryIDs(const SBinary& A, const SBinary& B, ULONG Flags, ULONG& Result);
  // The Inbox for every message class.
  virtual HRESULT GetReceiveFolder(const std::string& MessageClass, ULONG Flags, SBinary& EntryId,
                                   std::string& ExplicitClass) = 0;
};

class IMAPITable : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT Result, ULONG Flags, MAPIERROR& Error);
  virtual HRESULT SetColumns(const SPropTagArray& Columns, ULONG Flags) = 0;
  // Replaces the restriction (nullptr removes it) and moves to the first row.
  virtual HRESULT Restrict(const SRestriction* Restriction, ULONG Flags) = 0;
  virtual HRESULT SortTable(const SSortOrderSet& SortOrder, ULONG Flags) = 0;
  // Up to RowCount rows from the current position, which moves behind them; no rows at the end.
  virtual HRESULT QueryRows(int32_t RowCount, ULONG Flags, SRowSet& Rows) = 0;
  virtual HRESULT GetRowCount(ULONG Flags, ULONG& Count) = 0;
  // Back to the first row (the only bookmark served: BOOKMARK_BEGINNING).
  virtual HRESULT SeekRowBeginning() = 0;

 protected:
  HRESULT Fail(HRESULT Result, std::string Text) {
    FLastError.Set(Result, std::move(Text));
    return Result;
  }
  TPlatMapiLastError FLastError;
};

class IMailUser : public IMAPIProp {};

// An address list of ResolveName: one property list per entry.
struct ADRLIST {
  std::vector<std::vector<SPropValue>> aEntries;
};

class IAddrBook : public IMAPIProp {
 public:
  virtual HRESULT OpenEntry(const SBinary& EntryId, const IID* Interface, ULONG Flags, ULONG& ObjType,
                            LPUNKNOWN& Object) = 0;
  // Resolves each entry's PR_DISPLAY_NAME (either width): the profile's identity by its name
  // or one of its addresses, any other e-mail address ("Name <a@b>", "a@b", "SMTP:a@b") to a one-off
  // entry. A resolved entry's properties become PR_ENTRYID, PR_DISPLAY_NAME, PR_ADDRTYPE,
  // PR_EMAIL_ADDRESS. MAPI_E_NOT_FOUND when an entry cannot be resolved; no dialogs are shown.
  virtual HRESULT ResolveName(uintptr_t UIParam, ULONG Flags, const std::string& NewEntryTitle, ADRLIST& AdrList) = 0;
  // MAPI's details dialog: not served (MAPI_E_NO_SUPPORT).
  virtual HRESULT Details(uintptr_t UIParam, ULONG Flags, const SBinary& EntryId);
};

class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT Result, ULONG Flags, MAPIERROR& Error) = 0;
  // The profile's stores: PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_MDB_PROVIDER,
  // PR_RESOURCE_FLAGS, PR_PROVIDER_DISPLAY, PR_OBJECT_TYPE.
  virtual HRESULT GetMsgStoresTable(ULONG Flags, std::shared_ptr<IMAPITable>& Table) = 0;
  // The MAPI subsystem row (profile name) and the identity row.
  virtual HRESULT GetStatusTable(ULONG Flags, std::shared_ptr<IMAPITable>& Table) = 0;
  // MAPI_E_NOT_FOUND when the store's folder does not exist.
  virtual HRESULT OpenMsgStore(const SBinary& EntryId, const IID* Interface, ULONG Flags,
                               std::shared_ptr<IMsgStore>& Store) = 0;
  // Stores, folders and messages of any store of the profile, and address-book entries.
  virtual HRESULT OpenEntry(const SBinary& EntryId, const IID* Interface, ULONG Flags, ULONG& ObjType,
                            LPUNKNOWN& Object) = 0;
  virtual HRESULT CompareEntryIDs(const SBinary& A, const SBinary& B, ULONG Flags, ULONG& Result) = 0;
  virtual HRESULT OpenAddressBook(ULONG Flags, std::shared_ptr<IAddrBook>& AddrBook) = 0;
  virtual HRESULT Logoff(ULONG Flags) = 0;
};

// A byte stream (bodies, attachments, diagnostics).
class IStream : public IUnknown {
 public:
  // Reads up to Count bytes; Done is the number read (0 at the end).
  virtual HRESULT Read(void* Buffer, ULONG Count, ULONG& Done) = 0;
  virtual HRESULT Write(const void* Buffer, ULONG Count, ULONG& Done) = 0;
  // Origin 0 = start, 1 = current, 2 = end.
  virtual HRESULT Seek(int64_t Move, ULONG Origin, uint64_t& NewPosition) = 0;
  virtual HRESULT Size(uint64_t& Bytes) = 0;
};

// A stream over bytes in memory.
class TPlatMapiMemoryStream : public IStream {
 public:
  explicit TPlatMapiMemoryStream(std::string Data = {}) : FData(std::move(Data)) {}
  HRESULT Read(void* Buffer, ULONG Count, ULONG& Done) override;
  HRESULT Write(const void* Buffer, ULONG Count, ULONG& Done) override;
  HRESULT Seek(int64_t Move, ULONG Origin, uint64_t& NewPosition) override;
  HRESULT Size(uint64_t& Bytes) override;
  const std::string& Data() const { return FData; }

 private:
  std::string FData;
  size_t FPosition = 0;
};

struct MAPIINIT_0 {
  ULONG ulVersion = 0;
  ULONG ulFlags = 0;
};

// Per thread: every thread that calls MAPI initialises it first. Calls are counted; the
// provider needs no thread state, so these only keep the count.
HRESULT MAPIInitialize(const MAPIINIT_0* Init);
void MAPIUninitialize();

// Logs on to a profile (see TPlatMapiProfile): an empty name with MAPI_USE_DEFAULT takes the
// default profile, made when there is none. MAPI_E_LOGON_FAILED when a named profile does not
// exist or cannot be read. ProfileName is UTF-8.
HRESULT MAPILogonEx(uintptr_t UIParam, const std::string& ProfileName, const std::string& Password, ULONG Flags,
                    std::shared_ptr<IMAPISession>& Session);
// Why the calling thread's last MAPILogonEx failed, in words for the user: what could not be
// done, with the file or folder and the system's reason ("Cannot make the default profile in
// the folder ...: ... Permission denied"); "" after one that succeeded. A failed logon has no
// session whose GetLastError could say it.
std::string PlatMapiLogonError();

// Sets the columns, restriction and sort order of a table and reads all its rows (MaxRows 0:
// no limit; more rows than MaxRows answers MAPI_E_TABLE_TOO_BIG as MAPI does).
HRESULT HrQueryAllRows(IMAPITable* Table, const SPropTagArray* Columns, const SRestriction* Restriction,
                       const SSortOrderSet* SortOrder, int32_t MaxRows, SRowSet& Rows);
// One property of an object; MAPI_E_NOT_FOUND when it has none.
HRESULT HrGetOneProp(IMAPIProp* Object, ULONG Tag, SPropValue& Value);
// Rows own their values: nothing to free. Kept so that callers read as MAPI's do.
inline void FreeProws(SRowSet& Rows) { Rows.aRow.clear(); }

constexpr HRESULT MAPI_E_TABLE_TOO_BIG = MakeHResult(0x80040403);
