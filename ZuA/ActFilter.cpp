/*
 * Connects the view filter's logic to its commands in the bars, menus and ribbon. A click goes
 * through Run to a command method, which changes the filter object and then announces the change
 * to the message list, the folder tree or both; afterwards the check marks are read back from the
 * filter, which holds the truth. The age is the exception: its text lives in the group and is
 * copied to the age boxes. The last part wraps the group for the command registry and fills the
 * hooks through which trees, captions and the docking manager ask the filter. InitializeActFilter
 * must run before the registry builds its groups, and FinalizeActFilter after the group is gone.
 */
#include "ZuA/ActFilter.h"

#include "ZuA/ActActions.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUIState.h"
#include "ZuA/CltDockingManager.h"
#include "ZuA/FrmDateFromTo.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderTreeLogic.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltManager.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FrameSummaryTree.h"
#include "ZuS/Txn/TxnFolder.h"

namespace {

// Guards the two replaceable functions below. Readers copy the function under the lock and call it
// after release, so a dialog that stays open does not block a setter.
std::mutex GSeamLock;
std::function<bool()> GShiftQuery;
std::function<bool(double&, double&)> GDateRangeDialog;

// How a command behaves at every update.
enum TeKind : uint8_t {
  kLive,            // enabled by its rule
  kDisabled,        // offered in the bars, without a function yet
  kDisabledHidden,  // neither enabled nor shown
};

// One row describes one command. Rows are found by position, so a command added to the enumeration
// needs its row at the same place.
struct TrFilterSpec {
  const char* Name;  // the bar item's name
  const char* Caption;
  const char* Hint;
  const char* Shortcut;
  int Picture;  // in the menu pictures; -1 none
  bool bCheckable;
  TeKind Kind;
};

// In creation order (TActFilterGroup::TeCommand).
constexpr TrFilterSpec C_Specs[TActFilterGroup::CommandCount] = {
    {"MFilterClearToolbar", "Clear", "Clear filter - clear filter settings (Ctrl+Shift+L)", "", 100,
     false, kLive},
    {"MFilterClear", "C&lear", "Clear filter", "Ctrl+Shift+L", 100, false, kLive},
    {"MFilterDisableToolbar", "Disable", "Disable filter - temporarily disable filter settings (Ctrl+L)",
     "", 99, true, kLive},
    {"MFilterDisable", "&Disable", "Disable filter (menu item)", "Ctrl+L", 99, true, kLive},
    {"MFilterClassCorresp", "&Correspondent", "Show Correspondent messages", "", 16, true, kDisabled},
    {"MFilterClassBulk", "&Bulk Mail", "Show Bulk Mail messages", "", 17, true, kDisabled},
    {"MFilterStatusActive", "&Active", "Show Active messages", "", 18, true, kDisabled},
    {"MFilterStatusNotFiled", "Not Fi&led", "Show Not Filed messages\n[SHIFT] Show Filed messages", "",
     23, true, kLive},
    {"MFilterStatusToDo", "&To Do", "Show To Do messages", "", 19, true, kDisabled},
    {"MFilterStatusUnread", "&Unread", "Show Unread messages", "", 20, true, kLive},
    {"MFilterStatusFlagged", "&Flagged", "Show Flagged messages", "", 21, true, kLive},
    {"MFilterStatusImportant", "&Important", "Show high importance messages", "", 22, true, kLive},
    {"MFilterFolderUnread", "Folders with Unr&ead", "Show folders with Unread messages", "", 25, true,
     kLive},
    {"MFilterFolderActive", "Folder&s with Active", "Show folders with Active messages", "", 26, true,
     kDisabled},
    {"MFilterRecipientExclusiveTo", "E&xclusive To", "Show Exclusive To - you are in To alone", "", 27,
     true, kDisabled},
    {"MFilterRecipientTo", "T&o", "Show To - you are in To alone or with others", "", 28, true,
     kDisabled},
    {"MFilterRecipientCcBcc", "Cc o&r Bcc", "Show Cc - you are in the Cc or Bcc alone or with others",
     "", 29, true, kDisabled},
    {"MFilterDirectionIn", "Recei&ved", "Show Received messages", "", 30, true, kLive},
    {"MFilterDirectionOut", "Se&nt", "Show Sent messages", "", 31, true, kLive},
    {"MFilterIdentity", "&Identity", "Show by Identity", "", -1, false, kDisabledHidden},
    {"MFilterAge", "Age", "Show by message age", "", -1, false, kLive},
    {"MDateFromTo", "Date Filter", "Show using date filter", "", 32, true, kLive},
};

// The length is passed explicitly, so the view need not end in a null character.
QString Q(std::u16string_view S) {
  return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size()));
}
std::u16string U(const QString& S) { return std::u16string(reinterpret_cast<const char16_t*>(S.utf16()), size_t(S.size())); }

bool ShiftHeld() {
  std::function<bool()> Query;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Query = GShiftQuery;
  }
  // Without a replacement, the keyboard is asked for its state at this moment, not for the state
  // at the last event Qt handled.
  return Query ? Query() : (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
}

