// The contact reader over the Maildir provider: a contacts folder of vCards read as the people
// behind new correspondents' addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Lum/LumUtf.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuS/App/AppContactReader.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// MakeStore gives the store this id. The tests also use the next number as an id without a store,
// so only one store may be set up.
constexpr uint32_t C_StoreId = 5;

using TAddresses = std::vector<std::pair<std::string, std::string>>;

// SetUp registers the reader but logs on to nothing; a test calls MakeStore first, with a profile
// name of its own.
class TAppContactReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeMdo();
    AppRegisterContactReader();
  }
  void TearDown() override {
    // The reader is static state of TAppAddress, so it is removed to keep later tests from reading
    // contacts through it.
    TAppAddress::SetContactReader(nullptr);
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }

  // A store with a Contacts folder of a person, a group, a person without names and a message,
  // logged on and active under C_StoreId; FIds maps the files' unique names to entry ids.
  void MakeStore(const std::string& Profile) {
    FTree = std::make_unique<TMapiTestStore>(Profile);
    FTree->MakeFolder(".Contacts");
    // The three TEL types supply the work, home and mobile numbers, and the two EMAIL lines the
    // address order the test expects. The \xC3\xBC bytes are a UTF-8 u-umlaut; the escape ends
    // there because the "l" that follows is no hex digit.
    FTree->AddMessage(".Contacts", "ann.vcf",
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann M\xC3\xBCller\r\nN:M\xC3\xBCller;Ann;Marie;;\r\n"
                      "ORG:Example Ltd\r\nTEL;TYPE=WORK:+1 555 0100\r\nTEL;TYPE=HOME:555 0101\r\n"
                      "TEL;TYPE=CELL:555 0102\r\nEMAIL:ann@example.org\r\nEMAIL:ann.m@work.example\r\n"
                      "END:VCARD\r\n",
                      "S");
    FTree->AddMessage(".Contacts", "team.vcf", "BEGIN:VCARD\nVERSION:4.0\nKIND:group\nFN:Team\nEND:VCARD\n", "S");
    // Has a display name but no N line, which makes it the contact without name parts.
    FTree->AddMessage(".Contacts", "desk.vcf",
                      "BEGIN:VCARD\nVERSION:3.0\nFN:Help Desk\nEMAIL:desk@example.org\nEND:VCARD\n", "S");
    FTree->AddMessage(".Contacts", "note", TMapiTestStore::Message("Not a contact"), "S");
    WriteMapiTestProfile(Profile, {{FTree->Root().string(), "Mine", true}});
    TMdoSession::Instance().Logon(Profile, false, true);
    FStore = TMdoSession::Instance().GetStore(0);
    ASSERT_TRUE(FStore);
    FStore->SetIsActive(true);
    FStore->SetStoreId(C_StoreId);
    ASSERT_FALSE(FStore->FContactsEntryIdString.empty());

    ULONG Type = 0;
    LPUNKNOWN Object;
    ASSERT_EQ(FStore->FMapiMsgStore->OpenEntry(FStore->FContactsEntryIdString, nullptr, 0, Type, Object), S_OK);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table), S_OK);
    // The order matters: the loop below takes the entry id from column 0 and the subject from
    // column 2.
    SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_A};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (const auto& R : Rows.aRow) FIds[R.lpProps[2].lpszA()] = R.lpProps[0].bin;
    // Four entries also prove the subjects distinct, since equal ones would have overwritten each
    // other in the map.
    ASSERT_EQ(FIds.size(), 4u);
  }

  std::unique_ptr<TMapiTestStore> FTree;
  TMdoStore* FStore = nullptr;
  std::map<std::string, std::string> FIds;  // by subject (the card's display name)
};

TEST_F(TAppContactReaderTest, ReadsAPersonsNamesPhonesAndAddresses) {
  MakeStore("ContactReaderPerson");
  TrAppPerson Person;
  // Old values are put in on purpose: the read must replace the address list, not append to it,
  // and overwrite the phone.
  Person.Addresses = {{"SMTP", "stale@left.over"}};
  Person.HomePhone = u"stale";
  ASSERT_TRUE(AppReadContact(C_StoreId, FIds["Ann M\xC3\xBCller"], Person));
  EXPECT_EQ(Person.ContactType, mdoContactPerson);
  EXPECT_EQ(Utf16ToUtf8(Person.FirstName), "Ann");
  EXPECT_EQ(Utf16ToUtf8(Person.MiddleName), "Marie");
  EXPECT_EQ(Utf16ToUtf8(Person.LastName), "M\xC3\xBCller");
  EXPECT_EQ(Utf16ToUtf8(Person.OrganizationName), "Example Ltd");
  EXPECT_EQ(Utf16ToUtf8(Person.BusinessPhone), "+1 555 0100");
  EXPECT_EQ(Utf16ToUtf8(Person.HomePhone), "555 0101");
  EXPECT_EQ(Utf16ToUtf8(Person.MobilePhone), "555 0102");
  EXPECT_EQ(Person.Addresses, (TAddresses{{"SMTP", "ann@example.org"}, {"SMTP", "ann.m@work.example"}}))
      << "the card's addresses in slot order, nothing left of an earlier read";

  // A card without names is still a contact: the caller decides whether it names a person.
  TrAppPerson Desk;
  ASSERT_TRUE(AppReadContact(C_StoreId, FIds["Help Desk"], Desk));
  EXPECT_EQ(Desk.ContactType, mdoContactPerson);
  EXPECT_EQ(Desk.Addresses, (TAddresses{{"SMTP", "desk@example.org"}}));

  TrAppPerson Team;
  ASSERT_TRUE(AppReadContact(C_StoreId, FIds["Team"], Team));
  // A group is still a successful read; callers tell it from a person by ContactType.
  EXPECT_EQ(Team.ContactType, mdoContactGroup);
  EXPECT_TRUE(Team.Addresses.empty());
}

TEST_F(TAppContactReaderTest, AnswersFalseWithoutAContactAndRaisesForAGoneItem) {
  MakeStore("ContactReaderMissing");
  const std::string Ann = FIds["Ann M\xC3\xBCller"];
  struct Case {
    uint32_t StoreId;
    std::string EntryId;
    const char* Why;
  };
  // The last three cases use Ann's valid entry id, so only the store id can be the cause of the
  // false answer.
  const Case Cases[] = {
      {C_StoreId, FIds["Not a contact"], "a message is not a contact"},
      {C_StoreId + 1, Ann, "no store carries the store id"},
      {0, Ann, "store id 0 is never a store's"},
      {1000, Ann, "beyond the store ids"},
  };
  for (const Case& C : Cases) {
    TrAppPerson Person;
    EXPECT_FALSE(AppReadContact(C.StoreId, C.EntryId, Person)) << C.Why;
  }

  // The caller ignores failures; they are raised, not taken for "no contact".
  std::filesystem::remove(FTree->Root() / ".Contacts" / "cur" / "desk.vcf:2,S");
  TrAppPerson Desk;
  EXPECT_THROW(AppReadContact(C_StoreId, FIds["Help Desk"], Desk), EMdoNotFound);

  // FStore belongs to the session and must not be used after this. TearDown frees the singleton
  // once more, so a repeated call has to be harmless.
  TMdoSession::FreeSingleton();
  TrAppPerson Person;
  EXPECT_FALSE(AppReadContact(C_StoreId, Ann, Person)) << "no session logged on";
}

}  // namespace
