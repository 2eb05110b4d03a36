// The catalog maintenance operations of TCltCatalog on scratch catalogs: names and folders,
// browsing, creating, importing, rebuilding, restoring and deleting.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogId.h"
#include "ZuC/CltSync.h"
#include "ZuS/Startup/VxImporter.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnFolder.h"
#include "tests/ZuC/CltCatalogFixture.h"

namespace fs = std::filesystem;

namespace {

// The rows of one table as text (every column, blobs in hex), sorted.
std::vector<std::string> Rows(const fs::path& DbFile, const std::string& Table) {
  sqlite3* Db = nullptr;
  std::vector<std::string> Out;
  // sqlite3_open_v2 hands out a handle even when it fails, so the failing path closes it too. The
  // read-only flag keeps a missing file from being created, which would turn an absent database
  // into an empty one.
  if (sqlite3_open_v2(DbFile.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(Db);
    ADD_FAILURE() << "cannot open " << DbFile;
    return Out;
  }
  sqlite3_stmt* Stmt = nullptr;
  const std::string Sql = "SELECT * FROM \"" + Table + "\"";
  if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(Stmt) == SQLITE_ROW) {
      std::string Row;
      for (int C = 0; C < sqlite3_column_count(Stmt); ++C) {
        // The blob is fetched before its length, so the length is that of the converted value.
        // SQLite gives an integer as its text: 77 becomes the bytes 37 37 and the cell reads
        // "3737|". NULL and an empty blob both have length 0, so the loop below leaves the null
        // pointer alone and both cells read as a bare "|".
        const auto* Bytes = static_cast<const unsigned char*>(sqlite3_column_blob(Stmt, C));
        const int N = sqlite3_column_bytes(Stmt, C);
        static const char Hex[] = "0123456789abcdef";
        for (int I = 0; I < N; ++I) {
          Row += Hex[Bytes[I] >> 4];
          Row += Hex[Bytes[I] & 15];
        }
        Row += '|';
      }
      Out.push_back(Row);
    }
  } else {
    // A table that is missing or cannot be read fails the test here, and the caller goes on with
    // an empty list.
    ADD_FAILURE() << sqlite3_errmsg(Db);
  }
  sqlite3_finalize(Stmt);
  sqlite3_close(Db);
  // Sorting makes two snapshots comparable with ==, whatever order SQLite returned the rows in.
  // The import test also runs binary_search over this result, which needs the order.
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Changes a catalog's database directly, past the program's own transactions, so the tests call it
// while the catalog is closed. A failed ASSERT_EQ here leaves this function, not the test that
// called it.
void Exec(const fs::path& DbFile, const std::string& Sql) {
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(DbFile.c_str(), &Db), SQLITE_OK);
  char* Error = nullptr;
  const int Rc = sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error);
  EXPECT_EQ(Rc, SQLITE_OK) << (Error ? Error : "") << " in " << Sql;
  // sqlite3_exec allocates the error text, so it is released here; after a success the pointer is
  // null and the call does nothing.
  sqlite3_free(Error);
  sqlite3_close(Db);
}

// The tables whose rows the import tests compare. The tests find a folder again in KFLv620.dat by
// FId and an address in KAD.dat by Aid.
const char* const C_CoreTables[] = {"KAD.dat", "KFLv620.dat", "KSB.dat"};

// Takes a snapshot keyed by table name, so that two catalogs, or one catalog before and after a
// step, can be compared in a single expression.
std::map<std::string, std::vector<std::string>> CoreRows(const fs::path& Folder) {
  std::map<std::string, std::vector<std::string>> All;
  for (const char* Table : C_CoreTables) All[Table] = Rows(Folder / "Catalog.db", Table);
  return All;
}

// Makes the parent folders as needed and replaces a file that is already there. The stream is a
// temporary, so the text is written and the file closed when the statement ends.
void WriteFile(const fs::path& File, const std::string& Text = "x") {
  fs::create_directories(File.parent_path());
  std::ofstream(File) << Text;
}

// An importer of a catalog folder, as the wizard hands one over.
class TFolderImporter : public TVxImporter {
 public:
  // Only the folder path and the registry counter matter to these tests. The other overrides do
  // nothing, so rows that reach a new catalog were not put there by this importer.
  explicit TFolderImporter(const fs::path& Folder) { FCatalogPath = Folder.string(); }
  void BuildCatalogList() override {}
  void Open() override {}
  void Close() override {}
  void ImportFolders(TZuSession*) override {}
  void ImportRegistry() override { ++FRegistryImports; }
  int FRegistryImports = 0;
};

