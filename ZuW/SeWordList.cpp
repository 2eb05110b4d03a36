#include "ZuW/SeWordList.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "ZuS/Db/DbData.h"
#include "ZuW/SeIndexDictionary.h"

namespace {

[[noreturn]] void AssertionFailure() { throw ELumException("Assertion failure"); }

constexpr uint32_t C_WordOffset = offsetof(TrSeWordNode, Word);

// The list's first room: a document's list is sized for the longest texts (10,007 buckets),
// while most have a few hundred words; the list grows past this when it must. The indexer
// holds several lists at once (one per document read ahead).
constexpr uint32_t C_WordListReserve = 1024;
// The encoded occurrences' bytes a cleared list keeps room for (a long text's are given back).
constexpr size_t C_EncodedKeep = 256 * 1024;

}  // namespace

void SeLowerCaseW(const char16_t* Source, int Count, char16_t* Dest) {
  int i = 0;
  while (i < Count) {
    // Most words are ASCII; their lower case needs no look-up (u_tolower gives the same).
    if (Source[i] < 0x80) {
      const char16_t U = Source[i];
      Dest[i++] = U >= u'A' && U <= u'Z' ? static_cast<char16_t>(U + 0x20) : U;
      continue;
    }
    UChar32 C;
    const int Start = i;
    U16_NEXT(Source, i, Count, C);
    const UChar32 Lower = u_tolower(C);
    if (U16_LENGTH(Lower) == i - Start) {
      int j = Start;
      UBool Error = false;
      U16_APPEND(reinterpret_cast<UChar*>(Dest), j, Count, Lower, Error);
      if (!Error) continue;
    }
    for (int j = Start; j < i; ++j) Dest[j] = Source[j];
  }
}

TSeWordList::TSeWordList(TSeSearchDebug* SearchDebug, uint32_t HashSize)
    : FWordHashTable(HashString, HashSize, C_WordOffset),
      FHashSize(HashSize),
      FSearchDebug(SearchDebug) {
  FWordList.reserve(std::min(HashSize, C_WordListReserve));
}

void TSeWordList::Clear() {
  FIndexFormsValid = false;
  FWordHashTable.Clear();
  FWordList.clear();
  // A list reused for one document after another keeps its first room; one that grew for a
  // very long text gives the excess back.
  if (FWordList.capacity() > 4 * std::min(FHashSize, C_WordListReserve)) {
    FWordList.shrink_to_fit();
    FWordList.reserve(std::min(FHashSize, C_WordListReserve));
  }
  if (FIndexForms.capacity() > 4 * std::min(FHashSize, C_WordListReserve)) {
    FIndexForms.clear();
    FIndexForms.shrink_to_fit();
  }
  if (FEncoded.capacity() > C_EncodedKeep) {
    FEncoded.clear();
    FEncoded.shrink_to_fit();
  }
  FMemoryManager.Clear();
  FLastPosition.fill(0);
}

TeZuIndexStatus TSeWordList::ParseBufferW(char16_t* Text, TeSeField Field) {
  if (!Text) return zuIndexSuccessful;
  const TLumCharTypeTable& Types = atLumCharType();
  uint32_t Position = FLastPosition[Field];
  TeZuIndexStatus Result = zuIndexSuccessful;
  struct TWriteBack {  // the position reached survives an exception too
    uint32_t& Target;
    uint32_t& Value;
    ~TWriteBack() { Target = Value; }
  } WriteBack{FLastPosition[Field], Position};

  char16_t* p = Text;
  while (*p != 0) {
    while (Types[*p] == lumCharIsSeparator) ++p;
    char16_t* Start = p;
    for (;;) {
      const TeLumCharType Type = Types[*p];
      if (Type == lumCharIsIndexed) {
        ++p;
      } else if (Type == lumCharIsIgnorable) {
        // Squeeze the unit out of the word: the rest of the word moves one place left and the
        // freed place becomes a blank, so the text keeps its length and its later words their
        // places.
        char16_t* q = p;
        while (Types[q[1]] == lumCharIsIndexed || Types[q[1]] == lumCharIsIgnorable) {
          q[0] = q[1];
          ++q;
        }
        *q = u' ';
      } else if (Type == lumCharIsIdeograph) {
        if (p == Start) ++p;
        break;
      } else {
        break;  // separator or the end of the text
      }
    }
    const int Length = static_cast<int>(p - Start);
    if (Length == 0) {
      if (*p != 0) ++p;
    } else if (Length <= C_MaxWordChars) {
      // Past the last position a field can hold, the words stay at it: each is still found.
      if (Position < C_MaxPosition) ++Position;
      ProcessWordW(Start, Length, Field, Position);
    } else if (GetCount() > C_MaxWordsBeforeOverrun) {
      Result = zuIndexOverrun;
      break;
    }
  }
  return Result;
}

