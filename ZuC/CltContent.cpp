/*
 * Implements the behaviour that the docked panes share. Activation, stacking order and repaint are
 * passed to the child content before the pane acts on itself, so one call runs down the whole
 * chain. A refresh either reaches InternalRefresh at once or waits in the FNext fields until the
 * pane's timer ticks. The timer factory, docking manager, pane factories and current help bar are
 * process-wide values behind one mutex; until they are registered, the create functions return
 * null and delayed refreshes run undelayed.
 */
#include "ZuC/CltContent.h"

#include <mutex>
#include <stdexcept>

#include "Lum/LumException.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltNavigate.h"

namespace {

std::mutex GSeamLock;
TfCltRefreshTimerFactory GTimerFactory;
ICltDockingManager* GDockingManager = nullptr;
TCltView::TfViewFactory GViewFactory;
TCltList::TfListFactory GListFactory;
TCltPreview::TfPreviewFactory GPreviewFactory;
TCltHelpBar::TfHelpBarFormFactory GHelpBarFormFactory;
TCltHelpBar* GHelpBar = nullptr;

// Returns by value so that the caller runs a factory after the lock is released; a factory may
// then use these seams itself without deadlocking on the non-recursive mutex. For the pointers,
// the lock covers only the pointer, not the object behind it.
template <typename T>
T Copy(const T& Value) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  return Value;
}

template <typename T>
void Store(T& Target, T Value) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  Target = std::move(Value);
}

}  // namespace

// ---- TCltContent ------------------------------------------------------------------------------

TCltContent::TCltContent(ICltDockingControl* DockingControl) : FDockingControl(DockingControl) {
  // Later methods use FDockingControl without a null test, so this check is what they rely on.
  if (!DockingControl)
    throw ELumException("Assertion failure (CltContent: a content needs its docking control)");
  FContentId = DockingControl->ContentId();
  FContentType = DockingControl->ContentType();
}

TCltContent::~TCltContent() = default;

void TCltContent::SetRefreshTimerFactory(TfCltRefreshTimerFactory Factory) {
  Store(GTimerFactory, std::move(Factory));
}
std::unique_ptr<ICltRefreshTimer> TCltContent::CreateRefreshTimer(std::function<void()> OnTick) {
  TfCltRefreshTimerFactory Factory = Copy(GTimerFactory);
  return Factory ? Factory(std::move(OnTick)) : nullptr;
}
void TCltContent::SetDockingManager(ICltDockingManager* Manager) { Store(GDockingManager, Manager); }
ICltDockingManager* TCltContent::DockingManager() { return Copy(GDockingManager); }

void TCltContent::SetParent(ICltContentControl* Value) {
  if (FFrameControl && FFrameControl->GetParent() != Value) FFrameControl->SetParent(Value);
}

void TCltContent::Activate() {
  if (FContent) FContent->Activate();
  FIsActive = true;
}

void TCltContent::BringToFront() {
  if (FContent) FContent->BringToFront();
  if (FFrameControl) FFrameControl->BringToFront();
  FInFront = true;
}

// The child goes first, then this pane drops its own pending work. Freeing the timers means the
// next delayed refresh asks the registered factory for a new one.
void TCltContent::Deactivate() {
  if (FContent) FContent->Deactivate();
  FIsActive = false;
  // A refresh asked for a pane that is no longer active would arrive out of context.
  StopTimer(FRefreshTimer);
  StopTimer(FRefreshTimerTree2);
  FRefreshTimer.reset();
  FRefreshTimerTree2.reset();
}

void TCltContent::Enter() {
  if (FTabControl && FTabControl->CanFocus()) FTabControl->SetFocus();
}

TeCltControlType TCltContent::GetControlType(uintptr_t Handle) {
  if (FTabControl && FTabControl->Handle() == Handle) return cltTabControl;
  return cltUncoupledControl;
}

void TCltContent::Invalidate() {
  if (FContent) FContent->Invalidate();
  if (FFrameControl) FFrameControl->Repaint();
}

void TCltContent::StopTimer(std::unique_ptr<ICltRefreshTimer>& Timer) {
  if (Timer) Timer->Stop();
}

// The timer is created on first use and then reused. Its callback holds a bare this, which works
// because the content owns the timer. Tick is called through a member pointer, so an override in a
// derived content is the one that runs.
void TCltContent::StartDelayed(std::unique_ptr<ICltRefreshTimer>& Timer,
                               void (TCltContent::*Tick)()) {
  if (!Timer) {
    TfCltRefreshTimerFactory Factory = Copy(GTimerFactory);
    if (Factory) Timer = Factory([this, Tick] { (this->*Tick)(); });
  }
  if (Timer)
    Timer->Start(FRefreshDelay);
  else
    (this->*Tick)();  // no clock: the refresh runs now
}

// Stopping the timer first lets an immediate refresh cancel a delayed one still waiting. With a
// delay of 200 ms, delayed calls at 0 and 150 ms give one refresh at about 350 ms, with the second
// call's arguments.
void TCltContent::Refresh(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus) {
  StopTimer(FRefreshTimer);
  if (Refresh == cltDelayedRefresh) {
    // Stored before the timer starts, because without a timer the tick runs inside StartDelayed
    // and reads these fields. The raw pointers must stay valid until the tick.
    FNextSender = Sender;
    FNextContext = Context;
    FNextSetFocus = bSetFocus;
    StartDelayed(FRefreshTimer, &TCltContent::RefreshTimerTimer);
    return;
  }
  InternalRefresh(Sender, Context, Refresh, bSetFocus);
}

