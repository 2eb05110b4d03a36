#include "ZuW/AppIndexEngine.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumMemoryManager.h"
#include "Lum/LumThread.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoItem.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuUtils.h"
#include "Zu/ZuTaskTypes.h"
#include "ZuS/Db/BtrTable.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexNewRows.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/AppIndexReadAhead.h"
#include "ZuW/AppIndexRowReader.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexUndoLog.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/MdoHtmlToUnicode.h"
#include "ZuW/MdoRtfToUnicode.h"
#include "ZuW/MdoTextToUnicode.h"
#include "ZuW/SeDocList.h"

namespace {

std::mutex GHookLock;
std::shared_ptr<IAppIndexItemReader> GItemReader;
std::function<std::string()> GCatalogNameQuery;
TAppIndexEngine::TfTaskYield GTaskYield;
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

// The dictionary's first bucket count; it grows with the words met (about four times as many
// buckets once it holds twice as many words). Every word of every document is looked up, each
// at a bucket of its own: an array of 100,003 (800 kB) missed the processor's caches at
// nearly every look-up, one sized to the words held stays in them.
constexpr uint32_t C_DictionaryBuckets = 16411;
constexpr uint32_t C_DocWordListBuckets = 10007;
// Words ahead of the one indexed whose dictionary buckets are asked into the caches (their
// first nodes half as far ahead).
constexpr size_t C_DictionaryLookAhead = 8;
// The longest document item of a word's postings (TSeWordList::EncodeDocItem).
constexpr uint32_t C_MaxDocItemBytes = 4;
constexpr uint32_t C_FieldWordListBuckets = 199;
constexpr int32_t C_PartialFlushDistance = 1000;
// Entries held ahead of the indexer per reading thread: enough that a slow item (a large body)
// does not leave the indexer waiting, few enough that the texts held stay small. A window of
// 64 with a reader woken per 32 jobs halved the switches of the processor but cost the word
// index more processor time than it saved: 82 word lists in turn (80 kB of buckets each) and
// entries read in bursts left the indexer's data out of the caches.
constexpr size_t C_ReadAheadPerThread = 4;
// Documents whose words wait for the dictionary's thread at most.
constexpr size_t C_DictionaryJobs = 16;
constexpr std::chrono::milliseconds C_MinTxnDuration{100};
// Message ids up to this many are remembered by a bit each (8 MB at most) while the run adds
// their documents; catalogs number their messages from 1, so every id of a first index fits.
constexpr int32_t C_MaxKnownDocIds = int32_t(1) << 26;
// The indexer's reading threads; below 0: by the processors (DefaultReadThreads).
std::atomic<int> GReadThreads{-1};

// The indexer and the dictionary's thread have a processor each; the reading threads take the
// rest, two to four. More threads than processors cost more than they read: a first index of
// 100,000 messages on four processors took 2.4-2.8 s for its word index with two readers and
// 2.7-3.2 s with four (more processor time too), where on eight four took 2.2 s and two 2.5 s.
int DefaultReadThreads() { return std::clamp(TLumThread::UsableProcessors() - 2, 2, 4); }
constexpr int64_t C_DefaultFlushMemory = 20971520;
std::atomic<int64_t> GFlushMemory{C_DefaultFlushMemory};
constexpr const char* C_LogMutexName = "AppIndexEngine-WordIndexLogMutex";

// Gives the memory that earlier work of this process freed (a synchronisation's page cache
// before the word index) back to the system. The reading threads allocate from their own
// pools and cannot reuse another thread's free memory: kept, it would add to theirs.
void ReleaseFreeMemory() { LumReleaseFreeMemory(); }

std::string NowText() { return TLumLog::IsoDateTimeText(TLumLog::Now()); }

bool TraceActive(const char* Name) {
  return RunParameters && RunParameters->IsTraceActive(Name);
}

std::u16string Widen(const std::string& Text) { return Utf8ToUtf16(Text); }

// A decimal integer, the whole text; anything else raises EConvertError.
int32_t ParseInteger(const std::string& Text) {
  int32_t Value = 0;
  const char* End = Text.data() + Text.size();
  const auto [Ptr, Ec] = std::from_chars(Text.data(), End, Value);
  if (Text.empty() || Ec != std::errc() || Ptr != End)
    throw EConvertError("'" + Text + "' is not a valid integer value");
  return Value;
}

// A date-time as "yyyy-mm-dd hh:mm:ss".
std::string DateTimeText(double DateTime) {
  return LumFormatDateTime("yyyy-mm-dd hh:mm:ss", DateTime);
}

// Reads the row of Table whose Key equals the key fields set in Data; false when there is none.
bool ReadRow(TDbTable& Table, TDbData& Data, TeDbKeyId Key) {
  TSQLiteTable Cursor;
  Table.Read2(Data, Key, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  return !Table.CheckResultEofNotFound();
}

// Whether Table holds no row (asked without reading a page of rows: a run that follows a
// synchronisation finds a table of every document).
bool TableIsEmpty(TDbTable& Table) {
  const auto& Sql = dynamic_cast<const TBtrTable&>(Table);
  return CatalogSqlDb->GetTableValue("SELECT EXISTS (SELECT 1 FROM " + Sql.FTable + ")") == 0;
}

// The word index's own tables, as they hold a run's documents and postings.
std::vector<TDbTable*> WordIndexTables(TDbTables& Tables) {
  std::vector<TDbTable*> Result;
  for (TDbTable* Table : {Tables.IndexDoc, Tables.IndexXref, Tables.IndexWordA, Tables.IndexWordB,
                          Tables.IndexSlot1, Tables.IndexSlot2, Tables.IndexSlot3})
    if (Table) Result.push_back(Table);
  return Result;
}

bool WordIndexIsEmpty(TDbTables& Tables) {
  for (TDbTable* Table : WordIndexTables(Tables))
    if (!TableIsEmpty(*Table)) return false;
  return true;
}

// The highest document id of the word index (0: none).
int32_t HighestDocId() {
  return static_cast<int32_t>(
      CatalogSqlDb->GetTableValue("SELECT COALESCE(MAX(KWD_DId), 0) FROM \"KWD.dat\""));
}

// Removes every row of the word index's tables. With a condition, so that SQLite deletes row by
// row and reports each cross-reference row to the update hook the searches' cache keeps in
// step by (a bare "DELETE FROM" empties a table without telling it).
void ClearWordIndex(TDbTables& Tables) {
  for (TDbTable* Table : WordIndexTables(Tables))
    CatalogSqlDb->ExecSQL("DELETE FROM " + dynamic_cast<const TBtrTable&>(*Table).FTable +
                          " WHERE 1");
}

// What the run marker holds (one value, as the queue file holds its ids): whether the run
// began on an empty word index. A marker of an earlier version is empty: read as "no".
constexpr int32_t C_RunOnIndex = 0;
constexpr int32_t C_RunFromEmptyIndex = 1;

}  // namespace

const char* const asSeDebugCompare[5] = {"None", "TextToUnicode", "HtmlToUnicode",
                                         "RtfToUnicode", "RichEdit"};

std::shared_ptr<IAppIndexItemReader> TAppIndexEngine::ItemReader() {
  std::lock_guard<std::mutex> Guard(GHookLock);
  return GItemReader;
}

void TAppIndexEngine::SetItemReader(std::shared_ptr<IAppIndexItemReader> Reader) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GItemReader = std::move(Reader);
}

