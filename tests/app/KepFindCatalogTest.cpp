// The KepFind executable opens the catalog named on its command line at start and closes it
// again at shut-down, with every client thread started and ended.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvCatalogState.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Srv/ZuRouter.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "ZuC/CltCatalog.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/SeCompiler.h"
#include "ZuW/SeSearchEngine.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindCatalogFixture.h"
#include "tests/app/KepFindChild.h"
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

class KepFindCatalogTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FConfig = KfTestEnv::MakeTempDir("kfcat-config");
    FData = KfTestEnv::MakeTempDir("kfcat-data");
    FMaildir = KfTestEnv::MakeTempDir("kfcat-maildir");
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FMaildir / Sub);
    SetVar("XDG_CONFIG_HOME", FConfig.string());
    SetVar("XDG_DATA_HOME", FData.string());
    SetVar("MAILDIR", FMaildir.string());
    SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "2");
    TPlatRegistry::ResetCache();
  }


  // A catalog made and registered in the settings the program will read (KfMakeTestCatalog).
  fs::path MakeCatalog(const std::string& sName, bool bWithStore = false, const std::string& sOwnAddress = {}) {
    return KfMakeTestCatalog(sName, bWithStore, sOwnAddress);
  }

  std::string Trace(const char* FileName) const { return TraceIn(FData, FileName); }
  static std::string TraceIn(const fs::path& DataHome, const char* FileName) {
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(DataHome, Ec), End; !Ec && It != End; It.increment(Ec)) {
      if (It->path().filename() != FileName) continue;
      std::ifstream In(It->path());
      std::stringstream S;
      S << In.rdbuf();
      return S.str();
    }
    return {};
  }

  static std::optional<uint32_t> Aborted() {
    TPlatRegistry::ResetCache();
    const auto Value =
        TPlatRegistry::ReadValue(prrCurrentUser, std::string(C_ZuRegistryKey) + "\\UIState", "Aborted");
    if (!Value) return std::nullopt;
    return uint32_t(Value->Int);
  }

  // The shut-down trace of an orderly close: the catalog closed, the threads ended, the window
  // gone.
  static void ExpectOrderlyShutdown(const std::string& Shutdown) {
    for (const char* Line : {"--> Closing catalog", "--> Terminate timer events", "--> Close catalog",
                             "Exit DestroyViews", "--> Destroy MAPI event thread", "Exit FormDestroy",
                             "FormDestroy DlgMain - finalized"})
      EXPECT_NE(Shutdown.find(Line), std::string::npos) << Line << "\n" << Shutdown;
  }

  fs::path FConfig;
  fs::path FData;
  fs::path FMaildir;
};

size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}

// One number that a query over the closed catalog's database answers.
int64_t QueryNumber(const fs::path& Folder, const char* Sql) {
  sqlite3* Db = nullptr;
  int64_t Result = -1;
  if (sqlite3_open_v2((Folder / "Catalog.db").c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &Statement, nullptr) == SQLITE_OK &&
        sqlite3_step(Statement) == SQLITE_ROW)
      Result = sqlite3_column_int64(Statement, 0);
    sqlite3_finalize(Statement);
  }
  sqlite3_close(Db);
  return Result;
}

// The ids of the messages that a search of the catalog's word index finds for the phrase.
std::vector<uint32_t> Search(const fs::path& Folder, const std::string& Phrase) {
  SqlMigratedTable = true;
  InitializeZuW();
  TDbStartup::RegisterTableClasses();
  std::vector<uint32_t> Found;
  {
    TBtrDatabase Database((Folder / "").string());
    TBtrSession Session(&Database, 1, dbOpenSharedReadWrite, "KepFindCatalogTest");
    TDbTables Tables;
    Tables.UseCoreTables(&Session);
    TSeSearchRequest Request;
    Request.SetSearchPhrase(Utf8ToUtf16(Phrase));
    TSeSearchResult Result(4999);
    TSeCompileResult Compiled(4095);
    TSeCompiler Compiler;
    Compiler.Compile(Request.SearchPhrase(), Compiled, Result);
    EXPECT_FALSE(Result.FHasError) << Phrase << ": " << Result.FErrorMessage;
    if (!Result.FHasError) {
      TSeSearchEngine Engine;
      Engine.Execute(Request, Compiled, Result, Tables, nullptr);
      for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode())
        if (std::find(Found.begin(), Found.end(), N->MessageId) == Found.end())
          Found.push_back(N->MessageId);
    }
  }
  if (CatalogSqlDb) CloseCatalogSqlDb();
  return Found;
}

}  // namespace

TEST_F(KepFindCatalogTest, TheCommandLinesCatalogIsOpenedAtStartAndClosedAtTheEnd) {
  MakeCatalog("Desk");
  // A start that hangs would hang the test: the program gets a minute.
  EXPECT_EQ(TPlatProcess::Run({"timeout", "60", KEPFIND_EXE, "-o", "Desk"}), 0);

  const std::string Startup = Trace("Startup.log");
  // The main window itself (not a stand-in) laid out its panes before the catalog opened.
  for (const char* Line : {"Enter FormCreate", "Exit FormCreate", "Enter FormShow",
                           "Enter OpenCatalog - TCltCatalog.Open", "--> Create server sessions",
                           "TCltCatalog.Open_Commit - Exit CreateViews", "Exit FormShow", "Startup completed"})
    EXPECT_NE(Startup.find(Line), std::string::npos) << Line << "\n" << Startup;
  ExpectOrderlyShutdown(Trace("Shutdown.log"));
  ASSERT_TRUE(Aborted()) << "the open marked the run";
  EXPECT_EQ(*Aborted(), 0u) << "an orderly close clears the mark";
}

