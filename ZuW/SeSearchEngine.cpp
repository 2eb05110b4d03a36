#include "ZuW/SeSearchEngine.h"

#include <algorithm>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"

namespace {

constexpr uint32_t C_DocListHashSize = 4999;

const char* RS_SeWildcardStart =
    "Invalid search phrase - a wildcard starting with \"*\" is not supported.";

// Code points of a UTF-8 text, so that the edit distance counts characters, not bytes.
std::u32string CodePoints(const std::string& Text) {
  const std::u16string Units = Utf8ToUtf16(Text);
  std::u32string Result;
  Result.reserve(Units.size());
  for (size_t i = 0; i < Units.size(); ++i) {
    char32_t C = Units[i];
    if (C >= 0xD800 && C < 0xDC00 && i + 1 < Units.size() && Units[i + 1] >= 0xDC00 &&
        Units[i + 1] < 0xE000)
      C = 0x10000 + ((C - 0xD800) << 10) + (Units[++i] - 0xDC00);
    Result += C;
  }
  return Result;
}

// The buffers of CombineWordDocIds, kept by the thread from word to word and search to search
// (see TSeDocList's buffers).
struct TrCombineBuffers {
  TSeByteBuffer Stream;
  TSeDocList::TrStreamDocs Docs;
};

TrCombineBuffers& CombineBuffers() {
  thread_local TrCombineBuffers Kept;
  return Kept;
}

// A phrase's words are read for their common documents first when the commonest word's
// stream is at least this many times longer than each other word's.
constexpr size_t C_PhraseCutRatio = 3;

// The posting streams of a phrase's words, kept by the thread as CombineBuffers are.
std::vector<TSeByteBuffer>& PhraseStreams() {
  thread_local std::vector<TSeByteBuffer> Kept;
  return Kept;
}

}  // namespace

TSeSearchEngine::TSeSearchEngine() = default;

TSeSearchEngine::~TSeSearchEngine() = default;

std::unique_ptr<TSeDocList> TSeSearchEngine::NewDocList() {
  auto List = std::make_unique<TSeDocList>(&FSearchRequest->SearchDebug(), C_DocListHashSize);
  List->SetPositionsKept(FKeepPositions);
  return List;
}

bool TSeSearchEngine::ProgramReadsPositions(const TSeCompileResult& CompileResult) {
  if (!CompileResult.FHasOpCode) return false;  // words joined by and
  const char16_t* Code = CompileResult.FCodePtr;
  const uint32_t Last = CompileResult.FMaxCodePos;
  for (uint32_t Pos = 0; Pos <= Last && Code[Pos] != seOpCodeEoe; ++Pos) {
    if (Code[Pos] == seOpCodeString) {
      // The text's units up to its zero unit are no codes.
      while (Pos < Last && Code[Pos + 1] != 0) ++Pos;
      ++Pos;
    } else if (Code[Pos] == seOpCodeNear || Code[Pos] == seOpCodePhrase) {
      return true;
    }
  }
  return false;
}

bool TSeSearchEngine::DecodingTraceOn() const {
  return FSearchRequest && FSearchRequest->SearchDebug().DebugFlags.Contains(seDebugWordDecoding);
}

void TSeSearchEngine::Execute(TSeSearchRequest& SearchRequest, TSeCompileResult& CompileResult,
                              TSeSearchResult& SearchResult, TDbTables& Tables,
                              TfZuProgressNotify ProgressNotify) {
  FTables = &Tables;
  FSearchRequest = &SearchRequest;
  FProgressNotify = std::move(ProgressNotify);
  FProgressCancel = zuCancelEnabled;
  FExecuteTrace.clear();
  // Positions serve near, phrases and the decoding trace; without them a word's documents are
  // read with a shared record for each field they are in.
  FKeepPositions = ProgramReadsPositions(CompileResult) || DecodingTraceOn();
  FMatchDocList = NewDocList();
  FWorkDocList = NewDocList();
  FReadDocList = NewDocList();
  // Both are cleared before each word they receive and read only by the one combination
  // that follows, so the list they are combined into may take their nodes over.
  FWorkDocList->SetScratch(true);
  FReadDocList->SetScratch(true);
  ES = std::make_unique<TSeExpressionStack>();
  RunProgram(CompileResult);
  ES.reset();
  SearchResult.AddDocList(Tables, *FMatchDocList, SearchRequest.LowDateTime,
                          SearchRequest.HighDateTime);
  SearchResult.RestrictToFolder(Tables, SearchRequest);
  WriteTraces();
}