// Today's local date one month back, the day kept where the month has it (else its last day).
double LocalDateOneMonthBack(double LocalNow) {
  // The floor drops the time of day, so the result is a midnight. From 31 March 2024 the month
  // becomes 2, the last day 29 and the result 29 February 2024; from 15 January 2025 it is 15
  // December 2024.
  SYSTEMTIME S = TLumTimestamp::DateTimeToSystemTime(std::floor(LocalNow));
  int Year = S.wYear, Month = S.wMonth - 1;
  if (Month == 0) {
    Month = 12;
    --Year;
  }
  static constexpr int C_Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int Last = C_Days[Month - 1];
  // Gregorian leap years: 2024 and 2000 give 29 days, 1900 and 2023 keep 28.
  if (Month == 2 && ((Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0)) Last = 29;
  SYSTEMTIME R{};
  R.wYear = uint16_t(Year);
  R.wMonth = uint16_t(Month);
  R.wDay = uint16_t(std::min<int>(S.wDay, Last));
  return TLumTimestamp::SystemTimeToDateTime(R);
}

double LocalNow() {
  TLumTimestamp T;
  T.PutUTCDateTime(UTCNow());
  return T.GetLocalDateTime();
}

// Used when no announcer is set. Without an active list there is nothing to refresh.
void DefaultSummaryAnnounce() {
  if (TCltSummaryList* List = TCltSummaryList::Active()) List->FilterChanged(nullptr);
}

// Tells the docking manager directly and the session through a transaction event; either may be
// absent, as at start or shutdown, and is then skipped.
void DefaultFolderAnnounce() {
  if (DockingManager) DockingManager->FolderFilterChanged();
  if (MainSession) {
    TTxnFolderFilterChangeEvent Txn;
    Txn.Process(MainSession, zuImmediateEvents);
  }
}

}  // namespace

// ---- The group --------------------------------------------------------------------------------

TActFilterGroup::TActFilterGroup(TActFilterLogic& Filter, QObject* Parent)
    : QObject(Parent), FFilter(Filter) {
  setObjectName("FilterActions");
  FActions.reserve(CommandCount);
  // The vector's index is the TeCommand value, which the rest of the class relies on when it
  // writes FActions[Clear]; the actions must therefore be made in enumeration order, with no gaps.
  for (int C = 0; C < CommandCount; ++C) FActions.push_back(Make(TeCommand(C)));

  // The group's first age box, there before any bar shows it (the first bar takes it).
  FSpareAgeWidget = MakeAgeWidget(nullptr);

  // From here on the filter reads the age text from the group and can put one into the boxes. Both
  // functions hold this group, so the destructor has to take them back.
  FFilter.SetAgeTextHooks([this] { return FAgeText; }, [this](const std::u16string& Text) { ShowAgeText(Text); });

  // The commands listen to triggered, not toggled: setChecked in RefreshChecks does not emit
  // triggered, so updating the marks cannot start a command again.
  connect(FActions[ClearToolbar], &QAction::triggered, this, [this] { Run([&] { ClearExecute(); }); });
  connect(FActions[Clear], &QAction::triggered, this, [this] { Run([&] { ClearExecute(); }); });
  for (TeCommand C : {DisableToolbar, Disable})
    connect(FActions[C], &QAction::triggered, this, [this] { Run([&] { DisableExecute(); }); });
  connect(FActions[StatusNotFiled], &QAction::triggered, this,
          [this](bool bPressed) { Run([&] { StatusNotFiledExecute(bPressed); }); });
  const std::pair<TeCommand, TeZuStatusFlags> Toggles[] = {
      {StatusUnread, zuIsUnread}, {StatusFlagged, zuIsFlagged}, {StatusImportant, zuIsImportant}};
  // The flag is copied into each handler because the loop variable is gone when the click comes.
  for (auto [C, Flag] : Toggles)
    connect(FActions[C], &QAction::triggered, this,
            [this, Flag = Flag](bool bPressed) { Run([&] { StatusToggleExecute(Flag, bPressed); }); });
  connect(FActions[FolderUnread], &QAction::triggered, this,
          [this](bool bPressed) { Run([&] { FolderUnreadExecute(bPressed); }); });
  connect(FActions[DirectionIn], &QAction::triggered, this,
          [this](bool bPressed) { Run([&] { DirectionExecute(mdoDirectionReceive, bPressed); }); });
  connect(FActions[DirectionOut], &QAction::triggered, this,
          [this](bool bPressed) { Run([&] { DirectionExecute(mdoDirectionSend, bPressed); }); });
  // The pressed state is not passed on: this command decides by whether a date filter is active,
  // not by the button.
  connect(FActions[DateFromTo], &QAction::triggered, this, [this] { Run([&] { DateFromToExecute(); }); });

  // Starts as if the catalog were closed; the registry's wrapper calls again with the real state.
  UpdateActions(false);
}

