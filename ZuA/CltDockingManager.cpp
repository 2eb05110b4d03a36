/*
 * Arranges the main window: three docked view tabs beside a central splitter with the list and the
 * reading pane. A focus change, mouse press or tab click sets the active control and runs
 * DoActiveControlChange, which takes leave of the old control, enters the new one and switches the
 * view when it is a tab. Panes outlive their contents, which exist between CreateContents and
 * DestroyContents. Arrangements are byte blocks of Qt's saved states, applied again while the
 * window takes its size. The flags for building, creating, terminating and destroying suppress
 * activation while the window changes underneath.
 */
#include "ZuA/CltDockingManager.h"

#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumHook.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Lum/Ui/LumUi.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatIniFile.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUIState.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/Ui/CltContentWidget.h"
#include "ZuC/Ui/CltFolderView.h"

// Set by the constructor and cleared by the destructor, so it is null between two managers; code
// that keeps running across a reset must read it again.
TCltDockingManager* DockingManager = nullptr;
// Forces the built-in arrangement at the next CreateInstance and is cleared once an Initialize has
// succeeded.
bool TCltDockingManager::bRebuildConfig2Scratch = false;

namespace {

constexpr char rsSoftwareError[] = "Software error.";
constexpr char rsConfigFilter[] = "Configuration files (*.cfg)|*.cfg";
constexpr char rsDefaultLayoutFile[] = "DockingDefault.cfg";
constexpr char rsNoOverwriteDefault[] = "You can not overwrite the default configuration files.";
constexpr char rsAlreadyExists[] = "%s already exists, continue?";
constexpr char rsSureDelete[] = "Sure you want to delete layout %s?";
// A layout file that cannot be read leaves everything as it was, so the message says so
// instead of announcing the end of the program.
constexpr char rsCorruptLayout[] =
    "The layout file %s is corrupt or is no layout file; the current layout is kept.";
constexpr int32_t C_PreferredWidth = 400;
constexpr int32_t C_PreferredHeight = 200;

// The widget that holds a content: its preferred size is what the window's layout gives it
// first (the folder pane narrow, the list and reading pane wide).
class THolderWidget : public QFrame {
 public:
  THolderWidget(QSize Preferred, QWidget* Parent = nullptr) : QFrame(Parent), FPreferred(Preferred) {}
  QSize sizeHint() const override { return FPreferred; }

 private:
  QSize FPreferred;
};

// An unset hook gives an empty function, so each use fetches it with Get and tests it before the
// call.
TLumHook<std::function<bool()>> GFilterIsOn;
TLumHook<std::function<std::u16string(const std::u16string&)>> GFilterMark;
TLumHook<std::function<std::u16string(TeCltContentId)>> GViewCaption;
TLumHook<std::function<void(const std::string&)>> GBarSave;
TLumHook<std::function<void(const std::string&)>> GBarLoad;
TLumHook<std::function<void(bool)>> GEnableRibbon;

// The window's state block carries its tool bars too, but whether they show is the shell's
// (hidden under the ribbon, shown in the classic shell), not the arrangement's: an arrangement
// saved in the other shell must neither hide nor show them.
bool RestoreWindowState(QMainWindow* Form, const QByteArray& State) {
  std::vector<std::pair<QPointer<QToolBar>, bool>> Bars;
  // isHidden is recorded and not isVisible, because the latter is false for every bar while the
  // window itself is not shown.
  for (QToolBar* Bar : Form->findChildren<QToolBar*>()) Bars.emplace_back(Bar, Bar->isHidden());
  const bool bOk = Form->restoreState(State);
  // Runs also after a failed restore. The guarded pointer covers a bar that was deleted while the
  // state was applied.
  for (const auto& [Bar, bHidden] : Bars)
    if (Bar && Bar->isHidden() != bHidden) Bar->setHidden(bHidden);
  return bOk;
}

// Removes menu accelerators: "&Search" becomes "Search", a doubled "&&" becomes one "&", and a
// single "&" at the end is dropped.
std::u16string WithoutAmpersand(std::u16string Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == u'&') {
      if (I + 1 < Text.size() && Text[I + 1] == u'&') Out += Text[++I];
      continue;
    }
    Out += Text[I];
  }
  return Out;
}

QString ToQ(const std::u16string& Text) { return QString::fromStdU16String(Text); }

std::u16string ViewCaption(TeCltContentId Id) {
  // An installed hook replaces the built-in captions altogether, also when it returns an empty
  // text.
  if (auto Hook = GViewCaption.Get()) return Hook(Id);
  switch (Id) {
    case cltViewCorresp:
      return u"&Correspondents";
    case cltViewSearch:
      return u"&Search";
    case cltViewOutlook:
      return u"&Outlook";
    default:
      return u"";
  }
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  // A file that cannot be opened throws, while an empty one gives no bytes and is turned down
  // later by CltDecodeLayout.
  if (!In) throw ELumError(Format("Cannot read the layout file %s", {Path}));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  // Closed before the test, because closing flushes the buffer and a full disk may show up only
  // then.
  Out.close();
  if (!Out) throw ELumError(Format("Cannot write the layout file %s", {Path}));
}

std::string LayoutsFolder() { return Configuration ? Configuration->LayoutsPathNew().AsString() : std::string(); }

// An existing layout file of the layouts folder, chosen in the file-open dialog; none when
// cancelled.
std::optional<std::string> PickLayoutFile(const std::string& Title) {
  TLumOpenFileRequest Request;
  Request.Title = Title;
  Request.InitialDir = LayoutsFolder();
  Request.Filter = rsConfigFilter;
  Request.DefaultExt = "cfg";
  Request.Options = TLumOpenOptions{lumOpenFileMustExist, lumOpenHideReadOnly};
  return TLumDialogService::OpenFileDlg(Request);
}

// Written to the configuration at once, so the next layout dialog starts in the folder used last.
// Callers do this after the user has chosen a file.
void SetLayoutsFolder(const std::string& File) {
  if (!Configuration) return;
  Configuration->LayoutsPathNew().SetAsString(std::filesystem::path(File).parent_path().string());
  Configuration->Write();
}

std::string FileNameOnly(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

}  // namespace

// ---- docking controls ------------------------------------------------------------------------

TCltDockingControl::TCltDockingControl(TCltDockingManager& Manager, TeCltContentId Id, TeCltContentType Type,
                                       std::u16string Caption, std::string DockingKey, int32_t ImageIndex)
    : FManager(Manager),
      FContentId(Id),
      FContentType(Type),
      FCaption(Caption),
      FWideCaption(Caption),
      FWideName(WithoutAmpersand(Caption)),
      FDockingKey(std::move(DockingKey)),
      FImageIndex(ImageIndex) {}

TCltDockingControl::~TCltDockingControl() = default;

bool TCltDockingControl::IsHiddenOrMinimized() const {
  // A missing widget counts as hidden. A pane that the splitter has collapsed is not hidden in
  // Qt's sense, which is why a width or height of 0 is tested as well.
  QWidget* W = Widget();
  return !W || W->isHidden() || W->width() <= 0 || W->height() <= 0;
}

// Tells the content to finish but leaves it in place; freeing it is the separate step
// DestroyContent.
void TCltDockingControl::FinalizeContent() {
  if (FContent) FContent->Finalize();
}

void TCltDockingControl::DestroyContent() {
  FContent.reset();
  // A content whose widget outlived it (left to its Qt parent) goes now, so no freed view is
  // ever shown.
  if (FShown && FShown != FPlaceholder) delete FShown.data();
  FShown = nullptr;
  // With the content gone this brings up the empty placeholder, so the pane never points at a
  // freed widget.
  if (Holder()) ShowContentWidget();
}

void TCltDockingControl::AdoptContent(std::unique_ptr<TCltContent> Content) {
  FContent = std::move(Content);
  ShowContentWidget();
  // The content learns its parent window once its frame has its size (a tree restores its
  // scroll position then).
  TCltContent* Adopted = FContent.get();
  if (Adopted && Holder())
    QTimer::singleShot(0, Holder(), [this, Adopted] {
      // The captured pointer is first compared and used only if the pane still holds that content.
      // The holder is the timer's context, so the call is dropped if the holder goes first.
      if (FContent.get() == Adopted) Adopted->SetParent(&FAdapter);
    });
}

