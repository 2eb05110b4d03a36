/*
 * Builds the main window's two shells, the classic menus with their tool bars and the ribbon, out
 * of one set of commands. Initialize() registers hooks ahead of time; when the window runs the
 * first of them, a TActMenus is made, the commands are created, sub-menus are attached, and both
 * shells are filled from lists of command names. After that EnableRibbon() shows one shell and
 * hides the other, and the context and Edit menus are refilled as they open. Menus, bars and
 * ribbon share the command objects, so a state set once shows in each place that holds the
 * command.
 */
#include "ZuA/ActMenus.h"

#include <QAbstractEventDispatcher>

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Platform/PlatIniFile.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActFile.h"
#include "ZuA/ActHelp.h"
#include "ZuA/ActRibbonKeys.h"
#include "ZuA/CltDockingManager.h"
#include "ZuA/KepFormMain.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/CltStatusBar.h"
#include "ZuC/Ui/CltSummaryTreeUi.h"
#include "ZuC/Ui/FrameFolderTree.h"

namespace {

// Set by the constructor and cleared by the destructor. The hooks registered in Initialize() reach
// the window's menus through it and have to test it.
TActMenus* GMenus = nullptr;

// The bar layout's registry key (its tool bars' places).
constexpr char C_ToolbarsKey[] = "Software\\Morva Software\\KEP Vazo\\4.0\\Toolbars";

using TItems = std::vector<std::string>;

// The item lists of the sub-menus (the pop-ups the classic and ribbon sub-menus copy).
const TItems C_PopupNewItem = {"MFileNewMessage", "MFileNewAppointment", "MFileNewContact", "MFileNewTask",
                               "MFileNewJournal", "MFileNewNote", "|", "MFileChooseForm"};
const TItems C_PopupCatalog = {"MFileOpenCatalog", "MFileCloseCatalog", "|", "MFileNewCatalog", "MFileDeleteCatalog",
                               "MFileRebuildCatalog", "MFileRestoreCatalog", "MRebuildConversation", "|",
                               "MFileCatalogProperties"};
const TItems C_PopupOutlook = {"MViewOutlookCurrent", "|", "MViewOutlookInbox", "MViewOutlookCalendar",
                               "MViewOutlookContacts", "MViewOutlookTasks", "MViewOutlookNotes", "MViewOutlookJournal",
                               "|", "MViewOutlookOptions"};
const TItems C_PopupView = {"MViewHot", "MViewCorresp", "MViewBulk", "MViewCategory", "MViewStatus",
                            "MViewDate", "MViewAttach", "MViewSearch", "MViewOutlook"};
const TItems C_PopupFontSize = {"MViewFontSizeLargest", "MViewFontSizeLarger", "MViewFontSizeMedium",
                                "MViewFontSizeSmaller", "MViewFontSizeSmallest", "|", "MViewFont"};
const TItems C_PopupPreviewPane = {"MPaneViewRight", "MPaneViewBottom", "MPaneViewOff", "|", "MViewIncreasePreview",
                                   "MViewDecreasePreview", "MViewMaximizePreview", "MViewRestorePreview",
                                   "MViewMinimizePreview"};
const TItems C_PopupLayout = {"MViewResetLayout", "MViewResetAdvLayout", "|", "MViewLayoutLoad", "MViewLayoutSave",
                              "MViewLayoutDelete"};
const TItems C_PopupTask = {"MToolsViewTasks", "MToolsViewTaskLog", "MToolsCancelActiveTask"};
const TItems C_PopupQuickFile = {"MItemQuickFileMruList", "|", "MItemQuickFileSetFolder", "MItemQuickFileClearList",
                                 "MItemQuickFileDisableUpdates"};
// These four commands are in C_Hidden too, so AddItems leaves the menu made from this list empty.
const TItems C_PopupToDo = {"MItemToDoHigh", "MItemToDoNormal", "MItemToDoLow", "|", "MItemRemoveToDo"};
// The last entry is in C_StandIn, so the menu ends after the two synchronisations, without a
// separator.
const TItems C_PopupSync = {"MToolsFastSync", "MToolsFullSync", "|", "MToolsOutlookSyncOst"};
const TItems C_PopupFlag = {"MItemFlagDefault", "MItemFlagClear", "MItemFlagComplete", "|", "MItemFlagRed",
                            "MItemFlagBlue", "MItemFlagYellow", "MITemFlagGreen", "MITemFlagOrange", "MITemFlagPurple"};
const TItems C_PopupMorva = {"MHelpHomePage", "MHelpContactUs", "MHelpAffiliate"};
const TItems C_PopupPartners = {"MHelpPartners"};
// Serves twice: as the contents of the plain edit menus, and as the names WithoutGroupEdit() takes
// out of the other lists.
const TItems C_GroupEdit = {"MGlobalCut", "MGlobalCopy", "MGlobalPaste"};

// The context menus' designed contents; separators come from the commands' group tags.
const TItems C_PopupFolderItems = {
    "MGlobalCut", "MGlobalCopy", "MGlobalPaste", "MFolderNewMessageTo", "MFolderOpenContact",
    "MFolderResetActiveMail", "MFolderResetCorrespActiveMail", "MFolderResetBulkActiveMail", "MFolderJumptoOutlook",
    "MFolderSearch", "MFolderRefreshSearch", "MFolderMakeHot", "MFolderRemoveFromHot", "MFolderMakeCurrent",
    "MFolderMakeDormant", "MFolderEmpty", "MFolderMove", "MFolderCopy", "MFolderMoveToCorresp", "MFolderMoveToBulkMail",
    "MFolderNew", "MFolderRename", "MFolderCombineFolders", "MFolderRemove", "MFolderDelete", "MFolderExpandAll",
    "MFolderCollapseAll", "MFolderProperties"};
// The full list, which the Edit menu shows when the reading pane has the focus; the other uses
// drop names from it. The order matters, since MenuAdjustSeparators() puts a separator where the
// group tag changes between neighbours.
const TItems C_PopupItemItems = {
    "MGlobalCut", "MGlobalCopy", "MGlobalPaste", "MItemUndo", "MItemSelectAll", "MItemReorganizeMessage",
    "MItemJumpToFolder", "MItemSearchConversation", "MItemOpenContact", "MItemDoLater", "MItemRemoveDoLater",
    "MItemQuickFile", "MItemQuickFileSubmenu", "MItemMove", "MItemCopy", "MItemMarkRead", "MItemMarkUnread",
    "MItemFlagSubmenu", "MItemCategories", "MItemKeep", "MItemBlockSender", "MItemEditSubject", "mMessageNote",
    "MItemOpen", "MItemReply", "MItemReplyAll", "MItemForward", "MItemNewMessageTo", "MItemDelete",
    "mConversationView", "mExpandAll", "mCollapseAll", "MItemProperties"};

// Names that no menu or bar takes up, though the lists above may still hold them. Leaving a name
// out of the menus does not disable its command, unlike C_StandIn. Names are compared, not
// commands, so each extra name of a command needs its own entry. The names of ribbon groups stand
// here too, for BuildRibbon().
const std::set<std::string> C_Hidden = {
    "MHelpVistaHelp", "MExportCorrespondentAddresses", "MImportExportCategories", "MFileSaveAsText", "MItemToDoNormal",
    "MItemToDoHigh", "MItemToDoLow", "MItemRemoveToDo", "MItemDoLater", "MItemDoLater2", "MItemDoLater3",
    "MItemDoLaterToolbar", "MItemRemoveDoLater", "MItemRemoveDoLater2", "MItemDoLaterSetFolder",
    "MItemReorganizeMessage", "MItemSendToSubmenu", "MItemOpenContact", "MItemCopySenderAddress", "MItemQuickFile",
    "MItemQuickFileSubmenu", "MItemQuickFileSetFolder", "MItemMove", "MItemMarkRead", "MItemMarkUnread",
    "MItemMakeInactive", "MItemMakeActive", "MItemCategories", "MItemCopy", "MItemToDoSubmenu", "MItemFlagSubmenu",
    "MItemKeep", "MItemRemoveKeep", "MItemBlockSender", "MItemEditSubject", "mMessageNote", "MItemNewMessageTo",
    "MFilePrint", "MItemValidateSearch", "BarRibbonHomeItems", "BarRibbonFiling", "BarRibbonTag", "BarManagerBar2",
    "BarManagerBar4", "MRibbonNewItem", "MRibbonNewMessage", "MRibbonSendReceive", "MRibbonJumpFolder",
    "MFilterFolderActive", "MFilterStatusActive", "MFilterStatusToDo", "MFolderResetActiveMail",
    "MFolderResetCorrespActiveMail", "MFolderResetBulkActiveMail", "MFolderMakeHot", "MFolderRemoveFromHot",
    "MFolderMove", "MFolderCopy", "MFolderNew", "MRibbonSelectAll", "MRibbonreorganizeMsg", "MRibbonOpenContact",
    "MRibbonCopyReply", "MRibbonCopy", "MRibbonBlockSpam", "MRibbonEditSubject", "MRibbonMessageNote",
    "MRibbonGoToInbox", "MRibbonGoActiveMail", "MRibbonGoToDo", "MRibbonGoFlagged", "MViewResetAdvLayout",
    "MRibbonAddressBook", "MRibbonProcessReorg", "MRibbonBackTasks", "MRibbonChooseForm", "MRibbonRules",
    "MHelpGettingStarted", "MHelpTutorial", "MHelpQuestions", "MHelpKeyboard", "MHelpSymbols", "MHelpRefer",
    "MViewOutlookDropdown2", "MFilterCaption2", "MFilterFolderUnread2", "MFilterClassCorresp2", "MFilterClassBulk2"};

// Items the mail-client stand-in does not offer: shown nowhere either, and their commands are
// hidden and disabled, so that no key runs a command that would do nothing (the client's
// appointments, contacts, tasks, journal, notes and forms, Send/Receive, its address book and
// options).
const std::set<std::string> C_StandIn = {"MToolsSendReceive", "MToolsSendReceiveToolbar", "MToolsOutlookSyncOst",
                                         "MToolsAddressBook", "MViewOutlookOptions", "MFileNewAppointment",
                                         "MFileNewContact", "MFileNewTask", "MFileNewJournal", "MFileNewNote",
                                         "MFileChooseForm"};

// Pictures of the most used commands from the desktop's icon theme, with the style's own as the
// fallback (the command records' picture indexes name the other platform's image list).
void GiveIcons(TActActions& R) {
  // Item is the registry name, Theme the icon name looked up in the desktop's theme, and Fallback
  // the style's picture for a theme without that icon.
  struct TIcon {
    const char* Item;
    const char* Theme;
    QStyle::StandardPixmap Fallback;
  };
  const TIcon Icons[] = {
      {"MItemReply", "mail-reply-sender", QStyle::SP_ArrowLeft},
      {"MItemReplyAll", "mail-reply-all", QStyle::SP_ArrowLeft},
      {"MItemForward", "mail-forward", QStyle::SP_ArrowRight},
      {"MItemOpen", "document-open", QStyle::SP_DialogOpenButton},
      {"MItemProperties", "document-properties", QStyle::SP_FileDialogInfoView},
      {"MFolderProperties", "document-properties", QStyle::SP_FileDialogInfoView},
      {"MGlobalDelete", "edit-delete", QStyle::SP_TrashIcon},
      {"MViewBack", "go-previous", QStyle::SP_ArrowBack},
      {"MViewForward", "go-next", QStyle::SP_ArrowForward},
      {"MToolsNewSearch", "system-search", QStyle::SP_FileDialogContentsView},
      {"MFolderSearch", "edit-find", QStyle::SP_FileDialogContentsView},
      {"MItemSearchConversation", "edit-find", QStyle::SP_FileDialogListView},
      {"MToolsFindCorresp", "system-users", QStyle::SP_DirHomeIcon},
      {"MToolsFindInView", "edit-find", QStyle::SP_FileDialogContentsView},
      {"MToolsSyncDialog", "view-refresh", QStyle::SP_BrowserReload},
      {"MRibbonSync", "view-refresh", QStyle::SP_BrowserReload},
      {"MToolsFastSync", "view-refresh", QStyle::SP_BrowserReload},
      {"MToolsFullSync", "view-refresh", QStyle::SP_BrowserReload},
      {"MToolsUpdateWordIndex", "view-refresh", QStyle::SP_FileDialogDetailedView},
      {"MToolsOptions", "preferences-system", QStyle::SP_FileDialogDetailedView},
      {"MFolderJumptoOutlook", "go-jump", QStyle::SP_DirLinkIcon},
      {"MViewOutlookDropdown", "internet-mail", QStyle::SP_DirLinkIcon},
      {"MFolderExpandAll", "list-add", QStyle::SP_ToolBarVerticalExtensionButton},
      {"MFolderCollapseAll", "list-remove", QStyle::SP_ToolBarHorizontalExtensionButton},
      {"MFolderMakeCurrent", "go-up", QStyle::SP_ArrowUp},
      {"MFolderMakeDormant", "go-down", QStyle::SP_ArrowDown},
      {"MViewViewSubmenu", "view-list-tree", QStyle::SP_DirIcon},
      {"mConversationView", "view-list-tree", QStyle::SP_FileDialogListView},
      {"mExpandAll", "list-add", QStyle::SP_ToolBarVerticalExtensionButton},
      {"mCollapseAll", "list-remove", QStyle::SP_ToolBarHorizontalExtensionButton},
      {"MPreviewPaneMenu", "view-split-left-right", QStyle::SP_TitleBarNormalButton},
      {"MViewLayoutMenu", "view-grid", QStyle::SP_TitleBarMaxButton},
      {"MViewFontSizeSubmenu", "format-text-bold", QStyle::SP_FileDialogDetailedView},
      {"MRibbonViewStyle", "preferences-desktop-theme", QStyle::SP_DesktopIcon},
      {"MHelpHelp", "help-contents", QStyle::SP_DialogHelpButton},
      {"MHelpAbout", "help-about", QStyle::SP_MessageBoxInformation},
      {"MHelpSupport", "help-browser", QStyle::SP_DialogHelpButton},
      {"MHelpReportProblem", "dialog-warning", QStyle::SP_MessageBoxWarning},
      {"MHelpEmailComment", "mail-message-new", QStyle::SP_FileIcon},
      {"MHelpViewLogFile", "text-x-generic", QStyle::SP_FileDialogDetailedView},
      {"MHelpCheckForUpdate", "system-software-update", QStyle::SP_BrowserReload},
      {"MHelpMorvaSubmenu", "go-home", QStyle::SP_DirHomeIcon},
      {"MPartersSubmenu", "system-users", QStyle::SP_DirHomeIcon},
      {"MFileNewItemDropdown", "mail-message-new", QStyle::SP_FileIcon},
      {"MFileExit", "application-exit", QStyle::SP_DialogCloseButton},
  };
  QStyle* Style = QApplication::style();
  // Names the registry does not know are passed over, and a command that already has a picture
  // keeps it.
  for (const TIcon& I : Icons)
    if (QAction* A = R.FindItem(I.Item); A && A->icon().isNull())
      A->setIcon(QIcon::fromTheme(I.Theme, Style ? Style->standardIcon(I.Fallback) : QIcon()));
}

// The one test for both lists. The menu and bar builders ask it for each name, so hiding an item
// takes an entry in a list and no change to the menus.
bool IsShown(const std::string& Name) { return !C_Hidden.count(Name) && !C_StandIn.count(Name); }

// The ribbon's tabs and groups, each group a list of blocks.
struct TRibbonGroup {
  // Becomes the group's object name, and is the name under which C_Hidden can leave out the whole
  // group.
  const char* Bar;
  // Some captions end in a blank; BuildRibbon() trims it for the label.
  const char* Caption;
  TItems Items;  // "|" starts a new block
};
struct TRibbonTab {
  const char* Caption;
  std::vector<TRibbonGroup> Groups;
};

// Built on the first call and kept, so the reference stays valid. The tabs and their groups appear
// in the order given here.
const std::vector<TRibbonTab>& RibbonTabs() {
  static const std::vector<TRibbonTab> Tabs = {
      {"Home",
       {{"BarRibbonRespond", "Respond", {"MItemReply", "MItemReplyAll", "MItemForward"}},
        {"BarRibbonIncoming", "Incoming", {"MRibbonSync", "MToolsUpdateWordIndex"}},
        {"BarRibbonFind", "Vazo",
         {"MToolsNewSearch", "MFolderSearch", "MItemSearchConversation", "MToolsFindCorresp", "mShowFrame2"}}}},
      {"Filter",
       {{"BarRibbonFilter", "Filter ", {"MFilterClearToolbar", "MFilterDisableToolbar"}},
        {"BarManagerBar1", "Folder ", {"MFilterFolderUnread"}},
        {"BarManagerBar3", "Status ",
         {"MFilterStatusUnread", "MFilterStatusNotFiled", "MFilterStatusFlagged", "MFilterStatusImportant"}},
        {"BarManagerBar5", "Direction ", {"MFilterDirectionIn", "MFilterDirectionOut"}},
        {"BarManagerBar6", "Date ", {"MDateFromTo", "MFilterAge"}}}},
      {"Folder",
       {{"BarRibbonFolder", "Folder",
         {"MFolderJumptoOutlook", "|", "MFolderMakeDormant", "MFolderMakeCurrent", "|", "MFolderExpandAll",
          "MFolderCollapseAll", "|", "MFolderProperties"}}}},
      {"Edit", {{"BarRibbonEdit", "Edit", {"MItemOpen", "MItemProperties"}}}},
      {"View",
       {{"BarRibbonView", "View",
         {"MViewViewSubmenu", "mConversationView", "mExpandAll", "mCollapseAll", "|", "MViewBack", "MViewForward", "|",
          "MViewOutlookDropdown", "|", "MPreviewPaneMenu", "MViewLayoutMenu", "MViewFontSizeSubmenu",
          "MRibbonViewStyle"}}}},
      {"Tools", {{"BarRibbonTools", "Tools", {"MToolsFindInView", "MToolsOptions"}}}},
      {"Help",
       {{"BarRibbonHelp", "Help",
         {"MHelpHelp", "|", "MHelpSupport", "MHelpReportProblem", "MHelpEmailComment", "MHelpViewLogFile", "|",
          "MHelpMorvaSubmenu", "MPartersSubmenu", "|", "MHelpCheckForUpdate", "|", "MHelpAbout"}}}},
  };
  return Tabs;
}

// The colours of the schemes: the window's background and whether the text is light.
struct TScheme {
  // The value stored as the ribbon colour. The choices in BuildStyleMenu() have to use the same
  // spelling, or SchemePalette() will not find the scheme.
  const char* Name;
  QColor Window;
  QColor Button;
  bool bDark;
};
// Eight schemes serve the thirteen choices of the style menu, because several families use the
// same colour name.
const TScheme C_Schemes[] = {
    {"Blue", QColor(0xDF, 0xE9, 0xF5), QColor(0xD5, 0xE4, 0xF2), false},
    {"Silver", QColor(0xE8, 0xEB, 0xEF), QColor(0xDD, 0xE1, 0xE6), false},
    {"Black", QColor(0x3A, 0x3A, 0x3A), QColor(0x4A, 0x4A, 0x4A), true},
    {"White", QColor(0xFF, 0xFF, 0xFF), QColor(0xF3, 0xF3, 0xF3), false},
    {"LightGray", QColor(0xF1, 0xF1, 0xF1), QColor(0xE4, 0xE4, 0xE4), false},
    {"DarkGray", QColor(0xC8, 0xC8, 0xC8), QColor(0xB8, 0xB8, 0xB8), false},
    {"Colorful", QColor(0xF3, 0xF3, 0xF3), QColor(0xE6, 0xEC, 0xF5), false},
    {"MediumGray", QColor(0x6A, 0x6A, 0x6A), QColor(0x7A, 0x7A, 0x7A), true},
};

QPalette SchemePalette(const std::string& Name) {
  // The starting point is the style's own palette, so a name that is not in the table gives the
  // standard colours and roles not set below keep theirs.
  QPalette P = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
  for (const TScheme& S : C_Schemes)
    if (Name == S.Name) {
      P.setColor(QPalette::Window, S.Window);
      P.setColor(QPalette::Button, S.Button);
      // Near white on the two dark schemes, near black on the others.
      const QColor Text = S.bDark ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x20, 0x20, 0x20);
      // The scheme's text is for commands that can be used; a disabled one must look it, so
      // its text stays halfway between the text and the button's colour.
      for (const QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
        P.setColor(Group, QPalette::WindowText, Text);
        P.setColor(Group, QPalette::ButtonText, Text);
      }
      // The mean of text and button colour per channel. For "Black" that is (240 + 74) / 2 = 157
      // in each channel; for "Blue" the red channel gives (32 + 213) / 2 = 122, rounded down.
      const QColor Dimmed((Text.red() + S.Button.red()) / 2, (Text.green() + S.Button.green()) / 2,
                          (Text.blue() + S.Button.blue()) / 2);
      P.setColor(QPalette::Disabled, QPalette::WindowText, Dimmed);
      P.setColor(QPalette::Disabled, QPalette::ButtonText, Dimmed);
      break;
    }
  return P;
}

}  // namespace

