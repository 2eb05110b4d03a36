#pragma once
// The input of FuzzRorRequest: record calls one after another, each
//   operation code (2 bytes, little-endian), key number (1), data length as sent (4, signed,
//   little-endian: it may claim more than the bytes that follow, as a faulty caller's does),
//   key length (1) and the key buffer's bytes, data byte count (2, little-endian) and the data
//   buffer's bytes.
// Shared by the target and the seed writer, so that the seeds are read as they were meant.
#include <cstdint>
#include <string>

inline std::string FuzzRorCall(uint16_t Op, uint8_t KeyNumber, int32_t DataLength, const std::string& Key,
                               const std::string& Data) {
  std::string Out;
  auto U16 = [&](uint16_t V) {
    Out.push_back(char(V & 0xFF));
    Out.push_back(char(V >> 8));
  };
  U16(Op);
  Out.push_back(char(KeyNumber));
  for (int I = 0; I < 4; ++I) Out.push_back(char(uint32_t(DataLength) >> (8 * I)));
  Out.push_back(char(Key.size()));
  Out += Key.substr(0, 255);
  U16(uint16_t(Data.size()));
  Out += Data.substr(0, 65535);
  return Out;
}
