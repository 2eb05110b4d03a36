// A synchronisation that builds the word index in its own run hands the index texts its store
// steps made to the word index, which then reads no message again; a run without the word
// index keeps no texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Lum/LumMainThread.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltTaskManager.h"
#include "ZuW/AppIndexTextHandOff.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuC/CltSyncFixture.h"

namespace {

namespace fs = std::filesystem;

class TCltSyncIndexTextTest : public TCltSyncStoresTest {
 protected:
  void SetUp() override { SetUpSync("Index text test", "texta", "textb"); }

  void Run(TeZuSyncType eType) {
    TCltSyncTask::QueueSyncForeground(eType, nullptr, nullptr);
    TCltTaskManager::Instance().RunNextTask();
    TLumMainThread::Drain();
    TCltSyncTask::WaitForWorkers();
  }
  size_t FiledCount() {
    size_t N = 0;
    for (uint32_t Store : {1u, 2u}) ForEachFiled(Store, [&](const TDbDataSummary&) { ++N; });
    return N;
  }
};

TEST_F(TCltSyncIndexTextTest, TheFirstWordIndexTakesEveryTextTheFilingMade) {
  for (size_t i = 0; i < 6; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(int(i)), FMessages[i]);
  for (size_t i = 0; i < 2; ++i) FB->CopyCorpusMessage("", TMapiTestStore::UniqueName(int(100 + i)), FMessages[6 + i]);
  Logon("IndexTextRun");
  const auto CatalogFiles = [&] {
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(FFolder)) Names.push_back(E.path().filename().string());
    return Names;
  };

  Run(zuSyncFull);
  ASSERT_EQ(FiledCount(), 8u);
  EXPECT_NE(SyncLog().find("[Start] Update word index"), std::string::npos);
  EXPECT_EQ(TAppIndexTextHandOff::TakenCount(), 8u) << "the word index read no message again";
  EXPECT_EQ(TAppIndexTextHandOff::MissedCount(), 0u);
  EXPECT_FALSE(TAppIndexTextHandOff::Active()) << "closed with the run";
  for (const std::string& Name : CatalogFiles()) EXPECT_EQ(Name.find("IndexText"), std::string::npos) << Name;

  // A later run has no word-index step of its own: its filing makes no texts.
  FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(50), FMessages[8]);
  Run(zuSyncFull);
  ASSERT_EQ(FiledCount(), 9u);
  EXPECT_EQ(TAppIndexTextHandOff::TakenCount(), 8u) << "the hand-off was not opened again";
  EXPECT_FALSE(TAppIndexTextHandOff::Active());
}

}  // namespace
