// ManyFoldersBench [--folders=5000,50000] [--per-folder=2] [--no-sync] [--no-pane] [--keep-env]
//
// A store of many folders, opened and synchronised the way the program does it, at each
// number of folders given: the cost of both should grow with the folders, not with their
// square. For each size a new Maildir++ tree is written (the Inbox and N-1 folders, each with
// --per-folder small messages), then:
//   open:  the store's logon, its activation (the catalog's open checks its top folders), then
//          the start of its notifications as the catalog's open makes it (the store's advise
//          sink registered and the IPM subtree opened), all on this thread: the window's in the
//          program. "advise wait" is how long that call held this thread;
//          the folders' listing then runs on the notifications' own thread ("listing"). While
//          it runs this thread opens the Inbox and reads its counts every 10 ms, as the folder
//          pane does; "longest wait" is the slowest of those (the store's lock held by the
//          listing would show here).
//   first synchronisation: every folder mirrored and every message filed into a new catalog
//          (the synchronisation task in the foreground, as SyncBench runs it), with the
//          notifications on, as in the program. Unless --no-pane, the folder pane's Outlook
//          folders view stands shown beside it twice, once in tree order and once as the A-Z
//          list (Qt offscreen unless a display is set), fed by the folder cache as in the
//          program: "pane deliveries" is the time the window's thread spent delivering the
//          folder events of the synchronisation's commits (the folder cache, both views and
//          their relayout, events processed at each delivery's end as the event loop would),
//          "longest delivery" the slowest single one, which is how long the window stalled.
//   open again: the logon and the notifications' start once more, as at every later start of
//          the program (the store's side database knows its folders by then).
// Each line gives seconds and microseconds per folder: linear cost keeps the latter flat.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QAbstractButton>

#include "Lum/LumMainThread.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirNotify.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltTaskManager.h"
#include "Zu/ZuCatalogId.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuS/Srv/ZuRouter.h"
#include "bench/BenchClient.h"
#include "bench/BenchSupport.h"

namespace {

namespace fs = std::filesystem;

// The Inbox and Folders-1 folders (".F000001", ...), each with PerFolder messages in cur/.
void ManyFoldersMakeTree(const fs::path& Root, int Folders, int PerFolder) {
  int Serial = 0;
  auto Make = [&](const fs::path& Dir) {
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Dir / Sub);
    for (int M = 0; M < PerFolder; ++M) {
      ++Serial;
      const std::string Unique = std::to_string(1700000000 + Serial) + ".M" + std::to_string(Serial) + "P1.bench";
      std::ofstream Out(Dir / "cur" / (Unique + ":2,S"), std::ios::binary);
      Out << "From: Person " << Serial % 97 << " <person" << Serial % 97 << "@example.org>\n"
          << "To: Catalog Owner <owner@example.org>\n"
          << "Subject: Message " << Serial << " of folder " << Dir.filename().string() << "\n"
          << "Date: Mon, 12 Jan 2004 10:20:30 +0100\n"
          << "Message-ID: <" << Serial << "@bench.example.org>\n\n"
          << "Body of message " << Serial << ".\n";
    }
  };
  Make(Root);
  char Name[32];
  for (int I = 1; I < Folders; ++I) {
    std::snprintf(Name, sizeof Name, ".F%06d", I);
    Make(Root / Name);
  }
}

struct TManyFoldersOpen {
  double Logon = 0, Activate = 0, AdviseWait = 0, Listing = 0, LongestPing = 0;
  int Pings = 0;
};

struct TManyFoldersResult {
  TManyFoldersOpen First, Again;
  double SyncWall = 0, SyncCpu = 0;
  double PaneSeconds = 0, PaneLongest = 0, OneDelivery = 0;
  int PaneDeliveries = 0, PaneFolders = 0;
  int64_t Filed = 0, Errors = 0;
};

// The store's logon and the start of its notifications, as the program's start and catalog
// open make them, with the folder pane's reads of the Inbox while the listing runs.
TManyFoldersOpen ManyFoldersOpen(const std::string& Profile) {
  TManyFoldersOpen R;
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Listed = false;
  TBenchStopwatch ListingWatch;
  TPlatMaildirNotifier::SetListingHook([&](const std::string&, size_t Done, size_t Count) {
    if (Done < Count) return;
    std::lock_guard Lock(Mutex);
    R.Listing = ListingWatch.Seconds();
    Listed = true;
    Changed.notify_all();
  });
  TBenchStopwatch Watch;
  TMdoSession& Mapi = TMdoSession::Instance();
  Mapi.Logon(Profile, false, true);
  R.Logon = Watch.Seconds();
  TMdoStore* Store = Mapi.GetStore(0);
  // The catalog's open activates its stores (their top folders' classes checked) ...
  Watch.Restart();
  Store->SetIsActive(true);
  R.Activate = Watch.Seconds();
  Store->SetStoreId(1);
  // ... and starts the store's notifications on the window's thread.
  Watch.Restart();
  ListingWatch.Restart();
  Store->CreateAdviseSink();
  if (auto Sink = Store->GetAdviseSink()) Sink->Advise();
  R.AdviseWait = Watch.Seconds();
  // Meanwhile the folder pane reads the Inbox's counts.
  for (;;) {
    {
      std::unique_lock Lock(Mutex);
      if (Changed.wait_for(Lock, std::chrono::milliseconds(10), [&] { return Listed; })) break;
    }
    TBenchStopwatch Ping;
    std::unique_ptr<TMdoFolder> Inbox(
        TMdoFolder::Read(Store, Store->FInboxEntryIdString, MdoReadFlag(mdoReadOnly)));
    R.LongestPing = std::max(R.LongestPing, Ping.Seconds());
    ++R.Pings;
  }
  TPlatMaildirNotifier::SetListingHook(nullptr);
  return R;
}

