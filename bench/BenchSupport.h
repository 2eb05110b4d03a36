#pragma once
// Support for the bench programs: command-line options, a scratch environment, Maildir trees
// made by shared/tools/make-corpus, peak memory, the time spent inside SQLite, and the filing
// of a whole Maildir tree into a new catalog through the program's own filing path.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Command line -----------------------------------------------------------------------------

// Splits the arguments into "--name=value" options (a bare "--name" has the value "1"), the
// positional arguments, and the arguments meant for Google Benchmark ("--benchmark_..."), which
// stay in BenchmarkArgs (argv[0] first) for benchmark::Initialize.
class TBenchArgs {
 public:
  TBenchArgs(int argc, char** argv);

  bool Has(const std::string& Name) const;
  std::string Option(const std::string& Name, const std::string& Default = "") const;
  int64_t IntOption(const std::string& Name, int64_t Default) const;
  const std::vector<std::string>& Positional() const { return FPositional; }
  // The positional argument at Index, or Default when there are fewer.
  std::string Positional(size_t Index, const std::string& Default) const;

  std::vector<char*> BenchmarkArgs;

 private:
  std::vector<std::pair<std::string, std::string>> FOptions;
  std::vector<std::string> FPositional;
};

// ---- Environment ------------------------------------------------------------------------------

// A scratch folder under /tmp with the XDG folders (config, data, cache, runtime) and HOME
// pointed into it, so that profiles, settings and logs of a run never touch the user's own.
// Removed with the object unless Keep is set.
class TBenchEnv {
 public:
  explicit TBenchEnv(const std::string& Hint);
  ~TBenchEnv();
  TBenchEnv(const TBenchEnv&) = delete;
  TBenchEnv& operator=(const TBenchEnv&) = delete;

  const std::string& Root() const { return FRoot; }
  bool Keep = false;

  // Makes the same folders under Root (an existing folder, kept) and points HOME and the XDG
  // variables into them: a run that should find the settings of an earlier one.
  static void PointAt(const std::string& Root);

 private:
  std::string FRoot;
};

// Makes a Maildir++ tree of Messages messages with shared/tools/make-corpus (seed 1 unless
// given, in the tool's own number of folders unless Folders is given); false when the tool
// failed.
bool BenchMakeCorpus(const std::string& MaildirRoot, int64_t Messages, int Seed = 1, int Folders = 0);
// The message files (cur/ and new/ of every folder) of a Maildir++ tree.
std::vector<std::string> BenchMessageFiles(const std::string& MaildirRoot);
// Writes the MAPI profile ProfileName with the tree as its one (default) store, in the
// profile folder of $XDG_CONFIG_HOME.
void BenchWriteProfile(const std::string& ProfileName, const std::string& MaildirRoot,
                       const std::string& DisplayName = "Bench");
// Bytes of every file under the folder (a catalog's size on disk, say).
int64_t BenchFolderBytes(const std::string& Folder);

// ---- Measures ---------------------------------------------------------------------------------

// Peak resident memory of the process in kB, and its reset (Linux: /proc/self/clear_refs).
void BenchResetPeakMemory();
int64_t BenchPeakMemoryKb();

// CPU seconds (user + system) of every thread of the process so far.
double BenchProcessCpuSeconds();

// Seconds on a monotonic clock.
class TBenchStopwatch {
 public:
  TBenchStopwatch() : FStart(std::chrono::steady_clock::now()) {}
  void Restart() { FStart = std::chrono::steady_clock::now(); }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }

 private:
  std::chrono::steady_clock::time_point FStart;
};

// The time SQLite spends running statements on the open catalog connection, summed from
// SQLite's own statement profile (run, step and reset of every statement, COMMIT included).
// Counting runs between Start and Stop; at most one counter at a time.
class TBenchSqliteTime {
 public:
  void Start();
  void Stop();
  double Seconds() const;
  int64_t Statements() const;

  // The statements that took the most time while counting (every Start to Stop of the process
  // added up), by their SQL text (integer literals are bound, so one text stands for one shape
  // of statement): text, seconds, runs.
  struct TrStatement {
    std::string Sql;
    double Seconds = 0;
    int64_t Runs = 0;
  };
  static std::vector<TrStatement> Top(size_t Count);
};

// ---- Catalog and filing -----------------------------------------------------------------------

// A catalog opened the way the program opens one (router, server, default folder tree, word
// index tables) in CatalogDir (made when missing), with one client session, on this thread as
// the main thread. A new catalog is created as the server creates one: atomically (built as
// Catalog.db.new and renamed when complete), so a benchmark killed meanwhile leaves no
// catalog or a whole one. Closed with the object.
class TBenchCatalog {
 public:
  explicit TBenchCatalog(const std::string& CatalogDir);
  ~TBenchCatalog();
  TBenchCatalog(const TBenchCatalog&) = delete;
  TBenchCatalog& operator=(const TBenchCatalog&) = delete;

  // The client session requests run on (a TZuSession*).
  void* Session() const { return FSession; }
  const std::string& Dir() const { return FDir; }
  // Runs Body inside one request transaction with the session's table bundle (a TDbTables&)
  // and server session (a TSrvSession*).
  void Run(const std::function<void(void* Tables, void* ServerSession)>& Body);

 private:
  std::string FDir;
  void* FSession = nullptr;
};

struct TBenchFilingOptions {
  bool BatchMode = true;     // file through the batch-mode filing (else one commit per item)
  int32_t BatchItems = 500;
  int32_t BatchMilliseconds = 1000;
  int32_t PageCacheMB = 256;
  // Items read from the store ahead of filing them, so that the time of filing excludes the
  // store's reads; the reads are timed apart.
  int32_t ReadAhead = 10000;
  // Called after each chunk with the items filed so far (progress output); may be empty.
  std::function<void(int64_t Filed, int64_t Total)> Progress;
};

struct TBenchFilingResult {
  int64_t Items = 0;          // messages listed in the store's folders
  int64_t Filed = 0;          // filed as new messages
  int64_t Failed = 0;         // items whose read or filing failed
  int32_t Folders = 0;        // store folders mirrored
  int32_t Commits = 0;        // commits of the batch-mode filing
  double ReadSeconds = 0;     // reading the items from the store (not filing)
  double FileSeconds = 0;     // filing the read items into the catalog, commits included
  double SqliteSeconds = 0;   // of FileSeconds, spent inside SQLite
  int64_t PeakMemoryKb = 0;   // the process's peak resident memory at the end
  std::vector<TBenchSqliteTime::TrStatement> TopStatements;  // the ten dearest, over the filing
};

// Files every message of the Maildir++ tree into a new catalog made in CatalogDir, through the
// program's own filing path: the tree is logged on as the one store of a MAPI profile, each of
// its folders gets its mirror folder in the catalog, every item is read through the store
// layer (TMdoItem, then the filing's item data) and filed by the filing request
// (TTxnSyncItem) run through the router with deferred events, whose events are delivered after
// each commit. Must run on the thread that will stay the program's main thread; sets up (and
// tears down) the program's globals itself. The catalog stays in CatalogDir.
TBenchFilingResult BenchFileMaildir(const std::string& MaildirRoot, const std::string& CatalogDir,
                                    const TBenchFilingOptions& Options = {});
