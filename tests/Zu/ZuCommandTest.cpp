/*
 * Runs the commands given after -c and checks their status, message and effect on disk, then the
 * guard that lets one program start per second. RunArgs builds the parameters and calls RunCommand
 * directly, while one test goes through ExecuteCommand and reads the outcome from the registry.
 * The fixture gives every test fresh config and data folders; because the singletons remember
 * paths, Reset must follow a change of the two folder variables. Child processes are forked where
 * behaviour across processes matters, and they leave with _exit so that they do not run the test
 * program's clean-up.
 */
#include "Zu/ZuCommand.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatNamedLock.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ntsecurity/NTTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string C_UninstallKey = std::string(C_ZuRegistryKey) + "\\Uninstall";

void Touch(const fs::path& File, const std::string& Text = "x") {
  fs::create_directories(File.parent_path());
  std::ofstream(File) << Text;
}

// Puts a program path in front, as argv has it, so the first given argument is the switch. That
// path comes back in messages that repeat the command line.
TZuCommandResult RunArgs(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "/opt/kepfind/KepFind");
  TZuRunParameters Params(Args, false);
  return RunCommand(Params);
}

// Every test gets its own registry and data folders and no cached singletons, and leaves the
// process as it found it.
class ZuCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // All three are saved although only the first two are changed here, since one test sets
    // LD_LIBRARY_PATH. The optional keeps an unset variable apart from one set to an empty text,
    // and TearDown unsets the former again.
    for (const char* Name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "LD_LIBRARY_PATH"}) {
      const char* Old = std::getenv(Name);
      FOld.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("cmdconfig").c_str(), 1);
    setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("cmddata").c_str(), 1);
    // Comes after the setenv calls, so that the next use of a singleton reads the new folders.
    Reset();
    RestartUsingMutex = false;
    // Catalog deletion asks this provider which names belong to a catalog, so the lists here
    // decide what later tests expect to vanish. Catalog_9.db, for example, is in neither list and
    // survives.
    SetZuCatalogFileNamesProvider([] {
      TZuCatalogFileNames Names;
      Names.CatalogFiles = {"CatalogConfig.xml", "Catalog.db", "Catalog_old.db", "KAD.dat"};
      Names.BackupFiles = {"Catalog_0.db", "Catalog_1.db", "CatalogConfig_0.xml"};
      return Names;
    });
  }
  void TearDown() override {
    SetZuCatalogFileNamesProvider(nullptr);
    RestartUsingMutex = false;
    FinalizeZuRunParameters();
    FinalizeZuConfiguration();
    for (const auto& [Name, Value] : FOld) {
      if (Value)
        setenv(Name.c_str(), Value->c_str(), 1);
      else
        unsetenv(Name.c_str());
    }
    Reset();
  }
  static void Reset() {
    TZuCatalogRegistry::FreeInstance();
    TLumEnvironment::FreeSingleton();
    TPlatRegistry::ResetCache();
  }
  static TZuCatalogRegistry& Reg() { return TZuCatalogRegistry::Instance(); }
  static std::vector<std::string> CatalogNames() {
    std::vector<std::string> Names;
    Reg().GetCatalogNames(Names);
    return Names;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};

}  // namespace

// ---- The command table --------------------------------------------------------------------------

