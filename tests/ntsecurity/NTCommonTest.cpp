/*
 * Covers the account side of the library: splitting names, converting SIDs to text and back,
 * mapping accounts through the SID cache, switching privileges, and enumerating users and groups.
 * Name look-ups use the accounts of the running system, so expected values are taken from it or
 * from accounts such as root. Privileges and enumerations run against in-memory sources that a
 * test plugs in by pointer, through SetNTCapabilitySource or a component's FSource. The fixture
 * resets the cache and the capability source, because both outlive a single test.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>

#include <map>
#include <string>
#include <vector>

#include "ntsecurity/NTCommon.h"
#include "ntsecurity/NTException.h"

namespace {

// A user of this system other than root.
const passwd* SomeUser() {
  // The walk starts at the first account and stops at the first uid that is not 0. The result is
  // null when root is the only user, so the caller has to check it.
  setpwent();
  const passwd* Found = nullptr;
  while (passwd* P = getpwent())
    if (P->pw_uid != 0) {
      Found = P;
      break;
    }
  endpwent();
  return Found;
}

std::string SidText(const TNTSid& Sid) {
  std::string T;
  ConvertSidToStringSid(Sid, T);
  return T;
}

class NTCommonTest : public testing::Test {
 protected:
  // Emptied before the test as well as after it, since some tests count the cached entries from
  // zero.
  void SetUp() override { TSidStore::FreeInstance(); }
  void TearDown() override {
    TSidStore::FreeInstance();
    // The source set by a test is a local object that no longer exists at this point, so its
    // address must not stay registered.
    SetNTCapabilitySource(nullptr);
  }
};

}  // namespace

TEST_F(NTCommonTest, SplitsAccountNames) {
  struct Case {
    const char *Account, *Domain, *User;
    bool HasDomain;
  };
  // The first word is the domain and the second the user, and further words are dropped, as with
  // a\b\c. A single word is a user without a domain.
  const Case Cases[] = {
      {"BUILTIN\\Administrators", "BUILTIN", "Administrators", true},
      {"Authenticated Users", "", "Authenticated Users", false},
      {"a\\b\\c", "a", "b", true},
      {"\\\\a\\\\b", "a", "b", true},  // empty words between separators do not count
      {"", "", "", false},
  };
  for (const Case& C : Cases) {
    // The start values show that both outputs are written even when the result is empty.
    std::string Domain = "?", User = "?";
    SplitAccountName(C.Account, Domain, User);
    EXPECT_EQ(Domain, C.Domain) << C.Account;
    EXPECT_EQ(User, C.User) << C.Account;
    EXPECT_EQ(IsDomainInAccountName(C.Account), C.HasDomain) << C.Account;
  }
  EXPECT_EQ(GetFullName("", "x"), "x");
  EXPECT_EQ(GetFullName("D", "x"), "D\\x");
  // NT AUTHORITY is left out, so its accounts read as bare names, while BUILTIN is kept.
  EXPECT_EQ(ValidateDomainName("", "NT AUTHORITY"), "");
  EXPECT_EQ(ValidateDomainName("", "BUILTIN"), "BUILTIN");
}

TEST_F(NTCommonTest, SidStringsConvertBothWays) {
  struct Case {
    const char* Text;
    bool Valid;
  };
  // The refused texts are, in order, a SID without a sub-authority, a revision other than 1, a
  // part that is not a number, a number one past the 32-bit limit of 4294967295, and a plain name.
  // A refused text must also leave the SID empty.
  const Case Cases[] = {{"S-1-5-18", true},          {"S-1-22-1-1000", true},
                        {"S-1-5-21-1-2-3-500", true}, {"S-1-5", false},
                        {"S-2-5-18", false},          {"S-1-5-x", false},
                        {"S-1-5-4294967296", false},  {"alice", false}};
  for (const Case& C : Cases) {
    TNTSid Sid;
    EXPECT_EQ(ConvertStringSidToSid(C.Text, Sid), C.Valid) << C.Text;
    if (C.Valid) EXPECT_EQ(SidText(Sid), C.Text);
    else EXPECT_TRUE(Sid.empty()) << C.Text;
  }
}

TEST_F(NTCommonTest, UsersGroupsAndWellKnownSidsMapToNames) {
  const passwd* User = SomeUser();
  ASSERT_NE(User, nullptr);
  // Copied right away, because the record from getpwent lies in storage that later account
  // look-ups may reuse.
  const std::string UserName = User->pw_name;
  const uint32_t Uid = User->pw_uid;
  struct Case {
    TNTSid Sid;
    std::string Name, Domain;
  };
  // Users appear as S-1-22-1-uid and groups as S-1-22-2-gid. Uid 0 is special: S-1-22-1-0 and
  // S-1-5-18 both read as root without a domain, whereas group 0 keeps its domain and so can be
  // told from the user.
  const std::vector<Case> Cases = {
      {MakeSid(22, {1, Uid}), UserName, "Unix User"},
      {MakeSid(5, {18}), "root", ""},
      {MakeSid(22, {1, 0}), "root", ""},
      {MakeSid(22, {2, 0}), "root", "Unix Group"},
      {MakeSid(1, {0}), "Everyone", ""},
      {MakeSid(3, {0}), "CREATOR OWNER", ""},
  };
  for (const Case& C : Cases) {
    std::string Name, Domain;
    EXPECT_TRUE(GetAccountNameBySid("", C.Sid, Name, Domain)) << SidText(C.Sid);
    EXPECT_EQ(Name, C.Name) << SidText(C.Sid);
    EXPECT_EQ(Domain, C.Domain) << SidText(C.Sid);
  }
  TSidStore::FreeInstance();  // S-1-22-1-0 is root too: let the names go to the system again
  std::string Referenced;
  EXPECT_EQ(AllocSID("", UserName, Referenced), MakeSid(22, {1, Uid})) << "and the name gives the SID";
  EXPECT_EQ(Referenced, "Unix User");
  EXPECT_EQ(AllocSID("", "Unix User\\" + UserName, Referenced), MakeSid(22, {1, Uid}));
  // Of the two SIDs that read as root, the bare name gives S-1-5-18.
  EXPECT_EQ(AllocSID("", "root", Referenced), MakeSid(5, {18}));
  EXPECT_EQ(AllocSID("", "Unix Group\\root", Referenced), MakeSid(22, {2, 0}))
      << "a domain tells a group from the user of the same name";
  EXPECT_EQ(AllocSID("", "NT AUTHORITY\\Authenticated Users", Referenced), MakeSid(5, {11}));
}

TEST_F(NTCommonTest, ASidOfNoAccountReadsAsItsString) {
  // The number still fits in 32 bits, the limit being 4294967295, but is high enough that no
  // account is expected to have it.
  TNTSid Sid = MakeSid(22, {1, 3999999999u});
  std::string Name, Domain = "x";
  // An unknown account is not a failure: the call returns true, the name becomes the SID's text
  // and the old domain is cleared.
  EXPECT_TRUE(GetAccountNameBySid("", Sid, Name, Domain));
  EXPECT_EQ(Name, "S-1-22-1-3999999999");
  EXPECT_EQ(Domain, "");
  EXPECT_EQ(TSidStore::Instance().Count(), 0) << "nothing is cached for it";
  std::string Referenced;
  EXPECT_EQ(AllocSID("", Name, Referenced), Sid) << "the string gives the SID again";

  // Cleared first, so the code read afterwards must come from this look-up.
  NTSetLastError(0);
  EXPECT_TRUE(AllocSID("", "no-such-account-kepfind", Referenced).empty());
  EXPECT_EQ(NTGetLastError(), C_NTNoneMapped);
  EXPECT_TRUE(AllocSID("\\\\elsewhere", "root", Referenced).empty()) << "no remote machines";
}

TEST_F(NTCommonTest, LookUpsGoThroughTheCache) {
  std::string Referenced;
  // The store is empty at the start, so this look-up makes the only entry and index 0 below is the
  // one for root.
  const TNTSid Sid = AllocSID("", "root", Referenced);
  EXPECT_EQ(TSidStore::Instance().Count(), 1);
  // A cached entry answers without the system: change its name to tell.
  static_cast<TSidHolder*>(TSidStore::Instance().FMainList.Items(0))->FUserName = "cached";
  std::string Name, Domain;
  EXPECT_TRUE(GetAccountNameBySid("", Sid, Name, Domain));
  EXPECT_EQ(Name, "cached");
}

TEST_F(NTCommonTest, DomainFunctionsAreNotSupported) {
  EXPECT_THROW(GetPrimaryDomainServerName(), ENTException);
  EXPECT_THROW(GetDomainNameForServer(""), ENTException);
  try {
    GetPrimaryDomainName();
  } catch (const ENTException& E) {
    EXPECT_EQ(E.Message(), GetLastErrorString(EOPNOTSUPP));
  }
  EXPECT_FALSE(GetLogonUserName().empty());
}

namespace {
// Capability sets in memory; Set may be refused.
struct TFakeCapabilities : INTCapabilitySource {
  // Initialised with the effective set first and the permitted set second, the reverse of the
  // order in the test's Case.
  TNTCapabilitySets Sets;
  bool RefuseSet = false;
  int SetCalls = 0;
  bool Get(TNTCapabilitySets& S) override {
    S = Sets;
    return true;
  }
  bool Set(const TNTCapabilitySets& S) override {
    ++SetCalls;
    // A refused change returns before the assignment, so the sets stay as they were.
    if (RefuseSet) return false;
    // The kernel keeps the effective set within the permitted one.
    Sets.Effective = S.Effective & Sets.Permitted;
    return true;
  }
};
// Widened before the shift because capability numbers go beyond 31, which a 32-bit value could not
// hold.
constexpr uint64_t Bit(int Cap) { return uint64_t(1) << Cap; }
}  // namespace

TEST_F(NTCommonTest, PrivilegesAreCapabilities) {
  struct Case {
    uint64_t Permitted, Effective;
    const char* Privilege;
    bool Enabled;
    const char* Why;
  };
  // SeTakeOwnershipPrivilege needs both capabilities: bits 0 and 3, together 0x9. In the first
  // case the effective set goes from 0 to 0x9, while with CAP_CHOWN alone the result is false.
  const uint64_t Own = Bit(CAP_CHOWN) | Bit(CAP_FOWNER);
  const Case Cases[] = {
      {Own, 0, "SeTakeOwnershipPrivilege", true, "both capabilities permitted"},
      {Bit(CAP_CHOWN), 0, "SeTakeOwnershipPrivilege", false, "CAP_FOWNER was never assigned"},
      {0, 0, "SeTakeOwnershipPrivilege", false, "nothing permitted"},
      {~uint64_t(0), 0, "SeSecurityPrivilege", false, "a privilege without a capability"},
      {~uint64_t(0), 0, "SeNoSuchPrivilege", false, "no such privilege"},
  };
  for (const Case& C : Cases) {
    TFakeCapabilities Fake;
    Fake.Sets = {C.Effective, C.Permitted};
    SetNTCapabilitySource(&Fake);
    EXPECT_EQ(EnablePrivilege(C.Privilege), C.Enabled) << C.Why;
    // Asked separately from EnablePrivilege, so a reported success must also show in the effective
    // set.
    EXPECT_EQ(IsPrivilegeEnabled(C.Privilege), C.Enabled) << C.Why;
  }
  TFakeCapabilities Fake;
  Fake.Sets = {Own, Own};
  SetNTCapabilitySource(&Fake);
  EXPECT_TRUE(EnablePrivilege("SeTakeOwnershipPrivilege", false));
  EXPECT_EQ(Fake.Sets.Effective, 0u) << "disabling takes them out";
  // The effective set is 0 after the disabling above, so with changes refused the privilege cannot
  // become enabled.
  Fake.RefuseSet = true;
  EXPECT_FALSE(EnablePrivilege("SeTakeOwnershipPrivilege")) << "a refused change is no success";
}

// ---- Network component base --------------------------------------------------------------------

namespace {
// Pages out of fixed lists: Per entries a page; Failure at page FailAt (1-based) when set.
struct TFakeSource : INTAccountSource {
  // Entries are kept per kind of enumeration. Lists of group members are kept apart in Members,
  // since they also depend on the group's name.
  std::map<TNTEnumKind, std::vector<TNTEnumEntry>> Lists;
  std::map<std::string, std::vector<TNTEnumEntry>> Members;  // per group
  size_t Per = 2;
  int FailAt = 0;
  uint32_t Failure = 0;
  uint32_t ClaimTotal = 0;  // a total larger than the entries, when set
  int Pages = 0;
  TNTEnumPage Page(TNTEnumKind Kind, const std::string&, const std::string& Group, uint32_t,
                   uint32_t, uint32_t& Resume) override {
    ++Pages;
    TNTEnumPage P;
    // Pages counts calls since the test last set it to 0, so FailAt is relative to that reset. The
    // failing page brings no entries and leaves Resume where it was.
    if (FailAt && Pages == FailAt) {
      P.Result = Failure;
      return P;
    }
    // The index operators create an empty list for an unknown kind or group, so such a request
    // gives an empty last page and no error.
    const auto& All = Kind == nekLocalGroupMembers || Kind == nekGlobalGroupMembers ? Members[Group]
                                                                                    : Lists[Kind];
    P.TotalEntries = ClaimTotal ? ClaimTotal : static_cast<uint32_t>(All.size());
    // Resume is the index of the next entry and is carried from call to call by the caller. Five
    // entries at two a page move it from 0 to 2, 4 and 5, with C_NTMoreData after the first two
    // pages and 0 after the third.
    for (size_t I = Resume; I < All.size() && P.Entries.size() < Per; ++I) P.Entries.push_back(All[I]);
    Resume += static_cast<uint32_t>(P.Entries.size());
    P.Result = Resume < All.size() ? C_NTMoreData : 0;
    return P;
  }
};
}  // namespace

TEST_F(NTCommonTest, EnumerationPagesUntilTheTotal) {
  TFakeSource Source;
  Source.Lists[nekUsers] = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}};
  TNTPersistent P;
  P.FSource = &Source;
  EXPECT_EQ(P.GetUsers("", {FLT_NORMAL_ACCOUNT}), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Source.Pages, 3);

  Source.Pages = 0;
  // The source now promises nine entries but has five, so a loop that trusted the total alone
  // would keep asking.
  Source.ClaimTotal = 9;
  EXPECT_EQ(P.GetUsers("", {}).size(), 5u) << "a page that brings nothing ends the walk";

  Source.Pages = 0;
  Source.ClaimTotal = 0;
  // The first page brings a and b and the second one fails. With C_NTHandleEof that counts as a
  // normal end, so the two entries are returned.
  Source.FailAt = 2;
  Source.Failure = C_NTHandleEof;
  EXPECT_EQ(P.GetUsers("", {}), (std::vector<std::string>{"a", "b"})) << "end of the enumeration";

  Source.Pages = 0;
  Source.Failure = 5;
  EXPECT_THROW(P.GetUsers("", {}), ENTException) << "an error at run time raises";
  // The counter has to go back to 0 before each walk, otherwise page 2 would not be the one that
  // fails.
  Source.Pages = 0;
  // The same failure on page 2 now raises nothing, and the two entries of the first page are
  // returned.
  P.FRunTime = false;
  EXPECT_EQ(P.GetUsers("", {}).size(), 2u) << "while designed: what it has";
}

TEST_F(NTCommonTest, GroupMembersByKind) {
  TFakeSource Source;
  // Large enough for the five members to arrive in one page, so this test does not depend on
  // paging.
  Source.Per = 10;
  // The number after each name is the SID usage that the lgm filters select by: 1 for a user, 2
  // for a group and 6 for a deleted account. Of bob and Bob the first spelling is kept.
  Source.Members["staff"] = {{"Unix User\\bob", 1}, {"Unix Group\\devs", 2}, {"Unix User\\amy", 1},
                             {"X\\gone", 6},        {"Unix User\\Bob", 1}};
  Source.Members["devs"] = {{"carl", 1}};
  TNTPersistent P;
  P.FSource = &Source;
  EXPECT_EQ(P.GetLocalGroupMembers("", "staff", lgmUser),
            (std::vector<std::string>{"Unix User\\amy", "Unix User\\bob"}))
      << "users only, sorted, duplicates (case aside) once";
  EXPECT_EQ(P.GetLocalGroupMembers("", "staff", lgmGroup | lgmDeletedAccount),
            (std::vector<std::string>{"Unix Group\\devs", "X\\gone"}));
  // Expanding a group of a domain asks for that domain's controller, which is not here.
  EXPECT_THROW(P.GetLocalGroupMembers("", "staff", lgmGroup | lgmGroupRecursive), ENTException);

  Source.Lists[nekGlobalGroups] = {{"None"}};
  Source.Lists[nekLocalGroups] = {{"g1"}};
  Source.Lists[nekUsers] = {{"u1"}};
  // The result lists the local group before the user. The global group None is dropped because it
  // is the only one of its kind.
  EXPECT_EQ(P.GetAccounts("", ACCOUNT_LOCAL_GROUP | ACCOUNT_GLOBAL_GROUP | ACCOUNT_USER),
            (std::vector<std::string>{"g1", "u1"}))
      << "a lone global group None is left out";
  const auto WellKnown = P.GetAccounts("", ACCOUNT_WELL_KNOWN);
  EXPECT_EQ(WellKnown, (std::vector<std::string>{"root", "Everyone", "CREATOR OWNER"}))
      << "only the well-known SIDs that resolve";
}

TEST_F(NTCommonTest, ComponentBase) {
  TNTPersistent P;
  EXPECT_EQ(P.ConnectIPC(), -1);
  // A logon name and a foreign machine together make IsConnectIPC true, yet ConnectIPC still
  // answers -1. The local computer needs no connection even with a logon name set.
  P.LogonAs().FUserName = "admin";
  P.SetMachineName("\\\\elsewhere");
  EXPECT_TRUE(P.IsConnectIPC(P.GetMachineName()));
  EXPECT_EQ(P.ConnectIPC(), -1) << "never connects";
  EXPECT_FALSE(P.IsConnectIPC("\\\\" + P.LocalComputer()));
  EXPECT_THROW(P.GetServers(""), ENTException);

  // Each filter is a bit of its own, so the values add up: 2 + 8 = 0xA and 1 + 0x20 = 0x21.
  EXPECT_EQ(FilterToDWORD({FLT_NORMAL_ACCOUNT, FLT_INTERDOMAIN_TRUST_ACCOUNT}), 0xAu);
  EXPECT_EQ(FilterToDWORD({FLT_TEMP_DUPLICATE_ACCOUNT, FLT_SERVER_TRUST_ACCOUNT}), 0x21u);
  EXPECT_EQ(SidNameUsageToFilterMask(1), lgmUser);
  EXPECT_EQ(SidNameUsageToFilterMask(7), lgmInvalid);
  EXPECT_EQ(SidNameUsageToFilterMask(8), lgmUnknown);

  std::vector<std::string> Members = {"a", "b", "c"};
  // Takes the old list, the new list and the strings to update. Here b is only in the old list and
  // goes, d is only in the new one and is added, and a and c stay.
  P.SetStringsValue({"a", "b", "c"}, {"a", "c", "d"}, Members);
  EXPECT_EQ(Members, (std::vector<std::string>{"a", "c", "d"}));

  // The real source: the name service knows root's group.
  TNTPersistent Nss;
  const auto Groups = Nss.GetLocalGroups("");
  // Only root is looked for, because the other groups depend on the system that runs the test.
  EXPECT_NE(std::find(Groups.begin(), Groups.end(), "root"), Groups.end());
}
