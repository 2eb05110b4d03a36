#include "ZuW/AppIndexEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>

#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Lum/LumException.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "ZuC/CltTaskManager.h"  // the task and step fields only: no link to the client engine
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexWord.h"

namespace {

std::mutex GHookLock;
std::shared_ptr<IAppIndexItemReader> GItemReader;
std::function<std::string()> GCatalogNameQuery;
std::function<void(TCltTask*)> GTaskYield;
std::function<double()> GClock;

// The local date and time as a date-time value.
double EngineNow() {
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    if (GClock) return GClock();
  }
  const auto Now = TLumLog::Now();
  const std::time_t Seconds = std::chrono::system_clock::to_time_t(Now);
  std::tm Local{};
  localtime_r(&Seconds, &Local);
  const double Fraction =
      std::chrono::duration<double>(Now - std::chrono::system_clock::from_time_t(Seconds)).count();
  return (static_cast<double>(Seconds) + static_cast<double>(Local.tm_gmtoff) + Fraction) /
             86400.0 +
         25569.0;
}

constexpr uint32_t C_DictionaryBuckets = 100003;
constexpr uint32_t C_DocWordListBuckets = 10007;
constexpr uint32_t C_FieldWordListBuckets = 199;
constexpr int32_t C_PartialFlushDistance = 1000;
constexpr const char* C_LogMutexName = "AppIndexEngine-WordIndexLogMutex";

std::string NowText() { return TLumLog::IsoDateTimeText(TLumLog::Now()); }

bool TraceActive(const char* Name) {
  return RunParameters && RunParameters->IsTraceActive(Name);
}

std::u16string Widen(const std::string& Text) { return Utf8ToUtf16(Text); }

}  // namespace

void TAppIndexEngine::SetItemReader(std::shared_ptr<IAppIndexItemReader> Reader) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GItemReader = std::move(Reader);
}

void TAppIndexEngine::SetTaskYield(std::function<void(TCltTask*)> Yield) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GTaskYield = std::move(Yield);
}

void TAppIndexEngine::SetClock(std::function<double()> Clock) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GClock = std::move(Clock);
}

double TAppIndexEngine::Now() { return EngineNow(); }

void TAppIndexEngine::SetCatalogNameQuery(std::function<std::string()> Query) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GCatalogNameQuery = std::move(Query);
}

TAppIndexEngine::TAppIndexEngine()
    : FDictionary(std::make_unique<TSeIndexDictionary>(C_DictionaryBuckets)) {
  LoadWideCharMap();
  FSearchDebug = std::make_unique<TSeSearchDebug>();
  FSearchDebug->ReadWordIndexRunParameters();
  if (FSearchDebug->DebugFlags.Empty()) FSearchDebug.reset();
}

TAppIndexEngine::~TAppIndexEngine() = default;

std::string TAppIndexEngine::LogFileName() {
  return TLumEnvironment::Instance().FLogDataPath + "/WordIndex.log";
}

// ---- the run ---------------------------------------------------------------------------------

void TAppIndexEngine::BeginSessionTransaction() {
  FDbSession->BeginTransaction();
  FTxnActive = true;
  FTxnCount = 0;
}

void TAppIndexEngine::EndSessionTransaction() {
  FTxnActive = false;
  FDbSession->EndTransaction();
}

void TAppIndexEngine::AbortSessionTransaction() {
  if (!FTxnActive) return;
  FTxnActive = false;
  TLumLog::WriteLogFileNoMax(" TAppIndexEngine.ProcessQueue AbortTransaction");
  try {
    FDbSession->AbortTransaction();
  } catch (...) {
  }
}

