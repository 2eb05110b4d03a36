#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuW/SeCompiler.h"
#include "ZuW/SeDocList.h"

class TSeSearchRequest;
class TSeSearchResult;

// The operand stack of the evaluator. An item is a term (the text of a word or of a quoted
// phrase, not read yet), the group flag (its value is the engine's match list; at most one
// item is it) or a stack flag (its value is a saved document list, held by the item).
class TSeExpressionStack {
 public:
  static constexpr const char16_t* C_GroupFlag = u"groupflaggroupflaggalfpourg";
  static constexpr const char16_t* C_StackFlag = u"stackflagstackflagglafkcats";

  struct TItem {
    std::u16string Text;
    std::unique_ptr<TSeDocList> Saved;
  };

  void SetFormula(const char16_t* p) {
    FFormula = p;
    FFormulaPos = 0;
  }
  char16_t CurrentCode() const { return FFormula[FFormulaPos]; }
  // The zero-terminated text of the string item at the current position.
  std::u16string CurrentFormula() const { return std::u16string(FFormula + FFormulaPos + 1); }

  const char16_t* FFormula = nullptr;
  uint16_t FFormulaPos = 0;
  std::vector<TItem> FStack;  // bottom item first
};

// Runs a compiled search phrase against the word index for one request: reads the words'
// posting lists, combines them with and, or, near, not and phrase, and hands the final list to
// the search result, which drops deleted and out-of-range documents and applies the folder.
// Words with "*" are searched by prefix; with the request's match-similar option, by a
// similarity score. Runs on the search thread, on the request's own tables.
class TSeSearchEngine {
 public:
  // Near: the positions of the two words in one field differ by less than this.
  static constexpr int32_t C_NearDistance = 10;
  // A candidate word is similar to the pattern when its score is above this (scores 0-100).
  static constexpr int32_t C_SimilarScore = 80;

  TSeSearchEngine();
  ~TSeSearchEngine();
  TSeSearchEngine(const TSeSearchEngine&) = delete;
  TSeSearchEngine& operator=(const TSeSearchEngine&) = delete;

  // Runs the program of a successful compile; the documents found go into SearchResult. A
  // wildcard with nothing before its "*" raises ELumMessage. The progress callback is asked
  // before each word is read (and may cancel: the search then finds nothing) and once at the
  // end.
  void Execute(TSeSearchRequest& SearchRequest, TSeCompileResult& CompileResult,
               TSeSearchResult& SearchResult, TDbTables& Tables,
               TfZuProgressNotify ProgressNotify);

  // The similarity of two words (UTF-8) from 0 (nothing alike) to 100 (equal): one minus
  // their edit distance in characters over the length of the longer one.
  static int32_t Similarity(const std::string& Pattern, const std::string& Candidate);
  // The words of a text as the compiler cuts them (no length limit).
  static void BreakApart(const std::u16string& Text, std::vector<std::u16string>& List);

  void SearchPrimitive(const std::u16string& Words, TeSeOpCode Op);
  // A quoted phrase of exact words into a clean match list, its words' positions decoded only
  // for the documents that the words other than the commonest are all in (found from their
  // documents alone, as and finds them): what the word-by-word reading leaves, without nodes
  // and positions for documents that cannot match (a common word's tens of thousands). False
  // (nothing done) when traces are on, a word has a wildcard, similar words are asked for or
  // the list is not clean.
  bool SearchPhraseInCommonDocuments(const std::vector<std::u16string>& List);
  void SearchForExactWord(const std::u16string& Word, TSeDocList& List);
  // Combines an exact word into the match list by its documents alone, without a list of its
  // own, where that gives what the combination of its list gives: no trace on, and an
  // operation that only takes, keeps or drops documents: and of a plain list; or of an
  // inverted one; and when no positions are kept, a clean list taking the word (as ids), and
  // and not of an inverted list, or and not of a plain list that holds ids. False (nothing
  // done) otherwise.
  bool CombineWordDocIds(const std::u16string& Word, TeSeOpCode Op);
  // Whether the program measures positions: a near or a quoted phrase.
  static bool ProgramReadsPositions(const TSeCompileResult& CompileResult);
  void SearchForWildCard(const std::u16string& Pattern, TSeDocList& List);
  void SearchForSimilarWords(const std::u16string& Pattern, TSeDocList& List);
  void CheckForLogicGroup();
  void ExecuteAndOrNear(TeSeOpCode Op);
  void ExecuteNot();
  void ExecuteString();
  void ExecutePhrase();

  std::unique_ptr<TSeExpressionStack> ES;
  TDbTables* FTables = nullptr;
  TSeSearchRequest* FSearchRequest = nullptr;
  std::unique_ptr<TSeDocList> FReadDocList;
  std::unique_ptr<TSeDocList> FWorkDocList;
  std::unique_ptr<TSeDocList> FMatchDocList;
  std::vector<std::pair<std::u16string, int32_t>> FMatchWordList;  // the word trace
  std::string FExecuteTrace;
  int32_t FNearDistance = C_NearDistance;
  int32_t FProgressTotalCount = 0;
  int32_t FProgressProcessCount = 0;
  TeZuCancel FProgressCancel = zuCancelDisabled;
  TfZuProgressNotify FProgressNotify;
  // Whether the lists of this search keep positions (see TSeDocList::SetPositionsKept).
  bool FKeepPositions = true;

 private:
  bool DecodingTraceOn() const;
  void RunProgram(TSeCompileResult& CompileResult);
  bool IsGroupFlag(const TSeExpressionStack::TItem& Item) const;
  void MakeGroupFlag(TSeExpressionStack::TItem& Item);
  void TraceCode(const std::string& Token);
  void TraceWord(const std::u16string& Text, int32_t Count);
  bool LogicTraceOn() const;
  void WriteTraces();
  std::unique_ptr<TSeDocList> NewDocList();
};
