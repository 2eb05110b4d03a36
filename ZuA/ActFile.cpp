/*
 * Builds the File menu's commands from one table and adds what the table cannot express. The
 * constructor hands the rows to ActCreateRows, then finds the dialog-backed commands by name and
 * gives them an update handler that follows the dialog registry and, for some, the catalog's open
 * state. Execution goes out to the dialog registry, the global Catalog, the active message list or
 * the main window, while the recent-catalog list is kept here. The conversation rebuild comes from
 * a hook read when the command runs, so it may be set after the group is made.
 */
#include "ZuA/ActFile.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QWidget>

#include "Lum/LumDialogService.h"
#include "Lum/LumHook.h"
#include "Mdo/MdoSession.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/Ui/CltSummaryList.h"

// The constructor sets this and the destructor clears it, so it is null before the group is built
// and after it is gone.
TActFile* FileActions = nullptr;

namespace {

TLumHook<std::function<void()>> GConversationRebuild;

constexpr char rsRebuildConversation[] = "This will rebuild the conversation index.  OK to proceed?";

}  // namespace

std::unique_ptr<TActGroup> CreateActFile(TActActions& Registry) { return std::make_unique<TActFile>(Registry); }

TActFile::TActFile(TActActions& Registry) : FRegistry(Registry) {
  FileActions = this;
  // The handlers outlive this constructor, so they copy this plain pointer; capturing a local by
  // reference would leave them dangling.
  TActActions* R = &Registry;
  // A command whose dialog is not registered is shown disabled; Rule adds the state it needs.
  auto DialogUpdate = [R](const char* Dialog, TeActEnable Rule) {
    // Registration is asked at each update, so a dialog registered after the group was built still
    // enables its command. With actConfigured, a registered CatalogProperties and a closed catalog
    // give true, then false: disabled.
    return [R, Dialog, Rule](TActAction* A) {
      bool bOn = TCltDialogRegistry::IsRegistered(Dialog);
      if (Rule == actConfigured)
        bOn = bOn && (R->CatalogOpenState() == zuCatalogOpen || R->CatalogOpenState() == zuCatalogConfigOpen);
      A->setEnabled(bOn);
    };
  };
  // Captures the bare pointer, which stays valid because the names passed below are string
  // literals.
  auto Show = [](const char* Dialog) { return [Dialog](TActAction*) { TCltDialogRegistry::Show(Dialog); }; };
  // The spec is filled by position, so a row that needs just a Tag still spells out picture -1 and
  // the shortcuts before it.
  const std::vector<TActRow> Rows = {
      {"MFileNewItemDropdown", "&New", "Compose a new message", {0, actImageSingle, "Ctrl+N"}, actOpen, {}},
      {"MFileNewItemSubmenu", "Ne&w", "New (flyout menu)", {}, actOpen, {}},
      // The desktop's mail program composes: an empty message goes to it as the answers do.
      {"MFileNewMessage", "&Mail Message", "Compose a new message", {0, actImageSingle, "Ctrl+N"}, actOpen,
       [](TActAction*) { TCltOutlook::EditNewItem("", "", "", {}); }},
      {"MFileNewAppointment", "&Appointment", "Create a new appointment", {-1, actImageSingle, "Ctrl+Shift+A", "", "", 1}, actOpen, {}},
      {"MFileNewContact", "&Contact", "Create a new contact", {-1, actImageSingle, "Ctrl+Shift+C", "", "", 2}, actOpen, {}},
      {"MFileNewTask", "&Task", "Create a new task", {-1, actImageSingle, "Ctrl+Shift+K", "", "", 3}, actOpen, {}},
      {"MFileNewJournal", "&Journal Entry", "Create a new journal entry", {-1, actImageSingle, "Ctrl+Shift+J", "", "", 4}, actOpen, {}},
      {"MFileNewNote", "&Note", "Create a new note", {-1, actImageSingle, "Ctrl+Shift+N", "", "", 5}, actOpen, {}},
      {"MFileChooseForm", "C&hoose Form...", "Choose a form", {}, actOpen, {}},
      {"MFileSaveAsText", "Save As Text...", "Save message as text", {}, actSelected, {}},
      // Each selected message through the print dialog (shown nowhere in the menus, by design).
      {"MFilePrint", "Print", "Print selected messages", {-1, actImageSingle, "", "", "", 99}, actSelected,
       [](TActAction*) {
         ActAnswerNotAvailable([] {
           if (TCltSummaryList* List = TCltSummaryList::Active()) List->PrintSelected(true);
         });
       }},
      {"MFileCatalogSubmenu", "&Catalog", "Catalog (flyout menu)", {82}, actAlways, {}},
      {"MFileOpenCatalog", "&Open Catalog...", "Open a catalog", {}, actCustom, Show("OpenCatalog")},
      {"MFileCloseCatalog", "&Close Catalog", "Close the currently open catalog", {}, actOpen,
       [](TActAction*) {
         if (Catalog) Catalog->Close(cltCloseCatalog);
       }},
      {"MFileNewCatalog", "&New Catalog...", "Create a new catalog", {}, actCustom, Show("NewCatalog")},
      {"MFileDeleteCatalog", "&Delete Catalog...", "Delete a catalog", {}, actCustom, Show("DeleteCatalog")},
      {"MFileRebuildCatalog", "&Rebuild Catalog...", "Rebuild a catalog", {}, actCustom, Show("RebuildCatalog")},
      {"MFileRestoreCatalog", "R&estore from Backup...", "Restore a catalog from backup and rebuild it", {}, actCustom,
       Show("RestoreCatalog")},
      {"MFileCatalogProperties", "Catalog Propert&ies", "Catalog properties", {53}, actCustom, Show("CatalogProperties")},
      {"MFileMessageStores", "Message Stores...", "Configure message stores", {}, actCustom, Show("MessageStores")},
      {"MFileYourAddresses", "Your Addresses...", "Configure your addresses", {}, actCustom, Show("YourAddresses")},
      {"MFileCatalogList", "Catalog List", "Most recently used list of catalogs", {}, actAlways, {}},
      {"MFileExit", "Exit    ", "Shutdown KEP", {}, actAlways,
       [R](TActAction*) {
         // Closes the top-level window instead of quitting the application, so the window's own
         // close handling runs and can still refuse.
         if (R->Form()) R->Form()->window()->close();
       }},
      {"MRebuildConversation", "Rebuild Conversation Index...", "Rebuild conversation index", {}, actAlways,
       [R](TActAction*) {
         // Minus one means no active list and ends the command before the question; a list with 0
         // selected messages still gets it.
         if (R->SelectedMessageCount() < 0) return;
         if (TLumDialogService::HtmlMessageDlg(rsRebuildConversation, mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}) !=
             mrOk)
           return;
         if (auto Rebuild = GConversationRebuild.Get()) Rebuild();
       }},
      {"MExportCorrespondentAddresses", "Export Correspondent Details...", "Export Correspondent Names and Addresses",
       {}, actNever, {}},
      {"MImportExportCategories", "Import/Export Categories...", "Import/Export Categories to/from KEP Vazo", {},
       actNever, {}},
  };
  std::vector<TActAction*> Made = ActCreateRows(Registry, Rows);
  // Needs the rows made first, since it finds the commands by name. Update runs at once, so the
  // state is right before the first idle pass.
  auto SetUpdate = [&](const char* Name, TActAction::TfHandler U) {
    if (TActAction* A = Registry.Find(Name)) {
      A->FOnUpdate = std::move(U);
      A->Update();
    }
  };
  SetUpdate("MFileOpenCatalog", DialogUpdate("OpenCatalog", actAlways));
  SetUpdate("MFileNewCatalog", DialogUpdate("NewCatalog", actAlways));
  SetUpdate("MFileDeleteCatalog", DialogUpdate("DeleteCatalog", actAlways));
  SetUpdate("MFileRebuildCatalog", DialogUpdate("RebuildCatalog", actAlways));
  SetUpdate("MFileRestoreCatalog", DialogUpdate("RestoreCatalog", actAlways));
  // These three work on a catalog's configuration, so a registered dialog alone does not enable
  // them.
  SetUpdate("MFileCatalogProperties", DialogUpdate("CatalogProperties", actConfigured));
  SetUpdate("MFileMessageStores", DialogUpdate("MessageStores", actConfigured));
  SetUpdate("MFileYourAddresses", DialogUpdate("YourAddresses", actConfigured));
}

