/*
 * Tests what the program decides or supplies around its engine: which arguments select the command
 * mode, which file names belong to a catalog and its backups, and whether a database error's text
 * links to the configured support site. For the link, the site goes from the registry into the
 * configuration, KfRegisterEngineSeams hands it on, and RaiseDbError builds the text that the
 * caught exception carries. Configuration, seams and registry cache are shared by the whole
 * process, so the helper sets them up and takes them down again in each call.
 */
#include "app/KfProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

TEST(KfProgram, OnlyAnExactFirstArgumentChoosesTheCommandMode) {
  struct Case {
    std::vector<const char*> Args;
    bool CommandMode;
    const char* Why;
  };
  const Case Cases[] = {
      {{"KepFind", "-c"}, true, "the switch alone"},
      {{"KepFind", "-C", "IsLibraryInPath", "libc.so.6"}, true, "upper case"},
      {{"KepFind"}, false, "no arguments"},
      {{"KepFind", "-x", "-c", "IsLibraryInPath"}, false, "only the first argument counts"},
      {{"KepFind", "-cx"}, false, "an argument that merely begins with -c"},
      {{"KepFind", "/c"}, false, "the other platform's switch form"},
      {{"KepFind", "-c "}, false, "a blank is part of the argument"},
      {{"KepFind", ""}, false, "an empty argument"},
  };
  for (const Case& C : Cases) {
    // The closing null goes into a copy and is left out of the count, as in the argv that main
    // receives: {"KepFind", "-c"} gives a count of 2 and an array of 3 pointers.
    std::vector<const char*> Argv = C.Args;
    Argv.push_back(nullptr);
    EXPECT_EQ(KfIsCommandMode(int(C.Args.size()), Argv.data()), C.CommandMode) << C.Why;
  }
}

TEST(KfProgram, NamesEveryCatalogFileAndEveryBackupGeneration) {
  const TZuCatalogFileNames Names = KfCatalogFileNames();
  ASSERT_EQ(Names.CatalogFiles.size(), 34u);
  EXPECT_EQ(Names.CatalogFiles.front(), "CatalogConfig.xml");
  // With 34 names the last index is 33, so this is the name just before the lock file.
  EXPECT_EQ(Names.CatalogFiles[32], "CONVLST.dat");
  EXPECT_NE(std::find(Names.CatalogFiles.begin(), Names.CatalogFiles.end(), "Catalog.db"),
            Names.CatalogFiles.end());
  EXPECT_EQ(Names.CatalogFiles.back(), "Catalog.lock") << "the open catalog's lock file goes too";
  // Compared as a whole vector, so the order counts as well as the names.
  EXPECT_EQ(Names.BackupFiles,
            (std::vector<std::string>{"Catalog_0.db", "Catalog_1.db", "Catalog_2.db",
                                      "Catalog_new.db", "CatalogConfig_0.xml",
                                      "CatalogConfig_1.xml", "CatalogConfig_2.xml",
                                      "CatalogConfig_new.xml"}))
      << "an interrupted backup's generation is a catalog file too";
}

namespace {

// The knowledge-base text that a catalog error on a locked record carries, with the program's
// seams filled from the configuration of a fresh registry.
std::string KbArticleOfALockedRecord(const std::string* SupportSite) {
  const char* Old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string OldConfigHome = Old ? Old : "";
  setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("kbconfig").c_str(), 1);
  TPlatRegistry::ResetCache();
  // Must be written before the configuration is initialized, because the seams are filled from it.
  // A null SupportSite leaves the value absent.
  if (SupportSite)
    TPlatRegistry::WriteValue(prrCurrentUser, std::string(C_ZuRegistryKey) + "\\WebTask",
                              "SupportSite", TPlatRegValue::String(*SupportSite));
  InitializeZuConfiguration();
  KfRegisterEngineSeams();
  // Stays in place when no EDbError arrives, so a missing exception shows up as a wrong text.
  std::string Article = "<not raised>";
  {
    TBtrDatabase Db(KfTestEnv::MakeTempDir("kbcatalog").string());
    try {
      Db.RaiseDbError("m", 84, "");
    } catch (const EDbError& E) {
      Article = E.FKbArticle;
    }
  }
  CloseCatalogSqlDb();
  KfUnregisterEngineSeams();
  FinalizeZuConfiguration();
  setenv("XDG_CONFIG_HOME", OldConfigHome.c_str(), 1);
  TPlatRegistry::ResetCache();
  return Article;
}

}  // namespace

TEST(KfProgram, KnowledgeBaseTextsLinkToTheConfiguredSupportSite) {
  const std::string Topic =
      "For resolution of this problem see Support Knowledge Base topic 'Database Error 84 - the "
      "record or page is locked'.";
  const std::string Site = "https://support.invalid/kb/";
  const std::string Linked = KbArticleOfALockedRecord(&Site);
  EXPECT_EQ(Linked.substr(0, Topic.size() + 2 + Site.size()), Topic + "\r\n" + Site)
      << "the link line follows the text";
  EXPECT_GT(Linked.size(), Topic.size() + 2 + Site.size()) << "a page of the site";
  EXPECT_EQ(KbArticleOfALockedRecord(nullptr), Topic) << "no site: no link line";

  // Plants a site that only KfUnregisterEngineSeams can clear. The helper has already emptied the
  // seam, so without this line the check below would pass even if unregistering did nothing.
  TBtrDatabase::SetKnowledgeBaseSite("https://stale.invalid/");
  KfUnregisterEngineSeams();
  {
    TBtrDatabase Db(KfTestEnv::MakeTempDir("kbcatalog").string());
    try {
      Db.RaiseDbError("m", 84, "");
    } catch (const EDbError& E) {
      EXPECT_EQ(E.FKbArticle, Topic) << "the seam is emptied at the end";
    }
  }
  CloseCatalogSqlDb();
}
