/*
 * Checks link finding and the clean-up of a search phrase by calling both functions directly, with
 * no viewer; the link rows are flattened to strings for one comparison each.
 */
#include <gtest/gtest.h>

#include <string>

#include "Mdv/MdvText.h"
#include "Platform/Mapi/PlatMapiValue.h"

TEST(MdvFindLinks, FindsTheLinksOfATextBody) {
  struct Case {
    const char* Text;
    // An empty string expects no link at all, since nothing is then appended to Got.
    const char* Links;  // "text>href" pairs, "; " between them
    const char* Why;
  };
  const Case Cases[] = {
      {"see http://example.org/a?b=1 now", "http://example.org/a?b=1>http://example.org/a?b=1", "http"},
      {"HTTPS://Example.org.", "HTTPS://Example.org>HTTPS://Example.org", "case ignored; the full stop left"},
      {"mail mailto:ann@example.org, thanks", "mailto:ann@example.org>mailto:ann@example.org", "mailto; comma"},
      {"at www.example.org!", "www.example.org>http://www.example.org", "www opens over http"},
      {"(http://x.org/a)", "http://x.org/a>http://x.org/a", "the closing bracket of the sentence"},
      {"http://x.org/wiki/A_(b)", "http://x.org/wiki/A_(b)>http://x.org/wiki/A_(b)", "a bracket of the link"},
      {"<http://x.org>", "http://x.org>http://x.org", "angle brackets end it"},
      {"a http:// b", "", "a scheme alone is no link"},
      {"xhttp://x.org ann@www.x.org", "", "inside a word or an address"},
      {"http://a.org\nhttp://b.org", "http://a.org>http://a.org; http://b.org>http://b.org", "one a line"},
  };
  for (const Case& C : Cases) {
    // Start and Length count UTF-16 units, so the ranges are cut from this converted text, not
    // from the UTF-8 bytes.
    const std::u16string Text = TPlatMapiValue::ToUtf16(C.Text);
    std::string Got;
    for (const TrMdvLink& L : MdvFindLinks(Text)) {
      if (!Got.empty()) Got += "; ";
      Got += TPlatMapiValue::ToUtf8(Text.substr(L.Start, L.Length)) + ">" + TPlatMapiValue::ToUtf8(L.Href);
    }
    EXPECT_EQ(Got, C.Links) << C.Why;
  }
}

// Outer spaces go too, and a phrase of wildcards alone leaves an empty text.
TEST(MdvSearchTextOfPhrase, DropsTheWildcards) {
  EXPECT_EQ(MdvSearchTextOfPhrase("fo*t?"), "fot");
  EXPECT_EQ(MdvSearchTextOfPhrase(" *a* "), "a");
  EXPECT_EQ(MdvSearchTextOfPhrase("**"), "");
}
