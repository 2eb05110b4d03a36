/*
 * Registers the commands that act on the selected messages and carries out opening, replying and
 * forwarding. The constructor hands the registry a table of rows, then gives the few commands that
 * need more than a fixed enabling rule their own update handlers. A command that runs asks the
 * shared mail client for the selection as plain value records and passes these back to the client,
 * which looks up the store and calls Outlook. The client sits behind a lock and is made on first
 * use unless another was set. Opening has an immediate and a queued phase, so part of its work
 * happens after the call has returned.
 */
#include "ZuA/ActItem.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuC/CltTrayManager.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnMessage.h"

// Set by the constructor of TActItem and cleared by its destructor. It is null before and after,
// so users have to test it.
TActItem* ItemActions = nullptr;

namespace {

// Guards GClient alone. It is held while the pointer is read, replaced or first filled, not while
// the client works.
std::mutex GClientLock;
// Empty until MailClient() builds the default or SetMailClient() puts another one in.
std::shared_ptr<IActMailClient> GClient;

// The result of FindStore is used without a null test: mdoException asks it to raise for a store
// that is gone.
std::string StoreEntryIdOf(uint32_t StoreId) {
  TMdoStore* Store = TMdoSession::Instance().FindStore(StoreId, mdoException);
  return Store->FEntryIdString;
}

// The program's mail client: the active message list's selection, TCltOutlook.
class TActOutlookClient : public IActMailClient {
 public:
  std::vector<TActMailItem> SelectedItems() override {
    // The rows are pointers into the list's data, so their ids are copied into records of their
    // own. Open() still needs them after control has gone back to the event loop, when the list
    // may have changed.
    std::vector<TActMailItem> Items;
    TCltSummaryTree* Tree = TCltSummaryList::ActiveTree();
    // Without an active list the selection is empty, which Open() and Edit() take as nothing to
    // do.
    if (!Tree) return Items;
    std::vector<TTxnDataSummary*> Rows;
    Tree->BuildSummaryList(zuScopeSelected, Rows);
    for (TTxnDataSummary* S : Rows) Items.push_back({S->StoreId, S->GetEntryId(), S->GetFolderEntryId(), S->ShortcutCid});
    return Items;
  }
  // The store's entry id is looked up anew on each call, so a store that vanishes between the two
  // phases of Open() raises in the second phase and is handled there.
  bool EditItem(const TActMailItem& Item, TeZuEditAction Action) override {
    return TCltOutlook::EditItem(StoreEntryIdOf(Item.StoreId), Item.EntryId, Action, Item.FolderEntryId);
  }
  // Gathers store, entry id and header text of the messages into one list and asks Outlook for one
  // new mail. A store that is gone raises inside the loop, before Outlook is asked, so no mail
  // with just a part of the messages comes up.
  bool EditNewItem(const std::vector<TActMailItem>& Items) override {
    TCltOutlookMessageList MessageList;
    for (const TActMailItem& Item : Items) {
      TTxnMessageReadHeader Header;
      Header.MessageCid = Item.ShortcutCid;
      // This has to come before the next line, which uses the header's text. Without a session the
      // read is skipped and the message is still added, with the text a fresh header object holds.
      if (MainSession) Header.Process(MainSession, zuImmediateEvents);
      MessageList.Add(StoreEntryIdOf(Item.StoreId), Item.EntryId, Utf16ToUtf8(Header.Header));
    }
    return TCltOutlook::EditNewItem(&MessageList);
  }
  void MailRead() override { TCltTrayManager::MailRead(TrayManager); }
};

// The text of the exception being handled.
std::string CurrentErrorText() {
  try {
    // Rethrows the exception being handled so that its type can be told apart here. The function
    // must be called from inside a catch block: with no exception active, a bare throw ends the
    // program.
    throw;
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    // Exceptions not derived from std::exception have no text that could be asked for here.
    return "Unknown error";
  }
}

}  // namespace

// Replaces the client for later commands. An Open() whose second phase is still queued holds its
// own reference and finishes with the old client. Setting null brings the default back, since the
// next MailClient() call then creates it.
void TActItem::SetMailClient(std::shared_ptr<IActMailClient> Client) {
  std::lock_guard<std::mutex> Guard(GClientLock);
  GClient = std::move(Client);
}