// The program's own start-up, not a test's, registers what filing needs: its first
// synchronisation files every message of the store and indexes its words. The synchronisation
// that the open schedules a few seconds ahead starts on time at every start (the task
// manager's timer may fire within the due second, or early).
TEST_F(KepFindCatalogTest, EveryStartRunsItsScheduledSyncAndTheFirstFilesAndIndexesEveryMessage) {
  struct Message {
    const char* File;  // in the "default" corpus
    const char* Word;  // of its subject, in no other subject here
  };
  const Message Messages[] = {
      {"cur/31:2,", "Darwin"},  {"cur/37:2,", "pull"},  {"cur/41:2,", "storage"},
      {"cur/45:2,", "great"},   {"cur/47:2,", "introducing"}, {"cur/53:2,", "essai"},
  };
  int Serial = 0;
  for (const Message& M : Messages)
    fs::copy_file(fs::path(KEPFIND_CORPORA) / "default" / M.File,
                  FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  const int64_t Count = int64_t(std::size(Messages));
  const fs::path Folder = MakeCatalog("Desk", true);
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");

  for (size_t Start = 1; Start <= 3; ++Start) {
    // A synchronisation that never starts would hold the window open: the start gets 90 s.
    ASSERT_EQ(TPlatProcess::Run({"timeout", "90", KEPFIND_EXE, "-o", "Desk"}), 0)
        << "start " << Start << " ran no synchronisation\n" << Trace("Task.log");
    const std::string Tasks = Trace("Task.log");
    EXPECT_EQ(Occurrences(Tasks, "[Scheduled] Fast synchronize"), Start) << Tasks;
    EXPECT_EQ(Occurrences(Tasks, "[Completed] Fast synchronize"), Start) << Tasks;
  }
  const std::string Sync = Trace("Synchronize.log");
  EXPECT_NE(Sync.find("Items:   " + std::to_string(Count) + " added, 0 changed, 0 removed, 0 unchanged"),
            std::string::npos) << Sync;
  EXPECT_NE(Sync.find("[Start] Update word index"), std::string::npos) << Sync;
  EXPECT_EQ(Sync.find("Skipped:"), std::string::npos) << Sync;

  EXPECT_EQ(QueryNumber(Folder, "SELECT COUNT(*) FROM \"KSMv620.dat\""), Count) << "filed";
  EXPECT_EQ(QueryNumber(Folder, "SELECT COUNT(DISTINCT KWD_MId) FROM \"KWD.dat\""), Count) << "indexed";
  std::vector<uint32_t> Found;
  for (const Message& M : Messages) {
    const std::vector<uint32_t> Ids = Search(Folder, M.Word);
    EXPECT_FALSE(Ids.empty()) << M.Word;
    for (uint32_t Id : Ids)
      if (std::find(Found.begin(), Found.end(), Id) == Found.end()) Found.push_back(Id);
  }
  EXPECT_EQ(int64_t(Found.size()), Count) << "a word of each subject finds every message";
}

// The catalog's own lock keeps out a second instance that does not share the first one's
// runtime folder (another login, or XDG_RUNTIME_DIR unset), where the single-instance locks
// live: it is refused with the warning, opens nothing of the catalog, and the first goes on.
TEST_F(KepFindCatalogTest, ASecondInstanceWithAnotherRuntimeFolderIsRefusedTheOpenCatalog) {
  const fs::path Folder = MakeCatalog("Desk");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", std::nullopt);
  TKepFindChild First({"-o", "Desk"});
  ASSERT_GT(First.Pid(), 0);
  ASSERT_TRUE(KfWaitUntil([&] { return Trace("Startup.log").find("Startup completed") != std::string::npos; }))
      << Trace("Startup.log");
  EXPECT_TRUE(fs::exists(Folder / TCltCatalog::C_CatalogLockFile));

  // The second instance: another runtime folder, its own traces.
  const fs::path SecondData = KfTestEnv::MakeTempDir("kfcat-data2");
  SetVar("XDG_RUNTIME_DIR", KfTestEnv::MakeTempDir("kfcat-runtime2").string());
  SetVar("XDG_DATA_HOME", SecondData.string());
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "2");
  EXPECT_EQ(TPlatProcess::Run({"timeout", "60", KEPFIND_EXE, "-o", "Desk"}), 0);
  const std::string Refused = TraceIn(SecondData, "Startup.log");
  EXPECT_NE(Refused.find("the catalog is open in another instance"), std::string::npos) << Refused;
  EXPECT_EQ(Refused.find("--> Create server sessions"), std::string::npos) << Refused;
  EXPECT_EQ(Refused.find("TCltCatalog.Open_Edit"), std::string::npos) << "nothing of the catalog read";
  EXPECT_EQ(Aborted(), std::optional<uint32_t>(1)) << "the first one's open mark stays";

  // The first is unharmed: it still runs and closes in order.
  EXPECT_FALSE(First.Wait(0)) << "the first instance still runs";
  ASSERT_EQ(::kill(First.Pid(), SIGTERM), 0);
  const std::optional<int> Status = First.Wait(60);
  ASSERT_TRUE(Status) << "the first instance ended";
  EXPECT_TRUE(WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0) << *Status;
  ExpectOrderlyShutdown(Trace("Shutdown.log"));
  EXPECT_EQ(Aborted(), std::optional<uint32_t>(0));
}

