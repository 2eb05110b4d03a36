#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Tables/BtrTableTimer.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Startup/StartupTestSupport.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// Every point at which the creation of a new catalog reports progress, in order.
const std::vector<std::string> C_CreationPoints = {
    "creation: empty catalog removed",    "creation: temporary catalog made",
    "creation: default folders filed",    "creation: folders appended",
    "creation: tables made",              "creation: temporary catalog closed",
    "creation: catalog in place",
};

// A process killed while it creates a catalog must leave the folder so that the next opening
// creates the catalog again or opens the complete one: never a folder table without its
// folders, which no opening can get past.
class TDbStartupCreationTest : public TStartupTest {
 protected:
  void SetUp() override {
    TStartupTest::SetUp();
    const fs::path Reference = KfTestEnv::MakeTempDir("reference");
    TDbStartup::CreateNewCatalog(Reference.string());
    AllTables = TableNames(Reference / "Catalog.db");
  }

  // A catalog folder with its configuration and nothing else, as a new catalog starts.
  static fs::path NewFolder(const std::string& Hint) {
    const fs::path Folder = KfTestEnv::MakeTempDir(Hint);
    WriteFile(Folder / "CatalogConfig.xml", "<catalog/>");
    return Folder;
  }

  // The catalog server's opening: the backup (whose failure the server ignores: an empty
  // Catalog.db has nothing to back up), the database object, CreateTables.
  static void OpenAsTheServerDoes(const fs::path& Folder) {
    try {
      TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
    } catch (const Exception&) {
    }
    TStartupCatalog Catalog(Folder);
    Catalog.CreateTables();
  }

  // Runs Action in a child process, which kills itself (SIGKILL) at the step point KillAt
  // (empty: none), or is killed by the parent after KillAfter (0: never).
  static TeChildEnd RunInChild(const std::function<void()>& Action, const std::string& KillAt,
                               std::chrono::microseconds KillAfter = {}) {
    TDbStartup::TfDbStepPoint Hook;
    if (!KillAt.empty())
      Hook = [KillAt](const char* sPoint) {
        if (KillAt == sPoint) raise(SIGKILL);
      };
    return RunStartupChild(Action, Hook, KillAfter);
  }

  // What a killed creation may leave: no catalog at all (at most the empty file that opening
  // the database makes), or a complete one; the existence check says which, and never that
  // files are missing.
  static void ExpectNothingOrAWholeCatalog(const fs::path& Folder, const std::string& Why) {
    bool bRebuildNeeded = false;
    const TeZuCatalogExists eExists = TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded);
    if (CatalogSqlDb) CloseCatalogSqlDb();
    EXPECT_TRUE(eExists == zuCatalogExists || eExists == zuCatalogConfigExists)
        << Why << ": the existence check answers " << int(eExists);
    if (eExists == zuCatalogConfigExists && fs::exists(Folder / "Catalog.db")) {
      EXPECT_EQ(TableNames(Folder / "Catalog.db"), std::vector<std::string>{})
          << Why << ": a catalog with some of its tables";
    }
  }

  // The opening after the kill (the program's: the existence check, whose connection stays
  // open, then the server's) succeeds and leaves the complete catalog and no temporary file.
  void ExpectTheNextOpeningToHaveTheWholeCatalog(const fs::path& Folder, const std::string& Why) {
    bool bRebuildNeeded = false;
    TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded);
    ASSERT_NO_THROW(OpenAsTheServerDoes(Folder)) << Why;
    if (CatalogSqlDb) CloseCatalogSqlDb();

    EXPECT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogExists)
        << Why;
    if (CatalogSqlDb) CloseCatalogSqlDb();
    const fs::path Db = Folder / "Catalog.db";
    EXPECT_EQ(TableNames(Db), AllTables) << Why;
    EXPECT_EQ(QueryStrings(Db, "SELECT count(*) FROM \"KFLv620.dat\""),
              std::vector<std::string>{"50"})
        << Why << ": the default folders";
    EXPECT_EQ(QueryStrings(Db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << Why;
    for (const char* Name : {"Catalog.db.new", "Catalog.db.new-wal", "Catalog.db.new-shm",
                             "Catalog.db.new-journal"})
      EXPECT_FALSE(fs::exists(Folder / Name)) << Why << ": " << Name;
  }

  std::vector<std::string> AllTables;
};

