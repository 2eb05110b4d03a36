// The command registry, the two shells and the pop-up menus on a plain main window, offscreen:
// every bar item has its command, hidden items appear nowhere, the shortcut guard refuses the
// typing keys while an edit has the focus, Enter, Cut and Paste come back when their condition
// holds, the style choices store their pair, the recent list is the profile's nine, and Open
// reaches a recording mail client in two phases per message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QTreeWidget>
#include <QWidgetAction>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRunParameters.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActFile.h"
#include "ZuA/ActFilter.h"
#include "ZuA/ActItem.h"
#include "ZuA/ActMenus.h"
#include "ZuC/CltDialogRegistry.h"

namespace {

// The window as the commands see it, set by each test.
class TTestContext : public IActContext {
 public:
  // The double answers from plain fields and remembers nothing about the real focus, so a test has
  // to move the keyboard focus and set FType separately when a command looks at both.
  TeCltContentType ActiveContentType() override { return FType; }
  int SelectedMessageCount() override { return FSelected; }
  bool SearchPhraseFocused() override { return FPhrase; }
  void ExecuteSearch() override { FCalls.push_back("search"); }
  bool FindFocused() override { return FFind; }
  void DrillDown() override { FCalls.push_back("drill down"); }
  bool PreviewHasSelectedText() override { return FPreviewText; }
  void PreviewCopy() override { FCalls.push_back("copy"); }
  bool ListShowsSecondPane() override { return FSecondPane; }
  // The log entry is built from the two flags: TabStop(false, true) records "previous ctrl" and
  // TabStop(true, false) records "next". The tests compare these strings literally, including the
  // space before "ctrl".
  void TabStop(bool bForward, bool bCtrl) override {
    FCalls.push_back(std::string(bForward ? "next" : "previous") + (bCtrl ? " ctrl" : ""));
  }
  TeCltContentType FType = cltContentNoType;
  // The starting value is below zero, which the guard test uses for "no active list"; 0 means a
  // list is there with nothing selected in it.
  int FSelected = -1;
  bool FPhrase = false, FFind = false, FPreviewText = false, FSecondPane = false;
  // Calls are kept in the order they came, and tests compare the whole vector. A call that should
  // not have happened therefore shows up just as a missing one does.
  std::vector<std::string> FCalls;
};

// A mail client that records what it is asked; store 99 is gone.
class TRecordingClient : public IActMailClient {
 public:
  // The items come from FSelection, while the number the commands see comes from the context's
  // FSelected. Nothing ties the two together: a test that triggers an item command sets both, or
  // the command may be enabled with nothing to work on.
  std::vector<TActMailItem> SelectedItems() override { return FSelection; }
  bool EditItem(const TActMailItem& Item, TeZuEditAction Action) override {
    // The throw comes before the call is recorded, so Count gives only the calls that went
    // through. A selection of stores 1, 99 and 1 counts as 2.
    if (Item.StoreId == 99) throw ELumMessage("Message store not found");
    // The text is read when the item is edited, so a test can change FHostileError between two
    // triggers and get another error from the same store.
    if (Item.StoreId == 98) throw ELumMessage(FHostileError);
    FCalls.push_back({Item.EntryId, Action});
    return true;
  }
  // Several items go into one new mail here, so one call adds one number, the count of items. Two
  // messages forwarded together leave {2}, not {1, 1}.
  bool EditNewItem(const std::vector<TActMailItem>& Items) override {
    FNewMails.push_back(Items.size());
    return true;
  }
  int Count(TeZuEditAction Action) const {
    int N = 0;
    // The comparison gives 0 or 1, which is added to the sum; an action that was never asked for
    // gives 0.
    for (const auto& C : FCalls) N += C.second == Action;
    return N;
  }
  std::vector<TActMailItem> FSelection;
  std::vector<std::pair<std::string, TeZuEditAction>> FCalls;
  std::vector<size_t> FNewMails;
  std::string FHostileError;  // what store 98 fails with
};

// The filter commands as the view filter's group makes them (their behaviour is its own).
class TTestFilterGroup : public TActGroup {
 public:
  explicit TTestFilterGroup(TActActions& R) {
    // MFilterAge stands in the list but is skipped by the test inside the loop. It needs a widget
    // action with a box in it, and that is made separately after the loop.
    for (const char* Name : {
    "MFilterClearToolbar", "MFilterClear", "MFilterDisableToolbar", "MFilterDisable", "MFilterClassCorresp",
    "MFilterClassCorresp2", "MFilterClassBulk", "MFilterClassBulk2", "MFilterStatusActive",
    "MFilterStatusNotFiled", "MFilterStatusToDo", "MFilterStatusUnread", "MFilterStatusFlagged",
    "MFilterStatusImportant", "MFilterFolderActive", "MFilterFolderUnread", "MFilterFolderUnread2",
    "MFilterRecipientExclusiveTo", "MFilterRecipientTo", "MFilterRecipientCcBcc", "MFilterDirectionIn",
    "MFilterDirectionOut", "MFilterIdentity", "MFilterAge", "MDateFromTo",
         })
      if (std::string(Name) != "MFilterAge")
        R.CreateAction(Name, {}, &TActActions::NoopExecute, Name, "", {});
    auto* Age = new QWidgetAction(R.Form());
    auto* Box = new QLineEdit;
    Box->setObjectName("AgeBox");
    // The widget action takes ownership of the box. The box has no parent of its own until then,
    // and afterwards it goes away with the action.
    Age->setDefaultWidget(Box);
    // The action was not made by CreateAction, so its name has to be entered by hand; without this
    // line FindItem("MFilterAge") would not lead to it and AgeBox would return null.
    R.AddItemName("MFilterAge", Age);
  }
};

// The names are lookup keys and are passed to FindItem exactly as written, odd spellings and
// lower-case beginnings included (MPartersSubmenu, MITemFlagGreen, mShowFrame2). Tidying one here
// would ask the registry for a different item.
const std::vector<std::string> C_BoundItems = {
    "MFileNewItemDropdown", "MFileNewItemSubmenu", "MFileNewMessage", "MFileNewAppointment",
    "MFileNewContact", "MFileNewTask", "MFileNewJournal", "MFileNewNote", "MFileChooseForm",
    "MFileSaveAsText", "MFilePrint", "MFileCatalogSubmenu", "MFileOpenCatalog", "MFileCloseCatalog",
    "MFileNewCatalog", "MFileDeleteCatalog", "MFileRebuildCatalog", "MFileRestoreCatalog",
    "MFileCatalogProperties", "MRebuildConversation", "MExportCorrespondentAddresses",
    "MImportExportCategories", "MFileMessageStores", "MFileYourAddresses", "MFileCatalogList", "MFileExit",
    "MFolderNewMessageTo", "MFolderOpenContact", "MFolderResetActiveMail", "MFolderResetCorrespActiveMail",
    "MFolderResetBulkActiveMail", "MFolderJumptoOutlook", "MFolderSearch", "MFolderRefreshSearch",
    "MFolderMakeHot", "MFolderRemoveFromHot", "MFolderEmpty", "MFolderMove", "MFolderCopy",
    "MFolderCombineFolders", "MFolderMoveToCorresp", "MFolderMoveToBulkMail", "MFolderRemove",
    "MFolderDelete", "MFolderRename", "MFolderNew", "MFolderProperties", "MFolderMakeCurrent",
    "MFolderMakeDormant", "MFolderExpandAll", "MFolderCollapseAll", "MGlobalCut", "MGlobalPaste",
    "MGlobalCopy", "MGlobalDelete", "MHelpHelp", "MHelpGettingStarted", "MHelpTutorial", "MHelpQuestions",
    "MHelpSupport", "MHelpReportProblem", "MHelpEmailComment", "MHelpCheckForUpdate", "MHelpViewLogFile",
    "MHelpAffiliate", "MHelpRefer", "MHelpKeyboard", "MHelpSymbols", "MHelpAbout", "MHelpContactUs",
    "MHelpHomePage", "MHelpMorvaSubmenu", "MPartersSubmenu", "MHelpVistaHelp", "MHelpPartners", "MItemUndo",
    "MItemSelectAll", "MItemReorganizeMessage", "MItemSendToSubmenu", "MItemJumpToFolder",
    "MItemSearchConversation", "MItemNewMessageTo", "MItemOpenContact", "MItemCopySenderAddress",
    "MItemMarkRead", "MItemMarkUnread", "MItemMakeInactive", "MItemMakeActive", "MItemRemoveToDo",
    "MItemToDoSubmenu", "MItemToDoHigh", "MItemToDoNormal", "MItemToDoLow", "MItemDoLater", "MItemDoLater2",
    "MItemDoLater3", "MItemDoLaterToolbar", "MItemRemoveDoLater", "MItemRemoveDoLater2",
    "MItemDoLaterSetFolder", "mConversationView", "mExpandAll", "mCollapseAll", "mMessageNote",
    "MItemFlagDefault", "MItemFlagClear", "MItemFlagComplete", "MItemFlagSubmenu", "MItemFlagRed",
    "MItemFlagBlue", "MItemFlagYellow", "MITemFlagGreen", "MITemFlagOrange", "MITemFlagPurple",
    "MItemDefaultFlagSubmenu", "MItemDefaultFlagRed", "MItemDefaultFlagBlue", "MItemDefaultFlagYellow",
    "MItemDefaultFlagGreen", "MItemDefaultFlagOrange", "MItemDefaultFlagPurple", "MItemKeep",
    "MItemRemoveKeep", "MItemOpen", "MItemReply", "MItemReplyAll", "MItemForward", "MItemMove", "MItemCopy",
    "MItemDelete", "MItemProperties", "MItemValidateSearch", "MItemPrev", "MItemNext", "MItemCategories",
    "MItemEditCategories", "MItemEditSubject", "MItemBlockSender", "MItemQuickFile", "MItemQuickFileToolbar",
    "MItemQuickFileSubmenu", "MItemQuickFileRecentToolbar", "MItemQuickFileMruList",
    "MItemQuickFileSetFolder", "MItemQuickFileClearList", "MItemQuickFileDisableUpdates",
    "MPrivateFastSaveAsText", "MPrivateFastSaveAsVobXml", "MPrivateFastSaveAsDiagnostics",
    "MPrivateImportCorrespondents", "MToolsSendReceiveToolbar", "MToolsSendReceive", "MToolsNewSearch",
    "MToolsAddressBook", "MToolsSyncDialog", "MToolsFastSync", "MToolsFullSync", "MToolsUpdateCorrespBulk",
    "MToolsOutlookSyncOst", "MToolsUpdateWordIndex", "MToolsViewTasks", "MToolsViewTaskLog",
    "MToolsCancelActiveTask", "MToolsOptions", "MToolsRules", "MToolsFindCorresp", "MToolsFindCategory",
    "MToolsFindInView", "MToolsSyncSubmenu", "MToolsTaskSubmenu", "MViewBack", "MViewForward",
    "MViewViewSubmenu", "MViewHot", "MViewOutlook", "MViewCorresp", "MViewBulk", "MViewCategory",
    "MViewStatus", "MViewDate", "MViewAttach", "MViewSearch", "MViewActiveMail", "MViewGoToInbox",
    "MViewToDo", "MViewFlagged", "MPreviewPaneMenu", "MViewLayoutMenu", "MPaneViewBottom", "MPaneViewOff",
    "MPaneViewRight", "MViewFont", "MViewFontSizeSubmenu", "MViewFontSizeLargest", "MViewFontSizeLarger",
    "MViewFontSizeMedium", "MViewFontSizeSmaller", "MViewFontSizeSmallest", "MViewResetLayout",
    "MViewResetAdvLayout", "MViewLayoutLoad", "MViewLayoutSave", "MViewLayoutDelete", "MViewOutlookDropdown",
    "MViewOutlookDropdown2", "MViewOutlookSubmenu", "MViewOutlookCurrent", "MViewOutlookCalendar",
    "MViewOutlookContacts", "MViewOutlookInbox", "MViewOutlookJournal", "MViewOutlookNotes",
    "MViewOutlookTasks", "MViewOutlookOptions", "mShowFrame2",
};

// The same names as the ones TTestFilterGroup registers. A name added here has to be added there
// as well, or the lookup of the filter items fails in a window built with the double.
const std::vector<std::string> C_FilterItems = {
    "MFilterClearToolbar", "MFilterClear", "MFilterDisableToolbar", "MFilterDisable", "MFilterClassCorresp",
    "MFilterClassCorresp2", "MFilterClassBulk", "MFilterClassBulk2", "MFilterStatusActive",
    "MFilterStatusNotFiled", "MFilterStatusToDo", "MFilterStatusUnread", "MFilterStatusFlagged",
    "MFilterStatusImportant", "MFilterFolderActive", "MFilterFolderUnread", "MFilterFolderUnread2",
    "MFilterRecipientExclusiveTo", "MFilterRecipientTo", "MFilterRecipientCcBcc", "MFilterDirectionIn",
    "MFilterDirectionOut", "MFilterIdentity", "MFilterAge", "MDateFromTo",
};

class ActCommandsTest : public testing::Test {
 protected:
  // Each test starts from an empty registry cache, fresh global state and configuration, and no
  // registered dialogs. The last point matters to tests that expect a dialog's command to be
  // disabled until they register the dialog themselves.
  void SetUp() override {
    TPlatRegistry::ResetCache();
    InitializeZuGlobal();
    InitializeZuConfiguration();
    TCltDialogRegistry::Clear();
    // The fixture keeps its own reference besides the one it hands over, so a test can change the
    // double's fields at any time and have the commands see the change on their next question.
    FContext = std::make_shared<TTestContext>();
    TActActions::SetContext(FContext);
    FClient = std::make_shared<TRecordingClient>();
    TActItem::SetMailClient(FClient);
  }
  void TearDown() override {
    // The window goes first, while the context, the mail client and the configuration its commands
    // may ask are still in place. The edits and the plain widget are children of its central
    // widget, so their pointers are invalid from here on. For a test that already reset the window
    // this does nothing.
    FWindow.reset();
    TActActions::SetContext(nullptr);
    TActActions::SetFilterGroupFactory(nullptr);
    TActItem::SetMailClient(nullptr);
    TCltDialogRegistry::Clear();
    FinalizeZuConfiguration();
    FinalizeZuGlobal();
    // The global state is set up once more after it was finalized, so that whatever runs next in
    // the same process finds it initialized rather than torn down.
    InitializeZuGlobal();
    TPlatRegistry::ResetCache();
  }
  // The window with its shells; the filter group comes from the test double when asked.
  void Build(bool bWithFilters = true) {
    // The factory has to be in place before the menus are configured further down, since that is
    // when the group's commands are needed. With false the current factory is left alone rather
    // than cleared, which lets a test call InitializeActFilter first and keep the program's own
    // group.
    if (bWithFilters)
      TActActions::SetFilterGroupFactory([](TActActions& R) { return std::make_unique<TTestFilterGroup>(R); });
    FWindow = std::make_unique<QMainWindow>();
    FWindow->resize(1100, 700);
    // Central has no parent at first; setCentralWidget hands it to the window, which then deletes
    // it together with the edits placed on it.
    auto* Central = new QWidget;
    FEdit = new QLineEdit(Central);
    FEdit->setObjectName("SomeEdit");
    FNote = new QTextEdit(Central);
    // Apart from its position, the object name is all that sets this edit apart from FRich. The
    // guard test expects Enter to be refused here and let through there, so neither name can be
    // changed freely.
    FNote->setObjectName("NoteEdit");
    FNote->move(0, 40);
    FRich = new QTextEdit(Central);
    FRich->setObjectName("Body");
    FRich->move(0, 200);
    FPlain = new QWidget(Central);
    // This widget is neither an edit nor a list. Focusing it takes the focus away from the edits
    // and boxes, and it serves as the neutral target for key clicks.
    FPlain->setFocusPolicy(Qt::StrongFocus);
    FPlain->move(300, 0);
    FWindow->setCentralWidget(Central);
    FMenus = new TActMenus(FWindow.get());
    FMenus->ConfigureActionsAndMenus();
    FWindow->show();
    // setFocus takes effect at once only in the active window. Without this line the focus would
    // just be noted for later, and the tests on shortcuts and on Cut and Paste would see no
    // focused widget.
    QApplication::setActiveWindow(FWindow.get());
    QApplication::processEvents();
  }
  void Focus(QWidget* W) {
    W->setFocus();
    // Lets queued reactions to the focus change run before the caller checks anything.
    QApplication::processEvents();
  }
  // The age box on the classic filter bar, alone there so that it fits the offscreen screen.
  QLineEdit* AgeBox() const {
    // Despite being const, this helper changes the window for the rest of the test: it switches to
    // the classic shell and strips the Filter bar down to the age command. A test that needs the
    // other filter buttons on the bar has to look at them before calling it.
    FMenus->EnableRibbon(false);
    // The cast gives null both when the name is unknown and when the action is of another kind, so
    // a window without an age box leads to a null result, which callers assert on.
    auto* Age = qobject_cast<QWidgetAction*>(Actions->FindItem("MFilterAge"));
    if (!Age) return nullptr;
    // actions() returns a list by value, so the loop walks a copy and can remove actions from the
    // bar as it goes.
    for (QAction* A : FMenus->BarFilter()->actions())
      if (A != Age) FMenus->BarFilter()->removeAction(A);
    // The bar lays itself out again here, so that the box has its place on screen before a test
    // gives it the focus.
    QApplication::processEvents();
    return qobject_cast<QLineEdit*>(Age->defaultWidget());
  }
  // Every action shown in a menu or bar of the window (sub-menus included).
  std::vector<QAction*> ShownActions() const {
    // "Shown" means placed in a menu or bar: neither the action's visibility nor that of its bar
    // is looked at, so both shells contribute whichever one is on. findChildren also finds nested
    // menus that Walk enters from their parent, so an action can occur more than once; callers
    // must not count entries.
    std::vector<QAction*> All;
    // A std::function rather than a plain lambda, because the body calls itself for sub-menus and
    // needs a name to capture.
    std::function<void(const QList<QAction*>&)> Walk = [&](const QList<QAction*>& List) {
      for (QAction* A : List) {
        if (A->isSeparator()) continue;
        All.push_back(A);
        if (A->menu()) Walk(A->menu()->actions());
      }
    };
    for (QMenu* M : FWindow->findChildren<QMenu*>()) Walk(M->actions());
    for (QToolBar* B : FWindow->findChildren<QToolBar*>()) Walk(B->actions());
    return All;
  }
  void SavePicture(QWidget* W, const char* Name) {
    // The result of save is dropped, so a picture that cannot be written does not fail the test.
    // The pictures are for looking at; no check reads them back.
    W->grab().save(QString(KEPFIND_TEST_PICTURE_DIR) + "/" + Name);
  }

