// A catalog creation killed part way (SIGKILL in a child process, at a point the child's own
// hook chooses), then opened as the program's start-up opens it: the open must say that the
// creation's synchronisation did not finish and finish it in the foreground, so that the
// catalog ends as complete as one whose creation was never interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/PlatRegistry.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltSyncStores.h"
#include "ZuS/Startup/DbStartup.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltCatalogFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char C_Profile[] = "Creation";
constexpr char C_Notice[] =
    "<B>Synchronization not finished</B><BR><BR>Catalog synchronization did not finish.<BR><BR>"
    "KEP Vazo will not work properly until the synchronize is completed.";

// Where a child process kills itself: at a step point of the database's creation, or at the
// Nth item a synchronisation looks up.
struct TKillPoint {
  const char* StepPoint = nullptr;
  int LookUp = 0;
};

// The mail files of the shared "default" corpus, in name order.
std::vector<fs::path> CorpusMessages() {
  std::vector<fs::path> Out;
  for (const auto& E : fs::recursive_directory_iterator(fs::path(KEPFIND_CORPORA) / "default")) {
    const std::string Parent = E.path().parent_path().filename().string();
    if (E.is_regular_file() && (Parent == "cur" || Parent == "new")) Out.push_back(E.path());
  }
  std::sort(Out.begin(), Out.end());
  return Out;
}

int64_t Number(const fs::path& Db, const std::string& Sql) {
  sqlite3* Handle = nullptr;
  int64_t Result = -1;
  if (sqlite3_open_v2(Db.c_str(), &Handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(Handle, Sql.c_str(), -1, &Statement, nullptr) == SQLITE_OK &&
        sqlite3_step(Statement) == SQLITE_ROW)
      Result = sqlite3_column_int64(Statement, 0);
    sqlite3_finalize(Statement);
  }
  sqlite3_close(Handle);
  return Result;
}