void TCltDockingControl::TControlAdapter::BringToFront() {
  // Raising acts on the outer widget, since that is what lies in a tab group. The other calls of
  // this adapter work on the holder inside it.
  if (QWidget* W = FOwner.Widget()) W->raise();
}
void TCltDockingControl::TControlAdapter::Repaint() {
  if (QWidget* W = FOwner.Holder()) W->update();
}
bool TCltDockingControl::TControlAdapter::CanFocus() const {
  QWidget* W = FOwner.Holder();
  return W && W->isEnabled() && W->isVisible();
}
void TCltDockingControl::TControlAdapter::SetFocus() {
  if (QWidget* W = FOwner.Holder()) W->setFocus();
}
uintptr_t TCltDockingControl::TControlAdapter::Handle() const {
  return reinterpret_cast<uintptr_t>(FOwner.Holder());
}
// window() is the main window for a docked pane but the dock itself for a floating tab, so the
// answer is about the window the user sees the pane in.
bool TCltDockingControl::TControlAdapter::FormIsActive() const {
  QWidget* W = FOwner.Holder();
  return W && W->window()->isActiveWindow();
}
bool TCltDockingControl::TControlAdapter::FormCanFocus() const {
  QWidget* W = FOwner.Holder();
  return W && W->window()->isVisible();
}
void TCltDockingControl::TControlAdapter::ActivateForm() {
  if (QWidget* W = FOwner.Holder()) W->window()->activateWindow();
}

void TCltDockingControl::Enter() {
  if (TCltContent* C = Content()) C->Enter();
}

bool TCltDockingControl::ExitQuery() {
  TCltContent* C = Content();
  // A control without content has no objection to being left.
  return !C || C->ExitQuery();
}

void TCltDockingControl::ExitCommit() {
  if (TCltContent* C = Content()) C->ExitCommit();
}

// Puts the right widget into the holder: the content's own when it has one, else a placeholder
// that is made once and reused. It can be called repeatedly, as an unchanged widget ends it early.
void TCltDockingControl::ShowContentWidget() {
  QWidget* Host = Holder();
  if (!Host) return;
  QWidget* W = nullptr;
  // The cast also accepts a null content and gives null, so "no content" and "content without a
  // widget" both lead to the placeholder.
  if (auto* Owner = dynamic_cast<ICltContentWidget*>(FContent.get())) W = Owner->ContentWidget();
  if (!W) {
    if (!FPlaceholder) {
      // Until a content has a widget the pane shows an empty area of the window's colour.
      FPlaceholder = new QWidget(Host);
      FPlaceholder->setObjectName("EmptyPane");
      FPlaceholder->setAutoFillBackground(true);
      FPlaceholder->setBackgroundRole(QPalette::Base);
      Host->layout()->addWidget(FPlaceholder);
    }
    W = FPlaceholder;
  }
  if (FShown == W) return;
  if (FShown) FShown->hide();
  if (W->parentWidget() != Host) {
    W->setParent(Host);
    Host->layout()->addWidget(W);
  }
  // Needed after setParent, because Qt hides a widget that is given a new parent.
  W->show();
  FShown = W;
}

// The wide caption keeps its ampersand, while the window title takes the text without it.
// ContainerCurrentTab later compares that title with the texts of the tab bar.
void TCltDockingControl::SetWideCaption(const std::u16string& Caption) {
  if (Caption == FWideCaption) return;
  FWideCaption = Caption;
  FWideName = WithoutAmpersand(Caption);
  if (QWidget* W = Widget()) W->setWindowTitle(ToQ(FWideName));
}

bool TCltDockingControl::Holds(const QWidget* Widget) const {
  QWidget* Mine = this->Widget();
  if (!Mine || !Widget) return false;
  // isAncestorOf does not cross window borders, so a dialog or popup opened from a pane does not
  // count as held by it.
  return Widget == Mine || Mine->isAncestorOf(Widget);
}

TCltDockingTab::TCltDockingTab(TCltDockingManager& Manager, TeCltContentId Id, std::u16string Caption,
                               std::string DockingKey, int32_t ImageIndex)
    : TCltDockingControl(Manager, Id, cltContentView, std::move(Caption), std::move(DockingKey), ImageIndex) {
  FDock = new QDockWidget(ToQ(FWideName), Manager.Form());
  // Qt's saveState and restoreState recognise a dock by its object name; another key here would
  // make stored arrangements lose this tab.
  FDock->setObjectName(QString::fromStdString(FDockingKey));
  // The tabbed pair stays together in the folder pane; only a tab outside it may float.
  FDock->setFeatures(Id == cltViewOutlook ? QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable
                                          : QDockWidget::NoDockWidgetFeatures);
  FHolder = new THolderWidget(QSize(250, C_PreferredHeight), FDock);
  auto* Layout = new QVBoxLayout(FHolder);
  Layout->setContentsMargins(0, 0, 0, 0);
  FHolder->resize(C_PreferredWidth, C_PreferredHeight);
  FDock->setWidget(FHolder);
  ShowContentWidget();
}

TCltDockingTab::~TCltDockingTab() {
  // The content goes while its holder still exists. Left to the base class, it would be freed
  // after the dock that contains its widget.
  FContent.reset();
  delete FDock.data();
}

QWidget* TCltDockingTab::Widget() const { return FDock; }
QWidget* TCltDockingTab::Holder() const { return FHolder; }

void TCltDockingTab::CreateContent() {
  // Contents are made only while the manager has them switched on, and once per tab, so repeated
  // calls are harmless.
  if (FManager.HasContents() && !FContent) AdoptContent(TCltView::CreateView(this));
}

TCltView* TCltDockingTab::GetView() {
  // Creates the view on first demand, so a tab that is never looked at costs nothing. The result
  // is null while the manager has no contents.
  CreateContent();
  return static_cast<TCltView*>(FContent.get());
}

bool TCltDockingTab::IsHiddenOrMinimized() const {
  if (!FDock || FDock->isHidden()) return true;
  // A size of 0 counts only for a visible dock, since a dock in a window not yet shown has no real
  // size to judge by.
  return FHolder && (FHolder->width() <= 0 || FHolder->height() <= 0) && FDock->isVisible();
}

bool TCltDockingTab::IsFloating() const { return FDock && FDock->isFloating(); }

TCltDockingPane::TCltDockingPane(TCltDockingManager& Manager, TeCltContentId Id, TeCltContentType Type,
                                 std::u16string Caption, std::string DockingKey)
    : TCltDockingControl(Manager, Id, Type, std::move(Caption), std::move(DockingKey), -1) {
  auto* Frame = new THolderWidget(QSize(C_PreferredWidth, 300));
  Frame->setObjectName(QString::fromStdString(FDockingKey));
  auto* Layout = new QVBoxLayout(Frame);
  Layout->setContentsMargins(0, 0, 0, 0);
  // Has to be set before ShowContentWidget, which returns at once without a holder. The frame has
  // no parent yet; the manager's constructor puts it into the splitter.
  FFrame = Frame;
  ShowContentWidget();
}

TCltDockingPane::~TCltDockingPane() {
  // Freed ahead of the frame for the same reason as in a tab: its widget may be a child of that
  // frame.
  FContent.reset();
  delete FFrame.data();
}

void TCltDockingPane::Initialize() { SetWideCaption(u""); }

void TCltDockingPane::FinalizeContent() {
  // Clears the caption first, so a finished content leaves no title behind.
  Initialize();
  TCltDockingControl::FinalizeContent();
}

TCltDockingSharedPane::TCltDockingSharedPane(TCltDockingManager& Manager)
    : TCltDockingControl(Manager, cltPaneShared, cltContentView, u"Shared", C_GuidShared, -1) {
  SetWideCaption(u"");
}

// This pane stands for the tab group and owns no content; it passes on the content of the tab it
// has adopted.
TCltContent* TCltDockingSharedPane::Content() const { return FAdopted ? FAdopted->Content() : nullptr; }

void TCltDockingSharedPane::AdoptTab(TCltDockingTab* Tab) {
  FAdopted = Tab;
  // The caption is a copy, so it has to be taken over again whenever the tab's caption changes, as
  // FolderFilterChanged does.
  SetWideCaption(Tab ? Tab->WideCaption() : std::u16string());
}

void TCltDockingSharedPane::DestroyContent() {
  // Just forgets the tab. The content belongs to the tab, which frees it itself.
  FAdopted = nullptr;
  FActiveControl = nullptr;
}

bool TCltDockingSharedPane::IsHiddenOrMinimized() const { return !FAdopted || FAdopted->IsHiddenOrMinimized(); }

TCltDockingListPane::TCltDockingListPane(TCltDockingManager& Manager)
    : TCltDockingPane(Manager, cltPaneList, cltContentList, u"List", C_GuidList) {
  Initialize();
}

void TCltDockingListPane::CreateContent() {
  if (FManager.HasContents() && !FContent) AdoptContent(TCltList::CreateList(this));
}

TCltDockingPreviewPane::TCltDockingPreviewPane(TCltDockingManager& Manager)
    : TCltDockingPane(Manager, cltPanePreview, cltContentPreview, u"Preview", C_GuidPreview) {
  Initialize();
}

void TCltDockingPreviewPane::CreateContent() {
  if (FManager.HasContents() && !FContent) AdoptContent(TCltPreview::CreatePreview(this));
}

// ---- style -----------------------------------------------------------------------------------