void TAppIndexEngine::ProcessQueue(TDbStartupSession& Session, TDbTables& Tables, TCltTask* Task,
                                   TCltTaskStep* Step, TfZuProgressNotify Notify) {
  FDbSession = &Session;
  FTables = &Tables;
  FTask = Task;
  FStep = Step;
  FProgressNotify = std::move(Notify);
  FStartTime = EngineNow();
  FProgressCancel = zuCancelEnabled;
  FProgressMessage = "Updating word index";
  try {
    TZuConfiguration& Config = TZuConfiguration::Instance();
    FMaxErrors = static_cast<uint32_t>(std::max(0, Config.SyncMaxErrors().AsInteger()));
    // Never below 2, so every transaction commits and no step count divides by zero.
    FMaxTxnSize = TTxn::MaxTransactionSize();
  } catch (...) {
    FMaxTxnSize = 100;
  }
  FMemInitiateFlush = 20971520;
  FMemTerminateFlush = FMemInitiateFlush - static_cast<int64_t>(0.2 * FMemInitiateFlush);
  FMruFlushRatio = 0.2f;

  LogTaskStart();
  if (!FDebugDescription.empty()) LogWarning(FDebugDescription);
  try {
    const int32_t Count = TAppIndexQueue::DrainToStream(Session.DbSession(), Tables);
    FIndexQueueCount = static_cast<uint32_t>(std::max(0, Count));
    if (FStep) FStep->TotalCount = static_cast<int32_t>(FIndexQueueCount);
    else if (FTask) FTask->FTotalCount = static_cast<int32_t>(FIndexQueueCount);
    IncProgress(0.01f * static_cast<float>(FIndexQueueCount));

    if (FIndexQueueCount == 0) {
      FStatus = "Complete";
    } else {
      const std::string QueueFileName = TAppIndexQueue::StreamFilename(Session.DbSession());
      {
        TAppIndexQueueFile QueueFile(QueueFileName, false);
        try {
          BeginSessionTransaction();
          int32_t HighestWordId = 0;
          int32_t WordCount = 0;
          TAppIndexWord::ReadWordInfo(Tables, HighestWordId, WordCount);
          FDictionary->InitHighWordId(HighestWordId);
          FWordCount = static_cast<uint32_t>(WordCount);
          FIsInitialWordIndex = HighestWordId == 0;

          int32_t FlushCounter = C_PartialFlushDistance;
          int32_t MessageId = 0;
          while (!FCancelled && QueueFile.Read(MessageId)) {
            ProcessQueueEntry(MessageId);
            ++FIndexQueueProcessed;
            --FlushCounter;
            if (FDictionary->GetMemUsed() > FMemInitiateFlush && FlushCounter <= 0) {
              FlushWordDict(seFlushPartial,
                            0.9f * static_cast<float>(FIndexQueueProcessed) - FProgressCount);
              FlushCounter = C_PartialFlushDistance;
            }
          }
          FlushWordDict(seFlushFinal, static_cast<float>(FIndexQueueCount) - FProgressCount);
          EndSessionTransaction();
        } catch (...) {
          AbortSessionTransaction();
          throw;
        }
      }
      if (!FCancelled) {
        std::error_code Ec;
        std::filesystem::remove(QueueFileName, Ec);
        FStatus = "Complete";
      } else {
        // The next run indexes the whole file again.
        FStatus = "Cancelled";
      }
    }

    std::string CatalogName;
    {
      std::lock_guard<std::mutex> Guard(GHookLock);
      if (GCatalogNameQuery) CatalogName = GCatalogNameQuery();
    }
    if (!CatalogName.empty()) {
      TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
      Registry.SetCatalogLastIndexTime(CatalogName, EngineNow());
      Registry.SetCatalogWordCount(CatalogName, static_cast<int32_t>(FWordCount));
    }
  } catch (const std::exception& E) {
    AbortSessionTransaction();
    if (FStatus != "Failed") {
      LogError(E.what());
      FStatus = "Failed";
    } else {
      // Too many errors: the completion lines were written already.
      return;
    }
  } catch (...) {
    AbortSessionTransaction();
    LogError("Unknown error");
    FStatus = "Failed";
  }
  LogTaskComplete();
}

void TAppIndexEngine::ProcessQueueEntry(int32_t MessageId) {
  IncProgress(0.79f);
  if (FErrorCount > static_cast<int32_t>(FMaxErrors)) {
    LogError("Word index cancelled - TOO MANY ERRORS.");
    FStatus = "Failed";
    LogTaskComplete();
    throw ELumError("Word index cancelled - TOO MANY ERRORS.");
  }
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TAppIndexEngine.ProcessQueueEntry ENTERED");
  try {
    ++FDocsProcessed;
    IncTxnCount();
    FItemDescription.clear();
    TDbDataSummary Summary;
    Summary.MessageId = MessageId;
    TSQLiteTable SummaryCursor;
    FTables->Summary->Read2(Summary, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                            SummaryCursor);
    if (FTables->Summary->CheckResultEofNotFound()) {
      DeleteDocument(MessageId, 0);
      return;
    }
    FItemDescription = Utf16ToUtf8(Summary.Subject);
    TDbDataDetail Detail;
    Detail.MessageId = MessageId;
    TSQLiteTable DetailCursor;
    FTables->Detail->Read2(Detail, dbDetailPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                           DetailCursor);
    if (FTables->Detail->CheckResultEofNotFound())
      throw ELumError(Format("Detail record not found. MessageId: %d", {MessageId}));

    std::shared_ptr<IAppIndexItemReader> Reader;
    {
      std::lock_guard<std::mutex> Guard(GHookLock);
      Reader = GItemReader;
    }
    TrAppIndexItem Item;
    const TeAppIndexItemResult Result =
        Reader ? Reader->ReadItem(Summary, Item) : appIndexItemStoreNotOpen;
    switch (Result) {
      case appIndexItemRead:
        IndexDocument(Summary, Detail, Item, 0);
        break;
      case appIndexItemStoreNotOpen:
        // Its document stays as it was, still found by searches; queued again, the message is
        // indexed by the first run after its store has opened.
        TAppIndexQueue::Queue(*FTables, MessageId);
        ++FDocsRequeued;
        break;
      case appIndexItemNotFound:
        DeleteDocument(MessageId, 0);
        break;
    }
  } catch (const std::exception& E) {
    LogError(E.what());
  }
}