  std::shared_ptr<TTestContext> FContext;
  std::shared_ptr<TRecordingClient> FClient;
  std::unique_ptr<QMainWindow> FWindow;
  // The raw pointers are set by Build and the fixture deletes none of them. They are null before
  // Build, so a test has to call it before using them.
  TActMenus* FMenus = nullptr;
  QLineEdit* FEdit = nullptr;
  QTextEdit* FNote = nullptr;
  QTextEdit* FRich = nullptr;
  QWidget* FPlain = nullptr;
};

}  // namespace

TEST_F(ActCommandsTest, EveryBoundItemHasItsCommandAndTheHiddenItemsAppearNowhere) {
  Build();
  // The names are collected first and checked once, so a single failure prints the whole list of
  // missing items instead of stopping at the first.
  std::vector<std::string> Missing;
  for (const auto& Name : C_BoundItems)
    if (!Actions->FindItem(Name)) Missing.push_back(Name);
  for (const auto& Name : C_FilterItems)
    if (!Actions->FindItem(Name)) Missing.push_back(Name);
  EXPECT_TRUE(Missing.empty()) << testing::PrintToString(Missing);
  // The bar item's name is the command's name, except for the twins bound to one command.
  EXPECT_EQ(Actions->Find("MFileOpenCatalog")->objectName(), "MFileOpenCatalog");
  // Two bar items can stand for one command. The lookup then returns the same pointer for both
  // names, and the command's object name can match just one of them.
  EXPECT_EQ(Actions->Find("MItemDoLater3"), Actions->Find("MItemDoLater"));

  const auto& Hidden = TActMenus::HiddenItems();
  std::vector<std::string> Shown;
  for (const std::string& Name : Hidden) {
    QAction* Item = Actions->FindItem(Name);
    // A twin bound to a shown command has no place of its own to be hidden from.
    if (!Item || Item->objectName().toStdString() != Name) continue;
    // The comparison is by pointer, so an action that merely has the same caption does not count.
    // One that sits in several places adds its name several times, which only makes the failure
    // message longer.
    for (QAction* A : ShownActions())
      if (A == Item) Shown.push_back(Name);
  }
  EXPECT_TRUE(Shown.empty()) << testing::PrintToString(Shown);
  // The filter bar shows the filter group's commands, with the age box at its end.
  QToolBar* Bar = FMenus->BarFilter();
  // An assertion rather than an expectation, because the lines below use the bar.
  ASSERT_TRUE(Bar);
  EXPECT_TRUE(Bar->actions().contains(Actions->FindItem("MFilterStatusUnread")));
  EXPECT_EQ(Bar->actions().back(), Actions->FindItem("MFilterAge"));
}

