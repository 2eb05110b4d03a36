#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Zu/ZuMdoTypes.h"

// The shared vocabulary of the MAPI layer: the exceptions every failed MAPI call is reported
// by, the message rule with its location code, the entry-id helpers and the enumerations and
// constant sets of the MAPI object classes.

// Exceptions. Callers react to them by class (retries of the event thread and the updater).
LUM_DECLARE_EXCEPTION(EMdoLogonCancelled, ELumError);

class EMdoNamedError : public ELumNamedError {
 public:
  // Text (already formatted), result code (0 for none), unit letter and number (T02), and the
  // source text from the MAPI object's GetLastError (may be empty).
  EMdoNamedError(const std::string& Text, HRESULT Result, char Unit, int Number, const std::string& Source);
  const char* ClassName() const override { return "EMdoNamedError"; }
};

#define MDO_DECLARE_NAMED_ERROR(Name)                          \
  class Name : public EMdoNamedError {                         \
   public:                                                     \
    using EMdoNamedError::EMdoNamedError;                      \
    const char* ClassName() const override { return #Name; }   \
  }
MDO_DECLARE_NAMED_ERROR(EMdoCallFailed);
MDO_DECLARE_NAMED_ERROR(EMdoDuplicateName);
MDO_DECLARE_NAMED_ERROR(EMdoNotFound);
MDO_DECLARE_NAMED_ERROR(EMdoReadDenied);
MDO_DECLARE_NAMED_ERROR(EMdoUpdateDenied);
MDO_DECLARE_NAMED_ERROR(EMdoObjectChanged);
MDO_DECLARE_NAMED_ERROR(EMdoNotAvailable);
MDO_DECLARE_NAMED_ERROR(EMdoNetworkError);
MDO_DECLARE_NAMED_ERROR(EMdoProviderFailure);

// The object-type codes of a raising place.
constexpr int mdoObjSession = 0;
constexpr int mdoObjMessageStore = 1;
constexpr int mdoObjAddressBook = 2;
constexpr int mdoObjFolder = 3;
constexpr int mdoObjAddressBookContainer = 4;
constexpr int mdoObjItem = 5;
constexpr int mdoObjMailUser = 6;
constexpr int mdoObjAttachment = 7;
constexpr int mdoObjDistributionList = 8;
constexpr int mdoObjProfileSection = 9;
constexpr int mdoObjStatusTable = 10;
constexpr int mdoObjTable = 100;
constexpr int mdoObjContainer = 101;

// The MAPI object whose GetLastError explains a failure: a property object, a table or a
// session (at most one set).
struct TMdoErrorSource {
  TMdoErrorSource() = default;
  TMdoErrorSource(IMAPIProp* P) : Prop(P) {}
  TMdoErrorSource(IMAPITable* T) : Table(T) {}
  TMdoErrorSource(IMAPISession* S) : Session(S) {}
  TMdoErrorSource(std::nullptr_t) {}
  IMAPIProp* Prop = nullptr;
  IMAPITable* Table = nullptr;
  IMAPISession* Session = nullptr;
};

[[noreturn]] void Raise_EMdoError(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number,
                                  const std::string& Text);
[[noreturn]] void Raise_EMdoCallFailed(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoDuplicateName(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoNotFound(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoReadDenied(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoUpdateDenied(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoObjectChanged(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoNotAvailable(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoNetworkError(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoProviderFailure(HRESULT Result, int ObjectType, TMdoErrorSource Source, char Unit, int Number);
[[noreturn]] void Raise_EMdoLogonCancelled();

// The format filled with %0:s the object-type text and %1:s the same in lower case.
std::string FormatMdoObjectName(const std::string& Format, int ObjectType);
// The text the object's GetLastError gives for the result; empty when there is none or the
// object-type code is not one of the table's.
std::string GetMdoErrorSource(HRESULT Result, int ObjectType, TMdoErrorSource Source);
// The object-type text ("Message store"), "Object" for unknown codes.
std::string MdoObjectTypeText(int ObjectType);

// Enumerations of the MAPI layer that the catalog does not store.
enum TeMdoItemTypeFlags : uint8_t { mdoItemIsSynchronized, mdoItemIsEncrypted, mdoItemIsSigned, mdoItemTypeFlagsCount };
enum TeMdoReadFlags : uint8_t {
  mdoReadOnly,
  mdoBestAccess,
  mdoModify,
  mdoImmediateErrors,
  mdoDontReadProps,
  mdoOnlyWordIndexProps,
  mdoShowSoftDeletes,
};
using TteMdoReadFlags = uint32_t;  // bits 1 << TeMdoReadFlags
constexpr TteMdoReadFlags MdoReadFlag(TeMdoReadFlags F) { return 1u << F; }
enum TeMdoException : uint8_t { mdoNoException, mdoException };
enum TeMdoBodyType : uint8_t { mdoBodyUnknown, mdoBodyText, mdoBodyHtml, mdoBodyRtf, mdoBodyEmpty };
enum TeMdoViewerType : uint8_t { mdoViewerUnknown, mdoViewerText, mdoViewerRtf, mdoViewerHtml, mdoViewerError };

// Display texts.
const char* MdoItemTypeText(TeMdoItemType T);
const char* MdoMessageTypeText(TeMdoMessageType T);
const char* MdoContactTypeText(TeMdoContactType T);
const char* MdoItemTypeFlagText(TeMdoItemTypeFlags F);
const char* MdoFolderTypeText(TeMdoFolderType T);
const char* MdoStoreTypeText(TeMdoStoreType T);

// Process-wide values, set by the Outlook configuration detection.
extern bool bOutlook_x64;
extern bool bKEP_x64;
// Whether Outlook 2007 or later is installed (short-term ids beginning with EF count as
// long-term then); set by the Outlook configuration detection.
extern bool bMdoOutlook2007OrLater;
extern const char* const C_MdoCategorySeparator;
extern const char* const C_MdoNameSeparator;
extern const GUID CLSID_MailMessage;

class TMdoUtils {
 public:
  static void AssignEntryId(const SBinary& Source, TrMdoEntryId& Record, std::string& EntryIdString);
  static void AssignEntryId(const TrMdoEntryId& Source, TrMdoEntryId& Record, std::string& EntryIdString);
  static bool IsLongTermEntryId(const TrMdoEntryId& Record);
  static bool IsLongTermEntryId(const std::string& EntryId);
  static bool IsOneOffEntryId(const TrMdoEntryId& Record);
  static std::string StringToHex(const std::string& Bytes);
  // UTC date-time value (days since 1899-12-30); 0 when the time cannot be converted.
  static double MapiFileTimeToDateTime(int64_t FileTime);
  // A UTC date-time value as FILETIME ticks, to the millisecond (as through a SYSTEMTIME);
  // false when it cannot be converted.
  static bool DateTimeToMapiFileTime(double DateTime, int64_t& FileTime);
  // Multi-valued string property from comma text (empty words skipped, words trimmed).
  static void MVszWPropFromCommaText(SPropValue& Value, const std::u16string& Text);
  static void MVszAPropFromCommaText(SPropValue& Value, const std::string& Text);
  static void SetPropType(ULONG& Tag, ULONG Type);
};

// The CRC-32 of entry-id bytes as the catalog keys them: the register starts at 0xFFFFFFFF and
// is not inverted at the end; an empty id gives 0xFFFFFFFF.
uint32_t MdoEntryIdCrc(const std::string& Bytes);

// Registers every item class the program reads (messages, posts, contacts) with the item
// factory, once per process. Until it has run, TMdoItem::Read makes a plain TMdoItem of every
// item, which the synchronisation and the word index pass over: the program's start-up, the
// benchmarks and tests all call it before they read a store. Also hands the Outlook
// configuration the session's attachment-security settings.
void InitializeMdo();