// The hooks go first because they point into this object. The text is then stored in the filter
// itself, and the event filter is taken off the boxes still alive, since they are freed after the
// group's own part has ended.
TActFilterGroup::~TActFilterGroup() {
  // The filter outlives the bar: it keeps the box's last text for a later save.
  FFilter.SetAgeTextHooks(nullptr, nullptr);
  FFilter.SetAgeText(FAgeText);
  // The Age action owns the boxes of the bars and frees them after this body; a box no bar
  // took is the group's own.
  for (const QPointer<QObject>& Box : FAgeBoxes)
    if (Box) Box->removeEventFilter(this);
  // A box with a parent belongs to that parent, and deleting it here would free it twice.
  if (FSpareAgeWidget && !FSpareAgeWidget->parent()) delete FSpareAgeWidget.data();
}

namespace {

// The Age command: every bar or ribbon group that shows it gets an age box of its own (a
// widget has one place on screen), all kept in step by the group.
class TActAgeAction : public QWidgetAction {
 public:
  TActAgeAction(TActFilterGroup* Group, std::function<QWidget*(QWidget*)> Make)
      : QWidgetAction(Group), FMake(std::move(Make)) {}

 protected:
  // Qt calls this once for each bar that takes the action. A null result would make the bar show a
  // plain button instead.
  QWidget* createWidget(QWidget* Parent) override { return FMake ? FMake(Parent) : nullptr; }

 private:
  std::function<QWidget*(QWidget*)> FMake;
};

}  // namespace

// Returns either the spare box, moved to its first real parent, or a new one. The constructor
// calls it without a parent to make the spare.
QWidget* TActFilterGroup::MakeAgeWidget(QWidget* Parent) {
  if (Parent && FSpareAgeWidget && !FSpareAgeWidget->parent()) {
    // The box the group made first goes to the first bar, so that what was typed or chosen
    // before it was placed stays.
    QWidget* W = FSpareAgeWidget;
    // Cleared before the box is handed over, so the next bar gets a box of its own.
    FSpareAgeWidget = nullptr;
    W->setParent(Parent);
    // Sets the enabled state from the Age command, which may have changed while the box was
    // unplaced.
    W->setEnabled(FActions[Age]->isEnabled());
    return W;
  }
  auto* W = new QWidget(Parent);
  W->setObjectName("MFilterAgeWidget");
  auto* Layout = new QHBoxLayout(W);
  Layout->setContentsMargins(4, 0, 4, 0);
  Layout->setSpacing(4);
  auto* Caption = new QLabel("Age", W);
  auto* Box = new QComboBox(W);
  Box->setObjectName("MFilterAgeBox");
  Box->setEditable(true);
  // Typed text is the filter's to interpret, never a new entry.
  Box->setInsertPolicy(QComboBox::NoInsert);
  // An editable box gets a completer by default, which would turn half-typed text into a list
  // entry.
  Box->setCompleter(nullptr);
  Box->setMaxVisibleItems(20);
  Box->setToolTip(C_Specs[Age].Hint);
  for (int i = 0; i < TActFilterLogic::C_AgeEntryCount; ++i) Box->addItem(Q(TActFilterLogic::AgeEntryText(i)));
  Box->setMinimumContentsLength(9);
  // The text in force, as every other box shows it.
  const int Index = Box->findText(Q(FAgeText), Qt::MatchExactly | Qt::MatchCaseSensitive);
  // The index is set before the text: in an editable box, setCurrentIndex overwrites the edit
  // line, so the other order would lose a text that matches no entry.
  Box->setCurrentIndex(Index >= 0 ? Index : 0);
  Box->setEditText(Q(FAgeText));
  Caption->setBuddy(Box);
  Layout->addWidget(Caption);
  Layout->addWidget(Box);
  // The size check covers a box requested while the actions are still being made and Age has no
  // slot yet.
  if (FActions.size() > size_t(Age) && FActions[Age]) W->setEnabled(FActions[Age]->isEnabled());

  // The signal activated comes from the user, not from setCurrentIndex, so ShowAgeText does not
  // lead back here.
  connect(Box, QOverload<int>::of(&QComboBox::activated), this, [this](int Index) {
    Run([&] { AgeSelected(Index); });
  });
  // The line edit may report its last edit while its bar frees the box: a box no longer whole
  // sets nothing.
  const QPointer<QObject> Sender(Box);
  // Watches the box through a guarded pointer. Once the combo box's own destructor has run, the
  // cast gives null and the late edit is dropped.
  connect(Box->lineEdit(), &QLineEdit::editingFinished, this, [this, Sender] {
    auto* From = qobject_cast<QComboBox*>(Sender.data());
    // FInAgeChange is set while ShowAgeText writes to the boxes, so the group's own changes are
    // not taken for typing.
    if (!From || FInAgeChange) return;
    Run([&] { AgeTextEntered(From->currentText()); });
  });
  // Lets eventFilter see the box gain and lose the focus, which drives the edit focus handlers.
  Box->installEventFilter(this);
  // Bars come and go, so entries whose box has been freed are removed before the new one is added.
  FAgeBoxes.erase(std::remove_if(FAgeBoxes.begin(), FAgeBoxes.end(), [](const QPointer<QObject>& B) { return !B; }),
                  FAgeBoxes.end());
  FAgeBoxes.emplace_back(Box);
  return W;
}

