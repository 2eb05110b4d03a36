#pragma once
#include <string>
#include <string_view>

#include "Zu/ZuGlobal.h"

// Classifies and splits correspondent addresses, and recognises the pattern forms an address
// row may take (every address of a domain, a mailbox wildcard, a display name or a display-name
// wildcard). Addresses are stored split into name space, domain and mailbox, and the server's
// pattern cache matches incoming addresses against the lower-cased strings GetPatternStrings
// gives.
//
// Name spaces are upper-case texts: "SMTP", "EX", "X500", "NOADDRESS", "UNKNOWN", or whatever
// address type a caller supplies. Every operation is a class operation on UTF-8 text; none of
// them throws on any input, however malformed, and an output argument may be the same string
// as the address passed in.
class TZuAddressParser {
 public:
  // The number of leading mailbox characters that belong to the pattern syntax of a name
  // pattern ("Name=").
  static constexpr int C_NamePatternOffset = 5;

  // True when Text contains "*" or "?".
  static bool ContainsWildcards(std::string_view Text);
  // True when the address, without leading control characters and blanks, begins with
  // "NoAddress.Name=" in any case.
  static bool IsNoAddress(std::string_view Address);
  // True when the address, without leading control characters and blanks, begins with "/"
  // and holds at least two "/".
  static bool IsX500Address(std::string_view Address);
  // True when the address contains an at sign.
  static bool IsSmtpAddress(std::string_view Address);

  // Classifies and splits an address. A NameSpace passed in is upper-cased (ASCII letters) and
  // used as it is; an empty one is detected: "NOADDRESS", "X500", "SMTP" or "UNKNOWN". Only
  // SMTP addresses can be patterns; PatternOffset is the count of mailbox characters that
  // belong to the pattern syntax (5 for a name pattern, else 0).
  static void ParseAddress(const std::string& Address, std::string& NameSpace,
                           std::string& Domain, std::string& Mailbox,
                           TeZuAddressPattern& Pattern, int& PatternOffset);
  // The name space ParseAddress detects for the address when given none.
  static std::string ParseAddressForNameSpace(const std::string& Address);
  // Splits an address into domain and mailbox by its name space, which is compared exactly
  // (callers pass it upper-cased):
  //   "" or "SMTP": the domain is the text from the first at sign (included), the mailbox
  //     the text before it; without an at sign there is no split.
  //   "EX" or "X500": after every "/ " has become "/", the domain is the path before the
  //     first element that begins with "/cn" (any case), the mailbox that element and the
  //     rest. Without such an element (or when the path begins with it) there is no split.
  //   anything else: no split.
  // No split means an empty domain and the address, as passed in, as mailbox.
  static void SplitAddress(const std::string& Address, const std::string& NameSpace,
                           std::string& Domain, std::string& Mailbox);
  // The lower-cased strings the pattern cache matches with. For a name pattern or a name
  // wildcard: the domain with its at sign, and the name after "Name=". For every other
  // address: the whole address, and an empty name pattern. Every letter is lower-cased, not
  // only ASCII ones.
  static void GetPatternStrings(const std::string& Address, const std::string& NameSpace,
                                std::string& AddressPattern, std::string& NamePattern);
};
