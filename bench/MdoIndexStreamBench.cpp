// Reading the index text of every message of a Maildir store as the word indexer does (the
// item read with the word-index properties, then the body's index stream and its CRC), against
// a plain GMime parse of the same files in the same run: each file parsed whole and the text of
// its text parts decoded. At the end the cost over the plain parse is printed (target: at most
// 2 times). Both run on one thread.
//
// Run: build/bench/MdoIndexStreamBench [--messages=N] [--corpus=DIR]
//   --messages: size of the tree made by shared/tools/make-corpus (default 20000); it is made
//               in a temporary folder and removed at the end.
//   --corpus:   an existing Maildir++ tree to read instead (kept).
// On a busy machine compare medians of interleaved repetitions:
//   MdoIndexStreamBench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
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

#include "Mdo/MdoBody.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "bench/BenchSupport.h"
#include "ZuW/ZuWGlobal.h"

namespace {

int GMessages = 20000;
std::string GCorpus;
std::unique_ptr<TBenchEnv> GEnv;  // the profile, its side database and a corpus made here
std::map<std::string, double> GBest;  // benchmark -> best seconds per run
std::vector<std::string> GEntryIds;

void Record(const std::string& Name, double Seconds) {
  auto It = GBest.find(Name);
  if (It == GBest.end() || Seconds < It->second) GBest[Name] = Seconds;
}

std::vector<std::string> MessageFiles() { return BenchMessageFiles(GCorpus); }

void TextOfParts(GMimeObject*, GMimeObject* Part, gpointer Data) {
  if (!GMIME_IS_TEXT_PART(Part)) return;
  if (char* T = g_mime_text_part_get_text(GMIME_TEXT_PART(Part))) {
    *static_cast<size_t*>(Data) += std::strlen(T);
    g_free(T);
  }
}

// The floor: each file parsed whole by GMime, its text parts decoded.
size_t PlainGMimeParse(const std::vector<std::string>& Files) {
  size_t Parsed = 0, Chars = 0;
  for (const auto& F : Files) {
    int Fd = ::open(F.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) continue;
    GMimeStream* Stream = g_mime_stream_fs_new(Fd);
    GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
    GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr);
    if (Msg) {
      g_mime_message_foreach(Msg, TextOfParts, &Chars);
      ++Parsed;
      g_object_unref(Msg);
    }
    g_object_unref(Parser);
    g_object_unref(Stream);
  }
  benchmark::DoNotOptimize(Chars);
  return Parsed;
}

TMdoStore* BenchStore() {
  TMdoSession& S = TMdoSession::Instance();
  if (S.GetStoreCount() == 0) return nullptr;
  TMdoStore* Store = S.GetStore(0);
  Store->SetIsActive(true);
  return Store;
}

// The entry ids of every message of the store, read once before the runs.
void ListEntryIds(TMdoStore* Store) {
  SPropValue Subtree;
  HrGetOneProp(Store->FMapiMsgStore.get(), PR_IPM_SUBTREE_ENTRYID, Subtree);
  auto Walk = [&](auto& Self, const std::string& FolderId) -> void {
    ULONG Type = 0;
    LPUNKNOWN Object;
    if (Store->FMapiMsgStore->OpenEntry(FolderId, nullptr, MAPI_DEFERRED_ERRORS, Type, Object) != S_OK) return;
    auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
    std::shared_ptr<IMAPITable> Contents;
    if (Folder->GetContentsTable(MAPI_DEFERRED_ERRORS, Contents) == S_OK) {
      SRowSet Rows;
      SPropTagArray Cols{PR_ENTRYID};
      HrQueryAllRows(Contents.get(), &Cols, nullptr, nullptr, 0, Rows);
      for (auto& R : Rows.aRow) GEntryIds.push_back(R.lpProps[0].bin);
    }
    std::shared_ptr<IMAPITable> Children;
    if (Folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Children) != S_OK) return;
    SRowSet ChildRows;
    SPropTagArray ChildCols{PR_ENTRYID};
    HrQueryAllRows(Children.get(), &ChildCols, nullptr, nullptr, 0, ChildRows);
    for (auto& R : ChildRows.aRow) Self(Self, R.lpProps[0].bin);
  };
  Walk(Walk, Subtree.bin);
}

// The indexer's read of every message: item, index stream, CRC.
size_t IndexStreams(TMdoStore* Store) {
  size_t Read = 0;
  uint32_t Crcs = 0;
  for (const auto& Id : GEntryIds) {
    try {
      std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, Id, MdoReadFlag(mdoOnlyWordIndexProps), mdoItemMessage);
      TMdoBody& Body = Item->GetBody();
      benchmark::DoNotOptimize(Body.GetIndexStream().size());
      Crcs ^= Body.GetIndexCrc();
      ++Read;
    } catch (const std::exception&) {
    }
  }
  benchmark::DoNotOptimize(Crcs);
  return Read;
}

void BM_PlainGMimeParse(benchmark::State& State) {
  std::vector<std::string> Files = MessageFiles();
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    size_t N = PlainGMimeParse(Files);
    Record("PlainGMimeParse", std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    State.counters["messages"] = static_cast<double>(N);
  }
}

void BM_IndexStreams(benchmark::State& State) {
  TMdoStore* Store = BenchStore();
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    size_t N = Store ? IndexStreams(Store) : 0;
    Record("IndexStreams", std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    State.counters["messages"] = static_cast<double>(N);
  }
}

BENCHMARK(BM_PlainGMimeParse)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexStreams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void SetUp() {
  GEnv = std::make_unique<TBenchEnv>("index");
  if (GCorpus.empty()) {
    GCorpus = GEnv->Root() + "/Maildir";
    if (!BenchMakeCorpus(GCorpus, GMessages)) std::fprintf(stderr, "make-corpus failed for %s\n", GCorpus.c_str());
  }
  BenchWriteProfile("Bench", GCorpus);
  PlatMapiSetLogHandler([](const std::string&) {});
  TPlatMaildirMessage::InitializeGMime();
  InitializeZuW();
  InitializeMdo();
  TMdoSession::Instance().Logon("Bench", false, true);
  if (TMdoStore* Store = BenchStore()) ListEntryIds(Store);
}

void Report() {
  std::printf("\nmessages: %zu files under %s, %zu entry ids\n", MessageFiles().size(), GCorpus.c_str(),
              GEntryIds.size());
  double Floor = GBest.count("PlainGMimeParse") ? GBest["PlainGMimeParse"] : 0;
  for (const auto& [Name, Seconds] : GBest)
    std::printf("%-20s %9.1f ms  %5.2fx the plain GMime parse\n", Name.c_str(), Seconds * 1000,
                Floor > 0 ? Seconds / Floor : 0.0);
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
  TMdoSession::FreeSingleton();
  GEnv.reset();
  return 0;
}
