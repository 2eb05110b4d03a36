#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "ZuW/TayHtmlParser.h"

// Reduces an HTML message body to its visible text for the word index: the text pieces
// between the tags, each followed by one blank; tags, comments and script contents give
// nothing. The text stays in the body's 8-bit code page, and so do its character entities:
// an entity can only be decoded once the text is Unicode (an "&eacute;" of a UTF-8 body and a
// "&#8364;" of any body have no single byte of their own), which TranslateCharsW does after
// the code-page conversion. An object may convert several bodies one after the other.
class TLumHtmlUtils {
 public:
  TLumHtmlUtils();
  ~TLumHtmlUtils();

  // Replaces the contents of Stream (8-bit HTML) with its text.
  void HtmlToText(std::string& Stream);
  // Decodes the character entities of text made by HtmlToText once it is UTF-16.
  static std::u16string TranslateCharsW(std::u16string_view Text) {
    return TTayHtmlParser::TranslateCharsW(Text);
  }
  // A piece that is one non-breaking space alone (as a byte, in UTF-8 or as an entity): the
  // filler of empty table cells, which gives no text.
  static bool IsLoneNbsp(std::string_view Piece);

  std::unique_ptr<TTayHtmlParser> FHtmlParser;
  std::string* FHtmlStream = nullptr;

 private:
  void HtmlParserText(const std::string& Token);
  size_t FPosition = 0;
};
