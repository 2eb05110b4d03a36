/*
 * Opens and closes catalogs under normal, refused, busy and locked conditions, then checks the
 * process-wide state that each attempt leaves. A test calls Open on the fixture's FCatalog, reads
 * the outcome from OpenState and the global session pointers, and compares it with what the
 * fixture's recorders (FEvents, FSync, FTitles, FStatus, FWebTaskTime) gathered on the way. A
 * TLumDialogScript has to exist before the Open whose warnings it is to hold. Hooks on TCltCatalog
 * replace the clock, the closing wait, the rebuild, and the open and flock of the lock file, so
 * twenty-second waits and rare system errors can be produced at once.
 */
#include "ZuC/CltCatalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Lum/LumRegistryDamage.h"
#include "Platform/PlatRegistry.h"

#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltCatalogFixture.h"

// POSIX leaves this declaration to the program. TOtherLockHolder passes it to posix_spawnp so that
// the child gets this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {
class CltCatalogTest : public TCltCatalogFixture {};
}  // namespace

// Checks the whole result of an ordinary open in one place, so that a start-up step that is
// dropped or moved shows here first. The later tests look only at the parts they change.
TEST_F(CltCatalogTest, OpenConnectsTheSessionsLoadsTheFoldersAndStartsTheWork) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);

  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(FCatalog->CatalogPath(), FFolder.string());
  EXPECT_EQ(FCatalog->CatalogPathBackup(), FFolder.string() + "/Backup");
  EXPECT_EQ(FCatalog->FormatApplicationTitle(), C_ScratchCatalogTitle);
  EXPECT_EQ(FCatalog->GetCatalogDrive(), '/');
  ASSERT_NE(CatalogSqlDb, nullptr);

  // The five sessions must be five different objects. The inner loop compares each one with those
  // before it, which makes ten pairs.
  const std::vector<TZuSession*> Sessions = {MainSession, ReadSession, EventSession, TaskSession,
                                             TimerEventSession};
  for (size_t i = 0; i < Sessions.size(); ++i) {
    ASSERT_NE(Sessions[i], nullptr) << "session " << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(Sessions[i], Sessions[j]) << i << " and " << j;
  }
  EXPECT_GT(TCltFolders::Instance().NodeCount(), 0u) << "the folder cache is loaded";
  EXPECT_EQ(TCltFolders::Instance().FSession, ReadSession);
  EXPECT_NE(TimerEventThread(), nullptr) << "the timer-event thread runs";
  EXPECT_TRUE(TCltTaskManager::Instance().Enabled());
  EXPECT_NE(TCltTaskManager::Instance().FindQueuedTask(TCltWordIndexTask::C_TaskName), nullptr)
      << "the next word-index run is scheduled";

  // The order matters as well as the content: the subscription on the event session comes before
  // the events are enabled.
  EXPECT_EQ(FEvents.Calls, (std::vector<std::string>{"Subscribe", "Enable"}));
  EXPECT_EQ(FEvents.Subscribed, EventSession);
  EXPECT_EQ(FSync.Background, std::vector<TeZuSyncType>{zuSyncFast});
  // Times are counted in days, so the difference from 46000.0 times 86400 gives seconds: the fast
  // synchronisation is set for 10 s after that time and the web task for 11 s. A double near 46000
  // is exact to under a microsecond of a day count, so the tolerance of one millisecond is ample.
  EXPECT_NEAR((FSync.BackgroundTime - 46000.0) * 86400.0, 10.0, 1e-3);
  EXPECT_NEAR((FWebTaskTime - 46000.0) * 86400.0, 11.0, 1e-3);

  // Two entries are the least that can hold both the "[Opening]" title and the final one. The
  // checks on front and back leave room for further titles between them.
  ASSERT_GE(FTitles.size(), 2u);
  EXPECT_EQ(FTitles[0], std::string(C_ScratchCatalogTitle) + " [Opening]");
  EXPECT_EQ(FTitles.back(), C_ScratchCatalogTitle);
  EXPECT_EQ(FStatus.front(), "Opening \"Test Catalog\"");
  EXPECT_EQ(FStatus.back(), "<closed>");
  EXPECT_TRUE(Configuration->UIStateAborted().AsBoolean()) << "an open catalog marks the run";
  EXPECT_EQ(GetMessageNotePath(), FFolder.string() + "/Notes");
  // This lock, named after the title, is what makes a second instance refuse the same catalog;
  // ACatalogOpenInAnotherInstanceIsNotOpenedTwice takes it from the other side.
  EXPECT_TRUE(TPlatNamedLock::IsHeldByAnyone(TCltCatalog::TitleLockName(C_ScratchCatalogTitle)));
  EXPECT_TRUE(Script.Messages().empty());
}

