// Opening a catalog kept in the older record files: the question, the copy through the bridge,
// the marker, the restart and the rebuild that follows; and a close during the copy.

#include <signal.h>

#include "Lum/LumDialogScript.h"
#include "ZuS/Db/BtrBridge.h"
#include "tests/ZuC/CltCatalogFixture.h"
#include "tests/ZuS/Txn/BtrOldCatalogFixture.h"

namespace fs = std::filesystem;

namespace {

class CltCatalogMigrationTest : public TCltCatalogFixture {
 protected:
  void SetUp() override {
    TCltCatalogFixture::SetUp();
    TBtrBridge::SetProgramFile(KEPFIND_RORARIDO);
    TBtrBridge::SetClosingDelay(-1);
    bKEPClosingDown = false;
    // A catalog folder of the older engine: record files, no Catalog.db.
    FOld = MakeCatalog("Old Catalog", false);
    BuildOldCatalog(FOld.string(), {4, 3, 2});
    TCltCatalog::SetRestartHook([this] { ++FRestarts; });
    TCltCatalog::SetRebuildHook(
        [this](const std::string& sName, bool, bool) { FRebuilt.push_back(sName); });
    TCltCatalog::SetCloseWait([](int32_t) {});
  }
  void TearDown() override {
    const uint32_t Pid = TBtrBridge::MemMapProcessId();
    bKEPClosingDown = false;
    TCltCatalogFixture::TearDown();
    TBtrBridge::ShutDown();
    if (Pid > 0) kill(pid_t(Pid), SIGKILL);
    TBtrBridge::SetProgramFile("");
    ActiveBtrieveDLL = false;
  }

  static int64_t Count(const char* Table) {
    return CatalogSqlDb->GetTableValue(std::string("SELECT COUNT(*) FROM \"") + Table + "\"");
  }

  fs::path FOld;
  int FRestarts = 0;
  std::vector<std::string> FRebuilt;
};

TEST_F(CltCatalogMigrationTest, AnOlderCatalogIsMigratedMarkedRestartedAndRebuilt) {
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrOk);  // the migration question
  FCatalog->Open("Old Catalog", cltOpenExistingCatalog);
  ASSERT_GE(Script.FMessages.size(), 1u);
  EXPECT_NE(Script.FMessages[0].Request.Message.find("migrated from Btrieve"), std::string::npos);
  EXPECT_EQ(Count("KAD.dat"), 3);
  EXPECT_EQ(Count("KSB.dat"), 2);
  EXPECT_EQ(CatalogSqlDb->GetTableValue(
                "SELECT COUNT(*) FROM \"KFLv620.dat\" WHERE FId BETWEEN 1 AND 4"),
            4);
  EXPECT_EQ(FRestarts, 1);
  // The marker written after the copy is what makes the opening end with a rebuild; the
  // rebuild takes it away.
  EXPECT_EQ(FRebuilt, std::vector<std::string>{"Old Catalog"});
  EXPECT_FALSE(fs::exists(FOld / TCltCatalog::C_MigratedMarkerFile));
  FCatalog->Close(cltCloseCatalog);
}

TEST_F(CltCatalogMigrationTest, AClosingDuringTheCopyLeavesNoOlderRowAndNoMarker) {
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrOk);
  int Rows = 0;
  TCltCatalog::SetProcessMessages([&] {
    if (ActiveBtrieveDLL && ++Rows == 2) bKEPClosingDown = true;
  });
  FCatalog->Open("Old Catalog", cltOpenExistingCatalog);
  EXPECT_EQ(Count("KAD.dat"), 0);
  EXPECT_EQ(Count("KSB.dat"), 0);
  EXPECT_FALSE(fs::exists(FOld / TCltCatalog::C_MigratedMarkerFile)) << "no marker after a failure";
  EXPECT_TRUE(FRebuilt.empty()) << "no rebuild from a fragment";
  bool bToldUnchanged = false;
  for (const auto& M : Script.FMessages)
    bToldUnchanged = bToldUnchanged ||
                     M.Request.Message.find("older catalog files are unchanged") != std::string::npos;
  for (const auto& E : Script.FExceptions)
    bToldUnchanged = bToldUnchanged ||
                     E.Request.Message.find("older catalog files are unchanged") != std::string::npos;
  EXPECT_TRUE(bToldUnchanged) << "the user learns that the older files are unchanged";
  bKEPClosingDown = false;
  FCatalog->Close(cltCloseCatalog);
}

}  // namespace