TEST_F(ActCommandsTest, WithoutTheFilterGroupTheBarsBuildWithoutFilterCommands) {
  Build(false);
  EXPECT_FALSE(Actions->FindItem("MFilterStatusUnread"));
  ASSERT_TRUE(FMenus->BarFilter());
  // Looks for stray filter commands by their name prefix, so separators and unnamed actions pass.
  // The bar itself must still exist, as the assertion above requires.
  for (QAction* A : FMenus->BarFilter()->actions()) EXPECT_FALSE(A->objectName().startsWith("MFilter"));
  EXPECT_TRUE(Actions->Find("MItemReply"));
}

// The program's own filter group joins the registry: its commands are found by their bar
// items (and the ribbon's twins), fill the Filter bar and menu, and follow the catalog.
TEST_F(ActCommandsTest, TheViewFiltersGroupJoinsTheRegistryWithItsBarAndMenu) {
  // Has to come before Build, because the group is made while the commands and menus are being
  // configured. Build(false) then keeps the double from taking its place.
  InitializeActFilter();
  Build(false);
  for (const char* Name : {"MFilterStatusUnread", "MFilterClear", "MFilterAge", "MDateFromTo", "MFilterClassBulk2"})
    EXPECT_TRUE(Actions->FindItem(Name)) << Name;
  // The ribbon's second button for bulk mail is the same action as the first, so enabling,
  // checking or triggering one does it for both.
  EXPECT_EQ(Actions->FindItem("MFilterClassBulk2"), Actions->FindItem("MFilterClassBulk"));
  FMenus->EnableRibbon(false);
  bool bAgeOnBar = false;
  for (QAction* A : FMenus->BarFilter()->actions()) bAgeOnBar |= A->objectName() == "MFilterAge";
  EXPECT_TRUE(bAgeOnBar);
  QAction* Unread = Actions->FindItem("MFilterStatusUnread");
  // Enabled states are read after a pass of UpdateActions. The same command is checked before and
  // after the catalog opens, so the open state is the one thing that changed between the two
  // results.
  Actions->UpdateActions();
  EXPECT_FALSE(Unread->isEnabled()) << "no catalog is open";
  Actions->SetCatalogOpenState(zuCatalogOpen);
  Actions->UpdateActions();
  EXPECT_TRUE(Unread->isEnabled());
  Actions->SetCatalogOpenState(zuCatalogClosed);
  // The window and the filter commands on it are destroyed before FinalizeActFilter, so that
  // nothing on a bar outlives the filter it works on. TearDown's own reset then finds an empty
  // pointer.
  FWindow.reset();
  FinalizeActFilter();
}

// The age box is a box in every place that shows the Age command: the classic filter bar and
// the ribbon's Filter tab (each has its own, a widget has one place on screen). Choosing or
// typing an age in either sets the view filter's age, and the other box shows it.
TEST_F(ActCommandsTest, TheAgeBoxIsABoxInTheRibbonAndInTheClassicBarAndEitherSetsTheAge) {
  InitializeActFilter();
  Build(false);
  Actions->SetCatalogOpenState(zuCatalogOpen);
  Actions->UpdateActions();
  QAction* Age = Actions->FindItem("MFilterAge");
  ASSERT_TRUE(Age);
  QToolBar* Classic = FMenus->BarFilter();
  QToolBar* Ribbon = FMenus->Ribbon()->findChild<QToolBar*>("BarManagerBar6Items");
  ASSERT_TRUE(Classic && Ribbon);
  // The widget a bar holds for the action may be the combo box itself or a container around it, so
  // the search tries the cast first and then the children. Null means that the bar shows the
  // command as something other than a box.
  auto BoxIn = [Age](QToolBar* Bar) -> QComboBox* {
    QWidget* W = Bar->widgetForAction(Age);
    if (!W) return nullptr;
    auto* Box = qobject_cast<QComboBox*>(W);
    return Box ? Box : W->findChild<QComboBox*>();
  };
  QComboBox* ClassicBox = BoxIn(Classic);
  QComboBox* RibbonBox = BoxIn(Ribbon);
  ASSERT_TRUE(ClassicBox) << "the classic bar shows " << Classic->widgetForAction(Age)->metaObject()->className();
  ASSERT_TRUE(RibbonBox) << "the ribbon shows " << Ribbon->widgetForAction(Age)->metaObject()->className();
  EXPECT_NE(ClassicBox, RibbonBox);
  // One row is one way of entering an age. Entry is an index into the list and is -1 for typed
  // rows, where it is not used as an index.
  struct Case {
    const char* Why;
    bool bRibbon;
    const char* Typed;  // nullptr: the entry is chosen from the list
    int Entry;
    int Days;
    const char* Shown;
  };
  // The rows build on each other, since each starts with the age the row before it left. "3w"
  // gives 3 times 7, so 21 days, and is rewritten as "3 weeks"; "1 d" gives 1 day and "1 day". The
  // last row picks the empty entry and must bring the age back to 0 and clear the text in both
  // boxes.
  const Case Cases[] = {
      {"ribbon, chosen", true, nullptr, 8, 14, "2 weeks"},
      {"classic bar, chosen", false, nullptr, 11, 31, "1 month"},
      {"ribbon, typed", true, "3w", -1, 21, "3 weeks"},
      {"classic bar, typed", false, "1 d", -1, 1, "1 day"},
      {"ribbon, the empty entry", true, nullptr, 0, 0, ""},
  };
  TActFilterLogic& Filter = TActFilterLogic::Instance();
  for (const Case& C : Cases) {
    FMenus->EnableRibbon(C.bRibbon);
    // The ribbon shows one tab at a time, so the Filter tab has to be in front or the box would
    // not count as visible.
    if (C.bRibbon) FMenus->Ribbon()->setCurrentWidget(FMenus->Ribbon()->findChild<QWidget*>("RibbonTabFilter"));
    QApplication::processEvents();
    QComboBox* Box = C.bRibbon ? RibbonBox : ClassicBox;
    QComboBox* Other = C.bRibbon ? ClassicBox : RibbonBox;
    EXPECT_TRUE(Box->isVisible()) << C.Why;
    EXPECT_TRUE(Box->isEnabled()) << C.Why;
    EXPECT_TRUE(Box->isEditable()) << C.Why;
    if (C.Typed) {
      // Setting the text from code does not emit editingFinished, which a user causes by pressing
      // Enter or leaving the box. The signal is therefore emitted by hand.
      Box->lineEdit()->setText(C.Typed);
      emit Box->lineEdit()->editingFinished();
    } else {
      // setCurrentIndex alone does not emit activated, because that signal is for a user's choice.
      // Both steps are needed: the first changes the entry, the second reports it.
      Box->setCurrentIndex(C.Entry);
      emit Box->activated(C.Entry);
    }
    EXPECT_EQ(Filter.AgeInDays(), C.Days) << C.Why;
    EXPECT_EQ(Box->currentText().toStdString(), C.Shown) << C.Why;
    // The other box got no input at all, so its text can only have come from the filter's age.
    // This would fail if a box were updated just by its own input.
    EXPECT_EQ(Other->currentText().toStdString(), C.Shown) << C.Why << ": the other box";
    // Entry 8 in the ribbon is the first row, so one picture is taken rather than one for each
    // row.
    if (C.bRibbon && C.Entry == 8) SavePicture(FWindow.get(), "RibbonFilterTabAgeBox.png");
  }
  // No catalog: both boxes are off with the command.
  Actions->SetCatalogOpenState(zuCatalogClosed);
  Actions->UpdateActions();
  EXPECT_FALSE(ClassicBox->isEnabled());
  EXPECT_FALSE(RibbonBox->isEnabled());
  FWindow.reset();
  FinalizeActFilter();
}

