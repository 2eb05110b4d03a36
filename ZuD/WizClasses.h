#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The page engine of a wizard: a form numbers its pages (states) and tells the engine, for
// each state, which state Next leads to; the engine owns what Back and Next do. It remembers
// by which state each state was reached so that Back walks the path back, reads "Finish" on
// Next on a last state, asks the form before every move (the form may refuse) and tells it
// after every move (the form then shows the page). It has no pages and draws nothing; the
// buttons are reached through IWizButton, so the engine runs without a display.

// One of the form's two buttons as the engine drives it.
class IWizButton {
 public:
  virtual ~IWizButton() = default;
  virtual void SetCaption(const std::string& sCaption) = 0;
  virtual std::string Caption() const = 0;
  virtual void SetEnabled(bool bEnabled) = 0;
  virtual bool Enabled() const = 0;
  // Replaces the button's click handler.
  virtual void SetOnClick(std::function<void()> OnClick) = 0;
};

// One state; made and owned by the engine. The form may change FNext at any time (that is
// how it branches); 0 makes the state a last one.
class TWizState {
 public:
  TWizState(int32_t StateId, uint32_t Next) : FStateId(StateId), FNext(Next) {}
  bool IsFirst() const { return FPrevious == 0; }
  bool IsLast() const { return FNext == 0; }

  int32_t FStateId;
  uint32_t FNext;
  // The state from which this one was last reached by Next (0: none).
  uint32_t FPrevious = 0;
};

class TWizControl {
 public:
  static constexpr const char* C_BackCaption = "< Back";
  static constexpr const char* C_NextCaption = "Next >";
  static constexpr const char* C_FinishCaption = "Finish";

  // (state, backwards, cancel): before a move, with the state being left.
  using TfBeforeStateChange = std::function<void(TWizState& State, bool bBackwards, bool& bCancel)>;
  // (state, backwards): after a move, with the state arrived at.
  using TfAfterStateChange = std::function<void(TWizState& State, bool bBackwards)>;

  // Takes over both buttons' clicks, sets the captions "< Back" and "Next >", disables Back.
  // The buttons are lent and must outlive the engine.
  TWizControl(IWizButton& ButtonBack, IWizButton& ButtonNext);
  TWizControl(const TWizControl&) = delete;
  TWizControl& operator=(const TWizControl&) = delete;

  TWizState* AddState(int32_t StateId, uint32_t Next);
  // The first added state with that number; a new last state with that number when none.
  TWizState* GetState(int32_t StateId);
  // Starts the wizard at that state.
  void Execute(int32_t StateId);
  // The button handlers; nothing happens before Execute.
  void BackClick();
  void NextClick();

  TWizState* CurrentState() const { return FCurrentState; }
  int32_t StateCount() const { return static_cast<int32_t>(FStateList.size()); }

  TfBeforeStateChange OnBeforeStateChange;
  TfAfterStateChange OnAfterStateChange;

 private:
  void UpdateNextCaption();

  TWizState* FCurrentState = nullptr;
  std::vector<std::unique_ptr<TWizState>> FStateList;
  IWizButton& FButtonBack;
  IWizButton& FButtonNext;
};