void TSeSearchEngine::RunProgram(TSeCompileResult& CompileResult) {
  FMatchDocList->Clear();
  FMatchWordList.clear();
  FProgressProcessCount = 0;
  if (CompileResult.FHasOpCode) {
    ES->SetFormula(CompileResult.FCodePtr);
    const uint32_t Last = CompileResult.FMaxCodePos;
    while (ES->FFormulaPos <= Last && ES->CurrentCode() != seOpCodeEoe &&
           FProgressCancel != zuCancelled) {
      const char16_t Code = ES->CurrentCode();
      if (Code == seOpCodeString) {
        TraceCode("[" + TSeSearchDebug::Encode(ES->CurrentFormula()) + "]");
        ExecuteString();
      } else {
        if (Code <= seOpCodeEoe) TraceCode(asSeOpCode[Code]);
        switch (Code) {
          case seOpCodeAnd:
          case seOpCodeOr:
          case seOpCodeNear: ExecuteAndOrNear(TeSeOpCode(Code)); break;
          case seOpCodeNot: ExecuteNot(); break;
          case seOpCodePhrase: ExecutePhrase(); break;
          default: break;  // a group's end needs nothing
        }
      }
      ++ES->FFormulaPos;
    }
    // A program of one term (a word, a prefix, a word in parentheses) only pushed it.
    if (!ES->FStack.empty() && !IsGroupFlag(ES->FStack.front()) && !ES->FStack.front().Saved) {
      FMatchDocList->Clear();
      TraceCode(asSeOpCode[seOpCodeOr]);
      SearchPrimitive(ES->FStack.front().Text, seOpCodeOr);
    }
  } else {
    // Only words and a stray ")": every word of the source, joined by and.
    TraceCode("[" + TSeSearchDebug::Encode(CompileResult.FSourceString) + "]");
    TraceCode(asSeOpCode[seOpCodeAnd]);
    SearchPrimitive(CompileResult.FSourceString, seOpCodeAnd);
  }
  if (FProgressCancel == zuCancelled) {
    FMatchDocList->Clear();
    FMatchWordList.clear();
    return;
  }
  FProgressProcessCount = FProgressTotalCount;
  if (FProgressNotify)
    FProgressNotify(FProgressTotalCount, float(FProgressProcessCount), std::string(),
                    FProgressCancel);
}

bool TSeSearchEngine::IsGroupFlag(const TSeExpressionStack::TItem& Item) const {
  return !Item.Saved && Item.Text == TSeExpressionStack::C_GroupFlag;
}

void TSeSearchEngine::MakeGroupFlag(TSeExpressionStack::TItem& Item) {
  Item.Text = TSeExpressionStack::C_GroupFlag;
  Item.Saved.reset();
}

void TSeSearchEngine::ExecuteString() {
  const std::u16string Text = ES->CurrentFormula();
  ES->FStack.push_back({Text, nullptr});
  ES->FFormulaPos = uint16_t(ES->FFormulaPos + Text.size() + 1);
}

void TSeSearchEngine::ExecutePhrase() {
  if (ES->FStack.empty()) return;
  CheckForLogicGroup();
  SearchPrimitive(ES->FStack.back().Text, seOpCodePhrase);
  MakeGroupFlag(ES->FStack.back());
}

void TSeSearchEngine::ExecuteNot() {
  if (ES->FStack.empty()) return;
  if (IsGroupFlag(ES->FStack.back())) {
    FMatchDocList->InvertDocuments();
  } else {
    CheckForLogicGroup();
    // Subtracting from a fresh list gives the complement of the term's documents.
    SearchPrimitive(ES->FStack.back().Text, seOpCodeNot);
  }
  MakeGroupFlag(ES->FStack.back());
}

void TSeSearchEngine::ExecuteAndOrNear(TeSeOpCode Op) {
  auto& Stack = ES->FStack;
  if (Stack.size() < 2) return;
  size_t i1 = Stack.size() - 1;
  size_t i2 = i1 - 1;
  if (Stack[i2].Saved) {
    TSeDocList& Saved = *Stack[i2].Saved;
    switch (Op) {
      case seOpCodeAnd: FMatchDocList->IntersectDocuments(Saved); break;
      case seOpCodeOr: FMatchDocList->AddDocuments(Saved); break;
      default: FMatchDocList->NearDocuments(Saved, FNearDistance); break;
    }
    Stack[i2].Saved.reset();
  } else {
    if (IsGroupFlag(Stack[i1])) std::swap(Stack[i1], Stack[i2]);
    std::u16string Left;
    if (!IsGroupFlag(Stack[i2])) {
      Left = Stack[i2].Text;
      CheckForLogicGroup();
    }
    SearchPrimitive(Left + u" " + Stack[i1].Text, Op);
  }
  MakeGroupFlag(Stack[i2]);
  Stack.erase(Stack.begin() + std::ptrdiff_t(i1));
}

