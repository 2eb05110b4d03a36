/*
 * Keeps the addresses of a message or person, turns them into display text, and looks people up in
 * the MAPI address book. TMdoAddress normalizes its name space and name on construction, so the
 * formatting code can compare with "SMTP" directly. TMdoAddresses owns its entries and updates
 * counts by role as they are added. A lookup runs from ResolveName through ReadMailUser to
 * TMdoMailUser::GetProps, which reads the entry's properties and fills the address list. These
 * calls share the book returned by Instance, which remembers why opening failed so that a later
 * caller can raise that error.
 */
#include "Mdo/MdoAddress.h"

#include "Lum/LumFormat.h"
#include "Lum/LumUnicode.h"
#include "Mdo/MdoSession.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUtils.h"

const char16_t* const C_OutlookSuffix = u"(E-mail)";

namespace {

// Changes just a to z, so the result does not depend on the locale, and bytes of 128 and above
// pass through unchanged.
std::string UpperAscii(std::string S) {
  for (auto& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

// Formats are bit sets indexed by the enum value: mdoAddressOutsideDelimiters is 2, so a Set of 4
// shifted right by 2 leaves 1 and the test is true.
bool Has(TteMdoAddressFormat Set, TeMdoAddressFormat F) { return (Set >> F) & 1; }

std::u16string W(const std::string& S) { return TPlatMapiValue::ToUtf16(S); }

std::mutex GAddressBookLock;
TMdoAddressBook* GAddressBook = nullptr;

}  // namespace

const char* MdoAddressRoleText(TeMdoAddressRole Role) {
  // Indexed by the role's numeric value, so the order must follow the enum. A value past the end
  // gives an empty string instead of reading outside the array.
  static const char* const Texts[] = {"All", "From", "Sent by", "To", "Cc", "Bcc", "Person", "Group"};
  return Role < std::size(Texts) ? Texts[Role] : "";
}

TMdoAddress::TMdoAddress(TeMdoAddressRole Role, TeMdoAddressOrigin Origin, const std::string& NameSpace,
                         const std::string& Address, const std::u16string& Name, const SBinary& EntryId)
    : FAddressRole(Role), FAddressOrigin(Origin), FNameSpace(UpperAscii(NameSpace)), FAddress(Address),
      FName(TrimName(Name)) {
  // mdoAllAddresses is a filter for Count, First and the list formatters, not a role that one
  // address can have.
  if (Role == mdoAllAddresses) throw ELumException("Invalid address role");
  // Probe borrows the bytes of EntryId just for the check. An id that is not long-term is dropped,
  // which leaves FEntryId and FEntryIdString as they were default-constructed.
  TrMdoEntryId Probe{static_cast<uint32_t>(EntryId.size()),
                     const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(EntryId.data()))};
  if (!EntryId.empty() && TMdoUtils::IsLongTermEntryId(Probe)) TMdoUtils::AssignEntryId(EntryId, FEntryId, FEntryIdString);
}

TMdoAddress::~TMdoAddress() {
  // Freeing needs the ownership flag, a pointer and a free function together; if one is missing,
  // the user data is left to whoever set it.
  if (FOwnsUserData && FUserData && FFreeUserData) FFreeUserData(FUserData);
}

// Strips quotes, angle brackets, question marks and spaces from both ends, then one trailing
// "(E-mail)". For 'Ann Lee' (E-mail) the first pass removes just the opening quote, because the
// text ends in a parenthesis. Cutting the suffix exposes the closing quote and a space, so the end
// is trimmed a second time, giving Ann Lee.
std::u16string TMdoAddress::TrimName(const std::u16string& Name) {
  auto IsTrim = [](char16_t C) { return C == u' ' || C == u'"' || C == u'\'' || C == u'<' || C == u'>' || C == u'?'; };
  auto Trim = [&](std::u16string S) {
    size_t B = 0;
    while (B < S.size() && IsTrim(S[B])) ++B;
    size_t E = S.size();
    while (E > B && IsTrim(S[E - 1])) --E;
    return S.substr(B, E - B);
  };
  std::u16string S = Trim(Name);
  const std::u16string Suffix = C_OutlookSuffix;
  // The comparison is case-sensitive. A name that consists of the suffix alone becomes empty, and
  // FormatName then shows the address instead.
  if (S.size() >= Suffix.size() && S.compare(S.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
    S.erase(S.size() - Suffix.size());
    size_t E = S.size();
    while (E > 0 && IsTrim(S[E - 1])) --E;
    S.erase(E);
  }
  for (auto& C : S)
    if (C < 32) C = u' ';
  return S;
}

std::string TMdoAddress::FormatAddress(const std::string& NameSpace, const std::string& Address,
                                       TteMdoAddressFormat Format) {
  bool Show;
  // Showing wins if both name space bits are set. With neither, SMTP is left out as the ordinary
  // case: "SMTP" and "a@x" give "a@x", while "EX" and "/o=x" give "EX:/o=x".
  if (Has(Format, mdoAddressShowAllNameSpaces)) Show = true;
  else if (Has(Format, mdoAddressHideAllNameSpaces)) Show = false;
  else Show = UpperAscii(NameSpace) != "SMTP";
  std::string Text = Show ? NameSpace + ":" + Address : Address;
  if (Has(Format, mdoAddressOutsideDelimiters)) Text = "[" + Text + "]";
  // Runs last, so the name space prefix is lowered too: "[EX:/O=X]" becomes "[ex:/o=x]". The
  // detour through UTF-16 is there because WideLower works on wide text.
  if (Has(Format, mdoAddressLowerCase)) Text = TPlatMapiValue::ToUtf8(WideLower(W(Text)));
  return Text;
}

std::u16string TMdoAddress::FormatName(TteMdoAddressFormat Format) const {
  return !FName.empty() ? FName : W(FormatAddress(Format));
}

// Brackets set an address apart from a name, so they are forced on after a name and forced off
// when the address stands alone. Ann with SMTP a@x gives "Ann [a@x]", and without a name the
// result is "a@x". A named address of another name space shows the name alone.
std::u16string TMdoAddress::FormatNameAndAddress(TteMdoAddressFormat Format) const {
  if (FName.empty()) return W(FormatAddress(Format & ~MdoAddressFormat(mdoAddressOutsideDelimiters)));
  if (FNameSpace == "SMTP") return FName + u" " + W(FormatAddress(Format | MdoAddressFormat(mdoAddressOutsideDelimiters)));
  return FName;
}

// Takes ownership. The raw pointers kept here and handed out by the other methods stay valid when
// the vector grows, because just the unique_ptr moves and not the address object. With several
// From or Sent by entries, the last one added is remembered while the count includes them all.
void TMdoAddresses::Add(std::unique_ptr<TMdoAddress> Address) {
  TMdoAddress* A = Address.get();
  switch (A->FAddressRole) {
    case mdoFromAddress: ++FFromCount; FFromAddress = A; break;
    case mdoSendAddress: ++FSendCount; FSendAddress = A; break;
    case mdoToAddress: ++FToCount; break;
    case mdoCcAddress: ++FCcCount; break;
    case mdoBccAddress: ++FBccCount; break;
    case mdoPersonAddress: ++FPersonCount; break;
    case mdoGroupAddress: ++FGroupCount; break;
    default: throw ELumException("Invalid address role");
  }
  FAddressList.push_back(std::move(Address));
}

uint32_t TMdoAddresses::Count(TeMdoAddressRole Role) const {
  switch (Role) {
    case mdoAllAddresses: return static_cast<uint32_t>(FAddressList.size());
    case mdoFromAddress: return FFromCount;
    case mdoSendAddress: return FSendCount;
    case mdoToAddress: return FToCount;
    case mdoCcAddress: return FCcCount;
    case mdoBccAddress: return FBccCount;
    case mdoPersonAddress: return FPersonCount;
    case mdoGroupAddress: return FGroupCount;
  }
  return 0;
}

// Starts a walk whose filter and position live in the list itself. A second walk begun inside the
// first one resets both, so walks over the same list cannot be nested.
TMdoAddress* TMdoAddresses::First(TeMdoAddressRole Role) {
  FFilter = Role;
  FIndex = 0;
  return Next();
}

TMdoAddress* TMdoAddresses::Next() {
  while (FIndex < FAddressList.size()) {
    TMdoAddress* A = FAddressList[FIndex++].get();
    if (FFilter == mdoAllAddresses || A->FAddressRole == FFilter) return A;
  }
  return nullptr;
}

TMdoAddress* TMdoAddresses::GetAddress(int Index) const {
  return Index >= 0 && Index < static_cast<int>(FAddressList.size()) ? FAddressList[Index].get() : nullptr;
}

TMdoAddress* TMdoAddresses::Vazo(const std::string& NameSpace, const std::string& Address) const {
  for (const auto& A : FAddressList)
    if (UpperAscii(A->FNameSpace) == UpperAscii(NameSpace) && UpperAscii(A->FAddress) == UpperAscii(Address))
      return A.get();
  return nullptr;
}

std::string TMdoAddresses::FormatAddresses(TeMdoAddressRole Role, TteMdoAddressFormat Format,
                                           const std::string& Delimiter) const {
  std::string Out;
  bool Any = false;
  for (const auto& A : FAddressList) {
    if (Role != mdoAllAddresses && A->FAddressRole != Role) continue;
    // The flag marks that an entry was written, which testing Out for emptiness would not: a first
    // entry whose text is empty still gets its delimiter before the second.
    if (Any) Out += Delimiter;
    Out += A->FormatAddress(Format);
    Any = true;
  }
  return Out;
}

std::u16string TMdoAddresses::FormatNames(TeMdoAddressRole Role, TteMdoAddressFormat Format,
                                          const std::u16string& Delimiter, bool IncludeAddresses) const {
  std::u16string Out;
  bool Any = false;
  for (const auto& A : FAddressList) {
    if (Role != mdoAllAddresses && A->FAddressRole != Role) continue;
    if (Any) Out += Delimiter;
    Out += IncludeAddresses ? A->FormatNameAndAddress(Format) : A->FormatName(Format);
    Any = true;
  }
  return Out;
}

void TMdoAddresses::WriteDiagnostics(TZuDiagnostics& Diagnostics) const {
  Diagnostics.WriteHeader("MAPI Addresses:");
  for (const auto& A : FAddressList)
    Diagnostics.WriteText(Format("%s: %s %s (%s)", {MdoAddressRoleText(A->FAddressRole), A->FNameSpace, A->FAddress,
                                                     A->FName}) +
                          "\r\n");
}

void TMdoMailUser::GetProps(const std::string& EntryId) {
  TMdoAddressBook& Book = TMdoAddressBook::Instance();
  if (!Book.GetIsAvailable()) Raise_EMdoError(Book.FAddrBookOpenError, mdoObjAddressBook, nullptr, 'A', 3, "Address book not available");
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMailUser;
  HRESULT Hr = Book.FMapiAddrBook->OpenEntry(EntryId, &Iid, 0, Type, Object);
  // An entry that opens but does not offer IMAPIProp gives null here and is reported as E_FAIL.
  auto User = std::dynamic_pointer_cast<IMAPIProp>(Object);
  if (FAILED(Hr) || !User) Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjMailUser, Book.FMapiAddrBook.get(), 'A', 4, "Cannot read mail user");
  TMdoSession& Session = TMdoSession::Instance();
  // The store serves just to decide the string type of the text tags. If none is found, the tags
  // are requested as listed.
  TMdoStore* Reference = Session.FPrimaryIdentity ? Session.FPrimaryIdentity
                         : Session.FExchangeMailbox ? Session.FExchangeMailbox
                                                    : Session.GetStore(0);
  // The positions matter. The first eight tags match the order of Texts below, and indexes 8 to 12
  // are used by number further down, so a new tag must not shift them.
  SPropTagArray Tags{PR_DISPLAY_NAME,
                     PROP_TAG(PT_UNICODE, 0x3A06),  // PR_GIVEN_NAME
                     PROP_TAG(PT_UNICODE, 0x3A0A),  // PR_INITIALS
                     PROP_TAG(PT_UNICODE, 0x3A11),  // PR_SURNAME
                     PROP_TAG(PT_UNICODE, 0x3A16),  // PR_COMPANY_NAME
                     PROP_TAG(PT_UNICODE, 0x3A08),  // PR_BUSINESS_TELEPHONE_NUMBER
                     PROP_TAG(PT_UNICODE, 0x3A09),  // PR_HOME_TELEPHONE_NUMBER
                     PROP_TAG(PT_UNICODE, 0x3A1C),  // PR_MOBILE_TELEPHONE_NUMBER
                     PR_ENTRYID,
                     PR_ADDRTYPE_A,
                     PR_EMAIL_ADDRESS_A,
                     PR_SMTP_ADDRESS_A,
                     PR_EMS_AB_PROXY_ADDRESSES_A};
  if (Reference)
    for (size_t I = 0; I < 8; ++I) Reference->AdjustUnicodeTag(Tags[I]);
  std::vector<SPropValue> V;
  Hr = User->GetProps(Tags, 0, V);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjMailUser, User.get(), 'A', 5, "Cannot read MailUser properties");
  std::u16string* Texts[] = {&FName, &FFirstName, &FMiddleName, &FLastName, &FOrganizationName, &FBusinessPhone,
                             &FHomePhone, &FMobilePhone};
  for (size_t I = 0; I < 8 && I < V.size(); ++I) {
    // The provider may answer in either string type whatever was asked for, so both are accepted.
    // A property it cannot supply comes back with an error type, matches neither test, and leaves
    // the field unchanged.
    if (V[I].ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_UNICODE)) *Texts[I] = V[I].lpszW;
    else if (V[I].ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_STRING8)) *Texts[I] = W(V[I].lpszA());
  }
  // Gives null unless the slot exists and holds exactly the requested tag, so a missing property
  // is never read as a value.
  auto Value = [&](size_t I, ULONG Tag) -> const SPropValue* { return I < V.size() && V[I].ulPropTag == Tag ? &V[I] : nullptr; };
  if (const SPropValue* E = Value(8, PR_ENTRYID)) TMdoUtils::AssignEntryId(E->bin, FEntryId, FEntryIdString);
  const std::string AddrType = Value(9, PR_ADDRTYPE_A) ? V[9].lpszA() : "";
  if (const SPropValue* E = Value(10, PR_EMAIL_ADDRESS_A); E && !E->lpszA().empty()) {
    auto A = std::make_unique<TMdoAddress>(mdoPersonAddress, mdoUserPrimaryAddress, AddrType, E->lpszA(), FName, FEntryIdString);
    // Taken before the move empties A. FAddresses owns the object, so this pointer lives as long
    // as the mail user's list does.
    FPrimaryAddress = A.get();
    FAddresses.Add(std::move(A));
  }
  if (const SPropValue* E = Value(11, PR_SMTP_ADDRESS_A); E && !E->lpszA().empty()) {
    auto A = std::make_unique<TMdoAddress>(mdoPersonAddress, mdoUserSmtpAddress, "SMTP", E->lpszA(), FName, FEntryIdString);
    FSmtpAddress = A.get();
    FAddresses.Add(std::move(A));
  }
  if (const SPropValue* E = Value(12, PR_EMS_AB_PROXY_ADDRESSES_A)) {
    for (const std::string& Proxy : E->MVszA) {
      // Splits a proxy at its first colon and ends the address at a second one, if present: "smtp:
      // a@x " yields "smtp" and, after trimming, "a@x". Without a colon the address stays empty
      // and the entry is skipped below.
      size_t Colon = Proxy.find(':');
      std::string Space = Colon == std::string::npos ? Proxy : Proxy.substr(0, Colon);
      std::string Address;
      if (Colon != std::string::npos) {
        size_t Second = Proxy.find(':', Colon + 1);
        Address = Proxy.substr(Colon + 1, Second == std::string::npos ? std::string::npos : Second - Colon - 1);
      }
      auto Trim = [](std::string S) {
        size_t B = S.find_first_not_of(" \t");
        size_t End = S.find_last_not_of(" \t");
        return B == std::string::npos ? std::string() : S.substr(B, End - B + 1);
      };
      Space = Trim(Space);
      Address = Trim(Address);
      // The primary and SMTP addresses are already in the list, so a proxy that repeats one of
      // them, or an earlier proxy, is not added again. Case does not matter: "smtp:A@X" counts as
      // a repeat of SMTP a@x.
      if (Address.empty() || FAddresses.Vazo(Space, Address)) continue;
      FAddresses.Add(std::make_unique<TMdoAddress>(mdoPersonAddress, mdoUserProxyAddress, Space, Address, FName, FEntryIdString));
    }
  }
}

