/*
 * Opens a message in a MAPI store, reads its properties into fields and makes the item class that
 * suits its message class. The Read overloads lead through Open to Factory, which takes the
 * constructor registered for the item type and then calls GetProps and InterpretProps. Addresses,
 * attachments and body are loaded only when asked for, and the MAPI message can be released
 * between uses, because the getters reopen it by entry id. Read failures pass through
 * HandleReadError, which throws in every case. Property columns are addressed by position, so the
 * tag table and the ITEM_ indexes must stay in step.
 */
#include "Mdo/MdoItem.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoDebugStream.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUtils.h"

namespace {

// A placeholder in the static table for a named property's tag, filled per store.
constexpr ULONG C_NamedPlaceholder = 0x00000001;

// The position of a tag is its ITEM_ index, so inserting or reordering entries shifts what
// InterpretProps reads. The three placeholders are replaced by AssignNamedProps.
const SPropTagArray& ItemTagTable() {
  static const SPropTagArray Tags = {
      PR_CREATION_TIME,           PR_ENTRYID,          PROP_TAG(PT_LONG, 0x1090),  PROP_TAG(PT_LONG, 0x1095),
      C_NamedPlaceholder,         PR_INTERNET_CPID,    PROP_TAG(PT_STRING8, 0x1035), C_NamedPlaceholder,
      PR_LAST_MODIFICATION_TIME,  PR_MESSAGE_CLASS_A,  PR_MESSAGE_SIZE,            PR_MSG_EDITOR_FORMAT,
      PR_PARENT_ENTRYID,          PR_RTF_IN_SYNC,      PROP_TAG(PT_BINARY, 0x65E0), PROP_TAG(PT_UNICODE, 0x0037),
      PROP_TAG(PT_UNICODE, 0x003D), C_NamedPlaceholder};
  return Tags;
}

// The mutex and the map are local statics, so they exist at the first registration, even one made
// while other static objects are still being constructed.
std::mutex& FactoryMutex() {
  static std::mutex M;
  return M;
}
std::map<TeMdoItemType, TMdoItem::TItemConstructor>& Constructors() {
  static std::map<TeMdoItemType, TMdoItem::TItemConstructor> C;
  return C;
}

std::u16string Utf16(const std::string& S) { return TPlatMapiValue::ToUtf16(S); }

// The fallback is needed because InterpretProps casts the low byte of the stored status straight
// to TeMdoFlag, so values beyond the known colours can arrive here.
const char* FlagText(TeMdoFlag F) {
  static const char* const Texts[] = {"None", "Completed", "Red", "Blue", "Yellow", "Green", "Orange", "Purple"};
  return F <= mdoFlagPurple ? Texts[F] : "?";
}

}  // namespace

// Reads nothing from the store. The message may be null: the error probes in Open and Read are
// built that way, and the getters reopen the message when they need it.
TMdoItem::TMdoItem(TMdoStore* Store, std::shared_ptr<IMessage> MapiMessage, const std::string& EntryId,
                   TteMdoReadFlags ReadFlags)
    : FStore(Store), FMapiMessage(std::move(MapiMessage)), FReadFlags(ReadFlags) {
  TMdoUtils::AssignEntryId(EntryId, FEntryId, FEntryIdString);
}

TMdoItem::~TMdoItem() = default;

// A second registration for the same item type replaces the first.
void TMdoItem::RegisterItemClass(TeMdoItemType ItemType, TItemConstructor Constructor) {
  std::lock_guard Lock(FactoryMutex());
  Constructors()[ItemType] = std::move(Constructor);
}

