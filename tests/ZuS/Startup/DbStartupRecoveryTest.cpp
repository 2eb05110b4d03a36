#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Startup/StartupTestSupport.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// A restore or rebuild killed half-way must never leave the user's folders, addresses and
// subject rules aside: the next opening shows them all, whatever point the kill hit.
class TDbStartupRecoveryTest : public TStartupTest {
 protected:
  void SetUp() override {
    TStartupTest::SetUp();
    Template = KfTestEnv::MakeTempDir("template");
    TDbStartup::CreateNewCatalog(Template.string());
    WriteFile(Template / "CatalogConfig.xml", "<catalog version=\"backed up\"/>");
    SmithId = AddCorrespondent(Template, u"Smith");
    TDbStartup::BackupCoreFilesBeforeDbOpen(Template.string(), true);
    // After the backup: the restore's outcome and the original differ.
    JonesId = AddCorrespondent(Template, u"Jones");
    WriteFile(Template / "CatalogConfig.xml", "<catalog version=\"edited\"/>");
  }

  // A copy of the template catalog, its backup older than its files.
  fs::path NewCatalog(const std::string& Hint) const {
    const fs::path Folder = KfTestEnv::MakeTempDir(Hint);
    fs::copy(Template, Folder, fs::copy_options::recursive);
    for (const char* Name : {"Catalog_0.db", "CatalogConfig_0.xml"})
      SetFileAge(Folder / "Backup" / Name, -1);
    return Folder;
  }

  // Runs Action in a child process. The child kills itself (SIGKILL) at the KillAtPoint-th
  // step point it reaches (0: none), or the parent kills it after KillAfter (0: never).
  static TeChildEnd RunInChild(const std::function<void()>& Action, int KillAtPoint,
                               std::chrono::microseconds KillAfter = {}) {
    TDbStartup::TfDbStepPoint Hook;
    if (KillAtPoint > 0)
      Hook = [Reached = 0, KillAtPoint](const char*) mutable {
        if (++Reached == KillAtPoint) raise(SIGKILL);
      };
    return RunStartupChild(Action, Hook, KillAfter);
  }

  static void Restore(const fs::path& Folder) {
    TDbStartup::RestoreCoreFilesFromBackup(Folder.string());
  }

