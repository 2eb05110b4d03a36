/*
 * Runs the wizard that gathers a new catalog's name, location, stores, folders and addresses,
 * creates the catalog and waits for its first synchronisation. TWizControl moves between numbered
 * states: BeforeStateChange checks the page being left and can refuse, AfterStateChange shows the
 * page entered. Leaving the ready page creates the catalog and locks the wizard through FWaiting;
 * the final status arrives by SyncTaskStatusChange, is passed to the main thread and presses Next
 * again. FSyncStatus then decides between the complete and the failed page. Initialize has to run
 * before the dialog is shown, as the first show starts the state machine.
 */
#include "ZuD/FormNewCatalog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Lum/LumDialogService.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumUrl.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltSync.h"
#include "ZuC/Ui/FormStatus.h"
#include "ZuD/FrameIdentity.h"
#include "ZuD/FrameSelectFolders.h"
#include "ZuD/FrameSelectStores.h"
#include "ZuD/WizNewCatalog.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Startup/VxImporter.h"

namespace fs = std::filesystem;

namespace {

// Guards the two hooks below, which may be set and read on different threads.
std::mutex GHooksLock;
std::function<void(const std::vector<TVxImporter*>&)> GImportDialog;
std::function<void()> GTerminate;

// The hook is copied under the lock and called by the caller after the lock is released. A hook
// that itself sets a hook would otherwise block for ever, as std::mutex cannot be locked twice by
// one thread.
template <class T>
T CopyHook(const T& Hook) {
  std::lock_guard<std::mutex> Lock(GHooksLock);
  return Hook;
}

constexpr char rsCaption[] = "%0:s - New Catalog";
constexpr char rsStart[] =
    "%1:s organizes your messages by creating a catalog.<BR><BR>The catalog is like a card catalog for books "
    "at a library. It doesn't contain your messages - they remain in your Outlook message store. The %0:s "
    "catalog just contains indexes to your messages so %0:s can display your email in different ways.<BR><BR>"
    "Each catalog you create must have a unique name.";
constexpr char rsLocation[] =
    "The catalog must reside in its own folder (the folder can exist ahead of time, but it must be empty)."
    "<BR><BR>%0:s will perform better if the catalog is located on a local drive. Choose a location that has "
    "enough free space. A catalog typically takes about 1/5 the space of your Outlook messages.";
constexpr char rsImport1[] =
    "Click below to import settings such as your correspondent folder properties from an existing catalog. "
    "<A href=\"a\">More info.</A><BR><BR>";
constexpr char rsImport2[] =
    "%0:s normally organizes all messages into Correspondent Folders. Enabling automatic Bulk Mail assignment "
    "however will put all indirect messages into the Unsorted Bulk Mail folder. <A href=\"b\">More info</A>";
constexpr char rsStores[] =
    "Listed here are your available message stores. Your primary message store (the one your mail is "
    "delivered to) is shown in bold text. <A href=\"help\">More info.</A><BR><BR>Select the message store(s) "
    "you want %0:s to organize.";
constexpr char rsSpam[] =
    "Check the boxes of Spam or any other folders you don't want organized into KEP folders.  "
    "<A href=\"help\">More info.</A>";
constexpr char rsSentItemFolder[] = "Check the box of the IMAP folder containing sent items.<BR> ";
constexpr char rsImapAllItems[] =
    "The IMAP \"All Mail\" folder contains a duplicate listing of all emails. Check the box of this folder to "
    "exclude it from KEP.";
constexpr char rsIdentity[] =
    "To automatically organize your email, %0:s needs to know all of <B>your</B> email addresses, including "
    "ones you have used in the past. Add or remove addresses as required. <A href=\"a\">More info.</A>";
constexpr char rsReady[] =
    "You are now ready to synchronize the %0:s catalog with your messages.<BR><BR>While synchronizing, it's a "
    "good time to view our online KEP Tutorials. We suggest you start with the KEP Primer.";
constexpr char rsComplete[] =
    "<B>Catalog setup is complete.</B><BR><BR>For startup tips on using %0:s, click Quick Start on the Help "
    "menu after exiting the New Catalog wizard.<BR><BR>If you haven't yet visited the KEP Tutorials page, we "
    "highly recommend it. Click KEP Tutorials on the Help menu.";
constexpr char rsFailed[] =
    "Catalog synchronization did not finish.<BR><BR>%0:s will not work properly until the synchronize is "
    "completed.<BR><BR>You can restart at any time by clicking the <B>Sync</B> button on the toolbar.";
constexpr char rsNoStore[] = "<B>At least one message store must be selected.</B>";
constexpr char rsNoAddress[] = "<B>At least one address must be specified.</B>";
constexpr char rsCreationFailed[] = "Catalog creation failed. %0:s will now close when you click OK.";
constexpr char rsBrowseTitle[] = "Choose a folder for the %0:s catalog";
constexpr char rsBrowseBackupTitle[] = "Choose a backup folder for the %0:s catalog";
// Here %0:s is the file name and not the product: Format in BrowseLocation yields "Catalog
// configuration files|CatalogConfig.xml|All files (*.*)|*.*".
constexpr char rsBrowseFilter[] = "Catalog configuration files|%0:s|All files (*.*)|*.*";
constexpr char C_ConfigFileName[] = "CatalogConfig.xml";

// Indexed directly by state id. Ids start at 1, so the empty first entry keeps the numbers in
// step; a new state needs an entry here, a page at the same place in the constructor and a link in
// Start.
const char* const C_Titles[] = {"",
                                "Catalog creation",
                                "Catalog location",
                                "Catalog settings",
                                "Message stores",
                                "Folders to Exclude from KEP (e.g., Spam)",
                                "IMAP store: select \"Sent Mail\" folder",
                                "IMAP store: select \"All Mail\" folder",
                                "Your email addresses",
                                "Catalog synchronization",
                                "That's it!",
                                "Synchronization not finished"};

// Without a registered help service the request is dropped silently.
void ShowHelp(int32_t Topic) {
  if (auto Help = TLumUrl::Services().ShowHelp) Help(Topic);
}

// The checks in BeforeStateChange and the choices in CreateCatalog both read the fields through
// this function, so the text that was checked is the text that is used.
std::string Trimmed(const QLineEdit* Edit) { return WizS(Edit->text().trimmed()); }

}  // namespace

