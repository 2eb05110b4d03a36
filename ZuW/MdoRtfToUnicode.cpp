/*
 * Turns RTF into UTF-16 text in one pass. ConvertToUnicode reads characters, sends control words
 * to ParseRtfKeyword and braces to the group stack, and hands plain characters to PutChar, which
 * acts on the group's DestState. Bytes wait in FOutputBuffer, or in FFieldBytes for a hyperlink
 * target, and are converted together with the code page in force, so a change of page or a
 * directly written UTF-16 unit must flush them first. Targets gather in FFieldStream and follow
 * their field's visible text.
 */
#include "ZuW/MdoRtfToUnicode.h"

#include <array>
#include <cerrno>

#include "Lum/LumUnicode.h"

namespace {

using T = TMdoRtfToUnicode;

// Compared exactly, case included, from the top. Every other control word leaves the text of
// its group as it is (except after "\*").
constexpr std::array<T::TrKeyword, 44> arKeywords = {{
    {"*", T::kwdSkipUnknown, 0},
    {"htmltag", T::kwdHtmlTag, 0},
    {"htmlrtf", T::kwdNoop, 0},
    {"'", T::kwdHex, 0},
    {"u", T::kwdUnicode, 0},
    {"par", T::kwdParagraph, 0},
    {"line", T::kwdChar, '\r'},
    {"lbr", T::kwdChar, '\r'},
    {"\n", T::kwdChar, '\r'},
    {"\r", T::kwdChar, '\r'},
    {"tab", T::kwdChar, ' '},
    {"cell", T::kwdChar, ' '},
    {"row", T::kwdChar, ' '},
    {"sect", T::kwdChar, ' '},
    {"page", T::kwdChar, ' '},
    {"column", T::kwdChar, ' '},
    {"emspace", T::kwdChar, ' '},
    {"enspace", T::kwdChar, ' '},
    {"qmspace", T::kwdChar, ' '},
    {"bullet", T::kwdChar, ' '},
    {"~", T::kwdChar, ' '},
    {"emdash", T::kwdChar, '-'},
    {"endash", T::kwdChar, '-'},
    {"_", T::kwdChar, '-'},
    {"lquote", T::kwdChar, '\''},
    {"rquote", T::kwdChar, '\''},
    {"ldblquote", T::kwdChar, '"'},
    {"rdblquote", T::kwdChar, '"'},
    {"{", T::kwdChar, '{'},
    {"}", T::kwdChar, '}'},
    {"\\", T::kwdChar, '\\'},
    {"ansicpg", T::kwdAnsiCodePage, 0},
    {"bin", T::kwdBin, 0},
    {"cpg", T::kwdCodePage, 0},
    {"colortbl", T::kwdSkip, 0},
    {"snext", T::kwdSkip, 0},
    {"deff", T::kwdDefaultFont, 0},
    {"field", T::kwdField, 0},
    {"fldinst", T::kwdFieldInst, 0},
    {"f", T::kwdFont, 0},
    {"fcharset", T::kwdFontCharset, 0},
    {"fonttbl", T::kwdFontTable, 0},
    {"chbrdr", T::kwdTrailingSpace, 0},
    {"uc", T::kwdUnicodeEquiv, 0},
}};

constexpr size_t OutputFlushAt = 4095;
constexpr size_t ParagraphFlushAbove = 3071;

// Bytes of a code page to UTF-16 appended to Out; answers 0 or the conversion's error.
uint32_t AppendConverted(const std::string& Bytes, uint32_t CodePage, std::u16string& Buffer, std::u16string& Out) {
  if (Bytes.empty()) return 0;
  Buffer.resize(Bytes.size() * 2);
  // Cleared first, so that an old errno value is not taken for this conversion's error; a failure
  // that sets none is reported as EINVAL.
  errno = 0;
  const int Units = StrToUnicodeW(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), Buffer.data(),
                                  static_cast<int>(Buffer.size()));
  if (Units <= 0) return errno ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EINVAL);
  Out.append(Buffer.data(), static_cast<size_t>(Units));
  return 0;
}

// Folds only a to z in A, so the second argument must already be in capitals.
bool SameNoCase(std::string_view A, std::string_view UpperB) {
  if (A.size() != UpperB.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char C = A[I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != UpperB[I]) return false;
  }
  return true;
}

}  // namespace

