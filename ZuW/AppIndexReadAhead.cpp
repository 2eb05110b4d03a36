#include "ZuW/AppIndexReadAhead.h"

#include <algorithm>
#include <utility>

TAppIndexWordListPool::TAppIndexWordListPool(TSeSearchDebug* SearchDebug, uint32_t HashSize,
                                             size_t Capacity)
    : FSearchDebug(SearchDebug), FHashSize(HashSize), FCapacity(Capacity) {
  FIdle.reserve(Capacity);
}

std::unique_ptr<TSeWordList> TAppIndexWordListPool::Take() {
  std::unique_ptr<TSeWordList> List;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FIdle.empty()) {
      List = std::move(FIdle.back());
      FIdle.pop_back();
    }
  }
  if (!List) return std::make_unique<TSeWordList>(FSearchDebug, FHashSize);
  List->Clear();
  return List;
}

void TAppIndexWordListPool::Give(std::unique_ptr<TSeWordList> List) {
  if (!List) return;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FIdle.size() < FCapacity) {
      FIdle.push_back(std::move(List));
      return;
    }
  }
}

size_t TAppIndexWordListPool::IdleCount() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FIdle.size();
}

TAppIndexReadAhead::TAppIndexReadAhead(int Threads, size_t Window, TfRead Read)
    : FWindow(std::max<size_t>(Window, 1)), FRead(std::move(Read)) {
  const int Count = std::max(Threads, 1);
  FThreads.reserve(static_cast<size_t>(Count));
  try {
    for (int i = 0; i < Count; ++i) FThreads.emplace_back([this] { Work(); });
  } catch (...) {
    // The threads started so far must not outlive the object that failed to be made.
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FStopping = true;
    }
    FJobReady.notify_all();
    for (std::thread& Thread : FThreads) Thread.join();
    throw;
  }
}

TAppIndexReadAhead::~TAppIndexReadAhead() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStopping = true;
    FJobs.clear();
  }
  FJobReady.notify_all();
  for (std::thread& Thread : FThreads) Thread.join();
}

bool TAppIndexReadAhead::HasRoom() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FSlots.size() < FWindow;
}

bool TAppIndexReadAhead::Empty() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FSlots.empty();
}

void TAppIndexReadAhead::Push(std::unique_ptr<TrAppIndexEntry> Entry) {
  auto Slot = std::make_shared<TrSlot>();
  const bool bRead = Entry->NeedsItem();
  Slot->Entry = std::move(Entry);
  Slot->bDone = !bRead;
  bool bWake = false;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FSlots.push_back(Slot);
    if (bRead) {
      FJobs.push_back(Slot);
      // A worker that takes a job looks for the next one before it waits, and wakes another
      // while jobs are left. The reads are cheap (texts handed on by the synchronisation), so
      // the workers sleep between the indexer's pushes: waking one for the first job queued
      // cost the indexer a system call per message. Jobs wait until a few are queued (the
      // window ahead of the indexer is read by then) or until the indexer needs one (Pop).
      bWake = FIdleWorkers > 0 && FJobs.size() >= std::min(C_WakeAt, FWindow);
    }
  }
  if (bWake) FJobReady.notify_one();
}

std::unique_ptr<TrAppIndexEntry> TAppIndexReadAhead::Pop() {
  std::unique_lock<std::mutex> Guard(FLock);
  // The entry due may still wait in the jobs with every worker asleep (Push wakes none for
  // the first few).
  if (!FSlots.front()->bDone && !FJobs.empty() && FIdleWorkers > 0) FJobReady.notify_one();
  FIndexerWaiting = true;
  FEntryDone.wait(Guard, [this] { return FSlots.front()->bDone; });
  FIndexerWaiting = false;
  std::unique_ptr<TrAppIndexEntry> Entry = std::move(FSlots.front()->Entry);
  FSlots.pop_front();
  return Entry;
}

void TAppIndexReadAhead::Retire(std::unique_ptr<TrAppIndexEntry> Entry) {
  std::vector<std::unique_ptr<TrAppIndexEntry>> Excess;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FRetired.push_back(std::move(Entry));
    if (FRetired.size() >= C_RetiredMax) Excess.swap(FRetired);
  }
  // Excess goes here, outside the lock.
}

void TAppIndexReadAhead::Work() {
  // The entries this thread frees, swapped with the indexer's list (each keeping the other's
  // room, so neither grows its list again).
  std::vector<std::unique_ptr<TrAppIndexEntry>> Retired;
  for (;;) {
    std::shared_ptr<TrSlot> Slot;
    bool bMore = false;
    {
      std::unique_lock<std::mutex> Guard(FLock);
      ++FIdleWorkers;
      FJobReady.wait(Guard, [this] { return FStopping || !FJobs.empty(); });
      --FIdleWorkers;
      if (FStopping) return;
      Slot = std::move(FJobs.front());
      FJobs.pop_front();
      bMore = !FJobs.empty();
      Retired.swap(FRetired);
    }
    // Jobs left behind this one get a worker of their own: a slow read never holds up the
    // reads queued after it while other workers sleep (the indexer wakes only a few).
    if (bMore) FJobReady.notify_one();
    // The entry is this thread's alone until it is marked done.
    try {
      FRead(*Slot->Entry);
    } catch (...) {
      Slot->Entry->ReadError = std::current_exception();
    }
    bool bWakeIndexer;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      Slot->bDone = true;
      // The indexer waits for the front entry only: a read further back would wake it for
      // nothing, a system call on both sides while the readers run ahead.
      bWakeIndexer = FIndexerWaiting && FSlots.front() == Slot;
    }
    if (bWakeIndexer) FEntryDone.notify_one();
    // After the read the indexer may be waiting for.
    Retired.clear();
  }
}

