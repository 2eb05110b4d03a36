#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumSet.h"
#include "ntsecurity/SidStore.h"

// Accounts, SIDs and privileges, and the network component base of the object-security classes.
//
// Accounts are the users and groups that the system's name service (NSS) knows. Their SIDs:
//   S-1-22-1-<uid>   a user; its account name is "Unix User\<name>"
//   S-1-22-2-<gid>   a group; its account name is "Unix Group\<name>"
//   S-1-5-18         the local system account: root, shown without a domain (so is uid 0)
//   S-1-1-0          Everyone: an ACL's other entry
//   S-1-3-0, S-1-3-1 CREATOR OWNER, CREATOR GROUP: an ACL's owner and owning-group entries
//   S-1-5-11, S-1-5-32-545  Authenticated Users and BUILTIN\Users: the group "users"
//   S-1-5-32-544     BUILTIN\Administrators: the group "root"
// A bare name is looked up among those well-known names, then the users, then the groups. A
// SID that no account matches reads as its string form, and that string gives the SID again.
//
// Failing look-ups answer false or an empty SID and leave their reason in NTGetLastError: an
// errno value; a name or SID that no account matches leaves C_NTNoneMapped.

constexpr uint32_t C_NTNoneMapped = 2;  // ENOENT: no account of that name or SID

// ---- Text -------------------------------------------------------------------------------------

int WordCount(const std::string& S, const std::string& Delims);
int WordPosition(int N, const std::string& S, const std::string& Delims);
std::string ExtractWord(int N, const std::string& S, const std::string& Delims);

std::string GetFullName(const std::string& Domain, const std::string& Name);
// "a\b\c" gives a and b; fewer than two words give an empty domain and the whole account.
void SplitAccountName(const std::string& Account, std::string& Domain, std::string& User);
bool IsDomainInAccountName(const std::string& Account);
std::string GetNT_AuthorityName(const std::string& MachineName);
std::string ValidateDomainName(const std::string& MachineName, const std::string& Domain);
std::string GetEveryOneName(const std::string& MachineName);

// ---- SIDs -------------------------------------------------------------------------------------

TNTSid MakeSid(uint64_t Authority, const std::vector<uint32_t>& SubAuthorities);
bool IsValidSid(const TNTSid& Sid);
// The authority and sub-authorities of a valid SID.
uint64_t SidAuthority(const TNTSid& Sid);
std::vector<uint32_t> SidSubAuthorities(const TNTSid& Sid);
bool ConvertStringSidToSid(const std::string& Text, TNTSid& Sid);
bool ConvertSidToStringSid(const TNTSid& Sid, std::string& Text);
TNTSid AllocEveryOneSid();
TNTSid UserSid(uint32_t Uid);
TNTSid GroupSid(uint32_t Gid);

// MachineName empty (or this machine's name) for the local machine; any other machine has no
// accounts here (last error EOPNOTSUPP). Both go through the SID cache.
TNTSid AllocSID(const std::string& MachineName, const std::string& AccountName,
                std::string& ReferencedDomain);
bool GetAccountNameBySid(const std::string& MachineName, const TNTSid& Sid, std::string& Name,
                         std::string& Domain);
// The system's answer alone, without the cache or the string fallback (false with
// C_NTNoneMapped when no account matches).
bool LookupAccountSidLocal(const TNTSid& Sid, std::string& Name, std::string& Domain);
bool LookupAccountNameLocal(const std::string& AccountName, TNTSid& Sid, std::string& Domain);

// ---- User, domain and controller --------------------------------------------------------------

std::string GetOnlyUserName();
std::string GetLogonUserNameFromToken();
std::string GetLogonUserName();
// No Windows domain here: these raise ENTException "not supported".
std::string GetPrimaryDomainServerName();
std::string GetDomainNameForServer(const std::string& ServerName);
std::string GetPrimaryDomainName();

// ---- Privileges over capabilities ------------------------------------------------------------

// The process's capability sets, bit n standing for capability n.
struct TNTCapabilitySets {
  uint64_t Effective = 0;
  uint64_t Permitted = 0;
};
// Where the capability sets come from: the kernel (capget/capset) unless a test sets its own.
class INTCapabilitySource {
 public:
  virtual ~INTCapabilitySource() = default;
  virtual bool Get(TNTCapabilitySets& Sets) = 0;
  virtual bool Set(const TNTCapabilitySets& Sets) = 0;
};
// nullptr goes back to the kernel's.
void SetNTCapabilitySource(INTCapabilitySource* Source);

// The capabilities that stand for a privilege ("SeTakeOwnershipPrivilege" is CAP_CHOWN with
// CAP_FOWNER); false for a name that is no privilege. A privilege without a capability resolves
// to none and is never enabled.
bool LookupPrivilegeCapabilities(const std::string& Privilege, uint64_t& Capabilities);
// Every capability of the privilege is in the effective set; false for none or an unknown name.
bool IsPrivilegeEnabled(const std::string& Privilege);
// Puts the privilege's capabilities into (or out of) the effective set. True only when
// afterwards they all are (or none is) there: a capability missing from the permitted set
// cannot be enabled, and that answers false.
bool EnablePrivilege(const std::string& Privilege, bool Enable = true);

// ---- Network component base ------------------------------------------------------------------

class TLogonAs {
 public:
  // Credentials stay in memory only; nothing here uses them (no remote machines).
  std::string FUserName;
  std::string FPassword;
};