void TMdoRtfToUnicode::ConvertToUnicode(IStream* RtfStream, std::u16string& UnicodeStream, bool bNullTerminate) {
  FUnicodeStream = &UnicodeStream;
  UnicodeStream.clear();
  FInput.Start(RtfStream);
  // A byte-order mark or blanks before the document are not its text.
  FInput.SkipRtfLead();
  FFieldStream.clear();
  FFieldBytes.clear();
  FHyperlinkQuotes = 0;
  FOutputBuffer.clear();
  FOutputBuffer.reserve(OutputFlushAt + 1);
  FStack.clear();
  FExcessDepth = 0;
  FFontTable.clear();
  // Everything is reset for each call, so one object can convert several streams; 1252 stands as
  // the ANSI page until "\ansicpg" names another.
  FState = TrRtfState{};
  FAnsiCodePage = 1252;
  FFontBeingParsed = 0;
  FSkipUnknownKeyword = false;
  FConvertError = 0;

  char C;
  while (FInput.GetChar(C)) {
    switch (C) {
      // Raw line breaks only lay out the RTF source; breaks in the text come from control words
      // such as "\par", or from a backslash before the raw break.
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
  FState.DestState = rdsNormal;
  // Converts what is still waiting below the flush limit; it must come before the zero unit.
  FlushOutputBuffer(FState.CodePage);
  if (bNullTerminate) UnicodeStream.push_back(u'\0');
  FUnicodeStream = nullptr;
}

void TMdoRtfToUnicode::ParseRtfKeyword() {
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
    // After "\*" an unknown word silences its whole group, while a known one clears the flag and
    // is carried out: "{\*\fldinst ...}" is still processed.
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
      SkipGroup();
      break;
    case kwdNoop:
    case kwdDefaultFont:
      break;
    case kwdHex: {
      char C1, C2;
      if (!FInput.GetChar(C1) || !FInput.GetChar(C2)) return;
      const int H1 = TMdoRtfInput::HexValue(C1), H2 = TMdoRtfInput::HexValue(C2);
      // "\'e9" gives 14 * 16 + 9 = 233. The byte goes through PutChar like a plain one, so the two
      // halves of a two-byte character meet in the buffer before conversion.
      if (H1 >= 0 && H2 >= 0) PutChar(static_cast<char>(H1 * 16 + H2));
      break;
    }
    case kwdUnicode: {
      // A "\u" without a number, or U+0000, is no character: a zero unit would end the text
      // for the word index.
      const char16_t U = static_cast<char16_t>(static_cast<uint32_t>(N) & 0xFFFF);
      // The mask turns the negative numbers RTF uses for high units into the right ones: -3913
      // becomes 0xF0B7.
      if (Word.HasParam && U != 0) PutWideChar(U);
      // Done even when the character was dropped, or its substitute would appear as text.
      SkipUnicodeEquivChars(FState.UnicodeEquivChars);
      break;
    }
    case kwdParagraph:
      PutChar('\r');
      // A paragraph end is a good place to cut, so from 3072 waiting bytes on the buffer goes out
      // here; only a paragraph of about a thousand bytes or more can reach the limit in PutChar.
      if (FOutputBuffer.size() > ParagraphFlushAbove) FlushOutputBuffer(FState.CodePage);
      break;
    case kwdChar:
      PutChar(Found->cChar);
      break;
    case kwdAnsiCodePage:
      FAnsiCodePage = static_cast<uint32_t>(N);
      break;
    case kwdBin: {
      char C;
      // Binary data is passed over by count, because braces and backslashes in it have no meaning;
      // a count of zero or less skips nothing.
      for (int32_t I = 0; I < N; ++I)
        if (!FInput.GetChar(C)) break;
      break;
    }
    case kwdCodePage:
      if (FState.InFontTable && FFontBeingParsed >= 0 &&
          static_cast<size_t>(FFontBeingParsed) < FFontTable.size())
        FFontTable[static_cast<size_t>(FFontBeingParsed)].CodePage = static_cast<uint32_t>(N);
      break;
    case kwdSkip:
      FState.DestState = rdsSkip;
      break;
    case kwdField:
      FState.InField = true;
      break;
    case kwdFieldInst:
      ProcessFieldInstructions();
      break;
    case kwdFont:
      if (FState.InFontTable) {
        if (N < 0 || N > TMdoRtfInput::MaxFontNumber) {
          // With -1 the "\fcharset" and "\cpg" that follow a refused number are ignored, instead
          // of changing the font defined before it.
          FFontBeingParsed = -1;
          break;
        }
        if (static_cast<size_t>(N) >= FFontTable.size()) FFontTable.resize(static_cast<size_t>(N) + 1);
        FFontTable[static_cast<size_t>(N)] = TrRtfFont{0, CharsetToCodePage(0), true};
        FFontBeingParsed = N;
      } else if (N >= 0 && static_cast<size_t>(N) < FFontTable.size()) {
        const TrRtfFont& Font = FFontTable[static_cast<size_t>(N)];
        // A font that the table never defined leaves the current code page alone.
        if (Font.Defined && Font.CodePage != FState.CodePage) ChangeCodePage(Font.CodePage);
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
      FState.InFontTable = true;
      // Font names give no text, but the control words among them are still carried out and fill
      // FFontTable. Both settings end with the group, when PopRtfState restores the state.
      FState.DestState = rdsSkip;
      break;
    case kwdTrailingSpace:
      FState.EmitTrailingSpace = true;
      break;
    case kwdUnicodeEquiv:
      FState.UnicodeEquivChars = N;
      break;
  }
}

// Skips the rest of the group (an HTML tag the RTF carries); its closing brace stays to be
// read as the group's end.
void TMdoRtfToUnicode::SkipGroup() {
  int Depth = 1;
  char C;
  while (FInput.GetChar(C)) {
    if (C == '\\') {
      // The character after a backslash is swallowed, so "\{" and "\}" do not change the depth.
      if (!FInput.GetChar(C)) return;
    } else if (C == '{') {
      ++Depth;
    } else if (C == '}' && --Depth == 0) {
      FInput.PutBack();
      return;
    }
  }
}

// Skips the alternative representation of a "\u" character: an escaped byte or a control word
// counts as one character; a group boundary ends the alternative early and stays to be read.
void TMdoRtfToUnicode::SkipUnicodeEquivChars(int32_t Count) {
  char C;
  for (int32_t I = 0; I < Count;) {
    if (!FInput.GetChar(C)) return;
    // Line breaks do not count towards the substitute's length, hence the loop header has no
    // increment.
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
      // ReadControlWord starts at the word's first letter, so the letter just read has to go back.
      FInput.PutBack();
      TMdoRtfInput::TrRtfControlWord Word;
      if (!FInput.ReadControlWord(Word)) return;
    }
  }
}

// After "\fldinst": the field's first word decides whether its instructions are a hyperlink
// target to keep; other instructions (PAGE, dates, ...) are skipped.
void TMdoRtfToUnicode::ProcessFieldInstructions() {
  char C;
  if (!FInput.GetChar(C)) return;
  FState.DestState = rdsSkip;
  while (!TMdoRtfInput::IsLetter(C)) {
    if (C == '{') {
      // The main loop will meet this group's closing brace and pop, so the push must happen here
      // too; the saved state is already rdsSkip, which mutes the rest of the instructions after
      // the inner group.
      PushRtfState();
    } else if (C == '}') {
      // The instructions end without a word: the brace closes their group.
      FInput.PutBack();
      return;
    }
    if (!FInput.GetChar(C)) return;
  }
  char Word[TMdoRtfInput::MaxKeywordLetters];
  size_t Length = 0;
  bool More = true;
  while (More && TMdoRtfInput::IsLetter(C) && Length < TMdoRtfInput::MaxKeywordLetters) {
    Word[Length++] = C;
    More = FInput.GetChar(C);
  }
  // One blank after the word is its delimiter and is dropped; another character, such as the quote
  // in HYPERLINK"x", is left for the main loop.
  if (More && C != ' ') FInput.PutBack();
  if (SameNoCase(std::string_view(Word, Length), "HYPERLINK")) {
    FState.DestState = rdsHyperlink;
    FHyperlinkQuotes = 0;
  }
}

// Runs when the outermost field group closes. The visible text is flushed before the target is
// appended: a field showing Home with the target "a.b" gives "Home <a.b> ".
void TMdoRtfToUnicode::ProcessFieldExit() {
  FlushFieldBytes(FState.CodePage);
  FHyperlinkQuotes = 0;
  if (FFieldStream.empty()) return;
  FlushOutputBuffer(FState.CodePage);
  FUnicodeStream->append(FFieldStream);
  FFieldStream.clear();
}

void TMdoRtfToUnicode::PushRtfState() {
  if (FStack.size() >= TMdoRtfInput::MaxGroupDepth) {
    // Groups beyond the depth limit are only counted and not saved, and PopRtfState counts them
    // down first, so that later braces still match their own saved states.
    ++FExcessDepth;
    return;
  }
  FStack.push_back(FState);
}

void TMdoRtfToUnicode::PopRtfState() {
  if (FExcessDepth > 0) {
    --FExcessDepth;
    return;
  }
  // A surplus closing brace is ignored.
  if (FStack.empty()) return;
  const TrRtfState Saved = FStack.back();
  FStack.pop_back();
  // These steps need the inner group's state, so they precede its replacement: waiting bytes are
  // converted with the page they were written in, and the trailing blank is dropped if the group
  // is being skipped.
  if (Saved.CodePage != FState.CodePage) {
    FlushOutputBuffer(FState.CodePage);
    FlushFieldBytes(FState.CodePage);
  }
  if (FState.InField && !Saved.InField) ProcessFieldExit();
  if (FState.EmitTrailingSpace && !Saved.EmitTrailingSpace) PutChar(' ');
  FState = Saved;
}

uint32_t TMdoRtfToUnicode::CharsetToCodePage(int32_t Charset) const {
  // Charset 2, like one for which RtfCharsetCodePage answers 0, takes the document's ANSI page.
  if (Charset == 2) return FAnsiCodePage;
  const uint32_t CodePage = RtfCharsetCodePage(Charset);
  return CodePage ? CodePage : FAnsiCodePage;
}

void TMdoRtfToUnicode::ChangeCodePage(uint32_t NewCodePage) {
  // Waiting bytes carry no note of their page, so they must be converted before it changes.
  FlushOutputBuffer(FState.CodePage);
  FlushFieldBytes(FState.CodePage);
  FState.CodePage = NewCodePage;
}

void TMdoRtfToUnicode::PutChar(char C) {
  switch (FState.DestState) {
    case rdsSkip:
      return;
    case rdsHyperlink:
      if (!FIncludeHyperlinks) return;
      if (C == '"') {
        FlushFieldBytes(FState.CodePage);
        // The first quote opens the target and the second closes it: "a.b" in quotes becomes "
        // <a.b> ". What follows in the group is skipped.
        if (++FHyperlinkQuotes == 1) {
          FFieldStream += u" <";
        } else {
          FFieldStream += u"> ";
          FState.DestState = rdsSkip;
        }
        return;
      }
      FFieldBytes.push_back(C);
      return;
    case rdsNormal:
      // Runs of blanks shrink to one, and blanks after a line break vanish. Only the waiting bytes
      // are looked at, so a blank that comes first after a flush is kept.
      if (C == ' ' && !FOutputBuffer.empty() && (FOutputBuffer.back() == ' ' || FOutputBuffer.back() == '\r'))
        return;
      FOutputBuffer.push_back(C);
      if (FOutputBuffer.size() >= OutputFlushAt) FlushOutputBuffer(FState.CodePage);
      return;
  }
}

void TMdoRtfToUnicode::PutWideChar(char16_t U) {
  switch (FState.DestState) {
    case rdsSkip:
      return;
    case rdsHyperlink:
      if (!FIncludeHyperlinks) return;
      FlushFieldBytes(FState.CodePage);
      FFieldStream.push_back(U);
      return;
    case rdsNormal:
      // Earlier bytes must reach the output before this unit, or the text would change its order.
      FlushOutputBuffer(FState.CodePage);
      FUnicodeStream->push_back(U);
      return;
  }
}

void TMdoRtfToUnicode::FlushOutputBuffer(uint32_t CodePage) {
  if (FOutputBuffer.empty()) return;
  // A run that fails to convert is dropped and the work goes on; a later success does not clear
  // the error.
  if (const uint32_t Error = AppendConverted(FOutputBuffer, CodePage, FUnicodeBuffer, *FUnicodeStream))
    FConvertError = Error;
  FOutputBuffer.clear();
  // Limits the text to four output bytes per input byte read: after 100 bytes, 200 units pass and
  // 201 stop the conversion.
  if (FUnicodeStream->size() * 2 > 4 * FInput.BytesRead()) {
    FConvertError = ConvertErrorTooLarge;
    FInput.Stop();
  }
}

// The bytes of a hyperlink target are converted together (not one by one), so that a target
// in a code page of two-byte characters reads right.
void TMdoRtfToUnicode::FlushFieldBytes(uint32_t CodePage) {
  if (FFieldBytes.empty()) return;
  if (const uint32_t Error = AppendConverted(FFieldBytes, CodePage, FUnicodeBuffer, FFieldStream))
    FConvertError = Error;
  FFieldBytes.clear();
}
