/*
 * Turns a window arrangement and a column header into stored form and back, without touching a
 * widget. An arrangement becomes one framed byte block, which the decoder accepts whole or not at
 * all. A header becomes hex text cut over numbered keys of an ini section; reading joins the keys
 * in the same order, so writer and reader must agree on the key names and on the first empty key
 * as the end.
 */
#include "ZuA/CltDockingLayout.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Platform/PlatIniFile.h"

namespace {

constexpr char C_Magic[4] = {'K', 'F', 'D', 'L'};
constexpr uint32_t C_Format = 1;
constexpr char C_ColumnsSection[] = "COLUMNS";

void PutU32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(Value >> (8 * I)));
}

bool GetU32(const std::vector<uint8_t>& In, size_t& Pos, uint32_t& Value) {
  // Pos never passes the size, so the subtraction cannot wrap around.
  if (In.size() - Pos < 4) return false;
  Value = 0;
  for (int I = 0; I < 4; ++I) Value |= uint32_t(In[Pos + I]) << (8 * I);
  Pos += 4;
  return true;
}

bool GetPart(const std::vector<uint8_t>& In, size_t& Pos, std::vector<uint8_t>& Part) {
  uint32_t Length = 0;
  // The length comes from the data and is checked against what is left before any byte is copied.
  if (!GetU32(In, Pos, Length) || In.size() - Pos < Length) return false;
  Part.assign(In.begin() + std::ptrdiff_t(Pos), In.begin() + std::ptrdiff_t(Pos + Length));
  Pos += Length;
  return true;
}

// Keys count from 1: index 0 gives Bin1.
std::string KeyName(size_t Index) { return "Bin" + std::to_string(Index + 1); }

}  // namespace

std::vector<uint8_t> CltEncodeLayout(const TrCltLayoutBlock& Layout) {
  std::vector<uint8_t> Out(std::begin(C_Magic), std::end(C_Magic));
  PutU32(Out, C_Format);
  PutU32(Out, uint32_t(Layout.WindowState.size()));
  Out.insert(Out.end(), Layout.WindowState.begin(), Layout.WindowState.end());
  PutU32(Out, uint32_t(Layout.SplitterState.size()));
  Out.insert(Out.end(), Layout.SplitterState.begin(), Layout.SplitterState.end());
  return Out;
}

std::optional<TrCltLayoutBlock> CltDecodeLayout(const std::vector<uint8_t>& Bytes) {
  if (Bytes.size() < 8 || !std::equal(std::begin(C_Magic), std::end(C_Magic), Bytes.begin())) return std::nullopt;
  size_t Pos = 4;
  uint32_t Format = 0;
  if (!GetU32(Bytes, Pos, Format) || Format != C_Format) return std::nullopt;
  TrCltLayoutBlock Layout;
  if (!GetPart(Bytes, Pos, Layout.WindowState) || !GetPart(Bytes, Pos, Layout.SplitterState)) return std::nullopt;
  // Leftover bytes or an empty window part also make the block invalid; an empty splitter part is
  // accepted.
  if (Pos != Bytes.size() || Layout.WindowState.empty()) return std::nullopt;
  return Layout;
}

std::vector<std::string> CltColumnsToKeys(const std::vector<uint8_t>& Header) {
  return CltSplitColumnsText(Utf16ToUtf8(BinToString(Header.data(), Header.size())));
}

std::vector<std::string> CltSplitColumnsText(std::string Hex) {
  std::vector<std::string> Keys;
  // Strictly greater, so 520 digits give two full keys and no empty third one.
  while (Hex.size() > C_CltColumnsKeyLength) {
    Keys.push_back(Hex.substr(0, C_CltColumnsKeyLength));
    Hex.erase(0, C_CltColumnsKeyLength);
  }
  Keys.push_back(Hex);
  return Keys;
}

void CltWriteColumns(TPlatIniFile& Bar, const std::vector<uint8_t>& Header) {
  // Otherwise keys left from a longer header would be read as its tail.
  Bar.EraseSection(C_ColumnsSection);
  const std::vector<std::string> Keys = CltColumnsToKeys(Header);
  for (size_t I = 0; I < Keys.size(); ++I) Bar.WriteString(C_ColumnsSection, KeyName(I), Keys[I]);
}

std::vector<uint8_t> CltReadColumns(const TPlatIniFile& Bar) {
  std::string Hex;
  for (size_t I = 0;; ++I) {
    const std::optional<std::string> Value = Bar.ReadString(C_ColumnsSection, KeyName(I));
    if (!Value || Value->empty()) break;
    Hex += *Value;
  }
  // A single odd digit at the end is dropped.
  std::vector<uint8_t> Bytes(Hex.size() / 2);
  if (!Bytes.empty()) StringToBin(Utf8ToUtf16(Hex), Bytes.data(), Hex.size());
  return Bytes;
}

bool CltIsDefaultLayoutName(const std::string& Path) {
  std::string Name = std::filesystem::path(Path).filename().string();
  // The unsigned char parameter keeps negative char values away from tolower.
  std::transform(Name.begin(), Name.end(), Name.begin(), [](unsigned char C) { return char(std::tolower(C)); });
  return Name == "dockingdefault.cfg";
}

std::string CltCompanionBar(const std::string& CfgPath) {
  return std::filesystem::path(CfgPath).replace_extension(".bar").string();
}
