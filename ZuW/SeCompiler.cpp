/*
 * Compiles a typed search phrase into an array of postfix code: operands come first, then the
 * operator that joins them. The grammar runs from ProcessAndOrNear down through ProcessNot,
 * ProcessPhrase and ProcessParen to ProcessString, and a bracket leads back to the top.
 * TSeCompileResult holds both the reading position in the source and the code written so far; the
 * compiler reaches it through R, which is set only while Compile runs. A failure is recorded and
 * thrown by Error, and Compile catches it and reports it to the search result.
 */
#include "ZuW/SeCompiler.h"

#include <algorithm>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "ZuW/SeSearchResult.h"

namespace {

const std::u16string RS_SeTokenAnd = u"and";
const std::u16string RS_SeTokenOr = u"or";
const std::u16string RS_SeTokenNear = u"near";
const std::u16string RS_SeTokenNot = u"not";
// Stands for a "-" sign in MatchedToken. IsToken does not list it, so the typed word "minus" is
// searched like any other.
const std::u16string RS_SeMinusOperator = u"minus";

// The longest word and the longest quoted phrase (units), and the longest connective token.
constexpr size_t C_MaxWordChars = 256;
constexpr size_t C_MaxPhraseChars = 256;
// Longer than every connective, so a token stopped at this length can no longer equal one.
constexpr size_t C_MaxTokenChars = 32;

// Drops the high byte of each unit, so it suits only the ASCII keywords above.
std::string Narrow(const std::u16string& Token) { return std::string(Token.begin(), Token.end()); }

}  // namespace

const char* SeCompilerErrorMessage(TeSeCompilerError Code) {
  switch (Code) {
    case seNoError: return "";
    case seErrorArrayFull: return "Search phrase is too large to process";
    case seErrorBeyondEof: return "Internal error - compiler overrun";
    case seErrorMissingParenthesis: return "Missing parenthesis";
    case seErrorMissingQuote: return "Missing quotation mark";
    case seErrorMissingWord: return "Missing word";
    case seErrorReservedWord: return "Reserved word";
    case seErrorSyntax: return "Syntax error";
  }
  return "";
}

// ---- Compile result ----------------------------------------------------------------------------

TSeCompileResult::TSeCompileResult(uint16_t ArraySize)
    : FCode(size_t(ArraySize) + 1, 0), FCodePtr(FCode.data()), FMaxCodePos(ArraySize) {}

void TSeCompileResult::SetSourceString(const std::u16string& ws) {
  // Source positions count from 1, which leaves 0 to mean before the start.
  FSourceCode.assign(1, ws);
  FSourceString = ws;
  FSourcePos = 1;
}

void TSeCompileResult::SetSourceCode(const std::vector<std::u16string>& List) {
  FSourceCode = List;
  FSourceString = List.empty() ? std::u16string() : List.front();
  FSourcePos = 1;
}

void TSeCompileResult::AddChars(const char16_t* Source, uint32_t Count) {
  // Without this, Count - 1 below would wrap at code position 0 and report a full array.
  if (Count == 0) return;
  // The buffer has ArraySize + 1 units, so ArraySize itself is the last index. With a size of 10,
  // three units at position 8 end at 10 and fit; four do not.
  if (uint32_t(FCodePos) + Count - 1 > FMaxCodePos) Error(seErrorArrayFull);
  std::copy(Source, Source + Count, FCodePtr + FCodePos);
  FCodePos = uint16_t(FCodePos + Count);
}

void TSeCompileResult::AddChar(char16_t C) { AddChars(&C, 1); }

void TSeCompileResult::AddCode(TeSeOpCode Op) {
  AddChar(char16_t(Op));
  // FHasOpCode lets Compile tell a bare string from a real expression, and FLastCode shows
  // ProcessAndOrNear whether the last operand was a plain term.
  if (Op != seOpCodeString) FHasOpCode = true;
  FLastCode = Op;
}

void TSeCompileResult::Error(TeSeCompilerError Code) {
  FErrorCode = Code;
  FErrorMessage = SeCompilerErrorMessage(Code);
  // Error never returns, and callers count on that: GetPhrase would otherwise loop on at the end
  // of the source.
  throw EAbort("");
}

// FMaxCodePos stays as it was, so the new buffer must hold at least FMaxCodePos + 1 units.
void TSeCompileResult::SetCodePtr(char16_t* p) {
  FCodePtr = p;
  FCodePos = 0;
}

