// The identity list's rules: what the profile, the Sent folders and the user bring in, and
// what reaches the catalog configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumMainThread.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "ZuD/WizIdentity.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Turns the rows into text in list order, with " (off)" after an unchecked one, so a single
// comparison covers order, spelling and check state.
std::vector<std::string> Addresses(const TWizIdentity& I) {
  std::vector<std::string> Out;
  for (const auto& R : I.FRows) Out.push_back(R.Entry.FAddress + (R.Checked() ? "" : " (off)"));
  return Out;
}

// Gives the user one more address. Only the name space and the address vary between calls, as
// these are what LoadIdentity is tested on; the display name and the empty binary are fillers.
void AddUserAddress(TMdoMailUser& U, const std::string& NameSpace, const std::string& Address) {
  U.FAddresses.Add(std::make_unique<TMdoAddress>(mdoPersonAddress, mdoAccountAddress, NameSpace, Address, u"Ann",
                                                 SBinary()));
}

// Gives each test an initialized main thread, a silent MAPI log and a catalog configuration over
// its own temporary folder. Tests that need mail write a profile and log on themselves; the others
// build a TMdoMailUser by hand.
class WizIdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    TLumMainThread::Initialize();
    PlatMapiSetLogHandler([](const std::string&) {});
    FConfig = TSrvCatalogConfig::CreateCopy(KfTestEnv::MakeTempDir("identity").string());
  }
  void TearDown() override {
    // The session is shared through its singleton, so it is released here to keep one test's logon
    // out of the next. This comes before Finalize, in the reverse order of the setup.
    TMdoSession::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
    TLumMainThread::Finalize();
  }
  std::unique_ptr<TSrvCatalogConfig> FConfig;
};

}  // namespace

TEST_F(WizIdentityTest, ProposesTheSentFoldersSendersMostFrequentFirstAndEmail) {
  TMapiTestStore Tree("identity-store");
  Tree.MakeFolder(".Sent");
  // Counts on through both loops, so each message gets a file name of its own.
  int N = 0;
  for (const char* From : {"Me <me@example.org>", "Old Me <OLD@example.org>", "me@example.org",
                           "Me <ME@example.org>"})
    Tree.AddMessage(".Sent", TMapiTestStore::UniqueName(++N), TMapiTestStore::Message("sent", From), "S");
  // Received mail says nothing about the user's own addresses.
  for (int i = 0; i < 5; ++i)
    Tree.AddMessage("", TMapiTestStore::UniqueName(++N), TMapiTestStore::Message("got", "Spam <spam@example.net>"));
  WriteMapiTestProfile("Identity", {{Tree.Root().string(), "Mail", true}}, "Ann Example", "");
  TMdoSession& S = TMdoSession::Instance();
  S.Logon("Identity", false, true);
  TMdoStore* Store = S.GetStore(0);

  const auto Senders = TWizIdentity::SentFolderSenders(Store);
  ASSERT_EQ(Senders.size(), 2u);
  EXPECT_EQ(Senders[0].second, 3) << "letter case does not make another address";
  EXPECT_EQ(Senders[1].first, "OLD@example.org");

  struct Case {
    const char* Email;
    std::vector<std::string> Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {"", {"me@example.org", "OLD@example.org"}, "the senders, most frequent first"},
      {"ann@example.org", {"me@example.org", "OLD@example.org", "ann@example.org"}, "then $EMAIL"},
      {"ME@example.org", {"me@example.org", "OLD@example.org"}, "$EMAIL already among them"},
      {"not an address", {"me@example.org", "OLD@example.org"}, "a $EMAIL that is no address"},
  };
  for (const Case& C : Cases) {
    // A fresh identity for each case, because a list that already has an address gets no
    // proposals, as the Known check below shows.
    TWizIdentity Identity;
    EXPECT_EQ(Identity.ProposeAddresses({Store}, C.Email), int32_t(C.Expected.size())) << C.Why;
    EXPECT_EQ(Addresses(Identity), C.Expected) << C.Why;
    for (const auto& R : Identity.FRows) EXPECT_EQ(R.Entry.FAddressOrigin, mdoItemAddress) << "removable";
  }

  TWizIdentity Known;
  TSrvAddressConfig Entry;
  Entry.FAddress = "ann@example.org";
  Entry.FAddressState = srvAddressEnabled;
  Known.AddAddress(Entry);
  EXPECT_EQ(Known.ProposeAddresses({Store}, "x@example.org"), 0) << "the profile named an address";
}

