#include "ZuS/App/AppContactReader.h"

#include <memory>

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoContact.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"

bool AppReadContact(uint32_t StoreId, const std::string& EntryId, TrAppPerson& Person) {
  if (!TMdoSession::Exists()) return false;
  TMdoSession& Session = TMdoSession::Instance();
  if (!Session.MapiSession()) return false;
  TMdoStore* Store = Session.FindStore(StoreId, mdoNoException);
  if (!Store || !Store->FIsAvailable || !Store->FMapiMsgStore) return false;

  // Read by the item's own class, so that a catalogued entry that is not a contact (a message,
  // a stale id reused) answers false instead of raising the wrong-type error.
  std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, EntryId, MdoReadFlag(mdoReadOnly));
  auto* Contact = dynamic_cast<TMdoContact*>(Item.get());
  if (!Contact) return false;

  Person = TrAppPerson();
  Person.ContactType = Contact->FMessageClassInfo.ContactType;
  Person.FirstName = Contact->FFirstName;
  Person.MiddleName = Contact->FMiddleName;
  Person.LastName = Contact->FLastName;
  Person.OrganizationName = Contact->FOrganizationName;
  Person.BusinessPhone = Contact->FBusinessPhone;
  Person.HomePhone = Contact->FHomePhone;
  Person.MobilePhone = Contact->FMobilePhone;
  TMdoAddresses& Addresses = Contact->GetAddresses();
  for (int I = 0; const TMdoAddress* Address = Addresses.GetAddress(I); ++I)
    Person.Addresses.emplace_back(Address->FNameSpace, Address->FAddress);
  return true;
}

void AppRegisterContactReader() {
  TMdoContact::RegisterClasses();
  TAppAddress::SetContactReader(AppReadContact);
}
