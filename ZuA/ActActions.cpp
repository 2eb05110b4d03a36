/*
 * Builds the main window's commands, finds them by name and decides which of them may answer a key
 * press. Initialize asks one factory per group for its commands; ActCreateRows turns table rows
 * into commands through CreateAction, which records each in the list that updates and key matching
 * walk. Enabled states are recomputed by UpdateActions and UpdateMenu from the catalog state, the
 * focused pane and the selection, the last two read through a replaceable context object. Key
 * presses reach an application-wide event filter before Qt matches shortcuts, so a key can be left
 * to an edit box or reserved for one of several commands that share it. Both that filter and the
 * command's own Execute rely on the same focus test.
 */
#include "ZuA/ActActions.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumHook.h"
#include "Lum/Ui/LumUi.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltNavigate.h"
#include "Mdv/CltItemPreview.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/CltSummaryList.h"

// Execute asks this registry whether a key is refused; while it is null no key is. The constructor
// does not set it, but the destructor clears it if it still points to the dying registry.
TActActions* Actions = nullptr;

namespace {

// Read once by Initialize, so a factory set later adds no "Filter" group to a registry that is
// already initialised.
TLumHook<TActActions::TfFilterGroupFactory> GFilterGroupFactory;
// Empty until first use; read and written under GContextLock only.
std::shared_ptr<IActContext> GContext;
std::mutex GContextLock;

// The window as the docking manager and the message list see it.
class TActWindowContext : public IActContext {
 public:
  TeCltContentType ActiveContentType() override {
    return DockingManager ? DockingManager->ActiveContentType() : cltContentNoType;
  }
  // Answers -1 when there is no active list, which differs from an empty selection (0). The tests
  // in this code use > 0, == 1 and <= 0, so both cases count as nothing selected.
  int SelectedMessageCount() override {
    TCltSummaryList* List = TCltSummaryList::Active();
    return List ? List->GetSelectedCount() : -1;
  }
  // The search tab is checked before the view is asked for, so without that tab the answer is null
  // and GetView is not called. The casts also give null for a view of another type, which the
  // callers treat as no search view.
  TCltFolderView* SearchView() {
    if (!DockingManager) return nullptr;
    TCltDockingTab* Tab = DockingManager->TabSearch();
    return Tab ? dynamic_cast<TCltFolderView*>(DockingManager->GetView(cltViewSearch)) : nullptr;
  }
  TCltFolderView* ActiveView() {
    return DockingManager ? dynamic_cast<TCltFolderView*>(DockingManager->GetActiveView()) : nullptr;
  }
  TCltItemPreview* Preview() {
    return DockingManager ? dynamic_cast<TCltItemPreview*>(DockingManager->GetActiveItemPreview()) : nullptr;
  }
  bool SearchPhraseFocused() override {
    TCltFolderView* V = SearchView();
    return V && V->GetIsSearchPhraseFocused();
  }
  void ExecuteSearch() override {
    if (TCltFolderView* V = SearchView()) V->ExecuteSearch();
  }
  bool FindFocused() override {
    TCltFolderView* V = ActiveView();
    return V && V->GetIsFindFocused();
  }
  void DrillDown() override {
    if (TCltFolderView* V = ActiveView()) V->DrillDown();
  }
  bool PreviewHeaderFocused() override {
    TCltItemPreview* P = Preview();
    return P && P->IsHeaderFocused();
  }
  void FocusPreview() override {
    if (TCltItemPreview* P = Preview()) P->SetFocus(cltFocusDefault);
  }
  bool PreviewHasSelectedText() override {
    TCltItemPreview* P = Preview();
    return P && P->IsTextSelected();
  }
  void PreviewCopy() override {
    if (TCltItemPreview* P = Preview()) P->CopySelected();
  }
  bool ListShowsSecondPane() override {
    TCltSummaryList* List = TCltSummaryList::Active();
    return List && List->FFrame2Enabled;
  }
  void TabStop(bool bForward, bool bCtrl) override {
    if (!DockingManager) return;
    if (bForward)
      DockingManager->ShowNextTabStop(bCtrl);
    else
      DockingManager->ShowPrevTabStop();
  }
  // Both list panes lead to the one active summary list. A type that matches none of the tests
  // leaves C null, and the key then does nothing.
  void AppsKey(TeCltContentType Type) override {
    if (!DockingManager) return;
    TCltContent* C = nullptr;
    if (Type == cltContentView) C = DockingManager->GetActiveView();
    if (Type == cltContentList || Type == cltContentList2) C = DockingManager->GetActiveSummaryList();
    if (Type == cltContentPreview) C = DockingManager->GetActiveItemPreview();
    if (C) C->AppsKeyDown();
  }
};

}  // namespace