// Returns a shared reference, so the lock is released before the caller uses the client, and a
// replacement in between cannot destroy it.
std::shared_ptr<IActMailClient> TActItem::MailClient() {
  std::lock_guard<std::mutex> Guard(GClientLock);
  if (!GClient) GClient = std::make_shared<TActOutlookClient>();
  return GClient;
}

// The new group keeps the registry by reference, so the registry has to outlive it.
std::unique_ptr<TActGroup> CreateActItem(TActActions& Registry) { return std::make_unique<TActItem>(Registry); }

// Runs the first phase right away, collects accepted messages and error texts, queues the second
// phase and reports last. With three messages of which the second raises, Opened holds the first
// and third, both get their second phase, and the one error is shown.
void TActItem::Open() {
  auto Client = MailClient();
  std::vector<TActMailItem> Items = Client->SelectedItems();
  if (Items.empty()) return;
  // Each message's own first phase decides whether it reaches the second; a failing one (a store
  // that is gone, the client's refusal) is told once after the pass and the others go on.
  auto Opened = std::make_shared<std::vector<TActMailItem>>();
  // Texts are kept because the report comes after the loop, when no exception is being handled any
  // more.
  std::vector<std::string> Errors;
  for (const TActMailItem& Item : Items) {
    try {
      // An answer of false is not treated as an error: the message is left out of the second phase
      // and nothing is reported for it.
      if (Client->EditItem(Item, zuEditOpen)) Opened->push_back(Item);
    } catch (...) {
      Errors.push_back(CurrentErrorText());
    }
  }
  // Called once per pass, even when no message could be opened.
  Client->MailRead();
  if (!Opened->empty()) {
    // The windows come up once the events of the first phase have run.
    QPointer<QWidget> Form = FRegistry.Form();
    // The call is tied to a context object: if the form is destroyed before its turn comes, Qt
    // drops it. Without a form the application object stands in. The lambda shares ownership of
    // the client and the list and does not hold this object, so it does not depend on the TActItem
    // still being there.
    QTimer::singleShot(0, Form ? static_cast<QObject*>(Form.data()) : QCoreApplication::instance(), [Client, Opened] {
      for (const TActMailItem& Item : *Opened) {
        try {
          Client->EditItem(Item, zuEditOpenPhase2);
        } catch (...) {
          // Handled per message, so one failure does not keep the later windows closed. The
          // exception must not leave the lambda either, since Qt does not support exceptions
          // passing through its event loop.
          TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
        }
      }
    });
  }
  if (!Errors.empty()) {
    // An error's text is no markup: it may name the message's store, folder or file.
    std::string Text = EscapeHTML(Errors.front());
    // One error shows its text alone. With three, the first text is followed by "(3 messages could
    // not be opened.)": the count includes the one shown, and the other texts are dropped. The
    // break tags are added after the escaping, or they would appear as text.
    if (Errors.size() > 1) Text += "<BR><BR>(" + std::to_string(Errors.size()) + " messages could not be opened.)";
    TLumDialogService::HtmlMessageDlg(Text, mtError, TMsgDlgButtons{mbOK});
  }
}

// Reply on three selected messages makes three EditItem calls, Forward on three makes one new
// mail. Unlike Open(), nothing is caught here: an exception reaches the caller, and the remaining
// messages and the MailRead call are skipped.
void TActItem::Edit(TeZuEditAction Action) {
  auto Client = MailClient();
  std::vector<TActMailItem> Items = Client->SelectedItems();
  if (Items.empty()) return;
  // A single message takes the ordinary path below, so it is forwarded itself and not attached to
  // a new mail.
  if (Action == zuEditForward && Items.size() > 1) {
    Client->EditNewItem(Items);
  } else {
    // In tree order; a store that is gone stops the pass with its message.
    for (const TActMailItem& Item : Items) Client->EditItem(Item, Action);
  }
  Client->MailRead();
}

