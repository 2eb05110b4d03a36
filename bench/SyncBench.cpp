// SyncBench MAILDIR CATALOG_DIR [--fast | --full] [--keep-env | --env=DIR]
//
// A synchronisation of a Maildir++ tree into a new catalog, the way the program fills a new
// catalog ("Synchronize new catalog": every item read and filed): the synchronisation task
// run in the foreground over the tree's store, its folders mirrored, every message filed in
// batches, then the catalog-wide steps with the word index. Prints the messages per second,
// the peak memory and the catalog's size. --full runs a full synchronisation (with its
// clean-up step); --fast a fast one (into an existing catalog: the reliability script's
// second pass). --readers=N reads items ahead on N threads (0: the worker reads each item in
// its turn), --window=N looks N items ahead. Prints the store steps' and the word index's own
// seconds beside the whole run's, and the checkpoints the catalog's checkpointer ran.
// --files-older=HOURS moves the catalog's last synchronisation HOURS later before the run, as
// if every file had last changed that long before it: a copied tree's files all carry the
// copy's change time, so a fast run right after the first one finds every file inside its
// margin (the worst case); with --files-older=2 it sees a tree left alone for longer than the
// margin (the daily re-scan with nothing changed). A last synchronisation so put after now
// makes the run's clock run ahead of it (a fast run takes a time after now for one recorded
// while the clock was ahead, and looks at every item).
//
// Runs on an existing catalog (bench/sync-compare.sh; give the same --env=DIR to every run of
// one catalog, so that its settings carry over as a user's do):
//   --last-sync-age=SECONDS  before the run, the catalog's last synchronisation is set to that
//                            long ago, where a fast run reads it at its start (a negative age is
//                            a time after now); without it the catalog keeps the time the last
//                            completed run left.
//   --index                  after the synchronisation, one run of the word index over its queue
//                            (the new and changed messages), as the program's word-index task
//                            runs it after a synchronisation (the first build of the index runs
//                            inside the synchronisation: nothing is left for this run)
//   Prints the run's own CPU seconds (user + system, every thread of the process, catalog open
//   and close left out) beside its wall seconds, and the whole process's CPU by phase (start-up
//   before main, set-up, catalog open, store logon, the store steps, the other steps, the word
//   index's step and --index run, the run's rest, catalog close).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Lum/LumMainThread.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/PlatIniFile.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncStores.h"
#include "ZuC/CltTaskManager.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuW/AppIndexTextHandOff.h"
#include "ZuW/TxnWordIndex.h"
#include "bench/BenchClient.h"
#include "bench/BenchSupport.h"

namespace {

// Times the run's steps: the worker reports every status change here, with its active step.
// Each step's CPU is the whole process's over the step (the worker's, its readers' and the
// checkpoints' threads).
class TStepClock : public ICltSyncStatusForm {
 public:
  using TClock = std::chrono::steady_clock;
  struct TStep {
    std::string Caption;
    TClock::time_point Start, End;
    double CpuStart = 0, CpuEnd = 0;
  };
  void InitializeSteps(TCltSyncContext*) override {}
  void UpdateProgress(TCltSyncContext* Context) override {
    TCltTaskStep* Active = Context->SyncTask ? Context->SyncTask->FActiveStep : nullptr;
    if (Active == FActive) return;
    const TClock::time_point Now = TClock::now();
    const double Cpu = BenchProcessCpuSeconds();
    if (!Steps.empty() && FActive) {
      Steps.back().End = Now;
      Steps.back().CpuEnd = Cpu;
    }
    FActive = Active;
    if (Active) Steps.push_back({Active->Caption, Now, Now, Cpu, Cpu});
  }
  // Seconds of the steps whose caption begins with one of the texts.
  double Seconds(std::initializer_list<const char*> Prefixes) const {
    double Sum = 0;
    for (const TStep& S : Steps)
      for (const char* P : Prefixes)
        if (S.Caption.rfind(P, 0) == 0) Sum += std::chrono::duration<double>(S.End - S.Start).count();
    return Sum;
  }
  // CPU seconds of those steps.
  double CpuSeconds(std::initializer_list<const char*> Prefixes) const {
    double Sum = 0;
    for (const TStep& S : Steps)
      for (const char* P : Prefixes)
        if (S.Caption.rfind(P, 0) == 0) Sum += S.CpuEnd - S.CpuStart;
    return Sum;
  }
  std::vector<TStep> Steps;

