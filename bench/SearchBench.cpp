// Searching a filed and indexed catalog: for each phrase, the number of messages found and the
// time taken (compile, evaluate over the word index, result), as the search run's first step
// does. The catalog is opened once, read only in effect; nothing is written.
//
// Run: build/bench/SearchBench CATALOG_DIR PHRASE...
//   e.g. SearchBench /tmp/search-bench/catalog budget '"quarterly report"' 'budget meeting'
//   each phrase searched once, in the order given (the first is the process's first search):
//   the messages found, the page faults of the process during the search (and the catalog's
//   open), and the ms.
//      build/bench/SearchBench CATALOG_DIR --runs=N [--warmup=W] PHRASE...
//   searches each phrase W times (default 1) untimed, then N times timed, in one process with
//   the catalog opened once, as a user searches in the running program: prints the messages
//   found, the phrase's first search in the process, and the median and 95th percentile of
//   the N, in wall time and in the process's CPU time (steadier on a busy machine).
//   bench/NotmuchCount does the same against libnotmuch.
//      build/bench/SearchBench CATALOG_DIR --pick-word[=PERCENT] [--candidates=N]
//   prints a word of the index found in about PERCENT (default 1) per cent of the messages:
//   the word nearest to it among an even sample of the plain ASCII words of four to eight
//   letters, each counted by a search; with N, the N nearest, nearest first.
//      build/bench/SearchBench CATALOG_DIR --check-subjects
//   searches, for every message of the catalog, the longest word of its subject (ASCII letters,
//   four or more) and checks that the message is among those found; prints the messages not
//   found and exits 1 when there are any (scripts/index-kill-trial checks a word index with it).
//      build/bench/SearchBench CATALOG_DIR --check-subjects --found=FILE
//   also writes each word searched and the message ids it found (a line each: the word, then
//   the ids in ascending order), so that the messages found by the same words can be compared
//   between two indexes of the same messages (the trial's: no message found by a word it lacks).
// bench/search-compare.sh runs these beside notmuch on the same tree.
//
// A plain program (no Google Benchmark loop): the timings are the searches' own, taken with a
// monotonic clock around each.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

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

namespace {

// One search as the search run's first step makes it: the messages found (a message found by
// its own text and by an attachment counts once) and the milliseconds taken.
struct TrTimedSearch {
  size_t Messages = 0;
  double Ms = 0;
  double CpuMs = 0;  // the process's CPU time (every thread) over the search
  long Faults = 0;   // the process's page faults over the search
  std::string Error;
};

// The page faults of the process so far (minor and major): on a virtual machine a first
// search pays for its fresh pages more than for its arithmetic.
long ProcessFaults() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_minflt + Usage.ru_majflt;
}

double ProcessCpuMs() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return double(T.tv_sec) * 1000.0 + double(T.tv_nsec) / 1e6;
}

TrTimedSearch TimedSearch(TDbTables& Tables, const std::string& Phrase) {
  TrTimedSearch Out;
  const auto T0 = std::chrono::steady_clock::now();
  const double Cpu0 = ProcessCpuMs();
  const long Faults0 = ProcessFaults();
  TSeSearchRequest Request;
  Request.SetSearchPhrase(Utf8ToUtf16(Phrase));
  TSeSearchResult Result(4999);
  TSeCompileResult Compiled(4095);
  TSeCompiler Compiler;
  Compiler.Compile(Request.SearchPhrase(), Compiled, Result);
  if (!Result.FHasError) {
    TSeSearchEngine Engine;
    Engine.Execute(Request, Compiled, Result, Tables, nullptr);
    // One bit per message id (ids are dense, so the bits take an eighth of a byte per message).
    std::vector<bool> Seen;
    for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode()) {
      if (N->MessageId >= Seen.size()) Seen.resize(std::max<size_t>(N->MessageId + 1, Seen.size() * 2));
      if (!Seen[N->MessageId]) {
        Seen[N->MessageId] = true;
        ++Out.Messages;
      }
    }
  }
  Out.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
  Out.CpuMs = ProcessCpuMs() - Cpu0;
  Out.Faults = ProcessFaults() - Faults0;
  if (Result.FHasError) Out.Error = Result.FErrorMessage;
  return Out;
}