void TFormNewCatalog::SetImportDialog(std::function<void(const std::vector<TVxImporter*>&)> Dialog) {
  std::lock_guard<std::mutex> Lock(GHooksLock);
  GImportDialog = std::move(Dialog);
}

void TFormNewCatalog::SetTerminate(std::function<void()> Terminate) {
  std::lock_guard<std::mutex> Lock(GHooksLock);
  GTerminate = std::move(Terminate);
}

// Gives the data folder plus the trimmed name, or the data folder alone when the name is blank or
// not valid as a name. For " Mail " the first kept character is at 1 and the last at 4, so 4
// characters are taken: "Mail".
std::string TFormNewCatalog::DefaultLocation(const std::string& sName) {
  const std::string Data = TLumEnvironment::Instance().FProductDataPath;
  std::string Name = sName;
  const size_t First = Name.find_first_not_of(" \t");
  // A name of blanks only gives npos, which substr would answer with an exception, hence the
  // separate case.
  Name = First == std::string::npos ? "" : Name.substr(First, Name.find_last_not_of(" \t") - First + 1);
  // BrowseLocation calls this with a name that may not have been checked yet, so a bad name must
  // be caught here before it becomes part of a path.
  if (Name.empty() || !TCltCatalog::IsCatalogNameSyntaxValid(Name)) return Data;
  return (fs::path(Data) / Name).string();
}

// Pages get their stack index from the order of the calls, and AfterStateChange computes that
// index from the state id, so the calls must follow the order of the states. The layout is a
// QVBoxLayout, which the constructor's static_casts depend on.
QWidget* TFormNewCatalog::AddPage(const std::string& sHtml, int32_t HelpTopic) {
  auto* Page = new QWidget(Pages);
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(0, 0, 0, 0);
  auto* Text = new QLabel(WizQ(FormatProductName(sHtml)), Page);
  Text->setTextFormat(Qt::RichText);
  Text->setWordWrap(true);
  // The link's own target is ignored: each link in the text opens the one topic given for the
  // page. With topic 0 nothing is connected.
  if (HelpTopic) connect(Text, &QLabel::linkActivated, this, [HelpTopic] { ShowHelp(HelpTopic); });
  Layout->addWidget(Text);
  Pages->addWidget(Page);
  return Page;
}