TeZuIndexStatus TSeWordList::ParseBufferA(const char* Text, TeSeField Field, uint32_t CodePage) {
  if (!Text) return zuIndexSuccessful;
  const int Length = static_cast<int>(std::strlen(Text));
  std::vector<char16_t> Wide(static_cast<size_t>(Length) + 1001, u'\0');
  // The buffer leaves its last unit 0, so a text that did not fit whole is still terminated.
  const int Written = StrToUnicodeW(CodePage, 0, Text, Length, Wide.data(),
                                    static_cast<int>(Wide.size()) - 1);
  if (Written <= 0 && Length > 0) return zuIndexSuccessful;
  return ParseBufferW(Wide.data(), Field);
}

void TSeWordList::ProcessWordW(const char16_t* Word, int Count, TeSeField Field,
                               uint32_t Position) {
  if (Count < 1 || Count > C_MaxWordChars) AssertionFailure();
  char16_t Lower[C_MaxWordChars + 1];
  SeLowerCaseW(Word, Count, Lower);
  AppendPosition(FindOrCreateNode(Lower, Count), Field, Position);
}

TrSeWordNode* TSeWordList::FindNode(const char16_t* Word, int Count) const {
  return static_cast<TrSeWordNode*>(FWordHashTable.Vazo(Word, static_cast<uint32_t>(Count) * 2));
}

namespace {

// A word's node with its units, not yet in a table.
TrSeWordNode* NewWordNode(TLumOneWayMemoryManager& Memory, const char16_t* Word, int Count) {
  const uint32_t Size = C_WordOffset + (static_cast<uint32_t>(Count) + 1) * sizeof(char16_t);
  auto* Node = static_cast<TrSeWordNode*>(Memory.AllocMem(Size));
  std::memcpy(Node->Word, Word, static_cast<size_t>(Count) * sizeof(char16_t));
  Node->Word[Count] = 0;
  return Node;
}

}  // namespace

TrSeWordNode* TSeWordList::FindOrCreateNode(const char16_t* Word, int Count) {
  // Every word of a text comes here, most of them new to the document: hashed once for the
  // look-up and the add.
  const uint32_t KeyLength = static_cast<uint32_t>(Count) * 2;
  const uint32_t Bucket = FWordHashTable.BucketOf(Word, KeyLength);
  if (void* Found = FWordHashTable.VazoInBucket(Bucket, Word, KeyLength))
    return static_cast<TrSeWordNode*>(Found);
  TrSeWordNode* Node = NewWordNode(FMemoryManager, Word, Count);
  FWordHashTable.AddMissing(Bucket, Node, KeyLength);
  FWordList.push_back(Node);
  FIndexFormsValid = false;
  return Node;
}

TrSeWordNode* TSeWordList::CreateNode(const char16_t* Word, int Count) {
  TrSeWordNode* Node = NewWordNode(FMemoryManager, Word, Count);
  if (!FWordHashTable.Add(Node, static_cast<uint32_t>(Count) * 2)) AssertionFailure();
  FWordList.push_back(Node);
  FIndexFormsValid = false;
  return Node;
}