// Puts a running worker in the way of Close and uses the Done flag to prove that Close did not
// return before the worker had finished.
TEST_F(CltCatalogTest, CloseWaitsForTheThreadsAndLeavesNothingOpen) {
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);

  // A task whose worker runs until it is cancelled: closing must wait for it to end.
  class TLongTask : public TCltTask {
   public:
    // Both references point at locals of the test, not at members, because the task deletes itself
    // and the test still needs the flag and the thread afterwards.
    TLongTask(std::atomic<bool>& Done, std::thread& Worker) : FDone(Done), FWorker(Worker) {
      FName = "Long task";
      FCanCancel = true;
    }
    void Run() override {
      // Done is captured as a reference to the test's own flag, while FStop is read through this
      // and so is valid only until the delete below.
      FWorker = std::thread([this, &Done = FDone] {
        while (!FStop) std::this_thread::yield();
        // The flag is set before TaskCompleted. In the other order Close could see the task as
        // ended and return while Done was still false, and the test would fail by chance.
        Done = true;
        TCltTaskManager::Instance().TaskCompleted(this);
        // This has to be the last statement, since nothing of the task may be touched after it.
        // The std::thread object lives in the test, so deleting the task does not destroy a thread
        // that is still running.
        delete this;
      });
    }
    // Cancel only asks; the worker sees the flag in its loop and ends by itself, which is why
    // Close has something to wait for.
    void Cancel() override { FStop = true; }
    std::atomic<bool> FStop{false};
    std::atomic<bool>& FDone;
    std::thread& FWorker;
  };
  std::atomic<bool> Done{false};
  std::thread Worker;
  TCltTaskManager::Instance().QueueTask(new TLongTask(Done, Worker), false);
  TCltTaskManager::Instance().RunNextTask();
  ASSERT_NE(TCltTaskManager::Instance().ActiveTask(), nullptr);

  FCatalog->Close(cltCloseCatalog);
  EXPECT_TRUE(Done) << "Close returned before the task's worker ended";
  // Done says that the worker is past its loop, not that the thread has ended. Destroying a
  // std::thread that is still joinable would terminate the process.
  if (Worker.joinable()) Worker.join();

  ExpectClosedAndNothingLeft();
  EXPECT_EQ(FEvents.Calls,
            (std::vector<std::string>{"Subscribe", "Enable", "Disable", "Unsubscribe"}));
  EXPECT_FALSE(TCltTaskManager::Instance().Enabled());
  EXPECT_THROW(GetMessageNotePath(), ELumException) << "no catalog folder once closed";
  const std::string Trace = ReadFile(TLumEnvironment::Instance().FLogDataPath + "/Shutdown.log");
  EXPECT_NE(Trace.find("Initiate CloseCatalog"), std::string::npos);
  EXPECT_NE(Trace.find("Exit DestroyViews"), std::string::npos);
}

TEST_F(CltCatalogTest, OpenCloseOpenAndReopeningTheOpenCatalog) {
  const fs::path Other = MakeCatalog("Other");
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  FCatalog->Close(cltCloseCatalog);
  ExpectClosedAndNothingLeft();

  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  // The node count is kept to compare after the reopen. An equal count shows that the folder cache
  // was loaded afresh and not added to what the first open had loaded.
  const size_t Nodes = TCltFolders::Instance().NodeCount();
  EXPECT_GT(Nodes, 0u);

  // Opening the catalog that is open closes it and opens it again.
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(TCltFolders::Instance().NodeCount(), Nodes);
  EXPECT_NE(MainSession, nullptr);

  // A second catalog replaces the first.
  FCatalog->Open("Other", cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(FCatalog->CatalogPath(), Other.string());
  // Replacing a catalog must also give up the first one's title lock, or other instances would go
  // on seeing it as open.
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone(TCltCatalog::TitleLockName(C_ScratchCatalogTitle)));

  FCatalog->Close(cltCloseCatalog);
  ExpectClosedAndNothingLeft();
}