// FSelf is a shared cell holding the address of this form. Callbacks that may outlive the form
// keep the cell and not the form, and find null in it once the destructor has run.
TFormNewCatalog::TFormNewCatalog(QWidget* Parent)
    : QDialog(Parent), FSelf(std::make_shared<std::atomic<TFormNewCatalog*>>(this)) {
  setObjectName("FormNewCatalog");
  setWindowTitle(WizQ(FormatProductName(rsCaption)));
  resize(640, 440);
  auto* Outer = new QVBoxLayout(this);
  auto* Body = new QHBoxLayout;
  // The wizard's picture: the product's name on its colour, framed by one pixel.
  auto* Picture = new QLabel(WizQ(C_LumProductAbbreviation), this);
  Picture->setObjectName("ImageWizard");
  Picture->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Picture->setFixedWidth(150);
  Picture->setMargin(12);
  Picture->setStyleSheet(
      "QLabel#ImageWizard { background: #2f5d8a; color: white; font-size: 18px; font-weight: bold;"
      " border: 1px solid #1d3b57; }");
  Body->addWidget(Picture);
  auto* Right = new QVBoxLayout;
  LabelTitle = new QLabel(this);
  QFont TitleFont = LabelTitle->font();
  TitleFont.setBold(true);
  TitleFont.setPointSizeF(TitleFont.pointSizeF() * 1.3);
  LabelTitle->setFont(TitleFont);
  Right->addWidget(LabelTitle);
  Pages = new QStackedWidget(this);
  Right->addWidget(Pages, 1);
  Body->addLayout(Right, 1);
  Outer->addLayout(Body, 1);

  // 1 Start
  QWidget* Page = AddPage(rsStart);
  {
    auto* Row = new QHBoxLayout;
    Row->addWidget(new QLabel("Catalog name:", Page));
    EditName = new QLineEdit(Page);
    EditName->setObjectName("EditName");
    Row->addWidget(EditName, 1);
    static_cast<QVBoxLayout*>(Page->layout())->addLayout(Row);
    static_cast<QVBoxLayout*>(Page->layout())->addStretch(1);
  }
  // 2 Location
  Page = AddPage(rsLocation);
  {
    auto* Grid = new QGridLayout;
    auto* LabelLocation = new QLabel("Catalog &location:", Page);
    EditLocation = new QLineEdit(Page);
    EditLocation->setObjectName("EditLocation");
    LabelLocation->setBuddy(EditLocation);
    ButtonBrowseLocation = new QPushButton("Browse...", Page);
    // In a QDialog a push button is auto-default unless told otherwise, so Enter could press
    // Browse when it has the focus. Turned off here, Enter goes to Next; the other side buttons
    // are treated alike.
    ButtonBrowseLocation->setAutoDefault(false);
    EditBackup = new QLineEdit(Page);
    EditBackup->setObjectName("EditBackup");
    ButtonBrowseBackup = new QPushButton("Browse...", Page);
    ButtonBrowseBackup->setAutoDefault(false);
    Grid->addWidget(LabelLocation, 0, 0, 1, 2);
    Grid->addWidget(EditLocation, 1, 0);
    Grid->addWidget(ButtonBrowseLocation, 1, 1);
    Grid->addWidget(new QLabel("Backup location:", Page), 2, 0, 1, 2);
    Grid->addWidget(EditBackup, 3, 0);
    Grid->addWidget(ButtonBrowseBackup, 3, 1);
    static_cast<QVBoxLayout*>(Page->layout())->addLayout(Grid);
    static_cast<QVBoxLayout*>(Page->layout())->addStretch(1);
    connect(ButtonBrowseLocation, &QPushButton::clicked, this, [this] { WizGuard([this] { BrowseLocation(false); }); });
    connect(ButtonBrowseBackup, &QPushButton::clicked, this, [this] { WizGuard([this] { BrowseLocation(true); }); });
  }
  // 3 Import
  Page = AddPage(rsImport1, 137);
  {
    auto* L = static_cast<QVBoxLayout*>(Page->layout());
    ButtonImport = new QPushButton("Import Catalog Settings...", Page);
    ButtonImport->setAutoDefault(false);
    auto* Row = new QHBoxLayout;
    Row->addWidget(ButtonImport);
    LabelImport = new QLabel("Import:", Page);
    LabelImportName = new QLabel(Page);
    // Both labels stay hidden until ShowImportInfo has managed to read the configuration of an
    // active importer.
    LabelImport->hide();
    LabelImportName->hide();
    Row->addWidget(LabelImport);
    Row->addWidget(LabelImportName, 1);
    L->addLayout(Row);
    auto* Bulk = new QLabel(WizQ(FormatProductName(rsImport2)), Page);
    Bulk->setTextFormat(Qt::RichText);
    // This second text is not made by AddPage, so it needs its own link connection and its own
    // pass through FormatProductName.
    connect(Bulk, &QLabel::linkActivated, this, [] { ShowHelp(137); });
    Bulk->setWordWrap(true);
    L->addWidget(Bulk);
    CheckBulk = new QCheckBox("Enable automatic Bulk Mail assignment", Page);
    CheckPunct = new QCheckBox("Catalog search option: punctuation sensitive", Page);
    L->addWidget(CheckBulk);
    L->addWidget(CheckPunct);
    L->addStretch(1);
    connect(ButtonImport, &QPushButton::clicked, this, [this] { WizGuard([this] { ButtonImportClick(); }); });
  }
  // 4 Stores
  Page = AddPage(rsStores, 212);
  FrameStores = new TFrameSelectStores(Page);
  static_cast<QVBoxLayout*>(Page->layout())->addWidget(FrameStores, 1);
  // 5 Spam
  Page = AddPage(rsSpam, 197);
  FrameSpamFolders = new TFrameSpamFolders(Page);
  static_cast<QVBoxLayout*>(Page->layout())->addWidget(FrameSpamFolders, 1);
  // 6 Sent-items folder
  Page = AddPage(rsSentItemFolder, 198);
  FrameSentFolders = new TFrameSentFolders(Page);
  static_cast<QVBoxLayout*>(Page->layout())->addWidget(FrameSentFolders, 1);
  // 7 "All Mail"
  Page = AddPage(rsImapAllItems);
  FrameAllItemsFolders = new TFrameAllItemsFolders(Page);
  static_cast<QVBoxLayout*>(Page->layout())->addWidget(FrameAllItemsFolders, 1);
  // 8 Identity
  Page = AddPage(rsIdentity, 43);
  FrameIdentity = new TFrameIdentity(Page);
  static_cast<QVBoxLayout*>(Page->layout())->addWidget(FrameIdentity, 1);
  // 9 Ready
  Page = AddPage(rsReady);
  {
    auto* L = static_cast<QVBoxLayout*>(Page->layout());
    L->addWidget(new QLabel("Click Next to start Synchronization.", Page));
    CheckTour = new QCheckBox("Open KEP Tutorials webpage after synchronization starts", Page);
    L->addWidget(CheckTour);
    L->addStretch(1);
  }
  // 10 Complete
  Page = AddPage(rsComplete);
  static_cast<QVBoxLayout*>(Page->layout())->addWidget(new QLabel("Click Finish to exit.", Page));
  static_cast<QVBoxLayout*>(Page->layout())->addStretch(1);
  // 11 Failed
  Page = AddPage(rsFailed);
  static_cast<QVBoxLayout*>(Page->layout())->addStretch(1);

  auto* Buttons = new QHBoxLayout;
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonHelp = new QPushButton("Help", this);
  ButtonBack = new QPushButton("< Back", this);
  ButtonNext = new QPushButton("Next >", this);
  for (QPushButton* B : {ButtonCancel, ButtonHelp, ButtonBack}) B->setAutoDefault(false);
  ButtonNext->setDefault(true);
  ButtonNext->setObjectName("ButtonNext");
  ButtonBack->setObjectName("ButtonBack");
  Buttons->addWidget(ButtonHelp);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonBack);
  Buttons->addWidget(ButtonNext);
  Buttons->addWidget(ButtonCancel);
  Outer->addLayout(Buttons);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonHelp, &QPushButton::clicked, this, [] { ShowHelp(127); });

  // Started by CreateCatalog's second callback if CheckTour is checked. It fires once, 5 seconds
  // later, and as a child of the form it ends with the form.
  TimerTour = new QTimer(this);
  TimerTour->setSingleShot(true);
  TimerTour->setInterval(5000);
  // The help commands' "Tutorial", where the commands registered it.
  connect(TimerTour, &QTimer::timeout, this, [] { WizGuard([] { TCltDialogRegistry::Show("Tutorial"); }); });

  // The adapters must exist before the dialog is first shown, because Start dereferences both.
  FBack = std::make_unique<TWizQtButton>(ButtonBack);
  FNext = std::make_unique<TWizQtButton>(ButtonNext);
}

