#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Startup/DbStartup.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Startup/StartupTestSupport.h"

namespace fs = std::filesystem;

namespace {

class TDbStartupDamagedRowTest : public TStartupTest {
 protected:
  // A correspondent folder with one address; returns the folder id, the address id in Address.
  static int32_t AddCorrespondent(TDbTables& Tables, const std::u16string& Name,
                                  const std::string& Mail, int32_t& Address) {
    TDbDataFolder F;
    F.ParentFolderId = zuCorrespNewSystemFolder;
    F.FolderType = zuCorrespFolder;
    F.LastName = Name;
    F.VisibleShortcuts = 4;
    TAppFolder::Add(Tables, F, appDuplicatesAllowed, {});
    TDbDataAddress A;
    A.FolderId = F.FolderId;
    A.FolderType = zuCorrespFolder;
    A.SetAddress("SMTP", Mail);
    Tables.Address->Add(A, dbAddressPrimaryKey);
    Tables.Address->CheckResult();
    Address = A.AddressId;
    return F.FolderId;
  }
};

// A rebuild repairs a catalog with rows whose texts cannot be decoded: it no longer stops at
// the first of them (status 501). The damaged folder stays in the tree, written back whole with
// empty texts; the damaged address, which can no longer match anything, goes; every sound row
// is cleaned as usual.
TEST_F(TDbStartupDamagedRowTest, RebuildPhase2RepairsDamagedRows) {
  const fs::path Folder = KfTestEnv::MakeTempDir("damaged");
  TDbStartup::CreateNewCatalog(Folder.string());
  int32_t Smith = 0, Jones = 0, Young = 0;
  int32_t SmithAddress = 0, JonesAddress = 0, YoungAddress = 0;
  {
    TStartupCatalog Catalog(Folder);
    TDbTables Tables;
    Catalog.UseTables(Tables);
    Catalog.Session().BeginTransaction();
    Smith = AddCorrespondent(Tables, u"Smith", "smith@example.com", SmithAddress);
    Jones = AddCorrespondent(Tables, u"Jones", "jones@example.com", JonesAddress);
    Young = AddCorrespondent(Tables, u"Young", "young@example.com", YoungAddress);
    Catalog.Session().EndTransaction();
  }
  // Jones's folder texts and Young's address are cut short on disk.
  ExecSql(Folder / "Catalog.db", "UPDATE \"KFLv620.dat\" SET VField = x'1301000009004a' WHERE "
                                 "FId = " + std::to_string(Jones));
  ExecSql(Folder / "Catalog.db", "UPDATE \"KAD.dat\" SET VField = x'0301ff7f61' WHERE Aid = " +
                                     std::to_string(YoungAddress));

  {
    TStartupCatalog Catalog(Folder);
    TDbTables Tables;
    EXPECT_NO_THROW(
        TDbStartup::RebuildCatalogPhase2(Tables, Catalog.StartupSession(), zuCatalogRebuildAll));
  }

  const auto Folders = ReadAllFolders(Folder);
  ASSERT_TRUE(Folders.count(Smith) && Folders.count(Jones) && Folders.count(Young));
  EXPECT_TRUE(Folders.at(Jones).HasVData) << "the repaired folder decodes again";
  EXPECT_EQ(Folders.at(Jones).LastName, u"");
  EXPECT_EQ(Folders.at(Jones).ParentFolderId, zuCorrespNewSystemFolder) << "kept in its place";
  EXPECT_EQ(Folders.at(Young).LastName, u"Young") << "the folders after it were cleaned too";
  for (const auto& [Id, F] : Folders)
    EXPECT_EQ(F.VisibleShortcuts, 0) << "folder " << Id;

  const auto Addresses = ReadAllAddresses(Folder);
  EXPECT_TRUE(Addresses.count(SmithAddress));
  EXPECT_TRUE(Addresses.count(JonesAddress)) << "its folder is still there";
  EXPECT_FALSE(Addresses.count(YoungAddress)) << "an address without its text goes";
}

}  // namespace
