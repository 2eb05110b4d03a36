// Searching a filed and indexed catalog: for each phrase, the number of messages found and the
// time taken (compile, evaluate over the word index, result), as the search run's first step
// does. The catalog is opened once, read only in effect; nothing is written.
//
// Run: build/bench/SearchBench CATALOG_DIR PHRASE...
//   e.g. SearchBench /tmp/search-bench/catalog budget '"quarterly report"' 'budget meeting'
//      build/bench/SearchBench CATALOG_DIR --check-subjects
//   searches, for every message of the catalog, the longest word of its subject (ASCII letters,
//   four or more) and checks that the message is among those found; prints the messages not
//   found and exits 1 when there are any (scripts/index-kill-trial checks a word index with it).
// bench/search-compare.sh times whole processes of it beside notmuch on the same tree.
//
// A plain program (no Google Benchmark loop): a search is timed once, as a user would run it;
// repeat the process to see the spread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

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
    // The messages a phrase finds, by message id.
    auto Search = [&Tables](const std::string& Phrase, std::string& Error) {
      std::set<int32_t> Found;
      TSeSearchRequest Request;
      Request.SetSearchPhrase(Utf8ToUtf16(Phrase));
      TSeSearchResult Result(4999);
      TSeCompileResult Compiled(4095);
      TSeCompiler Compiler;
      Compiler.Compile(Request.SearchPhrase(), Compiled, Result);
      if (!Result.FHasError) {
        TSeSearchEngine Engine;
        Engine.Execute(Request, Compiled, Result, Tables, nullptr);
      }
      if (Result.FHasError) {
        Error = Result.FErrorMessage;
        return Found;
      }
      for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode())
        Found.insert(static_cast<int32_t>(N->MessageId));
      return Found;
    };
    if (std::string(argv[2]) == "--check-subjects") {
      std::map<std::string, std::set<int32_t>> Cache;
      int64_t Checked = 0, Missing = 0, NoWord = 0;
      TDbDataSummary Row;
      TSQLiteTable Cursor;
      Tables.Summary->Read2(Row, dbSummaryPrimaryKey, dbReadGreaterOrEqual, dbNoLock,
                            dbReadSqlFirst, Cursor);
      while (!Tables.Summary->CheckResultEofNotFound()) {
        // The longest word of ASCII letters after the subject's prefix ("Re: "), lower-cased.
        const std::string Subject = Utf16ToUtf8(Row.Subject.substr(
            std::min<size_t>(Row.SubjectPrefixLength, Row.Subject.size())));
        std::string Word, Best;
        for (size_t I = 0; I <= Subject.size(); ++I) {
          const char C = I < Subject.size() ? Subject[I] : ' ';
          if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C & 0x80)) {
            Word += static_cast<char>(C & 0x80 ? C : C | 0x20);
          } else {
            // A word with other letters than ASCII ones is left out: its folding is not
            // what this check is about.
            const bool bAscii = std::all_of(Word.begin(), Word.end(),
                                            [](char W) { return !(W & 0x80); });
            if (bAscii && Word.size() > Best.size()) Best = Word;
            Word.clear();
          }
        }
        if (Best.size() < 4) {
          ++NoWord;
        } else {
          ++Checked;
          auto It = Cache.find(Best);
          if (It == Cache.end()) {
            std::string Error;
            It = Cache.emplace(Best, Search(Best, Error)).first;
            if (!Error.empty()) std::printf("\"%s\": %s\n", Best.c_str(), Error.c_str());
          }
          if (!It->second.count(Row.MessageId)) {
            ++Missing;
            if (Missing <= 10)
              std::printf("message %d not found by \"%s\" of its subject \"%s\"\n",
                          Row.MessageId, Best.c_str(), Subject.c_str());
          }
        }
        Tables.Summary->Read2(Row, dbSummaryPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext,
                              Cursor);
      }
      std::printf("subjects checked: %lld (without a word of four letters: %lld); not found: "
                  "%lld\n",
                  static_cast<long long>(Checked), static_cast<long long>(NoWord),
                  static_cast<long long>(Missing));
      return Missing == 0 ? 0 : 1;
    }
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
