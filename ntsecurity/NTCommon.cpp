/*
 * Maps the platform's users, groups and capabilities onto SIDs, account names and privileges.
 * AllocSID goes from name to SID and GetAccountNameBySid back; both ask TSidStore first, then the
 * local lookups over the WellKnown table and the name service, and store the accounts they find.
 * Failing lookups leave the reason in the last-error value, which GetAccountNameBySid itself reads
 * to choose its fallback. TNTPersistent lists accounts by drawing pages from an INTAccountSource
 * in Enumerate, on which the group, user and member lists are built. Queries for domains and their
 * controllers raise "not supported".
 */
#include "ntsecurity/NTCommon.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "ntsecurity/NTException.h"

namespace {

constexpr char C_UnixUserDomain[] = "Unix User";
constexpr char C_UnixGroupDomain[] = "Unix Group";
constexpr char C_UsersGroup[] = "users";

// Changes only a to z, whatever the locale, so the bytes of UTF-8 names pass through untouched.
std::string AsciiUpper(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}
bool SameAscii(const std::string& A, const std::string& B) { return AsciiUpper(A) == AsciiUpper(B); }

bool IsDelim(char C, const std::string& Delims) {
  return Delims.find(C) != std::string::npos;
}

// The name service, answering false when there is no such entry (errno 0 or ENOENT) or it
// fails; Code gets C_NTNoneMapped or the failure.
bool UserByUid(uint32_t Uid, std::string& Name) {
  passwd Entry{};
  passwd* Found = nullptr;
  std::vector<char> Buffer(16384);
  const int Rc = getpwuid_r(Uid, &Entry, Buffer.data(), Buffer.size(), &Found);
  // A missing entry is reported as success with Found left null, so both have to be tested.
  if (Rc != 0 || !Found) return false;
  Name = Found->pw_name;
  return true;
}
bool UserByName(const std::string& Name, uint32_t& Uid, uint32_t* Gid = nullptr) {
  passwd Entry{};
  passwd* Found = nullptr;
  std::vector<char> Buffer(16384);
  const int Rc = getpwnam_r(Name.c_str(), &Entry, Buffer.data(), Buffer.size(), &Found);
  if (Rc != 0 || !Found) return false;
  // Uid and Gid are written only on success; a caller's values survive a failed lookup.
  Uid = Found->pw_uid;
  if (Gid) *Gid = Found->pw_gid;
  return true;
}
bool GroupByGid(uint32_t Gid, std::string& Name) {
  group Entry{};
  group* Found = nullptr;
  std::vector<char> Buffer(65536);
  const int Rc = getgrgid_r(Gid, &Entry, Buffer.data(), Buffer.size(), &Found);
  if (Rc != 0 || !Found) return false;
  Name = Found->gr_name;
  return true;
}
bool GroupByName(const std::string& Name, uint32_t& Gid) {
  group Entry{};
  group* Found = nullptr;
  std::vector<char> Buffer(65536);
  const int Rc = getgrnam_r(Name.c_str(), &Entry, Buffer.data(), Buffer.size(), &Found);
  if (Rc != 0 || !Found) return false;
  Gid = Found->gr_gid;
  return true;
}

bool IsLocalMachine(const std::string& MachineName) {
  // Leading backslashes and spaces go first, so "\\HOST" is compared as "HOST". A name with
  // nothing left means this machine.
  std::string M = MachineName;
  while (!M.empty() && (M.front() == '\\' || M.front() == ' ')) M.erase(0, 1);
  while (!M.empty() && M.back() == ' ') M.pop_back();
  if (M.empty()) return true;
  char Host[256] = {};
  // The last byte of the zeroed buffer is held back, so the host name is terminated even when it
  // is cut.
  gethostname(Host, sizeof Host - 1);
  return SameAscii(M, Host);
}

// The well-known accounts that have names of their own.
struct TWellKnown {
  const char* Domain;
  const char* Name;
  uint64_t Authority;
  std::vector<uint32_t> Subs;
};
// Read in both directions: LookupAccountNameLocal searches it by name, LookupAccountSidLocal by
// numbers. Authority 5 with {32, 544} is the SID S-1-5-32-544.
const std::vector<TWellKnown>& WellKnown() {
  static const std::vector<TWellKnown> List = {
      {"", "Everyone", 1, {0}},
      {"", "CREATOR OWNER", 3, {0}},
      {"", "CREATOR GROUP", 3, {1}},
      {"NT AUTHORITY", "SYSTEM", 5, {18}},
      {"NT AUTHORITY", "Authenticated Users", 5, {11}},
      {"BUILTIN", "Administrators", 5, {32, 544}},
      {"BUILTIN", "Users", 5, {32, 545}},
  };
  return List;
}

// Null selects the kernel source. A source set here is borrowed and must outlive its use, since
// nothing in this code deletes it.
INTCapabilitySource* GCapabilitySource = nullptr;

class TKernelCapabilities : public INTCapabilitySource {
 public:
  bool Get(TNTCapabilitySets& Sets) override {
    // Version 3 of the interface splits each 64-bit set into two 32-bit words, and pid 0 means the
    // calling thread.
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[2] = {};
    if (syscall(SYS_capget, &Header, Data) != 0) return false;
    // The second word holds capabilities 32 and up: capability 33 is bit 1 of Data[1] and bit 33
    // of the joined set.
    Sets.Effective = uint64_t(Data[0].effective) | (uint64_t(Data[1].effective) << 32);
    Sets.Permitted = uint64_t(Data[0].permitted) | (uint64_t(Data[1].permitted) << 32);
    return true;
  }
  bool Set(const TNTCapabilitySets& Sets) override {
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[2] = {};
    // capset writes the inheritable set too, which TNTCapabilitySets does not carry. Reading the
    // current state first keeps that set as it was.
    if (syscall(SYS_capget, &Header, Data) != 0) return false;
    Data[0].effective = uint32_t(Sets.Effective);
    Data[1].effective = uint32_t(Sets.Effective >> 32);
    Data[0].permitted = uint32_t(Sets.Permitted);
    Data[1].permitted = uint32_t(Sets.Permitted >> 32);
    return syscall(SYS_capset, &Header, Data) == 0;
  }
};

INTCapabilitySource& Capabilities() {
  static TKernelCapabilities Kernel;
  return GCapabilitySource ? *GCapabilitySource : Kernel;
}

}  // namespace