// ---- Registration ----

void TActMenus::Initialize() {
  // Registers the callbacks through which the other units reach the menus without knowing this
  // class. They may run before a window exists or after it is gone, so they test GMenus or Actions
  // on each call.
  TKepFormMain::SetCommandHooks(
      [](TKepFormMain* Form) {
        // The pointer is not kept here: the form becomes the parent and deletes the object, and
        // the constructor has already put it into GMenus.
        auto* Menus = new TActMenus(Form);
        Menus->ConfigureActionsAndMenus();
      },
      [](bool bEnable) {
        if (GMenus) GMenus->EnableRibbon(bEnable);
      });
  TKepFormMain::SetPopupMenuUpdate([] {
    if (Actions) Actions->UpdateActions();
  });
  TCltCatalog::SetCommandStateHooks(
      [](TeZuCatalogOpenState eState) {
        if (Actions) Actions->SetCatalogOpenState(eState);
      },
      [] {
        // The commands take over the new list first, then the menu entries are rebuilt.
        if (Actions) Actions->CatalogMruListChanged();
        if (GMenus) GMenus->RefreshRecentCatalogs();
      });
  // The folder argument is not used: the menu takes its contents from the command states at that
  // moment.
  TFrameFolderTree::SetFolderPopupMenu([](TCltFolder*, const QPoint& Pos) {
    if (GMenus) GMenus->PopupFolderAt(Pos);
  });
  TCltSummaryTreeWidget::SetItemPopupMenu([](const QPoint& Pos) {
    if (GMenus) GMenus->PopupItemAt(Pos);
  });
  // A layout file's companion ".bar" file carries the tool bars' places as well.
  TCltDockingManager::SetBarHooks(
      [](const std::string& BarFile) {
        if (GMenus) GMenus->SaveBarsToFile(BarFile);
      },
      [](const std::string& BarFile) {
        if (GMenus) GMenus->LoadBarsFromFile(BarFile);
      });
  // The caption is the text of the matching menu command, so tab and menu read alike. Before the
  // commands exist the fixed texts serve. An id other than the two tested counts as the Outlook
  // view.
  TCltDockingManager::SetViewCaptionHook([](TeCltContentId Id) -> std::u16string {
    const char* Name = Id == cltViewCorresp ? "MViewCorresp" : Id == cltViewSearch ? "MViewSearch" : "MViewOutlook";
    if (Actions)
      if (TActAction* A = Actions->Find(Name)) return A->text().toStdU16String();
    return Id == cltViewCorresp ? u"&Correspondents" : Id == cltViewSearch ? u"&Search" : u"&Outlook";
  });
}

