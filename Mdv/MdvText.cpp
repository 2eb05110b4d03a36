/*
 * Finds the clickable links of a plain text and reduces a search phrase to the text to highlight.
 * The link scan walks the body once from left to right, tests the prefixes only where a word can
 * start and then trims the end; the phrase helper works on its own and shares no state with it.
 */
#include "Mdv/MdvText.h"

namespace {

char16_t Lower(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }

// Prefix must be given in lower case, since only the text side is folded.
bool StartsWithNoCase(std::u16string_view Text, size_t At, std::u16string_view Prefix) {
  if (At + Prefix.size() > Text.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I)
    if (Lower(Text[At + I]) != Prefix[I]) return false;
  return true;
}

bool IsWordChar(char16_t C) {
  return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || C == u'@' ||
         C == u'_' || C == u'/' || C == u'.' || C > 0x7F;
}

bool EndsLink(char16_t C) {
  return C <= 0x20 || C == u'"' || C == u'<' || C == u'>' || C == 0x7F || C == 0xA0 || C == 0x2028 ||
         C == 0x3000;
}

}  // namespace

std::vector<TrMdvLink> MdvFindLinks(std::u16string_view Text) {
  static const std::u16string_view Prefixes[] = {u"http://", u"https://", u"mailto:", u"www."};
  std::vector<TrMdvLink> Out;
  size_t I = 0;
  while (I < Text.size()) {
    const char16_t C = Lower(Text[I]);
    if ((C != u'h' && C != u'm' && C != u'w') || (I > 0 && IsWordChar(Text[I - 1]))) {
      ++I;
      continue;
    }
    size_t PrefixLength = 0;
    for (std::u16string_view P : Prefixes)
      if (StartsWithNoCase(Text, I, P)) {
        PrefixLength = P.size();
        break;
      }
    if (!PrefixLength) {
      ++I;
      continue;
    }
    size_t End = I + PrefixLength;
    while (End < Text.size() && !EndsLink(Text[End])) ++End;
    // Closing punctuation belongs to the sentence; a closing bracket only when the link holds
    // no opening one.
    while (End > I + PrefixLength) {
      const char16_t L = Text[End - 1];
      if (L == u'.' || L == u',' || L == u';' || L == u':' || L == u'!' || L == u'?' || L == u'\'') {
        --End;
        continue;
      }
      if (L == u')' || L == u']' || L == u'}') {
        const char16_t Open = L == u')' ? u'(' : L == u']' ? u'[' : u'{';
        if (Text.substr(I, End - I).find(Open) == std::u16string_view::npos) {
          --End;
          continue;
        }
      }
      break;
    }
    if (End == I + PrefixLength) {
      I = End;
      continue;
    }
    TrMdvLink L;
    L.Start = I;
    L.Length = End - I;
    L.Href = std::u16string(Text.substr(I, End - I));
    // Start and Length still describe the text as written, without the added scheme.
    if (PrefixLength == 4) L.Href = u"http://" + L.Href;  // "www."
    Out.push_back(std::move(L));
    I = End;
  }
  return Out;
}

// " inv*oice? " gives "invoice"; a phrase of wildcards and blanks alone gives an empty string.
std::string MdvSearchTextOfPhrase(const std::string& Phrase) {
  std::string S;
  for (char C : Phrase)
    if (C != '*') S += C;
  std::string T;
  for (char C : S)
    if (C != '?') T += C;
  const size_t B = T.find_first_not_of(" \t");
  if (B == std::string::npos) return {};
  const size_t E = T.find_last_not_of(" \t");
  return T.substr(B, E - B + 1);
}
