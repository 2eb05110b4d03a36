// Opening a folder in the message list and switching between two folders, against the raw
// SQLite read of the same rows. A Maildir tree of one folder of 20,000 messages
// (shared/tools/make-corpus, seed 1) and a second folder of 1,000 (seed 2) is filed into a new
// catalog in the same run (the tree's synchronisation, timed); then the message list
// (TCltSummaryTreeWidget, offscreen, 1000 x 700) is timed from the click (FolderInitialize) to
// its first painted screen:
//   open:   the 20,000-message folder into an empty list;
//   switch: from the 1,000-message folder to the 20,000-message one, and back.
// Each is the median of --runs (50). The floor is the raw read of the same rows on the same
// connection with prepared statements: the folder's shortcut rows stepped in key order, then
// the summary records of the rows on the first screen, one lookup each. Prints each time, its
// ratio to the floor (target: at most 3) and its share of the tree's synchronisation (aim: at
// most 1/1000).
//
// Run: build/bench/ListBench [--messages=20000] [--small=1000] [--runs=50] [--keep-env]
//   --catalog=DIR [--sync-seconds=S]: time the list on the catalog of an earlier run (kept with
//   --keep-env) instead of making and filing a new tree.
//   --detail: each showing's parts (rows made, first paint); --repaints=N, --inits=N: the
//   drawing alone or the small folder's rows alone, N times (profiling aids).
//   --profile-small=CTL,ACK: `perf record --control=fifo:CTL,ACK -D -1` samples only the
//   switches to the small folder (the benchmark enables and disables it around them).
// Runs offscreen unless a display is set.

#include <sqlite3.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/Ui/CltSummaryTreeUi.h"
#include "ZuC/Ui/ZuCUi.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/ZuRouter.h"
#include "bench/BenchSupport.h"

namespace {

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

// The process's CPU time (user and system), the steady figure on a shared machine.
double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

std::unique_ptr<TCltFolder> ClientFolder(TBenchCatalog& Catalog, int32_t FolderId) {
  TDbDataFolder Row;
  Row.FolderId = FolderId;
  Catalog.Run([&](void* T, void*) {
    TAppFolder::ReadPK(*static_cast<TDbTables*>(T), Row, dbNoLock, appException);
  });
  auto F = std::make_unique<TCltFolder>();
  F->FolderId = Row.FolderId;
  F->ParentFolderId = Row.ParentFolderId;
  F->FolderType = Row.FolderType;
  F->FolderName = Row.FolderName;
  F->SummarySortColumn = Row.SummarySortColumn;
  F->SummarySortDirection = Row.SummarySortDirection;
  F->VisibleShortcuts = Row.VisibleShortcuts;
  return F;
}

// Folder id -> shortcut count, by the raw table.
std::map<int32_t, int64_t> ShortcutCounts() {
  std::map<int32_t, int64_t> Counts;
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(CatalogSqlDb->DB(), "SELECT KS5_FId, COUNT(*) FROM \"KS5.dat\" GROUP BY KS5_FId", -1,
                     &S, nullptr);
  while (sqlite3_step(S) == SQLITE_ROW) Counts[sqlite3_column_int(S, 0)] = sqlite3_column_int64(S, 1);
  sqlite3_finalize(S);
  return Counts;
}

// The floor: the folder's shortcut rows in key order (every column the list's read decodes),
// then the summary records of the given messages.
class TRawRead {
 public:
  TRawRead() {
    sqlite3_prepare_v2(CatalogSqlDb->DB(),
                       "SELECT KS5_SK, KS5_MId, KS5_AId, FField FROM \"KS5.dat\" WHERE KS5_FId = ? "
                       "ORDER BY KS5_FId, KS5_SK, KS5_MId, KS5_AId",
                       -1, &FShortcuts, nullptr);
    sqlite3_prepare_v2(CatalogSqlDb->DB(),
                       "SELECT FField, VField FROM \"KSMv620.dat\" WHERE KSM_MId = ?", -1, &FSummary,
                       nullptr);
  }
  ~TRawRead() {
    sqlite3_finalize(FShortcuts);
    sqlite3_finalize(FSummary);
  }
  // Returns a checksum of what was read, so that nothing is optimised away.
  int64_t Run(int32_t FolderId, const std::vector<int32_t>& ScreenIds) {
    int64_t Sum = 0;
    sqlite3_bind_int(FShortcuts, 1, FolderId);
    while (sqlite3_step(FShortcuts) == SQLITE_ROW) {
      Sum += sqlite3_column_int64(FShortcuts, 0) + sqlite3_column_int(FShortcuts, 1) +
             sqlite3_column_int(FShortcuts, 2) + sqlite3_column_bytes(FShortcuts, 3);
    }
    sqlite3_reset(FShortcuts);
    for (int32_t Id : ScreenIds) {
      sqlite3_bind_int(FSummary, 1, Id);
      if (sqlite3_step(FSummary) == SQLITE_ROW)
        Sum += sqlite3_column_bytes(FSummary, 0) + sqlite3_column_bytes(FSummary, 1);
      sqlite3_reset(FSummary);
    }
    return Sum;
  }

