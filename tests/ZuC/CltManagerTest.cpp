/*
 * Drives the client manager through start-up and shut-down on a scratch catalog and a temporary
 * Maildir, with hooks in place of Outlook, the splash, the wizard and the notices.
 * Initialize_FormCreate comes first, then Initialize_FormShow, which logs on and leaves the rest
 * to a timer; Initialize_FormShowTimer opens the catalog and clears bKEPStartingUp. Shut-down runs
 * Terminate_FormClose, Terminate_FormDestroy and FreeSingleton in that order. Manager, session and
 * catalog are process-wide, so whatever one test or case leaves behind would be seen by the next.
 */
#include "ZuC/CltManager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoSession.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Zu/ZuRunParameters.h"
#include "tests/ZuC/CltCatalogFixture.h"

namespace fs = std::filesystem;

namespace {

// Notes the calls made on the main window in their order; the tests expect the list to stay empty,
// meaning the window was left alone.
class TRecordingForm : public ICltMainForm {
 public:
  void HideForm() override { Calls.push_back("Hide"); }
  void ShowForm() override { Calls.push_back("Show"); }
  void MinimizeApplication() override { Calls.push_back("Minimize"); }
  void CloseForm() override { Calls.push_back("Close"); }
  std::vector<std::string> Calls;
};

// The start-up and shut-down on a scratch catalog and a Maildir profile of its own.
class CltManagerTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    TCltCatalogFixture::SetUp();
    // The catalog object is the manager's to make.
    FCatalog.reset();
    const fs::path Maildir = KfTestEnv::MakeTempDir("maildir");
    // These three subfolders are what makes a directory a Maildir.
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Maildir / Sub);
    if (const char* Old = std::getenv("MAILDIR")) FOldMaildir = Old;
    setenv("MAILDIR", Maildir.c_str(), 1);
    TCltManager::ResetRegistrations();
    TCltManager::SetClosedPause([] {});
    // ServeUntilStarted waits for this flag to fall, so it has to be up before a start-up begins.
    bKEPStartingUp = true;
  }
  void TearDown() override {
    // A test that runs the whole shut-down has freed the manager already.
    if (TCltManager::Exists()) TCltManager::FreeSingleton();
    // After a full shut-down the pointer is null and the delete does nothing; otherwise it removes
    // the catalog a test left behind.
    delete Catalog;
    TCltManager::ResetRegistrations();
    TMdoAddressBook::FreeSingleton();
    TMdoSession::FreeSingleton();
    DestroyOutlookConfig();
    FinalizeZuRunParameters();
    // An empty saved value stands for a variable that was not set, which is removed again and not
    // left as an empty string.
    if (FOldMaildir.empty())
      unsetenv("MAILDIR");
    else
      setenv("MAILDIR", FOldMaildir.c_str(), 1);
    TCltCatalogFixture::TearDown();
  }

  // Runs the main-thread queue until the start-up has completed (the 10 ms timer is a post).
  bool ServeUntilStarted() {
    // The limit ends a start-up that hangs; it says nothing about how long one should take.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bKEPStartingUp) {
      if (std::chrono::steady_clock::now() > Limit) return false;
      // When nothing was waiting in the queue, the thread gives way to others before it asks
      // again.
      if (TLumMainThread::Drain() == 0) std::this_thread::yield();
    }
    return true;
  }

  std::string LogText(const char* File) {
    return ReadFile(TLumEnvironment::Instance().FLogDataPath + "/" + File);
  }

  // The manager gets a pointer to this member, so TearDown frees the manager before the fixture is
  // destroyed.
  TRecordingForm FForm;
  std::string FOldMaildir;
};

}  // namespace