TActMenus* TActMenus::Instance() { return GMenus; }

// Just takes note of the window and the stored look. Commands and widgets come with
// ConfigureActionsAndMenus(), which the creating hook calls right afterwards.
TActMenus::TActMenus(QMainWindow* Form) : QObject(Form), FForm(Form) {
  GMenus = this;
  // A setting that cannot be read must not stop the window from opening: the error is dropped and
  // the member keeps its initial value.
  if (Configuration) {
    try {
      FStyle = Configuration->RibbonStyle().AsString();
      FColor = Configuration->RibbonColor().AsString();
    } catch (...) {
    }
  }
  // The bars' places are kept when the window closes.
  Form->installEventFilter(this);
}

// The filter sees the close event before the form does, so the places are stored even if the form
// then refuses to close. The event is passed on and not consumed.
bool TActMenus::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FForm && Event->type() == QEvent::Close) SaveBars();
  return QObject::eventFilter(Watched, Event);
}

// Clears both globals, so that hooks running later find null and do nothing.
TActMenus::~TActMenus() {
  if (GMenus == this) GMenus = nullptr;
  delete Actions;
  Actions = nullptr;
}

const std::set<std::string>& TActMenus::HiddenItems() { return C_Hidden; }

// Finds a menu by the name given to MakeMenu(); null tells AttachSubmenu() that it still has to be
// made. With two menus of one name the first would be found.
QMenu* TActMenus::Menu(const std::string& Name) const {
  for (const auto& [N, M] : FMenus)
    if (N == Name) return M;
  return nullptr;
}

// Makes a menu owned by the form and enters it under its name. Qt runs slots in the order they
// were connected, so the refresh connected here comes before a fill connected later, and the fill
// methods therefore refresh the commands again themselves.
QMenu* TActMenus::MakeMenu(const std::string& Name, const std::string& Title) {
  auto* M = new QMenu(QString::fromStdString(Title), FForm);
  M->setObjectName(QString::fromStdString(Name));
  M->setToolTipsVisible(true);
  FMenus.emplace_back(Name, M);
  // Qt has no update event: a menu's commands are brought up to date as it opens.
  connect(M, &QMenu::aboutToShow, M, [M] { TActActions::UpdateMenu(M); });
  return M;
}