// What a catalog holds: every message of each store once, and the catalog's folders.
struct TCatalogCounts {
  int64_t StoreA = -1, DistinctA = -1, StoreB = -1, DistinctB = -1, Folders = -1;
  bool operator==(const TCatalogCounts&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TCatalogCounts& C) {
  return Out << "store A " << C.StoreA << " (" << C.DistinctA << " distinct), store B " << C.StoreB << " ("
             << C.DistinctB << " distinct), folders " << C.Folders;
}

TCatalogCounts CountsOf(const fs::path& Folder) {
  const fs::path Db = Folder / "Catalog.db";
  TCatalogCounts C;
  C.StoreA = Number(Db, "SELECT COUNT(*) FROM \"KSMv620.dat\" WHERE KSM_SId = 1");
  C.DistinctA = Number(Db, "SELECT COUNT(DISTINCT KSM_EIdCrc) FROM \"KSMv620.dat\" WHERE KSM_SId = 1");
  C.StoreB = Number(Db, "SELECT COUNT(*) FROM \"KSMv620.dat\" WHERE KSM_SId = 2");
  C.DistinctB = Number(Db, "SELECT COUNT(DISTINCT KSM_EIdCrc) FROM \"KSMv620.dat\" WHERE KSM_SId = 2");
  C.Folders = Number(Db, "SELECT COUNT(*) FROM \"KFLv620.dat\"");
  return C;
}

bool MarkedUnfinished(const fs::path& Folder) {
  auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
  Config->Load();
  return Config->FFirstSyncPending;
}

// Runs what was posted to the main thread: a queued foreground run runs to its end in the
// drain (the task manager starts it there and it waits for its worker), and what its end
// posts runs in the next.
void RunPosted() {
  for (int I = 0; I < 3; ++I) TLumMainThread::Drain();
}

int32_t CompletedRuns(TeZuSyncType eSyncType) {
  return TCltTaskManager::Instance().CompletedCount(SyncTypeDisplayName(eSyncType));
}

class CltCatalogCreationKillTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    TCltCatalogFixture::SetUp();
    InitializeMdo();
    PlatMapiSetLogHandler([](const std::string&) {});
    TCltTaskManager::SetFutureTimerHook([](int64_t) {});
    TCltCatalog::SetSync(&CltSyncCatalogAdapter());
    // Store A (the default store, synchronised first) and store B, in several folders each.
    FA = std::make_unique<TMapiTestStore>("creation-a");
    FB = std::make_unique<TMapiTestStore>("creation-b");
    const std::vector<fs::path> Corpus = CorpusMessages();
    size_t Next = 0;
    auto Fill = [&](TMapiTestStore& Store, const std::string& Dir, int Count) {
      if (!Dir.empty()) Store.MakeFolder(Dir);
      for (int I = 0; I < Count; ++I, ++Next)
        Store.CopyCorpusMessage(Dir, TMapiTestStore::UniqueName(int(Next) + 1), Corpus[Next % Corpus.size()], "S");
    };
    Fill(*FA, "", 5);
    Fill(*FA, ".Sent", 3);
    Fill(*FB, "", 4);
    Fill(*FB, ".Lists", 3);
    Fill(*FB, ".Lists.Dev", 2);
    FCountA = 8;
    FCountB = 9;
    // Written once: the stores keep their identities in every process.
    WriteMapiTestProfile(C_Profile, {{FA->Root().string(), "Mail A", true}, {FB->Root().string(), "Mail B"}});
  }
  void TearDown() override {
    TCltSyncTask::WaitForWorkers();
    TCltSyncStores::SetItemLookupHook(nullptr);
    if (FCatalog) FCatalog->Close(cltCloseCatalog);
    TMdoSession::FreeSingleton();
    PlatMapiSetLogHandler(nullptr);
    TCltCatalogFixture::TearDown();
  }

  static void Logon() {
    TMdoSession& Session = TMdoSession::Instance();
    Session.Logon(C_Profile, false, true);
    ASSERT_EQ(Session.GetStoreCount(), 2);
  }

  // The new-catalog wizard's creation: its configuration (stores, version 8, the mark of an
  // unfinished creation), the registration, the database and the first synchronisation, run
  // until that synchronisation has ended.
  void CreateAsTheWizardDoes(const std::string& Name, const fs::path& Folder) {
    Logon();
    auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
    Config->FCatalogName = std::u16string(Name.begin(), Name.end());
    Config->FCatalogType = zuOrganizerCatalog;
    Config->FCatalogVersion = 8;
    Config->FFirstSyncPending = true;
    TMdoSession& Session = TMdoSession::Instance();
    for (int I = 0; I < Session.GetStoreCount(); ++I) {
      TSrvStoreConfig* Store = Config->CreateStore(0);
      Session.GetStore(I)->SetStoreId(Store->FId);
      Store->SetFromMdoStore(*Session.GetStore(I));
      Store->FStoreState = srvStoreEnabled;
    }
    Config->Save();
    TZuCatalogRegistry::Instance().RegisterCatalog(Name, Folder.string());
    Configuration->Write();
    TCltCatalog::NewCatalog_Phase1(Name);
    TCltCatalog::NewCatalog_Phase2(Name, nullptr, nullptr);
    RunPosted();
  }

  // The program's start-up opening the catalog, with the synchronisation it queues.
  void OpenAsTheProgramDoes(const std::string& Name) {
    Logon();
    FCatalog->Open(Name, cltOpenExistingCatalog);
    RunPosted();
  }

  // How a child process ended.
  enum TeChildEnd { eKilled, eExited, eFailed };

  // Runs Action in a child process that kills itself at Kill (nowhere when Kill is empty).
  // Children run before this process logs on or opens anything: a fork copies no thread.
  static TeChildEnd RunChild(const std::function<void()>& Action, const TKillPoint& Kill) {
    const pid_t Pid = fork();
    if (Pid < 0) return eFailed;
    if (Pid == 0) {
      if (Kill.StepPoint)
        TDbStartup::SetStepPointHook([Point = std::string(Kill.StepPoint)](const char* sPoint) {
          if (Point == sPoint) ::raise(SIGKILL);
        });
      if (Kill.LookUp > 0) {
        auto Seen = std::make_shared<std::atomic<int>>(0);
        TCltSyncStores::SetItemLookupHook([Seen, Nth = Kill.LookUp](const std::string&) {
          if (++*Seen == Nth) ::raise(SIGKILL);
        });
      }
      try {
        Action();
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int Status = 0;
    if (waitpid(Pid, &Status, 0) != Pid) return eFailed;
    // The child wrote the registry files behind this process's back.
    TPlatRegistry::ResetCache();
    if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) return eKilled;
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? eExited : eFailed;
  }

  std::unique_ptr<TMapiTestStore> FA, FB;
  int FCountA = 0, FCountB = 0;
};

}  // namespace

