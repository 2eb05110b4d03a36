// The event queue of a batch of filings: each filing is a transaction of its own that queues a
// new-mail event, a shortcut event and the folder events of the folders it touches, each
// replacing the one of its folder still queued. A batch queues them all before the commit
// hands them over, so the cost per filing must not grow with the batch. Arguments: filings per
// batch, folders they go to. A second run has every tenth filing fail (its transaction aborted).
//
// Run: build/bench/ZuEventQueueBench

#include <benchmark/benchmark.h>

#include <cstdint>

#include "ZuS/Srv/ZuEvent.h"

namespace {

void FileBatch(TZuEventQueue& Queue, int64_t Filings, int32_t Folders, int32_t AbortEvery) {
  TDbDataFolder Folder;
  TDbDataSummary Summary;
  TDbDataShortcut Shortcut;
  TDbDataFolder Root;
  Root.FolderId = 1;
  for (int64_t I = 0; I < Filings; ++I) {
    Queue.BeginTransaction();
    Folder.FolderId = 100 + static_cast<int32_t>(I % Folders);
    Summary.MessageId = static_cast<int32_t>(I + 1);
    Queue.QueueNewMailEvent(Summary, zuNotHot);
    Queue.QueueShortcutEvent(zuEventShortcutAdd, Shortcut);
    Queue.QueueUniqueFolderEvent(zuEventFolderModify, Folder);
    Queue.QueueUniqueFolderEvent(zuEventFolderModify, Root);
    if (AbortEvery > 0 && I % AbortEvery == AbortEvery - 1)
      Queue.AbortTransaction();
    else
      Queue.EndTransaction();
  }
}

void BM_EventQueueBatch(benchmark::State& State, int32_t AbortEvery) {
  const int64_t Filings = State.range(0);
  const auto Folders = static_cast<int32_t>(State.range(1));
  for (auto _ : State) {
    TZuEventQueue Queue(true);
    FileBatch(Queue, Filings, Folders, AbortEvery);
    benchmark::DoNotOptimize(Queue.Count());
    State.PauseTiming();
    Queue.Clear();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Filings);
}

void BM_EventQueueBatch_Commit(benchmark::State& State) { BM_EventQueueBatch(State, 0); }
void BM_EventQueueBatch_AbortSome(benchmark::State& State) { BM_EventQueueBatch(State, 10); }

}  // namespace

BENCHMARK(BM_EventQueueBatch_Commit)->Args({500, 8})->Args({5000, 8})->Args({5000, 1000});
BENCHMARK(BM_EventQueueBatch_AbortSome)->Args({500, 8})->Args({5000, 1000});
BENCHMARK_MAIN();