void TActFile::SetConversationRebuild(std::function<void()> Rebuild) { GConversationRebuild.Set(std::move(Rebuild)); }

TActFile::~TActFile() {
  // The check keeps a group built later, which has already taken over the pointer, from being cut
  // off.
  if (FileActions == this) FileActions = nullptr;
}

void TActFile::SetCatalogOpenState(TeZuCatalogOpenState eState) {
  if (TActAction* A = FRegistry.Find("MFileNewItemSubmenu")) A->setEnabled(eState == zuCatalogOpen);
}

// A failed read leaves the list empty, not half filled, and does not reach the caller. Twelve
// names read are cut to the first nine.
void TActFile::CatalogMruListChanged() {
  FRecent.clear();
  try {
    TZuCatalogRegistry::Instance().GetCatalogMruList(MdoProfileNameOrDefault(), FRecent);
  } catch (...) {
    FRecent.clear();
  }
  if (FRecent.size() > C_MaxRecentCatalogs) FRecent.resize(C_MaxRecentCatalogs);
}

void TActFile::OpenRecent(size_t Index) {
  if (Index >= FRecent.size() || !Catalog) return;
  // A copy, not a reference: if the open leads to CatalogMruListChanged, FRecent is cleared and
  // refilled while the name is still in use.
  const std::string Name = FRecent[Index];
  Catalog->Open(Name, cltOpenExistingCatalog);
}