void TAppIndexEngine::SetTaskYield(TfTaskYield Yield) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GTaskYield = std::move(Yield);
}

void TAppIndexEngine::SetClock(std::function<double()> Clock) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GClock = std::move(Clock);
}

double TAppIndexEngine::Now() { return EngineNow(); }

void TAppIndexEngine::SetReadThreads(int Count) { GReadThreads = Count < 0 ? -1 : Count; }

int TAppIndexEngine::ReadThreads() {
  const int Count = GReadThreads;
  return Count < 0 ? DefaultReadThreads() : Count;
}

void TAppIndexEngine::SetFlushMemory(int64_t Bytes) {
  GFlushMemory = Bytes > 0 ? Bytes : C_DefaultFlushMemory;
}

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
  ReadIndexValidateTrace();
  if (TraceActive("WordIndexDetail")) OpenDetailLog();
}

TAppIndexEngine::~TAppIndexEngine() = default;

void TAppIndexEngine::ReadIndexValidateTrace() {
  if (!TraceActive("IndexValidate")) return;
  const std::string Param = RunParameters->GetTraceParams("IndexValidate");
  try {
    std::vector<int32_t> Values;
    size_t Start = 0;
    for (;;) {
      const size_t End = Param.find('-', Start);
      Values.push_back(ParseInteger(Param.substr(Start, End == std::string::npos ? End : End - Start)));
      if (End == std::string::npos) break;
      Start = End + 1;
    }
    if (Values.size() != 3) throw EConvertError("'" + Param + "' is not three values");
    if (Values[0] < mdoBodyUnknown || Values[0] > mdoBodyEmpty)
      throw EConvertError(Format("%d is no body type", {Values[0]}));
    if (Values[1] < seDebugNoCompare || Values[1] > seDebugCompareRichEdit)
      throw EConvertError(Format("%d is no comparison", {Values[1]}));
    FDebugBodyType = static_cast<TeMdoBodyType>(Values[0]);
    FDebugCompare = static_cast<TeSeDebugCompare>(Values[1]);
    FDebugHyperlinks = Values[2] != 0;
    FDebugDescription = Format("Debug mode %s: Index %s body, compare with %s, %s hyperlinks",
                               {Param, MdoBodyTypeText(FDebugBodyType),
                                asSeDebugCompare[FDebugCompare],
                                FDebugHyperlinks ? "include" : "exclude"});
  } catch (const std::exception& E) {
    FDebugBodyType = mdoBodyUnknown;
    FDebugCompare = seDebugNoCompare;
    FDebugHyperlinks = false;
    FDebugDescription =
        Format("Invalid debug parameters: IndexValidate.%s, %s", {Param, std::string(E.what())});
  }
}

std::string TAppIndexEngine::DetailLogFileName(double CreationTime) {
  return "WordIndexDetail_" + LumFormatDateTime("yyyymmdd_hhnnss", CreationTime) + ".log";
}

void TAppIndexEngine::OpenDetailLog() {
  try {
    FDetailLog = std::make_unique<TLumWriteThroughLog>(TLumEnvironment::Instance().FLogDataPath +
                                                       "/" + DetailLogFileName(EngineNow()));
    FDetailLogText = "Word Index Detail Log";
  } catch (const std::exception& E) {
    FDetailLog.reset();
    FDebugDescription =
        Format("Error creating word index detail log: %s", {std::string(E.what())});
  }
}

void TAppIndexEngine::WriteDetailLog() {
  if (!FDetailLog) return;
  FDetailLog->Write(FDetailLogText);
  FDetailLogText.clear();
}

void TAppIndexEngine::AddDetailText(const std::string& sText) {
  if (FDetailLog) FDetailLogText += sText;
}

std::string TAppIndexEngine::LogFileName() {
  return TLumEnvironment::Instance().FLogDataPath + "/WordIndex.log";
}

std::string TAppIndexEngine::RunMarkerFilename(const std::string& QueueFileName) {
  return (std::filesystem::path(QueueFileName).parent_path() / "IndexQ.run").string();
}

// ---- the run ---------------------------------------------------------------------------------

void TAppIndexEngine::BeginSessionTransaction() {
  FDbSession->BeginTransaction();
  FTxnActive = true;
  FTxnCount = 0;
  FTxnBegun = std::chrono::steady_clock::now();
}

