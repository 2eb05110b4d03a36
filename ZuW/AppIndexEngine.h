#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"
#include "ZuW/SeGlobal.h"
#include "ZuW/SeIndexDictionary.h"
#include "ZuW/SeWordList.h"

class TAppIndexDictionaryThread;
class TAppIndexNewRows;
class TAppIndexRowReader;
class TAppIndexUndoLog;
class TZuTask;
class TCltTaskStep;
struct TrAppIndexEntry;
class TDbStartupSession;
class TLumWriteThroughLog;
class TMdoItem;

// The other body conversion that the diagnostics compare the index text with ("IndexValidate").
enum TeSeDebugCompare : uint8_t {
  seDebugNoCompare = 0,
  seDebugCompareText = 1,
  seDebugCompareHtml = 2,
  seDebugCompareRtf = 3,
  seDebugCompareRichEdit = 4,
};
extern const char* const asSeDebugCompare[5];

// What the indexer needs of an Outlook item: the index text of its body with its CRC.
struct TrAppIndexItem {
  std::u16string IndexStream;  // the body's index text (without a terminating zero)
  int32_t IndexCrc = 0;        // the CRC of the index text; unchanged text, unchanged CRC
  uint32_t ConvertError = 0;   // the converter's error, 0 for none
  uint32_t CodePage = 0;
  std::string StoreName;       // the store's display name
  // In: the "IndexValidate" trace's body kind (unknown: the item's own) and whether the targets
  // of hyperlinks are indexed.
  TeMdoBodyType DebugBodyType = mdoBodyUnknown;
  bool DebugHyperlinks = false;
  // In: the conversion the "IndexValidate" trace compares the index text with (none: no
  // comparison). Out: whether the body had the raw form that conversion reads, its text, and
  // the kind of body the index text was made from, for the warning that names it.
  TeSeDebugCompare DebugCompare = seDebugNoCompare;
  bool HasDebugCompareStream = false;
  std::u16string DebugCompareStream;
  TeMdoBodyType IndexBodyType = mdoBodyUnknown;
};

enum TeAppIndexItemResult : uint8_t {
  appIndexItemRead,          // the item was read
  appIndexItemStoreNotOpen,  // its store is not open in this session: try again later
  appIndexItemNotFound,      // the store is open but the item is gone
};

// Reads the index text of a catalogued message's item. The MAPI layer registers its reader at
// start-up; tests register fakes. Other read errors raise.
//
// Threads: the indexer reads items ahead of itself on a few threads (SetReadThreads), so
// ReadItem may run on several threads at once, for items of one store or of several, never
// for one Item object twice. It must not touch the catalog. The diagnostics call it on their
// own thread.
class IAppIndexItemReader {
 public:
  virtual ~IAppIndexItemReader() = default;
  virtual TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) = 0;
};

// The word indexer: one run brings the word index up to date with the messages queued for it.
// It drains the queue table into "IndexQ.dat", indexes each queued message from its summary,
// detail and item body into an in-memory dictionary, and flushes the dictionary into the word
// and slot tables when memory runs high and at the end. A run never raises: failures are
// counted and written to "WordIndex.log" with the run's status.
//
// A message whose store is not open is put back in the queue with its document untouched, so
// it stays searchable and is indexed again once its store opens.
//
// A failure of the catalog itself (a full disk, an I/O error, a database that cannot be
// written) is no fault of the message in hand: it fails the run, whose queue file then keeps
// every id for the next run, instead of being logged against each message that follows.
class TAppIndexEngine {
 public:
  TAppIndexEngine();
  ~TAppIndexEngine();
  TAppIndexEngine(const TAppIndexEngine&) = delete;
  TAppIndexEngine& operator=(const TAppIndexEngine&) = delete;

  // The reader of items (none: every store counts as not open).
  static void SetItemReader(std::shared_ptr<IAppIndexItemReader> Reader);
  // The name of the open catalog under which the last index time and word count are stored
  // (none, or an empty name: they are not stored).
  static void SetCatalogNameQuery(std::function<std::string()> Query);

  // Lets the client's task manager yield the task's thread to the user at each progress point
  // (the word-index task registers it). None: no yielding. The yield calls ReleaseCatalog
  // before it waits: the run then commits its session transaction (and begins the next one
  // once the yield returns), so the user's work it waits for can have the catalog.
  using TfTaskYield = std::function<void(TZuTask* Task, const std::function<void()>& ReleaseCatalog)>;
  static void SetTaskYield(TfTaskYield Yield);
  // The local date-time of the run's times; tests set a clock (none: the system's).
  static void SetClock(std::function<double()> Clock);
  // How many threads read items ahead of the indexer (0: the indexer's own thread reads each
  // item when it comes to it; below 0, the default: two to four, by the processors the process
  // may use). Reading and converting a body costs about as much as indexing it, so a few
  // readers keep the single indexing thread busy. Takes effect at the next run.
  static void SetReadThreads(int Count);
  static int ReadThreads();
  // The dictionary's memory at which a run writes part of it into the tables (default and 0:
  // 20 MB; tests make it small to meet those flushes). Takes effect at the next run.
  static void SetFlushMemory(int64_t Bytes);
  static double Now();