enum TFilterAccount : uint8_t {
  FLT_TEMP_DUPLICATE_ACCOUNT,
  FLT_NORMAL_ACCOUNT,
  FLT_INTERDOMAIN_TRUST_ACCOUNT,
  FLT_WORKSTATION_TRUST_ACCOUNT,
  FLT_SERVER_TRUST_ACCOUNT
};
using TFilterAccountSet = TLumSet<TFilterAccount, 5>;
uint32_t FilterToDWORD(const TFilterAccountSet& Filter);

constexpr uint32_t ACCOUNT_LOCAL_GROUP = 1, ACCOUNT_GLOBAL_GROUP = 2, ACCOUNT_USER = 4,
                   ACCOUNT_WELL_KNOWN = 8, ACCOUNT_ALL = 15;
constexpr uint32_t lgmUser = 0x1, lgmGroup = 0x2, lgmDomain = 0x4, lgmAlias = 0x8,
                   lgmWellKnownGroup = 0x10, lgmDeletedAccount = 0x20, lgmInvalid = 0x40,
                   lgmUnknown = 0x80, lgmGroupRecursive = 0x80000000u;
// SID name use 1..7 (user, group, domain, alias, well-known group, deleted, invalid) to the
// first seven member kinds; anything else to lgmUnknown.
uint32_t SidNameUsageToFilterMask(uint32_t SidNameUse);

// The paged account enumeration behind the component's lists, with the network-management
// protocol's results: 0 done, C_NTMoreData more pages follow, C_NTHandleEof nothing more; any
// other result is an error code.
constexpr uint32_t C_NTMoreData = 234, C_NTHandleEof = 38;
enum TNTEnumKind : uint8_t {
  nekLocalGroups,
  nekGlobalGroups,
  nekUsers,
  nekGlobalGroupMembers,
  nekLocalGroupMembers
};
struct TNTEnumEntry {
  std::string Name;        // members: the domain-qualified name
  uint32_t SidNameUse = 1;  // members only
};
struct TNTEnumPage {
  uint32_t Result = 0;
  std::vector<TNTEnumEntry> Entries;
  uint32_t TotalEntries = 0;
};
class INTAccountSource {
 public:
  virtual ~INTAccountSource() = default;
  // One page of at most about PreferredBytes; Resume starts at 0 and is moved on.
  virtual TNTEnumPage Page(TNTEnumKind Kind, const std::string& Server, const std::string& Group,
                           uint32_t Filter, uint32_t PreferredBytes, uint32_t& Resume) = 0;
};
// The name service's users and groups: local groups are the groups, members a group's members
// (listed and by primary group), users every user; there are no global groups.
INTAccountSource& NssAccountSource();

// The base of the object-security classes: the machine and domain an object belongs to,
// credentials, and the account lists. Only the local machine is reached: no connection is ever
// made (ConnectIPC answers -1), and the server, domain and controller queries raise
// "not supported".
class TNTPersistent {
 public:
  TNTPersistent();
  virtual ~TNTPersistent() = default;

  std::string LocalComputer() const;
  virtual std::string GetMachineName() const { return FMachineName; }
  virtual void SetMachineName(const std::string& Value);
  virtual std::string GetDomainName() const { return FDomainName; }
  virtual void SetDomainName(const std::string& Value);
  TLogonAs& LogonAs() { return FLogonAs; }
  std::string LogonUserName() const { return GetLogonUserName(); }
  std::string LogonServer() const { return ""; }
  // False while the component is being designed or loaded (the lists then return what they
  // have instead of raising). Always true here.
  virtual bool IsRunTime() const { return FRunTime; }

  bool IsConnectIPC(const std::string& Machine) const;
  int ConnectIPC() { return ConnectIPC(FMachineName); }
  int ConnectIPC(const std::string& Machine);
  void DisconnectIPC() {}
  void DisconnectIPC(const std::string&) {}

  std::vector<std::string> Servers();
  std::vector<std::string> GetServers(const std::string& Server);
  std::vector<std::string> GetDomains(const std::string& Server);
  std::vector<std::string> GetServerAccounts();
  std::string GetServerNameForDomain(const std::string& Domain);

  std::vector<std::string> GetLocalGroups(const std::string& Server);
  std::vector<std::string> GetGlobalGroups(const std::string& Server);
  std::vector<std::string> GetUsers(const std::string& Server, const TFilterAccountSet& Filter);
  std::vector<std::string> GetGlobalGroupMembers(const std::string& Server, const std::string& Group);
  std::vector<std::string> GetLocalGroupMembers(const std::string& Server, const std::string& Group,
                                                uint32_t Mask);
  std::vector<std::string> GetAccounts(const std::string& Server, uint32_t Kinds);
  // Deletes from Members (at the same position) what OldValue has and NewValue lacks, and
  // appends what NewValue has and OldValue lacks.
  void SetStringsValue(const std::vector<std::string>& OldValue,
                       const std::vector<std::string>& NewValue, std::vector<std::string>& Members);

  // The component's name (the designer's), used in the lists' name paths.
  std::string FName;
  // The enumeration source (NssAccountSource unless a test sets its own; not owned).
  INTAccountSource* FSource;
  bool FRunTime = true;
  std::string FMachineName;
  std::string FDomainName;
  TLogonAs FLogonAs;
  bool FServersNotValid = true;
  std::vector<std::string> FServers;

 protected:
  // The paged enumeration: pages until the expected total is collected, a page brings nothing
  // or the source says it has no more.
  std::vector<TNTEnumEntry> Enumerate(TNTEnumKind Kind, const std::string& Server,
                                      const std::string& Group, uint32_t Filter,
                                      uint32_t PreferredBytes);
};
