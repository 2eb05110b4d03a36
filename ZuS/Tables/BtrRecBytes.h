#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Little-endian field access of the packed catalog records. The records are written byte by
// byte, never by casting a struct, so that the stored bytes are the same on every platform:
// integers low byte first, a double as the little-endian bytes of its IEEE 754 bits, UTF-16
// text as its code units, each low byte first.
class TBtrRecBytes {
 public:
  // The most bytes one field of a variable part holds: its length is a 16-bit word.
  static constexpr size_t C_MaxFieldBytes = 0xFFFF;

  // On a little-endian machine the bytes are the value's own, copied whole: the filing packs
  // and unpacks a folder record (some thirty fields) per shortcut, and the compiler left the
  // byte loops as loops.
  static void PutU16(uint8_t* p, uint16_t v) { PutLittle(p, v); }
  static void PutU32(uint8_t* p, uint32_t v) { PutLittle(p, v); }
  static void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
  static void PutF64(uint8_t* p, double v) { PutLittle(p, std::bit_cast<uint64_t>(v)); }

  static uint16_t GetU16(const uint8_t* p) { return GetLittle<uint16_t>(p); }
  static uint32_t GetU32(const uint8_t* p) { return GetLittle<uint32_t>(p); }
  static int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
  static double GetF64(const uint8_t* p) { return std::bit_cast<double>(GetLittle<uint64_t>(p)); }

  // A UTF-16 text as its code units, low byte first, and back (an odd last byte is dropped:
  // it cannot be half a code unit of a text we wrote).
  static std::string U16ToBytes(const std::u16string& s) {
    std::string Bytes(s.size() * 2, '\0');
    for (size_t i = 0; i < s.size(); ++i) {
      Bytes[2 * i] = static_cast<char>(s[i] & 0xFF);
      Bytes[2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
    return Bytes;
  }
  static std::u16string BytesToU16(const uint8_t* p, size_t Length) {
    std::u16string s(Length / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
  }

  // For the tables that cut a text rather than refuse it: a cut text is better than a length
  // that wraps and damages the whole record. A text is cut at a whole character, so that
  // what is stored is still a sound text: a UTF-16 text never ends in the first half of a
  // surrogate pair, a UTF-8 text never in part of a sequence. Cut the plain text, before it
  // is scrambled: the scrambled units no longer show where a character begins.
  //
  // A UTF-16 text cut to the code units one field holds (32,767).
  static std::u16string CutU16ToField(const std::u16string& s) {
    const size_t Room = C_MaxFieldBytes / 2;
    if (s.size() <= Room) return s;
    size_t Length = Room;
    if (s[Length - 1] >= 0xD800 && s[Length - 1] <= 0xDBFF) --Length;
    return s.substr(0, Length);
  }
  // A UTF-8 text cut to the bytes one field holds (65,535). Bytes that are no UTF-8 are cut
  // where the room ends.
  static std::string CutUtf8ToField(const std::string& s) {
    if (s.size() <= C_MaxFieldBytes) return s;
    size_t Length = C_MaxFieldBytes;
    // s[Length] is the first byte left out. When it continues a sequence, the sequence's lead
    // byte and the bytes after it go too (a sequence has at most 3 continuation bytes).
    if (IsUtf8Continuation(s[Length])) {
      size_t Lead = Length - 1;
      while (Lead > 0 && Length - Lead < 3 && IsUtf8Continuation(s[Lead])) --Lead;
      if (!IsUtf8Continuation(s[Lead])) Length = Lead;
    }
    return s.substr(0, Length);
  }
  // Bytes that are no text (entry ids, lists of ids) cut to what one field holds, at a whole
  // multiple of Unit bytes (a list of 32-bit ids keeps whole ids).
  static std::string CutToField(const std::string& s, size_t Unit = 1) {
    if (s.size() <= C_MaxFieldBytes) return s;
    return s.substr(0, C_MaxFieldBytes - C_MaxFieldBytes % Unit);
  }

  static bool IsUtf8Continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

  // The bytes of a split field as an 8-bit text (an empty field may have no pointer).
  static std::string FieldToString(const uint8_t* p, size_t Length) {
    return Length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p), Length);
  }

 private:
  template <typename T>
  static void PutLittle(uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &v, sizeof(T));
    } else {
      for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  template <typename T>
  static T GetLittle(const uint8_t* p) {
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, p, sizeof(T));
    } else {
      for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
    }
    return v;
  }
};