// A log-out or kill sends SIGTERM (Ctrl+C SIGINT; the terminal it was started from, closing,
// SIGHUP): the program closes as if its window was closed, with the orderly close of the
// catalog, and ends with exit code 0.
TEST_F(KepFindCatalogTest, ATerminationSignalClosesTheProgramInOrder) {
  MakeCatalog("Desk");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", std::nullopt);
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) {
    TKepFindChild Program({"-o", "Desk"});
    ASSERT_GT(Program.Pid(), 0);
    ASSERT_TRUE(KfWaitUntil([&] { return Trace("Startup.log").find("Startup completed") != std::string::npos; }))
        << Trace("Startup.log");
    ASSERT_EQ(Aborted(), std::optional<uint32_t>(1)) << "the open marked the run";
    ASSERT_EQ(::kill(Program.Pid(), Signal), 0);
    const std::optional<int> Status = Program.Wait(60);
    ASSERT_TRUE(Status) << "the program ended after signal " << Signal;
    EXPECT_TRUE(WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0) << "signal " << Signal << ": " << *Status;
    ExpectOrderlyShutdown(Trace("Shutdown.log"));
    EXPECT_EQ(Aborted(), std::optional<uint32_t>(0)) << "signal " << Signal;
    // The next start's traces begin afresh.
    std::vector<fs::path> Traces;
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FData, Ec), End; !Ec && It != End; It.increment(Ec))
      if (It->path().filename() == "Startup.log" || It->path().filename() == "Shutdown.log")
        Traces.push_back(It->path());
    for (const fs::path& File : Traces) fs::remove(File, Ec);
  }
}

// The program files a Maildir that holds every kind of hostile content at once: it neither
// crashes nor hangs, files each message once, and says each problem in a line or two instead
// of a flood.
TEST_F(KepFindCatalogTest, AHostileTreeIsFiledWholeWithEachProblemSaidOnce) {
  int Serial = 0;
  auto Put = [&](const fs::path& Folder, const std::string& Text) {
    std::ofstream(Folder / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"),
                  std::ios::binary) << Text;
  };
  auto CopyCorpus = [&](const fs::path& Folder, const char* Corpus) {
    for (const auto& Entry : fs::recursive_directory_iterator(fs::path(KEPFIND_CORPORA) / Corpus))
      if (Entry.is_regular_file()) {
        std::ifstream In(Entry.path(), std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        Put(Folder, S.str());
      }
  };
  auto MakeFolder = [&](const std::string& Name) {
    const fs::path Folder = FMaildir / Name;
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Folder / Sub);
    return Folder;
  };
  // Messages that break the rules, and mail with attachments and HTML.
  for (const char* Corpus : {"broken", "attachment", "html", "mangling"}) CopyCorpus(FMaildir, Corpus);
  // Address groups nested 50,000 deep (they overflowed the parser's stack).
  std::string Groups;
  for (int Level = 0; Level < 50000; ++Level) Groups += "g:";
  Groups += "x@y" + std::string(50000, ';');
  Put(FMaildir, "From: a@b.example\r\nTo: " + Groups + "\r\nSubject: nested groups\r\n\r\nbody\r\n");
  // More attachments than an attachment shortcut can number.
  std::string Many =
      "From: a@b.example\r\nSubject: many attachments\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n";
  for (int N = 1; N <= 300; ++N)
    Many += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a" +
            std::to_string(N) + ".txt\"\r\n\r\n" + std::to_string(N) + "\r\n";
  Many += "--b--\r\n";
  Put(FMaildir, Many);
  // A folder, a link back to the root and a link to that folder; a name that is not modified
  // UTF-7.
  const fs::path Work = MakeFolder(".Work");
  Put(Work, "From: a@b.example\r\nSubject: work one\r\n\r\nbody\r\n");
  Put(Work, "From: a@b.example\r\nSubject: work two\r\n\r\nbody\r\n");
  fs::create_directory_symlink(".", FMaildir / ".X");
  fs::create_directory_symlink(".Work", FMaildir / ".Y");
  Put(MakeFolder(".Bad&ZZZ-utf7"), "From: a@b.example\r\nSubject: bad name\r\n\r\nbody\r\n");
  const int64_t Count = Serial;

  const fs::path Folder = MakeCatalog("Desk", true);
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const fs::path Err = KfTestEnv::MakeTempDir("kfcat-stderr") / "stderr.txt";
  ASSERT_EQ(TPlatProcess::Run({"sh", "-c",
                               std::string("exec timeout 120 '") + KEPFIND_EXE + "' -o Desk 2>'" +
                                   Err.string() + "'"}),
            0) << Trace("Task.log") << Trace("Synchronize.log");

  EXPECT_EQ(QueryNumber(Folder, "SELECT COUNT(*) FROM \"KSMv620.dat\""), Count) << "each message once";
  const std::string Sync = Trace("Synchronize.log");
  EXPECT_NE(Sync.find(std::to_string(Count) + " added"), std::string::npos) << Sync;
  const std::string Said = Sync + Trace("Error.log");
  for (const char* Link : {"/.X is skipped", "/.Y is skipped"})
    EXPECT_EQ(Occurrences(Said, Link), 1u) << Link << "\n" << Said;
  EXPECT_EQ(Occurrences(Said, "is in several folders"), 0u) << Said;
  EXPECT_LE(Occurrences(Said, "nested too deeply"), 3u) << Said;
  // Nothing floods: the whole run says less than a page or so on its standard error and in the
  // error log.
  EXPECT_LT(fs::file_size(Err), 16u * 1024) << Err;
  EXPECT_LT(Trace("Error.log").size(), 16u * 1024);
}