TEST_F(ZuCommandTest, MatchesCommandsWithoutCaseAndOnlyWithTheirArguments) {
  const std::string Line = "/opt/kepfind/KepFind";
  struct Case {
    std::vector<std::string> Args;
    int32_t Status;
    std::string Message;
    const char* Why;
  };
  // Status -1 with the command line as message marks a command that matched nothing or lacks its
  // argument; 0 with an empty message is a proper answer of not found. In the repeated line an
  // argument with a blank gets quotes, as "extra arg" does.
  const Case Cases[] = {
      {{"-c"}, -1, Line + " -c", "no command at all"},
      {{"-c", "IsLibraryInPath"}, -1, Line + " -c IsLibraryInPath", "the library is missing"},
      {{"-c", "IsProcessRunning"}, -1, Line + " -c IsProcessRunning", "the program is missing"},
      {{"-c", "Frobnicate", "x"}, -1, Line + " -c Frobnicate x", "an unknown command"},
      {{"-c", "DeleteAllCatalog"}, -1, Line + " -c DeleteAllCatalog", "only whole names match"},
      {{"-c", "setbtrievesecurity"}, 0, Line + " -c setbtrievesecurity",
       "names compare without case; the command answers its command line"},
      {{"-C", "SetBtrieveSecurity", "extra arg"}, 0,
       Line + " -C SetBtrieveSecurity \"extra arg\"", "further arguments are harmless"},
      {{"-c", "ISLIBRARYINPATH", "libkepfind-surely-missing.so"}, 0, "",
       "a library that is nowhere"},
  };
  for (const Case& C : Cases) {
    const TZuCommandResult R = RunArgs(C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Why;
    EXPECT_EQ(R.Message, C.Message) << C.Why;
  }

  std::vector<std::string> Names;
  for (const TZuCommand& Command : ZuCommandTable()) Names.push_back(Command.Name);
  EXPECT_EQ(Names, (std::vector<std::string>{"IsLibraryInPath", "IsProcessRunning",
                                             "DeleteAllCatalogs", "SetBtrieveSecurity"}));
}

TEST_F(ZuCommandTest, ExecuteCommandWritesStatusAndTextForTheInstaller) {
  InitializeZuConfiguration();
  // ExecuteCommand takes no arguments and works from the global run parameters, so these must be
  // set before it.
  InitializeZuRunParameters({"/opt/kepfind/KepFind", "-c", "NoSuchCommand", "a b"});
  ExecuteCommand();
  // Without dropping the cache the check could be answered from memory and would not show that the
  // values reached the file another process reads.
  TPlatRegistry::ResetCache();
  auto Status = TPlatRegistry::ReadValue(prrCurrentUser, C_UninstallKey, "Status");
  auto Msg = TPlatRegistry::ReadValue(prrCurrentUser, C_UninstallKey, "StatusMsg");
  ASSERT_TRUE(Status && Msg);
  EXPECT_EQ(Status->Kind, prkInteger);
  // The cast turns the stored integer back into a signed 32-bit number, so that a status of -1
  // compares as -1 and not as a large unsigned value.
  EXPECT_EQ(int32_t(Status->Int), -1);
  EXPECT_EQ(Msg->Text, "/opt/kepfind/KepFind -c NoSuchCommand \"a b\"");

  // A second command in the same process overwrites both values.
  InitializeZuRunParameters({"/opt/kepfind/KepFind", "-c", "SetBtrieveSecurity"});
  ExecuteCommand();
  TPlatRegistry::ResetCache();
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, C_UninstallKey, "Status")->Int, 0u);
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, C_UninstallKey, "StatusMsg")->Text,
            "/opt/kepfind/KepFind -c SetBtrieveSecurity");
}

TEST_F(ZuCommandTest, IsProcessRunningFindsAnotherProcessByItsNameInAnyCase) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  // The child runs the same executable, so a process with a known name other than the test itself
  // exists while the command looks. Both searches are done before the parent closes the pipe, as
  // that lets the child end.
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The child must drop its own copy of the write end; otherwise its read would never see end of
    // file after the parent closes the pipe, and waitpid below would hang.
    close(Pipe[1]);
    char C;
    // Waits until the parent closes its end.
    while (read(Pipe[0], &C, 1) < 0) {
    }
    _exit(0);
  }
  close(Pipe[0]);
  std::string Own = fs::path(TPlatFolders::ExecutableFile()).filename().string();
  // The name is upper-cased to show a match without regard to case; the cast to unsigned char is
  // needed because toupper is undefined for most negative values.
  for (char& C : Own) C = char(std::toupper(static_cast<unsigned char>(C)));

  const TZuCommandResult Found = RunArgs({"-c", "isprocessrunning", Own});
  const TZuCommandResult Missing = RunArgs({"-c", "IsProcessRunning", "no-such-program.exe"});
  close(Pipe[1]);
  waitpid(Child, nullptr, 0);

  EXPECT_EQ(Found.Status, 1);
  EXPECT_EQ(Found.Message.rfind("ProcessId ", 0), 0u) << Found.Message;
  // "ProcessId " is 10 characters long, so the number is read from offset 10; atoi gives 0 where
  // no digits stand, which fails the check.
  EXPECT_GT(std::atoi(Found.Message.c_str() + 10), 0) << Found.Message;
  EXPECT_EQ(Missing.Status, 0);
  EXPECT_EQ(Missing.Message, "");
}