  // One run on the session (whose transactions it manages itself) and its tables. Task and
  // Step may be nullptr; Notify may be empty.
  void ProcessQueue(TDbStartupSession& Session, TDbTables& Tables, TZuTask* Task,
                    TCltTaskStep* Step, TfZuProgressNotify Notify);

  // ---- run log ----
  void AddToLog(const std::string& sText);
  void FlushLog();
  void LogError(const std::string& sText);
  void LogWarning(const std::string& sText);
  void LogTaskStart();
  void LogTaskComplete();
  void LogStats();

  // "WordIndex.log" in the Logs folder.
  static std::string LogFileName();
  // "IndexQ.run" beside the queue file: there while a run works through the queue, gone once
  // it completed or was cancelled (a cancelled run that found it keeps it). A run commits
  // documents before their words, which wait in the dictionary for a flush; after a run that
  // failed or died, those documents look unchanged, so a run that finds the marker indexes
  // every queued message anew. The marker says whether its run began on an empty index: then
  // the run that finds it empties the index's tables first and makes the first index again
  // from the kept queue file, leaving no row of the stopped run behind.
  static std::string RunMarkerFilename(const std::string& QueueFileName);

  // ---- detail log ("WordIndexDetail" trace) ----
  // Writes the pending detail text (when there is a detail log) and clears it.
  void WriteDetailLog();
  // Appends to the pending detail text of the current entry.
  void AddDetailText(const std::string& sText);
  // The detail log's file name for a creation time: "WordIndexDetail_yyyymmdd_hhmmss.log".
  static std::string DetailLogFileName(double CreationTime);

  // ---- diagnostics ----
  // The index text of one item with its word listing and its differences from another
  // conversion of the body (the message properties' diagnostics).
  std::string GetIndexStreamAsDiagnostics(TMdoItem& Item);
  // The differences between the words of the index text and those of another conversion of the
  // item's raw body (text, HTML, RTF, or the RTF reader standing in for the rich-edit control);
  // empty when the item has no such body or there is no difference.
  std::string DebugCompareToText(TMdoItem& Item, const std::u16string& IndexStream,
                                 TteSeWordListCompare Flags);
  std::string DebugCompareToHtml(TMdoItem& Item, const std::u16string& IndexStream,
                                 TteSeWordListCompare Flags);
  std::string DebugCompareToRtf(TMdoItem& Item, const std::u16string& IndexStream,
                                TteSeWordListCompare Flags);
  std::string DebugCompareToRichEdit(TMdoItem& Item, const std::u16string& IndexStream,
                                     TteSeWordListCompare Flags);
  std::string DebugCompareTo(TeSeDebugCompare eCompare, TMdoItem& Item,
                             const std::u16string& IndexStream, TteSeWordListCompare Flags);
  // The item's raw body of the kind eCompare reads, converted as eCompare says; false when the
  // item has no such body (or eCompare is none).
  static bool ConvertForCompare(TeSeDebugCompare eCompare, TMdoItem& Item, bool bHyperlinks,
                                std::u16string& Other);
  // Checks that every word of the message's item is indexed for its document; writes what it
  // finds to the tracer's log. Nothing unless the tracer has seDebugMessageIntegrity.
  static void DebugMessageIntegrity(TSeSearchDebug& Tracer, TDbTables& Tables,
                                    int32_t MessageId);
  // Checks a document found by a search: its cross-reference and document rows agree, its
  // message exists, and its item holds the tracer's word. Nothing unless the tracer has
  // seDebugWordIntegrity.
  static void DebugWordIntegrity(TSeSearchDebug& Tracer, TDbTables& Tables, uint32_t DocId);
  // Builds the word list of a message's item as the indexer does (public for the checks).
  TeZuIndexStatus BuildWordListForItem(const TDbDataSummary& Summary, const TDbDataDetail& Detail,
                                       const TrAppIndexItem& Item, TSeWordList& WordList);
  // The tokenising part of BuildWordListForItem, without its log: safe on any thread.
  static TeZuIndexStatus ParseItemFields(const TDbDataSummary& Summary,
                                         const TDbDataDetail& Detail, const TrAppIndexItem& Item,
                                         TSeWordList& WordList);
  // The registered item reader (none: nullptr).
  static std::shared_ptr<IAppIndexItemReader> ItemReader();

