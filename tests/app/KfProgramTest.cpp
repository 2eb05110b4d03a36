#include "app/KfProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
    std::vector<const char*> Argv = C.Args;
    Argv.push_back(nullptr);
    EXPECT_EQ(KfIsCommandMode(int(C.Args.size()), Argv.data()), C.CommandMode) << C.Why;
  }
}

TEST(KfProgram, NamesEveryCatalogFileAndEveryBackupGeneration) {
  const TZuCatalogFileNames Names = KfCatalogFileNames();
  ASSERT_EQ(Names.CatalogFiles.size(), 33u);
  EXPECT_EQ(Names.CatalogFiles.front(), "CatalogConfig.xml");
  EXPECT_EQ(Names.CatalogFiles.back(), "CONVLST.dat");
  EXPECT_NE(std::find(Names.CatalogFiles.begin(), Names.CatalogFiles.end(), "Catalog.db"),
            Names.CatalogFiles.end());
  EXPECT_EQ(Names.BackupFiles,
            (std::vector<std::string>{"Catalog_0.db", "Catalog_1.db", "Catalog_2.db",
                                      "Catalog_new.db", "CatalogConfig_0.xml",
                                      "CatalogConfig_1.xml", "CatalogConfig_2.xml",
                                      "CatalogConfig_new.xml"}))
      << "an interrupted backup's generation is a catalog file too";
}