// Returns a valid message or throws; there is no null result for callers to test.
std::shared_ptr<IMessage> TMdoItem::Open(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags) {
  if (!Store || !Store->FIsAvailable || !Store->FMapiMsgStore)
    Raise_EMdoNotAvailable(MAPI_E_NOT_AVAILABLE, mdoObjMessageStore, nullptr, 'I', 7);
  ULONG Flags = 0;
  // With deferred errors MAPI may report a successful open before it has reached the message, so a
  // missing item can show up only at the first GetProps. mdoImmediateErrors asks for the answer
  // here.
  if (!(ReadFlags & MdoReadFlag(mdoImmediateErrors))) Flags |= MAPI_DEFERRED_ERRORS;
  if (ReadFlags & MdoReadFlag(mdoBestAccess)) Flags |= MAPI_BEST_ACCESS;
  if (ReadFlags & MdoReadFlag(mdoModify)) Flags |= MAPI_MODIFY;
  if (ReadFlags & MdoReadFlag(mdoShowSoftDeletes)) Flags |= 0x2;  // SHOW_SOFT_DELETES
  IID Iid = IID_IMessage;
  ULONG Type = 0;
  LPUNKNOWN Object;
  HRESULT Hr = Store->FMapiMsgStore->OpenEntry(sEntryId, &Iid, Flags, Type, Object);
  auto Message = std::dynamic_pointer_cast<IMessage>(Object);
  // An entry that opens but is no message, such as a folder, is reported as not found. The probe
  // item exists only because HandleReadError is a member function, and the call does not return.
  if (FAILED(Hr) || !Message) {
    TMdoItem Probe(Store, nullptr, sEntryId, ReadFlags);
    Probe.HandleReadError(FAILED(Hr) ? Hr : MAPI_E_NOT_FOUND, Store->FMapiMsgStore.get());
  }
  return Message;
}

// Takes the entry id and message class from the message itself, then lets the class decide the
// item type.
std::unique_ptr<TMdoItem> TMdoItem::Read(TMdoStore* Store, std::shared_ptr<IMessage> MapiMessage,
                                         TteMdoReadFlags ReadFlags) {
  std::vector<SPropValue> Identity;
  HRESULT Hr = MapiMessage->GetProps(SPropTagArray{PR_ENTRYID, PR_MESSAGE_CLASS_A}, 0, Identity);
  if (FAILED(Hr)) {
    TraceStartup("HandleReadError TMdoItem.Read; MapiMessage.GetProps");
    TMdoItem Probe(Store, nullptr, std::string(), ReadFlags);
    Probe.HandleReadError(Hr, MapiMessage.get());
  }
  // MAPI returns the columns in the order asked for and puts an error value in place of a missing
  // property, so the tag has to be checked before the value is used. A missing id or class becomes
  // an empty string.
  std::string EntryId = Identity.size() > 0 && Identity[0].ulPropTag == PR_ENTRYID ? Identity[0].bin : std::string();
  std::string Class =
      Identity.size() > 1 && Identity[1].ulPropTag == PR_MESSAGE_CLASS_A ? Identity[1].lpszA() : std::string();
  TrMdoMessageClassInfo Info;
  TMdoMessageClass::Analyze(Class, Info);
  return Factory(Store, std::move(MapiMessage), EntryId, ReadFlags, Info.ItemType);
}

std::unique_ptr<TMdoItem> TMdoItem::Read(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                                         TeMdoItemType ItemType) {
  std::shared_ptr<IMessage> Message = Open(Store, sEntryId, ReadFlags);
  // A known type saves the extra property call that finds the message class; Factory then checks
  // the type against the properties it reads.
  if (ItemType != mdoItemUnknown) return Factory(Store, std::move(Message), sEntryId, ReadFlags, ItemType);
  return Read(Store, std::move(Message), ReadFlags);
}

// If the given class analyses to mdoItemUnknown, the overload above falls back on the class stored
// in the message.
std::unique_ptr<TMdoItem> TMdoItem::Read(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                                         const std::string& sMessageClass) {
  TrMdoMessageClassInfo Info;
  TMdoMessageClass::Analyze(sMessageClass, Info);
  return Read(Store, sEntryId, ReadFlags, Info.ItemType);
}

std::unique_ptr<TMdoItem> TMdoItem::Factory(TMdoStore* Store, std::shared_ptr<IMessage> MapiMessage,
                                            const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                                            TeMdoItemType ItemType) {
  TItemConstructor Make;
  {
    // The constructor is copied under the lock and called after it is released, so slow MAPI calls
    // hold up no other thread, and a constructor that registers a class cannot deadlock on this
    // mutex.
    std::lock_guard Lock(FactoryMutex());
    auto It = Constructors().find(ItemType);
    if (It != Constructors().end()) Make = It->second;
  }
  // A type nobody has registered gets a plain TMdoItem rather than an error.
  std::unique_ptr<TMdoItem> Item(Make ? Make(Store, MapiMessage, sEntryId, ReadFlags)
                                      : new TMdoItem(Store, MapiMessage, sEntryId, ReadFlags));
  // This flag takes precedence over mdoDontReadProps and also skips the type check below.
  if (ReadFlags & MdoReadFlag(mdoOnlyWordIndexProps)) {
    Item->GetProps();
  } else if (!(ReadFlags & MdoReadFlag(mdoDontReadProps))) {
    Item->GetProps();
    // Catches a caller that asked for one type, say a contact, while the message's own class says
    // another. The result code is 0, so the text ends in "Error MDO-I10".
    if (Item->ItemType() != ItemType)
      Raise_EMdoError(0, mdoObjItem, nullptr, 'I', 10, "Item read not of requested type");
  }
  return Item;
}