TFormNewCatalog::~TFormNewCatalog() {
  // Cleared first, so that a synchronisation callback arriving during the rest of the destruction
  // finds no form.
  FSelf->store(nullptr);
  // The engine lends the buttons' adapters: it goes first.
  FWizControl.reset();
}

// The pointers stay owned by FImporters and become invalid when Initialize clears it, so callers
// should use the list at once and not keep it.
std::vector<TVxImporter*> TFormNewCatalog::Importers() const {
  std::vector<TVxImporter*> List;
  for (const auto& I : FImporters) List.push_back(I.get());
  return List;
}

TVxImporter* TFormNewCatalog::ActiveImporter() const { return TVxImporter::GetActiveImporter(Importers()); }

// The session's stores are loaded before the frame is reloaded, as the frame displays what its
// picker holds.
void TFormNewCatalog::Initialize() {
  EditName->setText(WizQ(TCltCatalog::DefaultCatalogName()));
  FrameStores->FPicker.LoadSessionStores();
  FrameStores->Reload();
  FrameSpamFolders->Initialize();
  FrameSentFolders->Initialize();
  FrameAllItemsFolders->Initialize();
  FImporters.clear();
  try {
    FImporters.push_back(std::make_unique<TV3Importer>(5));
  } catch (const Exception&) {
    // Without an importer the wizard creates new catalogs only.
  }
  // Importing needs both a dialog hook and an importer. The test is made once, so a hook set later
  // does not enable the button until Initialize runs again.
  ButtonImport->setEnabled(CopyHook(GImportDialog) != nullptr && !FImporters.empty());
}

// Qt can send more than one show event to a dialog, for instance after it was hidden. The flag
// keeps a later one from building a new engine and throwing the user back to the first page.
void TFormNewCatalog::Start() {
  if (FStarted) return;
  FStarted = true;
  FWizControl = std::make_unique<TWizControl>(*FBack, *FNext);
  // Both handlers are attached before Execute, so they are in place when the first state is
  // entered.
  FWizControl->OnBeforeStateChange = [this](TWizState& S, bool bBack, bool& bCancel) {
    BeforeStateChange(S, bBack, bCancel);
  };
  FWizControl->OnAfterStateChange = [this](TWizState& S, bool bBack) { AfterStateChange(S, bBack); };
  // Each state up to the ready page names its successor by number: state 4 leads to 5. The two end
  // states have 0, no successor, and stFailed is reached when BeforeStateChange rewrites FNext.
  for (int32_t State = stStart; State <= stReady; ++State) FWizControl->AddState(State, uint32_t(State + 1));
  FWizControl->AddState(stComplete, 0);
  FWizControl->AddState(stFailed, 0);
  FWizControl->Execute(stStart);
}

