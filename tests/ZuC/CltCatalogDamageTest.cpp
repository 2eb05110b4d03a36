#include "ZuC/CltCatalogDamage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Platform/PlatProcess.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"

namespace {

namespace fs = std::filesystem;

std::exception_ptr CatDamageFailure(int32_t Code) {
  return std::make_exception_ptr(ESQLiteException("Error executing SQL.", Code));
}

class CltCatalogDamageTest : public ::testing::Test {
 protected:
  void SetUp() override { FFolder = KfTestEnv::MakeTempDir("cltdamage"); }
  void TearDown() override {
    if (CatalogSqlDb) CloseCatalogSqlDb();
  }
  fs::path FFolder;
};

// A damaged database is told once, as the catalog's damage with its ways on, whichever of
// SQLite's codes says so; the connection on the file is closed, so nothing goes on using it.
TEST_F(CltCatalogDamageTest, ADamagedDatabaseIsToldWithItsWaysOnAndItsConnectionClosed) {
  for (int32_t Code : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CORRUPT_INDEX}) {
    int32_t Result = 0;
    OpenCatalogSqlDb((FFolder / "Catalog.db").string(), Result);
    TLumDialogScript Script;
    EXPECT_TRUE(CltTellUnusableCatalog(CatDamageFailure(Code), "Home & <Work>", FFolder.string()))
        << Code;
    EXPECT_EQ(CatalogSqlDb, nullptr) << Code;
    ASSERT_EQ(Script.FMessages.size(), 1u) << Code;
    const TLumMessageRequest& Asked = Script.FMessages[0].Request;
    EXPECT_EQ(Asked.Kind, mtWarning);
    EXPECT_EQ(Asked.Buttons, TMsgDlgButtons{mbOK});
    EXPECT_TRUE(Asked.Html);
    EXPECT_EQ(Asked.Message, CltCatalogDamagedText("Home & <Work>", (FFolder / "Catalog.db").string()));
    for (const char* Part : {"The catalog 'Home &amp; &lt;Work&gt;' is damaged", "Restore from Backup",
                             "Rebuild Catalog", "runs no synchronisation"})
      EXPECT_NE(Asked.Message.find(Part), std::string::npos) << Part << "\n" << Asked.Message;
    EXPECT_EQ(Asked.Message.find("Error executing SQL"), std::string::npos);
  }
}

// Any other failure is left to the open's usual report: nothing is told, the connection stays.
// A file that cannot be opened in a folder that can be written is no read-only catalog.
TEST_F(CltCatalogDamageTest, OtherFailuresAreNotTold) {
  std::ofstream(FFolder / "Catalog.db") << "";
  const std::exception_ptr Others[] = {
      CatDamageFailure(SQLITE_FULL), CatDamageFailure(SQLITE_BUSY), CatDamageFailure(0),
      CatDamageFailure(SQLITE_CANTOPEN), CatDamageFailure(SQLITE_READONLY),
      std::make_exception_ptr(ELumError("database disk image is malformed")), nullptr};
  int32_t Result = 0;
  OpenCatalogSqlDb((FFolder / "Catalog.db").string(), Result);
  TLumDialogScript Script;
  for (const std::exception_ptr& Failure : Others)
    EXPECT_FALSE(CltTellUnusableCatalog(Failure, "Home", FFolder.string()));
  EXPECT_FALSE(CltTellUnusableCatalog(CatDamageFailure(SQLITE_CORRUPT), "Home", ""));
  EXPECT_TRUE(Script.FMessages.empty());
  EXPECT_NE(CatalogSqlDb, nullptr);
}

// A catalog folder that cannot be written (SQLite cannot make the files it keeps beside the
// catalog) is said to be read-only, in words.
TEST_F(CltCatalogDamageTest, AReadOnlyFolderIsSaidToBeReadOnly) {
  const bool bRoot = geteuid() == 0;
  if (bRoot) {
    if (TPlatProcess::Run({"chattr", "+i", FFolder.string()}) != 0)
      GTEST_SKIP() << "root writes into read-only folders, and chattr is not allowed here";
  } else {
    fs::permissions(FFolder, fs::perms::owner_write, fs::perm_options::remove);
  }
  TLumDialogScript Script;
  const bool bTold = CltTellUnusableCatalog(CatDamageFailure(SQLITE_CANTOPEN), "Home", FFolder.string());
  if (bRoot)
    TPlatProcess::Run({"chattr", "-i", FFolder.string()});
  else
    fs::permissions(FFolder, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(bTold);
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_NE(Script.FMessages[0].Request.Message.find("the catalog folder \"" + FFolder.string() +
                                                     "\" is read-only"),
            std::string::npos)
      << Script.FMessages[0].Request.Message;
}

}  // namespace