TCltDockingStyle TCltDockingStyle::FromConfiguration() {
  TCltDockingStyle S;
  S.CaptionStart = GetColor(zuColorHeaderGradientStart);
  S.CaptionEnd = GetColor(zuColorHeaderGradientEnd);
  S.CaptionFont = GetColor(zuColorHeaderFont);
  S.TabPane = GetColor(zuColorTabPane);
  S.TabText = GetColor(zuColorTabText);
  // The setting answers within its range; the square is still taken of a bounded value so
  // that no size can overflow it.
  const int32_t Size = std::clamp(Configuration ? Configuration->KepPaneFontDef().AsInteger() : 8,
                                  C_ZuPaneFontSizeMin, C_ZuPaneFontSizeMax);
  S.CaptionFontSize = Size + 1;
  // Grows with the square of the size, in whole numbers: 8 gives 64 / 8 = 8 and 10 gives 100 / 8 =
  // 12.
  S.TabFontHeight = Size * Size / 8;
  return S;
}

std::string TCltDockingStyle::StyleSheet() const {
  auto Name = [](uint32_t Color) {
    const QColor C = ZuColorToQColor(Color);
    // A colour that does not convert is replaced by a palette name, so the sheet stays valid and
    // the title is still drawn.
    return C.isValid() ? C.name().toStdString() : std::string("palette(button)");
  };
  // The last rule sets the weight back to normal for the dock's child widgets, so the bold type is
  // meant for the title and not for the contents.
  return "QDockWidget { font-weight: bold; font-size: " + std::to_string(CaptionFontSize) + "pt; color: " +
         Name(CaptionFont) + "; }\nQDockWidget::title { text-align: left; padding: 3px 4px; "
         "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 " +
         Name(CaptionStart) + ", stop:1 " + Name(CaptionEnd) + "); }\nQDockWidget > QWidget { font-weight: normal; }";
}

// ---- the manager: creation -------------------------------------------------------------------

void TCltDockingManager::SetFolderFilterHooks(std::function<bool()> IsOn,
                                              std::function<std::u16string(const std::u16string&)> AppendMark) {
  GFilterIsOn.Set(std::move(IsOn));
  GFilterMark.Set(std::move(AppendMark));
}
void TCltDockingManager::SetViewCaptionHook(std::function<std::u16string(TeCltContentId)> Caption) {
  GViewCaption.Set(std::move(Caption));
}
void TCltDockingManager::SetBarHooks(std::function<void(const std::string&)> Save,
                                     std::function<void(const std::string&)> Load) {
  GBarSave.Set(std::move(Save));
  GBarLoad.Set(std::move(Load));
}
void TCltDockingManager::SetEnableRibbonHook(std::function<void(bool)> Enable) {
  GEnableRibbon.Set(std::move(Enable));
}
void TCltDockingManager::ResetRegistrations() {
  GFilterIsOn.Reset();
  GFilterMark.Reset();
  GViewCaption.Reset();
  GBarSave.Reset();
  GBarLoad.Reset();
  GEnableRibbon.Reset();
}

void TCltDockingManager::CreateInstance(QMainWindow* Form, bool bRebuildConfigScratch, bool bResetToDefaultConfig) {
  // A second call is a no-op while a manager exists; to get another arrangement the old one must
  // go through FreeInstance first.
  if (DockingManager) return;
  // A rebuild from scratch wins over the default file, and that over the saved arrangement.
  int32_t Strategy = (bRebuildConfigScratch || bRebuildConfig2Scratch) ? cltLayoutBuiltIn
                     : bResetToDefaultConfig                           ? cltLayoutDefaultFile
                                                                       : cltLayoutSaved;
  // Tries one strategy after the other with a fresh manager each time. The increment at the end
  // relies on the constants being numbered in the order saved, default file, built-in.
  for (;;) {
    auto* Manager = new TCltDockingManager(Form);
    try {
      Manager->Initialize(Strategy);
      // Reached only when Initialize did not throw, so a failed attempt keeps the request for a
      // rebuild, and the catalog does not learn of a half-made manager.
      bRebuildConfig2Scratch = false;
      TCltCatalog::SetViews(Manager);
      return;
    } catch (...) {
      // Kept for later use, because the inner try blocks end the handling of their own rethrown
      // copies.
      std::exception_ptr Error = std::current_exception();
      bool bSilent = false;
      try {
        throw;
      } catch (const EAbort&) {
        // EAbort is how Initialize reports that no arrangement was saved yet. That is no error, so
        // the next strategy follows without a log entry.
        bSilent = true;
      } catch (...) {
      }
      if (!bSilent && Strategy != cltLayoutBuiltIn) {
        TLumExceptionHandler::Instance().LogText(Format("Create DockingManager failed. Strategy = %d", {Strategy}));
        try {
          // Thrown again so that HandleException runs with this error as the current exception.
          std::rethrow_exception(Error);
        } catch (...) {
          TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
        }
      }
      // The destructor clears the globals and empties the window, which leaves the next attempt a
      // clean start.
      delete Manager;
      // After the built-in arrangement there is nothing left to try, so the caller gets the error.
      if (Strategy == cltLayoutBuiltIn) std::rethrow_exception(Error);
      ++Strategy;
    }
  }
}

void TCltDockingManager::FreeInstance() { delete DockingManager; }

// The form is also the QObject parent, so a manager that nobody freed goes with the window.
TCltDockingManager::TCltDockingManager(QMainWindow* Form) : QObject(Form), FForm(Form) {
  FForm->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
  // The tab strip of the tabbed pair sits above it.
  FForm->setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
  FSplitter = new QSplitter(Qt::Horizontal);
  FSplitter->setObjectName("CentralSplitter");
  // Minimising sets one side to 0, and the splitter accepts that only for collapsible children.
  FSplitter->setChildrenCollapsible(true);
  FPaneShared = std::make_unique<TCltDockingSharedPane>(*this);
  FPaneList = std::make_unique<TCltDockingListPane>(*this);
  FPanePreview = std::make_unique<TCltDockingPreviewPane>(*this);
  // The order matters: ListExtent reads size 0 and PreviewExtent reads size 1 of this splitter.
  FSplitter->addWidget(FPaneList->Widget());
  FSplitter->addWidget(FPanePreview->Widget());
  FForm->setCentralWidget(FSplitter);
  FTabCorresp = std::make_unique<TCltDockingTab>(*this, cltViewCorresp, ViewCaption(cltViewCorresp), C_GuidCorresp, 34);
  FTabSearch = std::make_unique<TCltDockingTab>(*this, cltViewSearch, ViewCaption(cltViewSearch), C_GuidSearch, 40);
  FTabOutlook = std::make_unique<TCltDockingTab>(*this, cltViewOutlook, ViewCaption(cltViewOutlook), C_GuidOutlook, 41);
  DockingManager = this;
  TCltContent::SetDockingManager(this);
  if (qApp) {
    FFocusConnection = connect(qApp, &QApplication::focusChanged, this,
                               [this](QWidget* Old, QWidget* Now) { OnFocusChanged(Old, Now); });
    // The filter sees the events of every object in the application's main thread, so the work in
    // eventFilter has to stay small.
    qApp->installEventFilter(this);
  }
  // A click on a tab of the tabbed pair brings its view to the front.
  connect(FForm, &QMainWindow::tabifiedDockWidgetActivated, this, [this](QDockWidget* Dock) {
    for (TCltDockingTab* Tab : Tabs())
      if (Tab->Dock() == Dock) {
        // Noted before the activation, because ContainerCurrentTab falls back on it while the tab
        // bar gives no answer.
        FContainerCurrent = Tab;
        FActiveControl = Tab;
        DoActiveControlChange(Tab);
      }
  });
  for (TCltDockingTab* Tab : Tabs())
    connect(Tab->Dock(), &QDockWidget::topLevelChanged, this, [this, Tab](bool bFloating) {
      // Docks can change state while they are taken apart, and captions must not be touched then.
      if (FTerminating || FDestroying) return;
      SetFolderFilterCaption(Tab, bFloating);
    });
}

TCltDockingManager::~TCltDockingManager() {
  // Set first, so focus and dock signals raised during the teardown are ignored.
  FDestroying = true;
  if (FHasContents) DestroyContents();
  if (qApp) qApp->removeEventFilter(this);
  disconnect(FFocusConnection);
  // Tested, because the global may belong to another manager by now and must then be left alone.
  if (DockingManager == this) {
    DockingManager = nullptr;
    TCltCatalog::SetViews(nullptr);
  }
  if (TCltContent::DockingManager() == this) TCltContent::SetDockingManager(nullptr);
  FTabCorresp.reset();
  FTabSearch.reset();
  FTabOutlook.reset();
  // The panes' frames belong to the splitter: they go with it.
  if (FSplitter) {
    // Takes both frames out of the splitter, so deleting the splitter does not delete them and the
    // pane resets below can free them.
    FPaneList->Widget()->setParent(nullptr);
    FPanePreview->Widget()->setParent(nullptr);
    if (FForm->centralWidget() == FSplitter) delete FForm->takeCentralWidget();
  }
  FPaneList.reset();
  FPanePreview.reset();
  FPaneShared.reset();
}

