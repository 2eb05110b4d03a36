#include "ZuC/CltSyncReader.h"

#include <pthread.h>

#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Platform/Mapi/PlatMapiAskedAt.h"

TCltSyncReader::TCltSyncReader(int32_t iThreads) {
  // The threads are made by the worker and so run at its (lower) priority.
  for (int32_t i = 0; i < iThreads; ++i) FThreads.emplace_back([this] { Execute(); });
}

TCltSyncReader::~TCltSyncReader() {
  {
    std::lock_guard Guard(FLock);
    FStop = true;
    FQueue.clear();
    FReleased = 0;
  }
  FWake.notify_all();
  for (std::thread& T : FThreads) T.join();
}

void TCltSyncReader::ReadItem(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                              TrItemRead& Item) {
  std::unique_ptr<TMdoItem> Mdo;
  try {
    Mdo = TMdoItem::Read(Store, sEntryId, ReadFlags);
  } catch (const EMdoNotFound&) {
    return;
  } catch (...) {
    Item.ReadError = std::current_exception();
    return;
  }
  Item.Found = true;
  Item.IsSynchronized = Mdo->GetIsSynchronized();
  if (!Item.IsSynchronized) return;
  try {
    Item.Data.BuildFields(*Mdo);
  } catch (...) {
    Item.BuildError = std::current_exception();
  }
}

std::shared_ptr<TCltSyncReader::TrItemRead> TCltSyncReader::Read(TMdoStore* Store, const std::string& sEntryId,
                                                                 TteMdoReadFlags ReadFlags) {
  // Without threads the read waits in the queue until the caller waits for it, and then runs
  // on the caller's thread, as the worker would read the item without a reader.
  auto Item = std::make_shared<TrItemRead>();
  {
    std::lock_guard Guard(FLock);
    FQueue.push_back({Store, sEntryId, ReadFlags, Item, TPlatMapiAskedAt::Now()});
    if (!FToDispose.empty()) {
      FDisposed.insert(FDisposed.end(), std::make_move_iterator(FToDispose.begin()),
                       std::make_move_iterator(FToDispose.end()));
      FToDispose.clear();
    }
  }
  // The threads are woken for every few jobs at once: reading runs ahead of filing, so the
  // threads are mostly asleep, and a wake-up per job was a system call on the worker (the
  // run's bottleneck) for every item. Wait hands over what is held back.
  if (!FThreads.empty() && ++FUnreleased >= C_WakeEvery) ReleaseHeldJobs();
  return Item;
}

void TCltSyncReader::ReleaseHeldJobs() {
  if (FUnreleased == 0) return;
  bool bWake;
  {
    std::lock_guard Guard(FLock);
    FReleased += FUnreleased;
    bWake = FSleeping > 0;
  }
  FUnreleased = 0;
  ++FWakeUps;
  // One thread at most: a thread that takes a job wakes the next one while jobs remain, so the
  // worker, the run's bottleneck, makes one system call per hand-over however many sleep.
  if (bWake) FWake.notify_one();
}

void TCltSyncReader::Dispose(std::shared_ptr<TrItemRead> Item) {
  if (FThreads.empty()) return;  // freed here: no other thread allocated it
  FToDispose.push_back(std::move(Item));
}

void TCltSyncReader::RunJob(TJob& Job) {
  const TPlatMapiAskedAt Asked(Job.AskedAt);
  ReadItem(Job.Store, Job.EntryId, Job.ReadFlags, *Job.Item);
}

void TCltSyncReader::Wait(TrItemRead& Item) {
  // Mostly read long ago: the item waited for is a window behind the reads just queued.
  if (Item.Done.load(std::memory_order_acquire)) return;
  ReleaseHeldJobs();
  {
    std::unique_lock Guard(FLock);
    for (auto It = FQueue.begin(); It != FQueue.end(); ++It) {
      if (It->Item.get() != &Item) continue;
      // Still queued: read it here rather than wait behind the reads queued before it.
      TJob Job = std::move(*It);
      FQueue.erase(It);
      if (FReleased > 0) --FReleased;  // every queued job was handed over just above
      Guard.unlock();
      RunJob(Job);
      Item.Done.store(1, std::memory_order_release);
      return;
    }
  }
  // A reading thread has it.
  while (!Item.Done.load(std::memory_order_acquire)) Item.Done.wait(0, std::memory_order_acquire);
}

void TCltSyncReader::DropPending() {
  {
    std::lock_guard Guard(FLock);
    FQueue.clear();
    FReleased = 0;
  }
  FUnreleased = 0;  // their jobs are gone
  for (int n; (n = FRunning.load(std::memory_order_acquire)) != 0;) FRunning.wait(n, std::memory_order_acquire);
}

void TCltSyncReader::Execute() {
  pthread_setname_np(pthread_self(), "TCltSyncReader");
  // Each thread that uses MAPI initialises it for itself.
  bool bMapi = false;
  try {
    TMdoSession::InitializeThread("SyncReader");
    bMapi = true;
  } catch (...) {
  }
  for (;;) {
    std::vector<std::shared_ptr<TrItemRead>> Disposed;
    TJob Job;
    bool bWakeNext = false;
    {
      std::unique_lock Guard(FLock);
      while (!FStop && FReleased == 0) {
        ++FSleeping;
        FWake.wait(Guard);
        --FSleeping;
      }
      if (FStop) break;
      --FReleased;
      Disposed.swap(FDisposed);
      if (!FQueue.empty()) {
        Job = std::move(FQueue.front());
        FQueue.pop_front();
        FRunning.fetch_add(1, std::memory_order_relaxed);
      }
      bWakeNext = FReleased > 0 && FSleeping > 0;
    }
    if (bWakeNext) FWake.notify_one();
    Disposed.clear();
    // No job: the owner read it in place, or dropped it.
    if (!Job.Item) continue;
    RunJob(Job);
    Job.Item->Done.store(1, std::memory_order_release);
    Job.Item->Done.notify_all();
    Job.Item.reset();
    if (FRunning.fetch_sub(1, std::memory_order_acq_rel) == 1) FRunning.notify_all();
  }
  if (bMapi) TMdoSession::UninitializeThread();
}