// ---- IsLibraryInPath ---------------------------------------------------------------------------

TEST_F(ZuCommandTest, FindsLibrariesAsTheDynamicLinkerWouldWithoutLoadingThem) {
  const fs::path Root = KfTestEnv::MakeTempDir("libs");
  // An ELF file of this process's kind stands in for a library; its start-up code would be
  // this test program's, so finding it proves nothing was loaded.
  const fs::path First = Root / "first", Second = Root / "second", Conf = Root / "conf";
  fs::create_directories(First);
  fs::create_directories(Second);
  fs::copy_file("/proc/self/exe", Second / "libkf.so.1");
  fs::copy_file("/proc/self/exe", First / "libkf.so.1");
  Touch(First / "libscript.so", "/* GNU ld script */ GROUP ( libc.so.6 )");
  fs::copy_file("/proc/self/exe", Second / "libscript.so");
  fs::create_directories(First / "libdir.so");

  // The order of this list decides, not the order in which the files were made: libkf.so.1 lies in
  // both folders and the copy in First is wanted. The missing folder in front must simply be
  // passed over.
  const std::vector<std::string> Folders = {(Root / "missing").string(), First.string(),
                                            Second.string()};
  struct Case {
    std::string Name;
    std::string Want;
    const char* Why;
  };
  const Case Cases[] = {
      {"libkf.so.1", (First / "libkf.so.1").string(), "the first folder that has it wins"},
      {"libscript.so", (Second / "libscript.so").string(), "a text file is no library"},
      {"libdir.so", "", "a folder is no library"},
      {"libnothere.so", "", "nowhere"},
      {"", "", "no name"},
      {(Second / "libkf.so.1").string(), (Second / "libkf.so.1").string(),
       "a path is taken as it is"},
      {(Second / ".." / "first" / "libkf.so.1").string(), (First / "libkf.so.1").string(),
       "a path is reported in its normal form"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ZuFindLibrary(C.Name, Folders), C.Want) << C.Why;

  // The command searches the real folders: the C library is there on every system.
  const TZuCommandResult R = RunArgs({"-c", "IsLibraryInPath", "libc.so.6"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(fs::path(R.Message).filename(), "libc.so.6");
  EXPECT_TRUE(fs::path(R.Message).is_absolute()) << R.Message;
}

TEST_F(ZuCommandTest, SearchFoldersFollowTheLinkerConfiguration) {
  const fs::path Root = KfTestEnv::MakeTempDir("ldconf");
  for (const char* Sub : {"env1", "env2", "conf1", "conf2", "inc1", "inc2"})
    fs::create_directories(Root / Sub);
  // Covers in one file a comment line, an include pattern relative to the file's own folder, a
  // trailing comment, a hwcap line that names no folder, a comma between folders, and an include
  // of the file itself, which would recurse for ever if files already read were not recognized.
  Touch(Root / "ld.so.conf",
        "# the main file\n"
        "include ld.so.conf.d/*.conf\n" +
            (Root / "conf1").string() + "  # a folder\n" + "hwcap 0 nosegneg\n" +
            (Root / "conf2").string() + "," + (Root / "missing").string() + "\n" +
            "include " + (Root / "ld.so.conf").string() + "\n");
  Touch(Root / "ld.so.conf.d" / "a.conf", (Root / "inc1").string() + "\n");
  Touch(Root / "ld.so.conf.d" / "b.conf", (Root / "inc2").string() + "\n" +
                                             (Root / "env2").string() + "\n");
  // Between env1 and env2 stands an empty part, and env2 ends in a slash. The expected list has
  // nothing for the empty part and shows env2 without the slash, so that its second mention in
  // b.conf is known as the same folder.
  setenv("LD_LIBRARY_PATH", ((Root / "env1").string() + "::" + (Root / "env2").string() + "/").c_str(),
         1);

  const std::vector<std::string> Folders = ZuLibrarySearchFolders((Root / "ld.so.conf").string());
  // Taking at most the actual size keeps the end iterator valid if too few folders come back; the
  // comparison then fails instead of reading past the end.
  const std::vector<std::string> Head(Folders.begin(),
                                      Folders.begin() + std::min<size_t>(Folders.size(), 5));
  EXPECT_EQ(Head, (std::vector<std::string>{(Root / "env1").string(), (Root / "env2").string(),
                                            (Root / "inc1").string(), (Root / "inc2").string(),
                                            (Root / "conf1").string()}))
      << "environment first, includes where they stand, each folder once";
  EXPECT_EQ(std::count(Folders.begin(), Folders.end(), (Root / "conf2").string()), 1)
      << "an include of itself does not loop";
  EXPECT_EQ(std::count(Folders.begin(), Folders.end(), (Root / "missing").string()), 0);
  EXPECT_NE(std::find(Folders.begin(), Folders.end(), "/usr/lib"), Folders.end())
      << "the default folders come last";
}

// ---- DeleteAllCatalogs -------------------------------------------------------------------------

TEST_F(ZuCommandTest, DeletesOnlyTheCatalogsOwnFilesAndKeepsForeignOnes) {
  const fs::path Folder = KfTestEnv::MakeTempDir("catalog") / "Main";
  const fs::path Outside = KfTestEnv::MakeTempDir("outside");
  for (const char* Name : {"CatalogConfig.xml", "Catalog.db", "Catalog.db-wal", "KAD.dat",
                           "Backup/Catalog_0.db", "Backup/CatalogConfig_0.xml",
                           "Notes/12345678.note", "Notes/98765432.temp"})
    Touch(Folder / Name);
  Touch(Folder / "MyThesis.docx");
  Touch(Folder / "Notes" / "todo.txt");
  Touch(Folder / "Backup" / "Catalog_9.db");
  fs::create_directories(Folder / "Cache");
  // A link named like a catalog file: the link goes, its target stays.
  Touch(Outside / "target.dat");
  fs::create_symlink(Outside / "target.dat", Folder / "Catalog_old.db");
  Reg().RegisterCatalog("Main", Folder.string());

  EXPECT_FALSE(DeleteCatalogPrimitive("Main")) << "foreign files keep the folder";
  std::vector<std::string> Left;
  for (const auto& E : fs::recursive_directory_iterator(Folder))
    Left.push_back(fs::relative(E.path(), Folder).string());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::string>{"Backup", "Backup/Catalog_9.db", "MyThesis.docx",
                                            "Notes", "Notes/todo.txt"}));
  EXPECT_TRUE(fs::exists(Outside / "target.dat"));
  EXPECT_TRUE(CatalogNames().empty()) << "unregistered in any case";

  // Without foreign files the folder goes too.
  fs::remove_all(Folder / "Backup");
  fs::remove_all(Folder / "Notes");
  fs::remove(Folder / "MyThesis.docx");
  Touch(Folder / "Catalog.db");
  // The earlier call already unregistered Main, so it is registered again, now with a trailing
  // slash that must not hinder removal of the folder.
  Reg().RegisterCatalog("Main", Folder.string() + "/");
  EXPECT_TRUE(DeleteCatalogPrimitive("Main"));
  EXPECT_FALSE(fs::exists(Folder));
}

TEST_F(ZuCommandTest, NeverDeletesThroughLinksOrOutsideTheRegisteredFolders) {
  const fs::path Folder = KfTestEnv::MakeTempDir("catalog") / "Main";
  const fs::path Elsewhere = KfTestEnv::MakeTempDir("elsewhere");
  const fs::path Backups = KfTestEnv::MakeTempDir("backups");
  Touch(Folder / "Catalog.db");
  Touch(Elsewhere / "12345678.note");
  Touch(Elsewhere / "Catalog_0.db");
  // Notes is a link to a folder whose file would match as a note. Following it would delete
  // 12345678.note outside the catalog, so the link is kept and the answer is false.
  fs::create_symlink(Elsewhere, Folder / "Notes");
  Touch(Backups / "Catalog_0.db");
  Touch(Backups / "Catalog_1.db");
  Touch(Backups / "Holiday.jpg");
  Reg().RegisterCatalog("Main", Folder.string());
  // A registered backup folder is cleaned by name as well: both database copies go, while
  // Holiday.jpg stays and with it the folder.
  Reg().RegisterCatalogBackup("Main", Backups.string());

  EXPECT_FALSE(DeleteCatalogPrimitive("Main")) << "the link to the notes is left";
  EXPECT_TRUE(fs::exists(Elsewhere / "12345678.note")) << "nothing is deleted through a link";
  EXPECT_FALSE(fs::exists(Folder / "Catalog.db"));
  EXPECT_FALSE(fs::exists(Backups / "Catalog_0.db")) << "the registered backup folder's files";
  EXPECT_FALSE(fs::exists(Backups / "Catalog_1.db"));
  EXPECT_TRUE(fs::exists(Backups / "Holiday.jpg"));

  // A relative folder would depend on the current folder: refused, and the catalog stays.
  Reg().RegisterCatalog("Relative", "Catalogs/Relative");
  EXPECT_THROW(DeleteCatalogPrimitive("Relative"), ELumError);
  // Main is gone from the list although its call answered false, whereas Relative stays registered
  // because its call threw.
  EXPECT_EQ(CatalogNames(), std::vector<std::string>{"Relative"});

  // A registered folder that does not exist is simply unregistered.
  Reg().RegisterCatalog("Gone", (Folder / "gone").string());
  EXPECT_TRUE(DeleteCatalogPrimitive("Gone"));

  SetZuCatalogFileNamesProvider(nullptr);
  EXPECT_THROW(DeleteCatalogPrimitive("Relative"), ELumError) << "no file names, no deletion";
}

TEST_F(ZuCommandTest, DeleteAllCatalogsKeepsTheWorstOutcome) {
  const TLumEnvironment& Env = TLumEnvironment::Instance();
  const fs::path Base = KfTestEnv::MakeTempDir("all");
  Touch(Base / "A" / "Catalog.db");
  Touch(Base / "C" / "Catalog.db");
  Reg().RegisterCatalog("A", (Base / "A").string());
  // A relative path makes this catalog fail between two that succeed, so the result must carry
  // status 2 past the later success of C.
  Reg().RegisterCatalog("B", "relative/B");
  Reg().RegisterCatalog("C", (Base / "C").string());
  Touch(fs::path(Env.FLogDataPath) / "Error.log");

  const TZuCommandResult R = RunArgs({"-c", "DeleteAllCatalogs"});
  EXPECT_EQ(R.Status, 2);
  EXPECT_EQ(R.Message.rfind("An error occurred during removal processing (", 0), 0u) << R.Message;
  EXPECT_NE(R.Message.find("relative/B"), std::string::npos) << R.Message;
  EXPECT_FALSE(fs::exists(Base / "C")) << "the catalogs after a failure are still deleted";
  EXPECT_FALSE(fs::exists(Base / "A"));
  EXPECT_EQ(CatalogNames(), std::vector<std::string>{"B"});
  EXPECT_FALSE(fs::exists(Env.FProductDataPath)) << "a later success keeps the failure status";
}

TEST_F(ZuCommandTest, DataFoldersAreRemovedUpToTheApplicationDataFolder) {
  // The program ships a layout, which a new Layouts folder gets a copy of.
  const fs::path Program = KfTestEnv::MakeTempDir("program");
  Touch(Program / "Layouts" / "DockingDefault.cfg", "shipped");
  // The override is set before the loop makes its first environment, because making one copies the
  // shipped layout into the new Layouts folder.
  TLumEnvironment::SetProgramFolderOverride(Program.string());
  struct Case {
    bool KeepLayout;
    bool ChangeShipped;
    bool KeepBesideProduct;
    int32_t Status;
    const char* Why;
  };
  // In the second row keep.dll keeps the company folder, yet the status is still 0; in the last
  // two rows a layout file that belongs to the user makes it 1. The first row leaves no file
  // behind, so the company folder goes as well.
  const Case Cases[] = {
      {false, false, false, 0, "everything goes, the Layouts folder and its shipped copy too"},
      {false, false, true, 0, "all below the maker's folder is gone: that is enough"},
      {true, false, false, 1, "a layout file keeps the product folder"},
      {false, true, false, 1, "a shipped layout the user changed is the user's"},
  };
  for (const Case& C : Cases) {
    // A new environment makes the Logs and Layouts folders again.
    const TLumEnvironment& Env = TLumEnvironment::Instance();
    Touch(fs::path(Env.FLogDataPath) / "Sync.log");
    ASSERT_TRUE(fs::is_directory(Env.FLayoutsDataPathNew));
    ASSERT_TRUE(fs::exists(fs::path(Env.FLayoutsDataPathNew) / "DockingDefault.cfg"));
    if (C.KeepLayout) Touch(fs::path(Env.FLayoutsDataPathNew) / "Main.layout");
    if (C.ChangeShipped) Touch(fs::path(Env.FLayoutsDataPathNew) / "DockingDefault.cfg", "changed");
    if (C.KeepBesideProduct) Touch(fs::path(Env.FBtrieve615BackupPath) / "keep.dll");

    const TZuCommandResult R = RunArgs({"-c", "DeleteAllCatalogs"});
    EXPECT_EQ(R.Status, C.Status) << C.Why;
    EXPECT_EQ(R.Message, C.Status == 0 ? "All catalogs removed."
                                       : "All catalogs removed, but some other files exist and "
                                         "were not deleted.")
        << C.Why;
    EXPECT_FALSE(fs::exists(Env.FLogDataPath)) << C.Why;
    EXPECT_TRUE(fs::exists(Env.FLocalAppDataPath)) << "never above the application data";
    EXPECT_EQ(fs::exists(Env.FCompanyDataPath),
              C.KeepBesideProduct || C.KeepLayout || C.ChangeShipped)
        << C.Why;
    // Leftovers must not reach the next case. Env refers to the singleton, so its path is used
    // before FreeSingleton ends it, and the next round then builds a new one with its folders.
    fs::remove_all(Env.FCompanyDataPath);
    TLumEnvironment::FreeSingleton();
  }
  // The override stays in force across each FreeSingleton above and TearDown does not touch it, so
  // it is cleared here.
  TLumEnvironment::SetProgramFolderOverride("");
}

// ---- SetBtrieveSecurity ------------------------------------------------------------------------

// The engine's keys with its home folder, and the two engine files in it.
struct TBtrieveFixture {
  fs::path Home;
  std::vector<fs::path> Objects;  // the folder and the two files
};
// Sets up a home folder with two engine files, and the registry value that points to it only if
// asked. Modes 0750 and 0640 give others nothing, so a grant that widened that entry would show
// up.
TBtrieveFixture MakeBtrieveFixture(bool WithKeys) {
  TBtrieveFixture F;
  F.Home = KfTestEnv::MakeTempDir("btrieve") / "Engine Home";
  fs::create_directories(F.Home);
  ::chmod(F.Home.c_str(), 0750);
  F.Objects = {F.Home, F.Home / "MKDEWE.TRN", F.Home / "MKDEMSG.LOG"};
  for (size_t I = 1; I < F.Objects.size(); ++I) {
    Touch(F.Objects[I]);
    ::chmod(F.Objects[I].c_str(), 0640);
  }
  // An unrelated value gives the machine root some content in both variants; the test without the
  // engine's keys compares that root's file before and after.
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Other", "x", TPlatRegValue::Integer(1));
  if (WithKeys)
    TPlatRegistry::WriteValue(prrLocalMachine,
                              "Software\\Btrieve Technologies\\Microkernel Workstation Engine\\"
                              "Version  6.15\\Settings",
                              "Home Directory", TPlatRegValue::String(F.Home.string()));
  return F;
}

// Skips the test where the grants cannot be made or seen.
#define SKIP_WITHOUT_ACLS(Path)                                                              \
  do {                                                                                       \
    if (!NTTest::TakesAcls(Path)) GTEST_SKIP() << "the temp folder's file system takes no ACLs"; \
    if (!NTTest::HasGetFacl()) GTEST_SKIP() << "getfacl (package acl) is not installed";     \
    if (!getgrnam("users")) GTEST_SKIP() << "no group \"users\" (Authenticated Users)";      \
  } while (false)

TEST_F(ZuCommandTest, SetBtrieveSecurityOpensTheEngineToUsersOnly) {
  const TBtrieveFixture F = MakeBtrieveFixture(true);
  SKIP_WITHOUT_ACLS(F.Home);
  std::vector<std::vector<std::string>> Before;
  for (const fs::path& P : F.Objects) Before.push_back(NTTest::GetFacl(P));

  // The second run must add nothing: each grant is still counted exactly once, and the base
  // entries still equal those taken before the first run.
  for (int Run = 1; Run <= 2; ++Run) {
    const TZuCommandResult R = RunArgs({"-c", "SetBtrieveSecurity"});
    EXPECT_EQ(R.Status, 0) << R.Message;
    EXPECT_EQ(R.Message, "/opt/kepfind/KepFind -c SetBtrieveSecurity");
    for (size_t I = 0; I < F.Objects.size(); ++I) {
      const auto After = NTTest::GetFacl(F.Objects[I]);
      EXPECT_EQ(NTTest::CountLine(After, "group:users:rwx"), 1) << F.Objects[I] << " run " << Run;
      // Objects[0] is the folder, the one object here that can hold a default entry; files made in
      // it later inherit the grant.
      EXPECT_EQ(NTTest::CountLine(After, "default:group:users:rwx"), I == 0 ? 1 : 0)
          << "only the folder passes it on, run " << Run;
      EXPECT_EQ(NTTest::BaseEntries(After), NTTest::BaseEntries(Before[I]))
          << "owner, group and other unchanged: " << F.Objects[I];
      EXPECT_EQ(NTTest::CountLine(After, "other::---"), 1) << "other gained nothing";
    }
  }
  // The keys' grant lands on the private root file: the group's entry, other still nothing.
  const auto Root = NTTest::GetFacl(TPlatRegistry::RootFileName(prrLocalMachine));
  EXPECT_EQ(NTTest::CountLine(Root, "group:users:rw-"), 1);
  EXPECT_EQ(NTTest::CountLine(Root, "other::---"), 1);
  EXPECT_TRUE(SetRegistryPermissions("MACHINE", "Software\\Btrieve Technologies"));
  // The fixture wrote nothing under this key, so the answer is false, while the whole command
  // above still gave status 0. The root name in the next check is refused in the same way.
  EXPECT_FALSE(SetRegistryPermissions("MACHINE", "Software\\Wow6432Node\\Btrieve Technologies"));
  EXPECT_FALSE(SetRegistryPermissions("ROOT", "Software\\Btrieve Technologies"));
}

TEST_F(ZuCommandTest, SetBtrieveSecurityWithoutTheKeysChangesNothing) {
  const TBtrieveFixture F = MakeBtrieveFixture(false);
  SKIP_WITHOUT_ACLS(F.Home);
  const fs::path RootFile = TPlatRegistry::RootFileName(prrLocalMachine);
  // Both permissions and content are captured, as the command may neither widen the objects nor
  // write to the root file when the engine has no keys.
  std::vector<std::vector<std::string>> Before;
  for (const fs::path& P : F.Objects) Before.push_back(NTTest::GetFacl(P));
  const auto RootBefore = NTTest::GetFacl(RootFile);
  std::ifstream In1(RootFile);
  const std::string Text((std::istreambuf_iterator<char>(In1)), {});

  const TZuCommandResult R = RunArgs({"-c", "SetBtrieveSecurity"});
  EXPECT_EQ(R.Status, 0) << R.Message;
  for (size_t I = 0; I < F.Objects.size(); ++I)
    EXPECT_EQ(NTTest::GetFacl(F.Objects[I]), Before[I]) << F.Objects[I];
  EXPECT_EQ(NTTest::GetFacl(RootFile), RootBefore);
  std::ifstream In2(RootFile);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(In2)), {}), Text);
}