// Covers two catalogs that are registered but incomplete. The refusal has to come as one warning
// and not as an exception, with no session or configuration object left behind.
TEST_F(CltCatalogTest, ARefusedOpenWarnsAndLeavesTheCatalogClosed) {
  // The name is registered, but the folder behind it is empty, so the open gets past the registry
  // and fails for want of a configuration.
  const fs::path Empty = KfTestEnv::MakeTempDir("empty");
  TZuCatalogRegistry::Instance().RegisterCatalog("No Config", Empty.string());
  const fs::path NoDb = MakeCatalog("No Database", false);

  struct Case {
    std::string Name;
    std::string Expected;
    std::string Why;
  };
  const Case Cases[] = {
      {"No Config", "<B>Catalog 'No Config' not found.</B>", "no CatalogConfig.xml"},
      {"No Database", "<B>Catalog 'No Database' has missing files.</B>", "configuration only"},
  };
  for (const Case& C : Cases) {
    TLumDialogScript Script;
    EXPECT_NO_THROW(FCatalog->Open(C.Name, cltOpenExistingCatalog)) << C.Why;
    EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed) << C.Why;
    EXPECT_EQ(MainSession, nullptr) << C.Why;
    EXPECT_EQ(TSrvCatalogConfig::Instance(), nullptr) << C.Why;
    const auto Messages = Script.Messages();
    ASSERT_EQ(Messages.size(), 1u) << C.Why;
    // rfind with position 0 can match only at the start of the text, so this tests a prefix and
    // leaves the rest of the message free to change. The other message checks work the same way.
    EXPECT_EQ(Messages[0].Request.Message.rfind(C.Expected, 0), 0u)
        << C.Why << ": " << Messages[0].Request.Message;
    EXPECT_EQ(FStatus.back(), "<closed>") << C.Why;
  }
  EXPECT_EQ(FTitles.back(), "KEP Vaziz Izovuv");
}

// This process plays the other instance too, by taking the lock under the name that Open derives
// from the title. The refusal must come before a session or the database is set up.
TEST_F(CltCatalogTest, ACatalogOpenInAnotherInstanceIsNotOpenedTwice) {
  // The other instance's title lock, as its main window would show "Test Catalog - ...".
  TPlatNamedLock Other(TCltCatalog::TitleLockName(C_ScratchCatalogTitle));
  ASSERT_TRUE(Other.Acquire(0));
  TLumDialogScript Script;

  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);

  EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
  EXPECT_EQ(MainSession, nullptr);
  EXPECT_EQ(CatalogSqlDb, nullptr);
  const auto Messages = Script.Messages();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Request.Message.rfind(
                "<B>Catalog already open in another copy of KEP Vazo.</B>", 0),
            0u)
      << Messages[0].Request.Message;
  // The lock is released by hand, not by its destructor, because the second Open below needs it
  // free.
  Other.Release();

  // Once the other instance has closed it, this one opens it.
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  FCatalog->Close(cltCloseCatalog);
}

// Runs the three open modes over the same catalog. Only the first starts background work by
// itself; the other two wait for StartEventsAndTasks.
TEST_F(CltCatalogTest, OnlyAnExistingCatalogStartsItsSynchronisationAtOpen) {
  struct Case {
    TeCltCatalogOpenMode Mode;
    bool bStarted;
    const char* Why;
  };
  const Case Cases[] = {
      {cltOpenExistingCatalog, true, "existing catalog"},
      {cltOpenNewCatalog, false, "new catalog: its first synchronisation starts the work"},
      {cltOpenCatalogForRebuild, false, "rebuild: likewise"},
  };
  for (const Case& C : Cases) {
    // The recorders add up over the opens, so they are emptied for each case; otherwise the counts
    // of one mode would be mixed with those of the last.
    FEvents.Calls.clear();
    FSync.Background.clear();
    FWebTaskTime = 0;
    FCatalog->Open(C_ScratchCatalogName, C.Mode);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen) << C.Why;
    // Two calls are "Subscribe" and "Enable"; one is "Subscribe" alone. The subscription is
    // therefore made in each mode, and only the enabling is put off.
    EXPECT_EQ(FEvents.Calls.size(), C.bStarted ? 2u : 1u) << C.Why;
    EXPECT_EQ(FSync.Background.size(), C.bStarted ? 1u : 0u) << C.Why;
    EXPECT_EQ(FWebTaskTime != 0, C.bStarted) << C.Why;
    EXPECT_EQ(TimerEventThread() != nullptr, C.bStarted) << C.Why;

    // What a finished first synchronisation does: notifications, word index, timer events;
    // no synchronisation and no update check.
    if (!C.bStarted) {
      FCatalog->StartEventsAndTasks();
      EXPECT_EQ(FEvents.Calls.back(), "Enable") << C.Why;
      EXPECT_TRUE(FSync.Background.empty()) << C.Why;
      EXPECT_EQ(FWebTaskTime, 0) << C.Why;
      EXPECT_NE(TimerEventThread(), nullptr) << C.Why;
    }
    FCatalog->Close(cltCloseCatalog);
    ExpectClosedAndNothingLeft();
  }
}

