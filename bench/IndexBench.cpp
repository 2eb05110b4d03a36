// Indexing every message of a filed catalog, as one run of the word indexer does: the index
// texts of all items are read from the store first (not timed), then one indexing run over the
// whole queue is timed. Prints messages per second, the peak memory of the run, and the size
// the index adds to the catalog on disk.
//
// Run: build/bench/IndexBench CATALOG_DIR --maildir=DIR [--file-only] [--live]
//                             [--read-threads=N] [--flush-memory=BYTES] [--hold-back=N]
//                             [--change-after=N] [--kill-at-read=N]
//   DIR is the Maildir++ tree the catalog was filed from (its items give the index texts).
//   A CATALOG_DIR without Catalog.db is filed from DIR first (through the program's own
//   filing path, not timed); --file-only stops there. Settings, profiles and logs go to a
//   scratch folder.
//   --live reads the items inside the timed run through the indexer's own reader, as the
//   synchronisation's "Update word index" step does (the whole step's time and memory);
//   --read-threads sets the indexer's reading threads (default: the indexer's own default);
//   --flush-memory=BYTES the dictionary's memory above which the run flushes it part-way (it
//   asks every 1,000 messages; default: the indexer's own, 20 MB).
//   For a run over an index that already holds documents (scripts/index-kill-trial ON_INDEX=1):
//   --hold-back=N takes every Nth queued message (in queue order) out of the queue before the
//   run and queues it again after it: the next run finds it as a new message, as after a
//   synchronisation that filed it. --change-after=N, after the run, gives every Nth message it
//   indexed a new subject (the subject of another message after "Changed") and deletes the
//   summary row of the message after it, queueing both, as a synchronisation leaves changed
//   and deleted messages. --kill-at-read=N: the process kills itself (SIGKILL) when the
//   indexer asks for its Nth item (1: the first, before the run has committed anything).
// bench/index-compare.sh runs it beside notmuch on the same tree.
//
// A plain program (no Google Benchmark loop): an indexing run changes the catalog, so it is
// timed once per catalog.

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/PlatIniFile.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexMdoReader.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/TxnWordIndex.h"
#include "bench/BenchSupport.h"

namespace {

// The index texts read before the timed run, by message id.
class TPreparedReader : public IAppIndexItemReader {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    auto It = FItems.find(Summary.MessageId);
    if (It == FItems.end()) return appIndexItemNotFound;
    Item = It->second;
    return appIndexItemRead;
  }
  std::map<int32_t, TrAppIndexItem> FItems;
};

// The indexer's reader, killing the process (SIGKILL, as an outside kill) at its Nth item.
class TKillingReader : public IAppIndexItemReader {
 public:
  TKillingReader(std::shared_ptr<IAppIndexItemReader> Reader, int64_t KillAt)
      : FReader(std::move(Reader)), FKillAt(KillAt) {}
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    if (++FReads == FKillAt) std::raise(SIGKILL);
    return FReader->ReadItem(Summary, Item);
  }

 private:
  std::shared_ptr<IAppIndexItemReader> FReader;
  const int64_t FKillAt;
  std::atomic<int64_t> FReads{0};
};

// Bytes of the index tables inside Catalog.db (SQLite's page statistics), or -1 when the
// library was built without them.
int64_t IndexTableBytes() {
  static const char* const C_Tables[] = {"KWA.dat", "KWB.dat", "KW1.dat", "KW2.dat",
                                         "KW3.dat", "KWD.dat", "KWX.dat", "KWQ.dat"};
  int64_t Total = 0;
  try {
    for (const char* Name : C_Tables) {
      // The table and its indexes.
      Total += CatalogSqlDb->GetTableValue(
          "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name IN "
          "(SELECT name FROM sqlite_master WHERE tbl_name = ?)",
          {std::string(Name)});
    }
  } catch (const std::exception&) {
    return -1;
  }
  return Total;
}