// A synchronisation double that keeps the status callbacks of the foreground runs.
class TCallbackSync : public ICltCatalogSync {
 public:
  // Records the run without a callback, so Foreground can grow while Callbacks does not.
  void QueueSyncForeground(TeZuSyncType eSyncType) override { Foreground.push_back(eSyncType); }
  void QueueSyncBackground(TeZuSyncType, double) override {}
  // Nothing is run: the test plays the synchronisation itself by calling the kept callback with
  // started, completed or failed. Until it does, the catalog stays in its waiting state.
  void QueueSyncForegroundWithStatus(TeZuSyncType eSyncType, TfCltSyncStatusChange OnStatus) override {
    Foreground.push_back(eSyncType);
    Callbacks.push_back(std::move(OnStatus));
  }
  std::vector<TeZuSyncType> Foreground;
  std::vector<TfCltSyncStatusChange> Callbacks;
};

class CltCatalogMaintenanceTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    // The base class comes first: it resets the registrations and installs its own FSync, which
    // would otherwise replace the callback double set on the next line.
    TCltCatalogFixture::SetUp();
    TCltCatalog::SetSync(&FCallbackSync);
    // Pauses between attempts are noted in milliseconds instead of being waited out. The list
    // therefore shows how many attempts an operation made, and ten attempts cost no ten seconds.
    TCltCatalog::SetRetryPause([this](int32_t Ms) { FPauses.push_back(Ms); });
    // The current folder belongs to the whole process, so it is kept here and put back in
    // TearDown. The test itself starts in an empty scratch folder, whose path FStartCwd holds for
    // tests that move elsewhere.
    FCwd = fs::current_path();
    fs::current_path(KfTestEnv::MakeTempDir("cwd"));
    FStartCwd = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(FCwd);
    TCltCatalogFixture::TearDown();
  }

  static TZuCatalogRegistry& Registry() { return TZuCatalogRegistry::Instance(); }

  // A correspondent folder with one address in the open catalog; its folder id and the
  // address id.
  std::pair<int32_t, int32_t> AddCorrespondent(const std::u16string& Name, const std::string& Address) {
    // Needs an open catalog, since both transactions run on MainSession. The order is fixed:
    // processing the first transaction fills in Folder.Data->FolderId, and the address is then
    // filed under that id.
    TTxnFolderAdd Folder;
    Folder.ParentFolderCid = BuildFolderCid(zuCorrespCurrentSystemFolder);
    Folder.FolderName = Name;
    Folder.FolderType = zuCorrespFolder;
    // Lets the folder be added even if one of that name is already there.
    Folder.DuplicateHandling = appDuplicatesAllowed;
    Router->Process(MainSession, Folder, zuImmediateEvents);
    TTxnAddressAdd Add;
    Add.FolderCid = BuildFolderCid(Folder.Data->FolderId);
    Add.NameSpace = "SMTP";
    Add.Address = Address;
    Router->Process(MainSession, Add, zuImmediateEvents);
    return {Folder.Data->FolderId, Add.AddressCid.OtherId};
  }

  static std::string Count(const fs::path& Folder, const std::string& Table, const std::string& Where) {
    sqlite3* Db = nullptr;
    sqlite3_open_v2((Folder / "Catalog.db").c_str(), &Db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* Stmt = nullptr;
    // The "?" remains when the statement cannot be prepared or stepped, so an unreadable database
    // matches neither an expected "0" nor an expected "1". Where is inserted as SQL text; passing
    // "1" counts every row.
    std::string Result = "?";
    const std::string Sql = "SELECT count(*) FROM \"" + Table + "\" WHERE " + Where;
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr) == SQLITE_OK && sqlite3_step(Stmt) == SQLITE_ROW)
      Result = std::to_string(sqlite3_column_int(Stmt, 0));
    sqlite3_finalize(Stmt);
    sqlite3_close(Db);
    return Result;
  }

  TCallbackSync FCallbackSync;
  // Milliseconds of each pause asked for, in order. Tests clear it after their preparations so
  // that it covers just the operation under test.
  std::vector<int32_t> FPauses;
  fs::path FCwd, FStartCwd;
};

}  // namespace

// ---- names and folders ------------------------------------------------------------------------