void TAppIndexEngine::IndexDocument(const TDbDataSummary& Summary, const TDbDataDetail& Detail,
                                    const TrAppIndexItem& Item, uint16_t AttachmentId) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexEngine.IndexDocument ENTERED ");
  TDbDataIndexDoc Doc;
  TSeWordList WordList(FSearchDebug.get(), C_DocWordListBuckets);
  Doc.MessageId = Summary.MessageId;
  Doc.AttachmentId = AttachmentId;
  TSQLiteTable Cursor;
  FTables->IndexDoc->Read2(Doc, dbIndexDocItemKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  bool bFound = !FTables->IndexDoc->CheckResultEofNotFound();
  bool bAdopted = false;
  if (!bFound) {
    bAdopted = AdoptDocument(Doc, Summary, Item, AttachmentId);
    if (!bAdopted) {
      IndexNewDocument(Doc, Summary, Detail, Item, AttachmentId, WordList);
      return;
    }
  }
  if (Doc.BodyCrc == Item.IndexCrc) {
    ReindexChangedFields(Doc, bAdopted, Summary, Detail, Item, AttachmentId, WordList);
  } else {
    DeleteDocument(Summary.MessageId, AttachmentId);
    Doc = TDbDataIndexDoc();
    IndexNewDocument(Doc, Summary, Detail, Item, AttachmentId, WordList);
  }
}

bool TAppIndexEngine::AdoptDocument(TDbDataIndexDoc& Doc, const TDbDataSummary& Summary,
                                    const TrAppIndexItem& Item, uint16_t AttachmentId) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexEngine.AdoptDocument ENTERED ");
  if (FIsInitialWordIndex) return false;
  TDbDataIndexDoc Found;
  Found.IdentityCrc = Summary.IdentityCrc;
  Found.BodyCrc = Item.IndexCrc;
  Found.IsDeleted = true;
  TSQLiteTable Cursor;
  FTables->IndexDoc->Read2(Found, dbIndexDocDeletedKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                           Cursor);
  if (FTables->IndexDoc->CheckResultEofNotFound()) return false;
  ++FDocsAdopted;
  Doc = Found;
  TDbDataIndexXref Xref;
  Xref.DocId = Doc.DocId;
  TSQLiteTable XrefCursor;
  FTables->IndexXref->Read2(Xref, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                            XrefCursor);
  FTables->IndexXref->CheckResult();
  if (FTables->IndexXref->CheckResultEofNotFound())
    throw ELumException(Format("Assertion failure: IndexXref %d not found", {Doc.DocId}));
  Xref.MessageId = Summary.MessageId;
  Xref.AttachmentId = AttachmentId;
  Xref.IsDeleted = false;
  Xref.ItemType = Summary.ItemType;
  Xref.DocDateTime = Summary.MessageDateTime();
  FTables->IndexXref->Update(Xref, dbIndexXrefPrimaryKey);
  FTables->IndexXref->CheckResult();
  return true;
}

void TAppIndexEngine::DeleteDocument(int32_t MessageId, uint16_t AttachmentId) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexEngine.DeleteDocument ENTERED ");
  TDbDataIndexDoc Doc;
  Doc.MessageId = MessageId;
  Doc.AttachmentId = AttachmentId;
  TSQLiteTable Cursor;
  FTables->IndexDoc->Read2(Doc, dbIndexDocItemKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  if (!FTables->IndexDoc->CheckResultEofNotFound()) {
    TDbDataIndexXref Xref;
    Xref.DocId = Doc.DocId;
    TSQLiteTable XrefCursor;
    FTables->IndexXref->Read2(Xref, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                              XrefCursor);
    if (FTables->IndexXref->CheckResultEofNotFound())
      throw ELumException(Format("Assertion failure: IndexXref %d not found", {Doc.DocId}));
    Xref.MessageId = 0;
    Xref.AttachmentId = 0;
    Xref.IsDeleted = true;
    FTables->IndexXref->Update(Xref, dbIndexXrefPrimaryKey);
    FTables->IndexXref->CheckResult();
    Doc.MessageId = 0;
    Doc.AttachmentId = 0;
    Doc.IsDeleted = true;
    FTables->IndexDoc->UpdateFixed(Doc, dbIndexDocPrimaryKey);
    FTables->IndexDoc->CheckResult();
  }
  ++FDocsDeleted;
}

