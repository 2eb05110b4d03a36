#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZuS/Db/DbData.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/SeWordList.h"

// Word lists handed round between the reading threads, which fill them, and the indexer,
// which gives them back once it has indexed their document. A document's list is sized for
// the longest texts (10,007 buckets): made afresh for every message on one thread and freed on
// another, its memory went back to the system and was faulted in again each time (with a TLB
// flush on every thread). Thread-safe; holds at most Capacity idle lists.
class TAppIndexWordListPool {
 public:
  TAppIndexWordListPool(TSeSearchDebug* SearchDebug, uint32_t HashSize, size_t Capacity);
  TAppIndexWordListPool(const TAppIndexWordListPool&) = delete;
  TAppIndexWordListPool& operator=(const TAppIndexWordListPool&) = delete;

  // An empty list: an idle one cleared, or a new one.
  std::unique_ptr<TSeWordList> Take();
  // Keeps the list for a later Take (frees it when Capacity lists are idle already).
  void Give(std::unique_ptr<TSeWordList> List);
  size_t IdleCount() const;

 private:
  TSeSearchDebug* const FSearchDebug;
  const uint32_t FHashSize;
  const size_t FCapacity;
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TSeWordList>> FIdle;
};

// One queued message on its way through the indexer: its catalog rows, read on the indexer's
// thread, and its item, read by whichever thread reads it.
struct TrAppIndexEntry {
  int32_t MessageId = 0;
  // The rows; an error raised reading them is kept and raised again where the indexer takes
  // the entry, so it is logged as if it had been raised there.
  bool bSummaryFound = false;
  bool bDetailFound = false;
  TDbDataSummary Summary;
  TDbDataDetail Detail;
  std::exception_ptr RowError;
  // The item: read only for a message whose rows were both found, by this reader (the one
  // registered when the rows were read; none: the store counts as not open).
  std::shared_ptr<IAppIndexItemReader> Reader;
  TeAppIndexItemResult Result = appIndexItemStoreNotOpen;
  TrAppIndexItem Item;
  std::exception_ptr ReadError;
  int64_t ReadMilliseconds = 0;
  // The word list of a read item's fields, made by the reading thread when bParseAhead is set
  // (with SearchDebug, the indexer's tracer, for the list's later encoding). None made: the
  // indexer makes it itself when it needs it.
  bool bParseAhead = false;
  TSeSearchDebug* SearchDebug = nullptr;
  std::unique_ptr<TSeWordList> WordList;
  // Where the list comes from (none: a new one) and, once the entry is indexed, goes back to.
  TAppIndexWordListPool* WordListPool = nullptr;

  bool NeedsItem() const { return !RowError && bSummaryFound && bDetailFound; }
};

// Reads the items of queued messages on a few threads ahead of the indexer, which takes the
// entries back strictly in the order it gave them. The indexer's thread keeps everything that
// touches the catalog; the threads only call the read function, so it must be safe to run on
// several threads at once. Whatever it raises is kept in the entry.
//
// At most Window entries are held (read or waiting to be read), so memory stays bounded
// whatever the queue's length. Destroying the object waits for the reads in progress and drops
// every entry not taken.
class TAppIndexReadAhead {
 public:
  using TfRead = std::function<void(TrAppIndexEntry&)>;

  TAppIndexReadAhead(int Threads, size_t Window, TfRead Read);
  ~TAppIndexReadAhead();
  TAppIndexReadAhead(const TAppIndexReadAhead&) = delete;
  TAppIndexReadAhead& operator=(const TAppIndexReadAhead&) = delete;

  // True while another entry fits in the window.
  bool HasRoom() const;
  bool Empty() const;
  // Appends an entry; its item is read by a thread when it needs one.
  void Push(std::unique_ptr<TrAppIndexEntry> Entry);
  // The oldest entry, once its item has been read. REQUIRES: !Empty().
  std::unique_ptr<TrAppIndexEntry> Pop();
  // An entry the indexer is done with (its word list given back): a reading thread frees it
  // after its next read. Its item's text was made on a reading thread, its rows on the
  // indexer's: freed there, each entry cost the indexer some hundred frees, some into
  // another thread's pool. Past C_RetiredMax entries waiting (no reads to wake the threads)
  // the caller frees them itself.
  void Retire(std::unique_ptr<TrAppIndexEntry> Entry);

 private:
  struct TrSlot {
    std::unique_ptr<TrAppIndexEntry> Entry;
    bool bDone = false;
  };
  void Work();
  // Jobs waiting (the one pushed among them) at which a push wakes a sleeping worker (at most
  // the window).
  static constexpr size_t C_WakeAt = 8;
  static constexpr size_t C_RetiredMax = 64;