TEST_F(CltCatalogTest, SyncOnStartupOffQueuesNoSynchronisation) {
  Configuration->OptionsSyncOnStartup().SetAsBoolean(false);
  Configuration->Write();
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  EXPECT_TRUE(FSync.Background.empty());
  EXPECT_TRUE(FSync.Foreground.empty());
  FCatalog->Close(cltCloseCatalog);

  // The option has to be on again for the second half, so that the empty background list there
  // comes from the upgrade flag and not from the option.
  Configuration->OptionsSyncOnStartup().SetAsBoolean(true);
  Configuration->Write();
  // With this flag set, the usual fast background run is replaced by a full one in the foreground,
  // not added to it.
  Configuration->FFirstUpgradeToVersion620 = true;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  EXPECT_EQ(FSync.Foreground, std::vector<TeZuSyncType>{zuSyncFull})
      << "the first start after the upgrade synchronises fully in the foreground";
  EXPECT_TRUE(FSync.Background.empty());
  FCatalog->Close(cltCloseCatalog);
  Configuration->FFirstUpgradeToVersion620 = false;
}

TEST_F(CltCatalogTest, OpeningForARebuildRaisesAnOldConfigurationVersion) {
  {
    // The version is lowered through a separate copy saved to disk while the catalog is closed, so
    // the open finds 4 in the file. The block ends the copy's life before Open runs.
    auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
    Config->Load();
    Config->FCatalogVersion = 4;
    Config->Save();
  }
  FCatalog->Open(C_ScratchCatalogName, cltOpenCatalogForRebuild);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  FCatalog->Close(cltCloseCatalog);
  // A fresh copy is loaded from the folder, which shows that the raised version was saved and not
  // merely changed in memory.
  auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Config->Load();
  EXPECT_EQ(Config->FCatalogVersion, 8);
}

// Holds the events busy for good and checks that Close gives up on them after twenty seconds, logs
// what it was waiting for, and still leaves the catalog closed.
TEST_F(CltCatalogTest, AThreadThatStaysBusyIsForcedDownAfterTwentySeconds) {
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  // The timer thread gets its first round done beforehand, so that the pretended event thread is
  // what holds up the close and the logged status reads 100.
  WaitForTheFirstTimerRound();
  // The event thread never becomes idle; each re-check is a quarter of a second later.
  FEvents.Busy = true;
  double Clock = 46000.0;
  int Waits = 0;
  TCltCatalog::SetClock([&] { return Clock; });
  // No real time passes: each wait moves the clock on by its milliseconds divided by the 86400000
  // in a day. Steps of 250 ms reach twenty seconds after 80 waits. The check below allows one more
  // or less, since the sum of fractions may fall just short of or just past the limit.
  TCltCatalog::SetCloseWait([&](int32_t Ms) {
    ++Waits;
    Clock += Ms / 86400000.0;
  });

  FCatalog->Close(cltCloseCatalog);

  EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
  EXPECT_NEAR(Waits, 80, 1) << "twenty seconds of quarter-second re-checks";
  const std::string Trace = ReadFile(TLumEnvironment::Instance().FLogDataPath + "/Shutdown.log");
  EXPECT_NE(Trace.find("--> MAPI event busy since"), std::string::npos);
  EXPECT_NE(Trace.find("(Read item)"), std::string::npos);
  EXPECT_NE(Trace.find("--> Forced shutdown of event processing"), std::string::npos);
  const std::string ErrorLog = ReadFile(TLumEnvironment::Instance().FErrorLog);
  EXPECT_NE(ErrorLog.find("Forced shutdown of event processing (status=100)"), std::string::npos)
      << ErrorLog;
  FEvents.Busy = false;
  ExpectClosedAndNothingLeft();
}

// The counterpart for tasks: the worker ignores the close, so the wait has to run out. Here the
// logged status is 001, where busy events gave 100.
TEST_F(CltCatalogTest, ATaskThatIgnoresItsCancelIsAbandonedAfterTwentySeconds) {
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  WaitForTheFirstTimerRound();
  // A worker that goes on until the test lets it end, whatever the close asks.
  class TStubbornTask : public TCltTask {
   public:
    TStubbornTask(std::atomic<bool>& Release, std::thread& Worker)
        : FRelease(Release), FWorker(Worker) {
      FName = "Stubborn task";
    }
    void Run() override {
      // The worker reads FRelease through this, so the task object must outlive the loop. Only the
      // worker deletes it, even after Close has given the task up.
      FWorker = std::thread([this] {
        while (!FRelease) std::this_thread::yield();
        TCltTaskManager::Instance().TaskCompleted(this);
        delete this;
      });
    }
    std::atomic<bool>& FRelease;
    std::thread& FWorker;
  };
  std::atomic<bool> Release{false};
  std::thread Worker;
  TCltTaskManager::Instance().QueueTask(new TStubbornTask(Release, Worker), false);
  TCltTaskManager::Instance().RunNextTask();
  ASSERT_NE(TCltTaskManager::Instance().ActiveTask(), nullptr);
  double Clock = 46000.0;
  TCltCatalog::SetClock([&] { return Clock; });
  TCltCatalog::SetCloseWait([&](int32_t Ms) { Clock += Ms / 86400000.0; });

  FCatalog->Close(cltCloseCatalog);

  EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
  // Only the state and the main session are checked, not the full ExpectClosedAndNothingLeft, as
  // the abandoned worker is still running at this point.
  EXPECT_EQ(MainSession, nullptr);
  const std::string Trace = ReadFile(TLumEnvironment::Instance().FLogDataPath + "/Shutdown.log");
  EXPECT_NE(Trace.find("--> Tasks are active"), std::string::npos);
  const std::string ErrorLog = ReadFile(TLumEnvironment::Instance().FErrorLog);
  EXPECT_NE(ErrorLog.find("Forced shutdown of event processing (status=001)"), std::string::npos)
      << ErrorLog;
  // The worker is let go only after Close has returned, so its TaskCompleted reaches the manager
  // for a task already abandoned. The join keeps Release and Worker alive until the thread has
  // used them.
  Release = true;
  Worker.join();
}

