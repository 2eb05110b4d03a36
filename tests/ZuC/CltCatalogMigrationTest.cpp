// Opening a catalog kept in the older record files: the question, the copy through the bridge,
// the marker, the restart and the rebuild that follows; and the failures (a close during the
// copy, a record file the bridge cannot read, a new catalog that cannot be made), which leave
// the folder as it was and the migration to be offered again.

#include <signal.h>

#include <fstream>
#include <set>

#include "Lum/LumDialogScript.h"
#include "ZuS/Db/BtrBridge.h"
#include "ZuS/Startup/DbStartup.h"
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
    TDbStartup::SetStepPointHook({});
    TCltCatalogFixture::TearDown();
    TBtrBridge::ShutDown();
    if (Pid > 0) kill(pid_t(Pid), SIGKILL);
    TBtrBridge::SetProgramFile("");
    ActiveBtrieveDLL = false;
  }

  static int64_t Count(const char* Table) {
    return CatalogSqlDb->GetTableValue(std::string("SELECT COUNT(*) FROM \"") + Table + "\"");
  }

  // Every text shown, in message boxes and exception dialogs alike.
  static std::vector<std::string> ShownTexts(const TLumDialogScript& Script) {
    std::vector<std::string> Texts;
    for (const auto& M : Script.FMessages) Texts.push_back(M.Request.Message);
    for (const auto& E : Script.FExceptions) Texts.push_back(E.Request.Message);
    return Texts;
  }
  static std::set<std::string> FolderEntries(const fs::path& Folder) {
    std::set<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder)) Names.insert(Entry.path().filename());
    return Names;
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
  EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed);
  EXPECT_FALSE(fs::exists(FOld / "Catalog.db")) << "no catalog is left to hold a fragment";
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

TEST_F(CltCatalogMigrationTest, AFailedMigrationLeavesTheFolderAsItWasAndIsOfferedAgain) {
  struct Case {
    const char* SpoiledFile;  // a record file the bridge cannot read; or none
    const char* FailAtPoint;  // a point of the new catalog's creation that fails; or none
    const char* Reason;       // the start of the reason shown
    const char* Why;
  };
  const Case Cases[] = {
      {"KSB.dat", nullptr, "Database error 30", "a record file the bridge cannot read"},
      {nullptr, "creation: catalog in place", "the disk is full",
       "the new catalog fails after it got its name"},
  };
  int Number = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    const std::string Name = "Old Catalog " + std::to_string(++Number);
    const fs::path Folder = MakeCatalog(Name, false);
    BuildOldCatalog(Folder.string(), {4, 3, 2});
    const auto GoodFiles = OldCatalogFiles(Folder.string());
    if (C.SpoiledFile) SpoilRecordFile(Folder.string(), C.SpoiledFile);
    if (C.FailAtPoint)
      TDbStartup::SetStepPointHook([Point = std::string(C.FailAtPoint)](const char* sPoint) {
        if (Point == sPoint) throw ELumError("the disk is full");
      });
    const auto OldFiles = OldCatalogFiles(Folder.string());
    std::set<std::string> Expected = FolderEntries(Folder);
    Expected.insert(TCltCatalog::C_CatalogLockFile);  // every open's lock, kept with the folder

    TLumDialogScript Script;
    Script.PushMessageAnswer(mrOk);  // the migration question
    FCatalog->Open(Name, cltOpenExistingCatalog);
    TDbStartup::SetStepPointHook({});
    const std::vector<std::string> Shown = ShownTexts(Script);
    ASSERT_EQ(Shown.size(), 2u) << "the question, then the failure";
    EXPECT_EQ(Shown[1].rfind(std::string("The catalog could not be migrated: ") + C.Reason, 0), 0u)
        << Shown[1];
    EXPECT_NE(Shown[1].find("The older catalog files are unchanged"), std::string::npos)
        << Shown[1];
    EXPECT_EQ(FCatalog->OpenState(), zuCatalogClosed) << "no empty catalog is opened instead";
    EXPECT_EQ(CatalogSqlDb, nullptr);
    EXPECT_EQ(FolderEntries(Folder), Expected) << "no Catalog.db, nor its side files, is left";
    EXPECT_EQ(OldCatalogFiles(Folder.string()), OldFiles) << "the older files are as they were";
    EXPECT_EQ(FRestarts, 0) << "nothing to rebuild after a restart";
    EXPECT_TRUE(FRebuilt.empty());

    // Once the fault is gone, the next open asks again and migrates.
    for (const auto& [File, Bytes] : GoodFiles)
      std::ofstream(Folder / File, std::ios::binary | std::ios::trunc) << Bytes;
    TLumDialogScript Again;
    Again.PushMessageAnswer(mrOk);
    FCatalog->Open(Name, cltOpenExistingCatalog);
    ASSERT_GE(Again.FMessages.size(), 1u) << "the migration is offered again";
    EXPECT_NE(Again.FMessages[0].Request.Message.find("migrated from Btrieve"), std::string::npos);
    ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
    EXPECT_EQ(Count("KAD.dat"), 3);
    EXPECT_EQ(Count("KSB.dat"), 2);
    EXPECT_EQ(FRestarts, 1);
    FCatalog->Close(cltCloseCatalog);
    FRestarts = 0;
    FRebuilt.clear();
  }
}

}  // namespace
