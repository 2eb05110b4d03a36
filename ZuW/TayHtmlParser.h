#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A forgiving HTML tokeniser for message bodies: it reads 8-bit HTML once from start to end and
// reports the text between tags, the tags with their attributes, declarations, comments and
// script contents to the handlers that are set. Malformed HTML never stops it: the piece
// concerned (or the rest of the input) is left out and reported to the error handler, if any.
// Every step moves forward through the text, so parsing takes time in proportion to the input.
class TTayHtmlParser {
 public:
  enum TeParserState : uint8_t { psNormal, psScript, psScriptCommented };
  // What the error handler is told.
  enum TeHtmlError : uint8_t {
    htmlErrUnclosedTag,     // the input ends inside a tag: the rest is left out
    htmlErrLessInTag,       // a "<" inside a tag: the tag is left out, reading goes on at the "<"
    htmlErrUnclosedComment, // no end of a comment: the rest is left out
    htmlErrUnclosedScript,  // no closing script tag: the rest is left out
  };
  using TAttributes = std::vector<std::pair<std::string, std::string>>;
  using TTextEvent = std::function<void(TTayHtmlParser& Sender, const std::string& Token)>;
  using TTagEvent =
      std::function<void(TTayHtmlParser& Sender, const std::string& Tag, const TAttributes& Attributes)>;
  // Code, 0-based position in the text; setting Abort ends the parse.
  using TErrorEvent = std::function<void(TTayHtmlParser& Sender, TeHtmlError Code, size_t Position, bool& Abort)>;

  // A copy of the whole input being parsed.
  std::string FText;
  // Decode character entities in the emitted text (into UTF-8, this platform's 8-bit text).
  bool FTranslate = true;
  // Script contents are read raw up to the closing script tag and reported to FOnScript, as a
  // browser reads them; false: they are markup like any other, as Qt's text document reads them.
  bool FRawScript = true;
  TTextEvent FOnText;
  TTagEvent FOnTag;
  TTextEvent FOnDTDTag;
  TTextEvent FOnComment;
  TTextEvent FOnScript;
  TErrorEvent FOnError;

  // Parses the whole of Stream and calls the handlers.
  void Parse(std::string_view Stream);
  // In a tag, declaration or comment handler: where that piece starts in FText (its "<").
  size_t Position() const { return FPos; }
  // An emitted piece as the text handler receives it: entities decoded when FTranslate is on.
  std::string PosProcess(std::string_view S) const;
  // Decodes each "&name;", "&#N;" and "&#xH;" of S from left to right into UTF-8; what is not
  // an entity of HTML 4 (names compare case included) is copied as it stands.
  static std::string TranslateChars(std::string_view S);
  // The same over UTF-16 text, for text already converted from its code page.
  static std::u16string TranslateCharsW(std::u16string_view S);
  // The character of an entity's parameter (the text between "&" and ";"), or -1 when the
  // parameter is not one. Numbers give their character (a number that names no character gives
  // U+FFFD; 128 to 159 give the characters that the Western Windows code page puts there, as
  // browsers read them); names are those of HTML 4 and "apos".
  static int32_t EntityCharacter(std::u16string_view Parameter);

 private:
  void ParseText();
  void ParseComment(bool bScript);
  void ParseTag();
  void ParseScript();
  void SkipLineBreak();
  // Reports an error; answers true when the handler asked to stop.
  bool Error(TeHtmlError Code, size_t Position);

  TeParserState FState = psNormal;
  size_t FPos = 0;
  bool FAborted = false;
};

// The HTML 4 names of the characters that 8-bit text decodes to by code: 34, 38, 60, 62 and
// the Latin-1 set from 160 ("nbsp") to 255 ("yuml"); empty elsewhere.
extern const std::array<std::string_view, 256> TranslationTable;