void TSeCompileResult::IncCodePos(uint16_t n) {
  if (uint32_t(FCodePos) + n > FMaxCodePos) Error(seErrorBeyondEof);
  FCodePos = uint16_t(FCodePos + n);
}

void TSeCompileResult::PushState(TrSeCompileResultState& State) const {
  State.SaveSP = uint16_t(FSourcePos);
  State.SaveCP = FCodePos;
}

// Puts back the two positions only, not FLastCode or FHasOpCode, so it is meant for attempts that
// have written no code yet.
void TSeCompileResult::PopState(const TrSeCompileResultState& State) {
  FSourcePos = State.SaveSP;
  FCodePos = State.SaveCP;
}

char16_t TSeCompileResult::SourceChar(int32_t Pos) const {
  // The 0 given outside the source is what the scanning methods take as its end.
  if (Pos < 1 || Pos > int32_t(FSourceString.size())) return 0;
  const char16_t C = FSourceString[size_t(Pos - 1)];
  return C == u'\t' ? u' ' : C;
}

void TSeCompileResult::SkipBlanks() {
  if (!FIgnoreSpace) return;
  while (SourceChar(FSourcePos) == u' ') ++FSourcePos;
}

bool TSeCompileResult::InSet(char16_t C, std::u16string_view Set) {
  return C < 256 && Set.find(C) != std::u16string_view::npos;
}

bool TSeCompileResult::NextCharInSet(std::u16string_view Set) {
  SkipBlanks();
  // FLastChar is set on failure too, and blanks skipped on the way stay skipped.
  FLastChar = PeekChar();
  if (!InSet(FLastChar, Set)) return false;
  ++FSourcePos;
  return true;
}

bool TSeCompileResult::NextCharNotInSet(std::u16string_view Set) {
  SkipBlanks();
  FLastChar = PeekChar();
  if (InSet(FLastChar, Set)) return false;
  ++FSourcePos;
  return true;
}

bool TSeCompileResult::NextDelimiterChar() {
  SkipBlanks();
  FLastChar = PeekChar();
  // The asterisk is left for NextWordChar, which takes it as part of a word.
  if (FLastChar == 0 || FLastChar == u'*' || WideCharType(FLastChar) != lumCharIsSeparator)
    return false;
  ++FSourcePos;
  return true;
}

// True means the word may go on. An ideograph gives false even when it was just added, so callers
// must look at Word and not at the answer. After other letters the ideograph stays unread and
// starts the next word.
bool TSeCompileResult::NextWordChar(std::u16string& Word) {
  SkipBlanks();
  for (;;) {
    FLastChar = PeekChar();
    if (FLastChar == 0) return false;
    const TeLumCharType Type = FLastChar == u'*' ? lumCharIsIndexed : WideCharType(FLastChar);
    switch (Type) {
      case lumCharIsIndexed:
        Word += FLastChar;
        ++FSourcePos;
        return true;
      case lumCharIsIdeograph:
        // An ideograph is a word of its own.
        if (Word.empty()) {
          Word += FLastChar;
          ++FSourcePos;
        }
        return false;
      case lumCharIsIgnorable:
        // Dropped without ending the word, so the letters on both sides join.
        ++FSourcePos;
        continue;
      default:
        return false;
    }
  }
}

// ---- Compiler ----------------------------------------------------------------------------------

TSeCompiler::TSeCompiler() { LoadWideCharMap(); }

bool TSeCompiler::GetWord(std::u16string& w) {
  // The bracket is consumed although the answer is false, so the caller has to restore the
  // position.
  if (R->NextCharInSet(u")")) return false;
  w.clear();
  const bool bIgnoreSpace = R->FIgnoreSpace;
  // With blanks ignored, "a b" would be read as the single word "ab".
  R->FIgnoreSpace = false;
  while (R->NextDelimiterChar()) {
  }
  // The rest of an overlong word stays in the source and is read as the next word.
  while (w.size() < C_MaxWordChars && R->NextWordChar(w)) {
  }
  R->FIgnoreSpace = bIgnoreSpace;
  return !w.empty();
}

bool TSeCompiler::GetToken(std::u16string_view FirstSet, std::u16string_view RestSet,
                           std::u16string& Token) {
  // Takes a run of letters from the two sets in whatever order they come; IsNextToken then
  // compares the result with the keyword.
  if (!R->NextCharInSet(FirstSet)) return false;
  Token.assign(1, R->FLastChar);
  const bool bIgnoreSpace = R->FIgnoreSpace;
  R->FIgnoreSpace = false;
  while (Token.size() < C_MaxTokenChars && R->NextCharInSet(RestSet)) Token += R->FLastChar;
  R->FIgnoreSpace = bIgnoreSpace;
  return true;
}

