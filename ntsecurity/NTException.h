#pragma once
#include <cstdint>
#include <string>

#include "Lum/LumException.h"

// The one exception of the access-control units. Its message is the decimal error code, ": "
// and the system's text for it (strerror), or one of the units' own texts; ErrorCode keeps the
// code: an errno value, 0 for a library function that could not be bound, and 0xFFFFFFFF for
// the units' own argument errors ("Invalid AceType parameter").
class ENTException : public Exception {
 public:
  ENTException(const std::string& Message, uint32_t ErrorCode)
      : Exception(Message), FErrorCode(ErrorCode) {}
  const char* ClassName() const override { return "ENTException"; }
  uint32_t ErrorCode() const { return FErrorCode; }

  uint32_t FErrorCode;
};

// The error code of the last failing call of these units, per thread: the stand-in of the
// system's last error. Failing look-ups leave their reason here for the caller to raise.
uint32_t NTGetLastError();
void NTSetLastError(uint32_t Code);

// The decimal code, ": " and the system's text for it.
std::string GetLastErrorString(uint32_t Code);
// Raises ENTException with the text and the code.
[[noreturn]] void RaiseException(const std::string& Text, uint32_t Code);
// Raises the last error as ENTException; nothing when it is 0 (the caller goes on).
void CreateException();
// Raises ENTException(GetLastErrorString(Code), Code); nothing for 0. The network and policy
// results of the design share the system's error texts here: no call on this platform yields
// a network-management code, so those get the system's text like any other.
void CreateNetApiException(uint32_t Code);
void CreateLsaApiException(uint32_t Code);
std::string GetNetApiErrorString(uint32_t Code);
// Raises ENTException with the system's text for "operation not supported": the answer of the
// domain, controller, policy, remote-machine and audit operations, which a machine without a
// Windows domain does not have.
[[noreturn]] void RaiseNotSupported();

// The subsystem's own argument error.
constexpr uint32_t C_NTInvalidParameterCode = 0xFFFFFFFFu;
constexpr char C_InvalidAceType[] = "Invalid AceType parameter";

// ---- Platform version (the stand-in reports NT 10.0) ------------------------------------------

void GetPlatformVersion(uint32_t& PlatformId, uint32_t& Major, uint32_t& Minor);
bool IsWindowsNt();
bool IsWindows2000orHigher();
bool IsWindows2000();
// Raises a plain Exception "System error <code>: <text>" for the last error; nothing for 0.
void RaiseLastOSError();