 private:
  TCltTaskStep* FActive = nullptr;
};

// ---- Runs on an existing catalog --------------------------------------------------------------

// The run's clock, ahead of the system's by GSyncBenchAhead days (0: the system's).
std::atomic<double> GSyncBenchAhead{0};
double SyncBenchClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() / 86400.0 +
         25569.0 + GSyncBenchAhead.load();
}

// A last synchronisation put after now (--files-older, a negative --last-sync-age: the fast run's
// bound placed after a copied tree's change times) would be taken for one recorded while the
// clock was ahead, and the run would look at every item: the run's clock goes ahead of it
// instead, so that the bound is where the options put it.
void RunAheadOfLastSync(const std::string& CatalogName) {
  const double Last = TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(CatalogName);
  const double Now = UTCNow();
  if (Last <= Now) return;
  GSyncBenchAhead = Last - Now + 1.0 / 86400;
  SetUTCNowFunc(SyncBenchClock);
  std::printf("the run's clock runs %.0f s ahead, past the last synchronisation\n", GSyncBenchAhead.load() * 86400);
}

// --last-sync-age=SECONDS: the catalog's last synchronisation, where the fast run reads it.
void ApplyLastSyncAge(const TBenchArgs& Args, const std::string& CatalogName) {
  if (!Args.Has("last-sync-age")) return;
  const double AgeDays = double(Args.IntOption("last-sync-age", 0)) / 86400.0;
  TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(CatalogName, UTCNow() - AgeDays);
  std::printf("last synchronisation set to %lld s ago\n",
              static_cast<long long>(Args.IntOption("last-sync-age", 0)));
}

}  // namespace