// Appends the named commands, with "|" asking for a separator. For C_PopupNewItem the list has
// seven commands, of which six are in C_StandIn: the first is added, the next five are skipped,
// the separator is noted, and the last is skipped too, so one entry without a separator remains.
void TActMenus::AddItems(QMenu* Menu, const TItems& Items) {
  bool bPendingSeparator = false;
  for (const std::string& Name : Items) {
    if (Name == "|") {
      // The separator is just noted here and set when a further command really follows. So a menu
      // does not start or end with one, and two in a row become one.
      bPendingSeparator = !Menu->actions().isEmpty();
      continue;
    }
    // A skipped name leaves a noted separator pending for the next command that is shown.
    if (!IsShown(Name)) continue;
    QAction* A = Actions->FindItem(Name);
    // The lists may name commands the registry does not have; these are passed over.
    if (!A) continue;
    if (bPendingSeparator) Menu->addSeparator();
    bPendingSeparator = false;
    Menu->addAction(A);
  }
}

// Works as the menu version does, and also takes "Caption:" entries and sets how buttons with a
// sub-menu open.
void TActMenus::AddItems(QToolBar* Bar, const TItems& Items) {
  bool bPendingSeparator = false;
  for (const std::string& Name : Items) {
    if (Name == "|") {
      bPendingSeparator = !Bar->actions().isEmpty();
      continue;
    }
    if (!IsShown(Name)) continue;
    // Tested before the registry is asked, because a caption is no command. "Caption:" has eight
    // characters, so "Caption:Filter:" gives the label "Filter:".
    if (Name.rfind("Caption:", 0) == 0) {
      if (bPendingSeparator) Bar->addSeparator();
      bPendingSeparator = false;
      auto* Label = new QLabel(QString::fromStdString(Name.substr(8)), Bar);
      Label->setContentsMargins(4, 0, 2, 0);
      Bar->addWidget(Label);
      continue;
    }
    QAction* A = Actions->FindItem(Name);
    if (!A) continue;
    if (bPendingSeparator) Bar->addSeparator();
    bPendingSeparator = false;
    Bar->addAction(A);
    // A click on any part of such a button opens its menu, and Qt then does not trigger the
    // button's own action. The sub-menu has to be attached before the bar is filled, or this step
    // is missed. Items that bring their own widget have no tool button and are passed over.
    if (QToolButton* Button = qobject_cast<QToolButton*>(Bar->widgetForAction(A)); Button && A->menu())
      Button->setPopupMode(QToolButton::InstantPopup);
  }
}

// Gives a command the named sub-menu, made on first use. A second command with the same menu name
// gets the same menu, and its Items are then ignored: MFileNewItemSubmenu creates "PopupNewItem",
// and MFileNewItemDropdown shares it.
void TActMenus::AttachSubmenu(const std::string& Item, const std::string& MenuName, const TItems& Items) {
  QAction* A = Actions->FindItem(Item);
  if (!A) return;
  QMenu* M = Menu(MenuName);
  if (!M) {
    // The title is the text of the command that comes first.
    M = MakeMenu(MenuName, A->text().toStdString());
    AddItems(M, Items);
  }
  A->setMenu(M);
}

