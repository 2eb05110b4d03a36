/*
 * Checks how contacts are read from a store. One test goes the whole way, from vCard files in a
 * Maildir folder through the contents table to typed items; the others put a stub message under a
 * TMdoContact to control exactly which properties it finds. The fixture's Logon supplies the store
 * in both cases, because the contact takes its property tags and Unicode support from it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoContact.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

std::string Utf8Of(const std::u16string& S) { return TPlatMapiValue::ToUtf8(S); }

// The addresses of an item as "role:namespace:address" in order.
std::vector<std::string> AddressesOf(TMdoItem& Item) {
  // Relies on GetAddress returning null past the last index, which ends the loop. The role is
  // printed as its number, so an SMTP address of role 6 reads "6:SMTP:a@x".
  std::vector<std::string> Out;
  TMdoAddresses& A = Item.GetAddresses();
  for (int I = 0; TMdoAddress* Address = A.GetAddress(I); ++I)
    Out.push_back(std::to_string(Address->FAddressRole) + ":" + Address->FNameSpace + ":" + Address->FAddress);
  return Out;
}

// A message that answers fixed values for the tags it is asked.
class TFixtureMessage : public IMessage {
 public:
  // Matched by the whole tag, type included, so a PT_UNICODE entry does not answer a PT_STRING8
  // request. Of two entries with the same tag the later one wins.
  std::vector<SPropValue> FProps;
  // Gives one value per requested tag, in the order asked, with an error value in place of a
  // missing property. The result is the warning code even when nothing is missing, so callers have
  // to look at each value's type.
  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    Values.clear();
    for (ULONG T : Tags) {
      SPropValue V = SPropValue::Error(T, MAPI_E_NOT_FOUND);
      for (const auto& P : FProps)
        if (P.ulPropTag == T) V = P;
      Values.push_back(V);
    }
    return MAPI_W_ERRORS_RETURNED;
  }
};

class TMdoContactTest : public testing::Test {
 protected:
  // The fault plan and the log handler outlive a single test, so both are set to a known state
  // here and again in TearDown.
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
  }
  void TearDown() override {
    // The session is freed while the silent log handler is still installed.
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }

  // Logs on to a profile of one store with a contacts folder and activates the store.
  TMdoStore* Logon(TMapiTestStore& M, const std::string& Profile) {
    // Must precede the logon, so that the store finds its contacts folder. A test may have made
    // the folder already.
    M.MakeFolder(".Contacts");
    WriteMapiTestProfile(Profile, {{M.Root().string(), "Mine", true}});
    TMdoSession::Instance().Logon(Profile, false, true);
    TMdoStore* S = TMdoSession::Instance().GetStore(0);
    S->SetIsActive(true);
    return S;
  }
};

TEST_F(TMdoContactTest, AContactsFolderOfVCardsReadsAsContacts) {
  TMapiTestStore M("mdo-contacts");
  M.MakeFolder(".Contacts");
  M.AddMessage(".Contacts", "ann.vcf",
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;Marie;;\r\nORG:Example Ltd\r\n"
               "TEL;TYPE=WORK:+1 555 0100\r\nTEL;TYPE=HOME:555 0101\r\nTEL;TYPE=CELL:555 0102\r\n"
               "EMAIL:ann@example.org\r\nEMAIL:ann.lee@work.example\r\nEMAIL:a@x\r\nEMAIL:fourth@x\r\nEND:VCARD\r\n",
               "S");
  M.AddMessage(".Contacts", "team.vcf", "BEGIN:VCARD\nVERSION:4.0\nKIND:group\nFN:Team\nEND:VCARD\n", "S");
  M.AddMessage(".Contacts", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Not a contact"), "S");
  TMdoStore* S = Logon(M, "MdoContacts");
  ASSERT_FALSE(S->FContactsEntryIdString.empty());

  // The folder's contents, as the synchronisation lists them.
  ULONG Type = 0;
  LPUNKNOWN Object;
  ASSERT_EQ(S->FMapiMsgStore->OpenEntry(S->FContactsEntryIdString, nullptr, 0, Type, Object), S_OK);
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table), S_OK);
  // The order fixes the indexes used below: lpProps[0] is the entry id and lpProps[1] the class.
  SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A};
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  std::map<std::string, std::string> IdByClass;
  // Keyed by class, which works because the three messages differ in it: a person, a group and a
  // plain mail. A wrong class would merge two rows or leave a lookup below with an empty id.
  for (const auto& R : Rows.aRow) IdByClass[R.lpProps[1].lpszA()] = R.lpProps[0].bin;
  ASSERT_EQ(IdByClass.size(), 3u);

  auto Ann = TMdoContact::Read(S, IdByClass["IPM.Contact"], MdoReadFlag(mdoReadOnly));
  ASSERT_TRUE(Ann);
  EXPECT_STREQ(Ann->ClassName(), "TMdoContact");
  EXPECT_EQ(Utf8Of(Ann->FSubject), "Ann Lee");
  EXPECT_EQ(Utf8Of(Ann->FFirstName), "Ann");
  EXPECT_EQ(Utf8Of(Ann->FMiddleName), "Marie");
  EXPECT_EQ(Utf8Of(Ann->FLastName), "Lee");
  EXPECT_EQ(Utf8Of(Ann->FOrganizationName), "Example Ltd");
  EXPECT_EQ(Utf8Of(Ann->FBusinessPhone), "+1 555 0100");
  EXPECT_EQ(Utf8Of(Ann->FHomePhone), "555 0101");
  EXPECT_EQ(Utf8Of(Ann->FMobilePhone), "555 0102");
  EXPECT_EQ(Ann->FMessageClassInfo.ContactType, mdoContactPerson);
  EXPECT_EQ(Ann->FFolderEntryIdString, S->FContactsEntryIdString);
  // Three slots; the fourth address has none.
  EXPECT_EQ(AddressesOf(*Ann),
            (std::vector<std::string>{"6:SMTP:ann@example.org", "6:SMTP:ann.lee@work.example", "6:SMTP:a@x"}));

  // Read without a type, a group is analysed first and made a contact.
  auto Team = TMdoItem::Read(S, IdByClass["IPM.DistList"], MdoReadFlag(mdoReadOnly));
  ASSERT_TRUE(dynamic_cast<TMdoContact*>(Team.get()));
  EXPECT_EQ(Team->FMessageClassInfo.ContactType, mdoContactGroup);
  EXPECT_EQ(Team->GetAddresses().Count(mdoAllAddresses), 0u);

  // Asking for a contact by type must raise for a mail item; an exception of another type would
  // escape the handler and fail the test too.
  try {
    TMdoContact::Read(S, IdByClass["IPM.Note"], MdoReadFlag(mdoReadOnly));
    FAIL() << "a message is not a contact";
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.FLocation, "I10");
  }
}

TEST_F(TMdoContactTest, EmailSlotsNeedBothTheirTypeAndAddress) {
  TMapiTestStore M("mdo-contact-slots");
  TMdoStore* S = Logon(M, "MdoSlots");
  // Named properties have no fixed tags, so the stub must use the ones this store resolved.
  TMdoNamedProps& Named = *S->FNamedProps;
  auto Message = std::make_shared<TFixtureMessage>();
  // Slot 1 is complete, slot 2 has a type only, and slot 3 has its type in lower case. The result
  // is two addresses, with slot 3 moving up behind slot 1 and "ex" turned into "EX".
  Message->FProps = {
      SPropValue::Text(PR_MESSAGE_CLASS_A, "IPM.Contact"),
      SPropValue::Text(PROP_TAG(PT_UNICODE, 0x3A06), "Bo"),
      SPropValue::Text(Named.GetTag(NP_EMAIL1_ADDRTYPE), "SMTP"),
      SPropValue::Text(Named.GetTag(NP_EMAIL1_ADDRESS), "one@x"),
      SPropValue::Text(Named.GetTag(NP_EMAIL2_ADDRTYPE), "SMTP"),  // no address: skipped
      SPropValue::Text(Named.GetTag(NP_EMAIL3_ADDRTYPE), "ex"),
      SPropValue::Text(Named.GetTag(NP_EMAIL3_ADDRESS), "/o=Org/cn=bo"),
  };
  // Built directly on the stub, so "id" is never opened in the store. The fields are filled by the
  // GetProps call that follows.
  TMdoContact Contact(S, Message, "id", MdoReadFlag(mdoReadOnly));
  Contact.GetProps();
  EXPECT_EQ(Utf8Of(Contact.FFirstName), "Bo");
  // The stub answers the surname with an error value, which must read as empty text.
  EXPECT_EQ(Utf8Of(Contact.FLastName), "");
  // The addresses are there right after reading, Email1's first.
  ASSERT_TRUE(Contact.FAddresses);
  EXPECT_EQ(AddressesOf(Contact), (std::vector<std::string>{"6:SMTP:one@x", "6:EX:/o=Org/cn=bo"}));
}

TEST_F(TMdoContactTest, AStoreWithoutUnicodeGivesEightBitNames) {
  TMapiTestStore M("mdo-contact-ansi");
  TMdoStore* S = Logon(M, "MdoAnsi");
  S->FSupportsUnicode = false;  // before the store's contact columns are registered
  auto Message = std::make_shared<TFixtureMessage>();
  // The surname is offered in the 8-bit type and arrives, its UTF-8 bytes intact. The organisation
  // exists only in the wide type, so the 8-bit request finds nothing and the field stays empty.
  Message->FProps = {
      SPropValue::Text(PR_MESSAGE_CLASS_A, "IPM.Contact"),
      SPropValue::Text(PROP_TAG(PT_STRING8, 0x3A11), "M\xC3\xBCller"),
      SPropValue::Text(PROP_TAG(PT_UNICODE, 0x3A16), "ignored: the wide form is not asked"),
  };
  TMdoContact Contact(S, Message, "id", MdoReadFlag(mdoReadOnly));
  Contact.GetProps();
  EXPECT_EQ(Utf8Of(Contact.FLastName), "M\xC3\xBCller");
  EXPECT_EQ(Utf8Of(Contact.FOrganizationName), "");
}

}  // namespace
