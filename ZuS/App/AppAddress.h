#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The address rules as far as the server's pattern cache needs them: whether an address and
// display name match an address row's patterns. The address rules register their matcher;
// until they do, the least one is used: the address pattern ("*" any run, "?" one character)
// against the lower-cased full address, and a non-empty name pattern likewise against the
// lower-cased display name.

enum TeAppAddressMatch : uint8_t { appAddressNoMatch, appAddressPartialMatch, appAddressFullMatch };

class TAppAddress {
 public:
  using TfMatchesPattern = std::function<TeAppAddressMatch(
      const std::string& sAddressPattern, const std::string& sNamePattern,
      const std::string& sAddress, const std::string& sDisplayName)>;
  static void SetMatchesPattern(TfMatchesPattern Matcher);

  // sAddress is the lower-cased full address; sDisplayName as the message carries it.
  static TeAppAddressMatch MatchesPattern(const std::string& sAddressPattern,
                                          const std::string& sNamePattern,
                                          const std::string& sAddress,
                                          const std::string& sDisplayName);
  // Whether Text matches Pattern completely ("*" any run of characters, "?" one character;
  // bytes compared as they are).
  static bool WildcardMatch(const std::string& Pattern, const std::string& Text);
};