TEST_F(WizIdentityTest, LoadsTheProfilesAddressesButNeverX400OrX500) {
  // Created before the calls under test, so that it can record the messages they raise.
  TLumDialogScript Script;
  TMdoMailUser User;
  AddUserAddress(User, "SMTP", "ann@example.org");
  AddUserAddress(User, "X500", "/o=Org/cn=ann");
  // The name space is in lower case here, so the filter has to match it without regard to case.
  AddUserAddress(User, "x400", "c=us;a= ;p=Org;s=Ann");
  AddUserAddress(User, "SMTP", "Ann.Work@example.org");
  TWizIdentity Fresh;
  EXPECT_FALSE(Fresh.LoadIdentity(nullptr, &User, 1, nullptr));
  // Four addresses go in and two come out. Ann.Work sorts ahead of ann@ because the first
  // difference, after "ann", is '.' against '@', and '.' has the lower character code.
  EXPECT_EQ(Addresses(Fresh), (std::vector<std::string>{"Ann.Work@example.org", "ann@example.org"}))
      << "sorted by address, letter case ignored";
  EXPECT_TRUE(Script.Messages().empty()) << "a new catalog has no earlier identity to compare with";

  // Against a catalog that knows one of them (unchecked): the other is new and highlighted.
  TSrvIdentityConfig* Identity = FConfig->CreateIdentity(1);
  auto Known = std::make_unique<TSrvAddressConfig>();
  Known->FAddress = "ANN@example.org";
  Known->FAddressState = srvAddressDisabled;
  Identity->AddAddress(std::move(Known));
  TWizIdentity Again;
  EXPECT_TRUE(Again.LoadIdentity(FConfig.get(), &User, 1, nullptr));
  // The address known to the catalog comes back once, in the catalog's spelling and with its
  // unchecked state, not as the profile writes it.
  EXPECT_EQ(Addresses(Again), (std::vector<std::string>{"Ann.Work@example.org", "ANN@example.org (off)"}));
  EXPECT_TRUE(Again.FRows[0].bNew);
  EXPECT_FALSE(Again.FRows[1].bNew);
  // The count covers both loads. The first raised nothing, so this message comes from the second,
  // which also returned true.
  ASSERT_EQ(Script.Messages().size(), 1u);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("New addresses have been detected"), std::string::npos);
}

TEST_F(WizIdentityTest, RefusesPatternsAndDuplicatesInAnyCase) {
  TLumDialogScript Script;
  TWizIdentity Identity;
  struct Case {
    const char* Typed;
    bool bAdded;
    const char* Message;
  };
  // The order matters: the second entry is a duplicate only because the first was added, and it
  // differs from it in letter case alone.
  const Case Cases[] = {
      {"  me@example.org ", true, nullptr},
      {"ME@Example.ORG", false, "The address already exists."},
      {"*@example.org", false, "Patterns are not permitted"},
      {"   ", false, nullptr},
  };
  for (const Case& C : Cases) {
    const size_t Before = Script.Messages().size();
    // A negative result means that nothing was added; otherwise the value is not checked.
    EXPECT_EQ(Identity.AddUserAddress(C.Typed) >= 0, C.bAdded) << C.Typed;
    if (C.Message) {
      ASSERT_EQ(Script.Messages().size(), Before + 1) << C.Typed;
      EXPECT_NE(Script.Messages().back().Request.Message.find(C.Message), std::string::npos) << C.Typed;
    } else {
      // Blank input is turned down without a message, unlike a pattern or a duplicate.
      EXPECT_EQ(Script.Messages().size(), Before) << C.Typed;
    }
  }
  ASSERT_EQ(Identity.FRows.size(), 1u);
  // The spaces typed around the address are gone, and the refused spellings have not changed the
  // stored one.
  EXPECT_EQ(Identity.FRows[0].Entry.FAddress, "me@example.org");
  EXPECT_EQ(Identity.FRows[0].Entry.FAddressOrigin, mdoUserDefinedAddress);
}