// ---- Text -------------------------------------------------------------------------------------

int WordCount(const std::string& S, const std::string& Delims) {
  int Count = 0;
  bool InWord = false;
  for (char C : S) {
    // A run of delimiters ends one word only once, so empty words are not counted: "\\srv\x" has
    // two words.
    if (IsDelim(C, Delims)) InWord = false;
    else if (!InWord) {
      InWord = true;
      ++Count;
    }
  }
  return Count;
}

// Positions count from 1, which leaves 0 free to mean that there is no Nth word. With a backslash
// as delimiter, word 2 of "DOM\bob" is at 5.
int WordPosition(int N, const std::string& S, const std::string& Delims) {
  int Count = 0;
  bool InWord = false;
  for (size_t I = 0; I < S.size(); ++I) {
    if (IsDelim(S[I], Delims)) InWord = false;
    else if (!InWord) {
      InWord = true;
      if (++Count == N) return static_cast<int>(I) + 1;
    }
  }
  return 0;
}

std::string ExtractWord(int N, const std::string& S, const std::string& Delims) {
  const int Pos = WordPosition(N, S, Delims);
  if (Pos == 0) return "";
  // Back to a zero-based index: for "DOM\bob" and N = 2, Pos is 5, End runs from 4 to 7, and the
  // result is the three characters "bob".
  size_t End = static_cast<size_t>(Pos) - 1;
  while (End < S.size() && !IsDelim(S[End], Delims)) ++End;
  return S.substr(static_cast<size_t>(Pos) - 1, End - (static_cast<size_t>(Pos) - 1));
}

std::string GetFullName(const std::string& Domain, const std::string& Name) {
  return Domain.empty() ? Name : Domain + "\\" + Name;
}

void SplitAccountName(const std::string& Account, std::string& Domain, std::string& User) {
  // An account without two words goes whole into User. AllocSID relies on this when the account is
  // a SID in text form, which holds no backslash.
  if (WordCount(Account, "\\") < 2) {
    Domain.clear();
    User = Account;
    return;
  }
  Domain = ExtractWord(1, Account, "\\");
  User = ExtractWord(2, Account, "\\");
}

bool IsDomainInAccountName(const std::string& Account) { return WordCount(Account, "\\") > 1; }

std::string GetNT_AuthorityName(const std::string&) {
  // The network SID names no account here; the fallback is the answer.
  return "NT AUTHORITY";
}

std::string ValidateDomainName(const std::string& MachineName, const std::string& Domain) {
  return Domain == GetNT_AuthorityName(MachineName) ? "" : Domain;
}

std::string GetEveryOneName(const std::string& MachineName) {
  std::string Name, Domain;
  // The well-known table names this SID for the local machine; the lower-case text serves when the
  // lookup fails, as it can for a remote one.
  return GetAccountNameBySid(MachineName, AllocEveryOneSid(), Name, Domain) ? Name : "everyone";
}

// ---- SIDs -------------------------------------------------------------------------------------

