#pragma once
// A registered scratch catalog and the client's catalog object, with recording doubles of the
// neighbours that open and close drive. Every singleton and registration is reset around each
// test; the test thread is the main thread (it drains the main-thread queue by hand).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumMainThread.h"
#include "Platform/PlatNamedLock.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltQuickFile.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltTimerEvents.h"
#include "ZuC/CltWordIndex.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Support/KfTestEnv.h"


inline constexpr char C_ScratchCatalogName[] = "Test Catalog";
inline constexpr char C_ScratchCatalogTitle[] = "Test Catalog - KEP Vaziz Izovuv";

// The store-notification processing as the catalog drives it: every call is recorded.
class TRecordingStoreEvents : public ICltCatalogStoreEvents {
 public:
  void Subscribe(TZuSession* Session) override {
    Calls.push_back("Subscribe");
    Subscribed = Session;
  }
  void Unsubscribe() override { Calls.push_back("Unsubscribe"); }
  void Enable() override { Calls.push_back("Enable"); }
  void Disable() override { Calls.push_back("Disable"); }
  bool IsBusy() override { return Busy; }
  double BusySince() override { return 45000.5; }
  std::string LastAction() override { return "Read item"; }

  std::vector<std::string> Calls;
  TZuSession* Subscribed = nullptr;
  bool Busy = false;
};

class TRecordingSync : public ICltCatalogSync {
 public:
  void QueueSyncForeground(TeZuSyncType eSyncType) override { Foreground.push_back(eSyncType); }
  void QueueSyncBackground(TeZuSyncType eSyncType, double Time) override {
    Background.push_back(eSyncType);
    BackgroundTime = Time;
  }
  std::vector<TeZuSyncType> Foreground, Background;
  double BackgroundTime = 0;
};

// The paths of this process's open files that lie in the folder.
inline std::vector<std::string> OpenFilesIn(const std::filesystem::path& Folder) {
  std::vector<std::string> Found;
  const std::string Prefix = std::filesystem::weakly_canonical(Folder).string() + "/";
  std::error_code Ec;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd", Ec)) {
    std::error_code LinkEc;
    const std::filesystem::path Target = std::filesystem::read_symlink(Entry.path(), LinkEc);
    if (!LinkEc && Target.string().rfind(Prefix, 0) == 0) Found.push_back(Target.string());
  }
  return Found;
}

inline std::string ReadFile(const std::filesystem::path& File) {
  std::ifstream In(File);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

class TCltCatalogFixture : public testing::Test {
 protected:
  void SetUp() override {
    SqlMigratedTable = true;
    ActiveBtrieveDLL = false;
    SqlMigrationChecked = false;
    bSqlTxnIsManaged = false;
    TLumMainThread::Initialize();
    // Main-thread work asked for on a worker (events delivered to the windows) fails the test;
    // the handler stays for the tests after this one.
    TLumMainThread::SetWrongThreadHandler([](const std::string& sWhat) { ADD_FAILURE() << sWhat; });
    InitializeZuGlobal();
    InitializeZuConfiguration();
    InitializeZuSSrv();
    InitializeZuW();
    InitializeZuC();
    TCltCatalog::ResetRegistrations();
    TCltCatalog::SetStoreEvents(&FEvents);
    TCltCatalog::SetSync(&FSync);
    TCltCatalog::SetTitleHook([this](const std::string& T) { FTitles.push_back(T); });
    TCltCatalog::SetStatusWindowHooks([this](const std::string& T) { FStatus.push_back(T); },
                                      [this] { FStatus.push_back("<closed>"); });
    TCltCatalog::SetWebTaskScheduler([this](double T) { FWebTaskTime = T; });
    TCltTaskManager::SetClock([] { return 46000.0; });
    FFolder = MakeCatalog(C_ScratchCatalogName);
    FCatalog = std::make_unique<TCltCatalog>();
  }

  void TearDown() override {
    FCatalog.reset();
    TCltCatalog::ResetRegistrations();
    TerminateTimerEvents();
    TCltWordIndexTask::WaitForWorker();
    TCltTaskManager::FreeSingleton();
    TCltTaskManager::SetClock(nullptr);
    TCltQuickFile::FreeSingleton();
    TCltFolders::FreeSingleton();
    FinalizeZuC();
    FinalizeZuSSrv();
    if (CatalogSqlDb) CloseCatalogSqlDb();
    TSrvCatalogConfig::FreeSingleton();
    TSrvCatalogState::FreeSingleton();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    TLumMainThread::Finalize();
  }

  // A registered catalog with its configuration and database, closed again.
  static std::filesystem::path MakeCatalog(const std::string& sName, bool bWithDatabase = true) {
    const std::filesystem::path Folder = KfTestEnv::MakeTempDir("catalog");
    {
      auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
      Config->FCatalogName = std::u16string(sName.begin(), sName.end());
      Config->Save();
    }
    if (bWithDatabase) {
      TZuRouter Opener;
      Opener.OpenCatalog(Folder.string());
      Opener.CloseCatalog();
    }
    TZuCatalogRegistry::Instance().RegisterCatalog(sName, Folder.string());
    return Folder;
  }

  // The timer-event thread runs one round as soon as the catalog opens. Tests that close
  // with a stand-in clock, where twenty seconds pass at once, wait for that round first:
  // on a loaded machine it may otherwise still run and count as a busy thread.
  void WaitForTheFirstTimerRound() {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(TimerEventThread() && TimerEventThread()->FRounds >= 1 && !AreTimerEventsBusy())) {
      ASSERT_LT(std::chrono::steady_clock::now(), Limit) << "the timer round never ended";
      TLumMainThread::Drain();
      std::this_thread::yield();
    }
  }

  void ExpectClosedAndNothingLeft() {
    EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
    EXPECT_TRUE(FCatalog->CatalogName().empty());
    EXPECT_EQ(MainSession, nullptr);
    EXPECT_EQ(ReadSession, nullptr);
    EXPECT_EQ(EventSession, nullptr);
    EXPECT_EQ(TaskSession, nullptr);
    EXPECT_EQ(TimerEventSession, nullptr);
    EXPECT_EQ(CatalogSqlDb, nullptr) << "the database is closed";
    EXPECT_EQ(Router->FServer, nullptr);
    EXPECT_EQ(TSrvCatalogConfig::Instance(), nullptr);
    EXPECT_EQ(TimerEventThread(), nullptr) << "the timer-event thread was joined";
    EXPECT_EQ(TCltFolders::Instance().NodeCount(), 0u);
    EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone(TCltCatalog::TitleLockName(C_ScratchCatalogTitle)));
    EXPECT_TRUE(OpenFilesIn(FFolder).empty())
        << "still open: " << (OpenFilesIn(FFolder).empty() ? "" : OpenFilesIn(FFolder)[0]);
    EXPECT_FALSE(Configuration->UIStateAborted().AsBoolean());
    EXPECT_EQ(FCatalog->FormatApplicationTitle(), "KEP Vaziz Izovuv");
  }

  TRecordingStoreEvents FEvents;
  TRecordingSync FSync;
  std::vector<std::string> FTitles, FStatus;
  double FWebTaskTime = 0;
  std::filesystem::path FFolder;
  std::unique_ptr<TCltCatalog> FCatalog;
};

