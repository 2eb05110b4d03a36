#include "ZuS/App/AppAddress.h"

#include <mutex>

#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"

namespace {

std::mutex GMatcherLock;
TAppAddress::TfMatchesPattern GMatcher;

std::string LowerUtf8(const std::string& S) { return Utf16ToUtf8(WideLower(Utf8ToUtf16(S))); }

}  // namespace

void TAppAddress::SetMatchesPattern(TfMatchesPattern Matcher) {
  std::lock_guard<std::mutex> Guard(GMatcherLock);
  GMatcher = std::move(Matcher);
}

TeAppAddressMatch TAppAddress::MatchesPattern(const std::string& sAddressPattern,
                                              const std::string& sNamePattern,
                                              const std::string& sAddress,
                                              const std::string& sDisplayName) {
  TfMatchesPattern Matcher;
  {
    std::lock_guard<std::mutex> Guard(GMatcherLock);
    Matcher = GMatcher;
  }
  if (Matcher) return Matcher(sAddressPattern, sNamePattern, sAddress, sDisplayName);

  if (!WildcardMatch(sAddressPattern, sAddress)) return appAddressNoMatch;
  if (sNamePattern.empty()) return appAddressFullMatch;
  return WildcardMatch(sNamePattern, LowerUtf8(sDisplayName)) ? appAddressFullMatch
                                                              : appAddressPartialMatch;
}

bool TAppAddress::WildcardMatch(const std::string& Pattern, const std::string& Text) {
  // Greedy match with one back-tracking point: the last "*" seen.
  size_t P = 0, T = 0, StarP = std::string::npos, StarT = 0;
  while (T < Text.size()) {
    if (P < Pattern.size() && (Pattern[P] == '?' || Pattern[P] == Text[T])) {
      ++P;
      ++T;
    } else if (P < Pattern.size() && Pattern[P] == '*') {
      StarP = P++;
      StarT = T;
    } else if (StarP != std::string::npos) {
      P = StarP + 1;
      T = ++StarT;
    } else {
      return false;
    }
  }
  while (P < Pattern.size() && Pattern[P] == '*') ++P;
  return P == Pattern.size();
}