TEST_F(CltCatalogMaintenanceTest, NamesThatCannotNameACatalogAreRefusedBeforeAnyPathOrKey) {
  // The refused names are blank ones, the folder names "." and ".." (also with blanks around
  // them), both kinds of slash, and control characters. The last of those is U+0085, which takes
  // two bytes in UTF-8, so a check of single bytes below 32 would miss it.
  struct Case {
    std::string Name;
    bool bValid;
  } const Cases[] = {
      {"Email Catalog", true}, {"  Trimmed  ", true},   {"Dépôt 2026", true},
      {"", false},             {"   ", false},         {".", false},
      {"..", false},           {" .. ", false},       {"a/b", false},
      {"a\\b", false},         {"tab\there", false},  {"line\nbreak", false},
      {"del\x7f", false},      {"c1\xc2\x85", false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TCltCatalog::IsCatalogNameSyntaxValid(C.Name), C.bValid) << "[" << C.Name << "]";
    // A new script for each name, so the count below covers one check. With true as its second
    // argument IsCatalogNameValid also tells the user: one message for a refused name, none for a
    // good one.
    TLumDialogScript Script;
    EXPECT_EQ(TCltCatalog::IsCatalogNameValid(C.Name, true), C.bValid) << "[" << C.Name << "]";
    ASSERT_EQ(Script.FMessages.size(), C.bValid ? 0u : 1u) << "[" << C.Name << "]";
    if (!C.bValid) {
      EXPECT_EQ(Script.FMessages[0].Request.Message,
                "The catalog name is already in use. Please choose another name.");
      EXPECT_EQ(Script.FMessages[0].Request.Kind, mtWarning);
    }
  }

  // The operations refuse such a name before a folder or a registry key is made from it.
  const fs::path Parent = FFolder.parent_path();
  // Joined to a data folder, "a/b" would lead into another catalog's folder and ".." to the folder
  // above, so each operation has to throw before it builds a path.
  for (const std::string Name : {"a/b", ".."}) {
    EXPECT_THROW(TCltCatalog::DefaultCatalogPath(Name), ELumError) << Name;
    EXPECT_THROW(TCltCatalog::NewCatalog_Phase1(Name), ELumError) << Name;
    EXPECT_THROW(TCltCatalog::Delete(Name), ELumError) << Name;
    EXPECT_THROW(TCltCatalog::Rebuild(Name, zuCatalogRebuildAll, false, false, false), ELumError) << Name;
  }
  // An attempt at an engine step leaves a pause in this list, as the restore and delete tests
  // show, so an empty list means the names were refused before any attempt.
  EXPECT_TRUE(FPauses.empty()) << "nothing was attempted";
  std::vector<std::string> Names;
  Registry().GetCatalogNames(Names);
  EXPECT_EQ(Names, std::vector<std::string>{C_ScratchCatalogName});
  EXPECT_TRUE(fs::exists(FFolder / "Catalog.db"));
}

TEST_F(CltCatalogMaintenanceTest, TheDefaultNameIsTheFirstFreeOne) {
  // The scratch catalog is registered as "Test Catalog"; these two hold catalogs.
  MakeCatalog("Email Catalog");
  MakeCatalog("Catalog 2");
  // "Email Catalog" and "Catalog 2" are both taken by catalogs with a database, so the numbering
  // goes on to 3.
  EXPECT_EQ(TCltCatalog::DefaultCatalogName(), "Catalog 3");

  // A registered name whose folder holds only its configuration is free again.
  const fs::path Empty = KfTestEnv::MakeTempDir("config-only");
  WriteFile(Empty / "CatalogConfig.xml", "<catalog/>");
  Registry().RegisterCatalog("Catalog 3", Empty.string());
  EXPECT_TRUE(TCltCatalog::IsCatalogNameValid("Catalog 3", false));
  EXPECT_TRUE(TCltCatalog::IsCatalogNameValid("  Catalog 3 ", false)) << "trimmed";
  // Being registered does not make a name taken. "Catalog 3" now has a registry entry, but its
  // folder has no database, so it is still the first free name.
  EXPECT_EQ(TCltCatalog::DefaultCatalogName(), "Catalog 3");
  EXPECT_FALSE(TCltCatalog::IsCatalogNameValid("Catalog 2", false));
  EXPECT_TRUE(TCltCatalog::IsCatalogNameValid("Catalog 4", false)) << "not registered";
}

