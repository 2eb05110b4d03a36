#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"

class TZuDiagnostics;

enum TeMdoAddressFormat : uint8_t {
  mdoAddressShowAllNameSpaces,
  mdoAddressHideAllNameSpaces,
  mdoAddressOutsideDelimiters,
  mdoAddressLowerCase,
};
using TteMdoAddressFormat = uint32_t;  // bits 1 << TeMdoAddressFormat
constexpr TteMdoAddressFormat MdoAddressFormat(TeMdoAddressFormat F) { return 1u << F; }

extern const char16_t* const C_OutlookSuffix;
const char* MdoAddressRoleText(TeMdoAddressRole Role);

// One e-mail address with its role, origin, name space (SMTP, EX), address, name and, when
// long-term, its address-book entry id.
class TMdoAddress {
 public:
  // Raises ELumException "Invalid address role" for mdoAllAddresses.
  TMdoAddress(TeMdoAddressRole Role, TeMdoAddressOrigin Origin, const std::string& NameSpace, const std::string& Address,
              const std::u16string& Name, const SBinary& EntryId);
  ~TMdoAddress();
  TMdoAddress(const TMdoAddress&) = delete;
  TMdoAddress& operator=(const TMdoAddress&) = delete;

  static std::u16string TrimName(const std::u16string& Name);
  static std::string FormatAddress(const std::string& NameSpace, const std::string& Address, TteMdoAddressFormat Format);
  std::string FormatAddress(TteMdoAddressFormat Format) const { return FormatAddress(FNameSpace, FAddress, Format); }
  std::u16string FormatName(TteMdoAddressFormat Format) const;
  std::u16string FormatNameAndAddress(TteMdoAddressFormat Format) const;

  TeMdoAddressRole FAddressRole;
  TeMdoAddressOrigin FAddressOrigin;
  std::string FNameSpace;
  std::string FAddress;
  std::u16string FName;
  TrMdoEntryId FEntryId;
  std::string FEntryIdString;
  void* FUserData = nullptr;
  bool FOwnsUserData = false;
  std::function<void(void*)> FFreeUserData;
};

// The addresses of one message or person, in the order added, counted by role.
class TMdoAddresses {
 public:
  void Add(std::unique_ptr<TMdoAddress> Address);
  uint32_t Count(TeMdoAddressRole Role) const;
  TMdoAddress* First(TeMdoAddressRole Role);
  TMdoAddress* Next();
  TMdoAddress* GetAddress(int Index) const;
  // The first address of that name space and address, ASCII case ignored.
  TMdoAddress* Vazo(const std::string& NameSpace, const std::string& Address) const;
  std::string FormatAddresses(TeMdoAddressRole Role, TteMdoAddressFormat Format, const std::string& Delimiter) const;
  std::u16string FormatNames(TeMdoAddressRole Role, TteMdoAddressFormat Format, const std::u16string& Delimiter,
                             bool IncludeAddresses) const;
  void WriteDiagnostics(TZuDiagnostics& Diagnostics) const;

  std::vector<std::unique_ptr<TMdoAddress>> FAddressList;
  size_t FIndex = 0;
  uint32_t FFromCount = 0, FSendCount = 0, FToCount = 0, FCcCount = 0, FBccCount = 0, FPersonCount = 0,
           FGroupCount = 0;
  TMdoAddress* FFromAddress = nullptr;
  TMdoAddress* FSendAddress = nullptr;
  TeMdoAddressRole FFilter = mdoAllAddresses;
};

// An address-book entry with its names, phones and addresses.
class TMdoMailUser {
 public:
  virtual ~TMdoMailUser() = default;
  // Raises A03, A04, A05.
  virtual void GetProps(const std::string& EntryId);
  // MAPI's details dialog; raises A06, A07.
  void Display(uintptr_t Window);

  std::u16string FName, FFirstName, FMiddleName, FLastName, FOrganizationName, FBusinessPhone, FHomePhone,
      FMobilePhone;
  TMdoAddress* FPrimaryAddress = nullptr;
  TMdoAddress* FSmtpAddress = nullptr;
  TrMdoEntryId FEntryId;
  std::string FEntryIdString;
  TMdoAddresses FAddresses;
};

// The process-wide MAPI address book.
class TMdoAddressBook {
 public:
  static TMdoAddressBook& Instance();
  static void FreeSingleton();

  bool GetIsAvailable() const { return FMapiAddrBook != nullptr; }
  std::unique_ptr<TMdoMailUser> ReadMailUser(const std::string& EntryId);
  std::unique_ptr<TMdoMailUser> ReadMailUser(const TrMdoEntryId& EntryId);
  // The mail user a typed name resolves to, or none. Raises A01, A02, EAbort on cancel.
  std::unique_ptr<TMdoMailUser> ResolveName(const std::u16string& Name, uintptr_t Window, const std::string& Caption);
  // What the catalog asks of an address of another name space (EX, X500): the name, SMTP (else
  // primary) address and entry id of the user it resolves to, without a dialog. False when it
  // resolves to no user with such an address; raises as ResolveName.
  bool ResolvePrimaryAddress(const std::string& NameSpace, const std::string& Address, std::u16string& Name,
                             std::string& PrimaryAddress, std::string& EntryId);

  std::shared_ptr<IAddrBook> FMapiAddrBook;
  HRESULT FAddrBookOpenError = S_OK;

 private:
  TMdoAddressBook();
};