void TAppIndexEngine::EndSessionTransaction() {
  // The transaction commits the rows a flush added, waiting ones too.
  if (FNewRows) FNewRows->WriteAll();
  // Every append the commit makes to a word the run did not make has its record on the disk.
  if (FUndoLog) FUndoLog->Sync();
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

void TAppIndexEngine::ProcessQueue(TDbStartupSession& Session, TDbTables& Tables, TZuTask* Task,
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
  FMemInitiateFlush = GFlushMemory;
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
      const std::string RunMarker = RunMarkerFilename(QueueFileName);
      // Whether the run the marker is left by began on an empty word index: then every row of
      // the index is that run's (or a later one's that stopped too), and its queue file holds
      // every message they took. Otherwise, from a marker that holds them, the highest
      // document and word ids when the first of the stopped runs began: what was made above
      // them, and the appends the undo file records, are taken back.
      bool bStoppedFromEmpty = false;
      bool bTakeBack = false;
      int32_t StoppedHighDocId = 0;
      int32_t StoppedHighWordId = 0;
      const std::string UndoFile = TAppIndexUndoLog::FileName(QueueFileName);
      struct TrCloseUndo {
        std::unique_ptr<TAppIndexUndoLog>& Log;
        ~TrCloseUndo() { Log.reset(); }
      } CloseUndo{FUndoLog};
      {
        std::error_code Ec;
        FReindexAll = std::filesystem::exists(RunMarker, Ec);
        if (!FReindexAll) {
          const bool bFromEmpty = WordIndexIsEmpty(Tables);
          int32_t HighWordId = 0;
          int32_t WordCount = 0;
          TAppIndexWord::ReadWordInfo(Tables, HighWordId, WordCount);
          const int32_t HighDocId = HighestDocId();
          // An undo file of an earlier run is emptied on the disk before the marker says that
          // this run's is there to be read.
          std::unique_ptr<TAppIndexUndoLog> Undo = TAppIndexUndoLog::Begin(UndoFile, HighWordId, HighDocId);
          if (!bFromEmpty) FUndoLog = std::move(Undo);
          // On the disk before the first document is committed: a power loss must not keep
          // the documents and lose the marker.
          TAppIndexQueueFile Marker(RunMarker, true);
          Marker.Write(bFromEmpty ? C_RunFromEmptyIndex : C_RunOnIndex);
          Marker.Write(HighDocId);
          Marker.Write(HighWordId);
          Marker.Sync();
        } else {
          TAppIndexQueueFile Marker(RunMarker, false);
          int32_t Value = C_RunOnIndex;
          bStoppedFromEmpty = Marker.Read(Value) && Value == C_RunFromEmptyIndex;
          bTakeBack = !bStoppedFromEmpty && Marker.Read(StoppedHighDocId) &&
                      Marker.Read(StoppedHighWordId);
        }
        if (FReindexAll) LogWarning("The last run did not end: every queued message is indexed anew.");
      }
      {
        TAppIndexQueueFile QueueFile(QueueFileName, false);
        try {
          BeginSessionTransaction();
          if (bStoppedFromEmpty) {
            // What the stopped run left (documents committed before their words were flushed,
            // postings of a partial flush) goes: this run makes the first index again, row for
            // row as a run that had not been stopped, instead of leaving the stopped run's
            // documents deleted beside new ones and their postings in the slots. The marker
            // stays until this run has ended.
            ClearWordIndex(Tables);
            FReindexAll = false;
          } else if (bTakeBack) {
            TAppIndexUndoLog::TrTakenBack Done;
            FUndoLog = TAppIndexUndoLog::TakeBack(Tables, UndoFile, StoppedHighWordId,
                                                  StoppedHighDocId, Done);
            if (Done.bDamaged)
              LogWarning("The word index's undo file is damaged: the stopped run's documents "
                         "stay as deleted documents.");
            AddToLog(Format("Taken back from the stopped run: %d words, %d documents",
                            {Done.Words, Done.Documents}));
          }
          int32_t HighestWordId = 0;
          int32_t WordCount = 0;
          TAppIndexWord::ReadWordInfo(Tables, HighestWordId, WordCount);
          FDictionary->InitHighWordId(HighestWordId);
          FWordCount = static_cast<uint32_t>(WordCount);
          FIsInitialWordIndex = HighestWordId == 0;
          FWordTablesWereEmpty = HighestWordId == 0 && WordCount == 0;
          // Asked inside the run's transaction: only this run adds documents from here on.
          FDocTableWasEmpty = TableIsEmpty(*Tables.IndexDoc);
          FRunHighDocId = HighestDocId();
          FDocAddedBits.clear();
          // For this run over the queue only: its statement belongs to the catalog's
          // connection as it is now.
          FRowReader = TAppIndexRowReader::Create(Tables.Summary, Tables.Detail);
          struct TrDropRowReader {
            std::unique_ptr<TAppIndexRowReader>& Reader;
            ~TrDropRowReader() { Reader.reset(); }
          } DropRowReader{FRowReader};

          int32_t FlushCounter = C_PartialFlushDistance;
          auto AfterEntry = [&] {
            ++FIndexQueueProcessed;
            --FlushCounter;
            if (FlushCounter <= 0 && DictionaryMemAbove(FMemInitiateFlush)) {
              FlushWordDict(seFlushPartial,
                            0.9f * static_cast<float>(FIndexQueueProcessed) - FProgressCount);
              FlushCounter = C_PartialFlushDistance;
            }
          };
          int32_t MessageId = 0;
          const int Threads = ReadThreads();
          if (Threads > 0 && FIndexQueueCount >= 2) ReleaseFreeMemory();
          if (Threads <= 0 || FIndexQueueCount < 2) {
            while (!FCancelled && QueueFile.Read(MessageId)) {
              ProcessQueueEntry(MessageId);
              AfterEntry();
            }
          } else {
            // The items are read ahead on their own threads while this thread indexes the
            // entries in queue order; the catalog rows are read here, a window ahead.
            const size_t Window = C_ReadAheadPerThread * static_cast<size_t>(Threads);
            // Declared first, so that it outlives the entries the read-ahead still holds and
            // the jobs of the dictionary's thread.
            TAppIndexWordListPool WordLists(
                FSearchDebug.get(), C_DocWordListBuckets,
                Window + static_cast<size_t>(Threads) + C_DictionaryJobs);
            TAppIndexReadAhead ReadAhead(Threads, Window, &TAppIndexEngine::ReadEntryItem);
            // A first index adds words to the dictionary on a thread of its own: the word
            // tables need no read for a word the dictionary lacks. Traces and the detail log
            // keep every line on this thread, in its order.
            std::optional<TAppIndexDictionaryThread> DictionaryThread;
            if (!WordsMayBeStored() && !FSearchDebug && !FDetailLog && !bKepFullLogging)
              DictionaryThread.emplace(
                  C_DictionaryJobs,
                  [this](TAppIndexDictionaryThread::TrJob& Job) {
                    AddWordsToDictionary(Job.DocId, Job.MessageId, Job.MruCount, *Job.WordList,
                                         false);
                  },
                  [this] { return FDictionary->GetMemUsed(); }, &WordLists);
            struct TrForget {
              TAppIndexDictionaryThread*& Thread;
              ~TrForget() { Thread = nullptr; }
            } Forget{FDictionaryThread};
            FDictionaryThread = DictionaryThread ? &*DictionaryThread : nullptr;
            bool bQueueEnd = false;
            while (!FCancelled) {
              while (!bQueueEnd && ReadAhead.HasRoom()) {
                if (!QueueFile.Read(MessageId)) {
                  bQueueEnd = true;
                  break;
                }
                auto Entry = std::make_unique<TrAppIndexEntry>();
                Entry->MessageId = MessageId;
                PrepareEntry(*Entry);
                Entry->bParseAhead = true;
                Entry->SearchDebug = FSearchDebug.get();
                Entry->WordListPool = &WordLists;
                ReadAhead.Push(std::move(Entry));
              }
              if (ReadAhead.Empty()) break;
              std::unique_ptr<TrAppIndexEntry> Entry = ReadAhead.Pop();
              ProcessEntry(*Entry);
              WordLists.Give(std::move(Entry->WordList));
              ReadAhead.Retire(std::move(Entry));
              AfterEntry();
            }
            // The final flush writes every word handed over.
            SyncDictionary();
          }
          FlushWordDict(seFlushFinal, static_cast<float>(FIndexQueueCount) - FProgressCount);
          EndSessionTransaction();
        } catch (...) {
          AbortSessionTransaction();
          throw;
        }
      }
      // The dictionary's chunks and the word lists are freed: the heap gives them back now,
      // as it keeps freed memory until asked.
      ReleaseFreeMemory();
      // Completed or cancelled, the run flushed and committed every word it indexed. A
      // cancelled run that indexed anew leaves queued messages it never reached, whose
      // documents an earlier run may have committed without their words: the marker stays.
      if (!FCancelled || !FReindexAll) {
        FUndoLog.reset();
        std::error_code MarkerEc;
        // The marker first: without it the undo file is never read.
        if (std::filesystem::remove(RunMarker, MarkerEc)) std::filesystem::remove(UndoFile, MarkerEc);
      }
      if (!FCancelled) {
        std::error_code Ec;
        std::filesystem::remove(QueueFileName, Ec);
        FStatus = "Complete";
        if (FDetailLog) {
          FDetailLogText += "\r\nComplete";
          try {
            WriteDetailLog();
          } catch (const std::exception& E) {
            LogWarning(E.what());
          }
        }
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
  TrAppIndexEntry Entry;
  Entry.MessageId = MessageId;
  PrepareEntry(Entry);
  if (Entry.NeedsItem()) ReadEntryItem(Entry);
  ProcessEntry(Entry);
}

void TAppIndexEngine::PrepareEntry(TrAppIndexEntry& Entry) {
  try {
    Entry.Summary.MessageId = Entry.MessageId;
    if (FRowReader) {
      FRowReader->Read(Entry.Summary, Entry.bSummaryFound, Entry.Detail, Entry.bDetailFound);
      if (!Entry.bSummaryFound) return;
    } else {
      Entry.bSummaryFound = ReadRow(*FTables->Summary, Entry.Summary, dbSummaryPrimaryKey);
      if (!Entry.bSummaryFound) return;
      Entry.Detail.MessageId = Entry.MessageId;
      Entry.bDetailFound = ReadRow(*FTables->Detail, Entry.Detail, dbDetailPrimaryKey);
    }
  } catch (...) {
    Entry.RowError = std::current_exception();
    return;
  }
  Entry.Reader = ItemReader();
  Entry.Item.DebugBodyType = FDebugBodyType;
  Entry.Item.DebugHyperlinks = FDebugHyperlinks;
  Entry.Item.DebugCompare = FDebugCompare;
}

void TAppIndexEngine::ReadEntryItem(TrAppIndexEntry& Entry) {
  const auto ReadStart = std::chrono::steady_clock::now();
  try {
    Entry.Result =
        Entry.Reader ? Entry.Reader->ReadItem(Entry.Summary, Entry.Item) : appIndexItemStoreNotOpen;
  } catch (...) {
    Entry.ReadError = std::current_exception();
  }
  Entry.ReadMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - ReadStart)
                               .count();
  // Tokenising costs the indexer's thread about as much as writing the postings: done here,
  // beside the read, it runs on the reading threads. Whether the document is new is known
  // only to the indexer, so the list may go unused (an unchanged body is not tokenised again).
  if (Entry.bParseAhead && !Entry.ReadError && Entry.Result == appIndexItemRead) {
    try {
      std::unique_ptr<TSeWordList> List =
          Entry.WordListPool ? Entry.WordListPool->Take()
                             : std::make_unique<TSeWordList>(Entry.SearchDebug, C_DocWordListBuckets);
      ParseItemFields(Entry.Summary, Entry.Detail, Entry.Item, *List);
      // The words' keys and encoded occurrences too, which the indexer would otherwise make.
      List->MakeIndexForms();
      Entry.WordList = std::move(List);
    } catch (...) {
      // The indexer tokenises the item itself and meets the error where it always has.
    }
  }
}

void TAppIndexEngine::ProcessEntry(TrAppIndexEntry& Entry) {
  const int32_t MessageId = Entry.MessageId;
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
    if (Entry.RowError) std::rethrow_exception(Entry.RowError);
    const TDbDataSummary& Summary = Entry.Summary;
    if (!Entry.bSummaryFound) {
      DeleteDocument(MessageId, 0);
      return;
    }
    FItemDescription = Utf16ToUtf8(Summary.Subject);
    const TDbDataDetail& Detail = Entry.Detail;
    if (!Entry.bDetailFound)
      throw ELumError(Format("Detail record not found. MessageId: %d", {MessageId}));

    if (Entry.ReadError) std::rethrow_exception(Entry.ReadError);
    const TeAppIndexItemResult Result = Entry.Result;
    const TrAppIndexItem& Item = Entry.Item;
    // Reads from online archives are slow: the full log times them. The store's name is known
    // once the item was read.
    if (bKepFullLogging && Result == appIndexItemRead &&
        WideLower(Widen(Item.StoreName)).find(u"archive") != std::u16string::npos) {
      TLumLog::WriteLogFileNoMax(
          "TAppIndexEngine.ProcessQueueEntry read item from MAPI; StoreName: " + Item.StoreName +
          "; Summary.ItemType: " + MdoItemTypeText(Summary.ItemType));
      TLumLog::WriteLogFileNoMax("TAppIndexEngine.ProcessQueueEntry - ReadItem Mapi in (ms): " +
                                 std::to_string(Entry.ReadMilliseconds));
    }
    if (FDetailLog) {
      const double MessageDate = Summary.MessageDateTime();
      std::string DateText = "0";
      if (MessageDate != 0) {
        TLumTimestamp Stamp;
        Stamp.PutUTCDateTime(MessageDate);
        DateText = DateTimeText(Stamp.GetLocalDateTime());
      }
      FDetailLogText = Format("%s\r\n%s %s - %s (%s)",
                              {FDetailLogText, DateTimeText(EngineNow()),
                               Result == appIndexItemStoreNotOpen ? std::string() : Item.StoreName,
                               Utf16ToUtf8(Summary.Subject), DateText});
      WriteDetailLog();
    }
    switch (Result) {
      case appIndexItemRead: {
        struct TrForget {
          std::unique_ptr<TSeWordList>*& List;
          ~TrForget() { List = nullptr; }
        } Forget{FEntryWordList};
        FEntryWordList = &Entry.WordList;
        IndexDocument(Summary, Detail, Item, 0, Entry.WordList.get());
        break;
      }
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
    if (IsCatalogFailure(E)) throw;
    LogError(E.what());
  }
}

bool TAppIndexEngine::IsCatalogFailure(const std::exception& E) {
  const auto* Sql = dynamic_cast<const ESQLiteException*>(&E);
  int32_t Code = Sql ? Sql->FErrorCode : 0;
  if (!Sql) {
    // The record layer reports SQLite's result as the error number of its database error.
    if (const auto* Db = dynamic_cast<const EDbError*>(&E)) Code = Db->FErrorNumber;
  }
  switch (Code & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return true;
    default:
      // SQLite may have rolled the whole transaction back (it does so after some of these
      // failures): whatever this run wrote since its last commit is gone, and so would be the
      // ids that follow once the run completed.
      return CatalogSqlDb && CatalogSqlDb->IsTransactionOpen() &&
             sqlite3_get_autocommit(CatalogSqlDb->DB()) != 0;
  }
}

void TAppIndexEngine::IndexDocument(const TDbDataSummary& Summary, const TDbDataDetail& Detail,
                                    const TrAppIndexItem& Item, uint16_t AttachmentId,
                                    TSeWordList* Parsed) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexEngine.IndexDocument ENTERED ");
  TDbDataIndexDoc Doc;
  Doc.MessageId = Summary.MessageId;
  Doc.AttachmentId = AttachmentId;
  // A first index adds a document for nearly every message: the look-up of one that cannot be
  // there (a read by the item key that finds nothing) took half the instructions of writing
  // the document's row.
  bool bFound = (AttachmentId != 0 || MayHaveDocument(Summary.MessageId)) &&
                ReadRow(*FTables->IndexDoc, Doc, dbIndexDocItemKey);
  bool bAdopted = false;
  // A document this run made (the message's id was queued twice) has its words from this run.
  if (bFound && FReindexAll && Doc.DocId <= FRunHighDocId) {
    // Its words may never have reached the index: a new document gets them all.
    DeleteDocument(Summary.MessageId, AttachmentId);
    Doc = TDbDataIndexDoc();
    IndexNewDocument(Doc, Summary, Detail, Item, AttachmentId, Parsed);
    return;
  }
  if (!bFound) {
    bAdopted = !FReindexAll && AdoptDocument(Doc, Summary, Item, AttachmentId);
    if (!bAdopted) {
      IndexNewDocument(Doc, Summary, Detail, Item, AttachmentId, Parsed);
      return;
    }
  }
  if (Doc.BodyCrc == Item.IndexCrc) {
    TSeWordList WordList(FSearchDebug.get(), C_DocWordListBuckets);
    ReindexChangedFields(Doc, bAdopted, Summary, Detail, Item, AttachmentId, WordList);
  } else {
    DeleteDocument(Summary.MessageId, AttachmentId);
    Doc = TDbDataIndexDoc();
    IndexNewDocument(Doc, Summary, Detail, Item, AttachmentId, Parsed);
  }
}

