#include "Mdo/MdoRtfToHtml.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"

namespace {

using T = TMdoRtfToHtml;

// Compared exactly, case included, from the top.
constexpr std::array<T::TrKeyword, 22> arKeywords = {{
    {"*", T::kwdSkipUnknown, 0},
    {"htmltag", T::kwdHtmlTag, 0},
    {"htmlrtf", T::kwdHtmlRtf, 0},
    {"'", T::kwdHex, 0},
    {"u", T::kwdUnicode, 0},
    {"line", T::kwdLine, 0},
    {"par", T::kwdParagraph, 0},
    {"tab", T::kwdChar, '\t'},
    {"\n", T::kwdChar, '\n'},
    {"\r", T::kwdChar, '\r'},
    {"{", T::kwdChar, '{'},
    {"}", T::kwdChar, '}'},
    {"\\", T::kwdChar, '\\'},
    {"ansicpg", T::kwdAnsiCodePage, 0},
    {"bin", T::kwdBin, 0},
    {"cpg", T::kwdCodePage, 0},
    {"colortbl", T::kwdSkip, 0},
    {"deff", T::kwdDefaultFont, 0},
    {"f", T::kwdFont, 0},
    {"fcharset", T::kwdFontCharset, 0},
    {"fonttbl", T::kwdFontTable, 0},
    {"uc", T::kwdUnicodeEquiv, 0},
}};

// Output is flushed when this many bytes are pending, and at a paragraph beyond the second.
constexpr size_t OutputFlushAt = 4095;
constexpr size_t ParagraphFlushAbove = 3071;

// Only S is raised to upper case, so Prefix must be given in capitals.
bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I) {
    char C = S[I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != Prefix[I]) return false;
  }
  return true;
}

}  // namespace

uint64_t TMdoRtfToHtml::ConvertToHtml(IStream* RtfStream, IStream* HtmlStream) {
  FRtfStream = RtfStream;
  FHtmlStream = HtmlStream;
  FInput.Start(RtfStream);
  // A byte-order mark or blanks before the document are not its text.
  FInput.SkipRtfLead();
  FOutputBuffer.clear();
  FOutputBuffer.reserve(OutputFlushAt + 1);
  FBytesWritten = 0;
  FStack.clear();
  FExcessDepth = 0;
  FFontTable.clear();
  FConvertError = 0;
  FState = TrRtfState{};
  FHtmlRtfState = hrsOutputRtf;
  FDefaultFont = 0;
  FAnsiCodePage = 1252;
  FFontBeingParsed = 0;
  FSkipUnknownKeyword = false;
  FUtf8MetaTagWritten = false;
  FPendingHighSurrogate = 0;
  // Without an output stream the object is still reset, and the result is 0.
  if (!FHtmlStream) return 0;
  uint64_t Position = 0;
  FHtmlStream->Seek(0, 0, Position);

  // This looks at the first chunk without consuming it, so it has to run before the loop below
  // reads on.
  PrepareFrame();
  char C;
  while (FInput.GetChar(C)) {
    switch (C) {
      // Line breaks in the RTF source are layout of the file, not text; breaks in the output come
      // from control words such as "\par".
      case '\n':
      case '\r':
        break;
      case '\\':
        ParseRtfKeyword();
        break;
      case '{':
        PushRtfState();
        break;
      case '}':
        PopRtfState();
        break;
      default:
        PutChar(C);
        break;
    }
  }
  FlushOutputBuffer(FState.CodePage);
  WriteOutput({});
  CloseFrame();
  return FBytesWritten;
}

void TMdoRtfToHtml::PrepareFrame() {
  FNeedsHtmlTag = FNeedsHeadTag = FNeedsBodyTag = true;
  const std::string_view Chunk = FInput.FirstChunk();
  for (size_t I = Chunk.find('<'); I != std::string_view::npos; I = Chunk.find('<', I + 1)) {
    const std::string_view Rest = Chunk.substr(I);
    // This tag and "<HEAD>" are looked for without attributes, while "<BODY" lacks its bracket so
    // that attributes may follow. The search covers the first chunk only and ends at the body tag.
    if (StartsWithNoCase(Rest, "<HTML>")) {
      FNeedsHtmlTag = false;
    } else if (StartsWithNoCase(Rest, "<HEAD>")) {
      FNeedsHeadTag = false;
    } else if (StartsWithNoCase(Rest, "<BODY")) {
      FNeedsBodyTag = false;
      break;
    }
  }
  if (FNeedsHtmlTag) PutLineNoConvert("<HTML>");
  // With no head in sight one is written here together with the UTF-8 declaration, and
  // ProcessHtmlTag then adds nothing.
  if (FNeedsHeadTag) {
    PutLineNoConvert("<HEAD>");
    PutLineNoConvert(MetaUtf8);
    PutLineNoConvert("</HEAD>");
    if (FNeedsBodyTag) PutLineNoConvert("<BODY>");
    FUtf8MetaTagWritten = true;
  } else {
    // A document with its own head is taken to bring its own body as well; clearing the flag keeps
    // CloseFrame from closing a body that was not opened here.
    FNeedsBodyTag = false;
  }
}

