#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The values of the MAPI interface the program was written against: result codes, property
// types and tags, flags, and the records that carry property values, rows, restrictions and
// sort orders. Names are MAPI's own, so that the MAPI layer reads as its design describes it.
//
// Differences from the C interface, all of them about memory: values own their data
// (std::string, std::vector), so MAPIFreeBuffer and FreeProws have nothing to free; objects
// are held by std::shared_ptr instead of AddRef/Release. 8-bit strings (PT_STRING8) are
// UTF-8, the platform's "ANSI" code page: nothing is narrowed to a legacy code page.

using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT MakeHResult(uint32_t Code) { return static_cast<HRESULT>(Code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT MAPI_E_NO_SUPPORT = MakeHResult(0x80040102);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = MakeHResult(0x80040103);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeHResult(0x80040107);
constexpr HRESULT MAPI_E_OBJECT_CHANGED = MakeHResult(0x80040109);
constexpr HRESULT MAPI_E_OBJECT_DELETED = MakeHResult(0x8004010A);
constexpr HRESULT MAPI_E_NOT_FOUND = MakeHResult(0x8004010F);
constexpr HRESULT MAPI_E_LOGON_FAILED = MakeHResult(0x80040111);
constexpr HRESULT MAPI_E_USER_CANCEL = MakeHResult(0x80040113);
constexpr HRESULT MAPI_E_NETWORK_ERROR = MakeHResult(0x80040115);
constexpr HRESULT MAPI_E_FAILONEPROVIDER = MakeHResult(0x8004011D);
constexpr HRESULT MAPI_E_TOO_COMPLEX = MakeHResult(0x80040117);
constexpr HRESULT MAPI_E_COLLISION = MakeHResult(0x80040604);
constexpr HRESULT MAPI_E_NOT_AVAILABLE = MakeHResult(0x8004060E);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = MakeHResult(0x80040605);
constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeHResult(0x00040380);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001E);

constexpr bool FAILED(HRESULT Result) { return Result < 0; }
constexpr bool SUCCEEDED(HRESULT Result) { return Result >= 0; }

// Property types.
constexpr ULONG PT_UNSPECIFIED = 0x0000;
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_UNICODE = 0x001F;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_CLSID = 0x0048;
constexpr ULONG PT_BINARY = 0x0102;
constexpr ULONG MV_FLAG = 0x1000;
constexpr ULONG PT_MV_STRING8 = 0x101E;
constexpr ULONG PT_MV_UNICODE = 0x101F;
constexpr ULONG PT_MV_BINARY = 0x1102;

constexpr ULONG PROP_TAG(ULONG Type, ULONG Id) { return (Id << 16) | Type; }
constexpr ULONG PROP_TYPE(ULONG Tag) { return Tag & 0xFFFF; }
constexpr ULONG PROP_ID(ULONG Tag) { return Tag >> 16; }
constexpr ULONG CHANGE_PROP_TYPE(ULONG Tag, ULONG Type) { return (Tag & 0xFFFF0000) | Type; }

// Property tags that the provider serves.
constexpr ULONG PR_NULL = PROP_TAG(PT_NULL, 0x0000);
constexpr ULONG PR_IMPORTANCE = PROP_TAG(PT_LONG, 0x0017);
constexpr ULONG PR_MESSAGE_CLASS = PROP_TAG(PT_UNICODE, 0x001A);
constexpr ULONG PR_MESSAGE_CLASS_A = PROP_TAG(PT_STRING8, 0x001A);
constexpr ULONG PR_PRIORITY = PROP_TAG(PT_LONG, 0x0026);
constexpr ULONG PR_SENSITIVITY = PROP_TAG(PT_LONG, 0x0036);
constexpr ULONG PR_SUBJECT = PROP_TAG(PT_UNICODE, 0x0037);
constexpr ULONG PR_SUBJECT_A = PROP_TAG(PT_STRING8, 0x0037);
constexpr ULONG PR_CLIENT_SUBMIT_TIME = PROP_TAG(PT_SYSTIME, 0x0039);
constexpr ULONG PR_SENT_REPRESENTING_NAME = PROP_TAG(PT_UNICODE, 0x0042);
constexpr ULONG PR_SENT_REPRESENTING_NAME_A = PROP_TAG(PT_STRING8, 0x0042);
constexpr ULONG PR_SENT_REPRESENTING_ENTRYID = PROP_TAG(PT_BINARY, 0x0041);
constexpr ULONG PR_SENT_REPRESENTING_ADDRTYPE = PROP_TAG(PT_UNICODE, 0x0064);
constexpr ULONG PR_SENT_REPRESENTING_EMAIL_ADDRESS = PROP_TAG(PT_UNICODE, 0x0065);
constexpr ULONG PR_NORMALIZED_SUBJECT = PROP_TAG(PT_UNICODE, 0x0E1D);
constexpr ULONG PR_TRANSPORT_MESSAGE_HEADERS = PROP_TAG(PT_UNICODE, 0x007D);
constexpr ULONG PR_TRANSPORT_MESSAGE_HEADERS_A = PROP_TAG(PT_STRING8, 0x007D);
constexpr ULONG PR_SENDER_ENTRYID = PROP_TAG(PT_BINARY, 0x0C19);
constexpr ULONG PR_SENDER_NAME = PROP_TAG(PT_UNICODE, 0x0C1A);
constexpr ULONG PR_SENDER_NAME_A = PROP_TAG(PT_STRING8, 0x0C1A);
constexpr ULONG PR_SENDER_ADDRTYPE = PROP_TAG(PT_UNICODE, 0x0C1E);
constexpr ULONG PR_SENDER_EMAIL_ADDRESS = PROP_TAG(PT_UNICODE, 0x0C1F);
constexpr ULONG PR_SENDER_EMAIL_ADDRESS_A = PROP_TAG(PT_STRING8, 0x0C1F);
constexpr ULONG PR_DISPLAY_BCC = PROP_TAG(PT_UNICODE, 0x0E02);
constexpr ULONG PR_DISPLAY_CC = PROP_TAG(PT_UNICODE, 0x0E03);
constexpr ULONG PR_DISPLAY_TO = PROP_TAG(PT_UNICODE, 0x0E04);
constexpr ULONG PR_MESSAGE_DELIVERY_TIME = PROP_TAG(PT_SYSTIME, 0x0E06);
constexpr ULONG PR_MESSAGE_FLAGS = PROP_TAG(PT_LONG, 0x0E07);
constexpr ULONG PR_MESSAGE_SIZE = PROP_TAG(PT_LONG, 0x0E08);
constexpr ULONG PR_PARENT_ENTRYID = PROP_TAG(PT_BINARY, 0x0E09);
constexpr ULONG PR_SENTMAIL_ENTRYID = PROP_TAG(PT_BINARY, 0x0E0A);
constexpr ULONG PR_MESSAGE_RECIPIENTS = PROP_TAG(PT_OBJECT, 0x0E12);
constexpr ULONG PR_MESSAGE_ATTACHMENTS = PROP_TAG(PT_OBJECT, 0x0E13);
constexpr ULONG PR_MSG_STATUS = PROP_TAG(PT_LONG, 0x0E17);
constexpr ULONG PR_HASATTACH = PROP_TAG(PT_BOOLEAN, 0x0E1B);
constexpr ULONG PR_RTF_IN_SYNC = PROP_TAG(PT_BOOLEAN, 0x0E1F);
constexpr ULONG PR_READ = PROP_TAG(PT_BOOLEAN, 0x0E69);
constexpr ULONG PR_ACCESS = PROP_TAG(PT_LONG, 0x0FF4);
constexpr ULONG PR_RECORD_KEY = PROP_TAG(PT_BINARY, 0x0FF9);
constexpr ULONG PR_STORE_ENTRYID = PROP_TAG(PT_BINARY, 0x0FFB);
constexpr ULONG PR_OBJECT_TYPE = PROP_TAG(PT_LONG, 0x0FFE);
constexpr ULONG PR_ENTRYID = PROP_TAG(PT_BINARY, 0x0FFF);
constexpr ULONG PR_BODY = PROP_TAG(PT_UNICODE, 0x1000);
constexpr ULONG PR_BODY_A = PROP_TAG(PT_STRING8, 0x1000);
constexpr ULONG PR_RTF_COMPRESSED = PROP_TAG(PT_BINARY, 0x1009);
constexpr ULONG PR_HTML = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG PR_BODY_HTML = PROP_TAG(PT_UNICODE, 0x1013);
constexpr ULONG PR_INTERNET_MESSAGE_ID = PROP_TAG(PT_UNICODE, 0x1035);
constexpr ULONG PR_INTERNET_MESSAGE_ID_A = PROP_TAG(PT_STRING8, 0x1035);
constexpr ULONG PR_INTERNET_REFERENCES = PROP_TAG(PT_UNICODE, 0x1039);
constexpr ULONG PR_IN_REPLY_TO_ID = PROP_TAG(PT_UNICODE, 0x1042);
constexpr ULONG PR_FLAG_STATUS = PROP_TAG(PT_LONG, 0x1090);
constexpr ULONG PR_LAST_VERB_EXECUTED = PROP_TAG(PT_LONG, 0x1081);
constexpr ULONG PR_CREATION_TIME = PROP_TAG(PT_SYSTIME, 0x3007);
constexpr ULONG PR_LAST_MODIFICATION_TIME = PROP_TAG(PT_SYSTIME, 0x3008);
constexpr ULONG PR_SEARCH_KEY = PROP_TAG(PT_BINARY, 0x300B);
constexpr ULONG PR_DISPLAY_NAME = PROP_TAG(PT_UNICODE, 0x3001);
constexpr ULONG PR_DISPLAY_NAME_W = PR_DISPLAY_NAME;
constexpr ULONG PR_DISPLAY_NAME_A = PROP_TAG(PT_STRING8, 0x3001);
constexpr ULONG PR_ADDRTYPE = PROP_TAG(PT_UNICODE, 0x3002);
constexpr ULONG PR_ADDRTYPE_A = PROP_TAG(PT_STRING8, 0x3002);
constexpr ULONG PR_EMAIL_ADDRESS = PROP_TAG(PT_UNICODE, 0x3003);
constexpr ULONG PR_EMAIL_ADDRESS_A = PROP_TAG(PT_STRING8, 0x3003);
constexpr ULONG PR_PROVIDER_DISPLAY_A = PROP_TAG(PT_STRING8, 0x3006);
constexpr ULONG PR_PROVIDER_DISPLAY = PROP_TAG(PT_UNICODE, 0x3006);
constexpr ULONG PR_RESOURCE_FLAGS = PROP_TAG(PT_LONG, 0x3009);
constexpr ULONG PR_STATUS_CODE = PROP_TAG(PT_LONG, 0x3E04);
constexpr ULONG PR_RESOURCE_TYPE = PROP_TAG(PT_LONG, 0x3E03);
constexpr ULONG PR_IDENTITY_DISPLAY = PROP_TAG(PT_UNICODE, 0x3E00);
constexpr ULONG PR_IDENTITY_ENTRYID = PROP_TAG(PT_BINARY, 0x3E01);
constexpr ULONG PR_IDENTITY_SEARCH_KEY = PROP_TAG(PT_BINARY, 0x3E05);
constexpr ULONG PR_DEFAULT_STORE = PROP_TAG(PT_BOOLEAN, 0x3400);
constexpr ULONG PR_STORE_SUPPORT_MASK = PROP_TAG(PT_LONG, 0x340D);
constexpr ULONG PR_MDB_PROVIDER = PROP_TAG(PT_BINARY, 0x3414);
constexpr ULONG PR_IPM_SUBTREE_ENTRYID = PROP_TAG(PT_BINARY, 0x35E0);
constexpr ULONG PR_IPM_OUTBOX_ENTRYID = PROP_TAG(PT_BINARY, 0x35E2);
constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = PROP_TAG(PT_BINARY, 0x35E3);
constexpr ULONG PR_IPM_SENTMAIL_ENTRYID = PROP_TAG(PT_BINARY, 0x35E4);
constexpr ULONG PR_VALID_FOLDER_MASK = PROP_TAG(PT_LONG, 0x35DF);
constexpr ULONG PR_MAILBOX_OWNER_ENTRYID = PROP_TAG(PT_BINARY, 0x661B);
constexpr ULONG PR_IPM_APPOINTMENT_ENTRYID = PROP_TAG(PT_BINARY, 0x36D0);
constexpr ULONG PR_IPM_CONTACT_ENTRYID = PROP_TAG(PT_BINARY, 0x36D1);
constexpr ULONG PR_IPM_JOURNAL_ENTRYID = PROP_TAG(PT_BINARY, 0x36D2);
constexpr ULONG PR_IPM_NOTE_ENTRYID = PROP_TAG(PT_BINARY, 0x36D3);
constexpr ULONG PR_IPM_TASK_ENTRYID = PROP_TAG(PT_BINARY, 0x36D4);
constexpr ULONG PR_IPM_DRAFTS_ENTRYID = PROP_TAG(PT_BINARY, 0x36D7);
constexpr ULONG PR_CONTENT_COUNT = PROP_TAG(PT_LONG, 0x3602);
constexpr ULONG PR_CONTENT_UNREAD = PROP_TAG(PT_LONG, 0x3603);
constexpr ULONG PR_SUBFOLDERS = PROP_TAG(PT_BOOLEAN, 0x360A);
constexpr ULONG PR_CONTAINER_CLASS = PROP_TAG(PT_UNICODE, 0x3613);
constexpr ULONG PR_CONTAINER_CLASS_A = PROP_TAG(PT_STRING8, 0x3613);
constexpr ULONG PR_FOLDER_TYPE = PROP_TAG(PT_LONG, 0x3601);
constexpr ULONG PR_RECIPIENT_TYPE = PROP_TAG(PT_LONG, 0x0C15);
constexpr ULONG PR_ROWID = PROP_TAG(PT_LONG, 0x3000);
constexpr ULONG PR_SMTP_ADDRESS = PROP_TAG(PT_UNICODE, 0x39FE);
constexpr ULONG PR_SMTP_ADDRESS_A = PROP_TAG(PT_STRING8, 0x39FE);
constexpr ULONG PR_EMS_AB_PROXY_ADDRESSES = PROP_TAG(PT_MV_UNICODE, 0x800F);
constexpr ULONG PR_EMS_AB_PROXY_ADDRESSES_A = PROP_TAG(PT_MV_STRING8, 0x800F);
constexpr ULONG PR_INTERNET_CPID = PROP_TAG(PT_LONG, 0x3FDE);
constexpr ULONG PR_MSG_EDITOR_FORMAT = PROP_TAG(PT_LONG, 0x5909);
constexpr ULONG PR_LONGTERM_ENTRYID_FROM_TABLE = PROP_TAG(PT_BINARY, 0x6670);
constexpr ULONG PR_RESOLVE_METHOD = PROP_TAG(PT_LONG, 0x3FE7);
constexpr ULONG PR_ATTACH_NUM = PROP_TAG(PT_LONG, 0x0E21);
constexpr ULONG PR_ATTACH_SIZE = PROP_TAG(PT_LONG, 0x0E20);
constexpr ULONG PR_ATTACH_METHOD = PROP_TAG(PT_LONG, 0x3705);
constexpr ULONG PR_ATTACH_FILENAME = PROP_TAG(PT_UNICODE, 0x3704);
constexpr ULONG PR_ATTACH_LONG_FILENAME = PROP_TAG(PT_UNICODE, 0x3707);
constexpr ULONG PR_ATTACH_MIME_TAG = PROP_TAG(PT_UNICODE, 0x370E);
constexpr ULONG PR_ATTACH_CONTENT_ID = PROP_TAG(PT_UNICODE, 0x3712);
constexpr ULONG PR_ATTACH_DATA_BIN = PROP_TAG(PT_BINARY, 0x3701);
// The Maildir store's own (in the provider's range): PR_ATTACH_SIZE is the size of what a read
// bounded to TPlatMaildirMessage::MaxMessageBytes() saw of the attachment, which the file goes
// on past. The attachment object, which reads it whole, answers its whole size and false.
constexpr ULONG PR_ATTACH_READ_CUT = PROP_TAG(PT_BOOLEAN, 0x67F1);
// The Maildir store's own, of a message: its file is larger than
// TPlatMaildirMessage::MaxMessageBytes() and was read up to there only, so its attachment table
// lists what lies before that point and none of the attachments after it.
constexpr ULONG PR_MESSAGE_READ_CUT = PROP_TAG(PT_BOOLEAN, 0x67F2);
// The version of a message object's content: equal keys, the same content. A reader that comes
// back to a message later (after a question to the user) compares it to tell the message it
// showed from another one put under the same entry id meanwhile.
constexpr ULONG PR_CHANGE_KEY = PROP_TAG(PT_BINARY, 0x65E2);

// Flags and constants.
constexpr ULONG MAPI_MODIFY = 0x1;
constexpr ULONG MAPI_CREATE = 0x2;
constexpr ULONG MAPI_DEFERRED_ERRORS = 0x8;
constexpr ULONG MAPI_BEST_ACCESS = 0x10;
constexpr ULONG MAPI_UNICODE = 0x80000000;
constexpr ULONG MAPI_LOGON_UI = 0x1;
constexpr ULONG MAPI_NEW_SESSION = 0x2;
constexpr ULONG MAPI_ALLOW_OTHERS = 0x8;
constexpr ULONG MAPI_EXTENDED = 0x20;
constexpr ULONG MAPI_USE_DEFAULT = 0x40;
constexpr ULONG MAPI_TIMEOUT_SHORT = 0x100000;
constexpr ULONG MAPI_MULTITHREAD_NOTIFICATIONS = 0x1;
constexpr ULONG TBL_BATCH = 0x2;
constexpr ULONG TABLE_SORT_ASCEND = 0x0;
constexpr ULONG TABLE_SORT_DESCEND = 0x1;
constexpr ULONG MSGFLAG_READ = 0x1;
constexpr ULONG MSGFLAG_UNMODIFIED = 0x2;
constexpr ULONG MSGFLAG_UNSENT = 0x8;
constexpr ULONG MSGFLAG_HASATTACH = 0x10;
constexpr ULONG MSGFLAG_FROMME = 0x20;
constexpr ULONG MSGFLAG_NRN_PENDING = 0x200;
constexpr ULONG MSGFLAG_RN_PENDING = 0x100;
constexpr ULONG STORE_NOTIFY_OK = 0x100;
// Notification event types.
constexpr ULONG fnevCriticalError = 0x1;
constexpr ULONG fnevNewMail = 0x2;
constexpr ULONG fnevObjectCreated = 0x4;
constexpr ULONG fnevObjectDeleted = 0x8;
constexpr ULONG fnevObjectModified = 0x10;
constexpr ULONG fnevObjectMoved = 0x20;
constexpr ULONG fnevObjectCopied = 0x40;
// IMessage::SetReadFlag and IMAPIFolder::CopyMessages flags.
constexpr ULONG SUPPRESS_RECEIPT = 0x1;
constexpr ULONG CLEAR_READ_FLAG = 0x4;
constexpr ULONG GENERATE_RECEIPT_ONLY = 0x10;
constexpr ULONG CLEAR_RN_PENDING = 0x20;
constexpr ULONG CLEAR_NRN_PENDING = 0x40;
constexpr ULONG MESSAGE_MOVE = 0x1;
constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = MakeHResult(0x00040680);
constexpr ULONG MSGSTATUS_DELMARKED = 0x8;
constexpr ULONG MSGSTATUS_ANSWERED = 0x200;
constexpr ULONG MSGSTATUS_REMOTE_DELETE = 0x2000;
constexpr ULONG STORE_ENTRYID_UNIQUE = 0x1;
constexpr ULONG STORE_READONLY = 0x2;
constexpr ULONG STORE_MODIFY_OK = 0x8;
constexpr ULONG STORE_CREATE_OK = 0x10;
constexpr ULONG STORE_HTML_OK = 0x10000;
constexpr ULONG STORE_UNICODE_OK = 0x40000;
constexpr ULONG FOLDER_IPM_SUBTREE_VALID = 0x1;
constexpr ULONG FOLDER_IPM_INBOX_VALID = 0x2;
constexpr ULONG FOLDER_IPM_OUTBOX_VALID = 0x4;
constexpr ULONG FOLDER_IPM_WASTEBASKET_VALID = 0x8;
constexpr ULONG FOLDER_IPM_SENTMAIL_VALID = 0x10;
constexpr ULONG STATUS_DEFAULT_STORE = 0x1;
constexpr ULONG STATUS_PRIMARY_IDENTITY = 0x4;
constexpr ULONG MAPI_SUBSYSTEM = 39;
constexpr ULONG MAPI_STORE_PROVIDER = 33;
constexpr ULONG MAPI_ACCESS_MODIFY = 0x1;
constexpr ULONG MAPI_ACCESS_READ = 0x2;
constexpr ULONG MAPI_ACCESS_DELETE = 0x4;
constexpr ULONG MAPI_ACCESS_CREATE_HIERARCHY = 0x8;
constexpr ULONG MAPI_ACCESS_CREATE_CONTENTS = 0x10;
constexpr ULONG MAPI_TO = 1;
constexpr ULONG MAPI_CC = 2;
constexpr ULONG MAPI_BCC = 3;
constexpr ULONG ATTACH_BY_VALUE = 1;
constexpr ULONG ATTACH_BY_REFERENCE = 2;
constexpr ULONG ATTACH_EMBEDDED_MSG = 5;
constexpr ULONG MAPI_STORE = 1;
constexpr ULONG MAPI_ADDRBOOK = 2;
constexpr ULONG MAPI_FOLDER = 3;
constexpr ULONG MAPI_MESSAGE = 5;
constexpr ULONG MAPI_MAILUSER = 6;
constexpr ULONG MAPI_ATTACH = 7;
constexpr ULONG MNID_ID = 0;
constexpr ULONG MNID_STRING = 1;

// A property tag that could not be resolved by GetIDsFromNames.
constexpr ULONG PT_ERROR_TAG = PROP_TAG(PT_ERROR, 0);

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  bool operator==(const GUID&) const = default;
  // The 16 bytes in MAPI's storage order (the first three fields little-endian).
  std::string Bytes() const;
  static GUID FromBytes(const std::string& Bytes);  // REQUIRES: 16 bytes
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; Parse accepts it in either case.
  std::string ToString() const;
  static bool Parse(const std::string& Text, GUID& Out);
  bool IsNull() const { return *this == GUID{}; }
  static GUID NewRandom();
};