void TAppIndexEngine::SetDocumentInfo(TDbDataIndexDoc& Doc, const TDbDataSummary& Summary,
                                      const TDbDataDetail& Detail, const TrAppIndexItem& Item,
                                      uint16_t AttachmentId) {
  Doc.MessageId = Summary.MessageId;
  Doc.AttachmentId = AttachmentId;
  Doc.IdentityCrc = Summary.IdentityCrc;
  Doc.BodyCrc = Item.IndexCrc;
  Doc.IsDeleted = false;
  Doc.ItemType = Summary.ItemType;
  Doc.DocDateTime = Summary.MessageDateTime();
  Doc.Subject = Summary.Subject;
  Doc.Addresses = Detail.Addresses;
  Doc.Names = Detail.Names;
  Doc.Notes = Detail.Notes;
  Doc.AttachmentInfo = Detail.AttachmentInfo;
  Doc.HasVData = true;
}

TeZuIndexStatus TAppIndexEngine::BuildWordListForItem(const TDbDataSummary& Summary,
                                                      const TDbDataDetail& Detail,
                                                      const TrAppIndexItem& Item,
                                                      TSeWordList& WordList) {
  if (Item.ConvertError != 0)
    LogWarning(Format("Unicode conversion error %d (code page %d \"%s\")",
                      {static_cast<int32_t>(Item.ConvertError),
                       static_cast<int32_t>(Item.CodePage), std::string()}));
  auto Parse = [&WordList](std::u16string Text, TeSeField Field) {
    return WordList.ParseBufferW(Text.data(), Field);  // the zero unit of the string ends it
  };
  const TeZuIndexStatus Status = Parse(Item.IndexStream, seFieldBody);
  Parse(Widen(Detail.Addresses), seFieldAddresses);
  Parse(Detail.Names, seFieldNames);
  Parse(Summary.Subject, seFieldSubject);
  Parse(Detail.Notes, seFieldNotes);
  Parse(Detail.AttachmentInfo, seFieldAttachmentInfo);
  return Status;
}

void TAppIndexEngine::IndexNewDocument(TDbDataIndexDoc& Doc, const TDbDataSummary& Summary,
                                       const TDbDataDetail& Detail, const TrAppIndexItem& Item,
                                       uint16_t AttachmentId, TSeWordList& WordList) {
  BuildWordListForItem(Summary, Detail, Item, WordList);
  if (WordList.GetCount() > 0) {
    SetDocumentInfo(Doc, Summary, Detail, Item, AttachmentId);
    Doc.DocId = 0;
    FTables->IndexDoc->Add(Doc, dbIndexDocPrimaryKey);
    FTables->IndexDoc->CheckResult();
    TDbDataIndexXref Xref;
    Xref.DocId = Doc.DocId;
    Xref.MessageId = Doc.MessageId;
    Xref.AttachmentId = AttachmentId;
    Xref.IsDeleted = false;
    Xref.ItemType = Doc.ItemType;
    Xref.DocDateTime = Doc.DocDateTime;
    FTables->IndexXref->Add(Xref, dbIndexXrefPrimaryKey);
    FTables->IndexXref->CheckResult();
    IndexWords(Doc, WordList);
  }
  ++FDocsAdded;
}

void TAppIndexEngine::ParseFieldChanges(const std::u16string& Old, const std::u16string& New,
                                        TeSeField Field, TSeWordList& WordList) {
  if (Old == New) return;
  TSeWordList OldList(FSearchDebug.get(), C_FieldWordListBuckets);
  TSeWordList NewList(FSearchDebug.get(), C_FieldWordListBuckets);
  std::u16string OldText = Old;
  std::u16string NewText = New;
  OldList.ParseBufferW(OldText.data(), Field);
  NewList.ParseBufferW(NewText.data(), Field);
  WordList.CombineOldAndNewWordLists(OldList, NewList);
}

void TAppIndexEngine::ReindexChangedFields(TDbDataIndexDoc& Doc, bool bAdopted,
                                           const TDbDataSummary& Summary,
                                           const TDbDataDetail& Detail,
                                           const TrAppIndexItem& Item, uint16_t AttachmentId,
                                           TSeWordList& WordList) {
  ParseFieldChanges(Widen(Doc.Addresses), Widen(Detail.Addresses), seFieldAddresses, WordList);
  ParseFieldChanges(Doc.Names, Detail.Names, seFieldNames, WordList);
  ParseFieldChanges(Doc.Subject, Summary.Subject, seFieldSubject, WordList);
  ParseFieldChanges(Doc.Notes, Detail.Notes, seFieldNotes, WordList);
  ParseFieldChanges(Doc.AttachmentInfo, Detail.AttachmentInfo, seFieldAttachmentInfo, WordList);
  const bool bChanged = WordList.GetCount() > 0;
  if (bAdopted || bChanged) {
    SetDocumentInfo(Doc, Summary, Detail, Item, AttachmentId);
    FTables->IndexDoc->Update(Doc, dbIndexDocPrimaryKey);
    FTables->IndexDoc->CheckResult();
    if (bChanged) {
      IndexWords(Doc, WordList);
      ++FDocsChanged;
    }
  } else {
    ++FDocsNotChanged;
  }
}