void TSeWordList::AppendPosition(TrSeWordNode* Node, TeSeField Field, uint32_t Position) {
  auto* Occurrence =
      static_cast<TrSeWordPosition*>(FMemoryManager.AllocMem(sizeof(TrSeWordPosition)));
  Occurrence->Next = nullptr;
  Occurrence->PositionInfo = EncodePositionInfo(Field, Position);
  FIndexFormsValid = false;
  if (Node->PositionTail) Node->PositionTail->Next = Occurrence;
  else Node->PositionHead = Occurrence;
  Node->PositionTail = Occurrence;
}

void TSeWordList::AppendDeleteMarker(TrSeWordNode* Node, TeSeField Field) {
  AppendPosition(Node, Field, 0);
}

void TSeWordList::SortWordList() {
  FIndexFormsValid = false;
  std::sort(FWordList.begin(), FWordList.end(), [](const TrSeWordNode* A, const TrSeWordNode* B) {
    return std::u16string_view(A->Word, A->Length()) < std::u16string_view(B->Word, B->Length());
  });
}

void TSeWordList::CopyNode(const TrSeWordNode* Other) {
  TrSeWordNode* Node = FindOrCreateNode(Other->Word, static_cast<int>(Other->Length()));
  for (const TrSeWordPosition* P = Other->PositionHead; P; P = P->Next) {
    TeSeField Field;
    uint32_t Position;
    DecodePositionInfo(P->PositionInfo, Field, Position);
    AppendPosition(Node, Field, Position);
  }
}

bool TSeWordList::CompareNodes(const TrSeWordNode* Old, const TrSeWordNode* New) {
  if (Old->HashNode.KeyLength != New->HashNode.KeyLength ||
      std::memcmp(Old->Word, New->Word, Old->HashNode.KeyLength) != 0)
    return false;
  const TrSeWordPosition* A = Old->PositionHead;
  const TrSeWordPosition* B = New->PositionHead;
  for (; A && B; A = A->Next, B = B->Next)
    if (A->PositionInfo != B->PositionInfo) return false;
  return !A && !B;
}

int32_t TSeWordList::CompareNodeLengths(const TrSeWordNode* Old, const TrSeWordNode* New) {
  int32_t Count = 0;
  for (const TrSeWordPosition* P = Old->PositionHead; P; P = P->Next) ++Count;
  for (const TrSeWordPosition* P = New->PositionHead; P; P = P->Next) --Count;
  return Count;
}

void TSeWordList::CombineOldAndNewWordLists(const TSeWordList& Old, const TSeWordList& New) {
  for (const TrSeWordNode* N : New.FWordList) {
    const TrSeWordNode* O = Old.FindNode(N->Word, static_cast<int>(N->Length()));
    if (!O || !CompareNodes(O, N)) CopyNode(N);
  }
  for (const TrSeWordNode* O : Old.FWordList) {
    if (New.FindNode(O->Word, static_cast<int>(O->Length()))) continue;
    TeSeField Field = seFieldBody;
    uint32_t Position;
    if (O->PositionHead) DecodePositionInfo(O->PositionHead->PositionInfo, Field, Position);
    AppendDeleteMarker(FindOrCreateNode(O->Word, static_cast<int>(O->Length())), Field);
  }
}

