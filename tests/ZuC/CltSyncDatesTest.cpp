// The synchronisation's count of the items it tried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuC/CltSync.h"
#include "tests/ZuC/CltSyncFixture.h"

namespace {

// What a finished run counted.
struct TDatesTestCounts {
  int32_t Filed = -1, Tried = -1, Failed = -1, Errors = -1;
  std::string Status;
};

class TCltSyncDatesTest : public TCltSyncStoresTest {
 protected:
  void SetUp() override { SetUpSync("Dates sync", "datesa", "datesb"); }

  TDatesTestCounts RunFull() {
    TDatesTestCounts Counts;
    TCltSyncTask::QueueSyncForeground(zuSyncFull, nullptr, [&](TCltSyncTask* Task, TeCltSyncStatus e) {
      if (e != cltSyncCompleted && e != cltSyncCancelled && e != cltSyncFailed) return;
      const TCltSyncContext& C = *Task->FSyncContext;
      Counts = {C.ItemFiledCount(), C.ItemTriedCount(), C.ItemFailedCount, C.ErrorCount, C.GetStatusAsString()};
    });
    TCltTaskManager::Instance().RunNextTask();
    TLumMainThread::Drain();
    EXPECT_EQ(TCltTaskManager::Instance().ActiveTask(), nullptr);
    return Counts;
  }
};

// The total counts every item the run tried: filed, unchanged and failed ones. It left the
// failed ones out ("filed: 2 of 2" for five messages, three unreadable).
TEST_F(TCltSyncDatesTest, TheRunsTotalCountsTheItemsThatFailed) {
  for (int i = 0; i < 5; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(i), FMessages[size_t(i)]);
  Logon("Counts");
  struct Case {
    std::vector<int> Unreadable;  // rows of the files that cannot be read in this run
    int32_t Filed, Tried, Failed;
    const char* FailedLine;  // in the run's log; nullptr: no such line
    const char* Why;
  };
  const Case Cases[] = {
      {{1, 2, 4}, 2, 5, 3, "Failed:  3 items could not be filed", "three of five unreadable"},
      {{}, 3, 5, 0, nullptr, "readable again: the three are filed, two unchanged"},
      {{0}, 0, 5, 0, nullptr, "unchanged: a file is not opened, so it cannot fail"},
  };
  for (const Case& C : Cases) {
    TPlatMapiFaultPlan::Instance().Clear();
    for (int Row : C.Unreadable)
      TPlatMapiFaultPlan::Instance().Fail("File:" + TMapiTestStore::UniqueName(Row) + ":2,", "open", E_ACCESSDENIED);
    const TDatesTestCounts Counts = RunFull();
    const std::string Log = LastRunLog();
    EXPECT_EQ(Counts.Filed, C.Filed) << C.Why << "\n" << Log;
    EXPECT_EQ(Counts.Tried, C.Tried) << C.Why << "\n" << Log;
    EXPECT_EQ(Counts.Failed, C.Failed) << C.Why;
    EXPECT_EQ(Counts.Errors, C.Failed) << C.Why << ": each failed item is an error of the run";
    if (C.FailedLine) EXPECT_NE(Log.find(C.FailedLine), std::string::npos) << C.Why << "\n" << Log;
    else EXPECT_EQ(Log.find("Failed: "), std::string::npos) << C.Why << "\n" << Log;
  }
}

}  // namespace
