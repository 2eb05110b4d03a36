#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Zu/ZuCatalogId.h"

// The docked content panes: a folder view inside each folder-pane tab, the message list, the
// reading pane and the help bar all derive from TCltContent. A content forwards activation,
// focus, visibility and repaint down its chain of child contents (view, then list, then reading
// pane) and offers one refresh entry that refreshes at once or after its refresh delay, so a
// quick run of selection changes ends in one refresh of the dependent pane. Main thread only.
//
// No widget appears here: the frame and tab controls and the docking control are reached
// through small interfaces that the windows implement, and the delayed-refresh timer through a
// factory (a QTimer in the program, a manual clock in tests).

enum TeCltContentType : uint8_t {
  cltContentNoType,
  cltContentView,
  cltContentList,
  cltContentList2,
  cltContentPreview,
  cltContentProperty,
  cltContentHelpBar,
};

// Values 1 to 14 name the folder-pane tabs, 15 to 18 the shared panes.
enum TeCltContentId : uint8_t {
  cltContentNoId,
  cltViewHot,
  cltViewCorresp,
  cltViewBulk,
  cltViewDate,
  cltViewCategory,
  cltViewAttach,
  cltViewSearch,
  cltView_8,
  cltViewOutlook,
  cltViewStatus,
  cltView_11,
  cltView_12,
  cltView_13,
  cltView_14,
  cltPaneShared,
  cltPaneList,
  cltPanePreview,
  cltPaneHelpBar,
};

// Which control inside a content receives the focus.
enum TeCltFocusId : uint8_t { cltFocusDefault, cltFocusViewFind, cltFocusViewSearch };

// How a focused window relates to a content.
enum TeCltControlType : uint8_t { cltTabControl, cltLooselyCoupledControl, cltUncoupledControl };

enum TeCltRefresh : uint8_t {
  cltImmediateRefresh,
  cltForcedRefresh,
  cltUnconditionalRefresh,
  cltDelayedRefresh,
};

enum TeCltNavigateStack : uint8_t { cltNavigateBack, cltNavigateForward };

// A windowed control as a content drives it (its frame or the control that takes its focus).
class ICltContentControl {
 public:
  virtual ~ICltContentControl() = default;
  virtual ICltContentControl* GetParent() const = 0;
  virtual void SetParent(ICltContentControl* Parent) = 0;
  virtual void BringToFront() = 0;
  virtual void SendToBack() = 0;
  virtual void Repaint() = 0;
  virtual bool CanFocus() const = 0;
  virtual void SetFocus() = 0;
  // The window handle the docking control compares with a focused window.
  virtual uintptr_t Handle() const = 0;
  // The form the control sits on: whether it is the active one, may take the focus, and
  // making it active.
  virtual bool FormIsActive() const = 0;
  virtual bool FormCanFocus() const = 0;
  virtual void ActivateForm() = 0;
};

// The docking control that hosts a content (its tab or pane).
class ICltDockingControl {
 public:
  virtual ~ICltDockingControl() = default;
  virtual TeCltContentId ContentId() const = 0;
  virtual TeCltContentType ContentType() const = 0;
  virtual std::u16string Name() const = 0;
  virtual bool IsHiddenOrMinimized() const = 0;
};

// The delayed-refresh timer of a content. Start (re)starts it with the interval; each tick
// calls the OnTick given at creation until Stop.
class ICltRefreshTimer {
 public:
  virtual ~ICltRefreshTimer() = default;
  virtual void Start(uint32_t IntervalMs) = 0;
  virtual void Stop() = 0;
};
using TfCltRefreshTimerFactory =
    std::function<std::unique_ptr<ICltRefreshTimer>(std::function<void()> OnTick)>;

class TCltFolder;
class TCltNavigateState;
class TCltView;
class TCltContent;
class TCltList;
class TCltPreview;

// What the folder operations and the navigation history need of the docking manager.
class ICltDockingManager {
 public:
  virtual ~ICltDockingManager() = default;
  // The active folder view, or nullptr.
  virtual TCltView* GetActiveView() = 0;
  // The active content (of any kind), or nullptr; and the active docking control's content id.
  virtual TCltContent* GetActiveContent() = 0;
  virtual TeCltContentId GetActiveContentId() = 0;
  // The folder view of a folder-pane tab (its content), or nullptr when the tab has none.
  virtual TCltView* GetView(TeCltContentId ViewId) = 0;
  // The name of the docking tab of a content id; false when no such tab exists.
  virtual bool GetDockingTabName(TeCltContentId ViewId, std::u16string& Name) = 0;
  // Activates the tab's docking control, or shows (and activates) the tab.
  virtual void ActivateView(TeCltContentId ViewId) = 0;
  virtual void ShowView(TeCltContentId ViewId) = 0;
  // Whether the shared reading pane is visible.
  virtual bool IsPreviewVisible() = 0;
  // The reading pane's content, which the message list makes its child; none: nothing follows
  // the list.
  virtual TCltPreview* GetActiveItemPreview() { return nullptr; }
  // Whether the docking manager is creating its contents (then a list refresh does nothing).
  virtual bool IsCreatingContents() { return false; }
  // The message list (the content every folder view refreshes), or nullptr.
  virtual TCltContent* GetActiveList() { return nullptr; }
  // Repaints every folder view's tree (the selection colours follow the active view).
  virtual void InvalidateFolderTrees() {}
  // The view's docking tab restores the focus to a panel and control (0x0C04, posted by the
  // program's window). The default restores it at once through the navigation history.
  virtual void PostRestoreFocus(TCltView* View, TeCltContentId PanelId, TeCltFocusId FocusId);
};