TEST_F(WizIdentityTest, WritesOnlyWhatChangedAndKeepsProfileAddressesOnRemove) {
  TLumDialogScript Script;
  TMdoMailUser User;
  AddUserAddress(User, "SMTP", "ann@example.org");
  TWizIdentity Identity;
  // Loaded without an earlier configuration, so the profile's address counts as new to the catalog
  // and is reported as changed by the first update below.
  Identity.LoadIdentity(nullptr, &User, 1, nullptr);
  Identity.AddUserAddress("me@example.org");
  std::vector<std::string> Changed;
  EXPECT_TRUE(Identity.UpdateCatalogConfig(*FConfig, &Changed));
  EXPECT_EQ(Changed, (std::vector<std::string>{"ann@example.org", "me@example.org"}));
  ASSERT_TRUE(FConfig->FindIdentity(1));
  EXPECT_EQ(FConfig->FindIdentity(1)->GetAddressCount(), 2);

  Changed.clear();
  // The same rows are written a second time. The result is false and the list stays empty, so an
  // update compares with what the configuration holds instead of reporting every row.
  EXPECT_FALSE(Identity.UpdateCatalogConfig(*FConfig, &Changed)) << "nothing changed since";
  EXPECT_TRUE(Changed.empty());

  // "Remove" on the profile's address only unchecks it; on a typed one it goes.
  Identity.RemoveRow(Identity.FindNode("ann@example.org"));
  Identity.RemoveRow(Identity.FindNode("me@example.org"));
  // A row of -1 stands for no selection. It raises a message and removes nothing.
  Identity.RemoveRow(-1);
  // Two messages for three calls: the profile's address is refused and the missing selection is
  // reported, while the typed address goes silently.
  ASSERT_EQ(Script.Messages().size(), 2u);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("cannot be removed"), std::string::npos);
  EXPECT_NE(Script.Messages()[1].Request.Message.find("Please select an address to remove."), std::string::npos);
  EXPECT_TRUE(Identity.UpdateCatalogConfig(*FConfig, &Changed));
  // Both rows count as changes, the deleted address first and then the one that was merely
  // unchecked.
  EXPECT_EQ(Changed, (std::vector<std::string>{"me@example.org", "ann@example.org"}));
  // The count falls from 2 to 1: the typed address leaves the catalog, while the profile's stays
  // as a disabled entry.
  EXPECT_EQ(FConfig->FindIdentity(1)->GetAddressCount(), 1);
  EXPECT_EQ(FConfig->FindAddressByText("ann@example.org")->FAddressState, srvAddressDisabled);
}

TEST_F(WizIdentityTest, WithNothingSentAndNoEmailTheInboxesMainRecipientIsProposed) {
  TMapiTestStore Tree("identity-inbox");
  int N = 100;
  // The user's address is in three of the four To lines, once beside another recipient and once in
  // capitals. The friend and the list occur once each, so the most frequent recipient is clear.
  for (const char* To : {"Me <me@home.example>", "me@home.example, Friend <friend@example.net>",
                         "List <list@lists.example>", "ME@home.example"})
    Tree.AddMessage("", TMapiTestStore::UniqueName(++N), TMapiTestStore::Message("got", "Ann <ann@example.org>", To));
  WriteMapiTestProfile("Inbox", {{Tree.Root().string(), "Mail", true}}, "Ann Example", "");
  TMdoSession& S = TMdoSession::Instance();
  S.Logon("Inbox", false, true);
  const auto Recipients = TWizIdentity::InboxRecipients(S.GetStore(0));
  ASSERT_FALSE(Recipients.empty());
  EXPECT_EQ(Recipients[0].second, 3) << "letter case does not make another address";
  TWizIdentity Identity;
  // Only the most frequent recipient is proposed, not the whole list that InboxRecipients returns.
  EXPECT_EQ(Identity.ProposeAddresses({S.GetStore(0)}, ""), 1);
  EXPECT_EQ(Addresses(Identity), std::vector<std::string>{"me@home.example"});
  TWizIdentity WithEmail;
  WithEmail.ProposeAddresses({S.GetStore(0)}, "ann@example.org");
  EXPECT_EQ(Addresses(WithEmail), std::vector<std::string>{"ann@example.org"}) << "$EMAIL comes first";
}