TEST_F(CltCatalogMaintenanceTest, DefaultPathsAndFindingANameByItsFolder) {
  const std::string Data = TLumEnvironment::Instance().FProductDataPath;
  // Without a name the result is the data folder itself; with one, the trimmed name is appended as
  // a subfolder.
  EXPECT_EQ(TCltCatalog::DefaultCatalogPath(""), Data);
  EXPECT_EQ(TCltCatalog::DefaultCatalogPath("  My Mail "), Data + "/My Mail");
  // A data folder below a home folder spelled beyond ASCII stays as it is spelled.
  TLumEnvironment::Instance().FProductDataPath = "/home/zo\xC3\xAB/.local/share/Morva/KEP Vazo/4.0";
  // The bytes C3 AB are one letter in UTF-8. Comparing the exact bytes shows that the path is not
  // changed by a conversion on its way through.
  EXPECT_EQ(TCltCatalog::DefaultCatalogPath(""), "/home/zo\xC3\xAB/.local/share/Morva/KEP Vazo/4.0");
  EXPECT_EQ(TCltCatalog::DefaultCatalogPath("Mail"), "/home/zo\xC3\xAB/.local/share/Morva/KEP Vazo/4.0/Mail");
  // The environment object is shared by the whole process, so the real data folder goes back
  // before anything else uses it.
  TLumEnvironment::Instance().FProductDataPath = Data;

  std::string Upper = FFolder.string();
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast.
  for (char& C : Upper) C = char(std::toupper(static_cast<unsigned char>(C)));
  // Letter case and a trailing slash make no difference to the match. The "-other" folder shares
  // the whole text of the catalog's path as a prefix and its parent is a prefix of it, yet neither
  // may match: whole folders are compared.
  struct Case {
    std::string Folder;
    std::string Name;
  } const Cases[] = {
      {FFolder.string(), C_ScratchCatalogName},
      {Upper, C_ScratchCatalogName},
      {FFolder.string() + "/", C_ScratchCatalogName},
      {FFolder.string() + "-other", ""},
      {FFolder.parent_path().string(), ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(TCltCatalog::FindCatalogNameFromPath(C.Folder), C.Name) << C.Folder;
}

TEST_F(CltCatalogMaintenanceTest, CatalogAndBackupFoldersMustBeEmpty) {
  const fs::path Empty = KfTestEnv::MakeTempDir("empty");
  TLumDialogScript Script;
  EXPECT_TRUE(TCltCatalog::IsCatalogPathValid(Empty.string()));
  EXPECT_TRUE(TCltCatalog::IsCatalogPathBackupValid(Empty.string()));
  EXPECT_TRUE(Script.FMessages.empty());
  // The scratch catalog's folder already holds its configuration and database, so both checks
  // refuse it, each with one message. Accepting the empty folder above was silent.
  EXPECT_FALSE(TCltCatalog::IsCatalogPathValid(FFolder.string()));
  EXPECT_FALSE(TCltCatalog::IsCatalogPathBackupValid(FFolder.string()));
  ASSERT_EQ(Script.FMessages.size(), 2u);
  // rfind with position 0 tests that the message starts with this text, so the wording after it is
  // left open.
  EXPECT_EQ(Script.FMessages[0].Request.Message.rfind("Catalog Folder:\r\nThe folder you selected is not empty.", 0), 0u);
  EXPECT_EQ(Script.FMessages[1].Request.Message.rfind("Backup Folder:\r\nThe folder you selected is not empty.", 0), 0u);
}

TEST_F(CltCatalogMaintenanceTest, BrowseFindsRegistersOrNamesTheChosenCatalog) {
  // A catalog folder of another installation, its configuration naming it as given.
  auto Unregistered = [](const std::string& sConfigName) {
    // Each call makes a folder of its own with a saved configuration, no database and no registry
    // entry.
    const fs::path Folder = KfTestEnv::MakeTempDir("browsed");
    auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
    Config->FCatalogName = Utf8ToUtf16(sConfigName);
    Config->Save();
    return Folder;
  };
  MakeCatalog("Email Catalog");
  // A marker, not a name. The actual default depends on what is registered, so the loop replaces
  // it with the current answer for each case.
  const std::string Default = "<the default name>";
  struct Case {
    std::optional<fs::path> Folder;  // none: cancelled
    std::string Expected;
  } const Cases[] = {
      {std::nullopt, ""},
      {FFolder, C_ScratchCatalogName},
      {Unregistered("Archive 2019"), "Archive 2019"},
      {Unregistered(""), Default},
      {Unregistered("../Elsewhere"), Default},
      {Unregistered("Email Catalog"), Default},
  };
  const std::string EmailFolder = Registry().GetCatalogPath("Email Catalog");
  for (const Case& C : Cases) {
    TLumDialogScript Script;
    // An empty optional plays the user cancelling the dialog; Browse then returns an empty name.
    Script.PushOpenFileAnswer(C.Folder ? std::optional<std::string>((*C.Folder / "CatalogConfig.xml").string())
                                       : std::nullopt);
    // Asked before the browse, because Browse changes the registry that the default name is worked
    // out from.
    const std::string Expected = C.Expected == Default ? TCltCatalog::DefaultCatalogName() : C.Expected;
    const std::string Name = TCltCatalog::Browse("");
    EXPECT_EQ(Name, Expected) << (C.Folder ? C.Folder->string() : "cancelled");
    ASSERT_EQ(Script.FOpenFiles.size(), 1u);
    const TLumOpenFileRequest& R = Script.FOpenFiles[0];
    EXPECT_EQ(R.Title, "Open a KEP Vazo catalog");
    EXPECT_EQ(R.FileName, "CatalogConfig.xml");
    EXPECT_EQ(R.Filter, "Catalog configuration files|CatalogConfig.xml");
    EXPECT_EQ(R.InitialDir, TLumEnvironment::Instance().FProductDataPath);
    EXPECT_TRUE(R.Options.Contains(lumOpenFileMustExist) && R.Options.Contains(lumOpenNoChangeDir));
    // The answer is registered with the chosen folder.
    if (C.Folder) {
      EXPECT_EQ(Registry().GetCatalogPath(Name), C.Folder->string());
    }
    // Takes the entry away again so that the following cases start from the same registry and the
    // same default name.
    if (C.Expected == Default) Registry().RemoveCatalog(Name);
  }
  // The last case browses to a different folder whose configuration also says "Email Catalog". It
  // must get the default name, and the registered catalog must keep the path noted before the
  // loop.
  EXPECT_EQ(Registry().GetCatalogPath("Email Catalog"), EmailFolder)
      << "a configuration naming a registered catalog never re-points its registration";
}

// ---- creating and importing ---------------------------------------------------------------------

TEST_F(CltCatalogMaintenanceTest, ANewCatalogIsCreatedOpenedAndSynchronised) {
  const fs::path Folder = KfTestEnv::MakeTempDir("new");
  {
    auto Config = TSrvCatalogConfig::CreateCopy(Folder.string());
    Config->FCatalogName = u"Fresh";
    Config->Save();
  }
  Registry().RegisterCatalog("Fresh", Folder.string());
  // Phase 1 finds the folder through the registry, so the configuration is saved and the name
  // registered beforehand. It leaves the catalog open, which the second phase builds on.
  TCltCatalog::NewCatalog_Phase1("Fresh");
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(FCatalog->CatalogName(), "Fresh");
  EXPECT_EQ(FCatalog->OpenMode(), cltOpenNewCatalog);
  EXPECT_NE(Count(Folder, "KFLv620.dat", "1"), "0") << "the default folders were made";

  TFolderImporter Importer(FFolder);
  TCltCatalog::NewCatalog_Phase2("Fresh", &Importer, nullptr);
  EXPECT_EQ(Importer.FRegistryImports, 1);
  EXPECT_EQ(FCallbackSync.Foreground, std::vector<TeZuSyncType>{zuSyncNewCatalog});
  // Other calls may have been recorded while opening, so the test looks at the last one: it must
  // not be Enable yet.
  EXPECT_TRUE(FEvents.Calls.empty() || FEvents.Calls.back() != "Enable")
      << "the events wait for the first synchronisation";

  // The run's end starts the catalog's events and tasks, on the main thread.
  ASSERT_EQ(FCallbackSync.Callbacks.size(), 1u);
  // A started status must change nothing. Only the completed status further down brings the
  // Enable, and it arrives through the main thread's queue, so the queue is drained after each
  // call before looking.
  FCallbackSync.Callbacks[0](nullptr, cltSyncStarted);
  TLumMainThread::Drain();
  EXPECT_TRUE(FEvents.Calls.empty() || FEvents.Calls.back() != "Enable");
  FCallbackSync.Callbacks[0](nullptr, cltSyncCompleted);
  TLumMainThread::Drain();
  ASSERT_FALSE(FEvents.Calls.empty());
  EXPECT_EQ(FEvents.Calls.back(), "Enable");
  FCatalog->Close(cltCloseCatalog);
}

TEST_F(CltCatalogMaintenanceTest, ImportCopiesTheOlderCatalogsTablesFromAQuotedFolder) {
  // The older catalog lives in a folder whose name holds a double quote.
  const fs::path Old = KfTestEnv::MakeTempDir("old") / "My \"Old\" Catalog";
  fs::create_directories(Old);
  {
    auto Config = TSrvCatalogConfig::CreateCopy(Old.string());
    Config->FCatalogName = u"Old";
    Config->Save();
    // A router of its own opens and closes the folder once, which creates the database. The
    // client's catalog object stays out of it until the name is registered.
    TZuRouter Opener;
    Opener.OpenCatalog(Old.string());
    Opener.CloseCatalog();
  }
  Registry().RegisterCatalog("Old", Old.string());
  FCatalog->Open("Old", cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  const auto [iFolder, iAddress] = AddCorrespondent(u"Smith", "smith@example.com");
  // Closed before the next line writes to the database file over a separate connection and before
  // the rows are read.
  FCatalog->Close(cltCloseCatalog);
  Exec(Old / "Catalog.db", "INSERT INTO \"KSB.dat\" (SId, FField, VField) VALUES (77, x'0102', x'0304')");
  WriteFile(Old / "Notes" / "10000001.note", "a note");
  const auto OldRows = CoreRows(Old);
  // Guards the comparison further down: with no row in KSB.dat, the loop would have nothing to
  // look for in that table.
  ASSERT_EQ(OldRows.at("KSB.dat").size(), 1u);

  const fs::path New = KfTestEnv::MakeTempDir("imported");
  {
    auto Config = TSrvCatalogConfig::CreateCopy(New.string());
    Config->FCatalogName = u"Imported";
    Config->Save();
  }
  Registry().RegisterCatalog("Imported", New.string());
  TFolderImporter Importer(Old);
  TCltCatalog::Import_Phase1("Imported", &Importer);
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  EXPECT_EQ(FCatalog->OpenMode(), cltOpenCatalogForRebuild);
  FCatalog->Close(cltCloseCatalog);

  const auto NewRows = CoreRows(New);
  // The check goes one way. The new catalog may hold rows of its own, so each old row is looked up
  // in it instead of comparing the tables for equality.
  for (const char* Table : C_CoreTables) {
    for (const std::string& Row : OldRows.at(Table))
      EXPECT_TRUE(std::binary_search(NewRows.at(Table).begin(), NewRows.at(Table).end(), Row))
          << Table << " lacks " << Row;
  }
  // Looking the rows up by their old ids shows that the import kept the numbers and did not assign
  // new ones.
  EXPECT_EQ(Count(New, "KFLv620.dat", "FId = " + std::to_string(iFolder)), "1");
  EXPECT_EQ(Count(New, "KAD.dat", "Aid = " + std::to_string(iAddress)), "1");
  EXPECT_EQ(ReadFile(New / "Notes" / "10000001.note"), "a note");
  EXPECT_EQ(Rows(Old / "Catalog.db", "KSB.dat"), OldRows.at("KSB.dat")) << "the older catalog is read only";
}

TEST_F(CltCatalogMaintenanceTest, AFailingImportCopyLeavesTheNewCatalogsTablesUnchanged) {
  // The older catalog has rows in every core table, but its subject rules do not fit: the
  // third statement fails after the first two have run.
  const fs::path Old = MakeCatalog("Old");
  FCatalog->Open("Old", cltOpenExistingCatalog);
  AddCorrespondent(u"Smith", "smith@example.com");
  FCatalog->Close(cltCloseCatalog);
  // The old KSB.dat now has one column more than the new catalog's table, so its rows no longer
  // fit there. KAD.dat and KFLv620.dat are untouched and can be copied first.
  Exec(Old / "Catalog.db", "ALTER TABLE \"KSB.dat\" ADD COLUMN Extra");

  const fs::path New = MakeCatalog("Imported");
  // Taken before the import. Equality at the end shows that the statements which did run were
  // undone together with the failing one.
  const auto Before = CoreRows(New);
  TFolderImporter Importer(Old);
  try {
    TCltCatalog::Import_Phase1("Imported", &Importer);
    ADD_FAILURE() << "the import went through";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "Cannot import catalog.\r\nPrevious catalog files not available");
  }
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed) << "the catalog is not opened";
  EXPECT_EQ(CatalogSqlDb, nullptr) << "the step's own connection is gone";
  EXPECT_EQ(CoreRows(New), Before);
  EXPECT_EQ(FStatus.back(), "<closed>");

  // An older folder without a catalog is no catalog to import.
  TFolderImporter Missing(KfTestEnv::MakeTempDir("no-catalog"));
  EXPECT_THROW(TCltCatalog::Import_Phase1("Imported", &Missing), ELumMessage);
  // SQLite creates a database file that it is asked to open or attach unless told not to, so the
  // test checks that the failed import left no empty Catalog.db in the folder.
  EXPECT_FALSE(fs::exists(fs::path(Missing.FCatalogPath) / "Catalog.db")) << "attaching made no file";
}

// ---- rebuild and restore ---------------------------------------------------------------------------

TEST_F(CltCatalogMaintenanceTest, ARebuildKeepsCorrespondentsUnlessFoldersAreReset) {
  // Both passes use the same catalog, and the one that keeps folders runs first. Each adds its own
  // correspondent and looks for that one alone by its ids.
  for (const bool bResetFolders : {false, true}) {
    SCOPED_TRACE(bResetFolders ? "folders reset" : "folders kept");
    // Foreground and FPauses start afresh in each pass, but Callbacks does not. It therefore holds
    // one entry after the first pass and two after the second, and the current pass owns the last.
    FCallbackSync.Foreground.clear();
    FPauses.clear();
    FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
    const auto [iFolder, iAddress] = bResetFolders ? AddCorrespondent(u"Jones", "jones@example.com")
                                                    : AddCorrespondent(u"Jenkins", "jenkins@example.com");

    TCltCatalog::Rebuild(C_ScratchCatalogName, zuCatalogRebuildAll, bResetFolders, true, true);
    EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen);
    EXPECT_EQ(FCatalog->OpenMode(), cltOpenCatalogForRebuild);
    EXPECT_EQ(FCallbackSync.Foreground, std::vector<TeZuSyncType>{zuSyncRebuildCatalog});
    EXPECT_TRUE(bRebuildActive) << "until the rebuild's synchronisation ends";
    ASSERT_NE(sRebuildHotList, nullptr);
    EXPECT_EQ(FPauses, (std::vector<int32_t>{5000, 1000})) << "one attempt of the engine step";
    FCatalog->Close(cltCloseCatalog);

    // A reset of the folders takes both the correspondent's folder and the address in it, so one
    // expected count serves both tables.
    const std::string Kept = bResetFolders ? "0" : "1";
    EXPECT_EQ(Count(FFolder, "KFLv620.dat", "FId = " + std::to_string(iFolder)), Kept);
    EXPECT_EQ(Count(FFolder, "KAD.dat", "Aid = " + std::to_string(iAddress)), Kept);
    // The rebuild must clear away the database it set aside: a leftover Catalog_old.db would block
    // a later restore, as the next test shows.
    EXPECT_FALSE(fs::exists(FFolder / "Catalog_old.db"));
    auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
    Config->Load();
    EXPECT_TRUE(Config->FNoBulkAssign);
    EXPECT_TRUE(Config->FPunctSensitive);

    // The synchronisation's end takes the rebuild's markers away.
    ASSERT_EQ(FCallbackSync.Callbacks.size(), bResetFolders ? 2u : 1u);
    // A failed run ends the rebuild too. If the markers went away only on success, bRebuildActive
    // would stay set after a failure.
    FCallbackSync.Callbacks.back()(nullptr, cltSyncFailed);
    TLumMainThread::Drain();
    EXPECT_FALSE(bRebuildActive);
    EXPECT_EQ(sRebuildHotList, nullptr);
  }
}