bool TAppIndexEngine::MayHaveDocument(int32_t MessageId) const {
  if (!FDocTableWasEmpty || MessageId <= 0 || MessageId >= C_MaxKnownDocIds) return true;
  const size_t Word = static_cast<size_t>(MessageId) / 64;
  return Word < FDocAddedBits.size() && (FDocAddedBits[Word] >> (MessageId % 64)) & 1;
}

void TAppIndexEngine::NoteDocumentAdded(int32_t MessageId) {
  if (!FDocTableWasEmpty || MessageId <= 0 || MessageId >= C_MaxKnownDocIds) return;
  const size_t Word = static_cast<size_t>(MessageId) / 64;
  if (Word >= FDocAddedBits.size())
    FDocAddedBits.resize(std::max(Word + 1, FDocAddedBits.size() * 2));
  FDocAddedBits[Word] |= uint64_t(1) << (MessageId % 64);
}

bool TAppIndexEngine::AdoptDocument(TDbDataIndexDoc& Doc, const TDbDataSummary& Summary,
                                    const TrAppIndexItem& Item, uint16_t AttachmentId) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexEngine.AdoptDocument ENTERED ");
  if (FIsInitialWordIndex) return false;
  TDbDataIndexDoc Found;
  Found.IdentityCrc = Summary.IdentityCrc;
  Found.BodyCrc = Item.IndexCrc;
  Found.IsDeleted = true;
  if (!ReadRow(*FTables->IndexDoc, Found, dbIndexDocDeletedKey)) return false;
  ++FDocsAdopted;
  AddDetailText(", Adopted existing document");
  // The document is the message's from here on, as if added for it.
  NoteDocumentAdded(Summary.MessageId);
  Doc = Found;
  if (FUndoLog) FUndoLog->NoteDocument(Doc.DocId);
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
  if (ReadRow(*FTables->IndexDoc, Doc, dbIndexDocItemKey)) {
    if (FUndoLog) FUndoLog->NoteDocument(Doc.DocId);
    TDbDataIndexXref Xref;
    Xref.DocId = Doc.DocId;
    if (!ReadRow(*FTables->IndexXref, Xref, dbIndexXrefPrimaryKey))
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
  LogConvertError(Item);
  LogIndexDiff(Item);
  return ParseItemFields(Summary, Detail, Item, WordList);
}

