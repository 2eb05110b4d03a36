/*
 * Cuts an HTML string down to its text in place: the parser calls HtmlParserText for a text piece,
 * which writes it at FPosition, and the string is finally cut to that length.
 */
#include "ZuW/LumHtmlUtils.h"

TLumHtmlUtils::TLumHtmlUtils() : FHtmlParser(std::make_unique<TTayHtmlParser>()) {}

TLumHtmlUtils::~TLumHtmlUtils() = default;

bool TLumHtmlUtils::IsLoneNbsp(std::string_view Piece) {
  if (Piece == "\xA0" || Piece == "\xC2\xA0") return true;
  if (Piece.size() < 3 || Piece.front() != '&' || Piece.back() != ';') return false;
  // A second ampersand means more than one entity: "&nbsp;&nbsp;" is therefore kept as text.
  if (Piece.find('&', 1) != std::string_view::npos) return false;
  return TTayHtmlParser::TranslateChars(Piece) == "\xC2\xA0";
}

void TLumHtmlUtils::HtmlToText(std::string& Stream) {
  FHtmlStream = &Stream;
  FPosition = 0;
  FHtmlParser->FOnText = [this](TTayHtmlParser&, const std::string& Token) { HtmlParserText(Token); };
  FHtmlParser->FTranslate = false;
  // The parser works on its own copy, so the text may be written over the HTML it comes from.
  FHtmlParser->Parse(Stream);
  Stream.resize(FPosition);
  FHtmlParser->FText.clear();
  FHtmlParser->FText.shrink_to_fit();
  FHtmlStream = nullptr;
}

void TLumHtmlUtils::HtmlParserText(const std::string& Token) {
  if (IsLoneNbsp(Token)) return;
  std::string& S = *FHtmlStream;
  const size_t Needed = FPosition + Token.size() + 1;
  // Growth is needed when the last piece has no tag behind it: "ab" alone needs 3 bytes.
  if (Needed > S.size()) S.resize(Needed);
  S.replace(FPosition, Token.size(), Token);
  S[FPosition + Token.size()] = ' ';
  FPosition = Needed;
}
