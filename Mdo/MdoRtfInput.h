#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Mapi/PlatMapi.h"

// The reading side shared by the program's RTF readers (RTF to HTML for the reading pane, RTF
// to text for the word index): an RTF byte stream read one character at a time in chunks of
// about 4 KB, with one character of put-back and a short look-ahead, and the parsing of control
// words. Bodies come from mail and may be anything: every read is bounded by the input, so no
// input makes a reader loop or allocate beyond a small multiple of its size.
class TMdoRtfInput {
 public:
  // Bytes asked of the stream per read.
  static constexpr size_t ReadChunk = 4094;
  // Letters of a control word and digits of its parameter that are read at most.
  static constexpr size_t MaxKeywordLetters = 30;
  static constexpr size_t MaxParamDigits = 20;
  // Groups nested deeper than this share the state of the group at this depth, and font
  // numbers above the limit are ignored, so that hostile input cannot make a reader's stack
  // or font table grow without bound. Real bodies stay far below both.
  static constexpr size_t MaxGroupDepth = 4096;
  static constexpr int32_t MaxFontNumber = 0xFFFF;

  // A control word or symbol without its backslash. A parameter beyond the 32-bit range is
  // clamped to the nearest 32-bit value: a mail's RTF must never stop a conversion by a number.
  struct TrRtfControlWord {
    char Name[MaxKeywordLetters + 1] = {};
    size_t Length = 0;
    bool HasParam = false;
    int32_t Param = 0;
    std::string_view Keyword() const { return std::string_view(Name, Length); }
  };

  // Seeks Stream to its start and forgets what was read before. Stream may be null (no input).
  void Start(IStream* Stream);
  // The next character; false at the end of the input (or after Stop).
  bool GetChar(char& C);
  // Moves back one character: the last one GetChar answered is read again.
  void PutBack();
  // Up to Count characters ahead without consuming them (fewer at the end of the input).
  // REQUIRES: Count <= 64.
  std::string_view Peek(size_t Count);
  // Ends the input: later reads answer nothing.
  void Stop() { FStopped = FEof = true; }
  bool Eof() const { return FStopped || (FEof && FPtr == FEnd); }
  // Total bytes read from the stream so far.
  uint64_t BytesRead() const { return FBytesRead; }
  // Bytes the first read of the input brought in (for a look at the document's start).
  std::string_view FirstChunk();
  // Where an RTF document begins in Head (the first bytes of its input): at its "{\rtf", after
  // a UTF-8 byte-order mark and blanks (spaces, tabs, CR, LF) that some writers put before it.
  // npos when Head does not begin so.
  static size_t RtfStart(std::string_view Head);
  // At the input's start: moves past what RtfStart finds before the "{\rtf" of its first chunk,
  // so that none of it is read as text. False (nothing skipped) when the input does not begin
  // as an RTF document.
  bool SkipRtfLead();

  // Reads a control word after its backslash: a symbol (one character that is not a letter)
  // or letters with an optional signed parameter; a blank that ends a word is consumed, any
  // other character is put back. False when the input ends before or inside it.
  bool ReadControlWord(TrRtfControlWord& Word);

  static bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
  static bool IsDigit(char C) { return C >= '0' && C <= '9'; }
  // The value of a hexadecimal digit, -1 for another character.
  static int HexValue(char C);

 private:
  // Makes at least Count characters available from FPtr when the input has them.
  void Fill(size_t Count);

  IStream* FStream = nullptr;
  std::vector<char> FBuffer;
  size_t FPtr = 0;
  size_t FEnd = 0;
  uint64_t FBytesRead = 0;
  bool FEof = true;
  bool FStopped = false;
};

// The code page of an RTF character set (the "\fcharset" values), as the operating system's
// translation of character sets answers it; 0 when it knows none (the default set 1 among
// them). The symbol set 2 answers 42, which no converter reads: callers decide what symbol
// text means.
uint32_t RtfCharsetCodePage(int32_t Charset);
