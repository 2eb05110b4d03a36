/*
 * Turns the application's key events into focus moves and button clicks in the ribbon. eventFilter
 * claims a key at its ShortcutOverride, so that it comes back as a key press, which HandleKey then
 * hands to the handler for the File page, the tabs or the buttons, going by where the focus is.
 * Each handler asks afresh which controls can be worked and moves with FocusControl. FKeyMode
 * together with the real focus decides whose keys they are. FReturnFocus holds the pane's control
 * from entry until Leave gives the focus back.
 */
#include "ZuA/ActRibbonKeys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

#include "ZuA/ActMenus.h"

namespace {

// Qt's name for the button a tool bar shows when its items do not all fit.
constexpr const char* C_RibbonKeysOverflowButton = "qt_toolbar_ext_button";

// Used both when a key is claimed and when it is handled. A key added here is taken from the
// program's shortcuts while the ribbon is active, so a handler must know it too.
bool RibbonKeysIsNavigationKey(int Key) {
  switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
      return true;
    default:
      return false;
  }
}

// Keys of the numeric pad carry KeypadModifier. Left in, it would make the pad's Enter or arrows
// fail the "no modifier but Shift" test in HandleKey.
Qt::KeyboardModifiers RibbonKeysModifiers(const QKeyEvent* Key) {
  return Key->modifiers() & ~Qt::KeypadModifier;
}

// The tool bar's controls that can be worked now, in order, with its overflow button last.
void RibbonKeysAddBarControls(QToolBar* Bar, std::vector<QWidget*>& Out) {
  // Both tests are needed: when a bar is too narrow, an action stays visible while its widget is
  // hidden behind the overflow button.
  for (QAction* A : Bar->actions()) {
    if (A->isSeparator() || !A->isVisible()) continue;
    QWidget* W = Bar->widgetForAction(A);
    if (W && W->isVisible() && W->isEnabled()) Out.push_back(W);
  }
  // The overflow button belongs to no action, so the loop above cannot find it. Direct children
  // only, so that a bar nested in this one does not lend its button.
  if (auto* More = Bar->findChild<QToolButton*>(C_RibbonKeysOverflowButton, Qt::FindDirectChildrenOnly);
      More && More->isVisible() && More->isEnabled())
    Out.push_back(More);
}

// The index of the control that is W or holds it (an editable box's line edit), or -1.
int RibbonKeysIndexOf(const std::vector<QWidget*>& Controls, const QWidget* W) {
  for (size_t I = 0; I < Controls.size(); ++I)
    if (Controls[I] == W || Controls[I]->isAncestorOf(W)) return int(I);
  return -1;
}

}  // namespace

// The ribbon has to be built by now: the tab bar is connected here once, and without it a tab
// change made later would not move the mark.
TActRibbonKeys::TActRibbonKeys(TActMenus& Menus, QMainWindow* Form) : QObject(&Menus), FMenus(Menus), FForm(Form) {
  if (QTabWidget* Tabs = FMenus.Ribbon())
    connect(Tabs->tabBar(), &QTabBar::currentChanged, this, [this](int) { MarkCurrentTab(); });
  if (qApp) {
    qApp->installEventFilter(this);
    // The keyboard's turn in the ribbon ends when the focus goes elsewhere (a click in a pane).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
      // Now is null when the application loses the focus, which ends the keyboard's turn as well.
      if (!Now || !InRibbon(Now)) FKeyMode = false;
      MarkCurrentTab();
    });
  }
}

TActRibbonKeys::~TActRibbonKeys() {
  if (qApp) qApp->removeEventFilter(this);
}

// An open menu or a modal dialog counts as "not shown", which is what leaves their keys to them.
// The handlers rely on this test having passed when they use Ribbon() without a null check.
bool TActRibbonKeys::RibbonShown() const {
  QWidget* Area = FMenus.RibbonArea();
  return FMenus.RibbonEnabled() && Area && Area->isVisible() && FMenus.Ribbon() && FMenus.RibbonStack() &&
         !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
}