TEST_F(CltCatalogMaintenanceTest, AFailingEngineStepIsAttemptedExactlyTenTimes) {
  // A stale Catalog_old.db is in the way of every attempt (it may hold the user's data, so no
  // step replaces it).
  ASSERT_TRUE(TDbStartup::BackupFile(FFolder.string(), "Catalog.db", true));
  ASSERT_TRUE(TDbStartup::BackupFile(FFolder.string(), "CatalogConfig.xml", true));
  for (const char* Name : {"Catalog_0.db", "CatalogConfig_0.xml"})
    fs::last_write_time(FFolder / "Backup" / Name,
                        fs::file_time_type::clock::now() - std::chrono::hours(24));
  std::ofstream(FFolder / "Catalog_old.db") << "stale";
  TLumDialogScript Script;
  try {
    TCltCatalog::Restore(C_ScratchCatalogName);
    ADD_FAILURE() << "restored past a stale Catalog_old.db";
  } catch (const ELumMessage& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Cannot restore catalog.", 0), 0u) << E.what();
  }
  // With round brackets this is ten elements of 1000, one pause for each attempt; curly braces
  // would make a list of the two numbers 10 and 1000.
  EXPECT_EQ(FPauses, std::vector<int32_t>(10, 1000));
  EXPECT_EQ(FStatus.back(), "<closed>");
  EXPECT_TRUE(fs::exists(FFolder / "Catalog.db"));
}

