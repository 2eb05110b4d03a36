// Synchronisation of messages whose dates the catalog cannot hold (past 9999 in UTC or in
// local time, before 1601), and the run's count of the items it tried. The tests run in CET,
// an hour east of UTC.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuC/CltSync.h"
#include "ZuS/App/AppFolder.h"
#include "tests/ZuC/CltSyncFixture.h"

namespace {

// A UTC date-time value (days since 1899-12-30) of seconds since 1970.
double DatesTestDateTime(int64_t Unix) { return 25569.0 + static_cast<double>(Unix) / 86400.0; }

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

  // The catalog's messages of store A by subject.
  std::map<std::u16string, TDbDataSummary> FiledBySubject() {
    std::map<std::u16string, TDbDataSummary> Out;
    ForEachFiled(1, [&](const TDbDataSummary& S) { Out[S.Subject] = S; });
    return Out;
  }
};

// Each message is filed with the time it falls back to, as one without the far header: its
// Date, or its file name's time stamp. Kept, a far time failed the filing ("Invalid argument
// to date encode") at this run and every later one.
TEST_F(TCltSyncDatesTest, MessagesDatedWhereTheCatalogCannotHoldThemAreFiledWithTheTimeTheyFallBackTo) {
  const std::string Far = "Fri, 31 Dec 9999 20:00:00 -0500";  // 10000-01-01 01:00 UTC
  struct Case {
    std::string Subject, Headers;
    int64_t Received;  // seconds since 1970; 0: the file name's time stamp
    const char* Why;
  };
  const Case Cases[] = {
      {"last-second", "Date: Fri, 31 Dec 9999 23:59:59 +0100\n", 253402297199,
       "9999-12-31 23:59:59 local time: the last second held"},
      {"west", "Date: " + Far + "\n", 0, "10000-01-01 01:00 UTC"},
      {"east-local", "Date: Fri, 31 Dec 9999 23:30:00 +0000\n", 0, "held in UTC, 10000-01-01 00:30 local time"},
      {"received-far", "Date: Mon, 12 Jan 2004 10:20:30 +0100\nReceived: from a by b; " + Far + "\n", 1073899230,
       "a far Received header: its Date"},
      {"received-only-far", "Received: from a by b; " + Far + "\n", 0, "a far Received header and no Date"},
      {"year-10000", "Date: Sat, 1 Jan 10000 00:00:00 +0000\n", 0, "a five-digit year"},
      {"year-1600", "Date: Sun, 31 Dec 1600 12:00:00 +0000\n", 0, "before 1601"},
      {"first-day-1601", "Date: Mon, 1 Jan 1601 00:00:00 +0000\n", 0, "1601-01-01, which no header parse reads"},
  };
  constexpr int64_t C_Stamp = 1700000000;  // + the row: UniqueName's time stamp (2023-11-14)
  for (size_t i = 0; i < std::size(Cases); ++i)
    FA->AddMessage("", TMapiTestStore::UniqueName(int(i)),
                   "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + Cases[i].Subject + "\n" +
                       Cases[i].Headers + "\nbody\n");
  Logon("Dates");

  const TDatesTestCounts First = RunFull();
  EXPECT_EQ(First.Status, "Complete") << LastRunLog();
  EXPECT_EQ(First.Errors, 0);
  EXPECT_NE(LastRunLog().find("Items:   8 added, 0 changed, 0 removed, 0 unchanged"), std::string::npos) << LastRunLog();
  const auto Filed = FiledBySubject();
  ASSERT_EQ(Filed.size(), std::size(Cases));
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const Case& C = Cases[i];
    const auto It = Filed.find(Utf8ToUtf16(C.Subject));
    ASSERT_NE(It, Filed.end()) << C.Subject;
    const double Want = DatesTestDateTime(C.Received ? C.Received : C_Stamp + int64_t(i));
    // To the millisecond: a date-time value holds no finer.
    EXPECT_NEAR(It->second.ReceiveDateTime, Want, 1.0 / 86400000) << C.Subject << ": " << C.Why;
    EXPECT_NEAR(It->second.SendDateTime, Want, 1.0 / 86400000) << C.Subject << ": " << C.Why;
  }
  // The date folders, in local time: the last second's month, the file names' and the Date's.
  Run([&](TDbTables& T, TSrvSession*) {
    for (const char16_t* Month : {u"9999/12", u"2023/11", u"2004/01"})
      EXPECT_NE(TAppFolder::FindByFolderName(T, 0, {zuMonthFolder}, Month), 0) << Utf16ToUtf8(Month);
  });

  // The next run finds nothing to do: no message waits to fail again.
  const TDatesTestCounts Second = RunFull();
  EXPECT_EQ(Second.Status, "Complete") << LastRunLog();
  EXPECT_NE(LastRunLog().find("Items:   0 added, 0 changed, 0 removed, 8 unchanged"), std::string::npos)
      << LastRunLog();
}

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