// Creates the window context on first use, so a context set before that is used instead. The
// pointer is returned by value: a caller in the middle of a call keeps its context alive even if
// SetContext replaces it meanwhile.
std::shared_ptr<IActContext> TActActions::Context() {
  std::lock_guard<std::mutex> Guard(GContextLock);
  if (!GContext) GContext = std::make_shared<TActWindowContext>();
  return GContext;
}

namespace {

// "&Open" -> "Open" ("&&" stays one "&").
QString StripHotKeys(const QString& Caption) {
  // "Save && E&xit" becomes "Save & Exit": the pair yields one "&" and skips its second half,
  // while the single "&" before "x" is dropped. A lone "&" at the end is dropped as well.
  QString Result;
  for (int I = 0; I < Caption.size(); ++I) {
    if (Caption[I] == '&') {
      if (I + 1 < Caption.size() && Caption[I + 1] == '&') {
        Result += '&';
        ++I;
      }
      continue;
    }
    Result += Caption[I];
  }
  return Result;
}

bool IsKeyIn(int Key, std::initializer_list<int> Keys) {
  for (int K : Keys)
    if (K == Key) return true;
  return false;
}

// What kind of typing the focused control does: an edit box of a bar or a dialog, the tree's
// in-place editor, the note editor or an edit that acts on Enter itself (Enter belongs to them
// too), or none. An edit of a pane that runs something on Enter (the list's search box) says so
// with the property "TakesEnter": the window's Return command would otherwise take the key.
enum TEditKind { kNoEdit, kLineEdit, kEnterEdit };

// The order of the tests matters. A line edit is first checked for "TakesEnter", then for an item
// view among its ancestors, which marks an in-place editor; only then is it an ordinary line edit.
// A text edit not named "NoteEdit" counts as no edit at all.
TEditKind FocusedEditKind() {
  QWidget* W = QApplication::focusWidget();
  if (!W) return kNoEdit;
  if (qobject_cast<QLineEdit*>(W)) {
    if (W->property("TakesEnter").toBool()) return kEnterEdit;
    for (QWidget* P = W->parentWidget(); P; P = P->parentWidget())
      if (qobject_cast<QAbstractItemView*>(P)) return kEnterEdit;
    return kLineEdit;
  }
  if ((qobject_cast<QTextEdit*>(W) || qobject_cast<QPlainTextEdit*>(W)) && W->objectName() == "NoteEdit")
    return kEnterEdit;
  if (qobject_cast<QAbstractSpinBox*>(W)) return kLineEdit;
  if (auto* Combo = qobject_cast<QComboBox*>(W); Combo && Combo->isEditable()) return kLineEdit;
  return kNoEdit;
}

// Keeps the key of the first chord and drops its modifiers: "Ctrl+R" gives Qt::Key_R. Zero stands
// for no key, and IsShortcutDisabled does not refuse it.
int KeyOf(const char* Text) {
  if (!Text || !*Text) return 0;
  const QKeySequence Seq = QKeySequence::fromString(QString::fromUtf8(Text), QKeySequence::PortableText);
  if (Seq.isEmpty()) return 0;
  return int(Seq[0].key());
}

QKeySequence SequenceOf(const char* Text) {
  // The browser keys are named as the other platform names them.
  const std::string_view S(Text ? Text : "");
  if (S == "VK_BROWSER_BACK") return QKeySequence(Qt::Key_Back);
  if (S == "VK_BROWSER_FORWARD") return QKeySequence(Qt::Key_Forward);
  return QKeySequence::fromString(QString::fromUtf8(Text), QKeySequence::PortableText);
}

}  // namespace

// ---- TActAction ----

TActAction::TActAction(QObject* Owner) : QAction(Owner) {
  // Menu clicks, tool buttons and shortcuts all arrive as this signal, so they share the key test
  // and the exception handling in Execute.
  connect(this, &QAction::triggered, this, [this] { Execute(); });
}