TNTSid MakeSid(uint64_t Authority, const std::vector<uint32_t>& SubAuthorities) {
  // The binary layout is a revision byte, a count byte, six authority bytes with the highest
  // first, then four bytes per sub-authority with the lowest first. Authority 5 with {32, 544}
  // gives 01 02, 00 00 00 00 00 05, 20 00 00 00, 20 02 00 00.
  TNTSid Sid;
  Sid.push_back(1);
  Sid.push_back(static_cast<uint8_t>(SubAuthorities.size()));
  for (int I = 5; I >= 0; --I) Sid.push_back(static_cast<uint8_t>(Authority >> (8 * I)));
  for (uint32_t S : SubAuthorities)
    for (int I = 0; I < 4; ++I) Sid.push_back(static_cast<uint8_t>(S >> (8 * I)));
  return Sid;
}

bool IsValidSid(const TNTSid& Sid) {
  // The size test comes first because the next two read header bytes. The total must then match
  // the count exactly: two sub-authorities make 8 + 8 = 16 bytes.
  return Sid.size() >= 8 && Sid[0] == 1 && Sid[1] <= 15 && Sid.size() == 8u + 4u * Sid[1];
}

// Reads bytes 2 to 7 without a check, so the SID must have passed IsValidSid.
uint64_t SidAuthority(const TNTSid& Sid) {
  uint64_t A = 0;
  for (int I = 2; I < 8; ++I) A = (A << 8) | Sid[static_cast<size_t>(I)];
  return A;
}

std::vector<uint32_t> SidSubAuthorities(const TNTSid& Sid) {
  std::vector<uint32_t> Subs;
  // Stops when fewer than four bytes remain, so a trailing fragment is never read as a number.
  for (size_t I = 8; I + 4 <= Sid.size(); I += 4)
    Subs.push_back(uint32_t(Sid[I]) | uint32_t(Sid[I + 1]) << 8 | uint32_t(Sid[I + 2]) << 16 |
                   uint32_t(Sid[I + 3]) << 24);
  return Subs;
}

bool ConvertStringSidToSid(const std::string& Text, TNTSid& Sid) {
  Sid.clear();
  if (Text.size() > 256 || Text.size() < 4 || (Text[0] != 'S' && Text[0] != 's') || Text[1] != '-') {
    NTSetLastError(EINVAL);
    return false;
  }
  std::vector<uint64_t> Numbers;
  size_t I = 2;
  while (I <= Text.size()) {
    const size_t End = Text.find('-', I);
    const std::string Part = Text.substr(I, End == std::string::npos ? std::string::npos : End - I);
    // Fifteen digits are enough for the largest 48-bit authority, 281474976710655, and keep
    // std::stoull below from overflowing.
    if (Part.empty() || Part.size() > 15 ||
        Part.find_first_not_of("0123456789") != std::string::npos) {
      NTSetLastError(EINVAL);
      return false;
    }
    Numbers.push_back(std::stoull(Part));
    if (End == std::string::npos) break;
    I = End + 1;
  }
  // Revision 1, an authority and 1 to 15 sub-authorities of 32 bits.
  if (Numbers.size() < 3 || Numbers.size() > 17 || Numbers[0] != 1 || Numbers[1] > 0xFFFFFFFFFFFFull) {
    NTSetLastError(EINVAL);
    return false;
  }
  std::vector<uint32_t> Subs;
  for (size_t K = 2; K < Numbers.size(); ++K) {
    // The digit limit still lets through values above 32 bits, which the cast below would silently
    // cut.
    if (Numbers[K] > 0xFFFFFFFFull) {
      NTSetLastError(EINVAL);
      return false;
    }
    Subs.push_back(static_cast<uint32_t>(Numbers[K]));
  }
  // Reached only when every part has passed, so a failure leaves Sid empty. "S-1-5-18" arrives
  // here as authority 5 with {18}.
  Sid = MakeSid(Numbers[1], Subs);
  return true;
}

bool ConvertSidToStringSid(const TNTSid& Sid, std::string& Text) {
  Text.clear();
  if (!IsValidSid(Sid)) {
    NTSetLastError(EINVAL);
    return false;
  }
  // The design's own form: the authority's last byte only.
  Text = "S-" + std::to_string(Sid[0]) + "-" + std::to_string(Sid[7]);
  for (uint32_t S : SidSubAuthorities(Sid)) Text += "-" + std::to_string(S);
  return true;
}

TNTSid AllocEveryOneSid() { return MakeSid(1, {0}); }
// User 0 shares the SID of the well-known SYSTEM account, S-1-5-18. Other users go under authority
// 22 with a leading 1, so uid 1000 becomes S-1-22-1-1000; groups use a leading 2, so equal uids
// and gids stay apart.
TNTSid UserSid(uint32_t Uid) { return Uid == 0 ? MakeSid(5, {18}) : MakeSid(22, {1, Uid}); }
TNTSid GroupSid(uint32_t Gid) { return MakeSid(22, {2, Gid}); }

