// Filing speed: every message of a Maildir tree filed into an empty catalog through the
// program's own filing path (the filing request, batch-mode commits, sized page cache). The
// messages are read from the store first (timed apart, not counted as filing); then filing is
// timed, with the share of that time spent inside SQLite.
//
// Run: build/bench/FilingBench MAILDIR CATALOG_DIR [--batch=0|1] [--batch-items=N]
//                              [--batch-ms=N] [--page-cache-mb=N] [--read-ahead=N]
//   MAILDIR:     a Maildir++ tree (shared/tools/make-corpus makes one); it is only read.
//   CATALOG_DIR: where the new catalog is made; it must not hold a catalog yet.
//   --batch=0:   one commit per message, as without batch mode (for comparison).
// Settings, logs and the store profile go to a scratch folder under /tmp, removed at the end.

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"

int main(int argc, char** argv) {
  TBenchArgs Args(argc, argv);
  if (Args.Positional().size() != 2) {
    std::fprintf(stderr,
                 "usage: FilingBench MAILDIR CATALOG_DIR [--batch=0|1] [--batch-items=N] [--batch-ms=N]\n"
                 "                   [--page-cache-mb=N] [--read-ahead=N]\n");
    return 2;
  }
  const std::string Maildir = std::filesystem::absolute(Args.Positional(0, "")).string();
  const std::string CatalogDir = std::filesystem::absolute(Args.Positional(1, "")).string();
  if (std::filesystem::exists(CatalogDir + "/Catalog.db")) {
    std::fprintf(stderr, "FilingBench: %s already holds a catalog\n", CatalogDir.c_str());
    return 2;
  }
  TBenchFilingOptions Options;
  Options.BatchMode = Args.IntOption("batch", 1) != 0;
  Options.BatchItems = static_cast<int32_t>(Args.IntOption("batch-items", Options.BatchItems));
  Options.BatchMilliseconds = static_cast<int32_t>(Args.IntOption("batch-ms", Options.BatchMilliseconds));
  Options.PageCacheMB = static_cast<int32_t>(Args.IntOption("page-cache-mb", Options.PageCacheMB));
  Options.ReadAhead = static_cast<int32_t>(Args.IntOption("read-ahead", Options.ReadAhead));
  Options.Progress = [](int64_t Filed, int64_t Total) {
    std::fprintf(stderr, "\r%lld / %lld filed", static_cast<long long>(Filed), static_cast<long long>(Total));
  };

  TBenchEnv Env("filing");
  TBenchFilingResult R;
  try {
    R = BenchFileMaildir(Maildir, CatalogDir, Options);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "\nFilingBench: %s\n", E.what());
    return 1;
  }
  std::fprintf(stderr, "\n");
  const double PerSecond = R.FileSeconds > 0 ? double(R.Filed) / R.FileSeconds : 0;
  std::printf("tree:            %s (%lld messages in %d folders)\n", Maildir.c_str(),
              static_cast<long long>(R.Items), R.Folders);
  std::printf("mode:            %s\n",
              Options.BatchMode ? ("batch (" + std::to_string(Options.BatchItems) + " items or " +
                                   std::to_string(Options.BatchMilliseconds) + " ms per commit, page cache " +
                                   std::to_string(Options.PageCacheMB) + " MB)")
                                      .c_str()
                                : "one commit per message");
  std::printf("read (not timed as filing): %.1f s\n", R.ReadSeconds);
  std::printf("filed:           %lld messages in %.1f s, %.0f messages/s (%d commits, %lld failed)\n",
              static_cast<long long>(R.Filed), R.FileSeconds, PerSecond, R.Commits,
              static_cast<long long>(R.Failed));
  std::printf("SQLite share:    %.1f s, %.0f %% of filing\n", R.SqliteSeconds,
              R.FileSeconds > 0 ? 100.0 * R.SqliteSeconds / R.FileSeconds : 0.0);
  std::printf("dearest statements (seconds, runs, SQL):\n");
  for (const auto& S : R.TopStatements)
    std::printf("  %7.2f s %9lld  %.150s\n", S.Seconds, static_cast<long long>(S.Runs), S.Sql.c_str());
  std::printf("catalog on disk: %.1f MB; peak resident memory %.0f MB\n",
              double(BenchFolderBytes(CatalogDir)) / 1e6, double(R.PeakMemoryKb) / 1024);
  return R.Failed > 0 && R.Filed == 0 ? 1 : 0;
}
