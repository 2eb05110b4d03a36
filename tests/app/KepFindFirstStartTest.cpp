// A first start on a fresh home folder: no catalog, no settings, a Maildir. The program runs
// the new-catalog wizard (offscreen it takes every page's default by itself), synchronises
// the new catalog and shows its mail.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/PlatProcess.h"
#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/app/KepFindChild.h"
#include "tests/app/KepFindEnvTest.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a home of its own in a temporary folder. Mail, settings and data all lie below
// FHome, so FindFile can search that one tree for whatever the program wrote. The base class puts
// the variables back when the test ends.
class KepFindFirstStartTest : public TKepFindEnvTest {
 protected:
  void SetUp() override {
    FHome = KfTestEnv::MakeTempDir("first-start-home");
    FMaildir = FHome / "Maildir";
    // The empty name stands for the Maildir itself, so this makes Maildir/cur as well as
    // Maildir/.Sent/cur, six folders in all.
    for (const char* Dir : {"", ".Sent"})
      for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FMaildir / Dir / Sub);
    SetVar("HOME", FHome.string());
    SetVar("XDG_CONFIG_HOME", (FHome / ".config").string());
    SetVar("XDG_DATA_HOME", (FHome / ".local" / "share").string());
    // The program inherits this environment. A MAILDIR or EMAIL set for whoever runs the tests
    // would reach it, so both are removed and the mail and the address have to come from the home
    // folder.
    SetVar("MAILDIR", std::nullopt);
    SetVar("EMAIL", std::nullopt);
    TPlatRegistry::ResetCache();
  }

  // Answers the first entry of that name, in whatever order the walk meets them. The path is empty
  // when there is none or when the walk fails, because the error code ends the loop instead of
  // throwing; callers check for that before they use the path.
  fs::path FindFile(const char* Name) const {
    std::error_code Ec;
    for (fs::recursive_directory_iterator It(FHome, Ec), End; !Ec && It != End; It.increment(Ec))
      if (It->path().filename() == Name) return It->path();
    return {};
  }
  // A file that cannot be opened reads as empty text, so a check that looks for a phrase fails
  // instead of throwing.
  static std::string ReadText(const fs::path& File) {
    std::ifstream In(File);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // Answers the first column of the first row, or -1 when the database does not open, the
  // statement does not compile or no row comes. A count is never negative, so -1 cannot equal an
  // expected number. Opening read-only also keeps a check from creating a missing database.
  static int64_t QueryNumber(const fs::path& Db, const char* Sql) {
    sqlite3* Handle = nullptr;
    int64_t Result = -1;
    if (sqlite3_open_v2(Db.c_str(), &Handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* Statement = nullptr;
      if (sqlite3_prepare_v2(Handle, Sql, -1, &Statement, nullptr) == SQLITE_OK && sqlite3_step(Statement) == SQLITE_ROW)
        Result = sqlite3_column_int64(Statement, 0);
      sqlite3_finalize(Statement);
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed on both paths,
    // and only after the statement is finalized, since an open statement would make the close
    // fail.
    sqlite3_close(Handle);
    return Result;
  }

  fs::path FHome, FMaildir;
};

}  // namespace

TEST_F(KepFindFirstStartTest, TheWizardCreatesTheDefaultCatalogOverTheMaildirAndTheWindowShowsItsMail) {
  int Serial = 0;
  for (const auto& Entry : fs::directory_iterator(fs::path(KEPFIND_CORPORA) / "default" / "cur")) {
    if (Serial == 12) break;
    // Serial goes up as the name is built, so the copies are M1, M2 and so on, and Serial ends as
    // the number of messages copied.
    fs::copy_file(Entry.path(), FMaildir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  }
  // The user's own mail: the profile names no address of the user, the Sent folder does.
  std::ofstream(FMaildir / ".Sent" / "cur" / "1700000100.M100P1.kf:2,S")
      << "From: Zoe Example <zoe@example.org>\nTo: Bob Friend <bob@example.net>\nSubject: Lunch\n"
         "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <lunch@example.org>\n\nSee you.\n";
  // The sent message counts too: twelve copies and this one make the 13 rows expected below.
  ++Serial;
  const char* BinaryDir = std::getenv("KEPFIND_TEST_BINARY_DIR");
  const fs::path Picture = fs::path(BinaryDir ? BinaryDir : ".") / "KepFindWizardFirstStart.png";
  std::error_code Ec;
  // A picture left by an earlier run would satisfy the check that the window was shown.
  fs::remove(Picture, Ec);
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  SetVar("KEPFIND_TEST_SCREENSHOT", Picture.string());
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE}), 0);

  const fs::path Config = FindFile("CatalogConfig.xml");
  ASSERT_FALSE(Config.empty()) << "the wizard made a catalog";
  EXPECT_EQ(Config.parent_path().filename(), "Email Catalog") << "the default name and folder";
  const std::string Text = ReadText(Config);
  EXPECT_NE(Text.find("<version>8</version>"), std::string::npos) << Text;
  EXPECT_NE(Text.find("<state>1</state>"), std::string::npos) << "the Maildir is an enabled store\n" << Text;
  EXPECT_NE(Text.find("<address id=\"zoe@example.org\">"), std::string::npos)
      << "the Sent folder's sender became the user's address\n" << Text;
  const fs::path Db = Config.parent_path() / "Catalog.db";
  EXPECT_EQ(QueryNumber(Db, "SELECT COUNT(*) FROM \"KSMv620.dat\""), Serial) << "every message filed";
  EXPECT_TRUE(fs::exists(Picture)) << "the main window was shown after the synchronisation";
  EXPECT_GT(fs::file_size(Picture, Ec), 10000u);

  // The next start opens that catalog: no second wizard, no second catalog.
  SetVar("KEPFIND_TEST_SCREENSHOT", std::nullopt);
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "2");
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE}), 0);
  EXPECT_FALSE(fs::exists(Config.parent_path().parent_path() / "Catalog 2"));
}