void TFormNewCatalog::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  Start();
}

// Returns 0 while the engine has not been started or has no state; no page has that id.
int32_t TFormNewCatalog::CurrentStateId() const {
  return FWizControl && FWizControl->CurrentState() ? FWizControl->CurrentState()->FStateId : 0;
}

// Called with the state being left. Setting bCancel keeps the wizard on its page, and changing
// State.FNext sends it elsewhere. Pages without a case, such as the import and folder pages, can
// be left freely.
void TFormNewCatalog::BeforeStateChange(TWizState& State, bool bBackwards, bool& bCancel) {
  if (bBackwards) {
    // There is no way back from the end pages, nor while the catalog is being created or
    // synchronised, since earlier choices can no longer change it.
    bCancel = State.FStateId == stComplete || State.FStateId == stFailed || FWaiting;
    return;
  }
  switch (State.FStateId) {
    case stStart: {
      const std::string Name = Trimmed(EditName);
      if (!TCltCatalog::IsCatalogNameValid(Name, true)) {
        bCancel = true;
        return;
      }
      // Both paths are filled in afresh each time Next leaves the first page, replacing what was
      // there. The name "Mail" gives the folder Mail below the data path and Mail/Backup for the
      // backup.
      const std::string Location = DefaultLocation(Name);
      EditLocation->setText(WizQ(Location));
      EditBackup->setText(WizQ(Location + "/Backup"));
      return;
    }
    case stLocation:
      // The backup path is checked only if the location has passed.
      bCancel = !TCltCatalog::IsCatalogPathValid(Trimmed(EditLocation)) ||
                !TCltCatalog::IsCatalogPathBackupValid(Trimmed(EditBackup));
      return;
    case stStores:
      if (FrameStores->FPicker.GetSelectedStores(true).empty()) {
        FrameStores->Reload();
        TLumDialogService::HtmlMessageDlg(rsNoStore, mtInformation, TMsgDlgButtons{mbOK});
        bCancel = true;
      }
      FrameStores->Reload();
      return;
    case stIdentity:
      if (FrameIdentity->FIdentity.CountCheckedAddresses() == 0) {
        TLumDialogService::HtmlMessageDlg(rsNoAddress, mtInformation, TMsgDlgButtons{mbOK});
        bCancel = true;
      }
      return;
    case stReady:
      // This page is left in two passes. 0 means that no final status has come in, so this pass
      // creates the catalog; the pass triggered by ZUMUpdateStatus finds another value and goes on
      // below. The scheme needs every final status to differ from 0.
      if (FSyncStatus.load() == 0) {
        // The wizard is locked before CreateCatalog, which processes pending events: a second
        // click on Next or a Cancel could otherwise get in between. FWaiting must also be set by
        // then, because ZUMUpdateStatus ignores a status that arrives without it.
        ButtonNext->setEnabled(false);
        ButtonBack->setEnabled(false);
        ButtonCancel->setEnabled(false);
        FWaiting = true;
        bool bCreated = false;
        try {
          bCreated = CreateCatalog();
        } catch (...) {
          // CreateCatalog deals itself with errors of the creation. What arrives here was thrown
          // outside its try block, for instance while closing the old catalog, so the lock is
          // lifted and the error passed on.
          FWaiting = false;
          ButtonNext->setEnabled(true);
          ButtonCancel->setEnabled(true);
          throw;
        }
        if (bCreated) {
          // The first synchronisation's final status presses Next again.
          bCancel = FSyncStatus.load() == 0;
          // The synchronisation may already have ended when CreateCatalog returns. The wizard then
          // moves on in this same pass, and with FWaiting cleared the update still in the queue
          // has no effect.
          if (!bCancel) {
            FWaiting = false;
            if (FSyncStatus.load() != cltSyncCompleted) State.FNext = stFailed;
            ButtonNext->setEnabled(true);
            ButtonCancel->setEnabled(true);
          }
        } else {
          // CreateCatalog has by now told the user and asked the program to close, so the step is
          // not refused: the wizard goes to the failed page.
          FWaiting = false;
          State.FNext = stFailed;
        }
        return;
      }
      // Second pass, with the final status known. A cancelled synchronisation leads to the failed
      // page just as a failed one does.
      FWaiting = false;
      if (FSyncStatus.load() != cltSyncCompleted) State.FNext = stFailed;
      ButtonNext->setEnabled(true);
      ButtonCancel->setEnabled(true);
      return;
    case stComplete:
      // Unattended, nobody would read the welcome topic: it waits for the first real user.
      if (!FUnattended && Configuration && Configuration->UIStateHelpWelcomePage().AsBoolean()) {
        // The welcome topic is a courtesy the user did not ask for: where no program opens web
        // pages (no browser) its failure is written to the error log and the wizard finishes
        // as it would have, so that Finish does not try again and again.
        try {
          TLumBusyCursor Busy;
          ShowHelp(12);
        } catch (const EAbort&) {
        } catch (...) {
          TLumExceptionHandler::Instance().HandleException(lumLogException, lumResultNone, {},
                                                           "The welcome help topic was not shown");
        }
        // Reached after a failure too, so the topic is tried once and not at the end of every new
        // wizard.
        Configuration->UIStateHelpWelcomePage().SetAsBoolean(false);
        Configuration->Write();
      }
      accept();
      return;
    case stFailed: accept(); return;
    default: return;
  }
}

