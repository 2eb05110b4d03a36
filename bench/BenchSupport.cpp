/*
 * Turns command line arguments, a scratch folder and a Maildir tree into a timed filing run on a
 * real catalog. BenchFileMaildir joins the parts: it writes a profile, opens a TBenchCatalog,
 * lists the store's folders, mirrors them in one transaction, then alternates between reading a
 * chunk of items and filing it, each on its own clock. Profile files land below the folders named
 * by the XDG variables, so a TBenchEnv has to exist, or PointAt be called, before a profile is
 * written. SQLite time comes from a callback on the open catalog connection that feeds
 * process-wide counters, so counting starts only once a catalog is open.
 */
#include "bench/BenchSupport.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Lum/LumMainThread.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/PlatIniFile.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnSync.h"
#include "ZuW/ZuWGlobal.h"

#ifndef KEPFIND_TOOLS
// Used when the build defines no tools folder. Being relative, it is resolved against the working
// directory, not against the place of the program.
#define KEPFIND_TOOLS "../shared/tools"
#endif

// ---- Command line -------------------------------------------------------------------------------

TBenchArgs::TBenchArgs(int argc, char** argv) {
  if (argc > 0) BenchmarkArgs.push_back(argv[0]);
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    // Tested before the general "--" case, which these arguments would match too.
    if (A.rfind("--benchmark_", 0) == 0) {
      // The pointers are kept as they are, not copied, so argv has to outlive this object.
      BenchmarkArgs.push_back(argv[I]);
    } else if (A.rfind("--", 0) == 0 && A.size() > 2) {
      // The split is at the first '=', so "--filter=a=b" gives the name "filter" and the value
      // "a=b". A bare "--" and anything with a single dash fall through to the positional
      // arguments.
      const size_t Eq = A.find('=');
      if (Eq == std::string::npos)
        FOptions.emplace_back(A.substr(2), "1");
      else
        FOptions.emplace_back(A.substr(2, Eq - 2), A.substr(Eq + 1));
    } else {
      FPositional.push_back(A);
    }
  }
}

bool TBenchArgs::Has(const std::string& Name) const {
  for (const auto& [N, V] : FOptions)
    if (N == Name) return true;
  return false;
}

std::string TBenchArgs::Option(const std::string& Name, const std::string& Default) const {
  // The last one given wins, as on most command lines.
  std::string Value = Default;
  for (const auto& [N, V] : FOptions)
    if (N == Name) Value = V;
  return Value;
}

int64_t TBenchArgs::IntOption(const std::string& Name, int64_t Default) const {
  const std::string V = Option(Name);
  if (V.empty()) return Default;
  char* End = nullptr;
  const long long N = std::strtoll(V.c_str(), &End, 10);
  // The number counts only if it reaches the end of the text: "5000" gives 5000, while "5k" stops
  // at the k and gives Default. A bare "--name" was stored as "1" and so gives 1.
  return End && *End == 0 ? N : Default;
}

std::string TBenchArgs::Positional(size_t Index, const std::string& Default) const {
  return Index < FPositional.size() ? FPositional[Index] : Default;
}

// ---- Environment --------------------------------------------------------------------------------

TBenchEnv::TBenchEnv(const std::string& Hint) {
  std::string Template = "/tmp/kfbench-" + Hint + "-XXXXXX";
  // mkdtemp overwrites the six X characters in Template's own buffer, so afterwards Template holds
  // the path of the folder it made.
  if (!mkdtemp(Template.data())) throw std::runtime_error("cannot make " + Template);
  FRoot = Template;
  PointAt(FRoot);
}