void TAppIndexEngine::IndexWords(const TDbDataIndexDoc& Doc, TSeWordList& WordList) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexEngine.IndexWords ENTERED ");
  uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
  for (const TrSeWordNode* WordNode : WordList.FWordList) {
    const int Count = static_cast<int>(WordNode->Length());
    TDbDataIndexWord Word;
    Word.BuildWordKeyFast(WordNode->Word, Count);
    TrSeIndexNode* Node = FDictionary->FindNode(Word.WordKey);
    if (Node) {
      ++FWordsCacheHits;
    } else {
      Node = FDictionary->AllocNode();
      Node->WordKey = Word.WordKey;
      Node->WordOverflowChars = Word.WordOverflowChars;
      if (!FDictionary->AddNode(Node))
        throw ELumException("Assertion failure: word added twice to the dictionary");
      TDbDataIndexWord Full;
      Full.BuildWordKeyFull(WordNode->Word, Count);
      if (TAppIndexWord::ReadPK(*FTables, Full, dbNoLock)) {
        TDbDataIndexSlot Slot;
        Slot.WordId = Full.WordId;
        Slot.SetSlotType(Full.SlotType);
        TSQLiteTable Cursor;
        const bool bSlot = TAppIndexSlot::ReadLastSlot2(*FTables, Slot, dbNoLock, Cursor);
        FDictionary->InitNodeExistingWord(Node, Full, bSlot ? &Slot : nullptr);
        ++FWordsCacheMisses;
      } else {
        FDictionary->InitNodeNewWord(Node, Full);
      }
    }
    const uint32_t Length = WordList.EncodeWord(WordNode, Doc.MessageId,
                                                static_cast<uint32_t>(Doc.DocId), Node->PrevDocId,
                                                Buffer, sizeof Buffer);
    FDictionary->AddIndexData(Node, static_cast<uint32_t>(Doc.DocId), Buffer, Length,
                              GetMruCount());
    FBytesIndexed += Length;
  }
}

uint16_t TAppIndexEngine::GetMruCount() const {
  if (FIndexQueueCount < 65535) return static_cast<uint16_t>(FDocsProcessed & 0xFFFF);
  return static_cast<uint16_t>(
      std::trunc(FDocsProcessed * (65535.0 / static_cast<double>(FIndexQueueCount))));
}

void TAppIndexEngine::IncProgress(float fAmount) {
  FProgressCount += fAmount;
  if (static_cast<uint32_t>(FProgressCount) > FIndexQueueCount)
    FProgressCount = static_cast<float>(FIndexQueueCount) - 0.01f;
  if (FProgressNotify) {
    FProgressNotify(static_cast<int32_t>(FIndexQueueCount), FProgressCount, FProgressMessage,
                    FProgressCancel);
    if (FProgressCancel == zuCancelled) FCancelled = true;
  }
  if (FStep) FStep->ProcessCount = FProgressCount;
  else if (FTask) FTask->FProcessCount = static_cast<int32_t>(std::lround(FProgressCount));
  if (FTask) {
    std::function<void(TCltTask*)> Yield;
    {
      std::lock_guard<std::mutex> Guard(GHookLock);
      Yield = GTaskYield;
    }
    if (Yield) Yield(FTask);
  }
}

void TAppIndexEngine::IncTxnCount() {
  ++FTxnCount;
  if (FTxnActive && FTxnCount >= FMaxTxnSize) {
    EndSessionTransaction();
    BeginSessionTransaction();
  }
}

void TAppIndexEngine::IncErrorCount() {
  ++FErrorCount;
  if (FStep) FStep->ErrorCount = static_cast<uint32_t>(FErrorCount);
  else if (FTask) FTask->FErrorCount = FErrorCount;
}

// ---- flush -----------------------------------------------------------------------------------

void TAppIndexEngine::FlushWordDict(TeSeFlushType eFlushType, float fProgressShare) {
  const int64_t WordMem = FDictionary->GetWordMemUsed();
  const int64_t DataMem = FDictionary->GetDataMemUsed();
  FMaxMemUsed = std::max(FMaxMemUsed, WordMem + DataMem);
  FMaxWordMemUsed = std::max(FMaxWordMemUsed, WordMem);
  FMaxDataMemUsed = std::max(FMaxDataMemUsed, DataMem);
  FWordsCachedMax = std::max(FWordsCachedMax, static_cast<uint32_t>(FDictionary->GetCount()));
  FDictionary->SortNodeList();
  DoBasicFlush(eFlushType, fProgressShare);
  if (eFlushType != seFlushPartial) return;
  while (FDictionary->GetMemUsed() > FMemTerminateFlush) {
    DoFlushLruData(FMruFlushRatio);
    ++FFlushDataCycles;
    if (FDictionary->GetMemUsed() <= FMemTerminateFlush) break;
    DoFlushLruWords(FMruFlushRatio / 2);
    ++FFlushWordCycles;
    if (FDictionary->GetMemUsed() <= FMemTerminateFlush) break;
    const double Next = static_cast<double>(FMruFlushRatio) + 0.1;
    FMruFlushRatio = static_cast<float>(Next);
    if (static_cast<double>(FMruFlushRatio) > 0.8) {
      FMruFlushRatio = 0.8f;
      break;
    }
  }
  ++FPartialFlushes;
  FWordMemFlushed += static_cast<double>(WordMem - FDictionary->GetWordMemUsed());
  FDataMemFlushed += static_cast<double>(DataMem - FDictionary->GetDataMemUsed());
}