bool LookupAccountSidLocal(const TNTSid& Sid, std::string& Name, std::string& Domain) {
  Name.clear();
  Domain.clear();
  if (!IsValidSid(Sid)) {
    NTSetLastError(EINVAL);
    return false;
  }
  const uint64_t Authority = SidAuthority(Sid);
  const std::vector<uint32_t> Subs = SidSubAuthorities(Sid);
  // Matches the authority and the whole list of sub-authorities, so a SID that merely begins the
  // same way does not match.
  auto Is = [&](uint64_t A, std::vector<uint32_t> S) { return Authority == A && Subs == S; };
  bool Found = false;
  if (Is(5, {18})) {
    Name = "root";
    Found = true;
  } else if (Is(1, {0}) || Is(3, {0}) || Is(3, {1})) {
    for (const TWellKnown& W : WellKnown())
      if (Is(W.Authority, W.Subs)) Name = W.Name;
    Found = true;
  } else if (Is(5, {11}) || Is(5, {32, 545})) {
    uint32_t Gid = 0;
    // Authenticated Users and BUILTIN Users both end at this one group, so its name does not tell
    // which of the two SIDs was asked for. Without such a group the SID counts as unmapped.
    if (GroupByName(C_UsersGroup, Gid)) {
      Name = C_UsersGroup;
      Domain = C_UnixGroupDomain;
      Found = true;
    }
  } else if (Is(5, {32, 544})) {
    // The administrators are whatever group has gid 0, under the name the system gives it.
    Found = GroupByGid(0, Name);
    if (Found) Domain = C_UnixGroupDomain;
  } else if (Authority == 22 && Subs.size() == 2 && Subs[0] == 1) {
    Found = UserByUid(Subs[1], Name);
    // User 0 gets no domain, the same answer that LookupAccountNameLocal gives for it.
    if (Found && Subs[1] != 0) Domain = C_UnixUserDomain;
  } else if (Authority == 22 && Subs.size() == 2 && Subs[0] == 2) {
    Found = GroupByGid(Subs[1], Name);
    if (Found) Domain = C_UnixGroupDomain;
  }
  if (!Found) {
    Name.clear();
    Domain.clear();
    NTSetLastError(C_NTNoneMapped);
  }
  return Found;
}

// Tries the well-known names, then users, then groups, and the first match wins. A bare name that
// is both a user and a group therefore gives the user; a "Unix Group" domain selects the group.
bool LookupAccountNameLocal(const std::string& AccountName, TNTSid& Sid, std::string& Domain) {
  Sid.clear();
  Domain.clear();
  std::string D, User;
  SplitAccountName(AccountName, D, User);
  const bool AnyDomain = D.empty();
  for (const TWellKnown& W : WellKnown())
    if ((AnyDomain || SameAscii(D, W.Domain)) && SameAscii(User, W.Name)) {
      Sid = MakeSid(W.Authority, W.Subs);
      Domain = W.Domain;
      return true;
    }
  uint32_t Id = 0;
  if ((AnyDomain || SameAscii(D, C_UnixUserDomain)) && UserByName(User, Id)) {
    Sid = UserSid(Id);
    Domain = Id == 0 ? "" : C_UnixUserDomain;
    return true;
  }
  if ((AnyDomain || SameAscii(D, C_UnixGroupDomain)) && GroupByName(User, Id)) {
    Sid = GroupSid(Id);
    Domain = C_UnixGroupDomain;
    return true;
  }
  NTSetLastError(C_NTNoneMapped);
  return false;
}

TNTSid AllocSID(const std::string& MachineName, const std::string& AccountName,
                std::string& ReferencedDomain) {
  std::string Domain, User;
  SplitAccountName(AccountName, Domain, User);
  // The store is asked before the machine is checked, so a stored account is answered even when
  // MachineName is remote.
  if (const TNTSid* Cached = TSidStore::Instance().FindSid(User, Domain)) return *Cached;
  TNTSid Sid;
  std::string Referenced;
  if (!IsLocalMachine(MachineName)) {
    NTSetLastError(EOPNOTSUPP);
    return {};
  }
  if (!LookupAccountNameLocal(AccountName, Sid, Referenced)) {
    // A SID that no account matches is shown as its string; that string names it again.
    if (!ConvertStringSidToSid(AccountName, Sid)) {
      // Replaces the EINVAL that the failed text conversion left, so that callers see an unknown
      // account and not a malformed SID.
      NTSetLastError(C_NTNoneMapped);
      return {};
    }
  }
  ReferencedDomain = Referenced;
  // Stored under the domain that the lookup found, not the one the caller typed. For a SID given
  // as text, the whole text is the user and the domain is empty.
  TSidStore::Instance().Add(Sid.data(), static_cast<uint32_t>(Sid.size()), User, Referenced);
  return Sid;
}

