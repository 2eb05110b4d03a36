/*
 * Keeps the back and forward history of visited places, each a view, a folder and the focus within
 * it. PushState records the place being left and drops the forward stack; PopState records the
 * current place on the opposite stack, then takes the front entry and restores it. Recording is
 * suppressed while a place is being restored, so a restore does not create history of its own.
 * GoToFolder shows a folder with its remembered focus but does not itself touch the stacks.
 */
#include "ZuC/CltNavigate.h"

#include <mutex>

#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"

namespace {

// Guards the singleton pointer and the callback, not the stacks inside the instance. It is not
// recursive, so nothing holding it may call Instance().
std::mutex GLock;
std::unique_ptr<TCltNavigate> GInstance;
std::function<void()> GNavigationChanged;

TCltFolder* CachedFolder(uint32_t iFolderId) {
  if (iFolderId == 0) return nullptr;
  return TCltFolders::Instance().HashFindFolder(static_cast<int32_t>(iFolderId), 0);
}

}  // namespace

// ---- TCltNavigateState ---------------------------------------------------------------------------

void TCltNavigateState::AssignFocus(const TCltNavigateState& Source) {
  FPanelId = Source.FPanelId;
  FFocusId = Source.FFocusId;
}

void TCltNavigateState::RememberView(TCltView* View) {
  if (!View) {
    FIsValid = false;
    return;
  }
  FViewId = View->ContentId();
  FIsValid = true;
}

// Ignored during a restore, so that focus changes made by the restore itself do not overwrite the
// remembered place.
void TCltNavigateState::RememberFocus(TeCltContentId ContentId, TeCltFocusId FocusId) {
  if (TCltNavigate::Instance().RestoringState()) return;
  FPanelId = ContentId;
  FFocusId = FocusId;
  FIsValid = true;
}

// The focused folder's own state wins; without one, the active content is asked, and failing that
// the manager's active id is taken with the default focus.
void TCltNavigateState::RememberFocus(TCltView* View) {
  if (View)
    if (TCltFolder* Folder = View->GetFocusedFolder()) {
      RememberFocus(Folder->GetNavigateState().FPanelId, Folder->GetNavigateState().FFocusId);
      return;
    }
  ICltDockingManager* Manager = TCltContent::DockingManager();
  if (!Manager) return;
  if (TCltContent* Active = Manager->GetActiveContent())
    RememberFocus(Active->ContentId(), Active->GetFocusId());
  else
    RememberFocus(Manager->GetActiveContentId(), cltFocusDefault);
}

void TCltNavigateState::RememberFolder(TCltView* View) {
  // Invalid until the end is reached, so a null view or an exception leaves the state unusable. A
  // view without a focused folder is still valid, with folder id 0.
  FIsValid = false;
  if (!View) return;
  try {
    FFolderId = 0;
    if (TCltFolder* Folder = View->GetFocusedFolder()) {
      FFolderId = static_cast<uint32_t>(Folder->GetFolderCid().FolderId);
      if (auto* List = dynamic_cast<TCltList*>(View->Content())) List->RememberNavigateState(*this);
    }
  } catch (const std::exception&) {
    return;  // a place that cannot be read is no place to go back to
  }
  FIsValid = true;
}

// Changes the state: when the tab name or the folder cannot be found, FIsValid is cleared and
// RestoreState will skip this entry.
std::string TCltNavigateState::GetDescription() {
  if (FIsValid) {
    std::u16string TabName;
    ICltDockingManager* Manager = TCltContent::DockingManager();
    const bool bHasTab = Manager && Manager->GetDockingTabName(FViewId, TabName);
    TCltFolder* Folder = CachedFolder(FFolderId);
    if (bHasTab && Folder)
      return Format("%s [%s]", {Utf16ToUtf8(TabName), Utf16ToUtf8(Folder->FolderName)});
    FIsValid = false;
  }
  return "n/a";
}

// ---- TCltNavigate ----------------------------------------------------------------------------------

TCltNavigate& TCltNavigate::Instance() {
  std::lock_guard<std::mutex> Guard(GLock);
  if (!GInstance) GInstance = std::make_unique<TCltNavigate>();
  return *GInstance;
}

void TCltNavigate::FreeSingleton() {
  std::lock_guard<std::mutex> Guard(GLock);
  GInstance.reset();
}

void TCltNavigate::SetNavigationChanged(std::function<void()> Changed) {
  std::lock_guard<std::mutex> Guard(GLock);
  GNavigationChanged = std::move(Changed);
}

void TCltNavigate::NavigationChanged() {
  std::function<void()> Changed;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    // Copied so that the callback runs without the lock; a callback that calls Instance(), for
    // example to read a hint, would otherwise deadlock.
    Changed = GNavigationChanged;
  }
  if (Changed) Changed();
}

void TCltNavigate::Clear() {
  FBackStack.clear();
  FForwardStack.clear();
}

std::unique_ptr<TCltNavigateState> TCltNavigate::CurrentState(TCltView* View) {
  auto State = std::make_unique<TCltNavigateState>();
  State->RememberFocus(View);
  State->RememberView(View);
  // Must come last, because it sets the final FIsValid; RememberFocus may have set it to true even
  // for a null view.
  State->RememberFolder(View);
  return State;
}

