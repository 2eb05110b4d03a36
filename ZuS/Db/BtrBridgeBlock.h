#pragma once
// The request block that the program and the bridge program RORarido exchange for one record
// call, and the names both sides derive from the bridge identity. Header only: the bridge
// program includes it too, so that the two sides can never disagree about an offset.
//
// The block (15,414 bytes, little-endian, packed) lies at the start of an 18,000-byte shared
// memory object:
//   0       2      OpCode (unsigned), the operation code with any lock bias
//   2       129    the position block (the program takes the first 128 bytes back)
//   131     15,001 the data buffer
//   15,132  4      the data length (signed): sent, and returned
//   15,136  256    the key buffer (the program takes the first 255 bytes back)
//   15,392  1      the key length, always 255
//   15,393  1      the key number (a signed byte: 254 is -2)
//   15,394  16     the client identity, replaced by the bridge's answer
//   15,410  4      the status (signed); the program writes 990, so a call nobody carried out
//                  reads back as "bridge not answering"

#include <cstdint>
#include <cstring>
#include <string>

inline constexpr size_t C_BtrBlockOpCode = 0;
inline constexpr size_t C_BtrBlockPositionBlock = 2;
inline constexpr size_t C_BtrBlockData = 131;
inline constexpr size_t C_BtrBlockDataLength = 15132;
inline constexpr size_t C_BtrBlockKeyBuffer = 15136;
inline constexpr size_t C_BtrBlockKeyLength = 15392;
inline constexpr size_t C_BtrBlockKeyNumber = 15393;
inline constexpr size_t C_BtrBlockClientId = 15394;
inline constexpr size_t C_BtrBlockReturned = 15410;
inline constexpr size_t C_BtrBlockSize = 15414;

inline constexpr size_t C_BtrPositionBlockSize = 129;
inline constexpr size_t C_BtrPositionBlockReturned = 128;
inline constexpr size_t C_BtrKeyBufferSize = 256;
inline constexpr size_t C_BtrKeyBufferReturned = 255;
inline constexpr size_t C_BtrClientIdSize = 16;
inline constexpr int32_t C_BtrMaxDataLength = 15001;  // the data buffer of the block
inline constexpr size_t ValueMemMapSize = 18000;

// Status of a call that the bridge never carried out.
inline constexpr int32_t C_BtrBridgeNotAnswering = 990;

// The messages, as requests on the bridge's socket. A request is three little-endian 32-bit
// numbers (message, wParam, lParam). A sent message is answered with one little-endian 32-bit
// result once it has been carried out; a posted one is not answered.
inline constexpr uint32_t WM_TO_32BIT = 0x8864;
inline constexpr uint32_t WM_TO_32BIT_LoadDLL = 0x8865;
inline constexpr uint32_t WM_TO_32BIT_UnLoadDLL = 0x8866;
inline constexpr uint32_t WM_CLOSE = 0x0010;

// The names of one bridge. The shared memory names are POSIX shm names (a leading "/"); the
// socket lives in the user's private runtime folder.
inline std::string BtrBridgeMutexName(const std::string& Identity) {
  return "/RQBVMemBridgeMUTEX1-" + Identity;
}
inline std::string BtrBridgeMapName(const std::string& Identity) {
  return "/RQBVMemBridgeMAP1-" + Identity;
}
inline constexpr char C_BtrBridgeSocketPrefix[] = "RORarido-";
inline std::string BtrBridgeSocketName(const std::string& Identity) {
  return C_BtrBridgeSocketPrefix + Identity;
}

inline void BtrPutU16(uint8_t* P, uint16_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
}
inline uint16_t BtrGetU16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
inline void BtrPutI32(uint8_t* P, int32_t V) {
  uint32_t U = uint32_t(V);
  for (int I = 0; I < 4; ++I) P[I] = uint8_t(U >> (8 * I));
}
inline int32_t BtrGetI32(const uint8_t* P) {
  uint32_t U = 0;
  for (int I = 0; I < 4; ++I) U |= uint32_t(P[I]) << (8 * I);
  return int32_t(U);
}