bool GetAccountNameBySid(const std::string& MachineName, const TNTSid& Sid, std::string& Name,
                         std::string& Domain) {
  if (TSidStore::Instance().FindAccount(Sid.data(), static_cast<uint32_t>(Sid.size()), Name, Domain))
    return true;
  Name.clear();
  Domain.clear();
  if (!IsLocalMachine(MachineName)) {
    NTSetLastError(EOPNOTSUPP);
    return false;
  }
  if (LookupAccountSidLocal(Sid, Name, Domain)) {
    // A success clears an error left by an earlier call, which matters to callers that read the
    // last error afterwards.
    NTSetLastError(0);
    if (Sid == MakeSid(5, {18})) Domain.clear();
    TSidStore::Instance().Add(Sid.data(), static_cast<uint32_t>(Sid.size()), Name, Domain);
    return true;
  }
  // Only a well-formed SID without an account falls back to its text form; a malformed one set
  // EINVAL and fails. The text is not put in the store, so an account created later can still be
  // found by name.
  if (NTGetLastError() == C_NTNoneMapped) {
    Domain.clear();
    return ConvertSidToStringSid(Sid, Name);
  }
  return false;
}

// ---- User, domain and controller --------------------------------------------------------------

std::string GetOnlyUserName() {
  std::string Name;
  // Uses the effective user and gives the bare name, without a domain, cut to 128 bytes.
  return UserByUid(geteuid(), Name) ? Name.substr(0, 128) : "";
}

// A fresh lookup gives "Unix User\bob" for an ordinary user and plain "root" for user 0. A uid
// without an entry gives its SID as text, as GetAccountNameBySid falls back to that.
std::string GetLogonUserNameFromToken() {
  std::string Name, Domain;
  if (!GetAccountNameBySid("", UserSid(geteuid()), Name, Domain)) return "";
  return GetFullName(Domain, Name);
}

std::string GetLogonUserName() { return GetLogonUserNameFromToken(); }
std::string GetPrimaryDomainServerName() { RaiseNotSupported(); }
std::string GetDomainNameForServer(const std::string&) { RaiseNotSupported(); }
// The inner call raises first, so the outer one is not reached.
std::string GetPrimaryDomainName() { return GetDomainNameForServer(GetPrimaryDomainServerName()); }

// ---- Privileges -------------------------------------------------------------------------------

void SetNTCapabilitySource(INTCapabilitySource* Source) { GCapabilitySource = Source; }

// A known privilege that maps to no capability answers true with Caps at 0; an unknown name
// answers false. EnablePrivilege treats the two cases differently.
bool LookupPrivilegeCapabilities(const std::string& Privilege, uint64_t& Caps) {
  auto Bit = [](int Cap) { return uint64_t(1) << Cap; };
  static const std::map<std::string, uint64_t> Map = {
      {"SeTakeOwnershipPrivilege", Bit(CAP_CHOWN) | Bit(CAP_FOWNER)},
      {"SeBackupPrivilege", Bit(CAP_DAC_READ_SEARCH)},
      {"SeRestorePrivilege", Bit(CAP_DAC_OVERRIDE) | Bit(CAP_FOWNER) | Bit(CAP_CHOWN)},
      {"SeShutdownPrivilege", Bit(CAP_SYS_BOOT)},
      {"SeSystemtimePrivilege", Bit(CAP_SYS_TIME)},
      {"SeDebugPrivilege", Bit(CAP_SYS_PTRACE)},
      {"SeSecurityPrivilege", 0},
      {"SeAuditPrivilege", 0},
  };
  const auto It = Map.find(Privilege);
  if (It == Map.end()) {
    NTSetLastError(C_NTNoneMapped);
    return false;
  }
  Caps = It->second;
  return true;
}

bool IsPrivilegeEnabled(const std::string& Privilege) {
  uint64_t Caps = 0;
  // Zero has to be caught here, because the mask test below would be true for it whatever the
  // process holds.
  if (!LookupPrivilegeCapabilities(Privilege, Caps) || Caps == 0) return false;
  TNTCapabilitySets Sets;
  if (!Capabilities().Get(Sets)) return false;
  // Every mapped bit is required: SeRestorePrivilege is on only when all three of its capabilities
  // are effective.
  return (Sets.Effective & Caps) == Caps;
}