bool TActRibbonKeys::ForThisWindow(QObject* Watched) const {
  auto* W = qobject_cast<QWidget*>(Watched);
  return W && FForm && W->window() == FForm;
}

bool TActRibbonKeys::InRibbon(const QWidget* W) const {
  QWidget* Area = FMenus.RibbonArea();
  return W && Area && (W == Area || Area->isAncestorOf(W));
}

// Page 1 of the stack is the File page; FilePageColumns reads the same index.
bool TActRibbonKeys::FilePageShown() const {
  QStackedWidget* Stack = FMenus.RibbonStack();
  return Stack && Stack->isVisible() && Stack->currentIndex() == 1;
}

// Focus alone is not enough: a box in the ribbon that was clicked with the mouse has the focus but
// keeps its own keys, since the click cleared FKeyMode.
bool TActRibbonKeys::Active() const { return FKeyMode && InRibbon(QApplication::focusWidget()); }

QWidget* TActRibbonKeys::ApplicationButton() const {
  QWidget* Area = FMenus.RibbonArea();
  return Area ? Area->findChild<QToolButton*>("ApplicationButton") : nullptr;
}

// A focus already in the ribbon is not stored. Going from a list to the tabs and then to the File
// page therefore still returns to the list.
void TActRibbonKeys::RememberReturnFocus() {
  QWidget* Focus = QApplication::focusWidget();
  if (!Focus) Focus = FForm ? FForm->focusWidget() : nullptr;
  if (Focus && !InRibbon(Focus) && Focus->window() == FForm) FReturnFocus = Focus;
}

// setFocus works whatever the widget's focus policy, so buttons that refuse clicks and Tab can
// still be reached. On first entry focusChanged fires while FKeyMode is still false and marks
// nothing, hence the second marking after the flag is set.
void TActRibbonKeys::FocusControl(QWidget* W) {
  if (!W) return;
  // A tab-key reason: the style then draws the focus frame, as for a control reached by Tab.
  W->setFocus(Qt::TabFocusReason);
  FKeyMode = true;
  MarkCurrentTab();
}

void TActRibbonKeys::MarkCurrentTab() {
  QTabBar* Bar = FMenus.Ribbon() ? FMenus.Ribbon()->tabBar() : nullptr;
  if (!Bar) return;
  // The style draws no focus frame on a tab: the keyboard's tab shows in the highlight colour.
  const bool bMark = FKeyMode && QApplication::focusWidget() == Bar;
  const QColor Mark = Bar->palette().color(QPalette::Highlight);
  for (int I = 0; I < Bar->count(); ++I) {
    // An invalid colour gives the tab back its normal text colour.
    const QColor Want = bMark && I == Bar->currentIndex() ? Mark : QColor();
    if (Bar->tabTextColor(I) != Want) Bar->setTabTextColor(I, Want);
  }
}

bool TActRibbonKeys::EnterTabs() {
  if (!RibbonShown()) return false;
  // Remembered before the page is switched, because hiding the focused control moves the focus.
  RememberReturnFocus();
  if (FilePageShown()) FMenus.ShowBackstage(false);
  FocusControl(FMenus.Ribbon()->tabBar());
  return true;
}

bool TActRibbonKeys::OpenFilePage() {
  if (!RibbonShown()) return false;
  if (!FMenus.UsesBackstage()) {
    // The style with the classic application menu: the menu has its own keys.
    QWidget* Button = ApplicationButton();
    if (QMenu* Menu = FMenus.AppMenu())
      Menu->popup(Button ? Button->mapToGlobal(QPoint(0, Button->height())) : FForm->mapToGlobal(QPoint(0, 0)));
    // True even if there is no menu to open: the key is used up either way.
    return true;
  }
  RememberReturnFocus();
  FMenus.ShowBackstage(true);
  // Read after the page is shown, since hidden controls are left out. With nothing to focus the
  // page stays open, and HandleKey still closes it on Escape.
  const auto Columns = FilePageColumns();
  if (Columns.empty() || Columns.front().empty()) return true;
  // The first command, past the page's Back button.
  QWidget* First = Columns.front().front();
  for (QWidget* W : Columns.front())
    if (auto* B = qobject_cast<QToolButton*>(W); B && B->defaultAction() &&
                                                 B->defaultAction()->objectName() != "BackstageBack") {
      First = W;
      break;
    }
  FocusControl(First);
  return true;
}