// The order is binding: commands, then sub-menus and the actions made here, then the two shells
// built from them, then the stored places, and the choice of the shell last.
void TActMenus::ConfigureActionsAndMenus() {
  // Asks Qt to show shortcuts in context menus as well, where a platform's default could leave
  // them out.
  QCoreApplication::setAttribute(Qt::AA_DontShowShortcutsInContextMenus, false);
  Actions = new TActActions(FForm);
  // Both menus are made empty, because Initialize() takes them as arguments. BuildClassic() fills
  // them.
  FPopupFolder = MakeMenu("PopupFolder", "Folder");
  FPopupItem = MakeMenu("PopupItem", "Item");
  Actions->Initialize(FPopupFolder, FPopupItem);
  // The filter bar's boxes suspend the typing keys while they have the focus.
  for (const char* Box : {"MFilterAge", "MFilterIdentity"})
    if (auto* W = qobject_cast<QWidgetAction*>(Actions->FindItem(Box)); W && W->defaultWidget())
      Actions->WatchBarControl(W->defaultWidget());

  for (const std::string& Name : C_StandIn) {
    TActAction* A = Actions->Find(Name);
    // Find also answers to extra names of a command. If the object name differs, the name is such
    // an extra, and hiding what was found would take away a command that is still offered under
    // its main name.
    if (!A || A->objectName().toStdString() != Name) continue;
    // The update handler is replaced instead of setting the state once, so later refreshes keep
    // the command hidden and disabled.
    A->FOnUpdate = [](TActAction* Item) {
      Item->setVisible(false);
      Item->setEnabled(false);
    };
    A->Update();
  }

  // The sub-menus (the pop-ups whose items the classic and ribbon sub-menus show).
  AttachSubmenu("MFileNewItemSubmenu", "PopupNewItem", C_PopupNewItem);
  AttachSubmenu("MFileNewItemDropdown", "PopupNewItem", C_PopupNewItem);
  AttachSubmenu("MFileCatalogSubmenu", "PopupCatalog", C_PopupCatalog);
  AttachSubmenu("MViewOutlookSubmenu", "PopupOutlook", C_PopupOutlook);
  AttachSubmenu("MViewOutlookDropdown", "PopupOutlook", C_PopupOutlook);
  AttachSubmenu("MViewViewSubmenu", "PopupView", C_PopupView);
  AttachSubmenu("MViewFontSizeSubmenu", "PopupFontSize", C_PopupFontSize);
  AttachSubmenu("MPreviewPaneMenu", "PopupPreviewPane", C_PopupPreviewPane);
  AttachSubmenu("MViewLayoutMenu", "PopupLayout", C_PopupLayout);
  AttachSubmenu("MToolsTaskSubmenu", "PopupTask", C_PopupTask);
  // The status bar's task button opens the same menu.
  if (auto* Bar = FForm->findChild<TCltStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
    connect(Bar, &TCltStatusBar::TaskMenuRequested, this, &TActMenus::PopupTaskAt);
  AttachSubmenu("MToolsSyncSubmenu", "PopupSync", C_PopupSync);
  AttachSubmenu("MItemQuickFileSubmenu", "PopupQuickFile", C_PopupQuickFile);
  AttachSubmenu("MItemToDoSubmenu", "PopupToDo", C_PopupToDo);
  AttachSubmenu("MItemFlagSubmenu", "PopupFlag", C_PopupFlag);
  AttachSubmenu("MHelpMorvaSubmenu", "PopupMorva", C_PopupMorva);
  AttachSubmenu("MPartersSubmenu", "PopupPartners", C_PopupPartners);
  // The ribbon's Sync button: the dialog, with the two synchronisations and "Sync options" below.
  if (TActAction* Sync = Actions->Find("MToolsSyncDialog")) {
    // An action of its own and not the dialog command, because it carries a drop-down menu and may
    // take its text from the synchronisation sub-menu. It has no handler in the registry, so it
    // passes its trigger on to Sync.
    auto* RibbonSync = new QAction(Actions->Find("MToolsSyncSubmenu") ? Actions->Find("MToolsSyncSubmenu")->text()
                                                                       : Sync->text(),
                                   FForm);
    RibbonSync->setObjectName("MRibbonSync");
    QMenu* DropDown = MakeMenu("DropDownSync", "Sync");
    AddItems(DropDown, {"MToolsFastSync", "MToolsFullSync"});
    // In a tool bar the whole button opens this menu, so this entry is the way from there to the
    // dialog.
    QAction* Options = DropDown->addAction("Sync options");
    Options->setObjectName("MRibbonSyncOptions");
    // With Sync as the context object the connection ends when the command is destroyed, so the
    // captured pointer is not used after that.
    connect(Options, &QAction::triggered, Sync, [Sync] { Sync->Execute(); });
    RibbonSync->setMenu(DropDown);
    connect(RibbonSync, &QAction::triggered, Sync, [Sync] { Sync->Execute(); });
    // The button follows the dialog command's state.
    connect(Sync, &QAction::changed, RibbonSync, [RibbonSync, Sync] { RibbonSync->setEnabled(Sync->isEnabled()); });
    // The connection above reports later changes, so the present state is copied once.
    RibbonSync->setEnabled(Sync->isEnabled());
    // Makes the button known by name. This has to happen before GiveIcons() and BuildRibbon() look
    // it up.
    Actions->AddItemName("MRibbonSync", RibbonSync);
  }
  BuildStyleMenu();
  // Comes after the Sync button and the style menu have been entered under their names, since both
  // are in the table of pictures.
  GiveIcons(*Actions);

  auto* Area = new QWidget(FForm);
  Area->setObjectName("MenuArea");
  auto* Layout = new QVBoxLayout(Area);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  // Set before the two build methods, which use it as the parent of the menu bar and the ribbon.
  FMenuArea = Area;
  BuildClassic();
  BuildRibbon();
  Layout->addWidget(FMenuBar);
  Layout->addWidget(FRibbonArea);
  // The area takes the place of the window's menu bar, and the window takes ownership of it. Both
  // shells sit in it, and EnableRibbon() shows one of them.
  FForm->setMenuWidget(Area);
  // Its buttons take no focus of their own: F10, Alt and Alt+F bring the keyboard there.
  FRibbonKeys = new TActRibbonKeys(*this, FForm);

  // The private items are there only with the run parameter for them.
  Actions->CatalogMruListChanged();
  RefreshRecentCatalogs();
  // The tool bars have to exist by now, because restoring finds them by object name.
  LoadBars();
  Actions->UpdateActions();
  // Comes after LoadBars(), because a restored state also brings back whether a bar was visible,
  // and the choice of the shell has to win. Without a configuration the ribbon is shown.
  EnableRibbon(!Configuration || Configuration->UseRibbonGUI().AsBoolean());
}

// Builds the menu bar, the two tool bars, the application menu and the context menus. They are
// made even when the ribbon is in use, so switching shells is just a matter of showing and hiding.
void TActMenus::BuildClassic() {
  FMenuBar = new QMenuBar(FMenuArea);
  FMenuBar->setObjectName("BarMainMenu");
  FFileMenu = MakeMenu("MFileMenu", "&File");
  // The "|" at the end has no effect, since no command follows it in this call; the separator made
  // below does that job.
  AddItems(FFileMenu, {"MFileNewItemSubmenu", "|", "MPrivateFastSaveAsText", "MPrivateFastSaveAsVobXml",
                       "MPrivateFastSaveAsDiagnostics", "MPrivateImportCorrespondents", "|", "MFileCatalogSubmenu",
                       "MFileMessageStores", "MFileYourAddresses", "|"});
  // The recent catalogs stand between these two separators (filled as the menu opens).
  QAction* RecentMark = FFileMenu->addSeparator();
  // RefreshRecentCatalogs() finds the place for the recent catalogs by this name.
  RecentMark->setObjectName("MFileCatalogList");
  AddItems(FFileMenu, {"MFileExit"});
  connect(FFileMenu, &QMenu::aboutToShow, this, [this] {
    // The list as the configuration has it now (an open elsewhere may have changed it).
    if (Actions) Actions->CatalogMruListChanged();
    RefreshRecentCatalogs();
  });
  FEditMenu = MakeMenu("MEditMenu", "&Edit");
  // Connected after MakeMenu()'s own refresh, so it runs second and replaces the contents
  // according to the focus.
  connect(FEditMenu, &QMenu::aboutToShow, this, [this] { FillEditMenu(); });
  // Start contents until the menu is opened for the first time.
  AddItems(FEditMenu, C_GroupEdit);
  QMenu* Filter = MakeMenu("MFilterMenu", "F&ilter");
  AddItems(Filter, {"MFilterClear", "MFilterDisable", "|", "MFilterFolderUnread", "|", "MFilterClassCorresp",
                    "MFilterClassBulk", "|", "MFilterStatusUnread", "MFilterStatusNotFiled", "MFilterStatusFlagged",
                    "MFilterStatusImportant", "|", "MFilterRecipientExclusiveTo", "MFilterRecipientTo",
                    "MFilterRecipientCcBcc", "|", "MFilterDirectionIn", "MFilterDirectionOut", "|", "MDateFromTo"});
  QMenu* View = MakeMenu("MViewMenu", "&View");
  AddItems(View, {"MViewViewSubmenu", "|", "MViewBack", "MViewForward", "|", "MViewActiveMail", "MViewToDo",
                  "MViewFlagged", "MViewGoToInbox", "MViewOutlookSubmenu", "|", "MPreviewPaneMenu", "|",
                  "MViewLayoutMenu", "|", "MViewFontSizeSubmenu"});
  QMenu* Tools = MakeMenu("MToolsMenu", "&Tools");
  AddItems(Tools, {"MToolsSendReceive", "|", "MToolsFindInView", "MToolsFindCorresp", "MToolsFindCategory",
                   "MToolsNewSearch", "|", "MToolsAddressBook", "|", "MToolsSyncSubmenu", "MToolsUpdateWordIndex",
                   "MToolsUpdateCorrespBulk", "|", "MToolsTaskSubmenu", "|", "MFileChooseForm", "|", "MToolsRules",
                   "MToolsOptions"});
  QMenu* Help = MakeMenu("MHelpMenu", "Hel&p");
  AddItems(Help, {"MHelpHelp", "|", "MHelpSupport", "MHelpReportProblem", "MHelpEmailComment", "MHelpViewLogFile",
                  "|", "MHelpMorvaSubmenu", "MPartersSubmenu", "|", "MHelpCheckForUpdate", "|", "MHelpAbout"});
  // The order here is the order on the menu bar.
  for (QMenu* M : {FFileMenu.data(), FEditMenu.data(), Filter, View, Tools, Help}) FMenuBar->addMenu(M);

  FBarStandard = new QToolBar("Standard", FForm);
  FBarStandard->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Qt stores and restores a bar's place by its object name. A changed name loses the places users
  // have saved, and a missing one keeps the bar out of the stored state.
  FBarStandard->setObjectName("BarStandard");
  AddItems(FBarStandard, {"MFileNewItemDropdown", "|", "MGlobalDelete", "|", "MItemReply", "MItemReplyAll",
                          "MItemForward", "|", "MItemQuickFileToolbar", "MItemQuickFileRecentToolbar", "|",
                          "MToolsSendReceiveToolbar", "|", "MToolsAddressBook", "|", "MToolsSyncDialog",
                          "MToolsFastSync", "MToolsFullSync", "MToolsUpdateWordIndex", "|", "MViewOutlookDropdown", "|",
                          "MItemSearchConversation", "MToolsFindCorresp", "MToolsNewSearch", "|", "mConversationView"});
  FBarFilter = new QToolBar("Filters", FForm);
  FBarFilter->setObjectName("BarFilter");
  AddItems(FBarFilter, {"Caption:Filter:", "MFilterClearToolbar", "MFilterDisableToolbar", "|", "Caption:Folder:",
                        "MFilterFolderUnread", "|", "Caption:Class:", "MFilterClassCorresp", "MFilterClassBulk", "|",
                        "Caption:Status:", "MFilterStatusUnread", "MFilterStatusNotFiled", "MFilterStatusFlagged",
                        "MFilterStatusImportant", "|", "Caption:Recip:", "MFilterRecipientExclusiveTo",
                        "MFilterRecipientTo", "MFilterRecipientCcBcc", "|", "Caption:Dir:", "MFilterDirectionIn",
                        "MFilterDirectionOut", "|", "MDateFromTo", "MFilterAge"});
  FForm->addToolBar(Qt::TopToolBarArea, FBarStandard);
  // Puts the filter bar on a second row below the standard bar.
  FForm->addToolBarBreak(Qt::TopToolBarArea);
  FForm->addToolBar(Qt::TopToolBarArea, FBarFilter);

  // The classic application menu (the 2007 ribbon style's application button).
  FAppMenu = MakeMenu("BarAppMenu", "File");
  AddItems(FAppMenu, {"MFileCatalogSubmenu", "MFileMessageStores", "MFileYourAddresses",
                      "MExportCorrespondentAddresses", "MImportExportCategories", "MFileSaveAsText", "MFilePrint",
                      "|", "MToolsOptions", "MFileExit"});
  // The recent catalogs are appended at the end of this menu, so this section has to stay its last
  // fixed part.
  QAction* Recent = FAppMenu->addSection("Recent catalogs");
  Recent->setObjectName("AppMenuRecent");
  connect(FAppMenu, &QMenu::aboutToShow, this, [this] { RefreshRecentCatalogs(); });

  // The context menus and the plain edit menu.
  QMenu* PopupEdit = MakeMenu("PopupEdit", "Edit");
  AddItems(PopupEdit, C_GroupEdit);
  connect(FPopupFolder, &QMenu::aboutToShow, this, [this] { FillPopupFolder(); });
  connect(FPopupItem, &QMenu::aboutToShow, this, [this] { FillPopupItem(); });
  // Filled once here and again at each opening, because the contents depend on the focus and the
  // command states of that moment.
  FillPopupFolder();
  FillPopupItem();
}

// Builds the menu of looks, with one sub-menu per family, and enters the choices in the registry
// under their names. It has to run before BuildRibbon(), whose View tab lists "MRibbonViewStyle".
void TActMenus::BuildStyleMenu() {
  auto* StyleAction = new QAction("Ribbon Style", FForm);
  StyleAction->setObjectName("MRibbonViewStyle");
  QMenu* Styles = MakeMenu("PopupRibbonStyle", "Ribbon Style");
  // Item is the registry name, Caption the text shown, Style and Color are the two values that get
  // stored.
  struct TChoice {
    const char* Item;
    const char* Caption;
    const char* Style;
    const char* Color;
  };
  const std::vector<std::pair<const char*, std::vector<TChoice>>> Families = {
      {"Office 2007",
       {{"MViewStyle2007Blue", "Blue", "rs2007", "Blue"},
        {"MViewStyle2007Silver", "Silver", "rs2007", "Silver"},
        {"MViewStyle2007Black", "Black", "rs2007", "Black"}}},
      {"Office 2010",
       {{"MViewStyle2010Blue", "Blue", "rs2010", "Blue"},
        {"MViewStyle2010Silver", "Silver", "rs2010", "Silver"},
        {"MViewStyle2010Black", "Black", "rs2010", "Black"}}},
      {"Office 2013",
       {{"MViewStyle2013White", "White", "rs2013", "White"},
        {"MViewStyle2013LightGray", "Light Gray", "rs2013", "LightGray"},
        {"MViewStyle2013DarkGray", "Dark Gray", "rs2013", "DarkGray"}}},
      {"Office 2016",
       {{"MViewStyle2016Colorful", "Colorful", "rs2016", "Colorful"},
        {"MViewStyle2016White", "White", "rs2016", "White"},
        // The two dark 2016 looks share one stored colour.
        {"MViewStyle2016DarkGray", "Dark Gray", "rs2016", "MediumGray"},
        {"MViewStyle2016Black", "Black", "rs2016", "MediumGray"}}},
  };
  for (const auto& [Family, Choices] : Families) {
    QMenu* Sub = Styles->addMenu(Family);
    for (const TChoice& C : Choices) {
      QAction* A = Sub->addAction(C.Caption);
      A->setObjectName(C.Item);
      // Copied into strings that the lambda holds by value, since it runs long after the loop and
      // its table are gone.
      const std::string Style = C.Style, Color = C.Color;
      connect(A, &QAction::triggered, this, [this, Style, Color] { ChooseStyle(Style, Color); });
      Actions->AddItemName(C.Item, A);
    }
  }
  StyleAction->setMenu(Styles);
  Actions->AddItemName("MRibbonViewStyle", StyleAction);
}

// Stores the look and applies it. The configuration is written to first, because EnableRibbon()
// reads style and colour back from there and would otherwise apply the former look.
void TActMenus::ChooseStyle(const std::string& Style, const std::string& Color) {
  if (Configuration) {
    Configuration->RibbonStyle().SetAsString(Style);
    Configuration->RibbonColor().SetAsString(Color);
    // Just the writing is guarded. If it fails, the entries still hold the new values in memory,
    // and these are what EnableRibbon() reads.
    try {
      Configuration->Write();
    } catch (const std::exception&) {
      // The entries have reported it; the look still changes now.
    }
  }
  FStyle = Style;
  FColor = Color;
  // Through the main window, which remembers which shell is in use.
  if (TKepFormMain* Main = qobject_cast<TKepFormMain*>(FForm))
    Main->EnableRibbon(true);
  else
    EnableRibbon(true);
}

// Builds the quick-access row and below it a stack of two pages: the tabs with their groups, and
// the backstage.
void TActMenus::BuildRibbon() {
  FRibbonArea = new QWidget(FMenuArea);
  FRibbonArea->setObjectName("Ribbon");
  auto* Outer = new QVBoxLayout(FRibbonArea);
  Outer->setContentsMargins(0, 0, 0, 0);
  Outer->setSpacing(0);
  // The quick-access bar above the tabs, with the application button.
  auto* Top = new QHBoxLayout;
  Top->setContentsMargins(2, 2, 2, 0);
  auto* AppButton = new QToolButton(FRibbonArea);
  AppButton->setObjectName("ApplicationButton");
  AppButton->setText("File");
  AppButton->setAutoRaise(true);
  connect(AppButton, &QToolButton::clicked, this, [this, AppButton] {
    // Depending on the style, the button either toggles the backstage or opens the application
    // menu right below itself. Page 0 is the tabs, so a click there shows the backstage, and a
    // click while it is shown goes back.
    if (UsesBackstage())
      ShowBackstage(FRibbonStack->currentIndex() == 0);
    else
      FAppMenu->popup(AppButton->mapToGlobal(QPoint(0, AppButton->height())));
  });
  Top->addWidget(AppButton);
  FBarQuick = new QToolBar("Quick Access Toolbar", FRibbonArea);
  FBarQuick->setObjectName("BarRibbonSmallBar");
  FBarQuick->setIconSize(QSize(16, 16));
  AddItems(FBarQuick, {"MToolsFindCorresp", "MFolderSearch", "MItemSearchConversation", "MToolsNewSearch",
                       "MFilterStatusUnread", "MFilterDirectionIn", "MFilterDirectionOut", "MDateFromTo",
                       "MToolsOptions"});
  Top->addWidget(FBarQuick, 1);
  Outer->addLayout(Top);

  // The order in which the pages are added fixes their numbers, tabs 0 and backstage 1, which
  // ShowBackstage() and the application button rely on.
  FRibbonStack = new QStackedWidget(FRibbonArea);
  FRibbonTabs = new QTabWidget(FRibbonStack);
  FRibbonTabs->setObjectName("RibbonTabs");
  FRibbonTabs->setDocumentMode(true);
  for (const TRibbonTab& Tab : RibbonTabs()) {
    auto* Page = new QWidget;
    // The object name joins the prefix and the caption, such as "RibbonTabHome", so changing a
    // caption changes the name too.
    Page->setObjectName(QString("RibbonTab") + Tab.Caption);
    auto* Row = new QHBoxLayout(Page);
    Row->setContentsMargins(2, 2, 2, 2);
    Row->setSpacing(6);
    for (const TRibbonGroup& G : Tab.Groups) {
      // A hidden group is left out as a whole, caption and frame included.
      if (C_Hidden.count(G.Bar)) continue;
      auto* Group = new QFrame(Page);
      Group->setObjectName(G.Bar);
      Group->setFrameShape(QFrame::StyledPanel);
      auto* Col = new QVBoxLayout(Group);
      Col->setContentsMargins(2, 2, 2, 0);
      Col->setSpacing(0);
      auto* Bar = new QToolBar(G.Caption, Group);
      // The frame has the plain name and the bar inside it the name with "Items" added, such as
      // "BarRibbonRespond" and "BarRibbonRespondItems", so that both can be found.
      Bar->setObjectName(QString(G.Bar) + "Items");
      Bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      Bar->setIconSize(QSize(32, 32));
      AddItems(Bar, G.Items);
      Col->addWidget(Bar);
      auto* Caption = new QLabel(QString(G.Caption).trimmed(), Group);
      Caption->setAlignment(Qt::AlignHCenter);
      Caption->setObjectName("GroupCaption");
      Col->addWidget(Caption);
      Row->addWidget(Group);
    }
    // Takes up the spare width, so the groups stay together at the left.
    Row->addStretch(1);
    FRibbonTabs->addTab(Page, Tab.Caption);
  }
  FRibbonStack->addWidget(FRibbonTabs);
  auto* Backstage = new QWidget;
  Backstage->setObjectName("Backstage");
  BuildBackstage(Backstage);
  FRibbonStack->addWidget(Backstage);
  Outer->addWidget(FRibbonStack);
}

// Fills the page with a column of commands on the left and the "Catalog" and "About" tabs beside
// it.
void TActMenus::BuildBackstage(QWidget* Page) {
  auto* Row = new QHBoxLayout(Page);
  auto* Buttons = new QToolBar("Backstage", Page);
  Buttons->setObjectName("BackstageMenu");
  Buttons->setOrientation(Qt::Vertical);
  Buttons->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QAction* Back = Buttons->addAction("<  Back");
  Back->setObjectName("BackstageBack");
  connect(Back, &QAction::triggered, this, [this] { ShowBackstage(false); });
  // Four of these names are in C_Hidden, so the two address and store commands and the options
  // remain, then a separator and Exit.
  AddItems(Buttons, {"MFileMessageStores", "MFileYourAddresses", "MExportCorrespondentAddresses",
                     "MImportExportCategories", "MFileSaveAsText", "MFilePrint", "MToolsOptions", "|", "MFileExit"});
  Row->addWidget(Buttons);
  auto* Tabs = new QTabWidget(Page);
  Tabs->setObjectName("BackstageTabs");
  // "Catalog": the catalog commands and the recent catalogs.
  auto* Catalog = new QWidget;
  auto* CatalogRow = new QHBoxLayout(Catalog);
  auto* Commands = new QToolBar("Catalog Menu", Catalog);
  Commands->setOrientation(Qt::Vertical);
  Commands->setToolButtonStyle(Qt::ToolButtonTextOnly);
  AddItems(Commands, {"MFileOpenCatalog", "MFileCloseCatalog", "MFileNewCatalog", "MFileDeleteCatalog",
                      "MFileRebuildCatalog", "MFileRestoreCatalog", "MRebuildConversation", "MFileCatalogProperties"});
  // The actions are shared with the File menu, so this slot also runs when a command is chosen
  // there. It then just selects the tab page, which is already in front.
  for (QAction* A : Commands->actions())
    connect(A, &QAction::triggered, this, [this] { ShowBackstage(false); });
  CatalogRow->addWidget(Commands);
  auto* RecentColumn = new QVBoxLayout;
  RecentColumn->addWidget(new QLabel("<b>Recent Catalogs</b>", Catalog));
  FBackstageRecent = new QListWidget(Catalog);
  FBackstageRecent->setObjectName("BackstageRecent");
  // The row number is the position in the list of recent catalogs. Leaving the backstage does not
  // refill the list, so Item is still valid afterwards; opening may refill it, so the row is read
  // before.
  connect(FBackstageRecent, &QListWidget::itemActivated, this, [this](QListWidgetItem* Item) {
    ShowBackstage(false);
    if (FileActions) FileActions->OpenRecent(size_t(FBackstageRecent->row(Item)));
  });
  RecentColumn->addWidget(FBackstageRecent);
  CatalogRow->addLayout(RecentColumn, 1);
  Tabs->addTab(Catalog, "Catalog");
  // "About": the product and version, and the update check.
  auto* About = new QWidget;
  auto* AboutColumn = new QVBoxLayout(About);
  FAboutText = new QLabel(About);
  FAboutText->setObjectName("BackstageAbout");
  FAboutText->setTextFormat(Qt::RichText);
  FAboutText->setWordWrap(true);
  // Put together once when the page is built. Without a configuration the version stays empty.
  FAboutText->setText(QString::fromStdString(
      std::string("<h2>") + C_LumProductName + "</h2><p>Version " +
      (Configuration ? Configuration->FileVersion() : std::string()) +
      "</p><p><a href=\"check_update\">Check</a> for updates.</p><p><a href=\"https://www.morva.com/\">"
      "www.morva.com</a></p><p>SQLite is in the public domain and does not require a license.</p>"));
  // The label reports clicks instead of opening links itself. The "check_update" link starts the
  // update check, and any other link runs the home page command if the registry has it.
  connect(FAboutText, &QLabel::linkActivated, this, [](const QString& Link) {
    if (Link == "check_update") TActHelp::CheckForUpdate();
    else if (TActAction* Home = Actions ? Actions->Find("MHelpHomePage") : nullptr) Home->Execute();
  });
  AboutColumn->addWidget(FAboutText);
  AboutColumn->addStretch(1);
  Tabs->addTab(About, "About");
  Tabs->setCurrentIndex(0);
  Row->addWidget(Tabs, 1);
}

// Changes between the tabs and the backstage and adapts the height of the stack, which otherwise
// keeps room for the taller page.
void TActMenus::ShowBackstage(bool bShow) {
  if (!FRibbonStack) return;
  if (bShow) {
    // Brought up to date before the page is shown, since neither the list nor the buttons refresh
    // by themselves when it appears.
    RefreshRecentCatalogs();
    if (Actions) Actions->UpdateActions();
  }
  FRibbonStack->setCurrentIndex(bShow ? 1 : 0);
  // The tabs take their own height; the backstage covers the window's upper part.
  if (bShow) {
    FRibbonStack->setMinimumHeight(360);
    // Lifts the limit that the tab page has set, or the backstage would be squeezed into the
    // height of the tabs.
    FRibbonStack->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    FRibbonStack->setMinimumHeight(0);
    // Holds the stack to the height the tabs ask for, so that the window's contents below get the
    // rest.
    FRibbonStack->setMaximumHeight(FRibbonTabs->sizeHint().height());
  }
}

// Rebuilds the recent catalogs in the File menu, the application menu and the backstage from one
// list. The old entries are removed first, then the insertion point is found, then the new ones
// are added. With no FileActions the three lists end up empty.
void TActMenus::RefreshRecentCatalogs() {
  const std::vector<std::string> Recent = FileActions ? FileActions->RecentCatalogs() : std::vector<std::string>();
  // The File menu: the entries after the list's mark, numbered.
  for (QAction* A : FRecentEntries) {
    // An entry belongs to one of the two menus; removing it from the other has no effect.
    if (FFileMenu) FFileMenu->removeAction(A);
    if (FAppMenu) FAppMenu->removeAction(A);
    // Deletion is put off, because opening a recent catalog can change the list and lead here
    // while that very entry is still sending its signal.
    A->deleteLater();
  }
  FRecentEntries.clear();
  QAction* Mark = FFileMenu ? FFileMenu->findChild<QAction*>("MFileCatalogList") : nullptr;
  if (!Mark && FFileMenu)
    for (QAction* A : FFileMenu->actions())
      if (A->objectName() == "MFileCatalogList") Mark = A;
  // The entry after the mark. Since the old catalogs are already removed, this is the first fixed
  // entry below the list. With nothing after the mark it stays null, and new entries go to the
  // end.
  QAction* Before = nullptr;
  if (FFileMenu && Mark) {
    const auto List = FFileMenu->actions();
    const int At = List.indexOf(Mark);
    // A mark that is not found gives -1 and a mark at the end has no successor; both leave Before
    // null.
    if (At >= 0 && At + 1 < List.size()) Before = List[At + 1];
  }
  for (size_t I = 0; I < Recent.size(); ++I) {
    // An "&" in a catalog's name is shown; the entry's shortcut key is its number.
    const QString Name = QString::fromStdString(Recent[I]).replace('&', "&&");
    // A catalog "R&D" in first place gives "&1 R&&D", shown as "1 R&D" with the key 1. The name is
    // filled in last, so a "%" sign and digit inside it is not taken for a placeholder.
    const QString Caption = QString("&%1 %2").arg(I + 1).arg(Name);
    // Holds the position and not the name. It stays right because the lists are rebuilt when the
    // recent catalogs change and when the menus open.
    auto Open = [I] {
      if (FileActions) FileActions->OpenRecent(I);
    };
    if (FFileMenu) {
      auto* A = new QAction(Caption, FFileMenu);
      A->setObjectName("RecentCatalog");
      connect(A, &QAction::triggered, this, Open);
      // Each entry goes in front of the same fixed one, so they keep the order of the list.
      if (Before) FFileMenu->insertAction(Before, A); else FFileMenu->addAction(A);
      FRecentEntries.push_back(A);
    }
    if (FAppMenu) {
      auto* A = new QAction(Name, FAppMenu);
      A->setObjectName("RecentCatalog");
      connect(A, &QAction::triggered, this, Open);
      // Appended at the end, below the "Recent catalogs" section.
      FAppMenu->addAction(A);
      FRecentEntries.push_back(A);
    }
  }
  if (FBackstageRecent) {
    // The list shows the plain names, since "&" has no special meaning in its items. The row
    // numbers have to match the positions that OpenRecent() expects.
    FBackstageRecent->clear();
    for (const std::string& Name : Recent) FBackstageRecent->addItem(QString::fromStdString(Name));
  }
}

// Shows one shell, hides the other and applies the stored look. It can be called repeatedly, and
// ChooseStyle() uses it just to apply a new look.
void TActMenus::EnableRibbon(bool bEnable) {
  FRibbonEnabled = bEnable;
  if (FRibbonArea) FRibbonArea->setVisible(bEnable);
  if (FMenuBar) FMenuBar->setVisible(!bEnable);
  for (QToolBar* Bar : {FBarStandard.data(), FBarFilter.data()})
    if (Bar) Bar->setVisible(!bEnable);
  // The ribbon comes up with its tabs in front, and the stack gets the height that goes with them.
  if (bEnable) ShowBackstage(false);
  // While the window is disabled the look is left alone. An error in reading the settings leaves
  // the present look in place, since showing the shell matters more.
  if (FForm->isEnabled() && Configuration) {
    try {
      SetRibbonStyle(Configuration->RibbonStyle().AsString());
      SetColorScheme(Configuration->RibbonColor().AsString());
    } catch (...) {
    }
  }
  // Told last, when the new palette is in place.
  if (DockingManager) DockingManager->StyleChange();
}

void TActMenus::SetRibbonStyle(const std::string& Name) {
  // Names other than the four known ones give the 2016 look.
  FStyle = (Name == "rs2007" || Name == "rs2010" || Name == "rs2013" || Name == "rs2016") ? Name : "rs2016";
  // Kept as a property on the ribbon widget, where code and style sheets can read it.
  if (FRibbonArea) FRibbonArea->setProperty("RibbonStyle", QString::fromStdString(FStyle));
}

// Sets the palette on the menu area as well as on the window. A name SchemePalette() does not know
// gives the standard colours.
void TActMenus::SetColorScheme(const std::string& Name) {
  FColor = Name;
  const QPalette P = SchemePalette(Name);
  if (FMenuArea) {
    // A plain child widget does not paint its background by itself; without this the scheme's
    // window colour would not fill the area.
    FMenuArea->setAutoFillBackground(true);
    FMenuArea->setPalette(P);
  }
  FForm->setPalette(P);
}

// ---- Menus that follow the focus ----

void TActMenus::MenuAdjustSeparators(QMenu* Menu, const TItems& Items) {
  // Refills a menu and sets the separators from the commands' group tags instead of "|" marks.
  // Visibility is read while filling, so callers refresh the command states first.
  if (!Menu || !Actions) return;
  // Deletes the separators, which the menu owns, and just takes out the commands, which have
  // another owner.
  Menu->clear();
  int LastTag = -1;
  bool bAnyVisible = false;
  for (const std::string& Name : Items) {
    if (!IsShown(Name)) continue;
    QAction* A = Actions->FindItem(Name);
    if (!A) continue;
    // A command without the property counts as 0, which stands for no group of its own.
    const int Tag = A->property("Tag").toInt();
    // Visible commands tagged 3, 3, 0, 3, 4 get one separator, before the 4: the 0 neither starts
    // a group nor ends one. A hidden command is passed over in this test, so a group whose
    // commands are all hidden leaves no separator behind.
    if (A->isVisible() && Tag > 0 && Tag != LastTag) {
      // Never a separator at the top.
      if (bAnyVisible) Menu->addSeparator();
      LastTag = Tag;
    }
    // Updated after the separator test, so the first visible command still finds it false.
    bAnyVisible = bAnyVisible || A->isVisible();
    // Hidden commands are added as well; Qt does not show them.
    Menu->addAction(A);
  }
}

namespace {

// A context menu's list without Cut, Copy and Paste (the commands are shared by every menu, and a
// hidden action is disabled everywhere, so a menu leaves them out instead of hiding them).
TItems WithoutGroupEdit(const TItems& Items) {
  // Gives a shortened copy in the same order; the list passed in stays as it is.
  TItems Result;
  for (const std::string& Name : Items)
    if (std::find(C_GroupEdit.begin(), C_GroupEdit.end(), Name) == C_GroupEdit.end()) Result.push_back(Name);
  return Result;
}

bool FocusInEditBox() {
  QWidget* W = QApplication::focusWidget();
  // Spin boxes and date boxes are recognised by their common base class. With no widget in focus
  // the answer is false.
  return W && (qobject_cast<QLineEdit*>(W) || W->inherits("QAbstractSpinBox"));
}

}  // namespace

// Decides what the Edit menu offers: "folder" for a folder view with a focused folder, "item" for
// a list or the reading pane with messages selected, otherwise "plain". FillEditMenu() compares
// these words, so they have to match there.
std::string TActMenus::EditMenuKind() const {
  // An edit box wins over the pane around it, since Cut, Copy and Paste then belong to its text.
  if (!Actions || FocusInEditBox()) return "plain";
  const TeCltContentType T = Actions->GetFocusedContentType();
  if (T == cltContentView) {
    // A missing manager, no active view and a view of another kind all give null here, and so the
    // plain menu.
    auto* View = DockingManager ? dynamic_cast<TCltFolderView*>(DockingManager->GetActiveView()) : nullptr;
    return View && View->GetFocusedFolderForActions() ? "folder" : "plain";
  }
  if (T == cltContentList || T == cltContentList2 || T == cltContentPreview) {
    auto* View = DockingManager ? dynamic_cast<TCltFolderView*>(DockingManager->GetActiveView()) : nullptr;
    // Without a docking manager the folder test is waived and the selection alone decides.
    const bool bFolder = !DockingManager || (View && View->GetFocusedFolder());
    if (bFolder && Actions->SelectedMessageCount() > 0) return "item";
  }
  return "plain";
}

// Picks the list by the focus and refills the menu. The commands are refreshed before the fill,
// because separators depend on what is visible.
void TActMenus::FillEditMenu() {
  if (!FEditMenu || !Actions) return;
  const std::string Kind = EditMenuKind();
  const bool bPreview = Actions->GetFocusedContentType() == cltContentPreview;
  Actions->UpdateActions();
  // With messages selected, Cut, Copy and Paste stay in the menu just when the reading pane has
  // the focus, where there is text to use them on.
  if (Kind == "folder")
    MenuAdjustSeparators(FEditMenu, WithoutGroupEdit(C_PopupFolderItems));
  else if (Kind == "item")
    MenuAdjustSeparators(FEditMenu, bPreview && !FocusInEditBox() ? C_PopupItemItems : WithoutGroupEdit(C_PopupItemItems));
  else
    MenuAdjustSeparators(FEditMenu, C_GroupEdit);
}

// Cut, Copy and Paste are left out whatever has the focus, unlike in the item menu.
void TActMenus::FillPopupFolder() {
  if (!FPopupFolder || !Actions) return;
  Actions->UpdateActions();
  MenuAdjustSeparators(FPopupFolder, WithoutGroupEdit(C_PopupFolderItems));
}

void TActMenus::FillPopupItem() {
  if (!FPopupItem || !Actions) return;
  Actions->UpdateActions();
  // Cut, Copy and Paste belong to the reading pane's text. Undo, Select All and Copy... are the
  // Edit menu's: a right click acts on the message it was made on, never on the whole list.
  TItems Items;
  // "MItemCopy" is the command that copies messages to a folder; the clipboard's "MGlobalCopy"
  // stays in the list and is dealt with in the next step.
  for (const std::string& Name : C_PopupItemItems)
    if (Name != "MItemUndo" && Name != "MItemSelectAll" && Name != "MItemCopy") Items.push_back(Name);
  MenuAdjustSeparators(FPopupItem, Actions->GetFocusedContentType() == cltContentPreview ? Items
                                                                                          : WithoutGroupEdit(Items));
}

// Opens the menu at a screen position. The call returns at once and the chosen command runs later
// from the event loop.
void TActMenus::PopupFolderAt(const QPoint& GlobalPos) {
  FillPopupFolder();
  if (FPopupFolder) FPopupFolder->popup(GlobalPos);
}

void TActMenus::PopupItemAt(const QPoint& GlobalPos) {
  FillPopupItem();
  if (FPopupItem) FPopupItem->popup(GlobalPos);
}

// Shares the menu of the tasks sub-menu by its name, and does nothing if that was not made.
void TActMenus::PopupTaskAt(const QPoint& GlobalPos) {
  if (QMenu* M = Menu("PopupTask")) M->popup(GlobalPos);
}

// ---- The bars' places ----

void TActMenus::SaveBars() {
  try {
    // The state covers the window's dock widgets as well as its tool bars, in Qt's own binary
    // form.
    const QByteArray State = FForm->saveState();
    TPlatRegistry::WriteValue(prrCurrentUser, C_ToolbarsKey, "State",
                              TPlatRegValue::Binary(std::vector<uint8_t>(State.begin(), State.end())));
  } catch (...) {
    // The bars' places are a convenience: a failure leaves the designed places for next time.
  }
}

// Errors are not caught here, unlike in SaveBars(): they go to the caller that asked for the file.
void TActMenus::SaveBarsToFile(const std::string& BarFile) {
  // The state is binary and the file holds text lines, so it is stored as Base64;
  // LoadBarsFromFile() reverses this with the same section and key.
  TPlatIniFile(BarFile).WriteString("Toolbars", "State", FForm->saveState().toBase64().toStdString());
}

void TActMenus::LoadBarsFromFile(const std::string& BarFile) {
  const auto Value = TPlatIniFile(BarFile).ReadString("Toolbars", "State");
  // A file without the entry leaves the bars where they are.
  if (Value) FForm->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(*Value)));
}

// Counterpart of SaveBars(), run once while the window is being built. An error is dropped, and
// the window then keeps the places set by BuildClassic().
void TActMenus::LoadBars() {
  try {
    auto Value = TPlatRegistry::ReadValue(prrCurrentUser, C_ToolbarsKey, "State");
    // Nothing is stored yet, as on a first start: the designed places stay.
    if (!Value) return;
    const std::vector<uint8_t> Bytes = Value->Data;
    // The byte array makes its own copy of the data, so it does not depend on Bytes.
    FForm->restoreState(QByteArray(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size())));
  } catch (...) {
  }
}