void TCltDockingManager::Initialize(int32_t Strategy) {
  StyleChange();
  FTabCorresp->Initialize();
  FTabSearch->Initialize();
  FTabOutlook->Initialize();
  switch (Strategy) {
    case cltLayoutSaved: {
      const std::vector<uint8_t> Saved = TZuUIState::Instance().GetDockingConfig();
      // Ends this strategy quietly; CreateInstance goes on to the default file.
      if (Saved.empty()) throw EAbort("");
      // Every dock is placed first, so the restored state works on a complete window and not on
      // loose docks.
      BuildConfiguration();
      if (!LoadLayout(Saved)) throw ELumError("The saved docking layout cannot be read");
      AfterConfiguration();
      break;
    }
    case cltLayoutDefaultFile:
      LoadDefaultFile();
      break;
    case cltLayoutBuiltIn:
      BuildConfiguration();
      break;
    default:
      throw ELumException(rsSoftwareError);
  }
}

void TCltDockingManager::LoadDefaultFile() {
  const std::string File = (std::filesystem::path(LayoutsFolder()) / rsDefaultLayoutFile).string();
  // Read before anything is built, so a missing file throws while the window is still untouched.
  const std::vector<uint8_t> Bytes = ReadFileBytes(File);
  BuildConfiguration();
  if (!LoadLayout(Bytes)) throw ELumError(Format(rsCorruptLayout, {File}));
  ResizeDefaultPaneHeight();
  AfterConfiguration();
}

void TCltDockingManager::BuildConfiguration() {
  // While this is set, DoActiveControlChange returns at once; docks being added, tabbed and raised
  // would otherwise switch views.
  FBuilding = true;
  try {
    for (TCltDockingTab* Tab : Tabs()) {
      Tab->Dock()->setFloating(false);
      // All three docks go below each other at first. Taking Search out and tabbing it with
      // Correspondents then leaves the pair above Outlook.
      FForm->addDockWidget(Qt::LeftDockWidgetArea, Tab->Dock(), Qt::Vertical);
    }
    // The Outlook tab below the pair; the pair tabbed with Correspondents in front.
    FForm->removeDockWidget(FTabSearch->Dock());
    FForm->tabifyDockWidget(FTabCorresp->Dock(), FTabSearch->Dock());
    // removeDockWidget hides the dock it takes out, so the docks have to be shown again.
    for (TCltDockingTab* Tab : Tabs()) Tab->Dock()->show();
    FTabCorresp->Dock()->raise();
    FContainerCurrent = FTabCorresp.get();
    FSplitter->setOrientation(Qt::Horizontal);
    // The proportions need the window's size, which a window not yet shown does not have.
    Settle(cltSettleBuiltIn);
    FPaneList->Widget()->show();
    FPanePreview->Widget()->show();
  } catch (...) {
    FBuilding = false;
    throw;
  }
  FBuilding = false;
  // Comes after the flag is cleared. It checks the result and sets the captions.
  AfterConfiguration();
}

void TCltDockingManager::ApplyBuiltInProportions() {
  const QSize Area = FForm->size();
  // The folder pane a quarter of the width, its two parts half of the height each; the list
  // and the reading pane share the rest.
  FForm->resizeDocks({FTabCorresp->Dock()}, {std::max(250, Area.width() / 4)}, Qt::Horizontal);
  // With a window 1200 wide the folder pane gets 300 and the splitter 450 and 450. At 800 the
  // minimum of 250 applies and 550 is split into 275 and 275.
  FForm->resizeDocks({FTabCorresp->Dock(), FTabOutlook->Dock()}, {Area.height() / 2, Area.height() / 2},
                     Qt::Vertical);
  const int32_t Width = std::max(2, Area.width() - std::max(250, Area.width() / 4));
  // The second part is the remainder and not another half, so an odd width loses no pixel.
  FSplitter->setSizes({Width / 2, Width - Width / 2});
}

void TCltDockingManager::AfterConfiguration() {
  // At least one tab of the group must be docked, visible and tabbed with another. During start-up
  // the exception makes CreateInstance try the next strategy.
  if (!InContainer(FTabCorresp.get()) && !InContainer(FTabSearch.get()))
    throw ELumException("Assertion failure: the layout has no tab container");
  FolderFilterChanged();
}

void TCltDockingManager::ResizeDefaultPaneHeight() {
  // The folder pane's two parts share its height equally.
  std::vector<QDockWidget*> Docks;
  QList<int> Heights;
  int32_t Total = 0;
  for (TCltDockingTab* Tab : {FTabCorresp.get(), FTabOutlook.get()}) {
    // A floating or hidden dock takes no part of the folder pane's height.
    if (Tab->Dock()->isFloating() || Tab->Dock()->isHidden()) continue;
    Docks.push_back(Tab->Dock());
    Total += Tab->Dock()->height();
  }
  // With fewer than two parts there is nothing to even out. Otherwise 800 and 200 become 500 each.
  if (Docks.size() < 2 || Total <= 0) return;
  const int32_t Half = int32_t(std::nearbyint(Total * 0.5));
  FForm->resizeDocks(QList<QDockWidget*>(Docks.begin(), Docks.end()), {Half, Half}, Qt::Vertical);
}

// ---- contents --------------------------------------------------------------------------------

void TCltDockingManager::CreateContents() {
  // Must be set before the calls below, because each CreateContent does nothing while it is false.
  FHasContents = true;
  // Holds back activation until the list and the reading pane exist; a focus change in between
  // would otherwise enter a half-filled window.
  FCreatingContents = true;
  try {
    FPanePreview->CreateContent();
    FPaneList->CreateContent();
    // Tabs of the group are left out. Their views are made when first shown or asked for, so one
    // that stays behind costs nothing yet.
    for (TCltDockingTab* Tab : Tabs())
      if (!Tab->Dock()->isHidden() && !InContainer(Tab)) Tab->CreateContent();
    FCreatingContents = false;
    // The Outlook tab is shown first and the group's front tab second, so the latter ends up as
    // the active view.
    if (!FTabOutlook->Dock()->isHidden() && !InContainer(FTabOutlook.get())) ShowViewOf(FTabOutlook.get());
    if (TCltDockingTab* Current = ContainerCurrentTab()) ShowViewOf(Current);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    QCoreApplication::processEvents();
    FCreatingContents = false;
    // The manager is made again from the saved arrangement once this call has unwound; the
    // open that asked for the contents ends quietly.
    QMainWindow* Form = FForm;
    // The form is the timer's context and the only capture, since the manager whose method this is
    // gets deleted inside the call.
    QTimer::singleShot(0, Form, [Form] {
      FreeInstance();
      CreateInstance(Form, false, false);
    });
    throw EAbort("");
  }
}

void TCltDockingManager::FinalizeContents() {
  // Frees nothing; the contents stay in their panes until DestroyContents, which has to follow and
  // not precede this call.
  for (TCltDockingTab* Tab : Tabs()) Tab->FinalizeContent();
  FPaneList->FinalizeContent();
  FPanePreview->FinalizeContent();
}

void TCltDockingManager::DestroyContents() {
  // Cleared first, so a request for a view during the teardown cannot create a new one.
  FHasContents = false;
  // The freed views are never asked to show again: the active view and control are forgotten
  // before anything else can look at them.
  FActiveView = nullptr;
  FActiveControl = nullptr;
  FPrevActiveControl = nullptr;
  // The shared pane goes first, as it borrows the content of a tab that is freed on the next line.
  FPaneShared->DestroyContent();
  for (TCltDockingTab* Tab : Tabs()) Tab->DestroyContent();
  FPaneList->DestroyContent();
  FPanePreview->DestroyContent();
  FPanePreview->Initialize();
  FActiveContentId = cltContentNoId;
  FActiveContentType = cltContentNoType;
}

// ---- lookups ---------------------------------------------------------------------------------

std::vector<TCltDockingTab*> TCltDockingManager::Tabs() const {
  return {FTabCorresp.get(), FTabSearch.get(), FTabOutlook.get()};
}

// The shared pane's content is also that of its adopted tab, so a loop over the controls meets it
// twice unless it skips the pane, as CloseQuery does.
std::vector<TCltDockingControl*> TCltDockingManager::Controls() const {
  return {FPaneShared.get(), FPaneList.get(), FPanePreview.get(),
          FTabCorresp.get(), FTabSearch.get(), FTabOutlook.get()};
}

TCltContent* TCltDockingManager::GetActiveContent() {
  return FActiveControl ? FActiveControl->Content() : nullptr;
}

TCltContent* TCltDockingManager::GetActiveSummaryList() const { return FPaneList->Content(); }
TCltPreview* TCltDockingManager::GetActiveItemPreview() {
  return dynamic_cast<TCltPreview*>(FPanePreview->Content());
}

