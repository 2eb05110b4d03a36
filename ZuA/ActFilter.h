#pragma once
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "ZuA/ActFilterLogic.h"

class QAction;
class QMenu;
class QToolBar;
class QWidget;
class QWidgetAction;

// The filter group: the commands of the filter bar and the Filter menu (clear, disable, the
// status, folder and direction toggles, the age box and the date range). Each command changes
// the view filter (not owned) and then announces the change, so that the message list or the
// folder pane filters again. The group owns its QActions (objectName = the bar item's name:
// "MFilterClear", "MFilterStatusUnread", "MDateFromTo", ...) and its age box; AddToToolBar and
// AddToMenu place them in a bar or menu of the registry's choosing. Main thread only.
//
// The command registry takes the group in: it makes one group over the program's filter, runs
// UpdateActions from its idle update with the catalog's open state, adds the actions to the
// main window (shortcuts: only Clear and Disable carry Ctrl+Shift+L and Ctrl+L; their tool-bar
// twins show them in the hint, since two actions with one key would make it ambiguous), and
// hands its enter and exit handlers of edit controls to SetEditFocusHandlers.
class TActFilterGroup : public QObject {
  Q_OBJECT

 public:
  // The commands in creation order.
  enum TeCommand : int {
    ClearToolbar, Clear, DisableToolbar, Disable, ClassCorresp, ClassBulk, StatusActive,
    StatusNotFiled, StatusToDo, StatusUnread, StatusFlagged, StatusImportant, FolderUnread,
    FolderActive, RecipientExclusiveTo, RecipientTo, RecipientCcBcc, DirectionIn, DirectionOut,
    Identity, Age, DateFromTo, CommandCount
  };

  explicit TActFilterGroup(TActFilterLogic& Filter, QObject* Parent = nullptr);
  ~TActFilterGroup() override;

  TActFilterLogic& Filter() const { return FFilter; }
  QAction* Action(TeCommand Command) const { return FActions[Command]; }
  // The command by its bar item's name; nullptr for none.
  QAction* Action(const QString& Name) const;
  const std::vector<QAction*>& Actions() const { return FActions; }
  // The age box (editable: an entry, or typed text such as "2weeks"): the first bar's, or the
  // group's own before a bar shows one. Every bar or ribbon group that shows the Age command
  // has a box of its own (AgeBoxes); they show the same text, and any of them sets the age.
  QComboBox* AgeBox() const;
  std::vector<QComboBox*> AgeBoxes() const;

  // The "Filters" bar: captions, the folder, class, status, recipient and direction groups,
  // the date range and the age box.
  void AddToToolBar(QToolBar* Bar);
  // The Filter menu: Clear, Disable | folder | class | status | recipient | direction | date
  // range, and the ages as a sub-menu "Age".
  void AddToMenu(QMenu* Menu);

  // The update rules (enabled, checked, visible) for the catalog's open state; the registry
  // runs them from its idle update.
  void UpdateActions(bool bCatalogOpen);

  // ---- The commands' work (also reached by tests) ----
  void ClearExecute();
  void DisableExecute();
  // The toggles read the pressed state of the button that ran them.
  void StatusNotFiledExecute(bool bPressed);
  void StatusToggleExecute(TeZuStatusFlags eFlag, bool bPressed);
  void FolderUnreadExecute(bool bPressed);
  void DirectionExecute(TeMdoDirection eDirection, bool bPressed);
  // An entry of the age box was chosen.
  void AgeSelected(int Index);
  // Text was typed into the age box (Enter or leaving it): the entry it stands for, or, when
  // it stands for none, the previous age stays and the box shows its text again.
  void AgeTextEntered(const QString& Text);
  void DateFromToExecute();

  // Announcements: nothing while the filter is loading; switching the filter back on
  // refreshes the other kind of view once (WasDisabled).
  void SummaryFilterChanged();
  void FolderFilterChanged();

  // ---- Seams ----
  // Where the announcements go. None: the active message list re-filters (FilterChanged), and
  // the docking manager re-captions its views and a folder-filter event makes the folder trees
  // re-filter.
  void SetAnnouncers(std::function<void()> Summary, std::function<void()> Folder);
  // The registry's handlers for an edit control taking and leaving the focus (its shortcut
  // guard lets typing keys reach the age box). None: nothing is told.
  void SetEditFocusHandlers(std::function<void()> Enter, std::function<void()> Exit);
  // Whether Shift is held (Not Filed then selects the filed messages). None: the keyboard.
  static void SetShiftQuery(std::function<bool()> Query);
  // The date-range dialog: the two values in and out, true when confirmed. None:
  // TFrmDateFromTo::GetFilterDateFromTo.
  static void SetDateRangeDialog(std::function<bool(double& DateFrom, double& DateTo)> Dialog);
  static void ResetRegistrations();

  // The date-range command's values into and out of its dialog (local date-times).
  double DtFrom = 0;
  double DtTo = 0;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QAction* Make(TeCommand Command);
  // An age box with its caption for a bar (the Age command's widget there).
  QWidget* MakeAgeWidget(QWidget* Parent);
  void Run(const std::function<void()>& Work);
  void ShowAgeText(const std::u16string& Text);
  void RefreshChecks();

  TActFilterLogic& FFilter;
  std::vector<QAction*> FActions;
  // The boxes of the bars (their owners may free them first); the spare is the first box until
  // a bar takes it.
  // Held as objects: a box half destroyed by its bar still sends events, and the filter
  // compares it by address only.
  std::vector<QPointer<QObject>> FAgeBoxes;
  QPointer<QWidget> FSpareAgeWidget;
  QMenu* FAgeMenu = nullptr;
  // The text of the last age the box accepted, shown again when typed text matches nothing.
  std::u16string FAgeText;
  bool FCatalogOpen = false;
  bool FInAgeChange = false;
  std::function<void()> FSummaryAnnounce;
  std::function<void()> FFolderAnnounce;
  std::function<void()> FEditEnter;
  std::function<void()> FEditExit;
};

// Fills the seams of the views and the client with the program's view filter
// (TActFilterLogic::Instance()): the message list's row test, unread-only question and caption,
// the folder pane's folder test and mail classes, the docking captions, and the filter bar's
// restore and save at start-up and close. The program calls it once before the main window
// is made; FinalizeActFilter removes them and frees the filter.
void InitializeActFilter();
void FinalizeActFilter();
// The start-up and close steps of the filter bar (what InitializeActFilter registers). A saved
// text that is not XML, or holds a non-number where a number belongs, is logged once and the
// filter starts cleared and off; nothing reaches the caller.
void ActFilterRestoreFilterBar();
void ActFilterSaveFilterBar();
// The filter background colour changed (the options dialog): the registry's filter group
// announces that the message filter and then the folder filter changed, so that the views
// redraw with the colour. Nothing without a registry or filter group.
void ActFilterColorChanged();