void TMdoItem::AssignNamedProps(SPropTagArray& PropTags) {
  TMdoNamedProps& Named = *FStore->FNamedProps;
  // Leaves the placeholders in the table when the store's named properties are not resolved; Prop
  // and InterpretProps then treat those columns as missing.
  if (!Named.Resolved()) return;
  PropTags[ITEM_KEYWORDS] = Named.GetTagW(NP_KEYWORDS);
  PropTags[ITEM_FLAG_TEXT] = Named.GetTagW(NP_FLAG_TEXT);
  PropTags[ITEM_HIDEATTACHMENTS] = Named.GetTag(NP_HIDEATTACHMENTS);
}

// The set is kept with the store, not in a static, because MAPI gives named properties their ids
// store by store.
const SPropTagArray& TMdoItem::GetPropTags() {
  return *FStore->GetOrRegisterPropTagSet(
      mdoPropTagsItem,
      [this] {
        SPropTagArray Tags = ItemTagTable();
        TMdoItem::AssignNamedProps(Tags);
        return std::vector<SPropTagArray>{Tags};
      },
      true);
}

// Returns null unless the column holds exactly the expected tag. A missing property comes back
// under the same id but with type PT_ERROR, so comparing the whole tag filters it out, and
// unresolved named properties are refused as well.
const SPropValue* TMdoItem::Prop(size_t Index, ULONG Tag) const {
  return Index < FProps.size() && FProps[Index].ulPropTag == Tag && Tag != C_NamedPlaceholder ? &FProps[Index]
                                                                                               : nullptr;
}

const SPropValue* TMdoItem::Prop(size_t Index) const {
  const SPropTagArray& Tags = *FStore->GetPropTagSet(mdoPropTagsItem);
  return Index < Tags.size() ? Prop(Index, Tags[Index]) : nullptr;
}

