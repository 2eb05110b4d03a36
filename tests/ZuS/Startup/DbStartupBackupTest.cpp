/*
 * Tests backing up, restoring and rebuilding a catalog through TDbStartup, on real files in
 * temporary folders. A backup copies the core tables and the configuration into numbered
 * generations, with 0 the newest; a restore moves Catalog.db aside, makes a fresh catalog and
 * fills it from a generation. A rebuild runs in steps: phase 1 deletes the old catalog or moves it
 * aside, a new one is created, RebuildCatalogPhaseSql copies the core tables over and
 * RebuildCatalogPhase2 cleans them. File times decide when a backup is due and which one a restore
 * may use, so the tests set them with SetFileAge. Refusals are checked by comparing file bytes
 * from before and after.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Startup/StartupTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The page size the header of a database file gives (bytes 16-17, big-endian; 1 means 65536).
size_t DamagedPageSize(const fs::path& DbFile) {
  const std::string Db = ReadFile(DbFile);
  // The bytes 16 and 0 give 16 * 256 + 0 = 4096. The casts to uint8_t keep a byte above 127 from
  // being extended as a negative number, and at() throws when the file is too short to hold the
  // two bytes.
  const size_t Size = (size_t(uint8_t(Db.at(16))) << 8) | uint8_t(Db.at(17));
  return Size == 1 ? 65536 : Size;
}

std::string RandomBytes(size_t Count, unsigned Seed) {
  // The same seed gives the same bytes on each run, so a case built on random damage can be
  // repeated exactly.
  std::mt19937 Rng(Seed);
  std::string Bytes(Count, '\0');
  for (char& C : Bytes) C = char(Rng() & 0xff);
  return Bytes;
}

class TDbStartupBackupTest : public TStartupTest {
 protected:
  // A closed catalog with the default folders, a configuration file and the user's own data:
  // a correspondent folder "Smith" (hot, with an entry id and counters), its address and a
  // subject rule.
  fs::path NewCatalogWithUserData(const std::string& Hint) {
    const fs::path Folder = KfTestEnv::MakeTempDir(Hint);
    TDbStartup::CreateNewCatalog(Folder.string());
    WriteFile(Folder / "CatalogConfig.xml", "<catalog version=\"current\"/>");
    // Kept in the fixture for the checks. A test that makes several catalogs in a loop has the id
    // of the latest one here.
    SmithId = AddCorrespondent(Folder, u"Smith");
    return Folder;
  }

  static fs::path Gen(const fs::path& Folder, const std::string& Name) {
    return Folder / "Backup" / Name;
  }

  // Turns the outcome into one string, so that success and refusal can be compared in the same
  // way. Only ELumMessage and what derives from it is caught; any other exception goes on and
  // fails the test.
  static std::string MessageOf(const std::function<void()>& Action) {
    try {
      Action();
    } catch (const ELumMessage& E) {
      return E.Message();
    }
    return "(no message raised)";
  }

  int32_t SmithId = 0;
};

TEST_F(TDbStartupBackupTest, BackupMakesGenerationZeroAndRotatesOnlyAfterThreeDays) {
  const fs::path Folder = NewCatalogWithUserData("backup");

  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  const fs::path Db0 = Gen(Folder, "Catalog_0.db");
  ASSERT_TRUE(fs::exists(Db0)) << "the first opening makes generation 0";
  EXPECT_TRUE(fs::exists(Gen(Folder, "CatalogConfig_0.xml")));
  EXPECT_EQ(ReadFile(Gen(Folder, "CatalogConfig_0.xml")), ReadFile(Folder / "CatalogConfig.xml"));
  // The backup holds only three of the 11 tables that a whole catalog has. That is why a restore
  // needs a freshly created catalog to take the rows: it supplies the other tables and the
  // indexes.
  EXPECT_EQ(TableNames(Db0), (std::vector<std::string>{"KAD.dat", "KFLv620.dat", "KSB.dat"}));
  EXPECT_TRUE(QueryStrings(Db0, "SELECT name FROM sqlite_master WHERE type = 'index'").empty())
      << "rows and columns only";
  // 50 default folders and Smith. The counts further down build on this number.
  EXPECT_EQ(QueryStrings(Db0, "SELECT count(*) FROM \"KFLv620.dat\""),
            std::vector<std::string>{"51"});
  EXPECT_EQ(QueryStrings(Db0, "SELECT count(*) FROM \"KAD.dat\""), std::vector<std::string>{"1"});
  EXPECT_EQ(QueryStrings(Db0, "PRAGMA journal_mode"), std::vector<std::string>{"delete"})
      << "a backup is one self-contained file";
  // A backup is built under this name first and becomes generation 0 only when it is complete, so
  // nothing may be left under it afterwards.
  EXPECT_FALSE(fs::exists(Gen(Folder, "Catalog_new.db")));

  // The catalog has not changed for more than 3 days since: no further backup.
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  EXPECT_FALSE(fs::exists(Gen(Folder, "Catalog_1.db")));

  // Each time the catalog was written more than 3 days after the newest backup, the
  // generations rotate. Each round adds a folder, so each generation has one more.
  auto FolderCount = [&](const char* Name) {
    std::vector<std::string> Rows =
        QueryStrings(Gen(Folder, Name), "SELECT count(*) FROM \"KFLv620.dat\"");
    return Rows.empty() ? std::string() : Rows[0];
  };
  // Generation 0 starts with 51 folders. After the first round generations 0 and 1 hold 52 and 51,
  // after the second 0 to 2 hold 53, 52 and 51, and after the third they hold 54, 53 and 52, the
  // copy with 51 having dropped out.
  for (const char16_t* Person : {u"P1", u"P2", u"P3"}) {
    AddCorrespondent(Folder, Person);
    // AddCorrespondent has just written the catalog, so setting the newest backup back four days
    // puts more than three days between them. Db0 names a new file after each rotation, so this is
    // needed in each round.
    SetFileAge(Db0, -4);
    TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  }
  EXPECT_EQ(FolderCount("Catalog_0.db"), "54");
  EXPECT_EQ(FolderCount("Catalog_1.db"), "53");
  EXPECT_EQ(FolderCount("Catalog_2.db"), "52");
  EXPECT_FALSE(fs::exists(Gen(Folder, "Catalog_3.db"))) << "three generations are kept";
  EXPECT_TRUE(fs::exists(Gen(Folder, "CatalogConfig_2.xml")));

  // Forced, a backup is made however new the last one is.
  EXPECT_TRUE(TDbStartup::BackupFile(Folder.string(), "Catalog.db", true));
  EXPECT_EQ(FolderCount("Catalog_1.db"), "54");
  EXPECT_EQ(FolderCount("Catalog_2.db"), "53");
}

TEST_F(TDbStartupBackupTest, AFailedBackupLeavesTheOlderGenerationsIntact) {
  const fs::path Folder = NewCatalogWithUserData("failedbackup");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  SetFileAge(Gen(Folder, "Catalog_0.db"), -4);
  // A second generation is made first, so that the failure has more than one older backup that it
  // could spoil.
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  ASSERT_TRUE(fs::exists(Gen(Folder, "Catalog_1.db")));

  // The subject table is gone from the catalog: the copy fails half-way.
  ExecSql(Folder / "Catalog.db", "DROP TABLE \"KSB.dat\"");
  // Makes a backup due again. Without it the call below would return without copying anything, and
  // nothing would be thrown.
  SetFileAge(Gen(Folder, "Catalog_0.db"), -4);
  std::map<std::string, std::string> Before;
  for (const char* Name :
       {"Catalog_0.db", "Catalog_1.db", "CatalogConfig_0.xml", "CatalogConfig_1.xml"})
    Before[Name] = ReadFile(Gen(Folder, Name));

  EXPECT_THROW(TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false), Exception);
  for (const auto& [Name, Bytes] : Before) EXPECT_EQ(ReadFile(Gen(Folder, Name)), Bytes) << Name;
  // Both generations were made from the same catalog content, so the byte comparison alone might
  // not notice a shift from 0 to 1. A generation 2 would show that the rotation ran before the
  // copy had succeeded.
  EXPECT_FALSE(fs::exists(Gen(Folder, "Catalog_2.db")));
  EXPECT_FALSE(fs::exists(Gen(Folder, "CatalogConfig_2.xml")));
  EXPECT_FALSE(fs::exists(Gen(Folder, "Catalog_new.db"))) << "the half-made backup is removed";
}

TEST_F(TDbStartupBackupTest, BackupGoesToTheRegisteredBackupFolder) {
  const fs::path Folder = NewCatalogWithUserData("registered");
  // The test does not create "Saved" itself, so the backup has to make the registered folder when
  // it is missing.
  const fs::path Elsewhere = KfTestEnv::MakeTempDir("elsewhere") / "Saved";
  TZuCatalogRegistry::Instance().RegisterCatalog("Work", Folder.string());
  TZuCatalogRegistry::Instance().RegisterCatalogBackup("Work", Elsewhere.string());

  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  EXPECT_TRUE(fs::exists(Elsewhere / "Catalog_0.db"));
  EXPECT_FALSE(fs::exists(Folder / "Backup"));
  // The registry is a singleton that outlives the test, so the entry is taken out again.
  TZuCatalogRegistry::Instance().RemoveCatalog("Work");
}

TEST_F(TDbStartupBackupTest, RestoreAfterCatalogDbIsRemovedBringsTheFoldersBack) {
  // A folder name with a double quote: the paths reach SQLite as bound values.
  const fs::path Folder = NewCatalogWithUserData("restore \"quoted\"");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  // With no Catalog.db to compare with, the backup made a moment ago can be used as it is. Tests
  // that leave the catalog in place have to make the backup older first.
  fs::remove(Folder / "Catalog.db");

  TDbStartup::RestoreCoreFilesFromBackup(Folder.string());
  EXPECT_EQ(TableNames(Folder / "Catalog.db").size(), 11u) << "a whole catalog again";
  const auto Folders = ReadAllFolders(Folder);
  EXPECT_EQ(Folders.size(), 51u);
  ASSERT_TRUE(Folders.count(SmithId));
  EXPECT_EQ(Folders.at(SmithId).FolderName, u"Smith");
  const auto Addresses = ReadAllAddresses(Folder);
  ASSERT_EQ(Addresses.size(), 1u);
  // The map goes from address id to folder id. The address still pointing at Smith shows that
  // folder ids come through the restore unchanged, which the links between the tables depend on.
  EXPECT_EQ(Addresses.begin()->second, SmithId);
  EXPECT_EQ(QueryStrings(Folder / "Catalog.db", "SELECT count(*) FROM \"KSB.dat\""),
            std::vector<std::string>{"1"});
  // The name under which a restore keeps the replaced catalog while it works. It must be gone
  // after a success.
  EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
}

TEST_F(TDbStartupBackupTest, RestoreTakesTheNewestCompleteBackupOlderThanTheCatalog) {
  const fs::path Folder = NewCatalogWithUserData("generations");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  SetFileAge(Gen(Folder, "Catalog_0.db"), -4);
  const int32_t JonesId = AddCorrespondent(Folder, u"Jones");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  // Generation 1 knows Smith; generation 0 also Jones, but it is damaged.
  ExecSql(Gen(Folder, "Catalog_0.db"), "DROP TABLE \"KSB.dat\"");
  // The ages are set after the DROP, which renewed the time of generation 0. Both backups are
  // older than the catalog, so by age alone generation 0 would be taken, and only its missing
  // table makes the restore go on to generation 1.
  SetFileAge(Gen(Folder, "Catalog_0.db"), -2);
  SetFileAge(Gen(Folder, "Catalog_1.db"), -6);
  // Brown is in no backup, and adding him also makes the catalog newer than both generations.
  const int32_t BrownId = AddCorrespondent(Folder, u"Brown");

  TDbStartup::RestoreCoreFilesFromBackup(Folder.string());
  const auto Folders = ReadAllFolders(Folder);
  EXPECT_TRUE(Folders.count(SmithId));
  EXPECT_FALSE(Folders.count(JonesId)) << "the damaged generation 0 was passed over";
  EXPECT_FALSE(Folders.count(BrownId)) << "the catalog is the backup's";
}

TEST_F(TDbStartupBackupTest, RestoreWithoutAnOlderBackupChangesNothing) {
  const fs::path Folder = NewCatalogWithUserData("nobackup");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  // The catalog is not newer than its backup.
  SetFileAge(Folder / "Catalog.db", -1);
  // The bytes are compared after the refusal, because the search for a backup has to end before
  // the catalog is touched.
  const std::string Before = ReadFile(Folder / "Catalog.db");

  EXPECT_EQ(MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); }),
            "Unable to restore catalog from backup.\r\n\r\nNo backup files were found that were "
            "older than the the current files in the catalog.");
  EXPECT_EQ(ReadFile(Folder / "Catalog.db"), Before);
  EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
}

TEST_F(TDbStartupBackupTest, RestoreRefusesACatalogInUse) {
  const fs::path Folder = NewCatalogWithUserData("inuse");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  // Gives the restore a backup it could use, so that the refusals below come from the file in the
  // way and not from the lack of a backup.
  SetFileAge(Gen(Folder, "Catalog_0.db"), -1);
  SetFileAge(Gen(Folder, "CatalogConfig_0.xml"), -1);
  const std::string InUse =
      "Cannot restore catalog.\r\n\r\nFile \"" + (Folder / "Catalog.db").string() + "\" is in use";

  {
    TStartupCatalog Open(Folder);  // the catalog is still open here
    EXPECT_EQ(MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); }), InUse);
  }
  // A stale Catalog_old.db is in the way of moving the catalog aside: the message names it.
  WriteFile(Folder / "Catalog_old.db", "stale");
  // Read after the block above has closed the catalog, so that anything written on closing is not
  // taken for a change made by the restore.
  const std::string Before = ReadFile(Folder / "Catalog.db");
  EXPECT_EQ(MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); }),
            "Cannot restore catalog.\r\n\r\nFile \"" + (Folder / "Catalog_old.db").string() +
                "\" is in use");
  EXPECT_EQ(ReadFile(Folder / "Catalog.db"), Before);
  EXPECT_EQ(ReadFile(Folder / "Catalog_old.db"), "stale");
}

TEST_F(TDbStartupBackupTest, AFailedRestorePutsTheOriginalCatalogBack) {
  const fs::path Folder = NewCatalogWithUserData("rollback");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  SetFileAge(Gen(Folder, "Catalog_0.db"), -1);
  SetFileAge(Gen(Folder, "CatalogConfig_0.xml"), -1);
  // Jones was added after the backup. Finding him at the end proves that the original catalog came
  // back and not a copy filled from the backup.
  const int32_t JonesId = AddCorrespondent(Folder, u"Jones");

  // The handler takes the place of the step that creates the fresh catalog. It throws when the
  // original has already been moved aside, so the restore has to move it back before it reports
  // the error.
  TDbStartup::SetNewCatalogHandler([](const std::string&) { throw ELumError("disk gone"); });
  EXPECT_EQ(MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); }),
            "Cannot restore previous version of catalog.\r\nOriginal catalog restored.\r\n\r\n"
            "disk gone");
  // The handler is static and would otherwise still be in force in the tests that run after this
  // one.
  TDbStartup::SetNewCatalogHandler({});
  EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
  EXPECT_TRUE(ReadAllFolders(Folder).count(JonesId)) << "the catalog is the original one";
}

// A full disk while the fresh catalog takes the backup's rows: the original catalog is put
// back, and the message says what SQLite said, not that the backup might be inaccessible.
// (SQLite's page limit gives its own "database or disk is full" where the disk would.)
TEST_F(TDbStartupBackupTest, ARestoreThatFillsTheDiskSaysSo) {
  const fs::path Folder = NewCatalogWithUserData("diskfull");
  TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
  // Rows enough that the fresh catalog needs new pages for them.
  ExecSql(Gen(Folder, "Catalog_0.db"),
          "INSERT INTO \"KAD.dat\" WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 "
          "FROM N WHERE I < 400) SELECT Aid + I, DcrcId1 + I, McrcId2 + I, AcrcId3 + I, AFFId1, "
          "APId, FField, VField FROM \"KAD.dat\", N");
  // The backup now has 401 addresses, its one row and 400 more made by joining that row with the
  // numbers 1 to 400. The insert also renewed the file's time, so the age is set only now.
  SetFileAge(Gen(Folder, "Catalog_0.db"), -1);
  SetFileAge(Gen(Folder, "CatalogConfig_0.xml"), -1);
  const int32_t JonesId = AddCorrespondent(Folder, u"Jones");

  // Creates the catalog in the normal way and then limits it to the pages it already has, so the
  // first row that needs a new page fails. SQLite keeps max_page_count per connection and not in
  // the file, so the handler leaves the limited connection open for the restore to copy through.
  TDbStartup::SetNewCatalogHandler([](const std::string& Path) {
    TDbStartup::CreateNewCatalog(Path);
    int32_t iResult = 0;
    TSQLiteDatabase* Db = OpenCatalogSqlDb((fs::path(Path) / "Catalog.db").string(), iResult);
    Db->GetTableValue("PRAGMA max_page_count = " +
                      std::to_string(Db->GetTableValue("PRAGMA page_count")));
  });
  EXPECT_EQ(MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); }),
            "Cannot restore previous version of catalog.\r\nOriginal catalog restored.\r\n\r\n"
            "File \"" + (Folder / "Catalog.db").string() +
                "\" could not be written: database or disk is full.");
  TDbStartup::SetNewCatalogHandler({});
  // The failed restore also has to drop the connection that the handler opened, because Catalog.db
  // is the original file again and that connection belonged to the discarded one.
  EXPECT_EQ(CatalogSqlDb, nullptr);
  EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
  EXPECT_TRUE(ReadAllFolders(Folder).count(JonesId)) << "the catalog is the original one";
}

// A damaged backup beside a sound catalog: a newer good generation is still taken; when none
// is left, the restore names the damaged backup instead of saying that no backup was found,
// and changes nothing.
TEST_F(TDbStartupBackupTest, ARestoreWithoutAGoodBackupNamesTheDamagedOne) {
  // Expected is null where the restore should succeed. Where bDamageNewest is false, the catalog
  // itself is made older, so that no backup qualifies.
  struct Case {
    const char* Why;
    bool bGoodOlderGeneration;
    bool bDamageNewest;
    const char* Expected;  // %s: the damaged generation's file
  };
  const Case Cases[] = {
      {"the only backup is damaged", false, true,
       "Unable to restore catalog from backup.\r\n\r\nThe backup file \"%s\" is damaged."},
      {"a good older generation remains", true, true, nullptr},
      {"no backup older than the catalog", false, false,
       "Unable to restore catalog from backup.\r\n\r\nNo backup files were found that were "
       "older than the the current files in the catalog."},
  };
  for (const Case& C : Cases) {
    const fs::path Folder = NewCatalogWithUserData("damagedbackup");
    TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
    if (C.bGoodOlderGeneration) {
      // Makes the second backup due. The first one, which knows only Smith, moves to generation 1,
      // and the new one with Jones becomes generation 0, the one that is damaged below.
      SetFileAge(Gen(Folder, "Catalog_0.db"), -4);
      AddCorrespondent(Folder, u"Jones");
      TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
      SetFileAge(Gen(Folder, "Catalog_1.db"), -6);
    }
    const fs::path Newest = Gen(Folder, "Catalog_0.db");
    if (C.bDamageNewest) {
      // The first two pages stay, so the header is whole and the file still looks like a database,
      // while the pages its tables need are gone. Cutting the file renews its time, so the age is
      // set afterwards.
      fs::resize_file(Newest, 2 * DamagedPageSize(Newest));
      SetFileAge(Newest, -2);
    } else {
      SetFileAge(Folder / "Catalog.db", -1);  // no backup is older
    }
    const std::string Before = ReadFile(Folder / "Catalog.db");

    // The null case becomes the text that MessageOf returns when nothing is thrown, so one
    // comparison serves refusals and successes.
    std::string Expected = C.Expected ? C.Expected : "(no message raised)";
    if (Expected.find("%s") != std::string::npos)
      Expected.replace(Expected.find("%s"), 2, Newest.string());
    // The check that runs while the catalog is still open says the same, and changes nothing.
    EXPECT_EQ(MessageOf([&] { TDbStartup::CheckRestorable(Folder.string()); }), Expected)
        << C.Why;
    // The restore runs after CheckRestorable on the same files and has to reach the same verdict.
    // A check that altered a file would show up here or in the byte comparison below.
    const std::string Message =
        MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); });
    EXPECT_EQ(Message, Expected) << C.Why;
    // A restore that succeeded has replaced the catalog, so the comparison with the earlier bytes
    // does not apply.
    if (!C.Expected) {
      EXPECT_TRUE(ReadAllFolders(Folder).count(SmithId)) << C.Why;
      continue;
    }
    EXPECT_EQ(ReadFile(Folder / "Catalog.db"), Before) << C.Why;
    EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db")) << C.Why;
  }
}

TEST_F(TDbStartupBackupTest, ConfigurationIsRestoredOnlyWhenNewerThanItsBackupOrMissing) {
  struct Case {
    const char* Why;
    bool bPresent;
    // Counted from now: +1 puts the file a day into the future and so after the backup just made,
    // and -10 puts it well before.
    double AgeDays;
    bool bRestored;
  };
  const Case Cases[] = {
      {"newer than the backup", true, +1, true},
      {"missing", false, 0, true},
      {"older than the backup", true, -10, false},
  };
  for (const Case& C : Cases) {
    const fs::path Folder = NewCatalogWithUserData("config");
    TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
    // The database is removed in each case, so there is always something to restore and only the
    // state of the configuration file differs.
    fs::remove(Folder / "Catalog.db");
    fs::remove(Folder / "CatalogConfig.xml");
    if (C.bPresent) {
      WriteFile(Folder / "CatalogConfig.xml", "<catalog version=\"edited\"/>");
      SetFileAge(Folder / "CatalogConfig.xml", C.AgeDays);
    }
    TDbStartup::RestoreCoreFilesFromBackup(Folder.string());
    // The two texts tell which file won: "current" exists only in the backup by now, and "edited"
    // only in the file written above.
    EXPECT_EQ(ReadFile(Folder / "CatalogConfig.xml"),
              C.bRestored ? "<catalog version=\"current\"/>" : "<catalog version=\"edited\"/>")
        << C.Why;
  }
}

TEST_F(TDbStartupBackupTest, RebuildPhase1DeletesOrMovesTheCatalog) {
  struct Case {
    const char* Why;
    TeZuCatalogRebuild eRebuild;
    bool bResetFolders;
    bool bStaleOld;
    bool bCatalogAfter;
    bool bOldAfter;
    // The side files share the fate of the catalog: both go in a full rebuild, and both stay when
    // phase 1 refuses or only the word index is rebuilt.
    bool bSideFilesAfter;
    const char* Message;
  };
  const Case Cases[] = {
      {"reset folders deletes the catalog", zuCatalogRebuildAll, true, false, false, false, false,
       nullptr},
      {"kept folders move the catalog aside", zuCatalogRebuildAll, false, false, false, true, false,
       nullptr},
      {"a word-index rebuild deletes nothing", zuCatalogRebuildWordIndex, false, false, true, false,
       true, nullptr},
      // Nothing is deleted before the phase knows it can go on.
      {"a stale old catalog is in the way", zuCatalogRebuildAll, false, true, true, true, true,
       "Cannot rebuild catalog.\r\n\r\nFile \"%s\" is in use"},
  };
  for (const Case& C : Cases) {
    const fs::path Folder = KfTestEnv::MakeTempDir("phase1");
    TDbStartup::CreateNewCatalog(Folder.string());
    for (const char* Side : {"SBulk.dat", "CatalogState.ini", "SIndex.dat", "IndexQ.dat"})
      WriteFile(Folder / Side, "side");
    // Phase 1 needs this name to move the catalog to when the folders are kept. It must refuse and
    // not overwrite the file, which could be the only copy left by an earlier rebuild.
    if (C.bStaleOld) WriteFile(Folder / "Catalog_old.db", "stale");

    std::string Message = MessageOf(
        [&] { TDbStartup::RebuildCatalogPhase1(Folder.string(), C.eRebuild, C.bResetFolders); });
    if (C.Message) {
      // The message names the file in the way.
      std::string Expected = C.Message;
      Expected.replace(Expected.find("%s"), 2, (Folder / "Catalog_old.db").string());
      EXPECT_EQ(Message, Expected) << C.Why;
    } else {
      EXPECT_EQ(Message, "(no message raised)") << C.Why;
    }
    // These checks run after a refusal too. The stale case expects the catalog and the side files
    // still in place, which shows that the test for the name comes before the first deletion.
    EXPECT_EQ(fs::exists(Folder / "Catalog.db"), C.bCatalogAfter) << C.Why;
    EXPECT_EQ(fs::exists(Folder / "Catalog_old.db"), C.bOldAfter) << C.Why;
    EXPECT_EQ(fs::exists(Folder / "SBulk.dat"), C.bSideFilesAfter) << C.Why;
    EXPECT_EQ(fs::exists(Folder / "IndexQ.dat"), C.bSideFilesAfter) << C.Why;
    if (C.bStaleOld) {
      EXPECT_EQ(ReadFile(Folder / "Catalog_old.db"), "stale") << C.Why;
    }
  }
}

// A damaged Catalog.db is what restore and rebuild replace, not a file "in use": each way on
// works on it, and leaves no log or index of the damaged file behind to meet the fresh one.
// Only a live lock of another connection is "in use", and then nothing is changed.
TEST_F(TDbStartupBackupTest, RestoreAndRebuildReplaceADamagedCatalogAndRefuseOnlyALiveLock) {
  struct Case {
    const char* Why;
    // Null leaves the catalog sound.
    void (*Damage)(const fs::path& DbFile);
    bool bInUse;
  };
  const Case Cases[] = {
      {"cut to its first pages",
       [](const fs::path& Db) { fs::resize_file(Db, 3 * DamagedPageSize(Db)); }, false},
      {"cut inside its header", [](const fs::path& Db) { fs::resize_file(Db, 60); }, false},
      {"random bytes", [](const fs::path& Db) { WriteFile(Db, RandomBytes(40960, 7)); }, false},
      {"a page of random bytes in its middle",
       [](const fs::path& Db) {
         // Dividing by the page size first puts the damage on a page boundary. A file of 40 pages
         // of 4096 bytes gives 163840 / 4096 / 2 = 20, so page 20, counted from 0, is replaced at
         // offset 81920. The header on the first page stays whole.
         const size_t Page = DamagedPageSize(Db);
         std::string Bytes = ReadFile(Db);
         Bytes.replace((Bytes.size() / Page / 2) * Page, Page, RandomBytes(Page, 11));
         WriteFile(Db, Bytes);
       },
       false},
      {"random bytes with the empty log and index a failed open leaves",
       [](const fs::path& Db) {
         WriteFile(Db, RandomBytes(40960, 5));
         // The catalog's own connection meets the damage as the open's check does.
         EXPECT_ANY_THROW({
           TSQLiteDatabase Failed(Db.string());
           Failed.GetTableValue("SELECT COUNT(*) FROM sqlite_master");
         });
         // Written by hand after the failed connection has closed, so that the case does not
         // depend on which of these files that connection leaves or removes.
         WriteFile(fs::path(Db.string() + "-wal"), "");
         WriteFile(fs::path(Db.string() + "-shm"), std::string(32768, '\0'));
       },
       false},
      {"a sound catalog another connection holds", nullptr, true},
  };
  // The ways that replace a catalog: a restore, a rebuild that resets the folders and one that
  // keeps them. Each damage is tried with each way on a catalog of its own.
  enum TeWay { eRestore, eRebuildReset, eRebuildKeep };
  for (const Case& C : Cases) {
    for (TeWay Way : {eRestore, eRebuildReset, eRebuildKeep}) {
      const std::string Why = std::string(C.Why) + ", way " + std::to_string(int(Way));
      const fs::path Folder = NewCatalogWithUserData("damaged");
      TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
      SetFileAge(Gen(Folder, "Catalog_0.db"), -1);
      SetFileAge(Gen(Folder, "CatalogConfig_0.xml"), -1);
      for (const char* Side : {"SBulk.dat", "CatalogState.ini", "SIndex.dat", "IndexQ.dat"})
        WriteFile(Folder / Side, "side");
      const fs::path DbFile = Folder / "Catalog.db";
      if (C.Damage) C.Damage(DbFile);
      // Taken after the damage, because a rebuild that keeps the folders has to move the damaged
      // file aside exactly as it is.
      const std::string Before = ReadFile(DbFile);

      sqlite3* Holder = nullptr;
      if (C.bInUse) {
        ASSERT_EQ(sqlite3_open(DbFile.c_str(), &Holder), SQLITE_OK);
        // sqlite3_open alone takes no lock. The exclusive transaction is what makes the catalog
        // count as held.
        ASSERT_EQ(sqlite3_exec(Holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
      }
      std::string Message;
      if (Way == eRestore)
        Message = MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); });
      else
        Message = MessageOf([&] {
          TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll,
                                           Way == eRebuildReset);
        });
      // The holder lets go without having written anything, so a difference from Before could only
      // come from the restore or the rebuild.
      if (Holder) {
        sqlite3_exec(Holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(Holder);
      }

      if (C.bInUse) {
        EXPECT_EQ(Message, std::string(Way == eRestore ? "Cannot restore" : "Cannot rebuild") +
                               " catalog.\r\n\r\nFile \"" + DbFile.string() + "\" is in use")
            << Why;
        EXPECT_EQ(ReadFile(DbFile), Before) << Why;
        EXPECT_TRUE(fs::exists(Folder / "SBulk.dat")) << Why;
        EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db")) << Why;
        continue;
      }
      EXPECT_EQ(Message, "(no message raised)") << Why;
      switch (Way) {
        case eRestore:
          EXPECT_TRUE(ReadAllFolders(Folder).count(SmithId)) << Why << ": the backup's folders";
          EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db")) << Why;
          break;
        case eRebuildReset:
          EXPECT_FALSE(fs::exists(DbFile)) << Why;
          EXPECT_FALSE(fs::exists(DbFile.string() + "-wal")) << Why;
          EXPECT_FALSE(fs::exists(Folder / "SBulk.dat")) << Why;
          break;
        case eRebuildKeep:
          EXPECT_FALSE(fs::exists(DbFile)) << Why;
          EXPECT_FALSE(fs::exists(DbFile.string() + "-wal"))
              << Why << ": a log left here would be read into the fresh catalog";
          // Phase 1 moves the damaged file without needing its tables. Whether they can be read
          // only shows when RebuildCatalogPhaseSql copies them.
          EXPECT_EQ(ReadFile(Folder / "Catalog_old.db"), Before) << Why;
          // The rebuild stops after phase 1 here, so it is given up before the next round starts
          // another one.
          TDbStartup::AbandonRebuild();
          break;
      }
    }
  }
}

// A previous catalog too damaged to give its core tables is not "in use": the rebuild says
// that they are not available and that a rebuild resetting the folders is the way on.
TEST_F(TDbStartupBackupTest, ARebuildFromADamagedPreviousCatalogPointsToResetFolders) {
  const fs::path Folder = NewCatalogWithUserData("damagedold");
  WriteFile(Folder / "Catalog.db", RandomBytes(40960, 3));
  // Succeeds although the file is nothing but random bytes, and leaves it as Catalog_old.db. The
  // name Catalog.db is then free for the new catalog created in the next line.
  TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false);
  TDbStartup::CreateNewCatalog(Folder.string());
  {
    // The copy goes into the open catalog, so the fresh one has to be open before
    // RebuildCatalogPhaseSql is called.
    TStartupCatalog Catalog(Folder);
    EXPECT_EQ(MessageOf([&] { TDbStartup::RebuildCatalogPhaseSql(Folder.string()); }),
              "Cannot rebuild catalog.\r\nPrevious catalog files not available\r\n\r\nRebuild "
              "catalog using \"Reset Folders\"");
  }
  EXPECT_TRUE(fs::exists(Folder / "Catalog_old.db")) << "kept for the step's recovery";
}

TEST_F(TDbStartupBackupTest, RebuildKeepsTheCoreTablesOfTheOldCatalog) {
  const fs::path Folder = NewCatalogWithUserData("rebuild");
  // The order is fixed: phase 1 moves the old catalog aside, CreateNewCatalog fills the freed
  // name, and RebuildCatalogPhaseSql then copies from the old file into the new one.
  TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, false);
  TDbStartup::CreateNewCatalog(Folder.string());
  {
    TStartupCatalog Catalog(Folder);
    // A transaction open before the copy is open again after it.
    CatalogSqlDb->BeginTransaction();
    // Removes Catalog_old.db once the copy has succeeded, which is why the second call below finds
    // no previous catalog. A failed copy leaves the file in place.
    TDbStartup::RebuildCatalogPhaseSql(Folder.string());
    EXPECT_TRUE(CatalogSqlDb->IsTransactionOpen());
    CatalogSqlDb->Commit();
    EXPECT_EQ(MessageOf([&] { TDbStartup::RebuildCatalogPhaseSql(Folder.string()); }),
              "Cannot rebuild catalog.\r\nPrevious catalog files not available\r\n\r\nRebuild "
              "catalog using \"Reset Folders\"")
        << "Catalog_old.db is gone now";
  }
  EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db"));
  const auto Folders = ReadAllFolders(Folder);
  // The new catalog already had its 50 default folders, so 51 shows that the copied rows took
  // their place and were not added to them.
  EXPECT_EQ(Folders.size(), 51u);
  EXPECT_TRUE(Folders.count(SmithId));
  EXPECT_EQ(ReadAllAddresses(Folder).size(), 1u);
}

TEST_F(TDbStartupBackupTest, RebuildPhase2CleansFoldersAndAddresses) {
  const fs::path Folder = NewCatalogWithUserData("phase2");
  int32_t MirrorId = 0;
  int32_t OrphanAddressId = 0;
  int32_t MirrorAddressId = 0;
  {
    TStartupCatalog Catalog(Folder);
    TDbTables Tables;
    Catalog.UseTables(Tables);
    Catalog.Session().BeginTransaction();
    TDbDataFolder Mirror;
    // The enumerator is used as a folder id here, so the default catalog must have the Outlook
    // root under that id, or Add would refuse the missing parent.
    Mirror.ParentFolderId = zuOutlookRootFolder;
    Mirror.FolderType = zuSyncUserFolder;
    Mirror.FolderName = u"Inbox";
    Mirror.EntryId = "E-INBOX";
    Mirror.EntryIdCrc = 99;
    Mirror.HotType = zuHot;
    TAppFolder::Add(Tables, Mirror, appDuplicatesAllowed, {});
    // Add fills in the id, so the mirror has to be added before its address can point to it. The
    // address is valid now and becomes an orphan only when phase 2 deletes the mirror.
    MirrorId = Mirror.FolderId;
    MirrorAddressId = AddAddress(Tables, MirrorId, "inbox@example.com");
    // No folder has the id 4711, so this address is an orphan from the start. With Smith's and the
    // mirror's the catalog now has three addresses, and only Smith's may be left.
    OrphanAddressId = AddAddress(Tables, 4711, "lost@example.com");
    Catalog.Session().EndTransaction();
  }

  // Phase 2 fills this list with the entry ids of hot folders. The mirror's id is expected in it
  // although the mirror itself is deleted, so the folders have to be noted before the deletion.
  sRebuildHotList = std::make_unique<std::vector<std::string>>();
  {
    TStartupCatalog Catalog(Folder);
    TDbTables Tables;
    // A word-index rebuild leaves the folders alone, so phase 2 refuses it. The call after it uses
    // the same session and has to work in spite of the exception.
    EXPECT_THROW(TDbStartup::RebuildCatalogPhase2(Tables, Catalog.StartupSession(),
                                                  zuCatalogRebuildWordIndex),
                 ELumException);
    TDbStartup::RebuildCatalogPhase2(Tables, Catalog.StartupSession(), zuCatalogRebuildAll);
  }

  const auto Folders = ReadAllFolders(Folder);
  EXPECT_FALSE(Folders.count(MirrorId)) << "the Outlook mirror folders go";
  EXPECT_EQ(Folders.size(), 51u);
  for (const auto& [Id, F] : Folders)
    EXPECT_EQ(F.VisibleShortcuts + F.UnreadShortcuts + F.CorrespondentShortcuts +
                  F.UnreadCorrespShortcuts + F.ActiveShortcuts,
              0)
        << "folder " << Id;
  EXPECT_EQ(Folders.at(SmithId).HotType, zuHot) << "counters only";

  const auto Addresses = ReadAllAddresses(Folder);
  EXPECT_EQ(Addresses.size(), 1u);
  // The mirror's address goes only if addresses are cleaned after the mirror folders are deleted.
  // In the other order its folder would still exist at the time of the check.
  EXPECT_TRUE(Addresses.count(OrphanAddressId) == 0 && Addresses.count(MirrorAddressId) == 0)
      << "addresses of folders that no longer exist go";

  // Every hot folder was noted (the default ones have no entry id).
  ASSERT_TRUE(sRebuildHotList);
  EXPECT_EQ(sRebuildHotList->size(), 10u) << "8 default hot folders, Smith and the mirror";
  EXPECT_NE(std::find(sRebuildHotList->begin(), sRebuildHotList->end(), "E-Smith"),
            sRebuildHotList->end());
  EXPECT_NE(std::find(sRebuildHotList->begin(), sRebuildHotList->end(), "E-INBOX"),
            sRebuildHotList->end());
}

}  // namespace

namespace {

// Leaves the folder's closed catalog with a committed change only in its write-ahead log (as a
// program that ended without writing it back does) and returns the log's bytes. The catalog
// is made larger first, so that a cut file is too short for the log to be written back.
std::string LeaveACommitInTheLog(const fs::path& DbFile) {
  // 200 rows of 2000 zero bytes add about 400 KB, far more than the three pages that the damaged
  // cases leave.
  ExecSql(DbFile,
          "CREATE TABLE Pad AS WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N "
          "WHERE I < 200) SELECT I, zeroblob(2000) AS B FROM N");
  sqlite3* Writer = nullptr;
  EXPECT_EQ(sqlite3_open(DbFile.c_str(), &Writer), SQLITE_OK);
  // Without this, closing the last connection would write the log back into the database and
  // delete it. Turning off the automatic checkpoint below stops the same from happening at a
  // commit.
  sqlite3_db_config(Writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  EXPECT_EQ(sqlite3_exec(Writer, "PRAGMA journal_mode = wal; PRAGMA wal_autocheckpoint = 0; "
                                 "INSERT INTO Pad VALUES (0, zeroblob(100))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(Writer);
  const fs::path Log(DbFile.string() + "-wal");
  EXPECT_GT(fs::file_size(Log), 0u);
  // The -shm file is only an index that SQLite builds again from the log, so removing it loses
  // nothing. An error is ignored because the file may not be there.
  std::error_code Ec;
  fs::remove(DbFile.string() + "-shm", Ec);  // as after a restart
  return ReadFile(Log);
}

// Another process holding a read lock on the file (as SQLite's connections hold theirs) for as
// long as the object lives.
class TOtherProcessReadLock {
 public:
  // POSIX record locks belong to a process and do not conflict within it, so the lock has to be
  // held by a forked child. The child reports through Ready whether it got the lock, then waits on
  // Done until the destructor closes the other end. If a pipe or the fork fails, Locked() stays
  // false.
  explicit TOtherProcessReadLock(const fs::path& File) {
    int Ready[2], Done[2];
    if (::pipe(Ready) != 0) return;
    if (::pipe(Done) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      // Only the parent writes the end it waits on: its closing ends the child's read.
      ::close(Done[1]);
      ::close(Ready[0]);
      const int Fd = ::open(File.c_str(), O_RDWR);
      // The empty braces set start and length to 0, and a length of 0 reaches to the end of the
      // file however long it is. The lock therefore works even on a file cut to nothing.
      struct flock Lock {};
      Lock.l_type = F_RDLCK;
      Lock.l_whence = SEEK_SET;
      // F_SETLK does not wait: a conflict, or a failed open above, makes it fail at once, and the
      // byte sent is then 0.
      char C = ::fcntl(Fd, F_SETLK, &Lock) == 0 ? 1 : 0;
      // The read returns 0 when the parent closes its end, and the lock goes with the process.
      // _exit leaves without running the test program's exit handlers or flushing its buffers a
      // second time.
      if (::write(Ready[1], &C, 1) != 1 || ::read(Done[0], &C, 1) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(Ready[1]);
    ::close(Done[0]);
    char C = 0;
    // Waits for the child's report, so the lock is in place when the constructor returns. As the
    // parent has closed its own copy of the write end, a child that dies early ends this read with
    // 0 bytes, which counts as not locked.
    FLocked = ::read(Ready[0], &C, 1) == 1 && C == 1;
    ::close(Ready[0]);
    FDone = Done[1];
  }
  ~TOtherProcessReadLock() {
    // Closing comes first because it is what ends the child's wait; waitpid before it would never
    // return. The wait makes sure that the lock is gone when the destructor is done.
    if (FDone >= 0) ::close(FDone);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
  }
  bool Locked() const { return FLocked; }

 private:
  pid_t FPid = -1;
  int FDone = -1;
  bool FLocked = false;
};

}  // namespace

// A damaged Catalog.db beside a log that still holds committed pages is not "in use" when no
// connection has it: restore and a rebuild that resets the folders replace it, and set the
// file and its log aside together (never read into the fresh catalog, never lost). A rebuild
// that keeps the folders cannot read them from it and changes nothing; a live connection is
// "in use"; a sound catalog whose log holds pages is restored as any other.
TEST_F(TDbStartupBackupTest, ADamagedCatalogWithPagesInItsLogIsSetAsideWithItsLog) {
  struct Case {
    const char* Why;
    void (*Damage)(const fs::path& DbFile);
    bool bHeld;
    // True where the damaged file is to be kept as Catalog_damaged.db with its log, unless the
    // rebuild needs the folders from it. A held catalog stays where it is, and a sound one has no
    // need of it.
    bool bSetAside;
    bool bLockedByOtherProcess = false;
  };
  const Case Cases[] = {
      {"cut to a few pages",
       [](const fs::path& Db) { fs::resize_file(Db, 3 * DamagedPageSize(Db)); }, false, true},
      {"cut to nothing (SQLite would drop the log unread)",
       [](const fs::path& Db) { fs::resize_file(Db, 0); }, false, true},
      {"cut to a few pages, another connection has it open",
       [](const fs::path& Db) { fs::resize_file(Db, 3 * DamagedPageSize(Db)); }, true, false},
      {"cut to nothing, another process holds a lock on it",
       [](const fs::path& Db) { fs::resize_file(Db, 0); }, true, false, true},
      {"sound: only the log was left", nullptr, false, false},
  };
  enum TeWay { eRestore, eRebuildReset, eRebuildKeep };
  for (const Case& C : Cases) {
    for (TeWay Way : {eRestore, eRebuildReset, eRebuildKeep}) {
      const std::string Why = std::string(C.Why) + ", way " + std::to_string(int(Way));
      const fs::path Folder = NewCatalogWithUserData("walcut");
      TDbStartup::BackupCoreFilesBeforeDbOpen(Folder.string(), false);
      SetFileAge(Gen(Folder, "Catalog_0.db"), -1);
      SetFileAge(Gen(Folder, "CatalogConfig_0.xml"), -1);
      const fs::path DbFile = Folder / "Catalog.db";
      const fs::path Log(DbFile.string() + "-wal");
      // The log has to be written while the database is still whole. The damage comes after it,
      // and the database bytes are read last, so both copies show the state that the restore or
      // rebuild meets.
      const std::string LogBytes = LeaveACommitInTheLog(DbFile);
      if (C.Damage) C.Damage(DbFile);
      const std::string DbBytes = ReadFile(DbFile);

      sqlite3* Holder = nullptr;
      std::optional<TOtherProcessReadLock> OtherProcess;
      if (C.bLockedByOtherProcess) {
        OtherProcess.emplace(DbFile);
        ASSERT_TRUE(OtherProcess->Locked()) << Why;
      } else if (C.bHeld) {
        ASSERT_EQ(sqlite3_open(DbFile.c_str(), &Holder), SQLITE_OK) << Why;
        // Keeps the holder from writing back or deleting the log when it closes, which would look
        // like a change made by the code under test.
        sqlite3_db_config(Holder, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // SQLite reads the file only at the first statement, so this query is what makes the
        // connection use it. The result is not checked because the file has been cut.
        sqlite3_exec(Holder, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      }
      std::string Message;
      if (Way == eRestore)
        Message = MessageOf([&] { TDbStartup::RestoreCoreFilesFromBackup(Folder.string()); });
      else
        Message = MessageOf([&] {
          TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll,
                                           Way == eRebuildReset);
        });
      if (Holder) sqlite3_close(Holder);
      // Ends the child and its lock before the files are read. Nothing happens in the cases that
      // did not start one.
      OtherProcess.reset();
      TDbStartup::AbandonRebuild();

      const fs::path Aside = Folder / "Catalog_damaged.db";
      // Without pages in the log, a rebuild that keeps the folders moves a damaged catalog to
      // Catalog_old.db and goes on. Here it refuses at once, because the file cannot give up its
      // folders, and points to "Reset Folders".
      if (C.bHeld || (C.bSetAside && Way == eRebuildKeep)) {
        EXPECT_EQ(Message, C.bHeld ? std::string(Way == eRestore ? "Cannot restore" : "Cannot rebuild") +
                                         " catalog.\r\n\r\nFile \"" + DbFile.string() + "\" is in use"
                                   : "Cannot rebuild catalog.\r\nPrevious catalog files not "
                                     "available\r\n\r\nRebuild catalog using \"Reset Folders\"")
            << Why;
        // Compared inside EXPECT_TRUE, so a failure does not print the whole binary content.
        EXPECT_TRUE(ReadFile(DbFile) == DbBytes) << Why << ": nothing changed";
        EXPECT_TRUE(ReadFile(Log) == LogBytes) << Why << ": nothing changed";
        EXPECT_FALSE(fs::exists(Aside)) << Why;
        continue;
      }
      EXPECT_EQ(Message, "(no message raised)") << Why;
      EXPECT_EQ(fs::exists(Aside), C.bSetAside) << Why;
      if (C.bSetAside) {
        EXPECT_TRUE(ReadFile(Aside) == DbBytes) << Why << ": the damaged file as it was";
        // SQLite finds a log by the database's name with "-wal" added, so the log has to be
        // renamed along with its file for the two to stay a pair.
        EXPECT_TRUE(ReadFile(fs::path(Aside.string() + "-wal")) == LogBytes) << Why << ": its log";
        std::vector<std::string> Names;
        TDbStartup::GetSetAsideFileNames(Folder.string(), Names);
        // Sorted so that the test does not depend on the order in which the names are returned.
        std::sort(Names.begin(), Names.end());
        EXPECT_EQ(Names, (std::vector<std::string>{"Catalog_damaged.db", "Catalog_damaged.db-wal"}))
            << Why;
      }
      if (Way == eRestore) {
        EXPECT_TRUE(ReadAllFolders(Folder).count(SmithId)) << Why << ": the backup's folders";
        // Pad was created after the backup, so it could reach the fresh catalog only through the
        // old file or its log.
        EXPECT_TRUE(QueryStrings(DbFile, "SELECT name FROM sqlite_master WHERE name = 'Pad'")
                        .empty())
            << Why << ": nothing of the old catalog's log is in the fresh one";
        EXPECT_FALSE(fs::exists(Folder / "Catalog_old.db")) << Why;
      } else {
        EXPECT_FALSE(fs::exists(Log)) << Why << ": a log left here would be read into the fresh catalog";
        EXPECT_EQ(fs::exists(DbFile), false) << Why;
      }
    }
  }
}

// A second damaged catalog set aside does not replace the first.
TEST_F(TDbStartupBackupTest, DamagedCatalogsSetAsideKeepTheirOwnNames) {
  const fs::path Folder = NewCatalogWithUserData("twice");
  const fs::path DbFile = Folder / "Catalog.db";
  std::vector<std::string> Logs;
  // Phase 1 with reset folders leaves no Catalog.db, so the second round needs a new catalog
  // before it can be given a log and damaged again.
  for (int Round = 0; Round < 2; ++Round) {
    if (Round > 0) TDbStartup::CreateNewCatalog(Folder.string());
    Logs.push_back(LeaveACommitInTheLog(DbFile));
    fs::resize_file(DbFile, 3 * DamagedPageSize(DbFile));
    TDbStartup::RebuildCatalogPhase1(Folder.string(), zuCatalogRebuildAll, true);
  }
  // The first file set aside keeps the plain name and the second gets "_2". SQLite puts random
  // salt values into the header of a new log, so the two logs differ and comparing them shows
  // which is which.
  EXPECT_TRUE(ReadFile(Folder / "Catalog_damaged.db-wal") == Logs[0]);
  EXPECT_TRUE(ReadFile(Folder / "Catalog_damaged_2.db-wal") == Logs[1]);
}