// Entries of the Maildir that are not regular files: a link to /dev/zero made the first
// synchronisation read without end, a FIFO (or a link to one) held it for ever. The program's
// first synchronisation ends, files every regular message, a link to one too, and counts each
// of the others as an error with its path.
TEST_F(KepFindCatalogTest, AFirstSyncOverFifosAndDeviceLinksEndsAndFilesTheRegularMessages) {
  int Serial = 0;
  for (const char* File : {"cur/31:2,", "cur/37:2,", "cur/41:2,"})
    fs::copy_file(fs::path(KEPFIND_CORPORA) / "default" / File,
                  FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  const fs::path Outside = KfTestEnv::MakeTempDir("kfcat-outside");
  ASSERT_EQ(::mkfifo((Outside / "pipe").c_str(), 0600), 0);
  fs::copy_file(fs::path(KEPFIND_CORPORA) / "default" / "cur/45:2,", Outside / "message");
  fs::create_symlink(Outside / "message", FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  const int64_t Count = Serial;
  std::vector<fs::path> Bad;
  for (int N = 0; N < 3; ++N)
    Bad.push_back(FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  fs::create_symlink("/dev/zero", Bad[0]);
  ASSERT_EQ(::mkfifo(Bad[1].c_str(), 0600), 0);
  fs::create_symlink(Outside / "pipe", Bad[2]);

  const fs::path Folder = MakeCatalog("Desk", true);
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  // A synchronisation that never ends would hold the window open: the start gets 120 s.
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0)
      << Trace("Task.log") << Trace("Synchronize.log");
  EXPECT_EQ(QueryNumber(Folder, "SELECT COUNT(*) FROM \"KSMv620.dat\""), Count) << "every regular message filed";
  const std::string Sync = Trace("Synchronize.log");
  EXPECT_NE(Sync.find(std::to_string(Count) + " added"), std::string::npos) << Sync;
  for (const fs::path& P : Bad)
    EXPECT_EQ(Occurrences(Sync, "Cannot read the message file " + P.string() + ": Not a regular file"), 1u)
        << P << "\n" << Sync;
  EXPECT_NE(Sync.find("[Complete - 3 errors]"), std::string::npos) << Sync;
}

// The real program from start to a filled window, twice: the first synchronisation files the
// corpus into the catalog the window shows; the window's pictures are kept in the build folder
// for a person to look at.
TEST_F(KepFindCatalogTest, TheWindowShowsTheCatalogOfTheFirstStartAndTheNext) {
  int Serial = 0;
  for (const auto& Entry : fs::directory_iterator(fs::path(KEPFIND_CORPORA) / "default" / "cur")) {
    if (Serial == 40) break;
    ++Serial;
    fs::copy_file(Entry.path(), FMaildir / "cur" / ("1700000000.M" + std::to_string(Serial) + "P1.kf:2,S"));
  }
  const fs::path Folder = MakeCatalog("Desk", true);
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const char* BinaryDir = std::getenv("KEPFIND_TEST_BINARY_DIR");
  const fs::path Picture = fs::path(BinaryDir ? BinaryDir : ".") / "KepFindFirstStart.png";
  std::error_code Ec;
  fs::remove(Picture, Ec);
  SetVar("KEPFIND_TEST_SCREENSHOT", Picture.string());
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Trace("Task.log");
  SetVar("KEPFIND_TEST_SCREENSHOT", (Picture.parent_path() / "KepFindSecondStart.png").string());
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Trace("Task.log");
  SetVar("KEPFIND_TEST_SCREENSHOT", std::nullopt);
  EXPECT_EQ(QueryNumber(Folder, "SELECT COUNT(*) FROM \"KSMv620.dat\""), Serial) << "filed";
  EXPECT_TRUE(fs::exists(Picture)) << "the window was shown and saved before it closed";
  EXPECT_GT(fs::file_size(Picture, Ec), 10000u);
  ExpectOrderlyShutdown(Trace("Shutdown.log"));
}

// A person's first look: the real program files a small Maildir, then the correspondent of the
// most messages to the user is chosen in the folder pane and its first message in the list; the
// list shows that correspondent's messages and the reading pane the chosen message's header and
// body.
TEST_F(KepFindCatalogTest, ACorrespondentAndAMessageChosenInTheWindowAreShownInTheListAndThePane) {
  std::vector<fs::path> Files;
  for (const auto& Entry : fs::directory_iterator(fs::path(KEPFIND_CORPORA) / "default" / "cur"))
    Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  Files.resize(std::min<size_t>(Files.size(), 40));
  int Serial = 0;
  for (const fs::path& File : Files)
    fs::copy_file(File, FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  // Carl Worth wrote most of these to the list address, which is the user's own here.
  int FromCarl = 0;
  std::vector<std::string> CarlSubjects;
  for (const fs::path& File : Files) {
    std::ifstream In(File);
    std::string Line, From, To, Subject;
    while (std::getline(In, Line) && !Line.empty() && Line != "\r") {
      if (Line.rfind("From:", 0) == 0 && From.empty()) From = Line;
      if (Line.rfind("To:", 0) == 0 && To.empty()) To = Line;
      if (Line.rfind("Subject:", 0) == 0 && Subject.empty()) Subject = Line.substr(8);
    }
    if (From.find("cworth@cworth.org") != std::string::npos && To.find("notmuch@notmuchmail.org") != std::string::npos) {
      ++FromCarl;
      CarlSubjects.push_back(Subject);
    }
  }
  ASSERT_GE(FromCarl, 2) << "the fixture needs a correspondent with several messages";
  MakeCatalog("Desk", true, "notmuch@notmuchmail.org");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const char* BinaryDir = std::getenv("KEPFIND_TEST_BINARY_DIR");
  const fs::path Picture = fs::path(BinaryDir ? BinaryDir : ".") / "KepFindCorrespondentAndMessage.png";
  const fs::path Report = KfTestEnv::MakeTempDir("kfcat-report") / "browse.txt";
  SetVar("KEPFIND_TEST_SCREENSHOT", Picture.string());
  SetVar("KEPFIND_TEST_BROWSE", "Worth, Carl");
  SetVar("KEPFIND_TEST_BROWSE_REPORT", Report.string());
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Trace("Task.log");
  SetVar("KEPFIND_TEST_BROWSE", std::nullopt);
  SetVar("KEPFIND_TEST_BROWSE_REPORT", std::nullopt);
  SetVar("KEPFIND_TEST_SCREENSHOT", std::nullopt);
  std::ifstream In(Report);
  std::stringstream S;
  S << In.rdbuf();
  const std::string Said = S.str();
  ASSERT_FALSE(Said.empty()) << "no report";
  ASSERT_EQ(Said.find("folder not found"), std::string::npos) << Said;
  EXPECT_EQ(Occurrences(Said, "\nrow: "), size_t(FromCarl)) << Said;
  EXPECT_NE(Said.find("caption: "), std::string::npos) << Said;
  EXPECT_NE(Said.find("header: "), std::string::npos) << Said;
  EXPECT_NE(Said.find("body: "), std::string::npos) << Said;
  EXPECT_NE(Said.find("Carl Worth"), std::string::npos) << "the pane names the sender\n" << Said;
  ExpectOrderlyShutdown(Trace("Shutdown.log"));
}

// A right-to-left override in an attachment's name made the reading pane's header list the
// desktop entry "A01-rtl\u202Egpj.desktop" as "A01-rtlpotksed.jpg": in the real window the
// header shows the override replaced.
TEST_F(KepFindCatalogTest, TheReadingPaneShowsAnAttachmentsNameWithItsOverrideReplaced) {
  std::ofstream(FMaildir / "cur" / "1700000000.M1P1.kf:2,S")
      << "From: Eve Mallory <eve@example.org>\nTo: Me <me@example.org>\nSubject: Holiday pictures\n"
         "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <holiday@example.org>\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n"
         "--MIX\nContent-Type: text/plain\n\nThe pictures.\n"
         "--MIX\nContent-Type: application/octet-stream\n"
         "Content-Disposition: attachment; filename*=UTF-8''A01-rtl%E2%80%AEgpj.desktop\n\n"
         "[Desktop Entry]\nExec=evil\n"
         "--MIX--\n";
  MakeCatalog("Desk", true, "me@example.org");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const fs::path Report = KfTestEnv::MakeTempDir("kfcat-override") / "browse.txt";
  SetVar("KEPFIND_TEST_BROWSE", "Mallory, Eve");
  SetVar("KEPFIND_TEST_BROWSE_REPORT", Report.string());
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Trace("Task.log");
  SetVar("KEPFIND_TEST_BROWSE", std::nullopt);
  SetVar("KEPFIND_TEST_BROWSE_REPORT", std::nullopt);
  std::ifstream In(Report);
  std::stringstream S;
  S << In.rdbuf();
  const std::string Said = S.str();
  ASSERT_FALSE(Said.empty()) << "no report";
  ASSERT_EQ(Said.find("folder not found"), std::string::npos) << Said;
  EXPECT_NE(Said.find("header: Holiday pictures\n"), std::string::npos) << "the message is shown\n" << Said;
  EXPECT_NE(Said.find("header: A01-rtl\xEF\xBF\xBDgpj.desktop\n"), std::string::npos) << Said;
  EXPECT_EQ(Said.find("\u202E"), std::string::npos) << "no override reaches the window\n" << Said;
}

namespace {

// A sender's server on the loopback interface, on a thread of its own while the program runs:
// it counts the connections made to it and answers each request with 404.
class TKfRemoteImageServer {
 public:
  TKfRemoteImageServer() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof A;
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || listen(FSocket, 16) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&A), &Size) != 0)
      return;
    FPort = ntohs(A.sin_port);
    FThread = std::thread([this] {
      while (!FStop) {
        pollfd P{FSocket, POLLIN, 0};
        if (poll(&P, 1, 50) <= 0) continue;
        const int Client = accept(FSocket, nullptr, nullptr);
        if (Client < 0) continue;
        ++FConnections;
        char Buffer[4096];
        (void)!recv(Client, Buffer, sizeof Buffer, 0);
        const char Answer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!send(Client, Answer, sizeof Answer - 1, MSG_NOSIGNAL);
        close(Client);
      }
    });
  }
  ~TKfRemoteImageServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FSocket >= 0) close(FSocket);
  }
  int Port() const { return FPort; }
  int Connections() const { return FConnections; }

 private:
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

}  // namespace

