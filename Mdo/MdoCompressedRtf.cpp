/*
 * Turns a stored compressed-RTF value into plain RTF. WrapCompressedRTFStream reads the whole
 * stream into memory, DecompressRtf checks the header and, for the compressed form, the checksum,
 * and Decode then expands the data. Nothing is decoded lazily: the caller gets a finished
 * in-memory stream or an error and a null stream.
 */
#include "Mdo/MdoCompressedRtf.h"

#include <algorithm>
#include <array>

namespace {

constexpr size_t HeaderSize = 16;
constexpr size_t DictionarySize = 4096;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t C = I;
    // One step per bit, lowest first. For I = 128, seven plain shifts leave 1, and the eighth
    // gives 0xEDB88320.
    for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    Table[I] = C;
  }
  return Table;
}
constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

// The caller ensures that four bytes exist at At. Going through uint8_t keeps bytes of 0x80 and
// above from sign-extending into the higher bits.
uint32_t ReadLe32(std::string_view S, size_t At) {
  return static_cast<uint32_t>(static_cast<uint8_t>(S[At])) |
         static_cast<uint32_t>(static_cast<uint8_t>(S[At + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(S[At + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(S[At + 3])) << 24;
}

// Decodes LZFu data into at most RawSize bytes.
void Decode(std::string_view Data, size_t RawSize, std::string& Rtf) {
  // Zero-filled, so a reference to a position not yet written yields NUL bytes rather than
  // indeterminate ones.
  std::array<char, DictionarySize> Dictionary{};
  std::copy(RtfCompressedPrologue.begin(), RtfCompressedPrologue.end(), Dictionary.begin());
  // Writing goes on right after the prologue, so references can reach it from the first item on.
  size_t WritePos = RtfCompressedPrologue.size();
  // Each two input bytes give at most 17 output bytes: a hostile size cannot make us reserve
  // more than the data could ever fill.
  Rtf.reserve(std::min<size_t>(RawSize, Data.size() * 9 + 16));
  size_t In = 0;
  while (In < Data.size() && Rtf.size() < RawSize) {
    const uint8_t Control = static_cast<uint8_t>(Data[In++]);
    for (int Bit = 0; Bit < 8 && Rtf.size() < RawSize; ++Bit) {
      if (In >= Data.size()) return;
      if ((Control & (1u << Bit)) == 0) {
        const char C = Data[In++];
        Rtf.push_back(C);
        Dictionary[WritePos] = C;
        WritePos = (WritePos + 1) % DictionarySize;
        continue;
      }
      if (In + 1 >= Data.size()) return;
      // The bytes 00 04 give offset 0 and length 4 + 2 = 6, which copies "{\rtf1" from the
      // prologue.
      const uint32_t Token = static_cast<uint32_t>(static_cast<uint8_t>(Data[In])) << 8 |
                             static_cast<uint8_t>(Data[In + 1]);
      In += 2;
      size_t ReadPos = Token >> 4;
      if (ReadPos == WritePos) return;  // the end mark
      // Lengths run from 2 to 17.
      const size_t Length = (Token & 0xF) + 2;
      // Byte by byte: a reference may overlap the bytes it is writing.
      for (size_t K = 0; K < Length && Rtf.size() < RawSize; ++K) {
        // With ReadPos one behind WritePos, each byte read is the one just written, so a length of
        // 5 repeats the last byte five times.
        const char C = Dictionary[ReadPos];
        Rtf.push_back(C);
        Dictionary[WritePos] = C;
        ReadPos = (ReadPos + 1) % DictionarySize;
        WritePos = (WritePos + 1) % DictionarySize;
      }
    }
  }
}

}  // namespace

// Starts at 0, unlike TMdoBody::IndexCrcOf, which starts at 0xFFFFFFFF; the two are not
// interchangeable.
uint32_t RtfCompressedCrc(std::string_view Bytes) {
  uint32_t Crc = 0;
  for (char C : Bytes) Crc = CrcTable[(Crc ^ static_cast<uint8_t>(C)) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

HRESULT DecompressRtf(std::string_view Compressed, std::string& Rtf) {
  // Cleared first, so a rejected value leaves no old text behind.
  Rtf.clear();
  if (Compressed.size() < HeaderSize) return MAPI_E_CORRUPT_DATA;
  const uint32_t CompSize = ReadLe32(Compressed, 0);
  const uint32_t RawSize = ReadLe32(Compressed, 4);
  const uint32_t Magic = ReadLe32(Compressed, 8);
  const uint32_t Crc = ReadLe32(Compressed, 12);
  const std::string_view Body = Compressed.substr(HeaderSize);
  if (Magic == RtfUncompressedMagic) {
    // Stored as it is: the RTF follows the header; a cut value gives what is there.
    Rtf.assign(Body.substr(0, RawSize));
    return S_OK;
  }
  if (Magic != RtfCompressedMagic) return MAPI_E_CORRUPT_DATA;
  // The compressed size counts the header after its own field.
  if (CompSize < HeaderSize - 4 || static_cast<uint64_t>(CompSize) + 4 > Compressed.size())
    return MAPI_E_CORRUPT_DATA;
  // A CompSize of 40 means a value of 44 bytes, 28 of them data. The check above keeps this
  // subtraction from wrapping; bytes beyond the declared size are ignored.
  const std::string_view Data = Body.substr(0, CompSize - (HeaderSize - 4));
  if (RtfCompressedCrc(Data) != Crc) return MAPI_E_CORRUPT_DATA;
  Decode(Data, RawSize, Rtf);
  return S_OK;
}

HRESULT WrapCompressedRTFStream(IStream* CompressedRtfStream, ULONG Flags,
                                std::shared_ptr<IStream>& UncompressedRtfStream) {
  // Reset before any check, so the result is null on every error return.
  UncompressedRtfStream.reset();
  if (!CompressedRtfStream) return E_INVALIDARG;
  if (Flags & MAPI_MODIFY) return MAPI_E_NO_SUPPORT;
  uint64_t Position = 0;
  HRESULT Result = CompressedRtfStream->Seek(0, 0, Position);
  if (Result != S_OK) return Result;
  std::string Compressed;
  char Buffer[4096];
  for (;;) {
    ULONG Done = 0;
    Result = CompressedRtfStream->Read(Buffer, sizeof Buffer, Done);
    if (Result != S_OK) return Result;
    if (Done == 0) break;
    // The cap keeps the append inside Buffer whatever count the stream reports.
    Compressed.append(Buffer, std::min<size_t>(Done, sizeof Buffer));
  }
  std::string Rtf;
  Result = DecompressRtf(Compressed, Rtf);
  if (Result != S_OK) return Result;
  // The new stream is built from the decoded text alone, so the caller may release the compressed
  // stream, as GetRawRtfStream does.
  UncompressedRtfStream = std::make_shared<TPlatMapiMemoryStream>(std::move(Rtf));
  return S_OK;
}