void TSeSearchEngine::CheckForLogicGroup() {
  auto& Stack = ES->FStack;
  for (size_t i = 0; i < Stack.size(); ++i) {
    if (!IsGroupFlag(Stack[i])) continue;
    if (i + 1 == Stack.size()) return;
    // Park the current result with the item; the next operand starts a fresh list.
    Stack[i].Text = TSeExpressionStack::C_StackFlag;
    Stack[i].Saved = std::move(FMatchDocList);
    FMatchDocList = NewDocList();
    return;
  }
}

void TSeSearchEngine::SearchPrimitive(const std::u16string& Words, TeSeOpCode Op) {
  std::vector<std::u16string> List;
  BreakApart(Words, List);
  if (Op == seOpCodePhrase && SearchPhraseInCommonDocuments(List)) return;
  const TteSeFields& Fields = FSearchRequest->SearchFields;
  for (size_t i = 0; i < List.size() && FProgressCancel != zuCancelled; ++i) {
    if (FProgressNotify) {
      FProgressNotify(FProgressTotalCount, float(FProgressProcessCount), std::string(),
                      FProgressCancel);
      if (FProgressCancel == zuCancelled) break;
    }
    const std::u16string& Word = List[i];
    if (Word.find(u'*') != std::u16string::npos)
      SearchForWildCard(Word, *FWorkDocList);
    else if (FSearchRequest->MatchSimilarWords && Word.size() > 2)
      SearchForSimilarWords(Word, *FWorkDocList);
    else if (CombineWordDocIds(Word, Op))
      continue;
    else
      SearchForExactWord(Word, *FWorkDocList);
    if (!Fields.Empty()) FWorkDocList->ApplyFieldFilter(Fields);
    switch (Op) {
      case seOpCodeAnd: FMatchDocList->IntersectDocuments(*FWorkDocList); break;
      case seOpCodeOr: FMatchDocList->AddDocuments(*FWorkDocList); break;
      case seOpCodeNear: FMatchDocList->NearDocuments(*FWorkDocList, FNearDistance); break;
      case seOpCodeNot: FMatchDocList->SubtractDocuments(*FWorkDocList); break;
      case seOpCodePhrase: FMatchDocList->PreceedsDocuments(*FWorkDocList, int32_t(i)); break;
      default: break;
    }
  }
}

bool TSeSearchEngine::SearchPhraseInCommonDocuments(const std::vector<std::u16string>& List) {
  TSeDocList& Match = *FMatchDocList;
  if (List.size() < 2 || Match.FIsDirty || Match.FCount != 0 || Match.FHashTable.FWalking ||
      FSearchRequest->MatchSimilarWords || LogicTraceOn() || DecodingTraceOn())
    return false;
  for (const std::u16string& Word : List)
    if (Word.find(u'*') != std::u16string::npos) return false;
  const TteSeFields& Fields = FSearchRequest->SearchFields;
  // The documents of the words, as ApplyFieldFilter leaves them: a document outside them
  // loses its node at the word that lacks it, whatever the positions. The word of the longest
  // stream (the common one, "the") is left out: walking its stream once more costs more than
  // the nodes it would spare.
  std::vector<TSeByteBuffer>& Streams = PhraseStreams();
  if (Streams.size() < List.size()) Streams.resize(List.size());
  size_t Longest = 0;
  for (size_t i = 0; i < List.size(); ++i) {
    TSeDocList::ReadWordStream(*FTables, List[i], Streams[i]);
    if (Streams[i].size() > Streams[Longest].size()) Longest = i;
  }
  // Worth it only when the commonest word's stream is several times longer than every other:
  // words about as common ("of the") spare few nodes for the walks and the bits (then each
  // word is decoded whole, from the streams read).
  bool bCut = true;
  for (size_t i = 0; i < List.size(); ++i)
    if (i != Longest && Streams[i].size() * C_PhraseCutRatio > Streams[Longest].size())
      bCut = false;
  TrCombineBuffers& Buffers = CombineBuffers();
  std::vector<uint32_t> Common;
  bool bFirst = true;
  for (size_t i = 0; i < List.size() && bCut; ++i) {
    if (i == Longest) continue;
    TSeDocList::StreamDocIds(Streams[i].data(), uint32_t(Streams[i].size()), Fields, Buffers.Docs);
    const std::vector<uint32_t>& Ids = Buffers.Docs.DocIds;
    if (bFirst) {
      // Taken over, not copied into a fresh array (a page fault per 4 kB in a new process);
      // the buffer goes back below.
      Common.swap(Buffers.Docs.DocIds);
      bFirst = false;
    } else {
      Common.resize(size_t(std::set_intersection(Common.begin(), Common.end(), Ids.begin(),
                                                 Ids.end(), Common.begin()) -
                           Common.begin()));
    }
  }
  // The word-by-word reading, each word's list cut to those documents.
  for (size_t i = 0; i < List.size() && FProgressCancel != zuCancelled; ++i) {
    if (FProgressNotify) {
      FProgressNotify(FProgressTotalCount, float(FProgressProcessCount), std::string(),
                      FProgressCancel);
      if (FProgressCancel == zuCancelled) break;
    }
    FWorkDocList->Clear();
    const int32_t Count =
        Streams[i].empty() ? 0
                           : FWorkDocList->DecodeWord(FTables, Streams[i].data(),
                                                      uint32_t(Streams[i].size()),
                                                      bCut ? &Common : nullptr);
    TraceWord(List[i], Count);
    if (!Fields.Empty()) FWorkDocList->ApplyFieldFilter(Fields);
    FMatchDocList->PreceedsDocuments(*FWorkDocList, int32_t(i));
  }
  if (Buffers.Docs.DocIds.capacity() == 0) {
    Common.clear();
    Buffers.Docs.DocIds.swap(Common);
  }
  return true;
}

