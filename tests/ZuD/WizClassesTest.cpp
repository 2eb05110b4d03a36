// The wizard page engine without a display: buttons are plain records, the form's callbacks
// record every call.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ZuD/WizClasses.h"

namespace {

// Stands in for a real button by holding its caption, its enabled flag and the click handler. It
// starts with the caption "designed" and enabled, so the first test can tell that the engine's
// constructor has set both buttons up.
class TFakeButton : public IWizButton {
 public:
  void SetCaption(const std::string& s) override { FCaption = s; }
  std::string Caption() const override { return FCaption; }
  void SetEnabled(bool b) override { FEnabled = b; }
  bool Enabled() const override { return FEnabled; }
  void SetOnClick(std::function<void()> F) override { FClick = std::move(F); }
  // Runs the handler without looking at FEnabled, so a test can press a disabled Back. The handler
  // must be set by then, since calling an empty std::function throws std::bad_function_call.
  void Click() { FClick(); }

  std::string FCaption = "designed";
  bool FEnabled = true;
  std::function<void()> FClick;
};

// A form with states 1 -> 2 -> 3 (last) that records the engine's calls as text.
class WizControlTest : public testing::Test {
 protected:
  void SetUp() override {
    FWiz = std::make_unique<TWizControl>(FBack, FNext);
    FWiz->OnBeforeStateChange = [this](TWizState& S, bool bBack, bool& bCancel) {
      // The call is recorded before the answer is given, so a refused move still leaves its
      // "before" entry in FCalls.
      FCalls.push_back("before " + std::to_string(S.FStateId) + (bBack ? " back" : " next"));
      bCancel = bRefuse;
    };
    FWiz->OnAfterStateChange = [this](TWizState& S, bool bBack) {
      FCalls.push_back("after " + std::to_string(S.FStateId) + (bBack ? " back" : " next"));
      // Only a forward arrival fails, after its entry is written. The engine's way back to the
      // earlier page must get through, or the undo could not be observed.
      if (S.FStateId == iFailOn && !bBack) throw std::runtime_error("page cannot be shown");
    };
  }
  // Gives 0 when no state is current, which is why the tests number their states from 1.
  int32_t Current() const { return FWiz->CurrentState() ? FWiz->CurrentState()->FStateId : 0; }

  // The buttons are declared before FWiz and so are destroyed after it, as the engine was
  // constructed on them.
  TFakeButton FBack, FNext;
  std::unique_ptr<TWizControl> FWiz;
  std::vector<std::string> FCalls;
  bool bRefuse = false;
  int32_t iFailOn = -1;
};

}  // namespace

TEST_F(WizControlTest, TakesOverTheButtonsAndDoesNothingBeforeExecute) {
  EXPECT_EQ(FBack.Caption(), "< Back");
  EXPECT_EQ(FNext.Caption(), "Next >");
  EXPECT_FALSE(FBack.Enabled());
  FNext.Click();
  FBack.Click();
  EXPECT_TRUE(FCalls.empty()) << "no current state, no callback";
}

TEST_F(WizControlTest, WalksForwardToFinishAndBackAlongThePathItCame) {
  FWiz->AddState(1, 2);
  FWiz->AddState(2, 3);
  FWiz->AddState(3, 0);
  FWiz->Execute(1);
  struct Step {
    TFakeButton* Button;
    int32_t State;
    const char* Next;
    bool bBackEnabled;
    const char* Why;
  };
  // The rows depend on each other: each click starts from the state the row above left, so they
  // can't be reordered.
  const Step Steps[] = {
      {&FNext, 2, "Next >", true, "a move forward enables Back"},
      {&FNext, 3, "Finish", true, "a last state reads Finish"},
      {&FNext, 3, "Finish", true, "Finish never moves"},
      {&FBack, 2, "Next >", true, "Back walks the path back"},
      {&FBack, 1, "Next >", false, "on the first state Back is disabled"},
      {&FBack, 1, "Next >", false, "Back on the first state moves nowhere"},
  };
  for (const Step& S : Steps) {
    S.Button->Click();
    EXPECT_EQ(Current(), S.State) << S.Why;
    EXPECT_EQ(FNext.Caption(), S.Next) << S.Why;
    EXPECT_EQ(FBack.Enabled(), S.bBackEnabled) << S.Why;
  }
  // "before" names the state being left and "after" the one reached. Execute adds a single
  // "after", the four moves add two calls each, and the two clicks that go nowhere add one
  // "before" each: 1 + 8 + 2 = 11.
  EXPECT_EQ(FCalls, (std::vector<std::string>{"after 1 next", "before 1 next", "after 2 next", "before 2 next",
                                               "after 3 next", "before 3 next", "before 3 back", "after 2 back",
                                               "before 2 back", "after 1 back", "before 1 back"}))
      << "Finish and Back on a first state still ask the form";
}

