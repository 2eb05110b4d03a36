// The folder commands of the folder pane's pop-up menu and the ribbon's Folder group: each asks
// the focused folder (through its kind) whether it permits the command, and runs it through the
// active folder view.
#include "Zu/ZuConfiguration.h"
#include "ZuA/ActActions.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltFolder.h"
#include "ZuC/Ui/CltFolderView.h"

namespace {

// The views as every content sees them (the docking manager, or a test's).
ICltDockingManager* Views() { return TCltContent::DockingManager(); }

// Null when there is no docking manager, and also when the active view is not a folder view,
// because the dynamic_cast then fails. Every caller has to test the result before using it.
TCltFolderView* ActiveFolderView() {
  return Views() ? dynamic_cast<TCltFolderView*>(Views()->GetActiveView()) : nullptr;
}

// False without a docking manager, so handlers that test this first still go on to
// ActiveFolderView, which then returns null by itself.
bool OutlookViewActive() { return Views() && Views()->GetActiveContentId() == cltViewOutlook; }

// Null both without an active folder view and when that view reports no focused folder. The update
// handlers read either case as "nothing to act on" and disable their command.
TCltFolder* FocusedFolder() {
  TCltFolderView* View = ActiveFolderView();
  return View ? View->GetFocusedFolderForActions() : nullptr;
}

// Configuration may be null; the answer is then no, and the callers follow their rules for the
// plain menu.
bool UseRibbon() { return Configuration && Configuration->UseRibbonGUI().AsBoolean(); }

// True while the focus is in a message list or the preview. Some folder commands share their key
// or menu entry with an item command, so they ask this first and then defer to the item command or
// do nothing.
bool IsItemFocus(TActActions& R) {
  const TeCltContentType T = R.GetFocusedContentType();
  return T == cltContentList || T == cltContentList2 || T == cltContentPreview;
}

// Enabled as the folder's kind says; some commands stay in sight, disabled, under the ribbon.
void PermissionUpdate(TActAction* A, TeCltFolderAction eAction) {
  // An exception from the folder's kind ends here, so one failing command cannot break the update
  // of the others. The action then keeps whatever state it had reached before the throw.
  try {
    TCltFolder* Folder = FocusedFolder();
    // Without a folder the command is only disabled. Its visibility stays as the last update left
    // it.
    if (!Folder) {
      A->setEnabled(false);
      return;
    }
    // Starting values for a kind that leaves the fields alone: the command stays in sight but
    // cannot be run.
    TCltActionState State;
    State.Enabled = false;
    State.Visible = true;
    Folder->UpdateAction(State, eAction);
    A->setEnabled(State.Enabled);
    bool bVisible = State.Visible;
    // The kind may hide a command only while it is disabled. Suppose it answers Enabled false and
    // Visible false: cltFolderMove is then hidden in the plain menu but stays in sight, greyed,
    // under the ribbon, while cltFolderRemove is hidden in both. cltFolderSearchInFolder stays in
    // sight either way.
    if (State.Enabled || eAction == cltFolderSearchInFolder) bVisible = true;
    else if (UseRibbon() && (eAction == cltFolderCopy || eAction == cltFolderJump || eAction == cltFolderMove ||
                             eAction == cltFolderResetActiveMail || eAction == cltFolderResetCorrespActiveMail ||
                             eAction == cltFolderResetBulkActiveMail))
      bVisible = true;
    A->setVisible(bVisible);
  } catch (...) {
  }
}

// Offers a change of state only where it would change something: the folder must permit
// cltFolderPromote and not be in eState yet. For a permitted folder in zuStateCurrent, Make
// Current goes off and Make Dormant on. Without the ribbon the command is hidden whenever it is
// off, also when no folder is focused; under the ribbon visibility is left alone.
void PromotionUpdate(TActAction* A, TeZuPromotionState eState) {
  try {
    TCltFolder* Folder = FocusedFolder();
    const bool bOn = Folder && Folder->IsPermitted(cltFolderPromote) && Folder->PromotionState != eState;
    A->setEnabled(bOn);
    if (!UseRibbon()) A->setVisible(bOn);
  } catch (...) {
  }
}

// Fills the registry in two passes: the rows create the actions with their execute handlers, then
// Set attaches the update handlers by name. The handlers look up the view and the folder each time
// they run, so a change of view needs no new registration.
class TActFolder : public TActGroup {
 public:
  explicit TActFolder(TActActions& R) {
    // The handlers are stored and run long after this constructor has returned, so they keep the
    // registry's address by value. The registry must therefore live as long as they can be called.
    TActActions* P = &R;
    auto Permit = [](TeCltFolderAction E) { return [E](TActAction* A) { PermissionUpdate(A, E); }; };
    // Wraps a call on the active folder view and does nothing when there is none. Fn is a plain
    // function pointer, so only lambdas without captures fit; rows that need P or a further test
    // write their handler out in full.
    auto OnView = [](void (*Fn)(TCltFolderView&)) {
      return [Fn](TActAction*) {
        if (TCltFolderView* V = ActiveFolderView()) Fn(*V);
      };
    };
    // An actCustom row needs a matching Set call below, with exactly the same name, to get its
    // update handler. The actAlways rows have none, and the actOff rows carry no execute handler
    // either.
    const std::vector<TActRow> Rows = {
        {"MFolderNewMessageTo", "New &Message To", "Compose a new message to the correspondent", {-1, actImageSingle, "Ctrl+E", "", "", 1}, actOff, {}},
        {"MFolderOpenContact", "Open/Create &Contact", "Open or Create Outlook contact", {-1, actImageSingle, "Ctrl+Shift+O", "", "", 1}, actOff, {}},
        {"MFolderResetActiveMail", "Reset &All Active Mail...", "Remove all messages from Active Mail folder", {101, actImageSingle, "Shift+F11", "", "", 2}, actOff, {}},
        {"MFolderResetCorrespActiveMail", "Reset &Correspondent Active Mail...", "Remove Correspondent messages from Active Mail folder", {102, actImageSingle, "Ctrl+Shift+F11", "", "", 2}, actOff, {}},
        {"MFolderResetBulkActiveMail", "Reset &Bulk Active Mail...", "Remove Bulk messages from Active Mail folder", {103, actImageSingle, "Ctrl+F11", "", "", 2}, actOff, {}},
        {"MFolderJumptoOutlook", "&Jump to Outlook", "Goto the matching folder in Outlook", {-1, actImageSingle, "", "", "", 3}, actCustom,
         OnView([](TCltFolderView& V) { ActAnswerNotAvailable([&V] { V.JumpToFolder(); }); })},
        {"MFolderSearch", "&Search in Folder", "Create a new search that is restricted to the folder", {88, actImageSingle, "F6", "", "", 4}, actCustom,
         OnView([](TCltFolderView& V) { V.SearchInFolder(); })},
        {"MFolderRefreshSearch", "R&efresh Search", "Rerun the search", {-1, actImageSingle, "", "", "", 4}, actCustom,
         OnView([](TCltFolderView& V) { V.RefreshSearch(); })},
        {"MFolderMakeHot", "Make &Hot", "Show folder in the Hot view", {104, actImageSingle, "Ctrl+H", "", "", 5}, actOff, {}},
        {"MFolderRemoveFromHot", "Remove from &Hot", "Remove folder from the Hot view", {105, actImageSingle, "Ctrl+Shift+H", "", "", 5}, actOff, {}},
        {"MFolderEmpty", "Empt&y Folder", "Permanently delete all items in the folder", {-1, actImageSingle, "", "", "", 6}, actOff, {}},
        {"MFolderMove", "Move &Folder...", "Move folder within the Outlook folder tree", {106, actImageSingle, "Ctrl+Shift+V", "", "", 6}, actCustom,
         [P](TActAction*) {
           if (IsItemFocus(*P)) return;
           if (TCltFolderView* V = ActiveFolderView()) V->MoveFolder(nullptr);
         }},
        {"MFolderCopy", "Copy Folder...", "Copy folder within the Outlook folder tree", {107, actImageSingle, "", "", "", 6}, actOff, {}},
        {"MFolderCombineFolders", "Com&bine Folders...", "Combine correspondent, bulk or category folders", {-1, actImageSingle, "", "", "", 7}, actCustom,
         OnView([](TCltFolderView& V) { V.CombineFolders(nullptr, true); })},
        {"MFolderMoveToCorresp", "Chan&ge to Correspondent", "Change to a correspondent folder", {-1, actImageSingle, "", "", "", 6}, actOff, {}},
        {"MFolderMoveToBulkMail", "Chan&ge to Bulk Mail", "Change to a bulk mail folder", {-1, actImageSingle, "", "", "", 6}, actOff, {}},
        {"MFolderRemove", "Remo&ve Folder", "Remove folder without deleting its contents", {-1, actImageSingle, "Alt+Del", "", "", 7}, actCustom,
         [](TActAction*) {
           // In the Outlook view the command returns before the folder view is asked to remove
           // anything.
           if (OutlookViewActive()) return;
           if (TCltFolderView* V = ActiveFolderView()) V->RemoveFolder();
         }},
        {"MFolderDelete", "&Delete Folder and Messages", "Delete folder and its contents", {2, actImageSingle, "Del", "", "", 7}, actOff, {}},
        {"MFolderRename", "&Rename Folder", "Rename folder", {-1, actImageSingle, "F2", "", "", 7}, actOff, {}},
        {"MFolderNew", "&New Folder", "Create a new folder", {108, actImageSingle, "Ctrl+Shift+E", "", "", 7}, actCustom,
         [P](TActAction*) {
           // The update handler of this command does not look at the item focus, so the test is
           // made here: with the focus on messages no folder is created.
           if (IsItemFocus(*P)) return;
           if (TCltFolderView* V = ActiveFolderView()) V->NewFolder(u"");
         }},
        {"MFolderProperties", "Folder Propert&ies", "Show folder properties", {53, actImageSingle, "Alt+Return", "", "", 9}, actCustom,
         [P](TActAction*) {
           if (IsItemFocus(*P)) {
             // The item command's handler receives its own action, not this one. Both the action
             // and its handler are tested, since either may be absent.
             if (TActAction* Item = P->Find("MItemProperties"); Item && Item->FOnExecute) Item->FOnExecute(Item);
             return;
           }
           if (TCltFolderView* V = ActiveFolderView()) V->FolderProperties();
         }},
        {"MFolderMakeCurrent", "Make C&urrent", "Make folder current", {110, actImageSingle, "", "", "", 6}, actCustom,
         OnView([](TCltFolderView& V) { V.PromoteFolder(zuStateCurrent); })},
        {"MFolderMakeDormant", "Make &Dormant", "Make folder dormant", {109, actImageSingle, "", "", "", 6}, actCustom,
         OnView([](TCltFolderView& V) { V.PromoteFolder(zuStateDormant); })},
        {"MFolderExpandAll", "Ex&pand All", "Expand all folders in the tree", {111, actImageSingle, "Ctrl+Shift++", "", "", 8}, actAlways,
         OnView([](TCltFolderView& V) { V.ExpandAll(); })},
        {"MFolderCollapseAll", "Colla&pse All", "Collapse all folders in the tree", {112, actImageSingle, "Ctrl+Shift+-", "", "", 8}, actAlways,
         OnView([](TCltFolderView& V) { V.CollapseAll(); })},
    };
    // Must come before the Set calls, which find the actions by name and silently skip a name that
    // does not exist yet.
    ActCreateRows(R, Rows);
    // Attaches the update handler and runs an update at once, so the action does not keep its
    // creation state until the next regular update.
    auto Set = [&](const char* Name, TActAction::TfHandler U) {
      if (TActAction* A = R.Find(Name)) {
        A->FOnUpdate = std::move(U);
        A->Update();
      }
    };
    Set("MFolderJumptoOutlook", Permit(cltFolderJump));
    Set("MFolderSearch", Permit(cltFolderSearchInFolder));
    Set("MFolderRefreshSearch", Permit(cltFolderRefreshSearch));
    Set("MFolderCombineFolders", Permit(cltFolderCombine));
    Set("MFolderRemove", Permit(cltFolderRemove));
    Set("MFolderMove", [P](TActAction* A) {
      if (IsItemFocus(*P)) {
        // With the focus on messages the command mirrors MItemMove. That one is updated first, as
        // its enabled state may date from an earlier focus; if it is missing, this command is
        // disabled and hidden.
        TActAction* Item = P->Find("MItemMove");
        if (Item) Item->Update();
        const bool bOn = Item && Item->isEnabled();
        A->setEnabled(bOn);
        A->setVisible(bOn);
        return;
      }
      PermissionUpdate(A, cltFolderMove);
    });
    Set("MFolderNew", [](TActAction* A) {
      // The folder's kind decides first, and the tests after it can only take the permission away.
      // A folder that permits a child while the Outlook view is active thus ends up disabled but
      // still visible, because PermissionUpdate has already shown it.
      PermissionUpdate(A, cltFolderNewChild);
      if (!A->isEnabled()) return;
      TCltFolderView* V = ActiveFolderView();
      if (!V || OutlookViewActive()) A->setEnabled(false);
    });
    Set("MFolderProperties", [P](TActAction* A) {
      if (IsItemFocus(*P)) {
        TActAction* Item = P->Find("MItemProperties");
        if (Item) Item->Update();
        A->setEnabled(Item && Item->isEnabled());
        return;
      }
      // Any focused folder will do: the kind is not asked, and visibility is never changed here.
      A->setEnabled(FocusedFolder() != nullptr);
    });
    // The state given here must be the one the row's handler passes to PromoteFolder; otherwise
    // the command would be offered for the wrong folders.
    Set("MFolderMakeCurrent", [](TActAction* A) { PromotionUpdate(A, zuStateCurrent); });
    Set("MFolderMakeDormant", [](TActAction* A) { PromotionUpdate(A, zuStateDormant); });
  }
};

}  // namespace

std::unique_ptr<TActGroup> CreateActFolder(TActActions& Registry) { return std::make_unique<TActFolder>(Registry); }