void TFormNewCatalog::AfterStateChange(TWizState& State, bool bBackwards) {
  const int32_t Id = State.FStateId;
  // State ids count from 1 and stack indexes from 0: the Spam page, number 5, is at index 4 and
  // has the title at C_Titles[5].
  if (Id >= stStart && Id <= stFailed) {
    Pages->setCurrentIndex(Id - 1);
    LabelTitle->setText(C_Titles[Id]);
  }
  switch (Id) {
    case stStart: EditName->setFocus(); break;
    case stImport: ShowImportInfo(); break;
    case stSpam:
      // Loading happens on the way forward only, so coming back from a later page keeps the
      // folders the user has checked.
      if (!bBackwards) LoadPickersAndIdentity();
      break;
    case stSentItemFolder:
    case stImapAllItems:
      // Without an IMAP store both pages are passed over in the direction of travel: Next on page
      // 5 ends at 8, and Back on page 8 ends at 5. The click runs nested inside this handler, and
      // it works because neither page has a check in BeforeStateChange.
      if (!FrameSpamFolders->FPicker.FHasIMAP) {
        if (bBackwards) FWizControl->BackClick();
        else FWizControl->NextClick();
      }
      break;
    default: break;
  }
  if (Id != stStart) ButtonNext->setFocus();
}

// Runs on each entry to the import page and after the import dialog. Without an active importer,
// or when its configuration cannot be loaded, the page and the store choice stay as they were.
void TFormNewCatalog::ShowImportInfo() {
  TVxImporter* Importer = ActiveImporter();
  if (!Importer) return;
  auto Config = TSrvCatalogConfig::CreateCopy(Importer->FCatalogPath);
  try {
    Config->Load();
  } catch (const Exception&) {
    return;
  }
  LabelImport->show();
  LabelImportName->setText(QString::fromStdU16String(Config->FCatalogName));
  LabelImportName->show();
  // The earlier catalog's choice goes into the picker first, and Reload then brings the visible
  // list in line with it.
  FrameStores->FPicker.ApplyPrevConfig(Config.get());
  FrameStores->Reload();
}

void TFormNewCatalog::ButtonImportClick() {
  if (auto Dialog = CopyHook(GImportDialog)) Dialog(Importers());
  ShowImportInfo();
}

// Fills the three folder pages and the address page from the chosen stores. It runs on the main
// thread and blocks the wizard, hence the status window and busy cursor.
void TFormNewCatalog::LoadPickersAndIdentity() {
  TFormStatus::CreateAndShow();
  TFormStatus::ShowState("Opening message stores...");
  QElapsedTimer Clock;
  Clock.start();
  {
    TLumBusyCursor Busy;
    const std::vector<TMdoStore*> Stores = FrameStores->FPicker.GetSelectedStores(false);
    auto ShowAll = [&] {
      FrameSentFolders->ShowSelectedStores(Stores);
      FrameAllItemsFolders->ShowSelectedStores(Stores);
      FrameSpamFolders->ShowSelectedStores(Stores);
    };
    ShowAll();
    // The owner of a selected delegate mailbox takes precedence over the session's own user. If
    // the owner cannot be read, User stays null and the session's identity is used.
    TMdoMailUser* User = nullptr;
    if (TMdoStore* Delegate = FrameStores->FPicker.GetSelectedDelegateMailbox()) {
      try {
        User = Delegate->GetOwner();
      } catch (const Exception&) {
      }
    }
    if (!User) User = TMdoSession::Instance().GetIdentity();
    // Addresses are read again only for a different user or an empty list. Otherwise the user's
    // additions and removals survive going back and choosing other stores.
    if (User != FIdentity || FrameIdentity->FIdentity.FRows.empty()) {
      FIdentity = User;
      FrameIdentity->FIdentity.Clear();
      FrameIdentity->FIdentity.LoadIdentity(nullptr, User, 1, ActiveImporter());
      // A profile that names none of the user's addresses: propose the senders of the Sent
      // folders, else every received message would count as bulk mail.
      const char* Email = std::getenv("EMAIL");
      // getenv returns null for a variable that is not set, so an empty text is passed in its
      // place.
      FrameIdentity->FIdentity.ProposeAddresses(Stores, Email ? Email : "");
      FrameIdentity->Reload();
    }
    ShowAll();
    if (TVxImporter* Importer = ActiveImporter()) {
      auto Config = TSrvCatalogConfig::CreateCopy(Importer->FCatalogPath);
      // The earlier catalog's folder choices come last, after both ShowAll calls, so that they
      // apply to the folders as finally listed. If Load throws, none of the three frames is
      // touched.
      try {
        Config->Load();
        FrameSentFolders->ApplyPrevConfig(Config.get());
        FrameAllItemsFolders->ApplyPrevConfig(Config.get());
        FrameSpamFolders->ApplyPrevConfig(Config.get());
      } catch (const Exception&) {
      }
    }
  }
  // Keeps the status window from just flashing up. The pause is the full 350 ms and not the
  // remainder: work of 100 ms takes about 450 in all, while work of 400 adds no pause.
  if (Clock.elapsed() < 350) QThread::msleep(350);
  TFormStatus::CloseAndFree();
}