TEST_F(ZuCommandTest, SetBtrieveSecurityReportsAFailure) {
  const TBtrieveFixture F = MakeBtrieveFixture(true);
  SKIP_WITHOUT_ACLS(F.Home);
  // A home folder that cannot be made: a file stands where its parent should be.
  const fs::path Blocked = F.Home / "MKDEWE.TRN" / "Home";
  TPlatRegistry::WriteValue(prrLocalMachine,
                            "Software\\Btrieve Technologies\\Microkernel Workstation Engine\\"
                            "Version  6.15\\Settings",
                            "Home Directory", TPlatRegValue::String(Blocked.string()));
  const TZuCommandResult R = RunArgs({"-c", "SetBtrieveSecurity"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Message, "20: Not a directory");
}

// ---- Restart guard ------------------------------------------------------------------------------

TEST_F(ZuCommandTest, RestartGuardLetsOneStartPerSecondThrough) {
  const double Base = 45292.5;  // 2024-01-01 12:00:00
  // The clock counts in days, so a second is 1/86400 of one.
  const double Second = 1.0 / 86400.0;
  double Now = Base;
  auto Clock = [&Now] { return Now; };
  TZuRestartGuard First(Clock), Twin(Clock);
  ASSERT_TRUE(First.Start());
  EXPECT_EQ(First.ID().rfind("KP8", 0), 0u);
  EXPECT_FALSE(Twin.Start()) << "the same second: the second start ends";

  // Another process of the same second is stopped as well.
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    TZuRestartGuard Other([] { return 45292.5; });
    // The child reports through its exit code: 0 when it was refused as expected. _exit also keeps
    // it from running the destructors of the guards it got as copies from the parent.
    _exit(Other.Start() ? 1 : 0);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);

  // 0.4 s after noon is still the second First holds, and 1.4 s after is the next one, so the
  // first of these starts is refused and the second gets another ID.
  Now = Base + 0.4 * Second;
  TZuRestartGuard SameSecond(Clock);
  EXPECT_FALSE(SameSecond.Start()) << "milliseconds do not count";
  Now = Base + 1.4 * Second;
  TZuRestartGuard NextSecond(Clock);
  EXPECT_TRUE(NextSecond.Start());
  EXPECT_NE(NextSecond.ID(), First.ID());

  EXPECT_EQ(First.Finish(), 0) << "no restart asked for";
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone(First.ID()));
  // Made while Now is 1.4 s past noon and started after it is set back. NextSecond still holds
  // that later second, so success shows that the time is read in Start and not in the constructor.
  TZuRestartGuard Later(Clock);
  Now = Base;
  EXPECT_TRUE(Later.Start()) << "once the first has ended, its second is free again";
}

