#pragma once
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuC/CltContent.h"

class QWidget;
class TActActions;

// The command registry: every menu, bar, pop-up and keyboard command of the main window is one
// TActAction made from a constant TActSpec record by one of the nine command groups. The registry
// owns the groups, guards shortcuts while the user types, knows which content has the focus, and
// keeps the catalog's open state. Main thread only.

enum TeActImageType : uint8_t { actImageSingle, actImageTriple };

// A command's constant record. Shortcuts are written as Qt's portable key text ("Ctrl+Shift+R",
// "Del", "Alt+Left"); the first is the primary one the shortcut guard looks at.
struct TActSpec {
  int16_t Image = -1;  // index in the shared command pictures; -1: none
  TeActImageType ImageType = actImageSingle;
  const char* Shortcut = "";
  const char* Shortcut2 = "";
  const char* Shortcut3 = "";
  int32_t Tag = 0;  // menu group; some handlers read it as their parameter
};

class TActAction : public QAction {
  Q_OBJECT

 public:
  using TfHandler = std::function<void(TActAction*)>;
  explicit TActAction(QObject* Owner);

  // Runs the update handler (none: the state stays).
  void Update();
  // Runs the command unless the shortcut guard refuses its own primary key at this moment
  // (however it was invoked: key, menu or button); false when refused or without a handler.
  bool Execute();

  TfHandler FOnUpdate;
  TfHandler FOnExecute;
  TeActImageType FImageType = actImageSingle;
  // The primary key (Qt::Key, modifiers stripped); 0: none.
  int FPrimaryKey = 0;
};

// One command group; its commands belong to the form like every other command.
class TActGroup {
 public:
  virtual ~TActGroup() = default;
  virtual void SetCatalogOpenState(TeZuCatalogOpenState) {}
  virtual void CatalogMruListChanged() {}
  // The idle update of commands that are not the registry's own (the filter group's).
  virtual void UpdateActions() {}
};

// What the commands ask about the window; the program's answers come from the docking manager,
// the message list and the reading pane, tests give their own.
class IActContext {
 public:
  virtual ~IActContext() = default;
  virtual TeCltContentType ActiveContentType() = 0;
  // Selected messages of the active message list; -1: no active list.
  virtual int SelectedMessageCount() = 0;
  // The keyboard's places (the program asks the docking manager and the contents).
  virtual bool SearchPhraseFocused() { return false; }
  virtual void ExecuteSearch() {}
  virtual bool FindFocused() { return false; }
  virtual void DrillDown() {}
  virtual bool PreviewHeaderFocused() { return false; }
  virtual void FocusPreview() {}
  virtual bool PreviewHasSelectedText() { return false; }
  virtual void PreviewCopy() {}
  virtual bool ListShowsSecondPane() { return false; }
  virtual void TabStop(bool bForward, bool bCtrl) { (void)bForward, (void)bCtrl; }
  virtual void AppsKey(TeCltContentType Type) { (void)Type; }
};

class TActActions : public QObject {
  Q_OBJECT

 public:
  using TfFilterGroupFactory = std::function<std::unique_ptr<TActGroup>(TActActions& Registry)>;
  using TfGroupFactory = std::function<std::unique_ptr<TActGroup>(TActActions& Registry)>;

  explicit TActActions(QWidget* Form);
  ~TActActions() override;

  // The filter group (the view filter's commands): none: no filter commands.
  static void SetFilterGroupFactory(TfFilterGroupFactory Factory);
  // The context of the window (none: the docking manager and the message list).
  static void SetContext(std::shared_ptr<IActContext> Context);

  // Builds the groups in their order (file, filter, folder, global, help, item, private, tools,
  // view) and installs the shortcut guard on the application. The caller has stored the
  // registry in Actions first.
  void Initialize(QMenu* PopupFolder, QMenu* PopupItem);

  // Makes a command owned by the form, named Name (the name of the bar item it drives).
  TActAction* CreateAction(std::string_view Name, TActAction::TfHandler OnUpdate, TActAction::TfHandler OnExecute,
                           std::string_view Caption, std::string_view Hint, const TActSpec& Spec);
  void InitAction(TActAction* Action, TActAction::TfHandler OnUpdate, TActAction::TfHandler OnExecute,
                  std::string_view Caption, std::string_view Hint, const TActSpec& Spec);
  // Another bar item driven by an existing command (menu and tool-bar twins, the ribbon's copies),
  // or a bar item of its own kind (the filter bar's boxes are widget actions).
  void AddItemName(std::string_view ItemName, QAction* Action);