  // ---- flush ----
  void FlushWordDict(TeSeFlushType eFlushType, float fProgressShare);

  TDbStartupSession* FDbSession = nullptr;
  TDbTables* FTables = nullptr;
  TZuTask* FTask = nullptr;
  TCltTaskStep* FStep = nullptr;
  TfZuProgressNotify FProgressNotify;
  std::unique_ptr<TSeIndexDictionary> FDictionary;
  std::vector<std::string> FLog;
  uint32_t FIndexQueueCount = 0;
  uint32_t FIndexQueueProcessed = 0;
  float FProgressCount = 0;
  TeZuCancel FProgressCancel = zuCancelDisabled;
  std::string FProgressMessage;
  uint32_t FMaxErrors = 500;
  int32_t FErrorCount = 0;
  int32_t FWarningCount = 0;
  std::string FItemDescription;
  std::string FStatus;
  int32_t FMaxTxnSize = 100;
  int32_t FTxnCount = 0;
  bool FTxnActive = false;
  std::chrono::steady_clock::time_point FTxnBegun;
  int64_t FMemInitiateFlush = 20971520;
  int64_t FMemTerminateFlush = 16777216;
  float FMruFlushRatio = 0.2f;
  bool FIsInitialWordIndex = false;
  bool FCancelled = false;
  // The last run over the queue file did not end cleanly (it failed, or the program died):
  // every queued message is indexed as a new document (see RunMarkerFilename).
  bool FReindexAll = false;
  // The document table held no row when the run began (the first index): a message's
  // document can then only be one this run added, so a message it added none for is not
  // looked up. FDocAddedBits: the message ids this run added a document for (ids past
  // C_MaxKnownDocIds are always looked up).
  bool FDocTableWasEmpty = false;
  // The highest document id when the run began (after what a stopped run left was taken back):
  // a document above it is this run's own.
  int32_t FRunHighDocId = 0;
  std::vector<uint64_t> FDocAddedBits;
  bool MayHaveDocument(int32_t MessageId) const;
  void NoteDocumentAdded(int32_t MessageId);
  // The word tables held no word when the run began (the first index): a word the dictionary
  // does not hold can then be in them only if this run wrote it and a flush evicted it since.
  bool FWordTablesWereEmpty = false;
  bool WordsMayBeStored() const { return !FWordTablesWereEmpty || FWordsFlushed > 0; }
  // The thread that adds documents' words to the dictionary while this one writes the next
  // rows (a first index with reading threads; see TAppIndexDictionaryThread). None: words are
  // added on this thread.
  TAppIndexDictionaryThread* FDictionaryThread = nullptr;
  // The new word and slot rows of the flush under way, waiting to be written (null outside
  // a flush).
  TAppIndexNewRows* FNewRows = nullptr;
  // A run on an index that held words: where the appends to those words are recorded before
  // they are committed, so that the run after a stop can take them back (none otherwise).
  std::unique_ptr<TAppIndexUndoLog> FUndoLog;
  // The reads of a queued message's summary and detail rows during a run over the queue
  // (none outside a run, or where the tables must read them: PrepareEntry then reads through
  // the tables).
  std::unique_ptr<TAppIndexRowReader> FRowReader;
  // In ProcessEntry: the entry's word list, which a new document's words may go to that
  // thread with.
  std::unique_ptr<TSeWordList>* FEntryWordList = nullptr;
  std::unique_ptr<TSeSearchDebug> FSearchDebug;
  // The "IndexValidate" trace: the body kind the index text is made from, whether hyperlink
  // targets are indexed, the conversion the diagnostics compare with; and their description.
  TeMdoBodyType FDebugBodyType = mdoBodyUnknown;
  bool FDebugHyperlinks = false;
  TeSeDebugCompare FDebugCompare = seDebugNoCompare;
  std::string FDebugDescription;
  std::unique_ptr<TLumWriteThroughLog> FDetailLog;
  std::string FDetailLogText;
  double FStartTime = 0;

  uint32_t FDocsProcessed = 0, FDocsAdded = 0, FDocsChanged = 0, FDocsNotChanged = 0,
           FDocsDeleted = 0, FDocsAdopted = 0, FDocsRequeued = 0;
  uint32_t FWordCount = 0, FWordsAdded = 0, FWordsUpgraded = 0, FWordsFlushed = 0,
           FWordsCachedInitial = 0, FWordsCachedMax = 0, FWordsCacheHits = 0,
           FWordsCacheMisses = 0;
  uint32_t FSlotsRead[3] = {}, FSlotsAdded[3] = {}, FSlotsChanged[3] = {}, FSlotsDeleted[3] = {},
           FSlotsFlushed[3] = {};
  uint32_t FBytesIndexed = 0, FBytesDrained = 0;
  int64_t FMaxMemUsed = 0, FMaxWordMemUsed = 0, FMaxDataMemUsed = 0;
  double FWordMemFlushed = 0, FDataMemFlushed = 0;
  uint32_t FPartialFlushes = 0, FFlushDataCycles = 0, FFlushWordCycles = 0;