// Three outcomes: a tab, null for a known view that has none here, and an exception for an id that
// is no view, such as cltPaneList. FindDockingTab turns the last into null.
TCltDockingTab* TCltDockingManager::GetDockingTab(TeCltContentId ViewId) {
  switch (ViewId) {
    case cltViewCorresp:
      return FTabCorresp.get();
    case cltViewSearch:
      return FTabSearch.get();
    case cltViewOutlook:
      return FTabOutlook.get();
    case cltViewHot:
    case cltViewBulk:
    case cltViewDate:
    case cltViewCategory:
    case cltViewAttach:
    case cltViewStatus:
      return nullptr;
    default:
      throw ELumException(Format("Assertion failure: %s (CltDockingManager)", {rsSoftwareError}));
  }
}

namespace {

// The tab of a view id, none also for an id that has no tab at all: the callers that ask by any
// id take the look-up's software error for "no such tab".
TCltDockingTab* FindDockingTab(TCltDockingManager& Manager, TeCltContentId ViewId) {
  try {
    return Manager.GetDockingTab(ViewId);
  } catch (const ELumException&) {
    return nullptr;
  }
}

}  // namespace

// Not a mere look-up: it creates the view when contents exist and the tab has none yet.
TCltView* TCltDockingManager::GetView(TeCltContentId ViewId) {
  TCltDockingTab* Tab = FindDockingTab(*this, ViewId);
  return Tab ? Tab->GetView() : nullptr;
}

bool TCltDockingManager::GetDockingTabName(TeCltContentId ViewId, std::u16string& Name) {
  TCltDockingTab* Tab = FindDockingTab(*this, ViewId);
  if (!Tab) return false;
  Name = Tab->Name();
  return true;
}

void TCltDockingManager::ActivateView(TeCltContentId ViewId) {
  TCltDockingTab* Tab = FindDockingTab(*this, ViewId);
  if (!Tab) return;
  // ShowViewOf also gives null when the view is already the active one. If the list has the focus
  // in that case, the view's tab still has to become the active control.
  if (!ShowViewOf(Tab) && FActiveControl != Tab) {
    FActiveControl = Tab;
    DoActiveControlChange(Tab);
  }
}

bool TCltDockingManager::IsPreviewVisible() { return !FPanePreview->IsHiddenOrMinimized(); }

bool TCltDockingManager::GetIsRightAlign() const { return FSplitter->orientation() == Qt::Horizontal; }

bool TCltDockingManager::InContainer(const TCltDockingTab* Tab) const {
  if (!Tab || !Tab->Dock() || Tab->Dock()->isFloating() || Tab->Dock()->isHidden()) return false;
  // Membership is not stored but asked of Qt: the dock must be tabbed with at least one other.
  // Docked alone, floating or hidden, a tab is outside.
  return !FForm->tabifiedDockWidgets(Tab->Dock()).isEmpty();
}

TCltDockingTab* TCltDockingManager::ContainerCurrentTab() const {
  std::vector<TCltDockingTab*> Members;
  for (TCltDockingTab* Tab : Tabs())
    if (InContainer(Tab)) Members.push_back(Tab);
  if (Members.empty()) return nullptr;
  // The tab bar of the pair says which one is in front.
  for (QTabBar* Bar : FForm->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
    if (Bar->currentIndex() < 0) continue;
    // The bar gives no dock, only a text, so tabs are recognised by their window title.
    const QString Current = Bar->tabText(Bar->currentIndex());
    for (TCltDockingTab* Tab : Members)
      if (Tab->Dock()->windowTitle() == Current) {
        // The bar must also carry the title of another member. A bar that matches by one text
        // alone is not taken for the group's.
        bool bPair = false;
        for (int I = 0; I < Bar->count(); ++I)
          for (TCltDockingTab* Other : Members) bPair |= Other != Tab && Other->Dock()->windowTitle() == Bar->tabText(I);
        if (bPair) return Tab;
      }
  }
  // Before the window has laid out its tab bar: the one last brought to the front.
  for (TCltDockingTab* Tab : Members)
    if (Tab == FContainerCurrent) return Tab;
  // Reached when neither the bar nor the last raised tab gives an answer; the order of Tabs
  // decides then.
  return Members.front();
}

TCltDockingControl* TCltDockingManager::ControlOf(const QWidget* Widget) const {
  for (TCltDockingControl* Control : Controls())
    if (Control->Holds(Widget)) return Control;
  return nullptr;
}

// ---- activation and view switching -----------------------------------------------------------

void TCltDockingManager::SetActiveContent(TCltDockingControl* Control) {
  FActiveContentId = Control ? Control->ContentId() : cltContentNoId;
  FActiveContentType = Control ? Control->ContentType() : cltContentNoType;
}

void TCltDockingManager::DoActiveControlChange(TCltDockingControl* Control) {
  // Nothing is recorded in these states, so the previous control stays as it was and the next real
  // change still takes leave of it.
  if (FTerminating || FCreatingContents || FBuilding || FDestroying) return;
  if (Control != FPrevActiveControl && FPrevActiveControl) {
    // A refusal skips the commit but does not stop the change: the new control is entered either
    // way.
    if (FPrevActiveControl->ExitQuery()) FPrevActiveControl->ExitCommit();
  }
  // Stored before the new control is entered, so a nested change started by Enter compares with
  // this control and not with the one just left.
  FPrevActiveControl = Control;
  SetActiveContent(Control);
  if (!Control) return;
  if (Control == FPaneList.get() || Control == FPanePreview.get()) {
    Control->Enter();
  } else if (Control == FPaneShared.get()) {
    // The shared pane has no view of its own, so the group's front tab is entered in its place.
    if (TCltDockingTab* Tab = ContainerCurrentTab()) {
      DoTabChange(Tab);
      Tab->Enter();
    }
  } else if (auto* Tab = dynamic_cast<TCltDockingTab*>(Control)) {
    // Keeps the shared pane's caption and content in step with the tab now in use.
    if (InContainer(Tab)) FPaneShared->AdoptTab(Tab);
    DoTabChange(Tab);
    Tab->Enter();
  }
}

void TCltDockingManager::DoTabChange(TCltDockingTab* Tab) {
  TLumBusyCursor Busy;
  // The place being left is recorded first, folder and then history, while its view is still the
  // active one. A change within the same tab records nothing.
  if (FActiveView && FActiveView->DockingControl() != Tab) {
    if (TCltFolder* Folder = FActiveView->GetFocusedFolder()) Folder->GetNavigateState().RememberFolder(FActiveView);
    TCltNavigate::Instance().PushState(FActiveView);
  }
  TCltView* View = Tab->GetView();
  // No view means the contents are switched off; the same view means only the focus has moved.
  if (!View || View == FActiveView) return;
  FSwitchingViews = true;
  try {
    View->Activate();
    // Set after Activate has succeeded, so a view that fails to activate leaves the former one in
    // charge. RestoreFocus already needs the new value.
    FActiveView = View;
    View->RestoreFocus();
  } catch (...) {
    FSwitchingViews = false;
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    return;
  }
  FSwitchingViews = false;
}

TCltView* TCltDockingManager::ShowViewOf(TeCltContentId ViewId) {
  return ShowViewOf(FindDockingTab(*this, ViewId));
}

TCltView* TCltDockingManager::ShowViewOf(TCltDockingTab* Tab) {
  if (!Tab) return nullptr;
  TCltView* View = Tab->GetView();
  // Null here means "nothing was switched", not necessarily an error, and ActivateView relies on
  // that.
  if (!View || View == FActiveView) return nullptr;
  TLumBusyCursor Busy;
  if (Tab->Dock()->isHidden()) Tab->Dock()->show();
  Tab->Dock()->raise();
  // Only a tab of the group may count as its front tab; the Outlook tab standing alone leaves the
  // note untouched.
  if (InContainer(Tab)) FContainerCurrent = Tab;
  FActiveControl = Tab;
  DoActiveControlChange(Tab);
  // The activation can be suppressed by a flag or fail inside DoTabChange, so success is read from
  // the result before the content is refreshed.
  if (FActiveView != View) return nullptr;
  View->RefreshContent(cltDelayedRefresh);
  return View;
}

void TCltDockingManager::OnFocusChanged(QWidget*, QWidget* Now) {
  // Now is null when the focus leaves the application. The active control is kept, so it is still
  // right on return.
  if (!Now || FTerminating || FDestroying) return;
  TCltDockingControl* Control = ControlOf(Now);
  if (!Control) return;
  Control->FActiveControl = Now;
  TCltContent* Content = Control->Content();
  // Without a content to classify the widget, any focus inside the pane counts as entering it.
  if (!Content) {
    if (FActiveControl != Control) {
      FActiveControl = Control;
      DoActiveControlChange(Control);
    }
    return;
  }
  // The content decides how much a focused widget means: a tab control activates the pane, a
  // loosely coupled one only changes the active content id and type, and an uncoupled one changes
  // nothing.
  switch (Content->GetControlType(reinterpret_cast<uintptr_t>(Now))) {
    case cltTabControl:
      if (FActiveControl != Control) {
        FActiveControl = Control;
        DoActiveControlChange(Control);
      } else {
        // The pane is active already, but a loosely coupled control elsewhere may have changed the
        // id and type meanwhile, so they are set back.
        SetActiveContent(Control);
      }
      break;
    case cltLooselyCoupledControl:
      SetActiveContent(Control);
      break;
    case cltUncoupledControl:
      break;
  }
}