namespace {

// Hands one item's bytes to Put (which answers false when they do not fit whole).
template <class TPut, size_t N>
bool PutItem(TPut&& Put, const uint8_t (&Bytes)[N]) {
  return Put(Bytes, N);
}

// The document item of a word's postings through Put: none when DocId equals PrevDocId, else a
// 2-byte delta or a 3- or 4-byte id.
template <class TPut>
bool PutDocItem(uint32_t DocId, uint32_t PrevDocId, TPut&& Put) {
  if (DocId == PrevDocId) return true;
  if (DocId > 0x0FFFFFFF) AssertionFailure();
  const uint32_t Delta = DocId - PrevDocId;
  if (PrevDocId > 0 && DocId > PrevDocId && Delta <= 4095)
    return PutItem(Put, {static_cast<uint8_t>(Delta >> 8), static_cast<uint8_t>(Delta)});
  if (DocId <= 0xFFFFF)
    return PutItem(Put, {static_cast<uint8_t>(0x10 | DocId >> 16), static_cast<uint8_t>(DocId >> 8),
                         static_cast<uint8_t>(DocId)});
  return PutItem(Put, {static_cast<uint8_t>(0x20 | DocId >> 24), static_cast<uint8_t>(DocId >> 16),
                       static_cast<uint8_t>(DocId >> 8), static_cast<uint8_t>(DocId)});
}

// The steps beyond the first that carry a word from position Base to Position (Position >
// Base) when the distance is more than one item holds: the word is also recorded
// C_MaxPositionStep words before Position, twice that, and so on (the first step takes the
// rest), and a reader of the postings finds it there besides its real occurrences. Counted
// back from the real position: counted on from Base, every word first met past the limit
// would sit at C_MaxPositionStep, and a NEAR search would join them all.
uint32_t ExtraSteps(uint32_t Base, uint32_t Position) {
  return (Position - Base - 1) / TSeWordList::C_MaxPositionStep;
}

// The position items of one step (1 to 3 bytes) into Bytes; returns their number.
size_t StepBytes(uint32_t d, uint8_t* Bytes) {
  if (d > 8191) {
    Bytes[0] = static_cast<uint8_t>(0x60 | d >> 16);
    Bytes[1] = static_cast<uint8_t>(d >> 8);
    Bytes[2] = static_cast<uint8_t>(d);
    return 3;
  }
  if (d > 127) {
    Bytes[0] = static_cast<uint8_t>(0x40 | d >> 8);
    Bytes[1] = static_cast<uint8_t>(d);
    return 2;
  }
  Bytes[0] = static_cast<uint8_t>(0x80 | d);
  return 1;
}

// The items of one occurrence through Put: a field switch when its field differs from Current
// (the position base then restarts), then the step from Base: none for a delete marker, nor
// for a position the word already has (the tokeniser's last position, where every word of a
// text too long to count is put). A step above C_MaxPositionStep is written as several (see
// ExtraSteps), put at once so that a chunk never ends between them. False when Put refused an
// item; Current and Base follow what was put. Positions going back within a field are a
// programming error (ELumException "Assertion failure").
template <class TPut>
bool PutOccurrence(TeSeField Field, uint32_t Position, TeSeField& Current, uint32_t& Base,
                   TPut&& Put) {
  if (Field != Current) {
    if (!PutItem(Put, {static_cast<uint8_t>(0x30 | Field)})) return false;
    Current = Field;
    Base = 0;
  }
  if (Position < Base) AssertionFailure();
  if (Position == Base) return true;
  uint8_t Bytes[3 * (TSeWordList::C_MaxPosition / TSeWordList::C_MaxPositionStep + 1)];
  const uint32_t Extra = ExtraSteps(Base, Position);
  size_t Count = StepBytes(Position - Base - Extra * TSeWordList::C_MaxPositionStep, Bytes);
  for (uint32_t i = 0; i < Extra; ++i)
    Count += StepBytes(TSeWordList::C_MaxPositionStep, Bytes + Count);
  if (!Put(Bytes, Count)) return false;
  Base = Position;
  return true;
}

}  // namespace

bool TSeWordList::IsTraced(const TrSeWordNode* Node) const {
  return FSearchDebug && FSearchDebug->DebugFlags.Contains(seDebugWordEncoding) &&
         FSearchDebug->FWordToTrace == Node->AsString();
}

