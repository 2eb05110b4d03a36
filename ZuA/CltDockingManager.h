#pragma once
#include <QObject>
#include <QDockWidget>
#include <QPointer>
#include <QSplitter>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZuC/CltCatalog.h"
#include "ZuC/CltContent.h"
#include "ZuA/CltDockingLayout.h"

class QMainWindow;
class QWidget;
class TCltDockingManager;

// The docking keys: each docking control's object name in every saved arrangement.
inline constexpr char C_GuidShared[] = "{1BFF099C-99C8-4419-9C5C-64ECEF441453}";
inline constexpr char C_GuidList[] = "{2FD14B76-84D0-4B39-BDC0-5FE04563EF31}";
inline constexpr char C_GuidPreview[] = "{1114EBEB-071D-4800-84A2-78C72DF141A8}";
inline constexpr char C_GuidCorresp[] = "{B14B425A-1160-489C-A658-2062F275B7E4}";
inline constexpr char C_GuidSearch[] = "{33EA8647-59CA-48D3-9E60-4CF458F96270}";
inline constexpr char C_GuidOutlook[] = "{B7A4851E-F4E5-422E-88B3-A81F4485FB2A}";

// One docked control that hosts one content: a view tab (a dock widget of the main window) or
// one of the panes of the central area. It owns its content (except the shared pane, which
// only adopts the current tab's) and shows the content's widget, or an empty placeholder for a
// content without one. Main thread only.
class TCltDockingControl : public ICltDockingControl {
 public:
  TCltDockingControl(TCltDockingManager& Manager, TeCltContentId Id, TeCltContentType Type,
                     std::u16string Caption, std::string DockingKey, int32_t ImageIndex);
  ~TCltDockingControl() override;
  TCltDockingControl(const TCltDockingControl&) = delete;
  TCltDockingControl& operator=(const TCltDockingControl&) = delete;

  // ICltDockingControl
  TeCltContentId ContentId() const override { return FContentId; }
  TeCltContentType ContentType() const override { return FContentType; }
  std::u16string Name() const override { return FWideName; }
  // Not shown in the window, or no room left for its content.
  bool IsHiddenOrMinimized() const override;

  // The widget the control is in the window (the dock widget of a tab, the frame of a pane);
  // nullptr for the shared pane, which has none of its own.
  virtual QWidget* Widget() const = 0;
  virtual void CreateContent() {}
  virtual void FinalizeContent();
  virtual void DestroyContent();
  virtual void Initialize() {}
  void Enter();
  bool ExitQuery();
  void ExitCommit();

  // The content shown (owned, or for the shared pane the adopted tab's); nullptr: none.
  virtual TCltContent* Content() const { return FContent.get(); }
  // Shows the content's widget in the control (the placeholder when the content has none).
  void ShowContentWidget();
  void SetWideCaption(const std::u16string& Caption);
  const std::u16string& WideCaption() const { return FWideCaption; }
  const std::u16string& Caption() const { return FCaption; }
  const std::string& DockingKey() const { return FDockingKey; }
  int32_t ImageIndex() const { return FImageIndex; }
  // Whether the widget lies inside this control.
  bool Holds(const QWidget* Widget) const;

  int32_t FLastWidth = 0;
  int32_t FLastHeight = 0;
  std::unique_ptr<TCltContent> FContent;
  // The control inside this one that had the focus last (a window of its content).
  QPointer<QWidget> FActiveControl;

  // The control as its content sees it: the window the content's frame is parented to.
  class TControlAdapter : public ICltContentControl {
   public:
    explicit TControlAdapter(TCltDockingControl& Owner) : FOwner(Owner) {}
    ICltContentControl* GetParent() const override { return nullptr; }
    void SetParent(ICltContentControl*) override {}
    void BringToFront() override;
    void SendToBack() override {}
    void Repaint() override;
    bool CanFocus() const override;
    void SetFocus() override;
    uintptr_t Handle() const override;
    bool FormIsActive() const override;
    bool FormCanFocus() const override;
    void ActivateForm() override;

   private:
    TCltDockingControl& FOwner;
  };
  ICltContentControl* ControlAdapter() { return &FAdapter; }

 protected:
  // The widget whose layout holds the content's widget.
  virtual QWidget* Holder() const = 0;
  void AdoptContent(std::unique_ptr<TCltContent> Content);
  TCltDockingManager& FManager;
  TeCltContentId FContentId;
  TeCltContentType FContentType;
  std::u16string FCaption;
  std::u16string FWideCaption;
  std::u16string FWideName;
  std::string FDockingKey;
  int32_t FImageIndex;
  QPointer<QWidget> FPlaceholder;
  QPointer<QWidget> FShown;
  TControlAdapter FAdapter{*this};
};