void TAppIndexEngine::DoBasicFlush(TeSeFlushType eFlushType, float fProgressShare) {
  const std::vector<TrSeIndexNode*> Nodes = FDictionary->FNodeList;
  const float PerNode = Nodes.empty() ? 0 : fProgressShare / static_cast<float>(Nodes.size());
  float Accumulated = 0;
  float Reported = 0;
  for (TrSeIndexNode* Node : Nodes) {
    if (Node->HasState(seStateDeletedFromCache)) continue;
    if (Node->HasState(seStateNewWord)) {
      Node->SlotType = PredictSlotType(Node);
      Node->SlotInstance = C_SeSlotInstanceBase[Node->SlotType];
      AddWord(Node);
    }
    if (Node->TotalDataBytes > 0)
      FlushSlots(Node, eFlushType == seFlushPartial ? eFlushFullSlotsOnly : eFlushAllSlots,
                 eFlushType == seFlushPartial);
    Accumulated += PerNode;
    if (Accumulated > 1) {
      IncProgress(Accumulated);
      Reported += Accumulated;
      Accumulated = 0;
    }
  }
  if (fProgressShare - Reported > 0) IncProgress(fProgressShare - Reported);
  FDictionary->FreeWordOverflowMemory();
}

TeSeSlotType TAppIndexEngine::PredictSlotType(const TrSeIndexNode* Node) const {
  const uint32_t Docs = std::max<uint32_t>(FDocsProcessed, 1);
  const uint32_t Projected = (Node->TotalDataBytes / Docs) * FIndexQueueCount;
  if (Projected >= 4820) return seSlot3;
  if (Projected >= 460) return Node->SlotType > seSlot2 ? Node->SlotType : seSlot2;
  return Node->SlotType;
}

void TAppIndexEngine::AddWord(TrSeIndexNode* Node) {
  Node->WordId = FDictionary->NextWordId();
  std::u16string_view Overflow;
  if (Node->WordOverflowChars > 0 && Node->DataHead &&
      Node->DataHead->DataType == seIndexDataNewNode) {
    const auto* First = static_cast<const TrSeIndexDataNewNode*>(Node->DataHead);
    if (First->WordOverflow) Overflow = std::u16string_view(First->WordOverflow, Node->WordOverflowChars);
  }
  const std::u16string Text = CombineWordKeyAndOverflow(
      Node->WordKey, Overflow, Node->WordOverflowChars > 0 ? Node->WordOverflowChars : 0);
  TDbDataIndexWord Word;
  Word.BuildWordKeyFull(Text.data(), static_cast<int>(Text.size()));
  Word.WordId = Node->WordId;
  Word.SlotType = Node->SlotType;
  FBytesDrained += FDictionary->DrainIndexDataToWord(Node, Word);
  TAppIndexWord::Add(*FTables, Word);
  IncTxnCount();
  Node->SetState(seStateNewWord, false);
  ++FWordsAdded;
  ++FWordCount;
}

void TAppIndexEngine::FlushSlots(TrSeIndexNode* Node, TeFlushSlots eScope, bool bPartial) {
  while (Node->TotalDataBytes > 0) {
    if (eScope == eFlushFullSlotsOnly &&
        Node->TotalDataBytes < static_cast<uint32_t>(C_SeSlotDataSize[Node->SlotType] -
                                                     Node->SlotBytesUsed))
      break;
    WriteSlot(Node, bPartial);
  }
}