// Turns the columns of FProps into fields. Code page, dates, size, editor format, RTF state and
// the two entry ids keep their former value when the column is missing; flag, texts, class,
// categories and source key are reset first. The code page has to be set before the subject is
// read, because PCharToWideString uses it for 8-bit text.
void TMdoItem::InterpretProps(const std::vector<SPropValue>& Props) {
  (void)Props;  // FProps holds them; its first columns are the item set's
  TMdoItem::GetPropTags();
  if (auto* P = Prop(ITEM_INTERNET_CPID)) FCodePage = static_cast<uint32_t>(P->l);
  if (auto* P = Prop(ITEM_CREATION_TIME)) FCreateDateTime = TMdoUtils::MapiFileTimeToDateTime(P->li);
  if (auto* P = Prop(ITEM_LAST_MODIFICATION_TIME)) FModifyDateTime = TMdoUtils::MapiFileTimeToDateTime(P->li);
  if (auto* P = Prop(ITEM_MESSAGE_SIZE)) FSize = static_cast<uint32_t>(P->l);
  if (auto* P = Prop(ITEM_MSG_EDITOR_FORMAT)) FMsgEditorFormat = static_cast<uint32_t>(P->l);
  if (auto* P = Prop(ITEM_RTF_IN_SYNC)) FRtfInSync = P->b;
  if (auto* P = Prop(ITEM_ENTRYID)) TMdoUtils::AssignEntryId(P->bin, FEntryId, FEntryIdString);
  if (auto* P = Prop(ITEM_PARENT_ENTRYID)) TMdoUtils::AssignEntryId(P->bin, FFolderEntryId, FFolderEntryIdString);
  FFlag = mdoFlagNone;
  // Only the low byte counts. Status 2 is already mdoFlagRed, so a flagged item without a colour
  // stays red.
  if (auto* P = Prop(ITEM_FLAG_STATUS)) FFlag = static_cast<TeMdoFlag>(P->l & 0xFF);
  if (FFlag >= mdoFlagRed && FFlag <= mdoFlagPurple)
    if (auto* P = Prop(ITEM_FLAG_COLOR)) {
      static const TeMdoFlag Colours[] = {mdoFlagNone,   mdoFlagPurple, mdoFlagOrange, mdoFlagGreen,
                                          mdoFlagYellow, mdoFlagBlue,   mdoFlagRed};
      // The stored colours run in the opposite order to TeMdoFlag: 1 is purple and 6 is red.
      // Anything outside 1 to 6 keeps the flag from the status.
      if (P->l >= 1 && P->l <= 6) FFlag = Colours[P->l];
    }
  const SPropTagArray& Tags = *FStore->GetPropTagSet(mdoPropTagsItem);
  FFlagText.clear();
  if (ITEM_FLAG_TEXT < FProps.size() && Tags[ITEM_FLAG_TEXT] != C_NamedPlaceholder) {
    const SPropValue& V = FProps[ITEM_FLAG_TEXT];
    // The store may answer with wide or 8-bit text whatever type was asked for, so both forms of
    // the tag are accepted, here and for the categories and subject.
    if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[ITEM_FLAG_TEXT], PT_UNICODE)) FFlagText = V.lpszW;
    else if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[ITEM_FLAG_TEXT], PT_STRING8)) FFlagText = Utf16(V.lpszA());
  }
  FHideAttachments = false;
  if (auto* P = Prop(ITEM_HIDEATTACHMENTS)) FHideAttachments = P->b;
  FMessageClass.clear();
  if (auto* P = Prop(ITEM_MESSAGE_CLASS)) FMessageClass = P->lpszA();
  FMessageClassInfo = TrMdoMessageClassInfo{};
  TMdoMessageClass::Analyze(FMessageClass, FMessageClassInfo);
  FCategoryCount = 0;
  FCategoryProp = nullptr;
  if (ITEM_KEYWORDS < FProps.size() && Tags[ITEM_KEYWORDS] != C_NamedPlaceholder) {
    const SPropValue& V = FProps[ITEM_KEYWORDS];
    if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[ITEM_KEYWORDS], PT_MV_UNICODE)) {
      // Points into FProps and copies nothing, so it is valid only until FProps is replaced or
      // cleared.
      FCategoryProp = &V;
      FCategoryCount = static_cast<int32_t>(V.MVszW.size());
    } else if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[ITEM_KEYWORDS], PT_MV_STRING8)) {
      FCategoryProp = &V;
      FCategoryCount = static_cast<int32_t>(V.MVszA.size());
    }
  }
  FSourceKey.clear();
  if (auto* P = Prop(ITEM_SOURCE_KEY)) FSourceKey = P->bin;
  auto TextOf = [&](size_t Index, std::u16string& Out) {
    Out.clear();
    if (Index >= FProps.size()) return;
    const SPropValue& V = FProps[Index];
    if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[Index], PT_UNICODE)) Out = V.lpszW;
    else if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[Index], PT_STRING8)) Out = PCharToWideString(V.lpszA());
  };
  TextOf(ITEM_SUBJECT, FSubject);
  TextOf(ITEM_SUBJECT_PREFIX, FSubjectPrefix);
  // A store without Unicode support answers a PT_UNICODE request with this error. It is raised
  // rather than passed on as an empty subject.
  if (ITEM_SUBJECT < FProps.size() && PROP_TYPE(FProps[ITEM_SUBJECT].ulPropTag) == PT_ERROR &&
      FProps[ITEM_SUBJECT].err() == MAPI_E_BAD_CHARWIDTH)
    Raise_EMdoError(MAPI_E_BAD_CHARWIDTH, mdoObjItem, nullptr, 'I', 1,
                    "Get Item props - Store does not support Unicode as expected");
}

// Does not reopen a released message: a null one is reported as not found. HandleReadError throws,
// so FProps keeps its former contents when the read fails.
void TMdoItem::GetProps() {
  const SPropTagArray& Tags = GetPropTags();
  std::vector<SPropValue> Props;
  HRESULT Hr = FMapiMessage ? FMapiMessage->GetProps(Tags, 0, Props) : MAPI_E_NOT_FOUND;
  if (FAILED(Hr)) HandleReadError(Hr, FMapiMessage.get());
  FProps = std::move(Props);
  InterpretProps(FProps);
}