// The flags still hold what PrepareFrame decided, so exactly the tags it opened are closed, in
// reverse order.
void TMdoRtfToHtml::CloseFrame() {
  if (FNeedsBodyTag) PutLineNoConvert("</BODY>");
  if (FNeedsHtmlTag) PutLineNoConvert("</HTML>");
}

void TMdoRtfToHtml::ParseRtfKeyword() {
  TMdoRtfInput::TrRtfControlWord Word;
  if (!FInput.ReadControlWord(Word)) return;
  const std::string_view Name = Word.Keyword();
  const TrKeyword* Found = nullptr;
  for (const TrKeyword& K : arKeywords)
    if (K.sKeyword == Name) {
      Found = &K;
      break;
    }
  if (!Found) {
    // In "{\*\generator ...}" the "\*" sets the flag and the unknown word then marks the
    // destination as skipped, until the closing brace restores the saved state. A known word such
    // as "\htmltag" clears the flag instead. Without "\*" only the unknown word itself is dropped.
    if (FSkipUnknownKeyword) {
      FState.DestState = rdsSkip;
      FSkipUnknownKeyword = false;
    }
    return;
  }
  FSkipUnknownKeyword = false;
  const int32_t N = Word.Param;
  switch (Found->eType) {
    case kwdSkipUnknown:
      FSkipUnknownKeyword = true;
      break;
    case kwdHtmlTag:
      ProcessHtmlTag();
      break;
    case kwdHtmlRtf:
      FHtmlRtfState = Word.HasParam ? hrsOutputRtf : hrsIgnoreRtf;
      break;
    case kwdHex: {
      char C1, C2;
      if (!FInput.GetChar(C1) || !FInput.GetChar(C2)) return;
      const int H1 = TMdoRtfInput::HexValue(C1), H2 = TMdoRtfInput::HexValue(C2);
      // "\'e9" gives 14 * 16 + 9 = 233. The byte joins the buffer unconverted, so two escapes in a
      // row can form one double-byte character when the buffer is flushed.
      if (H1 >= 0 && H2 >= 0) PutChar(static_cast<char>(H1 * 16 + H2));
      break;
    }
    case kwdUnicode:
      // A "\u" without a number is no character.
      if (!Word.HasParam) break;
      PutWideChar(static_cast<char16_t>(static_cast<uint32_t>(N) & 0xFFFF));
      SkipUnicodeEquivChars(FState.UnicodeEquivChars);
      break;
    case kwdLine:
      for (char C : std::string_view("<BR>")) PutChar(C);
      break;
    case kwdParagraph:
      PutChar('\r');
      if (FOutputBuffer.size() > ParagraphFlushAbove) FlushOutputBuffer(FState.CodePage);
      break;
    case kwdChar:
      PutChar(Found->cChar);
      break;
    case kwdAnsiCodePage:
      // Fonts take their code page when they are read, so this value reaches only the fonts
      // defined after it.
      FAnsiCodePage = static_cast<uint32_t>(N);
      break;
    case kwdBin: {
      char C;
      // The raw bytes are consumed here because a brace or backslash among them must not be
      // parsed. A count beyond the input ends with the input.
      for (int32_t I = 0; I < N; ++I)
        if (!FInput.GetChar(C)) break;
      break;
    }
    case kwdCodePage:
      // An explicit code page overrides the one derived from the font's character set.
      if (FState.InFontTable && FFontBeingParsed >= 0 &&
          static_cast<size_t>(FFontBeingParsed) < FFontTable.size())
        FFontTable[static_cast<size_t>(FFontBeingParsed)].CodePage = static_cast<uint32_t>(N);
      break;
    case kwdSkip:
      FState.DestState = rdsSkip;
      break;
    case kwdDefaultFont:
      FDefaultFont = static_cast<uint32_t>(N);
      break;
    case kwdFont:
      // Inside the font table "\f" starts a definition; elsewhere it selects a font.
      if (FState.InFontTable) {
        if (N < 0 || N > TMdoRtfInput::MaxFontNumber) {
          // With -1 the "\fcharset" and "\cpg" words that belong to the ignored font change no
          // other entry.
          FFontBeingParsed = -1;
          break;
        }
        // Numbers may come with gaps or out of order: "\f5" on an empty table makes six entries,
        // of which only the last is marked as defined here.
        if (static_cast<size_t>(N) >= FFontTable.size()) FFontTable.resize(static_cast<size_t>(N) + 1);
        FFontTable[static_cast<size_t>(N)] = TrRtfFont{0, CharsetToCodePage(0), true};
        FFontBeingParsed = N;
      } else if (N >= 0 && static_cast<size_t>(N) < FFontTable.size()) {
        const TrRtfFont& Font = FFontTable[static_cast<size_t>(N)];
        if (Font.Defined && Font.CodePage != FState.CodePage) {
          // The pending bytes belong to the old font, so they are converted before its code page
          // is replaced.
          FlushOutputBuffer(FState.CodePage);
          FState.CodePage = Font.CodePage;
        }
      }
      break;
    case kwdFontCharset:
      if (FState.InFontTable && FFontBeingParsed >= 0 &&
          static_cast<size_t>(FFontBeingParsed) < FFontTable.size()) {
        TrRtfFont& Font = FFontTable[static_cast<size_t>(FFontBeingParsed)];
        Font.Charset = N;
        Font.CodePage = CharsetToCodePage(N);
      }
      break;
    case kwdFontTable:
      // Both values are part of the group state, so the brace that closes the font table ends
      // them.
      FState.InFontTable = true;
      FState.DestState = rdsSkip;
      break;
    case kwdUnicodeEquiv:
      FState.UnicodeEquivChars = N;
      break;
  }
}

