#pragma once
#include <QObject>
#include <QPointer>

#include <set>
#include <string>
#include <vector>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QWidget>

class QMainWindow;
class TActRibbonKeys;

// The main window's two shells over one set of commands: a classic menu bar with the "Standard"
// and "Filters" tool bars, and a ribbon (Qt has none: a tab bar of tool bars with captioned
// groups, and a backstage page with "Catalog" and "About"). Both show the registry's actions,
// so a command's state is the same in either. Also the folder and item pop-up menus, the Edit
// menu that follows the focus, the recent-catalog lists and the ribbon's style and colour.
// Main thread only.
class TActMenus : public QObject {
  Q_OBJECT

 public:
  // Registers the commands with the main window, the catalog, the views and the navigation
  // history (the program calls this once before the main window is made).
  static void Initialize();
  static TActMenus* Instance();

  explicit TActMenus(QMainWindow* Form);
  ~TActMenus() override;

  // Builds the registry, the menus, bars and ribbon, and applies the hidden items.
  void ConfigureActionsAndMenus();
  // Hides what the program does not offer (never shown in any menu, bar or group).
  static const std::set<std::string>& HiddenItems();
  // Ribbon (true) or classic bars.
  void EnableRibbon(bool bEnable);
  bool RibbonEnabled() const { return FRibbonEnabled; }
  void SetRibbonStyle(const std::string& Name);
  void SetColorScheme(const std::string& Name);
  const std::string& RibbonStyle() const { return FStyle; }
  const std::string& ColorScheme() const { return FColor; }
  // Whether the application button opens the backstage page (else the classic application menu).
  bool UsesBackstage() const { return FStyle != "rs2007"; }

  // Rebuilds a menu from its item list with a separator before each visible command whose group
  // tag (above 0) differs from the group before it.
  static void MenuAdjustSeparators(QMenu* Menu, const std::vector<std::string>& Items);
  // The Edit menu's content for the focus of the moment: "folder", "item" or "plain".
  std::string EditMenuKind() const;
  void FillEditMenu();
  void FillPopupFolder();
  void FillPopupItem();
  void PopupFolderAt(const QPoint& GlobalPos);
  void PopupItemAt(const QPoint& GlobalPos);
  // The background-task menu (the status bar's task button).
  void PopupTaskAt(const QPoint& GlobalPos);
  // Refills the recent-catalog entries of the File menu, application menu and backstage.
  void RefreshRecentCatalogs();
  // The tool bars' places in a layout's ".bar" file (section "Toolbars", value "State").
  void SaveBarsToFile(const std::string& BarFile);
  void LoadBarsFromFile(const std::string& BarFile);
  // Shows the backstage page (true) or the ribbon's tabs.
  void ShowBackstage(bool bShow);

  QWidget* MenuArea() const { return FMenuArea; }
  QMenuBar* MenuBar() const { return FMenuBar; }
  QTabWidget* Ribbon() const { return FRibbonTabs; }
  QWidget* RibbonArea() const { return FRibbonArea; }
  QStackedWidget* RibbonStack() const { return FRibbonStack; }
  QToolBar* BarStandard() const { return FBarStandard; }
  QToolBar* BarFilter() const { return FBarFilter; }
  QToolBar* BarQuickAccess() const { return FBarQuick; }
  QMenu* PopupFolder() const { return FPopupFolder; }
  QMenu* PopupItem() const { return FPopupItem; }
  QMenu* EditMenu() const { return FEditMenu; }
  QMenu* FileMenu() const { return FFileMenu; }
  QMenu* AppMenu() const { return FAppMenu; }
  QListWidget* BackstageRecent() const { return FBackstageRecent; }
  // The ribbon's keys (F10, Alt, Alt+F, the arrows); none before the ribbon is built.
  TActRibbonKeys* RibbonKeys() const { return FRibbonKeys; }
  QMenu* Menu(const std::string& Name) const;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QMenu* MakeMenu(const std::string& Name, const std::string& Title);
  void AddItems(QMenu* Menu, const std::vector<std::string>& Items);
  void AddItems(QToolBar* Bar, const std::vector<std::string>& Items);
  void AttachSubmenu(const std::string& Item, const std::string& MenuName, const std::vector<std::string>& Items);
  void BuildClassic();
  void BuildRibbon();
  void BuildBackstage(QWidget* Page);
  void BuildStyleMenu();
  void ChooseStyle(const std::string& Style, const std::string& Color);
  void SaveBars();
  void LoadBars();

  QMainWindow* FForm;
  std::string FStyle = "rs2013";
  std::string FColor = "Blue";
  bool FRibbonEnabled = true;
  QPointer<QWidget> FMenuArea;
  QPointer<QMenuBar> FMenuBar;
  QPointer<QWidget> FRibbonArea;
  QPointer<QStackedWidget> FRibbonStack;
  QPointer<QTabWidget> FRibbonTabs;
  QPointer<QToolBar> FBarStandard;
  QPointer<QToolBar> FBarFilter;
  QPointer<QToolBar> FBarQuick;
  QPointer<QMenu> FPopupFolder;
  QPointer<QMenu> FPopupItem;
  QPointer<QMenu> FEditMenu;
  QPointer<QMenu> FFileMenu;
  QPointer<QMenu> FAppMenu;
  QPointer<QListWidget> FBackstageRecent;
  QPointer<QLabel> FAboutText;
  TActRibbonKeys* FRibbonKeys = nullptr;  // a child of this object
  std::vector<std::pair<std::string, QPointer<QMenu>>> FMenus;
  std::vector<QAction*> FRecentEntries;
};