// The interface ids that OpenEntry accepts; the provider answers the object that the entry id
// names whatever is asked for, and callers check the object type, as MAPI's callers do.
enum TPlatMapiIid : uint8_t { IID_IMAPIProp, IID_IMAPIFolder, IID_IMessage, IID_IMsgStore, IID_IMailUser };
using IID = TPlatMapiIid;

// An SBinary is a byte string.
using SBinary = std::string;

// FILETIME values travel as 64-bit counts of 100 ns since 1601-01-01 UTC.
constexpr int64_t C_FileTimeUnixEpoch = 116444736000000000LL;
inline int64_t FileTimeFromUnix(int64_t Seconds, int64_t Nanoseconds = 0) {
  return C_FileTimeUnixEpoch + Seconds * 10000000LL + Nanoseconds / 100;
}

// One property value: its tag, and the member that its type selects.
struct SPropValue {
  ULONG ulPropTag = PR_NULL;
  int32_t l = 0;               // PT_LONG; PT_ERROR (the result code)
  bool b = false;              // PT_BOOLEAN
  int64_t li = 0;              // PT_I8; PT_SYSTIME (FILETIME ticks)
  std::string bin;             // PT_BINARY; PT_STRING8 (UTF-8); PT_CLSID (16 bytes)
  std::u16string lpszW;        // PT_UNICODE
  std::vector<std::string> MVszA;     // PT_MV_STRING8, PT_MV_BINARY
  std::vector<std::u16string> MVszW;  // PT_MV_UNICODE