bool TCltDockingManager::eventFilter(QObject* Watched, QEvent* Event) {
  // A new arrangement keeps its proportions while the window takes its first size (a restored
  // or maximised placement); the user's first press ends that.
  if (Watched == FForm && FSettle != cltSettleNone && (Event->type() == QEvent::Show || Event->type() == QEvent::Resize))
    QTimer::singleShot(0, this, [this] { ApplySettle(); });
  if (Event->type() == QEvent::MouseButtonPress) FSettle = cltSettleNone;
  // A press inside a content's client area makes its control the active one.
  if (Event->type() == QEvent::MouseButtonPress && Watched->isWidgetType() && !FTerminating && !FDestroying) {
    // The cast is covered by the isWidgetType test in the condition above.
    if (TCltDockingControl* Control = ControlOf(static_cast<QWidget*>(Watched))) {
      TCltContent* Content = Control->Content();
      // With a content the press must hit its client area; an empty pane is activated by any
      // press.
      if ((!Content || Content->IsClientAreaHit()) && FActiveControl != Control) {
        Control->FActiveControl = nullptr;
        FActiveControl = Control;
        DoActiveControlChange(Control);
      }
    }
  }
  // The press is not consumed, so the widget under the mouse still receives it.
  return QObject::eventFilter(Watched, Event);
}

// ---- focus cycling ---------------------------------------------------------------------------

void TCltDockingManager::MoveFocusTo(TCltDockingControl* Control) {
  // Null is accepted, because the tab-stop methods pass the active view's tab, which is missing
  // when no view is active.
  if (!Control) return;
  TCltContent* Content = Control->Content();
  if (FActiveControl != Control) {
    FActiveControl = Control;
    DoActiveControlChange(Control);
  }
  if (Content) Content->SetFocus(cltFocusDefault);
  // The list is brought up to date at once when the keyboard reaches it.
  if (Control == FPaneList.get() && Content) Content->RefreshContent(cltImmediateRefresh);
}

TCltPreview* TCltDockingManager::PreviewContent() const {
  return FPanePreview ? dynamic_cast<TCltPreview*>(FPanePreview->Content()) : nullptr;
}

void TCltDockingManager::ShowNextTabStop(bool bCtrl) {
  TCltDockingControl* ViewControl = FActiveView ? static_cast<TCltDockingControl*>(
                                                      dynamic_cast<TCltDockingTab*>(FActiveView->DockingControl()))
                                                : nullptr;
  // Ctrl goes straight to the list from any place.
  if (bCtrl) {
    MoveFocusTo(FPaneList.get());
    return;
  }
  // The stops form a ring: view, list, reading pane and back to the view. Where the user stands is
  // read from the active content type and not from the focused widget.
  switch (FActiveContentType) {
    case cltContentView:
      // From the find field the first step goes to the view itself, and the next one on to the
      // list.
      if (FActiveView && FActiveView->GetFocusId() == cltFocusViewFind)
        MoveFocusTo(ViewControl);
      else
        MoveFocusTo(FPaneList.get());
      break;
    case cltContentList:
      // A collapsed or hidden reading pane is left out of the ring.
      MoveFocusTo(FPanePreview->IsHiddenOrMinimized() ? ViewControl : FPanePreview.get());
      break;
    case cltContentList2:
      MoveFocusTo(FPaneList.get());
      break;
    case cltContentPreview: {
      // The pane's note editor and header are stops of their own before the view.
      TCltPreview* Preview = PreviewContent();
      if (Preview && Preview->CanFocusNoteEditor() && !Preview->IsNoteEditorFocused())
        Preview->FocusNoteEditor();
      else if (Preview && Preview->IsHeaderFocused())
        MoveFocusTo(FPanePreview.get());
      else
        MoveFocusTo(ViewControl);
      break;
    }
    default:
      break;
  }
}

void TCltDockingManager::ShowPrevTabStop() {
  TCltDockingControl* ViewControl = FActiveView ? static_cast<TCltDockingControl*>(
                                                      dynamic_cast<TCltDockingTab*>(FActiveView->DockingControl()))
                                                : nullptr;
  TCltPreview* Preview = PreviewContent();
  // The same ring backwards: from the view to the reading pane, or to the list when the pane is
  // hidden, and from the list to the view.
  switch (FActiveContentType) {
    case cltContentView:
      if (FPanePreview->IsHiddenOrMinimized())
        MoveFocusTo(FPaneList.get());
      else if (!Preview || !Preview->CanFocusNoteEditor() || Preview->IsNoteEditorFocused())
        MoveFocusTo(FPanePreview.get());
      else
        Preview->FocusNoteEditor();  // the pane's last stop, coming from the view
      break;
    case cltContentList:
    case cltContentList2:
      MoveFocusTo(ViewControl);
      break;
    case cltContentPreview:
      // From the note editor back to the pane's body, from the body on to the list.
      MoveFocusTo(Preview && Preview->IsNoteEditorFocused() ? static_cast<TCltDockingControl*>(FPanePreview.get())
                                                            : FPaneList.get());
      break;
    default:
      break;
  }
}

// ---- docking rules ---------------------------------------------------------------------------

bool TCltDockingManager::MayUndock(const TCltDockingControl* Control) const {
  // While the program builds or closes the window, its own dock changes must not be held up by the
  // user's rules.
  if (FTerminating || FBuilding) return true;
  if (!Control || Control == FPaneShared.get() || Control == FPaneList.get() || Control == FPanePreview.get())
    return false;
  auto* Tab = dynamic_cast<const TCltDockingTab*>(Control);
  if (!Tab) return true;
  if (InContainer(Tab)) {
    // A tab leaves the container only while two others stay in it.
    const int32_t Members = int32_t(FForm->tabifiedDockWidgets(Tab->Dock()).size()) + 1;
    return Members > 2;
  }
  return true;
}

bool TCltDockingManager::Undock(TCltDockingControl* Control) {
  auto* Tab = dynamic_cast<TCltDockingTab*>(Control);
  if (!Tab || !MayUndock(Control)) return false;
  QDockWidget* Dock = Tab->Dock();
  // The tabs of the pair are created without the floatable feature, so it is added before the dock
  // is detached.
  Dock->setFeatures(Dock->features() | QDockWidget::DockWidgetFloatable);
  Dock->setFloating(true);
  // Works out as 400 by 400: the preferred width exceeds its minimum of 200, and the preferred
  // height of 200 is raised to 400.
  Dock->resize(std::max(C_PreferredWidth, 200), std::max(C_PreferredHeight, 400));
  Dock->move(QCursor::pos());
  SetFolderFilterCaption(Tab, true);
  return true;
}

void TCltDockingManager::SetFolderFilterCaption(TCltDockingControl* Control, bool bFloating) {
  auto IsOn = GFilterIsOn.Get();
  // Starts from the plain caption each time, so the mark does not pile up and disappears when the
  // tab is docked or the filter is switched off.
  std::u16string Caption = Control->Caption();
  if (bFloating && IsOn && IsOn()) {
    if (auto Mark = GFilterMark.Get()) Caption = Mark(Caption);
  }
  Control->SetWideCaption(Caption);
  if (QWidget* W = Control->Widget()) W->update();
}

void TCltDockingManager::FolderFilterChanged() {
  for (TCltDockingTab* Tab : Tabs()) SetFolderFilterCaption(Tab, Tab->IsFloating());
  // Adopting the same tab again copies its new caption into the shared pane.
  if (TCltDockingTab* Adopted = FPaneShared->AdoptedTab()) FPaneShared->AdoptTab(Adopted);
}

void TCltDockingManager::InvalidateContents() {
  for (TCltDockingControl* Control : Controls())
    if (TCltContent* Content = Control->Content()) Content->Invalidate();
}

void TCltDockingManager::InvalidateFolderTrees() {
  // Uses Content and not GetView, so a refresh does not create views that were never shown.
  for (TCltDockingTab* Tab : Tabs())
    if (auto* View = dynamic_cast<TCltFolderView*>(Tab->Content())) View->InvalidateTree();
}

void TCltDockingManager::PostRestoreFocus(TCltView* View, TeCltContentId PanelId, TeCltFocusId FocusId) {
  TCltDockingControl* Tab = View ? dynamic_cast<TCltDockingControl*>(View->DockingControl()) : nullptr;
  if (!Tab) return;
  // Put off until the pending events are handled. The manager is the context, so the call is
  // dropped if it is freed before.
  QTimer::singleShot(0, this, [this, Tab, View, PanelId, FocusId] {
    // The view may have gone with a catalog close meanwhile. A view the user has left since is
    // not given the focus back: that would switch back to it, and two restores in flight for
    // different views (a tab click whose focus change lands in another view) would take turns
    // switching for ever, each switch posting the next.
    if (!FHasContents || Tab->Content() != View || View != FActiveView) return;
    TCltNavigate::Instance().RestoreFocus(View, PanelId, FocusId);
  });
}