void TAppIndexEngine::WriteSlot(TrSeIndexNode* Node, bool bPartial) {
  const TeSeSlotType Tier = Node->SlotType;
  TDbDataIndexSlot Slot;
  Slot.WordId = Node->WordId;
  Slot.Instance = Node->SlotInstance;
  Slot.SetSlotType(Tier);
  uint32_t Drained = 0;
  if (Node->SlotBytesUsed > 0) {
    if (!TAppIndexSlot::ReadAK2(*FTables, Slot, dbLockWait) ||
        Slot.Instance != Node->SlotInstance || Slot.Data.BytesUsed != Node->SlotBytesUsed)
      throw ELumException("Assertion failure: slot record differs from the word cache");
    Drained = FDictionary->DrainIndexDataToSlot(Node, Slot);
    TAppIndexSlot::Update(*FTables, Slot);
    ++FSlotsChanged[Tier];
  } else {
    Drained = FDictionary->DrainIndexDataToSlot(Node, Slot);
    TAppIndexSlot::Add(*FTables, Slot);
    ++FSlotsAdded[Tier];
  }
  FBytesDrained += Drained;
  IncTxnCount();
  if (Slot.Data.BytesUsed < C_SeSlotDataSize[Tier]) {
    Node->SlotBytesUsed = Slot.Data.BytesUsed;
  } else {
    if (Node->SlotInstance < TAppIndexSlot::MaxInstance(Tier)) {
      ++Node->SlotInstance;
    } else {
      Node->SlotType = static_cast<TeSeSlotType>(Tier + 1);
      UpdateWordSlotType(Node);
      Node->SlotInstance = C_SeSlotInstanceBase[Node->SlotType];
    }
    Node->SlotBytesUsed = 0;
  }
  if (bPartial) ++FSlotsFlushed[Tier];
}

void TAppIndexEngine::UpdateWordSlotType(TrSeIndexNode* Node) {
  TDbDataIndexWord Word;
  Word.BuildWordKeyForUpdate(Node->WordKey, Node->WordOverflowChars);
  if (!TAppIndexWord::ReadPK(*FTables, Word, dbLockWait) || Word.WordId != Node->WordId)
    throw ELumException("Assertion failure: word record differs from the word cache");
  if (Word.SlotType != Node->SlotType) {
    Word.SlotType = Node->SlotType;
    TAppIndexWord::Update(*FTables, Word);
    IncTxnCount();
    ++FWordsUpgraded;
  }
}

void TAppIndexEngine::DoFlushLruData(float fRatio) {
  const double Mru = std::max<double>(GetMruCount(), 1);
  for (TrSeIndexNode* Node : FDictionary->FNodeList) {
    if (Node->HasState(seStateDeletedFromCache)) continue;
    if (fRatio > Node->MruCount / Mru && Node->TotalDataBytes > 0)
      FlushSlots(Node, eFlushAllSlots, true);
  }
}

void TAppIndexEngine::DoFlushLruWords(float fRatio) {
  const double Mru = std::max<double>(GetMruCount(), 1);
  for (TrSeIndexNode* Node : FDictionary->FNodeList) {
    if (Node->HasState(seStateDeletedFromCache) || Node->TotalDataBytes > 0 ||
        Node->HasState(seStateNewWord))
      continue;
    if (fRatio > Node->MruCount / Mru && FDictionary->DeleteNode(Node)) ++FWordsFlushed;
  }
  FDictionary->RebuildNodeList();
}

// ---- run log ---------------------------------------------------------------------------------

void TAppIndexEngine::AddToLog(const std::string& sText) {
  FLog.push_back(NowText() + " " + sText);
  if (FLog.size() > 100) FlushLog();
}

void TAppIndexEngine::FlushLog() {
  if (FLog.empty()) return;
  try {
    int32_t MaxSize = 32768;
    try {
      MaxSize = TZuConfiguration::Instance().SyncMaxLogSize().AsInteger();
    } catch (...) {
    }
    const std::string FileName = LogFileName();
    TLumLog Log(FileName,
                TLumEnvironment::Instance().FLogDataPath + TLumLog::OldLogFilename("/WordIndex.log"),
                MaxSize, C_LogMutexName);
    Log.WriteStrings(FLog);
    Log.Close();
    FLog.clear();
  } catch (...) {
    // The lines stay pending for the next attempt.
  }
}

void TAppIndexEngine::WriteLogLines(const std::string& sPrefix, const std::string& sText) {
  const std::string Indent(sPrefix.size(), ' ');
  size_t Start = 0;
  bool bFirst = true;
  while (Start <= sText.size()) {
    size_t End = sText.find("\r\n", Start);
    if (End == std::string::npos) End = sText.size();
    const std::string Line = sText.substr(Start, End - Start);
    if (bFirst) AddToLog(sPrefix + Line);
    else if (Line.find_first_not_of(" \t") != std::string::npos) AddToLog(Indent + Line);
    bFirst = false;
    Start = End + 2;
  }
  if (!FItemDescription.empty()) AddToLog(Indent + FItemDescription);
}

void TAppIndexEngine::LogError(const std::string& sText) {
  IncErrorCount();
  WriteLogLines("[ERROR] ", sText);
}

void TAppIndexEngine::LogWarning(const std::string& sText) {
  ++FWarningCount;
  WriteLogLines("[WARNING] ", sText);
}