bool TSeCompiler::IsNextToken(const std::u16string& Keyword) {
  TrSeCompileResultState State;
  R->PushState(State);
  std::u16string Token;
  if (GetToken(std::u16string_view(Keyword).substr(0, 1), std::u16string_view(Keyword).substr(1),
               Token) &&
      Token == Keyword) {
    // A keyword written together with further letters or punctuation is no keyword.
    const char16_t After = R->PeekChar();
    // For "andy" the token is "and" but a "y" follows, so it remains a word to search.
    if (After == 0 || After == u' ' || After == u'(') {
      MatchedToken = Narrow(Keyword);
      return true;
    }
  }
  // ProcessAndOrNear takes an empty MatchedToken as an implied "and", so no earlier match may
  // linger here.
  MatchedToken.clear();
  R->PopState(State);
  return false;
}

bool TSeCompiler::IsOperator() {
  // A sign after an opening bracket counts as after a blank: "(-a or b)" means "(not a or b)"
  // as a user reads it, never "(a or b)".
  bool bBlankSeen = R->SourceChar(R->FSourcePos - 1) == u'(';
  // Steps over blanks by hand, because NextCharInSet would skip them without telling that there
  // were some.
  while (R->PeekChar() == u' ') {
    ++R->FSourcePos;
    bBlankSeen = true;
  }
  if (!R->NextCharInSet(u"+-")) return false;
  // The sign is already consumed, even if the test below refuses it, so reading goes on at the
  // term after it.
  const char16_t Sign = R->FLastChar;
  // A sign counts only in front of a term: "a - b" is "a and b", "a -b" is "a and not b".
  if (!bBlankSeen || R->PeekChar() == u' ') return false;
  MatchedToken = Sign == u'+' ? Narrow(RS_SeTokenAnd) : Narrow(RS_SeMinusOperator);
  return true;
}

bool TSeCompiler::IsPunctuation() {
  bool bResult = false;
  for (;;) {
    const char16_t C = R->PeekChar();
    if (C == 0 || C == u'(' || C == u')' || C == u'*' || WideCharType(C) != lumCharIsSeparator)
      break;
    ++R->FSourcePos;
    // A sign that counts ends the scan with its own MatchedToken, which the "and" below must not
    // replace.
    if (IsOperator() && NextTokenExists()) return true;
    // Punctuation at the end of the source or before ")" joins nothing and so asks for no further
    // operand.
    if (NextTokenExists()) {
      bResult = true;
      MatchedToken = Narrow(RS_SeTokenAnd);
    }
  }
  return bResult;
}

bool TSeCompiler::NextTokenExists() {
  R->SkipBlanks();
  const char16_t C = R->PeekChar();
  // A ")" belongs to the ProcessParen that opened the bracket and ends the expression inside it.
  return C != 0 && C != u')';
}

bool TSeCompiler::IsToken(const std::u16string& w) {
  return w == RS_SeTokenAnd || w == RS_SeTokenOr || w == RS_SeTokenNot || w == RS_SeTokenNear;
}

bool TSeCompiler::GetPhrase(std::u16string& w) {
  if (!R->NextCharInSet(QuoteSet)) return false;
  const char16_t Quote = R->FLastChar;
  w.clear();
  for (;;) {
    const char16_t C = R->PeekChar();
    if (C == 0) R->Error(seErrorMissingQuote);
    if (C == Quote) break;
    // A phrase that passes the limit stops here with the same error as one without a closing
    // quote.
    if (w.size() >= C_MaxPhraseChars) R->Error(seErrorMissingQuote);
    w += C;
    ++R->FSourcePos;
  }
  ++R->FSourcePos;
  return true;
}

void TSeCompiler::CodeString(const std::u16string& w) {
  // An item is the opcode, the characters and a closing 0, so "cat" takes five units.
  R->AddCode(seOpCodeString);
  R->AddChars(w.data(), uint32_t(w.size()));
  R->AddChar(0);
}

bool TSeCompiler::ProcessString() {
  TrSeCompileResultState State;
  R->PushState(State);
  std::u16string w;
  if (GetWord(w)) {
    if (IsToken(w)) {
      std::u16string Next;
      // A connective where an operand belongs: "or b" reports a missing word, "and" alone a
      // reserved word.
      R->Error(GetWord(Next) ? seErrorMissingWord : seErrorReservedWord);
    }
    CodeString(w);
    return true;
  }
  R->PopState(State);
  return false;
}

