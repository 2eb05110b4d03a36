// Searching a filed and indexed catalog: for each phrase, the number of messages found and the
// time taken (compile, evaluate over the word index, result), as the search run's first step
// does. The catalog is opened once, read only in effect; nothing is written.
//
// Run: build/bench/SearchBench CATALOG_DIR PHRASE...
//   e.g. SearchBench /tmp/search-bench/catalog budget '"quarterly report"' 'budget meeting'
// bench/search-compare.sh times whole processes of it beside notmuch on the same tree.
//
// A plain program (no Google Benchmark loop): a search is timed once, as a user would run it;
// repeat the process to see the spread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <string>

#include "Lum/LumUtf.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/SeCompiler.h"
#include "ZuW/SeSearchEngine.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "ZuW/ZuWGlobal.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CATALOG_DIR PHRASE...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path Catalog = argv[1];
  if (!std::filesystem::exists(Catalog / "Catalog.db")) {
    std::fprintf(stderr, "%s: no Catalog.db\n", Catalog.c_str());
    return 2;
  }
  try {
    const auto Start = std::chrono::steady_clock::now();
    SqlMigratedTable = true;
    InitializeZuW();
    TDbStartup::RegisterTableClasses();
    TBtrDatabase Database((Catalog / "").string());
    TBtrSession Session(&Database, 1, dbOpenSharedReadWrite, "SearchBench");
    TDbTables Tables;
    Tables.UseCoreTables(&Session);
    const double OpenMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    std::printf("%-32s %10s %12s\n", "phrase", "messages", "ms");
    std::printf("%-32s %10s %12.3f\n", "(open)", "", OpenMs);
    for (int I = 2; I < argc; ++I) {
      const auto T0 = std::chrono::steady_clock::now();
      TSeSearchRequest Request;
      Request.SetSearchPhrase(Utf8ToUtf16(argv[I]));
      TSeSearchResult Result(4999);
      TSeCompileResult Compiled(4095);
      TSeCompiler Compiler;
      Compiler.Compile(Request.SearchPhrase(), Compiled, Result);
      size_t Messages = 0;
      if (!Result.FHasError) {
        TSeSearchEngine Engine;
        Engine.Execute(Request, Compiled, Result, Tables, nullptr);
        // A message found by its own text and by an attachment counts once: one bit per
        // message id (ids are dense, so the bits take an eighth of a byte per message).
        std::vector<bool> Seen;
        for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode()) {
          if (N->MessageId >= Seen.size())
            Seen.resize(std::max<size_t>(N->MessageId + 1, Seen.size() * 2));
          if (!Seen[N->MessageId]) {
            Seen[N->MessageId] = true;
            ++Messages;
          }
        }
      }
      const double Ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
      if (Result.FHasError)
        std::printf("%-32s %10s %12.3f  (%s)\n", argv[I], "error", Ms, Result.FErrorMessage.c_str());
      else
        std::printf("%-32s %10zu %12.3f\n", argv[I], Messages, Ms);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "SearchBench: %s\n", E.what());
    return 1;
  }
  return 0;
}
