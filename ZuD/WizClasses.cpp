/*
 * Walks a wizard through its states by following FNext forwards and FPrevious backwards. The
 * constructor hooks both buttons and Execute picks the starting state; after that a click asks
 * OnBeforeStateChange, switches FCurrentState unless refused, and reports through
 * OnAfterStateChange. States are held by pointer in FStateList, so the addresses handed out stay
 * valid while the list grows.
 */
#include "ZuD/WizClasses.h"

TWizControl::TWizControl(IWizButton& ButtonBack, IWizButton& ButtonNext)
    : FButtonBack(ButtonBack), FButtonNext(ButtonNext) {
  // The handlers capture this engine's address, so no click may arrive after it is destroyed.
  FButtonBack.SetOnClick([this] { BackClick(); });
  FButtonNext.SetOnClick([this] { NextClick(); });
  FButtonBack.SetCaption(C_BackCaption);
  FButtonNext.SetCaption(C_NextCaption);
  FButtonBack.SetEnabled(false);
}

TWizState* TWizControl::AddState(int32_t StateId, uint32_t Next) {
  FStateList.push_back(std::make_unique<TWizState>(StateId, Next));
  return FStateList.back().get();
}

TWizState* TWizControl::GetState(int32_t StateId) {
  for (const auto& State : FStateList)
    if (State->FStateId == StateId) return State.get();
  return AddState(StateId, 0);
}

void TWizControl::UpdateNextCaption() {
  FButtonNext.SetCaption(FCurrentState->IsLast() ? C_FinishCaption : C_NextCaption);
}

void TWizControl::Execute(int32_t StateId) {
  FCurrentState = GetState(StateId);
  FButtonBack.SetEnabled(false);
  if (OnAfterStateChange) OnAfterStateChange(*FCurrentState, false);
  UpdateNextCaption();
}

void TWizControl::NextClick() {
  if (!FCurrentState) return;
  bool bCancel = false;
  // Also on a last state: there the form acts on "Finish"; the engine itself stays.
  if (OnBeforeStateChange) OnBeforeStateChange(*FCurrentState, false, bCancel);
  if (FCurrentState->IsLast() || bCancel) return;
  // Read before FCurrentState is replaced. With states 1 and 2, Next from 1 stores 1 in state 2's
  // FPrevious; a state numbered 0 would read as "none" there.
  const uint32_t Left = static_cast<uint32_t>(FCurrentState->FStateId);
  FCurrentState = GetState(static_cast<int32_t>(FCurrentState->FNext));
  FCurrentState->FPrevious = Left;
  if (FCurrentState->IsLast()) FButtonNext.SetCaption(C_FinishCaption);
  try {
    if (OnAfterStateChange) OnAfterStateChange(*FCurrentState, false);
  } catch (...) {
    // A page that cannot be shown undoes the move (the form may refuse even that).
    BackClick();
    throw;
  }
  FButtonBack.SetEnabled(true);
}

void TWizControl::BackClick() {
  if (!FCurrentState) return;
  bool bCancel = false;
  if (OnBeforeStateChange) OnBeforeStateChange(*FCurrentState, true, bCancel);
  if (FCurrentState->IsFirst() || bCancel) return;
  FCurrentState = GetState(static_cast<int32_t>(FCurrentState->FPrevious));
  if (OnAfterStateChange) OnAfterStateChange(*FCurrentState, true);
  // Coming back from a last state turns "Finish" into "Next >" again.
  UpdateNextCaption();
  if (FCurrentState->IsFirst()) FButtonBack.SetEnabled(false);
}
