// The program's end at a termination signal while one of its boxes waits for an answer, and
// when its display goes away: it ends, without a crash, with the catalog closed in order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindCatalogFixture.h"
#include "tests/app/KepFindChild.h"
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

std::string KfDownRead(const fs::path& File) {
  std::ifstream In(File);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// What the catalog's database answers to one query, read-only ("" when it cannot be read).
std::string KfDownQuery(const fs::path& Db, const char* Sql) {
  sqlite3* Handle = nullptr;
  std::string Result;
  if (sqlite3_open_v2(Db.c_str(), &Handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(Handle, Sql, -1, &Statement, nullptr) == SQLITE_OK &&
        sqlite3_step(Statement) == SQLITE_ROW) {
      const unsigned char* Text = sqlite3_column_text(Statement, 0);
      Result = Text ? reinterpret_cast<const char*>(Text) : "";
    }
    sqlite3_finalize(Statement);
  }
  sqlite3_close(Handle);
  return Result;
}

// An X server of its own on a free display, for a run on a real display that the test can take
// away. None (Display() empty) where Xvfb is not installed.
class TKfDownXvfb {
 public:
  TKfDownXvfb() {
    const std::string Program = Find("Xvfb");
    if (Program.empty()) return;
    for (int Number = 90 + int(::getpid() % 50); Number < 400; ++Number) {
      const std::string Name = ":" + std::to_string(Number);
      std::error_code Ec;
      if (fs::exists("/tmp/.X" + std::to_string(Number) + "-lock", Ec) ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(Number), Ec))
        continue;
      std::vector<std::string> Args{Program, Name, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
      std::vector<char*> Argv;
      for (std::string& A : Args) Argv.push_back(A.data());
      Argv.push_back(nullptr);
      posix_spawn_file_actions_t Files;
      posix_spawn_file_actions_init(&Files);
      posix_spawn_file_actions_addopen(&Files, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&Files, 2, "/dev/null", O_WRONLY, 0);
      pid_t Pid = -1;
      const int Spawned = posix_spawn(&Pid, Program.c_str(), &Files, nullptr, Argv.data(), environ);
      posix_spawn_file_actions_destroy(&Files);
      if (Spawned != 0) return;
      // Up once its socket is there; another server that took the number first makes it end.
      bool bEnded = false;
      const std::string Socket = "/tmp/.X11-unix/X" + std::to_string(Number);
      KfWaitUntil([&] {
        int Status = 0;
        if (::waitpid(Pid, &Status, WNOHANG) == Pid) bEnded = true;
        std::error_code E;
        return bEnded || fs::exists(Socket, E);
      });
      if (bEnded) continue;
      FPid = Pid;
      FDisplay = Name;
      return;
    }
  }
  ~TKfDownXvfb() { Kill(); }
  TKfDownXvfb(const TKfDownXvfb&) = delete;
  TKfDownXvfb& operator=(const TKfDownXvfb&) = delete;

  const std::string& Display() const { return FDisplay; }

  // The server ends, as it does when the session that owns it goes.
  void Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int Status = 0;
    ::waitpid(FPid, &Status, 0);
    FPid = -1;
  }

 private:
  static std::string Find(const std::string& Name) {
    const char* Path = std::getenv("PATH");
    std::stringstream Dirs(Path ? Path : "/usr/bin:/bin");
    for (std::string Dir; std::getline(Dirs, Dir, ':');) {
      const fs::path Candidate = fs::path(Dir.empty() ? "." : Dir) / Name;
      if (::access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
    }
    return {};
  }

  pid_t FPid = -1;
  std::string FDisplay;
};

class KepFindShutdownTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FConfig = KfTestEnv::MakeTempDir("kfdown-config");
    FData = KfTestEnv::MakeTempDir("kfdown-data");
    FMaildir = KfTestEnv::MakeTempDir("kfdown-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FMaildir / Sub);
    SetVar("XDG_CONFIG_HOME", FConfig.string());
    SetVar("XDG_DATA_HOME", FData.string());
    SetVar("MAILDIR", FMaildir.string());
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", std::nullopt);
    TPlatRegistry::ResetCache();
  }

  // Count messages of the corpus in the Maildir.
  void PutMessages(int Count) {
    int Serial = 0;
    for (const auto& Entry : fs::directory_iterator(fs::path(KEPFIND_CORPORA) / "default" / "cur")) {
      if (Serial == Count) break;
      fs::copy_file(Entry.path(), FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
    }
    ASSERT_EQ(Serial, Count);
  }

  // The catalog's creation never saw its first synchronisation end (as after a kill in it):
  // its open says "Synchronization not finished" and runs the synchronisation in the
  // foreground.
  static void MarkFirstSyncPending(const fs::path& Folder) {
    InitializeZuGlobal();
    InitializeZuConfiguration();
    {
      auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
      Config->Load();
      Config->FFirstSyncPending = true;
      Config->Save();
    }
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    TPlatRegistry::ResetCache();
  }

  std::string Trace(const char* FileName) const {
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FData, Ec), End; !Ec && It != End; It.increment(Ec))
      if (It->path().filename() == FileName) return KfDownRead(It->path());
    return {};
  }

  static std::optional<uint32_t> Aborted() {
    TPlatRegistry::ResetCache();
    const auto Value =
        TPlatRegistry::ReadValue(prrCurrentUser, std::string(C_ZuRegistryKey) + "\\UIState", "Aborted");
    if (!Value) return std::nullopt;
    return uint32_t(Value->Int);
  }

  // The catalog closed in order: its database whole and checkpointed (no log left beside it),
  // the run's aborted mark cleared.
  static void ExpectClosedInOrder(const fs::path& Folder, const std::string& Shutdown) {
    for (const char* Line : {"--> Terminate timer events", "--> Close catalog", "Exit DestroyViews"})
      EXPECT_NE(Shutdown.find(Line), std::string::npos) << Line << "\n" << Shutdown;
    std::error_code Ec;
    const fs::path Wal = Folder / "Catalog.db-wal";
    EXPECT_TRUE(!fs::exists(Wal, Ec) || fs::file_size(Wal, Ec) == 0) << "the database was closed";
    EXPECT_EQ(KfDownQuery(Folder / "Catalog.db", "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Aborted(), std::optional<uint32_t>(0)) << "the run's aborted mark was cleared";
  }

  fs::path FConfig;
  fs::path FData;
  fs::path FMaildir;
};

// A box that waits for its answer runs an event loop of its own, with the code that opened it
// still on the stack below. A log-out's SIGTERM then ends what is under way, closes the box and
// lets that code unwind before the catalog closes: no crash, the catalog closed in order.
TEST_F(KepFindShutdownTest, ATerminationSignalWhileABoxWaitsEndsTheProgramInOrder) {
  struct TCase {
    const char* Box;          // what the box says
    const char* LeaveOpen;    // KEPFIND_TEST_LEAVE_OPEN
    const char* FreeDisk;     // KEPFIND_TEST_FREE_DISK_SPACE, or none
    bool bStillPending;       // the catalog's first synchronisation is still to finish after
  };
  const TCase Cases[] = {
      // The open's notice, before it queues the synchronisation.
      {"Catalog synchronization did not finish", "Synchronization not finished", nullptr, true},
      // The synchronisation's window at its end, waiting for OK.
      {"Synchronize complete", "Synchronize complete", nullptr, false},
      // The worker's box in the middle of the synchronisation, over its window.
      {"Insufficient disk space", "Insufficient disk space", "0", true},
  };
  constexpr int C_Messages = 12;
  PutMessages(C_Messages);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Box);
    const fs::path Folder = KfMakeTestCatalog("Desk", true);
    MarkFirstSyncPending(Folder);
    const fs::path Boxes = Folder.parent_path() / (Folder.filename().string() + "-boxes.txt");
    SetVar("KEPFIND_TEST_BOXES", Boxes.string());
    SetVar("KEPFIND_TEST_LEAVE_OPEN", Case.LeaveOpen);
    SetVar("KEPFIND_TEST_FREE_DISK_SPACE",
           Case.FreeDisk ? std::optional<std::string>(Case.FreeDisk) : std::nullopt);
    TKepFindChild Program({"-o", "Desk"});
    ASSERT_GT(Program.Pid(), 0);
    ASSERT_TRUE(KfWaitUntil([&] { return KfDownRead(Boxes).find(Case.Box) != std::string::npos; }, 120))
        << "the box is up\n" << KfDownRead(Boxes) << Trace("Startup.log");
    ASSERT_EQ(::kill(Program.Pid(), SIGTERM), 0);
    const std::optional<int> Status = Program.Wait(120);
    ASSERT_TRUE(Status) << "the program ended";
    EXPECT_TRUE(WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0) << "status " << *Status;
    const std::string Shutdown = Trace("Shutdown.log");
    EXPECT_NE(Shutdown.find("FormDestroy DlgMain - finalized"), std::string::npos) << Shutdown;
    ExpectClosedInOrder(Folder, Shutdown);
    const std::string Config = KfDownRead(Folder / "CatalogConfig.xml");
    EXPECT_EQ(Config.find("first_sync_pending") != std::string::npos, Case.bStillPending) << Config;
    if (!Case.bStillPending) {
      EXPECT_EQ(KfDownQuery(Folder / "Catalog.db", "SELECT COUNT(*) FROM \"KSMv620.dat\""),
                std::to_string(C_Messages));
    }
    // The next case's traces begin afresh.
    std::error_code Ec;
    for (const char* File : {"Startup.log", "Shutdown.log"})
      for (fs::recursive_directory_iterator It(FData, Ec), End; !Ec && It != End; It.increment(Ec))
        if (It->path().filename() == File) {
          fs::remove(It->path(), Ec);
          break;
        }
  }
}

