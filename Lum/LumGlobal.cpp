/*
 * Works out which Windows version the program runs on, from a version record and from the server
 * information's version text. InitializeLumGlobal has to run before GetOS, because OSFromRecord
 * judges the global record that it fills, while the server information is read anew on each call.
 * GetOS takes the higher of the two answers and consults kernel32's version only when that is
 * lumOSWinFuture. The readings pass through a replaceable set of callbacks, with the platform's
 * own calls as the fallback.
 */
#include "Lum/LumGlobal.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"

// Filled by InitializeLumGlobal and read without a lock, so it should run before other threads use
// them.
TLumOSVersionInfo OSVersionInfo;
bool IsWinNT = false;
bool IsWin9x = false;

namespace {

// Built on first use, so it is ready even for a call made while other globals are still being
// constructed.
TLumOSReadings& Readings() {
  static TLumOSReadings R;
  return R;
}

TPlatOSVersion ReadVersionRecord() {
  const TLumOSReadings& R = Readings();
  return R.VersionRecord ? R.VersionRecord() : TPlatSystem::OSVersion();
}

std::string ReadServerInfoVersion() {
  const TLumOSReadings& R = Readings();
  return R.ServerInfoVersion ? R.ServerInfoVersion() : TPlatSystem::ServerInfoVersion();
}

bool FolderExists(const std::string& Folder) {
  const TLumOSReadings& R = Readings();
  if (R.FolderExists) return R.FolderExists(Folder);
  // With an error code, a path that cannot be examined answers false instead of throwing.
  std::error_code Ec;
  return std::filesystem::is_directory(Folder, Ec);
}

// On this platform the system's own files carry the system's version.
std::string FileProductVersion(const std::string& FileName) {
  const TLumOSReadings& R = Readings();
  if (R.FileProductVersion) return R.FileProductVersion(FileName);
  TPlatOSVersion V = TPlatSystem::OSVersion();
  return std::to_string(V.Major) + "." + std::to_string(V.Minor) + "." + std::to_string(V.Build) +
         ".0";
}

// A whole text of decimal digits as a number; nothing for anything else.
std::optional<uint32_t> ReadNumber(const std::string& S) {
  // Nine digits are at most 999999999, which fits uint32_t, so the loop needs no overflow check.
  if (S.empty() || S.size() > 9) return std::nullopt;
  uint32_t N = 0;
  for (char C : S) {
    // isdigit is undefined for negative values, which a plain char may hold.
    if (!std::isdigit(static_cast<unsigned char>(C))) return std::nullopt;
    N = N * 10 + uint32_t(C - '0');
  }
  return N;
}

struct TServerVersion {
  uint32_t Major;
  uint32_t Minor;
};

// The server information's version: the number before the first "." and the one character
// after it. Nothing when the text cannot be read so, or cannot be read at all.
std::optional<TServerVersion> ServerVersion() {
  std::string Text;
  try {
    // GetWinVersion answers a failed reading with an empty text, which then fails the search for a
    // dot below.
    Text = Utf16ToUtf8(GetWinVersion());
  } catch (...) {
    return std::nullopt;
  }
  size_t Dot = Text.find('.');
  if (Dot == std::string::npos || Dot + 1 >= Text.size()) return std::nullopt;
  std::optional<uint32_t> Major = ReadNumber(Text.substr(0, Dot));
  // "6.3.9600" gives 6 and 3, "10.0.19045" gives 10 and 0.
  std::optional<uint32_t> Minor = ReadNumber(Text.substr(Dot + 1, 1));
  if (!Major || !Minor) return std::nullopt;
  return TServerVersion{*Major, *Minor};
}

// A version not listed here gives lumOSUnknown, which leaves the decision in GetOS to the version
// record.
TeLumOS OSFromServerInfo() {
  std::optional<TServerVersion> V = ServerVersion();
  if (!V) return lumOSUnknown;
  if (V->Major == 6 && V->Minor == 1) return lumOSWin7;
  if (V->Major == 6 && V->Minor == 2) return lumOSWin8;
  if (V->Major == 6 && V->Minor == 3) return lumOSWin81;
  if (V->Major == 10) return lumOSWin10;
  return lumOSUnknown;
}

// Windows 8 and later report themselves as 6.2 in the version record unless the program
// declares them; the server information tells the truth.
TeLumOS OSFromServerInfoAfterRecord62() {
  std::optional<TServerVersion> V = ServerVersion();
  if (!V) return lumOSUnknown;
  if (V->Major == 6) {
    if (V->Minor == 2) return lumOSWin8;
    if (V->Minor == 3) return lumOSWin81;
    // The record said at least 6.2, so a lower minor here contradicts it and neither is believed.
    return lumOSUnknown;
  }
  if (V->Major == 10) return lumOSWin10;
  // Unlike in OSFromServerInfo, a major other than 6 and 10 counts as a future version, which
  // GetOS then refines.
  return lumOSWinFuture;
}

TeLumOS OSFromRecord() {
  const TLumOSVersionInfo& R = OSVersionInfo;
  if (R.dwPlatformId == 1) {
    if (R.dwMajorVersion != 4) return lumOSUnknown;
    switch (R.dwMinorVersion) {
      case 0: return lumOSWin95;
      case 10: return lumOSWin98;
      case 90: return lumOSWinMe;
      default: return lumOSUnknown;
    }
  }
  if (R.dwPlatformId == 2) {
    switch (R.dwMajorVersion) {
      case 4: return lumOSWinNT4;
      case 5:
        switch (R.dwMinorVersion) {
          case 0: return lumOSWin2000;
          case 1: return lumOSWinXP;
          case 2: return lumOSWin2003;
          default: return lumOSWinFuture;
        }
      case 6:
        if (R.dwMinorVersion == 0) return lumOSWinVista;
        if (R.dwMinorVersion == 1) return lumOSWin7;
        // Reached for every minor from 2 up: a record of 6.2 with server information "10.0" gives
        // lumOSWin10.
        return OSFromServerInfoAfterRecord62();
      case 10: return lumOSWin10;
      default: return lumOSWinFuture;
    }
  }
  return lumOSUnknown;
}

// For a version newer than any the program knows: kernel32's product version decides whether
// it is at least Windows 10. Only a two-digit major is read ("6." is not a number).
TeLumOS RefineFutureByKernel() try {
  const std::string WowFolder = "C:\\Windows\\SysWOW64";
  // The SysWOW64 folder exists on 64-bit Windows, where it holds the 32-bit system files.
  const std::string FileName = FolderExists(WowFolder) ? WowFolder + "\\kernel32.dll"
                                                       : "C:\\Windows\\System32\\kernel32.dll";
  std::string Version = FileProductVersion(FileName);
  if (Version.size() < 2) return lumOSWinFuture;
  std::optional<uint32_t> Major = ReadNumber(Version.substr(0, 2));
  // A major above 10 also answers lumOSWin10; an unreadable one leaves the version as a future
  // one.
  return Major && *Major >= 10 ? lumOSWin10 : lumOSWinFuture;
} catch (...) {
  return lumOSWinFuture;
}

}  // namespace