void TCltDockingManager::StyleChange() {
  // The colours and sizes are read anew on each call, so calling this after a change of settings
  // is enough to apply them.
  const TCltDockingStyle Style = TCltDockingStyle::FromConfiguration();
  const QString Sheet = QString::fromStdString(Style.StyleSheet());
  for (TCltDockingTab* Tab : Tabs()) Tab->Dock()->setStyleSheet(Sheet);
}

bool TCltDockingManager::CloseQuery() {
  for (TCltDockingControl* Control : Controls()) {
    if (Control == FPaneShared.get()) continue;  // its content is a tab's, asked there
    // Asks without committing anything, and the first refusal ends the loop, so contents later in
    // the order are not asked.
    if (Control->Content() && !Control->ExitQuery()) return false;
  }
  return true;
}

// ---- the reading pane's position and the sizes -------------------------------------------------

int32_t TCltDockingManager::SplitterExtent() const {
  const QList<int> Sizes = FSplitter->sizes();
  int32_t Total = 0;
  for (int S : Sizes) Total += S;
  // The sum of the two sizes leaves out the handle. Before the first layout it is 0, and the
  // splitter's own width or height is used.
  if (Total > 0) return Total;
  return FSplitter->orientation() == Qt::Horizontal ? FSplitter->width() : FSplitter->height();
}

int32_t TCltDockingManager::ListExtent() const { return FSplitter->sizes().value(0); }
int32_t TCltDockingManager::PreviewExtent() const { return FSplitter->sizes().value(1); }

void TCltDockingManager::SetSizes(int32_t List, int32_t Preview) {
  FSplitter->setSizes({std::max(0, List), std::max(0, Preview)});
}

void TCltDockingManager::RememberPreviewSize() {
  // A collapsed pane does not overwrite the last useful size, so minimising twice still restores
  // the size from before the first time.
  if (PreviewExtent() > 0) FPreviewLastSize = PreviewExtent();
  if (GetIsRightAlign())
    FPanePreview->FLastWidth = PreviewExtent();
  else
    FPanePreview->FLastHeight = PreviewExtent();
}

void TCltDockingManager::PreviewPanePosition(TeCltPreviewRegion Region) {
  const Qt::Orientation Wanted = Region == cltPreviewRight ? Qt::Horizontal : Qt::Vertical;
  if (FSplitter->orientation() == Wanted) {
    if (PreviewExtent() <= 0) PreviewRestore();
    return;
  }
  // Measured before the turn, because afterwards the sizes refer to the other direction.
  const int32_t Remembered = PreviewExtent();
  FBuilding = true;
  FSplitter->setOrientation(Wanted);
  FBuilding = false;
  const int32_t Total = SplitterExtent();
  // A remembered 300 in a new extent of 900 gives 600 and 300. A pane of 20 pixels or less, or one
  // that does not fit, gives two halves.
  if (Remembered > 20 && Remembered < Total) SetSizes(Total - Remembered, Remembered);
  else SetSizes(Total / 2, Total - Total / 2);
}

void TCltDockingManager::ListMaximize() {
  // Already maximised, so there is no size worth remembering.
  if (PreviewExtent() == 0) return;
  RememberPreviewSize();
  SetSizes(SplitterExtent(), 0);
}

void TCltDockingManager::ListMaximizeOff() {
  // Collapses the pane as ListMaximize does, but does not record its size.
  if (PreviewExtent() != 0) SetSizes(SplitterExtent(), 0);
}

void TCltDockingManager::ListMinimize() {
  // The list is at 0 and the pane has the room, so nothing is left to do.
  if (ListExtent() == 0 && PreviewExtent() > 0) return;
  const int32_t Total = SplitterExtent();
  // Beside the reading pane the list keeps a narrow column; above it, none.
  const int32_t List = GetIsRightAlign() ? std::min<int32_t>(100, Total) : 0;
  SetSizes(List, Total - List);
}

void TCltDockingManager::ListRestore() {
  const int32_t Total = SplitterExtent();
  int32_t List = ListExtent();
  int32_t Preview = PreviewExtent();
  // A list of less than 20 pixels is reset to half: 900 gives 450 and 450. A list of 600 keeps its
  // 600.
  if (List < 20) List = Total / 2;
  if (Preview <= 0) Preview = Total - List;
  SetSizes(List, Total - List);
}

void TCltDockingManager::ListResizeByPercent(int32_t Percent) {
  const int32_t Screen = GetIsRightAlign() ? FSplitter->width() : FSplitter->height();
  // The percentage counts for the list, so enlarging the reading pane passes a negative one: -10
  // of 900 takes 90 pixels from the list.
  const int32_t Delta = Screen * Percent / 100;
  if (GetIsRightAlign())
    ListSetWidthEx(Delta, true);
  else
    ListSetHeightEx(Delta, true);
}

void TCltDockingManager::ListSetWidthEx(int32_t Value, bool bRelative) {
  if (bRelative) Value += ListExtent();
  const int32_t Total = SplitterExtent();
  // The upper limit leaves the reading pane 300 pixels, and the minimum of 100 is applied after it
  // and therefore wins. An extent of 900 allows 100 to 600; one of 350 has the limit 50 and ends
  // at 100.
  const int32_t Limit = Total - 300;
  if (Value >= Limit) Value = Limit;
  if (Value <= 100) Value = 100;
  if (Value != ListExtent()) SetSizes(Value, Total - Value);
}

void TCltDockingManager::ListSetHeightEx(int32_t Value, bool bRelative) {
  if (bRelative) Value += ListExtent();
  const int32_t Total = SplitterExtent();
  // Above the pane there is no minimum height. A value at or beyond either end becomes a full
  // minimise or maximise, and the latter also remembers the pane's size.
  if (Value <= 0) {
    ListMinimize();
  } else if (Value >= Total - FSplitter->handleWidth()) {
    ListMaximize();
  } else {
    SetSizes(Value, Total - Value);
  }
}

void TCltDockingManager::PreviewMaximize() {
  RememberPreviewSize();
  SetSizes(0, SplitterExtent());
}

void TCltDockingManager::PreviewMinimize() {
  RememberPreviewSize();
  SetSizes(SplitterExtent(), 0);
}

void TCltDockingManager::PreviewPrevOff() {
  RememberPreviewSize();
  // This may give the pane a size or turn the splitter, so setting it to 0 has to come last.
  PreviewPanePosition(cltPreviewBottom);
  SetSizes(SplitterExtent(), 0);
}

void TCltDockingManager::PreviewRestore() {
  const int32_t Total = SplitterExtent();
  if (PreviewExtent() >= 20 && ListExtent() >= 20) return;
  // With 300 remembered and an extent of 900 the result is 600 and 300. A remembered size under 20
  // or not below the extent falls back to half.
  int32_t Preview = FPreviewLastSize >= 20 && FPreviewLastSize < Total ? FPreviewLastSize : Total / 2;
  SetSizes(Total - Preview, Preview);
}

// ---- arrangements ----------------------------------------------------------------------------

std::vector<uint8_t> TCltDockingManager::SaveLayout() const {
  TrCltLayoutBlock Block;
  const QByteArray Window = FForm->saveState();
  const QByteArray Splitter = FSplitter->saveState();
  Block.WindowState.assign(Window.begin(), Window.end());
  Block.SplitterState.assign(Splitter.begin(), Splitter.end());
  return CltEncodeLayout(Block);
}

bool TCltDockingManager::LoadLayout(const std::vector<uint8_t>& Bytes) {
  const std::optional<TrCltLayoutBlock> Block = CltDecodeLayout(Bytes);
  // A block that does not decode is turned down before the window has been touched.
  if (!Block) return false;
  const QByteArray Window(reinterpret_cast<const char*>(Block->WindowState.data()), qsizetype(Block->WindowState.size()));
  const QByteArray Splitter(reinterpret_cast<const char*>(Block->SplitterState.data()),
                            qsizetype(Block->SplitterState.size()));
  FBuilding = true;
  // Kept for going back: if the splitter refuses its part after the window has taken the other,
  // the window must not stay half changed.
  const QByteArray Before = FForm->saveState();
  bool bOk = RestoreWindowState(FForm, Window);
  if (bOk && !Splitter.isEmpty() && !FSplitter->restoreState(Splitter)) {
    RestoreWindowState(FForm, Before);
    bOk = false;
  }
  FBuilding = false;
  if (bOk) {
    // The whole block is kept, because ApplySettle decodes and applies it again when the window
    // changes its size.
    FSettleLayout = Bytes;
    Settle(cltSettleRestored);
  }
  return bOk;
}