TAppIndexDictionaryThread::TAppIndexDictionaryThread(size_t MaxWaiting, TfIndex Index,
                                                     TfMemUsed MemUsed, TAppIndexWordListPool* Pool)
    : FMaxWaiting(std::max<size_t>(MaxWaiting, 1)),
      FIndex(std::move(Index)),
      FMemUsed(std::move(MemUsed)),
      FPool(Pool),
      FThread([this] { Work(); }) {}

TAppIndexDictionaryThread::~TAppIndexDictionaryThread() {
  std::deque<TrJob> Dropped;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStopping = true;
    Dropped.swap(FJobs);
  }
  FJobReady.notify_all();
  FThread.join();
}

void TAppIndexDictionaryThread::Push(TrJob Job) {
  bool bWake = false;
  {
    std::unique_lock<std::mutex> Guard(FLock);
    if (FJobs.size() >= FMaxWaiting) {
      if (FSleeping) FJobReady.notify_one();
      FCallerWaits = callerWaitsForRoom;
      FJobDone.wait(Guard, [this] { return FJobs.size() < FMaxWaiting; });
      FCallerWaits = callerRuns;
    }
    // Idle, the thread holds no job: the dictionary's memory is exact now, and the bound
    // starts from it (the caller may have changed the dictionary since the last job).
    if (FPending == 0) FDoneMem = FMemUsed();
    FPendingBound += Job.MemBound;
    ++FPending;
    FJobs.push_back(std::move(Job));
    bWake = FSleeping && FJobs.size() >= std::min(C_WakeAt, FMaxWaiting);
  }
  if (bWake) FJobReady.notify_one();
}

void TAppIndexDictionaryThread::Drain() {
  std::unique_lock<std::mutex> Guard(FLock);
  if (FPending == 0) return;
  if (FSleeping) FJobReady.notify_one();
  FCallerWaits = callerWaitsForAll;
  FJobDone.wait(Guard, [this] { return FPending == 0; });
  FCallerWaits = callerRuns;
}

uint64_t TAppIndexDictionaryThread::CallerWakeUps() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FCallerWakeUps;
}

int64_t TAppIndexDictionaryThread::MemUsedBound() const {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FPending == 0) return FMemUsed();
  return FDoneMem + FPendingBound;
}

std::vector<TAppIndexDictionaryThread::TrError> TAppIndexDictionaryThread::TakeErrors() {
  std::vector<TrError> Errors;
  std::lock_guard<std::mutex> Guard(FLock);
  Errors.swap(FErrors);
  FHasErrors.store(false, std::memory_order_release);
  return Errors;
}

void TAppIndexDictionaryThread::Work() {
  for (;;) {
    TrJob Job;
    {
      std::unique_lock<std::mutex> Guard(FLock);
      if (FJobs.empty() && !FStopping) {
        FSleeping = true;
        FJobReady.wait(Guard, [this] { return FStopping || !FJobs.empty(); });
        FSleeping = false;
      }
      if (FStopping) return;
      Job = std::move(FJobs.front());
      FJobs.pop_front();
      // A Push waiting for room is woken once half the jobs are done, not at the first: woken
      // for every job, the caller and this thread took turns, two system calls and two
      // switches of the processor a document, while the dictionary was the slower of the two.
      if (FCallerWaits == callerWaitsForRoom && FJobs.size() <= FMaxWaiting / 2) {
        FCallerWaits = callerRuns;  // woken once: the pops until it runs wake it no more
        ++FCallerWakeUps;
        FJobDone.notify_one();
      }
    }
    std::exception_ptr Error;
    try {
      FIndex(Job);
    } catch (...) {
      Error = std::current_exception();
    }
    const int64_t Mem = FMemUsed();
    if (FPool) FPool->Give(std::move(Job.WordList));
    Job.WordList.reset();
    bool bNotify = false;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (Error) {
        FErrors.push_back({std::move(Job.Description), Error});
        FHasErrors.store(true, std::memory_order_release);
      }
      FDoneMem = Mem;
      FPendingBound -= Job.MemBound;
      --FPending;
      // A Drain waits for the last job only.
      bNotify = FCallerWaits == callerWaitsForAll && FPending == 0;
      if (bNotify) {
        FCallerWaits = callerRuns;
        ++FCallerWakeUps;
      }
    }
    if (bNotify) FJobDone.notify_one();
  }
}
