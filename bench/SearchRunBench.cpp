// The whole search run as the program makes it, on a filed and indexed catalog: the search,
// then emptying "Current Search" and writing the messages found into it as shortcuts (the
// modal status form's run, without the form). This, not the search step alone, is what a user
// waits for after pressing Search. The run writes into the catalog: give it a copy.
//
// Run: build/bench/SearchRunBench CATALOG_DIR [--runs=N] PHRASE...
//   for each phrase, one run untimed, then N (default 5) timed runs, each replacing the
//   folder's contents as a new search does: prints the messages the folder holds afterwards,
//   and the median and 95th percentile of the runs' wall time, and the median of the
//   process's CPU time (the run's own thread included), in ms.
// bench/search-compare.sh runs it beside `notmuch search --output=messages`.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltSearch.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteCheckpointer.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "bench/BenchSupport.h"

namespace {

double ProcessCpuMs() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return double(T.tv_sec) * 1000.0 + double(T.tv_nsec) / 1e6;
}

// The value below which the share Q (0..1) of the values lie (nearest rank).
double Quantile(std::vector<double> Values, double Q) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const size_t Rank = static_cast<size_t>(std::max(1.0, std::ceil(Q * double(Values.size()))));
  return Values[std::min(Values.size(), Rank) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  TBenchArgs Args(argc, argv);
  std::vector<std::string> Phrases;
  for (int I = 2; I < argc; ++I)
    if (std::string(argv[I]).rfind("--", 0) != 0) Phrases.push_back(argv[I]);
  if (argc < 3 || Phrases.empty()) {
    std::fprintf(stderr, "usage: %s CATALOG_DIR [--runs=N] PHRASE...\n", argv[0]);
    return 2;
  }
  const int Runs = static_cast<int>(std::max<int64_t>(1, Args.IntOption("runs", 5)));
  InitializeZuConfiguration();
  TBenchCatalog Catalog(argv[1]);
  ReadSession = MainSession = static_cast<TZuSession*>(Catalog.Session());
  // The shortcuts the folder holds, read as the program's list would count them.
  auto FolderMessages = [&Catalog]() {
    int32_t Count = 0;
    Catalog.Run([&Count](void* Tables, void*) {
      TDbDataFolder Folder;
      Folder.FolderId = zuCurrentSearchFolder;
      TAppFolder::ReadFixedPK(*static_cast<TDbTables*>(Tables), Folder, dbNoLock, appException);
      Count = Folder.VisibleShortcuts;
    });
    return Count;
  };
  std::printf("%-24s %10s %10s %10s %10s   (ms; %d runs after one untimed)\n", "phrase", "messages",
              "median", "p95", "cpu med", Runs);
  int Failed = 0;
  for (const std::string& Phrase : Phrases) {
    std::vector<double> Ms, CpuMs;
    bool bCompleted = true;
    for (int R = 0; R <= Runs && bCompleted; ++R) {
      TCltSearch Runner;
      Runner.FSearchRequest->SetSearchPhrase(Utf8ToUtf16(Phrase));
      TTxnDataFolder Folder;
      Folder.FolderId = zuCurrentSearchFolder;
      const auto T0 = std::chrono::steady_clock::now();
      const double Cpu0 = ProcessCpuMs();
      bCompleted = Runner.Execute(Folder) == cltSearchCompleted;
      if (R == 0) continue;
      Ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count());
      CpuMs.push_back(ProcessCpuMs() - Cpu0);
    }
    if (!bCompleted) {
      std::printf("%-24s %10s\n", Phrase.c_str(), "failed");
      ++Failed;
      continue;
    }
    std::printf("%-24s %10d %10.1f %10.1f %10.1f\n", Phrase.c_str(), FolderMessages(),
                Quantile(Ms, 0.5), Quantile(Ms, 0.95), Quantile(CpuMs, 0.5));
  }
  if (CatalogSqlDb && CatalogSqlDb->Checkpointer())
    std::printf("checkpoints on their own thread: %llu (commits that waited for one: %llu)\n",
                static_cast<unsigned long long>(CatalogSqlDb->Checkpointer()->Checkpoints()),
                static_cast<unsigned long long>(CatalogSqlDb->Checkpointer()->Waits()));
  MainSession = ReadSession = nullptr;
  return Failed ? 1 : 0;
}