// The base of every docked content.
class TCltContent {
 public:
  // REQUIRES: DockingControl is the hosting docking control (not null).
  explicit TCltContent(ICltDockingControl* DockingControl);
  virtual ~TCltContent();
  TCltContent(const TCltContent&) = delete;
  TCltContent& operator=(const TCltContent&) = delete;

  // The factory of delayed-refresh timers. None: a delayed refresh runs at once, as an
  // immediate one (command mode and engine tests without a clock).
  static void SetRefreshTimerFactory(TfCltRefreshTimerFactory Factory);
  // A timer from that factory (the message list's read-marking timer uses the same clock);
  // nullptr while none is registered.
  static std::unique_ptr<ICltRefreshTimer> CreateRefreshTimer(std::function<void()> OnTick);
  // The program's docking manager (not owned; nullptr: none, every lookup finds nothing).
  static void SetDockingManager(ICltDockingManager* Manager);
  static ICltDockingManager* DockingManager();

  virtual void SetParent(ICltContentControl* Value);
  // The real refresh; Sender and Context are the caller's objects, passed through untouched.
  virtual void InternalRefresh(void* Sender, void* Context, TeCltRefresh Refresh,
                               bool bSetFocus) = 0;
  virtual void InternalRefreshTree2(void* Sender, void* Context, TeCltRefresh Refresh,
                                    bool bSetFocus) = 0;
  virtual void Activate();
  virtual void AppsKeyDown() {}
  virtual void BringToFront();
  // Drops a pending delayed refresh.
  virtual void Deactivate();
  virtual void Enter();
  virtual bool ExitQuery() { return true; }
  virtual void ExitCommit() {}
  virtual void Finalize() {}
  virtual TeCltControlType GetControlType(uintptr_t Handle);
  virtual TeCltFocusId GetFocusId() { return cltFocusDefault; }
  virtual void Initialize() {}
  virtual void Invalidate();
  virtual bool IsClientAreaHit() { return true; }
  // Immediate kinds refresh now; cltDelayedRefresh after RefreshDelay, replacing any pending
  // one, so the last of a quick run wins.
  virtual void Refresh(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus);
  virtual void RefreshTree2(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus);
  virtual void RefreshContent(TeCltRefresh) {}
  virtual void RefreshContentTree2(TeCltRefresh, const TrZuCid&) {}
  virtual void RefreshTimerTimer();
  virtual void RefreshTimerTimerTree2();
  virtual void SendToBack();
  virtual void SetFocus(TeCltFocusId FocusId);

  ICltContentControl* GetParent() const;
  std::u16string GetDockingName() const;
  bool GetIsHiddenOrMinimized() const;
  // Tells the help bar, when there is one and the program is not closing, that the context
  // changed.
  void DoOnContextChange();

  TCltContent* Content() const { return FContent; }
  void SetContent(TCltContent* Value) { FContent = Value; }
  TeCltContentId ContentId() const { return FContentId; }
  TeCltContentType ContentType() const { return FContentType; }
  ICltDockingControl* DockingControl() const { return FDockingControl; }
  ICltContentControl* FrameControl() const { return FFrameControl; }
  ICltContentControl* TabControl() const { return FTabControl; }
  uint32_t RefreshDelay() const { return FRefreshDelay; }
  void SetRefreshDelay(uint32_t Value) { FRefreshDelay = Value; }
  bool Shared() const { return FShared; }
  bool IsActive() const { return FIsActive; }
  bool InFront() const { return FInFront; }

  TCltContent* FContent = nullptr;  // not owned
  TeCltContentId FContentId = cltContentNoId;
  TeCltContentType FContentType = cltContentNoType;
  ICltDockingControl* FDockingControl = nullptr;
  ICltContentControl* FFrameControl = nullptr;
  bool FInFront = false;
  bool FIsActive = false;
  uint32_t FRefreshDelay = 0;
  bool FShared = false;
  ICltContentControl* FTabControl = nullptr;
  intptr_t FTag = 0;
  std::unique_ptr<ICltRefreshTimer> FRefreshTimer;
  std::unique_ptr<ICltRefreshTimer> FRefreshTimerTree2;
  void* FNextSender = nullptr;
  void* FNextContext = nullptr;
  bool FNextSetFocus = false;