// Gives the oldest living box, or null when none is left. The boxes show the same text, so it can
// stand for the others.
QComboBox* TActFilterGroup::AgeBox() const {
  const std::vector<QComboBox*> Boxes = AgeBoxes();
  return Boxes.empty() ? nullptr : Boxes.front();
}

std::vector<QComboBox*> TActFilterGroup::AgeBoxes() const {
  std::vector<QComboBox*> Boxes;
  // A box whose bar is freeing it is no longer one (the cast sees its class as it is now).
  for (const QPointer<QObject>& Box : FAgeBoxes)
    if (auto* B = qobject_cast<QComboBox*>(Box.data())) Boxes.push_back(B);
  return Boxes;
}

QAction* TActFilterGroup::Make(TeCommand Command) {
  const TrFilterSpec& S = C_Specs[Command];
  // Age needs a widget action so that a bar can show a box; the lambda is called later, when a bar
  // asks for one.
  QAction* A = Command == Age ? new TActAgeAction(this, [this](QWidget* Parent) { return MakeAgeWidget(Parent); })
                               : new QAction(this);
  A->setObjectName(S.Name);
  A->setText(S.Caption);
  A->setToolTip(S.Hint);
  A->setStatusTip(S.Hint);
  if (*S.Shortcut) A->setShortcut(QKeySequence(S.Shortcut));
  A->setCheckable(S.bCheckable);
  if (S.Picture >= 0) {
    // The pictures are drawn in code: a failure leaves the command without one.
    try {
      const QPixmap P = TFormImages::Instance().ImagesMenu.Pixmap(S.Picture);
      if (!P.isNull()) A->setIcon(QIcon(P));
    } catch (...) {
    }
  }
  // Kinds other than kLive start disabled, and UpdateActions disables them again at each pass,
  // whatever the catalog's state.
  if (S.Kind != kLive) A->setEnabled(false);
  if (S.Kind == kDisabledHidden) A->setVisible(false);
  return A;
}

QAction* TActFilterGroup::Action(const QString& Name) const {
  for (QAction* A : FActions)
    if (A->objectName() == Name) return A;
  return nullptr;
}

// Exceptions are handled here because they must not travel through Qt's signal delivery. The marks
// are refreshed afterwards even on failure, since Qt has already flipped the clicked action: when
// the date dialog is cancelled, the button is checked but no date filter is active, so it is
// unchecked again.
void TActFilterGroup::Run(const std::function<void()>& Work) {
  try {
    Work();
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
  }
  RefreshChecks();
}

void TActFilterGroup::AddToToolBar(QToolBar* Bar) {
  auto Caption = [&](const char* Name, const char* Text) {
    auto* L = new QLabel(Text);
    L->setContentsMargins(4, 0, 2, 0);
    // The bar takes ownership of the label, and the object name goes to the action the bar returns
    // for it, not to the label.
    Bar->addWidget(L)->setObjectName(Name);
  };
  Caption("MFilterCaption", "Filter:");
  Bar->addAction(FActions[ClearToolbar]);
  Bar->addAction(FActions[DisableToolbar]);
  Bar->addSeparator();
  Caption("MFilterFolderCaption", "Folder:");
  Bar->addAction(FActions[FolderUnread]);
  Bar->addSeparator();
  Caption("MFilterClassCaption", "Class:");
  Bar->addAction(FActions[ClassCorresp]);
  Bar->addAction(FActions[ClassBulk]);
  Bar->addSeparator();
  Caption("MFilterStatusCaption", "Status:");
  for (TeCommand C : {StatusUnread, StatusNotFiled, StatusFlagged, StatusImportant}) Bar->addAction(FActions[C]);
  Bar->addSeparator();
  Caption("MFilterRecipientCaption", "Recip:");
  for (TeCommand C : {RecipientExclusiveTo, RecipientTo, RecipientCcBcc}) Bar->addAction(FActions[C]);
  Bar->addSeparator();
  Caption("MFilterDirectionCaption", "Dir:");
  Bar->addAction(FActions[DirectionIn]);
  Bar->addAction(FActions[DirectionOut]);
  Bar->addSeparator();
  Bar->addAction(FActions[DateFromTo]);
  // Adding this action makes Qt call createWidget, so it is here that the bar receives its age
  // box.
  Bar->addAction(FActions[Age]);
}

