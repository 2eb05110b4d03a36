// What InitializeZuCUi gives the Qt-free client code: the content panes' delayed refresh on a
// real Qt timer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltContent.h"
#include "ZuC/Ui/ZuCUi.h"
#include "tests/ZuC/CltContentSupport.h"

namespace {

class ZuCUiSeamsTest : public testing::Test {
 protected:
  void SetUp() override {
    bKEPClosingDown = false;
    InitializeZuCUi();
  }
  void TearDown() override { FinalizeZuCUi(); }

  // Runs the event loop until Done or LimitMs passed. A wait for something to come has a limit
  // only a timer that never fires reaches; a wait for nothing to come has a short one (a loaded
  // machine makes it a weaker look, never a failure).
  static bool RunUntil(const std::function<bool()>& Done, int LimitMs = 60000) {
    QElapsedTimer Elapsed;
    Elapsed.start();
    while (!Done() && Elapsed.elapsed() < LimitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return Done();
  }

  TCltManualClock FClock;  // only the recorded times; the program's timer does the waiting
  TFakeDockingControl FListControl{cltPaneList, cltContentList};
};

TEST_F(ZuCUiSeamsTest, DelayedRefreshesRunOnceOnTheProgramsTimer) {
  TRecordingContent List(&FListControl, FClock);
  List.SetRefreshDelay(50);
  int Senders[3], Context = 0;
  for (int& Sender : Senders) List.Refresh(&Sender, &Context, cltDelayedRefresh, false);
  EXPECT_TRUE(List.FRefreshes.empty()) << "nothing before the timer fires";
  ASSERT_TRUE(RunUntil([&] { return !List.FRefreshes.empty(); }));
  EXPECT_EQ(List.FRefreshes[0].Sender, &Senders[2]);
  EXPECT_EQ(List.FRefreshes[0].Refresh, cltImmediateRefresh);
  RunUntil([] { return false; }, 2000);  // the timer stopped after its tick
  EXPECT_EQ(List.FRefreshes.size(), 1u);
  // Deactivating the pane drops a pending refresh.
  List.Refresh(nullptr, nullptr, cltDelayedRefresh, false);
  List.Deactivate();
  RunUntil([] { return false; }, 2000);
  EXPECT_EQ(List.FRefreshes.size(), 1u);
}

}  // namespace