void TMdoMailUser::Display(uintptr_t Window) {
  TMdoAddressBook& Book = TMdoAddressBook::Instance();
  if (!Book.GetIsAvailable()) Raise_EMdoError(Book.FAddrBookOpenError, mdoObjAddressBook, nullptr, 'A', 6, "Address book not available");
  HRESULT Hr = Book.FMapiAddrBook->Details(Window, 0x1 /* DIALOG_MODAL */, FEntryIdString);
  // A user who cancels the dialog has not caused an error, so this returns quietly.
  if (Hr == MAPI_E_USER_CANCEL) return;
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjAddressBook, Book.FMapiAddrBook.get(), 'A', 7, "Cannot display address book information");
}

// Does not raise when opening fails. The error is stored and FMapiAddrBook stays null, so
// GetIsAvailable is false and the methods that need the book raise the stored error.
TMdoAddressBook::TMdoAddressBook() {
  IMAPISession* Session = TMdoSession::Instance().MapiSession();
  HRESULT Hr = Session ? Session->OpenAddressBook(0, FMapiAddrBook) : MAPI_E_NOT_INITIALIZED;
  if (FAILED(Hr)) {
    FAddrBookOpenError = Hr;
    FMapiAddrBook.reset();
  }
}

// Creates the book on first use and keeps it even if opening failed, so opening is not tried again
// until FreeSingleton has removed the object.
TMdoAddressBook& TMdoAddressBook::Instance() {
  if (!GAddressBook) {
    std::lock_guard Lock(GAddressBookLock);
    if (!GAddressBook) GAddressBook = new TMdoAddressBook();
  }
  return *GAddressBook;
}

