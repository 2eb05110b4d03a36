#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Mapi/PlatMapi.h"

// The compressed-RTF form in which stores keep RTF bodies (PR_RTF_COMPRESSED): a 16-byte
// header of four little-endian 32-bit values (the size of what follows the first value, the
// size of the RTF, the form's magic and a CRC-32), then either the RTF as it is ("MELA") or
// the RTF compressed ("LZFu") against a 4096-byte ring dictionary that starts with a fixed
// 207-byte RTF prologue. Compressed data is a run of groups: a control byte whose bits, lowest
// first, mark eight items as a literal byte (0) or a two-byte big-endian reference (1) holding
// a 12-bit dictionary offset and a 4-bit length less two; a reference to the dictionary's write
// position ends the data.

// Flags of WrapCompressedRTFStream.
constexpr ULONG STORE_UNCOMPRESSED_RTF = 0x00008000;
// The compressed data contradicts its header (bad magic, sizes or checksum).
constexpr HRESULT MAPI_E_CORRUPT_DATA = MakeHResult(0x8004011B);

// Magic values of the two forms.
constexpr uint32_t RtfCompressedMagic = 0x75465A4C;    // "LZFu"
constexpr uint32_t RtfUncompressedMagic = 0x414C454D;  // "MELA"
// The dictionary's first bytes: the RTF prologue that most bodies begin with.
inline constexpr std::string_view RtfCompressedPrologue =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";

// The checksum of the form: CRC-32 over the bytes behind the header with the reflected table
// of polynomial 0xEDB88320, starting at 0 and without final inversion.
uint32_t RtfCompressedCrc(std::string_view Bytes);

// Decodes one compressed-RTF value into the RTF. S_OK, or MAPI_E_CORRUPT_DATA when the header
// is short or unknown, the compressed data is cut short of its declared size or fails its
// checksum. Data that ends before the declared RTF size gives the RTF decoded so far (a body
// shows what it can); decoding never writes beyond the declared size.
HRESULT DecompressRtf(std::string_view Compressed, std::string& Rtf);

// Opens the RTF of a compressed-RTF stream for reading (Flags 0): the whole value is read from
// its start and decoded, and the answer is a stream over the RTF. Writing (MAPI_MODIFY) is not
// served (MAPI_E_NO_SUPPORT); a null stream is E_INVALIDARG; a stream that cannot be read
// answers its read error; bad data answers as DecompressRtf.
HRESULT WrapCompressedRTFStream(IStream* CompressedRtfStream, ULONG Flags,
                                std::shared_ptr<IStream>& UncompressedRtfStream);
