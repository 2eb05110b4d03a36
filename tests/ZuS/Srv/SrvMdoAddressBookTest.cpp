/*
 * Checks the address book that answers the catalog's address lookups from the logged-on MDO
 * session. The first and last tests call it directly: before a logon, with a matching address,
 * with one that cannot be resolved, and when the book fails to open. The middle test goes through
 * the static pointer in TTxnDataAddress, which registration fills and BuildFields uses. Session,
 * registration and fault plan are process-wide, so TearDown resets them after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoSession.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "ZuS/Srv/SrvMdoAddressBook.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

class TSrvMdoAddressBookTest : public testing::Test {
 protected:
  // An empty handler swallows the log output of the MAPI layer; TearDown puts the default back
  // with a null one.
  void SetUp() override { PlatMapiSetLogHandler([](const std::string&) {}); }
  void TearDown() override {
    SrvUnregisterMdoAddressBook();
    TMdoAddressBook::FreeSingleton();
    TMdoSession::FreeSingleton();
    // A planned failure left in place would also hit the tests that follow.
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }
};

TEST_F(TSrvMdoAddressBookTest, ResolvesTheProfilesIdentityThroughTheProvider) {
  TSrvMdoAddressBook Book;
  std::u16string Name;
  std::string Address, EntryId;
  // Before the logon there is nobody to ask, and asking makes no session.
  EXPECT_FALSE(Book.ResolvePrimaryAddress("SMTP", "ann@example.org", Name, Address, EntryId));
  EXPECT_FALSE(TMdoSession::Exists());

  TMapiTestStore S("srv-addrbook");
  WriteMapiTestProfile("SrvBook", {{S.Root().string(), "Mine", true}}, "Ann Example",
                       "ann@example.org, a.example@example.com");
  TMdoSession::Instance().Logon("SrvBook", false, true);
  // Any of the identity's addresses gives its name and first address.
  ASSERT_TRUE(Book.ResolvePrimaryAddress("SMTP", "A.Example@example.com", Name, Address, EntryId));
  EXPECT_EQ(TPlatMapiValue::ToUtf8(Name), "Ann Example");
  // The query matched the second address of the profile, and in different letter case, yet the
  // result is the first one listed.
  EXPECT_EQ(Address, "ann@example.org");
  EXPECT_EQ(EntryId, TMdoSession::Instance().IdentityEntryIdString());
  // An Exchange address the provider cannot resolve raises; the catalog swallows that.
  EXPECT_THROW(Book.ResolvePrimaryAddress("EX", "/o=Org/cn=ann", Name, Address, EntryId), EMdoNamedError);
}

TEST_F(TSrvMdoAddressBookTest, RegistrationFillsTheCatalogsSeamAndAFailureKeepsTheRow) {
  TMapiTestStore S("srv-addrbook-seam");
  WriteMapiTestProfile("SrvSeam", {{S.Root().string(), "Mine", true}});
  TMdoSession::Instance().Logon("SrvSeam", false, true);
  EXPECT_EQ(TTxnDataAddress::AddressBook(), nullptr);
  SrvRegisterMdoAddressBook();
  ASSERT_NE(TTxnDataAddress::AddressBook(), nullptr);
  SrvRegisterMdoAddressBook();  // once is the same as twice
  // Kept as the interface pointer, since the registered object itself belongs to the registration
  // code.
  ITxnAddressBook* Registered = TTxnDataAddress::AddressBook();

  TDbDataAddress Row;
  Row.ParseAddress("EX", "/o=Org/ou=Site/cn=Recipients/cn=ann");
  TTxnDataAddress Fields;
  // The lookup of this Exchange address fails inside BuildFields. The error must stop there,
  // leaving the row's own address and an empty entry id.
  EXPECT_NO_THROW(Fields.BuildFields(Row, true));
  EXPECT_EQ(Fields.Address, Row.GetAddress()) << "an unresolved address keeps the row's value";
  EXPECT_TRUE(Fields.EntryId.empty());

  // Another registration is not taken away by ours.
  SrvUnregisterMdoAddressBook();
  EXPECT_EQ(TTxnDataAddress::AddressBook(), nullptr);
  // A foreign implementation that resolves nothing; just its address matters for the comparison
  // below.
  struct TOther : ITxnAddressBook {
    bool ResolvePrimaryAddress(const std::string&, const std::string&, std::u16string&, std::string&,
                               std::string&) override {
      return false;
    }
  } Other;
  TTxnDataAddress::SetAddressBook(&Other);
  // Unregistering compares the current pointer with its own book and clears it on a match, so
  // Other stays.
  SrvUnregisterMdoAddressBook();
  EXPECT_EQ(TTxnDataAddress::AddressBook(), &Other);
  // Other is a local variable, and the unregister call in TearDown would leave it in place, so the
  // pointer has to be cleared here before it dangles.
  TTxnDataAddress::SetAddressBook(nullptr);
  (void)Registered;
}

TEST_F(TSrvMdoAddressBookTest, AnAddressBookThatCannotOpenResolvesNothing) {
  TMapiTestStore S("srv-addrbook-closed");
  WriteMapiTestProfile("SrvClosed", {{S.Root().string(), "Mine", true}});
  TMdoSession::Instance().Logon("SrvClosed", false, true);
  // The logon has already succeeded, so the false result below comes from the failed open and not
  // from a missing session.
  TPlatMapiFaultPlan::Instance().Fail("Session", "OpenAddressBook", MAPI_E_NOT_AVAILABLE);
  TSrvMdoAddressBook Book;
  std::u16string Name;
  std::string Address, EntryId;
  // A book that cannot be opened is reported as false, unlike the unresolvable Exchange address
  // above, which raises.
  EXPECT_FALSE(Book.ResolvePrimaryAddress("SMTP", "ann@example.org", Name, Address, EntryId));
}

}  // namespace
