#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Mdo/MdoRtfInput.h"
#include "Platform/Mapi/PlatMapi.h"

// Extracts the HTML that an RTF body encapsulates ("\fromhtml": markup in "\htmltag" groups and
// as plain text, RTF-only material between "\htmlrtf" and "\htmlrtf0") and writes it as UTF-8,
// with the document frame and a UTF-8 content-type declaration added where the HTML lacks
// them. A single-pass reader with a group stack and a font table for code pages; not a
// general RTF parser. One object per conversion, used by one thread.
class TMdoRtfToHtml {
 public:
  enum TeRtfDestState : uint8_t { rdsNormal, rdsSkip };
  enum TeHtmlRtfState : uint8_t { hrsOutputRtf, hrsIgnoreRtf };
  enum TeKeywordType : uint8_t {
    kwdSkipUnknown, kwdHtmlTag, kwdHtmlRtf, kwdHex, kwdUnicode, kwdLine, kwdParagraph, kwdChar,
    kwdAnsiCodePage, kwdBin, kwdCodePage, kwdSkip, kwdDefaultFont, kwdFont, kwdFontCharset,
    kwdFontTable, kwdUnicodeEquiv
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
  };
  struct TrRtfFont {
    int32_t Charset = 0;
    uint32_t CodePage = 0;
    bool Defined = false;
  };

  // The UTF-8 declaration written into the HTML's head.
  static constexpr std::string_view MetaUtf8 =
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">";
  // The conversion was stopped because the output outgrew four bytes per input byte.
  static constexpr uint32_t ConvertErrorTooLarge = 111;

  // Converts the whole of RtfStream into HtmlStream, both from their start. Answers the bytes
  // written; FConvertError tells whether the conversion was stopped. Never throws for what the
  // input holds: read errors end the input and the HTML written so far stands.
  uint64_t ConvertToHtml(IStream* RtfStream, IStream* HtmlStream);

  IStream* FRtfStream = nullptr;
  IStream* FHtmlStream = nullptr;
  uint32_t FConvertError = 0;
  uint32_t FDefaultFont = 0;
  uint32_t FAnsiCodePage = 1252;
  bool FUtf8MetaTagWritten = false;
  bool FNeedsHtmlTag = true;
  bool FNeedsHeadTag = true;
  bool FNeedsBodyTag = true;

 private:
  void PrepareFrame();
  void CloseFrame();
  void ParseRtfKeyword();
  void ProcessHtmlTag();
  void SkipUnicodeEquivChars(int32_t Count);
  void PushRtfState();
  void PopRtfState();
  uint32_t CharsetToCodePage(int32_t Charset) const;
  void PutChar(char C);
  void PutWideChar(char16_t U);
  void PutLineNoConvert(std::string_view S);
  void FlushOutputBuffer(uint32_t CodePage);
  void WriteOutput(std::string_view Bytes);
  void WriteRaw(std::string_view Bytes);
  bool Suppressed() const { return FHtmlRtfState == hrsIgnoreRtf || FState.DestState == rdsSkip; }

  TMdoRtfInput FInput;
  std::string FOutputBuffer;
  std::u16string FUnicodeBuffer;
  uint64_t FBytesWritten = 0;
  std::vector<TrRtfState> FStack;
  uint32_t FExcessDepth = 0;
  std::vector<TrRtfFont> FFontTable;
  TrRtfState FState;
  TeHtmlRtfState FHtmlRtfState = hrsOutputRtf;
  int32_t FFontBeingParsed = 0;
  bool FSkipUnknownKeyword = false;
  char16_t FPendingHighSurrogate = 0;
};