// Processor time of the calling thread (the run's requests run on it).
double ThreadCpuSeconds() {
  timespec Time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Time);
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_nsec) / 1e9;
}

// Processor time of the whole process (every thread of the run: the indexer, its reading
// threads and the dictionary's thread).
double ProcessCpuSeconds() {
  timespec Time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Time);
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  TBenchArgs Args(argc, argv);
  const std::string CatalogDir = Args.Positional(0, "");
  const std::string Maildir = Args.Option("maildir");
  if (CatalogDir.empty() || Maildir.empty()) {
    std::fprintf(stderr, "usage: %s CATALOG_DIR --maildir=DIR\n", argv[0]);
    return 2;
  }
  try {
    TBenchEnv Env("IndexBench");
    if (!std::filesystem::exists(std::filesystem::path(CatalogDir) / "Catalog.db")) {
      std::printf("filing %s into %s ...\n", Maildir.c_str(), CatalogDir.c_str());
      std::fflush(stdout);
      const TBenchFilingResult Filed = BenchFileMaildir(Maildir, CatalogDir);
      std::printf("filed %lld of %lld messages in %.1f s\n", (long long)Filed.Filed,
                  (long long)Filed.Items, Filed.ReadSeconds + Filed.FileSeconds);
    }
    if (Args.Has("file-only")) return 0;
    const int64_t CatalogBytesBefore = BenchFolderBytes(CatalogDir);

    TBenchCatalog Catalog(CatalogDir);
    // The summaries the queue names.
    std::vector<TDbDataSummary> Summaries;
    Catalog.Run([&](void* TablesPtr, void*) {
      TDbTables& Tables = *static_cast<TDbTables*>(TablesPtr);
      TDbDataSummary Row;
      TSQLiteTable Cursor;
      Tables.Summary->Read2(Row, dbSummaryPrimaryKey, dbReadGreaterOrEqual, dbNoLock,
                            dbReadSqlFirst, Cursor);
      while (!Tables.Summary->CheckResultEofNotFound()) {
        Summaries.push_back(Row);
        Tables.Summary->Read2(Row, dbSummaryPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext,
                              Cursor);
      }
    });
    if (Summaries.empty()) throw std::runtime_error("the catalog holds no messages");
    const int64_t Queued =
        CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWQ.dat\"");
    // --hold-back: every Nth queued message waits for the next run (not timed).
    const int64_t HoldBack = Args.IntOption("hold-back", 0);
    std::vector<int32_t> HeldBack;
    if (HoldBack > 0) {
      Catalog.Run([&](void*, void*) {
        int64_t Position = 0;
        for (const TDbDataSummary& Summary : Summaries) {
          if (!CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWQ.dat\" WHERE KWQ_MId = ?",
                                           {Summary.MessageId}))
            continue;
          if (Position++ % HoldBack != 0) continue;
          CatalogSqlDb->ExecSQL("DELETE FROM \"KWQ.dat\" WHERE KWQ_MId = ?", {Summary.MessageId});
          HeldBack.push_back(Summary.MessageId);
        }
      });
    }

    // The index texts, read through the indexer's own reader (not timed).
    PlatMapiSetLogHandler([](const std::string&) {});
    TPlatMaildirMessage::InitializeGMime();
    InitializeMdo();
    BenchWriteProfile("IndexBench", Maildir);
    {
      // The store keeps the identity it was filed under: its entry ids begin with it.
      char Kind = 0;
      GUID StoreGuid;
      std::string Rest;
      if (!TPlatMapiEntryId::Parse(Summaries.front().EntryId, Kind, StoreGuid, Rest))
        throw std::runtime_error("the catalog's entry ids are not of a Maildir store");
      TPlatIniFile Ini(TPlatMapiProfile::ProfileFileName("IndexBench"));
      Ini.WriteString("Store1", "Guid", StoreGuid.ToString());
    }
    TMdoSession& Session = TMdoSession::Instance();
    Session.Logon("IndexBench", false, true);
    if (Session.GetStoreCount() < 1) throw std::runtime_error("no store in the profile");
    TMdoStore* Store = Session.GetStore(0);
    Store->SetIsActive(true);
    Store->SetStoreId(Summaries.front().StoreId);
    const bool bLive = Args.Has("live");
    TAppIndexEngine::SetReadThreads(
        static_cast<int>(Args.IntOption("read-threads", TAppIndexEngine::ReadThreads())));
    if (Args.Has("flush-memory")) TAppIndexEngine::SetFlushMemory(Args.IntOption("flush-memory", 0));
    auto Prepared = std::make_shared<TPreparedReader>();
    TBenchStopwatch ReadWatch;
    int64_t ReadFailures = 0;
    int64_t TextBytes = 0;
    if (!bLive) {
      TAppIndexMdoReader Reader;
      for (const TDbDataSummary& Summary : Summaries) {
        TrAppIndexItem Item;
        try {
          const TeAppIndexItemResult Result = Reader.ReadItem(Summary, Item);
          if (Result != appIndexItemRead && ReadFailures == 0)
            std::fprintf(stderr, "first item not read: %s\n",
                         Result == appIndexItemStoreNotOpen ? "store not open" : "item not found");
          if (Result == appIndexItemRead) {
            TextBytes += static_cast<int64_t>(Item.IndexStream.size() * 2);
            Prepared->FItems.emplace(Summary.MessageId, std::move(Item));
            continue;
          }
        } catch (const std::exception& E) {
          if (ReadFailures == 0) std::fprintf(stderr, "first read failure: %s\n", E.what());
        }
        ++ReadFailures;
      }
    }
    const double ReadSeconds = ReadWatch.Seconds();
    std::shared_ptr<IAppIndexItemReader> Reader = Prepared;
    if (bLive) {
      Reader = std::make_shared<TAppIndexMdoReader>();
    } else {
      TMdoSession::FreeSingleton();
    }
    if (Args.Has("kill-at-read"))
      Reader = std::make_shared<TKillingReader>(Reader, Args.IntOption("kill-at-read", 1));
    TAppIndexEngine::SetItemReader(Reader);

    // The timed run: the whole queue in one indexing run, as the word-index task runs it.
    // (scripts/index-kill-trial kills the process after this line.)
    std::printf("index run started\n");
    std::fflush(stdout);
    BenchResetPeakMemory();
    const int64_t PeakBefore = BenchPeakMemoryKb();
    TBenchSqliteTime Sqlite;
    Sqlite.Start();
    TBenchStopwatch Watch;
    const double CpuBefore = ThreadCpuSeconds();
    const double ProcessCpuBefore = ProcessCpuSeconds();
    TTxnWordIndexUpdate Index;
    Index.Process(static_cast<TZuSession*>(Catalog.Session()), zuDeferredEvents);
    const double Seconds = Watch.Seconds();
    const double IndexerCpu = ThreadCpuSeconds() - CpuBefore;
    const double RunCpu = ProcessCpuSeconds() - ProcessCpuBefore;
    Sqlite.Stop();
    const int64_t PeakKb = BenchPeakMemoryKb();
    const int64_t Documents = CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWD.dat\"");
    const int64_t Words = CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWA.dat\"");
    const int64_t IndexBytes = IndexTableBytes();
    TAppIndexEngine::SetItemReader(nullptr);
    if (bLive) TMdoSession::FreeSingleton();

    // What the next run finds queued (not timed): the held-back messages as new ones, and
    // with --change-after changed and deleted ones.
    const int64_t ChangeAfter = Args.IntOption("change-after", 0);
    int64_t Changed = 0, Deleted = 0;
    if (!HeldBack.empty() || ChangeAfter > 0) {
      Catalog.Run([&](void* TablesPtr, void*) {
        TDbTables& Tables = *static_cast<TDbTables*>(TablesPtr);
        for (int32_t MessageId : HeldBack) TAppIndexQueue::Queue(Tables, MessageId);
        if (ChangeAfter <= 0) return;
        const std::set<int32_t> Held(HeldBack.begin(), HeldBack.end());
        int64_t Position = 0;
        for (size_t I = 0; I < Summaries.size(); ++I) {
          const TDbDataSummary& Summary = Summaries[I];
          if (Held.count(Summary.MessageId)) continue;
          const int64_t Step = Position++ % ChangeAfter;
          if (Step == 0) {
            // Words the message lacked come, its own go (unless another field holds them).
            TDbDataSummary Row;
            Row.MessageId = Summary.MessageId;
            TSQLiteTable Cursor;
            Tables.Summary->Read2(Row, dbSummaryPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK,
                                  Cursor);
            if (Tables.Summary->CheckResultEofNotFound()) continue;
            const TDbDataSummary& Other = Summaries[(I + Summaries.size() / 2) % Summaries.size()];
            Row.Subject = u"Changed " + Other.Subject.substr(std::min<size_t>(
                                            Other.SubjectPrefixLength, Other.Subject.size()));
            Row.SubjectPrefixLength = 0;
            Tables.Summary->Update(Row, dbSummaryPrimaryKey);
            Tables.Summary->CheckResult();
            TAppIndexQueue::Queue(Tables, Summary.MessageId);
            ++Changed;
          } else if (Step == 1) {
            CatalogSqlDb->ExecSQL("DELETE FROM \"KSMv620.dat\" WHERE KSM_MId = ?",
                                  {Summary.MessageId});
            TAppIndexQueue::Queue(Tables, Summary.MessageId);
            ++Deleted;
          }
        }
      });
    }

    if (bLive) {
      std::printf("messages in catalog      %lld (queued %lld; items read in the run, %d "
                  "threads)\n",
                  (long long)Summaries.size(), (long long)Queued, TAppIndexEngine::ReadThreads());
    } else {
      std::printf("messages in catalog      %lld (queued %lld, texts read %zu, read failures "
                  "%lld)\n",
                  (long long)Summaries.size(), (long long)Queued, Prepared->FItems.size(),
                  (long long)ReadFailures);
      std::printf("index texts              %.1f MB UTF-16, read in %.1f s (not timed)\n",
                  TextBytes / 1048576.0, ReadSeconds);
    }
    std::printf("indexing run             %.2f s, %.0f messages/s (SQLite %.2f s)\n", Seconds,
                Summaries.size() / Seconds, Sqlite.Seconds());
    // On a busy machine the wall time swings widely; the indexing thread's own processor time
    // swings far less, and it bounds the run once the readers keep up with it.
    std::printf("indexer thread CPU       %.2f s\n", IndexerCpu);
    // The dictionary's work of a first index runs beside the indexer on a thread of its own.
    std::printf("run CPU, all threads     %.2f s\n", RunCpu);
    std::printf("peak memory              %lld kB (%lld kB before the run)\n", (long long)PeakKb,
                (long long)PeakBefore);
    std::printf("documents, words         %lld, %lld\n", (long long)Documents, (long long)Words);
    if (IndexBytes >= 0)
      std::printf("index tables on disk     %.1f MB\n", IndexBytes / 1048576.0);
    std::printf("catalog before, now      %.1f MB, %.1f MB\n", CatalogBytesBefore / 1048576.0,
                BenchFolderBytes(CatalogDir) / 1048576.0);
    if (!HeldBack.empty() || ChangeAfter > 0)
      std::printf("queued for the next run   %zu held back, %lld changed, %lld deleted\n",
                  HeldBack.size(), (long long)Changed, (long long)Deleted);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "IndexBench: %s\n", E.what());
    return 1;
  }
  return 0;
}