uint32_t TSeWordList::EncodeWord(const TrSeWordNode* Node, int32_t MessageId, uint32_t DocId,
                                 uint32_t PrevDocId, uint8_t* Buffer, uint32_t BufferSize) const {
  uint32_t Used = 0;
  // An item is written whole or not at all: a reader must never meet half an item.
  auto Put = [&](const uint8_t* Bytes, size_t Count) {
    if (Used + Count > BufferSize) return false;
    std::memcpy(Buffer + Used, Bytes, Count);
    Used += static_cast<uint32_t>(Count);
    return true;
  };
  const bool bTrace = IsTraced(Node);

  if (!PutDocItem(DocId, PrevDocId, Put)) return Used;
  if (bTrace && DocId != PrevDocId)
    FSearchDebug->Write("\r\nMsg " + std::to_string(MessageId) + ", Doc " + std::to_string(DocId));

  TeSeField Current = seFieldBody;
  uint32_t Base = 0;
  bool bFirst = true;
  for (const TrSeWordPosition* P = Node->PositionHead; P; P = P->Next) {
    TeSeField Field;
    uint32_t Position;
    DecodePositionInfo(P->PositionInfo, Field, Position);
    const bool bFieldChange = Field != Current;
    const uint32_t PrevBase = bFieldChange ? 0 : Base;
    if (!PutOccurrence(Field, Position, Current, Base, Put)) return Used;
    if (bTrace && (Position == 0 || Position != PrevBase)) {
      // The positions a reader decodes, those before a far step included (ExtraSteps), so the
      // two traces of a word compare line by line.
      const uint32_t Extra = Position > PrevBase ? ExtraSteps(PrevBase, Position) : 0;
      for (uint32_t i = Extra + 1; i-- > 0;) {
        const uint32_t Decoded = Position - i * C_MaxPositionStep;
        if (bFirst || (bFieldChange && i == Extra))
          FSearchDebug->Write(", F" + std::to_string(Field) + "=" + std::to_string(Decoded));
        else
          FSearchDebug->Write("." + std::to_string(Decoded));
        bFirst = false;
      }
    }
  }
  return Used;
}

uint32_t TSeWordList::EncodeDocItem(uint32_t DocId, uint32_t PrevDocId, uint8_t* Buffer) {
  uint32_t Used = 0;
  PutDocItem(DocId, PrevDocId, [&](const uint8_t* Bytes, size_t Count) {
    std::memcpy(Buffer + Used, Bytes, Count);
    Used += static_cast<uint32_t>(Count);
    return true;
  });
  return Used;
}

void TSeWordList::MakeIndexForms() {
  FIndexForms.clear();
  FIndexForms.reserve(FWordList.size());
  // Written through a plain index into room made ahead: an insert per item cost more than the
  // encoding itself.
  size_t Used = 0;
  auto Put = [this, &Used](const uint8_t* Bytes, size_t Count) {
    if (Used + Count > FEncoded.size())
      FEncoded.resize(std::max<size_t>(2 * FEncoded.size(), std::max<size_t>(Used + Count, 4096)));
    std::memcpy(FEncoded.data() + Used, Bytes, Count);
    Used += Count;
    return true;
  };
  const bool bTracing = FSearchDebug && FSearchDebug->DebugFlags.Contains(seDebugWordEncoding);
  TrTotals& Totals = FIndexFormTotals;
  Totals = TrTotals();
  size_t EncodedForms = 0;
  TDbDataIndexWord Word;  // BuildWordKeyFast sets the whole key and the overflow count
  for (const TrSeWordNode* Node : FWordList) {
    TrSeWordIndexForm& Form = FIndexForms.emplace_back();
    Word.BuildWordKeyFast(Node->Word, static_cast<int>(Node->Length()));
    Form.Key = Word.WordKey;
    Form.OverflowChars = Word.WordOverflowChars;
    Form.KeyHash = TSeIndexDictionary::KeyHash(Form.Key);
    Form.EncodedStart = static_cast<uint32_t>(Used);
    if (Form.OverflowChars > 0) {
      ++Totals.OverflowWords;
      Totals.OverflowUnits += Form.OverflowChars;
    }
    // The tracer's lines are written where the word is indexed, in the indexer's order.
    if (bTracing && IsTraced(Node)) continue;
    try {
      TeSeField Current = seFieldBody;
      uint32_t Base = 0;
      for (const TrSeWordPosition* P = Node->PositionHead; P; P = P->Next) {
        TeSeField Field;
        uint32_t Position;
        DecodePositionInfo(P->PositionInfo, Field, Position);
        PutOccurrence(Field, Position, Current, Base, Put);
      }
    } catch (const ELumException&) {
      // EncodeWord meets the fault again where the word is indexed and raises it there.
      Used = Form.EncodedStart;
      continue;
    }
    Form.EncodedLength = static_cast<uint32_t>(Used) - Form.EncodedStart;
    Form.bEncoded = true;
    ++EncodedForms;
    Totals.EncodedBytes += Form.EncodedLength;
    Totals.LongestEncoded = std::max(Totals.LongestEncoded, Form.EncodedLength);
  }
  Totals.bAllEncoded = EncodedForms == FIndexForms.size();
  FIndexFormsValid = true;
}

