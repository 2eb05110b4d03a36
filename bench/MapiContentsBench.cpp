// Listing the contents tables of a Maildir store through the store provider, against a plain
// GMime parse of the same files' headers in the same run. The provider's listing reads the
// columns a synchronisation reads (entry id, class, flags, times, subject, sender) with every
// header parsed; the floor reads each file's header block and lets GMime parse it, taking
// subject, sender and date. At the end the cost of the provider over the floor is printed
// (target: at most 1.5 times), with each listing's peak resident memory.
//
// Run: build/bench/MapiContentsBench [--messages=N] [--corpus=DIR]
//   --messages: size of the tree made by shared/tools/make-corpus (default 100000); it is made
//               in a temporary folder and removed at the end.
//   --corpus:   an existing Maildir++ tree to list instead (kept).
// On a busy machine compare medians of interleaved repetitions:
//   MapiContentsBench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "bench/BenchSupport.h"

namespace {

int GMessages = 100000;
std::string GCorpus;
std::unique_ptr<TBenchEnv> GEnv;  // the profile, its side database and a corpus made here
std::map<std::string, double> GBest;  // benchmark -> best seconds per listing

std::map<std::string, long> GPeak;     // benchmark -> peak resident kB during a listing

void Record(const std::string& Name, double Seconds) {
  auto It = GBest.find(Name);
  if (It == GBest.end() || Seconds < It->second) GBest[Name] = Seconds;
}

std::vector<std::string> MessageFiles() { return BenchMessageFiles(GCorpus); }

// The floor: each file's header block, parsed by GMime.
size_t PlainGMimeHeaders(const std::vector<std::string>& Files) {
  size_t Parsed = 0;
  std::string Block, Error;
  for (const auto& F : Files) {
    if (!TPlatMaildirMessage::ReadHeaderBlock(F, Block, Error)) continue;
    GMimeStream* Stream = g_mime_stream_mem_new_with_buffer(Block.data(), Block.size());
    GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
    GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
    if (Msg) {
      const char* Subject = g_mime_message_get_subject(Msg);
      InternetAddressList* From = g_mime_message_get_from(Msg);
      GDateTime* Date = g_mime_message_get_date(Msg);
      benchmark::DoNotOptimize(Subject);
      benchmark::DoNotOptimize(From);
      benchmark::DoNotOptimize(Date);
      if (From && internet_address_list_length(From) > 0) {
        InternetAddress* A = internet_address_list_get_address(From, 0);
        benchmark::DoNotOptimize(internet_address_get_name(A));
      }
      ++Parsed;
      g_object_unref(Msg);
    }
    g_object_unref(Parser);
    g_object_unref(Stream);
  }
  return Parsed;
}

// The provider: every folder's contents table, in pages of 500.
size_t ProviderListing() {
  std::shared_ptr<IMAPISession> Session;
  if (MAPILogonEx(0, "Bench", "", MAPI_EXTENDED | MAPI_NEW_SESSION, Session) != S_OK) return 0;
  std::shared_ptr<IMAPITable> Stores;
  Session->GetMsgStoresTable(0, Stores);
  SRowSet StoreRows;
  SPropTagArray StoreCols{PR_ENTRYID};
  HrQueryAllRows(Stores.get(), &StoreCols, nullptr, nullptr, 0, StoreRows);
  std::shared_ptr<IMsgStore> Store;
  if (StoreRows.aRow.empty() || Session->OpenMsgStore(StoreRows.aRow[0].lpProps[0].bin, nullptr, 0, Store) != S_OK)
    return 0;
  SPropValue Subtree;
  HrGetOneProp(Store.get(), PR_IPM_SUBTREE_ENTRYID, Subtree);
  size_t Rows = 0;
  const SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_MESSAGE_FLAGS, PR_CLIENT_SUBMIT_TIME,
                           PR_MESSAGE_DELIVERY_TIME, PR_LAST_MODIFICATION_TIME, PR_SUBJECT_A, PR_SENDER_NAME_A,
                           PR_SENDER_EMAIL_ADDRESS_A};
  auto Walk = [&](auto& Self, const std::string& FolderId) -> void {
    ULONG Type = 0;
    LPUNKNOWN Object;
    if (Store->OpenEntry(FolderId, nullptr, MAPI_DEFERRED_ERRORS, Type, Object) != S_OK) return;
    auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
    std::shared_ptr<IMAPITable> Contents;
    if (Folder->GetContentsTable(MAPI_DEFERRED_ERRORS, Contents) == S_OK) {
      Contents->SetColumns(Cols, TBL_BATCH);
      for (;;) {
        SRowSet Batch;
        if (Contents->QueryRows(500, 0, Batch) != S_OK || Batch.aRow.empty()) break;
        Rows += Batch.aRow.size();
        benchmark::DoNotOptimize(Batch.aRow.data());
      }
    }
    std::shared_ptr<IMAPITable> Children;
    if (Folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Children) != S_OK) return;
    SRowSet ChildRows;
    SPropTagArray ChildCols{PR_ENTRYID};
    HrQueryAllRows(Children.get(), &ChildCols, nullptr, nullptr, 0, ChildRows);
    for (auto& R : ChildRows.aRow) Self(Self, R.lpProps[0].bin);
  };
  Walk(Walk, Subtree.bin);
  return Rows;
}

