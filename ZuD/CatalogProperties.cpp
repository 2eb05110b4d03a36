/*
 * Builds and runs the modal dialog that shows the open catalog's settings and lets the user change
 * its message stores, IMAP folder choices and backup folder. The constructor only makes the
 * controls; the first show fills them from the configuration, the catalog registry and the pickers
 * inside the store frames. Store and folder choices stay in those pickers until OK writes them
 * into the configuration under its lock and starts the follow-up work. A backup folder other than
 * the default is registered as soon as it is picked, so Cancel does not undo it.
 */
#include "ZuD/CatalogProperties.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <unicode/unistr.h>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumUi.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltWordIndex.h"
#include "ZuD/FrameSelectFolders.h"
#include "ZuD/FrameSelectStores.h"
#include "ZuD/WizUi.h"
#include "ZuS/Srv/SrvCatalogConfig.h"

namespace fs = std::filesystem;

namespace {

// Guards GActions only while it is copied in or out. The actions themselves run without this lock,
// so one of them may call SetActions.
std::mutex GLock;
TFormCatalogProperties::TActions GActions;

// FormatProductName fills %0:s in the notes and messages. The link target "help" is never looked
// at, since Note's handler opens one fixed topic.
constexpr char rsStoresNote[] =
    "Your available message stores are shown below. Your primary message store (the one your mail is "
    "delivered to) is in bold text. <A href=\"help\">More info.</A><BR><BR>To change the message stores you "
    "want organized in %0:s, click the check box beside the message store.";
constexpr char rsSentNote[] =
    "To correctlly organize your IMAP message store, %0:s needs to know which IMAP folder is containing sent "
    "items. When you change this selection you will need to rebuild your catalog.<BR>";
constexpr char rsAllMailNote[] =
    "The IMAP \"All Mail\" folder only contains a duplicate listing of all emails. For proper (and faster) "
    "functioning of %0:s this folder needs to be excluded.";
constexpr char rsStoresChanged[] =
    "<B>You have added or removed message stores from the catalog.</B><BR><BR>%0:s will now synchronize these "
    "stores. If you cancel this operation you will need to perform a Full Sync at a later time.";
constexpr char rsBackupTitle[] = "Choose a backup folder for the %0:s catalog";
// Here %0:s is the configuration file's name, so the first entry becomes "Catalog configuration
// files|CatalogConfig.xml".
constexpr char rsBackupFilter[] = "Catalog configuration files|%0:s|All files (*.*)|*.*";
constexpr char rsBackupLater[] =
    "A backup of your catalog in this new location will be created\r\nnext time you start %0:s.";
constexpr char C_ConfigFileName[] = "CatalogConfig.xml";
constexpr char C_DateFormat[] = "dd-mmm-yyyy hh:nn:ss";

// Returns a copy in which each unset action has its default. GActions itself keeps the gaps, which
// is why ResetActions can bring the defaults back by storing an empty TActions.
TFormCatalogProperties::TActions Actions() {
  std::lock_guard<std::mutex> Lock(GLock);
  TFormCatalogProperties::TActions A = GActions;
  if (!A.RemapStores)
    A.RemapStores = [] {
      // Without an open catalog there is nothing to remap, and the default does nothing.
      if (Catalog) Catalog->RemapStoresAndEvents();
    };
  if (!A.SyncForeground)
    A.SyncForeground = [](const std::vector<TSrvStoreConfig*>& Stores) {
      TCltSyncTask::QueueSyncForeground(zuSyncFull, &Stores, nullptr);
    };
  if (!A.IndexWords) A.IndexWords = [] { TCltWordIndexTask::RunBackground(MainSession, TCltCatalog::Now()); };
  if (!A.SyncBackgroundFull) A.SyncBackgroundFull = [] { TCltSyncTask::QueueSyncBackground(zuSyncFull, 0, false); };
  return A;
}

// Empty when no catalog is open; the callers test the name for that before they read the registry.
std::string CatalogName() { return Catalog ? Catalog->CatalogName() : std::string(); }
std::string CatalogFolder() { return Catalog ? Catalog->CatalogPath() : std::string(); }

// A UTC date-time (days since 1899-12-30) in the local time of that moment.
double UtcToLocal(double Utc) {
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, and adding 0.5 rounds to the
  // nearest second: 25569.5 becomes 43200, noon on the first day of Unix time.
  const time_t Seconds = static_cast<time_t>((Utc - 25569.0) * 86400.0 + 0.5);
  struct tm Local {};
  localtime_r(&Seconds, &Local);
  // tm_gmtoff is the offset in force at that very moment, daylight saving included. At 3600
  // seconds the result moves on by 1/24 of a day.
  return Utc + double(Local.tm_gmtoff) / 86400.0;
}

std::string FormatTime(double Time) {
  // Zero or less means that no time is recorded and gives blank text, as does a value that the
  // formatter refuses.
  if (Time <= 0) return "";
  try {
    return LumFormatDateTime(C_DateFormat, Time);
  } catch (const Exception&) {
    return "";
  }
}

QLabel* Note(const std::string& sHtml, QWidget* Parent) {
  auto* Label = new QLabel(WizQ(FormatProductName(sHtml)), Parent);
  Label->setTextFormat(Qt::RichText);
  Label->setWordWrap(true);
  // Parent is the context object, so the connection ends with the page that holds the note. With
  // no help service set, a click does nothing.
  QObject::connect(Label, &QLabel::linkActivated, Parent, [] {
    if (auto Help = TLumUrl::Services().ShowHelp) Help(212);
  });
  return Label;
}

// ICU folds the case of accented and other non-ASCII letters too, which a bytewise tolower would
// miss in folder names.
std::string LowerUtf8(const std::string& Text) {
  std::string Out;
  icu::UnicodeString::fromUTF8(Text).toLower().toUTF8String(Out);
  return Out;
}

}  // namespace