 private:
  void StopTimer(std::unique_ptr<ICltRefreshTimer>& Timer);
  void StartDelayed(std::unique_ptr<ICltRefreshTimer>& Timer, void (TCltContent::*Tick)());
};

// A folder-pane content: the folder view of one tab. The hooks below are what the folder
// operations and the navigation history ask of a folder view; the folder view answers them.
class TCltView : public TCltContent {
 public:
  using TCltContent::TCltContent;
  using TfViewFactory = std::function<std::unique_ptr<TCltView>(ICltDockingControl*)>;
  static void SetViewFactory(TfViewFactory Factory);
  // The folder view for the docking control; nullptr while no factory is registered.
  static std::unique_ptr<TCltView> CreateView(ICltDockingControl* DockingControl);

  // The focused folder, or nullptr.
  virtual TCltFolder* GetFocusedFolder() { return nullptr; }
  // Focuses the folder when the view holds it; false otherwise.
  virtual bool FocusFolder(const TrZuCid&) { return false; }
  virtual void ExpandFolder(const TrZuCid&, bool) {}
  // The Search view's search panel: restrict the next search to a folder, or start afresh.
  virtual void SearchInFolder(TCltFolder*) {}
  virtual void NewSearch() {}
  // The Search view's search panel: the phrase goes into its phrase box (after a click on Clear
  // when asked) and Go is clicked. False when this view has no search panel.
  virtual bool RunSearchPhrase(const std::u16string& /*Phrase*/, bool /*bClearFirst*/) {
    return false;
  }
  // The Search view: search the conversation of a message.
  virtual void SearchConversation(int32_t /*MessageId*/) {}
  // After the view became the active one: the focus goes back where it was in the view.
  virtual void RestoreFocus() {}

  std::string FMenuName;
};

// The message list's content.
class TCltList : public TCltContent {
 public:
  using TCltContent::TCltContent;
  using TfListFactory = std::function<std::unique_ptr<TCltList>(ICltDockingControl*)>;
  static void SetListFactory(TfListFactory Factory);
  static std::unique_ptr<TCltList> CreateList(ICltDockingControl* DockingControl);

  // Stores the list's place (focused message, attachment, scroll offset, row) into State.
  virtual void RememberNavigateState(TCltNavigateState&) {}
};

// The reading pane's content.
class TCltPreview : public TCltContent {
 public:
  using TCltContent::TCltContent;
  // The pane's own tab stops beside its body, which the focus cycling visits: the message
  // header's edits and the note editor (none here).
  virtual bool IsHeaderFocused() const { return false; }
  // The note editor is shown and has a control that takes the keyboard.
  virtual bool CanFocusNoteEditor() const { return false; }
  virtual bool IsNoteEditorFocused() const { return false; }
  virtual void FocusNoteEditor() {}
  using TfPreviewFactory = std::function<std::unique_ptr<TCltPreview>(ICltDockingControl*)>;
  static void SetPreviewFactory(TfPreviewFactory Factory);
  static std::unique_ptr<TCltPreview> CreatePreview(ICltDockingControl* DockingControl);
};

// The help bar's form as its content drives it.
class ICltHelpBarForm {
 public:
  virtual ~ICltHelpBarForm() = default;
  virtual void ContextChanged() = 0;
};

// The help-bar content. The program never creates the help-bar pane; the class keeps its
// shape so a pane could host it.
class TCltHelpBar : public TCltContent {
 public:
  using TfHelpBarClose = std::function<void(TCltHelpBar*)>;
  using TfHelpBarFormFactory = std::function<std::unique_ptr<ICltHelpBarForm>(TCltHelpBar*)>;
  static void SetHelpBarFormFactory(TfHelpBarFormFactory Factory);

  TCltHelpBar(ICltDockingControl* DockingControl, TfHelpBarClose OnHelpBarClose);
  ~TCltHelpBar() override;
  static std::unique_ptr<TCltHelpBar> CreateHelpBar(ICltDockingControl* DockingControl,
                                                    TfHelpBarClose OnHelpBarClose);
  // The help bar that exists, or nullptr.
  static TCltHelpBar* Current();

  void InternalRefresh(void*, void*, TeCltRefresh, bool) override;
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  // The form was destroyed by its owner: forget it and tell the owner of the content.
  void HelpBarDestroyed();

  std::unique_ptr<ICltHelpBarForm> FHelpBar;
  TfHelpBarClose FOnHelpBarClose;
};