// The time the window's thread spends in each delivery of folder events: from the delivery's
// first event to its last, after the views have handled it and the event loop has laid them
// out and painted them.
class TManyFoldersPaneTimer {
 public:
  TManyFoldersPaneTimer() {
    // Registered with the router before the folder cache: the router calls the cache (and the
    // cache the views) first, then this, at each delivery's begin and end.
    FRegistration = Router->RegisterFolderEventHandler([this](TZuEvent& Event) {
      if (Event.Event == zuEventBeginUpdate) {
        FWatch.Restart();
        FIn = true;
      } else if (Event.Event == zuEventEndUpdate && FIn) {
        QApplication::processEvents();
        const double S = FWatch.Seconds();
        FSeconds += S;
        FLongest = std::max(FLongest, S);
        ++FDeliveries;
        FIn = false;
      }
    });
  }
  ~TManyFoldersPaneTimer() { Router->UnregisterEventHandler(FRegistration); }
  TManyFoldersPaneTimer(const TManyFoldersPaneTimer&) = delete;
  TManyFoldersPaneTimer& operator=(const TManyFoldersPaneTimer&) = delete;

  double FSeconds = 0, FLongest = 0;
  int FDeliveries = 0;

 private:
  TZuEventRegistration* FRegistration = nullptr;
  TBenchStopwatch FWatch;
  bool FIn = false;
};

TManyFoldersResult ManyFoldersRun(const std::string& Scratch, int Folders, int PerFolder, bool bSync,
                                  bool bPane) {
  TManyFoldersResult R;
  const fs::path Maildir = fs::path(Scratch) / ("maildir-" + std::to_string(Folders));
  const fs::path CatalogDir = fs::path(Scratch) / ("catalog-" + std::to_string(Folders));
  fs::remove_all(Maildir);
  fs::remove_all(CatalogDir);
  ManyFoldersMakeTree(Maildir, Folders, PerFolder);
  const std::string Profile = "KfManyFolders" + std::to_string(Folders);
  BenchWriteProfile(Profile, Maildir.string(), "Bench");

  TBenchClientCatalog Client(CatalogDir.string(), "ManyFolders" + std::to_string(Folders));
  TZuSession* Session = Client.Session();

  R.First = ManyFoldersOpen(Profile);
  TMdoStore* Store = TMdoSession::Instance().GetStore(0);
  std::unique_ptr<TManyFoldersPaneTimer> PaneTimer;
  std::unique_ptr<TFrameFolderTree> TreeView, ListView;
  if (bSync && bPane) {
    PaneTimer = std::make_unique<TManyFoldersPaneTimer>();
    TCltFolders::Instance().Load(Session);
    for (auto* View : {&TreeView, &ListView}) {
      *View = std::make_unique<TFrameFolderTree>(nullptr);
      (*View)->resize(320, 900);
      (*View)->Initialize(cltViewOutlook);
      (*View)->Load(zuOutlookRootFolder, 0, 0, {}, false);
      (*View)->show();
    }
    ListView->SortButtons->button(zuFolderSortAlpha)->click();
    QApplication::processEvents();
  }
  if (bSync) {
    std::vector<TSrvStoreConfig*> Stores = Client.EnableStore(*Store);
    const double CpuStart = BenchProcessCpuSeconds();
    TBenchStopwatch Watch;
    TBenchClientCatalog::RunSyncForeground(zuSyncNewCatalog, Stores, [&](TCltSyncTask* Task, TeCltSyncStatus eStatus) {
      if (eStatus == cltSyncCompleted || eStatus == cltSyncCancelled || eStatus == cltSyncFailed) {
        R.Filed = Task->FSyncContext->ItemFiledCount();
        R.Errors = Task->FSyncContext->ErrorCount;
      }
    });
    R.SyncWall = Watch.Seconds();
    R.SyncCpu = BenchProcessCpuSeconds() - CpuStart;
    TCltTaskManager::FreeSingleton();
  }
  if (PaneTimer) {
    R.PaneSeconds = PaneTimer->FSeconds;
    R.PaneLongest = PaneTimer->FLongest;
    R.PaneDeliveries = PaneTimer->FDeliveries;
    // One delivery that carries an add of as many folders again, below one open folder of the
    // shown views: what a commit of a synchronisation that mirrors folders in bulk hands over.
    TTxnFolderAdd Group;
    Group.ParentFolderCid = BuildFolderCid(zuOutlookRootFolder);
    Group.FolderName = u"Bulk";
    Group.FolderType = zuSyncUserFolder;
    Group.DuplicateTypes = {zuSyncUserFolder};
    Group.Process(Session, zuDeferredEvents);
    const int32_t GroupId = Group.Data->FolderId;
    Router->ProcessEventQueue(Session, nullptr);
    TreeView->FLogic.ExpandFolder(GroupId, true);
    QApplication::processEvents();
    char Name[32];
    for (int I = 0; I < Folders; ++I) {
      TTxnFolderAdd Add;
      Add.ParentFolderCid = BuildFolderCid(GroupId);
      std::snprintf(Name, sizeof Name, "B%06d", (I * 7919) % Folders);
      Add.FolderName = Utf8ToUtf16(Name);
      Add.FolderType = zuSyncUserFolder;
      Add.DuplicateHandling = appDuplicatesAllowed;
      Add.Process(Session, zuDeferredEvents);
    }
    PaneTimer->FLongest = 0;
    Router->ProcessEventQueue(Session, nullptr);
    R.OneDelivery = PaneTimer->FLongest;
    for (auto& View : {TreeView.get(), ListView.get()}) View->Finalize();
    TreeView.reset();
    ListView.reset();
    R.PaneFolders = int(TCltFolders::Instance().Nodes().size());
    TCltFolders::Instance().Clear();
    PaneTimer.reset();
  }
  Store->DeleteAdviseSink();
  TMdoSession::FreeSingleton();
  // Every later start of the program: the store known to its side database.
  R.Again = ManyFoldersOpen(Profile);
  TMdoSession::Instance().GetStore(0)->DeleteAdviseSink();
  TMdoSession::FreeSingleton();
  return R;
}

}  // namespace

