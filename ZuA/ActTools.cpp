// The Tools menu's commands: synchronisation, the word index, search and find, the options and
// the background tasks. Each starts work that the client engine, a view or a dialog does.
#include "Lum/LumException.h"
#include "Mdo/CltOutlookConfig.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuA/ActActions.h"
#include "ZuA/CltDockingManager.h"
#include "ZuA/KepFormMain.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/CltWordIndex.h"
#include "ZuC/Ui/CltFolderView.h"

namespace {

ICltDockingManager* Views() { return TCltContent::DockingManager(); }

// Gives null when no docking manager is set, when no view is active, or when the active view is
// not a folder view, since a dynamic_cast of null is null. The handlers below test the result and
// then do nothing.
TCltFolderView* ActiveFolderView() {
  return Views() ? dynamic_cast<TCltFolderView*>(Views()->GetActiveView()) : nullptr;
}

// The constructor creates the actions from a table and then attaches update handlers by name. The
// group itself keeps nothing but the registry, which the handlers also hold as a pointer.
class TActTools : public TActGroup {
 public:
  explicit TActTools(TActActions& R) : FRegistry(R) {
    TActActions* P = &R;
    // The first field is the key by which Set and SetCatalogOpenState find an action again, so a
    // name changed here has to be changed there too. A row ending in {} brings no handler of its
    // own.
    const std::vector<TActRow> Rows = {
        {"MToolsSendReceiveToolbar", "Send/Receive", "Send and receive messages", {6, actImageSingle, "F9", "Ctrl+M"}, actOpen, {}},
        {"MToolsSendReceive", "&Send/Receive", "Send and receive messages (menu item)", {6, actImageSingle, "F9", "Ctrl+M"}, actOpen, {}},
        {"MToolsNewSearch", "&New Search", "New search - go to Search view and clear search", {14, actImageSingle, "F8"}, actOpen,
         [](TActAction*) {
           if (TCltFolderView* V = ActiveFolderView()) V->NewSearch();
         }},
        {"MToolsAddressBook", "&Address Book", "Open Address Book", {10, actImageSingle, "Ctrl+Shift+B"}, actOpen, {}},
        {"MToolsSyncDialog", "S&ync", "Synchronize with Outlook - show dialog first", {}, actOpen,
         [](TActAction*) { TCltSyncTask::SyncDialog(); }},
        {"MToolsFastSync", "&Fast Synchronize", "Fast synchronize with Outlook - new and changed messages only", {12}, actOpen,
         [](TActAction*) { TCltSyncTask::QueueSyncBackground(zuSyncFast, 0, false); }},
        {"MToolsFullSync", "F&ull Synchronize", "Full synchronize with Outlook - all messages", {11}, actOpen,
         [](TActAction*) { TCltSyncTask::QueueSyncBackground(zuSyncFull, 0, false); }},
        {"MToolsUpdateCorrespBulk", "Process Reorganize &Queue", "Process the message reorganize queue", {}, actOff, {}},
        {"MToolsOutlookSyncOst", "Synchronize &OST Folders", "", {}, actCustom, [](TActAction*) { TCltOutlook::SyncAllFolders(); }},
        {"MToolsUpdateWordIndex", "Update &Word Index", "Update the Word Index", {85}, actOpen,
         [](TActAction*) { TCltWordIndexTask::RunBackground(TaskSession, ZuNow()); }},
        {"MToolsRules", "&Rules...", "Subject rules", {}, actOpen, {}},
        {"MToolsOptions", "Options...", "Show options dialog", {138}, actCustom,
         [](TActAction*) {
           // The setting is read before and after the dialog, so the form is touched only on a
           // real change: true before and false after gives EnableRibbon(false). Without
           // Configuration both readings are false and nothing is switched.
           const bool bRibbon = Configuration && Configuration->UseRibbonGUI().AsBoolean();
           TCltDialogRegistry::Show("Options");
           const bool bAfter = Configuration && Configuration->UseRibbonGUI().AsBoolean();
           if (bAfter != bRibbon)
             if (TKepFormMain* Form = TKepFormMain::Instance()) Form->EnableRibbon(bAfter);
         }},
        {"MToolsViewTasks", "&View Tasks...", "View active background tasks", {}, actCustom,
         [](TActAction*) { TCltDialogRegistry::Show("TaskStatus"); }},
        {"MToolsViewTaskLog", "View Task &Log File...", "View log file from most recent background task", {}, actCustom,
         [](TActAction*) { TCltDialogRegistry::Show("TaskLogViewer"); }},
        {"MToolsCancelActiveTask", "&Cancel Active Task", "Cancel the active background task", {}, actOff, {}},
        {"MToolsFindCorresp", "Vazo &Correspondent", "Vazo correspondent - go to Correspondent view to set Folder Name Filter",
         {83, actImageSingle, "F5"}, actOpen,
         [](TActAction*) {
           if (!Views()) return;
           // The view to come back to has to be read and pushed before ShowView makes another one
           // active.
           TCltNavigate::Instance().PushState(Views()->GetActiveView());
           // Lives to the end of the handler, so it spans both the view switch and the move into
           // the folder filter.
           TCltNavigateRestoring Restoring;
           Views()->ShowView(cltViewCorresp);
           if (TCltFolderView* V = ActiveFolderView()) V->FindInView();
         }},
        {"MToolsFindCategory", "Vazo Category", "Vazo category - go to Category view to set Folder Name Filter",
         {-1, actImageSingle, "Ctrl+Shift+F3"}, actOpen, {}},
        {"MToolsFindInView", "&Filter Folder Names", "Go to current view's Folder Name Filter", {-1, actImageSingle, "F3"}, actOpen,
         [](TActAction*) {
           if (TCltFolderView* V = ActiveFolderView()) V->FindInView();
         }},
        {"MToolsSyncSubmenu", "S&ynchronize", "Synchronize (flyout menu)", {}, actOpen, {}},
        {"MToolsTaskSubmenu", "Background &Tasks", "Background tasks (flyout menu)", {}, actOpen, {}},
    };
    // The actions must exist before Set looks them up, because a name that is not found is passed
    // over silently.
    ActCreateRows(R, Rows);
    // Stores the handler and calls Update at once, so the action does not keep its initial state
    // until some later refresh.
    auto Set = [&](const char* Name, TActAction::TfHandler U) {
      if (TActAction* A = R.Find(Name)) {
        A->FOnUpdate = std::move(U);
        A->Update();
      }
    };
    Set("MToolsOutlookSyncOst", [P](TActAction* A) {
      if (P->DisableIfCatalogNotOpen(A)) return;
      // Without OutlookConfig the bracket is false, so the command is offered. With one,
      // cltOutlook2002 or a later version both hides and disables it.
      const bool bVisible = !(OutlookConfig && OutlookConfig->OutlookVersion() >= cltOutlook2002);
      A->setVisible(bVisible);
      A->setEnabled(bVisible);
    });
    Set("MToolsOptions", [P](TActAction* A) {
      // Needs both an open catalog and a registered dialog, as the handler opens the dialog by
      // that same name.
      A->setEnabled(P->CatalogOpenState() == zuCatalogOpen && TCltDialogRegistry::IsRegistered("Options"));
    });
    Set("MToolsViewTasks", [](TActAction* A) {
      // Exists is asked first, so the short circuit keeps Instance from being reached while there
      // is no task manager. A task count of 0 disables the command.
      A->setEnabled(TCltTaskManager::Exists() && TCltTaskManager::Instance().GetTaskCount() > 0 &&
                    TCltDialogRegistry::IsRegistered("TaskStatus"));
    });
    Set("MToolsViewTaskLog", [P](TActAction* A) {
      if (P->DisableIfCatalogNotOpen(A)) return;
      // The command stays disabled until the task manager names a last log file; an empty name
      // means there is nothing to view.
      A->setEnabled(TCltTaskManager::Exists() && !TCltTaskManager::Instance().GetLastLogFile().empty() &&
                    TCltDialogRegistry::IsRegistered("TaskLogViewer"));
    });
  }

  void SetCatalogOpenState(TeZuCatalogOpenState eState) override {
    // The two flyout entries have no update handler here, so the catalog's state is passed to them
    // directly.
    for (const char* Name : {"MToolsSyncSubmenu", "MToolsTaskSubmenu"})
      if (TActAction* A = FRegistry.Find(Name)) A->setEnabled(eState == zuCatalogOpen);
  }

 private:
  // Held by reference, so the registry has to outlive this group and the handlers that captured
  // its address.
  TActActions& FRegistry;
};

}  // namespace

std::unique_ptr<TActGroup> CreateActTools(TActActions& Registry) { return std::make_unique<TActTools>(Registry); }