void TCltDockingManager::Settle(TSettle Kind) {
  FSettle = Kind;
  // A visible window gets its sizes at once. The timer then repeats the step after pending layout
  // events, and it is the first useful attempt for a window not yet shown.
  if (FForm->isVisible()) ApplySettle();
  QTimer::singleShot(0, this, [this] { ApplySettle(); });
}

void TCltDockingManager::ApplySettle() {
  // FSettle is not cleared here, so each later show or resize applies the arrangement again until
  // a mouse press ends it.
  if (FSettle == cltSettleBuiltIn) {
    ApplyBuiltInProportions();
  } else if (FSettle == cltSettleRestored) {
    // A window that was not at its final size when the arrangement was applied gives the
    // change to the central area; applying it again at the new size puts every pane back.
    const std::optional<TrCltLayoutBlock> Block = CltDecodeLayout(FSettleLayout);
    if (!Block) return;
    FBuilding = true;
    RestoreWindowState(FForm, QByteArray(reinterpret_cast<const char*>(Block->WindowState.data()),
                                         qsizetype(Block->WindowState.size())));
    if (!Block->SplitterState.empty())
      FSplitter->restoreState(QByteArray(reinterpret_cast<const char*>(Block->SplitterState.data()),
                                         qsizetype(Block->SplitterState.size())));
    FBuilding = false;
  }
}

void TCltDockingManager::Terminate() {
  // Set before the layout is saved, so focus changes during the shut-down no longer switch views.
  FTerminating = true;
  try {
    TZuUIState::Instance().SetDockingConfig(SaveLayout());
  } catch (...) {
    // A failed save is only logged; it must not keep the program from closing.
    TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
  }
}

void TCltDockingManager::ResetConfiguration() {
  // Copied, because FreeInstance below deletes this object. After that call only locals and the
  // global may be used.
  QMainWindow* Form = FForm;
  // A manager made again has no contents: the open catalog's views are made for it as the
  // catalog's open made them for the old one, else the window stays empty until a restart.
  const bool bHadContents = FHasContents;
  // Captures the flag by value and goes through the global, so it stays valid once the old manager
  // is gone. The HasContents test keeps contents from being made twice.
  auto RemakeContents = [bHadContents] {
    if (bHadContents && DockingManager && !DockingManager->HasContents())
      DockingManager->CreateContents();
  };
  try {
    const std::filesystem::path Program = TPlatFolders::ProgramFolder();
    const std::filesystem::path InLayouts = Program / "Layouts" / rsDefaultLayoutFile;
    const std::filesystem::path InProgram = Program / rsDefaultLayoutFile;
    // The Layouts folder wins over the program folder. With a file in neither, the manager is made
    // again and reads the default layout of the configured folder.
    if (std::filesystem::exists(InLayouts)) {
      LoadConfiguration(InLayouts.string(), false);
    } else if (std::filesystem::exists(InProgram)) {
      LoadConfiguration(InProgram.string(), false);
    } else {
      // The contents are told to finish first, because the destructor only destroys them.
      if (bHadContents) FinalizeContents();
      FreeInstance();
      CreateInstance(Form, false, true);
      RemakeContents();
    }
  } catch (...) {
    // Asks for the built-in arrangement, which needs no file.
    CreateInstance(Form, true, true);
    RemakeContents();
  }
}

bool TCltDockingManager::LoadConfiguration(const std::string& FileName, bool bUpdateFolder) {
  std::string File = FileName;
  // An empty name means that the user is to choose; cancelling there returns false before anything
  // has changed.
  if (File.empty()) {
    std::optional<std::string> Chosen = PickLayoutFile("");
    if (!Chosen) return false;
    File = *Chosen;
  }
  if (bUpdateFolder) SetLayoutsFolder(File);

  // The file is read and checked before the catalog closes: a file that is no layout costs
  // nothing but its message.
  std::vector<uint8_t> Bytes;
  try {
    Bytes = ReadFileBytes(File);
  } catch (const std::exception&) {
    // No bytes are no valid block, so an unreadable file and a corrupt one share the message
    // below.
    Bytes.clear();
  }
  if (!CltDecodeLayout(Bytes)) {
    TLumDialogService::MessageDlg(Format(rsCorruptLayout, {File}), mtError, TMsgDlgButtons{mbOK});
    return false;
  }

  std::string Reopen;
  if (Catalog && Catalog->OpenState() == zuCatalogOpen) {
    // The name is taken before Close, so the same catalog can be opened again at the end.
    Reopen = Catalog->CatalogName();
    Catalog->Close(cltCloseCatalog);
  }
  const bool bLoaded = LoadLayout(Bytes);
  if (!bLoaded) TLumDialogService::MessageDlg(Format(rsCorruptLayout, {File}), mtError, TMsgDlgButtons{mbOK});
  const std::string Bar = CltCompanionBar(File);
  const bool bHasBar = std::filesystem::exists(Bar);
  try {
    if (bLoaded && bHasBar)
      if (auto Load = GBarLoad.Get()) Load(Bar);
    // The ribbon is set from the configuration after the bars are loaded, so the setting has the
    // last word. Without a configuration it is switched on.
    if (auto Enable = GEnableRibbon.Get())
      Enable(Configuration ? Configuration->UseRibbonGUI().AsBoolean() : true);
    AfterConfiguration();
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone);
  }
  // Done also when the layout was refused, so a failed import does not leave the user without the
  // catalog.
  if (!Reopen.empty() && Catalog) {
    try {
      Catalog->Open(Reopen, cltOpenExistingCatalog);
    } catch (const EAbort&) {
    }
  }
  // The columns have to wait for the reopened catalog: closing it can take the list content away,
  // and the header state lives in that content.
  if (!bLoaded || !bHasBar) return bLoaded;
  auto* Header = dynamic_cast<ICltColumnHeaderState*>(FPaneList->Content());
  if (!Header) return true;
  try {
    const std::vector<uint8_t> Columns = CltReadColumns(TPlatIniFile(Bar));
    // The list is told to take over the header only when the bytes were present and accepted.
    if (!Columns.empty() && Header->LoadColumnHeader(Columns)) Header->ColumnHeaderLoaded();
  } catch (...) {
    // The header stays as it was.
  }
  return true;
}

void TCltDockingManager::SaveConfiguration() {
  TLumOpenFileRequest Request;
  Request.InitialDir = LayoutsFolder();
  Request.Filter = rsConfigFilter;
  Request.DefaultExt = "cfg";
  std::optional<std::string> Chosen = TLumDialogService::SaveFileDlg(Request);
  if (!Chosen) return;
  const std::string File = *Chosen;
  // Checked by name in any folder, and before the overwrite question, so agreeing to overwrite
  // cannot get past it.
  if (CltIsDefaultLayoutName(File)) {
    TLumDialogService::MessageDlg(rsNoOverwriteDefault, mtWarning, TMsgDlgButtons{mbOK});
    return;
  }
  if (std::filesystem::exists(File) &&
      TLumDialogService::MessageDlg(Format(rsAlreadyExists, {FileNameOnly(File)}), mtWarning,
                                    TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return;
  SetLayoutsFolder(File);
  // Throws when the file cannot be written, before the old companion file has been removed.
  WriteFileBytes(File, SaveLayout());
  const std::string Bar = CltCompanionBar(File);
  std::error_code Ec;
  // An old companion goes first, so none of its sections survive in the new one. The error code is
  // ignored, as there is often no such file.
  std::filesystem::remove(Bar, Ec);
  TPlatIniFile BarFile(Bar);
  if (auto Save = GBarSave.Get()) Save(Bar);
  std::vector<uint8_t> Header;
  if (auto* State = dynamic_cast<ICltColumnHeaderState*>(FPaneList->Content())) Header = State->SaveColumnHeader();
  // Without a header state this writes one empty key, which CltReadColumns reads back as no
  // columns.
  CltWriteColumns(BarFile, Header);
}

void TCltDockingManager::DeleteConfiguration() {
  std::optional<std::string> Chosen = PickLayoutFile("Delete");
  if (!Chosen) return;
  const std::string File = *Chosen;
  // No, Cancel and a closed dialog all keep the file; only Yes goes on.
  if (TLumDialogService::MessageDlg(Format(rsSureDelete, {FileNameOnly(File)}), mtConfirmation,
                                    TMsgDlgButtons{mbYes, mbNo, mbCancel}) != mrYes)
    return;
  SetLayoutsFolder(File);
  std::error_code Ec;
  // The second remove overwrites this result, so a missing companion stays silent and only a
  // failure with the layout file itself is reported.
  std::filesystem::remove(CltCompanionBar(File), Ec);
  std::filesystem::remove(File, Ec);
  if (Ec) TLumDialogService::MessageDlg(Format("Cannot delete %s: %s", {File, Ec.message()}), mtError,
                                        TMsgDlgButtons{mbOK});
}