 private:
  sqlite3_stmt* FShortcuts = nullptr;
  sqlite3_stmt* FSummary = nullptr;
};

// perf's control fifos (--profile-small): sampling on and off around the timed part asked for.
class TPerfControl {
 public:
  explicit TPerfControl(const std::string& Fifos) {
    const size_t Comma = Fifos.find(',');
    if (Comma == std::string::npos) return;
    FCtl = std::fopen(Fifos.substr(0, Comma).c_str(), "w");
    FAck = std::fopen(Fifos.substr(Comma + 1).c_str(), "r");
  }
  ~TPerfControl() {
    if (FCtl) std::fclose(FCtl);
    if (FAck) std::fclose(FAck);
  }
  void Send(const char* Command) {
    if (!FCtl || !FAck) return;
    std::fprintf(FCtl, "%s\n", Command);
    std::fflush(FCtl);
    char Line[16];
    if (!std::fgets(Line, sizeof Line, FAck)) FAck = nullptr;
  }

 private:
  FILE* FCtl = nullptr;
  FILE* FAck = nullptr;
};

// Counts the paint events of the widgets it watches (--detail: what one showing paints).
class TPaintCounter : public QObject {
 public:
  int Viewport = 0, ScrollBar = 0, Header = 0;
  QObject* FViewport = nullptr;
  QObject* FScrollBar = nullptr;
  QObject* FHeader = nullptr;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) {
      if (Watched == FViewport) ++Viewport;
      else if (Watched == FScrollBar) ++ScrollBar;
      else if (Watched == FHeader) ++Header;
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  TBenchArgs Args(argc, argv);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int64_t Messages = Args.IntOption("messages", 20000);
  const int64_t Small = Args.IntOption("small", 1000);
  const int Runs = static_cast<int>(Args.IntOption("runs", 50));
  TBenchEnv Env("list");
  Env.Keep = Args.Has("keep-env");
  std::string CatalogDir = Args.Option("catalog");
  double SyncSeconds = 0;
  int QtArgc = 1;
  char* QtArgv[] = {argv[0], nullptr};
  if (CatalogDir.empty()) {
    const std::string Maildir = Env.Root() + "/Maildir";
    const std::string SmallDir = Env.Root() + "/Small";
    CatalogDir = Env.Root() + "/Catalog";
    if (!BenchMakeCorpus(Maildir, Messages, 1, 1) || !BenchMakeCorpus(SmallDir, Small, 2, 1)) {
      std::fprintf(stderr, "make-corpus failed\n");
      return 1;
    }
    // The small tree becomes the Maildir++ subfolder ".Small" of the large one.
    std::filesystem::create_directories(Maildir + "/.Small");
    for (const char* Sub : {"cur", "new", "tmp"}) {
      std::filesystem::create_directories(SmallDir + "/" + Sub);
      std::filesystem::rename(SmallDir + "/" + Sub, Maildir + "/.Small/" + Sub);
    }
    // The tree's synchronisation: every message read and filed into a new catalog.
    TBenchStopwatch SyncClock;
    const TBenchFilingResult Filing = BenchFileMaildir(Maildir, CatalogDir);
    SyncSeconds = SyncClock.Seconds();
    std::printf("synchronisation: %lld messages in %d folders filed in %.2f s (read %.2f s, filing %.2f s)\n",
                static_cast<long long>(Filing.Filed), Filing.Folders, SyncSeconds, Filing.ReadSeconds,
                Filing.FileSeconds);
  } else {
    // A catalog of an earlier run (--keep-env): its synchronisation time is given, if at all.
    SyncSeconds = std::atof(Args.Option("sync-seconds", "0").c_str());
  }
  QApplication App(QtArgc, QtArgv);

  InitializeZuConfiguration();
  TBenchCatalog Catalog(CatalogDir);
  ReadSession = MainSession = static_cast<TZuSession*>(Catalog.Session());
  InitializeZuCUi();

  int32_t BigId = 0, SmallId = 0;
  for (const auto& [Folder, Count] : ShortcutCounts()) {
    if (Count == Messages) BigId = Folder;
    else if (Count == Small) SmallId = Folder;
  }
  if (!BigId || !SmallId) {
    std::fprintf(stderr, "the two folders of %lld and %lld messages were not found\n",
                 static_cast<long long>(Messages), static_cast<long long>(Small));
    return 1;
  }
  std::unique_ptr<TCltFolder> Big = ClientFolder(Catalog, BigId);
  std::unique_ptr<TCltFolder> Little = ClientFolder(Catalog, SmallId);

  auto Widget = std::make_unique<TCltSummaryTreeWidget>();
  TCltSummaryTreeWidget& W = *Widget;
  W.resize(1000, 700);
  W.show();
  QApplication::processEvents();

  // Click to first screen: the folder shown and the list painted once.
  const bool bDebug = Args.Has("detail");
  TPaintCounter Paints;
  if (bDebug) {
    Paints.FViewport = W.viewport();
    Paints.FScrollBar = W.verticalScrollBar();
    Paints.FHeader = W.header()->viewport();
    for (QObject* O : {Paints.FViewport, Paints.FScrollBar, Paints.FHeader}) O->installEventFilter(&Paints);
  }
  double LastRowsMade = 0;  // of the last showing: the rows made, before the paint
  double LastCpu = 0, LastRowsCpu = 0;  // its CPU time, and that of the rows made
  auto Show = [&](TCltFolder* F) {
    Paints.Viewport = Paints.ScrollBar = Paints.Header = 0;
    const double Cpu0 = CpuSeconds();
    TBenchStopwatch Clock;
    W.Tree().FolderInitialize(F);
    const double Init = Clock.Seconds();
    const double Cpu1 = CpuSeconds();
    // The first paint: the view's update requests of the new rows, coalesced as in the program.
    QApplication::processEvents();
    const double Total = Clock.Seconds();
    LastCpu = CpuSeconds() - Cpu0;
    LastRowsCpu = Cpu1 - Cpu0;
    LastRowsMade = Init;
    if (bDebug) {
      const int ViewportPaints = Paints.Viewport, ScrollBarPaints = Paints.ScrollBar, HeaderPaints = Paints.Header;
      // What the showing left for later (painted after the first screen).
      QApplication::processEvents();
      std::printf("  left for later: viewport %d, scroll bar %d, header %d; range %d\n",
                  Paints.Viewport - ViewportPaints, Paints.ScrollBar - ScrollBarPaints, Paints.Header - HeaderPaints,
                  W.verticalScrollBar()->maximum());
      TBenchStopwatch Again;
      W.viewport()->repaint();
      std::printf("  %d rows: rows made %.2f ms, first paint %.2f ms (a second paint %.2f ms); painted: "
                  "viewport %d, scroll bar %d, header %d\n",
                  F ? F->VisibleShortcuts : 0, Init * 1000, (Total - Init) * 1000, Again.Seconds() * 1000,
                  ViewportPaints, ScrollBarPaints, HeaderPaints);
    }
    return Total;
  };
  // The rows on the first screen (their summaries are the floor's second part).
  auto ScreenIds = [&]() {
    std::vector<int32_t> Ids;
    const int Height = W.viewport()->height();
    for (int Y = 0; Y < Height; Y += std::max(1, W.LineHeight() / 2)) {
      const TCltSummaryNode* N = W.Model().NodeOf(W.indexAt(QPoint(4, Y)));
      if (N && (Ids.empty() || Ids.back() != N->Data.MessageId)) Ids.push_back(N->Data.MessageId);
    }
    return Ids;
  };

  if (const int64_t Repaints = Args.IntOption("repaints", 0)) {
    // Profiling aid: the drawing alone, the rows already read.
    Show(Little.get());
    TBenchStopwatch Clock;
    for (int64_t I = 0; I < Repaints; ++I) W.viewport()->repaint();
    std::printf("%lld repaints: %.3f ms each\n", static_cast<long long>(Repaints),
                Clock.Seconds() * 1000 / static_cast<double>(Repaints));
    return 0;
  }
  if (const int64_t Inits = Args.IntOption("inits", 0)) {
    // Profiling aid: showing the small folder without painting (after the large one, with
    // --after-big).
    TBenchStopwatch Clock;
    double InSmall = 0;
    for (int64_t I = 0; I < Inits; ++I) {
      if (Args.Has("after-big")) {
        W.Tree().FolderInitialize(Big.get());
        Clock.Restart();
      }
      W.Tree().FolderInitialize(Little.get());
      InSmall += Clock.Seconds();
    }
    if (Args.Has("after-big")) std::printf("small folder after the large: %.3f ms each\n", InSmall * 1000 / Inits);
    std::printf("%lld folder inits: %.3f ms each\n", static_cast<long long>(Inits),
                Clock.Seconds() * 1000 / static_cast<double>(Inits));
    return 0;
  }
  Show(Big.get());  // warm-up
  const std::vector<int32_t> BigScreen = ScreenIds();
  size_t BigSummaries = 0;
  for (const auto& N : W.Tree().Rows()) BigSummaries += N->Data.Summary != nullptr;
  Show(Little.get());
  const std::vector<int32_t> SmallScreen = ScreenIds();
  size_t SmallSummaries = 0;
  for (const auto& N : W.Tree().Rows()) SmallSummaries += N->Data.Summary != nullptr;

  std::vector<double> Open, ToBig, ToSmall, RawBig, RawSmall, OpenRows, ToBigRows, ToSmallRows;
  // The same in CPU time.
  std::vector<double> OpenCpu, ToBigCpu, ToSmallCpu, RawBigCpu, RawSmallCpu, OpenRowsCpu, ToBigRowsCpu,
      ToSmallRowsCpu;
  TRawRead Raw;
  TPerfControl Perf(Args.Option("profile-small"));
  int64_t Check = 0;
  for (int I = 0; I < Runs; ++I) {
    TBenchStopwatch ClearClock;
    W.Tree().FolderInitialize(nullptr);
    QApplication::processEvents();
    if (bDebug) std::printf("  emptied in %.2f ms\n", ClearClock.Seconds() * 1000);
    Open.push_back(Show(Big.get()));
    OpenRows.push_back(LastRowsMade);
    OpenCpu.push_back(LastCpu);
    OpenRowsCpu.push_back(LastRowsCpu);
    Perf.Send("enable");
    ToSmall.push_back(Show(Little.get()));
    Perf.Send("disable");
    ToSmallRows.push_back(LastRowsMade);
    ToSmallCpu.push_back(LastCpu);
    ToSmallRowsCpu.push_back(LastRowsCpu);
    ToBig.push_back(Show(Big.get()));
    ToBigRows.push_back(LastRowsMade);
    ToBigCpu.push_back(LastCpu);
    ToBigRowsCpu.push_back(LastRowsCpu);
    Show(Little.get());
    double Cpu = CpuSeconds();
    TBenchStopwatch Clock;
    Check += Raw.Run(BigId, BigScreen);
    RawBig.push_back(Clock.Seconds());
    RawBigCpu.push_back(CpuSeconds() - Cpu);
    Cpu = CpuSeconds();
    Clock.Restart();
    Check += Raw.Run(SmallId, SmallScreen);
    RawSmall.push_back(Clock.Seconds());
    RawSmallCpu.push_back(CpuSeconds() - Cpu);
  }
  const double MOpen = Median(Open), MToBig = Median(ToBig), MToSmall = Median(ToSmall);
  const double MRawBig = Median(RawBig), MRawSmall = Median(RawSmall);
  std::printf("first screen: %zu rows (summaries read by the list: %zu of the large folder, %zu of the small); "
              "checksum %lld\n",
              BigScreen.size(), BigSummaries, SmallSummaries, static_cast<long long>(Check));
  std::printf("%-34s %10s %10s %8s %14s\n", "median of runs (ms)", "list", "raw SQL", "ratio",
              "share of sync");
  auto Line = [&](const char* Name, double T, double Floor) {
    std::printf("%-34s %10.2f %10.2f %7.2fx %13.5f%%  %s\n", Name, T * 1000, Floor * 1000,
                Floor > 0 ? T / Floor : 0, SyncSeconds > 0 ? 100 * T / SyncSeconds : 0.0,
                Floor > 0 && T / Floor <= 3 ? "ok" : "OVER 3x");
  };
  Line("open 20,000-message folder", MOpen, MRawBig);
  Line("switch to the 20,000 folder", MToBig, MRawBig);
  Line("switch to the 1,000 folder", MToSmall, MRawSmall);
  std::printf("of which the rows made before the first paint (reads, grouping, sort, model):\n");
  Line("  open 20,000-message folder", Median(OpenRows), MRawBig);
  Line("  switch to the 20,000 folder", Median(ToBigRows), MRawBig);
  Line("  switch to the 1,000 folder", Median(ToSmallRows), MRawSmall);
  const double CRawBig = Median(RawBigCpu), CRawSmall = Median(RawSmallCpu);
  std::printf("the same in CPU time (user + system, steadier on a shared machine):\n");
  Line("open 20,000-message folder", Median(OpenCpu), CRawBig);
  Line("switch to the 20,000 folder", Median(ToBigCpu), CRawBig);
  Line("switch to the 1,000 folder", Median(ToSmallCpu), CRawSmall);
  Line("  rows made: open 20,000", Median(OpenRowsCpu), CRawBig);
  Line("  rows made: switch to 20,000", Median(ToBigRowsCpu), CRawBig);
  Line("  rows made: switch to 1,000", Median(ToSmallRowsCpu), CRawSmall);
  std::printf("runs: %d; share aim <= 0.1%% of the synchronisation (%.2f s)\n", Runs, SyncSeconds);

  Widget.reset();
  ReadSession = MainSession = nullptr;
  return 0;
}