bool EnablePrivilege(const std::string& Privilege, bool Enable) {
  uint64_t Caps = 0;
  if (!LookupPrivilegeCapabilities(Privilege, Caps)) return false;
  // With no capability behind it the privilege can never be on, so disabling succeeds and enabling
  // fails.
  if (Caps == 0) return !Enable;
  TNTCapabilitySets Sets;
  if (!Capabilities().Get(Sets)) return false;
  TNTCapabilitySets Wanted = Sets;
  // The kernel refuses effective bits outside the permitted set, so only permitted ones are asked
  // for. Disabling clears bits that privileges may share: turning off SeTakeOwnershipPrivilege
  // also takes CAP_FOWNER from SeRestorePrivilege.
  if (Enable) Wanted.Effective |= Caps & Sets.Permitted;
  else Wanted.Effective &= ~Caps;
  // No call to Set is made when nothing would change.
  if (Wanted.Effective != Sets.Effective && !Capabilities().Set(Wanted)) return false;
  TNTCapabilitySets After;
  if (!Capabilities().Get(After)) return false;
  // Judges by the sets read back. With only CAP_CHOWN permitted, enabling SeTakeOwnershipPrivilege
  // raises that one bit and still answers false, as CAP_FOWNER is missing.
  return Enable ? (After.Effective & Caps) == Caps : (After.Effective & Caps) == 0;
}

// ---- Network component base ------------------------------------------------------------------

uint32_t FilterToDWORD(const TFilterAccountSet& Filter) {
  // Indexed by the value of TFilterAccount, so the order here must follow that enumeration, and a
  // new member needs an entry of its own.
  static const uint32_t Bits[] = {0x1, 0x2, 0x8, 0x10, 0x20};
  uint32_t Result = 0;
  for (TFilterAccount F : Filter.Members()) Result |= Bits[F];
  return Result;
}

uint32_t SidNameUsageToFilterMask(uint32_t SidNameUse) {
  // Usage 1 gives bit 0x1, 2 gives 0x2 and 4 gives 0x8. The range test also keeps the shift from
  // going below zero.
  return SidNameUse >= 1 && SidNameUse <= 7 ? uint32_t(1) << (SidNameUse - 1) : lgmUnknown;
}

namespace {

class TNssAccountSource : public INTAccountSource {
 public:
  // Builds and sorts the whole list on each call and returns the slice that starts at Resume, so
  // no state is kept between pages. The unnamed parameter is the account filter, which has no
  // effect on this source.
  TNTEnumPage Page(TNTEnumKind Kind, const std::string& Server, const std::string& Group,
                   uint32_t, uint32_t PreferredBytes, uint32_t& Resume) override {
    TNTEnumPage P;
    if (!IsLocalMachine(Server)) {
      P.Result = EOPNOTSUPP;
      return P;
    }
    std::vector<TNTEnumEntry> All;
    switch (Kind) {
      case nekLocalGroups:
        setgrent();
        while (group* G = getgrent()) All.push_back({G->gr_name, 4});
        endgrent();
        break;
      case nekUsers:
        setpwent();
        while (passwd* U = getpwent()) All.push_back({U->pw_name, 1});
        endpwent();
        break;
      case nekLocalGroupMembers: {
        uint32_t Gid = 0;
        // Returned as a page result and not raised, so Enumerate decides how to report an unknown
        // group.
        if (!GroupByName(Group, Gid)) {
          P.Result = C_NTNoneMapped;
          return P;
        }
        // A user can be listed in the group's entry and also have it as primary group; the set
        // keeps such a name once. Both databases must be read, since primary members need not
        // appear in the group's own list.
        std::set<std::string> Names;
        setgrent();
        while (group* G = getgrent())
          if (G->gr_gid == Gid)
            for (char** M = G->gr_mem; M && *M; ++M) Names.insert(*M);
        endgrent();
        setpwent();
        while (passwd* U = getpwent())
          if (U->pw_gid == Gid) Names.insert(U->pw_name);
        endpwent();
        for (const std::string& N : Names) All.push_back({std::string(C_UnixUserDomain) + "\\" + N, 1});
        break;
      }
      case nekGlobalGroups:
      case nekGlobalGroupMembers:
        break;  // no domain, so no global groups
    }
    // Sorting gives a fixed order, so that Resume points at the same entry on the next call while
    // the databases stay unchanged.
    std::sort(All.begin(), All.end(),
              [](const TNTEnumEntry& A, const TNTEnumEntry& B) { return A.Name < B.Name; });
    // Allows 64 bytes an entry: 8192 gives 128 entries a page and 0x10000 gives 1024. The minimum
    // of 1 lets a tiny size still make progress.
    const size_t PerPage = std::max<size_t>(1, PreferredBytes / 64);
    P.TotalEntries = static_cast<uint32_t>(All.size());
    for (size_t I = Resume; I < All.size() && P.Entries.size() < PerPage; ++I)
      P.Entries.push_back(All[I]);
    Resume += static_cast<uint32_t>(P.Entries.size());
    P.Result = Resume < All.size() ? C_NTMoreData : 0;
    // Zero after the last page means that a further call would start from the beginning again, so
    // callers must stop by the result or the total.
    if (Resume >= All.size()) Resume = 0;
    return P;
  }
};

}  // namespace

