/*
 * Computes MD5 digests of data handed over in pieces of any size. InitMD5 loads the start state,
 * UpdateMD5 runs each full 64-byte block through Transform and keeps the remainder in the
 * context's buffer, and FinalizeMD5 pads that remainder and turns the state into bytes. HashMD5
 * runs the three steps over one memory range. A context must pass through InitMD5 before its first
 * update, and again after FinalizeMD5, which leaves it all zero rather than in the start state.
 */
#include "Prj/VobRoServer/MD5.h"

#include <cstring>

namespace {

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The per-step shifts and the sine-derived constants of RFC 1321, section 3.4.
constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Mixes one block into State; Block must have 64 readable bytes. The words are assembled byte by
// byte, low byte first, so the result depends on neither the host's byte order nor the alignment
// of Block.
void Transform(std::array<uint32_t, 4>& State, const uint8_t* Block) {
  uint32_t M[16];
  for (int i = 0; i < 16; ++i)
    M[i] = uint32_t(Block[i * 4]) | (uint32_t(Block[i * 4 + 1]) << 8) |
           (uint32_t(Block[i * 4 + 2]) << 16) | (uint32_t(Block[i * 4 + 3]) << 24);
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is saved first because d, c and b are overwritten in turn; the sum for b still
    // needs the old a, which is therefore replaced last.
    uint32_t Next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + K[i] + M[g], S[i]);
    a = Next;
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
}

}  // namespace

void InitMD5(TMD5Context& Context) {
  Context.Count = {0, 0};
  Context.State = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  Context.Buffer.fill(0);
}

void UpdateMD5(TMD5Context& Context, const void* Data, size_t Length) {
  const auto* In = static_cast<const uint8_t*>(Data);
  // Bytes already waiting in the buffer: after 70 bytes the count is 560 bits, 560 >> 3 = 70, and
  // 70 & 63 = 6.
  size_t Index = (Context.Count[0] >> 3) & 0x3F;
  // The bit count is 64 bits wide, kept as two words.
  uint64_t Bits = (uint64_t(Context.Count[1]) << 32 | Context.Count[0]) + (uint64_t(Length) << 3);
  Context.Count[0] = uint32_t(Bits);
  Context.Count[1] = uint32_t(Bits >> 32);
  size_t PartLen = 64 - Index;
  size_t i = 0;
  // With 60 bytes waiting and 70 arriving, 4 complete the buffer, 64 are transformed straight from
  // the input, and the last 2 start the buffer anew.
  if (Length >= PartLen) {
    std::memcpy(&Context.Buffer[Index], In, PartLen);
    Transform(Context.State, Context.Buffer.data());
    for (i = PartLen; i + 63 < Length; i += 64) Transform(Context.State, In + i);
    Index = 0;
  }
  if (Length > i) std::memcpy(&Context.Buffer[Index], In + i, Length - i);
}

TMD5Digest FinalizeMD5(TMD5Context& Context) {
  // The length is captured before padding, because the UpdateMD5 calls below raise the count too.
  uint8_t Bits[8];
  for (int i = 0; i < 4; ++i) {
    Bits[i] = uint8_t(Context.Count[0] >> (8 * i));
    Bits[i + 4] = uint8_t(Context.Count[1] >> (8 * i));
  }
  size_t Index = (Context.Count[0] >> 3) & 0x3F;
  // Padding must end 8 bytes short of a block: 55 waiting bytes take 1, 56 take 64, which is the
  // most Padding can supply.
  size_t PadLen = Index < 56 ? 56 - Index : 120 - Index;
  static const uint8_t Padding[64] = {0x80};
  UpdateMD5(Context, Padding, PadLen);
  // These 8 bytes fill the block exactly, so this call runs the last Transform.
  UpdateMD5(Context, Bits, 8);
  TMD5Digest Digest;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) Digest[i * 4 + j] = uint8_t(Context.State[i] >> (8 * j));
  Context = TMD5Context{};
  return Digest;
}

TMD5Digest HashMD5(const void* Data, size_t Length) {
  TMD5Context Context;
  InitMD5(Context);
  UpdateMD5(Context, Data, Length);
  return FinalizeMD5(Context);
}

std::string MD5DigestToHex(const TMD5Digest& Digest) {
  static const char Hex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : Digest) {
    s += Hex[b >> 4];
    s += Hex[b & 15];
  }
  return s;
}