void TAppIndexEngine::LogConvertError(const TrAppIndexItem& Item) {
  if (Item.ConvertError != 0)
    LogWarning(Format("Unicode conversion error %d (code page %d \"%s\")",
                      {static_cast<int32_t>(Item.ConvertError),
                       static_cast<int32_t>(Item.CodePage), CodePage2Charset(Item.CodePage)}));
}

TeZuIndexStatus TAppIndexEngine::ParseItemFields(const TDbDataSummary& Summary,
                                                 const TDbDataDetail& Detail,
                                                 const TrAppIndexItem& Item,
                                                 TSeWordList& WordList) {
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
                                       uint16_t AttachmentId, TSeWordList* Parsed) {
  std::optional<TSeWordList> Own;
  if (Parsed) {
    LogConvertError(Item);
    LogIndexDiff(Item);
  } else {
    Own.emplace(FSearchDebug.get(), C_DocWordListBuckets);
    BuildWordListForItem(Summary, Detail, Item, *Own);
  }
  TSeWordList& WordList = Parsed ? *Parsed : *Own;
  const int32_t WordCount = WordList.GetCount();
  if (WordCount > 0) {
    SetDocumentInfo(Doc, Summary, Detail, Item, AttachmentId);
    Doc.DocId = 0;
    // Noted before the row is written: an add that fails half-way is looked up next time.
    NoteDocumentAdded(Doc.MessageId);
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
    if (!HandOffWords(Doc, WordList)) IndexWords(Doc, WordList);
  }
  AddDetailText(Format(", %d words added", {WordCount}));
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
    if (FUndoLog) FUndoLog->NoteDocument(Doc.DocId);
    SetDocumentInfo(Doc, Summary, Detail, Item, AttachmentId);
    FTables->IndexDoc->Update(Doc, dbIndexDocPrimaryKey);
    FTables->IndexDoc->CheckResult();
    if (bChanged) {
      IndexWords(Doc, WordList);
      AddDetailText(Format(", %d words changed", {WordList.GetCount()}));
      ++FDocsChanged;
    }
  } else {
    ++FDocsNotChanged;
  }
}

void TAppIndexEngine::IndexWords(const TDbDataIndexDoc& Doc, TSeWordList& WordList) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TAppIndexEngine.IndexWords ENTERED ");
  SyncDictionary();
  AddWordsToDictionary(static_cast<uint32_t>(Doc.DocId), Doc.MessageId, GetMruCount(), WordList,
                       WordsMayBeStored());
}

bool TAppIndexEngine::HandOffWords(const TDbDataIndexDoc& Doc, TSeWordList& WordList) {
  if (!FDictionaryThread || !FEntryWordList || FEntryWordList->get() != &WordList ||
      WordsMayBeStored() || !WordList.HasIndexForms())
    return false;
  // A word left to EncodeWord may raise, or write the tracer's lines: on this thread.
  const TSeWordList::TrTotals& Totals = WordList.IndexFormTotals();
  if (!Totals.bAllEncoded ||
      Totals.LongestEncoded > TSeWordList::C_MaxChunkBytes - C_MaxDocItemBytes)
    return false;
  if (FDictionaryThread->HasErrors()) SyncDictionary();
  const uint64_t Words = static_cast<uint64_t>(WordList.GetCount());
  TAppIndexDictionaryThread::TrJob Job;
  Job.MemBound =
      TSeIndexDictionary::MaxMemGrowth(Words, Totals.EncodedBytes + Words * C_MaxDocItemBytes,
                                       Totals.OverflowWords, Totals.OverflowUnits);
  Job.DocId = static_cast<uint32_t>(Doc.DocId);
  Job.MessageId = Doc.MessageId;
  Job.MruCount = GetMruCount();
  Job.Description = FItemDescription;
  Job.WordList = std::move(*FEntryWordList);
  FDictionaryThread->Push(std::move(Job));
  return true;
}

void TAppIndexEngine::SyncDictionary() {
  if (!FDictionaryThread) return;
  FDictionaryThread->Drain();
  if (!FDictionaryThread->HasErrors()) return;
  // Logged as if met where the job was handed over: against its message's subject.
  const std::string Own = FItemDescription;
  for (TAppIndexDictionaryThread::TrError& Error : FDictionaryThread->TakeErrors()) {
    FItemDescription = Error.Description;
    try {
      std::rethrow_exception(Error.Error);
    } catch (const std::exception& E) {
      if (IsCatalogFailure(E)) throw;
      LogError(E.what());
    }
  }
  FItemDescription = Own;
}

bool TAppIndexEngine::DictionaryMemAbove(int64_t Limit) {
  if (FDictionaryThread && FDictionaryThread->MemUsedBound() <= Limit) return false;
  SyncDictionary();
  return FDictionary->GetMemUsed() > Limit;
}