// ---- diagnostics --------------------------------------------------------------------------------

int32_t TSeWordList::PositionCount(const TrSeWordNode* Node) {
  int32_t Count = 0;
  for (const TrSeWordPosition* P = Node->PositionHead; P; P = P->Next) ++Count;
  return Count;
}

bool TSeWordList::DebugCompare(const TSeWordList& Other, TteSeWordListCompare Flags,
                               std::string& Differences) const {
  Differences.clear();
  bool bSame = true;
  bool bCut = false;
  auto Entry = [&](const std::string& Mark, const TrSeWordNode* Node) {
    bSame = false;
    if (Differences.size() >= C_MaxCompareChars) {
      if (!bCut) Differences += "...";
      bCut = true;
      return;
    }
    Differences += Mark + TSeSearchDebug::Encode(Node->AsString()) + " ";
  };
  for (const TrSeWordNode* Theirs : Other.FWordList) {
    const TrSeWordNode* Mine = FindNode(Theirs->Word, static_cast<int>(Theirs->Length()));
    if (Mine) {
      const int32_t Diff = PositionCount(Mine) - PositionCount(Theirs);
      if (Flags.Contains(seCompareMissingWordCounts) && Diff < 0)
        Entry("[" + std::to_string(Diff) + "]", Theirs);
    } else if (Flags.Contains(seCompareMissingWords)) {
      Entry("[--]", Theirs);
    }
  }
  for (const TrSeWordNode* Mine : FWordList) {
    const TrSeWordNode* Theirs = Other.FindNode(Mine->Word, static_cast<int>(Mine->Length()));
    if (Theirs) {
      const int32_t Diff = PositionCount(Mine) - PositionCount(Theirs);
      if (Flags.Contains(seCompareExtraWordCounts) && Diff > 0)
        Entry("[+" + std::to_string(Diff) + "]", Mine);
    } else if (Flags.Contains(seCompareExtraWords)) {
      Entry("[++]", Mine);
    }
  }
  return bSame;
}

std::string TSeWordList::AsDebugString(bool bVerbose) {
  SortWordList();
  std::string Result;
  size_t LineStart = 0;
  for (const TrSeWordNode* Node : FWordList) {
    std::string Value;
    if (bVerbose) {
      for (const TrSeWordPosition* P = Node->PositionHead; P; P = P->Next) {
        if (!Value.empty()) Value += ',';
        Value += std::to_string(P->PositionInfo);
      }
    } else {
      Value = std::to_string(PositionCount(Node));
    }
    Result += TSeSearchDebug::Encode(Node->AsString()) + "(" + Value + ") ";
    if (Result.size() - LineStart > 100) {
      Result += "\r\n";
      LineStart = Result.size();
    }
  }
  return Result;
}
