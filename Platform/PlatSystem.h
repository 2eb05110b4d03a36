#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the program asks of the operating system about itself.
struct TPlatOSVersion {
  uint32_t PlatformId = 2;  // 2 = the NT family, so the code takes its modern paths
  uint32_t Major = 10;
  uint32_t Minor = 0;
  uint32_t Build = 0;       // the kernel's release, as far as it reads as a number
  std::string KernelRelease;  // uname's release and version, for reports
};

class TPlatSystem {
 public:
  // The computer's name (gethostname), cut at the first ".".
  static std::string HostName();
  // The stand-in reports NT 10.0 (see TPlatOSVersion).
  static TPlatOSVersion OSVersion();
  // The version the network server information reports: "10.0.2" on this platform.
  static std::string ServerInfoVersion();
  // The login name of the current user.
  static std::string UserName();
  static uint32_t ProcessId();
};