// The display goes away under the running program (its X server ends, as at a log-out that
// takes it first): the program ends by itself within a minute (a hang is what this catches),
// with the catalog closed in order.
TEST_F(KepFindShutdownTest, TheDisplaysLossEndsTheProgramWithTheCatalogClosed) {
  TKfDownXvfb Server;
  if (Server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (or found no free display)";
  const fs::path Folder = KfMakeTestCatalog("Desk");
  SetVar("DISPLAY", Server.Display());
  SetVar("QT_QPA_PLATFORM", "xcb");
  // Qt ends the program with exit() from inside its event loop when the display's connection
  // breaks, while the window system's libraries (D-Bus, fontconfig) still hold what they took:
  // the sanitizer build's leak check at that exit would judge those libraries, not the program.
  if (const char* Asan = std::getenv("ASAN_OPTIONS")) SetVar("ASAN_OPTIONS", std::string(Asan) + ":detect_leaks=0");
  TKepFindChild Program({"-o", "Desk"});
  ASSERT_GT(Program.Pid(), 0);
  ASSERT_TRUE(KfWaitUntil([&] { return Trace("Startup.log").find("Startup completed") != std::string::npos; }, 120))
      << Trace("Startup.log");
  ASSERT_EQ(Aborted(), std::optional<uint32_t>(1)) << "the open marked the run";
  Server.Kill();
  const std::optional<int> Status = Program.Wait(60);
  ASSERT_TRUE(Status) << "the program ended after its display's loss";
  EXPECT_TRUE(WIFEXITED(*Status)) << "status " << *Status;
  const std::string Shutdown = Trace("Shutdown.log");
  EXPECT_NE(Shutdown.find("The display's connection broke"), std::string::npos) << Shutdown;
  ExpectClosedInOrder(Folder, Shutdown);
}

}  // namespace