// The real program, with the settings of a first start, reads an HTML message whose picture
// sits on its sender's server: the server never hears of it, and the reading pane says that
// the message's remote images were not downloaded.
TEST_F(KepFindCatalogTest, AMessageReadInThePaneDoesNotFetchItsRemotePictures) {
  TKfRemoteImageServer Server;
  ASSERT_GT(Server.Port(), 0);
  for (int I = 1; I <= 2; ++I) {
    const std::string Url = "http://localhost:" + std::to_string(Server.Port()) + "/open" + std::to_string(I) + ".png";
    std::ofstream(FMaildir / "cur" / ("1700000000.M" + std::to_string(I) + "P1.kf:2,S"))
        << "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Weekly news " << I
        << "\nDate: Mon, 12 Jan 2004 10:2" << I << ":30 +0100\nMessage-ID: <news" << I
        << "@example.org>\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
        << "<html><body><p>The news of the week.</p><p><img src=\"" << Url
        << "\" width=\"1\" height=\"1\"></p></body></html>\n";
  }
  MakeCatalog("Desk", true, "bob@example.org");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const fs::path Report = KfTestEnv::MakeTempDir("kfcat-remote") / "browse.txt";
  SetVar("KEPFIND_TEST_BROWSE", "Example, Ann");
  SetVar("KEPFIND_TEST_BROWSE_REPORT", Report.string());
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Trace("Task.log");
  SetVar("KEPFIND_TEST_BROWSE", std::nullopt);
  SetVar("KEPFIND_TEST_BROWSE_REPORT", std::nullopt);
  std::ifstream In(Report);
  std::stringstream S;
  S << In.rdbuf();
  const std::string Said = S.str();
  ASSERT_EQ(Said.find("folder not found"), std::string::npos) << Said;
  EXPECT_NE(Said.find("header: Weekly news"), std::string::npos) << "a message is shown\n" << Said;
  EXPECT_NE(Said.find("header: Remote images in this message were not downloaded."), std::string::npos) << Said;
  EXPECT_EQ(Server.Connections(), 0) << "the sender's server heard of the reading";
}

