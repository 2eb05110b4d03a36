#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ZuC/CltContent.h"

// One place in the folder panes' history: the view, the focused folder, the panel and control
// that had the focus and the message list's position.
class TCltNavigateState {
 public:
  TCltNavigateState() = default;

  void Assign(const TCltNavigateState& Source) { *this = Source; }
  // Panel and focus only.
  void AssignFocus(const TCltNavigateState& Source);
  // The view's content id; valid for a view, invalid without one.
  void RememberView(TCltView* View);
  // Panel and focus; nothing while the history restores a state (the restore itself moves the
  // focus, and that is not a new place).
  void RememberFocus(TeCltContentId ContentId, TeCltFocusId FocusId);
  // Panel and focus as the view last had them: from the focused folder's own state when there
  // is one, else from the docking manager's active content.
  void RememberFocus(TCltView* View);
  // The view's focused folder and the list's position; invalid without a view or on an error.
  void RememberFolder(TCltView* View);
  // "<tab> [<folder>]"; "n/a" for an invalid state. A state whose tab or folder has gone
  // becomes invalid.
  std::string GetDescription();

  bool FIsValid = false;
  TeCltContentId FViewId = cltContentNoId;
  TeCltContentId FPanelId = cltContentNoId;
  TeCltFocusId FFocusId = cltFocusDefault;
  uint32_t FFolderId = 0;
  uint32_t FMessageId = 0;
  uint32_t FAttachmentId = 0;
  int32_t FSummaryOffsetY = 0;
  int32_t FSummaryIndex = -1;
};

// The back and forward history of the folder panes. Moving to another folder or view pushes
// the place left on the back stack; Back and Forward move between places. A stack holds at
// most MaxStackSize states; the same view and folder twice in a row is one place. Main thread.
class TCltNavigate {
 public:
  static TCltNavigate& Instance();
  static void FreeSingleton();
  // The navigation commands' refresh (their enabled state and hints); none: nothing to do.
  static void SetNavigationChanged(std::function<void()> Changed);

  TCltNavigate() = default;
  TCltNavigate(const TCltNavigate&) = delete;
  TCltNavigate& operator=(const TCltNavigate&) = delete;

  // Frees every state of both stacks.
  void Clear();
  // The place the view shows now goes on the back stack; the forward stack empties.
  void PushState(TCltView* View);
  // Moves one place back or forward: the current place goes on the other stack.
  void PopState(TeCltNavigateStack Stack);
  bool HasHistory(TeCltNavigateStack Stack) const;
  // "Back" or "Forward", with " to " and the next place's description when there is one.
  std::string GetHint(TeCltNavigateStack Stack);
  // Shows the view that holds the folder and focuses it.
  void GoToFolder(const TrZuCid& FolderCid, TeCltContentId ContentId);
  void RestoreFocus(TCltView* View, TeCltContentId PanelId, TeCltFocusId FocusId);

  int32_t MaxStackSize() const { return FMaxStackSize; }
  bool RestoringState() const { return FRestoringState; }
  void SetRestoringState(bool bValue) { FRestoringState = bValue; }
  const std::deque<std::unique_ptr<TCltNavigateState>>& BackStack() const { return FBackStack; }
  const std::deque<std::unique_ptr<TCltNavigateState>>& ForwardStack() const {
    return FForwardStack;
  }

  bool FRestoringState = false;
  std::deque<std::unique_ptr<TCltNavigateState>> FBackStack;     // newest first
  std::deque<std::unique_ptr<TCltNavigateState>> FForwardStack;  // newest first
  int32_t FMaxStackSize = 100;

 private:
  std::unique_ptr<TCltNavigateState> CurrentState(TCltView* View);
  void Push(std::deque<std::unique_ptr<TCltNavigateState>>& Stack,
            std::unique_ptr<TCltNavigateState> State);
  void RestoreState(const TCltNavigateState& State);
  void NavigationChanged();
};

// Sets the history's restoring flag for its scope, and clears it on every path.
class TCltNavigateRestoring {
 public:
  TCltNavigateRestoring() { TCltNavigate::Instance().SetRestoringState(true); }
  ~TCltNavigateRestoring() { TCltNavigate::Instance().SetRestoringState(false); }
  TCltNavigateRestoring(const TCltNavigateRestoring&) = delete;
  TCltNavigateRestoring& operator=(const TCltNavigateRestoring&) = delete;
};