TEST_F(CltCatalogTest, AMigratedMarkerIsDeletedAndStartsAFullRebuild) {
  std::vector<std::string> Rebuilt;
  // The hook stands in for the rebuild and notes just the name, so the test sees that a rebuild
  // was asked for without running one.
  TCltCatalog::SetRebuildHook(
      [&](const std::string& sName, bool, bool) { Rebuilt.push_back(sName); });
  std::ofstream(FFolder / TCltCatalog::C_MigratedMarkerFile) << "BtrieveCatalog migrated\n";

  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);

  EXPECT_FALSE(fs::exists(FFolder / TCltCatalog::C_MigratedMarkerFile));
  EXPECT_EQ(Rebuilt, std::vector<std::string>{C_ScratchCatalogName});
  FCatalog->Close(cltCloseCatalog);
}

// A store of the catalog that cannot be opened is named twice in the HTML warning: by the
// catalog's name for it and in the store's own error. Both are text: a store named
// "<img src=...>" would otherwise be markup that the message box draws and loads.
TEST_F(CltCatalogTest, AStoreThatIsNotAvailableIsNamedAsTextInTheWarning) {
  // The name holds each character that HTML gives a meaning to here: angle brackets, quotes and an
  // ampersand. Shown has each of them escaped once; a second pass would turn "&lt;" into
  // "&amp;lt;" and fail the comparison.
  const std::string Name = "<img src=\"/tmp/canary.png\"> & <b>Gone</b>";
  const std::string Shown = "&lt;img src=&quot;/tmp/canary.png&quot;&gt; &amp; &lt;b&gt;Gone&lt;/b&gt;";
  // The profile's one store points into a new, empty folder at a Maildir that does not exist. The
  // logon still lists the store, but marks it as not available.
  WriteMapiTestProfile("Unavailable", {{(KfTestEnv::MakeTempDir("gone") / "NoSuchMaildir").string(), Name, true}});
  TMdoSession& Session = TMdoSession::Instance();
  Session.Logon("Unavailable", false, true);
  ASSERT_EQ(Session.GetStoreCount(), 1);
  ASSERT_FALSE(Session.GetStore(0)->FIsAvailable);
  {
    // The store is entered in the catalog's configuration as enabled and saved before the open, so
    // that Open has to try it.
    auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
    TSrvStoreConfig* Store = Config->CreateStore(0);
    Store->SetFromMdoStore(*Session.GetStore(0));
    Store->FStoreState = srvStoreEnabled;
    Config->Save();
  }
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  const auto Messages = Script.Messages();
  ASSERT_EQ(Messages.size(), 1u);
  const std::string& Text = Messages[0].Request.Message;
  EXPECT_EQ(Text.rfind("<B>The message store '" + Shown + "' is not available.</B><BR><BR>Unable to open message store " +
                           Shown + ".",
                       0),
            0u)
      << Text;
  EXPECT_EQ(Text.find("<img"), std::string::npos) << Text;
  // The search is case-sensitive, so the warning's own "<B>" does not count, while a "<b>" could
  // come only from the unescaped store name.
  EXPECT_EQ(Text.find("<b>"), std::string::npos) << Text;
  FCatalog->Close(cltCloseCatalog);
  // The test logged on with a profile of its own, so that session is dropped, and only after the
  // catalog has been closed.
  TMdoSession::FreeSingleton();
}

// ---- The catalog folder's lock: a catalog whose lock another program has counts as open in
// that program; a lock that cannot be had for another reason refuses the open with that reason.

