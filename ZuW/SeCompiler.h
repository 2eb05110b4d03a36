#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TSeSearchResult;

// The code units of a compiled search phrase, a postfix program that the search evaluator runs.
enum TeSeOpCode : uint16_t {
  seOpCodeNone = 0,    // never emitted: the zero filling the rest of the buffer
  seOpCodeAnd = 1,
  seOpCodeOr = 2,
  seOpCodeNear = 3,
  seOpCodeNot = 4,
  seOpCodePhrase = 5,  // the string on top is a quoted phrase
  seOpCodeString = 6,  // followed by the units of a word or phrase and a zero unit
  seOpCodePush = 7,    // end of a parenthesised group
  seOpCodeEoe = 8,     // end of the program
};
inline constexpr const char* asSeOpCode[] = {"NONE", "AND",    "OR",   "NEAR", "NOT",
                                             "PHRASE", "STRING", "PUSH", "EOE"};

enum TeSeCompilerError : uint8_t {
  seNoError = 0,
  seErrorArrayFull = 1,
  seErrorBeyondEof = 2,
  seErrorMissingParenthesis = 3,
  seErrorMissingQuote = 4,
  seErrorMissingWord = 5,
  seErrorReservedWord = 6,
  seErrorSyntax = 7,
};

// The message of a compile error, as the user sees it (empty for seNoError).
const char* SeCompilerErrorMessage(TeSeCompilerError Code);

// A saved reading state: source and code position.
struct TrSeCompileResultState {
  uint16_t SaveSP;
  uint16_t SaveCP;
};

// The program of one phrase and the state of reading its source.
class TSeCompileResult {
 public:
  // A zero-filled buffer of ArraySize + 1 units; ArraySize is the last writable position.
  explicit TSeCompileResult(uint16_t ArraySize);
  TSeCompileResult(const TSeCompileResult&) = delete;
  TSeCompileResult& operator=(const TSeCompileResult&) = delete;

  void SetSourceString(const std::u16string& ws);
  void SetSourceCode(const std::vector<std::u16string>& List);

  // Appending to the program; seErrorArrayFull when a unit would lie beyond FMaxCodePos.
  void AddChars(const char16_t* Source, uint32_t Count);
  void AddChar(char16_t C);
  void AddCode(TeSeOpCode Op);
  // Records the error with its message and ends compiling (a silent abort that Compile takes).
  [[noreturn]] void Error(TeSeCompilerError Code);

  // The program as its readers walk it.
  char16_t CurrentCode() const { return FCodePtr[FCodePos]; }
  const char16_t* CurrentSeAddress() const { return FCodePtr + FCodePos; }
  void SetCodePtr(char16_t* p);
  // seErrorBeyondEof when the new position would pass FMaxCodePos.
  void IncCodePos(uint16_t n);
  void IncSourcePos(int32_t n) { FSourcePos += n; }

  void PushState(TrSeCompileResultState& State) const;
  void PopState(const TrSeCompileResultState& State);

  // Reading the source. Each operation first skips blanks while FIgnoreSpace is on and
  // records the character it looks at in FLastChar. Sets hold characters below 256.
  char16_t SourceChar(int32_t Pos) const;
  char16_t PeekChar() const { return SourceChar(FSourcePos); }
  bool NextCharInSet(std::u16string_view Set);
  bool NextCharNotInSet(std::u16string_view Set);
  // A separator other than the zero character and "*".
  bool NextDelimiterChar();
  // Word characters (and "*") are appended; an ideograph only as a word's first character.
  bool NextWordChar(std::u16string& Word);
  void SkipBlanks();
  static bool InSet(char16_t C, std::u16string_view Set);

  std::vector<char16_t> FCode;
  char16_t* FCodePtr;
  uint16_t FCodePos = 0;
  uint16_t FMaxCodePos;
  bool FIgnoreSpace = true;
  bool FCompileOK = false;
  TeSeCompilerError FErrorCode = seNoError;
  std::string FErrorMessage;
  bool FHasOpCode = false;
  char16_t FLastChar = 0;
  TeSeOpCode FLastCode = seOpCodeNone;
  std::vector<std::u16string> FSourceCode;
  std::u16string FSourceString;
  int32_t FSourcePos = 1;
};

// The compiler of the search phrase language: words (a trailing "*" searches by prefix),
// quoted phrases, parentheses, "and", "or", "near", "not", the signs + and - before a term,
// and the implicit and between terms. Words are cut with the character classes the word index
// was built with, so that a word of the phrase is the word that was indexed.
class TSeCompiler {
 public:
  TSeCompiler();

  // Compiles the phrase (lower-cased by the request) into CompileResult; a failure sets the
  // error of SearchResult.
  void Compile(const std::u16string& swSearchPhrase, TSeCompileResult& CompileResult,
               TSeSearchResult& SearchResult);

  std::u16string QuoteSet = u"\"'";
  std::string MatchedToken;

 private:
  bool GetWord(std::u16string& w);
  bool GetToken(std::u16string_view FirstSet, std::u16string_view RestSet, std::u16string& Token);
  bool IsNextToken(const std::u16string& Keyword);
  bool IsOperator();
  bool IsPunctuation();
  bool NextTokenExists();
  static bool IsToken(const std::u16string& w);
  bool GetPhrase(std::u16string& w);
  void CodeString(const std::u16string& w);
  bool ProcessString();
  void ProcessParen();
  void ProcessPhrase();
  void ProcessNot();
  void ProcessAndOrNear();

  TSeCompileResult* R = nullptr;
};