void BM_PlainGMimeHeaders(benchmark::State& State) {
  std::vector<std::string> Files = MessageFiles();
  for (auto _ : State) {
    BenchResetPeakMemory();
    auto Start = std::chrono::steady_clock::now();
    size_t N = PlainGMimeHeaders(Files);
    Record("PlainGMimeHeaders", std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    GPeak["PlainGMimeHeaders"] = std::max(GPeak["PlainGMimeHeaders"], static_cast<long>(BenchPeakMemoryKb()));
    State.counters["messages"] = static_cast<double>(N);
  }
}

void BM_ProviderContents(benchmark::State& State) {
  PlatMapiSetParseThreads(static_cast<int>(State.range(0)));
  const std::string Name = "ProviderContents/" + std::to_string(State.range(0));
  for (auto _ : State) {
    BenchResetPeakMemory();
    auto Start = std::chrono::steady_clock::now();
    size_t N = ProviderListing();
    Record(Name, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    GPeak[Name] = std::max(GPeak[Name], static_cast<long>(BenchPeakMemoryKb()));
    State.counters["messages"] = static_cast<double>(N);
  }
}

BENCHMARK(BM_PlainGMimeHeaders)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProviderContents)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void SetUp() {
  GEnv = std::make_unique<TBenchEnv>("mapi");
  if (GCorpus.empty()) {
    GCorpus = GEnv->Root() + "/Maildir";
    if (!BenchMakeCorpus(GCorpus, GMessages)) std::fprintf(stderr, "make-corpus failed for %s\n", GCorpus.c_str());
  }
  BenchWriteProfile("Bench", GCorpus);
  MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
  MAPIInitialize(&Init);
  PlatMapiSetLogHandler([](const std::string&) {});
}

void Report() {
  std::printf("\nmessages listed: %zu files under %s\n", MessageFiles().size(), GCorpus.c_str());
  double Floor = GBest.count("PlainGMimeHeaders") ? GBest["PlainGMimeHeaders"] : 0;
  for (const auto& [Name, Seconds] : GBest)
    std::printf("%-28s %9.1f ms  %5.2fx the plain GMime header parse, peak resident %ld kB\n", Name.c_str(),
                Seconds * 1000, Floor > 0 ? Seconds / Floor : 0.0, GPeak[Name]);
}

}  // namespace

int main(int argc, char** argv) {
  TBenchArgs Args(argc, argv);
  GMessages = static_cast<int>(Args.IntOption("messages", GMessages));
  GCorpus = Args.Option("corpus");
  int Count = static_cast<int>(Args.BenchmarkArgs.size());
  benchmark::Initialize(&Count, Args.BenchmarkArgs.data());
  SetUp();
  benchmark::RunSpecifiedBenchmarks();
  Report();
  benchmark::Shutdown();
  MAPIUninitialize();
  // The scratch folder holds the profile, the side database and a corpus made here; a corpus
  // given with --corpus lies elsewhere and is kept.
  GEnv.reset();
  return 0;
}