// A folder-pane tab: its own dock widget, which shows the tab's folder view inside itself.
class TCltDockingTab : public TCltDockingControl {
 public:
  TCltDockingTab(TCltDockingManager& Manager, TeCltContentId Id, std::u16string Caption,
                 std::string DockingKey, int32_t ImageIndex);
  ~TCltDockingTab() override;
  QWidget* Widget() const override;
  QDockWidget* Dock() const { return FDock; }
  void CreateContent() override;
  // The tab's view, created on first use while the manager has contents; nullptr otherwise.
  TCltView* GetView();
  bool IsHiddenOrMinimized() const override;
  bool IsFloating() const;

 protected:
  QWidget* Holder() const override;

 private:
  QPointer<QDockWidget> FDock;
  QPointer<QWidget> FHolder;
};

// A pane of the central area.
class TCltDockingPane : public TCltDockingControl {
 public:
  TCltDockingPane(TCltDockingManager& Manager, TeCltContentId Id, TeCltContentType Type,
                  std::u16string Caption, std::string DockingKey);
  ~TCltDockingPane() override;
  QWidget* Widget() const override { return FFrame; }
  // Clears the visible caption.
  void Initialize() override;
  // Clears the visible caption, then lets the content finish.
  void FinalizeContent() override;

 protected:
  QWidget* Holder() const override { return FFrame; }
  QPointer<QWidget> FFrame;
};

// The pane in which the tabbed views are shown. In this window a tab shows its view inside
// itself, so the shared pane has no widget: it only adopts the current tab (caption and
// content) as the Part's active control of the tab container.
class TCltDockingSharedPane : public TCltDockingControl {
 public:
  explicit TCltDockingSharedPane(TCltDockingManager& Manager);
  QWidget* Widget() const override { return nullptr; }
  TCltContent* Content() const override;
  void AdoptTab(TCltDockingTab* Tab);
  TCltDockingTab* AdoptedTab() const { return FAdopted; }
  void FinalizeContent() override {}
  void DestroyContent() override;
  bool IsHiddenOrMinimized() const override;

 protected:
  QWidget* Holder() const override { return nullptr; }

 private:
  TCltDockingTab* FAdopted = nullptr;
};

class TCltDockingListPane : public TCltDockingPane {
 public:
  explicit TCltDockingListPane(TCltDockingManager& Manager);
  void CreateContent() override;
};

class TCltDockingPreviewPane : public TCltDockingPane {
 public:
  explicit TCltDockingPreviewPane(TCltDockingManager& Manager);
  void CreateContent() override;
};

// The colours and fonts of captions and tabs, from the configuration's interface colours and
// the pane font size.
struct TCltDockingStyle {
  uint32_t CaptionStart = 0, CaptionEnd = 0, CaptionFont = 0, TabPane = 0, TabText = 0;
  int32_t CaptionFontSize = 9;  // points: the pane font size + 1
  int32_t TabFontHeight = 8;    // pixels: size * size / 8
  static TCltDockingStyle FromConfiguration();
  // The style sheet of the dock widgets' title bars and tabs.
  std::string StyleSheet() const;
};

enum TeCltPreviewRegion : uint8_t { cltPreviewRight, cltPreviewBottom };

// The main window's docking layout: the three folder-pane tabs (Correspondents and Search
// tabbed together, Outlook below), the message list and the reading pane side by side (or one
// above the other) in the central area. It creates the contents when a catalog opens and frees
// them when it closes, knows the active view and content, switches views, cycles the focus,
// keeps the reading pane's position and the panes' sizes, and saves and loads arrangements.
// One instance (DockingManager), made by CreateInstance on the main window. Main thread only.
class TCltDockingManager : public QObject, public ICltDockingManager, public ICltCatalogViews {
  Q_OBJECT

 public:
  // Layout strategies, tried in this order from the one chosen: the saved arrangement, the
  // default layout file, the built-in layout.
  enum TStrategy : int32_t { cltLayoutSaved = 0, cltLayoutDefaultFile = 1, cltLayoutBuiltIn = 2 };