// Uses Clear and Disable, which carry the shortcuts, where the tool bar uses its own twins without
// keys. The twins run the same methods.
void TActFilterGroup::AddToMenu(QMenu* Menu) {
  Menu->addAction(FActions[Clear]);
  Menu->addAction(FActions[Disable]);
  Menu->addSeparator();
  Menu->addAction(FActions[FolderUnread]);
  Menu->addSeparator();
  Menu->addAction(FActions[ClassCorresp]);
  Menu->addAction(FActions[ClassBulk]);
  Menu->addSeparator();
  for (TeCommand C : {StatusUnread, StatusNotFiled, StatusFlagged, StatusImportant}) Menu->addAction(FActions[C]);
  Menu->addSeparator();
  for (TeCommand C : {RecipientExclusiveTo, RecipientTo, RecipientCcBcc}) Menu->addAction(FActions[C]);
  Menu->addSeparator();
  Menu->addAction(FActions[DirectionIn]);
  Menu->addAction(FActions[DirectionOut]);
  Menu->addSeparator();
  Menu->addAction(FActions[DateFromTo]);
  // A menu cannot hold the box itself (it lives in the bar): the ages are a sub-menu whose
  // entries choose as the box's list does.
  if (!FAgeMenu) {
    // Built once and shared by later calls. It has no parent, so the group's destroyed signal
    // arranges its deletion.
    FAgeMenu = new QMenu("Age");
    FAgeMenu->setObjectName("MFilterAgeMenu");
    connect(this, &QObject::destroyed, FAgeMenu, &QObject::deleteLater);
    auto* Group = new QActionGroup(FAgeMenu);
    for (int i = 0; i < TActFilterLogic::C_AgeEntryCount; ++i) {
      QAction* E = FAgeMenu->addAction(i == 0 ? QString("(none)") : Q(TActFilterLogic::AgeEntryText(i)));
      E->setCheckable(true);
      // The entry's number is kept as data, so the check below can compare numbers instead of
      // captions.
      E->setData(i);
      Group->addAction(E);
      connect(E, &QAction::triggered, this, [this, i] { Run([&] { AgeSelected(i); }); });
    }
    // The mark is worked out when the sub-menu opens, so changes made in a box need not be
    // followed here. An empty age text stands for entry 0, shown as "(none)".
    connect(FAgeMenu, &QMenu::aboutToShow, this, [this] {
      const int Current = TActFilterLogic::LookupAgeEntry(FAgeText);
      for (QAction* E : FAgeMenu->actions()) E->setChecked(E->data().toInt() == (FAgeText.empty() ? 0 : Current));
    });
  }
  QAction* Sub = Menu->addMenu(FAgeMenu);
  Sub->setToolTip(C_Specs[Age].Hint);
  Sub->setEnabled(FActions[Age]->isEnabled());
  // The sub-menu's action is not the Age command itself, so the enabled state is copied at each
  // change. Naming Sub as receiver ends the connection when it is destroyed.
  connect(FActions[Age], &QAction::changed, Sub, [this, Sub] { Sub->setEnabled(FActions[Age]->isEnabled()); });
}

// ---- Updates ----------------------------------------------------------------------------------

void TActFilterGroup::UpdateActions(bool bCatalogOpen) {
  FCatalogOpen = bCatalogOpen;
  const bool bSet = FFilter.AreFiltersSet();
  for (int C = 0; C < CommandCount; ++C) {
    QAction* A = FActions[C];
    switch (C_Specs[C].Kind) {
      case kDisabledHidden:
        A->setVisible(false);
        [[fallthrough]];
      case kDisabled:
        A->setEnabled(false);
        continue;
      case kLive:
        break;
    }
    // Clear and Disable need a filter that is set as well as an open catalog; the other live
    // commands need just the catalog. With an open catalog and no filter set, Unread is enabled
    // and Clear is not.
    const bool bEnabled =
        (C == ClearToolbar || C == Clear || C == DisableToolbar || C == Disable) ? bSet && bCatalogOpen
                                                                                  : bCatalogOpen;
    A->setEnabled(bEnabled);
  }
  // Comes after the loop because the mark of Disable depends on whether that command is enabled.
  RefreshChecks();
}

// Copies the filter's state to the buttons and changes nothing in the filter, so it can be called
// at any time after the actions exist.
void TActFilterGroup::RefreshChecks() {
  const TteZuStatusFlags& Status = FFilter.StatusFlags();
  // Pressed means the filter is switched off. With no filter set the command is disabled, and then
  // it is shown unpressed even though the filter is off.
  for (TeCommand C : {DisableToolbar, Disable})
    FActions[C]->setChecked(FActions[C]->isEnabled() && !FFilter.Enabled());
  // One button stands for two flags, and either of them shows it pressed.
  FActions[StatusNotFiled]->setChecked(Status.Contains(zuIsNotFiled) || Status.Contains(zuIsFiled));
  FActions[StatusUnread]->setChecked(Status.Contains(zuIsUnread));
  FActions[StatusFlagged]->setChecked(Status.Contains(zuIsFlagged));
  FActions[StatusImportant]->setChecked(Status.Contains(zuIsImportant));
  FActions[FolderUnread]->setChecked(FFilter.FolderFilter().Contains(zuFolderFilterUnread));
  FActions[DirectionIn]->setChecked(FFilter.Direction().Contains(mdoDirectionReceive));
  FActions[DirectionOut]->setChecked(FFilter.Direction().Contains(mdoDirectionSend));
  FActions[DateFromTo]->setChecked(FFilter.IsDateFilterActive());
}

// ---- Commands ---------------------------------------------------------------------------------

