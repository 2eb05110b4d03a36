#include "Lum/LumNameTransform.h"

#include <string_view>
#include <vector>

#include "Lum/LumUtf.h"

namespace {

// Blank and comma separate the words of a name.
const std::u16string_view NameDelimiters = u" ,";

// Words that mark a display name as an organisation's. A word must equal one of them: a
// surname such as "Li", "Ma" or "Al" that happens to occur inside one ("limited",
// "magazine", "global") is no keyword.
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

std::string LowerAscii(const std::u16string& Word) {
  std::string S = Utf16ToUtf8(Word);
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return S;
}

bool IsOrganizationKeyword(const std::u16string& Word) {
  std::string Needle = " " + LowerAscii(Word) + " ";
  return (std::string(OrganizationKeywords) + " ").find(Needle) != std::string::npos;
}

// "and", "+" or "&" as a whole word: a middle initial "A" is no conjunction.
bool IsConjunction(const std::u16string& Word) {
  std::string W = LowerAscii(Word);
  return W == "and" || W == "+" || W == "&";
}

bool SameTextAscii(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= u'A' && X <= u'Z') X = static_cast<char16_t>(X + 32);
    if (Y >= u'A' && Y <= u'Z') Y = static_cast<char16_t>(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

std::u16string TrimControls(const std::u16string& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return S.substr(B, E - B);
}

}  // namespace

void TLumNameTransform::Transform(const std::u16string& DisplayName, const std::string& Address) {
  // Every part comes from this call alone, even when the object is used again.
  FFirst.clear();
  FMiddle.clear();
  FLast.clear();
  FOrganization = TrimControls(DisplayName);
  std::u16string WideAddress = Utf8ToUtf16(Address);
  if (FOrganization.empty()) {
    FOrganization = WideAddress;
    return;
  }
  // A display name that is only the address stays as it is.
  if (!SameTextAscii(DisplayName, WideAddress)) OrganizationToName();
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