  // Makes the one manager on the window unless one exists. A failing strategy is logged
  // ("Create DockingManager failed. Strategy = %d") and the next one tried; a failure of the
  // built-in layout raises.
  static void CreateInstance(QMainWindow* Form, bool bRebuildConfigScratch, bool bResetToDefaultConfig);
  // Frees the manager (the window's docks and central area go with it).
  static void FreeInstance();

  // Whether the user asked at start to rebuild the interface from scratch (cleared by the next
  // successful creation).
  static bool bRebuildConfig2Scratch;

  // ---- Registration (main thread; an empty function removes) ----
  // Whether the folder filter is on (none: off), and the caption with the filter mark.
  static void SetFolderFilterHooks(std::function<bool()> IsOn,
                                   std::function<std::u16string(const std::u16string&)> AppendMark);
  // The caption of a View command (ViewCorresp, ViewSearch, ViewOutlook); none: the built-in
  // texts "&Correspondents", "&Search", "&Outlook".
  static void SetViewCaptionHook(std::function<std::u16string(TeCltContentId)> Caption);
  // The tool-bar sections of a ".bar" file (commands); none: nothing is written or read.
  static void SetBarHooks(std::function<void(const std::string& BarFile)> Save,
                          std::function<void(const std::string& BarFile)> Load);
  // Switches between ribbon and classic bars by UseRibbonGUI after a load (commands).
  static void SetEnableRibbonHook(std::function<void(bool)> Enable);
  static void ResetRegistrations();

  // ICltCatalogViews
  void CreateContents() override;
  void FinalizeContents() override;
  void DestroyContents() override;

  // ICltDockingManager
  TCltView* GetActiveView() override { return FActiveView; }
  TCltContent* GetActiveContent() override;
  TeCltContentId GetActiveContentId() override { return FActiveContentId; }
  TCltView* GetView(TeCltContentId ViewId) override;
  bool GetDockingTabName(TeCltContentId ViewId, std::u16string& Name) override;
  void ActivateView(TeCltContentId ViewId) override;
  void ShowView(TeCltContentId ViewId) override { ShowViewOf(ViewId); }
  bool IsPreviewVisible() override;
  TCltContent* GetActiveList() override { return GetActiveSummaryList(); }
  void InvalidateFolderTrees() override;
  // The restore runs once the events queued now have run (a posted 0x0C04).
  void PostRestoreFocus(TCltView* View, TeCltContentId PanelId, TeCltFocusId FocusId) override;

  // The tab of a view id; nullptr for a tab that is not made. Another id is a programming error
  // ("Software error.").
  TCltDockingTab* GetDockingTab(TeCltContentId ViewId);
  // Makes the tab's view the active view: the view when it became active, nullptr when it
  // already was or the tab does not exist.
  TCltView* ShowViewOf(TCltDockingTab* Tab);
  TCltView* ShowViewOf(TeCltContentId ViewId);
  TCltContent* GetActiveSummaryList() const;
  // The reading pane's content, which each message list makes its child.
  TCltPreview* GetActiveItemPreview() override;
  // True while CreateContents runs: the list made first must not refresh a pane not made yet.
  bool IsCreatingContents() override { return FCreatingContents; }
  TeCltContentType ActiveContentType() const { return FActiveContentType; }
  // The right-hand layout: the reading pane beside the list.
  bool GetIsRightAlign() const;
  bool HasContents() const { return FHasContents; }
  bool Terminating() const { return FTerminating; }

  // Tab and Ctrl+Tab, and Shift+Tab.
  void ShowNextTabStop(bool bCtrl);
  void ShowPrevTabStop();
  // The reading pane's content, or nullptr.
  TCltPreview* PreviewContent() const;

  // ---- Docking rules ----
  bool MayUndock(const TCltDockingControl* Control) const;
  // Floats the control at the mouse pointer (max(preferred width, 200) x max(preferred
  // height, 400)); false when it may not be undocked.
  bool Undock(TCltDockingControl* Control);

  // ---- The reading pane's position and the panes' sizes ----
  void PreviewPanePosition(TeCltPreviewRegion Region);
  void ListMaximize();
  void ListMaximizeOff();
  void ListMinimize();
  void ListRestore();
  void ListResizeByPercent(int32_t Percent);
  void ListSetWidthEx(int32_t Value, bool bRelative);
  void ListSetHeightEx(int32_t Value, bool bRelative);
  void PreviewMaximize();
  void PreviewMinimize();
  void PreviewPrevOff();
  void PreviewRestore();
  // The list's and reading pane's sizes along the splitter.
  int32_t ListExtent() const;
  int32_t PreviewExtent() const;

