/*
 * Checks how contents delay, replace and drop refreshes, and how calls on a parent content reach
 * its children. The fixture registers its manual clock as the timer source before each test, so a
 * delayed refresh runs only when the test advances time. Results are read from the contents'
 * recorded refreshes or from a log shared by the fake controls, where the order of entries
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltContent.h"
#include "tests/ZuC/CltContentSupport.h"

// The content panes' common behaviour: the chain of child contents and the delayed refresh,
// driven by a manual clock (no test sleeps).

namespace {

class TCltContentTest : public testing::Test {
 protected:
  void SetUp() override {
    bKEPClosingDown = false;
    FClock.Register();
  }
  void TearDown() override {
    // The factory is static and points at this fixture's clock, so it must not survive the test.
    // The closing-down flag is global too and would carry over into the next test.
    TCltContent::SetRefreshTimerFactory(nullptr);
    bKEPClosingDown = false;
  }

  TCltManualClock FClock;
  TFakeDockingControl FListControl{cltPaneList, cltContentList};
  TFakeDockingControl FPreviewControl{cltPanePreview, cltContentPreview};
};

TEST_F(TCltContentTest, ARunOfDelayedRefreshesEndsInOneRefreshWithTheLastArguments) {
  TRecordingContent List(&FListControl, FClock);
  List.SetRefreshDelay(300);
  int Senders[5], Context = 0;
  for (int i = 0; i < 5; ++i) {
    // Each request carries a different sender, so the recorded one shows which request won. Only
    // the odd-numbered indexes ask for no focus; the last, index 4, asks for it.
    List.Refresh(&Senders[i], &Context, cltDelayedRefresh, i % 2 == 0);
    FClock.Advance(100);
  }
  // The fifth request came at 400 ms: nothing before 700 ms.
  FClock.Advance(199);
  // The loop leaves the clock at 500 ms, so this check is made at 699 ms, one short of the due
  // time 400 + 300.
  EXPECT_TRUE(List.FRefreshes.empty());
  FClock.Advance(1);
  ASSERT_EQ(List.FRefreshes.size(), 1u);
  const TRecordedRefresh& R = List.FRefreshes[0];
  EXPECT_EQ(R.Time, 700);
  EXPECT_EQ(R.Sender, &Senders[4]);
  EXPECT_EQ(R.Context, &Context);
  // The content receives the delayed request as an immediate one once the wait is over.
  EXPECT_EQ(R.Refresh, cltImmediateRefresh);
  EXPECT_TRUE(R.SetFocus);
  FClock.Advance(5000);
  EXPECT_EQ(List.FRefreshes.size(), 1u) << "the timer stops after its tick";
}

// Each case acts 100 ms into a 300 ms delay, then lets another 1000 ms pass, which is ample for a
// pending refresh to run. The count tells whether it survived.
TEST_F(TCltContentTest, PendingRefreshIsDroppedByAnImmediateOneByDeactivateAndAtShutDown) {
  struct Case {
    const char* Why;
    std::function<void(TRecordingContent& View, TRecordingContent& List)> Between;
    size_t Refreshes;  // after the delay has passed
  };
  int Sender = 0;
  const Case Cases[] = {
      {"nothing in between", [](TRecordingContent&, TRecordingContent&) {}, 1},
      {"an immediate refresh replaces it",
       [&](TRecordingContent&, TRecordingContent& List) {
         // A count of 1 here means that the forced refresh ran and the pending one did not; had
         // both run, there would be 2.
         List.Refresh(&Sender, nullptr, cltForcedRefresh, false);
       },
       1},
      {"the list is deactivated",
       [](TRecordingContent&, TRecordingContent& List) { List.Deactivate(); }, 0},
      {"its view is deactivated: the chain goes down to the list",
       [](TRecordingContent& View, TRecordingContent&) { View.Deactivate(); }, 0},
      {"the program is closing down",
       [](TRecordingContent&, TRecordingContent&) { bKEPClosingDown = true; }, 0},
  };
  TFakeDockingControl ViewControl(cltViewCorresp, cltContentView);
  for (const Case& C : Cases) {
    // The last case sets this global flag, so each round starts by clearing it.
    bKEPClosingDown = false;
    TRecordingContent View(&ViewControl, FClock), List(&FListControl, FClock);
    // Makes the list the child of the view, which the case that deactivates only the view depends
    // on.
    View.SetContent(&List);
    List.SetRefreshDelay(300);
    List.Refresh(nullptr, nullptr, cltDelayedRefresh, false);
    FClock.Advance(100);
    C.Between(View, List);
    FClock.Advance(1000);
    EXPECT_EQ(List.FRefreshes.size(), C.Refreshes) << C.Why;
    // The cases that expect no refresh leave the vector empty, and back() may not be called on it
    // then.
    if (!List.FRefreshes.empty()) {
      EXPECT_NE(List.FRefreshes.back().Refresh, cltDelayedRefresh) << C.Why;
    }
  }
}

TEST_F(TCltContentTest, WithoutATimerADelayedRefreshRunsAtOnce) {
  // Undoes the registration made in SetUp, so the content gets no timer. The refresh must then be
  // recorded without any advance of the clock, in spite of the 300 ms delay.
  TCltContent::SetRefreshTimerFactory(nullptr);
  TRecordingContent List(&FListControl, FClock);
  List.SetRefreshDelay(300);
  List.Refresh(nullptr, nullptr, cltDelayedRefresh, false);
  ASSERT_EQ(List.FRefreshes.size(), 1u);
  EXPECT_EQ(List.FRefreshes[0].Refresh, cltImmediateRefresh);
}

TEST_F(TCltContentTest, ActivationFrontAndRepaintRunDownTheChainChildFirst) {
  TFakeDockingControl ViewControl(cltViewCorresp, cltContentView);
  TRecordingContent View(&ViewControl, FClock), List(&FListControl, FClock),
      Preview(&FPreviewControl, FClock);
  // One log shared by the three frames, since separate logs could not show the order between them.
  std::vector<std::string> Log;
  TFakeControl ViewFrame("view", Log), ListFrame("list", Log), PreviewFrame("preview", Log);
  View.FFrameControl = &ViewFrame;
  List.FFrameControl = &ListFrame;
  Preview.FFrameControl = &PreviewFrame;
  // Builds the chain view, list, preview. The calls below are made on the view alone, so whatever
  // the other two show has come down through it.
  View.SetContent(&List);
  List.SetContent(&Preview);

  View.Activate();
  EXPECT_TRUE(View.IsActive() && List.IsActive() && Preview.IsActive());
  View.BringToFront();
  View.Invalidate();
  View.SendToBack();
  // For each of the three operations the innermost content acts first and the view last, and one
  // operation finishes along the whole chain before the next starts.
  EXPECT_EQ(Log, (std::vector<std::string>{"preview front", "list front", "view front",
                                           "preview repaint", "list repaint", "view repaint",
                                           "preview back", "list back", "view back"}));
  EXPECT_FALSE(View.InFront());
  View.Deactivate();
  EXPECT_FALSE(View.IsActive() || List.IsActive() || Preview.IsActive());
}

TEST_F(TCltContentTest, TheFocusGoesToTheTabControlAfterItsFormIsActivated) {
  TRecordingContent List(&FListControl, FClock);
  std::vector<std::string> Log;
  TFakeControl Tab("tab", Log);
  List.FTabControl = &Tab;
  // With the form inactive, setting the focus has to activate the form first; the log must show
  // the two steps in that order.
  Tab.FFormActive = false;
  List.SetFocus(cltFocusDefault);
  EXPECT_EQ(Log, (std::vector<std::string>{"tab activate form", "tab focus"}));
  EXPECT_EQ(List.GetControlType(Tab.Handle()), cltTabControl);
  // One past the tab's handle matches no control of the content, so it is reported as uncoupled.
  EXPECT_EQ(List.GetControlType(Tab.Handle() + 1), cltUncoupledControl);
  Log.clear();
  // The form is still inactive here, so the empty log also shows that it is not activated for a
  // control that would refuse the focus. Both SetFocus and Enter are covered.
  Tab.FCanFocus = false;
  List.SetFocus(cltFocusDefault);
  List.Enter();
  EXPECT_TRUE(Log.empty()) << "a control that cannot take the focus is left alone";
}

}  // namespace