// The value below which the share Q (0..1) of the sorted values lie (nearest rank).
double Quantile(std::vector<double> Values, double Q) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const size_t Rank = static_cast<size_t>(std::max(1.0, std::ceil(Q * double(Values.size()))));
  return Values[std::min(Values.size(), Rank) - 1];
}

// Runs one statement's first column as text rows, on a read-only connection of its own.
std::vector<std::string> QueryColumn(const std::filesystem::path& Db, const char* Sql) {
  std::vector<std::string> Rows;
  sqlite3* Connection = nullptr;
  if (sqlite3_open_v2(Db.c_str(), &Connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(Connection, Sql, -1, &Statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(Statement) == SQLITE_ROW) {
        const unsigned char* Text = sqlite3_column_text(Statement, 0);
        Rows.emplace_back(Text ? reinterpret_cast<const char*>(Text) : "");
      }
    }
    sqlite3_finalize(Statement);
  }
  sqlite3_close(Connection);
  return Rows;
}

// --pick-word: the Candidates words nearest to being found in Percent per cent of the
// messages, nearest first. The short words' table keys a word by its UTF-8 bytes in
// hexadecimal; words of plain lower-case ASCII letters only, so that every indexer reads them
// alike (a caller comparing with another indexer takes the first that indexer finds as often).
int PickWord(TDbTables& Tables, const std::filesystem::path& Db, double Percent, size_t Candidates) {
  const std::vector<std::string> Count = QueryColumn(Db, "SELECT COUNT(*) FROM \"KSMv620.dat\"");
  const double Messages = Count.empty() ? 0 : std::atof(Count[0].c_str());
  std::vector<std::string> Words;
  for (const std::string& Key : QueryColumn(Db, "SELECT KWA_Wke FROM \"KWA.dat\" ORDER BY KWA_Wke")) {
    std::string Word;
    for (size_t I = 0; I + 1 < Key.size(); I += 2) Word += static_cast<char>(std::stoi(Key.substr(I, 2), nullptr, 16));
    if (Word.size() >= 4 && std::all_of(Word.begin(), Word.end(), [](char C) { return C >= 'a' && C <= 'z'; }))
      Words.push_back(Word);
  }
  if (Messages <= 0 || Words.empty()) {
    std::fprintf(stderr, "SearchBench: no messages or no words in the index\n");
    return 1;
  }
  const double Target = Messages * Percent / 100.0;
  const size_t Step = std::max<size_t>(1, Words.size() / 400);
  std::vector<std::pair<std::string, size_t>> Found;
  for (size_t I = 0; I < Words.size(); I += Step) {
    const TrTimedSearch One = TimedSearch(Tables, Words[I]);
    if (One.Error.empty() && One.Messages > 0) Found.emplace_back(Words[I], One.Messages);
  }
  auto Distance = [Target](const std::pair<std::string, size_t>& W) { return std::abs(double(W.second) - Target); };
  std::stable_sort(Found.begin(), Found.end(),
                   [&](const auto& A, const auto& B) { return Distance(A) < Distance(B); });
  for (size_t I = 0; I < std::min(Found.size(), Candidates); ++I)
    std::printf("%s\t%zu of %.0f messages\n", Found[I].first.c_str(), Found[I].second, Messages);
  return 0;
}

}  // namespace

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
    const long StartFaults = ProcessFaults();
    SqlMigratedTable = true;
    // The word-index tables only: a search reads no message, and the message reader would
    // bring GMime and its libraries into every process this program times.
    InitializeZuWTables();
    TDbStartup::RegisterTableClasses();
    TBtrDatabase Database((Catalog / "").string());
    TBtrSession Session(&Database, 1, dbOpenSharedReadWrite, "SearchBench");
    TDbTables Tables;
    Tables.UseCoreTables(&Session);
    const double OpenMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    const long OpenFaults = ProcessFaults() - StartFaults;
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
      for (int I = 3; I < argc; ++I) {
        const std::string A = argv[I];
        if (A.rfind("--found=", 0) != 0) continue;
        FILE* Out = std::fopen(A.c_str() + 8, "w");
        if (!Out) {
          std::fprintf(stderr, "SearchBench: cannot write %s\n", A.c_str() + 8);
          return 2;
        }
        for (const auto& [Word, Ids] : Cache) {
          std::fputs(Word.c_str(), Out);
          for (int32_t Id : Ids) std::fprintf(Out, " %d", Id);
          std::fputc('\n', Out);
        }
        if (std::fclose(Out) != 0) {
          std::fprintf(stderr, "SearchBench: cannot write %s\n", A.c_str() + 8);
          return 2;
        }
      }
      std::printf("subjects checked: %lld (without a word of four letters: %lld); not found: "
                  "%lld\n",
                  static_cast<long long>(Checked), static_cast<long long>(NoWord),
                  static_cast<long long>(Missing));
      return Missing == 0 ? 0 : 1;
    }
    std::vector<std::string> Phrases;
    long Runs = 0, Warmup = 1, Candidates = 1;
    double PickPercent = 0;
    for (int I = 2; I < argc; ++I) {
      const std::string A = argv[I];
      if (A.rfind("--runs=", 0) == 0) Runs = std::atol(A.c_str() + 7);
      else if (A.rfind("--warmup=", 0) == 0) Warmup = std::atol(A.c_str() + 9);
      else if (A.rfind("--candidates=", 0) == 0) Candidates = std::atol(A.c_str() + 13);
      else if (A == "--pick-word") PickPercent = 1.0;
      else if (A.rfind("--pick-word=", 0) == 0) PickPercent = std::atof(A.c_str() + 12);
      else Phrases.push_back(A);
    }
    if (PickPercent > 0)
      return PickWord(Tables, Catalog / "Catalog.db", PickPercent, static_cast<size_t>(std::max(1L, Candidates)));
    if (Runs > 0) {
      // In one process, as in the running program: the first search of each phrase, then its
      // warm figures.
      std::printf("%-32s %10s %10s %10s %10s %10s %10s   (ms; %ld runs after %ld warm-up)\n", "phrase",
                  "messages", "first", "median", "p95", "cpu med", "cpu p95", Runs, Warmup);
      for (const std::string& Phrase : Phrases) {
        TrTimedSearch First;
        for (long W = 0; W < std::max(1L, Warmup); ++W) {
          const TrTimedSearch One = TimedSearch(Tables, Phrase);
          if (W == 0) First = One;
        }
        std::vector<double> Ms, CpuMs;
        for (long R = 0; R < Runs && First.Error.empty(); ++R) {
          const TrTimedSearch One = TimedSearch(Tables, Phrase);
          Ms.push_back(One.Ms);
          CpuMs.push_back(One.CpuMs);
        }
        if (!First.Error.empty())
          std::printf("%-32s %10s   (%s)\n", Phrase.c_str(), "error", First.Error.c_str());
        else
          std::printf("%-32s %10zu %10.3f %10.3f %10.3f %10.3f %10.3f\n", Phrase.c_str(), First.Messages,
                      First.Ms, Quantile(Ms, 0.5), Quantile(Ms, 0.95), Quantile(CpuMs, 0.5),
                      Quantile(CpuMs, 0.95));
      }
      return 0;
    }
    // The time stays the last column (bench/search-compare.sh reads it there).
    std::printf("%-32s %10s %10s %12s\n", "phrase", "messages", "faults", "ms");
    std::printf("%-32s %10s %10ld %12.3f\n", "(open)", "", OpenFaults, OpenMs);
    for (const std::string& Phrase : Phrases) {
      const TrTimedSearch Found = TimedSearch(Tables, Phrase);
      if (!Found.Error.empty())
        std::printf("%-32s %10s %10ld %12.3f  (%s)\n", Phrase.c_str(), "error", Found.Faults, Found.Ms,
                    Found.Error.c_str());
      else
        std::printf("%-32s %10zu %10ld %12.3f\n", Phrase.c_str(), Found.Messages, Found.Faults, Found.Ms);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "SearchBench: %s\n", E.what());
    return 1;
  }
  return 0;
}
