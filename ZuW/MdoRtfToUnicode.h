#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Mdo/MdoRtfInput.h"
#include "Platform/Mapi/PlatMapi.h"

// Extracts the text of an RTF body as UTF-16 for the word index (and for the plain-text view
// of RTF). A small RTF reader of its own: it follows groups and their character state, decodes
// 8-bit text with the code page of the current font, takes "\u" characters as they are, skips
// destinations that hold no readable text (font and colour tables, "\*" destinations, HTML
// tags encapsulated in RTF) and can keep the targets of HYPERLINK fields. Never throws for
// what the input holds: bad code pages lose their text and set FConvertError, numbers beyond
// 32 bits are clamped, and read errors end the input. One object is used by one thread at a
// time; a converter may convert several streams one after the other.
class TMdoRtfToUnicode {
 public:
  enum TeRtfDestState : uint8_t { rdsNormal, rdsSkip, rdsHyperlink };
  enum TeKeywordType : uint8_t {
    kwdSkipUnknown, kwdHtmlTag, kwdNoop, kwdHex, kwdUnicode, kwdParagraph, kwdChar, kwdAnsiCodePage,
    kwdBin, kwdCodePage, kwdSkip, kwdDefaultFont, kwdField, kwdFieldInst, kwdFont, kwdFontCharset,
    kwdFontTable, kwdTrailingSpace, kwdUnicodeEquiv
  };
  struct TrKeyword {
    std::string_view sKeyword;
    TeKeywordType eType;
    char cChar;
  };
  struct TrRtfState {
    TeRtfDestState DestState = rdsNormal;
    int32_t UnicodeEquivChars = 1;
    uint32_t CodePage = 1252;
    bool InFontTable = false;
    bool InField = false;
    bool EmitTrailingSpace = false;
  };
  struct TrRtfFont {
    int32_t Charset = 0;
    uint32_t CodePage = 0;
    bool Defined = false;
  };

  // The output outgrew four bytes per input byte and the rest of the input was not read.
  static constexpr uint32_t ConvertErrorTooLarge = 111;

  // Replaces UnicodeStream with the text of RtfStream (read from its start; null reads as
  // empty), followed by one zero unit when bNullTerminate is set.
  void ConvertToUnicode(IStream* RtfStream, std::u16string& UnicodeStream, bool bNullTerminate);

  // Keep the targets of HYPERLINK fields: "text <target> ".
  bool FIncludeHyperlinks = false;
  // 0, the error of a failed code-page conversion (an errno value), or ConvertErrorTooLarge.
  uint32_t FConvertError = 0;
  uint32_t FAnsiCodePage = 1252;

 private:
  void ParseRtfKeyword();
  void SkipGroup();
  void SkipUnicodeEquivChars(int32_t Count);
  void ProcessFieldInstructions();
  void ProcessFieldExit();
  void PushRtfState();
  void PopRtfState();
  uint32_t CharsetToCodePage(int32_t Charset) const;
  void PutChar(char C);
  void PutWideChar(char16_t U);
  void FlushOutputBuffer(uint32_t CodePage);
  void FlushFieldBytes(uint32_t CodePage);
  // Flushes what is pending before the code page of the text changes.
  void ChangeCodePage(uint32_t NewCodePage);

  TMdoRtfInput FInput;
  std::u16string* FUnicodeStream = nullptr;
  // The hyperlink target of the current field, and its bytes not yet converted.
  std::u16string FFieldStream;
  std::string FFieldBytes;
  int FHyperlinkQuotes = 0;
  std::string FOutputBuffer;
  std::u16string FUnicodeBuffer;
  std::vector<TrRtfState> FStack;
  uint32_t FExcessDepth = 0;
  std::vector<TrRtfFont> FFontTable;
  TrRtfState FState;
  int32_t FFontBeingParsed = 0;
  bool FSkipUnknownKeyword = false;
};