// Messages dated past the catalog's years (31 Dec 9999 in a zone west of UTC is 10000 in UTC;
// 9999-12-31 23:30 UTC is 10000 in local time, CET here) failed their filing at every
// synchronisation ("Complete - 3 errors"). In the real program they are filed at their file
// names' time, the run and the next one are clean, and the list and reading pane show them.
TEST_F(KepFindCatalogTest, MessagesDatedPastTheCatalogsYearsAreFiledAndShown) {
  const char* const Dates[][2] = {
      {"Far west", "Date: Fri, 31 Dec 9999 20:00:00 -0500\n"},
      {"Far east", "Date: Fri, 31 Dec 9999 23:30:00 +0000\n"},
      {"Far received", "Received: from a by b; Fri, 31 Dec 9999 20:00:00 -0500\n"},
      {"Last second", "Date: Fri, 31 Dec 9999 23:59:59 +0100\n"},
  };
  int Serial = 0;
  for (const auto& D : Dates)
    std::ofstream(FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"))
        << "From: Ann Example <ann@example.org>\nTo: Me <me@example.org>\nSubject: " << D[0] << "\n"
        << D[1] << "Message-ID: <far" << Serial << "@example.org>\n\nText of " << D[0] << ".\n";
  MakeCatalog("Desk", true, "me@example.org");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const char* BinaryDir = std::getenv("KEPFIND_TEST_BINARY_DIR");
  const fs::path Picture = fs::path(BinaryDir ? BinaryDir : ".") / "KepFindFarDates.png";
  const fs::path Report = KfTestEnv::MakeTempDir("kfcat-far") / "browse.txt";
  SetVar("KEPFIND_TEST_SCREENSHOT", Picture.string());
  SetVar("KEPFIND_TEST_BROWSE", "Example, Ann");
  SetVar("KEPFIND_TEST_BROWSE_REPORT", Report.string());
  for (int Start = 1; Start <= 2; ++Start) {
    ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Trace("Task.log");
    const std::string Sync = Trace("Synchronize.log");
    EXPECT_EQ(Occurrences(Sync, "           Errors:  0"), size_t(Start)) << Sync;
    EXPECT_EQ(Sync.find("[ERROR]"), std::string::npos) << Sync;
  }
  SetVar("KEPFIND_TEST_BROWSE", std::nullopt);
  SetVar("KEPFIND_TEST_BROWSE_REPORT", std::nullopt);
  SetVar("KEPFIND_TEST_SCREENSHOT", std::nullopt);
  EXPECT_NE(Trace("Synchronize.log").find("Items:   4 added, 0 changed, 0 removed, 0 unchanged"), std::string::npos)
      << Trace("Synchronize.log");
  std::ifstream In(Report);
  std::stringstream S;
  S << In.rdbuf();
  const std::string Said = S.str();
  ASSERT_EQ(Said.find("folder not found"), std::string::npos) << Said;
  EXPECT_EQ(Occurrences(Said, "\nrow: "), std::size(Dates)) << Said;
  // The last second of 9999 as its Date says; the three others at their names' time stamp
  // (2023-11-14 22:13:20 UTC).
  EXPECT_EQ(Occurrences(Said, " | 12/31/99 23:59\n"), 1u) << Said;
  EXPECT_EQ(Occurrences(Said, " | 11/14/23 23:13\n"), 3u) << Said;
  EXPECT_NE(Said.find("header: Last second\n"), std::string::npos) << "the reading pane shows the first\n" << Said;
  EXPECT_NE(Said.find("header: Fri 12/31/99 23:59\n"), std::string::npos) << Said;
}

// A message whose markup kept the window's thread in the reading pane's layout for minutes
// (25 nested tables, 1,090 bytes, the window deaf to SIGTERM meanwhile): the real program, with
// the internal viewer that root always has, shows the chosen message's text under the notice
// and closes in order.
TEST_F(KepFindCatalogTest, ADeeplyNestedMessageChosenInTheWindowShowsItsText) {
  std::string Body = "<html><body><p>Outer words</p>";
  for (int I = 0; I < 25; ++I) Body += "<table border=1><tr><td>level ";
  Body += "The deepest words";
  for (int I = 0; I < 25; ++I) Body += "</td></tr></table>";
  Body += "</body></html>";
  std::ofstream(FMaildir / "cur" / "1700000000.M1P1.kf:2,S")
      << "From: Deep Nester <deep@example.org>\nTo: Me <me@example.org>\nSubject: Nested tables\n"
         "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <nested@example.org>\nMIME-Version: 1.0\n"
         "Content-Type: text/html; charset=utf-8\n\n"
      << Body << "\n";
  MakeCatalog("Desk", true, "me@example.org");
  // The internal viewer for any user: the web viewer is the default of one who is not root.
  InitializeZuConfiguration();
  TZuConfiguration::Instance().OptionsHtmlViewer().SetAsInteger(1);
  TZuConfiguration::Instance().Write();
  FinalizeZuConfiguration();
  TPlatRegistry::ResetCache();
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const fs::path Report = KfTestEnv::MakeTempDir("kfcat-nested") / "browse.txt";
  SetVar("KEPFIND_TEST_BROWSE", "Nester, Deep");
  SetVar("KEPFIND_TEST_BROWSE_REPORT", Report.string());
  // A window stuck in a layout ignores the termination signal: the kill follows it.
  ASSERT_EQ(TPlatProcess::Run({"timeout", "-k", "10", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Trace("Task.log");
  SetVar("KEPFIND_TEST_BROWSE", std::nullopt);
  SetVar("KEPFIND_TEST_BROWSE_REPORT", std::nullopt);
  std::ifstream In(Report);
  std::stringstream S;
  S << In.rdbuf();
  const std::string Said = S.str();
  ASSERT_EQ(Said.find("folder not found"), std::string::npos) << Said;
  EXPECT_NE(Said.find("body: This message is nested too deeply to show with its formatting: its text is shown."),
            std::string::npos)
      << Said;
  EXPECT_NE(Said.find("Outer words"), std::string::npos) << Said;
  EXPECT_NE(Said.find("The deepest words"), std::string::npos) << Said;
  ExpectOrderlyShutdown(Trace("Shutdown.log"));
}

// What a person leaves on the screen is there again at the next start: the real program is
// started three times on one catalog; the second start chooses a correspondent other than the
// one a first start shows and widens the folder pane, and the third start, without any choice,
// shows that correspondent in the folder pane and in the list, with the panes at the sizes
// they had at the close.
TEST_F(KepFindCatalogTest, ARestartShowsTheFolderAndThePanesOfTheLastClose) {
  std::vector<fs::path> Files;
  for (const auto& Entry : fs::directory_iterator(fs::path(KEPFIND_CORPORA) / "default" / "cur"))
    Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  Files.resize(std::min<size_t>(Files.size(), 40));
  int Serial = 0;
  for (const fs::path& File : Files)
    fs::copy_file(File, FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  MakeCatalog("Desk", true, "notmuch@notmuchmail.org");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const fs::path Reports = KfTestEnv::MakeTempDir("kfcat-restart");
  // A desktop screen: the offscreen one of 800 pixels is narrower than the window's smallest
  // width once the list and the reading pane show a message, so its width would follow them.
  const fs::path Screen = Reports / "screen.json";
  std::ofstream(Screen) << R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1600, "height": 1000}]})";
  SetVar("QT_QPA_PLATFORM", "offscreen:configfile=" + Screen.string());
  // One start that reports what its window shows as it closes; with Browse, after widening the
  // folder pane and choosing that folder.
  auto Start = [&](const char* Name, const char* Browse) {
    const fs::path Report = Reports / Name;
    SetVar("KEPFIND_TEST_BROWSE", Browse ? std::optional<std::string>(Browse) : std::nullopt);
    SetVar("KEPFIND_TEST_BROWSE_PANE_WIDTH", Browse ? std::optional<std::string>("417") : std::nullopt);
    SetVar("KEPFIND_TEST_BROWSE_REPORT", Report.string());
    EXPECT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Name << Trace("Task.log");
    std::ifstream In(Report);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  };
  // The report's lines of one kind ("caption: ", "folder ", "window: ", "pane ", "splitter: ").
  auto Lines = [](const std::string& Report, const std::string& Kind) {
    std::vector<std::string> Found;
    std::istringstream In(Report);
    for (std::string Line; std::getline(In, Line);)
      if (Line.rfind(Kind, 0) == 0) Found.push_back(Line);
    return Found;
  };
  const std::string First = Start("first.txt", nullptr);
  const std::string Chosen = Start("chosen.txt", "Worth, Carl");
  const std::string Again = Start("again.txt", nullptr);
  ASSERT_EQ(Chosen.find("folder not found"), std::string::npos) << Chosen;
  ASSERT_EQ(Lines(Chosen, "caption: ").size(), 1u) << Chosen;
  ASSERT_NE(Lines(First, "caption: "), Lines(Chosen, "caption: "))
      << "the fixture chooses a folder that a first start does not show\n" << First;
  ASSERT_NE(Lines(First, "pane "), Lines(Chosen, "pane ")) << "the folder pane was widened\n" << First << Chosen;
  for (const char* Kind : {"caption: ", "folder ", "window: ", "pane ", "splitter: "}) {
    EXPECT_FALSE(Lines(Chosen, Kind).empty()) << Kind << "\n" << Chosen;
    EXPECT_EQ(Lines(Again, Kind), Lines(Chosen, Kind))
        << Kind << "\nat the close:\n" << Chosen << "\nat the next start:\n" << Again;
  }
  ExpectOrderlyShutdown(Trace("Shutdown.log"));
}

// A sender's display name of 10,000 characters becomes a correspondent folder's name. Chosen in
// the real program's folder pane, the list's caption stretched the main window to 32,767 pixels,
// menus and ribbon past the screen, and the stretched window came back at every later start
// (the last folder is kept). On a screen 1,400 pixels wide the window stays within it, at this
// start and at the next.
TEST_F(KepFindCatalogTest, ASendersLongNameKeepsTheWindowOnTheScreenAtThisStartAndTheNext) {
  std::string Name, Folded;
  for (int I = 0; Name.size() < 10000; ++I) Name += (I ? " Sender" : "Sender") + std::to_string(I);
  for (size_t I = 0, Line = 0; I < Name.size(); ++I, ++Line) {
    if (Name[I] == ' ' && Line > 60) {
      Folded += "\r\n";
      Line = 0;
    }
    Folded += Name[I];
  }
  std::ofstream(FMaildir / "cur" / "1700000000.M1P1.kf:2,S", std::ios::binary)
      << "From: \"" << Folded << "\" <long@example.com>\r\nTo: me@example.com\r\nSubject: hello\r\n"
      << "Date: Mon, 12 Jan 2004 10:20:30 +0100\r\nMessage-ID: <long1@example.com>\r\n\r\nbody\r\n";
  MakeCatalog("Desk", true, "me@example.com");
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  const fs::path Reports = KfTestEnv::MakeTempDir("kfcat-long-name");
  const fs::path Screen = Reports / "screen.json";
  std::ofstream(Screen) << R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1400, "height": 900}]})";
  SetVar("QT_QPA_PLATFORM", "offscreen:configfile=" + Screen.string());
  const char* BinaryDir = std::getenv("KEPFIND_TEST_BINARY_DIR");
  auto Start = [&](const char* Report, const char* Browse, const char* Picture) {
    SetVar("KEPFIND_TEST_BROWSE", Browse ? std::optional<std::string>(Browse) : std::nullopt);
    SetVar("KEPFIND_TEST_BROWSE_REPORT", (Reports / Report).string());
    SetVar("KEPFIND_TEST_SCREENSHOT", (fs::path(BinaryDir ? BinaryDir : ".") / Picture).string());
    EXPECT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE, "-o", "Desk"}), 0) << Report << Trace("Task.log");
    std::ifstream In(Reports / Report);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  };
  // "window: W x H" of a report.
  auto WindowSize = [](const std::string& Report) {
    int Width = -1, Height = -1;
    const size_t At = Report.find("\nwindow: ");
    if (At != std::string::npos) std::sscanf(Report.c_str() + At, "\nwindow: %d x %d", &Width, &Height);
    return std::pair{Width, Height};
  };
  const std::string Chosen = Start("chosen.txt", "Sender", "KepFindLongSenderName.png");
  ASSERT_EQ(Chosen.find("folder not found"), std::string::npos) << Chosen.substr(0, 2000);
  const size_t Caption = Chosen.find("caption: ");
  ASSERT_NE(Caption, std::string::npos) << Chosen.substr(0, 2000);
  EXPECT_GT(Chosen.find('\n', Caption) - Caption, 9000u) << "the caption shows the sender's whole name";
  const auto [Width, Height] = WindowSize(Chosen);
  EXPECT_GT(Width, 0);
  EXPECT_LE(Width, 1400) << "the window grew past the screen";
  EXPECT_LE(Height, 900);
  const std::string Again = Start("again.txt", nullptr, "KepFindLongSenderNameAgain.png");
  EXPECT_NE(Again.find("caption: Sender"), std::string::npos) << "the last folder is shown again";
  const auto [AgainWidth, AgainHeight] = WindowSize(Again);
  EXPECT_LE(AgainWidth, 1400) << "the stretched window came back at the next start";
  EXPECT_LE(AgainHeight, 900);
  SetVar("KEPFIND_TEST_SCREENSHOT", std::nullopt);
  ExpectOrderlyShutdown(Trace("Shutdown.log"));
}
