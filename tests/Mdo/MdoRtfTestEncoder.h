/*
 * Turns plain RTF into the compressed and the stored form, so that tests can make input for a
 * reader of either. Both start with four little-endian numbers, 16 bytes in all, followed by the
 * data. The compressor keeps prologue and text in one string and searches it for repeats; a
 * position there becomes a ring position modulo 4096. Its data comes in groups of a control byte
 * and up to eight items, each a literal byte or a two-byte reference.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Mdo/MdoCompressedRtf.h"

// A small compressed-RTF writer for tests and fuzz seeds: greedy matches against the ring
// dictionary (the prologue, then the text so far), an end mark, and the header with sizes and
// checksum. Slow and simple; the program itself never writes the form.
inline std::string CompressRtfForTest(std::string_view Rtf) {
  const std::string S = std::string(RtfCompressedPrologue) + std::string(Rtf);
  // Maps each pair of bytes to the positions where it occurs, in rising order, so that the newest
  // are tried first from the back.
  std::unordered_map<uint16_t, std::vector<size_t>> Chains;
  auto Key = [&](size_t P) { return static_cast<uint16_t>(static_cast<uint8_t>(S[P]) << 8 | static_cast<uint8_t>(S[P + 1])); };
  size_t Cur = RtfCompressedPrologue.size();
  for (size_t P = 0; P + 1 < Cur; ++P) Chains[Key(P)].push_back(P);
  std::string Data;
  auto PutLe32 = [](std::string& Out, uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<char>((V >> (8 * I)) & 0xFF));
  };
  bool Ended = false;
  while (!Ended) {
    // An index and not a pointer, as Data grows before the control byte is filled in. Bit 0
    // belongs to the first item, and a set bit means a reference.
    const size_t ControlAt = Data.size();
    Data.push_back(0);
    uint8_t Control = 0;
    for (int Bit = 0; Bit < 8 && !Ended; ++Bit) {
      if (Cur >= S.size()) {
        // The end mark: a reference to the write position.
        Control |= static_cast<uint8_t>(1u << Bit);
        // A real reference lies 2 to 4095 bytes back, so it never equals the write position and
        // the mark stays unambiguous. Empty input gives just a control byte of 1 and this token.
        const uint16_t Token = static_cast<uint16_t>((Cur % 4096) << 4);
        Data.push_back(static_cast<char>(Token >> 8));
        Data.push_back(static_cast<char>(Token & 0xFF));
        Ended = true;
        break;
      }
      size_t BestLen = 0, BestPos = 0;
      // Key reads two bytes, so the last byte of the text goes out as a literal.
      if (Cur + 1 < S.size()) {
        const auto It = Chains.find(Key(Cur));
        if (It != Chains.end()) {
          const std::vector<size_t>& Chain = It->second;
          size_t Tried = 0;
          for (auto R = Chain.rbegin(); R != Chain.rend() && Tried < 64; ++R, ++Tried) {
            const size_t A = *R;
            if (A + 4095 < Cur) break;
            // A match may run past Cur into the text it is producing, so a reader has to copy byte
            // by byte. The limit of 17 is the longest length that fits in four bits after
            // subtracting 2.
            size_t L = 0;
            while (L < 17 && Cur + L < S.size() && S[A + L] == S[Cur + L]) ++L;
            if (L > BestLen) {
              BestLen = L;
              BestPos = A;
            }
          }
        }
      }
      size_t Step = 1;
      if (BestLen >= 2) {
        Control |= static_cast<uint8_t>(1u << Bit);
        // Twelve bits of position and four of length less 2, high byte first: position 5 with
        // length 4 gives 0x0052.
        const uint16_t Token = static_cast<uint16_t>((BestPos % 4096) << 4 | (BestLen - 2));
        Data.push_back(static_cast<char>(Token >> 8));
        Data.push_back(static_cast<char>(Token & 0xFF));
        Step = BestLen;
      } else {
        Data.push_back(S[Cur]);
      }
      // A pair is entered only when its second byte is consumed, which also covers the pair across
      // the end of the prologue.
      for (size_t K = 0; K < Step; ++K, ++Cur)
        if (Cur >= 1) Chains[Key(Cur - 1)].push_back(Cur - 1);
    }
    Data[ControlAt] = static_cast<char>(Control);
  }
  std::string Out;
  // The first size counts what follows it: the data and the three remaining header fields of 4
  // bytes.
  PutLe32(Out, static_cast<uint32_t>(Data.size() + 12));
  PutLe32(Out, static_cast<uint32_t>(Rtf.size()));
  PutLe32(Out, RtfCompressedMagic);
  PutLe32(Out, RtfCompressedCrc(Data));
  return Out + Data;
}

// The stored ("MELA") form of Rtf.
inline std::string StoreRtfUncompressedForTest(std::string_view Rtf) {
  // The same header with a checksum of 0 and the text unchanged: 5 bytes of RTF give the sizes 17
  // and 5.
  std::string Out;
  auto PutLe32 = [&](uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(static_cast<char>((V >> (8 * I)) & 0xFF));
  };
  PutLe32(static_cast<uint32_t>(Rtf.size() + 12));
  PutLe32(static_cast<uint32_t>(Rtf.size()));
  PutLe32(RtfUncompressedMagic);
  PutLe32(0);
  return Out + std::string(Rtf);
}