  const std::string& lpszA() const { return bin; }
  int32_t err() const { return l; }

  static SPropValue Long(ULONG Tag, int32_t V);
  static SPropValue Bool(ULONG Tag, bool V);
  static SPropValue I8(ULONG Tag, int64_t V);
  static SPropValue SysTime(ULONG Tag, int64_t FileTime);
  static SPropValue Binary(ULONG Tag, std::string V);
  // A text property from UTF-8: PT_STRING8 keeps it, PT_UNICODE converts it to UTF-16; the
  // multi-valued forms likewise. Any other type of Tag gives an error value.
  static SPropValue Text(ULONG Tag, const std::string& Utf8);
  static SPropValue TextList(ULONG Tag, const std::vector<std::string>& Utf8);
  static SPropValue Guid(ULONG Tag, const GUID& V);
  static SPropValue Error(ULONG Tag, HRESULT Result);
};

using SPropTagArray = std::vector<ULONG>;

struct SRow {
  std::vector<SPropValue> lpProps;
  ULONG cValues() const { return static_cast<ULONG>(lpProps.size()); }
};
struct SRowSet {
  std::vector<SRow> aRow;
  ULONG cRows() const { return static_cast<ULONG>(aRow.size()); }
};

struct SSortOrder {
  ULONG ulPropTag = PR_NULL;
  ULONG ulOrder = TABLE_SORT_ASCEND;
};
struct SSortOrderSet {
  std::vector<SSortOrder> aSort;
  ULONG cCategories = 0;
  ULONG cExpanded = 0;
};