// References obtained from Instance dangle after this call. The next Instance call builds a new
// book and so opens it again.
void TMdoAddressBook::FreeSingleton() {
  std::lock_guard Lock(GAddressBookLock);
  delete GAddressBook;
  GAddressBook = nullptr;
}

std::unique_ptr<TMdoMailUser> TMdoAddressBook::ReadMailUser(const std::string& EntryId) {
  auto User = std::make_unique<TMdoMailUser>();
  User->GetProps(EntryId);
  return User;
}

std::unique_ptr<TMdoMailUser> TMdoAddressBook::ReadMailUser(const TrMdoEntryId& EntryId) {
  // A zero length gives an empty string without touching the pointer.
  return ReadMailUser(EntryId.cb ? std::string(reinterpret_cast<const char*>(EntryId.p), EntryId.cb) : std::string());
}

std::unique_ptr<TMdoMailUser> TMdoAddressBook::ResolveName(const std::u16string& Name, uintptr_t Window,
                                                           const std::string& Caption) {
  if (!GetIsAvailable()) Raise_EMdoError(FAddrBookOpenError, mdoObjAddressBook, nullptr, 'A', 1, "Address book not available");
  ADRLIST List;
  List.aEntries.push_back({SPropValue::Text(PR_DISPLAY_NAME_W, TPlatMapiValue::ToUtf8(Name))});
  // Without a window no dialog is allowed, so an ambiguous name becomes an error instead of a
  // question to the user.
  ULONG Flags = MAPI_UNICODE | (Window ? 0x8 /* MAPI_DIALOG */ : 0);
  HRESULT Hr = FMapiAddrBook->ResolveName(Window, Flags, Caption, List);
  // These results are taken to mean that the provider does not accept wide text. The list is
  // rebuilt with the 8-bit display name, still UTF-8 bytes, and the call is repeated without
  // MAPI_UNICODE.
  if (Hr == MAPI_E_BAD_CHARWIDTH || Hr == MAPI_E_NO_SUPPORT || Hr == E_INVALIDARG) {
    List.aEntries = {{SPropValue::Text(PR_DISPLAY_NAME_A, TPlatMapiValue::ToUtf8(Name))}};
    Hr = FMapiAddrBook->ResolveName(Window, Flags & ~MAPI_UNICODE, Caption, List);
  }
  if (Hr == MAPI_E_USER_CANCEL) throw EAbort("");
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjAddressBook, FMapiAddrBook.get(), 'A', 2, "Name resolution failed");
  if (List.aEntries.empty()) return nullptr;
  // Resolving adds properties to the entry that was passed in. Its entry id is what leads to the
  // full mail user; without one there is nothing to read.
  for (const auto& P : List.aEntries[0])
    if (P.ulPropTag == PR_ENTRYID) return ReadMailUser(P.bin);
  return nullptr;
}

bool TMdoAddressBook::ResolvePrimaryAddress(const std::string& NameSpace, const std::string& Address,
                                            std::u16string& Name, std::string& PrimaryAddress, std::string& EntryId) {
  std::unique_ptr<TMdoMailUser> User = ResolveName(W(NameSpace + ":" + Address), 0, "");
  if (!User) return false;
  // The outputs are written just on success, so a false result leaves the caller's strings
  // untouched. Best belongs to User, so its text is copied out before User is destroyed on return.
  TMdoAddress* Best = User->FSmtpAddress ? User->FSmtpAddress : User->FPrimaryAddress;
  if (!Best) return false;
  Name = User->FName;
  PrimaryAddress = Best->FAddress;
  EntryId = User->FEntryIdString;
  return true;
}