int main(int argc, char** argv) {
  // What the process took before main: loading and linking its libraries, their constructors.
  const double CpuAtMain = BenchProcessCpuSeconds();
  TBenchArgs Args(argc, argv);
  if (Args.Positional().size() < 2) {
    std::fprintf(stderr, "usage: SyncBench MAILDIR CATALOG_DIR [--fast | --full] [--env=DIR] "
                         "[--last-sync-age=SECONDS] [--index]\n");
    return 2;
  }
  const std::string Maildir = std::filesystem::absolute(Args.Positional(0, "")).string();
  const std::string CatalogDir = std::filesystem::absolute(Args.Positional(1, "")).string();
  // A new catalog is filled the way the program fills one (every item read, nothing to clean
  // up); --full runs a full synchronisation with its clean-up, --fast a fast one.
  const bool bFast = Args.Has("fast");
  const TeZuSyncType eSyncType = bFast ? zuSyncFast : Args.Has("full") ? zuSyncFull : zuSyncNewCatalog;
  // The settings, logs and the store's side database live in a scratch folder: a new one per
  // run, or the one given by --env=DIR, kept across runs (a later run into the same catalog
  // then sees what a user's second run sees).
  std::unique_ptr<TBenchEnv> Env;
  const std::string EnvDir = Args.Option("env");
  if (EnvDir.empty()) {
    Env = std::make_unique<TBenchEnv>("syncbench");
    Env->Keep = Args.Has("keep-env");
  } else {
    TBenchEnv::PointAt(std::filesystem::absolute(EnvDir).string());
  }

  if (Args.Has("readers") || Args.Has("window"))
    TCltSyncStores::SetReadAhead(static_cast<int32_t>(Args.IntOption("readers", 2)),
                                 static_cast<int32_t>(Args.IntOption("window", 64)));
  PlatMapiSetLogHandler([](const std::string&) {});
  TPlatMaildirMessage::InitializeGMime();
  InitializeMdo();
  const std::string Profile = "KfSyncBench";
  BenchWriteProfile(Profile, Maildir, "Bench");
  // The store's GUID begins every entry id: a later run into the same catalog (the fast pass)
  // must see the store under the GUID the catalog knows, kept beside the catalog.
  const std::string GuidFile = (std::filesystem::path(CatalogDir) / "SyncBench.guid").string();
  {
    std::ifstream In(GuidFile);
    std::string Guid;
    if (In && std::getline(In, Guid) && !Guid.empty())
      TPlatIniFile(TPlatMapiProfile::ProfileFileName(Profile)).WriteString("Store1", "Guid", Guid);
  }
  int Status = 0;
  TStepClock Clock;
  TBenchStopwatch Watch;
  double CpuStart = 0, CpuSeconds = 0, IndexRunSeconds = 0;
  // The process's CPU at the phases' ends (see "cpu by phase" below).
  double CpuSetUp = 0, CpuOpened = 0, CpuLoggedOn = 0, CpuSynced = 0, CpuIndexed = 0;
  uint64_t Checkpoints = 0, CheckpointWaits = 0;
  int64_t Filed = 0, Errors = 0, Items = 0;
  std::string Result;
  CpuSetUp = BenchProcessCpuSeconds();
  {
    TBenchClientCatalog Client(CatalogDir, "SyncBench");
    if (Args.Has("files-older")) {
      TZuCatalogRegistry& Registry = TZuCatalogRegistry::Instance();
      const double Last = Registry.GetCatalogLastSyncUtcTime("SyncBench");
      if (Last > 0)
        Registry.SetCatalogLastSyncUtcTime("SyncBench", Last + static_cast<double>(Args.IntOption("files-older", 2)) / 24);
    }
    ApplyLastSyncAge(Args, "SyncBench");
    RunAheadOfLastSync("SyncBench");
    CpuOpened = BenchProcessCpuSeconds();

    TMdoSession& Mapi = TMdoSession::Instance();
    Mapi.Logon(Profile, false, true);
    if (Mapi.GetStoreCount() == 0) {
      std::fprintf(stderr, "the profile has no store: %s\n", Maildir.c_str());
      return 1;
    }
    TMdoStore* Store = Mapi.GetStore(0);
    if (auto Guid = TPlatIniFile(TPlatMapiProfile::ProfileFileName(Profile)).ReadString("Store1", "Guid")) {
      std::filesystem::create_directories(CatalogDir);
      std::ofstream(GuidFile) << *Guid << "\n";
    }
    Store->SetIsActive(true);
    Store->SetStoreId(1);
    std::vector<TSrvStoreConfig*> Stores = Client.EnableStore(*Store);

    // The catalog is made and open: from here on only the synchronisation runs (the
    // reliability script kills the process after this line).
    std::printf("sync started\n");
    std::fflush(stdout);
    BenchResetPeakMemory();
    Watch.Restart();
    CpuStart = CpuLoggedOn = BenchProcessCpuSeconds();
    TBenchClientCatalog::RunSyncForeground(
        eSyncType, Stores, [&](TCltSyncTask* Task, TeCltSyncStatus eStatus) {
          // On the worker, before its steps run: from here on it reports each step.
          if (eStatus == cltSyncStarted) Task->FSyncContext->StatusForm = &Clock;
          if (eStatus == cltSyncCompleted || eStatus == cltSyncCancelled || eStatus == cltSyncFailed) {
            Filed = Task->FSyncContext->ItemFiledCount();
            Items = Task->FSyncContext->ItemTriedCount();
            Errors = Task->FSyncContext->ErrorCount;
            Result = Task->FSyncContext->GetStatusAsString();
            if (eStatus != cltSyncCompleted) Status = 1;
          }
        });
    CpuSynced = BenchProcessCpuSeconds();
    if (Args.Has("index")) {
      TBenchStopwatch IndexWatch;
      TTxnWordIndexUpdate Index;
      Index.Process(Client.Session(), zuDeferredEvents);
      IndexRunSeconds = IndexWatch.Seconds();
    }
    CpuIndexed = BenchProcessCpuSeconds();
    CpuSeconds = CpuIndexed - CpuStart;
    if (CatalogSqlDb && CatalogSqlDb->Checkpointer()) {
      Checkpoints = CatalogSqlDb->Checkpointer()->Checkpoints();
      CheckpointWaits = CatalogSqlDb->Checkpointer()->Waits();
    }
    TCltTaskManager::FreeSingleton();
    TMdoSession::FreeSingleton();
  }
  const double Seconds = Watch.Seconds();
  const double CpuClosed = BenchProcessCpuSeconds();
  const int64_t PeakKb = BenchPeakMemoryKb();
  std::printf("sync: %s (%s)\n", SyncTypeDisplayName(eSyncType).c_str(), Result.c_str());
  std::printf("messages filed: %lld of %lld, errors %lld\n", static_cast<long long>(Filed),
              static_cast<long long>(Items), static_cast<long long>(Errors));
  std::printf("wall seconds: %.2f\n", Seconds);
  std::printf("cpu seconds: %.2f\n", CpuSeconds);
  if (Args.Has("index")) std::printf("word index run seconds: %.2f\n", IndexRunSeconds);
  std::printf("messages per second: %.0f\n", Seconds > 0 ? Filed / Seconds : 0.0);
  std::printf("store step seconds: %.2f\n", Clock.Seconds({"Synchronize ", "Cleanup ", "Resynchronize "}));
  // Where the whole process's CPU went: what a short run (the re-scan with nothing changed)
  // spends outside the synchronisation itself is most of it. The store steps list the
  // folders, look their items up in the catalog and read those to be filed; the word index's
  // check is its step in the run (while its marker is absent) and the --index run.
  const double StoreSteps = Clock.CpuSeconds({"Synchronize ", "Cleanup ", "Resynchronize "});
  const double IndexStep = Clock.CpuSeconds({"Update word index"});
  const double OtherSteps = Clock.CpuSeconds({""}) - StoreSteps - IndexStep;
  std::printf("cpu by phase: start-up %.3f, set-up %.3f, catalog open %.3f, store logon %.3f, "
              "store steps %.3f, other steps %.3f, word index %.3f, run's rest %.3f, catalog close %.3f; "
              "whole process %.3f\n",
              CpuAtMain, CpuSetUp - CpuAtMain, CpuOpened - CpuSetUp, CpuLoggedOn - CpuOpened, StoreSteps,
              OtherSteps, IndexStep + (CpuIndexed - CpuSynced),
              (CpuSynced - CpuLoggedOn) - StoreSteps - OtherSteps - IndexStep, CpuClosed - CpuIndexed, CpuClosed);
  std::printf("word index seconds: %.2f\n", Clock.Seconds({"Update word index"}));
  std::printf("index texts handed on: %llu (read again: %llu)\n",
              static_cast<unsigned long long>(TAppIndexTextHandOff::TakenCount()),
              static_cast<unsigned long long>(TAppIndexTextHandOff::MissedCount()));
  std::printf("checkpoints on their own thread: %llu (commits that waited for one: %llu)\n",
              static_cast<unsigned long long>(Checkpoints),
              static_cast<unsigned long long>(CheckpointWaits));
  std::printf("peak memory kB: %lld\n", static_cast<long long>(PeakKb));
  std::printf("catalog bytes: %lld\n", static_cast<long long>(BenchFolderBytes(CatalogDir)));
  return Status;
}