// Before the first "<HEAD>" or "<BODY" tag of the HTML, declares the UTF-8 the output is
// written in, unless the frame already did.
void TMdoRtfToHtml::ProcessHtmlTag() {
  // The declaration is written at most once, whether by the frame or at an earlier tag.
  if (FUtf8MetaTagWritten) return;
  if (StartsWithNoCase(FInput.Peek(6), "<HEAD>")) {
    char C;
    // The tag is copied first so that the declaration lands inside the head.
    while (FInput.GetChar(C)) {
      PutChar(C);
      if (C == '>') break;
    }
    PutChar('\r');
    PutLineNoConvert(MetaUtf8);
    FUtf8MetaTagWritten = true;
  } else if (StartsWithNoCase(FInput.Peek(5), "<BODY")) {
    // The body tag was only peeked at and stays unread, so the main loop copies it after this
    // head.
    PutLineNoConvert("<HEAD>");
    PutLineNoConvert(MetaUtf8);
    PutLineNoConvert("</HEAD>");
    FUtf8MetaTagWritten = true;
  }
}

// Skips the alternative representation of a "\u" character: an escaped byte or a control word
// counts as one character; a group boundary ends the alternative early and stays to be read.
void TMdoRtfToHtml::SkipUnicodeEquivChars(int32_t Count) {
  char C;
  for (int32_t I = 0; I < Count;) {
    if (!FInput.GetChar(C)) return;
    if (C == '\r' || C == '\n') continue;
    if (C == '{' || C == '}') {
      FInput.PutBack();
      return;
    }
    ++I;
    if (C != '\\') continue;
    if (!FInput.GetChar(C)) return;
    if (C == '\'') {
      char H;
      if (!FInput.GetChar(H) || !FInput.GetChar(H)) return;
    } else if (TMdoRtfInput::IsLetter(C)) {
      // The first letter goes back so that ReadControlWord sees the complete word and also takes
      // its parameter and closing blank.
      FInput.PutBack();
      TMdoRtfInput::TrRtfControlWord Word;
      if (!FInput.ReadControlWord(Word)) return;
    }
  }
}

void TMdoRtfToHtml::PushRtfState() {
  if (FStack.size() >= TMdoRtfInput::MaxGroupDepth) {
    // Groups past the limit are only counted, so their closing braces can be matched without
    // popping a state that belongs to an outer group.
    ++FExcessDepth;
    return;
  }
  FStack.push_back(FState);
}

