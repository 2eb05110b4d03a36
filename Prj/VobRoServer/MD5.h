#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The MD5 message digest of RFC 1321, on our own so that the web-service client needs no
// crypto library for the one value it signs its reports with.

// The running state: the bit count (low word first), the four state words and the block
// buffer being filled (88 bytes in all, as the design lays it out).
struct TMD5Context {
  std::array<uint32_t, 2> Count{};
  std::array<uint32_t, 4> State{};
  std::array<uint8_t, 64> Buffer{};
};

using TMD5Digest = std::array<uint8_t, 16>;

void InitMD5(TMD5Context& Context);
void UpdateMD5(TMD5Context& Context, const void* Data, size_t Length);
// Pads, appends the bit count and returns the digest; the context is wiped afterwards.
TMD5Digest FinalizeMD5(TMD5Context& Context);
TMD5Digest HashMD5(const void* Data, size_t Length);

// The digest as 32 lower-case hexadecimal digits (for logs and tests).
std::string MD5DigestToHex(const TMD5Digest& Digest);