TEST_F(TDbStartupCreationTest, ACreationKilledAtAnyPointLeavesNoCatalogOrTheWholeOne) {
  // The table covers every point a creation reports.
  {
    std::vector<std::string> Reached;
    TDbStartup::SetStepPointHook([&Reached](const char* sPoint) { Reached.push_back(sPoint); });
    OpenAsTheServerDoes(NewFolder("points"));
    TDbStartup::SetStepPointHook({});
    EXPECT_EQ(Reached, C_CreationPoints);
  }

  struct Case {
    const char* Point;
    bool bCatalogLeft;  // Catalog.db exists after the kill
    const char* Why;
  };
  const Case Cases[] = {
      {"creation: empty catalog removed", false, "the database object's empty file is gone"},
      {"creation: temporary catalog made", false, "the temporary file holds nothing yet"},
      {"creation: default folders filed", false, "tables and folders only in the temporary file"},
      {"creation: folders appended", false, "the later tables are missing"},
      {"creation: tables made", false, "complete, but its log not written back"},
      {"creation: temporary catalog closed", false, "complete and synced, not yet renamed"},
      {"creation: catalog in place", true, "renamed, its lock not yet given up"},
  };
  ASSERT_EQ(std::size(Cases), C_CreationPoints.size());
  for (const Case& C : Cases) {
    const std::string Why = std::string("killed at \"") + C.Point + "\" (" + C.Why + ")";
    const fs::path Folder = NewFolder("killed");
    ASSERT_EQ(RunInChild([&] { OpenAsTheServerDoes(Folder); }, C.Point), eKilled) << Why;
    EXPECT_EQ(fs::exists(Folder / "Catalog.db"), C.bCatalogLeft) << Why;
    ExpectNothingOrAWholeCatalog(Folder, Why);
    ExpectTheNextOpeningToHaveTheWholeCatalog(Folder, Why);
  }

  // Real kills at seeded random moments of a creation.
  TClock::duration Whole{};
  {
    const fs::path Folder = NewFolder("timed");
    const TClock::time_point Start = TClock::now();
    ASSERT_EQ(RunInChild([&] { OpenAsTheServerDoes(Folder); }, ""), eCompleted);
    Whole = TClock::now() - Start;
  }
  std::mt19937 Random(20261214);
  const auto Micros = std::chrono::duration_cast<std::chrono::microseconds>(Whole).count();
  std::uniform_int_distribution<int64_t> Delay(1, std::max<int64_t>(Micros, 2));
  for (int Trial = 0; Trial < 8; ++Trial) {
    const fs::path Folder = NewFolder("random");
    const std::chrono::microseconds After(Delay(Random));
    const std::string Why = "killed after " + std::to_string(After.count()) + " us";
    ASSERT_NE(RunInChild([&] { OpenAsTheServerDoes(Folder); }, "", After), eFailed) << Why;
    ExpectNothingOrAWholeCatalog(Folder, Why);
    ExpectTheNextOpeningToHaveTheWholeCatalog(Folder, Why);
  }
}

TEST_F(TDbStartupCreationTest, AFailedCreationLeavesNoCatalog) {
  const fs::path Folder = NewFolder("failed");
  // In a child, so that the table class registered for the failure (the last table made)
  // stays out of this process. The child ends normally only when the creation failed and left
  // the connection closed (on no file); a creation that succeeds ends it with code 5.
  const TeChildEnd End = RunInChild(
      [&] {
        TDbStartup::RegisterTableClass(
            dbTableIdIndexXref, [] { return std::unique_ptr<TBtrTable>(new TBtrTableTimer()); },
            [](TDbSession*, const std::string&, bool) { return false; });
        TStartupCatalog Catalog(Folder);
        try {
          Catalog.CreateTables();
        } catch (const Exception&) {
          _exit(CatalogSqlDb ? 4 : 0);
        }
        _exit(5);
      },
      "");
  ASSERT_EQ(End, eCompleted) << "the creation failed and closed its connection";
  for (const char* Name : {"Catalog.db", "Catalog.db-wal", "Catalog.db.new", "Catalog.db.new-wal"})
    EXPECT_FALSE(fs::exists(Folder / Name)) << Name;
  ExpectTheNextOpeningToHaveTheWholeCatalog(Folder, "after a failed creation");
}

TEST_F(TDbStartupCreationTest, ACatalogBeingCreatedElsewhereIsLeftAloneAndNamed) {
  const fs::path Folder = NewFolder("elsewhere");
  const fs::path Temp = Folder / "Catalog.db.new";
  // Another builder's temporary catalog: its lock is held (a lock of another open file
  // description counts as another process's).
  const int Fd = ::open(Temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
  WriteFile(Temp.string() + "-wal", "the builder's log");

  bool bRebuildNeeded = false;
  EXPECT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogConfigExists);
  TDbStartup::RecoverInterruptedStep(Folder.string());
  try {
    OpenAsTheServerDoes(Folder);
    ADD_FAILURE() << "no message";
  } catch (const ELumMessage& E) {
    const std::string Named = "File \"" + Temp.string() + "\" is in use";
    EXPECT_NE(E.Message().find(Named), std::string::npos) << E.Message();
  }
  EXPECT_TRUE(fs::exists(Temp));
  EXPECT_EQ(ReadFile(Temp.string() + "-wal"), "the builder's log");
  EXPECT_FALSE(fs::exists(Folder / "Catalog.db"));

  // The builder ended without finishing: the next opening removes its file and creates.
  ::close(Fd);
  ExpectTheNextOpeningToHaveTheWholeCatalog(Folder, "after the builder ended");
}

