/*
 * Reads and writes note files, a fixed 32-byte header followed directly by the text. ToBytes and
 * FromBytes are mirror images and must change together, as the format has no version to tell
 * layouts apart. MySave writes and flushes a side file and then renames it; the two loaders share
 * FromBytes, so short files are read alike.
 */
#include "ZuD/ZuDNoteFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

// Bytes 0-1 hold Width, 2-3 Height, 4-7 Color, 8 WordWrap and 9-31 Dummy. Shifting byte by byte
// keeps the layout free of struct padding and host byte order: a Width of 640 (0x0280) is stored
// as 80 02.
std::string TNoteProperties::ToBytes() const {
  std::string B(C_ByteSize, '\0');
  B[0] = static_cast<char>(Width & 0xFF);
  B[1] = static_cast<char>(Width >> 8);
  B[2] = static_cast<char>(Height & 0xFF);
  B[3] = static_cast<char>(Height >> 8);
  const uint32_t C = static_cast<uint32_t>(Color);
  for (int I = 0; I < 4; ++I) B[4 + I] = static_cast<char>((C >> (8 * I)) & 0xFF);
  B[8] = static_cast<char>(WordWrap);
  for (size_t I = 0; I < Dummy.size(); ++I) B[9 + I] = static_cast<char>(Dummy[I]);
  return B;
}

TNoteProperties TNoteProperties::FromBytes(std::string_view Bytes) {
  uint8_t B[C_ByteSize] = {};
  for (size_t I = 0; I < C_ByteSize && I < Bytes.size(); ++I) B[I] = static_cast<uint8_t>(Bytes[I]);
  TNoteProperties P;
  P.Width = static_cast<uint16_t>(B[0] | B[1] << 8);
  P.Height = static_cast<uint16_t>(B[2] | B[3] << 8);
  // The casts to uint32_t matter for the top byte: a uint8_t would be promoted to signed int, and
  // a value of 0x80 or more shifted by 24 would not fit there.
  P.Color = static_cast<int32_t>(static_cast<uint32_t>(B[4]) | static_cast<uint32_t>(B[5]) << 8 |
                                 static_cast<uint32_t>(B[6]) << 16 | static_cast<uint32_t>(B[7]) << 24);
  P.WordWrap = B[8];
  for (size_t I = 0; I < P.Dummy.size(); ++I) P.Dummy[I] = B[9 + I];
  return P;
}

// Swaps the red and blue bytes and drops the top one: 0x00FF8000 becomes 0x000080FF.
// NoteColorToRgb does the same swap back.
int32_t NoteColorFromRgb(uint32_t Rgb) {
  return static_cast<int32_t>(((Rgb >> 16) & 0xFF) | (Rgb & 0xFF00) | ((Rgb & 0xFF) << 16));
}

uint32_t NoteColorToRgb(int32_t Color) {
  const uint32_t C = static_cast<uint32_t>(Color);
  return ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF);
}

namespace {

std::string ErrnoText(const char* What, const std::string& File) {
  return std::string(What) + " \"" + File + "\": " + std::strerror(errno);
}

}  // namespace

std::string MySave(const std::string& FileName, std::string_view Text, const TNoteProperties& Properties) {
  // Built whole in memory first: header and text go to disk in one piece.
  std::string Bytes = Properties.ToBytes();
  Bytes.append(Text);
  // Not ".temp": that name is the set-aside note of a moved message, which DeleteTempNotes
  // removes at close.
  const std::string Temp = FileName + ".saving";
  const int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) return ErrnoText("Cannot create", Temp);
  size_t Done = 0;
  // write may take only part of the buffer, so Done moves on by what was accepted. A call
  // interrupted by a signal is simply repeated.
  while (Done < Bytes.size()) {
    const ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      // The text is made before close and unlink, which may change errno.
      const std::string Error = ErrnoText("Cannot write", Temp);
      ::close(Fd);
      ::unlink(Temp.c_str());
      return Error;
    }
    Done += static_cast<size_t>(N);
  }
  if (::fsync(Fd) != 0 || ::close(Fd) != 0) {
    const std::string Error = ErrnoText("Cannot write", Temp);
    ::unlink(Temp.c_str());
    return Error;
  }
  // Until here FileName still names the old note. Both names are in the same folder, so the rename
  // replaces it in one step.
  if (::rename(Temp.c_str(), FileName.c_str()) != 0) {
    const std::string Error = ErrnoText("Cannot replace", FileName);
    ::unlink(Temp.c_str());
    return Error;
  }
  return {};
}

bool MyLoad(const std::string& FileName, std::string& Text, TNoteProperties& Properties) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) return false;
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) return false;
  Properties = TNoteProperties::FromBytes(Bytes);
  // The size test also keeps substr from throwing on a file shorter than the header. A 40-byte
  // file gives 8 bytes of text; 32 bytes or fewer give none.
  Text = Bytes.size() > TNoteProperties::C_ByteSize ? Bytes.substr(TNoteProperties::C_ByteSize) : std::string();
  return true;
}

bool MyLoadProperties(const std::string& FileName, TNoteProperties& Properties) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) return false;
  char B[TNoteProperties::C_ByteSize] = {};
  In.read(B, sizeof B);
  // A short file puts the stream in a failed state, but gcount still tells how many bytes arrived,
  // and FromBytes takes the rest as zero.
  Properties = TNoteProperties::FromBytes(std::string_view(B, static_cast<size_t>(In.gcount())));
  return true;
}
