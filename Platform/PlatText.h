#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the stand-ins' file formats (registry roots, INI files) and
// name encodings. Byte-oriented: the Platform folder may not use ICU, and nothing here needs
// more than telling well-formed UTF-8 from other bytes.
class TPlatText {
 public:
  // ASCII letters compare without case; every other byte exactly.
  static bool SameIgnoringCase(std::string_view A, std::string_view B);
  // Without leading and trailing blanks, tabs and carriage returns.
  static std::string_view Trim(std::string_view S);

  // Length of the well-formed UTF-8 sequence at S[I] (1 to 4), or 0 when the bytes there are
  // not one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
  static size_t Utf8SequenceLength(std::string_view S, size_t I);
  // UTF-16 code units of S; a byte that is not well-formed UTF-8 counts as one unit (it would
  // become one replacement character).
  static size_t Utf16Length(std::string_view S);

  // S between double quotes, with "\" escapes: \\ \" \n \r \t, and \xHH for other control
  // bytes and for bytes that are not well-formed UTF-8. Other UTF-8 text stays as it is.
  static std::string Quote(std::string_view S);
  // Reads a quoted text written by Quote at S[Pos] (which must be the opening quote) and sets
  // Pos behind the closing quote. False on a missing quote, a bad or unknown escape.
  static bool Unquote(std::string_view S, size_t& Pos, std::string& Out);

  // %XX for "%", for the bytes in Extra, for control bytes and for bytes that are not
  // well-formed UTF-8; everything else as it is.
  static std::string PercentEncode(std::string_view S, std::string_view Extra);
  // The reverse; false on a "%" not followed by two hexadecimal digits.
  static bool PercentDecode(std::string_view S, std::string& Out);

  // Only decimal digits, at least one; false when the number does not fit 64 bits.
  static bool ParseDecimal(std::string_view S, uint64_t& Out);
  // Pairs of hexadecimal digits (either case); false on an odd count or another character.
  static bool ParseHex(std::string_view S, std::vector<uint8_t>& Out);
};