  // The rebuild as the client drives it: phase 1, the fresh catalog opened as the server
  // opens it, the SQL phase, the catalog reopened for phase 2.
  static void Rebuild(const fs::path& Folder) {
    TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false);
    OpenAsTheServerDoes(Folder, [&] { TDbStartup::RebuildCatalogPhaseSql(Folder.string()); });
    TStartupCatalog Catalog(Folder);
    TDbTables Tables;
    TDbStartup::RebuildCatalogPhase2(Tables, Catalog.StartupSession(), zuCatalogRebuildAll);
  }

  // The catalog server's opening: the backup, the database object, CreateTables.
  static void OpenAsTheServerDoes(const fs::path& Folder,
                                  const std::function<void()>& WhileOpen = {}) {
    TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
    TStartupCatalog Catalog(Folder);
    Catalog.CreateTables();
    if (WhileOpen) WhileOpen();
  }

  // The client's opening (the existence check), then the server's.
  static void OpenAsTheProgramDoes(const fs::path& Folder) {
    bool bRebuildNeeded = false;
    EXPECT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogExists);
    CloseCatalogSqlDb();
    OpenAsTheServerDoes(Folder);
  }

  // After the kill: openings that are killed in turn at the first, second, ... step point
  // of their recovery (each one repeats what the one before did), until one runs to its
  // end; then the client's and the server's opening. Then the catalog holds the user's data
  // and nothing is left in the way of a later restore or rebuild.
  void ExpectTheDataBack(const fs::path& Folder, bool bRestore, const std::string& Why) {
    for (int Opening = 0; Opening < 6; ++Opening) {
      const TeChildEnd End = RunInChild([&] { OpenAsTheServerDoes(Folder); }, Opening + 1);
      ASSERT_NE(End, eFailed) << Why << ", opening " << Opening;
      if (End == eCompleted) break;
    }
    OpenAsTheProgramDoes(Folder);
    CloseCatalogSqlDb();

    for (const char* Name :
         {"Catalog_old.db", "Catalog_old.db.step", "Catalog_old.db.step.new", "Catalog.db-wal"})
      EXPECT_FALSE(fs::exists(Folder / Name)) << Why << ": " << Name;
    const auto Folders = ReadAllFolders(Folder);
    ASSERT_TRUE(Folders.count(SmithId)) << Why;
    EXPECT_EQ(Folders.at(SmithId).FolderName, u"Smith") << Why;
    const auto Addresses = ReadAllAddresses(Folder);
    EXPECT_EQ(std::count_if(Addresses.begin(), Addresses.end(),
                            [&](const auto& A) { return A.second == SmithId; }),
              1)
        << Why;
    const std::vector<std::string> Rules =
        QueryStrings(Folder / "Catalog.db", "SELECT count(*) FROM \"KSB.dat\"");
    // A restore is finished (the backup's data and configuration) or undone (the original
    // catalog and configuration), never a mixture.
    const bool bOriginal = Folders.count(JonesId) != 0;
    EXPECT_EQ(Rules, std::vector<std::string>{bOriginal ? "2" : "1"}) << Why;
    EXPECT_EQ(Addresses.size(), bOriginal ? 2u : 1u) << Why;
    if (bRestore)
      EXPECT_EQ(ReadFile(Folder / "CatalogConfig.xml"),
                bOriginal ? "<catalog version=\"edited\"/>" : "<catalog version=\"backed up\"/>")
          << Why;
    else
      EXPECT_TRUE(bOriginal) << Why << ": a rebuild keeps every correspondent";
  }

  // Kills the step at every one of its step points, then at seeded random moments.
  void KillAtEveryPointAndAtRandom(bool bRestore, int RandomTrials) {
    const char* Kind = bRestore ? "restore" : "rebuild";
    auto Step = [bRestore](const fs::path& Folder) {
      bRestore ? Restore(Folder) : Rebuild(Folder);
    };

    TClock::duration Whole{};
    int Points = 0;
    for (int KillAt = 1; KillAt < 20; ++KillAt) {
      const fs::path Folder = NewCatalog(Kind);
      const TClock::time_point Start = TClock::now();
      const TeChildEnd End = RunInChild([&] { Step(Folder); }, KillAt);
      Whole = TClock::now() - Start;
      ASSERT_NE(End, eFailed) << Kind << " killed at step point " << KillAt;
      ExpectTheDataBack(Folder, bRestore,
                        std::string(Kind) + " killed at step point " + std::to_string(KillAt));
      if (End == eCompleted) break;
      ++Points;
    }
    EXPECT_GE(Points, 5) << Kind << ": the step points were reached";

    std::mt19937 Random(20240611);
    const auto Micros = std::chrono::duration_cast<std::chrono::microseconds>(Whole).count();
    std::uniform_int_distribution<int64_t> Delay(1, std::max<int64_t>(Micros, 2));
    for (int Trial = 0; Trial < RandomTrials; ++Trial) {
      const fs::path Folder = NewCatalog(Kind);
      const std::chrono::microseconds After(Delay(Random));
      ASSERT_NE(RunInChild([&] { Step(Folder); }, 0, After), eFailed) << Kind;
      ExpectTheDataBack(Folder, bRestore,
                        std::string(Kind) + " killed after " + std::to_string(After.count()) +
                            " us");
    }
  }

  fs::path Template;
  int32_t SmithId = 0;
  int32_t JonesId = 0;
};

TEST_F(TDbStartupRecoveryTest, ARestoreKilledAnywhereLosesNothing) {
  KillAtEveryPointAndAtRandom(true, 10);
}

TEST_F(TDbStartupRecoveryTest, ARebuildKilledAnywhereLosesNothing) {
  KillAtEveryPointAndAtRandom(false, 10);
}