void TActAction::Update() {
  if (!FOnUpdate) return;
  try {
    FOnUpdate(this);
  } catch (...) {
    // An update never stops the idle turn; the state stays as it was.
  }
}

// True means that a handler was run, even if it aborted or failed; false means that the key was
// refused or there is no handler. The refusal goes by the first shortcut and the current focus,
// however the command was started.
bool TActAction::Execute() {
  if (Actions && FPrimaryKey && Actions->IsShortcutDisabled(FPrimaryKey)) return false;
  if (!FOnExecute) return false;
  try {
    FOnExecute(this);
  } catch (const EAbort&) {
    // A cancelled dialog or a refusal the user has already been told about: the command ends
    // quietly, as every user action that aborts does.
  } catch (...) {
    // Errors end here because an exception must not travel out of a slot into Qt's event loop.
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
  }
  return true;
}

// ---- TActActions ----

void TActActions::SetFilterGroupFactory(TfFilterGroupFactory Factory) { GFilterGroupFactory.Set(std::move(Factory)); }

// Passing null drops the current context, and the next call of Context builds the window one
// again.
void TActActions::SetContext(std::shared_ptr<IActContext> NewContext) {
  std::lock_guard<std::mutex> Guard(GContextLock);
  GContext = std::move(NewContext);
}

// The form is the parent and deletes the registry with itself. No commands, event filter or
// navigation callback exist until Initialize runs.
TActActions::TActActions(QWidget* Form) : QObject(Form), FForm(Form) {}

// The event filter and the navigation callback both lead back to this object, so they are taken
// off first. The groups were created with a reference to the registry and are cleared while its
// members still exist. qApp may already be null at shut-down.
TActActions::~TActActions() {
  if (qApp) qApp->removeEventFilter(this);
  TCltNavigate::SetNavigationChanged(nullptr);
  // The groups go in their order; the commands belong to the form.
  FGroups.clear();
  if (Actions == this) Actions = nullptr;
}

// To be called once, since a second call would append every group again. The popup menus are
// stored before the factories run so that these can already read them, and the dynamic shortcuts
// are mapped when all groups exist.
void TActActions::Initialize(QMenu* PopupFolder, QMenu* PopupItem) {
  FPopupFolder = PopupFolder;
  FPopupItem = PopupItem;
  FGroups.emplace_back("File", CreateActFile(*this));
  if (auto Factory = GFilterGroupFactory.Get()) FGroups.emplace_back("Filter", Factory(*this));
  // Keep this before "Item": where commands share a key, ResolveSharedKey lets the one registered
  // first answer.
  FGroups.emplace_back("Folder", CreateActFolder(*this));
  FGroups.emplace_back("Global", CreateActGlobal(*this));
  FGroups.emplace_back("Help", CreateActHelp(*this));
  FGroups.emplace_back("Item", CreateActItem(*this));
  FGroups.emplace_back("Private", CreateActPrivate(*this));
  FGroups.emplace_back("Tools", CreateActTools(*this));
  FGroups.emplace_back("View", CreateActView(*this));
  MapDynamicShortcuts();
  if (qApp) qApp->installEventFilter(this);
  TCltNavigate::SetNavigationChanged([this] { NavigationChanged(); });
}

// Null for an unknown name, and for "Filter" when no factory was set, so callers test the result.
TActGroup* TActActions::Group(std::string_view Name) const {
  for (const auto& [GroupName, Group] : FGroups)
    if (GroupName == Name) return Group.get();
  return nullptr;
}

TActAction* TActActions::CreateAction(std::string_view Name, TActAction::TfHandler OnUpdate,
                                      TActAction::TfHandler OnExecute, std::string_view Caption,
                                      std::string_view Hint, const TActSpec& Spec) {
  // The form owns the command; the registry keeps plain pointers to it.
  auto* Action = new TActAction(FForm);
  Action->setObjectName(QString::fromUtf8(Name.data(), int(Name.size())));
  InitAction(Action, std::move(OnUpdate), std::move(OnExecute), Caption, Hint, Spec);
  AddItemName(Name, Action);
  return Action;
}