// Without a backup to take, retrying or closing the catalog helps nothing: the restore says
// why at once (naming a damaged backup) and the open catalog stays open.
TEST_F(CltCatalogMaintenanceTest, ARestoreWithoutAUsableBackupLeavesTheCatalogOpen) {
  struct Case {
    const char* Why;
    bool bBackup;
    const char* Words;
  };
  const Case Cases[] = {
      {"the backup is damaged", true, "The backup file \""},
      {"there is no backup", false, "No backup files were found"},
  };
  for (const Case& C : Cases) {
    std::error_code Ec;
    // Each case starts without backups, so nothing from the case before can be found. The second
    // case depends on this, as it expects none at all.
    fs::remove_all(FFolder / "Backup", Ec);
    const fs::path Backup = FFolder / "Backup" / "Catalog_0.db";
    if (C.bBackup) {
      ASSERT_TRUE(TDbStartup::BackupFile(FFolder.string(), "Catalog.db", true));
      ASSERT_TRUE(TDbStartup::BackupFile(FFolder.string(), "CatalogConfig.xml", true));
      // Cutting the file to 1024 bytes keeps the 100-byte SQLite header but loses most of the
      // pages, so it still begins like a database. The dates are set afterwards because resizing
      // renews the write time.
      fs::resize_file(Backup, 1024);
      for (const char* Name : {"Catalog_0.db", "CatalogConfig_0.xml"})
        fs::last_write_time(FFolder / "Backup" / Name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
    FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen) << C.Why;
    FPauses.clear();
    // Stays in place if the restore raises nothing, so the checks below fail with a readable text.
    std::string Message = "(no message raised)";
    try {
      TCltCatalog::Restore(C_ScratchCatalogName);
    } catch (const ELumMessage& E) {
      Message = E.what();
    }
    EXPECT_EQ(Message.rfind("Unable to restore catalog from backup.\r\n\r\n", 0), 0u)
        << C.Why << ": " << Message;
    EXPECT_NE(Message.find(C.Words), std::string::npos) << C.Why << ": " << Message;
    if (C.bBackup) {
      EXPECT_NE(Message.find(Backup.string()), std::string::npos) << C.Why << ": " << Message;
    }
    // The backup is examined before the catalog is closed, so a restore that cannot succeed leaves
    // the user's work open, and the empty pause list shows that no attempt was made.
    EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen) << C.Why;
    EXPECT_TRUE(FPauses.empty()) << C.Why << ": no attempt was retried";
    FCatalog->Close(cltCloseCatalog);
  }
}