namespace {

std::string RunName(TCltTask* Task, TCltTaskStep* Step) {
  if (Step) return Step->Caption;
  if (Task) return Task->FName;
  return "Update word index";
}

std::string RunGuid(TCltTask* Task) { return Task ? Task->FGuid.ToString() : std::string(); }

}  // namespace

void TAppIndexEngine::LogTaskStart() {
  std::string Version;
  try {
    Version = TZuConfiguration::Instance().FileVersion();
  } catch (...) {
  }
  const std::string Text = Format("[Start] %0:s %1:s (%2:s %3:s)",
                                  {RunName(FTask, FStep), RunGuid(FTask), "KEP Vazo", Version});
  const std::string Line(Text.size(), '=');
  AddToLog(Line);
  AddToLog(Text);
  AddToLog(Line);
}

void TAppIndexEngine::LogTaskComplete() {
  try {
    const std::string Text =
        Format("[%0:s] %1:s %2:s", {FStatus, RunName(FTask, FStep), RunGuid(FTask)});
    if (FErrorCount > 0 || FWarningCount > 0) AddToLog(std::string(Text.size(), '-'));
    AddToLog(Text);
    LogStats();
    FlushLog();
  } catch (...) {
  }
}

void TAppIndexEngine::LogStats() {
  const double Active = EngineNow() - FStartTime;
  int32_t Busy = 100;
  if (FTask && Active > 0)
    Busy = 100 - static_cast<int32_t>(std::nearbyint(
                     static_cast<double>(FTask->FYieldMs) / (Active * 86400000.0) * 100.0));
  const std::string ActiveText = Format("%0:s, %1:d%% busy", {FormatDateTimeDelta(Active), Busy});
  auto Count = [this](const char* Title, int64_t Value) {
    AddToLog(Format("           %s %d", {Title, Value}));
  };
  Count("Documents processed:   ", FDocsProcessed);
  Count("New documents:         ", FDocsAdded);
  Count("Changed documents:     ", FDocsChanged);
  Count("Unchanged documents:   ", FDocsNotChanged);
  Count("Deleted documents:     ", FDocsDeleted);
  Count("Adopted documents:     ", FDocsAdopted);
  Count("Errors:                ", FErrorCount);
  Count("Warnings:              ", FWarningCount);
  AddToLog(Format("           %s %s", {"Active:                ", ActiveText}));
  AddToLog("");
  if (!TraceActive("WordIndexStats")) return;
  Count("Words in index:        ", FWordCount);
  Count("New words:             ", FWordsAdded);
  Count("Upgraded words:        ", FWordsUpgraded);
  Count("Flushed words:         ", FWordsFlushed);
  Count("Word cache - initial:  ", FWordsCachedInitial);
  Count("Word cache - maximum:  ", FWordsCachedMax);
  Count("Word cache - hits:     ", FWordsCacheHits);
  Count("Word cache - misses:   ", FWordsCacheMisses);
  for (int Tier = 0; Tier < 3; ++Tier) {
    AddToLog(Format("Slot %d", {Tier}));
    Count("  Slots read:          ", FSlotsRead[Tier]);
    Count("  New slots:           ", FSlotsAdded[Tier]);
    Count("  Changed slots:       ", FSlotsChanged[Tier]);
    Count("  Deleted slots:       ", FSlotsDeleted[Tier]);
    AddToLog("");
  }
  Count("Total bytes indexed:   ", FBytesIndexed);
  Count("Total bytes drained:   ", FBytesDrained);
  AddToLog("Initiate mem flush:    " + FormatIntegerAsKbMb(FMemInitiateFlush));
  AddToLog("Terminate mem flush:   " + FormatIntegerAsKbMb(FMemTerminateFlush));
  AddToLog("Max mem used:          " + FormatIntegerAsKbMb(FMaxMemUsed));
  AddToLog("Max mem used - words:  " + FormatIntegerAsKbMb(FMaxWordMemUsed));
  AddToLog("Max mem used - data:   " + FormatIntegerAsKbMb(FMaxDataMemUsed));
  AddToLog("");
  Count("Cache flushes:         ", FPartialFlushes);
  if (FPartialFlushes > 0) {
    const double N = FPartialFlushes;
    Count("Data flush cycles:     ", FFlushDataCycles);
    Count("Word flush cycles:     ", FFlushWordCycles);
    AddToLog(Format("Final flush ratio:     %f", {static_cast<double>(FMruFlushRatio)}));
    Count("Avg word mem flushed:  ", static_cast<int64_t>(FWordMemFlushed / N));
    Count("Avg data mem flushed:  ", static_cast<int64_t>(FDataMemFlushed / N));
    Count("Avg words flushed:     ", static_cast<int64_t>(FWordsFlushed / N));
    for (int Tier = 0; Tier < 3; ++Tier)
      AddToLog(Format("           Avg slots flushed (%d): %d",
                      {Tier + 1, static_cast<int64_t>(FSlotsFlushed[Tier] / N)}));
  }
  AddToLog("");
}
