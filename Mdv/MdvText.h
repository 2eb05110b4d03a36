#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text helpers of the viewers, without Qt.

// A link found in a plain-text body: its place in the text (UTF-16 units) and the address it
// opens ("www." links open as "http://www....").
struct TrMdvLink {
  size_t Start = 0;
  size_t Length = 0;
  std::u16string Href;
};

// The http, https, mailto and www links of a text body. A link starts at the start of a word
// (not after a letter, digit or "@") and runs to the next blank, control character, quote or
// angle bracket; closing punctuation at its end (".,;:!?'" and a bracket without its opening
// one) is left to the sentence. A scheme with nothing after it is no link.
std::vector<TrMdvLink> MdvFindLinks(std::u16string_view Text);

// The search text the viewers highlight: the phrase with every "*" and then every "?"
// removed (the search language's wildcards), blanks at either end dropped.
std::string MdvSearchTextOfPhrase(const std::string& Phrase);
