#pragma once
// Texts that XML writers must survive, and a strict check of what they wrote: shared by the
// tests of every writer of XML documents, so each faces the same hostile bytes.
#include <cstdint>
#include <string>
#include <vector>

struct TKfHostileText {
  std::string Text;
  const char* Why;
};

inline const std::vector<TKfHostileText>& KfHostileXmlTexts() {
  static const std::vector<TKfHostileText> Texts = {
      {"a\xF5" "b", "F5 is no lead byte"},
      {"\xF8\x88\x80\x80\x80", "five-byte form"},
      {"\xFE\xFF", "FE and FF"},
      {"x\xF5\x80\x80", "F5 with continuation bytes, read as three bytes before"},
      {"\xFF\x80\x80", "FF with continuation bytes"},
      {"\xC0\xAF", "overlong slash"},
      {"\xE0\x80\xAF", "overlong three-byte slash"},
      {"\xF0\x80\x80\xAF", "overlong four-byte slash"},
      {"\xE2\x82", "sequence cut at the end"},
      {"\xE2\x82" "a", "sequence cut by ASCII"},
      {"\xED\xA0\x80", "high surrogate in UTF-8"},
      {"\xED\xBF\xBF", "low surrogate in UTF-8"},
      {"\xF4\x90\x80\x80", "beyond U+10FFFF"},
      {"a\x01" "b", "U+0001"},
      {std::string("a\0b", 3), "NUL"},
      {"\x1B[0m", "escape character"},
      {"\xEF\xBF\xBE", "U+FFFE"},
      {"\xEF\xBF\xBF", "U+FFFF"},
      {"\x80", "lone continuation byte"},
  };
  return Texts;
}

// Valid texts every writer must give back unchanged.
inline const std::vector<TKfHostileText>& KfValidXmlTexts() {
  static const std::vector<TKfHostileText> Texts = {
      {"plain", "ASCII"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "two-byte characters"},
      {"\xE2\x82\xAC 5", "euro sign"},
      {"\xF0\x9F\x98\x80", "four-byte character"},
      {"\xF4\x8F\xBF\xBF", "U+10FFFF"},
      {"\xEF\xBF\xBD", "U+FFFD itself"},
      {"a\tb", "TAB"},
  };
  return Texts;
}

// Whether Bytes is well-formed UTF-8 of characters XML 1.0 allows (Char production). Empty
// when it is; else what is wrong and where.
inline std::string KfXmlUtf8Problem(const std::string& Bytes) {
  const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t N = Bytes.size();
  for (size_t I = 0; I < N;) {
    const unsigned char C = P[I];
    uint32_t Cp = 0;
    size_t Len = 0;
    if (C < 0x80) Cp = C, Len = 1;
    else if (C >= 0xC2 && C <= 0xDF) Cp = C & 0x1F, Len = 2;
    else if (C >= 0xE0 && C <= 0xEF) Cp = C & 0x0F, Len = 3;
    else if (C >= 0xF0 && C <= 0xF4) Cp = C & 0x07, Len = 4;
    else return "bad lead byte at " + std::to_string(I);
    if (I + Len > N) return "cut sequence at " + std::to_string(I);
    for (size_t K = 1; K < Len; ++K) {
      if ((P[I + K] & 0xC0) != 0x80) return "bad continuation at " + std::to_string(I + K);
      Cp = (Cp << 6) | (P[I + K] & 0x3F);
    }
    if ((Len == 3 && Cp < 0x800) || (Len == 4 && Cp < 0x10000)) return "overlong form at " + std::to_string(I);
    const bool Char = Cp == 0x9 || Cp == 0xA || Cp == 0xD || (Cp >= 0x20 && Cp <= 0xD7FF) ||
                      (Cp >= 0xE000 && Cp <= 0xFFFD) || (Cp >= 0x10000 && Cp <= 0x10FFFF);
    if (!Char) return "character XML forbids at " + std::to_string(I);
    I += Len;
  }
  // A character reference to what XML forbids (pugixml writes "&#01;" for U+0001).
  for (size_t At = Bytes.find("&#"); At != std::string::npos; At = Bytes.find("&#", At + 2)) {
    const size_t End = Bytes.find(';', At);
    if (End == std::string::npos) return "unterminated reference at " + std::to_string(At);
    const std::string Body = Bytes.substr(At + 2, End - At - 2);
    const uint32_t Cp = !Body.empty() && (Body[0] == 'x' || Body[0] == 'X')
                            ? static_cast<uint32_t>(std::stoul(Body.substr(1), nullptr, 16))
                            : static_cast<uint32_t>(std::stoul(Body));
    if (Cp < 0x20 && Cp != 0x9 && Cp != 0xA && Cp != 0xD) return "reference to a control at " + std::to_string(At);
    if (Cp == 0xFFFE || Cp == 0xFFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) return "reference to a non-character at " + std::to_string(At);
  }
  return {};
}