void TActFilterGroup::ClearExecute() {
  // Switches the filter off, then empties it part by part. The announcements wait until the end,
  // so the lists do not refresh against a half-cleared filter.
  FFilter.SetEnabled(false);
  for (TeCommand C : {ClassCorresp, ClassBulk}) FActions[C]->setChecked(false);
  FFilter.SetMailClass({});
  for (TeCommand C : {StatusActive, StatusNotFiled, StatusToDo, StatusUnread, StatusFlagged, StatusImportant})
    FActions[C]->setChecked(false);
  FFilter.SetStatusFlags({});
  for (TeCommand C : {FolderUnread, FolderActive}) FActions[C]->setChecked(false);
  FFilter.SetFolderFilter({});
  for (TeCommand C : {RecipientExclusiveTo, RecipientTo, RecipientCcBcc}) FActions[C]->setChecked(false);
  FFilter.SetRecipientType({});
  for (TeCommand C : {DirectionIn, DirectionOut}) FActions[C]->setChecked(false);
  FFilter.SetDirection({});
  // The shown text and the number of days are separate values, so both have to be reset.
  ShowAgeText(u"");
  FFilter.SetAgeInDays(0);
  FFilter.ClearFromToDateFilter();
  FFilter.SetIdentity(0);
  SummaryFilterChanged();
  FolderFilterChanged();
}

void TActFilterGroup::DisableExecute() {
  // The settings stay in the filter and just its switch flips, so a second click brings them back.
  // The folder tree is told only when a folder filter exists.
  FFilter.SetEnabled(!FFilter.Enabled());
  SummaryFilterChanged();
  if (FFilter.IsFolderFilterSet()) FolderFilterChanged();
}

void TActFilterGroup::StatusNotFiledExecute(bool bPressed) {
  TteZuStatusFlags Status = FFilter.StatusFlags();
  // Both flags are removed before one is added, so the two cannot be set together. After Shift and
  // a click only zuIsFiled is set; the next click arrives unpressed and clears it, and a third
  // without Shift sets zuIsNotFiled.
  Status.Exclude(zuIsNotFiled).Exclude(zuIsFiled);
  if (bPressed) Status.Include(ShiftHeld() ? zuIsFiled : zuIsNotFiled);
  FFilter.SetStatusFlags(Status);
  SummaryFilterChanged();
}

// Works on a copy and changes one flag, so the status filters combine: with Unread set, pressing
// Flagged leaves both in the set.
void TActFilterGroup::StatusToggleExecute(TeZuStatusFlags eFlag, bool bPressed) {
  TteZuStatusFlags Status = FFilter.StatusFlags();
  if (bPressed)
    Status.Include(eFlag);
  else
    Status.Exclude(eFlag);
  FFilter.SetStatusFlags(Status);
  SummaryFilterChanged();
}

void TActFilterGroup::FolderUnreadExecute(bool bPressed) {
  // Folder filters are replaced as a whole, and the folder tree alone is told, since the message
  // list does not depend on this setting here.
  FFilter.SetFolderFilter(bPressed ? TteZuFolderFilter{zuFolderFilterUnread} : TteZuFolderFilter{});
  FolderFilterChanged();
}

// With Received on, pressing Sent leaves just the send direction in the set, and the refresh in
// Run then unchecks Received.
void TActFilterGroup::DirectionExecute(TeMdoDirection eDirection, bool bPressed) {
  // The whole set is replaced: received and sent exclude each other.
  FFilter.SetDirection(bPressed ? TteMdoDirection{eDirection} : TteMdoDirection{});
  SummaryFilterChanged();
}

