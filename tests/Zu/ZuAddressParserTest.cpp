/*
 * Pins down how an address text is sorted into a name space, split into domain and mailbox, and
 * searched for patterns. ParseAddress does all of this: it detects the name space when none is
 * given, splits by it and, for SMTP alone, reports the pattern and where the name begins.
 * SplitAddress and GetPatternStrings are also tested on their own, as are the single yes-or-no
 * questions. The table tests print the Why text of a case when it fails, and the last test feeds
 * in malformed and very long input.
 */
#include "Zu/ZuAddressParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns a pattern into text so that a failed check prints words instead of a number. The switch
// has no default, so a compiler can warn about a missing enumerator; the final return serves a
// value outside the enumeration.
const char* PatternName(TeZuAddressPattern P) {
  switch (P) {
    case zuNoAddressPattern: return "plain";
    case zuPatternMailboxWildcard: return "mailbox wildcard";
    case zuPatternName: return "name";
    case zuPatternNameWildcard: return "name wildcard";
    case zuPatternDomain: return "domain";
  }
  return "?";
}

}  // namespace

TEST(TZuAddressParser, ClassifiesAndSplitsWithoutNameSpace) {
  struct Case {
    std::string Address;
    const char* NameSpace;
    const char* Domain;
    const char* Mailbox;
    const char* Why;
  };
  const std::string Dn =
      "/o=Morva/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=jsmith";
  // The rows fix the order of detection: the no-address prefix wins over X.500, which needs a
  // leading slash and a second one, and X.500 wins over an at sign. So "/o=M@x/cn=y" is X500 and
  // splits before /cn, not at the at sign. What fits none of them is UNKNOWN, with an empty domain
  // and the whole text as mailbox.
  const Case Cases[] = {
      {"john.smith@example.com", "SMTP", "@example.com", "john.smith", "plain SMTP"},
      {"a@b@c", "SMTP", "@b@c", "a", "split at the first at sign"},
      {"@example.com", "SMTP", "@example.com", "", "empty mailbox"},
      {"john@", "SMTP", "@", "john", "empty domain after the at sign"},
      {Dn, "X500", "/o=Morva/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)",
       "/cn=Recipients/cn=jsmith", "Exchange DN splits before the first /cn"},
      {"  /o=Morva/cn=x", "X500", "  /o=Morva", "/cn=x",
       "leading blanks do not stop detection and stay in the domain"},
      {"/o=Morva/ou=Site", "X500", "", "/o=Morva/ou=Site", "no /cn element: no split"},
      {"/cn=a/cn=b", "X500", "", "/cn=a/cn=b", "path begins with /cn: no split"},
      {"/o=M@x/cn=y", "X500", "/o=M@x", "/cn=y", "X.500 wins over an at sign"},
      {"NoAddress.Name=John Smith", "NOADDRESS", "", "NoAddress.Name=John Smith",
       "no-address form"},
      {"\t noaddress.name=x@y/z/w", "NOADDRESS", "", "\t noaddress.name=x@y/z/w",
       "no-address in any case wins over X.500 and SMTP"},
      {"/single", "UNKNOWN", "", "/single", "one slash is not X.500"},
      {"John Smith", "UNKNOWN", "", "John Smith", "no at sign, no slash"},
      {"", "UNKNOWN", "", "", "empty address"},
      {"NoAddress.Name", "UNKNOWN", "", "NoAddress.Name", "no-address prefix cut short"},
  };
  for (const Case& C : Cases) {
    // Empty asks the parser to detect the name space; the argument then carries its answer.
    std::string NameSpace;
    // Not empty, so that a case expecting an empty domain fails if the parser leaves the output
    // alone.
    std::string Domain = "stale";
    std::string Mailbox = "stale";
    TeZuAddressPattern Pattern = zuPatternDomain;
    int Offset = -1;
    TZuAddressParser::ParseAddress(C.Address, NameSpace, Domain, Mailbox, Pattern, Offset);
    EXPECT_EQ(NameSpace, C.NameSpace) << C.Why;
    EXPECT_EQ(Domain, C.Domain) << C.Why;
    EXPECT_EQ(Mailbox, C.Mailbox) << C.Why;
    EXPECT_EQ(TZuAddressParser::ParseAddressForNameSpace(C.Address), C.NameSpace) << C.Why;
    if (std::string(C.NameSpace) != "SMTP") {
      EXPECT_EQ(Pattern, zuNoAddressPattern) << C.Why;
      EXPECT_EQ(Offset, 0) << C.Why;
    }
  }
}