// The order matters. The page's state is read first, FKeyMode drops before the focus moves so that
// the focusChanged handler clears the tab's mark, and the page is hidden last, when the focus has
// already left it.
void TActRibbonKeys::Leave() {
  const bool bFilePage = FilePageShown();
  FKeyMode = false;
  QPointer<QWidget> Back = FReturnFocus;
  FReturnFocus = nullptr;
  // The remembered control may have been deleted (the QPointer is then null), hidden or disabled
  // meanwhile; the window itself takes the focus then, if it was still in the ribbon.
  if (Back && Back->isVisible() && Back->isEnabled() && Back->window() == FForm)
    Back->setFocus(Qt::OtherFocusReason);
  else if (InRibbon(QApplication::focusWidget()) && FForm)
    FForm->setFocus(Qt::OtherFocusReason);
  if (bFilePage) FMenus.ShowBackstage(false);
}

// Built anew for each key, because commands are enabled and hidden as the program's state changes.
// Pointers from it should not be kept past the key.
std::vector<QWidget*> TActRibbonKeys::PageControls() const {
  std::vector<QWidget*> Controls;
  QWidget* Page = FMenus.Ribbon() ? FMenus.Ribbon()->currentWidget() : nullptr;
  if (!Page) return Controls;
  for (QToolBar* Bar : Page->findChildren<QToolBar*>()) RibbonKeysAddBarControls(Bar, Controls);
  return Controls;
}

// Empty columns are dropped, so each returned column has a front() that callers may use, but a
// column's index does not tell which one it is: without page commands the catalog commands become
// column 0.
std::vector<std::vector<QWidget*>> TActRibbonKeys::FilePageColumns() const {
  std::vector<std::vector<QWidget*>> Columns;
  QWidget* Page = FMenus.RibbonStack() ? FMenus.RibbonStack()->widget(1) : nullptr;
  if (!Page) return Columns;
  if (auto* Menu = Page->findChild<QToolBar*>("BackstageMenu")) {
    Columns.emplace_back();
    RibbonKeysAddBarControls(Menu, Columns.back());
  }
  if (auto* Tabs = Page->findChild<QTabWidget*>("BackstageTabs"); Tabs && Tabs->currentWidget()) {
    std::vector<QWidget*> Commands;
    for (QToolBar* Bar : Tabs->currentWidget()->findChildren<QToolBar*>()) RibbonKeysAddBarControls(Bar, Commands);
    if (!Commands.empty()) Columns.push_back(std::move(Commands));
    // The whole list is one control, a column of one row, and it counts only when it has entries
    // and lies on the current backstage tab.
    QListWidget* Recent = FMenus.BackstageRecent();
    if (Recent && Recent->isVisible() && Recent->count() > 0 && Tabs->currentWidget()->isAncestorOf(Recent))
      Columns.push_back({Recent});
  }
  Columns.erase(std::remove_if(Columns.begin(), Columns.end(), [](const auto& C) { return C.empty(); }),
                Columns.end());
  return Columns;
}

