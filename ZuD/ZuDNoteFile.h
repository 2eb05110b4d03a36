#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A message note file: the 32-byte header TNoteProperties, then the note's text as RTF.
// The header is little-endian and has no signature, version or length field; the catalog's
// other readers (the message list's note column, synchronisation) only test that the file
// exists, so its layout is the one the editor writes. Qt-free.
struct TNoteProperties {
  uint16_t Width = 0;   // the editor frame's width when last saved; 0: no size recorded
  uint16_t Height = 0;  // its height; 0: no size recorded
  int32_t Color = 0;    // background as a Windows colour value: red in the low byte, then green, blue
  uint8_t WordWrap = 0;
  std::array<uint8_t, 23> Dummy{};  // spare: zero in a new note, carried over on a rewrite

  static constexpr size_t C_ByteSize = 32;
  std::string ToBytes() const;
  // Reads the first 32 bytes (missing bytes read as zero).
  static TNoteProperties FromBytes(std::string_view Bytes);
};

// Windows colour value <-> 0x00RRGGBB.
int32_t NoteColorFromRgb(uint32_t Rgb);
uint32_t NoteColorToRgb(int32_t Color);

// Writes header and text to a temporary file beside FileName and renames it over FileName,
// so that a failed write leaves the old note whole and no cut file is ever seen under the
// note's name. Returns an empty string on success, else the reason (nothing is left behind).
std::string MySave(const std::string& FileName, std::string_view Text, const TNoteProperties& Properties);
// Reads the whole file: the first 32 bytes into Properties, the rest into Text. False when the
// file cannot be read (Text and Properties then untouched).
bool MyLoad(const std::string& FileName, std::string& Text, TNoteProperties& Properties);
// Reads only the header when the file exists; else leaves Properties as they were.
bool MyLoadProperties(const std::string& FileName, TNoteProperties& Properties);