TEST(TZuAddressParser, RecognisesSmtpPatterns) {
  struct Case {
    const char* Address;
    TeZuAddressPattern Pattern;
    int Offset;
    const char* Why;
  };
  // The offset is where the name begins: "Name=" has five characters, so "name=John*@example.com"
  // gives 5 and the name "John*". Without a name pattern it is 0. The prefix outranks the
  // wildcards, so "Name=*" is a name wildcard and not a mailbox wildcard, and a star in the domain
  // does not count.
  const Case Cases[] = {
      {"*@example.com", zuPatternDomain, 0, "star mailbox is a domain pattern"},
      {"**@example.com", zuPatternMailboxWildcard, 0, "only a single star is a domain pattern"},
      {"sales*@example.com", zuPatternMailboxWildcard, 0, "star wildcard"},
      {"j?hn@example.com", zuPatternMailboxWildcard, 0, "question-mark wildcard"},
      {"Name=John Smith@example.com", zuPatternName, 5, "name pattern"},
      {"NAME=John@example.com", zuPatternName, 5, "name prefix in any case"},
      {"name=John*@example.com", zuPatternNameWildcard, 5, "name with a star"},
      {"Name=J?hn@example.com", zuPatternNameWildcard, 5, "name with a question mark"},
      {"Name=*@example.com", zuPatternNameWildcard, 5, "name of only a star"},
      {"Name=@example.com", zuPatternName, 5, "empty name"},
      {"Nam=John@example.com", zuNoAddressPattern, 0, "not the name prefix"},
      {"john@*.example.com", zuNoAddressPattern, 0, "a star in the domain is no pattern"},
      {"john@example.com", zuNoAddressPattern, 0, "plain address"},
  };
  for (const Case& C : Cases) {
    std::string NameSpace;
    std::string Domain;
    std::string Mailbox;
    TeZuAddressPattern Pattern = zuPatternDomain;
    int Offset = -1;
    TZuAddressParser::ParseAddress(C.Address, NameSpace, Domain, Mailbox, Pattern, Offset);
    EXPECT_EQ(NameSpace, "SMTP") << C.Why;
    // Compared as std::string, because two const char pointers would be compared by address.
    EXPECT_EQ(PatternName(Pattern), std::string(PatternName(C.Pattern))) << C.Why;
    EXPECT_EQ(Offset, C.Offset) << C.Why;
  }
}

TEST(TZuAddressParser, PatternsOnlyInTheSmtpNameSpace) {
  struct Case {
    const char* Address;
    const char* GivenSpace;
    const char* NameSpace;
    const char* Domain;
    const char* Mailbox;
    TeZuAddressPattern Pattern;
    const char* Why;
  };
  // A given name space is upper-cased and believed, even against the look of the text:
  // "*@example.com" given as EX has no /cn, so it stays whole and has no pattern. In "/o=a/ cn=b*"
  // the blank after the slash goes first; only then is there a /cn to split at, which gives "/o=a"
  // and "/cn=b*".
  const Case Cases[] = {
      {"*@example.com", "smtp", "SMTP", "@example.com", "*", zuPatternDomain,
       "lower-case name space is upper-cased"},
      {"Name=x*", "SMTP", "SMTP", "", "Name=x*", zuPatternNameWildcard,
       "given SMTP without at sign: pattern of the whole text"},
      {"*", "SMTP", "SMTP", "", "*", zuPatternDomain, "a lone star given as SMTP"},
      {"*@example.com", "EX", "EX", "", "*@example.com", zuNoAddressPattern,
       "EX is never a pattern"},
      {"/o=a/ cn=b*", "ex", "EX", "/o=a", "/cn=b*", zuNoAddressPattern,
       "EX: normalised before the split, no pattern"},
      {"sales*@example.com", "FAX", "FAX", "", "sales*@example.com", zuNoAddressPattern,
       "other name spaces are kept and not split"},
      {"sales*@example.com", "X500", "X500", "", "sales*@example.com", zuNoAddressPattern,
       "X500 given for an SMTP-looking text"},
  };
  for (const Case& C : Cases) {
    std::string NameSpace = C.GivenSpace;
    std::string Domain;
    std::string Mailbox;
    TeZuAddressPattern Pattern = zuPatternDomain;
    int Offset = -1;
    TZuAddressParser::ParseAddress(C.Address, NameSpace, Domain, Mailbox, Pattern, Offset);
    EXPECT_EQ(NameSpace, C.NameSpace) << C.Why;
    EXPECT_EQ(Domain, C.Domain) << C.Why;
    EXPECT_EQ(Mailbox, C.Mailbox) << C.Why;
    EXPECT_EQ(PatternName(Pattern), std::string(PatternName(C.Pattern))) << C.Why;
  }
}