void TAppIndexEngine::AddWordsToDictionary(uint32_t DocId, int32_t MessageId, uint16_t MruCount,
                                           TSeWordList& WordList, bool bMayBeStored) {
  // A document's list made on a reading thread comes with its words' keys, hashes and
  // encoded occurrences; a list made here (changed fields, no reading threads) gets them now.
  if (!WordList.HasIndexForms()) WordList.MakeIndexForms();
  const std::vector<TrSeWordIndexForm>& Forms = WordList.IndexForms();
  const size_t Count = Forms.size();
  uint8_t Buffer[TSeWordList::C_MaxChunkBytes];
  for (size_t j = 0; j < std::min(Count, C_DictionaryLookAhead); ++j)
    FDictionary->Prefetch(Forms[j].KeyHash, 0);
  for (size_t i = 0; i < Count; ++i) {
    if (i + C_DictionaryLookAhead < Count)
      FDictionary->Prefetch(Forms[i + C_DictionaryLookAhead].KeyHash, 0);
    if (i + C_DictionaryLookAhead / 2 < Count)
      FDictionary->Prefetch(Forms[i + C_DictionaryLookAhead / 2].KeyHash, 1);
    const TrSeWordNode* WordNode = WordList.FWordList[i];
    const TrSeWordIndexForm& Form = Forms[i];
    TrSeIndexNode* Node = FDictionary->FindNode(Form.Key, Form.KeyHash);
    if (Node) {
      ++FWordsCacheHits;
    } else {
      const int Units = static_cast<int>(WordNode->Length());
      Node = FDictionary->AllocNode();
      Node->WordKey = Form.Key;
      Node->WordOverflowChars = Form.OverflowChars;
      if (!FDictionary->AddNode(Node))
        throw ELumException("Assertion failure: word added twice to the dictionary");
      TDbDataIndexWord Full;
      Full.BuildWordKeyFull(WordNode->Word, Units);
      // A first index meets thousands of new words; the read of each found nothing and took
      // a quarter of the instructions of adding the documents' words.
      if (bMayBeStored && TAppIndexWord::ReadPK(*FTables, Full, dbNoLock)) {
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
    uint32_t Length;
    // The occurrences' bytes as EncodeWord writes them behind the document item; one that
    // might not fit whole, or was left out of the forms, is encoded here as before.
    if (Form.bEncoded && Form.EncodedLength <= sizeof Buffer - C_MaxDocItemBytes) {
      Length = TSeWordList::EncodeDocItem(DocId, Node->PrevDocId, Buffer);
      std::memcpy(Buffer + Length, WordList.EncodedBytes(Form), Form.EncodedLength);
      Length += Form.EncodedLength;
    } else {
      Length =
          WordList.EncodeWord(WordNode, MessageId, DocId, Node->PrevDocId, Buffer, sizeof Buffer);
    }
    FDictionary->AddIndexData(Node, DocId, Buffer, Length, MruCount);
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
    TfTaskYield Yield;
    {
      std::lock_guard<std::mutex> Guard(GHookLock);
      Yield = GTaskYield;
    }
    if (Yield) {
      // The user the task waits for may be waiting for the catalog (a store event being
      // filed): the run's transaction is committed before the wait, as the step count would
      // commit it, and the next one begun after it.
      bool bReleased = false;
      Yield(FTask, [this, &bReleased] {
        if (!FTxnActive || bReleased) return;
        EndSessionTransaction();
        bReleased = true;
      });
      if (bReleased) BeginSessionTransaction();
    }
  }
}

void TAppIndexEngine::IncTxnCount() {
  ++FTxnCount;
  // A commit costs about as much as indexing a few documents and a step takes a fraction of a
  // millisecond: renewing after every FMaxTxnSize steps alone spent a tenth of the run in
  // commits. The transaction also lasts C_MinTxnDuration, still short enough for the
  // user's reads waiting for the catalog.
  if (FTxnActive && FTxnCount >= FMaxTxnSize &&
      std::chrono::steady_clock::now() - FTxnBegun >= C_MinTxnDuration) {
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
  SyncDictionary();
  const int64_t WordMem = FDictionary->GetWordMemUsed();
  const int64_t DataMem = FDictionary->GetDataMemUsed();
  FMaxMemUsed = std::max(FMaxMemUsed, WordMem + DataMem);
  FMaxWordMemUsed = std::max(FMaxWordMemUsed, WordMem);
  FMaxDataMemUsed = std::max(FMaxDataMemUsed, DataMem);
  FWordsCachedMax = std::max(FWordsCachedMax, static_cast<uint32_t>(FDictionary->GetCount()));
  FDictionary->SortNodeList();
  if (FDetailLog) {
    FDetailLogText += "\r\n" + DateTimeText(EngineNow()) + " Writing word data";
    WriteDetailLog();
  }
  // The flush's new word and slot rows wait to be written several to a statement, until the
  // flush ends or a commit or a read needs them.
  TAppIndexNewRows NewRows(*FTables);
  struct TrForget {
    TAppIndexNewRows*& Rows;
    ~TrForget() { Rows = nullptr; }
  } Forget{FNewRows};
  FNewRows = &NewRows;
  DoBasicFlush(eFlushType, fProgressShare);
  if (eFlushType != seFlushPartial) {
    NewRows.WriteAll();
    return;
  }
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
  NewRows.WriteAll();
  AddDetailText(Format(", %d + %d bytes flushed",
                       {WordMem - FDictionary->GetWordMemUsed(),
                        DataMem - FDictionary->GetDataMemUsed()}));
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
  if (FNewRows)
    FNewRows->AddWord(Word);
  else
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
  if (FUndoLog) FUndoLog->Note(*Node);
  TDbDataIndexSlot Slot;
  Slot.WordId = Node->WordId;
  Slot.Instance = Node->SlotInstance;
  Slot.SetSlotType(Tier);
  uint32_t Drained = 0;
  if (Node->SlotBytesUsed > 0) {
    if (FNewRows) FNewRows->BeforeSlotRead(Tier, Node->WordId);
    if (!TAppIndexSlot::ReadAK2(*FTables, Slot, dbLockWait) ||
        Slot.Instance != Node->SlotInstance || Slot.Data.BytesUsed != Node->SlotBytesUsed)
      throw ELumException("Assertion failure: slot record differs from the word cache");
    Drained = FDictionary->DrainIndexDataToSlot(Node, Slot);
    TAppIndexSlot::Update(*FTables, Slot);
    ++FSlotsChanged[Tier];
  } else {
    Drained = FDictionary->DrainIndexDataToSlot(Node, Slot);
    if (FNewRows)
      FNewRows->AddSlot(Slot);
    else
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
  if (FNewRows) FNewRows->BeforeWordRead(Word, Node->WordId);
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

std::string RunName(TZuTask* Task, TCltTaskStep* Step) {
  if (Step) return Step->Caption;
  if (Task) return Task->FName;
  return "Update word index";
}

std::string RunGuid(TZuTask* Task) { return Task ? Task->FGuid.ToString() : std::string(); }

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
      Count(Format("Avg slots flushed (%d): ", {Tier + 1}).c_str(),
            static_cast<int64_t>(FSlotsFlushed[Tier] / N));
  }
  AddToLog("");
}

// ---- diagnostics -------------------------------------------------------------------------------

namespace {

// A word list of one text tokenised as the body.
void ParseBody(const std::u16string& Text, TSeWordList& WordList) {
  std::u16string Buffer = Text;
  WordList.ParseBufferW(Buffer.data(), seFieldBody);
}

// " (subject - date)" of a report line; the date in the single format letter "s".
std::string ReportInfo(const std::u16string& Subject, double DateTime) {
  std::string DateText;
  try {
    DateText = LumFormatDateTime("s", DateTime);
  } catch (const std::exception&) {
  }
  return " (" + TSeSearchDebug::Encode(Subject) + " - " + DateText + ")";
}

void WriteReport(TSeSearchDebug& Tracer, const std::string& Line) { Tracer.Write("\r\n", Line); }

// The item of the message, read as the indexer reads it. False with the reason in Error when
// it cannot be read; a store that is not open is reported as such.
bool ReadItemForCheck(const TDbDataSummary& Summary, TrAppIndexItem& Item, std::string& Error) {
  const std::shared_ptr<IAppIndexItemReader> Reader = TAppIndexEngine::ItemReader();
  try {
    const TeAppIndexItemResult Result =
        Reader ? Reader->ReadItem(Summary, Item) : appIndexItemStoreNotOpen;
    if (Result == appIndexItemStoreNotOpen) Error = "The message store is not open.";
    else if (Result == appIndexItemNotFound) Error = "The item was not found.";
    else return true;
  } catch (const std::exception& E) {
    Error = E.what();
  }
  return false;
}

}  // namespace

bool TAppIndexEngine::ConvertForCompare(TeSeDebugCompare eCompare, TMdoItem& Item,
                                        bool bHyperlinks, std::u16string& Other) {
  TMdoBody& Body = Item.GetBody();
  std::shared_ptr<IStream> Raw;
  switch (eCompare) {
    case seDebugCompareText: Raw = Body.GetRawTextStream(); break;
    case seDebugCompareHtml: Raw = Body.GetRawHtmlStream(); break;
    case seDebugCompareRtf:
    case seDebugCompareRichEdit: Raw = Body.GetRawRtfStream(); break;
    default: return false;
  }
  if (!Raw) return false;
  Other.clear();
  switch (eCompare) {
    case seDebugCompareText: {
      TMdoTextToUnicode Converter;
      Converter.ConvertToUnicode(Raw.get(), Item.FCodePage, Other, false);
      break;
    }
    case seDebugCompareHtml: {
      TMdoHtmlToUnicode Converter;
      Converter.ConvertToUnicode(Raw.get(), Item.FCodePage, Other, false);
      break;
    }
    default: {
      // The RTF reader is also the stand-in for the rich-edit control.
      TMdoRtfToUnicode Converter;
      Converter.FIncludeHyperlinks = bHyperlinks;
      Converter.ConvertToUnicode(Raw.get(), Other, false);
      break;
    }
  }
  return true;
}

std::string TAppIndexEngine::DebugCompareTo(TeSeDebugCompare eCompare, TMdoItem& Item,
                                            const std::u16string& IndexStream,
                                            TteSeWordListCompare Flags) {
  std::u16string Other;
  if (!ConvertForCompare(eCompare, Item, FDebugHyperlinks, Other)) return std::string();
  TSeWordList IndexList(nullptr, C_DocWordListBuckets);
  ParseBody(IndexStream, IndexList);
  TSeWordList OtherList(nullptr, C_DocWordListBuckets);
  ParseBody(Other, OtherList);
  std::string Differences;
  if (IndexList.DebugCompare(OtherList, Flags, Differences)) return std::string();
  return Differences;
}

void TAppIndexEngine::LogIndexDiff(const TrAppIndexItem& Item) {
  if (FDebugCompare == seDebugNoCompare || !Item.HasDebugCompareStream) return;
  TSeWordList IndexList(nullptr, C_DocWordListBuckets);
  ParseBody(Item.IndexStream, IndexList);
  TSeWordList OtherList(nullptr, C_DocWordListBuckets);
  ParseBody(Item.DebugCompareStream, OtherList);
  std::string Differences;
  if (IndexList.DebugCompare(
          OtherList, TteSeWordListCompare{seCompareMissingWords, seCompareMissingWordCounts},
          Differences))
    return;
  LogWarning(Format("%s Index Diff (code page %d \"%s\"): %s",
                    {MdoBodyTypeText(Item.IndexBodyType), static_cast<int64_t>(Item.CodePage),
                     CodePage2Charset(Item.CodePage), Differences}));
}

std::string TAppIndexEngine::DebugCompareToText(TMdoItem& Item, const std::u16string& IndexStream,
                                                TteSeWordListCompare Flags) {
  return DebugCompareTo(seDebugCompareText, Item, IndexStream, Flags);
}

std::string TAppIndexEngine::DebugCompareToHtml(TMdoItem& Item, const std::u16string& IndexStream,
                                                TteSeWordListCompare Flags) {
  return DebugCompareTo(seDebugCompareHtml, Item, IndexStream, Flags);
}

std::string TAppIndexEngine::DebugCompareToRtf(TMdoItem& Item, const std::u16string& IndexStream,
                                               TteSeWordListCompare Flags) {
  return DebugCompareTo(seDebugCompareRtf, Item, IndexStream, Flags);
}

std::string TAppIndexEngine::DebugCompareToRichEdit(TMdoItem& Item,
                                                    const std::u16string& IndexStream,
                                                    TteSeWordListCompare Flags) {
  return DebugCompareTo(seDebugCompareRichEdit, Item, IndexStream, Flags);
}

std::string TAppIndexEngine::GetIndexStreamAsDiagnostics(TMdoItem& Item) {
  TMdoBody& Body = Item.GetBody();
  Body.FDebugIndexBodyType = FDebugBodyType;
  Body.FDebugIndexHyperlinks = FDebugHyperlinks;
  std::u16string Stream = Body.GetIndexStream();
  while (!Stream.empty() && Stream.back() == u'\0') Stream.pop_back();

  const std::string Header = Format(
      "Index Stream (from %s), Code page %d \"%s\" %s",
      {MdoBodyTypeText(Body.FIndexStreamType), static_cast<int64_t>(Item.FCodePage),
       CodePage2Charset(Item.FCodePage), CodePage2Name(Item.FCodePage)});
  const std::string Text = TSeSearchDebug::Encode(Stream);

  const TeSeDebugCompare eCompare =
      FDebugCompare == seDebugNoCompare ? seDebugCompareRichEdit : FDebugCompare;
  const std::string Differences =
      DebugCompareTo(eCompare, Item, Stream,
                     TteSeWordListCompare{seCompareMissingWords, seCompareMissingWordCounts});

  TSeWordList Words(nullptr, C_DocWordListBuckets);
  ParseBody(Stream, Words);
  const std::string Listing = Words.AsDebugString(false);

  std::string RichEditText;
  bool bRichEdit = false;
  if (std::shared_ptr<IStream> Rtf = Body.GetRawRtfStream()) {
    TMdoRtfToUnicode Converter;
    std::u16string Converted;
    Converter.ConvertToUnicode(Rtf.get(), Converted, false);
    if (Converter.FConvertError == 0) {
      RichEditText = TSeSearchDebug::Encode(Converted);
      bRichEdit = true;
    }
  }

  TZuDiagnostics Diagnostics;
  if (bRichEdit) {
    Diagnostics.WriteHeader("RichEdit Index Stream");
    Diagnostics.WriteText(RichEditText);
    Diagnostics.WriteText("\r\n");
  }
  Diagnostics.WriteHeader(Header);
  Diagnostics.WriteText(Text);
  Diagnostics.WriteText("\r\n");
  Diagnostics.WriteHeader("Index Atoms");
  Diagnostics.WriteText(Listing);
  Diagnostics.WriteText("\r\n\r\n");
  if (Body.FIndexConvertError != 0)
    Diagnostics.WriteText(Format("Unicode conversion error %d\r\n",
                                 {static_cast<int64_t>(Body.FIndexConvertError)}));
  if (!FDebugDescription.empty()) Diagnostics.WriteText(FDebugDescription + "\r\n");
  if (!Differences.empty())
    Diagnostics.WriteText(
        Format("Compare with %s: %s\r\n", {asSeDebugCompare[eCompare], Differences}));
  Diagnostics.WriteText("\r\n\r\n");
  return Diagnostics.FString;
}

void TAppIndexEngine::DebugMessageIntegrity(TSeSearchDebug& Tracer, TDbTables& Tables,
                                            int32_t MessageId) {
  if (!Tracer.DebugFlags.Contains(seDebugMessageIntegrity)) return;
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax(" TAppIndexEngine.DebugMessageIntegrity ENTERED ");
  TLumLog::WriteLogFileNoMax("TAppIndexEngine.DebugMessageIntegrity");
  TDbDataSummary Summary;
  Summary.MessageId = MessageId;
  if (!ReadRow(*Tables.Summary, Summary, dbSummaryPrimaryKey)) {
    WriteReport(Tracer, Format("Msg %d - Summary not found", {MessageId}));
    return;
  }
  const std::string Info = ReportInfo(Summary.Subject, Summary.MessageDateTime());
  TDbDataDetail Detail;
  Detail.MessageId = MessageId;
  if (!ReadRow(*Tables.Detail, Detail, dbDetailPrimaryKey)) {
    WriteReport(Tracer, Format("Msg %d - Detail not found", {MessageId}) + Info);
    return;
  }
  TrAppIndexItem Item;
  std::string Error;
  if (!ReadItemForCheck(Summary, Item, Error)) {
    WriteReport(Tracer, Format("Msg %d - Item read error: %s", {MessageId, Error}) + Info);
    return;
  }
  TAppIndexEngine Engine;
  TSeWordList WordList(nullptr, C_DocWordListBuckets);
  Engine.BuildWordListForItem(Summary, Detail, Item, WordList);

  TDbDataIndexDoc Doc;
  Doc.MessageId = MessageId;
  Doc.AttachmentId = 0;
  if (!ReadRow(*Tables.IndexDoc, Doc, dbIndexDocItemKey)) {
    WriteReport(Tracer, Format("Msg %d - IndexDoc not found", {MessageId}) + Info);
    return;
  }
  if (Doc.IsDeleted) {
    WriteReport(Tracer,
                Format("Msg %d, Doc %d - IndexDoc is logically deleted", {MessageId, Doc.DocId}) +
                    Info);
    return;
  }
  WriteReport(Tracer, Format("Msg %d, Doc %d - Validating...", {MessageId, Doc.DocId}) + Info);
  WordList.SortWordList();
  for (const TrSeWordNode* Node : WordList.FWordList) {
    TSeDocList Postings(nullptr, 101);
    Postings.ReadWord(Tables, Node->AsString());
    const TrSeDocNode* Found = Postings.FindNode(static_cast<uint32_t>(Doc.DocId));
    const std::string Word = TSeSearchDebug::Encode(Node->AsString());
    if (!Found) {
      WriteReport(Tracer, Format("Msg %d, Doc %d - Word %s not found in word index",
                                 {MessageId, Doc.DocId, Word}) +
                              Info);
      continue;
    }
    bool bAnyField = false;
    for (const TrSeDocField* Field : Found->Fields) bAnyField = bAnyField || Field;
    if (!bAnyField)
      WriteReport(Tracer, Format("Msg %d, Doc %d - Word %s has PositionCount = 0 in word index "
                                 "with PositionCount of 0 in word index",
                                 {MessageId, Doc.DocId, Word}) +
                              Info);
  }
}

void TAppIndexEngine::DebugWordIntegrity(TSeSearchDebug& Tracer, TDbTables& Tables,
                                         uint32_t DocId) {
  if (!Tracer.DebugFlags.Contains(seDebugWordIntegrity)) return;
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax("TAppIndexEngine.DebugWordIntegrity  ENTERED ");
  const int64_t Id = DocId;
  TDbDataIndexXref Xref;
  Xref.DocId = static_cast<int32_t>(DocId);
  if (!ReadRow(*Tables.IndexXref, Xref, dbIndexXrefPrimaryKey)) {
    WriteReport(Tracer, Format("Doc %d - IndexXref not found", {Id}));
    return;
  }
  TDbDataIndexDoc Doc;
  Doc.DocId = static_cast<int32_t>(DocId);
  if (!ReadRow(*Tables.IndexDoc, Doc, dbIndexDocPrimaryKey)) {
    WriteReport(Tracer, Format("Doc %d - IndexDoc not found", {Id}));
    return;
  }
  const std::string DocInfo = ReportInfo(Doc.Subject, Doc.DocDateTime);
  auto Inconsistent = [&](bool bDiffers, const char* Field) {
    if (bDiffers)
      WriteReport(Tracer,
                  Format("Doc %d - IndexXref/IndexDoc inconsistent %s", {Id, Field}) + DocInfo);
  };
  Inconsistent(Xref.MessageId != Doc.MessageId, "MessageId");
  Inconsistent(Xref.AttachmentId != Doc.AttachmentId, "AttachmentId");
  Inconsistent(Xref.IsDeleted != Doc.IsDeleted, "IsDeleted");
  Inconsistent(Xref.ItemType != Doc.ItemType, "ItemType");
  Inconsistent(Xref.DocDateTime != Doc.DocDateTime, "DocDateTime");
  if (Xref.IsDeleted) return;

  const int32_t MessageId = Xref.MessageId;
  TDbDataSummary Summary;
  Summary.MessageId = MessageId;
  if (!ReadRow(*Tables.Summary, Summary, dbSummaryPrimaryKey)) {
    WriteReport(Tracer, Format("Msg %d, Doc %d - Summary not found", {MessageId, Id}) + DocInfo);
    return;
  }
  TDbDataDetail Detail;
  Detail.MessageId = MessageId;
  if (!ReadRow(*Tables.Detail, Detail, dbDetailPrimaryKey)) {
    WriteReport(Tracer, Format("Msg %d, Doc %d - Detail not found", {MessageId, Id}) + DocInfo);
    return;
  }
  WriteReport(Tracer, Format("Msg %d, Doc %d - Validating... (%s)",
                             {MessageId, Id, TSeSearchDebug::Encode(Summary.Subject)}));
  TrAppIndexItem Item;
  std::string Error;
  if (!ReadItemForCheck(Summary, Item, Error)) {
    WriteReport(Tracer,
                Format("Msg %d, Doc %d - Item read error: %s", {MessageId, Id, Error}) + DocInfo);
    return;
  }
  TAppIndexEngine Engine;
  TSeWordList WordList(nullptr, C_DocWordListBuckets);
  Engine.BuildWordListForItem(Summary, Detail, Item, WordList);
  std::u16string Word = Tracer.FWordToTrace;
  SeLowerCaseW(Word.data(), static_cast<int>(Word.size()), Word.data());
  if (Word.empty() || !WordList.FindNode(Word.data(), static_cast<int>(Word.size())))
    WriteReport(Tracer, Format("Msg %d, Doc %d - Word not found in item", {MessageId, Id}) +
                            DocInfo);
}