INTAccountSource& NssAccountSource() {
  static TNssAccountSource Source;
  return Source;
}

// Starts with the shared name-service source, a static object that this class does not own.
TNTPersistent::TNTPersistent() : FSource(&NssAccountSource()) {}

std::string TNTPersistent::LocalComputer() const {
  char Host[257] = {};
  if (gethostname(Host, 256) != 0) {
    NTSetLastError(static_cast<uint32_t>(errno));
    CreateException();
  }
  return Host;
}

void TNTPersistent::SetMachineName(const std::string& Value) {
  if (Value == FMachineName) return;
  // The old machine is released while FMachineName still holds its name, and the new one is
  // connected only after the change.
  DisconnectIPC(FMachineName);
  FMachineName = Value;
  ConnectIPC(FMachineName);
}

void TNTPersistent::SetDomainName(const std::string& Value) {
  if (Value == FDomainName) return;
  // Only marks the list as stale; Servers empties it on the next read.
  FServersNotValid = true;
  FDomainName = Value;
}

// True only for a remote machine with a user name or password that is more than spaces.
bool TNTPersistent::IsConnectIPC(const std::string& Machine) const {
  auto Trim = [](std::string S) {
    while (!S.empty() && S.front() == ' ') S.erase(0, 1);
    while (!S.empty() && S.back() == ' ') S.pop_back();
    return S;
  };
  if (Trim(Machine).empty() || IsLocalMachine(Machine)) return false;
  return !Trim(FLogonAs.FUserName).empty() || !Trim(FLogonAs.FPassword).empty();
}

int TNTPersistent::ConnectIPC(const std::string&) {
  // No remote machine is ever reached from here: the answer of "nothing to connect".
  return -1;
}

std::vector<std::string> TNTPersistent::Servers() {
  if (FServersNotValid) {
    FServers.clear();
    FServersNotValid = false;
  }
  return FServers;
}

std::vector<std::string> TNTPersistent::GetServers(const std::string&) { RaiseNotSupported(); }
std::vector<std::string> TNTPersistent::GetDomains(const std::string&) { RaiseNotSupported(); }
std::vector<std::string> TNTPersistent::GetServerAccounts() { RaiseNotSupported(); }
std::string TNTPersistent::GetServerNameForDomain(const std::string&) { RaiseNotSupported(); }

std::vector<TNTEnumEntry> TNTPersistent::Enumerate(TNTEnumKind Kind, const std::string& Server,
                                                   const std::string& Group, uint32_t Filter,
                                                   uint32_t PreferredBytes) {
  std::vector<TNTEnumEntry> Result;
  uint32_t Resume = 0;
  int64_t Expected = -1;
  bool First = true;
  do {
    // Resume carries the position from page to page. With 300 members at 128 a page the calls
    // return 128, 128 and 44, and the walk ends because 300 reaches the total taken from the first
    // page.
    TNTEnumPage Page = FSource->Page(Kind, Server, Group, Filter, PreferredBytes, Resume);
    if (Page.Result == C_NTHandleEof) break;
    if (Page.Result != 0 && Page.Result != C_NTMoreData) {
      // Outside run time an error just ends the walk, and the entries gathered so far are
      // returned.
      if (!IsRunTime()) break;
      CreateNetApiException(Page.Result);
    }
    for (TNTEnumEntry& E : Page.Entries) Result.push_back(std::move(E));
    if (First) Expected = Page.TotalEntries;
    First = false;
    // A page that brings nothing ends the walk even when the total promised more.
    if (Page.Entries.empty()) break;
  } while (static_cast<int64_t>(Result.size()) < Expected);
  return Result;
}

std::vector<std::string> TNTPersistent::GetLocalGroups(const std::string& Server) {
  std::vector<std::string> Names;
  for (const TNTEnumEntry& E : Enumerate(nekLocalGroups, Server, "", 0, 0x10000)) Names.push_back(E.Name);
  return Names;
}

std::vector<std::string> TNTPersistent::GetGlobalGroups(const std::string& Server) {
  std::vector<std::string> Names;
  for (const TNTEnumEntry& E : Enumerate(nekGlobalGroups, Server, "", 0, 0x10000)) Names.push_back(E.Name);
  return Names;
}

std::vector<std::string> TNTPersistent::GetUsers(const std::string& Server,
                                                 const TFilterAccountSet& Filter) {
  std::vector<std::string> Names;
  for (const TNTEnumEntry& E : Enumerate(nekUsers, Server, "", FilterToDWORD(Filter), 0x10000))
    Names.push_back(E.Name);
  return Names;
}

std::vector<std::string> TNTPersistent::GetGlobalGroupMembers(const std::string& Server,
                                                              const std::string& Group) {
  std::vector<std::string> Names;
  for (const TNTEnumEntry& E : Enumerate(nekGlobalGroupMembers, Server, Group, 0, 8192))
    Names.push_back(E.Name);
  return Names;
}