TEST(TZuAddressParser, SplitsByNameSpace) {
  struct Case {
    const char* Address;
    const char* NameSpace;
    const char* Domain;
    const char* Mailbox;
    const char* Why;
  };
  // Here the name space is compared as it stands: "smtp" splits nothing, while ParseAddress
  // upper-cases it first. The removal of X.500 blanks shows only when a split is found; otherwise
  // the mailbox is the address untouched. The split is at the first /cn, so with "cn=Recipients"
  // and "cn=jo" both elements end up in the mailbox.
  const Case Cases[] = {
      {"a@b.com", "", "@b.com", "a", "empty name space splits like SMTP"},
      {"a@b.com", "SMTP", "@b.com", "a", "SMTP"},
      {"ab.com", "SMTP", "", "ab.com", "SMTP without at sign is not split"},
      {"a@b.com", "smtp", "", "a@b.com", "name spaces are compared exactly"},
      {"/o=Org/ ou=Site/ cn=Recipients/ cn=jo", "EX", "/o=Org/ou=Site", "/cn=Recipients/cn=jo",
       "a blank after each slash is removed"},
      {"/o=Org/  cn=jo", "X500", "", "/o=Org/  cn=jo",
       "one pass: of two blanks one stays, so no element begins with /cn"},
      {"/o=Org/ ou=Site", "X500", "", "/o=Org/ ou=Site",
       "no /cn: the mailbox is the address as passed in, not normalised"},
      {"/o=Org/CN=Jo", "X500", "/o=Org", "/CN=Jo", "/cn in any case"},
      {"/o=Org/cnx", "X500", "/o=Org", "/cnx", "any element beginning with /cn counts"},
      {"/o=Org/c", "X500", "", "/o=Org/c", "/c at the end is not /cn"},
      {"/o=Org/", "X500", "", "/o=Org/", "trailing slash"},
      {"/o=Org/ ", "X500", "", "/o=Org/ ", "trailing slash and blank"},
      {"o=Org/cn=jo", "EX", "o=Org", "/cn=jo", "EX need not begin with a slash"},
      {"/o=Org/cn=jo", "x500", "", "/o=Org/cn=jo", "lower-case X500 is not split"},
      {"a@b/cn=c", "NOADDRESS", "", "a@b/cn=c", "other name spaces are not split"},
  };
  for (const Case& C : Cases) {
    std::string Domain = "stale";
    std::string Mailbox = "stale";
    TZuAddressParser::SplitAddress(C.Address, C.NameSpace, Domain, Mailbox);
    EXPECT_EQ(Domain, C.Domain) << C.Why;
    EXPECT_EQ(Mailbox, C.Mailbox) << C.Why;
  }
}

TEST(TZuAddressParser, OutputsMayBeTheAddressItself) {
  std::string Text = "john@example.com";
  std::string Domain;
  TZuAddressParser::SplitAddress(Text, "SMTP", Domain, Text);
  EXPECT_EQ(Domain, "@example.com");
  EXPECT_EQ(Text, "john");

  std::string Address = "Name=Jo@Example.com";
  std::string NamePattern;
  // The mailbox is "Name=Jo" and the name begins at 5, so the name pattern is "jo" and the address
  // pattern keeps only the domain.
  TZuAddressParser::GetPatternStrings(Address, "", Address, NamePattern);
  EXPECT_EQ(Address, "@example.com");
  EXPECT_EQ(NamePattern, "jo");
}