// Makes Text the age text in force and shows it in the living boxes, without touching the filter's
// number of days; callers set that themselves.
void TActFilterGroup::ShowAgeText(const std::u16string& Text) {
  FAgeText = Text;
  FInAgeChange = true;
  for (QComboBox* Box : AgeBoxes()) {
    const int Index = Box->findText(Q(Text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (Index >= 0) Box->setCurrentIndex(Index);
    // Written after the index, so a text that matches no entry is shown as it stands.
    Box->setEditText(Q(Text));
  }
  FInAgeChange = false;
}

// Shared by the boxes, the sub-menu and typed text. Index must be a valid entry number, because it
// is not checked here.
void TActFilterGroup::AgeSelected(int Index) {
  ShowAgeText(TActFilterLogic::AgeEntryText(Index));
  FFilter.SetAgeInDays(TActFilterLogic::AgeEntryDays(Index));
  SummaryFilterChanged();
}

void TActFilterGroup::AgeTextEntered(const QString& Text) {
  const std::u16string Typed = U(Text);
  // The signal editingFinished comes on Enter and again when the focus leaves, so unchanged text
  // must not refresh the lists a second time.
  if (Typed == FAgeText) return;
  const int Index = TActFilterLogic::LookupAgeEntry(Typed);
  if (Index < 0) {
    // Text that stands for no age would hide every row; the last age stays in force instead,
    // and the box says so.
    ShowAgeText(FAgeText);
    return;
  }
  // From here the typed text is handled like a choice from the list, and the entry's own wording
  // replaces what was typed.
  AgeSelected(Index);
}

void TActFilterGroup::DateFromToExecute() {
  // Works as a switch: an active date filter is removed without a question, otherwise the dialog
  // asks for a range.
  if (FFilter.IsDateFilterActive()) {
    FFilter.ClearFromToDateFilter();
  } else {
    // The proposed range starts at midnight one month back and ends now: at 14:00 on 31 March 2024
    // it runs from 29 February 00:00 to 31 March 14:00.
    const double Now = LocalNow();
    DtFrom = LocalDateOneMonthBack(Now);
    DtTo = Now;
    // Handles waiting events, such as repaints, before the dialog takes over.
    QApplication::processEvents();
    std::function<bool(double&, double&)> Dialog;
    {
      std::lock_guard<std::mutex> G(GSeamLock);
      Dialog = GDateRangeDialog;
    }
    // The two dates go in as the proposal and come back as the user's choice, since both are
    // passed by reference.
    const bool bConfirmed =
        Dialog ? Dialog(DtFrom, DtTo) : TFrmDateFromTo::GetFilterDateFromTo(DtFrom, DtTo);
    if (bConfirmed) {
      // A confirmed range is also written to the configuration when there is one; a cancelled
      // dialog changes neither it nor the filter.
      if (Configuration) {
        Configuration->FilterDateFrom().SetAsDateTime(DtFrom);
        Configuration->FilterDateTo().SetAsDateTime(DtTo);
      }
      FFilter.SetFromToDateFilter(DtFrom, DtTo);
    }
  }
  SummaryFilterChanged();
}

// ---- Announcements ----------------------------------------------------------------------------

void TActFilterGroup::SummaryFilterChanged() {
  // While settings are being loaded the filter changes step by step, and announcing those steps
  // would refresh the lists for nothing.
  if (FFilter.IsLoading()) return;
  if (FSummaryAnnounce)
    FSummaryAnnounce();
  else
    DefaultSummaryAnnounce();
  // A filter that is on again after being off affects both views, so the other one is told too.
  // The flag is cleared before the call: FolderFilterChanged then finds it false and does not call
  // back, which ends the mutual recursion after one round.
  if (FFilter.Enabled() && FFilter.WasDisabled()) {
    FFilter.SetWasDisabled(false);
    FolderFilterChanged();
  }
}

void TActFilterGroup::FolderFilterChanged() {
  if (FFilter.IsLoading()) return;
  if (FFolderAnnounce)
    FFolderAnnounce();
  else
    DefaultFolderAnnounce();
  // The mirror of the step above, for a change that starts at the folders; here too the flag must
  // be cleared before the call.
  if (FFilter.Enabled() && FFilter.WasDisabled()) {
    FFilter.SetWasDisabled(false);
    SummaryFilterChanged();
  }
}

// ---- Seams ------------------------------------------------------------------------------------

void TActFilterGroup::SetAnnouncers(std::function<void()> Summary, std::function<void()> Folder) {
  // An empty function brings back the default announcement for its side.
  FSummaryAnnounce = std::move(Summary);
  FFolderAnnounce = std::move(Folder);
}

void TActFilterGroup::SetEditFocusHandlers(std::function<void()> Enter, std::function<void()> Exit) {
  FEditEnter = std::move(Enter);
  FEditExit = std::move(Exit);
}

void TActFilterGroup::SetShiftQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GShiftQuery = std::move(Query);
}

void TActFilterGroup::SetDateRangeDialog(std::function<bool(double&, double&)> Dialog) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GDateRangeDialog = std::move(Dialog);
}

void TActFilterGroup::ResetRegistrations() {
  SetShiftQuery(nullptr);
  SetDateRangeDialog(nullptr);
}

bool TActFilterGroup::eventFilter(QObject* Watched, QEvent* Event) {
  // Compared by address only: the box may be half destroyed when its last events come.
  if (std::any_of(FAgeBoxes.begin(), FAgeBoxes.end(), [Watched](const QPointer<QObject>& B) { return B.data() == Watched; })) {
    // Only watches the focus and passes the event on to the base class, so the box still handles
    // it itself.
    if (Event->type() == QEvent::FocusIn && FEditEnter) FEditEnter();
    if (Event->type() == QEvent::FocusOut && FEditExit) FEditExit();
  }
  return QObject::eventFilter(Watched, Event);
}

// ---- The program's filter and the seams it fills ----------------------------------------------

void ActFilterRestoreFilterBar() {
  TActFilterLogic& Filter = TActFilterLogic::Instance();
  try {
    Filter.SetAsXML(TZuUIState::Instance().GetFilterBarConfig());
  } catch (const std::exception& E) {
    // A damaged value must not stop the program: the filter starts cleared and off, and the
    // close step writes a good value over it.
    Filter.Reset();
    TLumExceptionHandler::Instance().LogText(std::string("Filter settings (UIState FilterBar) ignored: ") +
                                             E.what());
  }
}

// The counterpart of the restore step: the text it writes is what SetAsXML reads at the next
// start.
void ActFilterSaveFilterBar() {
  TZuUIState::Instance().SetFilterBarConfig(TActFilterLogic::Instance().GetAsXML());
}