namespace {

// True for a matching mode other than 0. A missing configuration and a value that cannot be read
// both count as off, so that refreshing the command states goes on without an error.
bool ConversationMatching() {
  try {
    return Configuration && Configuration->ConversationMatchMode().AsInteger() != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The order matters: the rows first, then the handlers for commands found by name, then the extra
// names, which need the finished commands. The update handlers hold the registry by reference, so
// it has to outlive the commands they belong to.
TActItem::TActItem(TActActions& R) : FRegistry(R) {
  ItemActions = this;
  const TeActEnable Def = actItem;
  // An empty handler for rows that bring no code of their own. A command can still get its work
  // later, as MItemValidateSearch does below.
  auto Noop = TActAction::TfHandler();
  // The first text of a row is its key: the lookups below and the menu lists in ActMenus.cpp use
  // it, so a spelling changed here has to change there too. The capital T in "MITemFlagGreen",
  // "MITemFlagOrange" and "MITemFlagPurple" is part of the key and is repeated in those lists.
  const std::vector<TActRow> Rows = {
      {"MItemUndo", "&Undo ", "Undo action", {51, actImageSingle, "Ctrl+Z", "", "", 1}, actOff, Noop},
      // Switched off: its handler selects nothing, and while it owned Ctrl+A the list could not take
      // that key for its own select-all.
      {"MItemSelectAll", "Select &All", "Select all items", {-1, actImageSingle, "Ctrl+A", "", "", 1}, actOff, Noop},
      {"MItemReorganizeMessage", "Reorg&anize Message", "Reorganize message into correspondent or bulk folder",
       {-1, actImageSingle, "Ctrl+Shift+E", "", "", 2}, actSingle, Noop},
      {"MItemSendToSubmenu", "Se&nd To...", "Send to (flyout menu)", {-1, actImageSingle, "", "", "", 3}, actOff, Noop},
      {"MItemJumpToFolder", "&Jump to Folder...", "Jump to related Correspondent, Bulk Mail, Category or Outlook folder",
       {89, actImageSingle, "Ctrl+J", "", "", 3}, actSingle, [](TActAction*) { TCltDialogRegistry::Show("JumpToFolder"); }},
      {"MItemSearchConversation", "S&earch for Conversation",
       "Search for Conversation - go to Search view and perform a Conversation search",
       {84, actImageSingle, "F7", "", "", 3}, actSingle,
       [](TActAction*) {
         // Works on the first selected message when there are several. With no selection or no
         // docking manager nothing happens.
         auto Items = MailClient()->SelectedItems();
         ICltDockingManager* M = TCltContent::DockingManager();
         if (Items.empty() || !M) return;
         // The view is fetched before it is shown, so without a search view the layout stays as it
         // is.
         if (TCltView* View = M->GetView(cltViewSearch)) {
           M->ShowView(cltViewSearch);
           View->SearchConversation(Items.front().ShortcutCid.MessageId);
         }
       }},
      {"MItemNewMessageTo", "New &Message To", "Compose new message to a message correspondent",
       {-1, actImageSingle, "Ctrl+E", "", "", 6}, actSingle, Noop},
      {"MItemOpenContact", "Open/Create &Contact", "Open or Create Outlook contact",
       {-1, actImageSingle, "Ctrl+Shift+O", "", "", 3}, actSingle, Noop},
      {"MItemCopySenderAddress", "Copy Repl&y Address to Clipboard", "Copy sender's reply address to the clipboard",
       {-1, actImageSingle, "Ctrl+Alt+C", "", "", 3}, actOff, Noop},
      {"MItemOpen", "&Open", "Open item", {-1, actImageSingle, "Ctrl+O", "", "", 6}, Def, [this](TActAction*) { Open(); }},
      {"MItemReply", "&Reply", "Reply", {3, actImageSingle, "Ctrl+R", "", "", 6}, Def,
       [this](TActAction*) { Edit(zuEditReply); }},
      {"MItemReplyAll", "Reply A&ll", "Reply to All", {4, actImageSingle, "Ctrl+Shift+R", "", "", 6}, Def,
       [this](TActAction*) { Edit(zuEditReplyAll); }},
      {"MItemForward", "For&ward", "Forward", {5, actImageSingle, "Ctrl+F", "", "", 6}, Def,
       [this](TActAction*) { Edit(zuEditForward); }},
      {"MItemMove", "&File to Any Folder...", "File to an Outlook folder", {-1, actImageSingle, "Ctrl+Shift+V", "", "", 10}, Def, Noop},
      {"MItemCopy", "&Copy...", "Copy to Outlook folder", {-1, actImageSingle, "", "", "", 4}, Def, Noop},
      {"MItemProperties", "Message Properties", "Show message properties", {53, actImageSingle, "Alt+Return", "", "", 9},
       actSingle, [](TActAction*) { TCltDialogRegistry::Show("MessageProperties"); }},
      {"MItemValidateSearch", "Validate Search", "", {-1, actImageSingle, "", "", "", 9}, actCustom, Noop},
      {"MItemDelete", "&Delete", "Delete item", {2, actImageSingle, "Del", "", "", 6}, actOff, Noop},
      {"MItemPermanentDelete", "&Permanent Delete", "Permanently delete item", {-1, actImageSingle, "Shift+Del", "Shift+Ctrl+D", "", 6}, Def, Noop},
      {"MItemPrev", "&Prev", "Previous message", {62, actImageTriple, "Ctrl+Up", "Ctrl+,", "", 8}, Def,
       [](TActAction*) {
         if (TCltSummaryList* List = TCltSummaryList::Active()) List->MoveFocus(-1);
       }},
      {"MItemNext", "&Next", "Next message", {65, actImageTriple, "Ctrl+Down", "Ctrl+.", "", 8}, Def,
       [](TActAction*) {
         if (TCltSummaryList* List = TCltSummaryList::Active()) List->MoveFocus(+1);
       }},
      {"MItemBlockSender", "Block &Spam Sender", "Block spam sender - move address to Spam Senders list in Bulk Mail",
       {9, actImageSingle, "Ctrl+Shift+X", "", "", 4}, Def, Noop},
      {"MItemMarkRead", "Mar&k Read", "Mark item read", {75, actImageSingle, "Space", "Ctrl+Q", "", 4}, actOff, Noop},
      {"MItemMarkUnread", "Mark U&nread", "Mark item unread", {76, actImageSingle, "Shift+Space", "Ctrl+U", "", 4}, actOff, Noop},
      {"MItemMakeInactive", "Make Inacti&ve", "Make item inactive", {90, actImageSingle, "Backspace", "F12", "", 4}, actOff, Noop},
      {"MItemMakeActive", "Make Acti&ve", "Make item active", {77, actImageSingle, "Shift+Backspace", "Shift+F12", "", 4}, actOff, Noop},
      {"MItemToDoSubmenu", "&To Do", "To do (flyout menu)", {-1, actImageSingle, "", "", "", 4}, Def, Noop},
      {"MItemToDoHigh", "&High", "Set to do (high priority)", {78, actImageSingle, "Alt+1", "", "", 4}, actOff, Noop},
      {"MItemToDoNormal", "&Normal", "Set to do (normal priority)", {79, actImageSingle, "Alt+2", "", "", 4}, actOff, Noop},
      {"MItemToDoLow", "&Low", "Set to do (low priority)", {80, actImageSingle, "Alt+3", "", "", 4}, actOff, Noop},
      {"MItemRemoveToDo", "&Remove To Do", "Remove to do", {86, actImageSingle, "Alt+0", "Alt+`", "", 4}, actOff, Noop},
      {"MItemDoLater", "Snooze Item...", "Defer item to later time", {137, actImageSingle, "Alt+Backspace", "Alt+4", "", 3}, actOff, Noop},
      {"MItemRemoveDoLater", "Unsnooze Item", "Unsnooze item and move back to inbox", {-1, actImageSingle, "", "", "", 3}, actOff, Noop},
      {"MItemDoLaterSetFolder", "Set folder for Snoozed Items", "Set folder to defer Snoozed messages to",
       {-1, actImageSingle, "", "", "", 3}, actAlways, Noop},
      {"MItemFlagDefault", "Fla&g", "Set default flag", {-1, actImageSingle, "Ctrl+G", "", "", 4}, actOff, Noop},
      {"MItemFlagClear", "&Clear Flag", "Clear flag", {87, actImageSingle, "Ctrl+Shift+G", "", "", 4}, actOff, Noop},
      {"MItemFlagComplete", "Flag Com&plete", "Flag complete", {74, actImageSingle, "Ctrl+Alt+G", "", "", 4}, actOff, Noop},
      {"MItemFlagSubmenu", "Flag", "Flag (flyout menu)", {-1, actImageSingle, "", "", "", 4}, Def, Noop},
      {"MItemFlagRed", "&Red Flag", "Red flag", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemFlagBlue", "&Blue Flag", "Blue flag", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemFlagYellow", "&Yellow Flag", "Yellow flag", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MITemFlagGreen", "&Green Flag", "Green flag", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MITemFlagOrange", "&Orange Flag", "Orange flag", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MITemFlagPurple", "&Purple Flag", "Purple flag", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      // The flyout of the default flag colour: its colour commands below are switched off, as
      // is the flag command that would use the colour, so its head leads nowhere and is off too.
      {"MItemDefaultFlagSubmenu", "&Set Default Flag", "Set default flag color (flyout menu)", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemDefaultFlagRed", "&Red", "Default flag red", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemDefaultFlagBlue", "&Blue", "Default flag blue", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemDefaultFlagYellow", "&Yellow", "Default flag yellow", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemDefaultFlagGreen", "&Green", "Default flag green", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemDefaultFlagOrange", "&Orange", "Default flag orange", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemDefaultFlagPurple", "&Purple", "Default flag purple", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemKeep", "Keep", "Keep item", {81, actImageSingle, "Ctrl+K", "", "", 4}, actOff, Noop},
      {"MItemRemoveKeep", "Remove K&eep", "Remove keep", {-1, actImageSingle, "", "", "", 4}, actOff, Noop},
      {"MItemCategories", "Categor&ize...", "Open categories selection dialog", {37, actImageSingle, "Ctrl+T", "Alt+Z", "", 4}, actOff, Noop},
      {"MItemCategoriesFocus", "Categor&ize...", "Open categories selection dialog", {-1, actImageSingle, "Ctrl+Alt+T", "Ctrl+Alt+Z", "", 4}, actOff, Noop},
      {"MItemEditCategories", "Edit Categories", "Edit categories in reading pane", {-1, actImageSingle, "Ctrl+Shift+T", "", "", 5}, actOff, Noop},
      {"MItemEditSubject", "Edit Su&bject", "Edit subject in reading pane", {-1, actImageSingle, "Ctrl+B", "", "", 5}, actOff, Noop},
      {"MItemQuickFile", "&Quick File", "Quick File - instant filing to your Quick File Folder", {7, actImageSingle, "Ctrl+I", "", "", 10}, Def, Noop},
      // The Standard bar's Quick File buttons file nothing here: switched off rather than shown dead.
      {"MItemQuickFileToolbar", "&Quick File", "Quick File - file to your Quick File folder", {7, actImageSingle, "Ctrl+I", "", "", 10}, actOff, Noop},
      {"MItemQuickFileSubmenu", "Quick File Rece&nt", "", {8, actImageSingle, "", "", "", 10}, actAlways, Noop},
      {"MItemQuickFileRecentToolbar", "Recent", "Quick File Recent - choose from most recently filed-to folders", {8, actImageSingle, "", "", "", 10}, actOff, Noop},
      {"MItemQuickFileMruList", "", "Most recently used Quick File folders", {-1, actImageSingle, "", "", "", 10}, Def, Noop},
      {"MItemQuickFileSetFolder", "Set Q&uick File Folder...", "", {7, actImageSingle, "", "", "", 10}, actOpen, Noop},
      {"MItemQuickFileClearList", "Clear List", "Clear Quick File list", {-1, actImageSingle, "", "", "", 10}, actOpen, Noop},
      {"MItemQuickFileDisableUpdates", "Disable List Updates", "Disable updates to the Quick File most-recently used list", {-1, actImageSingle, "", "", "", 10}, actOff, Noop},
      {"mConversationView", "Conversation view", "View messages as conversation view", {94, actImageSingle, "Alt+V", "", "", 11}, actOpen,
       [](TActAction*) {
         // Toggles from the tree's own state and not from the command's check mark, which Qt flips
         // by itself on a click. The update handler below sets the mark from the same tree state.
         if (TCltSummaryTree* Tree = TCltSummaryList::ActiveTree()) Tree->SetConversationView(!Tree->GetConversationView());
       }},
      {"mExpandAll", "Expand conversation view", "Expand all conversation messages", {92, actImageSingle, "", "", "", 11}, actOpen,
       [](TActAction*) {
         if (TCltSummaryTree* Tree = TCltSummaryList::ActiveTree()) Tree->SetTreeFullExpanded(true);
       }},
      {"mCollapseAll", "Collapse conversation view", "Collapse all conversation messages", {93, actImageSingle, "", "", "", 11}, actOpen,
       [](TActAction*) {
         if (TCltSummaryTree* Tree = TCltSummaryList::ActiveTree()) Tree->SetTreeFullExpanded(false);
       }},
      {"mMessageNote", "Message Note", "Message Note Editor", {95, actImageSingle, "", "", "", 5}, actOpen, Noop},
  };
  // Has to come before the Find calls below: they would give null without the commands, and the
  // handlers would be skipped silently.
  ActCreateRows(R, Rows);
  // Previous and next move the list's focus whatever has the focus now: the reading pane's two
  // buttons run them while the folder pane is focused, too.
  for (const char* Name : {"MItemPrev", "MItemNext"})
    if (TActAction* A = R.Find(Name))
      A->FOnUpdate = [&R](TActAction* Sender) {
        // After a true answer the command stays as that call left it, and the selection is not
        // counted.
        if (!R.DisableIfCatalogNotOpen(Sender)) Sender->setEnabled(R.SelectedMessageCount() > 0);
      };
  // Validate Search is a support command: there only while the "Search" trace runs.
  if (TActAction* A = R.Find("MItemValidateSearch")) {
    A->FOnUpdate = [&R](TActAction* Sender) {
      // Tested from left to right, so the selection is counted just while the trace runs. Missing
      // run parameters count as no trace.
      const bool bOn = RunParameters && RunParameters->IsTraceActive("Search") && R.SelectedMessageCount() > 0;
      Sender->setEnabled(bOn);
      Sender->setVisible(bOn);
    };
    // The row was created with the empty handler, so the command gets its work here.
    A->FOnExecute = [](TActAction*) {
      if (TCltSummaryList* List = TCltSummaryList::Active()) List->ValidateSearchSelected();
    };
    // Applied once right away, so the command does not stay visible until the first refresh.
    A->Update();
  }
  // The conversation view: offered where the catalog matches conversations and the active tree
  // can show them in its folder; expand and collapse follow its check.
  auto ConversationState = [&R](bool& bChecked) {
    // Looked up on each call and not kept, because the active list can change between two
    // refreshes.
    TCltSummaryTree* Tree = TCltSummaryList::ActiveTree();
    // Filled whatever the answer is. If a tree in conversation view is there but the catalog is
    // not open, the caller gets false and a set check mark: the command shows disabled and
    // checked.
    bChecked = Tree && Tree->GetConversationView();
    return R.CatalogOpenState() == zuCatalogOpen && ConversationMatching() && Tree && Tree->GetCanUseConversationView();
  };
  if (TActAction* View = R.Find("mConversationView")) {
    View->setCheckable(true);
    View->FOnUpdate = [ConversationState](TActAction* Sender) {
      bool bChecked = false;
      // This call fills bChecked, so it must come before the next line uses it.
      Sender->setEnabled(ConversationState(bChecked));
      Sender->setChecked(bChecked);
    };
  }
  for (const char* Name : {"mExpandAll", "mCollapseAll"})
    if (TActAction* A = R.Find(Name))
      A->FOnUpdate = [ConversationState](TActAction* Sender) {
        bool bChecked = false;
        // The left side runs first and fills bChecked for the right side. Swapped, the test would
        // read the initial false and both commands would stay disabled.
        Sender->setEnabled(ConversationState(bChecked) && bChecked);
      };
  // Three more names for one command, not copies of it, so its state counts for all three. The
  // hidden list in ActMenus.cpp still has to hold each name, because it compares names and not
  // commands.
  for (const char* Twin : {"MItemDoLater2", "MItemDoLater3", "MItemDoLaterToolbar"}) R.AddItemName(Twin, R.Find("MItemDoLater"));
  R.AddItemName("MItemRemoveDoLater2", R.Find("MItemRemoveDoLater"));
}

// If a newer TActItem has taken the pointer since, it stays set.
TActItem::~TActItem() {
  if (ItemActions == this) ItemActions = nullptr;
}
