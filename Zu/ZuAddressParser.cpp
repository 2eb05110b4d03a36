#include "Zu/ZuAddressParser.h"

#include <cstddef>

#include "Lum/LumText.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"

namespace {

const char* const C_NoAddressPrefix = "NoAddress.Name=";
const char* const C_NamePrefix = "Name=";

// Control characters and the blank: what the address tests skip at the start. Bytes of UTF-8
// sequences are all 0x80 or above, so they are never skipped.
std::string_view SkipLeadingBlanks(std::string_view S) {
  size_t I = 0;
  while (I < S.size() && static_cast<unsigned char>(S[I]) <= 0x20) ++I;
  return S.substr(I);
}

// Position of the first "/cn" in any case of the letters, or npos.
size_t FindCnElement(std::string_view S) {
  for (size_t I = 0; I + 3 <= S.size(); ++I)
    if (S[I] == '/' && LumStartsWithNoCase(S.substr(I + 1), "cn")) return I;
  return std::string_view::npos;
}

// Every "/ " becomes "/" in one left-to-right pass (so "/  x" keeps one blank): a path copied
// from a display may carry a blank after its slashes.
std::string RemoveBlankAfterSlash(std::string_view S) {
  std::string Result;
  Result.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    Result += S[I];
    if (S[I] == '/' && I + 1 < S.size() && S[I + 1] == ' ') ++I;
  }
  return Result;
}

// Lower-cases every letter, as the pattern match compares with lower-cased incoming texts.
std::string LowerText(const std::string& S) {
  return Utf16ToUtf8(WideLower(Utf8ToUtf16(S)));
}

}  // namespace

bool TZuAddressParser::ContainsWildcards(std::string_view Text) {
  return Text.find_first_of("*?") != std::string_view::npos;
}

bool TZuAddressParser::IsNoAddress(std::string_view Address) {
  return LumStartsWithNoCase(SkipLeadingBlanks(Address), C_NoAddressPrefix);
}

bool TZuAddressParser::IsX500Address(std::string_view Address) {
  std::string_view S = SkipLeadingBlanks(Address);
  if (S.empty() || S[0] != '/') return false;
  return S.find('/', 1) != std::string_view::npos;
}

bool TZuAddressParser::IsSmtpAddress(std::string_view Address) {
  return Address.find('@') != std::string_view::npos;
}

std::string TZuAddressParser::ParseAddressForNameSpace(const std::string& Address) {
  if (IsNoAddress(Address)) return "NOADDRESS";
  if (IsX500Address(Address)) return "X500";
  if (IsSmtpAddress(Address)) return "SMTP";
  return "UNKNOWN";
}

void TZuAddressParser::SplitAddress(const std::string& Address, const std::string& NameSpace,
                                    std::string& Domain, std::string& Mailbox) {
  // The outputs may be the address itself: work on a copy.
  const std::string Text = Address;
  std::string NewDomain;
  std::string NewMailbox = Text;
  if (NameSpace.empty() || NameSpace == "SMTP") {
    size_t At = Text.find('@');
    if (At != std::string::npos) {
      NewDomain = Text.substr(At);
      NewMailbox = Text.substr(0, At);
    }
  } else if (NameSpace == "EX" || NameSpace == "X500") {
    std::string Normal = RemoveBlankAfterSlash(Text);
    size_t Cn = FindCnElement(Normal);
    if (Cn != std::string::npos && Cn > 0) {
      NewDomain = Normal.substr(0, Cn);
      NewMailbox = Normal.substr(Cn);
    }
  }
  Domain = std::move(NewDomain);
  Mailbox = std::move(NewMailbox);
}

void TZuAddressParser::ParseAddress(const std::string& Address, std::string& NameSpace,
                                    std::string& Domain, std::string& Mailbox,
                                    TeZuAddressPattern& Pattern, int& PatternOffset) {
  const std::string Text = Address;
  NameSpace = NameSpace.empty() ? ParseAddressForNameSpace(Text) : LumUpperAscii(NameSpace);
  SplitAddress(Text, NameSpace, Domain, Mailbox);

  Pattern = zuNoAddressPattern;
  PatternOffset = 0;
  if (NameSpace != "SMTP") return;
  if (Mailbox == "*") {
    Pattern = zuPatternDomain;
  } else if (LumStartsWithNoCase(Mailbox, C_NamePrefix)) {
    Pattern = ContainsWildcards(Mailbox) ? zuPatternNameWildcard : zuPatternName;
    PatternOffset = C_NamePatternOffset;
  } else if (ContainsWildcards(Mailbox)) {
    Pattern = zuPatternMailboxWildcard;
  }
}

void TZuAddressParser::GetPatternStrings(const std::string& Address,
                                         const std::string& NameSpace,
                                         std::string& AddressPattern,
                                         std::string& NamePattern) {
  const std::string Text = Address;
  std::string Space = NameSpace;
  std::string Domain;
  std::string Mailbox;
  TeZuAddressPattern Pattern = zuNoAddressPattern;
  int Offset = 0;
  ParseAddress(Text, Space, Domain, Mailbox, Pattern, Offset);
  if (Pattern == zuPatternName || Pattern == zuPatternNameWildcard) {
    AddressPattern = LowerText(Domain);
    NamePattern = LowerText(Mailbox.substr(static_cast<size_t>(Offset)));
  } else {
    AddressPattern = LowerText(Text.substr(static_cast<size_t>(Offset)));
    NamePattern.clear();
  }
}