  const size_t FWindow;
  const TfRead FRead;
  mutable std::mutex FLock;
  std::condition_variable FJobReady;   // workers: a job was queued, or the end has come
  std::condition_variable FEntryDone;  // indexer: a read finished
  std::deque<std::shared_ptr<TrSlot>> FSlots;  // in the indexer's order
  std::deque<std::shared_ptr<TrSlot>> FJobs;   // slots whose item is still to be read
  std::vector<std::unique_ptr<TrAppIndexEntry>> FRetired;  // entries to free (Retire)
  bool FStopping = false;
  size_t FIdleWorkers = 0;  // workers waiting for a job
  bool FIndexerWaiting = false;  // the indexer waits in Pop for the front entry's read
  std::vector<std::thread> FThreads;
};

// Adds documents' words to the indexer's dictionary on a thread of its own, in the order they
// were handed over, while the indexer goes on with the next documents' rows. The dictionary's
// work for a document (looking its words up, copying their postings into chunks) needs only
// the document's id, which the document row's insert gives, and touches nothing but memory; on
// the indexer's thread it was a fifth of the word-index step. Whoever else reads or changes
// the dictionary (a flush, a document indexed on the indexer's thread) first waits until every
// job handed over is done (Drain), so the dictionary sees the same additions in the same order
// as with no thread, and the rows written from it are the same.
//
// The memory the dictionary takes decides when the indexer flushes it: MemUsedBound gives an
// upper bound without waiting (the memory after the last job done plus each waiting job's
// bound of growth), and only a bound above the flush's limit needs a Drain for the exact
// figure.
class TAppIndexDictionaryThread {
 public:
  struct TrJob {
    std::unique_ptr<TSeWordList> WordList;
    uint32_t DocId = 0;
    int32_t MessageId = 0;
    uint16_t MruCount = 0;
    int64_t MemBound = 0;     // the most the dictionary's memory grows by with the job
    std::string Description;  // the message's, for an error the job raises
  };
  // The job's work (on the thread); it may raise.
  using TfIndex = std::function<void(TrJob&)>;
  // The dictionary's memory in use (on the thread after each job, on the caller's while the
  // thread is idle).
  using TfMemUsed = std::function<int64_t()>;
  // A job's error, with the description of its message.
  struct TrError {
    std::string Description;
    std::exception_ptr Error;
  };

  // At most MaxWaiting jobs wait (Push waits for room); each job's word list goes back to
  // Pool once done (none: it is freed).
  TAppIndexDictionaryThread(size_t MaxWaiting, TfIndex Index, TfMemUsed MemUsed,
                            TAppIndexWordListPool* Pool);
  // Drops the jobs not begun and waits for the one in hand.
  ~TAppIndexDictionaryThread();
  TAppIndexDictionaryThread(const TAppIndexDictionaryThread&) = delete;
  TAppIndexDictionaryThread& operator=(const TAppIndexDictionaryThread&) = delete;

  void Push(TrJob Job);
  // Returns once every job handed over is done: the dictionary is the caller's until the next
  // Push.
  void Drain();
  // The times the thread woke a caller waiting in Push or Drain (tests).
  uint64_t CallerWakeUps() const;
  // At least the dictionary's memory once every job handed over is done.
  int64_t MemUsedBound() const;
  // The errors of the jobs done so far, oldest first, taken.
  std::vector<TrError> TakeErrors();
  bool HasErrors() const { return FHasErrors.load(std::memory_order_acquire); }

 private:
  void Work();
  // Jobs waiting at which a push wakes the sleeping thread: woken for every document it cost
  // the indexer a system call each, while the jobs take a fraction of the time of the rows.
  static constexpr size_t C_WakeAt = 8;

  const size_t FMaxWaiting;
  const TfIndex FIndex;
  const TfMemUsed FMemUsed;
  TAppIndexWordListPool* const FPool;
  mutable std::mutex FLock;
  std::condition_variable FJobReady;  // the thread: a job waits, or the end has come
  std::condition_variable FJobDone;   // the caller: all done (Drain), or room (Push)
  std::deque<TrJob> FJobs;            // not begun
  size_t FPending = 0;                // jobs not done, the one in hand among them
  int64_t FPendingBound = 0;          // their MemBound in all
  int64_t FDoneMem = 0;               // the dictionary's memory after the last job done
  bool FSleeping = false;
  // What the caller waits for, if anything: room for a Push, or every job done (Drain).
  enum TeCallerWait : uint8_t { callerRuns, callerWaitsForRoom, callerWaitsForAll };
  TeCallerWait FCallerWaits = callerRuns;
  uint64_t FCallerWakeUps = 0;
  bool FStopping = false;
  std::vector<TrError> FErrors;
  std::atomic<bool> FHasErrors{false};
  std::thread FThread;
};
