#pragma once
#include <array>
#include <cstdint>

// The word-index types that the rows of the word tables carry. They are kept here, below the
// record engine and the word index, so that the row objects of the catalog tables can hold
// them and the word index uses the same types.

// The tier of a word's posting slots; a word's tier only ever rises.
enum TeSeSlotType : uint8_t { seSlot1, seSlot2, seSlot3 };

// A word's key: 8 UTF-16 code units (16 bytes), zero-padded.
struct TrSeWordKey {
  std::array<char16_t, 8> Word{};
  friend bool operator==(const TrSeWordKey&, const TrSeWordKey&) = default;
};

// The UTF-8 form of a short word: 8 bytes, zero-padded.
struct TrSeWordKeyUtf8 {
  std::array<uint8_t, 8> Word{};
  friend bool operator==(const TrSeWordKeyUtf8&, const TrSeWordKeyUtf8&) = default;
};

// The posting bytes a word record holds inline.
struct TrSeWordDataBytes {
  std::array<uint8_t, 6> Bytes{};
  friend bool operator==(const TrSeWordDataBytes&, const TrSeWordDataBytes&) = default;
};

// The postings of one slot: BytesUsed of the Bytes are in use (1008 bytes in all).
struct TrSeSlotData {
  uint16_t BytesUsed = 0;
  std::array<uint8_t, 1006> Bytes{};
  friend bool operator==(const TrSeSlotData&, const TrSeSlotData&) = default;
};