// Does not enter the command under a name; CreateAction does that, and a command initialised
// directly needs AddItemName before Find can see it. The list holds a plain pointer, so the
// command must live as long as the registry goes on updating it.
void TActActions::InitAction(TActAction* Action, TActAction::TfHandler OnUpdate, TActAction::TfHandler OnExecute,
                             std::string_view Caption, std::string_view Hint, const TActSpec& Spec) {
  FActions.push_back(Action);
  Action->FOnUpdate = std::move(OnUpdate);
  Action->FOnExecute = std::move(OnExecute);
  const QString Text = QString::fromUtf8(Caption.data(), int(Caption.size()));
  Action->setText(Text);
  Action->setProperty("ImageIndex", int(Spec.Image));
  Action->setProperty("Tag", int(Spec.Tag));
  Action->FImageType = Spec.ImageType;
  // Only the first shortcut counts for the refusal test in Execute; the second and third merely
  // trigger the command.
  Action->FPrimaryKey = KeyOf(Spec.Shortcut);
  const QString HintText = Hint.empty() ? StripHotKeys(Text) : QString::fromUtf8(Hint.data(), int(Hint.size()));
  Action->setToolTip(HintText);
  Action->setStatusTip(HintText);
  QList<QKeySequence> Keys;
  for (const char* S : {Spec.Shortcut, Spec.Shortcut2, Spec.Shortcut3})
    if (S && *S) {
      const QKeySequence Seq = SequenceOf(S);
      // A text that yields no key sequence is left out rather than registered as an empty
      // shortcut.
      if (!Seq.isEmpty()) Keys << Seq;
    }
  Action->setShortcuts(Keys);
  // The window's commands answer wherever the focus is inside the main window.
  Action->setShortcutContext(Qt::WindowShortcut);
  // A window shortcut needs a widget to belong to: added to the form, the command answers its keys
  // even if no menu or bar shows it.
  if (FForm) FForm->addAction(Action);
}

// The first entry under a name stays; a later one with the same name is ignored.
void TActActions::AddItemName(std::string_view ItemName, QAction* Action) {
  if (Action) FByItemName.emplace(std::string(ItemName), Action);
}

// Also null when the name belongs to a plain QAction that is not a TActAction; FindItem returns
// those.
TActAction* TActActions::Find(std::string_view ItemName) const { return qobject_cast<TActAction*>(FindItem(ItemName)); }

QAction* TActActions::FindItem(std::string_view ItemName) const {
  auto It = FByItemName.find(ItemName);
  return It == FByItemName.end() ? nullptr : It->second;
}

std::vector<std::string> TActActions::ItemNames() const {
  std::vector<std::string> Names;
  for (const auto& [Name, Action] : FByItemName) Names.push_back(Name);
  return Names;
}

// True means the command has been disabled and the caller is done. On false the enabled state is
// untouched and the caller must set it.
bool TActActions::DisableIfCatalogNotOpen(TActAction* Sender) const {
  if (FCatalogOpenState == zuCatalogOpen) return false;
  Sender->setEnabled(false);
  return true;
}

void TActActions::IsCatalogOpenUpdate(TActAction* Sender) const {
  Sender->setEnabled(FCatalogOpenState == zuCatalogOpen);
}

// Looks at neither the catalog state nor the focus, unlike the actItem rows below.
void TActActions::ItemSelectedUpdate(TActAction* Sender) const { Sender->setEnabled(SelectedMessageCount() > 0); }

TeCltContentType TActActions::GetFocusedContentType() const {
  // A focused box of a bar overrides whatever pane the context still reports as active.
  if (FBarControlFocused) return cltContentNoType;
  return Context()->ActiveContentType();
}

int TActActions::SelectedMessageCount() const { return Context()->SelectedMessageCount(); }

bool TActActions::MessagesFocused() const {
  // The list keeps its selection while the folder pane or a bar has the focus: the message
  // commands then have nothing to act on (Ctrl+R there is not a reply to the list's message).
  const TeCltContentType Type = GetFocusedContentType();
  return Type == cltContentList || Type == cltContentList2 || Type == cltContentPreview;
}