void TCltNavigate::Push(std::deque<std::unique_ptr<TCltNavigateState>>& Stack,
                        std::unique_ptr<TCltNavigateState> State) {
  // Only the front entry is compared, and only by view and folder. With view 5, folder 12 in
  // front, another 5/12 is dropped even if its focus differs, while 5/13 is pushed. Past the limit
  // the oldest entries fall off the back.
  if (!Stack.empty() && Stack.front()->FViewId == State->FViewId &&
      Stack.front()->FFolderId == State->FFolderId)
    return;  // the same place again is no new place
  Stack.push_front(std::move(State));
  while (Stack.size() > static_cast<size_t>(FMaxStackSize)) Stack.pop_back();
}

void TCltNavigate::PushState(TCltView* View) {
  if (FRestoringState) return;
  Push(FBackStack, CurrentState(View));
  // Cleared even when Push dropped the place as a repeat.
  FForwardStack.clear();
  NavigationChanged();
}

void TCltNavigate::PopState(TeCltNavigateStack Stack) {
  auto& From = Stack == cltNavigateBack ? FBackStack : FForwardStack;
  auto& Other = Stack == cltNavigateBack ? FForwardStack : FBackStack;
  if (From.empty()) return;
  ICltDockingManager* Manager = TCltContent::DockingManager();
  // Taken before the restore changes the active view. At C with back stack B, A, going back leaves
  // A there, puts C on the forward stack and shows B.
  Push(Other, CurrentState(Manager ? Manager->GetActiveView() : nullptr));
  // Moved out before restoring, so the state stays alive whatever happens to the stacks meanwhile.
  std::unique_ptr<TCltNavigateState> State = std::move(From.front());
  From.pop_front();
  RestoreState(*State);
  NavigationChanged();
}

bool TCltNavigate::HasHistory(TeCltNavigateStack Stack) const {
  return !(Stack == cltNavigateBack ? FBackStack : FForwardStack).empty();
}

std::string TCltNavigate::GetHint(TeCltNavigateStack Stack) {
  auto& From = Stack == cltNavigateBack ? FBackStack : FForwardStack;
  std::string Hint = Stack == cltNavigateBack ? "Back" : "Forward";
  if (!From.empty()) Hint += " to " + From.front()->GetDescription();
  return Hint;
}

void TCltNavigate::RestoreState(const TCltNavigateState& State) {
  TCltNavigateRestoring Restoring;
  if (!State.FIsValid) return;
  try {
    TCltFolder* Folder = CachedFolder(State.FFolderId);
    // Set before the view is shown, so code reading the folder's state during the switch finds the
    // saved place.
    if (Folder) Folder->GetNavigateState().Assign(State);
    ICltDockingManager* Manager = TCltContent::DockingManager();
    if (!Manager) return;
    TCltView* View = Manager->GetView(State.FViewId);
    if (!View) return;
    if (Manager->GetActiveView() == View)
      Manager->ActivateView(State.FViewId);
    else
      Manager->ShowView(State.FViewId);
    // If the switch did not take effect, stop here rather than move the folder or focus of another
    // view.
    if (Manager->GetActiveView() != View) return;
    if (Folder) {
      if (View->GetFocusedFolder() != Folder) View->FocusFolder(Folder->GetFolderCid());
      // Assigned again because showing the view and focusing the folder ran in between.
      Folder->GetNavigateState().Assign(State);
    }
    View->RefreshContent(cltImmediateRefresh);
    RestoreFocus(View, State.FPanelId, State.FFocusId);
  } catch (const std::exception&) {
    // A place that cannot be shown again is left as far as it got.
  }
}

// Falls back to the view itself when the wanted panel has no content or the preview is hidden.
void TCltNavigate::RestoreFocus(TCltView* View, TeCltContentId PanelId, TeCltFocusId FocusId) {
  TCltNavigateRestoring Restoring;
  try {
    if (!View) return;
    ICltDockingManager* Manager = TCltContent::DockingManager();
    TCltContent* Target = View;
    if (PanelId == cltPaneList && View->Content())
      Target = View->Content();
    else if (PanelId == cltPanePreview && Manager && Manager->IsPreviewVisible() &&
             View->Content() && View->Content()->Content())
      Target = View->Content()->Content();
    Target->SetFocus(FocusId);
  } catch (const std::exception&) {
  }
}

void TCltNavigate::GoToFolder(const TrZuCid& FolderCid, TeCltContentId ContentId) {
  ICltDockingManager* Manager = TCltContent::DockingManager();
  if (!Manager) return;
  Manager->ShowView(ContentId);
  TCltView* View = Manager->GetActiveView();
  if (!View) return;
  if (View->FocusFolder(FolderCid)) {
    TCltFolder* Folder = CachedFolder(static_cast<uint32_t>(FolderCid.FolderId));
    const TCltNavigateState Place = Folder ? Folder->GetNavigateState() : TCltNavigateState();
    // With KeepMessageFocus on, the list gets the focus whichever panel was remembered; the
    // remembered focus id is used either way.
    if (Configuration && Configuration->KeepMessageFocus().AsBoolean())
      RestoreFocus(View, cltPaneList, Place.FFocusId);
    else
      RestoreFocus(View, Place.FPanelId, Place.FFocusId);
  } else {
    View->SetFocus(cltFocusDefault);
  }
}
