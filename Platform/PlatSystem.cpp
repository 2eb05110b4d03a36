/*
 * Answers what the program asks about its host, process and user, mostly straight from POSIX
 * calls. The methods are static and share no state, so each stands alone and can be called in any
 * order. A failed system call does not raise: the host name comes back empty and the version keeps
 * its default build of 0.
 */
#include "Platform/PlatSystem.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

std::string TPlatSystem::HostName() {
  char Buf[HOST_NAME_MAX + 1] = {};
  // The array is zeroed and its last byte is withheld from the call, so the text stays terminated
  // even when a long name is cut.
  if (gethostname(Buf, sizeof Buf - 1) != 0) return {};
  std::string Name(Buf);
  size_t Dot = Name.find('.');
  if (Dot != std::string::npos) Name.resize(Dot);
  return Name;
}

TPlatOSVersion TPlatSystem::OSVersion() {
  TPlatOSVersion V;
  struct utsname U {};
  if (uname(&U) == 0) {
    V.KernelRelease = std::string(U.release) + " " + U.version;
    // "6.1.0-18-amd64" gives 6: the leading number, as far as the text reads as one.
    uint64_t Build = 0;
    for (const char* P = U.release; std::isdigit(static_cast<unsigned char>(*P)); ++P) {
      Build = Build * 10 + uint64_t(*P - '0');
      // Testing after each digit caps a huge number at UINT32_MAX before the 64-bit sum can
      // overflow.
      if (Build > UINT32_MAX) {
        Build = UINT32_MAX;
        break;
      }
    }
    V.Build = uint32_t(Build);
  }
  return V;
}

std::string TPlatSystem::ServerInfoVersion() { return "10.0.2"; }

std::string TPlatSystem::UserName() {
  long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buf(Size > 0 ? size_t(Size) : 16384);
  struct passwd Pw {};
  struct passwd* Result = nullptr;
  // A user without an entry gives 0 with a null Result, so both are tested.
  if (getpwuid_r(getuid(), &Pw, Buf.data(), Buf.size(), &Result) == 0 && Result &&
      Result->pw_name && *Result->pw_name)
    return Result->pw_name;
  // A user without a passwd entry (containers): the login variables are all there is.
  for (const char* Var : {"LOGNAME", "USER"})
    if (const char* Value = std::getenv(Var); Value && *Value) return Value;
  return std::to_string(getuid());
}

uint32_t TPlatSystem::ProcessId() { return uint32_t(getpid()); }