  // ---- steps of a run (public for tests) ----
  // One queued message, its item read on this thread.
  void ProcessQueueEntry(int32_t MessageId);
  // The steps of ProcessQueueEntry, for the read-ahead: the catalog rows (indexer's thread),
  // the item (any thread; never raises, keeps the error in the entry), the indexing
  // (indexer's thread).
  void PrepareEntry(TrAppIndexEntry& Entry);
  static void ReadEntryItem(TrAppIndexEntry& Entry);
  void ProcessEntry(TrAppIndexEntry& Entry);
  // Parsed, when given, is the item's word list made by ParseItemFields; a new document takes
  // it instead of tokenising the item again.
  void IndexDocument(const TDbDataSummary& Summary, const TDbDataDetail& Detail,
                     const TrAppIndexItem& Item, uint16_t AttachmentId,
                     TSeWordList* Parsed = nullptr);
  void DeleteDocument(int32_t MessageId, uint16_t AttachmentId);
  uint16_t GetMruCount() const;
  void IncProgress(float fAmount);
  // Whether an error of one entry is the catalog's own failure (see the class comment).
  static bool IsCatalogFailure(const std::exception& E);
  void IncTxnCount();
  void IncErrorCount();

 private:
  bool AdoptDocument(TDbDataIndexDoc& Doc, const TDbDataSummary& Summary,
                     const TrAppIndexItem& Item, uint16_t AttachmentId);
  void IndexNewDocument(TDbDataIndexDoc& Doc, const TDbDataSummary& Summary,
                        const TDbDataDetail& Detail, const TrAppIndexItem& Item,
                        uint16_t AttachmentId, TSeWordList* Parsed);
  void LogConvertError(const TrAppIndexItem& Item);
  // With the "IndexValidate" comparison: the words the other conversion of the body has and
  // the index text lacks (or has fewer times), as the warning "... Index Diff ...".
  void LogIndexDiff(const TrAppIndexItem& Item);
  void ReindexChangedFields(TDbDataIndexDoc& Doc, bool bAdopted, const TDbDataSummary& Summary,
                            const TDbDataDetail& Detail, const TrAppIndexItem& Item,
                            uint16_t AttachmentId, TSeWordList& WordList);
  void ParseFieldChanges(const std::u16string& Old, const std::u16string& New, TeSeField Field,
                         TSeWordList& WordList);
  void SetDocumentInfo(TDbDataIndexDoc& Doc, const TDbDataSummary& Summary,
                       const TDbDataDetail& Detail, const TrAppIndexItem& Item,
                       uint16_t AttachmentId);
  void IndexWords(const TDbDataIndexDoc& Doc, TSeWordList& WordList);
  // The dictionary's part of IndexWords (any thread that owns the dictionary); the word
  // tables are read for a word the dictionary lacks only when bMayBeStored.
  void AddWordsToDictionary(uint32_t DocId, int32_t MessageId, uint16_t MruCount,
                            TSeWordList& WordList, bool bMayBeStored);
  // Hands a new document's words to the dictionary's thread when it may take them (the
  // entry's own list, nothing to read from the tables, every word encoded ahead).
  bool HandOffWords(const TDbDataIndexDoc& Doc, TSeWordList& WordList);
  // Waits until the dictionary's thread has done every job handed to it, and logs the errors
  // its jobs met; the dictionary is this thread's until the next hand-over.
  void SyncDictionary();
  bool DictionaryMemAbove(int64_t Limit);
  void BeginSessionTransaction();
  void EndSessionTransaction();
  void AbortSessionTransaction();
  void WriteLogLines(const std::string& sPrefix, const std::string& sText);
  void ReadIndexValidateTrace();
  void OpenDetailLog();

  // flush steps
  void DoBasicFlush(TeSeFlushType eFlushType, float fProgressShare);
  TeSeSlotType PredictSlotType(const TrSeIndexNode* Node) const;
  void AddWord(TrSeIndexNode* Node);
  void FlushSlots(TrSeIndexNode* Node, TeFlushSlots eScope, bool bPartial);
  void WriteSlot(TrSeIndexNode* Node, bool bPartial);
  void UpdateWordSlotType(TrSeIndexNode* Node);
  void DoFlushLruData(float fRatio);
  void DoFlushLruWords(float fRatio);
};