// Takes a bare key code, so modifiers play no part: Ctrl+Left is judged as Left. In a line edit
// the typing and caret keys are refused but Return still reaches the window's commands; in an edit
// that takes Enter, Return and Enter are refused too.
bool TActActions::IsShortcutDisabled(int Key) const {
  if (!Key) return false;
  const TEditKind Edit = FocusedEditKind();
  if (FBarControlFocused || Edit == kLineEdit)
    return IsKeyIn(Key, {Qt::Key_Backspace, Qt::Key_Space, Qt::Key_Left, Qt::Key_Right, Qt::Key_Delete});
  if (Edit == kEnterEdit)
    return IsKeyIn(Key, {Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Left,
                         Qt::Key_Right, Qt::Key_Delete});
  // With no edit focused, Backspace is the one key still restricted: it passes only in a message
  // list or the preview with at least one message selected.
  if (Key != Qt::Key_Backspace) return false;
  const TeCltContentType Type = GetFocusedContentType();
  if (Type != cltContentList && Type != cltContentList2 && Type != cltContentPreview) return true;
  return SelectedMessageCount() <= 0;
}

// Marks the control with a property, which eventFilter looks for on the focused widget and then on
// its parents.
void TActActions::WatchBarControl(QWidget* Control) {
  // The application's filter sees the focus of the box and of the line edit inside it.
  if (Control) Control->setProperty("ActBarControl", true);
}