TEST_F(TDbStartupCreationTest, AnEmptyCatalogFileIsReplacedAndKeepsTheConnectionSettings) {
  // A process that died before any table was made left the empty file that opening the
  // database makes. The existence check opens it with the catalog's settings; the creation
  // replaces the file and opens the complete catalog with the same settings.
  const fs::path Folder = NewFolder("empty");
  { TSQLiteDatabase Empty((Folder / "Catalog.db").string()); }
  bool bRebuildNeeded = false;
  ASSERT_EQ(TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded), zuCatalogConfigExists);
  ASSERT_NE(CatalogSqlDb, nullptr);
  ASSERT_EQ(CatalogSqlDb->GetTableValue("PRAGMA synchronous"), 1);

  {
    TStartupCatalog Catalog(Folder);
    Catalog.CreateTables();
    ASSERT_NE(CatalogSqlDb, nullptr);
    EXPECT_TRUE(fs::equivalent(CatalogSqlDb->FileName(), Folder / "Catalog.db"));
    EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA synchronous"), 1);
    EXPECT_EQ(Utf16ToUtf8(CatalogSqlDb->GetTableString("PRAGMA journal_mode")), "wal");
    EXPECT_TRUE(CatalogSqlDb->TableExists(std::string("KFLv620.dat")));
    // The catalog's own session works on the new connection.
    TDbTables Tables;
    Catalog.UseTables(Tables);
    TDbDataFolder Root;
    Root.FolderId = zuRootFolder;
    EXPECT_TRUE(TAppFolder::ReadPK(Tables, Root, dbNoLock, appException));
  }
  ExpectTheNextOpeningToHaveTheWholeCatalog(Folder, "after the empty file");
}

TEST_F(TDbStartupCreationTest, ANewCatalogGetsTheCatalogsConnectionSettingsHoweverItWasOpened) {
  // Whatever opened the folder before the creation, the complete catalog works as every later
  // opening sets it up: synchronous NORMAL, which syncs the log at checkpoints only. SQLite's
  // default (FULL) would sync it at every commit of the first synchronisation.
  struct TCase {
    const char* Why;
    bool bExistenceCheck;  // the program's check runs first (on the empty file, if any)
    bool bEmptyFile;       // an empty Catalog.db is there before the opening
    int SyncBefore;        // set on the open connection before the creation; -1: none
  };
  const TCase Cases[] = {
      {"the server's opening of a new folder (the database object makes the file)", false, false,
       -1},
      {"the check on a new folder, then the server's opening", true, false, -1},
      {"the check on an empty file, then the server's opening", true, true, -1},
      {"an empty file opened by the server alone", false, true, -1},
      {"a connection left at FULL", true, true, 2},
      {"a connection left at OFF", true, true, 0},
  };
  int iCase = 0;
  for (const TCase& C : Cases) {
    const fs::path Folder = NewFolder("sync" + std::to_string(iCase++));
    if (C.bEmptyFile) TSQLiteDatabase Empty((Folder / "Catalog.db").string());
    if (C.bExistenceCheck) {
      bool bRebuildNeeded = false;
      TDbStartup::GetCatalogExists(Folder.string(), bRebuildNeeded);
    }
    {
      TStartupCatalog Catalog(Folder);
      ASSERT_NE(CatalogSqlDb, nullptr) << C.Why;
      if (C.SyncBefore >= 0)
        CatalogSqlDb->ExecSQL("PRAGMA synchronous = " + std::to_string(C.SyncBefore));
      Catalog.CreateTables();
      ASSERT_NE(CatalogSqlDb, nullptr) << C.Why;
      EXPECT_TRUE(fs::equivalent(CatalogSqlDb->FileName(), Folder / "Catalog.db")) << C.Why;
      EXPECT_TRUE(CatalogSqlDb->TableExists(std::string("KFLv620.dat"))) << C.Why;
      EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA synchronous"), 1) << C.Why;
      EXPECT_EQ(Utf16ToUtf8(CatalogSqlDb->GetTableString("PRAGMA journal_mode")), "wal") << C.Why;
      EXPECT_EQ(CatalogSqlDb->GetTableValue("PRAGMA foreign_keys"), 1) << C.Why;
    }
    if (CatalogSqlDb) CloseCatalogSqlDb();
  }
}

}  // namespace