TEST_F(ActCommandsTest, TheShortcutGuardRefusesTheTypingKeysByWhatHasTheFocus) {
  Build();
  // The age box is on the classic filter bar.
  FMenus->EnableRibbon(false);
  QLineEdit* Age = AgeBox();
  ASSERT_TRUE(Age);
  // Refused is the expected answer of IsShortcutDisabled. Key is the bare key code without
  // modifiers, so Ctrl+C is asked about as Qt::Key_C.
  struct Case {
    const char* Why;
    QWidget* Focus;
    TeCltContentType Type;
    int Selected;
    int Key;
    bool Refused;
  };
  // The Backspace rows differ in content type and count: refused in the folder pane, with 0
  // selected and with -1, but allowed in either list with 1 selected. Delete is allowed in the
  // list even with 0, so the count rule is Backspace's and not a rule for all typing keys. Key 0
  // means that a command has no shortcut, and nothing is refused then.
  const Case Cases[] = {
      {"age box: Space", Age, cltContentList, 1, Qt::Key_Space, true},
      {"age box: Delete", Age, cltContentList, 1, Qt::Key_Delete, true},
      {"age box: Left", Age, cltContentList, 1, Qt::Key_Left, true},
      {"age box: C (Ctrl+C)", Age, cltContentList, 1, Qt::Key_C, false},
      {"age box: Enter", Age, cltContentList, 1, Qt::Key_Return, false},
      {"note editor: Enter", FNote, cltContentPreview, 1, Qt::Key_Return, true},
      {"note editor: Backspace", FNote, cltContentPreview, 1, Qt::Key_Backspace, true},
      {"other rich edit: Enter", FRich, cltContentPreview, 1, Qt::Key_Return, false},
      {"folder pane: Backspace", FPlain, cltContentView, 1, Qt::Key_Backspace, true},
      {"list, nothing selected: Backspace", FPlain, cltContentList, 0, Qt::Key_Backspace, true},
      {"list, one selected: Backspace", FPlain, cltContentList, 1, Qt::Key_Backspace, false},
      {"second list, one selected: Backspace", FPlain, cltContentList2, 1, Qt::Key_Backspace, false},
      {"no active list: Backspace", FPlain, cltContentList, -1, Qt::Key_Backspace, true},
      {"list: Delete", FPlain, cltContentList, 0, Qt::Key_Delete, false},
      {"no shortcut", Age, cltContentList, 1, 0, false},
  };
  for (const Case& C : Cases) {
    // The real focus decides which edit is meant, while the context says which pane is active.
    // Both are set before each question, so no row depends on the one before it.
    Focus(C.Focus);
    FContext->FType = C.Type;
    FContext->FSelected = C.Selected;
    EXPECT_EQ(Actions->IsShortcutDisabled(C.Key), C.Refused) << C.Why;
  }
  // While the age box has the focus the registry reports no content type.
  Focus(Age);
  // The box carries a property that marks it as a control on a bar. TTestFilterGroup does not set
  // it, so the mark was put on while the bars were being built.
  EXPECT_TRUE(Age->property("ActBarControl").toBool());
  EXPECT_EQ(QApplication::focusWidget(), Age);
  EXPECT_TRUE(Actions->BarControlFocused());
  // The context still answers cltContentList from the last row above, so the empty type comes from
  // the registry, which lets a focused bar control override what the context says.
  EXPECT_EQ(Actions->GetFocusedContentType(), cltContentNoType);
  Focus(FPlain);
  EXPECT_FALSE(Actions->BarControlFocused());
}