// Restrictions.
constexpr ULONG RES_AND = 0;
constexpr ULONG RES_OR = 1;
constexpr ULONG RES_NOT = 2;
constexpr ULONG RES_CONTENT = 3;
constexpr ULONG RES_PROPERTY = 4;
constexpr ULONG RES_COMPAREPROPS = 5;
constexpr ULONG RES_BITMASK = 6;
constexpr ULONG RES_SIZE = 7;
constexpr ULONG RES_EXIST = 8;
constexpr ULONG RES_SUBRESTRICTION = 9;
constexpr ULONG RELOP_LT = 0;
constexpr ULONG RELOP_LE = 1;
constexpr ULONG RELOP_GT = 2;
constexpr ULONG RELOP_GE = 3;
constexpr ULONG RELOP_EQ = 4;
constexpr ULONG RELOP_NE = 5;
constexpr ULONG FL_FULLSTRING = 0x0;
constexpr ULONG FL_SUBSTRING = 0x1;
constexpr ULONG FL_PREFIX = 0x2;
constexpr ULONG FL_IGNORECASE = 0x10000;
constexpr ULONG BMR_EQZ = 0;
constexpr ULONG BMR_NEZ = 1;

struct SRestriction {
  ULONG rt = RES_AND;
  ULONG ulPropTag = PR_NULL;   // content, property, bitmask, exist; sub-object: the object property
  ULONG relop = RELOP_EQ;      // property
  ULONG ulFuzzyLevel = 0;      // content
  ULONG ulMask = 0;            // bitmask (relop is BMR_EQZ / BMR_NEZ)
  SPropValue lpProp;           // content, property: the value compared with
  std::vector<SRestriction> lpRes;  // and, or: the parts; not, sub-object: one part

  static SRestriction Property(ULONG Relop, SPropValue Value);
  static SRestriction Content(ULONG FuzzyLevel, SPropValue Value);
  static SRestriction Exist(ULONG Tag);
  static SRestriction Bitmask(ULONG Relop, ULONG Tag, ULONG Mask);
  static SRestriction And(std::vector<SRestriction> Parts);
  static SRestriction Or(std::vector<SRestriction> Parts);
  static SRestriction Not(SRestriction Part);
  static SRestriction SubRestriction(ULONG Object, SRestriction Part);
};

struct MAPINAMEID {
  GUID lpguid;
  ULONG ulKind = MNID_ID;
  int32_t lID = 0;          // MNID_ID
  std::u16string lpwstrName;  // MNID_STRING
};

struct MAPIERROR {
  std::string lpszError;      // UTF-8
  std::string lpszComponent;
  ULONG ulLowLevelError = 0;
  ULONG ulContext = 0;
};