std::vector<std::string> TNTPersistent::GetLocalGroupMembers(const std::string& Server,
                                                             const std::string& Group,
                                                             uint32_t Mask) {
  std::vector<std::string> Names;
  for (const TNTEnumEntry& E : Enumerate(nekLocalGroupMembers, Server, Group, 0, 8192)) {
    const uint32_t Kind = SidNameUsageToFilterMask(E.SidNameUse);
    // The usage becomes a single bit, so Mask can accept several kinds of member at once.
    if (!(Kind & Mask)) continue;
    if (Kind == lgmGroup && (Mask & lgmGroupRecursive)) {
      std::string Domain, Name;
      SplitAccountName(E.Name, Domain, Name);
      // A group without a domain is looked up on the server that listed it.
      const std::string GroupServer = Domain.empty() ? Server : GetServerNameForDomain(Domain);
      // Members that come back bare get the group's domain; those that already have one keep it.
      // The group itself is replaced by its members and not listed.
      for (const std::string& M : GetGlobalGroupMembers(GroupServer, Name))
        Names.push_back(IsDomainInAccountName(M) ? M : GetFullName(Domain, M));
      continue;
    }
    Names.push_back(E.Name);
  }
  // Sorted, duplicates dropped, case ignored as the name list does.
  std::sort(Names.begin(), Names.end(),
            [](const std::string& A, const std::string& B) { return AsciiUpper(A) < AsciiUpper(B); });
  // std::unique drops only neighbours, so it needs the sort above and the same case rule. "Bob"
  // and "bob" become one entry, and which spelling stays is not fixed.
  Names.erase(std::unique(Names.begin(), Names.end(), SameAscii), Names.end());
  return Names;
}

std::vector<std::string> TNTPersistent::GetAccounts(const std::string& Server, uint32_t Kinds) {
  std::vector<std::string> Result;
  auto Append = [&Result](const std::vector<std::string>& L) {
    Result.insert(Result.end(), L.begin(), L.end());
  };
  // Lists are appended in a fixed order without removing duplicates, so a name that is both a
  // group and a user appears twice.
  if (Kinds & ACCOUNT_LOCAL_GROUP) Append(GetLocalGroups(Server));
  if (Kinds & ACCOUNT_GLOBAL_GROUP) {
    const std::vector<std::string> Global = GetGlobalGroups(Server);
    // A global list whose single entry is "NONE", in any case, counts as empty.
    if (!(Global.size() == 1 && SameAscii(Global[0], "NONE"))) Append(Global);
  }
  if (Kinds & ACCOUNT_USER)
    Append(GetUsers(Server, {FLT_NORMAL_ACCOUNT, FLT_INTERDOMAIN_TRUST_ACCOUNT}));
  if (Kinds & ACCOUNT_WELL_KNOWN) {
    // Dial-up, network, batch, interactive, service, anonymous logon, server logon, local
    // system, built-in domain, everyone, creator owner.
    const TNTSid Sids[] = {MakeSid(5, {1}),  MakeSid(5, {2}),  MakeSid(5, {3}), MakeSid(5, {4}),
                           MakeSid(5, {6}),  MakeSid(5, {7}),  MakeSid(5, {9}), MakeSid(5, {18}),
                           MakeSid(5, {32}), MakeSid(1, {0}), MakeSid(3, {0})};
    // SIDs that the local lookup cannot name are skipped. Of these eleven it knows three, which
    // add "root", "Everyone" and "CREATOR OWNER".
    for (const TNTSid& Sid : Sids) {
      std::string Name, Domain;
      if (LookupAccountSidLocal(Sid, Name, Domain)) Result.push_back(Name);
    }
  }
  return Result;
}

// Applies the difference between two lists to Members, whose first entries must line up with
// OldValue because removal goes by index. From {a, b, c} to {a, c, d}, index 1 is erased and d
// appended. Names are compared exactly, so a change of case is a removal and an addition.
void TNTPersistent::SetStringsValue(const std::vector<std::string>& OldValue,
                                    const std::vector<std::string>& NewValue,
                                    std::vector<std::string>& Members) {
  auto Has = [](const std::vector<std::string>& L, const std::string& S) {
    return std::find(L.begin(), L.end(), S) != L.end();
  };
  // Runs from the end so that an erase does not shift the indexes still to be visited; the size
  // test covers a Members shorter than OldValue.
  for (size_t I = OldValue.size(); I-- > 0;)
    if (!Has(NewValue, OldValue[I]) && I < Members.size()) Members.erase(Members.begin() + I);
  for (const std::string& S : NewValue)
    if (!Has(OldValue, S)) Members.push_back(S);
}