void TFormCatalogProperties::SetActions(const TActions& A) {
  std::lock_guard<std::mutex> Lock(GLock);
  GActions = A;
}

void TFormCatalogProperties::ResetActions() { SetActions(TActions()); }

// Shortens a path for display by dropping what leads up to the documents folder. With documents in
// /home/u/Documents, the path /home/u/Documents/Cat/Backup is shown as Documents/Cat/Backup. A
// path outside that folder comes back unchanged. Use the result for labels only, because it no
// longer locates the folder.
std::string TFormCatalogProperties::CleanFolderPath(const std::string& sPath) {
  std::string Documents = TPlatFolders::Documents();
  if (Documents.empty()) return sPath;
  const size_t At = LowerUtf8(sPath).find(LowerUtf8(Documents));
  if (At == std::string::npos) return sPath;
  // Up to and including the documents folder's last separator.
  const size_t Cut = Documents.find_last_of('/');
  if (Cut == std::string::npos) return sPath;
  return sPath.substr(0, At) + sPath.substr(At + Cut + 1);
}

TFormCatalogProperties::TFormCatalogProperties(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormCatalogProperties");
  setWindowTitle("Catalog Properties");
  resize(560, 460);
  auto* Layout = new QVBoxLayout(this);
  Tabs = new QTabWidget(this);
  Layout->addWidget(Tabs, 1);

  auto* General = new QWidget(Tabs);
  auto* Form = new QFormLayout(General);
  auto AddRow = [&](const char* Caption) {
    auto* Value = new QLabel(General);
    // Selectable text lets the user copy a path out of the dialog.
    Value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Value->setWordWrap(true);
    Form->addRow(Caption, Value);
    return Value;
  };
  LabelName = AddRow("Catalog name:");
  LabelFolder = AddRow("Catalog folder:");
  LabelSize = AddRow("Catalog size:");
  LabelBulk = AddRow("Catalog automatic bulk:");
  LabelSearch = AddRow("Catalog search option:");
  LabelBackup = AddRow("Backup folder:");
  ButtonBrowse = new QPushButton("Browse...", General);
  // Qt makes push buttons in a dialog auto-default; switched off here, Enter stays with OK even
  // when Browse has the focus.
  ButtonBrowse->setAutoDefault(false);
  Form->addRow(new QLabel("To select a new backup folder click 'Browse'", General), ButtonBrowse);
  LabelLastSync = AddRow("Last Synchronization:");
  LabelLastIndex = AddRow("Last Word Index:");
  Tabs->addTab(General, "General");

  auto* Stores = new QWidget(Tabs);
  auto* StoresLayout = new QVBoxLayout(Stores);
  PageControlStore = new QTabWidget(Stores);
  StoresLayout->addWidget(PageControlStore);
  auto* TabStore = new QWidget(PageControlStore);
  auto* StoreLayout = new QVBoxLayout(TabStore);
  StoreLayout->addWidget(Note(rsStoresNote, TabStore));
  FrameStores = new TFrameSelectStores(TabStore);
  StoreLayout->addWidget(FrameStores, 1);
  PageControlStore->addTab(TabStore, "Store(s)");
  TabSentFolders = new QWidget(PageControlStore);
  auto* SentLayout = new QVBoxLayout(TabSentFolders);
  SentLayout->addWidget(Note(rsSentNote, TabSentFolders));
  FrameSentFolders = new TFrameSentFolders(TabSentFolders);
  SentLayout->addWidget(FrameSentFolders, 1);
  TabAllItems = new QWidget(PageControlStore);
  auto* AllLayout = new QVBoxLayout(TabAllItems);
  AllLayout->addWidget(Note(rsAllMailNote, TabAllItems));
  FrameAllItemsFolders = new TFrameAllItemsFolders(TabAllItems);
  AllLayout->addWidget(FrameAllItemsFolders, 1);
  Tabs->addTab(Stores, "Message Stores");
  // Shown as pages only while an IMAP store is checked.
  TabSentFolders->hide();
  TabAllItems->hide();

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  Buttons->button(QDialogButtonBox::Help)->setText("&Help");
  ButtonOK = Buttons->button(QDialogButtonBox::Ok);
  ButtonOK->setDefault(true);
  Layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, [this] {
    // The dialog closes also when OK fails; the failure is reported.
    WizGuard([this] { ButtonOKClick(); });
    accept();
  });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(Buttons, &QDialogButtonBox::helpRequested, this, [] {
    if (auto Help = TLumUrl::Services().ShowHelp) Help(136);
  });
  connect(ButtonBrowse, &QPushButton::clicked, this, [this] { WizGuard([this] { ButtonBrowseClick(); }); });
  // LoadOtherItems works on all three frames and on the tab control, so they have to exist before
  // a check can fire.
  FrameStores->OnChecked = [this] { LoadOtherItems(true); };
}