TEST_F(CltCatalogMaintenanceTest, ARestoreTakesTheBackupAndRebuilds) {
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  // Added before the backup is taken, so that the backup holds the correspondent and the counts at
  // the end can find it in the restored catalog.
  const auto [iFolder, iAddress] = AddCorrespondent(u"Brown", "brown@example.com");
  FCatalog->Close(cltCloseCatalog);
  ASSERT_TRUE(TDbStartup::BackupFile(FFolder.string(), "Catalog.db", true));
  ASSERT_TRUE(TDbStartup::BackupFile(FFolder.string(), "CatalogConfig.xml", true));
  // The backup must be older than the catalog it replaces.
  fs::last_write_time(FFolder / "Backup" / "Catalog_0.db", fs::file_time_type::clock::now() - std::chrono::hours(24));
  fs::last_write_time(FFolder / "Backup" / "CatalogConfig_0.xml",
                      fs::file_time_type::clock::now() - std::chrono::hours(24));

  TCltCatalog::Restore(C_ScratchCatalogName);
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  // Restoring the files is not the end: a rebuild synchronisation is queued after it, just as for
  // a rebuild.
  EXPECT_EQ(FCallbackSync.Foreground, std::vector<TeZuSyncType>{zuSyncRebuildCatalog});
  FCatalog->Close(cltCloseCatalog);
  EXPECT_EQ(Count(FFolder, "KFLv620.dat", "FId = " + std::to_string(iFolder)), "1");
  EXPECT_EQ(Count(FFolder, "KAD.dat", "Aid = " + std::to_string(iAddress)), "1");
}