// The category pointer goes first because it refers to FProps. The decoded fields survive, but
// GetCategory and FormatCategories return empty text until the next GetProps.
void TMdoItem::FreeProps() {
  FCategoryProp = nullptr;
  FCategoryCount = 0;
  FProps.clear();
}

void TMdoItem::ReopenMapiMessage() {
  if (!FMapiMessage) FMapiMessage = Open(FStore, FEntryIdString, FReadFlags);
}

namespace {

// Returns an empty key for a null message, a failed call or a missing property, so callers need no
// error handling of their own.
std::string MdoChangeKeyOf(IMessage* Message) {
  if (!Message) return {};
  std::vector<SPropValue> Values;
  if (FAILED(Message->GetProps(SPropTagArray{PR_CHANGE_KEY}, 0, Values)) || Values.size() != 1 ||
      Values[0].ulPropTag != PR_CHANGE_KEY)
    return {};
  return Values[0].bin;
}

}  // namespace

// Remembers the key that ReopenIfUnchanged compares with later. A released message leaves the old
// key in place.
void TMdoItem::ReadChangeKey() {
  if (FMapiMessage) FChangeKey = MdoChangeKeyOf(FMapiMessage.get());
}

// Replaces the open message by a fresh one, usually with more access, if the item is still the one
// that was read. The new message is opened and compared before the old one is released, so a false
// result or an exception leaves the item as it was. The extra flags apply to this open only;
// FReadFlags does not change.
bool TMdoItem::ReopenIfUnchanged(TteMdoReadFlags Flags) {
  std::shared_ptr<IMessage> Again;
  try {
    Again = Open(FStore, FEntryIdString, FReadFlags | Flags);
  } catch (const ELumNamedError& E) {
    const std::string Class = E.ClassName();
    // A deleted or altered item is an expected answer here and becomes false, while other
    // failures, such as a network error, go on to the caller.
    if (Class == "EMdoNotFound" || Class == "EMdoObjectChanged") return false;
    throw;
  }
  // Without a remembered key nothing is compared and the item counts as unchanged. With one, a
  // fresh message whose key cannot be read gives an empty key and counts as changed.
  if (!FChangeKey.empty() && MdoChangeKeyOf(Again.get()) != FChangeKey) return false;
  ReleaseMapiInterfaces();
  FMapiMessage = std::move(Again);
  return true;
}

// The cases need no break because the Raise_ functions do not return. Deleted, missing and invalid
// ids all become EMdoNotFound, so callers have one class to handle for an item that is gone.
void TMdoItem::HandleReadError(HRESULT Result, TMdoErrorSource Source) {
  switch (Result) {
    case E_FAIL: Raise_EMdoCallFailed(Result, mdoObjItem, Source, 'I', 5);
    case MAPI_E_INVALID_ENTRYID:
    case MAPI_E_OBJECT_DELETED:
    case MAPI_E_NOT_FOUND: Raise_EMdoNotFound(Result, mdoObjItem, Source, 'I', 2);
    case MAPI_E_OBJECT_CHANGED: Raise_EMdoObjectChanged(Result, mdoObjItem, Source, 'I', 4);
    case MAPI_E_NETWORK_ERROR: Raise_EMdoNetworkError(Result, mdoObjItem, Source, 'I', 40);
    case MAPI_E_FAILONEPROVIDER: Raise_EMdoProviderFailure(Result, mdoObjItem, Source, 'I', 41);
    case E_ACCESSDENIED: Raise_EMdoReadDenied(Result, mdoObjItem, Source, 'I', 3);
    default: Raise_EMdoError(Result, mdoObjItem, Source, 'I', 6, "Cannot read message or its properties");
  }
}

TMdoAddresses& TMdoItem::GetAddresses() {
  // The member is set before it is filled, so a failure has to clear it again; otherwise the next
  // call would return a half-filled list as if it were complete.
  if (!FAddresses) {
    FAddresses = std::make_unique<TMdoAddresses>();
    try {
      ReopenMapiMessage();
      PopulateAddresses();
    } catch (...) {
      FAddresses.reset();
      throw;
    }
  }
  return *FAddresses;
}

