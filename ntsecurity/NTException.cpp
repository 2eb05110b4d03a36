/*
 * Keeps one error code per thread and turns codes into message texts and exceptions. Code that
 * fails stores its reason with NTSetLastError; CreateException and RaiseLastOSError later read it
 * on the same thread, the first throwing ENTException with the code, the second a plain Exception
 * that has the code only in its text. Raising leaves the stored code in place.
 */
#include "ntsecurity/NTException.h"

#include <cerrno>
#include <cstring>

namespace {
thread_local uint32_t GLastError = 0;

std::string SystemText(uint32_t Code) {
  char Buffer[256] = {};
  // The GNU strerror_r answers its own text pointer, which may not be the buffer.
  const char* Text = strerror_r(static_cast<int>(Code), Buffer, sizeof Buffer);
  return Text ? Text : "";
}
}  // namespace

uint32_t NTGetLastError() { return GLastError; }
void NTSetLastError(uint32_t Code) { GLastError = Code; }

std::string GetLastErrorString(uint32_t Code) {
  return std::to_string(Code) + ": " + SystemText(Code);
}

void RaiseException(const std::string& Text, uint32_t Code) { throw ENTException(Text, Code); }

void CreateException() {
  const uint32_t Code = NTGetLastError();
  if (Code != 0) RaiseException(GetLastErrorString(Code), Code);
}

std::string GetNetApiErrorString(uint32_t Code) { return GetLastErrorString(Code); }

void CreateNetApiException(uint32_t Code) {
  if (Code != 0) RaiseException(GetNetApiErrorString(Code), Code);
}

void CreateLsaApiException(uint32_t Code) {
  if (Code != 0) RaiseException(GetLastErrorString(Code), Code);
}

void RaiseNotSupported() {
  // Stored before the throw, so a handler finds the same code in NTGetLastError as in the
  // exception.
  NTSetLastError(EOPNOTSUPP);
  RaiseException(GetLastErrorString(EOPNOTSUPP), EOPNOTSUPP);
}

void GetPlatformVersion(uint32_t& PlatformId, uint32_t& Major, uint32_t& Minor) {
  PlatformId = 2;  // the NT family
  Major = 10;
  Minor = 0;
}

bool IsWindowsNt() {
  uint32_t Id, Major, Minor;
  GetPlatformVersion(Id, Major, Minor);
  return Id == 2;
}

bool IsWindows2000orHigher() {
  uint32_t Id, Major, Minor;
  GetPlatformVersion(Id, Major, Minor);
  // With the fixed version 10.0 this holds (10 > 4), while IsWindows2000 answers false because it
  // wants major 5 exactly.
  return Id == 2 && Major > 4;
}

bool IsWindows2000() {
  uint32_t Id, Major, Minor;
  GetPlatformVersion(Id, Major, Minor);
  return Id == 2 && Major == 5;
}

void RaiseLastOSError() {
  const uint32_t Code = NTGetLastError();
  if (Code != 0) throw Exception("System error " + std::to_string(Code) + ": " + SystemText(Code));
}