TEST_F(KepFindFirstStartTest, AStartAfterAKillInTheWizardsFirstSynchronisationFinishesTheCatalog) {
  // Thirteen messages in three folders.
  int Serial = 0;
  for (const char* Dir : {".Lists", ".Lists.Dev"})
    for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(FMaildir / Dir / Sub);
  for (const auto& Entry : fs::directory_iterator(fs::path(KEPFIND_CORPORA) / "default" / "cur")) {
    if (Serial == 13) break;
    // Serial is tested before it goes up: 0 to 5 go to the inbox, 6 to 9 to .Lists and 10 to 12 to
    // .Lists.Dev, which makes six, four and three messages.
    const char* Dir = Serial < 6 ? "" : Serial < 10 ? ".Lists" : ".Lists.Dev";
    fs::copy_file(Entry.path(), FMaildir / Dir / "cur" / ("1700000000.M" + std::to_string(++Serial) + "P1.kf:2,S"));
  }

  // The first start's wizard creates the catalog and dies in its first synchronisation.
  SetVar("KEPFIND_TEST_KILL_AT_SYNC_ITEM", "7");
  {
    TKepFindChild First({});
    // If the limit passes, the assertion leaves the test and the child's destructor kills the
    // process.
    const std::optional<int> Status = First.Wait(120);
    ASSERT_TRUE(Status) << "the first start did not end";
    ASSERT_TRUE(WIFSIGNALED(*Status) && WTERMSIG(*Status) == SIGKILL) << "status " << *Status;
  }
  const fs::path Config = FindFile("CatalogConfig.xml");
  ASSERT_FALSE(Config.empty()) << "the wizard made a catalog";
  EXPECT_NE(ReadText(Config).find("<first_sync_pending>true</first_sync_pending>"), std::string::npos);
  const fs::path Db = Config.parent_path() / "Catalog.db";
  EXPECT_LT(QueryNumber(Db, "SELECT COUNT(*) FROM \"KSMv620.dat\""), Serial) << "the kill came before the end";

  // The next start opens that catalog, says that its synchronisation did not finish and
  // finishes it before the window closes.
  SetVar("KEPFIND_TEST_KILL_AT_SYNC_ITEM", std::nullopt);
  // The kill variable has to be gone by now, or this start would inherit it as the first one did.
  SetVar("KEPFIND_TEST_CLOSE_MAIN_WINDOW", "3");
  ASSERT_EQ(TPlatProcess::Run({"timeout", "120", KEPFIND_EXE}), 0);
  EXPECT_EQ(QueryNumber(Db, "SELECT COUNT(*) FROM \"KSMv620.dat\""), Serial) << "every message filed";
  // The two counts work together: with one message filed twice and another missing, the rows would
  // still be 13 but the distinct values only 12.
  EXPECT_EQ(QueryNumber(Db, "SELECT COUNT(DISTINCT KSM_EIdCrc) FROM \"KSMv620.dat\""), Serial) << "each once";
  EXPECT_EQ(ReadText(Config).find("first_sync_pending"), std::string::npos) << ReadText(Config);
  const fs::path ErrorLog = FindFile("Error.log");
  EXPECT_NE(ReadText(ErrorLog).find("Catalog synchronization did not finish."), std::string::npos)
      << "the headless start logs the notice it could not show\n" << ReadText(ErrorLog);
  const std::string SyncLog = ReadText(FindFile("Synchronize.log"));
  EXPECT_NE(SyncLog.find("Full synchronize"), std::string::npos) << SyncLog;
  EXPECT_FALSE(fs::exists(Config.parent_path().parent_path() / "Catalog 2")) << "no second catalog";
}