TEST_F(CltCatalogCreationKillTest, AnOpenFinishesTheFirstSynchronisationOfACreationKilledPartWay) {
  struct TCase {
    const char* Name;
    TKillPoint InCreation;
    // A second kill, in the synchronisation of the open that finds the creation unfinished.
    TKillPoint InFirstOpen;
    const char* Why;
  };
  // Store A is synchronised first and committed at the end of its step: the first item looked
  // up after it is store B's.
  const int FirstOfB = FCountA + 1;
  const TCase Cases[] = {
      {"Built", {"creation: tables made", 0}, {}, "killed while the database was being built"},
      {"Half", {nullptr, FirstOfB}, {}, "killed in the first synchronisation, store A filed"},
      {"Twice", {nullptr, FirstOfB}, {nullptr, FirstOfB}, "killed again in the open's synchronisation"},
  };
  // An uninterrupted creation over the same stores: what every case must end with.
  const fs::path Reference = KfTestEnv::MakeTempDir("creation-reference") / "Reference";
  ASSERT_EQ(RunChild([&] { CreateAsTheWizardDoes("Reference", Reference); }, {}), eExited);
  const TCatalogCounts Complete = CountsOf(Reference);
  ASSERT_EQ(Complete.StoreA, FCountA) << Complete;
  ASSERT_EQ(Complete.StoreB, FCountB) << Complete;
  ASSERT_GT(Complete.Folders, 0) << Complete;
  EXPECT_FALSE(MarkedUnfinished(Reference)) << "a creation that completes leaves no mark";

  // Every kill first, while this process holds no session and no thread to copy.
  std::vector<fs::path> Folders;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const fs::path Folder = KfTestEnv::MakeTempDir("creation-killed") / C.Name;
    Folders.push_back(Folder);
    ASSERT_EQ(RunChild([&] { CreateAsTheWizardDoes(C.Name, Folder); }, C.InCreation), eKilled);
    EXPECT_TRUE(MarkedUnfinished(Folder));
    if (C.InCreation.LookUp > 0) {
      const TCatalogCounts Killed = CountsOf(Folder);
      EXPECT_EQ(Killed.StoreA, FCountA) << Killed;
      EXPECT_EQ(Killed.StoreB, 0) << Killed;
    } else {
      EXPECT_FALSE(fs::exists(Folder / "Catalog.db"));
    }
    if (C.InFirstOpen.LookUp > 0) {
      ASSERT_EQ(RunChild([&] { OpenAsTheProgramDoes(C.Name); }, C.InFirstOpen), eKilled);
      EXPECT_TRUE(MarkedUnfinished(Folder)) << "the mark stays until a synchronisation completes";
      EXPECT_EQ(CountsOf(Folder).StoreB, 0);
    }
  }

  Logon();
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(C.Why);
    // The start-up's open: the notice, then the foreground run, then the catalog's tasks.
    TLumDialogScript Script;
    FEvents.Calls.clear();
    const int32_t FullRunsBefore = CompletedRuns(zuSyncFull);
    FCatalog->Open(C.Name, cltOpenExistingCatalog);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
    ASSERT_EQ(Script.Messages().size(), 1u);
    EXPECT_EQ(Script.Messages()[0].Request.Message, C_Notice);
    EXPECT_TRUE(FEvents.Calls.empty() || FEvents.Calls.back() != "Enable")
        << "the catalog's events wait for the synchronisation";
    RunPosted();
    ASSERT_EQ(CompletedRuns(zuSyncFull), FullRunsBefore + 1) << "the open ran one full synchronisation";
    ASSERT_FALSE(FEvents.Calls.empty());
    EXPECT_EQ(FEvents.Calls.back(), "Enable") << "the catalog's events started after the run";
    EXPECT_FALSE(MarkedUnfinished(Folders[I]));
    FCatalog->Close(cltCloseCatalog);
    EXPECT_EQ(CountsOf(Folders[I]), Complete);

    // Complete now: the next open is an ordinary one.
    TLumDialogScript Quiet;
    FCatalog->Open(C.Name, cltOpenExistingCatalog);
    EXPECT_TRUE(Quiet.Messages().empty());
    EXPECT_EQ(FCatalog->OpenMode(), cltOpenExistingCatalog);
    FCatalog->Close(cltCloseCatalog);
  }
}