TEST(TZuAddressParser, GivesLowerCasedPatternStrings) {
  struct Case {
    const char* Address;
    const char* NameSpace;
    const char* AddressPattern;
    const char* NamePattern;
    const char* Why;
  };
  // Only a name pattern in SMTP divides the result in two: the domain with its at sign and the
  // name without its prefix. The other addresses come back whole, with an empty name pattern.
  // "Name=" has neither a domain nor a name after the prefix, so both parts are empty.
  const Case Cases[] = {
      {"Name=John Smith@Example.COM", "", "@example.com", "john smith",
       "name pattern: domain with at sign, name after the prefix"},
      {"NAME=Jo*@Example.com", "SMTP", "@example.com", "jo*", "name wildcard"},
      {"Name=ÉMILE Ærø@Ünï.example", "", "@ünï.example", "émile ærø",
       "every letter is lower-cased, not only ASCII"},
      {"Name=ΣΟΦΙΑ@x.gr", "", "@x.gr", "σοφια", "Greek capitals"},
      {"*@Example.COM", "", "*@example.com", "", "domain pattern: the whole address"},
      {"Sales*@Example.com", "", "sales*@example.com", "", "mailbox wildcard"},
      {"John@Example.com", "", "john@example.com", "", "plain address"},
      {"/O=Org/CN=Jo", "", "/o=org/cn=jo", "", "X.500: the whole address"},
      {"Name=Jo@x.com", "EX", "name=jo@x.com", "", "no name pattern outside SMTP"},
      {"Name=", "SMTP", "", "", "name pattern with no domain and no name"},
  };
  for (const Case& C : Cases) {
    std::string AddressPattern = "stale";
    std::string NamePattern = "stale";
    TZuAddressParser::GetPatternStrings(C.Address, C.NameSpace, AddressPattern, NamePattern);
    EXPECT_EQ(AddressPattern, C.AddressPattern) << C.Why;
    EXPECT_EQ(NamePattern, C.NamePattern) << C.Why;
  }
}

TEST(TZuAddressParser, AnswersTheSingleTests) {
  EXPECT_TRUE(TZuAddressParser::ContainsWildcards("a*"));
  EXPECT_TRUE(TZuAddressParser::ContainsWildcards("?"));
  EXPECT_FALSE(TZuAddressParser::ContainsWildcards("a.b@c"));
  EXPECT_FALSE(TZuAddressParser::ContainsWildcards(""));

  EXPECT_TRUE(TZuAddressParser::IsNoAddress("\r\n NOADDRESS.NAME=x"));
  EXPECT_FALSE(TZuAddressParser::IsNoAddress("x NoAddress.Name=y"));
  // Two slashes are enough, even with nothing between or after them, but only blanks may stand
  // before the first.
  EXPECT_TRUE(TZuAddressParser::IsX500Address(" /a/b"));
  EXPECT_TRUE(TZuAddressParser::IsX500Address("//"));
  EXPECT_FALSE(TZuAddressParser::IsX500Address("a/b/c"));
  EXPECT_FALSE(TZuAddressParser::IsX500Address("/"));
  EXPECT_TRUE(TZuAddressParser::IsSmtpAddress("@"));
  EXPECT_FALSE(TZuAddressParser::IsSmtpAddress("john"));
}

TEST(TZuAddressParser, SurvivesMalformedInput) {
  // The first two need an explicit length, as a literal would end at its first NUL. The long rows
  // check that length alone breaks nothing: with the name space left empty, the slashes split
  // before the last one, leaving 99999 of them as domain and "/cn" as mailbox.
  const std::string Inputs[] = {
      std::string("\0@\0", 3),
      std::string("/\0/cn", 5),
      "\xff\xfe@\xc3",  // invalid UTF-8
      "Name=\xe2\x82",  // cut UTF-8 sequence after the prefix
      "@",
      "/",
      "//",
      "/ ",
      "/cn",
      " ",
      "Name=",
      "*",
      "?",
      std::string(100000, '/') + "cn",
      std::string(100000, '@'),
  };
  const char* Spaces[] = {"", "SMTP", "EX", "X500", "other"};
  for (const std::string& In : Inputs) {
    for (const char* Space : Spaces) {
      std::string NameSpace = Space;
      std::string Domain;
      std::string Mailbox;
      TeZuAddressPattern Pattern;
      int Offset;
      TZuAddressParser::ParseAddress(In, NameSpace, Domain, Mailbox, Pattern, Offset);
      // A split never loses or invents text: the parts put together give the address
      // (X.500 drops only the blanks after slashes).
      if (Domain.empty()) {
        // No domain means no split, so even the blanks must still be there.
        EXPECT_EQ(Mailbox, In);
      } else if (NameSpace == "SMTP") {
        EXPECT_EQ(Domain.front(), '@');
      }
      EXPECT_LE(Domain.size() + Mailbox.size(), In.size());
      std::string AddressPattern;
      std::string NamePattern;
      // No result is checked; the call only has to come back, also from lower-casing invalid
      // UTF-8.
      TZuAddressParser::GetPatternStrings(In, Space, AddressPattern, NamePattern);
    }
  }
}