void TFormCatalogProperties::Load() {
  // Set before anything can throw, so a load that fails is reported once and not tried again at
  // the next show event.
  FLoaded = true;
  const std::string Name = CatalogName(), Folder = CatalogFolder();
  LabelName->setText(WizQ(Name));
  LabelFolder->setText(WizQ(Folder));
  {
    // The inner block gives the lock back before the registry is read and the catalog folder is
    // walked, which can take long for a big catalog.
    TSrvCatalogConfigLock Lock;
    if (TSrvCatalogConfig* Config = Lock.Config()) {
      LabelBulk->setText(Config->FNoBulkAssign ? "Disabled" : "Enabled");
      LabelSearch->setText(Config->FPunctSensitive ? "Include punctuation" : "Ignore punctuation");
    }
  }
  const std::string Backup = Name.empty() ? "" : TZuCatalogRegistry::Instance().GetCatalogPathBackup(Name);
  LabelBackup->setText(WizQ(Backup.empty() ? Folder + "/Backup" : CleanFolderPath(Backup)));
  uintmax_t Size = 0;
  std::error_code Ec;
  // The error-code overloads keep a missing or unreadable folder from throwing; the walk then
  // simply ends.
  for (fs::recursive_directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec))
    if (It->is_regular_file(Ec)) Size += It->file_size(Ec);
  // A total of 0 leaves the label blank.
  LabelSize->setText(Size ? WizQ(FormatIntegerAsKbMbB(int64_t(Size))) : QString());
  if (!Name.empty()) {
    const double LastSync = TZuCatalogRegistry::Instance().GetCatalogLastSyncUtcTime(Name);
    // The test comes before the conversion because a zero moved by a zone east of Greenwich would
    // turn positive and be shown as a date in 1899.
    LabelLastSync->setText(WizQ(LastSync > 0 ? FormatTime(UtcToLocal(LastSync)) : std::string()));
    LabelLastIndex->setText(WizQ(FormatTime(TZuCatalogRegistry::Instance().GetCatalogLastIndexTime(Name))));
  }
  // Held to the end of the method, while LoadOtherItems takes the same kind of lock again, so one
  // thread must be able to nest it.
  TSrvCatalogConfigLock Lock;
  FrameStores->FPicker.LoadSessionStores();
  // The session's stores are loaded first, then the saved configuration is applied to them, and
  // only then does the list redraw. The IMAP pages come last because they depend on which stores
  // are selected.
  FrameStores->FPicker.ApplyPrevConfig(Lock.Config());
  FrameStores->Reload();
  FrameSentFolders->Initialize();
  FrameAllItemsFolders->Initialize();
  LoadOtherItems(false);
}