// With bMenuOnly (Down) a button without a menu does nothing. A split button, whose popup mode is
// not InstantPopup, opens its menu on Down but runs its command on Return.
void TActRibbonKeys::Press(QWidget* W, bool bMenuOnly) {
  auto* Button = qobject_cast<QToolButton*>(W);
  if (!Button || !Button->isEnabled()) return;
  const bool bHasMenu = Button->menu() || (Button->defaultAction() && Button->defaultAction()->menu());
  if (bHasMenu && (bMenuOnly || Button->popupMode() == QToolButton::InstantPopup)) {
    // The menu takes the keys while it is open and gives the focus back to the button.
    Button->showMenu();
    return;
  }
  if (bMenuOnly) return;
  // No Leave here: the overflow button only reveals more of the bar, so the keyboard stays in the
  // ribbon.
  if (Button->objectName() == C_RibbonKeysOverflowButton) {
    Button->click();
    return;
  }
  // The focus goes back first: a dialog the command opens returns it there, and the command
  // acts on the pane the user was in.
  Leave();
  // Leave may have hidden the File page this button is on; click() needs the button enabled, not
  // visible.
  Button->click();
}

bool TActRibbonKeys::HandleTabsKey(int Key) {
  QTabBar* Bar = FMenus.Ribbon()->tabBar();
  auto Usable = [Bar](int I) { return Bar->isTabEnabled(I) && Bar->isTabVisible(I); };
  // Finds the next usable tab from From, not counting From itself, or -1. With tab 1 disabled,
  // Left from tab 2 gives 0, and Left from 0 gives -1. Home starts at -1 and End at count(), so
  // that the first and last tabs are tried too.
  auto Step = [&](int From, int By) {
    for (int I = From + By; I >= 0 && I < Bar->count(); I += By)
      if (Usable(I)) return I;
    return -1;
  };
  switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Backtab: {
      const int I = Step(Bar->currentIndex(), -1);
      if (I >= 0)
        Bar->setCurrentIndex(I);
      else
        FocusControl(ApplicationButton());
      return true;
    }
    case Qt::Key_Right:
    case Qt::Key_Tab: {
      const int I = Step(Bar->currentIndex(), 1);
      // Unlike the buttons, the tabs do not wrap: on the last one the key is used up and nothing
      // moves.
      if (I >= 0) Bar->setCurrentIndex(I);
      return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
      const int I = Key == Qt::Key_Home ? Step(-1, 1) : Step(Bar->count(), -1);
      if (I >= 0) Bar->setCurrentIndex(I);
      return true;
    }
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
      const auto Controls = PageControls();
      // A page with no usable control leaves the focus on the tabs.
      if (!Controls.empty()) FocusControl(Controls.front());
      return true;
    }
    case Qt::Key_Up:
      return true;
    case Qt::Key_Escape:
      Leave();
      return true;
    default:
      return false;
  }
}

bool TActRibbonKeys::HandleButtonKey(QWidget* Focus, int Key, Qt::KeyboardModifiers) {
  QTabBar* Tabs = FMenus.Ribbon()->tabBar();
  if (Focus == ApplicationButton()) {
    switch (Key) {
      case Qt::Key_Right:
      case Qt::Key_Tab:
        FocusControl(Tabs);
        return true;
      case Qt::Key_Down:
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        OpenFilePage();
        return true;
      case Qt::Key_Escape:
        Leave();
        return true;
      default:
        // The other navigation keys are swallowed, so that they do not move the focus out of the
        // ribbon.
        return true;
    }
  }
  const auto Controls = PageControls();
  // -1 means the focus is on something not in the list; Left and Right then both start at the
  // first control.
  const int I = RibbonKeysIndexOf(Controls, Focus);
  const int N = int(Controls.size());
  // A box among the buttons (the age filter) keeps its own Up, Down, Return and Space.
  const bool bButton = qobject_cast<QToolButton*>(Focus) != nullptr;
  switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Backtab:
      // Adding N keeps the remainder from going negative: with 5 controls, Left from 0 gives (0 -
      // 1 + 5) % 5 = 4, the last.
      if (N > 0) FocusControl(Controls[I < 0 ? 0 : (I - 1 + N) % N]);
      return true;
    case Qt::Key_Right:
    case Qt::Key_Tab:
      if (N > 0) FocusControl(Controls[I < 0 ? 0 : (I + 1) % N]);
      return true;
    case Qt::Key_Home:
      if (N > 0) FocusControl(Controls.front());
      return true;
    case Qt::Key_End:
      if (N > 0) FocusControl(Controls.back());
      return true;
    case Qt::Key_Escape:
      FocusControl(Tabs);
      return true;
    case Qt::Key_Up:
      if (!bButton) return false;
      FocusControl(Tabs);
      return true;
    case Qt::Key_Down:
      if (!bButton) return false;
      Press(Focus, true);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!bButton) return false;
      Press(Focus, false);
      return true;
    default:
      return false;
  }
}

