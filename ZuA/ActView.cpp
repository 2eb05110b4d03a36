// The View menu's commands: the history (Back, Forward), the folder-pane views, the reading
// pane's place and size, its fonts, the saved layouts and the mail client's folders.
#include <QApplication>
#include <QFontDialog>
#include <QPointer>
#include <QWidget>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuCommand.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "ZuA/ActActions.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/CltOutlook.h"
#include "Mdv/CltItemPreview.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/CltSummaryTreeUi.h"
#include "ZuC/Ui/FrameSummaryTree.h"

#include <algorithm>
#include <functional>
#include <set>

namespace {


// The placeholder %0:s names its argument by index, so the single product name passed to Format
// fills both places.
constexpr char rsRestart[] =
    "To activate the new view %0:s needs to be restarted.<BR><BR>Click OK to restart %0:s now, click Cancel to "
    "continue.";

// Asks to restart; OK asks the shut-down to start the program again and closes the main window.
void RestartKEP(TActActions& R) {
  const std::string Text = Format(rsRestart, {std::string(C_LumProductAbbreviation)});
  // Any answer but OK leaves the restart flag untouched and the window open, so what was changed
  // before the question stays in use.
  if (TLumDialogService::HtmlMessageDlg(Text, mtInformation, TMsgDlgButtons{mbOK, mbCancel}) != mrOk) return;
  // Has to be set before close(), because closing can start the shut-down that reads the flag.
  RestartUsingMutex = true;
  if (R.Form()) R.Form()->window()->close();
}

// Every message-list frame's buttons follow the two history commands (only the main list's
// frame shows them).
void UpdateNavigateButtons() {
  // Looks through the application's widgets instead of keeping a list, so frames need not sign in
  // or out; qobject_cast passes over the widgets of other classes.
  for (QWidget* W : QApplication::allWidgets())
    if (auto* Frame = qobject_cast<TFrameSummaryTree*>(W)) Frame->UpdateNavigateButtons();
}

// Null without a docking manager, and also when the reading pane has no content or one of another
// class. Callers test the result before use.
TCltItemPreview* Preview() {
  return DockingManager ? dynamic_cast<TCltItemPreview*>(DockingManager->GetActiveItemPreview()) : nullptr;
}

// The constructor first builds small handler factories, then a table that uses them, then attaches
// update handlers by name. Most handlers look up the docking manager when they run, so they still
// work after the manager has been freed and made again.
class TActView : public TActGroup {
 public:
  explicit TActView(TActActions& R) : FRegistry(R) {
    TActActions* P = &R;
    auto Open = actOpen;
    // Makes an update handler bound to one history stack, so Back and Forward share the code. The
    // inner lambda copies P and Stack and therefore does not depend on the constructor's locals.
    auto History = [P](TeCltNavigateStack Stack) {
      return [P, Stack](TActAction* A) {
        if (P->DisableIfCatalogNotOpen(A)) return;
        auto& Nav = TCltNavigate::Instance();
        A->setEnabled(Nav.HasHistory(Stack));
        A->setToolTip(LumUiPlainToolTip(QString::fromStdString(Nav.GetHint(Stack))));
      };
    };
    // The matching run handler: it pops one step from the stack it was made for, the same stack
    // whose HasHistory enables the command.
    auto Pop = [](TeCltNavigateStack Stack) {
      return [Stack](TActAction*) { TCltNavigate::Instance().PopState(Stack); };
    };
    // A view command shows the view named by its tag; the docking manager records the place left.
    // The folder pane has tabs for some views only: the others are not offered at all.
    auto ViewUpdate = [P](TActAction* A) {
      if (P->DisableIfCatalogNotOpen(A)) return;
      // The content id travels in the action's Tag property, which lets one update handler and one
      // run handler serve nine view commands.
      const auto Id = TeCltContentId(A->property("Tag").toInt());
      ICltDockingManager* M = TCltContent::DockingManager();
      // Asking for a view can create it: the manager's GetView makes a tab's content on first use
      // while contents exist. An id without a tab, such as cltViewHot, gives null and the command
      // disappears.
      TCltView* View = M ? M->GetView(Id) : nullptr;
      A->setVisible(View != nullptr);
      A->setEnabled(View != nullptr);
      // View is tested first; it can be non-null only when M was, so M is not dereferenced without
      // a manager.
      A->setChecked(View && M->GetActiveView() == View);
    };
    auto ShowView = [](TActAction* A) {
      if (ICltDockingManager* M = TCltContent::DockingManager()) M->ShowView(TeCltContentId(A->property("Tag").toInt()));
    };
    // Takes a plain function pointer, so the lambdas handed in must not capture anything. The
    // global manager is read at each click and not when the row is built, because a layout reset
    // can replace the object.
    auto Docking = [](void (*Fn)(TCltDockingManager&)) {
      return [Fn](TActAction*) {
        if (DockingManager) Fn(*DockingManager);
      };
    };
    auto FontSize = [P](TActAction* A) {
      if (P->DisableIfCatalogNotOpen(A)) return;
      A->setEnabled(true);
      // The mark follows the stored setting: with a setting of 2 the command whose Tag is 2 is
      // checked and the other four are not.
      A->setChecked(Configuration && Configuration->HtmlDefFont().AsInteger() == A->property("Tag").toInt());
    };
    auto SetFontSize = [](TActAction* A) {
      // The size in use already: nothing to show again.
      if (Configuration && Configuration->HtmlDefFont().AsInteger() == A->property("Tag").toInt()) return;
      // The size is handed to the reading pane alone, so without a preview the command has no
      // effect.
      if (TCltItemPreview* Pv = Preview()) Pv->SetFontSize(TeZuFontSize(A->property("Tag").toInt()));
    };
    auto Outlook = [](TActAction* A) {
      ActAnswerNotAvailable([A] { TCltOutlook::Switch(TeMdoFolderType(A->property("Tag").toInt()), "", ""); });
    };
    // Unlike the handler above, this one reads no folder type from the Tag and passes
    // mdoFolderNotSpecified, for the commands that go to the current Outlook view.
    auto OutlookCurrent = [](TActAction*) {
      ActAnswerNotAvailable([] { TCltOutlook::Switch(mdoFolderNotSpecified, "", ""); });
    };
    // Makes a handler that moves the reading pane by taking the contents down, turning the
    // splitter and making the contents again. FinalizeContents must run before DestroyContents,
    // which frees the objects the first one works on.
    auto Placement = [P](TeCltPreviewRegion Region) {
      return [P, Region](TActAction*) {
        if (!DockingManager) return;
        try {
          // A minimised pane gets a size back first, so that PreviewPrevOff has a usable size to
          // remember before it sets the pane to 0.
          DockingManager->PreviewRestore();
          DockingManager->PreviewPrevOff();
          // The focused message's place among its siblings survives the rebuilt contents.
          int32_t Remembered = 0;
          // The value 0 stands both for the first message and for no focus at all; in either case
          // the walk further down is skipped.
          if (TCltSummaryTree* Tree = TCltSummaryList::ActiveTree(); Tree && Tree->Focused())
            Remembered = std::max<int32_t>(0, Tree->Focused()->Index);
          DockingManager->FinalizeContents();
          DockingManager->DestroyContents();
          // At this point the splitter is vertical and the pane has size 0. For the bottom a
          // restore to the remembered size is enough. For the right the splitter turns and, with 0
          // to carry over, is halved: an extent of 900 gives 450 and 450.
          DockingManager->PreviewPanePosition(Region);
          DockingManager->CreateContents();
          // Fetched again, because the tree seen before belonged to contents that DestroyContents
          // has freed.
          TCltSummaryTree* Tree = TCltSummaryList::ActiveTree();
          if (Tree && Remembered > 0 && Tree->Focused()) {
            TCltSummaryNode* Node = Tree->Focused();
            // Steps through the visible nodes until the old index is reached. Among plain
            // siblings, focus at 0 and a remembered 3 take three steps; a list that has become
            // shorter ends the walk at its last visible node.
            while (Node->Index < Remembered) {
              TCltSummaryNode* Next = Tree->NextVisible(Node);
              if (!Next) break;
              Node = Next;
            }
            Tree->SetFocusedNode(Node, true);
          }
          // Does nothing when the list and the pane both have at least 20 pixels, so it only
          // repairs a pane that came out collapsed.
          DockingManager->PreviewRestore();
          // A narrow list beside the pane hides the columns it can spare; below the pane it
          // shows them again (the attachment name, categories and folder name keep their state).
          if (Tree) {
            // Columns are matched by their caption text, so a caption changed elsewhere drops out
            // of these sets without any error.
            static const std::set<std::u16string> C_RightHidden = {
                u"Importance", u"Filed", u"Keep", u"Sent Message", u"Size", u"Categories", u"Folder name"};
            static const std::set<std::u16string> C_BottomKept = {u"Attachment Name", u"Categories", u"Folder name"};
            // The right placement only hides and the bottom one only shows. Size is hidden at the
            // right and shown again at the bottom, while Categories, hidden at the right, stays as
            // it is.
            for (TrCltSummaryColumn& C : Tree->FColumns) {
              if (Region == cltPreviewRight) {
                if (C_RightHidden.count(C.Caption)) C.Visible = false;
              } else if (!C_BottomKept.count(C.Caption)) {
                C.Visible = true;
              }
            }
            if (TCltSummaryList* List = TCltSummaryList::Active())
              if (TCltSummaryTreeWidget* W = List->TreeWidget()) W->FitColumns();
          }
          // The question comes after the move is complete, so Cancel keeps the new placement in
          // the running program.
          if (Region == cltPreviewRight || GetOS() == TeLumOS(12)) RestartKEP(*P);
        } catch (...) {
          // The placement is best effort: what was done stays.
        }
      };
    };
    // The handlers named in the rows are the lambdas defined above, copied into the table. Each
    // row's name is also the key for the Set calls and for the SetCatalogOpenState loop.
    const std::vector<TActRow> Rows = {
        {"MViewBack", "&Back", "", {56, actImageTriple, "Alt+Left", "VK_BROWSER_BACK"}, actCustom, Pop(cltNavigateBack)},
        {"MViewForward", "&Forward", "", {59, actImageTriple, "Alt+Right", "VK_BROWSER_FORWARD"}, actCustom,
         Pop(cltNavigateForward)},
        {"MViewViewSubmenu", "&View", "View (flyout menu)", {}, Open, {}},
        {"MViewActiveMail", "Go to &Active Mail", "Go to Active Mail folder", {-1, actImageSingle, "F11"}, actOff, {}},
        {"MViewGoToInbox", "Go to &Inbox", "Go to Inbox folder", {}, actOpen,
         [](TActAction*) {
           TrZuCid Cid;
           Cid.CidType = zuFolderCid;
           Cid.RowVersion = 0xFFFF;
           // Read when the command runs and not when the table is built, so the command follows a
           // change of the inbox id.
           Cid.FolderId = iInboxFolderId.load();
           TCltNavigate::Instance().GoToFolder(Cid, cltViewOutlook);
         }},
        {"MViewHot", "&Hot", "Go to Hot view", {33, actImageSingle, "Alt+H", "", "", cltViewHot}, actCustom, ShowView},
        {"MViewOutlook", "&Outlook", "Go to Outlook view", {41, actImageSingle, "Alt+O", "", "", cltViewOutlook}, actCustom, ShowView},
        {"MViewCorresp", "&Correspondent", "Go to Correspondent view", {34, actImageSingle, "Alt+C", "", "", cltViewCorresp}, actCustom, ShowView},
        {"MViewBulk", "&Bulk Mail", "Go to Bulk Mail view", {35, actImageSingle, "Alt+B", "", "", cltViewBulk}, actCustom, ShowView},
        {"MViewCategory", "Cate&gory", "Go to Category view", {37, actImageSingle, "Alt+G", "", "", cltViewCategory}, actCustom, ShowView},
        {"MViewStatus", "Stat&us", "Go to Status view", {36, actImageSingle, "Alt+U", "", "", 10}, actCustom, ShowView},
        {"MViewDate", "&Date", "Go to Date view", {38, actImageSingle, "Alt+D", "", "", cltViewDate}, actCustom, ShowView},
        {"MViewAttach", "&Attachment", "Go to Attachment view", {39, actImageSingle, "Alt+A", "", "", cltViewAttach}, actCustom, ShowView},
        {"MViewSearch", "&Search", "Go to Search view", {40, actImageSingle, "Alt+S", "", "", cltViewSearch}, actCustom, ShowView},
        {"MViewToDo", "Go to &To Do", "Go to To Do folder", {-1, actImageSingle, "F10"}, actOff, {}},
        {"MViewFlagged", "Go to &Flagged", "Go to Flagged folder", {-1, actImageSingle, "Shift+F10"}, actOff, {}},
        {"MPreviewPaneMenu", "Reading pane", "Reading pane (flyout menu)", {}, actAlways, {}},
        {"MPaneViewBottom", "&Bottom", "Show reading pane at bottom", {}, Open, Placement(cltPreviewBottom)},
        {"MPaneViewOff", "&Off", "Minimize reading pane", {}, Open,
         Docking([](TCltDockingManager& M) {
           // Gives a collapsed pane its size back, so that PreviewPrevOff records a real size for
           // the next restore instead of 0.
           M.PreviewRestore();
           M.PreviewPrevOff();
         })},
        {"MPaneViewRight", "&Right", "Show reading pane at right", {}, Open, Placement(cltPreviewRight)},
        {"MViewIncreasePreview", "&Increase Reading Pane", "Increase reading pane size", {-1, actImageSingle, "Ctrl+Shift+Up"}, Open,
         Docking([](TCltDockingManager& M) { M.ListResizeByPercent(-10); })},
        {"MViewDecreasePreview", "&Decrease Reading Pane", "Decrease reading pane size", {-1, actImageSingle, "Ctrl+Shift+Down"}, Open,
         Docking([](TCltDockingManager& M) { M.ListResizeByPercent(10); })},
        {"MViewMaximizePreview", "Ma&ximize Reading Pane", "Maximize reading pane", {-1, actImageSingle, "Ctrl+Shift+PgUp"}, Open,
         Docking([](TCltDockingManager& M) { M.PreviewMaximize(); })},
        {"MViewRestorePreview", "&Restore Reading Pane", "Restore reading pane", {-1, actImageSingle, "Ctrl+Shift+PgDown", "Alt+Ctrl+Up"}, Open,
         Docking([](TCltDockingManager& M) { M.PreviewRestore(); })},
        {"MViewMinimizePreview", "Mi&nimize Reading Pane", "Minimize reading pane", {-1, actImageSingle, "Ctrl+Alt+Down"}, Open,
         Docking([](TCltDockingManager& M) { M.PreviewMinimize(); })},
        {"MViewFont", "&Plain Text Font...", "Set font for plain text messages", {}, Open,
         [](TActAction*) {
           bool bOk = false;
           TCltItemPreview* Pv = Preview();
           const QFont Font = QFontDialog::getFont(&bOk, Pv ? QApplication::font() : QApplication::font());
           // A cancelled dialog leaves bOk false. Without a reading pane the chosen font has no
           // receiver and is dropped.
           if (bOk && Pv) Pv->SetFont(Font);
         }},
        {"MViewFontSizeSubmenu", "&HTML Text Size", "HTML message font (flyout menu)", {}, Open, {}},
        {"MViewFontSizeLargest", "Lar&gest", "Largest font", {-1, actImageSingle, "", "", "", 4}, actCustom, SetFontSize},
        {"MViewFontSizeLarger", "&Larger", "Larger font", {-1, actImageSingle, "", "", "", 3}, actCustom, SetFontSize},
        {"MViewFontSizeMedium", "&Medium", "Medium font", {-1, actImageSingle, "", "", "", 2}, actCustom, SetFontSize},
        {"MViewFontSizeSmaller", "&Smaller", "Smaller font", {-1, actImageSingle, "", "", "", 1}, actCustom, SetFontSize},
        {"MViewFontSizeSmallest", "Sm&allest", "Smallest font", {-1, actImageSingle, "", "", "", 0}, actCustom, SetFontSize},
        {"MViewLayoutMenu", "Layout", "Layouts (flyout menu)", {}, actAlways, {}},
        {"MViewResetLayout", "Reset to &default layout", "Reset layout of views and panes to default", {}, Open,
         [P](TActAction*) {
           if (!DockingManager) return;
           // This call may delete the manager it runs on and put a new one in the global, so no
           // pointer to the old one may be kept across it.
           DockingManager->ResetConfiguration();
           if (GetOS() == TeLumOS(12)) RestartKEP(*P);
         }},
        {"MViewResetAdvLayout", "Set views left and right", "Set layout with views left and right", {135}, Open, {}},
        {"MViewLayoutLoad", "&Import layout...", "Import saved layout settings", {}, Open,
         [P](TActAction*) {
           // A cancelled pick or a refused file changed nothing: no restart to ask for.
           if (!DockingManager || !DockingManager->LoadConfiguration("", true)) return;
           if (GetOS() == TeLumOS(12)) RestartKEP(*P);
         }},
        {"MViewLayoutSave", "&Export layout...", "Export current layoutsettings", {}, Open,
         Docking([](TCltDockingManager& M) { M.SaveConfiguration(); })},
        {"MViewLayoutDelete", "&Delete layout...", "Delete layoutsettings", {}, Open,
         Docking([](TCltDockingManager& M) { M.DeleteConfiguration(); })},
        {"MViewOutlookDropdown", "Outloo&k", "Go to Outlook", {13, actImageSingle, "Ctrl+0"}, actAlways, OutlookCurrent},
        {"MViewOutlookSubmenu", "Go to &Outlook", "Go to Outlook (flyout menu)", {}, actAlways, {}},
        {"MViewOutlookCurrent", "&Outlook", "Go to current Outlook view or folder", {129, actImageSingle, "Ctrl+0"}, actAlways, OutlookCurrent},
        {"MViewOutlookCalendar", "&Calendar", "Go to Outlook Calendar", {130, actImageSingle, "Ctrl+2", "", "", 9}, actAlways, Outlook},
        {"MViewOutlookContacts", "Cont&acts", "Go to Outlook Contacts", {131, actImageSingle, "Ctrl+3", "", "", 10}, actAlways, Outlook},
        {"MViewOutlookInbox", "&Inbox", "Go to Outlook Inbox", {75, actImageSingle, "Ctrl+1", "", "", 5}, actAlways, Outlook},
        {"MViewOutlookJournal", "&Journal", "Go to Outlook Journal", {134, actImageSingle, "Ctrl+8", "", "", 11}, actAlways, Outlook},
        {"MViewOutlookNotes", "&Notes", "Go to Outlook Notes", {95, actImageSingle, "Ctrl+5", "", "", 12}, actAlways, Outlook},
        {"MViewOutlookTasks", "&Tasks", "Go to Outlook Tasks", {132, actImageSingle, "Ctrl+4", "", "", 13}, actAlways, Outlook},
        {"MViewOutlookOptions", "O&ptions", "Go to Outlook Options", {}, actAlways,
         [](TActAction*) { ActAnswerNotAvailable([] { TCltOutlook::Options(); }); }},
        {"mShowFrame2", "Correspondent list &pane", "Show 2nd message list with Correspondent content", {136}, actOff, {}},
    };
    ActCreateRows(R, Rows);
    // The checkable flag is set before Update, because the view and font handlers call setChecked
    // and a mark shows only on a checkable action.
    auto Set = [&](const char* Name, TActAction::TfHandler U, bool bCheckable = false) {
      if (TActAction* A = R.Find(Name)) {
        A->setCheckable(bCheckable);
        A->FOnUpdate = std::move(U);
        A->Update();
      }
    };
    Set("MViewBack", History(cltNavigateBack));
    Set("MViewForward", History(cltNavigateForward));
    for (const char* Name : {"MViewHot", "MViewOutlook", "MViewCorresp", "MViewBulk", "MViewCategory", "MViewStatus",
                             "MViewDate", "MViewAttach", "MViewSearch"})
      Set(Name, ViewUpdate, true);
    for (const char* Name : {"MViewFontSizeLargest", "MViewFontSizeLarger", "MViewFontSizeMedium",
                             "MViewFontSizeSmaller", "MViewFontSizeSmallest"})
      Set(Name, FontSize, true);
    // Gives the existing action a second name instead of creating a second action, so both names
    // share one state and one handler.
    R.AddItemName("MViewOutlookDropdown2", R.Find("MViewOutlookDropdown"));
    // The message list's Back and Forward buttons are these two commands: they run them and
    // follow their state, whatever changed it (a view switch, a catalog closing, the buttons).
    TActAction* Back = R.Find("MViewBack");
    TActAction* Forward = R.Find("MViewForward");
    if (Back && Forward) {
      // The hooks are kept by the frame class and may be called after an action is gone; a
      // QPointer is null by then, so the hook answers no instead of using freed memory.
      QPointer<TActAction> BackP(Back), ForwardP(Forward);
      TFrameSummaryTree::SetNavigateCommands(
          [BackP, ForwardP](bool bForward) {
            TActAction* A = bForward ? ForwardP.data() : BackP.data();
            // Enabled is asked again at the moment of the click, since a button may not yet have
            // caught up with its command.
            if (A && A->isEnabled()) A->Execute();
          },
          [BackP, ForwardP](bool bForward) {
            TActAction* A = bForward ? ForwardP.data() : BackP.data();
            return A && A->isEnabled();
          });
      // The action is sender and context at once, so the connection ends with it. Each change of
      // state, tooltip or checkmark leads to a pass over the frames.
      for (TActAction* A : {Back, Forward}) QObject::connect(A, &QAction::changed, A, &UpdateNavigateButtons);
      FNavigateCommands = true;
    }
  }

  ~TActView() override {
    // The commands are set through static functions and would outlast this group, so they are
    // withdrawn here.
    if (FNavigateCommands) TFrameSummaryTree::SetNavigateCommands(nullptr, nullptr);
  }

  void SetCatalogOpenState(TeZuCatalogOpenState eState) override {
    for (const char* Name : {"MViewForward", "MViewFontSizeSmallest"})
      if (TActAction* A = FRegistry.Find(Name)) A->setEnabled(eState == zuCatalogOpen);
  }

 private:
  TActActions& FRegistry;
  // True once this group has installed its hooks, so the destructor does not clear hooks that it
  // never set.
  bool FNavigateCommands = false;
};

}  // namespace

std::unique_ptr<TActGroup> CreateActView(TActActions& Registry) { return std::make_unique<TActView>(Registry); }
