#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Startup/DbStartup.h"

// Every start-up test begins in SQL mode with no catalog connection open and full logging
// off, and leaves no connection behind.
class TStartupTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// How a child process of a crash test ended.
enum TeChildEnd { eCompleted, eKilled, eFailed };

// Runs Action in a child process with Hook as its step-point hook (none when empty): the hook
// may kill the child (SIGKILL) at a step point; the parent kills it after KillAfter (0: never).
TeChildEnd RunStartupChild(const std::function<void()>& Action, TDbStartup::TfDbStepPoint Hook,
                           std::chrono::microseconds KillAfter);

// A catalog folder opened as the catalog server opens it: the database object (which opens
// CatalogSqlDb on its Catalog.db) and one session, with the start-up's session over it. The
// tables are not created until CreateTables runs.
class TStartupCatalog {
 public:
  explicit TStartupCatalog(const std::filesystem::path& Folder);
  ~TStartupCatalog();
  TStartupCatalog(const TStartupCatalog&) = delete;
  TStartupCatalog& operator=(const TStartupCatalog&) = delete;

  std::string Path() const { return FFolder.string(); }
  TBtrSession& Session() { return *FSession; }
  TDbStartupSession& StartupSession() { return *FStartupSession; }
  // Runs CreateTables for the folder with this catalog's session.
  void CreateTables() { TDbStartup::CreateTables(Path(), *FStartupSession); }
  // A bundle whose folder, address and subject tables are the session's.
  void UseTables(TDbTables& Tables);

 private:
  std::filesystem::path FFolder;
  std::unique_ptr<TBtrDatabase> FDatabase;
  std::unique_ptr<TBtrSession> FSession;
  std::unique_ptr<TDbStartupDbSession> FStartupSession;
};

// Adds the user's own data to the closed catalog in the folder: a hot correspondent folder
// Name (entry id "E-" + Name, shortcut counters set), its address "smith@example.com" and a
// subject rule "Quarterly report" of it. Returns the folder's id.
int32_t AddCorrespondent(const std::filesystem::path& Folder, const std::u16string& Name);
// Adds an SMTP address of a correspondent folder; returns its id.
int32_t AddAddress(TDbTables& Tables, int32_t FolderId, const std::string& Address);

// Every folder of the catalog in the folder, by id. Opens and closes the catalog, so no other
// catalog object may be open meanwhile.
std::map<int32_t, TDbDataFolder> ReadAllFolders(const std::filesystem::path& Folder);
// Every address row's id and folder id, by address id.
std::map<int32_t, int32_t> ReadAllAddresses(const std::filesystem::path& Folder);

// A plain SQLite query of a database file, first column of every row as text (the file is
// opened read-only, so a probe never changes it).
std::vector<std::string> QueryStrings(const std::filesystem::path& DbFile, const std::string& SQL,
                                      const std::vector<std::string>& Args = {});
// Runs one statement on a database file (to damage a catalog on purpose).
void ExecSql(const std::filesystem::path& DbFile, const std::string& SQL);
// The user tables of a database file, sorted.
std::vector<std::string> TableNames(const std::filesystem::path& DbFile);

// Writes a small text file.
void WriteFile(const std::filesystem::path& File, const std::string& Text);
std::string ReadFile(const std::filesystem::path& File);
// Sets a file's last-write time to now plus Days (negative: in the past).
void SetFileAge(const std::filesystem::path& File, double Days);