bool TActRibbonKeys::HandleFilePageKey(QWidget* Focus, int Key) {
  const auto Columns = FilePageColumns();
  int Column = -1, Row = -1;
  for (size_t C = 0; C < Columns.size() && Column < 0; ++C)
    if (const int R = RibbonKeysIndexOf(Columns[C], Focus); R >= 0) {
      Column = int(C);
      Row = R;
    }
  // Tested before the column, so Escape closes the page even when the focus is on none of its
  // listed controls.
  if (Key == Qt::Key_Escape) {
    Leave();
    return true;
  }
  if (Column < 0) {
    if (!Columns.empty()) FocusControl(Columns.front().front());
    return true;
  }
  const std::vector<QWidget*>& Here = Columns[size_t(Column)];
  auto* List = qobject_cast<QListWidget*>(Here[size_t(Row)]);
  // Keeps the row as far as the new column reaches: from row 5 into a column of 3 it lands on row
  // 2. A list without a current row gets its first, so that its own arrow keys and Return have an
  // entry to work on.
  auto EnterColumn = [&](int C) {
    const std::vector<QWidget*>& There = Columns[size_t(C)];
    if (auto* L = qobject_cast<QListWidget*>(There.front()); L && L->currentRow() < 0) L->setCurrentRow(0);
    FocusControl(There[size_t(std::min(Row, int(There.size()) - 1))]);
  };
  switch (Key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End: {
      // The recent catalogs' list moves its own selection.
      if (List) return false;
      const int N = int(Here.size());
      // Wraps within the column: of 4 controls, Up from row 0 gives (-1 + 4) % 4 = 3 and Down from
      // row 3 gives (4 + 4) % 4 = 0.
      const int To = Key == Qt::Key_Home ? 0 : Key == Qt::Key_End ? N - 1 : Key == Qt::Key_Up ? Row - 1 : Row + 1;
      FocusControl(Here[size_t((To + N) % N)]);
      return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Backtab:
      // Columns do not wrap; at either edge the key is used up.
      if (Column > 0) EnterColumn(Column - 1);
      return true;
    case Qt::Key_Right:
    case Qt::Key_Tab:
      if (Column + 1 < int(Columns.size())) EnterColumn(Column + 1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (List) return false;
      Press(Focus, false);
      return true;
    default:
      return false;
  }
}

bool TActRibbonKeys::HandleKey(QKeyEvent* Event) {
  const int Key = Event->key();
  const Qt::KeyboardModifiers Modifiers = RibbonKeysModifiers(Event);
  // F10 and Alt+F come before the Active() test because they have to work from the panes. The
  // caller has already checked the window and RibbonShown().
  if (Key == Qt::Key_F10 && Modifiers == Qt::NoModifier) {
    if (Active())
      Leave();
    else
      EnterTabs();
    return true;
  }
  if (Key == Qt::Key_F && Modifiers == Qt::AltModifier) return OpenFilePage();
  // Goes by the focus, not by the widget the event was sent to: a refused key can pass up through
  // the parents and come here again, and then gets the same answer.
  QWidget* Focus = QApplication::focusWidget();
  if (!Active()) {
    // A File page opened with the mouse closes with Escape too.
    if (FilePageShown() && Key == Qt::Key_Escape && Modifiers == Qt::NoModifier) {
      Leave();
      return true;
    }
    return false;
  }
  // Shift is let through for Shift+Tab; with Ctrl, Alt or Meta the key stays the program's.
  if (!RibbonKeysIsNavigationKey(Key) || (Modifiers & ~Qt::ShiftModifier)) return false;
  // The File page goes first, as it replaces the tabs while it is shown.
  if (FilePageShown()) return HandleFilePageKey(Focus, Key);
  if (Focus == FMenus.Ribbon()->tabBar()) return HandleTabsKey(Key);
  return HandleButtonKey(Focus, Key, Modifiers);
}

bool TActRibbonKeys::eventFilter(QObject* Watched, QEvent* Event) {
  // A key reaches the window first, then the focused control: the control's turn counts.
  if (!Watched->isWidgetType() && Event->type() != QEvent::ApplicationStateChange) return false;
  switch (Event->type()) {
    case QEvent::ShortcutOverride: {
      auto* Key = static_cast<QKeyEvent*>(Event);
      // A key that triggers a shortcut may bring no KeyPress, so Alt is disarmed here too.
      // Otherwise Alt+1 bound to a command would also enter the ribbon when Alt is released.
      if (Key->key() != Qt::Key_Alt) FAltAlone = false;
      if (!ForThisWindow(Watched) || !RibbonShown()) break;
      const Qt::KeyboardModifiers Modifiers = RibbonKeysModifiers(Key);
      // The keys the ribbon takes come to it as key presses, before the program's shortcuts
      // (Tab between the panes, Return that opens the message) see them.
      const bool bOwn = (Key->key() == Qt::Key_F10 && Modifiers == Qt::NoModifier) ||
                        (Key->key() == Qt::Key_F && Modifiers == Qt::AltModifier) ||
                        (Key->key() == Qt::Key_Escape && Modifiers == Qt::NoModifier && FilePageShown()) ||
                        (Active() && RibbonKeysIsNavigationKey(Key->key()) && !(Modifiers & ~Qt::ShiftModifier));
      // Accepting makes Qt send the key as a KeyPress instead of running a shortcut. The
      // conditions above mirror those of HandleKey, and a key added to one belongs in the other.
      if (bOwn) {
        Event->accept();
        return true;
      }
      break;
    }
    case QEvent::KeyPress: {
      auto* Key = static_cast<QKeyEvent*>(Event);
      if (Key->key() == Qt::Key_Alt) {
        // Alt alone, pressed and released with nothing between, works the ribbon.
        if (!Key->isAutoRepeat())
          FAltAlone = ForThisWindow(Watched) && (RibbonKeysModifiers(Key) & ~Qt::AltModifier) == Qt::NoModifier;
        break;
      }
      FAltAlone = false;
      if (!ForThisWindow(Watched) || !RibbonShown()) break;
      if (HandleKey(Key)) return true;
      break;
    }
    case QEvent::KeyRelease: {
      auto* Key = static_cast<QKeyEvent*>(Event);
      if (Key->key() != Qt::Key_Alt || !FAltAlone) break;
      // Cleared before the ribbon is entered or left, so one release acts once.
      FAltAlone = false;
      if (!ForThisWindow(Watched) || !RibbonShown()) break;
      if (Active())
        Leave();
      else
        EnterTabs();
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      FAltAlone = false;
      // A press or wheel turn in the ribbon hands it to the mouse. One elsewhere leaves FKeyMode
      // alone here; it ends through focusChanged if the focus really moves.
      FKeyMode = FKeyMode && !InRibbon(qobject_cast<QWidget*>(Watched));
      break;
    // On Alt+Tab the release may go to another program; a stale flag must not survive the switch.
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationStateChange:
      FAltAlone = false;
      break;
    default:
      break;
  }
  return false;
}