namespace {

// The filter group as the command registry holds it: its commands are found by their bar
// items' names (with the ribbon's twins), run their keys in the window, follow the catalog in
// the idle update, and the age box suspends the registry's typing keys while it has the focus.
class TActFilterRegistryGroup : public TActGroup {
 public:
  // FGroup uses the program's single filter object and has the main window as its QObject parent.
  // As a member it is destroyed with this wrapper, and its destructor then leaves the parent's
  // list of children.
  explicit TActFilterRegistryGroup(TActActions& Registry)
      : FRegistry(Registry), FGroup(TActFilterLogic::Instance(), Registry.Form()) {
    for (QAction* A : FGroup.Actions()) {
      if (!A || A->objectName().isEmpty()) continue;
      Registry.AddItemName(A->objectName().toStdString(), A);
      // Adding the action to the window makes its shortcut work even when no bar or menu shows it.
      if (Registry.Form()) Registry.Form()->addAction(A);
    }
    // The second names lead to the same action, so a twin shares the original's state and needs no
    // update of its own.
    for (auto [Twin, Name] : {std::pair{"MFilterClassCorresp2", "MFilterClassCorresp"},
                              std::pair{"MFilterClassBulk2", "MFilterClassBulk"},
                              std::pair{"MFilterFolderUnread2", "MFilterFolderUnread"}})
      if (QAction* A = FGroup.Action(QString::fromLatin1(Name))) Registry.AddItemName(Twin, A);
    FGroup.SetEditFocusHandlers([&Registry] { Registry.BarControlEnterHandler(); },
                                [&Registry] { Registry.BarControlExitHandler(); });
    UpdateActions();
  }
  // The parameter is ignored and the state is read from the registry, which must therefore hold
  // the new value before it calls this.
  void SetCatalogOpenState(TeZuCatalogOpenState) override { UpdateActions(); }
  void UpdateActions() override { FGroup.UpdateActions(FRegistry.CatalogOpenState() == zuCatalogOpen); }
  // Announces both sides without changing the filter, so the lists and the tree apply it afresh.
  void ColorChanged() {
    FGroup.SummaryFilterChanged();
    FGroup.FolderFilterChanged();
  }

 private:
  TActActions& FRegistry;
  TActFilterGroup FGroup;
};

}  // namespace

void ActFilterColorChanged() {
  if (!Actions) return;
  // The cast gives null when the group is absent or of another class, and the call then does
  // nothing.
  if (auto* Group = dynamic_cast<TActFilterRegistryGroup*>(Actions->Group("Filter"))) Group->ColorChanged();
}

void InitializeActFilter() {
  TActActions::SetFilterGroupFactory(
      [](TActActions& Registry) -> std::unique_ptr<TActGroup> { return std::make_unique<TActFilterRegistryGroup>(Registry); });
  TActFilterLogic& Filter = TActFilterLogic::Instance();
  // The hooks below hold a reference to the filter object, so they must not be called once it has
  // been freed.
  TCltSummaryTree::SetShortcutFilter(
      [&Filter](const TrTxnDataShortcut& S, TeZuFolderType eFolderType, TeMdoFolderType eSource) {
        return Filter.IsShortcutFiltered(S, eFolderType, eSource);
      });
  TCltSummaryTree::SetFilterShowsOnlyUnreadQuery([&Filter] { return Filter.ShowsOnlyUnread(); });
  // Answers twice: the returned caption, marked when the filter applies to the folder, and
  // bFiltered for the caller. A null folder gives an empty caption and false.
  TFrameSummaryTree::SetCaptionQuery([&Filter](TCltFolder* Folder, bool& bFiltered) {
    bFiltered = Folder && Filter.DoesShortcutFilterApplyToFolder(*Folder);
    if (!Folder) return QString();
    return Q(bFiltered ? TActFilterLogic::AppendFilterOnCaption(Folder->FolderName) : Folder->FolderName);
  });
  // The first function decides about a single folder, the second whether folders are filtered at
  // all; a null folder counts as not filtered.
  TCltFolderTreeLogic::SetFolderFilter(
      [&Filter](TCltFolder* Folder) { return Folder && Filter.IsFolderFiltered(*Folder); },
      [&Filter] { return Filter.IsFolderFilterEnabled(); });
  TCltFolderTreeLogic::SetMailClassQuery([&Filter] { return Filter.MailClass(); });
  TCltDockingManager::SetFolderFilterHooks([&Filter] { return Filter.IsFolderFilterEnabled(); },
                                           &TActFilterLogic::AppendFilterOnCaption);
  TCltManager::SetFilterBarHooks(&ActFilterRestoreFilterBar, &ActFilterSaveFilterBar);
}

// Takes back the hooks and frees the filter last, because they refer to it. The registry must have
// destroyed its filter group by then: the group's destructor still writes the age text into the
// filter.
void FinalizeActFilter() {
  TActActions::SetFilterGroupFactory(nullptr);
  TCltSummaryTree::SetShortcutFilter(nullptr);
  TCltSummaryTree::SetFilterShowsOnlyUnreadQuery(nullptr);
  TFrameSummaryTree::SetCaptionQuery(nullptr);
  TCltFolderTreeLogic::SetFolderFilter(nullptr, nullptr);
  TCltFolderTreeLogic::SetMailClassQuery(nullptr);
  TCltDockingManager::SetFolderFilterHooks(nullptr, nullptr);
  TCltManager::SetFilterBarHooks(nullptr, nullptr);
  TActFilterGroup::ResetRegistrations();
  TActFilterLogic::FreeInstance();
}
