#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TPlatIniFile;

// The framing of the main window's saved layouts, without any widget: the byte block of an
// arrangement (what UIState "Docking" and a ".cfg" file hold) and the "COLUMNS" section of a
// ".bar" companion file.

// An arrangement: the main window's dock state and the central splitter's state. The block is
// "KFDL", a format number (1, 32-bit little-endian), then each part as a 32-bit little-endian
// length and its bytes.
struct TrCltLayoutBlock {
  std::vector<uint8_t> WindowState;
  std::vector<uint8_t> SplitterState;
};
std::vector<uint8_t> CltEncodeLayout(const TrCltLayoutBlock& Layout);
// None when the bytes are not a whole block of a known format.
std::optional<TrCltLayoutBlock> CltDecodeLayout(const std::vector<uint8_t>& Bytes);

// The column header's bytes as the values of the keys Bin1, Bin2, ...: two upper-case hex
// digits a byte, 260 characters a key, the last key the remaining 1 to 260 (one empty key for
// no bytes).
constexpr size_t C_CltColumnsKeyLength = 260;
std::vector<std::string> CltColumnsToKeys(const std::vector<uint8_t>& Header);
// The same cut of any hex text into key values.
std::vector<std::string> CltSplitColumnsText(std::string Hex);
// Writes the section "COLUMNS" of the file (the section is replaced).
void CltWriteColumns(TPlatIniFile& Bar, const std::vector<uint8_t>& Header);
// The bytes of the section: Bin1, Bin2, ... joined up to the first key that is missing or
// empty, each pair of hex digits one byte (a pair that is no hex number gives 0).
std::vector<uint8_t> CltReadColumns(const TPlatIniFile& Bar);

// Whether the file's name (any folder) is the default layout's, in any letter case.
bool CltIsDefaultLayoutName(const std::string& Path);
// The companion ".bar" of a ".cfg": the same path with the extension replaced.
std::string CltCompanionBar(const std::string& CfgPath);