void TMdoRtfToHtml::PopRtfState() {
  if (FExcessDepth > 0) {
    --FExcessDepth;
    return;
  }
  // A surplus closing brace is ignored.
  if (FStack.empty()) return;
  const TrRtfState& Saved = FStack.back();
  if (Saved.CodePage != FState.CodePage) FlushOutputBuffer(FState.CodePage);
  // Saved refers to the top entry, so the copy must be made before pop_back destroys it.
  FState = Saved;
  FStack.pop_back();
}

uint32_t TMdoRtfToHtml::CharsetToCodePage(int32_t Charset) const {
  // No converter reads the symbol page 42, so symbol fonts fall back to the document's ANSI code
  // page.
  if (Charset == 2) return FAnsiCodePage;
  const uint32_t CodePage = RtfCharsetCodePage(Charset);
  return CodePage ? CodePage : FAnsiCodePage;
}

void TMdoRtfToHtml::PutChar(char C) {
  if (Suppressed()) return;
  FOutputBuffer.push_back(C);
  if (FOutputBuffer.size() >= OutputFlushAt) FlushOutputBuffer(FState.CodePage);
}

void TMdoRtfToHtml::PutWideChar(char16_t U) {
  if (Suppressed()) return;
  FlushOutputBuffer(FState.CodePage);
  // The halves of a character beyond U+FFFF come as two "\u" words: joined, they make one
  // UTF-8 sequence.
  if (U >= 0xDC00 && U <= 0xDFFF && FPendingHighSurrogate) {
    const char16_t Pair[2] = {FPendingHighSurrogate, U};
    FPendingHighSurrogate = 0;
    WriteRaw(Utf16ToUtf8(std::u16string_view(Pair, 2)));
  } else if (U >= 0xD800 && U <= 0xDBFF) {
    // Should an earlier first half still be waiting, this writes its replacement before the new
    // one takes its place.
    WriteOutput({});
    FPendingHighSurrogate = U;
  } else {
    WriteOutput(Utf16ToUtf8(std::u16string_view(&U, 1)));
  }
}

void TMdoRtfToHtml::PutLineNoConvert(std::string_view S) {
  // Text already collected has to reach the stream before this line, which skips the code page
  // conversion and the Suppressed test.
  FlushOutputBuffer(FState.CodePage);
  WriteOutput(S);
  WriteOutput("\r");
}

void TMdoRtfToHtml::FlushOutputBuffer(uint32_t CodePage) {
  if (FOutputBuffer.empty()) return;
  const int Length = static_cast<int>(FOutputBuffer.size());
  FUnicodeBuffer.resize(FOutputBuffer.size() * 2);
  int Units = StrToUnicodeW(CodePage, 0, FOutputBuffer.data(), Length, FUnicodeBuffer.data(),
                            static_cast<int>(FUnicodeBuffer.size()));
  // A code page nobody can read (a hostile "\cpg" or "\ansicpg") still shows its text, read as
  // Western European rather than lost.
  if (Units <= 0 && CodePage != 1252)
    Units = StrToUnicodeW(1252, 0, FOutputBuffer.data(), Length, FUnicodeBuffer.data(),
                          static_cast<int>(FUnicodeBuffer.size()));
  // The bytes are dropped even if neither conversion worked, so they cannot be tried again under
  // another code page.
  FOutputBuffer.clear();
  if (Units <= 0) return;
  WriteOutput(Utf16ToUtf8(std::u16string_view(FUnicodeBuffer.data(), static_cast<size_t>(Units))));
  // Output is limited to four times the bytes read so far: after 1000 bytes, exceeding 4000
  // records the error and stops the input. The main loop then ends at its next GetChar, and the
  // closing tags are still written.
  if (FBytesWritten > 4 * FInput.BytesRead()) {
    FConvertError = ConvertErrorTooLarge;
    FInput.Stop();
  }
}

void TMdoRtfToHtml::WriteOutput(std::string_view Bytes) {
  // A first half of a pair that no second half followed stands for a character that cannot
  // be shown.
  if (FPendingHighSurrogate) {
    FPendingHighSurrogate = 0;
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    WriteRaw("\xEF\xBF\xBD");
  }
  WriteRaw(Bytes);
}

void TMdoRtfToHtml::WriteRaw(std::string_view Bytes) {
  if (Bytes.empty()) return;
  ULONG Done = 0;
  FHtmlStream->Write(Bytes.data(), static_cast<ULONG>(Bytes.size()), Done);
  // The count follows what the stream reports as written, and it is both the conversion's result
  // and the measure for the size limit.
  FBytesWritten += Done;
}