TEST_F(ZuCommandTest, RestartStartsTheOwnExecutableWithoutArguments) {
  std::vector<std::vector<std::string>> Started;
  int Answer = 4242;
  // Records the argument list, checks the lock at the moment of the start and gives back Answer,
  // which Finish must hand on.
  auto Starter = [&](const std::vector<std::string>& Argv) {
    Started.push_back(Argv);
    // The new instance's own guard must find the lock free.
    EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone(TZuRestartGuard::MakeID(45000.25)));
    return Answer;
  };
  {
    TZuRestartGuard Guard([] { return 45000.25; }, Starter, "/opt/kepfind/KepFind");
    ASSERT_TRUE(Guard.Start());
    RestartUsingMutex = true;
    // The lock has to be released before the starter runs; otherwise the new instance would be
    // refused if it started within the same second.
    EXPECT_EQ(Guard.Finish(), 4242);
    EXPECT_EQ(Guard.Finish(), 0) << "shut-down runs once";
  }
  EXPECT_EQ(Started, (std::vector<std::vector<std::string>>{{"/opt/kepfind/KepFind"}}));

  // A negative answer marks a failed start; Finish passes it on without throwing.
  Answer = -1;
  TZuRestartGuard Failing([] { return 45000.5; }, Starter, "/opt/kepfind/KepFind");
  ASSERT_TRUE(Failing.Start());
  EXPECT_EQ(Failing.Finish(), -1) << "a failed start is only answered";

  RestartUsingMutex = false;
  // The failed start was recorded too, so the list is emptied before the last check.
  Started.clear();
  {
    TZuRestartGuard Quiet([] { return 45000.75; }, Starter, "/opt/kepfind/KepFind");
    ASSERT_TRUE(Quiet.Start());
  }
  EXPECT_TRUE(Started.empty()) << "destroying an unfinished guard starts nothing";
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone(TZuRestartGuard::MakeID(45000.75)));
}