// Installed on the application, so it sees events of every widget, dialogs included. Except for a
// refused key, events are passed on.
bool TActActions::eventFilter(QObject* Watched, QEvent* Event) {
  switch (Event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      // The bar's edit boxes (and their line edits) report their focus.
      if (Watched->isWidgetType()) {
        for (QObject* O = Watched; O; O = O->parent())
          if (O->property("ActBarControl").toBool()) {
            // When the focus moves from one bar box to another, Qt sends FocusOut to the old one
            // before FocusIn to the new one, so the flag goes false and then ends true.
            FBarControlFocused = Event->type() == QEvent::FocusIn;
            break;
          }
      }
      break;
    case QEvent::ShortcutOverride: {
      // A refused key goes to the focused control as typing instead of firing a command.
      auto* Key = static_cast<QKeyEvent*>(Event);
      if (IsShortcutDisabled(Key->key())) {
        // Accepting the override tells Qt to deliver the key as an ordinary key press and not to
        // look for a shortcut.
        Event->accept();
        return true;
      }
      // The keypad modifier is removed so that a key of the numeric pad compares equal to a
      // shortcut written without it.
      ResolveSharedKey(QKeyCombination(Key->modifiers() & ~Qt::KeypadModifier, Qt::Key(Key->key())));
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(Watched, Event);
}

void TActActions::ResolveSharedKey(QKeyCombination Pressed) {
  // Qt fires nothing for a key that several enabled commands carry; the first of them in the
  // registry's order answers (the folder commands stand before the item commands and hand over
  // to them where the messages have the focus). The others sit out this one key.
  const QKeySequence Seq(Pressed);
  std::vector<TActAction*> Matching;
  for (TActAction* A : FActions) {
    // Disabled commands do not compete, so the key falls to the next enabled one that carries it.
    if (!A->isEnabled()) continue;
    for (const QKeySequence& S : A->shortcuts())
      if (S.matches(Seq) == QKeySequence::ExactMatch) {
        Matching.push_back(A);
        // One match is enough; without this a command listing the same key twice would appear as
        // its own rival.
        break;
      }
  }
  if (Matching.size() < 2) return;
  // Weak pointers, because a command may be deleted before the timer fires.
  std::vector<QPointer<TActAction>> Suspended;
  // Starts at 1 to leave the winner enabled: with three matches, the second and third are
  // suspended.
  for (size_t I = 1; I < Matching.size(); ++I) {
    Matching[I]->setEnabled(false);
    Suspended.emplace_back(Matching[I]);
  }
  // The zero timer waits for the event loop, by which time Qt has dispatched the key with a single
  // candidate left. With this registry as its context, the call is dropped if the registry is
  // destroyed first.
  QTimer::singleShot(0, this, [Suspended] {
    for (const auto& A : Suspended)
      if (A) A->setEnabled(true);
  });
}

void TActActions::SetCatalogOpenState(TeZuCatalogOpenState eState) {
  // Stored first because the update handlers run by UpdateActions below read it.
  FCatalogOpenState = eState;
  for (const char* Name : {"File", "View", "Tools"})
    if (TActGroup* G = Group(Name)) G->SetCatalogOpenState(eState);
  UpdateActions();
}

void TActActions::CatalogMruListChanged() {
  if (TActGroup* G = Group("File")) G->CatalogMruListChanged();
}

// Either command may be absent, so each is looked up and tested separately. The tool tip is
// renewed together with the enabled state because its hint depends on the history.
void TActActions::NavigationChanged() {
  auto& Nav = TCltNavigate::Instance();
  if (TActAction* Back = Find("MViewBack")) {
    Back->setEnabled(Nav.HasHistory(cltNavigateBack));
    Back->setToolTip(LumUiPlainToolTip(QString::fromStdString(Nav.GetHint(cltNavigateBack))));
  }
  if (TActAction* Forward = Find("MViewForward")) {
    Forward->setEnabled(Nav.HasHistory(cltNavigateForward));
    Forward->setToolTip(LumUiPlainToolTip(QString::fromStdString(Nav.GetHint(cltNavigateForward))));
  }
}

void TActActions::UpdateActions() {
  // Commands go before groups, so a group's own UpdateActions has the last word over what a
  // handler has set.
  for (TActAction* Action : FActions) Action->Update();
  for (auto& Entry : FGroups)
    if (Entry.second) Entry.second->UpdateActions();
}

// Refreshes just the commands of this menu and, by recursion, its submenus. Plain actions have no
// handler and are passed over, but their submenus are still entered.
void TActActions::UpdateMenu(QMenu* Menu) {
  if (!Menu) return;
  for (QAction* A : Menu->actions()) {
    if (auto* Action = qobject_cast<TActAction*>(A)) Action->Update();
    if (QMenu* Sub = A->menu()) UpdateMenu(Sub);
  }
}

// Turns only an ELumMessage into an information box; other exceptions pass through to the caller,
// which for a command handler is Execute.
void ActAnswerNotAvailable(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const ELumMessage& E) {
    TLumDialogService::MessageDlg(E.Message(), mtInformation, TMsgDlgButtons{mbOK});
  }
}

// ---- Tables ----

std::vector<TActAction*> ActCreateRows(TActActions& Registry, const std::vector<TActRow>& Rows) {
  std::vector<TActAction*> Made;
  // The handlers outlive this call, so they capture a pointer to the registry, which must exist
  // for as long as they can run.
  TActActions* R = &Registry;
  for (const TActRow& Row : Rows) {
    TActAction::TfHandler Update;
    switch (Row.Enable) {
      // Both leave the handler empty, so Update does not touch the enabled state; for actCustom
      // other code has to set it.
      case actAlways:
      case actCustom:
        break;
      case actOpen:
        Update = [R](TActAction* A) { R->IsCatalogOpenUpdate(A); };
        break;
      case actConfigured:
        Update = [R](TActAction* A) {
          A->setEnabled(R->CatalogOpenState() == zuCatalogOpen || R->CatalogOpenState() == zuCatalogConfigOpen);
        };
        break;
      case actSelected:
        Update = [R](TActAction* A) { R->ItemSelectedUpdate(A); };
        break;
      // Needs an open catalog, the focus in a message pane and a selection. With three messages
      // selected such a row is enabled, while an actSingle row is disabled.
      case actItem:
        Update = [R](TActAction* A) {
          if (!R->DisableIfCatalogNotOpen(A)) A->setEnabled(R->MessagesFocused() && R->SelectedMessageCount() > 0);
        };
        break;
      case actSingle:
        Update = [R](TActAction* A) {
          if (!R->DisableIfCatalogNotOpen(A)) A->setEnabled(R->MessagesFocused() && R->SelectedMessageCount() == 1);
        };
        break;
      case actNever:
        Update = [](TActAction* A) { A->setEnabled(false); };
        break;
      // Unlike actNever, which stays visible but greyed, this also hides the command at each
      // update.
      case actOff:
        Update = [](TActAction* A) {
          A->setEnabled(false);
          A->setVisible(false);
        };
        break;
    }
    // A row without a handler gets one that stands in for it, so Execute finds something to run
    // and returns true.
    TActAction::TfHandler Execute = Row.Execute ? Row.Execute : TActAction::TfHandler(&TActActions::NoopExecute);
    // A null hint is replaced by an empty one, for which InitAction uses the caption without its
    // "&" marks.
    TActAction* A = Registry.CreateAction(Row.Name, std::move(Update), std::move(Execute), Row.Caption,
                                          Row.Hint ? Row.Hint : "", Row.Spec);
    // Gives the command its proper state at once instead of leaving it enabled until the next
    // update.
    A->Update();
    Made.push_back(A);
  }
  return Made;
}