// True means that the creation call went through, not that the synchronisation is done; its result
// comes later through the status callback. False means that the user has been told and the program
// was asked to end.
bool TFormNewCatalog::CreateCatalog() {
  if (Catalog) Catalog->Close(cltCloseCatalog);
  TLumBusyCursor Busy;
  try {
    // Lets waiting events, such as the repainting of the disabled buttons, through before the
    // creation occupies this thread.
    QCoreApplication::processEvents();
    TWizNewCatalogChoice Choice;
    Choice.sName = Trimmed(EditName);
    Choice.sLocation = Trimmed(EditLocation);
    Choice.sBackupLocation = Trimmed(EditBackup);
    // The check box asks the opposite question: left unchecked, it sets bNoBulkAssign to true.
    Choice.bNoBulkAssign = !CheckBulk->isChecked();
    Choice.bPunctSensitive = CheckPunct->isChecked();
    Choice.Importer = ActiveImporter();
    // The status callback captures this copy because it can be called after the form is gone. The
    // two callbacks before it capture the form directly and so must run while it lives.
    auto Self = FSelf;
    TWizCatalogCreation::Create(
        Choice,
        [this](TSrvCatalogConfig& Config) {
          FrameStores->FPicker.UpdateCatalogConfig(Config);
          FrameSpamFolders->FPicker.UpdateCatalogConfig(Config);
          FrameIdentity->FIdentity.UpdateCatalogConfig(Config, nullptr);
          FrameSentFolders->FPicker.UpdateCatalogConfig(Config);
          FrameAllItemsFolders->FPicker.UpdateCatalogConfig(Config);
        },
        [this] {
          ButtonBack->setEnabled(false);
          if (CheckTour->isChecked()) TimerTour->start();
        },
        [Self](TCltSyncTask* Task, TeCltSyncStatus eStatus) {
          if (TFormNewCatalog* Form = Self->load()) Form->SyncTaskStatusChange(Task, eStatus);
        });
    return true;
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    // The busy cursor is dropped by hand, since Busy lives until the method returns and would
    // otherwise stay over the message box.
    Busy.Release();
    TLumDialogService::MessageDlg(FormatProductName(rsCreationFailed), mtWarning, TMsgDlgButtons{mbOK});
    // A registered hook takes precedence, then closing the main window, then leaving the event
    // loop with exit code 1.
    if (auto Terminate = CopyHook(GTerminate)) {
      Terminate();
    } else if (QWidget* Main = LumUiMainForm()) {
      // Queued, so the main window closes from the event loop and not in the middle of this wizard
      // step.
      QMetaObject::invokeMethod(Main, "close", Qt::QueuedConnection);
    } else {
      QCoreApplication::exit(1);
    }
    return false;
  }
}

// Takes in final statuses only and ignores progress. The status is stored before the call is
// posted, so the Next pressed by ZUMUpdateStatus finds it set.
void TFormNewCatalog::SyncTaskStatusChange(TCltSyncTask* Task, TeCltSyncStatus eStatus) {
  (void)Task;
  if (eStatus != cltSyncCompleted && eStatus != cltSyncCancelled && eStatus != cltSyncFailed) return;
  FSyncStatus.store(int(eStatus));
  // The posted message of the design: the status reaches the wizard on the main thread.
  auto Self = FSelf;
  // The receiver is the application object and not the form, so posting does not depend on the
  // form's life. The cell is read when the call runs on the main thread, and a form destroyed by
  // then is skipped.
  QMetaObject::invokeMethod(
      qApp,
      [Self] {
        if (TFormNewCatalog* Form = Self->load()) Form->ZUMUpdateStatus();
      },
      Qt::QueuedConnection);
}