namespace {



// These are the openings of the warnings, compared as prefixes. The first is also the default Lead
// of a Case row, so rows for a lock held elsewhere need not name it.
constexpr char C_LockAlreadyOpen[] = "<B>Catalog already open in another copy of KEP Vazo.</B>";
constexpr char C_LockNotTaken[] = "<B>The catalog cannot be opened: its lock cannot be taken.</B>";
constexpr char C_LockOthers[] =
    "<B>The catalog cannot be opened: its lock file belongs to another account.</B>";
constexpr uid_t C_OtherAccount = 65534;  // nobody

// True when another open file description holds the lock on File.
bool LockIsHeldElsewhere(const fs::path& File) {
  // Opened without O_CREAT, so a probe never makes the lock file itself; a missing file simply
  // counts as not held.
  const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  // LOCK_NB makes flock answer at once, and only EWOULDBLOCK means that someone has the lock. If
  // the probe gets the lock, closing the descriptor gives it back. As flock belongs to the open
  // file description, a lock held by this same process is seen too.
  const bool bHeld = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(Fd);
  return bHeld;
}

// Another program holding the catalog's lock: flock(1) keeps the lock while its cat reads the
// pipe, and both end when the pipe closes.
class TOtherLockHolder {
 public:
  // Returns once the child is seen to hold the lock, or after a minute without success. Callers
  // therefore check Pid and LockIsHeldElsewhere before relying on it.
  explicit TOtherLockHolder(const fs::path& File) {
    int Pipe[2];
    // Close-on-exec matters for the write end: if the child inherited it, cat would never see the
    // end of the pipe and the destructor would wait for ever.
    if (::pipe2(Pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    std::string Flock = "flock", Exclusive = "-x", Name = File.string(), Cat = "cat";
    char* Argv[] = {Flock.data(), Exclusive.data(), Name.data(), Cat.data(), nullptr};
    // posix_spawnp returns its error instead of setting errno, and FPid is not to be relied on
    // after a failure, so it is set to -1 by hand.
    if (posix_spawnp(&FPid, "flock", &Actions, nullptr, Argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[0]);
    FWrite = Pipe[1];
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The spawn returns before flock has run, hence the polling. The file may not exist yet
    // either, as flock creates it. A probe can hold the lock for a moment, which does no harm
    // because flock is started without its no-wait option.
    while (FPid > 0 && !LockIsHeldElsewhere(File) && std::chrono::steady_clock::now() < Limit)
      std::this_thread::yield();
  }
  ~TOtherLockHolder() {
    // The pipe must be closed before the wait: its end lets cat finish, and flock with it. The
    // other way round, waitpid would never return.
    if (FWrite >= 0) ::close(FWrite);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FWrite = -1;
};

class CltCatalogLockTest : public TCltCatalogFixture {
 protected:
  fs::path LockFile() const { return FFolder / TCltCatalog::C_CatalogLockFile; }

  // What root cannot be refused by the file's mode: another account's lock file, open for
  // reading (Readable) or not at all; or a folder where no file can be made.
  static std::function<int(const char*, int, mode_t)> RefuseOpen(int Error, bool bReadable) {
    // Builds a replacement for open. With bReadable, only a plain read without O_CREAT gets
    // through to the real call: O_RDWR with O_CREAT fails with Error, O_RDONLY succeeds if the
    // file is there. Without bReadable every open fails.
    return [Error, bReadable](const char* Path, int Flags, mode_t Mode) {
      // O_RDONLY is zero and cannot be tested as a bit, so the access mode is masked out and
      // compared.
      if (!(bReadable && (Flags & O_ACCMODE) == O_RDONLY && !(Flags & O_CREAT))) {
        errno = Error;
        return -1;
      }
      return ::open(Path, Flags, Mode);
    };
  }

  // A lock file left by another account.
  void PlantOthersLockFile() {
    std::ofstream(LockFile()).close();
    // Giving a file to another account needs root's rights, so the rows that plant such a file
    // fail here without them.
    ASSERT_EQ(::chown(LockFile().c_str(), C_OtherAccount, C_OtherAccount), 0);
    ::chmod(LockFile().c_str(), 0600);
  }
};

// Each row sets up one state of the lock file, opens the catalog and checks either a silent open
// or one warning with the right lead and detail.
TEST_F(CltCatalogLockTest, AnOpenGoesOnOnlyWhenTheLockIsHadOrNoProgramCanHoldIt) {
  struct Case {
    const char* Why;
    std::function<void()> Prepare;
    // Null leaves the real open in use; the same holds for Lock and flock.
    std::function<int(const char*, int, mode_t)> Open;
    bool bHeldByOther;
    bool bOpens;
    std::string Detail;  // what the warning says after its lead
    std::string Lead = C_LockAlreadyOpen;
    std::function<int(int, int)> Lock = nullptr;
  };
  const std::string File = LockFile().string();
  // A file system whose locks fail (a network share without a lock service, a read-only
  // mount, a broken disk) answers flock so.
  auto FailLock = [](int Error) {
    // Behaves as a failing flock does: errno is set and -1 returned, whatever the descriptor and
    // operation.
    return [Error](int, int) {
      errno = Error;
      return -1;
    };
  };
  // An account without a passwd entry gives null, and the expected text then has no name in
  // brackets. The name is copied at once, because getpwuid returns storage that a later call may
  // overwrite.
  const passwd* Pw = ::getpwuid(C_OtherAccount);
  const std::string Account = Pw ? std::string(" (") + Pw->pw_name + ")" : std::string();
  // Three rows open: the free lock, the readable file that nobody holds, and the last. The last
  // differs from the row that "cannot even be looked at" only in bReadable. There the read is
  // refused with EACCES and so is the open; here the read reaches the real folder and finds no
  // file, so no program can be holding one.
  const Case Cases[] = {
      {"free", [] {}, nullptr, false, true, ""},
      {"held by another program", [] {}, nullptr, true, false, ""},
      {"another account's lock file, unopenable (EACCES)", [&] { PlantOthersLockFile(); },
       RefuseOpen(EACCES, false), false, false,
       "<BR><BR>The catalog's lock file " + File + " belongs to another account" + Account +
           ", so",
       C_LockOthers},
      {"another account's lock file, unopenable (EPERM)", [&] { PlantOthersLockFile(); },
       RefuseOpen(EPERM, false), false, false,
       "<BR><BR>The catalog's lock file " + File + " belongs to another account" + Account,
       C_LockOthers},
      {"a lock file that cannot even be looked at (a folder not to be entered)", [] {},
       RefuseOpen(EACCES, false), false, false,
       "<BR><BR>The catalog's lock file " + File + " cannot be used (Permission denied)",
       C_LockNotTaken},
      {"another account's lock file open for reading", [&] { PlantOthersLockFile(); },
       RefuseOpen(EACCES, true), false, true, ""},
      {"another account's program holds its readable lock file", [&] { PlantOthersLockFile(); },
       RefuseOpen(EACCES, true), true, false, ""},
      {"a folder in the lock file's place", [&] { fs::create_directory(LockFile()); }, nullptr,
       false, false,
       "<BR><BR>The catalog's lock file " + File + " cannot be used (Is a directory)",
       C_LockNotTaken},
      {"a file system without locks (ENOLCK)", [] {}, nullptr, false, false, "",
       "<B>The file system cannot lock files in the catalog folder " + FFolder.string() +
           ".</B><BR><BR>KEP Vazo locks a file in the catalog folder while the catalog is open",
       FailLock(ENOLCK)},
      {"a lock refused for another reason (EIO)", [] {}, nullptr, false, false,
       "<BR><BR>The catalog's lock file " + File + " cannot be used (Input/output error)",
       C_LockNotTaken, FailLock(EIO)},
      {"no lock file, and none can be made in the folder", [] {}, RefuseOpen(EACCES, true), false,
       true, ""},
  };
  for (const Case& C : Cases) {
    std::error_code Ec;
    // Clears what the row before left, including the empty folder put in the lock file's place.
    // The error code form keeps a failed removal from throwing.
    fs::remove(LockFile(), Ec);
    C.Prepare();
    // The holder lives in the loop body, so its child still has the lock during all the checks and
    // is ended before the next row.
    std::optional<TOtherLockHolder> Other;
    if (C.bHeldByOther) {
      Other.emplace(LockFile());
      ASSERT_GT(Other->Pid(), 0) << C.Why;
      ASSERT_TRUE(LockIsHeldElsewhere(LockFile())) << C.Why;
    }
    TCltCatalog::SetLockFileOpen(C.Open);
    TCltCatalog::SetLockFileLock(C.Lock);
    TLumDialogScript Script;

    FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);

    const auto Messages = Script.Messages();
    if (C.bOpens) {
      EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen) << C.Why;
      // The streamed text is evaluated only when the check fails, so Messages[0] is not touched
      // while the list is empty.
      EXPECT_TRUE(Messages.empty()) << C.Why << ": " << Messages[0].Request.Message;
      FCatalog->Close(cltCloseCatalog);
    } else {
      EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed) << C.Why;
      EXPECT_EQ(CatalogSqlDb, nullptr) << C.Why;
      ASSERT_EQ(Messages.size(), 1u) << C.Why;
      const std::string& Text = Messages[0].Request.Message;
      EXPECT_EQ(Text.rfind(C.Lead, 0), 0u) << C.Why << ": " << Text;
      // A refusal for another reason must not send the user looking for a second copy of the
      // program.
      if (C.Lead != C_LockAlreadyOpen) {
        EXPECT_EQ(Text.find("already open"), std::string::npos) << C.Why << ": " << Text;
      }
      const size_t Detail = Text.find("<BR><BR>The catalog's lock file");
      // An empty Detail demands that the paragraph on the lock file be absent altogether, not
      // merely that it goes unchecked.
      if (C.Detail.empty()) {
        EXPECT_EQ(Detail, std::string::npos) << C.Why << ": " << Text;
      } else {
        EXPECT_EQ(Text.find(C.Detail), Detail) << C.Why << ": " << Text;
      }
    }
    // The hooks are static, so they are taken back for each row before the next one sets its own.
    TCltCatalog::SetLockFileOpen(nullptr);
    TCltCatalog::SetLockFileLock(nullptr);
    // Where a holder was started, its child still has the lock, so this check counts only for the
    // rows without one.
    EXPECT_FALSE(LockIsHeldElsewhere(LockFile()) && !Other) << "the lock is given back: " << C.Why;
  }
}

// A catalog folder that is not there is a catalog that does not exist: told as such, not as a
// catalog open elsewhere.
TEST_F(CltCatalogLockTest, AMissingFolderIsToldAsACatalogNotFound) {
  // Only the parent folder is made. The last check of the test makes sure that Open did not create
  // the missing folder in order to put its lock file there.
  const fs::path Gone = KfTestEnv::MakeTempDir("gone") / "Catalog";
  TZuCatalogRegistry::Instance().RegisterCatalog("Gone", Gone.string());
  TLumDialogScript Script;

  FCatalog->Open("Gone", cltOpenExistingCatalog);

  EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
  const auto Messages = Script.Messages();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Request.Message.rfind("<B>Catalog 'Gone' not found.</B>", 0), 0u)
      << Messages[0].Request.Message;
  EXPECT_FALSE(fs::exists(Gone));
}

}  // namespace