TMdoAttachments& TMdoItem::GetAttachments() {
  if (!FAttachments) {
    FAttachments = std::make_unique<TMdoAttachments>(this);
    try {
      ReopenMapiMessage();
      // The provider serves a signed item's inner parts itself; an encrypted item's parts only
      // the mail client can read (except in the Outbox, where they are still plain).
      bool Outbox = !FStore->FOutboxEntryIdString.empty() &&
                    FStore->CompareEntryIds(FFolderEntryIdString, FStore->FOutboxEntryIdString);
      // Relies on the parent entry id from InterpretProps. An encrypted item in the Outbox passes
      // false here, and an encrypted item elsewhere passes true.
      FAttachments->GetProps(GetIsEncrypted() && !Outbox);
    } catch (...) {
      FAttachments.reset();
      throw;
    }
  }
  return *FAttachments;
}

TMdoBody& TMdoItem::GetBody() {
  // Runs even when the body object exists, because ReleaseMapiInterfaces keeps that object but
  // drops the message it reads from.
  ReopenMapiMessage();
  if (!FBody) FBody = std::make_unique<TMdoBody>(this);
  return *FBody;
}

// Attachments and body let go of their interfaces before the message they came from is released.
// The objects themselves stay, with what they have already read.
void TMdoItem::ReleaseMapiInterfaces() {
  if (FAttachments) FAttachments->ReleaseMapiInterfaces();
  if (FBody) FBody->ReleaseMapiInterfaces();
  FMapiMessage.reset();
}

// Loads all three parts at once instead of on first use; the first failure ends it.
void TMdoItem::Populate() {
  GetAddresses();
  GetAttachments();
  GetBody();
}

std::string TMdoItem::GetAsXML() { return "<?xml version=\"1.0\"?>\n<item></item>"; }

// An index outside the list gives empty text, as does a call after FreeProps.
std::u16string TMdoItem::GetCategory(int Index) const {
  if (!FCategoryProp || Index < 0 || Index >= FCategoryCount) return {};
  if (PROP_TYPE(FCategoryProp->ulPropTag) == PT_MV_UNICODE) return FCategoryProp->MVszW[Index];
  return Utf16(FCategoryProp->MVszA[Index]);
}

// The separator goes between names only: two categories "A" and "B" with u"," give "A,B". It is
// not escaped if it also occurs inside a name.
std::u16string TMdoItem::FormatCategories(const std::u16string& swCategorySeparator) const {
  std::u16string Out;
  for (int I = 0; I < FCategoryCount; ++I) {
    if (I > 0) Out += swCategorySeparator;
    Out += GetCategory(I);
  }
  return Out;
}

uint32_t TMdoItem::GetIdentityCrc() {
  // Zero means "not yet computed"; a checksum that really is zero is simply computed again. The
  // first other result is kept, so the creation time must have been read before the first call.
  if (FIdentityCrc != 0) return FIdentityCrc;
  uint64_t Bits = 0;
  std::memcpy(&Bits, &FCreateDateTime, sizeof Bits);
  std::string Bytes(8, '\0');
  // Takes the bytes of the date-time value lowest first by shifting, so the checksum does not
  // depend on the machine's byte order.
  for (int I = 0; I < 8; ++I) Bytes[I] = static_cast<char>((Bits >> (8 * I)) & 0xFF);
  FIdentityCrc = MdoEntryIdCrc(Bytes);
  return FIdentityCrc;
}

std::u16string TMdoItem::PCharToWideString(const std::string& pc) const {
  if (pc.empty()) return {};
  // The system's ANSI code page is UTF-8 here.
  uint32_t CodePage = FCodePage != 0 ? FCodePage : 65001;
  if (CodePage == 65001) return Utf16(pc);
  std::u16string Out(pc.size() * 2, u'\0');
  int N = StrToUnicodeW(CodePage, 0, pc.data(), static_cast<int>(pc.size()), Out.data(), static_cast<int>(Out.size()));
  // If the code page cannot be converted, the bytes are read as UTF-8 so that some text still
  // reaches the caller.
  if (N <= 0) return Utf16(pc);
  Out.resize(static_cast<size_t>(N));
  return Out;
}

// Returns the message's PR_INTERNET_CONTENT stream directly; a successful call that delivers no
// stream is reported as E_FAIL.
std::shared_ptr<IStream> TMdoItem::CopyToIStorageOnHGlobal() {
  ReopenMapiMessage();
  std::shared_ptr<IStream> Stream;
  HRESULT Hr = FMapiMessage->OpenProperty(PR_INTERNET_CONTENT, 0, Stream);
  if (FAILED(Hr) || !Stream)
    Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjItem, FMapiMessage.get(), 'I', 8, "CopyToIStorageOnHGlobal failed");
  return Stream;
}