void TSeSearchEngine::BreakApart(const std::u16string& Text, std::vector<std::u16string>& List) {
  auto Type = [](char16_t C) {
    return C == u'*' ? lumCharIsIndexed : WideCharType(C);
  };
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    while (i < n && Type(Text[i]) == lumCharIsSeparator) ++i;
    std::u16string Word;
    const size_t Start = i;
    while (i < n) {
      const TeLumCharType T = Type(Text[i]);
      if (T == lumCharIsIndexed) {
        Word += Text[i++];
      } else if (T == lumCharIsIgnorable) {
        ++i;
      } else if (T == lumCharIsIdeograph) {
        if (Word.empty()) Word += Text[i++];
        break;
      } else {
        break;
      }
    }
    if (i == Start && i < n) ++i;  // a zero unit inside the text: step over it
    Word = WideTrim(Word);
    if (!Word.empty()) List.push_back(Word);
  }
}

void TSeSearchEngine::SearchForExactWord(const std::u16string& Word, TSeDocList& List) {
  List.Clear();
  TraceWord(Word, List.ReadWord(*FTables, Word));
}

bool TSeSearchEngine::CombineWordDocIds(const std::u16string& Word, TeSeOpCode Op) {
  TSeDocList& Match = *FMatchDocList;
  if (Match.FHashTable.FWalking || LogicTraceOn() || DecodingTraceOn()) return false;
  // What IntersectDocuments, SubtractDocuments and AddDocuments do with a plain one-word list.
  enum { cmbTake, cmbKeep, cmbRemove, cmbReplace, cmbUnite } How;
  const bool bIds = !Match.PositionsKept();
  if (!Match.FIsDirty) {
    // A clean list takes the word's documents (inverted for not): as ids, without positions.
    if (!bIds || Match.FCount != 0 ||
        (Op != seOpCodeAnd && Op != seOpCodeOr && Op != seOpCodeNot))
      return false;
    How = cmbTake;
  } else if (!Match.FIsInverted && Op == seOpCodeAnd) {
    How = cmbKeep;  // X and Y
  } else if (Match.FIsInverted && Op == seOpCodeOr) {
    How = cmbRemove;  // not-X or Y is not-(X minus Y)
  } else if (Match.FIsInverted && (Op == seOpCodeAnd || Op == seOpCodeNot) && bIds) {
    How = cmbReplace;  // not-X and Y is Y minus X
  } else if (!Match.FIsInverted && (Op == seOpCodeOr || Op == seOpCodeNot) &&
             Match.HoldsDocIds()) {
    How = cmbUnite;  // X or Y; two plain lists of a not unite
  } else {
    return false;
  }
  TrCombineBuffers& Buffers = CombineBuffers();
  TSeDocList::ReadWordStream(*FTables, Word, Buffers.Stream);
  TSeDocList::StreamDocIds(Buffers.Stream.data(), uint32_t(Buffers.Stream.size()),
                           FSearchRequest->SearchFields, Buffers.Docs);
  TraceWord(Word, Buffers.Docs.Count);
  switch (How) {
    case cmbTake: Match.TakeDocIds(Buffers.Docs.DocIds, Op == seOpCodeNot); break;
    case cmbUnite: Match.UniteDocIds(Buffers.Docs.DocIds); break;
    case cmbKeep: Match.KeepDocIds(Buffers.Docs.DocIds); break;
    case cmbRemove: Match.RemoveDocIds(Buffers.Docs.DocIds); break;
    case cmbReplace: Match.ReplaceByDocIdsNotIn(Buffers.Docs.DocIds); break;
  }
  return true;
}

