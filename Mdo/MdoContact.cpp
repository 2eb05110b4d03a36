/*
 * Reads contact items by extending the item's column list with the contact's own columns and
 * turning the returned values into names, telephone numbers and addresses. The item reader creates
 * the contact through a factory entry registered beforehand. GetPropTags builds the column list,
 * with AssignNamedProps putting in the tags that the store assigns, and InterpretProps finds each
 * value again purely by its position in that list. Table, enum and index arithmetic must therefore
 * change together.
 */
#include "Mdo/MdoContact.h"

#include <mutex>

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoNamedProps.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"

namespace {

// Where a named column waits for the store's tag (no property has id 0).
constexpr ULONG C_NamedPlaceholder = 0x00000001;

// The order must match TeContactProps, because values are found by position. Seven fixed tags take
// positions 0 to 6 and six placeholders take 7 to 12, which makes the 13 of CONTACT_PROP_COUNT.
const SPropTagArray& ContactTagTable() {
  static const SPropTagArray Tags = {
      PROP_TAG(PT_UNICODE, 0x3A06),  // PR_GIVEN_NAME_W
      PROP_TAG(PT_UNICODE, 0x3A44),  // PR_MIDDLE_NAME_W
      PROP_TAG(PT_UNICODE, 0x3A11),  // PR_SURNAME_W
      PROP_TAG(PT_UNICODE, 0x3A16),  // PR_COMPANY_NAME_W
      PROP_TAG(PT_UNICODE, 0x3A08),  // PR_BUSINESS_TELEPHONE_NUMBER_W
      PROP_TAG(PT_UNICODE, 0x3A09),  // PR_HOME_TELEPHONE_NUMBER_W
      PROP_TAG(PT_UNICODE, 0x3A1C),  // PR_MOBILE_TELEPHONE_NUMBER_W
      C_NamedPlaceholder, C_NamedPlaceholder, C_NamedPlaceholder,
      C_NamedPlaceholder, C_NamedPlaceholder, C_NamedPlaceholder,
  };
  return Tags;
}

}  // namespace

void TMdoContact::RegisterClasses() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterItemClass(mdoItemContact, [](TMdoStore* S, std::shared_ptr<IMessage> M, const std::string& Id,
                                         TteMdoReadFlags F) { return new TMdoContact(S, std::move(M), Id, F); });
  });
}

std::unique_ptr<TMdoContact> TMdoContact::Read(TMdoStore* Store, const std::string& EntryId,
                                               TteMdoReadFlags ReadFlags) {
  // Registration has to come first, so that the item factory knows the contact class when the item
  // reader runs.
  RegisterClasses();
  std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, EntryId, ReadFlags, mdoItemContact);
  // Nothing is checked at run time here: the cast relies on the registered factory for
  // mdoItemContact creating a TMdoContact.
  return std::unique_ptr<TMdoContact>(static_cast<TMdoContact*>(Item.release()));
}

void TMdoContact::AssignNamedProps(SPropTagArray& PropTags) {
  TMdoItem::AssignNamedProps(PropTags);
  TMdoNamedProps& Named = *FStore->FNamedProps;
  const size_t Base = ItemPropCount();
  // Without resolved names the placeholders stay in the list, and InterpretProps skips them. The
  // size test keeps the writes below inside a list that has no contact columns yet.
  if (!Named.Resolved() || PropTags.size() < Base + CONTACT_PROP_COUNT) return;
  static const TeMdoNamedPropIndex Slots[3][2] = {{NP_EMAIL1_ADDRTYPE, NP_EMAIL1_ADDRESS},
                                                  {NP_EMAIL2_ADDRTYPE, NP_EMAIL2_ADDRESS},
                                                  {NP_EMAIL3_ADDRTYPE, NP_EMAIL3_ADDRESS}};
  for (size_t K = 1; K <= 3; ++K) {
    // Type and address alternate from position 7: slot 1 uses 7 and 8, slot 2 uses 9 and 10, slot
    // 3 uses 11 and 12.
    PropTags[Base + 5 + 2 * K] = Named.GetTag(Slots[K - 1][0]);
    PropTags[Base + 6 + 2 * K] = Named.GetTag(Slots[K - 1][1]);
  }
}

const SPropTagArray& TMdoContact::GetPropTags() {
  // Taken before the registration: the store holds its lock while it makes the set.
  const SPropTagArray ItemTags = TMdoItem::GetPropTags();
  return *FStore->GetOrRegisterPropTagSet(
      mdoPropTagsContact,
      [this, &ItemTags] {
        SPropTagArray Tags = ItemTags;
        const SPropTagArray& Own = ContactTagTable();
        Tags.insert(Tags.end(), Own.begin(), Own.end());
        // Runs only after the contact's columns are appended, since AssignNamedProps leaves a
        // shorter list without contact tags.
        AssignNamedProps(Tags);
        return std::vector<SPropTagArray>{Tags};
      },
      true);
}

void TMdoContact::InterpretProps(const std::vector<SPropValue>& Props) {
  TMdoItem::InterpretProps(Props);
  const SPropTagArray& Tags = GetPropTags();
  const size_t Base = ItemPropCount();
  // The value at a contact position when its tag is the one asked for (in either width).
  auto At = [&](size_t P) -> const SPropValue* {
    size_t I = Base + P;
    if (I >= Tags.size() || I >= FProps.size() || Tags[I] == C_NamedPlaceholder) return nullptr;
    // MAPI returns a column it could not read with the type PT_ERROR in its tag, so comparing the
    // whole tag also rejects failed columns.
    return FProps[I].ulPropTag == Tags[I] ? &FProps[I] : nullptr;
  };
  auto Text = [&](size_t P, std::u16string& Out) {
    Out.clear();
    size_t I = Base + P;
    if (I >= Tags.size() || I >= FProps.size()) return;
    const SPropValue& V = FProps[I];
    // A store may answer with the wide or the narrow form of a text column, so both are accepted.
    // With any other type, such as an error, the field stays empty.
    if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_UNICODE))
      Out = V.lpszW;
    else if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_STRING8))
      Out = TPlatMapiValue::ToUtf16(V.lpszA());  // the system code page is UTF-8
  };
  Text(CONTACT_GIVEN_NAME, FFirstName);
  Text(CONTACT_MIDDLE_NAME, FMiddleName);
  Text(CONTACT_SURNAME, FLastName);
  Text(CONTACT_COMPANY_NAME, FOrganizationName);
  Text(CONTACT_BUSINESS_TELEPHONE_NUMBER, FBusinessPhone);
  Text(CONTACT_HOME_TELEPHONE_NUMBER, FHomePhone);
  Text(CONTACT_MOBILE_TELEPHONE_NUMBER, FMobilePhone);
  for (size_t K = 1; K <= 3; ++K) {
    const SPropValue* Type = At(5 + 2 * K);
    const SPropValue* Address = At(6 + 2 * K);
    // A slot counts only when both its type and its address were returned; an incomplete slot does
    // not stop the later ones.
    if (!Type || !Address) continue;
    if (!FAddresses) FAddresses = std::make_unique<TMdoAddresses>();
    FAddresses->Add(std::make_unique<TMdoAddress>(mdoPersonAddress, mdoItemAddress, Type->lpszA(), Address->lpszA(),
                                                  std::u16string(), std::string()));
  }
}
