#include "Lum/LumNameTransform.h"

#include <string_view>
#include <vector>

#include "Lum/LumText.h"
#include "Lum/LumUtf.h"

namespace {

// Blank and comma separate the words of a name.
const std::u16string_view NameDelimiters = u" ,";

// Words that mark a display name as an organisation's. A word of three letters or more is a
// keyword when it occurs anywhere in this text, so that "Enterprise", "Consultant", "System"
// and "Realtor" count as their plurals do. A word of one or two letters must equal a whole
// keyword: a surname such as "Li", "Ma" or "Al" occurs inside "limited", "magazine" and
// "global", and is no keyword for that.
const std::string_view OrganizationKeywords =
    "  co company inc incorporated ltd limited corp corporation llc group agency show "
    "enterprises society school hotel motel inn supplies supply systems sales electronics "
    "computer computers towing md rn phd pend mba consultants consulting realty realtors resort "
    "club radio magazine gas plumbing graphics printing university college polytechnic "
    "photography international union bank global distributors industries pvt sas srl snc spa "
    "gmbh mbh gbr ag bv ste snc plc nv ssa";

struct TWord {
  size_t Pos;
  std::u16string Text;
};

std::vector<TWord> SplitWords(const std::u16string& S) {
  std::vector<TWord> Words;
  size_t I = 0;
  while (I < S.size()) {
    size_t Start = S.find_first_not_of(NameDelimiters, I);
    if (Start == std::u16string::npos) break;
    size_t End = S.find_first_of(NameDelimiters, Start);
    if (End == std::u16string::npos) End = S.size();
    Words.push_back({Start, S.substr(Start, End - Start)});
    I = End;
  }
  return Words;
}

std::string LowerAscii(const std::u16string& Word) { return LumLowerAscii(Utf16ToUtf8(Word)); }

bool IsOrganizationKeyword(const std::u16string& Word) {
  std::string W = LowerAscii(Word);
  if (W.empty()) return false;
  if (W.size() <= 2)
    return (std::string(OrganizationKeywords) + " ").find(" " + W + " ") != std::string::npos;
  // The text begins with two blanks, so a match is never at its first position.
  return OrganizationKeywords.find(W) != std::string_view::npos;
}

// "and", "+" or "&" as a whole word: a middle initial "A" is no conjunction.
bool IsConjunction(const std::u16string& Word) {
  std::string W = LowerAscii(Word);
  return W == "and" || W == "+" || W == "&";
}

}  // namespace

void TLumNameTransform::Transform(const std::u16string& DisplayName, const std::string& Address) {
  // Every part comes from this call alone, even when the object is used again.
  FFirst.clear();
  FMiddle.clear();
  FLast.clear();
  FOrganization = LumTrim(DisplayName);
  std::u16string WideAddress = Utf8ToUtf16(Address);
  if (FOrganization.empty()) {
    FOrganization = WideAddress;
    return;
  }
  // A display name that is only the address stays as it is.
  if (!LumSameTextAscii(DisplayName, WideAddress)) OrganizationToName();
}

void TLumNameTransform::OrganizationToName() {
  const std::u16string& Text = FOrganization;
  if (Text.find(u"'s ") != std::u16string::npos || Text.find(u'@') != std::u16string::npos ||
      Text.find(u'.') != std::u16string::npos)
    return;
  std::vector<TWord> Words = SplitWords(Text);

  // "Last, First Middle...": a comma right after the first word.
  auto TrailingComma = [&]() {
    const TWord& W = Words[0];
    size_t After = W.Pos + W.Text.size();
    if (W.Text.empty() || W.Text.size() >= Text.size() || After >= Text.size() ||
        Text[After] != u',')
      return false;
    FLast = W.Text;
    FFirst = Words[1].Text;
    for (size_t I = 2; I < Words.size(); ++I) {
      if (!FMiddle.empty() && !Words[I].Text.empty()) FMiddle += u' ';
      FMiddle += Words[I].Text;
    }
    FOrganization.clear();
    return true;
  };

  switch (Words.size()) {
    case 1:
      FFirst = Text;
      FOrganization.clear();
      break;
    case 2:
      if (TrailingComma()) break;
      if (!IsOrganizationKeyword(Words[1].Text)) {
        FFirst = Words[0].Text;
        FLast = Words[1].Text;
        FOrganization.clear();
      }
      break;
    case 3:
      if (TrailingComma()) break;
      if (!IsOrganizationKeyword(Words[2].Text) && !IsConjunction(Words[1].Text)) {
        FFirst = Words[0].Text;
        FMiddle = Words[1].Text;
        FLast = Words[2].Text;
        FOrganization.clear();
      }
      break;
    default:
      break;  // four words or more: an organisation
  }
}