  // ---- Other ----
  // Whether every content agrees to close.
  bool CloseQuery();
  void FolderFilterChanged();
  void InvalidateContents();
  void StyleChange();
  // The current arrangement as one byte block (UIState "Docking", a ".cfg" file).
  std::vector<uint8_t> SaveLayout() const;
  // Applies an arrangement; false (nothing changed) when the bytes are not one.
  bool LoadLayout(const std::vector<uint8_t>& Bytes);

  // ---- Saved layouts ----
  // Marks the manager terminating and stores the arrangement in UIState "Docking".
  void Terminate();
  void ResetConfiguration();
  // File "" asks for one. A file that cannot be loaded is reported by name; the arrangement
  // stays and a catalog that was open is opened again. Answers whether a layout was loaded
  // (false for a cancelled pick or a refused file).
  bool LoadConfiguration(const std::string& FileName, bool bUpdateFolder);
  void SaveConfiguration();
  void DeleteConfiguration();

  QMainWindow* Form() const { return FForm; }
  QSplitter* CentralSplitter() const { return FSplitter; }
  TCltDockingTab* TabCorresp() const { return FTabCorresp.get(); }
  TCltDockingTab* TabSearch() const { return FTabSearch.get(); }
  TCltDockingTab* TabOutlook() const { return FTabOutlook.get(); }
  TCltDockingListPane* PaneList() const { return FPaneList.get(); }
  TCltDockingPreviewPane* PanePreview() const { return FPanePreview.get(); }
  TCltDockingSharedPane* PaneShared() const { return FPaneShared.get(); }
  // The tab container's current page (the tab in front of the tabbed pair).
  TCltDockingTab* ContainerCurrentTab() const;
  // Whether the tab lies in the tab container.
  bool InContainer(const TCltDockingTab* Tab) const;
  // The control that holds the widget, or nullptr.
  TCltDockingControl* ControlOf(const QWidget* Widget) const;
  // The manager's reaction to a change of the active control (also called by the focus and
  // tab-bar handlers).
  void DoActiveControlChange(TCltDockingControl* Control);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  explicit TCltDockingManager(QMainWindow* Form);
  ~TCltDockingManager() override;
  void Initialize(int32_t Strategy);
  void BuildConfiguration();
  void AfterConfiguration();
  void ApplyBuiltInProportions();
  void ResizeDefaultPaneHeight();
  void LoadDefaultFile();
  void DoTabChange(TCltDockingTab* Tab);
  void SetActiveContent(TCltDockingControl* Control);
  void SetFolderFilterCaption(TCltDockingControl* Control, bool bFloating);
  void MoveFocusTo(TCltDockingControl* Control);
  void OnFocusChanged(QWidget* Old, QWidget* Now);
  std::vector<TCltDockingControl*> Controls() const;
  std::vector<TCltDockingTab*> Tabs() const;
  void SetSizes(int32_t List, int32_t Preview);
  int32_t SplitterExtent() const;
  void RememberPreviewSize();

  QMainWindow* FForm;
  QPointer<QSplitter> FSplitter;
  std::unique_ptr<TCltDockingSharedPane> FPaneShared;
  std::unique_ptr<TCltDockingListPane> FPaneList;
  std::unique_ptr<TCltDockingPreviewPane> FPanePreview;
  std::unique_ptr<TCltDockingTab> FTabCorresp;
  std::unique_ptr<TCltDockingTab> FTabSearch;
  std::unique_ptr<TCltDockingTab> FTabOutlook;
  TCltDockingControl* FActiveControl = nullptr;
  TCltDockingControl* FPrevActiveControl = nullptr;
  TeCltContentId FActiveContentId = cltContentNoId;
  TeCltContentType FActiveContentType = cltContentNoType;
  TCltView* FActiveView = nullptr;
  int32_t FPreviewLastSize = 0;
  TCltDockingTab* FContainerCurrent = nullptr;
  enum TSettle : uint8_t { cltSettleNone, cltSettleBuiltIn, cltSettleRestored };
  void Settle(TSettle Kind);
  void ApplySettle();
  TSettle FSettle = cltSettleNone;
  std::vector<uint8_t> FSettleLayout;
  bool FSwitchingViews = false;
  bool FCreatingContents = false;
  bool FHasContents = false;
  bool FTerminating = false;
  bool FBuilding = false;
  bool FDestroying = false;
  QMetaObject::Connection FFocusConnection;
};

// The one manager, or nullptr.
extern TCltDockingManager* DockingManager;
