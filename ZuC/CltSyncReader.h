#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mdo/MdoGlobal.h"
#include "ZuS/App/AppSyncMessage.h"

class TMdoStore;

// Reads store items ahead of their filing, on a few threads of its own.
//
// The store synchronisation files the items of a folder one after the other on its worker
// thread, in the order of the folder's contents table, and much of an item's time before its
// filing goes into reading and parsing its mail file. The reader takes those reads off the
// worker: the worker queues the reads of the items it will file next and goes on filing the
// items before them; it then takes each item's result in its own order, so that counts, logs,
// errors and cancellation come out as if it had read the item itself.
//
// A job opens its item with TMdoItem::Read, copies what filing needs into a TAppSyncItemData
// and frees the item, all on its reading thread: MAPI objects never cross threads, only the
// copied data does. Reading one store from several threads at once is safe (TMdoItem,
// TPlatMaildirStoreData); the store must stay open until every job queued for it is done
// (DropPending or the destructor waits for them).
//
// The reader belongs to the thread that made it: Read, Wait, Dispose and DropPending are
// called from that thread only. That thread never waits for a reading thread except in Wait
// and DropPending: queuing hands jobs to the threads for every few jobs (Wait hands over
// those held back) and wakes at most one sleeping thread, a read's end is an atomic flag, and the
// memory of filed items goes back to the reading threads that made it (Dispose), since freeing
// another thread's allocations makes the freeing thread queue for that thread's heap.
//
// A read runs as asked for when it was queued (TPlatMapiAskedAt): it sees every change of the
// store committed before Read was called, as a read made there would, and the store may spare
// the checks that only later changes could fail.
class TCltSyncReader {
 public:
  // One item read ahead. Filled by a reading thread; valid for the caller once Wait returned.
  struct TrItemRead {
    bool Found = false;           // false: the store no longer has the item (EMdoNotFound)
    bool IsSynchronized = false;  // the item's class is one the catalog files
    TAppSyncItemData Data;        // filled when found and synchronised
    std::exception_ptr ReadError;   // raised while reading the item (other than EMdoNotFound)
    std::exception_ptr BuildError;  // raised while copying its data for filing
    std::atomic<int> Done{0};       // 1 once read: the fields above are then the caller's
  };

  // Threads 0: every read runs on the calling thread when it is asked for (no read-ahead).
  explicit TCltSyncReader(int32_t iThreads);
  // Drops the queued reads and waits for those running.
  ~TCltSyncReader();
  TCltSyncReader(const TCltSyncReader&) = delete;
  TCltSyncReader& operator=(const TCltSyncReader&) = delete;

  // Queues the read of one item (by entry id, with the read flags of TMdoItem::Read).
  std::shared_ptr<TrItemRead> Read(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags);
  // Waits until the item's read is done (runs it here when it is still queued, so a caller
  // never waits behind reads queued after its own).
  void Wait(TrItemRead& Item);
  // Drops the reads still queued (their items stay not done) and waits for those running.
  void DropPending();
  // Done with an item read: a reading thread frees it (the next time it takes a job).
  void Dispose(std::shared_ptr<TrItemRead> Item);

  int32_t Threads() const { return static_cast<int32_t>(FThreads.size()); }
  // How often queuing woke the threads (tests).
  uint64_t WakeUps() const { return FWakeUps; }

  // What one job does: read the item, copy its filing data, free it. Any thread.
  static void ReadItem(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                       TrItemRead& Item);

 private:
  struct TJob {
    TMdoStore* Store = nullptr;
    std::string EntryId;
    TteMdoReadFlags ReadFlags = 0;
    std::shared_ptr<TrItemRead> Item;
    uint64_t AskedAt = 0;  // TPlatMapiAskedAt::Now() when queued
  };
  void Execute();
  void RunJob(TJob& Job);
  void ReleaseHeldJobs();  // hands the threads the jobs queued since the last hand-over

  static constexpr std::ptrdiff_t C_WakeEvery = 8;  // jobs queued per wake-up of the threads

  std::mutex FLock;  // the queue, the hand-over counts, the items to free and the stop flag
  std::deque<TJob> FQueue;
  std::vector<std::shared_ptr<TrItemRead>> FDisposed;
  bool FStop = false;
  std::ptrdiff_t FReleased = 0;  // jobs handed to the threads and not yet taken (front of FQueue)
  int FSleeping = 0;             // threads waiting on FWake
  std::condition_variable FWake;
  std::atomic<int> FRunning{0};        // jobs being read
  std::ptrdiff_t FUnreleased = 0;      // jobs queued but not yet released (the owner's)
  uint64_t FWakeUps = 0;
  std::vector<std::shared_ptr<TrItemRead>> FToDispose;  // the owner's, handed over with a job
  std::vector<std::thread> FThreads;
};