void TSeCompiler::ProcessParen() {
  if (R->NextCharInSet(u"(")) {
    ProcessAndOrNear();
    if (!R->NextCharInSet(u")")) R->Error(seErrorMissingParenthesis);
    // Also changes FLastCode, so a bracketed group no longer counts as a plain term in the test
    // for near.
    R->AddCode(seOpCodePush);
  } else if (!ProcessString()) {
    R->Error(seErrorMissingWord);
  }
}

void TSeCompiler::ProcessPhrase() {
  std::u16string w;
  if (GetPhrase(w)) {
    CodeString(w);
    R->AddCode(seOpCodePhrase);
  } else {
    ProcessParen();
  }
}

void TSeCompiler::ProcessNot() {
  if (IsNextToken(RS_SeTokenNot) || IsOperator()) {
    // Copied because a bracket inside the operand runs the whole grammar again and overwrites
    // MatchedToken.
    const std::string Token = MatchedToken;
    ProcessPhrase();
    // A leading "+" was matched as "and" and adds no code.
    if (Token != Narrow(RS_SeTokenAnd)) R->AddCode(seOpCodeNot);
  } else {
    ProcessPhrase();
  }
}

void TSeCompiler::ProcessAndOrNear() {
  ProcessNot();
  for (;;) {
    // The order matters: the named connectives and signs set MatchedToken, while the last test
    // only finds that a term follows. And and or rank equally and group from the left: "a or b and
    // c" is coded as a b or c and.
    if (!(IsNextToken(RS_SeTokenAnd) || IsNextToken(RS_SeTokenOr) ||
          IsNextToken(RS_SeTokenNear) || IsNextToken(RS_SeTokenNot) || IsOperator() ||
          IsPunctuation() || NextTokenExists()))
      break;
    std::string c = MatchedToken.empty() ? Narrow(RS_SeTokenAnd) : MatchedToken;
    if (c == Narrow(RS_SeTokenNear)) {
      // The right operand of near takes no negation.
      ProcessPhrase();
      R->AddCode(seOpCodeNear);
      continue;
    }
    ProcessNot();
    if (c == Narrow(RS_SeMinusOperator) || c == Narrow(RS_SeTokenNot)) {
      // "a not b" and "a -b" both become a b not and.
      R->AddCode(seOpCodeNot);
      c = Narrow(RS_SeTokenAnd);
    }
    // Near binds tighter than a preceding and or or whose right operand is a plain term.
    if ((R->FLastCode == seOpCodeString || R->FLastCode == seOpCodePhrase) &&
        IsNextToken(RS_SeTokenNear)) {
      // "a or b near c" is coded as a b c near or, so near takes b and c before or is applied.
      ProcessPhrase();
      R->AddCode(seOpCodeNear);
    }
    R->AddCode(c == Narrow(RS_SeTokenAnd) ? seOpCodeAnd : seOpCodeOr);
  }
}

void TSeCompiler::Compile(const std::u16string& swSearchPhrase, TSeCompileResult& CompileResult,
                          TSeSearchResult& SearchResult) {
  R = &CompileResult;
  // The leading blank lets a sign at the very start count as an operator.
  R->SetSourceString(u" " + WideTrim(swSearchPhrase));
  R->FCompileOK = false;
  R->FErrorCode = seNoError;
  R->FErrorMessage.clear();
  try {
    ProcessAndOrNear();
    // The grammar stops at the end or at a ")" that no bracket opened; whatever is left is the
    // error.
    if (R->FSourcePos <= int32_t(R->FSourceString.size())) R->Error(seErrorSyntax);
    R->AddCode(seOpCodeEoe);
    R->FCompileOK = true;
  } catch (const EAbort&) {
    // Only string items and a stray ")" after them: the words of the source are searched.
    if (R->FErrorCode == seErrorSyntax && !R->FHasOpCode) {
      // The code then holds the string item without a closing seOpCodeEoe, as for "cat)".
      R->FCompileOK = true;
      R->FErrorCode = seNoError;
      R->FErrorMessage.clear();
    }
  } catch (const std::exception&) {
    // FCompileOK is still false, so such a failure is reported with an empty message.
    R->FErrorMessage.clear();
  }
  if (!R->FCompileOK) {
    SearchResult.FHasError = true;
    SearchResult.FErrorMessage = R->FErrorMessage;
    // Counts from 1 and includes the blank added in front, so the first letter of the trimmed
    // phrase is at 2.
    SearchResult.FErrorPosition = R->FSourcePos;
  }
  R = nullptr;
}
