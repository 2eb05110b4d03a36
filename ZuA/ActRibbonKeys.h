#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

class QKeyEvent;
class QMainWindow;
class TActMenus;

// The keyboard's way into the ribbon, as desktop programs have it (the ribbon is a tab bar of
// tool bars whose buttons take no focus of their own, and Tab goes round the panes):
// - F10, or Alt pressed and released alone, puts the focus on the ribbon's tabs; the same key
//   again gives it back.
// - On the tabs, Left and Right go from tab to tab (Left from the first goes to the File
//   button), Down, Return or Space into the tab's buttons.
// - On a tab's buttons, Left and Right (Tab and Shift+Tab too) go from button to button, Return
//   or Space clicks one (a button with a menu opens the menu, as Down does), Up goes back to
//   the tabs.
// - Alt+F, or Return on the File button, opens the File page with the focus on its first
//   command: Up and Down go through a column of commands, Right and Left from column to column
//   (the page's commands, the catalog commands, the recent catalogs), Return clicks.
// - Escape goes back one step: from a button to the tabs, from the tabs or the File page to
//   the control that had the focus before. A command clicked from the keyboard gives the focus
//   back before it runs (its dialog returns it there).
// Only while the ribbon is the shell and the key reaches the main window: keys of another
// window, of an open menu or of a modal dialog are left alone, as are the other keys while the
// focus is in the ribbon (the program's shortcuts still work there). Main thread only.
class TActRibbonKeys : public QObject {
 public:
  // Watches the application's key events for Form's ribbon.
  TActRibbonKeys(TActMenus& Menus, QMainWindow* Form);
  ~TActRibbonKeys() override;

  // The focus is in the ribbon (its tabs, File button or buttons) or on the File page.
  bool Active() const;
  // Puts the focus on the ribbon's tabs (false: no ribbon shown).
  bool EnterTabs();
  // Opens the File page with the focus on its first command (the application menu in the
  // style that has one instead of the page).
  bool OpenFilePage();
  // Closes the File page and gives the focus back to where it was before the ribbon took it.
  void Leave();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  bool RibbonShown() const;
  bool ForThisWindow(QObject* Watched) const;
  bool InRibbon(const QWidget* W) const;
  bool FilePageShown() const;
  void RememberReturnFocus();
  // The keys the ribbon handles while it has the focus.
  bool HandleKey(QKeyEvent* Key);
  bool HandleTabsKey(int Key);
  bool HandleButtonKey(QWidget* Focus, int Key, Qt::KeyboardModifiers Modifiers);
  bool HandleFilePageKey(QWidget* Focus, int Key);
  // The controls of the current tab's tool bars, in order, that can be worked now.
  std::vector<QWidget*> PageControls() const;
  // The File page's columns: its commands, the current catalog commands, the recent list.
  std::vector<std::vector<QWidget*>> FilePageColumns() const;
  QWidget* ApplicationButton() const;
  void FocusControl(QWidget* W);
  // Marks the current tab while the keyboard is on the tabs.
  void MarkCurrentTab();
  // Clicks a button from the keyboard: its menu opens, or the focus goes back and it runs.
  void Press(QWidget* W, bool bMenuOnly);

  TActMenus& FMenus;
  QMainWindow* FForm;
  QPointer<QWidget> FReturnFocus;
  // Alt went down with no other key or click since.
  bool FAltAlone = false;
  // The ribbon was entered from the keyboard and has the focus: its keys are the ribbon's.
  bool FKeyMode = false;
};