TEST_F(CltManagerTest, StartUpOpensTheCatalogAndShutDownClosesEverything) {
  TLumDialogScript Script;
  InitializeZuRunParameters(std::vector<std::string>{"KepFind", "-o", C_ScratchCatalogName});
  std::vector<std::string> Order;
  TrCltOutlookHooks Outlook;
  Outlook.Open = [&] { Order.push_back("Outlook open"); };
  Outlook.WaitForOpenCompletion = [&] { Order.push_back("Outlook wait"); };
  Outlook.Close = [&] { Order.push_back("Outlook close"); };
  Outlook.Terminate = [&] { Order.push_back("Outlook terminate"); };
  TCltManager::SetOutlookHooks(Outlook);
  TCltManager::SetMapiEventThreadHooks([&] { Order.push_back("MAPI events start"); },
                                       [&] { Order.push_back("MAPI events terminate"); });

  // Read before the start, because the check further down compares with this value plus one,
  // whatever the count was.
  const int32_t iLaunches = Configuration->OptionsLaunchCount().AsInteger();
  TCltManager& Manager = TCltManager::Instance();
  Manager.Initialize_FormCreate(&FForm);
  ASSERT_NO_THROW(Manager.Initialize_FormShow()) << LogText("Startup.log");
  Manager.StartMapiEventThread();
  ASSERT_NE(Catalog, nullptr);
  EXPECT_TRUE(TMdoSession::Exists()) << "logged on";
  EXPECT_NE(OutlookConfig, nullptr);
  EXPECT_TRUE(bKEPStartingUp) << "the rest runs from the start-up timer";

  ASSERT_TRUE(ServeUntilStarted());
  EXPECT_EQ(Catalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(Catalog->CatalogName(), C_ScratchCatalogName);
  const std::string Startup = LogText("Startup.log");
  for (const char* Line : {"Enter CreateMapiSession", "Exit CreateSession", "Enter TimerStartupTimer",
                           "Finalizing Startup; pragma sync/lock/journal/foreign_keys: ",
                           "Startup completed"})
    EXPECT_NE(Startup.find(Line), std::string::npos) << Line;
  EXPECT_EQ(Configuration->OptionsLaunchCount().AsInteger(), iLaunches + 1);

  // Closing the form closes the catalog but keeps the object, whose state can still be read here.
  // The pointer is null only after the destroy step and the release of the manager.
  EXPECT_TRUE(Manager.Terminate_FormClose());
  EXPECT_EQ(Catalog->OpenState(), zuCatalogClosed);
  Manager.Terminate_FormDestroy();
  TCltManager::FreeSingleton();

  EXPECT_EQ(Catalog, nullptr);
  EXPECT_FALSE(TMdoSession::Exists());
  EXPECT_EQ(OutlookConfig, nullptr);
  EXPECT_EQ(CatalogSqlDb, nullptr);
  EXPECT_TRUE(OpenFilesIn(FFolder).empty());
  // The event thread comes first because StartMapiEventThread was called before the queue was
  // served, and Outlook is opened while the queue runs. On the way down Outlook is closed, then
  // the event thread ends, and Outlook is terminated last.
  EXPECT_EQ(Order, (std::vector<std::string>{"MAPI events start", "Outlook open", "Outlook wait",
                                             "Outlook close", "MAPI events terminate",
                                             "Outlook terminate"}));
  const std::string Shutdown = LogText("Shutdown.log");
  for (const char* Line : {"Enter FormClose", "--> Closing catalog", "Exit FormClose",
                           "Enter FormDestroy", "Exit FormDestroy"})
    EXPECT_NE(Shutdown.find(Line), std::string::npos) << Line;
  EXPECT_TRUE(FForm.Calls.empty());
}

TEST_F(CltManagerTest, TheTimerChoosesWhetherAndWhichCatalogToOpen) {
  struct Case {
    std::vector<std::string> Args;
    bool bShift;
    int32_t iOpenOnStartup;
    bool bOpened;
    bool bWizard;
    const char* Why;
  };
  // Each later row changes one thing against the first: Shift is held, the option is 0, or no
  // catalog is named. Only the missing name leads to the wizard; the other two leave the catalog
  // closed without asking.
  const Case Cases[] = {
      {{"KepFind", "-o", C_ScratchCatalogName}, false, 1, true, false, "the command line's catalog"},
      {{"KepFind", "-o", C_ScratchCatalogName}, true, 1, false, false, "Shift held: none opened"},
      {{"KepFind", "-o", C_ScratchCatalogName}, false, 0, false, false, "the option is off"},
      {{"KepFind"}, false, 1, false, true, "no catalog known: the new-catalog wizard"},
  };
  for (const Case& C : Cases) {
    InitializeZuRunParameters(C.Args);
    Configuration->OptionsOpenCatalogOnStartup().SetAsInteger(C.iOpenOnStartup);
    Configuration->Write();
    // This hook and the wizard's capture variables of the current pass by reference, so every pass
    // sets them anew before the manager can call them.
    TCltManager::SetShiftOnlyQuery([&] { return C.bShift; });
    bool bWizard = false;
    TCltManager::SetNewCatalogWizard([&] { bWizard = true; });
    // The constructor sets the global Catalog, so its result is not kept. Later cases use the same
    // object again.
    if (!Catalog) new TCltCatalog;
    bKEPStartingUp = true;

    // The timer's step is called directly, so the cases need neither a logon nor a served queue.
    TCltManager::Instance().Initialize_FormShowTimer();

    EXPECT_EQ(Catalog->OpenState() == zuCatalogOpen, C.bOpened) << C.Why;
    EXPECT_EQ(bWizard, C.bWizard) << C.Why;
    EXPECT_FALSE(bKEPStartingUp) << C.Why;
    // The first case leaves the catalog open, and the second would then fail its check that none
    // was opened.
    Catalog->Close(cltCloseCatalog);
  }
}

TEST_F(CltManagerTest, TheLaunchCounterWrapsFrom2000To1001) {
  struct Case {
    int32_t Before, After;
    bool bNotice;
  };
  // The notice appears from the third launch on. After 2000 the count goes back to 1001 and not to
  // 1, so it stays above the first two launches and the notice still comes.
  const Case Cases[] = {{0, 1, false}, {1, 2, false}, {2, 3, true}, {1999, 2000, true},
                        {2000, 1001, true}};
  InitializeZuRunParameters(std::vector<std::string>{"KepFind"});
  new TCltCatalog;
  for (const Case& C : Cases) {
    bool bNotice = false;
    TCltManager::SetStartOutlookFirstNotice([&] { bNotice = true; });
    Configuration->OptionsLaunchCount().SetAsInteger(C.Before);
    Configuration->Write();
    TCltManager::Instance().Initialize_FormShowTimer();
    EXPECT_EQ(Configuration->OptionsLaunchCount().AsInteger(), C.After) << C.Before;
    EXPECT_EQ(bNotice, C.bNotice) << C.Before;
  }
}

TEST_F(CltManagerTest, AFailedOpenAtStartUpLeavesTheProgramUpWithoutACatalog) {
  TLumDialogScript Script;
  // Registered, but its folder holds nothing.
  TZuCatalogRegistry::Instance().RegisterCatalog("Gone", KfTestEnv::MakeTempDir("gone").string());
  InitializeZuRunParameters(std::vector<std::string>{"KepFind", "-o", "Gone"});
  new TCltCatalog;
  TCltManager::Instance().Initialize_FormCreate(&FForm);
  // The failed open must not leave this call as an exception: it ends in one message box, a closed
  // catalog and a finished start-up.
  TCltManager::Instance().Initialize_FormShowTimer();
  EXPECT_EQ(Catalog->OpenState(), zuCatalogClosed);
  EXPECT_FALSE(bKEPStartingUp) << "start-up completes all the same";
  EXPECT_TRUE(FForm.Calls.empty()) << "the main window stays";
  ASSERT_EQ(Script.Messages().size(), 1u);
  EXPECT_NE(Script.Messages()[0].Request.Message.find("not found"), std::string::npos);
}

// A first start whose profile cannot be made in the settings folder (read-only, or a full
// disk) ends with MAPI's "MAPILogon failed", and the box says why and where, not only
// Error.log. Root writes into a read-only folder, so that case needs an ordinary account; the
// full disk (a limit on the size of the files this process writes, which binds root too, set
// while the main session logs on) holds for anyone.
TEST_F(CltManagerTest, AFirstStartThatCannotMakeItsProfileSaysWhyAndWhere) {
  struct TCase {
    const char* What;
    bool bReadOnly;      // else the disk is full
    const char* Reason;  // the system's words
  };
  const TCase Cases[] = {{"a read-only settings folder", true, "Permission denied"},
                         {"a full settings disk", false, "File too large"}};
  const std::string Folder = TPlatMapiProfile::ProfilesFolder();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    // Passes over this case alone; GTEST_SKIP would leave the whole test and with it the full-disk
    // case, which root can run.
    if (C.bReadOnly && ::geteuid() == 0) {
      std::cout << "[ SKIPPED ] " << C.What << ": root writes into a read-only folder\n";
      continue;
    }
    ASSERT_FALSE(fs::exists(TPlatMapiProfile::ProfileFileName("Default"))) << "a first start";
    fs::create_directories(Folder);
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // created in it.
    if (C.bReadOnly) fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec);
    TLumDialogScript Script;
    rlimit Old{};
    getrlimit(RLIMIT_FSIZE, &Old);
    // A write beyond the size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with EFBIG, whose text is "File too large".
    auto* OldSignal = signal(SIGXFSZ, SIG_IGN);
    TrCltSplashHooks Splash;
    // The state text is shown as the main session opens, so this hook runs just before the logon.
    // A limit set earlier would also hit files written before that point.
    Splash.State = [&](const std::string&) {
      if (C.bReadOnly) return;
      rlimit Full = Old;
      // Only the soft limit drops to 0. The hard limit stays, so the process may raise the soft
      // one again without privileges.
      Full.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &Full);
    };
    // The splash closes however the show step ends, so the limit is lifted even when the logon
    // throws.
    Splash.Close = [&] { setrlimit(RLIMIT_FSIZE, &Old); };
    TCltManager::SetSplashHooks(Splash);
    InitializeZuRunParameters(std::vector<std::string>{"KepFind"});
    TCltManager::Instance().Initialize_FormCreate(&FForm);
    EXPECT_THROW(TCltManager::Instance().Initialize_FormShow(), EAbort) << "the start ends";
    // Repeated here in case the splash was never closed: a limit left at 0 would make later file
    // writes in this process fail.
    setrlimit(RLIMIT_FSIZE, &Old);
    signal(SIGXFSZ, OldSignal);
    // The full-disk case uses the same folder and must be able to write there, so that only the
    // size limit makes it fail.
    fs::permissions(Folder, fs::perms::owner_all);

    ASSERT_EQ(Script.Exceptions().size(), 1u);
    const std::string Shown = Script.Exceptions()[0].Request.Message;
    // Only the reason differs between the cases; the other three parts must appear in both.
    for (const std::string& Part : {std::string("MAPILogon failed"), "Cannot make the default profile in the folder \"" + Folder + "\"",
                                    std::string(C.Reason), std::string("MAPI error 80040111-E02")})
      EXPECT_NE(Shown.find(Part), std::string::npos) << Part << " in:\n" << Shown;
    // A partly made profile must not stay behind, or the next start would no longer count as a
    // first one.
    EXPECT_FALSE(fs::exists(TPlatMapiProfile::ProfileFileName("Default")));

    // TearDown runs once for the whole test, so each case takes down its own manager, session and
    // catalog, and the next one makes new ones.
    TCltManager::FreeSingleton();
    TMdoAddressBook::FreeSingleton();
    TMdoSession::FreeSingleton();
    DestroyOutlookConfig();
    delete Catalog;
    FinalizeZuRunParameters();
  }
}