  // The command that drives the bar item, or nullptr.
  TActAction* Find(std::string_view ItemName) const;
  // The bar item's action of whatever kind, or nullptr.
  QAction* FindItem(std::string_view ItemName) const;
  const std::vector<TActAction*>& AllActions() const { return FActions; }
  std::vector<std::string> ItemNames() const;

  // ---- Shared update and execute handlers ----
  // Disables the sender and answers true unless the catalog is open.
  bool DisableIfCatalogNotOpen(TActAction* Sender) const;
  void IsCatalogOpenUpdate(TActAction* Sender) const;
  void ItemSelectedUpdate(TActAction* Sender) const;
  static void NoopExecute(TActAction*) {}

  TeCltContentType GetFocusedContentType() const;
  int SelectedMessageCount() const;
  // Whether the message list, its second pane or the reading pane has the focus (the message
  // commands act on what those show).
  bool MessagesFocused() const;
  // The window as the commands see it (the context set, else the program's).
  static std::shared_ptr<IActContext> Context();

  // The shortcut guard: whether a command's key must not fire now (only the key counts, not
  // its modifiers).
  bool IsShortcutDisabled(int Key) const;
  bool BarControlFocused() const { return FBarControlFocused; }
  void BarControlEnterHandler() { FBarControlFocused = true; }
  void BarControlExitHandler() { FBarControlFocused = false; }
  // Watches a bar's edit control (the age and identity boxes): its focus sets BarControlFocused.
  void WatchBarControl(QWidget* Control);
  void MapDynamicShortcuts() {}

  void SetCatalogOpenState(TeZuCatalogOpenState eState);
  TeZuCatalogOpenState CatalogOpenState() const { return FCatalogOpenState; }
  void CatalogMruListChanged();
  // Back and Forward follow the navigation history.
  void NavigationChanged();

  // Runs every command's update (Qt has no update event: the idle hook and a menu about to
  // show call this).
  void UpdateActions();
  // Runs the updates of the commands in one menu.
  static void UpdateMenu(QMenu* Menu);

  QWidget* Form() const { return FForm; }
  QMenu* PopupFolder() const { return FPopupFolder; }
  QMenu* PopupItem() const { return FPopupItem; }
  TActGroup* Group(std::string_view Name) const;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ResolveSharedKey(QKeyCombination Pressed);

  QWidget* FForm;
  QPointer<QMenu> FPopupFolder;
  QPointer<QMenu> FPopupItem;
  bool FBarControlFocused = false;
  TeZuCatalogOpenState FCatalogOpenState = zuCatalogClosed;
  std::vector<TActAction*> FActions;
  std::map<std::string, QAction*, std::less<>> FByItemName;
  std::vector<std::pair<std::string, std::unique_ptr<TActGroup>>> FGroups;
};

extern TActActions* Actions;

// The groups' builders (one unit each).
std::unique_ptr<TActGroup> CreateActFile(TActActions& Registry);
std::unique_ptr<TActGroup> CreateActFolder(TActActions& Registry);
std::unique_ptr<TActGroup> CreateActGlobal(TActActions& Registry);
std::unique_ptr<TActGroup> CreateActHelp(TActActions& Registry);
std::unique_ptr<TActGroup> CreateActItem(TActActions& Registry);
std::unique_ptr<TActGroup> CreateActPrivate(TActActions& Registry);
std::unique_ptr<TActGroup> CreateActTools(TActActions& Registry);
std::unique_ptr<TActGroup> CreateActView(TActActions& Registry);

// How a table-built command is enabled.
enum TeActEnable : uint8_t {
  actAlways,       // no update handler
  actOpen,         // the catalog is open
  actConfigured,   // the catalog's configuration or the catalog is open
  actSelected,     // the active message list has a selection (the catalog is not asked)
  actItem,         // the catalog is open, the messages have the focus and the active list has a selection
  actSingle,       // as actItem, with exactly one selected message
  actNever,        // always disabled
  actOff,          // not offered: disabled and hidden
  actCustom,       // the group's own handler
};

struct TActRow {
  const char* Name;  // the bar item's name
  const char* Caption;
  const char* Hint;
  TActSpec Spec;
  TeActEnable Enable;
  TActAction::TfHandler Execute;  // none: does nothing
};

// Runs Work, which asks the mail client for one of its own windows. Those have no counterpart
// on this desktop: the client's "not available" answer (an ELumMessage) is shown as a plain
// information box, not the error window, since nothing went wrong. Other failures go on.
void ActAnswerNotAvailable(const std::function<void()>& Work);

// Makes the commands of a table in order; answers them by row.
std::vector<TActAction*> ActCreateRows(TActActions& Registry, const std::vector<TActRow>& Rows);
