/*
 * Checks how single addresses are trimmed and formatted, how a list of them is filtered and
 * walked, and how a logged-on session turns names and entry ids into mail users. The plain tests
 * build address objects directly and need no session. The fixture tests write a profile to disk,
 * log on through the session singleton and then ask the identity, a store or the address book.
 * Session, address book and fault plan are shared by the whole process, so each fixture test must
 * leave them freed or cleared for the next one.
 */
#include <gtest/gtest.h>

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUtils.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

std::string U8(const std::u16string& S) { return TPlatMapiValue::ToUtf8(S); }

// In the first case the closing quote becomes the last character only once the suffix is gone, so
// suffix, blanks and quotes must all be taken off to leave Ann Lee.
TEST(TMdoAddress, TrimsNames) {
  struct Case {
    std::u16string Name, Trimmed;
    const char* Why;
  };
  const Case Cases[] = {
      {u" \"Ann Lee\" (E-mail)", u"Ann Lee", "quotes, blanks and Outlook's suffix"},
      {u"Ann (E-MAIL)", u"Ann (E-MAIL)", "the suffix's case counts"},
      {u"   ", u"", "blanks only"},
      {u"Ann\tLee", u"Ann Lee", "a tab becomes a blank"},
      {u"<'?Ann?'>", u"Ann", "every trimmed character"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(TMdoAddress::TrimName(C.Name)), U8(C.Trimmed)) << C.Why;
}

TEST(TMdoAddress, FormatsAddressesAndNames) {
  // The name space is given in lower case and kept in upper case, so later comparisons and
  // prefixes see one spelling.
  TMdoAddress Smtp(mdoToAddress, mdoItemAddress, "smtp", "Ann.Lee", u"Ann", "");
  EXPECT_EQ(Smtp.FNameSpace, "SMTP");
  // With no flags an SMTP address goes without its prefix, while the EX address below shows its
  // own. The show-all and hide-all flags override that default in either direction.
  EXPECT_EQ(Smtp.FormatAddress(0), "Ann.Lee");
  EXPECT_EQ(Smtp.FormatAddress(MdoAddressFormat(mdoAddressOutsideDelimiters) | MdoAddressFormat(mdoAddressLowerCase)),
            "[ann.lee]");
  EXPECT_EQ(Smtp.FormatAddress(MdoAddressFormat(mdoAddressShowAllNameSpaces)), "SMTP:Ann.Lee");
  // An SMTP address follows the name in brackets. For the EX address below the name alone is
  // given.
  EXPECT_EQ(U8(Smtp.FormatNameAndAddress(0)), "Ann [Ann.Lee]");
  TMdoAddress Ex(mdoToAddress, mdoItemAddress, "EX", "/o=Org", u"Ann", "");
  EXPECT_EQ(Ex.FormatAddress(0), "EX:/o=Org");
  EXPECT_EQ(Ex.FormatAddress(MdoAddressFormat(mdoAddressHideAllNameSpaces)), "/o=Org");
  EXPECT_EQ(U8(Ex.FormatNameAndAddress(0)), "Ann");
  TMdoAddress NoName(mdoCcAddress, mdoItemAddress, "SMTP", "x@y", u"", "");
  // Without a name the address stands alone, and the delimiters are left out even though the flag
  // asks for them.
  EXPECT_EQ(U8(NoName.FormatNameAndAddress(MdoAddressFormat(mdoAddressOutsideDelimiters))), "x@y");
  // mdoAllAddresses is a filter for list queries and no kind that a single address can have, so
  // the constructor refuses it.
  EXPECT_THROW(TMdoAddress(mdoAllAddresses, mdoItemAddress, "SMTP", "x", u"", ""), ELumException);
  // Only long-term entry ids are kept.
  TMdoAddress Short(mdoToAddress, mdoItemAddress, "SMTP", "x", u"", std::string("\x80\0\0\0\1", 5));
  // The first flag byte, 0x80, marks a short-term id in MAPI. The explicit length of 5 keeps the
  // embedded zeros, at which a C string would end.
  EXPECT_TRUE(Short.FEntryIdString.empty());

  TMdoAddresses List;
  for (const char* A : {"a@x", "b@x", "c@x"}) List.Add(std::make_unique<TMdoAddress>(mdoToAddress, mdoItemAddress, "SMTP", A, u"", ""));
  List.Add(std::make_unique<TMdoAddress>(mdoFromAddress, mdoItemAddress, "SMTP", "f@x", u"F", ""));
  EXPECT_EQ(List.FormatAddresses(mdoToAddress, 0, "; "), "a@x; b@x; c@x");
  EXPECT_EQ(List.FormatAddresses(mdoBccAddress, 0, "; "), "");
  // An entry without a name is listed by its address, which is why three addresses stand beside
  // the name F.
  EXPECT_EQ(U8(List.FormatNames(mdoAllAddresses, 0, u", ", false)), "a@x, b@x, c@x, F");
  EXPECT_EQ(List.Count(mdoToAddress), 3u);
  EXPECT_EQ(List.Count(mdoAllAddresses), 4u);
  // Adding an entry of the From kind also sets this pointer, so the sender is found without a
  // search.
  EXPECT_EQ(List.FFromAddress->FAddress, "f@x");
  EXPECT_EQ(List.GetAddress(-1), nullptr);
  // Four entries have the indexes 0 to 3, so 4 is the first one past the end. Out of range gives
  // null and no exception.
  EXPECT_EQ(List.GetAddress(4), nullptr);
  // The lookup ignores case in both the name space and the address.
  EXPECT_EQ(List.Vazo("smtp", "B@X"), List.GetAddress(1));
  int Count = 0;
  // Next takes no argument: the list itself remembers the kind and the position given by First, so
  // two walks over one list cannot be interleaved.
  for (TMdoAddress* A = List.First(mdoToAddress); A; A = List.Next()) ++Count;
  EXPECT_EQ(Count, 3);
  TZuDiagnostics D;
  List.WriteDiagnostics(D);
  EXPECT_NE(D.FString.find("From: SMTP f@x (F)\r\n"), std::string::npos);
}

class TMdoAddressBookTest : public testing::Test {
 protected:
  void SetUp() override { PlatMapiSetLogHandler([](const std::string&) {}); }
  // Runs after a failed test too. A logon or an armed fault left behind would otherwise reach the
  // next test, and the null handler takes back the silent one from SetUp.
  void TearDown() override {
    TMdoAddressBook::FreeSingleton();
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }
};

TEST_F(TMdoAddressBookTest, TheIdentityHasItsAddressesAndTheAccounts) {
  TMapiTestStore S("identity");
  WriteMapiTestProfile("MdoIdentity", {{S.Root().string(), "Mine", true}}, "Ann Example",
                       "ann@example.org, a.example@example.com");
  {
    // The account sections have to be in the profile before the logon reads it, and the block ends
    // the ini object's life first.
    TPlatIniFile Ini(TPlatMapiProfile::ProfileFileName("MdoIdentity"));
    Ini.WriteString("Account1", "DisplayName", "Ann at work");
    Ini.WriteString("Account1", "EMail", "ann@work.example");
    Ini.WriteString("Account1", "ReplyEMail", "replies@work.example");
    Ini.WriteString("Account2", "DisplayName", "Home");
    Ini.WriteString("Account2", "AccountName", "ann.home");
  }
  TMdoSession::Instance().Logon("MdoIdentity", false, true);
  TMdoIdentity* Identity = TMdoSession::Instance().GetIdentity();
  EXPECT_EQ(U8(Identity->FName), "Ann Example");
  std::vector<std::string> Addresses;
  // Address and origin are joined into one string because the same address may appear under
  // several origins.
  for (TMdoAddress* A = Identity->FAddresses.First(mdoAllAddresses); A; A = Identity->FAddresses.Next())
    Addresses.push_back(A->FAddress + "/" + std::to_string(A->FAddressOrigin));
  // The first profile address is listed as primary and as SMTP, the second as proxy. Account1's
  // EMail comes as proxy and as account address, its ReplyEMail only as account address. Account2
  // has no EMail, so its AccountName stands in.
  EXPECT_EQ(Addresses, (std::vector<std::string>{
                           "ann@example.org/" + std::to_string(mdoUserPrimaryAddress),
                           "ann@example.org/" + std::to_string(mdoUserSmtpAddress),
                           "a.example@example.com/" + std::to_string(mdoUserProxyAddress),
                           "ann@work.example/" + std::to_string(mdoUserProxyAddress),
                           "ann@work.example/" + std::to_string(mdoAccountAddress),
                           "replies@work.example/" + std::to_string(mdoAccountAddress),
                           "ann.home/" + std::to_string(mdoAccountAddress),
                       }));
}

TEST_F(TMdoAddressBookTest, AStoresOwnerIsReadOnceAndAgainOnRequest) {
  TMapiTestStore S("owner");
  WriteMapiTestProfile("MdoOwner", {{S.Root().string(), "Mine", true}});
  TMdoSession::Instance().Logon("MdoOwner", false, true);
  TMdoStore& Store = *TMdoSession::Instance().GetStore(0);
  EXPECT_EQ(Store.GetOwner(), nullptr) << "a store without an owner";

  TMdoAddressBook& Book = TMdoAddressBook::Instance();
  // The id is copied out because the resolved user is a temporary that is gone at the end of the
  // statement.
  const std::string Bob = Book.ResolveName(u"Bob Builder <bob@example.net>", 0, "")->FEntryIdString;
  const std::string Ann = Book.ResolveName(u"ann@example.org", 0, "")->FEntryIdString;
  Store.FOwnerEntryIdString = Bob;
  // The earlier null answer was not held: with an id now set, the same call reads the owner.
  TMdoMailUser* Owner = Store.GetOwner();
  ASSERT_NE(Owner, nullptr);
  EXPECT_EQ(U8(Owner->FName), "Bob Builder");
  Store.FOwnerEntryIdString = Ann;
  EXPECT_EQ(Store.GetOwner(), Owner) << "held once read";
  ASSERT_NE(Store.RereadOwner(), nullptr);
  EXPECT_EQ(U8(Store.GetOwner()->FName), "Ann Example") << "read again on request";

  // A failing address book reaches the caller; the next call tries again.
  Store.FOwnerEntryIdString = Bob;
  TPlatMapiFaultPlan::Instance().Fail("AddrBook", "OpenEntry", MAPI_E_NETWORK_ERROR);
  EXPECT_THROW(Store.RereadOwner(), EMdoNamedError);
  TPlatMapiFaultPlan::Instance().Clear();
  // The answer is Bob although Ann was held before the failure, so a failed reread must not leave
  // the old owner in place.
  ASSERT_NE(Store.GetOwner(), nullptr);
  EXPECT_EQ(U8(Store.GetOwner()->FName), "Bob Builder");
}

TEST_F(TMdoAddressBookTest, NamesResolveToMailUsers) {
  TMapiTestStore S("resolve");
  WriteMapiTestProfile("MdoResolve", {{S.Root().string(), "Mine", true}});
  TMdoSession::Instance().Logon("MdoResolve", false, true);
  TMdoAddressBook& Book = TMdoAddressBook::Instance();
  ASSERT_TRUE(Book.GetIsAvailable());
  auto Bob = Book.ResolveName(u"Bob Builder <bob@example.net>", 0, "");
  ASSERT_TRUE(Bob);
  EXPECT_EQ(U8(Bob->FName), "Bob Builder");
  ASSERT_TRUE(Bob->FSmtpAddress);
  EXPECT_EQ(Bob->FSmtpAddress->FAddress, "bob@example.net");
  // The text holds no display name and differs in case, so the name found must come from the
  // matching entry.
  auto Me = Book.ResolveName(u"ANN@example.org", 0, "");
  ASSERT_TRUE(Me);
  EXPECT_EQ(U8(Me->FName), "Ann Example");
  // FAIL returns from the test and throws nothing, so a missing error cannot end up in the catch
  // below.
  try {
    Book.ResolveName(u"nobody in particular", 0, "");
    FAIL();
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.FLocation, "A02");
  }
  std::u16string Name;
  std::string Primary, EntryId;
  ASSERT_TRUE(Book.ResolvePrimaryAddress("SMTP", "ann@example.org", Name, Primary, EntryId));
  EXPECT_EQ(U8(Name), "Ann Example");
  EXPECT_EQ(Primary, "ann@example.org");
  EXPECT_FALSE(EntryId.empty());
  EXPECT_THROW(Book.ResolvePrimaryAddress("EX", "/o=Org/cn=ann", Name, Primary, EntryId), EMdoNamedError);
  // A cancel by the user surfaces as EAbort and not as a named error, so callers can tell it from
  // a failure.
  TPlatMapiFaultPlan::Instance().Fail("AddrBook", "ResolveName", MAPI_E_USER_CANCEL);
  EXPECT_THROW(Book.ResolveName(u"bob@example.net", 0, ""), EAbort);
  try {
    Bob->Display(0);
    FAIL();
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.FLocation, "A07");
  }
}

}  // namespace