// ---- delete --------------------------------------------------------------------------------------

TEST_F(CltCatalogMaintenanceTest, DeleteRemovesOnlyWhatBelongsToTheCatalog) {
  std::vector<std::string> BackupNames;
  // The file names the program itself uses for backups. Outside the catalog folder, these names
  // separate what the delete may remove from what belongs to the user.
  TDbStartup::GetBackupFileNames(BackupNames);
  struct Case {
    const char* Why;
    bool bFolderGone;         // the catalog folder was removed by hand before
    bool bOutsideBackup;      // a backup folder outside the catalog folder is registered
    bool bUserFileInBackup;   // that folder also holds a file of the user's
  } const Cases[] = {
      {"a full catalog with its own backup folder", false, false, false},
      {"a backup folder of the user's that holds only backups", false, true, false},
      {"a backup folder of the user's that holds more", false, true, true},
      {"a catalog whose folder is gone", true, false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    const fs::path Folder = MakeCatalog("Doomed");
    FCatalog->Open("Doomed", cltOpenExistingCatalog);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
    WriteFile(Folder / "Backup" / "Catalog_0.db");
    // Inside the catalog's own folder even an unknown file goes with the rest. The same kind of
    // file in an outside backup folder has to stay, as holiday.jpg checks.
    WriteFile(Folder / "Backup" / "stray.txt");
    WriteFile(Folder / "Cache" / "cached.bin");
    WriteFile(Folder / "Notes" / "10000002.note");
    // Damaged catalogs that a restore or a rebuild set aside belong to it too.
    for (const char* Name : {"Catalog_damaged.db", "Catalog_damaged.db-wal", "Catalog_damaged_2.db"})
      WriteFile(Folder / Name);
    const fs::path Outside = KfTestEnv::MakeTempDir("backups");
    if (C.bOutsideBackup) {
      Registry().RegisterCatalogBackup("Doomed", Outside.string());
      for (const std::string& Name : BackupNames) WriteFile(Outside / Name);
      if (C.bUserFileInBackup) WriteFile(Outside / "holiday.jpg");
    }
    // The current folder lies inside the catalog folder: the delete never moves it, even
    // when the folder it stands in goes (the process then stands in a deleted folder).
    fs::current_path(Folder / "Cache");
    // The catalog is closed and the process steps out before the folder is removed. The delete
    // then finds a registry entry without a folder, and must still succeed and unregister the
    // name.
    if (C.bFolderGone) {
      FCatalog->Close(cltCloseCatalog);
      fs::current_path(FStartCwd);
      fs::remove_all(Folder);
    }
    // The current folder is compared by device and inode. Its path would not do: once the folder
    // is deleted it can no longer be asked for, while Linux still answers stat on ".".
    struct stat Before {};
    ASSERT_EQ(::stat(".", &Before), 0);
    FPauses.clear();

    EXPECT_TRUE(TCltCatalog::Delete("Doomed"));
    EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
    EXPECT_EQ(FPauses, std::vector<int32_t>{1000}) << "one attempt";
    EXPECT_EQ(Registry().GetCatalogPath("Doomed"), "") << "unregistered";
    EXPECT_FALSE(fs::exists(Folder));
    struct stat After {};
    ASSERT_EQ(::stat(".", &After), 0);
    EXPECT_TRUE(Before.st_ino == After.st_ino && Before.st_dev == After.st_dev)
        << "the current folder changed";
    // With a file of the user's in it, the outside folder stays and loses just the backups. With
    // nothing but backups, the emptied folder is removed as well.
    if (C.bOutsideBackup && C.bUserFileInBackup) {
      std::vector<std::string> Left;
      for (const auto& E : fs::directory_iterator(Outside)) Left.push_back(E.path().filename().string());
      EXPECT_EQ(Left, std::vector<std::string>{"holiday.jpg"});
    } else if (C.bOutsideBackup) {
      EXPECT_FALSE(fs::exists(Outside));
    }
    // In most cases the process now stands in a deleted folder, where relative paths no longer
    // work, so it returns to the scratch folder before the next case builds its catalog.
    fs::current_path(FStartCwd);
  }
}
