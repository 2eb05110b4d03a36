#include "tests/ZuW/SeSearchTestSupport.h"

#include <algorithm>

#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/SeCompiler.h"
#include "ZuW/SeSearchEngine.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "ZuW/SeWordList.h"

void TSeTestIndex::WriteXref(TDbTables& Tables, const TSeTestDoc& Doc) {
  TDbDataIndexXref X;
  X.DocId = int32_t(Doc.DocId);
  X.MessageId = Doc.MessageId;
  X.AttachmentId = Doc.AttachmentId;
  X.IsDeleted = Doc.IsDeleted;
  X.DocDateTime = Doc.DocDateTime;
  Tables.IndexXref->Add(X, dbIndexXrefPrimaryKey);
  Tables.IndexXref->CheckResult();
}

void TSeTestIndex::WriteWordStream(TDbTables& Tables, const std::u16string& Word, int32_t WordId,
                                   const TBytes& Stream, TeSeSlotType FirstTier) {
  TDbDataIndexWord Row;
  Row.BuildWordKeyFull(Word.data(), int(Word.size()));
  Row.WordId = WordId;
  const size_t Inline = std::min<size_t>(Stream.size(), 6);
  Row.BytesUsed = uint8_t(Inline);
  std::copy_n(Stream.begin(), Inline, Row.Bytes.Bytes.begin());
  size_t Done = Inline;
  TeSeSlotType Tier = FirstTier;
  uint32_t Instance = C_SeSlotInstanceBase[Tier];
  while (Done < Stream.size()) {
    if (Instance > TAppIndexSlot::MaxInstance(Tier)) {
      Tier = TeSeSlotType(Tier + 1);
      Instance = C_SeSlotInstanceBase[Tier];
    }
    TDbDataIndexSlot Slot;
    Slot.SetSlotType(Tier);
    Slot.WordId = WordId;
    Slot.Instance = Instance++;
    const size_t Take = std::min<size_t>(Stream.size() - Done, Slot.DataSize());
    std::copy_n(Stream.begin() + std::ptrdiff_t(Done), Take, Slot.Data.Bytes.begin());
    Slot.Data.BytesUsed = uint16_t(Take);
    TAppIndexSlot::Add(Tables, Slot);
    Done += Take;
  }
  Row.SlotType = Tier;
  TAppIndexWord::Add(Tables, Row);
}

void TSeTestIndex::Write(TDbTables& Tables, const std::vector<TSeTestDoc>& Docs) {
  // One transaction for the whole index: a commit a row would make large indexes slow.
  CatalogSqlDb->BeginTransaction();
  std::map<std::u16string, TBytes> Streams;
  std::map<std::u16string, uint32_t> PrevDocIds;
  std::vector<TSeTestDoc> Sorted = Docs;
  std::sort(Sorted.begin(), Sorted.end(),
            [](const TSeTestDoc& A, const TSeTestDoc& B) { return A.DocId < B.DocId; });
  for (const TSeTestDoc& Doc : Sorted) {
    FDocs[Doc.DocId] = Doc;
    TSeWordList List(nullptr, 1009);
    for (const auto& [Field, Text] : Doc.Fields) {
      std::u16string Buffer = Text;
      List.ParseBufferW(Buffer.data(), Field);
    }
    for (const TrSeWordNode* Node : List.FWordList) {
      const std::u16string Word = Node->AsString();
      uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
      const uint32_t Used = List.EncodeWord(Node, Doc.MessageId, Doc.DocId, PrevDocIds[Word],
                                            Buffer, sizeof Buffer);
      Streams[Word].insert(Streams[Word].end(), Buffer, Buffer + Used);
      PrevDocIds[Word] = Doc.DocId;
      for (const TrSeWordPosition* P = Node->PositionHead; P; P = P->Next) {
        TeSeField Field;
        uint32_t Position;
        TSeWordList::DecodePositionInfo(P->PositionInfo, Field, Position);
        FWords[Doc.DocId][Word][Field].push_back(Position);
      }
    }
    WriteXref(Tables, Doc);
  }
  for (const auto& [Word, Stream] : Streams) WriteWordStream(Tables, Word, FNextWordId++, Stream);
  CatalogSqlDb->Commit();
}

TSeTestSearch RunSearch(TDbTables& Tables, const std::u16string& Phrase,
                        const std::function<void(TSeSearchRequest&)>& Setup) {
  TSeSearchRequest Request;
  Request.SetSearchPhrase(Phrase);
  if (Setup) Setup(Request);
  TSeSearchResult Result(4999);
  TSeCompileResult Compiled(4095);
  TSeCompiler Compiler;
  Compiler.Compile(Request.SearchPhrase(), Compiled, Result);
  TSeTestSearch Found;
  if (Result.FHasError) {
    Found.HasError = true;
    Found.ErrorMessage = Result.FErrorMessage;
    return Found;
  }
  TSeSearchEngine Engine;
  Engine.Execute(Request, Compiled, Result, Tables, nullptr);
  for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode()) {
    Found.MessageIds.insert(int32_t(N->MessageId));
    ++Found.Count;
  }
  return Found;
}