TEST_F(CltManagerTest, SendLogsEndsTheStartUpAfterSendingThem) {
  InitializeZuRunParameters(std::vector<std::string>{"KepFind", "-sendlogs"});
  bool bSent = false;
  TCltManager::SetSendLogs([&] { bSent = true; });
  TCltManager::Instance().Initialize_FormCreate(&FForm);
  // The step sends the logs and leaves with EAbort before the logon and before the timer is
  // posted, which the checks below confirm.
  EXPECT_THROW(TCltManager::Instance().Initialize_FormShow(), EAbort);
  EXPECT_TRUE(bSent);
  EXPECT_FALSE(TMdoSession::Exists()) << "no logon";
  EXPECT_EQ(TLumMainThread::PendingCount(), 0u) << "no start-up timer";
}

TEST_F(CltManagerTest, TheSplashStandsWhileTheShowStepRunsAndGoesHoweverItEnds) {
  struct Case {
    std::vector<std::string> Args;
    bool bAborts;
    std::vector<std::string> Seen;
    const char* Why;
  };
  // In the second case the step throws before any session opens, so there is no state text, yet
  // "close" must still come last.
  const Case Cases[] = {
      {{"KepFind", "-o", C_ScratchCatalogName}, false,
       {"show", "state Opening main session...", "close"}, "a start that logs on"},
      {{"KepFind", "-sendlogs"}, true, {"show", "send logs", "close"}, "a start that ends in the step"},
  };
  for (const Case& C : Cases) {
    std::vector<std::string> Seen;
    TCltManager::SetSplashHooks({[&] { Seen.push_back("show"); },
                                 [&](const std::string& Text) { Seen.push_back("state " + Text); },
                                 [&] { Seen.push_back("close"); }});
    TCltManager::SetSendLogs([&] { Seen.push_back("send logs"); });
    InitializeZuRunParameters(C.Args);
    TCltManager::Instance().Initialize_FormCreate(&FForm);
    if (C.bAborts)
      EXPECT_THROW(TCltManager::Instance().Initialize_FormShow(), EAbort) << C.Why;
    else
      EXPECT_NO_THROW(TCltManager::Instance().Initialize_FormShow()) << C.Why;
    EXPECT_EQ(Seen, C.Seen) << C.Why;
    // The next case starts afresh.
    TCltManager::FreeSingleton();
    TMdoAddressBook::FreeSingleton();
    TMdoSession::FreeSingleton();
    DestroyOutlookConfig();
    delete Catalog;
    FinalizeZuRunParameters();
  }
}