TEST_F(TDbStartupRecoveryTest, OpeningsBetweenTheRebuildsPhasesLeaveTheRunningRebuildAlone) {
  const fs::path Folder = NewCatalog("running");
  TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false);
  ASSERT_TRUE(fs::exists(Folder / "Catalog_old.db"));

  // The fresh catalog is opened as the client and the server open it.
  bool bRebuildNeeded = false;
  EXPECT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogConfigExists)
      << "the fresh catalog is not made yet";
  CloseCatalogSqlDb();
  TDbStartup::RecoverInterruptedStep(Folder.string());
  OpenAsTheServerDoes(Folder, [&] {
    ASSERT_TRUE(fs::exists(Folder / "Catalog_old.db")) << "phase 1 is not undone";
    EXPECT_EQ(QueryStrings(Folder / "Catalog.db", "SELECT count(*) FROM \"KFLv620.dat\""),
              std::vector<std::string>{"50"})
        << "the catalog is the fresh one";
    TDbStartup::RebuildCatalogPhaseSql(Folder.string());
  });
  EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
  EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db.step"));
  EXPECT_TRUE(ReadAllFolders(Folder).count(SmithId));
}

TEST_F(TDbStartupRecoveryTest, AFailedOrAbandonedRebuildIsUndoneByTheNextOpening) {
  // The SQL phase fails: the old catalog's subject rules do not fit the new table.
  {
    const fs::path Folder = NewCatalog("failed");
    TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false);
    ExecSql(Folder / "Catalog_old.db", "ALTER TABLE \"KSB.dat\" ADD COLUMN Extra");
    OpenAsTheServerDoes(Folder, [&] {
      EXPECT_THROW(TDbStartup::RebuildCatalogPhaseSql(Folder.string()), Exception);
    });
    ASSERT_TRUE(fs::exists(Folder / "Catalog_old.db"));
    OpenAsTheProgramDoes(Folder);
    CloseCatalogSqlDb();
    EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
    EXPECT_TRUE(ReadAllFolders(Folder).count(JonesId)) << "the catalog before the rebuild";
  }
  // Phase 1 runs again before the SQL phase: the first attempt is given up and undone, the
  // second moves the catalog aside again and completes.
  {
    const fs::path Folder = NewCatalog("again");
    TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false);
    TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false);
    ASSERT_TRUE(fs::exists(Folder / "Catalog_old.db"));
    OpenAsTheServerDoes(Folder, [&] { TDbStartup::RebuildCatalogPhaseSql(Folder.string()); });
    EXPECT_TRUE(ReadAllFolders(Folder).count(JonesId));
    EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
  }
}

TEST_F(TDbStartupRecoveryTest, AnOldCatalogWithoutAStepIsNeverTouchedAndIsNamed) {
  // A Catalog_old.db that no step of ours left: recovery cannot tell what it is, so it
  // stays, and the restore and the rebuild name it as the file in the way.
  const fs::path Folder = NewCatalog("foreign");
  fs::copy_file(Folder / "Catalog.db", Folder / "Catalog_old.db");
  const std::string Before = ReadFile(Folder / "Catalog_old.db");
  OpenAsTheProgramDoes(Folder);
  CloseCatalogSqlDb();
  EXPECT_EQ(ReadFile(Folder / "Catalog_old.db"), Before);

  const std::string Named = "File \"" + (Folder / "Catalog_old.db").string() + "\" is in use";
  for (const std::function<void()>& Step :
       std::vector<std::function<void()>>{
           [&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); },
           [&] { TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false); }}) {
    try {
      Step();
      ADD_FAILURE() << "no message";
    } catch (const ELumMessage& E) {
      EXPECT_NE(E.Message().find(Named), std::string::npos) << E.Message();
    }
  }
  EXPECT_EQ(ReadFile(Folder / "Catalog_old.db"), Before);
  EXPECT_TRUE(ReadAllFolders(Folder).count(JonesId));
}

}  // namespace