void TFormNewCatalog::ZUMUpdateStatus() {
  // A late update is ignored when the wizard has left the ready page or no longer waits; otherwise
  // it would press Next on some other page.
  if (CurrentStateId() != stReady || !FWaiting) return;
  // click() does nothing on a disabled button, and Next was disabled when the creation began.
  ButtonNext->setEnabled(true);
  ButtonNext->click();
}

void TFormNewCatalog::BrowseLocation(bool bBackup) {
  const std::string Name = Trimmed(EditName);
  const std::string Default = DefaultLocation(Name);
  std::string Start = TLumEnvironment::Instance().FProductDataPath;
  // The dialog opens in the data folder unless the user has entered a location that differs from
  // the default. The backup dialog starts in the data folder in either case.
  if (!bBackup && Trimmed(EditLocation) != Default && !Trimmed(EditLocation).empty()) Start = Trimmed(EditLocation);
  std::error_code Ec;
  // The start folder is created if it is missing, so that the dialog can open there. With the
  // error code overload a failure does not throw, and Ec is not looked at.
  fs::create_directories(Start, Ec);
  TLumOpenFileRequest Request;
  Request.Title = FormatProductName(bBackup ? rsBrowseBackupTitle : rsBrowseTitle);
  Request.InitialDir = Start;
  Request.FileName = C_ConfigFileName;
  Request.Filter = Format(rsBrowseFilter, {C_ConfigFileName});
  // Any folder is taken as the user spells it: the catalog engine stores its paths in UTF-8.
  const std::optional<std::string> Chosen = TLumDialogService::SaveFileDlg(Request);
  if (!Chosen || Chosen->empty()) return;
  // The save dialog serves to pick a folder: the file name is dropped. Choosing
  // /data/Mail/CatalogConfig.xml gives /data/Mail, and /data/Mail/Backup as the backup unless the
  // backup itself was being chosen.
  const std::string Folder = fs::path(*Chosen).parent_path().string();
  if (bBackup) {
    EditBackup->setText(WizQ(Folder));
  } else {
    EditLocation->setText(WizQ(Folder));
    EditBackup->setText(WizQ(Folder + "/Backup"));
  }
}

// Escape comes here as well as the Cancel button, so disabling the button is not enough and its
// state is tested too.
void TFormNewCatalog::reject() {
  // While the first synchronisation runs the catalog exists: the wizard waits for its end.
  if (FWaiting || !ButtonCancel->isEnabled()) return;
  QDialog::reject();
}

void TFormNewCatalog::closeEvent(QCloseEvent* Event) {
  // Closing by the window frame is refused while waiting, as with Cancel; the final status frees
  // the wizard again.
  if (FWaiting) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

// Called by a timer every 50 ms in place of a user, it takes one step per call: Next if the wizard
// is the active modal window, else the default button of the dialog in front of it.
void TFormNewCatalog::DriveUnattended() {
  QWidget* Modal = QApplication::activeModalWidget();
  if (Modal == this) {
    // While the catalog is created and synchronised Next is disabled, and the call simply waits
    // for a later tick.
    if (!ButtonNext->isEnabled()) return;
    const int32_t Before = CurrentStateId();
    ButtonNext->click();
    // A page whose default is refused (no store to choose, say) would be refused for ever:
    // the wizard gives up as a person would, with Cancel.
    FUnattendedRefusals = CurrentStateId() == Before && !FWaiting && isVisible() ? FUnattendedRefusals + 1 : 0;
    // Three refusals in a row are needed, and a step that changes the page sets the count back to
    // 0. Waiting for the synchronisation or having closed the wizard does not count as a refusal.
    if (FUnattendedRefusals >= 3 && ButtonCancel->isEnabled()) reject();
    return;
  }
  // A window the wizard's steps opened (the first synchronisation's status): its default.
  if (auto* Dialog = qobject_cast<QDialog*>(Modal)) {
    for (QPushButton* Button : Dialog->findChildren<QPushButton*>())
      if (Button->isDefault() && Button->isEnabled() && Button->isVisible()) {
        Button->click();
        // The click may have closed the dialog and freed its buttons, so the loop must not go on
        // through the list.
        return;
      }
  }
}

void TFormNewCatalog::CreateAndShowModal() {
  std::unique_ptr<TFormNewCatalog> Form;
  {
    TLumBusyCursor Busy;
    Form = std::make_unique<TFormNewCatalog>(LumUiMainForm());
    Form->Initialize();
  }
  // The wizard drives itself only if there is nobody to ask and no dialog service is registered to
  // answer. FUnattended also serves as the flag that holds back the welcome topic on the last
  // page.
  if (WizNobodyToAsk() && !TLumDialogService::Registered()) {
    Form->FUnattended = new QTimer(Form.get());
    // The form is the context object and the timer's parent, so neither the connection nor the
    // timer outlives it and the raw pointer stays valid.
    QObject::connect(Form->FUnattended, &QTimer::timeout, Form.get(), [F = Form.get()] { F->DriveUnattended(); });
    Form->FUnattended->start(50);
  }
  Form->exec();
}