void TSeSearchEngine::SearchForWildCard(const std::u16string& Pattern, TSeDocList& List) {
  List.Clear();
  const std::u16string Root = Pattern.substr(0, Pattern.find(u'*'));
  if (Root.empty()) throw ELumMessage(RS_SeWildcardStart);
  std::vector<std::u16string> Candidates;
  TAppIndexWord::ReadWords(*FTables, Root, Candidates);
  TraceWord(Pattern + u" (wildcard candidates)", int32_t(Candidates.size()));
  for (const std::u16string& Candidate : Candidates) {
    FReadDocList->Clear();
    const int32_t Count = FReadDocList->ReadWord(*FTables, Candidate);
    if (Count <= 0) continue;
    List.AddDocuments(*FReadDocList);
    TraceWord(Candidate, Count);
  }
}

void TSeSearchEngine::SearchForSimilarWords(const std::u16string& Pattern, TSeDocList& List) {
  List.Clear();
  std::vector<std::u16string> Candidates;
  TAppIndexWord::ReadWords(*FTables, Pattern.substr(0, 2), Candidates);
  TraceWord(Pattern + u" (similarity candidates)", int32_t(Candidates.size()));
  const std::string PatternUtf8 = Utf16ToUtf8(Pattern);
  for (const std::u16string& Candidate : Candidates) {
    if (Similarity(PatternUtf8, Utf16ToUtf8(Candidate)) <= C_SimilarScore) continue;
    FReadDocList->Clear();
    const int32_t Count = FReadDocList->ReadWord(*FTables, Candidate);
    if (Count <= 0) continue;
    List.AddDocuments(*FReadDocList);
    TraceWord(Candidate, Count);
  }
}

int32_t TSeSearchEngine::Similarity(const std::string& Pattern, const std::string& Candidate) {
  const std::u32string A = CodePoints(Pattern);
  const std::u32string B = CodePoints(Candidate);
  const size_t Longer = std::max(A.size(), B.size());
  if (Longer == 0) return 100;
  // Levenshtein distance, one row at a time.
  std::vector<size_t> Row(B.size() + 1);
  for (size_t j = 0; j <= B.size(); ++j) Row[j] = j;
  for (size_t i = 1; i <= A.size(); ++i) {
    size_t Diagonal = Row[0];
    Row[0] = i;
    for (size_t j = 1; j <= B.size(); ++j) {
      const size_t Above = Row[j];
      Row[j] = std::min({Row[j] + 1, Row[j - 1] + 1, Diagonal + (A[i - 1] == B[j - 1] ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return int32_t(100 * (Longer - Row[B.size()]) / Longer);
}

// ---- Traces ------------------------------------------------------------------------------------

bool TSeSearchEngine::LogicTraceOn() const {
  return FSearchRequest && FSearchRequest->SearchDebug().DebugFlags.Contains(seDebugSearchLogic);
}

void TSeSearchEngine::TraceCode(const std::string& Token) {
  if (LogicTraceOn()) FExecuteTrace += " " + Token;
}

void TSeSearchEngine::TraceWord(const std::u16string& Text, int32_t Count) {
  FMatchWordList.emplace_back(Text, Count);
}

void TSeSearchEngine::WriteTraces() {
  if (!LogicTraceOn()) return;
  TSeSearchDebug& Debug = FSearchRequest->SearchDebug();
  auto TrimLeft = [](const std::string& S) {
    const size_t First = S.find_first_not_of(' ');
    return First == std::string::npos ? std::string() : S.substr(First);
  };
  Debug.Write("\r\n");
  Debug.Write("Execution trace:", "\r\n\r\n");
  Debug.Write(TrimLeft(FExecuteTrace), "\r\n\r\n");
  Debug.Write("Logic trace:", "\r\n\r\n");
  Debug.Write(TrimLeft(Utf16ToUtf8(FMatchDocList->FLogic)), "\r\n\r\n");
  Debug.Write("Word trace:", "\r\n\r\n");
  for (const auto& [Text, Count] : FMatchWordList)
    Debug.Write(TSeSearchDebug::Encode(Text) + " [" + std::to_string(Count) + "]", "\r\n");
}