void TBenchEnv::PointAt(const std::string& Root) {
  for (const char* Name : {"home", "config", "data", "cache", "state", "runtime"})
    std::filesystem::create_directories(Root + "/" + Name);
  // The XDG base directory specification wants the runtime folder open to its owner alone. The
  // mode is replaced, not added to, because the folder was created with whatever the umask
  // allowed.
  std::filesystem::permissions(Root + "/runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // The last argument makes setenv overwrite values inherited from the user's shell; with 0 the
  // run would keep using the user's own folders. The change holds for the whole process and
  // outlasts the TBenchEnv object.
  setenv("HOME", (Root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (Root + "/cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (Root + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (Root + "/runtime").c_str(), 1);
}

TBenchEnv::~TBenchEnv() {
  if (Keep) return;
  std::error_code Ec;
  // The error_code form does not throw on a file that cannot be removed, which matters in a
  // destructor.
  std::filesystem::remove_all(FRoot, Ec);
}

bool BenchMakeCorpus(const std::string& MaildirRoot, int64_t Messages, int Seed, int Folders) {
  const std::string Command = std::string("python3 '") + KEPFIND_TOOLS + "/make-corpus' '" + MaildirRoot +
                              "' " + std::to_string(Messages) + " --seed " + std::to_string(Seed) +
                              (Folders > 0 ? " --folders " + std::to_string(Folders) : std::string()) +
                              " > /dev/null";
  // system returns the shell's wait status, which is 0 only when the shell ran and the tool ended
  // with exit code 0.
  return std::system(Command.c_str()) == 0;
}

std::vector<std::string> BenchMessageFiles(const std::string& MaildirRoot) {
  std::vector<std::string> Files;
  std::error_code Ec;
  // The walk ends at the first directory error and returns what it has found by then; a missing
  // MaildirRoot gives an empty list. The order is that of the file system, not sorted.
  for (auto It = std::filesystem::recursive_directory_iterator(MaildirRoot, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
    if (!It->is_regular_file()) continue;
    const std::string Parent = It->path().parent_path().filename().string();
    // Maildir keeps messages still being delivered in tmp, so files there are left out.
    if (Parent == "cur" || Parent == "new") Files.push_back(It->path().string());
  }
  return Files;
}

void BenchWriteProfile(const std::string& ProfileName, const std::string& MaildirRoot,
                       const std::string& DisplayName) {
  const std::string File = TPlatMapiProfile::ProfileFileName(ProfileName);
  std::filesystem::create_directories(std::filesystem::path(File).parent_path());
  // Starting without the old file keeps entries of an earlier profile of the same name, such as a
  // second store, out of the new one.
  std::filesystem::remove(File);
  TPlatIniFile Ini(File);
  Ini.WriteString("Store1", "Path", MaildirRoot);
  Ini.WriteString("Store1", "DisplayName", DisplayName);
  Ini.WriteString("Store1", "Default", "1");
}

// Adds file lengths, not allocated blocks, so a sparse file counts in full. A missing folder gives
// 0.
int64_t BenchFolderBytes(const std::string& Folder) {
  int64_t Bytes = 0;
  std::error_code Ec;
  for (auto It = std::filesystem::recursive_directory_iterator(Folder, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec))
    if (It->is_regular_file(Ec)) Bytes += static_cast<int64_t>(It->file_size(Ec));
  return Bytes;
}

// ---- Measures -----------------------------------------------------------------------------------

double BenchProcessCpuSeconds() {
  // RUSAGE_SELF leaves out child processes, so the time of the corpus tool is not included.
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  auto Seconds = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
  return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

// Writing 5 sets the peak back to the current resident size, not to zero. The temporary stream is
// flushed and closed at the end of the statement, so the reset has been requested when the
// function returns.
void BenchResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

int64_t BenchPeakMemoryKb() {
  std::ifstream Status("/proc/self/status");
  // The label "VmHWM:" is six characters long, hence the offset; atoll skips the blanks and stops
  // at the unit, so "VmHWM:  51200 kB" gives 51200. The result is 0 when the line is absent.
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmHWM:", 0) == 0) return std::atoll(Line.c_str() + 6);
  return 0;
}

namespace {

std::atomic<int64_t> GSqliteNanos{0};
std::atomic<int64_t> GSqliteStatements{0};
// SQL text -> (nanoseconds, runs). Statements run under the catalog lock, one at a time.
std::mutex GStatementLock;
std::unordered_map<std::string, std::pair<int64_t, int64_t>> GByStatement;

// For SQLITE_TRACE_PROFILE, SQLite passes the prepared statement as the third argument and a
// pointer to its 64-bit run time in nanoseconds as the fourth.
int ProfileCallback(unsigned /*Type*/, void* /*Context*/, void* Statement, void* Nanos) {
  const int64_t N = *static_cast<sqlite3_int64*>(Nanos);
  GSqliteNanos += N;
  ++GSqliteStatements;
  const char* Sql = sqlite3_sql(static_cast<sqlite3_stmt*>(Statement));
  std::lock_guard<std::mutex> Guard(GStatementLock);
  // sqlite3_sql can return null, from which no string key can be built; such runs share the empty
  // key.
  auto& Entry = GByStatement[Sql ? Sql : ""];
  Entry.first += N;
  ++Entry.second;
  return 0;
}

}  // namespace

void TBenchSqliteTime::Start() {
  // Only the two totals restart. GByStatement keeps adding up, which lets the filing start and
  // stop once per chunk and still rank statements over the whole run.
  GSqliteNanos = 0;
  GSqliteStatements = 0;
  if (!CatalogSqlDb) return;
  TSQLiteLockGuard Guard;
  sqlite3_trace_v2(CatalogSqlDb->DB(), SQLITE_TRACE_PROFILE, &ProfileCallback, nullptr);
}

void TBenchSqliteTime::Stop() {
  if (!CatalogSqlDb) return;
  TSQLiteLockGuard Guard;
  // An empty event mask and a null callback remove the hook. The totals stay, so they can be read
  // after Stop.
  sqlite3_trace_v2(CatalogSqlDb->DB(), 0, nullptr, nullptr);
}

double TBenchSqliteTime::Seconds() const { return double(GSqliteNanos.load()) / 1e9; }

int64_t TBenchSqliteTime::Statements() const { return GSqliteStatements.load(); }

std::vector<TBenchSqliteTime::TrStatement> TBenchSqliteTime::Top(size_t Count) {
  std::vector<TrStatement> All;
  {
    // The entries are copied under the lock and sorted after it is released, so a running callback
    // does not wait for the sort.
    std::lock_guard<std::mutex> Guard(GStatementLock);
    for (const auto& [Sql, Entry] : GByStatement) All.push_back({Sql, double(Entry.first) / 1e9, Entry.second});
  }
  std::sort(All.begin(), All.end(), [](const TrStatement& A, const TrStatement& B) { return A.Seconds > B.Seconds; });
  if (All.size() > Count) All.resize(Count);
  return All;
}

// ---- Catalog ------------------------------------------------------------------------------------

namespace {

// A request whose body is a function of the session's table bundle.
class TBenchProbe : public TTxn {
 public:
  explicit TBenchProbe(std::function<void(TDbTables&, TSrvSession*)> Body) : FBody(std::move(Body)) {
    FTxnProcessing = true;
  }
  void ProcessServer(TSrvSession* Session) override {
    TDbTables Tables;
    Session->UseCoreTables(Tables);
    FBody(Tables, Session);
  }
  std::string ClassName() const override { return "TBenchProbe"; }

 private:
  std::function<void(TDbTables&, TSrvSession*)> FBody;
};

}  // namespace

TBenchCatalog::TBenchCatalog(const std::string& CatalogDir) : FDir(CatalogDir) {
  SqlMigratedTable = true;
  ActiveBtrieveDLL = false;
  bSqlTxnIsManaged = false;
  // CatalogSqlDb is process-wide, so a connection left from an earlier catalog is closed before
  // this one opens.
  if (CatalogSqlDb) CloseCatalogSqlDb();
  TLumMainThread::Initialize();
  InitializeZuW();  // the word-index tables are made with the catalog
  InitializeZuSSrv();
  std::filesystem::create_directories(CatalogDir);
  // An existing catalog is checked first, as the program's open does: the check opens the
  // catalog's connection with its settings (synchronous NORMAL, WAL) and leaves it to the
  // server. Without it the server would open it with SQLite's default, a sync at every commit.
  if (std::filesystem::exists(std::filesystem::path(CatalogDir) / "Catalog.db")) {
    TeZuCatalogExists Exists{};
    TteZuCatalogUpgrade Upgrade{};
    bool bRebuildNeeded = false;
    GetCatalogInfo(CatalogDir, Exists, Upgrade, nullptr, bRebuildNeeded);
  }
  Router->OpenCatalog(CatalogDir);
  FSession = Router->Connect("ClientMain", nullptr, true);
}

TBenchCatalog::~TBenchCatalog() {
  auto* Session = static_cast<TZuSession*>(FSession);
  // Teardown runs against the order of the constructor: session, catalog, server, main thread. The
  // connection goes last, if it is still open by then.
  Router->Disconnect(Session);
  Router->CloseCatalog();
  FinalizeZuSSrv();
  TLumMainThread::Finalize();
  if (CatalogSqlDb) CloseCatalogSqlDb();
}

void TBenchCatalog::Run(const std::function<void(void* Tables, void* ServerSession)>& Body) {
  // Body is captured by reference and receives untyped pointers: callers cast the first to
  // TDbTables* and the second to TSrvSession*, and the compiler cannot catch a wrong cast.
  TBenchProbe Txn([&](TDbTables& Tables, TSrvSession* Server) { Body(&Tables, Server); });
  Txn.Process(static_cast<TZuSession*>(FSession), zuImmediateEvents);
}

// ---- Filing -------------------------------------------------------------------------------------

namespace {

struct TBenchFolder {
  std::string EntryId;
  std::string Name;
  std::vector<std::string> Items;
};

// Every folder below the store's top folder, with the entry ids of its items.
std::vector<TBenchFolder> ListFolders(TMdoStore* Store) {
  std::vector<TBenchFolder> Folders;
  SPropValue Subtree;
  // A store without a readable subtree id gives an empty list, not an error.
  if (HrGetOneProp(Store->FMapiMsgStore.get(), PR_IPM_SUBTREE_ENTRYID, Subtree) != S_OK) return Folders;
  // A lambda cannot name itself, so it is handed in as Self for the recursion. A folder that does
  // not open is skipped together with everything below it.
  auto Walk = [&](auto& Self, const std::string& FolderId, const std::string& Name) -> void {
    ULONG Type = 0;
    LPUNKNOWN Object;
    if (Store->FMapiMsgStore->OpenEntry(FolderId, nullptr, MAPI_DEFERRED_ERRORS, Type, Object) != S_OK) return;
    auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
    if (!Folder) return;
    TBenchFolder Entry{FolderId, Name, {}};
    std::shared_ptr<IMAPITable> Contents;
    // When the contents table fails, the folder is still listed, without items, and its children
    // are still visited.
    if (Folder->GetContentsTable(MAPI_DEFERRED_ERRORS, Contents) == S_OK) {
      SRowSet Rows;
      SPropTagArray Cols{PR_ENTRYID};
      HrQueryAllRows(Contents.get(), &Cols, nullptr, nullptr, 0, Rows);
      for (auto& R : Rows.aRow) Entry.Items.push_back(R.lpProps[0].bin);
    }
    Folders.push_back(std::move(Entry));
    std::shared_ptr<IMAPITable> Children;
    if (Folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Children) != S_OK) return;
    SRowSet ChildRows;
    SPropTagArray ChildCols{PR_ENTRYID, PR_DISPLAY_NAME_A};
    HrQueryAllRows(Children.get(), &ChildCols, nullptr, nullptr, 0, ChildRows);
    for (auto& R : ChildRows.aRow) {
      // MAPI marks a column it cannot supply with the type PT_ERROR, and the value is then no
      // string, so a fixed name is used.
      const std::string ChildName =
          PROP_TYPE(R.lpProps[1].ulPropTag) == PT_ERROR ? std::string("Folder") : std::string(R.lpProps[1].lpszA());
      Self(Self, R.lpProps[0].bin, ChildName);
    }
  };
  // The walk begins at the subtree folder itself, which therefore comes first in the list and is
  // counted and mirrored like the others.
  Walk(Walk, Subtree.bin, "Top of Information Store");
  return Folders;
}

}  // namespace

TBenchFilingResult BenchFileMaildir(const std::string& MaildirRoot, const std::string& CatalogDir,
                                    const TBenchFilingOptions& Options) {
  TBenchFilingResult Result;
  PlatMapiSetLogHandler([](const std::string&) {});
  TPlatMaildirMessage::InitializeGMime();
  InitializeMdo();
  const std::string Profile = "KfFilingBench";
  BenchWriteProfile(Profile, MaildirRoot);
  TBenchCatalog Catalog(CatalogDir);
  auto* Session = static_cast<TZuSession*>(Catalog.Session());

  TMdoSession& Mapi = TMdoSession::Instance();
  Mapi.Logon(Profile, false, true);
  if (Mapi.GetStoreCount() == 0) {
    // Freed by hand before the throw, because unwinding then closes Catalog; the normal end keeps
    // the same order.
    TMdoSession::FreeSingleton();
    throw std::runtime_error("the profile has no store: " + MaildirRoot);
  }
  TMdoStore* Store = Mapi.GetStore(0);
  Store->SetIsActive(true);
  // The same id goes into StoreId of every folder row below; change both together.
  Store->SetStoreId(1);

  // The store's folders and their mirrors in the catalog, as a store synchronisation makes
  // them before it files the folders' items.
  TBenchStopwatch ReadWatch;
  std::vector<TBenchFolder> Folders = ListFolders(Store);
  Result.ReadSeconds += ReadWatch.Seconds();
  Catalog.Run([&](void* T, void*) {
    TDbTables& Tables = *static_cast<TDbTables*>(T);
    TAppFolder::LockRootFolder(Tables);
    for (const TBenchFolder& F : Folders) {
      TDbDataFolder Row;
      // Every mirror hangs directly under this root, so the store's nesting is not reproduced.
      Row.ParentFolderId = zuOutlookRootFolder;
      Row.FolderType = zuSyncUserFolder;
      Row.FolderName = Utf8ToUtf16(F.Name);
      Row.StoreId = 1;
      Row.EntryId = F.EntryId;
      Row.EntryIdCrc = static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(F.EntryId));
      // Names can repeat, since folders from different branches end up side by side and unnamed
      // ones are all called "Folder".
      TAppFolder::Add(Tables, Row, appDuplicatesAllowed, {});
    }
  });
  Result.Folders = static_cast<int32_t>(Folders.size());
  // These point into Folders, which must not change from here on.
  std::vector<const std::string*> Items;
  for (const TBenchFolder& F : Folders)
    for (const std::string& Id : F.Items) Items.push_back(&Id);
  Result.Items = static_cast<int64_t>(Items.size());

  TAppSyncBatch::TrOptions BatchOptions;
  BatchOptions.MaxItems = Options.BatchItems;
  BatchOptions.MaxMilliseconds = Options.BatchMilliseconds;
  BatchOptions.PageCacheMB = Options.BatchMode ? Options.PageCacheMB : 0;
  std::unique_ptr<TAppSyncBatch> Batch;
  if (Options.BatchMode) {
    Batch = std::make_unique<TAppSyncBatch>(BatchOptions);
    // Filing defers its events; this handler delivers them once per commit, where the unbatched
    // branch below does so after each item.
    Batch->SetCommitHandler([Session] { Router->ProcessEventQueue(Session, nullptr); });
  }

  TBenchSqliteTime Sqlite;
  double SqliteSeconds = 0;
  // At least 1, since a step of 0 would never end the loop. With 25000 items and a ReadAhead of
  // 10000 the chunks hold 10000, 10000 and 5000.
  const size_t Chunk = static_cast<size_t>(std::max(1, Options.ReadAhead));
  for (size_t First = 0; First < Items.size(); First += Chunk) {
    // Read ahead (not part of filing): each item as the synchronisation reads it.
    ReadWatch.Restart();
    std::vector<std::unique_ptr<TTxnSyncItem>> Read;
    for (size_t I = First; I < std::min(Items.size(), First + Chunk); ++I) {
      try {
        std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, *Items[I], TteMdoReadFlags{}, mdoItemUnknown);
        auto Txn = std::make_unique<TTxnSyncItem>();
        Txn->Data.BuildFields(*Item);
        Txn->SyncType = zuSyncFull;
        Txn->EventType = zuEventOther;
        Read.push_back(std::move(Txn));
      } catch (const std::exception&) {
        // An item that cannot be read is counted and left out of the chunk; the run goes on.
        ++Result.Failed;
      }
    }
    Result.ReadSeconds += ReadWatch.Seconds();

    TBenchStopwatch FileWatch;
    // Started after the reads and zeroed for each chunk, so SqliteSeconds has to add the chunks
    // up.
    Sqlite.Start();
    for (auto& Txn : Read) {
      try {
        if (Batch) {
          Batch->File([&] { Txn->Process(Session, zuDeferredEvents); });
        } else {
          Txn->Process(Session, zuDeferredEvents);
          Router->ProcessEventQueue(Session, nullptr);
        }
        // An item that filing did not report as new raises neither Filed nor Failed, so the two
        // need not add up to Items.
        if (Txn->ItemChanged == zuNewObject) ++Result.Filed;
      } catch (const std::exception& E) {
        // Prints only while fewer than five failures came before. Read failures count as well, so
        // five of those already silence this message.
        if (Result.Failed++ < 5) std::fprintf(stderr, "filing failed: %s\n", E.what());
      }
    }
    // Committing here keeps the last partial batch inside both timers. It also caps a batch at the
    // chunk: with a ReadAhead of 200, a BatchItems of 500 is never reached.
    if (Batch) Batch->Commit();
    Sqlite.Stop();
    SqliteSeconds += Sqlite.Seconds();
    Result.FileSeconds += FileWatch.Seconds();
    if (Options.Progress) Options.Progress(Result.Filed, Result.Items);
  }
  if (Batch) Result.Commits = Batch->Commits();
  // The batch ends while the MAPI session and the catalog are both still open.
  Batch.reset();
  Result.SqliteSeconds = SqliteSeconds;
  Result.TopStatements = TBenchSqliteTime::Top(10);
  // The peak covers the process since its start or the last reset, including the items held by
  // read-ahead, so a larger ReadAhead can raise it.
  Result.PeakMemoryKb = BenchPeakMemoryKb();
  TMdoSession::FreeSingleton();
  return Result;
}
