#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoItem.h"

// Positions of a contact's own columns, after the item's.
enum TeContactProps : uint8_t {
  CONTACT_GIVEN_NAME,
  CONTACT_MIDDLE_NAME,
  CONTACT_SURNAME,
  CONTACT_COMPANY_NAME,
  CONTACT_BUSINESS_TELEPHONE_NUMBER,
  CONTACT_HOME_TELEPHONE_NUMBER,
  CONTACT_MOBILE_TELEPHONE_NUMBER,
  CONTACT_EMAIL1_ADDRTYPE,
  CONTACT_EMAIL1_ADDRESS,
  CONTACT_EMAIL2_ADDRTYPE,
  CONTACT_EMAIL2_ADDRESS,
  CONTACT_EMAIL3_ADDRTYPE,
  CONTACT_EMAIL3_ADDRESS,
  CONTACT_PROP_COUNT
};

// A contact item (IPM.Contact, IPM.DistList, IPM.Organization): the person's names, company,
// three telephone numbers, and the addresses of the three e-mail slots as person addresses.
// The kind of contact is the class analysis's ContactType; FContactType is not filled.
class TMdoContact : public TMdoItem {
 public:
  using TMdoItem::TMdoItem;
  // Raises I10 when the entry is not a contact.
  static std::unique_ptr<TMdoContact> Read(TMdoStore* Store, const std::string& EntryId, TteMdoReadFlags ReadFlags);
  // Registers the contact class with the item factory (once per process).
  static void RegisterClasses();

  const SPropTagArray& GetPropTags() override;
  void AssignNamedProps(SPropTagArray& PropTags) override;
  void InterpretProps(const std::vector<SPropValue>& Props) override;
  const char* ClassName() const override { return "TMdoContact"; }

  std::u16string FFirstName, FMiddleName, FLastName, FOrganizationName, FBusinessPhone, FHomePhone, FMobilePhone;
  TeMdoContactType FContactType = mdoContactNone;
};