// Writes the Internet content, so the file always gets the extension .eml: "a.msg" is saved as
// "a.eml". Callers have to use the returned path, not the one they passed in.
std::string TMdoItem::CopyToIStorageOnDocfile(const std::string& swFileName) {
  std::filesystem::path Target(swFileName);
  Target.replace_extension(".eml");
  auto Fail = [&](HRESULT Hr) {
    Raise_EMdoError(Hr, mdoObjItem, FMapiMessage.get(), 'I', 9, "CopyToIStorageOnDocfile failed");
  };
  ReopenMapiMessage();
  std::shared_ptr<IStream> Stream;
  HRESULT Hr = FMapiMessage->OpenProperty(PR_INTERNET_CONTENT, 0, Stream);
  if (FAILED(Hr) || !Stream) Fail(FAILED(Hr) ? Hr : E_FAIL);
  // Written beside the target and renamed over it, so a failure never leaves half a file.
  std::filesystem::path Temp = Target;
  // The temporary file lies in the target's folder so that the rename stays within one file
  // system, and the process id keeps two processes from sharing one.
  Temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
    if (!Out) Fail(E_ACCESSDENIED);
    char Buffer[65536];
    for (;;) {
      ULONG Done = 0;
      if (Stream->Read(Buffer, sizeof Buffer, Done) != S_OK || Done == 0) break;
      Out.write(Buffer, Done);
    }
    Out.flush();
    if (!Out) {
      Out.close();
      std::filesystem::remove(Temp);
      Fail(E_FAIL);
    }
  }
  std::error_code Ec;
  std::filesystem::rename(Temp, Target, Ec);
  if (Ec) {
    // This overload of remove reports through Ec and does not throw, so the caller gets the
    // exception from Fail.
    std::filesystem::remove(Temp, Ec);
    Fail(E_FAIL);
  }
  return Target.string();
}

TMdoDebugStream& TMdoItem::GetDebugStream() {
  if (!FDebugStream) {
    FDebugStream = std::make_unique<TMdoDebugStream>();
    FDebugStream->FLabelSize = 14;
  }
  return *FDebugStream;
}

// The text is written once and kept, so later calls show the item as it was at the first one.
std::shared_ptr<IStream> TMdoItem::GetDebugStreamAsIStream() {
  TMdoDebugStream& S = GetDebugStream();
  if (S.Text().empty()) WriteDebugInfo(S);
  return S.AsIStream();
}

void TMdoItem::WriteDebugInfo(TMdoDebugStream& Stream) {
  Stream.WriteTitle("Item");
  Stream.WriteLineW("Subject", FSubject, mdoDebugFormatNone);
  Stream.WriteLineA("Class", ClassName(), mdoDebugFormatNone);
  Stream.WriteLineA("MessageClass", FMessageClass, mdoDebugFormatNone);
  TMdoMessageClass::WriteDebugInfo(Stream, FMessageClassInfo);
  Stream.WriteLineW("Categories", FormatCategories(u","), mdoDebugFormatNone);
  Stream.WriteLine("CodePage", FCodePage, mdoDebugFormatNone);
  Stream.WriteDateTime("CreateDateTime", FCreateDateTime, mdoDebugFormatNone);
  Stream.WriteLineA("Flag", FlagText(FFlag), mdoDebugFormatNone);
  Stream.WriteLineW("FlagText", FFlagText, mdoDebugFormatNone);
  Stream.WriteLine("IsSynchronized", GetIsSynchronized(), mdoDebugFormatNone);
  Stream.WriteLine("IdentityCRC", GetIdentityCrc(), mdoDebugFormatHex);
  Stream.WriteDateTime("Modified", FModifyDateTime, mdoDebugFormatNone);
  Stream.WriteLine("Size", FSize, mdoDebugFormatNone);
  Stream.WriteLineW("SubjectPrefix", FSubjectPrefix, mdoDebugFormatNone);
  WriteInheritedDebugInfo(Stream);
  // An attachment failure leaves only the title in the dump, and the other parts still appear.
  try {
    GetAttachments().WriteDebugInfo(Stream);
  } catch (const std::exception&) {
    Stream.WriteTitle("Attachments");
  }
  // If the message could not be reopened above and there is no body object, GetBody would try
  // again and throw out of the dump, so the body is left out.
  if (FMapiMessage || FBody) GetBody().WriteDebugInfo(Stream);
}