TEST_F(ActCommandsTest, ARefusedKeyGoesToTheEditAndAMenuChoiceOfARefusedCommandDoesNothing) {
  Build();
  // Both counters are captured by reference in commands that live until the window is destroyed,
  // so the commands must not be triggered after the test body has ended.
  int SpaceRuns = 0, CtrlCRuns = 0;
  // The shortcut carries a modifier, yet the guard refuses it by its key alone: Ctrl+Space counts
  // as Space while the age box has the focus.
  TActAction* Space = Actions->CreateAction(
      "TestSpace", {}, [&](TActAction*) { ++SpaceRuns; }, "&Space command", "", {-1, actImageSingle, "Ctrl+Space"});
  Actions->CreateAction(
      "TestCtrlC", {}, [&](TActAction*) { ++CtrlCRuns; }, "C command", "", {-1, actImageSingle, "Ctrl+Shift+F12"});
  EXPECT_EQ(Space->toolTip(), "Space command") << "an empty hint is the caption without its marks";
  FMenus->EnableRibbon(false);
  QLineEdit* Age = AgeBox();
  Focus(Age);
  QTest::keyClick(Age, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(SpaceRuns, 0) << "Ctrl+Space fired while the age box has the focus";
  // The menu, the button: the command refuses itself while its key is refused.
  EXPECT_FALSE(Space->Execute());
  Space->trigger();
  EXPECT_EQ(SpaceRuns, 0);
  QTest::keyClick(Age, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(CtrlCRuns, 1) << "a key the guard lets pass fires its command in the box";
  Focus(FPlain);
  QTest::keyClick(FPlain, Qt::Key_Space, Qt::ControlModifier);
  // Exactly one run in the whole test: the three attempts made with the focus in the box added
  // none, and the same key on the plain widget adds the first.
  EXPECT_EQ(SpaceRuns, 1);
}

TEST_F(ActCommandsTest, AKeyCarriedByTwoEnabledCommandsRunsTheFirstOnce) {
  Build();
  std::vector<std::string> Runs;
  // Qt treats a shortcut shared by two enabled actions as ambiguous and by itself triggers
  // neither. The registry has to settle it, and the one created first wins.
  Actions->CreateAction("TestFirst", {}, [&](TActAction*) { Runs.push_back("first"); }, "First", "",
                        {-1, actImageSingle, "Ctrl+Shift+F7"});
  TActAction* Second = Actions->CreateAction("TestSecond", {}, [&](TActAction*) { Runs.push_back("second"); },
                                             "Second", "", {-1, actImageSingle, "Ctrl+Shift+F7"});
  Focus(FPlain);
  QTest::keyClick(FPlain, Qt::Key_F7, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Runs, (std::vector<std::string>{"first"}));
  // The second command is usable again once pending events have been handled, so the events have
  // to run before its enabled state is checked.
  QApplication::processEvents();
  EXPECT_TRUE(Second->isEnabled()) << "the second sat out that one key only";
  Second->trigger();
  EXPECT_EQ(Runs, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ActCommandsTest, EnterFollowsOpenAndComesBackAfterACatalogOpenThatFollowedAClosedStart) {
  Build();
  TActAction* Return = Actions->Find("GlobalReturn");
  ASSERT_TRUE(Return);
  FContext->FType = cltContentList;
  // Two selected are reported although the client's FSelection is still empty. That is enough
  // here, since these checks only read the enabled state, which follows the context's count.
  FContext->FSelected = 2;
  // The closed state comes first on purpose. A Return command that gets switched off here and is
  // not looked at again after the catalog opens would fail the second check.
  Actions->SetCatalogOpenState(zuCatalogClosed);
  Actions->UpdateActions();
  EXPECT_FALSE(Return->isEnabled()) << "closed catalog";
  Actions->SetCatalogOpenState(zuCatalogOpen);
  Actions->UpdateActions();
  EXPECT_TRUE(Return->isEnabled()) << "Enter stayed dead after the catalog opened";
  FContext->FSelected = 0;
  Actions->UpdateActions();
  EXPECT_FALSE(Return->isEnabled()) << "nothing to open";
  FContext->FSelected = 3;
  // Three items to match the count of 3. Enter now really runs Open, which takes its items from
  // the client, so an empty selection would leave nothing to count.
  FClient->FSelection = {{1, "a", "", {}}, {1, "b", "", {}}, {1, "c", "", {}}};
  Actions->UpdateActions();
  ASSERT_TRUE(Return->isEnabled());
  Focus(FPlain);
  QTest::keyClick(FPlain, Qt::Key_Return);
  EXPECT_EQ(FClient->Count(zuEditOpen), 3) << "Enter on the list opens the selection";
}

// The list's search box searches on Enter: the window's Return command, which would open the
// selection (or a folder's properties), must leave the key to it while it has the focus.
TEST_F(ActCommandsTest, EnterInAnEditThatTakesItIsTheEditsAndComesBackWhenItLeaves) {
  Build();
  auto* Search = new QLineEdit(FWindow->centralWidget());
  Search->move(300, 200);
  Search->show();
  // This property is what sets the box apart from an ordinary QLineEdit: with it Enter stays in
  // the edit, and without it, as the check on FEdit shows, the window's command gets the key.
  Search->setProperty("TakesEnter", true);
  int Searches = 0;
  // The lambda refers to a local counter, but the connection lives as long as the edit, so no
  // Enter may be sent to the edit once the test body has ended.
  QObject::connect(Search, &QLineEdit::returnPressed, [&Searches] { ++Searches; });
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FType = cltContentList;
  FContext->FSelected = 1;
  FClient->FSelection = {{1, "a", "", {}}};
  Actions->UpdateActions();
  ASSERT_TRUE(Actions->Find("GlobalReturn")->isEnabled());
  // The main Enter key and the one on the keypad have different key codes, so each is tried
  // separately. One press of each makes the 2 searches expected below.
  for (int Key : {Qt::Key_Return, Qt::Key_Enter}) {
    Focus(Search);
    QTest::keyClick(Search, Qt::Key(Key));
  }
  EXPECT_EQ(Searches, 2) << "Return and the keypad's Enter reach the edit";
  EXPECT_EQ(FClient->Count(zuEditOpen), 0) << "the Return command took the edit's key";
  Focus(FEdit);
  EXPECT_FALSE(Actions->IsShortcutDisabled(Qt::Key_Return))
      << "a plain edit box leaves Enter to the command";
  Focus(FPlain);
  QTest::keyClick(FPlain, Qt::Key_Return);
  EXPECT_EQ(FClient->Count(zuEditOpen), 1) << "Enter opens again once the edit has lost the focus";
  Actions->SetCatalogOpenState(zuCatalogClosed);
}

TEST_F(ActCommandsTest, KeyboardAndToolsCommandsFollowTheFocusAndTheCatalog) {
  Build();
  // Nothing needs to open, but without a registered dialog the Options command would stay disabled
  // and the "open, list" row would fail for the wrong reason.
  TCltDialogRegistry::Register("Options", [] {});
  // Enabled lists just the commands a row makes a statement about; what the others do in that
  // state is not checked.
  struct Case {
    const char* Why;
    TeZuCatalogOpenState State;
    TeCltContentType Type;
    bool Phrase, SecondPane, PreviewText;
    std::vector<std::pair<const char*, bool>> Enabled;
  };
  // The closed row has a list, a second pane and selected preview text, so what would enable the
  // Tab and Return commands is present and the closed catalog is what keeps them off. The later
  // rows change one condition at a time: GlobalCtrlTab goes from off to on just by SecondPane.
  const Case Cases[] = {
      {"closed", zuCatalogClosed, cltContentList, false, true, true,
       {{"GlobalTab", false}, {"GlobalBackTab", false}, {"GlobalAppKey", false}, {"GlobalReturn", false},
        {"MToolsOptions", false}, {"MToolsNewSearch", false}, {"MToolsFastSync", false}}},
      {"open, list", zuCatalogOpen, cltContentList, false, false, false,
       {{"GlobalTab", true}, {"GlobalCtrlTab", false}, {"MGlobalCopy", false}, {"MToolsOptions", true}}},
      {"open, list with second pane", zuCatalogOpen, cltContentList, false, true, false, {{"GlobalCtrlTab", true}}},
      {"open, reading pane with text", zuCatalogOpen, cltContentPreview, false, false, true, {{"MGlobalCopy", true}}},
      {"open, reading pane without text", zuCatalogOpen, cltContentPreview, false, false, false, {{"MGlobalCopy", false}}},
      {"open, nothing focused", zuCatalogOpen, cltContentNoType, false, false, false,
       {{"GlobalTab", false}, {"GlobalReturn", false}}},
      {"open, search phrase", zuCatalogOpen, cltContentNoType, true, false, false, {{"GlobalReturn", true}}},
  };
  for (const Case& C : Cases) {
    Actions->SetCatalogOpenState(C.State);
    FContext->FType = C.Type;
    FContext->FSelected = 1;
    FContext->FPhrase = C.Phrase;
    FContext->FSecondPane = C.SecondPane;
    FContext->FPreviewText = C.PreviewText;
    Actions->UpdateActions();
    // The row's name and the command's name are both in the message, because many commands are
    // checked in the same line.
    for (const auto& [Name, bOn] : C.Enabled) EXPECT_EQ(Actions->Find(Name)->isEnabled(), bOn) << C.Why << ": " << Name;
  }
  // Enter: the phrase box searches; the folder pane drills down unless the find box has the focus.
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FType = cltContentView;
  // The phrase box and the folder pane are both reported here, and the expected "search" shows
  // that the phrase box is asked first. Clearing FPhrase then lets the same command drill down.
  FContext->FPhrase = true;
  Actions->UpdateActions();
  Actions->Find("GlobalReturn")->trigger();
  FContext->FPhrase = false;
  Actions->Find("GlobalReturn")->trigger();
  // This third trigger must leave no trace. The log goes straight from "drill down" to "previous",
  // the entry of the GlobalBackTab trigger after it.
  FContext->FFind = true;
  Actions->Find("GlobalReturn")->trigger();
  Actions->Find("GlobalBackTab")->trigger();
  EXPECT_EQ(FContext->FCalls, (std::vector<std::string>{"search", "drill down", "previous"}));
}

TEST_F(ActCommandsTest, CutAndPasteFollowTheFocusedEditControl) {
  Build();
  TActAction* Cut = Actions->Find("MGlobalCut");
  TActAction* Paste = Actions->Find("MGlobalPaste");
  // Paste depends on the clipboard having text, so it is filled here rather than left to what an
  // earlier test put there.
  QApplication::clipboard()->setText("clip");
  FEdit->setText("hello");
  FEdit->selectAll();
  Focus(FEdit);
  Actions->UpdateActions();
  EXPECT_TRUE(Cut->isEnabled());
  EXPECT_TRUE(Paste->isEnabled());
  Focus(FPlain);
  Actions->UpdateActions();
  EXPECT_FALSE(Cut->isEnabled());
  EXPECT_FALSE(Paste->isEnabled());
  Focus(FEdit);
  // The text is selected again, since Cut needs a selection as well as the focus. If it stayed
  // disabled now, it would be because of its earlier disabled state.
  FEdit->selectAll();
  Actions->UpdateActions();
  EXPECT_TRUE(Cut->isEnabled()) << "Cut stayed disabled after the focus came back to an edit";
  EXPECT_TRUE(Paste->isEnabled());
  // Cut puts "hello" on the clipboard in place of "clip", so the Paste that follows must bring
  // back "hello". Getting "clip" would mean that the cut text never reached the clipboard.
  Cut->trigger();
  EXPECT_EQ(FEdit->text(), "");
  Paste->trigger();
  EXPECT_EQ(FEdit->text(), "hello");
}

TEST_F(ActCommandsTest, OpenRunsTheSecondPhaseQueuedForEachMessageWhoseFirstPhaseSucceeded) {
  Build();
  // The script stands in for the user at message boxes and records each request. It has to exist
  // before the command runs and stay alive while the messages are read.
  TLumDialogScript Script;
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FType = cltContentList;
  FContext->FSelected = 3;
  // The failing item stands in the middle, so the test sees both that the first item is kept and
  // that the loop goes on to the third.
  FClient->FSelection = {{1, "a", "", {}}, {99, "gone", "", {}}, {1, "c", "", {}}};
  Actions->UpdateActions();
  Actions->Find("MItemOpen")->trigger();
  EXPECT_EQ(FClient->Count(zuEditOpen), 2) << "the others go on after a missing store";
  EXPECT_EQ(FClient->Count(zuEditOpenPhase2), 0) << "the second phase waits for the queue";
  // An assertion, because the next line reads element 0, which must not happen on an empty list.
  ASSERT_EQ(Script.FMessages.size(), 1u) << "one error after the pass";
  EXPECT_NE(Script.FMessages[0].Request.Message.find("Message store not found"), std::string::npos);
  // The second phase was only queued by the trigger, so it runs here, when the event loop gets its
  // turn.
  QApplication::processEvents();
  EXPECT_EQ(FClient->Count(zuEditOpenPhase2), 2);
  std::vector<std::string> Phase2;
  // The order counts as well as the number: the phases must run as "a" then "c", with "gone" left
  // out because its first phase threw.
  for (const auto& [Id, Action] : FClient->FCalls)
    if (Action == zuEditOpenPhase2) Phase2.push_back(Id);
  EXPECT_EQ(Phase2, (std::vector<std::string>{"a", "c"}));

  // Reply, Reply All and Forward per message by their keys; Forward of two is one new mail.
  FClient->FCalls.clear();
  FClient->FSelection = {{1, "a", "", {}}, {1, "b", "", {}}, {1, "c", "", {}}};
  Focus(FPlain);
  QTest::keyClick(FPlain, Qt::Key_R, Qt::ControlModifier);
  QTest::keyClick(FPlain, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(FClient->Count(zuEditReply), 3);
  EXPECT_EQ(FClient->Count(zuEditReplyAll), 3);
  // One message is forwarded through EditItem, so FNewMails stays empty. With two, the command
  // takes the other path, EditNewItem, and makes one call with both items. The context's count is
  // changed along with the selection each time.
  FClient->FSelection = {{1, "a", "", {}}};
  FContext->FSelected = 1;
  QTest::keyClick(FPlain, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(FClient->Count(zuEditForward), 1);
  EXPECT_TRUE(FClient->FNewMails.empty());
  FClient->FSelection = {{1, "a", "", {}}, {1, "b", "", {}}};
  FContext->FSelected = 2;
  QTest::keyClick(FPlain, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(FClient->FNewMails, (std::vector<size_t>{2}));
}

TEST_F(ActCommandsTest, SwitchingTheShellShowsTheClassicBarsWithTheSameCommandsEnabled) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FType = cltContentList;
  FContext->FSelected = 1;
  FMenus->EnableRibbon(true);
  Actions->UpdateActions();
  EXPECT_FALSE(FMenus->RibbonArea()->isHidden());
  EXPECT_TRUE(FMenus->MenuBar()->isHidden());
  EXPECT_TRUE(FMenus->BarStandard()->isHidden());
  SavePicture(FWindow.get(), "ActRibbonShell.png");
  // The tab is chosen by position, so moving a tab changes what the picture shows without failing
  // the test.
  FMenus->Ribbon()->setCurrentIndex(1);
  QApplication::processEvents();
  SavePicture(FWindow.get(), "ActRibbonFilterTab.png");
  FMenus->Ribbon()->setCurrentIndex(4);
  QApplication::processEvents();
  SavePicture(FWindow.get(), "ActRibbonViewTab.png");
  FMenus->ShowBackstage(true);
  QApplication::processEvents();
  SavePicture(FWindow.get(), "ActBackstage.png");
  // The backstage is closed and the first tab brought back before anything is compared, so that
  // both shells are judged in their ordinary state.
  FMenus->ShowBackstage(false);
  FMenus->Ribbon()->setCurrentIndex(0);
  // Gathers names into a set, which removes the duplicates ShownActions can return, and leaves out
  // actions without a name. As both shells are walked whichever is visible, the comparison tells
  // whether switching changed any command's enabled state, not whether both shells offer the same
  // commands.
  auto Enabled = [&] {
    std::set<std::string> On;
    for (QAction* A : ShownActions())
      if (A->isEnabled() && !A->objectName().isEmpty()) On.insert(A->objectName().toStdString());
    return On;
  };
  const std::set<std::string> RibbonOn = Enabled();
  FMenus->EnableRibbon(false);
  Actions->UpdateActions();
  EXPECT_TRUE(FMenus->RibbonArea()->isHidden());
  EXPECT_FALSE(FMenus->MenuBar()->isHidden());
  EXPECT_FALSE(FMenus->BarStandard()->isHidden());
  EXPECT_FALSE(FMenus->BarFilter()->isHidden());
  EXPECT_EQ(Enabled(), RibbonOn);
  for (const char* Name : {"MItemReply", "MItemForward", "MToolsNewSearch", "MHelpHelp"})
    EXPECT_TRUE(Actions->Find(Name)->isEnabled()) << Name;
  SavePicture(FWindow.get(), "ActClassicShell.png");
}

TEST_F(ActCommandsTest, ALayoutsBarFileCarriesTheToolBarsPlaces) {
  Build();
  FMenus->EnableRibbon(false);
  FWindow->addToolBar(Qt::LeftToolBarArea, FMenus->BarFilter());
  QApplication::processEvents();
  // Uses the temporary directory from the environment if there is one. getenv returns null when
  // the variable is not set, and a std::string must not be built from null, hence the test first.
  const std::string Bar = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/Layout.bar";
  FMenus->SaveBarsToFile(Bar);
  // The bar is moved back to the top after saving, so that loading has something to change.
  // Without this step the last check would pass even if loading did nothing.
  FWindow->addToolBar(Qt::TopToolBarArea, FMenus->BarFilter());
  ASSERT_EQ(FWindow->toolBarArea(FMenus->BarFilter()), Qt::TopToolBarArea);
  FMenus->LoadBarsFromFile(Bar);
  EXPECT_EQ(FWindow->toolBarArea(FMenus->BarFilter()), Qt::LeftToolBarArea);
}

TEST_F(ActCommandsTest, StyleChoicesStoreTheirPairAndTheTwoDark2016LooksShareOneColour) {
  Build();
  struct Case {
    const char* Item;
    const char* Style;
    const char* Color;
  };
  // The first two rows are different menu items that store the same pair, so the configuration
  // cannot tell them apart afterwards. The 2007 row has to stay last, because the check after the
  // loop relies on the style it leaves behind.
  const Case Cases[] = {
      {"MViewStyle2016DarkGray", "rs2016", "MediumGray"}, {"MViewStyle2016Black", "rs2016", "MediumGray"},
      {"MViewStyle2013LightGray", "rs2013", "LightGray"}, {"MViewStyle2010Black", "rs2010", "Black"},
      {"MViewStyle2007Silver", "rs2007", "Silver"},
  };
  for (const Case& C : Cases) {
    QAction* A = Actions->FindItem(C.Item);
    ASSERT_TRUE(A) << C.Item;
    A->trigger();
    // The stored configuration and the running menus are checked separately: a choice has to be
    // remembered and also take effect at once.
    EXPECT_EQ(Configuration->RibbonStyle().AsString(), C.Style) << C.Item;
    EXPECT_EQ(Configuration->RibbonColor().AsString(), C.Color) << C.Item;
    EXPECT_EQ(FMenus->RibbonStyle(), C.Style) << C.Item;
  }
  EXPECT_FALSE(FMenus->UsesBackstage()) << "the 2007 look opens the application menu";
  // A style name that is not known falls back to rs2016 instead of being kept. As the style before
  // it was the 2007 one, the backstage coming back shows that the fallback was really applied.
  FMenus->SetRibbonStyle("rs1999");
  EXPECT_EQ(FMenus->RibbonStyle(), "rs2016");
  EXPECT_TRUE(FMenus->UsesBackstage());
}

TEST_F(ActCommandsTest, TheRecentListShowsAtMostNineCatalogsOfTheCurrentProfile) {
  auto& Registry = TZuCatalogRegistry::Instance();
  // Eleven names for nine places: Mine11 down to Mine3 stay, Mine2 and Mine1 fall off the end. The
  // two names of the other profile are remembered last and so are the newest. If the list were cut
  // to nine before sorting out the profile, only seven of "Mine" would be left.
  for (int I = 1; I <= 11; ++I) Registry.RememberCatalogOpen("Mine" + std::to_string(I), "Default");
  Registry.RememberCatalogOpen("Theirs1", "Other");
  Registry.RememberCatalogOpen("Theirs2", "Other");
  Build();
  ASSERT_TRUE(FileActions);
  const auto& Recent = FileActions->RecentCatalogs();
  ASSERT_EQ(Recent.size(), 9u);
  EXPECT_EQ(Recent.front(), "Mine11") << "most recent first";
  // rfind with position 0 looks for a match at the very start only, so this is a prefix test.
  for (const auto& Name : Recent) EXPECT_EQ(Name.rfind("Mine", 0), 0u) << Name;
  int Entries = 0;
  // Recent entries share one object name, which is how they are told from the menu's fixed
  // commands. The comparison adds 1 for each.
  for (QAction* A : FMenus->FileMenu()->actions()) Entries += A->objectName() == "RecentCatalog";
  EXPECT_EQ(Entries, 9);
  EXPECT_EQ(FMenus->BackstageRecent()->count(), 9);
}

// A catalog's name is the user's own text: an "&" in it is shown, and takes no shortcut key.
TEST_F(ActCommandsTest, ARecentCatalogNamedWithAnAmpersandKeepsItsNumberAsTheKey) {
  // Remembered before Build, so the name is there when the menus are filled for the first time.
  TZuCatalogRegistry::Instance().RememberCatalogOpen("R&D", "Default");
  Build();
  int Seen = 0;
  for (QMenu* Menu : {FMenus->FileMenu(), FMenus->AppMenu()})
    for (QAction* A : Menu->actions())
      if (A->objectName() == "RecentCatalog" && A->text().contains("R&&D")) {
        ++Seen;
        // In a Qt caption "&&" stands for a plain ampersand and a single one marks the next letter
        // as the key. An undoubled name would make D a key of the entry; doubled, the one mark
        // left is that of the number, Alt+1. An empty key is accepted too, for platforms where
        // captions have no such keys.
        const QKeySequence Key = QKeySequence::mnemonic(A->text());
        EXPECT_TRUE(Key.isEmpty() || Key == QKeySequence(Qt::ALT | Qt::Key_1))
            << A->text().toStdString();
      }
  EXPECT_EQ(Seen, 2) << "one entry in each menu, its \"&\" doubled";
}

// The error of a message that could not be opened is text: it may name the message's store,
// folder or file, which the HTML message box would otherwise take as markup (an image it then
// loads from the disk, a link, a heading).
TEST_F(ActCommandsTest, AnOpenErrorIsShownAsTextInTheHtmlMessageBox) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FType = cltContentList;
  FContext->FSelected = 1;
  struct Case {
    const char* Error;
    const char* Shown;
    const char* Why;
  };
  // The expected text is compared whole, so nothing may be added or lost around the message. In
  // the second row the & of the name becomes "&amp;" once, and the ampersands that begin "&lt;"
  // and "&gt;" are not escaped again.
  const Case Cases[] = {
      {"Unable to open message store <img src=\"/tmp/canary.png\">.",
       "Unable to open message store &lt;img src=&quot;/tmp/canary.png&quot;&gt;.", "an image naming a local file"},
      {"Cannot read /mail/<b>Boss</b> & co/cur/1", "Cannot read /mail/&lt;b&gt;Boss&lt;/b&gt; &amp; co/cur/1",
       "a folder name with markup and an ampersand"},
  };
  for (const Case& C : Cases) {
    // A fresh script for each row, so that one message is the right count every time and element 0
    // belongs to this row.
    TLumDialogScript Script;
    FClient->FHostileError = C.Error;
    FClient->FSelection = {{98, "bad", "", {}}};
    Actions->UpdateActions();
    Actions->Find("MItemOpen")->trigger();
    ASSERT_EQ(Script.FMessages.size(), 1u) << C.Why;
    EXPECT_EQ(Script.FMessages[0].Request.Message, C.Shown) << C.Why;
  }
}

TEST_F(ActCommandsTest, CommandsOfMissingDialogsAreDisabledAndBackAndForwardNeedAnOpenCatalog) {
  Build();
  Actions->UpdateActions();
  // SetUp emptied the dialog registry, so neither command has a dialog to open, and a command
  // without one is disabled rather than left to do nothing.
  EXPECT_FALSE(Actions->Find("MFileOpenCatalog")->isEnabled());
  EXPECT_FALSE(Actions->Find("MHelpAbout")->isEnabled());
  int Shown = 0;
  TCltDialogRegistry::Register("About", [&] { ++Shown; });
  // Registering a dialog does not by itself need to reach the commands; the check is made after
  // this pass over them.
  Actions->UpdateActions();
  ASSERT_TRUE(Actions->Find("MHelpAbout")->isEnabled());
  Actions->Find("MHelpAbout")->trigger();
  EXPECT_EQ(Shown, 1);
  Actions->SetCatalogOpenState(zuCatalogClosed);
  // There is no UpdateActions between the change of state and these checks, nor before the ones on
  // the configuration-only state below, so setting the state has to bring the commands up to date
  // by itself.
  for (const char* Name : {"MViewBack", "MViewForward", "MViewCorresp", "MViewSearch", "MPaneViewRight"})
    EXPECT_FALSE(Actions->Find(Name)->isEnabled()) << Name;
  // Catalog properties are there while only the configuration is open (the wizard).
  TCltDialogRegistry::Register("CatalogProperties", [] {});
  Actions->SetCatalogOpenState(zuCatalogConfigOpen);
  EXPECT_TRUE(Actions->Find("MFileCatalogProperties")->isEnabled());
  EXPECT_FALSE(Actions->Find("MFileCloseCatalog")->isEnabled());
}

TEST_F(ActCommandsTest, PopupMenusSeparateTheirGroupsAndShowTheEditCommandsOnlyOverTheReadingPane) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FSelected = 1;
  // Turns a menu into a list that is easy to compare: "|" for a separator, the object name for a
  // visible command, and nothing for a hidden one. Separators are listed even if they are not
  // visible.
  auto Names = [](QMenu* M) {
    std::vector<std::string> L;
    for (QAction* A : M->actions())
      if (A->isSeparator()) L.push_back("|");
      else if (A->isVisible()) L.push_back(A->objectName().toStdString());
    return L;
  };
  auto Has = [](const std::vector<std::string>& L, const char* N) { return std::find(L.begin(), L.end(), N) != L.end(); };
  FContext->FType = cltContentList;
  FMenus->FillPopupItem();
  // Kept as a list of names, because the same popup is filled again below for the reading pane and
  // its actions change then.
  std::vector<std::string> OverList = Names(FMenus->PopupItem());
  EXPECT_FALSE(Has(OverList, "MGlobalCut"));
  EXPECT_TRUE(Has(OverList, "MItemOpen"));
  // A separator stands exactly between two groups: never first, never twice in a row.
  ASSERT_FALSE(OverList.empty());
  EXPECT_NE(OverList.front(), "|");
  // Starts at 1 so that each entry has one before it. A separator at the very end is not covered
  // by this check.
  for (size_t I = 1; I < OverList.size(); ++I) EXPECT_FALSE(OverList[I] == "|" && OverList[I - 1] == "|");
  FContext->FType = cltContentPreview;
  // What the popup holds is decided when it is filled, from the content type at that moment.
  // Changing FType without filling again would leave the list's commands in the menu.
  FMenus->FillPopupItem();
  const std::vector<std::string> OverPane = Names(FMenus->PopupItem());
  EXPECT_TRUE(Has(OverPane, "MGlobalCut"));
  EXPECT_TRUE(Has(OverPane, "MGlobalPaste"));
  // Selecting every message is the Edit menu's: a right click acts on the message it was made on.
  for (const char* Name : {"MItemSelectAll", "MItemUndo"}) {
    EXPECT_FALSE(Has(OverList, Name)) << Name;
    EXPECT_FALSE(Has(OverPane, Name)) << Name;
  }
  // popup returns at once, unlike exec, which would wait for a user. The events are then run so
  // that the menu is drawn before its picture is taken.
  FMenus->PopupItem()->popup(FWindow->mapToGlobal(QPoint(200, 200)));
  QApplication::processEvents();
  SavePicture(FMenus->PopupItem(), "ActPopupItem.png");
  FMenus->PopupItem()->close();
  FMenus->FillPopupFolder();
  EXPECT_FALSE(Has(Names(FMenus->PopupFolder()), "MGlobalCut"));
  FMenus->PopupFolder()->popup(FWindow->mapToGlobal(QPoint(200, 200)));
  QApplication::processEvents();
  SavePicture(FMenus->PopupFolder(), "ActPopupFolder.png");
  FMenus->PopupFolder()->close();

  // The Edit menu with the list focused and nothing selected: only Cut, Copy and Paste.
  FContext->FType = cltContentList;
  FContext->FSelected = 0;
  Focus(FPlain);
  // The kind follows the number selected as well as the pane: the same focused list gives "plain"
  // with 0 selected and "item" with 2. The names are compared as an exact list, so an extra
  // separator would fail too.
  EXPECT_EQ(FMenus->EditMenuKind(), "plain");
  FMenus->FillEditMenu();
  EXPECT_EQ(Names(FMenus->EditMenu()), (std::vector<std::string>{"MGlobalCut", "MGlobalCopy", "MGlobalPaste"}));
  FContext->FSelected = 2;
  EXPECT_EQ(FMenus->EditMenuKind(), "item");
  FMenus->FillEditMenu();
  // The Edit menu belongs to the menu bar, which is hidden while the ribbon is on, so the classic
  // shell is switched on for the picture.
  FMenus->EnableRibbon(false);
  FMenus->EditMenu()->popup(FWindow->mapToGlobal(QPoint(40, 20)));
  QApplication::processEvents();
  SavePicture(FMenus->EditMenu(), "ActEditMenu.png");
  FMenus->EditMenu()->close();
}

// A colour scheme gives the commands their text colour; a disabled command must still look
// disabled under every scheme, light or dark: its text is dimmer (nearer the button's colour)
// than an enabled one's.
TEST_F(ActCommandsTest, DisabledCommandsLookDisabledUnderEveryColourScheme) {
  Build();
  // The sum of the three channel differences, from 0 for equal colours to 765 between black and
  // white. It measures how strongly a text stands out from the button behind it, whether the
  // scheme is light or dark.
  const auto Distance = [](const QColor& A, const QColor& B) {
    return std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue());
  };
  for (const char* Scheme : {"Blue", "Silver", "Black", "White", "LightGray", "DarkGray", "Colorful", "MediumGray"}) {
    FMenus->SetColorScheme(Scheme);
    const QPalette P = FWindow->palette();
    for (const QPalette::ColorRole Role : {QPalette::ButtonText, QPalette::WindowText}) {
      const QColor Enabled = P.color(QPalette::Active, Role);
      const QColor Disabled = P.color(QPalette::Disabled, Role);
      // A window that loses the focus must not look as if its commands were disabled, so the
      // inactive text has to be the very same colour.
      EXPECT_EQ(P.color(QPalette::Inactive, Role), Enabled) << Scheme;
      // The disabled text must be more than 60 nearer to its background. For example, black on a
      // button of 200, 200, 200 has a distance of 600, so grey disabled text must stay below 540,
      // which means channels above 20. A difference of a few steps would not be seen as dimmer.
      EXPECT_LT(Distance(Disabled, P.color(QPalette::Disabled, QPalette::Button)) + 60,
                Distance(Enabled, P.color(QPalette::Active, QPalette::Button)))
          << Scheme << ": a disabled command's text is as strong as an enabled one's";
    }
  }
  FMenus->SetColorScheme("Black");
  QApplication::processEvents();
  SavePicture(FWindow.get(), "ActRibbonBlackScheme.png");
}

// The message commands act on what the list or the reading pane shows: with the folder pane or
// a bar's box focused the list keeps its selection, but Open, Reply and the others have nothing
// to act on there (Ctrl+R in the folder pane is no reply to the list's message).
TEST_F(ActCommandsTest, ItemCommandsFollowTheFocusedContent) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  const char* const Commands[] = {"MItemOpen",        "MItemReply", "MItemReplyAll", "MItemForward",
                                  "MItemJumpToFolder", "MItemProperties"};
  struct Case {
    TeCltContentType Type;
    bool bOn;
    const char* Why;
  };
  // The count stays at 1 in every row, so the content type alone switches the commands. The last
  // two rows are the ones a rule based just on the selection would get wrong.
  const Case Cases[] = {
      {cltContentList, true, "the message list"},
      {cltContentList2, true, "the second list pane"},
      {cltContentPreview, true, "the reading pane"},
      {cltContentView, false, "the folder pane"},
      {cltContentNoType, false, "a bar's box or nothing of the window"},
  };
  FContext->FSelected = 1;
  for (const Case& C : Cases) {
    FContext->FType = C.Type;
    Actions->UpdateActions();
    for (const char* Name : Commands) EXPECT_EQ(Actions->Find(Name)->isEnabled(), C.bOn) << C.Why << ": " << Name;
  }
  FClient->FSelection = {{1, "a", "", {}}};
  Focus(FPlain);
  // The keyboard focus is on FPlain for both key presses and the selection is the same. The
  // reported pane is the sole difference between no reply here and one reply below.
  FContext->FType = cltContentView;
  Actions->UpdateActions();
  QTest::keyClick(FPlain, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(FClient->Count(zuEditReply), 0) << "replied from the folder pane";
  FContext->FType = cltContentList;
  Actions->UpdateActions();
  QTest::keyClick(FPlain, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(FClient->Count(zuEditReply), 1);
}

// Ctrl+A belongs to the focused list: the window's Select All, which selects nothing, is off
// and no longer takes the key from the list's own select-all. The Standard bar's Quick File
// buttons, which file nothing, are off too.
TEST_F(ActCommandsTest, CtrlAInTheListSelectsEveryRow) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FType = cltContentList;
  FContext->FSelected = 1;
  auto* List = new QTreeWidget(FWindow->centralWidget());
  // The default mode allows one selected row, and select-all does nothing in it, so the test needs
  // a list that takes several.
  List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  List->move(300, 200);
  for (const char* Subject : {"one", "two", "three"}) new QTreeWidgetItem(List, QStringList{Subject});
  List->show();
  // Makes the first row current, so the list starts with at most one row selected and the count of
  // 3 at the end has to come from the key.
  List->setCurrentItem(List->topLevelItem(0));
  Focus(List);
  // Runs after the list has the focus, so that the window's Select All is already disabled when
  // the key comes. A disabled action does not take its shortcut, and the key goes on to the list.
  Actions->UpdateActions();
  for (const char* Name : {"MItemSelectAll", "MItemQuickFileToolbar", "MItemQuickFileRecentToolbar"}) {
    EXPECT_FALSE(Actions->Find(Name)->isEnabled()) << Name;
    EXPECT_FALSE(Actions->Find(Name)->isVisible()) << Name;
  }
  QTest::keyClick(List, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(List->selectionModel()->selectedRows().size(), 3);
}

// Validate Search is a support command for the "Search" trace: without it, or without a
// selected message, it is neither shown nor enabled.
TEST_F(ActCommandsTest, ValidateSearchIsOfferedOnlyWithTheSearchTraceAndASelection) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  FContext->FType = cltContentList;
  struct Case {
    std::vector<std::string> Args;
    int Selected;
    bool bOn;
    const char* Why;
  };
  // The first argument is the program's name and the trace follows "-t". The second row shows that
  // another trace does not count, the third that the right trace is not enough without a
  // selection.
  const Case Cases[] = {
      {{"KepFind"}, 2, false, "no trace"},
      {{"KepFind", "-tSync"}, 2, false, "another trace"},
      {{"KepFind", "-tSearch"}, 0, false, "nothing selected"},
      {{"KepFind", "-tSearch"}, 2, true, "the trace and a selection"},
  };
  for (const Case& C : Cases) {
    // The arguments have to be in place before UpdateActions, which is when the command looks at
    // them.
    InitializeZuRunParameters(C.Args);
    FContext->FSelected = C.Selected;
    Actions->UpdateActions();
    TActAction* A = Actions->Find("MItemValidateSearch");
    EXPECT_EQ(A->isEnabled(), C.bOn) << C.Why;
    EXPECT_EQ(A->isVisible(), C.bOn) << C.Why;
    // Undone at the end of each turn, so the next row starts without the old trace. The checks
    // above are expectations and not assertions for this reason: an assertion that failed would
    // leave the test and skip this line.
    FinalizeZuRunParameters();
  }
}

// Set Default Flag is a flyout of the default-colour commands, and those are switched off (the
// flag command that uses the colour is off too): the head is offered nowhere either, with or
// without a catalog, rather than standing enabled over an empty flyout.
TEST_F(ActCommandsTest, SetDefaultFlagIsOffLikeTheColourCommandsOfItsFlyout) {
  Build();
  FContext->FType = cltContentList;
  FContext->FSelected = 1;
  // Both states are tried, so a command that is merely disabled by a closed catalog is caught when
  // the catalog is open.
  for (TeZuCatalogOpenState State : {zuCatalogOpen, zuCatalogClosed}) {
    Actions->SetCatalogOpenState(State);
    Actions->UpdateActions();
    for (const char* Name :
         {"MItemDefaultFlagSubmenu", "MItemDefaultFlagRed", "MItemDefaultFlagPurple", "MItemFlagDefault"}) {
      TActAction* A = Actions->Find(Name);
      ASSERT_TRUE(A) << Name;
      EXPECT_FALSE(A->isEnabled()) << Name << " catalog state " << int(State);
      EXPECT_FALSE(A->isVisible()) << Name << " catalog state " << int(State);
    }
  }
}

// The mail client's things this desktop has no counterpart for are not offered: their commands
// are hidden and disabled with a catalog open, so no key runs a command that does nothing.
TEST_F(ActCommandsTest, TheMailClientsCommandsWithoutACounterpartAreNotOffered) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  Actions->UpdateActions();
  for (const char* Name : {"MFileNewAppointment", "MFileNewContact", "MFileNewTask", "MFileNewJournal", "MFileNewNote",
                           "MFileChooseForm", "MToolsSendReceive", "MToolsSendReceiveToolbar", "MToolsAddressBook",
                           "MViewOutlookOptions"}) {
    TActAction* A = Actions->Find(Name);
    // Stops at an unknown name, since the following lines use the pointer. The commands must still
    // exist: hidden is not the same as removed.
    ASSERT_TRUE(A) << Name;
    EXPECT_FALSE(A->isVisible()) << Name;
    EXPECT_FALSE(A->isEnabled()) << Name;
  }
  // The commands the desktop has stay.
  EXPECT_TRUE(Actions->Find("MFileNewMessage")->isVisible());
  // Only visibility is checked for the two commands that stay. No Options dialog is registered in
  // this test, so that command may well be disabled here.
  EXPECT_TRUE(Actions->Find("MToolsOptions")->isVisible());
}

// Showing one of the mail client's folders answers "not available" in an information box: the
// error window is for faults, and nothing went wrong.
TEST_F(ActCommandsTest, TheMailClientsFoldersAnswerNotAvailableWithoutTheErrorWindow) {
  Build();
  Actions->SetCatalogOpenState(zuCatalogOpen);
  Actions->UpdateActions();
  for (const char* Name : {"MViewOutlookDropdown", "MViewOutlookCurrent", "MViewOutlookCalendar",
                           "MViewOutlookContacts", "MViewOutlookInbox", "MViewOutlookJournal", "MViewOutlookNotes",
                           "MViewOutlookTasks"}) {
    // One script for each command, so the single message expected below is this command's own and
    // none is left over from the one before.
    TLumDialogScript Script;
    TActAction* A = Actions->Find(Name);
    // A disabled command would show no message at all, and the failure would then point to the
    // wrong place, so this is settled before the trigger.
    ASSERT_TRUE(A && A->isEnabled()) << Name;
    A->trigger();
    // The script keeps error windows apart from ordinary message boxes. The list has to be empty
    // and the one message of the information kind; either check alone would miss a command that
    // showed both.
    EXPECT_TRUE(Script.FExceptions.empty()) << Name;
    ASSERT_EQ(Script.FMessages.size(), 1u) << Name;
    EXPECT_EQ(Script.FMessages[0].Request.Kind, mtInformation) << Name;
    EXPECT_NE(Script.FMessages[0].Request.Message.find("not available"), std::string::npos)
        << Name << ": " << Script.FMessages[0].Request.Message;
  }
}