void TCltContent::RefreshTree2(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus) {
  InternalRefreshTree2(Sender, Context, Refresh, bSetFocus);
}

// The timer ticks repeatedly until stopped, so stopping it here makes the refresh run once. The
// kind is passed on as immediate, since the delay is already over.
void TCltContent::RefreshTimerTimer() {
  StopTimer(FRefreshTimer);
  // While the program closes down the panes are going away; a late tick must not reload one.
  if (bKEPClosingDown) return;
  InternalRefresh(FNextSender, FNextContext, cltImmediateRefresh, FNextSetFocus);
}

void TCltContent::RefreshTimerTimerTree2() {
  StopTimer(FRefreshTimerTree2);
  InternalRefreshTree2(FNextSender, FNextContext, cltImmediateRefresh, FNextSetFocus);
}

void TCltContent::SendToBack() {
  if (FContent) FContent->SendToBack();
  if (FFrameControl) FFrameControl->SendToBack();
  FInFront = false;
}

// The base ignores the focus id, having just one control to focus. An inactive form is activated
// before its control takes the focus; Enter leaves the form alone.
void TCltContent::SetFocus(TeCltFocusId) {
  if (!FTabControl || !FTabControl->CanFocus()) return;
  if (!FTabControl->FormIsActive() && FTabControl->FormCanFocus()) FTabControl->ActivateForm();
  FTabControl->SetFocus();
}

ICltContentControl* TCltContent::GetParent() const {
  return FFrameControl ? FFrameControl->GetParent() : nullptr;
}

std::u16string TCltContent::GetDockingName() const { return FDockingControl->Name(); }

bool TCltContent::GetIsHiddenOrMinimized() const { return FDockingControl->IsHiddenOrMinimized(); }

// Calls InternalRefresh directly, so the help bar's own refresh delay does not apply.
void TCltContent::DoOnContextChange() {
  TCltHelpBar* HelpBar = TCltHelpBar::Current();
  if (HelpBar && !bKEPClosingDown) HelpBar->InternalRefresh(this, nullptr, cltImmediateRefresh, false);
}

void ICltDockingManager::PostRestoreFocus(TCltView* View, TeCltContentId PanelId, TeCltFocusId FocusId) {
  TCltNavigate::Instance().RestoreFocus(View, PanelId, FocusId);
}

// ---- The concrete contents' factories ----------------------------------------------------------

void TCltView::SetViewFactory(TfViewFactory Factory) { Store(GViewFactory, std::move(Factory)); }
std::unique_ptr<TCltView> TCltView::CreateView(ICltDockingControl* DockingControl) {
  TfViewFactory Factory = Copy(GViewFactory);
  return Factory ? Factory(DockingControl) : nullptr;
}

void TCltList::SetListFactory(TfListFactory Factory) { Store(GListFactory, std::move(Factory)); }
std::unique_ptr<TCltList> TCltList::CreateList(ICltDockingControl* DockingControl) {
  TfListFactory Factory = Copy(GListFactory);
  return Factory ? Factory(DockingControl) : nullptr;
}

void TCltPreview::SetPreviewFactory(TfPreviewFactory Factory) {
  Store(GPreviewFactory, std::move(Factory));
}
std::unique_ptr<TCltPreview> TCltPreview::CreatePreview(ICltDockingControl* DockingControl) {
  TfPreviewFactory Factory = Copy(GPreviewFactory);
  return Factory ? Factory(DockingControl) : nullptr;
}

// ---- TCltHelpBar --------------------------------------------------------------------------------

void TCltHelpBar::SetHelpBarFormFactory(TfHelpBarFormFactory Factory) {
  Store(GHelpBarFormFactory, std::move(Factory));
}

// The form is built before the help bar is published, so Current does not yet return this object
// while the factory runs.
TCltHelpBar::TCltHelpBar(ICltDockingControl* DockingControl, TfHelpBarClose OnHelpBarClose)
    : TCltContent(DockingControl), FOnHelpBarClose(std::move(OnHelpBarClose)) {
  TfHelpBarFormFactory Factory = Copy(GHelpBarFormFactory);
  if (Factory) FHelpBar = Factory(this);
  Store(GHelpBar, this);
}

TCltHelpBar::~TCltHelpBar() {
  {
    std::lock_guard<std::mutex> Guard(GSeamLock);
    // A help bar created later may have taken the slot, and destroying this one must not clear it.
    // The lock ends with this block, so the form is destroyed outside it.
    if (GHelpBar == this) GHelpBar = nullptr;
  }
  FHelpBar.reset();
}

std::unique_ptr<TCltHelpBar> TCltHelpBar::CreateHelpBar(ICltDockingControl* DockingControl,
                                                        TfHelpBarClose OnHelpBarClose) {
  return std::make_unique<TCltHelpBar>(DockingControl, std::move(OnHelpBarClose));
}

TCltHelpBar* TCltHelpBar::Current() { return Copy(GHelpBar); }

void TCltHelpBar::InternalRefresh(void*, void*, TeCltRefresh, bool) {
  if (FHelpBar) FHelpBar->ContextChanged();
}

// Uses release rather than reset, which would delete the form a second time. The callback comes
// last, and no member is touched after it.
void TCltHelpBar::HelpBarDestroyed() {
  (void)FHelpBar.release();  // its owner destroyed it
  if (FOnHelpBarClose) FOnHelpBarClose(this);
}