int main(int argc, char** argv) {
  TBenchArgs Args(argc, argv);
  std::vector<int> Sizes;
  {
    std::stringstream List(Args.Option("folders", "5000,50000"));
    for (std::string Item; std::getline(List, Item, ',');)
      if (!Item.empty()) Sizes.push_back(std::max(1, std::stoi(Item)));
  }
  const int PerFolder = static_cast<int>(Args.IntOption("per-folder", 2));
  const bool bSync = !Args.Has("no-sync");
  const bool bPane = !Args.Has("no-pane");
  if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  TBenchEnv Env("manyfolders");
  Env.Keep = Args.Has("keep-env");
  PlatMapiSetLogHandler([](const std::string&) {});
  TPlatMaildirMessage::InitializeGMime();
  InitializeMdo();
  std::printf("%-8s %-32s %10s %14s\n", "folders", "phase", "seconds", "us per folder");
  for (int Folders : Sizes) {
    const TManyFoldersResult R = ManyFoldersRun(Env.Root(), Folders, PerFolder, bSync, bPane);
    auto Line = [&](const char* Phase, double Seconds) {
      std::printf("%-8d %-32s %10.3f %14.1f\n", Folders, Phase, Seconds, Seconds * 1e6 / Folders);
    };
    for (const auto& [Name, O] : {std::pair<std::string, TManyFoldersOpen>{"first", R.First}, {"again", R.Again}}) {
      Line((Name + " open: store logon").c_str(), O.Logon);
      Line((Name + " open: activation").c_str(), O.Activate);
      Line((Name + " open: advise wait").c_str(), O.AdviseWait);
      Line((Name + " open: listing (thread)").c_str(), O.Listing);
      Line((Name + " open: longest Inbox").c_str(), O.LongestPing);
    }
    if (bSync) {
      Line("first sync: wall", R.SyncWall);
      Line("first sync: cpu", R.SyncCpu);
      std::printf("%-8d first sync: %lld messages filed, %lld errors; %d and %d Inbox reads during the listings\n",
                  Folders, static_cast<long long>(R.Filed), static_cast<long long>(R.Errors), R.First.Pings,
                  R.Again.Pings);
      if (bPane) {
        Line("first sync: pane deliveries", R.PaneSeconds);
        Line("first sync: longest delivery", R.PaneLongest);
        Line("one delivery of N folder adds", R.OneDelivery);
        std::printf("%-8d first sync: %d deliveries of folder events, %d folders in the cache\n", Folders,
                    R.PaneDeliveries, R.PaneFolders);
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