// ---- Settings that cannot be saved (a read-only settings folder, a full disk) never keep the
// catalog closed: the open and the close go on with the settings in memory, told once.

namespace {



class CltCatalogSettingsTest : public TCltCatalogFixture {
 protected:
  void TearDown() override {
    // The handler is static and would otherwise stay in place for the tests that follow.
    TPlatRegistry::SetUnsavedHandler({});
    TCltCatalogFixture::TearDown();
  }
};

TEST_F(CltCatalogSettingsTest, SettingsThatCannotBeSavedLeaveTheCatalogToOpenAndClose) {
  LumKeepUnsavedSettings();
  // The settings file stays as it is, whoever runs the test: its writer's lock cannot be made.
  const std::string File = TPlatRegistry::RootFileName(prrCurrentUser);
  const std::string Before = KfReadFile(File);
  // A folder in the place of the writer's lock file stops even root, whom a read-only mode would
  // not. An existing lock file has to go first, since create_directory does not replace it.
  fs::remove(File + ".lock");
  fs::create_directory(File + ".lock");
  TPlatRegistry::ResetCache();
  const std::string ErrorLog = TLumEnvironment::Instance().FErrorLog;
  // The log may already hold entries, so its size is noted and only the text after it is searched
  // later. A log that does not exist yet counts as length 0.
  const size_t LogBefore = fs::exists(ErrorLog) ? KfReadFile(ErrorLog).size() : 0;
  TLumDialogScript Script;

  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  // Work posted to the main thread is run after the open and again after the close, so that a
  // warning from either is in Script before the messages are counted.
  TLumMainThread::Drain();

  EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_NE(MainSession, nullptr);
  EXPECT_TRUE(Configuration->UIStateAborted().AsBoolean()) << "the open's mark, in memory";
  FCatalog->Close(cltCloseCatalog);
  TLumMainThread::Drain();
  ExpectClosedAndNothingLeft();

  const auto Messages = Script.Messages();
  ASSERT_EQ(Messages.size(), 1u) << "told once, for the open and the close together";
  EXPECT_EQ(Messages[0].Request.Kind, mtWarning);
  EXPECT_EQ(Messages[0].Request.Message.rfind("The settings file \"" + File + "\" cannot be saved (", 0),
            0u)
      << Messages[0].Request.Message;
  const std::string Log = KfReadFile(ErrorLog).substr(LogBefore);
  const size_t Logged = Log.find("cannot be saved");
  EXPECT_NE(Logged, std::string::npos) << Log;
  // Searching on from just past the first hit shows that the failure was logged once, not once for
  // each attempt to save.
  EXPECT_EQ(Log.find("cannot be saved", Logged + 1), std::string::npos) << Log;
  EXPECT_EQ(KfReadFile(File), Before) << "nothing was written";
}

}  // namespace