TEST_F(WizControlTest, BackReturnsToTheStateABranchCameFrom) {
  FWiz->AddState(1, 2);
  FWiz->AddState(2, 3);
  FWiz->AddState(3, 4);
  FWiz->AddState(4, 0);
  FWiz->Execute(1);
  // The link is changed after Execute, so the engine has to read FNext at the click. Forward then
  // goes 1, 3, 4 and Back goes 4, 3, 1, although state 2 also names 3 as its next.
  FWiz->GetState(1)->FNext = 3;  // the form skips page 2
  FNext.Click();
  FNext.Click();
  EXPECT_EQ(Current(), 4);
  FBack.Click();
  FBack.Click();
  EXPECT_EQ(Current(), 1) << "state 3 remembers it was reached from 1";
  EXPECT_EQ(FWiz->GetState(2)->FPrevious, 0u) << "state 2 was never visited";
}

TEST_F(WizControlTest, RefusedMovesStayWhereTheyAre) {
  FWiz->AddState(1, 2);
  FWiz->AddState(2, 0);
  FWiz->Execute(1);
  bRefuse = true;
  FNext.Click();
  EXPECT_EQ(Current(), 1);
  EXPECT_FALSE(FBack.Enabled());
  // One move is let through here, so that there is a way back to refuse next.
  bRefuse = false;
  FNext.Click();
  bRefuse = true;
  FBack.Click();
  EXPECT_EQ(Current(), 2) << "the form refused the way back";
  EXPECT_TRUE(FBack.Enabled());
}

TEST_F(WizControlTest, APageThatCannotBeShownUndoesTheMoveAndRaises) {
  FWiz->AddState(1, 2);
  FWiz->AddState(2, 3);
  FWiz->AddState(3, 0);
  FWiz->Execute(1);
  FNext.Click();
  iFailOn = 3;
  // Drops the calls of Execute and the first move, leaving just those of the failing click.
  FCalls.clear();
  EXPECT_THROW(FNext.Click(), std::runtime_error);
  EXPECT_EQ(Current(), 2) << "the engine took the move back";
  EXPECT_EQ(FNext.Caption(), "Next >");
  // The undo is an ordinary backward step: after "after 3 next" throws, the form is asked about
  // leaving 3 and told of arriving at 2. The exception reaches the caller only then.
  EXPECT_EQ(FCalls, (std::vector<std::string>{"before 2 next", "after 3 next", "before 3 back", "after 2 back"}));
}

TEST_F(WizControlTest, AnUnknownNextNumberBecomesAFreshLastState) {
  FWiz->AddState(1, 7);
  FWiz->AddState(1, 2);  // a second state with the same number is never found
  FWiz->Execute(1);
  EXPECT_EQ(FWiz->GetState(1)->FNext, 7u) << "GetState finds the state added first";
  FNext.Click();
  EXPECT_EQ(Current(), 7);
  EXPECT_TRUE(FWiz->CurrentState()->IsLast());
  EXPECT_EQ(FNext.Caption(), "Finish");
  // Two states numbered 1 and the one made for 7. The duplicate is counted although GetState does
  // not return it.
  EXPECT_EQ(FWiz->StateCount(), 3);
}