// Replaces the whole set, so a callback left empty falls back to the platform. OSVersionInfo keeps
// its old values until InitializeLumGlobal runs again.
void SetLumOSReadings(TLumOSReadings NewReadings) { Readings() = std::move(NewReadings); }

void ResetLumOSReadings() { Readings() = TLumOSReadings{}; }

void InitializeLumGlobal() {
  TPlatOSVersion V = ReadVersionRecord();
  OSVersionInfo = TLumOSVersionInfo{};
  OSVersionInfo.dwOSVersionInfoSize = C_LumOSVersionInfoSize;
  OSVersionInfo.dwMajorVersion = V.Major;
  OSVersionInfo.dwMinorVersion = V.Minor;
  OSVersionInfo.dwBuildNumber = V.Build;
  OSVersionInfo.dwPlatformId = V.PlatformId;
  IsWin9x = V.PlatformId == 1;
  IsWinNT = V.PlatformId == 2;
  // The globals are already set at this point, so after the exception they hold the rejected
  // record, with both flags false.
  if (!IsWin9x && !IsWinNT) throw ELumException("OSVersionInfo.dwPlatformId is invalid");
}

std::u16string GetWinVersion() {
  try {
    return Utf8ToUtf16(ReadServerInfoVersion());
  } catch (...) {
    return {};
  }
}

TeLumOS GetOS() {
  try {
    // The comparison relies on TeLumOS being declared from oldest to newest with lumOSUnknown
    // lowest. If the record says 6.1 and the server information "10.0", lumOSWin10 wins over
    // lumOSWin7.
    TeLumOS Result = std::max(OSFromServerInfo(), OSFromRecord());
    if (Result == lumOSWinFuture) Result = RefineFutureByKernel();
    return Result;
  } catch (...) {
    return lumOSUnknown;
  }
}

bool OSNewForegroundWindowBehavior() {
  // Detection runs again on each call, as GetOS stores no result.
  TeLumOS OS = GetOS();
  // A version placed between lumOSWinXP and lumOSWinFuture in TeLumOS is included without a change
  // here.
  return OS == lumOSWin2000 || (OS >= lumOSWinXP && OS <= lumOSWinFuture);
}