// Brings the two IMAP pages into line with the selected stores. bConfirm is false for the first
// fill and true when the user clicks a check box; in that case the store list is redrawn from the
// picker afterwards.
void TFormCatalogProperties::LoadOtherItems(bool bConfirm) {
  TSrvCatalogConfigLock Lock;
  const std::vector<TMdoStore*> Stores = FrameStores->FPicker.GetSelectedStores(bConfirm);
  if (bConfirm) FrameStores->Reload();
  FrameSentFolders->ShowSelectedStores(Stores);
  FrameAllItemsFolders->ShowSelectedStores(Stores);
  auto ShowTab = [this](QWidget* Tab, const char* Caption, bool bShow) {
    // indexOf gives -1 for a widget that is not a page, so a page is never added or removed twice.
    // removeTab does not delete the widget, which can therefore return later.
    const int Index = PageControlStore->indexOf(Tab);
    if (bShow && Index < 0) PageControlStore->addTab(Tab, Caption);
    if (!bShow && Index >= 0) PageControlStore->removeTab(Index);
    // The widget remains a child of the tab control without being a page, and unless hidden it
    // could be drawn over the other pages.
    if (!bShow) Tab->hide();
  };
  ShowTab(TabSentFolders, "IMAP \"Sent Mail\" folder", FrameSentFolders->FPicker.FHasIMAP);
  ShowTab(TabAllItems, "IMAP \"All Mail\" folder", FrameAllItemsFolders->FPicker.FHasIMAP);
  if (FrameSentFolders->FPicker.FHasIMAP) FrameSentFolders->ApplyPrevConfig(Lock.Config());
  if (FrameAllItemsFolders->FPicker.FHasIMAP) FrameAllItemsFolders->ApplyPrevConfig(Lock.Config());
}

// Returns true once a folder is accepted and false when the user cancels.
bool TFormCatalogProperties::ButtonBrowseClick() {
  const std::string Name = CatalogName(), Folder = CatalogFolder();
  const std::string Default = Folder + "/Backup";
  std::string Start = Name.empty() ? "" : TZuCatalogRegistry::Instance().GetCatalogPathBackup(Name);
  if (Start.empty()) Start = Default;
  std::error_code Ec;
  // The dialog should open in a folder that exists; a failure to create it is ignored.
  fs::create_directories(Start, Ec);
  while (true) {
    TLumOpenFileRequest Request;
    Request.Title = FormatProductName(rsBackupTitle);
    Request.InitialDir = Start;
    Request.FileName = C_ConfigFileName;
    Request.Filter = Format(rsBackupFilter, {C_ConfigFileName});
    const std::optional<std::string> Chosen = TLumDialogService::SaveFileDlg(Request);
    if (!Chosen || Chosen->empty()) return false;
    // Any folder is taken as it is spelled; only the backup rules apply.
    const std::string Backup = fs::path(*Chosen).parent_path().string();
    // A refused folder opens the dialog again, until one is accepted or the user cancels.
    if (!TCltCatalog::IsCatalogPathBackupValid(Backup)) continue;
    LabelBackup->setText(WizQ(CleanFolderPath(Backup)));
    if (Backup != Default) {
      TZuCatalogRegistry::Instance().RegisterCatalogBackup(Name, Backup);
      if (Configuration) Configuration->Write();
      TLumDialogService::MessageDlg(FormatProductName(rsBackupLater), mtInformation, TMsgDlgButtons{mbOK});
    }
    return true;
  }
}

// Without a configuration nothing is saved or started. An exception in any step skips the ones
// after it.
void TFormCatalogProperties::ButtonOKClick() {
  std::vector<TSrvStoreConfig*> Changed;
  {
    TSrvCatalogConfigLock Lock;
    TSrvCatalogConfig* Config = Lock.Config();
    if (!Config) return;
    FrameStores->FPicker.UpdateCatalogConfig(*Config);
    FrameSentFolders->FPicker.UpdateCatalogConfig(*Config);
    FrameAllItemsFolders->FPicker.UpdateCatalogConfig(*Config);
    Config->Save();
    // Copied out so that the lock is free before the message box below waits for the user.
    Changed = FrameStores->FPicker.FChangedStores;
  }
  const TActions Do = Actions();
  if (!Changed.empty()) {
    TLumDialogService::HtmlMessageDlg(FormatProductName(rsStoresChanged), mtInformation, TMsgDlgButtons{mbOK});
    Do.RemapStores();
    Do.SyncForeground(Changed);
    Do.IndexWords();
  }
  // The page is present only while its picker reports an IMAP store, so its presence is the test.
  // This sync does not depend on whether stores were added or removed.
  if (PageControlStore->indexOf(TabAllItems) >= 0) Do.SyncBackgroundFull();
}

// Qt sends a show event each time the window reappears; FLoaded limits the loading to the first.
void TFormCatalogProperties::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (!FLoaded) WizGuard([this] { Load(); });
}

void TFormCatalogProperties::CreateAndShowModal(bool bStores) {
  std::unique_ptr<TFormCatalogProperties> Form;
  {
    // The busy cursor covers the construction only and is gone before exec, so the user gets the
    // normal pointer.
    TLumBusyCursor Busy;
    Form = std::make_unique<TFormCatalogProperties>(LumUiMainForm());
    // Index 1 is Message Stores, because the constructor adds General first.
    if (bStores) Form->Tabs->setCurrentIndex(1);
    Form->PageControlStore->setCurrentIndex(0);
  }
  Form->exec();
}
